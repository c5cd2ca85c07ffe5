#include "Zat/cZat_CameraControl.h"

#include <json/value.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "VelmarView/View_EventDispatcher.h"
#include "Zat/cZat_Geometry.h"
#include "Zat/cZat_RectangleSelection.h"

namespace zatm {

namespace {

constexpr float kCamDegToRad = 0.017453292f;

Json::Value camVector(const float v[3])
{
    Json::Value a(Json::arrayValue);
    for (int i = 0; i < 3; ++i)
        a.append(double(v[i]));
    return a;
}

} // namespace

cZat_CameraControl::cZat_CameraControl(int32_t contextId, int32_t compositeId, cZat_SelectRectangle* overlay)
    : compositeId_(compositeId), contextId_(contextId), overlay_(overlay)
{
    SendLookAt();
}

cZat_CameraControl::~cZat_CameraControl()
{
    overlay_ = nullptr;
}

void cZat_CameraControl::SendLookAt()
{
    Json::Value c(Json::objectValue);
    c["command"] = "setCameraLookAt";
    c["composite"] = compositeId_;
    c["position"] = camVector(eye_);
    c["target"] = camVector(target_);
    c["up"] = camVector(up_);
    velmar_view::ExecuteJson(c, reply_, contextId_);
    float dir[3] = {eye_[0] - target_[0], eye_[1] - target_[1], eye_[2] - target_[2]};
    Normalize(dir);
    Json::Value s(Json::objectValue);
    s["command"] = "setRenderOption";
    s["composite"] = compositeId_;
    s["shadow-mapping-direction"]["x"] = double(dir[0]);
    s["shadow-mapping-direction"]["y"] = double(dir[1]);
    s["shadow-mapping-direction"]["z"] = double(dir[2]);
    velmar_view::ExecuteJson(s, reply_, contextId_);
}

void cZat_CameraControl::SendPerspective()
{
    Json::Value c(Json::objectValue);
    c["command"] = "setCameraPerspective";
    c["composite"] = compositeId_;
    c["fov"] = double(fov_);
    c["far"] = double(far_);
    c["near"] = double(near_);
    velmar_view::ExecuteJson(c, reply_, contextId_);
}

void cZat_CameraControl::SendOrtho()
{
    const float e = orthoScale_ * zoom_;
    Json::Value c(Json::objectValue);
    c["command"] = "setCameraOrtho";
    c["composite"] = compositeId_;
    c["left"] = double(-e * viewportWidth_);
    c["right"] = double(e * viewportWidth_);
    c["bottom"] = double(-e * viewportHeight_);
    c["top"] = double(e * viewportHeight_);
    c["near"] = double(near_);
    c["far"] = double(far_);
    velmar_view::ExecuteJson(c, reply_, contextId_);
}

void cZat_CameraControl::sendProjection()
{
    if (orthographic_)
        SendOrtho();
    else
        SendPerspective();
}

void cZat_CameraControl::SetMode2D(bool on)
{
    mode2D_ = on;
    if (on) {
        savedOrthographic_ = orthographic_;
        orthographic_ = true;
        eye_[0] = 0, eye_[1] = 0, eye_[2] = 250;
        up_[0] = 0, up_[1] = 1, up_[2] = 0;
    } else {
        orthographic_ = savedOrthographic_;
    }
    sendProjection();
    SendLookAt();
}

void cZat_CameraControl::SetViewportSize(int32_t width, int32_t height)
{
    viewportWidth_ = float(width);
    viewportHeight_ = float(height);
    sendProjection();
    SendLookAt();
}

void cZat_CameraControl::SetOrthoScale(float halfWidth, float halfHeight)
{
    orthoScale_ = std::min(halfHeight / viewportHeight_, halfWidth / viewportWidth_);
}

bool cZat_CameraControl::HandleInput(const sZat_PointerInput& in)
{
    const float* o = orientation_;
    switch (in.action) {
    case eZat_ActionPan:
    case eZat_ActionOrbit:
    case eZat_ActionTurn:
        if (mode2D_) {
            const float k = 2.0f * zoom_ * orthoScale_;
            target_[0] += k * in.dx, eye_[0] += k * in.dx;
            target_[1] -= k * in.dy, eye_[1] -= k * in.dy;
            SendLookAt();
            return true;
        }
        if (in.action == eZat_ActionPan) {
            const float f = std::max(0.5f, distance_ / viewportWidth_);
            for (int i = 0; i < 3; ++i) {
                const float off = (in.dx * o[i] - in.dy * up_[i]) * f;
                eye_[i] += off;
                target_[i] += off;
            }
        } else {
            float r[16];
            if (in.action == eZat_ActionOrbit)
                EulerRotation(in.dy * 0.5f * kCamDegToRad, in.dx * 0.5f * kCamDegToRad, 0, r);
            else
                EulerRotation(0, 0, in.dx * 0.5f * kCamDegToRad, r);
            Multiply(orientation_, r, orientation_);
            for (int i = 0; i < 3; ++i)
                eye_[i] = target_[i] + distance_ * o[8 + i];
            float up[3] = {distance_ * o[4], distance_ * o[5], distance_ * o[6]};
            Normalize(up);
            std::memcpy(up_, up, sizeof(up));
        }
        SendLookAt();
        return true;
    case eZat_ActionZoom:
        if (mode2D_) {
            zoom_ += in.dy > 0 ? -0.02f : 0.02f;
            zoom_ = std::min(1.75f, std::max(0.01f, zoom_));
            SendOrtho();
            return true;
        }
        distance_ -= in.dy;
        if (distance_ < 1)
            distance_ = 1;
        for (int i = 0; i < 3; ++i)
            eye_[i] = target_[i] + distance_ * o[8 + i];
        SendLookAt();
        return true;
    case eZat_ActionWheel:
        if (mode2D_) {
            const float ox = (in.x - viewportWidth_ * 0.5f) * 0.3f;
            const float oy = ((viewportHeight_ - in.y) - viewportHeight_ * 0.5f) * 0.3f;
            const float zoom = zoom_ / (in.wheel * 0.125f / 360.0f + 1.0f);
            if (zoom < 0.01f || zoom > 1.75f) {
                zoom_ = std::min(1.75f, std::max(0.01f, zoom));
            } else {
                zoom_ = zoom;
                const float f = zoom_ * orthoScale_ * (in.wheel / 360.0f);
                target_[0] += ox * f, eye_[0] += ox * f;
                target_[1] += oy * f, eye_[1] += oy * f;
            }
            SendLookAt();
            SendOrtho();
            return true;
        } else {
            float n[3], f[3];
            if (!Unproject(in.x, viewportHeight_ - in.y, n, f))
                return false;
            float d[3];
            for (int i = 0; i < 3; ++i)
                d[i] = in.wheel > 0 ? f[i] - n[i] : n[i] - f[i];
            Normalize(d);
            float v[3] = {target_[0] - eye_[0], target_[1] - eye_[1], target_[2] - eye_[2]};
            const float step = 0.1f * std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
            Normalize(v);
            const float c = std::cos(AngleBetween(v, d));
            for (int i = 0; i < 3; ++i) {
                eye_[i] += step * d[i];
                target_[i] += step * d[i] - (c * step) * v[i];
            }
            distance_ -= c * step;
            SendLookAt();
            return true;
        }
    case eZat_ActionZoomRectangle:
        if (!mode2D_ && overlay_)
            overlay_->Update(in);
        return false;
    default:
        return false;
    }
}

void cZat_CameraControl::BeginRectangle(const sZat_PointerInput& in)
{
    if (in.action != eZat_ActionZoomRectangle || mode2D_)
        return;
    rectStart_[0] = in.x;
    rectStart_[1] = viewportHeight_ - in.y;
    if (overlay_)
        overlay_->Show(in.x, in.y);
    rectangleActive_ = true;
}

void cZat_CameraControl::EndRectangle(const sZat_PointerInput& in)
{
    if (in.action != eZat_ActionZoomRectangle && !rectangleActive_)
        return;
    if (overlay_)
        overlay_->Hide();
    rectEnd_[0] = in.x;
    rectEnd_[1] = viewportHeight_ - in.y;
    Json::Value c(Json::objectValue);
    c["command"] = "getElementIntersectingBBox";
    c["composite"] = compositeId_;
    c["x0"] = double(rectStart_[0]);
    c["y0"] = double(rectStart_[1]);
    c["x1"] = double(rectEnd_[0]);
    c["y1"] = double(rectEnd_[1]);
    c["return-occluded-elements"] = true;
    velmar_view::ExecuteJson(c, reply_, contextId_);
    rectangleSent_ = true;
}

void cZat_CameraControl::CancelRectangle()
{
    if (rectangleActive_ && overlay_)
        overlay_->Hide();
    rectangleActive_ = rectangleSent_ = false;
}

void cZat_CameraControl::ZoomToSelection(float x, float y, float z, bool hit)
{
    if (!rectangleActive_ || !rectangleSent_)
        return;
    rectangleActive_ = rectangleSent_ = false;
    if (!hit)
        return;
    const float shift[3] = {x - target_[0], y - target_[1], z - target_[2]};
    for (int i = 0; i < 3; ++i) {
        target_[i] += shift[i];
        eye_[i] += shift[i];
    }
    const float w = std::fabs(rectEnd_[0] - rectStart_[0]);
    const float h = std::fabs(rectEnd_[1] - rectStart_[1]);
    const float factor = w > h ? w / viewportWidth_ : h / viewportHeight_;
    for (int i = 0; i < 3; ++i)
        eye_[i] = target_[i] + factor * (eye_[i] - target_[i]);
    const float d[3] = {eye_[0] - target_[0], eye_[1] - target_[1], eye_[2] - target_[2]};
    distance_ = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    SendLookAt();
}

void cZat_CameraControl::LookAt(const float eye[3], const float target[3], const float up[3])
{
    std::memcpy(eye_, eye, sizeof(eye_));
    std::memcpy(target_, target, sizeof(target_));
    std::memcpy(up_, up, sizeof(up_));
    const float d[3] = {eye_[0] - target_[0], eye_[1] - target_[1], eye_[2] - target_[2]};
    distance_ = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    sendProjection();
    SendLookAt();
}

void cZat_CameraControl::LookAtOriented(const float eye[3], const float target[3], const float up[3])
{
    std::memcpy(eye_, eye, sizeof(eye_));
    std::memcpy(target_, target, sizeof(target_));
    std::memcpy(up_, up, sizeof(up_));
    sendProjection();
    float u[3] = {eye_[0] - target_[0], eye_[1] - target_[1], eye_[2] - target_[2]};
    distance_ = Normalize(u);
    // The orientation is the camera's own frame (right, up, backward as its
    // columns): the transposed rotation of the view matrix. Taking the view
    // matrix itself would mirror the eye through the target.
    float view[16];
    LookAtMatrix(eye_, target_, up_, view);
    float m[16] = {view[0], view[4], view[8], 0, view[1], view[5], view[9], 0,
                   view[2], view[6], view[10], 0, 0, 0, 0, 1};
    SetOrientation(m);
}

void cZat_CameraControl::SetOrientation(const float m[16])
{
    std::memcpy(orientation_, m, sizeof(orientation_));
    for (int i = 0; i < 3; ++i)
        eye_[i] = target_[i] + distance_ * orientation_[8 + i];
    float up[3] = {distance_ * orientation_[4], distance_ * orientation_[5], distance_ * orientation_[6]};
    Normalize(up);
    std::memcpy(up_, up, sizeof(up));
    SendLookAt();
}

void cZat_CameraControl::LookAtFlat(const float eye[3], const float target[3])
{
    std::memcpy(target_, target, sizeof(target_));
    if (mode2D_) {
        eye_[0] = target_[0];
        eye_[1] = target_[1];
        eye_[2] = std::sqrt(target_[0] * target_[0] + target_[1] * target_[1]);
    } else {
        std::memcpy(eye_, eye, sizeof(eye_));
    }
    if (orthographic_) {
        // A target on an axis would divide by zero: such a view keeps its zoom.
        if (target_[0] != 0.0f && target_[1] != 0.0f) {
            float a = viewportWidth_ / (2 * target_[0]);
            if (a < 1)
                a = a + 1;
            float b = viewportHeight_ / (2 * target_[1]);
            if (b < 1)
                b = b * 0.5f + 1;
            zoom_ = mode2D_ ? std::min(a, b) : std::max(a, b) * 1.2f;
        }
        SendOrtho();
    } else {
        SendPerspective();
    }
    const float d[3] = {target_[0] - eye_[0], target_[1] - eye_[1], target_[2] - eye_[2]};
    distance_ = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (mode2D_) {
        up_[0] = 0, up_[1] = 1, up_[2] = 0;
    } else {
        for (int i = 0; i < 3; ++i)
            eye_[i] = target_[i] + distance_ * orientation_[8 + i];
        float up[3] = {orientation_[4], orientation_[5], orientation_[6]};
        Normalize(up);
        std::memcpy(up_, up, sizeof(up));
    }
    SendLookAt();
}

void cZat_CameraControl::GetCamera(float eye[3], float target[3], float up[3]) const
{
    std::memcpy(eye, eye_, sizeof(eye_));
    std::memcpy(target, target_, sizeof(target_));
    std::memcpy(up, up_, sizeof(up_));
}

void cZat_CameraControl::projectionMatrix(bool sendExtents, float P[16]) const
{
    std::fill(P, P + 16, 0.0f);
    float l, r, b, t;
    if (orthographic_ && sendExtents) {
        const float e = orthoScale_ * zoom_;
        l = -e * viewportWidth_, r = e * viewportWidth_, b = -e * viewportHeight_, t = e * viewportHeight_;
    } else {
        t = std::tan(fov_ * 0.5f * kCamDegToRad) * near_;
        r = (viewportWidth_ / viewportHeight_) * t;
        l = -r;
        b = -t;
    }
    if (orthographic_) {
        P[0] = 2 / (r - l);
        P[5] = 2 / (t - b);
        P[10] = -2 / (far_ - near_);
        P[12] = -(r + l) / (r - l);
        P[13] = -(t + b) / (t - b);
        P[14] = -(far_ + near_) / (far_ - near_);
        P[15] = 1;
    } else {
        P[0] = 2 * near_ / (r - l);
        P[5] = 2 * near_ / (t - b);
        P[10] = -(far_ + near_) / (far_ - near_);
        P[11] = -1;
        P[14] = -2 * far_ * near_ / (far_ - near_);
    }
}

bool cZat_CameraControl::Unproject(float x, float y, float nearPoint[3], float farPoint[3], float middle[3]) const
{
    float P[16], V[16], PV[16], M[16];
    projectionMatrix(false, P);
    LookAtMatrix(eye_, target_, up_, V);
    Multiply(P, V, PV);
    Inverse(PV, M);
    const double nx = x / viewportWidth_ * 2 - 1, ny = y / viewportHeight_ * 2 - 1;
    auto at = [&](double z, float out[3]) {
        const double in[4] = {nx, ny, z, 1};
        double r[4];
        TransformPoint(M, in, r);
        if (r[3] == 0)
            return false;
        for (int i = 0; i < 3; ++i)
            out[i] = float(r[i] / r[3]);
        return true;
    };
    if (middle && !at(0, middle))
        return false;
    float n[3], f[3];
    if (!at(-0.9, n) || !at(0.9, f))
        return false;
    std::memcpy(nearPoint, n, sizeof(n));
    std::memcpy(farPoint, f, sizeof(f));
    if (mode2D_) {
        if (middle)
            middle[2] = eye_[2];
        nearPoint[2] = eye_[2];
        farPoint[2] = target_[2];
    }
    return true;
}

bool cZat_CameraControl::Project(const float world[3], float& x, float& y) const
{
    float P[16], V[16], PV[16];
    projectionMatrix(true, P);
    if (!orthographic_) {
        // The perspective the engine was sent: fov and aspect of the viewport.
        const float t = std::tan(fov_ * 0.5f * kCamDegToRad) * near_;
        const float r = (viewportWidth_ / viewportHeight_) * t;
        P[0] = near_ / r;
        P[5] = near_ / t;
    }
    LookAtMatrix(eye_, target_, up_, V);
    Multiply(P, V, PV);
    const double in[4] = {world[0], world[1], world[2], 1};
    double c[4];
    TransformPoint(PV, in, c);
    if (c[3] <= 0)
        return false;
    x = float((c[0] / c[3] + 1) / 2 * viewportWidth_);
    y = float((1 - c[1] / c[3]) / 2 * viewportHeight_);
    return true;
}

void cZat_CameraControl::ScreenToImage(int32_t x, int32_t y, int32_t imageHeight, float out[4]) const
{
    float P[16], V[16], PV[16], M[16];
    projectionMatrix(true, P);
    LookAtMatrix(eye_, target_, up_, V);
    Multiply(P, V, PV);
    Inverse(PV, M);
    const double nx = (x + 0.5) / (viewportWidth_ - 1) * 2 - 1;
    const double ny = (y + 0.5) / (viewportHeight_ - 1) * 2 - 1;
    const double in[4] = {nx, ny, orthographic_ ? 0.79999995 : 0.0, 1};
    double q[4];
    TransformPoint(M, in, q);
    q[1] -= 2 * (eye_[1] - imageHeight * 0.5);
    for (int i = 0; i < 4; ++i)
        out[i] = float(q[i]);
}

} // namespace zatm
