#include "Tarv/InitializeConfig.h"

#include <json/value.h>

#include <algorithm>
#include <cctype>

#include "Tarv/EngineLog.h"
#include "Tarv/JsonReaders.h"

namespace Tarv {
namespace kTerra {

namespace {

const char* kOwner = "Tarv";
const char* kCommand = "initialize";

std::vector<std::string> stringList(const Json::Value& options, const char* key)
{
    std::vector<std::string> list;
    const Json::Value& value = options[key];
    if (value.isArray())
        for (const Json::Value& element : value)
            if (element.isString())
                list.push_back(element.asString());
    return list;
}

std::vector<std::pair<std::string, std::string>> stringMap(const Json::Value& options, const char* key)
{
    std::vector<std::pair<std::string, std::string>> map;
    const Json::Value& value = options[key];
    if (value.isObject())
        for (auto it = value.begin(); it != value.end(); ++it)
            if (it->isString())
                map.emplace_back(it.name(), it->asString());
    return map;
}

void readTextMethod(const Json::Value& options, ContextTextOptions& text)
{
    const Json::Value& value = options["textRenderingMethod"];
    if (value.isNull()) {
        text.legacy = false;
        text.slugGpu = true;
        text.slugCpu = false;
        return;
    }
    std::vector<std::string> entries;
    if (value.isString())
        entries.push_back(value.asString());
    else if (value.isArray())
        for (const Json::Value& element : value)
            if (element.isString())
                entries.push_back(element.asString());

    text.legacy = text.slugGpu = text.slugCpu = false;
    for (std::string entry : entries) {
        std::string lower = entry;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (lower == "legacy")
            text.legacy = true;
        else if (lower == "sluggpu")
            text.slugGpu = true;
        else if (lower == "slugcpu")
            text.slugCpu = true;
        else
            printMessage(LogError, nullptr,
                         "Unrecognized textType value: '%s'. Valid values are 'legacy', 'sluggpu' or 'slugcpu'.",
                         entry.c_str());
    }
    if (!text.legacy && !text.slugGpu && !text.slugCpu) {
        printMessage(LogError, nullptr, "No valid text rendering method specified. Using the 'vectorfallback' method.");
        text.slugGpu = true;
    }
}

VirtualSource readVirtualSource(const Json::Value& element)
{
    VirtualSource source;
    if (element.isString()) {
        source.name = element.asString();
        return source;
    }
    // Object entries are read without type warnings.
    const Json::Value& name = element["name"];
    if (name.isString())
        source.name = name.asString();
    const Json::Value& id = element["id"];
    if (id.isInt())
        source.id = id.asInt();
    const Json::Value& threads = element["threadCount"];
    if (threads.isInt())
        source.threadCount = threads.asInt();
    const Json::Value& save = element["saveToCache"];
    if (save.isBool())
        source.saveToCache = save.asBool();
    return source;
}

// A pool option asks for that many threads at start: a mistaken huge value
// would try to start them all. Bounded to what the machine can use.
int32_t threadPoolLimit(int hardwareThreads)
{
    return std::min(kMaxPoolThreads, std::max(64, 2 * hardwareThreads));
}

void boundThreads(const char* option, int32_t& count, int32_t limit)
{
    if (count <= limit)
        return;
    Tarv::printMessage(Tarv::LogWarning, "Tarv::kTerra::initialize()",
                       "The option '%s' asks for %d threads; the engine starts %d.", option, count, limit);
    count = limit;
}

} // namespace

void readInitializeConfig(const Json::Value& options, int hardwareThreads, InitializeConfig& c)
{
    c.hardwareThreads = hardwareThreads;
    c.numberOfDecompressThreads = std::max(1, hardwareThreads - 1);

    // Reports of initialize go to the log only.
    Json::Value r;
    const Json::Value& o = options;
    json_Int_Opt(r, o, kOwner, kCommand, "cacheDeltaBetweenIndexSave", c.cacheDeltaBetweenIndexSave);
    json_Bool_Opt(r, o, kOwner, kCommand, "cacheForceClean", c.cacheForceClean);
    json_Int_Opt(r, o, kOwner, kCommand, "cacheMaxNumberOfFiles", c.cacheMaxNumberOfFiles);
    json_Int_Opt(r, o, kOwner, kCommand, "cacheNumberOfReaders", c.cacheNumberOfReaders);
    json_String_Opt(r, o, kOwner, kCommand, "cachePath", c.cachePath);
    json_Int_Opt(r, o, kOwner, kCommand, "cacheSalt", c.cacheSalt);
    json_Int_Opt(r, o, kOwner, kCommand, "cacheSizeInMega", c.cacheSizeInMega);
    json_Int_Opt(r, o, kOwner, kCommand, "cacheDefaultExpiryInSeconds", c.cacheDefaultExpiryInSeconds);
    json_Bool_Opt(r, o, kOwner, kCommand, "cacheStripDomainPrefix", c.cacheStripDomainPrefix);
    json_Int_Opt(r, o, kOwner, kCommand, "cacheVersion", c.cacheVersion);
    json_Bool_Opt(r, o, kOwner, kCommand, "continuousRendering", c.continuousRendering);
    json_Bool_Opt(r, o, kOwner, kCommand, "ecwpSourceEnable", c.ecwpSourceEnable);
    json_Int_Opt(r, o, kOwner, kCommand, "ecwpSourceNumberOfThreads", c.ecwpSourceNumberOfThreads);
    json_Int_Opt(r, o, kOwner, kCommand, "emscriptenWorkerCount", c.emscriptenWorkerCount);
    json_String_Opt(r, o, kOwner, kCommand, "emscriptenWorkerPath", c.emscriptenWorkerPath);
    if (c.emscriptenWorkerPath.empty() && c.emscriptenWorkerCount != 0)
        c.emscriptenWorkerPath = "worker.js";
    json_UInt_Opt(r, o, kOwner, kCommand, "glyphCacheBufferSize", c.glyphCacheBufferSize);
    json_UInt_Opt(r, o, kOwner, kCommand, "glyphCacheMaxGlyphs", c.glyphCacheMaxGlyphs);
    json_Int_Opt(r, o, kOwner, kCommand, "httpNumberOfthread", c.httpNumberOfThreads);
    json_Int_Opt(r, o, kOwner, kCommand, "httpNumberOfThreads", c.httpNumberOfThreads);
    json_UInt_Opt(r, o, kOwner, kCommand, "httpRetryBeforeFailure", c.httpRetryBeforeFailure);
    json_Bool_Opt(r, o, kOwner, kCommand, "httpSourceEnable", c.httpSourceEnable);
    json_Bool_Opt(r, o, kOwner, kCommand, "httpUseCache", c.httpUseCache);
    json_Bool_Opt(r, o, kOwner, kCommand, "httpEnableCallbacks", c.httpEnableCallbacks);
    json_Bool_Opt(r, o, kOwner, kCommand, "httpUseCookies", c.httpUseCookies);
    json_String_Opt(r, o, kOwner, kCommand, "httpCookieFilePath", c.httpCookieFilePath);
    json_String_Opt(r, o, kOwner, kCommand, "httpUserAgent", c.httpUserAgent);
    json_Int_Opt(r, o, kOwner, kCommand, "maxActivationPerFrame", c.maxActivationPerFrame);
    json_Int_Opt(r, o, kOwner, kCommand, "maxJobsInFlightTotal", c.maxJobsInFlightTotal);
    json_Int_Opt(r, o, kOwner, kCommand, "maxNumberOfShaderUniforms", c.maxNumberOfShaderUniforms);
    json_Int_Opt(r, o, kOwner, kCommand, "numberOfDecompressThreads", c.numberOfDecompressThreads);
    json_Float_Opt(r, o, kOwner, kCommand, "minGLVersion", c.minGLVersion);
    json_Bool_Opt(r, o, kOwner, kCommand, "permanentCacheForceClean", c.permanentCacheForceClean);
    json_String_Opt(r, o, kOwner, kCommand, "permanentCachePath", c.permanentCachePath);
    json_Int_Opt(r, o, kOwner, kCommand, "permanentCacheVersion", c.permanentCacheVersion);
    json_Bool_Opt(r, o, kOwner, kCommand, "permanentCacheIgnoreURLParameters", c.permanentCacheIgnoreURLParameters);
    json_Bool_Opt(r, o, kOwner, kCommand, "archiveIgnoreURLParameters", c.archiveIgnoreURLParameters);
    json_String_Opt(r, o, kOwner, kCommand, "replayFile", c.replayFile);
    json_Bool_Opt(r, o, kOwner, kCommand, "replayMode", c.replayMode);
    json_Bool_Opt(r, o, kOwner, kCommand, "resourceManagerNoRandom", c.resourceManagerNoRandom);
    json_Bool_Opt(r, o, kOwner, kCommand, "saveRestoreRenderState", c.saveRestoreRenderState);
    json_Bool_Opt(r, o, kOwner, kCommand, "sendDebugInformation", c.sendDebugInformation);
    json_String_Opt(r, o, kOwner, kCommand, "telemetryHostname", c.telemetryHostname);
    json_Int_Opt(r, o, kOwner, kCommand, "telemetryPort", c.telemetryPort);
    json_String_Opt(r, o, kOwner, kCommand, "loggerHostname", c.loggerHostname);
    json_Int_Opt(r, o, kOwner, kCommand, "loggerPort", c.loggerPort);
    json_Int_Opt(r, o, kOwner, kCommand, "loggerLevel", c.loggerLevel);
    json_Bool_Opt(r, o, kOwner, kCommand, "loggerCallback", c.loggerCallback);
    json_Bool_Opt(r, o, kOwner, kCommand, "useCustomProjection", c.useCustomProjection);
    json_String_Opt(r, o, kOwner, kCommand, "projectionDataPath", c.projectionDataPath);
    json_Int_Opt(r, o, kOwner, kCommand, "textTextureAtlasSize", c.text.atlasSize);
    json_Int_Opt(r, o, kOwner, kCommand, "textTextureAtlasPaddingSize", c.text.atlasPadding);
    json_Int_Opt(r, o, kOwner, kCommand, "textTextureAtlasPixelsPerEm", c.text.atlasPixelsPerEm);
    json_Bool_Opt(r, o, kOwner, kCommand, "useFontCache", c.text.useFontCache);
    json_Bool_Opt(r, o, kOwner, kCommand, "useShaderCache", c.text.useShaderCache);
    json_String_Opt(r, o, kOwner, kCommand, "defaultBitmapScaleMode", c.defaultBitmapScaleMode);
    c.text.bitmapScaleMode = c.defaultBitmapScaleMode == "nearest" ? 2 : c.defaultBitmapScaleMode == "up" ? 1 : 0;

    const int32_t limit = threadPoolLimit(hardwareThreads);
    boundThreads("numberOfDecompressThreads", c.numberOfDecompressThreads, limit);
    boundThreads("httpNumberOfThreads", c.httpNumberOfThreads, limit);
    boundThreads("cacheNumberOfReaders", c.cacheNumberOfReaders, limit);
    boundThreads("ecwpSourceNumberOfThreads", c.ecwpSourceNumberOfThreads, limit);
    boundThreads("emscriptenWorkerCount", c.emscriptenWorkerCount, limit);

    if (!o.isObject())
        return;
    readTextMethod(o, c.text);
    c.diskSources = stringList(o, "diskSources");
    c.archiveSources = stringMap(o, "archiveSources");
    c.archiveAliases = stringMap(o, "archiveAliases");
    c.virtualSources.clear();
    const Json::Value& virtualSources = o["virtualSources"];
    if (virtualSources.isArray())
        for (const Json::Value& element : virtualSources)
            if (element.isString() || element.isObject())
                c.virtualSources.push_back(readVirtualSource(element));
    c.preloadFonts = stringList(o, "preloadFonts");
    c.preloadIcons = stringList(o, "preloadIcons");
    for (VirtualSource& source : c.virtualSources)
        boundThreads("virtualSources.threadCount", source.threadCount, limit);
}

} // namespace kTerra
} // namespace Tarv
