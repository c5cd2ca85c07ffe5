// The sky, sky-box, feature polygon, skirt and simple line shaders drawn
// through a real render context on Mesa; pixels are read back and compared.
#include "Shaders/ShaderTestSupport.h"

#include "Render/RenderOptions.h"
#include "Render/ContextTypes.h"
#include "Shaders/CfdShader.h"
#include "Shaders/CityShader.h"
#include "Shaders/FeaturePolygonShader.h"
#include "Shaders/ShaderRecords.h"
#include "Shaders/SkyCubeShader.h"
#include "Shaders/SkyShader.h"

namespace {

using namespace ShaderTesting;

using Rgba = std::array<uint8_t, 4>;
using Faces = std::array<Rgba, 6>;

Faces allFaces(Rgba c)
{
    return {c, c, c, c, c, c};
}

class SceneShaders : public ShaderTest {};

TEST_F(SceneShaders, SkyBoxBlendsItsTwoCubeMaps)
{
    Render::RenderableCubeMapBlend sky;
    sky.firstCube = cubeMap(allFaces({255, 0, 0, 255}));
    sky.secondCube = cubeMap(allFaces({0, 0, 255, 255}));
    struct Case {
        float blend;
        bool onlySecond;
        std::array<int, 4> want;
    };
    for (const Case& c : {Case{1.0f, false, {255, 0, 0, 255}}, Case{0.0f, false, {0, 0, 255, 255}},
                          Case{0.25f, false, {64, 0, 191, 255}}, Case{1.0f, true, {0, 0, 255, 255}}}) {
        SCOPED_TRACE(c.blend);
        clear(0, 0, 0, 1);
        sky.blendFactor = c.blend;
        const uint32_t first = sky.firstCube;
        if (c.onlySecond)
            sky.firstCube = 0;
        draw(sky);
        sky.firstCube = first;
        EXPECT_TRUE(near(pixel(16, 16), c.want));
        EXPECT_TRUE(near(pixel(2, 29), c.want));
    }

    // A water plane whose textures are not ready leaves the plain sky.
    clear(0, 0, 0, 1);
    sky.blendFactor = 1.0f;
    sky.waterPlane = 1;
    sky.waterTextures = {sky.firstCube};
    draw(sky);
    EXPECT_TRUE(near(pixel(16, 16), {255, 0, 0, 255}));

    // Neither cube map and no plane: nothing is drawn.
    clear(0, 0, 0, 1);
    Render::RenderableCubeMapBlend empty;
    draw(empty);
    EXPECT_TRUE(near(pixel(16, 16), {0, 0, 0, 255}));
}

TEST(SkyCubeWater, TheAnimationRunsThroughEveryTextureEveryFiveSeconds)
{
    struct Case {
        int64_t t;
        int n, k;
        float fraction;
    };
    for (const Case& c : {Case{0, 1, 0, 0.0f}, Case{2500, 1, 0, 0.5f}, Case{4999, 1, 0, 0.9998f},
                          Case{5000, 2, 0, 0.0f}, Case{3750, 2, 1, 0.5f}, Case{1000, 3, 0, 0.6f}}) {
        int k = -1;
        float fraction = -1;
        Render::OGL20::SkyCubeShader::waterFrame(c.t, c.n, k, fraction);
        EXPECT_EQ(k, c.k) << c.t << " " << c.n;
        EXPECT_NEAR(fraction, c.fraction, 1e-3) << c.t << " " << c.n;
    }
}

TEST_F(SceneShaders, ScatteringSkyIsBlueBelowTheShellTopAndOnlyTheSunAbove)
{
    Render::RenderableSky sky;
    sky.cameraHeight = 10.0f;
    context->renderOptions.lights[0].direction = {1, 0, 0, 0};  // sun at the horizon
    // Turned upside down the eye sees the cube's +z face: the zenith.
    cameraFacts().view.m[5] = cameraFacts().view.m[10] = -1;
    draw(sky);
    const auto day = pixel(16, 16);
    // Zenith with the sun at the horizon: Rayleigh blue, (22, 31, 40) here.
    EXPECT_GT(day[2], day[0] + 10) << day[0] << " " << day[1] << " " << day[2];
    EXPECT_GT(day[2], day[1]);

    clear(0, 0, 0, 1);
    sky.cameraHeight = 10.2f;  // exactly the limit: the sun's glow only
    draw(sky);
    const auto space = pixel(16, 16);
    EXPECT_LT(space[0] + space[1] + space[2], day[0] + day[1] + day[2]);
    EXPECT_EQ(space[0], space[2]);  // grey glow, no scattering colour
}

struct PolygonVertex {
    float xyz[3];
    uint8_t normal[4];
    uint8_t id[4];
    uint8_t attribs[4];
};

TEST_F(SceneShaders, PolygonsTakeTableColoursTintAndHiding)
{
    // Three quads side by side: colour 1 plain, colour 1 selected (tint 0.5
    // towards white), hidden; drawn with one flags stream.
    std::vector<PolygonVertex> v;
    std::vector<uint16_t> idx;
    std::vector<uint32_t> flags;
    const uint32_t quadFlags[3] = {0, 1, 4};
    for (int q = 0; q < 3; ++q) {
        const float x0 = -1.0f + q * (2.0f / 3.0f), x1 = x0 + 2.0f / 3.0f;
        const uint16_t base = static_cast<uint16_t>(v.size());
        for (auto p : {std::array<float, 2>{x0, -1}, {x1, -1}, {x1, 1}, {x0, 1}}) {
            v.push_back({{p[0], p[1], 0}, {128, 128, 255, 0}, {10, 20, 30, 40}, {1, 0, 0, 0}});
            flags.push_back(quadFlags[q]);
        }
        for (uint16_t i : {0, 1, 2, 0, 2, 3})
            idx.push_back(static_cast<uint16_t>(base + i));
    }
    Render::RenderablePolygons polygons;
    const float red[4] = {1, 0, 0, 1};
    std::copy(red, red + 4, polygons.colors[1]);
    const float white[4] = {1, 1, 1, 1};
    std::copy(white, white + 4, polygons.selectColor);
    polygons.selectBlendFactor = 0.5f;
    Render::FeatureBufferSet set;
    set.vertexBuffer = static_cast<int32_t>(vertexBuffer(v.data(), v.size() * sizeof(PolygonVertex)));
    set.flagsBuffer = static_cast<int32_t>(vertexBuffer(flags.data(), flags.size() * 4));
    set.indexBuffer = static_cast<int32_t>(indexBuffer(idx));
    set.indexCount = static_cast<int32_t>(idx.size());
    set.vertexCount = static_cast<int32_t>(v.size());
    polygons.bufferSets = {set, Render::FeatureBufferSet()};  // the second was never uploaded
    // The feature layer's state records set culling; here the test does.
    renderer->setCullMode(Tarv::RenderCore::CullMode::None);
    draw(polygons);
    EXPECT_TRUE(near(pixel(5, 16), {255, 0, 0, 255}));
    EXPECT_TRUE(near(pixel(16, 16), {255, 128, 128, 255}));
    EXPECT_TRUE(near(pixel(27, 16), {0, 0, 0, 255}));

    // The selection pass writes the feature identifier.
    clear(0, 0, 0, 0);
    renderer->setCullMode(Tarv::RenderCore::CullMode::None);
    draw(polygons, Render::RenderReason::SELECTION);
    EXPECT_TRUE(near(pixel(5, 16), {10, 20, 30, 40}, 1));
    EXPECT_TRUE(near(pixel(27, 16), {0, 0, 0, 0}, 0));

    // No shadow caster: nothing in the shadow pass.
    clear(0, 0, 0, 1);
    polygons.castsShadow = 0;
    renderer->setCullMode(Tarv::RenderCore::CullMode::None);
    draw(polygons, Render::RenderReason::SHADOWPASS);
    EXPECT_TRUE(near(pixel(5, 16), {0, 0, 0, 255}));
}

TEST(FeaturePolygonTexture, ScaleSnapsToTheEquatorOverPowersOfTwo)
{
    using S = Render::OGL20::FeaturePolygonShader;
    const float equator = 40075016.68557849f;
    EXPECT_FLOAT_EQ(S::textureScale(equator, 0, 1e30f), equator);
    EXPECT_FLOAT_EQ(S::textureScale(equator / 2 + 10, 0, 1e30f), equator);
    EXPECT_FLOAT_EQ(S::textureScale(100.0f, 0, 1e30f), equator / 262144);  // 2^18: 152.9 m
    EXPECT_FLOAT_EQ(S::textureScale(100.0f, 500.0f, 1e30f), 500.0f);
    EXPECT_FLOAT_EQ(S::textureScale(100.0f, 0, 50.0f), 50.0f);
}

TEST_F(SceneShaders, SkirtFacesAwayFromTheEyeAreHidden)
{
    struct SkirtVertex {
        float xyz[3];
        float normal[3];
        uint8_t color[4];
    };
    // The eye at z 0.5 above triangles at z 0: the left one's normal (0, 0, 1)
    // faces it and is drawn; the right one's faces away and, on a flat map,
    // is pushed 20000 below and clipped.
    std::vector<SkirtVertex> v;
    auto tri = [&](float x0, float x1, float nz) {
        for (auto p : {std::array<float, 2>{x0, -1}, {x1, -1}, {x0, 1}})
            v.push_back({{p[0], p[1], 0}, {0, 0, nz}, {255, 255, 0, 255}});
    };
    tri(-1, 0, 1);
    tri(0, 1, -1);
    Render::RenderableSkirts skirts;
    skirts.vertexBuffer = vertexBuffer(v.data(), v.size() * sizeof(SkirtVertex));
    skirts.vertexCount = static_cast<int32_t>(v.size());
    cameraFacts().view.m[14] = -0.5;  // the eye at z 0.5
    draw(skirts);
    EXPECT_TRUE(near(pixel(4, 8), {255, 255, 0, 255}));
    EXPECT_TRUE(near(pixel(20, 8), {0, 0, 0, 255}));
}

TEST_F(SceneShaders, SimpleLinesAreThreePixelsWide)
{
    struct LineVertex {
        float xyz[3];
        float rgba[4];
    };
    const LineVertex v[3] = {{{-1, 0.03125f, 0}, {0, 1, 0, 1}}, {{1, 0.03125f, 0}, {0, 1, 0, 1}},
                             {{0, -1, 0}, {1, 0, 0, 1}}};  // the odd last vertex draws nothing
    Render::RenderableSimpleLines lines;
    lines.vertexBuffer = static_cast<int32_t>(vertexBuffer(v, sizeof v));
    lines.vertexCount = 3;
    draw(lines);
    EXPECT_TRUE(near(pixel(10, 16), {0, 255, 0, 255}));
    EXPECT_TRUE(near(pixel(10, 17), {0, 255, 0, 255}));
    EXPECT_TRUE(near(pixel(10, 15), {0, 255, 0, 255}));
    EXPECT_TRUE(near(pixel(10, 19), {0, 0, 0, 255}));
    EXPECT_TRUE(near(pixel(16, 5), {0, 0, 0, 255}));

    // A buffer that was never made is not drawn.
    Render::RenderableSimpleLines unmade;
    unmade.vertexCount = 2;
    draw(unmade);
}

// A textured city mesh (kind 22) over the whole view: each quarter shows its
// texel of a 2 x 2 texture, not the vertex colour; the plain city shader
// leaves it alone and the textured one takes no plain city mesh.
TEST_F(SceneShaders, TexturedCityMeshesShowTheirTexture)
{
    struct Vertex {
        float x, y, z;
        uint8_t colour[4];
        uint16_t s, t;
    };
    static_assert(sizeof(Vertex) == Render::RenderableCityTextured::kVertexBytes, "20-byte vertices");
    std::vector<Vertex> v;
    for (int k = 0; k < 4; ++k)
        v.push_back({(k & 1) ? 1.0f : -1.0f, (k & 2) ? 1.0f : -1.0f, 0.0f, {255, 255, 0, 255},
                     uint16_t((k & 1) ? 65535 : 0), uint16_t((k & 2) ? 65535 : 0)});
    // Both windings: the shader keeps whatever culling the pass set.
    const uint32_t indices[12] = {0, 1, 2, 2, 1, 3, 0, 2, 1, 2, 3, 1};
    Render::RenderableCityTextured city;
    city.vertexBuffer = int32_t(vertexBuffer(v.data(), v.size() * sizeof(Vertex)));
    city.indexBuffer = int32_t(device->createIndexBuffer(sizeof indices, indices, false));
    buffers.push_back(uint32_t(city.indexBuffer));
    city.indexCount = 12;
    city.texture = texture(2, 2, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255});
    clear(0, 0, 0, 1);
    draw(city);
    const int q = kSize / 4;
    EXPECT_TRUE(ShaderTesting::near(pixel(q, q), {255, 0, 0, 255}));
    EXPECT_TRUE(ShaderTesting::near(pixel(3 * q, q), {0, 255, 0, 255}));
    EXPECT_TRUE(ShaderTesting::near(pixel(q, 3 * q), {0, 0, 255, 255}));
    EXPECT_TRUE(ShaderTesting::near(pixel(3 * q, 3 * q), {255, 255, 255, 255}));
    auto* textured = shaderOf<Render::OGL20::CityTexShader>();
    auto* plain = shaderOf<Render::OGL20::CityShader>();
    ASSERT_TRUE(textured && plain);
    Render::RenderableCity flat;
    EXPECT_FALSE(textured->canRender(flat));
    EXPECT_FALSE(plain->canRender(city));
    city.texture = 0;
}

// Which CFD draw types draw in which pass: in the shadow pass only the
// surfaces, the blended lines and the water; particles, points, markers,
// cubes, outlines, flat lines, the background and the sky never cast a
// shadow. Types without a rule (0, 3, 18, 21, ...) draw in no pass.
TEST(CfdTypeRules, ShadowDepthAndNormalPasses)
{
    using Shader = Render::OGL20::BramletMeshShader;
    namespace RenderReason = Render::RenderReason;
    std::vector<int> shadowTypes;
    for (int type = 0; type < 64; ++type)
        if (Shader::drawsIn(type, RenderReason::SHADOWPASS))
            shadowTypes.push_back(type);
    EXPECT_EQ(shadowTypes, (std::vector<int>{4, 5, 13, 14, 15, 16, 17, 19, 27, 37, 38}));
    struct Case {
        int type;
        bool normal, depth, depthNormal;
    } cases[] = {{1, true, false, true},   {2, true, false, true},  {6, true, true, true},
                 {11, true, true, true},   {34, true, true, true},  {35, true, true, true},
                 {42, true, false, false}, {0, false, false, false}, {3, false, false, false},
                 {21, false, false, false}, {43, false, false, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(Shader::drawsIn(c.type, RenderReason::NORMAL), c.normal) << c.type;
        EXPECT_EQ(Shader::drawsIn(c.type, RenderReason::DEPTHPASS), c.depth) << c.type;
        EXPECT_EQ(Shader::drawsIn(c.type, RenderReason::DEPTHNORMALPASS), c.depthNormal) << c.type;
    }
    // The water of animated surfaces uses the water family; the particle
    // outlines draw line loops; the screen-space surfaces are unlit.
    EXPECT_EQ(Shader::typeRule(37)->family, Shader::Poly2Water);
    EXPECT_EQ(Shader::typeRule(8)->primitive, Tarv::RenderCore::PrimitiveType::LineLoop);
    for (int type : {16, 17}) {
        const std::string defines = Shader::familyTable()[Shader::typeRule(type)->family].fragmentDefines;
        EXPECT_EQ(defines.find("USE_LIGHTING"), std::string::npos) << type;
    }
    // Only particles (type 7) follow their lit flag; the other particle
    // types keep their family.
    struct FamilyCase {
        int type;
        bool lit;
        int family;
    } families[] = {{6, false, Shader::Ptc3Instanced},  {6, true, Shader::Ptc3Instanced},
                    {7, false, Shader::Ptc3InstancedUnlit}, {7, true, Shader::Ptc3Instanced},
                    {10, true, Shader::Ptc3InstancedUnlit}, {12, false, Shader::Ptc3Instanced},
                    {3, true, -1}};
    for (const FamilyCase& c : families)
        EXPECT_EQ(Shader::familyOf(c.type, c.lit), c.family) << c.type << " " << c.lit;
    // The background keeps the depth test in every pass it draws in and
    // writes its depth only for the normal buffer.
    for (uint32_t reason : {RenderReason::NORMAL, RenderReason::DEPTHNORMALPASS, RenderReason::SCREENSPACEOVERLAY}) {
        const Shader::DepthState depth = Shader::backgroundDepth(reason);
        EXPECT_EQ(depth.func, Tarv::RenderCore::CompareFunc::LessEqual) << reason;
        EXPECT_EQ(depth.write, reason == RenderReason::DEPTHNORMALPASS) << reason;
    }
    // Outline culling: none in depth-type passes, else by the cull mode.
    EXPECT_EQ(Shader::linesCullMode(RenderReason::SHADOWPASS, 0), 0);
    EXPECT_EQ(Shader::linesCullMode(RenderReason::DEPTHNORMALPASS, 1), 0);
    const int32_t byCull[4] = {1, -1, 0, 1};
    for (uint32_t cull = 0; cull < 4; ++cull)
        EXPECT_EQ(Shader::linesCullMode(RenderReason::NORMAL, cull), byCull[cull]) << cull;
}

} // namespace
