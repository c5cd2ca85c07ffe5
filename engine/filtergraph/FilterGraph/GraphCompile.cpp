// Compilation: segments, outputs, the execute order with the fewest textures,
// the texture assignment pass and the input binding.
#include "FilterGraph/Graph.h"

#include "FilterGraph/FilterGraphNode.h"
#include "FilterGraph/Log.h"
#include "FilterGraph/RenderServices.h"
#include "FilterGraph/TexturePool.h"

#include <algorithm>

namespace Tarv {
namespace FilterGraph {

namespace {

// Beyond this many branch heads the order search (factorially many dry runs)
// is skipped and the entry order is taken.
constexpr int kMaxBranchHeads = 7;

bool hasFlag(const TextureRequest& request, const char* flag) { return request.flags.count(flag) != 0; }

} // namespace

int Graph::activeAncestor(int entry) const
{
    for (size_t steps = 0; entry >= 0 && entry < static_cast<int>(entries.size()) && steps <= entries.size();
         ++steps) {
        if (entries[entry].active)
            return entry;
        if (entries[entry].parents.empty())
            return -1;
        entry = entries[entry].parents.front();
    }
    return -1;
}

// The producer of an input starting at entry: itself when active, else its
// nearest active first-parent ancestor.
int Graph::findProducer(int entry, bool report) const
{
    const int count = static_cast<int>(entries.size());
    for (int steps = 0; steps <= count; ++steps) {
        if (entry < 0 || entry >= count) {
            if (report)
                logError("(FilterGraph) Error: Failed to find active parent because parent id %d is out of range "
                         "[0..%d]!\n",
                         entry, count - 1);
            return -1;
        }
        if (!entries[entry].node) {
            if (report)
                logError("(FilterGraph) Error: Programming fault detected, runtime-node array contain null-pointer!\n");
            return -1;
        }
        if (entries[entry].active)
            return entry;
        if (entries[entry].parents.empty()) {
            if (report)
                logError("(FilterGraph) Error: No active parent node found!\n");
            return -1;
        }
        entry = entries[entry].parents.front();
    }
    return -1;
}

bool Graph::compile(std::vector<NodeCreateInfo>& records)
{
    appendedFrom = -1;
    if (!built)
        return false;
    requestPrepare(0);
    texturePool->dryRun = false;
    texturePool->reset();
    if (!resetEntries(records))
        return false;
    const std::vector<Segment> segments = findSegments();
    bool anyColor = false, anyDepth = false;
    surveySegments(segments, anyColor, anyDepth);
    plainCompiled = false;
    if (!anyColor && !anyDepth) {
        // Plain and without a texture of its own: sections added at the end
        // later compile on their own (compileAppended).
        const bool ok = compilePlainGraph();
        plainCompiled = ok && texturePool->createdCount == 0;
        return ok;
    }
    if (!connectProducers())
        return false;
    addTargetOutputs();
    if (!propagateOutputsBackward(segments, records))
        return false;
    matchDepthToColorSize();
    carrySizes();
    const std::vector<std::vector<int>> candidates = candidateOrders();
    size_t chosen = 0;
    if (!selectOrder(candidates, chosen) || !assignFinalTextures(candidates[chosen]) || !bindInputs() ||
        !checkSameTextures())
        return false;
    markNewTargets();
    finishNodes();
    return true;
}

bool Graph::compileAppended(std::vector<NodeCreateInfo>& records, int from)
{
    const int count = static_cast<int>(entries.size());
    appendedFrom = -1;
    if (!built || !plainCompiled || from <= 0 || from > count || static_cast<int>(order.size()) > count)
        return compile(records);
    // The entries before `from` keep what the last compile gave them when
    // the ones from there on stay plain as well: no texture read, none made.
    for (int k = from; k < count; ++k) {
        const GraphEntry& entry = entries[k];
        if (entry.active && (!entry.inputs.empty() || entry.node->getUniqueTargetCount() > 0 ||
                             entry.node->getTemporaryTargetCount() > 0 || entry.node->startsNewSegment()))
            return compile(records);
    }
    // The entries before `from` keep their places in the order and what they
    // prepared: only the appended ones and those after them prepare.
    requestPrepare(static_cast<size_t>(from));
    texturePool->dryRun = false;
    if (!resetEntries(records, from))
        return false;
    // Only for the node's own record of its region, as the segment survey
    // of a whole compile leaves it: the next run then sees no change.
    for (int k = from; k < count; ++k) {
        GraphEntry& entry = entries[k];
        int region[4] = {0, 0, 0, 0};
        bool changed = false;
        if (entry.active)
            entry.node->getSegmentRegion(region[0], region[1], region[2], region[3], changed);
    }
    order.resize(static_cast<size_t>(count));
    for (int k = from; k < count; ++k) {
        order[static_cast<size_t>(k)] = k;
        entries[k].node->writesToNewTargetFlag = entries[k].parents.size() != 1;
    }
    if (assignTextures(false, from) != 1 || texturePool->createdCount != 0)
        return compile(records);
    return true;
}

// 1. Reset: every output, target and input of the last compile goes, and
// each input finds the entry of its source record.
bool Graph::resetEntries(const std::vector<NodeCreateInfo>& records, int from)
{
    const int recordCount = static_cast<int>(records.size());
    for (size_t k = static_cast<size_t>(from); k < entries.size(); ++k) {
        GraphEntry& entry = entries[k];
        entry.outputs.clear();
        FilterGraphNode* n = entry.node.get();
        n->outputFrameBuffer = n->outputColorTexture = n->outputDepthTexture = 0;
        n->namedOutputTextures.clear();
        n->namedOutputFrameBuffers.clear();
        n->depthInColorFrameBuffer = n->depthInColorTexture = n->depthInColorDepthTexture = 0;
        n->uniqueFrameBuffers.clear();
        n->uniqueTextures.clear();
        n->temporaryFrameBuffers.clear();
        n->temporaryColorTextures.clear();
        n->temporaryDepthTextures.clear();
        n->inputTexturesByKind.clear();
        n->allInputTextures.clear();
        n->inputFrameBuffers.clear();
        n->inputColorTextures.clear();
        n->inputDepthTextures.clear();
        n->sizeMultiplier = 1;
        for (TextureInput& input : entry.inputs) {
            if (input.sourceIndex < 0 || input.sourceIndex >= recordCount) {
                logError("(FilterGraph) Error: Texture parent id %d is out of range [0..%d]!\n", input.sourceIndex,
                         recordCount - 1);
                return false;
            }
            input.sourceEntry = records[input.sourceIndex].nodeId;
        }
    }
    return true;
}

// 2. Segments: a new segment starts at a node that asks for one or that
// changes the region it draws to.
std::vector<Graph::Segment> Graph::findSegments()
{
    const int count = static_cast<int>(entries.size());
    std::vector<int> cuts;
    int remembered[4] = {0, 0, 0, 0};
    for (int k = 0; k < count; ++k) {
        GraphEntry& entry = entries[k];
        if (!entry.active)
            continue;
        if (entry.node->startsNewSegment()) {
            cuts.push_back(k);
            continue;
        }
        int region[4] = {0, 0, 0, 0};
        bool changed = false;
        if (entry.node->getSegmentRegion(region[0], region[1], region[2], region[3], changed)) {
            if (cuts.empty() || !std::equal(region, region + 4, remembered)) {
                cuts.push_back(k);
                std::copy(region, region + 4, remembered);
            }
        }
    }
    if (cuts.empty())
        cuts.push_back(0);
    std::vector<std::pair<int, int>> segments;
    for (size_t i = 0; i < cuts.size(); ++i)
        segments.emplace_back(cuts[i], i + 1 < cuts.size() ? cuts[i + 1] : count);
    return segments;
}

// 3. Survey: which segments read colour or depth; depth writers whose depth
// is read get a depth output.
void Graph::surveySegments(const std::vector<Segment>& segments, bool& anyColor, bool& anyDepth)
{
    const int count = static_cast<int>(entries.size());
    anyColor = anyDepth = false;
    for (const auto& segment : segments) {
        bool colorNeeded = false, depthNeeded = false, depthWriter = false;
        for (int k = segment.first; k < segment.second; ++k) {
            GraphEntry& entry = entries[k];
            if (!entry.active)
                continue;
            for (const TextureInput& input : entry.inputs) {
                colorNeeded = colorNeeded || input.request.kind == "COLOR";
                depthNeeded = depthNeeded || input.request.kind == "DEPTH";
            }
            if (entry.node->needsDepthTarget() && !entry.node->startsNewSegment())
                depthWriter = true;
        }
        int cut = -1;
        for (int k = segment.first; k < segment.second; ++k) {
            GraphEntry& entry = entries[k];
            if (!entry.active || entry.parents.size() != 1 || !entry.node->overwritesTarget())
                continue;
            for (int j = std::max(cut + 1, segment.first); j <= k; ++j)
                if (entries[j].active && !entries[j].inputs.empty()) {
                    cut = k;
                    break;
                }
        }
        if (cut < 0 && depthWriter && depthNeeded)
            cut = count;
        for (int k = segment.second - 1; k >= segment.first; --k) {
            GraphEntry& entry = entries[k];
            if (!entry.active || !entry.node->needsDepthTarget() || entry.node->startsNewSegment())
                continue;
            if ((cut >= 0 && k < cut) || depthNeeded || (colorNeeded && depthWriter)) {
                TextureOutput& out = entry.outputs["DEPTH"];
                out.request.kind = "DEPTH";
                out.request.format = "DEPTH";
                depthNeeded = true;
            }
        }
        anyColor = anyColor || colorNeeded;
        anyDepth = anyDepth || depthNeeded;
    }
}

// 4. Plain graphs: no node reads a texture, so entry order and one pass do.
bool Graph::compilePlainGraph()
{
    const int count = static_cast<int>(entries.size());
    order.clear();
    for (int k = 0; k < count; ++k) {
        order.push_back(k);
        entries[k].node->writesToNewTargetFlag = entries[k].parents.size() != 1;
    }
    return assignTextures(false) == 1;
}

// 5. Producers: each input finds the active entry that produces it (for
// depth, the nearest one with a depth target) and subscribes to its output.
bool Graph::connectProducers()
{
    const int count = static_cast<int>(entries.size());
    for (int k = 0; k < count; ++k) {
        GraphEntry& entry = entries[k];
        if (!entry.active)
            continue;
        for (TextureInput& input : entry.inputs) {
            int producer = findProducer(input.sourceEntry, true);
            if (producer < 0)
                return false;
            if (producer == k) {
                logError("(FilterGraph) Error: Texture parent info points to itself!\n");
                return false;
            }
            if (input.request.kind == "DEPTH") {
                int walk = producer;
                while (walk >= 0 && !entries[walk].outputs.count("DEPTH") && !entries[walk].node->needsDepthTarget()) {
                    if (entries[walk].parents.empty()) {
                        walk = -1;
                        break;
                    }
                    walk = activeAncestor(entries[walk].parents.front());
                }
                if (walk < 0) {
                    logError("(FilterGraph) Error: Unable to find parent node with DEPTH output.\n");
                    return false;
                }
                producer = walk;
            }
            input.sourceEntry = producer;
            auto found = entries[producer].outputs.find(input.request.kind);
            if (found == entries[producer].outputs.end()) {
                TextureOutput out;
                out.request = input.request;
                found = entries[producer].outputs.emplace(input.request.kind, out).first;
            }
            TextureOutput& out = found->second;
            ++out.consumers;
            for (const std::string& flag : input.request.flags)
                out.request.flags.insert(flag);
            if (hasFlag(input.request, "X2SIZE")) {
                out.sizeMultiplier *= 2;
                if (out.sizeMultiplier > 15) {
                    logError("(FilterGraph) Error: Bad size-multiplier detected: x%d\n", out.sizeMultiplier);
                    return false;
                }
            }
        }
    }
    return true;
}

// 6-8. Outputs every target needs: a colour output beside temporaries and
// beside depth, a depth output beside colour for depth writers.
void Graph::addTargetOutputs()
{
    for (GraphEntry& entry : entries) {
        if (!entry.active)
            continue;
        auto addOutput = [&](const char* kind, const TextureOutput* copyFrom, const char* format) {
            TextureOutput out;
            if (copyFrom)
                out.request = copyFrom->request;
            out.request.kind = kind;
            out.request.format = format;
            out.consumers = 0;
            out.sizeMultiplier = 1;
            entry.outputs[kind] = out;
        };
        if (entry.node->getTemporaryTargetCount() > 0 && !entry.outputs.count("COLOR"))
            addOutput("COLOR", nullptr, "RGBA");
        if (entry.outputs.count("DEPTH") && !entry.outputs.count("COLOR")) {
            TextureOutput depth = entry.outputs["DEPTH"];
            addOutput("COLOR", &depth, "RGBA");
        }
        if (entry.node->needsDepthTarget() && entry.outputs.count("COLOR") && !entry.outputs.count("DEPTH")) {
            TextureOutput color = entry.outputs["COLOR"];
            addOutput("DEPTH", &color, "DEPTH");
        }
    }
}

// 9. Backward propagation: colour and depth outputs reach up to the active
// ancestor whose target a node draws into, with the flags asked from the start.
bool Graph::propagateOutputsBackward(const std::vector<Segment>& segments, const std::vector<NodeCreateInfo>& records)
{
    for (const auto& segment : segments) {
        for (int k = segment.second - 1; k >= segment.first; --k) {
            GraphEntry& entry = entries[k];
            if (!entry.active || entry.parents.empty())
                continue;
            const int ancestor = activeAncestor(entry.parents.front());
            if (ancestor < 0) {
                const NodeCreateInfo& r = records[entry.createIndex];
                logError("(FilterGraph) Error: Node %s (%s) can not find any active parent.\n", r.name.c_str(),
                         r.type.c_str());
                return false;
            }
            GraphEntry& up = entries[ancestor];
            if (up.node->startsNewSegment())
                continue;
            for (auto& item : entry.outputs) {
                if (item.first != "COLOR" && item.first != "DEPTH")
                    continue;
                const TextureOutput& mine = item.second;
                if (item.first == "DEPTH" && !up.node->needsDepthTarget())
                    continue;
                auto found = up.outputs.find(item.first);
                if (found == up.outputs.end()) {
                    TextureOutput out;
                    out.request = mine.request;
                    found = up.outputs.emplace(item.first, out).first;
                }
                if (hasFlag(mine.request, "FROM_START")) {
                    for (const std::string& flag : mine.request.flags)
                        found->second.request.flags.insert(flag);
                    if (hasFlag(mine.request, "X2SIZE")) {
                        found->second.sizeMultiplier =
                            std::max(found->second.sizeMultiplier * 2, mine.sizeMultiplier);
                        if (found->second.sizeMultiplier > 15) {
                            logError("(FilterGraph) Error: Bad size-multiplier detected: x%d\n",
                                     found->second.sizeMultiplier);
                            return false;
                        }
                    }
                }
            }
        }
    }
    for (GraphEntry& entry : entries) {
        if (!entry.active)
            continue;
        if (entry.node->needsDepthTarget() && entry.outputs.count("COLOR") && !entry.outputs.count("DEPTH")) {
            TextureOutput out;
            out.request.kind = "DEPTH";
            out.request.format = "DEPTH";
            entry.outputs["DEPTH"] = out;
        }
        // A node's own colour and depth are released once it is set up; the
        // extra consumer keeps them held for the readers that follow.
        for (auto& item : entry.outputs)
            if (item.first == "COLOR" || item.first == "DEPTH")
                ++item.second.consumers;
    }
    return true;
}

// 10. Depth follows colour size.
void Graph::matchDepthToColorSize()
{
    for (GraphEntry& entry : entries) {
        if (!entry.active || !entry.outputs.count("COLOR") || !entry.outputs.count("DEPTH"))
            continue;
        TextureOutput& color = entry.outputs["COLOR"];
        if (hasFlag(color.request, "X2SIZE")) {
            entry.outputs["DEPTH"].request.flags.insert("X2SIZE");
            entry.outputs["DEPTH"].sizeMultiplier = color.sizeMultiplier;
        }
    }
}

// 11. Size carry: a larger size multiplier carries on to the targets after it.
void Graph::carrySizes()
{
    int carried = 1;
    for (GraphEntry& entry : entries) {
        if (!entry.active)
            continue;
        if (entry.outputs.count("COLOR") && entry.outputs.count("DEPTH") &&
            entry.outputs["DEPTH"].sizeMultiplier < carried) {
            for (const char* kind : {"COLOR", "DEPTH"}) {
                entry.outputs[kind].request.flags.insert("X2SIZE");
                entry.outputs[kind].sizeMultiplier = carried;
            }
        }
        if (entry.outputs.count("DEPTH"))
            carried = entry.outputs["DEPTH"].sizeMultiplier;
    }
}

// 12. Candidate orders: the permutations of the branch heads, or entry order
// when there are none or too many.
std::vector<std::vector<int>> Graph::candidateOrders() const
{
    const int count = static_cast<int>(entries.size());
    struct Head {
        int position;
        int runEnd; // one past the last single-parent entry of its run
    };
    std::vector<Head> heads;
    for (int k = 0; k < count;) {
        if (entries[k].parents.size() == 1) {
            ++k;
            continue;
        }
        int j = k + 1;
        while (j < count && entries[j].parents.size() == 1)
            ++j;
        if (j > k + 1 && j < count) {
            bool ownInputs = true;
            for (int e = k; e < j - 1 && ownInputs; ++e)
                for (const TextureInput& input : entries[e].inputs)
                    if (input.sourceIndex < entries[k].createIndex)
                        ownInputs = false;
            if (ownInputs)
                heads.push_back({k, j});
            k = j;
        } else {
            ++k;
        }
    }
    std::vector<std::vector<int>> candidates;
    if (heads.empty() || static_cast<int>(heads.size()) > kMaxBranchHeads) {
        std::vector<int> plain(count);
        for (int k = 0; k < count; ++k)
            plain[k] = k;
        candidates.push_back(plain);
    } else {
        std::vector<int> permutation(heads.size());
        for (size_t i = 0; i < heads.size(); ++i)
            permutation[i] = static_cast<int>(i);
        do {
            std::vector<int> candidate;
            std::vector<bool> used(count, false);
            for (int h : permutation)
                for (int e = heads[h].position; e < heads[h].runEnd; ++e) {
                    candidate.push_back(e);
                    used[e] = true;
                }
            for (int k = 0; k < count; ++k)
                if (!used[k])
                    candidate.push_back(k);
            candidates.push_back(candidate);
        } while (std::next_permutation(permutation.begin(), permutation.end()));
    }
    return candidates;
}

// 13. Selection: the candidate whose dry run creates the fewest textures.
bool Graph::selectOrder(const std::vector<std::vector<int>>& candidates, size_t& chosen)
{
    chosen = 0;
    if (candidates.size() >= 2) {
        int best = 9999;
        for (size_t i = 0; i < candidates.size(); ++i) {
            order = candidates[i];
            texturePool->dryRun = true;
            texturePool->reset();
            const int result = assignTextures(true);
            if (result < 0) {
                texturePool->dryRun = false;
                texturePool->reset();
                return false;
            }
            if (result == 1 && texturePool->createdCount < best) {
                best = texturePool->createdCount;
                chosen = i;
            }
        }
    }
    return true;
}

// 14. Final pass: textures assigned for real in the chosen order, every
// reference given back.
bool Graph::assignFinalTextures(const std::vector<int>& chosenOrder)
{
    order = chosenOrder;
    texturePool->dryRun = false;
    texturePool->reset();
    const int result = assignTextures(false);
    if (result < 0)
        return false;
    if (result == 0) {
        logError("(FilterGraph) Error: Selected execute order is not possible due to texture issues!\n");
        return false;
    }
    if (texturePool->totalRefCount != 0) {
        logError("(FilterGraph) Error: Total texture refcount %d is not zero!\n", texturePool->totalRefCount);
        return false;
    }
    return true;
}

// 15. Input binding: each node gets the textures and frame buffers of its
// producers, and a single-parent node without colour input its parent's colour.
bool Graph::bindInputs()
{
    const int count = static_cast<int>(entries.size());
    for (int k : order) {
        GraphEntry& entry = entries[k];
        if (!entry.active)
            continue;
        FilterGraphNode* n = entry.node.get();
        bool colorBound = false;
        for (TextureInput& input : entry.inputs) {
            const int producer = findProducer(input.sourceEntry, true);
            if (producer < 0)
                return false;
            FilterGraphNode* p = entries[producer].node.get();
            const std::string& kind = input.request.kind;
            if (kind == "DEPTH") {
                const uint32_t depth = p->depthInColorTexture ? p->depthInColorTexture : p->outputDepthTexture;
                n->inputDepthTextures.push_back(depth);
                n->inputTexturesByKind["DEPTH"].push_back(depth);
                n->allInputTextures.push_back(depth);
            } else if (kind == "COLOR") {
                n->inputFrameBuffers.push_back(p->outputFrameBuffer);
                n->inputColorTextures.push_back(p->outputColorTexture);
                n->inputTexturesByKind["COLOR"].push_back(p->outputColorTexture);
                n->allInputTextures.push_back(p->outputColorTexture);
                colorBound = true;
            } else {
                const auto named = p->namedOutputTextures.find(kind);
                const uint32_t texture = named == p->namedOutputTextures.end() ? 0 : named->second;
                n->inputTexturesByKind[kind].push_back(texture);
                n->allInputTextures.push_back(texture);
            }
        }
        if (!colorBound && entry.parents.size() == 1) {
            int walk = entry.parents.front();
            for (int steps = 0; walk >= 0 && steps <= count; ++steps) {
                GraphEntry& up = entries[walk];
                if (up.active && !up.node->hasNoOutputTarget()) {
                    if (up.node->outputColorTexture != n->outputColorTexture) {
                        n->inputFrameBuffers.push_back(up.node->outputFrameBuffer);
                        n->inputColorTextures.push_back(up.node->outputColorTexture);
                        n->inputTexturesByKind["COLOR"].push_back(up.node->outputColorTexture);
                        n->allInputTextures.push_back(up.node->outputColorTexture);
                    }
                    break;
                }
                walk = up.parents.empty() ? -1 : up.parents.front();
            }
        }
    }
    return true;
}

// 16. Same-texture check: no node reads the texture it draws to.
bool Graph::checkSameTextures()
{
    for (int k : order) {
        GraphEntry& entry = entries[k];
        if (!entry.active || entry.node->hasNoOutputTarget())
            continue;
        FilterGraphNode* n = entry.node.get();
        for (uint32_t color : n->inputColorTextures)
            if (color != 0 && color == n->outputColorTexture) {
                logError("(FilterGraph) Error: Node %d (%s) is reading and writing same color texture (%d == %d).\n",
                         entry.createIndex, n->typeName.c_str(), color, n->outputColorTexture);
                return false;
            }
        if (n->needsDepthTarget())
            for (uint32_t depth : n->inputDepthTextures)
                if (depth != 0 && depth == n->outputDepthTexture) {
                    logError("(FilterGraph) Error: Node %d (%s) is reading and writing same depth texture (%d == "
                             "%d).\n",
                             entry.createIndex, n->typeName.c_str(), depth, n->outputDepthTexture);
                    return false;
                }
    }
    return true;
}

// 17. Whether each node starts a new target.
void Graph::markNewTargets()
{
    for (int k : order) {
        GraphEntry& entry = entries[k];
        if (!entry.active)
            continue;
        FilterGraphNode* n = entry.node.get();
        if (entry.parents.size() == 1)
            n->writesToNewTargetFlag =
                !n->inputColorTextures.empty() && n->inputColorTextures.front() != n->outputColorTexture;
        else
            n->writesToNewTargetFlag = true;
    }
}

// 18. Finishing: size multipliers, unbound colour inputs dropped, and the
// carried target given to nodes that start a new one.
void Graph::finishNodes()
{
    uint32_t carriedFrameBuffer = 0, carriedColor = 0;
    bool carrying = false;
    for (int k : order) {
        GraphEntry& entry = entries[k];
        if (!entry.active)
            continue;
        FilterGraphNode* n = entry.node.get();
        if (entry.parents.size() != 1)
            carrying = false;
        int multiplier = 1;
        for (const auto& item : entry.outputs)
            multiplier = std::max(multiplier, item.second.sizeMultiplier);
        n->sizeMultiplier = multiplier;
        while (!n->inputColorTextures.empty() && n->inputColorTextures.front() == 0) {
            n->inputColorTextures.erase(n->inputColorTextures.begin());
            if (!n->inputFrameBuffers.empty())
                n->inputFrameBuffers.erase(n->inputFrameBuffers.begin());
            auto& list = n->inputTexturesByKind["COLOR"];
            if (!list.empty())
                list.erase(list.begin());
        }
        if (n->writesToNewTargetFlag && carrying) {
            n->inputFrameBuffers.push_back(carriedFrameBuffer);
            n->inputColorTextures.push_back(carriedColor);
        }
        if (!n->hasNoOutputTarget()) {
            carriedFrameBuffer = n->outputFrameBuffer;
            carriedColor = n->outputColorTexture;
            carrying = true;
        }
    }
}

namespace {

// One texture assignment pass over the execute order: the pool it draws
// from, the depth subscriptions of nodes rendering later, and the depth
// target the nodes so far left for the next.
struct TextureAssignPass {
    TextureAssignPass(std::vector<GraphEntry>& graphEntries, const std::vector<int>& executeOrder,
                      TexturePool& texturePool, bool dry, bool depthTextureSupport)
        : entries(graphEntries), order(executeOrder), pool(texturePool), dryRun(dry),
          depthTextures(depthTextureSupport), positions(static_cast<int>(executeOrder.size()))
    {
    }

    std::vector<GraphEntry>& entries;
    const std::vector<int>& order;
    TexturePool& pool;
    const bool dryRun;
    const bool depthTextures;
    const int positions;
    bool possible = true;
    std::map<int, std::vector<std::pair<int, int>>> subscriptions;
    uint32_t lastDepth = 0, lastDicColor = 0, lastDicDepth = 0;
    int sharedDepth = 0;
};

// The targets each active node keeps to itself.
void acquireUniqueTargetsOfPass(TextureAssignPass& pass, int from)
{
    TexturePool& pool = pass.pool;
    for (int c = from; c < pass.positions; ++c) {
        GraphEntry& entry = pass.entries[pass.order[c]];
        if (!entry.active)
            continue;
        for (int i = 0; i < entry.node->getUniqueTargetCount(); ++i) {
            const int texture = pool.acquire(0, "RGBA", {"UNIQUE"}, 1);
            entry.node->uniqueTextures.push_back(static_cast<uint32_t>(texture));
            entry.node->uniqueFrameBuffers.push_back(static_cast<uint32_t>(pool.getFrameBuffer(texture, 0, false)));
        }
    }
}

// False (with the message) when a node rendering later still reads the depth
// target this node would draw over.
bool depthUnsubscribedAt(TextureAssignPass& pass, int c, const GraphEntry& entry)
{
    auto sub = pass.subscriptions.find(c);
    if (sub != pass.subscriptions.end() && !sub->second.empty() &&
        pass.pool.getRefCount(sub->second.front().second) > 0) {
        logError("(FilterGraph) Error: Node %d are modifying depth-buffer that is subscribed from node %d by a "
                 "node rendering later.\n",
                 entry.createIndex, pass.entries[pass.order[sub->second.front().first]].createIndex);
        return false;
    }
    return true;
}

// A texture for each of the node's outputs, preferring the ones given.
bool acquireOutputTexturesOf(TextureAssignPass& pass, GraphEntry& entry, int preferredColor, int preferredDepth)
{
    TexturePool& pool = pass.pool;
    FilterGraphNode* n = entry.node.get();
    for (auto& item : entry.outputs) {
        TextureOutput& out = item.second;
        const bool isDepth = item.first == "DEPTH";
        int id = pool.acquire(isDepth ? preferredDepth : preferredColor, out.request.format, out.request.flags,
                              out.sizeMultiplier);
        if (id == 0) {
            logError("(FilterGraph) Error: Failed to create texture!\n");
            return false;
        }
        out.textureId = id;
        if (isDepth) {
            n->outputDepthTexture = static_cast<uint32_t>(id);
            if (!pass.depthTextures) {
                n->depthInColorTexture =
                    static_cast<uint32_t>(pool.acquire(0, "DEPTHRGBA", out.request.flags, out.sizeMultiplier));
                n->depthInColorDepthTexture =
                    static_cast<uint32_t>(pool.acquire(0, "DEPTH", out.request.flags, out.sizeMultiplier));
            }
        } else if (item.first == "COLOR") {
            n->outputColorTexture = static_cast<uint32_t>(id);
        } else {
            int color = id, depth = 0;
            pool.resolveFrameBufferPair(false, false, color, depth, out.request.format, out.request.flags,
                                        out.sizeMultiplier);
            out.textureId = color;
            n->namedOutputTextures[item.first] = static_cast<uint32_t>(color);
            n->namedOutputFrameBuffers[item.first] = static_cast<uint32_t>(pool.getFrameBuffer(color, depth, false));
        }
    }
    return true;
}

// The colour and depth outputs as a pair the device can draw to together.
void pairOutputColorWithDepth(TextureAssignPass& pass, GraphEntry& entry)
{
    FilterGraphNode* n = entry.node.get();
    if (n->outputColorTexture == 0)
        return;
    bool depthInput = false;
    for (const TextureInput& input : entry.inputs)
        depthInput = depthInput || input.request.kind == "DEPTH";
    const TextureOutput& colorOut = entry.outputs["COLOR"];
    int color = static_cast<int>(n->outputColorTexture);
    int depth = static_cast<int>(n->outputDepthTexture);
    if (!pass.pool.resolveFrameBufferPair(depthInput, n->needsDepthTarget(), color, depth, colorOut.request.format,
                                          colorOut.request.flags, colorOut.sizeMultiplier)) {
        for (auto& item : entry.outputs) {
            if (item.first == "DEPTH")
                item.second.textureId = depth;
            else if (item.first == "COLOR")
                item.second.textureId = color;
        }
        n->outputColorTexture = static_cast<uint32_t>(color);
        n->outputDepthTexture = static_cast<uint32_t>(depth);
    }
}

// The node's scratch targets, like its colour output; they go back to the
// pool at once, as the node uses them only while it runs.
bool acquireTemporaryTargetsOf(TextureAssignPass& pass, GraphEntry& entry)
{
    TexturePool& pool = pass.pool;
    FilterGraphNode* n = entry.node.get();
    const int temporaries = n->getTemporaryTargetCount();
    if (pass.dryRun || temporaries <= 0)
        return true;
    if (n->outputColorTexture == 0 || !entry.outputs.count("COLOR")) {
        logError("(FilterGraph) Error: Nodes needing temporary FBOs must output textures, this error "
                 "idicated a programming error in FilterGraph internal code.\n");
        return false;
    }
    const TextureOutput& colorOut = entry.outputs["COLOR"];
    std::vector<int> held;
    for (int i = 0; i < temporaries; ++i) {
        int color = pool.acquire(0, colorOut.request.format, colorOut.request.flags, colorOut.sizeMultiplier);
        int depth = 0;
        pool.resolveFrameBufferPair(false, false, color, depth, colorOut.request.format, colorOut.request.flags,
                                    colorOut.sizeMultiplier);
        held.push_back(color);
        n->temporaryColorTextures.push_back(static_cast<uint32_t>(color));
        n->temporaryDepthTextures.push_back(static_cast<uint32_t>(depth));
        n->temporaryFrameBuffers.push_back(static_cast<uint32_t>(pool.getFrameBuffer(color, depth, false)));
    }
    for (int id : held)
        pool.release(id);
    return true;
}

// The depth target carried to nodes without one, a reference on each output
// for every further consumer, and the depth subscription of the next node
// that draws with depth.
bool shareOutputsWithConsumers(TextureAssignPass& pass, int c, GraphEntry& entry)
{
    TexturePool& pool = pass.pool;
    FilterGraphNode* n = entry.node.get();
    if (n->outputDepthTexture == 0) {
        n->outputDepthTexture = pass.lastDepth;
        n->depthInColorTexture = pass.lastDicColor;
        n->depthInColorDepthTexture = pass.lastDicDepth;
    } else {
        pass.lastDepth = n->outputDepthTexture;
        pass.lastDicColor = n->depthInColorTexture;
        pass.lastDicDepth = n->depthInColorDepthTexture;
    }
    for (auto& item : entry.outputs) {
        TextureOutput& out = item.second;
        if (out.consumers <= 1 || out.textureId == 0)
            continue;
        int refs = 0;
        if (!pool.addRef(out.textureId, out.consumers - 1, refs))
            return false;
        if (item.first == "DEPTH" && n->depthInColorTexture != 0 &&
            !pool.addRef(static_cast<int>(n->depthInColorTexture), out.consumers - 1, refs))
            return false;
    }
    auto depthOut = entry.outputs.find("DEPTH");
    if (depthOut != entry.outputs.end() && pool.getRefCount(depthOut->second.textureId) > 1) {
        for (int p = c + 1; p < pass.positions; ++p) {
            GraphEntry& later = pass.entries[pass.order[p]];
            if (later.parents.empty())
                break;
            if (later.active && later.node->needsDepthTarget()) {
                pass.subscriptions[p].emplace_back(c, depthOut->second.textureId);
                break;
            }
        }
    }
    return true;
}

// The targets of a node that draws to its own: outputs, their frame
// buffers and scratch targets, handed back to the pool for later nodes
// as far as no consumer holds them.
bool assignOwnTargets(TextureAssignPass& pass, int c, GraphEntry& entry, int preferredColor)
{
    TexturePool& pool = pass.pool;
    FilterGraphNode* n = entry.node.get();
    if (!depthUnsubscribedAt(pass, c, entry))
        return false;
    n->outputFrameBuffer = n->outputColorTexture = n->outputDepthTexture = 0;
    n->depthInColorFrameBuffer = n->depthInColorTexture = n->depthInColorDepthTexture = 0;
    n->namedOutputTextures.clear();
    n->namedOutputFrameBuffers.clear();
    const int preferredDepth = n->overwritesTarget() ? 0 : pass.sharedDepth;
    if (!acquireOutputTexturesOf(pass, entry, preferredColor, preferredDepth))
        return false;
    pairOutputColorWithDepth(pass, entry);
    if (preferredDepth == 0)
        pass.sharedDepth = static_cast<int>(n->outputDepthTexture);
    if (n->outputColorTexture != 0)
        n->outputFrameBuffer = static_cast<uint32_t>(pool.getFrameBuffer(static_cast<int>(n->outputColorTexture),
                                                                        static_cast<int>(n->outputDepthTexture),
                                                                        n->needsDepthTarget()));
    if (n->depthInColorTexture != 0)
        n->depthInColorFrameBuffer = static_cast<uint32_t>(pool.getFrameBuffer(
            static_cast<int>(n->depthInColorTexture), static_cast<int>(n->depthInColorDepthTexture), true));

    if (!acquireTemporaryTargetsOf(pass, entry))
        return false;

    if (!pool.release(static_cast<int>(n->outputColorTexture)) ||
        !pool.release(static_cast<int>(n->outputDepthTexture)) ||
        !pool.release(static_cast<int>(n->depthInColorTexture)) ||
        !pool.release(static_cast<int>(n->depthInColorDepthTexture)))
        return false;

    return !pass.possible || shareOutputsWithConsumers(pass, c, entry);
}

// A node without a target of its own draws into the one before: its
// targets and inputs are that node's.
bool shareTargetsOfPrevious(TextureAssignPass& pass, GraphEntry& entry, const FilterGraphNode* src)
{
    FilterGraphNode* n = entry.node.get();
    n->outputFrameBuffer = src->outputFrameBuffer;
    n->outputColorTexture = src->outputColorTexture;
    n->outputDepthTexture = src->outputDepthTexture;
    n->depthInColorFrameBuffer = src->depthInColorFrameBuffer;
    n->depthInColorTexture = src->depthInColorTexture;
    n->depthInColorDepthTexture = src->depthInColorDepthTexture;
    n->sizeMultiplier = src->sizeMultiplier;
    n->namedOutputTextures.clear();
    n->namedOutputFrameBuffers.clear();
    n->inputTexturesByKind.clear();
    n->allInputTextures = src->allInputTextures;
    n->inputFrameBuffers.assign(1, src->outputFrameBuffer);
    n->inputColorTextures.assign(1, src->outputColorTexture);
    n->inputDepthTextures.assign(1, src->depthInColorTexture ? src->depthInColorTexture : src->outputDepthTexture);
    for (auto& item : entry.outputs) {
        TextureOutput& out = item.second;
        out.textureId = item.first == "COLOR"   ? static_cast<int>(src->outputColorTexture)
                        : item.first == "DEPTH" ? static_cast<int>(src->outputDepthTexture)
                                                : 0;
        if (out.textureId != 0 && out.consumers >= 2) {
            int refs = 0;
            if (!pass.pool.addRef(out.textureId, out.consumers - 1, refs))
                return false;
        }
    }
    return true;
}

} // namespace

int Graph::assignTextures(bool dryRun, int from)
{
    TexturePool& pool = *texturePool;
    pool.dryRun = dryRun;
    const bool depthTextures = renderServices && renderServices->supportsDepthTextures();
    TextureAssignPass pass(entries, order, pool, dryRun, depthTextures);

    if (!dryRun)
        acquireUniqueTargetsOfPass(pass, from);

    auto previousActive = [&](int c) -> int {
        if (c <= 0)
            return -1;
        return activeAncestor(order[c - 1]);
    };

    for (int c = from; c < pass.positions; ++c) {
        GraphEntry& entry = entries[order[c]];
        if (!entry.active)
            continue;
        FilterGraphNode* n = entry.node.get();
        const int previous = previousActive(c);
        const int preferredColor = previous >= 0 ? static_cast<int>(entries[previous].node->outputColorTexture) : 0;

        if (!n->hasNoOutputTarget()) {
            if (!assignOwnTargets(pass, c, entry, preferredColor))
                return -1;
        } else if (c > 0 && previous >= 0) {
            if (!shareTargetsOfPrevious(pass, entry, entries[previous].node.get()))
                return -1;
        }

        if (!pass.possible)
            continue;
        // The inputs' textures go back to the pool once this node has read
        // them.
        for (const TextureInput& input : entry.inputs) {
            const int producer = findProducer(input.sourceEntry, false);
            if (producer < 0)
                continue;
            GraphEntry& up = entries[producer];
            auto out = up.outputs.find(input.request.kind);
            if (out == up.outputs.end())
                continue;
            bool ok = pool.release(out->second.textureId);
            if (ok && input.request.kind == "DEPTH")
                ok = pool.release(static_cast<int>(up.node->depthInColorTexture));
            if (!ok) {
                if (!dryRun)
                    return -1;
                pass.possible = false;
                break;
            }
        }
    }
    return pass.possible ? 1 : 0;
}

} // namespace FilterGraph
} // namespace Tarv
