#pragma once

// Layer commands that no table of the layer holds, counted for the routing's
// reports: a layer class searches its own tables first and ends with the
// base's lookup, so a miss there means the layer has no such command.

#include <cstdint>

namespace Tarv {
// How many layer commands the base lookup did not find, on this thread.
uint64_t unknownLayerCommandCount();
} // namespace Tarv
