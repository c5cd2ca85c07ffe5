// Observations out of the bundle adjustment: those whose residual cannot be
// evaluated, gross errors after each pass (a point's farthest rays one by
// one where most of its rays are beyond the limit), the rays of points left
// too few, and the points whose rays were all rejected.
#include <Eigen/Dense>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "compute/ZephBundleInternal.h"
#include "compute/ZephCameraModel.h"
#include "compute/ZephCompute.h"

namespace zeph {
namespace compute {
namespace internal {

// Active observations whose residual cannot be evaluated at the present
// parameters leave the adjustment; returns how many left.
size_t SetAsideUnevaluable(const Scene& scene, std::vector<std::array<double, kCameraParamCount>>& cams,
                           BundlePoses& poses, BundlePoints& points,
                           std::vector<Obs>& obs) {
  size_t count = 0;
  for (Obs& o : obs) {
    if (!o.active) continue;
    const AnalyticReprojectionCost cost(o.xi, o.yi, o.w);
    const double* params[3] = {cams[scene.views[o.view].camera].data(), poses[o.view].data(),
                               points[o.point].data()};
    // The residual alone: its derivatives are finite wherever it is (the
    // point in front of the camera), and this runs before every pass.
    double r[2];
    if (cost.Evaluate(params, r, nullptr) && std::isfinite(r[0]) && std::isfinite(r[1])) continue;
    o.active = false;
    o.unevaluable = true;
    ++count;
  }
  return count;
}

// Observations of a point left with fewer rays than a point needs (a
// reference point aside) leave too: what is left of it cannot show whether
// its rays meet, nor that they are rays of one target.
void DropBundleLonePoints(BundleRun& run) {
  std::map<int, int> left;
  for (const Obs& o : run.obs)
    if (o.active) ++left[o.point];
  const int needed = std::max(2, run.st.minRays);
  for (Obs& o : run.obs)
    if (o.active && left[o.point] < needed && !run.control.count(o.point)) o.active = false;
}

// Residuals of every observation and sigma 0; returns the limits beyond
// which a residual is a gross error: five robust deviations of the
// residuals, at least a pixel. An uncoded target belongs to its point by
// the assignment alone: in a crowd, rays of three neighbouring dots may
// meet within a pixel by chance, so its limit is at least a third of one.
GrossErrorLimits MeasureBundleResiduals(BundleRun& run) {
  double sum = 0;
  std::vector<double> abs;
  std::vector<double>& residualMm = run.residualMm;
  residualMm.assign(run.obs.size() * 2, 0.0);
  for (size_t i = 0; i < run.obs.size(); ++i) {
    Obs& o = run.obs[i];
    const View& view = run.scene.views[o.view];
    double x, y;
    if (!ZephProject(run.cams[view.camera].data(), run.poses[o.view].data(), run.points[o.point].data(), &x, &y) ||
        !std::isfinite(x) || !std::isfinite(y)) {
      residualMm[2 * i] = residualMm[2 * i + 1] = 1e9;
    } else {
      residualMm[2 * i] = o.xi - x;
      residualMm[2 * i + 1] = o.yi - y;
    }
    if (!o.active) continue;
    sum += o.w * o.w * (residualMm[2 * i] * residualMm[2 * i] + residualMm[2 * i + 1] * residualMm[2 * i + 1]);
    abs.push_back(std::fabs(residualMm[2 * i]) / run.pix);
    abs.push_back(std::fabs(residualMm[2 * i + 1]) / run.pix);
  }
  run.sigma0 = std::sqrt(sum / run.redundancy);
  std::nth_element(abs.begin(), abs.begin() + abs.size() / 2, abs.end());
  const double robust = 5.0 * 1.4826 * abs[abs.size() / 2];
  GrossErrorLimits limits;
  limits.any = std::max(1.0, robust) * run.pix;
  limits.uncoded = std::max(kUncodedRayLimitPixels, robust) * run.pix;
  limits.robust = robust * run.pix;
  return limits;
}

namespace {

// Where the rays `rays` (observations) of one point meet, the poses and
// cameras held, from `X` on (Gauss-Newton on the adjustment's own
// reprojection cost); false where a ray does not project or the rays fix
// no point.
bool BundleMeetRays(BundleRun& run, const std::vector<size_t>& rays, double X[3]) {
  for (int iteration = 0; iteration < 10; ++iteration) {
    Eigen::Matrix3d N = Eigen::Matrix3d::Zero();
    Eigen::Vector3d g = Eigen::Vector3d::Zero();
    for (size_t i : rays) {
      const Obs& o = run.obs[i];
      const AnalyticReprojectionCost cost(o.xi, o.yi, o.w);
      const double* params[3] = {run.cams[run.scene.views[o.view].camera].data(), run.poses[o.view].data(), X};
      double r[2], jp[6];
      double* jac[3] = {nullptr, nullptr, jp};
      if (!cost.Evaluate(params, r, jac)) return false;
      Eigen::Map<const Eigen::Matrix<double, 2, 3, Eigen::RowMajor>> J(jp);
      N += J.transpose() * J;
      g -= J.transpose() * Eigen::Vector2d(r[0], r[1]);
    }
    Eigen::FullPivLU<Eigen::Matrix3d> lu(N);
    if (!lu.isInvertible()) return false;
    const Eigen::Vector3d step = lu.solve(g);
    if (!step.allFinite()) return false;
    for (int k = 0; k < 3; ++k) X[k] += step[k];
    if (step.norm() < 1e-9 * (1.0 + std::fabs(X[0]) + std::fabs(X[1]) + std::fabs(X[2]))) return true;
  }
  return true;
}

} // namespace

// The observations beyond the limits leave the adjustment. Of a point (a
// reference point held fixed aside) that would lose half its rays or more,
// the farthest rays leave one by one, the point placed again where the
// others meet, while it keeps a ray more than a point needs; when the rest
// then meet within five robust deviations, only those leave: one wrong ray
// of a point pulls it off its other rays by more than their limit, and they
// would all go with it. Otherwise every ray beyond the limit leaves, as of
// any other point. (With no ray to spare, rays that meet tell nothing: the
// pieces of a code ring seen in three images meet as well as a dot's.) A
// weighted reference point is pulled as any other (a code read off another
// target in one image took it a millimetre off in the robust pass, and its
// right rays left with the wrong one); its given coordinates hold it as
// well, so two rays that meet are enough to keep (the next pass rejects
// them too where they miss those coordinates). A held one cannot move: its
// rays far off are those of a misread or of a wrong coordinate.
void RejectBundleGrossErrors(BundleRun& run, const GrossErrorLimits& limits) {
  auto residual = [&](size_t i) { return std::hypot(run.residualMm[2 * i], run.residualMm[2 * i + 1]); };
  std::map<int, std::pair<int, int>> counts; // point -> active, beyond
  for (size_t i = 0; i < run.obs.size(); ++i) {
    const Obs& o = run.obs[i];
    if (!o.active) continue;
    std::pair<int, int>& c = counts[o.point];
    ++c.first;
    if (residual(i) > limits.Of(o)) ++c.second;
  }
  std::map<int, std::vector<size_t>> mostlyBeyond;
  for (size_t i = 0; i < run.obs.size(); ++i) {
    const Obs& o = run.obs[i];
    if (!o.active) continue;
    const std::pair<int, int>& c = counts[o.point];
    if (c.second > 0 && 2 * c.second >= c.first && !run.system.held.count(o.point))
      mostlyBeyond[o.point].push_back(i);
  }
  const size_t neededByAny = static_cast<size_t>(std::max(2, run.st.minRays));
  std::vector<char> decided(run.obs.size(), 0); // 1 keep, 2 leave
  for (auto& [point, rays] : mostlyBeyond) {
    const size_t needed = run.control.count(point) ? 1 : neededByAny;
    const std::array<double, 3>& at = run.points[point];
    double X[3] = {at[0], at[1], at[2]};
    std::vector<size_t> left = rays;
    std::vector<double> off(left.size());
    for (size_t j = 0; j < left.size(); ++j) off[j] = residual(left[j]);
    const int beyond = counts[point].second;
    for (int dropped = 0; dropped < beyond && left.size() > needed + 1; ++dropped) {
      const size_t far = static_cast<size_t>(std::max_element(off.begin(), off.end()) - off.begin());
      left.erase(left.begin() + static_cast<std::ptrdiff_t>(far));
      if (!BundleMeetRays(run, left, X)) break;
      bool meet = true;
      off.assign(left.size(), 0.0);
      for (size_t j = 0; j < left.size(); ++j) {
        const Obs& o = run.obs[left[j]];
        double x, y;
        const bool projected =
            ZephProject(run.cams[run.scene.views[o.view].camera].data(), run.poses[o.view].data(), X, &x, &y);
        off[j] = projected ? std::hypot(o.xi - x, o.yi - y) : 1e9;
        meet = meet && off[j] <= limits.robust;
      }
      if (!meet) continue;
      for (size_t i : rays) decided[i] = 2;
      for (size_t i : left) decided[i] = 1;
      break;
    }
  }
  for (size_t i = 0; i < run.obs.size(); ++i)
    if (run.obs[i].active && (decided[i] == 2 || (decided[i] == 0 && residual(i) > limits.Of(run.obs[i]))))
      run.obs[i].active = false;
}

// Points the adjustment took part of and whose rays its gross error
// removal rejected (a reference point aside) leave the result: the
// position they had came from rays that do not meet, so it is no
// measurement. Their targets go free; they and their observations are
// counted for the verdict and the protocol.
void LeaveOutRejectedPoints(BundleRun& run) {
  Scene& scene = run.scene;
  std::set<int> kept;
  for (const Obs& o : run.obs)
    if (o.active) kept.insert(o.point);
  std::set<int> out;
  for (const auto& [n, X] : run.points)
    if (!kept.count(n) && !run.control.count(n)) out.insert(n);
  if (out.empty()) return;
  for (View& view : scene.views)
    for (Target& t : view.targets) {
      if (t.point == kNoPoint || !out.count(t.point)) continue;
      if (t.residualX != kUndefined) ++scene.rejectedPointObservations;
      t.point = kNoPoint;
      t.used = false;
    }
  for (int n : out) scene.points.erase(n);
  scene.rejectedPoints += static_cast<int>(out.size());
}

} // namespace internal
} // namespace compute
} // namespace zeph
