#include "LayerBase/Rotation.h"

#include <cmath>

namespace Foundation {

double normalizeVector(const Vector3<double>& src, Vector3<double>& dst)
{
    const double length = src.length();
    if (length != 0)
        dst = src / length;
    return length;
}

template <typename T>
Quaternion<T> Quaternion<T>::fromAxisAngle(const Vector3<T>& axis, T angle)
{
    const T s = std::sin(angle / 2);
    const Vector3<T> n = axis.normalized();
    return Quaternion{n.x * s, n.y * s, n.z * s, std::cos(angle / 2)};
}

template <typename T>
Quaternion<T> Quaternion<T>::fromEulerAngles(T a, T b, T c)
{
    const T sa = std::sin(a / 2), ca = std::cos(a / 2);
    const T sb = std::sin(b / 2), cb = std::cos(b / 2);
    const T sc = std::sin(c / 2), cc = std::cos(c / 2);
    Quaternion q{cc * ca * sb - sc * sa * cb, cc * sa * cb + ca * sc * sb, ca * sc * cb - cc * sa * sb,
                 cc * ca * cb + sc * sa * sb};
    normalize(q);
    return q;
}

template <typename T>
void Quaternion<T>::normalize(Quaternion& q)
{
    const T squared = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    if (squared == 0 || std::fabs(squared - 1) <= T(1e-5))
        return;
    const T length = std::sqrt(squared);
    q.x /= length;
    q.y /= length;
    q.z /= length;
    q.w /= length;
}

template <typename T>
Vector3<T> Quaternion<T>::rotate(const Vector3<T>& v) const
{
    // v' = v + 2w (q x v) + 2 q x (q x v)
    const Vector3<T> q{x, y, z};
    const Vector3<T> t = q.cross(v) * T(2);
    return v + t * w + q.cross(t);
}

template <typename T>
void Matrix4<T>::fromQuaternion(T m[16], const Quaternion<double>& q)
{
    const double x = q.x, y = q.y, z = q.z, w = q.w;
    const double v[16] = {1 - 2 * y * y - 2 * z * z, 2 * x * y + 2 * w * z,     2 * x * z - 2 * w * y,     0,
                          2 * x * y - 2 * w * z,     1 - 2 * x * x - 2 * z * z, 2 * y * z + 2 * w * x,     0,
                          2 * x * z + 2 * w * y,     2 * y * z - 2 * w * x,     1 - 2 * x * x - 2 * y * y, 0,
                          0,                         0,                         0,                         1};
    for (int i = 0; i < 16; ++i)
        m[i] = static_cast<T>(v[i]);
}

template <typename T>
void Matrix4<T>::multiply(const T left[16], T dst[16], const T right[16])
{
    T out[16];
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) {
            T s = 0;
            for (int k = 0; k < 4; ++k)
                s += left[k * 4 + r] * right[c * 4 + k];
            out[c * 4 + r] = s;
        }
    for (int i = 0; i < 16; ++i)
        dst[i] = out[i];
}

void headingPitch(const Vector3<double>& d, const Vector3<double>& u, Vector3<double>& dst)
{
    Vector3<double> v = -d;
    normalizeVector(v, v);
    const double pitch = std::acos(v.dot(u));
    Vector3<double> r{0, 0, 1};
    if ((u - r).length() < 1.1920928955078125e-07)
        r = {0, 1, 0};
    Vector3<double> e = u.cross(r);
    const double el = normalizeVector(e, e);
    if (el == 0 || el < 2.220446049250313e-16)
        e = {1, 0, 0};
    Vector3<double> s = u.cross(v);
    normalizeVector(s, s);
    double heading = std::acos(s.dot(e)) - 3.141592653589793;
    if (s.cross(e).dot(u) < 0)
        heading = 2 * 3.141592653589793 - heading;
    dst = {heading, pitch, 0};
}

template struct Quaternion<double>;
template struct Matrix4<double>;
template struct Matrix4<float>;

} // namespace Foundation
