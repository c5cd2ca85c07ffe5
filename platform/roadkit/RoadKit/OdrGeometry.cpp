// Reference lines, profiles, lanes and positions of the road-network kit.
// Lines and arcs are evaluated in closed form; spirals, cubic and parametric
// cubic curves through a knot table built at load and a Gauss-Legendre
// integral from the nearest knot.

#include "RoadKit/OdrManager.h"

#include <algorithm>
#include <cmath>

namespace OpenDrive {

namespace {

constexpr double kGaussNodes[5] = {-0.9061798459386640, -0.5384693101056831, 0.0, 0.5384693101056831,
                                   0.9061798459386640};
constexpr double kGaussWeights[5] = {0.2369268850561891, 0.4786286704993665, 0.5688888888888889,
                                     0.4786286704993665, 0.2369268850561891};

double odrSpiralHeading(const Geometry& g, double ds)
{
    const double rate = g.length > 0 ? (g.curvEnd - g.curvStart) / g.length : 0.0;
    return g.hdg + g.curvStart * ds + 0.5 * rate * ds * ds;
}

// Integral of (cos, sin) of the spiral heading from a to b, split so that
// the heading turns little over each piece.
int odrSpiralPieces(const Geometry& g, double a, double b)
{
    const double kMax = std::max(std::fabs(g.curvStart), std::fabs(g.curvEnd));
    const double turn = kMax * (b - a);
    return static_cast<int>(std::min(64.0, std::max(1.0, std::ceil(turn / 0.05))));
}

void odrSpiralIntegral(const Geometry& g, double a, double b, double& dx, double& dy)
{
    dx = dy = 0;
    if (!(b > a))
        return;
    const int pieces = odrSpiralPieces(g, a, b);
    const double h = (b - a) / pieces;
    for (int p = 0; p < pieces; ++p) {
        const double mid = a + (p + 0.5) * h;
        for (int i = 0; i < 5; ++i) {
            const double s = mid + 0.5 * h * kGaussNodes[i];
            const double theta = odrSpiralHeading(g, s);
            dx += kGaussWeights[i] * 0.5 * h * std::cos(theta);
            dy += kGaussWeights[i] * 0.5 * h * std::sin(theta);
        }
    }
}

// The local curve of a cubic element at parameter p, and its derivative.
void odrCubicCurve(const Geometry& g, double p, double& u, double& v, double& du, double& dv)
{
    if (g.kind == Geometry::Poly3) {
        u = p;
        v = g.a + p * (g.b + p * (g.c + p * g.d));
        du = 1.0;
        dv = g.b + p * (2.0 * g.c + 3.0 * p * g.d);
        return;
    }
    u = g.aU + p * (g.bU + p * (g.cU + p * g.dU));
    v = g.aV + p * (g.bV + p * (g.cV + p * g.dV));
    du = g.bU + p * (2.0 * g.cU + 3.0 * p * g.dU);
    dv = g.bV + p * (2.0 * g.cV + 3.0 * p * g.dV);
}

double odrCubicSpeed(const Geometry& g, double p)
{
    double u, v, du, dv;
    odrCubicCurve(g, p, u, v, du, dv);
    return std::sqrt(du * du + dv * dv);
}

double odrCubicArc(const Geometry& g, double p0, double p1)
{
    double sum = 0;
    const double mid = 0.5 * (p0 + p1), half = 0.5 * (p1 - p0);
    for (int i = 0; i < 5; ++i)
        sum += kGaussWeights[i] * odrCubicSpeed(g, mid + half * kGaussNodes[i]);
    return sum * half;
}

// The largest parameter of a cubic element: u runs over the element's
// length for poly3 (close enough: the table below finds the real end),
// p over [0, 1] or [0, length] for parametric cubics.
double odrCubicParamEnd(const Geometry& g)
{
    if (g.kind == Geometry::ParamPoly3)
        return g.normalized ? 1.0 : g.length;
    return g.length;
}

} // namespace

double Cubic::value(double at) const
{
    const double ds = at - s;
    return a + ds * (b + ds * (c + ds * d));
}

double Cubic::slope(double at) const
{
    const double ds = at - s;
    return b + ds * (2.0 * c + 3.0 * ds * d);
}

// Builds the knot tables of one element; called once per element at load.
// The budget counts integration pieces left for the document; false when
// this element would exceed it.
bool buildGeometryKnots(Geometry& g, int64_t& budget)
{
    g.knots.clear();
    g.param.clear();
    if (g.kind == Geometry::Line || g.kind == Geometry::Arc || !(g.length > 0))
        return true;
    const int count = static_cast<int>(std::min(20000.0, std::max(8.0, std::ceil(g.length / 0.5))));
    const int64_t cost =
        static_cast<int64_t>(count) * (g.kind == Geometry::Spiral ? odrSpiralPieces(g, 0, g.length / count) : 1);
    if (cost > budget)
        return false;
    budget -= cost;
    if (g.kind == Geometry::Spiral) {
        g.knotStep = g.length / count;
        double x = 0, y = 0;
        g.knots.reserve(static_cast<size_t>(count + 1) * 2);
        g.knots.push_back(0);
        g.knots.push_back(0);
        for (int i = 1; i <= count; ++i) {
            double dx, dy;
            odrSpiralIntegral(g, (i - 1) * g.knotStep, i * g.knotStep, dx, dy);
            x += dx;
            y += dy;
            g.knots.push_back(x);
            g.knots.push_back(y);
        }
        return true;
    }
    // Cubic curves: arc length at evenly spaced parameters.
    const double pEnd = odrCubicParamEnd(g);
    g.param.reserve(static_cast<size_t>(count + 1));
    g.knots.reserve(static_cast<size_t>(count + 1));
    double arc = 0;
    g.param.push_back(0);
    g.knots.push_back(0);
    for (int i = 1; i <= count; ++i) {
        const double p0 = pEnd * (i - 1) / count, p1 = pEnd * i / count;
        arc += odrCubicArc(g, p0, p1);
        g.param.push_back(p1);
        g.knots.push_back(arc);
    }
    return true;
}

namespace {

// Local position and heading at ds along one element.
void odrEvaluateElement(const Geometry& g, double ds, double& x, double& y, double& hdg)
{
    const double ch = std::cos(g.hdg), sh = std::sin(g.hdg);
    switch (g.kind) {
    case Geometry::Line:
        x = g.x + ch * ds;
        y = g.y + sh * ds;
        hdg = g.hdg;
        return;
    case Geometry::Arc: {
        const double k = g.curvature;
        if (std::fabs(k) < 1e-12) {
            x = g.x + ch * ds;
            y = g.y + sh * ds;
            hdg = g.hdg;
            return;
        }
        const double theta = g.hdg + k * ds;
        x = g.x + (std::sin(theta) - sh) / k;
        y = g.y + (ch - std::cos(theta)) / k;
        hdg = theta;
        return;
    }
    case Geometry::Spiral: {
        double bx = 0, by = 0, from = 0;
        if (g.knotStep > 0 && g.knots.size() >= 2) {
            const size_t last = g.knots.size() / 2 - 1;
            const size_t i = std::min(last, static_cast<size_t>(std::max(0.0, std::floor(ds / g.knotStep))));
            bx = g.knots[i * 2];
            by = g.knots[i * 2 + 1];
            from = i * g.knotStep;
        }
        double dx, dy;
        odrSpiralIntegral(g, from, ds, dx, dy);
        // The integral is in the element's own frame when its heading is
        // included in the spiral heading: it already is, so no rotation.
        x = g.x + bx + dx;
        y = g.y + by + dy;
        hdg = odrSpiralHeading(g, ds);
        return;
    }
    case Geometry::Poly3:
    case Geometry::ParamPoly3: {
        // Parameter at arc length ds: table, then Newton steps.
        double p = ds;
        if (g.knots.size() >= 2) {
            const auto it = std::upper_bound(g.knots.begin(), g.knots.end(), ds);
            size_t i = it == g.knots.begin() ? 0 : static_cast<size_t>(it - g.knots.begin()) - 1;
            if (i + 1 >= g.knots.size())
                i = g.knots.size() - 2;
            const double a0 = g.knots[i], a1 = g.knots[i + 1];
            const double t = a1 > a0 ? (ds - a0) / (a1 - a0) : 0.0;
            p = g.param[i] + t * (g.param[i + 1] - g.param[i]);
            for (int step = 0; step < 4; ++step) {
                const double speed = odrCubicSpeed(g, p);
                if (!(speed > 1e-12))
                    break;
                p -= (a0 + odrCubicArc(g, g.param[i], p) - ds) / speed;
            }
        }
        double u, v, du, dv;
        odrCubicCurve(g, p, u, v, du, dv);
        x = g.x + ch * u - sh * v;
        y = g.y + sh * u + ch * v;
        hdg = g.hdg + std::atan2(dv, du);
        return;
    }
    }
    x = g.x;
    y = g.y;
    hdg = g.hdg;
}

const Cubic* odrRecordAt(const std::vector<Cubic>& list, double s)
{
    if (list.empty())
        return nullptr;
    const Cubic* found = &list.front();
    for (const Cubic& c : list) {
        if (c.s > s)
            break;
        found = &c;
    }
    return found;
}

double odrProfileAt(const std::vector<Cubic>& list, double s)
{
    const Cubic* c = odrRecordAt(list, s);
    return c ? c->value(s) : 0.0;
}

} // namespace

void RoadHeader::referenceAt(double s, double& x, double& y, double& hdg) const
{
    s = std::min(std::max(s, 0.0), length);
    if (planView.empty()) {
        x = s;
        y = 0;
        hdg = 0;
        return;
    }
    const Geometry* g = &planView.front();
    for (const Geometry& e : planView) {
        if (e.s > s)
            break;
        g = &e;
    }
    const double ds = std::min(std::max(s - g->s, 0.0), g->length);
    odrEvaluateElement(*g, ds, x, y, hdg);
}

const LaneSection* RoadHeader::sectionAt(double s) const
{
    const LaneSection* found = nullptr;
    for (Node* n = getChild(ODR_TYPE_LANE_SECTION); n; n = n->getNextOfSameType()) {
        const auto* section = static_cast<const LaneSection*>(n);
        if (found && section->s > s)
            break;
        found = section;
    }
    return found;
}

bool RoadHeader::hasCRGSurfaces(unsigned short mask) const
{
    for (Node* n = getChild(ODR_TYPE_SURFACE_CRG); n; n = n->getNextOfSameType())
        if (static_cast<const SurfaceCRG*>(n)->purpose & mask)
            return true;
    return false;
}

double Lane::widthAt(double ds) const
{
    const Cubic* c = odrRecordAt(widths, ds);
    if (!c)
        return 0.0;
    const double w = c->value(ds);
    // Widths are bounded so that a broken record cannot make a lane wider
    // than any road; a negative width counts as none.
    return std::isfinite(w) ? std::min(std::max(w, 0.0), 1000.0) : 0.0;
}

const Lane* LaneSection::findLane(int id) const
{
    for (Node* n = getChild(ODR_TYPE_LANE); n; n = n->getNextOfSameType())
        if (static_cast<const Lane*>(n)->id == id)
            return static_cast<const Lane*>(n);
    return nullptr;
}

// ------------------------------------------------------------ Position ---

bool Position::lane2track()
{
    laneWidth_ = 0;
    road_ = manager_->findRoad(lane_.trackId);
    if (!road_)
        return false;
    const double s = std::min(std::max(lane_.s, 0.0), road_->length);
    trackS_ = s;
    const LaneSection* section = road_->sectionAt(s);
    const Lane* lane = section ? section->findLane(lane_.laneId) : nullptr;
    if (!lane)
        return false;
    const double ds = s - section->s;
    laneWidth_ = lane->widthAt(ds);
    double inner = 0;
    const int side = lane_.laneId > 0 ? 1 : -1;
    for (Node* n = section->getChild(ODR_TYPE_LANE); n; n = n->getNextOfSameType()) {
        const auto* other = static_cast<const Lane*>(n);
        if (lane_.laneId != 0 && other->id * side > 0 && other->id * side < lane_.laneId * side)
            inner += other->widthAt(ds);
    }
    const double centre = lane_.laneId == 0 ? 0.0 : side * (inner + 0.5 * laneWidth_);
    trackT_ = odrProfileAt(road_->laneOffset, s) + centre + lane_.offset;
    return true;
}

int Position::track2inertial(int trackId, double s, double t)
{
    road_ = manager_->findRoad(trackId);
    if (!road_ || !std::isfinite(s) || !std::isfinite(t))
        return 0;
    s = std::min(std::max(s, 0.0), road_->length);
    trackS_ = s;
    trackT_ = t;
    double x, y, hdg;
    road_->referenceAt(s, x, y, hdg);
    const double roll = odrProfileAt(road_->superelevation, s);
    const double across = t * std::cos(roll);
    inertial_.x = x - std::sin(hdg) * across;
    inertial_.y = y + std::cos(hdg) * across;
    inertial_.z = odrProfileAt(road_->elevation, s) + t * std::sin(roll);
    const Cubic* e = odrRecordAt(road_->elevation, s);
    inertial_.h = hdg;
    inertial_.p = e ? -std::atan(e->slope(s)) : 0.0;
    inertial_.r = roll;
    for (Node* n = road_->getChild(ODR_TYPE_SURFACE_CRG); n; n = n->getNextOfSameType()) {
        const auto* crg = static_cast<const SurfaceCRG*>(n);
        if (!crg->grid || !(crg->purpose & ODR_CRG_PURPOSE_ELEVATION) || s < crg->sStart || s > crg->sEnd)
            continue;
        double dz;
        const double u = crg->sameDirection ? s - crg->sStart + crg->sOffset : crg->sEnd - s + crg->sOffset;
        const double v = crg->sameDirection ? t - crg->tOffset : -(t - crg->tOffset);
        if (crg->grid->valueAt(u, v, dz))
            inertial_.z += crg->zOffset + crg->zScale * dz;
    }
    return 1;
}

int Position::lane2inertial()
{
    if (!lane2track())
        return 0;
    return track2inertial(lane_.trackId, trackS_, trackT_);
}

bool Position::getCrgFriction(double& friction) const
{
    if (!road_)
        return false;
    for (Node* n = road_->getChild(ODR_TYPE_SURFACE_CRG); n; n = n->getNextOfSameType()) {
        const auto* crg = static_cast<const SurfaceCRG*>(n);
        if (!crg->grid || !(crg->purpose & ODR_CRG_PURPOSE_FRICTION) || trackS_ < crg->sStart || trackS_ > crg->sEnd)
            continue;
        const double u = crg->sameDirection ? trackS_ - crg->sStart + crg->sOffset : crg->sEnd - trackS_ + crg->sOffset;
        const double v = crg->sameDirection ? trackT_ - crg->tOffset : -(trackT_ - crg->tOffset);
        if (crg->grid->valueAt(u, v, friction))
            return true;
    }
    return false;
}

} // namespace OpenDrive
