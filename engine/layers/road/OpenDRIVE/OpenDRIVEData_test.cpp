// The road network's worker-thread side and the layer's commands, without a
// device: sectioning, surface breakpoints, tessellation at level 0 and at the
// finest level, road-mark colours and widths, the level-of-detail formulas,
// surface-file passes and the command table's answers.
#include "OpenDRIVE/OpenDRIVELayer.h"
#include "OpenDRIVE/SurfaceFiles.h"

#include "RoadKit/OdrManager.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <cmath>
#include <string>

namespace {

using OpenDRIVE::OpenDRIVEData;
using OpenDRIVE::OpenDRIVELayer;

std::string straightRoad(int id, double length, const std::string& lanes, const std::string& surface = "")
{
    return "<road id=\"" + std::to_string(id) + "\" length=\"" + std::to_string(length) +
           "\" junction=\"-1\"><planView><geometry s=\"0\" x=\"0\" y=\"0\" hdg=\"0\" length=\"" +
           std::to_string(length) + "\"><line/></geometry></planView><lanes><laneSection s=\"0\">" + lanes +
           "</laneSection></lanes>" + surface + "</road>";
}

const char* const kTwoDrivingLanes =
    "<left><lane id=\"1\" type=\"driving\"><width sOffset=\"0\" a=\"3\"/></lane></left>"
    "<center><lane id=\"0\" type=\"none\"><roadMark type=\"solid\" color=\"standard\"/></lane></center>"
    "<right><lane id=\"-1\" type=\"driving\"><width sOffset=\"0\" a=\"3\"/>"
    "<roadMark type=\"broken\" color=\"standard\" weight=\"bold\" width=\"0.12\"/></lane>"
    "<lane id=\"-2\" type=\"shoulder\"><width sOffset=\"0\" a=\"1\"/>"
    "<roadMark type=\"solid\" color=\"standard\" weight=\"bold\" width=\"12\"/></lane></right>";

class RoadData : public ::testing::Test {
protected:
    void SetUp() override
    {
        layer.registerCommands();
        Json::Value params(Json::objectValue), replies(Json::arrayValue);
        params["url"] = "net.xodr";
        ASSERT_TRUE(layer.executeCommand("loadData", params, replies));
        data = layer.data();
    }
    void TearDown() override { layer.release(); }
    bool command(const std::string& name, const Json::Value& params, Json::Value* reply = nullptr)
    {
        Json::Value replies(Json::arrayValue);
        const bool ok = layer.executeCommand(name, params, replies);
        if (reply)
            *reply = replies.empty() ? Json::Value() : replies[0];
        return ok;
    }
    bool load(const std::string& roads) { return data->processText("<OpenDRIVE>" + roads + "</OpenDRIVE>", nullptr); }
    const OpenDRIVEData::RoadPart& part(size_t i) { return *data->roadSystems.at(0)->roadParts.at(i); }

    OpenDRIVELayer layer{3};
    std::shared_ptr<OpenDRIVEData> data;
};

TEST_F(RoadData, RoadsAreCutIntoSectionsOfAtMostMaxLodLevelMetres)
{
    ASSERT_TRUE(load(straightRoad(1, 450, kTwoDrivingLanes) +
                     straightRoad(2, 450, kTwoDrivingLanes,
                                  "<surface><CRG file=\"none.crg\" sStart=\"0\" sEnd=\"450\"/></surface>")));
    // The surface file is pending: this pass builds nothing.
    EXPECT_TRUE(data->roadSystems.empty());
    EXPECT_EQ(layer.pendingDownloads(), 1);
    OpenDRIVE::storeSurfaceFile("none.crg", nullptr, 0);
    ASSERT_TRUE(load(straightRoad(1, 450, kTwoDrivingLanes) +
                     straightRoad(2, 450, kTwoDrivingLanes,
                                  "<surface><CRG file=\"none.crg\" sStart=\"0\" sEnd=\"450\"/></surface>")));
    ASSERT_EQ(data->roadSystems.size(), 1u);
    ASSERT_EQ(part(0).sections.size(), 3u);
    EXPECT_DOUBLE_EQ(part(0).sections[1]->sStart, 150);
    EXPECT_DOUBLE_EQ(part(0).sections[1]->sEnd, 300);
    EXPECT_EQ(part(0).name, "Road");
    ASSERT_EQ(part(1).sections.size(), 12u);
    EXPECT_DOUBLE_EQ(part(1).sections[1]->sEnd - part(1).sections[1]->sStart, 37.5);
    EXPECT_DOUBLE_EQ(part(1).sections[0]->minimumStep, 0.04);
    EXPECT_EQ(part(1).sections[0]->levelSteps, 200);
}

TEST_F(RoadData, FrictionSurfaceKeepsItsStretchAgainstALaterElevationSurface)
{
    OpenDRIVE::storeSurfaceFile("mu.crg", nullptr, 0);
    OpenDRIVE::storeSurfaceFile("z.crg", nullptr, 0);
    ASSERT_TRUE(load(straightRoad(1, 100, kTwoDrivingLanes,
                                  "<surface><CRG file=\"mu.crg\" sStart=\"10\" sEnd=\"50\" purpose=\"friction\"/>"
                                  "<CRG file=\"z.crg\" sStart=\"0\" sEnd=\"100\" purpose=\"elevation\"/></surface>")));
    std::vector<std::pair<double, std::string>> stretches;
    for (const auto& s : part(0).sections) {
        const std::string file = s->surface ? s->surface->file : "";
        if (stretches.empty() || stretches.back().second != file)
            stretches.emplace_back(s->sStart, file);
    }
    const std::vector<std::pair<double, std::string>> expected = {{0, "z.crg"}, {10, "mu.crg"}, {50, "z.crg"}};
    EXPECT_EQ(stretches, expected);
}

TEST_F(RoadData, LevelZeroGivesTwoRowsPerLaneAndNoMarks)
{
    ASSERT_TRUE(load(straightRoad(1, 150, kTwoDrivingLanes)));
    const auto& section = *part(0).sections.at(0);
    // Three lanes with surfaces: soil strips of two rows of two vertices.
    const auto& soil = section.groups[0]->parts.at("SUB_SURFACE_SOIL");
    EXPECT_EQ(soil.positions.size(), 3u * 2 * 2 * 3);
    EXPECT_EQ(soil.indices.size(), 3u * 2 * 3);
    const auto& driving = section.groups[2]->parts.at("ODR_LANE_TYPE_DRIVING");
    EXPECT_EQ(driving.indices.size(), 2u * 2 * 3);
    EXPECT_FLOAT_EQ(driving.positions[2], 0.0f);
    EXPECT_FLOAT_EQ(soil.positions[2], -0.01f);
    EXPECT_TRUE(section.groups[4]->parts.empty());
    // Lane ids ride with the triangles; normals point up.
    EXPECT_EQ(soil.laneIds.size(), soil.indices.size() / 3);
    EXPECT_NEAR(soil.normals[2], 1.0f, 1e-6);
    // The merged copy holds every section's triangles, rebased.
    const auto& merged = data->roadSystems[0]->groups[0]->parts.at("SUB_SURFACE_SOIL");
    EXPECT_EQ(merged.indices.size(), soil.indices.size());
    EXPECT_EQ(merged.savedIndices, merged.indices);
}

TEST_F(RoadData, FinestLevelBuildsMarksWithTheirColoursAndWidths)
{
    ASSERT_TRUE(load(straightRoad(1, 150, kTwoDrivingLanes)));
    auto& system = *data->roadSystems[0];
    auto& p = *system.roadParts[0];
    auto& section = *p.sections[0];
    data->tessellateSection(&system, &p, &section, 500, true);
    EXPECT_EQ(section.level, 200);
    const auto& marks = section.groups[4]->parts;
    // Centre lane standard: yellow. Driving lane standard: white. Shoulder
    // standard: yellow (the shoulder clears the bright flag).
    ASSERT_TRUE(marks.count("ODR_ROAD_MARK_COLOR_YELLOW"));
    ASSERT_TRUE(marks.count("ODR_ROAD_MARK_COLOR_WHITE"));
    auto across = [](const OpenDRIVEData::MeshPart& part, double yMin, double yMax) {
        double lo = 1e9, hi = -1e9;
        for (size_t i = 1; i < part.positions.size(); i += 3)
            if (part.positions[i] >= yMin && part.positions[i] <= yMax) {
                lo = std::min(lo, double(part.positions[i]));
                hi = std::max(hi, double(part.positions[i]));
            }
        return hi - lo;
    };
    // Lane -1's broken bold mark of width 0.12: 0.14 wide at y = -3.
    EXPECT_NEAR(across(marks.at("ODR_ROAD_MARK_COLOR_WHITE"), -3.5, -2.5), 0.9998 * 0.14, 1e-4);
    // Lane -2's bold mark of width 12 falls back to 0.2, at y = -4 (yellow).
    EXPECT_NEAR(across(marks.at("ODR_ROAD_MARK_COLOR_YELLOW"), -4.5, -3.5), 0.9998 * 0.2, 1e-4);
    // The broken mark (dash 1.5, gap 3, phased on s) leaves a gap after its
    // first dash.
    int inDash = 0, inGap = 0;
    const auto& white = marks.at("ODR_ROAD_MARK_COLOR_WHITE").positions;
    for (size_t i = 0; i < white.size(); i += 3) {
        inDash += white[i] > 0.1f && white[i] < 1.4f;
        inGap += white[i] > 2.5f && white[i] < 4.0f;
    }
    EXPECT_GT(inDash, 0);
    EXPECT_EQ(inGap, 0);
    // At the finest level the kit's normal is added in: still up.
    data->computeNormals(section);
    EXPECT_NEAR(section.groups[0]->parts.at("SUB_SURFACE_SOIL").normals[2], 1.0f, 1e-5);
}

TEST_F(RoadData, StepAndTargetLevelFollowTheLevelOfDetailSettings)
{
    OpenDRIVEData::RoadSection section;
    section.minimumStep = 1.0;
    EXPECT_NEAR(data->stepFor(section, 0), 201, 1e-9);
    EXPECT_NEAR(data->stepFor(section, 200), 1, 1e-9);
    section.minimumStep = 0.04;
    EXPECT_NEAR(data->stepFor(section, 0), 104.76, 0.01);
    EXPECT_NEAR(data->stepFor(section, 200), 0.0448, 0.0001);
    section.levelSteps = 20;
    EXPECT_EQ(data->targetLevelFor(section, 0), 200);
    EXPECT_EQ(data->targetLevelFor(section, 1000), 140);
    EXPECT_EQ(data->targetLevelFor(section, 2000), 90);
    EXPECT_EQ(data->targetLevelFor(section, 4000), 0);
    EXPECT_EQ(data->targetLevelFor(section, 1e9), 0);
}

TEST_F(RoadData, MaterialSettingsApplyAtTheNextLoad)
{
    Json::Value p(Json::objectValue);
    p["material-name"] = "ODR_LANE_TYPE_DRIVING";
    p["diffuse-color"] = Json::Value(Json::arrayValue);
    for (double v : {1.0, 0.0, 0.0, 1.0})
        p["diffuse-color"].append(v);
    ASSERT_TRUE(command("setMaterial", p));
    EXPECT_FLOAT_EQ(layer.materialSettings().at("ODR_LANE_TYPE_DRIVING").ambient[0], 0.4f);
    p["material-name"] = "NO_SUCH_MATERIAL";
    ASSERT_TRUE(command("setMaterial", p));
    ASSERT_TRUE(load(straightRoad(1, 10, kTwoDrivingLanes)));
    EXPECT_FLOAT_EQ(data->materials.at("ODR_LANE_TYPE_DRIVING")->diffuse[1], 0.0f);
    EXPECT_FALSE(data->materials.count("NO_SUCH_MATERIAL"));
    EXPECT_FLOAT_EQ(data->materials.at("SELECTEDLANE")->diffuse[2], 0.0f);
    // Three diffuse numbers store nothing; an empty name is refused.
    Json::Value short3(Json::objectValue);
    short3["material-name"] = "ODR_LANE_TYPE_STOP";
    short3["diffuse-color"] = Json::Value(Json::arrayValue);
    for (double v : {1.0, 0.0, 0.0})
        short3["diffuse-color"].append(v);
    EXPECT_FALSE(command("setMaterial", short3));
    EXPECT_FALSE(layer.materialSettings().count("ODR_LANE_TYPE_STOP"));
    short3["material-name"] = "";
    EXPECT_FALSE(command("setMaterial", short3));
}

TEST_F(RoadData, CommandsCheckAndBoundTheirParameters)
{
    Json::Value c(Json::objectValue);
    c["max-lod-level"] = 0;
    c["min-lod-level-crg"] = 0;
    ASSERT_TRUE(command("configure", c));
    EXPECT_EQ(layer.lodSettings().maxLodLevel, 1);
    EXPECT_DOUBLE_EQ(layer.lodSettings().minLodLevelCrg, 0.001);

    Json::Value reply;
    Json::Value l(Json::objectValue);
    l["url"] = "roads.XODR";
    EXPECT_FALSE(command("loadData", l, &reply));
    EXPECT_FALSE(reply["valid"].asBool());
    EXPECT_EQ(reply["error-message"].asString(), "The OpenDRIVE loader does not support the file type");
    EXPECT_EQ(layer.url(), "roads.XODR");
    EXPECT_EQ(layer.data(), data);  // the data is unchanged
    EXPECT_FALSE(command("loadData", Json::Value(Json::objectValue), &reply));

    const struct {
        std::vector<double> numbers;
        double m12, m0, m5;
    } matrices[] = {
        {{1000, 2000, 30, 0}, 1000, 1, 1},
        {{2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1, 0, 7, 8, 9, 1}, 7, 2, 3},
        {{1, 2, 3, 4, 5, 6, 7, 8}, 0, 1, 1},
    };
    for (const auto& m : matrices) {
        Json::Value p(Json::objectValue);
        p["matrix"] = Json::Value(Json::arrayValue);
        for (double v : m.numbers)
            p["matrix"].append(v);
        ASSERT_TRUE(command("setMatrix", p));
        const auto& queued = layer.pendingMatrices().back();
        EXPECT_DOUBLE_EQ(queued.m[12], m.m12);
        EXPECT_DOUBLE_EQ(queued.m[0], m.m0);
        EXPECT_DOUBLE_EQ(queued.m[5], m.m5);
    }
    EXPECT_EQ(layer.pendingMatrices().size(), 3u);
    Json::Value sel(Json::objectValue);
    sel["road-header-id"] = 1;
    EXPECT_FALSE(command("selectOpenDRIVELane", sel));
}

TEST_F(RoadData, SurfaceFilesAreFetchedOnceAndForgottenWithTheLayer)
{
    const std::string lanes = "<right><lane id=\"-1\" type=\"driving\"><width sOffset=\"0\" a=\"3\"/></lane></right>";
    const std::string surface = "<surface><CRG file=\"shared.crg\" sStart=\"0\" sEnd=\"20\" purpose=\"friction\"/></surface>";
    ASSERT_TRUE(load(straightRoad(1, 20, lanes, surface) + straightRoad(2, 20, lanes, surface)));
    EXPECT_EQ(layer.pendingDownloads(), 1);
    EXPECT_FALSE(OpenDRIVE::hasPendingSurfaceFiles());
    EXPECT_TRUE(data->roadSystems.empty());
    // The download arrives: the table holds it and the next pass builds.
    OpenDRIVE::CRGFileData arrived(&layer, "shared.crg");
    const std::string grid = "REFERENCE_LINE_INCREMENT = 1\nLONG_SECTION_V_RIGHT = -5\nLONG_SECTION_V_LEFT = 5\n"
                             "LONG_SECTION_V_INCREMENT = 10\n$$$$\n0.3 0.3\n0.3 0.3\n";
    arrived.data.assign(grid.begin(), grid.end());
    ASSERT_TRUE(arrived.activate());
    EXPECT_EQ(layer.pendingDownloads(), 0);
    EXPECT_TRUE(OpenDRIVE::hasSurfaceFile("shared.crg"));
    ASSERT_TRUE(load(straightRoad(1, 20, lanes, surface)));
    ASSERT_EQ(data->roadSystems.size(), 1u);
    // Second-pass strips of a friction section carry the friction in v.
    const auto& section = *part(0).sections.at(0);
    const auto& friction = section.groups[2]->parts.at("CRG_FRICTION");
    EXPECT_FLOAT_EQ(friction.texCoords[1], 0.3f);
    OpenDRIVE::forgetSurfaceFile(arrived);
    EXPECT_FALSE(OpenDRIVE::hasSurfaceFile("shared.crg"));
}

TEST_F(RoadData, BrokenNetworkBuildsNothing)
{
    EXPECT_TRUE(data->processText("<OpenDRIVE><road", nullptr));
    EXPECT_FALSE(data->loadSucceeded());
    EXPECT_NE(data->loadError().find("not well-formed"), std::string::npos);
    EXPECT_TRUE(data->roadSystems.empty());
    data->activate();
    EXPECT_FALSE(layer.isLoaded());
    EXPECT_TRUE(layer.loadFailed());
    // A network too large to tessellate is refused before the work starts.
    std::string lanes = "<right>";
    for (int id = 1; id <= 64; ++id)
        lanes += "<lane id=\"-" + std::to_string(id) + "\" type=\"driving\"><width sOffset=\"0\" a=\"1\"/></lane>";
    lanes += "</right><left>";
    for (int id = 1; id <= 64; ++id)
        lanes += "<lane id=\"" + std::to_string(id) + "\" type=\"driving\"><width sOffset=\"0\" a=\"1\"/></lane>";
    lanes += "</left>";
    EXPECT_TRUE(load(straightRoad(1, 1.0e6, lanes)));
    EXPECT_FALSE(data->loadSucceeded());
    EXPECT_NE(data->loadError().find("lane strips"), std::string::npos);
    EXPECT_TRUE(data->roadSystems.empty());
}

} // namespace

namespace {

// Picks run on the frames that the upload builds; without a device the
// sections get a stand-in renderable with their box, as the upload would.
class RoadPick : public RoadData {
protected:
    void uploadWithoutDevice()
    {
        for (auto& system : data->roadSystems)
            for (auto& p : system->roadParts)
                for (auto& section : p->sections) {
                    data->buildSectionMeshes(*system, *p, *section, 0);
                    auto& solid = section->groups[0];
                    solid->renderable = std::make_shared<OpenDRIVE::RoadRenderable>();
                    for (int i = 0; i < 6; ++i)
                        solid->renderable->bounds[i] = section->box[static_cast<size_t>(i)];
                    solid->visible = 1;
                }
    }
};

TEST_F(RoadPick, NearestLaneUnderARayWinsAndRaysPointingAwayMiss)
{
    // Road 1 along x on the ground; road 2 along y, a bridge 5 m up.
    const std::string lanes1 = "<left><lane id=\"1\" type=\"driving\"><width sOffset=\"0\" a=\"3\"/></lane></left>"
                               "<right><lane id=\"-1\" type=\"driving\"><width sOffset=\"0\" a=\"3\"/></lane></right>";
    const std::string road2 =
        "<road id=\"2\" length=\"40\" junction=\"-1\"><planView><geometry s=\"0\" x=\"10\" y=\"-20\" hdg=\"1.5707963267948966\" "
        "length=\"40\"><line/></geometry></planView><elevationProfile><elevation s=\"0\" a=\"5\"/></elevationProfile>"
        "<lanes><laneSection s=\"0\"><right><lane id=\"-3\" type=\"driving\"><width sOffset=\"0\" a=\"4\"/></lane>"
        "<lane id=\"-1\" type=\"none\"/><lane id=\"-2\" type=\"none\"/></right></laneSection></lanes></road>";
    ASSERT_TRUE(load(straightRoad(1, 40, lanes1) + road2));
    uploadWithoutDevice();
    const double down[3] = {0, 0, -1}, up[3] = {0, 0, 1};
    const struct {
        double origin[3];
        const double* direction;
        bool hit;
        int road, lane;
    } rays[] = {
        {{5, -1.5, 20}, down, true, 1, -1},
        {{5, 1.5, 20}, down, true, 1, 1},
        // Over the crossing: the bridge (lane -3 right of road 2, x 10..14) is nearer.
        {{12, -1.5, 20}, down, true, 2, -3},
        // From below, looking up, the ground road is nearer.
        {{12, -1.5, -20}, up, true, 1, -1},
        // Below the ground road looking down: t < 0 for every triangle.
        {{5, -1.5, -1}, down, false, -1, -1},
        {{30, 30, 20}, down, false, -1, -1},
    };
    for (const auto& r : rays) {
        int32_t road = 0, lane = 0;
        EXPECT_EQ(data->pick(r.origin, r.direction, road, lane), r.hit) << r.origin[0] << "," << r.origin[2];
        EXPECT_EQ(road, r.road);
        EXPECT_EQ(lane, r.lane);
    }
}

} // namespace
