#include "Tarv/InitializeConfig.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include "Tarv/EngineLog.h"
#include "Tarv/SdkTestSupport.h"

namespace {

using SdkTesting::LogRecorder;
using Tarv::kTerra::InitializeConfig;

InitializeConfig read(const std::string& json, int hardwareThreads = 8)
{
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value options;
    std::string errors;
    EXPECT_TRUE(reader->parse(json.data(), json.data() + json.size(), &options, &errors)) << json;
    InitializeConfig config;
    Tarv::kTerra::readInitializeConfig(options, hardwareThreads, config);
    return config;
}

TEST(InitializeConfig, Defaults)
{
    const InitializeConfig c = read("{}");
    EXPECT_EQ(c.cacheSizeInMega, 200);
    EXPECT_EQ(c.cacheDefaultExpiryInSeconds, 15552000);
    EXPECT_TRUE(c.cacheStripDomainPrefix);
    EXPECT_TRUE(c.httpSourceEnable);
    EXPECT_EQ(c.httpNumberOfThreads, 4);
    EXPECT_EQ(c.glyphCacheBufferSize, 16384u);
    EXPECT_EQ(c.telemetryPort, -1);
    EXPECT_EQ(c.loggerPort, 4242);
    EXPECT_EQ(c.minGLVersion, 2.0f);
    EXPECT_EQ(c.emscriptenWorkerPath, "worker.js");
    EXPECT_FALSE(c.text.legacy);
    EXPECT_TRUE(c.text.slugGpu);
    EXPECT_FALSE(c.text.slugCpu);
    EXPECT_EQ(c.numberOfDecompressThreads, 7);
    EXPECT_EQ(read("{}", 1).numberOfDecompressThreads, 1);
}

TEST(InitializeConfig, ThreadCountsAreBoundedFromAbove)
{
    LogRecorder log;
    const InitializeConfig c = read(R"({"numberOfDecompressThreads": 2000000000, "httpNumberOfThreads": 65,
        "cacheNumberOfReaders": 64, "ecwpSourceNumberOfThreads": 100000, "emscriptenWorkerCount": 300,
        "virtualSources": [{"name": "v", "threadCount": 5000}, {"name": "w", "threadCount": 3}]})");
    EXPECT_EQ(c.numberOfDecompressThreads, 64);
    EXPECT_EQ(c.httpNumberOfThreads, 64);
    EXPECT_EQ(c.cacheNumberOfReaders, 64);  // at the limit: kept, no warning
    EXPECT_EQ(c.ecwpSourceNumberOfThreads, 64);
    EXPECT_EQ(c.emscriptenWorkerCount, 64);
    ASSERT_EQ(c.virtualSources.size(), 2u);
    EXPECT_EQ(c.virtualSources[0].threadCount, 64);
    EXPECT_EQ(c.virtualSources[1].threadCount, 3);
    int cut = 0, decompress = 0;
    for (const auto& line : log.lines()) {
        cut += line.second.find("threads; the engine starts") != std::string::npos;
        decompress += line.first == Tarv::LogWarning &&
                      line.second.find("The option 'numberOfDecompressThreads' asks for 2000000000 threads; the "
                                       "engine starts 64.") != std::string::npos;
    }
    EXPECT_EQ(decompress, 1);
    EXPECT_EQ(cut, 5);  // not the reader count at the limit, not the small virtual source
    // A large machine may use more, up to the engine's own maximum.
    EXPECT_EQ(read(R"({"numberOfDecompressThreads": 150})", 96).numberOfDecompressThreads, 150);
    EXPECT_EQ(read(R"({"numberOfDecompressThreads": 5000})", 1024).numberOfDecompressThreads,
              Tarv::kTerra::kMaxPoolThreads);
}

TEST(InitializeConfig, TheApplicationsOwnOptions)
{
    const InitializeConfig c = read(R"({"cachePath": "", "continuousRendering": false, "minGLVersion": 4,
        "glyphCacheBufferSize": 65536, "glyphCacheMaxGlyphs": 256, "textRenderingMethod": "legacy"})");
    EXPECT_EQ(c.minGLVersion, 4.0f);
    EXPECT_EQ(c.glyphCacheBufferSize, 65536u);
    EXPECT_EQ(c.glyphCacheMaxGlyphs, 256u);
    EXPECT_TRUE(c.text.legacy);
    EXPECT_FALSE(c.text.slugGpu);
}

TEST(InitializeConfig, TextRenderingMethods)
{
    LogRecorder log;
    EXPECT_TRUE(read(R"({"textRenderingMethod": "Legacy"})").text.legacy);
    const InitializeConfig two = read(R"({"textRenderingMethod": ["sluggpu", "legacy"]})");
    EXPECT_TRUE(two.text.legacy);
    EXPECT_TRUE(two.text.slugGpu);
    EXPECT_FALSE(two.text.slugCpu);

    const InitializeConfig fallback = read(R"({"textRenderingMethod": "vector"})");
    EXPECT_TRUE(fallback.text.slugGpu);
    EXPECT_FALSE(fallback.text.legacy);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::make_pair(3, std::string("Unrecognized textType value: 'vector'. Valid values are 'legacy', 'sluggpu' or 'slugcpu'.")));
    EXPECT_EQ(lines[1], std::make_pair(3, std::string("No valid text rendering method specified. Using the 'vectorfallback' method.")));
    log.clear();
    EXPECT_TRUE(read(R"({"textRenderingMethod": []})").text.slugGpu);
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST(InitializeConfig, LaterNamesWinAndWrongTypesKeepDefaults)
{
    LogRecorder log;
    EXPECT_EQ(read(R"({"httpNumberOfthread": 2, "httpNumberOfThreads": 6})").httpNumberOfThreads, 6);
    EXPECT_EQ(read(R"({"httpNumberOfthread": 2})").httpNumberOfThreads, 2);
    EXPECT_EQ(read(R"({"cacheSizeInMega": "200MB"})").cacheSizeInMega, 200);
    EXPECT_TRUE(log.contains(Tarv::LogWarning,
                             "json_Int_Opt() - Trying to read optional 'String' parameter 'cacheSizeInMega' as 'Numeric' in Tarv command initialize."));
    EXPECT_EQ(read(R"({"emscriptenWorkerCount": 0})").emscriptenWorkerPath, "");
    EXPECT_EQ(read(R"({"defaultBitmapScaleMode": "nearest"})").text.bitmapScaleMode, 2);
    EXPECT_EQ(read(R"({"defaultBitmapScaleMode": "up"})").text.bitmapScaleMode, 1);
    EXPECT_EQ(read(R"({"defaultBitmapScaleMode": "other"})").text.bitmapScaleMode, 0);
}

TEST(InitializeConfig, SourceLists)
{
    const InitializeConfig c = read(R"({
        "diskSources": ["/a", 3, "/b"],
        "archiveSources": {"base": "/data/base.db", "bad": 1},
        "archiveAliases": {"b": "base"},
        "virtualSources": ["host", {"name": "cached", "id": 4, "threadCount": "x", "saveToCache": true}, 7],
        "preloadIcons": ["icon.png"]})");
    EXPECT_EQ(c.diskSources, (std::vector<std::string>{"/a", "/b"}));
    ASSERT_EQ(c.archiveSources.size(), 1u);
    EXPECT_EQ(c.archiveSources[0], std::make_pair(std::string("base"), std::string("/data/base.db")));
    ASSERT_EQ(c.virtualSources.size(), 2u);
    EXPECT_EQ(c.virtualSources[0].name, "host");
    EXPECT_EQ(c.virtualSources[0].id, -1);
    EXPECT_FALSE(c.virtualSources[0].saveToCache);
    EXPECT_EQ(c.virtualSources[1].id, 4);
    EXPECT_EQ(c.virtualSources[1].threadCount, 1);
    EXPECT_TRUE(c.virtualSources[1].saveToCache);
    EXPECT_EQ(c.preloadIcons, std::vector<std::string>{"icon.png"});
}

} // namespace
