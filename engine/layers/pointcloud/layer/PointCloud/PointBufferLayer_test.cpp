// The point-buffer layer driven through the engine's commands on a real
// OpenGL context: the pick ids all buffers share, the point size of the
// dynamic world mode, the depth clears around the layer's buffers and what
// the layer's reset and its command checks leave behind.
#include "PointCloud/PointBufferLayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "Compositing/Composite.h"
#include "KVTR/Headers.h"
#include "KVTR/TreeHeader.h"
#include "KVTRTest/Encoder.h"
#include "Compositing/CompositeManager.h"
#include "PointCloud/PointCloudLayer.h"
#include "PointCloudTest/CloudWriter.h"
#include "Shaders/PointCloudShader.h"
#include "context/IContext.h"
#include "Resource/FileSystem.h"
#include "Tarv/EngineLogCapture.h"
#include "Tarv/kTerra.h"
#include "gl/GLTestContext.h"

namespace {

// The engine log lines written while a test runs.
using PclLogLines = SdkTesting::EngineLogLines;

std::vector<uint8_t> pclReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void pclWriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Byte position of the first occurrence of `text` at or after `from`.
size_t pclFindBytes(const std::vector<uint8_t>& bytes, const std::string& text, size_t from = 0)
{
    for (size_t i = from; i + text.size() <= bytes.size(); ++i)
        if (std::memcmp(bytes.data() + i, text.data(), text.size()) == 0)
            return i;
    return std::string::npos;
}

struct RawPoint {
    float x, y, z;
    uint8_t r, g, b;
};

constexpr const char* kAttributes = R"([{"name": "X", "type": "F32", "role": "X"}, {"name": "Y", "type": "F32", "role": "Y"},
    {"name": "Z", "type": "F32", "role": "Z"}, {"name": "R", "type": "U8", "role": "R"},
    {"name": "G", "type": "U8", "role": "G"}, {"name": "B", "type": "U8", "role": "B"}])";

class PointBufferLayerTest : public OrqTesting::GLTest {
protected:
    void SetUp() override
    {
        OrqTesting::GLTest::SetUp();
        if (IsSkipped())
            return;
        std::string pattern = (std::filesystem::temp_directory_path() / "orq_point_buffers_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        KVTR::registerPointCloudLayers();
        ASSERT_TRUE(Tarv::kTerra::initialize("{\"diskSources\": [\"" + folder + "\"]}"));
        context = Tarv::kTerra::createContext({}, nullptr);
        ASSERT_NE(context, -1);
        // A 64 x 64 view of x, y in [0, 10.24] looking down from z = 20.
        ASSERT_TRUE(run(R"([{"command": "createComposite", "composite": 1},
            {"command": "setCompositeWindow", "composite": 1, "width": 64, "height": 64},
            {"command": "configure", "composite": 1, "clear-r": 0.25, "clear-g": 0.25, "clear-b": 0.25, "clear-a": 1},
            {"command": "setCameraLookAt", "composite": 1, "position": [5.12, 5.12, 20], "target": [5.12, 5.12, 0],
             "up": [0, 1, 0]},
            {"command": "setCameraOrtho", "composite": 1, "left": -5.12, "right": 5.12, "bottom": -5.12,
             "top": 5.12, "near": 1, "far": 100}])"));
    }
    void TearDown() override
    {
        if (context != -1) {
            std::string reply;
            Tarv::kTerra::execute(context, "{\"command\": \"destroyComposite\", \"composite\": 1}", reply);
            Tarv::kTerra::destroyContext(context);
        }
        Tarv::kTerra::destroy();
        if (!folder.empty())
            Utils::removeDirectoryTree(folder);
    }

    bool run(const std::string& command) { return Tarv::kTerra::execute(context, command, reply); }
    // Runs a command on layer `layer` of the composite.
    bool layerCommand(int layer, const std::string& name, const std::string& members)
    {
        return run("{\"command\": \"" + name + "\", \"composite\": 1, \"layer\": " + std::to_string(layer) +
                   (members.empty() ? "" : ", " + members) + "}");
    }
    bool createLayer(int layer, const std::string& configure)
    {
        return run("{\"command\": \"createLayer\", \"composite\": 1, \"type\": \"KVTRPointBufferLayer\", \"layer\": " +
                   std::to_string(layer) + "}") &&
               layerCommand(layer, "configure", configure);
    }
    KVTR::PointBufferLayer* layer(int id)
    {
        Compositing::Composite* composite = Compositing::CompositeManager::instance()->getComposite(1);
        return composite ? dynamic_cast<KVTR::PointBufferLayer*>(composite->findLayer(id)) : nullptr;
    }
    void writeRaw(const std::string& name, const std::vector<RawPoint>& points)
    {
        std::ofstream file(folder + "/" + name, std::ios::binary);
        for (const RawPoint& p : points) {
            file.write(reinterpret_cast<const char*>(&p.x), 12);
            file.write(reinterpret_cast<const char*>(&p.r), 3);
        }
    }
    // n points on a row at height y, in one colour.
    std::vector<RawPoint> row(int n, float y, float z, uint8_t r, uint8_t g, uint8_t b)
    {
        std::vector<RawPoint> points;
        for (int i = 0; i < n; ++i)
            points.push_back({1.0f + 0.4f * float(i), y, z, r, g, b});
        return points;
    }
    // Renders frames until every active buffer of the layer is on the device.
    bool renderUntilLoaded(int id, int frames = 400)
    {
        for (int i = 0; i < frames; ++i) {
            Tarv::kTerra::render(context, -1);
            KVTR::PointBufferLayer* l = layer(id);
            if (!l)
                return false;
            bool loaded = true;
            for (const auto& buffer : l->activeBuffers())
                loaded = loaded && buffer->renderable.isReady();
            if (loaded)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    unsigned rgb(int x, int y) const { return gl->readPixelRGBA(x, y) >> 8; }
    // Renders frames until `done` holds.
    bool renderUntil(const std::function<bool()>& done, int frames = 300)
    {
        for (int i = 0; i < frames; ++i) {
            Tarv::kTerra::render(context, -1);
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    }
    // A small cloud of one node level or two, written to `name`.
    void writeSmallCloud(const std::string& name, PointCloudTest::WrittenCloud& cloud)
    {
        PointCloudTest::CloudSpec spec;
        spec.pointCount = 3000;
        spec.nodeSize = 2048;
        spec.maxLevel = 8;
        std::string error;
        ASSERT_TRUE(PointCloudTest::writeCloud(folder + "/" + name, spec, cloud, error)) << error;
    }

    std::string folder, reply;
    int context = -1;
};

const std::string kConfigure = std::string("\"default-fading-time\": 0, \"default-attributes\": ") + kAttributes;

TEST_F(PointBufferLayerTest, AllBuffersShareOnePickIdBufferSizedForTheLargest)
{
    writeRaw("ten.raw", row(10, 2, 1, 255, 0, 0));
    writeRaw("five.raw", row(5, 4, 1, 0, 255, 0));
    writeRaw("twenty.raw", row(20, 6, 1, 0, 0, 255));
    ASSERT_TRUE(createLayer(8, kConfigure));
    ASSERT_TRUE(layerCommand(8, "requestPointBufferLoad", "\"url\": \"ten.raw\", \"raw-data\": true"));
    ASSERT_TRUE(renderUntilLoaded(8));
    Tarv::kTerra::render(context, -1);
    KVTR::PointBufferLayer* l = layer(8);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->maxBufferPoints(), 10u);
    EXPECT_EQ(l->pointIds().count(), 10u);
    const uint32_t first = l->pointIds().id();
    ASSERT_NE(first, 0u);

    // A smaller buffer takes the same ids.
    ASSERT_TRUE(layerCommand(8, "requestPointBufferLoad", "\"url\": \"five.raw\", \"raw-data\": true"));
    ASSERT_TRUE(renderUntilLoaded(8));
    Tarv::kTerra::render(context, -1);
    EXPECT_EQ(l->pointIds().id(), first);
    EXPECT_EQ(l->pointIds().count(), 10u);
    for (const auto& buffer : l->activeBuffers())
        EXPECT_EQ(buffer->renderable.pointIdBuffer, first) << buffer->description.url;

    // A larger one makes new ids for all.
    ASSERT_TRUE(layerCommand(8, "requestPointBufferLoad", "\"url\": \"twenty.raw\", \"raw-data\": true"));
    ASSERT_TRUE(renderUntilLoaded(8));
    Tarv::kTerra::render(context, -1);
    EXPECT_EQ(l->maxBufferPoints(), 20u);
    EXPECT_EQ(l->pointIds().count(), 20u);
    ASSERT_EQ(l->activeBuffers().size(), 3u);
    for (const auto& buffer : l->activeBuffers()) {
        EXPECT_EQ(buffer->renderable.pointIdBuffer, l->pointIds().id()) << buffer->description.url;
        EXPECT_EQ(buffer->renderable.pointIdCount, 20u);
    }

    // Entry i: the point's index below the layer's selection index.
    const std::vector<uint32_t> ids = KVTR::PointIdBuffer::values(10, 3);
    ASSERT_EQ(ids.size(), 10u);
    for (uint32_t i = 0; i < 10; ++i)
        EXPECT_EQ(ids[i], (3u << 24) | i);
    EXPECT_EQ(KVTR::PointIdBuffer::values(0x1000001u, 1).back(), (1u << 24) | 0u) << "indices wrap at 24 bits";
}

TEST_F(PointBufferLayerTest, DynamicWorldSizeFollowsTheBuffersAndThePointScale)
{
    ASSERT_TRUE(createLayer(8, kConfigure));
    KVTR::PointBufferLayer* l = layer(8);
    ASSERT_NE(l, nullptr);
    // Without buffers the size moves toward the point scale alone.
    ASSERT_TRUE(layerCommand(8, "setRenderOptions", "\"point-mode\": \"dynamic-world\""));
    Tarv::kTerra::render(context, -1);
    EXPECT_FLOAT_EQ(l->framePointSize(), 1.0f);
    ASSERT_TRUE(layerCommand(8, "setRenderOptions", "\"point-scale\": 2"));
    Tarv::kTerra::render(context, -1);
    EXPECT_FLOAT_EQ(l->framePointSize(), 0.9f * 1.0f + 0.1f * 2.0f);

    // A drawn buffer counts with the spacing of 10 the layer gives buffers;
    // a new mode starts the smoothing over.
    writeRaw("ten.raw", row(10, 2, 1, 255, 0, 0));
    ASSERT_TRUE(layerCommand(8, "requestPointBufferLoad", "\"url\": \"ten.raw\", \"raw-data\": true"));
    ASSERT_TRUE(renderUntilLoaded(8));
    Tarv::kTerra::render(context, -1);
    ASSERT_TRUE(layerCommand(8, "setRenderOptions", "\"point-mode\": \"dynamic-world\", \"point-scale\": 0.5"));
    Tarv::kTerra::render(context, -1);
    EXPECT_FLOAT_EQ(l->framePointSize(), 5.0f);
    ASSERT_EQ(l->activeBuffers().size(), 1u);
    EXPECT_FLOAT_EQ(l->activeBuffers()[0]->program.state.pointSize, 5.0f);

    // Fixed sizes come from "point-size"; a scale of 0 or below is clamped.
    ASSERT_TRUE(layerCommand(8, "setRenderOptions", "\"point-mode\": \"fixed-screen\", \"point-size\": 7, \"point-scale\": 0"));
    Tarv::kTerra::render(context, -1);
    EXPECT_FLOAT_EQ(l->framePointSize(), 7.0f);
    EXPECT_FLOAT_EQ(l->activeBuffers()[0]->program.state.pointSize, 7.0f);
}

// Layer 9 is created after layer 8 and drawn after it: its green points lie
// below layer 8's red ones and are hidden by them, unless layer 9 clears the
// depth before its buffers.
TEST_F(PointBufferLayerTest, ClearDepthBeforeDrawsTheLayerOverNearerPoints)
{
    writeRaw("near.raw", {{5.12f, 5.12f, 5, 255, 0, 0}});
    writeRaw("far.raw", {{5.12f, 5.12f, 1, 0, 255, 0}});
    const std::string big = ", \"setRenderOptions\": {\"point-size\": 12}";
    ASSERT_TRUE(createLayer(8, kConfigure + big));
    ASSERT_TRUE(createLayer(9, kConfigure + big));
    ASSERT_TRUE(layerCommand(8, "requestPointBufferLoad", "\"url\": \"near.raw\", \"raw-data\": true"));
    ASSERT_TRUE(layerCommand(9, "requestPointBufferLoad", "\"url\": \"far.raw\", \"raw-data\": true"));
    ASSERT_TRUE(renderUntilLoaded(8));
    ASSERT_TRUE(renderUntilLoaded(9));
    Tarv::kTerra::render(context, -1);
    EXPECT_EQ(rgb(32, 32), 0xFF0000u) << std::hex << rgb(32, 32);
    ASSERT_TRUE(layerCommand(9, "setRenderOptions", "\"clear-depth-before\": true"));
    Tarv::kTerra::render(context, -1);
    EXPECT_EQ(rgb(32, 32), 0x00FF00u) << std::hex << rgb(32, 32);
    // "depth-test" sets both clears; false draws by depth again.
    ASSERT_TRUE(layerCommand(9, "setRenderOptions", "\"depth-test\": false"));
    Tarv::kTerra::render(context, -1);
    EXPECT_EQ(rgb(32, 32), 0xFF0000u) << std::hex << rgb(32, 32);
    // Additive points add onto what lies in front of them.
    ASSERT_TRUE(layerCommand(9, "setRenderOptions", "\"additive-blending\": true"));
    Tarv::kTerra::render(context, -1);
    EXPECT_EQ(rgb(32, 32), 0xFFFF00u) << std::hex << rgb(32, 32);
}

// Bytes that do not open with a node chunk are raw points, "raw-data" or
// not; raw points that the attribute list cannot take say why.
TEST_F(PointBufferLayerTest, BuffersWithoutANodeChunkAreReadAsRawPoints)
{
    writeRaw("plain.raw", {{5.12f, 5.12f, 1, 0, 0, 255}});
    // Two coordinates only: X and Y, then a colour.
    {
        std::ofstream file(folder + "/flat.raw", std::ios::binary);
        const float xy[2] = {5.12f, 5.12f};
        const uint8_t rgb[3] = {255, 255, 255};
        file.write(reinterpret_cast<const char*>(xy), 8);
        file.write(reinterpret_cast<const char*>(rgb), 3);
    }
    PclLogLines log;
    const std::string big = ", \"setRenderOptions\": {\"point-size\": 12}";
    ASSERT_TRUE(createLayer(8, kConfigure + big));
    ASSERT_TRUE(layerCommand(8, "requestPointBufferLoad", "\"url\": \"plain.raw\""));
    ASSERT_TRUE(renderUntil([&] {
        KVTR::PointBufferLayer* l = layer(8);
        return l && l->activeBuffers().size() == 1 && l->activeBuffers().front()->renderable.isReady();
    })) << log.all();
    Tarv::kTerra::render(context, -1);
    EXPECT_EQ(rgb(32, 32), 0x0000FFu) << std::hex << rgb(32, 32);

    ASSERT_TRUE(layerCommand(8, "requestPointBufferLoad",
                             R"("url": "flat.raw", "attributes": [{"name": "X", "type": "F32", "role": "X"},
                                {"name": "Y", "type": "F32", "role": "Y"}, {"name": "R", "type": "U8", "role": "R"},
                                {"name": "G", "type": "U8", "role": "G"}, {"name": "B", "type": "U8", "role": "B"}])"));
    // Refused by the raw reader (the attribute set-up or the position
    // extraction), not passed over as an unreadable node.
    EXPECT_TRUE(renderUntil([&] { return log.has("read raw buffer : ") || log.has("extractPosition : "); }))
        << log.all();

    // The same bytes said to hold the colour first: the position is read by
    // role, so these points are refused, not drawn at their colours.
    ASSERT_TRUE(layerCommand(8, "requestPointBufferLoad",
                             R"("url": "plain.raw", "attributes": [{"name": "R", "type": "U8", "role": "R"},
                                {"name": "G", "type": "U8", "role": "G"}, {"name": "B", "type": "U8", "role": "B"},
                                {"name": "X", "type": "F32", "role": "X"}, {"name": "Y", "type": "F32", "role": "Y"},
                                {"name": "Z", "type": "F32", "role": "Z"}])"));
    EXPECT_TRUE(renderUntil([&] {
        return log.has("extractPosition : the first three coordinates are not of role X,Y and Z, respectively: cannot "
                       "extract buffer.");
    })) << log.all();
    size_t ready = 0;
    for (const auto& buffer : layer(8)->activeBuffers())
        ready += buffer->renderable.isReady() ? 1 : 0;
    EXPECT_EQ(ready, 1u);
}

TEST_F(PointBufferLayerTest, ConfigureResetsTheLayerAndChecksItsParameters)
{
    writeRaw("ten.raw", row(10, 2, 1, 255, 0, 0));
    ASSERT_TRUE(createLayer(8, kConfigure + ", \"memory-budget\": 1.5, \"setRenderOptions\": {\"point-size\": 4, "
                                            "\"point-style\": \"Disc\", \"additive-blending\": true}"));
    KVTR::PointBufferLayer* l = layer(8);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->memoryBudget(), uint64_t(1) << 20) << "whole megabytes";
    EXPECT_EQ(l->renderOptions().draw.pointStyle, 1u);
    // Requests without an id take one above the largest so far.
    ASSERT_TRUE(layerCommand(8, "requestPointBufferLoad", "\"url\": \"ten.raw\", \"raw-data\": true"));
    ASSERT_TRUE(layerCommand(8, "requestPointBufferLoad", "\"url\": \"ten.raw\", \"raw-data\": true"));
    ASSERT_TRUE(layerCommand(8, "requestPointBufferLoad", "\"url\": \"ten.raw\", \"raw-data\": true, \"buffer-id\": 10"));
    ASSERT_TRUE(layerCommand(8, "requestPointBufferLoad", "\"url\": \"ten.raw\", \"raw-data\": true"));
    std::vector<int32_t> ids;
    for (const auto& buffer : l->activeBuffers())
        ids.push_back(buffer->description.bufferId);
    EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 10, 11}));
    const double* scale = l->activeBuffers()[0]->description.scale;
    EXPECT_EQ(scale[0], 0.001);
    EXPECT_EQ(scale[2], 0.001);
    ASSERT_TRUE(renderUntilLoaded(8));
    Tarv::kTerra::render(context, -1);
    ASSERT_NE(l->pointIds().id(), 0u);

    // Options for another layer are refused and change nothing; 0 and
    // negative ids mean this layer.
    EXPECT_FALSE(layerCommand(8, "setRenderOptions", "\"id\": 9, \"point-style\": \"Sphere\""));
    EXPECT_EQ(l->renderOptions().draw.pointStyle, 1u);
    EXPECT_TRUE(layerCommand(8, "setRenderOptions", "\"id\": -2, \"alpha\": 0.5"));
    EXPECT_TRUE(layerCommand(8, "setRenderOptions", "\"id\": 8, \"alpha\": 1.5"));
    EXPECT_FLOAT_EQ(l->renderOptions().draw.alpha, 0.5f);
    EXPECT_FALSE(layerCommand(8, "setBufferVisible", "\"buffer-id\": 5, \"visible\": false")) << "no such buffer";
    EXPECT_FALSE(layerCommand(8, "setBufferVisible", "\"buffer-id\": 1")) << "visible is mandatory";
    EXPECT_TRUE(layerCommand(8, "setBufferVisible", "\"buffer-id\": 1, \"visible\": false"));

    // A pivot of two numbers fails the command with the error in the reply.
    reply.clear();
    EXPECT_FALSE(layerCommand(8, "setDefaultParameters", "\"default-pivot\": [1, 2]"));
    EXPECT_NE(reply.find("The parameter '(\\\"default-pivot\\\")' does not contain the correct number of items to be "
                         "a vector3 in the KVTRPointBufferLayer command setDefaultParameters"),
              std::string::npos)
        << reply;
    EXPECT_TRUE(layerCommand(8, "setDefaultParameters", "\"default-scale\": {\"x\": 1, \"y\": 2, \"z\": 3}"));

    // configure starts from the defaults: no buffers, no pick ids, the
    // default options, budget and scale; ids start at 1 again.
    ASSERT_TRUE(layerCommand(8, "configure", "\"default-attributes\": " + std::string(kAttributes)));
    EXPECT_TRUE(l->activeBuffers().empty());
    EXPECT_TRUE(l->retiringBuffers().empty());
    EXPECT_EQ(l->pointIds().id(), 0u);
    EXPECT_EQ(l->maxBufferPoints(), 0u);
    EXPECT_EQ(l->memoryBudget(), uint64_t(4000) << 20);
    EXPECT_EQ(l->renderOptions().draw.pointStyle, 0u);
    EXPECT_EQ(l->renderOptions().draw.additiveBlending, 0);
    EXPECT_FLOAT_EQ(l->renderOptions().draw.alpha, 1.0f);
    ASSERT_TRUE(layerCommand(8, "requestPointBufferLoad", "\"url\": \"ten.raw\", \"raw-data\": true"));
    ASSERT_EQ(l->activeBuffers().size(), 1u);
    EXPECT_EQ(l->activeBuffers()[0]->description.bufferId, 1);
    EXPECT_EQ(l->activeBuffers()[0]->description.scale[1], 0.001);
    EXPECT_FLOAT_EQ(l->activeBuffers()[0]->description.fadingTime, 200.0f);

    // A bad attribute list fails configure and leaves no defaults.
    EXPECT_FALSE(layerCommand(8, "configure", "\"default-attributes\": 5"));
    EXPECT_FALSE(layerCommand(8, "requestPointBufferLoad", "\"url\": \"\"")) << "an empty url";
}

// Past the largest int there is no id one above the largest so far: a
// request without "buffer-id" is refused, never given an id that wraps round
// (and may be in use); requests that name a free id still load.
TEST_F(PointBufferLayerTest, RequestsWithoutAnIdAreRefusedOnceTheLargestIdIsUsed)
{
    writeRaw("ten.raw", row(10, 2, 1, 255, 0, 0));
    ASSERT_TRUE(createLayer(8, kConfigure));
    KVTR::PointBufferLayer* l = layer(8);
    ASSERT_NE(l, nullptr);
    const std::string ten = "\"url\": \"ten.raw\", \"raw-data\": true";
    ASSERT_TRUE(layerCommand(8, "requestPointBufferLoad", ten + ", \"buffer-id\": 2147483647"));
    for (const std::string& extra : {std::string(), std::string(", \"buffer-id\": \"seven\"")}) {
        reply.clear();
        EXPECT_FALSE(layerCommand(8, "requestPointBufferLoad", ten + extra)) << extra;
        EXPECT_NE(reply.find("No buffer id is left above the largest one used (2147483647) for a buffer without a "
                             "valid 'buffer-id' (url=ten.raw)"),
                  std::string::npos)
            << reply;
    }
    EXPECT_TRUE(layerCommand(8, "requestPointBufferLoad", ten + ", \"buffer-id\": 5"));
    EXPECT_FALSE(layerCommand(8, "requestPointBufferLoad", ten + ", \"buffer-id\": 2147483647")) << "occupied";
    EXPECT_TRUE(layerCommand(8, "requestPointBufferLoad", ten + ", \"buffer-id\": 2147483647, \"force-load\": true"));
    std::vector<int32_t> ids;
    for (const auto& buffer : l->activeBuffers())
        ids.push_back(buffer->description.bufferId);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<int32_t>{5, 2147483647}));
}

// Fading times of 100 s keep every fade under way for the test's few seconds.
TEST_F(PointBufferLayerTest, ReplacedAndEvictedBuffersFadeOutOnlyAfterTheirSuccessors)
{
    writeRaw("ten.raw", row(10, 2, 1, 255, 0, 0));
    writeRaw("thousand.raw", std::vector<RawPoint>(1000, RawPoint{5, 5, 1, 0, 255, 0}));
    ASSERT_TRUE(createLayer(8, kConfigure));
    KVTR::PointBufferLayer* l = layer(8);
    ASSERT_NE(l, nullptr);

    // A replacement of buffer 7 keeps the old one whole while the new one
    // loads and fades in; one without fading time lets the old one go.
    ASSERT_TRUE(layerCommand(8, "requestPointBufferLoad", "\"url\": \"ten.raw\", \"raw-data\": true, \"buffer-id\": 7"));
    ASSERT_TRUE(renderUntilLoaded(8));
    EXPECT_FALSE(layerCommand(8, "requestPointBufferLoad", "\"url\": \"ten.raw\", \"raw-data\": true, \"buffer-id\": 7"))
        << "an occupied id";
    ASSERT_TRUE(layerCommand(8, "requestPointBufferLoad",
                             "\"url\": \"thousand.raw\", \"raw-data\": true, \"buffer-id\": 7, \"force-load\": true, "
                             "\"fading-time\": 100000"));
    ASSERT_EQ(l->retiringBuffers().size(), 1u);
    ASSERT_TRUE(renderUntilLoaded(8));
    Tarv::kTerra::render(context, -1);
    ASSERT_EQ(l->retiringBuffers().size(), 1u) << "held while its successor fades in";
    const Render::RenderableKVTR& old = l->retiringBuffers()[0]->renderable;
    EXPECT_EQ(old.pointsToDraw, 10u);
    EXPECT_EQ(old.fadeFactor, 2.0f);
    ASSERT_EQ(l->activeBuffers().size(), 1u);
    const Render::RenderableKVTR& fresh = l->activeBuffers()[0]->renderable;
    EXPECT_EQ(fresh.pointsToDraw, 1000u);
    EXPECT_LT(fresh.fadeFactor, 0.1f) << "fading in by transparency";
    ASSERT_TRUE(layerCommand(8, "requestPointBufferLoad",
                             "\"url\": \"ten.raw\", \"raw-data\": true, \"buffer-id\": 7, \"force-load\": true"));
    ASSERT_TRUE(renderUntilLoaded(8));
    Tarv::kTerra::render(context, -1);
    // The first is gone (no fading time); the second fades out over its own.
    ASSERT_EQ(l->retiringBuffers().size(), 1u);
    EXPECT_EQ(l->retiringBuffers()[0]->renderable.pointCount, 1000u);
    EXPECT_GT(l->retiringBuffers()[0]->renderable.fadeFactor, 0.9f);
    EXPECT_LT(l->retiringBuffers()[0]->renderable.fadeFactor, 1.0f);

    // A replaced buffer that never loaded is dropped once its time is over.
    ASSERT_TRUE(layerCommand(8, "requestPointBufferLoad", "\"url\": \"missing.raw\", \"raw-data\": true, \"buffer-id\": 3"));
    ASSERT_TRUE(layerCommand(8, "requestPointBufferLoad",
                             "\"url\": \"ten.raw\", \"raw-data\": true, \"buffer-id\": 3, \"force-load\": true"));
    ASSERT_TRUE(renderUntilLoaded(8));
    Tarv::kTerra::render(context, -1);
    for (const auto& buffer : l->retiringBuffers())
        EXPECT_NE(buffer->description.bufferId, 3);

    // Sequential fading draws a growing share of the points, all opaque.
    ASSERT_TRUE(layerCommand(8, "configure", kConfigure + ", \"fading-mode\": \"sequential\""));
    ASSERT_TRUE(layerCommand(8, "requestPointBufferLoad", "\"url\": \"thousand.raw\", \"raw-data\": true, \"fading-time\": 100000"));
    ASSERT_TRUE(renderUntilLoaded(8));
    Tarv::kTerra::render(context, -1);
    ASSERT_EQ(l->activeBuffers().size(), 1u);
    EXPECT_LT(l->activeBuffers()[0]->renderable.pointsToDraw, 100u);
    EXPECT_EQ(l->activeBuffers()[0]->renderable.fadeFactor, 2.0f);
    // Only exactly "sequential" selects it.
    ASSERT_TRUE(layerCommand(8, "configure", kConfigure + ", \"fading-mode\": \"Sequential\""));
    ASSERT_TRUE(layerCommand(8, "requestPointBufferLoad", "\"url\": \"thousand.raw\", \"raw-data\": true, \"fading-time\": 100000"));
    ASSERT_TRUE(renderUntilLoaded(8));
    Tarv::kTerra::render(context, -1);
    EXPECT_EQ(l->activeBuffers()[0]->renderable.pointsToDraw, 1000u);

    // Three buffers of 400 000 bytes under a budget of 1 MB: the smallest id
    // starts to fade out.
    writeRaw("quarter.raw", std::vector<RawPoint>(25000, RawPoint{5, 5, 1, 0, 0, 255}));
    ASSERT_TRUE(layerCommand(8, "configure", kConfigure + ", \"memory-budget\": 1, \"default-fading-time\": 100000"));
    for (int id : {5, 2, 9})
        ASSERT_TRUE(layerCommand(8, "requestPointBufferLoad",
                                 "\"url\": \"quarter.raw\", \"raw-data\": true, \"buffer-id\": " + std::to_string(id)));
    ASSERT_TRUE(renderUntilLoaded(8));
    Tarv::kTerra::render(context, -1);
    std::vector<int32_t> active, retiring;
    for (const auto& buffer : l->activeBuffers())
        active.push_back(buffer->description.bufferId);
    for (const auto& buffer : l->retiringBuffers())
        retiring.push_back(buffer->description.bufferId);
    EXPECT_EQ(active, (std::vector<int32_t>{5, 9}));
    EXPECT_EQ(retiring, (std::vector<int32_t>{2}));
}

// A buffer whose attributes cannot serve the layer's new attribute
// configuration stays in the layer, undrawn, until one that fits comes.
TEST_F(PointBufferLayerTest, ABufferThatCannotTakeTheShaderStaysUndrawn)
{
    writeRaw("one.raw", {{5.12f, 5.12f, 1, 255, 0, 0}});
    ASSERT_TRUE(createLayer(8, kConfigure + ", \"setRenderOptions\": {\"point-size\": 12}"));
    ASSERT_TRUE(layerCommand(8, "requestPointBufferLoad", "\"url\": \"one.raw\", \"raw-data\": true"));
    ASSERT_TRUE(renderUntilLoaded(8));
    Tarv::kTerra::render(context, -1);
    EXPECT_EQ(rgb(32, 32), 0xFF0000u) << std::hex << rgb(32, 32);
    EXPECT_TRUE(layerCommand(8, "configureShader", "\"attributes\": [{\"role\": \"INTENSITY\", \"format\": \"luminance\"}]"));
    Tarv::kTerra::render(context, -1);
    KVTR::PointBufferLayer* l = layer(8);
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(l->activeBuffers().size(), 1u);
    EXPECT_FALSE(l->activeBuffers()[0]->displayable);
    EXPECT_EQ(rgb(32, 32), 0x404040u) << std::hex << rgb(32, 32);
    EXPECT_TRUE(layerCommand(8, "configureShader", "\"attributes\": [{\"role\": \"G\", \"format\": \"luminance\"}]"));
    ASSERT_TRUE(renderUntilLoaded(8));
    Tarv::kTerra::render(context, -1);
    ASSERT_EQ(l->activeBuffers().size(), 1u);
    EXPECT_TRUE(l->activeBuffers()[0]->displayable);
    EXPECT_EQ(rgb(32, 32), 0x000000u) << std::hex << rgb(32, 32) << " (no green: black)";
}

// A new attribute configuration that reads only what the loaded points hold
// keeps the buffer on the device: no reload, drawn with the new shading at
// once. A cleared buffer frees its points.
TEST_F(PointBufferLayerTest, ABufferWhosePointsServeTheNewShaderIsKept)
{
    writeRaw("one.raw", {{5.12f, 5.12f, 1, 255, 0, 0}});
    ASSERT_TRUE(createLayer(8, kConfigure + ", \"setRenderOptions\": {\"point-size\": 12}"));
    ASSERT_TRUE(layerCommand(8, "requestPointBufferLoad", "\"url\": \"one.raw\", \"raw-data\": true"));
    ASSERT_TRUE(renderUntilLoaded(8));
    KVTR::PointBufferLayer* l = layer(8);
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(l->activeBuffers().size(), 1u);
    const std::shared_ptr<KVTR::PointBufferLoader> loaded = l->activeBuffers()[0];
    const uint32_t stride = loaded->program.state.stride;
    struct Step {
        const char* role;
        unsigned expected;
    };
    for (const Step& step : {Step{"R", 0xFFFFFFu}, Step{"G", 0x000000u}}) {
        EXPECT_TRUE(layerCommand(8, "configureShader", std::string("\"attributes\": [{\"role\": \"") + step.role +
                                                           "\", \"format\": \"luminance\"}]"));
        Tarv::kTerra::render(context, -1);
        ASSERT_EQ(l->activeBuffers().size(), 1u) << step.role;
        EXPECT_EQ(l->activeBuffers()[0].get(), loaded.get()) << step.role << ": not loaded again";
        EXPECT_TRUE(loaded->renderable.isReady()) << step.role;
        EXPECT_TRUE(loaded->displayable) << step.role;
        EXPECT_EQ(loaded->program.state.stride, stride) << step.role << ": the points keep their layout";
        EXPECT_EQ(rgb(32, 32), step.expected) << step.role << " " << std::hex << rgb(32, 32);
    }
    ASSERT_TRUE(layerCommand(8, "clearBuffer", ""));
    EXPECT_TRUE(l->activeBuffers().empty());
    EXPECT_FALSE(loaded->renderable.isReady());
    EXPECT_EQ(loaded->renderable.vertexBuffer, 0u);
    EXPECT_EQ(loaded->renderable.pointCount, 0u);
    EXPECT_EQ(loaded->renderable.pointsToDraw, 0u);
}

// Settings that reach the program only as uniform values keep its texts;
// those that shape the texts generate them anew.
TEST_F(PointBufferLayerTest, UniformOnlyChangesKeepTheProgramTexts)
{
    writeRaw("one.raw", {{5.12f, 5.12f, 1, 255, 0, 0}});
    ASSERT_TRUE(createLayer(8, kConfigure + ", \"setRenderOptions\": {\"point-size\": 12}"));
    ASSERT_TRUE(layerCommand(8, "requestPointBufferLoad", "\"url\": \"one.raw\", \"raw-data\": true"));
    ASSERT_TRUE(renderUntilLoaded(8));
    Tarv::kTerra::render(context, -1);
    KVTR::PointBufferLayer* l = layer(8);
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(l->activeBuffers().size(), 1u);
    const Render::PointCloudDrawState& state = l->activeBuffers()[0]->program.state;
    const uint64_t serial = state.serial;
    EXPECT_EQ(rgb(36, 32), 0xFF0000u) << std::hex << rgb(36, 32);
    ASSERT_TRUE(layerCommand(8, "setRenderOptions", "\"point-size\": 2"));
    Tarv::kTerra::render(context, -1);
    EXPECT_EQ(state.serial, serial) << "a new point size is a uniform";
    EXPECT_EQ(rgb(36, 32), 0x404040u) << std::hex << rgb(36, 32);
    EXPECT_EQ(rgb(32, 32), 0xFF0000u) << std::hex << rgb(32, 32);
    ASSERT_TRUE(layerCommand(8, "setRenderOptions", "\"point-style\": \"Disc\", \"point-size\": 12"));
    Tarv::kTerra::render(context, -1);
    EXPECT_NE(state.serial, serial) << "discs are drawn by another fragment text";
    EXPECT_EQ(rgb(32, 32), 0xFF0000u) << std::hex << rgb(32, 32);
    EXPECT_EQ(rgb(37, 37), 0x404040u) << "outside the disc " << std::hex << rgb(37, 37);
}

// The nodes of a cloud share one program state. The values that hold for a
// whole frame (projection, point size, the colour scale of x) go up with the
// first node drawn in a frame, those of each node (its matrices, the bias
// that follows its origin) with every node: the colours still follow x over
// all nodes.
TEST_F(PointBufferLayerTest, CloudNodesUploadTheFrameUniformsOnceAFrame)
{
    PointCloudTest::CloudSpec spec;
    spec.pointCount = 20000;
    spec.nodeSize = 512;
    PointCloudTest::WrittenCloud cloud;
    std::string error;
    ASSERT_TRUE(PointCloudTest::writeCloud(folder + "/cloud", spec, cloud, error)) << error;
    ASSERT_TRUE(run(R"({"command": "createLayer", "composite": 1, "type": "KVTRLayer", "layer": 5})"));
    ASSERT_TRUE(layerCommand(5, "configure", R"("url": "cloud", "setRenderOptions": {"point-size": 3},
        "configureShader": {"attributes": [{"role": "X", "format": "component1", "min": 0, "max": 10.24},
                                           {"role": "B", "format": "component3"}]})"));
    auto cloudLayer = [] {
        Compositing::Composite* composite = Compositing::CompositeManager::instance()->getComposite(1);
        return composite ? dynamic_cast<KVTR::PointCloudLayer*>(composite->findLayer(5)) : nullptr;
    };
    // Every node the layer wants is loaded before the colours are probed
    // across the whole cloud.
    size_t ready = 0, wanted = 1;
    for (int i = 0; i < 400 && (ready < 8 || ready < wanted); ++i) {
        Tarv::kTerra::render(context, -1);
        ASSERT_NE(cloudLayer(), nullptr);
        ready = 0;
        wanted = cloudLayer()->activeNodes().size();
        for (const KVTR::NodeEntry& e : cloudLayer()->activeNodes())
            ready += e.loader && e.loader->ready() ? 1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(ready, 8u);
    ASSERT_EQ(ready, wanted);
    Render::IContext* renderContext = Render::IContext::current();
    ASSERT_NE(renderContext, nullptr);
    std::shared_ptr<Render::OGL20::KVTRShader> shader;
    for (const auto& s : renderContext->shaderList())
        if (auto kvtr = std::dynamic_pointer_cast<Render::OGL20::KVTRShader>(s))
            shader = kvtr;
    ASSERT_NE(shader, nullptr);
    for (int frame = 0; frame < 2; ++frame) {
        const uint64_t draws = shader->nodeDraws(), uploads = shader->frameUploads();
        Tarv::kTerra::render(context, -1);
        EXPECT_GE(shader->nodeDraws() - draws, 8u);
        EXPECT_EQ(shader->frameUploads() - uploads, 1u) << "node draws " << shader->nodeDraws() - draws;
    }
    // R is x over 10.24 (6.25 pixels a unit), G 0, B the cloud's 64.
    for (int x : {6, 20, 44, 58}) {
        const unsigned colour = rgb(x, 32);
        const double expected = (x + 0.5) / 64.0 * 255.0;
        EXPECT_NEAR(double(colour >> 16), expected, 16.0) << "x " << x << " " << std::hex << colour;
        EXPECT_EQ(colour & 0xFF00u, 0u) << std::hex << colour;
    }
}

// "add" and "reloadTree" need a url: an empty one is refused with the
// layer's message and nothing is requested; "configure" with an empty url
// keeps its settings and loads nothing.
TEST_F(PointBufferLayerTest, PointCloudAddRefusesAnEmptyUrl)
{
    PclLogLines log;
    ASSERT_TRUE(run(R"({"command": "createLayer", "composite": 1, "type": "KVTRLayer", "layer": 5})"));
    EXPECT_FALSE(layerCommand(5, "add", R"("url": "")"));
    EXPECT_FALSE(layerCommand(5, "add", ""));
    EXPECT_FALSE(layerCommand(5, "reloadTree", R"("url": "")"));
    EXPECT_EQ(log.count("PointCloudLayer:: add: missing mandatory parameter url."), 3u) << log.all();
    EXPECT_TRUE(layerCommand(5, "configure", R"("url": "")"));
    EXPECT_EQ(log.count("Fetching header and octree..."), 0u) << log.all();
}

// Tree files the layer cannot show are refused, each with its reason: a
// wrong first tag, a header that does not fill its chunk, a version before
// 4, a progressive tree, and attribute or hierarchy chunks that are not where
// the header ends.
TEST_F(PointBufferLayerTest, PointCloudTreeFilesAreRefusedWithTheirReason)
{
    PointCloudTest::WrittenCloud cloud;
    writeSmallCloud("good", cloud);
    const std::vector<uint8_t> tree = pclReadBytes(folder + "/good/tree.kvtr");
    ASSERT_GT(tree.size(), 64u);
    uint64_t headerEnd = 0;
    std::memcpy(&headerEnd, tree.data() + 4, 8);
    const size_t spca = pclFindBytes(tree, "SPCA"), aprr = pclFindBytes(tree, "APRR");
    ASSERT_EQ(spca, headerEnd);
    ASSERT_NE(aprr, std::string::npos);

    struct Case {
        std::string expected;
        std::function<void(std::vector<uint8_t>&)> change;
    };
    const std::vector<Case> cases = {
        {"TreeLoader : cannot recognise file format : XPRT.", [](std::vector<uint8_t>& b) { b[0] = 'X'; }},
        {"Chunk size is wrong : " + std::to_string(headerEnd + 1) + " : " + std::to_string(headerEnd),
         [](std::vector<uint8_t>& b) { ++b[4]; }},
        {"TreeLoader : version number is not supported : 3 ; currentVersion : 22.",
         [headerEnd](std::vector<uint8_t>& b) {
             // A version-3 header is shorter: the chunk is cut to what that
             // version stores, the other chunks follow it.
             b[12] = 3;
             KVTR::TreeHeader h;
             const uint8_t* end = KVTR::parseTreeHeader(b.data() + 12, b.data() + b.size(), h);
             ASSERT_NE(end, nullptr);
             std::vector<uint8_t> out = KVTRTest::chunk(KVTR::kTagTree, std::vector<uint8_t>(b.cbegin() + 12, b.cbegin() + (end - b.data())));
             out.insert(out.end(), b.begin() + std::ptrdiff_t(headerEnd), b.end());
             b = out;
         }},
        {"generated by progressive encoding", [headerEnd](std::vector<uint8_t>& b) { b[headerEnd - 29] = 1; }},
        {"TreeLoader : while loading attributes : cannot recognise file format : XPCA.",
         [spca](std::vector<uint8_t>& b) { b[spca] = 'X'; }},
        {"TreeLoader : while loading tree : cannot read tree format.", [aprr](std::vector<uint8_t>& b) { b[aprr] = 'X'; }},
    };
    PclLogLines log;
    for (size_t i = 0; i < cases.size(); ++i) {
        std::vector<uint8_t> bytes = tree;
        cases[i].change(bytes);
        std::filesystem::create_directories(folder + "/bad" + std::to_string(i));
        pclWriteBytes(folder + "/bad" + std::to_string(i) + "/tree.kvtr", bytes);
        const int id = 10 + int(i);
        ASSERT_TRUE(run("{\"command\": \"createLayer\", \"composite\": 1, \"type\": \"KVTRLayer\", \"layer\": " +
                        std::to_string(id) + "}"));
        ASSERT_TRUE(layerCommand(id, "add", "\"url\": \"bad" + std::to_string(i) + "\""));
    }
    auto allSeen = [&] {
        for (const Case& c : cases)
            if (log.count(c.expected) == 0)
                return false;
        return true;
    };
    EXPECT_TRUE(renderUntil(allSeen)) << log.all();
    for (const Case& c : cases)
        EXPECT_EQ(log.count(c.expected), 1u) << c.expected;
    EXPECT_EQ(log.count("KVTR format version="), 0u) << log.all();
    // The progressive tree's message names no release the user could look for.
    EXPECT_EQ(log.count("build "), 0u) << log.all();
}

// A layer may hold several trees: the warnings about a tree header's
// metadata name the tree file beside their fixed text.
TEST_F(PointBufferLayerTest, PointCloudHeaderMetadataWarningsNameTheTree)
{
    PointCloudTest::CloudSpec spec;
    spec.pointCount = 500;
    spec.maxLevel = 6;
    std::string error;
    PointCloudTest::WrittenCloud cloud;
    spec.comment = "not json {";
    ASSERT_TRUE(PointCloudTest::writeCloud(folder + "/prose", spec, cloud, error)) << error;
    spec.comment = R"({"projection-epsg": 999999})";
    ASSERT_TRUE(PointCloudTest::writeCloud(folder + "/unknownEpsg", spec, cloud, error)) << error;
    PclLogLines log;
    ASSERT_TRUE(run(R"({"command": "createLayer", "composite": 1, "type": "KVTRLayer", "layer": 5})"));
    ASSERT_TRUE(layerCommand(5, "add", R"("url": "prose")"));
    ASSERT_TRUE(run(R"({"command": "createLayer", "composite": 1, "type": "KVTRLayer", "layer": 6})"));
    ASSERT_TRUE(layerCommand(6, "add", R"("url": "unknownEpsg")"));
    const std::vector<std::string> expected = {
        "PointCloudLayer : could not parse header json info.",
        "PointCloudLayer : the header metadata of prose/tree.kvtr is not JSON; no projection is taken from it.",
        "KVTRLayer: could not set the layer projection to epsg=999999 due to missing projection definition.",
        "KVTRLayer: epsg=999999 is named by the header of unknownEpsg/tree.kvtr.",
    };
    auto allSeen = [&] {
        for (const std::string& e : expected)
            if (log.count(e) == 0)
                return false;
        return true;
    };
    EXPECT_TRUE(renderUntil(allSeen)) << log.all();
}

// A tree joins a layer only when it carries the first tree's attributes
// (type, role and name of each) and attribute set id; a refused tree leaves
// the layer's first tree alone, a fitting one joins.
TEST_F(PointBufferLayerTest, PointCloudSecondTreeMustCarryTheSameAttributes)
{
    PointCloudTest::WrittenCloud cloud;
    writeSmallCloud("a", cloud);
    const std::vector<uint8_t> tree = pclReadBytes(folder + "/a/tree.kvtr");
    const size_t spca = pclFindBytes(tree, "SPCA"), name = pclFindBytes(tree, "height", spca);
    ASSERT_NE(name, std::string::npos);
    auto variant = [&](const std::string& target, const std::function<void(std::vector<uint8_t>&)>& change) {
        std::vector<uint8_t> bytes = tree;
        change(bytes);
        std::filesystem::create_directories(folder + "/" + target);
        pclWriteBytes(folder + "/" + target + "/tree.kvtr", bytes);
    };
    variant("renamed", [name](std::vector<uint8_t>& b) { b[name + 5] = 'T'; });
    variant("otherId", [spca](std::vector<uint8_t>& b) { b[spca + 12 + 4] ^= 0x40; });
    variant("same", [](std::vector<uint8_t>&) {});

    PclLogLines log;
    ASSERT_TRUE(run(R"({"command": "createLayer", "composite": 1, "type": "KVTRLayer", "layer": 5})"));
    auto cloudLayer = [] {
        Compositing::Composite* composite = Compositing::CompositeManager::instance()->getComposite(1);
        return composite ? dynamic_cast<KVTR::PointCloudLayer*>(composite->findLayer(5)) : nullptr;
    };
    ASSERT_TRUE(layerCommand(5, "add", R"("url": "a")"));
    ASSERT_TRUE(renderUntil([&] { return log.count("KVTR format version=22 loaded.") == 1; })) << log.all();
    ASSERT_TRUE(layerCommand(5, "add", R"("url": "renamed")"));
    ASSERT_TRUE(layerCommand(5, "add", R"("url": "otherId")"));
    const std::string differ = "TreeLoader: on activate: could not add kvtr tree to layer as attributes differ.";
    EXPECT_TRUE(renderUntil([&] { return log.count(differ) == 2; })) << log.all();
    ASSERT_NE(cloudLayer(), nullptr);
    EXPECT_EQ(cloudLayer()->master().treeCount(), 1u);
    ASSERT_TRUE(layerCommand(5, "add", R"("url": "same")"));
    EXPECT_TRUE(renderUntil([&] { return log.count("KVTR format version=22 loaded.") == 2; })) << log.all();
    EXPECT_EQ(cloudLayer()->master().treeCount(), 2u);
}

// Node files that cannot be read are reported with their reason: through the
// point-buffer layer (wrong chunk size, version 1, a data block of unknown
// kind) and through the cloud layer's node loading (unknown block kind).
TEST_F(PointBufferLayerTest, PointCloudNodeFilesThatCannotBeReadAreReported)
{
    PointCloudTest::WrittenCloud cloud;
    writeSmallCloud("cloud", cloud);
    std::vector<std::string> nodeFiles;
    for (const PointCloudTest::WrittenNode& n : cloud.nodes)
        if (n.points > 0)
            nodeFiles.push_back(folder + "/cloud" + n.path);
    ASSERT_FALSE(nodeFiles.empty());
    const std::vector<uint8_t> node = pclReadBytes(nodeFiles.front());
    KVTR::DataNodeHeader header;
    ASSERT_NE(KVTR::parseDataNodeHeader(node.data() + 12, node.data() + node.size(), header), nullptr);
    ASSERT_LT(header.dataOffset, node.size());
    const uint64_t blockAt = header.dataOffset;
    auto changed = [&](const std::function<void(std::vector<uint8_t>&)>& change) {
        std::vector<uint8_t> bytes = node;
        change(bytes);
        return bytes;
    };
    pclWriteBytes(folder + "/size.apr", changed([](std::vector<uint8_t>& b) { ++b[4]; }));
    pclWriteBytes(folder + "/v1.apr", changed([](std::vector<uint8_t>& b) { b[12] = 1; }));
    pclWriteBytes(folder + "/block.apr", changed([blockAt](std::vector<uint8_t>& b) { b[blockAt] = 25; }));
    // Every node of the cloud gets a block of unknown kind.
    for (const std::string& file : nodeFiles) {
        std::vector<uint8_t> bytes = pclReadBytes(file);
        KVTR::DataNodeHeader h;
        ASSERT_NE(KVTR::parseDataNodeHeader(bytes.data() + 12, bytes.data() + bytes.size(), h), nullptr);
        bytes[h.dataOffset] = 25;
        pclWriteBytes(file, bytes);
    }

    PclLogLines log;
    ASSERT_TRUE(createLayer(8, kConfigure));
    for (const char* url : {"size.apr", "v1.apr", "block.apr"})
        ASSERT_TRUE(layerCommand(8, "requestPointBufferLoad",
                                 std::string("\"url\": \"") + url + "\", \"scale\": [0.01, 0.01, 0.01]"));
    ASSERT_TRUE(run(R"({"command": "createLayer", "composite": 1, "type": "KVTRLayer", "layer": 5})"));
    ASSERT_TRUE(layerCommand(5, "add", R"("url": "cloud")"));
    const std::vector<std::string> expected = {
        "readNode : input size : " + std::to_string(node.size()) + " different than chunk.size : " +
            std::to_string(node.size() + 1) + ".",
        "readNode : version number not correct : 1 ; currentVersion : 22;",
        "read node : something went wrong while decompressing the node with url=block.apr.",
        "readNode: could not decompress node.",
    };
    // The layer's report of a failed node names its file and why it failed.
    auto nodeNamed = [&] {
        for (const PointCloudTest::WrittenNode& n : cloud.nodes)
            if (log.count("PointCloudLayer : node could not be loaded: level " + std::to_string(n.level) + ", cloud" +
                          n.path + ": read, but not valid: the node's points could not be decoded.") > 0)
                return true;
        return false;
    };
    auto allSeen = [&] {
        for (const std::string& e : expected)
            if (log.count(e) == 0)
                return false;
        return nodeNamed();
    };
    EXPECT_TRUE(renderUntil(allSeen)) << log.all();
    for (const std::string& e : expected)
        EXPECT_GE(log.count(e), 1u) << e;
    EXPECT_TRUE(nodeNamed()) << log.all();
}

} // namespace
