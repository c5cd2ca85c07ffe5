#include "PointCloud/GeometricFilter.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>

#include "Tarv/EngineLog.h"
#include "Tarv/JsonReaders.h"

namespace KVTR {

namespace {

constexpr double kFilterEpsilon = 1.1920928955078125e-7;
constexpr double kDefaultNMax = 3.4028234663852886e38;
const char* const kPlaneArray = "filterPlaneArray";
const char* const kColorArray = "filterColorArray";
const char* const kTranslationArray = "filterTranslationArray";
const char* const kInverseMatrix = "invObjViewProjMat";

Vec3d gfSub(const Vec3d& a, const Vec3d& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3d gfAdd(const Vec3d& a, const Vec3d& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec3d gfMul(const Vec3d& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
double gfDot(const Vec3d& a, const Vec3d& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double gfLength(const Vec3d& a) { return std::sqrt(gfDot(a, a)); }
Vec3d gfCross(const Vec3d& a, const Vec3d& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

Vec3d gfUnproject(const Mat4d& m, double x, double y, double depth)
{
    const double in[4] = {x, y, depth, 1.0};
    double out[4];
    m.transform(in, out);
    return {out[0] / out[3], out[1] / out[3], out[2] / out[3]};
}

// Device depth of a world point under the inverse of m.
double gfDepthOf(const Mat4d& m, const Vec3d& p)
{
    Mat4d inverse;
    if (!m.getInverse(inverse))
        return 0;
    const double in[4] = {p[0], p[1], p[2], 1.0};
    double out[4];
    inverse.transform(in, out);
    return out[2] / out[3];
}

Vec3d gfPoint(const Mat4d& m, const Vec3d& p)
{
    const double in[4] = {p[0], p[1], p[2], 1.0};
    double out[4];
    m.transform(in, out);
    return {out[0], out[1], out[2]};
}

Vec3d gfRotate(const Mat4d& m, const Vec3d& v)
{
    return {m.m[0] * v[0] + m.m[4] * v[1] + m.m[8] * v[2], m.m[1] * v[0] + m.m[5] * v[1] + m.m[9] * v[2],
            m.m[2] * v[0] + m.m[6] * v[1] + m.m[10] * v[2]};
}

bool gfLogFail(const char* format, const char* arg = nullptr)
{
    if (arg)
        Tarv::printMessage(Tarv::LogError, nullptr, format, arg);
    else
        Tarv::printMessage(Tarv::LogError, nullptr, "%s", format);
    return false;
}

std::string gfLower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool gfHas(const Json::Value& v, const char* key)
{
    return v.isObject() && v.isMember(key);
}

// A three-number member (array or {x, y, z}); false when absent.
bool gfTriple(Json::Value& reply, const Json::Value& v, const char* key, Vec3d& out)
{
    if (!gfHas(v, key))
        return false;
    double d[3] = {out[0], out[1], out[2]};
    JSON_Real3_Opt(reply, v, "KVTR", "addKVTRFilter", key, d);
    out = {d[0], d[1], d[2]};
    return true;
}

std::string gfFunctionName(const GeometricFilterInstance& i)
{
    return "insideFilterInstance" + std::to_string(i.id) + "_" + std::to_string(i.instanceIndex);
}

std::string gfIndex(const char* array, uint32_t index)
{
    return std::string(array) + "[" + std::to_string(index) + "]";
}

} // namespace

void GeometricFilter::reset()
{
    instances.clear();
    parameters.clear();
    colours.assign(2, Vec4f{0, 0, 0, 0});
    translations = {};
    unionFlag = true;
    outsideClipFlag = insideClipFlag = outline = false;
}

bool GeometricFilter::sameLayout(const GeometricFilter& o) const
{
    return instances == o.instances && parameters.size() == o.parameters.size() && unionFlag == o.unionFlag &&
           outsideClipFlag == o.outsideClipFlag && insideClipFlag == o.insideClipFlag && outline == o.outline;
}

void GeometricFilter::sortInstances()
{
    std::stable_sort(instances.begin(), instances.end(), [](const auto& a, const auto& b) {
        return a.id != b.id ? a.id < b.id : a.instanceIndex < b.instanceIndex;
    });
}

void GeometricFilter::addFilterInstance(int32_t id, const Vec4f& colour, bool complement, uint32_t first,
                                        uint32_t end, uint8_t kind)
{
    GeometricFilterInstance i;
    i.id = id;
    i.instanceIndex = int32_t(std::count_if(instances.begin(), instances.end(), [id](auto& x) { return x.id == id; }));
    i.firstParameter = first;
    i.endParameter = end;
    const size_t place = colours.size() >= 2 ? colours.size() - 2 : 0;
    colours.insert(colours.begin() + long(place), colour);
    i.colorIndex = int32_t(place);
    i.complement = complement ? 1 : 0;
    i.kind = kind;
    instances.push_back(i);
    sortInstances();
}

bool GeometricFilter::copyFiltersWithId(int32_t id, const GeometricFilter& source)
{
    bool any = false;
    for (const auto& i : source.instances) {
        if (i.id != id || i.endParameter > source.parameters.size() || i.firstParameter > i.endParameter)
            continue;
        const uint32_t first = uint32_t(parameters.size());
        parameters.insert(parameters.end(), source.parameters.begin() + i.firstParameter,
                          source.parameters.begin() + i.endParameter);
        const Vec4f colour =
            i.colorIndex >= 0 && size_t(i.colorIndex) < source.colours.size() ? source.colours[i.colorIndex] : Vec4f{};
        addFilterInstance(id, colour, i.complement != 0, first, uint32_t(parameters.size()), i.kind);
        any = true;
    }
    return any;
}

bool GeometricFilter::addPlane(int32_t id, const Vec4f& colour, bool complement, const Vec3d& c, const Vec3d& n,
                               double nMin, double nMax)
{
    const double len = gfLength(n);
    if (!(len >= kFilterEpsilon))
        return gfLogFail("setGeometricFilter: failed to add filter plane.");
    const Vec3d u = gfMul(n, 1.0 / len);
    const uint32_t first = uint32_t(parameters.size());
    parameters.push_back({u[0], u[1], u[2], gfDot(u, gfAdd(c, gfMul(u, nMin)))});
    parameters.push_back({-u[0], -u[1], -u[2], -gfDot(u, gfAdd(c, gfMul(u, std::min(nMax, 1e30))))});
    addFilterInstance(id, colour, complement, first, uint32_t(parameters.size()), GeometricFilterKind::Planes);
    return true;
}

bool GeometricFilter::addSphere(int32_t id, const Vec4f& colour, bool complement, const Vec3d& c, double r)
{
    const uint32_t first = uint32_t(parameters.size());
    parameters.push_back({c[0], c[1], c[2], r * r});
    addFilterInstance(id, colour, complement, first, first + 1, GeometricFilterKind::Sphere);
    return true;
}

bool GeometricFilter::addConeParameters(int32_t id, const Vec4f& colour, bool complement, const Vec3d& c,
                                        const Vec3d& n, double nMin, double nMax, double r1, double r2)
{
    const double len = gfLength(n);
    // Degenerate cones (no axis, an empty depth range) are refused.
    if (!(len >= kFilterEpsilon) || !(nMax > nMin))
        return gfLogFail("setGeometricFilter: input invalid for filter cone.");
    const Vec3d u = gfMul(n, 1.0 / len);
    const double drdn = (r2 - r1) / (nMax - nMin);
    const double r0 = r1 - drdn * nMin;
    const uint32_t first = uint32_t(parameters.size());
    parameters.push_back({u[0], u[1], u[2], gfDot(u, c)});
    parameters.push_back({c[0], c[1], c[2], 1.0});
    parameters.push_back({nMin, nMax, drdn, r0});
    parameters.push_back({u[0], u[1], u[2], 1.0});
    addFilterInstance(id, colour, complement, first, first + 4, GeometricFilterKind::Cone);
    return true;
}

bool polygonNormal(const std::vector<Vec3d>& p, Vec3d& normal)
{
    if (p.size() < 3)
        return false;
    size_t k = 1;
    while (k < p.size() && gfLength(gfSub(p[k], p[0])) < kFilterEpsilon)
        ++k;
    if (k >= p.size())
        return false;
    const Vec3d u = gfSub(p[k], p[0]);
    for (size_t j = k + 1; j < p.size(); ++j) {
        const Vec3d n = gfCross(u, gfSub(p[j], p[0]));
        const double len = gfLength(n);
        if (len >= kFilterEpsilon) {
            normal = gfMul(n, 1.0 / len);
            return true;
        }
    }
    return false;
}

bool GeometricFilter::addExtrudedPolygon(int32_t id, const Vec4f& colour, bool complement,
                                         const std::vector<Vec3d>& p, const Vec3d& e, double a, double b)
{
    Vec3d N;
    if (!polygonNormal(p, N))
        return false;
    std::vector<Vec4d> added;
    for (size_t i = 0; i < p.size(); ++i) {
        const Vec3d& q = p[i == 0 ? p.size() - 1 : i - 1];
        const Vec3d n = gfCross(e, gfSub(p[i], q));
        const double len = gfLength(n);
        if (len < kFilterEpsilon)
            return false;
        const Vec3d u = gfMul(n, 1.0 / len);
        added.push_back({u[0], u[1], u[2], gfDot(u, q)});
    }
    added.push_back({N[0], N[1], N[2], gfDot(N, gfAdd(p[0], gfMul(e, a)))});
    added.push_back({-N[0], -N[1], -N[2], -gfDot(N, gfAdd(p[0], gfMul(e, std::min(b, 1e30))))});
    const uint32_t first = uint32_t(parameters.size());
    parameters.insert(parameters.end(), added.begin(), added.end());
    addFilterInstance(id, colour, complement, first, uint32_t(parameters.size()), GeometricFilterKind::Planes);
    return true;
}

bool GeometricFilter::addBoundingBox(int32_t id, const Vec4f& colour, bool complement, const Vec3d& mn,
                                     const Vec3d& mx)
{
    const Vec3d d = gfSub(mx, mn);
    const std::vector<Vec3d> quad = {mn, {mn[0] + d[0], mn[1], mn[2]}, {mn[0] + d[0], mn[1] + d[1], mn[2]},
                                     {mn[0], mn[1] + d[1], mn[2]}};
    Vec3d N;
    if (!polygonNormal(quad, N))
        return false;
    const double h = gfDot(N, {0, 0, d[2]});
    if (std::fabs(h) < kFilterEpsilon)
        return false;
    return addExtrudedPolygon(id, colour, complement, quad, N, std::min(0.0, h), std::max(0.0, h));
}

bool computeScreenSpaceCone(const Mat4d& m, double cx, double cy, double nMin, double nMax, double r1, double r2,
                            ScreenSpaceCone& out)
{
    const Vec3d P0 = gfUnproject(m, cx, cy, -1), F = gfUnproject(m, cx, cy, 1);
    const Vec3d Px = gfUnproject(m, cx + r1, cy, -1), Py = gfUnproject(m, cx, cy + r1, -1);
    Vec3d n = gfCross(gfSub(Py, P0), gfSub(Px, P0));
    const double nl = gfLength(n);
    Vec3d v = gfSub(F, P0);
    const double vl = gfLength(v);
    if (!(nl > 0) || !(vl > 0))
        return false;
    n = gfMul(n, 1.0 / nl);
    v = gfMul(v, 1.0 / vl);
    const double L = std::min(100.0 * vl, nMax);
    if (gfDot(n, v) < 0)
        n = gfMul(n, -1.0);
    if (std::fabs(gfDot(n, v)) < kFilterEpsilon)
        return false;
    const Vec3d Pa = gfAdd(P0, gfMul(v, nMin)), Pb = gfAdd(P0, gfMul(v, L)), Pm = gfAdd(P0, gfMul(v, (nMin + L) / 2));
    const double ra = gfLength(gfSub(gfUnproject(m, cx + r1, cy, gfDepthOf(m, Pa)), Pa));
    const double rb = gfLength(gfSub(gfUnproject(m, cx + r2, cy, gfDepthOf(m, Pb)), Pb));
    const double rm = gfLength(gfSub(gfUnproject(m, cx + (r1 + r2) / 2, cy, gfDepthOf(m, Pm)), Pm));
    out.pivot = Pa;
    out.axis = n;
    out.ray = v;
    out.length = L - nMin;
    out.radii[0] = ra;
    out.radii[1] = rm;
    out.radii[2] = rb;
    return std::isfinite(ra) && std::isfinite(rb) && std::isfinite(rm) && out.length > 0;
}

namespace {

void gfConeVectors(const ScreenSpaceCone& c, Vec4d out[4])
{
    const double len = c.length, u = len / 2, w = len, D = w * u * (w - u);
    const double ra = c.radii[0], rm = c.radii[1], rb = c.radii[2];
    const double A = D != 0 ? ((rb - ra) * u - (rm - ra) * w) / D : 0;
    const double B = D != 0 ? ((rm - ra) * w * w - (rb - ra) * u * u) / D : 0;
    auto f = [](double x) { return double(float(x)); };
    out[0] = {f(c.axis[0]), f(c.axis[1]), f(c.axis[2]), f(gfDot(c.axis, c.pivot))};
    out[1] = {f(c.pivot[0]), f(c.pivot[1]), f(c.pivot[2]), f(ra)};
    out[2] = {0, f(len), f(A), f(B)};
    out[3] = {f(c.ray[0]), f(c.ray[1]), f(c.ray[2]), f(1.0 / gfDot(c.axis, c.ray))};
}

} // namespace

bool GeometricFilter::addScreenSpaceCone(int32_t id, const Vec4f& colour, bool complement, bool follow,
                                         const Mat4d& m, double cx, double cy, double nMin, double nMax, double r1,
                                         double r2, bool circle)
{
    const uint32_t first = uint32_t(parameters.size());
    if (follow) {
        parameters.push_back({cx, cy, nMin, nMax});
        parameters.push_back({r1, r2, 0, 0});
        parameters.push_back({0, 0, 0, 0});
        parameters.push_back({0, 0, 0, 0});
        addFilterInstance(id, colour, complement, first, first + 4, GeometricFilterKind::CameraScreenSpaceCone);
        return true;
    }
    ScreenSpaceCone cone;
    if (!computeScreenSpaceCone(m, cx, cy, nMin, nMax, r1, r2, cone)) {
        Tarv::printMessage(Tarv::LogError, nullptr,
                           " addScreenSpaceCone: could not compute the parameters for the filter cone.");
        return gfLogFail(circle ? "setGeometricFilter: failed to add screen space circle filter."
                                : "setGeometricFilter: failed to add screen space cone filter.");
    }
    Vec4d v[4];
    gfConeVectors(cone, v);
    parameters.insert(parameters.end(), v, v + 4);
    addFilterInstance(id, colour, complement, first, first + 4, GeometricFilterKind::ScreenSpaceCone);
    return true;
}

bool GeometricFilter::addScreenSpacePolygon(int32_t id, const Vec4f& colour, bool complement, bool follow,
                                            const Mat4d& m, const std::vector<std::array<double, 2>>& s,
                                            double nMin, double nMax)
{
    if (follow)
        return gfLogFail("setGeometricFilter: follow camera for screen space polygon filter not yet implemented.");
    if (s.size() < 3)
        return false;
    std::vector<Vec4d> added;
    for (size_t i = 0; i < s.size(); ++i) {
        const auto& q = s[i == 0 ? s.size() - 1 : i - 1];
        const Vec3d Nq = gfUnproject(m, q[0], q[1], -1), Ni = gfUnproject(m, s[i][0], s[i][1], -1);
        const Vec3d Fi = gfUnproject(m, s[i][0], s[i][1], 1);
        const Vec3d n = gfCross(gfSub(Ni, Nq), gfSub(Fi, Nq));
        const double len = gfLength(n);
        if (!(len >= kFilterEpsilon))
            return false;
        const Vec3d u = gfMul(n, 1.0 / len);
        added.push_back({u[0], u[1], u[2], gfDot(u, Nq)});
    }
    const Vec3d N0 = gfUnproject(m, s[0][0], s[0][1], -1), N1 = gfUnproject(m, s[1][0], s[1][1], -1),
                N2 = gfUnproject(m, s[2][0], s[2][1], -1);
    Vec3d N = gfCross(gfSub(N2, N0), gfSub(N1, N0));
    const double len = gfLength(N);
    if (!(len >= kFilterEpsilon))
        return false;
    N = gfMul(N, 1.0 / len);
    added.push_back({N[0], N[1], N[2], gfDot(N, gfAdd(N0, gfMul(N, nMin)))});
    added.push_back({-N[0], -N[1], -N[2], -gfDot(N, gfAdd(N0, gfMul(N, std::min(nMax, 1e30))))});
    const uint32_t first = uint32_t(parameters.size());
    parameters.insert(parameters.end(), added.begin(), added.end());
    addFilterInstance(id, colour, complement, first, uint32_t(parameters.size()), GeometricFilterKind::Planes);
    return true;
}

bool GeometricFilter::addKVTRFilter(const Json::Value& d, Json::Value& reply, const Mat4d& projection,
                                    const Mat4d& view, int32_t width, int32_t height, bool allKinds)
{
    if (!gfHas(d, "type") || !d["type"].isString())
        return gfLogFail("setGeometricFilter: mandatory parameter \"type\" missing in order to add geometric filter "
                         "object.");
    const std::string type = gfLower(d["type"].asString());
    int64_t id;
    if (d.isMember("id") && d["id"].isInt())
        id = d["id"].asInt();
    else if (d.isMember("selection-id") && d["selection-id"].isInt())
        id = d["selection-id"].asInt();
    else {
        uint32_t largest = 0;
        bool any = false;
        for (const auto& i : instances) {
            largest = any ? std::max(largest, uint32_t(i.id)) : uint32_t(i.id);
            any = true;
        }
        id = any ? int64_t(int32_t(largest + 1)) : 1;
    }
    if (id < 0) {
        Tarv::printMessage(Tarv::LogError, nullptr, "setGeometricFilter: identifier not valid, id=%d", int(id));
        return false;
    }
    bool complement = false;
    json_Bool_Opt(reply, d, "KVTR", "addKVTRFilter", "geometric-complement", complement);
    float c[4] = {0, 0, 0, 0};
    json_Color(reply, d, "KVTR", "addKVTRFilter", "color", c);
    const Vec4f colour = {c[0], c[1], c[2], c[3]};
    double nMin = 0, nMax = kDefaultNMax;
    if (gfHas(d, "n-min") && d["n-min"].isNumeric())
        nMin = d["n-min"].asDouble();
    if (gfHas(d, "n-max") && d["n-max"].isNumeric())
        nMax = d["n-max"].asDouble();
    const int32_t fid = int32_t(id);

    if (type == "plane") {
        Vec3d normal{0, 0, 0}, point{0, 0, 0};
        if (!gfTriple(reply, d, "normal", normal) || !gfTriple(reply, d, "point", point))
            return gfLogFail("setGeometricFilter: input invalid for filter plane.");
        return addPlane(fid, colour, complement, point, normal, nMin, nMax);
    }
    if (type == "bounding-box") {
        if (!gfHas(d, "bounding-box") || !d["bounding-box"].isObject())
            return gfLogFail("setGeometricFilter: input invalid for filter bounding-box");
        Vec3d mn{0, 0, 0}, mx{1, 1, 1};
        gfTriple(reply, d["bounding-box"], "min", mn);
        gfTriple(reply, d["bounding-box"], "max", mx);
        if (!addBoundingBox(fid, colour, complement, mn, mx))
            return gfLogFail("setGeometricFilter: failed to add axis aligned bounding box filter.");
        return true;
    }
    if (type == "extruded-polygon") {
        if (!gfHas(d, "points") || !d["points"].isArray())
            return gfLogFail("setGeometricFilter: input invalid for filter extruded polygon filter.");
        std::vector<Vec3d> points;
        for (const Json::Value& p : d["points"])
            if (p.isObject() && p["x"].isNumeric() && p["y"].isNumeric() && p["z"].isNumeric())
                points.push_back({p["x"].asDouble(), p["y"].asDouble(), p["z"].asDouble()});
        Vec3d N;
        if (!polygonNormal(points, N) || !addExtrudedPolygon(fid, colour, complement, points, N, nMin, nMax))
            return gfLogFail("setGeometricFilter: failed to add extruded polygon filter.");
        return true;
    }
    if (allKinds && type == "cone") {
        Vec3d normal{0, 0, 0}, point{0, 0, 0};
        if (!gfTriple(reply, d, "normal", normal) || !gfTriple(reply, d, "point", point) ||
            !gfHas(d, "radius-n-min") || !d["radius-n-min"].isNumeric())
            return gfLogFail("setGeometricFilter: input invalid for filter cone.");
        double r1 = 0, r2 = 0;
        json_Real_Opt(reply, d, "KVTR", "addKVTRFilter", "radius-n-min", r1);
        json_Real_Opt(reply, d, "KVTR", "addKVTRFilter", "radius-n-max", r2);
        return addConeParameters(fid, colour, complement, point, normal, nMin, nMax, r1, r2);
    }
    if (allKinds && type == "sphere") {
        Vec3d centre{0, 0, 0};
        if (!gfTriple(reply, d, "center", centre) || !gfHas(d, "radius") || !d["radius"].isNumeric())
            return gfLogFail("setGeometricFilter: input invalid for filter sphere.");
        return addSphere(fid, colour, complement, centre, d["radius"].asDouble());
    }
    const bool screenCircle = type == "screen-space-circle", screenCone = type == "screen-space-cone";
    if (allKinds && (screenCircle || screenCone || type == "screen-space-polygon")) {
        bool follow = gfHas(d, "follow-camera") && d["follow-camera"].isBool() && d["follow-camera"].asBool();
        Mat4d m;
        bool explicitMatrix = false;
        if (!follow) {
            if (gfHas(d, "inverse-projection-matrix")) {
                json_RealArray_Opt(reply, d, "KVTR", "getScreenSpaceMatrix", "inverse-projection-matrix", m.m, 16);
                explicitMatrix = true;
            } else {
                Mat4d pv = projection * view;
                if (!pv.getInverse(m))
                    m = Mat4d();
            }
        }
        const bool pixels = !explicitMatrix && width > 0 && height > 0;
        auto toX = [&](double x) { return pixels ? (x / width - 0.5) * 2 : x; };
        auto toY = [&](double y) { return pixels ? (y / height - 0.5) * 2 : y; };
        auto toR = [&](double r) { return pixels ? r / width : r; };
        if (type == "screen-space-polygon") {
            if (!gfHas(d, "points") || !d["points"].isArray())
                return gfLogFail("setGeometricFilter: input invalid for screen space polygon filter.");
            std::vector<std::array<double, 2>> s;
            for (const Json::Value& p : d["points"])
                if (p.isObject() && p["x"].isNumeric() && p["y"].isNumeric())
                    s.push_back({toX(p["x"].asDouble()), toY(p["y"].asDouble())});
            if (!addScreenSpacePolygon(fid, colour, complement, follow, m, s, nMin, nMax))
                return gfLogFail("setGeometricFilter: failed to add screen space polygon filter.");
            return true;
        }
        const Json::Value& centre = d["center"];
        if (!centre.isObject() || !centre["x"].isNumeric() || !centre["y"].isNumeric())
            return gfLogFail(screenCircle ? "setGeometricFilter: center is missing for screen space circle."
                                          : "setGeometricFilter: center is missing for screen space cone.");
        double r1 = 100, r2 = 0;
        if (screenCircle) {
            if (gfHas(d, "radius") && d["radius"].isNumeric())
                r1 = d["radius"].asDouble();
            r2 = r1;
        } else {
            if (gfHas(d, "radius-n-min") && d["radius-n-min"].isNumeric())
                r1 = d["radius-n-min"].asDouble();
            if (gfHas(d, "radius-n-max") && d["radius-n-max"].isNumeric())
                r2 = d["radius-n-max"].asDouble();
        }
        return addScreenSpaceCone(fid, colour, complement, follow, m, toX(centre["x"].asDouble()),
                                  toY(centre["y"].asDouble()), nMin, nMax, toR(r1), toR(r2), screenCircle);
    }
    Tarv::printMessage(Tarv::LogError, nullptr, "setGeometricFilter: unkown filter type=%s.", type.c_str());
    return false;
}

bool GeometricFilter::setGeometricFilter(const Json::Value& p, Json::Value& reply, const Mat4d& projection,
                                         const Mat4d& view, int32_t width, int32_t height, bool& changed,
                                         bool outlineAllowed)
{
    GeometricFilter s;
    const bool clear = gfHas(p, "clear") && p["clear"].isBool() && p["clear"].asBool();
    if (!clear) {
        if (!gfHas(p, "filter")) {
            s = *this;
        } else if (p["filter"].isObject()) {
            if (!s.addKVTRFilter(p["filter"], reply, projection, view, width, height, true))
                return false;
        } else if (p["filter"].isArray()) {
            for (const Json::Value& f : p["filter"])
                if (!s.addKVTRFilter(f, reply, projection, view, width, height, true))
                    return false;
        } else {
            return gfLogFail("setGeometricFilter : json field \"filter\" is neither a json object or a json object "
                             "array.");
        }
        s.insideClipFlag = gfHas(p, "inside-clip") && p["inside-clip"].isBool() ? p["inside-clip"].asBool()
                                                                                 : insideClipFlag;
        s.outsideClipFlag = gfHas(p, "outside-clip") && p["outside-clip"].isBool() ? p["outside-clip"].asBool()
                                                                                    : outsideClipFlag;
        for (int k = 0; k < 2; ++k) {
            const char* key = k == 0 ? "inside-color" : "outside-color";
            Vec4f current = colours[colours.size() - 2 + k];
            if (gfHas(p, key))
                json_Color(reply, p, "KVTR", "setGeometricFilter", key, current.data());
            s.colours[s.colours.size() - 2 + k] = current;
        }
        for (int k = 0; k < 2; ++k) {
            const char* key = k == 0 ? "inside-translation" : "outside-translation";
            std::array<float, 3> t = translations[k];
            if (gfHas(p, key)) {
                const Json::Value& v = p[key];
                if (v.isArray()) {
                    if (v.size() != 3) {
                        char message[256];
                        std::snprintf(message, sizeof message,
                                      "The parameter '%s' does not contain the correct number of items to be a "
                                      "vector3 in the %s command %s. This value is mandatory.",
                                      key, "KVTR", "setGeometricFilter");
                        Tarv::printMessage(Tarv::LogError, "KVTR::GeometricFilter::setGeometricFilter()", "%s",
                                           message);
                        Json::Value error;
                        error["error"] = message;
                        if (!reply.isArray())
                            reply = Json::Value(Json::arrayValue);
                        reply.append(error);
                        return false;
                    }
                    for (Json::ArrayIndex i = 0; i < 3; ++i)
                        t[i] = v[i].isNumeric() ? v[i].asFloat() : 0.0f;
                } else if (v.isObject()) {
                    float x = 0, y = 0, z = 0;
                    if (!json_Float(reply, v, "KVTR", "setGeometricFilter", "x", x) ||
                        !json_Float(reply, v, "KVTR", "setGeometricFilter", "y", y) ||
                        !json_Float(reply, v, "KVTR", "setGeometricFilter", "z", z))
                        return false;
                    t = {x, y, z};
                } else {
                    t = {0, 0, 0};
                }
            }
            s.translations[k] = t;
        }
        s.unionFlag = unionFlag;
        if (gfHas(p, "geometric-operation") && p["geometric-operation"].isString()) {
            const std::string op = gfLower(p["geometric-operation"].asString());
            if (op == "union")
                s.unionFlag = true;
            else if (op == "intersection")
                s.unionFlag = false;
            else {
                Tarv::printMessage(Tarv::LogError, nullptr, "setGeometricFilter: unknown geometric operation=%s",
                                   op.c_str());
                return false;
            }
        }
        if (outlineAllowed)
            s.outline = gfHas(p, "outline") && p["outline"].isBool() ? p["outline"].asBool() : outline;
        else
            s.outline = gfHas(p, "filter") ? false : outline;
    }
    changed = !s.sameLayout(*this);
    *this = s;
    return true;
}

bool GeometricFilter::setGeometricFilterViaConfigureShader(const Json::Value& p, Json::Value& reply,
                                                           const Mat4d& projection, const Mat4d& view,
                                                           bool& changed)
{
    GeometricFilter s;
    bool copied = false;
    auto copyOthers = [&](int32_t except) {
        std::vector<int32_t> ids;
        for (const auto& i : instances)
            if (i.id != except && std::find(ids.begin(), ids.end(), i.id) == ids.end())
                ids.push_back(i.id);
        for (int32_t id : ids)
            if (!s.copyFiltersWithId(id, *this)) {
                Tarv::printMessage(Tarv::LogError, nullptr, "setGeometricFilter: could not add filter with id=%d", id);
                return false;
            }
        return true;
    };
    auto addSelections = [&](const Json::Value& v) {
        if (v.isObject())
            return s.addKVTRFilter(v, reply, projection, view, -1, -1, false);
        if (v.isArray()) {
            for (const Json::Value& f : v)
                if (!s.addKVTRFilter(f, reply, projection, view, -1, -1, false))
                    return false;
            return true;
        }
        return gfLogFail("setGeometricFilter : json field \"filter\" is neither a json object or a json object array.");
    };
    if (gfHas(p, "delete-selection")) {
        const Json::Value& d = p["delete-selection"];
        const int32_t id = d.isObject() && d["selection-id"].isInt() ? d["selection-id"].asInt() : -1;
        if (id != -1 && !copyOthers(id))
            return false;
    } else if (gfHas(p, "clear-selection")) {
        if (p["clear-selection"].isBool() && p["clear-selection"].asBool()) {
            changed = true;
            reset();
            return true;
        }
    } else if (gfHas(p, "selection") || gfHas(p, "set-selection")) {
        if (!addSelections(gfHas(p, "selection") ? p["selection"] : p["set-selection"]))
            return false;
    } else if (gfHas(p, "add-selection")) {
        if (!copyOthers(std::numeric_limits<int32_t>::min()) || !addSelections(p["add-selection"]))
            return false;
    } else if (gfHas(p, "update-selection")) {
        const Json::Value& u = p["update-selection"];
        if (u.isObject()) {
            const int32_t id = u["selection-id"].isInt() ? u["selection-id"].asInt() : -1;
            if (id < 0) {
                Tarv::printMessage(Tarv::LogError, nullptr, "setGeometricFilter: could not update filter with id=%d",
                                   id);
                return false;
            }
            if (!copyOthers(id) || !s.addKVTRFilter(u, reply, projection, view, -1, -1, false))
                return false;
        }
    } else {
        s = *this;
        copied = true;
    }
    if (!copied) {
        s.colours[s.colours.size() - 2] = colours[colours.size() - 2];
        s.colours[s.colours.size() - 1] = colours[colours.size() - 1];
        s.translations = translations;
    }
    s.unionFlag = unionFlag;
    if (gfHas(p, "set-operation") && p["set-operation"].isString()) {
        const std::string op = gfLower(p["set-operation"].asString());
        if (op == "union")
            s.unionFlag = true;
        else if (op == "intersection")
            s.unionFlag = false;
        else {
            Tarv::printMessage(Tarv::LogError, nullptr, "setGeometricFilter: unknown geometric operation=%s",
                               op.c_str());
            return false;
        }
    }
    s.outsideClipFlag = gfHas(p, "mask-outside") && p["mask-outside"].isBool() ? p["mask-outside"].asBool()
                                                                                 : outsideClipFlag;
    s.insideClipFlag = gfHas(p, "mask-inside") && p["mask-inside"].isBool() ? p["mask-inside"].asBool()
                                                                              : insideClipFlag;
    if (gfHas(p, "selection-color") && p["selection-color"].isObject()) {
        for (int k = 0; k < 2; ++k) {
            const Json::Value& c = p["selection-color"][k == 0 ? "color-inside" : "color-outside"];
            Vec4f v{0, 0, 0, 0};
            if (c.isObject()) {
                const char* names[4] = {"r", "g", "b", "a"};
                for (int i = 0; i < 4; ++i)
                    json_Float_Opt(reply, c, "KVTR", "setGeometricFilterViaConfigureShader", names[i], v[i]);
            }
            s.colours[s.colours.size() - 2 + k] = v;
        }
    }
    if (gfHas(p, "selection-translation") && p["selection-translation"].isObject()) {
        for (int k = 0; k < 2; ++k) {
            double t[3] = {0, 0, 0};
            JSON_Real3_Opt(reply, p["selection-translation"], "KVTR", "setGeometricFilterViaConfigureShader",
                           k == 0 ? "translation-inside" : "translation-outside", t);
            s.translations[k] = {float(t[0]), float(t[1]), float(t[2])};
        }
    }
    if (gfHas(p, "clear-selection-translation") && p["clear-selection-translation"].asBool())
        s.translations = {};
    if (gfHas(p, "clear-selection-color") && p["clear-selection-color"].asBool()) {
        s.colours[s.colours.size() - 2] = {0, 0, 0, 0};
        s.colours[s.colours.size() - 1] = {0, 0, 0, 0};
    }
    s.outline = copied ? outline : false;
    changed = !s.sameLayout(*this);
    *this = s;
    return true;
}

int32_t GeometricFilter::groupCount() const
{
    int32_t groups = 0;
    for (size_t i = 0; i < instances.size(); ++i)
        if (i == 0 || instances[i].id != instances[i - 1].id)
            ++groups;
    return groups;
}

std::string GeometricFilter::uniformDeclarations(bool withMatrix) const
{
    std::string out = "\n// geometric filter uniforms\n";
    out += "uniform vec4 " + std::string(kPlaneArray) + "[" + std::to_string(parameters.size()) + "];\n";
    out += "uniform vec4 " + std::string(kColorArray) + "[" + std::to_string(colours.size()) + "];\n";
    out += "uniform vec3 " + std::string(kTranslationArray) + "[2];\n";
    if (withMatrix)
        out += "uniform mat4 " + std::string(kInverseMatrix) + ";\n";
    return out;
}

std::string GeometricFilter::instanceFunctions() const
{
    std::string out = "\n// geometric filter functions\n";
    for (const auto& i : instances) {
        const uint32_t F = i.firstParameter, E = i.endParameter;
        out += "\nbool " + gfFunctionName(i) + "(vec3 pos1)\n{\n";
        if (i.kind == GeometricFilterKind::Planes) {
            out += "\tfor(int i =" + std::to_string(F) + "; i <" + std::to_string(E) + "; i++)\n\t{\n";
            out += "\t\tvec4 pos = vec4(pos1,-1);\n\t\tif( dot(pos," + std::string(kPlaneArray) +
                   "[i]) < 0.0 )\n\t\t{\n\t\t\treturn false;\n\t\t}\n\t}\n\treturn true;\n";
        } else if (i.kind == GeometricFilterKind::Sphere) {
            out += "\tvec3 center = vec3(" + gfIndex(kPlaneArray, F) + ".xyz);\n\tvec3 x = pos1 - center;\n";
            out += "\tfloat rlim2 = " + gfIndex(kPlaneArray, F) +
                   ".w;\n\tfloat r2 = dot(x,x);\n\tif( r2 > rlim2 )\n\t{\n\t\treturn false;\n\t}\n\treturn true;\n";
        } else {
            const bool screen = i.kind != GeometricFilterKind::Cone;
            out += "\tvec3 pivot = vec3(" + gfIndex(kPlaneArray, F + 1) + ".xyz);\n";
            out += "\tvec3 n1 = vec3(" + gfIndex(kPlaneArray, F + 3) + ".xyz);\n";
            out += "\tfloat factor = " + gfIndex(kPlaneArray, F + 3) + ".w;\n";
            out += "\tvec3 x = pos1 - pivot;\n";
            out += "\tfloat n = dot(x," + gfIndex(kPlaneArray, F) + ".xyz);\n";
            out += "\tfloat nmin = " + gfIndex(kPlaneArray, F + 2) + ".x;\n";
            out += "\tfloat nmax = " + gfIndex(kPlaneArray, F + 2) + ".y;\n";
            if (screen) {
                out += "\tfloat A = " + gfIndex(kPlaneArray, F + 2) + ".z;\n";
                out += "\tfloat B = " + gfIndex(kPlaneArray, F + 2) + ".w;\n";
                out += "\tfloat C = " + gfIndex(kPlaneArray, F + 1) + ".w;\n";
            } else {
                out += "\tfloat drdn = " + gfIndex(kPlaneArray, F + 2) + ".z;\n";
                out += "\tfloat r0 = " + gfIndex(kPlaneArray, F + 2) + ".w;\n";
            }
            out += "\tif( n < nmin || n >= nmax )\n\t{\n\t\treturn false;\n\t}\n";
            out += screen ? "\tfloat rlim = A*(n-nmin)*(n-nmin) + B*(n-nmin) + C;\n" : "\tfloat rlim = drdn * n + r0;\n";
            out += "\tvec3 midPoint = n*factor*n1;\n\tvec3 xInPlane = x - midPoint;\n\tfloat r2 = "
                   "dot(xInPlane,xInPlane);\n\tif( r2 > rlim*rlim  )\n\t{\n\t\treturn false;\n\t}\n\treturn true;\n";
        }
        out += "}\n\n";
    }
    out += "bool insideGeometricVolumeFilter(in vec3 pos, inout vec4 color)\n{\n\tint filterInside = 0;\n\tint count = 0;\n";
    for (size_t k = 0; k < instances.size(); ++k) {
        const auto& i = instances[k];
        out += std::string(i.complement ? "\tif( ! " : "\tif( ") + gfFunctionName(i) + "(pos) )\n";
        out += "\t{\n\t\tcount++;\n\t\tvec4 polyColor = " + gfIndex(kColorArray, uint32_t(i.colorIndex)) +
               ";\n\t\tcolor = mix(color,polyColor,polyColor.a);\n\t}\n";
        const bool lastOfGroup = k + 1 == instances.size() || instances[k + 1].id != i.id;
        if (lastOfGroup) {
            out += "\tif (count > 0) filterInside++;\n";
            if (k + 1 != instances.size())
                out += "\tcount = 0;\n";
        }
    }
    out += unionFlag ? "\tif( filterInside == 0 )\n"
                     : "\tif( filterInside < " + std::to_string(groupCount()) + " )\n";
    out += "\t{\n\t\treturn false;\n\t}\n\telse\n\t{\n\t\treturn true;\n\t}\n}\n";
    return out;
}

std::string GeometricFilter::generateFunctionCode() const
{
    if (instances.empty() || outline)
        return std::string();
    return uniformDeclarations(false) + instanceFunctions();
}

std::string GeometricFilter::buildMainCode(const std::string& p, const std::string& c, const std::string& r) const
{
    return "\n\t// geometric filter main code\n\t" + r + " = insideGeometricVolumeFilter(" + p + "," + c + ");\n";
}

std::string GeometricFilter::generateMainCode(const std::string& p, const std::string& c, const std::string& r) const
{
    if (instances.empty() || outline)
        return std::string();
    return buildMainCode(p, c, r);
}

std::string GeometricFilter::generateColorCode(const std::string& c, const std::string& r) const
{
    if (instances.empty())
        return std::string();
    const uint32_t N = uint32_t(instances.size());
    return "\tif( " + r + " )\n\t{\n\t\tvec4 polyColor = " + gfIndex(kColorArray, N) + ";\n\t\t" + c + " = mix(" + c +
           ",polyColor,polyColor.a);\n\t}\n\telse\n\t{\n\t\tvec4 polyColor = " + gfIndex(kColorArray, N + 1) +
           ";\n\t\t" + c + " = mix(" + c + ",polyColor,polyColor.a);\n\t}\n";
}

std::string GeometricFilter::generateVertexPostCode(const std::string& p, const std::string& c,
                                                    const std::string& r) const
{
    if (instances.empty() || outline)
        return std::string();
    const std::string hide = "\t{\n\t\tgl_PointSize = 0.;\n\t\tgl_Position = vec4(2.,0.,0.,1.);\n\t\treturn;\n\t}\n";
    std::string out;
    if (outsideClipFlag)
        out += "\tif( !" + r + " )\n" + hide;
    if (insideClipFlag)
        out += "\tif( " + r + " )\n" + hide;
    out += generateColorCode(c, r);
    out += "\tif( " + r + " )\n\t{\n\t\t" + p + " = " + p + " + " + kTranslationArray + "[0];\n\t}\n\telse\n\t{\n\t\t" +
           p + " = " + p + " + " + kTranslationArray + "[1];\n\t}\n";
    return out;
}

std::string GeometricFilter::generateOutlineFunctionCode() const
{
    if (instances.empty() || !outline)
        return std::string();
    return uniformDeclarations(true) + instanceFunctions();
}

std::string GeometricFilter::generateOutlineMainCode(const std::string& x, const std::string& c,
                                                     const std::string& r) const
{
    if (instances.empty() || !outline)
        return std::string();
    return "\tvec4 clipPos = " + std::string(kInverseMatrix) + " * " + x +
           ";\n\tvec3 worldPos = (clipPos/clipPos.w).xyz;\n" + buildMainCode("worldPos", c, r);
}

std::string GeometricFilter::generateOutlineColorCode(const std::string& c, const std::string& r) const
{
    if (instances.empty() || !outline)
        return std::string();
    std::string out;
    if (outsideClipFlag)
        out += "\tif( !" + r + " )\n\t{\n\t\tdiscard;\n\t}\n";
    if (insideClipFlag)
        out += "\tif( " + r + " )\n\t{\n\t\tdiscard;\n\t}\n";
    const uint32_t N = uint32_t(instances.size());
    const std::string blend = "\t\t" + c + " = (1.0 - polyColor.a)*" + c + " + polyColor.a*polyColor;\n";
    out += "\tif( " + r + " )\n\t{\n\t\tvec4 polyColor = " + gfIndex(kColorArray, N) + ";\n" + blend +
           "\t}\n\telse\n\t{\n\t\tvec4 polyColor = " + gfIndex(kColorArray, N + 1) + ";\n" + blend + "\t}\n";
    return out;
}

bool GeometricFilter::transformParameters(const Mat4d& cameraInverse, const Mat4d& object,
                                          std::vector<float>& out) const
{
    out.assign(parameters.size() * 4, 0.0f);
    Mat4d T;
    if (!object.getInverse(T))
        return false;
    auto put = [&](uint32_t at, double a, double b, double c, double d) {
        out[at * 4 + 0] = float(a);
        out[at * 4 + 1] = float(b);
        out[at * 4 + 2] = float(c);
        out[at * 4 + 3] = float(d);
    };
    auto plane = [&](uint32_t at) {
        const Vec4d& v = parameters[at];
        const Vec3d n{v[0], v[1], v[2]};
        const Vec3d rn = gfRotate(T, n);
        put(at, rn[0], rn[1], rn[2], gfDot(rn, gfPoint(T, gfMul(n, v[3]))));
    };
    for (const auto& i : instances) {
        const uint32_t F = i.firstParameter, E = std::min<uint32_t>(i.endParameter, uint32_t(parameters.size()));
        switch (i.kind) {
        case GeometricFilterKind::Planes:
            for (uint32_t k = F; k < E; ++k)
                plane(k);
            break;
        case GeometricFilterKind::Sphere: {
            if (E <= F)
                return false;
            const Vec3d c = gfPoint(T, {parameters[F][0], parameters[F][1], parameters[F][2]});
            put(F, c[0], c[1], c[2], parameters[F][3]);
            break;
        }
        case GeometricFilterKind::Cone:
        case GeometricFilterKind::ScreenSpaceCone: {
            if (E < F + 4)
                return false;
            plane(F);
            const Vec3d c = gfPoint(T, {parameters[F + 1][0], parameters[F + 1][1], parameters[F + 1][2]});
            put(F + 1, c[0], c[1], c[2], parameters[F + 1][3]);
            put(F + 2, parameters[F + 2][0], parameters[F + 2][1], parameters[F + 2][2], parameters[F + 2][3]);
            const Vec3d v = gfRotate(T, {parameters[F + 3][0], parameters[F + 3][1], parameters[F + 3][2]});
            put(F + 3, v[0], v[1], v[2], parameters[F + 3][3]);
            break;
        }
        case GeometricFilterKind::CameraScreenSpaceCone: {
            if (E < F + 4)
                return false;
            const Mat4d K = T * cameraInverse;
            ScreenSpaceCone cone;
            if (!computeScreenSpaceCone(K, parameters[F][0], parameters[F][1], parameters[F][2], parameters[F][3],
                                        parameters[F + 1][0], parameters[F + 1][1], cone)) {
                Tarv::printMessage(Tarv::LogError, nullptr,
                                   " transform screen space cone: could not compute the parameters for the filter "
                                   "cone.");
                return false;
            }
            Vec4d v[4];
            gfConeVectors(cone, v);
            for (int k = 0; k < 4; ++k)
                put(F + k, v[k][0], v[k][1], v[k][2], v[k][3]);
            break;
        }
        default: return false;
        }
    }
    return true;
}

bool GeometricFilter::uniformValues(const Mat4d& cameraInverse, const Mat4d& object,
                                    const Mat4d& objectInverseViewProjection,
                                    std::vector<Render::PointCloudUniformValue>& out) const
{
    if (instances.empty())
        return true;
    using Tarv::RenderCore::UniformType;
    Render::PointCloudUniformValue c{kColorArray, UniformType::Vec4, int32_t(colours.size()), {}};
    for (const Vec4f& v : colours)
        c.values.insert(c.values.end(), v.begin(), v.end());
    out.push_back(std::move(c));
    Render::PointCloudUniformValue t{kTranslationArray, UniformType::Vec3, 2, {}};
    for (const auto& v : translations)
        t.values.insert(t.values.end(), v.begin(), v.end());
    out.push_back(std::move(t));
    Render::PointCloudUniformValue planes{kPlaneArray, UniformType::Vec4, int32_t(parameters.size()), {}};
    const bool ok = transformParameters(cameraInverse, object, planes.values);
    out.push_back(std::move(planes));
    if (outline) {
        Render::PointCloudUniformValue m{kInverseMatrix, UniformType::Mat4, 1, std::vector<float>(16)};
        for (int i = 0; i < 16; ++i)
            m.values[i] = float(objectInverseViewProjection.m[i]);
        out.push_back(std::move(m));
    }
    return ok;
}

} // namespace KVTR
