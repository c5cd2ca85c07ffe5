#pragma once

// The record tree that describes a parametric model: surfaces, the loops that
// trim them, curves, templates and instances. One tree is one contiguous
// little-endian blob: a table of 24-byte header entries in pre-order, then
// the data area. Data files store blobs; tessellators read them; the writer
// builds them, also from the JSON form of the same tree.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Json {
class Value;
}

namespace Parametrics {

enum class SurfaceType : uint8_t {
    Object = 1,
    Plane = 2,
    Line = 3,
    Ellipse = 4,
    Cone = 5,
    Material = 6,
    LineString = 7,
    Complex = 8,
    Projection = 9,
    Sweep = 10,
    BSplineCurve = 11,
    BSplineSurface = 12,
    Boundary = 13,
    Sphere = 14,
    Torus = 15,
    Pipe = 16,
    Frustum = 18,
    Ruled = 19,
    PolyMesh = 20,
    BSplineCurve2d = 21,
    Boundary2d = 22,
    FlaggedCone = 24,
    Template = 25,
    Instance = 26,
    GlobalInstance = 27,
    PolyMeshTextured = 28,
};

bool isDefinedSurfaceType(uint32_t code);

// One header entry as stored.
struct HeaderEntry {
    uint64_t word0 = 0;      // type code in bits 0-7, render id in bits 16-63
    uint64_t subtreeEnd = 0; // byte offset of the entry after the last descendant
    uint64_t dataOffset = 0; // byte offset of the record's data

    uint32_t type() const { return static_cast<uint32_t>(word0 & 0xFF); }
    uint64_t renderId() const { return word0 >> 16; }
};
static_assert(sizeof(HeaderEntry) == 24, "header entries are 24 bytes");

constexpr size_t kHeaderEntrySize = 24;

// Fixed-part sizes of the data layouts (bytes); -1 for types without data
// of a fixed size (Object is defined by the data file).
int32_t fixedDataSize(uint32_t type);

// A blob that was checked: every entry has a defined type, the subtrees nest,
// and every record's data (fixed part and the arrays its counts announce)
// lies inside the bytes up to the next record's data. Only checked blobs
// reach a tessellator.
struct SurfaceBlob {
    const uint8_t* base = nullptr;
    size_t size = 0;
    size_t headerBytes = 0;  // entries * 24

    size_t entryCount() const { return headerBytes / kHeaderEntrySize; }
    HeaderEntry entry(size_t index) const;
    const uint8_t* data(const HeaderEntry& e) const { return base + e.dataOffset; }
};

// Checks a blob whose header table holds exactly `headerBytes` bytes.
// `error` names the first problem.
bool checkSurfaceBlob(const uint8_t* bytes, size_t size, size_t headerBytes, SurfaceBlob& out, std::string& error);
// Checks a blob as the writer makes it: the header table ends where the
// first record's data begins.
bool checkSurfaceBlob(const std::vector<uint8_t>& blob, SurfaceBlob& out, std::string& error);

class SurfaceRecordWriter {
public:
    void beginRecord(uint32_t type, uint64_t renderId);
    void endRecord();

    void appendFloat(float v);
    void appendUInt(uint32_t v);
    void appendPoint(const float p[3]);
    void appendRationalPoint(const float p[4]);
    void appendTexturedVertex(const float p[5]);

    void writePlane(uint64_t renderId, const float normal[3], const float uvec[3]);
    void writeCone(uint64_t renderId, const float center[3], const float normal[3], const float major[3], float ratio,
                   float cosAngle, float sinAngle, uint32_t flags);
    void writeProjection(uint64_t renderId, uint32_t flags, const float plane[3]);
    void writeSweep(uint64_t renderId, const float center[3], const float normal[3], float sweepAngle, uint32_t flags);
    void writeBSplineSurface(uint64_t renderId, uint32_t polyCountU, uint32_t polyCountV, uint32_t knotCountU,
                             uint32_t knotCountV, float length, uint8_t orderU, uint8_t orderV, bool orientation,
                             bool rational);
    void writeSphere(uint64_t renderId, const float center[3], float radius, const float origin[3],
                     const float pole[3], bool capped);
    void writeTorus(uint64_t renderId, const float center[3], const float normal[3], const float origin[3],
                    float majorRadius, float minorRadius, bool capped);
    void writePipe(uint64_t renderId, const float start[3], const float origin[3], const float pole[3], float radius,
                   float length, bool capped);
    void writeFrustum(uint64_t renderId, const float circleA[10], const float circleB[10], bool capped);
    void writeRuled(uint64_t renderId, bool capped);
    void writeMesh(uint64_t renderId, bool textured, uint32_t indexCount, uint32_t vertexCount);
    void writeLineString(uint64_t renderId, uint32_t pointCount);
    void writeLine(uint64_t renderId, const float start[3], const float end[3]);
    void writeEllipse(uint64_t renderId, const float center[3], const float normal[3], const float major[3],
                      float ratio, float startAngle, float endAngle);
    void writeBSplineCurve(uint64_t renderId, bool parameterSpace, uint32_t poleCount, uint32_t knotCount,
                           float length, bool rational, uint8_t order);
    void writeInstance(uint64_t renderId, const float matrix[16], uint32_t templateId);
    void writeGlobalInstance(uint64_t renderId, const float matrix[16], uint32_t templateId);
    void writeMaterial(uint32_t materialId);
    void beginLoop(bool parameterSpace);
    void beginComplex();
    void beginTemplate(uint64_t renderId);

    // Reads one JSON array (or object) of elements into records. Throws the
    // JSON library's exception on a value of the wrong kind; the writer is
    // then to be discarded.
    void readJson(const Json::Value& elements);

    // Header table followed by the data area, data offsets counted from the
    // start of the blob; empty when both together hold 16 bytes or fewer.
    std::vector<uint8_t> toBlob() const;

    size_t openRecords() const { return stack_.size(); }
    size_t headerLength() const { return headerLength_; }
    size_t dataLength() const { return dataLength_; }
    uint32_t materialKey = 0;

private:
    struct Open {
        uint64_t word0;
        uint64_t ownOffset;
        uint64_t dataOffset;
    };
    uint8_t* grow(std::vector<uint8_t>& buffer, size_t& used, size_t bytes);
    void appendBytes(const void* bytes, size_t n);
    void appendU16(uint16_t v);
    // Steps of readJson: each reader of a group of kinds answers whether the
    // element was of one of its kinds.
    void readElement(const Json::Value& p, uint64_t renderId);
    bool readBoundedSurface(const Json::Value& p, uint64_t renderId);
    bool readClosedSurface(const Json::Value& p, uint64_t renderId);
    void readBSplineSurface(const Json::Value& p, uint64_t renderId);
    void appendPoles(const Json::Value& poles, bool rational);
    bool readMeshOrInstance(const Json::Value& p, uint64_t renderId);
    void readMesh(const Json::Value& p, uint64_t renderId);
    bool readCurve(const Json::Value& p, uint64_t renderId);

    std::vector<uint8_t> header_;
    size_t headerLength_ = 0;
    std::vector<uint8_t> data_;
    size_t dataLength_ = 0;
    std::vector<Open> stack_;
};

// Builds a blob from the JSON form ("g-types" elements). False, with the
// reason in `error`, when the JSON holds a value of the wrong kind or the
// resulting blob does not check (counts that disagree with their arrays).
bool blobFromJson(const Json::Value& elements, std::vector<uint8_t>& blob, std::string& error);

} // namespace Parametrics
