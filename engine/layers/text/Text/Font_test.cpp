#include "Text/Font.h"
#include "Text/TextTestSupport.h"

#include "ResourceTest/TestSupport.h"

#include "Foundation/Clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

using namespace Foundation;
using namespace TextTest;

namespace {

void putBe32(std::vector<uint8_t>& d, size_t at, uint32_t v)
{
    d[at] = uint8_t(v >> 24), d[at + 1] = uint8_t(v >> 16), d[at + 2] = uint8_t(v >> 8), d[at + 3] = uint8_t(v);
}

uint32_t getBe32(const std::vector<uint8_t>& d, size_t at)
{
    return uint32_t(d[at]) << 24 | uint32_t(d[at + 1]) << 16 | uint32_t(d[at + 2]) << 8 | d[at + 3];
}

// The font with its 'glyf' table replaced by these glyphs (long 'loca'
// offsets, the glyph count in 'maxp'); the other tables are kept.
std::vector<uint8_t> withGlyphs(const std::vector<uint8_t>& font, const std::vector<std::vector<uint8_t>>& glyphs)
{
    const size_t tables = size_t(font[4]) << 8 | font[5];
    std::vector<uint8_t> glyf, loca(4, 0);
    for (const auto& g : glyphs) {
        glyf.insert(glyf.end(), g.begin(), g.end());
        loca.resize(loca.size() + 4);
        putBe32(loca, loca.size() - 4, uint32_t(glyf.size()));
    }
    std::vector<uint8_t> out(font.begin(), font.begin() + 12 + 16 * tables);
    for (size_t t = 0; t < tables; ++t) {
        const size_t record = 12 + 16 * t;
        const std::string tag(font.begin() + record, font.begin() + record + 4);
        const uint32_t at = getBe32(font, record + 8), length = getBe32(font, record + 12);
        std::vector<uint8_t> body(font.begin() + at, font.begin() + at + length);
        if (tag == "glyf")
            body = glyf;
        else if (tag == "loca")
            body = loca;
        else if (tag == "head")
            body[50] = 0, body[51] = 1;
        else if (tag == "maxp")
            body[4] = uint8_t(glyphs.size() >> 8), body[5] = uint8_t(glyphs.size());
        putBe32(out, record + 8, uint32_t(out.size()));
        putBe32(out, record + 12, uint32_t(body.size()));
        out.insert(out.end(), body.begin(), body.end());
        out.resize((out.size() + 3) & ~size_t(3), 0);
    }
    return out;
}

// A composite glyph of one component (offsets as bytes) naming glyph child.
std::vector<uint8_t> compositeGlyph(uint16_t child)
{
    return {0xFF, 0xFF, 0, 0, 0, 0, 0, 10, 0, 10, 0x00, 0x02, uint8_t(child >> 8), uint8_t(child), 0, 0};
}

TEST(Font, ReaderAcceptsFontsAndRejectsDamagedData)
{
    const auto tinyBytes = readFile(tiny());
    ASSERT_EQ(tinyBytes.size(), 396u);
    const auto collection = readFile(std::string(ORQ_TEXT_FIXTURE_DIR) + "/collection.ttc");

    auto tooManyTables = tinyBytes;
    tooManyTables[4] = 0x40;  // 16384 tables claimed
    auto tableOutside = tinyBytes;
    putBe32(tableOutside, 12 + 8, 390);  // first table starts 6 bytes before the end, 200+ long
    auto tableOverflow = tinyBytes;
    putBe32(tableOverflow, 12 + 8, 8), putBe32(tableOverflow, 12 + 12, 0xFFFFFFFF);
    auto shortHead = tinyBytes;  // 'head' is the third table: length 10
    putBe32(shortHead, 12 + 32 + 12, 10);
    auto shortCollection = std::vector<uint8_t>{'t', 't', 'c', 'f', 0, 1, 0, 0};
    auto collectionOffsetOutside = collection;
    putBe32(collectionOffsetOutside, 12, 100000);
    // Glyph 1 made a composite of two records: the first, of matched points
    // (no offsets) and with more to follow, names no glyph. Read with its
    // two argument bytes the second names glyph 0; stb_truetype, which
    // skips no arguments it does not use, reads the second at those bytes
    // and finds glyph 1 itself.
    auto componentLoop = tinyBytes;
    const uint8_t loopGlyph[] = {0xFF, 0xFF, 0, 0, 0, 0, 2, 0x58, 2, 0xBC, 0x00, 0x20, 0xFF, 0xFF,
                                 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0, 0, 0, 0};
    std::copy(std::begin(loopGlyph), std::end(loopGlyph), componentLoop.begin() + 0xC0);
    // The collection's font with its 'maxp' record at offset 0, where the
    // collection's version gives 1 glyph: stb_truetype, for which offset 0
    // means no table, reads the font as one of 65535 glyphs, all unchecked.
    auto maxpAtZero = collection;
    const uint32_t first = getBe32(collection, 12);
    for (uint32_t t = 0; t < (uint32_t(collection[first + 4]) << 8 | collection[first + 5]); ++t)
        if (std::memcmp(&collection[first + 12 + 16 * t], "maxp", 4) == 0)
            putBe32(maxpAtZero, first + 12 + 16 * t + 8, 0);
    // The cmap subtable made format 12 of one group: 'A' maps to glyph
    // 0x40000000, past any 16-bit glyph id.
    auto cmapGlyphPast16Bits = tinyBytes;
    const uint32_t cmapSubtable = getBe32(tinyBytes, 12 + 8) + 12;
    const uint32_t format12[] = {0x000C0000, 28, 0, 1, 'A', 'A', 0x40000000};
    for (size_t w = 0; w < std::size(format12); ++w)
        putBe32(cmapGlyphPast16Bits, cmapSubtable + 4 * w, format12[w]);
    // Components nested as a chain, each glyph naming the next: a few
    // levels load, a chain deeper than any font nests is refused.
    auto chainOf = [&](uint16_t levels) {
        std::vector<std::vector<uint8_t>> glyphs(1);  // glyph 0 empty
        for (uint16_t g = 1; g < levels; ++g)
            glyphs.push_back(compositeGlyph(uint16_t(g + 1)));
        glyphs.push_back({0, 0, 0, 0, 0, 0, 0, 0, 0, 0});  // the chain's end: no contours
        return withGlyphs(tinyBytes, glyphs);
    };

    // A refused font's second line says why: `reason` is part of it.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool signatureAndDirectory;
        bool loads;
        const char* reason;
    } cases[] = {
        {"tiny font", tinyBytes, true, true, ""},
        {"collection, first font used", collection, true, true, ""},
        {"empty", {}, false, false, "0 bytes long, too short for a font"},
        {"shorter than the signature", {0, 1, 0}, false, false, "3 bytes long"},
        {"signature only", {0, 1, 0, 0}, false, false, "table directory starts past the end"},
        {"not a font", std::vector<uint8_t>(64, 'x'), false, false, "no font signature"},
        {"directory claims more tables than fit", tooManyTables, false, false,
         "directory of 16392 tables runs past the end of the data"},
        {"table outside the data", tableOutside, false, false, "runs past the end of the data (396 bytes)"},
        {"table length overflows", tableOverflow, false, false, "length 4294967295) runs past the end"},
        {"head table too short for stb_truetype", shortHead, true, false,
         "the 'head' table is 10 bytes long, shorter than the 54 read from it"},
        {"collection header cut short", shortCollection, false, false, "collection's header is cut short"},
        {"collection's font outside the data", collectionOffsetOutside, false, false,
         "table directory starts past the end"},
        {"composite naming itself as stb_truetype reads it", componentLoop, true, false,
         "the components of glyph 1 lead back to it"},
        {"'maxp' at offset 0 of a collection", maxpAtZero, true, false, "a 'glyf' table without 'maxp'"},
        {"cmap group mapping to a glyph past 65535", cmapGlyphPast16Bits, true, false,
         "'cmap' subtable 0 of format 12 maps characters to glyph 1073741824"},
        {"composites nested 4 levels", chainOf(4), true, true, ""},
        {"composites nested 33 levels", chainOf(33), true, false, "nest more than 32 levels"},
        {"composites nested 5000 levels", chainOf(5000), true, false, "nest more than 32 levels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Font::isValidFontData(c.bytes.data(), uint32_t(c.bytes.size())), c.signatureAndDirectory);
        LogCapture log;
        Font font;
        EXPECT_EQ(font.loadFromMemory(c.bytes.data(), c.bytes.size(), "bad.ttf"), c.loads);
        EXPECT_EQ(font.loadState.load(), c.loads ? Font::Loaded : Font::LoadFailed);
        EXPECT_EQ(log.count("Exception triggered in STB while loading font data from file bad.ttf."),
                  c.loads ? 0 : 1);
        EXPECT_EQ(log.count("The font data of file bad.ttf is refused: "), c.loads ? 0 : 1);
        if (!c.loads) {
            EXPECT_EQ(log.count(c.reason), 1) << (log.lines.empty() ? "" : log.lines.back().second);
        }
        if (c.loads) {
            EXPECT_EQ(stbtt_FindGlyphIndex(&font.fontInfo, 'V'), 2);
        }
    }
}

TEST(Font, MetricsInPointsDoNotDependOnBitmapScale)
{
    auto font = loadFont(dejaVu());
    ASSERT_TRUE(font->isLoaded());
    int ascent, descent, gap;
    stbtt_GetFontVMetrics(&font->fontInfo, &ascent, &descent, &gap);  // DejaVu: hhea equals these
    int x0, y0, x1, capTop;
    stbtt_GetCodepointBox(&font->fontInfo, 'I', &x0, &y0, &x1, &capTop);

    float a1, d1, c1, a2, d2, c2;
    std::string name;
    font->setMetricsSize(20, 1.0f);
    font->getMetrics(a1, d1, c1, name);
    font->setMetricsSize(20, 2.0f);
    font->getMetrics(a2, d2, c2, name);
    EXPECT_EQ(name, dejaVu());
    const float pixels = 20.0f / float(ascent - descent);
    EXPECT_NEAR(a1, ascent * pixels, 1e-4);
    EXPECT_NEAR(d1, descent * pixels, 1e-4);
    EXPECT_LT(d1, 0.0f);
    EXPECT_NEAR(c1, capTop * pixels, 1e-4);
    EXPECT_NEAR(a2, a1, 1e-4);
    EXPECT_NEAR(d2, d1, 1e-4);
    EXPECT_NEAR(c2, c1, 1e-4);

    // A font without 'I' has no cap height; an unloaded font reports zeros.
    auto noI = loadFont(tiny());
    noI->setMetricsSize(20, 1.0f);
    noI->getMetrics(a1, d1, c1, name);
    EXPECT_GT(a1, 0.0f);
    EXPECT_EQ(c1, 0.0f);
    Font unloaded;
    unloaded.setMetricsSize(20, 1.0f);
    unloaded.getMetrics(a1, d1, c1, name);
    EXPECT_EQ(a1, 0.0f);
}

class FontRegistries : public ::testing::Test {
protected:
    void SetUp() override
    {
        Foundation::Clock::initialize();
        Resource::Manager::create(2, 4, 10);
        manager = Resource::Manager::instance().get();
        source = new ResourceTest::MapSource();
        const auto bytes = readFile(tiny());
        source->data["f.ttf"] = std::string(bytes.begin(), bytes.end());
        source->data["g.ttf"] = source->data["f.ttf"];
        source->data["broken.ttf"] = "definitely not a font";
        manager->addSyncSource(source, 1);
        manager->start();
    }
    void TearDown() override
    {
        FontCache::create();
        FontManager::create(false);
        Resource::Manager::destroy();

    }
    bool settled(const FontPtr& font)
    {
        return ResourceTest::pumpUntil(*manager, [&] { return font->loadState.load() != Font::NotLoaded; });
    }

    Resource::Manager* manager = nullptr;
    ResourceTest::MapSource* source = nullptr;
};

TEST_F(FontRegistries, FontManagerLoadsOncePerCompositeAndAddress)
{
    FontManager::create(true);
    auto& fonts = *FontManager::instance();
    EXPECT_TRUE(fonts.useFontCache);
    FontPtr a = fonts.getFont("f.ttf", 1);
    ASSERT_TRUE(a);
    EXPECT_EQ(fonts.getFont("f.ttf", 1), a);
    FontPtr other = fonts.getFont("f.ttf", 2);
    EXPECT_NE(other, a);
    EXPECT_EQ(a->priority, 1000000.0f);
    ASSERT_TRUE(settled(a));
    EXPECT_EQ(a->loadState.load(), Font::Loaded);
    EXPECT_EQ(a->name, "f.ttf");
    EXPECT_EQ(stbtt_FindGlyphIndex(&a->fontInfo, 'A'), 1);

    LogCapture log;
    FontPtr broken = fonts.getFont("broken.ttf", 1);
    ASSERT_TRUE(settled(broken));
    EXPECT_EQ(broken->loadState.load(), Font::LoadFailed);
    EXPECT_EQ(log.count("Exception triggered in STB while loading font data from file broken.ttf."), 1);
}

TEST_F(FontRegistries, FontCachePreloadsPerCompositeAndDropsOnDestroy)
{
    EXPECT_EQ(FontCache::makeKey("f.ttf", 12), "12f.ttf");
    EXPECT_EQ(FontCache::makeKey("f.ttf", -3), "-3f.ttf");

    FontCache::create();
    auto& cache = *FontCache::instance();
    EXPECT_FALSE(cache.isEnabled());
    EXPECT_FALSE(cache.needsComposite(12));
    cache.addComposite(12);
    EXPECT_FALSE(cache.find("f.ttf", 12));

    cache.setFontList({"f.ttf", "g.ttf"});
    EXPECT_TRUE(cache.needsComposite(12));
    cache.addComposite(12);
    EXPECT_FALSE(cache.needsComposite(12));
    FontPtr f = cache.find("f.ttf", 12), g = cache.find("g.ttf", 12);
    ASSERT_TRUE(f && g);
    EXPECT_EQ(f->priority, 1000000.0f);
    ASSERT_TRUE(settled(f));
    EXPECT_TRUE(f->isLoaded());
    cache.addComposite(12);  // registered: nothing reloads
    EXPECT_EQ(cache.find("f.ttf", 12), f);

    cache.removeComposite(12);
    EXPECT_FALSE(cache.find("f.ttf", 12));
    EXPECT_FALSE(cache.find("g.ttf", 12));
    EXPECT_TRUE(cache.needsComposite(12));
    cache.addComposite(13);
    EXPECT_TRUE(cache.find("g.ttf", 13));
}

TEST(FontRegistriesWithoutManager, RefusedRequestsGiveNoFont)
{
    Resource::Manager::destroy();
    FontManager fonts;
    EXPECT_FALSE(fonts.getFont("f.ttf", 1));
    FontCache cache;
    cache.setFontList({"f.ttf"});
    cache.addComposite(1);
    EXPECT_FALSE(cache.find("f.ttf", 1));  // the empty pointer is what is stored
}

} // namespace
