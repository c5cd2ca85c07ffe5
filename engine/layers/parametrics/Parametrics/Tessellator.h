#pragma once

// Turns the records of a checked surface blob into triangles (or line lists
// for free curves) through replaceable output sinks: vertices first, then the
// attributes of that vertex, triangles by the vertex counter values the
// vertices were emitted at. One function per surface kind does the geometry;
// the services here (curve sampling, loop collection, normals, the vertex
// weld) are shared by all of them.

#include <atomic>
#include <cstdint>
#include <map>
#include <vector>

#include "Parametrics/SurfaceRecord.h"

namespace Tarv {
struct TessVertex;
}

namespace Parametrics {

// Bit (code mod 32) enables the records of that type code; shared by every
// layer, written by "setTessellationType".
extern std::atomic<uint32_t> tessellationTypeMask;

struct PolylineSegment {
    int32_t type = 0;
    int32_t curved = 0;
    uint64_t first = 0;
    uint64_t end = 0;
};

// A sampled loop or curve list: segments over one list of x, y, z points.
struct PolylineLoop {
    std::vector<PolylineSegment> segments;
    std::vector<float> points;

    size_t pointCount() const { return points.size() / 3; }
    const float* point(size_t i) const { return &points[3 * i]; }
    void clear()
    {
        segments.clear();
        points.clear();
    }
};

struct CurveEntry {
    int32_t type = 0;
    const uint8_t* data = nullptr;
};

// Writes the local position and an unnormalised local normal of a surface
// at the parameter point (u, v, w) of a corner record.
using SurfaceEvaluator = void (*)(float position[3], float normal[3], const Tarv::TessVertex& corner,
                                  const void* user);

using Mat4f = float[16];  // column-major

class Tessellator {
public:
    using VertexFn = void (*)(void* context, float x, float y, float z, uint32_t material);
    using TriangleFn = void (*)(void* context, uint32_t i0, uint32_t i1, uint32_t i2);
    using Vector3Fn = void (*)(void* context, float x, float y, float z);
    using TexCoordFn = void (*)(void* context, float u, float v);

    Tessellator();

    void setBlob(const SurfaceBlob& blob) { blob_ = blob; }
    const SurfaceBlob& blob() const { return blob_; }

    // The dispatcher: true when the record was handled (also when its type
    // is switched off or has no tessellator).
    bool tessellate(size_t entry);
    void setMaterialKey(uint32_t materialId);
    // The material index of a key (the key itself with `rawMaterialIds`,
    // else its dense index, the key joining the colour map when new); the
    // current material stays.
    uint32_t materialIndexOf(uint32_t key);
    void setSubdivision(int32_t value);
    void resetCounters();

    void setVertexCallback(VertexFn f, void* context);
    void setTriangleCallback(TriangleFn f, void* context);
    void setNormalCallback(Vector3Fn f, void* context);
    void setTangentCallback(Vector3Fn f, void* context);
    void setTexCoordCallback(TexCoordFn f, void* context);

    uint32_t vertexCounter() const { return vertexCount_; }
    uint32_t triangleCounter() const { return triangleCount_; }
    uint32_t currentMaterial() const { return currentMaterial_; }
    const std::map<uint32_t, uint32_t>& colourMap() const { return colourMap_; }

    bool rawMaterialIds = false;
    int32_t subdivision[29];

    // --- surface tessellators ---
    bool tessellatePlane(size_t entry);
    bool tessellateTorus(size_t entry);
    bool tessellateCone(size_t entry);
    bool tessellateCurve(size_t entry);
    bool tessellateEllipse(size_t entry);
    bool tessellatePipe(size_t entry);
    bool tessellateFrustum(size_t entry);
    bool tessellateSphere(size_t entry);
    bool tessellateMesh(size_t entry);
    bool tessellateBSplineSurface(size_t entry);
    bool tessellateProjection(size_t entry);
    bool tessellateSweep(size_t entry);
    bool tessellateRuled(size_t entry);

    bool tessellateTrimmedGrid(std::vector<std::vector<float>>& polygons, const Mat4f model, const Mat4f texture,
                               int nU, int nV, SurfaceEvaluator evaluator, const void* user);
    void tessellateConeApexFan(const PolylineLoop& loop, const float apex[3]);

    // --- shared services ---
    void collectCurves(size_t first, size_t last, std::vector<CurveEntry>& out) const;
    void collectLoops(size_t surface, bool parameterSpace, std::vector<std::vector<CurveEntry>>& loops) const;
    void sampleCurveList(const std::vector<CurveEntry>& curves, PolylineLoop& out) const;
    void sampleCurveRange(size_t first, size_t last, PolylineLoop& out) const;
    size_t estimatePointCount(const std::vector<CurveEntry>& curves) const;
    // Collects and samples the loops of a surface (model or parameter space).
    void sampleLoops(size_t surface, bool parameterSpace, std::vector<PolylineLoop>& out);

    // Output, counted.
    void emitVertex(const float p[3]);
    void emitNormal(float x, float y, float z);
    void emitTangent(float x, float y, float z);
    void emitTexCoord(float u, float v);
    void emitTriangle(uint32_t a, uint32_t b, uint32_t c);

private:
    SurfaceBlob blob_;
    VertexFn vertexFn_;
    void* vertexContext_ = nullptr;
    TriangleFn triangleFn_;
    void* triangleContext_ = nullptr;
    Vector3Fn normalFn_;
    void* normalContext_ = nullptr;
    Vector3Fn tangentFn_;
    void* tangentContext_ = nullptr;
    TexCoordFn texCoordFn_;
    void* texCoordContext_ = nullptr;
    uint32_t vertexCount_ = 0, triangleCount_ = 0, normalCount_ = 0, tangentCount_ = 0, texCoordCount_ = 0;
    uint32_t currentMaterial_ = 0;
    std::map<uint32_t, uint32_t> colourMap_;
    std::vector<std::vector<CurveEntry>> loopScratch_;
    std::vector<PolylineLoop> polylineScratch_;
};

// --- free functions ---
bool sampleEllipse(const uint8_t* data, std::vector<float>& points, int32_t segments);
void sampleBSplineCurve(const uint8_t* data, int32_t samples, std::vector<float>& points);
float bsplineBasis(float t, int32_t j, int32_t k, const float* knots, int32_t span);
// Poles of `stride` floats (3, or 4 with a weight in the fourth).
void evaluateBSpline(float out[3], float t, int32_t poleCount, int32_t order, const float* poles, int32_t stride,
                     const float* knots, float t0, float t1);
void evaluateRationalBSpline(float out[3], float t, int32_t poleCount, int32_t order, const float* poles,
                             const float* knots, float t0, float t1);
void evaluateBSpline4(float out[4], float t, int32_t poleCount, int32_t order, const float* poles,
                      const float* knots, float t0, float t1);
float polygonArea2(const std::vector<float>& points2d);
void bounds2d(const std::vector<float>& points2d, float out[4]);
float polygonArea(const std::vector<float>& points2d);
int largestLoopIndex(const std::vector<std::vector<float>>& polygons);
void orientLoop(std::vector<float>& points2d, float sign);
void loopAreaNormal(const float* points, size_t count, float out[3]);
void computeVertexNormals(const std::vector<float>& positions, const std::vector<uint32_t>& indices,
                          std::vector<float>& normals);
// Smooth normals within a crease of about 30 degrees; work vertices are
// x, y, z, u, v, nx, ny, nz; both lists are replaced.
void computeMeshNormals(std::vector<float>& vertices, std::vector<uint32_t>& indices);
// Welds records of `stride` floats that are bitwise equal; `indices` gets
// one entry per input record.
void weldVertices(std::vector<float>& records, size_t stride, std::vector<uint32_t>& indices);
void rotateByQuaternion(const float q[4], const float v[3], float out[3]);
bool invertMatrix(const float m[16], float out[16]);

} // namespace Parametrics
