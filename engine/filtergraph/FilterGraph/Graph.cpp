#include "FilterGraph/Graph.h"

#include "FilterGraph/DebugOverlayState.h"
#include "FilterGraph/FilterGraphManager.h"
#include "FilterGraph/FilterGraphNode.h"
#include "FilterGraph/Log.h"
#include "FilterGraph/RenderServices.h"
#include "FilterGraph/TexturePool.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

namespace Tarv {
namespace FilterGraph {

GraphEntry::~GraphEntry() = default;

Graph::Graph(FilterGraphManager* owner, FilterGraphRenderInterfaceBase* services)
    : manager(owner), renderServices(services), texturePool(new TexturePool(services))
{
}

Graph::~Graph()
{
    texturePool->reset();
    texturePool.reset();
    entries.clear();
}

// ---------------------------------------------------------------------------
// Build

namespace {

struct SortRecord {
    bool leaf = true;
    bool start = false;
    bool placed = false;
    std::vector<int> parents;
    std::vector<int> children;
};

// Whether following parents from any record leads back to it. Iterative with
// colours, so that long chains and many paths through a description cost
// linear time and no deep recursion.
bool hasCycle(const std::vector<SortRecord>& sort)
{
    const int count = static_cast<int>(sort.size());
    std::vector<int> state(sort.size(), 0); // 0 new, 1 on the path, 2 done
    std::vector<std::pair<int, size_t>> stack;
    for (int root = 0; root < count; ++root) {
        if (state[root])
            continue;
        stack.emplace_back(root, 0);
        state[root] = 1;
        while (!stack.empty()) {
            const int node = stack.back().first;
            const size_t next = stack.back().second;
            if (next >= sort[node].parents.size()) {
                state[node] = 2;
                stack.pop_back();
                continue;
            }
            ++stack.back().second;
            const int parent = sort[node].parents[next];
            if (parent < 0 || parent >= count)
                continue;
            if (state[parent] == 1)
                return true;
            if (state[parent] == 0) {
                state[parent] = 1;
                stack.emplace_back(parent, 0);
            }
        }
    }
    return false;
}

// The records' parents and children, each record marked start and leaf:
// false (with the message) when there is no start or leaf, a parent is out of
// range or the parents run in a circle.
bool sortRecordsOfGraph(const std::vector<NodeCreateInfo>& records, std::vector<SortRecord>& sort)
{
    const int count = static_cast<int>(records.size());
    for (int i = 0; i < count; ++i) {
        sort[i].start = records[i].start;
        sort[i].parents.assign(records[i].parents.begin(), records[i].parents.end());
    }
    bool anyStart = false;
    for (int i = 0; i < count; ++i)
        if (sort[i].parents.empty() || sort[i].start) {
            sort[i].start = true;
            anyStart = true;
        }
    if (!anyStart) {
        logError("(FilterGraph) Error: No start-nodes found!\n");
        return false;
    }
    for (int i = 0; i < count; ++i) {
        if (sort[i].start)
            continue;
        for (int parent : sort[i].parents) {
            if (parent < 0 || parent >= count) {
                logError("(FilterGraph) Error: Failed to build child-node array because parent index %d is out of "
                         "range: [0..%d]\n",
                         parent, count - 1);
                return false;
            }
            sort[parent].children.push_back(i);
        }
    }
    for (int i = 0; i < count; ++i)
        for (int parent : sort[i].parents) {
            if (parent < 0 || parent >= count) {
                logError("(FilterGraph) Error: Failed to determine leaf-nodes because parent index %d is out of "
                         "range: [0..%d]\n",
                         parent, count - 1);
                return false;
            }
            sort[parent].leaf = false;
        }
    if (std::none_of(sort.begin(), sort.end(), [](const SortRecord& s) { return s.leaf; })) {
        logError("(FilterGraph) Error: No leaf-nodes found!\n");
        return false;
    }
    if (hasCycle(sort)) {
        logError("(FilterGraph) Error: Cycles detected in graph!\n");
        return false;
    }
    return true;
}

// Placing the sorted records in execute order. Visiting a record walks its
// children depth-first, placing each child whose parents are all placed. A
// visit that placed nothing is not repeated until something new is placed:
// it would place nothing again.
struct ExecuteOrderPlacing {
    struct Frame {
        int node;
        size_t next;
        int placedAtStart;
    };

    std::vector<SortRecord>& sort;
    const int count;
    std::vector<int>& executeOrder;
    bool rangeError = false;
    int placedCount = 0;
    std::vector<int> quietAt;
    std::vector<Frame> stack;

    ExecuteOrderPlacing(std::vector<SortRecord>& records, std::vector<int>& order)
        : sort(records), count(static_cast<int>(records.size())), executeOrder(order), quietAt(records.size(), -1)
    {
    }

    // Whether the child's parents are all placed; false with rangeError set
    // when one is out of range.
    bool parentsPlaced(int child)
    {
        bool placed = true;
        for (int parent : sort[child].parents) {
            if (parent < 0 || parent >= count) {
                logError("(FilterGraph) Error: Failed to build sort nodes because parent index %d is out of "
                         "range: [0..%d]\n",
                         parent, count - 1);
                rangeError = true;
                break;
            }
            placed = placed && sort[parent].placed;
        }
        return placed;
    }

    void visit(int root)
    {
        if (quietAt[root] == placedCount)
            return;
        stack.push_back({root, 0, placedCount});
        while (!stack.empty() && !rangeError) {
            const Frame frame = stack.back();
            const std::vector<int>& children = sort[frame.node].children;
            if (frame.next >= children.size()) {
                quietAt[frame.node] = placedCount == frame.placedAtStart ? placedCount : -1;
                stack.pop_back();
                continue;
            }
            ++stack.back().next;
            const int child = children[frame.next];
            if (child < 0 || child >= count) {
                logError("(FilterGraph) Error: Failed to build sort nodes because child index %d is out of range: "
                         "[0..%d]\n",
                         child, count - 1);
                rangeError = true;
                break;
            }
            if (!sort[child].placed) {
                const bool placed = parentsPlaced(child);
                if (rangeError)
                    break;
                if (placed) {
                    executeOrder.push_back(child);
                    sort[child].placed = true;
                    ++placedCount;
                }
            }
            if (quietAt[child] != placedCount)
                stack.push_back({child, 0, placedCount});
        }
        stack.clear();
    }
};

// Every record once, each after its parents: false (with the message) when
// that cannot be done.
bool placeInExecuteOrder(std::vector<SortRecord>& sort, std::vector<int>& executeOrder)
{
    ExecuteOrderPlacing placing(sort, executeOrder);
    const int count = placing.count;
    // The graph has no cycles here, so every pass places at least one record
    // until all are placed; the bound only guards against a fault of ours.
    for (int pass = 0; pass <= count && static_cast<int>(executeOrder.size()) < count && !placing.rangeError; ++pass)
        for (int i = 0; i < count && !placing.rangeError; ++i) {
            if (!sort[i].start)
                continue;
            if (!sort[i].placed) {
                executeOrder.push_back(i);
                sort[i].placed = true;
                ++placing.placedCount;
            }
            placing.visit(i);
        }
    if (placing.rangeError)
        return false;
    if (static_cast<int>(executeOrder.size()) != count) {
        logError("(FilterGraph) Error: Nodes in execute order does not have same size as original node array.\n");
        return false;
    }
    return true;
}

// The nodes every graph ends with that the description did not name: the
// debugger, the end of rendering, and those the device or the caller asks
// for, each reading the one before.
void appendClosingRecords(std::vector<NodeCreateInfo>& records, std::vector<int>& executeOrder,
                          FilterGraphRenderInterfaceBase* renderServices, bool addProfileNode, bool addDebugDrawNode)
{
    auto named = [&](const char* name) {
        return std::any_of(records.begin(), records.end(), [&](const NodeCreateInfo& r) { return r.name == name; });
    };
    auto append = [&](NodeCreateInfo record) {
        record.parents = {static_cast<int>(records.size()) - 1};
        executeOrder.push_back(static_cast<int>(records.size()));
        records.push_back(std::move(record));
    };
    if (!named("Debugger")) {
        NodeCreateInfo r;
        r.name = "Debugger";
        r.type = "graph-debug";
        r.active = false;
        TextureInput input;
        input.sourceIndex = static_cast<int>(records.size()) - 1;
        input.request.kind = "COLOR";
        input.request.format = "RGBA";
        r.textureInputs.push_back(input);
        append(std::move(r));
    }
    if (!named("EndRender")) {
        NodeCreateInfo r;
        r.name = "EndRender";
        r.type = "color-pass-through";
        append(std::move(r));
    }
    if (renderServices && renderServices->needsAlphaOne() && !named("AlphaOneRender")) {
        NodeCreateInfo r;
        r.name = "AlphaOneRender";
        r.type = "alpha-one";
        append(std::move(r));
    }
    if (addProfileNode && !named("ProfileFilter")) {
        NodeCreateInfo r;
        r.name = "ProfileFilter";
        r.type = "profile-filter";
        const int parent = static_cast<int>(records.size()) - 1;
        r.valueLinks = {{parent, "show-sdk-version"}, {parent, "composite"}};
        append(std::move(r));
    }
    if (addDebugDrawNode && !named("DebugDrawFilter")) {
        NodeCreateInfo r;
        r.name = "DebugDrawFilter";
        r.type = "debug-draw";
        const int parent = static_cast<int>(records.size()) - 1;
        r.valueLinks = {{parent, "camera"}, {parent, "view-matrix"}, {parent, "projection-matrix"}};
        append(std::move(r));
    }
}

} // namespace

bool Graph::build(std::vector<NodeCreateInfo>& records, bool addProfileNode, bool addDebugDrawNode)
{
    requestPrepare(0);
    built = false;
    if (records.empty()) {
        logError("(FilterGraph) Error: No nodes found, create options is empty!\n");
        return false;
    }
    std::vector<SortRecord> sort(records.size());
    if (!sortRecordsOfGraph(records, sort))
        return false;
    std::vector<int> executeOrder;
    if (!placeInExecuteOrder(sort, executeOrder))
        return false;
    if (records.front().name != "ErrorNode")
        appendClosingRecords(records, executeOrder, renderServices, addProfileNode, addDebugDrawNode);

    entries.clear();
    entries.resize(executeOrder.size());
    debugEntry = -1;
    int activeSoFar = 0;
    for (size_t k = 0; k < executeOrder.size(); ++k) {
        NodeCreateInfo& r = records[executeOrder[k]];
        r.nodeId = static_cast<int>(k);
        GraphEntry& entry = entries[k];
        entry.createIndex = executeOrder[k];
        if (!makeNode(entry, r))
            return false;
        if (entry.active)
            ++activeSoFar;
        if (r.type == "graph-debug") {
            debugEntry = static_cast<int>(k);
            activeBeforeDebug = activeSoFar;
            entry.node->managerState->nodeCount = activeSoFar - 1;
        }
        linkEntry(static_cast<int>(k), records);
    }
    if (debugEntry >= 0)
        for (GraphEntry& entry : entries)
            entry.node->debugNode = entries[debugEntry].node.get();
    publishers.clear();
    built = true;
    return true;
}

void Graph::requestPrepare(size_t from)
{
    prepareFrom = needsPrepare ? std::min(prepareFrom, from) : from;
    needsPrepare = true;
}

bool Graph::makeNode(GraphEntry& entry, const NodeCreateInfo& r)
{
    FilterGraphNode* node = manager ? manager->createNode(r.type) : nullptr;
    if (!node) {
        logError("(FilterGraph) Error: Failed to create '%s' type worker-node (memory problems or typename?).",
                 r.type.c_str());
        return false;
    }
    entry.node.reset(node);
    entry.active = r.active && !node->isUnsupported();
    node->renderServices = renderServices;
    node->typeName = r.type;
    node->texturePool = texturePool.get();
    node->managerState = manager->getDebugOverlayState();
    return true;
}

// The entry's parents and texture inputs from its record (parents as entry
// indices: every record's nodeId is set).
void Graph::linkEntry(int k, const std::vector<NodeCreateInfo>& records)
{
    GraphEntry& entry = entries[k];
    const NodeCreateInfo& r = records[entry.createIndex];
    entry.parents.clear();
    for (int parent : r.parents)
        entry.parents.push_back(records[parent].nodeId);
    entry.inputs = r.textureInputs;
    if (!r.start && k != 0 && renderServices && !renderServices->prefersColorWithDepth() &&
        entry.inputs.size() == 1 && entry.inputs[0].request.kind == "DEPTH") {
        TextureInput color;
        color.sourceIndex = k - 1;
        color.request.kind = "COLOR";
        color.request.format = "RGBA";
        entry.inputs.push_back(color);
    }
}

bool Graph::extend(std::vector<NodeCreateInfo>& records, int at, int count)
{
    const int total = static_cast<int>(records.size());
    if (!built || at <= 0 || count <= 0 || at + count > total || static_cast<int>(entries.size()) != total - count)
        return false;
    // Only a chain in record order can take a section this way: the entries
    // from the insertion point on are the records from there.
    for (int k = at; k < static_cast<int>(entries.size()); ++k)
        if (entries[k].createIndex != k)
            return false;
    std::vector<GraphEntry> added(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        added[i].createIndex = at + i;
        if (!makeNode(added[i], records[at + i]))
            return false;
    }
    entries.insert(entries.begin() + at, std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
    for (int k = at; k < total; ++k) {
        entries[k].createIndex = k;
        records[k].nodeId = k;
    }
    for (int k = at; k < total; ++k)
        linkEntry(k, records);
    // The debugger closes the graph: it moves behind the new section and
    // counts its active nodes as well.
    if (debugEntry >= at) {
        debugEntry += count;
        for (int k = at; k < at + count; ++k)
            if (entries[k].active)
                ++activeBeforeDebug;
        entries[debugEntry].node->managerState->nodeCount = activeBeforeDebug - 1;
    }
    for (int k = at; k < at + count; ++k)
        entries[k].node->debugNode = debugEntry >= 0 ? entries[debugEntry].node.get() : nullptr;
    requestPrepare(static_cast<size_t>(at));
    appendedFrom = appendedFrom < 0 ? at : std::min(appendedFrom, at);
    return connectValues(records, at);
}

bool Graph::setNodeActive(int entryIndex, bool active)
{
    publishers.clear();
    // An entry whose node could not be made (a failed build) stays inactive.
    if (entryIndex >= 0 && entryIndex < static_cast<int>(entries.size()))
        entries[entryIndex].active =
            active && entries[entryIndex].node && !entries[entryIndex].node->isUnsupported();
    return true;
}

// ---------------------------------------------------------------------------
// Value connections

bool Graph::connectValues(std::vector<NodeCreateInfo>& records, int from)
{
    if (!built)
        return false;
    const int recordCount = static_cast<int>(records.size());
    const int entryCount = static_cast<int>(entries.size());
    from = std::max(0, std::min(from, entryCount));
    requestPrepare(static_cast<size_t>(from));
    auto recordOf = [&](const GraphEntry& entry) -> const NodeCreateInfo* {
        return entry.createIndex >= 0 && entry.createIndex < recordCount ? &records[entry.createIndex] : nullptr;
    };
    // The answers kept from the last connection hold for the entries before
    // `from`: nothing above them changed. The rest are found again.
    if (from == 0)
        publishers.clear();
    for (auto& item : publishers) {
        item.second.resize(entries.size());
        std::fill(item.second.begin() + from, item.second.end(), -2);
    }
    // What each node publishes, before any input looks for a publisher.
    for (int k = from; k < entryCount; ++k) {
        GraphEntry& entry = entries[k];
        const NodeCreateInfo* r = recordOf(entry);
        if (!r)
            continue;
        FilterGraphNode* node = entry.node.get();
        setParameters(*r, k, 0.0f, false);
        node->hasOutputValues = !r->outputValues.empty();
        node->outputValues.clear();
        for (const std::string& name : r->outputValues) {
            ValueInterface* value = node->getValue(name);
            if (!value) {
                logError("(FilterGraph) Error: Output value interface '%s' not found in node %d (%s).\n",
                         name.c_str(), entry.createIndex, r->type.c_str());
                return false;
            }
            node->outputValues.push_back(value);
        }
    }

    // An input value reads the nearest active entry up the first parents
    // that publishes a value of its name. The answer for every entry a walk
    // passed is kept per name, so that a name nobody publishes costs one walk
    // up a long chain rather than one per input (a graph drawing many
    // composites is one chain of tens of thousands of entries).
    std::vector<int> path;
    auto findPublisher = [&](int start, const std::string& name) -> int {
        std::vector<int>& known = publishers[name];
        if (known.empty())
            known.assign(entries.size(), -2);
        path.clear();
        int found = -1;
        int walk = start;
        for (int steps = 0; walk >= 0 && walk < entryCount && steps < entryCount; ++steps) {
            if (known[walk] != -2) {
                found = known[walk];
                break;
            }
            path.push_back(walk);
            GraphEntry& candidate = entries[walk];
            if (candidate.active) {
                ValueInterface* offered = candidate.node->getValue(name);
                const auto& published = candidate.node->outputValues;
                if (offered && std::find(published.begin(), published.end(), offered) != published.end()) {
                    found = walk;
                    break;
                }
            }
            if (candidate.parents.empty())
                break;
            walk = candidate.parents.front();
        }
        for (int passed : path)
            known[passed] = found;
        return found;
    };

    for (int k = from; k < entryCount; ++k) {
        GraphEntry& entry = entries[k];
        const NodeCreateInfo* r = recordOf(entry);
        if (!r)
            continue;
        FilterGraphNode* node = entry.node.get();
        std::vector<ValueInterface*> inputs;
        for (const auto& link : r->valueLinks) {
            ValueInterface* value = node->getValue(link.second);
            if (!value) {
                logError("(FilterGraph) Error: Input value interface '%s' not found in node %d (%s).\n",
                         link.second.c_str(), entry.createIndex, r->type.c_str());
                return false;
            }
            inputs.push_back(value);
        }
        auto linkOf = [](ValueInterface* value) { return dynamic_cast<ValueLink*>(value); };
        for (ValueInterface* value : inputs)
            if (ValueLink* link = linkOf(value))
                link->sources.clear();
        for (size_t i = 0; i < r->valueLinks.size(); ++i) {
            const int source = r->valueLinks[i].first;
            if (source < 0 || source >= recordCount) {
                logError("(FilterGraph) Error: Value parent id %d is out of range [0..%d]!\n", source,
                         recordCount - 1);
                return false;
            }
            const int publisher = findPublisher(records[source].nodeId, r->valueLinks[i].second);
            if (publisher >= 0)
                if (ValueLink* link = linkOf(inputs[i]))
                    link->sources.assign(1, entries[publisher].node->getValue(r->valueLinks[i].second));
        }
    }
    return true;
}

} // namespace FilterGraph
} // namespace Tarv
