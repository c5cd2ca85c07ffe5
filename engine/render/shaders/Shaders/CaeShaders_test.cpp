// The simulation-result, legend and command shaders drawn through a real
// render context on Mesa; pixels are read back and compared.
#include "Shaders/ShaderTestSupport.h"

#include "Foundation/Camera.h"
#include "Render/RenderOptions.h"
#include "Shaders/CaeRecords.h"
#include "Shaders/CaeShaders.h"
#include "Shaders/CommandShader.h"

#include <array>
#include <string>
#include <vector>

namespace {

using namespace ShaderTesting;

class CaeShaders : public ShaderTest {
protected:
    // A full-view quad of result vertices whose p is the same everywhere.
    void fillQuad(Render::CAEPolysRecord& polys, float p, float z = 0)
    {
        float v[4][13] = {};
        const float xy[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (int i = 0; i < 4; ++i) {
            v[i][0] = xy[i][0];
            v[i][1] = xy[i][1];
            v[i][2] = z;
            v[i][12] = p;
            v[i][3] = p;  // U = (p, 0, 0): |U| = p
        }
        useQuad(polys, v, sizeof v);
    }
    // The quad's vertices (given) with its indices, flags and a red-blue ramp.
    void useQuad(Render::CAEPolysRecord& polys, const void* vertices, size_t bytes)
    {
        polys.vertexBuffer = int32_t(vertexBuffer(vertices, bytes));
        polys.vertexCount = 4;
        // The PolyData reader's indices are 32 bits wide.
        const uint32_t corners[6] = {0, 1, 2, 0, 2, 3};
        polys.triangleIndexBuffer = int32_t(device->createIndexBuffer(sizeof corners, corners, false));
        buffers.push_back(uint32_t(polys.triangleIndexBuffer));
        polys.triangleIndexCount = 6;
        polys.edgeIndexBuffer = -1;
        polys.options = Render::CAEPolyOption::DrawMesh;
        // Two texels: s = 0 red, s = 1 blue.
        polys.colorTexture = int32_t(texture(2, 1, {255, 0, 0, 255, 0, 0, 255, 255}));
        polys.rangeMin = 0;
        polys.rangeMax = 1;
    }
};

TEST_F(CaeShaders, ResultsAreColouredByTheirField)
{
    struct Case {
        int field;
        float p;
        bool staticColor;
        std::array<int, 4> want;
    } cases[] = {
        {4, 1.0f, false, {255, 0, 0, 255}},  // the maximum samples s = 0
        {4, 0.0f, false, {0, 0, 255, 255}},  // the minimum s = 1
        {4, 7.0f, false, {255, 0, 0, 255}},  // beyond the range: clamped
        {5, 1.0f, false, {255, 0, 0, 255}},  // |U|
        {0, 1.0f, false, {0, 0, 255, 255}},  // no field: s = 1
        {4, 1.0f, true, {0, 255, 0, 255}},   // the static colour
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        clear(0, 0, 0, 1);
        Render::CAEPolysRecord polys;
        fillQuad(polys, c.p);
        polys.displayField = c.field;
        if (c.staticColor)
            polys.options |= Render::CAEPolyOption::MeshStaticColor;
        polys.meshColor[1] = polys.meshColor[3] = 1;
        draw(polys);
        EXPECT_TRUE(near(pixel(16, 16), c.want)) << pixel(16, 16)[0] << " " << pixel(16, 16)[2];
    }
    // Without the mesh flag nothing is drawn; released buffers (-1) neither.
    clear(0, 0, 0, 1);
    Render::CAEPolysRecord none;
    fillQuad(none, 1.0f);
    none.options = 0;
    draw(none);
    none.options = Render::CAEPolyOption::DrawMesh;
    none.vertexBuffer = -1;
    draw(none);
    EXPECT_TRUE(near(pixel(16, 16), {0, 0, 0, 255}));
}

// Vertices carry only the fields their file has; the others read 0. Each
// field set, coloured by each field, draws as the full layout with zeros in
// the missing slots: the field's own ramp colour, or the colour of 0.
TEST_F(CaeShaders, VerticesWithoutSomeFieldsDrawAsTheFullLayout)
{
    using namespace Render::CAEVertexField;
    // The full layout's values: |U| 0.35, |UNear| 0.7, k 0.2, nut 0.4,
    // omega 0.6, p 0.9; an eight-texel ramp tells them apart (s = 1 - t).
    const float full[13] = {0, 0, 0, 0.21f, 0.28f, 0, 0, 0.7f, 0, 0.2f, 0.4f, 0.6f, 0.9f};
    std::vector<uint8_t> ramp;
    for (int i = 0; i < 8; ++i)
        ramp.insert(ramp.end(), {uint8_t(i * 32), uint8_t(255 - i * 32), uint8_t(i % 2 * 255), 255});
    auto texel = [&](int i) {
        return std::array<int, 4>{ramp[size_t(i) * 4], ramp[size_t(i) * 4 + 1], ramp[size_t(i) * 4 + 2], 255};
    };
    // The texel each display field samples when present (1 k .. 6 |UNear|);
    // field 0 and absent fields sample t = 0, the last texel.
    const int present[7] = {7, 6, 4, 3, 0, 5, 2};
    const uint32_t fieldOf[7] = {0, K, Nut, Omega, P, U, UNear};
    // A quad whose vertices are laid out for `layout` and hold the values of
    // the fields in `has` (zeros in the layout's other slots).
    auto quad = [&](Render::CAEPolysRecord& polys, uint32_t layout, uint32_t has) {
        const uint32_t stride = Render::caeVertexBytes(layout) / 4;
        std::vector<float> v(4 * stride, 0.0f);
        const float xy[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (uint32_t i = 0; i < 4; ++i) {
            v[i * stride] = xy[i][0];
            v[i * stride + 1] = xy[i][1];
            for (uint32_t field = 1; field <= P; field <<= 1)
                if (layout & has & field)
                    for (uint32_t c = 0; c < Render::caeFieldFloats(field); ++c)
                        v[i * stride + uint32_t(Render::caeFieldOffset(layout, field)) / 4 + c] =
                            full[uint32_t(Render::caeFieldOffset(All, field)) / 4 + c];
        }
        useQuad(polys, v.data(), v.size() * 4);
        polys.vertexFields = layout;
        polys.colorTexture = int32_t(texture(8, 1, ramp));
    };
    const uint32_t sets[] = {All, P, U, UNear | Omega, K | Nut, 0, All & ~P};
    for (uint32_t fields : sets) {
        for (int field = 0; field <= 6; ++field) {
            SCOPED_TRACE(std::to_string(fields) + " coloured by " + std::to_string(field));
            const std::array<int, 4> want = texel(fields & fieldOf[field] ? present[field] : 7);
            Render::CAEPolysRecord reference, compact;
            quad(reference, All, fields);
            quad(compact, fields, fields);
            for (Render::CAEPolysRecord* polys : {&reference, &compact}) {
                clear(0, 0, 0, 1);
                polys->displayField = field;
                draw(*polys);
                EXPECT_TRUE(near(pixel(16, 16), want)) << (polys == &compact ? "compact" : "full");
            }
        }
    }
    // The static colour needs no field at all.
    clear(0, 0, 0, 1);
    Render::CAEPolysRecord bare;
    quad(bare, 0, 0);
    bare.options |= Render::CAEPolyOption::MeshStaticColor;
    bare.meshColor[1] = bare.meshColor[3] = 1;
    draw(bare);
    EXPECT_TRUE(near(pixel(16, 16), {0, 255, 0, 255}));
}

// The outline and point passes, each in its static colour (drawn without
// a varying) and through the ramp: a segment along the middle row, and 5-pixel
// points, the third one above the segment.
TEST_F(CaeShaders, OutlinesAndPointsDrawInTheirStaticColourOrThroughTheRamp)
{
    using namespace Render::CAEPolyOption;
    float v[3][13] = {};
    const float xy[3][2] = {{-0.75f, 0.03125f}, {0.75f, 0.03125f}, {0.03125f, 0.53125f}};
    for (int i = 0; i < 3; ++i) {
        v[i][0] = xy[i][0];
        v[i][1] = xy[i][1];
        v[i][12] = 1.0f;  // p at the top of the range: the ramp's red end
    }
    Render::CAEPolysRecord polys;
    useQuad(polys, v, sizeof v);
    polys.vertexCount = 3;
    const uint32_t segment[2] = {0, 1};
    polys.edgeIndexBuffer = int32_t(device->createIndexBuffer(sizeof segment, segment, false));
    buffers.push_back(uint32_t(polys.edgeIndexBuffer));
    polys.edgeIndexCount = 2;
    polys.displayField = 4;
    polys.cellColor[0] = 0;
    polys.cellColor[1] = 1;
    polys.pointColor[2] = polys.pointColor[3] = 1;
    const std::array<int, 4> black{0, 0, 0, 255}, red{255, 0, 0, 255}, green{0, 255, 0, 255},
        blue{0, 0, 255, 255};
    struct Case {
        uint32_t options;
        int x, y;
        std::array<int, 4> want;
    } cases[] = {
        {DrawCells | CellStaticColor, 8, 16, green},   // on the segment
        {DrawCells | CellStaticColor, 8, 19, black},   // beside it
        {DrawCells, 8, 16, red},                       // through the ramp
        {DrawPoints | PointStaticColor, 16, 24, blue},  // the point's middle
        {DrawPoints | PointStaticColor, 18, 22, blue},  // two pixels off: inside 5
        {DrawPoints | PointStaticColor, 19, 24, black}, // three off: outside
        {DrawPoints, 14, 26, red},
        {DrawCells | CellStaticColor | DrawPoints | PointStaticColor, 16, 24, blue},
        {DrawCells | CellStaticColor | DrawPoints | PointStaticColor, 8, 16, green},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.options) + " at " + std::to_string(c.x) + "," + std::to_string(c.y));
        clear(0, 0, 0, 1);
        polys.options = c.options;
        draw(polys);
        const std::array<int, 4> got = pixel(c.x, c.y);
        EXPECT_TRUE(near(got, c.want)) << got[0] << " " << got[1] << " " << got[2];
    }
}

TEST_F(CaeShaders, GridEdgesAreMagentaAndLegendsDrawInTheOverlay)
{
    const float positions[2][3] = {{-1, 0.03125f, 0}, {1, 0.03125f, 0}};
    const uint32_t lineIndices[2] = {0, 1};
    Render::CAEGridRecord grid;
    grid.vertexBuffer = int32_t(vertexBuffer(positions, sizeof positions));
    grid.vertexCount = 2;
    grid.lineIndexBuffer = int32_t(device->createIndexBuffer(8, lineIndices, false));
    buffers.push_back(uint32_t(grid.lineIndexBuffer));
    grid.lineIndexCount = 2;
    draw(grid);
    EXPECT_TRUE(near(pixel(10, 16), {255, 0, 255, 255}));
    EXPECT_TRUE(near(pixel(10, 20), {0, 0, 0, 255}));

    // A bar over the left half: texture v 0 at the bottom, 1 at the top; the
    // shader samples at 1 - v, so the bottom shows the texture's last texel.
    clear(0, 0, 0, 1);
    const float bar[4][4] = {{-1, 1, 0, 1}, {0, 1, 0, 1}, {0, -1, 0, 0}, {-1, -1, 0, 0}};
    Render::LegendRecord legend;
    legend.vertexBuffer = int32_t(vertexBuffer(bar, sizeof bar));
    legend.quadIndexBuffer = int32_t(indexBuffer({0, 2, 3, 0, 1, 2}));
    legend.outlineIndexBuffer = int32_t(indexBuffer({0, 1, 1, 2, 2, 3, 3, 0}));
    legend.colorTexture = int32_t(texture(2, 1, {255, 0, 0, 255, 0, 0, 255, 255}));
    draw(legend);  // not an overlay pass: nothing
    EXPECT_TRUE(near(pixel(8, 16), {0, 0, 0, 255}));
    draw(legend, Render::RenderReason::SCREENSPACEOVERLAY);
    EXPECT_TRUE(near(pixel(8, 4), {0, 0, 255, 255}));
    EXPECT_TRUE(near(pixel(8, 28), {255, 0, 0, 255}));
    EXPECT_TRUE(near(pixel(15, 16), {0, 0, 0, 255}));  // the outline at x = 0
    EXPECT_TRUE(near(pixel(24, 16), {0, 0, 0, 255}));
}

TEST_F(CaeShaders, RenderCommandsClearInsideTheViewport)
{
    Render::OGL20::CommandShader shader;
    Foundation::Camera camera;
    camera.viewportX = 10.7;
    camera.viewportY = 20.2;
    camera.viewportWidth = 640.9;
    camera.viewportHeight = 480.5;
    shader.beginFrame(Render::RenderReason::NORMAL, camera, Render::RenderOptions());
    EXPECT_EQ(std::vector<int>(shader.clearRect, shader.clearRect + 4), (std::vector<int>{10, 20, 640, 480}));

    // A depth clear inside a scene pass is reported to the passes; a
    // stencil clear is not, and depth or shadow passes skip commands.
    device->takeDepthClearedFlag();
    Render::RenderCommand depth;
    depth.commandFlags = Render::RenderCommand::ClearDepth;
    draw(depth);
    EXPECT_TRUE(device->takeDepthClearedFlag());
    Render::RenderCommand stencil;
    stencil.commandFlags = Render::RenderCommand::ClearStencil;
    draw(stencil);
    EXPECT_FALSE(device->takeDepthClearedFlag());
    draw(depth, Render::RenderReason::SHADOWPASS);
    EXPECT_FALSE(device->takeDepthClearedFlag());
    depth.commandFlags |= Render::RenderCommand::InShadowPasses;
    draw(depth, Render::RenderReason::SHADOWPASS);
    EXPECT_TRUE(device->takeDepthClearedFlag());
}

// The map's render-state entries: push turns culling on (back faces) and the
// stencil test per its flag; pop turns both off, opens the stencil write mask
// and the colour channels, or in an anaglyph colour pass the current eye's.
TEST_F(CaeShaders, MapRenderStatesSetCullingStencilAndColourMasks)
{
    using Tarv::RenderCore::StereoEye;
    auto colourMask = [] {
        GLboolean m[4] = {};
        glGetBooleanv(GL_COLOR_WRITEMASK, m);
        return std::array<int, 4>{m[0], m[1], m[2], m[3]};
    };
    auto stencilWriteMask = [] {
        GLint m = 0;
        glGetIntegerv(GL_STENCIL_WRITEMASK, &m);
        return static_cast<uint32_t>(m) & 0xFFu;
    };
    Render::Map2DPushState push, stencilPush(true);
    EXPECT_EQ(push.renderableType, 23);
    draw(stencilPush);
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    EXPECT_TRUE(glIsEnabled(GL_STENCIL_TEST));
    GLint face = 0;
    glGetIntegerv(GL_CULL_FACE_MODE, &face);
    EXPECT_EQ(face, GL_BACK);
    draw(push);
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    EXPECT_FALSE(glIsEnabled(GL_STENCIL_TEST));

    Render::Map2DPopState pop;
    EXPECT_EQ(pop.renderableType, 23);
    draw(stencilPush);
    glStencilMask(0x0F);
    glColorMask(GL_FALSE, GL_FALSE, GL_TRUE, GL_FALSE);
    draw(pop);
    EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
    EXPECT_FALSE(glIsEnabled(GL_STENCIL_TEST));
    EXPECT_EQ(stencilWriteMask(), 0xFFu);
    EXPECT_EQ(colourMask(), (std::array<int, 4>{1, 1, 1, 1}));

    // The flag limits the colour pass to the eye's channels; other eyes keep
    // the mask they had, other passes open every channel.
    struct Case {
        StereoEye eye;
        bool flag;
        uint32_t reason;
        std::array<int, 4> want;
    };
    const Case cases[] = {
        {StereoEye::Left, true, Render::RenderReason::COLORPASS, {1, 0, 0, 0}},
        {StereoEye::Right, true, Render::RenderReason::COLORPASS, {0, 1, 1, 0}},
        {StereoEye::None, true, Render::RenderReason::COLORPASS, {0, 0, 1, 1}},
        {StereoEye::Left, false, Render::RenderReason::COLORPASS, {1, 1, 1, 1}},
        {StereoEye::Right, true, Render::RenderReason::HDRPASS, {1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.eye) * 100 + c.flag * 10 + static_cast<int>(c.reason));
        device->setStereoEye(c.eye, false);
        glColorMask(GL_FALSE, GL_FALSE, GL_TRUE, GL_TRUE);
        glStencilMask(0);
        pop.flag = c.flag;
        draw(pop, c.reason);
        EXPECT_EQ(colourMask(), c.want);
        EXPECT_EQ(stencilWriteMask(), 0xFFu);
        EXPECT_FALSE(glIsEnabled(GL_STENCIL_TEST));
    }
    device->setStereoEye(StereoEye::None, false);
}

} // namespace
