// The close-range camera model of the stand-in's measurement, written once as
// templates so the least-squares code differentiates exactly what the rest
// of the computation evaluates. README.md ("Camera model") gives the formulas.
//
// Frames: an object point X is seen in the camera frame as
//   p = R^T (X - X0)
// where R turns camera axes into object axes (R = Rx(omega) Ry(phi) Rz(kappa))
// and X0 is the projection centre. The camera looks along its -z axis; the
// camera constant ck is negative, so image x and y have the signs of p.x and
// p.y. Image coordinates are millimetres on the sensor from its centre, x
// right and y up; pixels count from the centre of the top-left pixel, x right
// and y down.
#pragma once

#include <cmath>

namespace zeph {
namespace compute {

// Interior orientation parameters in the order of every parameter vector.
enum CameraParam : int {
  kCk = 0, kXh, kYh, kA1, kA2, kA3, kB1, kB2, kC1, kC2, kCameraParamCount
};

// Distortion of reduced image coordinates (x, y) = ck * (p.x, p.y) / p.z:
// radial A1 r^2 + A2 r^4 + A3 r^6, decentring B1 B2, affinity C1 and shear C2.
template <typename T>
inline void ZephDistortion(const T* cam, const T& x, const T& y, T* dx, T* dy) {
  const T r2 = x * x + y * y;
  const T radial = cam[kA1] * r2 + cam[kA2] * r2 * r2 + cam[kA3] * r2 * r2 * r2;
  *dx = x * radial + cam[kB1] * (r2 + T(2) * x * x) + T(2) * cam[kB2] * x * y + cam[kC1] * x + cam[kC2] * y;
  *dy = y * radial + cam[kB2] * (r2 + T(2) * y * y) + T(2) * cam[kB1] * x * y;
}

// Camera-frame point to image millimetres. False when the point is not in
// front of the camera (the outputs are then left alone).
template <typename T>
inline bool ZephProjectCameraPoint(const T* cam, const T* p, T* xi, T* yi) {
  if (!(p[2] < T(0))) return false;
  const T x = cam[kCk] * p[0] / p[2];
  const T y = cam[kCk] * p[1] / p[2];
  T dx, dy;
  ZephDistortion(cam, x, y, &dx, &dy);
  *xi = cam[kXh] + x + dx;
  *yi = cam[kYh] + y + dy;
  return true;
}

// Angle-axis rotation (object to camera) of a point, the same formula as the
// solver library's, kept here so this header needs nothing but <cmath>.
template <typename T>
inline void ZephRotate(const T* aa, const T* v, T* out) {
  const T theta2 = aa[0] * aa[0] + aa[1] * aa[1] + aa[2] * aa[2];
  if (theta2 > T(1e-30)) {
    using std::cos;
    using std::sin;
    using std::sqrt;
    const T theta = sqrt(theta2);
    const T c = cos(theta), s = sin(theta);
    const T w[3] = {aa[0] / theta, aa[1] / theta, aa[2] / theta};
    const T wxv[3] = {w[1] * v[2] - w[2] * v[1], w[2] * v[0] - w[0] * v[2], w[0] * v[1] - w[1] * v[0]};
    const T k = (T(1) - c) * (w[0] * v[0] + w[1] * v[1] + w[2] * v[2]);
    for (int i = 0; i < 3; ++i) out[i] = v[i] * c + wxv[i] * s + w[i] * k;
  } else {
    // First order near zero keeps the derivative right.
    const T axv[3] = {aa[1] * v[2] - aa[2] * v[1], aa[2] * v[0] - aa[0] * v[2], aa[0] * v[1] - aa[1] * v[0]};
    for (int i = 0; i < 3; ++i) out[i] = v[i] + axv[i];
  }
}

// Pose block: angle-axis of R^T (3), then X0 (3).
template <typename T>
inline bool ZephProject(const T* cam, const T* pose, const T* X, T* xi, T* yi) {
  const T d[3] = {X[0] - pose[3], X[1] - pose[4], X[2] - pose[5]};
  T p[3];
  ZephRotate(pose, d, p);
  return ZephProjectCameraPoint(cam, p, xi, yi);
}

} // namespace compute
} // namespace zeph
