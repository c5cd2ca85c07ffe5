// The mesh shaders of map, water and point renderables, drawn through a real
// render context on Mesa; pixels are read back and compared.
#include "Shaders/ShaderTestSupport.h"

#include "Render/RenderOptions.h"
#include "Shaders/CubeMappedShader.h"
#include "Shaders/PointShader.h"
#include "Shaders/ShaderRecords.h"
#include "Shaders/TerrainShader.h"
#include "Shaders/WaterShader.h"

namespace {

using namespace ShaderTesting;

struct ColoredVertex {
    uint8_t rgba[4];
    float xyz[3];
};

class MeshShaders : public ShaderTest {};

TEST_F(MeshShaders, PointsAreSpritesOfTheMaterialSize)
{
    // Two batches of one point each, 4 and 1 (no parameters) pixels wide,
    // drawn from vertex 0 even with indices.
    const ColoredVertex v[1] = {{{255, 0, 0, 255}, {-0.5f, 0.03125f, 0}}};
    const ColoredVertex w[1] = {{{0, 255, 0, 255}, {0.53125f, 0.03125f, 0}}};
    Render::PointParameters big{4.0f};
    Render::RenderableMesh mesh;
    mesh.renderableType = 2;
    Render::MeshBatch b;
    b.vertexBuffers[0] = vertexBuffer(v, sizeof v);
    b.indexBuffer = indexBuffer({1, 1, 1});  // ignored: points are never indexed
    b.count = 1;
    b.material.shaderType = Render::ShaderTypeName::point;
    b.material.style = &big;
    Render::MeshBatch small = b;
    small.vertexBuffers[0] = vertexBuffer(w, sizeof w);
    small.material.style = nullptr;
    mesh.batches = {b, small};
    draw(mesh);
    ASSERT_NE(shaderOf<Render::OGL20::PointShader>(), nullptr);
    EXPECT_EQ(context->shaderList()[mesh.shaderIndex].get(), shaderOf<Render::OGL20::PointShader>());
    // Point 0 at pixel (8, 16.5): a 4-pixel square covers x 6..9.
    EXPECT_TRUE(near(pixel(8, 16), {255, 0, 0, 255}));
    EXPECT_TRUE(near(pixel(6, 16), {255, 0, 0, 255}));
    EXPECT_TRUE(near(pixel(5, 16), {0, 0, 0, 255}));
    // Point 1 at pixel centre (24, 16), one pixel wide.
    EXPECT_TRUE(near(pixel(24, 16), {0, 255, 0, 255}));
    EXPECT_TRUE(near(pixel(23, 16), {0, 0, 0, 255}));
    EXPECT_TRUE(near(pixel(25, 16), {0, 0, 0, 255}));
}

TEST_F(MeshShaders, TileOverlayMarkerFadesToTheRadius)
{
    // A quad over the whole view; the marker at x 0.5 (pixel column 24),
    // alpha-blended over black, so red = marker alpha.
    const float quad[4][3] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
    Render::RenderableMesh mesh;
    mesh.renderableType = 7;
    Render::MeshBatch b;
    b.vertexBuffers[0] = vertexBuffer(quad, sizeof quad);
    b.indexBuffer = indexBuffer({0, 1, 2, 0, 2, 3});
    b.count = 6;
    b.material.shaderType = Render::ShaderTypeName::tileOverlay;
    b.material.blendMode = 1;
    b.material.cullMode = 2;
    mesh.batches = {b};
    context->renderOptions.markerPosition = {0.5, 0, 0, 0};
    context->renderOptions.markerRadius = 0.5f;
    context->renderOptions.markerColor = {1, 0, 0, 1};
    draw(mesh);
    // Centre of the marker: pixel (24, 16) is at x 0.53, one pixel off the centre.
    const auto centre = pixel(24, 16);
    EXPECT_GT(centre[0], 220);
    const auto ring = pixel(20, 16);  // x 0.281: 1 - 0.219 / 0.5 = 0.5625
    EXPECT_TRUE(near({ring[0], ring[1], ring[2], 0}, {143, 0, 0, 0}, 3));
    EXPECT_TRUE(near(pixel(8, 16), {0, 0, 0, 255}));  // beyond the radius: transparent

    // Radius 0 (the default): the whole overlay is transparent.
    clear(0, 0, 0, 1);
    context->renderOptions.markerRadius = 0.0f;
    draw(mesh);
    EXPECT_TRUE(near(pixel(24, 16), {0, 0, 0, 255}));
}

TEST_F(MeshShaders, WaterTakesItsAlphaFromTheOutlineAndNeverBelowATenth)
{
    struct V {
        float uv[2];
        float xyz[3];
    };
    // Left half: outline alpha 0 (alpha 0.1); right half: outline alpha 1.
    const V v[4] = {{{0.25f, 0.5f}, {-1, -1, 0}}, {{0.75f, 0.5f}, {1, -1, 0}}, {{0.75f, 0.5f}, {1, 1, 0}},
                    {{0.25f, 0.5f}, {-1, 1, 0}}};
    const uint32_t flat = texture(1, 1, {128, 128, 255, 0});  // normal (0, 0, 1), alpha 0
    const uint32_t outline = texture(2, 1, {0, 0, 0, 0, 0, 0, 0, 255});
    const uint32_t sky = cubeMap({{{255, 0, 0, 255}, {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 255, 0, 255},
                                   {0, 0, 255, 255}, {0, 0, 255, 255}}});
    Render::RenderableMesh mesh;
    mesh.renderableType = 0;
    Render::MeshBatch b;
    b.vertexBuffers[0] = vertexBuffer(v, sizeof v);
    b.indexBuffer = indexBuffer({0, 1, 2, 0, 2, 3});
    b.count = 6;
    b.diffuseTexture = flat;
    b.layerTextures[0] = flat;
    b.layerTextures[1] = outline;
    b.secondTexture = sky;
    b.material.shaderType = Render::ShaderTypeName::water;
    b.material.blendMode = 0;
    b.material.cullMode = 2;
    mesh.batches = {b};
    clear(1, 1, 1, 1);
    draw(mesh);
    ASSERT_NE(mesh.shaderIndex, 0);
    const auto left = pixel(8, 16), right = pixel(24, 16);
    EXPECT_NEAR(left[3], 26, 2);  // 0.1
    EXPECT_EQ(right[3], 255);
    // Camera at the origin looking along -z: the colour mixes water and the
    // cube map, the same on both halves.
    EXPECT_TRUE(near({left[0], left[1], left[2], 0}, {right[0], right[1], right[2], 0}, 1));
}

TEST_F(MeshShaders, MixedMaterialsFallBackToTheDefaultShader)
{
    const ColoredVertex v[3] = {{{255, 0, 0, 255}, {-1, -1, 0}}, {{255, 0, 0, 255}, {1, -1, 0}},
                                {{255, 0, 0, 255}, {0, 1, 0}}};
    Render::RenderableMesh mesh;
    mesh.renderableType = 2;
    Render::MeshBatch point;
    point.vertexBuffers[0] = vertexBuffer(v, sizeof v);
    point.count = 3;
    point.material.shaderType = Render::ShaderTypeName::point;
    Render::MeshBatch plain = point;
    plain.material.shaderType = nullptr;
    mesh.batches = {point, plain};
    draw(mesh);
    EXPECT_EQ(mesh.shaderIndex, 0);
}

TEST_F(MeshShaders, UnsupportedFormatsAreWarnedOnceAndNotDrawn)
{
    // A "point" mesh of the textured format: the point shader takes it (all
    // batches are "point") but has no program for it.
    const float quad[4][5] = {{0, 0, -1, -1, 0}, {1, 0, 1, -1, 0}, {1, 1, 1, 1, 0}, {0, 1, -1, 1, 0}};
    Render::RenderableMesh mesh;
    mesh.renderableType = 0;
    Render::MeshBatch b;
    b.vertexBuffers[0] = vertexBuffer(quad, sizeof quad);
    b.count = 4;
    b.material.shaderType = Render::ShaderTypeName::point;
    mesh.batches = {b};
    draw(mesh);
    draw(mesh);
    EXPECT_EQ(countContaining("PointShader: vertex format 0 is not drawn"), 1u);
    EXPECT_TRUE(near(pixel(16, 16), {0, 0, 0, 255}));
}

} // namespace

namespace {

using namespace ShaderTesting;

struct LitVertex {
    int16_t uv[2];
    float normal[3];
    float xyz[3];
};

// A lit quad over the view with one normal, drawn with the view pulled back
// half a unit so the eye looks along -z at it.
class LitShaders : public ShaderTest {
protected:
    Render::RenderableMesh quad(const char* type, const float n[3], uint32_t texture, uint32_t cube)
    {
        const LitVertex v[4] = {{{0, 0}, {n[0], n[1], n[2]}, {-1, -1, 0}},
                                {{1, 0}, {n[0], n[1], n[2]}, {1, -1, 0}},
                                {{1, 1}, {n[0], n[1], n[2]}, {1, 1, 0}},
                                {{0, 1}, {n[0], n[1], n[2]}, {-1, 1, 0}}};
        Render::RenderableMesh mesh;
        mesh.renderableType = 4;
        Render::MeshBatch b;
        b.vertexBuffers[0] = vertexBuffer(v, sizeof v);
        b.indexBuffer = indexBuffer({0, 1, 2, 0, 2, 3});
        b.count = 6;
        b.diffuseTexture = texture;
        b.secondTexture = cube;
        b.material.shaderType = type;
        b.material.cullMode = 2;
        mesh.batches = {b};
        cameraFacts().view.m[14] = -0.5;
        return mesh;
    }
};

TEST_F(LitShaders, CubeMappedReflectsTheCubeWithAFresnelWeight)
{
    // Normal (0.6, 0, 0.8), eye along +z: diffuse 0.81, no specular, Fresnel
    // 0.0403, reflection towards -x (green face):
    // sqrt(0.405 * 0.9597 + face * 0.0403) = (159, 167, 159).
    const float n[3] = {0.6f, 0.0f, 0.8f};
    const uint32_t cube = cubeMap({{{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {0, 0, 255, 255},
                                    {0, 0, 255, 255}, {0, 0, 255, 255}}});
    auto mesh = quad(Render::ShaderTypeName::lightCubemap, n, 0, cube);
    draw(mesh);
    ASSERT_NE(shaderOf<Render::OGL20::CubeMappedShader>(), nullptr);
    EXPECT_EQ(context->shaderList()[mesh.shaderIndex].get(), shaderOf<Render::OGL20::CubeMappedShader>());
    EXPECT_TRUE(near(pixel(16, 16), {159, 167, 159, 255}, 3));
}

TEST_F(LitShaders, DiffuseLightsTheTextureFromTheSpot)
{
    // Centre: light from (2, 1, 10) at cosine 0.976 to the normal, inside the
    // spot at any time: colour x sqrt(0.976) = colour x 0.988.
    const float n[3] = {0, 0, 1};
    const uint32_t t = texture(1, 1, {200, 100, 50, 255});
    auto mesh = quad(Render::ShaderTypeName::lightTexture, n, t, 0);
    draw(mesh);
    EXPECT_TRUE(near(pixel(16, 16), {198, 99, 49, 255}, 2));

    float d[4];
    Render::OGL20::DiffuseShader::lightDirection(0.0, d);
    EXPECT_NEAR(d[0], 0.0990, 1e-4);
    EXPECT_NEAR(d[2], 0.990, 1e-3);
}

} // namespace

namespace {

using namespace ShaderTesting;

void breakWater(Render::OGL20::ProgramSource& s)
{
    if (s.shader == "WaterShader")
        s.fragment += "\nthis does not compile\n";
}

class BrokenPrograms : public ShaderTest {
protected:
    void TearDown() override
    {
        Render::OGL20::setProgramSourceHook(nullptr);
        ShaderTest::TearDown();
    }
};

TEST_F(BrokenPrograms, AFailedCompileIsLoggedOnceWithTheShaderNameAndNothingIsDrawn)
{
    Render::OGL20::setProgramSourceHook(breakWater);
    const float v[4][5] = {{0, 0, -1, -1, 0}, {1, 0, 1, -1, 0}, {1, 1, 1, 1, 0}, {0, 1, -1, 1, 0}};
    Render::RenderableMesh mesh;
    mesh.renderableType = 0;
    Render::MeshBatch b;
    b.vertexBuffers[0] = vertexBuffer(v, sizeof v);
    b.indexBuffer = indexBuffer({0, 1, 2, 0, 2, 3});
    b.count = 6;
    b.material.shaderType = Render::ShaderTypeName::water;
    b.material.cullMode = 2;
    mesh.batches = {b};
    draw(mesh);
    draw(mesh);
    EXPECT_EQ(countContaining("WaterShader -> "), 1u);
    EXPECT_TRUE(context->takeShaderInitFailure());
    EXPECT_TRUE(near(pixel(16, 16), {0, 0, 0, 255}));
}

} // namespace
