#include "Features/FeatureIcon.h"

#include <algorithm>
#include <cmath>

#include "Features/Style.h"
#include "Foundation/Geodesy.h"
#include "LayerBase/BillboardMesh.h"
#include "Render/RenderableMesh.h"
#include "RenderCore/IDevice.h"
#include "Tarv/EngineCore.h"
#include "Resource/Texture.h"
#include "context/IContext.h"

namespace Features {

namespace {

// Image options: padded to a power of two with mipmaps, premultiplied on request.
constexpr int32_t kFeatureIconImageOptions = 65;
constexpr int32_t kFeatureIconPremultiplied = 321;

} // namespace

FeatureIcon::FeatureIcon(const Style& style, int32_t owner)
    : url(style.iconUrl), alignment(style.bitmapAlignment), xOffset(style.bitmapXOffset),
      yOffset(style.bitmapYOffset), stateCount(std::max(1, style.iconStateCount))
{
    colour[0] = style.iconColor.r;
    colour[1] = style.iconColor.g;
    colour[2] = style.iconColor.b;
    colour[3] = style.iconColor.a;
    // Icons keep their image size in pixels, within the style's raster zoom
    // limits when it zoom-scales rasters.
    if (style.flags & StyleFlags::ZoomScaleRasters) {
        parameters.minZoomScale = style.rasterMinZoom;
        parameters.maxZoomScale = style.rasterMaxZoom > 0 ? style.rasterMaxZoom : 1e30f;
    }
    parameters.size = parameters.instanceSize = 1.0f;
    parameters.castsShadow = (style.flags & StyleFlags::EnableShadow) ? 1 : 0;
    const int32_t options =
        (style.flags & StyleFlags::PremultiplyIconImage) ? kFeatureIconPremultiplied : kFeatureIconImageOptions;
    // An icon the engine preloads is shared, not loaded again.
    texture_ = Tarv::EngineCore::preloadedIcon(url);
    if (!texture_)
        texture_ = std::make_shared<Render::TextureResource>(owner, url, options);
}

FeatureIcon::~FeatureIcon()
{
    // Buffers go with the render thread's context; elsewhere they are left to it.
    if (Render::IContext::current())
        releaseGpu();
}

void FeatureIcon::releaseGpu()
{
    if (mesh_)
        mesh_->releaseBuffers(false);
    mesh_.reset();
}

bool FeatureIcon::matches(const Style& style) const
{
    const float c[4] = {style.iconColor.r, style.iconColor.g, style.iconColor.b, style.iconColor.a};
    return url == style.iconUrl && alignment == style.bitmapAlignment && xOffset == style.bitmapXOffset &&
           yOffset == style.bitmapYOffset && stateCount == std::max(1, style.iconStateCount) &&
           std::equal(c, c + 4, colour);
}

bool FeatureIcon::failed() const
{
    return !texture_ || !texture_->data || texture_->data->getState() == Resource::Handler::Failed;
}

Render::Matrix16f FeatureIcon::stateMatrix(int32_t state) const
{
    if (stateMatrices_.empty())
        return Render::identity16f();
    if (state < 0 || static_cast<size_t>(state) >= stateMatrices_.size())
        state = 0;
    return stateMatrices_[static_cast<size_t>(state)];
}

bool FeatureIcon::update()
{
    if (mesh_)
        return true;
    Render::TextureResourceData* data = texture_ ? texture_->data.get() : nullptr;
    if (!data || data->textureId == 0 || data->getState() != Resource::Handler::Active)
        return false;
    Render::IContext* context = Render::IContext::current();
    Tarv::RenderCore::IDevice* device = context ? context->getDevice() : nullptr;
    if (!device)
        return false;
    const int32_t imageWidth = data->expectedWidth > 0 ? data->expectedWidth : data->image.width;
    const int32_t imageHeight = data->expectedHeight > 0 ? data->expectedHeight : data->image.height;
    if (imageWidth <= 0 || imageHeight <= 0)
        return false;
    // The used part of a padded texture, split into the image's state cells.
    const bool padded = data->padToPowerOfTwo && data->image.width > 0 && data->image.height > 0;
    const float rw = padded ? static_cast<float>(imageWidth) / static_cast<float>(data->image.width) : 1.0f;
    const float rh = padded ? static_cast<float>(imageHeight) / static_cast<float>(data->image.height) : 1.0f;
    stateMatrices_.clear();
    for (int32_t k = 0; k < stateCount; ++k) {
        Render::Matrix16f m = Render::identity16f();
        m[0] = rw / static_cast<float>(stateCount);
        m[5] = rh;
        m[12] = static_cast<float>(k) * rw / static_cast<float>(stateCount);
        stateMatrices_.push_back(m);
    }
    // One state cell wide; the state matrices cut the cell out of the
    // (padded) texture, so the quad's window is the whole texture.
    auto mesh = std::make_unique<FeatureIconMesh>();
    Render::MeshBatch batch;
    batch.material.cullMode = 2;
    batch.material.shaderType = Render::ShaderTypeName::billboard;
    batch.material.style = &parameters;
    std::copy(colour, colour + 4, batch.material.color);
    double corners[6];
    if (!Render::MeshUtils::buildBillboardBatch(*texture_, batch, alignment, xOffset, yOffset, 1.0 / stateCount, 1.0,
                                                nullptr, nullptr, false, corners, true))
        return false;
    const float x0 = static_cast<float>(corners[0]), y0 = static_cast<float>(corners[1]);
    const float x1 = static_cast<float>(corners[3]), y1 = static_cast<float>(corners[4]);
    batch.boundsMin[0] = x0;
    batch.boundsMin[1] = y0;
    batch.boundsMax[0] = x1;
    batch.boundsMax[1] = y1;
    mesh->batches.push_back(batch);
    mesh->bounds[0] = x0;
    mesh->bounds[1] = y0;
    mesh->bounds[3] = x1;
    mesh->bounds[4] = y1;
    mesh->renderableType = 0;
    mesh->stateFlags |= Tarv::IRender::Renderable::kReady;
    mesh_ = std::move(mesh);
    return true;
}

// ------------------------------------------------------------ icon group ---

FeatureIconGroup::FeatureIconGroup()
{
    renderableType = 12;
}

void FeatureIconGroup::bind(const std::shared_ptr<FeatureIcon>& icon, const std::vector<FeatureIconRecord>& records,
                            const double* horizon)
{
    if (icon != icon_)
        resetShaderChoice();
    icon_ = icon;
    items_.clear();
    items_.reserve(records.size());
    for (const FeatureIconRecord& r : records) {
        const double* anchor = r.item.transform.m + 12;
        if (horizon && Foundation::Geodesy::beyondHorizon(horizon, anchor))
            continue;
        items_.push_back(r.item);
        if (icon)
            items_.back().textureMatrix = icon->stateMatrix(r.state);
    }
    if (icon_ && icon_->isReady() && !items_.empty())
        stateFlags |= kReady;
    else
        stateFlags &= ~kReady;
}

Tarv::IRender::Renderable* FeatureIconGroup::getGroupMesh(int level)
{
    return level == 0 && icon_ ? icon_->mesh() : nullptr;
}

const std::vector<Render::InstanceItem>& FeatureIconGroup::groupItems(int level) const
{
    static const std::vector<Render::InstanceItem> none;
    return level == 0 ? items_ : none;
}

// ----------------------------------------------------------------- frames ---

Render::Mat44<double> featureAnchorFrame(const double p[3], const double forward[3], const double up[3],
                                         double angle)
{
    double x[3] = {forward[1] * up[2] - forward[2] * up[1], forward[2] * up[0] - forward[0] * up[2],
                   forward[0] * up[1] - forward[1] * up[0]};
    const double len = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
    if (len > 0)
        for (double& c : x)
            c /= len;
    const double y[3] = {up[1] * x[2] - up[2] * x[1], up[2] * x[0] - up[0] * x[2], up[0] * x[1] - up[1] * x[0]};
    // M x R, R the rotation by -angle about z: columns (cos, -sin), (sin, cos).
    const double c = std::cos(angle), s = std::sin(angle);
    Render::Mat44<double> m;
    for (int i = 0; i < 3; ++i) {
        m.m[i] = x[i] * c - y[i] * s;
        m.m[4 + i] = x[i] * s + y[i] * c;
        m.m[8 + i] = up[i];
        m.m[12 + i] = p[i];
    }
    return m;
}

Render::Mat44<double> featureBillboardFrame(const double p[3], double angle)
{
    const double c = std::cos(-angle), s = std::sin(-angle);
    Render::Mat44<double> m;
    m.m[0] = c;
    m.m[1] = s;
    m.m[4] = -s;
    m.m[5] = c;
    for (int i = 0; i < 3; ++i)
        m.m[12 + i] = p[i];
    return m;
}

} // namespace Features
