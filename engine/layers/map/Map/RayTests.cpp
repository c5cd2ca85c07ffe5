#include "Map/RayTests.h"

#include <cmath>

namespace Map {

bool rayIntersectsBox(const double origin[3], const double direction[3], const double box[6])
{
    double nearT = 0, farT = 0;
    for (int a = 0; a < 3; ++a) {
        const double inv = 1.0 / direction[a];
        const double t1 = (box[a] - origin[a]) * inv;
        const double t2 = (box[a + 3] - origin[a]) * inv;
        if (a == 0) {
            nearT = t2 < t1 ? t2 : t1;
            farT = t2 > t1 ? t2 : t1;
            continue;
        }
        const bool unordered = std::isnan(t1) || std::isnan(t2);
        const double na = (t1 <= t2 || unordered) ? t1 : t2;
        const double fa = (t2 <= t1 || unordered) ? t1 : t2;
        if (!(nearT >= na))
            nearT = na;
        if (farT > fa)
            farT = fa;
    }
    return farT >= nearT;
}

namespace {

template <class T>
bool rayTriangle(const T o[3], const T d[3], const T a[3], const T b[3], const T c[3], T hit[3], T normal[3])
{
    const T e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const T e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const T n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    const T den = n[0] * d[0] + n[1] * d[1] + n[2] * d[2];
    if (!(std::fabs(den) >= static_cast<T>(1e-7)))
        return false;
    const T oa[3] = {o[0] - a[0], o[1] - a[1], o[2] - a[2]};
    const T t = -(n[0] * oa[0] + n[1] * oa[1] + n[2] * oa[2]) / den;
    if (!(t >= 0))
        return false;
    const T p[3] = {o[0] + t * d[0], o[1] + t * d[1], o[2] + t * d[2]};
    const T* u = e2;
    const T* v = e1;
    const T w[3] = {p[0] - a[0], p[1] - a[1], p[2] - a[2]};
    auto dot = [](const T* x, const T* y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; };
    const T uv = dot(u, v), uu = dot(u, u), vv = dot(v, v), wu = dot(w, u), wv = dot(w, v);
    const T inv = 1 / (uv * uv - uu * vv);
    const T s = (wu * uv - wv * uu) * inv;
    const T r = (wv * uv - wu * vv) * inv;
    if (!(s >= 0 && s <= 1 && r >= 0 && s + r <= 1))
        return false;
    hit[0] = p[0];
    hit[1] = p[1];
    hit[2] = p[2];
    const T length = std::sqrt(dot(n, n));
    if (length != 0) {
        normal[0] = n[0] / length;
        normal[1] = n[1] / length;
        normal[2] = n[2] / length;
    }
    return true;
}

} // namespace

bool intersectRayTriangle(const double o[3], const double d[3], const double a[3], const double b[3],
                          const double c[3], double hit[3], double normal[3])
{
    return rayTriangle(o, d, a, b, c, hit, normal);
}

bool intersectRayTriangle(const float o[3], const float d[3], const float a[3], const float b[3], const float c[3],
                          float hit[3], float normal[3])
{
    return rayTriangle(o, d, a, b, c, hit, normal);
}

} // namespace Map
