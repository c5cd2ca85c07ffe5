// Images loaded through the engine's resource manager, from a local file and
// from an HTTP server on the loopback interface, appear in a rendered frame;
// offline, web images are not fetched.
#include "TestLayers/TexturedQuadLayer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "TestLayers/TestLayers.h"
#include "Image/Bitmap.h"
#include "Net/TestHttpServer.h"
#include "Resource/FileSystem.h"
#include "Tarv/kTerra.h"
#include "gl/GLTestContext.h"

namespace {

using NetTest::HttpRequestSeen;
using NetTest::TestHttpServer;

std::string solidPng(uint8_t r, uint8_t g, uint8_t b)
{
    Tarv::Bitmap image;
    image.allocate(4, 4, Tarv::RGBA8, 0);
    for (size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
        image.pixels[i] = r;
        image.pixels[i + 1] = g;
        image.pixels[i + 2] = b;
        image.pixels[i + 3] = 255;
    }
    std::vector<uint8_t> png;
    EXPECT_TRUE(image.encodePNG(png));
    return std::string(png.begin(), png.end());
}

constexpr unsigned kRed = 0xFF0000u, kGreen = 0x00FF00u, kBlue = 0x0000FFu;

class TexturedQuadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gl = std::make_unique<OrqTesting::GLTestContext>(64, 64);
        if (!gl->isValid()) {
            if (std::getenv("ORQ_REQUIRE_GL"))
                FAIL() << gl->error();
            GTEST_SKIP() << gl->error();
        }
        ASSERT_TRUE(gl->makeCurrent());
        std::string pattern = (std::filesystem::temp_directory_path() / "orq_textured_quad_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        const std::string green = solidPng(0, 255, 0);
        std::ofstream(folder + "/green.png", std::ios::binary) << green;
    }
    void TearDown() override
    {
        Tarv::kTerra::destroy();
        if (!folder.empty())
            Utils::removeDirectoryTree(folder);
    }
    bool run(const std::string& command)
    {
        std::string reply;
        return Tarv::kTerra::execute(context, command, reply);
    }
    // Red, green and blue of a pixel of the frame (origin bottom left).
    unsigned rgb(int x, int y) const { return gl->readPixelRGBA(x, y) >> 8; }
    // Renders frames until the predicate holds (at most `frames`, ~10 ms apart).
    bool renderUntil(const std::function<bool()>& done, int frames = 500)
    {
        for (int i = 0; i < frames; ++i) {
            Tarv::kTerra::render(context, -1);
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    std::string layer(int id, const std::string& url, const std::string& rect)
    {
        return "[{\"command\": \"createLayer\", \"composite\": 5, \"type\": \"TexturedQuad\", \"layer\": " +
               std::to_string(id) + "}, {\"command\": \"configure\", \"composite\": 5, \"layer\": " + std::to_string(id) +
               ", \"url\": \"" + url + "\", \"rect\": " + rect + "}]";
    }

    std::unique_ptr<OrqTesting::GLTestContext> gl;
    std::string folder;
    int context = -1;
};

TEST_F(TexturedQuadTest, LocalAndWebImagesAppearInTheFrameAndOfflineStopsWebLoads)
{
    const std::string blue = solidPng(0, 0, 255);
    TestHttpServer server([&](const HttpRequestSeen&, const std::function<bool(const std::string&)>& send) {
        send(TestHttpServer::response(200, blue, {"Content-Type: image/png"}));
    });
    TestLayers::registerTestLayers();  // as at the product library's load
    ASSERT_TRUE(Tarv::kTerra::initialize("{\"diskSources\": [\"" + folder + "\"]}"));
    context = Tarv::kTerra::createContext({}, nullptr);
    ASSERT_NE(context, -1);
    ASSERT_TRUE(run("[{\"command\": \"createComposite\", \"composite\": 5},"
                    " {\"command\": \"setCompositeWindow\", \"composite\": 5, \"width\": 64, \"height\": 64},"
                    " {\"command\": \"configure\", \"composite\": 5, \"clear-r\": 1, \"clear-g\": 0, \"clear-b\": 0}]"));
    // Top half: the local image on the left (a disk-folder name), the web image on the right.
    ASSERT_TRUE(run(layer(1, "green.png", "[-1, 0, 0, 1]")));
    ASSERT_TRUE(run(layer(2, server.url("/blue.png"), "[0, 0, 1, 1]")));
    EXPECT_TRUE(renderUntil([&] { return rgb(16, 48) == kGreen && rgb(48, 48) == kBlue; }))
        << std::hex << rgb(16, 48) << " " << rgb(48, 48);
    EXPECT_EQ(rgb(32, 16), kRed) << "the clear colour where no layer draws";

    ASSERT_TRUE(run("{\"command\": \"setInternetOnline\", \"composite\": 5, \"online\": false}"));
    const size_t requests = server.requests().size();
    ASSERT_TRUE(run(layer(3, server.url("/offline.png"), "[-1, -1, 1, 0]")));
    renderUntil([] { return false; }, 150);  // ~1.5 s of frames: long enough for a loopback load
    EXPECT_EQ(rgb(32, 16), kRed);
    EXPECT_EQ(server.requests().size(), requests);
    EXPECT_EQ(rgb(16, 48), kGreen);
    run("{\"command\": \"destroyComposite\", \"composite\": 5}");
    Tarv::kTerra::destroyContext(context);
}

} // namespace
