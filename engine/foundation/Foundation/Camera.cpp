#include "Foundation/Camera.h"

#include <cmath>

namespace Foundation {

namespace {

constexpr double kHalfDegreeInRadians = 0.008726646259971648;  // pi / 360
constexpr double kDegreeInRadians = 0.017453292519943295;
constexpr double kRadianInDegrees = 57.29577951308232;

} // namespace

Camera::Camera()
{
    setViewMatrix(Tarv::vmath::Mat44<double>());
    setProjectionMatrix(Tarv::vmath::Mat44<double>());
    flags = Orthographic | Moved;
}

void Camera::lookAt(const Vector3<double>& e, const Vector3<double>& t, const Vector3<double>& u)
{
    eye = e;
    target = t;
    up = u;
    view.makeLookAt(e, t, u);
}

void Camera::setViewMatrix(const Tarv::vmath::Mat44<double>& m)
{
    view = m;
    Tarv::vmath::Mat44<double> inv = m;
    inv.inverse();
    eye = {inv[12], inv[13], inv[14]};
    up = {inv[4], inv[5], inv[6]};
    target = eye - Vector3<double>(inv[8], inv[9], inv[10]);
}

void Camera::setProjectionMatrix(const Tarv::vmath::Mat44<double>& m)
{
    projection = m;
    const bool ortho = !(m[15] != 1.0);  // a NaN counts as equal
    if (ortho) {
        flags |= Orthographic;
        nearPlane = (m[14] + 1.0) / m[10];
        farPlane = -((1.0 - m[14]) / m[10]);
        orthoWidth = std::fabs((1.0 - m[12]) / m[0] + (m[12] + 1.0) / m[0]);
        orthoHeight = std::fabs((1.0 - m[13]) / m[5] + (m[13] + 1.0) / m[5]);
    } else {
        flags &= ~static_cast<uint32_t>(Orthographic);
        nearPlane = m[14] / (m[10] - 1.0);
        farPlane = m[14] / (m[10] + 1.0);
    }
    fov = std::atan(1.0 / m[5]) * 2.0 * kRadianInDegrees;
}

void Camera::setPerspective(double fovDegrees, double nearZ, double farZ)
{
    flags &= ~static_cast<uint32_t>(Orthographic);
    fov = fovDegrees;
    nearPlane = nearZ;
    farPlane = farZ;
    const double top = std::tan(fovDegrees * kHalfDegreeInRadians) * nearZ;
    const double right = top * aspect;
    projection.makeFrustum(-right, right, -top, top, nearZ, farZ);
}

void Camera::setOrthographic(double left, double right, double bottom, double top, double nearZ, double farZ)
{
    flags |= Orthographic;
    nearPlane = nearZ;
    farPlane = farZ;
    orthoWidth = std::fabs(right - left);
    orthoHeight = std::fabs(top - bottom);
    projection.makeOrtho(left, right, bottom, top, nearZ, farZ);
}

void Camera::setViewport(int32_t x, int32_t y, int32_t width, int32_t height)
{
    viewportX = x;
    viewportY = y;
    viewportWidth = width;
    viewportHeight = height;
    aspect = static_cast<double>(width) / static_cast<double>(height);
}

void Camera::update()
{
    Tarv::vmath::Mat44<double>::multiplyInto(projection, view, viewProjection);
    inverseViewProjection = viewProjection;
    inverseViewProjection.inverse();

    const double viewportDiagonal = std::sqrt(viewportWidth * viewportWidth + viewportHeight * viewportHeight);
    if (isOrthographic()) {
        pixelScale = std::sqrt(orthoWidth * orthoWidth + orthoHeight * orthoHeight) / viewportDiagonal;
    } else {
        Tarv::vmath::Mat44<double> p = projection;
        p.inverse();
        double s = 0;
        for (int c = 0; c < 3; ++c)
            for (int r = 0; r < 3; ++r)
                s += p.at(r, c) * p.at(r, c);
        pixelScale = (s != 0 ? std::sqrt(s) : 0.0) / (0.5 * viewportDiagonal);
    }

    frustum.update(viewProjection, inverseViewProjection);
    flags |= Updated;
}

double Camera::getHorizontalFov() const
{
    return std::atan(std::tan(fov * kDegreeInRadians * 0.5) * aspect) * 2.0 * kRadianInDegrees;
}

double Camera::pixelSizeAt(const Vector3<double>& point) const
{
    if (isOrthographic())
        return pixelScale;
    return (point - eye).length() * pixelScale;
}

bool Camera::project(Vector3<double>& point) const
{
    const double p[4] = {point.x, point.y, point.z, 1.0};
    double e[4], c[4];
    view.transform(p, e);
    projection.transform(e, c);
    if (!(c[3] != 0.0))
        return false;
    point.x = (c[0] / c[3] + 1.0) * 0.5 * viewportWidth + viewportX;
    point.y = (c[1] / c[3] + 1.0) * 0.5 * viewportHeight + viewportY;
    point.z = (c[2] / c[3] + 1.0) * 0.5;
    return true;
}

bool Camera::unproject(Vector3<double>& point) const
{
    const double ndc[4] = {
        (point.x - viewportX) / viewportWidth * 2.0 - 1.0,
        (point.y - viewportY) / viewportHeight * 2.0 - 1.0,
        point.z * 2.0 - 1.0,
        1.0,
    };
    double q[4];
    inverseViewProjection.transform(ndc, q);
    if (!(q[3] != 0.0))
        return false;
    point = {q[0] / q[3], q[1] / q[3], q[2] / q[3]};
    return true;
}

} // namespace Foundation
