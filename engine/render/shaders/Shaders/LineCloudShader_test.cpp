#include <gtest/gtest.h>

#include <cstring>

#include "Render/RenderableLineCloud.h"
#include "Shaders/LineCloudShader.h"
#include "Shaders/ShaderTestSupport.h"

namespace {

using ShaderTesting::near;
using Render::RenderableLineCloud;

class LineCloudShaderTest : public ShaderTesting::ShaderTest {
protected:
    struct Coloured {
        uint32_t rgba;
        float x, y, z;
    };
    // Device pixel of a clip-space position (the test camera is the identity).
    std::array<int, 4> at(float x, float y) { return pixel(int((x + 1) * 0.5f * kSize), int((y + 1) * 0.5f * kSize)); }

    RenderableLineCloud colouredCloud(const std::vector<Coloured>& vertices, int32_t primitive)
    {
        RenderableLineCloud cloud;
        cloud.primitive = primitive;
        cloud.vertexBuffer = vertexBuffer(vertices.data(), vertices.size() * sizeof(Coloured));
        cloud.vertexCount = uint32_t(vertices.size());
        cloud.depthWrite = true;
        cloud.stateFlags |= Tarv::IRender::Renderable::kReady;
        cloud.options.pointSize = 4;
        return cloud;
    }
};

const std::array<int, 4> kBlack = {0, 0, 0, 255};

TEST_F(LineCloudShaderTest, ColouredPointsAndLinesTakeTheirVertexColours)
{
    RenderableLineCloud points = colouredCloud({{0xFF0000FFu, -0.5f, -0.5f, 0}, {0xFF00FF00u, 0.5f, 0.5f, 0}},
                                               RenderableLineCloud::Points);
    draw(points);
    EXPECT_TRUE(near(at(-0.5f, -0.5f), {255, 0, 0, 255}));
    EXPECT_TRUE(near(at(0.5f, 0.5f), {0, 255, 0, 255}));
    EXPECT_TRUE(near(at(0, 0), kBlack));
    EXPECT_TRUE(near(at(-0.5f + 0.4f, -0.5f), kBlack)) << "a point of 4 pixels stays small";

    clear(0, 0, 0, 1);
    RenderableLineCloud line = colouredCloud({{0xFFFF0000u, -1, 0, 0}, {0xFFFF0000u, 1, 0, 0}}, RenderableLineCloud::Lines);
    line.options.lineWidth = 1;
    draw(line);
    int blue = 0;
    for (int x = 0; x < kSize; ++x)
        for (int y = kSize / 2 - 1; y <= kSize / 2; ++y)
            blue += pixel(x, y)[2] > 200 ? 1 : 0;
    EXPECT_GE(blue, kSize - 2) << "a horizontal line across";

    // The selection pass draws only clouds with element ids.
    clear(0, 0, 0, 1);
    draw(points, Render::RenderReason::SELECTION);
    EXPECT_TRUE(near(at(-0.5f, -0.5f), kBlack));
}

TEST_F(LineCloudShaderTest, ColourMatrixNdviAndLuminance)
{
    // A colour matrix that swaps red and blue.
    RenderableLineCloud points = colouredCloud({{0xFF0000FFu, 0, 0, 0}}, RenderableLineCloud::Points);
    float swap[16] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1};
    std::memcpy(points.options.colorMatrix, swap, sizeof swap);
    draw(points);
    EXPECT_TRUE(near(at(0, 0), {0, 0, 255, 255}));

    // NDVI from red 64 and near infrared (alpha) 192: (0.5 + 1) / 2 = 0.75.
    clear(0, 0, 0, 1);
    RenderableLineCloud ndvi = colouredCloud({{0xC0000040u, 0, 0, 0}}, RenderableLineCloud::Points);
    ndvi.options.flags = Render::LineCloudOptions::Ndvi | Render::LineCloudOptions::Nrg;
    draw(ndvi);
    EXPECT_TRUE(near(at(0, 0), {191, 191, 191, 255}, 3));

    // 16-bit luminance before the position, scaled into [0, 1].
    clear(0, 0, 0, 1);
    struct Luminance16 {
        uint16_t value;
        float x, y, z;
    } __attribute__((packed));
    const Luminance16 grey[1] = {{1000, 0, 0, 0}};
    RenderableLineCloud luminance;
    luminance.primitive = RenderableLineCloud::Points;
    luminance.vertexArrayType = 3;
    luminance.vertexBuffer = vertexBuffer(grey, sizeof grey);
    luminance.vertexCount = 1;
    luminance.options.pointSize = 4;
    luminance.options.valueScale[0] = 1.0f / 2000.0f;
    luminance.stateFlags |= Tarv::IRender::Renderable::kReady;
    draw(luminance);
    EXPECT_TRUE(near(at(0, 0), {128, 128, 128, 255}, 3));
}

TEST_F(LineCloudShaderTest, SpritesAreRoundAndSpheresShaded)
{
    RenderableLineCloud sprites = colouredCloud({{0xFFFFFFFFu, 0, 0, 0}}, RenderableLineCloud::Points);
    sprites.options.pointType = Render::LineCloudOptions::Disc;
    sprites.options.pointSize = 1.0f;   // world units: the disc spans [-0.5, 0.5]
    draw(sprites);
    EXPECT_TRUE(near(at(0, 0), {255, 255, 255, 255}, 3));
    EXPECT_TRUE(near(at(0.3f, 0), {255, 255, 255, 255}, 3));
    EXPECT_TRUE(near(at(0.45f, 0.45f), kBlack)) << "the corner of the sprite's square is outside the disc";

    clear(0, 0, 0, 1);
    RenderableLineCloud spheres = colouredCloud({{0xFFFFFFFFu, 0, 0, 0}}, RenderableLineCloud::Points);
    spheres.options.pointType = Render::LineCloudOptions::Sphere;
    spheres.options.pointSize = 0.5f;
    draw(spheres);
    const auto centre = at(0, 0), rim = at(0.45f, 0);
    EXPECT_GT(centre[0], 200);
    EXPECT_LT(rim[0], centre[0]) << "shaded towards the rim";
    EXPECT_TRUE(near(at(0.7f, 0.7f), kBlack));
}

TEST_F(LineCloudShaderTest, KeysAndTexts)
{
    RenderableLineCloud cloud;
    cloud.primitive = RenderableLineCloud::Lines;
    const uint64_t key = Render::OGL20::LineCloudShader::programKey(cloud, Render::RenderReason::NORMAL);
    EXPECT_EQ(key >> 32, 1u);
    EXPECT_TRUE(key & Render::OGL20::LineCloudShader::Coloured);
    cloud.options.flags = Render::LineCloudOptions::Ndvi | Render::LineCloudOptions::Nrg;
    const uint32_t flags = uint32_t(Render::OGL20::LineCloudShader::programKey(cloud, Render::RenderReason::NORMAL));
    EXPECT_TRUE(flags & Render::OGL20::LineCloudShader::Ndvi);
    EXPECT_FALSE(flags & Render::OGL20::LineCloudShader::Swizzle) << "NDVI wins over the swizzle";
    EXPECT_TRUE(Render::OGL20::LineCloudShader::vertexText(0).empty()) << "no primitive kind: no program";
}

} // namespace
