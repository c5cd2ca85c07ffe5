// A camera picture served over HTTP on the loopback interface fills the view;
// camera commands reach the server as CGI requests.
#include "Video/GscStreamerLayer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "Image/Bitmap.h"
#include "Net/TestHttpServer.h"
#include "Network/IntegrationLayers.h"
#include "Tarv/kTerra.h"
#include "gl/GLTestContext.h"

namespace {

using NetTest::HttpRequestSeen;
using NetTest::TestHttpServer;

std::string solidPicture(uint8_t r, uint8_t g, uint8_t b)
{
    Tarv::Bitmap image;
    image.allocate(8, 8, Tarv::RGBA8, 0);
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

class StreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gl = std::make_unique<OrqTesting::GLTestContext>(32, 32);
        if (!gl->isValid()) {
            if (std::getenv("ORQ_REQUIRE_GL"))
                FAIL() << gl->error();
            GTEST_SKIP() << gl->error();
        }
        ASSERT_TRUE(gl->makeCurrent());
        IntegrationLayers::registerIntegrationLayers();
        ASSERT_TRUE(Tarv::kTerra::initialize("{}"));
        context = Tarv::kTerra::createContext({}, nullptr);
        ASSERT_NE(context, -1);
        ASSERT_TRUE(run(R"([{"command": "createComposite", "composite": 2},
                            {"command": "setCompositeWindow", "composite": 2, "width": 32, "height": 32},
                            {"command": "configure", "composite": 2, "clear-r": 1, "clear-g": 0, "clear-b": 0},
                            {"command": "createLayer", "composite": 2, "type": "GeutebrueckStream", "layer": 4}])"));
    }
    void TearDown() override
    {
        if (context != -1) {
            run(R"({"command": "destroyComposite", "composite": 2})");
            Tarv::kTerra::destroyContext(context);
        }
        Tarv::kTerra::destroy();
    }
    bool run(const std::string& command)
    {
        std::string reply;
        return Tarv::kTerra::execute(context, command, reply);
    }
    bool layer(const std::string& body) { return run(R"({"composite": 2, "layer": 4, )" + body + "}"); }
    unsigned rgb(int x, int y) const { return gl->readPixelRGBA(x, y) >> 8; }
    bool renderUntil(const std::function<bool()>& done, int frames = 400)
    {
        for (int i = 0; i < frames; ++i) {
            Tarv::kTerra::render(context, -1);
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::unique_ptr<OrqTesting::GLTestContext> gl;
    int context = -1;
};

TEST_F(StreamTest, PictureFillsTheViewAndCommandsReachTheServer)
{
    const std::string green = solidPicture(0, 255, 0);
    TestHttpServer server([&](const HttpRequestSeen& seen, const std::function<bool(const std::string&)>& send) {
        if (seen.path.find("/jpg/") == 0)
            send(TestHttpServer::response(200, green, {"Content-Type: image/png"}));
        else
            send(TestHttpServer::response(200, "OK"));
    });
    EXPECT_FALSE(layer(R"("command": "configure")"));  // no address yet
    const std::string base = server.url("");
    ASSERT_TRUE(layer(R"("command": "configure", "url": ")" + base.substr(0, base.size() - (base.back() == '/' ? 1 : 0)) +
                      R"(", "refresh-interval": 0)"));
    EXPECT_TRUE(renderUntil([&] { return rgb(16, 16) == 0x00FF00u && rgb(1, 30) == 0x00FF00u; }))
        << std::hex << rgb(16, 16);
    // Refetched at the refresh rate.
    EXPECT_TRUE(renderUntil([&] { return server.requests().size() >= 3; }));

    ASSERT_TRUE(layer(R"("command": "ptzPanTilt")"));
    ASSERT_TRUE(layer(R"("command": "ptzGoToPreset", "number": 4)"));
    EXPECT_FALSE(layer(R"("command": "ptzZoom")"));
    ASSERT_TRUE(layer(R"("command": "configure", "alpha": 0.5)"));
    const auto sawPath = [&](const std::string& path) {
        for (const HttpRequestSeen& r : server.requests())
            if (r.path == path)
                return true;
        return false;
    };
    EXPECT_TRUE(renderUntil([&] {
        return sawPath("/axis-cgi/ptz.cgi?continuouspantiltmove=0,0") &&
               sawPath("/axis-cgi/ptz.cgi?gotoserverpresetno=4");
    }));
    EXPECT_TRUE(sawPath("/jpg/image.jpg?width=256&height=256&quality=70"));
    // Half opacity over the red clear colour.
    renderUntil([] { return false; }, 5);
    const unsigned blended = rgb(16, 16);
    EXPECT_NEAR(static_cast<int>(blended >> 16), 128, 3) << std::hex << blended;
    EXPECT_NEAR(static_cast<int>((blended >> 8) & 0xFF), 128, 3) << std::hex << blended;
}

} // namespace
