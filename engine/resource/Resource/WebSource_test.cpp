#include "Resource/DiskCache.h"
#include "Resource/FileSystem.h"
#include "ResourceTest/TestSupport.h"
#include "Resource/WebSource.h"

#include "Foundation/Clock.h"
#include "Net/HttpRequest.h"
#include "Net/TestHttpServer.h"
#include "ResourceJobs/Job.h"
#include "ResourceJobs/PackFileTestData.h"
#include "Utils/MemoryStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

using namespace Resource;
using NetTest::HttpRequestSeen;
using NetTest::TestHttpServer;

namespace {

using Send = std::function<bool(const std::string&)>;

// Answers by path; records nothing beyond what the server records.
void serve(const HttpRequestSeen& seen, const Send& send)
{
    const std::string& p = seen.path;
    if (p == "/fresh")
        send(TestHttpServer::response(200, "body", {"Cache-Control: public, max-age=3600", "ETag: \"v1\""}));
    else if (p == "/strict")
        send(TestHttpServer::response(200, "body", {"Cache-Control: public, must-revalidate, max-age=60"}));
    else if (p == "/nocache")
        send(TestHttpServer::response(200, "body", {"Cache-Control: no-cache"}));
    else if (p == "/negative")
        send(TestHttpServer::response(200, "body", {"Cache-Control: max-age=-5"}));
    else if (p == "/expired")
        send(TestHttpServer::response(200, "body", {"Date: Tue, 15 Nov 1994 08:12:31 GMT",
                                                    "Expires: Tue, 15 Nov 1994 08:12:31 GMT"}));
    else if (p == "/nostore")
        send(TestHttpServer::response(200, "body", {"Cache-Control: no-store"}));
    else if (p == "/range")
        send(TestHttpServer::response(206, "0123456789abcdefghij", {"Content-Range: bytes 10-29/1000"}));
    else if (p == "/shortrange")
        send(TestHttpServer::response(206, "0123456789abcdefghi", {"Content-Range: bytes 10-28/1000"}));
    else if (p == "/cut")  // the file ends before the range does
        send(TestHttpServer::response(206, "0123456789", {"Content-Range: bytes 10-19/20"}));
    else if (p == "/cutunknown")
        send(TestHttpServer::response(206, "0123456789", {"Content-Range: bytes 10-19/*"}));
    else if (p == "/cutlate")
        send(TestHttpServer::response(206, "0123456789", {"Content-Range: bytes 11-20/21"}));
    else if (p == "/unsatisfiable")
        send(TestHttpServer::response(416, "", {"Content-Range: bytes */5"}));
    else if (p == "/norange")
        send(TestHttpServer::response(206, "0123456789abcdefghij"));
    else if (p == "/multipart")
        send(TestHttpServer::response(206, "x", {"Content-Type: multipart/byteranges; boundary=a",
                                                 "Content-Range: bytes 10-29/1000"}));
    else if (p == "/revalidate")
        send(TestHttpServer::response(304, "", {"Cache-Control: max-age=100"}));
    else if (p == "/tile")
        send(TestHttpServer::response(200, "tile-bytes", {"Cache-Control: max-age=600"}));
    else
        send(TestHttpServer::response(404, "missing"));
}

class WebSourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Foundation::Clock::initialize();
        setInternetOnline(true);
    }
    void TearDown() override { setInternetOnline(true); }
    bool load(Job& job, const std::string& path)
    {
        job.request.url = server.url(path);
        return web.load(job);
    }
    TestHttpServer server{&serve};
    int32_t lifetime = 1000;
    SourceWeb web{"orq-test", 2, false, &lifetime};
};

TEST_F(WebSourceTest, CacheMetadataFromResponseHeaders)
{
    Job fresh;
    const int64_t before = nowSeconds();
    ASSERT_TRUE(load(fresh, "/fresh"));
    EXPECT_EQ(fresh.errorCode, 200);
    EXPECT_EQ(std::string(fresh.data.bytes().begin(), fresh.data.bytes().end()), "body");
    EXPECT_EQ(fresh.request.etag, "\"v1\"");
    EXPECT_GE(fresh.request.expires, before + 3600);
    EXPECT_LE(fresh.request.expires, nowSeconds() + 3600);
    EXPECT_TRUE(fresh.request.cacheFlags & CacheFlag::Valid);
    EXPECT_TRUE(fresh.request.cacheFlags & CacheFlag::StaleAllowed);
    EXPECT_TRUE(fresh.request.flags & Request::StoreInCache);
    EXPECT_EQ(fresh.request.options.userAgent, "orq-test");
    EXPECT_EQ(server.requests().back().headers["user-agent"], "orq-test");

    Job strict;
    ASSERT_TRUE(load(strict, "/strict"));
    EXPECT_NEAR(double(strict.request.expires), double(nowSeconds() + 60), 2.0);
    EXPECT_FALSE(strict.request.cacheFlags & CacheFlag::StaleAllowed);

    Job noCache, negative;
    ASSERT_TRUE(load(noCache, "/nocache"));
    EXPECT_NEAR(double(noCache.request.expires), double(nowSeconds()), 2.0);
    ASSERT_TRUE(load(negative, "/negative"));
    EXPECT_NEAR(double(negative.request.expires), double(nowSeconds() + lifetime), 2.0);

    for (const char* path : {"/expired", "/nostore"}) {
        Job uncached;
        ASSERT_TRUE(load(uncached, path)) << path;  // delivered, but not cached
        EXPECT_FALSE(uncached.request.flags & Request::StoreInCache) << path;
    }
    Job missing;
    EXPECT_FALSE(load(missing, "/missing"));
    EXPECT_EQ(missing.errorCode, 404);
}

TEST_F(WebSourceTest, RangesNeedAnExactContentRange)
{
    struct Case {
        const char* path;
        bool accepted;
    };
    // A shorter answer is taken only when it ends at the file's last byte.
    for (Case c : {Case{"/range", true}, Case{"/shortrange", false}, Case{"/cut", true}, Case{"/cutunknown", false},
                   Case{"/cutlate", false}, Case{"/unsatisfiable", false}, Case{"/norange", false},
                   Case{"/multipart", false}, Case{"/fresh", false}}) {
        Job job;
        job.request.rangeOffset = 10;
        job.request.rangeLength = 20;
        EXPECT_EQ(load(job, c.path), c.accepted) << c.path;
        EXPECT_EQ(server.requests().back().headers["range"], "bytes=10-29") << c.path;
    }
    Job cut;
    cut.request.rangeOffset = 10;
    cut.request.rangeLength = 20;
    ASSERT_TRUE(load(cut, "/cut"));
    EXPECT_EQ(std::string(cut.data.bytes().begin(), cut.data.bytes().end()), "0123456789");

    // A server that ignores ranges answers 200 with the whole file: right
    // for a range from the start, kept to the length asked for.
    struct Whole {
        int64_t length;
        const char* body;
    };
    for (Whole w : {Whole{1048576, "body"}, Whole{4, "body"}, Whole{2, "bo"}}) {
        Job job;
        job.request.rangeLength = w.length;
        ASSERT_TRUE(load(job, "/fresh")) << w.length;
        EXPECT_EQ(server.requests().back().headers["range"], "bytes=0-" + std::to_string(w.length - 1));
        EXPECT_EQ(std::string(job.data.bytes().begin(), job.data.bytes().end()), w.body) << w.length;
    }
    Job whole;
    ASSERT_TRUE(load(whole, "/fresh"));
    EXPECT_EQ(server.requests().back().headers.count("range"), 0u);
    const size_t sent = server.requests().size();
    Job empty;
    empty.request.rangeOffset = 10;
    empty.request.rangeLength = 0;  // would wrap to a huge end
    EXPECT_FALSE(load(empty, "/range"));
    EXPECT_EQ(server.requests().size(), sent);
}

TEST_F(WebSourceTest, RevalidationAndOfflineStaleUse)
{
    Job stale;
    stale.request.cacheFlags = CacheFlag::Valid | CacheFlag::StaleCopy | CacheFlag::StaleAllowed;
    stale.request.etag = "\"v1\"";
    stale.request.lastModified = 1000;
    stale.request.options.requestHeaders = {{"If-None-Match", "old"}, {"X-Keep", "1"}};
    stale.sourceIndex = 5;
    EXPECT_FALSE(load(stale, "/revalidate"));
    const HttpRequestSeen seen = server.requests().back();
    EXPECT_EQ(seen.headers.at("if-none-match"), "\"v1\"");
    EXPECT_EQ(seen.headers.count("if-modified-since"), 0u);
    EXPECT_EQ(seen.headers.at("x-keep"), "1");
    EXPECT_TRUE(stale.request.cacheFlags & CacheFlag::NotModified);
    EXPECT_EQ(stale.sourceIndex, 0);
    EXPECT_NEAR(double(stale.request.expires), double(nowSeconds() + 100), 2.0);

    Job byDate;
    byDate.request.cacheFlags = CacheFlag::Valid | CacheFlag::StaleCopy;
    byDate.request.lastModified = parseHttpDate("Tue, 15 Nov 1994 08:12:31 GMT");
    EXPECT_FALSE(load(byDate, "/revalidate"));
    EXPECT_EQ(server.requests().back().headers.at("if-modified-since"), "Tue, 15 Nov 1994 08:12:31 GMT");

    setInternetOnline(false);
    const size_t sent = server.requests().size();
    for (bool allowed : {true, false}) {
        Job offline;
        offline.request.url = server.url("/revalidate");
        offline.request.cacheFlags = CacheFlag::Valid | CacheFlag::StaleCopy | (allowed ? CacheFlag::StaleAllowed : 0);
        offline.sourceIndex = 3;
        EXPECT_TRUE(web.canLoad(offline));
        EXPECT_FALSE(web.load(offline));
        EXPECT_EQ((offline.request.cacheFlags & CacheFlag::NotModified) != 0, allowed);
        EXPECT_EQ(offline.sourceIndex, allowed ? 0 : 3);
    }
    Job plain;
    plain.request.url = server.url("/fresh");
    EXPECT_FALSE(web.canLoad(plain));
    EXPECT_EQ(server.requests().size(), sent);
}

TEST(HttpDates, ReadAndWrite)
{
    Foundation::Clock::initialize();
    const int64_t a = parseHttpDate("Tue, 15 Nov 1994 08:12:31 GMT");
    EXPECT_GT(a, 0);
    EXPECT_EQ(parseHttpDate("TUE, 15 NOV 1994 08:12:31 gmt"), a);
    EXPECT_EQ(parseHttpDate("Tue, 15 Nov 1994 08:12:32 XYZ"), a + 1);  // any zone reads as GMT
    EXPECT_EQ(parseHttpDate("Tuesday, 15 Nov 1994 08:12:31 GMT"), -1);
    EXPECT_EQ(parseHttpDate("garbage"), -1);
    EXPECT_EQ(parseHttpDate(""), -1);
    EXPECT_EQ(parseHttpDate("Tue, 16 Nov 1994 08:12:31 GMT") - a, 86400);
    EXPECT_EQ(formatHttpDate(a), "Tue, 15 Nov 1994 08:12:31 GMT");
}

TEST(WebAndDiskCache, SecondLoadIsServedFromTheCache)
{
    using namespace ResourceTest;
    Foundation::Clock::initialize();
    std::string pattern = (std::filesystem::temp_directory_path() / "orq_webcache_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::string folder = pattern;
    // Removed also when a check below ends the test early.
    struct sWebCacheFolderRemoval {
        const std::string& folder;
        ~sWebCacheFolderRemoval() { Utils::removeDirectoryTree(folder); }
    } removal{folder};
    {
        TestHttpServer server(&serve);
        Manager::create(1, 2, 10);
        Manager& manager = *Manager::instance();
        CacheParameters parameters;
        parameters.path = folder + "/";
        manager.addSyncSource(new SourceDiskCache(parameters, &manager.defaultLifetimeSeconds), 2);
        manager.addSyncSource(new SourceWeb("", 2, false, &manager.defaultLifetimeSeconds), 2);
        manager.start();
        for (int round = 0; round < 2; ++round) {
            auto handler = std::make_shared<DownloadHandler>();
            manager.loadWithHandler(handler, 1, ResourceTest::request(server.url("/tile")));
            ASSERT_TRUE(pumpUntil(manager, [&] { return !manager.hasJobs(-1); }));
            EXPECT_EQ(std::string(handler->data.begin(), handler->data.end()), "tile-bytes");
        }
        EXPECT_EQ(server.requests().size(), 1u);
        auto missing = std::make_shared<CountingHandler>();
        manager.loadWithHandler(missing, 1, ResourceTest::request(server.url("/none")));
        ASSERT_TRUE(pumpUntil(manager, [&] { return !manager.hasJobs(-1); }));
        EXPECT_EQ(missing->getState(), Handler::Failed);
        Manager::destroy();
    }
}

// Serves one file the way a web server answers ranges: 206 with the bytes
// that exist, 416 for a range that starts past the end.
void serveFile(const std::string& file, const HttpRequestSeen& seen, const Send& send)
{
    const auto range = seen.headers.find("range");
    unsigned long long first = 0, last = 0;
    if (range == seen.headers.end() || std::sscanf(range->second.c_str(), "bytes=%llu-%llu", &first, &last) != 2) {
        send(TestHttpServer::response(200, file));
        return;
    }
    const std::string total = std::to_string(file.size());
    if (first >= file.size() || last < first) {
        send(TestHttpServer::response(416, "", {"Content-Range: bytes */" + total}));
        return;
    }
    last = std::min<unsigned long long>(last, file.size() - 1);
    send(TestHttpServer::response(
        206, file.substr(size_t(first), size_t(last - first + 1)),
        {"Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + total}));
}

TEST(WebPackFile, SmallAndLargePackagesLoadOverHttp)
{
    using namespace ResourceTest;
    Foundation::Clock::initialize();
    setInternetOnline(true);
    // The small package ends well inside the head range asked for first.
    for (uint32_t firstEntryOffset : {0u, 2u * 1048576u}) {
        SCOPED_TRACE(firstEntryOffset);
        PackFileTestData::Package package;
        package.entries = {{"tiles/a.txt", "first entry"}, {"tiles/b.txt", "second"}};
        package.firstEntryOffset = firstEntryOffset;
        const std::vector<uint8_t> bytes = PackFileTestData::build(package);
        ASSERT_EQ(bytes.size() < 1048576, firstEntryOffset == 0);
        const std::string file(bytes.begin(), bytes.end());
        TestHttpServer server([&file](const HttpRequestSeen& seen, const Send& send) { serveFile(file, seen, send); });

        Manager::create(1, 2, 10);
        Manager& manager = *Manager::instance();
        manager.addSyncSource(new SourceWeb("", 2, false, &manager.defaultLifetimeSeconds), 2);
        manager.start();
        auto a = std::make_shared<CountingHandler>();
        auto b = std::make_shared<CountingHandler>();
        const std::string location = "packfile://" + server.url("/city.pak");
        manager.loadWithHandler(a, 1, ResourceTest::request(location + "?tiles/a.txt"));
        manager.loadWithHandler(b, 1, ResourceTest::request(location + "?tiles/b.txt"));
        const bool done = pumpUntil(manager, [&] {
            return a->getState() == Handler::Active && b->getState() == Handler::Active && !manager.hasJobs(-1);
        });
        EXPECT_TRUE(done);
        EXPECT_EQ(std::string(a->bytes.begin(), a->bytes.end()), "first entry");
        EXPECT_EQ(std::string(b->bytes.begin(), b->bytes.end()), "second");
        const std::vector<HttpRequestSeen> seen = server.requests();
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.front().headers.at("range"), "bytes=0-1048575");
        Manager::destroy();
    }

    // A range starting past the end of the file is refused.
    const std::string file = "0123456789";
    TestHttpServer server([&file](const HttpRequestSeen& seen, const Send& send) { serveFile(file, seen, send); });
    int32_t lifetime = 1000;
    SourceWeb web{"", 1, false, &lifetime};
    Job past;
    past.request.url = server.url("/f");
    past.request.rangeOffset = 10;
    past.request.rangeLength = 5;
    EXPECT_FALSE(web.load(past));
    EXPECT_EQ(past.errorCode, 416);
}

} // namespace
