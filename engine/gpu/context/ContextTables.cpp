#include "context/ContextTables.h"

#include "RenderCore/IDevice.h"

#include <map>
#include <set>

namespace Render {

namespace {

struct Registry {
    std::map<std::string, ShaderFactory> shaders;
    std::map<std::string, FilterFactory> filters;
    std::map<std::string, PrepFilterFactory> prepFilters;
    // Classes already reported as missing: each is logged once per process,
    // not once per context.
    std::set<std::string> reported;
};

Registry& registry()
{
    static Registry r;
    return r;
}

void reportMissing(const char* what, const std::string& className)
{
    if (registry().reported.insert(className).second)
        Tarv::RenderCore::logWarning("No %s class '%s' is registered: a stand-in that draws nothing takes its place.",
                                     what, className.c_str());
}


} // namespace

namespace ContextTables {

void registerShader(const std::string& className, ShaderFactory factory)
{
    registry().shaders[className] = factory;
}

void registerFilter(const std::string& className, FilterFactory factory)
{
    registry().filters[className] = factory;
}

void registerPrepFilter(const std::string& className, PrepFilterFactory factory)
{
    registry().prepFilters[className] = factory;
}

void clearRegistrations()
{
    registry() = Registry();
}

std::shared_ptr<Tarv::IRender::IShader> createShader(const std::string& className)
{
    auto it = registry().shaders.find(className);
    if (it != registry().shaders.end() && it->second)
        if (auto shader = it->second())
            return shader;
    reportMissing("shader", className);
    return std::make_shared<StandInShader>(className);
}

std::shared_ptr<IFullscreenFilter> createFilter(const std::string& className, const std::string& reportedName,
                                                IPrepFilter* prepFilter)
{
    auto it = registry().filters.find(className);
    if (it != registry().filters.end() && it->second)
        if (auto filter = it->second(prepFilter))
            return filter;
    reportMissing("filter", className);
    return std::make_shared<StandInFilter>(reportedName);
}

std::shared_ptr<IPrepFilter> createPrepFilter(const std::string& className, Tarv::RenderCore::IDevice* device)
{
    auto it = registry().prepFilters.find(className);
    if (it != registry().prepFilters.end() && it->second)
        if (auto prep = it->second())
            return prep;
    reportMissing("prep filter", className);
    return std::make_shared<StandInPrepFilter>(device);
}

} // namespace ContextTables

void StandInPrepFilter::bindTarget(uint32_t frameBuffer)
{
    if (!device_)
        return;
    device_->setFrameBuffer(frameBuffer, 5, 5);
    if (frameBuffer) {
        const int32_t w = device_->getFrameBufferWidth(frameBuffer), h = device_->getFrameBufferHeight(frameBuffer);
        device_->setViewport(0, 0, w, h);
        device_->setScissor(0, 0, w, h);
    }
}

} // namespace Render
