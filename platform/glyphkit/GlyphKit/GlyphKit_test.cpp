#include "GlyphKit/GlyphKit.h"

// The reference: the same outline reader, compiled privately into the test.
#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_truetype.h>
#pragma GCC diagnostic pop

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace GlyphKit;

namespace {

std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

const std::vector<uint8_t>& dejaVu()
{
    static const std::vector<uint8_t> bytes = readFile(std::string(GLYPHKIT_FONT_DIR) + "/DejaVuSans.ttf");
    return bytes;
}

uint32_t convert(const std::vector<uint8_t>& ttf, std::vector<uint8_t>& out,
                 const std::vector<Range>& include = {{0x20, 0x7E}})
{
    FontDescription description;
    const uint32_t parsed = parseTrueType(ttf.data(), ttf.size(), description);
    if (parsed != kOk)
        return parsed;
    const uint32_t block[18] = {};
    return convertFont(description, block, include, {}, [&](const void* bytes, size_t size) {
        out.insert(out.end(), static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + size);
        return true;
    }, kOutputSlug);
}

struct Converted {
    std::vector<uint8_t> file;
    FontData font;
    stbtt_fontinfo reference{};
    float em = 0;

    Converted()
    {
        EXPECT_EQ(convert(dejaVu(), file), kOk);
        EXPECT_TRUE(FontData::open(file.data() + 16, file.size() - 16, font));
        stbtt_InitFont(&reference, dejaVu().data(), 0);
        int x0, y0, x1, y1;
        stbtt_GetFontBoundingBox(&reference, &x0, &y0, &x1, &y1);
        em = 1.0f / static_cast<float>(ttUSHORT(reference.data + reference.head + 18));
    }
};

Converted& converted()
{
    static Converted c;
    return c;
}

TEST(GlyphKitConversion, GlyphMetricsAndKerningEqualTheOutlineReader)
{
    Converted& c = converted();
    for (char ch : std::string("AVWaegjIl1 .,Qy")) {
        const uint32_t g = c.font.glyphIndex(static_cast<uint8_t>(ch));
        ASSERT_EQ(g, static_cast<uint32_t>(stbtt_FindGlyphIndex(&c.reference, ch))) << ch;
        const GlyphRecord* record = c.font.glyph(g);
        ASSERT_NE(record, nullptr);
        int advance, lsb, x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        stbtt_GetGlyphHMetrics(&c.reference, static_cast<int>(g), &advance, &lsb);
        EXPECT_FLOAT_EQ(record->advance, advance * c.em) << ch;
        if (ch == ' ') {
            EXPECT_TRUE(record->empty());
            continue;
        }
        stbtt_GetGlyphBox(&c.reference, static_cast<int>(g), &x0, &y0, &x1, &y1);
        EXPECT_FLOAT_EQ(record->xmin, x0 * c.em) << ch;
        EXPECT_FLOAT_EQ(record->ymax, y1 * c.em) << ch;
    }
    for (const char* pair : {"AV", "To", "LT", "Yo", "AB"}) {
        const float expected = stbtt_GetCodepointKernAdvance(&c.reference, pair[0], pair[1]) * c.em;
        EXPECT_FLOAT_EQ(c.font.kerning(c.font.glyphIndex(pair[0]), c.font.glyphIndex(pair[1])), expected) << pair;
    }
    EXPECT_LT(c.font.kerning(c.font.glyphIndex('A'), c.font.glyphIndex('V')), 0.0f);
    // Code points outside the converted ranges map to the missing glyph.
    EXPECT_EQ(c.font.glyphIndex(0xE9), 0u);
    uint32_t count = 0;
    const float* metrics = c.font.entry(makeTag('M', 'T', 'R', 'C'), &count);
    ASSERT_NE(metrics, nullptr);
    ASSERT_EQ(count, 3u);
    int ascent, descent, gap;
    stbtt_GetFontVMetrics(&c.reference, &ascent, &descent, &gap);
    EXPECT_FLOAT_EQ(metrics[0], ascent * c.em);
    EXPECT_FLOAT_EQ(metrics[1], descent * c.em);
    EXPECT_NE(c.font.entry(makeTag('U', 'N', 'D', 'R'), nullptr), nullptr);
    EXPECT_NE(c.font.entry(makeTag('S', 'T', 'R', 'K'), nullptr), nullptr);
}

TEST(GlyphKitConversion, BrokenFontsGiveTheirResultCodes)
{
    auto withoutTable = [](const char* tag) {
        auto bytes = dejaVu();
        const int n = (bytes[4] << 8) | bytes[5];
        for (int i = 0; i < n; ++i)
            if (std::memcmp(&bytes[12 + 16 * i], tag, 4) == 0)
                std::memcpy(&bytes[12 + 16 * i], "zzzz", 4);
        return bytes;
    };
    auto unitsZero = dejaVu();
    {
        const int n = (unitsZero[4] << 8) | unitsZero[5];
        for (int i = 0; i < n; ++i)
            if (std::memcmp(&unitsZero[12 + 16 * i], "head", 4) == 0) {
                const uint8_t* r = &unitsZero[12 + 16 * i + 8];
                const uint32_t at = (uint32_t(r[0]) << 24) | (r[1] << 16) | (r[2] << 8) | r[3];
                unitsZero[at + 18] = unitsZero[at + 19] = 0;
            }
    }
    auto tableOutside = dejaVu();
    tableOutside[12 + 8] = 0x7F;  // first table's offset far beyond the file
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        uint32_t code;
    } cases[] = {
        {"no font", std::vector<uint8_t>(100, 'x'), kInvalid},
        {"empty", {}, kInvalid},
        {"no glyf", withoutTable("glyf"), kMissingGlyf},
        {"no cmap", withoutTable("cmap"), kMissingCmap},
        {"no name", readFile(std::string(GLYPHKIT_FIXTURE_DIR) + "/tiny.ttf"), kMissingName},
        {"units 0", unitsZero, kUnits},
        {"table outside", tableOutside, kCorrupt},
        {"truncated", readFile(std::string(GLYPHKIT_FIXTURE_DIR) + "/truncated.ttf"), kCorrupt},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> out;
        EXPECT_EQ(convert(c.bytes, out), c.code) << c.what;
        EXPECT_TRUE(out.empty()) << c.what;
    }
}

TEST(GlyphKitFontData, DamagedDataIsRefused)
{
    const std::vector<uint8_t>& file = converted().file;
    std::vector<uint32_t> words((file.size() - 16 + 3) / 4);
    auto open = [&](const std::vector<uint8_t>& bytes, size_t size) {
        std::memcpy(words.data(), bytes.data() + 16, std::min(size, bytes.size() - 16));
        FontData font;
        return FontData::open(reinterpret_cast<const uint8_t*>(words.data()), size, font);
    };
    const size_t size = file.size() - 16;
    EXPECT_TRUE(open(file, size));
    EXPECT_FALSE(open(file, size - 1));  // one byte short of the declared size
    EXPECT_FALSE(open(file, 10));
    auto patched = [&](size_t field, uint32_t value) {
        auto bytes = file;
        std::memcpy(&bytes[16 + field * 4], &value, 4);
        return bytes;
    };
    EXPECT_FALSE(open(patched(0, 0x12345678), size));    // magic
    EXPECT_FALSE(open(patched(1, 0x40000000), size));    // glyph count
    EXPECT_FALSE(open(patched(3, 100000), size));        // curve texture height
    EXPECT_FALSE(open(patched(8, 0x10000000), size));    // entry count
    EXPECT_FALSE(open(patched(13, 0xFFFFFFF0u), size));  // curve offset
}

TEST(GlyphKitLayout, LinesBreakAtSpacesAndNewlinesAndWidthsAddUp)
{
    const FontData& font = converted().font;
    LayoutSettings settings;
    settings.fontSize = 10;
    const std::string text = "AVA To\nxy";
    auto width = [&](const std::string& s) {
        float w = 0;
        uint32_t previous = 0;
        for (size_t i = 0; i < s.size(); ++i) {
            const uint32_t g = font.glyphIndex(static_cast<uint8_t>(s[i]));
            if (i > 0)
                w += font.kerning(previous, g) * 10;
            w += font.glyph(g)->advance * 10;
            previous = g;
        }
        return w;
    };
    LineRecord lines[4];
    int32_t n = breakLines(font, settings, text.data(), text.size(), 3.4e38f, {32, 45, 47}, {10}, {32}, 4, lines);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(text.substr(lines[0].start, lines[0].end - lines[0].start), "AVA To");
    EXPECT_EQ(text.substr(lines[1].start, lines[1].end - lines[1].start), "xy");
    EXPECT_FLOAT_EQ(lines[0].width, width("AVA To"));
    EXPECT_LT(lines[0].width, 10 * (font.glyph(font.glyphIndex('A'))->advance * 2 +
                                    font.glyph(font.glyphIndex('V'))->advance +
                                    font.glyph(font.glyphIndex(' '))->advance + font.glyph(font.glyphIndex('T'))->advance +
                                    font.glyph(font.glyphIndex('o'))->advance));  // kerned

    // Wrapping at the space, which is trimmed.
    n = breakLines(font, settings, text.data(), text.size(), width("AVA T"), {32}, {10}, {32}, 4, lines);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(text.substr(lines[0].start, lines[0].end - lines[0].start), "AVA");
    EXPECT_EQ(text.substr(lines[1].start, lines[1].end - lines[1].start), "To");
    // Room for one line only.
    EXPECT_EQ(breakLines(font, settings, text.data(), text.size(), 3.4e38f, {32}, {10}, {32}, 1, lines), 1);

    // Geometry: one quad per glyph with an outline, lines going down.
    n = breakLines(font, settings, text.data(), text.size(), 3.4e38f, {32}, {10}, {32}, 4, lines);
    int32_t vertexCount[2], triangleCount[2];
    countGeometry(font, settings, text.data(), lines, n, vertexCount, triangleCount);
    EXPECT_EQ(vertexCount[0], 7 * 4);  // A V A T o x y
    EXPECT_EQ(triangleCount[0], 7 * 2);
    std::vector<Vertex> vertices(static_cast<size_t>(vertexCount[0]));
    std::vector<Triangle> triangles(static_cast<size_t>(triangleCount[0]));
    Vertex* v[2] = {vertices.data(), nullptr};
    Triangle* t[2] = {triangles.data(), nullptr};
    int32_t vertexEnd[2], triangleEnd[2];
    buildGeometry(font, settings, text.data(), lines, n, v, t, vertexEnd, triangleEnd);
    EXPECT_EQ(vertexEnd[0], vertexCount[0]);
    const GlyphRecord* a = font.glyph(font.glyphIndex('A'));
    EXPECT_FLOAT_EQ(vertices[0].position[0], a->xmin * 10);
    EXPECT_FLOAT_EQ(vertices[0].position[1], -a->ymin * 10);  // y downwards
    EXPECT_FLOAT_EQ(vertices[2].em[1], a->ymax);
    EXPECT_FLOAT_EQ(vertices[20].position[1] + vertices[20].em[1] * 10, 12.0f);  // 'x': second line at 1.2 x 10

    LayoutBuffer buffer;
    EXPECT_EQ(layoutGlyphs(font, settings, text.data(), text.size(), -1, buffer), 9u);
    EXPECT_EQ(buffer.glyphs.back(), kGlyphListEnd);
    EXPECT_EQ(buffer.glyphFlags[6], uint32_t(kGlyphNewline | kGlyphSkipped));
}

TEST(GlyphKitRaster, CoverageMatchesTheOutlineReader)
{
    Converted& c = converted();
    const FontHeader& h = c.font.header();
    std::vector<uint8_t> curves(size_t(h.curveTextureWidth) * h.curveTextureHeight * 8);
    std::vector<uint8_t> bands(size_t(h.bandTextureWidth) * h.bandTextureHeight * 8);
    extractCurvesAndBands(c.font, curves.data(), bands.data());
    for (char ch : std::string("AgO")) {
        const uint32_t g = c.font.glyphIndex(static_cast<uint8_t>(ch));
        const GlyphRecord& glyph = *c.font.glyph(g);
        // The reference bitmap and ours on the same texel grid.
        const float pixelsPerEm = 48;
        int x0, y0, x1, y1;
        const float s = pixelsPerEm * c.em;
        stbtt_GetGlyphBitmapBox(&c.reference, static_cast<int>(g), s, s, &x0, &y0, &x1, &y1);
        const int w = x1 - x0, hgt = y1 - y0;
        std::vector<uint8_t> reference(size_t(w) * hgt);
        stbtt_MakeGlyphBitmap(&c.reference, reference.data(), w, hgt, w, s, s, static_cast<int>(g));
        // stb rows go down from y1 (= -top); ours go up from y = 0 at -y1.
        const float scale[2] = {pixelsPerEm, pixelsPerEm};
        const float offset[2] = {-static_cast<float>(x0), static_cast<float>(y1)};
        std::vector<uint8_t> ours(size_t(w) * hgt);
        ASSERT_TRUE(rasterizeGlyph(glyph, curves.data(), int32_t(h.curveTextureWidth), int32_t(h.curveTextureHeight),
                                   bands.data(), int32_t(h.bandTextureWidth), int32_t(h.bandTextureHeight), offset,
                                   scale, 0, ours.data(), w, hgt));
        double sumRef = 0, sumOurs = 0, diff = 0;
        for (int y = 0; y < hgt; ++y)
            for (int x = 0; x < w; ++x) {
                const int r = reference[size_t(y) * w + x], o = ours[size_t(hgt - 1 - y) * w + x];
                sumRef += r;
                sumOurs += o;
                diff += std::abs(r - o);
            }
        EXPECT_NEAR(sumOurs / sumRef, 1.0, 0.03) << ch;
        EXPECT_LT(diff / (w * hgt), 12.0) << ch;  // mean texel difference out of 255
    }
    // Band references outside the band data are refused, not followed.
    GlyphRecord broken = *c.font.glyph(c.font.glyphIndex('A'));
    broken.bandStart = 0xFFFFFF00u;
    uint8_t pixels[16];
    const float scale[2] = {4, 4}, offset[2] = {0, 0};
    EXPECT_FALSE(rasterizeGlyph(broken, curves.data(), int32_t(h.curveTextureWidth), int32_t(h.curveTextureHeight),
                                bands.data(), int32_t(h.bandTextureWidth), int32_t(h.bandTextureHeight), offset, scale,
                                0, pixels, 4, 4));
}

TEST(GlyphKitUtf8, LengthsAndDecoding)
{
    EXPECT_EQ(utf8CharLength("a"), 1);
    EXPECT_EQ(utf8CharLength("\xC3\xA5"), 2);
    EXPECT_EQ(utf8CharLength("\xE2\x82\xAC"), 3);
    EXPECT_EQ(utf8CharLength("\xF0\x9F\x98\x80"), 4);
    EXPECT_EQ(utf8CharLength("\x80"), 1);
    const std::string s = "\xC3\xA5\xE2\x82\xAC\xC3";
    size_t pos = 0;
    EXPECT_EQ(decodeUtf8(s.data(), s.size(), pos), 0xE5u);
    EXPECT_EQ(decodeUtf8(s.data(), s.size(), pos), 0x20ACu);
    EXPECT_EQ(decodeUtf8(s.data(), s.size(), pos), 0xFFFDu);  // cut short
    EXPECT_EQ(pos, s.size());
}

} // namespace
