// Bundle adjustment of the stand-in's measurement (Ceres Solver): all
// oriented views, the object points and the free camera parameters, with the
// reference points as control, a robust first pass, removal of gross errors
// and a final least-squares pass. Then sigma 0, residuals, point standard
// deviations, scale bars, verdicts and the protocol.
#include <ceres/ceres.h>
#include <ceres/manifold.h>

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "compute/ZephCameraModel.h"
#include "compute/ZephCompute.h"
#include "compute/ZephComputeInternal.h"
#include "store/ZephCLocale.h"

namespace zeph {
namespace compute {
namespace internal {

namespace {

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

// The number the protocol names view v by: the image's own number.
int BundleImageNumber(const Scene& scene, size_t v) {
  const int number = v < scene.views.size() ? scene.views[v].number : 0;
  return number > 0 ? number : static_cast<int>(v) + 1;
}

// The protocol's line on the observations set aside, replacing that of an
// earlier adjustment of the same run.
constexpr const char* kSetAsideNote = "Set aside: ";
void NoteSetAside(Scene& scene, const std::vector<Obs>& obs) {
  scene.notes.erase(std::remove_if(scene.notes.begin(), scene.notes.end(),
                                   [](const std::string& n) { return n.rfind(kSetAsideNote, 0) == 0; }),
                    scene.notes.end());
  std::ostringstream which;
  size_t count = 0;
  for (const Obs& o : obs) {
    if (!o.unevaluable) continue;
    if (count < 20)
      which << (count ? ", " : "") << "point " << o.point << " in image "
            << BundleImageNumber(scene, static_cast<size_t>(o.view));
    ++count;
  }
  if (count == 0) return;
  if (count > 20) which << " and " << count - 20 << " more";
  scene.notes.push_back(std::string(kSetAsideNote) + std::to_string(count) +
                        " observations whose residual cannot be evaluated (the point behind the camera or a "
                        "projection that is not finite) were left out of the adjustment: " + which.str());
}

// The unknowns of the final adjustment as the deviations need them.
struct Normal {
  const std::vector<Obs>* obs = nullptr;
  std::map<int, std::array<double, 3>> priors;           // weighted reference points: weights
  std::vector<std::tuple<int, int, double>> distances;   // scale bars: points and weight
  std::set<int> held;                                    // points held fixed
};

// Where the unknowns kept in the reduced system of the camera deviations
// start: the free camera parameters, the poses, then the points tied
// together by scale bars.
struct ReducedLayout {
  std::map<int, std::vector<int>> freeOf; // camera -> free parameter indices
  std::map<int, int> camOff;
  std::map<size_t, int> poseOff;
  std::map<int, int> keptPoint; // points tied by scale bars
  int camSize = 0, size = 0;
};

ReducedLayout LayOutReducedSystem(const Normal& nm, const std::set<int>& usedCams,
                                  const BundlePoses& poses, const Scene& scene) {
  ReducedLayout l;
  int size = 0;
  for (int c : usedCams) {
    for (int k = 0; k < kCameraParamCount; ++k)
      if (scene.cameras[c].calibrate[k]) l.freeOf[c].push_back(k);
    if (l.freeOf[c].empty()) continue;
    l.camOff[c] = size;
    size += static_cast<int>(l.freeOf[c].size());
  }
  l.camSize = size;
  for (const auto& [v, block] : poses) {
    l.poseOff[v] = size;
    size += 6;
  }
  for (const auto& [a, b, w] : nm.distances)
    for (int n : {a, b})
      if (!nm.held.count(n) && !l.keptPoint.count(n)) {
        l.keptPoint[n] = size;
        size += 3;
      }
  l.size = size;
  return l;
}

// The observations point after point. The solver evaluates the residuals of
// one point together (their point is eliminated first): added in that
// order, their cost functions and its own residual blocks lie side by side
// in memory instead of one image's length apart.
std::vector<uint32_t> ObservationsByPoint(const std::vector<Obs>& obs) {
  std::vector<uint32_t> order(obs.size());
  for (size_t i = 0; i < obs.size(); ++i) order[i] = static_cast<uint32_t>(i);
  std::stable_sort(order.begin(), order.end(), [&obs](uint32_t a, uint32_t b) { return obs[a].point < obs[b].point; });
  return order;
}

// Jacobian blocks of one observation: rows of the free camera parameters
// (the first `free` columns of jc), the pose and the point.
struct CameraJacobianRows {
  int cam;
  int free;
  Eigen::Matrix<double, 2, kCameraParamCount> jc;
  Eigen::Matrix<double, 2, 6> jo;
  Eigen::Matrix<double, 2, 3> jp;
  size_t view;
};

// The rows of the active observations of one point that evaluate: those of
// `order` (the observations point after point) from `*at` on, which then
// stands at the next point; returns the point. Taken point by point, so the
// rows of a million observations never lie in memory together (they took
// more than the solver's problem).
int CollectPointJacobians(const Normal& nm, ReducedLayout& l,
                          std::vector<std::array<double, kCameraParamCount>>& cams, BundlePoses& poses,
                          BundlePoints& points, const Scene& scene, const std::vector<uint32_t>& order, size_t* at,
                          std::vector<CameraJacobianRows>* rows) {
  const std::vector<Obs>& obs = *nm.obs;
  const int n = obs[order[*at]].point;
  rows->clear();
  for (; *at < order.size() && obs[order[*at]].point == n; ++*at) {
    const Obs& o = obs[order[*at]];
    if (!o.active) continue;
    const int c = scene.views[o.view].camera;
    const AnalyticReprojectionCost cost(o.xi, o.yi, o.w);
    const double* params[3] = {cams[c].data(), poses[o.view].data(), points[o.point].data()};
    double r[2], jc[2 * kCameraParamCount], jo[12], jp[6];
    double* jac[3] = {jc, jo, jp};
    if (!cost.Evaluate(params, r, jac)) continue;
    CameraJacobianRows row;
    row.cam = c;
    row.view = o.view;
    const std::vector<int>& fr = l.freeOf[c];
    row.free = static_cast<int>(fr.size());
    for (size_t k = 0; k < fr.size(); ++k) {
      row.jc(0, static_cast<int>(k)) = jc[fr[k]];
      row.jc(1, static_cast<int>(k)) = jc[kCameraParamCount + fr[k]];
    }
    row.jo = Eigen::Map<Eigen::Matrix<double, 2, 6, Eigen::RowMajor>>(jo);
    row.jp = Eigen::Map<Eigen::Matrix<double, 2, 3, Eigen::RowMajor>>(jp);
    rows->push_back(row);
  }
  return n;
}

// What one point's rays couple it to in the reduced system: the blocks
// (offset in it and rows, in the order met) and B, their products with the
// point's Jacobian stacked in that order (rows x 3). Kept from point to
// point, so a point allocates nothing.
struct CameraCoupling {
  explicit CameraCoupling(int most) : b(most, 3) {}
  std::vector<std::pair<int, int>> blocks;
  Eigen::Matrix<double, Eigen::Dynamic, 3> b;
  int rows = 0;
  void Clear() {
    blocks.clear();
    rows = 0;
  }
  // The rows of a new block.
  Eigen::Matrix<double, Eigen::Dynamic, 3>::RowsBlockXpr Append(int offset, int n) {
    blocks.emplace_back(offset, n);
    rows += n;
    return b.middleRows(rows - n, n);
  }
};

// S -= B Npp^-1 B^T over the blocks each point touches (B stacked), for
// many points at once: with Npp = P^T L D L^T P, B Npp^-1 B^T = G G^T where
// G = B P^T L^-T D^-1/2. The G of consecutive points stand side by side,
// each in the rows of the blocks it touches among those of all the batch
// (the others zero), and one symmetric rank update takes them all: a point of
// two hundred images would otherwise cost a dense product of its own of
// some twelve hundred rows square. A point joins the batch while the blocks
// of all of it have at most a quarter more rows than its largest point's
// own: points of the same images but for a few rays rejected share a batch
// (batches of one point each took six of the solver's iterations on a plate
// of 200 images), points of other parts of a large scene do not.
class CameraPointEliminator {
 public:
  explicit CameraPointEliminator(Eigen::MatrixXd& S) : S_(S) {}

  void Add(const Eigen::Matrix3d& Npp, const CameraCoupling& coupling) {
    Eigen::LDLT<Eigen::Matrix3d> ldlt(Npp);
    if (ldlt.info() != Eigen::Success || !(ldlt.vectorD().minCoeff() > 0)) return; // a point without depth
    if (count_ > 0 && (count_ == kBatch || !Joins(coupling))) Flush();
    Eigen::Matrix<double, 3, Eigen::Dynamic> H = coupling.b.topRows(coupling.rows).transpose();
    H = ldlt.transpositionsP() * H;
    ldlt.matrixL().solveInPlace(H);
    H = ldlt.vectorD().cwiseSqrt().cwiseInverse().asDiagonal() * H;
    if (members_.size() <= static_cast<size_t>(count_)) members_.emplace_back();
    Member& m = members_[static_cast<size_t>(count_)];
    m.blocks = coupling.blocks;
    m.g = H.transpose();
    for (const auto& [off, n] : coupling.blocks)
      if (blocks_.emplace(off, n).second) rows_ += n;
    largest_ = std::max(largest_, coupling.rows);
    ++count_;
  }

  void Flush() {
    if (count_ == 0) return;
    // The batch's blocks in the order of S, and where each lies in G.
    std::map<int, int> rowOf;
    int m = 0;
    for (const auto& [off, n] : blocks_) {
      rowOf[off] = m;
      m += n;
    }
    G_.setZero(m, 3 * count_);
    for (int p = 0; p < count_; ++p) {
      const Member& member = members_[static_cast<size_t>(p)];
      int at = 0;
      for (const auto& [off, n] : member.blocks) {
        G_.block(rowOf[off], 3 * p, n, 3) = member.g.middleRows(at, n);
        at += n;
      }
    }
    T_.setZero(m, m);
    T_.selfadjointView<Eigen::Lower>().rankUpdate(G_);
    T_.triangularView<Eigen::StrictlyUpper>() = T_.transpose();
    // Blocks that follow each other in S as well go as one.
    std::vector<std::pair<int, int>> runs; // offset in S, rows (in G they follow each other)
    for (const auto& [off, n] : blocks_) {
      if (!runs.empty() && runs.back().first + runs.back().second == off) runs.back().second += n;
      else runs.emplace_back(off, n);
    }
    int ri = 0;
    for (const auto& [oi, ni] : runs) {
      int rj = 0;
      for (const auto& [oj, nj] : runs) {
        S_.block(oi, oj, ni, nj) -= T_.block(ri, rj, ni, nj);
        rj += nj;
      }
      ri += ni;
    }
    count_ = 0;
    blocks_.clear();
    rows_ = largest_ = 0;
  }

 private:
  static constexpr int kBatch = 64;

  // One point of the batch: its blocks as met and its G in their order.
  struct Member {
    std::vector<std::pair<int, int>> blocks;
    Eigen::Matrix<double, Eigen::Dynamic, 3> g;
  };

  bool Joins(const CameraCoupling& coupling) const {
    int rows = rows_;
    for (const auto& [off, n] : coupling.blocks)
      if (!blocks_.count(off)) rows += n;
    return 4 * rows <= 5 * std::max(largest_, coupling.rows);
  }

  Eigen::MatrixXd& S_;
  std::vector<Member> members_; // the batch's points, the first count_
  std::map<int, int> blocks_;   // offset -> rows of every block the batch touches
  int rows_ = 0, largest_ = 0;  // their rows; the most of one point's
  Eigen::MatrixXd G_, T_;       // the batch's G side by side; G G^T
  int count_ = 0;
};

// Blocks of one point's rays in the reduced system: camera and pose parts
// straight in; the point's own part eliminated or kept.
void ReduceCameraPoint(Eigen::MatrixXd& S, CameraPointEliminator& eliminator, CameraCoupling& coupling,
                       const Normal& nm, ReducedLayout& l, int n, const std::vector<CameraJacobianRows>& rows) {
  const bool held = nm.held.count(n) > 0;
  auto kept = l.keptPoint.find(n);
  Eigen::Matrix3d Npp = Eigen::Matrix3d::Zero();
  coupling.Clear();
  std::vector<std::pair<int, int>> camCoupling; // camera offset -> its rows in the coupling
  for (const CameraJacobianRows& r : rows) {
    const int co = l.camOff.count(r.cam) ? l.camOff[r.cam] : -1;
    const int po = l.poseOff[r.view];
    const int nc = r.free;
    const auto jc = r.jc.leftCols(nc);
    if (co >= 0) {
      S.block(co, co, nc, nc) += jc.transpose() * jc;
      S.block(co, po, nc, 6) += jc.transpose() * r.jo;
      S.block(po, co, 6, nc) += r.jo.transpose() * jc;
    }
    S.block(po, po, 6, 6) += r.jo.transpose() * r.jo;
    if (held) continue;
    if (kept != l.keptPoint.end()) {
      const int qo = kept->second;
      S.block(qo, qo, 3, 3) += r.jp.transpose() * r.jp;
      S.block(po, qo, 6, 3) += r.jo.transpose() * r.jp;
      S.block(qo, po, 3, 6) += r.jp.transpose() * r.jo;
      if (co >= 0) {
        S.block(co, qo, nc, 3) += jc.transpose() * r.jp;
        S.block(qo, co, 3, nc) += r.jp.transpose() * jc;
      }
      continue;
    }
    Npp += r.jp.transpose() * r.jp;
    coupling.Append(po, 6) = r.jo.transpose() * r.jp;
    if (co >= 0) {
      auto it = std::find_if(camCoupling.begin(), camCoupling.end(), [co](const auto& e) { return e.first == co; });
      if (it == camCoupling.end()) {
        camCoupling.emplace_back(co, coupling.rows);
        coupling.Append(co, nc) = jc.transpose() * r.jp;
      } else {
        coupling.b.middleRows(it->second, nc) += jc.transpose() * r.jp;
      }
    }
  }
  if (held) return;
  auto prior = nm.priors.find(n);
  if (prior != nm.priors.end())
    for (int k = 0; k < 3; ++k) {
      if (kept != l.keptPoint.end()) S(kept->second + k, kept->second + k) += prior->second[k] * prior->second[k];
      else Npp(k, k) += prior->second[k] * prior->second[k];
    }
  if (kept != l.keptPoint.end()) return;
  eliminator.Add(Npp, coupling);
}

// Weighted reference points that scale bars keep (those of `withRays` had
// their priors added with their rays), and the bars themselves.
void AddKeptPointTerms(Eigen::MatrixXd& S, const Normal& nm, const ReducedLayout& l, const std::set<int>& withRays,
                       BundlePoints& points) {
  const std::map<int, int>& keptPoint = l.keptPoint;
  for (const auto& [n, off] : keptPoint) {
    if (withRays.count(n)) continue;
    auto prior = nm.priors.find(n);
    if (prior != nm.priors.end())
      for (int k = 0; k < 3; ++k) S(off + k, off + k) += prior->second[k] * prior->second[k];
  }
  for (const auto& [a, b, w] : nm.distances) {
    const auto& A = points[a];
    const auto& B = points[b];
    Eigen::Vector3d d(A[0] - B[0], A[1] - B[1], A[2] - B[2]);
    const double len = d.norm();
    if (!(len > 0)) continue;
    const Eigen::Vector3d g = w * d / len;
    const Eigen::Matrix3d gg = g * g.transpose();
    auto ka = keptPoint.find(a), kb = keptPoint.find(b);
    if (ka != keptPoint.end()) S.block(ka->second, ka->second, 3, 3) += gg;
    if (kb != keptPoint.end()) S.block(kb->second, kb->second, 3, 3) += gg;
    if (ka != keptPoint.end() && kb != keptPoint.end()) {
      S.block(ka->second, kb->second, 3, 3) -= gg;
      S.block(kb->second, ka->second, 3, 3) -= gg;
    }
  }
}

// The camera block of the inverse of S, scaled by sigma 0, into the
// cameras' sigmas; they stay undefined when S is singular.
void CameraSigmasFromReduced(const Eigen::MatrixXd& S, ReducedLayout& l, double sigma0, Scene& scene) {
  Eigen::LDLT<Eigen::MatrixXd> ldlt(S);
  if (ldlt.info() != Eigen::Success || !(ldlt.vectorD().minCoeff() > 0)) return;
  const Eigen::MatrixXd Q = ldlt.solve(Eigen::MatrixXd::Identity(l.size, l.camSize));
  if (!Q.allFinite()) return;
  for (const auto& [c, off] : l.camOff) {
    const std::vector<int>& fr = l.freeOf[c];
    for (size_t k = 0; k < fr.size(); ++k) {
      const int i = off + static_cast<int>(k);
      scene.cameras[c].sigma[fr[k]] = sigma0 * std::sqrt(std::max(0.0, Q(i, i)));
    }
  }
}

// Standard deviations of the free camera parameters: the camera block of the
// inverse normal matrix, from the reduced system after the 3 x 3 blocks of
// the points are eliminated (Schur complement), scaled by sigma 0. Points
// tied together by scale bars stay in the reduced system. Left undefined when
// the system is singular.
void CameraDeviations(const Normal& nm, const std::set<int>& usedCams,
                      std::vector<std::array<double, kCameraParamCount>>& cams,
                      BundlePoses& poses, BundlePoints& points,
                      double sigma0, Scene& scene) {
  for (CameraModel& c : scene.cameras)
    for (double& v : c.sigma) v = kUndefined;
  ReducedLayout l = LayOutReducedSystem(nm, usedCams, poses, scene);
  if (l.camSize == 0) return;
  Eigen::MatrixXd S = Eigen::MatrixXd::Zero(l.size, l.size);
  const std::vector<uint32_t> order = ObservationsByPoint(*nm.obs);
  CameraPointEliminator eliminator(S);
  CameraCoupling coupling(l.size);
  std::vector<CameraJacobianRows> rows;
  std::set<int> keptWithRays;
  for (size_t at = 0; at < order.size();) {
    const int n = CollectPointJacobians(nm, l, cams, poses, points, scene, order, &at, &rows);
    if (rows.empty()) continue;
    if (l.keptPoint.count(n)) keptWithRays.insert(n);
    ReduceCameraPoint(S, eliminator, coupling, nm, l, n, rows);
  }
  eliminator.Flush();
  AddKeptPointTerms(S, nm, l, keptWithRays, points);
  CameraSigmasFromReduced(S, l, sigma0, scene);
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

namespace {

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

// The cost functions of the reference points and scale bars of one pass.
using PassCosts = std::vector<std::unique_ptr<ceres::CostFunction>>;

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

// The limits beyond which a residual is a gross error (mm): of any
// observation, and of an uncoded target's.
struct GrossErrorLimits {
  double any = 0, uncoded = 0;
  double robust = 0; // five robust deviations, without the floors
  double Of(const Obs& o) const { return o.uncoded ? uncoded : any; }
};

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

// Standard deviations of the points from their own rays (orientations and
// cameras held), scaled by sigma 0.
void BundlePointDeviations(BundleRun& run) {
  Scene& scene = run.scene;
  std::map<int, Eigen::Matrix3d> normal;
  for (const Obs& o : run.obs) {
    if (!o.active) continue;
    const View& view = scene.views[o.view];
    const AnalyticReprojectionCost cost(o.xi, o.yi, o.w);
    const double* params[3] = {run.cams[view.camera].data(), run.poses[o.view].data(), run.points[o.point].data()};
    double r[2], jp[6];
    double* jac[3] = {nullptr, nullptr, jp};
    if (!cost.Evaluate(params, r, jac)) continue;
    Eigen::Map<const Eigen::Matrix<double, 2, 3, Eigen::RowMajor>> J(jp);
    auto it = normal.find(o.point);
    if (it == normal.end()) it = normal.emplace(o.point, Eigen::Matrix3d::Zero()).first;
    it->second += J.transpose() * J;
  }
  for (auto& [n, X] : run.points) {
    ObjectPoint& p = scene.points[n];
    auto c = run.control.find(n);
    if (c != run.control.end() && scene.referenceMode == 1) {
      p.sigma[0] = p.sigma[1] = p.sigma[2] = 0.0;
      continue;
    }
    auto it = normal.find(n);
    Eigen::Matrix3d N = it == normal.end() ? Eigen::Matrix3d::Zero() : it->second;
    if (c != run.control.end())
      for (int k = 0; k < 3; ++k) {
        double s = c->second->sigma[k];
        if (scene.referenceMode == 0 && (s == kUndefined || !(s > 0))) s = kNormalReferenceSigma;
        if (s != kUndefined && s > 0) N(k, k) += (run.sigmaImage / s) * (run.sigmaImage / s);
      }
    Eigen::FullPivLU<Eigen::Matrix3d> lu(N);
    if (!lu.isInvertible()) {
      p.sigma[0] = p.sigma[1] = p.sigma[2] = kUndefined;
      continue;
    }
    const Eigen::Matrix3d Q = lu.inverse();
    for (int k = 0; k < 3; ++k) p.sigma[k] = run.sigma0 * std::sqrt(std::max(0.0, Q(k, k)));
  }
  // Points left out of the adjustment keep their intersection, no deviations.
  for (auto& [n, p] : scene.points)
    if (!run.points.count(n)) p.sigma[0] = p.sigma[1] = p.sigma[2] = kUndefined;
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

// The last adjustment of a run, kept for the camera deviations that only
// the last one leaves in the results (empty when it has none to give).
using PendingCameraDeviations = std::unique_ptr<BundleRun>;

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

} // namespace

bool RunAdjustment(Scene& scene, const Progress* progress, bool quiet, std::string* error) {
  PendingCameraDeviations pending;
  if (!AdjustLeavingCameraDeviations(scene, progress, quiet, error, &pending)) return false;
  FinishCameraDeviations(&pending);
  return true;
}

} // namespace internal

namespace {

// The protocol's numbers with a dot, also in a host that runs with a
// decimal comma: its stream keeps the classic locale, but the C library's
// conversion follows the process's.
std::string Fixed(double v, int decimals) {
  if (v == kUndefined || !std::isfinite(v)) return "-";
  const ZephCLocale dot;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

std::string Sci(double v) {
  const ZephCLocale dot;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6e", v);
  return buf;
}

// "target in image 9 lies 266", "targets in images 3 and 6 lie 300, 900",
// "targets in images 3, 4 and 6 lie ...": the images and how far off each
// target lies (pixels).
std::string ImagesAndPixels(const std::vector<std::pair<int, double>>& images, int decimals) {
  std::string text = images.size() > 1 ? "targets in images " : "target in image ";
  for (size_t k = 0; k < images.size(); ++k)
    text += (k == 0 ? "" : k + 1 == images.size() ? " and " : ", ") + std::to_string(images[k].first);
  text += images.size() > 1 ? " lie" : " lies";
  for (size_t k = 0; k < images.size(); ++k) text += (k ? ", " : " ") + Fixed(images[k].second, decimals);
  return text;
}

// The warning on one reference point: its targets far off where a code was
// read off another target; its targets measured off where its rays miss
// each other; its coordinates only where its rays meet each other and miss
// them together.
void WriteReferencePointWarning(const Quality& q, int number, double distance, std::ostringstream& out) {
  const auto far = q.referenceMisfitViews.find(number);
  if (far != q.referenceMisfitViews.end()) {
    out << "Warning: reference point " << number << ": its rays disagree: its "
        << ImagesAndPixels(far->second, 0)
        << " px from where its other images and its given coordinates put it: the code " << number
        << " read there may be a misread of another target, or the image's orientation is wrong (";
    if (distance != kUndefined)
      out << "its rays meet " << Fixed(distance, 4) << " mm from its given coordinates)\n";
    else
      out << "its other rays meet within the " << Fixed(q.referenceMisfitLimit, 4)
          << " mm the reference points agree to)\n";
    return;
  }
  const auto apart = q.referenceRaysApart.find(number);
  if (apart != q.referenceRaysApart.end()) {
    out << "Warning: reference point " << number << ": its rays meet " << Fixed(distance, 4)
        << " mm from its given coordinates, but miss each other: its " << ImagesAndPixels(apart->second, 2)
        << " px from where they meet, beyond the " << Fixed(q.referenceRaysApartLimit, 2)
        << " px the images' sigma allows: its targets may be measured off (a neighbour touching one, a piece of "
           "another target taken for it), not its coordinates\n";
    return;
  }
  out << "Warning: reference point " << number << ": its rays meet " << Fixed(distance, 4)
      << " mm from its given coordinates (on the similarity of the reference points that agree), beyond the "
      << Fixed(q.referenceMisfitLimit, 4) << " mm they agree to: check its coordinates in the reference set\n";
}

// Each reference point's residual (adjusted minus given, mm), their RMS
// and largest, the scale they show against the adjusted points, and a
// warning when the scale bars set a scale they disagree with; then, for a
// held set too, a warning for each reference point found apart from the
// others (a held set has no residuals of its own to list) or whose code was
// read off another target in an image, in the order of their numbers.
void WriteReferenceMisfits(const Quality& q, std::ostringstream& out) {
  std::map<int, double> named; // number -> distance where a misfit
  for (const auto& [number, distance] : q.referenceMisfits) named[number] = distance;
  for (const auto& [number, images] : q.referenceMisfitViews) named.emplace(number, kUndefined);
  for (const auto& [number, distance] : named) WriteReferencePointWarning(q, number, distance, out);
}

void WriteReferenceResiduals(const Scene& scene, std::ostringstream& out) {
  const Quality& q = scene.quality;
  if (q.referenceCount == 0) return WriteReferenceMisfits(q, out);
  for (const ControlPoint& c : scene.control) {
    auto p = scene.points.find(c.number);
    if (p == scene.points.end() || p->second.xyz[0] == kUndefined || c.xyz[0] == kUndefined) continue;
    out << "Reference " << c.number << ": residual X " << Fixed(p->second.xyz[0] - c.xyz[0], 4) << " Y "
        << Fixed(p->second.xyz[1] - c.xyz[1], 4) << " Z " << Fixed(p->second.xyz[2] - c.xyz[2], 4) << "\n";
  }
  out << "Reference points: " << q.referenceCount << ", RMS [mm] " << Fixed(q.referenceRms, 4) << ", max [mm] "
      << Fixed(q.referenceMax, 4) << " (point " << q.referenceMaxPoint << ")";
  if (q.referenceScalePpm != kUndefined)
    out << ", scale against them [ppm] " << Fixed(q.referenceScalePpm, 1) << ", RMS after that scale [mm] "
        << Fixed(q.referenceShapeRms, 4);
  out << "\n";
  if (q.scaleDisagrees)
    out << "Warning: the scale bars and the reference points disagree on the scale by " << Fixed(q.referenceScalePpm, 1)
        << " ppm (" << Fixed(q.referenceRms, 4) << " mm RMS at the reference points, beyond their own agreement of "
        << Fixed(q.referenceShapeRms, 4) << " mm): check the bars' lengths and the reference coordinates\n";
  WriteReferenceMisfits(q, out);
}

// Points left out for the rays the adjustment rejected: always named; a
// warning when points are missing, the reason of the verdict when it fails.
void WriteRejectedPoints(const Quality& q, std::ostringstream& out) {
  if (q.rejectedPoints == 0) return;
  const double share = ZephRejectedPointShare(q);
  const int all = q.coded + q.uncoded + q.rejectedPoints;
  const std::string what = std::to_string(q.rejectedPoints) + " of " + std::to_string(all) +
                           " points were left out because the adjustment rejected their rays as gross errors";
  if (share > kRejectedPointsFailing)
    out << "Error: " << what << ": the assignment of the targets failed, and the points left may be wrong\n";
  else if (share > kRejectedPointsWarning)
    out << "Warning: " << what << ": points are missing\n";
  else
    out << "Adjustment: " << what << "\n";
}

// Points missing for both reasons together: a warning of its own where
// neither line above warns, so that two shares each under 1 % never add up
// to a loss the protocol passes over.
void WriteMissingPoints(const Quality& q, std::ostringstream& out) {
  if (q.droppedPoints == 0 || q.rejectedPoints == 0) return;
  if (ZephDroppedShare(q) > 0.01 || ZephRejectedPointShare(q) > kRejectedPointsWarning) return;
  if (ZephMissingPointShare(q) <= kMissingPointsWarning) return;
  const int missing = q.droppedPoints + q.rejectedPoints;
  out << "Warning: " << missing << " of " << q.coded + q.uncoded + missing << " points are missing ("
      << q.droppedPoints << " left out by the assignment, " << q.rejectedPoints
      << " by the adjustment for their rejected rays)\n";
}

// Points that may be one target measured twice (Quality::closePoints):
// each pair named, the verdict warns.
void WriteClosePoints(const Quality& q, std::ostringstream& out) {
  for (const Quality::ClosePair& c : q.closePoints)
    out << "Warning: points " << c.first << " and " << c.second << " lie " << Fixed(c.distance, 3)
        << " mm apart, closer than a target's diameter (" << Fixed(c.diameter, 1)
        << " mm), and no image shows them as two targets: they may be one target measured twice\n";
}

// Why an image was left without orientation, as its targets tell it: an
// image is oriented from at least 4 reference points or coded points
// measured in other images, which its coded targets mark.
std::string WhyNotOriented(const Scene& scene, const View& view) {
  if (!view.unread.empty()) return "its file was not read: " + view.unread;
  if (!internal::CameraOf(scene, view)) return "its camera is not usable";
  if (view.targets.empty()) return "no targets were found in it";
  std::set<int> known;
  for (const ControlPoint& c : scene.control)
    if (c.xyz[0] != kUndefined) known.insert(c.number);
  for (const auto& [n, p] : scene.points)
    if (p.coded && p.xyz[0] != kUndefined) known.insert(n);
  std::set<int> coded, seen;
  for (const Target& t : view.targets)
    if (t.coded) {
      coded.insert(t.number);
      if (known.count(t.number)) seen.insert(t.number);
    }
  if (coded.empty())
    return "none of its " + std::to_string(view.targets.size()) + " targets is a coded target that was read";
  if (seen.size() < 4)
    return "too few reference points: " + std::to_string(seen.size()) + " of its " + std::to_string(coded.size()) +
           " coded targets are reference or measured points, at least 4 needed";
  return "no orientation fits the " + std::to_string(seen.size()) + " reference and measured points it shows";
}

// Each image left without orientation, named with the reason, and a warning:
// its targets are in no point of the result.
void WriteUnorientedImages(const Scene& scene, std::ostringstream& out) {
  if (scene.quality.unorientedImages == 0) return;
  std::string names;
  for (const View& v : scene.views)
    if (!v.oriented && !v.name.empty()) names += (names.empty() ? "" : ", ") + v.name;
  out << "Warning: " << scene.quality.unorientedImages << " of " << scene.views.size()
      << " images were not oriented" << (names.empty() ? "" : " (" + names + ")")
      << ": their targets are in no point of the result\n";
}

void WriteProtocol(Scene& scene, const std::string& failure) {
  std::ostringstream out;
  out << "Bundle adjustment\n";
  int oriented = 0, used = 0, rejected = 0;
  for (const View& v : scene.views) {
    if (v.oriented) ++oriented;
    for (const Target& t : v.targets) {
      if (t.used) ++used;
      else if (t.point != kNoPoint && t.residualX != kUndefined) ++rejected;
    }
  }
  out << "Images: " << scene.views.size() << ", oriented: " << oriented << "\n";
  out << "Points: " << scene.points.size() << " (coded " << scene.quality.coded << ", uncoded "
      << scene.quality.uncoded << ")\n";
  out << "Observations used: " << used << ", rejected: " << rejected << "\n";
  out << "Iterations: " << scene.iterations << ", passes of gross error removal: " << scene.rejectionPasses << "\n";
  if (scene.rejectionUnfinished > 0)
    out << "Warning: gross error removal stopped after " << scene.rejectionPasses << " passes with "
        << scene.rejectionUnfinished << " observations still beyond the limit\n";
  for (const std::string& note : scene.notes) out << note << "\n";
  if (!failure.empty()) out << "Failed: " << failure << "\n";
  out << "Sigma 0 [mm]: " << Fixed(scene.quality.sigma0, 6) << "\n";
  for (size_t c = 0; c < scene.cameras.size(); ++c) {
    const CameraModel& cam = scene.cameras[c];
    static const char* names[kCameraParamCount] = {"ck", "Xh", "Yh", "A1", "A2", "A3", "B1", "B2", "C1", "C2"};
    out << "Camera " << c + 1 << ":\n";
    for (int k = 0; k < kCameraParamCount; ++k)
      out << "  " << names[k] << " = " << (k < 3 ? Fixed(cam.param[k], 6) : Sci(cam.param[k]))
          << (!cam.calibrate[k]                ? " (fixed)"
              : cam.sigma[k] == kUndefined     ? " (adjusted)"
                                               : " +- " + (k < 3 ? Fixed(cam.sigma[k], 6) : Sci(cam.sigma[k])))
          << "\n";
  }
  for (size_t v = 0; v < scene.views.size(); ++v) {
    const View& view = scene.views[v];
    out << "Image " << internal::BundleImageNumber(scene, v) << ": ";
    if (!view.oriented) {
      out << "not oriented" << (view.name.empty() ? "" : " (" + view.name + ")") << ": "
          << WhyNotOriented(scene, view) << "\n";
      continue;
    }
    out << "X " << Fixed(view.pose.x, 3) << " Y " << Fixed(view.pose.y, 3) << " Z " << Fixed(view.pose.z, 3)
        << " omega " << Fixed(view.pose.omega, 6) << " phi " << Fixed(view.pose.phi, 6) << " kappa "
        << Fixed(view.pose.kappa, 6) << " sigma [px] " << Fixed(view.sigma, 3) << "\n";
  }
  for (const ScaleBar& s : scene.scales)
    out << "Scale \"" << s.name << "\": nominal " << Fixed(s.distance, 4) << " measured " << Fixed(s.measured, 4)
        << " deviation " << Fixed(s.deviation, 4) << "\n";
  WriteReferenceResiduals(scene, out);
  if (scene.quality.observations > 0 && scene.quality.rejected * 20 > scene.quality.observations)
    out << "Warning: " << scene.quality.rejected << " of " << scene.quality.observations
        << " observations were rejected as gross errors: the assignment of the targets is doubtful\n";
  if (ZephDroppedShare(scene.quality) > 0.01)
    out << "Warning: " << scene.quality.droppedPoints << " of " << scene.quality.uncoded + scene.quality.droppedPoints
        << " uncoded points were left out because their targets could not be told apart: points are missing\n";
  WriteRejectedPoints(scene.quality, out);
  WriteMissingPoints(scene.quality, out);
  WriteUnorientedImages(scene, out);
  WriteClosePoints(scene.quality, out);
  if (scene.quality.freeTargets > 0)
    out << "Assignment: " << scene.quality.freeTargets << " of " << scene.quality.uncodedTargets
        << " uncoded targets of the oriented images belong to no point (points seen in fewer images than the "
           "template's minimum, or in so few of the images that frame them that their rays cannot be told from "
           "rays that meet by chance, targets no image tells apart from a neighbour's, marks that are no target)\n";
  if (scene.quality.unexaminedCandidates > 0)
    out << "Warning: the target search reached its limit in " << scene.quality.unexaminedImages
        << (scene.quality.unexaminedImages == 1 ? " image" : " images") << " and left "
        << scene.quality.unexaminedCandidates << " candidates unexamined: targets may be missing\n";
  out << "Median X Y Z [mm]: " << Fixed(scene.quality.median[0], 4) << " " << Fixed(scene.quality.median[1], 4)
      << " " << Fixed(scene.quality.median[2], 4) << "\n";
  out << "RMS X Y Z [mm]: " << Fixed(scene.quality.rms[0], 4) << " " << Fixed(scene.quality.rms[1], 4) << " "
      << Fixed(scene.quality.rms[2], 4) << "\n";
  static const char* verdicts[4] = {"not checked", "passed", "passed with warnings", "failed"};
  out << "Result: " << verdicts[std::max(0, std::min(3, scene.quality.overall))] << "\n";
  scene.protocol = out.str();
}

// Targets beside two or three adjusted points given to them by their
// clearly best pairing (ZephAssignJointly), the adjustment run again, and
// the targets given whose residuals then say otherwise taken back and the
// adjustment run once more; then the points of the groups left undecided
// placed again by their centroids (ZephPlaceByCentroids); false, with the reason, when an adjustment
// fails on the way (as the adjustment after the targets left out does).
bool GiveBackJointly(Scene& scene, const Progress& progress, internal::PendingCameraDeviations* pending,
                     std::string* why) {
  std::vector<std::pair<size_t, size_t>> given;
  std::vector<ZephPairGroup> undecided;
  const int joined = ZephAssignJointly(scene, &given, &undecided);
  if (joined > 0) {
    if (!internal::AdjustLeavingCameraDeviations(scene, &progress, false, why, pending)) return false;
    const int back = ZephTakeBackMisfits(scene, given);
    if (back > 0 && !internal::AdjustLeavingCameraDeviations(scene, &progress, false, why, pending)) return false;
    if (joined > back)
      scene.notes.push_back("Assignment: " + std::to_string(joined - back) +
                            " targets beside two or three adjusted points were given to them by the pairing that "
                            "fits clearly best");
  }
  const int placed = ZephPlaceByCentroids(scene, undecided);
  if (placed > 0)
    scene.notes.push_back("Assignment: " + std::to_string(placed) +
                          " points beside targets that no pairing tells apart were placed again from those targets, "
                          "each pairing weighed by its odds (given to none of them)");
  return true;
}

} // namespace

bool ZephBundle(Scene& scene, const Progress& progress, std::string* error, bool assignLeftOut) {
  std::string why;
  scene.quality.sigma0 = kUndefined;
  scene.iterations = 0;
  scene.rejectedPoints = scene.rejectedPointObservations = 0;
  internal::PendingCameraDeviations last;
  bool ok = internal::AdjustLeavingCameraDeviations(scene, &progress, false, &why, &last);
  if (ok && assignLeftOut) {
    const int withdrawn = ZephWithdrawContested(scene);
    const int taken = ZephAssignLeftOut(scene);
    if (taken > 0)
      scene.notes.push_back("Assignment: " + std::to_string(taken) +
                            " targets left out by the assignment were given to their points after the adjustment");
    if (withdrawn > 0 || taken > 0) ok = internal::AdjustLeavingCameraDeviations(scene, &progress, false, &why, &last);
    if (ok) ok = GiveBackJointly(scene, progress, &last, &why);
  }
  if (ok) internal::FinishCameraDeviations(&last);
  if (!ok) {
    for (CameraModel& c : scene.cameras)
      for (double& v : c.sigma) v = kUndefined;
    scene.quality.sigma0 = kUndefined;
    for (View& v : scene.views)
      for (Target& t : v.targets) {
        t.used = false;
        t.residualX = t.residualY = kUndefined;
      }
    for (auto& [n, p] : scene.points) p.sigma[0] = p.sigma[1] = p.sigma[2] = kUndefined;
    if (error) *error = why;
  }
  ZephEvaluate(scene);
  WriteProtocol(scene, ok ? std::string() : why);
  return ok;
}

} // namespace compute
} // namespace zeph
