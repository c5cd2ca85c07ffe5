#pragma once

// The small solid meshes of interaction aids and placeholders: cones,
// cylinders, boxes, quads, spheres, tori, flat sectors and bent tubes. The
// geometry functions fill plain arrays (vertex layout: u, v as 16-bit, the
// normal when asked, then the position; indices 16-bit); the build functions
// put that geometry into a batch through the current render context's device.

#include <cstdint>
#include <vector>

#include "Render/RenderableMesh.h"

namespace Tarv {
namespace RenderCore {
class IDevice;
}
} // namespace Tarv

namespace Render {
namespace MeshUtils {

// Column-major 4x4 transform applied to every point (translation included).
using Matrix = double[16];

struct Geometry {
    std::vector<uint8_t> vertices;
    std::vector<uint16_t> indices;
    bool normals = false;
    uint32_t stride() const { return normals ? 28u : 16u; }
    uint32_t vertexCount() const { return static_cast<uint32_t>(vertices.size() / stride()); }
    // Position of vertex i (for tests and bounds).
    void position(uint32_t i, double out[3]) const;
    void normal(uint32_t i, double out[3]) const;
    void texCoord(uint32_t i, int16_t out[2]) const;
};

Geometry coneGeometry(int n, double length, const Matrix m, bool normals);
Geometry cylinderGeometry(int n, double length, const Matrix m, bool normals);
Geometry boxGeometry(const Matrix m, bool normals);
Geometry quadGeometry(const Matrix m, bool normals);
Geometry sphereGeometry(int slices, int stacks, const Matrix m, bool normals);
Geometry unitSphereGeometry(int slices, int stacks, bool normals);
Geometry torusGeometry(int sides, int rings, double inner, double outer, const Matrix m, bool normals);
// A flat sector: centre, then n rim points from start to end; empty for n < 2.
Geometry sectorGeometry(double radius, const Matrix m, double start, double end, uint16_t n, bool normals,
                        double bounds[6]);
// A bent tube over n arc segments and f sides; tube radius from startRadius
// to endRadius (equal for a plain tube). centred shifts the arc by -sweep/2.
Geometry tubeGeometry(int n, int f, const Matrix m, double start, double sweep, double arcRadius, double startRadius,
                      double endRadius, bool centred, double bounds[6]);

// Uploads geometry into a batch with the builders' settings (static buffers,
// texture matrix mapping stored s to (s + 32768) / 65535, switches on).
void fillBatch(MeshBatch& batch, const Geometry& g, Tarv::RenderCore::IDevice& device);

void buildConeMesh(MeshBatch& batch, int n, double length, const Matrix m, bool normals);
void buildCylinderMesh(MeshBatch& batch, int n, double length, const Matrix m, bool normals);
void buildBoxMesh(MeshBatch& batch, const Matrix m, bool normals);
void buildQuadMesh(MeshBatch& batch, const Matrix m, bool normals);
void buildSphereMesh(MeshBatch& batch, int slices, int stacks, const Matrix m, bool normals);
void buildUnitSphereMesh(MeshBatch& batch, int slices, int stacks, bool normals);
void buildTorusMesh(MeshBatch& batch, int sides, int rings, double inner, double outer, const Matrix m, bool normals);

} // namespace MeshUtils
} // namespace Render
