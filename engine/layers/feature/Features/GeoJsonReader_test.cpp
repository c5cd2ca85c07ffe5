// GeoJSON import: the messages of refused documents, the features written for
// each object kind, ids and properties, and documents that would make the
// JSON library or the writer fail half-way.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <json/value.h>

#include "Features/FeatureBlobWriter.h"
#include "Features/FeatureData.h"
#include "Features/GeoJsonReader.h"
#include "Utils/MemoryStream.h"

namespace {

using Features::Feature;
using Features::FeatureData;
namespace Flags = Features::FeatureFlags;

// Converts and reads the blob back; empty message on success.
std::string importGeoJson(const std::string& text, FeatureData& data)
{
    std::string blob, error;
    if (!Features::GeoJsonReader::convertText(text.data(), text.size(), blob, error))
        return error.empty() ? "(no message)" : error;
    if (!data.readBlob(reinterpret_cast<const uint8_t*>(blob.data()), blob.size()))
        return "blob not readable";
    return std::string();
}

const Feature& child(const FeatureData& d, const Feature& f, int i)
{
    return d.mFeatures[static_cast<size_t>(d.mChildLists[static_cast<size_t>(f.childlistIndex + i)])];
}

} // namespace

// Documents as they are written, valid and not: each is converted whole or
// refused whole with a message that begins as given.
TEST(GeoJsonReader, RefusedDocumentsNameTheirFault)
{
    struct Case {
        const char* text;
        const char* message;  // empty: converted
    };
    const Case cases[] = {
        {R"({"type":"Point","coordinates":[10,20]})", ""},
        {R"({"type":"Point","coordinates":[10]})", "Too few coordinate parameters"},
        {R"({"type":"LineString","coordinates":[[0,0]]})", "Too few points in array"},
        {R"({"type":"LineString","coordinates":[]})", "Too few points in array"},
        {R"({"type":"LineString","coordinates":[[0,0],[1]]})", "Too few coordinate parameters"},
        {R"({"type":"Point","coordinates":5})", "Member is not an array"},
        {R"({"type":"Point"})", "Member is not an array"},
        {R"({"type":"Point","coordinates":[1,2],"properties":{}})", "Contains an invalid member for the type"},
        {R"({"type":"Feature","coordinates":[1,2],"geometry":null})", "Contains an invalid member for the type"},
        {R"({"type":"FeatureCollection","features":[]})", ""},
        // The example of the format's own description: an object-valued property.
        {R"({"type":"Feature","geometry":{"type":"Point","coordinates":[102,0.5]},
             "properties":{"prop0":"value0","prop1":{"this":"that"}}})", ""},
        {R"({"type":"Feature","properties":{"a":[1,{"b":2}]},"geometry":null})", ""},
        {R"({"type":"Feature","id":"x","geometry":null})", ""},
        {"{\"type\":\"Point\",\"coordinates\":[1,2]}\n  \t\n", ""},
        // Cut short, or followed by something: refused whole.
        {R"({"type":"FeatureCollection","features":[{"type":"Feature","geometry":{"type":"Point","coordinates":[1,2]}},)",
         "Not valid JSON"},
        {R"({"type":"FeatureCollection","features":[{"type":"Feature","geometry":{"type":"Point","coordinates":[1,2]}}]})"
         " trailing",
         "Not valid JSON"},
        {R"({"type":"Point","coordinates":[1,2]}{"type":"Point","coordinates":[3,4]})", "Not valid JSON"},
        {R"({"type":"Point","coordinates":[1,2)", "Not valid JSON"},
        {R"({"type":"FeatureCollection","features":{}})", "Member is not an array"},
        {R"({"type":"GeometryCollection","geometries":[]})", ""},
        {R"({"type":"FeatureCollection","features":[{"type":"Point","coordinates":[1,2]}]})",
         "Not a supported GeoJSON type"},
        {R"({"type":"Circle","coordinates":[1,2]})", "Not a supported GeoJSON type"},
        {R"({"type":7,"coordinates":[1,2]})", "Not a supported GeoJSON type"},
        {"this is not json", "Not a supported GeoJSON type"},
        {"", "Not a supported GeoJSON type"},
        {R"({"type":"Feature","geometry":null,"properties":null})", ""},
        // A Feature (or a collection of them) where a geometry belongs.
        {R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{},"geometry":
             {"type":"Feature","properties":{},"geometry":{"type":"Point","coordinates":[1,2]}}}]})",
         "Invalid GeoJSON: the geometry of a Feature is a Feature, not a geometry"},
        {R"({"type":"Feature","geometry":{"type":"FeatureCollection","features":[]}})",
         "Invalid GeoJSON: the geometry of a Feature is a FeatureCollection"},
        {R"({"type":"GeometryCollection","geometries":[{"type":"Feature","geometry":null}]})",
         "Invalid GeoJSON: a member of a GeometryCollection is a Feature"},
    };
    for (const Case& c : cases) {
        FeatureData d;
        const std::string message = importGeoJson(c.text, d);
        if (*c.message == 0)
            EXPECT_EQ(message, "") << c.text;
        else
            EXPECT_EQ(message.rfind(c.message, 0), 0u) << c.text << ": " << message;
        if (*c.message != 0)
            EXPECT_TRUE(d.mFeatures.empty()) << c.text;
    }
}

TEST(GeoJsonReader, WrongValueTypesAndEmptyContainersFailCleanly)
{
    // Each of these would make the JSON library or the writer throw half-way.
    const char* texts[] = {
        R"([1,2,3])",
        R"(42)",
        R"({"type":"Point","coordinates":["a","b"]})",
        R"({"type":"Point","coordinates":[{"x":1},2]})",
        R"({"type":"LineString","coordinates":[[0,0],[[1],1]]})",
        R"({"type":"LineString","coordinates":[5,6]})",
        R"({"type":"Polygon","coordinates":[]})",
        R"({"type":"MultiPoint","coordinates":[]})",
        R"({"type":"MultiPolygon","coordinates":[]})",
        R"({"type":"Feature","properties":[1,2],"geometry":{"type":"Point","coordinates":[1,2]}})",
        R"({"type":"Feature","id":[1],"geometry":{"type":"Point","coordinates":[1,2]}})",
        R"({"type":"FeatureCollection","features":[5]})",
        R"({"type":"GeometryCollection","geometries":[7]})",
    };
    for (const char* text : texts) {
        FeatureData d;
        const std::string message = importGeoJson(text, d);
        EXPECT_FALSE(message.empty()) << text;
        EXPECT_TRUE(d.mFeatures.empty()) << text;
    }
}

// Nesting beyond the JSON reader's limit is refused naming the depth (not
// as an unknown type), without exhausting the stack; strings do not count.
TEST(GeoJsonReader, HugeNestingIsRefusedWithoutExhaustingTheStack)
{
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += R"({"type":"GeometryCollection","name":"[{[{","geometries":[)";
    FeatureData d;
    EXPECT_EQ(importGeoJson(deep, d).rfind("Invalid GeoJSON: nested 200000 levels deep", 0), 0u)
        << importGeoJson(deep, d);
    std::string arrays(200000, '[');
    EXPECT_EQ(importGeoJson(arrays, d).rfind("Invalid GeoJSON: nested 200000 levels deep", 0), 0u);
}

TEST(GeoJsonReader, AFailedConversionLeavesTheStreamAsItWas)
{
    const std::string text = R"({"type":"Point","coordinates":[1]})";
    Utils::MemoryStream stream;
    stream.append(text.data(), text.size());
    std::string error;
    EXPECT_FALSE(Features::GeoJsonReader::convert(stream, error));
    EXPECT_EQ(error, "Too few coordinate parameters");
    std::string kept;
    stream.copyTo(kept);
    EXPECT_EQ(kept, text);
}

TEST(GeoJsonReader, ObjectsBecomeFeaturesWithIdsAndProperties)
{
    FeatureData d;
    ASSERT_EQ(importGeoJson(R"({"type":"Point","coordinates":[10,20]})", d), "");
    ASSERT_EQ(d.mFeatures.size(), 1u);
    EXPECT_EQ(d.mFeatures[0].type, Features::Point);
    EXPECT_EQ(d.mPoints[0], (std::array<double, 3>{10, 20, 0}));
    EXPECT_EQ(d.stringId(d.mFeatures[0]), "geojson-unassigned-id-125810sgnak1158");

    FeatureData f;
    ASSERT_EQ(importGeoJson(R"({"type":"Feature","id":7,"properties":{"b":1,"a":"x","c":null,"d":true},
                               "geometry":{"type":"Polygon","coordinates":[
                                 [[0,0],[10,0],[10,10],[0,10],[0,0]],
                                 [[2,2],[2,4],[4,4],[2,2]],
                                 [[6,6],[6,8],[8,8],[6,6]]]}})",
                            f),
              "");
    const Feature& feature = f.mFeatures[0];
    EXPECT_EQ(feature.type, Features::Collection);
    EXPECT_EQ(f.stringId(feature), "7");
    ASSERT_EQ(feature.nMetadata, 4);
    std::string value;
    EXPECT_EQ(f.mMetaStr.c_str() + f.mMetaKeys[0], std::string("a"));
    EXPECT_TRUE(f.getMetadataValue(feature, "a", value));
    EXPECT_EQ(value, "x");
    EXPECT_TRUE(f.getMetadataValue(feature, "b", value));
    EXPECT_EQ(value, "1");
    EXPECT_TRUE(f.getMetadataValue(feature, "c", value));
    EXPECT_EQ(value, "");
    EXPECT_TRUE(f.getMetadataValue(feature, "d", value));
    EXPECT_EQ(value, "true");
    EXPECT_FALSE(f.getMetadataValue(feature, "A", value)) << "keys match with their case";
    ASSERT_EQ(feature.nChildren, 1);
    const Feature& polygon = child(f, feature, 0);
    ASSERT_EQ(polygon.nChildren, 3);
    const uint16_t ringFlags[3] = {Flags::Closed, Flags::Closed | Flags::Hole, Flags::Closed | Flags::Hole};
    const int32_t ringPoints[3] = {5, 4, 4};
    for (int i = 0; i < 3; ++i) {
        const Feature& ring = child(f, polygon, i);
        EXPECT_EQ(ring.type, Features::Line);
        EXPECT_EQ(ring.flags & ~Flags::CentreValid, ringFlags[i]) << i;
        EXPECT_EQ(ring.nPoints, ringPoints[i]) << i;
        EXPECT_EQ(f.stringId(ring), "7") << "children answer to the feature's id";
    }

    FeatureData multi;
    ASSERT_EQ(importGeoJson(R"({"type":"FeatureCollection","features":[
        {"type":"Feature","id":"a","geometry":{"type":"MultiPoint","coordinates":[[1,2],[3,4,5]]},"properties":null},
        {"type":"Feature","geometry":{"type":"MultiLineString","coordinates":[[[0,0],[1,1]],[[2,2],[3,3],[4,4]]]}},
        {"type":"Feature","id":"nowhere","geometry":null,"properties":{"o":{"this":"that"},"l":[1,"2"]}}]})",
                            multi),
              "");
    std::vector<const Feature*> roots;
    for (const Feature& r : multi.mFeatures)
        if (r.flags & Flags::Root)
            roots.push_back(&r);
    ASSERT_EQ(roots.size(), 3u);
    // Unlocated: a point without positions that keeps its id and properties,
    // nested values as their JSON text.
    const Feature& unlocated = *roots[2];
    EXPECT_EQ(unlocated.type, Features::Point);
    EXPECT_EQ(unlocated.nPoints, 0);
    EXPECT_EQ(multi.stringId(unlocated), "nowhere");
    EXPECT_TRUE(multi.getMetadataValue(unlocated, "o", value));
    EXPECT_EQ(value, R"({"this":"that"})");
    EXPECT_TRUE(multi.getMetadataValue(unlocated, "l", value));
    EXPECT_EQ(value, R"([1,"2"])");
    const Feature& points = child(multi, multi.mFeatures[0], 0);
    EXPECT_EQ(points.type, Features::Collection);
    EXPECT_EQ(points.nChildren, 2);
    EXPECT_EQ(multi.mPoints[static_cast<size_t>(child(multi, points, 1).firstPoint)], (std::array<double, 3>{3, 4, 5}));
}

// Numbers keep the text the file wrote them with: through the fast reader,
// through jsoncpp (a comment sends the document there), and for an id; a
// value without a document gets the shortest text that reads back the same.
TEST(GeoJsonReader, NumberPropertiesKeepTheirJsonText)
{
    const char* const properties = R"("id":2.50,"properties":{"mag":6.4,"depth":0.053,"w":1.50,"e":2e3,"n":-0.1,"one":1.0,"i":7})";
    const std::vector<std::string> documents = {
        std::string(R"({"type":"Feature",)") + properties + R"(,"geometry":{"type":"Point","coordinates":[1,2]}})",
        std::string("// written by hand\n{\"type\":\"Feature\",") + properties +
            R"(,"geometry":{"type":"Point","coordinates":[1,2]}})",
    };
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"mag", "6.4"}, {"depth", "0.053"}, {"w", "1.50"}, {"e", "2e3"}, {"n", "-0.1"}, {"one", "1.0"}, {"i", "7"}};
    for (const std::string& document : documents) {
        SCOPED_TRACE(document);
        FeatureData d;
        ASSERT_EQ(importGeoJson(document, d), "");
        const Feature& feature = d.mFeatures[0];
        EXPECT_EQ(d.stringId(feature), "2.50");
        for (const auto& [key, text] : expected) {
            std::string value;
            EXPECT_TRUE(d.getMetadataValue(feature, key, value)) << key;
            EXPECT_EQ(value, text) << key;
        }
    }

    Json::Value feature(Json::objectValue);
    feature["type"] = "Feature";
    feature["properties"]["mag"] = 6.4;
    feature["properties"]["depth"] = 0.053;
    Tarv::FeatureBlobWriter writer;
    ASSERT_EQ(Features::GeoJsonReader::readObject(feature, 8, writer, "f"), Features::GeoJsonReader::Converted);
    std::string blob;
    writer.serialize(blob);
    FeatureData d;
    ASSERT_TRUE(d.readBlob(reinterpret_cast<const uint8_t*>(blob.data()), blob.size()));
    std::string value;
    EXPECT_TRUE(d.getMetadataValue(d.mFeatures[0], "mag", value));
    EXPECT_EQ(value, "6.4");
    EXPECT_TRUE(d.getMetadataValue(d.mFeatures[0], "depth", value));
    EXPECT_EQ(value, "0.053");
}

// Features of a collection without an id get the assigned text with their
// place (one id each, every part of a feature sharing it); an id a file
// gives is kept. The "crs" a document names comes back in its own text.
TEST(GeoJsonReader, FeaturesWithoutIdsGetOneIdEachAndTheCrsIsNamed)
{
    const std::string text = R"({"type": "FeatureCollection",
        "crs": {"type": "name", "properties": {"name": "urn:ogc:def:crs:EPSG::3857"}},
        "features": [{"type": "Feature", "properties": {"n": "a"}, "geometry": {"type": "MultiPoint", "coordinates": [[0, 0], [1, 1]]}},
                     {"type": "Feature", "id": "b", "properties": {"n": "b"}, "geometry": {"type": "Point", "coordinates": [2, 2]}},
                     {"type": "Feature", "properties": {"n": "c"}, "geometry": {"type": "Point", "coordinates": [3, 3]}}]})";
    std::string blob, error, crs;
    ASSERT_TRUE(Features::GeoJsonReader::convertText(text.data(), text.size(), blob, error, &crs)) << error;
    EXPECT_EQ(crs, "urn:ogc:def:crs:EPSG::3857");
    FeatureData d;
    ASSERT_TRUE(d.readBlob(reinterpret_cast<const uint8_t*>(blob.data()), blob.size()));
    std::vector<std::string> ids;
    for (const Feature& f : d.mFeatures)
        ids.push_back(d.stringId(f));
    const std::string a = "geojson-unassigned-id-125810sgnak1158-0", c = "geojson-unassigned-id-125810sgnak1158-2";
    // Feature a (a collection of a collection of two points), b, c.
    EXPECT_EQ(ids, (std::vector<std::string>{a, a, a, a, "b", "b", c, c}));

    const std::pair<const char*, const char*> forms[] = {
        {R"({"type": "Point", "coordinates": [0, 0]})", ""},
        {R"({"type": "Point", "coordinates": [0, 0], "crs": {"type": "EPSG", "properties": {"code": 3857}}})",
         "EPSG:3857"},
        {R"({"type": "Point", "coordinates": [0, 0], "crs": {"type": "link", "properties": {"href": "x.prj"}}})",
         R"({"properties":{"href":"x.prj"},"type":"link"})"},
    };
    for (const auto& form : forms) {
        std::string named = "unset";
        ASSERT_TRUE(Features::GeoJsonReader::convertText(form.first, std::strlen(form.first), blob, error, &named));
        EXPECT_EQ(named, form.second) << form.first;
    }
}

// An empty part of a MultiPolygon or MultiLineString (as converters write a
// part lost in simplification) is left out with one line naming it; the
// other parts and features stay. A Feature whose geometry has no parts at
// all keeps its id and properties, unlocated.
TEST(GeoJsonReader, EmptyPartsAreLeftOutAndNamed)
{
    const std::string text = R"({"type": "FeatureCollection", "features": [
        {"type": "Feature", "id": "RU", "properties": {}, "geometry": {"type": "MultiPolygon", "coordinates":
            [[[[0, 0], [1, 0], [1, 1], [0, 0]]], [], [[[5, 5], [6, 5], [6, 6], [5, 5]]]]}},
        {"type": "Feature", "properties": {"n": "road"}, "geometry": {"type": "MultiLineString", "coordinates":
            [[], [[0, 0], [1, 1]]]}},
        {"type": "Feature", "id": "none", "properties": {"n": "x"}, "geometry": {"type": "MultiPolygon", "coordinates": [[]]}},
        {"type": "Feature", "id": "FJ", "properties": {}, "geometry": {"type": "Polygon", "coordinates":
            [[[2, 2], [3, 2], [3, 3], [2, 2]]]}}]})";
    std::string blob, error;
    std::vector<std::string> warnings;
    Features::GeoJsonReader::Options options;
    options.warnings = &warnings;
    ASSERT_TRUE(Features::GeoJsonReader::convertText(text.data(), text.size(), blob, error, options)) << error;
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            R"(part 1 of the MultiPolygon of feature "RU" is empty; skipped)",
                            R"(part 0 of the MultiLineString of feature "geojson-unassigned-id-125810sgnak1158-1" is empty; skipped)",
                            R"(the MultiPolygon of feature "none" has no parts; the feature is kept without geometry)"}));
    FeatureData d;
    ASSERT_TRUE(d.readBlob(reinterpret_cast<const uint8_t*>(blob.data()), blob.size()));
    std::vector<std::string> roots;
    for (const Feature& f : d.mFeatures)
        if (f.flags & Flags::Root)
            roots.push_back(d.stringId(f));
    EXPECT_EQ(roots, (std::vector<std::string>{"RU", "geojson-unassigned-id-125810sgnak1158-1", "none", "FJ"}));
    // RU: its feature collection, the MultiPolygon and its two polygons.
    const Feature& ru = d.mFeatures[0];
    ASSERT_EQ(ru.nChildren, 1);
    EXPECT_EQ(child(d, ru, 0).nChildren, 2);
}

// Ids the import assigns in a scope (a layer's second file, a server tile)
// differ from those of the first file and from a collection's places.
TEST(GeoJsonReader, AssignedIdsOfAScopeDifferFromTheFirstFiles)
{
    EXPECT_EQ(Features::GeoJsonReader::assignedId("", 0), "geojson-unassigned-id-125810sgnak1158-0");
    EXPECT_EQ(Features::GeoJsonReader::assignedId("", -1), "geojson-unassigned-id-125810sgnak1158");
    EXPECT_EQ(Features::GeoJsonReader::assignedId("f1", 0), "geojson-unassigned-id-125810sgnak1158-f1-0");
    EXPECT_EQ(Features::GeoJsonReader::assignedId("f1", -1), "geojson-unassigned-id-125810sgnak1158-f1");
    const std::string text = R"({"type": "Feature", "properties": {"a": 1}, "geometry": {"type": "Point", "coordinates": [1, 2]}})";
    std::string blob, error;
    Features::GeoJsonReader::Options options;
    options.idScope = "f2";
    ASSERT_TRUE(Features::GeoJsonReader::convertText(text.data(), text.size(), blob, error, options)) << error;
    FeatureData d;
    ASSERT_TRUE(d.readBlob(reinterpret_cast<const uint8_t*>(blob.data()), blob.size()));
    ASSERT_FALSE(d.mFeatures.empty());
    EXPECT_EQ(d.stringId(d.mFeatures[0]), "geojson-unassigned-id-125810sgnak1158-f2");
}
