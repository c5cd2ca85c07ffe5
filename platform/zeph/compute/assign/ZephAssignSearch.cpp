// The search for uncoded points: from each free target's ray and the rays
// of its partner images, the candidate points and their support in the
// other images (held targets against what chance puts there); the first
// that gathers targets enough becomes a point, and a candidate whose
// targets are not clearly its own counts as left out.
#include "compute/assign/ZephAssignRun.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <utility>

namespace zeph {
namespace compute {

namespace assign {

namespace {

// A candidate point that holds more images than chance would give it with
// odds below this passes the loose support.
constexpr double kAssignChanceLimit = 1e-6;

} // namespace

AssignNear AssignRun::Nearest(size_t s, double px, double py, double r) const {
  AssignNear n;
  const double r2 = r * r;
  views[s].grid.Visit(px, py, r, [&](size_t k) {
    const double d2 = AssignDistance2(TargetAt(s, k), px, py);
    if (d2 > r2) return;
    ++n.count;
    if (n.k == kAssignNone || d2 < n.d2) {
      n.second2 = n.k == kAssignNone ? n.second2 : n.d2;
      n.k = k;
      n.d2 = d2;
    } else if (d2 < n.second2) {
      n.second2 = d2;
    }
  });
  return n;
}

// Support of a candidate point: the images it falls into and those of them
// with an uncoded target (free or not) within the tolerance of its
// projection. A point on the object has one nearly everywhere; chance rays
// meeting off the object only where chance puts one. False as soon as more
// than a third of the images miss. `loose` (for the targets no point took):
// every image is counted, and a point that holds far more of them than
// chance puts there (a dot the search found in half its images) passes too.
bool AssignRun::Support(const double X[3], size_t sa, size_t sb, bool loose, int* in, int* held, double* sum,
                        bool* seldom) const {
  *seldom = false;
  *in = 2;
  *held = 2;
  *sum = 0;
  size_t misses = 0;
  double chance = 0, farthest2 = 0;
  for (size_t s = 0; s < views.size(); ++s) {
    if (s == sa || s == sb) continue;
    double px, py;
    if (!views[s].Project(X, &px, &py) || !views[s].InFrame(px, py)) continue;
    ++*in;
    chance += chanceOf[s];
    const AssignNear n = Nearest(s, px, py, tol);
    if (n.k == kAssignNone) {
      if (++misses > allowedMisses && !loose) return false;
      continue;
    }
    ++*held;
    *sum += n.d2;
    farthest2 = std::max(farthest2, n.d2);
  }
  if (3 * *held >= 2 * *in) return true;
  if (!loose) return false;
  *seldom = true;
  if (AssignChanceTail(chance, *held - 2) < kAssignChanceLimit) return true;
  // A dot the search found in few of its images (its neighbours hide it
  // in the others) still holds its targets far closer than the
  // tolerance: chance puts a target that close with the density around
  // the projections, scaled to the farthest of them (no closer than the
  // noise allows). (Fewer targets than a point needs make none anyway.)
  if (*held < needed) return false;
  double nearby = 0;
  for (size_t s = 0; s < views.size(); ++s) {
    double px, py;
    if (s != sa && s != sb && views[s].Project(X, &px, &py) && views[s].InFrame(px, py))
      nearby += TargetsAround(s, px, py);
  }
  const double reach2 = kAssignAroundTolerances * kAssignAroundTolerances * tol2;
  const double close2 = std::max(farthest2, closeFloor2);
  return AssignChanceTail(nearby * close2 / reach2, *held - 2) < kAssignChanceLimit;
}

// The usable targets within kAssignAroundTolerances tolerances of a
// projection (the point's own among them, if any).
double AssignRun::TargetsAround(size_t s, double px, double py) const {
  const double r = kAssignAroundTolerances * tol, r2 = r * r;
  double count = 0;
  views[s].grid.Visit(px, py, r, [&](size_t k) {
    if (views[s].usable[k] && AssignDistance2(TargetAt(s, k), px, py) <= r2) ++count;
  });
  return count;
}

// Members of a point: in each image the free target within the tolerance
// of its projection when no other lies within the gate (either could be
// the point's). Gathered again from the intersected point until they stop
// changing; members that no longer fit leave.
bool AssignRun::Gather(double X[3], AssignMembers* out) const {
  out->clear();
  for (int round = 0; round < 4; ++round) {
    AssignMembers m;
    for (size_t s = 0; s < views.size(); ++s) {
      double px, py;
      if (!views[s].Project(X, &px, &py) || !views[s].InFrame(px, py)) continue;
      // Two targets near: the nearer is the point's when the residuals
      // tell them apart as the final assignment asks (the margin), also
      // when the other lies beyond the gate.
      const AssignNear n = Nearest(s, px, py, std::sqrt(3.0 * tol2));
      if (n.k != kAssignNone && n.d2 <= tol2 && n.second2 - n.d2 >= 2.0 * tol2 && views[s].claim[n.k] == kAssignFree)
        m.emplace_back(static_cast<uint32_t>(s), static_cast<uint32_t>(n.k));
    }
    double Y[3];
    if (m.size() < 2 || !AssignIntersect(views, m, Y)) return false;
    AssignMembers kept;
    for (auto [s, k] : m) {
      double px, py;
      if (views[s].Project(Y, &px, &py) && AssignDistance2(TargetAt(s, k), px, py) <= tol2) kept.emplace_back(s, k);
    }
    if (kept.size() < 2) return false;
    if (kept.size() != m.size() && !AssignIntersect(views, kept, Y)) return false;
    const bool same = kept == *out;
    *out = std::move(kept);
    std::copy(Y, Y + 3, X);
    if (same) break;
  }
  return true;
}

// Targets beside the projection of a point (or of a dropped candidate)
// start no new one: they are the rays the point could not claim.
void AssignRun::Explain(const double X[3]) {
  for (size_t s = 0; s < views.size(); ++s) {
    double px, py;
    if (!views[s].Project(X, &px, &py)) continue;
    views[s].grid.Visit(px, py, gate, [&](size_t k) {
      if (AssignDistance2(TargetAt(s, k), px, py) <= gate2) views[s].explained[k] = 1;
    });
  }
}

// Whether most of the targets are pieces of a larger target's code ring
// as the images show them: smaller, by far, than a target whose ring
// band (1.2 to 3.5 of its radii) holds them. A coded target whose ring
// did not read leaves its segments to the search as small dots, found in
// few images; a dot of the crowd is as large as its neighbours. Targets
// of unknown size count as no piece.
bool AssignRun::MostlyRingPieces(const AssignMembers& m, double bandTo) const {
  size_t pieces = 0;
  for (auto [s, k] : m) {
    const Target& t = TargetAt(s, k);
    if (!(t.semiA > 0 && t.semiB > 0)) continue;
    bool piece = false;
    for (const Target& n : scene.views[views[s].index].targets) {
      const double reach = bandTo * n.semiA;
      if (&n == &t || std::fabs(n.x - t.x) > reach || std::fabs(n.y - t.y) > reach || !(n.semiB > 0) ||
          n.semiA * n.semiB < kAssignRingPieceArea * t.semiA * t.semiB)
        continue;
      const double d = std::hypot(n.x - t.x, n.y - t.y);
      piece = piece || (d > kAssignRingBandFrom * n.semiA && d < bandTo * n.semiA);
    }
    pieces += piece ? 1 : 0;
  }
  return 2 * pieces > m.size();
}

bool AssignRun::TooClose(const AssignMembers& m, const double X[3]) const {
  for (size_t i = 0; i < m.size() && i < 3; ++i) {
    const size_t s = m[i].first;
    double px, py;
    if (!views[s].Project(X, &px, &py)) continue;
    bool close = false;
    views[s].grid.Visit(px, py, gate, [&](size_t k) {
      const int f = views[s].claim[k];
      if (f == kAssignFree || !found[f].alive) return;
      const double* Y = found[f].xyz;
      close = close || std::hypot(Y[0] - X[0], Y[1] - X[1], Y[2] - X[2]) < st.minPointDistance;
    });
    if (close) return true;
  }
  return false;
}

// The images in which the target nearest to a position's projection, within
// the tolerance, is free: the targets a point there would have of its own.
int AssignRun::OwnTargets(const double X[3]) const {
  int n = 0;
  for (size_t s = 0; s < views.size(); ++s) {
    double px, py;
    if (!views[s].Project(X, &px, &py) || !views[s].InFrame(px, py)) continue;
    const AssignNear near = Nearest(s, px, py, tol);
    n += near.k != kAssignNone && views[s].claim[near.k] == kAssignFree ? 1 : 0;
  }
  return n;
}

void AssignRun::StartPoints(bool loose) {
  for (size_t sa = 0; sa < views.size(); ++sa)
    for (size_t a = 0; a < views[sa].usable.size(); ++a)
      if (views[sa].usable[a] && views[sa].claim[a] == kAssignFree && !views[sa].explained[a])
        StartFrom(sa, a, loose);
}

void AssignRun::StartFrom(size_t sa, size_t a, bool loose) {
  if (!RankCandidates(sa, a, loose)) return;
  if (TakeRankedCandidate(sa)) return;
  // A point on the object whose targets are not clearly its own in enough
  // images: counted as left out (from a target beside a point, only when
  // it is not that point).
  if (loose && OwnTargets(ranked[0].X) < needed) return;
  dropped.push_back({ranked[0].X[0], ranked[0].X[1], ranked[0].X[2]});
  Explain(ranked[0].X);
}

// The candidates of target a of image sa with their support, best first;
// false when there is none.
bool AssignRun::RankCandidates(size_t sa, size_t a, bool loose) {
  AssignView& va = views[sa];
  const Target& ta = TargetAt(sa, a);
  const double* da = va.dir[a].data();
  double t0 = 1e-6, t1 = 1e7;
  if (boxed && !AssignClip(va.centre, da, lo, hi, &t0, &t1)) return false;
  ranked.clear();
  long tries = 0;
  int bestHeld = 0, bestIn = 0;
  for (size_t sb : partners[sa]) {
    // With a limit ("Fast") the search ends at the first partner that gives
    // a candidate held in four fifths of its images, or at the limit;
    // without ("Complete") every partner's candidates are weighed.
    if (limit >= 0 && (tries >= limit || (bestHeld > 0 && bestHeld * 5 >= bestIn * 4))) break;
    AssignView& vb = views[sb];
    CollectPartnerCandidates(va, da, vb, t0, t1);
    for (size_t b : candidates) {
      if (limit >= 0 && tries >= limit) break;
      AssignCandidate c;
      double px, py;
      if (!AssignMeet(va.centre, da, vb.centre, vb.dir[b].data(), c.X)) continue;
      if (!va.Project(c.X, &px, &py) || AssignDistance2(ta, px, py) > tol2) continue;
      if (!vb.Project(c.X, &px, &py) || AssignDistance2(TargetAt(sb, b), px, py) > tol2) continue;
      ++tries;
      if (!Support(c.X, sa, sb, loose, &c.in, &c.held, &c.sum, &c.seldom) || c.held < needed) continue;
      if (c.held > bestHeld || (c.held == bestHeld && c.in < bestIn)) {
        bestHeld = c.held;
        bestIn = c.in;
      }
      ranked.push_back(c);
    }
  }
  if (ranked.empty()) return false;
  std::stable_sort(ranked.begin(), ranked.end(), [](const AssignCandidate& x, const AssignCandidate& y) {
    return x.held != y.held ? x.held > y.held : x.sum < y.sum;
  });
  return true;
}

// The part of the ray (from va along da, [t0, t1]) inside the box as seen
// by the partner vb: its free targets near that line are the candidates.
void AssignRun::CollectPartnerCandidates(const AssignView& va, const double* da, AssignView& vb, double t0, double t1) {
  double e0[3], e1[3], p0x, p0y, p1x, p1y;
  for (int i = 0; i < 3; ++i) {
    e0[i] = va.centre[i] + t0 * da[i];
    e1[i] = va.centre[i] + t1 * da[i];
  }
  const double cell = vb.grid.cell();
  size_t samples = 20000;
  if (vb.Project(e0, &p0x, &p0y) && vb.Project(e1, &p1x, &p1y))
    samples = static_cast<size_t>(std::min(20000.0, std::ceil(3.0 * std::hypot(p1x - p0x, p1y - p0y) / cell)) + 1);
  if (++stampNow == 0) {
    for (AssignView& v : views) std::fill(v.stamp.begin(), v.stamp.end(), 0u);
    stampNow = 1;
  }
  candidates.clear();
  for (size_t i = 0; i <= samples; ++i) {
    const double t = t0 + (t1 - t0) * static_cast<double>(i) / static_cast<double>(samples);
    const double P[3] = {va.centre[0] + t * da[0], va.centre[1] + t * da[1], va.centre[2] + t * da[2]};
    double px, py;
    if (!vb.Project(P, &px, &py)) continue;
    if (px < -cell || py < -cell || px > vb.width + cell || py > vb.height + cell) continue;
    vb.grid.Visit(px, py, tol + 0.5 * cell, [&](size_t k) {
      if (vb.stamp[k] == stampNow) return;
      vb.stamp[k] = stampNow;
      if (vb.claim[k] == kAssignFree) candidates.push_back(k);
    });
  }
}

// The first ranked candidate that gathers targets enough becomes a point;
// false when none does.
bool AssignRun::TakeRankedCandidate(size_t sa) {
  const AssignView& va = views[sa];
  const size_t attempts = limit >= 0 ? std::min(ranked.size(), static_cast<size_t>(std::max(1L, limit))) : ranked.size();
  for (size_t r = 0; r < attempts; ++r) {
    // A candidate no farther from a tried one than the tolerance at the
    // object gathers what that one gathered.
    bool tried = false;
    for (size_t q = 0; q < r && !tried; ++q) {
      const double* P = ranked[r].X;
      const double* Q = ranked[q].X;
      const double depth = std::hypot(P[0] - va.centre[0], P[1] - va.centre[1], P[2] - va.centre[2]);
      tried = std::hypot(P[0] - Q[0], P[1] - Q[1], P[2] - Q[2]) <
              0.5 * tol * depth * std::max(va.pixW, va.pixH) / std::fabs(va.cam[kCk]);
    }
    if (tried) continue;
    AssignMembers members;
    double X[3] = {ranked[r].X[0], ranked[r].X[1], ranked[r].X[2]};
    if (!Gather(X, &members) || static_cast<int>(members.size()) < needed || TooClose(members, X)) continue;
    if (ranked[r].seldom && MostlyRingPieces(members)) continue;
    const int id = static_cast<int>(found.size());
    for (auto [s, k] : members) views[s].claim[k] = id;
    AssignPoint p;
    p.members = std::move(members);
    std::copy(X, X + 3, p.xyz);
    found.push_back(std::move(p));
    Explain(X);
    return true;
  }
  return false;
}

// Targets beside a point's first, rough place were taken for its own and
// started nothing. Once the points and the camera are adjusted and the
// tolerance has narrowed, the free targets no point (nor a candidate
// left out) explains any more start points as the first start did: a
// twin whose targets all lay beside its neighbour's first place.
void AssignRun::StartBesideNeighbours() {
  for (AssignView& v : views) std::fill(v.explained.begin(), v.explained.end(), 0);
  for (const AssignPoint& p : found)
    if (p.alive) Explain(p.xyz);
  for (const std::array<double, 3>& d : dropped) Explain(d.data());
  StartPoints(false);
}

} // namespace assign

} // namespace compute
} // namespace zeph
