#include "Compositing/Instance.h"

#include <json/value.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "Compositing/Composite.h"
#include "Compositing/CompositeManager.h"
#include "Compositing/FilterGraphRenderInterface.h"
#include "Compositing/InstanceCommands.h"
#include "Tarv/EngineCore.h"
#include "Tarv/IBaseLayer.h"
#include "Tarv/EngineLog.h"
#include "Tarv/JsonReaders.h"
#include "Tarv/JsonReports.h"
#include "Tarv/UnknownCommands.h"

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

// The composites a command addresses, as routing picks them: the one of its
// id, or for -1 those of the current context. Empty for an id no composite has.
std::vector<Composite*> addressedComposites(CompositeManager& manager, int32_t compositeId)
{
    std::vector<Composite*> found;
    if (compositeId != -1) {
        if (Composite* composite = manager.getComposite(compositeId))
            found.push_back(composite);
        return found;
    }
    const int current = Tarv::getCurrentContextId();
    for (const auto& entry : manager.composites) {
        const auto context = manager.compositeContexts.find(entry.first);
        if (context != manager.compositeContexts.end() && context->second != current)
            continue;
        if (Composite* composite = manager.getComposite(entry.first))
            found.push_back(composite);
    }
    return found;
}

// The layer ids a layer command names; empty for every layer.
std::set<int32_t> addressedLayerIds(const Json::Value& command)
{
    std::set<int32_t> ids;
    const Json::Value* layer = Tarv::findMember(command, "layer");
    if (layer && layer->isArray()) {
        for (const Json::Value& element : *layer)
            if (element.isInt())
                ids.insert(element.asInt());
    } else if (layer && layer->isInt()) {
        ids.insert(layer->asInt());
    }
    if (ids.count(-1))
        ids.clear();
    return ids;
}

std::string describeIds(const std::set<int32_t>& ids)
{
    std::string text;
    for (int32_t id : ids)
        text += (text.empty() ? "" : ", ") + std::to_string(id);
    return text;
}

// Why a composite or layer command that nothing answered was not carried
// out, for the reply (and the log, unless routing logged it already): a
// composite that does not exist, a command no composite knows, a layer id no
// addressed composite holds, or shown layers none of which has the command.
void reportUnanswered(const std::string& name, const Json::Value& command, bool layerCommand,
                      uint64_t unknownToLayers, Json::Value& result)
{
    auto manager = CompositeManager::instance();
    const Json::Value* compositeValue = Tarv::findMember(command, "composite");
    if (!manager || !compositeValue || !compositeValue->isInt())
        return;
    const int32_t compositeId = compositeValue->asInt();
    const std::vector<Composite*> composites = addressedComposites(*manager, compositeId);
    if (compositeId != -1 && composites.empty()) {
        Tarv::appendReport(result, Tarv::LogError, "Composite with id " + std::to_string(compositeId) + " does not exist.");
        return;
    }
    bool onHidden = false;
    const Json::Value* hiddenValue = Tarv::findMember(command, "execute-on-hidden");
    if (hiddenValue && hiddenValue->isBool())
        onHidden = hiddenValue->asBool();
    const bool anyShown =
        onHidden || std::any_of(composites.begin(), composites.end(), [](Composite* c) { return c->isVisible(); });
    // Hidden composites and layers skip commands without "execute-on-hidden":
    // that is their way, not a fault to report.
    if (!composites.empty() && !anyShown)
        return;
    if (!layerCommand) {
        bool known = false;
        for (const auto& entry : manager->composites)
            known = known || (entry.second && entry.second->hasCommand(name));
        if (!known)
            Tarv::reportError(result, Tarv::LogError, "Unknown command '%s'.", name.c_str());
        return;
    }
    const std::set<int32_t> ids = addressedLayerIds(command);
    int matching = 0, visible = 0;
    std::string types;
    for (Composite* composite : composites) {
        if (!onHidden && !composite->isVisible())
            continue;
        for (Tarv::IBaseLayer* layer : composite->renderOrder) {
            if (!ids.empty() && !ids.count(layer->mId))
                continue;
            ++matching;
            if (!onHidden && !layer->isVisible())
                continue;
            ++visible;
            if (types.find(layer->mType) == std::string::npos)
                types += (types.empty() ? "" : ", ") + layer->mType;
        }
    }
    const std::string where = compositeId == -1 ? "any composite" : "composite " + std::to_string(compositeId);
    if (matching == 0 && !ids.empty())
        Tarv::reportError(result, Tarv::LogError, "The command '%s' was not run: there is no layer with id %s in %s.",
                          name.c_str(), describeIds(ids).c_str(), where.c_str());
    else if (matching == 0)
        Tarv::reportError(result, Tarv::LogError, "The command '%s' was not run: %s has no layers.", name.c_str(),
                          where.c_str());
    // A layer that knows the command and answers false without a reason
    // (an input event it did not take) is left alone.
    else if (visible > 0 && unknownToLayers >= static_cast<uint64_t>(visible))
        Tarv::reportError(result, Tarv::LogError, "Unknown command '%s' for layers of type %s.", name.c_str(),
                          types.c_str());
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
    const bool ok = route(command, result, "executeCompositeCommand",
                          [&](Composite* composite) { return composite->executeCommand(name, command, result); });
    if (!ok && Tarv::isEmptyResult(result))
        reportUnanswered(name, command, false, 0, result);
    return ok;
}

bool Instance::executeLayerCommand(const Json::Value& command, Json::Value& result)
{
    bool stopAtFirstSuccess = false;
    json_Bool_Opt(result, command, "Instance", "executeLayerCommand", "stop-at-first-success", stopAtFirstSuccess);
    const uint64_t unknownBefore = Tarv::unknownLayerCommandCount();
    const bool ok = route(command, result, "executeLayerCommand",
                          [&](Composite* composite) { return composite->executeOnLayer(command, result); });
    if (!ok && Tarv::isEmptyResult(result))
        reportUnanswered(commandName(command), command, true, Tarv::unknownLayerCommandCount() - unknownBefore, result);
    return ok;
}

} // namespace Compositing
