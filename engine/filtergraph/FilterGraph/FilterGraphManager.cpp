#include "FilterGraph/FilterGraphManager.h"

#include "FilterGraph/AtmosphereFilters.h"
#include "FilterGraph/BleedingEdgeFilter.h"
#include "FilterGraph/ColorPassThroughFilter.h"
#include "FilterGraph/DebugOverlayState.h"
#include "FilterGraph/EdgeAntiAliasing.h"
#include "FilterGraph/FilterGraphNode.h"
#include "FilterGraph/GraphDebugFilter.h"
#include "FilterGraph/ImageAdjustmentFilter.h"
#include "FilterGraph/JitterProjection.h"
#include "FilterGraph/ProjectionFilter.h"
#include "FilterGraph/ShaderSnippets.h"
#include "FilterGraph/SilhouetteFilter.h"
#include "FilterGraph/SimpleColorFilters.h"
#include "FilterGraph/WhiteNoiseFilter.h"
#include "FilterGraph/Graph.h"
#include "FilterGraph/Log.h"
#include "FilterGraph/RenderServices.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace Tarv {
namespace FilterGraph {

namespace {

// The generic node types every manager knows from its construction. Types
// whose nodes do not exist in this build are simply not registered.
class BuiltinFactories {
public:
    explicit BuiltinFactories(FilterGraphManager* manager) : manager_(manager)
    {
        factories_["alpha-one"] = std::make_unique<AlphaOneFilterFactory>();
        factories_["atmospheric-glow"] = std::make_unique<AtmosphericGlowFilterFactory>();
        factories_["atmospheric-scattering"] = std::make_unique<AtmosphericScatteringFilterFactory>();
        factories_["bleeding-edge"] = std::make_unique<BleedingEdgeFilterFactory>();
        factories_["color-pass-through"] = std::make_unique<ColorPassThroughFilterFactory>();
        factories_["color-to-default"] = std::make_unique<ColorToDefaultFilterFactory>();
        factories_["combine-2-by-aplha"] = std::make_unique<Combine2ByAlphaFilterFactory>();
        factories_["combine-by-weight"] = std::make_unique<CombineFilterFactory>();
        factories_["copy-color"] = std::make_unique<CopyColorFilterFactory>();
        factories_["edge-anti-aliasing"] = std::make_unique<EdgeAntiAliasingFactory>();
        factories_["graph-debug"] = std::make_unique<GraphDebugFilterFactory>();
        factories_["image-adjustment"] = std::make_unique<ImageAdjustmentFilterFactory>();
        factories_["jitter-projection"] = std::make_unique<JitterProjectionFactory>();
        factories_["scene-projection"] = std::make_unique<ProjectionFilterFactory>();
        factories_["silhouette-display"] = std::make_unique<SilhouetteFilterFactory>();
        factories_["white-noise"] = std::make_unique<WhiteNoiseFilterFactory>();
        for (auto& item : factories_)
            manager_->registerFactory(item.first, item.second.get());
    }
    ~BuiltinFactories()
    {
        for (auto& item : factories_)
            manager_->unregisterFactory(item.first);
    }

private:
    FilterGraphManager* manager_;
    std::map<std::string, std::unique_ptr<FilterGraphNodeFactory>> factories_;
};

} // namespace

struct FilterGraphManager::State {
    std::map<int, std::unique_ptr<Graph>> graphs;
    std::map<int, std::vector<NodeCreateInfo>> descriptions;
    std::map<int, int> pendingChanges;
    std::map<int, bool> activeFlags;
    double lastFrameTime = -1.0;
    double frameDelta = 1.0 / 60.0;
    int framesSinceTimeChange = 1;
    bool addProfileNode = false;
    bool addDebugDrawNode = false;
    std::string dumpFolder;
    std::unique_ptr<BuiltinFactories> builtinFactories;
    DebugOverlayState overlayState;
    int canvas[4] = {0, 0, 1024, 768};
    std::multimap<std::string, FilterGraphNodeFactory*> factories;
};

FilterGraphManager::FilterGraphManager() : state(std::make_unique<State>())
{
    fillShaderSnippets(state->overlayState);
    state->builtinFactories = std::make_unique<BuiltinFactories>(this);
}

FilterGraphManager::~FilterGraphManager()
{
    if (!state->graphs.empty())
        releaseOverlayTexture();
    state->graphs.clear();
    state->activeFlags.clear();
    state->builtinFactories.reset();
}

void FilterGraphManager::releaseOverlayTexture()
{
    if (state->graphs.empty() || state->overlayState.blackTexture == 0)
        return;
    const Graph* lowest = state->graphs.begin()->second.get();
    if (lowest && lowest->renderServices)
        lowest->renderServices->destroyTexture(state->overlayState.blackTexture);
    state->overlayState.blackTexture = 0;
}

NodeCreateInfo FilterGraphManager::errorRecord()
{
    NodeCreateInfo record;
    record.name = "ErrorNode";
    record.type = "white-noise";
    record.active = true;
    record.floatParameters = {{"intensity", 1.25f}, {"intensity-fade", 2.0f}};
    return record;
}

bool FilterGraphManager::createGraph(int graphId, const std::vector<NodeCreateInfo>& records,
                                     FilterGraphRenderInterfaceBase* renderServices)
{
    if (!renderServices) {
        logError("(FilterGraph) Error: FilterGraphRenderInterfaceBase instance must exist!\n");
        return false;
    }
    if (state->graphs.count(graphId)) {
        if (state->graphs.size() == 1)
            releaseOverlayTexture();
        destroyGraph(graphId);
    }
    state->lastFrameTime = -1.0;
    std::vector<NodeCreateInfo>& stored = state->descriptions[graphId];
    stored = records;
    Graph* graph = (state->graphs[graphId] = std::make_unique<Graph>(this, renderServices)).get();
    state->activeFlags[graphId] = true;
    if (!stored.empty() && graph->build(stored, state->addProfileNode, state->addDebugDrawNode) &&
        graph->connectValues(stored) && graph->compile(stored))
        return true;
    buildErrorGraph(graphId);
    return false;
}

int FilterGraphManager::sectionInsertPoint(int graphId) const
{
    const auto graph = state->graphs.find(graphId);
    const auto described = state->descriptions.find(graphId);
    if (graph == state->graphs.end() || !graph->second->built || described == state->descriptions.end())
        return -1;
    const std::vector<NodeCreateInfo>& records = described->second;
    if (records.empty() || records.front().name == "ErrorNode")
        return -1;
    // The closing nodes the build added go after every section.
    static const std::set<std::string> closing = {"Debugger", "EndRender", "AlphaOneRender", "ProfileFilter",
                                                  "DebugDrawFilter"};
    int at = static_cast<int>(records.size());
    while (at > 0 && closing.count(records[static_cast<size_t>(at - 1)].name))
        --at;
    return at > 0 ? at : -1;
}

bool FilterGraphManager::extendGraph(int graphId, std::vector<NodeCreateInfo> section)
{
    const int at = sectionInsertPoint(graphId);
    const int count = static_cast<int>(section.size());
    if (at < 0 || count == 0)
        return false;
    std::vector<NodeCreateInfo>& stored = state->descriptions[graphId];
    // The records after the new section count from its end; the first of
    // them follows the section's last record instead of the one before it.
    auto renumber = [&](int index) {
        if (index >= at)
            return index + count;
        return index == at - 1 ? at + count - 1 : index;
    };
    for (size_t i = static_cast<size_t>(at); i < stored.size(); ++i) {
        NodeCreateInfo& r = stored[i];
        std::set<int> parents;
        for (int parent : r.parents)
            parents.insert(renumber(parent));
        r.parents = parents;
        for (auto& link : r.valueLinks)
            link.first = renumber(link.first);
        for (TextureInput& input : r.textureInputs)
            input.sourceIndex = renumber(input.sourceIndex);
    }
    stored.insert(stored.begin() + at, std::make_move_iterator(section.begin()),
                  std::make_move_iterator(section.end()));
    state->lastFrameTime = -1.0;
    if (!state->graphs[graphId]->extend(stored, at, count))
        return false;
    // Compiled when the graph next runs, on its own where it can be.
    state->pendingChanges[graphId] |= 4;
    return true;
}

void FilterGraphManager::buildErrorGraph(int graphId)
{
    std::printf("(FilterGraph) ----- Setting up ERROR-FALLBACK graph! -----------------\n");
    std::fflush(stdout);
    std::vector<NodeCreateInfo>& stored = state->descriptions[graphId];
    stored.assign(1, errorRecord());
    std::unique_ptr<Graph>& slot = state->graphs[graphId];
    // A graph that already built part of itself starts over from nothing.
    FilterGraphRenderInterfaceBase* services = slot->renderServices;
    slot.reset();
    slot = std::make_unique<Graph>(this, services);
    Graph* graph = slot.get();
    if (graph->build(stored, state->addProfileNode, state->addDebugDrawNode) && graph->connectValues(stored))
        graph->compile(stored);
}

void FilterGraphManager::replaceWithErrorGraph(int graphId)
{
    std::printf("(FilterGraph) ----- Setting up ERROR-FALLBACK graph! -----------------\n");
    std::fflush(stdout);
    std::vector<NodeCreateInfo>& stored = state->descriptions[graphId];
    stored.assign(1, errorRecord());
    auto found = state->graphs.find(graphId);
    if (found == state->graphs.end())
        return;
    if (state->graphs.size() == 1)
        releaseOverlayTexture();
    FilterGraphRenderInterfaceBase* services = found->second->renderServices;
    found->second.reset();
    auto graph = std::make_unique<Graph>(this, services);
    if (graph->build(stored, state->addProfileNode, state->addDebugDrawNode) && graph->connectValues(stored) &&
        graph->compile(stored)) {
        found->second = std::move(graph);
        return;
    }
    // The old graph is gone; the id keeps no graph rather than an empty one.
    state->graphs.erase(found);
}

bool FilterGraphManager::destroyGraph(int graphId)
{
    auto found = state->graphs.find(graphId);
    if (found == state->graphs.end())
        return false;
    if (state->graphs.size() == 1)
        releaseOverlayTexture();
    state->graphs.erase(found);
    state->activeFlags.erase(graphId);
    state->descriptions.erase(graphId);
    return true;
}

bool FilterGraphManager::destroyAllGraphs()
{
    if (!state->graphs.empty())
        releaseOverlayTexture();
    state->graphs.clear();
    state->activeFlags.clear();
    return true;
}

void FilterGraphManager::getGraphIds(std::set<int>& ids) const
{
    ids.clear();
    for (const auto& item : state->graphs)
        ids.insert(item.first);
}

bool FilterGraphManager::hasGraphs() const { return !state->graphs.empty(); }

void FilterGraphManager::setGraphActive(int graphId, bool active) { state->activeFlags[graphId] = active; }

void FilterGraphManager::setCanvas(int, std::vector<int> canvas)
{
    if (canvas.size() == 4) {
        for (int i = 0; i < 4; ++i)
            state->canvas[i] = canvas[i];
    } else {
        state->canvas[0] = 0;
        state->canvas[1] = 0;
        state->canvas[2] = 1024;
        state->canvas[3] = 768;
    }
}

bool FilterGraphManager::render(int graphId, double seconds, float& redrawDelay)
{
    if (state->lastFrameTime > 0.0) {
        const double d = (seconds - state->lastFrameTime) / state->framesSinceTimeChange;
        if (d > 0.0) {
            state->lastFrameTime = seconds;
            state->framesSinceTimeChange = 1;
            state->frameDelta = d;
        } else {
            ++state->framesSinceTimeChange;
        }
    } else {
        state->lastFrameTime = seconds;
        state->frameDelta = 1.0 / 60.0;
    }
    auto found = state->graphs.find(graphId);
    if (found == state->graphs.end())
        return false;
    if (!state->activeFlags[graphId])
        return false;
    redrawDelay = 999999.0f;
    std::vector<NodeCreateInfo>& stored = state->descriptions[graphId];
    int& pending = state->pendingChanges[graphId];
    if (pending != 0) {
        const int bits = pending;
        pending = 0;
        bool ok = true;
        if (bits & 2)
            ok = !found->second->connectValues(stored) || found->second->compile(stored);
        else if (bits & 1)
            ok = found->second->compile(stored);
        else if (bits & 4)
            ok = found->second->compileAppended(stored, found->second->appendedFrom);
        if (!ok) {
            replaceWithErrorGraph(graphId);
            return false;
        }
    }
    Graph* graph = found->second.get();
    graph->renderServices->setCanvas(state->canvas[0], state->canvas[1], state->canvas[2], state->canvas[3]);
    const int flags = graph->update(stored, state->frameDelta, true);
    if (flags & Graph::SwitchToErrorGraph) {
        replaceWithErrorGraph(graphId);
        return false;
    }
    if (flags != 0) {
        bool ok = true;
        if (flags & 2)
            ok = !graph->connectValues(stored) || graph->compile(stored);
        else if (flags & 1)
            ok = graph->compile(stored);
        if (!ok) {
            replaceWithErrorGraph(graphId);
            return false;
        }
    }
    float delay = 999999.0f;
    RenderErrorRecord error;
    bool result = false;
    if (graph->render(delay, state->dumpFolder, error)) {
        result = true;
        redrawDelay = std::min(redrawDelay, delay);
    }
    state->dumpFolder.clear();
    if (error.failed)
        replaceWithErrorGraph(graphId);
    return result;
}

void FilterGraphManager::renderDepthReadback(int graphId)
{
    auto found = state->graphs.find(graphId);
    if (found == state->graphs.end() || !state->activeFlags[graphId])
        return;
    std::vector<NodeCreateInfo>& stored = state->descriptions[graphId];
    int& pending = state->pendingChanges[graphId];
    auto apply = [&](int bits) {
        if (bits & 2)
            return !found->second->connectValues(stored) || found->second->compile(stored);
        if (bits & 1)
            return found->second->compile(stored);
        if (bits & 4)
            return found->second->compileAppended(stored, found->second->appendedFrom);
        return true;
    };
    if (pending != 0) {
        const int bits = pending;
        pending = 0;
        if (!apply(bits)) {
            replaceWithErrorGraph(graphId);
            return;
        }
    }
    found->second->renderServices->setCanvas(state->canvas[0], state->canvas[1], state->canvas[2], state->canvas[3]);
    const int flags = found->second->update(stored, 0.0, false);
    if ((flags & Graph::SwitchToErrorGraph) || (flags != 0 && !apply(flags))) {
        replaceWithErrorGraph(graphId);
        return;
    }
    found->second->renderDepthReadback();
}

bool FilterGraphManager::setNodeActive(int graphId, const std::string& nodeName, bool active)
{
    auto described = state->descriptions.find(graphId);
    if (described == state->descriptions.end())
        return false;
    for (NodeCreateInfo& record : described->second) {
        if (record.name != nodeName)
            continue;
        const bool linked = !record.valueLinks.empty() || !record.outputValues.empty();
        record.active = active;
        if (record.nodeId == -1)
            return true;
        state->pendingChanges[graphId] |= 1;
        auto found = state->graphs.find(graphId);
        if (found == state->graphs.end())
            return true;
        found->second->setNodeActive(record.nodeId, active);
        if (linked)
            state->pendingChanges[graphId] |= 2;
        return true;
    }
    return false;
}

namespace {

template <class T>
T plus(const T& a, const T& b)
{
    return a + b;
}
template <class T>
std::vector<T> plus(const std::vector<T>& a, const std::vector<T>& b)
{
    std::vector<T> out = a;
    for (size_t i = 0; i < out.size() && i < b.size(); ++i)
        out[i] = a[i] + b[i];
    return out;
}

template <bool Additive, class T>
void mergeList(NamedList<T>& stored, const NamedList<T>& given, bool relative)
{
    for (const auto& item : given) {
        bool found = false;
        for (auto& entry : stored)
            if (entry.first == item.first) {
                if constexpr (Additive) {
                    entry.second = relative ? plus(entry.second, item.second) : item.second;
                } else {
                    entry.second = item.second;
                }
                found = true;
                break;
            }
        if (!found)
            stored.push_back(item);
    }
}

} // namespace

bool FilterGraphManager::setNodeParameters(int graphId, const std::string& nodeName, const NodeCreateInfo& params,
                                           float speed, bool relative)
{
    auto described = state->descriptions.find(graphId);
    if (described == state->descriptions.end())
        return false;
    for (NodeCreateInfo& r : described->second) {
        if (r.name != nodeName)
            continue;
        mergeList<true>(r.intParameters, params.intParameters, relative);
        mergeList<false>(r.boolParameters, params.boolParameters, relative);
        mergeList<true>(r.floatParameters, params.floatParameters, relative);
        mergeList<true>(r.doubleParameters, params.doubleParameters, relative);
        mergeList<false>(r.stringParameters, params.stringParameters, relative);
        mergeList<false>(r.intSetParameters, params.intSetParameters, relative);
        mergeList<false>(r.intArrayParameters, params.intArrayParameters, relative);
        mergeList<true>(r.floatArrayParameters, params.floatArrayParameters, relative);
        mergeList<true>(r.doubleArrayParameters, params.doubleArrayParameters, relative);
        mergeList<false>(r.mat44DoubleParameters, params.mat44DoubleParameters, relative);
        mergeList<false>(r.mat44FloatParameters, params.mat44FloatParameters, relative);
        mergeList<false>(r.vec4DoubleParameters, params.vec4DoubleParameters, relative);
        mergeList<false>(r.vec4FloatParameters, params.vec4FloatParameters, relative);
        mergeList<false>(r.vec4FloatArrayParameters, params.vec4FloatArrayParameters, relative);
        mergeList<false>(r.vec3DoubleParameters, params.vec3DoubleParameters, relative);
        mergeList<false>(r.vec3FloatParameters, params.vec3FloatParameters, relative);
        mergeList<false>(r.vec3FloatArrayParameters, params.vec3FloatArrayParameters, relative);
        auto found = state->graphs.find(graphId);
        if (r.nodeId != -1 && found != state->graphs.end())
            return found->second->setParameters(NodeCreateInfo(params), r.nodeId, speed, relative);
        return true;
    }
    return true;
}

bool FilterGraphManager::getNodeCreateInfo(int graphId, const std::string& nodeName, NodeCreateInfo& out) const
{
    auto described = state->descriptions.find(graphId);
    if (described == state->descriptions.end())
        return false;
    for (const NodeCreateInfo& record : described->second)
        if (record.name == nodeName) {
            out = record;
            return true;
        }
    return false;
}

bool FilterGraphManager::registerFactory(const std::string& name, FilterGraphNodeFactory* factory)
{
    if (unregisterFactory(name)) {
        std::printf("(FilterGraph) Info: Node-factory replaced for factory-name: %s\n", name.c_str());
        std::fflush(stdout);
    }
    state->factories.emplace(name, factory);
    return true;
}

bool FilterGraphManager::unregisterFactory(const std::string& name) { return state->factories.erase(name) != 0; }

void FilterGraphManager::getFactoryNames(std::set<std::string>& names) const
{
    names.clear();
    for (const auto& item : state->factories)
        names.insert(item.first);
}

bool FilterGraphManager::describeNodeType(const std::string& name, FilterGraphNodeCapabilities& out,
                                          bool withHelpText) const
{
    auto found = state->factories.find(name);
    if (found == state->factories.end())
        return false;
    out.clear();
    found->second->getCapabilities(out, withHelpText);
    return true;
}

FilterGraphNode* FilterGraphManager::createNode(const std::string& name) const
{
    auto found = state->factories.find(name);
    return found == state->factories.end() ? nullptr : found->second->create();
}

DebugOverlayState* FilterGraphManager::getDebugOverlayState() { return &state->overlayState; }

void FilterGraphManager::enableProfileNode() { state->addProfileNode = true; }
void FilterGraphManager::enableDebugDrawNode() { state->addDebugDrawNode = true; }
void FilterGraphManager::setDumpFolder(const std::string& folder) { state->dumpFolder = folder; }

void FilterGraphManager::getCanvas(int out[4]) const
{
    for (int i = 0; i < 4; ++i)
        out[i] = state->canvas[i];
}

bool FilterGraphManager::isGraphActive(int graphId) const
{
    auto found = state->activeFlags.find(graphId);
    return found != state->activeFlags.end() && found->second;
}

const std::vector<NodeCreateInfo>* FilterGraphManager::getDescription(int graphId) const
{
    auto found = state->descriptions.find(graphId);
    return found == state->descriptions.end() ? nullptr : &found->second;
}

int FilterGraphManager::getPendingChanges(int graphId) const
{
    auto found = state->pendingChanges.find(graphId);
    return found == state->pendingChanges.end() ? 0 : found->second;
}

double FilterGraphManager::getFrameDelta() const { return state->frameDelta; }

} // namespace FilterGraph
} // namespace Tarv
