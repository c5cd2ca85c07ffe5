// The instance commands of the composite life cycle, visibility, version,
// projections, telemetry, variables, the redraw count and the online flag (the
// filter-graph commands have a file of their own).
#include "Compositing/InstanceCommands.h"

#include <json/value.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>
#include <mutex>

#include "Compositing/Composite.h"
#include "Compositing/CompositeManager.h"
#include "Compositing/FilterGraphCommands.h"
#include "FilterGraph/FilterGraphManager.h"
#include "context/IContext.h"
#include "Projection/ProjectionRegistry.h"
#include "SdkBuildInfo.h"
#include "Telemetry/Telemetry.h"
#include "Tarv/Callbacks.h"
#include "Tarv/CommandExecution.h"
#include "Tarv/EngineCore.h"
#include "Tarv/EngineLog.h"
#include "Tarv/JsonReaders.h"

namespace Compositing {

namespace {

const char* kOwner = "Instance";

const char* const kNames[] = {
    "createComposite",
    "destroyComposite",
    "setVisible",
    "getVersion",
    "getScreenshot",
    "defineProjection",
    "getProjection",
    "startTelemetry",
    "stopTelemetry",
    "setEnv",
    "getDirtyCount",
    "createFilterGraph",
    "destroyFilterGraph",
    "updateFilterGraphActiveFlag",
    "updateFilterGraphCanvas",
    "updateFilterGraphNodes",
    "toggleFilterGraphNodes",
    "getFilterGraphs",
    "getFilterGraphNodeFactoryNames",
    "getFilterGraphNodeCapabilities",
    "setInternetOnline",
    "getInternetOnline",
};

bool createComposite(Instance* instance, const Json::Value& command, Json::Value& result)
{
    int32_t id = 0;
    if (!json_Int(result, command, kOwner, "createComposite", "composite", id))
        return false;
    if (id == -1) {
        Tarv::reportError(result, Tarv::LogError, "The value -1 is an invalid id for the Instance command 'createComposite'");
        return false;
    }
    auto manager = CompositeManager::instance();
    const int context = Tarv::getCurrentContextId();
    if (!manager || !manager->createComposite(id, context)) {
        Tarv::reportError(result, Tarv::LogError,
                          "createComposite: Unable to create composite with id %d in context with id %d", id, context);
        // The manager has logged why; the host reads only the reply.
        Json::Value why(Json::objectValue);
        if (!CompositeManager::isValidCompositeId(id))
            why["error"] = "Composite id " + std::to_string(id) + " is not valid";
        else if (manager && manager->getComposite(id))
            why["error"] = "Composite with id " + std::to_string(id) + " already exist";
        if (!why.empty())
            Tarv::appendResult(result, why);
        return false;
    }
    Tarv::EngineCore::preloadIcons(id);
    Tarv::resultMember(result, "created-composite") = id;
    if (instance->filterStackSimulation)
        if (Tarv::RenderContextLink* renderContext = Tarv::currentRenderContext())
            if (Tarv::FilterGraphRunner* graphs = renderContext->filterGraphs()) {
                graphs->filterStackSimulation = true;
                // The automatic graph of all composites was made without this
                // one: it takes the new composite's section, or, where it
                // cannot, is made again on the next frame of all composites.
                std::set<int> ids;
                graphs->getGraphIds(ids);
                if (ids.count(-1) && !growSimulationGraph(id)) {
                    manager->unregisterGraph(context, -1);
                    if (Tarv::FilterGraph::FilterGraphManager* graphManager = graphs->manager())
                        graphManager->destroyGraph(-1);
                }
            }
    return true;
}

// Destroying composites frees device objects: the host's render state is
// saved around it.
class HostStateGuard {
public:
    HostStateGuard()
    {
        Tarv::RenderContextLink* link = Tarv::currentRenderContext();
        context_ = link ? link->renderContext() : nullptr;
        if (context_)
            context_->saveHostState();
    }
    ~HostStateGuard()
    {
        if (context_)
            context_->restoreHostState();
    }
    HostStateGuard(const HostStateGuard&) = delete;
    HostStateGuard& operator=(const HostStateGuard&) = delete;

private:
    Render::IContext* context_ = nullptr;
};

// The automatic graphs drawing the composite (or every composite for -1) go
// with it, and so do their links to the composites.
void removeSimulationGraphs(Instance* instance, CompositeManager& manager, int32_t id)
{
    Tarv::RenderContextLink* context = Tarv::currentRenderContext();
    Tarv::FilterGraphRunner* runner = context ? context->filterGraphs() : nullptr;
    if (!instance->filterStackSimulation || !runner || !runner->hasGraphs())
        return;
    Tarv::FilterGraph::FilterGraphManager* graphs = runner->manager();
    const int current = Tarv::getCurrentContextId();
    std::set<int> ids;
    runner->getGraphIds(ids);
    auto destroy = [&](int graphId) {
        manager.unregisterGraph(current, graphId);
        if (graphs)
            graphs->destroyGraph(graphId);
    };
    if (id == -1) {
        for (int graphId : ids)
            manager.unregisterGraph(current, graphId);
        runner->destroyAllGraphs();
    } else if (ids.count(id)) {
        destroy(id);
        if (ids.count(-1))
            destroy(-1);
    } else {
        const auto entry = manager.compositeContexts.find(id);
        if (manager.getComposite(id) && entry != manager.compositeContexts.end() && entry->second == current &&
            ids.count(-1))
            destroy(-1);
    }
    if (!runner->hasGraphs())
        runner->filterStackSimulation = true;
}

bool destroyComposite(Instance* instance, const Json::Value& command, Json::Value& result)
{
    int32_t id = 0;
    if (!json_Int(result, command, kOwner, "destroyComposite", "composite", id))
        return false;
    auto manager = CompositeManager::instance();
    if (!manager)
        return false;
    removeSimulationGraphs(instance, *manager, id);
    const int current = Tarv::getCurrentContextId();
    if (id == -1) {
        // The context check comes before anything is destroyed.
        for (const auto& entry : manager->compositeContexts)
            if (entry.second != current) {
                Tarv::printMessage(Tarv::LogError, nullptr,
                                   "!!!! trying to destroy a composite on the wrong context when using Tarv::ALL.");
                return false;
            }
        manager->compositeContexts.clear();
        HostStateGuard hostState;
        manager->destroyAllComposites();
        // The loads the composites cancelled end now, on this thread.
        Tarv::EngineCore::pumpResources(-1, true);
        Tarv::resultMember(result, "destroyed-composite") = -1;
        return true;
    }
    const auto entry = manager->compositeContexts.find(id);
    if (entry == manager->compositeContexts.end()) {
        Tarv::printMessage(Tarv::LogWarning, nullptr, "Destroying unused composite.");
    } else if (entry->second != current) {
        Tarv::printMessage(Tarv::LogError, nullptr, "!!!! trying to destroy a composite on the wrong context.");
        return false;
    } else {
        manager->compositeContexts.erase(entry);
    }
    HostStateGuard hostState;
    const bool ok = manager->destroyComposite(id);
    for (int pass = 0; pass < 4 && Tarv::EngineCore::resourceJobCount(id) > 0; ++pass)
        Tarv::EngineCore::pumpResources(id, true);
    Tarv::resultMember(result, "destroyed-composite") = id;
    return ok;
}

bool setVisible(Instance*, const Json::Value& command, Json::Value& result)
{
    int32_t id = 0;
    bool visible = true;
    if (!json_Int(result, command, kOwner, "setVisible", "composite", id) ||
        !json_Bool(result, command, kOwner, "setVisible", "visible", visible))
        return false;
    auto manager = CompositeManager::instance();
    if (!manager)
        return false;
    const int current = Tarv::getCurrentContextId();
    if (id == -1) {
        for (const auto& entry : manager->compositeContexts)
            if (entry.second == current)
                if (Composite* composite = manager->getComposite(entry.first))
                    composite->setVisible(visible);
        return true;
    }
    Composite* composite = manager->getComposite(id);
    if (!composite) {
        Tarv::printMessage(Tarv::LogWarning, nullptr, "setVisible: Composite with id %d dont exist.", id);
        return false;
    }
    const auto entry = manager->compositeContexts.find(id);
    if (entry != manager->compositeContexts.end() && entry->second != current) {
        Tarv::printMessage(Tarv::LogWarning, nullptr, "setVisible: Calling from the wrong context: %d != %d",
                           entry->second, current);
        return false;
    }
    composite->setVisible(visible);
    return true;
}

bool getVersion(Instance*, const Json::Value&, Json::Value& result)
{
    Tarv::resultMember(result, "branch") = ORQ_SDK_BRANCH;
    Tarv::resultMember(result, "build-number") = ORQ_SDK_BUILD_NUMBER;
    Tarv::resultMember(result, "commit") = ORQ_SDK_COMMIT;
    return true;
}

bool defineProjection(Instance*, const Json::Value& command, Json::Value& result)
{
    std::string name;
    std::string definition;
    if (!json_String(result, command, kOwner, "defineProjection", "name", name))
        return false;
    json_String_Opt(result, command, kOwner, "defineProjection", "definition", definition);
    if (!definition.empty() && Convertion::getProjection(name, false)) {
        Tarv::reportError(result, Tarv::LogError, "projection '%s' already exists.", name.c_str());
        return false;
    }
    if (!Convertion::defineProjection(name, definition))
        return false;
    Tarv::IProjection* projection = Convertion::getProjection(name, false);
    if (!projection)
        return false;
    const Json::Value* bounds = Tarv::findMember(command, "bounds");
    if (bounds && bounds->isArray() && bounds->size() == 4) {
        for (Json::ArrayIndex i = 0; i < 4; ++i)
            if ((*bounds)[i].isNumeric())
                projection->bounds[i] = (*bounds)[i].asDouble();
        projection->hasBounds = true;
    }
    json_Bool_Opt(result, command, kOwner, "defineProjection", "northing-easting", projection->northingEasting);
    json_Bool_Opt(result, command, kOwner, "defineProjection", "geocentric", projection->geocentric);
    json_Bool_Opt(result, command, kOwner, "defineProjection", "geographic", projection->geographic);
    if (!projection->geographic)
        json_Real_Opt(result, command, kOwner, "defineProjection", "unit-scale", projection->unitScale);
    return true;
}

bool getProjection(Instance*, const Json::Value& command, Json::Value& result)
{
    std::string name;
    if (!json_String(result, command, kOwner, "getProjection", "name", name))
        return false;
    Tarv::IProjection* projection = Convertion::getProjection(name, false);
    if (!projection) {
        Tarv::reportError(result, Tarv::LogError, "getProjection, The projection for the name %s is not found",
                          name.c_str());
        return false;
    }
    Tarv::resultMember(result, "name") = projection->name;
    Tarv::resultMember(result, "definition") = projection->definition;
    Tarv::resultMember(result, "geocentric") = projection->geocentric;
    Tarv::resultMember(result, "geographic") = projection->geographic;
    Tarv::resultMember(result, "northing-easting") = projection->northingEasting;
    Tarv::resultMember(result, "unit-scale") = projection->unitScale;
    if (projection->hasBounds) {
        Json::Value& bounds = Tarv::resultMember(result, "bounds");
        bounds = Json::Value(Json::arrayValue);
        for (double b : projection->bounds)
            bounds.append(b);
    }
    return true;
}

bool startTelemetry(Instance*, const Json::Value& command, Json::Value& result)
{
    int32_t port = 32000;
    std::string hostname;
    json_Int_Opt(result, command, kOwner, "startTelemetry", "port", port);
    json_String_Opt(result, command, kOwner, "startTelemetry", "hostname", hostname);
    Telemetry::start(port, hostname);
    return true;
}

bool stopTelemetry(Instance*, const Json::Value&, Json::Value&)
{
    Telemetry::stop();
    return true;
}

bool setEnv(Instance*, const Json::Value& command, Json::Value& result)
{
    if (!command.isObject())
        return false;
    // getMemberNames gives the names in ascending byte order.
    for (const std::string& name : command.getMemberNames()) {
        if (name == "command")
            continue;
        // A command sent without a context must name a composite; that routing
        // member is no variable (unless it is given as text).
        if ((name == "composite" || name == "layer" || name == "execute-on-hidden" ||
             name == "stop-at-first-success") &&
            !command[name].isString())
            continue;
        std::string value;
        if (!json_String(result, command, kOwner, "setEnv", name.c_str(), value))
            return false;
        Tarv::kTerra::setVariable(name, value);
    }
    return true;
}

bool getScreenshot(Instance*, const Json::Value& command, Json::Value& result)
{
    int32_t x = -1, y = -1, width = -1, height = -1;
    bool payload = false;
    json_Int_Opt(result, command, kOwner, "getScreenshot", "x", x);
    json_Int_Opt(result, command, kOwner, "getScreenshot", "y", y);
    json_Int_Opt(result, command, kOwner, "getScreenshot", "width", width);
    json_Int_Opt(result, command, kOwner, "getScreenshot", "height", height);
    json_Bool_Opt(result, command, kOwner, "getScreenshot", "use-data-callback", payload);
    // Offsets count from the composite's corner; a negative one is the corner itself.
    x = std::max(x, 0);
    y = std::max(y, 0);

    std::vector<int32_t> ids;
    const Json::Value* composite = Tarv::findMember(command, "composite");
    if (composite && composite->isArray()) {
        for (const Json::Value& element : *composite)
            if (element.isInt())
                ids.push_back(element.asInt());
    } else {
        int32_t one = -1;
        json_Int_Opt(result, command, kOwner, "getScreenshot", "composite", one);
        if (one != -1)
            ids.push_back(one);
    }
    auto manager = CompositeManager::instance();
    if (!manager)
        return false;
    if (ids.size() >= 2) {
        auto it = manager->composites.begin();
        for (size_t i = 0; i < ids.size() && it != manager->composites.end(); ++i, ++it)
            if (it->first != ids[i]) {
                Tarv::printMessage(Tarv::LogError, nullptr, "getScreenshot: Unsupported sequence of composite ids.");
                return false;
            }
    }
    Composite* target = nullptr;
    if (!ids.empty()) {
        target = manager->getComposite(ids.back());
        if (!target) {
            Tarv::printMessage(Tarv::LogError, nullptr, "getScreenshot: No visible composites to run command on.");
            return false;
        }
        if (!target->isVisible()) {
            Tarv::printMessage(Tarv::LogError, nullptr, "getScreenshot: Composite not visible.");
            return false;
        }
    } else {
        const std::vector<int32_t> visible = manager->visibleComposites();
        if (visible.empty()) {
            Tarv::printMessage(Tarv::LogError, nullptr, "getScreenshot: No visible composites to run command on.");
            return false;
        }
        target = manager->getComposite(visible.back());
    }
    target->requestScreenshot(x, y, width, height, payload);
    return true;
}

bool getDirtyCount(Instance*, const Json::Value&, Json::Value& result)
{
    Tarv::resultMember(result, "dirty-count") = Tarv::getDirtyCount();
    return true;
}

bool setInternetOnline(Instance*, const Json::Value& command, Json::Value& result)
{
    bool online = true;
    if (!json_Bool(result, command, kOwner, "setInternetOnline", "online", online))
        return false;
    Tarv::setInternetOnline(online);
    return true;
}

bool getInternetOnline(Instance*, const Json::Value&, Json::Value& result)
{
    Tarv::resultMember(result, "online") = Tarv::isInternetOnline();
    return true;
}

} // namespace

const char* const* instanceCommandNames(size_t& count)
{
    count = sizeof kNames / sizeof kNames[0];
    return kNames;
}

Instance::CommandHandler instanceCommandHandler(const std::string& name)
{
    static const Instance::CommandHandler handlers[] = {
        createComposite,   destroyComposite,  setVisible,        getVersion,        getScreenshot,
        defineProjection,  getProjection,     startTelemetry,    stopTelemetry,     setEnv,
        getDirtyCount,     createFilterGraph, destroyFilterGraph, updateFilterGraphActiveFlag, updateFilterGraphCanvas,
        updateFilterGraphNodes, toggleFilterGraphNodes, getFilterGraphs, getFilterGraphNodeFactoryNames,
        getFilterGraphNodeCapabilities,
        setInternetOnline, getInternetOnline,
    };
    static_assert(sizeof handlers / sizeof handlers[0] == sizeof kNames / sizeof kNames[0], "one handler per name");
    for (size_t i = 0; i < sizeof kNames / sizeof kNames[0]; ++i)
        if (name == kNames[i])
            return handlers[i];
    return nullptr;
}

} // namespace Compositing
