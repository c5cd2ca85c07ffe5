#include "Resource/DiskCache.h"
#include "Resource/FileSystem.h"
#include "Resource/PermanentCache.h"
#include "Resource/StreamFiles.h"
#include "ResourceTest/TestSupport.h"

#include "Foundation/Clock.h"
#include "Foundation/Log.h"
#include "ResourceJobs/Job.h"
#include "Utils/MemoryStream.h"
#include "Utils/FullDiskLimit.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace Resource;

namespace {

Utils::MemoryStream streamOf(const std::string& text)
{
    Utils::MemoryStream s;
    s.append(text.data(), text.size());
    return s;
}

std::string textOf(const Utils::MemoryStream& s)
{
    return std::string(s.bytes().begin(), s.bytes().end());
}

const uint8_t kGoldenIndex[] = {
    'T', 'V', 'C', 'A', 4, 0, 0, 0, 1, 0, 0, 0, 32, 0, 0, 0, 1, 0, 0, 0,  // header, one entry
    0x44, 0x33, 0x22, 0x11,                                                // crc
    2, 0, 0, 0, 'a', 'b',                                                  // name
    0, 0, 0, 0,                                                            // userName
    1, 0, 0, 0, 't',                                                       // tag
    7, 0, 0, 0, 1, 0, 0, 0,                                                // version, flags
    3, 0, 0, 0, 0, 0, 0, 0,                                                // size
    2, 1, 0, 0, 0, 0, 0, 0,                                                // lastModified
    4, 3, 0, 0, 0, 0, 0, 0,                                                // expires
};

CacheIndexRecord goldenRecord()
{
    CacheIndexRecord r;
    r.crc = 0x11223344;
    r.name = "ab";
    r.tag = "t";
    r.infos = {7, 1, 3, 0x102, 0x304};
    return r;
}

TEST(CacheIndexFile, WritesAndReadsGoldenBytes)
{
    Utils::MemoryStream file;
    CacheIndex::write(file, 1, {goldenRecord()});
    EXPECT_EQ(file.bytes(), std::vector<uint8_t>(std::begin(kGoldenIndex), std::end(kGoldenIndex)));

    std::vector<CacheIndexRecord> records;
    std::string message;
    ASSERT_EQ(CacheIndex::read(file, 1, records, message), CacheIndex::Complete);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].crc, 0x11223344u);
    EXPECT_EQ(records[0].name, "ab");
    EXPECT_EQ(records[0].tag, "t");
    EXPECT_EQ(records[0].infos.expires, 0x304);
}

TEST(CacheIndexFile, ForeignTruncatedAndHugeLengths)
{
    const std::vector<uint8_t> golden(std::begin(kGoldenIndex), std::end(kGoldenIndex));
    std::vector<CacheIndexRecord> records;
    std::string message;
    Utils::MemoryStream file;
    file.assign(golden);
    EXPECT_EQ(CacheIndex::read(file, 2, records, message), CacheIndex::Foreign);  // another cache version
    for (size_t at : {0u, 4u, 12u}) {
        std::vector<uint8_t> bytes = golden;
        bytes[at] ^= 0x40;
        file.assign(bytes);
        EXPECT_EQ(CacheIndex::read(file, 1, records, message), CacheIndex::Foreign) << at;
    }
    // Cut inside the entry: the record is dropped, the field is named.
    struct Cut {
        size_t length;
        const char* field;
    };
    for (Cut cut : {Cut{2, "magic"}, Cut{18, "&entryCount"}, Cut{22, "&crc"}, Cut{29, "&fileName[0]"},
                    Cut{36, "&tag[0]"}, Cut{32, "&userName[0]"}, Cut{60, "&entry.infos"}}) {
        records.clear();
        file.assign(std::vector<uint8_t>(golden.begin(), golden.begin() + cut.length));
        EXPECT_EQ(CacheIndex::read(file, 1, records, message), CacheIndex::Truncated) << cut.length;
        EXPECT_NE(message.find(cut.field), std::string::npos) << message;
        EXPECT_TRUE(records.empty());
    }
    // A name length far beyond the file is refused before any allocation.
    std::vector<uint8_t> huge = golden;
    huge[24] = 0xF0;
    huge[27] = 0x7F;
    file.assign(huge);
    records.clear();
    EXPECT_EQ(CacheIndex::read(file, 1, records, message), CacheIndex::Truncated);
    EXPECT_NE(message.find("&fileName[0]"), std::string::npos);
}

TEST(CacheIndexFile, ImpossibleEntrySizesAreDroppedNotSummed)
{
    // Sizes from a damaged index: negative, beyond any disk, and enough of
    // them to overflow the total. Only the plausible record stays.
    std::vector<CacheIndexRecord> records;
    for (int64_t size : {int64_t(-5), INT64_MAX, INT64_MAX / 2 + 1, INT64_MAX / 2 + 1, int64_t(3)}) {
        CacheIndexRecord r = goldenRecord();
        r.crc = static_cast<uint32_t>(records.size() + 1);
        r.infos.size = size;
        records.push_back(r);
    }
    std::map<int32_t, CacheEntry> entries;
    std::list<uint32_t> lru;
    int64_t total = 0;
    CacheIndex::load(records, entries, lru, total);
    EXPECT_EQ(total, 3);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.begin()->first, 5);
    EXPECT_EQ(lru, std::list<uint32_t>{5});
}

TEST(CacheKeys, StripDomainPrefixAndHashes)
{
    EXPECT_EQ(cacheKey("http://a.host.com/x", true), "host.com/x");
    EXPECT_EQ(cacheKey("http://a.host.com/x", true), cacheKey("https://b.host.com/x", true).substr(0));
    EXPECT_EQ(cacheKey("http://host/x.png", true), "http://host/x.png");  // first "." in the path
    EXPECT_EQ(cacheKey("http://a.host", true), "http://a.host");          // no "/" after the host
    EXPECT_EQ(cacheKey("http://a.host.com/x", false), "http://a.host.com/x");
    EXPECT_EQ(cacheKey("file.x/y", true), "file.x/y");

    EXPECT_EQ(cacheHash("123456789", 0, -1, 0), 0xCBF43926u);
    EXPECT_EQ(cacheHash("123456789", 0, -1, 1), 0xCBF43927u);
    EXPECT_EQ(cacheHash("host/x", 100, 50, 0), 0x2BA92E97u);
    EXPECT_NE(cacheHash("host/x", 100, 50, 0), cacheHash("host/x", 0, -1, 0));
}

class DiskCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Foundation::Clock::initialize();
        std::string pattern = (std::filesystem::temp_directory_path() / "orq_diskcache_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        parameters.path = folder + "/";
    }
    void TearDown() override { Utils::removeDirectoryTree(folder); }

    Request request(const std::string& url)
    {
        Request r;
        r.url = url;
        return r;
    }
    std::string folder;
    CacheParameters parameters;
};

TEST_F(DiskCacheTest, StoreLookupReadAndPersist)
{
    {
        DiskCacheStore store(parameters);
        EXPECT_TRUE(Utils::isDirectory(folder + "/1F"));
        Request r = request("http://a.tiles.example/1/2/3.png");
        EXPECT_FALSE(store.lookup(r.url, r));
        store.storeEntry(r.url, r, streamOf("PNGDATA"));
        Request other = request("http://b.tiles.example/1/2/3.png");  // shares the entry
        EXPECT_TRUE(store.lookup(other.url, other));
        Utils::MemoryStream data;
        ASSERT_TRUE(store.readEntry(other.url, other, data));
        EXPECT_EQ(textOf(data), "PNGDATA");
        // Another context tag or user name does not get the copy, and drops it.
        Request tagged = request(r.url);
        tagged.contextTag = 5;
        EXPECT_FALSE(store.readEntry(tagged.url, tagged, data));
        EXPECT_EQ(store.fileCount(), 0);
        store.storeEntry(r.url, r, streamOf("PNGDATA"));
        Request ranged = request(r.url);
        ranged.rangeOffset = 10;
        ranged.rangeLength = 4;
        EXPECT_FALSE(store.lookup(ranged.url, ranged));
        store.close();
    }
    DiskCacheStore reopened(parameters);
    EXPECT_EQ(reopened.fileCount(), 1);
    EXPECT_EQ(reopened.totalSize(), 7);
    Request r = request("http://a.tiles.example/1/2/3.png");
    Utils::MemoryStream data;
    EXPECT_TRUE(reopened.lookup(r.url, r));
    EXPECT_TRUE(reopened.readEntry(r.url, r, data));
}

TEST_F(DiskCacheTest, ExpiredEntryAsksForRevalidation)
{
    DiskCacheStore store(parameters);
    for (bool mustRevalidate : {false, true}) {
        Request r = request(mustRevalidate ? "u2" : "u1");
        r.cacheFlags = CacheFlag::Valid | (mustRevalidate ? 0 : CacheFlag::StaleAllowed);
        r.etag = "\"e\"";
        r.lastModified = 100;
        r.expires = 200;  // long past
        store.storeEntry(r.url, r, streamOf("x"));
        Request ask = request(r.url);
        EXPECT_FALSE(store.lookup(ask.url, ask));
        EXPECT_EQ(ask.etag, "\"e\"");
        EXPECT_EQ(ask.expires, 200);
        EXPECT_TRUE(ask.cacheFlags & CacheFlag::Valid);
        EXPECT_TRUE(ask.cacheFlags & CacheFlag::StaleCopy);
        EXPECT_EQ((ask.cacheFlags & CacheFlag::StaleAllowed) != 0, !mustRevalidate);
        // Not modified: the copy is served and its times renewed.
        ask.cacheFlags = CacheFlag::NotModified;
        EXPECT_TRUE(store.lookup(ask.url, ask));
        Request again = request(r.url);
        EXPECT_TRUE(store.lookup(again.url, again));
    }
}

TEST_F(DiskCacheTest, EvictsLeastRecentlyStoredDownToNinetyPercent)
{
    parameters.maxSize = 100;
    parameters.maxFiles = 1000;
    DiskCacheStore store(parameters);
    const std::string ten(10, 'b');
    for (int i = 0; i < 10; ++i) {
        Request r = request("e" + std::to_string(i));
        store.storeEntry(r.url, r, streamOf(ten));
    }
    EXPECT_EQ(store.totalSize(), 100);
    // Reading does not refresh; storing again does.
    Request first = request("e0");
    Utils::MemoryStream data;
    EXPECT_TRUE(store.readEntry(first.url, first, data));
    Request second = request("e1");
    store.storeEntry(second.url, second, streamOf(ten));
    Request extra = request("e10");
    store.storeEntry(extra.url, extra, streamOf(ten));  // 110 > 100: down to 90
    EXPECT_EQ(store.totalSize(), 90);
    EXPECT_EQ(store.fileCount(), 9);
    Request gone0 = request("e0"), gone2 = request("e2"), kept = request("e1");
    EXPECT_FALSE(store.lookup(gone0.url, gone0));
    EXPECT_FALSE(store.lookup(gone2.url, gone2));
    EXPECT_TRUE(store.lookup(kept.url, kept));
    EXPECT_FALSE(Utils::exists(store.dataPath(cacheHash("e0", 0, -1, 0))));
}

TEST_F(DiskCacheTest, SameStoreKeepsDataFile)
{
    DiskCacheStore store(parameters);
    Request r = request("k");
    store.storeEntry(r.url, r, streamOf("first"));
    const std::string path = store.dataPath(cacheHash("k", 0, -1, 0));
    store.storeEntry(r.url, r, streamOf("second"));
    Utils::MemoryStream data;
    ASSERT_TRUE(Utils::loadFile(data, path));
    EXPECT_EQ(textOf(data), "first");
    r.contextTag = 2;  // another tag: the file is written anew
    store.storeEntry(r.url, r, streamOf("second"));
    ASSERT_TRUE(Utils::loadFile(data, path));
    EXPECT_EQ(textOf(data), "second");
    EXPECT_EQ(store.totalSize(), 6);
}

TEST_F(DiskCacheTest, VersionChangeAndForceCleanEmptyOnlyTheCache)
{
    std::ofstream(folder + "/unrelated.txt") << "user data";
    {
        DiskCacheStore store(parameters);
        Request r = request("v");
        store.storeEntry(r.url, r, streamOf("x"));
        store.close();
    }
    parameters.version = 2;
    {
        DiskCacheStore store(parameters);
        EXPECT_EQ(store.fileCount(), 0);
        store.close();
    }
    {
        DiskCacheStore store(parameters);
        Request r = request("v");
        store.storeEntry(r.url, r, streamOf("x"));
        store.close();
    }
    parameters.flags |= CacheParameters::ForceClean;
    DiskCacheStore store(parameters);
    EXPECT_EQ(store.fileCount(), 0);
    EXPECT_TRUE(Utils::exists(folder + "/unrelated.txt"));
}

TEST_F(DiskCacheTest, TruncatedIndexKeepsEntriesBeforeTheCut)
{
    {
        DiskCacheStore store(parameters);
        for (const char* url : {"t1", "t2"}) {
            Request r = request(url);
            store.storeEntry(r.url, r, streamOf("abc"));
        }
        store.close();
    }
    Utils::MemoryStream index;
    ASSERT_TRUE(Utils::loadFile(index, folder + "/.cache"));
    index.resize(index.size() - 5);
    ASSERT_TRUE(Utils::saveFile(index, folder + "/.cache"));
    DiskCacheStore store(parameters);
    EXPECT_EQ(store.fileCount(), 1);
    Request r = request("t1");
    EXPECT_TRUE(store.lookup(r.url, r));
}

TEST_F(DiskCacheTest, MissingOrWrongSizeDataFileIsRemoved)
{
    DiskCacheStore store(parameters);
    Request r = request("w");
    store.storeEntry(r.url, r, streamOf("abcd"));
    std::ofstream(store.dataPath(cacheHash("w", 0, -1, 0)), std::ios::binary | std::ios::trunc) << "ab";
    Utils::MemoryStream data;
    EXPECT_FALSE(store.readEntry(r.url, r, data));
    EXPECT_EQ(store.fileCount(), 0);
}

TEST_F(DiskCacheTest, SourceServesThroughManagerAndStoresOthersLoads)
{
    using namespace ResourceTest;
    Manager::create(1, 2, 10);
    Manager& manager = *Manager::instance();
    manager.addSyncSource(new SourceDiskCache(parameters, &manager.defaultLifetimeSeconds), 2);
    auto* web = new MapSource("Web");
    web->data["http://a.srv.test/t"] = "tile";
    manager.addSyncSource(web, 1);
    manager.start();
    auto first = std::make_shared<CountingHandler>();
    manager.loadWithHandler(first, 1, ResourceTest::request("http://a.srv.test/t"));
    ASSERT_TRUE(pumpUntil(manager, [&] { return !manager.hasJobs(-1); }));
    EXPECT_EQ(web->loads.load(), 1);
    auto second = std::make_shared<CountingHandler>();
    manager.loadWithHandler(second, 1, ResourceTest::request("http://b.srv.test/t"));
    ASSERT_TRUE(pumpUntil(manager, [&] { return !manager.hasJobs(-1); }));
    EXPECT_EQ(web->loads.load(), 1);
    EXPECT_EQ(std::string(second->bytes.begin(), second->bytes.end()), "tile");
    Request bypass = ResourceTest::request("http://a.srv.test/t");
    bypass.flags |= Request::BypassCache;
    auto third = std::make_shared<CountingHandler>();
    manager.loadWithHandler(third, 1, bypass);
    ASSERT_TRUE(pumpUntil(manager, [&] { return !manager.hasJobs(-1); }));
    EXPECT_EQ(web->loads.load(), 2);
    Manager::destroy();
}

TEST_F(DiskCacheTest, DisabledWithoutFolder)
{
    parameters.path = folder + "/missing/";
    SourceDiskCache source(parameters);
    EXPECT_EQ(source.diskStore(), nullptr);
    Job job;
    job.request.url = "x";
    EXPECT_FALSE(source.canLoad(job));
    EXPECT_FALSE(source.load(job));
    source.store(job);
}

// What the engine logs while it lives.
class CacheWriteLog {
public:
    CacheWriteLog()
    {
        Foundation::Log::setSink([this](int, const std::string& text) {
            std::lock_guard<std::mutex> lock(mutex_);
            text_ += text + "\n";
        });
    }
    ~CacheWriteLog() { Foundation::Log::setSink(nullptr); }
    std::string text()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }

private:
    std::mutex mutex_;
    std::string text_;
};

int countOf(const std::string& text, const std::string& part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Every name under the folder (temporary files show).
std::string listingOf(const std::string& folder)
{
    std::string names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        names += e.path().string().substr(folder.size()) + " ";
    return names;
}

// Each cache writer (a tile, the cache index, a permanent cache's index) on
// a full disk and where its folder cannot take the file: the write fails
// twice, the log names the file and the system's reason once, no temporary
// file stays, and a tile that was not written is no hit.
TEST_F(DiskCacheTest, AFileThatCannotBeWrittenIsLoggedOnceAndNeverTakenForAHit)
{
    const std::string url = "http://a.tiles.example/4/5/6.png";
    auto tile = [&](const std::string& base, bool fullDisk, const char* why) {
        CacheParameters p = parameters;
        p.path = base;
        DiskCacheStore store(p);
        Request r = request(url);
        const std::string file = store.dataPath(store.hash(store.key(url), r));
        const std::string subfolder = file.substr(0, file.rfind('/'));
        if (!fullDisk) {
            Utils::removeDirectoryTree(subfolder);
            std::ofstream(subfolder) << "a file where the folder was";
        }
        const std::string listing = listingOf(base);
        CacheWriteLog log;
        {
            std::unique_ptr<TestSupport::FullDiskLimit> full(fullDisk ? new TestSupport::FullDiskLimit : nullptr);
            store.storeEntry(url, r, streamOf("PNGDATA"));
            store.storeEntry(url, r, streamOf("PNGDATA"));
        }
        EXPECT_EQ(countOf(log.text(), "cannot write " + file + ": " + why), 1) << log.text();
        EXPECT_EQ(listingOf(base), listing);
        EXPECT_FALSE(store.lookup(url, r));
        Utils::MemoryStream data;
        EXPECT_FALSE(store.readEntry(url, r, data));
        if (!fullDisk)
            std::remove(subfolder.c_str());
    };
    auto index = [&](const std::string& base, bool fullDisk, const char* why) {
        CacheParameters p = parameters;
        p.path = base;
        DiskCacheStore store(p);
        Request r = request(url);
        store.storeEntry(url, r, streamOf("PNGDATA"));
        if (!fullDisk) {
            std::remove(store.indexPath().c_str());  // the index a new store writes at once
            ASSERT_TRUE(Utils::createDirectory(store.indexPath()));
        }
        const std::string listing = listingOf(base);
        CacheWriteLog log;
        {
            std::unique_ptr<TestSupport::FullDiskLimit> full(fullDisk ? new TestSupport::FullDiskLimit : nullptr);
            EXPECT_FALSE(store.writeIndex());
            EXPECT_FALSE(store.writeIndex());
        }
        EXPECT_EQ(countOf(log.text(), "cannot write " + store.indexPath() + ": " + why), 1) << log.text();
        EXPECT_EQ(listingOf(base), listing);
        if (!fullDisk)
            Utils::removeDirectoryTree(store.indexPath());
        EXPECT_TRUE(store.writeIndex());  // and again once it can
    };
    auto permanent = [&](const std::string& base, bool fullDisk, const char* why) {
        CacheParameters p = parameters;
        p.path = base;
        PermanentCacheStore store(p, false);
        store.registerRequests({request(url)});
        const std::string file = base + ".cache";
        if (!fullDisk)
            ASSERT_TRUE(Utils::createDirectory(file));
        const std::string listing = listingOf(base);
        CacheWriteLog log;
        {
            std::unique_ptr<TestSupport::FullDiskLimit> full(fullDisk ? new TestSupport::FullDiskLimit : nullptr);
            EXPECT_FALSE(store.writeIndex());
            EXPECT_FALSE(store.writeIndex());
        }
        EXPECT_EQ(countOf(log.text(), "cannot write " + file + ": " + why), 1) << log.text();
        EXPECT_EQ(listingOf(base), listing);
        if (!fullDisk)
            Utils::removeDirectoryTree(file);
        EXPECT_TRUE(store.writeIndex());
    };
    const std::string efbig = std::strerror(EFBIG);
    const std::string enotdir = std::strerror(ENOTDIR);
    const std::string eisdir = std::strerror(EISDIR);
    struct sCase {
        const char* what;
        std::function<void(const std::string&, bool, const char*)> run;
        bool fullDisk;
        std::string why;
    };
    const sCase cases[] = {
        {"tile, full disk", tile, true, efbig},
        {"tile, its folder a file", tile, false, enotdir},
        {"index, full disk", index, true, efbig},
        {"index, a folder in its place", index, false, eisdir},
        {"permanent index, full disk", permanent, true, efbig},
        {"permanent index, a folder in its place", permanent, false, eisdir},
    };
    int n = 0;
    for (const sCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string base = folder + "/case" + std::to_string(n++) + "/";
        ASSERT_TRUE(Utils::createDirectory(base));
        c.run(base, c.fullDisk, c.why.c_str());
    }
}

} // namespace
