// The map 2D shader drawn through a real render context on Mesa: tiles with
// and without their settings record, the program cache, the colour table,
// NDVI, the mask fill, the epipolar re-projection and the pass rules.
#include "Shaders/ShaderTestSupport.h"

#include "Render/RenderOptions.h"
#include "Shaders/Map2DShader.h"
#include "Shaders/ShaderRecords.h"

namespace {

using namespace ShaderTesting;
using Render::OGL20::Map2DShader;

struct TileVertex {
    float uv[2];
    float xyz[3];
};

class Map2DShaderTest : public ShaderTest {
protected:
    // One interleaved quad over the whole view (uv 0..1), or the given corners.
    Render::RenderableMesh tile(uint32_t diffuse, const float corners[4][3] = nullptr)
    {
        static const float full[4][3] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
        const float(*c)[3] = corners ? corners : full;
        const TileVertex v[4] = {{{0, 0}, {c[0][0], c[0][1], c[0][2]}},
                                 {{1, 0}, {c[1][0], c[1][1], c[1][2]}},
                                 {{1, 1}, {c[2][0], c[2][1], c[2][2]}},
                                 {{0, 1}, {c[3][0], c[3][1], c[3][2]}}};
        Render::RenderableMesh mesh;
        mesh.renderableType = 0;
        Render::MeshBatch b;
        b.vertexBuffers[0] = vertexBuffer(v, sizeof v);
        b.indexBuffer = indexBuffer({0, 1, 2, 0, 2, 3});
        b.count = 6;
        b.interleaved = 1;
        b.diffuseTexture = diffuse;
        b.material.shaderType = Render::ShaderTypeName::map2d;
        b.material.cullMode = 2;
        mesh.batches = {b};
        return mesh;
    }
    uint32_t solid(std::array<uint8_t, 4> c) { return texture(1, 1, {c[0], c[1], c[2], c[3]}); }
    Map2DShader* shader() { return shaderOf<Map2DShader>(); }
};

TEST_F(Map2DShaderTest, PlainTilesShareOneProgramAndContrastCompilesASecondOnce)
{
    Render::RenderableMesh a = tile(solid({200, 100, 50, 255}));
    a.batches[0].material.color[0] = 0.5f;  // material colour multiplies
    Render::RenderableMesh b = tile(solid({0, 0, 255, 255}));
    draw(a);
    ASSERT_NE(shader(), nullptr);
    EXPECT_EQ(context->shaderList()[a.shaderIndex].get(), shader());
    EXPECT_TRUE(near(pixel(16, 16), {100, 100, 50, 255}));
    draw(b);
    EXPECT_TRUE(near(pixel(16, 16), {0, 0, 255, 255}));
    EXPECT_EQ(shader()->cachedPrograms(), 1u);

    // Contrast 0.5 from a white map (scale 0.5, bias 0): a second program.
    Render::Map2DTileSettings settings;
    settings.contrastTexture = solid({255, 255, 255, 255});
    settings.contrastScale = 0.5f;
    b.batches[0].material.style = &settings;
    for (int i = 0; i < 2; ++i) {
        draw(b);
        EXPECT_TRUE(near(pixel(16, 16), {0, 0, 128, 255}));
    }
    EXPECT_EQ(shader()->cachedPrograms(), 2u);

    // A "highdynamicrange" tile is drawn by this shader too; a mixed mesh is not.
    b.batches[0].material.style = nullptr;
    b.batches[0].material.shaderType = Render::ShaderTypeName::highDynamicRange;
    EXPECT_TRUE(shader()->canRender(b));
    b.batches.push_back(b.batches[0]);
    b.batches[1].material.shaderType = nullptr;
    EXPECT_FALSE(shader()->canRender(b));
}

TEST_F(Map2DShaderTest, SharedColourTableHitsTheFirstAndLastTexelCentres)
{
    Render::RenderOptions& o = context->renderOptions;
    o.colorTransform = o.colorTransformForward = true;
    o.colorTable = {{0.1f, 0, 0, 1}, {0.3f, 0, 0, 1}, {0.6f, 0, 0, 1}, {0.9f, 0, 0, 1}};
    o.colorTableRevision = 1;
    Render::Map2DTileSettings settings;
    settings.useSharedColorTable = 1;
    struct Case {
        uint8_t red;
        int want;
    };
    for (const Case& c : {Case{0, 26}, Case{255, 230}}) {
        SCOPED_TRACE(int(c.red));
        Render::RenderableMesh mesh = tile(solid({c.red, 0, 0, 255}));
        mesh.batches[0].material.style = &settings;
        draw(mesh);
        EXPECT_TRUE(near(pixel(16, 16), {c.want, 0, 0, 255}));
    }
    EXPECT_FLOAT_EQ(shader()->sharedTableScale()[0], 0.75f);
    EXPECT_FLOAT_EQ(shader()->sharedTableOffset()[3], 0.125f);
    EXPECT_NE(shader()->sharedTableTexture(), 0u);

    // An emptied table (new revision) drops the texture and the look-up.
    o.colorTable.clear();
    o.colorTableRevision = 2;
    Render::RenderableMesh mesh = tile(solid({255, 0, 0, 255}));
    mesh.batches[0].material.style = &settings;
    draw(mesh);
    EXPECT_EQ(shader()->sharedTableTexture(), 0u);
    EXPECT_TRUE(near(pixel(16, 16), {255, 0, 0, 255}));
}

TEST_F(Map2DShaderTest, MaterialFlagsSelectNdviChannelRotationAndGrey)
{
    struct Case {
        const char* name;
        std::array<uint8_t, 4> texel;
        uint32_t materialFlags;
        bool grey;
        std::array<int, 4> want;
    };
    const Case cases[] = {
        {"ndvi", {51, 0, 0, 153}, Map2DShader::NdviBit, false, {191, 191, 191, 255}},
        {"rotation", {10, 20, 30, 255}, Map2DShader::RotateChannels, false, {255, 10, 20, 255}},
        {"grey from red", {90, 20, 30, 255}, 0, true, {90, 90, 90, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clear(0, 0, 0, 1);
        Render::Map2DTileSettings settings;
        settings.grayscale = c.grey ? 1 : 0;
        Render::RenderableMesh mesh = tile(solid(c.texel));
        mesh.batches[0].material.flags = c.materialFlags;
        mesh.batches[0].material.style = &settings;
        draw(mesh);
        EXPECT_TRUE(near(pixel(16, 16), c.want));
    }
}

TEST_F(Map2DShaderTest, MaskFillMakesPartialMaskOpaqueAndDiscardsEmptyTexels)
{
    // Mask: left half alpha 0.5, right half 0. Blended over black.
    const uint32_t mask = texture(2, 1, {0, 0, 0, 128, 0, 0, 0, 0});
    Render::Map2DTileSettings settings;
    Render::RenderableMesh mesh = tile(solid({0, 255, 0, 255}));
    Render::MeshBatch& b = mesh.batches[0];
    b.layerTextures[0] = mask;
    b.material.blendMode = 1;
    b.material.style = &settings;
    draw(mesh);
    EXPECT_TRUE(near(pixel(8, 16), {0, 128, 0, 255}, 3));  // half covered
    EXPECT_TRUE(near(pixel(24, 16), {0, 0, 0, 255}));

    clear(0, 0, 0, 1);
    settings.maskFill = 1;
    draw(mesh);
    EXPECT_TRUE(near(pixel(8, 16), {0, 255, 0, 255}));  // the fill draw is opaque
    EXPECT_TRUE(near(pixel(24, 16), {0, 0, 0, 255}));   // discarded
}

TEST_F(Map2DShaderTest, EpipolarTilesAreRaysCutWithThePlane)
{
    // Directions (x, y, -1) meet the plane z = -1 at (x, y): the corners at
    // three times the distance still land on the quad (-0.5..0.5).
    const float far[4][3] = {{-1.5f, -1.5f, -3}, {1.5f, -1.5f, -3}, {1.5f, 1.5f, -3}, {-1.5f, 1.5f, -3}};
    Render::Map2DTileSettings settings;
    settings.epd = -1.0f;
    Render::RenderableMesh mesh = tile(solid({255, 255, 0, 255}), far);
    mesh.batches[0].material.flags = Map2DShader::EpipolarBit;
    mesh.batches[0].material.style = &settings;
    context->renderOptions.epipolarNormal = {0, 0, 1, 0};
    draw(mesh);
    EXPECT_TRUE(near(pixel(16, 16), {255, 255, 0, 255}));
    EXPECT_TRUE(near(pixel(10, 10), {255, 255, 0, 255}));
    EXPECT_TRUE(near(pixel(6, 6), {0, 0, 0, 255}));

    // Rays that leave the plane behind them are culled.
    clear(0, 0, 0, 1);
    context->renderOptions.epipolarNormal = {0, 0, -1, 0};
    settings.epd = 1.0f;
    draw(mesh);
    EXPECT_TRUE(near(pixel(16, 16), {0, 0, 0, 255}));
}

TEST_F(Map2DShaderTest, PassRulesAndTilesWithoutTexture)
{
    // Plain map tiles stay out of the HDR pass; bit 11 lets them in.
    Render::RenderableMesh mesh = tile(solid({255, 255, 255, 255}));
    draw(mesh, Render::RenderReason::HDRPASS);
    EXPECT_TRUE(near(pixel(16, 16), {0, 0, 0, 255}));
    mesh.batches[0].material.flags = Map2DShader::HdrPassBit;
    draw(mesh, Render::RenderReason::HDRPASS);
    // There the alpha is the material's, marked -1 (written as 0).
    EXPECT_TRUE(near(pixel(16, 16), {255, 255, 255, 0}));

    // UV clip to the left half.
    clear(0, 0, 0, 1);
    Render::Map2DTileSettings settings;
    settings.uvClip[1] = 0.5f;
    mesh.batches[0].material.flags = Map2DShader::UvClipBit;
    mesh.batches[0].material.style = &settings;
    draw(mesh);
    EXPECT_TRUE(near(pixel(8, 16), {255, 255, 255, 255}));
    EXPECT_TRUE(near(pixel(24, 16), {0, 0, 0, 255}));

    // Without a diffuse texture only depth is written.
    clear(0, 0, 0, 1);
    Render::RenderableMesh bare = tile(0);
    draw(bare);
    EXPECT_TRUE(near(pixel(16, 16), {0, 0, 0, 255}));
}

TEST_F(Map2DShaderTest, AFailedCompileIsLoggedOnceAndTheTileSkipped)
{
    Render::OGL20::setProgramSourceHook([](Render::OGL20::ProgramSource& s) {
        if (s.shader == "Map2DShader" && s.program != "normals")
            s.fragment += "this does not compile";
    });
    Render::RenderableMesh mesh = tile(solid({255, 255, 255, 255}));
    draw(mesh);
    draw(mesh);
    Render::OGL20::setProgramSourceHook(nullptr);
    EXPECT_TRUE(near(pixel(16, 16), {0, 0, 0, 255}));
    EXPECT_EQ(countContaining("Map2DShader : "), 1u);
    // The assembled text is logged before the device's error.
    size_t text = warnings().size(), error = warnings().size();
    for (size_t i = 0; i < warnings().size(); ++i) {
        if (warnings()[i].rfind("\n", 0) == 0 && warnings()[i].find("gl_FragColor = color;") != std::string::npos)
            text = std::min(text, i);
        if (warnings()[i].rfind("Map2DShader : ", 0) == 0)
            error = std::min(error, i);
    }
    EXPECT_LT(text, error);
    EXPECT_LT(error, warnings().size());
    EXPECT_EQ(shader()->cachedPrograms(), 1u);
}

} // namespace
