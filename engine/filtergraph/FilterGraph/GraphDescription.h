#pragma once

// Reading a graph description: the graph object with its nodes, and the
// parameter keys of one node object. The description is outside data: every
// violation is reported ("(FilterGraph) Error: ..."), reading goes on so that
// one pass reports all errors, and a faulty description yields no records.

#include "FilterGraph/Types.h"

#include <set>
#include <string>
#include <vector>

namespace Json {
class Value;
}

namespace Tarv {
namespace FilterGraph {

class FilterGraphManager;

// Where messages about descriptions go (the engine points it at its log at
// level 3); every message is also returned to the caller.
using DescriptionSink = void (*)(const char* text);
void setDescriptionMessageSink(DescriptionSink sink);

struct GraphDescription {
    bool ok = false;           // the graph keys were valid and every node was read
    int graphId = 0;
    bool active = true;
    bool hasCanvas = false;
    std::vector<int> canvas;
    bool filterStackSimulation = false;
    std::vector<NodeCreateInfo> records; // empty when anything failed
    std::set<int> composites;            // "composite" parameters met
    std::vector<std::string> messages;
};

// Reads a parsed graph object; node types are described by the manager.
// With firstIndex the nodes are read as the ones from that index on of a
// longer description (their names, parents and sources count from there):
// the part that extends an existing graph.
GraphDescription readGraphDescription(const Json::Value& graph, const FilterGraphManager& manager,
                                      int firstIndex = 0);
// Parses the text first; text that is not JSON is reported as such.
GraphDescription readGraphDescriptionText(const std::string& text, const FilterGraphManager& manager);

bool readNodeJson(const Json::Value& node, const FilterGraphNodeCapabilities& caps, bool& anyParameter,
                  NodeCreateInfo& out, const std::string& context, std::set<int>& composites,
                  std::vector<std::string>* messages = nullptr);

} // namespace FilterGraph
} // namespace Tarv
