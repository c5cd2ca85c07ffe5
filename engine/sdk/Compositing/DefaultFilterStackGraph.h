#pragma once

// The graph a composite is drawn through while its context runs no graph of
// the host's own: a composite node and the fixed post-processing chain.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Compositing {

// The createFilterGraph command text: the composite's graph for a composite
// id, or for -1 one graph of all the given composites (ascending id, the
// first one the start node), each followed by its own chain.
std::string defaultFilterStackGraph(int graphId, const std::vector<int32_t>& compositeIds);

// The same command holding only one composite's section (its composite node
// with the given "start" and its chain): what a graph of all composites
// grows by when a composite joins it.
std::string defaultFilterStackSection(int graphId, int32_t compositeId, bool start);

// The number of chain nodes behind each composite node.
size_t defaultFilterStackChainLength();

} // namespace Compositing
