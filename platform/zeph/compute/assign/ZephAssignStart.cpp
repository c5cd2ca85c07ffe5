// The run's start and end: the images oriented from the reference and
// coded points, the coded points intersected (and the camera tuned by them),
// the tolerances and the views prepared for the search; at the end a plain
// point that is a coded target's dot gives its targets to the coded point,
// the points are numbered and published.
#include "compute/assign/ZephAssignRun.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "compute/ZephComputeInternal.h"

namespace zeph {
namespace compute {

using namespace internal;

namespace assign {

namespace {

// Partner images tried for the starting pair of a target.
constexpr size_t kAssignPartners = 8;

} // namespace

// A run on the coded targets alone: whatever it gives, the uncoded
// targets stay without a point.
void AssignRun::SetUncodedAside() {
  for (View& v : scene.views)
    for (Target& t : v.targets)
      if (!t.coded) t.point = kNoPoint;
}

// The images oriented from the reference and coded points; false with
// fewer than two.
bool AssignRun::OrientImages(std::string* error) {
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
void AssignRun::StartFromCodedPoints() {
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

void AssignRun::SetTolerances() {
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
void AssignRun::PrepareViews() {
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
void AssignRun::FindObjectBox() {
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
void AssignRun::ChoosePartners() {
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

// A coded target whose ring did not read in some images leaves its dot
// there to the plain targets, and those make a point beside the coded
// one that no image tells apart from it. Such a point, holding no target
// in an image where the code was read, is the coded point's dot: its
// targets go to the coded point, and it is no point of its own.
void AssignRun::GiveCodedPointsTheirDots() {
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
void AssignRun::NumberFoundPoints() {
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

// scene.points from the known points; false when there is none.
bool AssignRun::PublishPoints(std::string* error) {
  scene.points.clear();
  for (const auto& [n, p] : known)
    if (p.rays >= 2 || (p.control && p.rays >= 1)) scene.points[n] = p;
  if (scene.points.empty()) {
    if (error) *error = "no point is seen in two oriented images";
    return false;
  }
  return true;
}

} // namespace assign

} // namespace compute
} // namespace zeph
