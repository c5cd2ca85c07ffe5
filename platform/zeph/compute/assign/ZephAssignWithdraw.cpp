// After the adjustment: a point's target that lies as near a target no
// point holds as the margin, or that a neighbour holding none in the image
// may own with the free one the point's, is withdrawn (the image cannot
// tell which is the point's); with a kept assignment, targets two adjusted
// points say were swapped change point, and earlier rays of kept points go
// back where their loss would cost the point its number or its
// measurement; a point left with too few rays is placed again from the free
// targets clearly its own, or goes and counts among the points left out.
#include "compute/assign/ZephAssignShared.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "compute/ZephComputeInternal.h"

namespace zeph {
namespace compute {

using namespace internal;

using namespace assign;

namespace {

// A point about to go for want of rays placed again from the targets no
// point holds beside its projections: per image where it holds none, the
// free target nearest its projection within the tolerance, when every other
// free target lies the margin farther, and every target another point holds
// within that reach stays that point's by the margin (the swap of the two
// costs more); intersected with the targets it holds until they stop
// changing. True, with `X` where they meet, when they are targets enough
// and two thirds of the images it falls into (a point whose few rays met
// off its place, its own targets left beside it). Rays of two neighbours
// (each with its target beside the other's) gather too few.
bool AssignPlaceAgain(const Scene& scene, const std::vector<AssignView>& views, const std::vector<char>& built,
                      int number, double tol2, double margin, int needed, double X[3]) {
  AssignMembers held;
  for (size_t i = 0; i < views.size(); ++i) {
    if (!built[i]) continue;
    const std::vector<Target>& targets = scene.views[i].targets;
    for (size_t k = 0; k < targets.size(); ++k)
      if (views[i].usable[k] && targets[k].point == number)
        held.emplace_back(static_cast<uint32_t>(i), static_cast<uint32_t>(k));
  }
  std::vector<char> holds(views.size(), 0);
  for (auto [i, k] : held) holds[i] = 1;
  AssignMembers members;
  for (int round = 0; round < 4; ++round) {
    AssignMembers m = held;
    size_t in = 0;
    for (size_t i = 0; i < views.size(); ++i) {
      double px, py;
      if (!built[i] || !views[i].Project(X, &px, &py) || !views[i].InFrame(px, py)) continue;
      ++in;
      if (holds[i]) continue;
      const std::vector<Target>& targets = scene.views[i].targets;
      size_t best = kAssignNone;
      double bestD2 = tol2;
      views[i].grid.Visit(px, py, std::sqrt(tol2), [&](size_t k) {
        const double d2 = AssignDistance2(targets[k], px, py);
        if (targets[k].point == kNoPoint && d2 <= bestD2) {
          best = k;
          bestD2 = d2;
        }
      });
      if (best == kAssignNone) continue;
      const double reach2 = bestD2 + margin;
      bool clear = true;
      views[i].grid.Visit(px, py, std::sqrt(reach2), [&](size_t j) {
        const double d2 = AssignDistance2(targets[j], px, py);
        if (j == best || d2 >= reach2 || !clear) return;
        const auto q = targets[j].point == kNoPoint ? scene.points.end() : scene.points.find(targets[j].point);
        double qx, qy;
        if (q == scene.points.end() || !views[i].Project(q->second.xyz, &qx, &qy)) {
          clear = false;
          return;
        }
        const double swap = (d2 - bestD2) + AssignDistance2(targets[best], qx, qy) - AssignDistance2(targets[j], qx, qy);
        clear = swap >= margin;
      });
      if (clear) m.emplace_back(static_cast<uint32_t>(i), static_cast<uint32_t>(best));
    }
    double Y[3];
    if (static_cast<int>(m.size()) < needed || 3 * m.size() < 2 * in || !AssignIntersect(views, m, Y)) return false;
    std::copy(Y, Y + 3, X);
    if (m == members) return true;
    members = std::move(m);
  }
  return true;
}

// Whether a point kept from an earlier assignment still holds rays enough
// of those it held then (Scene::keptRays), in placed images, and each lies
// within the tolerance of where they intersect under this orientation and
// of the point as adjusted (the targets of the images added agree with
// them: a point whose earlier rays were two neighbours' and whose new ones
// are mostly one of them does not).
bool AssignKeptRaysMeet(const Scene& scene, const std::vector<AssignView>& views, const std::vector<char>& built,
                        int number, double tol2) {
  const auto kept = scene.keptRays.find(number);
  const auto point = scene.points.find(number);
  if (kept == scene.keptRays.end() || point == scene.points.end()) return false;
  const double* at = point->second.xyz;
  AssignMembers earlier;
  for (const auto& [i, k] : kept->second)
    if (i < views.size() && built[i] && k < views[i].usable.size() && views[i].usable[k] &&
        scene.views[i].targets[k].point == number)
      earlier.emplace_back(static_cast<uint32_t>(i), static_cast<uint32_t>(k));
  double X[3];
  if (static_cast<int>(earlier.size()) < std::max(2, scene.settings.minRays) || !AssignIntersect(views, earlier, X))
    return false;
  for (auto [i, k] : earlier) {
    double px, py;
    if (!views[i].Project(X, &px, &py) || AssignDistance2(scene.views[i].targets[k], px, py) > tol2) return false;
    if (!views[i].Project(at, &px, &py) || AssignDistance2(scene.views[i].targets[k], px, py) > tol2) return false;
  }
  return true;
}

// Where the points that hold no target of an image project in it (within
// a gate of its frame): the points left out, and the uncoded points that
// hold targets in other images only; with a grid to find them by.
struct WithdrawAbsentPoints {
  std::vector<Target> at;
  AssignGrid grid;

  void Build(const Scene& scene, const AssignView& a, double gate) {
    at.clear();
    auto add = [&](const double X[3]) {
      Target t;
      if (a.Project(X, &t.x, &t.y) && t.x >= -gate && t.y >= -gate && t.x <= a.width + gate && t.y <= a.height + gate)
        at.push_back(t);
    };
    for (const std::array<double, 3>& d : scene.droppedAt) add(d.data());
    std::set<int> here;
    for (const Target& t : scene.views[a.index].targets)
      if (!t.coded && t.point != kNoPoint) here.insert(t.point);
    for (const auto& [number, p] : scene.points)
      if (!p.coded && p.rays > 0 && !here.count(number)) add(p.xyz);
    grid.Build(at, std::vector<char>(at.size(), 1), std::max(2.0 * gate, 16.0));
  }
};

// Whether the target k a point holds (projecting at px, py) may as well be
// that of a point holding none in the image, with a free target beside the
// point its own: the other point projects within the gate of k, the free
// target lies within the gate of the point, and the pairing that gives each
// the other's costs less than the margin more (twins of which one was left
// out or took nothing here, the point's own target pushed off by the noise
// and the twin's nearer its projection).
bool WithdrawAbsentContests(const std::vector<Target>& targets, const AssignView& a, const WithdrawAbsentPoints& out,
                            size_t k, double px, double py, double gate2, double margin) {
  const double gate = std::sqrt(gate2);
  const double own = AssignDistance2(targets[k], px, py);
  bool contested = false;
  out.grid.Visit(targets[k].x, targets[k].y, gate, [&](size_t l) {
    const Target& q = out.at[l];
    const double theirs = AssignDistance2(targets[k], q.x, q.y);
    if (contested || theirs >= gate2) return;
    a.grid.Visit(px, py, gate, [&](size_t j) {
      if (contested || j == k || !a.usable[j] || targets[j].point != kNoPoint) return;
      const double mine = AssignDistance2(targets[j], px, py);
      if (mine >= gate2) return;
      contested = mine + theirs - own - AssignDistance2(targets[j], q.x, q.y) < margin;
    });
  });
  return contested;
}

// The targets of the earlier assignment that the points, once adjusted
// with the rays of the images added, say were swapped: a kept point's
// earlier target and another point's target of the same image each lie
// nearer the other's projection, by the margin over both together, and
// within the gate of it (twins a few millimetres apart that a weak earlier
// run took for each other in one image). Each such pair goes to the other
// points, the clearest first, a target once; returns how many targets
// changed point.
int AssignSwapKeptRays(Scene& scene, const std::vector<AssignView>& views, const std::vector<char>& built,
                       double gate2, double margin) {
  struct Swap {
    double gain;
    size_t image, mine, theirs;
  };
  std::vector<Swap> swaps;
  for (const auto& kept : scene.keptRays) {
    const int number = kept.first;
    const auto p = scene.points.find(number);
    if (p == scene.points.end() || p->second.coded) continue;
    for (const auto& ray : kept.second) {
      const size_t i = ray.first, k = ray.second;
      if (i >= views.size() || !built[i] || k >= views[i].usable.size() || !views[i].usable[k]) continue;
      const std::vector<Target>& targets = scene.views[i].targets;
      double ax, ay;
      if (targets[k].point != number || !views[i].Project(p->second.xyz, &ax, &ay)) continue;
      const double mineAtMine = AssignDistance2(targets[k], ax, ay);
      views[i].grid.Visit(ax, ay, std::sqrt(gate2), [&](size_t j) {
        const Target& u = targets[j];
        if (j == k || !views[i].usable[j] || u.point == kNoPoint || u.point == number) return;
        const auto q = scene.points.find(u.point);
        double bx, by;
        if (q == scene.points.end() || q->second.coded || !views[i].Project(q->second.xyz, &bx, &by)) return;
        const double mineAtTheirs = AssignDistance2(targets[k], bx, by), theirsAtMine = AssignDistance2(u, ax, ay);
        if (mineAtTheirs > gate2 || theirsAtMine > gate2) return;
        const double gain = mineAtMine + AssignDistance2(u, bx, by) - mineAtTheirs - theirsAtMine;
        if (gain > margin) swaps.push_back({gain, i, k, j});
      });
    }
  }
  std::sort(swaps.begin(), swaps.end(), [](const Swap& a, const Swap& b) { return a.gain > b.gain; });
  std::set<std::pair<size_t, size_t>> done;
  int changed = 0;
  for (const Swap& w : swaps) {
    if (done.count({w.image, w.mine}) || done.count({w.image, w.theirs})) continue;
    std::vector<Target>& targets = scene.views[w.image].targets;
    std::swap(targets[w.mine].point, targets[w.theirs].point);
    done.insert({w.image, w.mine});
    done.insert({w.image, w.theirs});
    changed += 2;
  }
  return changed;
}

// The points left out where points went, counted from the targets no point
// holds, as the assignment counts its own: every point that stays takes
// the free target nearest its projection in each image where it holds none,
// and so does every point counted as left out before; then each point that
// went takes, again and again, the nearest free target within the gate in
// every image it falls into, and counts once for each time these are
// targets enough and two thirds of those images (a point whose hidden twin
// no image told apart from it leaves two targets an image). It counts once
// at least, unless it is such a twin, counted by the neighbour that went
// before it. Where each counted point lies goes into `at`. Returns the
// count.
int AssignCountGone(const Scene& scene, const std::vector<AssignView>& views, const std::vector<char>& built,
                    const std::map<int, std::array<double, 3>>& gone, double gate2, int needed,
                    std::vector<std::array<double, 3>>* at) {
  std::vector<std::vector<char>> taken(views.size());
  std::vector<std::set<int>> holders(views.size());
  for (size_t i = 0; i < views.size(); ++i) {
    if (!built[i]) continue;
    const std::vector<Target>& targets = scene.views[i].targets;
    taken[i].resize(targets.size());
    for (size_t k = 0; k < targets.size(); ++k) {
      taken[i][k] = !views[i].usable[k] || targets[k].point != kNoPoint;
      if (views[i].usable[k] && targets[k].point != kNoPoint) holders[i].insert(targets[k].point);
    }
  }
  auto nearestFree = [&](size_t i, const double X[3], bool* in) {
    size_t best = kAssignNone;
    double px, py, bestD2 = gate2;
    *in = views[i].Project(X, &px, &py) && views[i].InFrame(px, py);
    if (!*in) return best;
    views[i].grid.Visit(px, py, std::sqrt(gate2), [&](size_t k) {
      const double d2 = AssignDistance2(scene.views[i].targets[k], px, py);
      if (!taken[i][k] && d2 <= bestD2) {
        best = k;
        bestD2 = d2;
      }
    });
    return best;
  };
  auto reserve = [&](const double X[3], int number) {
    for (size_t i = 0; i < views.size(); ++i) {
      bool in;
      if (!built[i] || (number != kNoPoint && holders[i].count(number))) continue;
      const size_t k = nearestFree(i, X, &in);
      if (k != kAssignNone) taken[i][k] = 1;
    }
  };
  std::set<int> holding;
  for (const std::set<int>& h : holders) holding.insert(h.begin(), h.end());
  for (const auto& [number, p] : scene.points)
    if (!p.coded && holding.count(number)) reserve(p.xyz, number);
  for (const std::array<double, 3>& d : scene.droppedAt) reserve(d.data(), kNoPoint);
  // Points that went beside each other (their projections within the gate
  // in half the images that see both) count together: at least one each,
  // and as often as their free targets make points.
  auto beside = [&](const double* a, const double* b) {
    int both = 0, near = 0;
    for (size_t i = 0; i < views.size(); ++i) {
      double ax, ay, bx, by;
      if (!built[i] || !views[i].Project(a, &ax, &ay) || !views[i].Project(b, &bx, &by) || !views[i].InFrame(ax, ay) ||
          !views[i].InFrame(bx, by))
        continue;
      ++both;
      near += (ax - bx) * (ax - bx) + (ay - by) * (ay - by) <= gate2 ? 1 : 0;
    }
    return both > 0 && 2 * near >= both;
  };
  std::vector<const std::array<double, 3>*> at0;
  for (const auto& [number, X] : gone) at0.push_back(&X);
  std::vector<size_t> group(at0.size());
  for (size_t a = 0; a < at0.size(); ++a) {
    group[a] = a;
    for (size_t b = 0; b < a; ++b) {
      if (!beside(at0[a]->data(), at0[b]->data())) continue;
      const size_t from = group[a];
      for (size_t c = 0; c <= a; ++c)
        if (group[c] == from) group[c] = group[b];
    }
  }
  struct TwinCount {
    size_t of;                 // the point that went whose count it is
    std::array<double, 3> at;  // where its targets meet
  };
  std::vector<TwinCount> twins; // the counts beyond a point's first
  std::map<size_t, std::pair<int, int>> perGroup; // points that went, times counted
  AssignMembers members;
  for (size_t g = 0; g < at0.size(); ++g) {
    const std::array<double, 3>& X = *at0[g];
    int times = 0;
    for (;;) {
      members.clear();
      size_t in = 0;
      for (size_t i = 0; i < views.size(); ++i) {
        bool inFrame = false;
        const size_t k = built[i] ? nearestFree(i, X.data(), &inFrame) : kAssignNone;
        in += inFrame ? 1 : 0;
        if (k != kAssignNone) members.emplace_back(static_cast<uint32_t>(i), static_cast<uint32_t>(k));
      }
      if (static_cast<int>(members.size()) < needed || 3 * members.size() < 2 * in) break;
      for (auto [i, k] : members) taken[i][k] = 1;
      double Y[3];
      if (!AssignIntersect(views, members, Y)) std::copy(X.begin(), X.end(), Y);
      at->push_back({Y[0], Y[1], Y[2]});
      if (times > 0) twins.push_back({g, {Y[0], Y[1], Y[2]}});
      ++times;
    }
    // A point that went and finds its targets taken by the second count
    // of a neighbour that went before it is that neighbour's hidden twin,
    // counted there already.
    if (times == 0) {
      const auto twin = std::find_if(twins.begin(), twins.end(), [&](const TwinCount& t) {
        return group[t.of] != group[g] && beside(X.data(), t.at.data());
      });
      if (twin != twins.end()) group[g] = group[twin->of];
      else at->push_back(X);
    }
    ++perGroup[group[g]].first;
    perGroup[group[g]].second += times;
  }
  int count = 0;
  for (const auto& [g, n] : perGroup) count += std::max(n.first, n.second);
  return count;
}

// Whether a point's projection, in most of the placed images it falls
// into and holds no target of, lies within the tolerance of a target and
// the nearest such target is one no point holds: it stands on a dot no
// other point measures. A point placed between two dots lies near none of
// them; one on the dot of another point lies on that point's targets.
bool AssignStandsOnAFreeDot(const Scene& scene, const std::vector<AssignView>& views, const std::vector<char>& built,
                            int number, double tol2) {
  const auto p = scene.points.find(number);
  if (p == scene.points.end()) return false;
  int in = 0, free = 0;
  for (size_t i = 0; i < views.size(); ++i) {
    double px, py;
    if (!built[i] || !views[i].Project(p->second.xyz, &px, &py) || !views[i].InFrame(px, py)) continue;
    const std::vector<Target>& targets = scene.views[i].targets;
    if (std::any_of(targets.begin(), targets.end(), [&](const Target& t) { return !t.coded && t.point == number; }))
      continue;
    ++in;
    size_t best = kAssignNone;
    double bestD2 = tol2;
    views[i].grid.Visit(px, py, std::sqrt(tol2), [&](size_t k) {
      const double d2 = AssignDistance2(targets[k], px, py);
      if (views[i].usable[k] && d2 <= bestD2) {
        best = k;
        bestD2 = d2;
      }
    });
    free += best != kAssignNone && targets[best].point == kNoPoint ? 1 : 0;
  }
  return 2 * free > in;
}

// The earlier rays of kept points (whose earlier rays met where they lie)
// that the withdrawal of contested targets took, given back where their
// loss would cost the point its number or its measurement: the free target
// beside such a ray may be its twin's, but the ray was the point's and
// still agrees. Only a ray whose target lies clearly nearer the point's
// projection than any free one goes back (never a target the twin's
// projection would claim as well).
// - A point left holding fewer than two of its earlier targets (fewer than
//   it held, when it held one) no longer keeps its number: a kept number
//   stands on the targets that held it (the session numbers such a point
//   anew and names the earlier one as no longer measured).
// - A point left with fewer rays than a point needs would go: its earlier
//   rays go back when two of them stayed its own (one whose earlier rays
//   are mostly contested is no certain point) and it stands on a dot no
//   other point measures (not between two dots, nor on another point's).
// Returns how many targets went back.
int AssignGiveBackKeptRays(Scene& scene, const std::vector<AssignView>& views, const std::vector<char>& built,
                           const std::map<int, std::vector<std::pair<size_t, size_t>>>& withdrawn, double tol2,
                           double margin, int needed) {
  std::map<int, int> rays;
  for (const View& v : scene.views)
    for (const Target& t : v.targets)
      if (!t.coded && t.point != kNoPoint && withdrawn.count(t.point)) ++rays[t.point];
  int back = 0;
  for (const auto& [number, taken] : withdrawn) {
    const auto kept = scene.keptRays.find(number);
    if (kept == scene.keptRays.end()) continue;
    std::vector<std::pair<size_t, size_t>> earlier;
    int earlierTaken = 0;
    const auto p = scene.points.find(number);
    for (const auto& ray : taken) {
      if (std::find(kept->second.begin(), kept->second.end(), ray) == kept->second.end()) continue;
      ++earlierTaken;
      const size_t i = ray.first, k = ray.second;
      double px, py;
      if (p == scene.points.end() || !views[i].Project(p->second.xyz, &px, &py)) continue;
      // Its own target lies clearly nearer than the free one beside it:
      // by half the margin the withdrawal asked for.
      const std::vector<Target>& targets = scene.views[i].targets;
      const double reach2 = AssignDistance2(targets[k], px, py) + 0.5 * margin;
      bool nearest = true;
      views[i].grid.Visit(px, py, std::sqrt(reach2), [&](size_t j) {
        nearest = nearest && (j == k || !views[i].usable[j] || targets[j].point != kNoPoint ||
                              AssignDistance2(targets[j], px, py) >= reach2);
      });
      if (nearest) earlier.emplace_back(i, k);
    }
    if (earlier.empty()) continue;
    int left = 0; // earlier rays it still holds
    for (const auto& [i, k] : kept->second)
      left += i < scene.views.size() && k < scene.views[i].targets.size() &&
                      scene.views[i].targets[k].point == number
                  ? 1
                  : 0;
    const int before = left + earlierTaken;
    bool giveBack = false;
    if (rays[number] >= needed)
      giveBack = left < std::min(2, before);
    else
      giveBack = rays[number] + static_cast<int>(earlier.size()) >= needed && left >= 2 &&
                 AssignStandsOnAFreeDot(scene, views, built, number, tol2);
    if (!giveBack) continue;
    for (auto [i, k] : earlier) scene.views[i].targets[k].point = number;
    back += static_cast<int>(earlier.size());
  }
  return back;
}

} // namespace

int ZephWithdrawContested(Scene& scene) {
  double tol = 0;
  if (!AssignAdjustedTolerance(scene, &tol)) return 0;
  const double tol2 = tol * tol, gate2 = 2.25 * tol2, margin = 2.0 * tol2; // the final assignment's
  std::vector<AssignView> views(scene.views.size());
  std::vector<char> built(scene.views.size(), 0);
  for (size_t i = 0; i < scene.views.size(); ++i)
    if (scene.views[i].oriented && CameraOf(scene, scene.views[i])) {
      BuildAssignView(scene, i, std::sqrt(gate2 + margin), &views[i]);
      built[i] = 1;
    }
  auto placed = [&](size_t i) { return built[i] != 0; };
  const int swapped = AssignSwapKeptRays(scene, views, built, gate2, margin);
  if (swapped > 0)
    scene.notes.push_back("Assignment: " + std::to_string(swapped) +
                          " targets of the earlier assignment lay nearer each other's point once the points were "
                          "adjusted and were given to it");
  // The points kept from an earlier assignment whose earlier rays, as
  // adjusted, still meet where the point lies: a free target beside them
  // is a point of its own or none, no doubt about whose rays these are.
  std::set<int> keptMet;
  for (const auto& kept : scene.keptRays) {
    const auto p = scene.points.find(kept.first);
    if (p != scene.points.end() && !p->second.coded && AssignKeptRaysMeet(scene, views, built, kept.first, tol2))
      keptMet.insert(kept.first);
  }
  // A target whose point projects nearer to a target no point holds than
  // the margin allows, or that a point holding none here may own as well:
  // the image cannot tell which of the two is the point's.
  int withdrawn = 0;
  std::map<int, std::vector<std::pair<size_t, size_t>>> keptWithdrawn; // per kept point whose rays met
  WithdrawAbsentPoints absent; // in the image at hand
  for (size_t i = 0; i < scene.views.size(); ++i) {
    if (!placed(i)) continue;
    std::vector<Target>& targets = scene.views[i].targets;
    const AssignView& a = views[i];
    absent.Build(scene, a, std::sqrt(gate2));
    std::vector<size_t> contested;
    for (size_t k = 0; k < targets.size(); ++k) {
      if (!a.usable[k] || targets[k].point == kNoPoint) continue;
      const auto p = scene.points.find(targets[k].point);
      if (p == scene.points.end() || p->second.coded) continue;
      double px, py;
      if (!a.Project(p->second.xyz, &px, &py)) continue;
      const double reach2 = AssignDistance2(targets[k], px, py) + margin;
      bool rival = false;
      a.grid.Visit(px, py, std::sqrt(reach2), [&](size_t j) {
        rival = rival || (j != k && targets[j].point == kNoPoint && AssignDistance2(targets[j], px, py) < reach2);
      });
      if (rival || WithdrawAbsentContests(targets, a, absent, k, px, py, gate2, margin)) contested.push_back(k);
    }
    for (size_t k : contested) {
      if (keptMet.count(targets[k].point)) keptWithdrawn[targets[k].point].emplace_back(i, k);
      targets[k].point = kNoPoint;
    }
    withdrawn += static_cast<int>(contested.size());
  }
  withdrawn -=
      AssignGiveBackKeptRays(scene, views, built, keptWithdrawn, tol2, margin, std::max(2, scene.settings.minRays));
  // Per point its rays, and the images where it holds no target while a free
  // one lies within the gate of its projection.
  std::map<int, int> rays, doubts;
  for (const View& v : scene.views)
    for (const Target& t : v.targets)
      if (!t.coded && t.point != kNoPoint) ++rays[t.point];
  std::set<int> holds;
  for (size_t i = 0; i < scene.views.size(); ++i) {
    if (!placed(i)) continue;
    const std::vector<Target>& targets = scene.views[i].targets;
    const AssignView& a = views[i];
    holds.clear();
    for (const Target& t : targets)
      if (!t.coded && t.point != kNoPoint) holds.insert(t.point);
    for (const auto& [number, p] : scene.points) {
      if (p.coded || holds.count(number) || !rays.count(number)) continue;
      double px, py;
      if (!a.Project(p.xyz, &px, &py) || !a.InFrame(px, py)) continue;
      bool doubt = false;
      a.grid.Visit(px, py, std::sqrt(gate2), [&](size_t j) {
        doubt = doubt || (targets[j].point == kNoPoint && AssignDistance2(targets[j], px, py) < gate2);
      });
      if (doubt) ++doubts[number];
    }
  }
  // A point goes, and counts among the points left out, when it is left
  // with fewer rays than a point needs, or when the images that cannot tell
  // it from a neighbour it lacks are more than twice the images it holds:
  // its rays may be a neighbour's, and no residual shows it (the rays of
  // two points 4 mm apart from two sets of images meet as one point's).
  const int needed = std::max(2, scene.settings.minRays);
  std::map<int, std::array<double, 3>> gone;
  std::map<int, std::array<double, 3>> placedAgain;
  for (const auto& [number, p] : scene.points) {
    if (p.coded) continue;
    const auto r = rays.find(number);
    if (r == rays.end() && p.rays == 0) continue; // held no uncoded target to begin with
    const int held = r == rays.end() ? 0 : r->second;
    const auto d = doubts.find(number);
    if (held >= needed && (d == doubts.end() || d->second <= 2 * held)) continue;
    if (held >= needed && keptMet.count(number)) continue; // its earlier rays say whose they are
    // Its own targets beside it: it stays, where they meet, and takes them
    // with the targets left out.
    double X[3] = {p.xyz[0], p.xyz[1], p.xyz[2]};
    if (AssignPlaceAgain(scene, views, built, number, tol2, margin, needed, X)) {
      placedAgain[number] = {X[0], X[1], X[2]};
      continue;
    }
    gone[number] = {p.xyz[0], p.xyz[1], p.xyz[2]};
  }
  for (const auto& [number, X] : placedAgain) std::copy(X.begin(), X.end(), scene.points[number].xyz);
  if (withdrawn == 0 && gone.empty()) return swapped + static_cast<int>(placedAgain.size());
  int freed = 0;
  for (View& v : scene.views)
    for (Target& t : v.targets)
      if (!t.coded && t.point != kNoPoint && gone.count(t.point)) {
        t.point = kNoPoint;
        ++freed;
      }
  std::vector<std::array<double, 3>> leftOut;
  const int counted = AssignCountGone(scene, views, built, gone, gate2, needed, &leftOut);
  for (const auto& [number, X] : gone) scene.points.erase(number);
  scene.droppedPoints += counted;
  scene.droppedAt.insert(scene.droppedAt.end(), leftOut.begin(), leftOut.end());
  if (withdrawn > 0)
    scene.notes.push_back("Assignment: " + std::to_string(withdrawn) +
                          " targets lay as near a target no point holds once the points were adjusted and were "
                          "taken from their points");
  if (!gone.empty())
    scene.notes.push_back("Assignment: " + std::to_string(counted) +
                          " points could not be told apart from their neighbours once adjusted and were left out");
  return swapped + withdrawn + freed + static_cast<int>(placedAgain.size());
}

} // namespace compute
} // namespace zeph
