#pragma once

// Rotation and matrix helpers shared by icons, cameras, models, manipulators
// and text: normalisation, quaternions (x, y, z, w), rotation matrices and
// 4x4 products (column-major), heading and pitch of a direction.

#include "Foundation/Vector3.h"

namespace Foundation {

// Returns the length of src; dst receives the unit vector unless the length is 0.
double normalizeVector(const Vector3<double>& src, Vector3<double>& dst);

template <typename T>
struct Quaternion {
    T x = 0, y = 0, z = 0, w = 1;

    // Axis normalised (zero axis: zero vector part), w = cos(angle / 2).
    static Quaternion fromAxisAngle(const Vector3<T>& axis, T angle);
    // With a = b = 0 the rotation by c about z; normalised.
    static Quaternion fromEulerAngles(T a, T b, T c);
    // Left unchanged when the squared length is 0 or within 1e-5 of 1.
    static void normalize(Quaternion& q);
    Vector3<T> rotate(const Vector3<T>& v) const;
};

template <typename T>
struct Matrix4 {
    // Column-major rotation of a unit quaternion, without translation.
    static void fromQuaternion(T dst[16], const Quaternion<double>& q);
    // dst = left x right; dst may be one of the operands.
    static void multiply(const T left[16], T dst[16], const T right[16]);
};

// dst = (heading, pitch, 0) of direction d about up u, in radians.
void headingPitch(const Vector3<double>& direction, const Vector3<double>& up, Vector3<double>& dst);

extern template struct Quaternion<double>;
extern template struct Matrix4<double>;
extern template struct Matrix4<float>;

} // namespace Foundation
