// A feature service of fine tiles under a view far wider than its tiles: the
// frame ends within a bound and the requests of one frame stay bounded,
// through kterra-run with a loopback server.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <mutex>
#include <regex>
#include <set>
#include <string>

#include "Net/TestHttpServer.h"
#include "Scene/SceneTest.h"

namespace {

using OrqTesting::SceneTest;

// The view's half width and height in metres (composite units).
struct WideViewSize {
    double halfWidth, halfHeight;
};

} // namespace

// Level 18 (tiles of 153 m) under an orthographic window of 40,000 by
// 20,000 m: some 34,000 tiles in view. The frames of the run (the first, and
// up to 30 more while tiles arrive) end within the run's bound, the nearest
// tiles are asked for first (the lot at the centre is drawn), and no tile is
// asked for twice.
TEST_F(SceneTest, AWideViewOfAFineFeatureServiceEndsItsFrames)
{
    const std::regex kWideTile("/tiles/18/(\\d+)/(\\d+)\\.geojson");
    std::mutex seenLock;
    std::set<std::string> seen;
    int repeated = 0;
    NetTest::TestHttpServer server([&](const NetTest::HttpRequestSeen& request,
                                       const std::function<bool(const std::string&)>& send) {
        std::smatch m;
        if (!std::regex_match(request.path, m, kWideTile)) {
            send(NetTest::TestHttpServer::response(404, "none"));
            return;
        }
        {
            std::lock_guard<std::mutex> lock(seenLock);
            repeated += seen.insert(request.path).second ? 0 : 1;
        }
        // The tile north-east of the centre holds a lot 6 km wide; the
        // others hold nothing.
        const bool centre = m[1] == "131072" && m[2] == "131071";
        const std::string lot = R"({"type": "Feature", "properties": {"kind": "lot"}, "geometry": {"type": "Polygon",
            "coordinates": [[[-3000, -3000], [3000, -3000], [3000, 3000], [-3000, 3000], [-3000, -3000]]]}})";
        send(NetTest::TestHttpServer::response(
            200, std::string(R"({"type": "FeatureCollection", "features": [)") + (centre ? lot : "") + "]}",
            {"Content-Type: application/geo+json"}));
    });
    // Killed beyond this: the broken layer took more than 40 s for its first
    // frame under this view (and 0.5 s at 8,000 m).
    killAfterSeconds = 30;
    const WideViewSize size{20000, 10000};
    const auto started = std::chrono::steady_clock::now();
    const int code = runFilled("server_wide.json",
                               {{"@PORT@", std::to_string(server.port())},
                                {"@LEFT@", std::to_string(-size.halfWidth)},
                                {"@RIGHT@", std::to_string(size.halfWidth)},
                                {"@BOTTOM@", std::to_string(-size.halfHeight)},
                                {"@TOP@", std::to_string(size.halfHeight)}},
                               "--size 128x64");
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << "killed after " << seconds << " s\n" << errors();
    std::cout << "wide view: " << seconds << " s, " << seen.size() << " tiles asked\n";
    EXPECT_EQ(repeated, 0);
    // The nearest tiles were asked first: the centre's lot is drawn.
    const OrqTesting::Image shot = this->shot("server_wide.png");
    ASSERT_EQ(shot.width, 128);
    const uint8_t* centre = shot.at(64, 32);
    EXPECT_GT(centre[1], 150) << "the lot at the centre";
    EXPECT_LT(shot.at(4, 4)[1], 40) << "nothing far from it";
}
