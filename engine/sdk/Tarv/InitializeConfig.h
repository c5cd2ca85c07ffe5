#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Tarv/RenderContextLink.h"

namespace Json {
class Value;
}

namespace Tarv {

class IProjectionFactory;

namespace kTerra {

struct VirtualSource {
    std::string name;
    int32_t id = -1;
    int32_t threadCount = 1;
    bool saveToCache = false;
};

// Every initialisation option with its default.
struct InitializeConfig {
    int32_t cacheDeltaBetweenIndexSave = 60000;
    bool cacheForceClean = false;
    int32_t cacheMaxNumberOfFiles = 20000;
    int32_t cacheNumberOfReaders = 4;
    std::string cachePath;
    int32_t cacheSalt = 0;
    int32_t cacheSizeInMega = 200;
    int32_t cacheDefaultExpiryInSeconds = 15552000;
    bool cacheStripDomainPrefix = true;
    int32_t cacheVersion = 1;
    bool continuousRendering = false;
    bool ecwpSourceEnable = false;
    int32_t ecwpSourceNumberOfThreads = 2;
    int32_t emscriptenWorkerCount = 1;
    std::string emscriptenWorkerPath;
    uint32_t glyphCacheBufferSize = 16384;
    uint32_t glyphCacheMaxGlyphs = 64;
    int32_t httpNumberOfThreads = 4;
    uint32_t httpRetryBeforeFailure = 5;
    bool httpSourceEnable = true;
    bool httpUseCache = false;
    bool httpEnableCallbacks = false;
    bool httpUseCookies = false;
    std::string httpCookieFilePath;
    std::string httpUserAgent;
    int32_t maxActivationPerFrame = 2;
    int32_t maxJobsInFlightTotal = 10;
    int32_t maxNumberOfShaderUniforms = 512;
    int32_t numberOfDecompressThreads = 1;
    float minGLVersion = 2.0f;
    bool permanentCacheForceClean = false;
    std::string permanentCachePath;
    int32_t permanentCacheVersion = 1;
    bool permanentCacheIgnoreURLParameters = false;
    bool archiveIgnoreURLParameters = false;
    std::string replayFile;
    bool replayMode = false;
    bool resourceManagerNoRandom = false;
    bool saveRestoreRenderState = false;
    bool sendDebugInformation = false;
    std::string telemetryHostname;
    int32_t telemetryPort = -1;
    std::string loggerHostname;
    int16_t loggerPort = 4242;
    int32_t loggerLevel = 10;
    bool loggerCallback = false;
    bool useCustomProjection = false;
    std::string projectionDataPath;
    std::string defaultBitmapScaleMode;
    // textRenderingMethod, the atlas options, useFontCache, useShaderCache and
    // the bitmap scale mode, as render contexts are made with them.
    ContextTextOptions text;
    std::vector<std::string> diskSources;
    std::vector<std::pair<std::string, std::string>> archiveSources;  // name, path
    std::vector<std::pair<std::string, std::string>> archiveAliases;  // alias, archive name
    std::vector<VirtualSource> virtualSources;
    std::vector<std::string> preloadFonts;
    std::vector<std::string> preloadIcons;

    int32_t hardwareThreads = 1;
    IProjectionFactory* projectionFactory = nullptr;
};

// Most threads one pool option may start; options asking for more than
// max(64, twice the hardware threads), and never more than this, are cut down
// with a warning.
constexpr int32_t kMaxPoolThreads = 256;

// Reads the options (owner "Tarv", command "initialize"); wrong types keep the
// default and log the reader's warning.
void readInitializeConfig(const Json::Value& options, int hardwareThreads, InitializeConfig& config);

} // namespace kTerra
} // namespace Tarv
