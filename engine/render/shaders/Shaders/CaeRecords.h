#pragma once

// What the simulation-result shaders read of their renderables: a result
// surface (mesh, cell outlines, points, coloured through a ramp texture by one
// field), the edges of a volume grid, and a colour-bar legend. The CAE and
// legend layers derive their renderables from these records and fill them.

#include "Render/IShader.h"
#include "Render/RenderMath.h"

#include <cstdint>

namespace Render {

namespace RenderableKind {
enum : int32_t {
    CAEPolys = 34,
    CAEGrid = 35,
    Legend = 36,
};
}

// Option bits of a result surface.
namespace CAEPolyOption {
enum : uint32_t {
    DrawMesh = 1,
    MeshWireframe = 2,
    MeshCulling = 4,
    MeshStaticColor = 8,
    DrawCells = 16,
    CellWireframe = 32,
    CellCulling = 64,
    CellStaticColor = 128,
    DrawPoints = 256,
    PointStaticColor = 512,
    Defaults = DrawMesh | DrawCells | CellWireframe | CellStaticColor,  // 177
};
}

// The point fields a result vertex may carry after its position, in this
// order: U and UNear (3 floats each), k, nut, omega and p (1 float each).
namespace CAEVertexField {
enum : uint32_t {
    U = 1,
    UNear = 2,
    K = 4,
    Nut = 8,
    Omega = 16,
    P = 32,
    All = 63,
};
}

// Floats of one field.
constexpr uint32_t caeFieldFloats(uint32_t field)
{
    return field == CAEVertexField::U || field == CAEVertexField::UNear ? 3 : 1;
}

// Bytes of a vertex carrying `fields` (52 with all of them).
constexpr uint32_t caeVertexBytes(uint32_t fields)
{
    uint32_t bytes = 12;
    for (uint32_t field = 1; field <= CAEVertexField::P; field <<= 1)
        if (fields & field)
            bytes += 4 * caeFieldFloats(field);
    return bytes;
}

// Byte offset of `field` in a vertex carrying `fields`; -1 when it is not
// carried.
constexpr int32_t caeFieldOffset(uint32_t fields, uint32_t field)
{
    return (fields & field) ? int32_t(caeVertexBytes(fields & (field - 1))) : -1;
}

// One result surface: vertices of a position and the point fields the file
// has (vertexFields; a field it lacks reads 0), 32-bit triangle and edge
// indices.
class CAEPolysRecord : public Tarv::IRender::Renderable {
public:
    // Bytes of a vertex carrying every field.
    static constexpr uint32_t kVertexBytes = caeVertexBytes(CAEVertexField::All);
    CAEPolysRecord() { renderableType = RenderableKind::CAEPolys; }
    Mat44<double> getWorldMatrix() const override { return modelMatrix; }

    uint32_t options = CAEPolyOption::Defaults;
    uint32_t vertexFields = CAEVertexField::All;
    int32_t vertexBuffer = -1;
    uint32_t vertexCount = 0;
    int32_t triangleIndexBuffer = -1;
    uint32_t triangleIndexCount = 0;
    int32_t edgeIndexBuffer = -1;
    uint32_t edgeIndexCount = 0;
    int32_t colorTexture = -1;
    float rangeMin = 0.0f;
    float rangeMax = 0.0f;
    Mat44<double> modelMatrix;
    int32_t displayField = 0;  // 0 none, 1 k, 2 nut, 3 omega, 4 p, 5 |U|, 6 |UNear|
    float meshColor[4] = {0, 0, 0, 0};
    float cellColor[4] = {0, 1, 0, 1};
    float pointColor[4] = {0, 0, 0, 0};
};

// The edges of a volume grid: 12-byte positions, 32-bit line indices.
class CAEGridRecord : public Tarv::IRender::Renderable {
public:
    CAEGridRecord() { renderableType = RenderableKind::CAEGrid; }
    Mat44<double> getWorldMatrix() const override { return modelMatrix; }

    uint32_t options = 3;  // 1 draw, 2 wireframe
    int32_t vertexBuffer = -1;
    uint32_t vertexCount = 0;
    int32_t lineIndexBuffer = -1;
    uint32_t lineIndexCount = 0;
    Mat44<double> modelMatrix;
    int32_t displayField = 0;
};

// A colour bar in screen space: a textured quad (16-byte vertices x, y, u,
// v), its outline and an optional grey line set.
class LegendRecord : public Tarv::IRender::Renderable {
public:
    LegendRecord()
    {
        renderableType = RenderableKind::Legend;
        renderReasonMask = 0x200;  // screen-space overlay
    }
    Mat44<double> getWorldMatrix() const override { return transform; }

    int32_t colorTexture = -1;
    int32_t vertexBuffer = -1;
    int32_t vertexCount = 4;
    int32_t quadIndexBuffer = -1;
    int32_t quadIndexCount = 6;
    int32_t outlineIndexBuffer = -1;
    int32_t outlineIndexCount = 8;
    int32_t lineVertexBuffer = -1;
    int32_t lineVertexCount = 0;
    int32_t lineIndexBuffer = -1;
    int32_t lineIndexCount = 0;
    Mat44<double> transform;
};

} // namespace Render
