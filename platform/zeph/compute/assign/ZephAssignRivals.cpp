// After the adjustment: the free targets given to the points that got none
// in an image, weighed in groups against each other and against the points
// left out (placed again as rivals from the free targets beside their
// projections), when the pairing clearly tells whose each is.
#include "compute/assign/ZephAssignShared.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "compute/ZephComputeInternal.h"

namespace zeph {
namespace compute {

using namespace internal;

using namespace assign;

namespace {

// Groups of the targets left out are solved exactly up to this many ways of
// giving each point one of its links or none.
constexpr size_t kAssignLeftOutWays = 20000;

// The targets the final assignment left out, once every point is placed
// with all the rays it holds, among the points that got no target in the
// image. Each group of such points and free targets linked within the reach
// (the tolerance plus the margin: a point's own target is nearly always
// among its links) is decided together: every point takes one of its links
// (going without costs more than any link), and a pairing counts when no
// other within the margin contradicts it and its target lies within the
// tolerance. A point that has a target of its own there blocks a free target
// it fits better than its own. Groups with too many ways to weigh stay out.
// The entries of `found` from `points` on are points left out: they take
// nothing, but contest the targets they may own.
// Returns how many targets were taken.
size_t AssignLeftOut(const Scene& scene, std::vector<AssignView>& views, std::vector<AssignPoint>& found, size_t points,
                     double tol2) {
  const double margin = 2.0 * tol2;
  const double reach2 = tol2 + margin;
  std::vector<std::vector<std::pair<uint32_t, int>>> taken(views.size());
  std::atomic<size_t> nextView{0};
  auto work = [&] {
    std::vector<Target> at;          // projections of the points in the frame
    std::vector<char> every;
    std::vector<size_t> pointOf;     // found index per projection
    std::vector<double> ownFit;      // per found point: squared distance of its own target here, or -1
    std::vector<std::array<double, 2>> place(found.size());
    std::vector<size_t> choice;
    std::vector<AssignEdge> edges;
    AssignGrouping grouping;
    std::vector<size_t> links; // per local point: its links in the group
    std::vector<char> isPoint;  // per local point: placed from its rays (not left out)
    std::vector<std::array<double, 2>> localAt; // per local point: its projection
    AssignGrid grid;
    for (size_t s; (s = nextView++) < views.size();) {
      const AssignView& v = views[s];
      const std::vector<Target>& targets = scene.views[v.index].targets;
      at.clear();
      pointOf.clear();
      ownFit.assign(found.size(), -1.0);
      for (size_t f = 0; f < found.size(); ++f) {
        if (!found[f].alive) continue;
        Target t;
        if (!v.Project(found[f].xyz, &t.x, &t.y) || !v.InFrame(t.x, t.y)) continue;
        place[f] = {t.x, t.y};
        pointOf.push_back(f);
        at.push_back(t);
      }
      bool anyFree = false;
      for (size_t k = 0; k < v.usable.size(); ++k) {
        if (!v.usable[k]) continue;
        const int f = v.claim[k];
        if (f == kAssignFree) anyFree = true;
        else ownFit[f] = AssignDistance2(targets[k], place[f][0], place[f][1]);
      }
      if (!anyFree || at.empty()) continue;
      every.assign(at.size(), 1);
      grid.Build(at, every, std::max(2.0 * std::sqrt(reach2), 16.0));
      // Links of free targets to points without a target here (local
      // indices: points in `at`, targets in `free`), and the points with a
      // target of their own that would rather have the free one.
      std::vector<size_t> free;
      edges.clear();
      std::vector<std::vector<double>> blocked; // per free target: its squared distances to such points
      std::vector<int> localOf(at.size(), -1);
      std::vector<size_t> localPoints;
      for (size_t k = 0; k < v.usable.size(); ++k) {
        if (!v.usable[k] || v.claim[k] != kAssignFree) continue;
        const Target& t = targets[k];
        const size_t local = free.size();
        bool linked = false;
        std::vector<double> rivals;
        grid.Visit(t.x, t.y, std::sqrt(reach2), [&](size_t i) {
          const double d2 = AssignDistance2(t, at[i].x, at[i].y);
          if (d2 > reach2) return;
          const size_t f = pointOf[i];
          if (ownFit[f] >= 0) {
            if (ownFit[f] >= d2) rivals.push_back(d2);
            return;
          }
          if (localOf[i] < 0) {
            localOf[i] = static_cast<int>(localPoints.size());
            localPoints.push_back(i);
          }
          edges.push_back({static_cast<size_t>(localOf[i]), local, d2});
          linked = true;
        });
        if (!linked) continue;
        free.push_back(k);
        blocked.push_back(std::move(rivals));
      }
      if (edges.empty()) continue;
      for (const AssignGrouping::Group& g : grouping.Build(localPoints.size(), free.size(), edges)) {
        const AssignIndices pts = g.points;
        const AssignEdges es = g.edges;
        links.resize(localPoints.size());
        for (size_t i : pts) links[i] = 0;
        for (const AssignEdge& e : es) ++links[e.point];
        size_t ways = 1;
        for (size_t i : pts) ways = std::min(ways * (links[i] + 1), kAssignLeftOutWays + 1);
        if (ways > kAssignLeftOutWays) continue;
        isPoint.resize(localPoints.size());
        for (size_t i : pts) isPoint[i] = pointOf[localPoints[i]] < points ? 1 : 0;
        localAt.resize(localPoints.size());
        for (size_t i : pts) localAt[i] = {at[localPoints[i]].x, at[localPoints[i]].y};
        // Two points placed from their rays whose projections lie within
        // 2 tolerances of each other (where the noise most often makes the
        // swap the cheaper pairing) swap only by the wider margin; a point
        // left out is placed too loosely for the pairing to weigh a swap
        // with it (it takes nothing, and what it links it blocks).
        AssignComponent(pts, es, reach2 + margin, margin, 1.5 * margin, &choice, &isPoint, &localAt, 4.0 * tol2);
        // A point settles on its choice within the tolerance; one that does
        // not (its own target is not here, or beyond the tolerance) may own
        // any target it links, which then goes to no other point. A point
        // left out never settles: it stands where a few of its rays meet,
        // and the pairing cannot tell which of its links is its own.
        std::vector<double> chosenD2(pts.size(), -1.0);
        for (size_t i = 0; i < pts.size(); ++i)
          for (const AssignEdge& e : es)
            if (e.point == pts[i] && e.target == choice[i]) chosenD2[i] = e.d2;
        auto settles = [&](size_t j) {
          return chosenD2[j] >= 0 && chosenD2[j] <= tol2 && pointOf[localPoints[pts[j]]] < points;
        };
        for (size_t i = 0; i < pts.size(); ++i) {
          const size_t t = choice[i];
          if (t == kAssignNone) continue;
          const double d2 = chosenD2[i];
          bool rival = d2 > tol2 || pointOf[localPoints[pts[i]]] >= points;
          for (double b : blocked[t]) rival = rival || b - d2 < margin;
          for (size_t j = 0; j < pts.size() && !rival; ++j) {
            if (j == i || settles(j)) continue;
            for (const AssignEdge& e : es) rival = rival || (e.point == pts[j] && e.target == t);
          }
          // Nor does it take a target while a nearer one it links, within
          // half a tolerance of it, went to a point that does not settle
          // there: two targets that close are no pairing the image decides,
          // and its choice rests on a point holding a target that is not its
          // own (twins' dots overlapping in an image, the one nearer the
          // point its own, the other point's own target not in the group).
          for (const AssignEdge& e : es) {
            if (rival || e.point != pts[i] || e.target == t || e.d2 >= d2 ||
                AssignDistance2(targets[free[t]], targets[free[e.target]].x, targets[free[e.target]].y) >= 0.25 * tol2)
              continue;
            for (size_t j = 0; j < pts.size(); ++j) rival = rival || (j != i && choice[j] == e.target && !settles(j));
          }
          if (!rival) taken[s].emplace_back(static_cast<uint32_t>(free[t]), static_cast<int>(pointOf[localPoints[pts[i]]]));
        }
      }
    }
  };
  RunOnAssignmentThreads(views.size(), work);
  std::vector<char> grown(found.size(), 0);
  size_t count = 0;
  for (size_t s = 0; s < views.size(); ++s)
    for (auto [k, f] : taken[s]) {
      views[s].claim[k] = f;
      found[f].members.emplace_back(static_cast<uint32_t>(s), k);
      grown[f] = 1;
      ++count;
    }
  for (size_t f = 0; f < found.size(); ++f) {
    double X[3];
    if (grown[f] && AssignIntersect(views, found[f].members, X)) std::copy(X, X + 3, found[f].xyz);
  }
  return count;
}

// The points the assignment left out, as rivals of the adjusted points:
// each placed again where the free targets nearest its projections (within
// the tolerance) meet.
void PlaceLeftOutRivals(const Scene& scene, const std::vector<AssignView>& views, double tol2,
                        std::vector<AssignPoint>* found) {
  const std::vector<std::array<double, 3>>& at = scene.droppedAt;
  for (const std::array<double, 3>& a : at) {
    AssignPoint p;
    std::copy(a.begin(), a.end(), p.xyz);
    if (!std::isfinite(p.xyz[0]) || !std::isfinite(p.xyz[1]) || !std::isfinite(p.xyz[2])) continue;
    AssignMembers members;
    for (size_t s = 0; s < views.size(); ++s) {
      const AssignView& v = views[s];
      double px, py;
      if (!v.Project(p.xyz, &px, &py) || !v.InFrame(px, py)) continue;
      size_t best = kAssignNone;
      double bestD2 = tol2;
      v.grid.Visit(px, py, std::sqrt(tol2), [&](size_t k) {
        const double d2 = AssignDistance2(scene.views[v.index].targets[k], px, py);
        if (v.claim[k] == kAssignFree && d2 <= bestD2) {
          best = k;
          bestD2 = d2;
        }
      });
      if (best != kAssignNone) members.emplace_back(static_cast<uint32_t>(s), static_cast<uint32_t>(best));
    }
    double X[3];
    if (AssignIntersect(views, members, X)) std::copy(X, X + 3, p.xyz);
    found->push_back(std::move(p));
  }
}

} // namespace

int ZephAssignLeftOut(Scene& scene) {
  // The image noise as the adjustment left it: the residuals of the uncoded
  // targets that took part.
  double tol = 0;
  if (!AssignAdjustedTolerance(scene, &tol)) return 0;
  const double tol2 = tol * tol, gate2 = 2.25 * tol2;
  // The points that hold uncoded targets, and who holds what.
  std::map<int, size_t> indexOf;
  std::vector<AssignPoint> found;
  std::vector<int> numberOf;
  for (const View& v : scene.views) {
    if (!v.oriented) continue;
    for (const Target& t : v.targets) {
      if (t.coded || t.point == kNoPoint || indexOf.count(t.point)) continue;
      // A coded point holds plain targets only where its ring did not
      // read; where it did, its coded target is its own, which the plain
      // targets' lists do not show: it takes no more.
      auto p = scene.points.find(t.point);
      if (p == scene.points.end() || p->second.coded || !std::isfinite(p->second.xyz[0]) ||
          !std::isfinite(p->second.xyz[1]) || !std::isfinite(p->second.xyz[2]))
        continue;
      indexOf[t.point] = found.size();
      AssignPoint a;
      std::copy(p->second.xyz, p->second.xyz + 3, a.xyz);
      found.push_back(std::move(a));
      numberOf.push_back(t.point);
    }
  }
  if (found.empty()) return 0;
  std::vector<AssignView> views;
  for (size_t i = 0; i < scene.views.size(); ++i) {
    if (!scene.views[i].oriented || !CameraOf(scene, scene.views[i])) continue;
    views.emplace_back();
    BuildAssignView(scene, i, std::sqrt(gate2), &views.back());
    AssignView& a = views.back();
    const std::vector<Target>& targets = scene.views[i].targets;
    for (size_t k = 0; k < targets.size(); ++k) {
      if (!a.usable[k] || targets[k].point == kNoPoint) continue;
      auto f = indexOf.find(targets[k].point);
      if (f == indexOf.end()) {
        a.usable[k] = 0; // a point of its own that is not placed: left alone
        continue;
      }
      a.claim[k] = static_cast<int>(f->second);
      found[f->second].members.emplace_back(static_cast<uint32_t>(views.size() - 1), static_cast<uint32_t>(k));
    }
  }
  const size_t points = found.size();
  PlaceLeftOutRivals(scene, views, tol2, &found);
  const size_t taken = AssignLeftOut(scene, views, found, points, tol2);
  if (taken == 0) return 0;
  for (const AssignView& a : views) {
    std::vector<Target>& targets = scene.views[a.index].targets;
    for (size_t k = 0; k < targets.size(); ++k)
      if (a.usable[k] && a.claim[k] != kAssignFree && targets[k].point == kNoPoint)
        targets[k].point = numberOf[static_cast<size_t>(a.claim[k])];
  }
  return static_cast<int>(taken);
}

} // namespace compute
} // namespace zeph
