// Orientation, assignment, intersection and the quality figures of the
// stand-in's measurement. The adjustment itself is in ZephBundle.cpp.
#include "ZephCompute.h"

#include <Eigen/Dense>
#include <ceres/ceres.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <sstream>
#include <unordered_map>

#include "ZephCameraModel.h"
#include "ZephComputeInternal.h"

namespace zeph {
namespace compute {

using Eigen::Matrix3d;
using Eigen::Vector3d;

bool CameraModel::Valid() const {
  return resolutionX > 0 && resolutionY > 0 && std::isfinite(sensorWidth) && std::isfinite(sensorHeight) &&
         sensorWidth > 0 && sensorHeight > 0 && sensorWidth < 1e4 && sensorHeight < 1e4 &&
         std::isfinite(param[kCk]) && std::fabs(param[kCk]) > 1e-6 && std::fabs(param[kCk]) < 1e5;
}

void CameraModel::PixelToImage(double px, double py, double* x, double* y) const {
  *x = (px - 0.5 * (resolutionX - 1)) * PixelWidth();
  *y = (0.5 * (resolutionY - 1) - py) * PixelHeight();
}

void CameraModel::ImageToPixel(double x, double y, double* px, double* py) const {
  *px = x / PixelWidth() + 0.5 * (resolutionX - 1);
  *py = 0.5 * (resolutionY - 1) - y / PixelHeight();
}

Settings Settings::FromColumns(const std::vector<double>& c) {
  Settings s;
  auto has = [&](size_t i) { return i < c.size() && c[i] != kUndefined && std::isfinite(c[i]); };
  auto num = [&](size_t i, double& v) { if (has(i)) v = c[i]; };
  auto integer = [&](size_t i, int& v) {
    if (has(i) && std::fabs(c[i]) < 1e9) v = static_cast<int>(std::lround(c[i]));
  };
  auto flag = [&](size_t i, bool& v) { if (has(i)) v = c[i] != 0.0; };
  integer(28, s.firstUncodedNumber);
  num(29, s.assignLimit);
  num(30, s.scaleNearbyDistance);
  integer(31, s.minRays);
  num(32, s.sigma0Border);
  num(33, s.weightCoded);
  num(34, s.weightUncoded);
  flag(39, s.checkSigma0);
  flag(40, s.checkRms);
  flag(41, s.checkScales);
  flag(42, s.checkAdapters);
  flag(43, s.checkPointCount);
  num(44, s.sigma0Green);
  num(45, s.sigma0Red);
  num(46, s.scaleGreen);
  integer(47, s.minCoded);
  integer(48, s.minUncoded);
  flag(49, s.checkScaleCount);
  integer(50, s.minScales);
  num(51, s.minPointDistance);
  num(52, s.scaleRed);
  if (s.minRays < 2) s.minRays = 2;
  if (!(s.weightCoded > 0)) s.weightCoded = 1.0;
  if (!(s.weightUncoded > 0)) s.weightUncoded = 1.0;
  if (s.assignLimit < 0) s.assignLimit = 0;
  return s;
}

// --- rotations ----------------------------------------------------------------

void ZephMatrixFromAngles(double omega, double phi, double kappa, double R[9]) {
  const double co = std::cos(omega), so = std::sin(omega);
  const double cp = std::cos(phi), sp = std::sin(phi);
  const double ck = std::cos(kappa), sk = std::sin(kappa);
  // Rx(omega) * Ry(phi) * Rz(kappa), row-major.
  R[0] = cp * ck;                R[1] = -cp * sk;               R[2] = sp;
  R[3] = co * sk + so * sp * ck; R[4] = co * ck - so * sp * sk; R[5] = -so * cp;
  R[6] = so * sk - co * sp * ck; R[7] = so * ck + co * sp * sk; R[8] = co * cp;
}

void ZephAnglesFromMatrix(const double R[9], double* omega, double* phi, double* kappa) {
  *phi = std::asin(std::max(-1.0, std::min(1.0, R[2])));
  *omega = std::atan2(-R[5], R[8]);
  *kappa = std::atan2(-R[1], R[0]);
}

namespace internal {

CameraModel Normalised(const CameraModel& camera) {
  CameraModel c = camera;
  c.param[kCk] = -std::fabs(c.param[kCk]);
  return c;
}

void PoseToBlock(const Pose& pose, double block[6]) {
  double R[9];
  ZephMatrixFromAngles(pose.omega, pose.phi, pose.kappa, R);
  // Q = R^T as a unit quaternion (largest component first, for accuracy),
  // then as angle and axis.
  const double Q[3][3] = {{R[0], R[3], R[6]}, {R[1], R[4], R[7]}, {R[2], R[5], R[8]}};
  const double tr = Q[0][0] + Q[1][1] + Q[2][2];
  double w, x, y, z;
  if (tr > Q[0][0] && tr > Q[1][1] && tr > Q[2][2]) {
    const double s = 2.0 * std::sqrt(1.0 + tr);
    w = 0.25 * s; x = (Q[2][1] - Q[1][2]) / s; y = (Q[0][2] - Q[2][0]) / s; z = (Q[1][0] - Q[0][1]) / s;
  } else if (Q[0][0] > Q[1][1] && Q[0][0] > Q[2][2]) {
    const double s = 2.0 * std::sqrt(1.0 + Q[0][0] - Q[1][1] - Q[2][2]);
    w = (Q[2][1] - Q[1][2]) / s; x = 0.25 * s; y = (Q[0][1] + Q[1][0]) / s; z = (Q[0][2] + Q[2][0]) / s;
  } else if (Q[1][1] > Q[2][2]) {
    const double s = 2.0 * std::sqrt(1.0 + Q[1][1] - Q[0][0] - Q[2][2]);
    w = (Q[0][2] - Q[2][0]) / s; x = (Q[0][1] + Q[1][0]) / s; y = 0.25 * s; z = (Q[1][2] + Q[2][1]) / s;
  } else {
    const double s = 2.0 * std::sqrt(1.0 + Q[2][2] - Q[0][0] - Q[1][1]);
    w = (Q[1][0] - Q[0][1]) / s; x = (Q[0][2] + Q[2][0]) / s; y = (Q[1][2] + Q[2][1]) / s; z = 0.25 * s;
  }
  if (w < 0) { w = -w; x = -x; y = -y; z = -z; }
  const double n = std::sqrt(x * x + y * y + z * z);
  const double angle = 2.0 * std::atan2(n, w);
  const double k = n > 1e-15 ? angle / n : 2.0; // small angles: angle ~ 2 n
  block[0] = x * k; block[1] = y * k; block[2] = z * k;
  block[3] = pose.x; block[4] = pose.y; block[5] = pose.z;
}

Pose BlockToPose(const double block[6]) {
  // Columns of R^T are the rotated unit vectors; R is its transpose.
  double rt[3][3];
  for (int i = 0; i < 3; ++i) {
    const double e[3] = {i == 0 ? 1.0 : 0.0, i == 1 ? 1.0 : 0.0, i == 2 ? 1.0 : 0.0};
    double c[3];
    ZephRotate(block, e, c);
    for (int r = 0; r < 3; ++r) rt[r][i] = c[r];
  }
  double R[9];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) R[3 * r + c] = rt[c][r];
  Pose p;
  ZephAnglesFromMatrix(R, &p.omega, &p.phi, &p.kappa);
  p.x = block[3]; p.y = block[4]; p.z = block[5];
  return p;
}

// Reduced image coordinates without distortion, by fixed-point iteration.
void Undistort(const CameraModel& cam, double xi, double yi, double* x, double* y) {
  double ux = xi - cam.param[kXh], uy = yi - cam.param[kYh];
  for (int k = 0; k < 20; ++k) {
    double dx, dy;
    ZephDistortion(cam.param, ux, uy, &dx, &dy);
    ux = xi - cam.param[kXh] - dx;
    uy = yi - cam.param[kYh] - dy;
  }
  *x = ux; *y = uy;
}

// Ray of a target in object space: origin and unit direction (forward).
void TargetRay(const CameraModel& camera, const Pose& pose, double px, double py, double origin[3], double dir[3]) {
  const CameraModel cam = Normalised(camera);
  double xi, yi, x, y;
  cam.PixelToImage(px, py, &xi, &yi);
  Undistort(cam, xi, yi, &x, &y);
  // p = lambda * (x, y, ck) with lambda > 0 and ck < 0 gives p.z < 0.
  const Vector3d dc(x, y, cam.param[kCk]);
  double R[9];
  ZephMatrixFromAngles(pose.omega, pose.phi, pose.kappa, R);
  Matrix3d r;
  r << R[0], R[1], R[2], R[3], R[4], R[5], R[6], R[7], R[8];
  Vector3d d = r * dc;
  d.normalize();
  origin[0] = pose.x; origin[1] = pose.y; origin[2] = pose.z;
  dir[0] = d[0]; dir[1] = d[1]; dir[2] = d[2];
}

// Least-squares point of several rays; false when they are (nearly) parallel
// or the point is behind one of them.
bool IntersectRays(const std::vector<std::array<double, 6>>& rays, double xyz[3]) {
  if (rays.size() < 2) return false;
  Matrix3d A = Matrix3d::Zero();
  Vector3d b = Vector3d::Zero();
  for (const auto& r : rays) {
    const Vector3d o(r[0], r[1], r[2]), d(r[3], r[4], r[5]);
    const Matrix3d P = Matrix3d::Identity() - d * d.transpose();
    A += P;
    b += P * o;
  }
  Eigen::SelfAdjointEigenSolver<Matrix3d> es(A);
  if (es.eigenvalues()[0] < 1e-10 * std::max(1.0, es.eigenvalues()[2])) return false;
  const Vector3d X = A.ldlt().solve(b);
  if (!X.allFinite()) return false;
  for (const auto& r : rays) {
    const Vector3d o(r[0], r[1], r[2]), d(r[3], r[4], r[5]);
    if ((X - o).dot(d) <= 0) return false;
  }
  xyz[0] = X[0]; xyz[1] = X[1]; xyz[2] = X[2];
  return true;
}

double PixelDistance(double ax, double ay, double bx, double by) { return std::hypot(ax - bx, ay - by); }

} // namespace internal

using namespace internal;

bool ZephProjectPoint(const CameraModel& camera, const Pose& pose, const double xyz[3], double* px, double* py) {
  double block[6];
  PoseToBlock(pose, block);
  const CameraModel cam = Normalised(camera);
  double xi, yi;
  if (!ZephProject(cam.param, block, xyz, &xi, &yi)) return false;
  cam.ImageToPixel(xi, yi, px, py);
  return std::isfinite(*px) && std::isfinite(*py);
}

// --- resection ------------------------------------------------------------------

namespace {

struct Correspondence {
  Vector3d X;
  double u, v;       // p.x / p.z, p.y / p.z
  double xi, yi;     // image mm (observed)
  size_t target;
};

// Normalising similarity for a point set (Hartley).
template <int N>
Eigen::Matrix<double, N + 1, N + 1> Normaliser(const std::vector<Eigen::Matrix<double, N, 1>>& pts) {
  Eigen::Matrix<double, N, 1> c = Eigen::Matrix<double, N, 1>::Zero();
  for (const auto& p : pts) c += p;
  c /= static_cast<double>(pts.size());
  double mean = 0;
  for (const auto& p : pts) mean += (p - c).norm();
  mean /= static_cast<double>(pts.size());
  const double s = mean > 0 ? std::sqrt(static_cast<double>(N)) / mean : 1.0;
  Eigen::Matrix<double, N + 1, N + 1> T = Eigen::Matrix<double, N + 1, N + 1>::Identity() * s;
  T(N, N) = 1;
  T.template block<N, 1>(0, N) = -s * c;
  return T;
}

Matrix3d NearestRotation(const Matrix3d& m) {
  Eigen::JacobiSVD<Matrix3d> svd(m, Eigen::ComputeFullU | Eigen::ComputeFullV);
  Matrix3d r = svd.matrixU() * svd.matrixV().transpose();
  if (r.determinant() < 0) {
    Matrix3d u = svd.matrixU();
    u.col(2) *= -1;
    r = u * svd.matrixV().transpose();
  }
  return r;
}

// Start pose from a planar point set: homography into the image.
bool PlanarStart(const std::vector<Correspondence>& cs, const Vector3d& centroid, Matrix3d E, Matrix3d* rt,
                 Vector3d* x0) {
  if (E.determinant() < 0) E.row(2) *= -1;
  std::vector<Eigen::Vector2d> obj, img;
  for (const auto& c : cs) {
    const Vector3d q = E * (c.X - centroid);
    obj.emplace_back(q[0], q[1]);
    img.emplace_back(c.u, c.v);
  }
  const Matrix3d To = Normaliser<2>(obj), Ti = Normaliser<2>(img);
  Eigen::MatrixXd A(2 * cs.size(), 9);
  for (size_t i = 0; i < cs.size(); ++i) {
    const Vector3d o = To * Vector3d(obj[i][0], obj[i][1], 1), m = Ti * Vector3d(img[i][0], img[i][1], 1);
    A.row(2 * i) << -o[0], -o[1], -1, 0, 0, 0, m[0] * o[0], m[0] * o[1], m[0];
    A.row(2 * i + 1) << 0, 0, 0, -o[0], -o[1], -1, m[1] * o[0], m[1] * o[1], m[1];
  }
  Eigen::JacobiSVD<Eigen::MatrixXd> svd(A, Eigen::ComputeFullV);
  const Eigen::VectorXd h = svd.matrixV().col(8);
  Matrix3d Hn;
  Hn << h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7], h[8];
  const Matrix3d H = Ti.inverse() * Hn * To;
  double lambda = 2.0 / (H.col(0).norm() + H.col(1).norm());
  if (!std::isfinite(lambda)) return false;
  if (lambda * H(2, 2) > 0) lambda = -lambda; // the plane's centre lies in front (p.z < 0)
  const Vector3d r1 = lambda * H.col(0), r2 = lambda * H.col(1), t = lambda * H.col(2);
  Matrix3d M;
  M.col(0) = r1; M.col(1) = r2; M.col(2) = r1.cross(r2);
  const Matrix3d Rp = NearestRotation(M);
  *rt = Rp * E;
  *x0 = centroid - E.transpose() * Rp.transpose() * t;
  return rt->allFinite() && x0->allFinite();
}

// Start pose from a spatial point set: direct linear transformation.
bool SpatialStart(const std::vector<Correspondence>& cs, Matrix3d* rt, Vector3d* x0) {
  std::vector<Vector3d> obj;
  std::vector<Eigen::Vector2d> img;
  for (const auto& c : cs) { obj.push_back(c.X); img.emplace_back(c.u, c.v); }
  const Eigen::Matrix4d To = Normaliser<3>(obj);
  const Matrix3d Ti = Normaliser<2>(img);
  Eigen::MatrixXd A(2 * cs.size(), 12);
  for (size_t i = 0; i < cs.size(); ++i) {
    const Eigen::Vector4d o = To * Eigen::Vector4d(obj[i][0], obj[i][1], obj[i][2], 1);
    const Vector3d m = Ti * Vector3d(img[i][0], img[i][1], 1);
    A.row(2 * i) << o[0], o[1], o[2], o[3], 0, 0, 0, 0, -m[0] * o[0], -m[0] * o[1], -m[0] * o[2], -m[0] * o[3];
    A.row(2 * i + 1) << 0, 0, 0, 0, o[0], o[1], o[2], o[3], -m[1] * o[0], -m[1] * o[1], -m[1] * o[2], -m[1] * o[3];
  }
  Eigen::JacobiSVD<Eigen::MatrixXd> svd(A, Eigen::ComputeFullV);
  const Eigen::VectorXd p = svd.matrixV().col(11);
  Eigen::Matrix<double, 3, 4> Pn;
  Pn << p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9], p[10], p[11];
  const Eigen::Matrix<double, 3, 4> P = Ti.inverse() * Pn * To;
  const Matrix3d M = P.block<3, 3>(0, 0);
  const double det = M.determinant();
  if (!std::isfinite(det) || std::fabs(det) < 1e-300) return false;
  const double s = std::cbrt(det);
  *rt = NearestRotation(M / s);
  const Vector3d t = P.col(3) / s;
  *x0 = -rt->transpose() * t;
  return rt->allFinite() && x0->allFinite();
}

} // namespace

bool ZephResect(const CameraModel& model, View& view, const std::map<int, ObjectPoint>& known, std::string* error) {
  const CameraModel camera = Normalised(model);
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (!camera.Valid()) return fail("the camera has no usable resolution, sensor size or camera constant");
  std::vector<Correspondence> cs;
  std::set<int> seen;
  for (size_t i = 0; i < view.targets.size(); ++i) {
    const Target& t = view.targets[i];
    if (!t.coded || !std::isfinite(t.x) || !std::isfinite(t.y)) continue;
    auto k = known.find(t.number);
    if (k == known.end() || k->second.xyz[0] == kUndefined) continue;
    if (!seen.insert(t.number).second) continue; // a code read twice: use the first
    Correspondence c;
    c.X = Vector3d(k->second.xyz[0], k->second.xyz[1], k->second.xyz[2]);
    camera.PixelToImage(t.x, t.y, &c.xi, &c.yi);
    double x, y;
    Undistort(camera, c.xi, c.yi, &x, &y);
    c.u = x / camera.param[kCk];
    c.v = y / camera.param[kCk];
    c.target = i;
    cs.push_back(c);
  }
  if (cs.size() < 4)
    return fail("too few reference points: " + std::to_string(cs.size()) + " seen, at least 4 needed");

  Vector3d centroid = Vector3d::Zero();
  for (const auto& c : cs) centroid += c.X;
  centroid /= static_cast<double>(cs.size());
  Eigen::MatrixXd D(cs.size(), 3);
  for (size_t i = 0; i < cs.size(); ++i) D.row(i) = (cs[i].X - centroid).transpose();
  Eigen::JacobiSVD<Eigen::MatrixXd> svd(D, Eigen::ComputeFullV);
  const Eigen::Vector3d sv = svd.singularValues();
  if (sv[1] < 1e-6 * std::max(1e-12, sv[0])) return fail("the reference points seen lie on one line");
  const bool planar = sv[2] < 0.02 * sv[0];
  if (!planar && cs.size() < 6)
    return fail("too few reference points: " + std::to_string(cs.size()) + " seen off one plane, at least 6 needed");
  const Matrix3d E = svd.matrixV().transpose();
  // Closed-form pose from a set of correspondences, as a solver block.
  auto closedForm = [&](const std::vector<Correspondence>& set, double out[6]) {
    Matrix3d rt;
    Vector3d x0;
    if (!(planar ? PlanarStart(set, centroid, E, &rt, &x0) : SpatialStart(set, &rt, &x0))) return false;
    const Eigen::AngleAxisd aa(rt);
    const Vector3d v = aa.axis() * aa.angle();
    out[0] = v[0]; out[1] = v[1]; out[2] = v[2];
    out[3] = x0[0]; out[4] = x0[1]; out[5] = x0[2];
    return v.allFinite() && x0.allFinite();
  };

  double cam[kCameraParamCount];
  std::copy(camera.param, camera.param + kCameraParamCount, cam);
  const double pix = 0.5 * (camera.PixelWidth() + camera.PixelHeight());
  auto errors = [&](const double b[6], std::vector<double>& err) {
    err.resize(cs.size());
    for (size_t i = 0; i < cs.size(); ++i) {
      double xi, yi;
      const double X[3] = {cs[i].X[0], cs[i].X[1], cs[i].X[2]};
      err[i] = ZephProject(cam, b, X, &xi, &yi) ? std::hypot(xi - cs[i].xi, yi - cs[i].yi) / pix
                                                : std::numeric_limits<double>::infinity();
    }
  };
  // Least squares from a start, then gross errors out and again.
  auto refine = [&](double b[6], std::vector<bool>& active, std::vector<double>& err, double* rms) {
    for (int round = 0; round < 3; ++round) {
      ceres::Problem problem;
      std::vector<std::array<double, 3>> pts(cs.size());
      int n = 0;
      for (size_t i = 0; i < cs.size(); ++i) {
        if (!active[i]) continue;
        pts[i] = {cs[i].X[0], cs[i].X[1], cs[i].X[2]};
        problem.AddResidualBlock(MakeReprojectionCost(cs[i].xi, cs[i].yi, 1.0 / pix), new ceres::HuberLoss(3.0),
                                 cam, b, pts[i].data());
        problem.SetParameterBlockConstant(pts[i].data());
        ++n;
      }
      if (n < 4) return false;
      problem.SetParameterBlockConstant(cam);
      ceres::Solver::Options options;
      options.linear_solver_type = ceres::DENSE_QR;
      options.max_num_iterations = 50;
      options.num_threads = 1;
      options.logging_type = ceres::SILENT;
      ceres::Solver::Summary summary;
      ceres::Solve(options, &problem, &summary);
      if (!summary.IsSolutionUsable()) return false;
      errors(b, err);
      double sum = 0;
      std::vector<double> live;
      for (size_t i = 0; i < cs.size(); ++i)
        if (active[i]) { live.push_back(err[i]); sum += err[i] * err[i]; }
      *rms = std::sqrt(sum / static_cast<double>(live.size()));
      std::nth_element(live.begin(), live.begin() + live.size() / 2, live.end());
      const double limit = std::max(2.0, 5.0 * 1.4826 * live[live.size() / 2]);
      bool dropped = false;
      for (size_t i = 0; i < cs.size(); ++i)
        if (active[i] && err[i] > limit) { active[i] = false; dropped = true; }
      if (!dropped) break;
    }
    return std::count(active.begin(), active.end(), true) >= 4 && std::isfinite(*rms);
  };

  double block[6];
  std::vector<bool> active(cs.size(), true);
  std::vector<double> err;
  double rms = std::numeric_limits<double>::infinity();
  bool ok = closedForm(cs, block) && refine(block, active, err, &rms);
  const auto kept = [](const std::vector<bool>& a) { return static_cast<size_t>(std::count(a.begin(), a.end(), true)); };
  // Misread codes can spoil the start from all points: then the start from
  // small random sets that most points agree with (a fixed sequence, so the
  // result is the same on every run).
  if (!ok || rms > 5.0 || kept(active) < cs.size() * 4 / 5) {
    const size_t m = planar ? 4 : 6;
    unsigned long long state = 0x2545f4914f6cdd1dULL + cs.size();
    auto rnd = [&] { state ^= state << 13; state ^= state >> 7; state ^= state << 17; return state; };
    double best[6];
    size_t bestCount = 0;
    std::vector<double> e;
    for (int iter = 0; iter < 300 && bestCount < cs.size(); ++iter) {
      std::vector<size_t> pick;
      while (pick.size() < m) {
        const size_t k = rnd() % cs.size();
        if (std::find(pick.begin(), pick.end(), k) == pick.end()) pick.push_back(k);
      }
      std::vector<Correspondence> subset;
      for (size_t k : pick) subset.push_back(cs[k]);
      double b[6];
      if (!closedForm(subset, b)) continue;
      errors(b, e);
      const size_t count = static_cast<size_t>(std::count_if(e.begin(), e.end(), [](double v) { return v <= 20.0; }));
      if (count > bestCount) {
        bestCount = count;
        std::copy(b, b + 6, best);
      }
    }
    if (bestCount >= std::max<size_t>(m, 4) && (!ok || bestCount > kept(active))) {
      std::vector<double> e2;
      errors(best, e2);
      std::vector<bool> a2(cs.size());
      for (size_t i = 0; i < cs.size(); ++i) a2[i] = e2[i] <= 20.0;
      double r2 = 0;
      if (refine(best, a2, e2, &r2) && (!ok || kept(a2) > kept(active) || r2 < rms)) {
        std::copy(best, best + 6, block);
        active = a2;
        err = e2;
        rms = r2;
        ok = true;
      }
    }
  }
  if (!ok) return fail("no orientation fits the reference points");
  if (!std::isfinite(rms) || rms > 50.0) return fail("the orientation does not fit the reference points");
  view.pose = BlockToPose(block);
  view.oriented = true;
  double sum = 0;
  int n = 0;
  for (size_t i = 0; i < cs.size(); ++i)
    if (active[i]) { sum += err[i] * err[i]; ++n; }
  view.sigma = std::sqrt(sum / (2.0 * n));
  return true;
}

// --- intersection ---------------------------------------------------------------

bool ZephIntersect(const Scene& scene, int number, double xyz[3], int* rays) {
  std::vector<std::array<double, 6>> rs;
  for (const View& v : scene.views) {
    if (!v.oriented || v.camera < 0 || static_cast<size_t>(v.camera) >= scene.cameras.size()) continue;
    for (const Target& t : v.targets) {
      if (t.point != number) continue;
      std::array<double, 6> r;
      TargetRay(scene.cameras[v.camera], v.pose, t.x, t.y, r.data(), r.data() + 3);
      rs.push_back(r);
      break; // one ray per image
    }
  }
  if (rays) *rays = static_cast<int>(rs.size());
  return IntersectRays(rs, xyz);
}

// --- orientation of all views ------------------------------------------------------

namespace {

bool CameraOf(const Scene& scene, const View& v) {
  return v.camera >= 0 && static_cast<size_t>(v.camera) < scene.cameras.size() &&
         scene.cameras[v.camera].Valid();
}

std::map<int, ObjectPoint> ControlPoints(const Scene& scene) {
  std::map<int, ObjectPoint> known;
  for (const ControlPoint& c : scene.control) {
    if (!std::isfinite(c.xyz[0]) || !std::isfinite(c.xyz[1]) || !std::isfinite(c.xyz[2])) continue;
    if (c.xyz[0] == kUndefined || c.xyz[1] == kUndefined || c.xyz[2] == kUndefined) continue;
    ObjectPoint p;
    p.number = c.number;
    std::copy(c.xyz, c.xyz + 3, p.xyz);
    p.coded = true;
    p.control = true;
    known[c.number] = p;
  }
  return known;
}

// Coded points seen in two oriented views join the known points, so views
// that see few reference points can be oriented from them.
void IntersectCoded(Scene& scene, std::map<int, ObjectPoint>& known) {
  for (View& v : scene.views)
    for (Target& t : v.targets)
      if (t.coded) t.point = t.number;
  // The rays of every coded number in one sweep (one ray per image).
  std::map<int, std::vector<std::array<double, 6>>> rays;
  for (const View& v : scene.views) {
    if (!v.oriented || v.camera < 0 || static_cast<size_t>(v.camera) >= scene.cameras.size()) continue;
    std::set<int> once;
    for (const Target& t : v.targets) {
      if (!t.coded || !once.insert(t.number).second) continue;
      std::array<double, 6> r;
      TargetRay(scene.cameras[v.camera], v.pose, t.x, t.y, r.data(), r.data() + 3);
      rays[t.number].push_back(r);
    }
  }
  for (const auto& [n, rs] : rays) {
    auto k = known.find(n);
    const int count = static_cast<int>(rs.size());
    if (k != known.end() && k->second.control) {
      k->second.rays = count;
      continue;
    }
    double xyz[3];
    if (!IntersectRays(rs, xyz)) continue;
    ObjectPoint p;
    p.number = n;
    std::copy(xyz, xyz + 3, p.xyz);
    p.rays = count;
    p.coded = true;
    known[n] = p;
  }
}

// Views with too few reference points, from coded points of the others.
void OrientFromCoded(Scene& scene, std::map<int, ObjectPoint>& known) {
  for (int round = 0; round < 3; ++round) {
    IntersectCoded(scene, known);
    bool more = false;
    for (View& v : scene.views) {
      if (v.oriented || !CameraOf(scene, v)) continue;
      if (ZephResect(scene.cameras[v.camera], v, known, nullptr)) more = true;
    }
    if (!more) break;
  }
}

} // namespace

bool ZephOrientAll(Scene& scene, std::string* error) {
  std::map<int, ObjectPoint> known = ControlPoints(scene);
  std::string last;
  for (View& v : scene.views) {
    v.oriented = false;
    if (!CameraOf(scene, v)) { last = "the image's camera is not usable"; continue; }
    std::string why;
    if (!ZephResect(scene.cameras[v.camera], v, known, &why)) last = why;
  }
  bool any = std::any_of(scene.views.begin(), scene.views.end(), [](const View& v) { return v.oriented; });
  if (!any) {
    if (error) *error = "no image could be oriented" + (last.empty() ? std::string() : ": " + last);
    return false;
  }
  OrientFromCoded(scene, known);
  return true;
}

// --- assignment of uncoded targets ------------------------------------------------------

bool ZephAssign(Scene& scene, std::string* error) {
  const Settings& st = scene.settings;
  {
    std::map<int, ObjectPoint> known = ControlPoints(scene);
    OrientFromCoded(scene, known);
  }
  std::vector<size_t> oriented;
  for (size_t i = 0; i < scene.views.size(); ++i)
    if (scene.views[i].oriented && CameraOf(scene, scene.views[i])) oriented.push_back(i);
  if (oriented.size() < 2) {
    if (error) *error = "points need at least two oriented images; " + std::to_string(oriented.size()) + " oriented";
    return false;
  }
  std::map<int, ObjectPoint> known = ControlPoints(scene);
  // With free camera parameters the coded points tune the camera first, so
  // the uncoded rays meet as closely as the noise allows.
  bool freeCamera = false, anyUncoded = false;
  for (const CameraModel& c : scene.cameras)
    for (bool b : c.calibrate) freeCamera = freeCamera || b;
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

  // Rays of every uncoded target in the oriented views.
  struct Ray { double o[3], d[3]; };
  std::vector<std::vector<Ray>> rays(scene.views.size());
  double sigma = 0;
  for (size_t vi : oriented) {
    View& v = scene.views[vi];
    if (v.sigma != kUndefined) sigma = std::max(sigma, v.sigma);
    rays[vi].resize(v.targets.size());
    for (size_t k = 0; k < v.targets.size(); ++k)
      if (!v.targets[k].coded)
        TargetRay(scene.cameras[v.camera], v.pose, v.targets[k].x, v.targets[k].y, rays[vi][k].o, rays[vi][k].d);
  }
  const double tol = std::max(2.0, 3.0 * sigma); // pixels
  // A target with another one within this many tolerances of a projection
  // is left out (either could be the point's). The tolerance is three image
  // sigmas, so a true target lies beyond 1.5 tolerances (4.5 sigmas) about
  // once in 25,000 times; on a dense object a wider ring would leave out
  // many targets and their rays.
  constexpr double kCrowd = 1.5;
  // The same tolerance as an angle, for a cheap first test of two rays.
  double pixelAngle = 0;
  for (const CameraModel& c : scene.cameras)
    if (c.Valid()) pixelAngle = std::max(pixelAngle, std::max(c.PixelWidth(), c.PixelHeight()) / std::fabs(c.param[kCk]));
  const double angleTol = 4.0 * tol * pixelAngle;
  // Closest approach of two rays: false when they pass farther apart than the
  // tolerance allows at their distance, or meet behind a camera.
  auto raysMeet = [&](const Ray& r1, const Ray& r2) {
    const Vector3d o1(r1.o[0], r1.o[1], r1.o[2]), d1(r1.d[0], r1.d[1], r1.d[2]);
    const Vector3d o2(r2.o[0], r2.o[1], r2.o[2]), d2(r2.d[0], r2.d[1], r2.d[2]);
    const Vector3d w = o1 - o2;
    const double b = d1.dot(d2), d = d1.dot(w), e = d2.dot(w);
    const double den = 1.0 - b * b;
    if (den < 1e-12) return false;
    const double t1 = (b * e - d) / den, t2 = (e - b * d) / den;
    if (t1 <= 0 || t2 <= 0) return false;
    return ((o1 + t1 * d1) - (o2 + t2 * d2)).norm() <= angleTol * std::max(t1, t2);
  };
  const int needed = std::max(2, st.minRays);
  const long limit = st.assignLimit > 0 ? static_cast<long>(st.assignLimit) : -1;
  int next = st.firstUncodedNumber;

  // Projection with the poses converted once, and the uncoded targets of
  // each view in a grid of cells of the tolerance, for near lookups.
  std::vector<std::array<double, 6>> blocks(scene.views.size());
  std::vector<CameraModel> cams(scene.views.size());
  struct CellHash {
    size_t operator()(const std::pair<long, long>& c) const {
      return std::hash<unsigned long long>()((static_cast<unsigned long long>(c.first) << 32) ^
                                             (static_cast<unsigned long long>(c.second) & 0xffffffffULL));
    }
  };
  using Grid = std::unordered_map<std::pair<long, long>, std::vector<size_t>, CellHash>;
  std::vector<Grid> grid(scene.views.size());
  auto cell = [&](double px, double py) {
    return std::make_pair(static_cast<long>(std::floor(px / tol)), static_cast<long>(std::floor(py / tol)));
  };
  for (size_t vi : oriented) {
    const View& v = scene.views[vi];
    PoseToBlock(v.pose, blocks[vi].data());
    cams[vi] = Normalised(scene.cameras[v.camera]);
    for (size_t k = 0; k < v.targets.size(); ++k)
      if (!v.targets[k].coded && std::isfinite(v.targets[k].x) && std::isfinite(v.targets[k].y) &&
          std::fabs(v.targets[k].x) < 1e7 && std::fabs(v.targets[k].y) < 1e7)
        grid[vi][cell(v.targets[k].x, v.targets[k].y)].push_back(k);
  }
  auto project = [&](size_t vi, const double X[3], double* px, double* py) {
    double xi, yi;
    if (!ZephProject(cams[vi].param, blocks[vi].data(), X, &xi, &yi)) return false;
    cams[vi].ImageToPixel(xi, yi, px, py);
    return std::isfinite(*px) && std::isfinite(*py);
  };
  auto within = [&](size_t vi, const double X[3], size_t k) {
    const View& v = scene.views[vi];
    double px, py;
    if (!project(vi, X, &px, &py)) return false;
    return PixelDistance(px, py, v.targets[k].x, v.targets[k].y) <= tol;
  };

  auto rayOf = [&](size_t v, size_t k) {
    return std::array<double, 6>{rays[v][k].o[0], rays[v][k].o[1], rays[v][k].o[2],
                                 rays[v][k].d[0], rays[v][k].d[1], rays[v][k].d[2]};
  };
  auto inFrame = [&](size_t vi, const double X[3]) {
    double px, py;
    if (!project(vi, X, &px, &py)) return false;
    const CameraModel& c = cams[vi];
    return px >= -0.5 && py >= -0.5 && px <= c.resolutionX - 0.5 && py <= c.resolutionY - 0.5;
  };
  // The uncoded target of a view within the tolerance of a projection, when
  // it is free and no other lies within twice the tolerance; SIZE_MAX
  // otherwise. Two targets that close together could be either point's (the
  // noise puts about one true target in a hundred beyond the tolerance): the
  // image then gives no ray.
  auto nearestFree = [&](size_t vk, const double X[3]) {
    double px, py;
    if (!project(vk, X, &px, &py) || std::fabs(px) > 1e7 || std::fabs(py) > 1e7) return SIZE_MAX;
    const View& vc = scene.views[vk];
    size_t found = SIZE_MAX;
    int near = 0;
    const auto centre = cell(px, py);
    for (long gx = centre.first - 2; gx <= centre.first + 2; ++gx)
      for (long gy = centre.second - 2; gy <= centre.second + 2; ++gy) {
        auto it = grid[vk].find({gx, gy});
        if (it == grid[vk].end()) continue;
        for (size_t c : it->second) {
          const double d = PixelDistance(px, py, vc.targets[c].x, vc.targets[c].y);
          if (d > kCrowd * tol) continue;
          ++near;
          if (d <= tol) found = c;
        }
      }
    return near == 1 && found != SIZE_MAX && vc.targets[found].point == kNoPoint ? found : SIZE_MAX;
  };
  // A point on the object has a target at its projection in nearly every
  // image it falls into (claimed by it, by a neighbour, or too crowded to
  // claim); a point made of chance rays off the object has one only where
  // a ray or chance puts it. False when fewer than two thirds of the images
  // it falls into hold an uncoded target within the tolerance.
  auto supported = [&](const double X[3]) {
    size_t in = 0, held = 0;
    for (size_t vk : oriented) {
      double px, py;
      if (!project(vk, X, &px, &py)) continue;
      const CameraModel& c = cams[vk];
      if (px < -0.5 || py < -0.5 || px > c.resolutionX - 0.5 || py > c.resolutionY - 0.5) continue;
      ++in;
      const View& vc = scene.views[vk];
      const auto centre = cell(px, py);
      bool any = false;
      for (long gx = centre.first - 1; gx <= centre.first + 1 && !any; ++gx)
        for (long gy = centre.second - 1; gy <= centre.second + 1 && !any; ++gy) {
          auto it = grid[vk].find({gx, gy});
          if (it == grid[vk].end()) continue;
          for (size_t c2 : it->second)
            if (PixelDistance(px, py, vc.targets[c2].x, vc.targets[c2].y) <= tol) { any = true; break; }
        }
      held += any ? 1 : 0;
    }
    return 3 * held >= 2 * in;
  };
  using Members = std::vector<std::pair<size_t, size_t>>;
  // Least-squares point of the members; false unless every ray fits within
  // the tolerance. *rms: the RMS image distance in pixels.
  auto fit = [&](const Members& members, double X[3], double* rms) {
    std::vector<std::array<double, 6>> all;
    for (auto [v, k] : members) all.push_back(rayOf(v, k));
    if (!IntersectRays(all, X)) return false;
    double sum = 0;
    for (auto [v, k] : members) {
      double px, py;
      if (!project(v, X, &px, &py)) return false;
      const double d = PixelDistance(px, py, scene.views[v].targets[k].x, scene.views[v].targets[k].y);
      if (d > tol) return false;
      sum += d * d;
    }
    *rms = std::sqrt(sum / members.size());
    return true;
  };
  // From a starting pair, collects the targets of the other images around
  // the projection of the point, intersects all of them, and collects again
  // from the refined point until the members stop changing: a narrow
  // starting pair projects badly into distant images, the refined point does
  // not. Members that do not fit the refined point leave again.
  auto grow = [&](const Members& seed, double X[3], Members* out, double* rms) {
    Members members = seed;
    double Y[3] = {X[0], X[1], X[2]};
    for (int round = 0; round < 8; ++round) {
      Members next = seed;
      for (size_t vk : oriented) {
        if (vk == seed[0].first || vk == seed[1].first) continue;
        const size_t k = nearestFree(vk, Y);
        if (k != SIZE_MAX) next.emplace_back(vk, k);
      }
      std::vector<std::array<double, 6>> all;
      for (auto [v, k] : next) all.push_back(rayOf(v, k));
      double Z[3];
      if (!IntersectRays(all, Z)) break;
      Members kept;
      for (auto [v, k] : next) {
        double px, py;
        const bool near = project(v, Z, &px, &py) &&
                          PixelDistance(px, py, scene.views[v].targets[k].x, scene.views[v].targets[k].y) <= tol;
        if (near) kept.emplace_back(v, k);
        else if (kept.size() < 2 && (v == seed[0].first || v == seed[1].first)) return false; // the pair itself fails
      }
      double r = 0;
      if (kept.size() < 2 || !fit(kept, Z, &r)) break;
      std::copy(Z, Z + 3, Y);
      const bool same = kept == members;
      members = std::move(kept);
      if (same) break;
    }
    // The starting pair too: a target with another one that close could be
    // the other point's.
    Members alone;
    for (auto [v, k] : members) {
      double px, py;
      int near = 0;
      if (project(v, Y, &px, &py) && std::fabs(px) < 1e7 && std::fabs(py) < 1e7) {
        const auto centre = cell(px, py);
        for (long gx = centre.first - 2; gx <= centre.first + 2; ++gx)
          for (long gy = centre.second - 2; gy <= centre.second + 2; ++gy) {
            auto it = grid[v].find({gx, gy});
            if (it == grid[v].end()) continue;
            for (size_t c : it->second)
              near += PixelDistance(px, py, scene.views[v].targets[c].x, scene.views[v].targets[c].y) <= kCrowd * tol;
          }
      }
      if (near <= 1) alone.emplace_back(v, k);
    }
    if (alone.size() < 2 || !fit(alone, Y, rms)) return false;
    std::copy(Y, Y + 3, X);
    *out = std::move(alone);
    return true;
  };

  // Partner images of each image, the most nearly perpendicular view first:
  // a wide base gives the starting point that projects best.
  std::vector<Vector3d> axis(scene.views.size(), Vector3d::Zero());
  for (size_t vi : oriented) {
    double R[9];
    const Pose& p = scene.views[vi].pose;
    ZephMatrixFromAngles(p.omega, p.phi, p.kappa, R);
    axis[vi] = Vector3d(-R[2], -R[5], -R[8]);
  }
  std::vector<std::vector<size_t>> partners(scene.views.size());
  for (size_t vi : oriented) {
    for (size_t vj : oriented)
      if (vj != vi) partners[vi].push_back(vj);
    std::stable_sort(partners[vi].begin(), partners[vi].end(), [&](size_t x, size_t y) {
      return std::fabs(axis[vi].dot(axis[x])) < std::fabs(axis[vi].dot(axis[y]));
    });
  }

  struct Found {
    Members members;
    double xyz[3];
    bool alive = true;
  };
  std::vector<Found> found;
  const int base = next;
  auto tooClose = [&](const double X[3]) {
    for (const auto& [n, p] : known)
      if (std::hypot(p.xyz[0] - X[0], p.xyz[1] - X[1], p.xyz[2] - X[2]) < st.minPointDistance) return true;
    for (const Found& f : found)
      if (f.alive && std::hypot(f.xyz[0] - X[0], f.xyz[1] - X[1], f.xyz[2] - X[2]) < st.minPointDistance) return true;
    return false;
  };
  // Where the points found so far fall in each image: a free target right
  // beside one of them is a target the point could not claim (another lies
  // as close), not the start of a new point.
  std::vector<Grid> placedAt(scene.views.size());
  auto nearPlaced = [&](size_t vi, const Target& t) {
    const auto centre = cell(t.x, t.y);
    for (long gx = centre.first - 2; gx <= centre.first + 2; ++gx)
      for (long gy = centre.second - 2; gy <= centre.second + 2; ++gy) {
        auto it = placedAt[vi].find({gx, gy});
        if (it == placedAt[vi].end()) continue;
        for (size_t f : it->second) {
          double px, py;
          if (project(vi, found[f].xyz, &px, &py) && PixelDistance(px, py, t.x, t.y) <= kCrowd * tol) return true;
        }
      }
    return false;
  };
  auto place = [&](Members members, const double X[3]) {
    const int id = base + static_cast<int>(found.size());
    for (auto [v, k] : members) scene.views[v].targets[k].point = id;
    for (size_t vk : oriented) {
      double px, py;
      if (project(vk, X, &px, &py) && std::fabs(px) < 1e7 && std::fabs(py) < 1e7)
        placedAt[vk][cell(px, py)].push_back(found.size());
    }
    Found f;
    f.members = std::move(members);
    std::copy(X, X + 3, f.xyz);
    found.push_back(std::move(f));
  };

  for (size_t vi : oriented) {
    View& va = scene.views[vi];
    for (size_t a = 0; a < va.targets.size(); ++a) {
      const Target& ta = va.targets[a];
      if (ta.coded || ta.point != kNoPoint || !std::isfinite(ta.x) || !std::isfinite(ta.y) || std::fabs(ta.x) >= 1e7 ||
          std::fabs(ta.y) >= 1e7 || nearPlaced(vi, ta))
        continue;
      Members best;
      double bestRms = 0, bestX[3] = {0, 0, 0};
      size_t bestCover = SIZE_MAX; // images the best point falls into
      long tries = 0;
      // Targets already gathered by a candidate give the same point again.
      std::set<std::pair<size_t, size_t>> gathered;
      for (size_t vj : partners[vi]) {
        if ((limit >= 0 && tries >= limit) || (bestCover != SIZE_MAX && best.size() * 5 >= bestCover * 4)) break;
        View& vb = scene.views[vj];
        for (size_t b = 0; b < vb.targets.size() && (limit < 0 || tries < limit); ++b) {
          if (bestCover != SIZE_MAX && best.size() * 5 >= bestCover * 4) break; // seen in most images it falls into
          if (vb.targets[b].coded || vb.targets[b].point != kNoPoint) continue;
          if (gathered.count({vj, b}) || !raysMeet(rays[vi][a], rays[vj][b])) continue;
          std::vector<std::array<double, 6>> pair = {rayOf(vi, a), rayOf(vj, b)};
          double X[3];
          if (!IntersectRays(pair, X) || !within(vi, X, a) || !within(vj, X, b)) continue;
          ++tries;
          Members members;
          double rms = 0;
          if (!grow({{vi, a}, {vj, b}}, X, &members, &rms)) continue;
          gathered.insert(members.begin(), members.end());
          if ((members.size() > best.size() || (members.size() == best.size() && rms < bestRms)) && supported(X)) {
            best = members;
            bestRms = rms;
            std::copy(X, X + 3, bestX);
            bestCover = 0;
            for (size_t vk : oriented) bestCover += inFrame(vk, bestX) ? 1 : 0;
            bestCover = std::max(bestCover, best.size());
          }
        }
      }
      if (static_cast<int>(best.size()) < needed || tooClose(bestX)) continue;
      place(std::move(best), bestX);
    }
  }

  // Ghost check: a point is expected in the images that see most of its
  // neighbours and into which it projects. A point made of a few chance
  // rays is missing from most of those; its targets go free again.
  std::vector<std::vector<char>> seenIn(found.size(), std::vector<char>(scene.views.size(), 0));
  for (size_t f = 0; f < found.size(); ++f)
    for (auto [v, k] : found[f].members) seenIn[f][v] = 1;
  int ghosts = 0;
  if (found.size() > 4) {
    const size_t K = std::min<size_t>(8, found.size() - 1);
    std::vector<size_t> dissolve;
    for (size_t f = 0; f < found.size(); ++f) {
      std::vector<std::pair<double, size_t>> near;
      near.reserve(found.size());
      for (size_t g = 0; g < found.size(); ++g)
        if (g != f)
          near.emplace_back(std::hypot(found[g].xyz[0] - found[f].xyz[0], found[g].xyz[1] - found[f].xyz[1],
                                       found[g].xyz[2] - found[f].xyz[2]), g);
      std::nth_element(near.begin(), near.begin() + (K - 1), near.end());
      size_t expected = 0;
      for (size_t vk : oriented) {
        if (seenIn[f][vk]) { ++expected; continue; }
        size_t neighbours = 0;
        for (size_t j = 0; j < K; ++j) neighbours += seenIn[near[j].second][vk];
        if (2 * neighbours >= K && inFrame(vk, found[f].xyz)) ++expected;
      }
      if (2 * found[f].members.size() < expected || !supported(found[f].xyz)) dissolve.push_back(f);
    }
    for (size_t f : dissolve) {
      for (auto [v, k] : found[f].members) scene.views[v].targets[k].point = kNoPoint;
      found[f].alive = false;
      ++ghosts;
    }
  }
  // Free targets join a point that projects onto them and has no ray in
  // their image yet (targets left over by a point found from a poor pair, or
  // freed by the ghost check).
  int joined = 0;
  if (!found.empty()) {
    std::vector<std::map<std::pair<size_t, size_t>, size_t>> taken(scene.views.size());
    std::set<size_t> grown;
    for (size_t vk : oriented)
      for (size_t f = 0; f < found.size(); ++f) {
        if (!found[f].alive || seenIn[f][vk]) continue;
        const size_t k = nearestFree(vk, found[f].xyz);
        if (k == SIZE_MAX) continue;
        Members trial = found[f].members;
        trial.emplace_back(vk, k);
        double X[3], rms;
        if (!fit(trial, X, &rms)) continue;
        scene.views[vk].targets[k].point = base + static_cast<int>(f);
        found[f].members = std::move(trial);
        std::copy(X, X + 3, found[f].xyz);
        seenIn[f][vk] = 1;
        ++joined;
      }
  }
  if (ghosts > 0)
    scene.notes.push_back("Assignment: " + std::to_string(ghosts) +
                          " candidate points were missing from most images that see their neighbours and were dropped");

  // Numbers in the order the points were found, without gaps.
  std::map<int, int> renumber;
  for (size_t f = 0; f < found.size(); ++f) {
    if (!found[f].alive || static_cast<int>(found[f].members.size()) < needed) {
      for (auto [v, k] : found[f].members) scene.views[v].targets[k].point = kNoPoint;
      continue;
    }
    const int number = next++;
    renumber[base + static_cast<int>(f)] = number;
    ObjectPoint p;
    p.number = number;
    std::copy(found[f].xyz, found[f].xyz + 3, p.xyz);
    p.rays = static_cast<int>(found[f].members.size());
    known[number] = p;
  }
  for (size_t f = 0; f < found.size(); ++f) {
    auto r = renumber.find(base + static_cast<int>(f));
    if (r == renumber.end()) continue;
    for (auto [v, k] : found[f].members) scene.views[v].targets[k].point = r->second;
  }
  (void)joined;

  scene.points.clear();
  for (const auto& [n, p] : known)
    if (p.rays >= 2 || (p.control && p.rays >= 1)) scene.points[n] = p;
  if (scene.points.empty()) {
    if (error) *error = "no point is seen in two oriented images";
    return false;
  }
  return true;
}

// --- scale bars, adapters, verdicts ------------------------------------------------------

namespace {

int Worse(int a, int b) { return std::max(a, b); }

constexpr double kRejectedGreen = 0.01, kRejectedRed = 0.05;

int Grade(double value, double green, double red) {
  if (value == kUndefined || !std::isfinite(value)) return kFailed;
  if (value <= green) return kPassedGreen;
  if (red != kUndefined && value <= red) return kPassedYellow;
  return kFailed;
}

double Median(std::vector<double> v) {
  if (v.empty()) return kUndefined;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// The uncoded point nearest to a coded point, within the setting's distance.
int NearbyUncoded(const Scene& scene, int coded, int exclude) {
  auto c = scene.points.find(coded);
  if (c == scene.points.end()) return kNoPoint;
  int best = kNoPoint;
  double dist = scene.settings.scaleNearbyDistance;
  for (const auto& [n, p] : scene.points) {
    if (p.coded || n == exclude) continue;
    const double d = std::hypot(p.xyz[0] - c->second.xyz[0], p.xyz[1] - c->second.xyz[1], p.xyz[2] - c->second.xyz[2]);
    if (d <= dist) { dist = d; best = n; }
  }
  return best;
}

} // namespace

void internal::ResolveScaleEnds(Scene& scene) {
  for (ScaleBar& s : scene.scales) {
    s.used1 = s.used2 = kNoPoint;
    if (s.nearby) {
      s.used1 = NearbyUncoded(scene, s.point1, kNoPoint);
      s.used2 = NearbyUncoded(scene, s.point2, s.used1);
    } else {
      if (scene.points.count(s.point1)) s.used1 = s.point1;
      if (scene.points.count(s.point2)) s.used2 = s.point2;
    }
    if (s.used1 == s.used2) s.used2 = kNoPoint;
  }
}

void ZephEvaluate(Scene& scene) {
  const Settings& st = scene.settings;
  Quality& q = scene.quality;
  const double sigma0 = q.sigma0;
  q = Quality();
  q.sigma0 = sigma0;

  internal::ResolveScaleEnds(scene);
  int scaleState = kNotChecked, measuredScales = 0;
  for (ScaleBar& s : scene.scales) {
    s.measured = s.deviation = kUndefined;
    s.verdict = kNotChecked;
    if (s.used1 != kNoPoint && s.used2 != kNoPoint) {
      const ObjectPoint& a = scene.points.at(s.used1);
      const ObjectPoint& b = scene.points.at(s.used2);
      s.measured = std::hypot(a.xyz[0] - b.xyz[0], a.xyz[1] - b.xyz[1], a.xyz[2] - b.xyz[2]);
      if (s.distance != kUndefined) s.deviation = s.measured - s.distance;
      ++measuredScales;
    }
    if (st.checkScales) {
      s.verdict = s.deviation == kUndefined ? kFailed : Grade(std::fabs(s.deviation), st.scaleGreen, st.scaleRed);
      scaleState = Worse(scaleState, s.verdict);
    }
  }
  if (st.checkScaleCount) scaleState = Worse(scaleState, measuredScales >= st.minScales ? kPassedGreen : kFailed);

  q.adaptersExpected = static_cast<int>(scene.adapters.size());
  for (AdapterSpec& a : scene.adapters) {
    a.found.clear();
    for (int n : a.points)
      if (scene.points.count(n)) a.found.push_back(n);
    const double fraction = a.minFraction == kUndefined ? 1.0 : std::max(0.0, std::min(1.0, a.minFraction));
    a.complete = !a.points.empty() && a.found.size() >= std::ceil(fraction * a.points.size() - 1e-9);
    if (a.complete) ++q.adaptersFound;
  }

  std::vector<double> s[3];
  for (const auto& [n, p] : scene.points) {
    (p.coded ? q.coded : q.uncoded)++;
    if (p.control && scene.referenceMode == 1) continue; // held, no deviation of their own
    for (int k = 0; k < 3; ++k)
      if (p.sigma[k] != kUndefined) s[k].push_back(p.sigma[k]);
  }
  for (int k = 0; k < 3; ++k) {
    q.median[k] = Median(s[k]);
    if (!s[k].empty()) {
      double sum = 0;
      for (double v : s[k]) sum += v * v;
      q.rms[k] = std::sqrt(sum / s[k].size());
    }
  }

  for (const View& v : scene.views)
    for (const Target& t : v.targets) {
      if (t.point == kNoPoint || !scene.points.count(t.point) || t.residualX == kUndefined) continue;
      ++q.observations;
      if (!t.used) ++q.rejected;
    }
  // Share of rejected observations: up to 1 % is what gross errors of the
  // target measurement leave, more than 5 % a wrong assignment.
  const double rejectedShare = q.observations > 0 ? static_cast<double>(q.rejected) / q.observations : 0.0;
  const int consistency = Grade(rejectedShare, kRejectedGreen, kRejectedRed);

  if (st.checkSigma0) q.checks[kCheckSigma0] = Grade(q.sigma0, st.sigma0Green, st.sigma0Red);
  if (st.checkRms) {
    int state = consistency;
    for (int k = 0; k < 3; ++k) {
      if (q.median[k] == kUndefined || q.rms[k] == kUndefined) { state = kFailed; continue; }
      state = Worse(state, Grade(q.rms[k], 2.0 * q.median[k], 3.0 * q.median[k]));
    }
    q.checks[kCheckMedianRms] = state;
  }
  q.checks[kCheckScale] = scaleState;
  if (st.checkAdapters) q.checks[kCheckAdapter] = q.adaptersFound == q.adaptersExpected ? kPassedGreen : kFailed;
  if (st.checkPointCount) {
    q.checks[kCheckCoded] = q.coded >= st.minCoded ? kPassedGreen : kFailed;
    q.checks[kCheckUncoded] = q.uncoded >= st.minUncoded ? kPassedGreen : kFailed;
  }
  if (q.sigma0 == kUndefined) {
    q.overall = kFailed; // no adjustment, no verdict to pass
  } else {
    q.overall = kPassedGreen;
    for (int c : q.checks) q.overall = Worse(q.overall, c);
    // So many rejections never pass unremarked, whatever is switched on.
    if (consistency == kFailed) q.overall = Worse(q.overall, kPassedYellow);
  }
}

} // namespace compute
} // namespace zeph
