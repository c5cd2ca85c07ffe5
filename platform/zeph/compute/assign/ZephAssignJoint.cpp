// After the adjustment: the pairs the assignment could not decide placed
// jointly, each group of adjusted points and free targets given its pairing
// of least cost when it leads every other by the margin in squared noises
// (clearest first, within a budget of wrong ones), the rest handed on for
// the centroids; and targets so given that do not fit once adjusted taken
// back.
#include "compute/assign/ZephAssignShared.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <utility>
#include <vector>

#include "compute/ZephComputeInternal.h"

namespace zeph {
namespace compute {

using namespace internal;

using namespace assign;

namespace {

// A group's pairing of least cost: how far it leads the next, and the free
// targets of its image it gives (target, point).
struct JointPairing {
  double lead = 0;
  size_t view = 0;
  std::vector<std::pair<size_t, int>> give;
  bool allFree = false;
  ZephPairGroup group;
};

size_t JointRoot(std::vector<size_t>& up, size_t i) {
  while (up[i] != i) i = up[i] = up[up[i]];
  return i;
}

// A pairing given out costs at least this many squared noises less than
// every other pairing of its group (each distance over the image noise plus
// the variance of the point's projection).
constexpr double kJointMargin = 16.0;
// The groups weighed are those the assignment could not decide, their
// targets mostly pushed together by the noise, so the odds of a swap are
// no figure of the projections' distance alone: the odds that a pairing
// ahead by G squared noises is the wrong one are exp(-G / 2) : 1 whatever
// chose the group. On crowded plates (pairs 3 to 7 mm apart at 1.5 px,
// 12,000 groups) they came out as exp(-G / 2.4) over all, exp(-G / 2.8)
// for the clearest (the adjusted projections are not exact): taken as
// exp(-G / 3).
constexpr double kJointInflation = 1.5;
// The pairings given out, clearest first, stop where their odds of being
// wrong, summed, would pass this: a wrong target in twenty measurements.
constexpr double kJointWrongBudget = 0.05;
// A point whose projection varies by more than this share of the image
// noise is no party to a pairing: its place, from the rays the assignment
// could tell apart, leans away from its neighbour by more than its
// deviations say (pairs in 24 images swapped at odds the noise gives as
// 1 : 1,700).
constexpr double kJointLoosest = 0.1;
// Groups of up to this many points and as many targets are weighed.
constexpr size_t kJointMostPoints = 3;

// The variance per image coordinate (pixels squared) of where a point
// projects, from its standard deviations as adjusted; -1 when it has none.
// A point of few rays projects loosely enough to shift the odds of a swap.
double JointProjectedVariance(const AssignView& a, const ObjectPoint& p, double px, double py) {
  double sum = 0;
  for (int k = 0; k < 3; ++k) {
    const double s = p.sigma[k];
    if (s == kUndefined || !std::isfinite(s) || s < 0) return -1.0;
    const double h = std::max(1e-3, 0.01 * s);
    double X[3] = {p.xyz[0], p.xyz[1], p.xyz[2]};
    X[k] += h;
    double qx, qy;
    if (!a.Project(X, &qx, &qy)) return -1.0;
    const double jx = (qx - px) / h, jy = (qy - py) / h;
    sum += (jx * jx + jy * jy) * s * s;
  }
  return 0.5 * sum;
}

// The projections within a gate of the image of the uncoded points with
// rays and of the points left out, with their points (kNoPoint for one left
// out), the variances of the projections (-1 where not known) and, for one
// left out, where it lies in scene.droppedAt.
void JointProjections(const Scene& scene, const AssignView& a, const std::map<int, int>& rays, double gate,
                      std::vector<Target>* at, std::vector<int>* whose, std::vector<double>* spread,
                      std::vector<size_t>* dropped) {
  auto near = [&](double px, double py) {
    return px >= -0.5 - gate && py >= -0.5 - gate && px <= a.width - 0.5 + gate && py <= a.height - 0.5 + gate;
  };
  at->clear();
  whose->clear();
  spread->clear();
  dropped->clear();
  for (const auto& [number, p] : scene.points) {
    if (p.coded || !rays.count(number)) continue;
    Target t;
    if (!a.Project(p.xyz, &t.x, &t.y) || !near(t.x, t.y)) continue;
    at->push_back(t);
    whose->push_back(number);
    spread->push_back(JointProjectedVariance(a, p, t.x, t.y));
    dropped->push_back(0);
  }
  for (size_t d = 0; d < scene.droppedAt.size(); ++d) {
    Target t;
    if (!a.Project(scene.droppedAt[d].data(), &t.x, &t.y) || !near(t.x, t.y)) continue;
    at->push_back(t);
    whose->push_back(kNoPoint);
    spread->push_back(-1.0);
    dropped->push_back(d);
  }
}

// A group of adjusted points and points left out beside as many targets,
// all free, goes to `undecided` as it stands: nothing can be given to a
// point left out, yet the centroid of the targets still says where the
// points lie together (ZephPlaceByCentroids). The adjusted points are
// those a pairing would weigh.
void JointBesideLeftOut(const Scene& scene, size_t view, const std::vector<size_t>& ts, const std::vector<size_t>& ps,
                        const std::vector<int>& whose, const std::vector<size_t>& dropped,
                        const std::map<int, int>& rays, std::vector<ZephPairGroup>* undecided) {
  const int needed = std::max(2, scene.settings.minRays);
  ZephPairGroup group;
  group.view = view;
  group.targets = ts;
  for (size_t k : ts)
    if (scene.views[view].targets[k].point != kNoPoint) return;
  for (size_t j : ps) {
    if (whose[j] == kNoPoint) {
      group.leftOut.push_back(dropped[j]);
      continue;
    }
    const auto r = rays.find(whose[j]);
    if (r == rays.end() || r->second < needed) return;
    group.points.push_back(whose[j]);
  }
  if (group.points.empty() || group.leftOut.empty()) return;
  undecided->push_back(std::move(group));
}

// The pairings given clearest first (ties in the order found), while the
// odds of a wrong one summed stay within the budget; those beyond it whose
// targets are all free go to `undecided`.
void JointGiveWithinBudget(Scene& scene, std::vector<JointPairing>& pairings, std::vector<ZephPairGroup>* undecided,
                           std::vector<std::pair<size_t, size_t>>* giving) {
  std::stable_sort(pairings.begin(), pairings.end(),
                   [](const JointPairing& x, const JointPairing& y) { return x.lead > y.lead; });
  double odds = 0;
  for (const JointPairing& pairing : pairings) {
    if (odds <= kJointWrongBudget) odds += std::exp(-pairing.lead / (2.0 * kJointInflation));
    if (odds > kJointWrongBudget) {
      if (undecided && pairing.allFree) undecided->push_back(pairing.group);
      continue;
    }
    for (const auto& [k, number] : pairing.give) {
      scene.views[pairing.view].targets[k].point = number;
      giving->emplace_back(pairing.view, k);
    }
  }
}

} // namespace

int ZephAssignJointly(Scene& scene, std::vector<std::pair<size_t, size_t>>* given,
                      std::vector<ZephPairGroup>* undecided) {
  double tol = 0, s2 = 0;
  if (!AssignAdjustedTolerance(scene, &tol) || !internal::PairingNoise2(scene, &s2)) return 0;
  const double tol2 = tol * tol, gate2 = 2.25 * tol2, gate = std::sqrt(gate2);
  const int needed = std::max(2, scene.settings.minRays);
  std::map<int, int> rays;
  for (const View& v : scene.views)
    if (v.oriented)
      for (const Target& t : v.targets)
        if (!t.coded && t.point != kNoPoint) ++rays[t.point];
  std::vector<std::pair<size_t, size_t>> giving;
  std::vector<JointPairing> pairings;
  std::vector<Target> at;        // projections in the image (and a gate around it)
  std::vector<int> whose;        // their point, or kNoPoint for a point left out
  std::vector<double> spread;    // the variance of each projection per coordinate (px^2), or -1
  std::vector<size_t> dropped;   // for a point left out, where it lies in scene.droppedAt
  std::vector<char> every;
  std::vector<size_t> up, members, order;
  std::map<int, size_t> heldHere; // point -> its target in this image
  for (size_t i = 0; i < scene.views.size(); ++i) {
    const View& view = scene.views[i];
    if (!view.oriented || !CameraOf(scene, view)) continue;
    AssignView a;
    BuildAssignView(scene, i, gate, &a);
    const std::vector<Target>& targets = view.targets;
    JointProjections(scene, a, rays, gate, &at, &whose, &spread, &dropped);
    if (at.empty()) continue;
    heldHere.clear();
    for (size_t k = 0; k < targets.size(); ++k)
      if (a.usable[k] && targets[k].point != kNoPoint) heldHere[targets[k].point] = k;
    every.assign(at.size(), 1);
    AssignGrid grid;
    grid.Build(at, every, std::max(2.0 * gate, 16.0));
    // Targets and projections within the gate of each other, linked into
    // groups (targets first, then projections).
    const size_t nt = targets.size();
    up.resize(nt + at.size());
    for (size_t n = 0; n < up.size(); ++n) up[n] = n;
    auto link = [&](size_t x, size_t y) { up[JointRoot(up, x)] = JointRoot(up, y); };
    for (size_t k = 0; k < nt; ++k) {
      if (!a.usable[k]) continue;
      grid.Visit(targets[k].x, targets[k].y, gate, [&](size_t j) {
        if (AssignDistance2(targets[k], at[j].x, at[j].y) < gate2) link(k, nt + j);
      });
    }
    for (size_t j = 0; j < at.size(); ++j)
      grid.Visit(at[j].x, at[j].y, gate, [&](size_t m) {
        if (m != j && AssignDistance2(at[m], at[j].x, at[j].y) < gate2) link(nt + j, nt + m);
      });
    // Members per group: sort the nodes that link by their root.
    order.clear();
    for (size_t n = 0; n < up.size(); ++n)
      if (n >= nt ? true : a.usable[n] != 0) order.push_back(n);
    for (size_t n : order) JointRoot(up, n);
    std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) { return up[x] < up[y]; });
    for (size_t b = 0; b < order.size();) {
      size_t e = b;
      while (e < order.size() && up[order[e]] == up[order[b]]) ++e;
      members.assign(order.begin() + static_cast<long>(b), order.begin() + static_cast<long>(e));
      b = e;
      std::vector<size_t> ts, ps;
      for (size_t n : members) (n < nt ? ts : ps).push_back(n < nt ? n : n - nt);
      if (ps.size() < 2 || ps.size() > kJointMostPoints || ts.size() != ps.size()) continue;
      if (undecided) JointBesideLeftOut(scene, i, ts, ps, whose, dropped, rays, undecided);
      // Every projection an adjusted point's, every target free or held by
      // one of them, and something to give.
      bool sound = true, anyFree = false, loose = false;
      for (size_t j : ps) {
        const int number = whose[j];
        if (number == kNoPoint || rays[number] < needed)
          sound = false;
        else if (!(spread[j] >= 0) || spread[j] > kJointLoosest * s2)
          loose = true;
        const auto h = number == kNoPoint ? heldHere.end() : heldHere.find(number);
        if (h != heldHere.end() && std::find(ts.begin(), ts.end(), h->second) == ts.end()) sound = false;
      }
      for (size_t k : ts) {
        if (targets[k].point == kNoPoint) {
          anyFree = true;
          continue;
        }
        bool ours = false;
        for (size_t j : ps) ours = ours || whose[j] == targets[k].point;
        sound = sound && ours;
      }
      if (!sound || !anyFree) continue;
      // A group none of whose targets is held yet, left undecided, goes to
      // `undecided` (its targets say where its points lie together).
      ZephPairGroup group;
      group.view = i;
      group.targets = ts;
      for (size_t j : ps) group.points.push_back(whose[j]);
      bool allFree = true;
      for (size_t k : ts) allFree = allFree && targets[k].point == kNoPoint;
      auto leave = [&]() {
        if (undecided && allFree) undecided->push_back(group);
      };
      // A loosely placed point is no party to a pairing; its group's
      // targets still say where the points lie, whichever is whose.
      if (loose) {
        leave();
        continue;
      }
      // The pairing of least cost, and the cost of the next best.
      std::vector<size_t> perm(ts.size()), best;
      for (size_t n = 0; n < perm.size(); ++n) perm[n] = n;
      double bestCost = std::numeric_limits<double>::infinity(), nextCost = bestCost;
      do {
        double cost = 0;
        for (size_t n = 0; n < ps.size(); ++n)
          cost += AssignDistance2(targets[ts[perm[n]]], at[ps[n]].x, at[ps[n]].y) / (s2 + spread[ps[n]]);
        if (cost < bestCost) {
          nextCost = bestCost;
          bestCost = cost;
          best = perm;
        } else if (cost < nextCost) {
          nextCost = cost;
        }
      } while (std::next_permutation(perm.begin(), perm.end()));
      if (nextCost - bestCost < kJointMargin) {
        leave();
        continue;
      }
      bool agrees = true;
      for (size_t n = 0; n < ps.size(); ++n) {
        const Target& t = targets[ts[best[n]]];
        agrees = agrees && AssignDistance2(t, at[ps[n]].x, at[ps[n]].y) <= tol2 &&
                 (t.point == kNoPoint || t.point == whose[ps[n]]);
      }
      if (!agrees) {
        leave();
        continue;
      }
      JointPairing pairing;
      pairing.allFree = allFree;
      pairing.group = std::move(group);
      pairing.lead = nextCost - bestCost;
      pairing.view = i;
      for (size_t n = 0; n < ps.size(); ++n)
        if (targets[ts[best[n]]].point == kNoPoint) pairing.give.emplace_back(ts[best[n]], whose[ps[n]]);
      pairings.push_back(std::move(pairing));
    }
  }
  JointGiveWithinBudget(scene, pairings, undecided, &giving);
  if (given) given->insert(given->end(), giving.begin(), giving.end());
  return static_cast<int>(giving.size());
}

int ZephTakeBackMisfits(Scene& scene, const std::vector<std::pair<size_t, size_t>>& given) {
  double tol = 0;
  if (!AssignAdjustedTolerance(scene, &tol)) return 0;
  const double tol2 = tol * tol;
  int out = 0;
  for (const auto& [v, k] : given) {
    if (v >= scene.views.size() || k >= scene.views[v].targets.size()) continue;
    Target& t = scene.views[v].targets[k];
    if (t.point == kNoPoint) continue;
    const bool fits = t.used && t.residualX != kUndefined && t.residualY != kUndefined &&
                      t.residualX * t.residualX + t.residualY * t.residualY <= tol2;
    if (fits) continue;
    t.point = kNoPoint;
    t.used = false;
    ++out;
  }
  return out;
}

} // namespace compute
} // namespace zeph
