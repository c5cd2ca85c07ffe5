#include "Filters/DebugDrawFilter.h"

#include "Resource/Source.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"
#include "context/IContext.h"

namespace Render {

std::deque<DebugGeometry> debugGeometryQueue;

namespace OGL20 {

using namespace Tarv::RenderCore;

namespace {

const char* const kDebugGeometryVertex = "attribute vec3 vertPos;\n"
                                         "attribute vec4 vertCol;\n"
                                         "attribute vec4 vertNorm;\n"
                                         "uniform mat4 viewProj;\n"
                                         "varying vec3 vColour;\n"
                                         "void main() {\n"
                                         "  vec3 light = normalize(vec3(0.5, 0.25, 1.0));\n"
                                         "  vec3 n = vertNorm.xyz * 2.0 - 1.0;\n"
                                         "  float diffuse = max(dot(n, light), 0.0);\n"
                                         "  vColour = (0.1 + diffuse) * vertCol.xyz;\n"
                                         "  gl_Position = viewProj * vec4(vertPos, 1.0);\n"
                                         "}\n";
const char* const kDebugGeometryFragment = "varying vec3 vColour;\n"
                                           "void main() {\n"
                                           "  gl_FragColor = vec4(vColour, 1.0);\n"
                                           "}\n";

PrimitiveType debugPrimitive(int32_t kind)
{
    return kind == DebugGeometry::Points ? PrimitiveType::Points
                                         : kind == DebugGeometry::Lines ? PrimitiveType::Lines : PrimitiveType::Triangles;
}

} // namespace

std::shared_ptr<IFullscreenFilter> DebugDrawFilter::create(IPrepFilter* prep)
{
    return std::make_shared<DebugDrawFilter>(prep);
}

DebugDrawFilter::DebugDrawFilter(IPrepFilter* prep) : PostFilter(prep)
{
    // The pass takes no prep filter of its own.
    this->prep = nullptr;
}

DebugDrawFilter::~DebugDrawFilter()
{
    if (!device)
        return;
    for (size_t k = 0; k < 3; ++k) {
        if (vertexBuffers[k])
            device->destroyBuffer(vertexBuffers[k]);
        if (indexBuffers[k])
            device->destroyBuffer(indexBuffers[k]);
    }
    if (compiled)
        destroyProgram(program);
}

void DebugDrawFilter::update(const Foundation::Camera& camera, const RenderOptions&, const RenderList&,
                             const ClearInfo&)
{
    viewProjection = camera.viewProjection;
}

DebugDrawFilter::Batch DebugDrawFilter::batchOf(const std::deque<DebugGeometry>& queue, int32_t kind)
{
    Batch batch;
    for (const DebugGeometry& item : queue) {
        if (item.kind != kind)
            continue;
        // An item that would reach the capacity waits; 16-bit indices end at 65535.
        if (batch.vertices.size() + item.vertices.size() >= kCapacity ||
            batch.indices.size() + item.indices.size() >= kCapacity)
            continue;
        const uint16_t base = static_cast<uint16_t>(batch.vertices.size());
        bool valid = true;
        for (uint16_t index : item.indices)
            valid = valid && index < item.vertices.size();
        // Indices outside the item's own vertices would read another item's.
        if (!valid)
            continue;
        batch.vertices.insert(batch.vertices.end(), item.vertices.begin(), item.vertices.end());
        for (uint16_t index : item.indices)
            batch.indices.push_back(static_cast<uint16_t>(base + index));
    }
    return batch;
}

bool DebugDrawFilter::pruneOneShots(std::deque<DebugGeometry>& queue)
{
    const size_t before = queue.size();
    std::deque<DebugGeometry> kept;
    for (DebugGeometry& item : queue)
        if (item.keep)
            kept.push_back(std::move(item));
    queue.swap(kept);
    return queue.size() != before;
}

void DebugDrawFilter::render(uint32_t, MainDepthRecord*, uint32_t, uint32_t*)
{
    IRenderer* r = renderer();
    if (!device || !r)
        return;
    if (!compiled) {
        compiled = true;
        VertexElement elements[3];
        elements[0].name = "vertPos";
        elements[0].type = VertexElementType::Float;
        elements[0].count = 3;
        elements[0].offset = 0;
        elements[1].name = "vertCol";
        elements[1].type = VertexElementType::UnsignedByteNormalized;
        elements[1].count = 4;
        elements[1].offset = 12;
        elements[2].name = "vertNorm";
        elements[2].type = VertexElementType::UnsignedByteNormalized;
        elements[2].count = 4;
        elements[2].offset = 16;
        layout = device->createVertexDeclaration(3, elements);
        program = compile(kDebugGeometryVertex, kDebugGeometryFragment, nullptr);
    }
    Batch batches[3];
    for (int32_t k = 0; k < 3; ++k)
        batches[k] = batchOf(debugGeometryQueue, k);
    // One-shot items are gone after this frame; the next frame shows it.
    if (pruneOneShots(debugGeometryQueue))
        Resource::markContextDirty(-1, nullptr);
    for (size_t k = 0; k < 3; ++k) {
        const Batch& b = batches[k];
        indexCounts[k] = 0;
        if (b.vertices.empty() || b.indices.empty()) {
            if (vertexBuffers[k])
                device->destroyBuffer(vertexBuffers[k]);
            if (indexBuffers[k])
                device->destroyBuffer(indexBuffers[k]);
            vertexBuffers[k] = indexBuffers[k] = 0;
            continue;
        }
        if (!vertexBuffers[k])
            vertexBuffers[k] = device->createVertexBuffer(kCapacity * sizeof(DebugGeometryVertex), nullptr, true);
        if (!indexBuffers[k])
            indexBuffers[k] = device->createIndexBuffer(kCapacity * sizeof(uint16_t), nullptr, true);
        device->updateBuffer(vertexBuffers[k], 0, static_cast<uint32_t>(b.vertices.size() * sizeof(DebugGeometryVertex)),
                             b.vertices.data());
        device->updateBuffer(indexBuffers[k], 0, static_cast<uint32_t>(b.indices.size() * sizeof(uint16_t)),
                             b.indices.data());
        indexCounts[k] = static_cast<int32_t>(b.indices.size());
    }
    r->setState(RenderSwitch::CullFace, false);
    r->setState(RenderSwitch::DepthTest, true);
    r->setDepthFuncAndWrite(CompareFunc::LessEqual, true);
    r->setState(RenderSwitch::StencilTest, false);
    r->setColorMask(true, true, true, true);
    r->setBlendMode(BlendModes::Premultiplied);
    r->setDepthFuncAndWrite(CompareFunc::Less, false);
    if (!program)
        return;
    useProgram(program);
    device->setVertexDeclaration(layout);
    for (size_t k = 0; k < 3; ++k) {
        if (!vertexBuffers[k] || !indexBuffers[k] || indexCounts[k] == 0)
            continue;
        device->setIndexBuffer(indexBuffers[k], true);
        device->setVertexStream(0, vertexBuffers[k], 0, sizeof(DebugGeometryVertex));
        mat4(uniform(program, "viewProj"), viewProjection);
        device->drawIndexed(debugPrimitive(static_cast<int32_t>(k)), 0, indexCounts[k]);
    }
}

} // namespace OGL20
} // namespace Render
