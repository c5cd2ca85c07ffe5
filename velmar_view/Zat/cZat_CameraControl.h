#pragma once

// The camera of one engine composite of a view window: navigation from
// pointer input (3D and a flat 2D mode for images), the Alt-drag zoom
// rectangle, and the geometry of picking.

#include <cstdint>
#include <string>

#include "Zat/cZat_PointerInput.h"

namespace zatm {

class cZat_SelectRectangle;

class cZat_CameraControl {
public:
    cZat_CameraControl(int32_t contextId, int32_t compositeId, cZat_SelectRectangle* overlay);
    ~cZat_CameraControl();

    bool HandleInput(const sZat_PointerInput& input);
    void BeginRectangle(const sZat_PointerInput& input);
    void EndRectangle(const sZat_PointerInput& input);
    // A rectangle released where it was pressed: nothing to zoom onto.
    void CancelRectangle();
    void ZoomToSelection(float x, float y, float z, bool hit);
    bool IsRectangleWaiting() const { return rectangleActive_ && rectangleSent_; }
    bool IsRectangleActive() const { return rectangleActive_; }
    void SetViewportSize(int32_t width, int32_t height);
    void SetOrthoScale(float halfWidth, float halfHeight);
    void SetMode2D(bool on);
    void LookAt(const float eye[3], const float target[3], const float up[3]);
    void LookAtOriented(const float eye[3], const float target[3], const float up[3]);
    void LookAtFlat(const float eye[3], const float target[3]);
    void SetOrientation(const float m[16]);
    void GetCamera(float eye[3], float target[3], float up[3]) const;
    const float* Orientation() const { return orientation_; }
    bool IsOrthographic() const { return orthographic_; }
    float Distance() const { return distance_; }
    float Zoom() const { return zoom_; }
    // Near and far points under a position (pixels, y from the bottom);
    // false when the geometry degenerates.
    bool Unproject(float x, float y, float nearPoint[3], float farPoint[3], float middle[3] = nullptr) const;
    // Image pixel position under a widget position (y downwards).
    void ScreenToImage(int32_t x, int32_t y, int32_t imageHeight, float out[4]) const;
    // Widget position (y downwards) where a world point appears, by the
    // projection the engine was sent; false behind the camera.
    bool Project(const float world[3], float& x, float& y) const;
    void SendLookAt();
    void SendPerspective();
    void SendOrtho();

private:
    void sendProjection();
    void projectionMatrix(bool sendExtents, float out[16]) const;
    bool send(const char* text);

    float eye_[3] = {2500, 0, 0};
    float target_[3] = {0, 0, 0};
    float up_[3] = {0, 1, 0};
    float orientation_[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float distance_ = 0;
    float fov_ = 45;
    float far_ = 1e9f;
    float near_ = 1;
    bool orthographic_ = false;
    bool savedOrthographic_ = false;
    int32_t compositeId_;
    int32_t contextId_;
    bool mode2D_ = false;
    float viewportWidth_ = 100, viewportHeight_ = 100;
    float orthoScale_ = 1;
    float zoom_ = 1;
    float rectStart_[2] = {}, rectEnd_[2] = {};
    bool rectangleActive_ = false;
    bool rectangleSent_ = false;
    cZat_SelectRectangle* overlay_;
    std::string reply_;
};

} // namespace zatm
