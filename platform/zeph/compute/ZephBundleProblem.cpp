// The bundle adjustment's problem: the cost functions of the image
// observations, reference points and scale bars, the unknowns and
// observations gathered, and one pass of the solver (Ceres Solver).
#include <ceres/ceres.h>
#include <ceres/manifold.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <set>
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

// The free parameters of a camera as the solver's unknown, made up to the
// width of a pose with directions that move nothing (their derivatives are
// zero, and so is every step along them). Every unknown beside the points'
// is then six wide, and the solver eliminates the points with its kernels
// of fixed sizes instead of those for any size, which took a quarter more
// time an iteration on a plate where every image sees every point. On the
// free parameters the values, derivatives and steps are those of the
// subset manifold of them; the sums of the elimination go in another order
// (the points move by some 1e-9 of their coordinates).
class PaddedCameraManifold final : public ceres::Manifold {
 public:
  static constexpr int kWidth = 6;
  explicit PaddedCameraManifold(std::vector<int> free) : free_(std::move(free)) {}

  int AmbientSize() const override { return kCameraParamCount; }
  int TangentSize() const override { return kWidth; }
  bool Plus(const double* x, const double* delta, double* x_plus_delta) const override {
    std::copy(x, x + kCameraParamCount, x_plus_delta);
    for (size_t j = 0; j < free_.size(); ++j) x_plus_delta[free_[j]] = x[free_[j]] + delta[j];
    return true;
  }
  bool PlusJacobian(const double*, double* jacobian) const override {
    std::fill(jacobian, jacobian + kCameraParamCount * kWidth, 0.0);
    for (size_t j = 0; j < free_.size(); ++j) jacobian[free_[j] * kWidth + static_cast<int>(j)] = 1.0;
    return true;
  }
  bool Minus(const double* y, const double* x, double* y_minus_x) const override {
    std::fill(y_minus_x, y_minus_x + kWidth, 0.0);
    for (size_t j = 0; j < free_.size(); ++j) y_minus_x[j] = y[free_[j]] - x[free_[j]];
    return true;
  }
  bool MinusJacobian(const double*, double* jacobian) const override {
    std::fill(jacobian, jacobian + kWidth * kCameraParamCount, 0.0);
    for (size_t j = 0; j < free_.size(); ++j) jacobian[static_cast<int>(j) * kCameraParamCount + free_[j]] = 1.0;
    return true;
  }

 private:
  std::vector<int> free_; // the free parameters, in order
};

// A reference point weighted by its a-priori standard deviations.
struct ControlResidual {
  double ref[3], w[3];
  template <typename T>
  bool operator()(const T* X, T* r) const {
    for (int k = 0; k < 3; ++k) r[k] = (X[k] - T(ref[k])) * T(w[k]);
    return true;
  }
};

// A scale bar as an observed distance.
struct DistanceResidual {
  double d, w;
  template <typename T>
  bool operator()(const T* a, const T* b, T* r) const {
    using std::sqrt;
    const T dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    r[0] = (sqrt(dx * dx + dy * dy + dz * dz) - T(d)) * T(w);
    return true;
  }
};

class IterationWatch : public ceres::IterationCallback {
 public:
  IterationWatch(const Progress* progress, int offset, double redundancy, double border, bool final)
      : progress_(progress), offset_(offset), redundancy_(redundancy), border_(border), final_(final) {}
  ceres::CallbackReturnType operator()(const ceres::IterationSummary& s) override {
    last_ = s.iteration;
    const double sigma0 = redundancy_ > 0 ? std::sqrt(2.0 * s.cost / redundancy_) : 0.0;
    if (progress_ && *progress_ && !(*progress_)(offset_ + s.iteration + 1, sigma0)) {
      aborted_ = true;
      return ceres::SOLVER_ABORT;
    }
    if (final_ && s.iteration > 0 && s.step_is_successful && border_ > 0 && border_ != kUndefined &&
        sigma0 <= border_)
      return ceres::SOLVER_TERMINATE_SUCCESSFULLY;
    return ceres::SOLVER_CONTINUE;
  }
  bool aborted() const { return aborted_; }
  int iterations() const { return last_ + 1; }

 private:
  const Progress* progress_;
  int offset_;
  double redundancy_, border_;
  bool final_;
  bool aborted_ = false;
  int last_ = 0;
};

bool Defined3(const double* v) {
  for (int k = 0; k < 3; ++k)
    if (v[k] == kUndefined || !std::isfinite(v[k])) return false;
  return true;
}

} // namespace

ceres::CostFunction* MakeReprojectionCost(double xi, double yi, double weight) {
  return new AnalyticReprojectionCost(xi, yi, weight);
}

ceres::CostFunction* MakeControlCost(const double xyz[3], const double weight[3]) {
  return new ceres::AutoDiffCostFunction<ControlResidual, 3, 3>(
      new ControlResidual{{xyz[0], xyz[1], xyz[2]}, {weight[0], weight[1], weight[2]}});
}

ceres::CostFunction* MakeDistanceCost(double distance, double weight) {
  return new ceres::AutoDiffCostFunction<DistanceResidual, 1, 3, 3>(new DistanceResidual{distance, weight});
}

double AprioriImageSigma(const Scene& scene) {
  for (const View& v : scene.views)
    if (v.oriented && v.camera >= 0 && static_cast<size_t>(v.camera) < scene.cameras.size() &&
        scene.cameras[v.camera].Valid())
      return kAprioriPixels * scene.cameras[v.camera].PixelWidth();
  return kAprioriPixels;
}

bool BundleFail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

// Cameras, poses of the oriented views, reference points and the points
// with rays enough; false when too few images or reference points take part.
bool GatherBundleUnknowns(BundleRun& run, std::string* error) {
  Scene& scene = run.scene;
  // Cameras (constant made negative; the sign is given back at the end).
  run.cams.resize(scene.cameras.size());
  for (size_t c = 0; c < scene.cameras.size(); ++c) {
    const CameraModel n = Normalised(scene.cameras[c]);
    std::copy(n.param, n.param + kCameraParamCount, run.cams[c].begin());
  }
  for (size_t v = 0; v < scene.views.size(); ++v) {
    const View& view = scene.views[v];
    if (!view.oriented || view.camera < 0 || static_cast<size_t>(view.camera) >= scene.cameras.size() ||
        !scene.cameras[view.camera].Valid())
      continue;
    PoseToBlock(view.pose, run.poses.Add(v).data());
  }
  if (run.poses.size() < 2)
    return BundleFail(error, "the adjustment needs at least two oriented images; " +
                                 std::to_string(run.poses.size()) + " oriented");

  for (const ControlPoint& c : scene.control)
    if (Defined3(c.xyz)) run.control[c.number] = &c;

  // Rays per point over the oriented views (one per image).
  std::map<int, int> rays;
  for (const auto& [v, block] : run.poses) {
    std::set<int> once;
    for (const Target& t : scene.views[v].targets)
      if (t.point != kNoPoint && once.insert(t.point).second) ++rays[t.point];
  }
  for (const auto& [n, p] : scene.points) {
    if (!Defined3(p.xyz)) continue;
    const int r = rays.count(n) ? rays[n] : 0;
    if (run.control.count(n) ? r >= 1 : r >= std::max(2, run.st.minRays))
      run.points.Add(n) = {p.xyz[0], p.xyz[1], p.xyz[2]};
  }
  int controlSeen = 0;
  for (const auto& [n, c] : run.control)
    if (run.points.count(n)) ++controlSeen;
  if (controlSeen < 3)
    return BundleFail(error, "too few reference points in the oriented images: " + std::to_string(controlSeen) +
                                 " measured, at least 3 needed");
  return true;
}

// One observation per point and oriented view, the a-priori image sigma and
// the free camera parameters (counted for the redundancy).
void GatherBundleObservations(BundleRun& run) {
  const Scene& scene = run.scene;
  size_t most = 0;
  for (const auto& [v, block] : run.poses) most += scene.views[v].targets.size();
  run.obs.reserve(most);
  for (const auto& [v, block] : run.poses) {
    const View& view = scene.views[v];
    const CameraModel& cam = scene.cameras[view.camera];
    std::set<int> once;
    for (size_t k = 0; k < view.targets.size(); ++k) {
      const Target& t = view.targets[k];
      if (t.point == kNoPoint || !run.points.count(t.point) || !once.insert(t.point).second) continue;
      if (!std::isfinite(t.x) || !std::isfinite(t.y)) continue;
      Obs o;
      o.view = static_cast<uint32_t>(v);
      o.target = static_cast<uint32_t>(k);
      o.point = t.point;
      cam.PixelToImage(t.x, t.y, &o.xi, &o.yi);
      o.uncoded = !t.coded;
      o.w = std::sqrt(t.coded ? run.st.weightCoded : run.st.weightUncoded);
      run.obs.push_back(o);
    }
  }
  run.obs.shrink_to_fit();
  run.pix = scene.cameras[scene.views[run.poses.begin()->first].camera].PixelWidth();
  run.sigmaImage = kAprioriPixels * run.pix;

  for (const auto& [v, block] : run.poses) run.usedCams.insert(scene.views[v].camera);
  for (int c : run.usedCams)
    for (int k = 0; k < kCameraParamCount; ++k) run.freeCam += scene.cameras[c].calibrate[k] ? 1 : 0;
}

// The reference points into the problem: held fixed, or weighted by their
// sigmas. Counts the priors and the free points.
void AddBundleReferencePoints(BundleRun& run, ceres::Problem& problem, PassCosts& costs, int* priors,
                              int* freePoints) {
  const Scene& scene = run.scene;
  for (auto& [n, X] : run.points) {
    if (!problem.HasParameterBlock(X.data())) continue;
    auto c = run.control.find(n);
    if (c == run.control.end()) { ++*freePoints; continue; }
    const ControlPoint& cp = *c->second;
    const bool weighted = scene.referenceMode != 1;
    double w[3];
    bool allWeighted = weighted;
    for (int k = 0; k < 3; ++k) {
      double s = cp.sigma[k];
      if (scene.referenceMode == 0 && (s == kUndefined || !(s > 0))) s = kNormalReferenceSigma;
      if (s == kUndefined || !(s > 0) || !std::isfinite(s)) allWeighted = false;
      w[k] = run.sigmaImage / s;
    }
    if (!allWeighted) {
      X = {cp.xyz[0], cp.xyz[1], cp.xyz[2]};
      problem.SetParameterBlockConstant(X.data());
      run.system.held.insert(n);
      continue;
    }
    costs.emplace_back(MakeControlCost(cp.xyz, w));
    problem.AddResidualBlock(costs.back().get(), nullptr, X.data());
    run.system.priors[n] = {w[0], w[1], w[2]};
    *priors += 3;
    ++*freePoints;
  }
}

// A normal reference set gives the shape; the scale bars give the scale.
void AddBundleScaleBars(BundleRun& run, ceres::Problem& problem, PassCosts& costs, int* priors) {
  Scene& scene = run.scene;
  if (scene.referenceMode != 0) return;
  ResolveScaleEnds(scene);
  for (const ScaleBar& s : scene.scales) {
    if (s.used1 == kNoPoint || s.used2 == kNoPoint || s.distance == kUndefined || !(s.distance > 0)) continue;
    auto a = run.points.find(s.used1), b = run.points.find(s.used2);
    if (a == run.points.end() || b == run.points.end() || !problem.HasParameterBlock(a->second.data()) ||
        !problem.HasParameterBlock(b->second.data()))
      continue;
    costs.emplace_back(MakeDistanceCost(s.distance, run.sigmaImage / kScaleBarSigma));
    problem.AddResidualBlock(costs.back().get(), nullptr, a->second.data(), b->second.data());
    run.system.distances.emplace_back(s.used1, s.used2, run.sigmaImage / kScaleBarSigma);
    ++*priors;
  }
}

// Camera parameters that are not calibrated stay as they are. Up to six
// free ones are one unknown of a pose's width (PaddedCameraManifold).
void FixBundleCameraParameters(BundleRun& run, ceres::Problem& problem) {
  for (int c : run.usedCams) {
    if (!problem.HasParameterBlock(run.cams[c].data())) continue;
    std::vector<int> fixed, free;
    for (int k = 0; k < kCameraParamCount; ++k)
      (run.scene.cameras[c].calibrate[k] ? free : fixed).push_back(k);
    if (free.empty())
      problem.SetParameterBlockConstant(run.cams[c].data());
    else if (static_cast<int>(free.size()) <= PaddedCameraManifold::kWidth)
      problem.SetManifold(run.cams[c].data(), new PaddedCameraManifold(free));
    else if (!fixed.empty())
      problem.SetManifold(run.cams[c].data(), new ceres::SubsetManifold(kCameraParamCount, fixed));
  }
}

namespace {

// The points eliminated first are those whose only residuals are their
// observations: every row that holds such a point is then a pair of image
// coordinates, so the solver takes its elimination for rows of two, where a
// reference point's prior (three rows) or a scale bar (one) beside them would
// make it fall back to sizes known only at run time. The poses, then the
// reference points and the ends of scale bars, then the cameras follow, each
// kind a group of its own: within a group the solver goes by address, and
// the three kinds lie in three arrays. The solver picks its own order when
// no point is plain.
void SetBundleOrdering(const BundleRun& run, ceres::Problem& problem, ceres::Solver::Options* options) {
  std::set<int> tied;
  for (const auto& [n, w] : run.system.priors) tied.insert(n);
  for (const auto& [a, b, w] : run.system.distances) {
    tied.insert(a);
    tied.insert(b);
  }
  auto ordering = std::make_shared<ceres::ParameterBlockOrdering>();
  enum : int { kPlainPoints, kPoses, kTiedPoints, kCameras };
  for (const auto& [n, X] : run.points) {
    double* block = const_cast<double*>(X.data());
    if (problem.HasParameterBlock(block)) ordering->AddElementToGroup(block, tied.count(n) ? kTiedPoints : kPlainPoints);
  }
  for (const auto& [v, block] : run.poses)
    if (problem.HasParameterBlock(block.data()))
      ordering->AddElementToGroup(const_cast<double*>(block.data()), kPoses);
  for (int c : run.usedCams)
    if (problem.HasParameterBlock(run.cams[c].data()))
      ordering->AddElementToGroup(const_cast<double*>(run.cams[c].data()), kCameras);
  if (ordering->NumElements() == problem.NumParameterBlocks() && ordering->GroupSize(0) > 0)
    options->linear_solver_ordering = ordering;
}
} // namespace

// Solves one pass; false (with the reason) when it was stopped or did not
// converge.
bool SolveBundlePass(BundleRun& run, ceres::Problem& problem, bool robust, const Progress* progress, bool quiet,
                     std::string* error) {
  ceres::Solver::Options options;
  // The reduced camera system of a few hundred images is small enough for
  // a dense factorisation.
  options.linear_solver_type = ceres::DENSE_SCHUR;
  if (run.poses.size() > 200 &&
      ceres::IsSparseLinearAlgebraLibraryTypeAvailable(options.sparse_linear_algebra_library_type))
    options.linear_solver_type = ceres::SPARSE_SCHUR;
  options.max_num_iterations = 100;
  SetBundleOrdering(run, problem, &options);
  // One thread: the solver's threads add the points' shares of the reduced
  // camera system (and of the cost) in the order they happen to get them,
  // so each run, and each core count, ended in other last digits, and a
  // point on the edge of a gross-error limit or of a pairing margin could
  // come and go between runs of the same photographs. Its threads took some
  // 30 % off an iteration on two to four cores (BM_AdjustPlate); a
  // measurement must repeat to the bit first.
  options.num_threads = 1;
  options.logging_type = ceres::SILENT;
  options.function_tolerance = 1e-12;
  options.parameter_tolerance = 1e-12;
  options.gradient_tolerance = 1e-14;
  // The robust pass only has to find the gross errors (and start the
  // passes that follow close to their solution): it stops once an
  // iteration changes the cost by less than a millionth.
  if (robust) options.function_tolerance = 1e-6;
  // A least-squares pass starts where the pass before it stopped, next to
  // the solution of nearly the same observations: its first step is the
  // Gauss-Newton step, damped only once a step fails. From the solver's
  // default trust region a plate whose reference points are weighted took a
  // dozen iterations to open the damping along its weakest direction (the
  // block against its reference points) and still stopped on the function
  // tolerance short of the minimum (by 5e-3 mm in the points and 2e-2 mm
  // in the projection centres on 200 images of 5,000 points). The robust
  // pass keeps the default: it stops early, where its path decides which
  // rays are rejected.
  if (!robust) options.initial_trust_region_radius = options.max_trust_region_radius;
  IterationWatch watch(quiet ? nullptr : progress, run.totalIterations, run.redundancy, run.st.sigma0Border, !robust);
  options.callbacks.push_back(&watch);
  ceres::Solver::Summary summary;
  ceres::Solve(options, &problem, &summary);
  run.totalIterations += watch.iterations();
  if (watch.aborted()) return BundleFail(error, "the adjustment was stopped");
  if (!summary.IsSolutionUsable()) return BundleFail(error, "the adjustment did not converge: " + summary.message);
  return true;
}

} // namespace internal
} // namespace compute
} // namespace zeph
