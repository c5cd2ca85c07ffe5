#include "Resource/Texture.h"
#include "ResourceTest/TestSupport.h"

#include "Foundation/Clock.h"
#include "Foundation/Log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

using namespace Render;
using namespace ResourceTest;

namespace {

struct Created {
    uint32_t id, type;
    int32_t width, height;
    uint32_t flags;
};
struct Updated {
    uint32_t id;
    int32_t level, width, height;
    std::vector<uint8_t> pixels;
};

class FakeDevice : public ITextureDevice {
public:
    uint32_t createTexture(uint32_t type, int32_t width, int32_t height, int32_t, uint32_t flags) override
    {
        if (failCreate)
            return 0;
        created.push_back({++next, type, width, height, flags});
        return next;
    }
    void updateTexture(uint32_t texture, int32_t level, int32_t width, int32_t height,
                       const std::vector<uint8_t>& pixels) override
    {
        updated.push_back({texture, level, width, height, pixels});
    }
    void destroyTexture(uint32_t texture) override { destroyed.push_back(texture); }
    bool supportsNonPowerOfTwo() override { return npot; }
    int32_t formatOf(const Tarv::Bitmap&) override { return 1; }

    std::vector<Created> created;
    std::vector<Updated> updated;
    std::vector<uint32_t> destroyed;
    uint32_t next = 0;
    bool npot = false;
    bool failCreate = false;
};

FakeDevice* gDevice = nullptr;
ITextureDevice* resolve()
{
    return gDevice;
}

std::string png(int32_t width, int32_t height, uint8_t value = 100, int32_t channels = 4)
{
    std::vector<uint8_t> pixels(size_t(width) * height * channels, value);
    for (size_t i = 3; channels == 4 && i < pixels.size(); i += 4)
        pixels[i] = 128;  // alpha
    std::vector<uint8_t> out;
    EXPECT_TRUE(Tarv::Bitmap::writePNG(pixels.data(), width, height, channels, out));
    return std::string(out.begin(), out.end());
}

class TextureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Foundation::Clock::initialize();
        Resource::setApiThread(true);
        gDevice = &device;
        setTextureDeviceResolver(&resolve);
        Resource::Manager::create(2, 100, 100);
        manager = Resource::Manager::instance().get();
        source = new MapSource("Files");
        manager->addSyncSource(source, 2);
        manager->start();
    }
    void TearDown() override
    {
        Resource::Manager::destroy();
        setTextureDeviceResolver(nullptr);
        gDevice = nullptr;
        Resource::setApiThread(false);
    }
    bool settle() { return pumpUntil(*manager, [&] { return !manager->hasJobs(-1); }); }

    FakeDevice device;
    Resource::Manager* manager = nullptr;
    MapSource* source = nullptr;
};

TEST_F(TextureTest, PowerOfTwoConversionByOptionsAndDevice)
{
    source->data["img"] = png(300, 200);
    struct Case {
        int32_t options;
        bool npot;
        int32_t width, height;
        bool padded;
    };
    for (Case c : {Case{0, false, 256, 128, false}, Case{1, false, 512, 256, true}, Case{8, true, 256, 128, false},
                   Case{1, true, 300, 200, false}}) {
        device.npot = c.npot;
        device.created.clear();
        TextureResource texture(1, "img", c.options | TextureOption::Unique);
        ASSERT_TRUE(settle());
        ASSERT_EQ(texture.data->getState(), Resource::Handler::Active) << c.options;
        ASSERT_EQ(device.created.size(), 1u);
        EXPECT_EQ(device.created[0].width, c.width) << c.options;
        EXPECT_EQ(device.created[0].height, c.height) << c.options;
        EXPECT_EQ(texture.data->padToPowerOfTwo, c.padded);
        EXPECT_EQ(texture.data->expectedWidth, 300);
        EXPECT_EQ(texture.data->expectedHeight, 200);
        EXPECT_TRUE(texture.data->image.pixels.empty());  // freed after the upload
        EXPECT_EQ(texture.data->image.width, c.width);    // the size stays
        const uint32_t flags = ITextureDevice::Linear | ((c.options & 8) ? ITextureDevice::Repeat : 0u);
        EXPECT_EQ(device.created[0].flags, flags);
    }
}

TEST_F(TextureTest, CpuOnlyKeepsPixelsAndSecondLoadIsIgnored)
{
    source->data["cpu"] = png(64, 64);
    source->data["other"] = png(32, 32);
    TextureResource cpu(1, "cpu", TextureOption::CpuOnly);
    ASSERT_TRUE(settle());
    EXPECT_EQ(cpu.data->getState(), Resource::Handler::Active);
    EXPECT_TRUE(device.created.empty());
    EXPECT_FALSE(cpu.data->image.pixels.empty());

    TextureResource gpu(1, "cpu", 0);
    ASSERT_TRUE(settle());
    ASSERT_NE(gpu.data->textureId, 0u);
    gpu.load(1, "other", 0, 0);
    EXPECT_EQ(gpu.requestRecord.url, "cpu");
    EXPECT_FALSE(manager->hasJobs(-1));

    Tarv::Bitmap pixels;
    pixels.allocate(8, 8, 2, 7);
    TextureResource fromPixels(1, pixels, 8, 8, TextureOption::CpuOnly);
    EXPECT_EQ(fromPixels.data->getState(), Resource::Handler::Active);
}

TEST_F(TextureTest, SharingAndReloadOfAnotherSize)
{
    source->data["shared"] = png(64, 64);
    TextureResource a(1, "shared", 0);
    TextureResource b(1, "shared", 0);
    EXPECT_EQ(a.data, b.data);
    TextureResource c(1, "shared", TextureOption::Unique);
    EXPECT_NE(a.data, c.data);
    ASSERT_TRUE(settle());
    EXPECT_EQ(device.created.size(), 2u);

    const uint32_t first = c.data->textureId;
    source->data["shared"] = png(128, 128);
    c.request();
    ASSERT_TRUE(settle());
    EXPECT_EQ(device.destroyed, std::vector<uint32_t>{first});
    EXPECT_EQ(device.created.back().width, 128);
    EXPECT_NE(c.data->textureId, first);
}

TEST_F(TextureTest, FailedDecodeFailsAndCreateFailureRetries)
{
    source->data["bad"] = "not an image";
    TextureResource bad(1, "bad", 0);
    ASSERT_TRUE(settle());
    EXPECT_EQ(bad.data->getState(), Resource::Handler::Failed);

    source->data["good"] = png(16, 16);
    device.failCreate = true;
    TextureResource retry(1, "good", 0);
    ASSERT_TRUE(pumpUntil(*manager, [&] { return retry.data->getState() == Resource::Handler::Activating; }));
    for (int i = 0; i < 5; ++i)
        manager->update(-1, true);
    EXPECT_EQ(retry.data->getState(), Resource::Handler::Activating);
    device.failCreate = false;
    ASSERT_TRUE(settle());
    EXPECT_EQ(retry.data->getState(), Resource::Handler::Active);
}

// The warning names the url and says why the decoder refused the bytes.
TEST_F(TextureTest, FailedDecodeLogsTheDecodersReason)
{
    std::mutex mutex;
    std::vector<std::string> lines;
    Foundation::Log::setSink([&](int, const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(text);
    });
    std::string damaged = png(4, 4);
    damaged[16 + 3] ^= 0x01;  // IHDR width, its CRC left as it was
    source->data["damaged.png"] = damaged;
    TextureResource bad(1, "damaged.png", 0);
    const bool settled = settle();
    Foundation::Log::setSink(nullptr);
    ASSERT_TRUE(settled);
    EXPECT_EQ(bad.data->getState(), Resource::Handler::Failed);
    const bool named = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("Failed to load damaged.png: PNG: IHDR: CRC error") != std::string::npos;
    });
    EXPECT_TRUE(named) << ::testing::PrintToString(lines);
}

TEST_F(TextureTest, NormalMapChainLevelsAndSmallImages)
{
    source->data["normal"] = png(16, 16, 200);
    TextureResource normal(1, "normal", TextureOption::NormalMapChain);
    ASSERT_TRUE(settle());
    ASSERT_EQ(device.created.size(), 1u);
    EXPECT_EQ(device.created[0].flags, ITextureDevice::Linear | ITextureDevice::CallerMipChain);
    // n = 4: levels 0 (decoded), 1 to 3 blended by 1/3 .. 3/3, then the flat 1 x 1.
    ASSERT_EQ(device.updated.size(), 5u);
    EXPECT_EQ(device.updated[3].width, 2);
    EXPECT_EQ(device.updated[3].pixels[0], 128);  // fully blended to the flat normal
    EXPECT_EQ(device.updated[4].pixels, (std::vector<uint8_t>{0x80, 0x80, 0xFF, 0x00}));

    device.updated.clear();
    source->data["tiny"] = png(2, 2);
    TextureResource tiny(1, "tiny", TextureOption::NormalMapChain);
    ASSERT_TRUE(settle());
    EXPECT_EQ(device.updated.size(), 1u);  // level 0 alone
}

TEST_F(TextureTest, PremultiplyOnlyTouchesRgba)
{
    source->data["rgba"] = png(4, 4, 200, 4);
    source->data["rgb"] = png(4, 4, 200, 3);
    TextureResource rgba(1, "rgba", TextureOption::PremultiplyAlpha);
    TextureResource rgb(1, "rgb", TextureOption::PremultiplyAlpha);
    ASSERT_TRUE(settle());
    ASSERT_EQ(device.updated.size(), 2u);
    for (const Updated& u : device.updated)
        EXPECT_EQ(u.pixels[0], u.id == rgba.data->textureId ? 200 * 128 / 255 : 200);
}

void addFaces(MapSource& source, const std::string& prefix, int levels, int side, const std::string& skip = "")
{
    for (int k = 0; k < (levels ? levels : 1); ++k)
        for (const char* suffix : {"xp", "xn", "yp", "yn", "zp", "zn"}) {
            const std::string url = prefix + suffix + (levels ? std::to_string(k) : "");
            if (url != skip)
                source.data[url] = png(std::max(side >> k, 1), std::max(side >> k, 1), uint8_t(10 + k));
        }
}

TEST_F(TextureTest, CubeMapUploadsAllFacesOnce)
{
    addFaces(*source, "a/b_", 0, 8);
    auto cube = TextureCubeMapResource::create(1, "a/b_");
    ASSERT_TRUE(settle());
    ASSERT_NE(cube->data->textureId, 0u);
    ASSERT_EQ(device.created.size(), 1u);
    EXPECT_EQ(device.created[0].type, ITextureDevice::kTextureCubeMap);
    EXPECT_EQ(device.created[0].flags, 4u);
    EXPECT_EQ(device.updated.size(), 6u);
    EXPECT_TRUE(cube->data->faces.empty());
    EXPECT_EQ(source->loads.load(), 6);

    addFaces(*source, "c/d_", 3, 8);
    auto levelled = TextureCubeMapResource::create(1, "c/d_", 3);
    ASSERT_TRUE(settle());
    ASSERT_NE(levelled->data->textureId, 0u);
    EXPECT_EQ(device.created.back().flags, 68u);
    ASSERT_EQ(device.updated.size(), 6u + 18u);
    for (int i = 0; i < 18; ++i)
        EXPECT_EQ(device.updated[6 + i].level, i / 6);
}

TEST_F(TextureTest, CubeMapWithMissingOrMismatchedFace)
{
    addFaces(*source, "m_", 0, 8, "m_zp");
    {
        auto missing = TextureCubeMapResource::create(1, "m_");
        ASSERT_TRUE(settle());
        EXPECT_EQ(missing->data->textureId, 0u);
        // The handle goes while a face never arrived: nothing is left behind
        // (the leak checker watches the face/cube links).
    }
    addFaces(*source, "s_", 0, 8);
    source->data["s_yn"] = png(4, 4);
    auto mismatched = TextureCubeMapResource::create(1, "s_");
    ASSERT_TRUE(settle());
    EXPECT_EQ(mismatched->data->textureId, 0u);
    EXPECT_TRUE(device.created.empty());
}

TEST(EnvironmentMapDescription, ParseCases)
{
    EnvironmentMapDescription d;
    ASSERT_TRUE(EnvironmentMapDescription::parse(
        R"({"irradiance-lods": 5, "radiance-path": "radiance/rad_", "irradiance-path": "irr/i_",
            "SH-coefficients": [[1, 2, 3], [4, 5, 6]], "other": {"x": 1}})",
        d));
    EXPECT_EQ(d.irradianceLods, 5);
    EXPECT_EQ(d.radiancePath, "radiance/rad_");
    ASSERT_EQ(d.shCoefficients.size(), 2u);
    EXPECT_FLOAT_EQ(d.shCoefficients[1][2], 6.0f);
    ASSERT_TRUE(EnvironmentMapDescription::parse("{}", d));
    EXPECT_EQ(d.irradianceLods, 1);
    for (const char* bad : {R"({"irradiance-lods": "abc"})", R"({"irradiance-lods": 1e20})",
                            R"({"SH-coefficients": [1]})", "[]", "not json", ""})
        EXPECT_FALSE(EnvironmentMapDescription::parse(bad, d)) << bad;
}

TEST_F(TextureTest, EnvironmentMapLoadsBothCubeMaps)
{
    source->data["env/studio.json"] = R"({"irradiance-lods": 2, "radiance-path": "rad_", "irradiance-path": "irr_"})";
    addFaces(*source, "env/rad_", 0, 4);
    addFaces(*source, "env/irr_", 2, 4);
    EnvironmentMapResource env;
    env.load(1, "env/studio.json");
    EXPECT_FALSE(env.isReady());
    ASSERT_TRUE(pumpUntil(*manager, [&] { return env.isReady(); }));
    EXPECT_NE(env.radianceTextureId, env.irradianceTextureId);
    EXPECT_EQ(env.data->description.irradianceLods, 2);

    source->data["broken.json"] = R"({"irradiance-lods": "abc"})";
    EnvironmentMapResource broken;
    broken.load(1, "broken.json");
    ASSERT_TRUE(settle());
    EXPECT_FALSE(broken.isReady());
    EXPECT_FALSE(broken.data->radiance);
}

} // namespace
