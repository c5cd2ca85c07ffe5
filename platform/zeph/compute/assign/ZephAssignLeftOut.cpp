// What the run leaves out: points too thin to stand dropped, and the points
// left out counted and placed from the free targets they leave (a kept
// point's own first, then the dropped candidates, then neighbours hidden
// beside a point), for the note and for the rivals after the adjustment.
#include "compute/assign/ZephAssignRun.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zeph {
namespace compute {

namespace assign {

// Points left with too few rays of their own were real but could not be
// told apart from their neighbours: dropped, and counted.
void AssignRun::DropThinPoints() {
  for (AssignPoint& p : found) {
    if (!p.alive || p.kept || static_cast<int>(p.members.size()) >= needed) continue;
    p.alive = false;
    for (auto [s, k] : p.members) views[s].claim[k] = kAssignFree;
    dropped.push_back({p.xyz[0], p.xyz[1], p.xyz[2]});
    p.members.clear();
  }
}

// The points left out, counted from the free targets they leave: each
// candidate that was dropped (best supported first) takes, in every image,
// the free target nearest its projection within the gate that no
// counted point took yet, and counts once for each time it finds targets
// enough (twins no image tells apart leave two targets per image and
// count twice), when they are two thirds of the images it falls into.
void AssignRun::CountLeftOut() {
  FindLeftOut();
  scene.droppedPoints = static_cast<int>(leftOut.size());
  scene.droppedAt = leftOut;
  if (scene.droppedPoints > 0)
    scene.notes.push_back("Assignment: " + std::to_string(scene.droppedPoints) +
                          " points could not be told apart from their neighbours in enough images and were left out");
}

// The points left out (`leftOut`), from the targets no point holds.
void AssignRun::FindLeftOut() {
  std::vector<std::vector<char>> taken(views.size());
  for (size_t s = 0; s < views.size(); ++s) {
    taken[s].resize(views[s].usable.size());
    for (size_t k = 0; k < taken[s].size(); ++k) taken[s][k] = !views[s].usable[k] || views[s].claim[k] != kAssignFree;
  }
  TakeForKeptPoints(&taken);
  leftOut = PlaceDropped(&taken);
  PlaceHiddenNeighbours(&taken, &leftOut);
}

// Free targets near a point's projection in an image where it holds a
// target of its own are another point's: a neighbour that no target
// started (its targets lay beside the point's everywhere). Placed where
// such a target's ray meets the free targets of the other images, it
// counts as left out when it holds free targets in two thirds of the
// images it falls into and the images tell it from the point.
void AssignRun::PlaceHiddenNeighbours(std::vector<std::vector<char>>* taken,
                                      std::vector<std::array<double, 3>>* placed) {
  const size_t count = found.size();
  AssignMembers members;
  for (size_t f = 0; f < count; ++f) {
    const AssignPoint& p = found[f];
    if (!p.alive) continue;
    for (int attempt = 0; attempt < 2; ++attempt) {
      // The free target nearest the point in the images where it holds one.
      size_t sa = kAssignNone, a = kAssignNone;
      double nearest = gate2;
      for (const auto& member : p.members) {
        const size_t s = member.first;
        double px, py;
        if (!views[s].Project(p.xyz, &px, &py)) continue;
        views[s].grid.Visit(px, py, gate, [&](size_t j) {
          const double d2 = AssignDistance2(TargetAt(s, j), px, py);
          if (!(*taken)[s][j] && d2 <= nearest) {
            nearest = d2;
            sa = s;
            a = j;
          }
        });
      }
      // A few candidates are enough: the neighbour lies beside the point.
      const long wholeLimit = limit;
      limit = wholeLimit >= 0 ? std::min(wholeLimit, 20L) : 20L;
      const bool any = sa != kAssignNone && RankCandidates(sa, a, false);
      limit = wholeLimit;
      if (!any) break;
      bool placedOne = false;
      for (size_t r = 0; r < ranked.size() && r < 8 && !placedOne; ++r) {
        double X[3] = {ranked[r].X[0], ranked[r].X[1], ranked[r].X[2]};
        int in = 0;
        for (int round = 0; round < 3; ++round) {
          members.clear();
          in = 0;
          for (size_t s = 0; s < views.size(); ++s) {
            double px, py;
            if (!views[s].Project(X, &px, &py) || !views[s].InFrame(px, py)) continue;
            ++in;
            const size_t best = NearestFree(*taken, s, px, py);
            if (best != kAssignNone && AssignDistance2(TargetAt(s, best), px, py) <= tol2)
              members.emplace_back(static_cast<uint32_t>(s), static_cast<uint32_t>(best));
          }
          double Y[3];
          if (members.size() < 2 || !AssignIntersect(views, members, Y)) break;
          std::copy(Y, Y + 3, X);
        }
        if (static_cast<int>(members.size()) < std::max(needed, (2 * in + 2) / 3) || SameInImages(X, p.xyz))
          continue;
        for (auto [s, k] : members) (*taken)[s][k] = 1;
        placed->push_back({X[0], X[1], X[2]});
        placedOne = true;
      }
      if (!placedOne) break;
    }
  }
}

// The target nearest a projection within the gate that nothing took.
size_t AssignRun::NearestFree(const std::vector<std::vector<char>>& taken, size_t s, double px, double py) const {
  size_t best = kAssignNone;
  double bestD2 = gate2;
  views[s].grid.Visit(px, py, gate, [&](size_t k) {
    const double d2 = AssignDistance2(TargetAt(s, k), px, py);
    if (!taken[s][k] && d2 <= bestD2) {
      best = k;
      bestD2 = d2;
    }
  });
  return best;
}

// A kept point stands for one target in every image it falls into: where
// it holds none, the nearest free one is its own.
void AssignRun::TakeForKeptPoints(std::vector<std::vector<char>>* taken) const {
  std::vector<char> holds(views.size());
  for (const AssignPoint& p : found) {
    if (!p.alive || p.pinned) continue;
    std::fill(holds.begin(), holds.end(), 0);
    for (auto [s, k] : p.members) holds[s] = 1;
    for (size_t s = 0; s < views.size(); ++s) {
      double px, py;
      if (holds[s] || !views[s].Project(p.xyz, &px, &py) || !views[s].InFrame(px, py)) continue;
      const size_t best = NearestFree(*taken, s, px, py);
      if (best != kAssignNone) (*taken)[s][best] = 1;
    }
  }
}

// Each counted point where the free targets it took meet (where the
// candidate stood when they do not).
std::vector<std::array<double, 3>> AssignRun::PlaceDropped(std::vector<std::vector<char>>* taken) const {
  std::vector<std::pair<int, size_t>> order; // free targets near it (negated), index
  for (size_t i = 0; i < dropped.size(); ++i) order.emplace_back(-OwnTargets(dropped[i].data()), i);
  std::sort(order.begin(), order.end());
  std::vector<std::array<double, 3>> placed;
  AssignMembers members;
  AssignMembers nearer;
  for (const auto& [negOwn, i] : order) {
    const double* d = dropped[i].data();
    for (;;) {
      int in = GatherFree(*taken, d, &members);
      // Twins: once one is counted, the other's targets lie beside the
      // candidate, often beyond the gate; where they meet, the gate
      // holds them.
      double X[3] = {d[0], d[1], d[2]};
      if (static_cast<int>(members.size()) >= needed && AssignIntersect(views, members, X)) {
        const int inNearer = GatherFree(*taken, X, &nearer);
        if (nearer.size() > members.size()) {
          members.swap(nearer);
          in = inNearer;
        }
      }
      // What is left of a point counted already is a few of its images.
      if (static_cast<int>(members.size()) < std::max(needed, (2 * in + 2) / 3)) break;
      for (auto [s, k] : members) (*taken)[s][k] = 1;
      if (!AssignIntersect(views, members, X)) std::copy(d, d + 3, X);
      placed.push_back({X[0], X[1], X[2]});
    }
  }
  return placed;
}

// Per image that `X` falls into, the free target nearest its projection
// within the gate; returns how many images it falls into.
int AssignRun::GatherFree(const std::vector<std::vector<char>>& taken, const double X[3],
                          AssignMembers* members) const {
  members->clear();
  int in = 0;
  for (size_t s = 0; s < views.size(); ++s) {
    double px, py;
    if (!views[s].Project(X, &px, &py) || !views[s].InFrame(px, py)) continue;
    ++in;
    const size_t best = NearestFree(taken, s, px, py);
    if (best != kAssignNone) members->emplace_back(static_cast<uint32_t>(s), static_cast<uint32_t>(best));
  }
  return in;
}

} // namespace assign

} // namespace compute
} // namespace zeph
