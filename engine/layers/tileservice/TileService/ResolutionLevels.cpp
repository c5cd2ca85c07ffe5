#include "TileService/ResolutionLevels.h"

#include <cmath>

namespace Map2D {

bool generateResolutions(int32_t zoomLevels, double minResolution, double maxResolution, std::vector<double>& out)
{
    constexpr double kEpsilon = 1.1920928955078125e-7;
    // Far more levels than any grid has would only exhaust memory.
    if (zoomLevels < 1 || zoomLevels > 64 || !(minResolution > kEpsilon || maxResolution > kEpsilon))
        return false;
    std::vector<double> levels;
    levels.reserve(static_cast<size_t>(zoomLevels));
    if (maxResolution > kEpsilon) {
        double ratio = 2.0;
        if (minResolution > kEpsilon)
            ratio = zoomLevels > 1 ? std::pow(maxResolution / minResolution, 1.0 / (zoomLevels - 1)) : 1.0;
        for (int32_t i = 0; i < zoomLevels; ++i)
            levels.push_back(maxResolution / std::pow(ratio, i));
    } else {
        levels.resize(static_cast<size_t>(zoomLevels));
        for (int32_t i = 0; i < zoomLevels; ++i)
            levels[static_cast<size_t>(zoomLevels - 1 - i)] = std::ldexp(minResolution, i);
    }
    out.swap(levels);
    return true;
}

} // namespace Map2D
