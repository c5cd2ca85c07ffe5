#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Tarv {
namespace kTerra {

// Builds the createFilterGraph command of a filter-stack simulation graph
// (graph id -1: one composite node per composite of the context, ascending).
// Installed by the filter graph; without it no simulation graph is created.
using SimulationGraphBuilder = std::string (*)(int graphId, const std::vector<int32_t>& compositeIds);
void setSimulationGraphBuilder(SimulationGraphBuilder builder);

// Draws one composite of a context at once (the frame a command reads back
// from), delivering the callbacks queued meanwhile.
bool renderWithCallbacks(int contextId, int compositeId);

} // namespace kTerra
} // namespace Tarv
