#pragma once

#include <cstdint>

namespace MapObject {

// Bounds of the counts a host gives icons, which size memory: each state of
// an icon image gets a texture matrix, each icon (or simulated particle) of a
// group a draw record.
constexpr int32_t kMaxIconStates = 4096;
constexpr int32_t kMaxGroupIcons = 1000000;

} // namespace MapObject
