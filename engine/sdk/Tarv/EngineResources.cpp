// The engine core's resource side: the resource manager with its sources,
// the links the resource library needs from above (executors, redraw marker,
// texture device, online flag), the shader-cache store, host data sources and
// preloaded icons, and the services the composites reach through the core.
#include "Tarv/EngineCore.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "Image/Bitmap.h"
#include "Image/PixelFormat.h"
#include "Resource/DataRequest.h"
#include "Resource/EngineSources.h"
#include "Resource/IDataSource.h"
#include "Resource/Manager.h"
#include "Resource/PermanentCache.h"
#include "Resource/Texture.h"
#include "Resource/WebSource.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/Types.h"
#include "Tarv/Callbacks.h"
#include "Tarv/ICallbackExecutor.h"
#include "Tarv/InitializeConfig.h"
#include "context/IContext.h"
#include "shaderconverter/ShaderCache.h"

namespace Tarv {

namespace {

using RenderCore::TextureFormat;

// Resource state of the core; only the API thread touches it.
struct ResourceState {
    std::vector<IDataSource*> pendingDataSources;  // owned until the manager takes them
    std::vector<std::shared_ptr<Render::TextureResource>> icons;  // in the option's order
    bool iconsPreloaded = false;
};

ResourceState& resources()
{
    static auto* s = new ResourceState;
    return *s;
}

// Virtual sources reach the host's executors through this: each executor in
// turn, under the list's read lock, until one serves the request.
class ExecutorDataServer final : public Resource::DataRequestServer {
public:
    bool serve(DataRequest& request, int32_t ownerId, const std::function<bool(const DataRequest&)>& take) override
    {
        bool answered = false;
        bool taken = false;
        kTerra::forEachExecutorLocked([&](ICallbackExecutor* executor) {
            request.ownerId = ownerId;
            if (!executor->loadData(request))
                return true;
            answered = true;
            taken = take(request);
            executor->releaseData(request);
            return false;
        });
        return answered && taken;
    }
};

ExecutorDataServer& dataServer()
{
    static auto* server = new ExecutorDataServer;
    return *server;
}

TextureFormat deviceFormatOf(int32_t pixelFormat)
{
    switch (pixelFormat) {
    case Tarv::RGBA8: return TextureFormat::RGBA8;
    case Tarv::RGB8: return TextureFormat::BGR8;  // three bytes a pixel, read as RGB by the device
    case Tarv::Alpha8: return TextureFormat::Alpha;
    case Tarv::Gray8:
    case Tarv::Luminance8: return TextureFormat::Luminance8;
    case Tarv::Gray16:
    case Tarv::Luminance16: return TextureFormat::Luminance16;
    case Tarv::RGB16: return TextureFormat::RGB16;
    case Tarv::RGBA16: return TextureFormat::RGBA16;
    case Tarv::RGBA4444: return TextureFormat::RGBA4444;
    case Tarv::RGBA16F: return TextureFormat::RGBA16F;
    case Tarv::RGBA32F: return TextureFormat::RGBA32F;
    case Tarv::RGB32F: return TextureFormat::RGB32F;
    case Tarv::DXT1_RGB: return TextureFormat::DXT1;
    case Tarv::DXT1_RGBA: return TextureFormat::DXT1A;
    case Tarv::PVRTC_RGB2: return TextureFormat::PVRTC_RGB_2BPP;
    case Tarv::PVRTC_RGB4: return TextureFormat::PVRTC_RGB_4BPP;
    case Tarv::PVRTC_RGBA2: return TextureFormat::PVRTC_RGBA_2BPP;
    case Tarv::PVRTC_RGBA4: return TextureFormat::PVRTC_RGBA_4BPP;
    default: return TextureFormat::Invalid;
    }
}

// Texture handles upload through the device of the calling thread's current
// render context.
class ContextTextureDevice final : public Render::ITextureDevice {
public:
    RenderCore::IDevice* device = nullptr;

    uint32_t createTexture(uint32_t type, int32_t width, int32_t height, int32_t format, uint32_t flags) override
    {
        const TextureFormat deviceFormat = static_cast<TextureFormat>(format);
        if (deviceFormat == TextureFormat::Invalid || width <= 0 || height <= 0)
            return 0;
        const auto target = type == kTextureCubeMap ? RenderCore::TextureTarget::TextureCube
                                                    : RenderCore::TextureTarget::Texture2D;
        // The handle's flag bits are the device's (repeat, linear, mipmaps, caller's mip chain).
        return device->createTexture(target, width, height, deviceFormat, flags, 0);
    }
    void updateTexture(uint32_t texture, int32_t level, int32_t, int32_t, const std::vector<uint8_t>& pixels) override
    {
        if (texture == 0 || pixels.empty() || level < 0 || level > 30)
            return;
        // The device reads a whole level of its own size: fewer pixels than
        // that are refused rather than read past.
        const int32_t width = std::max(1, device->getTextureWidth(texture) >> level);
        const int32_t height = std::max(1, device->getTextureHeight(texture) >> level);
        const uint64_t needed =
            RenderCore::computeTextureSize(device, device->getTextureFormat(texture), width, height, 1);
        if (needed == 0 || pixels.size() < needed)
            return;
        device->uploadTexture(texture, level, pixels.data());
    }
    void destroyTexture(uint32_t texture) override
    {
        if (texture != 0)
            device->destroyTexture(texture);
    }
    bool supportsNonPowerOfTwo() override { return (device->getCaps() & RenderCore::DeviceCaps::NonPowerOfTwo) != 0; }
    int32_t formatOf(const Tarv::Bitmap& image) override { return static_cast<int32_t>(deviceFormatOf(image.format)); }
};

Render::ITextureDevice* currentTextureDevice()
{
    thread_local ContextTextureDevice adapter;
    Render::IContext* context = Render::IContext::current();
    adapter.device = context ? context->getDevice() : nullptr;
    return adapter.device ? &adapter : nullptr;
}

// The compiled-shader store: entries of the disk cache under their key text.
class DiskCacheShaderStore final : public Render::ShaderCacheSource {
public:
    bool load(const std::string& key, std::vector<uint8_t>& bytes) override
    {
        return Resource::EngineSources::loadCached(key, bytes);
    }
    void store(const std::string& key, const std::vector<uint8_t>& bytes) override
    {
        Resource::EngineSources::storeCached(key, bytes);
    }
};

DiskCacheShaderStore& shaderStore()
{
    static auto* store = new DiskCacheShaderStore;
    return *store;
}

void redrawOwner(int32_t ownerId, const char* reason)
{
    markCompositeDirty(ownerId, reason);
}

Resource::EngineSourceSettings sourceSettingsOf(const kTerra::InitializeConfig& config)
{
    Resource::EngineSourceSettings s;
    s.decompressThreads = config.numberOfDecompressThreads;
    s.maxActivationPerFrame = config.maxActivationPerFrame;
    s.maxJobsInFlight = config.maxJobsInFlightTotal;
    for (const kTerra::VirtualSource& v : config.virtualSources)
        s.virtualSources.push_back({v.name, v.id, v.threadCount, v.saveToCache});
    s.diskSources = config.diskSources;
    s.archives = config.archiveSources;
    s.archiveAliases = config.archiveAliases;
    s.archiveIgnoreURLParameters = config.archiveIgnoreURLParameters;

    s.cache.path = config.cachePath;
    s.cache.salt = static_cast<uint32_t>(config.cacheSalt);
    s.cache.version = static_cast<uint32_t>(config.cacheVersion);
    s.cache.maxSize = static_cast<int64_t>(config.cacheSizeInMega) * 1048576;
    s.cache.maxFiles = config.cacheMaxNumberOfFiles;
    s.cache.saveInterval = config.cacheDeltaBetweenIndexSave;
    s.cache.flags = (config.cacheForceClean ? Resource::CacheParameters::ForceClean : 0u) |
                    (config.cacheStripDomainPrefix ? Resource::CacheParameters::StripDomainPrefix : 0u);
    s.cacheReaders = config.cacheNumberOfReaders;
    s.cacheDefaultExpirySeconds = config.cacheDefaultExpiryInSeconds;
    s.permanentCachePath = config.permanentCachePath;
    s.permanentCacheVersion = static_cast<uint32_t>(config.permanentCacheVersion);
    s.permanentCacheFlags = (config.permanentCacheForceClean ? Resource::PermanentCacheStore::ForceClean : 0u) |
                            (config.permanentCacheIgnoreURLParameters ? Resource::PermanentCacheStore::IgnoreURLParameters
                                                                      : 0u);

    s.webEnabled = config.httpSourceEnable;
    s.webUserAgent = config.httpUserAgent;
    s.webRetries = static_cast<int32_t>(config.httpRetryBeforeFailure);
    s.webCallbacks = config.httpEnableCallbacks;
    s.webThreads = config.httpNumberOfThreads;
    return s;
}

} // namespace

void EngineCore::startResources(const kTerra::InitializeConfig& config)
{
    ResourceState& s = resources();
    Resource::setApiThread(true);
    Resource::setContextDirtyHook(redrawOwner);
    Resource::setDataRequestServer(&dataServer());
    Render::setTextureDeviceResolver(currentTextureDevice);

    std::vector<IDataSource*> pending;
    pending.swap(s.pendingDataSources);
    Resource::EngineSources::start(sourceSettingsOf(config), std::move(pending));
    // Shaders persist only in a disk cache that could be made.
    Render::ShaderCache::sSource =
        config.text.useShaderCache && Resource::EngineSources::diskCache() ? &shaderStore() : nullptr;
    s.icons.clear();
    s.iconsPreloaded = false;
}

void EngineCore::stopResources()
{
    ResourceState& s = resources();
    Render::ShaderCache::sSource = nullptr;
    s.icons.clear();
    Resource::EngineSources::stop();
    Resource::setDataRequestServer(nullptr);
    Resource::setContextDirtyHook(nullptr);
}

void EngineCore::addDataSource(IDataSource* source)
{
    if (source && !Resource::EngineSources::addDataSource(source))
        resources().pendingDataSources.push_back(source);
}

void EngineCore::preloadIcons(int compositeId)
{
    ResourceState& s = resources();
    const std::vector<std::string>& urls = globalConfig().preloadIcons;
    if (urls.empty() || s.iconsPreloaded || !Resource::EngineSources::running())
        return;
    s.iconsPreloaded = true;
    for (const std::string& url : urls)
        s.icons.push_back(std::make_shared<Render::TextureResource>(compositeId, url, 0));
}

std::shared_ptr<Render::TextureResource> EngineCore::preloadedIcon(const std::string& url)
{
    ResourceState& s = resources();
    const std::vector<std::string>& urls = globalConfig().preloadIcons;
    for (size_t i = 0; i < s.icons.size() && i < urls.size(); ++i)
        if (urls[i] == url)
            return s.icons[i];
    return nullptr;
}

size_t EngineCore::preloadedIconCount(size_t* loaded)
{
    ResourceState& s = resources();
    if (loaded) {
        *loaded = 0;
        for (const auto& icon : s.icons)
            if (icon->data && icon->data->textureId != 0)
                ++*loaded;
    }
    return s.icons.size();
}

int EngineCore::resourceJobCount(int ownerId)
{
    std::shared_ptr<Resource::Manager> manager = Resource::Manager::instance();
    return manager ? manager->jobCount(ownerId) : 0;
}

void EngineCore::pumpResources(int ownerId, bool cameraAtRest)
{
    if (std::shared_ptr<Resource::Manager> manager = Resource::Manager::instance())
        manager->update(ownerId, cameraAtRest);
}

void EngineCore::cancelResources(int ownerId)
{
    if (std::shared_ptr<Resource::Manager> manager = Resource::Manager::instance())
        manager->cancelOwner(ownerId);
}

bool EngineCore::resourcesBusy()
{
    std::shared_ptr<Resource::Manager> manager = Resource::Manager::instance();
    return manager && manager->hasJobs(-1);
}

bool EngineCore::clearPermanentCache(int partition)
{
    std::shared_ptr<Resource::Manager> manager = Resource::Manager::instance();
    return !manager || manager->clearCaches(partition);
}

bool EngineCore::permanentCacheSize(int partition, uint64_t& bytes, uint64_t& entries)
{
    bytes = 0;
    entries = 0;
    std::shared_ptr<Resource::Manager> manager = Resource::Manager::instance();
    return !manager || manager->cacheSize(partition, bytes, entries);
}

bool isInternetOnline()
{
    return Resource::isInternetOnline();
}

void setInternetOnline(bool online)
{
    Resource::setInternetOnline(online);
}

} // namespace Tarv
