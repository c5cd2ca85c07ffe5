// Assignment of uncoded targets: which targets of the oriented images show
// the same object point. README.md ("Steps", 2.) describes the method; the
// cost grows with targets x images (flat grids per image, no pass over all
// pairs of targets of an image).
#include "compute/ZephCompute.h"

#include <Eigen/Dense>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "compute/ZephCameraModel.h"
#include "compute/ZephComputeInternal.h"

namespace zeph {
namespace compute {

using namespace internal;

namespace {

constexpr size_t kAssignNone = std::numeric_limits<size_t>::max();
constexpr int kAssignFree = -1;
// Partner images tried for the starting pair of a target.
constexpr size_t kAssignPartners = 8;
// Components of the final assignment solved exactly up to this many points
// (and twice as many targets); larger ones keep only mutual clear matches.
constexpr size_t kAssignExactPoints = 4;
// Groups of the targets left out are solved exactly up to this many ways of
// giving each point one of its links or none.
constexpr size_t kAssignLeftOutWays = 20000;

// A candidate point that holds more images than chance would give it with
// odds below this passes the loose support.
constexpr double kAssignChanceLimit = 1e-6;
// The loose support counts the targets around a projection within this
// many tolerances, and a true target at least this close (pixels).
constexpr double kAssignAroundTolerances = 20.0;
constexpr double kAssignCloseFloor = 0.05;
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

// A target that far from a larger one (in its radii), of a ring segment's
// size against it (its area at least this many times as large), may be a
// piece of that target's code ring.
constexpr double kAssignRingBandFrom = 1.2, kAssignRingBandTo = 3.5;
constexpr double kAssignRingPieceArea = 1.6;

// The chance that a Poisson count of mean `mean` reaches `k`.
double AssignChanceTail(double mean, int k) {
  if (k <= 0) return 1.0;
  if (!(mean > 0)) return 0.0;
  // The first term, then the terms beyond it (they fall fast once past the mean).
  double term = std::exp(-mean);
  for (int i = 1; i <= k; ++i) term *= mean / i;
  double sum = 0;
  for (int i = k; i < k + 200 && term > 1e-300; ++i) {
    sum += term;
    term *= mean / (i + 1);
  }
  return std::min(1.0, sum);
}

// Uncoded targets of one image in a flat grid of square cells: one offset
// per cell into one index array.
class AssignGrid {
 public:
  void Build(const std::vector<Target>& targets, const std::vector<char>& usable, double cell) {
    double x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
    size_t count = 0;
    for (size_t k = 0; k < targets.size(); ++k) {
      if (!usable[k]) continue;
      x0 = std::min(x0, targets[k].x);
      y0 = std::min(y0, targets[k].y);
      x1 = std::max(x1, targets[k].x);
      y1 = std::max(y1, targets[k].y);
      ++count;
    }
    nx_ = ny_ = 0;
    start_.clear();
    items_.clear();
    if (count == 0) return;
    cell_ = cell;
    // Scattered garbage coordinates must not make the grid huge.
    while ((x1 - x0) / cell_ * ((y1 - y0) / cell_) > 4.0 * static_cast<double>(count) + 65536.0) cell_ *= 2.0;
    ox_ = x0;
    oy_ = y0;
    nx_ = static_cast<long>((x1 - x0) / cell_) + 1;
    ny_ = static_cast<long>((y1 - y0) / cell_) + 1;
    start_.assign(static_cast<size_t>(nx_ * ny_) + 1, 0);
    for (size_t k = 0; k < targets.size(); ++k)
      if (usable[k]) ++start_[CellOf(targets[k].x, targets[k].y) + 1];
    for (size_t c = 1; c < start_.size(); ++c) start_[c] += start_[c - 1];
    items_.resize(count);
    std::vector<uint32_t> at(start_.begin(), start_.end() - 1);
    for (size_t k = 0; k < targets.size(); ++k)
      if (usable[k]) items_[at[CellOf(targets[k].x, targets[k].y)]++] = static_cast<uint32_t>(k);
  }

  double cell() const { return cell_; }

  // Calls f(k) for every target in the cells that touch the square of half
  // size r around (x, y).
  template <class F>
  void Visit(double x, double y, double r, F&& f) const {
    if (nx_ == 0) return;
    const long gx0 = Clamp((x - r - ox_) / cell_, nx_), gx1 = Clamp((x + r - ox_) / cell_, nx_);
    const long gy0 = Clamp((y - r - oy_) / cell_, ny_), gy1 = Clamp((y + r - oy_) / cell_, ny_);
    if (gx0 > gx1 || gy0 > gy1 || gx1 < 0 || gy1 < 0 || gx0 >= nx_ || gy0 >= ny_) return;
    for (long gy = std::max(0L, gy0); gy <= std::min(ny_ - 1, gy1); ++gy)
      for (long gx = std::max(0L, gx0); gx <= std::min(nx_ - 1, gx1); ++gx) {
        const size_t c = static_cast<size_t>(gy * nx_ + gx);
        for (uint32_t i = start_[c]; i < start_[c + 1]; ++i) f(static_cast<size_t>(items_[i]));
      }
  }

 private:
  // Cell index along one axis, -1 or n beyond the grid.
  static long Clamp(double g, long n) {
    if (!(g >= 0)) return -1;
    if (g >= static_cast<double>(n)) return n;
    return static_cast<long>(g);
  }
  size_t CellOf(double x, double y) const {
    const long gx = std::min(nx_ - 1, static_cast<long>((x - ox_) / cell_));
    const long gy = std::min(ny_ - 1, static_cast<long>((y - oy_) / cell_));
    return static_cast<size_t>(gy * nx_ + gx);
  }

  double cell_ = 1, ox_ = 0, oy_ = 0;
  long nx_ = 0, ny_ = 0;
  std::vector<uint32_t> start_, items_;
};

// An oriented image as the assignment uses it: the projection with the
// rotation as a matrix, the rays of its uncoded targets, their grid and
// their state.
struct AssignView {
  size_t index = 0; // in scene.views
  double cam[kCameraParamCount] = {};
  double R[9] = {}; // object to camera
  double centre[3] = {};
  double axis[3] = {}; // viewing direction in object space
  double pixW = 1, pixH = 1, cx = 0, cy = 0;
  int width = 0, height = 0;
  std::vector<char> usable;          // an uncoded target with usable coordinates
  std::vector<std::array<double, 3>> dir; // unit ray direction of each usable target
  std::vector<int> claim;            // the point a target belongs to, or kAssignFree
  std::vector<int> keptBy;           // the kept point that holds a target for good, or kAssignFree
  std::vector<char> explained;       // a point (or a dropped candidate) projects beside it
  std::vector<uint32_t> stamp;       // candidates already collected for the current target
  AssignGrid grid;

  bool Project(const double X[3], double* px, double* py) const {
    const double d[3] = {X[0] - centre[0], X[1] - centre[1], X[2] - centre[2]};
    const double p[3] = {R[0] * d[0] + R[1] * d[1] + R[2] * d[2], R[3] * d[0] + R[4] * d[1] + R[5] * d[2],
                         R[6] * d[0] + R[7] * d[1] + R[8] * d[2]};
    double xi, yi;
    if (!ZephProjectCameraPoint(cam, p, &xi, &yi)) return false;
    *px = xi / pixW + cx;
    *py = cy - yi / pixH;
    return std::isfinite(*px) && std::isfinite(*py) && std::fabs(*px) < 1e7 && std::fabs(*py) < 1e7;
  }
  bool InFrame(double px, double py) const {
    return px >= -0.5 && py >= -0.5 && px <= width - 0.5 && py <= height - 0.5;
  }
};

using AssignMembers = std::vector<std::pair<uint32_t, uint32_t>>; // (view slot, target)

struct AssignPoint {
  AssignMembers members;
  double xyz[3] = {0, 0, 0};
  bool alive = true;
  // A point of the previous assignment: it keeps its number and its
  // targets (`keptBy` of its views), and may gain more.
  bool kept = false;
  int number = 0;
  // A kept point whose earlier rays the rays of the images added did not
  // clearly agree with (SettleKeptPoints): it takes no target beyond those
  // it held.
  bool pinned = false;
};

// Midpoint of the closest approach of two rays; false when they are nearly
// parallel or meet behind one of the cameras.
bool AssignMeet(const double o1[3], const double d1[3], const double o2[3], const double d2[3], double X[3]) {
  const double w[3] = {o1[0] - o2[0], o1[1] - o2[1], o1[2] - o2[2]};
  const double b = d1[0] * d2[0] + d1[1] * d2[1] + d1[2] * d2[2];
  const double d = d1[0] * w[0] + d1[1] * w[1] + d1[2] * w[2];
  const double e = d2[0] * w[0] + d2[1] * w[1] + d2[2] * w[2];
  const double den = 1.0 - b * b;
  if (den < 1e-12) return false;
  const double t1 = (b * e - d) / den, t2 = (e - b * d) / den;
  if (!(t1 > 0) || !(t2 > 0)) return false;
  for (int i = 0; i < 3; ++i) X[i] = 0.5 * (o1[i] + t1 * d1[i] + o2[i] + t2 * d2[i]);
  return true;
}

// Least-squares point of the members' rays; false when they are (nearly)
// parallel or the point lies behind one of the cameras.
bool AssignIntersect(const std::vector<AssignView>& views, const AssignMembers& members, double X[3]) {
  if (members.size() < 2) return false;
  Eigen::Matrix3d A = Eigen::Matrix3d::Zero();
  Eigen::Vector3d b = Eigen::Vector3d::Zero();
  for (auto [s, k] : members) {
    const AssignView& v = views[s];
    const Eigen::Vector3d o(v.centre[0], v.centre[1], v.centre[2]);
    const Eigen::Vector3d d(v.dir[k][0], v.dir[k][1], v.dir[k][2]);
    const Eigen::Matrix3d P = Eigen::Matrix3d::Identity() - d * d.transpose();
    A += P;
    b += P * o;
  }
  Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> es(A, Eigen::EigenvaluesOnly);
  if (!(es.eigenvalues()[0] >= 1e-10 * std::max(1.0, es.eigenvalues()[2]))) return false;
  const Eigen::Vector3d Y = A.ldlt().solve(b);
  if (!Y.allFinite()) return false;
  for (auto [s, k] : members) {
    const AssignView& v = views[s];
    const double ahead = (Y[0] - v.centre[0]) * v.dir[k][0] + (Y[1] - v.centre[1]) * v.dir[k][1] +
                         (Y[2] - v.centre[2]) * v.dir[k][2];
    if (ahead <= 0) return false;
  }
  X[0] = Y[0];
  X[1] = Y[1];
  X[2] = Y[2];
  return true;
}

double AssignDistance2(const Target& t, double px, double py) {
  return (t.x - px) * (t.x - px) + (t.y - py) * (t.y - py);
}

// Where a ray runs through a box: [t0, t1] clipped to the front of the
// camera; false when it misses the box.
bool AssignClip(const double o[3], const double d[3], const double lo[3], const double hi[3], double* t0,
                double* t1) {
  double a = 1e-6, b = std::numeric_limits<double>::infinity();
  for (int i = 0; i < 3; ++i) {
    if (std::fabs(d[i]) < 1e-15) {
      if (o[i] < lo[i] || o[i] > hi[i]) return false;
      continue;
    }
    double u = (lo[i] - o[i]) / d[i], w = (hi[i] - o[i]) / d[i];
    if (u > w) std::swap(u, w);
    a = std::max(a, u);
    b = std::min(b, w);
  }
  if (!(a < b)) return false;
  *t0 = a;
  *t1 = b;
  return true;
}

// The final assignment of one component of points and targets that lie
// within the gate of each other in one image: every way of giving each
// point one of its targets or none (none costs the gate squared), and of
// the best solution only what no solution within `margin` of its cost
// contradicts (by giving the point another target, or its target to another
// point), nor one within `swapMargin` that swaps the targets of two points.
// Two points that project a few pixels apart onto two targets are told
// apart by their pairing; targets that overlap stay out. (Over thousands of
// close pairs, the noise makes the swap cheaper by the plain margin a few
// times: the swap must lose by more.) With `swapGuarded` (per local point)
// and `where` (their projections), the wider margin holds only for swaps of
// two guarded points that project within `nearSwap2` of each other. With
// `beyond` (the squared distance of any local point from any local target,
// also past the gate), a swap one half of which lies beyond the gate counts
// too, at its full cost.
struct AssignEdge {
  size_t point, target; // local indices
  double d2;
};

// A run of elements of a vector that outlives it.
template <class T>
struct AssignSpan {
  const T* first = nullptr;
  size_t count = 0;
  const T* begin() const { return first; }
  const T* end() const { return first + count; }
  size_t size() const { return count; }
  const T& operator[](size_t i) const { return first[i]; }
};
using AssignEdges = AssignSpan<AssignEdge>;
using AssignIndices = AssignSpan<size_t>;

double AssignApart2(const std::array<double, 2>& a, const std::array<double, 2>& b) {
  return (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]);
}

void AssignComponent(AssignIndices points, AssignEdges edges, double gate2, double margin, double swapMargin,
                     std::vector<size_t>* choice, const std::vector<char>* swapGuarded = nullptr,
                     const std::vector<std::array<double, 2>>* where = nullptr, double nearSwap2 = 0,
                     const std::function<double(size_t, size_t)>* beyond = nullptr) {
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

// Threads the assignment may use: one per usable core (a host pinned to two
// cores gets two), at most eight.
int AssignmentThreads() { return static_cast<int>(std::min(8u, ZephUsableCores())); }

// Runs `work` (which takes its jobs from a shared counter) on the
// assignment's threads, at most one per job.
template <class F>
void RunOnAssignmentThreads(size_t jobs, F& work) {
  const size_t threads = std::max<size_t>(1, std::min<size_t>(static_cast<size_t>(AssignmentThreads()), jobs));
  std::vector<std::thread> pool;
  for (size_t i = 1; i < threads; ++i) pool.emplace_back(std::ref(work));
  work();
  for (std::thread& t : pool) t.join();
}

// The groups that the links of one image make of points (local indices
// 0..points-1) and targets: per group its points (ascending) and its links
// (in their order), the groups in the order of their first link. The lists
// are kept from image to image: a crowd links a million targets in an
// image, and lists made anew each time cost more than the decision. (The
// order of the groups decides nothing: a point is in one group and takes
// one target of an image.)
class AssignGrouping {
 public:
  struct Group {
    AssignIndices points;
    AssignEdges edges;
  };

  const std::vector<Group>& Build(size_t points, size_t targets, const std::vector<AssignEdge>& edges) {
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

 private:
  size_t Root(size_t i) {
    while (parent_[i] != i) i = parent_[i] = parent_[parent_[i]];
    return i;
  }

  std::vector<size_t> parent_, size_, groupOf_, groupOfEdge_, edgeStart_, pointStart_, pointGroup_, fill_, points_;
  std::vector<AssignEdge> edges_;
  std::vector<Group> groups_;
};

size_t DistinctTargets(AssignEdges edges) {
  std::vector<size_t> ts;
  for (const AssignEdge& e : edges) ts.push_back(e.target);
  std::sort(ts.begin(), ts.end());
  return static_cast<size_t>(std::unique(ts.begin(), ts.end()) - ts.begin());
}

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
        for (size_t i = 0; i < pts.size(); ++i) {
          const size_t t = choice[i];
          if (t == kAssignNone) continue;
          const double d2 = chosenD2[i];
          bool rival = d2 > tol2 || pointOf[localPoints[pts[i]]] >= points;
          for (double b : blocked[t]) rival = rival || b - d2 < margin;
          for (size_t j = 0; j < pts.size() && !rival; ++j) {
            if (j == i || (chosenD2[j] >= 0 && chosenD2[j] <= tol2 && pointOf[localPoints[pts[j]]] < points)) continue;
            for (const AssignEdge& e : es) rival = rival || (e.point == pts[j] && e.target == t);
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

// The pose and camera of an image into its assignment view.
void Place(const Scene& scene, AssignView& a) {
  const View& v = scene.views[a.index];
  const CameraModel cam = Normalised(scene.cameras[v.camera]);
  std::copy(cam.param, cam.param + kCameraParamCount, a.cam);
  double Rp[9];
  ZephMatrixFromAngles(v.pose.omega, v.pose.phi, v.pose.kappa, Rp);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) a.R[3 * r + c] = Rp[3 * c + r];
  a.centre[0] = v.pose.x;
  a.centre[1] = v.pose.y;
  a.centre[2] = v.pose.z;
  a.axis[0] = -Rp[2];
  a.axis[1] = -Rp[5];
  a.axis[2] = -Rp[8];
}

// An oriented image into its assignment view: pose, camera, the rays of
// its uncoded targets (all free) and their grid for the gate.
void BuildAssignView(const Scene& scene, size_t index, double gate, AssignView* out) {
  AssignView& a = *out;
  const View& v = scene.views[index];
  const CameraModel cam = Normalised(scene.cameras[v.camera]);
  a.index = index;
  Place(scene, a);
  a.pixW = cam.PixelWidth();
  a.pixH = cam.PixelHeight();
  a.cx = 0.5 * (cam.resolutionX - 1);
  a.cy = 0.5 * (cam.resolutionY - 1);
  a.width = cam.resolutionX;
  a.height = cam.resolutionY;
  const size_t n = v.targets.size();
  a.usable.assign(n, 0);
  a.dir.assign(n, {0, 0, 0});
  a.claim.assign(n, kAssignFree);
  a.keptBy.assign(n, kAssignFree);
  a.explained.assign(n, 0);
  a.stamp.assign(n, 0);
  for (size_t k = 0; k < n; ++k) {
    const Target& t = v.targets[k];
    if (t.coded || !std::isfinite(t.x) || !std::isfinite(t.y) || std::fabs(t.x) >= 1e7 || std::fabs(t.y) >= 1e7)
      continue;
    double o[3];
    TargetRay(scene.cameras[v.camera], v.pose, t.x, t.y, o, a.dir[k].data());
    if (!std::isfinite(a.dir[k][0]) || !std::isfinite(a.dir[k][1]) || !std::isfinite(a.dir[k][2])) continue;
    a.usable[k] = 1;
  }
  a.grid.Build(v.targets, a.usable, std::max(2.0 * gate, 16.0));
}

// The nearest usable target within r of a projection, the number of
// targets within r, and the squared distance of the second nearest.
struct AssignNear {
  size_t k = kAssignNone;
  double d2 = 0, second2 = std::numeric_limits<double>::infinity();
  int count = 0;
};

// A point from one free target: the points its ray meets the partners'
// rays at, with their support, best first (most images held, then the
// smallest residuals); each is tried in turn until one gathers targets
// enough, up to the setting's number of candidates (all for 0). When none
// does, the best stands for a point left out.
struct AssignCandidate {
  double X[3] = {0, 0, 0};
  int in = 0, held = 0;
  double sum = 0;
  bool seldom = false; // it holds targets in fewer than two thirds of its images (Support)
};

using AssignChoice = std::vector<std::pair<uint32_t, int>>; // (target, found point) of one image

// A large crowd of linked points and targets in one image: only the pairs
// that are each other's nearest by the margin. `points` are the group's
// points in ascending order; the nearest and second nearest of each point
// and target are kept in `scratch`, indexed by the image's local indices
// (a crowd of left-out points links a million targets in an image).
struct AssignNearest {
  double first = 0, second = 0; // squared distances
  size_t which = kAssignNone;
};
struct AssignClearScratch {
  std::vector<AssignNearest> ofPoint, ofTarget;
};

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

// One run of the assignment: its settings and tolerances, the oriented
// images with their rays and grids, and the points found so far, shared by
// its phases.
struct AssignRun {
  explicit AssignRun(Scene& s) : scene(s), st(s.settings) {}

  Scene& scene;
  const Settings& st;
  std::map<int, ObjectPoint> known;
  std::vector<size_t> oriented;
  bool freeCamera = false;
  double tol = 0, gate = 0, tol2 = 0, gate2 = 0, firstTol = 0; // pixels
  int needed = 2;
  long limit = -1;
  std::vector<AssignView> views;
  bool boxed = false;
  double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
  std::vector<std::vector<size_t>> partners;
  size_t allowedMisses = 0;
  std::vector<double> chanceOf; // a target within the tolerance of any projection, by chance
  std::vector<AssignPoint> found;
  std::vector<std::array<double, 3>> dropped; // candidates that were real but could not be told apart
  struct SeldomCandidate;
  std::vector<SeldomCandidate> doubtfulSeldom; // refused by the round for points seen in few images
  std::vector<std::pair<size_t, SeldomCandidate>> madeSeldom; // the points it made, as they began
  std::vector<std::vector<char>> besidePoint; // free targets within the gate of a point's projection
  // Where the points left out lie, as their free targets show them
  // (FindLeftOut): they take no target, but a target one of them may own
  // is no other point's unless the pairing says so.
  std::vector<std::array<double, 3>> leftOut;
  // With the previous assignment kept: per image of the scene the point
  // number each target held before the run (kNoPoint for none).
  std::vector<std::vector<int>> previous;
  uint32_t stampNow = 0;
  std::vector<size_t> candidates;
  std::vector<AssignCandidate> ranked;
  double mmPerPixel = 0;
  double noise = 0; // pixels per coordinate, as the rays show it (EstimateNoise); 0 before
  // The closest a true target lies to a point's projection as far as the
  // loose support counts it: an image sigma.
  double closeFloor2 = 0;
  // Lists of the final assignment, one set per solver thread, kept from
  // round to round (a crowd's links fill tens of megabytes an image).
  struct ChooseScratch {
    std::vector<int> localOf;
    std::vector<AssignEdge> edges;
    AssignGrouping grouping;
    AssignClearScratch clear;
  };
  mutable std::vector<ChooseScratch> chooseScratch;

  // --- phases ---------------------------------------------------------------

  // A run on the coded targets alone: whatever it gives, the uncoded
  // targets stay without a point.
  void SetUncodedAside() {
    for (View& v : scene.views)
      for (Target& t : v.targets)
        if (!t.coded) t.point = kNoPoint;
  }

  // The images oriented from the reference and coded points; false with
  // fewer than two.
  bool OrientImages(std::string* error) {
    scene.droppedPoints = 0;
    scene.droppedAt.clear();
    {
      std::map<int, ObjectPoint> known = ControlPoints(scene);
      OrientFromCoded(scene, known);
    }
    for (size_t i = 0; i < scene.views.size(); ++i)
      if (scene.views[i].oriented && CameraOf(scene, scene.views[i])) oriented.push_back(i);
    if (oriented.size() < 2) {
      if (error) *error = "points need at least two oriented images; " + std::to_string(oriented.size()) + " oriented";
      return false;
    }
    return true;
  }

  // The coded points intersected, every uncoded target freed, and with free
  // camera parameters the coded points tune the camera first, so the
  // uncoded rays meet as closely as the noise allows.
  void StartFromCodedPoints() {
    known = ControlPoints(scene);
    bool anyUncoded = false;
    for (const CameraModel& c : scene.cameras)
      for (bool b : c.calibrate) freeCamera = freeCamera || b;
    if (!st.codedOnly)
      for (size_t vi : oriented)
        for (const Target& t : scene.views[vi].targets) anyUncoded = anyUncoded || !t.coded;
    IntersectCoded(scene, known);
    for (View& v : scene.views)
      for (Target& t : v.targets)
        if (!t.coded) t.point = kNoPoint;
    // Without uncoded targets there is nothing to assign, and the bundle step
    // adjusts everything anyway.
    if (freeCamera && anyUncoded) {
      scene.points.clear();
      for (const auto& [n, p] : known)
        if (p.rays >= 2 || (p.control && p.rays >= 1)) scene.points[n] = p;
      std::string ignored;
      if (internal::RunAdjustment(scene, nullptr, /*quiet=*/true, &ignored)) IntersectCoded(scene, known);
    }
  }

  // The uncoded targets to points: starting points from pairs of rays, then
  // the final assignment in rounds, then what was left out counted and the
  // points numbered.
  void AssignUncoded() {
    SetTolerances();
    PrepareViews();
    // Every free target that nothing explains starts a point; those still
    // free start once more, with the loose support.
    SeedKeptPoints();
    StartPoints(false);
    StartPoints(true);
    MeasureObjectScale();
    for (int pass = 0; pass < 3 && !found.empty(); ++pass) {
      AssignRound(pass);
      if (pass == 1) StartBesideNeighbours();
    }
    if (!previous.empty()) SettleKeptPoints();
    // A point whose rays come from two points is split into them, and the
    // targets are chosen once more, contested by the points left out as they
    // stand now; two points keep their targets of an image only where
    // swapping them costs half a margin more than any other doubt.
    SplitBlends();
    FindLeftOut();
    TakeChosen(ChooseTargets(2.0 * tol2, 3.0 * tol2));
    if (!previous.empty()) {
      SettleKeptPoints();
      FreeKeptPointsDoubtfulTargets(2.0 * tol2);
    }
    DropThinPoints();
    StartSeldomPoints();
    CountLeftOut();
    CountDoubtfulSeldom();
    GiveCodedPointsTheirDots();
    NumberFoundPoints();
  }

  // scene.points from the known points; false when there is none.
  bool PublishPoints(std::string* error) {
    scene.points.clear();
    for (const auto& [n, p] : known)
      if (p.rays >= 2 || (p.control && p.rays >= 1)) scene.points[n] = p;
    if (scene.points.empty()) {
      if (error) *error = "no point is seen in two oriented images";
      return false;
    }
    return true;
  }

  // --- the previous assignment, when it is kept -----------------------------

  // The uncoded targets' point numbers before this run; none is kept that
  // a coded or reference point holds now.
  void RememberPrevious() {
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
  void RestorePrevious() {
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
  void SeedKeptPoints() {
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

  // --- preparing the targets ----------------------------------------------

  void SetTolerances() {
    double sigma = 0;
    for (size_t vi : oriented)
      if (scene.views[vi].sigma != kUndefined && std::isfinite(scene.views[vi].sigma))
        sigma = std::max(sigma, scene.views[vi].sigma);
    // A target belongs to a projection within the tolerance: three image
    // sigmas. The gate of the final assignment is 1.5 tolerances (4.5 sigmas):
    // a true target lies beyond it about once in 25,000 times.
    tol = std::max(2.0, 3.0 * std::min(sigma, 100.0)); // pixels
    closeFloor2 = std::max(kAssignCloseFloor, std::min(sigma, 100.0));
    closeFloor2 *= closeFloor2;
    gate = 1.5 * tol;
    tol2 = tol * tol;
    gate2 = gate * gate;
    firstTol = tol;
    needed = std::max(2, st.minRays);
    limit = st.assignLimit > 0 ? static_cast<long>(st.assignLimit) : -1;
  }

  // The oriented images with their rays and grids, the object's box, the
  // partners of each image and the chance of a target by chance.
  void PrepareViews() {
    views.resize(oriented.size());
    for (size_t s = 0; s < oriented.size(); ++s) BuildAssignView(scene, oriented[s], gate, &views[s]);
    FindObjectBox();
    ChoosePartners();
    // Support of a candidate point (Support) counts on the targets chance
    // puts within the tolerance of a projection.
    allowedMisses = views.size() / 3;
    chanceOf.assign(views.size(), 0.0);
    for (size_t s = 0; s < views.size(); ++s) {
      const double usable = static_cast<double>(std::count(views[s].usable.begin(), views[s].usable.end(), 1));
      const double area = std::max(1.0, static_cast<double>(views[s].width) * views[s].height);
      chanceOf[s] = std::min(1.0, usable * M_PI * tol2 / area);
    }
  }

  // The object's box from the known points, with a margin: starting pairs
  // are looked for only where a ray runs through it.
  void FindObjectBox() {
    int count = 0;
    for (int i = 0; i < 3; ++i) {
      lo[i] = std::numeric_limits<double>::infinity();
      hi[i] = -lo[i];
    }
    for (const auto& [n, p] : known) {
      if (p.xyz[0] == kUndefined || !std::isfinite(p.xyz[0]) || !std::isfinite(p.xyz[1]) || !std::isfinite(p.xyz[2]))
        continue;
      for (int i = 0; i < 3; ++i) {
        lo[i] = std::min(lo[i], p.xyz[i]);
        hi[i] = std::max(hi[i], p.xyz[i]);
      }
      ++count;
    }
    const double diag = count >= 2 ? std::hypot(hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]) : 0.0;
    if (count >= 4 && diag > 0 && std::isfinite(diag)) {
      boxed = true;
      for (int i = 0; i < 3; ++i) {
        const double margin = std::max(0.5 * (hi[i] - lo[i]), 0.1 * diag);
        lo[i] -= margin;
        hi[i] += margin;
      }
    }
  }

  // Partner images of each image, the most nearly perpendicular first: a
  // wide base gives a starting point that projects well everywhere.
  void ChoosePartners() {
    partners.assign(views.size(), {});
    for (size_t s = 0; s < views.size(); ++s) {
      for (size_t p = 0; p < views.size(); ++p)
        if (p != s) partners[s].push_back(p);
      auto cosine = [&](size_t p) {
        return std::fabs(views[s].axis[0] * views[p].axis[0] + views[s].axis[1] * views[p].axis[1] +
                         views[s].axis[2] * views[p].axis[2]);
      };
      std::stable_sort(partners[s].begin(), partners[s].end(), [&](size_t x, size_t y) { return cosine(x) < cosine(y); });
      if (partners[s].size() > kAssignPartners) partners[s].resize(kAssignPartners);
    }
  }

  // --- what a position shows in the images ------------------------------------

  const Target& TargetAt(size_t s, size_t k) const { return scene.views[views[s].index].targets[k]; }

  AssignNear Nearest(size_t s, double px, double py, double r) const {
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
  bool Support(const double X[3], size_t sa, size_t sb, bool loose, int* in, int* held, double* sum,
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
  double TargetsAround(size_t s, double px, double py) const {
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
  bool Gather(double X[3], AssignMembers* out) const {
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
  void Explain(const double X[3]) {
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
  bool MostlyRingPieces(const AssignMembers& m, double bandTo = kAssignRingBandTo) const {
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

  bool TooClose(const AssignMembers& m, const double X[3]) const {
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
  int OwnTargets(const double X[3]) const {
    int n = 0;
    for (size_t s = 0; s < views.size(); ++s) {
      double px, py;
      if (!views[s].Project(X, &px, &py) || !views[s].InFrame(px, py)) continue;
      const AssignNear near = Nearest(s, px, py, tol);
      n += near.k != kAssignNone && views[s].claim[near.k] == kAssignFree ? 1 : 0;
    }
    return n;
  }

  // --- starting points from pairs of rays -------------------------------------

  void StartPoints(bool loose) {
    for (size_t sa = 0; sa < views.size(); ++sa)
      for (size_t a = 0; a < views[sa].usable.size(); ++a)
        if (views[sa].usable[a] && views[sa].claim[a] == kAssignFree && !views[sa].explained[a])
          StartFrom(sa, a, loose);
  }

  void StartFrom(size_t sa, size_t a, bool loose) {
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
  bool RankCandidates(size_t sa, size_t a, bool loose) {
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
  void CollectPartnerCandidates(const AssignView& va, const double* da, AssignView& vb, double t0, double t1) {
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
  bool TakeRankedCandidate(size_t sa) {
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
  void StartBesideNeighbours() {
    for (AssignView& v : views) std::fill(v.explained.begin(), v.explained.end(), 0);
    for (const AssignPoint& p : found)
      if (p.alive) Explain(p.xyz);
    for (const std::array<double, 3>& d : dropped) Explain(d.data());
    StartPoints(false);
  }

  // --- the final assignment in rounds ---------------------------------------

  // Millimetres per pixel at the object, for a first cut of neighbours.
  void MeasureObjectScale() {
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
  void AssignRound(int pass) {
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
  void EstimateNoise() {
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
  std::vector<AssignChoice> ChooseTargets(double margin, double swapMargin) const {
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

  void ChooseInImage(size_t s, double margin, double swapMargin, ChooseScratch* scratch, AssignChoice* chosen) const {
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
  void TakeChosen(const std::vector<AssignChoice>& chosen) {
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
  bool GatherBesideKept(size_t f, const AssignMembers& own, const double X[3],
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

  // A set a kept point may take (of the point `of`, kAssignGathered for
  // free targets, the kept point for those it gained), the raise of placing
  // it on its earlier rays and the set together, and where it then lies.
  struct KeptChoice {
    size_t of = kAssignNone;
    AssignMembers set;
    double raise = 0;
    std::array<double, 3> at = {0, 0, 0};
  };
  // A point beside a kept one: its rays, their misfit and where they meet.
  struct KeptTwin {
    size_t of = kAssignNone;
    AssignMembers rays;
    double misfit = 0;
    double at[3] = {0, 0, 0};
  };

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
  const KeptChoice* TwinTakesBest(const std::vector<KeptChoice>& tried, size_t bestOf, const AssignMembers& bestSet,
                                  double bestRaise, const std::vector<KeptTwin>& twins) const {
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
  bool LiesOnNeitherDot(const AssignMembers& own, const AssignMembers& set, const double X[3]) const {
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
  double KeptSetRaise(const AssignMembers& rays, double base, const AssignMembers& set, double Y[3]) const {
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
  void SettleKeptPoints() {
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
  void FreeKeptPointsDoubtfulTargets(double margin) {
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

  // Two positions no image tells apart: their projections lie within the
  // tolerance in at least two thirds of the images that see both.
  bool SameInImages(const double* a, const double* b) const {
    int both = 0, apart = 0;
    for (const AssignView& v : views) {
      double ax, ay, bx, by;
      if (!v.Project(a, &ax, &ay) || !v.Project(b, &bx, &by) || !v.InFrame(ax, ay) || !v.InFrame(bx, by)) continue;
      ++both;
      apart += (ax - bx) * (ax - bx) + (ay - by) * (ay - by) > tol2 ? 1 : 0;
    }
    return both > 0 && 3 * apart <= both;
  }

  void MergeTwins() {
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
  void Calibrate() {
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
  void ReplaceRays() {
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

  // --- points seen in few images -------------------------------------------

  // A candidate of the round for points seen in few images: the free
  // targets it gathers, where they meet, the farthest of them from its
  // projection (squared, pixels) and the free targets around its
  // projections in the images it falls into.
  struct SeldomCandidate {
    AssignMembers members;
    double X[3] = {0, 0, 0};
    double worst2 = 0, around = 0;
    double spread = 0; // largest over smallest size of the dot its targets show (0: sizes unknown)
  };

  // The free targets nearest a position's projection within the tolerance
  // in every image it falls into, intersected until they stop changing;
  // false when they are fewer than three.
  bool GatherSeldom(SeldomCandidate* c) const {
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
  int StartSeldomPoints() {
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
  void CountDoubtfulSeldom() {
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
  double FreeTargetsAround(const double X[3]) const {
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
  void MarkBesidePoints() {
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
  double CollectSeldom(size_t sa, size_t a, std::set<AssignMembers>* seen, std::vector<SeldomCandidate>* pool) {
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

  // --- points made of the rays of two ----------------------------------------

  // Squared distances of a point's targets from its projection, summed, in
  // units of the noise per coordinate, and its degrees of freedom.
  double Misfit(const AssignMembers& m, const double X[3], int* dof) const {
    double sum = 0;
    for (auto [s, k] : m) {
      double px, py;
      if (views[s].Project(X, &px, &py)) sum += AssignDistance2(TargetAt(s, k), px, py);
    }
    *dof = std::max(1, 2 * static_cast<int>(m.size()) - 3);
    const double sigma = noise > 0 ? noise : tol / 3.0;
    return sum / (sigma * sigma);
  }

  // How far a misfit per degree of freedom may lie above the typical one
  // (`typical`) for rays of one point: `sds` standard deviations of the
  // chi-square.
  static bool Consistent(double misfit, int dof, double typical, double sds) {
    return misfit / dof <= typical * (1.0 + sds * std::sqrt(2.0 / dof));
  }

  // The members of a point as two groups of rays: first by the side of the
  // point their rays pass on (along the direction in which they spread
  // most), then each ray to the nearer of the two groups' points until
  // nothing moves. False when either group has fewer than two rays or does
  // not meet.
  bool TwoGroups(const AssignPoint& p, AssignMembers* a, AssignMembers* b, double A[3], double B[3]) const {
    std::vector<Eigen::Vector3d> off;
    Eigen::Matrix3d spread = Eigen::Matrix3d::Zero();
    const Eigen::Vector3d M(p.xyz[0], p.xyz[1], p.xyz[2]);
    for (auto [s, k] : p.members) {
      const AssignView& v = views[s];
      const Eigen::Vector3d o(v.centre[0], v.centre[1], v.centre[2]);
      const Eigen::Vector3d d(v.dir[k][0], v.dir[k][1], v.dir[k][2]);
      const Eigen::Vector3d e = o + (M - o).dot(d) * d - M;
      off.push_back(e);
      spread += e * e.transpose();
    }
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> es(spread);
    const Eigen::Vector3d u = es.eigenvectors().col(2);
    std::vector<char> side(p.members.size());
    for (size_t i = 0; i < off.size(); ++i) side[i] = off[i].dot(u) > 0 ? 1 : 0;
    for (int round = 0; round < 12; ++round) {
      a->clear();
      b->clear();
      for (size_t i = 0; i < side.size(); ++i) (side[i] ? a : b)->push_back(p.members[i]);
      if (a->size() < 2 || b->size() < 2 || !AssignIntersect(views, *a, A) || !AssignIntersect(views, *b, B))
        return false;
      bool moved = false;
      for (size_t i = 0; i < side.size(); ++i) {
        const auto [s, k] = p.members[i];
        double ax, ay, bx, by;
        if (!views[s].Project(A, &ax, &ay) || !views[s].Project(B, &bx, &by)) continue;
        const char nearer = AssignDistance2(TargetAt(s, k), ax, ay) <= AssignDistance2(TargetAt(s, k), bx, by) ? 1 : 0;
        moved = moved || nearer != side[i];
        side[i] = nearer;
      }
      if (!moved) return true;
    }
    return true;
  }

  // Points whose rays do not meet as one point's do (their misfit far above
  // the typical point's): split into two when the rays form two groups
  // that each meet as one point's, hold targets enough and lie apart in the
  // images. Kept points stay as they are. Returns how many were split.
  // (Giving such a point up instead dropped sound points of real
  // photographs, whose misfit the camera model leaves higher.)
  int SplitBlends() {
    std::vector<double> perDof;
    for (const AssignPoint& p : found) {
      if (!p.alive || p.members.size() < 3) continue;
      int dof;
      const double m = Misfit(p.members, p.xyz, &dof);
      perDof.push_back(m / dof);
    }
    if (perDof.size() < 10) return 0;
    std::nth_element(perDof.begin(), perDof.begin() + perDof.size() / 2, perDof.end());
    // The typical point's misfit: the noise estimate's own, unless the
    // camera leaves more.
    const double typical = std::max(1.0, perDof[perDof.size() / 2]);
    int split = 0;
    const size_t count = found.size();
    for (size_t f = 0; f < count; ++f) {
      AssignPoint& p = found[f];
      if (!p.alive || p.kept || p.members.size() < 3) continue;
      int dof;
      const double misfit = Misfit(p.members, p.xyz, &dof);
      if (Consistent(misfit, dof, typical, 5.0)) continue;
      AssignMembers a, b;
      double A[3], B[3];
      int dofA = 0, dofB = 0;
      const bool two = TwoGroups(p, &a, &b, A, B) && static_cast<int>(a.size()) >= needed &&
                       static_cast<int>(b.size()) >= needed && Consistent(Misfit(a, A, &dofA), dofA, typical, 4.0) &&
                       Consistent(Misfit(b, B, &dofB), dofB, typical, 4.0) &&
                       std::hypot(A[0] - B[0], A[1] - B[1], A[2] - B[2]) >= st.minPointDistance &&
                       !SameInImages(A, B);
      if (!two) continue;
      for (auto [s, k] : b) views[s].claim[k] = static_cast<int>(found.size());
      std::copy(A, A + 3, p.xyz);
      p.members = std::move(a);
      AssignPoint q;
      q.members = std::move(b);
      std::copy(B, B + 3, q.xyz);
      found.push_back(std::move(q)); // p is not used after this
      ++split;
    }
    return split;
  }

  // --- what was left out, and the numbers -------------------------------------

  // Points left with too few rays of their own were real but could not be
  // told apart from their neighbours: dropped, and counted.
  void DropThinPoints() {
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
  void CountLeftOut() {
    FindLeftOut();
    scene.droppedPoints = static_cast<int>(leftOut.size());
    scene.droppedAt = leftOut;
    if (scene.droppedPoints > 0)
      scene.notes.push_back("Assignment: " + std::to_string(scene.droppedPoints) +
                            " points could not be told apart from their neighbours in enough images and were left out");
  }

  // The points left out (`leftOut`), from the targets no point holds.
  void FindLeftOut() {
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
  void PlaceHiddenNeighbours(std::vector<std::vector<char>>* taken, std::vector<std::array<double, 3>>* placed) {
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
  size_t NearestFree(const std::vector<std::vector<char>>& taken, size_t s, double px, double py) const {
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
  void TakeForKeptPoints(std::vector<std::vector<char>>* taken) const {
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
  std::vector<std::array<double, 3>> PlaceDropped(std::vector<std::vector<char>>* taken) const {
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
  int GatherFree(const std::vector<std::vector<char>>& taken, const double X[3], AssignMembers* members) const {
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

  // A coded target whose ring did not read in some images leaves its dot
  // there to the plain targets, and those make a point beside the coded
  // one that no image tells apart from it. Such a point, holding no target
  // in an image where the code was read, is the coded point's dot: its
  // targets go to the coded point, and it is no point of its own.
  void GiveCodedPointsTheirDots() {
    const double window = 2.0 * tol * mmPerPixel;
    if (!(window > 0)) return;
    std::map<int, std::vector<char>> readIn; // code -> images (slots) where it was read
    for (size_t s = 0; s < views.size(); ++s)
      for (const Target& t : scene.views[views[s].index].targets)
        if (t.coded && known.count(t.number)) {
          std::vector<char>& in = readIn[t.number];
          in.resize(views.size(), 0);
          in[s] = 1;
        }
    for (AssignPoint& q : found) {
      if (!q.alive || q.kept || q.members.empty()) continue;
      for (const auto& read : readIn) {
        const int code = read.first;
        const std::vector<char>& in = read.second;
        const ObjectPoint& c = known.at(code);
        if (!c.coded || c.xyz[0] == kUndefined ||
            std::hypot(c.xyz[0] - q.xyz[0], c.xyz[1] - q.xyz[1], c.xyz[2] - q.xyz[2]) >= window ||
            !SameInImages(c.xyz, q.xyz) ||
            std::any_of(q.members.begin(), q.members.end(), [&](const auto& m) { return in[m.first] != 0; }))
          continue;
        for (auto [s, k] : q.members) {
          scene.views[views[s].index].targets[k].point = code;
          views[s].claim[k] = kAssignFree;
        }
        known[code].rays += static_cast<int>(q.members.size());
        q.members.clear();
        q.alive = false;
        break;
      }
    }
  }

  // Kept points keep their numbers; new ones are numbered in the order
  // they were found, without gaps, past the highest kept number.
  void NumberFoundPoints() {
    int next = st.firstUncodedNumber;
    for (const std::vector<int>& before : previous)
      for (int n : before)
        if (n != kNoPoint && n < std::numeric_limits<int>::max()) next = std::max(next, n + 1);
    for (AssignPoint& p : found) {
      if (!p.alive) continue;
      const int number = p.kept ? p.number : next++;
      for (auto [s, k] : p.members) scene.views[views[s].index].targets[k].point = number;
      ObjectPoint o;
      o.number = number;
      std::copy(p.xyz, p.xyz + 3, o.xyz);
      o.rays = static_cast<int>(p.members.size());
      known[number] = o;
    }
  }
};

} // namespace

bool ZephAssign(Scene& scene, std::string* error) {
  scene.keptRays.clear();
  AssignRun run(scene);
  if (scene.settings.codedOnly) run.SetUncodedAside();
  if (!run.OrientImages(error)) return false;
  run.RememberPrevious();
  run.StartFromCodedPoints();
  if (!scene.settings.codedOnly) run.AssignUncoded();
  run.RestorePrevious();
  return run.PublishPoints(error);
}

namespace {

// The image noise of the uncoded targets that took part in the adjustment:
// the mean squared residual per coordinate; false when too few took part
// to tell.
bool AdjustedUncodedNoise2(const Scene& scene, double* s2) {
  double sum = 0;
  size_t count = 0;
  for (const View& v : scene.views) {
    if (!v.oriented) continue;
    for (const Target& t : v.targets)
      if (!t.coded && t.used && t.point != kNoPoint && t.residualX != kUndefined && t.residualY != kUndefined &&
          std::isfinite(t.residualX) && std::isfinite(t.residualY)) {
        sum += t.residualX * t.residualX + t.residualY * t.residualY;
        count += 2;
      }
  }
  if (count < 40) return false;
  *s2 = sum / static_cast<double>(count);
  return true;
}

// The tolerance of a target about its point's projection once adjusted:
// three times the residuals of the uncoded targets that took part, at
// least 2 px; false when too few took part to tell.
bool AssignAdjustedTolerance(const Scene& scene, double* tol) {
  double s2 = 0;
  if (!AdjustedUncodedNoise2(scene, &s2)) return false;
  *tol = std::max(2.0, 3.0 * std::sqrt(s2));
  return true;
}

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
// at least. Where each counted point lies goes into `at`. Returns the count.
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
  std::vector<const std::array<double, 3>*> at0;
  for (const auto& [number, X] : gone) at0.push_back(&X);
  std::vector<size_t> group(at0.size());
  for (size_t a = 0; a < at0.size(); ++a) {
    group[a] = a;
    for (size_t b = 0; b < a; ++b) {
      int both = 0, near = 0;
      for (size_t i = 0; i < views.size(); ++i) {
        double ax, ay, bx, by;
        if (!built[i] || !views[i].Project(at0[a]->data(), &ax, &ay) || !views[i].Project(at0[b]->data(), &bx, &by) ||
            !views[i].InFrame(ax, ay) || !views[i].InFrame(bx, by))
          continue;
        ++both;
        near += (ax - bx) * (ax - bx) + (ay - by) * (ay - by) <= gate2 ? 1 : 0;
      }
      if (both > 0 && 2 * near >= both) {
        const size_t from = group[a];
        for (size_t c = 0; c <= a; ++c)
          if (group[c] == from) group[c] = group[b];
      }
    }
  }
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
      ++times;
    }
    ++perGroup[group[g]].first;
    perGroup[group[g]].second += times;
    if (times == 0) at->push_back(X);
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

namespace internal {

bool PairingNoise2(const Scene& scene, double* s2) { return AdjustedUncodedNoise2(scene, s2) && *s2 > 0; }

} // namespace internal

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
  // the margin allows: the image cannot tell which of the two is the point's.
  int withdrawn = 0;
  std::map<int, std::vector<std::pair<size_t, size_t>>> keptWithdrawn; // per kept point whose rays met
  for (size_t i = 0; i < scene.views.size(); ++i) {
    if (!placed(i)) continue;
    std::vector<Target>& targets = scene.views[i].targets;
    const AssignView& a = views[i];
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
      if (rival) contested.push_back(k);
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
