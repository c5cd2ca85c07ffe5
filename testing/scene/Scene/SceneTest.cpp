#include "Scene/SceneTest.h"

#include <json/reader.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <fstream>
#include <iterator>
#include <sstream>

#include "Image/Bitmap.h"

namespace fs = std::filesystem;

namespace OrqTesting {

Image readPng(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Image image;
    if (!bytes.empty() && !Tarv::Bitmap::decodePNG(bytes.data(), static_cast<uint32_t>(bytes.size()), image.pixels,
                                                    image.width, image.height, image.channels))
        image = Image();
    return image;
}

std::vector<Json::Value> readJsonLines(const fs::path& path)
{
    std::vector<Json::Value> lines;
    std::ifstream in(path);
    std::string line;
    Json::CharReaderBuilder builder;
    while (std::getline(in, line)) {
        Json::Value value;
        std::string error;
        std::istringstream stream(line);
        if (!Json::parseFromStream(builder, stream, &value, &error))
            ADD_FAILURE() << path << ": not a JSON line: " << line;
        lines.push_back(value);
    }
    return lines;
}

std::string readText(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

ImageDifference compareImages(const Image& image, const Image& golden, int tolerance, int firstRow, int endRow)
{
    ImageDifference difference;
    difference.sameShape = image.width == golden.width && image.height == golden.height &&
                           image.channels == golden.channels && image.width > 0 &&
                           image.pixels.size() == golden.pixels.size();
    if (!difference.sameShape)
        return difference;
    const size_t channels = static_cast<size_t>(image.channels);
    const size_t row = static_cast<size_t>(image.width) * channels;
    const size_t first = static_cast<size_t>(std::clamp(firstRow, 0, image.height)) * row;
    const size_t end = static_cast<size_t>(endRow < 0 ? image.height : std::clamp(endRow, 0, image.height)) * row;
    for (size_t i = first; i < end; i += channels) {
        bool beyond = false;
        for (size_t c = 0; c < channels; ++c) {
            const int d = std::abs(int(image.pixels[i + c]) - int(golden.pixels[i + c]));
            difference.largest = std::max(difference.largest, d);
            beyond = beyond || d > tolerance;
        }
        difference.pixelsBeyond += beyond ? 1 : 0;
    }
    return difference;
}

void SceneTest::SetUp()
{
    // The process id keeps runs of several build folders at once apart.
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Parameterised tests have "/" in their names: one folder, not a path.
    std::string name = std::string(info->test_suite_name()) + "-" + info->name();
    std::replace(name.begin(), name.end(), '/', '_');
    out = fs::path(::testing::TempDir()) / ("kterra-run-" + std::to_string(getpid()) + "-" + name);
    fs::remove_all(out);
}

void SceneTest::TearDown()
{
    if (HasFailure()) {
        std::cerr << "scene output kept in " << out << "\n";
        return;
    }
    fs::remove_all(out);
    fs::remove(out.string() + ".err");
    fs::remove_all(scriptFolder());
}

fs::path SceneTest::scriptFolder() const
{
    return out.string() + ".scripts";
}

int SceneTest::run(const std::string& scene, const std::string& extra)
{
    fs::remove_all(out);
    const std::string limit =
        killAfterSeconds > 0 ? "timeout -s KILL " + std::to_string(killAfterSeconds) + " " : std::string();
    const std::string run = limit + tool + " '" + (scenes / scene).string() + "' '" + out.string() + "' " + extra;
    // Under a file size limit the errors go through a pipe to a writer the
    // limit does not hold, and the run's code through the pipe's status.
    std::string command = run + " 2>'" + out.string() + ".err'";
    if (fileSizeLimitBlocks >= 0) {
        std::string inner = "(ulimit -f " + std::to_string(fileSizeLimitBlocks) + "; " + run + ") 2>&1 >/dev/null | cat >'" +
                            out.string() + ".err'";
        for (size_t at = inner.find('\''); at != std::string::npos; at = inner.find('\'', at + 4))
            inner.replace(at, 1, "'\\''");
        command = "bash -o pipefail -c '" + inner + "'";
    }
    const int status = std::system(command.c_str());
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code == 2 && !std::getenv("ORQ_REQUIRE_GL"))
        skipped = true;
    return code;
}

int SceneTest::runFilled(const std::string& scene, const std::map<std::string, std::string>& markers,
                         const std::string& extra)
{
    std::ifstream in(scenes / scene);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const auto& m : markers)
        for (size_t at = text.find(m.first); at != std::string::npos; at = text.find(m.first, at + m.second.size()))
            text.replace(at, m.first.size(), m.second);
    // Not in the output folder, which the run empties first.
    fs::create_directories(scriptFolder());
    const fs::path script = scriptFolder() / fs::path(scene).filename();
    std::ofstream(script) << text;
    const int code = run(script.string(), extra);
    fs::remove(script);
    return code;
}

std::vector<Json::Value> SceneTest::replies() const
{
    return readJsonLines(out / "replies.jsonl");
}

std::map<int, Json::Value> SceneTest::repliesByStep() const
{
    std::map<int, Json::Value> byStep;
    for (const Json::Value& line : replies())
        byStep[line["step"].asInt()] = line;
    return byStep;
}

std::vector<Json::Value> SceneTest::idles() const
{
    return readJsonLines(out / "idle.jsonl");
}

std::vector<Json::Value> SceneTest::events(const std::string& action) const
{
    std::vector<Json::Value> found;
    for (const Json::Value& line : readJsonLines(out / "callbacks.jsonl"))
        if (line["event"].get("action", "").asString() == action)
            found.push_back(line);
    return found;
}

std::string SceneTest::log() const
{
    return readText(out / "log.txt");
}

std::string SceneTest::errors() const
{
    return readText(out.string() + ".err");
}

void SceneTest::expectGolden(const std::string& shotName, const std::string& golden, int tolerance,
                             int maxPixelsBeyond)
{
    const fs::path goldenPath = scenes / golden;
    const char* update = std::getenv("ORQ_UPDATE_GOLDEN");
    if (update && std::string(update) == "1") {
        std::error_code error;
        fs::copy_file(out / shotName, goldenPath, fs::copy_options::overwrite_existing, error);
        ADD_FAILURE() << "golden picture " << goldenPath << (error ? " NOT written: " + error.message() : " written")
                      << "; look at it, then run again without ORQ_UPDATE_GOLDEN";
        return;
    }
    const Image image = shot(shotName);
    const Image expected = readPng(goldenPath);
    ASSERT_GT(expected.width, 0) << "no golden picture " << goldenPath;
    ASSERT_GT(image.width, 0) << "no screenshot " << (out / shotName);
    const ImageDifference difference = compareImages(image, expected, tolerance);
    ASSERT_TRUE(difference.sameShape) << shotName << " is " << image.width << "x" << image.height << "x"
                                      << image.channels << ", the golden picture " << expected.width << "x"
                                      << expected.height << "x" << expected.channels;
    EXPECT_LE(difference.pixelsBeyond, maxPixelsBeyond)
        << shotName << ": pixels beyond a difference of " << tolerance << " (largest " << difference.largest
        << ") against " << goldenPath;
}

} // namespace OrqTesting
