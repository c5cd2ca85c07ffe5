// The model shader's texture budget and program texts.

#include "Shaders/ModelShader.h"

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
    // Flat shading keeps positions, normals, both coordinate sets, base colour
    // and cell id, and drops the BRDF bit.
    EXPECT_EQ(ModelShader::selectSamplerBudget(0xFFFFFFFu, true, 16), 0x0C00001Bu | 0x400);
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

} // namespace
