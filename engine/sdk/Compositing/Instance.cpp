#include "Compositing/Instance.h"

#include <json/value.h>

#include <set>
#include <vector>

#include "Compositing/Composite.h"
#include "Compositing/CompositeManager.h"
#include "Compositing/FilterGraphRenderInterface.h"
#include "Compositing/InstanceCommands.h"
#include "Tarv/EngineCore.h"
#include "Tarv/EngineLog.h"
#include "Tarv/JsonReaders.h"

namespace Compositing {

namespace {

const std::set<std::string>& layerManagementCommands()
{
    static const auto* names = new std::set<std::string>{"createLayer",        "setLayerVisible",
                                                         "executeOnLayer",     "destroyLayer",
                                                         "haveLayer",          "setLayerUpdateWhenInvisible",
                                                         "setLayerUpdateRate", "setLayerPriority"};
    return *names;
}

std::string commandName(const Json::Value& command)
{
    const Json::Value* name = Tarv::findMember(command, "command");
    if (!name || !name->isConvertibleTo(Json::stringValue))
        return std::string();
    return name->asString();
}

} // namespace

Instance::Instance() = default;
Instance::~Instance() = default;

Tarv::FilterGraph::FilterGraphRenderInterfaceBase* Instance::getFilterGraphRenderInterface()
{
    if (filterGraphRenderInterface)
        return filterGraphRenderInterface;
    if (!ownRenderInterface)
        ownRenderInterface = std::make_unique<FilterGraphRenderInterface>();
    return ownRenderInterface.get();
}

void Instance::registerCommand(const std::string& name, CommandHandler handler)
{
    commands_.emplace(name, handler);
}

bool Instance::hasCommand(const std::string& name) const
{
    return commands_.count(name) != 0;
}

void Instance::registerCommands()
{
    filterStackSimulation = true;
    size_t count = 0;
    const char* const* names = instanceCommandNames(count);
    for (size_t i = 0; i < count; ++i)
        registerCommand(names[i], instanceCommandHandler(names[i]));
}

bool Instance::executeJson(const Json::Value& command, Json::Value& reply)
{
    if (!command.isObject()) {
        Tarv::reportError(reply, Tarv::LogError, "A JSON object was expected in the kTerra command format. Command: '%s'",
                          command.toStyledString().c_str());
        Tarv::printMessage(Tarv::LogError, nullptr, "Must be an object");
        return false;
    }
    if (!command.isMember("command")) {
        Tarv::reportError(reply, Tarv::LogError,
                          "This looks like a command in the old JSON command format. Please use update to the new JSON "
                          "format.' Command: '%s'",
                          command.toStyledString().c_str());
        return false;
    }
    Json::Value result;
    const bool ok = execute(commandName(command), command, result);
    Tarv::appendResult(reply, result);
    return ok;
}

bool Instance::execute(const std::string& name, const Json::Value& command, Json::Value& result)
{
    const auto handler = commands_.find(name);
    if (handler != commands_.end())
        return handler->second ? handler->second(this, command, result) : false;

    auto manager = CompositeManager::instance();
    if (!manager || manager->composites.empty()) {
        Tarv::reportError(result, Tarv::LogError, "No composites created. The command '%s' will be ignored.",
                          name.c_str());
        return false;
    }
    const Json::Value* composite = Tarv::findMember(command, "composite");
    if (!composite || !composite->isInt()) {
        Tarv::reportError(result, Tarv::LogError, "The command '%s' must have a 'composite' parameter of type integer.",
                          name.c_str());
        return false;
    }
    const Json::Value* layer = Tarv::findMember(command, "layer");
    if (!layer || layerManagementCommands().count(name))
        return executeCompositeCommand(command, result);
    if (layer->isInt() || layer->isArray())
        return executeLayerCommand(command, result);
    Tarv::reportError(result, Tarv::LogError,
                      "The command '%s' must have a 'layer' parameter of type integer or array of integer.",
                      name.c_str());
    return false;
}

template <typename Run>
bool Instance::route(const Json::Value& command, Json::Value& result, const char* commandWord, Run run)
{
    bool executeOnHidden = false;
    json_Bool_Opt(result, command, "Instance", commandWord, "execute-on-hidden", executeOnHidden);
    int32_t compositeId = -1;
    if (!json_Int(result, command, "Instance", commandWord, "composite", compositeId))
        return false;

    auto manager = CompositeManager::instance();
    if (!manager)
        return false;
    if (compositeId != -1) {
        Composite* composite = manager->getComposite(compositeId);
        if (!composite) {
            Tarv::printMessage(Tarv::LogWarning, nullptr, "executeOnComposite: Composite with id %d dont exist.",
                               compositeId);
            return false;
        }
        if (!executeOnHidden && !composite->isVisible())
            return false;
        return run(composite);
    }

    // Commands may create or destroy composites: walk the ids as they are now
    // and look each one up again.
    std::vector<int32_t> ids;
    for (const auto& entry : manager->composites)
        ids.push_back(entry.first);
    const int current = Tarv::getCurrentContextId();
    bool ok = false;
    for (int32_t id : ids) {
        const auto context = manager->compositeContexts.find(id);
        if (context != manager->compositeContexts.end() && context->second != current)
            continue;
        Composite* composite = manager->getComposite(id);
        if (!composite || (!executeOnHidden && !composite->isVisible()))
            continue;
        if (run(composite))
            ok = true;
    }
    return ok;
}

bool Instance::executeCompositeCommand(const Json::Value& command, Json::Value& result)
{
    const std::string name = commandName(command);
    return route(command, result, "executeCompositeCommand",
                 [&](Composite* composite) { return composite->executeCommand(name, command, result); });
}

bool Instance::executeLayerCommand(const Json::Value& command, Json::Value& result)
{
    bool stopAtFirstSuccess = false;
    json_Bool_Opt(result, command, "Instance", "executeLayerCommand", "stop-at-first-success", stopAtFirstSuccess);
    return route(command, result, "executeLayerCommand",
                 [&](Composite* composite) { return composite->executeOnLayer(command, result); });
}

} // namespace Compositing
