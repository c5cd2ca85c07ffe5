// Points seen in few of the images they fall into (a dot its neighbours
// hide elsewhere): from pairs of free rays that no point explains, once the
// camera is adjusted and the noise known, a candidate becomes a point only
// where chance would put its targets that close too rarely; candidates in
// between count among the points left out.
#include "compute/assign/ZephAssignRun.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zeph {
namespace compute {

namespace assign {

namespace {

// A point seen in few images (StartSeldomPoints) holds its targets within
// this many noises of its projections, and the candidates weighed pass by
// chance fewer than this many times.
constexpr double kAssignSeldomSigmas = 5.0;
constexpr double kAssignSeldomExpected = 0.1;

// Candidates that pass by chance this many times or more over the round
// are what chance makes; those between the two are points that could not
// be told from chance, and count among the points left out.
constexpr double kAssignSeldomChance = 1.0;

// Such a point is no piece of a ring out to this many radii of the larger
// target (a dot whose ring did not read shows a smaller dot than it is).
constexpr double kAssignSeldomRingBandTo = 4.5;

// The sizes of the dot its targets show (the major semi-axis times the
// distance) agree within this ratio: two dots that touch on the object
// show a blob that is larger in some images than in others.
constexpr double kAssignSeldomSizeSpread = 1.15;

} // namespace

// The free targets nearest a position's projection within the tolerance
// in every image it falls into, intersected until they stop changing;
// false when they are fewer than three.
bool AssignRun::GatherSeldom(SeldomCandidate* c) const {
  for (int round = 0; round < 4; ++round) {
    AssignMembers m;
    for (size_t s = 0; s < views.size(); ++s) {
      double px, py;
      if (!views[s].Project(c->X, &px, &py) || !views[s].InFrame(px, py)) continue;
      size_t best = kAssignNone;
      double bestD2 = tol2;
      views[s].grid.Visit(px, py, tol, [&](size_t k) {
        const double d2 = AssignDistance2(TargetAt(s, k), px, py);
        if (views[s].usable[k] && views[s].claim[k] == kAssignFree && !besidePoint[s][k] && d2 <= bestD2) {
          best = k;
          bestD2 = d2;
        }
      });
      if (best != kAssignNone) m.emplace_back(static_cast<uint32_t>(s), static_cast<uint32_t>(best));
    }
    double Y[3];
    if (m.size() < 3 || !AssignIntersect(views, m, Y)) return false;
    std::copy(Y, Y + 3, c->X);
    const bool same = m == c->members;
    c->members = std::move(m);
    if (same) break;
  }
  // A free target that chance put within the tolerance of one of its
  // projections pulls it off its own: the farthest leaves while it lies
  // beyond what the noise allows.
  const double close2 = kAssignSeldomSigmas * kAssignSeldomSigmas * noise * noise;
  while (c->members.size() > 3) {
    size_t worst = 0;
    double worst2 = 0;
    for (size_t i = 0; i < c->members.size(); ++i) {
      const auto [s, k] = c->members[i];
      double px, py;
      if (!views[s].Project(c->X, &px, &py)) return false;
      const double d2 = AssignDistance2(TargetAt(s, k), px, py);
      if (d2 > worst2) {
        worst2 = d2;
        worst = i;
      }
    }
    AssignMembers fewer = c->members;
    fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(worst));
    double Y[3];
    if (worst2 <= close2 || !AssignIntersect(views, fewer, Y)) break;
    c->members = std::move(fewer);
    std::copy(Y, Y + 3, c->X);
  }
  c->worst2 = 0;
  double smallest = std::numeric_limits<double>::infinity(), largest = 0;
  for (auto [s, k] : c->members) {
    const AssignView& v = views[s];
    const Target& t = TargetAt(s, k);
    double px, py;
    if (!v.Project(c->X, &px, &py)) return false;
    c->worst2 = std::max(c->worst2, AssignDistance2(t, px, py));
    // The dot's radius at the object: its ellipse's major semi-axis at
    // the distance of the point.
    const double size = t.semiA * std::hypot(c->X[0] - v.centre[0], c->X[1] - v.centre[1], c->X[2] - v.centre[2]);
    smallest = std::min(smallest, size);
    largest = std::max(largest, size);
  }
  c->spread = smallest > 0 && std::isfinite(largest) ? largest / smallest : 0;
  return true;
}

// Points seen in few of the images they fall into (a dot its neighbours
// hide elsewhere), once the camera is adjusted and the noise known: the
// loose support weighs their images against every target around, and
// three rays of a crowd meet within a tolerance of 2 px by chance all
// too often. Here only the targets no point took count, and of them only
// those beside no point (nor a point left out) start one or join it:
// every pair of such rays that meet makes a
// candidate, and one becomes a point when its targets lie within
// kAssignSeldomSigmas noises of its projections, show the dot at one size
// (kAssignSeldomSizeSpread), and the free targets around them put one
// that close by chance so rarely that, over all the pairs weighed, fewer
// than kAssignSeldomExpected chance points would pass. Pieces of a ring
// make none. Candidates between that and what chance makes
// (kAssignSeldomChance), or whose sizes disagree, are kept for the count
// of the points left out (CountDoubtfulSeldom). Returns how many points
// it made.
int AssignRun::StartSeldomPoints() {
  // Rays that meet within the noise tell a point from chance only where
  // the noise lies well below the tolerance.
  if (!(noise > 0) || kAssignSeldomSigmas * noise > 0.5 * tol) return 0;
  MarkBesidePoints();
  std::vector<SeldomCandidate> pool;
  std::set<AssignMembers> seen;
  double trials = 0;
  for (size_t sa = 0; sa < views.size(); ++sa)
    for (size_t a = 0; a < views[sa].usable.size(); ++a)
      if (views[sa].usable[a] && views[sa].claim[a] == kAssignFree && !besidePoint[sa][a])
        trials += CollectSeldom(sa, a, &seen, &pool);
  std::sort(pool.begin(), pool.end(), [](const SeldomCandidate& x, const SeldomCandidate& y) {
    return x.members.size() != y.members.size() ? x.members.size() > y.members.size() : x.worst2 < y.worst2;
  });
  const double close2 = kAssignSeldomSigmas * kAssignSeldomSigmas * noise * noise;
  const double reach2 = kAssignAroundTolerances * kAssignAroundTolerances * tol2;
  int made = 0;
  for (SeldomCandidate& c : pool) {
    const int held = static_cast<int>(c.members.size());
    if (held < needed || c.worst2 > close2 || MostlyRingPieces(c.members, kAssignSeldomRingBandTo)) continue;
    c.around = FreeTargetsAround(c.X);
    const double expected = trials * AssignChanceTail(c.around * std::max(c.worst2, noise * noise) / reach2, held - 2);
    if (expected >= kAssignSeldomChance) continue;
    if (expected >= kAssignSeldomExpected || c.spread > kAssignSeldomSizeSpread) {
      doubtfulSeldom.push_back(std::move(c));
      continue;
    }
    bool free = true;
    for (auto [s, k] : c.members) free = free && views[s].claim[k] == kAssignFree;
    if (!free || TooClose(c.members, c.X)) continue;
    const int id = static_cast<int>(found.size());
    for (auto [s, k] : c.members) views[s].claim[k] = id;
    AssignPoint p;
    p.members = c.members;
    std::copy(c.X, c.X + 3, p.xyz);
    found.push_back(std::move(p));
    madeSeldom.emplace_back(static_cast<size_t>(id), c);
    ++made;
  }
  return made;
}

// What the round for points seen in few images leaves out: each point it
// made that went again (a neighbour took one of its few targets), unless a
// point counted as left out took its targets, and each candidate it
// refused whose targets no point took in the end, once and none on the
// targets of one counted before: points on the object or rays that met by
// chance, which no test tells apart. They count among the points left
// out, as many as there may be.
void AssignRun::CountDoubtfulSeldom() {
  std::vector<std::vector<char>> taken(views.size()), counted(views.size());
  for (size_t s = 0; s < views.size(); ++s) {
    taken[s].resize(views[s].usable.size());
    for (size_t k = 0; k < taken[s].size(); ++k) taken[s][k] = !views[s].usable[k] || views[s].claim[k] != kAssignFree;
    counted[s].assign(taken[s].size(), 0);
  }
  for (const std::array<double, 3>& X : leftOut)
    for (size_t s = 0; s < views.size(); ++s) {
      double px, py;
      if (!views[s].Project(X.data(), &px, &py) || !views[s].InFrame(px, py)) continue;
      const size_t k = NearestFree(taken, s, px, py);
      if (k != kAssignNone) taken[s][k] = counted[s][k] = 1;
    }
  int count = 0;
  auto note = [&](const SeldomCandidate& c) {
    for (auto [s, k] : c.members) taken[s][k] = counted[s][k] = 1;
    scene.droppedAt.push_back({c.X[0], c.X[1], c.X[2]});
    ++count;
  };
  for (const auto& [id, c] : madeSeldom) {
    if (found[id].alive) continue;
    bool mine = true;
    for (auto [s, k] : c.members) mine = mine && !counted[s][k];
    if (mine) note(c);
  }
  for (const SeldomCandidate& c : doubtfulSeldom) {
    bool free = true;
    for (auto [s, k] : c.members) free = free && !taken[s][k];
    if (free) note(c);
  }
  if (count == 0) return;
  scene.droppedPoints += count;
  scene.notes.push_back("Assignment: " + std::to_string(count) +
                        " candidates for points seen in few images could not be told from rays that meet by chance "
                        "or lost targets to their neighbours and were left out: up to as many points are missing");
}

// The free targets within kAssignAroundTolerances tolerances of a
// position's projections, in every image it falls into.
double AssignRun::FreeTargetsAround(const double X[3]) const {
  const double r = kAssignAroundTolerances * tol, r2 = r * r;
  double count = 0;
  for (size_t s = 0; s < views.size(); ++s) {
    double px, py;
    if (!views[s].Project(X, &px, &py) || !views[s].InFrame(px, py)) continue;
    views[s].grid.Visit(px, py, r, [&](size_t k) {
      if (views[s].usable[k] && views[s].claim[k] == kAssignFree && AssignDistance2(TargetAt(s, k), px, py) <= r2)
        count += 1;
    });
  }
  return count;
}

// The free targets beside the projection (within the gate) of a point
// in an image where it holds none, or of a point left out: a target its
// point lost to a neighbour, or a neighbour's that no image tells apart
// from it, and no point of its own (a plate seen everywhere leaves only
// such targets free).
void AssignRun::MarkBesidePoints() {
  besidePoint.resize(views.size());
  for (size_t s = 0; s < views.size(); ++s) besidePoint[s].assign(views[s].usable.size(), 0);
  std::vector<char> holds(views.size(), 0);
  const double close2 = kAssignSeldomSigmas * kAssignSeldomSigmas * noise * noise;
  std::vector<size_t> near;
  // With `placed` (a point placed from all its rays), one free target
  // alone within the noise of its projection is the point's own lost
  // target, and a target beyond the noise beside it is a neighbour's
  // (two dots that overlap in this image): that one may start a point.
  auto mark = [&](const double X[3], bool placed) {
    for (size_t s = 0; s < views.size(); ++s) {
      double px, py;
      if (holds[s] || !views[s].Project(X, &px, &py) || !views[s].InFrame(px, py)) continue;
      near.clear();
      size_t own = kAssignNone;
      int within = 0;
      views[s].grid.Visit(px, py, gate, [&](size_t k) {
        if (views[s].claim[k] != kAssignFree) return;
        const double d2 = AssignDistance2(TargetAt(s, k), px, py);
        if (d2 > gate2) return;
        near.push_back(k);
        if (d2 <= close2) {
          own = k;
          ++within;
        }
      });
      if (placed && within == 1) {
        besidePoint[s][own] = 1;
        continue;
      }
      for (size_t k : near) besidePoint[s][k] = 1;
    }
  };
  for (const AssignPoint& p : found) {
    if (!p.alive) continue;
    std::fill(holds.begin(), holds.end(), 0);
    for (auto [s, k] : p.members) holds[s] = 1;
    mark(p.xyz, true);
  }
  // A point left out stands where a blend of rays may have put it.
  std::fill(holds.begin(), holds.end(), 0);
  for (const std::array<double, 3>& X : leftOut) mark(X.data(), false);
}

// The candidates of free target a of image sa (its ray met with the free
// rays of every other image) that gather three free targets or more, each
// set of targets once; returns how many pairs of rays met. Not only the
// partners: a dot seen in three images next to each other in the
// sequence (the template's minimum) has no partner among them, and the
// targets left this late are few.
double AssignRun::CollectSeldom(size_t sa, size_t a, std::set<AssignMembers>* seen,
                                std::vector<SeldomCandidate>* pool) {
  AssignView& va = views[sa];
  const Target& ta = TargetAt(sa, a);
  const double* da = va.dir[a].data();
  double t0 = 1e-6, t1 = 1e7;
  if (boxed && !AssignClip(va.centre, da, lo, hi, &t0, &t1)) return 0;
  double trials = 0;
  for (size_t sb = 0; sb < views.size(); ++sb) {
    if (sb == sa) continue;
    AssignView& vb = views[sb];
    CollectPartnerCandidates(va, da, vb, t0, t1);
    for (size_t b : candidates) {
      if (besidePoint[sb][b]) continue;
      SeldomCandidate c;
      double px, py;
      if (!AssignMeet(va.centre, da, vb.centre, vb.dir[b].data(), c.X)) continue;
      if (!va.Project(c.X, &px, &py) || AssignDistance2(ta, px, py) > tol2) continue;
      if (!vb.Project(c.X, &px, &py) || AssignDistance2(TargetAt(sb, b), px, py) > tol2) continue;
      // A pair of rays counts once, though each image is the other's
      // partner.
      if (sa < sb) ++trials;
      if (!GatherSeldom(&c)) continue;
      AssignMembers key = c.members;
      std::sort(key.begin(), key.end());
      if (seen->insert(std::move(key)).second) pool->push_back(std::move(c));
    }
  }
  return trials;
}

} // namespace assign

} // namespace compute
} // namespace zeph
