#include "Manipulator/ManipulatorModes.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Compositing/Composite.h"
#include "Model/ModelData.h"
#include "Render/ContextTypes.h"
#include "context/IContext.h"
#include "Render/MeshResource.h"
#include "Render/RenderList.h"
#include "RenderCore/IDevice.h"
#include "Tarv/EngineLog.h"
#include "Tarv/IBaseLayer.h"

namespace Manipulator {

namespace {

using MeshGeometry = Render::MeshUtils::Geometry;
namespace G = ::Manipulator::Geometry;

constexpr double kModeFar = std::numeric_limits<double>::max();
constexpr int32_t kCullBack = 0;
constexpr int32_t kCullNone = 2;
const char* const kModeNames[kModeTypes] = {"translation", "planeTranslation", "location",
                                            "rotation",    "scale",            "frustum"};
const float kLocationGround[4] = {1.0f, 0.5f, 0.0f, 1.0f};
const float kLocationVertical[4] = {0.75f, 0.15f, 0.25f, 1.0f};

Vec3 unitAxis(int32_t axis)
{
    return {axis == 0 ? 1.0 : 0.0, axis == 1 ? 1.0 : 0.0, axis == 2 ? 1.0 : 0.0};
}

Mat scaled(double x, double y, double z)
{
    Mat m;
    m[0] = x;
    m[5] = y;
    m[10] = z;
    return m;
}

void boxAround(const Vec3& centre, const Vec3& half, double out[6])
{
    out[0] = centre.x - half.x;
    out[1] = centre.y - half.y;
    out[2] = centre.z - half.z;
    out[3] = centre.x + half.x;
    out[4] = centre.y + half.y;
    out[5] = centre.z + half.z;
}

Mat inverseOf(const Mat& m)
{
    Mat out;
    if (!m.getInverse(out))
        out.setIdentity();
    return out;
}

} // namespace

// ---------------------------------------------------------------------------
// Base

Mode::Mode(ManipulatorState& s) : state(&s) {}

Mode::~Mode() = default;

const char* Mode::typeToString(int32_t type)
{
    return type >= 0 && type < kModeTypes ? kModeNames[type] : "none";
}

int32_t Mode::typeFromString(const std::string& name)
{
    for (int32_t i = 0; i < kModeTypes; ++i)
        if (name == kModeNames[i])
            return i;
    return None;
}

void Mode::ensureBuilt(int32_t ownerId)
{
    if (built)
        return;
    if (!buildMeshes(ownerId))
        Tarv::printMessage(Tarv::LogWarning, nullptr, "Failed to generate Manipulator mesh");
    built = true;
}

void Mode::setupBatch(Render::MeshBatch& batch) const
{
    const bool lit = state->smoothShading;
    batch.streamStrides[0] = lit ? 28 : 16;
    batch.normalBuffer = batch.vertexBuffers[0];
}

bool Mode::clearHandles()
{
    const int32_t t = type();
    if (t < 0 || t >= kModeTypes)
        return true;
    for (Handle& h : state->handles[t]) {
        h.mesh.batches.clear();
        h.setDrawn(false);
        h.meshData.reset();  // the mesh resource frees the buffers on the render thread
    }
    return true;
}

void Mode::appendBatch(Handle& handle, const MeshGeometry& geometry, int32_t cullMode, const float* color) const
{
    Render::MeshBatch batch;
    if (Render::IContext* context = Render::IContext::current())
        if (Tarv::RenderCore::IDevice* device = context->getDevice())
            Render::MeshUtils::fillBatch(batch, geometry, *device);
    batch.material.depthTest = true;
    batch.material.depthWrite = true;
    batch.material.cullMode = cullMode;
    const float* c = color ? color : handle.color;
    std::copy(c, c + 4, batch.material.color);
    setupBatch(batch);
    handle.mesh.batches.push_back(batch);
}

void Mode::finishHandle(Handle& handle, int32_t ownerId) const
{
    handle.mesh.editModelMatrix().setIdentity();
    handle.mesh.renderableType = state->smoothShading ? 4 : 1;
    handle.setDrawn(true);
    // The mesh resource owns the device buffers from here on.
    handle.meshData = Render::MeshResource::create(ownerId, handle.mesh, false);
}

void Mode::render(const Tarv::LayerRenderArgs& args, int32_t renderValue)
{
    const int32_t t = type();
    if (t < 0 || t >= kModeTypes)
        return;
    for (int a = 0; a < 3; ++a) {
        Handle& h = state->handles[t][a];
        if (!h.visible)
            continue;
        if (h.customModel) {
            if (!h.customModel->isLoaded())
                continue;
            const Mat B = G::uniformScale(state->effectiveSize) * G::translation({h.offset[0], h.offset[1], h.offset[2]});
            Mat M;
            if (h.billboard) {
                Mat R = inverseOf(state->viewMatrix);
                R[12] = R[13] = R[14] = 0;
                M = B * R;
                const Mat placed = state->localFrame * state->orientation * B;
                M[12] = placed[12];
                M[13] = placed[13];
                M[14] = placed[14];
            } else {
                M = state->localFrame * state->orientation * B;
            }
            h.customModel->model->update();  // textures that arrived since
            for (const auto& mesh : h.customModel->model->meshes) {
                if (!mesh)
                    continue;
                mesh->setParentMatrix(G::translation(state->position) * M);
                if (state->alwaysVisible)
                    for (Render::MeshBatch& b : mesh->batches)
                        b.material.depthTest = false;
                if (mesh->stateFlags & Tarv::IRender::Renderable::kReady)
                    args.renderList.add(mesh.get(), renderValue, 1.0f, 0);
            }
            h.customModel->model->updateBounds();  // picks test the placed boxes
            continue;
        }
        h.mesh.setModelMatrix(t == Location ? state->locationGizmoMatrix : state->gizmoMatrix);
        if (!h.drawn())
            continue;
        if (state->alwaysVisible) {
            for (Render::MeshBatch& b : h.mesh.batches)
                b.material.depthWrite = false;
            // A copy that shows where the scene hides the handle.
            auto overlay = std::make_unique<Render::RenderableMesh>();
            overlay->batches = h.mesh.batches;
            overlay->setModelMatrix(h.mesh.modelMatrix());
            overlay->setParentMatrix(h.mesh.parentMatrix());
            overlay->renderableType = h.mesh.renderableType;
            overlay->renderReasonMask = h.mesh.renderReasonMask;
            overlay->stateFlags = h.mesh.stateFlags;
            for (Render::MeshBatch& b : overlay->batches) {
                b.material.depthFunc = 7;
                b.material.blendMode = 3;
                b.material.depthTest = true;
            }
            overlays[a] = std::move(overlay);
            args.renderList.add(overlays[a].get(), renderValue, 1.0f, 0);
        }
        args.renderList.add(&h.mesh, renderValue, 1.0f, 0);
    }
}

bool Mode::unproject(Compositing::Composite& composite, Vec3& origin, Vec3& direction) const
{
    double p[3], d[3];
    if (!composite.unprojectScreenPoint(windowPoint[0], windowPoint[1], windowPoint[2], p, d, false))
        return false;
    origin = {p[0], p[1], p[2]};
    direction = {d[0], d[1], d[2]};
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

void Mode::localRay(const Mat& inverse, const Vec3& origin, const Vec3& direction, Vec3& o, Vec3& d)
{
    o = G::transformPoint(inverse, origin);
    d = G::transformDirection(inverse, direction);
    if (d.length() != 0)
        d = d.normalized();
}

Vec3 Mode::toWorld(const Vec3& local) const
{
    return G::transformDirection(state->localFrame * state->orientation, local);
}

double Mode::cameraDistance(const Compositing::Composite& composite, const Vec3& p)
{
    return (composite.camera.eye - p).length();
}

bool Mode::pickCustom(const Handle& handle, const Mat& inverse, const Vec3& origin, const Vec3& direction,
                      Vec3& localHit)
{
    const double o[3] = {origin.x, origin.y, origin.z}, d[3] = {direction.x, direction.y, direction.z};
    double hit[3];
    if (!handle.customModel->pick(o, d, hit))
        return false;
    localHit = G::transformPoint(inverse, {hit[0], hit[1], hit[2]});
    return true;
}

// ---------------------------------------------------------------------------
// Translation

TranslationMode::~TranslationMode()
{
    clearHandles();
}

bool TranslationMode::buildMeshes(int32_t ownerId)
{
    const bool normals = state->smoothShading;
    auto& row = state->handles[Translation];
    for (int i = 0; i < 3; ++i)
        row[i].mesh.renderReasonMask &= ~static_cast<uint32_t>(Render::RenderReason::SHADOWPASS);
    for (int i = 0; i < 3; ++i) {
        const Mat m = G::axisFrame(i) * scaled(0.008, 0.008, 1);
        appendBatch(row[i], Render::MeshUtils::cylinderGeometry(20, 1, m.m, normals), kCullBack, nullptr);
    }
    for (int i = 0; i < 3; ++i) {
        const Mat m = G::axisFrame(i) * G::translation({0, 0, 1}) * scaled(0.03, 0.03, 1);
        appendBatch(row[i], Render::MeshUtils::coneGeometry(10, 0.2, m.m, normals), kCullNone, nullptr);
    }
    const double hs = state->hitScale[Translation];
    for (int i = 0; i < 3; ++i) {
        const Vec3 a = unitAxis(i);
        const double w = hs * 0.008;
        shaftBoxes[i][0] = std::min(0.0, a.x) - w;
        shaftBoxes[i][1] = std::min(0.0, a.y) - w;
        shaftBoxes[i][2] = std::min(0.0, a.z) - w;
        shaftBoxes[i][3] = std::max(0.0, a.x) + w;
        shaftBoxes[i][4] = std::max(0.0, a.y) + w;
        shaftBoxes[i][5] = std::max(0.0, a.z) + w;
        const double h = hs * 0.03;
        boxAround(a * 1.1, {h, h, h}, headBoxes[i]);
    }
    for (Handle& h : row)
        finishHandle(h, ownerId);
    return true;
}

bool TranslationMode::pick(const Tarv::LayerInputEvent& event, Compositing::Composite& composite, double& distance,
                           int32_t& axis)
{
    windowPoint[0] = event.x;
    windowPoint[1] = event.y;
    windowPoint[2] = 0;
    Vec3 origin, direction;
    if (!unproject(composite, origin, direction))
        return false;
    const Mat inverse = inverseOf(state->gizmoMatrix);
    Vec3 o, d;
    localRay(inverse, origin, direction, o, d);
    double best = kModeFar;
    int32_t found = kNoAxis;
    for (int i = 0; i < 3; ++i) {
        const Handle& h = state->handles[Translation][i];
        if (!h.visible)
            continue;
        Vec3 hit;
        if (h.customModel) {
            if (!pickCustom(h, inverse, origin, direction, hit))
                continue;
        } else if (!G::rayHitPoint(shaftBoxes[i], o, d, hit) && !G::rayHitPoint(headBoxes[i], o, d, hit)) {
            continue;
        }
        const double dist = (o - hit).length();
        if (best <= dist)
            continue;
        startPosition = state->position;
        pressInverse = inverse;
        double s = 0, t = 0;
        G::closestLinePoints(o, d, {0, 0, 0}, unitAxis(i), s, t);
        startAxisParameter = t;
        best = dist;
        found = i;
    }
    if (found == kNoAxis)
        return false;
    distance = best;
    axis = found;
    return true;
}

bool TranslationMode::drag(const Tarv::LayerInputEvent& event, Compositing::Composite& composite)
{
    windowPoint[0] -= event.z;
    windowPoint[1] -= event.w;
    Vec3 origin, direction, o, d;
    if (!unproject(composite, origin, direction))
        return true;
    localRay(pressInverse, origin, direction, o, d);
    const int32_t selected = state->selectedAxis;
    if (selected < 0 || selected > 2)
        return true;
    const Vec3 a = unitAxis(selected);
    Vec3 n = o.cross(a).cross(a);
    if (n.length() != 0)
        n = n.normalized();
    const double denominator = n.dot(d);
    if (denominator == 0)
        return true;  // the ray runs within the drag plane: no defined point
    const double t = (a - o).dot(n) / denominator;
    const double s = (o + d * t).dot(a);
    double delta;
    if (state->zoomScale)
        delta = (cameraDistance(composite, startPosition) * s -
                 startAxisParameter * cameraDistance(composite, state->position)) *
                state->size;
    else
        delta = (s - startAxisParameter) * state->size;
    Vec3 p = startPosition + toWorld(a) * delta;
    if (selected != 2 && composite.isGeocentric() && state->followGeocentricGlobe) {
        const Mat& q = state->orientation;
        const bool plain = q[0] + q[4] + q[8] + q[12] == 1 && q[1] + q[5] + q[9] + q[13] == 1 &&
                           q[2] + q[6] + q[10] + q[14] == 1;
        if (plain) {
            const double start[3] = {startPosition.x, startPosition.y, startPosition.z}, now[3] = {p.x, p.y, p.z};
            double gs[3], gp[3], back[3];
            composite.projectedToGlobal(start, gs);
            composite.projectedToGlobal(now, gp);
            gs[selected] = gp[selected];
            composite.globalToProjected(gs, back);
            p = {back[0], back[1], back[2]};
            state->applyMovementLimiter(p);
            if (std::fabs(a.dot(d)) < 0.998 && t > 0) {
                startPosition = p;
                startAxisParameter = s;
            }
        }
    } else {
        state->applyMovementLimiter(p);
    }
    if (std::fabs(a.dot(d)) < 0.998 && t > 0 && std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z))
        state->setPosition(p);
    return true;
}

// ---------------------------------------------------------------------------
// Plane translation

PlaneTranslationMode::~PlaneTranslationMode()
{
    clearHandles();
}

bool PlaneTranslationMode::buildMeshes(int32_t ownerId)
{
    const bool normals = state->smoothShading;
    auto& row = state->handles[PlaneTranslation];
    const uint32_t cleared = Render::RenderReason::SHADOWPASS | Render::RenderReason::LIGHTACCUMULATION |
                             Render::RenderReason::LIGHTFOG;
    for (int i = 0; i < 3; ++i) {
        row[i].mesh.renderReasonMask &= ~cleared;
        const Mat m = inverseOf(G::axisFrame(i)) * G::translation({0.3, 0.3, 0}) * G::uniformScale(0.1);
        appendBatch(row[i], Render::MeshUtils::quadGeometry(m.m, normals), kCullNone, nullptr);
        const Vec3 corners[4] = {{-1, -1, -0.05}, {1, -1, 0}, {1, 1, 0.05}, {-1, 1, 0}};
        double* box = squareBoxes[i];
        box[0] = box[1] = box[2] = kModeFar;
        box[3] = box[4] = box[5] = -kModeFar;
        for (const Vec3& c : corners) {
            const Vec3 p = G::transformPoint(m, c);
            const double v[3] = {p.x, p.y, p.z};
            for (int k = 0; k < 3; ++k) {
                box[k] = std::min(box[k], v[k]);
                box[k + 3] = std::max(box[k + 3], v[k]);
            }
        }
    }
    for (Handle& h : row)
        finishHandle(h, ownerId);
    return true;
}

bool PlaneTranslationMode::pick(const Tarv::LayerInputEvent& event, Compositing::Composite& composite,
                                double& distance, int32_t& axis)
{
    windowPoint[0] = event.x;
    windowPoint[1] = event.y;
    windowPoint[2] = 0;
    Vec3 origin, direction;
    if (!unproject(composite, origin, direction))
        return false;
    const Mat inverse = inverseOf(state->gizmoMatrix);
    Vec3 o, d;
    localRay(inverse, origin, direction, o, d);
    double best = kModeFar;
    int32_t found = kNoAxis;
    for (int i = 0; i < 3; ++i) {
        const Handle& h = state->handles[PlaneTranslation][i];
        if (!h.visible)
            continue;
        Vec3 hit;
        if (h.customModel ? !pickCustom(h, inverse, origin, direction, hit) : !G::rayHitPoint(squareBoxes[i], o, d, hit))
            continue;
        const double dist = (o - hit).length();
        if (!(dist < best))
            continue;
        startPosition = state->position;
        pressInverse = inverse;
        const double t = G::rayPlaneParameter({0, 0, 0}, unitAxis(i), o, d);
        startHit = o + d * t;
        best = dist;
        found = i;
    }
    if (found == kNoAxis)
        return false;
    distance = best;
    axis = found;
    return true;
}

namespace {

// The shared ground-plane drag of the plane-translation and location modes.
bool planeDrag(const Vec3& o, const Vec3& d, const Vec3& normal, const Vec3& startHit, const Vec3& startPosition,
               const ManipulatorState& state, const Compositing::Composite& composite, const Vec3& worldX,
               const Vec3& worldY, const Vec3& worldZ, Vec3& p)
{
    const double t = G::rayPlaneParameter({0, 0, 0}, normal, o, d);
    if (!(t > 0))
        return false;
    const Vec3 h = o + d * t;
    Vec3 delta = h - startHit;
    if (state.zoomScale) {
        const double d0 = (composite.camera.eye - (startHit + startPosition)).length();
        const double d1 = (composite.camera.eye - (h + state.position)).length();
        delta = h * d0 - startHit * d1;
    }
    p = startPosition + (worldX * delta.x + worldY * delta.y + worldZ * delta.z) * state.size;
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

} // namespace

bool PlaneTranslationMode::drag(const Tarv::LayerInputEvent& event, Compositing::Composite& composite)
{
    windowPoint[0] -= event.z;
    windowPoint[1] -= event.w;
    Vec3 origin, direction, o, d;
    if (!unproject(composite, origin, direction))
        return true;
    localRay(pressInverse, origin, direction, o, d);
    const int32_t selected = state->selectedAxis;
    if (selected < 0 || selected > 2)
        return true;
    Vec3 p;
    if (planeDrag(o, d, unitAxis(selected), startHit, startPosition, *state, composite, toWorld({1, 0, 0}),
                  toWorld({0, 1, 0}), toWorld({0, 0, 1}), p)) {
        state->applyMovementLimiter(p);
        state->setPosition(p);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Location

LocationMode::LocationMode(ManipulatorState& s) : Mode(s), verticalPart(s.locationUseZAxis) {}

LocationMode::~LocationMode()
{
    clearHandles();
}

bool LocationMode::buildMeshes(int32_t ownerId)
{
    const bool normals = state->smoothShading;
    auto& row = state->handles[Location];
    const double ms = state->meshScale[Location];
    const uint32_t cleared = Render::RenderReason::DEPTHPASS | Render::RenderReason::DEPTHNORMALPASS;
    row[0].mesh.renderReasonMask &= ~cleared;
    appendBatch(row[0], Render::MeshUtils::sphereGeometry(10, 10, G::uniformScale(0.05 * ms).m, normals), kCullNone,
                kLocationGround);
    const Mat stem = G::translation({0, 0, 0.01 * ms - 1}) * scaled(0.01 * ms, 0.01 * ms, 1);
    appendBatch(row[0], Render::MeshUtils::cylinderGeometry(10, 1 - 0.005 * ms, stem.m, normals), kCullNone,
                kLocationGround);
    const Mat tip = G::translation({0, 0, 0.01 * ms - 1}) * scaled(0.01 * ms, 0.01 * ms, -1);
    appendBatch(row[0], Render::MeshUtils::coneGeometry(10, 0.01 * ms, tip.m, normals), kCullNone, kLocationGround);
    const double hs = state->hitScale[Location];
    boxAround({0, 0, 0}, {hs * 0.05 * ms, hs * 0.05 * ms, hs * 0.05 * ms}, groundBox);
    finishHandle(row[0], ownerId);
    if (verticalPart) {
        row[2].mesh.renderReasonMask &= ~cleared;
        const Mat vstem = G::translation({0, 0, 0.05 * ms}) * scaled(0.01 * ms, 0.01 * ms, 1);
        appendBatch(row[2], Render::MeshUtils::cylinderGeometry(10, 0.1 * ms, vstem.m, normals), kCullNone,
                    kLocationVertical);
        const Mat cone = G::translation({0, 0, 0.15 * ms}) * scaled(0.05 * ms, 0.05 * ms, 1);
        appendBatch(row[2], Render::MeshUtils::coneGeometry(10, 0.1 * ms, cone.m, normals), kCullNone,
                    kLocationVertical);
        boxAround({0, 0, 0.15 * ms}, {hs * 0.05 * ms, hs * 0.05 * ms, hs * 0.05 * ms}, verticalBox);
        finishHandle(row[2], ownerId);
    }
    return true;
}

bool LocationMode::pick(const Tarv::LayerInputEvent& event, Compositing::Composite& composite, double& distance,
                        int32_t& axis)
{
    windowPoint[0] = event.x;
    windowPoint[1] = event.y;
    windowPoint[2] = 0;
    Vec3 origin, direction;
    if (!unproject(composite, origin, direction))
        return false;
    const Mat inverse = inverseOf(state->gizmoMatrix);
    Vec3 o, d;
    localRay(inverse, origin, direction, o, d);
    double best = kModeFar;
    int32_t found = kNoAxis;
    for (int i : {0, 2}) {
        if (i == 2 && !verticalPart)
            continue;
        const Handle& h = state->handles[Location][i];
        if (!h.visible)
            continue;
        Vec3 hit;
        if (h.customModel ? !pickCustom(h, inverse, origin, direction, hit)
                          : !G::rayHitPoint(i == 0 ? groundBox : verticalBox, o, d, hit))
            continue;
        const double dist = (o - hit).length();
        if (!(dist < best))
            continue;
        startPosition = state->position;
        pressInverse = inverse;
        if (i == 0) {
            startHit = o + d * G::rayPlaneParameter({0, 0, 0}, {0, 0, 1}, o, d);
        } else {
            double s = 0, t = 0;
            G::closestLinePoints(o, d, {0, 0, 0}, {0, 0, 1}, s, t);
            startAxisParameter = t;
        }
        best = dist;
        found = i;
    }
    if (found == kNoAxis)
        return false;
    distance = best;
    axis = found;
    return true;
}

bool LocationMode::drag(const Tarv::LayerInputEvent& event, Compositing::Composite& composite)
{
    windowPoint[0] -= event.z;
    windowPoint[1] -= event.w;
    Vec3 origin, direction, o, d;
    if (!unproject(composite, origin, direction))
        return true;
    localRay(pressInverse, origin, direction, o, d);
    if (state->selectedAxis == 0) {
        Vec3 p;
        if (planeDrag(o, d, {0, 0, 1}, startHit, startPosition, *state, composite, toWorld({1, 0, 0}),
                      toWorld({0, 1, 0}), toWorld({0, 0, 1}), p)) {
            state->applyMovementLimiter(p);
            state->setPosition(p);
        }
    } else if (state->selectedAxis == 2) {
        const Vec3 z{0, 0, 1};
        if (std::fabs(d.z) >= 0.998)
            return true;
        Vec3 n = o.cross(z).cross(z);
        if (n.length() != 0)
            n = n.normalized();
        const double denominator = n.dot(d);
        if (denominator == 0)
            return true;
        const double t = (z - o).dot(n) / denominator;
        const double s = o.z + t * d.z;
        double delta;
        if (state->zoomScale)
            delta = (cameraDistance(composite, startPosition) * s -
                     startAxisParameter * cameraDistance(composite, state->position)) *
                    state->size;
        else
            delta = (s - startAxisParameter) * state->size;
        if (t > 0) {
            const Vec3 p = startPosition + toWorld(z) * delta;
            if (std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z))
                state->setPosition(p);
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Rotation

RotationMode::RotationMode(ManipulatorState& s)
    : Mode(s), ringRadius(s.meshScale[Rotation]), showArc(s.showRotationArc)
{
}

RotationMode::~RotationMode()
{
    clearHandles();
}

Render::MeshBatch* RotationMode::arcBatch(int32_t axis)
{
    // The arc follows the ring in the handle's batch list.
    auto& batches = state->handles[Rotation][axis].mesh.batches;
    return showArc && batches.size() >= 2 ? &batches[1] : nullptr;
}

void RotationMode::rebuildArc(int32_t axis, const Mat& matrix, double start, double end)
{
    Render::MeshBatch* batch = arcBatch(axis);
    Render::IContext* context = Render::IContext::current();
    Tarv::RenderCore::IDevice* device = context ? context->getDevice() : nullptr;
    if (!batch || !device)
        return;
    double bounds[6];
    const MeshGeometry g =
        Render::MeshUtils::sectorGeometry(ringRadius, matrix.m, start, end, 100, state->smoothShading, bounds);
    // Same sizes every time: the buffers are rewritten in place.
    if (batch->vertexBuffers[0] && batch->indexBuffer && batch->count == g.indices.size()) {
        device->updateBuffer(batch->vertexBuffers[0], 0, static_cast<uint32_t>(g.vertices.size()), g.vertices.data());
        device->updateBuffer(batch->indexBuffer, 0, static_cast<uint32_t>(g.indices.size() * 2), g.indices.data());
    }
}

bool RotationMode::buildMeshes(int32_t ownerId)
{
    const bool normals = state->smoothShading;
    auto& row = state->handles[Rotation];
    const uint32_t cleared = Render::RenderReason::SHADOWPASS | Render::RenderReason::LIGHTACCUMULATION |
                             Render::RenderReason::LIGHTFOG;
    Render::IContext* context = Render::IContext::current();
    Tarv::RenderCore::IDevice* device = context ? context->getDevice() : nullptr;
    for (int i = 0; i < 3; ++i) {
        row[i].mesh.renderReasonMask &= ~cleared;
        appendBatch(row[i],
                    Render::MeshUtils::torusGeometry(40, 100, ringRadius - 0.008, ringRadius, G::axisFrame(i).m, normals),
                    kCullBack, nullptr);
        if (showArc) {
            double bounds[6];
            const MeshGeometry g =
                Render::MeshUtils::sectorGeometry(ringRadius, G::axisFrame(i).m, 0, 0, 100, normals, bounds);
            Render::MeshBatch arc;
            if (device) {
                // Dynamic buffers: a drag rewrites the sector in place.
                arc.vertexBuffers[0] =
                    device->createVertexBuffer(static_cast<uint32_t>(g.vertices.size()), g.vertices.data(), true);
                arc.indexBuffer =
                    device->createIndexBuffer(static_cast<uint32_t>(g.indices.size() * 2), g.indices.data(), true);
                arc.streamStrides[0] = static_cast<int32_t>(g.stride());
                arc.vertexEnd = g.vertexCount();
                arc.count = static_cast<uint32_t>(g.indices.size());
                arc.textureMatrix[0] = arc.textureMatrix[5] = 1.0f / 65535.0f;
                arc.textureMatrix[10] = 0;
                arc.textureMatrix[12] = arc.textureMatrix[13] = 32768.0f / 65535.0f;
            }
            arc.material.cullMode = kCullNone;
            arc.material.depthTest = arc.material.depthWrite = true;
            std::copy(row[i].color, row[i].color + 4, arc.material.color);
            setupBatch(arc);
            row[i].mesh.batches.push_back(arc);
        }
    }
    for (Handle& h : row)
        finishHandle(h, ownerId);
    return true;
}

bool RotationMode::pick(const Tarv::LayerInputEvent& event, Compositing::Composite& composite, double& distance,
                        int32_t& axis)
{
    windowPoint[0] = event.x;
    windowPoint[1] = event.y;
    windowPoint[2] = 0.9;
    Vec3 unused, direction;
    if (!unproject(composite, unused, direction))
        return false;
    const Vec3 eye = composite.camera.eye;
    double best = kModeFar;
    int32_t found = kNoAxis;
    for (int i = 0; i < 3; ++i) {
        const Handle& h = state->handles[Rotation][i];
        if (!h.visible)
            continue;
        const Mat inverse = inverseOf(state->gizmoMatrix * G::axisFrame(i));
        Vec3 o, d;
        localRay(inverse, eye, direction, o, d);
        Vec3 start;
        double dist;
        if (!h.customModel) {
            double t = 0;
            if (!G::rayTorusIntersection(o, d, ringRadius, state->hitScale[Rotation] * 0.008, t) || !(t < best))
                continue;
            dist = t;
            const Vec3 hit = o + d * t;
            start = {hit.x, hit.y, 0};
            if (start.length() != 0)
                start = start.normalized();
        } else {
            Vec3 hit;
            if (!pickCustom(h, inverse, eye, direction, hit))
                continue;
            dist = (o - hit).length();
            if (!(dist < best))
                continue;
            start = hit;
        }
        best = dist;
        edgeOn = std::fabs(d.z) < 0.1;
        tangent = Vec3{-start.y, start.x, 0};
        if (tangent.length() != 0)
            tangent = tangent.normalized();
        ringInverse = inverse;
        pressOrientation = state->orientation;
        pressInnerOrientation = state->innerOrientation;
        startPoint = start;
        found = i;
    }
    if (found == kNoAxis)
        return false;
    distance = best;
    axis = found;
    startAngle = std::atan2(startPoint.y, startPoint.x);
    arcAngle = 0;
    return true;
}

bool RotationMode::drag(const Tarv::LayerInputEvent& event, Compositing::Composite& composite)
{
    windowPoint[0] = event.x;
    windowPoint[1] = event.y;
    windowPoint[2] = 0.9;
    Vec3 origin, direction, o, d;
    if (!unproject(composite, origin, direction))
        return true;
    localRay(ringInverse, origin, direction, o, d);
    const int32_t selected = state->selectedAxis;
    if (selected < 0 || selected > 2)
        return true;
    const Vec3 a = unitAxis(selected);
    if (!edgeOn) {
        if (d.z == 0)
            return true;  // the ray runs within the ring's plane: no angle
        const double s = -o.z / d.z;
        const Vec3 p = o + d * s;
        const double c = std::cos(-startAngle), sn = std::sin(-startAngle);
        double phi = std::atan2(sn * p.x + c * p.y, c * p.x - sn * p.y);
        if (!std::isfinite(phi))
            return true;
        state->orientation = pressOrientation * G::rotationFromAxisAngle(a, phi);
        if (selected == 2)
            state->innerOrientation = pressInnerOrientation * G::rotationFromAxisAngle(a, phi);
        if (showArc) {
            if (arcAngle * phi < 0 && std::fabs(arcAngle) > M_PI / 2)
                phi += arcAngle > 0 ? 2 * M_PI : -2 * M_PI;
            rebuildArc(selected, inverseOf(G::rotationFromAxisAngle(a, phi)) * G::axisFrame(selected), startAngle,
                       startAngle + phi);
            arcAngle = phi;
        }
    } else {
        double s = 0, q = 0;
        G::closestLinePoints(o, d, startPoint, tangent, s, q);
        if (!std::isfinite(q))
            return true;
        state->orientation = pressOrientation * G::rotationFromAxisAngle(a, q);
        if (selected == 2)
            state->innerOrientation = pressInnerOrientation * G::rotationFromAxisAngle(a, q);
    }
    return true;
}

void RotationMode::endDrag()
{
    if (!showArc)
        return;
    for (int i = 0; i < 3; ++i)
        rebuildArc(i, G::axisFrame(i), 0, 0);
}

// ---------------------------------------------------------------------------
// Scale

ScaleMode::ScaleMode(ManipulatorState& s) : Mode(s), meshScale(s.meshScale[Scale]) {}

ScaleMode::~ScaleMode()
{
    clearHandles();
}

bool ScaleMode::buildMeshes(int32_t ownerId)
{
    clearHandles();
    const bool normals = state->smoothShading;
    auto& row = state->handles[Scale];
    for (int i = 0; i < 3; ++i)
        row[i].mesh.renderReasonMask &= ~static_cast<uint32_t>(Render::RenderReason::SHADOWPASS);
    for (int i = 0; i < 3; ++i) {
        const Mat m = G::axisFrame(i) * scaled(0.004, 0.004, 1);
        appendBatch(row[i], Render::MeshUtils::cylinderGeometry(20, meshScale * factor[i], m.m, normals), kCullBack,
                    nullptr);
    }
    for (int i = 0; i < 3; ++i) {
        const Mat m = G::axisFrame(i) * G::translation({0, 0, meshScale * factor[i]}) * scaled(0.04, 0.04, 0.06);
        appendBatch(row[i], Render::MeshUtils::boxGeometry(m.m, normals), kCullNone, nullptr);
    }
    const double hs = state->hitScale[Scale];
    for (int i = 0; i < 3; ++i)
        boxAround(unitAxis(i) * (factor[i] * meshScale), {hs * 0.04, hs * 0.04, hs * 0.06}, pickBoxes[i]);
    for (Handle& h : row)
        finishHandle(h, ownerId);
    if (state->selectedAxis != kNoAxis)
        state->select(state->selectedAxis, Scale);
    return true;
}

bool ScaleMode::pick(const Tarv::LayerInputEvent& event, Compositing::Composite& composite, double& distance,
                     int32_t& axis)
{
    windowPoint[0] = event.x;
    windowPoint[1] = event.y;
    windowPoint[2] = 0.9;
    Vec3 unused, direction;
    if (!unproject(composite, unused, direction))
        return false;
    const Vec3 eye = composite.camera.eye;
    const Mat inverse = inverseOf(state->gizmoMatrix);
    Vec3 o, d;
    localRay(inverse, eye, direction, o, d);
    double best = kModeFar;
    int32_t found = kNoAxis;
    const double scaleNow[3] = {state->scale.x, state->scale.y, state->scale.z};
    for (int i = 0; i < 3; ++i) {
        const Handle& h = state->handles[Scale][i];
        if (!h.visible)
            continue;
        Vec3 hit;
        if (h.customModel ? !pickCustom(h, inverse, eye, direction, hit) : !G::rayHitPoint(pickBoxes[i], o, d, hit))
            continue;
        const double dist = (o - hit).length();
        if (!(dist < best))
            continue;
        pressInverse = inverse;
        startScale[i] = scaleNow[i];
        best = dist;
        found = i;
    }
    if (found == kNoAxis)
        return false;
    distance = best;
    axis = found;
    return true;
}

bool ScaleMode::drag(const Tarv::LayerInputEvent& event, Compositing::Composite& composite)
{
    windowPoint[0] -= event.z;
    windowPoint[1] -= event.w;
    Vec3 origin, direction, o, d;
    if (!unproject(composite, origin, direction))
        return true;
    localRay(pressInverse, composite.camera.eye, direction, o, d);
    const int32_t selected = state->selectedAxis;
    if (selected < 0 || selected > 2)
        return true;
    const Vec3 a = unitAxis(selected);
    Vec3 n = o.cross(a).cross(a);
    if (n.length() != 0)
        n = n.normalized();
    const double denominator = n.dot(d);
    if (denominator == 0 || meshScale == 0)
        return true;
    const double t = (a - o).dot(n) / denominator;
    const double f = (o + d * t).dot(a) / meshScale;
    if (std::fabs(a.dot(d)) < 0.998 && std::isfinite(f)) {
        double* components[3] = {&state->scale.x, &state->scale.y, &state->scale.z};
        *components[selected] = f * startScale[selected];
        factor[selected] = f;
        built = state->handles[Scale][selected].customModel != nullptr;
    }
    return true;
}

bool ScaleMode::release(const Tarv::LayerInputEvent&, Compositing::Composite&)
{
    factor[0] = factor[1] = factor[2] = 1;
    const int32_t selected = state->selectedAxis;
    built = selected >= 0 && selected < 3 && state->handles[Scale][selected].customModel != nullptr;
    return false;
}

// ---------------------------------------------------------------------------
// Frustum

FrustumMode::~FrustumMode() = default;

bool FrustumMode::buildMeshes(int32_t ownerId)
{
    auto& row = state->handles[Frustum];
    const float white[4] = {1, 1, 1, 1};
    for (int part : {0, 2}) {
        const Mat halfTurn = G::rotationFromAxisAngle({0, 0, 1}, M_PI);
        const Mat m = part == 0 ? halfTurn : halfTurn * G::rotationFromAxisAngle({1, 0, 0}, 1.57079635);
        const float* color = part == 0 ? kLocationGround : kLocationVertical;
        double bounds[6];
        appendBatch(row[part], Render::MeshUtils::tubeGeometry(100, 6, m.m, 0, 1.57079635, 0.3, 0.005, 0.005, false, bounds),
                    kCullNone, color);
        appendBatch(row[part],
                    Render::MeshUtils::tubeGeometry(20, 6, m.m, -1.09955744, 0.31415927, 0.3, 0, 0.03, false, bounds),
                    kCullNone, white);
        appendBatch(row[part],
                    Render::MeshUtils::tubeGeometry(20, 6, m.m, 0.785398175, 0.31415927, 0.3, 0.03, 0, false, bounds),
                    kCullNone, white);
        finishHandle(row[part], ownerId);
    }
    return true;
}

bool FrustumMode::pick(const Tarv::LayerInputEvent& event, Compositing::Composite& composite, double&, int32_t&)
{
    windowPoint[0] = event.x;
    windowPoint[1] = event.y;
    windowPoint[2] = 0;
    Vec3 origin, direction;
    unproject(composite, origin, direction);
    return false;
}

bool FrustumMode::drag(const Tarv::LayerInputEvent& event, Compositing::Composite& composite)
{
    windowPoint[0] -= event.z;
    windowPoint[1] -= event.w;
    Vec3 origin, direction;
    unproject(composite, origin, direction);
    return true;
}

std::unique_ptr<Mode> createMode(int32_t type, ManipulatorState& state)
{
    switch (type) {
    case Translation:
        return std::make_unique<TranslationMode>(state);
    case PlaneTranslation:
        return std::make_unique<PlaneTranslationMode>(state);
    case Location:
        return std::make_unique<LocationMode>(state);
    case Rotation:
        return std::make_unique<RotationMode>(state);
    case Scale:
        return std::make_unique<ScaleMode>(state);
    case Frustum:
        return std::make_unique<FrustumMode>(state);
    default:
        return nullptr;
    }
}

} // namespace Manipulator
