// The assignment kept from an earlier run: the targets' earlier point
// numbers remembered and restored, the kept points seeded from their earlier
// rays, and which rays of the images added each kept point takes (its own,
// a neighbour's set, or none), with the rules for twins a few millimetres
// apart that an earlier run may have taken for each other.
#include "compute/assign/ZephAssignRun.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace zeph {
namespace compute {

namespace assign {

namespace {

// A kept point's earlier rays agree with a set of rays of the images added
// when placing it where all of them meet raises their misfit, and that of
// the set, by less than this each (squared noises: chi-square of three
// degrees of freedom, odds of some 1 : 60,000), or every ray lies within
// the tolerance of that place.
constexpr double kAssignKeptShift = 25.0;

// A point of the other rays within this many gates (in the object, at the
// object's scale) of a kept one may be the same dot seen in the images added.
constexpr double kAssignKeptReach = 4.0;

// One set of rays is clearly a kept point's rather than another when it
// raises the misfit by this much less (squared noises).
constexpr double kAssignKeptMargin = 9.0;

// The set a kept point weighs that is no point's: the free targets beside
// it (AssignRun::GatherBesideKept).
constexpr size_t kAssignGathered = static_cast<size_t>(-2);

} // namespace

// The uncoded targets' point numbers before this run; none is kept that
// a coded or reference point holds now.
void AssignRun::RememberPrevious() {
  if (!st.keepAssignment || st.codedOnly) return;
  std::set<int> taken;
  for (const ControlPoint& c : scene.control) taken.insert(c.number);
  for (const View& v : scene.views)
    for (const Target& t : v.targets)
      if (t.coded) taken.insert(t.number);
  previous.resize(scene.views.size());
  for (size_t i = 0; i < scene.views.size(); ++i) {
    previous[i].assign(scene.views[i].targets.size(), kNoPoint);
    for (size_t k = 0; k < previous[i].size(); ++k) {
      const Target& t = scene.views[i].targets[k];
      if (!t.coded && t.point != kNoPoint && !taken.count(t.point)) previous[i][k] = t.point;
    }
  }
}

// Every target keeps the number it held, also in images this run could
// not orient and of points it could not place; the scene keeps which
// targets those are for the adjustment.
void AssignRun::RestorePrevious() {
  for (size_t i = 0; i < previous.size() && i < scene.views.size(); ++i)
    for (size_t k = 0; k < previous[i].size() && k < scene.views[i].targets.size(); ++k)
      if (previous[i][k] != kNoPoint) {
        scene.views[i].targets[k].point = previous[i][k];
        scene.keptRays[previous[i][k]].emplace_back(i, k);
      }
}

// The points of the previous assignment first, each with the targets it
// held in the oriented images, placed where their rays meet; their
// targets are theirs for good, and their neighbours start no new point.
void AssignRun::SeedKeptPoints() {
  if (previous.empty()) return;
  std::map<int, AssignMembers> byNumber;
  for (size_t s = 0; s < views.size(); ++s) {
    const std::vector<int>& before = previous[views[s].index];
    for (size_t k = 0; k < before.size() && k < views[s].usable.size(); ++k)
      if (before[k] != kNoPoint && views[s].usable[k])
        byNumber[before[k]].emplace_back(static_cast<uint32_t>(s), static_cast<uint32_t>(k));
  }
  for (auto& [number, members] : byNumber) {
    double X[3];
    if (!AssignIntersect(views, members, X)) continue;
    const int id = static_cast<int>(found.size());
    for (auto [s, k] : members) views[s].claim[k] = views[s].keptBy[k] = id;
    AssignPoint p;
    p.kept = true;
    p.number = number;
    p.members = std::move(members);
    std::copy(X, X + 3, p.xyz);
    found.push_back(std::move(p));
    Explain(X);
  }
}

// A kept point placed by a few earlier rays may lie a few millimetres off
// its dot: too far for the images added to give it the dot's targets
// (its twin's lie as near), yet near enough that those targets started no
// point of their own. They stay free, and the point, lacking a target
// where they lie, would go once adjusted though its rays are right. When
// it holds targets in fewer than a third of the images it falls into,
// each of its free neighbours (or of the targets it gained) in the images
// where its earlier rays are not starts a set: in every such image the
// target nearest to where the set and the earlier rays meet, within the
// tolerance and clear of the next by the margin, again until the set
// stays. The sets of enough targets, one per spot the images tell apart
// and none on a spot another point of the images added stands on, go
// into *sets with where they meet the earlier rays; false when it is no
// such point. SettleKeptPoints weighs them as any other set.
bool AssignRun::GatherBesideKept(size_t f, const AssignMembers& own, const double X[3],
                                 std::vector<std::pair<AssignMembers, std::array<double, 3>>>* sets) const {
  sets->clear();
  const double reach = kAssignKeptReach * gate * mmPerPixel;
  if (!(reach > 0)) return false;
  std::vector<size_t> near;
  for (size_t g = 0; g < found.size(); ++g)
    if (g != f && found[g].alive && !found[g].kept && static_cast<int>(found[g].members.size()) >= needed &&
        std::hypot(X[0] - found[g].xyz[0], X[1] - found[g].xyz[1], X[2] - found[g].xyz[2]) <= reach)
      near.push_back(g);
  std::vector<char> earlier(views.size(), 0), holds(views.size(), 0);
  for (auto [s, k] : own) earlier[s] = 1;
  for (auto [s, k] : found[f].members) holds[s] = 1;
  int in = 0, lacking = 0;
  for (size_t s = 0; s < views.size(); ++s) {
    double px, py;
    if (!views[s].Project(X, &px, &py) || !views[s].InFrame(px, py)) continue;
    ++in;
    lacking += holds[s] ? 0 : 1;
  }
  if (lacking <= 2 * (in - lacking)) return false;
  // A target the point may take: free, or one it gained.
  auto open = [&](size_t s, size_t k) {
    return views[s].usable[k] && views[s].keptBy[k] == kAssignFree &&
           (views[s].claim[k] == kAssignFree || views[s].claim[k] == static_cast<int>(f));
  };
  const double around = kAssignKeptReach * gate;
  for (size_t s0 = 0; s0 < views.size(); ++s0) {
    double px, py;
    if (earlier[s0] || !views[s0].Project(X, &px, &py) || !views[s0].InFrame(px, py)) continue;
    std::vector<size_t> seeds;
    views[s0].grid.Visit(px, py, around, [&](size_t k) {
      if (open(s0, k) && AssignDistance2(TargetAt(s0, k), px, py) <= around * around) seeds.push_back(k);
    });
    for (size_t seed : seeds) {
      AssignMembers set{{static_cast<uint32_t>(s0), static_cast<uint32_t>(seed)}};
      double Y[3];
      for (int round = 0; round < 4; ++round) {
        AssignMembers both = own;
        both.insert(both.end(), set.begin(), set.end());
        if (!AssignIntersect(views, both, Y)) break;
        AssignMembers next;
        for (size_t s = 0; s < views.size(); ++s) {
          double qx, qy;
          if (earlier[s] || !views[s].Project(Y, &qx, &qy) || !views[s].InFrame(qx, qy)) continue;
          const AssignNear n = Nearest(s, qx, qy, std::sqrt(3.0 * tol2));
          if (n.k != kAssignNone && n.d2 <= tol2 && n.second2 - n.d2 >= 2.0 * tol2 && open(s, n.k))
            next.emplace_back(static_cast<uint32_t>(s), static_cast<uint32_t>(n.k));
        }
        if (next.empty() || next == set) break;
        set = std::move(next);
      }
      if (static_cast<int>(set.size()) < needed) continue;
      AssignMembers both = own;
      both.insert(both.end(), set.begin(), set.end());
      if (!AssignIntersect(views, both, Y)) continue;
      // A spot a point stands on already: its own rays are weighed.
      if (std::any_of(near.begin(), near.end(), [&](size_t g) { return SameInImages(found[g].xyz, Y); })) continue;
      const std::array<double, 3> at = {Y[0], Y[1], Y[2]};
      auto same = std::find_if(sets->begin(), sets->end(),
                               [&](const auto& e) { return e.first == set || SameInImages(e.second.data(), Y); });
      if (same == sets->end()) sets->emplace_back(std::move(set), at);
      else if (set.size() > same->first.size()) *same = {std::move(set), at};
    }
  }
  return true;
}

// Twins a few millimetres apart, each measured in few images: the kept
// point's earlier rays (its dot's) may meet nearer the twin's dot than
// their own, so that the twin's targets of the images added fit them
// best, while the twin, a point of that dot's targets in the same few
// images, holds none of the images added. The two are settled together:
// the kept point takes another of its sets instead of its best when its
// twin, holding no target in the images of either set, fits the best, and
// the two raises (the kept point's on the other set, the twin's on the
// best) fall short of the other way round by the margin; a twin that fits
// only the best counts so too. The set the kept point takes instead, or
// null.
const AssignRun::KeptChoice* AssignRun::TwinTakesBest(const std::vector<KeptChoice>& tried, size_t bestOf,
                                                      const AssignMembers& bestSet, double bestRaise,
                                                      const std::vector<KeptTwin>& twins) const {
  if (bestOf == kAssignNone) return nullptr;
  auto lacks = [&](const KeptTwin& t, const AssignMembers& set) {
    std::vector<char> in(views.size(), 0);
    for (auto [s, k] : set) in[s] = 1;
    return std::none_of(t.rays.begin(), t.rays.end(), [&](const auto& m) { return in[m.first] != 0; });
  };
  const KeptChoice* chosen = nullptr;
  double cheapest = std::numeric_limits<double>::infinity();
  for (const KeptTwin& t : twins) {
    if (!lacks(t, bestSet)) continue;
    double Y[3];
    const double takesBest = KeptSetRaise(t.rays, t.misfit, bestSet, Y);
    if (!std::isfinite(takesBest)) continue;
    for (const KeptChoice& c : tried) {
      if (c.of == t.of || c.set == bestSet || !lacks(t, c.set)) continue;
      const double takesOther = KeptSetRaise(t.rays, t.misfit, c.set, Y);
      const double swapped = c.raise + takesBest;
      if (swapped + kAssignKeptMargin <= bestRaise + takesOther && swapped < cheapest) {
        cheapest = swapped;
        chosen = &c;
      }
    }
  }
  return chosen;
}

// Whether a kept point placed at X on its earlier rays and a set of the
// images added lies on neither dot: beyond the tolerance of one of its
// earlier targets and of one of the set's, the set itself drawn off
// where it meets alone by the margin. Its earlier rays, mostly its own
// dot's and one its twin's (a weak earlier run took the two for each
// other in one image), then fit the twin's targets of the images added
// as well as any, and taking them would fuse the two dots; it keeps its
// earlier rays alone. (A set that stays where it meets alone is the
// dot's: the adjustment then tells which earlier ray was the twin's.)
bool AssignRun::LiesOnNeitherDot(const AssignMembers& own, const AssignMembers& set, const double X[3]) const {
  auto beyond = [&](const AssignMembers& rays) {
    return std::any_of(rays.begin(), rays.end(), [&](const auto& m) {
      double px, py;
      return !views[m.first].Project(X, &px, &py) || AssignDistance2(TargetAt(m.first, m.second), px, py) > tol2;
    });
  };
  double alone[3];
  int dof;
  return beyond(own) && beyond(set) && AssignIntersect(views, set, alone) &&
         Misfit(set, X, &dof) - Misfit(set, alone, &dof) >= kAssignKeptMargin;
}

// The raise of the misfit of `rays` (`base` where they meet alone) and of
// a set's own when a point is placed on both, in squared noises, into *Y
// where it lies; infinite where a ray leaves the gate, or where either
// raise exceeds the shift a kept point may take and a ray lies beyond the
// tolerance. Rays that all meet within the tolerance are one point's as a
// fresh assignment joins them: in real photographs the rays of a dot seen
// at a slant, or of one the camera model fits less well, miss each other
// by many times the noise the others show (a hundredth of a pixel), and
// the set of the images added would otherwise make a second point of the
// dot beside the kept one.
double AssignRun::KeptSetRaise(const AssignMembers& rays, double base, const AssignMembers& set, double Y[3]) const {
  const double none = std::numeric_limits<double>::infinity();
  if (set.empty()) return none;
  // A set of one ray, or of rays that fix no point, fits itself anywhere.
  double alone[3];
  const bool placed = AssignIntersect(views, set, alone);
  AssignMembers both = rays;
  both.insert(both.end(), set.begin(), set.end());
  if (!AssignIntersect(views, both, Y)) return none;
  bool withinTolerance = true;
  for (auto [s, k] : both) {
    double px, py;
    if (!views[s].Project(Y, &px, &py) || AssignDistance2(TargetAt(s, k), px, py) > gate2) return none;
    withinTolerance = withinTolerance && AssignDistance2(TargetAt(s, k), px, py) <= tol2;
  }
  int dof;
  const double raysRaise = Misfit(rays, Y, &dof) - base;
  const double setRaise = Misfit(set, Y, &dof) - (placed ? Misfit(set, alone, &dof) : 0.0);
  const bool shiftsLittle = raysRaise <= kAssignKeptShift && setRaise <= kAssignKeptShift;
  return shiftsLittle || withinTolerance ? raysRaise + setRaise : none;
}

// Which rays of the images added a kept point takes: its own (those it
// gained), or those of a point of the other rays nearby (its earlier rays,
// a few, may have placed it too far off its dot for the images added to
// find it, or beside its twin's). Each set is weighed by how far placing
// the point on it and its earlier rays together raises their misfit; the
// best set is taken when it is clearly the best, unless the point and
// its twin settled together give it another (TwinTakesBest). When none
// fits, the earlier rays cannot tell two sets apart, or placed on the
// best another point's set it lies on neither dot (LiesOnNeitherDot),
// the point keeps its earlier rays alone and the rays it gained make a
// point of their own: its number never follows rays that may be another
// dot's.
void AssignRun::SettleKeptPoints() {
  const double reach = kAssignKeptReach * gate * mmPerPixel;
  std::vector<char> holds(views.size());
  const size_t count = found.size();
  for (size_t f = 0; f < count; ++f) {
    if (!found[f].alive || !found[f].kept) continue;
    AssignMembers own, gained;
    for (auto [s, k] : found[f].members)
      (views[s].keptBy[k] == static_cast<int>(f) ? own : gained).emplace_back(s, k);
    double X[3];
    if (!AssignIntersect(views, own, X)) continue;
    std::fill(holds.begin(), holds.end(), 0);
    for (auto [s, k] : own) holds[s] = 1;
    int dof;
    const double base = Misfit(own, X, &dof);
    // The raise of the misfit of the earlier rays and of the set's own
    // when the point is placed on both; infinite where a ray leaves the gate.
    auto weigh = [&](const AssignMembers& set, double Y[3]) { return KeptSetRaise(own, base, set, Y); };
    // The points beside it (within reach) that hold no target in the
    // images added where a set lies: its twin may be one, seen where its
    // earlier rays are alone (TwinTakesBest).
    std::vector<KeptTwin> twins;
    for (size_t g = 0; g < count && reach > 0; ++g) {
      const AssignPoint& q = found[g];
      KeptTwin t;
      if (g == f || !q.alive || static_cast<int>(q.members.size()) < needed ||
          std::hypot(X[0] - q.xyz[0], X[1] - q.xyz[1], X[2] - q.xyz[2]) > reach ||
          !AssignIntersect(views, q.members, t.at))
        continue;
      t.of = g;
      t.rays = q.members;
      t.misfit = Misfit(q.members, t.at, &dof);
      // Its rays in the kept point's earlier images alone stand for it too
      // when the kept point weighs the set of its other rays.
      KeptTwin rest;
      rest.of = g;
      for (auto [s, k] : q.members)
        if (holds[s]) rest.rays.emplace_back(s, k);
      twins.push_back(std::move(t));
      if (static_cast<int>(rest.rays.size()) >= needed && rest.rays.size() < q.members.size() &&
          AssignIntersect(views, rest.rays, rest.at)) {
        rest.misfit = Misfit(rest.rays, rest.at, &dof);
        twins.push_back(std::move(rest));
      }
    }
    // The best set (of the point `bestOf`; f: its own gained ones), where
    // the point lies on it, and the raise of the next best.
    double bestRaise = std::numeric_limits<double>::infinity(), secondRaise = bestRaise;
    size_t bestOf = kAssignNone;
    AssignMembers bestSet;
    double bestY[3] = {X[0], X[1], X[2]};
    std::vector<KeptChoice> tried;
    auto consider = [&](size_t of, AssignMembers&& set) {
      double Y[3];
      const double raise = weigh(set, Y);
      if (std::isfinite(raise)) tried.push_back({of, set, raise, {Y[0], Y[1], Y[2]}});
      if (raise < bestRaise) {
        secondRaise = bestRaise;
        bestRaise = raise;
        bestOf = of;
        bestSet = std::move(set);
        std::copy(Y, Y + 3, bestY);
      } else if (raise < secondRaise) {
        secondRaise = raise;
      }
    };
    std::vector<std::pair<AssignMembers, std::array<double, 3>>> beside;
    if (GatherBesideKept(f, own, X, &beside) && !beside.empty()) {
      // The sets of its free neighbours stand for the rays it gained too.
      for (auto& [set, at] : beside) consider(kAssignGathered, std::move(set));
    } else if (!gained.empty()) {
      consider(f, AssignMembers(gained));
    }
    for (size_t g = 0; g < count && reach > 0; ++g) {
      const AssignPoint& q = found[g];
      if (g == f || !q.alive || q.kept || std::hypot(X[0] - q.xyz[0], X[1] - q.xyz[1], X[2] - q.xyz[2]) > reach)
        continue;
      AssignMembers theirs;
      for (auto [s, k] : q.members)
        if (!holds[s]) theirs.emplace_back(s, k);
      if (static_cast<int>(theirs.size()) >= needed) consider(g, std::move(theirs));
    }
    // Its best set may be its twin's: the other set that the two settled
    // together give it is its own, clearly.
    bool jointly = false;
    if (const KeptChoice* other = TwinTakesBest(tried, bestOf, bestSet, bestRaise, twins)) {
      bestOf = other->of;
      bestSet = other->set;
      bestRaise = other->raise;
      std::copy(other->at.begin(), other->at.end(), bestY);
      jointly = true;
    }
    const bool clear = jointly || secondRaise - bestRaise >= kAssignKeptMargin;
    if (bestOf == f && clear) continue; // its own are clearly best
    if (gained.empty() && bestOf == kAssignNone) continue;
    const bool take = bestOf != kAssignNone && clear && (bestOf == f || !LiesOnNeitherDot(own, bestSet, bestY));
    // The rays it gained and gives up go to a point of their own; those of
    // the point whose rays it takes that lie in its own images go free.
    AssignMembers rest;
    for (const auto& m : gained)
      if (!take || std::find(bestSet.begin(), bestSet.end(), m) == bestSet.end()) rest.push_back(m);
    if (take && bestOf != kAssignGathered) {
      AssignPoint& q = found[bestOf];
      for (auto [s, k] : q.members)
        if (holds[s]) views[s].claim[k] = kAssignFree;
      q.members.clear();
      q.alive = false;
    }
    AssignPoint& p = found[f];
    p.members = own;
    std::copy(X, X + 3, p.xyz);
    p.pinned = true;
    if (take) {
      p.members.insert(p.members.end(), bestSet.begin(), bestSet.end());
      std::copy(bestY, bestY + 3, p.xyz);
      p.pinned = false;
    }
    for (auto [s, k] : p.members) views[s].claim[k] = static_cast<int>(f);
    double R[3];
    if (static_cast<int>(rest.size()) >= needed && AssignIntersect(views, rest, R)) {
      AssignPoint q;
      q.members = std::move(rest);
      std::copy(R, R + 3, q.xyz);
      for (auto [s, k] : q.members) views[s].claim[k] = static_cast<int>(found.size());
      found.push_back(std::move(q)); // p is not used after this
    } else {
      for (auto [s, k] : rest) views[s].claim[k] = kAssignFree;
    }
  }
}

// A kept point's target of the images added where another kept point
// that holds no target of that image projects as near, within the
// margin: the image cannot tell it is this point's rather than the
// other's, whose earlier rays place it on its own dot (twins 3 mm apart
// take each other's targets so, and the adjustment then swaps them for
// good). It goes free, and the point is placed again by the rest. A new
// point that lacks a target there is no such sign: it mostly lacks it
// because the kept point beside it took its own.
void AssignRun::FreeKeptPointsDoubtfulTargets(double margin) {
  std::vector<std::vector<size_t>> bare(views.size()); // per image the points holding no target there
  {
    std::vector<char> holds;
    for (size_t g = 0; g < found.size(); ++g) {
      if (!found[g].alive) continue;
      holds.assign(views.size(), 0);
      for (auto [s, k] : found[g].members) holds[s] = 1;
      for (size_t s = 0; s < views.size(); ++s)
        if (!holds[s]) bare[s].push_back(g);
    }
  }
  for (size_t f = 0; f < found.size(); ++f) {
    AssignPoint& p = found[f];
    if (!p.alive || !p.kept) continue;
    AssignMembers stays;
    bool freed = false;
    for (const auto& m : p.members) {
      const size_t s = m.first, k = m.second;
      double px, py;
      if (views[s].keptBy[k] == static_cast<int>(f) || !views[s].Project(p.xyz, &px, &py)) {
        stays.push_back(m);
        continue;
      }
      const double reach2 = AssignDistance2(TargetAt(s, k), px, py) + margin;
      auto rival = [&](const double* X) {
        double qx, qy;
        return views[s].Project(X, &qx, &qy) && views[s].InFrame(qx, qy) &&
               AssignDistance2(TargetAt(s, k), qx, qy) < reach2;
      };
      const bool doubtful = std::any_of(bare[s].begin(), bare[s].end(),
                                        [&](size_t g) { return g != f && found[g].kept && rival(found[g].xyz); });
      if (doubtful) {
        views[s].claim[k] = kAssignFree;
        freed = true;
      } else {
        stays.push_back(m);
      }
    }
    if (!freed) continue;
    double X[3];
    if (AssignIntersect(views, stays, X)) std::copy(X, X + 3, p.xyz);
    p.members = std::move(stays);
  }
}

} // namespace assign

} // namespace compute
} // namespace zeph
