// The instance commands of the composite life cycle, visibility, version,
// projections, telemetry, variables, the redraw count and the online flag (the
// filter-graph commands have a file of their own). The screenshot command
// answers that it is not available until its subsystem is in place.
#include "Compositing/InstanceCommands.h"

#include <json/value.h>

#include <cstring>
#include <mutex>

#include "Compositing/Composite.h"
#include "Compositing/CompositeManager.h"
#include "Compositing/FilterGraphCommands.h"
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
        Tarv::printMessage(Tarv::LogError, nullptr, "The value -1 is an invalid id for the Instance command 'createComposite'");
        return false;
    }
    auto manager = CompositeManager::instance();
    const int context = Tarv::getCurrentContextId();
    if (!manager || !manager->createComposite(id, context)) {
        Tarv::printMessage(Tarv::LogError, nullptr, "createComposite: Unable to create composite with id %d in context with id %d",
                           id, context);
        return false;
    }
    Tarv::EngineCore::preloadIcons(id);
    Tarv::resultMember(result, "created-composite") = id;
    if (instance->filterStackSimulation)
        if (Tarv::RenderContextLink* renderContext = Tarv::currentRenderContext())
            if (Tarv::FilterGraphRunner* graphs = renderContext->filterGraphs())
                graphs->filterStackSimulation = true;
    return true;
}

bool destroyComposite(Instance*, const Json::Value& command, Json::Value& result)
{
    int32_t id = 0;
    if (!json_Int(result, command, kOwner, "destroyComposite", "composite", id))
        return false;
    auto manager = CompositeManager::instance();
    if (!manager)
        return false;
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
        manager->destroyAllComposites();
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
    const bool ok = manager->destroyComposite(id);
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

// One function per name, so the report can name the command.
template <size_t N>
bool notAvailable(Instance*, const Json::Value&, Json::Value& result)
{
    Tarv::reportError(result, Tarv::LogError, "The Instance command '%s' is not available in this build.", kNames[N]);
    return false;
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
        createComposite,   destroyComposite,  setVisible,        getVersion,        notAvailable<4>,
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
