#include "Icons/IconText.h"

#include <algorithm>
#include <cmath>

#include "Icons/IconGroup.h"
#include "RenderCore/IDevice.h"
#include "Tarv/EngineLog.h"
#include "Tarv/JsonReaders.h"
#include "Text/Font.h"
#include "Text/GlyphCache.h"
#include "context/IContext.h"

namespace MapObject {

namespace {

constexpr const char* kIconTextClass = "SlugConverter";
constexpr const char* kCommand = "update";

struct IconQuadVertex {
    float u, v;
    float x, y, z;
};

void readColor(Json::Value& reply, const Json::Value& params, const char* key, const char* prefix, float color[4])
{
    // Either one array member or four single channels.
    if (const Json::Value* v = Tarv::findMember(params, key); v && v->isArray()) {
        for (Json::ArrayIndex i = 0; i < 4 && i < v->size(); ++i)
            if ((*v)[i].isNumeric())
                color[i] = (*v)[i].asFloat();
        return;
    }
    static const char* const kChannels[4] = {"r", "g", "b", "a"};
    for (int i = 0; i < 4; ++i) {
        const std::string channel = std::string(prefix) + kChannels[i];
        json_Float_Opt(reply, params, kIconTextClass, kCommand, channel.c_str(), color[i]);
    }
}

uint8_t toByte(float v)
{
    return static_cast<uint8_t>(std::lround(std::min(1.0f, std::max(0.0f, v)) * 255.0f));
}

} // namespace

IconText::IconText()
{
    mesh_.renderableType = 0;
}

IconText::~IconText()
{
    if (Render::IContext::current())
        releaseGPUResources();
}

void IconText::update(const Json::Value& params, Json::Value& reply)
{
    json_String_Opt(reply, params, kIconTextClass, kCommand, "text", text);
    if (const Json::Value* v = Tarv::findMember(params, "text-alignment"); v && v->isString())
        alignment = IconGroup::parseAlignment(v->asString());
    else
        json_Int_Opt(reply, params, kIconTextClass, kCommand, "text-alignment", alignment);
    json_Float_Opt(reply, params, kIconTextClass, kCommand, "text-size", size);
    readColor(reply, params, "text-color", "text-", color);
    readColor(reply, params, "text-shadow-color", "text-shadow-", shadowColor);
    readColor(reply, params, "text-bg-color", "text-bg-", bgColor);
    json_Float_Opt(reply, params, kIconTextClass, kCommand, "text-shadow-oversize-x", shadowOversize[0]);
    json_Float_Opt(reply, params, kIconTextClass, kCommand, "text-shadow-oversize-y", shadowOversize[1]);
    json_Float_Opt(reply, params, kIconTextClass, kCommand, "text-shadow-offset-x", shadowOffset[0]);
    json_Float_Opt(reply, params, kIconTextClass, kCommand, "text-shadow-offset-y", shadowOffset[1]);
    needsMesh_ = true;
}

void IconText::buildMesh(int32_t, const Foundation::Font& font)
{
    needsMesh_ = false;
    rgba.clear();
    bitmapWidth = bitmapHeight = 0;
    if (text.empty() || !font.isLoaded())
        return;
    const float pixelSize = size * bitmapScale;
    if (pixelSize > 256.0f)
        Tarv::printMessage(Tarv::LogWarning, "MapObject::IconText",
                           "The resulting text texture resolution will be very large: 'text-point-size'(%d) * "
                           "'bitmap-scale'(%f) = %f . This will roughly be the height of one line of text. Please "
                           "reduce this to avoid running out of memory.",
                           static_cast<int>(size), static_cast<double>(bitmapScale), static_cast<double>(pixelSize));
    // Room for the shadow on the side it falls to.
    const int32_t sx = static_cast<int32_t>(std::ceil(std::fabs(shadowOffset[0]) + shadowOversize[0]));
    const int32_t sy = static_cast<int32_t>(std::ceil(std::fabs(shadowOffset[1]) + shadowOversize[1]));
    const Foundation::TextMargins margins = {sx, sx, sy, sy};
    Tarv::Bitmap coverage;
    Foundation::generateTextBitmap(font, text, pixelSize, 1.0f, margins, coverage);
    if (coverage.width <= 1 && coverage.height <= 1)
        return;
    const int32_t w = coverage.width, h = coverage.height;
    const int32_t stride = w;  // single channel, rows of width bytes
    // Shadow offset y counts upwards; bitmap rows go down.
    const int32_t dx = static_cast<int32_t>(std::lround(shadowOffset[0]));
    const int32_t dy = static_cast<int32_t>(std::lround(-shadowOffset[1]));
    auto cov = [&](int32_t x, int32_t y) -> float {
        if (x < 0 || y < 0 || x >= w || y >= h)
            return 0.0f;
        return coverage.pixels[static_cast<size_t>(y) * stride + x] / 255.0f;
    };
    rgba.assign(static_cast<size_t>(w) * h * 4, 0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // Background, then shadow, then the text, each "over" the last.
            float c[4] = {bgColor[0], bgColor[1], bgColor[2], bgColor[3]};
            auto over = [&](const float src[4], float a) {
                const float outA = a + c[3] * (1 - a);
                for (int i = 0; i < 3; ++i)
                    c[i] = outA > 0 ? (src[i] * a + c[i] * c[3] * (1 - a)) / outA : 0;
                c[3] = outA;
            };
            over(shadowColor, cov(x - dx, y - dy) * shadowColor[3]);
            over(color, cov(x, y) * color[3]);
            uint8_t* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
            for (int i = 0; i < 4; ++i)
                p[i] = toByte(c[i]);
        }
    bitmapWidth = w;
    bitmapHeight = h;

    // The label's size in the icon's units is the text size: the bitmap was
    // drawn bitmapScale times larger.
    const float qw = static_cast<float>(w) / bitmapScale, qh = static_cast<float>(h) / bitmapScale;
    const double* box = anchorBox;
    float x0 = static_cast<float>((box[0] + box[3]) * 0.5) - qw * 0.5f;
    if (alignment & 2)
        x0 = static_cast<float>(box[3]);
    else if (alignment & 4)
        x0 = static_cast<float>(box[0]) - qw;
    float y0 = static_cast<float>(box[1]) - qh;  // top: below the anchor box
    if (alignment & 8)
        y0 = static_cast<float>((box[1] + box[4]) * 0.5) - qh * 0.5f;
    else if (alignment & 32)
        y0 = static_cast<float>(box[4]);
    quad_[0] = x0;
    quad_[1] = y0;
    quad_[2] = x0 + qw;
    quad_[3] = y0 + qh;
    dirtyUpload_ = true;
}

bool IconText::prepare()
{
    if (!dirtyUpload_)
        return isMeshReady();
    Render::IContext* context = Render::IContext::current();
    Tarv::RenderCore::IDevice* device = context ? context->getDevice() : nullptr;
    if (!device)
        return false;
    releaseGPUResources();
    dirtyUpload_ = false;
    if (rgba.empty())
        return false;
    using namespace Tarv::RenderCore;
    texture_ = device->createTexture(TextureTarget::Texture2D, bitmapWidth, bitmapHeight, TextureFormat::RGBA8, 6, 0);
    if (!texture_)
        return false;
    device->uploadTexture(texture_, 0, rgba.data());
    const IconQuadVertex vertices[4] = {{0, 1, quad_[0], quad_[1], 0},
                                    {1, 1, quad_[2], quad_[1], 0},
                                    {1, 0, quad_[2], quad_[3], 0},
                                    {0, 0, quad_[0], quad_[3], 0}};
    const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
    Render::MeshBatch batch;
    batch.vertexBuffers[0] = device->createVertexBuffer(sizeof vertices, vertices, false);
    batch.indexBuffer = device->createIndexBuffer(sizeof indices, indices, false);
    batch.streamStrides[0] = sizeof(IconQuadVertex);
    batch.vertexEnd = 4;
    batch.count = 6;
    batch.diffuseTexture = texture_;
    batch.material.cullMode = 2;
    batch.material.blendMode = 1;
    batch.material.depthWrite = false;
    batch.material.depthTest = depthTest;
    mesh_.batches.assign(1, batch);
    texture_ = 0;  // owned by the batch from here on
    if (!mesh_.batches[0].vertexBuffers[0] || !mesh_.batches[0].indexBuffer) {
        mesh_.releaseBuffers(true);
        return false;
    }
    mesh_.stateFlags |= Tarv::IRender::Renderable::kReady;
    uploaded_ = true;
    return true;
}

void IconText::releaseGPUResources()
{
    if (!mesh_.batches.empty() && Render::IContext::current())
        mesh_.releaseBuffers(true);
    mesh_.batches.clear();
    mesh_.stateFlags &= ~Tarv::IRender::Renderable::kReady;
    uploaded_ = false;
    if (!rgba.empty())
        dirtyUpload_ = true;
}

} // namespace MapObject
