// Standard deviations after the bundle adjustment: of the free camera
// parameters from the reduced normal system (the points eliminated), and of
// each point from its own rays.
#include <Eigen/Dense>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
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

namespace {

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

} // namespace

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

namespace {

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

} // namespace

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
} // namespace internal
} // namespace compute
} // namespace zeph
