#pragma once

// The small value types the render core and its records are declared with.

#include "Foundation/Mat44.h"

namespace Render {

template <class T>
struct Vec4 {
    T x = 0, y = 0, z = 0, w = 0;

    Vec4() = default;
    Vec4(T x_, T y_, T z_, T w_) : x(x_), y(y_), z(z_), w(w_) {}
    T& operator[](int i) { return (&x)[i]; }
    const T& operator[](int i) const { return (&x)[i]; }
    bool operator==(const Vec4& o) const { return x == o.x && y == o.y && z == o.z && w == o.w; }
    bool operator!=(const Vec4& o) const { return !(*this == o); }
};

// The engine's 4x4 matrix (column-major, identity by default).
template <class T>
using Mat44 = Tarv::vmath::Mat44<T>;

} // namespace Render
