// The oblique imagery service: its description replies (read with the XML
// reader), the ground-to-image mapping and the tile addresses per direction.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <json/reader.h>

#include "Projection/ProjectionRegistry.h"
#include "TileService/BlomObliqueServiceLayer.h"
#include "Utils/CommaLocale.h"

namespace {

using Blom::FindOblique;

// One image record: id, 1000 x 800 pixels over the ground square (x0..x0+500, y0..y0+400).
std::string obliqueRecord(const std::string& id, double x0 = 1000, double y0 = 2000, const std::string& skip = "")
{
    struct Value {
        const char* name;
        double v;
    };
    const Value values[] = {{"ImageCols", 1000}, {"ImageRows", 800}, {"ulx", x0},       {"uly", y0 + 400},
                            {"urx", x0 + 500},   {"ury", y0 + 400},  {"llx", x0},       {"lly", y0},
                            {"lrx", x0 + 500},   {"lry", y0}};
    std::string text = "<metadata>";
    if (skip != "getIdOblique")
        text += "<getIdOblique>" + id + "</getIdOblique>";
    for (const Value& v : values)
        if (skip != v.name)
            text += "<" + std::string(v.name) + ">" + std::to_string(v.v) + "</" + v.name + ">";
    return text + "</metadata>";
}

int parseReply(const std::string& text, FindOblique& into)
{
    return into.parse(text.data(), text.size());
}

TEST(BlomObliqueTest, RepliesAndTheirFaults)
{
    FindOblique good(0, 0);
    ASSERT_EQ(parseReply(obliqueRecord("N123") + obliqueRecord("W77") + obliqueRecord("X9"), good), 1) << good.error;
    EXPECT_EQ(good.images[FindOblique::North].id, "N123");
    EXPECT_EQ(good.images[FindOblique::West].id, "W77");
    EXPECT_FALSE(good.images[FindOblique::South].present());
    EXPECT_FALSE(good.images[FindOblique::East].present());
    const Blom::ObliqueImage& n = good.images[FindOblique::North];
    EXPECT_EQ(n.footprint[0], 1000);
    EXPECT_EQ(n.footprint[3], 2400);
    EXPECT_DOUBLE_EQ(n.pixelsPerUnitX, 2.0);
    EXPECT_EQ(n.idChecksum, Blom::crc16Arc("N123"));
    EXPECT_EQ(Blom::crc16Arc("123456789"), 0xBB3D);  // the CRC-16/ARC check value

    struct Case {
        std::string reply;
        const char* message;
    };
    const Case cases[] = {
        {"", nullptr},
        {"<other/>", "no metadata node defined"},
        {obliqueRecord("", 0, 0), "invalid id for oblique !"},
        {obliqueRecord("N1", 0, 0, "getIdOblique"), "no \"getIdOblique\"getIdOblique node defined."},
        {obliqueRecord("N1", 0, 0, "ImageRows"), "no \"ImageRows\"getIdOblique node defined."},
        {obliqueRecord("N1") + obliqueRecord("S1", 0, 0, "lry"), "no \"lry\"getIdOblique node defined."},
        {"<metadata><getIdOblique>N1</getIdOblique", "XML error"},
        {"<metadata>" + std::string(FindOblique::kMaxReplyBytes, ' ') + "</metadata>", "bytes refused"},
        {std::string(200, '<') + std::string(400, 'a'), "XML error"},
    };
    for (const Case& c : cases) {
        FindOblique bad(0, 0);
        EXPECT_EQ(parseReply(c.reply, bad), 0) << c.reply.substr(0, 80);
        if (c.message)
            EXPECT_NE(bad.error.find(c.message), std::string::npos) << bad.error;
        else
            EXPECT_TRUE(bad.error.empty());
    }
    // Deep nesting is refused before the recursive reader sees it.
    std::string deep;
    for (int i = 0; i < 5000; ++i)
        deep += "<a>";
    FindOblique nested(0, 0);
    EXPECT_EQ(parseReply("<metadata>" + deep, nested), 0);
    EXPECT_NE(nested.error.find("nested deeper"), std::string::npos);
    // Entities are not expanded: a billion-laughs document stays small.
    FindOblique laughs(0, 0);
    EXPECT_EQ(parseReply("<!DOCTYPE l [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]><metadata>"
                         "<getIdOblique>&b;</getIdOblique></metadata>",
                         laughs),
              0);
}

TEST(BlomObliqueTest, GroundPointsMapIntoTheImage)
{
    FindOblique d(0, 0);
    ASSERT_EQ(parseReply(obliqueRecord("E5"), d), 1);
    const Blom::ObliqueImage& e = d.images[FindOblique::East];
    struct Case {
        double x, y, column, row;
    };
    const Case cases[] = {{1000, 2400, 0, 0}, {1500, 2400, 1000, 0}, {1000, 2000, 0, 800},
                          {1500, 2000, 1000, 800}, {1250, 2200, 500, 400}, {1000, 2200, 0, 400}};
    for (const Case& c : cases) {
        double column, row;
        e.groundToPixel(c.x, c.y, column, row);
        EXPECT_NEAR(column, c.column, 1e-9) << c.x << "," << c.y;
        EXPECT_NEAR(row, c.row, 1e-9) << c.x << "," << c.y;
        double x, y;
        e.pixelToGround(c.column, c.row, x, y);
        EXPECT_NEAR(x, c.x, 1e-9);
        EXPECT_NEAR(y, c.y, 1e-9);
    }
}

class BlomLayerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Convertion::initializeProjections(false, "", nullptr); }

    bool configure(Blom::BlomObliqueServiceLayer& layer, const std::string& text)
    {
        Json::Value params;
        Json::CharReaderBuilder b;
        std::unique_ptr<Json::CharReader> r(b.newCharReader());
        EXPECT_TRUE(r->parse(text.data(), text.data() + text.size(), &params, nullptr));
        replies = Json::Value(Json::arrayValue);
        return layer.executeCommand("configure", params, replies);
    }
    Json::Value replies;
};

TEST_F(BlomLayerTest, DirectionsLevelsAndAddresses)
{
    Blom::BlomObliqueServiceLayer layer(3);
    EXPECT_FALSE(configure(layer, R"({"servers": {"urls": ["http://o/"]}})"));
    EXPECT_NE(replies.toStyledString().find("user-token"), std::string::npos);
    ASSERT_TRUE(configure(layer, R"({"user-token": "t&k=1", "servers": {"urls": ["http://o/"]}})"));
    EXPECT_EQ(layer.minLod(), 15);
    EXPECT_EQ(layer.maxLod(), 19);
    // The token cannot add query parameters.
    EXPECT_EQ(layer.descriptionAddress(500000, -12.5),
              "http://o/FindOblique?x=500000.000000&y=-12.500000&crs=EPSG:3785&usertoken=t%26k%3D1&orient=*&format=xml");
    {
        // In a host that runs with a decimal comma the query and the reply's
        // numbers keep their full stop (the reply read 1000.5 as 1000).
        const TestSupport::CommaNumericLocale comma;
        ASSERT_TRUE(comma.active()) << comma.why();
        EXPECT_EQ(layer.descriptionAddress(500000.25, -12.5),
                  "http://o/FindOblique?x=500000.250000&y=-12.500000&crs=EPSG:3785&usertoken=t%26k%3D1&orient=*"
                  "&format=xml");
        FindOblique reply(0, 0);
        const std::string record = "<metadata><getIdOblique>N1</getIdOblique><ImageCols>1000</ImageCols>"
                                   "<ImageRows>800</ImageRows><ulx>1000.5</ulx><uly>2400.25</uly><urx>1500.5</urx>"
                                   "<ury>2400.25</ury><llx>1000.5</llx><lly>2000.25</lly><lrx>1500.5</lrx>"
                                   "<lry>2000.25</lry></metadata>";
        ASSERT_EQ(reply.parse(record.data(), record.size()), 1) << reply.error;
        EXPECT_EQ(reply.images[FindOblique::North].footprint[0], 1000.5);
        EXPECT_EQ(reply.images[FindOblique::North].footprint[3], 2400.25);
    }

    EXPECT_TRUE(layer.setMapType(3));
    EXPECT_EQ(layer.activeDirection, 2);  // east
    EXPECT_FALSE(layer.setMapType(7));
    EXPECT_EQ(layer.activeDirection, -1);
    ASSERT_TRUE(configure(layer, R"({"user-token": "tok", "zoomSpan": [14, "x"], "orientation-mapping": [4, 3, 2, 1]})"));
    EXPECT_EQ(layer.minLod(), 14);
    EXPECT_EQ(layer.maxLod(), 19);
    EXPECT_TRUE(layer.setMapType(2));
    EXPECT_EQ(layer.activeDirection, 2);

    // Nothing without a loaded description.
    Map2D::TileRequest t;
    std::string address = "x";
    layer.requestAddress(t, address);
    EXPECT_TRUE(address.empty());
    EXPECT_EQ(layer.resolutionAt(19), 0.0);

    auto description = std::make_shared<FindOblique>(1250, 2200);
    ASSERT_EQ(parseReply(obliqueRecord("E5"), *description), 1);
    description->setState(Resource::Handler::Active);
    layer.currentOblique = description;
    EXPECT_DOUBLE_EQ(layer.resolutionAt(19), 1.0);  // 2 / 2 pixels a metre
    struct Case {
        int lod;
        const char* expected;
    };
    // Ground (1400, 2050) is image pixel (800, 700): steps 1 to 4 are levels 19 to 16.
    const Case cases[] = {{19, "http://o/GetObliqueTile?id=E5&Tile=1_2_3&usertoken=tok"},
                          {18, "http://o/GetObliqueTile?id=E5&Tile=2_1_1&usertoken=tok"},
                          {17, "http://o/GetObliqueTile?id=E5&Tile=3_0_0&usertoken=tok"},
                          {16, "http://o/GetObliqueTile?id=E5&Tile=4_0_0&usertoken=tok"},
                          {15, ""},
                          {20, ""}};
    for (const Case& c : cases) {
        Map2D::TileRequest tile;
        layer.tileAt(1400, 2050, c.lod, tile);
        EXPECT_EQ(tile.lod, c.lod);
        if (*c.expected)
            EXPECT_EQ(tile.mapType & 0xFFFFu, static_cast<uint32_t>(Blom::crc16Arc("E5")));
        layer.requestAddress(tile, address);
        EXPECT_EQ(address, c.expected) << c.lod;
    }
    // The tile's ground box: level 19, tile (3, 2) is pixels 768..1024 x 512..768.
    Map2D::TileRequest tile;
    layer.tileAt(1400, 2050, 19, tile);
    double lo[2], hi[2];
    layer.tileBounds(tile, lo, hi);
    EXPECT_DOUBLE_EQ(lo[0], 1384);
    EXPECT_DOUBLE_EQ(hi[0], 1512);
    EXPECT_DOUBLE_EQ(hi[1], 2400 - 256);
    // A failed description replaces the loaded one and hides everything.
    description->setState(Resource::Handler::Failed);
    layer.requestAddress(tile, address);
    EXPECT_TRUE(address.empty());
    layer.release();
}

} // namespace
