#pragma once

// The textured grid every image tile is drawn with: the tile's rectangle in
// its service's frame, cut into n x n cells, carried into the composite's
// projection (bending with it: a Mercator tile on a globe), stored relative to
// an origin so that single-precision vertices keep their detail.

#include <cstdint>
#include <functional>
#include <vector>

namespace Tarv {
class IProjection;
}

namespace Map {

struct TileGridInput {
    double extent[4] = {0, 0, 1, 1};  // x0, y0, x1, y1 in the tile frame
    double uv[4] = {0, 1, 1, 0};      // s, t at (x0, y0) and at (x1, y1)
    double matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // tile frame -> service projection
    int32_t cells = 1;
    Tarv::IProjection* from = nullptr;  // the service projection
    Tarv::IProjection* to = nullptr;    // the composite projection; none or the same: no conversion
    double height = 0;                  // z of the tile frame before conversion
    bool flatZ = false;                 // true: every vertex gets z = flatHeight after conversion
    double flatHeight = 0;
    // For services that place the vertices themselves (an oriented camera's
    // viewing rays): every tile-frame point (x, y, 0) goes through this
    // operation and its answer is stored unchanged, with the origin (0, 0, 0);
    // neither the matrix nor the conversion applies, and the grid's bounds are
    // placedBounds (the tile's footprint in the composite projection).
    std::function<bool(const double in[3], double out[3])> placeVertex;
    double placedBounds[6] = {0, 0, 0, 0, 0, 0};
};

struct TileGrid {
    std::vector<float> vertices;  // s, t, x, y, z per vertex, positions relative to origin
    std::vector<uint16_t> indices;
    double origin[3] = {0, 0, 0};
    double bounds[6] = {0, 0, 0, 0, 0, 0};  // min x, y, z, max x, y, z in the composite projection
    uint32_t minIndex = 0, maxIndex = 0;
    // The triangles' corner positions in the composite projection (for ray
    // tests); empty when the service placed the vertices.
    std::vector<double> positions;
};

// Cells per side: 1 when no conversion bends the tile and the service does
// not place the vertices itself, else 16 below level 4 and 8 from it.
int32_t gridCellsFor(Tarv::IProjection* from, Tarv::IProjection* to, int32_t lod, bool placedVertices = false);
bool needsConversion(Tarv::IProjection* from, Tarv::IProjection* to);

// False when a corner cannot be converted (the tile is then not drawn).
bool buildTileGrid(const TileGridInput& input, TileGrid& grid);

} // namespace Map
