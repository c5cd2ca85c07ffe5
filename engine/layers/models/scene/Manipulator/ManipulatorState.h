#pragma once

// The record a manipulator shares with its modes: style, position and local
// frame, the gizmo matrices rebuilt every frame, the 6 x 3 handles (one per
// mode type and axis) with their colours and custom models, the selection
// look and the movement limiter. Geometry helpers every mode uses live here
// too.

#include <cstdint>
#include <memory>
#include <string>

#include "Foundation/Mat44.h"
#include "Foundation/Vector3.h"
#include "Render/RenderableMesh.h"

namespace Json {
class Value;
}
namespace Foundation {
class Camera;
}
namespace Render {
class MeshResource;
}
namespace Model {
class ModelData;
}

namespace Manipulator {

using Mat = Tarv::vmath::Mat44<double>;
using Vec3 = Foundation::Vector3<double>;

enum ModeType : int32_t {
    Translation = 0,
    PlaneTranslation = 1,
    Location = 2,
    Rotation = 3,
    Scale = 4,
    Frustum = 5,
    None = 7,
};
constexpr int kModeTypes = 6;
constexpr int kNoAxis = 4;

// "x"/"X" 0, "y"/"Y" 1, "z"/"Z" 2, anything else 4 (no axis).
int32_t axisFromString(const std::string& name);

// A loaded glTF or GLB model standing in for one handle.
class CustomHandleModel {
public:
    CustomHandleModel(std::shared_ptr<Model::ModelData> model, const float selectionColor[4]);
    ~CustomHandleModel();
    void release();
    bool isLoaded() const;
    // World ray against the model's meshes: the first mesh hit gives the point.
    bool pick(const double origin[3], const double direction[3], double hit[3]) const;
    void setHighlight(bool on);

    std::shared_ptr<Model::ModelData> model;
    Render::MeshMaterial material;

private:
    struct Shading;
    std::unique_ptr<Shading> shading_;
};

struct Handle {
    Render::RenderableMesh mesh;
    std::shared_ptr<Render::MeshResource> meshData;
    float color[4] = {1, 1, 1, 1};
    float savedColor[4] = {1, 1, 1, 1};
    std::unique_ptr<CustomHandleModel> customModel;
    bool visible = true;
    bool billboard = false;
    float offset[3] = {0, 0, 0};

    bool drawn() const { return (mesh.stateFlags & Tarv::IRender::Renderable::kReady) != 0; }
    void setDrawn(bool on);
    void setGlow(bool on);
    bool glows() const;
};

class ManipulatorState {
public:
    enum CallbackField : int32_t {
        Height = 1,
        Longitude = 2,
        Latitude = 4,
        MatrixField = 8,
        OrientationField = 16,
        PositionField = 32,
        ScaleField = 64,
        TypeField = 128,
        AllFields = 255,
    };

    ManipulatorState();

    // Reads the style keys; messages name "Manipulator" and "configure".
    void configure(const Json::Value& params, Json::Value& reply);
    void setPosition(const Vec3& p);
    // Per frame: view matrix, effective size, local frame, transforms.
    void update(const Foundation::Camera& camera, bool geocentricComposite);
    void select(int32_t axis, int32_t modeType);
    void deselect(int32_t modeType);
    void setHandleColor(int32_t axis, int32_t modeType, const float color[4]);
    void setAxisVisible(int32_t axis, int32_t modeType, bool visible);
    void setCustomModel(int32_t axis, int32_t modeType, std::shared_ptr<Model::ModelData> model, bool billboard,
                        const float offset[3], const float selectionColor[4]);
    void setMovementLimiter(const double min[3], const double max[3]);
    void removeMovementLimiter() { limiterEnabled = false; }
    void applyMovementLimiter(Vec3& p) const;
    bool takeChanged();
    bool takeSelectionChanged();
    void resetHandles();
    void recomputeLocalFrame();
    void updateTransforms();
    static bool validHandle(int32_t axis, int32_t modeType);

    bool changed = false;
    Mat transform;
    bool alwaysVisible = false;
    int32_t selectedAxis = kNoAxis;
    double size = 300;
    Vec3 position{0, 0, 0};
    double geodeticPosition[3] = {0, 0, 0};
    bool selectionChanged = false;
    float selectedColor[4] = {1, 1, 0, 1};
    float unselectedAlpha = 1.0f;
    Mat localFrame;
    Mat orientation;
    Mat innerOrientation;
    Vec3 scale{1, 1, 1};
    Handle handles[kModeTypes][3];
    double meshScale[kModeTypes] = {1, 1, 1, 1, 1, 1};
    double hitScale[kModeTypes] = {3.0, 3.0, 1.0, 5.0, 2.0, 2.0};
    bool useSelectedColor = true;
    bool useSelectedGlow = true;
    // Every manipulator is configured right after construction; without the
    // key the vertical location handle stays off.
    bool locationUseZAxis = false;
    bool showRotationArc = false;
    double effectiveSize = 1.0;
    bool geocentric = false;
    Mat viewMatrix;
    Mat gizmoMatrix;
    Mat locationGizmoMatrix;
    bool smoothShading = true;
    bool zoomScale = true;
    bool followGeocentricGlobe = true;
    int32_t callbackFields = AllFields;
    bool useModelShader = false;
    bool limiterEnabled = false;
    double limiterMin[3] = {0, 0, 0};
    double limiterMax[3] = {0, 0, 0};
    int32_t currentModeType = None;
};

// Geometry shared by the modes (all in doubles).
namespace Geometry {
// Rotation turning +Z onto the axis: 0 x, 2 identity, anything else y.
Mat axisFrame(int32_t axis);
// (n·(P − O)) / (n·D); −1 for a ray parallel to the plane.
double rayPlaneParameter(const Vec3& planePoint, const Vec3& normal, const Vec3& origin, const Vec3& direction);
// Parameters s on the first line, t on the second, and the distance between
// the two closest points.
double closestLinePoints(const Vec3& p1, const Vec3& d1, const Vec3& p2, const Vec3& d2, double& s, double& t);
// Smallest positive t with O + t·D on the torus of major radius R and tube
// radius r around Z; false when the ring is not hit.
bool rayTorusIntersection(const Vec3& origin, const Vec3& direction, double R, double r, double& t);
Mat rotationFromAxisAngle(const Vec3& axis, double angle);
Mat translation(const Vec3& t);
Mat uniformScale(double s);
Vec3 transformPoint(const Mat& m, const Vec3& p);
// The upper 3x3 applied to a direction.
Vec3 transformDirection(const Mat& m, const Vec3& d);
// Slab test; the entry point, or the origin when it lies inside the box.
bool rayHitPoint(const double box[6], const Vec3& origin, const Vec3& direction, Vec3& hit);
} // namespace Geometry

} // namespace Manipulator
