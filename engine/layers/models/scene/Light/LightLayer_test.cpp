#include "Light/LightLayer.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Tarv/EngineLog.h"
#include "Utils/ChunkFile.h"
#include "Utils/FullDiskLimit.h"

namespace {

Json::Value parse(const std::string& text)
{
    Json::Value value;
    std::istringstream(text) >> value;
    return value;
}

uint32_t word(const std::vector<uint8_t>& bytes, size_t at)
{
    uint32_t w = 0;
    std::memcpy(&w, &bytes[at], 4);
    return w;
}

float floatAt(const std::vector<uint8_t>& bytes, size_t at)
{
    float f = 0;
    std::memcpy(&f, &bytes[at], 4);
    return f;
}

class LightLayerTest : public ::testing::Test {
protected:
    void SetUp() override { layer.registerCommands(); }
    // The reply object of a command, and its result.
    bool run(const std::string& name, const std::string& params, Json::Value* reply = nullptr)
    {
        Json::Value replies;
        const bool ok = layer.executeCommand(name, parse(params), replies);
        if (reply)
            *reply = replies.isArray() && !replies.empty() ? replies[replies.size() - 1] : replies;
        return ok;
    }
    Light::LightLayer layer{5};
};

TEST_F(LightLayerTest, LightIdsAreRecordIndicesAndRemovedOnesAreReused)
{
    Json::Value reply;
    ASSERT_TRUE(run("addPointlightCloud", R"({"id": 2, "defaultColor": [1, 0.5, 0, 1]})", &reply));
    EXPECT_TRUE(reply["valid"].asBool());
    EXPECT_FALSE(run("addPointlightCloud", R"({"id": 2})", &reply));
    EXPECT_EQ(reply["error-message"].asString(), "Error creating pointlight cloud.");
    ASSERT_TRUE(run("addPointlight", R"({"lightcloudId": 2, "localPosition": [1, 2, 3], "range": 5})", &reply));
    EXPECT_EQ(reply["id"].asInt(), 0);
    ASSERT_TRUE(run("addPointlight", R"({"lightcloudId": 2, "localPosition": [4, 5, 6], "range": 7,
                                          "color": [0, 0, 1, 1]})", &reply));
    EXPECT_EQ(reply["id"].asInt(), 1);
    Render::RenderableLightCloud* c = layer.cloud(2);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->packedData.size(), 48u);
    // The default colour packs as bytes r, g, b, a.
    EXPECT_EQ(word(c->packedData, 0), 0xFF007FFFu);
    EXPECT_EQ(floatAt(c->packedData, 8), 2.0f);
    EXPECT_EQ(floatAt(c->packedData, 16), 5.0f);
    EXPECT_EQ(word(c->packedData, 24), 0xFFFF0000u);
    ASSERT_TRUE(run("removePointlight", R"({"lightcloudId": 2, "id": 0})", &reply));
    EXPECT_EQ(floatAt(c->packedData, 16), 0.0f);  // a dark light of range 0
    // A removed light is neither removed again (two later lights would get
    // its id) nor modified.
    for (const char* twice : {"removePointlight", "modifyPointlight"}) {
        EXPECT_FALSE(run(twice, R"({"lightcloudId": 2, "id": 0, "localPosition": [9, 9, 9], "range": 3})", &reply));
        EXPECT_EQ(reply["error-message"].asString(),
                  std::string(twice) + ": light 0 of light cloud 2 was removed; it is given to the next light added.");
    }
    EXPECT_EQ(floatAt(c->packedData, 16), 0.0f);
    ASSERT_TRUE(run("addPointlight", R"({"lightcloudId": 2, "localPosition": [0, 0, 0], "range": 1})", &reply));
    EXPECT_EQ(reply["id"].asInt(), 0);
    ASSERT_TRUE(run("addPointlight", R"({"lightcloudId": 2, "localPosition": [0, 0, 0], "range": 1})", &reply));
    EXPECT_EQ(reply["id"].asInt(), 2) << "a new record, not the reused one again";
    ASSERT_TRUE(run("removePointlight", R"({"lightcloudId": 2, "id": 2})", &reply));
    EXPECT_EQ(c->lightCount, 3);
    // Modify without a colour: back to the cloud's default.
    ASSERT_TRUE(run("modifyPointlight", R"({"lightcloudId": 2, "id": 1, "localPosition": [4, 5, 6], "range": 7})"));
    EXPECT_EQ(word(c->packedData, 24), 0xFF007FFFu);
    // Wrong clouds, kinds and ids.
    EXPECT_FALSE(run("addPointlight", R"({"lightcloudId": 9, "localPosition": [0, 0, 0], "range": 1})", &reply));
    EXPECT_EQ(reply["error-message"].asString(), "Lightcloud id not found when adding light instance.");
    EXPECT_FALSE(run("addSpotlight", R"({"lightcloudId": 2, "localPosition": [0, 0, 0], "localDirection": [0, 0, 1],
                                         "angle": 30, "range": 1})", &reply));
    EXPECT_EQ(reply["error-message"].asString(), "Error creating light geometry.");
    EXPECT_FALSE(run("modifyPointlight", R"({"lightcloudId": 2, "id": 7, "localPosition": [0, 0, 0], "range": 1})"));
    EXPECT_FALSE(run("addPointlight", R"({"lightcloudId": 2, "range": 1})"));
    EXPECT_FALSE(run("addSpotlight", R"({"lightcloudId": 2, "localPosition": [0, 0, 0]})"));
    EXPECT_FALSE(run("remove", R"({"id": 8})", &reply));
    EXPECT_EQ(reply["error-message"].asString(), "Error removing light cloud.");
    EXPECT_EQ(c->lightCount, 3);
}

TEST_F(LightLayerTest, MatricesPlaceCloudsAndLightsKeepTheirLayerPosition)
{
    Json::Value reply;
    EXPECT_FALSE(run("setMatrix", R"({"matrix": [1, 2, 3, 1]})", &reply));
    EXPECT_FALSE(reply["complete"].asBool());
    ASSERT_TRUE(run("addSpotlightCloud", "{}"));  // id -1
    ASSERT_TRUE(run("setMatrix", R"({"lightcloudId": -1, "matrix": [10, 0, 0, 1]})", &reply));
    EXPECT_TRUE(reply["complete"].asBool());
    Render::RenderableLightCloud* c = layer.cloud(-1);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->modelMatrix.m[12], 10);
    ASSERT_TRUE(run("addSpotlight", R"({"localPosition": [12, 0, 0], "localDirection": [0, 0, 2], "angle": 90,
                                        "range": 4})", &reply));
    EXPECT_EQ(floatAt(c->packedData, 4), 2.0f);   // in the cloud's own coordinates
    EXPECT_EQ(floatAt(c->packedData, 24), 1.0f);  // direction normalised
    EXPECT_NEAR(floatAt(c->packedData, 32), 1.5707963f, 1e-6);
    // Three numbers are no group: the identity.
    ASSERT_TRUE(run("setMatrix", R"({"matrix": [1, 2, 3]})"));
    EXPECT_TRUE(c->modelMatrix.isIdentity());
    // A singular placement cannot take new lights.
    ASSERT_TRUE(run("setMatrix", R"({"matrix": [0,0,0,0, 0,0,0,0, 0,0,0,0, 0,0,0,1]})"));
    EXPECT_FALSE(run("addSpotlight", R"({"localPosition": [0, 0, 0], "localDirection": [0, 0, 1], "angle": 1,
                                         "range": 1})"));
    ASSERT_TRUE(run("addLights", R"({"lightsourcesUrl": ""})", &reply));
    EXPECT_TRUE(reply["valid"].asBool());
    EXPECT_EQ(layer.pendingLoads, 0);
}

TEST_F(LightLayerTest, ExportAndReadBack)
{
    std::vector<uint8_t> bytes = layer.exportBytes();
    ASSERT_EQ(bytes.size(), 36u);  // outer chunk, header and an empty version-2 light list
    EXPECT_EQ(word(bytes, 0), 0x92817364u);
    EXPECT_EQ(word(bytes, 4), 28u);
    EXPECT_EQ(word(bytes, 8), 0x52444846u);
    EXPECT_EQ(word(bytes, 28), 4u);
    EXPECT_EQ(word(bytes, 32), 2u);

    ASSERT_TRUE(run("addPointlightCloud", R"({"id": 3})"));
    ASSERT_TRUE(run("addPointlight", R"({"lightcloudId": 3, "localPosition": [1, 1, 1], "range": 2})"));
    ASSERT_TRUE(run("addPointlight", R"({"lightcloudId": 3, "localPosition": [2, 2, 2], "range": 3})"));
    bytes = layer.exportBytes();
    EXPECT_EQ(word(bytes, 36), Utils::chunkTag("CLUD"));
    EXPECT_EQ(word(bytes, 40), 4u);
    EXPECT_EQ(word(bytes, 44), 3u);
    EXPECT_EQ(word(bytes, 48), Utils::chunkTag("PL01"));
    EXPECT_EQ(word(bytes, 52), 48u);
    // Reading the export into the same clouds appends every light again.
    EXPECT_TRUE(layer.readLightFile(bytes.data(), bytes.size()));
    EXPECT_EQ(layer.cloud(3)->lightCount, 4);
    EXPECT_EQ(layer.cloud(3)->packedData.size(), 96u);

    // The export goes to the configured file, written whole.
    const std::string path = ::testing::TempDir() + "lights-" + std::to_string(getpid()) + ".bin";
    ASSERT_TRUE(run("configure", "{\"binaryExportFilename\": \"" + path + "\"}"));
    ASSERT_TRUE(run("addPointlight", R"({"lightcloudId": 3, "localPosition": [0, 0, 0], "range": 1})"));
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(stored, layer.exportBytes());
    std::filesystem::remove(path);
    // Pending loads hold the export back.
    layer.pendingLoads = 2;
    EXPECT_FALSE(layer.writeBinaryExport());
    EXPECT_TRUE(layer.readLightFile(bytes.data(), 0));
    EXPECT_EQ(layer.pendingLoads, 1);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(layer.readLightFile(bytes.data(), 0));
    EXPECT_TRUE(std::filesystem::exists(path));
    std::filesystem::remove(path);
}

std::vector<uint8_t> version1File(int32_t cloud, uint32_t count, bool withPositions)
{
    Utils::ChunkWriter w;
    w.beginChunk(0x92817364u);
    w.beginChunk(Utils::chunkTag("FHDR"));
    w.writeWord(0);
    w.writeWord(0);
    w.endChunk();
    w.beginChunk(Utils::chunkTag("LIGT"));
    w.writeWord(1);
    w.beginChunk(Utils::chunkTag("CLUD"));
    w.writeWord(static_cast<uint32_t>(cloud));
    w.writeWord(count);
    w.endChunk();
    if (withPositions) {
        w.beginChunk(Utils::chunkTag("EPOS"));
        for (uint32_t i = 0; i < 3 * count; ++i) {
            const float f = static_cast<float>(i);
            uint32_t bits;
            std::memcpy(&bits, &f, 4);
            w.writeWord(bits);
        }
        w.endChunk();
        w.beginChunk(Utils::chunkTag("RANG"));
        for (uint32_t i = 0; i < count; ++i)
            w.writeWord(0x40000000u);  // 2.0
        w.endChunk();
    }
    w.endChunk();
    w.endChunk();
    return w.bytes();
}

TEST_F(LightLayerTest, VersionOneFilesAndBadData)
{
    ASSERT_TRUE(run("addPointlightCloud", R"({"id": 4})"));
    // A cloud the layer does not have: nothing loaded, still read without error.
    std::vector<uint8_t> file = version1File(7, 2, true);
    EXPECT_TRUE(layer.readLightFile(file.data(), file.size()));
    EXPECT_EQ(layer.cloud(4)->lightCount, 0);
    file = version1File(4, 2, true);
    EXPECT_TRUE(layer.readLightFile(file.data(), file.size()));
    Render::RenderableLightCloud* c = layer.cloud(4);
    EXPECT_EQ(c->lightCount, 2);
    EXPECT_EQ(floatAt(c->packedData, 24 + 4), 3.0f);
    EXPECT_EQ(floatAt(c->packedData, 24 + 16), 2.0f);
    // A count no file of this size could hold, and truncated data at every length.
    file = version1File(4, 0xFFFFFFFFu, false);
    EXPECT_FALSE(layer.readLightFile(file.data(), file.size()));
    EXPECT_EQ(c->lightCount, 2);
    file = version1File(4, 3, true);
    for (size_t cut = 0; cut < file.size(); ++cut)
        layer.readLightFile(file.data(), cut);
    // An unknown version loads nothing and reports it.
    file = version1File(4, 1, true);
    file[32] = 9;
    const int32_t before = c->lightCount;
    EXPECT_FALSE(layer.readLightFile(file.data(), file.size()));
    EXPECT_EQ(c->lightCount, before);
}

// The engine's log lines while alive.
struct LightExportLog {
    static std::vector<std::string>& lines()
    {
        static std::vector<std::string> all;
        return all;
    }
    LightExportLog()
    {
        lines().clear();
        Tarv::setLogCallback([](int, const char* text) { lines().push_back(text); });
    }
    ~LightExportLog() { Tarv::setLogCallback(nullptr); }
    int count(const std::string& part) const
    {
        int n = 0;
        for (const auto& line : lines())
            n += line.find(part) != std::string::npos;
        return n;
    }
};

struct LightExportFolder {
    LightExportFolder()
        : path(::testing::TempDir() + "light-export-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name())
    {
        std::filesystem::create_directories(path);
    }
    ~LightExportFolder() { std::filesystem::remove_all(path); }
    std::string listing() const
    {
        std::string names;
        for (const auto& e : std::filesystem::recursive_directory_iterator(path))
            names += e.path().filename().string() + " ";
        return names;
    }
    std::string path;
};

std::string lightExportText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The warning of a command's reply ("" without one).
std::string lightWarningOf(const Json::Value& replies)
{
    if (replies.isObject() && replies.isMember("warning"))
        return replies["warning"].asString();
    if (replies.isArray())
        for (const Json::Value& r : replies)
            if (!lightWarningOf(r).empty())
                return lightWarningOf(r);
    return "";
}

// An export that cannot be written (its folder missing, a folder in the
// file's place, a full disk): every added light is still added and its reply
// names the file and the system's reason, the log says so once for the run
// of failures, no temporary file stays and a file already there stays whole.
// Once the export can be written again it is, and a later failure is logged
// anew.
TEST_F(LightLayerTest, AnExportThatCannotBeWrittenIsReportedAndLeavesNothingBehind)
{
    struct Case {
        const char* name;
        const char* file;  // under the folder
        bool folderInPlace, fullDisk;
        const char* reason;
    };
    const Case cases[] = {
        {"folder missing", "absent/lights.bin", false, false, "No such file or directory"},
        {"folder in the file's place", "lights.bin", true, false, "Is a directory"},
        {"full disk", "lights.bin", false, true, "File too large"},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        LightExportFolder folder;
        const std::string path = folder.path + "/" + t.file;
        const std::string old = "an export written before";
        if (t.folderInPlace)
            std::filesystem::create_directory(path);
        else if (t.fullDisk)
            std::ofstream(path, std::ios::binary) << old;
        Light::LightLayer lights{6};
        lights.registerCommands();
        Json::Value replies;
        ASSERT_TRUE(lights.executeCommand("addPointlightCloud", parse(R"({"id": 1})"), replies));
        replies = Json::Value();
        ASSERT_TRUE(lights.executeCommand("configure", parse("{\"binaryExportFilename\": \"" + path + "\"}"),
                                          replies));
        LightExportLog log;
        {
            std::unique_ptr<TestSupport::FullDiskLimit> full(t.fullDisk ? new TestSupport::FullDiskLimit : nullptr);
            for (int i = 0; i < 2; ++i) {
                replies = Json::Value();
                ASSERT_TRUE(lights.executeCommand(
                    "addPointlight", parse(R"({"lightcloudId": 1, "localPosition": [1, 2, 3], "range": 2})"),
                    replies));
                const std::string warning = lightWarningOf(replies);
                EXPECT_NE(warning.find("light " + std::to_string(i) + " of light cloud 1 was added"),
                          std::string::npos)
                    << warning;
                EXPECT_NE(warning.find("cannot write " + path + ": " + t.reason), std::string::npos) << warning;
            }
        }
        EXPECT_EQ(lights.cloud(1)->lightCount, 2);
        EXPECT_EQ(log.count("the light export is not written: cannot write " + path + ": " + t.reason), 1);
        EXPECT_EQ(folder.listing().find(".part"), std::string::npos) << folder.listing();
        if (t.fullDisk)
            EXPECT_EQ(lightExportText(path), old);
        if (!t.fullDisk)
            continue;
        // The disk has room again: the next light writes the whole export, and
        // the next failure is a new run.
        replies = Json::Value();
        ASSERT_TRUE(lights.executeCommand(
            "addPointlight", parse(R"({"lightcloudId": 1, "localPosition": [0, 0, 0], "range": 1})"), replies));
        EXPECT_EQ(lightWarningOf(replies), "");
        const std::vector<uint8_t> now = lights.exportBytes();
        EXPECT_EQ(lightExportText(path), std::string(now.begin(), now.end()));
        {
            TestSupport::FullDiskLimit full;
            EXPECT_FALSE(lights.writeBinaryExport());
        }
        EXPECT_EQ(log.count("the light export is not written"), 2);
    }
}

} // namespace
