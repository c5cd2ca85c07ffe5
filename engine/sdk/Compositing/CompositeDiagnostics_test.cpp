// What a composite tells profiling tools about its frames, through the engine
// entry on Mesa's software rasteriser: the telemetry zones of a frame, and the
// performance counter of its active-I/O state.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Compositing/LayerManager.h"
#include "Net/TestHttpServer.h"
#include "Net/TestLoopback.h"
#include "PerfLogger/PerfLogger.h"
#include "Resource/FileSystem.h"
#include "Resource/Manager.h"
#include "ResourceJobs/Job.h"
#include "Tarv/IBaseLayer.h"
#include "Tarv/SdkTestSupport.h"
#include "Tarv/kTerra.h"
#include "Telemetry/Frame.h"
#include "Telemetry/Telemetry.h"
#include "gl/GLTestContext.h"

namespace {

using namespace std::chrono_literals;

template <typename Pred>
bool diagnosticsEventually(Pred pred)
{
    const auto end = std::chrono::steady_clock::now() + 5000ms;
    while (std::chrono::steady_clock::now() < end) {
        if (pred())
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return pred();
}

// A layer that only takes part in the update and render passes.
class QuietLayer : public Tarv::IBaseLayer {
public:
    explicit QuietLayer(int32_t id) : IBaseLayer(id) {}
};

Tarv::IBaseLayer* makeQuietLayer(int32_t id)
{
    return new QuietLayer(id);
}

// Keeps nothing; the load only has to be outstanding for a while.
class DiagnosticsLoad : public Resource::Handler {
public:
    DiagnosticsLoad() : Resource::Handler(100) {}
    int32_t process(Resource::Job&) override { return Resource::Done; }
    bool activate() override
    {
        done = true;
        return true;
    }
    void onError() override { done = true; }
    std::atomic<bool> done{false};
};

class CompositeDiagnosticsTest : public OrqTesting::GLTest {
protected:
    void SetUp() override
    {
        OrqTesting::GLTest::SetUp();
        if (IsSkipped())
            return;
        std::string pattern = (std::filesystem::temp_directory_path() / "orq_composite_diagnostics_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        Compositing::LayerManager::instance().registerLayerType("Quiet", makeQuietLayer);
    }
    void TearDown() override
    {
        if (context != -1)
            Tarv::kTerra::destroyContext(context);
        Tarv::kTerra::destroy();
        if (!folder.empty())
            Utils::removeDirectoryTree(folder);
    }
    void start(const std::string& extraOptions, Tarv::ICallbackExecutor* executor = nullptr)
    {
        ASSERT_TRUE(Tarv::kTerra::initialize("{\"diskSources\": [\"" + folder + "\"]" + extraOptions + "}"));
        context = Tarv::kTerra::createContext({}, executor);
        ASSERT_NE(context, -1);
        ASSERT_TRUE(run(R"([{"command": "createComposite", "composite": 1},
            {"command": "setCompositeWindow", "composite": 1, "width": 16, "height": 16},
            {"command": "createLayer", "composite": 1, "type": "Quiet", "layer": 3}])"));
    }
    bool run(const std::string& command)
    {
        std::string reply;
        return Tarv::kTerra::execute(context, command, reply);
    }

    std::string folder;
    int context = -1;
};

// A port free for TCP on loopback.
uint16_t freeTcpPort()
{
    const int fd = TestLoopback::boundTcp();
    if (fd < 0)
        return 0;
    const uint16_t port = TestLoopback::localPort(fd);
    close(fd);
    return port;
}

// A viewer connected to telemetry receives each rendered frame with the
// composite's zones (update, layer update and render, the render pass, the
// read-backs asked for) and the resource manager's counted job states; every
// zone that opens closes.
TEST_F(CompositeDiagnosticsTest, TelemetryFramesCarryTheCompositeZones)
{
    Telemetry::Settings settings;
    settings.listenAddress = "127.0.0.1";
    settings.announceAddress = "127.0.0.1";
    Telemetry::setSettings(settings);
    start("");
    const uint16_t port = freeTcpPort();
    ASSERT_NE(port, 0);
    ASSERT_TRUE(run("{\"command\": \"startTelemetry\", \"port\": " + std::to_string(port) + "}"));
    const int viewer = TestLoopback::connectTo(port);
    ASSERT_GE(viewer, 0);
    ASSERT_TRUE(diagnosticsEventually([] { return Telemetry::clientCount() == 1; }));

    ASSERT_TRUE(run(R"([{"command": "getColorAt", "composite": 1, "x": 4, "y": 4},
                        {"command": "getScreenshot", "composite": 1}])"));
    Tarv::kTerra::render(context, -1);

    std::vector<uint8_t> bytes(24, 0);
    ASSERT_TRUE(TestLoopback::readExactly(viewer, bytes.data(), 24, 5000));
    uint32_t length = 0;
    std::memcpy(&length, &bytes[16], 4);
    ASSERT_GE(length, 24u);
    ASSERT_LE(length, 4000000u);
    bytes.resize(length);
    ASSERT_TRUE(TestLoopback::readExactly(viewer, bytes.data() + 24, length - 24, 5000));
    close(viewer);
    Telemetry::ParsedFrame frame;
    std::string error;
    ASSERT_EQ(Telemetry::parseFrame(bytes.data(), bytes.size(), frame, &error), static_cast<long>(length)) << error;

    std::map<std::string, int> zones;
    int open = 0, openCounted = 0;
    for (const Telemetry::ParsedRecord& r : frame.records) {
        if (r.type == Telemetry::ZoneBegin || r.type == Telemetry::CountedZoneBegin)
            ++zones[r.name];
        open += r.type == Telemetry::ZoneBegin ? 1 : r.type == Telemetry::ZoneEnd ? -1 : 0;
        openCounted += r.type == Telemetry::CountedZoneBegin ? 1 : r.type == Telemetry::CountedZoneEnd ? -1 : 0;
        ASSERT_GE(open, 0);
        ASSERT_GE(openCounted, 0);
    }
    EXPECT_EQ(open, 0);
    EXPECT_EQ(openCounted, 0);
    for (const char* name : {"Composite_Update", "Composite_Layer_Update", "Composite_Layer_Render",
                             "Composite_Perform_ColorAt", "Composite_Perform_ScreenShot", "QueuedState",
                             "LoadingState", "CompleteState"})
        EXPECT_GE(zones[name], 1) << name;
    EXPECT_TRUE(run(R"({"command": "stopTelemetry"})"));
    Telemetry::setSettings(Telemetry::Settings());
}

std::mutex gCounterLock;
std::vector<std::pair<uint32_t, uint32_t>>* gCounterEntries = nullptr;

void collectCounter(const void* entry, int length)
{
    if (length != static_cast<int>(sizeof(PerfLogger::Entry)))
        return;
    PerfLogger::Entry e;
    std::memcpy(&e, entry, sizeof e);
    std::lock_guard<std::mutex> lock(gCounterLock);
    if (gCounterEntries && e.id == 36)
        gCounterEntries->emplace_back(e.id, e.first);
}

// Counter 36 follows the "active-io" callbacks: 1 when loading starts, 0 when
// nothing is outstanding any more, once per change. The server holds its
// answer back until a frame has seen the load outstanding.
TEST_F(CompositeDiagnosticsTest, ActiveIoIsPerformanceCounter36)
{
    std::mutex answerLock;
    std::condition_variable answerReady;
    bool answer = false;
    NetTest::TestHttpServer server(
        [&](const NetTest::HttpRequestSeen&, const std::function<bool(const std::string&)>& send) {
            std::unique_lock<std::mutex> lock(answerLock);
            answerReady.wait_for(lock, 10s, [&] { return answer; });
            send(NetTest::TestHttpServer::response(200, "some bytes"));
        });
    struct Release {
        ~Release()
        {
            {
                std::lock_guard<std::mutex> lock(m);
                flag = true;
            }
            ready.notify_all();
        }
        std::mutex& m;
        std::condition_variable& ready;
        bool& flag;
    } release{answerLock, answerReady, answer};

    std::vector<std::pair<uint32_t, uint32_t>> entries;
    {
        std::lock_guard<std::mutex> lock(gCounterLock);
        gCounterEntries = &entries;
    }
    PerfLogger::setEntryCallback(&collectCounter);
    SdkTesting::RecordingExecutor executor;
    start(", \"loggerCallback\": true", &executor);

    auto load = std::make_shared<DiagnosticsLoad>();
    Resource::Request request;
    request.url = server.url("/data.bin");
    Resource::Manager::instance()->loadWithHandler(load, 1, request);
    Tarv::kTerra::render(context, -1);
    {
        std::lock_guard<std::mutex> lock(answerLock);
        answer = true;
    }
    answerReady.notify_all();
    for (int i = 0; i < 5000 && !load->done; ++i) {
        Tarv::kTerra::render(context, -1);
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(load->done);
    Tarv::kTerra::render(context, -1);
    Tarv::kTerra::render(context, -1);

    std::vector<std::string> states;
    for (const auto& e : executor.events)
        if (e.second.find("active-io") != std::string::npos)
            states.push_back(SdkTesting::canonical(e.second));
    ASSERT_EQ(states, (std::vector<std::string>{R"({"active-io":true})", R"({"active-io":false})"}));
    const bool arrived = diagnosticsEventually([&] {
        std::lock_guard<std::mutex> lock(gCounterLock);
        return entries.size() >= 2;
    });
    PerfLogger::setEntryCallback(nullptr);
    std::lock_guard<std::mutex> lock(gCounterLock);
    gCounterEntries = nullptr;
    ASSERT_TRUE(arrived);
    EXPECT_EQ(entries, (std::vector<std::pair<uint32_t, uint32_t>>{{36, 1}, {36, 0}}));
}

} // namespace
