#pragma once

// How the render node types (the scene passes and post-processing effects)
// reach the filter graph manager of every render context. The node module
// registers one factory maker per type name once at start; each context's
// registry then makes its own factories, in the fixed order of the type
// table, and hands them to its manager. Types without a maker are left out,
// so a description naming them fails with the unknown-type message.

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Tarv {
namespace FilterGraph {
class FilterGraphManager;
class FilterGraphNodeFactory;
} // namespace FilterGraph
} // namespace Tarv

namespace Render {
namespace FilterGraph {

using NodeFactoryMaker = Tarv::FilterGraph::FilterGraphNodeFactory* (*)();

class RenderNodeRegistry {
public:
    // Registers every render node type that has a maker with the manager.
    explicit RenderNodeRegistry(Tarv::FilterGraph::FilterGraphManager* manager);
    // Takes the names back from the manager, then deletes the factories.
    ~RenderNodeRegistry();
    RenderNodeRegistry(const RenderNodeRegistry&) = delete;
    RenderNodeRegistry& operator=(const RenderNodeRegistry&) = delete;

    // The forty-four render node type names, in the order their factories are made.
    static const std::vector<std::string>& typeNames();
    // Process-wide; a null maker removes the type. Names outside the table are refused.
    static bool registerNodeType(const std::string& typeName, NodeFactoryMaker maker);
    static void clearNodeTypes();

    Tarv::FilterGraph::FilterGraphManager* manager;
    std::map<std::string, std::unique_ptr<Tarv::FilterGraph::FilterGraphNodeFactory>> factories;
};

// Installs the render context hook: every render context then owns one
// manager with its render node registry from its initialisation until it
// releases its device resources.
void installContextFilterGraphs();

} // namespace FilterGraph
} // namespace Render
