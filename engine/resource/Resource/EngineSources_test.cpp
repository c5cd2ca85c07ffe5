#include "Resource/EngineSources.h"

#include "Resource/ArchiveSource.h"

#include "Resource/DataRequest.h"
#include "Resource/FileSystem.h"
#include "Resource/IDataSource.h"
#include "Resource/Sources.h"
#include "Resource/WebSource.h"
#include "ResourceTest/TestSupport.h"

#include "Net/TestHttpServer.h"
#include "ResourceJobs/Job.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sqlite3.h>

using namespace Resource;
using NetTest::HttpRequestSeen;
using NetTest::TestHttpServer;

namespace {

class Host : public Tarv::IDataSource {
public:
    explicit Host(std::atomic<int>* destroyed) : Tarv::IDataSource("Host", {"host://"}, false, 1), destroyed_(destroyed) {}
    ~Host() override { destroyed_->fetch_add(1); }
    bool loadData(const std::string& url, int32_t, const uint8_t** data, uint64_t* size) override
    {
        payload_ = "from " + url;
        *data = reinterpret_cast<const uint8_t*>(payload_.data());
        *size = payload_.size();
        return true;
    }
    void releaseData(const std::string&, int32_t, const uint8_t*) override {}
    void cancelData(const std::string&, int32_t, CanceledJobHandler*) override {}

private:
    std::string payload_;
    std::atomic<int>* destroyed_;
};

// The executors of a host, as the engine core offers them: the first answers
// requests named "blob" with bytes and everything else with nothing.
class Executors : public DataRequestServer {
public:
    bool serve(Tarv::DataRequest& request, int32_t ownerId,
               const std::function<bool(const Tarv::DataRequest&)>& take) override
    {
        request.ownerId = ownerId;
        owners.push_back(ownerId);
        if (request.name == "refused")
            return false;
        static const uint8_t kBlob[] = {'b', 'l', 'o', 'b'};
        request.data = request.name == "blob" ? kBlob : nullptr;
        request.size = request.name == "blob" ? 4 : 0;
        const bool ok = take(request);
        ++releases;
        return ok;
    }
    std::vector<int32_t> owners;
    int releases = 0;
};

class EngineSourcesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "orq_engine_sources_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        setInternetOnline(true);
    }
    void TearDown() override
    {
        EngineSources::stop();
        setDataRequestServer(nullptr);
        setInternetOnline(true);
        Utils::removeDirectoryTree(folder);
    }
    std::string write(const std::string& name, const std::string& bytes)
    {
        Utils::createDirectories(folder + "/" + name, false);
        std::ofstream(folder + "/" + name, std::ios::binary) << bytes;
        return folder + "/" + name;
    }
    // The bytes a load through the running manager ends with; "<failed>" when it fails.
    std::string load(const Request& request, int32_t owner = 3)
    {
        auto handler = std::make_shared<ResourceTest::CountingHandler>();
        Manager& manager = *Manager::instance();
        manager.loadWithHandler(handler, owner, request);
        const bool finished = ResourceTest::pumpUntil(
            manager, [&] { return handler->activations.load() > 0 || handler->errors.load() > 0; }, -1);
        if (!finished || handler->errors.load() > 0 || handler->activations.load() == 0)
            return "<failed>";
        return std::string(handler->bytes.begin(), handler->bytes.end());
    }
    std::string load(const std::string& url) { return load(ResourceTest::request(url)); }
    // An archive of one uncompressed entry.
    std::string archive(const std::string& entry, const std::string& bytes)
    {
        const std::string path = folder + "/pack.db";
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        EXPECT_TRUE(SourceArchiveFile::createFilesTable(db));
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO files VALUES(?1,?2,0,?3);", -1, &s, nullptr);
        sqlite3_bind_text(s, 1, entry.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_blob(s, 2, bytes.data(), int(bytes.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(s, 3, int64_t(bytes.size()));
        EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
        sqlite3_finalize(s);
        sqlite3_close(db);
        return path;
    }
    std::string folder;
};

TEST_F(EngineSourcesTest, EachSourceServesItsUrlsAndOfflineStopsWebLoads)
{
    TestHttpServer server([](const HttpRequestSeen& seen, const std::function<bool(const std::string&)>& send) {
        send(TestHttpServer::response(200, "web " + seen.path));
    });
    Executors executors;
    setDataRequestServer(&executors);
    std::atomic<int> destroyed{0};

    EngineSourceSettings settings;
    settings.diskSources = {folder + "/first", folder + "/second"};
    settings.virtualSources = {{"tiles", 7, 1, false}};
    settings.archives = {{"pack", archive("raw/a.txt", "archived")}};
    const std::string direct = write("direct.txt", "direct bytes");
    write("second/only-here.txt", "second folder");
    EngineSources::start(settings, {new Host(&destroyed)});
    ASSERT_TRUE(EngineSources::running());
    EXPECT_EQ(EngineSources::diskCache(), nullptr);

    EXPECT_EQ(load(direct), "direct bytes");
    EXPECT_EQ(load("only-here.txt"), "second folder");
    EXPECT_EQ(load(server.url("/a.png")), "web /a.png");
    EXPECT_EQ(load("host://x"), "from host://x");
    EXPECT_EQ(load("archive://pack/raw/a.txt"), "archived");

    Request virtualLoad = ResourceTest::request("tiles/1/2/3");
    auto dataRequest = std::make_shared<Tarv::DataRequest>("blob");
    dataRequest->sourceId = 7;
    virtualLoad.userData = dataRequest;
    EXPECT_EQ(load(virtualLoad, 42), "blob");
    EXPECT_EQ(executors.owners, std::vector<int32_t>{42});
    EXPECT_EQ(executors.releases, 1);
    dataRequest->sourceId = 8;  // no virtual source of that id
    EXPECT_EQ(load(virtualLoad), "<failed>");
    EXPECT_EQ(executors.owners.size(), 1u);
    auto refused = std::make_shared<Tarv::DataRequest>("refused");
    virtualLoad.userData = refused;
    EXPECT_EQ(load(virtualLoad), "<failed>");

    // A host data source given to the running manager serves at once.
    ASSERT_TRUE(EngineSources::addDataSource(new Host(&destroyed)));

    setInternetOnline(false);
    const size_t seen = server.requests().size();
    EXPECT_EQ(load(server.url("/offline.png")), "<failed>");
    EXPECT_EQ(server.requests().size(), seen);
    setInternetOnline(true);
    EXPECT_EQ(load(server.url("/online-again.png")), "web /online-again.png");

    EngineSources::stop();
    EXPECT_FALSE(EngineSources::running());
    EXPECT_EQ(destroyed.load(), 2);  // the engine owned both host data sources
    EXPECT_FALSE(EngineSources::addDataSource(nullptr));
}

TEST_F(EngineSourcesTest, DiskCacheKeepsWebLoadsAndShaderEntriesAcrossRestarts)
{
    int hits = 0;
    TestHttpServer server([&](const HttpRequestSeen&, const std::function<bool(const std::string&)>& send) {
        ++hits;
        send(TestHttpServer::response(200, "cached body", {"Cache-Control: public, max-age=3600"}));
    });
    EngineSourceSettings settings;
    settings.cache.path = folder + "/cache/made/here";
    EngineSources::start(settings, {});
    ASSERT_NE(EngineSources::diskCache(), nullptr);
    EXPECT_TRUE(Utils::isDirectory(settings.cache.path));
    EXPECT_EQ(Manager::instance()->defaultLifetimeSeconds, settings.cacheDefaultExpirySeconds);
    EXPECT_EQ(load(server.url("/tile")), "cached body");
    std::vector<uint8_t> shader;
    EXPECT_FALSE(EngineSources::loadCached("Convert - vs 123", shader));
    EngineSources::storeCached("Convert - vs 123", {1, 2, 3});
    EngineSources::stop();

    std::vector<uint8_t> missed{9};
    EXPECT_FALSE(EngineSources::loadCached("Convert - vs 123", missed)) << "no disk cache after the stop";
    EXPECT_EQ(missed, std::vector<uint8_t>{9});

    EngineSources::start(settings, {});
    ASSERT_TRUE(EngineSources::loadCached("Convert - vs 123", shader));
    EXPECT_EQ(shader, (std::vector<uint8_t>{1, 2, 3}));
    setInternetOnline(false);  // only the cached copy can answer now
    EXPECT_EQ(load(server.url("/tile")), "cached body");
    EXPECT_EQ(hits, 1);
}

// A virtual source whose data may be cached sits behind the disk cache: the
// second load of a url is answered from the cache without asking the host.
TEST_F(EngineSourcesTest, CachedVirtualSourceComesAfterTheDiskCache)
{
    Executors executors;
    setDataRequestServer(&executors);
    EngineSourceSettings settings;
    settings.cache.path = folder + "/cache";
    settings.virtualSources = {{"kept", -1, 1, true}};
    EngineSources::start(settings, {});
    Request request = ResourceTest::request("tiles/4/5/6");
    request.userData = std::make_shared<Tarv::DataRequest>("blob");
    EXPECT_EQ(load(request), "blob");
    EXPECT_EQ(load(request), "blob");
    EXPECT_EQ(executors.owners.size(), 1u) << "the second load came from the disk cache";
}

TEST_F(EngineSourcesTest, CacheFolderThatCannotBeMadeLeavesNoDiskCache)
{
    EngineSourceSettings settings;
    settings.cache.path = write("a-file", "x") + "/cache";
    settings.permanentCachePath = write("another-file", "x") + "/permanent";
    EngineSources::start(settings, {});
    EXPECT_EQ(EngineSources::diskCache(), nullptr);
    EngineSources::storeCached("key", {1});
    std::vector<uint8_t> bytes;
    EXPECT_FALSE(EngineSources::loadCached("key", bytes));
}

TEST(SourceVirtualTest, AcceptsItsOwnIdOrAnyAndRefusesOtherAttachments)
{
    SourceVirtual source("tiles", 7, true);
    EXPECT_EQ(source.name(), "Virtual Source (tiles)");
    Job job;
    EXPECT_FALSE(source.canLoad(job));
    for (const auto& [sourceId, accepted] : std::vector<std::pair<int32_t, bool>>{{7, true}, {-1, true}, {8, false}}) {
        auto request = std::make_shared<Tarv::DataRequest>("blob");
        request->sourceId = sourceId;
        job.request.userData = request;
        EXPECT_EQ(source.canLoad(job), accepted) << sourceId;
    }

    struct Other : Tarv::Data {};
    Job foreign;
    foreign.request.userData = std::make_shared<Other>();
    EXPECT_FALSE(source.canLoad(foreign));
    Executors executors;
    setDataRequestServer(&executors);
    EXPECT_FALSE(source.load(foreign));  // logs "Invalid DataRequest in Job"
    EXPECT_TRUE(executors.owners.empty());

    // An executor answering with no bytes gives an empty but successful load.
    Job empty;
    empty.request.flags = 0;
    empty.request.userData = std::make_shared<Tarv::DataRequest>("empty");
    EXPECT_TRUE(source.load(empty));
    EXPECT_EQ(empty.data.bytes().size(), 0u);
    EXPECT_TRUE(empty.request.flags & Request::StoreInCache);
    setDataRequestServer(nullptr);
    EXPECT_FALSE(source.load(empty));
}

} // namespace
