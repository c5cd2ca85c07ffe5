#include "Foundation/Frustum.h"

#include <cfloat>

namespace Foundation {

namespace {

// The clip-space cube corners in corner order.
const double kClipCorners[8][3] = {
    {-1, -1, +1}, {+1, -1, +1}, {+1, +1, +1}, {-1, +1, +1},
    {-1, -1, -1}, {+1, -1, -1}, {+1, +1, -1}, {-1, +1, -1},
};

} // namespace

void Frustum::update(const Tarv::vmath::Mat44<double>& vp, const Tarv::vmath::Mat44<double>& ivp)
{
    auto row = [&](int k, int i) { return vp[i * 4 + k]; };
    // (row 3 + sign * row k) for left/right (k 0), top/bottom (k 1), near/far (k 2).
    const struct {
        int k;
        double sign;
    } sums[6] = {{0, +1}, {0, -1}, {1, -1}, {1, +1}, {2, +1}, {2, -1}};
    for (int p = 0; p < 6; ++p) {
        double v[4];
        for (int i = 0; i < 4; ++i)
            v[i] = row(3, i) + sums[p].sign * row(sums[p].k, i);
        const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        planes[p][0] = v[0] / len;
        planes[p][1] = v[1] / len;
        planes[p][2] = v[2] / len;
        planes[p][3] = -v[3] / len;
    }

    boundsMin = {DBL_MAX, DBL_MAX, DBL_MAX};
    boundsMax = {-DBL_MAX, -DBL_MAX, -DBL_MAX};
    for (int c = 0; c < 8; ++c) {
        const double in[4] = {kClipCorners[c][0], kClipCorners[c][1], kClipCorners[c][2], 1.0};
        double out[4];
        ivp.transform(in, out);
        corners[c] = {out[0] / out[3], out[1] / out[3], out[2] / out[3]};
        const Vector3<double>& q = corners[c];
        if (q.x < boundsMin.x) boundsMin.x = q.x;
        if (q.y < boundsMin.y) boundsMin.y = q.y;
        if (q.z < boundsMin.z) boundsMin.z = q.z;
        if (q.x > boundsMax.x) boundsMax.x = q.x;
        if (q.y > boundsMax.y) boundsMax.y = q.y;
        if (q.z > boundsMax.z) boundsMax.z = q.z;
    }
}

bool Frustum::intersectsBox(const AABB3<double>& box) const
{
    // A NaN in a less-or-equal test rejects, in a greater-or-equal test not.
    if (box.min.x >= boundsMax.x || !(box.max.x > boundsMin.x))
        return false;
    if (box.min.y >= boundsMax.y || !(box.max.y > boundsMin.y))
        return false;
    if (box.min.z >= boundsMax.z || !(box.max.z > boundsMin.z))
        return false;
    for (const auto& p : planes) {
        const double x = p[0] > 0 ? box.max.x : box.min.x;
        const double y = p[1] > 0 ? box.max.y : box.min.y;
        const double z = p[2] > 0 ? box.max.z : box.min.z;
        if (p[0] * x + p[1] * y + p[2] * z - p[3] < 0)
            return false;
    }
    return true;
}

double Frustum::distanceTo(const Vector3<double>& point) const
{
    double nearest = DBL_MAX;
    bool outside = false;
    for (const auto& p : planes) {
        const double s = p[0] * point.x + p[1] * point.y + p[2] * point.z - p[3];
        if (s < 0) {
            outside = true;
            if (-s < nearest)
                nearest = -s;
        }
    }
    return outside ? nearest : 0.0;
}

} // namespace Foundation
