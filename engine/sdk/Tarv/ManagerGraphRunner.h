#pragma once

// Drives a render context's filter-graph manager for the entry: the back ends
// hand one of these (made over their context's manager) out of filterGraphs().

#include "Tarv/RenderContextLink.h"

namespace Render {
class IContext;
}

namespace Tarv {

class ManagerGraphRunner : public FilterGraphRunner {
public:
    // The manager is not owned and must outlive the runner; null is allowed
    // (a context without filter graphs).
    explicit ManagerGraphRunner(FilterGraph::FilterGraphManager* manager);
    // Over the manager the context's filter-graph support holds.
    explicit ManagerGraphRunner(Render::IContext& context);

    bool hasGraphs() const override;
    void getGraphIds(std::set<int>& ids) const override;
    bool renderGraph(int graphId, double seconds) override;
    void renderGraphOnce(int graphId) override;
    void destroyAllGraphs() override;
    FilterGraph::FilterGraphManager* manager() override { return graphs; }

private:
    FilterGraph::FilterGraphManager* graphs;
};

// Called once at engine start: every render context gets its filter-graph
// support, graph log lines and description messages go to the engine log.
void installFilterGraphSupport();

} // namespace Tarv
