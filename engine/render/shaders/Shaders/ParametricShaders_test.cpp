// The selected-surface, edge-line and instance shaders of parametric models,
// drawn through the render context's shader list on Mesa.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "RenderCore/Types.h"
#include "Shaders/ParametricCompressedMeshShader.h"
#include "Shaders/ParametricMesh.h"
#include "Shaders/ParametricMeshShader.h"
#include "Shaders/ShaderTestSupport.h"

namespace {

using ShaderTesting::near;
using namespace Render;

struct PsVertex {
    uint32_t material;
    uint32_t normal;
    uint32_t texture;
    float x, y, z;
};

struct PsLineVertex {
    uint32_t material;
    float x, y, z;
};

// Normal (0, 0, 1) packed as n * 0.5 + 0.5 in bytes.
constexpr uint32_t kFacing = 0x00FF8080u;

class ParametricShaders : public ShaderTesting::ShaderTest {
protected:
    // Device pixel of a clip-space position (the test camera is the identity).
    std::array<int, 4> at(float x, float y) { return pixel(int((x + 1) * 0.5f * kSize), int((y + 1) * 0.5f * kSize)); }

    // A material table whose column c has the given edge-line colour (row 6)
    // and transparency (alpha of row 5).
    uint32_t materialTable(const std::vector<std::array<uint8_t, 4>>& edges, const std::vector<uint8_t>& transparency)
    {
        std::vector<uint8_t> texels(256 * 256 * 4, 0);
        for (size_t c = 0; c < edges.size(); ++c)
            std::memcpy(&texels[(6 * 256 + c) * 4], edges[c].data(), 4);
        for (size_t c = 0; c < transparency.size(); ++c)
            texels[(5 * 256 + c) * 4 + 3] = transparency[c];
        return texture(256, 256, texels);
    }

    // Three quads side by side in x at depth z, material column = quad
    // number; 12 indices each.
    void threeQuads(float z, uint32_t& vertices, uint32_t& indices)
    {
        std::vector<PsVertex> v;
        std::vector<uint16_t> i;
        for (int q = 0; q < 3; ++q) {
            const float x0 = -0.9f + 0.6f * float(q), x1 = x0 + 0.5f;
            const uint16_t base = uint16_t(v.size());
            for (int k = 0; k < 4; ++k)
                v.push_back({uint32_t(q), kFacing, 0, (k & 1) ? x1 : x0, (k & 2) ? 0.5f : -0.5f, z});
            for (uint16_t n : {0, 1, 2, 2, 1, 3})
                i.push_back(uint16_t(base + n));
        }
        vertices = vertexBuffer(v.data(), v.size() * sizeof(PsVertex));
        indices = indexBuffer(i);
    }
    uint32_t idWords(size_t count, uint32_t word)
    {
        std::vector<uint32_t> ids(count, word);
        return vertexBuffer(ids.data(), ids.size() * 4);
    }
};

TEST_F(ParametricShaders, SelectedSurfacesTakeTheColourOfTheirStateAndTheirOpacity)
{
    RenderableParametricSelectionMesh mesh;
    mesh.stateFlags |= Tarv::IRender::Renderable::kReady;
    ParametricSelectionMeshPart part;
    threeQuads(0.5f, part.vertexBuffer, part.indexBuffer);
    part.material.cullMode = 2;
    part.materialTable = materialTable({}, {0, 0, 128});
    part.ranges = {{0, 0, 6}, {1, 6, 12}, {2, 12, 18}};
    mesh.parts.push_back(part);
    mesh.colours = {ParametricColour{1, 0, 0, 1}, ParametricColour{0, 1, 0, 0.25f}, ParametricColour{0, 0, 1, -1}};
    draw(mesh);
    const auto red = at(-0.65f, 0), green = at(-0.05f, 0), blue = at(0.55f, 0);
    EXPECT_GT(red[0], 150);
    EXPECT_LT(red[1], 40);
    EXPECT_TRUE(near(red, {red[0], red[1], red[2], 255}));
    EXPECT_GT(green[1], 150);
    EXPECT_LT(green[0], 40);
    EXPECT_EQ(green[3], 64) << "the colour's own alpha";
    EXPECT_GT(blue[2], 150);
    EXPECT_LT(blue[0], 40);
    EXPECT_TRUE(near({0, 0, 0, blue[3]}, {0, 0, 0, 127})) << "a negative alpha: 1 - the material's transparency";
    EXPECT_TRUE(near(at(0, 0.8f), {0, 0, 0, 255})) << "nothing outside the quads";

    // A state past the colour list draws in the first colour.
    clear(0, 0, 0, 1);
    mesh.parts[0].ranges = {{7, 0, 6}};
    draw(mesh);
    EXPECT_GT(at(-0.65f, 0)[0], 150);
    EXPECT_LT(at(-0.65f, 0)[1], 40);
}

TEST_F(ParametricShaders, SelectedSurfacesDrawIdColoursOnlyWithIdBuffers)
{
    RenderableParametricSelectionMesh mesh;
    mesh.stateFlags |= Tarv::IRender::Renderable::kReady;
    ParametricSelectionMeshPart part;
    threeQuads(0.5f, part.vertexBuffer, part.indexBuffer);
    part.material.cullMode = 2;
    part.ranges = {{0, 0, 18}};
    mesh.parts.push_back(part);
    draw(mesh, RenderReason::SELECTION);
    EXPECT_TRUE(near(at(-0.65f, 0), {0, 0, 0, 255})) << "a part without ids is invisible to picks";

    ParametricLayerInfo info;
    info.layerId = 51;
    mesh.parts[0].layerInfo = &info;
    mesh.parts[0].selectionIds[0] = idWords(12, 0x00332211u);
    mesh.parts[0].selectionIds[1] = idWords(12, 0x00665544u);
    draw(mesh, RenderReason::SELECTION);
    EXPECT_TRUE(near(at(-0.65f, 0), {0x11, 0x22, 0x33, 51}));
    clear(0, 0, 0, 1);
    draw(mesh, RenderReason::SELECTIONPASS2);
    EXPECT_TRUE(near(at(0.55f, 0), {0x44, 0x55, 0x66, 0})) << "the second pass keeps the id word's own top byte";
}

TEST_F(ParametricShaders, EdgeLinesTakeTheMaterialEdgeColourAndItsOverride)
{
    // Two horizontal lines: material column 0 at y = -0.5, column 1 at 0.5.
    const std::vector<PsLineVertex> v = {{0, -1, -0.5f, 0}, {0, 1, -0.5f, 0}, {1, -1, 0.5f, 0}, {1, 1, 0.5f, 0}};
    RenderableParametricLines lines;
    lines.stateFlags |= Tarv::IRender::Renderable::kReady;
    lines.buffers.vertexBuffer = vertexBuffer(v.data(), v.size() * sizeof(PsLineVertex));
    lines.buffers.vertexCount = 4;
    lines.buffers.materialTable = materialTable({{255, 0, 0, 255}, {0, 0, 255, 255}, {0, 255, 0, 255}}, {});
    lines.ranges = {{-1, -1, 1, 0, 2}, {-1, -1, 1, 2, 4}};
    auto row = [&](float y) {
        std::array<int, 4> best = {0, 0, 0, 0};
        const int py = int((y + 1) * 0.5f * kSize);
        for (int dy = -1; dy <= 1; ++dy) {
            const auto p = pixel(kSize / 2, py + dy);
            if (p[0] + p[1] + p[2] > best[0] + best[1] + best[2])
                best = p;
        }
        return best;
    };
    draw(lines);
    EXPECT_TRUE(near(row(-0.5f), {255, 0, 0, 255}));
    EXPECT_TRUE(near(row(0.5f), {0, 0, 255, 255}));

    // A material override of column 2 recolours the second range only.
    clear(0, 0, 0, 1);
    lines.ranges[1].materialId = 2;
    draw(lines);
    EXPECT_TRUE(near(row(-0.5f), {255, 0, 0, 255}));
    EXPECT_TRUE(near(row(0.5f), {0, 255, 0, 255}));

    // The mask passes write white where the line is not fully transparent.
    clear(0, 0, 0, 1);
    lines.ranges[1].opacity = 0;
    draw(lines, RenderReason::DEPTHPASS);
    EXPECT_TRUE(near(row(-0.5f), {255, 255, 255, 255}));
    EXPECT_EQ(row(0.5f)[0] + row(0.5f)[1] + row(0.5f)[2], 0) << "a fully transparent range writes nothing";

    // Picks: the id words of the pass, the layer word in the first.
    clear(0, 0, 0, 1);
    lines.buffers.layerId = 7;
    lines.buffers.selectionIds[0] = idWords(4, 0x00030201u);
    draw(lines, RenderReason::SELECTION);
    EXPECT_TRUE(near(row(-0.5f), {1, 2, 3, 7}));
}

TEST_F(ParametricShaders, SelectedLinesDrawTheirRangesOrEveryVertexInTheFirstColour)
{
    const std::vector<PsLineVertex> v = {{0, -1, -0.5f, 0}, {0, 1, -0.5f, 0}, {0, -1, 0.5f, 0}, {0, 1, 0.5f, 0}};
    RenderableParametricSelectionLines lines;
    lines.stateFlags |= Tarv::IRender::Renderable::kReady;
    lines.buffers.vertexBuffer = vertexBuffer(v.data(), v.size() * sizeof(PsLineVertex));
    lines.buffers.vertexCount = 4;
    auto lit = [&](float y) {
        const int py = int((y + 1) * 0.5f * kSize);
        for (int dy = -1; dy <= 1; ++dy) {
            const auto p = pixel(kSize / 2, py + dy);
            if (p[0] + p[1] + p[2] > 0)
                return p;
        }
        return std::array<int, 4>{0, 0, 0, 0};
    };
    auto rgb = [](std::array<int, 4> p) { return std::array<int, 4>{p[0], p[1], p[2], 0}; };
    draw(lines);
    EXPECT_TRUE(near(rgb(lit(-0.5f)), {255, 0, 0, 0})) << "no ranges: all vertices in the selection colour";
    EXPECT_TRUE(near(rgb(lit(0.5f)), {255, 0, 0, 0}));

    clear(0, 0, 0, 1);
    lines.colours[1] = ParametricColour{0, 1, 0, 1};
    lines.ranges = {{1, 1, 2, 4}};
    draw(lines);
    EXPECT_TRUE(near(rgb(lit(-0.5f)), {0, 0, 0, 0}));
    EXPECT_TRUE(near(lit(0.5f), {0, 255, 0, 255})) << "the highlight colour";
}

TEST_F(ParametricShaders, InstancesRepeatTheMeshAtEveryPlacement)
{
    struct InstanceVertex {
        uint32_t material, normal;
        float x, y, z;
    };
    const std::vector<InstanceVertex> v = {
        {0, kFacing, -0.1f, -0.1f, 0}, {0, kFacing, 0.1f, -0.1f, 0}, {0, kFacing, -0.1f, 0.1f, 0}, {0, kFacing, 0.1f, 0.1f, 0}};
    struct Instance {
        float m[16];
        uint32_t id;
    };
    static_assert(sizeof(Instance) == 68, "68-byte instances");
    std::vector<Instance> instances;
    for (float dx : {-0.5f, 0.5f}) {
        Instance i = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, dx, 0, 0, 1}, 0};
        instances.push_back(i);
    }
    std::vector<uint8_t> texels(256 * 256 * 4, 0);
    for (int c = 0; c < 4; ++c)
        texels[c] = 255;  // white diffuse colour of material 0
    RenderableParametricInstance r;
    r.stateFlags |= Tarv::IRender::Renderable::kReady;
    r.vertexBuffer = vertexBuffer(v.data(), v.size() * sizeof(InstanceVertex));
    r.instanceBuffer = vertexBuffer(instances.data(), instances.size() * sizeof(Instance));
    r.indexBuffer = indexBuffer({0, 1, 2, 2, 1, 3});
    r.indexCount = 6;
    r.instanceCount = 2;
    r.materialTable = texture(256, 256, texels);
    draw(r);
    EXPECT_GT(at(-0.5f, 0)[0], 20) << "first placement";
    EXPECT_GT(at(0.5f, 0)[0], 20) << "second placement";
    EXPECT_TRUE(near(at(0, 0), {0, 0, 0, 255})) << "nothing at the mesh's own place";
    clear(0, 0, 0, 1);
    draw(r, RenderReason::SELECTIONPASS2);
    EXPECT_TRUE(near(at(-0.5f, 0), {0, 0, 0, 255})) << "instances take no part in the second id pass";
}

TEST_F(ParametricShaders, CompressedBatchesDecompressInsideTheirBox)
{
    // Four 14-byte vertices: colour, packed normal, 16-bit position in the
    // box (z given as 1, but the box is flat in z).
    std::vector<uint8_t> bytes;
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(v >> (8 * i)));
    };
    auto put16 = [&](uint16_t v) {
        bytes.push_back(uint8_t(v));
        bytes.push_back(uint8_t(v >> 8));
    };
    for (int k = 0; k < 4; ++k) {
        put32(0xFF0000FFu);  // red
        put32(kFacing);
        put16((k & 1) ? 0xFFFF : 0);
        put16((k & 2) ? 0xFFFF : 0);
        put16(0xFFFF);
    }
    ASSERT_EQ(bytes.size(), 56u);
    RenderableMesh mesh;
    mesh.stateFlags |= Tarv::IRender::Renderable::kReady;
    MeshBatch batch;
    batch.vertexBuffers[0] = vertexBuffer(bytes.data(), bytes.size());
    batch.indexBuffer = indexBuffer({0, 1, 2, 2, 1, 3});
    batch.count = 6;
    batch.material.shaderType = ShaderTypeName::parametricMeshCompressed;
    batch.material.cullMode = 2;
    const float lo[3] = {-0.8f, -0.4f, 0.5f}, hi[3] = {0.0f, 0.4f, 0.5f};
    std::copy(lo, lo + 3, batch.boundsMin);
    std::copy(hi, hi + 3, batch.boundsMax);
    mesh.batches.push_back(batch);
    float offset[4], scale[4];
    OGL20::ParametricCompressedMeshShader::decompression(batch, offset, scale);
    EXPECT_EQ(scale[2], 0.0f) << "a flat box decompresses every vertex to its minimum";
    EXPECT_EQ(offset[3], 0.0f);
    EXPECT_EQ(scale[3], 1.0f);

    draw(mesh);
    const auto inside = at(-0.4f, 0);
    EXPECT_GT(inside[0], 150);
    EXPECT_LT(inside[1], 60);
    EXPECT_TRUE(near(at(0.4f, 0), {0, 0, 0, 255})) << "nothing outside the box";
    EXPECT_TRUE(near(at(-0.4f, 0.6f), {0, 0, 0, 255}));

    // The id passes draw nothing; a batch of another type is not this
    // shader's.
    clear(0, 0, 0, 1);
    draw(mesh, RenderReason::SELECTION);
    EXPECT_TRUE(near(at(-0.4f, 0), {0, 0, 0, 255}));
    OGL20::ParametricCompressedMeshShader* shader = shaderOf<OGL20::ParametricCompressedMeshShader>();
    ASSERT_NE(shader, nullptr);
    EXPECT_TRUE(shader->canRender(mesh));
    mesh.batches[0].material.shaderType = ShaderTypeName::parametricMesh;
    EXPECT_FALSE(shader->canRender(mesh));
}

// Each compressed batch is drawn under the occlusion query of its box: a
// batch hidden behind what is already drawn gets the answer "no sample",
// on which its conditional draw is discarded (without waiting: the device
// may still draw it while the answer is not in); in front it gets "seen".
TEST_F(ParametricShaders, HiddenCompressedBatchesAreSkippedByTheirOcclusionQuery)
{
    std::vector<uint8_t> bytes;
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(v >> (8 * i)));
    };
    auto put16 = [&](uint16_t v) {
        bytes.push_back(uint8_t(v));
        bytes.push_back(uint8_t(v >> 8));
    };
    for (int k = 0; k < 4; ++k) {
        put32(0xFF0000FFu);
        put32(kFacing);
        put16((k & 1) ? 0xFFFF : 0);
        put16((k & 2) ? 0xFFFF : 0);
        put16(0);
    }
    const uint32_t vertices = vertexBuffer(bytes.data(), bytes.size());
    const uint32_t indices = indexBuffer({0, 1, 2, 2, 1, 3});
    // A wide square and a smaller one inside it, at the given depths: the
    // wide one first.
    auto square = [&](float half, float z) {
        MeshBatch b;
        b.vertexBuffers[0] = vertices;
        b.indexBuffer = indices;
        b.count = 6;
        b.material.shaderType = ShaderTypeName::parametricMeshCompressed;
        b.material.cullMode = 2;
        const float lo[3] = {-half, -half, z}, hi[3] = {half, half, z};
        std::copy(lo, lo + 3, b.boundsMin);
        std::copy(hi, hi + 3, b.boundsMax);
        return b;
    };
    RenderableMesh behind, before;
    behind.stateFlags |= Tarv::IRender::Renderable::kReady;
    before.stateFlags |= Tarv::IRender::Renderable::kReady;
    behind.batches = {square(0.8f, 0.2f), square(0.4f, 0.6f)};
    before.batches = {square(0.8f, 0.6f), square(0.4f, 0.2f)};
    clear(0, 0, 0, 1);
    draw(behind);
    OGL20::ParametricCompressedMeshShader* shader = shaderOf<OGL20::ParametricCompressedMeshShader>();
    ASSERT_NE(shader, nullptr);
    ASSERT_TRUE(device->getCaps() & Tarv::RenderCore::DeviceCaps::ConditionalRender);
    ASSERT_TRUE(shader->occlusionCulling());
    const uint32_t hiddenQuery = shader->lastQuery();
    ASSERT_NE(hiddenQuery, 0u);
    EXPECT_EQ(device->occlusionQueryResult(hiddenQuery, true), 0);
    EXPECT_GT(at(0, 0)[0], 150);  // the wide square, drawn
    clear(0, 0, 0, 1);
    draw(before);
    // The ring restarts every pass: the same query, now answering "seen".
    EXPECT_EQ(shader->lastQuery(), hiddenQuery);
    EXPECT_EQ(device->occlusionQueryResult(shader->lastQuery(), true), 1);
    EXPECT_GT(at(0, 0)[0], 150);
    // Queries that do not exist answer "not known".
    EXPECT_EQ(device->occlusionQueryResult(0, true), -1);
    EXPECT_EQ(device->occlusionQueryResult(hiddenQuery + 100, true), -1);

    // The batch keeps its own state after its box: of one square culled
    // once by its back and once by its front, exactly one draw shows.
    int shownSides = 0;
    for (int cull : {0, 1}) {
        RenderableMesh one;
        one.stateFlags |= Tarv::IRender::Renderable::kReady;
        one.batches = {square(0.4f, 0.2f)};
        one.batches[0].material.cullMode = cull;
        clear(0, 0, 0, 1);
        draw(one);
        shownSides += at(0, 0)[0] > 150;
    }
    EXPECT_EQ(shownSides, 1);
}

} // namespace

namespace {

// One quad over the whole target at depth z with material column 0 of a
// table whose diffuse row is light grey and whose transparency is given.
class ParametricPeelLayers : public ParametricShaders {
protected:
    void SetUp() override
    {
        ParametricShaders::SetUp();
        if (IsSkipped())
            return;
        std::vector<uint8_t> texels(256 * 256 * 4, 0);
        const uint8_t grey[4] = {200, 200, 200, 255};
        std::memcpy(&texels[0], grey, 4);
        texels[(5 * 256) * 4 + 3] = 128;  // transparency about 0.5
        mesh.materialTable = texture(256, 256, texels);
        std::vector<PsVertex> v;
        for (int k = 0; k < 4; ++k)
            v.push_back({0, kFacing, 0, (k & 1) ? 1.0f : -1.0f, (k & 2) ? 1.0f : -1.0f, -0.5f});
        ParametricMeshPart part;
        part.vertexBuffer = vertexBuffer(v.data(), v.size() * sizeof(PsVertex));
        part.indexBuffer = indexBuffer({0, 1, 2, 2, 1, 3});
        part.ranges = {{-1, -1.0f, 0, 0, 6}};
        part.material.cullMode = 2;
        part.material.blendMode = 1;  // a see-through part
        part.boundsMin[0] = part.boundsMin[1] = -1;
        part.boundsMax[0] = part.boundsMax[1] = 1;
        part.boundsMin[2] = part.boundsMax[2] = -0.5f;
        mesh.parts = {part};
        mesh.stateFlags |= Tarv::IRender::Renderable::kReady;
        // Nothing opaque in front: the opaque depth reads 1 everywhere.
        context->opaqueDepthTexture = texture(1, 1, {255, 255, 255, 255});
        context->peelDepthTexture = 0;
    }
    void TearDown() override
    {
        if (context) {
            context->opaqueDepthTexture = 0;
            context->shadowTexture = 0;
            context->deferredLighting = context->deferredShadows = false;
        }
        ParametricShaders::TearDown();
    }
    RenderableParametricMesh mesh;
};

// The normal pass of a peeling layer writes the shared normal-buffer
// encoding, read by the light and shadow passes that run over the layer:
// even columns the fine normal, odd columns the coarse normal with the
// specular data, both with the layer's opacity (0.5 -> 3 of 7) in A[4..6].
TEST_F(ParametricPeelLayers, NormalPassWritesTheLayersEncodedNormals)
{
    clear(0, 0, 0, 0);
    device->setShaderVariant(2);
    draw(mesh, RenderReason::TRANSPARENCYDEPTHNORMALPASS);
    device->setShaderVariant(0);
    // The normal is along the view axis (x and y within a byte step of 0).
    const std::array<int, 4> fine = pixel(16, 16), coarse = pixel(17, 16);
    // Fine: |x| in R, |z| in G, opacity 3 and no deferred flag in A.
    EXPECT_LE(fine[0], 1);
    EXPECT_GE(fine[1], 253);
    EXPECT_EQ(fine[3] >> 4, 3) << fine[3];
    // Coarse: x and y as n * 0.5 + 0.5, the "holds x and y" bit, no
    // specular power or intensity, the same opacity.
    EXPECT_NEAR(coarse[0], 128, 1);
    EXPECT_NEAR(coarse[1], 128, 1);
    EXPECT_EQ(coarse[2] & ~1, 2) << coarse[2];
    EXPECT_EQ(coarse[3], 3 << 4) << coarse[3];
}

// Drawn while the context holds the deferred targets (the light and shadow
// passes ran over the layer), a peeled layer is lit only where the shadow
// mask leaves its light; a black mask (no shadow) lights it fully. A mask
// merely bound, without the deferred flags, is not read.
TEST_F(ParametricPeelLayers, LitLayersTakeTheShadowMaskOfTheirSurfaces)
{
    std::array<int, 4> colour[3];
    for (int k = 0; k < 3; ++k) {
        const uint8_t m = k > 0 ? 255 : 0;
        context->shadowTexture = texture(1, 1, {m, m, m, m});
        context->deferredLighting = context->deferredShadows = k < 2;
        clear(0, 0, 0, 1);
        draw(mesh, RenderReason::TRANSPARENCY);
        colour[k] = pixel(16, 16);
    }
    EXPECT_GT(colour[0][0], colour[1][0] + 40) << colour[0][0] << " / " << colour[1][0];
    EXPECT_GT(colour[1][0], 10) << "ambient light stays";
    EXPECT_NEAR(colour[2][0], colour[0][0], 2) << "a mask without the deferred flags";
}

} // namespace

namespace {

// Surfaces of the three quads: material column c opaque grey with the given
// transparency (alpha of row 5).
class ParametricSurfaces : public ParametricShaders {
protected:
    void surfaces(const std::vector<uint8_t>& transparency)
    {
        std::vector<uint8_t> texels(256 * 256 * 4, 0);
        for (size_t c = 0; c < transparency.size(); ++c) {
            for (int k = 0; k < 4; ++k)
                texels[c * 4 + size_t(k)] = k < 3 ? 200 : 255;
            texels[(5 * 256 + c) * 4 + 3] = transparency[c];
        }
        mesh.stateFlags |= Tarv::IRender::Renderable::kReady;
        ParametricMeshPart part;
        threeQuads(-0.5f, part.vertexBuffer, part.indexBuffer);
        part.material.cullMode = 2;
        part.materialTable = texture(256, 256, texels);
        part.ranges = {{-1, -1, 0, 0, 18}};
        for (int k = 0; k < 3; ++k) {
            part.boundsMin[k] = -1;
            part.boundsMax[k] = 1;
        }
        mesh.parts = {part};
    }
    // Pixels of a quad's 4 x 4 block at its centre that a pass wrote black.
    int blackPixels(float x)
    {
        const int px = int((x + 1) * 0.5f * kSize) & ~1, py = kSize / 2;
        int n = 0;
        for (int y = py - 2; y < py + 2; ++y)
            for (int xx = px - 2; xx < px + 2; ++xx)
                n += pixel(xx, y)[0] < 128 ? 1 : 0;
        return n;
    }
    RenderableParametricMesh mesh;
};

// With "xray-selection" the colour pass leaves out a part whose draw ranges
// all lack a material (id -1) and draws one with a material; the other
// passes draw both.
TEST_F(ParametricSurfaces, XraySelectionLeavesPartsWithoutMaterialOutOfTheColourPass)
{
    struct Case {
        bool xray;
        int32_t materialId;
        uint32_t reason;
        bool drawn;
    } cases[] = {{false, -1, RenderReason::NORMAL, true},    {true, -1, RenderReason::NORMAL, false},
                 {true, 0, RenderReason::NORMAL, true},      {true, -1, RenderReason::SHADOWPASS, true},
                 {true, -1, RenderReason::DEPTHPASS, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.xray) + " " + std::to_string(c.materialId) + " " + std::to_string(c.reason));
        surfaces({0, 0, 0});
        mesh.parts[0].ranges[0].materialId = c.materialId;
        context->renderOptions.xraySelection = c.xray;
        clear(1, 1, 1, 1);
        draw(mesh, c.reason);
        context->renderOptions.xraySelection = false;
        const std::array<int, 4> white{255, 255, 255, 255};
        EXPECT_EQ(pixel(int(0.175f * kSize), kSize / 2) != white, c.drawn);
    }
}

// With "xray-selection" the colour pass draws a compressed batch only when
// its material names an object (id not -1); the depth pass draws all.
TEST_F(ParametricShaders, XraySelectionDrawsCompressedBatchesOfObjectsOnly)
{
    std::vector<uint8_t> bytes;
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(v >> (8 * i)));
    };
    auto put16 = [&](uint16_t v) {
        bytes.push_back(uint8_t(v));
        bytes.push_back(uint8_t(v >> 8));
    };
    for (int k = 0; k < 4; ++k) {
        put32(0xFF0000FFu);
        put32(kFacing);
        put16((k & 1) ? 0xFFFF : 0);
        put16((k & 2) ? 0xFFFF : 0);
        put16(0);
    }
    RenderableMesh mesh;
    mesh.stateFlags |= Tarv::IRender::Renderable::kReady;
    MeshBatch b;
    b.vertexBuffers[0] = vertexBuffer(bytes.data(), bytes.size());
    b.indexBuffer = indexBuffer({0, 1, 2, 2, 1, 3});
    b.count = 6;
    b.material.shaderType = ShaderTypeName::parametricMeshCompressed;
    b.material.cullMode = 2;
    const float lo[3] = {-0.5f, -0.5f, 0.5f}, hi[3] = {0.5f, 0.5f, 0.5f};
    std::copy(lo, lo + 3, b.boundsMin);
    std::copy(hi, hi + 3, b.boundsMax);
    mesh.batches = {b};
    MeshObjectReference none, object;
    object.id = 7;
    struct Case {
        const MeshObjectReference* reference;
        uint32_t reason;
        bool drawn;
    } cases[] = {{nullptr, RenderReason::NORMAL, false},
                 {&none, RenderReason::NORMAL, false},
                 {&object, RenderReason::NORMAL, true},
                 {nullptr, RenderReason::DEPTHPASS, true}};
    context->renderOptions.xraySelection = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.reason) + (c.reference ? " id " + std::to_string(c.reference->id) : " none"));
        mesh.batches[0].material.objectReference = c.reference;
        clear(1, 1, 1, 1);
        draw(mesh, c.reason);
        const std::array<int, 4> white{255, 255, 255, 255};
        EXPECT_EQ(at(0, 0) != white, c.drawn);
    }
    context->renderOptions.xraySelection = false;
    mesh.batches[0].material.objectReference = nullptr;
    clear(1, 1, 1, 1);
    draw(mesh);
    EXPECT_NE(at(0, 0), (std::array<int, 4>{255, 255, 255, 255})) << "drawn without x-ray selection";
}

// In the shadow map a blended surface keeps, of each 2 x 2 block, all pixels
// when at least 0.9 opaque, three from 0.6, two from 0.3, one below and none
// at opacity 0; a surface that does not blend is wholly opaque there.
TEST_F(ParametricSurfaces, ShadowMapScreensSeeThroughSurfacesByTheirOpacity)
{
    const struct {
        uint8_t transparency;
        int kept;  // of 16 pixels
    } cases[] = {{0, 16}, {64, 12}, {128, 8}, {192, 4}, {255, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.transparency));
        surfaces({c.transparency, c.transparency, c.transparency});
        mesh.parts[0].material.blendMode = 1;
        clear(1, 1, 1, 1);
        draw(mesh, RenderReason::SHADOWPASS);
        EXPECT_EQ(blackPixels(-0.65f), c.kept);
        mesh.parts[0].material.blendMode = 0;
        clear(1, 1, 1, 1);
        draw(mesh, RenderReason::SHADOWPASS);
        EXPECT_EQ(blackPixels(-0.65f), 16) << "a surface that does not blend casts a whole shadow";
    }
}

// The colour pass reads the frame's shadow mask only while the context holds
// the deferred targets (the sun pass lit the scene and drew the mask), not
// whenever a mask texture is bound; a mask of full shadow then takes the
// direct light off.
TEST_F(ParametricSurfaces, ColourPassTakesTheShadowMaskWhileTheContextHoldsTheDeferredTargets)
{
    surfaces({0, 0, 0});
    // The test camera (orthographic, near plane 1) sees the quads from
    // behind their near plane, so their facing correction turns them to -z:
    // the light shines along +z onto them.
    context->renderOptions.lights[0].direction = {1, 0, -1, 0};
    draw(mesh);
    const int lit = at(-0.65f, 0)[0];
    ASSERT_GT(lit, 120);
    context->shadowTexture = texture(1, 1, {255, 255, 255, 255});
    clear(0, 0, 0, 1);
    draw(mesh);
    EXPECT_NEAR(at(-0.65f, 0)[0], lit, 2) << "a bound mask without the deferred flags";
    context->deferredLighting = context->deferredShadows = true;
    clear(0, 0, 0, 1);
    draw(mesh);
    EXPECT_LT(at(-0.65f, 0)[0], lit - 60) << "the mask of full shadow";
    context->shadowTexture = 0;
    clear(0, 0, 0, 1);
    draw(mesh);
    EXPECT_NEAR(at(-0.65f, 0)[0], lit, 2) << "no mask drawn reads as no shadow";
    context->deferredLighting = context->deferredShadows = false;
}

// A part uploads its matrices only when its program holds another transform
// key, so parts of one key share them within a pass. Two models placed apart
// each land in their place whether their keys are negative (always upload)
// or differ; a key seen in the previous pass uploads again in the next, so a
// model moved between frames is drawn where it now is.
TEST_F(ParametricSurfaces, TransformKeysShareMatricesOnlyWithinAPass)
{
    surfaces({0, 0, 0});
    context->renderOptions.lights[0].direction = {1, 0, -1, 0};
    mesh.parts[0].ranges = {{-1, -1, 0, 0, 6}};  // the left quad, x -0.9 to -0.4
    RenderableParametricMesh other = mesh;
    other.modelMatrix.m[12] = 1.2;  // moved to x 0.3 to 0.8
    auto drawn = [&](float x) { return at(x, 0)[0] > 120; };
    const struct {
        int32_t first, second;
    } cases[] = {{-1, -1}, {1, 2}, {-1, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + " " + std::to_string(c.second));
        mesh.parts[0].transformKey = c.first;
        other.parts[0].transformKey = c.second;
        mesh.renderReasonMask |= RenderReason::NORMAL;
        other.renderReasonMask |= RenderReason::NORMAL;
        clear(0, 0, 0, 1);
        draw(RenderList{{&mesh}, {&other}});
        EXPECT_TRUE(drawn(-0.65f));
        EXPECT_TRUE(drawn(0.55f));
    }
    // Next frames: one model under key 5, moved between them.
    other.parts[0].transformKey = 5;
    other.modelMatrix.m[12] = 0;
    clear(0, 0, 0, 1);
    draw(other);
    ASSERT_TRUE(drawn(-0.65f));
    other.modelMatrix.m[12] = 1.2;
    clear(0, 0, 0, 1);
    draw(other);
    EXPECT_FALSE(drawn(-0.65f)) << "drawn with the previous pass's matrices";
    EXPECT_TRUE(drawn(0.55f));
}

} // namespace

// The physically based set's define lines by device: cube-map level sampling
// through the extension's function or plain cube sampling where the device
// has neither GLSL ES 3 texts nor native level sampling; the standard set
// gets none. Only the physically based set is rewritten for GLSL ES 3.
TEST(ParametricMeshSets, PrefixAndRewriteFollowTheDeviceCapabilities)
{
    using Render::OGL20::ParametricMeshShader;
    namespace Caps = Tarv::RenderCore::DeviceCaps;
    const struct {
        uint64_t caps;
        const char* prefix;
    } cases[] = {
        {0, "#define textureCubeLod textureCube\n#define USE_PBR 1\n"},
        {0x40000, "#define textureCubeLod textureCubeLodEXT\n#define USE_PBR 1\n"},
        {Caps::ShaderTextureLod, "#define USE_PBR 1\n"},
        {Caps::GlslEs1, "#define USE_PBR 1\n"},
        {Caps::GlslEs2 | 0x40000, "#define USE_PBR 1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caps);
        EXPECT_EQ(ParametricMeshShader::setPrefix(1, c.caps), c.prefix);
        EXPECT_EQ(ParametricMeshShader::setPrefix(0, c.caps), "");
        const std::vector<Render::OGL20::ProgramSource> pbr = ParametricMeshShader::setSources(1, c.caps);
        const std::vector<Render::OGL20::ProgramSource> standard = ParametricMeshShader::setSources(0, c.caps);
        ASSERT_EQ(pbr.size(), 17u);
        ASSERT_EQ(standard.size(), 17u);
        const bool es3 = (c.caps & (Caps::GlslEs1 | Caps::GlslEs2)) != 0;
        for (size_t i = 0; i < 16; ++i) {
            EXPECT_NE(pbr[i].fragment.find(c.prefix), std::string::npos) << i;
            EXPECT_EQ(standard[i].fragment.find("#define USE_PBR"), std::string::npos) << i;
            EXPECT_EQ(pbr[i].kind, es3 ? 2 : 0) << i;
            EXPECT_EQ(pbr[i].fragment.rfind("#version 300 es\n", 0) == 0, es3) << i;
            EXPECT_EQ(pbr[i].vertex.find("attribute") == std::string::npos, es3) << i;
            EXPECT_EQ(standard[i].kind, 0) << i;
        }
        // The id program is the same in both sets and never rewritten.
        EXPECT_EQ(pbr[16].fragment, standard[16].fragment);
        EXPECT_EQ(pbr[16].kind, 0);
    }
}

namespace {

// A parametric renderable with an impostor target: the target's picture
// holds material coordinates where the impostor covers it (alpha), and the
// renderable shades them over the screen in the colour pass only.
class ParametricImpostorFinalise : public ParametricShaders {
protected:
    void SetUp() override
    {
        ParametricShaders::SetUp();
        if (IsSkipped())
            return;
        std::vector<uint8_t> table(256 * 256 * 4, 0);
        const uint8_t grey[4] = {200, 200, 200, 255};
        std::memcpy(&table[0], grey, 4);
        mesh.materialTable = texture(256, 256, table);
        // Material 0 over the left half, nothing over the right half.
        std::vector<uint8_t> picture(kSize * kSize * 4, 0);
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize / 2; ++x)
                picture[size_t((y * kSize + x) * 4 + 3)] = 255;
        target = device->createFrameBuffer(texture(kSize, kSize, picture), 0, 0);
        mesh.impostorTarget = target;
        mesh.stateFlags |= Tarv::IRender::Renderable::kReady;
    }
    void TearDown() override
    {
        if (context) {
            context->sceneNormalTexture = 0;
            if (target)
                device->destroyFrameBuffer(target);
        }
        ParametricShaders::TearDown();
    }
    // A normal buffer of one normal: fine samples (|x|, |z|, signs) in even
    // columns, coarse ones (x and y as n * 0.5 + 0.5) in odd columns, opaque.
    uint32_t normals(float x, float y, float z)
    {
        auto byte = [](float v) { return uint8_t(std::lround(v * 255)); };
        std::vector<uint8_t> texels(kSize * kSize * 4);
        for (int row = 0; row < kSize; ++row)
            for (int col = 0; col < kSize; ++col) {
                uint8_t* t = &texels[size_t((row * kSize + col) * 4)];
                if (col % 2 == 0) {
                    t[0] = byte(std::fabs(x)), t[1] = byte(std::fabs(z));
                    t[2] = uint8_t((y < 0 ? 8 : 0) + (x < 0 ? 4 : 0) + (z < 0 ? 1 : 0));
                } else {
                    t[0] = byte(x * 0.5f + 0.5f), t[1] = byte(y * 0.5f + 0.5f), t[2] = uint8_t(2 + (z < 0 ? 1 : 0));
                }
                t[3] = 7 << 4;
            }
        return texture(kSize, kSize, texels);
    }
    RenderableParametricMesh mesh;
    uint32_t target = 0;
};

TEST_F(ParametricImpostorFinalise, ColourPassShadesThePictureWhereItCoversTheScreen)
{
    clear(0, 0, 0, 1);
    for (uint32_t reason : {RenderReason::DEPTHPASS, RenderReason::DEPTHNORMALPASS, RenderReason::SHADOWPASS})
        draw(mesh, reason);
    EXPECT_EQ(pixel(8, 16)[0], 0) << "only the colour pass draws the picture";
    draw(mesh, RenderReason::NORMAL);
    EXPECT_GT(pixel(8, 16)[0], 20);
    EXPECT_EQ(pixel(24, 16)[0], 0) << "uncovered pixels are left alone";
    // Lit alike with the same stored normal in both columns of a pair.
    EXPECT_NEAR(pixel(8, 16)[0], pixel(9, 16)[0], 2);
}

// The normals come from the frame's normal buffer: a surface turned away
// from the view axis takes less of the light along it than one facing it.
TEST_F(ParametricImpostorFinalise, NormalsComeFromTheNormalBuffer)
{
    int lit[2];
    const float turned = std::sqrt(0.5f);
    const std::array<float, 3> n[2] = {{0, 0, 1}, {turned, 0, turned}};
    for (int k = 0; k < 2; ++k) {
        context->sceneNormalTexture = normals(n[k][0], n[k][1], n[k][2]);
        clear(0, 0, 0, 1);
        draw(mesh, RenderReason::NORMAL);
        lit[k] = pixel(8, 16)[0];
        EXPECT_NEAR(pixel(9, 16)[0], lit[k], 2) << k;
    }
    EXPECT_NE(lit[0], lit[1]);
}

} // namespace
