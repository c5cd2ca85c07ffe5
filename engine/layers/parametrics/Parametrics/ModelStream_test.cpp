#include "Parametrics/ModelStream.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <cstring>
#include <limits>

#include "Parametrics/LeafStreaming.h"

namespace {

using Parametrics::chunkTag;

void msPut32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        out.push_back(uint8_t(v >> (8 * k)));
}

void msPutF(std::vector<uint8_t>& out, float f)
{
    uint32_t v;
    std::memcpy(&v, &f, 4);
    msPut32(out, v);
}

void msPutBytes(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes)
{
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// The container header; chunks are appended after it.
std::vector<uint8_t> msContainer()
{
    std::vector<uint8_t> out;
    msPut32(out, Parametrics::kChunkMagic);
    msPut32(out, 0);
    msPut32(out, chunkTag('F', 'H', 'D', 'R'));
    msPut32(out, 8);
    msPut32(out, 0);
    msPut32(out, 7);
    return out;
}

void msChunk(std::vector<uint8_t>& out, uint32_t tag, const std::vector<uint8_t>& payload)
{
    msPut32(out, tag);
    msPut32(out, uint32_t(payload.size()));
    msPutBytes(out, payload);
}

std::vector<uint8_t> msStringChunk(const std::string& nodes, const std::string& chars)
{
    std::vector<uint8_t> p;
    msPut32(p, uint32_t(nodes.size()));
    msPut32(p, uint32_t(chars.size()));
    p.insert(p.end(), nodes.begin(), nodes.end());
    p.insert(p.end(), chars.begin(), chars.end());
    return p;
}

// A node stream: a root box (0..10, 0..4, 0..2) with two leaves; the first
// stores only its maximum x (5), the second its minimum x (5) and value 2.5.
// Leaf positions are given in stream order.
std::vector<uint8_t> msNodes(uint32_t firstPosition, uint32_t secondPosition)
{
    std::vector<uint8_t> n;
    msPut32(n, 0x3F);
    for (float v : {0.f, -10.f, 0.f, -4.f, 0.f, -2.f})
        msPutF(n, v);
    msPut32(n, 0);  // passed over
    msPut32(n, 0x80000000u | 0x2);
    msPutF(n, -5);
    msPut32(n, 0);
    msPut32(n, firstPosition);
    msPutF(n, 0.75f);
    msPut32(n, 0x80000000u | 0x1 | (1u << 20));  // a diagonal value, read past
    msPutF(n, 5);
    msPutF(n, 99);
    msPut32(n, 0);
    msPut32(n, secondPosition);
    msPutF(n, 2.5f);
    return n;
}

TEST(ModelStream, AddressesOfLeavesTreesAndMetadata)
{
    struct Case {
        std::string got, expected;
    } cases[] = {
        {Parametrics::leafUrl("data/m1", false, 0x00012345u), "data/m1/leaf/45/23/2.bin"},
        {Parametrics::leafUrl("data/m1/", false, 0x00012345u), "data/m1/leaf/45/23/2.bin"},
        {Parametrics::leafUrl("", false, 0xFFu), "/leaf/ff/0/0.bin"},
        {Parametrics::leafUrl("m", true, 4294967295u), "m/Batch('4294967295')/$value"},
        {Parametrics::treeUrl("m", false), "m/tree0000.bin"},
        {Parametrics::treeUrl("m", true), "m/Tree/$value"},
        {Parametrics::stringTableUrl("m"), "m/tree0000.idx.bin"},
        {Parametrics::metaArchiveUrl("base", 0x12345678u), "base/meta/78/56.meta.archive"},
        {Parametrics::metaEntryName(0x12345678u), "2468.meta"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.expected);
}

TEST(ModelStream, StringTableKeepsTheLastTableAndSkipsOtherChunks)
{
    std::vector<uint8_t> file = msContainer();
    msChunk(file, chunkTag('X', 'X', 'X', 'X'), {1, 2, 3, 4, 5});
    msChunk(file, chunkTag('S', 'I', 'D', 'X'), msStringChunk("ab", "first"));
    msChunk(file, chunkTag('S', 'I', 'D', '2'), msStringChunk("xyz", "second"));
    Parametrics::StringTable table;
    ASSERT_TRUE(Parametrics::readStringTable(file.data(), file.size(), table));
    EXPECT_EQ(std::string(table.nodes.begin(), table.nodes.end()), "xyz");
    EXPECT_EQ(std::string(table.characters.begin(), table.characters.end()), "second");

    // Sizes beyond the data are clamped; a wrong magic, a first chunk other
    // than "FHDR" or a non-zero first header value are refused.
    std::vector<uint8_t> cut = msContainer();
    msChunk(cut, chunkTag('S', 'I', 'D', 'X'), msStringChunk("nodes", "chars"));
    cut.resize(cut.size() - 3);
    ASSERT_TRUE(Parametrics::readStringTable(cut.data(), cut.size(), table));
    EXPECT_EQ(std::string(table.characters.begin(), table.characters.end()), "ch");
    for (size_t at : {size_t(0), size_t(8), size_t(16)}) {
        std::vector<uint8_t> bad = msContainer();
        bad[at] ^= 0x40;
        EXPECT_FALSE(Parametrics::readStringTable(bad.data(), bad.size(), table)) << at;
    }
    EXPECT_FALSE(Parametrics::readStringTable(nullptr, 0, table));
}

std::vector<uint8_t> msArchive(uint32_t version, const std::vector<std::pair<std::string, std::vector<uint8_t>>>& entries)
{
    std::vector<uint8_t> out;
    msPut32(out, 0x11224488u);
    msPut32(out, version);
    msPut32(out, uint32_t(entries.size()));
    for (const auto& e : entries) {
        msPut32(out, uint32_t(e.second.size()));
        out.insert(out.end(), e.first.begin(), e.first.end());
        out.push_back(0);
        msPutBytes(out, e.second);
    }
    return out;
}

// A metadata entry: header, key table, names and values.
std::vector<uint8_t> msMetaEntry(const std::vector<std::pair<std::string, std::string>>& keys)
{
    std::vector<uint8_t> out = {'t', 'v', 'P', 'R'};
    msPut32(out, 5);
    msPut32(out, uint32_t(keys.size()));
    std::vector<uint8_t> strings;
    std::vector<uint8_t> table;
    const uint32_t tableBytes = uint32_t(8 * keys.size());
    for (const auto& k : keys) {
        msPut32(table, tableBytes + uint32_t(strings.size()));
        strings.insert(strings.end(), k.first.begin(), k.first.end());
        strings.push_back(0);
        msPut32(table, tableBytes + uint32_t(strings.size()));
        strings.insert(strings.end(), k.second.begin(), k.second.end());
        strings.push_back(0);
    }
    msPutBytes(out, table);
    msPutBytes(out, strings);
    return out;
}

TEST(ModelStream, MetadataAnswersFromArchives)
{
    const std::vector<uint8_t> entry =
        msMetaEntry({{"Name", "Pump"}, {"", "blank"}, {"Metadata", "kept"}, {"Meta", "renamed"}});
    const std::vector<uint8_t> archive = msArchive(1, {{"other.meta", {1, 2}}, {"2468.meta", entry}});
    Json::Value options;
    ASSERT_TRUE(Parametrics::metaOptionsFromArchive(archive.data(), archive.size(), "2468.meta", 0x12345678u, options));
    const Json::Value& meta = options["meta"];
    EXPECT_EQ(meta["id"].asUInt64(), 0x12345678u);
    const Json::Value& keys = meta["keys"];
    EXPECT_EQ(keys.size(), 4u);
    EXPECT_EQ(keys["Name"].asString(), "Pump");
    EXPECT_EQ(keys["LabelProperty_01"].asString(), "blank");
    EXPECT_EQ(keys["Metadata"].asString(), "kept");
    EXPECT_EQ(keys["LabelProperty_03"].asString(), "renamed");

    // What answers "success": false.
    std::vector<uint8_t> wrongHeader = entry;
    wrongHeader[4] = 6;  // version 6
    std::vector<uint8_t> truncated = archive;
    truncated.resize(truncated.size() - 4);  // the entry runs past the data
    struct Case {
        const char* what;
        std::vector<uint8_t> image;
        std::string name;
    } refused[] = {
        {"version 2", msArchive(2, {{"2468.meta", entry}}), "2468.meta"},
        {"entry missing", archive, "1.meta"},
        {"short entry", msArchive(1, {{"2468.meta", {'t', 'v', 'P'}}}), "2468.meta"},
        {"header version", msArchive(1, {{"2468.meta", wrongHeader}}), "2468.meta"},
        {"truncated entry", truncated, "2468.meta"},
        {"empty", {}, "2468.meta"},
    };
    for (const Case& c : refused)
        EXPECT_FALSE(Parametrics::metaOptionsFromArchive(c.image.data(), c.image.size(), c.name, 1, options)) << c.what;

    // Keys whose strings lie outside the entry are left out.
    std::vector<uint8_t> bent = msMetaEntry({{"A", "1"}, {"B", "2"}});
    bent[12 + 8] = 0xF0;  // key B's name offset far past the end
    const std::vector<uint8_t> bentArchive = msArchive(1, {{"e", bent}});
    ASSERT_TRUE(Parametrics::metaOptionsFromArchive(bentArchive.data(), bentArchive.size(), "e", 1, options));
    EXPECT_EQ(options["meta"]["keys"].size(), 1u);
    EXPECT_TRUE(options["meta"]["keys"].isMember("A"));
}

// Names "ab" (object 7) and "ac" (objects 9 and 10): a root labelled "a"
// with the edges 'b' and 'c' into leaves labelled with the terminating 0.
Parametrics::StringTable msTrie()
{
    Parametrics::StringTable table;
    table.characters = {'a', 0};
    table.nodes = {0x00, 0x01, 0x02, 0x00, 'b', 0x04, 'c',         // root: label "a", two children
                   0x01, 0x01, 0x00, 0x07,                         // "b" leaf: label "\0", one id
                   0x01, 0x01, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 9, 10};  // "c" leaf: count -1, two ids
    return table;
}

TEST(ModelStream, NamesAndIdsOfTheStringTable)
{
    const Parametrics::StringTable table = msTrie();
    struct Case {
        std::u16string name;
        std::vector<int32_t> ids;
    } cases[] = {
        {std::u16string(u"ab") + char16_t(0), {7}},
        {std::u16string(u"ac") + char16_t(0), {9, 10}},
        {std::u16string(u"ad") + char16_t(0), {}},
        {std::u16string(u"a") + char16_t(0), {}},
        {std::u16string(u"abc") + char16_t(0), {}},
        {u"ab", {}},  // without its terminating 0 the name is not complete
    };
    for (const Case& c : cases)
        EXPECT_EQ(Parametrics::findIdsOfName(table, c.name), c.ids) << c.name.size();
    EXPECT_EQ(Parametrics::findNameOfId(table, 7), u"ab");
    EXPECT_EQ(Parametrics::findNameOfId(table, 10), u"ac");
    EXPECT_EQ(Parametrics::findNameOfId(table, 8), u"");
    // Truncated tables answer nothing rather than reading past their bytes.
    Parametrics::StringTable cut = table;
    cut.nodes.resize(15);
    EXPECT_EQ(Parametrics::findNameOfId(cut, 10), u"");
    EXPECT_EQ(Parametrics::findIdsOfName(cut, std::u16string(u"ac") + char16_t(0)), std::vector<int32_t>{});
    EXPECT_EQ(Parametrics::findNameOfId(Parametrics::StringTable(), 7), u"");
}

TEST(ModelStream, ArchiveFindFlags)
{
    const std::vector<uint8_t> image = msArchive(1, {{"a", {1, 2, 3}}});
    Parametrics::MemArchive archive;
    ASSERT_TRUE(archive.parse(image.data(), image.size()));
    ASSERT_NE(archive.find("a", Parametrics::MemArchive::ReadOnly), nullptr);
    EXPECT_FALSE(archive.modified);
    EXPECT_EQ(archive.find("b", Parametrics::MemArchive::ReadOnly), nullptr);
    EXPECT_EQ(archive.find("a", Parametrics::MemArchive::Create)->data.size(), 0u);
    EXPECT_TRUE(archive.modified);
    ASSERT_NE(archive.find("b", Parametrics::MemArchive::Create), nullptr);
    EXPECT_EQ(archive.entries.size(), 2u);
}

TEST(ModelStream, ChunkTreeFileGivesBoxesNumbersAndMatrices)
{
    std::vector<uint8_t> file = msContainer();
    msChunk(file, chunkTag('S', 'K', 'I', 'P'), msNodes(1, 0));  // stream order differs from positions
    std::vector<uint8_t> revc;
    for (int32_t v : {0x12345, 3, 7, 9})
        msPut32(revc, uint32_t(v));
    msChunk(file, chunkTag('R', 'E', 'V', 'C'), revc);
    msChunk(file, chunkTag('O', 'W', 'N', 'R'), {'v', '2', 0, 'x'});
    std::vector<uint8_t> matrix(128, 0);
    for (int k = 0; k < 4; ++k) {
        const double one = 2;  // scale by 2: the model matrix is its inverse
        std::memcpy(matrix.data() + 8 * (5 * k), &one, 8);
    }
    const double w = 1;
    std::memcpy(matrix.data() + 8 * 15, &w, 8);
    msChunk(file, chunkTag('M', 'A', 'T', 'X'), matrix);
    msChunk(file, chunkTag('T', 'M', 'P', 'L'), {9, 8, 7});
    std::vector<uint8_t> ended = file;
    msPut32(ended, 0xFFFFFFFFu);
    msPut32(ended, 0);
    msChunk(ended, chunkTag('O', 'W', 'N', 'R'), {'l', 'a', 't', 'e'});

    Collision::TreeFileData tree;
    ASSERT_TRUE(Collision::readTreeFile(ended.data(), ended.size(), tree));
    ASSERT_EQ(tree.leafBoxes.size(), 2u);
    // Position 1 came first in the stream: it inherits all but its maximum x.
    const std::array<double, 6> first = {0, 0, 0, 5, 4, 2}, second = {5, 0, 0, 10, 4, 2};
    EXPECT_EQ(tree.leafBoxes[1], first);
    EXPECT_EQ(tree.leafBoxes[0], second);
    float value;
    std::memcpy(&value, &tree.leafValues[0], 4);
    EXPECT_EQ(value, 2.5f);
    EXPECT_EQ(tree.tree.leafNumbers, (std::vector<int32_t>{0x12345, 7}));
    EXPECT_EQ(tree.tree.leafRevisions, (std::vector<int32_t>{3, 9}));
    EXPECT_EQ(tree.fileVersionText, "v2");  // the chunk after the end tag is not read
    EXPECT_EQ(tree.modelMatrix.m[0], 0.5);
    EXPECT_EQ(tree.templateBuffer, (std::vector<uint8_t>{9, 8, 7}));
    // Centred on the leaf at position 0: (7.5, 2, 0).
    EXPECT_EQ(tree.centredMatrix.m[12], -7.5);
    EXPECT_EQ(tree.centredMatrix.m[13], -2);
    EXPECT_EQ(tree.centredMatrix.m[14], 0);
    EXPECT_TRUE(tree.tree.compacted);
}

TEST(ModelStream, TreeDefaultsOldFormAndRefusals)
{
    // Without REVC, OWNR, MATX: numbered leaves, "Not set", identity.
    std::vector<uint8_t> plain = msContainer();
    msChunk(plain, chunkTag('S', 'K', 'I', 'P'), msNodes(0, 1));
    Collision::TreeFileData tree;
    ASSERT_TRUE(Collision::readTreeFile(plain.data(), plain.size(), tree));
    EXPECT_EQ(tree.tree.leafNumbers, (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(tree.tree.leafRevisions, (std::vector<int32_t>{0, 0}));
    EXPECT_EQ(tree.fileVersionText, "Not set");
    EXPECT_EQ(tree.modelMatrix.m[0], 1);
    EXPECT_TRUE(tree.templateBuffer.empty());
    EXPECT_FALSE(tree.oldFormat);

    // The old form: a bare node stream whose first node stores all 26 values.
    std::vector<uint8_t> old;
    msPut32(old, 0x3FFFFFFu | 0x80000000u);
    for (int k = 0; k < 26; ++k)
        msPutF(old, k < 6 ? float(k % 2 ? -(k + 1) : k) : 0.f);
    msPut32(old, 0);
    msPut32(old, 0);
    msPutF(old, 1);
    ASSERT_TRUE(Collision::readTreeFile(old.data(), old.size(), tree));
    EXPECT_TRUE(tree.oldFormat);
    ASSERT_EQ(tree.leafBoxes.size(), 1u);
    const std::array<double, 6> box = {0, 2, 4, 2, 4, 6};
    EXPECT_EQ(tree.leafBoxes[0], box);
    EXPECT_EQ(tree.tree.leafNumbers, (std::vector<int32_t>{0}));

    // No leaves, a stream running past its chunk, positions outside the
    // leaves, no container: refused.
    std::vector<uint8_t> noSkip = msContainer();
    msChunk(noSkip, chunkTag('O', 'W', 'N', 'R'), {'x'});
    std::vector<uint8_t> cut = msContainer();
    std::vector<uint8_t> nodes = msNodes(0, 1);
    nodes.resize(nodes.size() - 8);
    msChunk(cut, chunkTag('S', 'K', 'I', 'P'), nodes);
    std::vector<uint8_t> outside = msContainer();
    msChunk(outside, chunkTag('S', 'K', 'I', 'P'), msNodes(0, 5));
    std::vector<uint8_t> junk = {1, 2, 3, 4, 5, 6, 7, 8};
    for (const std::vector<uint8_t>* bad : {&noSkip, &cut, &outside, &junk})
        EXPECT_FALSE(Collision::readTreeFile(bad->data(), bad->size(), tree));
}

TEST(LeafPolicy, LevelOfDetailRows)
{
    const std::vector<Parametrics::LodLevel> table = Parametrics::defaultLodTable();
    struct Case {
        double distance;
        int32_t row;
    } cases[] = {{0, 0}, {49.9, 0}, {50, 1}, {75, 1}, {399, 3}, {900, 4}, {1e9, 4}};
    for (const Case& c : cases)
        EXPECT_EQ(Parametrics::chooseLodRow(table, c.distance), c.row) << c.distance;
    EXPECT_EQ(Parametrics::chooseLodRow({Parametrics::LodLevel()}, 1), -1);
    EXPECT_EQ(Parametrics::lodRowCount(table), 5u);

    const std::array<double, 6> box = {0, 0, 0, 1, 1, 1};
    const double inside[3] = {0.5, 0.5, 0.5}, off[3] = {4, 5, 0.5};
    EXPECT_EQ(Parametrics::boxDistance(box, inside), 0);
    EXPECT_DOUBLE_EQ(Parametrics::boxDistance(box, off), 5);
}

TEST(LeafPolicy, MemoryBudgetAndPriorities)
{
    // Row for minimum area 1 (b = 0.5) of (100, 200, 400) kilobytes.
    const std::array<int32_t, 9> grid = {0, 0, 0, 100, 200, 400, 0, 0, 0};
    EXPECT_EQ(Parametrics::estimateLeafMemory(grid, 0.5f, 0.5f), 200);
    EXPECT_EQ(Parametrics::estimateLeafMemory(grid, 0, 0.5f), 100);
    EXPECT_EQ(Parametrics::estimateLeafMemory(grid, 1, 0.5f), 400);

    const uint64_t lo = 100, hi = 200;
    EXPECT_EQ(Parametrics::memoryHeadroomFor(50, lo, hi), 1);
    EXPECT_EQ(Parametrics::memoryHeadroomFor(150, lo, hi), 0.5f);
    EXPECT_EQ(Parametrics::memoryHeadroomFor(250, lo, hi), 0);
    // Falls pass on, rises below half of the scale are ignored.
    EXPECT_FLOAT_EQ(Parametrics::dynamicLodTargetFor(200, lo, hi, 1), 0.2f);
    EXPECT_FLOAT_EQ(Parametrics::dynamicLodTargetFor(50, lo, hi, 0.5f), 1.0f);
    EXPECT_FLOAT_EQ(Parametrics::dynamicLodTargetFor(175, lo, hi, 0.5f), 0.4f);
    EXPECT_FLOAT_EQ(Parametrics::dynamicLodTargetFor(150, lo, hi, 0.5f), 0.5f);  // 0.6: +20 %, ignored
    EXPECT_FLOAT_EQ(Parametrics::dynamicLodTargetFor(125, lo, hi, 0.5f), 0.8f);  // +60 %
    std::vector<uint32_t> values;
    for (float v : {5.f, 1.f, 3.f, 2.f, 4.f, 6.f, 7.f, 8.f, 9.f, 10.f}) {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        values.push_back(bits);
    }
    struct Case {
        float fraction, value, fractionAfter;
    } cases[] = {{0.9f, 10, 0.9f},
                 {0.f, 1, 0.f},
                 {1.f, std::numeric_limits<float>::max(), 1.f},
                 {-0.5f, std::numeric_limits<float>::max(), 1.f},
                 {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::max(), 1.f}};
    for (const Case& c : cases) {
        float fraction = c.fraction;
        EXPECT_EQ(Parametrics::priorityThresholdValue(values, fraction), c.value) << c.fraction;
        EXPECT_EQ(fraction, c.fractionAfter);
    }
}

// A leaf still loading takes each new priority on both of its loads.
TEST(LeafPolicy, LoadingLeavesTakeTheirNewPriority)
{
    Parametrics::LeafState slot;
    slot.current = std::make_shared<Parametrics::LeafContent>();
    slot.current->handler = std::make_shared<Parametrics::ParametricsHandler>(8, 1.0f);
    slot.pending = std::make_shared<Parametrics::LeafContent>();
    slot.pending->handler = std::make_shared<Parametrics::ParametricsHandler>(16, 1.0f);
    slot.setPriority(-2.5f);
    EXPECT_EQ(slot.current->handler->priority, -2.5f);
    EXPECT_EQ(slot.pending->handler->priority, -2.5f);
    slot.pending.reset();
    slot.setPriority(7);  // a leaf without a pending load
    EXPECT_EQ(slot.current->handler->priority, 7.0f);
}

} // namespace
