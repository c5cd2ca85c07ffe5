// What the files of the bundle adjustment share: the unknowns as the solver
// holds them, the observations and one adjustment's run, and the steps one
// file gives another. Not for callers outside the adjustment.
#pragma once

#include <ceres/ceres.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "compute/ZephCameraModel.h"
#include "compute/ZephCompute.h"

namespace zeph {
namespace compute {
namespace internal {

// The solver's unknowns of one kind (points by number, poses by view) in one
// array, in the order of their keys, as the map they replace: the solver
// orders the unknowns of each elimination group by their addresses, and so
// sums in that order. In separately allocated map nodes that order followed
// the heap, which threads leave different on every run: the same
// measurement gave other last digits each time. Blocks are added while the
// unknowns are gathered, before the solver holds any address, in increasing
// key order; a key looked up is one that was added.
template <class Key, size_t N>
class BundleBlocks {
 public:
  using Block = std::array<double, N>;
  using Entry = std::pair<Key, Block>;
  using iterator = typename std::vector<Entry>::iterator;
  using const_iterator = typename std::vector<Entry>::const_iterator;

  Block& Add(Key key) {
    if (!entries_.empty() && !(entries_.back().first < key))
      throw std::logic_error("adjustment unknowns added out of order");
    entries_.push_back({key, Block{}});
    return entries_.back().second;
  }
  iterator find(Key key) {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                               [](const Entry& e, Key k) { return e.first < k; });
    return it != entries_.end() && it->first == key ? it : entries_.end();
  }
  const_iterator find(Key key) const { return const_cast<BundleBlocks*>(this)->find(key); }
  size_t count(Key key) const { return find(key) != end() ? 1 : 0; }
  Block& operator[](Key key) {
    const iterator it = find(key);
    if (it == entries_.end()) throw std::out_of_range("no adjustment unknown of that number");
    return it->second;
  }
  size_t size() const { return entries_.size(); }
  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

 private:
  std::vector<Entry> entries_;
};

using BundlePoses = BundleBlocks<size_t, 6>;
using BundlePoints = BundleBlocks<int, 3>;

// The reprojection residual with its derivatives written out: the solver
// evaluates it some hundred thousand times per iteration, and differentiating
// the whole projection automatically over all 19 parameters cost most of the
// adjustment. Only the rotation is differentiated automatically (over the
// angle-axis and the point difference, six dimensions), so it stays the
// formula `ZephRotate` evaluates everywhere else.
class AnalyticReprojectionCost final : public ceres::SizedCostFunction<2, kCameraParamCount, 6, 3> {
 public:
  AnalyticReprojectionCost(double xi, double yi, double w) : xi_(xi), yi_(yi), w_(w) {}

  bool Evaluate(double const* const* parameters, double* residuals, double** jacobians) const override {
    const double* cam = parameters[0];
    const double* pose = parameters[1];
    const double* X = parameters[2];
    const bool wanted = jacobians && (jacobians[0] || jacobians[1] || jacobians[2]);
    if (!wanted) {
      double x, y;
      if (!ZephProject(cam, pose, X, &x, &y)) return false;
      residuals[0] = (x - xi_) * w_;
      residuals[1] = (y - yi_) * w_;
      return true;
    }
    // p = rotation(aa) * d with d = X - X0; dp/daa and dp/dd from jets.
    using J6 = ceres::Jet<double, 6>;
    J6 aa[3], d[3], pj[3];
    for (int k = 0; k < 3; ++k) {
      aa[k] = J6(pose[k], k);
      d[k] = J6(X[k] - pose[3 + k], 3 + k);
    }
    ZephRotate(aa, d, pj);
    const double p[3] = {pj[0].a, pj[1].a, pj[2].a};
    if (!(p[2] < 0)) return false;
    const double ck = cam[kCk];
    const double u = p[0] / p[2], v = p[1] / p[2];
    const double x = ck * u, y = ck * v;
    const double r2 = x * x + y * y;
    const double radial = cam[kA1] * r2 + cam[kA2] * r2 * r2 + cam[kA3] * r2 * r2 * r2;
    const double dRadial = cam[kA1] + 2.0 * cam[kA2] * r2 + 3.0 * cam[kA3] * r2 * r2; // d radial / d r2
    const double b1 = cam[kB1], b2 = cam[kB2];
    const double xd = x * radial + b1 * (r2 + 2.0 * x * x) + 2.0 * b2 * x * y + cam[kC1] * x + cam[kC2] * y;
    const double yd = y * radial + b2 * (r2 + 2.0 * y * y) + 2.0 * b1 * x * y;
    residuals[0] = (cam[kXh] + x + xd - xi_) * w_;
    residuals[1] = (cam[kYh] + y + yd - yi_) * w_;

    // Image coordinates over the reduced ones (x, y).
    const double gxx = 1.0 + radial + 2.0 * x * x * dRadial + 6.0 * b1 * x + 2.0 * b2 * y + cam[kC1];
    const double gxy = 2.0 * x * y * dRadial + 2.0 * b1 * y + 2.0 * b2 * x + cam[kC2];
    const double gyx = 2.0 * x * y * dRadial + 2.0 * b2 * x + 2.0 * b1 * y;
    const double gyy = 1.0 + radial + 2.0 * y * y * dRadial + 6.0 * b2 * y + 2.0 * b1 * x;
    if (jacobians[0]) {
      double* jc = jacobians[0];
      double* row0 = jc;
      double* row1 = jc + kCameraParamCount;
      row0[kCk] = (gxx * u + gxy * v) * w_;
      row1[kCk] = (gyx * u + gyy * v) * w_;
      row0[kXh] = w_;
      row1[kXh] = 0;
      row0[kYh] = 0;
      row1[kYh] = w_;
      const double r4 = r2 * r2;
      row0[kA1] = x * r2 * w_;
      row1[kA1] = y * r2 * w_;
      row0[kA2] = x * r4 * w_;
      row1[kA2] = y * r4 * w_;
      row0[kA3] = x * r4 * r2 * w_;
      row1[kA3] = y * r4 * r2 * w_;
      row0[kB1] = (r2 + 2.0 * x * x) * w_;
      row1[kB1] = 2.0 * x * y * w_;
      row0[kB2] = 2.0 * x * y * w_;
      row1[kB2] = (r2 + 2.0 * y * y) * w_;
      row0[kC1] = x * w_;
      row1[kC1] = 0;
      row0[kC2] = y * w_;
      row1[kC2] = 0;
    }
    if (!jacobians[1] && !jacobians[2]) return true;
    // (x, y) over p, then the image coordinates over p.
    const double ip2 = 1.0 / p[2];
    const double dxdp[3] = {ck * ip2, 0.0, -x * ip2};
    const double dydp[3] = {0.0, ck * ip2, -y * ip2};
    double gp[2][3];
    for (int k = 0; k < 3; ++k) {
      gp[0][k] = (gxx * dxdp[k] + gxy * dydp[k]) * w_;
      gp[1][k] = (gyx * dxdp[k] + gyy * dydp[k]) * w_;
    }
    // Chained through the rotation: columns 0-2 angle-axis, 3-5 the point
    // difference (the point itself; the projection centre with its sign turned).
    double g[2][6];
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < 6; ++c) g[r][c] = gp[r][0] * pj[0].v[c] + gp[r][1] * pj[1].v[c] + gp[r][2] * pj[2].v[c];
    if (jacobians[1])
      for (int r = 0; r < 2; ++r) {
        double* row = jacobians[1] + 6 * r;
        for (int c = 0; c < 3; ++c) {
          row[c] = g[r][c];
          row[3 + c] = -g[r][3 + c];
        }
      }
    if (jacobians[2])
      for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) jacobians[2][3 * r + c] = g[r][3 + c];
    return true;
  }

 private:
  double xi_, yi_, w_;
};

// A-priori standard deviation of an image coordinate in pixels: it only
// balances image observations against weighted control and scale bars.
constexpr double kAprioriPixels = 0.1;
// The smallest gross-error limit of an uncoded target's residual (pixels).
constexpr double kUncodedRayLimitPixels = 0.3;
// Reference points of a "normal" set without their own deviations, and
// scale bars used as observations (millimetres).
constexpr double kNormalReferenceSigma = 1.0;
constexpr double kScaleBarSigma = 0.01;

// One image observation of the adjustment (a few hundred thousand of them
// in a large job: kept small).
struct Obs {
  uint32_t view, target;
  int point;
  bool active = true;
  bool unevaluable = false; // set aside: no residual where the adjustment stood
  bool uncoded = false;     // its point is known from the assignment alone
  double xi, yi, w;
};
static_assert(sizeof(Obs) <= 40, "an observation of the adjustment grew");

// The unknowns of the final adjustment as the deviations need them.
struct Normal {
  const std::vector<Obs>* obs = nullptr;
  std::map<int, std::array<double, 3>> priors;           // weighted reference points: weights
  std::vector<std::tuple<int, int, double>> distances;   // scale bars: points and weight
  std::set<int> held;                                    // points held fixed
};

// One adjustment: the unknowns as the solver holds them, the observations
// and what the passes leave for the results.
struct BundleRun {
  explicit BundleRun(Scene& s) : scene(s), st(s.settings) {}

  Scene& scene;
  const Settings& st;
  std::vector<std::array<double, kCameraParamCount>> cams;
  BundlePoses poses;
  std::map<int, const ControlPoint*> control;
  BundlePoints points;
  std::vector<Obs> obs;
  double pix = 1, sigmaImage = 1;
  std::set<int> usedCams;
  int freeCam = 0;
  int totalIterations = 0;
  std::vector<double> residualMm;
  double sigma0 = kUndefined;
  int redundancy = 0;
  Normal system;
  bool deviations = false;
};

// What one pass of the adjustment asks next.
enum class BundlePass { kNext, kDone, kFailed };

// The cost functions of the reference points and scale bars of one pass.
using PassCosts = std::vector<std::unique_ptr<ceres::CostFunction>>;

// The limits beyond which a residual is a gross error (mm): of any
// observation, and of an uncoded target's.
struct GrossErrorLimits {
  double any = 0, uncoded = 0;
  double robust = 0; // five robust deviations, without the floors
  double Of(const Obs& o) const { return o.uncoded ? uncoded : any; }
};

// The last adjustment of a run, kept for the camera deviations that only
// the last one leaves in the results (empty when it has none to give).
using PendingCameraDeviations = std::unique_ptr<BundleRun>;

// The steps of one adjustment, by file.

// ZephBundleProblem.cpp: the problem's unknowns, observations, reference
// points, scale bars and camera parameters, and one pass solved.
bool BundleFail(std::string* error, const std::string& why);
bool GatherBundleUnknowns(BundleRun& run, std::string* error);
void GatherBundleObservations(BundleRun& run);
void AddBundleReferencePoints(BundleRun& run, ceres::Problem& problem, PassCosts& costs, int* priors,
                              int* freePoints);
void AddBundleScaleBars(BundleRun& run, ceres::Problem& problem, PassCosts& costs, int* priors);
void FixBundleCameraParameters(BundleRun& run, ceres::Problem& problem);
bool SolveBundlePass(BundleRun& run, ceres::Problem& problem, bool robust, const Progress* progress, bool quiet,
                     std::string* error);

// ZephBundleOutliers.cpp: observations set aside or rejected as gross
// errors, and the points that leave with them.
size_t SetAsideUnevaluable(const Scene& scene, std::vector<std::array<double, kCameraParamCount>>& cams,
                           BundlePoses& poses, BundlePoints& points,
                           std::vector<Obs>& obs);
void DropBundleLonePoints(BundleRun& run);
GrossErrorLimits MeasureBundleResiduals(BundleRun& run);
void RejectBundleGrossErrors(BundleRun& run, const GrossErrorLimits& limits);
void LeaveOutRejectedPoints(BundleRun& run);

// ZephBundleDeviations.cpp: the standard deviations of the points and the
// cameras.
std::vector<uint32_t> ObservationsByPoint(const std::vector<Obs>& obs);
void CameraDeviations(const Normal& nm, const std::set<int>& usedCams,
                      std::vector<std::array<double, kCameraParamCount>>& cams,
                      BundlePoses& poses, BundlePoints& points,
                      double sigma0, Scene& scene);
void BundlePointDeviations(BundleRun& run);

// ZephBundleRun.cpp: one adjustment, its passes and its results.
bool AdjustLeavingCameraDeviations(Scene& scene, const Progress* progress, bool quiet, std::string* error,
                                   PendingCameraDeviations* pending);
void FinishCameraDeviations(PendingCameraDeviations* pending);

// ZephBundleProtocol.cpp: the protocol.
int BundleImageNumber(const Scene& scene, size_t v);
void NoteSetAside(Scene& scene, const std::vector<Obs>& obs);
void WriteProtocol(Scene& scene, const std::string& failure);

} // namespace internal
} // namespace compute
} // namespace zeph
