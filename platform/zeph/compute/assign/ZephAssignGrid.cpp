// The geometry every phase of the assignment stands on, from an image's
// pose, camera and targets: the flat grid of its targets, the view's rays
// and projections, where rays meet, the chance of a target by chance, and
// the tolerance of a target about its point once adjusted (from the
// residuals of the uncoded targets that took part).
#include "compute/assign/ZephAssignShared.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "compute/ZephComputeInternal.h"

namespace zeph {
namespace compute {

using namespace internal;

namespace assign {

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

void AssignGrid::Build(const std::vector<Target>& targets, const std::vector<char>& usable, double cell) {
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

int AssignmentThreads() { return static_cast<int>(std::min(8u, ZephUsableCores())); }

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

bool AssignAdjustedTolerance(const Scene& scene, double* tol) {
  double s2 = 0;
  if (!AdjustedUncodedNoise2(scene, &s2)) return false;
  *tol = std::max(2.0, 3.0 * std::sqrt(s2));
  return true;
}

} // namespace assign

using namespace assign;

namespace internal {

bool PairingNoise2(const Scene& scene, double* s2) { return AdjustedUncodedNoise2(scene, s2) && *s2 > 0; }

} // namespace internal

} // namespace compute
} // namespace zeph
