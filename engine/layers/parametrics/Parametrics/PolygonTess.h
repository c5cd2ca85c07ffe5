#pragma once

// Thin wrappers over the GLU tessellator for the parametric surfaces: closed
// loops in, triangles out, every corner a vertex record owned by the wrapper.
// Records live in blocks of 64 so that an address handed to GLU never moves.

#include <cstdint>
#include <memory>
#include <vector>

struct GLUtesselator;

namespace Tarv {

struct TessVertex {
    float x = 0, y = 0, z = 0;
    uint32_t serial = 0;
};
static_assert(sizeof(TessVertex) == 16, "vertex records are 16 bytes");

class tessBase {
public:
    static constexpr int kBlockRecords = 64;

    virtual ~tessBase();
    // Makes the next record from three floats and hands it to GLU.
    virtual TessVertex* addVertex(const float p[3]) = 0;

    // The record of a serial number (records are made in serial order).
    TessVertex* record(uint32_t serial) const;
    uint32_t recordCount() const { return nextSerial; }
    // Configures the GLU object: normal, winding rule, boundary-only and the
    // four data callbacks of the wrapper.
    void configure(const float normal[3], int32_t windingRule, bool boundaryOnly);

    static void combineCallback(const double coords[3], void* vertexData[4], const float weights[4], void** out,
                                void* tess);

    GLUtesselator* tess = nullptr;

protected:
    TessVertex* makeRecord(const float p[3]);
    TessVertex* addVertexTo(const float p[3]);
    virtual void installCallbacks() = 0;

    int blockFill = kBlockRecords;
    std::vector<std::unique_ptr<TessVertex[]>> blocks;
    TessVertex* currentBlock = nullptr;
    uint32_t nextSerial = 0;
};

// The area tessellator: its triangles, three corners each.
class complexTess : public tessBase {
public:
    complexTess();
    ~complexTess() override;
    TessVertex* addVertex(const float p[3]) override { return addVertexTo(p); }

    static void beginCallback(uint32_t type, void* tess);
    static void vertexCallback(void* record, void* tess);
    static void endCallback(void* tess);

    uint32_t primitiveType = 0;
    std::vector<TessVertex*> primitiveVertices;
    std::vector<TessVertex*> triangles;

protected:
    void installCallbacks() override;
};

// The hole cleaner: resolves a hole's outline and passes it on as contours
// of the outer wrapper's open polygon.
class holesTess : public tessBase {
public:
    holesTess();
    ~holesTess() override;
    TessVertex* addVertex(const float p[3]) override { return addVertexTo(p); }

    static void beginCallback(uint32_t type, void* holes);
    static void vertexCallback(void* record, void* holes);
    static void endCallback(void* holes);

    complexTess* outer = nullptr;

protected:
    void installCallbacks() override;
};

enum : int32_t { kWindingNonZero = 100131, kWindingAbsGeqTwo = 100134 };

// One closed contour about `normal` into `tess` (just constructed).
void tessellateContour(const float* points, size_t count, const float normal[3], complexTess& tess);
// An outer loop and its holes (each loop x, y, z triples) into `outer`.
void tessellateWithHoles(const std::vector<std::vector<float>>& loops, const float normal[3], complexTess& outer);

} // namespace Tarv
