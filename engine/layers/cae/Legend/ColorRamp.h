#pragma once

// The 512-entry colour ramps made from colour stops by piecewise-linear
// interpolation: the CAE layer's scalar ramp and a legend's bar texture.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Render {

constexpr int kColorRampEntries = 512;

// A stop: red, green, blue, alpha bytes in this order.
struct RampStop {
    uint8_t r = 0, g = 0, b = 0, a = 255;
};

// Blue, cyan, green, yellow, red.
std::vector<RampStop> defaultColorStops();

// How many of the 512 entries each of the n - 1 segments gets: 512 div
// (n - 1) each, the remainder spread over segments 1, 2, ... (never 0).
std::vector<int> rampSegmentSizes(size_t stops);

// The CAE ramp: written forwards from entry 0; each entry's bytes are blue,
// green, red, alpha. Fewer than two stops give the default scheme.
std::vector<uint32_t> buildColorRamp(std::vector<RampStop> stops);

// A legend's texture: written backwards from the end, bytes in the stops'
// order, so entry 511 is the first stop. Needs two stops or more.
std::vector<uint8_t> buildLegendRamp(const std::vector<RampStop>& stops);

} // namespace Render
