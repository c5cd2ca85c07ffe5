#pragma once

// Small single-precision geometry of the view module; matrices are 16 floats,
// column-major.

namespace zatm {

float Normalize(float v[3]);
float AngleBetween(const float a[3], const float b[3]);
float Determinant(const float m[16]);
// The identity when the matrix is singular.
void Inverse(const float m[16], float out[16]);
void Multiply(const float a[16], const float b[16], float out[16]);
void LookAtMatrix(const float eye[3], const float target[3], const float up[3], float out[16]);
void EulerRotation(float ax, float ay, float az, float out[16]);
void Translate(float m[16], float x, float y, float z);
void TransformPoint(const float m[16], const double in[4], double out[4]);
// Midpoint of two sphere points pushed out to radius r.
void SphereMidpoint(const double p[4], const double q[4], float r, double out[4]);

} // namespace zatm
