#pragma once

// Tiles of 3D mesh models stored as scene-graph binary files (one file per
// tile, naming the files of its finer tiles). The engine reads a fixed subset
// of the native binary serialisation itself: uncompressed little-endian files,
// groups, geodes, position transforms, paged levels of detail, geometry with
// one triangle index list, vertex and texture-coordinate arrays, state sets
// with a material colour and a 2D texture image (inline pixels or an encoded
// file). The loader is the tile's resource handler and its mesh.
//
// Reading is bounds-checked: a count or length larger than the bytes that
// remain, or a file that ends inside a field, fails the load.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Foundation/Mat44.h"
#include "Image/Bitmap.h"
#include "Render/RenderableMesh.h"
#include "ResourceJobs/Handler.h"
#include "TileService/TileRequest.h"

namespace Tarv {
class IProjection;
}

namespace OSGB {

struct PagedChild {
    std::string fileName;
    double boxMin[3];
    double boxMax[3];
    Map2D::TileRequest request;
};

struct ParsedGeometry {
    std::vector<uint8_t> vertices;  // 16 bytes each: i16 u, i16 v, f32 x, y, z
    std::vector<uint16_t> indices;
    uint32_t stateSet = 0;
};

struct ParsedStateSet {
    float colour[4] = {0, 0, 0, 0};
    Tarv::Bitmap image;
};

// A bounded cursor over the loaded bytes: reads past the end fail and set
// `failed`, after which every read fails.
class memstream {
public:
    memstream(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool read(void* out, size_t n);
    size_t remaining() const { return size_ - pos_; }
    bool failed = false;

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// CRC-32 (reflected, polynomial 0xEDB88320) of a name.
uint32_t crc32Of(const std::string& text);

class OSGBLoader : public Resource::Handler, public Render::RenderableMesh {
public:
    static constexpr uint32_t kMagicLow = 0x6C910EA1u, kMagicHigh = 0x1AFB4545u;

    OSGBLoader(const Map2D::TileRequest& request, Tarv::IProjection* source, Tarv::IProjection* target);
    ~OSGBLoader() override;

    int32_t process(Resource::Job& job) override;
    bool activate() override;
    bool deactivate() override;
    void discard() override { reset(); }
    bool releaseOnRenderThread() override { return true; }
    bool isReady() const override;
    bool intersectRay(const double origin[3], const double direction[3], double hit[3], double normal[3]) override;

    // The whole of process on a byte range: 1 loaded, 0 failed.
    int32_t parse(const uint8_t* bytes, size_t size);
    void reset();

    bool readHeader(memstream& in);
    bool readObject(memstream& in, int depth = 0);

    double origin[3] = {0, 0, 0};
    std::vector<ParsedGeometry> geometries;
    std::map<uint32_t, ParsedStateSet> stateSets;
    Tarv::vmath::Mat44<float> textureMatrix;
    std::vector<PagedChild> children;
    uint32_t fileVersion = 0;
    Map2D::TileRequest request;
    // The address the bytes came from, for the log (set by process).
    std::string source;
    bool brackets = false;
    Tarv::IProjection* sourceProjection;
    Tarv::IProjection* targetProjection;
    // Kept after activation for ray queries (positions and indices only).
    std::vector<std::vector<float>> livePositions;
    std::vector<std::vector<uint16_t>> liveIndices;

private:
    bool readString(memstream& in, std::string& out);
    // An opening mark carries the block size when brackets are on; a closing one has no bytes.
    void readMark(memstream& in);
    static void closeMark() {}
    void readNodeHeader(memstream& in);
    bool readChildren(memstream& in, int depth);
    bool readPagedLOD(memstream& in, int depth);
    bool readGeometry(memstream& in, ParsedGeometry& geometry);
    bool readPrimitiveSet(memstream& in, ParsedGeometry& geometry);
    bool readVertexArray(memstream& in, std::vector<float>& xyz);
    void readStateSet(memstream& in, ParsedStateSet& set);
    void readAttributeList(memstream& in, float colour[4]);
    void readMaterial(memstream& in, float colour[4]);
    void readMaterialColor(memstream& in, float colour[4]);
    void readTexture2D(memstream& in, ParsedStateSet& set);
    bool readImage(memstream& in, ParsedStateSet& set);
    void reproject();
};

} // namespace OSGB
