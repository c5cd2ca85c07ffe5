#pragma once

#include <cmath>
#include <type_traits>

#include "Foundation/Vector3.h"

namespace Tarv {
namespace vmath {

// A 4x4 matrix in the OpenGL conventions: column vectors, column-major
// storage (row r, column c at c * 4 + r), so an affine transform keeps its
// translation in elements 12, 13 and 14. Default-constructed: the identity.
template <typename T>
class Mat44 {
public:
    T m[16];

    Mat44() { setIdentity(); }
    explicit Mat44(const T (&values)[16])
    {
        for (int i = 0; i < 16; ++i)
            m[i] = values[i];
    }

    T& operator[](int i) { return m[i]; }
    const T& operator[](int i) const { return m[i]; }
    T* data() { return m; }
    const T* data() const { return m; }
    T& at(int row, int col) { return m[col * 4 + row]; }
    const T& at(int row, int col) const { return m[col * 4 + row]; }

    bool operator==(const Mat44& o) const
    {
        for (int i = 0; i < 16; ++i)
            if (m[i] != o.m[i])
                return false;
        return true;
    }
    bool operator!=(const Mat44& o) const { return !(*this == o); }

    bool isIdentity() const { return *this == Mat44(); }

    void setIdentity()
    {
        for (int i = 0; i < 16; ++i)
            m[i] = (i % 5 == 0) ? T(1) : T(0);
    }
    void setZero()
    {
        for (int i = 0; i < 16; ++i)
            m[i] = T(0);
    }

    // result = a x b. The result may not be one of the operands.
    static void multiplyInto(const Mat44& a, const Mat44& b, Mat44& result)
    {
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r) {
                T sum = 0;
                for (int k = 0; k < 4; ++k)
                    sum += a.m[k * 4 + r] * b.m[c * 4 + k];
                result.m[c * 4 + r] = sum;
            }
    }
    Mat44 operator*(const Mat44& b) const
    {
        Mat44 result;
        multiplyInto(*this, b, result);
        return result;
    }

    // (x, y, z, w) -> M x (x, y, z, w); in and out may be the same array.
    void transform(const T in[4], T out[4]) const
    {
        const T v[4] = {in[0], in[1], in[2], in[3]};
        for (int r = 0; r < 4; ++r)
            out[r] = m[r] * v[0] + m[4 + r] * v[1] + m[8 + r] * v[2] + m[12 + r] * v[3];
    }
    // Single-precision vectors through a double matrix: the components are
    // widened, transformed in double and each rounded to float once.
    template <typename U = T, typename = std::enable_if_t<!std::is_same<U, float>::value>>
    void transform(const float in[4], float out[4]) const
    {
        const T v[4] = {in[0], in[1], in[2], in[3]};
        T w[4];
        transform(v, w);
        for (int r = 0; r < 4; ++r)
            out[r] = static_cast<float>(w[r]);
    }
    // The point (p, 1) transformed and divided by w (no test for w = 0).
    Foundation::Vector3<T> transformPoint(const Foundation::Vector3<T>& p) const
    {
        const T in[4] = {p.x, p.y, p.z, T(1)};
        T out[4];
        transform(in, out);
        return {out[0] / out[3], out[1] / out[3], out[2] / out[3]};
    }

    // M <- M x T(x, y, z).
    void translate(T x, T y, T z)
    {
        for (int r = 0; r < 4; ++r)
            m[12 + r] += m[r] * x + m[4 + r] * y + m[8 + r] * z;
    }
    void makeTranslation(T x, T y, T z) { translate(x, y, z); }

    // Transposes in place.
    void transposed()
    {
        for (int r = 0; r < 4; ++r)
            for (int c = r + 1; c < 4; ++c) {
                T t = m[c * 4 + r];
                m[c * 4 + r] = m[r * 4 + c];
                m[r * 4 + c] = t;
            }
    }

    T determinant() const
    {
        T adj[16];
        adjugate(adj);
        return m[0] * adj[0] + m[1] * adj[4] + m[2] * adj[8] + m[3] * adj[12];
    }

    // Writes the inverse to `out`; a singular matrix (determinant 0 or NaN)
    // leaves `out` untouched and returns false.
    bool getInverse(Mat44& out) const
    {
        T adj[16];
        adjugate(adj);
        const T det = m[0] * adj[0] + m[1] * adj[4] + m[2] * adj[8] + m[3] * adj[12];
        if (det == T(0) || std::isnan(det))
            return false;
        const T inv = T(1) / det;
        for (int i = 0; i < 16; ++i)
            out.m[i] = adj[i] * inv;
        return true;
    }
    // Inverts in place; a singular matrix stays as it is (result false).
    bool inverse() { return getInverse(*this); }

    void makeOrtho(T left, T right, T bottom, T top, T nearZ, T farZ)
    {
        setZero();
        m[0] = T(2) / (right - left);
        m[5] = T(2) / (top - bottom);
        m[10] = T(-2) / (farZ - nearZ);
        m[12] = -(right + left) / (right - left);
        m[13] = -(top + bottom) / (top - bottom);
        m[14] = -(farZ + nearZ) / (farZ - nearZ);
        m[15] = T(1);
    }

    void makeFrustum(T left, T right, T bottom, T top, T nearZ, T farZ)
    {
        setZero();
        m[0] = T(2) * nearZ / (right - left);
        m[5] = T(2) * nearZ / (top - bottom);
        m[8] = (right + left) / (right - left);
        m[9] = (top + bottom) / (top - bottom);
        m[10] = -(farZ + nearZ) / (farZ - nearZ);
        m[11] = T(-1);
        m[14] = T(-2) * farZ * nearZ / (farZ - nearZ);
        m[15] = T(0);
    }

    void makeLookAt(const Foundation::Vector3<T>& eye, const Foundation::Vector3<T>& target,
                    const Foundation::Vector3<T>& up)
    {
        const Foundation::Vector3<T> f = (eye - target).normalized();
        Foundation::Vector3<T> s = up.cross(f);
        const Foundation::Vector3<T> u = f.cross(s).normalized();  // from s before it is normalised
        s = s.normalized();
        setIdentity();
        const Foundation::Vector3<T>* rows[3] = {&s, &u, &f};
        for (int r = 0; r < 3; ++r) {
            m[r] = rows[r]->x;
            m[4 + r] = rows[r]->y;
            m[8 + r] = rows[r]->z;
        }
        translate(-eye.x, -eye.y, -eye.z);
    }

private:
    // The transposed cofactor matrix (column-major like m).
    void adjugate(T inv[16]) const
    {
        inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] + m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
        inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] - m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
        inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] + m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
        inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] - m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
        inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] - m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
        inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] + m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
        inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] - m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
        inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] + m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
        inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] + m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
        inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] - m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
        inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] + m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
        inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] - m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
        inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] - m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
        inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] + m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
        inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] - m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
        inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] + m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
    }
};

} // namespace vmath
} // namespace Tarv
