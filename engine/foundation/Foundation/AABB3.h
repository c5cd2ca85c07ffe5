#pragma once

#include "Foundation/Vector3.h"

namespace Foundation {

// An axis-aligned box: minimum corner, then maximum corner.
template <typename T>
struct AABB3 {
    Vector3<T> min;
    Vector3<T> max;

    constexpr AABB3() = default;
    constexpr AABB3(const Vector3<T>& lo, const Vector3<T>& hi) : min(lo), max(hi) {}
};

} // namespace Foundation
