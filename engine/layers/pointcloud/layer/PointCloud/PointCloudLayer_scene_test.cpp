#include "Scene/SceneTest.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "PointCloudTest/CloudWriter.h"

namespace {

namespace fs = std::filesystem;

// Runs a script of the scenes folder next to a generated cloud: the script
// and the data go to a folder of their own (run() empties the output folder).
class PointCloudScene : public OrqTesting::SceneTest {
protected:
    void TearDown() override
    {
        OrqTesting::SceneTest::TearDown();
        if (!HasFailure())
            fs::remove_all(data());
    }
    fs::path data() const { return fs::path(out.string() + "-data"); }

    // Writes the cloud and copies the script beside it.
    bool prepare(const std::string& script, const PointCloudTest::CloudSpec& spec)
    {
        fs::remove_all(data());
        fs::create_directories(data());
        std::string error;
        if (!PointCloudTest::writeCloud(data() / "cloud", spec, cloud, error)) {
            ADD_FAILURE() << error;
            return false;
        }
        fs::copy_file(scenes / script, data() / script);
        return true;
    }

    PointCloudTest::WrittenCloud cloud;
};

std::array<int, 3> rgbAt(const OrqTesting::Image& image, int x, int yFromTop)
{
    const uint8_t* p = image.at(x, yFromTop);
    return {p[0], p[1], p[2]};
}

bool near(const std::array<int, 3>& a, const std::array<int, 3>& b, int tolerance)
{
    for (int i = 0; i < 3; ++i)
        if (std::abs(a[i] - b[i]) > tolerance)
            return false;
    return true;
}

const std::array<int, 3> kClear = {64, 64, 64};

// A close-up 64 x 64 shot holds one small point (at most 16 pixels) whose
// drawn pixels centre on (cx, cy), pixels from the top left, within a pixel.
void expectOnePointAt(const OrqTesting::Image& zoomed, double cx, double cy)
{
    ASSERT_EQ(zoomed.width, 64);
    double sx = 0, sy = 0;
    int drawn = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            if (rgbAt(zoomed, x, y) != kClear) {
                sx += x + 0.5;
                sy += y + 0.5;
                ++drawn;
            }
    ASSERT_GT(drawn, 0) << "the point is not where PROJ puts it";
    EXPECT_LE(drawn, 16);
    EXPECT_NEAR(sx / drawn, cx, 1.0);
    EXPECT_NEAR(sy / drawn, cy, 1.0);
}

// The object holding `key`, wherever a reply line nests it (null if none).
const Json::Value& memberHolder(const Json::Value& v, const char* key)
{
    static const Json::Value none;
    if (v.isObject() && v.isMember(key))
        return v;
    if (v.isObject() || v.isArray())
        for (const Json::Value& child : v) {
            const Json::Value& found = memberHolder(child, key);
            if (!found.isNull())
                return found;
        }
    return none;
}

// The cloud of a million points written when the test was built (see
// write-test-cloud), with the facts the checks need.
Json::Value millionCloudFacts()
{
    const std::vector<Json::Value> lines = OrqTesting::readJsonLines(fs::path(ORQ_PCL_MILLION_CLOUD) / "facts.json");
    return lines.empty() ? Json::Value() : lines.front();
}

// A million points streamed under a memory budget of 3 MB: the selection
// draws what the budget holds (a fraction of the cloud) and the pictures
// show every attribute kind and the geometric filter.
TEST_F(PointCloudScene, StreamsTheTreeColoursByEveryAttributeKindAndFilters)
{
    const Json::Value facts = millionCloudFacts();
    ASSERT_EQ(facts["point-count"].asUInt64(), 1000000u) << "no cloud in " << ORQ_PCL_MILLION_CLOUD;
    fs::remove_all(data());
    fs::create_directories(data());
    fs::create_directory_symlink(fs::path(ORQ_PCL_MILLION_CLOUD) / "cloud", data() / "cloud");
    fs::copy_file(scenes / "point_cloud_layer.json", data() / "point_cloud_layer.json");
    // A broken tree file; the cloud lacks one finest node (in the lower right
    // quarter, away from the query's box).
    fs::create_directories(data() / "broken");
    std::ofstream(data() / "broken" / "tree.kvtr", std::ios::binary) << "APRT but not a tree file at all";
    const int code = run((data() / "point_cloud_layer.json").string(), "--size 64x64");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();

    // "KVTRInit": the cloud loaded; the broken and the missing tree report failure.
    const auto inits = events("KVTRInit");
    ASSERT_EQ(inits.size(), 3u);
    for (const auto& e : inits)
        EXPECT_EQ(e["event"]["success"].asBool(), e["event"]["id"].asInt() == 5) << e.toStyledString();

    // Default colours: R follows x, G follows y, B is 64.
    const OrqTesting::Image rgb = shot("rgb.png");
    ASSERT_EQ(rgb.width, 64);
    EXPECT_TRUE(near(rgbAt(rgb, 2, 61), {5, 5, 64}, 14)) << "bottom left";
    EXPECT_TRUE(near(rgbAt(rgb, 61, 61), {250, 5, 64}, 14)) << "bottom right";
    EXPECT_TRUE(near(rgbAt(rgb, 61, 2), {250, 250, 64}, 14)) << "top right";
    EXPECT_TRUE(near(rgbAt(rgb, 32, 32), {128, 128, 64}, 14)) << "centre";
    expectGolden("rgb.png", "point_cloud_rgb.golden.png", 3, 20);

    // Intensity (16 bits) as luminance: grey rising with x.
    const OrqTesting::Image intensity = shot("intensity.png");
    EXPECT_TRUE(near(rgbAt(intensity, 2, 30), {5, 5, 5}, 14));
    EXPECT_TRUE(near(rgbAt(intensity, 61, 30), {250, 250, 250}, 14));
    expectGolden("intensity.png", "point_cloud_intensity.golden.png", 3, 20);

    // Classification through a colour table without interpolation: quadrants.
    const OrqTesting::Image classes = shot("classification.png");
    EXPECT_EQ(rgbAt(classes, 10, 54), (std::array<int, 3>{255, 0, 0}));
    EXPECT_EQ(rgbAt(classes, 54, 54), (std::array<int, 3>{0, 255, 0}));
    EXPECT_EQ(rgbAt(classes, 10, 10), (std::array<int, 3>{0, 0, 255}));
    EXPECT_EQ(rgbAt(classes, 54, 10), (std::array<int, 3>{255, 255, 0}));
    expectGolden("classification.png", "point_cloud_classification.golden.png", 2, 20);

    // A float attribute with a range, in two channels (one range reversed).
    const OrqTesting::Image height = shot("height.png");
    EXPECT_TRUE(near(rgbAt(height, 30, 61), {5, 250, 0}, 14)) << "bottom";
    EXPECT_TRUE(near(rgbAt(height, 30, 2), {250, 5, 0}, 14)) << "top";
    expectGolden("height.png", "point_cloud_height.golden.png", 3, 20);

    // Decoded position: red follows y, blue follows x (node offsets applied per
    // node); a mask on the classification hides the lower half (classes 0, 1).
    const OrqTesting::Image position = shot("position_mask.png");
    EXPECT_EQ(rgbAt(position, 20, 50), kClear) << "masked";
    EXPECT_EQ(rgbAt(position, 50, 50), kClear) << "masked";
    EXPECT_TRUE(near(rgbAt(position, 2, 2), {250, 0, 5}, 14)) << "top left";
    EXPECT_TRUE(near(rgbAt(position, 61, 2), {250, 0, 250}, 14)) << "top right";
    expectGolden("position_mask.png", "point_cloud_position_mask.golden.png", 3, 20);

    // Geometric filter: points left of x = 5.12 clipped, a white disc around
    // (7.68, 7.68) inside the same group, the rest in its own colours.
    const OrqTesting::Image filter = shot("filter.png");
    EXPECT_EQ(rgbAt(filter, 10, 10), kClear);
    EXPECT_EQ(rgbAt(filter, 20, 50), kClear);
    EXPECT_EQ(rgbAt(filter, 48, 16), (std::array<int, 3>{255, 255, 255}));
    EXPECT_TRUE(near(rgbAt(filter, 58, 58), {235, 30, 64}, 20));
    expectGolden("filter.png", "point_cloud_filter.golden.png", 3, 20);

    // Replies: frame statistics with the missing node, the tree description,
    // the query id, and the refusals of the bad queries and the unknown filter.
    const std::string log = this->log();
    EXPECT_NE(log.find("PointCloudLayer : node could not be loaded"), std::string::npos);
    EXPECT_NE(log.find("query function requires position-type to be either I32, I64, F32 or F64"), std::string::npos);
    EXPECT_NE(log.find("setGeometricFilter: unkown filter type=tetrahedron."), std::string::npos);
    bool sawStats = false, sawInfo = false, sawQuery = false, sawVectorError = false;
    for (const Json::Value& line : replies()) {
        const std::string text = line.toStyledString();
        if (text.find("num-failed-nodes") != std::string::npos) {
            sawStats = true;
            EXPECT_NE(text.find("\"num-failed-nodes\" : 1"), std::string::npos) << text;
            // Within the budget: 3 MB of points in the render layout of
            // position and colour (16 bytes a point).
            const Json::Value& stats = memberHolder(line, "num-rendered-points");
            EXPECT_LE(stats["num-rendered-points"].asUInt64(), 3u * 1048576u / 16u) << text;
            EXPECT_GT(stats["num-rendered-points"].asUInt64(), 100000u) << text;
            EXPECT_LT(stats["num-loaded-nodes"].asUInt64(), facts["node-count"].asUInt64() / 2) << text;
        }
        sawInfo = sawInfo || text.find("\"point-count\" : 1000000") != std::string::npos;
        sawQuery = sawQuery || text.find("query_id") != std::string::npos;
        sawVectorError = sawVectorError || text.find("correct number of items to be a vector3") != std::string::npos;
    }
    EXPECT_TRUE(sawStats);
    EXPECT_TRUE(sawInfo);
    EXPECT_TRUE(sawQuery);
    EXPECT_TRUE(sawVectorError);

    // The query returns exactly the points of its box, node by node, then done.
    const uint64_t expected = facts["query-box-points"].asUInt64();
    uint64_t returned = 0;
    for (const auto& e : events("KVTRQuery"))
        returned += e["event"]["value"]["pointCount"].asUInt64();
    EXPECT_GT(expected, 0u);
    EXPECT_EQ(returned, expected);
    EXPECT_EQ(events("KVTRQueryDone").size(), 1u);
}

// A LAS file named as the layer's cloud: the layer reads only its own trees,
// so the load fails, and the log says the name is a file, not a tree's folder.
TEST_F(PointCloudScene, APointFileNamedAsTheCloudIsNamedAsAFile)
{
    fs::remove_all(data());
    fs::create_directories(data());
    std::ofstream(data() / "scan.las", std::ios::binary) << "LASF" << std::string(400, '\0');
    fs::copy_file(scenes / "point_cloud_file_url.json", data() / "point_cloud_file_url.json");
    const int code = run((data() / "point_cloud_file_url.json").string(), "--size 64x64");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();
    const auto inits = events("KVTRInit");
    ASSERT_EQ(inits.size(), 1u) << log();
    EXPECT_FALSE(inits[0]["event"]["success"].asBool());
    EXPECT_NE(log().find("KVTRLayer: scan.las is a file, not the folder of a point-cloud tree (scan.las/tree.kvtr)"),
              std::string::npos)
        << log();
}

// An arithmetic-coded cloud of 30,000 points in nodes of several thousand:
// it covers the view (its positions carry the format's bias, as those of
// byte planes do), and with three decompress threads, where a thread that
// decodes a node shares its streams with the waiting ones, the picture is
// the one a single decompress thread draws, pixel for pixel.
TEST_F(PointCloudScene, ArithmeticCodedNodesDrawTheSameWhenWaitingThreadsShareTheirStreams)
{
    PointCloudTest::CloudSpec spec;
    spec.pointCount = 30000;
    spec.nodeSize = 8192;
    spec.arithmetic = true;
    ASSERT_TRUE(prepare("point_cloud_shared_decode.json", spec));
    bool shareable = false;
    for (const auto& n : cloud.nodes)
        shareable = shareable || n.points >= 4096;
    ASSERT_TRUE(shareable);
    OrqTesting::Image pictures[2];
    for (int threads : {1, 3}) {
        const int code = run((data() / "point_cloud_shared_decode.json").string(),
                             "--size 64x64 --initialize '{\"numberOfDecompressThreads\": " + std::to_string(threads) +
                                 "}'");
        if (skipped)
            GTEST_SKIP() << "no OpenGL for kterra-run";
        ASSERT_EQ(code, 0) << errors();
        pictures[threads == 1 ? 0 : 1] = shot("cloud.png");
    }
    ASSERT_EQ(pictures[0].width, 64);
    int drawn = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            drawn += rgbAt(pictures[0], x, y) != kClear ? 1 : 0;
    EXPECT_GT(drawn, 64 * 64 / 2);
    EXPECT_TRUE(pictures[0].pixels == pictures[1].pixels);
}

TEST_F(PointCloudScene, PointBuffersFromNodeFilesAndRawPoints)
{
    PointCloudTest::CloudSpec spec;
    spec.pointCount = 3000;
    spec.nodeSize = 4096;
    ASSERT_TRUE(prepare("point_buffer_layer.json", spec));
    fs::copy_file(data() / "cloud" / cloud.nodes.front().path.substr(1), data() / "cloud" / "top.apr");
    // Three raw points (x, y, z as floats, then R, G, B) above the cloud.
    struct RawPoint {
        float x, y, z;
        uint8_t r, g, b;
    };
    const RawPoint raw[3] = {{2, 2, 1, 255, 0, 0}, {8, 2, 1, 0, 255, 0}, {5, 8, 1, 0, 0, 255}};
    {
        std::ofstream file(data() / "points.raw", std::ios::binary);
        for (const RawPoint& p : raw) {
            file.write(reinterpret_cast<const char*>(&p.x), 12);
            file.write(reinterpret_cast<const char*>(&p.r), 3);
        }
    }
    const int code = run((data() / "point_buffer_layer.json").string(), "--size 64x64");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();

    // World (x, y) -> pixel: 6.25 pixels per unit, y from the top.
    auto pixel = [](const OrqTesting::Image& image, double x, double y) {
        return rgbAt(image, int(x * 6.25), int(64 - y * 6.25));
    };
    const std::array<int, 3> red = {255, 0, 0}, green = {0, 255, 0}, blue = {0, 0, 255};
    const OrqTesting::Image both = shot("buffers.png");
    ASSERT_EQ(both.width, 64);
    EXPECT_EQ(pixel(both, 2, 2), red);
    EXPECT_EQ(pixel(both, 8, 2), green);
    EXPECT_EQ(pixel(both, 5, 8), blue);
    int cloudPixels = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            cloudPixels += rgbAt(both, x, y) != kClear ? 1 : 0;
    EXPECT_GT(cloudPixels, 64 * 64 / 2) << "the node file's points";

    const OrqTesting::Image rawOnly = shot("raw_only.png");
    EXPECT_EQ(pixel(rawOnly, 2, 2), red);
    EXPECT_EQ(pixel(rawOnly, 5, 5), kClear);
    expectGolden("raw_only.png", "point_buffer_raw.golden.png", 2, 4);

    // Point styles on 16-pixel points: a disc leaves the corners of its
    // square, a sphere is shaded from its bright centre towards its rim.
    const OrqTesting::Image disc = shot("disc.png");
    EXPECT_EQ(pixel(disc, 2, 2), red);
    EXPECT_EQ(rgbAt(disc, 12 + 7, 51 + 7), kClear) << "corner of the red point's square";
    EXPECT_EQ(rgbAt(disc, 12 + 6, 51), red) << "inside its disc";
    const OrqTesting::Image sphere = shot("sphere.png");
    EXPECT_GT(rgbAt(sphere, 12, 51)[0], 230) << "centre";
    EXPECT_LT(rgbAt(sphere, 12 + 6, 51)[0], 200) << "towards the rim";
    EXPECT_GT(rgbAt(sphere, 12 + 6, 51)[0], 40) << "towards the rim";
    EXPECT_EQ(rgbAt(sphere, 12 + 7, 51 + 7), kClear);
    expectGolden("sphere.png", "point_buffer_sphere.golden.png", 3, 4);

    // Splat blending: where the 48-pixel discs of the red and the green point
    // (at one depth) overlap, their colours are averaged; elsewhere each keeps
    // its own.
    const OrqTesting::Image blended = shot("blended.png");
    const std::array<int, 3> mixed = rgbAt(blended, 31, 51);
    EXPECT_TRUE(near(mixed, {128, 128, 0}, 24)) << mixed[0] << " " << mixed[1] << " " << mixed[2];
    EXPECT_TRUE(near(pixel(blended, 2, 2), red, 8));
    EXPECT_TRUE(near(pixel(blended, 8, 2), green, 8));

    const OrqTesting::Image luminance = shot("green_luminance.png");
    EXPECT_EQ(pixel(luminance, 2, 2), (std::array<int, 3>{0, 0, 0}));
    EXPECT_EQ(pixel(luminance, 8, 2), (std::array<int, 3>{255, 255, 255}));

    const OrqTesting::Image cleared = shot("cleared.png");
    EXPECT_EQ(pixel(cleared, 2, 2), kClear);
    EXPECT_EQ(pixel(cleared, 8, 2), kClear);

    // Loaded buffers are reported; a taken id, a missing url and a file that
    // cannot be read are refused or reported.
    // (A new attribute layout loads the buffers again, and reports them again.)
    std::set<int> loadedIds;
    for (const auto& e : events("KVTRPointBufferLoaded"))
        loadedIds.insert(e["event"]["buffer-id"].asInt());
    EXPECT_EQ(loadedIds, (std::set<int>{2, 3}));
    const std::string log = this->log();
    EXPECT_NE(log.find("Buffer-id=2 already occupied. Ignoring command."), std::string::npos);
    EXPECT_NE(log.find("Mandatory option 'url' is missing in KVTRPointBufferLayer::requestBufferLoad configuration"),
              std::string::npos);
    EXPECT_NE(log.find("buffer with id=4 and url=nothing.raw could not be loaded"), std::string::npos);
}

// A click on the cloud answers with the node under it (level, sub-tree and
// cell of a node the cloud holds); two far apart places name different
// nodes, and a click beside the cloud names none. Identifying node points,
// the same place names the same node and a point of it.
TEST_F(PointCloudScene, ClicksIdentifyTheNodeUnderThePoint)
{
    PointCloudTest::CloudSpec spec;
    spec.pointCount = 30000;
    spec.nodeSize = 4096;
    ASSERT_TRUE(prepare("point_cloud_pick.json", spec));
    const int code = run((data() / "point_cloud_pick.json").string(), "--size 64x64");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();
    EXPECT_NE(rgbAt(shot("pick.png"), 16, 16), kClear);

    const std::vector<Json::Value> picks = events("elementClicked");
    ASSERT_EQ(picks.size(), 4u) << log();
    std::vector<std::string> named;
    uint32_t pickedNodePoints = 0;
    for (size_t k : {0, 1, 3}) {
        const Json::Value& records = picks[k]["event"]["hit-records"];
        ASSERT_EQ(records.size(), 1u) << picks[k].toStyledString();
        EXPECT_EQ(records[0]["layer-id"].asInt(), 5);
        ASSERT_EQ(records[0]["hits"].size(), 1u) << picks[k].toStyledString();
        const Json::Value& node = records[0]["hits"][0]["node-id"];
        EXPECT_EQ(node["subtreeIndex"].asInt(), 0);
        bool held = false;
        for (const auto& n : cloud.nodes)
            held = held || (n.level == node["lod"].asUInt() && n.cell[0] == node["x"].asUInt64() &&
                            n.cell[1] == node["y"].asUInt64() && n.cell[2] == node["z"].asUInt64() && n.points > 0);
        EXPECT_TRUE(held) << node.toStyledString();
        named.push_back(node.toStyledString());
        if (k == 0)
            for (const auto& n : cloud.nodes)
                if (n.level == node["lod"].asUInt() && n.cell[0] == node["x"].asUInt64() &&
                    n.cell[1] == node["y"].asUInt64() && n.cell[2] == node["z"].asUInt64())
                    pickedNodePoints = n.points;
        EXPECT_EQ(records[0]["hits"][0].isMember("node-point-id"), k == 3) << picks[k].toStyledString();
    }
    EXPECT_NE(named[0], named[1]);
    EXPECT_EQ(named[2], named[0]);
    const Json::Value& point = picks[3]["event"]["hit-records"][0]["hits"][0]["node-point-id"];
    EXPECT_TRUE(point.isInt() && point.asInt() >= 0 && point.asUInt() < pickedNodePoints) << point.toStyledString();
    EXPECT_EQ(picks[2]["event"]["hit-records"].size(), 0u) << picks[2].toStyledString();
    EXPECT_EQ(picks[2]["event"]["id"].asInt(), -1);
}

// The single hit of a pick of layer `layer`, or null (with a failure).
const Json::Value* singleHit(const Json::Value& pick, int layer)
{
    const Json::Value& records = pick["event"]["hit-records"];
    if (records.size() != 1 || records[0]["layer-id"].asInt() != layer || records[0]["hits"].size() != 1) {
        ADD_FAILURE() << pick.toStyledString();
        return nullptr;
    }
    return &records[0]["hits"][0];
}

// File identification: a click answers with the input-file id and the
// file-point id the points carry as attributes (every byte of them), by the
// layer's identification mode; the named point lies under the click.
TEST_F(PointCloudScene, ClicksIdentifyInputFilesAndFilePoints)
{
    PointCloudTest::CloudSpec spec;
    spec.pointCount = 30000;
    spec.nodeSize = 4096;
    spec.identifiers = true;
    ASSERT_TRUE(prepare("point_cloud_file_pick.json", spec));
    const int code = run((data() / "point_cloud_file_pick.json").string(), "--size 64x64");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();
    // R follows x and G follows y: the cloud drew as in the other scenes.
    EXPECT_NE(rgbAt(shot("file_pick.png"), 16, 16), kClear);

    const std::vector<Json::Value> picks = events("elementClicked");
    ASSERT_EQ(picks.size(), 5u) << log();
    // Window position (y up, as clicks give it) of a generated point: 5
    // pixels per world unit, the view spans -1.28 .. 11.52 on both axes.
    auto pixelOf = [&](uint32_t pointId, double& px, double& py) {
        const PointCloudTest::GeneratedPoint& p = cloud.points.at(pointId - PointCloudTest::kPointIdBase);
        px = (p.x * 0.01 + 1.28) * 5.0;
        py = (p.y * 0.01 + 1.28) * 5.0;
    };
    struct Expected {
        size_t pick;
        int x, y;
        uint32_t quadrant;  // x >= half: +1, y >= half: +2
        bool file, point;
    };
    const Expected table[] = {{0, 16, 16, 0, true, true},
                              {1, 48, 48, 3, true, true},
                              {3, 48, 16, 1, false, true},
                              {4, 16, 48, 2, true, false}};
    for (const Expected& e : table) {
        SCOPED_TRACE(e.pick);
        const Json::Value* hit = singleHit(picks[e.pick], 5);
        ASSERT_NE(hit, nullptr);
        EXPECT_FALSE(hit->isMember("node-id"));
        EXPECT_EQ(hit->isMember("input-file-id"), e.file) << hit->toStyledString();
        EXPECT_EQ(hit->isMember("file-point-id"), e.point) << hit->toStyledString();
        if (e.file)
            EXPECT_EQ((*hit)["input-file-id"].asUInt(), PointCloudTest::kFileIdBase + e.quadrant);
        if (e.point) {
            const uint32_t id = (*hit)["file-point-id"].asUInt();
            ASSERT_GE(id, PointCloudTest::kPointIdBase);
            ASSERT_LT(id - PointCloudTest::kPointIdBase, cloud.points.size());
            double px = 0, py = 0;
            pixelOf(id, px, py);
            // 3-pixel points: the named point covers the clicked pixel.
            EXPECT_LT(std::abs(px - (e.x + 0.5)), 2.6) << px;
            EXPECT_LT(std::abs(py - (e.y + 0.5)), 2.6) << py;
            EXPECT_EQ(cloud.points[id - PointCloudTest::kPointIdBase].classification, e.quadrant);
        }
    }
    EXPECT_EQ(picks[2]["event"]["hit-records"].size(), 0u) << "beside the cloud";
}

// Point buffers are picked by buffer id, and by buffer and point with node
// point identification.
TEST_F(PointCloudScene, ClicksIdentifyPointBuffersAndTheirPoints)
{
    PointCloudTest::CloudSpec spec;
    spec.pointCount = 100;
    ASSERT_TRUE(prepare("point_buffer_pick.json", spec));
    struct RawPoint {
        float x, y, z;
        uint8_t r, g, b;
    };
    auto write = [&](const char* name, std::vector<RawPoint> points) {
        std::ofstream file(data() / name, std::ios::binary);
        for (const RawPoint& p : points) {
            file.write(reinterpret_cast<const char*>(&p.x), 12);
            file.write(reinterpret_cast<const char*>(&p.r), 3);
        }
    };
    write("points.raw", {{2, 2, 1, 255, 0, 0}, {8, 2, 1, 0, 255, 0}, {5, 8, 1, 0, 0, 255}});
    write("more.raw", {{3, 7, 1, 255, 255, 0}, {6.4f, 3.6f, 2, 0, 255, 255}});
    const int code = run((data() / "point_buffer_pick.json").string(), "--size 64x64");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();

    const std::vector<Json::Value> picks = events("elementClicked");
    ASSERT_EQ(picks.size(), 5u) << log();
    struct Expected {
        int buffer, point;  // point -1: buffer identification
    };
    const Expected table[] = {{2, -1}, {7, -1}, {2, 2}, {7, 1}, {2, 1}};
    for (size_t k = 0; k < picks.size(); ++k) {
        SCOPED_TRACE(k);
        const Json::Value* hit = singleHit(picks[k], 8);
        ASSERT_NE(hit, nullptr);
        EXPECT_EQ((*hit)["buffer-id"].asInt(), table[k].buffer) << hit->toStyledString();
        EXPECT_EQ(hit->isMember("buffer-point-id"), table[k].point >= 0);
        if (table[k].point >= 0)
            EXPECT_EQ((*hit)["buffer-point-id"].asInt(), table[k].point);
    }
}

} // namespace

namespace {

// A cloud in longitude and latitude (0 to 10.24 degrees) drawn by a composite
// in web mercator: the layer's projection places it with the local affine
// reprojection, and getInfo reports its box in the composite's projection.
TEST_F(PointCloudScene, LayerProjectionPlacesTheCloudInTheCompositeProjection)
{
    PointCloudTest::CloudSpec spec;
    spec.pointCount = 20000;
    ASSERT_TRUE(prepare("point_cloud_reprojection.json", spec));
    const int code = run((data() / "point_cloud_reprojection.json").string(), "--size 64x64");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();
    // Reprojected, the cloud covers the middle of the view (about 52 of 64
    // pixels); in its own coordinates it is a dot near the mercator origin.
    auto drawnShare = [](const OrqTesting::Image& image, int x0, int y0, int x1, int y1) {
        int drawn = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                drawn += near(rgbAt(image, x, y), kClear, 2) ? 0 : 1;
        return double(drawn) / double((x1 - x0) * (y1 - y0));
    };
    const OrqTesting::Image approximate = shot("approximate.png");
    const OrqTesting::Image unprojected = shot("unprojected.png");
    ASSERT_EQ(approximate.width, 64);
    ASSERT_EQ(unprojected.width, 64);
    EXPECT_GT(drawnShare(approximate, 12, 12, 52, 52), 0.5);
    EXPECT_EQ(drawnShare(approximate, 0, 0, 4, 4), 0.0);
    EXPECT_EQ(drawnShare(unprojected, 12, 12, 52, 52), 0.0);

    const double metresPerDegree = 6378137.0 * 3.14159265358979323846 / 180.0;
    bool sawInfo = false;
    // The getInfo answer, wherever the reply line nests it.
    std::function<const Json::Value*(const Json::Value&)> findInfo = [&](const Json::Value& v) -> const Json::Value* {
        if (v.isObject() && v.isMember("center-projected"))
            return &v;
        if (v.isObject() || v.isArray())
            for (const Json::Value& child : v)
                if (const Json::Value* found = findInfo(child))
                    return found;
        return nullptr;
    };
    for (const Json::Value& line : replies()) {
        const Json::Value* info = findInfo(line);
        if (!info)
            continue;
        sawInfo = true;
        const Json::Value& centre = (*info)["center"];
        const Json::Value& projected = (*info)["center-projected"];
        EXPECT_NEAR(projected[0].asDouble(), centre[0].asDouble() * metresPerDegree, 1.0) << info->toStyledString();
        EXPECT_GT(projected[1].asDouble(), centre[1].asDouble() * metresPerDegree);
        const Json::Value& box = (*info)["bounding-box-projected"];
        EXPECT_NEAR(box["max"][0].asDouble(), (*info)["bounding-box"]["max"][0].asDouble() * metresPerDegree, 1.0);
    }
    EXPECT_TRUE(sawInfo) << log();
}

} // namespace

namespace {

// A memory budget of 1 MB holds the three-point buffer but not the large
// one: the buffer with the smaller id (the large one) is evicted.
TEST_F(PointCloudScene, PointBuffersOverTheMemoryBudgetAreEvictedSmallestIdFirst)
{
    PointCloudTest::CloudSpec spec;
    spec.pointCount = 100;
    ASSERT_TRUE(prepare("point_buffer_budget.json", spec));
    struct RawPoint {
        float x, y, z;
        uint8_t r, g, b;
    };
    auto writeRaw = [](const fs::path& path, const std::vector<RawPoint>& points) {
        std::ofstream file(path, std::ios::binary);
        for (const RawPoint& p : points) {
            file.write(reinterpret_cast<const char*>(&p.x), 12);
            file.write(reinterpret_cast<const char*>(&p.r), 3);
        }
    };
    writeRaw(data() / "points.raw", {{2, 2, 1, 255, 0, 0}, {8, 2, 1, 0, 255, 0}, {5, 8, 1, 0, 0, 255}});
    // 70 000 points of 16 bytes on the device: more than the budget of 1 MB.
    std::vector<RawPoint> big;
    for (int k = 0; k < 70000; ++k)
        big.push_back({1.0f + float(k % 20) * 0.1f, 6.0f + float(k / 20 % 20) * 0.1f, 1, 255, 255, 0});
    writeRaw(data() / "big.raw", big);
    const int code = run((data() / "point_buffer_budget.json").string(), "--size 64x64");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();
    auto pixel = [](const OrqTesting::Image& image, double x, double y) {
        return rgbAt(image, int(x * 6.25), int(64 - y * 6.25));
    };
    const OrqTesting::Image shot = this->shot("budget.png");
    ASSERT_EQ(shot.width, 64);
    EXPECT_EQ(pixel(shot, 2, 2), (std::array<int, 3>{255, 0, 0}));
    EXPECT_EQ(pixel(shot, 8, 2), (std::array<int, 3>{0, 255, 0}));
    EXPECT_EQ(pixel(shot, 2, 7), kClear) << "the evicted buffer";
    EXPECT_EQ(pixel(shot, 1.5, 6.5), kClear) << "the evicted buffer";
}

} // namespace

#include <proj.h>

#include <cmath>
#include <cstdio>

namespace {

// Longitude and latitude (or another system) to web mercator (and back) by
// PROJ itself.
class MercatorByProj {
public:
    explicit MercatorByProj(const char* from = "EPSG:4326")
    {
        context_ = proj_context_create();
        PJ* raw = proj_create_crs_to_crs(context_, from, "EPSG:3857", nullptr);
        op_ = raw ? proj_normalize_for_visualization(context_, raw) : nullptr;
        if (raw)
            proj_destroy(raw);
    }
    ~MercatorByProj()
    {
        if (op_)
            proj_destroy(op_);
        proj_context_destroy(context_);
    }
    bool valid() const { return op_ != nullptr; }
    void forward(double lon, double lat, double& x, double& y) const
    {
        const PJ_COORD c = proj_trans(op_, PJ_FWD, proj_coord(lon, lat, 0, 0));
        x = c.xy.x;
        y = c.xy.y;
    }
    double latitudeAt(double y) const { return proj_trans(op_, PJ_INV, proj_coord(0, y, 0, 0)).lp.phi; }

private:
    PJ_CONTEXT* context_ = nullptr;
    PJ* op_ = nullptr;
};

// Writes the script at from to the path to with its "@X@" and "@Y@" markers
// (quoted) replaced by the point looked at closely.
void fillCloseUpPoint(const fs::path& from, const fs::path& to, double x, double y)
{
    std::string script = OrqTesting::readText(from);
    for (const auto& [token, value] : {std::pair<std::string, double>{"\"@X@\"", x}, {"\"@Y@\"", y}}) {
        char text[64];
        std::snprintf(text, sizeof text, "%.3f", value);
        for (size_t at; (at = script.find(token)) != std::string::npos;)
            script.replace(at, token.size(), text);
    }
    std::ofstream(to, std::ios::trunc) << script;
}

// A cloud in longitude and latitude (0 to 81.92 degrees) drawn by a composite
// in web mercator with the precise projection mode: every point is moved on
// its own, so rows of the picture follow the latitudes PROJ gives (a local
// affine map around the centre is off by millions of metres up there), and a
// single point seen through a window of 320 m lies where PROJ puts it.
TEST_F(PointCloudScene, PreciseProjectionMovesEveryPointAsProjDoes)
{
    const MercatorByProj proj;
    ASSERT_TRUE(proj.valid());
    PointCloudTest::CloudSpec spec;
    spec.pointCount = 20000;
    spec.scale = 0.08;
    spec.identifiers = true;
    ASSERT_TRUE(prepare("point_cloud_precise.json", spec));
    // The point looked at closely: the northernmost one.
    size_t chosen = 0;
    for (size_t i = 0; i < cloud.points.size(); ++i)
        if (cloud.points[i].y > cloud.points[chosen].y)
            chosen = i;
    const PointCloudTest::GeneratedPoint& p = cloud.points[chosen];
    double px = 0, py = 0;
    proj.forward(p.x * spec.scale, p.y * spec.scale, px, py);
    fillCloseUpPoint(data() / "point_cloud_precise.json", data() / "point_cloud_precise.json", px, py);
    const int code = run((data() / "point_cloud_precise.json").string(), "--size 64x64");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();

    // Whole cloud: 64 pixels over x 0 .. 9.6e6 m and y 0 .. 17.6e6 m. Green
    // follows latitude: in each row it matches PROJ's latitude of the row's
    // centre; the rows above 11e6 m (where the affine map ends) are drawn.
    for (const char* name : {"precise.png", "source_y.png"}) {
        SCOPED_TRACE(name);
        const OrqTesting::Image image = shot(name);
        ASSERT_EQ(image.width, 64);
        int rowsChecked = 0;
        for (int row = 2; row < 62; row += 4) {
            const double y = (63.5 - row) / 64.0 * 17600000.0;
            const double lat = proj.latitudeAt(y);
            if (lat < 1.0 || lat > 80.5)
                continue;
            const std::array<int, 3> rgb = rgbAt(image, 20, row);
            ASSERT_NE(rgb, kClear) << "row " << row;
            EXPECT_NEAR(rgb[1], lat / 81.92 * 255.0, 12.0) << "row " << row << " latitude " << lat;
            ++rowsChecked;
        }
        EXPECT_GE(rowsChecked, 12);
    }
    expectGolden("precise.png", "point_cloud_precise.golden.png", 3, 20);

    // Close up: the one point in view is drawn at the centre (3-pixel point,
    // 5 m a pixel), and a click there names it.
    const OrqTesting::Image zoomed = shot("zoomed.png");
    expectOnePointAt(zoomed, 32.0, 32.0);
    const std::vector<Json::Value> picks = events("elementClicked");
    ASSERT_EQ(picks.size(), 1u) << log();
    const Json::Value* hit = singleHit(picks[0], 5);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ((*hit)["file-point-id"].asUInt(), p.pointId);

    // The affine map of the approximate mode puts the point elsewhere.
    const OrqTesting::Image approximate = shot("zoomed_approximate.png");
    ASSERT_EQ(approximate.width, 64);
    int approximateDrawn = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            approximateDrawn += rgbAt(approximate, x, y) != kClear ? 1 : 0;
    EXPECT_EQ(approximateDrawn, 0);
}

// Marker points of a raw buffer in UTM zone 32N (eastings 200 to 800 km,
// northings 0 to 8000 km) drawn by a composite in web mercator with the
// precise projection mode: each lies on the pixel where PROJ puts it (a local
// affine map around the buffer's pivot is off by hundreds of kilometres at
// the corners), also seen through a window of 320 m; position inputs read
// the buffer's own northings. The approximate mode puts the far markers
// elsewhere.
TEST_F(PointCloudScene, PreciseProjectionMovesEveryBufferPointAsProjDoes)
{
    const MercatorByProj proj("EPSG:32632");
    ASSERT_TRUE(proj.valid());
    fs::remove_all(data());
    fs::create_directories(data());
    struct Marker {
        double east, north;
        std::array<int, 3> rgb;
        double x = 0, y = 0;   // web mercator by PROJ
    };
    std::vector<Marker> markers;
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            markers.push_back({200000.0 + 300000.0 * col, 4000000.0 * row, {40 + 100 * col, 40 + 100 * row, 200}});
    {
        // X, Y, Z as floats relative to the pivot (500 km, 4000 km), then R, G, B.
        std::ofstream file(data() / "markers.raw", std::ios::binary);
        for (Marker& m : markers) {
            proj.forward(m.east, m.north, m.x, m.y);
            const float xyz[3] = {float(m.east - 500000.0), float(m.north - 4000000.0), 0.0f};
            const uint8_t rgb[3] = {uint8_t(m.rgb[0]), uint8_t(m.rgb[1]), uint8_t(m.rgb[2])};
            file.write(reinterpret_cast<const char*>(xyz), 12);
            file.write(reinterpret_cast<const char*>(rgb), 3);
        }
    }
    const Marker& farMarker = markers.back();
    fillCloseUpPoint(scenes / "point_buffer_precise.json", data() / "point_buffer_precise.json", farMarker.x,
                     farMarker.y);
    const int code = run((data() / "point_buffer_precise.json").string(), "--size 64x64");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();

    // The overview: x -0.2e6 .. 2.2e6 m and y -0.5e6 .. 12.5e6 m on 64 pixels.
    auto at = [](const OrqTesting::Image& image, const Marker& m) {
        return rgbAt(image, int((m.x + 200000.0) / 2400000.0 * 64.0), int((12500000.0 - m.y) / 13000000.0 * 64.0));
    };
    const OrqTesting::Image precise = shot("precise.png");
    ASSERT_EQ(precise.width, 64);
    for (const Marker& m : markers)
        EXPECT_TRUE(near(at(precise, m), m.rgb, 3)) << "marker at " << m.east << ", " << m.north;
    expectGolden("precise.png", "point_buffer_precise.golden.png", 3, 4);

    // Green from the northing the buffer was given (0, 4000 km, 8000 km over
    // 0 .. 8000 km), not from the moved point's mercator y (4.3e6 m for the
    // middle row, green 137).
    const OrqTesting::Image sourceY = shot("source_y.png");
    for (const Marker& m : markers) {
        const std::array<int, 3> expected = {m.rgb[0], int(std::lround(m.north / 8000000.0 * 255.0)), m.rgb[2]};
        EXPECT_TRUE(near(at(sourceY, m), expected, 3)) << "marker at " << m.east << ", " << m.north;
    }

    // Close up (5 m a pixel): the far marker is drawn at the centre. A
    // pre-transform 20 m east moves it before the projection: 65 m east in
    // web mercator up there (20 m after it).
    double shiftedX = 0, shiftedY = 0;
    proj.forward(farMarker.east + 20.0, farMarker.north, shiftedX, shiftedY);
    const std::pair<const char*, std::pair<double, double>> closeUps[] = {
        {"zoomed.png", {32.0, 32.0}},
        {"shifted.png", {32.0 + (shiftedX - farMarker.x) / 5.0, 32.0 - (shiftedY - farMarker.y) / 5.0}}};
    ASSERT_GT(closeUps[1].second.first, 42.0);
    for (const auto& [name, centre] : closeUps) {
        SCOPED_TRACE(name);
        expectOnePointAt(shot(name), centre.first, centre.second);
    }

    // The affine map around the pivot: the markers are drawn, the far row
    // away from where PROJ puts it.
    const OrqTesting::Image approximate = shot("approximate.png");
    ASSERT_EQ(approximate.width, 64);
    int approximateDrawn = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            approximateDrawn += rgbAt(approximate, x, y) != kClear ? 1 : 0;
    EXPECT_GT(approximateDrawn, 0);
    for (size_t i = 6; i < markers.size(); ++i)
        EXPECT_FALSE(near(at(approximate, markers[i]), markers[i].rgb, 3)) << "marker " << i;
}

} // namespace
