#pragma once

// The interaction modes of a manipulator. Each mode fills the three handles
// of its own type with gizmo meshes once, places and draws them every frame,
// tests a press against them and turns drags into a new position,
// orientation or scale of the manipulator's state. Geometry is in gizmo
// units: the state's gizmo matrix takes it to the world.

#include <cstdint>
#include <memory>
#include <string>

#include "LayerBase/MeshUtils.h"
#include "Manipulator/ManipulatorState.h"
#include "Render/RenderableMesh.h"
#include "Tarv/InputEvent.h"

namespace Compositing {
class Composite;
}
namespace Tarv {
struct LayerRenderArgs;
}

namespace Manipulator {

class Mode {
public:
    explicit Mode(ManipulatorState& state);
    virtual ~Mode() = 0;
    virtual int32_t type() const { return None; }
    virtual bool buildMeshes(int32_t ownerId) { return true; }
    virtual bool pick(const Tarv::LayerInputEvent& event, Compositing::Composite& composite, double& distance,
                      int32_t& axis)
    {
        return false;
    }
    virtual bool drag(const Tarv::LayerInputEvent& event, Compositing::Composite& composite) { return false; }
    virtual bool release(const Tarv::LayerInputEvent& event, Compositing::Composite& composite) { return false; }
    virtual void endDrag() {}

    // The mode's per-frame update: builds the meshes once.
    void ensureBuilt(int32_t ownerId);
    void render(const Tarv::LayerRenderArgs& args, int32_t renderValue);
    void setupBatch(Render::MeshBatch& batch) const;
    bool clearHandles();

    // "translation", ... "frustum"; "none" for anything else.
    static const char* typeToString(int32_t type);
    // The exact (case-sensitive) names to 0..5, anything else to 7.
    static int32_t typeFromString(const std::string& name);

    bool built = false;
    ManipulatorState* state;
    std::unique_ptr<Render::RenderableMesh> overlays[3];
    double windowPoint[3] = {0, 0, 0};

protected:
    // Unprojects windowPoint into a world ray; false when it cannot.
    bool unproject(Compositing::Composite& composite, Vec3& origin, Vec3& direction) const;
    static void localRay(const Mat& inverse, const Vec3& origin, const Vec3& direction, Vec3& o, Vec3& d);
    // Rotation part of localFrame x orientation (local to world directions).
    Vec3 toWorld(const Vec3& local) const;
    static double cameraDistance(const Compositing::Composite& composite, const Vec3& p);
    // Appends one batch of builder geometry to a handle.
    void appendBatch(Handle& handle, const Render::MeshUtils::Geometry& geometry, int32_t cullMode,
                     const float* color) const;
    // Build tail: identity transform, kind, drawn, mesh resource.
    void finishHandle(Handle& handle, int32_t ownerId) const;
    // Custom model test with the world ray; hit taken into local units.
    static bool pickCustom(const Handle& handle, const Mat& inverse, const Vec3& origin, const Vec3& direction,
                           Vec3& localHit);
};

class TranslationMode : public Mode {
public:
    using Mode::Mode;
    ~TranslationMode() override;
    int32_t type() const override { return Translation; }
    bool buildMeshes(int32_t ownerId) override;
    bool pick(const Tarv::LayerInputEvent& event, Compositing::Composite& composite, double& distance,
              int32_t& axis) override;
    bool drag(const Tarv::LayerInputEvent& event, Compositing::Composite& composite) override;

    double shaftBoxes[3][6] = {};
    double headBoxes[3][6] = {};
    Mat pressInverse;
    Vec3 startPosition{0, 0, 0};
    double startAxisParameter = 0;
};

class PlaneTranslationMode : public Mode {
public:
    using Mode::Mode;
    ~PlaneTranslationMode() override;
    int32_t type() const override { return PlaneTranslation; }
    bool buildMeshes(int32_t ownerId) override;
    bool pick(const Tarv::LayerInputEvent& event, Compositing::Composite& composite, double& distance,
              int32_t& axis) override;
    bool drag(const Tarv::LayerInputEvent& event, Compositing::Composite& composite) override;

    double squareBoxes[3][6] = {};
    Mat pressInverse;
    Vec3 startPosition{0, 0, 0};
    Vec3 startHit{0, 0, 0};
};

class LocationMode : public Mode {
public:
    explicit LocationMode(ManipulatorState& state);
    ~LocationMode() override;
    int32_t type() const override { return Location; }
    bool buildMeshes(int32_t ownerId) override;
    bool pick(const Tarv::LayerInputEvent& event, Compositing::Composite& composite, double& distance,
              int32_t& axis) override;
    bool drag(const Tarv::LayerInputEvent& event, Compositing::Composite& composite) override;

    bool verticalPart;
    double groundBox[6] = {};
    double verticalBox[6] = {};
    Mat pressInverse;
    Vec3 startPosition{0, 0, 0};
    Vec3 startHit{0, 0, 0};
    double startAxisParameter = 0;
};

class RotationMode : public Mode {
public:
    explicit RotationMode(ManipulatorState& state);
    ~RotationMode() override;
    int32_t type() const override { return Rotation; }
    bool buildMeshes(int32_t ownerId) override;
    bool pick(const Tarv::LayerInputEvent& event, Compositing::Composite& composite, double& distance,
              int32_t& axis) override;
    bool drag(const Tarv::LayerInputEvent& event, Compositing::Composite& composite) override;
    void endDrag() override;

    double ringRadius;
    double startAngle = 0;
    double arcAngle = 0;
    bool showArc;
    bool edgeOn = false;
    Mat ringInverse;
    Vec3 tangent{0, 0, 0};
    Mat pressOrientation;
    // The location handles turn with rotations about Z: from their press
    // value, like the orientation, so repeated drag events do not compound.
    Mat pressInnerOrientation;
    Vec3 startPoint{0, 0, 0};

private:
    void rebuildArc(int32_t axis, const Mat& matrix, double start, double end);
    Render::MeshBatch* arcBatch(int32_t axis);
};

class ScaleMode : public Mode {
public:
    explicit ScaleMode(ManipulatorState& state);
    ~ScaleMode() override;
    int32_t type() const override { return Scale; }
    bool buildMeshes(int32_t ownerId) override;
    bool pick(const Tarv::LayerInputEvent& event, Compositing::Composite& composite, double& distance,
              int32_t& axis) override;
    bool drag(const Tarv::LayerInputEvent& event, Compositing::Composite& composite) override;
    bool release(const Tarv::LayerInputEvent& event, Compositing::Composite& composite) override;

    double pickBoxes[3][6] = {};
    double meshScale;
    double factor[3] = {1, 1, 1};
    Mat pressInverse;
    double startScale[3] = {1, 1, 1};
};

class FrustumMode : public Mode {
public:
    using Mode::Mode;
    ~FrustumMode() override;
    int32_t type() const override { return Frustum; }
    bool buildMeshes(int32_t ownerId) override;
    bool pick(const Tarv::LayerInputEvent& event, Compositing::Composite& composite, double& distance,
              int32_t& axis) override;
    bool drag(const Tarv::LayerInputEvent& event, Compositing::Composite& composite) override;
};

// A new mode of the type (0..5), or null.
std::unique_ptr<Mode> createMode(int32_t type, ManipulatorState& state);

} // namespace Manipulator
