// The default shader on Mesa's software rasteriser: meshes are drawn through
// a real OpenGL render context and the pixels read back.
#include "Shaders/DefaultShader.h"

#include "gl/GLTestContext.h"
#include "Foundation/Camera.h"
#include "Render/CameraFacts.h"
#include "Render/ContextTypes.h"
#include "Render/RenderList.h"
#include "Render/RenderableMesh.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"
#include "context/ContextTables.h"
#include "opengl/Context.h"

#include <GL/glew.h>

#include <array>
#include <cstring>
#include <new>

namespace {

using namespace Tarv::RenderCore;

// Identity view and projection: meshes are given in clip space.
Render::CameraFacts identityCamera(const Foundation::Camera&)
{
    Render::CameraFacts f;
    f.viewport[2] = f.viewport[3] = 32;
    return f;
}

// An identity projection and a view that moves x by placementViewShift.
double placementViewShift = 0;
Render::CameraFacts shiftedCamera(const Foundation::Camera& camera)
{
    Render::CameraFacts f = identityCamera(camera);
    f.view.m[12] = placementViewShift;
    return f;
}

struct ColoredVertex {
    uint8_t rgba[4];
    float xyz[3];
};
struct TexturedVertex {
    float uv[2];
    float xyz[3];
};

class DefaultShaderTest : public OrqTesting::GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        if (IsSkipped())
            return;
        Render::setCameraReader(identityCamera);
        Render::ContextTables::registerShader("Render::OGL20::DefaultShader", &Render::OGL20::DefaultShader::create);
        context = std::make_unique<Render::OGL20::Context>(Render::ContextTextOptions());
        ASSERT_TRUE(context->initialize(Render::ContextParameters()));
        context->setSize(32, 32);
        device = context->getDevice();
        device->setFrameBuffer(0, 5, 5);
        device->setViewport(0, 0, 32, 32);
        device->setScissor(0, 0, 32, 32);
        context->resetRenderState();
        const float black[4] = {0, 0, 0, 1};
        device->clear(ClearFlags::Color | ClearFlags::Depth, black, 1.0f, 0, 0, 0, 0, 0);
    }
    void TearDown() override
    {
        if (context) {
            for (uint32_t b : buffers)
                device->destroyBuffer(b);
            context->releaseDeviceResources();
        }
        context.reset();
        Render::ContextTables::clearRegistrations();
        Render::setCameraReader(nullptr);
    }
    uint32_t buffer(const void* data, size_t size)
    {
        const uint32_t id = device->createVertexBuffer(static_cast<uint32_t>(size), data, false);
        buffers.push_back(id);
        return id;
    }
    // A quad over x in [x0, x1] and y in [-1, 1], two triangles, no indices.
    Render::MeshBatch coloredQuad(float x0, float x1, std::array<uint8_t, 4> c)
    {
        const ColoredVertex v[6] = {{{c[0], c[1], c[2], c[3]}, {x0, -1, 0}}, {{c[0], c[1], c[2], c[3]}, {x1, -1, 0}},
                                    {{c[0], c[1], c[2], c[3]}, {x1, 1, 0}},  {{c[0], c[1], c[2], c[3]}, {x0, -1, 0}},
                                    {{c[0], c[1], c[2], c[3]}, {x1, 1, 0}},  {{c[0], c[1], c[2], c[3]}, {x0, 1, 0}}};
        Render::MeshBatch b;
        b.vertexBuffers[0] = buffer(v, sizeof v);
        b.count = 6;
        b.material.cullMode = 2;
        return b;
    }
    Render::MeshBatch texturedQuad(float x0, float x1)
    {
        const TexturedVertex v[4] = {{{0, 0}, {x0, -1, 0}}, {{1, 0}, {x1, -1, 0}}, {{1, 1}, {x1, 1, 0}},
                                     {{0, 1}, {x0, 1, 0}}};
        const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
        Render::MeshBatch b;
        b.vertexBuffers[0] = buffer(v, sizeof v);
        b.indexBuffer = device->createIndexBuffer(sizeof indices, indices, false);
        buffers.push_back(b.indexBuffer);
        b.count = 6;
        b.material.cullMode = 2;
        return b;
    }
    void draw(Render::RenderableMesh& mesh, uint32_t reason = Render::RenderReason::NORMAL)
    {
        Render::RenderList list{{&mesh}};
        Foundation::Camera camera;
        context->renderRenderList(camera, list, reason);
        glFinish();
    }
    std::array<int, 4> pixel(int x, int y)
    {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        uint8_t p[4] = {};
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        return {p[0], p[1], p[2], p[3]};
    }

    // The four quads of a run side by side, one colour each: column k shows
    // the colour of the quad columns[k] names, or black where it is -1.
    static constexpr std::array<uint8_t, 4> runColours[4] = {
        {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 0, 255}};
    void expectColumnsOfRun(Render::RenderList& list, const int (&columns)[4]);

    std::unique_ptr<Render::OGL20::Context> context;
    IDevice* device = nullptr;
    std::vector<uint32_t> buffers;
};

// One 8-bit step of rounding in the rasteriser.
void expectNear(std::array<int, 4> got, std::array<int, 4> want)
{
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(got[i], want[i], 1) << "channel " << i;
}

void DefaultShaderTest::expectColumnsOfRun(Render::RenderList& list, const int (&columns)[4])
{
    const float black[4] = {0, 0, 0, 1};
    device->clear(ClearFlags::Color | ClearFlags::Depth, black, 1.0f, 0, 0, 0, 0, 0);
    Foundation::Camera camera;
    context->renderRenderList(camera, list, Render::RenderReason::NORMAL);
    glFinish();
    for (int column = 0; column < 4; ++column) {
        SCOPED_TRACE(column);
        const int seen = columns[column];
        expectNear(pixel(4 + 8 * column, 16),
                   seen < 0 ? std::array<int, 4>{0, 0, 0, 255}
                            : std::array<int, 4>{runColours[seen][0], runColours[seen][1], runColours[seen][2], 255});
    }
}

TEST_F(DefaultShaderTest, VertexColouredMeshDrawsItsColours)
{
    Render::RenderableMesh mesh;
    mesh.renderableType = 2;
    mesh.batches = {coloredQuad(-1, 0, {255, 0, 0, 255}), coloredQuad(0, 1, {0, 128, 255, 255})};
    draw(mesh);
    EXPECT_EQ(mesh.shaderIndex, 0);
    EXPECT_FALSE(context->takeShaderInitFailure());
    expectNear(pixel(8, 16), {255, 0, 0, 255});
    expectNear(pixel(24, 16), {0, 128, 255, 255});
}

TEST_F(DefaultShaderTest, TexturedBatchesMultiplyTextureAndMaterialColour)
{
    // 2x2 texture: left column green, right column white; sampled nearest.
    const uint8_t texels[16] = {0, 255, 0, 255, 255, 255, 255, 255, 0, 255, 0, 255, 255, 255, 255, 255};
    const uint32_t texture = context->createTexture2D(0, 32, 2, 2, texels, 0, 0);
    Render::RenderableMesh mesh;
    mesh.renderableType = 0;
    Render::MeshBatch textured = texturedQuad(-1, 0);
    textured.diffuseTexture = texture;
    textured.material.color[0] = 0.5f;  // halves red
    Render::MeshBatch plain = texturedQuad(0, 1);  // no texture: white x colour
    plain.material.color[0] = 0.25f;
    plain.material.color[1] = 0.5f;
    plain.material.color[2] = 1.0f;
    Render::MeshBatch empty = texturedQuad(-1, 1);
    empty.count = 0;  // drawn would paint everything
    Render::MeshBatch hidden = texturedQuad(-1, 1);
    hidden.visible = 0;
    mesh.batches = {textured, plain, empty, hidden};
    draw(mesh);
    expectNear(pixel(4, 16), {0, 255, 0, 255});
    expectNear(pixel(12, 16), {128, 255, 255, 255});
    expectNear(pixel(24, 16), {64, 128, 255, 255});
    device->destroyTexture(texture);
}

TEST_F(DefaultShaderTest, WorldMatrixPlacesTheMeshAndSelectionNeedsElementIds)
{
    Render::RenderableMesh mesh;
    mesh.renderableType = 2;
    mesh.batches = {coloredQuad(-1, 0, {255, 255, 0, 255})};
    mesh.editModelMatrix().m[12] = 1.0;  // the left half moves to the right half
    draw(mesh);
    expectNear(pixel(8, 16), {0, 0, 0, 255});
    expectNear(pixel(24, 16), {255, 255, 0, 255});

    // The selection pass writes the per-vertex ids of stream 1; a batch
    // without them is not drawn.
    Render::RenderableMesh picked;
    picked.renderableType = 2;
    picked.batches = {coloredQuad(-1, 0, {255, 255, 255, 255})};
    picked.renderReasonMask |= Render::RenderReason::SELECTION;
    draw(picked, Render::RenderReason::SELECTION);
    expectNear(pixel(8, 16), {0, 0, 0, 255});
    const uint8_t ids[6][4] = {{1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}};
    picked.batches[0].vertexBuffers[1] = buffer(ids, sizeof ids);
    draw(picked, Render::RenderReason::SELECTION);
    expectNear(pixel(8, 16), {1, 2, 3, 4});

    // A blended batch still writes its id unmixed.
    picked.batches[0].material.blendMode = 1;
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    draw(picked, Render::RenderReason::SELECTION);
    expectNear(pixel(8, 16), {1, 2, 3, 4});
}

TEST_F(DefaultShaderTest, AcceptsMeshesOfKindsBelowEightWithBatches)
{
    auto shader = Render::OGL20::DefaultShader::create();
    Render::RenderableMesh mesh;
    EXPECT_FALSE(shader->canRender(mesh));  // no batch
    mesh.batches.emplace_back();
    mesh.batches[0].material.shaderType = Render::ShaderTypeName::water;
    for (int32_t kind : {0, 3, 7}) {
        mesh.renderableType = kind;
        EXPECT_TRUE(shader->canRender(mesh)) << kind;
    }
    mesh.renderableType = 8;
    EXPECT_FALSE(shader->canRender(mesh));
    EXPECT_FALSE(shader->supports(0));
    EXPECT_TRUE(shader->supports(Render::RenderReason::SELECTION));
    EXPECT_FALSE(shader->supports(Render::RenderReason::HDRPASS));
}

// A mesh drawn again is placed by its world matrix and the view as they are
// now: whatever changed since its last draw (its model matrix, its outer
// transform, the camera) moves it. The quad covers the left half as made.
TEST_F(DefaultShaderTest, EachDrawPlacesTheMeshByItsMatricesAsTheyAreNow)
{
    struct Case {
        const char* name;
        double model, parent, view;  // x shifts
        bool right;                  // where the quad is drawn
    };
    const Case cases[] = {
        {"as made", 0, 0, 0, false},
        {"model moved", 1, 0, 0, true},
        {"outer transform moved", 1, -1, 0, false},
        {"view moved", 1, -1, 1, true},
        {"all back", 0, 0, 0, false},
    };
    Render::setCameraReader(shiftedCamera);
    Render::RenderableMesh mesh;
    mesh.renderableType = 2;
    mesh.batches = {coloredQuad(-1, 0, {255, 255, 0, 255})};
    const float black[4] = {0, 0, 0, 1};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mesh.editModelMatrix().m[12] = c.model;
        mesh.editParentMatrix().m[12] = c.parent;
        placementViewShift = c.view;
        device->clear(ClearFlags::Color | ClearFlags::Depth, black, 1.0f, 0, 0, 0, 0, 0);
        draw(mesh);
        expectNear(pixel(8, 16), c.right ? std::array<int, 4>{0, 0, 0, 255} : std::array<int, 4>{255, 255, 0, 255});
        expectNear(pixel(24, 16), c.right ? std::array<int, 4>{255, 255, 0, 255} : std::array<int, 4>{0, 0, 0, 255});
    }
    placementViewShift = 0;

    // A caller of its own that changes its view-projection in place.
    Tarv::IRender::IShader& shader = *context->shaderList()[0];
    Render::Mat44<double> viewProjection;
    for (const double shift : {0.0, 1.0}) {
        viewProjection.m[12] = shift;
        device->clear(ClearFlags::Color | ClearFlags::Depth, black, 1.0f, 0, 0, 0, 0, 0);
        shader.draw(Render::RenderReason::NORMAL, mesh, mesh.modelMatrix(), viewProjection);
        glFinish();
        EXPECT_NEAR(pixel(24, 16)[0], shift > 0 ? 255 : 0, 1) << shift;
    }
}

// Alike meshes after the first of a pass continue the state it bound and are
// drawn as a run: each still by its own matrices and buffers as they stand
// at the frame, and what the run cannot take (an outer transform, an entry
// left out of the pass, no renderable) drawn or skipped as alone. Four quads
// side by side, a quarter of the view wide; columns name the quad seen in
// each quarter, -1 none.
TEST_F(DefaultShaderTest, MeshesContinuingARunAreEachDrawnAsTheyAreNow)
{
    Render::setCameraReader(shiftedCamera);
    const auto& colours = runColours;
    Render::RenderableMesh meshes[4];
    for (int i = 0; i < 4; ++i) {
        meshes[i].renderableType = 2;
        meshes[i].batches = {coloredQuad(-1.0f + 0.5f * i, -0.5f + 0.5f * i, colours[i])};
    }
    Render::RenderList list;
    list.add(&meshes[0], 1, 0.0f, 0);
    list.push({nullptr});
    for (int i = 1; i < 4; ++i)
        list.add(&meshes[i], 1, 0.0f, 0);
    struct Case {
        const char* name;
        double thirdModel, thirdParent, view;
        bool secondInPass;
        int columns[4];
    };
    const Case cases[] = {
        {"as made", 0, 0, 0, true, {0, 1, 2, 3}},
        {"third moved out of view", 1, 0, 0, true, {0, 1, -1, 3}},
        {"outer transform moves it back", 1, -1, 0, true, {0, 1, 2, 3}},
        {"view moved", 0, 0, 0.5, true, {-1, 0, 1, 2}},
        {"second left out of the pass", 0, 0, 0, false, {0, -1, 2, 3}},
        {"all back", 0, 0, 0, true, {0, 1, 2, 3}},
    };
    const uint32_t reasons = meshes[1].renderReasonMask;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        meshes[2].editModelMatrix().m[12] = c.thirdModel;
        meshes[2].editParentMatrix().m[12] = c.thirdParent;
        meshes[1].renderReasonMask = c.secondInPass ? reasons : 0u;
        placementViewShift = c.view;
        expectColumnsOfRun(list, c.columns);
    }
    placementViewShift = 0;

    // Textured, indexed: one texture, each mesh's texture matrix picks the
    // green (u 0.25) or the white column (u 0.75) of it.
    const uint8_t texels[16] = {0, 255, 0, 255, 255, 255, 255, 255, 0, 255, 0, 255, 255, 255, 255, 255};
    const uint32_t texture = context->createTexture2D(0, 32, 2, 2, texels, 0, 0);
    Render::RenderableMesh textured[4];
    Render::RenderList texturedList;
    for (int i = 0; i < 4; ++i) {
        textured[i].renderableType = 0;
        textured[i].batches = {texturedQuad(-1.0f + 0.5f * i, -0.5f + 0.5f * i)};
        textured[i].batches[0].diffuseTexture = texture;
        texturedList.add(&textured[i], 1, 0.0f, 0);
    }
    auto pick = [&](int i, float u) {
        Render::Matrix16f& m = textured[i].batches[0].textureMatrix;
        m[0] = 0.0f;
        m[12] = u;
    };
    for (const bool secondGreen : {false, true}) {
        SCOPED_TRACE(secondGreen);
        pick(0, 0.25f);
        pick(1, secondGreen ? 0.25f : 0.75f);
        pick(2, 0.75f);
        pick(3, 0.25f);
        const float black[4] = {0, 0, 0, 1};
        device->clear(ClearFlags::Color | ClearFlags::Depth, black, 1.0f, 0, 0, 0, 0, 0);
        Foundation::Camera camera;
        context->renderRenderList(camera, texturedList, Render::RenderReason::NORMAL);
        glFinish();
        const std::array<int, 4> green{0, 255, 0, 255}, white{255, 255, 255, 255};
        expectNear(pixel(4, 16), green);
        expectNear(pixel(12, 16), secondGreen ? green : white);
        expectNear(pixel(20, 16), white);
        expectNear(pixel(28, 16), green);
    }
    device->destroyTexture(texture);
}

// A run drawn again takes whatever changed since the last frame: in its
// meshes (geometry, vertex count, visibility, material, model matrix, outer
// transform, a mesh made anew at the same address), in the first mesh
// whose state the run continues, in the view and in the list's entries.
// Each case draws the meshes as made, changes one thing and draws again.
// Columns as above.
TEST_F(DefaultShaderTest, MeshesOfARunDrawnAgainShowWhatChangedInThem)
{
    using Mesh = Render::RenderableMesh;
    using Batch = Render::MeshBatch;
    const auto& colours = runColours;
    Mesh meshes[4];
    Batch made[4];
    for (int i = 0; i < 4; ++i) {
        made[i] = coloredQuad(-1.0f + 0.5f * i, -0.5f + 0.5f * i, colours[i]);
        meshes[i].renderableType = 2;
    }
    Render::RenderList list;
    struct Case {
        const char* name;
        void (*change)(Mesh* meshes, const Batch* made);
        bool secondListed;
        int columns[4];
    };
    const Case cases[] = {
        {"as made", [](Mesh*, const Batch*) {}, true, {0, 1, 2, 3}},
        {"second draws the third's vertices",
         [](Mesh* m, const Batch* b) { m[1].batches[0].vertexBuffers[0] = b[2].vertexBuffers[0]; }, true,
         {0, -1, 2, 3}},
        {"third hidden", [](Mesh* m, const Batch*) { m[2].batches[0].visible = 0; }, true, {0, 1, -1, 3}},
        {"third draws no vertices", [](Mesh* m, const Batch*) { m[2].batches[0].count = 0; }, true, {0, 1, -1, 3}},
        {"third's material never passes the depth test",
         [](Mesh* m, const Batch*) { m[2].batches[0].material.depthFunc = 1; }, true, {0, 1, -1, 3}},
        {"first's material never passes the depth test",
         [](Mesh* m, const Batch*) { m[0].batches[0].material.depthFunc = 1; }, true, {-1, 1, 2, 3}},
        {"fourth made anew in its place with the second's batch",
         [](Mesh* m, const Batch* b) {
             m[3].~Mesh();
             new (&m[3]) Mesh();
             m[3].renderableType = 2;
             m[3].batches = {b[1]};
         },
         true, {0, 1, 2, -1}},
        {"second taken out of the list", [](Mesh*, const Batch*) {}, false, {0, -1, 2, 3}},
        {"third moved out of view", [](Mesh* m, const Batch*) { m[2].editModelMatrix().m[12] = 1; }, true,
         {0, 1, -1, 3}},
        {"third's outer transform moves it out of view",
         [](Mesh* m, const Batch*) { m[2].editParentMatrix().m[12] = 1; }, true, {0, 1, -1, 3}},
        {"the view moved", [](Mesh*, const Batch*) { placementViewShift = 0.5; }, true, {-1, 0, 1, 2}},
        {"all back", [](Mesh*, const Batch*) {}, true, {0, 1, 2, 3}},
    };
    Render::setCameraReader(shiftedCamera);
    const int asMade[4] = {0, 1, 2, 3};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < 4; ++i) {
            meshes[i].batches = {made[i]};
            meshes[i].setModelMatrix(Render::Mat44<double>());
            meshes[i].setParentMatrix(Render::Mat44<double>());
        }
        placementViewShift = 0;
        list.clear();
        for (int i = 0; i < 4; ++i)
            list.add(&meshes[i], 1, 0.0f, 0);
        expectColumnsOfRun(list, asMade);
        c.change(meshes, made);
        list.clear();
        for (int i = 0; i < 4; ++i)
            if (i != 1 || c.secondListed)
                list.add(&meshes[i], 1, 0.0f, 0);
        expectColumnsOfRun(list, c.columns);
    }
    placementViewShift = 0;
}

// Sets its own blend mode on the renderer, as state records between meshes do.
class BlendingStateRecord : public Tarv::IRender::Renderable {
public:
    void render(uint32_t, const Render::Mat44<double>&, const Foundation::Camera&, uint32_t) override
    {
        Render::IContext::current()->getRenderer()->setBlendMode(BlendModes::AlphaBlend);
    }
};

// Meshes one after another share the state their shader bound only while
// nothing differs: a material of its own, or a record that changed the state
// in between, is bound again. The right mesh is half-transparent red over
// black: 255 red drawn as it is, 128 blended.
TEST_F(DefaultShaderTest, AlikeMeshesInARowKeepOnlyTheStateTheyShare)
{
    struct Case {
        const char* name;
        int32_t rightBlendMode;
        bool recordBetween;
        int rightRed;
    };
    const Case cases[] = {
        {"alike", 0, false, 255},
        {"own blending", 1, false, 128},
        {"record in between", 0, true, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const float black[4] = {0, 0, 0, 1};
        device->clear(ClearFlags::Color | ClearFlags::Depth, black, 1.0f, 0, 0, 0, 0, 0);
        Render::RenderableMesh left, right;
        left.renderableType = right.renderableType = 2;
        left.batches = {coloredQuad(-1, 0, {255, 0, 0, 128})};
        right.batches = {coloredQuad(0, 1, {255, 0, 0, 128})};
        right.batches[0].material.blendMode = c.rightBlendMode;
        BlendingStateRecord record;
        Render::RenderList list;
        list.add(&left, 1, 0.0f, 0);
        if (c.recordBetween)
            list.add(&record, 1, 0.0f, 0);
        list.add(&right, 1, 0.0f, 0);
        Foundation::Camera camera;
        context->renderRenderList(camera, list, Render::RenderReason::NORMAL);
        glFinish();
        EXPECT_NEAR(pixel(8, 16)[0], 255, 1);
        EXPECT_NEAR(pixel(24, 16)[0], c.rightRed, 1);
    }
}

// A mesh of a class of its own, which the run hands back to the pass.
class OwnMesh : public Render::RenderableMesh {
};

// A long run reads the entries ahead of the one it draws: what lies ahead
// (no renderable, a state record, a mesh of another class, a mesh of two
// batches or of none) is looked at only as what it is, and each mesh is still
// drawn in its own column of sixteen, two pixels wide.
TEST_F(DefaultShaderTest, ALongRunLooksAheadPastEntriesOfOtherKinds)
{
    constexpr int kColumns = 16;
    auto colour = [](int k) {
        return std::array<uint8_t, 4>{static_cast<uint8_t>(k * 16), static_cast<uint8_t>(255 - k * 16),
                                      static_cast<uint8_t>(k % 2 ? 255 : 0), 255};
    };
    auto column = [&](int k) { return coloredQuad(-1.0f + k / 8.0f, -1.0f + (k + 1) / 8.0f, colour(k)); };
    Render::RenderableMesh meshes[12];
    OwnMesh own;
    BlendingStateRecord record;
    Render::RenderList list;
    for (int k = 0; k < 12; ++k) {
        Render::RenderableMesh& m = k == 6 ? own : meshes[k];
        m.renderableType = 2;
        if (k != 9)  // none: nothing to draw
            m.batches = {column(k)};
        if (k == 4)
            m.batches.push_back(column(13));
        list.add(&m, 1, 0.0f, 0);
        if (k == 1 || k == 8)
            list.push({nullptr});
        if (k == 3)
            list.add(&record, 1, 0.0f, 0);
    }
    const float black[4] = {0, 0, 0, 1};
    device->clear(ClearFlags::Color | ClearFlags::Depth, black, 1.0f, 0, 0, 0, 0, 0);
    Foundation::Camera camera;
    context->renderRenderList(camera, list, Render::RenderReason::NORMAL);
    glFinish();
    for (int k = 0; k < kColumns; ++k) {
        SCOPED_TRACE(k);
        const bool drawn = (k < 12 && k != 9) || k == 13;
        const std::array<uint8_t, 4> c = colour(k);
        expectNear(pixel(2 * k + 1, 16), drawn ? std::array<int, 4>{c[0], c[1], c[2], 255}
                                                : std::array<int, 4>{0, 0, 0, 255});
    }
}

} // namespace
