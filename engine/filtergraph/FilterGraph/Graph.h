#pragma once

// One compiled filter graph: nodes in execute order with their targets,
// built from creation records, run frame by frame.

#include "FilterGraph/Types.h"

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Tarv {
namespace FilterGraph {

class FilterGraphManager;
class FilterGraphNode;
class FilterGraphRenderInterfaceBase;
class TexturePool;

struct GraphEntry {
    GraphEntry() = default;
    GraphEntry(GraphEntry&&) = default;
    GraphEntry& operator=(GraphEntry&&) = default;
    ~GraphEntry();

    std::unique_ptr<FilterGraphNode> node;
    int createIndex = -1;
    std::vector<int> parents;
    std::vector<TextureInput> inputs;
    std::map<std::string, TextureOutput> outputs;
    bool active = false;
};

struct RenderErrorRecord {
    bool failed = false;
};

class Graph {
public:
    enum UpdateFlags { Recompile = 1, Reconnect = 3, SwitchToErrorGraph = 8 };

    Graph(FilterGraphManager* manager, FilterGraphRenderInterfaceBase* renderServices);
    ~Graph();
    Graph(const Graph&) = delete;
    Graph& operator=(const Graph&) = delete;

    bool build(std::vector<NodeCreateInfo>& records, bool addProfileNode, bool addDebugDrawNode);
    // From `from` on: the entries before it keep their connections (a graph
    // that grew at its end).
    bool connectValues(std::vector<NodeCreateInfo>& records, int from = 0);
    // Takes in the `count` records from `at` on, newly inserted into the
    // records of this built graph before the ones that were there from `at`
    // (parents and sources already counted in the new numbering): only the
    // new nodes are made and connected, the rest keeps its nodes. The graph
    // must be a chain in record order from `at` on; false when it is not or a
    // node cannot be made (the graph is then to be built again). The graph
    // is connected, not compiled: its owner compiles it before it next runs.
    bool extend(std::vector<NodeCreateInfo>& records, int at, int count);
    bool compile(std::vector<NodeCreateInfo>& records);
    // Compiles what extend added from `from` on, leaving the entries before
    // it as they are, where the graph is plain (no node reads or makes a
    // texture) before and after; otherwise the whole graph.
    bool compileAppended(std::vector<NodeCreateInfo>& records, int from);
    bool setNodeActive(int entryIndex, bool active);

    int update(std::vector<NodeCreateInfo>& records, double deltaSeconds, bool fullUpdate);
    // Prepares the active nodes once after a compile; render does it too,
    // for a graph compiled after the frame's update.
    void prepareNodes();
    bool render(float& redrawDelay, const std::string& dumpFolder, RenderErrorRecord& error);
    void renderDepthReadback();
    bool setParameters(const NodeCreateInfo& record, int entryIndex, float speed, bool relative);

    std::vector<GraphEntry> entries;
    std::vector<int> order;
    FilterGraphManager* manager;
    FilterGraphRenderInterfaceBase* renderServices;
    std::unique_ptr<TexturePool> texturePool;
    int debugEntry = -1;
    // The active entries up to the debugger as built (its row count).
    int activeBeforeDebug = 0;
    bool needsPrepare = false;
    // The positions of `order` from which on the nodes are to be prepared
    // (0: all of them). A section added at the end prepares its own nodes
    // and those after it; the others keep what they prepared before.
    size_t prepareFrom = 0;
    // Set once build succeeded: a graph whose build failed holds entries
    // without nodes and is never connected, compiled or run.
    bool built = false;
    // The last compile found the graph plain and made no texture.
    bool plainCompiled = false;
    // Where sections added since the last compile begin (-1: none).
    int appendedFrom = -1;

private:
    using Segment = std::pair<int, int>; // entries [first, second)

    bool makeNode(GraphEntry& entry, const NodeCreateInfo& record);
    // Asks for the nodes from order position `from` on to be prepared, on
    // top of what is already asked for.
    void requestPrepare(size_t from);
    void linkEntry(int entry, const std::vector<NodeCreateInfo>& records);

    // Per value name, the entry publishing it for a walk starting at each
    // entry (-2 not known yet, -1 none); valid while no active flag changes.
    std::unordered_map<std::string, std::vector<int>> publishers;

    // The steps of compile, in their order (GraphCompile.cpp).
    bool resetEntries(const std::vector<NodeCreateInfo>& records, int from = 0);
    std::vector<Segment> findSegments();
    void surveySegments(const std::vector<Segment>& segments, bool& anyColor, bool& anyDepth);
    bool compilePlainGraph();
    bool connectProducers();
    void addTargetOutputs();
    bool propagateOutputsBackward(const std::vector<Segment>& segments, const std::vector<NodeCreateInfo>& records);
    void matchDepthToColorSize();
    void carrySizes();
    std::vector<std::vector<int>> candidateOrders() const;
    bool selectOrder(const std::vector<std::vector<int>>& candidates, size_t& chosen);
    bool assignFinalTextures(const std::vector<int>& chosenOrder);
    bool bindInputs();
    bool checkSameTextures();
    void markNewTargets();
    void finishNodes();

    // -1: the pass failed outright; 0: the order is not possible; 1: done.
    // From order position `from` on: the positions before it are as the
    // last pass left them (0 for a whole pass).
    int assignTextures(bool dryRun, int from = 0);
    int activeAncestor(int entry) const;
    int findProducer(int entry, bool report) const;
    const std::vector<NodeCreateInfo>* currentRecords = nullptr;
};

} // namespace FilterGraph
} // namespace Tarv
