#pragma once

#include <cstdint>

#include "Foundation/Frustum.h"
#include "Foundation/Mat44.h"
#include "Foundation/Vector3.h"

namespace Foundation {

// The view camera of a composite, in double precision and OpenGL conventions.
// Window coordinates count from the bottom left of the viewport; window depth
// runs from 0 (near) to 1 (far). A plain value: copies copy every field.
class Camera {
public:
    enum Flags : uint32_t {
        Orthographic = 1u << 0,
        Updated = 1u << 2,
        Moved = 1u << 3,
    };

    Vector3<double> eye;
    Vector3<double> target;
    Vector3<double> up;
    double orthoWidth = 2;
    double orthoHeight = 2;
    double viewportWidth = 0;
    double viewportHeight = 0;
    double viewportX = 0;
    double viewportY = 0;
    double fov = 90;
    double nearPlane = 1;
    double farPlane = -1;
    double aspect = 1;
    double pixelScale = 1;
    Frustum frustum;
    Tarv::vmath::Mat44<double> view;
    Tarv::vmath::Mat44<double> projection;
    Tarv::vmath::Mat44<double> inverseViewProjection;
    Tarv::vmath::Mat44<double> viewProjection;
    uint32_t flags = 0;

    // Identity view and projection: orthographic, flags 9.
    Camera();

    bool isOrthographic() const { return (flags & Orthographic) != 0; }

    void lookAt(const Vector3<double>& eye, const Vector3<double>& target, const Vector3<double>& up);
    // Takes eye, up and target from the inverse (from m itself when singular).
    void setViewMatrix(const Tarv::vmath::Mat44<double>& m);
    // Reads back near, far, field of view and, when orthographic, the box size.
    void setProjectionMatrix(const Tarv::vmath::Mat44<double>& m);
    // Uses the aspect stored at this moment.
    void setPerspective(double fovDegrees, double nearZ, double farZ);
    void setOrthographic(double left, double right, double bottom, double top, double nearZ, double farZ);
    // Does not rebuild the projection.
    void setViewport(int32_t x, int32_t y, int32_t width, int32_t height);

    // Recomputes the view-projection, its inverse, the pixel scale and the
    // frustum; call before reading those and before unproject.
    void update();

    double getHorizontalFov() const;
    double pixelSizeAt(const Vector3<double>& point) const;
    // World point -> (window x, window y, depth); false (point unchanged) when
    // the clip w is 0. Points behind the camera come out mirrored.
    bool project(Vector3<double>& point) const;
    // (window x, window y, depth) -> world point; false when w is 0.
    bool unproject(Vector3<double>& point) const;
};

} // namespace Foundation
