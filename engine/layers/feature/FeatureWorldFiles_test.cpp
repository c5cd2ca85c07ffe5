// GeoJSON of the world as converters and public packages write it, through
// kterra-run: a country with an empty part, one file a country, polygons
// that span a good part of the globe, documents nested beyond the reader
// and a "crs" that does not fit the positions. Each fixture is written here.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Scene/SceneTest.h"

namespace {

using OrqTesting::SceneTest;

const char* const kWorldAssignedId = "geojson-unassigned-id-125810sgnak1158";

// Window pixel (bottom-left origin, as picks count) -> RGB.
std::array<int, 3> worldPixel(const OrqTesting::Image& image, int x, int y)
{
    const uint8_t* p = image.at(x, image.height - 1 - y);
    return {p[0], p[1], p[2]};
}

bool worldFilled(const std::array<int, 3>& c)
{
    return c[1] > 150 && c[0] < 120 && c[2] < 120;
}

size_t worldCount(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// A polygon ring from its corners, closed, as GeoJSON text.
std::string worldRing(const std::vector<std::array<double, 2>>& corners)
{
    std::ostringstream out;
    out.precision(17);
    out << "[";
    for (size_t i = 0; i <= corners.size(); ++i) {
        const auto& c = corners[i % corners.size()];
        out << (i ? ", " : "") << "[" << c[0] << ", " << c[1] << "]";
    }
    out << "]";
    return out.str();
}

std::string worldRectangle(double west, double south, double east, double north)
{
    return worldRing({{west, south}, {east, south}, {east, north}, {west, north}});
}

// A FeatureCollection of one Feature without id: the form of one-country
// files ("germany.geo.json").
std::string oneCountryFile(const std::string& name, const std::string& geometry)
{
    return R"({"type": "FeatureCollection", "features": [{"type": "Feature", "properties": {"kind": "land", "name": ")" +
           name + R"("}, "geometry": )" + geometry + "}]}";
}

class WorldFileScene : public SceneTest {
protected:
    void writeFile(const std::string& name, const std::string& text)
    {
        std::filesystem::create_directories(scriptFolder());
        std::ofstream(scriptFolder() / name, std::ios::binary) << text;
    }

    // The picked feature ids, in the order of the picks.
    std::vector<std::string> picked() const
    {
        std::vector<std::string> ids;
        for (const Json::Value& line : replies()) {
            const Json::Value& reply = line["reply"];
            if (!reply.isArray())
                continue;
            for (const Json::Value& one : reply)
                if (one.isArray() && !one.empty() && one[0].isObject() && one[0].isMember("hit-records")) {
                    const Json::Value& records = one[0]["hit-records"];
                    ids.push_back(records.empty() ? std::string() : records[0]["hits"][0]["id"].asString());
                }
        }
        return ids;
    }
};

// 128 x 64 pixels over longitude -180 to 180, latitude -90 to 90.
int worldX(double lon)
{
    return static_cast<int>((lon + 180) / 360 * 128);
}
int worldY(double lat)
{
    return static_cast<int>((lat + 90) / 180 * 64);
}

} // namespace

// Two one-country files in one layer, neither with ids: each feature gets an
// id of its own in the layer, so picks on the two tell them apart and each
// id answers its own properties. A third file's MultiPolygon with an empty
// part ("[]", as topojson-client writes parts lost in simplification) draws
// both its squares and names the part once; its band round the Arctic,
// written by its corners at -180 and 180, is drawn right round the map.
TEST_F(WorldFileScene, OneCountryFilesArePickedApartAndEmptyPartsAreLeftOut)
{
    writeFile("france.geo.json",
              oneCountryFile("France", R"({"type": "Polygon", "coordinates": [)" + worldRectangle(-130, -40, -110, 40) + "]}"));
    writeFile("germany.geo.json",
              oneCountryFile("Germany", R"({"type": "Polygon", "coordinates": [)" + worldRectangle(-40, -40, -20, 40) + "]}"));
    // With a band round the Arctic written by its corners (-180 to 180).
    writeFile("russia.json",
              R"({"type": "FeatureCollection", "features": [{"type": "Feature", "id": "RUS", "properties": {"kind": "land"},
                  "geometry": {"type": "MultiPolygon", "coordinates": [[)" +
                  worldRectangle(40, -40, 70, 40) + "], [], [" + worldRectangle(110, -40, 140, 40) + "]]}}, " +
                  R"({"type": "Feature", "id": "arctic", "properties": {"kind": "land"}, "geometry": {"type": "Polygon",
                  "coordinates": [)" + worldRectangle(-180, 60, 180, 80) + "]}}]}");
    const std::string first = std::string(kWorldAssignedId) + "-0", second = std::string(kWorldAssignedId) + "-f1-0";
    const int code = runFilled("world_files.json",
                               {{"@FIRST@", "france.geo.json"}, {"@SECOND@", "germany.geo.json"},
                                {"@PARTS@", "russia.json"}, {"@ID_FIRST@", first}, {"@ID_SECOND@", second}},
                               "--size 128x64");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();
    const OrqTesting::Image shot = this->shot("world_files.png");
    ASSERT_EQ(shot.width, 128);
    // The picks (x 21 and 53) lie in France and Germany.
    ASSERT_EQ(worldX(-120), 21);
    ASSERT_EQ(worldX(-30), 53);
    EXPECT_EQ(picked(), (std::vector<std::string>{first, second}));
    std::vector<std::string> names;
    for (const Json::Value& line : replies()) {
        const std::string text = line["reply"].toStyledString();
        if (text.find("hit-records") != std::string::npos)
            continue;
        for (const char* name : {"France", "Germany"})
            if (text.find(std::string("\"") + name + "\"") != std::string::npos)
                names.push_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"France", "Germany"}));

    // Both squares of the MultiPolygon, nothing between them.
    for (double lon : {-120.0, -30.0, 55.0, 125.0})
        EXPECT_TRUE(worldFilled(worldPixel(shot, worldX(lon), worldY(0)))) << lon;
    EXPECT_FALSE(worldFilled(worldPixel(shot, worldX(90), worldY(0))));
    for (double lon : {-170.0, -90.0, 0.0, 90.0, 170.0}) {
        EXPECT_TRUE(worldFilled(worldPixel(shot, worldX(lon), worldY(70)))) << "the Arctic band at " << lon;
        EXPECT_FALSE(worldFilled(worldPixel(shot, worldX(lon), worldY(50)))) << lon;
    }
    const std::string log = this->log();
    EXPECT_EQ(worldCount(log, R"(part 1 of the MultiPolygon of feature "RUS" is empty; skipped)"), 1u) << log;
    EXPECT_EQ(worldCount(log, "russia.json"), 1u) << log;
}

namespace {

// The window pixel (bottom-left origin) of a place on the WGS84 ellipsoid
// seen from (22000 km, 0, 0) toward the earth's centre, z up, with a
// vertical field of view of 40 degrees, in a 96 x 96 window; seen from
// (-22000 km, 0, 0) (over the antimeridian) when `behind`.
std::array<int, 2> globePixel(double lon, double lat, bool behind = false)
{
    if (behind) {
        // Turned half round the axis: that view of the place is this one's.
        const std::array<int, 2> turned = globePixel(lon + 180, lat);
        return turned;
    }
    const double a = 6378137.0, f = 1 / 298.257223563, e2 = f * (2 - f);
    const double phi = lat * M_PI / 180, lambda = lon * M_PI / 180;
    const double n = a / std::sqrt(1 - e2 * std::sin(phi) * std::sin(phi));
    const double x = n * std::cos(phi) * std::cos(lambda), y = n * std::cos(phi) * std::sin(lambda),
                 z = n * (1 - e2) * std::sin(phi);
    const double depth = 22000000.0 - x, scale = std::tan(20 * M_PI / 180);
    return {static_cast<int>(std::floor(48 * (1 + y / depth / scale))),
            static_cast<int>(std::floor(48 * (1 + z / depth / scale)))};
}

} // namespace

// A square of 120 degrees, a band right round the world (longitude -180
// to 180, latitude -60 to 60) and an ocean round a continent on the globe:
// every place inside them in longitude and latitude is filled and picked,
// places outside are not. As chords between their corners the square
// showed as a diamond and the band drew nothing.
TEST_F(WorldFileScene, LargePolygonsOnTheGlobeCoverWhatLiesInside)
{
    writeFile("square.geojson",
              R"({"type": "FeatureCollection", "features": [{"type": "Feature", "id": "square", "properties": {"kind": "land"},
                  "geometry": {"type": "Polygon", "coordinates": [)" + worldRectangle(-60, -60, 60, 60) + "]}}]}");
    writeFile("band.geojson",
              R"({"type": "FeatureCollection", "features": [{"type": "Feature", "id": "band", "properties": {"kind": "land"},
                  "geometry": {"type": "Polygon", "coordinates": [)" + worldRectangle(-180, -60, 180, 60) + "]}}]}");
    // An ocean as Natural Earth's: the world's ring, a continent's hole.
    writeFile("ocean.geojson",
              R"({"type": "FeatureCollection", "features": [{"type": "Feature", "id": "ocean", "properties": {"kind": "sea"},
                  "geometry": {"type": "Polygon", "coordinates": [)" +
                  worldRectangle(-180, -85, 180, 85) + ", " + worldRing({{-30, -30}, {-30, 30}, {30, 30}, {30, -30}}) +
                  "]}}]}");
    const std::vector<std::array<double, 2>> sea = {{-50, 0}, {50, 0}, {0, 50}, {0, -50}, {45, 45}},
                                             land = {{0, 0}, {-20, 20}, {20, -20}};
    // Fifteen places inside the square, and places beside its edges.
    std::vector<std::array<double, 2>> inside, outside = {{0, 67}, {0, -67}, {67, 0}, {-67, 0}, {35, 68}};
    for (double lon : {-50.0, -25.0, 0.0, 25.0, 50.0})
        for (double lat : {-50.0, 0.0, 50.0})
            inside.push_back({lon, lat});
    std::ostringstream picks;
    for (const auto& p : inside) {
        const std::array<int, 2> px = globePixel(p[0], p[1]);
        picks << (&p == &inside.front() ? "" : ", ")
              << R"({"command": "getFeaturesAtScreenPosition", "composite": 1, "layer": 2, "x": )" << px[0]
              << R"(, "y": )" << px[1] << "}";
    }
    for (const auto& p : outside) {
        const std::array<int, 2> px = globePixel(p[0], p[1]);
        picks << R"(, {"command": "getFeaturesAtScreenPosition", "composite": 1, "layer": 2, "x": )" << px[0]
              << R"(, "y": )" << px[1] << "}";
    }
    for (const auto* places : {&sea, &land})
        for (const auto& p : *places) {
            const std::array<int, 2> px = globePixel(p[0], p[1]);
            picks << R"(, {"command": "getFeaturesAtScreenPosition", "composite": 3, "layer": 2, "x": )" << px[0]
                  << R"(, "y": )" << px[1] << "}";
        }
    // A sea across the antimeridian written with the jump (150 E to 150 W).
    writeFile("pacific.geojson",
              R"({"type": "FeatureCollection", "features": [{"type": "Feature", "id": "pacific", "properties": {"kind": "sea"},
                  "geometry": {"type": "Polygon", "coordinates": [)" +
                  worldRing({{150, -30}, {-150, -30}, {-150, 30}, {150, 30}}) + "]}}]}");
    const int code = runFilled("globe_large.json",
                               {{"@SQUARE@", "square.geojson"}, {"@BAND@", "band.geojson"},
                                {"@OCEAN@", "ocean.geojson"}, {"@PACIFIC@", "pacific.geojson"},
                                {"@PICKS@", picks.str()}},
                               "--size 96x96");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();
    const OrqTesting::Image square = shot("globe_square.png"), band = shot("globe_band.png");
    ASSERT_EQ(square.width, 96);
    ASSERT_EQ(band.width, 96);
    for (const auto& p : inside) {
        const std::array<int, 2> px = globePixel(p[0], p[1]);
        EXPECT_TRUE(worldFilled(worldPixel(square, px[0], px[1]))) << "square, inside " << p[0] << ", " << p[1];
    }
    for (const auto& p : outside) {
        const std::array<int, 2> px = globePixel(p[0], p[1]);
        EXPECT_FALSE(worldFilled(worldPixel(square, px[0], px[1]))) << "square, outside " << p[0] << ", " << p[1];
    }
    std::vector<std::string> expected(inside.size(), "square");
    expected.resize(inside.size() + outside.size());
    expected.resize(expected.size() + sea.size(), "ocean");
    expected.resize(expected.size() + land.size());
    EXPECT_EQ(picked(), expected);
    // The ocean: filled round the continent, not on it.
    const OrqTesting::Image ocean = shot("globe_ocean.png");
    ASSERT_EQ(ocean.width, 96);
    for (const auto& p : sea) {
        const std::array<int, 2> px = globePixel(p[0], p[1]);
        EXPECT_TRUE(worldFilled(worldPixel(ocean, px[0], px[1]))) << "sea " << p[0] << ", " << p[1];
    }
    for (const auto& p : land) {
        const std::array<int, 2> px = globePixel(p[0], p[1]);
        EXPECT_FALSE(worldFilled(worldPixel(ocean, px[0], px[1]))) << "land " << p[0] << ", " << p[1];
    }
    // The sea across the antimeridian: between 150 E and 150 W, not the
    // other way round the earth.
    const OrqTesting::Image pacific = shot("globe_pacific.png");
    ASSERT_EQ(pacific.width, 96);
    for (const std::array<double, 2> p : {std::array<double, 2>{170, 0}, {-170, 0}, {180, 20}, {160, -20}}) {
        const std::array<int, 2> px = globePixel(p[0], p[1], true);
        EXPECT_TRUE(worldFilled(worldPixel(pacific, px[0], px[1]))) << "pacific " << p[0] << ", " << p[1];
    }
    for (const std::array<double, 2> p : {std::array<double, 2>{135, 0}, {-135, 0}, {180, 40}}) {
        const std::array<int, 2> px = globePixel(p[0], p[1], true);
        EXPECT_FALSE(worldFilled(worldPixel(pacific, px[0], px[1]))) << "beside the pacific " << p[0] << ", " << p[1];
    }
    // The band: places of its near side well within the horizon.
    for (double lon : {-50.0, -25.0, 0.0, 25.0, 50.0})
        for (double lat : {-50.0, -25.0, 0.0, 25.0, 50.0}) {
            const std::array<int, 2> px = globePixel(lon, lat);
            EXPECT_TRUE(worldFilled(worldPixel(band, px[0], px[1]))) << "band, inside " << lon << ", " << lat;
        }
    for (double lon : {-30.0, 0.0, 30.0})
        for (double lat : {-68.0, 68.0}) {
            const std::array<int, 2> px = globePixel(lon, lat);
            EXPECT_FALSE(worldFilled(worldPixel(band, px[0], px[1]))) << "band, outside " << lon << ", " << lat;
        }
}

namespace {

// A GeometryCollection holding one nested `depth` times, a point innermost.
std::string nestedCollections(int depth)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += R"({"type": "GeometryCollection", "geometries": [)";
    text += R"({"type": "Point", "coordinates": [0, 0]})";
    for (int i = 0; i < depth; ++i)
        text += "]}";
    return text;
}

// Three strips in a FeatureCollection with the given "crs", their corners
// in degrees or in Web Mercator metres.
std::string stripsWithCrs(const std::string& crs, bool metres)
{
    const double scale = metres ? 20037508.342789244 / 180 : 1;
    std::ostringstream out;
    out.precision(17);
    out << R"({"type": "FeatureCollection", "crs": {"type": "name", "properties": {"name": ")" << crs
        << R"("}}, "features": [)";
    for (int i = 0; i < 3; ++i)
        out << (i ? ", " : "") << R"({"type": "Feature", "properties": {"kind": "land"}, "geometry": {"type": "Polygon", "coordinates": [)"
            << worldRectangle((-150 + 100 * i) * scale, -40 * scale, (-110 + 100 * i) * scale, 40 * scale) << "]}}";
    out << "]}";
    return out.str();
}

} // namespace

// Files that cannot be drawn as they mean are refused in one line each,
// naming why: collections nested 2,000 deep name the depth; a "crs" that
// names metres over positions in degrees, or degrees over metres, names the
// system and a position. Nothing of them is drawn, and the control (the
// same strips with the right "crs") is.
TEST_F(WorldFileScene, NestingAndACrsThatDoesNotFitAreRefusedInOneLine)
{
    writeFile("deep.geojson", nestedCollections(2000));
    writeFile("metres_named.geojson", stripsWithCrs("urn:ogc:def:crs:EPSG::3857", false));
    writeFile("degrees_named.geojson", stripsWithCrs("urn:ogc:def:crs:OGC:1.3:CRS84", true));
    writeFile("utm_named.geojson", stripsWithCrs("EPSG:32633", false));
    writeFile("control.geojson", stripsWithCrs("urn:ogc:def:crs:EPSG::3857", true));
    std::filesystem::create_directories(scriptFolder());
    {
        std::ofstream script(scriptFolder() / "misfits.json");
        script << R"([
 {"execute": [{"command": "createComposite", "composite": 1}, {"command": "setCompositeWindow", "composite": 1, "width": 128, "height": 64}, {"command": "setProjection", "composite": 1, "projection": "EPSG:4326"}, {"command": "configure", "composite": 1, "clear-r": 0, "clear-g": 0, "clear-b": 0, "clear-a": 1}, {"command": "setCameraLookAt", "composite": 1, "position": [0, 0, 100], "target": [0, 0, 0], "up": [0, 1, 0]}, {"command": "setCameraOrtho", "composite": 1, "left": -180, "right": 180, "bottom": -90, "top": 90, "near": 1, "far": 1000}]},
 {"execute": {"command": "createLayer", "composite": 1, "type": "Features", "layer": 2, "name": "misfits", "execute": [{"command": "setStyle", "styles": [{"key": "land", "poly-inner-color": [0.2, 0.8, 0.2, 1]}]}, {"command": "addBlob", "address": "deep.geojson"}, {"command": "addBlob", "address": "metres_named.geojson"}, {"command": "addBlob", "address": "degrees_named.geojson"}, {"command": "addBlob", "address": "utm_named.geojson"}]}},
 {"execute": {"command": "createLayer", "composite": 1, "type": "Features", "layer": 3, "name": "control", "execute": [{"command": "setStyle", "styles": [{"key": "land", "poly-inner-color": [0.2, 0.8, 0.2, 1]}]}, {"command": "addBlob", "address": "control.geojson"}]}},
 {"idle": true},
 {"frames": 2},
 {"screenshot": "misfits.png", "composite": 1},
 {"execute": {"command": "setLayerVisible", "composite": 1, "layer": 3, "visible": false}},
 {"frames": 2},
 {"screenshot": "misfits_alone.png", "composite": 1}
])";
    }
    const int code = run((scriptFolder() / "misfits.json").string(), "--size 128x64");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();
    const std::string log = this->log();
    EXPECT_NE(log.find("deep.geojson: read, but not valid: GeoJSON: Invalid GeoJSON: nested 4002 levels deep"),
              std::string::npos)
        << log;
    EXPECT_EQ(worldCount(log, "Not a supported GeoJSON type"), 0u) << log;
    // One line per misfit, naming the system and a position.
    EXPECT_EQ(worldCount(log, "position (-150, -40) is longitude and latitude, not coordinates of EPSG:3857"), 1u)
        << log;
    EXPECT_EQ(worldCount(log, "is no longitude and latitude of EPSG:4326"), 1u) << log;
    EXPECT_EQ(worldCount(log, "position (-150, -40) is longitude and latitude, not coordinates of EPSG:32633"), 1u)
        << log;
    EXPECT_EQ(worldCount(log, "Error projecting"), 0u) << log;
    for (const char* file : {"metres_named.geojson", "degrees_named.geojson", "utm_named.geojson"})
        EXPECT_EQ(worldCount(log, file), 1u) << file << "\n" << log;
    const OrqTesting::Image both = shot("misfits.png"), alone = shot("misfits_alone.png");
    ASSERT_EQ(both.width, 128);
    ASSERT_EQ(alone.width, 128);
    // The control's strips (130 W, 30 W, 70 E) are drawn; without it nothing is.
    for (double lon : {-130.0, -30.0, 70.0}) {
        EXPECT_TRUE(worldFilled(worldPixel(both, worldX(lon), worldY(0)))) << lon;
        EXPECT_FALSE(worldFilled(worldPixel(alone, worldX(lon), worldY(0)))) << lon;
    }
    // The degrees under Web Mercator's name would lie by its origin.
    EXPECT_FALSE(worldFilled(worldPixel(alone, worldX(0), worldY(0))));
}
