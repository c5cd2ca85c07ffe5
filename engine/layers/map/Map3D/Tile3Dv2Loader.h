#pragma once

// The engine's binary tile v2 files: a zlib-compressed list of objects, each
// with materials (an encoded image or a plain colour), quantised vertex
// buffers and 16-bit index buffers tied together by sub-meshes. The loader is
// a resource handler (parsed on a worker thread, uploaded on the render
// thread) and the mesh that draws the result; it keeps a CPU copy of the
// geometry for ray queries and can measure the tile's coverage of its map
// square and a coarse height map of it.
//
// The reader is strict: every field must be read in full, the compressed
// body must end exactly at the announced size with a valid checksum, and
// indices must name vertices of their buffer.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "Foundation/Mat44.h"
#include "Image/Bitmap.h"
#include "Render/RenderableMesh.h"
#include "ResourceJobs/Handler.h"
#include "TileService/TileRequest.h"

namespace Map3D {

struct TileMaterial {
    uint8_t hasTexture = 0;
    Tarv::Bitmap image;
    float color[4] = {1, 1, 1, 1};
    uint8_t blended = 0;
};

struct TileBufferInfo {
    double max[3] = {0, 0, 0};
    double min[3] = {0, 0, 0};
    Tarv::vmath::Mat44<float> textureMatrix;
};

struct TileStagingData {
    std::vector<TileMaterial> materials;
    std::vector<std::vector<uint8_t>> vertexBuffers;
    std::vector<uint8_t> vertexStrides;  // bytes per vertex of each buffer
    std::vector<std::vector<uint16_t>> indexBuffers;
    std::vector<uint16_t> subMeshBuffers;  // vertex-buffer number per sub-mesh
    std::vector<Render::MeshBatch> subMeshes;
    std::vector<TileBufferInfo> bufferInfos;
    Tarv::Bitmap heightMap;

    void clear();
};

struct TileLiveGeometry {
    std::vector<std::vector<uint8_t>> vertexBuffers;
    std::vector<std::vector<uint16_t>> indexBuffers;
    std::vector<std::array<double, 6>> boxes;  // min x, y, z, max x, y, z
    std::vector<uint16_t> subMeshBuffers;
};

// The zlib body of a tile: inflated through one 4096-byte window. A read
// succeeds only when it delivers every byte asked for; `finish` tells whether
// the stream ended exactly at the announced size with a valid trailer.
class TileBodyReader {
public:
    TileBodyReader(const uint8_t* compressed, size_t length, uint64_t uncompressedSize);
    ~TileBodyReader();
    TileBodyReader(const TileBodyReader&) = delete;
    TileBodyReader& operator=(const TileBodyReader&) = delete;

    bool read(void* buffer, size_t n);
    uint64_t remaining() const { return total_ - handedOut_; }
    bool finish();
    void close();
    bool isLive() const { return live_; }

private:
    bool fill();

    struct Inflater;
    Inflater* z_ = nullptr;
    uint64_t total_;
    uint64_t handedOut_ = 0;
    uint64_t produced_ = 0;
    uint8_t window_[4096];
    size_t windowFill_ = 0;
    size_t windowPos_ = 0;
    bool live_ = false;
    bool ended_ = false;   // Z_STREAM_END seen
    bool broken_ = false;  // a zlib error or input used up early
};

// 16-bit requantisation of one coordinate from one range to another, in
// single precision, rounded and limited to 0..65535.
uint16_t requantize16(uint16_t value, float oldMin, float oldMax, float newMin, float newMax);

void rasterizeCoverageTriangle(uint8_t* raster, int width, int height, int x0, int y0, int x1, int y1, int x2,
                               int y2);
void rasterizeHeightTriangle(float* cells, int n, const double p0[3], const double p1[3], const double p2[3]);
void rasterizeHeightSpans(float* cells, int width, int height, int x0, int y0, float h0, int x1, int y1, float h1,
                          int x2, int y2, float h2);

class Tile3Dv2Loader : public Resource::Handler, public Render::RenderableMesh {
public:
    static constexpr uint16_t kFileType = 5893;
    static constexpr uint16_t kVersion16 = 0x0100;
    static constexpr uint16_t kVersion32 = 0x0101;
    // A deflate stream cannot grow its input by more than this factor.
    static constexpr uint64_t kMaxInflateRatio = 1032;

    Tile3Dv2Loader(const Map2D::TileRequest& request, bool generatePlaceholderTextures, bool generateHeightMap,
                   double minimumCoverage, bool invertY);
    ~Tile3Dv2Loader() override;

    int32_t process(Resource::Job& job) override;
    bool activate() override;
    bool deactivate() override;
    void discard() override { reset(); }
    bool releaseOnRenderThread() override { return true; }
    int64_t memoryBytes() override;
    bool isReady() const override;
    bool intersectRay(const double origin[3], const double direction[3], double hit[3], double normal[3]) override;
    void updateBounds() override;

    // Parses a whole file into the staging data, runs the checks, the
    // coverage test and the height map or compact merge; 1 on success, 0
    // on failure. `source` names the file in messages.
    int32_t parse(const uint8_t* bytes, uint64_t size, const std::string& source);
    void reset();

    double computeCoverage() const;
    bool generateHeightMap();

    // What the owner reads after activation (and tests before it).
    std::string description, copyright;
    double offset[3] = {0, 0, 0};
    double scale[3] = {1, 1, 1};
    double inverseScale[3] = {1, 1, 1};
    Map2D::TileRequest request;
    std::vector<uint32_t> vertexBufferIds, indexBufferIds, textureIds;
    bool releaseTextures = true;
    bool placeholderTextures;
    bool wantHeightMap;
    double minimumCoverage;
    bool coverageTest;
    bool lastType3 = false, lastType4 = false, lastType5to8 = false;
    bool compact = false;
    Tarv::Bitmap heightMap;
    double meanHeight = 0;
    int32_t ownerFlag = 0;
    TileStagingData staging;
    TileLiveGeometry live;
    int32_t positionOffset = 1;
    bool invertY;
    bool indexCount32 = false;
    bool anySizeTextures = false;

private:
    // Why the last texture of the tile being read did not decode, for the
    // line that names the tile.
    std::string refusedTexture;
    bool readObject(TileBodyReader& in);
    bool readMaterials(TileBodyReader& in);
    bool readVertexBuffers(TileBodyReader& in);
    bool readSubMeshes(TileBodyReader& in);
    bool sanityCheck(const std::string& source);
    void mergeCompactSubMeshes();
    template <class F>
    void forEachTriangle(F&& visit) const;
};

} // namespace Map3D
