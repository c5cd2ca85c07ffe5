#pragma once

// The resolution list of a service configured by a resolution range and a
// level count (tile caches, hand-configured WMTS).

#include <cstdint>
#include <vector>

namespace Map2D {

// zoomLevels >= 1 and a range bound above single-precision epsilon:
// with maxResolution, each level divides by the ratio (maxResolution /
// minResolution)^(1 / (zoomLevels - 1)) when minResolution is given too, else
// by 2; with only minResolution, the finest level is minResolution and each
// coarser one doubles it. Answers false, out untouched, otherwise.
bool generateResolutions(int32_t zoomLevels, double minResolution, double maxResolution, std::vector<double>& out);

} // namespace Map2D
