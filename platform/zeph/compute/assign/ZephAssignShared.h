// What the phases of the assignment of uncoded targets share: the oriented
// images as the assignment sees them (projection, rays, a flat grid of
// their targets, which point each target belongs to), the points found, the
// geometry of rays, and the final assignment's decision within one image.
// Not for callers outside the assignment.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include "compute/ZephCameraModel.h"
#include "compute/ZephCompute.h"

namespace zeph {
namespace compute {
namespace assign {

// No index (of a target, a point, a view slot), and the point of a target
// no point holds (AssignView::claim, keptBy).
constexpr size_t kAssignNone = std::numeric_limits<size_t>::max();
constexpr int kAssignFree = -1;

// The loose support counts the targets around a projection within this
// many tolerances, and a true target at least this close (pixels).
constexpr double kAssignAroundTolerances = 20.0;
constexpr double kAssignCloseFloor = 0.05;

// A target that far from a larger one (in its radii), of a ring segment's
// size against it (its area at least this many times as large), may be a
// piece of that target's code ring.
constexpr double kAssignRingBandFrom = 1.2, kAssignRingBandTo = 3.5;
constexpr double kAssignRingPieceArea = 1.6;

// The chance that a Poisson count of mean `mean` reaches `k`.
double AssignChanceTail(double mean, int k);

// Uncoded targets of one image in a flat grid of square cells: one offset
// per cell into one index array.
class AssignGrid {
 public:
  void Build(const std::vector<Target>& targets, const std::vector<char>& usable, double cell);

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
bool AssignMeet(const double o1[3], const double d1[3], const double o2[3], const double d2[3], double X[3]);

// Least-squares point of the members' rays; false when they are (nearly)
// parallel or the point lies behind one of the cameras.
bool AssignIntersect(const std::vector<AssignView>& views, const AssignMembers& members, double X[3]);

inline double AssignDistance2(const Target& t, double px, double py) {
  return (t.x - px) * (t.x - px) + (t.y - py) * (t.y - py);
}

// Where a ray runs through a box: [t0, t1] clipped to the front of the
// camera; false when it misses the box.
bool AssignClip(const double o[3], const double d[3], const double lo[3], const double hi[3], double* t0,
                double* t1);

// A link of a point to a target within the gate of its projection, with
// its squared distance (pixels).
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
void AssignComponent(AssignIndices points, AssignEdges edges, double gate2, double margin, double swapMargin,
                     std::vector<size_t>* choice, const std::vector<char>* swapGuarded = nullptr,
                     const std::vector<std::array<double, 2>>* where = nullptr, double nearSwap2 = 0,
                     const std::function<double(size_t, size_t)>* beyond = nullptr);

// Threads the assignment may use: one per usable core (a host pinned to two
// cores gets two), at most eight.
int AssignmentThreads();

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

  const std::vector<Group>& Build(size_t points, size_t targets, const std::vector<AssignEdge>& edges);

 private:
  size_t Root(size_t i) {
    while (parent_[i] != i) i = parent_[i] = parent_[parent_[i]];
    return i;
  }

  std::vector<size_t> parent_, size_, groupOf_, groupOfEdge_, edgeStart_, pointStart_, pointGroup_, fill_, points_;
  std::vector<AssignEdge> edges_;
  std::vector<Group> groups_;
};

// The distinct targets the links name.
size_t DistinctTargets(AssignEdges edges);

// The pose and camera of an image into its assignment view.
void Place(const Scene& scene, AssignView& a);

// An oriented image into its assignment view: pose, camera, the rays of
// its uncoded targets (all free) and their grid for the gate.
void BuildAssignView(const Scene& scene, size_t index, double gate, AssignView* out);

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
                       double margin, AssignClearScratch* scratch, AssignChoice* chosen);

// Once adjusted (the phases after the adjustment):
// The image noise of the uncoded targets that took part in the adjustment:
// the mean squared residual per coordinate; false when too few took part
// to tell.
bool AdjustedUncodedNoise2(const Scene& scene, double* s2);

// The tolerance of a target about its point's projection once adjusted:
// three times the residuals of the uncoded targets that took part, at
// least 2 px; false when too few took part to tell.
bool AssignAdjustedTolerance(const Scene& scene, double* tol);

} // namespace assign
} // namespace compute
} // namespace zeph
