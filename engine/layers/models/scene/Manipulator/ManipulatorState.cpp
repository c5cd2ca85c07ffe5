#include "Manipulator/ManipulatorState.h"

#include <json/value.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "Foundation/Camera.h"
#include "Foundation/Geodesy.h"
#include "Model/ModelData.h"
#include "Render/ContextTypes.h"
#include "Render/MeshResource.h"
#include "ResourceJobs/Handler.h"
#include "Shaders/ModelShader.h"
#include "Tarv/EngineLog.h"
#include "Tarv/JsonReaders.h"

namespace Manipulator {

namespace {

const char* const kStateOwner = "Manipulator";
const char* const kScaleKeys[kModeTypes] = {"translation", "planeTranslation", "location",
                                            "rotation",    "scale",            "frustum"};

} // namespace

// ---------------------------------------------------------------------------
// Names

int32_t axisFromString(const std::string& name)
{
    if (name == "x" || name == "X")
        return 0;
    if (name == "y" || name == "Y")
        return 1;
    if (name == "z" || name == "Z")
        return 2;
    return kNoAxis;
}

// ---------------------------------------------------------------------------
// Geometry

namespace Geometry {

Mat axisFrame(int32_t axis)
{
    const double c = std::cos(M_PI / 2);  // 6.123233995736766e-17, not 0
    Mat m;
    if (axis == 0) {
        // +90 degrees about Y: X -> -Z, Z -> +X.
        m.at(0, 0) = c;
        m.at(0, 2) = 1;
        m.at(2, 0) = -1;
        m.at(2, 2) = c;
    } else if (axis != 2) {
        // -90 degrees about X: Y -> -Z, Z -> +Y.
        m.at(1, 1) = c;
        m.at(1, 2) = 1;
        m.at(2, 1) = -1;
        m.at(2, 2) = c;
    }
    return m;
}

double rayPlaneParameter(const Vec3& planePoint, const Vec3& normal, const Vec3& origin, const Vec3& direction)
{
    const double denominator = normal.dot(direction);
    if (denominator == 0)
        return -1;
    return normal.dot(planePoint - origin) / denominator;
}

double closestLinePoints(const Vec3& p1, const Vec3& d1, const Vec3& p2, const Vec3& d2, double& s, double& t)
{
    const Vec3 w = p1 - p2;
    const double a = d2.dot(d2), b = d1.dot(d1), c = d2.dot(d1), e = d2.dot(w), f = d1.dot(w);
    const double det = a * b - c * c;
    if (det >= 1e-6) {
        s = (e * c - f * a) / det;
        t = (e * b - f * c) / det;
    } else {
        s = 0;
        t = a < c ? f / c : e / a;
    }
    const Vec3 between = w + d1 * s - d2 * t;
    const double length = between.length();
    return length == 0 ? 0 : length;
}

bool rayTorusIntersection(const Vec3& o, const Vec3& d, double R, double r, double& result)
{
    const double R2 = R * R, r2 = r * r;
    double g = o.dot(d);
    const double k = (o.dot(o) - r2 - R2) / 2;
    const double h = R2 * d.z * d.z + g * g + k;
    const double a = R2 * o.z * d.z + k * g;
    const double c0 = (4 * g * g * h - 3 * g * g * g * g - 8 * g * a + 4 * (R2 * o.z * o.z + k * k - r2 * R2)) / 3;
    const double m = (2 * h - 3 * g * g) / 3;
    double q = 2 * g * g * g - 2 * g * h + 2 * a;
    const double p = m * 3 * c0 - m * m * m - q * q;
    const double Q = m * m + c0;
    double u;
    const double disc = p * p - Q * Q * Q;
    if (disc >= 0) {
        const double v = std::cbrt(std::fabs(p) + std::sqrt(disc));
        u = (p < 0 ? -1.0 : 1.0) * std::fabs(Q / v + v);
    } else {
        const double sq = std::sqrt(Q);
        u = 2 * sq * std::cos(std::acos(std::max(-1.0, std::min(1.0, p / (sq * Q)))) / 3);
    }
    const double v = m - u;
    double w = v - 3 * m;
    if (std::fabs(w) >= 1e-4) {
        if (w < 0)
            return false;
        w = std::sqrt(w / 2);
        q = q / w;
    } else {
        const double z = v * v - 3 * c0;
        if (z < 0)
            return false;
        q = std::sqrt(z);
    }
    const double vv = w * w - v;
    double best = std::numeric_limits<double>::max();
    bool found = false;
    const auto take = [&](double t) {
        if (std::isfinite(t) && t > 0 && t < best) {
            best = t;
            found = true;
        }
    };
    if (vv + q > 0) {
        const double s = std::sqrt(vv + q);
        take(-w - s - g);
        take(-w + s - g);
    }
    if (vv - q > 0) {
        const double s = std::sqrt(vv - q);
        take(w - s - g);
        take(w + s - g);
    }
    if (found)
        result = best;
    return found;
}

Mat rotationFromAxisAngle(const Vec3& axis, double angle)
{
    const double s = std::sin(angle / 2);
    double x = axis.x * s, y = axis.y * s, z = axis.z * s, w = std::cos(angle / 2);
    const double len2 = x * x + y * y + z * z + w * w;
    if (std::fabs(len2 - 1) > 1e-5 && len2 > 0) {
        const double inv = 1 / std::sqrt(len2);
        x *= inv;
        y *= inv;
        z *= inv;
        w *= inv;
    }
    Mat m;
    m.at(0, 0) = 1 - 2 * (y * y + z * z);
    m.at(0, 1) = 2 * (x * y - z * w);
    m.at(0, 2) = 2 * (x * z + y * w);
    m.at(1, 0) = 2 * (x * y + z * w);
    m.at(1, 1) = 1 - 2 * (x * x + z * z);
    m.at(1, 2) = 2 * (y * z - x * w);
    m.at(2, 0) = 2 * (x * z - y * w);
    m.at(2, 1) = 2 * (y * z + x * w);
    m.at(2, 2) = 1 - 2 * (x * x + y * y);
    return m;
}

Mat translation(const Vec3& t)
{
    Mat m;
    m[12] = t.x;
    m[13] = t.y;
    m[14] = t.z;
    return m;
}

Mat uniformScale(double s)
{
    Mat m;
    m[0] = m[5] = m[10] = s;
    return m;
}

Vec3 transformPoint(const Mat& m, const Vec3& p)
{
    return {m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12], m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
            m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]};
}

Vec3 transformDirection(const Mat& m, const Vec3& d)
{
    return {m[0] * d.x + m[4] * d.y + m[8] * d.z, m[1] * d.x + m[5] * d.y + m[9] * d.z,
            m[2] * d.x + m[6] * d.y + m[10] * d.z};
}

bool rayHitPoint(const double box[6], const Vec3& origin, const Vec3& direction, Vec3& hit)
{
    const double o[3] = {origin.x, origin.y, origin.z}, d[3] = {direction.x, direction.y, direction.z};
    bool inside = true;
    for (int k = 0; k < 3; ++k)
        inside = inside && o[k] >= box[k] && o[k] <= box[k + 3];
    if (inside) {
        hit = origin;
        return true;
    }
    double tmin = 0, tmax = std::numeric_limits<double>::max();
    for (int k = 0; k < 3; ++k) {
        if (d[k] == 0) {
            if (o[k] < box[k] || o[k] > box[k + 3])
                return false;
            continue;
        }
        double t0 = (box[k] - o[k]) / d[k], t1 = (box[k + 3] - o[k]) / d[k];
        if (t0 > t1)
            std::swap(t0, t1);
        tmin = std::max(tmin, t0);
        tmax = std::min(tmax, t1);
        if (tmin > tmax)
            return false;
    }
    hit = origin + direction * tmin;
    return true;
}

} // namespace Geometry

// ---------------------------------------------------------------------------
// Handles and custom models

void Handle::setDrawn(bool on)
{
    if (on)
        mesh.stateFlags |= Tarv::IRender::Renderable::kReady;
    else
        mesh.stateFlags &= ~Tarv::IRender::Renderable::kReady;
}

void Handle::setGlow(bool on)
{
    if (on)
        mesh.renderReasonMask |= Render::RenderReason::GLOW;
    else
        mesh.renderReasonMask &= ~static_cast<uint32_t>(Render::RenderReason::GLOW);
}

bool Handle::glows() const
{
    return (mesh.renderReasonMask & Render::RenderReason::GLOW) != 0;
}

namespace {

} // namespace

// The two shading records of one custom handle: its own look, and the
// selection colour over every material while it is held.
struct CustomHandleModel::Shading {
    Model::ShadingRecord normal;
    Model::ShadingRecord selected;
};

namespace {

Model::GltfBatchInfo* handleBatchInfo(Render::MeshBatch& batch)
{
    if (batch.material.shaderType != Render::ShaderTypeName::model && batch.material.style == nullptr)
        return nullptr;
    return static_cast<Model::GltfBatchInfo*>(const_cast<void*>(batch.material.style));
}

} // namespace

CustomHandleModel::CustomHandleModel(std::shared_ptr<Model::ModelData> m, const float selectionColor[4])
    : model(std::move(m)), shading_(std::make_unique<Shading>())
{
    std::copy(selectionColor, selectionColor + 4, material.color);
    shading_->selected.overrideMaterial = true;
    shading_->selected.selected = true;
    std::copy(selectionColor, selectionColor + 4, shading_->selected.overrideColor);
    if (model)
        model->shadingRecord = &shading_->normal;
}

CustomHandleModel::~CustomHandleModel()
{
    release();
}

void CustomHandleModel::release()
{
    if (!model)
        return;
    // The shading records go with this object; the model may outlive it in
    // the resource manager's hands.
    model->shadingRecord = nullptr;
    if (Resource::ManagerLink* link = Resource::managerLink())
        link->cancel(model);
    model.reset();
}

bool CustomHandleModel::isLoaded() const
{
    return model && model->getState() == Resource::Handler::Active;
}

bool CustomHandleModel::pick(const double origin[3], const double direction[3], double hit[3]) const
{
    if (!isLoaded())
        return false;
    for (const auto& meshPtr : model->meshes) {
        const auto* mesh = dynamic_cast<const Model::GltfRenderableMesh*>(meshPtr.get());
        if (!mesh)
            continue;
        double d2 = 0;
        bool empty = false;
        for (int k = 0; k < 3; ++k) {
            if (mesh->bounds[k] == std::numeric_limits<double>::max()) {
                empty = true;
                break;
            }
            const double c = std::min(std::max(origin[k], mesh->bounds[k]), mesh->bounds[k + 3]);
            d2 += (c - origin[k]) * (c - origin[k]);
        }
        if (empty || !std::isfinite(std::sqrt(d2)))
            continue;
        Vec3 entry;
        if (!Geometry::rayHitPoint(mesh->bounds, {origin[0], origin[1], origin[2]},
                                   {direction[0], direction[1], direction[2]}, entry))
            continue;
        double normal[3], uv[2];
        int32_t batch = -1;
        if (mesh->intersectRay(origin, direction, hit, normal, uv, batch))
            return true;
    }
    return false;
}

void CustomHandleModel::setHighlight(bool on)
{
    if (!model)
        return;
    for (const auto& mesh : model->meshes) {
        if (!mesh)
            continue;
        if (on)
            mesh->renderReasonMask |= Render::RenderReason::GLOW;
        else
            mesh->renderReasonMask &= ~static_cast<uint32_t>(Render::RenderReason::GLOW);
        for (Render::MeshBatch& b : mesh->batches)
            if (Model::GltfBatchInfo* info = handleBatchInfo(b)) {
                info->settings = on ? &shading_->selected : &shading_->normal;
                info->programSetIndex = -1;
                info->declarationIndex = -1;
            }
    }
}

// ---------------------------------------------------------------------------
// State

ManipulatorState::ManipulatorState()
{
    static const float kAxisColors[3][4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}};
    for (auto& row : handles)
        for (int a = 0; a < 3; ++a) {
            std::copy(kAxisColors[a], kAxisColors[a] + 4, row[a].color);
            std::copy(kAxisColors[a], kAxisColors[a] + 4, row[a].savedColor);
        }
}

bool ManipulatorState::validHandle(int32_t axis, int32_t modeType)
{
    return modeType >= 0 && modeType < kModeTypes && axis >= 0 && axis < 3;
}

void ManipulatorState::configure(const Json::Value& params, Json::Value& reply)
{
    const char* c = "configure";
    json_Real_Opt(reply, params, kStateOwner, c, "size", size);
    json_Bool_Opt(reply, params, kStateOwner, c, "zoom-scale", zoomScale);
    json_Bool_Opt(reply, params, kStateOwner, c, "always-visible", alwaysVisible);
    json_Bool_Opt(reply, params, kStateOwner, c, "follow-geocentric-globe", followGeocentricGlobe);
    static const char* const kColorKeys[3] = {"color-x", "color-y", "color-z"};
    for (int t = 0; t < kModeTypes; ++t) {
        bool any = false;
        for (int a = 0; a < 3; ++a)
            if (Tarv::findMember(params, kColorKeys[a])) {
                json_Color(reply, params, kStateOwner, c, kColorKeys[a], handles[t][a].color);
                any = true;
            }
        if (any)
            for (int a = 0; a < 3; ++a)
                setHandleColor(a, t, handles[t][a].color);
    }
    if (Tarv::findMember(params, "selected-color"))
        json_Color(reply, params, kStateOwner, c, "selected-color", selectedColor);
    json_Bool_Opt(reply, params, kStateOwner, c, "use-selected-color", useSelectedColor);
    json_Bool_Opt(reply, params, kStateOwner, c, "use-selected-glow", useSelectedGlow);
    json_Bool_Opt(reply, params, kStateOwner, c, "location-use-z-axis", locationUseZAxis);
    json_Float_Opt(reply, params, kStateOwner, c, "unselected-alpha", unselectedAlpha);
    json_Bool_Opt(reply, params, kStateOwner, c, "use-model-shader", useModelShader);
    json_Bool_Opt(reply, params, kStateOwner, c, "show-rotation-arc", showRotationArc);
    bool flat = !smoothShading;
    json_Bool_Opt(reply, params, kStateOwner, c, "flat-shading", flat);
    if (flat)
        smoothShading = false;
    if (const Json::Value* o = Tarv::findMember(params, "orientation"))
        if (o->isArray() && o->size() == 16)
            json_RealArray_Opt(reply, params, kStateOwner, c, "orientation", orientation.m, 16);

    // Per-mode-type scales. A member of a type that is no number is reported
    // and skipped, rather than ending the command half-way.
    const auto readScales = [&](const char* key, double* out, bool withPlane) {
        const Json::Value* v = Tarv::findMember(params, key);
        if (!v || v->isNull())
            return;
        if (!v->isObject()) {
            Tarv::reportError(reply, Tarv::LogError, "%s->%s: '%s' must be an object of numbers.", kStateOwner, c, key);
            return;
        }
        for (int t = 0; t < kModeTypes; ++t) {
            if (t == PlaneTranslation && !withPlane)
                continue;
            const Json::Value* member = Tarv::findMember(*v, kScaleKeys[t]);
            if (!member)
                continue;
            if (!(member->isNumeric() || member->isBool() || member->isNull())) {
                Tarv::reportError(reply, Tarv::LogError, "%s->%s: '%s.%s' must be a number.", kStateOwner, c, key,
                                  kScaleKeys[t]);
                continue;
            }
            out[t] = static_cast<double>(member->asFloat());
        }
    };
    readScales("mesh-scale", meshScale, true);
    readScales("hit-scale", hitScale, false);

    callbackFields = AllFields;
    if (const Json::Value* fields = Tarv::findMember(params, "callback-fields"))
        if (fields->isArray()) {
            static const char* const kFieldNames[8] = {"height",      "longitude", "latitude", "matrix",
                                                       "orientation", "position",  "scale",    "type"};
            callbackFields = 0;
            for (const Json::Value& f : *fields) {
                if (!f.isString())
                    continue;
                for (int bit = 0; bit < 8; ++bit)
                    if (f.asString() == kFieldNames[bit])
                        callbackFields |= 1 << bit;
            }
        }
}

void ManipulatorState::setPosition(const Vec3& p)
{
    position = p;
    const double ecef[3] = {p.x, p.y, p.z};
    Foundation::Geodesy::ecefToGeodetic(ecef, geodeticPosition);
    recomputeLocalFrame();
    updateTransforms();
}

void ManipulatorState::recomputeLocalFrame()
{
    localFrame.setIdentity();
    const double length = position.length();
    if (!followGeocentricGlobe || !geocentric || !(length > 10))
        return;
    const Vec3 up = position / length;
    Vec3 east{-up.y, up.x, 0};
    if (east.length() != 0)
        east = east.normalized();
    const Vec3 north = up.cross(east);
    const Vec3 columns[3] = {east, north, up};
    for (int c = 0; c < 3; ++c) {
        localFrame.at(0, c) = columns[c].x;
        localFrame.at(1, c) = columns[c].y;
        localFrame.at(2, c) = columns[c].z;
    }
}

void ManipulatorState::updateTransforms()
{
    const Mat T = Geometry::translation(position);
    const Mat S = Geometry::uniformScale(effectiveSize);
    transform = T;
    gizmoMatrix = T * localFrame * orientation * S;
    locationGizmoMatrix = T * localFrame * innerOrientation * S;
}

void ManipulatorState::update(const Foundation::Camera& camera, bool geocentricComposite)
{
    effectiveSize = size;
    viewMatrix = camera.view;
    if (zoomScale)
        effectiveSize = size * (camera.eye - position).length();
    if (geocentricComposite != geocentric) {
        geocentric = geocentricComposite;
        recomputeLocalFrame();
    }
    updateTransforms();
}

void ManipulatorState::setHandleColor(int32_t axis, int32_t modeType, const float color[4])
{
    if (!validHandle(axis, modeType))
        return;
    for (Render::MeshBatch& b : handles[modeType][axis].mesh.batches)
        std::copy(color, color + 4, b.material.color);
}

void ManipulatorState::select(int32_t axis, int32_t modeType)
{
    selectedAxis = axis;
    if (!validHandle(axis, modeType)) {
        selectionChanged = true;
        return;
    }
    if (unselectedAlpha < 1.0f) {
        for (int t = 0; t < kModeTypes; ++t)
            for (int a = 0; a < 3; ++a) {
                Handle& h = handles[t][a];
                for (Render::MeshBatch& b : h.mesh.batches)
                    b.material.blendMode = 1;
                h.color[3] = unselectedAlpha;
                if (unselectedAlpha < 0.01f)
                    h.setDrawn(false);
                setHandleColor(a, t, h.color);
            }
        if (unselectedAlpha < 0.01f)
            handles[modeType][axis].setDrawn(true);
    }
    Handle& selected = handles[modeType][axis];
    if (selected.customModel) {
        selected.customModel->setHighlight(true);
        selectionChanged = true;
        return;
    }
    if (useSelectedColor) {
        selected.setDrawn(true);
        std::copy(selected.color, selected.color + 3, selected.savedColor);
        selected.savedColor[3] = 1.0f;
        for (Render::MeshBatch& b : selected.mesh.batches)
            b.material.blendMode = 0;
        setHandleColor(axis, modeType, selectedColor);
    }
    if (useSelectedGlow)
        selected.setGlow(true);
    selectionChanged = true;
}

void ManipulatorState::deselect(int32_t modeType)
{
    const bool known = validHandle(selectedAxis, modeType);
    if (unselectedAlpha < 1.0f && known) {
        // Without a saved colour (no selection colour in use) the handles
        // return to full opacity.
        const float alpha = useSelectedColor ? handles[modeType][selectedAxis].savedColor[3] : 1.0f;
        for (int t = 0; t < kModeTypes; ++t)
            for (int a = 0; a < 3; ++a) {
                Handle& h = handles[t][a];
                for (Render::MeshBatch& b : h.mesh.batches)
                    b.material.blendMode = 0;
                h.color[3] = alpha;
                if (!h.mesh.batches.empty())
                    h.setDrawn(true);
                setHandleColor(a, t, h.color);
            }
    }
    if (known) {
        Handle& h = handles[modeType][selectedAxis];
        if (h.customModel) {
            h.customModel->setHighlight(false);
        } else {
            setHandleColor(selectedAxis, modeType, useSelectedColor ? h.savedColor : h.color);
            h.setGlow(false);
        }
    }
    selectedAxis = kNoAxis;
    selectionChanged = true;
}

void ManipulatorState::setAxisVisible(int32_t axis, int32_t modeType, bool visible)
{
    if (validHandle(axis, modeType))
        handles[modeType][axis].visible = visible;
}

void ManipulatorState::setCustomModel(int32_t axis, int32_t modeType, std::shared_ptr<Model::ModelData> model,
                                      bool billboard, const float offset[3], const float selectionColor[4])
{
    if (!validHandle(axis, modeType))
        return;
    Handle& h = handles[modeType][axis];
    h.customModel = std::make_unique<CustomHandleModel>(std::move(model), selectionColor);
    h.visible = true;
    h.billboard = billboard;
    std::copy(offset, offset + 3, h.offset);
}

void ManipulatorState::setMovementLimiter(const double min[3], const double max[3])
{
    limiterEnabled = true;
    std::copy(min, min + 3, limiterMin);
    std::copy(max, max + 3, limiterMax);
}

void ManipulatorState::applyMovementLimiter(Vec3& p) const
{
    if (!limiterEnabled)
        return;
    double* c[3] = {&p.x, &p.y, &p.z};
    for (int k = 0; k < 3; ++k) {
        if (!(*c[k] >= limiterMin[k]))
            *c[k] = limiterMin[k];
        if (*c[k] > limiterMax[k])
            *c[k] = limiterMax[k];
    }
}

bool ManipulatorState::takeChanged()
{
    const bool was = changed;
    changed = false;
    return was;
}

bool ManipulatorState::takeSelectionChanged()
{
    const bool was = selectionChanged;
    selectionChanged = false;
    return was;
}

void ManipulatorState::resetHandles()
{
    for (auto& row : handles)
        for (Handle& h : row) {
            h.mesh.batches.clear();
            h.setDrawn(false);
            h.meshData.reset();
            h.customModel.reset();
        }
}

} // namespace Manipulator
