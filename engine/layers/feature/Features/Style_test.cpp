// Feature styles read from JSON, the style table's ids and choices, and the
// feature id registry.
#include <gtest/gtest.h>

#include <vector>

#include <json/reader.h>

#include "Features/PolygonPatternTextures.h"
#include "Features/Style.h"
#include "Features/StyleTable.h"

namespace {

Json::Value parse(const char* text)
{
    Json::Value v;
    Json::CharReaderBuilder b;
    std::string errors;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    EXPECT_TRUE(r->parse(text, text + std::strlen(text), &v, &errors)) << text;
    return v;
}

Features::Style styled(const char* text, bool widthIsRadius = false)
{
    Features::Style s;
    s.fromJson(parse(text), -1, widthIsRadius, 0);
    return s;
}

namespace SF = Features::StyleFlags;

} // namespace

TEST(FeatureStyle, ResetGivesTheDocumentedFlagsAndAResetStyleIsSolid)
{
    Features::Style s = styled(R"({"line-mask-pattern":"dashed","snap-to-ground":true})");
    EXPECT_EQ(s.lineMask, 0xFF00FF00u);
    s.fromJson(Json::Value(), -1, false, 0);
    EXPECT_EQ(s.flags, SF::kResetFlags);
    EXPECT_EQ(s.flags, (1ull << 13) | (1ull << 14) | (1ull << 22) | (1ull << 24) | (1ull << 25) | (1ull << 28) |
                           (1ull << 33));
    EXPECT_EQ(s.lineMask, 0xFFFFFFFFu);
    EXPECT_EQ(s.lineInner[0].style.pattern, 0xFFFFFFFFu);
}

TEST(FeatureStyle, ZoomKeysSizesAndColoursReachTheStates)
{
    // zoom-scale on, zoom-scale-arc off: points, lines and outlines zoom, arcs not.
    const Features::Style s = styled(R"({"zoom-scale":true,"zoom-scale-arc":false,"min-zoom-scale":1,
        "max-zoom-scale":4,"point-inner-size":10,"inner-color":[1,0,0,1],"line-inner-color":{"r":0,"g":1,"b":0,"a":1},
        "line-inner-size":6,"poly-outer-size":2})");
    EXPECT_TRUE(s.flags & SF::ZoomScalePoint);
    EXPECT_TRUE(s.flags & SF::ZoomScaleLine);
    EXPECT_TRUE(s.flags & SF::ZoomScalePoly);
    EXPECT_FALSE(s.flags & SF::ZoomScaleArc);
    const Render::FeatureStyle& point = s.pointInner[0].style;
    EXPECT_FLOAT_EQ(point.sizeInfo[0], 5.0f) << "sizes are halved without use-width-as-radius";
    EXPECT_FLOAT_EQ(point.sizeInfo[1], 1.0f);
    EXPECT_FLOAT_EQ(point.sizeInfo[2], 4.0f);
    EXPECT_FLOAT_EQ(point.colourNodes[0][0], 1.0f);
    EXPECT_FLOAT_EQ(point.colourNodes[1][0], 1.0f);
    EXPECT_FLOAT_EQ(s.arcInner[0].style.sizeInfo[1], 1.0f) << "no zoom: limits 1, 1";
    EXPECT_FLOAT_EQ(s.arcInner[0].style.sizeInfo[2], 1.0f);
    EXPECT_FLOAT_EQ(s.lineInner[0].style.colourNodes[0][1], 1.0f) << "the specific key wins";
    EXPECT_FLOAT_EQ(s.lineInner[0].style.colourNodes[0][0], 0.0f);
    EXPECT_FLOAT_EQ(s.polygonOutline[0].style.sizeInfo[0], 1.0f);
    EXPECT_FLOAT_EQ(styled(R"({"point-inner-size":10})", true).pointInner[0].style.sizeInfo[0], 10.0f);
    // The overlay copy has the values of the first but its own passes.
    EXPECT_FLOAT_EQ(s.pointInner[1].style.sizeInfo[0], 5.0f);
    EXPECT_TRUE(s.pointInner[1].renderReasonMask & 0x10u);
    EXPECT_FALSE(s.pointInner[1].renderReasonMask & 0x803u);
    EXPECT_FALSE(s.pointInner[0].renderReasonMask & 0x10u);
}

TEST(FeatureStyle, TableOfKeyCases)
{
    EXPECT_FLOAT_EQ(styled(R"({"line-blur-factor":3})").lineBlur, 1.0f);
    EXPECT_FLOAT_EQ(styled(R"({"line-blur-factor":-2})").lineBlur, 0.0f);
    EXPECT_EQ(styled(R"({"line-mask-pattern":"11110000111100001111000011110000"})").lineMask, 0x0F0F0F0Fu);
    EXPECT_EQ(styled(R"({"line-mask-pattern":"1111000011110000111100001111000"})").lineMask, 0xFFFFFFFFu);
    EXPECT_EQ(styled(R"({"line-mask-pattern":"dotted"})").lineMask, 0xC0C0C0C0u);
    EXPECT_EQ(styled(R"({"poly-mask-pattern":"chess"})").polyPatternIndex, 10);
    EXPECT_EQ(styled(R"({"poly-mask-pattern":"check"})").polyPatternIndex, 10);
    EXPECT_EQ(styled(R"({"poly-texture":"images/brick.png"})").polyPatternIndex, -2);
    Features::Style s = styled(R"({"poly-mask-pattern":"grid"})");
    s.fromJson(parse(R"({"inner-size":1})"), -1, false, 0);
    EXPECT_EQ(s.polyPatternIndex, 9) << "no pattern key keeps the pattern";
    s.fromJson(parse(R"({"poly-texture":""})"), -1, false, 0);
    EXPECT_EQ(s.polyPatternIndex, -1) << "an empty poly-texture clears it";
    const Features::Style sub = styled(R"({"subdivide":true})");
    EXPECT_TRUE(sub.flags & SF::SnapToGround);
    const Features::Style icon = styled(R"({"icon-color":[1,0,0,0.5]})");
    EXPECT_FLOAT_EQ(icon.iconColor.r, 0.5f);
    EXPECT_FLOAT_EQ(icon.iconColor.a, 0.5f);
    EXPECT_TRUE(styled(R"({"height-offset":2})").flags & SF::HasHeightOffset);
    EXPECT_FALSE(styled(R"({"inner-size":2})").flags & SF::HasHeightOffset);
    EXPECT_EQ(styled(R"({"end-cap-style":"none"})").lineInner[0].style.endCaps, 0u);
    EXPECT_EQ(styled(R"({"priority":7})").priority, 7);
    EXPECT_FALSE(styled(R"({"lighting-fx":false})").flags & SF::LightingFx);
}

TEST(FeatureStyleTable, IdsAndChoices)
{
    Features::StyleTable table;
    EXPECT_EQ(table.registerStyle("roads", "{}"), std::make_pair(1, true));
    EXPECT_EQ(table.registerStyle("water", R"({"a":1})"), std::make_pair(2, true));
    EXPECT_EQ(table.registerStyle("roads", R"({"b":2})"), std::make_pair(1, false));
    EXPECT_EQ(table.getStyleJson(1), R"({"b":2})");
    EXPECT_EQ(table.getStyleJsonByName("water"), R"({"a":1})");
    EXPECT_EQ(table.getStyleJsonByName("none"), "");
    EXPECT_EQ(table.getStyleName(2), "water");
    // The class name first; then the last property value that names a style.
    // Metadata as feature data hold it: "kind", "roads", "water", "x".
    const char metadata[] = "kind\0roads\0water\0x";
    const int32_t keys[] = {0, 11}, values[] = {5, 17};
    EXPECT_EQ(table.resolveStyleId("water", 1, 2, "f", metadata, 2, keys, values), 1);
    EXPECT_EQ(table.resolveStyleId("water", 1, 2, "f", metadata, 0, keys, values), 2);
    const int32_t roadsKey[] = {5}, nothingValue[] = {17};
    EXPECT_EQ(table.resolveStyleId("", 1, 2, "f", metadata, 1, roadsKey, nothingValue), 0) << "keys play no part";
}

TEST(FeatureIdRegistry, IdsCarryTheSelectionIndexAndAreReused)
{
    Features::FeatureIdRegistry ids;
    const uint32_t first = ids.acquire(3, "a");
    EXPECT_EQ(first, (3u << 24) | 1u);
    EXPECT_EQ(ids.acquire(3, "a"), first);
    EXPECT_EQ(ids.acquire(3, "b"), first + 1);
    EXPECT_EQ(ids.textOf(first + 1), "b");
    ids.release("a");
    EXPECT_TRUE(ids.find("a").first) << "one use left";
    ids.release("a");
    EXPECT_FALSE(ids.find("a").first);
    EXPECT_EQ(ids.acquire(3, "c"), first) << "released ids are reused first";
    EXPECT_EQ(ids.acquire(256, "d"), 0u);
    ids.release("never");
}

// "bitmap-x-align" and "bitmap-y-align" each may name both directions; the
// result is their union, completed with top and hcenter, and a style read
// again without the keys keeps its alignment.
TEST(FeatureStyle, BitmapAlignmentWordsAndDefaults)
{
    const struct {
        const char* json;
        int32_t bits;
    } cases[] = {
        {R"({})", 1 | 16},
        {R"({"bitmap-x-align":"left"})", 2 | 1 | 16},  // y keeps "hcenter top"
        {R"({"bitmap-x-align":"right","bitmap-y-align":"bottom"})", 4 | 32},
        {R"({"bitmap-x-align":"hcenter","bitmap-y-align":"vcenter"})", 1 | 8},
        {R"({"bitmap-x-align":"x","bitmap-y-align":"y"})", 1 | 16},
        {R"({"bitmap-x-align":"vcenter left","bitmap-y-align":"vcenter left"})", 2 | 8},
    };
    for (const auto& c : cases)
        EXPECT_EQ(styled(c.json).bitmapAlignment, c.bits) << c.json;
    Features::Style s = styled(R"({"bitmap-x-align":"right","bitmap-y-align":"vcenter"})");
    s.fromJson(parse(R"({"icon":"pin.png"})"), -1, false, 0);
    EXPECT_EQ(s.bitmapAlignment, 4 | 8);
}

TEST(FeatureStyle, LabelPaddingAndTextStylesOfTheCurveAndAtlasText)
{
    const Features::Style five = styled(R"({"text-manual-padding":[1, 2.0, 3, 4, 5]})");
    EXPECT_EQ(std::vector<int32_t>(five.textPadding, five.textPadding + 4), (std::vector<int32_t>{1, 2, 3, 4}));
    const Features::Style kept = styled(R"({"text-manual-padding":[7, 8, 9]})");
    EXPECT_EQ(std::vector<int32_t>(kept.textPadding, kept.textPadding + 4), (std::vector<int32_t>{0, 2, 0, 2}));
    const Features::Style skipped = styled(R"({"text-manual-padding":[1, 2.5, "x", 3, 4, 6]})");
    EXPECT_EQ(std::vector<int32_t>(skipped.textPadding, skipped.textPadding + 4), (std::vector<int32_t>{1, 3, 4, 6}));

    // Point sizes beyond the integers are held at their ends.
    EXPECT_EQ(styled(R"({"text-point-size":1e300})").textPointSize, 2147483647);
    EXPECT_EQ(styled(R"({"text-point-size":-1e300})").textPointSize, -2147483647);
    EXPECT_EQ(styled(R"({"text-point-size":14.7})").textPointSize, 14);

    // Shadow offsets in bitmap pixels become ems of the curve and atlas text.
    const Features::Style s = styled(R"({"text-point-size":20,"bitmap-scale":2,"text-shadow-offset":[4,-8],
        "text-shadow-color":[0,0,0,0.5],"text-background-color":[0,0,1,1],"depth-test-rasters":true})");
    for (const Render::TextStyleState* t :
         {static_cast<const Render::TextStyleState*>(&s.slugTextState[0]),
          static_cast<const Render::TextStyleState*>(&s.atlasTextState[1])}) {
        EXPECT_FLOAT_EQ(t->shadowOffset[0], 0.1f);
        EXPECT_FLOAT_EQ(t->shadowOffset[1], -0.2f);
        EXPECT_FLOAT_EQ(t->shadowColor[3], 0.5f);
        EXPECT_FLOAT_EQ(t->textBgColor[2], 1.0f);
        EXPECT_EQ(t->depthTest, s.billboardState[0].style.depthTest);
    }
}

// The fill pattern pixels: symbols become white with their alpha, the two
// diagonal families are computed, indices outside the table have none.
TEST(PolygonPatterns, PixelsOfTheTable)
{
    int w = 0, h = 0;
    std::vector<uint8_t> px;
    auto alphaAt = [&](int x, int y) { return px[(static_cast<size_t>(y) * w + x) * 4 + 3]; };
    ASSERT_TRUE(Features::PolygonPatternTextures::pixels(10, w, h, px));  // check ".# / #."
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(alphaAt(0, 0), 0);
    EXPECT_EQ(alphaAt(1, 0), 255);
    EXPECT_EQ(px[4], 255) << "white";
    EXPECT_EQ(px[0], 0) << "a clear pixel is all zero";
    ASSERT_TRUE(Features::PolygonPatternTextures::pixels(5, w, h, px));  // d = (x + y) mod 16
    EXPECT_EQ(w, 16);
    EXPECT_EQ(alphaAt(0, 0), 255);
    EXPECT_EQ(alphaAt(1, 2), 127);   // d 3
    EXPECT_EQ(alphaAt(4, 0), 0);     // d 4
    EXPECT_EQ(alphaAt(15, 15), 255); // d 14
    ASSERT_TRUE(Features::PolygonPatternTextures::pixels(6, w, h, px));  // d = (x - y) mod 16
    EXPECT_EQ(alphaAt(0, 12), 127);  // d 4
    EXPECT_EQ(alphaAt(0, 3), 255);   // d 13
    ASSERT_TRUE(Features::PolygonPatternTextures::pixels(15, w, h, px));
    EXPECT_EQ(alphaAt(6, 4), 191);   // triangles, row 4 "......*##*......"
    EXPECT_EQ(alphaAt(5, 5), 95);    // row 5 ".....-####-....."
    EXPECT_FALSE(Features::PolygonPatternTextures::pixels(17, w, h, px));
    EXPECT_FALSE(Features::PolygonPatternTextures::pixels(-1, w, h, px));
}
