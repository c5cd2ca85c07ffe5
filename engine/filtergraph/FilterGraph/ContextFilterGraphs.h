#pragma once

// What a render context keeps of the filter graph: its manager and the
// render node registry made for it. Destroyed in the order the context
// needs: graphs, then the registry, then the manager.

#include "FilterGraph/FilterGraphManager.h"
#include "FilterGraph/RenderNodeRegistry.h"
#include "context/IContext.h"

#include <memory>

namespace Render {
namespace FilterGraph {

class ContextFilterGraphs : public Render::FilterGraphSupport {
public:
    ContextFilterGraphs();
    ~ContextFilterGraphs() override;
    void destroyAllGraphs() override;

    Tarv::FilterGraph::FilterGraphManager* getManager() { return manager.get(); }

    // The manager of a context, or null when it has none.
    static Tarv::FilterGraph::FilterGraphManager* of(Render::IContext& context);

private:
    std::unique_ptr<Tarv::FilterGraph::FilterGraphManager> manager;
    std::unique_ptr<RenderNodeRegistry> registry;
};

} // namespace FilterGraph
} // namespace Render
