// One bundle adjustment: its passes (robust first, then least squares while
// gross errors leave), and the poses, cameras, points and residuals it gives
// back to the scene.
#include <ceres/ceres.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "compute/ZephBundleInternal.h"
#include "compute/ZephCameraModel.h"
#include "compute/ZephCompute.h"
#include "compute/ZephComputeInternal.h"

namespace zeph {
namespace compute {
namespace internal {

namespace {

// One pass: the problem of the observations still active (robust in the
// first pass), solved, and its gross errors out.
BundlePass RunBundlePass(BundleRun& run, int pass, int passes, const Progress* progress, bool quiet,
                         std::string* error) {
  const bool robust = pass == 0;
  const bool last = pass + 1 == passes;
  run.system.priors.clear();
  run.system.distances.clear();
  run.system.held.clear();
  // One robust loss for every observation (the problem would otherwise
  // own one per observation).
  ceres::HuberLoss huber(3.0 * run.pix);
  // The pass owns the cost functions, the observations' side by side: the
  // problem would allocate each on its own and keep a table of them.
  std::deque<AnalyticReprojectionCost> reprojection;
  PassCosts costs;
  ceres::Problem::Options po;
  po.loss_function_ownership = ceres::DO_NOT_TAKE_OWNERSHIP;
  po.cost_function_ownership = ceres::DO_NOT_TAKE_OWNERSHIP;
  ceres::Problem problem(po);
  // The residuals of the last pass are measured anew after this one's
  // solution: they need not take room beside the solver's.
  std::vector<double>().swap(run.residualMm);
  // One residual the solver cannot evaluate where it starts (a point
  // behind its camera, a projection that is not finite) would end the
  // whole adjustment: such an observation is set aside and reported.
  if (SetAsideUnevaluable(run.scene, run.cams, run.poses, run.points, run.obs) > 0) DropBundleLonePoints(run);
  int active = 0;
  for (uint32_t i : ObservationsByPoint(run.obs)) {
    const Obs& o = run.obs[i];
    if (!o.active) continue;
    const View& view = run.scene.views[o.view];
    reprojection.emplace_back(o.xi, o.yi, o.w);
    problem.AddResidualBlock(&reprojection.back(), robust ? &huber : nullptr, run.cams[view.camera].data(),
                             run.poses[o.view].data(), run.points[o.point].data());
    ++active;
  }
  int priors = 0, freePoints = 0;
  AddBundleReferencePoints(run, problem, costs, &priors, &freePoints);
  AddBundleScaleBars(run, problem, costs, &priors);
  FixBundleCameraParameters(run, problem);
  run.redundancy = 2 * active + priors - 6 * static_cast<int>(run.poses.size()) - 3 * freePoints - run.freeCam;
  if (run.redundancy <= 0) {
    BundleFail(error, "the adjustment has no redundancy (" + std::to_string(active) + " observations)");
    return BundlePass::kFailed;
  }
  if (!SolveBundlePass(run, problem, robust, progress, quiet, error)) return BundlePass::kFailed;

  // Residuals of every observation; gross errors leave the adjustment.
  const GrossErrorLimits limits = MeasureBundleResiduals(run);
  int beyond = 0;
  for (size_t i = 0; i < run.obs.size(); ++i)
    if (run.obs[i].active && std::hypot(run.residualMm[2 * i], run.residualMm[2 * i + 1]) > limits.Of(run.obs[i]))
      ++beyond;
  if (quiet) return BundlePass::kDone;
  if (!robust && (beyond == 0 || last)) {
    // The solution of exactly the observations still active.
    run.scene.rejectionUnfinished = beyond;
    run.scene.rejectionPasses = pass;
    run.deviations = true;
    return BundlePass::kDone;
  }
  RejectBundleGrossErrors(run, limits);
  DropBundleLonePoints(run);
  return BundlePass::kNext;
}

// Poses, cameras (with the sign of the constant given back) and points
// into the scene.
void BundleResultsBack(BundleRun& run) {
  Scene& scene = run.scene;
  for (auto& [v, block] : run.poses) scene.views[v].pose = BlockToPose(block.data());
  for (int c : run.usedCams) {
    const double sign = scene.cameras[c].param[kCk] > 0 ? -1.0 : 1.0;
    std::copy(run.cams[c].begin(), run.cams[c].end(), scene.cameras[c].param);
    scene.cameras[c].param[kCk] *= sign;
  }
  std::map<int, int> activeRays;
  for (const Obs& o : run.obs)
    if (o.active) ++activeRays[o.point];
  for (auto& [n, X] : run.points) {
    ObjectPoint& p = scene.points[n];
    std::copy(X.begin(), X.end(), p.xyz);
    p.rays = activeRays.count(n) ? activeRays[n] : 0;
  }
  scene.iterations = run.totalIterations;
}

// The residuals of the targets in pixels, which took part, and the sigma
// of each image.
void BundleResidualsBack(BundleRun& run) {
  Scene& scene = run.scene;
  for (View& view : scene.views)
    for (Target& t : view.targets) {
      t.used = false;
      t.residualX = t.residualY = kUndefined;
    }
  std::map<size_t, std::pair<double, int>> viewSum;
  for (size_t i = 0; i < run.obs.size(); ++i) {
    const Obs& o = run.obs[i];
    Target& t = scene.views[o.view].targets[o.target];
    const CameraModel& cam = scene.cameras[scene.views[o.view].camera];
    t.used = o.active;
    if (o.unevaluable || run.residualMm[2 * i] == 1e9) continue; // no residual to give
    t.residualX = run.residualMm[2 * i] / cam.PixelWidth();
    t.residualY = -run.residualMm[2 * i + 1] / cam.PixelHeight();
    if (o.active) {
      auto& s = viewSum[o.view];
      s.first += t.residualX * t.residualX + t.residualY * t.residualY;
      s.second += 2;
    }
  }
  for (auto& [v, block] : run.poses) {
    auto s = viewSum.find(v);
    scene.views[v].sigma = s == viewSum.end() ? kUndefined : std::sqrt(s->second.first / s->second.second);
  }
}

} // namespace

// One adjustment, everything but the camera deviations, which wait in
// `*pending`: every adjustment of ZephBundle but its last gives way to the
// next, and the steps between them read no camera deviation, so only the
// last computes them (each took about as long as one of the solver's
// iterations). The adjustment before is dropped first: its observations
// need not lie beside this one's problem.
bool AdjustLeavingCameraDeviations(Scene& scene, const Progress* progress, bool quiet, std::string* error,
                                   PendingCameraDeviations* pending) {
  pending->reset();
  auto own = std::make_unique<BundleRun>(scene);
  BundleRun& run = *own;
  if (!GatherBundleUnknowns(run, error)) return false;
  GatherBundleObservations(run);

  // Pass 0 robust; then gross errors out and least squares until none is
  // left, within a bound (reported when it is reached). A preliminary run
  // (quiet) only needs the robust pass.
  run.system.obs = &run.obs;
  scene.rejectionUnfinished = 0;
  const int passes = quiet ? 1 : 1 + std::max(1, run.st.maxRejectionPasses);
  for (int pass = 0; pass < passes; ++pass) {
    const BundlePass next = RunBundlePass(run, pass, passes, progress, quiet, error);
    if (next == BundlePass::kFailed) return false;
    if (next == BundlePass::kDone) break;
  }

  BundleResultsBack(run);
  if (quiet) return true;
  BundleResidualsBack(run);
  std::vector<double>().swap(run.residualMm);
  NoteSetAside(scene, run.obs);
  BundlePointDeviations(run);
  LeaveOutRejectedPoints(run);
  scene.quality.sigma0 = run.sigma0;
  if (run.deviations) *pending = std::move(own);
  return true;
}

// The camera deviations of the adjustment kept, from its own unknowns and
// observations (the scene's may have changed since).
void FinishCameraDeviations(PendingCameraDeviations* pending) {
  if (!*pending) return;
  BundleRun& run = **pending;
  CameraDeviations(run.system, run.usedCams, run.cams, run.poses, run.points, run.sigma0, run.scene);
  pending->reset();
}

bool RunAdjustment(Scene& scene, const Progress* progress, bool quiet, std::string* error) {
  PendingCameraDeviations pending;
  if (!AdjustLeavingCameraDeviations(scene, progress, quiet, error, &pending)) return false;
  FinishCameraDeviations(&pending);
  return true;
}

} // namespace internal
} // namespace compute
} // namespace zeph
