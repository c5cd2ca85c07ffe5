#pragma once

// A parametric model tessellated into what the GPU takes: parts of 24-byte
// vertices with 16-bit indices (the object ranges of each part in order),
// and the free curves as coloured line vertices.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Parametrics/SurfaceRecord.h"

namespace Parametrics {

// Material coordinates (column, row group) in the low bytes, then the
// packed normal, the texture coordinates in 1/256 units and the position.
struct SurfaceVertex {
    uint32_t material = 0;
    uint32_t normal = 0x80808080u;
    uint32_t texture = 0;
    float x = 0, y = 0, z = 0;
};
static_assert(sizeof(SurfaceVertex) == 24, "surface vertices are 24 bytes");

struct LineVertex {
    uint32_t material = 0;
    float x = 0, y = 0, z = 0;
};
static_assert(sizeof(LineVertex) == 16, "line vertices are 16 bytes");

// The indices [first, end) of one object in one part.
struct ObjectRange {
    uint64_t objectId = 0;
    uint32_t first = 0;
    uint32_t end = 0;
};

struct MeshPart {
    std::vector<SurfaceVertex> vertices;
    std::vector<uint16_t> indices;
    std::vector<uint64_t> vertexObjects;  // object id of every vertex
    std::vector<ObjectRange> ranges;
    float boundsMin[3] = {3.4e38f, 3.4e38f, 3.4e38f};
    float boundsMax[3] = {-3.4e38f, -3.4e38f, -3.4e38f};
};

struct ModelGeometry {
    std::vector<MeshPart> parts;
    std::vector<LineVertex> lines;
    std::vector<uint64_t> lineObjects;
    // Bounds of every object (min x, y, z, max x, y, z).
    std::map<uint64_t, std::array<float, 6>> objectBounds;
    size_t triangles = 0;
    size_t refusedRecords = 0;  // records a tessellator could not draw
    // The colours of a leaf whose keys are colours (the model has no
    // material list) with their indices, from which its palette texture is
    // made on upload (the texels themselves are not kept: 256 KB a leaf);
    // empty otherwise.
    std::map<uint32_t, uint32_t> colourMap;
    bool hasColourPalette() const { return !colourMap.empty(); }

    bool empty() const { return parts.empty() && lines.empty(); }
    bool bounds(float out[6]) const;
};

// What a leaf takes from its model besides its own records.
struct LeafReadOptions {
    // The model's shared templates, which global instances place; null
    // when the model has none.
    const SurfaceBlob* globalTemplates = nullptr;
    // Every surface of the leaf drawn in green and every polygon mesh in
    // red (materials `debugMaterialBase` + 3 and + 4, the model's built-in
    // green and red; those colours themselves when the keys are colours),
    // so that it shows what came from which kind of record.
    bool debugColouring = false;
    uint32_t debugMaterialBase = 0;
};

// Packs a unit normal into four bytes (n * 0.5 + 0.5 in 0..255).
uint32_t packNormal(float x, float y, float z);

// Tessellates every record of a checked blob: surfaces and free curves take
// their own render id as object id (or the enclosing Object record's),
// templates are kept aside and drawn where instances place them (global
// instances place the model's shared templates), Material records set the
// material key. An instance gives what it places its own material key: a
// global instance only when it names one (not 0xFFFFFFFF), a local one
// always, except that 0xFFFFFFFF names no entry of a material list. `subdivision` is the level of detail. With
// `rawMaterialIds` the keys are indexes into the model's material list;
// otherwise every distinct key gets the next index from 0. With
// `colourKeys` (and not `rawMaterialIds`) the keys are colours: colour 0
// takes index 0 whether it occurs or not, and the colour palette is built.
// A mesh part holds up to 65536 vertices, or 65533 with `reducedIndexRange`
// (devices that keep the top index values for themselves).
void buildModelGeometry(const SurfaceBlob& blob, int32_t subdivision, ModelGeometry& out,
                        bool rawMaterialIds = false, bool colourKeys = false, bool reducedIndexRange = false,
                        const LeafReadOptions& options = {});

// The palette of a colour map (colour -> dense index): 256 rows of 256
// RGBA8 texels laid out as a material matrix, one column per index below
// 256 (albedo and PBR albedo from the colour, white specular, no emission,
// specular power 32/255 x 64, opaque).
std::vector<uint8_t> buildColourPalette(const std::map<uint32_t, uint32_t>& colourMap);
constexpr size_t kColourPaletteBytes = 256 * 256 * 4;

} // namespace Parametrics
