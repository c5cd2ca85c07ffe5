#include "Filters/DepthReadBackFilter.h"

#include "Render/CameraFacts.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"
#include "context/IContext.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>

namespace Render {
namespace OGL20 {

using namespace Tarv::RenderCore;

namespace {

struct Vec3 {
    double x = 0, y = 0, z = 0;
};

Vec3 operator-(const Vec3& a, const Vec3& b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

double dot(const Vec3& a, const Vec3& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

Vec3 cross(const Vec3& a, const Vec3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

bool normalize(Vec3& v)
{
    const double length = std::sqrt(dot(v, v));
    if (!(length > 0))
        return false;
    v = {v.x / length, v.y / length, v.z / length};
    return true;
}

// The camera as the read needs it: window to world, its position and the
// direction it looks in.
struct Unprojector {
    Mat44<double> inverse;
    double viewport[4] = {0, 0, 1, 1};
    Vec3 eye, direction;
    bool valid = false;

    explicit Unprojector(const CameraFacts& facts)
    {
        std::copy(facts.viewport, facts.viewport + 4, viewport);
        Mat44<double> viewInverse;
        valid = invert(multiply(facts.projection, facts.view), inverse) && invert(facts.view, viewInverse) &&
                viewport[2] > 0 && viewport[3] > 0;
        eye = {viewInverse.m[12], viewInverse.m[13], viewInverse.m[14]};
        direction = {-viewInverse.m[8], -viewInverse.m[9], -viewInverse.m[10]};
        normalize(direction);
    }

    // Window position (pixels, y up) and depth (0..1) to world.
    bool unproject(double x, double y, double depth, Vec3& out) const
    {
        const double nx = (x - viewport[0]) / viewport[2] * 2.0 - 1.0;
        const double ny = (y - viewport[1]) / viewport[3] * 2.0 - 1.0;
        const double nz = depth * 2.0 - 1.0;
        const double* m = inverse.m;
        const double w = m[3] * nx + m[7] * ny + m[11] * nz + m[15];
        if (w == 0.0 || !std::isfinite(w))
            return false;
        out = {(m[0] * nx + m[4] * ny + m[8] * nz + m[12]) / w, (m[1] * nx + m[5] * ny + m[9] * nz + m[13]) / w,
               (m[2] * nx + m[6] * ny + m[10] * nz + m[14]) / w};
        return true;
    }
};

} // namespace

std::shared_ptr<IFullscreenFilter> DepthReadBackFilter::create(IPrepFilter* prep)
{
    return std::make_shared<DepthReadBackFilter>(prep);
}

DepthReadBackFilter::~DepthReadBackFilter()
{
    if (!device)
        return;
    device->destroyFrameBuffer(frameBuffer_);
    device->destroyTexture(colorTexture_);
    device->destroyTexture(depthTexture_);
}

bool DepthReadBackFilter::requestDepthRead(int32_t compositeId, int32_t x, int32_t y, bool perLayer,
                                           bool requesterKind)
{
    Request& r = requests_[compositeId];
    r.pending = true;
    r.perLayer = perLayer;
    r.x = x;
    r.y = y;
    r.kind = requesterKind;
    return true;
}

bool DepthReadBackFilter::getDepthReadResult(int32_t compositeId, int32_t& x, int32_t& y,
                                             std::vector<DepthSample>& hits, bool requesterKind)
{
    auto request = requests_.find(compositeId);
    if (request != requests_.end() && request->second.kind != requesterKind)
        return false;
    auto found = results_.find(compositeId);
    if (found == results_.end() || !found->second.ready)
        return false;
    Result& result = found->second;
    hits = result.hits;
    result.hits.clear();
    x = result.x;
    y = result.y;
    result.ready = false;
    return true;
}

void DepthReadBackFilter::update(const Foundation::Camera& camera, const RenderOptions& options,
                                 const RenderList& list, const ClearInfo&)
{
    auto found = requests_.find(options.compositeId);
    if (found == requests_.end() || !found->second.pending)
        return;
    Request& request = found->second;
    request.pending = false;
    Result& result = results_[options.compositeId];
    result.x = request.x;
    result.y = request.y;
    result.hits.clear();
    result.ready = true;
    if (!context || !device)
        return;

    if (!request.perLayer) {
        readDepthAt(camera, list, request, -1, result);
        return;
    }
    // Each layer on its own, so that a layer hidden behind another still
    // answers; in ascending layer id.
    std::map<int32_t, RenderList> byLayer;
    for (const RenderEntry& entry : list)
        byLayer[entry.value].push(entry);
    for (const auto& layer : byLayer)
        readDepthAt(camera, layer.second, request, layer.first, result);
}

bool DepthReadBackFilter::prepareTarget(int32_t width, int32_t height)
{
    if (!frameBuffer_) {
        colorTexture_ = device->createTexture(TextureTarget::Texture2D, 64, 64, TextureFormat::RGBA8, 0, 0);
        depthTexture_ = device->createTexture(TextureTarget::Texture2D, 64, 64, TextureFormat::DepthStencil, 0, 0);
        frameBuffer_ = device->createFrameBuffer(colorTexture_, depthTexture_, 0);
        if (!frameBuffer_)
            return false;
    }
    device->resizeFrameBuffer(frameBuffer_, width, height, true);
    return true;
}

void DepthReadBackFilter::readDepthAt(const Foundation::Camera& camera, const RenderList& list,
                                      const Request& request, int32_t key, Result& result)
{
    const int32_t width = context->getWidth(), height = context->getHeight();
    // A position off the target has nothing under it.
    if (width < 2 || height < 2 || request.x < 0 || request.y < 0 || request.x >= width || request.y >= height)
        return;
    if (!prepareTarget(width, height))
        return;
    const CameraFacts facts = readCamera(camera);
    const Unprojector camera3d(facts);
    if (!camera3d.valid)
        return;

    context->setFrameBuffer(frameBuffer_);
    device->setViewport(static_cast<int32_t>(facts.viewport[0]), static_cast<int32_t>(facts.viewport[1]),
                        static_cast<int32_t>(facts.viewport[2]), static_cast<int32_t>(facts.viewport[3]));
    device->setScissor(0, 0, width, height);
    IRenderer* renderer = context->getRenderer();
    renderer->setState(RenderSwitch::Blend, false);
    renderer->setState(RenderSwitch::StencilTest, false);
    renderer->setState(RenderSwitch::CullFace, false);
    renderer->setState(RenderSwitch::DepthTest, true);
    renderer->setDepthFuncAndWrite(CompareFunc::LessEqual, true);
    renderer->setColorMask(true, true, true, true);
    const float white[4] = {1, 1, 1, 1};
    device->clear(ClearFlags::Color | ClearFlags::Depth | ClearFlags::Stencil, white, 1.0f, 0, 0, 0, 0, 0);
    // The depth buffer itself is read: no program has to pack depth into
    // colour for it.
    renderer->setColorMask(false, false, false, false);
    context->renderRenderList(camera, list, RenderReason::DEPTHPASS);
    renderer->setColorMask(true, true, true, true);
    context->setFrameBuffer(frameBuffer_);

    // The 2 x 2 block at the pixel, moved back one where it is the last
    // column or row.
    const int32_t bx = std::min(request.x, width - 2), by = std::min(request.y, height - 2);
    float depth[4] = {1, 1, 1, 1};
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(bx, by, 2, 2, GL_DEPTH_COMPONENT, GL_FLOAT, depth);
    auto at = [&](int32_t px, int32_t py) { return depth[(py - by) * 2 + (px - bx)]; };
    const float centre = at(request.x, request.y);
    if (!(centre < 1.0f))
        return;

    Vec3 position;
    if (!camera3d.unproject(request.x, request.y, centre, position))
        return;
    DepthSample hit;
    hit.layerId = key;
    hit.position[0] = position.x;
    hit.position[1] = position.y;
    hit.position[2] = position.z;
    const Vec3 toHit = position - camera3d.eye;
    hit.distance = std::sqrt(dot(toHit, toHit));

    // The normal from the neighbouring column and row of the block.
    const int32_t nx = request.x == bx ? bx + 1 : bx, ny = request.y == by ? by + 1 : by;
    Vec3 normal = {-camera3d.direction.x, -camera3d.direction.y, -camera3d.direction.z};
    Vec3 column, row;
    const float columnDepth = at(nx, request.y), rowDepth = at(request.x, ny);
    if (columnDepth < 1.0f && rowDepth < 1.0f && camera3d.unproject(nx, request.y, columnDepth, column) &&
        camera3d.unproject(request.x, ny, rowDepth, row)) {
        Vec3 n = cross(column - position, row - position);
        if (normalize(n)) {
            if (dot(n, camera3d.direction) > 0)
                n = {-n.x, -n.y, -n.z};
            normal = n;
        }
    }
    hit.normal[0] = normal.x;
    hit.normal[1] = normal.y;
    hit.normal[2] = normal.z;
    result.hits.push_back(hit);
}

} // namespace OGL20
} // namespace Render
