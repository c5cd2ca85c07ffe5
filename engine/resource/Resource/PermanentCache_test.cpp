#include "Resource/FileSystem.h"
#include "Resource/PermanentCache.h"
#include "Resource/StreamFiles.h"

#include "ResourceJobs/Job.h"
#include "Utils/MemoryStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

using namespace Resource;

namespace {

class PermanentCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "orq_permanent_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        base = std::string(pattern) + "/";
    }
    void TearDown() override { Utils::removeDirectoryTree(base.substr(0, base.size() - 1)); }

    // The host's part: put the file where the permanent path says.
    void place(const Request& request, const std::string& bytes)
    {
        const std::string path = base + permanentPath(request, 0);
        Utils::createDirectories(path, false);
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static Request request(const std::string& url, int32_t id = 0, int32_t key = -1)
    {
        Request r;
        r.url = url;
        r.permanentCacheId = id;
        r.permanentKey = key;
        return r;
    }
    bool load(SourcePermanentCache& source, const Request& r, std::string* out = nullptr)
    {
        Job job;
        job.request = r;
        if (!source.canLoad(job) || !source.load(job))
            return false;
        if (out)
            *out = std::string(job.data.bytes().begin(), job.data.bytes().end());
        return true;
    }
    std::string base;
    const uint32_t enabled = PermanentCacheStore::Enabled;
};

TEST(Itoa, BasesAndSigns)
{
    EXPECT_EQ(Utils::itoa(-255, 16), "-ff");
    EXPECT_EQ(Utils::itoa(0, 10), "0");
    EXPECT_EQ(Utils::itoa(12, 10), "12");
    EXPECT_EQ(Utils::itoa(INT32_MIN, 10), "-2147483648");
    EXPECT_EQ(Utils::itoa(35, 36), "z");
    EXPECT_EQ(Utils::itoa(5, 1), "");
    EXPECT_EQ(Utils::itoa(5, 37), "");
}

TEST_F(PermanentCacheTest, RegisterPlaceLoadAndReopen)
{
    // Registered entries carry the cache's version, which a request without
    // a permanent key must name as its context tag.
    Request tile = request("http://a.maps.test/5/3/2.png", 7);
    tile.contextTag = 1;
    {
        SourcePermanentCache source(base, 1, 0, enabled);
        EXPECT_FALSE(load(source, tile));
        ASSERT_TRUE(source.registerCache(7, {tile, tile}));  // the second is a duplicate
        uint64_t bytes = 9, count = 9;
        EXPECT_FALSE(source.cacheSize(3, bytes, count));
        bytes = count = 0;
        ASSERT_TRUE(source.cacheSize(7, bytes, count));
        EXPECT_EQ(count, 1u);
        EXPECT_EQ(bytes, 0u);
        EXPECT_EQ(permanentPath(tile, 0).substr(0, 2), "7/");
        place(tile, "PNG");
        std::string out;
        ASSERT_TRUE(load(source, tile, &out));
        EXPECT_EQ(out, "PNG");
        Request bypass = tile;
        bypass.flags |= Request::BypassCache;
        Job job;
        job.request = bypass;
        EXPECT_FALSE(source.canLoad(job));
        source.flush();
    }
    SourcePermanentCache reopened(base, 1, 0, enabled);
    EXPECT_EQ(reopened.storeIds(), std::vector<int32_t>{7});
    EXPECT_TRUE(load(reopened, tile));
    // A file that went missing fails the load and drops the entry.
    std::remove((base + permanentPath(tile, 0)).c_str());
    EXPECT_FALSE(load(reopened, tile));
    Job job;
    job.request = tile;
    EXPECT_FALSE(reopened.canLoad(job));
}

TEST_F(PermanentCacheTest, StoresByNumberAndFoldersWithoutIndexIgnored)
{
    {
        SourcePermanentCache source(base, 1, 0, enabled);
        for (int32_t id : {12, 3}) {
            Utils::createDirectory(base + std::to_string(id));
            source.registerCache(id, {request("http://a.x.test/" + std::to_string(id), id)});
        }
    }
    Utils::createDirectory(base + "5");
    SourcePermanentCache source(base, 1, 0, enabled);
    EXPECT_EQ(source.storeIds(), (std::vector<int32_t>{3, 12}));
    EXPECT_TRUE(source.clearCache(3));
    EXPECT_FALSE(source.clearCache(3));
    EXPECT_TRUE(source.clearCache(-1));
    EXPECT_TRUE(source.storeIds().empty());
}

TEST_F(PermanentCacheTest, ParametersIgnoredWithPermanentKey)
{
    SourcePermanentCache source(base, 1, 0, enabled | PermanentCacheStore::IgnoreURLParameters);
    Utils::createDirectory(base + "0");
    const Request registered = request("http://a.srv.test/t.png?token=1", 0, 0x1234);
    source.registerCache(0, {registered});
    place(registered, "T");
    EXPECT_TRUE(load(source, request("http://b.srv.test/t.png?token=2", 0, 0x1234)));
    EXPECT_FALSE(load(source, request("http://b.srv.test/other.png?token=2", 0, 0x1234)));
}

TEST_F(PermanentCacheTest, ReadsVersion3IndexAndRewritesItAsVersion4)
{
    Utils::createDirectory(base + "2");
    std::string v3 = std::string("TVCA") + std::string("\3\0\0\0\1\0\0\0\x63\0\0\0\1\0\0\0", 16);
    const uint32_t crc = cacheHash("x.test/a", 0, -1, 0);
    v3.append(reinterpret_cast<const char*>(&crc), 4);
    v3 += std::string("\x08\0\0\0", 4) + "x.test/a" + std::string("\0\0\0\0", 4);
    v3 += std::string("\x05\0\0\0", 4) + std::string("\0\0\0\0", 4);  // v3size 5, version 0
    std::ofstream(base + "2/.cache", std::ios::binary) << v3;
    SourcePermanentCache source(base, 1, 0, enabled);
    uint64_t bytes = 0, count = 0;
    ASSERT_TRUE(source.cacheSize(2, bytes, count));
    EXPECT_EQ(bytes, 5u);
    EXPECT_EQ(count, 1u);
    source.flush();
    Utils::MemoryStream index;
    ASSERT_TRUE(Utils::loadFile(index, base + "2/.cache"));
    std::vector<CacheIndexRecord> records;
    std::string message;
    ASSERT_EQ(CacheIndex::read(index, 1, records, message), CacheIndex::Complete);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].name, "x.test/a");
    EXPECT_EQ(records[0].tag, "");
    EXPECT_EQ(records[0].infos.size, 5);
    EXPECT_EQ(records[0].infos.expires, 0);
}

TEST_F(PermanentCacheTest, DisabledOrMissingBaseServesNothing)
{
    SourcePermanentCache disabled(base, 1, 0, 0);
    EXPECT_TRUE(disabled.storeIds().empty());
    SourcePermanentCache missing(base + "none/", 1, 0, enabled);
    EXPECT_TRUE(missing.storeIds().empty());
}

} // namespace
