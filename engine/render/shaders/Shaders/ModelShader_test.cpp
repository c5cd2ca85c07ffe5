// The model shader's texture budget and program texts, and how it reads a
// batch's parameter block (drawn on Mesa, pixels read back).

#include "Shaders/ModelShader.h"
#include "Shaders/ShaderTestSupport.h"

#include <gtest/gtest.h>

namespace {

using Render::OGL20::ModelShader;

TEST(ModelShaderBudget, DropsTexturesInOrderUntilTheUnitsSuffice)
{
    // Base colour, normal, metallic-roughness, occlusion, emissive on 8 units:
    // 4 + 5 + BRDF = 10; occlusion and BRDF go, no warning.
    bool over = true;
    const uint32_t textures = 0x1 | 0x10 | 0x20 | 0x40 | 0x80 | 0x100;
    EXPECT_EQ(ModelShader::selectSamplerBudget(textures, false, 8, &over), textures & ~0x80u);
    EXPECT_FALSE(over);
    // With a cell-id texture and batch ids: 14 needed, four dropped, still 10 > 8.
    const uint32_t more = textures | 0x4000000 | 0x1000;
    EXPECT_EQ(ModelShader::selectSamplerBudget(more, false, 8, &over), 0x1u | 0x10 | 0x100 | 0x4000000 | 0x1000);
    EXPECT_TRUE(over);
    // Devices with more than 14 units keep everything (and gain the BRDF bit).
    EXPECT_EQ(ModelShader::selectSamplerBudget(more, false, 16, &over), more | 0x4000);
    // Flat shading keeps positions, normals, both coordinate sets, base colour,
    // cell id, batch colours and the alpha cut-off, and drops the BRDF bit.
    EXPECT_EQ(ModelShader::selectSamplerBudget(0xFFFFFFFu, true, 16), 0x0C00121Bu | 0x400);
}

TEST(ModelShaderBudget, DefinesFollowTheKey)
{
    const std::string vertex = ModelShader::definesFor(0x1 | 0x2 | 0x8000 | 0x100000 | 0x10, 0);
    EXPECT_NE(vertex.find("#define HAS_NORMALS\n"), std::string::npos);
    EXPECT_NE(vertex.find("#define HAS_MORPH_WEIGHTS\n"), std::string::npos);
    EXPECT_NE(vertex.find("#define HAS_TARGET_POS0\n"), std::string::npos);
    EXPECT_NE(vertex.find("#define HAS_TARGET_NORM1\n"), std::string::npos);
    EXPECT_EQ(vertex.find("HAS_BASECOLORMAP"), std::string::npos);  // fragment only
    const std::string fragment = ModelShader::definesFor(0x1 | 0x10 | 0x4000 | 0x200, 1);
    EXPECT_NE(fragment.find("#define HAS_BASECOLORMAP\n"), std::string::npos);
    EXPECT_NE(fragment.find("#define HAS_BRDF_TEXUTRE\n"), std::string::npos);
    EXPECT_NE(fragment.find("#define ALPHA_CUTOFF\n"), std::string::npos);
    EXPECT_EQ(fragment.find("MORPH"), std::string::npos);
}

// One triangle over the middle of the view drawn by the model shader, its
// winding clockwise as seen by the camera (a back face).
class ModelShaderDraw : public ShaderTesting::ShaderTest {
protected:
    void drawTriangle(const Render::ModelShaderParameters* parameters, uint32_t reason, int32_t cullMode = 2)
    {
        static const float kPositions[3][3] = {{-0.8f, -0.8f, 0}, {0, 0.8f, 0}, {0.8f, -0.8f, 0}};
        data.variantKey = Render::ModelVariantKey::Positions;
        data.settings = parameters;
        const uint8_t id[4] = {10, 20, 30, 0};
        std::copy(id, id + 4, data.selectionColor);
        Render::MeshBatch batch;
        batch.vertexBuffers[0] = vertexBuffer(kPositions, sizeof kPositions);
        batch.streamStrides[0] = 12;
        batch.count = 3;
        batch.material.shaderType = Render::ShaderTypeName::model;
        batch.material.style = &data;
        batch.material.cullMode = cullMode;
        const float green[4] = {0, 1, 0, 1};
        std::copy(green, green + 4, batch.material.color);
        mesh.batches = {batch};
        draw(mesh, reason);
    }
    Render::ModelBatchData data;
    Render::RenderableMesh mesh;
};

TEST_F(ModelShaderDraw, TheBlockDecidesPickAlphaCullingAndTheOverrideColour)
{
    using ShaderTesting::near;
    // Defaults: the batch's own cull mode (back faces culled), nothing drawn.
    drawTriangle(nullptr, Render::RenderReason::SELECTION, 0);
    EXPECT_TRUE(near(pixel(16, 14), {0, 0, 0, 255}));

    // Double-sided: the back face is drawn; the pick pass writes the batch's
    // id bytes with the block's pick alpha.
    Render::ModelShaderParameters twoSided;
    twoSided.mDoubleSided = true;
    twoSided.mPickAlpha = 77;
    drawTriangle(&twoSided, Render::RenderReason::SELECTION, 0);
    EXPECT_TRUE(near(pixel(16, 14), {10, 20, 30, 77}));

    // The lit pass draws the material's green; with the override, red.
    clear(0, 0, 0, 1);
    Render::ModelShaderParameters plain;
    drawTriangle(&plain, Render::RenderReason::NORMAL);
    std::array<int, 4> lit = pixel(16, 14);
    EXPECT_GT(lit[1], 40);
    EXPECT_GT(lit[1], 3 * lit[0]);
    clear(0, 0, 0, 1);
    Render::ModelShaderParameters overridden;
    overridden.mOverrideMaterial = true;
    drawTriangle(&overridden, Render::RenderReason::NORMAL);
    lit = pixel(16, 14);
    EXPECT_GT(lit[0], 40);
    EXPECT_GT(lit[0], 3 * lit[1]);
}

} // namespace
