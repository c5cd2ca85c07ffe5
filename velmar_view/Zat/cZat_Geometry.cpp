#include "Zat/cZat_Geometry.h"

#include <cmath>
#include <cstring>

namespace zatm {

float Normalize(float v[3])
{
    const float sq = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    const float len = std::sqrt(sq);
    if (sq != 0.0f) {
        v[0] /= len;
        v[1] /= len;
        v[2] /= len;
    }
    return len;
}

float AngleBetween(const float a[3], const float b[3])
{
    const float la = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    const float lb = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
    float c = (a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) / (la * lb);
    if (c > 1.0f)
        c = 1.0f;
    if (c < -1.0f)
        c = -1.0f;
    return std::acos(c);
}

namespace {

float zatMinor(const float m[16], int row, int col)
{
    float s[9];
    int k = 0;
    for (int c = 0; c < 4; ++c) {
        if (c == col)
            continue;
        for (int r = 0; r < 4; ++r) {
            if (r == row)
                continue;
            s[k++] = m[c * 4 + r];
        }
    }
    return s[0] * (s[4] * s[8] - s[5] * s[7]) - s[3] * (s[1] * s[8] - s[2] * s[7]) + s[6] * (s[1] * s[5] - s[2] * s[4]);
}

} // namespace

float Determinant(const float m[16])
{
    float det = 0;
    for (int c = 0; c < 4; ++c)
        det += ((c % 2) ? -1.0f : 1.0f) * m[c * 4] * zatMinor(m, 0, c);
    return det;
}

void Inverse(const float m[16], float out[16])
{
    const float det = Determinant(m);
    if (det == 0.0f) {
        const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        std::memcpy(out, identity, sizeof(identity));
        return;
    }
    float result[16];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            const float cof = (((r + c) % 2) ? -1.0f : 1.0f) * zatMinor(m, r, c);
            // The inverse is the transposed cofactor matrix over the determinant.
            result[r * 4 + c] = cof / det;
        }
    std::memcpy(out, result, sizeof(result));
}

void Multiply(const float a[16], const float b[16], float out[16])
{
    float r[16];
    for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 4; ++row) {
            float s = 0;
            for (int k = 0; k < 4; ++k)
                s += a[k * 4 + row] * b[c * 4 + k];
            r[c * 4 + row] = s;
        }
    std::memcpy(out, r, sizeof(r));
}

void LookAtMatrix(const float eye[3], const float target[3], const float up[3], float out[16])
{
    float f[3] = {eye[0] - target[0], eye[1] - target[1], eye[2] - target[2]};
    Normalize(f);
    float s[3] = {up[1] * f[2] - up[2] * f[1], up[2] * f[0] - up[0] * f[2], up[0] * f[1] - up[1] * f[0]};
    Normalize(s);
    float u[3] = {f[1] * s[2] - f[2] * s[1], f[2] * s[0] - f[0] * s[2], f[0] * s[1] - f[1] * s[0]};
    Normalize(u);
    float m[16] = {s[0], u[0], f[0], 0, s[1], u[1], f[1], 0, s[2], u[2], f[2], 0, 0, 0, 0, 1};
    Translate(m, -eye[0], -eye[1], -eye[2]);
    std::memcpy(out, m, sizeof(m));
}

void EulerRotation(float ax, float ay, float az, float out[16])
{
    const double cx = std::cos(double(ax)), sx = std::sin(double(ax));
    const double cy = std::cos(double(ay)), sy = std::sin(double(ay));
    const double cz = std::cos(double(az)), sz = std::sin(double(az));
    const float rx[16] = {1, 0, 0, 0, 0, float(cx), float(sx), 0, 0, float(-sx), float(cx), 0, 0, 0, 0, 1};
    const float ry[16] = {float(cy), 0, float(-sy), 0, 0, 1, 0, 0, float(sy), 0, float(cy), 0, 0, 0, 0, 1};
    const float rz[16] = {float(cz), float(sz), 0, 0, float(-sz), float(cz), 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float rxy[16];
    Multiply(rx, ry, rxy);
    Multiply(rxy, rz, out);
}

void Translate(float m[16], float x, float y, float z)
{
    const float t[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
    Multiply(m, t, m);
}

void TransformPoint(const float m[16], const double in[4], double out[4])
{
    double r[4];
    for (int row = 0; row < 4; ++row)
        r[row] = m[row] * in[0] + m[4 + row] * in[1] + m[8 + row] * in[2] + m[12 + row] * in[3];
    std::memcpy(out, r, sizeof(r));
}

void SphereMidpoint(const double p[4], const double q[4], float r, double out[4])
{
    float m[3] = {float((p[0] + q[0]) / 2), float((p[1] + q[1]) / 2), float((p[2] + q[2]) / 2)};
    Normalize(m);
    out[0] = m[0] * r;
    out[1] = m[1] * r;
    out[2] = m[2] * r;
    out[3] = (p[3] + q[3]) / 2;
}

} // namespace zatm
