#include "ResourceJobs/PackFile.h"
#include "ResourceJobs/PackFileTestData.h"
#include "ResourceJobs/ResourceTestSupport.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using Resource::PackFile;
namespace pk = PackFileTestData;

std::vector<uint8_t> slice(const std::vector<uint8_t>& bytes, uint64_t offset, int64_t length)
{
    const uint64_t end = length < 0 ? bytes.size() : std::min<uint64_t>(bytes.size(), offset + uint64_t(length));
    return std::vector<uint8_t>(bytes.begin() + std::ptrdiff_t(offset), bytes.begin() + std::ptrdiff_t(end));
}

std::vector<int32_t> find(PackFile& p, const std::u16string& path)
{
    std::vector<int32_t> out;
    p.findEntries(path, out);
    return out;
}

TEST(PackFileUrl, LocationAndInnerPath)
{
    EXPECT_TRUE(Resource::isPackFileUrl("packfile://data/city.pak?tiles/0/0.b3dm"));
    EXPECT_FALSE(Resource::isPackFileUrl("PACKFILE://data/city.pak?x"));
    EXPECT_FALSE(Resource::isPackFileUrl("http://x/packfile://"));
    EXPECT_EQ(Resource::packFileLocation("packfile://data/city.pak?tiles/0/0.b3dm"), "data/city.pak");
    EXPECT_EQ(Resource::packFileInnerPath("packfile://data/city.pak?tiles/0/0.b3dm"), "tiles/0/0.b3dm");
    EXPECT_EQ(Resource::packFileLocation("packfile://data/city.pak"), "data/city.pak");
    EXPECT_EQ(Resource::packFileInnerPath("packfile://data/city.pak"), "");
    EXPECT_EQ(Resource::packFileInnerPath("packfile://a.pak?b?c"), "b?c");
}

TEST(PackFileIndex, GoldenTreeWithVariableLengthNumbers)
{
    // one node: key "a" + terminator, child count -2 (a leaf of three entries)
    const std::vector<uint8_t> tree = {0x00, 0x02, 0x8F, 0xFF, 0xFF, 0xFF, 0x7E, 0x05, 0x81, 0x00, 0xFF, 0x7F};
    const std::vector<uint8_t> keys = {0x61, 0x00};
    PackFile p;
    p.setIndex(tree.data(), tree.size(), keys.data(), keys.size());
    EXPECT_EQ(find(p, u"a"), (std::vector<int32_t>{5, 128, 16383}));
    EXPECT_TRUE(find(p, u"ab").empty());  // the key's terminator does not match 'b'
    EXPECT_TRUE(find(p, u"").empty());
}

TEST(PackFileIndex, GoldenTreeWithChildren)
{
    const pk::Index index = pk::buildIndex({{u"ab", {0}}, {u"ac", {1}}});
    EXPECT_EQ(index.tree, (std::vector<uint8_t>{0x00, 0x01, 0x02, 0x00, 0x62, 0x04, 0x63, 0x01, 0x01, 0x00, 0x00,
                                                 0x02, 0x01, 0x00, 0x01}));
    EXPECT_EQ(index.keys, (std::vector<uint8_t>{0x61, 0x00, 0x00}));
    PackFile p;
    p.setIndex(index.tree.data(), index.tree.size(), index.keys.data(), index.keys.size());
    EXPECT_EQ(find(p, u"ab"), std::vector<int32_t>{0});
    EXPECT_EQ(find(p, u"ac"), std::vector<int32_t>{1});
    EXPECT_TRUE(find(p, u"a").empty());
    EXPECT_TRUE(find(p, u"ad").empty());
    EXPECT_TRUE(find(p, u"abc").empty());
}

TEST(PackFileIndex, ManyPathsAndWideCharacters)
{
    std::map<std::u16string, std::vector<int32_t>> paths;
    int32_t n = 0;
    for (const char16_t* s : {u"tiles/0/0.b3dm", u"tiles/0/1.b3dm", u"tiles/10/0.b3dm", u"tileset.json",
                              u"t\u00e9l\u4e2d.bin", u"x"})
        paths[s] = {n++};
    const pk::Index index = pk::buildIndex(paths);
    PackFile p;
    p.setIndex(index.tree.data(), index.tree.size(), index.keys.data(), index.keys.size());
    for (const auto& e : paths)
        EXPECT_EQ(find(p, e.first), e.second);
    EXPECT_TRUE(find(p, u"tiles/0/2.b3dm").empty());
    EXPECT_TRUE(find(p, u"tiles").empty());
}

TEST(PackFileIndex, MalformedTreesEndWithoutResult)
{
    const std::vector<std::vector<uint8_t>> trees = {
        {0x00},                                // cut inside a node
        {0x00, 0x02, 0x80},                    // cut inside a number
        {0x40, 0x01, 0x00, 0x00},              // key start beyond the key characters
        {0x00, 0x00, 0x01, 0x7F, 0x61},        // child beyond the tree
        {0x00, 0x00, 0x01, 0x70, 0x61, 0x00},  // skip pointing backwards out of range
        {0x00, 0x00, 0x8F, 0xFF, 0xFF, 0xFF, 0x00},  // leaf of 2^31 entries, cut short
    };
    const std::vector<uint8_t> keys = {0x61, 0x00};
    for (const auto& tree : trees) {
        PackFile p;
        p.setIndex(tree.data(), tree.size(), keys.data(), keys.size());
        EXPECT_TRUE(find(p, u"a").empty());
    }
}

struct PackFixture : ::testing::Test {
    ResourceTest::FakeManager manager;
    PackFile pack;

    Resource::Request request(const std::string& inner)
    {
        Resource::Request r;
        r.url = "packfile://data/city.pak?" + inner;
        return r;
    }
    std::shared_ptr<Resource::DownloadHandler> ask(const std::string& inner)
    {
        auto h = std::make_shared<Resource::DownloadHandler>();
        pack.serve(h, 9, request(inner));
        return h;
    }
    void start()
    {
        Resource::Request head;
        head.url = "data/city.pak";
        head.flags = Resource::Request::Inflate | Resource::Request::StoreInCache;
        pack.requestHead(9, head);
        ASSERT_EQ(manager.loads.size(), 1u);
        const ResourceTest::Load& l = manager.loads[0];
        EXPECT_EQ(l.request.rangeOffset, 0u);
        EXPECT_EQ(l.request.rangeLength, 1048576);
        EXPECT_EQ(l.request.flags & Resource::Request::Inflate, 0);
        EXPECT_EQ(l.ownerId, 9);
    }
    // Serves every outstanding entry load from the file bytes.
    void deliverEntries(const std::vector<uint8_t>& file, size_t from)
    {
        for (size_t i = from; i < manager.loads.size(); ++i) {
            const Resource::Request& r = manager.loads[i].request;
            manager.deliver(i, slice(file, r.rangeOffset, r.rangeLength));
        }
    }
};

TEST_F(PackFixture, HeaderLayoutGoldenBytes)
{
    pk::Package p;
    p.entries = {{"a", "0123456789"}, {"b", "01234567890123456789"}};
    p.firstEntryOffset = 64;
    p.entryGap = 8;
    // build with a real index, then check every header field's place
    std::vector<uint8_t> file = pk::build(p);
    const std::vector<uint8_t> expectHead = {'k', 'T', 'P', 'K', 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0};
    EXPECT_EQ(slice(file, 0, 16), expectHead);
    EXPECT_EQ(slice(file, 32, 8), (std::vector<uint8_t>{64, 0, 0, 0, 8, 0, 0, 0}));
    EXPECT_EQ(slice(file, 40, 16), std::vector<uint8_t>(16, 0));

    // first entry offset 64 is inside the head here, so decode the head alone
    ASSERT_TRUE(pack.decodeHead(file.data(), file.size()));
    ASSERT_EQ(pack.entries().size(), 2u);
    EXPECT_EQ(pack.entries()[0].offset, 64u);
    EXPECT_EQ(pack.entries()[0].size, 10u);
    EXPECT_EQ(pack.entries()[1].offset, 82u);
    EXPECT_EQ(pack.entries()[1].size, 20u);
}

TEST_F(PackFixture, QueuedRequestsAreServedInArrivalOrder)
{
    pk::Package p;
    p.entries = {{"tiles/0/0.b3dm", "first entry"}, {"tiles/0/1.b3dm", "second"}, {"tileset.json", "{}"}};
    p.entryGap = 3;
    const std::vector<uint8_t> file = pk::build(p);

    start();
    auto a = ask("tileset.json");
    auto b = ask("tiles/0/0.b3dm");
    EXPECT_EQ(manager.loads.size(), 1u);  // queued until the index is there
    pack.decodeIndex();                    // head not in yet: nothing happens
    EXPECT_FALSE(pack.ready());

    manager.deliver(0, slice(file, 0, 1048576));
    pack.decodeIndex();
    ASSERT_TRUE(pack.ready());
    ASSERT_EQ(manager.loads.size(), 3u);
    EXPECT_EQ(manager.loads[1].handler, a);
    EXPECT_EQ(manager.loads[2].handler, b);
    EXPECT_EQ(manager.loads[1].request.url, "data/city.pak");
    EXPECT_EQ(manager.loads[1].request.flags & Resource::Request::Inflate, 0);

    auto c = ask("tiles/0/1.b3dm");  // ready: served at once
    ASSERT_EQ(manager.loads.size(), 4u);
    deliverEntries(file, 1);
    EXPECT_EQ(std::string(a->data.begin(), a->data.end()), "{}");
    EXPECT_EQ(std::string(b->data.begin(), b->data.end()), "first entry");
    EXPECT_EQ(std::string(c->data.begin(), c->data.end()), "second");
}

TEST_F(PackFixture, CompressedPackageDeliversInflatedEntries)
{
    pk::Package p;
    p.entries = {{"a.bin", std::string(500, 'z')}, {"b.bin", "short"}};
    p.compressed = true;
    const std::vector<uint8_t> file = pk::build(p);
    start();
    auto a = ask("a.bin");
    manager.deliver(0, file);
    pack.decodeIndex();
    ASSERT_TRUE(pack.ready());
    auto b = ask("b.bin");
    ASSERT_EQ(manager.loads.size(), 3u);
    EXPECT_NE(manager.loads[1].request.flags & Resource::Request::Inflate, 0);
    deliverEntries(file, 1);
    EXPECT_EQ(std::string(a->data.begin(), a->data.end()), std::string(500, 'z'));
    EXPECT_EQ(std::string(b->data.begin(), b->data.end()), "short");
}

TEST_F(PackFixture, UnknownPathFailsTheHandlerInsteadOfHanging)
{
    pk::Package p;
    p.entries = {{"a", "x"}};
    const std::vector<uint8_t> file = pk::build(p);
    start();
    manager.deliver(0, file);
    pack.decodeIndex();
    auto h = ask("missing");
    EXPECT_EQ(h->getState(), Resource::Handler::Failed);
    EXPECT_EQ(manager.loads.size(), 1u);
}

TEST_F(PackFixture, BadMagicVersionOrFailedHeadFailQueuedRequests)
{
    struct Case {
        const char* what;
        const char* magic;
        uint32_t version;
        bool failHead;
        size_t cut;
    } cases[] = {
        {"magic", "kTPX", 1, false, 0},
        {"version", "kTPK", 2, false, 0},
        {"failed head download", "kTPK", 1, true, 0},
        {"file ends inside its index", "kTPK", 1, false, 60},
        {"file shorter than a header", "kTPK", 1, false, 20},
    };
    for (const Case& c : cases) {
        ResourceTest::FakeManager localManager;
        PackFile local;
        pk::Package p;
        p.entries = {{"a", "x"}};
        p.magic = c.magic;
        p.version = c.version;
        std::vector<uint8_t> file = pk::build(p);
        if (c.cut)
            file.resize(c.cut);
        Resource::Request head;
        head.url = "data/x.pak";
        local.requestHead(1, head);
        auto h = std::make_shared<Resource::DownloadHandler>();
        Resource::Request r;
        r.url = "packfile://data/x.pak?a";
        local.serve(h, 1, r);
        if (c.failHead)
            localManager.loads[0].handler->setState(Resource::Handler::Failed);
        else
            localManager.deliver(0, file);
        local.decodeIndex();
        EXPECT_FALSE(local.ready()) << c.what;
        EXPECT_TRUE(local.failed()) << c.what;
        EXPECT_EQ(h->getState(), Resource::Handler::Failed) << c.what;
        auto later = std::make_shared<Resource::DownloadHandler>();
        local.serve(later, 1, r);
        EXPECT_EQ(later->getState(), Resource::Handler::Failed) << c.what;
        EXPECT_EQ(localManager.loads.size(), 1u) << c.what;
    }
}

TEST_F(PackFixture, HeadLongerThanOneMebibyteIsJoinedFromASecondRange)
{
    std::mt19937 random(7);
    pk::Package p;
    // random wide characters (three bytes each in the index) compress badly,
    // so the index runs well past the first MiB
    for (int i = 0; i < 30000; ++i) {
        std::string path;
        for (int k = 0; k < 30; ++k) {
            const uint32_t cp = 0x4E00 + random() % 0x5000;
            path += char(0xE0 | (cp >> 12));
            path += char(0x80 | ((cp >> 6) & 0x3F));
            path += char(0x80 | (cp & 0x3F));
        }
        p.entries.push_back({path, std::to_string(i)});
    }
    const std::vector<uint8_t> file = pk::build(p);
    const uint32_t indexBlock = uint32_t(file[24]) | uint32_t(file[25]) << 8 | uint32_t(file[26]) << 16 | uint32_t(file[27]) << 24;
    // the case needs a head past the first MiB; a smaller one would pass without it
    ASSERT_GE(56u + indexBlock, 1048576u) << "index block only " << indexBlock << " bytes";
    start();
    auto h = ask(p.entries[4321].first);
    manager.deliver(0, slice(file, 0, 1048576));
    pack.decodeIndex();
    EXPECT_FALSE(pack.ready());
    ASSERT_EQ(manager.loads.size(), 2u);
    EXPECT_EQ(manager.loads[1].ownerId, -1);
    EXPECT_EQ(manager.loads[1].request.rangeOffset, 1048576u);
    manager.deliver(1, slice(file, manager.loads[1].request.rangeOffset, manager.loads[1].request.rangeLength));
    pack.decodeIndex();
    ASSERT_TRUE(pack.ready());
    deliverEntries(file, 2);
    EXPECT_EQ(std::string(h->data.begin(), h->data.end()), "4321");
}

} // namespace
