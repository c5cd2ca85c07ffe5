#include "LayerBase/RenderGroup.h"

#include <cmath>
#include <limits>

#include "Render/CameraFacts.h"
#include "Render/ContextTypes.h"

namespace Foundation {

bool rayHitPoint(const double o[3], const double d[3], const double box[6], double hit[3])
{
    bool inside = true;
    double candidate[3] = {0, 0, 0};
    bool outside[3] = {false, false, false};
    for (int a = 0; a < 3; ++a) {
        if (o[a] < box[a]) {
            candidate[a] = box[a];
            outside[a] = true;
            inside = false;
        } else if (o[a] > box[3 + a]) {
            candidate[a] = box[3 + a];
            outside[a] = true;
            inside = false;
        }
    }
    if (inside) {
        for (int a = 0; a < 3; ++a)
            hit[a] = o[a];
        return true;
    }
    double t[3];
    for (int a = 0; a < 3; ++a)
        t[a] = outside[a] && d[a] != 0 ? (candidate[a] - o[a]) / d[a] : -1;
    int plane = 0;
    for (int a = 1; a < 3; ++a)
        if (t[a] > t[plane])
            plane = a;
    if (t[plane] < 0)
        return false;
    for (int a = 0; a < 3; ++a) {
        if (a == plane) {
            hit[a] = candidate[a];
            continue;
        }
        hit[a] = o[a] + t[plane] * d[a];
        if (hit[a] < box[a] || hit[a] > box[3 + a])
            return false;
    }
    return true;
}

double distanceToBox(const double p[3], const double box[6])
{
    double sum = 0;
    for (int a = 0; a < 3; ++a) {
        const double below = box[a] - p[a], above = p[a] - box[3 + a];
        const double d = below > 0 ? below : above > 0 ? above : 0;
        sum += d * d;
    }
    return std::sqrt(sum);
}

} // namespace Foundation

namespace Render {

RenderGroup::RenderGroup()
{
    renderableType = kKind;
}

void RenderGroup::refreshInstances()
{
    for (int level = 0; level < 4; ++level) {
        instances[level].clear();
        instances[level].reserve(items[level].size());
        for (const MapObject::ObjectItem& item : items[level]) {
            InstanceItem instance;
            instance.transform = item.matrix;
            instance.opacity = item.alpha;
            instances[level].push_back(instance);
        }
    }
}

namespace {

Mat44<double> inverseOf(const Mat44<double>& m)
{
    Mat44<double> inv;
    if (!invert(m, inv))
        return Mat44<double>();
    return inv;
}

void transformPoint(const Mat44<double>& m, const double in[3], double out[3], bool translate)
{
    for (int r = 0; r < 3; ++r)
        out[r] = m.m[r] * in[0] + m.m[4 + r] * in[1] + m.m[8 + r] * in[2] + (translate ? m.m[12 + r] : 0);
}

} // namespace

int64_t RenderGroup::pickRay(const double origin[3], const double direction[3], double& best, double hit[3],
                             double normal[3])
{
    hitList.clear();
    int64_t result = -1;
    RenderableMesh* coarse = getMesh(0);
    const bool refine = refinePicks && coarse && (coarse->renderableType == 0 || coarse->renderableType == 1);
    for (int level = 0; level < 4; ++level) {
        for (const MapObject::ObjectItem& item : items[level]) {
            if (!(Foundation::distanceToBox(origin, item.box) < best))
                continue;
            double candidate[3], candidateNormal[3] = {0, 0, 0};
            if (!Foundation::rayHitPoint(origin, direction, item.box, candidate))
                continue;
            RenderableMesh* mesh = refine ? getMesh(level) : nullptr;
            if (mesh) {
                const Mat44<double> inv = inverseOf(item.matrix);
                double o[3], d[3], localHit[3], localNormal[3];
                transformPoint(inv, origin, o, true);
                transformPoint(inv, direction, d, false);
                if (!mesh->intersectRay(o, d, localHit, localNormal))
                    continue;
                transformPoint(item.matrix, localHit, candidate, true);
                transformPoint(item.matrix, localNormal, candidateNormal, false);
            }
            hitList.push_back(item.id);
            const double dx = candidate[0] - origin[0], dy = candidate[1] - origin[1], dz = candidate[2] - origin[2];
            const double distance = std::sqrt(dx * dx + dy * dy + dz * dz);
            if (distance < best) {
                best = distance;
                result = item.id;
                for (int a = 0; a < 3; ++a) {
                    hit[a] = candidate[a];
                    normal[a] = candidateNormal[a];
                }
            }
        }
    }
    const double len = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
    if (len > 0)
        for (int a = 0; a < 3; ++a)
            normal[a] /= len;
    return result;
}

int64_t RenderGroup::pickNearest(const double origin[3], const double direction[3], double& best, double hit[3])
{
    double normal[3] = {0, 0, 0};
    return pickRay(origin, direction, best, hit, normal);
}

std::vector<int64_t> RenderGroup::pickReportIds(int64_t elementId)
{
    std::vector<int64_t> ids;
    if (isClusterItem(static_cast<int32_t>(elementId)) && collectClusterItems(static_cast<int32_t>(elementId), ids))
        return ids;
    return hitList;
}

int64_t RenderGroup::pickFromAbove(const double point[3], const double up[3], double& best, double hit[3])
{
    const double origin[3] = {point[0] + up[0] * 10000, point[1] + up[1] * 10000, point[2] + up[2] * 10000};
    const double down[3] = {-up[0], -up[1], -up[2]};
    double normal[3] = {0, 0, 0};
    return pickRay(origin, down, best, hit, normal);
}

} // namespace Render
