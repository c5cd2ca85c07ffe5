// The resource side of engine start-up and shutdown, seen through the entry.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include "gl/GLTestContext.h"
#include "Image/Bitmap.h"
#include "Net/TestHttpServer.h"
#include "RenderCore/IDevice.h"
#include "Resource/DataRequest.h"
#include "Resource/FileSystem.h"
#include "Resource/IDataSource.h"
#include "ResourceJobs/Job.h"
#include "Resource/Manager.h"
#include "Resource/WebSource.h"
#include "Tarv/EngineCore.h"
#include "Tarv/GpuReport.h"
#include "Tarv/SdkTestSupport.h"
#include "Tarv/kTerra.h"
#include "context/IContext.h"
#include "shaderconverter/ShaderCache.h"

namespace {

using NetTest::HttpRequestSeen;
using NetTest::TestHttpServer;

class HostData : public Tarv::IDataSource {
public:
    HostData(const std::string& prefix, std::atomic<int>* destroyed)
        : Tarv::IDataSource("Host", {prefix}, false, 1), destroyed_(destroyed)
    {
    }
    ~HostData() override { destroyed_->fetch_add(1); }
    bool loadData(const std::string& url, int32_t, const uint8_t** data, uint64_t* size) override
    {
        payload_ = "host " + url;
        *data = reinterpret_cast<const uint8_t*>(payload_.data());
        *size = payload_.size();
        return true;
    }
    void releaseData(const std::string&, int32_t, const uint8_t*) override {}
    void cancelData(const std::string&, int32_t, Resource::CanceledJobHandler*) override {}

private:
    std::string payload_;
    std::atomic<int>* destroyed_;
};

// Keeps the bytes of one load.
class Keeper : public Resource::Handler {
public:
    Keeper() : Resource::Handler(100) {}
    int32_t process(Resource::Job& job) override
    {
        bytes.assign(job.data.bytes().begin(), job.data.bytes().end());
        return Resource::Done;
    }
    bool activate() override
    {
        done = true;
        return true;
    }
    void onError() override { failed = true; }
    std::string bytes;
    std::atomic<bool> done{false}, failed{false};
};

// The bytes a load through the engine's manager ends with, "<failed>" otherwise.
std::string load(const Resource::Request& request)
{
    auto keeper = std::make_shared<Keeper>();
    std::shared_ptr<Resource::Manager> manager = Resource::Manager::instance();
    if (!manager)
        return "<no manager>";
    manager->loadWithHandler(keeper, 1, request);
    for (int i = 0; i < 5000 && !keeper->done && !keeper->failed; ++i) {
        Tarv::EngineCore::pumpResources(-1, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return keeper->done ? keeper->bytes : "<failed>";
}

std::string load(const std::string& url)
{
    Resource::Request request;
    request.url = url;
    return load(request);
}

class EngineResourcesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "orq_engine_resources_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        std::ofstream(folder + "/local.txt") << "local bytes";
        SdkTesting::installFakeRenderer();
    }
    void TearDown() override
    {
        Tarv::kTerra::destroy();
        SdkTesting::removeFakeRenderer();
        Utils::removeDirectoryTree(folder);
    }
    std::string options(const std::string& extra) const
    {
        return "{\"diskSources\": [\"" + folder + "\"], \"cachePath\": \"" + folder + "/cache\"" + extra + "}";
    }
    std::string folder;
    std::atomic<int> destroyed{0};  // host data sources the engine deleted
    SdkTesting::LogRecorder log;
};

TEST_F(EngineResourcesTest, StartServesEverySourceAndShutdownReleasesThem)
{
    TestHttpServer server([](const HttpRequestSeen& seen, const std::function<bool(const std::string&)>& send) {
        send(TestHttpServer::response(200, "web " + seen.path));
    });
    Tarv::kTerra::addDataSource(new HostData("early://", &destroyed));
    ASSERT_TRUE(Tarv::kTerra::initialize(options("")));
    const int context = Tarv::kTerra::createContext({}, nullptr);
    ASSERT_NE(context, -1);
    ASSERT_TRUE(Resource::Manager::instance());

    EXPECT_EQ(load("local.txt"), "local bytes");
    EXPECT_EQ(load(server.url("/tile.png")), "web /tile.png");
    EXPECT_EQ(load("early://a"), "host early://a");
    Tarv::kTerra::addDataSource(new HostData("late://", &destroyed));
    EXPECT_EQ(load("late://b"), "host late://b");

    std::string reply;
    ASSERT_TRUE(Tarv::kTerra::execute(context, "{\"command\": \"setInternetOnline\", \"online\": false}", reply));
    EXPECT_FALSE(Resource::isInternetOnline());
    const size_t served = server.requests().size();
    EXPECT_EQ(load(server.url("/offline.png")), "<failed>");
    EXPECT_EQ(server.requests().size(), served);
    ASSERT_TRUE(Tarv::kTerra::execute(context, "{\"command\": \"setInternetOnline\", \"online\": true}", reply));
    EXPECT_EQ(load(server.url("/back.png")), "web /back.png");

    Tarv::kTerra::destroyContext(context);
    ASSERT_TRUE(Tarv::kTerra::destroy());
    EXPECT_FALSE(Resource::Manager::instance());
    EXPECT_EQ(destroyed.load(), 2);
    EXPECT_TRUE(log.contains(1, "Destroying resource manager ..."));
}

TEST_F(EngineResourcesTest, ShaderCachePersistsThroughTheDiskCacheOnlyWhenAsked)
{
    Render::ShaderCache cache;
    ASSERT_TRUE(Tarv::kTerra::initialize(options(", \"useShaderCache\": true")));
    ASSERT_NE(Render::ShaderCache::sSource, nullptr);
    std::vector<uint8_t> bytes;
    EXPECT_FALSE(cache.lookup("Convert - vs 42", bytes));
    cache.store("Convert - vs 42", {7, 8, 9});
    ASSERT_TRUE(Tarv::kTerra::destroy());
    EXPECT_EQ(Render::ShaderCache::sSource, nullptr);
    EXPECT_FALSE(cache.lookup("Convert - vs 42", bytes)) << "no store while the engine is down";

    ASSERT_TRUE(Tarv::kTerra::initialize(options("")));
    EXPECT_EQ(Render::ShaderCache::sSource, nullptr) << "useShaderCache is off";
    ASSERT_TRUE(Tarv::kTerra::destroy());

    ASSERT_TRUE(Tarv::kTerra::initialize(options(", \"useShaderCache\": true")));
    ASSERT_TRUE(cache.lookup("Convert - vs 42", bytes));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{7, 8, 9}));
    ASSERT_TRUE(Tarv::kTerra::destroy());

    // A cache folder that cannot be made leaves shaders uncached.
    std::ofstream(folder + "/file") << "x";
    ASSERT_TRUE(Tarv::kTerra::initialize("{\"cachePath\": \"" + folder + "/file/cache\", \"useShaderCache\": true}"));
    EXPECT_EQ(Render::ShaderCache::sSource, nullptr);
}

// Answers data requests named "tile" with four bytes.
class DataExecutor : public SdkTesting::RecordingExecutor {
public:
    bool loadData(Tarv::DataRequest& request) override
    {
        owners.push_back(request.ownerId);
        if (request.name != "tile")
            return false;
        static const uint8_t kBytes[] = {'t', 'i', 'l', 'e'};
        request.data = kBytes;
        request.size = 4;
        return true;
    }
    void releaseData(Tarv::DataRequest&) override { ++releases; }
    std::vector<int32_t> owners;
    int releases = 0;
};

TEST_F(EngineResourcesTest, VirtualSourcesAskTheContextsExecutors)
{
    ASSERT_TRUE(Tarv::kTerra::initialize("{\"virtualSources\": [\"host\"]}"));
    DataExecutor executor;
    const int context = Tarv::kTerra::createContext({}, &executor);
    ASSERT_NE(context, -1);

    Resource::Request request;
    request.url = "tiles/0/0/0";
    request.userData = std::make_shared<Tarv::DataRequest>("tile");
    EXPECT_EQ(load(request), "tile");
    EXPECT_EQ(executor.owners, std::vector<int32_t>{1});
    EXPECT_EQ(executor.releases, 1);
    request.userData = std::make_shared<Tarv::DataRequest>("unknown");
    EXPECT_EQ(load(request), "<failed>");
    EXPECT_EQ(executor.releases, 1);

    Tarv::kTerra::destroyContext(context);
    EXPECT_EQ(load(request), "<failed>");  // no executor left to ask
}

class EngineResourcesGLTest : public OrqTesting::GLTest {
protected:
    void SetUp() override
    {
        OrqTesting::GLTest::SetUp();
        if (IsSkipped())
            return;
        std::string pattern = (std::filesystem::temp_directory_path() / "orq_engine_icons_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override
    {
        Tarv::kTerra::destroy();
        if (!folder.empty())
            Utils::removeDirectoryTree(folder);
    }
    std::string folder;
};

TEST_F(EngineResourcesGLTest, PreloadedIconsReachTheDeviceWithTheFirstComposite)
{
    Tarv::Bitmap icon;
    icon.allocate(4, 4, Tarv::RGBA8, 0xC0);
    std::vector<uint8_t> png;
    ASSERT_TRUE(icon.encodePNG(png));
    std::ofstream(folder + "/icon.png", std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());

    ASSERT_TRUE(Tarv::kTerra::initialize("{\"diskSources\": [\"" + folder +
                                         "\"], \"preloadIcons\": [\"icon.png\", \"missing.png\"]}"));
    const int context = Tarv::kTerra::createContext({}, nullptr);
    ASSERT_NE(context, -1);
    EXPECT_EQ(Tarv::EngineCore::preloadedIconCount(), 0u) << "icons wait for the first composite";
    std::string reply;
    ASSERT_TRUE(Tarv::kTerra::execute(context, "{\"command\": \"createComposite\", \"composite\": 5}", reply));
    ASSERT_EQ(Tarv::EngineCore::preloadedIconCount(), 2u);

    size_t loaded = 0;
    for (int i = 0; i < 5000 && loaded == 0; ++i) {
        Tarv::makeContextCurrent(context);
        Tarv::EngineCore::pumpResources(-1, true);
        Tarv::EngineCore::preloadedIconCount(&loaded);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(loaded, 1u) << "the missing icon stays unloaded";
    ASSERT_TRUE(Tarv::kTerra::execute(context, "{\"command\": \"createComposite\", \"composite\": 6}", reply));
    EXPECT_EQ(Tarv::EngineCore::preloadedIconCount(), 2u) << "loaded once per engine start";
    Tarv::kTerra::execute(context, "[{\"command\": \"destroyComposite\", \"composite\": 5}, "
                                   "{\"command\": \"destroyComposite\", \"composite\": 6}]", reply);
    Tarv::kTerra::destroyContext(context);
}

} // namespace

// The GPU report goes out once per engine start, only when asked for, and
// only to the address the build names.
TEST_F(EngineResourcesTest, GpuReportIsPostedOncePerStartWhenAsked)
{
    TestHttpServer server([](const HttpRequestSeen&, const std::function<bool(const std::string&)>& send) {
        send(TestHttpServer::response(200, "ok"));
    });
    const std::string builtIn = Tarv::GpuReport::origin();
    EXPECT_EQ(builtIn, "") << "this build names no report address";
    Tarv::GpuReport::setOrigin(server.url(""));
    // Waits for `expected` reports, then a little longer for a stray one.
    auto reportsSeen = [&](size_t expected) {
        for (int i = 0; i < 3000 && server.requests().size() < expected; ++i) {
            Tarv::EngineCore::pumpResources(-1, true);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (int i = 0; i < 200; ++i) {
            Tarv::EngineCore::pumpResources(-1, true);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return server.requests().size();
    };

    for (int start = 0; start < 2; ++start) {
        ASSERT_TRUE(Tarv::kTerra::initialize("{\"sendDebugInformation\": true}"));
        const int first = Tarv::kTerra::createContext({}, nullptr);
        const int second = Tarv::kTerra::createContext({}, nullptr);
        ASSERT_NE(first, -1);
        ASSERT_NE(second, -1);
        ASSERT_EQ(reportsSeen(start + 1), static_cast<size_t>(start + 1)) << "start " << start;
        const HttpRequestSeen report = server.requests().back();
        EXPECT_EQ(report.method, "POST");
        EXPECT_EQ(report.path, "/gpu/gpu.php");
        EXPECT_EQ(report.body, "Fake device 1.0");
        ASSERT_TRUE(Tarv::kTerra::destroy());
    }

    ASSERT_TRUE(Tarv::kTerra::initialize("{}"));
    ASSERT_NE(Tarv::kTerra::createContext({}, nullptr), -1);
    EXPECT_EQ(reportsSeen(2), 2u) << "off by default";
    ASSERT_TRUE(Tarv::kTerra::destroy());

    Tarv::GpuReport::setOrigin(builtIn);
    ASSERT_TRUE(Tarv::kTerra::initialize("{\"sendDebugInformation\": true}"));
    ASSERT_NE(Tarv::kTerra::createContext({}, nullptr), -1);
    EXPECT_EQ(reportsSeen(2), 2u);
    EXPECT_TRUE(log.contains(1, "GPU report not sent: this build has no report address."));
}
