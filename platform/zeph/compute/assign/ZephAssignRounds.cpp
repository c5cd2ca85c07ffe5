// The final assignment in rounds: with every point known, each image
// decides which target within the gate of a projection is whose
// (ZephAssignComponent.cpp); the points are intersected again from what
// they got, the noise estimated from the rays, the camera tuned once over a
// sample of the points, and points found twice merged.
#include "compute/assign/ZephAssignRun.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "compute/ZephComputeInternal.h"

namespace zeph {
namespace compute {

using namespace internal;

namespace assign {

namespace {

// Components of the final assignment solved exactly up to this many points
// (and twice as many targets); larger ones keep only mutual clear matches.
constexpr size_t kAssignExactPoints = 4;

} // namespace

// Millimetres per pixel at the object, for a first cut of neighbours.
void AssignRun::MeasureObjectScale() {
  const double c[3] = {0.5 * (lo[0] + hi[0]), 0.5 * (lo[1] + hi[1]), 0.5 * (lo[2] + hi[2])};
  for (const AssignView& v : views) {
    const double d = boxed ? std::hypot(c[0] - v.centre[0], c[1] - v.centre[1], c[2] - v.centre[2]) : 1e4;
    mmPerPixel = std::max(mmPerPixel, d * std::max(v.pixW, v.pixH) / std::fabs(v.cam[kCk]));
  }
}

// The final assignment, image by image on the solver's threads, with
// every point known: each point projected, each target within the gate of
// a projection linked to it, and each group of linked points and targets
// decided together. Then the points are intersected again from what they
// got, and the whole once more.
void AssignRun::AssignRound(int pass) {
  if (pass == 1) Calibrate();
  if (pass > 0) {
    EstimateNoise();
    FindLeftOut();
  }
  const double margin = 2.0 * tol2; // odds of some 8,000 : 1 against the next best pairing
  TakeChosen(ChooseTargets(margin, margin));
  // A point found twice (from starts that projected badly before the
  // camera was adjusted) splits its rays between two points that no image
  // tells apart: the later one goes, and the next pass gives its rays to
  // the first.
  if (pass < 2) MergeTwins();
}

// The noise as the rays show it: the image sigmas of the orientation
// rest on a few reference points and a camera not yet adjusted. The
// median distance of a target from its point's projection, corrected
// for the unknowns of the points.
void AssignRun::EstimateNoise() {
  std::vector<double> d2;
  size_t unknowns = 0;
  for (const AssignPoint& p : found) {
    if (!p.alive || p.members.size() < 2) continue;
    unknowns += 3;
    for (auto [s, k] : p.members) {
      double px, py;
      if (views[s].Project(p.xyz, &px, &py)) d2.push_back(AssignDistance2(TargetAt(s, k), px, py));
    }
  }
  if (d2.size() > 2 * unknowns && d2.size() >= 20) {
    std::nth_element(d2.begin(), d2.begin() + d2.size() / 2, d2.end());
    const double dof = static_cast<double>(2 * d2.size()) / static_cast<double>(2 * d2.size() - unknowns);
    noise = std::sqrt(d2[d2.size() / 2] / (2.0 * std::log(2.0)) * dof);
    tol = std::max(2.0, std::min(2.0 * firstTol, std::max(0.5 * firstTol, 3.0 * noise)));
    gate = 1.5 * tol;
    tol2 = tol * tol;
    gate2 = gate * gate;
  }
}

// Per image the pairs of target and point the final assignment chose
// (AssignComponent: `margin`, `swapMargin`).
std::vector<AssignChoice> AssignRun::ChooseTargets(double margin, double swapMargin) const {
  std::vector<AssignChoice> chosen(views.size());
  std::atomic<size_t> nextView{0}, nextSlot{0};
  if (chooseScratch.size() < static_cast<size_t>(std::max(1, AssignmentThreads())))
    chooseScratch.resize(static_cast<size_t>(std::max(1, AssignmentThreads())));
  auto work = [&] {
    ChooseScratch& scratch = chooseScratch[nextSlot++];
    for (size_t s; (s = nextView++) < views.size();) ChooseInImage(s, margin, swapMargin, &scratch, &chosen[s]);
  };
  RunOnAssignmentThreads(views.size(), work);
  return chosen;
}

void AssignRun::ChooseInImage(size_t s, double margin, double swapMargin, ChooseScratch* scratch,
                              AssignChoice* chosen) const {
  std::vector<int>& localOf = scratch->localOf;
  std::vector<AssignEdge>& edges = scratch->edges;
  AssignGrouping* grouping = &scratch->grouping;
  edges.clear();
  const AssignView& v = views[s];
  localOf.assign(v.usable.size(), -1);
  std::vector<std::array<double, 2>> at;    // projections
  std::vector<size_t> pointOf;              // found index per projection
  std::vector<size_t> targets;              // local target -> target
  // A kept point takes nothing more in an image where it holds a target,
  // and a target held for good is no other point's.
  std::vector<char> holdsHere(found.size(), 0);
  for (size_t k = 0; k < v.keptBy.size(); ++k)
    if (v.keptBy[k] != kAssignFree) holdsHere[static_cast<size_t>(v.keptBy[k])] = 1;
  // Points, then the points left out (numbered past them), which take
  // nothing but contest the targets they may own.
  for (size_t f = 0; f < found.size() + leftOut.size(); ++f) {
    const bool point = f < found.size();
    if (point && (!found[f].alive || holdsHere[f] || found[f].pinned)) continue;
    double px, py;
    if (!v.Project(point ? found[f].xyz : leftOut[f - found.size()].data(), &px, &py) || !v.InFrame(px, py)) continue;
    const size_t local = pointOf.size();
    pointOf.push_back(f);
    at.push_back({px, py});
    v.grid.Visit(px, py, gate, [&](size_t k) {
      const double d2 = AssignDistance2(scene.views[v.index].targets[k], px, py);
      if (d2 > gate2 || v.keptBy[k] != kAssignFree) return;
      if (localOf[k] < 0) {
        localOf[k] = static_cast<int>(targets.size());
        targets.push_back(k);
      }
      edges.push_back({local, static_cast<size_t>(localOf[k]), d2});
    });
  }
  std::vector<size_t> choice;
  const size_t first = chosen->size();
  for (const AssignGrouping::Group& g : grouping->Build(pointOf.size(), targets.size(), edges)) {
    const AssignIndices pts = g.points;
    const AssignEdges es = g.edges;
    if (pts.size() == 1 && es.size() == 1) {
      chosen->emplace_back(static_cast<uint32_t>(targets[es[0].target]), static_cast<int>(pointOf[pts[0]]));
    } else if (pts.size() <= kAssignExactPoints && DistinctTargets(es) <= 2 * kAssignExactPoints) {
      const std::function<double(size_t, size_t)> beyond = [&](size_t point, size_t target) {
        return AssignDistance2(scene.views[v.index].targets[targets[target]], at[point][0], at[point][1]);
      };
      AssignComponent(pts, es, gate2, margin, swapMargin, &choice, nullptr, nullptr, 0,
                      swapMargin > margin ? &beyond : nullptr);
      for (size_t i = 0; i < pts.size(); ++i)
        if (choice[i] != kAssignNone)
          chosen->emplace_back(static_cast<uint32_t>(targets[choice[i]]), static_cast<int>(pointOf[pts[i]]));
    } else {
      AssignMutualClear(es, pts, targets, pointOf, gate2, margin, &scratch->clear, chosen);
    }
  }
  // Targets beyond the gate weigh as going without would: a choice
  // stands only when no target that nothing took lies within the margin
  // of it. What fell to a point left out stays free.
  std::vector<char> settled(v.usable.size(), 0);
  for (size_t k = 0; k < v.keptBy.size(); ++k) settled[k] = v.keptBy[k] != kAssignFree;
  for (size_t c = first; c < chosen->size(); ++c) settled[(*chosen)[c].first] = 1;
  std::vector<int> localOfPoint(found.size(), -1);
  for (size_t i = 0; i < pointOf.size(); ++i)
    if (pointOf[i] < found.size()) localOfPoint[pointOf[i]] = static_cast<int>(i);
  const std::vector<Target>& all = scene.views[v.index].targets;
  chosen->erase(std::remove_if(chosen->begin() + static_cast<std::ptrdiff_t>(first), chosen->end(),
                               [&](const std::pair<uint32_t, int>& c) {
                                 if (static_cast<size_t>(c.second) >= found.size()) return true;
                                 const auto& p = at[static_cast<size_t>(localOfPoint[static_cast<size_t>(c.second)])];
                                 const double reach2 = AssignDistance2(all[c.first], p[0], p[1]) + margin;
                                 bool contested = false;
                                 v.grid.Visit(p[0], p[1], std::sqrt(reach2), [&](size_t k) {
                                   const double d2 = AssignDistance2(all[k], p[0], p[1]);
                                   contested = contested || (!settled[k] && d2 > gate2 && d2 < reach2);
                                 });
                                 return contested;
                               }),
                chosen->end());
}

// The points take what was chosen for them and are intersected again;
// members beyond the gate of the new point are freed.
void AssignRun::TakeChosen(const std::vector<AssignChoice>& chosen) {
  for (AssignView& v : views) std::fill(v.claim.begin(), v.claim.end(), kAssignFree);
  for (AssignPoint& p : found) p.members.clear();
  for (size_t s = 0; s < views.size(); ++s)
    for (size_t k = 0; k < views[s].keptBy.size(); ++k) {
      const int f = views[s].keptBy[k];
      if (f == kAssignFree) continue;
      views[s].claim[k] = f;
      found[static_cast<size_t>(f)].members.emplace_back(static_cast<uint32_t>(s), static_cast<uint32_t>(k));
    }
  for (size_t s = 0; s < views.size(); ++s)
    for (auto [k, f] : chosen[s]) {
      views[s].claim[k] = f;
      found[f].members.emplace_back(static_cast<uint32_t>(s), k);
    }
  for (size_t f = 0; f < found.size(); ++f) {
    AssignPoint& p = found[f];
    if (!p.alive) continue;
    double X[3];
    if (!AssignIntersect(views, p.members, X)) continue;
    AssignMembers kept;
    for (auto [s, k] : p.members) {
      double px, py;
      if (views[s].keptBy[k] != kAssignFree ||
          (views[s].Project(X, &px, &py) && AssignDistance2(TargetAt(s, k), px, py) <= gate2))
        kept.emplace_back(s, k);
      else
        views[s].claim[k] = kAssignFree;
    }
    if (kept.size() != p.members.size() && !AssignIntersect(views, kept, X)) continue;
    p.members = std::move(kept);
    std::copy(X, X + 3, p.xyz);
  }
}

// Two positions no image tells apart: their projections lie within the
// tolerance in at least two thirds of the images that see both.
bool AssignRun::SameInImages(const double* a, const double* b) const {
  int both = 0, apart = 0;
  for (const AssignView& v : views) {
    double ax, ay, bx, by;
    if (!v.Project(a, &ax, &ay) || !v.Project(b, &bx, &by) || !v.InFrame(ax, ay) || !v.InFrame(bx, by)) continue;
    ++both;
    apart += (ax - bx) * (ax - bx) + (ay - by) * (ay - by) > tol2 ? 1 : 0;
  }
  return both > 0 && 3 * apart <= both;
}

void AssignRun::MergeTwins() {
  const double window = 2.0 * tol * mmPerPixel;
  std::vector<size_t> order;
  for (size_t f = 0; f < found.size(); ++f)
    if (found[f].alive) order.push_back(f);
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return found[a].xyz[0] < found[b].xyz[0]; });
  for (size_t i = 0; i < order.size(); ++i)
    for (size_t j = i + 1; j < order.size() && found[order[j]].xyz[0] - found[order[i]].xyz[0] < window; ++j) {
      AssignPoint& p = found[order[i]];
      AssignPoint& q = found[order[j]];
      if (!p.alive || !q.alive ||
          std::hypot(p.xyz[0] - q.xyz[0], p.xyz[1] - q.xyz[1], p.xyz[2] - q.xyz[2]) >= window)
        continue;
      if ((p.kept && q.kept) || !SameInImages(p.xyz, q.xyz)) continue;
      // A kept point stays; of two new ones the later goes.
      AssignPoint& later = p.kept ? q : q.kept ? p : order[j] > order[i] ? q : p;
      for (auto [s, k] : later.members) views[s].claim[k] = kAssignFree;
      later.members.clear();
      later.alive = false;
    }
}

// With free camera parameters, the camera and the poses once more over a
// sample of the points found (the coded points alone leave errors of a few
// pixels towards the corners of the images, enough to swap neighbours),
// then the rays and the points again.
void AssignRun::Calibrate() {
  if (!freeCamera) return;
  std::vector<size_t> alive;
  for (size_t f = 0; f < found.size(); ++f)
    if (found[f].alive && static_cast<int>(found[f].members.size()) >= needed) alive.push_back(f);
  if (alive.size() < 20) return;
  const size_t step = std::max<size_t>(1, alive.size() / 400);
  int base = st.firstUncodedNumber;
  for (const auto& [n, p] : known) base = std::max(base, n + 1);
  if (base > std::numeric_limits<int>::max() - static_cast<int>(found.size()) - 1) return;
  scene.points.clear();
  for (const auto& [n, p] : known)
    if (p.rays >= 2 || (p.control && p.rays >= 1)) scene.points[n] = p;
  for (size_t i = 0; i < alive.size(); i += step) {
    const AssignPoint& p = found[alive[i]];
    ObjectPoint o;
    o.number = base + static_cast<int>(alive[i]);
    std::copy(p.xyz, p.xyz + 3, o.xyz);
    o.rays = static_cast<int>(p.members.size());
    scene.points[o.number] = o;
    for (auto [s, k] : p.members) scene.views[views[s].index].targets[k].point = o.number;
  }
  std::string ignored;
  const bool adjusted = internal::RunAdjustment(scene, nullptr, /*quiet=*/true, &ignored);
  for (View& v : scene.views)
    for (Target& t : v.targets)
      if (!t.coded) t.point = kNoPoint;
  if (!adjusted) return;
  IntersectCoded(scene, known);
  ReplaceRays();
}

// The adjusted poses and cameras into the views, their rays, and the
// points from them.
void AssignRun::ReplaceRays() {
  for (AssignView& a : views) {
    Place(scene, a);
    const View& v = scene.views[a.index];
    for (size_t k = 0; k < a.usable.size(); ++k) {
      if (!a.usable[k]) continue;
      double o[3];
      TargetRay(scene.cameras[v.camera], v.pose, v.targets[k].x, v.targets[k].y, o, a.dir[k].data());
    }
  }
  for (AssignPoint& p : found) {
    double X[3];
    if (p.alive && AssignIntersect(views, p.members, X)) std::copy(X, X + 3, p.xyz);
  }
}

} // namespace assign

} // namespace compute
} // namespace zeph
