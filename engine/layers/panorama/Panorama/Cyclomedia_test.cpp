#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "Foundation/Geodesy.h"
#include "Panorama/Cyclomedia.h"
#include "Panorama/CyclomediaLink.h"
#include "Panorama/CyclomediaWfs.h"
#include "Panorama/CycloramaXML.h"
#include "Panorama/PanoDefinition.h"

namespace {

int countTiles(const std::vector<Pano::DefinitionTile>& tiles, int level)
{
    int n = 0;
    for (const Pano::DefinitionTile& t : tiles)
        n += (t.level == level ? 1 : 0) + countTiles(t.children, level);
    return n;
}

const Pano::DefinitionTile* findTile(const std::vector<Pano::DefinitionTile>& tiles, int level, int x, int y)
{
    for (const Pano::DefinitionTile& t : tiles) {
        if (t.level == level && t.xindex == x && t.yindex == y)
            return &t;
        if (const Pano::DefinitionTile* found = findTile(t.children, level, x, y))
            return found;
    }
    return nullptr;
}

Pano::PanoDefinition readBack(const Pano::CycloramaXML& document)
{
    Pano::PanoDefinition definition;
    std::string message;
    EXPECT_TRUE(Pano::parseDefinition(document.toString(), definition, message)) << message;
    return definition;
}

// The generated description reads back as a panorama definition: position
// block, depth range, two sides, the tile pyramid and the cutter queries.
TEST(CycloramaXML, DefaultTallTilePyramid)
{
    const Pano::CycloramaXML document(4, 256, true, 31, 2, 200, 155000.123456789, 5800000.5, 4.9, 52.3, 1.8);
    const std::string text = document.toString();
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n";
    EXPECT_EQ(text.compare(0, declaration.size(), declaration), 0);
    EXPECT_NE(text.find("<eastings>155000.123457</eastings>"), std::string::npos);
    EXPECT_NE(text.find("<near>2</near>"), std::string::npos);
    EXPECT_NE(text.find("<far>200</far>"), std::string::npos);
    EXPECT_EQ(text.find("&amp;"), std::string::npos);
    const Pano::PanoDefinition d = readBack(document);
    EXPECT_EQ(d.zone, 31);
    EXPECT_FLOAT_EQ(d.imageHeading, 180);
    EXPECT_FLOAT_EQ(d.near, 2);
    EXPECT_FLOAT_EQ(d.far, 200);
    ASSERT_EQ(d.roots.size(), 2u);
    for (const Pano::DefinitionTile& side : d.roots)
        for (int level = 0; level < 4; ++level)
            EXPECT_EQ(countTiles({side}, level), 1 << level) << level;
    EXPECT_EQ(countTiles({d.roots[0]}, 4), 0);
    EXPECT_EQ(d.roots[1].startx, 180);
    EXPECT_EQ(d.roots[1].bmfile, "?totalImageWidth=512&x=256&y=0&tileWidth=256&tileHeight=256&quality=90&mode=print");
    const Pano::DefinitionTile* fine = findTile(d.roots, 3, 5, 0);
    ASSERT_NE(fine, nullptr);
    EXPECT_EQ(fine->bmheight, 256);
    EXPECT_DOUBLE_EQ(fine->width, 22.5);
    EXPECT_DOUBLE_EQ(fine->height, 180);
    EXPECT_EQ(fine->bmfile,
              "?totalImageWidth=4096&x=" + std::to_string(static_cast<int>(4095 * 112.5 / 360 + 0.5)) +
                  "&y=0&tileWidth=256&tileHeight=2048&quality=90&mode=print");
}

TEST(CycloramaXML, SquareTilesAndShallowTrees)
{
    const Pano::PanoDefinition square = readBack(Pano::CycloramaXML(2, 256, false, 31, 2, 200, 0, 0, 0, 0, 0));
    ASSERT_EQ(square.roots.size(), 2u);
    ASSERT_EQ(square.roots[0].children.size(), 4u);
    // Children in the order (x, y), (x+1, y), (x+1, y+1), (x, y+1); rows count from the bottom.
    const Pano::DefinitionTile& low = square.roots[0].children[0];
    const Pano::DefinitionTile& high = square.roots[0].children[3];
    EXPECT_EQ(low.starty, 0);
    EXPECT_EQ(high.starty, 90);
    EXPECT_EQ(high.yindex, 1);
    EXPECT_NE(high.bmfile.find("&y=0&"), std::string::npos) << high.bmfile;
    EXPECT_NE(low.bmfile.find("&y=256&"), std::string::npos) << low.bmfile;
    EXPECT_NE(low.bmfile.find("&tileHeight=256&"), std::string::npos) << low.bmfile;
    for (int depth : {1, 0, -3}) {
        const Pano::PanoDefinition flat = readBack(Pano::CycloramaXML(depth, 128, true, 31, 2, 200, 0, 0, 0, 0, 0));
        ASSERT_EQ(flat.roots.size(), 2u) << depth;
        EXPECT_TRUE(flat.roots[0].children.empty()) << depth;
        EXPECT_TRUE(flat.roots[1].children.empty()) << depth;
    }
}

// --- WFS answers -------------------------------------------------------------

std::string collection(const std::string& count, const std::string& recordings)
{
    return "<?xml version=\"1.0\"?><wfs:FeatureCollection xmlns:wfs=\"w\" " + count +
           "><gml:featureMembers>" + recordings + "</gml:featureMembers></wfs:FeatureCollection>";
}

std::string recording(const std::string& body)
{
    return "<atlas:Recording>" + body + "</atlas:Recording>";
}

std::string location(const std::string& pos)
{
    return "<atlas:location><gml:Point><gml:pos>" + pos + "</gml:pos></gml:Point></atlas:location>";
}

bool readInfo(const std::string& text, Pano::CyclomediaImagePosition& p, std::string& message)
{
    return Pano::readCyclomediaImageInfo(text.data(), text.size(), p, message);
}

TEST(CyclomediaWfs, ImageMetadataPositionZoneAndHeight)
{
    struct Case {
        std::string body;
        double longitude, latitude, height;
        int zone;
    } cases[] = {
        {"<atlas:height>7.5</atlas:height>" + location("4.9 52.3"), 4.9, 52.3, 7.5, 31},
        {"<atlas:height>7.5</atlas:height>" + location("4.9  \t 52.3 1.8"), 4.9, 52.3, 1.8, 31},
        {location("4.9 52.3 1.8") + "<atlas:height>7.5</atlas:height>", 4.9, 52.3, 7.5, 31},
        {location("-0.1 -33.9") + "<atlas:height>3</atlas:height>", -0.1, -33.9, 3, 30},
        {location("180 10") + "<atlas:height>3</atlas:height>", 180, 10, 3, 61},
        {"<atlas:location/><atlas:height>3</atlas:height>", 0, 0, 3, 31},
        {"<atlas:height>not a number</atlas:height>" + location("6.5 50"), 6.5, 50, 0, 32},
    };
    for (const Case& c : cases) {
        Pano::CyclomediaImagePosition p;
        std::string message;
        ASSERT_TRUE(readInfo(collection("numberOfFeatures=\"1\"", recording(c.body)), p, message))
            << c.body << ": " << message;
        EXPECT_DOUBLE_EQ(p.longitude, c.longitude) << c.body;
        EXPECT_DOUBLE_EQ(p.latitude, c.latitude) << c.body;
        EXPECT_DOUBLE_EQ(p.height, c.height) << c.body;
        EXPECT_EQ(p.zone, c.zone) << c.body;
    }
    Pano::CyclomediaImagePosition south;
    std::string message;
    ASSERT_TRUE(readInfo(collection("numberOfFeatures=\"1\"", recording(location("-0.1 -33.9"))), south, message));
    EXPECT_GT(south.northing, 6000000);
    EXPECT_LT(south.northing, 10000000);
}

TEST(CyclomediaWfs, InvalidAnswersAreRefusedWithAReason)
{
    const std::string one = recording(location("4.9 52.3") + "<atlas:height>1</atlas:height>");
    const std::string nested = std::string(100, '<') + "";
    std::string deep = "<wfs:FeatureCollection numberOfFeatures=\"1\">";
    for (int i = 0; i < 200; ++i)
        deep += "<a>";
    for (int i = 0; i < 200; ++i)
        deep += "</a>";
    deep += "</wfs:FeatureCollection>";
    std::string huge = collection("numberOfFeatures=\"1\"", one);
    huge.insert(huge.size() - 30, std::string(Pano::kMaxWfsAnswerBytes, ' '));
    struct Case {
        std::string text;
        const char* reason;
    } cases[] = {
        {collection("numberOfFeatures=\"2\"", one + one), "2 features"},
        {collection("", one), "0 features"},
        {collection("numberOfFeatures=\"x\"", one), "0 features"},
        {"<wfs:Other numberOfFeatures=\"1\"/>", "no wfs:FeatureCollection"},
        {"<wfs:FeatureCollection numberOfFeatures=\"1\"><gml:featureMembers>", "malformed"},
        {"", "no root element"},
        {deep, "nests deeper"},
        {huge, "larger than"},
        {collection("numberOfFeatures=\"1\"", recording(location("200 52.3"))), "outside the globe"},
        {collection("numberOfFeatures=\"1\"", recording(location("nan 52.3"))), "outside the globe"},
        {collection("numberOfFeatures=\"1\"", recording(location("4 1e999"))), "outside the globe"},
    };
    for (const Case& c : cases) {
        Pano::CyclomediaImagePosition p;
        p.zone = 77;
        std::string message;
        EXPECT_FALSE(readInfo(c.text, p, message)) << c.text.substr(0, 80);
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
        EXPECT_EQ(p.zone, 77);  // untouched
    }
    std::vector<Pano::CyclomediaRecording> recordings;
    std::string message;
    EXPECT_FALSE(Pano::readCyclomediaRecordings(huge.data(), huge.size(), recordings, message));
    EXPECT_FALSE(Pano::readCyclomediaRecordings(deep.data(), deep.size(), recordings, message));
    const std::string none = collection("numberOfFeatures=\"0\"", one);
    EXPECT_FALSE(Pano::readCyclomediaRecordings(none.data(), none.size(), recordings, message));
    EXPECT_NE(message.find("no feature"), std::string::npos) << message;
}

TEST(CyclomediaWfs, RecordingsKeepOnlyAuthorisedUnexpiredPlacedOnes)
{
    auto make = [](const std::string& id, const std::string& extra) {
        return recording("<atlas:imageId>" + id + "</atlas:imageId>" + extra);
    };
    const std::string placed = location("4.9 52.3") + "<atlas:height>2</atlas:height>";
    const std::string text = collection(
        "numberOfFeatures=\"9\"",
        make("kept", placed + "<atlas:isAuthorized>true</atlas:isAuthorized><atlas:productType>aquarama</atlas:productType>") +
            make("capital", placed + "<atlas:isAuthorized>True</atlas:isAuthorized>") +
            make("one", placed + "<atlas:isAuthorized>1</atlas:isAuthorized>") +
            make("unsaid", placed) +
            make("expired", placed + "<atlas:isAuthorized>true</atlas:isAuthorized><atlas:expiredAt/>") +
            make("nowhere", "<atlas:location/><atlas:height>2</atlas:height><atlas:isAuthorized>true</atlas:isAuthorized>") +
            make("one-field", location("4.9") + "<atlas:height>2</atlas:height><atlas:isAuthorized>true</atlas:isAuthorized>") +
            make("no-height", location("4.9 52.3") + "<atlas:isAuthorized>true</atlas:isAuthorized>") +
            make("last", location("4.91 52.31 3.5") + "<atlas:isAuthorized>false</atlas:isAuthorized>"
                         "<atlas:isAuthorized>true</atlas:isAuthorized>"));
    std::vector<Pano::CyclomediaRecording> recordings;
    std::string message;
    ASSERT_TRUE(Pano::readCyclomediaRecordings(text.data(), text.size(), recordings, message)) << message;
    ASSERT_EQ(recordings.size(), 2u);
    EXPECT_EQ(recordings[0].imageId, "kept");
    EXPECT_EQ(recordings[0].productType, "aquarama");
    EXPECT_DOUBLE_EQ(recordings[0].height, 2);
    EXPECT_EQ(recordings[1].imageId, "last");
    EXPECT_DOUBLE_EQ(recordings[1].longitude, 4.91);
    EXPECT_DOUBLE_EQ(recordings[1].height, 3.5);
}

// Points on a zone's central meridian: easting 500 km, northing the meridian
// arc (WGS 84: 4984944.378 m to 45 degrees, 3320113.398 m to 30) times 0.9996.
TEST(CyclomediaWfs, UtmOnTheCentralMeridianAndOffIt)
{
    double e = 0, n = 0;
    Pano::geodeticToUtm(3, 45, 31, e, n);
    EXPECT_NEAR(e, 500000, 1e-6);
    EXPECT_NEAR(n, 0.9996 * 4984944.378, 0.01);
    Pano::geodeticToUtm(9, -30, 32, e, n);
    EXPECT_NEAR(e, 500000, 1e-6);
    EXPECT_NEAR(n, 10000000 - 0.9996 * 3320113.398, 0.01);
    // East and west of the meridian mirror each other; a degree east at 45
    // degrees north lies about 78.9 km away (times the scale factor).
    double east = 0, west = 0, n1 = 0, n2 = 0;
    Pano::geodeticToUtm(4, 45, 31, east, n1);
    Pano::geodeticToUtm(2, 45, 31, west, n2);
    EXPECT_NEAR(east - 500000, 500000 - west, 1e-6);
    EXPECT_NEAR(n1, n2, 1e-6);
    EXPECT_NEAR(east - 500000, 78870, 150);
}

// --- placement around an image -----------------------------------------------

// A geodetic point at an east/north/up offset from another.
void offsetFrom(const double base[3], double east, double north, double up, double out[3])
{
    const double r = 0.017453292519943295, l = base[0] * r, p = base[1] * r;
    double ecef[3];
    Foundation::Geodesy::geodeticToEcef(base, ecef);
    const double e[3] = {-std::sin(l), std::cos(l), 0};
    const double nn[3] = {-std::sin(p) * std::cos(l), -std::sin(p) * std::sin(l), std::cos(p)};
    const double u[3] = {std::cos(p) * std::cos(l), std::cos(p) * std::sin(l), std::sin(p)};
    double moved[3];
    for (int i = 0; i < 3; ++i)
        moved[i] = ecef[i] + east * e[i] + north * nn[i] + up * u[i];
    Foundation::Geodesy::ecefToGeodetic(moved, out);
}

TEST(CyclomediaLink, DiscUnderARecordingTenMetresEast)
{
    const double image[3] = {4.9, 52.3, 1.8};
    double recording[3];
    offsetFrom(image, 10, 0, 0, recording);
    recording[2] = image[2];  // same height above the ellipsoid
    double enu[3];
    Pano::cyclomediaEastNorthUp(image, recording, enu);
    EXPECT_NEAR(enu[0], 10, 1e-6);
    EXPECT_NEAR(enu[1], 0, 1e-6);
    EXPECT_LT(enu[2], 0);  // the earth curves away
    EXPECT_GT(enu[2], -1e-4);

    const double origin[3] = {628000, 5796000, 1.8};
    Pano::CyclomediaLink link(0.5f, nullptr, enu, origin, "R1");
    const std::vector<float>& v = link.vertices();
    ASSERT_EQ(v.size(), 20u);
    EXPECT_NEAR(v[2], 9.5, 1e-5);    // vertex 0: u 0, v 0, west-south corner
    EXPECT_NEAR(v[3], -0.5, 1e-5);
    EXPECT_NEAR(v[12], 10.5, 1e-5);  // vertex 2: u 1, v 1, east-north corner
    EXPECT_NEAR(v[13], 0.5, 1e-5);
    EXPECT_EQ(v[10], 1);
    EXPECT_EQ(v[11], 1);
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(v[static_cast<size_t>(5 * i + 4)], -2, 1e-4);
    EXPECT_EQ(link.indices(), (std::vector<uint16_t>{0, 1, 2, 0, 2, 3}));
    EXPECT_DOUBLE_EQ(link.disc.modelMatrix().m[12], origin[0]);
    // Without an active texture the link is not drawn and gets no pick id.
    EXPECT_FALSE(link.prepare());
    EXPECT_EQ(link.pickId(), 0u);

    // The disc's ray test hits the quad (world coordinates) and nothing beside it.
    const double above[3] = {origin[0] + 10, origin[1], origin[2] + 5}, down[3] = {0, 0, -1};
    double hit[3], normal[3];
    ASSERT_TRUE(link.disc.intersectRay(above, down, hit, normal));
    EXPECT_NEAR(hit[2], origin[2] - 2, 1e-4);
    const double beside[3] = {origin[0] + 11, origin[1], origin[2] + 5};
    EXPECT_FALSE(link.disc.intersectRay(beside, down, hit, normal));
    const double up[3] = {0, 0, 1};
    EXPECT_FALSE(link.disc.intersectRay(above, up, hit, normal));
}

TEST(CyclomediaLink, SearchBoxAndUrlParts)
{
    const std::string box = Pano::cyclomediaSearchBox(4.9, 52.3, 0, 50);
    const std::regex four("(-?[0-9.]+),(-?[0-9.]+),(-?[0-9.]+),(-?[0-9.]+)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(box, m, four)) << box;
    const double lon0 = std::stod(m[1]), lat0 = std::stod(m[2]), lon1 = std::stod(m[3]), lat1 = std::stod(m[4]);
    EXPECT_NEAR((lon0 + lon1) / 2, 4.9, 1e-7);
    EXPECT_NEAR((lat0 + lat1) / 2, 52.3, 1e-6);
    // 100 m across: a degree of latitude is about 111.25 km there, of longitude 68.2 km.
    EXPECT_NEAR((lat1 - lat0) * 111250, 100, 0.5);
    EXPECT_NEAR((lon1 - lon0) * 68200, 100, 0.5);
    EXPECT_GE(m[1].length(), 15);  // 16 significant digits
    EXPECT_EQ(Pano::cyclomediaUrlPart("5D4KX3SC"), "5D4KX3SC");
    EXPECT_EQ(Pano::cyclomediaUrlPart("a&b=/c d"), "a%26b%3D%2Fc%20d");
}

} // namespace
