// Feature data after reading: the hierarchy check, bounds, centres, metadata
// ramps, style binding through the layer's table and the geometry built for
// points, lines and polygons.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "Features/FeatureBlobWriter.h"
#include "Features/FeatureData.h"
#include "Features/FeatureLayer.h"
#include "Utils/CommaLocale.h"
#include "Utils/MemoryStream.h"

namespace {

using Features::Feature;
using Features::FeatureData;
namespace Flags = Features::FeatureFlags;

// Composites built in memory: feature i lists the given children.
void withComposites(FeatureData& d, const std::vector<std::vector<int32_t>>& children)
{
    d.mFeatures.resize(children.size());
    for (size_t i = 0; i < children.size(); ++i) {
        Feature& f = d.mFeatures[i];
        f.index = static_cast<int32_t>(i);
        f.type = children[i].empty() ? Features::Point : Features::Collection;
        if (!children[i].empty()) {
            f.childlistIndex = static_cast<int32_t>(d.mChildLists.size());
            f.nChildren = static_cast<uint16_t>(children[i].size());
            d.mChildLists.insert(d.mChildLists.end(), children[i].begin(), children[i].end());
        }
    }
}

std::vector<std::vector<int32_t>> chain(int levelsBelow)
{
    std::vector<std::vector<int32_t>> c;
    for (int i = 0; i < levelsBelow; ++i)
        c.push_back({i + 1});
    c.push_back({});
    return c;
}

bool loadText(FeatureData& d, const std::string& text, const std::string& address)
{
    Utils::MemoryStream s;
    s.append(text.data(), text.size());
    return d.loadBytes(s, address, 0, nullptr);
}

} // namespace

TEST(FeatureDataHierarchy, CyclesAndDeepChainsAreDiscarded)
{
    {
        FeatureData d;
        withComposites(d, {{0}});
        d.checkHierarchy();
        EXPECT_EQ(d.mFeatures[0].type, Features::Discarded);
    }
    {
        FeatureData d;
        withComposites(d, chain(30));
        d.mFeatures[30].type = Features::Collection;  // the last level holds nothing
        d.checkHierarchy();
        EXPECT_EQ(d.mFeatures[0].type, Features::Collection) << "30 levels below pass";
    }
    {
        FeatureData d;
        withComposites(d, chain(31));
        d.checkHierarchy();
        EXPECT_EQ(d.mFeatures[0].type, Features::Discarded) << "31 levels below fail";
        EXPECT_EQ(d.mFeatures[1].type, Features::Collection);
    }
    {
        // Two composite children sharing one feature: the parent is discarded.
        FeatureData d;
        withComposites(d, {{1, 2}, {3}, {3}, {}});
        d.checkHierarchy();
        EXPECT_EQ(d.mFeatures[0].type, Features::Discarded);
        EXPECT_EQ(d.mFeatures[1].type, Features::Collection);
        EXPECT_EQ(d.mFeatures[2].type, Features::Collection);
    }
    {
        FeatureData d;
        withComposites(d, {{}, {}});
        d.mFeatures[0].nChildren = 1;  // a point with children keeps its type
        d.checkHierarchy();
        EXPECT_EQ(d.mFeatures[0].type, Features::Point);
        EXPECT_EQ(d.mFeatures[0].nChildren, 0) << "and no walk follows its children";
    }
}

// A chain of collections far deeper than the hierarchy allows (a file made
// to break the engine): the walks of a feature's descendants (queries,
// measurements, centres) stop at the discarded features instead of
// recursing down the whole chain, and a query by id does not find them.
TEST(FeatureDataHierarchy, WalksStopAtDiscardedFeatures)
{
    FeatureData d;
    withComposites(d, chain(100000));
    d.mPoints.push_back({1, 2, 3});
    Feature& last = d.mFeatures.back();
    last.firstPoint = 0;
    last.nPoints = 1;
    d.mStringIDStr += std::string("chain") + '\0';
    for (Feature& f : d.mFeatures)
        f.stringIDBufferIndex = static_cast<int32_t>(d.mStringIDStr.size() - 6);
    d.mFeatures[0].flags |= Flags::Root;
    d.checkHierarchy();
    Feature& root = d.mFeatures[0];
    ASSERT_EQ(root.type, Features::Discarded);
    EXPECT_FALSE(d.matches(root, "chain"));
    std::vector<std::array<double, 3>> positions;
    d.collectFeaturePositions(positions, root, nullptr);
    EXPECT_TRUE(positions.empty());
    Json::Value rings(Json::arrayValue), lengths(Json::arrayValue);
    d.writeFeaturePoints(rings, root, nullptr, false, false, false);
    EXPECT_EQ(rings.size(), 0u);
    d.appendSegmentLengths(lengths, root, false);
    EXPECT_EQ(lengths.size(), 0u);
    EXPECT_EQ(d.computeFeatureLength(root, false), 0.0);
    // The deepest features that pass the check are walked as usual.
    const Feature& kept = d.mFeatures[d.mFeatures.size() - 31];
    ASSERT_EQ(kept.type, Features::Collection);
    positions.clear();
    d.collectFeaturePositions(positions, kept, nullptr);
    EXPECT_EQ(positions.size(), 1u);
}

TEST(FeatureDataGeometry, BoundsCentresAndRamps)
{
    FeatureData d;
    d.mFeatures.resize(2);
    d.mPoints = {{0, 0, 0}, {9, 9, 9}, {4, -2, 1}, {0.5, 0.5, 0.5}};
    Feature& line = d.mFeatures[0];
    line.type = Features::Line;
    line.flags = Flags::NormalPairs | Flags::Root;
    line.firstPoint = 0;
    line.nPoints = 4;
    d.mFeatures[1].type = Features::Collection;
    d.computeBounds();
    EXPECT_EQ(d.mBoundsMax[0], 4) << "only the even positions of normal pairs";
    EXPECT_EQ(d.mBoundsMin[1], -2);
    EXPECT_EQ(d.mTile.east, 4);

    FeatureData empty;
    empty.computeBounds();
    EXPECT_EQ(empty.mBoundsMin[0], 3.4028234663852886e38);

    // Counter-clockwise square: the area centroid; clockwise: its first point.
    FeatureData sq;
    sq.mPoints = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}};
    sq.mFeatures.resize(2);
    for (int i = 0; i < 2; ++i) {
        sq.mFeatures[i].type = Features::Line;
        sq.mFeatures[i].firstPoint = i * 4;
        sq.mFeatures[i].nPoints = 4;
    }
    double c[3];
    sq.computeCentre(sq.mFeatures[0], c);
    EXPECT_DOUBLE_EQ(c[0], 0.5);
    EXPECT_DOUBLE_EQ(c[1], 0.5);
    sq.computeCentre(sq.mFeatures[1], c);
    EXPECT_EQ(c[0], 0);
    EXPECT_EQ(c[1], 0);

    // A flat ring keeps its height; a container with neither positions nor
    // children gets a finite centre.
    FeatureData flat;
    flat.mPoints = {{0, 0, 10}, {2, 0, 10}, {2, 2, 10}, {0, 2, 10}};
    flat.mFeatures.resize(2);
    flat.mFeatures[0].type = Features::Line;
    flat.mFeatures[0].firstPoint = 0;
    flat.mFeatures[0].nPoints = 4;
    flat.mFeatures[1].type = Features::Collection;
    flat.computeCentre(flat.mFeatures[0], c);
    EXPECT_DOUBLE_EQ(c[0], 1);
    EXPECT_DOUBLE_EQ(c[2], 10);
    flat.computeCentre(flat.mFeatures[1], c);
    for (double v : c)
        EXPECT_EQ(v, 0);
}

TEST(FeatureDataStyles, RampsAndStyleBindingThroughTheLayerTable)
{
    Features::FeatureLayer layer(4);
    layer.registerCommands();
    Json::Value reply(Json::arrayValue);
    Json::Value styles = Json::Value(Json::objectValue);
    styles["styles"][0]["key"] = "hot";
    styles["styles"][0]["variable-color-key"] = "t";
    styles["styles"][0]["variable-color-scales"][0] = 10;
    styles["styles"][0]["variable-color-scales"][1] = 10;
    styles["styles"][0]["extrude-key"] = "h";
    ASSERT_TRUE(layer.executeCommand("setStyle", styles, reply));
    ASSERT_EQ(reply[0][0]["hot"].asInt(), 1);

    struct Case {
        const char* value;
        int segment;
        float fraction;
    };
    // Each also in a host that runs with a decimal comma: "12.5" and "17.5"
    // read whole there too (12 and 17 before).
    const Case cases[] = {{"15", 1, 0.5f}, {"25", 1, 1.0f}, {"5", 0, 0.5f}, {"17.5", 1, 0.75f}};
    for (int run = 0; run < 8; ++run) {
        const Case& c = cases[run % 4];
        const bool comma = run >= 4;
        SCOPED_TRACE(comma ? "decimal comma" : "C locale");
        std::unique_ptr<TestSupport::CommaNumericLocale> locale;
        if (comma) {
            locale = std::make_unique<TestSupport::CommaNumericLocale>();
            ASSERT_TRUE(locale->active()) << locale->why();
        }
        Tarv::FeatureBlobWriter w;
        w.beginPoint();
        w.addPoint(1, 2, 3);
        w.addMetadata("class", "hot", 2);
        w.addMetadata("t", c.value, 2);
        w.addMetadata("h", "12.5", 2);
        w.setStringId("p");
        w.endFeature();
        std::string blob;
        w.serialize(blob);
        FeatureData d;
        d.mOwner = &layer;
        Utils::MemoryStream s;
        s.append(blob.data(), blob.size());
        ASSERT_TRUE(d.loadBytes(s, "a.blob", 0, nullptr));
        const Feature& f = d.mFeatures[0];
        EXPECT_EQ(f.styleIndex, 1) << "a property value names the style";
        EXPECT_EQ(f.rampSegment, c.segment) << c.value;
        EXPECT_FLOAT_EQ(f.rampFraction, c.fraction) << c.value;
        EXPECT_FLOAT_EQ(f.extrudeHeight, 12.5f);
        EXPECT_EQ(f.pickId >> 24, 0u);
        EXPECT_NE(f.pickId, 0u);
        d.releaseFeatureIds();
        d.mOwner = nullptr;
    }
}

// A colour given as a name is not taken: setStyle still registers the style,
// and its reply says which value had the wrong type, as other layers' replies do.
TEST(FeatureDataStyles, SetStyleReportsAValueOfTheWrongType)
{
    Features::FeatureLayer layer(4);
    layer.registerCommands();
    Json::Value reply(Json::arrayValue);
    Json::Value style(Json::objectValue);
    style["key"] = "lawn";
    style["poly-inner-color"] = "green";
    ASSERT_TRUE(layer.executeCommand("setStyle", style, reply));
    ASSERT_EQ(reply.size(), 1u) << reply.toStyledString();
    const Json::Value& result = reply[0];
    ASSERT_TRUE(result.isArray()) << result.toStyledString();
    EXPECT_EQ(result[0]["lawn"].asInt(), 1);
    EXPECT_EQ(result[1]["warning"].asString(),
              "Trying to read optional 'String' parameter 'poly-inner-color' as 'Color' in FeatureLayer command fromJson.");
}

TEST(FeatureDataGeometry, GeoJsonAddressesAreConvertedAndBuilt)
{
    const std::string doc = R"({"type":"FeatureCollection","features":[
        {"type":"Feature","id":"p","geometry":{"type":"Point","coordinates":[1,2]},"properties":{}},
        {"type":"Feature","id":"l","geometry":{"type":"LineString","coordinates":[[0,0],[1,0],[1,1]]},"properties":{}},
        {"type":"Feature","id":"a","geometry":{"type":"Polygon","coordinates":[
            [[0,0],[4,0],[4,4],[0,4],[0,0]],[[1,1],[1,3],[3,3],[3,1],[1,1]]]},"properties":{}}]})";
    FeatureData d;
    ASSERT_TRUE(loadText(d, doc, "data/Shapes.GeoJSON")) << "the ending is compared without case";
    ASSERT_EQ(d.mRenderSets.count(0), 1u);
    EXPECT_FALSE(d.mRenderSets.at(0).style) << "no owner: no style is bound";

    Features::FeatureLayer layer(1);
    layer.registerCommands();
    FeatureData owned;
    owned.mOwner = &layer;
    ASSERT_TRUE(loadText(owned, doc, "x.geojson"));
    ASSERT_EQ(owned.mRenderSets.count(0), 1u);
    const Features::FeatureRenderSet& set = owned.mRenderSets.at(0);
    ASSERT_EQ(set.pointGeometry.chunks.size(), 1u);
    EXPECT_EQ(set.pointGeometry.chunks[0].vertices.size(), 4u) << "one quad per point";
    ASSERT_EQ(set.lineGeometry.chunks.size(), 1u);
    EXPECT_EQ(set.lineGeometry.chunks[0].indices.size(), 2u * 6u) << "two segments";
    ASSERT_EQ(set.outlineGeometry.chunks.size(), 1u);
    EXPECT_EQ(set.outlineGeometry.chunks[0].indices.size(), 8u * 6u) << "two closed rings of four sides";
    ASSERT_EQ(set.polygonGeometry.chunks.size(), 1u);
    // A 4 x 4 square less its 2 x 2 hole: the triangles cover 12 square
    // units, and the triangles share the vertices of the 8 corners.
    double area = 0;
    const auto& v = set.polygonGeometry.chunks[0].vertices;
    const auto& ix = set.polygonGeometry.chunks[0].indices;
    EXPECT_EQ(v.size(), 8u);
    EXPECT_EQ(ix.size(), 8u * 3u);
    EXPECT_EQ(set.polygonGeometry.chunks[0].states.size(), v.size());
    EXPECT_EQ(set.polygonGeometry.chunks[0].owners.size(), v.size());
    for (size_t t = 0; t + 2 < ix.size(); t += 3) {
        const auto &a = v[ix[t]], &b = v[ix[t + 1]], &c = v[ix[t + 2]];
        area += std::fabs((b.origin[0] - a.origin[0]) * (c.origin[1] - a.origin[1]) -
                          (c.origin[0] - a.origin[0]) * (b.origin[1] - a.origin[1])) /
                2;
    }
    EXPECT_NEAR(area, 12.0, 1e-9);
    owned.releaseFeatureIds();
    owned.mOwner = nullptr;

    FeatureData bad;
    EXPECT_FALSE(loadText(bad, R"({"type":"Point","coordinates":[1]})", "x.geojson"));
    EXPECT_EQ(bad.mLoadError, "Failed to parse GeoJSON, Error: Too few coordinate parameters (in \"x.geojson\")")
        << "the message names the file";
    EXPECT_TRUE(bad.mFeatures.empty());
    // GeoJSON is known by its text, whatever the address ends in (".geo.json"
    // of public packages); text that is neither it nor a blob says so.
    for (const char* address : {".geojson", "countries.geo.json", "data.json", "no-ending"}) {
        FeatureData byText;
        EXPECT_TRUE(loadText(byText, "\xEF\xBB\xBF\n {\"type\":\"Point\",\"coordinates\":[1,2]}", address)) << address;
        EXPECT_EQ(byText.mFeatures.size(), 1u) << address;
    }
    FeatureData neither;
    EXPECT_FALSE(loadText(neither, "[1, 2]", "list.json"));
    EXPECT_NE(neither.mInvalidReason.find("whatever its name ends in"), std::string::npos) << neither.mInvalidReason;
}
