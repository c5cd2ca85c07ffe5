#include "Compositing/EnvironmentLighting.h"

#include <gtest/gtest.h>

#include <memory>

#include "Compositing/Composite.h"
#include "Image/Bitmap.h"
#include "gl/GLTestContext.h"
#include "opengl/Device.h"

namespace {

using Compositing::EnvironmentLighting;

// The built-in images have the sizes and channels the textures are made
// for: six 32 x 32 RGB irradiance faces, seven radiance levels of six RGB
// faces from 64 x 64 down to 1 x 1, a 128 x 128 RGBA lookup image.
TEST(EnvironmentLightingImages, DecodeWithTheirSizesAndChannels)
{
    auto expect = [](const EnvironmentLighting::Image& image, int size, int32_t format) {
        Tarv::Bitmap bitmap;
        ASSERT_TRUE(bitmap.decode(image.data, uint32_t(image.size)));
        EXPECT_EQ(bitmap.width, size);
        EXPECT_EQ(bitmap.height, size);
        EXPECT_EQ(bitmap.format, format);
    };
    for (const auto& face : EnvironmentLighting::kIrradianceImages)
        expect(face, 32, Tarv::RGB8);
    for (int level = 0; level < 7; ++level)
        for (const auto& face : EnvironmentLighting::kRadianceImages[level])
            expect(face, 64 >> level, Tarv::RGB8);
    expect(EnvironmentLighting::kBrdfImage, 128, Tarv::RGBA8);
}

class EnvironmentLightingTest : public OrqTesting::GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        if (IsSkipped())
            return;
        device = std::make_unique<Tarv::RenderCore::OGL20::Device>();
        ASSERT_TRUE(device->initialize());
    }
    std::unique_ptr<Tarv::RenderCore::OGL20::Device> device;
};

TEST_F(EnvironmentLightingTest, LoadMakesTheThreeTexturesAndReleaseDestroysThem)
{
    EnvironmentLighting lighting;
    EXPECT_FALSE(lighting.loaded);
    lighting.load(*device);
    EXPECT_TRUE(lighting.loaded);
    EXPECT_NE(lighting.irradianceTexture, 0u);
    EXPECT_NE(lighting.radianceTexture, 0u);
    EXPECT_NE(lighting.brdfTexture, 0u);
    EXPECT_EQ(device->getTextureWidth(lighting.radianceTexture), 64);
    EXPECT_EQ(device->getTextureWidth(lighting.brdfTexture), 128);
    lighting.release(device.get());
    EXPECT_FALSE(lighting.loaded);
    EXPECT_EQ(lighting.irradianceTexture + lighting.radianceTexture + lighting.brdfTexture, 0u);
    EXPECT_EQ(lighting.radianceLevels, 7u);
}

// A face that does not decode leaves its texture out, silently; the others
// are made, and the load counts as done.
TEST_F(EnvironmentLightingTest, AnImageThatDoesNotDecodeLeavesItsTextureOut)
{
    static const uint8_t garbage[] = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
    EnvironmentLighting::Image irradiance[6];
    for (int f = 0; f < 6; ++f)
        irradiance[f] = EnvironmentLighting::kIrradianceImages[f];
    irradiance[3] = {garbage, sizeof(garbage)};
    EnvironmentLighting::Image radiance[7][6];
    for (int level = 0; level < 7; ++level)
        for (int f = 0; f < 6; ++f)
            radiance[level][f] = EnvironmentLighting::kRadianceImages[level][f];
    radiance[0][0] = {garbage, sizeof(garbage)};
    const EnvironmentLighting::Image brdf = {nullptr, 0};

    EnvironmentLighting lighting;
    lighting.irradianceImages = irradiance;
    lighting.load(*device);
    EXPECT_TRUE(lighting.loaded);
    EXPECT_EQ(lighting.irradianceTexture, 0u);
    EXPECT_NE(lighting.radianceTexture, 0u);
    lighting.release(device.get());

    lighting.irradianceImages = EnvironmentLighting::kIrradianceImages;
    lighting.radianceImages = radiance;
    lighting.brdfImage = &brdf;
    lighting.load(*device);
    EXPECT_NE(lighting.irradianceTexture, 0u);
    EXPECT_EQ(lighting.radianceTexture, 0u) << "no level 0 +X face: no radiance map";
    EXPECT_EQ(lighting.brdfTexture, 0u);
    lighting.release(device.get());
}

// The composite loads the textures only once a layer asked for them, hands
// them to its render options, and loads them again after its release.
TEST_F(EnvironmentLightingTest, TheCompositeLoadsThemWhenALayerAsksAndAgainAfterItsRelease)
{
    Compositing::Composite composite(7, 0, false);
    for (int frame = 0; frame < 2; ++frame)
        composite.updateEnvironmentLighting(device.get());
    EXPECT_FALSE(composite.environmentLighting.loaded);
    EXPECT_FALSE(composite.renderOptions.environmentB.set);
    EXPECT_EQ(composite.renderOptions.brdfLookupTexture, 0u);

    composite.needsEnvironmentTextures = true;
    composite.updateEnvironmentLighting(device.get());
    const EnvironmentLighting& lighting = composite.environmentLighting;
    ASSERT_TRUE(lighting.loaded);
    const Render::RenderOptions& options = composite.renderOptions;
    EXPECT_TRUE(options.environmentB.set);
    EXPECT_EQ(options.environmentB.value.x, float(lighting.irradianceTexture));
    EXPECT_EQ(options.environmentB.value.y, float(lighting.radianceTexture));
    EXPECT_EQ(options.environmentB.value.z, 7.0f);
    EXPECT_EQ(options.brdfLookupTexture, lighting.brdfTexture);
    EXPECT_NE(lighting.brdfTexture, 0u);

    composite.release();
    EXPECT_FALSE(lighting.loaded);
    EXPECT_EQ(options.brdfLookupTexture, 0u);
    composite.updateEnvironmentLighting(device.get());
    EXPECT_TRUE(lighting.loaded);
    EXPECT_NE(lighting.irradianceTexture, 0u);
    EXPECT_EQ(options.brdfLookupTexture, lighting.brdfTexture);
    composite.environmentLighting.release(device.get());
}

} // namespace
