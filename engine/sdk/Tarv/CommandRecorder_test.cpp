#include "Tarv/CommandRecorder.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "Tarv/SdkTestSupport.h"
#include "Tarv/kTerra.h"
#include "Utils/FullDiskLimit.h"

namespace {

namespace fs = std::filesystem;
using Tarv::kTerra::CommandRecorder;

// The records of a recording, in order.
std::vector<Json::Value> readRecords(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Json::Value> records;
    size_t at = 0;
    while (at + 4 <= bytes.size()) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
        const size_t n = p[0] | p[1] << 8 | p[2] << 16 | size_t(p[3]) << 24;
        EXPECT_LE(at + 4 + n, bytes.size());
        Json::Value value;
        std::string errors;
        std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
        EXPECT_TRUE(reader->parse(bytes.data() + at + 4, bytes.data() + at + 4 + n, &value, &errors)) << errors;
        records.push_back(value);
        at += 4 + n;
    }
    EXPECT_EQ(at, bytes.size()) << "nothing after the last record";
    return records;
}

// The one recording named prefix + digits + ".json" in the folder.
std::string findRecording(const fs::path& folder, const std::string& prefix)
{
    std::string found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > prefix.size() + 5 && name.compare(0, prefix.size(), prefix) == 0 &&
            name.compare(name.size() - 5, 5, ".json") == 0 &&
            name.find_first_not_of("0123456789", prefix.size()) == name.size() - 5) {
            EXPECT_TRUE(found.empty()) << "two recordings";
            found = entry.path().string();
        }
    }
    return found;
}

class CommandRecorderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "orq_replay_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        SdkTesting::installFakeRenderer();
    }
    void TearDown() override
    {
        Tarv::kTerra::destroy();
        SdkTesting::removeFakeRenderer();
        fs::remove_all(folder);
    }
    std::string folder;
};

TEST_F(CommandRecorderTest, RecordsEveryEntryCallUntilTheFirstContextGoes)
{
    const std::string replay = folder + "/replays/";
    const std::string init = "{\"replayFile\": \"" + replay + "\"}";
    ASSERT_TRUE(Tarv::kTerra::initialize(init));
    ASSERT_NE(CommandRecorder::active(), nullptr);
    EXPECT_TRUE(fs::is_directory(replay + "virtual"));

    const int context = Tarv::kTerra::createContext({}, nullptr);
    ASSERT_NE(context, -1);
    Tarv::kTerra::ContextParameters unknown;
    unknown.rendererType = 2;
    EXPECT_EQ(Tarv::kTerra::createContext(unknown, nullptr), -1);
    std::string reply;
    Tarv::kTerra::execute(context, "{\"command\": \"setEnv\", \"flag\": \"on\"}", reply);
    Tarv::kTerra::execute(context, "{\"command\": \"setInternetOnline\", \"online\": \"$(flag)\"}", reply);
    Tarv::kTerra::render(context, -1);
    Tarv::kTerra::destroyContext(context);
    Tarv::kTerra::execute(-1, "{\"command\": \"getInternetOnline\"}", reply);

    const std::string file = findRecording(replay, "");
    ASSERT_FALSE(file.empty());
    const std::vector<Json::Value> records = readRecords(file);
    std::vector<std::string> kinds;
    for (const Json::Value& r : records)
        kinds.push_back(r["command"].asString());
    EXPECT_EQ(kinds, (std::vector<std::string>{"replayStart", "initialize", "createContext", "createContext",
                                               "executeOnInstance", "executeOnInstance", "render", "destroyContext"}));
    ASSERT_EQ(records.size(), 8u);
    EXPECT_EQ(records[0]["version"].asInt(), CommandRecorder::kVersion);
    EXPECT_EQ(records[1]["json"].asString(), init);
    EXPECT_TRUE(records[1]["stamp"].isIntegral());
    EXPECT_EQ(records[2]["context"].asInt(), context);
    EXPECT_EQ(records[3]["context"].asInt(), -1);
    EXPECT_EQ(records[5]["json"].asString(), "{\"command\": \"setInternetOnline\", \"online\": \"on\"}");
    EXPECT_EQ(records[6]["id"].asInt(), -1);
    EXPECT_EQ(records[7]["context"].asInt(), context);
}

TEST_F(CommandRecorderTest, PrefixWithoutSeparatorAndUnwritableLocations)
{
    // Without a trailing separator the text is a file-name prefix beside the folder of that name.
    ASSERT_TRUE(Tarv::kTerra::initialize("{\"replayFile\": \"" + folder + "/run\"}"));
    ASSERT_NE(CommandRecorder::active(), nullptr);
    EXPECT_TRUE(fs::is_directory(folder + "/run/virtual"));
    EXPECT_FALSE(findRecording(folder, "run").empty());
    ASSERT_TRUE(Tarv::kTerra::destroy());
    EXPECT_EQ(CommandRecorder::active(), nullptr);

    std::ofstream(folder + "/plain-file") << "x";
    SdkTesting::LogRecorder log;
    ASSERT_TRUE(Tarv::kTerra::initialize("{\"replayFile\": \"" + folder + "/plain-file/sub/\"}"));
    EXPECT_EQ(CommandRecorder::active(), nullptr);
    // The run goes on unrecorded, and the log says why.
    bool said = false;
    for (const auto& line : log.lines())
        said |= line.first == Tarv::LogWarning &&
                line.second.find("replay file " + folder + "/plain-file/sub/") != std::string::npos &&
                line.second.find(".json cannot be written: Not a directory; the run is not recorded") !=
                    std::string::npos;
    EXPECT_TRUE(said);
}

// A disk that fills up while the run is recorded: the log names the file
// and the system's reason once, the recording ends with the last whole
// record (the one cut off taken off again), and calls after the disk has
// room again add nothing to it.
TEST_F(CommandRecorderTest, ARecordThatCannotBeWrittenEndsTheRecordingWithItsWholeRecords)
{
    const std::string replay = folder + "/full/";
    ASSERT_TRUE(Tarv::kTerra::initialize("{\"replayFile\": \"" + replay + "\"}"));
    ASSERT_NE(CommandRecorder::active(), nullptr);
    const std::string file = CommandRecorder::active()->fileName();
    std::string reply;
    SdkTesting::LogRecorder log;
    {
        TestSupport::FullDiskLimit full;
        Tarv::kTerra::execute(-1, "{\"command\": \"getInternetOnline\"}", reply);
        Tarv::kTerra::execute(-1, "{\"command\": \"getInternetOnline\"}", reply);
    }
    Tarv::kTerra::execute(-1, "{\"command\": \"getInternetOnline\"}", reply);
    EXPECT_FALSE(CommandRecorder::active()->isOpen());
    int said = 0;
    for (const auto& line : log.lines())
        said += line.second.find("replay file " + file + " cannot be written: File too large; the run is recorded "
                                 "no further (the file keeps the records before)") != std::string::npos;
    EXPECT_EQ(said, 1);
    std::vector<std::string> kinds;
    for (const Json::Value& r : readRecords(file))
        kinds.push_back(r["command"].asString());
    EXPECT_EQ(kinds, (std::vector<std::string>{"replayStart", "initialize"}));
}

} // namespace
