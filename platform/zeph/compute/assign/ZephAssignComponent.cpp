// The final assignment's decision within one image, from the links of
// points to the targets within the gate of their projections: the groups
// the links make, each small group decided over every way of pairing its
// points and targets, a large crowd by the pairs that are each other's
// nearest by the margin.
#include "compute/assign/ZephAssignShared.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <vector>

namespace zeph {
namespace compute {

namespace assign {

namespace {


double AssignApart2(const std::array<double, 2>& a, const std::array<double, 2>& b) {
  return (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]);
}

} // namespace

void AssignComponent(AssignIndices points, AssignEdges edges, double gate2, double margin, double swapMargin,
                     std::vector<size_t>* choice, const std::vector<char>* swapGuarded,
                     const std::vector<std::array<double, 2>>* where, double nearSwap2,
                     const std::function<double(size_t, size_t)>* beyond) {
  const size_t n = points.size();
  choice->assign(n, kAssignNone);
  // Options per point.
  std::vector<std::vector<const AssignEdge*>> options(n);
  std::map<size_t, size_t> local;
  for (size_t i = 0; i < n; ++i) local[points[i]] = i;
  for (const AssignEdge& e : edges) options[local[e.point]].push_back(&e);
  struct Solution {
    double cost;
    std::vector<size_t> pick; // target per point or kAssignNone
  };
  std::vector<Solution> all;
  std::vector<size_t> pick(n, kAssignNone);
  std::vector<size_t> used;
  std::function<void(size_t, double)> walk = [&](size_t i, double cost) {
    if (i == n) {
      all.push_back({cost, pick});
      return;
    }
    pick[i] = kAssignNone;
    walk(i + 1, cost + gate2);
    for (const AssignEdge* e : options[i]) {
      if (std::find(used.begin(), used.end(), e->target) != used.end()) continue;
      used.push_back(e->target);
      pick[i] = e->target;
      walk(i + 1, cost + e->d2);
      used.pop_back();
      pick[i] = kAssignNone;
    }
  };
  walk(0, 0.0);
  if (all.empty()) return;
  const auto best = std::min_element(all.begin(), all.end(),
                                     [](const Solution& a, const Solution& b) { return a.cost < b.cost; });
  for (size_t i = 0; i < n; ++i) {
    const size_t t = best->pick[i];
    if (t == kAssignNone) continue;
    bool agreed = true;
    for (const Solution& s : all) {
      if (&s == &*best || s.cost >= best->cost + std::max(margin, swapMargin)) continue;
      // Another target for this point, or this target for another point;
      // a swap of targets with another point within the wider margin.
      const bool near = s.cost < best->cost + margin;
      bool other = near && s.pick[i] != t && s.pick[i] != kAssignNone;
      for (size_t j = 0; j < n && !other; ++j)
        other = j != i && s.pick[j] == t &&
                (near || (s.pick[i] != kAssignNone && s.pick[i] == best->pick[j] &&
                          (!swapGuarded || ((*swapGuarded)[points[i]] && (*swapGuarded)[points[j]] &&
                                            (!where || AssignApart2((*where)[points[i]], (*where)[points[j]]) < nearSwap2)))));
      // A swap half of which lies beyond the gate: one of the two takes
      // the other's target and the other goes without, where taking the
      // first's target instead costs its distance, not the gate. Within
      // the wider margin at that cost, it is the swap, for both points.
      for (size_t j = 0; j < n && !other && beyond; ++j) {
        const size_t u = best->pick[j];
        if (j == i || u == kAssignNone) continue;
        if (s.pick[j] == t && s.pick[i] == kAssignNone)
          other = s.cost - gate2 + (*beyond)(points[i], u) < best->cost + swapMargin;
        else if (s.pick[i] == u && s.pick[j] == kAssignNone)
          other = s.cost - gate2 + (*beyond)(points[j], t) < best->cost + swapMargin;
      }
      if (other) {
        agreed = false;
        break;
      }
    }
    if (agreed) (*choice)[i] = t;
  }
}

const std::vector<AssignGrouping::Group>& AssignGrouping::Build(size_t points, size_t targets,
                                                                const std::vector<AssignEdge>& edges) {
  parent_.resize(points + targets);
  size_.assign(points + targets, 1);
  for (size_t i = 0; i < parent_.size(); ++i) parent_[i] = i;
  for (const AssignEdge& e : edges) {
    size_t a = Root(e.point), b = Root(points + e.target);
    if (a == b) continue;
    if (size_[a] < size_[b]) std::swap(a, b);
    parent_[b] = a;
    size_[a] += size_[b];
  }
  // Group of each root in the order of first links; the links and points
  // of each group side by side.
  groupOf_.assign(parent_.size(), kAssignNone);
  edgeStart_.clear();
  groupOfEdge_.resize(edges.size());
  for (size_t i = 0; i < edges.size(); ++i) {
    const size_t r = Root(edges[i].point);
    if (groupOf_[r] == kAssignNone) {
      groupOf_[r] = edgeStart_.size();
      edgeStart_.push_back(0);
    }
    ++edgeStart_[groupOfEdge_[i] = groupOf_[r]];
  }
  const size_t n = edgeStart_.size();
  pointStart_.assign(n + 1, 0);
  pointGroup_.assign(points, kAssignNone);
  for (size_t i = 0; i < points; ++i) {
    const size_t g = groupOf_[Root(i)];
    if (g != kAssignNone) ++pointStart_[g + 1];
    pointGroup_[i] = g;
  }
  for (size_t g = 0; g < n; ++g) pointStart_[g + 1] += pointStart_[g];
  size_t at = 0;
  for (size_t g = 0; g < n; ++g) {
    const size_t c = edgeStart_[g];
    edgeStart_[g] = at;
    at += c;
  }
  edges_.resize(edges.size());
  points_.resize(pointStart_[n]);
  fill_.assign(edgeStart_.begin(), edgeStart_.end());
  for (size_t i = 0; i < edges.size(); ++i) edges_[fill_[groupOfEdge_[i]]++] = edges[i];
  fill_.assign(pointStart_.begin(), pointStart_.end() - 1);
  for (size_t i = 0; i < points; ++i)
    if (pointGroup_[i] != kAssignNone) points_[fill_[pointGroup_[i]]++] = i;
  groups_.resize(n);
  for (size_t g = 0; g < n; ++g) {
    const size_t edgeEnd = g + 1 < n ? edgeStart_[g + 1] : edges_.size();
    groups_[g].edges = {edges_.data() + edgeStart_[g], edgeEnd - edgeStart_[g]};
    groups_[g].points = {points_.data() + pointStart_[g], pointStart_[g + 1] - pointStart_[g]};
  }
  return groups_;
}

size_t DistinctTargets(AssignEdges edges) {
  std::vector<size_t> ts;
  for (const AssignEdge& e : edges) ts.push_back(e.target);
  std::sort(ts.begin(), ts.end());
  return static_cast<size_t>(std::unique(ts.begin(), ts.end()) - ts.begin());
}

void AssignMutualClear(AssignEdges es, AssignIndices points,
                       const std::vector<size_t>& targets, const std::vector<size_t>& pointOf, double gate2,
                       double margin, AssignClearScratch* scratch, AssignChoice* chosen) {
  std::vector<AssignNearest>& ofPoint = scratch->ofPoint;
  std::vector<AssignNearest>& ofTarget = scratch->ofTarget;
  if (ofPoint.size() < pointOf.size()) ofPoint.resize(pointOf.size());
  if (ofTarget.size() < targets.size()) ofTarget.resize(targets.size());
  for (const AssignEdge& e : es) ofPoint[e.point].which = ofTarget[e.target].which = kAssignNone;
  auto note = [](AssignNearest& n, size_t other, double d2) {
    if (n.which == kAssignNone) {
      n = {d2, std::numeric_limits<double>::infinity(), other};
    } else if (d2 < n.first) {
      n.second = n.first;
      n.first = d2;
      n.which = other;
    } else {
      n.second = std::min(n.second, d2);
    }
  };
  for (const AssignEdge& e : es) {
    note(ofPoint[e.point], e.target, e.d2);
    note(ofTarget[e.target], e.point, e.d2);
  }
  for (size_t p : points) {
    const AssignNearest& d = ofPoint[p];
    if (d.which == kAssignNone) continue;
    const size_t t = d.which;
    const AssignNearest& dt = ofTarget[t];
    if (dt.which != p) continue;
    if (std::min(d.second, gate2) - d.first < margin || std::min(dt.second, gate2) - dt.first < margin) continue;
    chosen->emplace_back(static_cast<uint32_t>(targets[t]), static_cast<int>(pointOf[p]));
  }
}

} // namespace assign

} // namespace compute
} // namespace zeph
