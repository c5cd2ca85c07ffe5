#include "Filters/SelectionFilter.h"
#include "Filters/SelectionMask.h"

#include "Filters/PolygonTessellator.h"

#include "Foundation/Clock.h"
#include "Render/CameraFacts.h"
#include "Render/IComposite.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"
#include "context/IContext.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Render {
namespace OGL20 {

using namespace Tarv::RenderCore;

namespace {

SelectionFilter::RedrawRequest gRedraw = nullptr;
// A layer that keeps reporting hidden elements cannot hold the frame forever.
constexpr int kMaxOccludedRounds = 64;
int64_t gLastSelection = std::numeric_limits<int64_t>::min();

// The triangles of a polygon (any shape, crossing itself or not) as window
// positions, three per triangle.
void triangulate(const std::vector<int32_t>& polygon, const std::vector<SelectionRequest::Point>& vertices,
                 std::vector<float>& triangles)
{
    PolygonTessellator tessellator;
    tessellator.windingRule = PolygonTessellator::NonZero;
    std::vector<std::vector<PolygonTessellator::Vertex>> contour(1);
    for (int32_t index : polygon) {
        PolygonTessellator::Vertex v;
        v.position[0] = vertices[static_cast<size_t>(index)].x;
        v.position[1] = vertices[static_cast<size_t>(index)].y;
        v.index = index;
        contour[0].push_back(v);
    }
    const double up[3] = {0, 0, 1};
    tessellator.tessellate(up, contour);
    for (const PolygonTessellator::Vertex& v : tessellator.output) {
        triangles.push_back(static_cast<float>(v.position[0]));
        triangles.push_back(static_cast<float>(v.position[1]));
    }
}

} // namespace

std::shared_ptr<IFullscreenFilter> SelectionFilter::create(IPrepFilter* prep)
{
    return std::make_shared<SelectionFilter>(prep);
}

void SelectionFilter::setRedrawRequest(RedrawRequest request)
{
    gRedraw = request;
}

SelectionFilter::~SelectionFilter()
{
    if (!device)
        return;
    device->destroyFrameBuffer(frameBuffer_);
    device->destroyTexture(colorTexture_);
    device->destroyTexture(depthTexture_);
}

uint64_t SelectionFilter::pickId(uint32_t first, const uint32_t* second)
{
    uint64_t id = (static_cast<uint64_t>(first >> 24) << 56) | (first & 0xFFFFFFu);
    if (second)
        id |= static_cast<uint64_t>(*second) << 24;
    return id;
}

bool SelectionFilter::requestSelection(int32_t compositeId, const SelectionRequest& request)
{
    Request& r = requests_[compositeId];
    r.pending = true;
    r.request = request;
    if (!request.vertices.empty()) {
        float x0 = 2147483647.0f, y0 = 2147483647.0f, x1 = -2147483647.0f, y1 = -2147483647.0f;
        for (const auto& v : request.vertices) {
            x0 = std::min(x0, v.x);
            y0 = std::min(y0, v.y);
            x1 = std::max(x1, v.x);
            y1 = std::max(y1, v.y);
        }
        r.request.x0 = static_cast<int32_t>(x0);
        r.request.y0 = static_cast<int32_t>(y0);
        r.request.x1 = static_cast<int32_t>(x1);
        r.request.y1 = static_cast<int32_t>(y1);
    }
    return true;
}

bool SelectionFilter::getSelectionResult(int32_t compositeId, PickResult& out, bool& pending, bool& returnDistance,
                                         bool requesterFlag)
{
    pending = false;
    auto request = requests_.find(compositeId);
    if (request != requests_.end()) {
        if (request->second.request.requesterFlag != requesterFlag)
            return false;
        pending = request->second.pending;
        returnDistance = request->second.request.returnDistance;
    }
    auto result = results_.find(compositeId);
    if (result == results_.end() || !result->second.ready)
        return false;
    out.x0 = result->second.request.x0;
    out.y0 = result->second.request.y0;
    out.x1 = result->second.request.x1;
    out.y1 = result->second.request.y1;
    out.hits = result->second.hits;
    return true;
}

void SelectionFilter::clearSelectionResult(int32_t compositeId)
{
    auto result = results_.find(compositeId);
    if (result != results_.end()) {
        result->second.hits.clear();
        result->second.ready = false;
    }
}

void SelectionFilter::update(const Foundation::Camera& camera, const RenderOptions& options, const RenderList& list,
                             const ClearInfo&)
{
    const int32_t c = options.compositeId;
    auto found = requests_.find(c);
    if (found == requests_.end() || !context || !device)
        return;
    Result& result = results_[c];
    result.hits.clear();
    result.ready = false;
    Request& request = found->second;
    if (!request.pending)
        return;
    const int64_t now = Foundation::Clock::nowMilliseconds();
    if (gLastSelection == std::numeric_limits<int64_t>::min())
        gLastSelection = now;
    if (options.selectionInterval > 0 && now - gLastSelection < options.selectionInterval) {
        if (gRedraw)
            gRedraw(c);
        return;
    }
    gLastSelection = now;
    result.request = request.request;

    const CameraFacts facts = readCamera(camera);
    const int32_t vx = static_cast<int32_t>(facts.viewport[0]), vy = static_cast<int32_t>(facts.viewport[1]);
    const int32_t W = std::max(1, static_cast<int32_t>(facts.viewport[2]));
    const int32_t H = std::max(1, static_cast<int32_t>(facts.viewport[3]));
    const SelectionRequest& r = request.request;
    const int32_t x = std::clamp(r.x0 - vx, 0, W - 1);
    const int32_t y = std::clamp(r.y0 - vy, 0, H - 1);
    const int32_t w = std::clamp(r.x1 - r.x0 + 1, 1, W - x);
    const int32_t h = std::clamp(r.y1 - r.y0 + 1, 1, H - y);

    // The composite says whether ids need the second pass and, for picks of
    // occluded elements, hides what each round found until nothing new is hit.
    Tarv::IComposite* composite = findComposite(c);
    const bool twoPasses = composite && composite->selectionNeedsSecondPass();
    std::map<uint64_t, Range> hits;
    for (int round = 0; round < kMaxOccludedRounds; ++round) {
        std::map<uint64_t, Range> fresh;
        drawAndCollect(camera, list, x, y, w, h, r, twoPasses, fresh);
        for (const auto& hit : fresh)
            hits.emplace(hit);
        if (!r.returnOccludedElements || !composite || fresh.empty())
            break;
        std::vector<uint64_t> ids;
        for (const auto& hit : fresh)
            ids.push_back(hit.first);
        if (!composite->hideSelectionHits(ids))
            break;
    }
    if (r.returnOccludedElements && composite)
        composite->restoreSelectionHits();
    for (const auto& hit : hits) {
        PickResult::Hit out;
        out.elementId = static_cast<int64_t>(hit.first);
        out.layerId = static_cast<int32_t>(hit.first >> 56);
        out.minDistance = hit.second.low;
        out.maxDistance = hit.second.high;
        result.hits.push_back(out);
    }
    result.ready = true;
    request.pending = false;
}

bool SelectionFilter::buildMask(const SelectionRequest& r, int32_t x, int32_t y, int32_t w, int32_t h,
                                std::vector<uint8_t>& mask)
{
    std::vector<int32_t> points, lines;
    std::vector<float> triangles;  // window x, y per corner
    const int32_t vertexCount = static_cast<int32_t>(r.vertices.size());
    const size_t count = r.indices.size();
    for (size_t i = 0; i < count;) {
        const int32_t n = r.indices[i];
        if (n < 1) {
            logError("Invalid geometry format: num < 1");
            return false;
        }
        if (i + static_cast<size_t>(n) >= count) {
            logError("Invalid geometry format: (i + num) >= numIndices");
            return false;
        }
        std::vector<int32_t> group(r.indices.begin() + static_cast<long>(i) + 1,
                                   r.indices.begin() + static_cast<long>(i) + 1 + n);
        for (int32_t index : group)
            if (index < 0 || index >= vertexCount) {
                logError("%s: Invalid geometry format: index(%d) must be in [0, numVertices)",
                         "Render::OGL20::SelectionFilter::render()", index);
                return false;
            }
        if (n == 1)
            points.insert(points.end(), group.begin(), group.end());
        else if (n == 2)
            lines.insert(lines.end(), group.begin(), group.end());
        else if (n == 3)
            for (int32_t index : group) {
                triangles.push_back(r.vertices[static_cast<size_t>(index)].x);
                triangles.push_back(r.vertices[static_cast<size_t>(index)].y);
            }
        else
            triangulate(group, r.vertices, triangles);
        i += static_cast<size_t>(n) + 1;
    }
    SelectionMask cells;
    cells.init(w, h, {static_cast<float>(x), static_cast<float>(y)});
    auto at = [&](int32_t index) {
        const auto& v = r.vertices[static_cast<size_t>(index)];
        return SelectionMask::Point{v.x, v.y};
    };
    std::vector<SelectionMask::Point> list;
    for (int32_t index : points)
        list.push_back(at(index));
    cells.markPoints(list);
    list.clear();
    for (int32_t index : lines)
        list.push_back(at(index));
    cells.drawSegments(list);
    list.clear();
    for (size_t i = 0; i + 1 < triangles.size(); i += 2)
        list.push_back({triangles[i], triangles[i + 1]});
    cells.fillTriangles(list);
    mask = cells.cells();
    return true;
}

void SelectionFilter::drawAndCollect(const Foundation::Camera& camera, const RenderList& list, int32_t x, int32_t y,
                                     int32_t w, int32_t h, const SelectionRequest& request, bool twoPasses,
                                     std::map<uint64_t, Range>& hits)
{
    std::vector<uint8_t> mask;
    if (!request.indices.empty() && !buildMask(request, x, y, w, h, mask))
        return;
    const int32_t width = context->getWidth(), height = context->getHeight();
    if (width <= 0 || height <= 0)
        return;
    if (!frameBuffer_) {
        colorTexture_ = device->createTexture(TextureTarget::Texture2D, 64, 64, TextureFormat::RGBA8, 0, 0);
        depthTexture_ = device->createTexture(TextureTarget::Texture2D, 64, 64, TextureFormat::DepthStencil, 0, 0);
        frameBuffer_ = device->createFrameBuffer(colorTexture_, depthTexture_, 0);
        if (!frameBuffer_)
            return;
    }
    IRenderer* renderer = context->getRenderer();
    device->resizeFrameBuffer(frameBuffer_, width, height, true);
    context->setFrameBuffer(frameBuffer_);
    device->setViewport(0, 0, width, height);
    device->setScissor(0, 0, width, height);
    renderer->setState(RenderSwitch::Blend, false);
    renderer->setDepthFuncAndWrite(CompareFunc::LessEqual, true);
    renderer->setColorMask(true, true, true, true);
    const float white[4] = {1, 1, 1, 1};
    device->clear(ClearFlags::Color | ClearFlags::Depth | ClearFlags::Stencil, white, 1.0f, 0, x, y, w, h);

    RenderList scene, overlay;
    for (const RenderEntry& e : list) {
        const bool isOverlay =
            e.renderable && (e.renderable->renderReasonMask & (RenderReason::OVERLAY | RenderReason::SCREENSPACEOVERLAY));
        (isOverlay ? overlay : scene).push(e);
    }
    context->renderRenderList(camera, scene, RenderReason::SELECTION);
    // Overlays win over the scene: their depth starts afresh.
    std::vector<float> depth(static_cast<size_t>(w) * static_cast<size_t>(h), 1.0f);
    context->setFrameBuffer(frameBuffer_);
    glReadPixels(x, y, w, h, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
    renderer->setDepthFuncAndWrite(CompareFunc::LessEqual, true);
    device->clear(ClearFlags::Depth, nullptr, 1.0f, 0, 0, 0, 0, 0);
    context->renderRenderList(camera, overlay, RenderReason::SELECTION);
    context->setFrameBuffer(frameBuffer_);

    std::vector<uint8_t> pixels(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());

    // Bits 24..55 of the element ids, from the layers that draw them.
    std::vector<uint8_t> second;
    if (twoPasses) {
        const float none[4] = {0, 0, 0, 0};
        renderer->setDepthFuncAndWrite(CompareFunc::LessEqual, true);
        device->clear(ClearFlags::Color | ClearFlags::Depth | ClearFlags::Stencil, none, 1.0f, 0, x, y, w, h);
        context->renderRenderList(camera, scene, RenderReason::SELECTIONPASS2);
        context->setFrameBuffer(frameBuffer_);
        renderer->setDepthFuncAndWrite(CompareFunc::LessEqual, true);
        device->clear(ClearFlags::Depth, nullptr, 1.0f, 0, 0, 0, 0, 0);
        context->renderRenderList(camera, overlay, RenderReason::SELECTIONPASS2);
        context->setFrameBuffer(frameBuffer_);
        second.assign(pixels.size(), 0);
        glReadPixels(x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, second.data());
    }

    const CameraFacts facts = readCamera(camera);
    Mat44<double> inverse;
    const bool canUnproject = invert(multiply(facts.projection, facts.view), inverse);
    Mat44<double> viewInverse;
    invert(facts.view, viewInverse);
    const double eye[3] = {viewInverse.m[12], viewInverse.m[13], viewInverse.m[14]};
    for (int32_t row = 0; row < h; ++row)
        for (int32_t col = 0; col < w; ++col) {
            const size_t k = static_cast<size_t>(row) * static_cast<size_t>(w) + static_cast<size_t>(col);
            if (!mask.empty() && !mask[k])
                continue;
            const uint8_t* p = &pixels[k * 4];
            const uint32_t value = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
            if (value == 0xFFFFFFFFu)
                continue;
            float d = -1.0f;
            if (canUnproject && depth[k] < 1.0f) {
                // Window position -> world point -> distance from the eye.
                const double nx = (col + x + 0.5) / width * 2.0 - 1.0, ny = (row + y + 0.5) / height * 2.0 - 1.0;
                const double nz = depth[k] * 2.0 - 1.0;
                const double* m = inverse.m;
                const double wx = m[0] * nx + m[4] * ny + m[8] * nz + m[12];
                const double wy = m[1] * nx + m[5] * ny + m[9] * nz + m[13];
                const double wz = m[2] * nx + m[6] * ny + m[10] * nz + m[14];
                const double ww = m[3] * nx + m[7] * ny + m[11] * nz + m[15];
                if (ww != 0.0)
                    d = static_cast<float>(std::sqrt(std::pow(wx / ww - eye[0], 2) + std::pow(wy / ww - eye[1], 2) +
                                                     std::pow(wz / ww - eye[2], 2)));
            }
            uint32_t high = 0;
            if (!second.empty()) {
                const uint8_t* q = &second[k * 4];
                high = uint32_t(q[0]) | uint32_t(q[1]) << 8 | uint32_t(q[2]) << 16 | uint32_t(q[3]) << 24;
            }
            const uint64_t id = pickId(value, second.empty() ? nullptr : &high);
            auto it = hits.find(id);
            if (it == hits.end())
                hits[id] = {d, d};
            else {
                it->second.low = std::min(it->second.low, d);
                it->second.high = std::max(it->second.high, d);
            }
        }
}

} // namespace OGL20
} // namespace Render
