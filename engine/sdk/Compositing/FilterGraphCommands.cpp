#include "Compositing/FilterGraphCommands.h"

#include <json/reader.h>
#include <json/value.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Compositing/CompositeManager.h"
#include "Compositing/DefaultFilterStackGraph.h"
#include "FilterGraph/FilterGraphManager.h"
#include "FilterGraph/GraphDescription.h"
#include "Tarv/Callbacks.h"
#include "Tarv/CommandExecution.h"
#include "Tarv/EngineCore.h"
#include "Tarv/EngineLog.h"
#include "Tarv/JsonReaders.h"

namespace Compositing {

namespace {

using Tarv::FilterGraph::FilterGraphManager;
using Tarv::FilterGraph::FilterGraphNodeCapabilities;
using Tarv::FilterGraph::NodeCreateInfo;

Tarv::FilterGraphRunner* currentRunner()
{
    Tarv::RenderContextLink* context = Tarv::currentRenderContext();
    return context ? context->filterGraphs() : nullptr;
}

FilterGraphManager* currentManager(const char* commandName)
{
    Tarv::FilterGraphRunner* runner = currentRunner();
    FilterGraphManager* manager = runner ? runner->manager() : nullptr;
    if (!manager)
        Tarv::printMessage(Tarv::LogError, nullptr,
                           "(FilterGraph) Error: No filter graph manager in the current context for '%s'.\n",
                           commandName);
    return manager;
}

void setSimulation(FilterGraphManager& manager, Instance* instance, bool on)
{
    instance->filterStackSimulation = on;
    manager.filterStackSimulation = on;
    if (Tarv::FilterGraphRunner* runner = currentRunner())
        runner->filterStackSimulation = on;
}

void unlinkGraphs(const std::set<int>& graphIds)
{
    if (auto composites = CompositeManager::instance())
        for (int id : graphIds)
            composites->unregisterGraph(Tarv::getCurrentContextId(), id);
}

// The composites the nodes of a description draw, by node name; recorded even
// when the description is then refused.
void recordNodeComposites(int graphId, const Json::Value& command)
{
    const Json::Value* graph = Tarv::findMember(command, "graph");
    auto composites = CompositeManager::instance();
    if (!graph || !composites || !(graph->isArray() || graph->isObject()))
        return;
    std::vector<const Json::Value*> nodes;
    if (graph->isArray())
        for (const Json::Value& node : *graph)
            nodes.push_back(&node);
    else
        for (const std::string& name : graph->getMemberNames())
            nodes.push_back(&(*graph)[name]);
    for (size_t i = 0; i < nodes.size(); ++i) {
        const Json::Value& node = *nodes[i];
        if (!node.isObject())
            continue;
        const Json::Value* composite = Tarv::findMember(node, "composite");
        if (!composite || !composite->isInt())
            continue;
        const Json::Value* name = Tarv::findMember(node, "name");
        const std::string nodeName =
            name && name->isString() ? name->asString() : "Anonymous" + std::to_string(i);
        composites->registerGraphComposites(Tarv::getCurrentContextId(), graphId, nodeName, {composite->asInt()});
    }
}

// "filter-graph" of the update commands; false (logged) when missing or not an integer.
bool readGraphId(const Json::Value& command, const char* label, int& graphId)
{
    const Json::Value* id = Tarv::findMember(command, "filter-graph");
    if (!id) {
        Tarv::printMessage(Tarv::LogError, nullptr,
                           "(FilterGraph) Error: Missing \"filter-graph\" specifier for the graph %s.\n", label);
        return false;
    }
    if (!id->isInt()) {
        Tarv::printMessage(Tarv::LogError, nullptr,
                           "(FilterGraph) Error: The \"filter-graph\" specifier for the graph must be an int %s.\n",
                           label);
        return false;
    }
    graphId = id->asInt();
    return true;
}

bool isIntegral(const Json::Value& v)
{
    return v.isInt() || (v.isDouble() && v.asDouble() == static_cast<double>(static_cast<int64_t>(v.asDouble())) &&
                         v.asDouble() >= -2147483648.0 && v.asDouble() <= 2147483647.0);
}

void requestRedrawOfAllContexts()
{
    Tarv::kTerra::requestRenderingInternal(-1);
}

// "node \"a\"" or "nodes \"a\", \"b\"" for the warnings of the node commands.
std::string quotedNodeList(const std::vector<std::string>& names)
{
    std::string text = names.size() == 1 ? "node " : "nodes ";
    for (size_t i = 0; i < names.size(); ++i)
        text += (i ? ", \"" : "\"") + names[i] + "\"";
    return text;
}

// The node commands share every step but their labels, the dump folder, the
// meaning of "active" and interpolation.
bool changeNodes(Instance*, const Json::Value& command, Json::Value& result, bool toggle)
{
    const char* label = toggle ? "when toggeling filter graph nodes" : "when updating filter graph nodes";
    const char* prefix = toggle ? "when toggeling filter graph " : "when updating filter graph ";
    const char* commandName = toggle ? "toggleFilterGraphNodes" : "updateFilterGraphNodes";
    FilterGraphManager* manager = currentManager(commandName);
    if (!manager)
        return false;
    int graphId = 0;
    const bool idValid = readGraphId(command, label, graphId);
    if (!toggle)
        if (const Json::Value* folder = Tarv::findMember(command, "dump-color-textures"))
            if (folder->isString())
                manager->setDumpFolder(folder->asString());
    if (!idValid)
        return false;

    bool failed = false;
    // A failing node leaves what earlier nodes changed in place: the log says
    // which nodes kept changes, and which nodes had their parameters skipped
    // after a failure, since the command's false names neither.
    std::vector<std::string> changed;
    std::vector<std::string> skipped;
    const auto noteChanged = [&changed](const std::string& node) {
        if (std::find(changed.begin(), changed.end(), node) == changed.end())
            changed.push_back(node);
    };
    const std::string graphLabel = prefix + std::to_string(graphId);
    const auto giveUp = [&]() {
        if (!changed.empty())
            Tarv::printMessage(Tarv::LogWarning, nullptr,
                               "(FilterGraph) Warning: The command failed, but the changes it made to %s stay %s.\n",
                               quotedNodeList(changed).c_str(), graphLabel.c_str());
        if (!skipped.empty())
            Tarv::printMessage(Tarv::LogWarning, nullptr,
                               "(FilterGraph) Warning: The parameters of %s were not read after an earlier node "
                               "failed %s.\n",
                               quotedNodeList(skipped).c_str(), graphLabel.c_str());
        return false;
    };
    const Json::Value* graph = Tarv::findMember(command, "graph");
    std::vector<const Json::Value*> nodes;
    if (graph && graph->isArray())
        for (const Json::Value& node : *graph)
            nodes.push_back(&node);
    else if (graph && graph->isObject())
        for (const std::string& name : graph->getMemberNames())
            nodes.push_back(&(*graph)[name]);

    for (const Json::Value* nodePtr : nodes) {
        const Json::Value& node = *nodePtr;
        std::string nodeLabel = prefix + std::to_string(graphId) + " node";
        const Json::Value* name = node.isObject() ? Tarv::findMember(node, "name") : nullptr;
        if (!name) {
            Tarv::printMessage(Tarv::LogError, nullptr, "(FilterGraph) Error: Node \"name\" must be specified %s.\n",
                               nodeLabel.c_str());
            return giveUp();
        }
        const std::string nodeName = name->isConvertibleTo(Json::stringValue) ? name->asString() : std::string();
        nodeLabel += " \"" + nodeName + "\"";
        const char* l = nodeLabel.c_str();
        NodeCreateInfo info;
        if (!manager->getNodeCreateInfo(graphId, nodeName, info)) {
            Tarv::printMessage(Tarv::LogError, nullptr,
                               "(FilterGraph) Error: Unable to find node for modification %s.\n", l);
            return giveUp();
        }
        if (const Json::Value* active = Tarv::findMember(node, "active")) {
            if (!active->isBool()) {
                Tarv::printMessage(Tarv::LogError, nullptr,
                                   "(FilterGraph) Error: The \"active\" specifier must be a boolean %s\n", l);
                return giveUp();
            }
            if (toggle) {
                if (active->asBool()) {
                    manager->setNodeActive(graphId, nodeName, !info.active);
                    noteChanged(nodeName);
                } else if (info.active) {
                    manager->setNodeActive(graphId, nodeName, false);
                    noteChanged(nodeName);
                }
            } else if (active->asBool() != info.active) {
                manager->setNodeActive(graphId, nodeName, active->asBool());
                noteChanged(nodeName);
            }
        }
        if (Tarv::findMember(node, "start")) {
            Tarv::printMessage(Tarv::LogError, nullptr, "(FilterGraph) Error: The \"start\" specifier is not supported %s\n", l);
            return giveUp();
        }
        if (Tarv::findMember(node, "type")) {
            Tarv::printMessage(Tarv::LogError, nullptr, "(FilterGraph) Error: The \"type\" specifier is not supported %s\n", l);
            return giveUp();
        }
        FilterGraphNodeCapabilities caps;
        if (!manager->describeNodeType(info.type, caps, false)) {
            Tarv::printMessage(Tarv::LogError, nullptr, "(FilterGraph) Error: Failed to get node-capabilities %s.\n", l);
            return giveUp();
        }
        if (Tarv::findMember(node, "input")) {
            Tarv::printMessage(Tarv::LogError, nullptr, "(FilterGraph) Error: The \"input\" specifier is not supported %s\n", l);
            return giveUp();
        }
        if (Tarv::findMember(node, "output")) {
            Tarv::printMessage(Tarv::LogError, nullptr, "(FilterGraph) Error: The \"output\" specifier is not supported %s\n", l);
            return giveUp();
        }
        float amount = 0.0f;
        bool relative = false;
        if (!toggle) {
            if (const Json::Value* v = Tarv::findMember(node, "interpolate"))
                if (v->isNumeric())
                    amount = v->asFloat();
            if (const Json::Value* v = Tarv::findMember(node, "interpolate-relative"))
                if (v->isNumeric()) {
                    amount = v->asFloat();
                    relative = true;
                }
        }
        if (failed) {
            for (const std::string& key : node.getMemberNames())
                if (key != "name" && key != "active" && key != "interpolate" && key != "interpolate-relative") {
                    skipped.push_back(nodeName);
                    break;
                }
            continue;
        }
        NodeCreateInfo params;
        bool anyParameter = false;
        std::set<int> composites;
        if (!Tarv::FilterGraph::readNodeJson(node, caps, anyParameter, params, nodeLabel, composites))
            failed = true;
        if (!composites.empty())
            if (auto compositeManager = CompositeManager::instance())
                compositeManager->registerGraphComposites(Tarv::getCurrentContextId(), graphId, nodeName,
                                                          std::set<int32_t>(composites.begin(), composites.end()));
        if (!failed && anyParameter) {
            if (manager->setNodeParameters(graphId, nodeName, params, amount, relative)) {
                noteChanged(nodeName);
            } else {
                Tarv::printMessage(Tarv::LogError, nullptr, "(FilterGraph) Error: Failed to set parameters %s\n", l);
                failed = true;
            }
        }
    }
    if (failed)
        return giveUp();
    Tarv::markContextDirty(-1);
    Tarv::resultMember(result, "modified-filter-graph") = graphId;
    return true;
}

void putNames(Json::Value& out, const char* key, const std::set<std::string>& names)
{
    Json::Value list(Json::arrayValue);
    for (const std::string& name : names)
        if (name.compare(0, 23, "filter-stack-simulation") != 0)
            list.append(name);
    if (!list.empty())
        out[key] = list;
}

template <class Map, class Convert>
void putPairs(Json::Value& out, const char* key, const Map& map, Convert convert)
{
    if (map.empty())
        return;
    Json::Value list(Json::arrayValue);
    for (const auto& entry : map) {
        Json::Value item(Json::objectValue);
        item[entry.first] = convert(entry.second);
        list.append(item);
    }
    out[key] = list;
}

} // namespace

bool createFilterGraph(Instance* instance, const Json::Value& command, Json::Value& result)
{
    FilterGraphManager* manager = currentManager("createFilterGraph");
    if (!manager)
        return false;
    const Json::Value* simulation = Tarv::findMember(command, "FilterStackSimulation");
    const bool forSimulation = simulation && simulation->isConvertibleTo(Json::booleanValue) && simulation->asBool();
    if (!forSimulation && instance->filterStackSimulation) {
        std::set<int> ids;
        manager->getGraphIds(ids);
        unlinkGraphs(ids);
        manager->destroyAllGraphs();
        setSimulation(*manager, instance, false);
    }

    const Tarv::FilterGraph::GraphDescription description =
        Tarv::FilterGraph::readGraphDescription(command, *manager);
    recordNodeComposites(description.graphId, command);

    // The version banner and debug geometry nodes join every graph; where
    // their node types are not built they would make creation fail.
    std::set<std::string> factories;
    manager->getFactoryNames(factories);
    if (instance->filterGraphProfileNode && factories.count("profile-filter"))
        manager->enableProfileNode();
    if (instance->filterGraphDebugDrawNode && factories.count("debug-draw"))
        manager->enableDebugDrawNode();
    const std::vector<NodeCreateInfo> none;
    if (!manager->createGraph(description.graphId, description.ok ? description.records : none,
                              instance->getFilterGraphRenderInterface()))
        return false;
    manager->setGraphActive(description.graphId, description.active);
    if (description.hasCanvas && description.canvas.size() == 4)
        manager->setCanvas(description.graphId, description.canvas);
    Tarv::resultMember(result, "created-filter-graph") = description.graphId;
    return true;
}

bool growSimulationGraph(int32_t compositeId)
{
    FilterGraphManager* manager = currentRunner() ? currentRunner()->manager() : nullptr;
    auto composites = CompositeManager::instance();
    if (!manager || !composites)
        return false;
    const int context = Tarv::getCurrentContextId();
    std::vector<int32_t> others = composites->compositesOfContext(context);
    others.erase(std::remove(others.begin(), others.end(), compositeId), others.end());
    if (others.empty() || others.back() >= compositeId)
        return false;
    const int at = manager->sectionInsertPoint(-1);
    if (at <= 0)
        return false;

    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    const std::string text = defaultFilterStackSection(-1, compositeId, false);
    Json::Value command;
    if (!reader->parse(text.data(), text.data() + text.size(), &command, nullptr))
        return false;
    Tarv::FilterGraph::GraphDescription description = Tarv::FilterGraph::readGraphDescription(command, *manager, at);
    const int size = static_cast<int>(description.records.size());
    if (!description.ok || size == 0 || at != size * static_cast<int>(others.size()))
        return false;
    // The graph is the one made for the others: one section each, the last
    // one drawing the highest of them.
    const auto graphs = composites->graphNodeComposites.find(context);
    if (graphs == composites->graphNodeComposites.end())
        return false;
    const auto nodes = graphs->second.find(-1);
    if (nodes == graphs->second.end() || nodes->second.size() != others.size())
        return false;
    const auto last = nodes->second.find("Anonymous" + std::to_string(at - size));
    if (last == nodes->second.end() || last->second != std::set<int32_t>{others.back()})
        return false;

    const std::string nodeName = description.records.front().name;
    if (!manager->extendGraph(-1, std::move(description.records)))
        return false;
    composites->registerGraphComposites(context, -1, nodeName, {compositeId});
    return true;
}

bool destroyFilterGraph(Instance* instance, const Json::Value& command, Json::Value& result)
{
    FilterGraphManager* manager = currentManager("destroyFilterGraph");
    if (!manager)
        return false;
    // Read without a type check: what does not convert counts as 0.
    int graphId = 0;
    const Json::Value* id = Tarv::findMember(command, "filter-graph");
    if (id && isIntegral(*id))
        graphId = id->asInt();
    if (graphId == -1) {
        setSimulation(*manager, instance, true);
        std::set<int> ids;
        manager->getGraphIds(ids);
        unlinkGraphs(ids);
        manager->destroyAllGraphs();
    } else {
        unlinkGraphs({graphId});
        if (!manager->destroyGraph(graphId))
            return false;
        if (!manager->hasGraphs())
            setSimulation(*manager, instance, true);
    }
    Tarv::resultMember(result, "destroyed-filter-graph") = graphId;
    return true;
}

bool updateFilterGraphActiveFlag(Instance*, const Json::Value& command, Json::Value& result)
{
    const char* label = "when updating filter graph active flag";
    FilterGraphManager* manager = currentManager("updateFilterGraphActiveFlag");
    if (!manager)
        return false;
    int graphId = 0;
    bool ok = readGraphId(command, label, graphId);
    const Json::Value* active = Tarv::findMember(command, "active");
    if (!active) {
        Tarv::printMessage(Tarv::LogError, nullptr, "(FilterGraph) Error: Missing \"active\" specifier for the graph %s.\n",
                           label);
        ok = false;
    } else if (!active->isBool()) {
        Tarv::printMessage(Tarv::LogError, nullptr,
                           "(FilterGraph) Error: The \"active\" specifier for the graph must be a bool %s.\n", label);
        ok = false;
    }
    if (!ok)
        return false;
    manager->setGraphActive(graphId, active->asBool());
    Tarv::resultMember(result, "modified-filter-graph") = graphId;
    requestRedrawOfAllContexts();
    return true;
}

bool updateFilterGraphCanvas(Instance*, const Json::Value& command, Json::Value& result)
{
    FilterGraphManager* manager = currentManager("updateFilterGraphCanvas");
    if (!manager)
        return false;
    int graphId = 0;
    bool ok = readGraphId(command, "when updating filter graph canvas", graphId);
    std::vector<int> canvas;
    if (const Json::Value* given = Tarv::findMember(command, "canvas")) {
        if (!given->isArray()) {
            Tarv::printMessage(Tarv::LogError, nullptr,
                               "(FilterGraph) Error: The \"canvas\" specifier for the graph must be an array.\n");
            ok = false;
        } else {
            for (const Json::Value& v : *given)
                canvas.push_back(isIntegral(v) ? v.asInt() : 0);
            if (canvas.size() != 4) {
                Tarv::printMessage(Tarv::LogError, nullptr,
                                   "(FilterGraph) Error: The \"canvas\" specifier for the graph must be an array of 4.\n");
                ok = false;
            }
        }
    }
    if (!ok)
        return false;
    manager->setCanvas(graphId, canvas);
    requestRedrawOfAllContexts();
    Tarv::resultMember(result, "modified-filter-graph") = graphId;
    return true;
}

bool updateFilterGraphNodes(Instance* instance, const Json::Value& command, Json::Value& result)
{
    return changeNodes(instance, command, result, false);
}

bool toggleFilterGraphNodes(Instance* instance, const Json::Value& command, Json::Value& result)
{
    return changeNodes(instance, command, result, true);
}

bool getFilterGraphs(Instance*, const Json::Value&, Json::Value& result)
{
    FilterGraphManager* manager = currentManager("getFilterGraphs");
    if (!manager)
        return false;
    std::set<int> ids;
    manager->getGraphIds(ids);
    Json::Value list(Json::arrayValue);
    for (int id : ids)
        list.append(id);
    if (!result.isArray())
        result = Json::Value(Json::arrayValue);
    result.append(list);
    return true;
}

bool getFilterGraphNodeFactoryNames(Instance*, const Json::Value&, Json::Value& result)
{
    FilterGraphManager* manager = currentManager("getFilterGraphNodeFactoryNames");
    if (!manager)
        return false;
    std::set<std::string> names;
    manager->getFactoryNames(names);
    result = Json::Value(Json::arrayValue);
    for (const std::string& name : names)
        result.append(name);
    return true;
}

bool getFilterGraphNodeCapabilities(Instance*, const Json::Value& command, Json::Value& result)
{
    const char* label = "when getting filter graph nodes capabilities";
    FilterGraphManager* manager = currentManager("getFilterGraphNodeCapabilities");
    if (!manager)
        return false;
    const Json::Value* type = Tarv::findMember(command, "type");
    if (!type) {
        Tarv::printMessage(Tarv::LogError, nullptr, "(FilterGraph) Error: Missing \"type\" specifier %s.\n", label);
        return false;
    }
    if (!type->isString()) {
        Tarv::printMessage(Tarv::LogError, nullptr, "(FilterGraph) Error: The \"type\" specifier must be a string %s.\n",
                           label);
        return false;
    }
    FilterGraphNodeCapabilities caps;
    if (!manager->describeNodeType(type->asString(), caps, true)) {
        Tarv::printMessage(Tarv::LogError, nullptr,
                           "(FilterGraph) Error: Failed to get capabilities for node-type '%s' in %s.\n",
                           type->asCString(), label);
        return false;
    }
    Json::Value out(Json::objectValue);
    out["node-help-text"] = caps.helpText;
    if (!caps.roles.empty()) {
        Json::Value roles(Json::arrayValue);
        for (const std::string& role : caps.roles)
            roles.append(role);
        out["roles"] = roles;
    }
    putNames(out, "int-parameters", caps.intParameters);
    putNames(out, "bool-parameters", caps.boolParameters);
    putNames(out, "float-parameters", caps.floatParameters);
    putNames(out, "double-parameters", caps.doubleParameters);
    putNames(out, "string-parameters", caps.stringParameters);
    putNames(out, "int-set-parameters", caps.intSetParameters);
    putNames(out, "int-array-parameters", caps.intArrayParameters);
    putNames(out, "float-array-parameters", caps.floatArrayParameters);
    putNames(out, "double-array-parameters", caps.doubleArrayParameters);
    putNames(out, "mat44-double-parameters", caps.mat44DoubleParameters);
    putNames(out, "mat44-float-parameters", caps.mat44FloatParameters);
    putNames(out, "vec4-float-parameters", caps.vec4FloatParameters);
    putNames(out, "vec4-double-parameters", caps.vec4DoubleParameters);
    putNames(out, "vec3-float-parameters", caps.vec3FloatParameters);
    putNames(out, "vec3-float-array-parameters", caps.vec3FloatArrayParameters);
    putNames(out, "vec4-float-array-parameters", caps.vec4FloatArrayParameters);
    putNames(out, "rgb-parameters", caps.rgbParameters);
    putNames(out, "rgba-parameters", caps.rgbaParameters);
    putNames(out, "rgb-array-parameters", caps.rgbArrayParameters);
    putNames(out, "rgba-array-parameters", caps.rgbaArrayParameters);
    putNames(out, "vec3-double-parameters", caps.vec3DoubleParameters);
    if (!caps.inputTextures.empty()) {
        Json::Value inputs(Json::arrayValue);
        for (const auto& input : caps.inputTextures) {
            Json::Value item(Json::objectValue);
            Json::Value capNames(Json::arrayValue);
            for (const auto& cap : input.flags)
                capNames.append(cap);
            item["caps"] = capNames;
            item["mandatory"] = input.mandatory;
            item["texture-type"] = input.kind;
            inputs.append(item);
        }
        out["input-textures-caps"] = inputs;
    }
    putNames(out, "must-output-values", caps.mustOutputValues);
    putNames(out, "must-input-values", caps.mustInputValues);
    if (!caps.specialTextureProvide.empty()) {
        Json::Value list(Json::arrayValue);
        for (const std::string& kind : caps.specialTextureProvide)
            list.append(kind);
        out["special-texture-provide"] = list;
    }
    const auto text = [](const std::string& s) { return Json::Value(s); };
    putPairs(out, "parameter-help-text", caps.parameterHelpTexts, text);
    putPairs(out, "rigid-array-size", caps.rigidArraySizes, [](int n) { return Json::Value(n); });
    putPairs(out, "max-not-one", caps.maxNotOne, text);
    putPairs(out, "min-not-zero", caps.minNotZero, text);
    putPairs(out, "default-not-zero", caps.defaultNotZero, text);
    const auto choices = [](const std::set<std::string>& names) {
        Json::Value list(Json::arrayValue);
        for (const std::string& name : names)
            list.append(name);
        return list;
    };
    putPairs(out, "pick-list", caps.pickLists, choices);
    putPairs(out, "bit-list", caps.bitLists, choices);
    result = out;
    return true;
}

} // namespace Compositing
