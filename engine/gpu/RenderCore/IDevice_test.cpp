#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Tarv::RenderCore;

std::vector<std::string> gInfo, gWarnings, gErrors;

void capture(std::vector<std::string>& sink, const char* format, va_list args)
{
    char buffer[4096];
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    sink.push_back(buffer);
}
void infoSink(const char* f, ...) { va_list a; va_start(a, f); capture(gInfo, f, a); va_end(a); }
void warningSink(const char* f, ...) { va_list a; va_start(a, f); capture(gWarnings, f, a); va_end(a); }
void errorSink(const char* f, ...) { va_list a; va_start(a, f); capture(gErrors, f, a); va_end(a); }

// A device that records what the interface asks of it.
class RecordingDevice : public IDevice {
public:
    uint32_t createVertexBuffer(uint32_t, const void*, bool) override { return 0; }
    uint32_t createIndexBuffer(uint32_t, const void*, bool) override { return 0; }
    void updateBuffer(uint32_t, uint32_t, uint32_t, const void*) override {}
    void destroyBuffer(uint32_t id) override { log.push_back("buffer " + std::to_string(id)); }
    uint32_t createTexture(TextureTarget, int32_t, int32_t, TextureFormat, uint32_t, uint16_t) override { return 0; }
    void uploadTexture(uint32_t, int32_t, const void*) override {}
    void destroyTexture(uint32_t id) override { log.push_back("texture " + std::to_string(id)); }
    void getViewport(int32_t&, int32_t&, int32_t&, int32_t&) override {}
    void setViewport(int32_t, int32_t, int32_t, int32_t) override {}
    void setScissor(int32_t, int32_t, int32_t, int32_t) override {}
    uint32_t createFrameBuffer(uint32_t, uint32_t, uint32_t) override { return 0; }
    void resizeFrameBuffer(uint32_t id, int32_t w, int32_t h, bool) override
    {
        log.push_back("resize " + std::to_string(id) + " " + std::to_string(w));
        flags[id - 1] |= FrameBufferFlags::Used;
    }
    void destroyFrameBuffer(uint32_t id) override { log.push_back("fb " + std::to_string(id)); }
    uint32_t getFrameBufferFlags(uint32_t id) override { return flags[id - 1]; }
    void setFrameBufferFlags(uint32_t id, uint32_t f) override { flags[id - 1] = f; }
    uint32_t getFrameBufferCount() override { return static_cast<uint32_t>(flags.size()); }
    void clear(uint32_t, const float*, float, int32_t, int32_t, int32_t, int32_t, int32_t) override {}
    void drawArrays(PrimitiveType, int32_t, int32_t) override {}
    void drawIndexed(PrimitiveType, int32_t, int32_t) override {}
    bool commitState(uint32_t) override { return true; }
    void resetBindings() override {}
    void bindFrameBuffer(uint32_t id, int32_t, int32_t) override { log.push_back("bind " + std::to_string(id)); }
    void beginFrame() override { log.push_back("beginFrame"); }
    void endFrame() override { log.push_back("endFrame"); }
    void destroyShader(int32_t id) override { log.push_back("shader " + std::to_string(id)); }

    std::vector<uint32_t> flags;
    std::vector<std::string> log;
};

class RecordingRenderer : public IRenderer {
public:
    using IRenderer::IRenderer;
    void setCullMode(CullMode) override {}
    void setColorMask(bool, bool, bool, bool) override {}
    void setBlendFunc(BlendFactor, BlendFactor) override {}
    void setBlendMode(BlendModes) override {}
    void setDepthFunc(CompareFunc) override {}
    void setDepthFuncAndWrite(CompareFunc, bool) override {}
    void setStencil(CompareFunc, StencilOp, StencilOp, StencilOp, uint32_t, uint32_t, int32_t) override {}
    void setStencilWriteMask(uint32_t) override {}
    void setLineWidth(float) override {}
    void setState(RenderSwitch, bool) override {}
};

class DeviceBase : public ::testing::Test {
protected:
    void SetUp() override
    {
        gInfo.clear();
        gWarnings.clear();
        gErrors.clear();
        setLogCallbacks(infoSink, warningSink, errorSink);
    }
    void TearDown() override { setLogCallbacks(nullptr, nullptr, nullptr); }
};

VertexElement element(const char* name, VertexElementType type, int stream, int count, int divisor = 0)
{
    VertexElement e;
    e.name = name;
    e.type = type;
    e.stream = stream;
    e.count = count;
    e.divisor = divisor;
    return e;
}

TEST_F(DeviceBase, VertexDeclarationsAreSharedLimitedAndNamesUnique)
{
    RecordingDevice device;
    std::vector<VertexElement> many(17);
    for (int i = 0; i < 17; ++i)
        many[i] = element(("a" + std::to_string(i)).c_str(), VertexElementType::Float, 0, 1);
    EXPECT_EQ(device.createVertexDeclaration(17, many.data()), 0u);
    EXPECT_TRUE(gErrors.empty());
    EXPECT_EQ(device.createVertexDeclaration(16, many.data()), 1u);

    VertexElement a[] = {element("position", VertexElementType::Float, 0, 3)};
    VertexElement b[] = {element("position", VertexElementType::Float, 0, 3, 1)};
    const uint32_t id = device.createVertexDeclaration(1, a);
    EXPECT_EQ(id, 2u);
    EXPECT_EQ(device.createVertexDeclaration(1, b), id);  // divisor is not compared

    VertexElement dup[] = {element("position", VertexElementType::Float, 0, 3),
                           element("position", VertexElementType::Float, 1, 3)};
    EXPECT_EQ(device.createVertexDeclaration(2, dup), 0u);
    ASSERT_EQ(gErrors.size(), 1u);
    EXPECT_NE(gErrors[0].find("duplicate names (position)"), std::string::npos);
    EXPECT_EQ(device.createVertexDeclaration(0, nullptr), 3u);
}

TEST_F(DeviceBase, VertexLayoutCountsPerStreamAndRefusesBadStreams)
{
    VertexElement e[] = {element("p", VertexElementType::Float, 0, 3),
                         element("c", VertexElementType::UnsignedByteNormalized, 0, 4),
                         element("uv", VertexElementType::Float, 1, 2), element("bad", VertexElementType::Float, 16, 2)};
    EXPECT_EQ(computeVertexLayout(4, e), 16);
    EXPECT_EQ(e[0].offset, 0);
    EXPECT_EQ(e[1].offset, 12);
    EXPECT_EQ(e[2].offset, 0);
    EXPECT_EQ(e[3].offset, 0);
    EXPECT_EQ(gErrors.size(), 1u);
}

TEST_F(DeviceBase, TextureSizes)
{
    struct Case {
        TextureFormat format;
        int w, h, d;
        uint64_t bytes;
    } cases[] = {{TextureFormat::RGBA8, 256, 256, 1, 262144}, {TextureFormat::DXT1, 2, 2, 1, 8},
                 {TextureFormat::DXT5, 8, 8, 1, 64},          {TextureFormat::PVRTC_RGB_2BPP, 8, 8, 1, 16},
                 {TextureFormat::R16F, 10, 10, 1, 200},       {TextureFormat::Invalid, 10, 10, 1, 0},
                 {TextureFormat::RGB16, 2, 3, 4, 144},        {TextureFormat::ETC1, 8, 8, 1, 32}};
    for (const Case& c : cases)
        EXPECT_EQ(computeTextureSize(nullptr, c.format, c.w, c.h, c.d), c.bytes) << int(c.format);
}

TEST_F(DeviceBase, BaseBodiesAndLogCallbacks)
{
    RecordingDevice device;
    EXPECT_EQ(device.getStereoEye(), StereoEye::None);
    EXPECT_EQ(device.getFrameBuffer(), 0u);
    EXPECT_EQ(device.getDeviceFlags(), 4u);
    EXPECT_EQ(device.getCaps(), 0x100u);
    device.drawArraysInstanced(PrimitiveType::Triangles, 0, 3, 2);
    ASSERT_EQ(gWarnings.size(), 1u);
    EXPECT_EQ(gWarnings[0], "Draw instanced is not implemented on this platform");
    device.setFrameBuffer(7);
    EXPECT_EQ(device.getFrameBuffer(), 7u);

    setLogCallbacks(nullptr, warningSink, errorSink);
    logInfo("gone %d", 1);
    logWarning("kept %d", 2);
    EXPECT_TRUE(gInfo.empty());
    EXPECT_EQ(gWarnings.back(), "kept 2");
}

// Records the draws and uniforms a run gives the base device's calls, with
// the buffers bound at each draw.
class RunRecordingDevice : public RecordingDevice {
public:
    void setUniform(int32_t location, UniformType type, const void* data, int32_t count) override
    {
        log.push_back("uniform " + std::to_string(location) + " " + std::to_string(int(type)) + " " +
                      std::to_string(int(static_cast<const float*>(data)[12])) + " x" + std::to_string(count));
    }
    void drawArrays(PrimitiveType primitive, int32_t first, int32_t end) override
    {
        log.push_back("arrays " + std::to_string(int(primitive)) + " " + std::to_string(first) + "-" +
                      std::to_string(end) + " " + bound());
    }
    void drawIndexed(PrimitiveType primitive, int32_t first, int32_t count) override
    {
        log.push_back("indexed " + std::to_string(int(primitive)) + " " + std::to_string(first) + "+" +
                      std::to_string(count) + " " + bound());
    }

private:
    std::string bound() const
    {
        return "vb " + std::to_string(streams_[0].buffer) + "/" + std::to_string(streams_[0].stride) + " ib " +
               std::to_string(currentIndexBuffer_) + (indexWidth_ == 1 ? "/16" : "/32");
    }
};

// The base body of a run: each draw as a single draw sets and draws it, in
// order; the texture matrix only where the setup names its location.
TEST_F(DeviceBase, ARunDrawsAsItsSingleDrawsWould)
{
    float placeA[16] = {}, placeB[16] = {}, texture[16] = {};
    placeA[12] = 3;
    placeB[12] = 4;
    texture[12] = 9;
    IDevice::RunDraw draws[2];
    draws[0].vertexBuffer = 7;
    draws[0].count = 6;
    draws[0].matrix = placeA;
    draws[0].textureMatrix = texture;
    draws[1].vertexBuffer = 8;
    draws[1].indexBuffer = 11;
    draws[1].sixteenBitIndices = true;
    draws[1].first = 12;
    draws[1].count = 3;
    draws[1].matrix = placeB;
    draws[1].textureMatrix = texture;
    IDevice::RunSetup setup;
    setup.stride = 16;
    setup.matrixLocation = 2;
    setup.textureMatrixLocation = 5;
    RunRecordingDevice device;
    device.drawRun(setup, draws, 2);
    const std::vector<std::string> withTexture = {
        "uniform 2 4 3 x1", "uniform 5 4 9 x1", "arrays 4 0-6 vb 7/16 ib 0/32",
        "uniform 2 4 4 x1", "uniform 5 4 9 x1", "indexed 4 12+3 vb 8/16 ib 11/16",
    };
    EXPECT_EQ(device.log, withTexture);
    device.log.clear();
    setup.textureMatrixLocation = -1;
    device.drawRun(setup, draws, 1);
    EXPECT_EQ(device.log, (std::vector<std::string>{"uniform 2 4 3 x1", "arrays 4 0-6 vb 7/16 ib 0/32"}));
}

TEST_F(DeviceBase, TrimShrinksOnlyIdleTransientFrameBuffers)
{
    RecordingDevice device;
    device.flags = {FrameBufferFlags::Transient | FrameBufferFlags::Used, FrameBufferFlags::Transient, 0,
                    FrameBufferFlags::Used};
    device.trimFrameBuffers();
    EXPECT_EQ(device.flags[0], FrameBufferFlags::Transient);
    EXPECT_EQ(device.flags[2], 0u);
    EXPECT_EQ(device.flags[3], FrameBufferFlags::Used);
    EXPECT_EQ(device.log, (std::vector<std::string>{"resize 2 64"}));
}

TEST_F(DeviceBase, RendererFramesNestAndFlushQueuedDeletionsOnce)
{
    RecordingDevice device;
    RecordingRenderer renderer(&device);
    renderer.queueTextureDeletion(3);
    renderer.queueBufferDeletion(2);
    renderer.beginFrame();
    renderer.beginFrame();
    renderer.endFrame();
    renderer.endFrame();
    EXPECT_EQ(device.log, (std::vector<std::string>{"beginFrame", "buffer 2", "texture 3", "endFrame"}));

    // An unmatched end goes negative without reaching the device.
    device.log.clear();
    renderer.endFrame();
    renderer.beginFrame();
    EXPECT_TRUE(device.log.empty());
    renderer.beginFrame();
    EXPECT_EQ(device.log, (std::vector<std::string>{"beginFrame"}));
}

TEST_F(DeviceBase, DeletionsQueuedFromOtherThreadsAreNotLost)
{
    RecordingDevice device;
    RecordingRenderer renderer(&device);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&renderer, t] {
            for (uint32_t i = 0; i < 50; ++i)
                renderer.queueBufferDeletion(t * 100 + i + 1);
        });
    for (int f = 0; f < 20; ++f) {
        renderer.beginFrame();
        renderer.endFrame();
    }
    for (auto& th : threads)
        th.join();
    renderer.flushDeletions();
    size_t buffers = 0;
    for (const std::string& s : device.log)
        buffers += s.rfind("buffer ", 0) == 0;
    EXPECT_EQ(buffers, 200u);
}

} // namespace
