#include "Parametrics/DataFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "Parametrics/ModelGeometry.h"
#include "Parametrics/SurfaceRecord.h"
#include "Tarv/EngineLog.h"

namespace {

// A model of one object (id 42) holding a pipe, and a free line of object 7.
std::vector<uint8_t> dfModelBlob()
{
    Parametrics::SurfaceRecordWriter w;
    w.beginRecord(uint32_t(Parametrics::SurfaceType::Object), 42);
    w.writeMaterial(5);
    w.endRecord();
    const float s[3] = {0, 0, 0}, o[3] = {1, 0, 0}, a[3] = {0, 0, 1};
    w.writePipe(0, s, o, a, 1, 2, false);
    w.endRecord();
    w.endRecord();
    const float p[3] = {0, 0, 0}, q[3] = {1, 1, 1};
    w.writeLine(7, p, q);
    w.endRecord();
    return w.toBlob();
}

size_t dfTableBytes(const std::vector<uint8_t>& blob)
{
    uint64_t first;
    std::memcpy(&first, blob.data() + 16, 8);
    return size_t(first);
}

void dfPut(std::vector<uint8_t>& out, const void* p, size_t n)
{
    out.insert(out.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
}

// The blob as a file of the given version.
std::vector<uint8_t> dfFile(const std::vector<uint8_t>& blob, uint32_t version)
{
    const size_t table = dfTableBytes(blob), count = table / 24;
    std::vector<uint8_t> file = {'t', 'v', 'P', 'R'};
    dfPut(file, &version, 4);
    const size_t entrySize = version == 5 ? 24 : 20;
    const uint64_t dataStart = 8 + entrySize * (count + 1);
    for (size_t k = 0; k < count; ++k) {
        uint64_t w[3];
        std::memcpy(w, blob.data() + 24 * k, 24);
        const uint64_t end = 8 + entrySize * (w[1] / 24), data = w[2] - table + dataStart;
        if (version == 5) {
            const uint64_t e[3] = {w[0], end, data};
            dfPut(file, e, 24);
        } else {
            const uint8_t head[4] = {uint8_t(w[0] & 0xFF), uint8_t(w[0] >> 16), uint8_t(w[0] >> 24),
                                     uint8_t(w[0] >> 32)};
            dfPut(file, head, 4);
            dfPut(file, &end, 8);
            dfPut(file, &data, 8);
        }
    }
    file.insert(file.end(), entrySize, 0);  // the table's end
    file.insert(file.end(), blob.begin() + long(table), blob.end());
    return file;
}

TEST(ParametricDataFile, VersionsThreeToFiveReadAlike)
{
    const std::vector<uint8_t> blob = dfModelBlob();
    for (uint32_t version : {5u, 4u, 3u}) {
        SCOPED_TRACE(version);
        const std::vector<uint8_t> file = dfFile(blob, version);
        Parametrics::ModelGeometry g;
        std::string error;
        ASSERT_TRUE(Parametrics::readParametricFile(file.data(), file.size(), 16, g, error)) << error;
        ASSERT_EQ(g.parts.size(), 1u);
        ASSERT_EQ(g.parts[0].ranges.size(), 1u);
        EXPECT_EQ(g.parts[0].ranges[0].objectId, 42u);  // the pipe belongs to its object
        EXPECT_EQ(g.triangles, 32u);
        EXPECT_EQ(g.lines.size(), 2u);
        EXPECT_EQ(g.lineObjects[0], 7u);
    }
}

TEST(ParametricDataFile, BrokenFilesAreRefused)
{
    const std::vector<uint8_t> good = dfFile(dfModelBlob(), 5);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    auto with = [&](const char* what, auto change) {
        std::vector<uint8_t> b = good;
        change(b);
        cases.push_back({what, b});
    };
    with("wrong magic", [](std::vector<uint8_t>& b) { b[0] = 'x'; });
    with("version 6", [](std::vector<uint8_t>& b) { b[4] = 6; });
    with("version 2", [](std::vector<uint8_t>& b) { b[4] = 2; });
    with("table without end", [](std::vector<uint8_t>& b) { b.resize(8 + 24 * 3); });
    with("data cut short", [](std::vector<uint8_t>& b) { b.resize(b.size() - 8); });
    with("data offset past the file", [](std::vector<uint8_t>& b) {
        const uint64_t far = 1u << 30;
        std::memcpy(b.data() + 8 + 24 * 2 + 16, &far, 8);
    });
    with("subtree leaving its object", [](std::vector<uint8_t>& b) {
        const uint64_t far = 8 + 24 * 40;
        std::memcpy(b.data() + 8 + 24 * 1 + 8, &far, 8);
    });
    cases.push_back({"four bytes", {'t', 'v', 'P', 'R'}});
    for (const Case& c : cases) {
        Parametrics::ModelGeometry g;
        std::string error;
        EXPECT_FALSE(Parametrics::readParametricFile(c.bytes.data(), c.bytes.size(), 16, g, error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
        EXPECT_TRUE(g.empty()) << c.what;
    }
}

// What a refused file logs: a wrong magic names the word found and the one
// expected, an unreadable version says so, both followed by the reader's
// "Wrong version!"; a buffer shorter than the header logs only the latter.
std::vector<std::string>* dfLogLines = nullptr;

TEST(ParametricDataFile, RefusedVersionsAreLogged)
{
    std::vector<std::string> lines;
    dfLogLines = &lines;
    Tarv::setLogCallback([](int, const char* text) { dfLogLines->push_back(text); });
    const std::vector<uint8_t> good = dfFile(dfModelBlob(), 5);
    std::vector<uint8_t> magic = good, version = good;
    magic[0] = 'x';
    version[4] = 6;
    const std::vector<uint8_t> shortBuffer = {'t', 'v', 'P', 'R'};
    struct Case {
        const std::vector<uint8_t>* bytes;
        const char* check;  // null: no check message
    } cases[] = {{&magic, "Parametric file version check failed. 0x52507678 0x52507674"},
                 {&version, "Parametric file version check failed."},
                 {&shortBuffer, nullptr}};
    for (const Case& c : cases) {
        lines.clear();
        Parametrics::ModelGeometry g;
        std::string error;
        EXPECT_FALSE(Parametrics::readParametricFile(c.bytes->data(), c.bytes->size(), 16, g, error));
        ASSERT_EQ(lines.size(), c.check ? 2u : 1u) << (lines.empty() ? "" : lines[0]);
        if (c.check)
            EXPECT_NE(lines[0].find(c.check), std::string::npos) << lines[0];
        EXPECT_NE(lines.back().find("Wrong version!"), std::string::npos) << lines.back();
    }
    lines.clear();
    Parametrics::ModelGeometry g;
    std::string error;
    EXPECT_TRUE(Parametrics::readParametricFile(good.data(), good.size(), 16, g, error)) << error;
    EXPECT_TRUE(lines.empty());
    Tarv::setLogCallback(nullptr);
    dfLogLines = nullptr;
}

// Without a material list the keys are colours: colour 0 holds column 0
// whether it occurs or not, the others follow in order of appearance, and
// the palette lays each colour out as a material (rows 0 to 5).
TEST(ParametricDataFile, ColourKeysFillTheLeafPalette)
{
    Parametrics::SurfaceRecordWriter w;
    w.beginRecord(uint32_t(Parametrics::SurfaceType::Object), 42);
    w.writeMaterial(5);
    w.endRecord();
    w.materialKey = 5;  // the pipe's own colour
    const float s[3] = {0, 0, 0}, o[3] = {1, 0, 0}, a[3] = {0, 0, 1};
    w.writePipe(0, s, o, a, 1, 2, false);
    w.endRecord();
    w.endRecord();
    const std::vector<uint8_t> file = dfFile(w.toBlob(), 5);
    Parametrics::ModelGeometry g;
    std::string error;
    ASSERT_TRUE(Parametrics::readParametricFile(file.data(), file.size(), 16, g, error)) << error;
    const std::vector<uint8_t> palette = Parametrics::buildColourPalette(g.colourMap);
    ASSERT_EQ(palette.size(), 262144u);
    ASSERT_FALSE(g.parts.empty());
    EXPECT_EQ(g.parts[0].vertices[0].material & 0xFFFF, 1u);  // column 1, row group 0
    auto texel = [&](int row, int column) {
        const uint8_t* t = &palette[size_t(1024 * row + 4 * column)];
        return uint32_t(t[0]) | uint32_t(t[1]) << 8 | uint32_t(t[2]) << 16 | uint32_t(t[3]) << 24;
    };
    const uint32_t column1[6] = {5u, 0xFFFFFFFFu, 0xFF000000u, 0xFF000005u, 0xFFFFFFFFu, 0x00202000u};
    for (int row = 0; row < 6; ++row) {
        EXPECT_EQ(texel(row, 1), column1[row]) << row;
        EXPECT_EQ(texel(row, 2), 0u) << row;
    }
    EXPECT_EQ(texel(0, 0), 0u);
    EXPECT_EQ(texel(1, 0), 0xFFFFFFFFu);
    EXPECT_EQ(texel(6, 1), 0u);

    // With a material list the keys stay indices and no palette is made.
    Parametrics::ModelGeometry listed;
    ASSERT_TRUE(Parametrics::readParametricFile(file.data(), file.size(), 16, listed, error, true)) << error;
    EXPECT_FALSE(listed.hasColourPalette());
    EXPECT_EQ(listed.parts[0].vertices[0].material & 0xFFFF, 5u);
}

// Only the 256 smallest colours get a column; indices past 255 get none.
TEST(ParametricDataFile, PaletteHoldsTheSmallest256Colours)
{
    std::map<uint32_t, uint32_t> map;
    for (uint32_t k = 0; k < 300; ++k)
        map[1000 - k] = k;  // the largest colours come first
    const std::vector<uint8_t> palette = Parametrics::buildColourPalette(map);
    ASSERT_EQ(palette.size(), 262144u);
    // Colours 701 to 956 are the 256 smallest: 956 (index 44) is written,
    // 957 (index 43) is not, and 701 to 744 (indices 299 to 256) have no
    // column.
    auto column = [&](int c) {
        uint32_t v;
        std::memcpy(&v, &palette[size_t(4 * c)], 4);
        return v;
    };
    EXPECT_EQ(column(44), 956u);
    EXPECT_EQ(column(43), 0u);
    EXPECT_EQ(column(100), 900u);
    EXPECT_EQ(column(255), 745u);
}

} // namespace
