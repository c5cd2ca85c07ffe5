#include "Scene/SceneGraphLayer.h"

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "Compositing/Composite.h"
#include "Tarv/EngineLog.h"
#include "Tarv/JsonReaders.h"
#include "Tarv/kTerra.h"

namespace Scene {

namespace {

const char* const kSceneGraphOwner = "SceneGraphLayer";

// Every node below `node`, depth first, each child before its own children.
void collectDescendants(SceneGraphLayer::SceneNode& node, std::vector<SceneGraphLayer::SceneNode*>& out)
{
    for (SceneGraphLayer::SceneNode* child : node.children) {
        out.push_back(child);
        collectDescendants(*child, out);
    }
}

void markSubtree(SceneGraphLayer::SceneNode& node, int32_t flag)
{
    node.flags |= flag;
    for (SceneGraphLayer::SceneNode* child : node.children)
        markSubtree(*child, flag);
}

void markAncestors(SceneGraphLayer::SceneNode& node, int32_t flag)
{
    for (SceneGraphLayer::SceneNode* p = node.parent; p; p = p->parent)
        p->flags |= flag;
}

std::string matrixCommandText(int32_t compositeId, const SceneGraphLayer::SceneNode& node,
                              const SceneGraphLayer::Matrix& world)
{
    char head[160];
    std::snprintf(head, sizeof head,
                  "{\"command\": \"setMatrix\", \"composite\": %d, \"layer\": %d, \"execute-on-hidden\": true, "
                  "\"id\": %d, \"absolute\": true, \"matrix\": [",
                  compositeId, node.layerId, node.objectId);
    std::string text = head;
    for (int i = 0; i < 16; ++i) {
        // As "%f" in the "C" locale: the command is JSON also from a host
        // that runs with a decimal comma.
        char number[400];  // "%f" of the largest double is 316 characters
        const auto written = std::to_chars(number, number + sizeof number, static_cast<double>(world[i]),
                                           std::chars_format::fixed, 6);
        text += i == 0 ? "\n" : (i % 4 == 0 ? ",\n" : ", ");
        text.append(number, written.ptr);
    }
    text += "\n]}";
    return text;
}

} // namespace

void SceneGraphLayer::SceneNode::setState(const std::string& key, const std::string& value)
{
    auto it = std::lower_bound(states.begin(), states.end(), key,
                               [](const std::pair<std::string, std::string>& s, const std::string& k) { return s.first < k; });
    if (it != states.end() && it->first == key)
        it->second = value;
    else
        states.insert(it, {key, value});
    flags |= kStatesChanged;
}

SceneGraphLayer::Matrix SceneGraphLayer::SceneNode::world() const
{
    Matrix m = local;
    for (const SceneNode* p = parent; p; p = p->parent)
        m = p->local * m;
    return m;
}

SceneGraphLayer::SceneGraphLayer(int32_t id) : IBaseLayer(id), top_(std::make_shared<SceneNode>())
{
    nodes_[-1] = top_;
}

SceneGraphLayer::~SceneGraphLayer() = default;

Tarv::IBaseLayer* SceneGraphLayer::create(int32_t id)
{
    return new SceneGraphLayer(id);
}

bool SceneGraphLayer::executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies)
{
    if (commands_.count(name))
        return dispatchCommand<SceneGraphLayer>(name, params, replies, commands_, *this);
    return IBaseLayer::executeCommand(name, params, replies);
}

void SceneGraphLayer::registerCommands()
{
    commands_["configure"] = &SceneGraphLayer::cmdConfigure;
    commands_["addState"] = &SceneGraphLayer::cmdAddState;
    commands_["setState"] = &SceneGraphLayer::cmdSetState;
    commands_["getMatrix"] = &SceneGraphLayer::cmdGetMatrix;
    commands_["setMatrix"] = &SceneGraphLayer::cmdSetMatrix;
    commands_["setLocalMatrix"] = &SceneGraphLayer::cmdSetLocalMatrix;
    commands_["getLocalMatrix"] = &SceneGraphLayer::cmdGetLocalMatrix;
    commands_["addObject"] = &SceneGraphLayer::cmdAddObject;
    commands_["removeObject"] = &SceneGraphLayer::cmdRemoveObject;
}

const SceneGraphLayer::SceneNode* SceneGraphLayer::node(int32_t sceneId) const
{
    const auto it = nodes_.find(sceneId);
    return it == nodes_.end() ? nullptr : it->second.get();
}

// ---------------------------------------------------------------------------
// Update: the changed nodes' commands to the layers that hold their objects

void SceneGraphLayer::collect(const SceneNode& n, std::vector<std::string>& out) const
{
    const int32_t compositeId = mComposite ? mComposite->getId() : 0;
    if (n.flags & SceneNode::kMatrixChanged) {
        const Matrix world = n.world();
        bool finite = true;
        for (int i = 0; i < 16; ++i)
            finite = finite && std::isfinite(world[i]);
        if (finite)
            out.push_back(matrixCommandText(compositeId, n, world));
        else
            Tarv::printMessage(Tarv::LogWarning, nullptr,
                               "<SceneGraphLayer> The matrix of layer %d object %d is not finite; not sent.",
                               n.layerId, n.objectId);
    }
    if (n.flags & SceneNode::kStatesChanged) {
        Json::CharReaderBuilder readerBuilder;
        std::unique_ptr<Json::CharReader> reader(readerBuilder.newCharReader());
        Json::StreamWriterBuilder writer;
        for (const auto& state : n.states) {
            Json::Value command;
            std::string errors;
            if (!reader->parse(state.second.data(), state.second.data() + state.second.size(), &command, &errors))
                command = Json::Value(Json::objectValue);
            if (command.isNull())
                command = Json::Value(Json::objectValue);
            if (!command.isObject()) {
                // An array or a number cannot carry the command's keys.
                Tarv::printMessage(Tarv::LogWarning, nullptr,
                                   "<SceneGraphLayer> State '%s' is no JSON object; not sent.", state.first.c_str());
                continue;
            }
            command["command"] = state.first;
            command["composite"] = compositeId;
            command["layer"] = n.layerId;
            command["execute-on-hidden"] = true;
            command["id"] = n.objectId;
            out.push_back(Json::writeString(writer, command));
        }
    }
    for (const SceneNode* child : n.children)
        if (child->flags != 0)
            collect(*child, out);
}

std::vector<std::string> SceneGraphLayer::collectCommands() const
{
    std::vector<std::string> out;
    if (top_->flags != 0)
        collect(*top_, out);
    return out;
}

void SceneGraphLayer::clearFlags(SceneNode& n)
{
    for (SceneNode* child : n.children)
        if (child->flags != 0)
            clearFlags(*child);
    n.flags = 0;
}

void SceneGraphLayer::update(const Tarv::LayerUpdateArgs&)
{
    if (top_->flags == 0)
        return;
    const std::vector<std::string> commands = collectCommands();
    clearFlags(*top_);
    if (!mComposite)
        return;
    // The update runs inside the engine's render entry, which holds the
    // command lock; it admits re-entry from this thread. Replies are dropped:
    // a receiving layer's failure is its own to log.
    const int contextId = mComposite->getContextId();
    for (const std::string& text : commands) {
        std::string reply;
        Tarv::kTerra::execute(contextId, text, reply);
    }
}

// ---------------------------------------------------------------------------
// Commands

void SceneGraphLayer::detach(SceneNode& n)
{
    SceneNode* parent = n.parent;
    if (parent) {
        // The last child takes the detached node's place.
        auto& siblings = parent->children;
        auto it = std::find(siblings.begin(), siblings.end(), &n);
        if (it != siblings.end()) {
            *it = siblings.back();
            siblings.pop_back();
        }
    }
    for (SceneNode* child : n.children) {
        child->local = child->local * n.local;
        child->parent = parent;
        if (parent)
            parent->children.push_back(child);
    }
    n.children.clear();
    n.parent = nullptr;
}

bool SceneGraphLayer::cmdConfigure(const Json::Value&, Json::Value&)
{
    return true;
}

bool SceneGraphLayer::cmdAddState(const Json::Value& params, Json::Value& result)
{
    std::string key, value;
    if (!json_String(result, params, kSceneGraphOwner, "addState", "key", key) ||
        !json_String(result, params, kSceneGraphOwner, "addState", "value", value))
        return false;
    for (auto& entry : nodes_)
        entry.second->setState(key, value);
    return true;
}

bool SceneGraphLayer::cmdSetState(const Json::Value& params, Json::Value& result)
{
    int32_t sceneId = 0;
    std::string key;
    if (!json_Int(result, params, kSceneGraphOwner, "setState", "sceneid", sceneId) ||
        !json_String(result, params, kSceneGraphOwner, "setState", "key", key))
        return false;
    const Json::Value* value = Tarv::findMember(params, "value");
    if (!value) {
        Tarv::reportError(result, Tarv::LogError, "%s->setState: parameter 'value' is missing.", kSceneGraphOwner);
        return false;
    }
    bool propagate = true;
    json_Bool_Opt(result, params, kSceneGraphOwner, "setState", "propagate", propagate);
    const auto it = nodes_.find(sceneId);
    if (it == nodes_.end()) {
        Tarv::reportError(result, Tarv::LogWarning, "<SceneGraphLayer> sceneId %d not found", sceneId);
        return false;
    }
    Json::StreamWriterBuilder writer;
    const std::string text = Json::writeString(writer, *value);
    SceneNode& n = *it->second;
    n.setState(key, text);
    if (propagate) {
        std::vector<SceneNode*> below;
        collectDescendants(n, below);
        for (SceneNode* d : below)
            d->setState(key, text);
    }
    markAncestors(n, SceneNode::kChildStatesChanged);
    return true;
}

bool SceneGraphLayer::readMatrixTarget(const Json::Value& params, Json::Value& result, const char* command,
                                       SceneNode*& target)
{
    int32_t sceneId = 0;
    if (!json_Int(result, params, kSceneGraphOwner, command, "sceneid", sceneId))
        return false;
    if (sceneId == -1) {
        Tarv::reportError(result, Tarv::LogWarning, "<SceneGraphLayer> Can't set root matrix!");
        return false;
    }
    const auto it = nodes_.find(sceneId);
    if (it == nodes_.end()) {
        Tarv::reportError(result, Tarv::LogWarning, "<SceneGraphLayer> Node %d not found.", sceneId);
        return false;
    }
    target = it->second.get();
    return true;
}

bool SceneGraphLayer::readMatrix(const Json::Value& params, Json::Value& result, const char* command,
                                 bool singlePrecision, Matrix& out)
{
    // Sixteen numbers or nothing: a partial matrix would move the objects by
    // made-up entries.
    const Json::Value* v = Tarv::findMember(params, "matrix");
    bool complete = v && v->isArray() && v->size() >= 16;
    for (Json::ArrayIndex i = 0; complete && i < 16; ++i)
        complete = (*v)[i].isNumeric() && std::isfinite((*v)[i].asDouble());
    if (!complete) {
        Tarv::reportError(result, Tarv::LogError, "%s->%s: 'matrix' must be an array of 16 finite numbers.",
                          kSceneGraphOwner, command);
        return false;
    }
    for (Json::ArrayIndex i = 0; i < 16; ++i)
        out[static_cast<int>(i)] =
            singlePrecision ? static_cast<double>(static_cast<float>((*v)[i].asDouble())) : (*v)[i].asDouble();
    return true;
}

bool SceneGraphLayer::cmdSetLocalMatrix(const Json::Value& params, Json::Value& result)
{
    SceneNode* n = nullptr;
    Matrix m;
    if (!readMatrixTarget(params, result, "setLocalMatrix", n) ||
        !readMatrix(params, result, "setLocalMatrix", true, m))
        return false;
    n->local = m;
    markSubtree(*n, SceneNode::kMatrixChanged);
    markAncestors(*n, SceneNode::kChildMatrixChanged);
    return true;
}

bool SceneGraphLayer::cmdSetMatrix(const Json::Value& params, Json::Value& result)
{
    SceneNode* n = nullptr;
    Matrix m;
    if (!readMatrixTarget(params, result, "setMatrix", n) || !readMatrix(params, result, "setMatrix", false, m))
        return false;
    Matrix parentInverse;
    if (n->parent && !n->parent->world().getInverse(parentInverse)) {
        Tarv::reportError(result, Tarv::LogError,
                          "<SceneGraphLayer> The parent of a node has a singular matrix; its world matrix can't be set.");
        return false;
    }
    n->local = parentInverse * m;
    markSubtree(*n, SceneNode::kMatrixChanged);
    markAncestors(*n, SceneNode::kChildMatrixChanged);
    return true;
}

bool SceneGraphLayer::replyMatrix(const Json::Value& params, Json::Value& result, const char* command, bool world)
{
    int32_t sceneId = 0;
    if (!json_Int(result, params, kSceneGraphOwner, command, "sceneid", sceneId))
        return false;
    if (sceneId == -1)
        return false;
    const auto it = nodes_.find(sceneId);
    if (it == nodes_.end()) {
        Tarv::reportError(result, Tarv::LogWarning, "<SceneGraphLayer> Node %d not found.", sceneId);
        return false;
    }
    const Matrix m = world ? it->second->world() : it->second->local;
    Json::Value& out = Tarv::resultMember(result, "matrix");
    out = Json::Value(Json::arrayValue);
    for (int i = 0; i < 16; ++i)
        out.append(m[i]);
    return true;
}

bool SceneGraphLayer::cmdGetMatrix(const Json::Value& params, Json::Value& result)
{
    return replyMatrix(params, result, "getMatrix", true);
}

bool SceneGraphLayer::cmdGetLocalMatrix(const Json::Value& params, Json::Value& result)
{
    return replyMatrix(params, result, "getLocalMatrix", false);
}

bool SceneGraphLayer::cmdAddObject(const Json::Value& params, Json::Value& result)
{
    int32_t sceneId = 0;
    if (!json_Int(result, params, kSceneGraphOwner, "addObject", "sceneid", sceneId))
        return false;
    if (sceneId == -1) {
        Tarv::reportError(result, Tarv::LogWarning, "<SceneGraphLayer> Root node already added!");
        return false;
    }
    int32_t parentId = -1;
    json_Int_Opt(result, params, kSceneGraphOwner, "addObject", "parentid", parentId);
    const auto parentIt = nodes_.find(parentId);
    if (parentIt == nodes_.end()) {
        Tarv::reportError(result, Tarv::LogWarning, "<SceneGraphLayer> No parent with id %d", parentId);
        return false;
    }
    if (parentId == sceneId) {
        // The parent would be the node this command replaces.
        Tarv::reportError(result, Tarv::LogWarning, "<SceneGraphLayer> Node %d can't be its own parent", sceneId);
        return false;
    }

    // Object identity first, so that a failing read leaves the tree as it was.
    int32_t layerId = 0, objectId = 0;
    if (Tarv::findMember(params, "layer")) {
        Tarv::printMessage(Tarv::LogWarning, nullptr,
                           "Deprecated parameter SceneGraphLayer->addObject->'layer' as of 2020.03. Please use the "
                           "new parameter 'layerid' instead.");
        if (!json_Int(result, params, kSceneGraphOwner, "addObject", "layer", layerId))
            return false;
        json_Int_Opt(result, params, kSceneGraphOwner, "addObject", "layerid", layerId);
    } else if (!json_Int(result, params, kSceneGraphOwner, "addObject", "layerid", layerId)) {
        return false;
    }
    if (Tarv::findMember(params, "object")) {
        Tarv::printMessage(Tarv::LogWarning, nullptr,
                           "Deprecated parameter SceneGraphLayer->addObject->'object' as of 2020.03. Please use the "
                           "new parameter 'objectid' instead.");
        if (!json_Int(result, params, kSceneGraphOwner, "addObject", "object", objectId))
            return false;
    }
    json_Int_Opt(result, params, kSceneGraphOwner, "addObject", "objectid", objectId);

    SceneNode* parent = parentIt->second.get();
    const auto existing = nodes_.find(sceneId);
    if (existing != nodes_.end())
        detach(*existing->second);

    auto created = std::make_shared<SceneNode>();
    created->parent = parent;
    created->states = parent->states;
    created->layerId = layerId;
    created->objectId = objectId;
    parent->children.push_back(created.get());
    nodes_[sceneId] = std::move(created);
    return true;
}

bool SceneGraphLayer::cmdRemoveObject(const Json::Value& params, Json::Value& result)
{
    int32_t sceneId = 0;
    if (!json_Int(result, params, kSceneGraphOwner, "removeObject", "sceneid", sceneId))
        return false;
    if (sceneId == -1) {
        Tarv::reportError(result, Tarv::LogWarning, "<SceneGraphLayer> Can't remove Root");
        return false;
    }
    const auto it = nodes_.find(sceneId);
    if (it == nodes_.end()) {
        Tarv::reportError(result, Tarv::LogWarning, "<SceneGraphLayer> Node %d not found", sceneId);
        return false;
    }
    detach(*it->second);
    nodes_.erase(it);
    return true;
}

} // namespace Scene
