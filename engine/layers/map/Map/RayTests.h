#pragma once

// Small math shared by the map layers, their tiles and picking: scaling a
// column-major 4x4 matrix on the right, the slab test of a ray's line
// against a box, and a ray against one triangle. No state, no allocation.

#include "Foundation/Mat44.h"

namespace Map {

// M = M x diag(sx, sy, sz, 1): the first three columns scale, the translation stays.
template <class T>
void scaleMatrix(Tarv::vmath::Mat44<T>& m, T sx, T sy, T sz)
{
    const T s[3] = {sx, sy, sz};
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 4; ++r)
            m[4 * c + r] = m[4 * c + r] * s[c];
}

// Whether the line through origin along direction meets the box (min x, y, z,
// max x, y, z); boxes behind the origin count: callers test a whole line.
bool rayIntersectsBox(const double origin[3], const double direction[3], const double box[6]);

// The hit of a ray (origin, unit direction) with triangle a, b, c at or ahead
// of the origin; edges count. Normal = normalised (b - a) x (c - a).
bool intersectRayTriangle(const double origin[3], const double direction[3], const double a[3], const double b[3],
                          const double c[3], double hit[3], double normal[3]);
bool intersectRayTriangle(const float origin[3], const float direction[3], const float a[3], const float b[3],
                          const float c[3], float hit[3], float normal[3]);

} // namespace Map
