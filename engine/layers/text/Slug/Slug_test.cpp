#include "Slug/Slug.h"
#include "Slug/TextMesh.h"
#include "Text/TextManager.h"
#include "Text/TextTestSupport.h"

#include "GlyphKit/GlyphKit.h"
#include "Tarv/EngineLog.h"

#include <json/reader.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

struct EngineLog {
    static std::vector<std::string>& lines()
    {
        static std::vector<std::string> all;
        return all;
    }
    EngineLog()
    {
        lines().clear();
        Tarv::setLogCallback([](int, const char* text) { lines().push_back(text); });
    }
    ~EngineLog() { Tarv::setLogCallback(nullptr); }
    int count(const std::string& part) const
    {
        int n = 0;
        for (const auto& line : lines())
            n += line.find(part) != std::string::npos;
        return n;
    }
};

Json::Value parse(const std::string& text)
{
    Json::Value v;
    Json::Reader().parse(text, v);
    return v;
}

// A DejaVu Sans curve font of the given ranges, active for CPU atlas text.
Slug::SlugPtr font(std::vector<Slug::ConversionSettings::Range> ranges = {{0x20, 0x7E}},
                   const std::string& address = "DejaVuSans.ttf")
{
    auto f = std::make_shared<Slug::Slug>();
    f->conversion.includeRanges = ranges;
    EXPECT_TRUE(f->processData(TextTest::readFile(TextTest::dejaVu()), address));
    f->setMethod(Slug::TextMethod::SlugCpu);
    EXPECT_TRUE(f->activate());
    f->setState(Resource::Handler::Active);
    return f;
}

const Slug::SlugPtr& ascii()
{
    static const Slug::SlugPtr f = font();
    return f;
}

TEST(SlugFont, AddressesDecideConversionAndFailuresAreReported)
{
    EngineLog log;
    const auto ttf = TextTest::readFile(TextTest::dejaVu());
    for (const char* address : {"a.ttf", "B.TTF", "c.Ttf"}) {
        Slug::Slug f;
        f.conversion.includeRanges = {{0x41, 0x42}};
        EXPECT_TRUE(f.processData(ttf, address)) << address;
        EXPECT_TRUE(f.hasFontData());
    }
    for (const char* address : {"ttf", "attf", "x.ttfx"}) {
        Slug::Slug f;
        EXPECT_FALSE(f.processData(ttf, address)) << address;  // TrueType bytes taken as curve-font data
        EXPECT_TRUE(f.failed);
    }
    EXPECT_EQ(log.count("Exception triggered in Slug while loading slug data from file attf."), 1);

    Slug::Slug tiny;
    EXPECT_FALSE(tiny.processData(TextTest::readFile(TextTest::tiny()), "tiny.ttf"));
    EXPECT_EQ(log.count("Slug Conversion Error: 'name' table is missing in input file."), 1);
    EXPECT_EQ(log.count("Conversion from .ttf to .slug failed. File may need to be upgraded to a newer TTF version. "
                        "File: tiny.ttf."),
              1);
    Slug::Slug empty;
    EXPECT_FALSE(empty.processData({}, "empty.ttf"));
    EXPECT_EQ(log.count("Slug Conversion Error: Input file does not appear to be a TrueType font."), 1);

    // A converted font reloads as curve-font data.
    std::vector<uint8_t> file;
    Slug::ConversionSettings settings;
    settings.includeRanges = {{0x41, 0x5A}};
    ASSERT_TRUE(Slug::convertTrueType(ttf, settings, file));
    Slug::Slug reloaded;
    EXPECT_TRUE(reloaded.processData(file, "font.slug"));
    file.resize(file.size() / 2);
    Slug::Slug cut;
    EXPECT_FALSE(cut.processData(file, "cut.slug"));
}

TEST(SlugFont, ConversionRangesAreReadUpToEight)
{
    EngineLog log;
    Slug::ConversionSettings settings;
    std::string nine = R"({"slug-conversion-settings": {"codepoints-include": [)";
    for (int i = 0; i < 9; ++i)
        nine += std::string(i ? "," : "") + "{\"min\": " + std::to_string(i * 10) + ", \"max\": " +
                std::to_string(i * 10 + 5) + "}";
    nine += R"(], "codepoints-exclude": [{"min": 3, "max": 4}]}})";
    EXPECT_TRUE(Slug::readConversionSettings(parse(nine), settings));
    EXPECT_EQ(settings.includeRanges.size(), 8u);
    EXPECT_EQ(settings.excludeRanges.size(), 1u);
    EXPECT_EQ(log.count("SlugConverter: Too many codepoint include ranges in settings. Maximum allowed is 8."), 1);

    Slug::ConversionSettings bad;
    EXPECT_FALSE(Slug::readConversionSettings(
        parse(R"({"slug-conversion-settings": {"codepoints-include": [{"min": "a", "max": 3}]}})"), bad));
    EXPECT_TRUE(Slug::readConversionSettings(parse(R"({"other": 1})"), bad));
    EXPECT_TRUE(bad.includeRanges.empty());
    float block;
    std::memcpy(&block, &bad.kitSettings[3], 4);
    EXPECT_EQ(bad.kitSettings[0], 415u);
    EXPECT_EQ(block, 1024.0f);
}

TEST(SlugFont, MetricsMissingGlyphsAndModes)
{
    const Slug::SlugPtr& f = ascii();
    float ascender, descender, capHeight;
    std::string name;
    f->getMetrics(ascender, descender, capHeight, name);
    EXPECT_NEAR(ascender, 0.928f, 0.01f);  // DejaVu's hhea ascent / units per em
    EXPECT_LT(descender, -0.2f);
    EXPECT_GT(capHeight, 0.7f);
    EXPECT_LT(capHeight, ascender + 1e-6f);
    EXPECT_EQ(name, "DejaVuSans.ttf");

    EXPECT_FALSE(f->hasMissingGlyph("Hello\n\tworld"));
    EXPECT_TRUE(f->hasMissingGlyph("caf\xC3\xA9"));  // outside the converted range

    // Bitmap-text mode keeps only the metrics.
    auto legacy = std::make_shared<Slug::Slug>();
    legacy->conversion.includeRanges = {{0x41, 0x5A}};
    ASSERT_TRUE(legacy->processData(TextTest::readFile(TextTest::dejaVu()), "x.ttf"));
    legacy->setMethod(Slug::TextMethod::Legacy);
    EXPECT_TRUE(legacy->activate());
    EXPECT_FALSE(legacy->hasFontData());
    EXPECT_GT(legacy->ascender, 0.5f);
    int32_t size[2];
    std::vector<uint8_t> pixels;
    EXPECT_FALSE(legacy->rasterizeGlyph(1, 64, 0, size, pixels));
    EXPECT_FALSE(legacy->hasMissingGlyph("\xC3\xA9"));

    // Font data without its CPU curve data cannot be rasterised.
    EngineLog log;
    Slug::Slug unactivated;
    unactivated.conversion.includeRanges = {{0x41, 0x5A}};
    ASSERT_TRUE(unactivated.processData(TextTest::readFile(TextTest::dejaVu()), "y.ttf"));
    EXPECT_FALSE(unactivated.rasterizeGlyph(unactivated.font()->glyphIndex('A'), 64, 0, size, pixels));
    EXPECT_EQ(log.count("Curve data is empty"), 1);

    // A rasterised glyph fills its bitmap with one texel of border.
    ASSERT_TRUE(f->rasterizeGlyph(f->font()->glyphIndex('I'), 100, 0, size, pixels));
    const GlyphKit::GlyphRecord* i = f->font()->glyph(f->font()->glyphIndex('I'));
    EXPECT_EQ(size[0], static_cast<int32_t>(std::ceil(100 * (i->xmax - i->xmin))));
    EXPECT_EQ(pixels[0], 0);
    EXPECT_GT(pixels[size_t(size[1] / 2) * size[0] + size[0] / 2], 200);
}

// ------------------------------------------------------------------- layout ---

Slug::TextLayout layout(const std::string& text, int32_t alignment = 0, bool vertical = false,
                        std::string* stored = nullptr)
{
    Slug::TextMeshSettings settings;
    settings.text = text;
    settings.fontSize = 10;
    settings.alignment = alignment;
    settings.vertical = vertical;
    Slug::TextLayout out;
    Slug::layoutText(settings, *ascii(), out);
    if (stored)
        *stored = settings.text;
    return out;
}

float advance(char c)
{
    return ascii()->font()->glyph(ascii()->font()->glyphIndex(static_cast<uint8_t>(c)))->advance;
}

TEST(TextLayout, CellsJoinAtTheInkAndReachPastTheText)
{
    const Slug::TextLayout two = layout("AV");
    ASSERT_EQ(two.glyphs.size(), 2u);
    const auto& v = two.vertices;
    const auto& q = two.kitQuads;
    // The boundary: the middle of A's ink.
    EXPECT_FLOAT_EQ(two.boundaries[0], 0.5f * (q[0].position[0] + q[1].position[0]));
    EXPECT_EQ(two.boundaries[1], Slug::TextLayout::kNoBoundary);
    // The first cell starts fontSize / 16 left of the text, the last ends as far right.
    const float left = std::min(q[0].position[0], q[4].position[0]);
    const float right = std::max(q[1].position[0], q[5].position[0]);
    EXPECT_FLOAT_EQ(v[0].position[0], left - 10.0f / 16);
    EXPECT_FLOAT_EQ(v[5].position[0], right + 10.0f / 16);
    // u follows x linearly: extended left of the ink.
    EXPECT_LT(v[0].em[0], q[0].em[0]);

    // Cells span from descender to ascender of the line (y downwards).
    EXPECT_FLOAT_EQ(v[0].position[1], -ascii()->descender * 10);
    EXPECT_FLOAT_EQ(v[3].position[1], -ascii()->ascender * 10);

    // Joined: the second cell carries A as its second glyph from the boundary on.
    Slug::SlugMesh mesh;
    mesh.text = "AV";
    mesh.fontSize = 10;
    Slug::SlugMeshData data(ascii(), &mesh);
    data.activate();
    ASSERT_EQ(data.secondGlyphs, (std::vector<int32_t>{-1, 0}));
    EXPECT_FLOAT_EQ(data.slugVertices[1].position[0], two.boundaries[0]);
    EXPECT_FLOAT_EQ(data.slugVertices[4].position[0], two.boundaries[0]);
    EXPECT_FLOAT_EQ(data.slugVertices[4].secondEm[0], data.slugVertices[1].em[0]);  // continuous across
    EXPECT_FLOAT_EQ(data.slugVertices[0].position[1], -v[0].position[1]);            // y upwards in the mesh
}

TEST(TextLayout, LinesStackWithoutGapsAndTheLastLineCounts)
{
    const Slug::TextLayout two = layout("ab\nc");
    ASSERT_EQ(two.glyphs.size(), 3u);
    EXPECT_EQ(two.lines, (std::vector<int32_t>{0, 0, 1}));
    // The second line's cells start where the first line's end.
    EXPECT_FLOAT_EQ(two.vertices[8 + 3].position[1], two.vertices[0].position[1]);
    EXPECT_FLOAT_EQ(two.maxLineWidth, advance('a') + advance('b'));
    const Slug::TextLayout last = layout("a\nbcd");
    EXPECT_FLOAT_EQ(last.maxLineWidth, advance('b') + advance('c') + advance('d'));
}

TEST(TextLayout, AlignmentOffsets)
{
    const float w = advance('H') * 3;
    const Slug::TextLayout none = layout("HHH");
    const Slug::TextLayout centre = layout("HHH", 1);
    EXPECT_FLOAT_EQ(centre.dx, -0.5f * 10 * w);
    EXPECT_FLOAT_EQ(centre.kitQuads[0].position[0] - none.kitQuads[0].position[0], -0.5f * 10 * w);
    EXPECT_FLOAT_EQ(layout("HHH", 4).dx, -10 * w);
    EXPECT_FLOAT_EQ(layout("HHH", 4 | 1).dx, -0.5f * 10 * w);  // the last set wins
    EXPECT_FLOAT_EQ(layout("HHH", 0x10).dy, ascii()->ascender * 10);
    EXPECT_FLOAT_EQ(layout("HHH", 0x20).dy, ascii()->descender * 10);
    EXPECT_FLOAT_EQ(layout("HHH", 8).dy, (ascii()->ascender + ascii()->descender) * 10 * 0.5f);
}

TEST(TextLayout, VerticalTextControlCharactersAndBlankTexts)
{
    std::string stored;
    const Slug::TextLayout vertical = layout("abc", 0, true, &stored);
    EXPECT_EQ(stored, "a\nb\nc\n");
    EXPECT_EQ(vertical.lines, (std::vector<int32_t>{0, 1, 2}));
    // Centred: each line starts half its width left of 0.
    const GlyphKit::GlyphRecord* a = ascii()->font()->glyph(ascii()->font()->glyphIndex('a'));
    EXPECT_FLOAT_EQ(vertical.kitQuads[0].position[0], -0.5f * 10 * advance('a') + a->xmin * 10);

    layout("a\x01\tb\xC2\x85", 0, false, &stored);
    EXPECT_EQ(stored, "ab");

    Slug::TextLayout blank;
    Slug::TextMeshSettings spaces;
    spaces.text = "   ";
    EXPECT_FALSE(Slug::layoutText(spaces, *ascii(), blank));
    Slug::SlugMesh mesh;
    mesh.text = " \t\r\n";
    EXPECT_EQ(mesh.build(1, ascii()), nullptr);
    EXPECT_EQ(mesh.meshData, nullptr);
}

// ------------------------------------------------------------- text manager ---

Tarv::Utils::TextParameters text(int32_t fontId, const std::string& s)
{
    Tarv::Utils::TextParameters p;
    p.fontId = fontId;
    p.text = s;
    return p;
}

TEST(TextManager, IdsFontsAndPendingItems)
{
    Tarv::Utils::TextManager manager(1, 0, true);
    EXPECT_EQ(manager.getFontId("a.ttf"), 1);
    EXPECT_EQ(manager.getFontId("a.ttf"), 1);
    EXPECT_EQ(manager.getFontId("A.ttf"), 2);
    int32_t id = 0;
    EXPECT_FALSE(manager.addText(text(-1, "x"), id));
    EXPECT_EQ(id, 1);  // the id is taken even when the fill fails
    EXPECT_FALSE(manager.addText(text(9, "x"), id));
    EXPECT_FALSE(manager.addText(text(1, ""), id));
    EXPECT_TRUE(manager.addText(text(1, "one"), id));
    const int32_t one = id;
    EXPECT_TRUE(manager.addText(text(1, "two"), id));
    const int32_t two = id;
    EXPECT_TRUE(manager.addText(text(1, "three"), id));
    EXPECT_TRUE(manager.removeText(two));
    EXPECT_FALSE(manager.removeText(two));
    std::vector<Tarv::Utils::TextParameters> all;
    manager.getTexts(all);
    ASSERT_EQ(all.size(), 5u);  // the three failed fills stay as items
    EXPECT_EQ(all[3].text, "one");
    EXPECT_EQ(all[4].text, "three");

    // Colour only: applied to the live item; a layout change waits as pending.
    Tarv::Utils::TextParameters p;
    ASSERT_TRUE(manager.getText(one, p));
    p.color[0] = 0.25f;
    EXPECT_TRUE(manager.updateText(one, p));
    EXPECT_FALSE(manager.isPending(one));
    p.fontSize = 30;
    EXPECT_TRUE(manager.updateText(one, p));
    EXPECT_TRUE(manager.isPending(one));
    ASSERT_TRUE(manager.getText(one, p));
    EXPECT_EQ(p.fontSize, 10.0f);  // the old text stays until its replacement is built
    EXPECT_FALSE(manager.updateText(99, p));

    manager.clear();
    EXPECT_TRUE(manager.addText(text(manager.getFontId("a.ttf"), "again"), id));
    EXPECT_EQ(id, 7);  // ids are never reused
    EXPECT_EQ(manager.getFontId("b.ttf"), 4);

    // Without a scale range the draw info keeps the world size.
    EXPECT_EQ(manager.liveItem(id)->drawInfo.minZoomScale, 1.0f);
    EXPECT_EQ(manager.liveItem(id)->drawInfo.maxZoomScale, 1.0f);
}

TEST(TextManager, MissingGlyphsSwitchToTheFallbackFont)
{
    auto ready = [](const Slug::SlugPtr& f, std::vector<Slug::ConversionSettings::Range> ranges) {
        f->conversion.includeRanges = ranges;
        ASSERT_TRUE(f->processData(TextTest::readFile(TextTest::dejaVu()), "f.ttf"));
        f->setMethod(Slug::TextMethod::SlugCpu);
        f->activate();
        f->setState(Resource::Handler::Active);
    };
    for (bool withFallback : {true, false}) {
        Tarv::Utils::TextManager manager(1, 0, true);
        const int32_t primary = manager.getFontId("ascii.ttf");
        const int32_t latin = manager.getFontId("latin.ttf");
        ready(manager.fontOf(primary), {{0x20, 0x7E}});
        ready(manager.fontOf(latin), {{0x20, 0xFF}});
        if (withFallback)
            manager.setFallbackFont(latin);
        int32_t id = 0;
        ASSERT_TRUE(manager.addText(text(primary, "caf\xC3\xA9"), id));
        manager.update();
        EXPECT_EQ(manager.liveItem(id)->params.fontId, withFallback ? latin : primary);
        EXPECT_EQ(manager.liveItem(id)->font, manager.fontOf(withFallback ? latin : primary));
        EXPECT_NE(manager.liveItem(id)->atlasMesh, nullptr);  // built (activation waits for the render thread)
    }
}

} // namespace
