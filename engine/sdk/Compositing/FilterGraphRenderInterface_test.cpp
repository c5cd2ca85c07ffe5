#include "Compositing/FilterGraphRenderInterface.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "Image/Bitmap.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"
#include "Tarv/EngineLog.h"
#include "Tarv/SdkTestSupport.h"
#include "context/IContext.h"
#include "Utils/FullDiskLimit.h"

namespace {

using namespace Tarv::RenderCore;
using Compositing::FilterGraphRenderInterface;

// A device whose texture formats, frame buffer sizes and read-back a test sets.
class ScriptedDevice : public IDevice {
public:
    uint32_t createVertexBuffer(uint32_t, const void*, bool) override { return 0; }
    uint32_t createIndexBuffer(uint32_t, const void*, bool) override { return 0; }
    void updateBuffer(uint32_t, uint32_t, uint32_t, const void*) override {}
    void destroyBuffer(uint32_t) override {}
    uint32_t createTexture(TextureTarget target, int32_t w, int32_t h, TextureFormat f, uint32_t flags,
                           uint16_t) override
    {
        tried.push_back(static_cast<int>(f));
        EXPECT_EQ(target, TextureTarget::Texture2D);
        EXPECT_EQ(w, 1269);
        EXPECT_EQ(h, 667);
        EXPECT_EQ(flags, 4u);
        return supported.count(static_cast<int>(f)) ? 100 + static_cast<uint32_t>(f) : 0;
    }
    void uploadTexture(uint32_t, int32_t, const void*) override {}
    // Texture 9 is unknown to the device: deleting it leaves a pending error.
    void destroyTexture(uint32_t id) override
    {
        if (id == 9)
            setPendingError(1281);
    }
    void getViewport(int32_t&, int32_t&, int32_t&, int32_t&) override {}
    void setViewport(int32_t x, int32_t y, int32_t w, int32_t h) override { viewport = {x, y, w, h}; }
    void setScissor(int32_t x, int32_t y, int32_t w, int32_t h) override { scissor = {x, y, w, h}; }
    uint32_t createFrameBuffer(uint32_t, uint32_t, uint32_t flags) override
    {
        frameBufferFlags.push_back(flags);
        return failFrameBuffers ? 0 : 7;
    }
    void resizeFrameBuffer(uint32_t id, int32_t w, int32_t h, bool) override { resized.push_back({int(id), w, h}); }
    void destroyFrameBuffer(uint32_t) override {}
    int32_t getFrameBufferWidth(uint32_t) override { return 256; }
    int32_t getFrameBufferHeight(uint32_t) override { return 128; }
    int32_t getTextureWidth(uint32_t) override { return 256; }
    int32_t getTextureHeight(uint32_t) override { return 128; }
    void clear(uint32_t flags, const float* color, float, int32_t, int32_t, int32_t, int32_t, int32_t) override
    {
        clears.push_back({flags, color != nullptr && color[0] == 1.0f});
    }
    void drawArrays(PrimitiveType, int32_t, int32_t) override {}
    void drawIndexed(PrimitiveType, int32_t, int32_t) override {}
    bool commitState(uint32_t) override { return true; }
    void resetBindings() override {}
    void bindFrameBuffer(uint32_t id, int32_t, int32_t) override { bound.push_back(id); }
    bool readPixelsRGBA8(int, int, int w, int h, void* out) override
    {
        if (pixels.size() != static_cast<size_t>(w * h * 4))
            return false;
        std::copy(pixels.begin(), pixels.end(), static_cast<uint8_t*>(out));
        return true;
    }
    void setCaps(uint64_t caps) { caps_ = caps; }

    std::set<int> supported{1};
    std::vector<int> tried;
    std::vector<int> viewport, scissor;
    std::vector<uint32_t> frameBufferFlags, bound;
    std::vector<std::vector<int>> resized;
    std::vector<std::pair<uint32_t, bool>> clears;
    std::vector<uint8_t> pixels;
    bool failFrameBuffers = false;
};

class QuietRenderer : public IRenderer {
public:
    using IRenderer::IRenderer;
    void setCullMode(CullMode) override {}
    void setColorMask(bool, bool, bool, bool) override {}
    void setBlendFunc(BlendFactor, BlendFactor) override {}
    void setBlendMode(BlendModes) override {}
    void setDepthFunc(CompareFunc) override {}
    void setDepthFuncAndWrite(CompareFunc f, bool write) override { depthStates.push_back({int(f), write}); }
    void setStencil(CompareFunc, StencilOp, StencilOp, StencilOp, uint32_t, uint32_t, int32_t) override {}
    void setStencilWriteMask(uint32_t) override {}
    void setLineWidth(float) override {}
    void setState(RenderSwitch, bool) override {}
    std::vector<std::pair<int, bool>> depthStates;
};

class BareContext : public Render::IContext {
public:
    BareContext() : BareContext(std::make_unique<ScriptedDevice>()) {}
    void createShaders() override {}
    void releaseHook() override {}
    void preReleaseHook() override {}
    bool initializeDevice(const Render::ContextParameters&) override { return true; }
    void releaseBackEnd() override {}
    void applyRenderState(const Render::RenderState&, bool) override {}
    void saveHostState() override {}
    void restoreHostState() override {}
    void beginComposite(const Foundation::Camera&, const Render::RenderOptions&) override {}

    ScriptedDevice& device;
    QuietRenderer& renderer;

private:
    // The context owns device and renderer; the references are the test's views.
    explicit BareContext(std::unique_ptr<ScriptedDevice> owned)
        : BareContext(owned.get(), std::make_unique<QuietRenderer>(owned.get()))
    {
        attachDevice(Render::ContextTextOptions(), std::move(owned), std::move(ownedRenderer_));
    }
    BareContext(ScriptedDevice* d, std::unique_ptr<QuietRenderer> r)
        : device(*d), renderer(*r), ownedRenderer_(std::move(r))
    {
    }
    std::unique_ptr<QuietRenderer> ownedRenderer_;
};

BareContext* gContext = nullptr;

class RenderInterfaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gContext = &context;
        FilterGraphRenderInterface::setContextSource([]() -> Render::IContext* { return gContext; });
        log.clear();
    }
    void TearDown() override
    {
        FilterGraphRenderInterface::setContextSource(nullptr);
        gContext = nullptr;
    }
    std::vector<std::pair<int, std::string>> lines() const { return log.lines(); }

    SdkTesting::LogRecorder log;
    BareContext context;
    FilterGraphRenderInterface services;
};

TEST_F(RenderInterfaceTest, TextureFormatFallBacks)
{
    const char* k32 = "(FilterGraph) Warning: 32 bits per channel float texture not supported, will attempt 16 bits.";
    const char* k16F =
        "(FilterGraph) Warning: 16 bits per channel float texture not supported, attempting 16 bit integer texture.";
    struct Case {
        std::set<std::string> options;
        std::set<int> supported;
        std::vector<int> tried;
        uint32_t texture;
        std::vector<std::pair<int, std::string>> log;
    };
    const Case cases[] = {
        {{"32F"}, {1, 14}, {15, 14}, 114, {{Tarv::LogWarning, k32}}},
        {{}, {1}, {1}, 101, {}},
        {{"16F"}, {1}, {14, 19, 1}, 101,
         {{Tarv::LogWarning, k16F},
          {Tarv::LogWarning,
           "(FilterGraph) Warning: 16 bits per channel integer texture not supported, attempting 8 bit integer texture."}}},
        {{"16I", "32F"}, {19}, {15, 14, 19}, 119, {{Tarv::LogWarning, k32}, {Tarv::LogWarning, k16F}}},
    };
    for (const Case& c : cases) {
        log.clear();
        context.device.tried.clear();
        context.device.supported = c.supported;
        EXPECT_EQ(services.createTexture("RGBA", c.options), c.texture);
        EXPECT_EQ(context.device.tried, c.tried);
        EXPECT_EQ(lines(), c.log);
    }
    EXPECT_FALSE(services.errorFlag);
}

TEST_F(RenderInterfaceTest, DepthAndUnknownTextures)
{
    context.device.setCaps(0);
    EXPECT_EQ(services.createTexture("DEPTH", {}), 0u);
    EXPECT_TRUE(context.device.tried.empty());
    EXPECT_TRUE(lines().empty());

    context.device.setCaps(DeviceCaps::DepthTextures);
    context.device.supported = {16};
    EXPECT_EQ(services.createTexture("DEPTH", {}), 116u);
    context.device.supported = {};
    EXPECT_EQ(services.createTexture("DEPTHRGBA", {}), 0u);
    EXPECT_FALSE(services.errorFlag);
    EXPECT_EQ(lines(), (std::vector<std::pair<int, std::string>>{
                           {Tarv::LogWarning, "(FilterGraph) Warning: Failed to create texture: createTexture("
                                              "TextureTypes::Tex2D, 1269, 667, TextureFormats::BGRA8)."}}));

    log.clear();
    EXPECT_EQ(services.createTexture("FOO", {}), 0u);
    EXPECT_TRUE(services.errorFlag);
    EXPECT_TRUE(log.contains(Tarv::LogError, "(FilterGraph) Error: Texture type 'FOO' not supported by render interface."));
}

TEST_F(RenderInterfaceTest, FrameBuffersViewportsAndClears)
{
    context.currentTarget = 3;
    services.setCanvas(10, 20, 300, 200);
    EXPECT_EQ(context.getWidth(), 300);

    services.setFrameBuffer(5);
    EXPECT_EQ(context.device.viewport, (std::vector<int>{0, 0, 256, 128}));
    EXPECT_EQ(context.device.scissor, (std::vector<int>{0, 0, 256, 128}));
    services.setFrameBuffer(0);
    EXPECT_EQ(context.device.viewport, (std::vector<int>{10, 20, 300, 200}));
    services.setFrameBuffer(3);
    EXPECT_EQ(context.device.scissor, (std::vector<int>{10, 20, 300, 200}));

    services.clearFrameBuffer(0, true, true, false);
    services.clearFrameBuffer(5, false, false, true);
    services.clearFrameBuffer(5, true, false, false);
    services.clearFrameBuffer(5, false, true, false);
    services.clearFrameBuffer(5, false, false, false);
    EXPECT_EQ(context.device.clears,
              (std::vector<std::pair<uint32_t, bool>>{{6, false}, {7, true}, {1, false}, {6, false}}));
    EXPECT_EQ(context.renderer.depthStates.size(), 5u);
    EXPECT_EQ(context.renderer.depthStates[0], (std::pair<int, bool>{0, true}));

    // The target and the window keep their size; others follow the context.
    services.resizeToCanvas(3);
    services.resizeToCanvas(0);
    services.resizeToCanvas(5);
    EXPECT_EQ(context.device.resized, (std::vector<std::vector<int>>{{5, 300, 200}}));
    EXPECT_TRUE(services.textureMatchesTarget(0, 5));
    EXPECT_TRUE(services.textureMatchesTarget(9, 5));
    EXPECT_FALSE(services.textureMatchesTarget(9, 0));

    EXPECT_EQ(services.createFrameBuffer(1, 0, true), 7u);
    EXPECT_EQ(services.createFrameBuffer(1, 2, true), 7u);
    EXPECT_EQ(context.device.frameBufferFlags, (std::vector<uint32_t>{FrameBufferFlags::DepthStencilRenderbuffer, 0}));
    context.device.failFrameBuffers = true;
    EXPECT_EQ(services.createFrameBuffer(1, 0, false), 0u);
    EXPECT_TRUE(services.errorFlag);
    EXPECT_TRUE(log.contains(Tarv::LogError, "(FilterGraph) Error: Failed to create frame buffer object."));
}

TEST_F(RenderInterfaceTest, DeviceErrorIsReportedOnceAndCleared)
{
    EXPECT_EQ(services.getDeviceError(), 0);
    services.destroyTexture(4);
    EXPECT_TRUE(lines().empty());
    services.destroyTexture(9);
    EXPECT_EQ(lines(), (std::vector<std::pair<int, std::string>>{
                           {Tarv::LogWarning, "(FilterGraph) Warning: Device error 1281 during call to destroyTexture(9)."}}));
    // The warning consumed the code: the next check finds the device clean.
    EXPECT_EQ(services.getDeviceError(), 0);
    context.device.setPendingError(1282);
    EXPECT_EQ(services.getDeviceError(), 1282);
    EXPECT_EQ(services.getDeviceError(), 0);
}

TEST_F(RenderInterfaceTest, DumpFlipsRowsAndSplitsAlpha)
{
    services.setCanvas(0, 0, 2, 2);
    // Bottom row first: red, green; then the top row: blue, white.
    context.device.pixels = {255, 0, 0, 10, 0, 255, 0, 20, 0, 0, 255, 30, 255, 255, 255, 40};
    // Named for this process: test runs of other build folders share the folder.
    const std::string own = std::to_string(getpid());
    const std::string rgb = ::testing::TempDir() + "fg_dump_rgb-" + own + ".png";
    const std::string alpha = ::testing::TempDir() + "fg_dump_alpha-" + own + ".png";
    services.saveFrameBufferPng(rgb, alpha);

    auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<uint8_t> pixels;
        int32_t w = 0, h = 0, channels = 0;
        EXPECT_TRUE(Tarv::Bitmap::decodePNG(bytes.data(), static_cast<uint32_t>(bytes.size()), pixels, w, h, channels));
        EXPECT_EQ(w, 2);
        EXPECT_EQ(h, 2);
        EXPECT_EQ(channels, 3);
        return pixels;
    };
    EXPECT_EQ(read(rgb), (std::vector<uint8_t>{0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 255, 0}));
    EXPECT_EQ(read(alpha), (std::vector<uint8_t>{30, 30, 30, 40, 40, 40, 10, 10, 10, 20, 20, 20}));
    std::remove(rgb.c_str());
    std::remove(alpha.c_str());

    // A failed read-back writes nothing.
    context.device.pixels.clear();
    services.saveFrameBufferPng(rgb, "");
    EXPECT_FALSE(std::ifstream(rgb).good());
}

// A dump picture that cannot be written (its folder missing, a folder in its
// place, a full disk) is logged with the file and the system's reason, once
// for the pictures of a dump; no temporary file stays and a picture of an
// earlier dump stays whole. A picture written again ends the run of failures.
TEST_F(RenderInterfaceTest, ADumpPictureThatCannotBeWrittenIsLoggedOnceAndLeavesNothingBehind)
{
    services.setCanvas(0, 0, 2, 2);
    const std::vector<uint8_t> frame = {255, 0, 0, 10, 0, 255, 0, 20, 0, 0, 255, 30, 255, 255, 255, 40};
    const std::string folder = ::testing::TempDir() + "fg_dump_failures-" + std::to_string(getpid());
    struct Removed {
        std::string path;
        ~Removed() { std::filesystem::remove_all(path); }
    } removed{folder};
    // A picture written first: no earlier test's failure holds the log back.
    std::filesystem::create_directories(folder);
    context.device.pixels = frame;
    services.saveFrameBufferPng(folder + "/first_RGB.png", "");
    ASSERT_TRUE(std::filesystem::exists(folder + "/first_RGB.png"));
    struct Case {
        const char* name;
        const char* rgb;  // under the folder
        bool folderInPlace, fullDisk;
        const char* reason;
    };
    const Case cases[] = {
        {"folder missing", "absent/node_RGB.png", false, false, "No such file or directory"},
        {"folder in the file's place", "node_RGB.png", true, false, "Is a directory"},
        {"full disk", "node_RGB.png", false, true, "File too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        const std::string rgb = folder + "/" + c.rgb, alpha = folder + "/node_ALPHA.png";
        if (c.folderInPlace) {
            std::filesystem::create_directory(rgb);
            std::filesystem::create_directory(alpha);
        } else if (c.fullDisk) {
            std::ofstream(rgb, std::ios::binary) << "earlier dump";
        }
        context.device.pixels = frame;
        const size_t before = lines().size();
        {
            std::unique_ptr<TestSupport::FullDiskLimit> full(c.fullDisk ? new TestSupport::FullDiskLimit : nullptr);
            services.saveFrameBufferPng(rgb, c.fullDisk || c.folderInPlace ? alpha : "");
            context.device.pixels = frame;
            services.saveFrameBufferPng(rgb, "");
        }
        const std::vector<std::pair<int, std::string>> all = lines();
        const std::vector<std::pair<int, std::string>> logged(all.begin() + static_cast<long>(before), all.end());
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0].first, Tarv::LogWarning);
        EXPECT_NE(logged[0].second.find("frame buffer dump not written: cannot write " + rgb + ": " + c.reason),
                  std::string::npos)
            << logged[0].second;
        for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
            EXPECT_EQ(e.path().string().find(".part"), std::string::npos) << e.path();
        if (c.fullDisk) {
            std::ifstream in(rgb, std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "earlier dump");
        }
        // Room again: the picture is written, and the next failure is logged anew.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        context.device.pixels = frame;
        services.saveFrameBufferPng(folder + "/node_RGB.png", "");
        EXPECT_TRUE(std::filesystem::exists(folder + "/node_RGB.png"));
        EXPECT_EQ(lines().size(), before + 1);
    }
    context.device.pixels = frame;
    const size_t before = lines().size();
    services.saveFrameBufferPng(folder + "/absent/node_RGB.png", "");
    EXPECT_EQ(lines().size(), before + 1);
}

TEST_F(RenderInterfaceTest, WithoutContextNothingIsCreated)
{
    gContext = nullptr;
    EXPECT_EQ(services.createFrameBuffer(1, 0, true), 0u);
    EXPECT_EQ(services.getWidth(), 0);
    services.setFrameBuffer(4);
    services.clearFrameBuffer(4, true, true, true);
    EXPECT_TRUE(services.errorFlag);
}

} // namespace
