#include "Text/GlyphCache.h"
#include "Text/TextTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace Foundation;
using namespace TextTest;

namespace {

const TextMargins kNoMargins{0, 0, 0, 0};

class GlyphCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        font = loadFont(dejaVu());
        ASSERT_TRUE(font->isLoaded());
        info = &font->fontInfo;
        stbtt_GetFontVMetrics(info, &ascent, &descent, &lineGap);
        GlyphCache::missingGlyph = false;
    }

    Tarv::Bitmap draw(GlyphCache& cache, const std::string& text, float size, float widthFactor = 1.0f,
                      const TextMargins& margins = kNoMargins)
    {
        Tarv::Bitmap bitmap;
        cache.drawText(info, font->name, text, size, widthFactor, margins, bitmap);
        return bitmap;
    }
    // Width of one line measured straight from stb_truetype.
    int32_t expectedWidth(const std::string& text, float size)
    {
        const float scale = stbtt_ScaleForPixelHeight(info, size);
        float pen = 0, right = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            int advance, lsb, x0, y0, x1, y1;
            stbtt_GetCodepointHMetrics(info, text[i], &advance, &lsb);
            stbtt_GetCodepointBitmapBox(info, text[i], scale, scale, &x0, &y0, &x1, &y1);
            right = std::max(right, lsb * scale + pen + float(x1 - x0));
            if (i + 1 < text.size())
                pen += float(advance + stbtt_GetCodepointKernAdvance(info, text[i], text[i + 1])) * scale;
        }
        return int32_t(right);
    }
    int32_t lineHeight(float size, int lines)
    {
        return int32_t(lines * (ascent - descent + lineGap) * stbtt_ScaleForPixelHeight(info, size));
    }

    std::shared_ptr<Font> font;
    const stbtt_fontinfo* info = nullptr;
    int ascent = 0, descent = 0, lineGap = 0;
};

TEST_F(GlyphCacheTest, GlyphsMatchStbTrueType)
{
    GlyphCache cache;
    cache.initialize(1 << 16, 64);
    const uint32_t codepoints[] = {'A', 'V', 'W', 'a', 'g', 'j', 'y', '.', ',', '1', 0xE9 /* e acute */,
                                   0x20AC /* euro */, 0x3A9 /* omega */};
    for (const float size : {9.0f, 24.0f, 61.0f}) {
        for (const uint32_t cp : codepoints) {
            SCOPED_TRACE(testing::Message() << "U+" << std::hex << cp << " at " << size);
            const GlyphSlot slot = cache.findOrCreateGlyph(info, font->name, uint64_t(size), 1.0f, cp);
            ASSERT_TRUE(slot.valid);
            const int glyph = stbtt_FindGlyphIndex(info, int(cp));
            ASSERT_NE(glyph, 0);
            const float scale = stbtt_ScaleForPixelHeight(info, size);
            int x0, y0, x1, y1, advance, lsb;
            stbtt_GetGlyphBitmapBox(info, glyph, scale, scale, &x0, &y0, &x1, &y1);
            stbtt_GetGlyphHMetrics(info, glyph, &advance, &lsb);
            EXPECT_EQ(slot.x0, x0);
            EXPECT_EQ(slot.y0, y0);
            EXPECT_EQ(slot.x1, x1);
            EXPECT_EQ(slot.y1, y1);
            EXPECT_EQ(slot.advance, advance);
            EXPECT_EQ(slot.leftSideBearing, lsb);
            EXPECT_EQ(slot.size, uint16_t(size));
            int w, h;
            unsigned char* expected = stbtt_GetGlyphBitmap(info, scale, scale, glyph, &w, &h, nullptr, nullptr);
            ASSERT_EQ(w * h, slot.width() * slot.height());
            EXPECT_TRUE(std::equal(expected, expected + w * h, slot.bitmap));
            stbtt_FreeBitmap(expected, nullptr);
            // Found again without rasterising: the same bytes.
            EXPECT_EQ(cache.findOrCreateGlyph(info, font->name, uint64_t(size), 1.0f, cp).bitmap, slot.bitmap);
        }
    }
    EXPECT_FALSE(GlyphCache::missingGlyph);
}

TEST_F(GlyphCacheTest, LayoutWidthsAndKerningMatchStbTrueType)
{
    GlyphCache cache;
    cache.initialize(1 << 16, 64);
    ASSERT_EQ(stbtt_GetCodepointKernAdvance(info, 'A', 'V'), -131);  // DejaVu's kern table
    for (const char* text : {"AV", "A", "To", "Hello, World", "iiiii", "WAVE.", "1"}) {
        SCOPED_TRACE(text);
        const Tarv::Bitmap bitmap = draw(cache, text, 20.0f);
        EXPECT_EQ(bitmap.width, expectedWidth(text, 20.0f));
        EXPECT_EQ(bitmap.height, lineHeight(20.0f, 1));
        EXPECT_EQ(bitmap.format, Tarv::PixelFormat::Alpha8);
        EXPECT_GT(*std::max_element(bitmap.pixels.begin(), bitmap.pixels.end()), 200);
    }
    // Kerning pulls the pair together; margins add around the text.
    EXPECT_LT(draw(cache, "AV", 40.0f).width, draw(cache, "AX", 40.0f).width);
    const Tarv::Bitmap framed = draw(cache, "AV", 20.0f, 1.0f, {3, 4, 5, 6});
    EXPECT_EQ(framed.width, expectedWidth("AV", 20.0f) + 7);
    EXPECT_EQ(framed.height, lineHeight(20.0f, 1) + 11);
}

TEST_F(GlyphCacheTest, LineBreaksTabsAndBlankTexts)
{
    GlyphCache cache;
    cache.initialize(1 << 16, 64);
    const Tarv::Bitmap crlf = draw(cache, "A\r\nB", 20.0f);
    EXPECT_EQ(crlf.height, lineHeight(20.0f, 2));
    EXPECT_EQ(crlf.width, std::max(expectedWidth("A", 20.0f), expectedWidth("B", 20.0f)));
    const Tarv::Bitmap loneCr = draw(cache, "A\rB", 20.0f);
    const Tarv::Bitmap ab = draw(cache, "AB", 20.0f);
    EXPECT_EQ(loneCr.height, lineHeight(20.0f, 1));
    EXPECT_EQ(loneCr.pixels, ab.pixels);
    EXPECT_EQ(draw(cache, "A\tB", 20.0f).pixels, draw(cache, "A B", 20.0f).pixels);
    EXPECT_EQ(draw(cache, "A\n", 20.0f).height + lineHeight(20.0f, 1), draw(cache, "A\nB", 20.0f).height);

    for (const char* blank : {"", " \t\r\n "}) {
        LogCapture log;
        const Tarv::Bitmap bitmap = draw(cache, blank, 20.0f);
        EXPECT_EQ(bitmap.width, 1);
        EXPECT_EQ(bitmap.height, 1);
        EXPECT_EQ(bitmap.pixels[0], 0);
        EXPECT_EQ(log.count("The bitmap for the string \"" + std::string(blank) +
                            "\" has zero width and will thus not be seen on screen."),
                  1);
    }
}

TEST_F(GlyphCacheTest, MissingGlyphsAndMalformedUtf8)
{
    GlyphCache cache;
    cache.initialize(1 << 16, 64);
    draw(cache, "A\x01\x7f", 20.0f);  // control characters lack glyphs by nature
    EXPECT_FALSE(GlyphCache::missingGlyph);
    const Tarv::Bitmap bitmap = draw(cache, "A\xE4\xB8\x80", 20.0f);  // U+4E00, not in DejaVu Sans
    EXPECT_TRUE(GlyphCache::missingGlyph);
    EXPECT_GT(bitmap.width, expectedWidth("A", 20.0f));  // the font's glyph 0 takes its place

    struct Case {
        std::string text;
        std::vector<uint32_t> codepoints;
    } cases[] = {
        {"a\xC3\xA9", {'a', 0xE9}},
        {"\xE2\x82\xAC\xF0\x9F\x98\x80", {0x20AC, 0x1F600}},
        {"\xC3", {0}},                       // cut short
        {"\xC3(", {0, '('}},                 // bad continuation
        {"\xC0\xAF", {0, 0}},                // overlong
        {"\xED\xA0\x80", {0, 0, 0}},         // surrogate
        {"\xFF" "a", {0, 'a'}},
    };
    for (const auto& c : cases) {
        std::vector<uint32_t> out;
        for (size_t pos = 0; pos < c.text.size();)
            out.push_back(GlyphCache::decodeUtf8(c.text, pos));
        EXPECT_EQ(out, c.codepoints) << c.text;
    }
}

TEST_F(GlyphCacheTest, FractionalSizesRasteriseAtTheIntegerSize)
{
    GlyphCache cache;
    cache.initialize(1 << 16, 64);
    const Tarv::Bitmap bitmap = draw(cache, "AV", 12.7f);
    EXPECT_EQ(bitmap.height, lineHeight(12.7f, 1));
    EXPECT_EQ(bitmap.width, expectedWidth("AV", 12.7f));
    EXPECT_EQ(cache.slots()[0].size, 12);
    const GlyphSlot twelve = cache.findOrCreateGlyph(info, font->name, 12, 1.0f, 'A');
    EXPECT_EQ(twelve.bitmap, cache.slots()[0].bitmap);
}

TEST_F(GlyphCacheTest, FontSwitchFlushesOnlyForAnotherAddress)
{
    GlyphCache cache;
    cache.initialize(1 << 16, 64);
    draw(cache, "AV", 20.0f);
    ASSERT_TRUE(cache.slots()[1].valid);
    EXPECT_EQ(cache.hits(), 0u);
    auto sameAddress = loadFont(dejaVu());
    Tarv::Bitmap bitmap;
    cache.drawText(&sameAddress->fontInfo, sameAddress->name, "A", 20.0f, 1.0f, kNoMargins, bitmap);
    EXPECT_TRUE(cache.slots()[1].valid);
    EXPECT_EQ(cache.nextSlot(), 2u);
    EXPECT_EQ(cache.lookups(), 3u);
    EXPECT_EQ(cache.hits(), 1u);

    auto other = loadFont(tiny());
    cache.drawText(&other->fontInfo, other->name, "A", 20.0f, 1.0f, kNoMargins, bitmap);
    EXPECT_EQ(cache.fontName(), tiny());
    EXPECT_TRUE(cache.slots()[0].valid);
    EXPECT_FALSE(cache.slots()[1].valid);
    // The first glyph after the flush is found again.
    EXPECT_EQ(cache.findOrCreateGlyph(&other->fontInfo, other->name, 20, 1.0f, 'A').bitmap, cache.slots()[0].bitmap);
    EXPECT_EQ(cache.nextSlot(), 1u);
}

TEST_F(GlyphCacheTest, RingBufferInvalidatesOverwrittenGlyphs)
{
    const float scale = stbtt_ScaleForPixelHeight(info, 40.0f);
    int x0, y0, x1, y1;
    stbtt_GetCodepointBitmapBox(info, 'W', scale, scale, &x0, &y0, &x1, &y1);
    const uint64_t wBytes = uint64_t(x1 - x0) * uint64_t(y1 - y0);

    GlyphCache cache;
    cache.initialize(wBytes, 8);
    for (uint32_t cp : {'a', 'b', 'c'})
        ASSERT_TRUE(cache.findOrCreateGlyph(info, font->name, 10, 1.0f, cp).valid);
    EXPECT_EQ(cache.highestSlot(), 2u);
    // A glyph of exactly the buffer's size starts a new pass at slot 0.
    const GlyphSlot big = cache.findOrCreateGlyph(info, font->name, 40, 1.0f, 'W');
    ASSERT_TRUE(big.valid);
    EXPECT_EQ(big.offset, 0u);
    EXPECT_TRUE(cache.slots()[0].valid);
    EXPECT_EQ(cache.slots()[0].codepoint, 'W');
    EXPECT_FALSE(cache.slots()[1].valid);
    EXPECT_FALSE(cache.slots()[2].valid);

    // A long text through a small cache keeps cycling and still draws every glyph.
    GlyphCache small;
    small.initialize(2000, 4);
    GlyphCache roomy;
    roomy.initialize(1 << 16, 128);
    const std::string text = "The quick brown fox jumps over the lazy dog 0123456789";
    EXPECT_EQ(draw(small, text, 16.0f).pixels, draw(roomy, text, 16.0f).pixels);
}

TEST_F(GlyphCacheTest, GlyphsLargerThanTheBufferAreSkipped)
{
    LogCapture log;
    GlyphCache empty;
    empty.initialize(0, 4);
    const Tarv::Bitmap bitmap = draw(empty, "A A", 20.0f);
    EXPECT_EQ(bitmap.width, expectedWidth("A A", 20.0f));  // measured, but nothing drawn
    EXPECT_EQ(*std::max_element(bitmap.pixels.begin(), bitmap.pixels.end()), 0);
    EXPECT_EQ(log.count("Tried to create glyph (font) with a size larger than the GlyphCache buffer size"), 2);
    EXPECT_EQ(log.count("When text-width-factor is used"), 0);

    GlyphCache stretched;
    stretched.initialize(16, 1);
    draw(stretched, "A", 20.0f, 1.5f);
    EXPECT_EQ(log.count("When text-width-factor is used"), 1);
}

TEST_F(GlyphCacheTest, BadSizesAndFontsGiveBlankBitmaps)
{
    GlyphCache cache;
    cache.initialize(1 << 16, 64);
    for (const float size : {0.0f, -3.0f, 70000.0f, NAN, INFINITY}) {
        LogCapture log;
        const Tarv::Bitmap bitmap = draw(cache, "A", size);
        EXPECT_EQ(bitmap.width, 1) << size;
        EXPECT_EQ(log.count("cannot be drawn at pixel size"), 1) << size;
    }
    {
        LogCapture log;  // a long text at a huge size would be a bitmap no texture can hold
        const Tarv::Bitmap bitmap = draw(cache, std::string(200, 'W'), 60000.0f);
        EXPECT_EQ(bitmap.width, 1);
        EXPECT_EQ(log.count("more than 16384 on a side"), 1);
    }
    {
        LogCapture log;  // negative margins eat the text
        EXPECT_EQ(draw(cache, "A", 20.0f, 1.0f, {-100, 0, 0, 0}).width, 1);
        // A glyph hanging over the left margin stays inside the bitmap.
        const Tarv::Bitmap hanging = draw(cache, "jj", 40.0f, 1.0f, {-3, 0, -30, 0});
        EXPECT_GT(hanging.width, 1);
    }
    LogCapture log;
    Font unloaded;
    unloaded.name = "later.ttf";
    Tarv::Bitmap bitmap;
    generateTextBitmap(unloaded, "A", 20.0f, 1.0f, kNoMargins, bitmap);
    EXPECT_EQ(bitmap.width, 1);
    EXPECT_EQ(log.count("The font \"later.ttf\" is not loaded"), 1);
}

TEST_F(GlyphCacheTest, GenerateTextBitmapUsesTheSharedCacheOnlyWithoutStretch)
{
    GlyphCache& shared = GlyphCache::global();
    shared.reset();
    {
        LogCapture log;
        Tarv::Bitmap bitmap;
        generateTextBitmap(*font, "AV", 20.0f, 1.0f, kNoMargins, bitmap);
        EXPECT_EQ(log.count("glyphCache is not initialized when generating bitmap."), 1);
        EXPECT_EQ(shared.bufferSize(), 16384u);
        EXPECT_EQ(shared.slotCount(), 64u);
        EXPECT_EQ(bitmap.width, expectedWidth("AV", 20.0f));
    }
    const uint64_t next = shared.nextSlot();
    Tarv::Bitmap stretched;
    generateTextBitmap(*font, "xyz", 20.0f, 1.5f, kNoMargins, stretched);
    EXPECT_EQ(shared.nextSlot(), next);
    Tarv::Bitmap plain;
    generateTextBitmap(*font, "xyz", 20.0f, 1.0f, kNoMargins, plain);
    EXPECT_GT(stretched.width, plain.width + plain.width / 3);
    EXPECT_EQ(stretched.height, plain.height);
    shared.reset();
}

} // namespace
