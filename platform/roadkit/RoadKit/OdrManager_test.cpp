// Reference lines against closed forms and series, lane positions against
// hand-computed widths, and refusals of bad documents with their reasons.
#include "RoadKit/OdrManager.h"
#include "Utils/CommaLocale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>

namespace {

std::string roadDocument(const std::string& geometry, double length, const std::string& extra = "")
{
    return "<?xml version=\"1.0\"?>\n<OpenDRIVE><header revMajor=\"1\" revMinor=\"6\"/>"
           "<road id=\"7\" length=\"" +
           std::to_string(length) + "\" junction=\"-1\"><planView>" + geometry + "</planView>" + extra +
           "</road></OpenDRIVE>";
}

const OpenDrive::RoadHeader* firstRoad(const OpenDrive::OdrManager& m)
{
    const OpenDrive::Node* root = m.getRootNode();
    return root ? static_cast<const OpenDrive::RoadHeader*>(root->getChild(OpenDrive::ODR_TYPE_ROAD_HEADER)) : nullptr;
}

// Fresnel-type integrals of a clothoid from curvature 0 with rate c, by
// their power series in long double.
void clothoidSeries(long double c, long double s, long double& x, long double& y)
{
    x = y = 0;
    long double factorial = 1;  // (k)!
    for (int k = 0; k < 40; ++k) {
        if (k > 0)
            factorial *= k;
        const long double term = std::pow(c / 2, k) * std::pow(s, 2 * k + 1) / ((2 * k + 1) * factorial);
        const int phase = k % 4;
        if (phase == 0)
            x += term;
        else if (phase == 1)
            y += term;
        else if (phase == 2)
            x -= term;
        else
            y -= term;
    }
}

TEST(RoadKitGeometry, ReferenceLinesMatchClosedFormsAndSeries)
{
    OpenDrive::OdrManager m(0);
    const std::string doc = roadDocument(
        "<geometry s=\"0\" x=\"10\" y=\"20\" hdg=\"0.5\" length=\"30\"><line/></geometry>"
        "<geometry s=\"30\" x=\"100\" y=\"0\" hdg=\"0\" length=\"40\"><arc curvature=\"0.02\"/></geometry>"
        "<geometry s=\"70\" x=\"0\" y=\"0\" hdg=\"0\" length=\"60\"><spiral curvStart=\"0\" curvEnd=\"0.03\"/></geometry>"
        "<geometry s=\"130\" x=\"5\" y=\"5\" hdg=\"0\" length=\"20\"><paramPoly3 aU=\"0\" bU=\"20\" cU=\"0\" dU=\"0\" "
        "aV=\"0\" bV=\"0\" cV=\"0\" dV=\"0\" pRange=\"normalized\"/></geometry>"
        "<geometry s=\"150\" x=\"0\" y=\"0\" hdg=\"0\" length=\"10\"><poly3 a=\"0\" b=\"0\" c=\"0.01\" d=\"0\"/></geometry>",
        160);
    ASSERT_TRUE(m.loadData(doc)) << m.lastError();
    const OpenDrive::RoadHeader* road = firstRoad(m);
    ASSERT_TRUE(road);
    EXPECT_EQ(road->getId(), 7);
    double x, y, h;
    // Line.
    road->referenceAt(12, x, y, h);
    EXPECT_NEAR(x, 10 + 12 * std::cos(0.5), 1e-12);
    EXPECT_NEAR(y, 20 + 12 * std::sin(0.5), 1e-12);
    // Arc: a circle of radius 50 about (100, 50).
    road->referenceAt(30 + 25, x, y, h);
    EXPECT_NEAR(x, 100 + 50 * std::sin(0.5), 1e-9);
    EXPECT_NEAR(y, 50 - 50 * std::cos(0.5), 1e-9);
    EXPECT_NEAR(h, 0.5, 1e-12);
    // Spiral: curvature rate 0.0005 per metre, against the series.
    for (double ds : {7.3, 33.0, 59.5}) {
        long double sx, sy;
        clothoidSeries(0.03L / 60.0L, ds, sx, sy);
        road->referenceAt(70 + ds, x, y, h);
        EXPECT_NEAR(x, static_cast<double>(sx), 1e-9) << ds;
        EXPECT_NEAR(y, static_cast<double>(sy), 1e-9) << ds;
        EXPECT_NEAR(h, 0.5 * 0.0005 * ds * ds, 1e-12) << ds;
    }
    // Parametric cubic that is a straight line of length 20.
    road->referenceAt(130 + 8, x, y, h);
    EXPECT_NEAR(x, 13, 1e-9);
    EXPECT_NEAR(y, 5, 1e-9);
    // Cubic v = 0.01 u^2: at arc length L, u solves the parabola's arc length.
    road->referenceAt(150 + 6, x, y, h);
    const auto parabolaArc = [](double u) {
        const double k = 0.02;  // v' = k u
        return (u * std::sqrt(1 + k * k * u * u) + std::asinh(k * u) / k) / 2;
    };
    EXPECT_NEAR(parabolaArc(x), 6, 1e-7);
    EXPECT_NEAR(y, 0.01 * x * x, 1e-12);
    EXPECT_NEAR(h, std::atan(0.02 * x), 1e-9);
}

TEST(RoadKitLanes, LaneCoordinatesGiveWidthsTrackAndInertialPositions)
{
    OpenDrive::OdrManager m(0);
    const std::string lanes =
        "<elevationProfile><elevation s=\"0\" a=\"2\" b=\"0.1\" c=\"0\" d=\"0\"/></elevationProfile>"
        "<lanes><laneOffset s=\"0\" a=\"0.5\" b=\"0\" c=\"0\" d=\"0\"/>"
        "<laneSection s=\"0\"><left><lane id=\"2\" type=\"sidewalk\"><width sOffset=\"0\" a=\"2\" b=\"0\" c=\"0\" d=\"0\"/></lane>"
        "<lane id=\"1\" type=\"driving\"><width sOffset=\"0\" a=\"3\" b=\"0.01\" c=\"0\" d=\"0\"/>"
        "<roadMark sOffset=\"0\" type=\"broken\" weight=\"bold\" color=\"standard\" width=\"0.12\">"
        "<type name=\"x\" width=\"0.15\"><line length=\"3\" space=\"6\" tOffset=\"0\" sOffset=\"0\" width=\"0.13\"/></type>"
        "</roadMark></lane></left>"
        "<center><lane id=\"0\" type=\"none\"><roadMark type=\"solid solid\" color=\"yellow\"/></lane></center>"
        "<right><lane id=\"-1\" type=\"driving\"><width sOffset=\"0\" a=\"3.5\" b=\"0\" c=\"0\" d=\"0\"/></lane>"
        "<lane id=\"-2\" type=\"fancy\"><width sOffset=\"0\" a=\"1\" b=\"0\" c=\"0\" d=\"0\"/></lane></right></laneSection>"
        "<laneSection s=\"50\"><right><lane id=\"-1\" type=\"shoulder\"><width sOffset=\"0\" a=\"1.5\"/></lane></right></laneSection>"
        "</lanes>";
    ASSERT_TRUE(m.loadData(roadDocument("<geometry s=\"0\" x=\"0\" y=\"0\" hdg=\"0\" length=\"100\"><line/></geometry>",
                                        100, lanes)))
        << m.lastError();
    const OpenDrive::RoadHeader* road = firstRoad(m);
    ASSERT_TRUE(road);
    auto* section = static_cast<const OpenDrive::LaneSection*>(road->getChild(OpenDrive::ODR_TYPE_LANE_SECTION));
    ASSERT_TRUE(section);
    EXPECT_DOUBLE_EQ(section->sEnd, 50);
    // Lane order: left outside in, centre, right centre out; types by name.
    std::vector<std::pair<int, int>> order;
    for (auto* n = section->getChild(OpenDrive::ODR_TYPE_LANE); n; n = n->getNextOfSameType())
        order.emplace_back(static_cast<const OpenDrive::Lane*>(n)->id, static_cast<const OpenDrive::Lane*>(n)->type);
    const std::vector<std::pair<int, int>> expected = {{2, OpenDrive::ODR_LANE_TYPE_SIDEWALK},
                                                       {1, OpenDrive::ODR_LANE_TYPE_DRIVING},
                                                       {0, OpenDrive::ODR_LANE_TYPE_NONE},
                                                       {-1, OpenDrive::ODR_LANE_TYPE_DRIVING},
                                                       {-2, OpenDrive::ODR_LANE_TYPE_OTHER}};
    EXPECT_EQ(order, expected);
    const auto* lane1 = section->findLane(1);
    auto* mark = static_cast<const OpenDrive::RoadMark*>(lane1->getChild(OpenDrive::ODR_TYPE_ROAD_MARK));
    ASSERT_TRUE(mark);
    EXPECT_EQ(mark->type, OpenDrive::ODR_ROAD_MARK_TYPE_BROKEN);
    EXPECT_EQ(mark->weight, OpenDrive::ODR_ROAD_MARK_WEIGHT_BOLD);
    EXPECT_EQ(mark->color, OpenDrive::ODR_ROAD_MARK_COLOR_STANDARD);
    auto* line = static_cast<const OpenDrive::RoadMarkLine*>(mark->getChild(OpenDrive::ODR_TYPE_ROAD_MARK_LINE));
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->hasWidth);
    EXPECT_DOUBLE_EQ(line->space, 6);
    ASSERT_TRUE(mark->getChild(OpenDrive::ODR_TYPE_ROAD_MARK_TYPE));

    OpenDrive::Position* p = m.createPosition();
    m.activatePosition(p);
    struct Case {
        int lane;
        double s, offset, width, t;
    };
    // t = lane offset 0.5 + lane centre + offset.
    const Case cases[] = {
        {1, 10, 0, 3.1, 0.5 + 1.55},           {2, 10, 0.5, 2, 0.5 + 3.1 + 1 + 0.5},
        {-1, 20, 0, 3.5, 0.5 - 1.75},          {-2, 20, -0.5, 1, 0.5 - 3.5 - 0.5 - 0.5},
        {0, 30, 0, 0, 0.5},                    {-1, 60, 0, 1.5, 0.5 - 0.75},
    };
    for (const Case& c : cases) {
        OpenDrive::LaneCoord coord;
        coord.setTrackId(7);
        coord.setLaneId(c.lane);
        coord.setS(c.s);
        coord.setOffset(c.offset);
        m.setLanePos(coord);
        ASSERT_TRUE(m.lane2track()) << c.lane;
        EXPECT_NEAR(m.getLaneWidth(), c.width, 1e-12) << c.lane;
        ASSERT_EQ(m.lane2inertial(), 1);
        EXPECT_NEAR(m.getInertialPos().getX(), c.s, 1e-12);
        EXPECT_NEAR(m.getInertialPos().getY(), c.t, 1e-12) << c.lane;
        EXPECT_NEAR(m.getInertialPos().getZ(), 2 + 0.1 * c.s, 1e-12);
    }
    // A lane the section does not have, and an unknown road.
    OpenDrive::LaneCoord missing;
    missing.setTrackId(7);
    missing.setLaneId(1);
    missing.setS(60);
    m.setLanePos(missing);
    EXPECT_FALSE(m.lane2track());
    EXPECT_EQ(m.lane2inertial(), 0);
    missing.setTrackId(99);
    m.setLanePos(missing);
    EXPECT_EQ(m.lane2inertial(), 0);
    m.deletePosition(p);
    EXPECT_EQ(m.getActivePosition(), nullptr);
}

std::map<std::string, std::string>& surfaceFilesForTest()
{
    static std::map<std::string, std::string> files;
    return files;
}

size_t provideTestSurface(const char* name, const char** data)
{
    const auto it = surfaceFilesForTest().find(name);
    if (it == surfaceFilesForTest().end())
        return 0;
    *data = it->second.data();
    return it->second.size();
}

TEST(RoadKitSurface, FrictionAndElevationGridsAreAskedForByNameAndQueried)
{
    surfaceFilesForTest()["mu.crg"] =
        "$CT\nfriction\n$ROAD_CRG\nREFERENCE_LINE_INCREMENT = 1.0\nLONG_SECTION_V_RIGHT = -2\n"
        "LONG_SECTION_V_LEFT = 2\nLONG_SECTION_V_INCREMENT = 4\n$\n$$$$\n0.5 0.9\n0.7 1.1\n";
    surfaceFilesForTest()["bump.crg"] =
        "REFERENCE_LINE_INCREMENT = 10\nLONG_SECTION_V_RIGHT = -5\nLONG_SECTION_V_LEFT = 5\n"
        "LONG_SECTION_V_INCREMENT = 10\n$$$$\n0 0\n1 1\n";
    OpenDrive::setSurfaceFileCallback(provideTestSurface);
    std::vector<std::string> messages;
    static std::vector<std::string>* sink;
    sink = &messages;
    OpenDrive::setSurfaceMessageCallback([](int, const char* text) {
        sink->push_back(text);
        return 0;
    });
    OpenDrive::OdrManager m(0);
    const std::string extra = "<lanes><laneSection s=\"0\"><right><lane id=\"-1\" type=\"driving\">"
                              "<width sOffset=\"0\" a=\"2\"/></lane></right></laneSection></lanes>"
                              "<surface><CRG file=\"mu.crg\" sStart=\"10\" sEnd=\"11\" purpose=\"friction\"/>"
                              "<CRG file=\"bump.crg\" sStart=\"0\" sEnd=\"10\" purpose=\"elevation\"/>"
                              "<CRG file=\"missing.crg\" sStart=\"0\" sEnd=\"5\"/></surface>";
    ASSERT_TRUE(m.loadData(roadDocument("<geometry s=\"0\" x=\"0\" y=\"0\" hdg=\"0\" length=\"20\"><line/></geometry>",
                                        20, extra)))
        << m.lastError();
    OpenDrive::setSurfaceFileCallback(nullptr);
    OpenDrive::setSurfaceMessageCallback(nullptr);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("missing.crg"), std::string::npos);
    const OpenDrive::RoadHeader* road = firstRoad(m);
    EXPECT_TRUE(road->hasCRGSurfaces(OpenDrive::ODR_CRG_PURPOSE_FRICTION));
    OpenDrive::Position* p = m.createPosition();
    m.activatePosition(p);
    OpenDrive::LaneCoord c;
    c.setTrackId(7);
    c.setLaneId(-1);
    c.setS(10.5);
    m.setLanePos(c);  // t = -1: v = -1, a quarter across the grid
    ASSERT_EQ(m.lane2inertial(), 1);
    double mu = 0;
    ASSERT_TRUE(m.getCrgFriction(mu));
    EXPECT_NEAR(mu, 0.5 * (0.6 + 0.8), 1e-12);
    c.setS(5);
    m.setLanePos(c);
    ASSERT_EQ(m.lane2inertial(), 1);
    EXPECT_NEAR(m.getInertialPos().getZ(), 0.5, 1e-12);  // halfway up the bump
    EXPECT_FALSE(m.getCrgFriction(mu));
}

TEST(RoadKitInput, BadDocumentsAreRefusedWithTheirReason)
{
    std::string deep = "<OpenDRIVE>";
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    const struct {
        std::string text;
        const char* reason;
    } cases[] = {
        {"<OpenDRIVE><road id=\"1\" length=\"5\">", "not well-formed"},
        {"", "no <OpenDRIVE> root"},
        {"<roads/>", "no <OpenDRIVE> root"},
        {deep, "nested deeper than 64"},
        {std::string("<OpenDRIVE>\0</OpenDRIVE>", 24), "zero byte"},
        {roadDocument("", 1e12), "length out of range"},
        {roadDocument("<geometry s=\"0\" x=\"nan\" y=\"0\" hdg=\"0\" length=\"1\"><line/></geometry>", 1),
         "attribute 'x' is not a finite number"},
        {roadDocument("<geometry s=\"0\" x=\"1e999\" y=\"0\" hdg=\"0\" length=\"1\"><line/></geometry>", 1),
         "attribute 'x' is not a finite number"},
        {roadDocument("", 10, "<lanes><laneSection s=\"0\"><left><lane id=\"-1\"/></left></laneSection></lanes>"),
         "wrong side"},
        {roadDocument("", 10, "<lanes><laneSection s=\"0\"><left><lane id=\"1000\"/></left></laneSection></lanes>"),
         "more than 64 lanes"},
        {std::string(OpenDrive::OdrManager::kMaxTextBytes + 1, ' '), "larger than the limit"},
        {roadDocument("<geometry s=\"0\" x=\"0\" y=\"0\" hdg=\"0\" length=\"900000\"><spiral curvStart=\"0\" "
                      "curvEnd=\"900\"/></geometry><geometry s=\"0\" x=\"0\" y=\"0\" hdg=\"0\" length=\"900000\">"
                      "<spiral curvStart=\"0\" curvEnd=\"900\"/></geometry>",
                      900000),
         "more evaluation than a network may take"},
    };
    for (const auto& c : cases) {
        OpenDrive::OdrManager m(0);
        EXPECT_FALSE(m.loadData(c.text)) << c.reason;
        EXPECT_NE(m.lastError().find(c.reason), std::string::npos) << m.lastError();
        EXPECT_EQ(m.getRootNode(), nullptr);
    }
    // A failed load drops what an earlier one read.
    OpenDrive::OdrManager m(0);
    ASSERT_TRUE(m.loadData(roadDocument("", 10)));
    EXPECT_TRUE(m.getRootNode());
    EXPECT_FALSE(m.loadData("<x"));
    EXPECT_EQ(m.getRootNode(), nullptr);
    EXPECT_TRUE(m.setLoaderOption(4, 1.0));
    EXPECT_FALSE(m.setLoaderOption(9, 1.0));
}

// A host may run with a decimal comma (Qt adopts the user's locale): the
// value a refusal names keeps its full stop.
TEST(RoadKitInput, RefusedLengthsAreNamedWithAFullStopUnderACommaLocale)
{
    const std::string road = roadDocument("", -2.5);
    const std::string geometry =
        roadDocument("<geometry s=\"0\" x=\"0\" y=\"0\" hdg=\"0\" length=\"-0.25\"><line/></geometry>", 1);
    OpenDrive::OdrManager m(0);
    std::string roadError, geometryError;
    {
        const TestSupport::CommaNumericLocale comma;
        ASSERT_TRUE(comma.active()) << comma.why();
        EXPECT_FALSE(m.loadData(road));
        roadError = m.lastError();
        EXPECT_FALSE(m.loadData(geometry));
        geometryError = m.lastError();
    }
    EXPECT_NE(roadError.find("length out of range: -2.500000"), std::string::npos) << roadError;
    EXPECT_NE(geometryError.find("length out of range: -0.250000"), std::string::npos) << geometryError;
}

TEST(RoadKitInput, JunctionsAndLinksAreRead)
{
    OpenDrive::OdrManager m(0);
    const std::string doc =
        "<OpenDRIVE><road id=\"1\" length=\"10\" junction=\"-1\"><link><successor elementType=\"junction\" "
        "elementId=\"5\"/></link></road><road id=\"2\" length=\"4\" junction=\"5\"/>"
        "<junction id=\"5\" name=\"j\"><connection id=\"0\" incomingRoad=\"1\" connectingRoad=\"2\" contactPoint=\"start\">"
        "<laneLink from=\"-1\" to=\"-1\"/></connection></junction></OpenDRIVE>";
    ASSERT_TRUE(m.loadData(doc)) << m.lastError();
    const auto* r1 = m.findRoad(1);
    const auto* r2 = m.findRoad(2);
    ASSERT_TRUE(r1 && r2);
    EXPECT_FALSE(r1->isJunction());
    EXPECT_TRUE(r2->isJunction());
    EXPECT_TRUE(r1->successor.junction);
    EXPECT_EQ(r1->successor.id, 5);
    auto* j = static_cast<const OpenDrive::JunctionHeader*>(m.getRootNode()->getChild(OpenDrive::ODR_TYPE_JUNCTION_HEADER));
    ASSERT_TRUE(j);
    auto* link = static_cast<const OpenDrive::JunctionLink*>(j->getChild(OpenDrive::ODR_TYPE_JUNCTION_LINK));
    ASSERT_TRUE(link);
    EXPECT_EQ(link->connectingRoad, 2);
    ASSERT_TRUE(link->getChild(OpenDrive::ODR_TYPE_JUNCTION_LANE_LINK));
}

} // namespace
