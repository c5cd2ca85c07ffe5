#pragma once

// The small value types the render core and its records are declared with.
// They are plain, layout-compatible stand-ins for the engine's view math
// (Tarv::vmath) until that lands in the foundation; then these become aliases.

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

// Column-major 4x4 matrix: element (row r, column c) at index c * 4 + r.
// Default-constructed as the identity.
template <class T>
struct Mat44 {
    T m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    T& operator[](int i) { return m[i]; }
    const T& operator[](int i) const { return m[i]; }
    T* data() { return m; }
    const T* data() const { return m; }
    bool operator==(const Mat44& o) const
    {
        for (int i = 0; i < 16; ++i)
            if (m[i] != o.m[i])
                return false;
        return true;
    }
    bool operator!=(const Mat44& o) const { return !(*this == o); }
    bool isIdentity() const { return *this == Mat44(); }
};

} // namespace Render
