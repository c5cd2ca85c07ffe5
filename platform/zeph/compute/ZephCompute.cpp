// Orientation, assignment, intersection and the quality figures of the
// stand-in's measurement. The adjustment itself is in ZephBundle.cpp and the
// files ZephBundleInternal.h names.
#include "compute/ZephCompute.h"

#include <Eigen/Dense>
#include <ceres/ceres.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sched.h>

#include "compute/ZephCameraModel.h"
#include "compute/ZephComputeInternal.h"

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
  num(38, s.sigma0Warn);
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
  flag(36, s.adapterNeedsCoded);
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

bool IntersectWithoutOneRay(const std::vector<std::array<double, 6>>& rays, double xyz[3]) {
  if (rays.size() < 3) return false;
  double best = std::numeric_limits<double>::infinity();
  std::vector<std::array<double, 6>> others;
  for (size_t skip = 0; skip < rays.size(); ++skip) {
    others.clear();
    for (size_t i = 0; i < rays.size(); ++i)
      if (i != skip) others.push_back(rays[i]);
    double X[3];
    if (!IntersectRays(others, X)) continue;
    // The sum of squared distances of the point from the rays it kept.
    double sum = 0;
    for (const auto& r : others) {
      const Vector3d d(r[3], r[4], r[5]), v(X[0] - r[0], X[1] - r[1], X[2] - r[2]);
      sum += (v - v.dot(d) * d).squaredNorm();
    }
    if (sum < best) {
      best = sum;
      std::copy(X, X + 3, xyz);
    }
  }
  return std::isfinite(best);
}

double PixelDistance(double ax, double ay, double bx, double by) { return std::hypot(ax - bx, ay - by); }

} // namespace internal

using namespace internal;

unsigned ZephUsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  unsigned n = 0;
  if (sched_getaffinity(0, sizeof set, &set) == 0) n = static_cast<unsigned>(CPU_COUNT(&set));
  if (n == 0) n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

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

bool ResectFail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

// The coded targets of the image whose points are known, once per code.
std::vector<Correspondence> CollectResectCorrespondences(const CameraModel& camera, const View& view,
                                                         const std::map<int, ObjectPoint>& known) {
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
  return cs;
}

// Closed-form pose from a set of correspondences, as a solver block.
bool ResectToBlock(const Matrix3d& rt, const Vector3d& x0, double out[6]) {
  const Eigen::AngleAxisd aa(rt);
  const Vector3d v = aa.axis() * aa.angle();
  out[0] = v[0]; out[1] = v[1]; out[2] = v[2];
  out[3] = x0[0]; out[4] = x0[1]; out[5] = x0[2];
  return v.allFinite() && x0.allFinite();
}

// Four points of a set that is not flat (one wrong reference point makes
// it so): the homography of their own plane, when they lie in one.
bool ResectOwnPlane(const std::vector<Correspondence>& set, double out[6]) {
  Vector3d c = Vector3d::Zero();
  for (const auto& k : set) c += k.X;
  c /= static_cast<double>(set.size());
  Eigen::MatrixXd P(set.size(), 3);
  for (size_t i = 0; i < set.size(); ++i) P.row(i) = (set[i].X - c).transpose();
  Eigen::JacobiSVD<Eigen::MatrixXd> own(P, Eigen::ComputeFullV);
  const Vector3d w = own.singularValues();
  if (!(w[1] > 1e-6 * w[0]) || !(w[2] < 0.02 * w[0])) return false;
  Matrix3d rt;
  Vector3d x0;
  return PlanarStart(set, c, own.matrixV().transpose(), &rt, &x0) && ResectToBlock(rt, x0, out);
}

size_t ResectKept(const std::vector<bool>& a) { return static_cast<size_t>(std::count(a.begin(), a.end(), true)); }

// One resection: the correspondences of the image, the shape of the
// reference points they show, and the best pose so far with its active
// points, their errors (pixels) and their rms.
struct ResectRun {
  std::vector<Correspondence> cs;
  Vector3d centroid = Vector3d::Zero();
  Matrix3d E = Matrix3d::Identity();
  bool spatial = false;
  double cam[kCameraParamCount] = {};
  double pix = 1;
  double block[6] = {};
  std::vector<bool> active;
  std::vector<double> err;
  double rms = std::numeric_limits<double>::infinity();
  bool ok = false;

  // The main plane of the points seen, and whether they are spatial
  // enough for the direct linear transformation; false when they lie on
  // one line.
  bool TakeShape(std::string* error) {
    centroid = Vector3d::Zero();
    for (const auto& c : cs) centroid += c.X;
    centroid /= static_cast<double>(cs.size());
    Eigen::MatrixXd D(cs.size(), 3);
    for (size_t i = 0; i < cs.size(); ++i) D.row(i) = (cs[i].X - centroid).transpose();
    Eigen::JacobiSVD<Eigen::MatrixXd> svd(D, Eigen::ComputeFullV);
    const Eigen::Vector3d sv = svd.singularValues();
    if (sv[1] < 1e-6 * std::max(1e-12, sv[0])) return ResectFail(error, "the reference points seen lie on one line");
    const bool planar = sv[2] < 0.02 * sv[0];
    // A nearly flat set (a panel with one raised target) gives the direct
    // linear transformation too little depth: the start from its main plane
    // is tried too, and with fewer than six points it is the only one.
    spatial = !planar && cs.size() >= 6;
    E = svd.matrixV().transpose();
    return true;
  }

  bool ClosedFormOf(const std::vector<Correspondence>& set, bool fromPlane, double out[6]) const {
    Matrix3d rt;
    Vector3d x0;
    if (!(fromPlane ? PlanarStart(set, centroid, E, &rt, &x0) : SpatialStart(set, &rt, &x0))) return false;
    return ResectToBlock(rt, x0, out);
  }
  bool ClosedForm(const std::vector<Correspondence>& set, double out[6]) const {
    return ClosedFormOf(set, !spatial, out);
  }

  void Errors(const double b[6], std::vector<double>& e) const {
    e.resize(cs.size());
    for (size_t i = 0; i < cs.size(); ++i) {
      double xi, yi;
      const double X[3] = {cs[i].X[0], cs[i].X[1], cs[i].X[2]};
      e[i] = ZephProject(cam, b, X, &xi, &yi) ? std::hypot(xi - cs[i].xi, yi - cs[i].yi) / pix
                                              : std::numeric_limits<double>::infinity();
    }
  }

  // Least squares from a start, then gross errors out and again.
  bool Refine(double b[6], std::vector<bool>& a, std::vector<double>& e, double* r) {
    for (int round = 0; round < 3; ++round) {
      ceres::Problem problem;
      std::vector<std::array<double, 3>> pts(cs.size());
      int n = 0;
      for (size_t i = 0; i < cs.size(); ++i) {
        if (!a[i]) continue;
        pts[i] = {cs[i].X[0], cs[i].X[1], cs[i].X[2]};
        // A point the start puts behind the camera has no residual there,
        // and one such residual would end the solver at its first step:
        // that point is set aside, the others decide.
        double xi, yi;
        if (!ZephProject(cam, b, pts[i].data(), &xi, &yi) || !std::isfinite(xi) || !std::isfinite(yi)) {
          a[i] = false;
          continue;
        }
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
      Errors(b, e);
      double sum = 0;
      std::vector<double> live;
      for (size_t i = 0; i < cs.size(); ++i)
        if (a[i]) { live.push_back(e[i]); sum += e[i] * e[i]; }
      *r = std::sqrt(sum / static_cast<double>(live.size()));
      std::nth_element(live.begin(), live.begin() + live.size() / 2, live.end());
      const double limit = std::max(2.0, 5.0 * 1.4826 * live[live.size() / 2]);
      bool dropped = false;
      for (size_t i = 0; i < cs.size(); ++i)
        if (a[i] && e[i] > limit) { a[i] = false; dropped = true; }
      if (!dropped) break;
    }
    return std::count(a.begin(), a.end(), true) >= 4 && std::isfinite(*r);
  }

  // No pose yet, or one that fits badly or leaves many points out.
  bool Poor() const { return !ok || rms > 5.0 || ResectKept(active) < cs.size() * 4 / 5; }

  // The start from all points.
  void StartFromAll() {
    active.assign(cs.size(), true);
    ok = ClosedForm(cs, block) && Refine(block, active, err, &rms);
  }

  // A spatial set that fits badly: the start from its main plane, when it
  // does better.
  void TryMainPlane() {
    double b[6];
    std::vector<bool> a(cs.size(), true);
    std::vector<double> e;
    double r = std::numeric_limits<double>::infinity();
    if (ClosedFormOf(cs, true, b) && Refine(b, a, e, &r) && (!ok || ResectKept(a) > ResectKept(active) || r < rms)) {
      std::copy(b, b + 6, block);
      active = a;
      err = e;
      rms = r;
      ok = true;
    }
  }

  // Misread codes can spoil the start from all points: then the start from
  // small random sets that most points agree with (a fixed sequence, so the
  // result is the same on every run).
  void TryRandomSets() {
    double best[6];
    const size_t bestCount = BestRandomSet(best);
    if (bestCount >= 4 && (!ok || bestCount > ResectKept(active) || rms > 5.0)) {
      std::vector<double> e2;
      Errors(best, e2);
      std::vector<bool> a2(cs.size());
      for (size_t i = 0; i < cs.size(); ++i) a2[i] = e2[i] <= 20.0;
      double r2 = 0;
      if (Refine(best, a2, e2, &r2) && (!ok || ResectKept(a2) > ResectKept(active) || r2 < rms)) {
        std::copy(best, best + 6, block);
        active = a2;
        err = e2;
        rms = r2;
        ok = true;
      }
    }
  }

  // The pose of the random set that most points agree with (within 20
  // pixels), and how many do.
  size_t BestRandomSet(double best[6]) const {
    const size_t six = spatial ? 6 : 4; // points of a set that is not flat
    unsigned long long state = 0x2545f4914f6cdd1dULL + cs.size();
    auto rnd = [&] { state ^= state << 13; state ^= state >> 7; state ^= state << 17; return state; };
    size_t bestCount = 0;
    std::vector<double> e;
    for (int iter = 0; iter < 300 && bestCount < cs.size(); ++iter) {
      // Spatial sets alternate with four points from one plane.
      const bool flat = spatial && iter % 2 == 1;
      const size_t m = flat ? 4 : six;
      std::vector<size_t> pick;
      while (pick.size() < m) {
        const size_t k = rnd() % cs.size();
        if (std::find(pick.begin(), pick.end(), k) == pick.end()) pick.push_back(k);
      }
      std::vector<Correspondence> subset;
      for (size_t k : pick) subset.push_back(cs[k]);
      double b[6];
      if (!(flat ? ResectOwnPlane(subset, b) : ClosedForm(subset, b))) continue;
      Errors(b, e);
      const size_t count = static_cast<size_t>(std::count_if(e.begin(), e.end(), [](double v) { return v <= 20.0; }));
      if (count > bestCount) {
        bestCount = count;
        std::copy(b, b + 6, best);
      }
    }
    return bestCount;
  }

  // The pose into the view, with the sigma of its active points.
  void PoseInto(View& view) const {
    view.pose = BlockToPose(block);
    view.oriented = true;
    double sum = 0;
    int n = 0;
    for (size_t i = 0; i < cs.size(); ++i)
      if (active[i]) { sum += err[i] * err[i]; ++n; }
    view.sigma = std::sqrt(sum / (2.0 * n));
  }
};

} // namespace

bool ZephResect(const CameraModel& model, View& view, const std::map<int, ObjectPoint>& known, std::string* error) {
  const CameraModel camera = Normalised(model);
  if (!camera.Valid()) return ResectFail(error, "the camera has no usable resolution, sensor size or camera constant");
  ResectRun run;
  run.cs = CollectResectCorrespondences(camera, view, known);
  if (run.cs.size() < 4)
    return ResectFail(error, "too few reference points: " + std::to_string(run.cs.size()) + " seen, at least 4 needed");
  if (!run.TakeShape(error)) return false;
  std::copy(camera.param, camera.param + kCameraParamCount, run.cam);
  run.pix = 0.5 * (camera.PixelWidth() + camera.PixelHeight());

  run.StartFromAll();
  if (run.spatial && run.Poor()) run.TryMainPlane();
  if (run.Poor()) run.TryRandomSets();
  if (!run.ok) return ResectFail(error, "no orientation fits the reference points");
  if (!std::isfinite(run.rms) || run.rms > 50.0)
    return ResectFail(error, "the orientation does not fit the reference points");
  run.PoseInto(view);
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

namespace internal {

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
    if (!IntersectRays(rs, xyz) && !IntersectWithoutOneRay(rs, xyz)) continue;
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

} // namespace internal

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

// --- scale bars, adapters, verdicts ------------------------------------------------------

namespace {

int Worse(int a, int b) { return std::max(a, b); }

constexpr double kRejectedGreen = 0.01, kRejectedRed = 0.05;
// Points the assignment left out, as a share of the uncoded points: more
// than this is a warning (points are missing from the result).
constexpr double kDroppedWarning = 0.01;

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

double ZephDroppedShare(const Quality& q) {
  return q.droppedPoints > 0 ? static_cast<double>(q.droppedPoints) / (q.uncoded + q.droppedPoints) : 0.0;
}

double ZephRejectedPointShare(const Quality& q) {
  const int all = q.coded + q.uncoded + q.rejectedPoints;
  return q.rejectedPoints > 0 ? static_cast<double>(q.rejectedPoints) / all : 0.0;
}

double ZephMissingPointShare(const Quality& q) {
  const int missing = q.droppedPoints + q.rejectedPoints;
  return missing > 0 ? static_cast<double>(missing) / (q.coded + q.uncoded + missing) : 0.0;
}

namespace {

// The smallest disagreement of scale that counts, whatever the reference
// points' own agreement (mm at their spread).
constexpr double kScaleDisagreementFloor = 0.005;

// How the adjusted reference points sit against their given coordinates
// (Quality's reference fields).
void EvaluateReferenceAgreement(const Scene& scene, bool scaled, Quality& q) {
  if (scene.referenceMode == 1) return; // held: no residuals of their own
  std::vector<std::array<double, 3>> given, adjusted;
  std::vector<int> numbers;
  for (const ControlPoint& c : scene.control) {
    auto p = scene.points.find(c.number);
    if (p == scene.points.end() || p->second.xyz[0] == kUndefined || c.xyz[0] == kUndefined) continue;
    given.push_back({c.xyz[0], c.xyz[1], c.xyz[2]});
    adjusted.push_back({p->second.xyz[0], p->second.xyz[1], p->second.xyz[2]});
    numbers.push_back(c.number);
  }
  const size_t n = given.size();
  q.referenceCount = static_cast<int>(n);
  if (n == 0) return;
  double sum = 0, worst = -1;
  double cg[3] = {0, 0, 0}, ca[3] = {0, 0, 0};
  for (size_t i = 0; i < n; ++i) {
    const double d = std::hypot(adjusted[i][0] - given[i][0], adjusted[i][1] - given[i][1], adjusted[i][2] - given[i][2]);
    sum += d * d;
    if (d > worst) {
      worst = d;
      q.referenceMaxPoint = numbers[i];
    }
    for (int k = 0; k < 3; ++k) {
      cg[k] += given[i][k] / n;
      ca[k] += adjusted[i][k] / n;
    }
  }
  q.referenceRms = std::sqrt(sum / n);
  q.referenceMax = worst;
  if (n < 3) return;
  double spreadGiven = 0, spreadAdjusted = 0;
  for (size_t i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) {
      spreadGiven += (given[i][k] - cg[k]) * (given[i][k] - cg[k]);
      spreadAdjusted += (adjusted[i][k] - ca[k]) * (adjusted[i][k] - ca[k]);
    }
  if (!(spreadGiven > 0)) return;
  const double scale = std::sqrt(spreadAdjusted / spreadGiven);
  double rest = 0;
  for (size_t i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) {
      const double r = (adjusted[i][k] - ca[k]) - scale * (given[i][k] - cg[k]);
      rest += r * r;
    }
  q.referenceScalePpm = (scale - 1.0) * 1e6;
  q.referenceShapeRms = std::sqrt(rest / n);
  // What the scale moves the points by, at their spread.
  const double byScale = std::fabs(scale - 1.0) * std::sqrt(spreadGiven / n);
  q.scaleDisagrees = scaled && byScale > 3.0 * std::max(q.referenceShapeRms, kScaleDisagreementFloor);
}

// A reference point lies apart when where its rays meet, brought onto the
// given coordinates by the similarity of the other reference points, is
// farther from its own than this many times the median of all, and farther
// than the floor (mm): a set adjusted to a few hundredths keeps to a few
// hundredths, and noise alone reaches the limit in no scene. Leaving the
// point out of its similarity matters where the set is weighted loosely: the
// adjustment then spreads a wrong coordinate over the whole set's datum.
constexpr double kReferenceMisfitFactor = 5.0;
constexpr double kReferenceMisfitFloor = 0.05;

// Where the rays of a reference point meet (`rays`: one per image); false
// with fewer than two. The rays count whether the adjustment used them or
// not: those of a wrong coordinate are the ones it rejects. With three rays
// or more the best point without one when that lies nearer the given
// coordinates, so one stray ray does not make the point seem wrong.
bool ZephReferenceRaysMeet(const ControlPoint& c, const std::vector<std::array<double, 6>>& rays, double xyz[3]) {
  double best = std::numeric_limits<double>::infinity();
  auto offer = [&](const double* X) {
    const double d = std::hypot(X[0] - c.xyz[0], X[1] - c.xyz[1], X[2] - c.xyz[2]);
    if (std::isfinite(d) && d < best) {
      best = d;
      std::copy(X, X + 3, xyz);
    }
  };
  double X[3];
  if (rays.size() >= 2 && IntersectRays(rays, X)) offer(X);
  if (rays.size() >= 3 && IntersectWithoutOneRay(rays, X)) offer(X);
  return std::isfinite(best);
}

// The images whose target of reference point `number` lies more than
// kReferenceFarOffPixels (and five times the median of all) from where X,
// its given coordinates in the frame its rays meet in, projects, while in
// at least two others it lies within that: the point's rays disagree, and
// those images hold a code read off another target. Their numbers and the
// distances in pixels; none where the targets do not tell.
constexpr double kReferenceFarOffPixels = 10.0;
std::vector<std::pair<int, double>> ReferenceTargetsFarOff(const Scene& scene, int number, const Eigen::Vector3d& X) {
  std::vector<std::pair<int, double>> offs;
  for (size_t k = 0; k < scene.views.size(); ++k) {
    const View& v = scene.views[k];
    if (!v.oriented || v.camera < 0 || static_cast<size_t>(v.camera) >= scene.cameras.size()) continue;
    const double xyz[3] = {X[0], X[1], X[2]};
    double px = 0, py = 0;
    if (!ZephProjectPoint(scene.cameras[v.camera], v.pose, xyz, &px, &py)) continue;
    for (const Target& t : v.targets)
      if (t.point == number) {
        offs.emplace_back(v.number > 0 ? v.number : static_cast<int>(k) + 1, std::hypot(t.x - px, t.y - py));
        break;
      }
  }
  std::vector<double> d;
  for (const auto& o : offs) d.push_back(o.second);
  if (d.size() < 3) return {};
  const double bound = std::max(kReferenceFarOffPixels, 5 * Median(d));
  std::vector<std::pair<int, double>> far;
  for (const auto& o : offs)
    if (o.second > bound) far.push_back(o);
  if (far.empty() || offs.size() - far.size() < 2) return {};
  return far;
}

// A misfit's rays, the far-off ones aside, miss each other where a target
// of them lies farther from where they meet than this many times the
// images' own sigma (the median of the oriented images'), and than the floor
// (pixels): noise of the images alone reaches it on no point. Such a point
// lies off for its targets (a neighbour touching one in a crowd, a piece
// of another target taken for it), not for its coordinates.
constexpr double kReferenceRaysApartFactor = 5.0;
constexpr double kReferenceRaysApartFloor = 0.1;

// The images' own sigma in pixels: the median of the oriented images'.
double MedianImageSigma(const Scene& scene) {
  std::vector<double> sigmas;
  for (const View& v : scene.views)
    if (v.oriented && v.sigma != kUndefined && std::isfinite(v.sigma)) sigmas.push_back(v.sigma);
  return Median(sigmas);
}

// The images of reference point `number`'s targets and how far each lies
// from where they meet (pixels), where one lies beyond `limit`; none where
// they meet within it, fewer than two are seen, or where its coordinates
// (`given`, in the frame the rays meet in) project more than
// kReferenceMissOverApart times the farthest of them from where they meet
// (then those misses cannot have put it so far off: its coordinates did).
constexpr double kReferenceMissOverApart = 3.0;
std::vector<std::pair<int, double>> ReferenceRaysApart(const Scene& scene, int number, const Eigen::Vector3d& given,
                                                       double limit) {
  struct Seen {
    int image;
    size_t view;
    const Target* target;
  };
  std::vector<Seen> seen;
  std::vector<std::array<double, 6>> rays;
  for (size_t k = 0; k < scene.views.size(); ++k) {
    const View& v = scene.views[k];
    if (!v.oriented || v.camera < 0 || static_cast<size_t>(v.camera) >= scene.cameras.size()) continue;
    for (const Target& t : v.targets)
      if (t.point == number) {
        std::array<double, 6> ray;
        TargetRay(scene.cameras[v.camera], v.pose, t.x, t.y, ray.data(), ray.data() + 3);
        rays.push_back(ray);
        seen.push_back({v.number > 0 ? v.number : static_cast<int>(k) + 1, k, &t});
        break;
      }
  }
  double X[3];
  if (rays.size() < 2 || !IntersectRays(rays, X)) return {};
  const double G[3] = {given[0], given[1], given[2]};
  std::vector<std::pair<int, double>> apart;
  std::vector<double> misses;
  double farthest = 0;
  for (const Seen& s : seen) {
    const View& v = scene.views[s.view];
    double px = 0, py = 0, gx = 0, gy = 0;
    if (!ZephProjectPoint(scene.cameras[v.camera], v.pose, X, &px, &py) ||
        !ZephProjectPoint(scene.cameras[v.camera], v.pose, G, &gx, &gy))
      return {};
    apart.emplace_back(s.image, std::hypot(s.target->x - px, s.target->y - py));
    misses.push_back(std::hypot(gx - px, gy - py));
    farthest = std::max(farthest, apart.back().second);
  }
  if (!(farthest > limit) || Median(misses) > kReferenceMissOverApart * farthest) return {};
  return apart;
}

// Reference points whose rays meet apart from their given coordinates, by
// the others' agreement (Quality's referenceMisfits): the similarity of the
// points that agree, the worst of them out while it lies beyond the limit
// their median gives, so a wrong point spreads over no other's distance.
// Four points at least, and at most half of them out: with fewer the others
// have nothing left to tell a wrong point by.
void FindReferenceMisfits(const Scene& scene, Quality& q) {
  // The rays of every reference point in one pass over the targets.
  std::map<int, std::vector<std::array<double, 6>>> rays;
  for (const ControlPoint& c : scene.control)
    if (scene.points.count(c.number)) rays[c.number];
  if (rays.size() < 4) return;
  for (const View& v : scene.views) {
    if (!v.oriented || v.camera < 0 || static_cast<size_t>(v.camera) >= scene.cameras.size()) continue;
    std::set<int> seen; // one ray per image
    for (const Target& t : v.targets) {
      auto r = rays.find(t.point);
      if (r == rays.end() || !seen.insert(t.point).second) continue;
      std::array<double, 6> ray;
      TargetRay(scene.cameras[v.camera], v.pose, t.x, t.y, ray.data(), ray.data() + 3);
      r->second.push_back(ray);
    }
  }
  std::vector<int> numbers;
  std::vector<Eigen::Vector3d> met, given;
  for (const ControlPoint& c : scene.control) {
    if (c.xyz[0] == kUndefined || c.xyz[1] == kUndefined || c.xyz[2] == kUndefined) continue;
    auto r = rays.find(c.number);
    double X[3];
    if (r == rays.end() || !ZephReferenceRaysMeet(c, r->second, X)) continue;
    numbers.push_back(c.number);
    met.emplace_back(X[0], X[1], X[2]);
    given.emplace_back(c.xyz[0], c.xyz[1], c.xyz[2]);
  }
  const int n = static_cast<int>(numbers.size());
  if (n < 4) return;
  std::vector<bool> agrees(n, true);
  std::vector<double> distances(n);
  double limit = kUndefined;
  for (int kept = n;; --kept) {
    Eigen::Matrix3Xd from(3, kept), to(3, kept);
    for (int j = 0, k = 0; j < n; ++j)
      if (agrees[j]) {
        from.col(k) = met[j];
        to.col(k++) = given[j];
      }
    const Eigen::Matrix4d T = Eigen::umeyama(from, to, true);
    std::vector<double> inside;
    int worst = -1;
    for (int j = 0; j < n; ++j) {
      distances[j] = (T.topLeftCorner<3, 3>() * met[j] + T.topRightCorner<3, 1>() - given[j]).norm();
      if (!std::isfinite(distances[j])) return; // the points lie on a line: no similarity
      if (!agrees[j]) continue;
      inside.push_back(distances[j]);
      if (worst < 0 || distances[j] > distances[worst]) worst = j;
    }
    limit = std::max(kReferenceMisfitFloor, kReferenceMisfitFactor * Median(inside));
    if (distances[worst] <= limit || kept - 1 < std::max(4, (n + 1) / 2)) break;
    agrees[worst] = false;
  }
  q.referenceMisfitLimit = limit;
  Eigen::Matrix3Xd from(3, n), to(3, n);
  int kept = 0;
  for (int j = 0; j < n; ++j)
    if (agrees[j]) {
      from.col(kept) = met[j];
      to.col(kept++) = given[j];
    }
  // Given coordinates in the frame the rays meet in.
  const Eigen::Matrix4d back = Eigen::umeyama(to.leftCols(kept), from.leftCols(kept), true);
  // A target far off names its image on every reference point, whether or
  // not the adjustment let it move the point: a code read off another
  // target. A misfit's coordinates are suspected only where its other rays
  // meet each other.
  const double sigma = MedianImageSigma(scene);
  q.referenceRaysApartLimit =
      sigma == kUndefined ? kUndefined : std::max(kReferenceRaysApartFloor, kReferenceRaysApartFactor * sigma);
  for (int j = 0; j < n; ++j) {
    const Eigen::Vector3d X = back.topLeftCorner<3, 3>() * given[j] + back.topRightCorner<3, 1>();
    std::vector<std::pair<int, double>> far = ReferenceTargetsFarOff(scene, numbers[j], X);
    if (distances[j] > limit) {
      q.referenceMisfits.emplace_back(numbers[j], distances[j]);
      std::vector<std::pair<int, double>> apart;
      if (far.empty() && q.referenceRaysApartLimit != kUndefined)
        apart = ReferenceRaysApart(scene, numbers[j], X, q.referenceRaysApartLimit);
      if (!apart.empty()) q.referenceRaysApart[numbers[j]] = std::move(apart);
    }
    if (!far.empty()) q.referenceMisfitViews[numbers[j]] = std::move(far);
  }
}

// The diameter of the target a point shows, in mm: the median over its
// targets of the ellipse's major axis at the point's distance from the
// camera; 0 where no target gives its ellipse.
double TargetDiameterOf(const Scene& scene, const ObjectPoint& p,
                        const std::vector<std::pair<size_t, size_t>>& targets) {
  std::vector<double> d;
  for (const auto& [v, k] : targets) {
    const View& view = scene.views[v];
    const Target& t = view.targets[k];
    if (t.semiA <= 0 || !internal::CameraOf(scene, view)) continue;
    const CameraModel& cam = scene.cameras[static_cast<size_t>(view.camera)];
    const double range = std::hypot(p.xyz[0] - view.pose.x, p.xyz[1] - view.pose.y, p.xyz[2] - view.pose.z);
    d.push_back(2.0 * t.semiA * cam.PixelWidth() * range / std::fabs(cam.param[kCk]));
  }
  return d.empty() ? 0.0 : Median(d);
}

// Pairs of points closer than a target's diameter that hold no targets of
// one image both: two targets of one image are two dots, however near;
// otherwise the two may be one target measured twice (a later run of the
// assignment that could not tell the targets of the images added were an
// earlier point's), and the protocol and the verdict say so.
void FindClosePoints(const Scene& scene, Quality& q) {
  std::map<int, std::vector<std::pair<size_t, size_t>>> targetsOf;
  for (size_t v = 0; v < scene.views.size(); ++v)
    if (scene.views[v].oriented)
      for (size_t k = 0; k < scene.views[v].targets.size(); ++k) {
        const int n = scene.views[v].targets[k].point;
        if (n != kNoPoint && scene.points.count(n)) targetsOf[n].emplace_back(v, k);
      }
  struct Placed {
    int number;
    const ObjectPoint* p;
    double diameter;
  };
  std::vector<Placed> placed;
  const double floor = std::max(0.0, scene.settings.minPointDistance);
  double widest = 0;
  for (const auto& [n, p] : scene.points) {
    if (p.xyz[0] == kUndefined) continue;
    const auto t = targetsOf.find(n);
    const double d = t == targetsOf.end() ? 0.0 : TargetDiameterOf(scene, p, t->second);
    placed.push_back({n, &p, std::max(d, floor)});
    widest = std::max(widest, placed.back().diameter);
  }
  if (!(widest > 0)) return;
  std::sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) { return a.p->xyz[0] < b.p->xyz[0]; });
  auto imagesOf = [&](int n) {
    std::set<size_t> in;
    const auto t = targetsOf.find(n);
    if (t != targetsOf.end())
      for (const auto& vk : t->second) in.insert(vk.first);
    return in;
  };
  for (size_t i = 0; i < placed.size(); ++i)
    for (size_t j = i + 1; j < placed.size() && placed[j].p->xyz[0] - placed[i].p->xyz[0] < widest; ++j) {
      const double* a = placed[i].p->xyz;
      const double* b = placed[j].p->xyz;
      const double distance = std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
      const double diameter = std::max(placed[i].diameter, placed[j].diameter);
      if (!(distance < diameter)) continue;
      const std::set<size_t> first = imagesOf(placed[i].number), second = imagesOf(placed[j].number);
      if (std::any_of(first.begin(), first.end(), [&](size_t v) { return second.count(v) > 0; })) continue;
      const int lo = std::min(placed[i].number, placed[j].number), hi = std::max(placed[i].number, placed[j].number);
      q.closePoints.push_back({lo, hi, distance, diameter});
    }
  std::sort(q.closePoints.begin(), q.closePoints.end(), [](const Quality::ClosePair& x, const Quality::ClosePair& y) {
    return std::make_pair(x.first, x.second) < std::make_pair(y.first, y.second);
  });
}

} // namespace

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
  // A normal reference set takes its scale from the bars measured.
  bool scaled = false;
  for (const ScaleBar& s : scene.scales) scaled = scaled || (s.deviation != kUndefined && scene.referenceMode == 0);
  EvaluateReferenceAgreement(scene, scaled, q);
  FindReferenceMisfits(scene, q);
  FindClosePoints(scene, q);

  q.adaptersExpected = static_cast<int>(scene.adapters.size());
  for (AdapterSpec& a : scene.adapters) {
    a.found.clear();
    for (int n : a.points)
      if (scene.points.count(n)) a.found.push_back(n);
    const double fraction = a.minFraction == kUndefined ? 1.0 : std::max(0.0, std::min(1.0, a.minFraction));
    a.complete = !a.points.empty() && a.found.size() >= std::ceil(fraction * a.points.size() - 1e-9);
    // "Coded target is required": an adapter found only among uncoded
    // points may be any such group of points.
    if (a.complete && st.adapterNeedsCoded)
      a.complete = std::any_of(a.found.begin(), a.found.end(), [&](int n) { return scene.points.at(n).coded; });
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
  // The observations of points the adjustment left out for their rejected
  // rays were rejected too.
  q.rejectedPoints = scene.rejectedPoints;
  q.observations += scene.rejectedPointObservations;
  q.rejected += scene.rejectedPointObservations;
  // Share of rejected observations: up to 1 % is what gross errors of the
  // target measurement leave, more than 5 % a wrong assignment.
  const double rejectedShare = q.observations > 0 ? static_cast<double>(q.rejected) / q.observations : 0.0;
  const int consistency = Grade(rejectedShare, kRejectedGreen, kRejectedRed);

  q.droppedPoints = scene.droppedPoints;
  q.unexaminedCandidates = scene.unexaminedCandidates;
  q.unexaminedImages = scene.unexaminedImages;
  q.unorientedImages = static_cast<int>(
      std::count_if(scene.views.begin(), scene.views.end(), [](const View& v) { return !v.oriented; }));
  q.uncodedTargets = q.freeTargets = 0;
  for (const View& v : scene.views)
    if (v.oriented)
      for (const Target& t : v.targets)
        if (!t.coded) {
          ++q.uncodedTargets;
          q.freeTargets += t.point == kNoPoint || !scene.points.count(t.point) ? 1 : 0;
        }
  const int complete = ZephDroppedShare(q) > kDroppedWarning ? kPassedYellow : kPassedGreen;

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
    q.checks[kCheckUncoded] = Worse(q.uncoded >= st.minUncoded ? kPassedGreen : kFailed, complete);
  }
  if (q.sigma0 == kUndefined) {
    q.overall = kFailed; // no adjustment, no verdict to pass
  } else {
    // A verdict passes only what was checked: with every check switched off
    // it stays "not checked" unless one of the findings below warns.
    q.overall = kNotChecked;
    for (int c : q.checks) q.overall = Worse(q.overall, c);
    // So many rejections never pass unremarked, whatever is switched on.
    if (consistency == kFailed) q.overall = Worse(q.overall, kPassedYellow);
    // Nor do points missing from the result.
    if (complete != kPassedGreen) q.overall = Worse(q.overall, complete);
    // Nor points left out for the rays the adjustment rejected; and when
    // many of the points the assignment gave were, the rays of others may
    // have met by chance too: no point can be vouched for.
    const double rejectedPoints = ZephRejectedPointShare(q);
    if (rejectedPoints > kRejectedPointsFailing) q.overall = kFailed;
    else if (rejectedPoints > kRejectedPointsWarning) q.overall = Worse(q.overall, kPassedYellow);
    // Nor both together, where each alone stays under its border.
    if (ZephMissingPointShare(q) > kMissingPointsWarning) q.overall = Worse(q.overall, kPassedYellow);
    // Nor targets a search may have missed at its limit.
    if (q.unexaminedCandidates > 0) q.overall = Worse(q.overall, kPassedYellow);
    // Nor images given to the measurement that it could not orient.
    if (q.unorientedImages > 0) q.overall = Worse(q.overall, kPassedYellow);
    // Nor scale bars the reference points disagree with.
    if (q.scaleDisagrees) q.overall = Worse(q.overall, kPassedYellow);
    // Nor a reference point the measurement does not find where it was given.
    if (!q.referenceMisfits.empty()) q.overall = Worse(q.overall, kPassedYellow);
    // Nor a code read off another target where a reference point stands.
    if (!q.referenceMisfitViews.empty()) q.overall = Worse(q.overall, kPassedYellow);
    // Nor points that may be one target measured twice.
    if (!q.closePoints.empty()) q.overall = Worse(q.overall, kPassedYellow);
    // Nor a sigma 0 above the template's warning border, checked or not.
    if (st.sigma0Warn != kUndefined && q.sigma0 > st.sigma0Warn) q.overall = Worse(q.overall, kPassedYellow);
  }
}

} // namespace compute
} // namespace zeph
