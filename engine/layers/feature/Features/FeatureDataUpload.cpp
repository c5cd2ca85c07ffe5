// Feature data: the upload of built geometry on the render thread and the
// release of buffers and geometry.
#include "Features/FeatureData.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "Features/Style.h"
#include "RenderCore/IDevice.h"
#include "context/IContext.h"

namespace Features {

// ----------------------------------------------------------------- upload ---

namespace {

template <class Vertex>
void uploadChunks(Tarv::RenderCore::IDevice& device, GeometryList<Vertex>& list,
                  std::vector<Render::FeatureBufferSet>& out)
{
    for (GeometryChunk<Vertex>& chunk : list.chunks) {
        if (chunk.vertices.empty() || chunk.indices.empty())
            continue;
        Render::FeatureBufferSet s;
        s.vertexBuffer = static_cast<int32_t>(device.createVertexBuffer(
            static_cast<uint32_t>(chunk.vertices.size() * sizeof(Vertex)), chunk.vertices.data(), false));
        s.flagsBuffer = static_cast<int32_t>(
            device.createVertexBuffer(static_cast<uint32_t>(chunk.states.size() * 4), chunk.states.data(), true));
        s.indexBuffer = static_cast<int32_t>(device.createIndexBuffer(
            static_cast<uint32_t>(chunk.indices.size() * 2), chunk.indices.data(), false));
        s.vertexCount = static_cast<int32_t>(chunk.vertices.size());
        s.indexCount = static_cast<int32_t>(chunk.indices.size());
        s.indexType = 1;
        out.push_back(s);
    }
    list.clear();
}

void destroySets(Tarv::RenderCore::IDevice* device, std::vector<Render::FeatureBufferSet>& sets)
{
    if (device)
        for (const Render::FeatureBufferSet& s : sets) {
            if (s.vertexBuffer > 0)
                device->destroyBuffer(static_cast<uint32_t>(s.vertexBuffer));
            if (s.flagsBuffer > 0)
                device->destroyBuffer(static_cast<uint32_t>(s.flagsBuffer));
            if (s.indexBuffer > 0)
                device->destroyBuffer(static_cast<uint32_t>(s.indexBuffer));
        }
    sets.clear();
}

// The buffers a render set owns: the first renderable of each shared pair,
// and every polygon kind.
void destroyOwnedSets(Tarv::RenderCore::IDevice* device, FeatureRenderSet& set)
{
    for (std::vector<Render::FeatureBufferSet>* sets :
         {&set.points[0].bufferSets, &set.polylines[0].bufferSets, &set.polylines[2].bufferSets,
          &set.polygons[1].bufferSets, &set.polygons[0].bufferSets, &set.polygons[2].bufferSets,
          &set.arcs[0].bufferSets})
        destroySets(device, *sets);
}

void markReady(Tarv::IRender::Renderable& r, bool ready, const double origin[3], double* target)
{
    if (ready)
        r.stateFlags |= Tarv::IRender::Renderable::kReady;
    else
        r.stateFlags &= ~Tarv::IRender::Renderable::kReady;
    std::copy(origin, origin + 3, target);
}

} // namespace

void FeatureData::keepLabelTexts(std::vector<std::shared_ptr<FeatureAtlasLabel>>& out) const
{
    for (const auto& entry : mRenderSets)
        for (const LabelRecord& label : entry.second.labels)
            if (label.bitmapLabel)
                out.push_back(label.bitmapLabel);
}

void FeatureData::upload()
{
    bool rebuild = false;
    for (auto& entry : mRenderSets)
        rebuild = rebuild || (entry.second.flags & FeatureRenderSet::NeedsRebuild);
    if (rebuild && !mPoints.empty())
        rebuildGeometry(nullptr);
    else if (mBaseNeedsRebuild)
        buildBaseGeometry();
    if (mBaseNeedsUpload)
        uploadBaseGeometry();
    for (auto& entry : mRenderSets)
        if (entry.second.flags & FeatureRenderSet::NeedsUpload)
            uploadRenderSet(entry.second);
}

// The outline mesh (vertex format 2: colour, then position) and the skirts
// of the base geometry, in the owner's base colour; nothing while its alpha
// is 0 (skirts of alpha 0 would still hide what lies behind them).
void FeatureData::uploadBaseGeometry()
{
    Render::IContext* context = Render::IContext::current();
    Tarv::RenderCore::IDevice* device = context ? context->getDevice() : nullptr;
    if (!device)
        return;
    releaseBaseBuffers(device);
    float colour[4] = {0, 0, 0, 0};
    if (mOwner)
        mOwner->terrainBaseColor(colour);
    uint8_t bytes[4];
    for (int k = 0; k < 4; ++k)
        bytes[k] = static_cast<uint8_t>(std::min(std::max(colour[k], 0.0f), 1.0f) * 255.0f);
    // Neither the mesh nor the skirts name a feature: they stay out of the selection passes.
    const uint32_t reasons = Tarv::IRender::Renderable::kDefaultReasons & ~(0x20u | 0x40u);
    if (colour[3] > 0 && !mOutlinePositions.empty() && !mOutlineIndices.empty()) {
        std::vector<uint8_t> vertices(mOutlinePositions.size() * 16);
        for (size_t i = 0; i < mOutlinePositions.size(); ++i) {
            uint8_t* v = vertices.data() + i * 16;
            std::memcpy(v, bytes, 4);
            const float p[3] = {static_cast<float>(mOutlinePositions[i][0]), static_cast<float>(mOutlinePositions[i][1]),
                                static_cast<float>(mOutlinePositions[i][2])};
            std::memcpy(v + 4, p, 12);
        }
        Render::MeshBatch batch;
        batch.vertexBuffers[0] =
            device->createVertexBuffer(static_cast<uint32_t>(vertices.size()), vertices.data(), false);
        batch.streamStrides[0] = 16;
        batch.indexBuffer = device->createIndexBuffer(static_cast<uint32_t>(mOutlineIndices.size() * 4),
                                                      mOutlineIndices.data(), false);
        batch.indexType = 2;
        batch.count = static_cast<uint32_t>(mOutlineIndices.size());
        batch.vertexEnd = static_cast<uint32_t>(mOutlinePositions.size());
        batch.material.cullMode = 2;
        batch.material.blendMode = colour[3] < 1 ? 1 : 0;
        mOutlineMesh.renderableType = 2;
        mOutlineMesh.renderReasonMask = reasons;
        mOutlineMesh.setModelMatrix(Render::Mat44<double>());
        for (int a = 0; a < 3; ++a)
            mOutlineMesh.editModelMatrix().m[12 + a] = mOrigin[a];
        mOutlineMesh.batches.push_back(batch);
        mOutlineMesh.stateFlags |= Tarv::IRender::Renderable::kReady;
    }
    Geometry::Positions().swap(mOutlinePositions);
    std::vector<uint32_t>().swap(mOutlineIndices);
    if (colour[3] > 0 && !mBaseSkirtVertices.empty()) {
        for (BaseSkirtVertex& v : mBaseSkirtVertices)
            std::memcpy(v.color, bytes, 4);
        mBaseSkirts.vertexBuffer = device->createVertexBuffer(
            static_cast<uint32_t>(mBaseSkirtVertices.size() * sizeof(BaseSkirtVertex)), mBaseSkirtVertices.data(), false);
        mBaseSkirts.vertexCount = static_cast<int32_t>(mBaseSkirtVertices.size());
        std::copy(mOrigin, mOrigin + 3, mBaseSkirts.origin);
        mBaseSkirts.renderReasonMask = reasons;
        mBaseSkirts.stateFlags |= Tarv::IRender::Renderable::kReady;
    }
    std::vector<BaseSkirtVertex>().swap(mBaseSkirtVertices);
    mBaseNeedsUpload = false;
}

void FeatureData::releaseBaseBuffers(Tarv::RenderCore::IDevice* device)
{
    mOutlineMesh.releaseBuffers(false);
    mOutlineMesh.stateFlags &= ~Tarv::IRender::Renderable::kReady;
    if (device && mBaseSkirts.vertexBuffer)
        device->destroyBuffer(mBaseSkirts.vertexBuffer);
    mBaseSkirts.vertexBuffer = 0;
    mBaseSkirts.vertexCount = 0;
    mBaseSkirts.stateFlags &= ~Tarv::IRender::Renderable::kReady;
}

// Points, lines and outlines of one render set share their buffers between
// the inner and outer renderables; the first of each pair owns them.
void FeatureData::uploadRenderSet(FeatureRenderSet& set)
{
    Render::IContext* context = Render::IContext::current();
    Tarv::RenderCore::IDevice* device = context ? context->getDevice() : nullptr;
    if (!device)
        return;
    destroyOwnedSets(device, set);
    uploadChunks(*device, set.pointGeometry, set.points[0].bufferSets);
    uploadChunks(*device, set.skirtGeometry, set.polygons[2].bufferSets);
    uploadChunks(*device, set.arcGeometry, set.arcs[0].bufferSets);
    set.arcs[1].bufferSets = set.arcs[0].bufferSets;
    uploadChunks(*device, set.extrudedGeometry, set.polygons[0].bufferSets);
    uploadChunks(*device, set.lineGeometry, set.polylines[0].bufferSets);
    uploadChunks(*device, set.outlineGeometry, set.polylines[2].bufferSets);
    uploadChunks(*device, set.polygonGeometry, set.polygons[1].bufferSets);
    set.points[1].bufferSets = set.points[0].bufferSets;
    set.polylines[1].bufferSets = set.polylines[0].bufferSets;
    markReady(set.points[0], !set.points[0].bufferSets.empty(), mOrigin, set.points[0].origin);
    markReady(set.points[1], !set.points[1].bufferSets.empty(), mOrigin, set.points[1].origin);
    for (auto& arc : set.arcs)
        markReady(arc, !arc.bufferSets.empty(), mOrigin, arc.origin);
    for (auto& line : set.polylines)
        markReady(line, !line.bufferSets.empty(), mOrigin, line.origin);
    markReady(set.polygons[1], !set.polygons[1].bufferSets.empty(), mOrigin, set.polygons[1].origin);
    markReady(set.polygons[0], !set.polygons[0].bufferSets.empty(), mOrigin, set.polygons[0].origin);
    markReady(set.polygons[2], !set.polygons[2].bufferSets.empty(), mOrigin, set.polygons[2].origin);
    refreshStates(set);
    set.flags &= ~FeatureRenderSet::NeedsUpload;
}

// The polygon renderables carry their colours; the line and point
// renderables take theirs from the style states in front of them.
void FeatureData::refreshStates(FeatureRenderSet& set)
{
    const Style* style = set.style.get();
    if (!style)
        return;
    for (int k = 0; k < 3; ++k) {
        Render::RenderablePolygons& p = set.polygons[k];
        for (int i = 0; i < 7; ++i)
            std::copy(style->variableInner[i], style->variableInner[i] + 4, p.colors[i]);
        if (style->variableColorKey.empty()) {
            const float c[4] = {style->polyInnerColor.r, style->polyInnerColor.g, style->polyInnerColor.b,
                                style->polyInnerColor.a};
            std::copy(c, c + 4, p.colors[0]);
            std::copy(c, c + 4, p.colors[1]);
        }
        // Walls, roofs and skirts always write depth; flat fills as the style says.
        p.depthWrite = k != 1 || (style->flags & StyleFlags::DepthWrite) ? 1 : 0;
    }
    applyFillPattern(set.polygons[1], *style);
}

void FeatureData::refreshFillImage(FeatureRenderSet& set)
{
    const Style* style = set.style.get();
    if (!style || !(set.polygons[1].stateFlags & Tarv::IRender::Renderable::kReady))
        return;
    if (style->polyPatternIndex == -2 && set.polygons[1].texture != style->polyTextureHandle())
        applyFillPattern(set.polygons[1], *style);
}

// A flat fill with a pattern of the layer, or with the style's own image,
// repeats it in metres, laid along east and north at the south-west corner
// of the data's tile box.
void FeatureData::applyFillPattern(Render::RenderablePolygons& fill, const Style& style)
{
    fill.texture = 0;
    const int32_t index = style.polyPatternIndex;
    if (!mOwner || index < -2 || index == -1 || index >= 17)
        return;
    const uint32_t texture = index == -2 ? style.polyTextureHandle() : mOwner->patternTexture(index);
    if (!texture)
        return;
    const double geo0[3] = {mTile.west, mTile.south, 0}, geo1[3] = {mTile.west, mTile.south + 0.1, 0};
    double g0[3], g1[3], up[3];
    mOwner->geographicToComposite(geo0, g0);
    mOwner->geographicToComposite(geo1, g1);
    mOwner->upVector(g0, up);
    auto normalised = [](double v[3]) {
        const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        if (l > 0)
            for (int a = 0; a < 3; ++a)
                v[a] /= l;
    };
    auto cross = [](const double a[3], const double b[3], double out[3]) {
        out[0] = a[1] * b[2] - a[2] * b[1];
        out[1] = a[2] * b[0] - a[0] * b[2];
        out[2] = a[0] * b[1] - a[1] * b[0];
    };
    double north[3] = {g1[0] - g0[0], g1[1] - g0[1], g1[2] - g0[2]}, east[3], upEast[3];
    normalised(north);
    cross(north, up, east);
    normalised(east);
    cross(up, east, upEast);
    const double scale = style.polyTextureSize > 0 ? 1.0 / style.polyTextureSize : 1.0;
    Render::Mat44<double> m;
    for (int a = 0; a < 3; ++a) {
        m.m[a] = east[a] * scale;
        m.m[4 + a] = -upEast[a] * scale;
        m.m[8 + a] = up[a] * scale;
    }
    m.m[3] = m.m[7] = m.m[11] = m.m[12] = m.m[13] = m.m[14] = 0;
    m.m[15] = 1;
    fill.textureProjection = m;
    fill.textureSize = style.polyTextureSize;
    fill.textureScaleMin = style.polyTextureZoomScale ? style.polyTextureMinZoom : 1.0f;
    fill.textureScaleMax = style.polyTextureZoomScale ? style.polyTextureMaxZoom : 1.0f;
    fill.texture = texture;
}

void FeatureData::releaseGpuResources()
{
    Render::IContext* context = Render::IContext::current();
    Tarv::RenderCore::IDevice* device = context ? context->getDevice() : nullptr;
    releaseBaseBuffers(device);
    mBaseNeedsUpload = true;
    for (auto& entry : mRenderSets) {
        FeatureRenderSet& set = entry.second;
        destroyOwnedSets(device, set);
        set.arcs[1].bufferSets.clear();
        for (auto& arc : set.arcs)
            arc.stateFlags &= ~Tarv::IRender::Renderable::kReady;
        set.points[1].bufferSets.clear();
        set.polylines[1].bufferSets.clear();
        for (auto* r : {&set.points[0], &set.points[1], &set.polylines[0], &set.polylines[1], &set.polylines[2]})
            r->stateFlags &= ~Tarv::IRender::Renderable::kReady;
        set.polygons[1].stateFlags &= ~Tarv::IRender::Renderable::kReady;
        set.polygons[0].stateFlags &= ~Tarv::IRender::Renderable::kReady;
        set.polygons[2].stateFlags &= ~Tarv::IRender::Renderable::kReady;
        set.labelBatch.releaseGpu(device);
        for (LabelRecord& label : set.labels) {
            label.bitmapLabel.reset();
            label.slugText.reset();
            label.atlasText.reset();
            label.failed = false;
        }
        set.iconGroup.bind(nullptr, {});
        set.flags |= FeatureRenderSet::NeedsUpload;
    }
}

void FeatureData::releaseGeometry()
{
    std::vector<BuildPart>().swap(mBaseParts);
    std::vector<BuildVertex>().swap(mBaseVertices);
    Geometry::Positions().swap(mOutlinePositions);
    std::vector<uint32_t>().swap(mOutlineIndices);
    std::vector<BaseSkirtVertex>().swap(mBaseSkirtVertices);
    mPoints.clear();
    mPoints.shrink_to_fit();
    mNodeFlags.clear();
    mNodeFlags.shrink_to_fit();
    for (auto& entry : mRenderSets) {
        entry.second.pointGeometry.clear();
        entry.second.arcGeometry.clear();
        entry.second.lineGeometry.clear();
        entry.second.outlineGeometry.clear();
        entry.second.polygonGeometry.clear();
        entry.second.extrudedGeometry.clear();
        entry.second.skirtGeometry.clear();
    }
}

} // namespace Features
