#include "Resource/ArchiveSource.h"
#include "Resource/FileSystem.h"
#include "Resource/Sources.h"
#include "Resource/StreamFiles.h"
#include "Resource/DataRequest.h"
#include "Resource/IDataSource.h"
#include "ResourceTest/TestSupport.h"
#include "ResourceJobs/PackFileTestData.h"

#include "Foundation/Clock.h"
#include "ResourceJobs/Job.h"
#include "Utils/MemoryStream.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sqlite3.h>
#include <zlib.h>

using namespace Resource;

namespace {

std::string textOf(const Utils::MemoryStream& s)
{
    return std::string(s.bytes().begin(), s.bytes().end());
}

class SourcesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "orq_sources_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override
    {
        SourceArchiveFile::closeAll();
        Utils::removeDirectoryTree(folder);
    }
    std::string write(const std::string& name, const std::string& bytes)
    {
        Utils::createDirectories(folder + "/" + name, false);
        std::ofstream(folder + "/" + name, std::ios::binary) << bytes;
        return folder + "/" + name;
    }
    void loadPackageEntries(uint32_t firstEntryOffset);
    std::string folder;
};

TEST_F(SourcesTest, DiskSourceWholeFilesRangesAndRefusals)
{
    std::string content;
    for (int i = 0; i < 200; ++i)
        content += char('A' + i % 26);
    const std::string path = write("data.bin", content);
    SourceDisk disk;
    Job whole;
    whole.request.url = path;
    ASSERT_TRUE(disk.canLoad(whole));
    ASSERT_TRUE(disk.load(whole));
    EXPECT_EQ(textOf(whole.data), content);
    EXPECT_FALSE(whole.request.flags & Request::StoreInCache);

    Job range;
    range.request.url = path;
    range.request.rangeOffset = 100;
    range.request.rangeLength = 50;
    ASSERT_TRUE(disk.load(range));
    EXPECT_EQ(textOf(range.data), content.substr(100, 50));

    Job tail;  // runs past the end: the bytes that exist
    tail.request.url = path;
    tail.request.rangeOffset = 150;
    tail.request.rangeLength = 1048576;
    ASSERT_TRUE(disk.load(tail));
    EXPECT_EQ(textOf(tail.data), content.substr(150));

    for (uint64_t offset : {uint64_t(200), uint64_t(201), uint64_t(INT64_MAX) + 1}) {
        Job past;  // starts past the end
        past.request.url = path;
        past.request.rangeOffset = offset;
        past.request.rangeLength = 10;
        EXPECT_FALSE(disk.load(past)) << offset;
        EXPECT_TRUE(past.request.flags & Request::StoreInCache) << offset;
    }

    for (const std::string& url : {"archive://" + path, "http://x/" + path, std::string("https://x")}) {
        Job refused;
    refused.request.url = url;
        EXPECT_FALSE(disk.canLoad(refused)) << url;
    }
    Job carrying;
    carrying.request.url = path;
    carrying.request.userData = std::make_shared<Tarv::DataRequest>("host-data");
    EXPECT_FALSE(disk.canLoad(carrying));
    Job empty;
    empty.request.url = write("empty", "");
    EXPECT_TRUE(disk.canLoad(empty));
    EXPECT_FALSE(disk.load(empty));
    EXPECT_TRUE(empty.request.flags & Request::StoreInCache);
}

TEST_F(SourcesTest, DiskFolderStaysInsideItsFolder)
{
    write("root/tiles/1/2.png", "tile");
    write("secret", "no");
    SourceDiskFolder source(folder + "/root");
    Job rel;
    rel.request.url = "tiles/1/2.png";
    rel.request.rangeOffset = 1;
    rel.request.rangeLength = 1;  // ranges are not honoured here
    ASSERT_TRUE(source.canLoad(rel));
    ASSERT_TRUE(source.load(rel));
    EXPECT_EQ(textOf(rel.data), "tile");
    EXPECT_FALSE(rel.request.flags & Request::StoreInCache);
    EXPECT_EQ(source.pathOf("http://www.tiles/1/2.png"), folder + "/root/tiles/1/2.png");
    for (const char* url : {"../secret", "tiles/../../secret", "tiles\\..\\..\\secret", "/etc/passwd", ""}) {
        Job escape;
    escape.request.url = url;
        EXPECT_EQ(source.pathOf(url), "") << url;
        EXPECT_FALSE(source.load(escape)) << url;
    }
    Job archive;
    archive.request.url = "archive://a/b";
    EXPECT_FALSE(source.canLoad(archive));
    Job missing;
    missing.request.url = "tiles/none.png";
    EXPECT_FALSE(source.load(missing));
}

TEST_F(SourcesTest, InternalSourceCompletesAtOnceAndIsNeverCached)
{
    using namespace ResourceTest;
    Foundation::Clock::initialize();
    Manager::create(1, 2, 10);
    Manager& manager = *Manager::instance();
    manager.addAsyncSource(std::make_shared<SourceInternal>());
    auto* cache = new MapSource("Cache");
    cache->cache = true;
    manager.addSyncSource(cache, 1);
    manager.start();
    auto handler = std::make_shared<CountingHandler>();
    Request r = ResourceTest::request("internal:thing");
    r.flags |= Request::Internal;
    handler->processResult = Done;
    manager.loadWithHandler(handler, 1, r);
    ASSERT_TRUE(pumpUntil(manager, [&] { return !manager.hasJobs(-1); }));
    EXPECT_EQ(handler->getState(), Handler::Active);
    EXPECT_EQ(handler->processed.load(), 1);
    {
        std::lock_guard<std::mutex> lock(cache->mutex);
        EXPECT_TRUE(cache->stored.empty());
    }
    Manager::destroy();
}

class HostSource : public Tarv::IDataSource {
public:
    HostSource() : Tarv::IDataSource("Host", {"host://", "other:"}, true, 2) {}
    bool loadData(const std::string& url, int32_t, const uint8_t** data, uint64_t* size) override
    {
        if (url == "host://zero") {
            *data = nullptr;
            *size = 0;
            return true;
        }
        if (url == "host://fail")
            return false;
        if (url == "host://wait") {
            waiting = true;
            for (int i = 0; i < 5000 && !cancelled; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return false;
        }
        payload = "served " + url;
        *data = reinterpret_cast<const uint8_t*>(payload.data());
        *size = payload.size();
        return true;
    }
    void releaseData(const std::string&, int32_t, const uint8_t*) override { releases++; }
    void cancelData(const std::string& url, int32_t, Resource::CanceledJobHandler*) override
    {
        cancelledUrl = url;
        cancelled = true;
    }
    std::string payload;
    std::atomic<int> releases{0};
    std::atomic<bool> waiting{false}, cancelled{false};
    std::string cancelledUrl;
};

TEST_F(SourcesTest, UserDefinedSourcePrefixesReleasesAndCancellation)
{
    auto* host = new HostSource();
    SourceUserDefined source(host);
    EXPECT_EQ(source.name(), "Data Source (Host)");
    Job other;
    other.request.url = "http://x";
    EXPECT_FALSE(source.canLoad(other));
    Job served;
    served.request.url = "host://a";
    served.request.flags = 0;
    ASSERT_TRUE(source.canLoad(served));
    ASSERT_TRUE(source.load(served));
    EXPECT_EQ(textOf(served.data), "served host://a");
    EXPECT_TRUE(served.request.flags & Request::StoreInCache);
    Job zero;
    zero.request.url = "host://zero";
    EXPECT_FALSE(source.load(zero));
    Job fail;
    fail.request.url = "host://fail";
    EXPECT_FALSE(source.load(fail));
    EXPECT_EQ(host->releases.load(), 2);  // not after a refused loadData

    Job waiting;
    waiting.request.url = "host://wait";
    std::thread loader([&] { source.load(waiting); });
    for (int i = 0; i < 5000 && !host->waiting; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    waiting.cancel();
    loader.join();
    EXPECT_TRUE(host->cancelled.load());
    EXPECT_EQ(host->cancelledUrl, "host://wait");
    waiting.cancel();  // the slot is free again: nothing reaches the host
}

void makeArchive(const std::string& path)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_TRUE(SourceArchiveFile::createFilesTable(db));
    const auto put = [db](const std::string& name, const std::string& data, int compression, int64_t size) {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO files VALUES(?1,?2,?3,?4);", -1, &s, nullptr);
        sqlite3_bind_text(s, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_blob(s, 2, data.data(), int(data.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(s, 3, compression);
        sqlite3_bind_int64(s, 4, size);
        EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
        sqlite3_finalize(s);
    };
    const std::string text(300, 'z');
    uLongf length = compressBound(text.size());
    std::string packed(length, '\0');
    compress(reinterpret_cast<Bytef*>(&packed[0]), &length, reinterpret_cast<const Bytef*>(text.data()), text.size());
    packed.resize(length);
    put("raw/a.txt", "plain", 0, 5);
    put("zip/b.txt", packed, 1, 300);
    put("zip/same", "12345", 1, 5);  // equal sizes: stored as is
    put("zip/corrupt", "not zlib at all", 1, 300);
    put("zip/huge", packed, 1, int64_t(1) << 40);
    put("it's", "quoted", 0, 6);
    sqlite3_close(db);
}

TEST_F(SourcesTest, ArchiveServesRegisteredArchivesWithBoundNames)
{
    const std::string path = folder + "/tiles.db";
    makeArchive(path);
    SourceArchiveFile::registerArchive("tiles", path);
    SourceArchiveFile source;
    const auto load = [&](const std::string& url, std::string& out) {
        Job j;
    j.request.url = url;
        if (!source.canLoad(j) || !source.load(j))
            return false;
        EXPECT_FALSE(j.request.flags & Request::StoreInCache);
        out = textOf(j.data);
        return true;
    };
    std::string out;
    ASSERT_TRUE(load("archive://tiles/raw/a.txt", out));
    EXPECT_EQ(out, "plain");
    ASSERT_TRUE(load("archive://tiles//zip/b.txt", out));
    EXPECT_EQ(out, std::string(300, 'z'));
    ASSERT_TRUE(load("archive://tiles/zip/same", out));
    EXPECT_EQ(out, "12345");
    ASSERT_TRUE(load("archive://tiles/it's", out));  // a quote is just a character
    EXPECT_EQ(out, "quoted");
    EXPECT_FALSE(load("archive://tiles/zip/corrupt", out));
    EXPECT_FALSE(load("archive://tiles/zip/huge", out));
    EXPECT_FALSE(load("archive://tiles", out));  // no entry path
    EXPECT_FALSE(load("archive://tiles/x' OR '1'='1", out));
    // An unregistered name never opens a database of that path.
    EXPECT_FALSE(load("archive://" + path.substr(1) + "/raw/a.txt", out));

    EXPECT_FALSE(load("archive://tiles/raw/a.txt?v=2", out));
    SourceArchiveFile::setIgnoreURLParameters(true);
    EXPECT_TRUE(load("archive://tiles/raw/a.txt?v=2", out));
    SourceArchiveFile::setIgnoreURLParameters(false);

    SourceArchiveFile::registerAlias("http://tiles.server/", "archive://tiles/");
    SourceArchiveFile::registerAlias("http://tiles.server/raw/", "archive://nowhere/");
    EXPECT_TRUE(load("http://tiles.server/raw/a.txt", out));  // the shorter key wins
    EXPECT_EQ(out, "plain");

    // The source opens read-only: the archive file is never modified.
    struct stat before {};
    stat(path.c_str(), &before);
    SourceArchiveFile::closeArchive("tiles");
    EXPECT_TRUE(load("archive://tiles/raw/a.txt", out));
    struct stat after {};
    stat(path.c_str(), &after);
    EXPECT_EQ(before.st_mtime, after.st_mtime);
    EXPECT_EQ(before.st_size, after.st_size);
}

TEST_F(SourcesTest, ArchiveThatCannotOpenFailsQuietly)
{
    SourceArchiveFile::registerArchive("missing", folder + "/none.db");
    write("junk.db", "this is not a database file at all, just text............................");
    SourceArchiveFile::registerArchive("junk", folder + "/junk.db");
    SourceArchiveFile source;
    for (const char* url : {"archive://missing/a", "archive://junk/a"}) {
        Job j;
    j.request.url = url;
        EXPECT_FALSE(source.canLoad(j)) << url;
        EXPECT_FALSE(source.load(j)) << url;
    }
}

TEST_F(SourcesTest, PackFileEntriesThroughManagerAndDiskSource)
{
    // A small package ends inside the head range; a large one holds all of it.
    for (uint32_t firstEntryOffset : {0u, 2u * 1048576u}) {
        SCOPED_TRACE(firstEntryOffset);
        loadPackageEntries(firstEntryOffset);
    }
}

void SourcesTest::loadPackageEntries(uint32_t firstEntryOffset)
{
    using namespace ResourceTest;
    Foundation::Clock::initialize();
    PackFileTestData::Package package;
    package.entries = {{"tiles/a.txt", "first entry"}, {"tiles/b.txt", "second"}};
    package.firstEntryOffset = firstEntryOffset;
    const std::vector<uint8_t> bytes = PackFileTestData::build(package);
    ASSERT_EQ(bytes.size() < 1048576, firstEntryOffset == 0);
    const std::string path = write("city" + std::to_string(firstEntryOffset) + ".pak",
                                   std::string(bytes.begin(), bytes.end()));

    Manager::create(1, 10, 10);
    Manager& manager = *Manager::instance();
    manager.addSyncSource(new SourceDisk(), 1);
    manager.start();
    auto a = std::make_shared<CountingHandler>();
    auto b = std::make_shared<CountingHandler>();
    auto missing = std::make_shared<CountingHandler>();
    manager.loadWithHandler(a, 1, ResourceTest::request("packfile://" + path + "?tiles/a.txt"));
    manager.loadWithHandler(b, 1, ResourceTest::request("packfile://" + path + "?tiles/b.txt"));
    manager.loadWithHandler(missing, 1, ResourceTest::request("packfile://" + path + "?tiles/none"));
    ASSERT_TRUE(pumpUntil(manager, [&] {
        return a->getState() == Handler::Active && b->getState() == Handler::Active &&
               missing->getState() == Handler::Failed && !manager.hasJobs(-1);
    }));
    EXPECT_EQ(std::string(a->bytes.begin(), a->bytes.end()), "first entry");
    EXPECT_EQ(std::string(b->bytes.begin(), b->bytes.end()), "second");
    Manager::destroy();
}

} // namespace
