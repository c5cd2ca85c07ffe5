#pragma once

// A set of simple volumes (plane slabs, cones, spheres, boxes, extruded and
// screen-space polygons, screen-space cones) that select points by position:
// selected points can be tinted, moved or hidden, and so can the others. The
// set writes its own GLSL and computes its uniform values per drawn object.

#include <json/value.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "Foundation/Mat44.h"
#include "Shaders/PointCloudShader.h"

namespace KVTR {

namespace GeometricFilterKind {
enum : uint8_t { Planes = 0, Cone = 1, Sphere = 2, ScreenSpaceCone = 3, CameraScreenSpaceCone = 4 };
}

struct GeometricFilterInstance {
    int32_t id = 0;
    int32_t instanceIndex = 0;
    uint32_t firstParameter = 0;
    uint32_t endParameter = 0;
    int32_t colorIndex = 0;
    uint8_t complement = 0;
    uint8_t kind = 0;
    bool operator==(const GeometricFilterInstance& o) const
    {
        return id == o.id && instanceIndex == o.instanceIndex && firstParameter == o.firstParameter &&
               endParameter == o.endParameter && colorIndex == o.colorIndex && complement == o.complement &&
               kind == o.kind;
    }
};

using Mat4d = Tarv::vmath::Mat44<double>;
using Vec4d = std::array<double, 4>;
using Vec4f = std::array<float, 4>;
using Vec3d = std::array<double, 3>;

class GeometricFilter {
public:
    GeometricFilter() { reset(); }
    void reset();
    bool hasFilters() const { return !instances.empty(); }
    bool insideClip() const { return insideClipFlag; }
    bool outsideClip() const { return outsideClipFlag; }
    bool sameLayout(const GeometricFilter& other) const;

    // The command forms. Matrices: the calling layer's camera (column-major);
    // width and height: its viewport in pixels (-1: positions are device
    // coordinates already).
    bool setGeometricFilter(const Json::Value& params, Json::Value& reply, const Mat4d& projection, const Mat4d& view,
                            int32_t width, int32_t height, bool& changed, bool outlineAllowed);
    bool setGeometricFilterViaConfigureShader(const Json::Value& params, Json::Value& reply, const Mat4d& projection,
                                              const Mat4d& view, bool& changed);
    bool addKVTRFilter(const Json::Value& description, Json::Value& reply, const Mat4d& projection, const Mat4d& view,
                       int32_t width, int32_t height, bool allKinds);

    bool addPlane(int32_t id, const Vec4f& colour, bool complement, const Vec3d& point, const Vec3d& normal,
                  double nMin, double nMax);
    bool addSphere(int32_t id, const Vec4f& colour, bool complement, const Vec3d& centre, double radius);
    bool addConeParameters(int32_t id, const Vec4f& colour, bool complement, const Vec3d& point, const Vec3d& normal,
                           double nMin, double nMax, double r1, double r2);
    bool addBoundingBox(int32_t id, const Vec4f& colour, bool complement, const Vec3d& minimum, const Vec3d& maximum);
    bool addExtrudedPolygon(int32_t id, const Vec4f& colour, bool complement, const std::vector<Vec3d>& points,
                            const Vec3d& direction, double a, double b);
    bool addScreenSpacePolygon(int32_t id, const Vec4f& colour, bool complement, bool follow, const Mat4d& m,
                               const std::vector<std::array<double, 2>>& points, double nMin, double nMax);
    bool addScreenSpaceCone(int32_t id, const Vec4f& colour, bool complement, bool follow, const Mat4d& m, double cx,
                            double cy, double nMin, double nMax, double r1, double r2, bool circle);
    void addFilterInstance(int32_t id, const Vec4f& colour, bool complement, uint32_t first, uint32_t end,
                           uint8_t kind);
    bool copyFiltersWithId(int32_t id, const GeometricFilter& source);

    // GLSL (empty without instances; the vertex forms also empty in outline
    // mode, the outline forms empty outside it).
    std::string generateFunctionCode() const;
    std::string generateMainCode(const std::string& p, const std::string& c, const std::string& r) const;
    std::string generateVertexPostCode(const std::string& p, const std::string& c, const std::string& r) const;
    std::string generateColorCode(const std::string& c, const std::string& r) const;
    std::string generateOutlineFunctionCode() const;
    std::string generateOutlineMainCode(const std::string& x, const std::string& c, const std::string& r) const;
    std::string generateOutlineColorCode(const std::string& c, const std::string& r) const;

    // The parameters in the drawn object's coordinates: cameraInverse maps
    // device to world, object the object's coordinates to world.
    bool transformParameters(const Mat4d& cameraInverse, const Mat4d& object, std::vector<float>& out) const;
    // The uniform values of one drawn object (colours, translations, the
    // converted parameters; the clip-to-object matrix in outline mode).
    bool uniformValues(const Mat4d& cameraInverse, const Mat4d& object, const Mat4d& objectInverseViewProjection,
                       std::vector<Render::PointCloudUniformValue>& out) const;

    std::vector<GeometricFilterInstance> instances;
    std::vector<Vec4f> colours;
    std::vector<Vec4d> parameters;
    std::array<std::array<float, 3>, 2> translations{};
    bool unionFlag = true;
    bool outsideClipFlag = false;
    bool insideClipFlag = false;
    bool outline = false;

private:
    std::string instanceFunctions() const;
    std::string uniformDeclarations(bool withMatrix) const;
    std::string buildMainCode(const std::string& p, const std::string& c, const std::string& r) const;
    int32_t groupCount() const;
    void sortInstances();
};

// Screen cone geometry (device coordinates through m to world).
struct ScreenSpaceCone {
    Vec3d pivot, axis, ray;
    double length = 0, radii[3] = {0, 0, 0};
};
bool computeScreenSpaceCone(const Mat4d& m, double cx, double cy, double nMin, double nMax, double r1, double r2,
                            ScreenSpaceCone& out);
bool polygonNormal(const std::vector<Vec3d>& points, Vec3d& normal);

} // namespace KVTR
