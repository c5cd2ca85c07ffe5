#pragma once

// Mesh operations of feature geometry building on lists their callers own:
// the triangle grid of map tiles, rings cut at the lines of that grid, ring
// copies and orientation, flat triangles, welding, edge adjacency, skirts and
// walls. Positions are longitude, latitude and height before projection and
// composite coordinates after it. Every operation appends to its outputs,
// except weldVertices (compacts its input) and orientRings (reorders in place).

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace Features {

// One run of consecutive build vertices.
struct BuildPart {
    int32_t first = 0;
    int32_t count = 0;
    uint8_t flags = 0;
};

struct BuildVertex {
    double position[3] = {0, 0, 0};
    double normal[3] = {0, 0, 0};
    int32_t number = -1;          // -1: none yet
    int32_t* counter = nullptr;   // the data's vertex counter, or none
    uint8_t flags = 0;
};

namespace Geometry {

// Part flags.
constexpr uint8_t PartHole = 0x08;
constexpr uint8_t PartClosed = 0x20;
// Vertex flags: collected from the feature's own points; on a boundary edge of
// the tessellator; no segment, wall or outline starts here (a skirt does).
constexpr uint8_t VertexCollected = 0x01;
constexpr uint8_t VertexEdge = 0x02;
constexpr uint8_t VertexNoSegment = 0x04;

// A Web Mercator tile: level lod, y counted from the north.
struct GridTile {
    int32_t x = 0, y = 0, lod = 0;
};

// The cells per side of a tile's grid from the terrain, or false when there is
// no terrain geometry to ask.
using SubdivideFactor = std::function<bool(const GridTile&, int32_t& cells)>;

using Positions = std::vector<std::array<double, 3>>;

// Two triangles per grid cell (n x n cells, n from the factor, 1 without one)
// over each tile, in longitude and latitude at height 0.
void buildTileGrid(const std::vector<GridTile>& tiles, const SubdivideFactor& factor, std::vector<BuildPart>& parts,
                   std::vector<BuildVertex>& vertices);
// Cuts the edges of the parts [first, first + count) at the rows, columns and
// diagonals of the tiles' grids; first is set to the cut parts (intermediate
// parts stay in the list). The edge back to the first vertex is cut only in
// closed parts (PartClosed). Without a factor nothing is cut and an error is
// logged once per tile.
void subdivideRings(std::vector<BuildPart>& parts, std::vector<BuildVertex>& vertices, int32_t& first, int32_t count,
                    const std::vector<GridTile>& tiles, const SubdivideFactor& factor);
// Copies of the parts without vertices equal (within 1e-6) to the next one of
// their part (the first follows the last in closed parts); first is set to
// the copies.
void dropDuplicateVertices(std::vector<BuildPart>& parts, std::vector<BuildVertex>& vertices, int32_t& first,
                           int32_t count);
// Copies of the parts (parts of fewer than two vertices are copied empty);
// first and count are set to the copies.
void copyRings(std::vector<BuildPart>& parts, std::vector<BuildVertex>& vertices, int32_t& first, int32_t& count);
// Outer rings counter-clockwise about `up`, holes clockwise; the no-segment
// marks stay with their edges.
void orientRings(const std::vector<BuildPart>& parts, std::vector<BuildVertex>& vertices, int32_t first, int32_t count,
                 const double up[3]);
// The three-vertex parts as a triangle soup with the normal of the first one.
void appendFlatTriangles(const std::vector<BuildPart>& parts, const std::vector<BuildVertex>& vertices, int32_t first,
                         int32_t count, Positions& positions, Positions& normals);
// Merges equal (position, normal) entries, keeping first appearances in order,
// and appends base + number for every input entry to the index list.
void weldVertices(Positions& positions, Positions* normals, std::vector<uint32_t>& indices, uint32_t base);
// Per edge of the triangles: its two vertices and the vertex opposite it in
// each of its two triangles (twice the same for a border edge).
void buildEdgeAdjacency(int32_t base, const std::vector<uint32_t>& indices, std::vector<std::array<int32_t, 4>>& edges);
// Two triangles hanging `length` along each vertex normal below every edge
// that starts at a no-segment vertex.
void buildSkirts(const std::vector<BuildPart>& parts, const std::vector<BuildVertex>& vertices, int32_t first,
                 int32_t count, double length, Positions& positions);
// Two triangles between each edge of run A and the same edge of run B (a copy
// at another height), with their face normal; not under no-segment edges.
void buildWalls(const std::vector<BuildPart>& parts, const std::vector<BuildVertex>& vertices, int32_t firstA,
                int32_t countA, int32_t firstB, int32_t countB, Positions& positions, Positions& normals);
// Runs of positions in degrees of longitude and latitude that cross the
// antimeridian, written as a jump of more than 180 degrees between
// neighbours (from +180 to -180 and back). Marks are the no-segment flags
// of the positions (no segment starts there).
using LonLatRun = std::vector<std::array<double, 3>>;
// A line (or the outline of a ring, closed with its first position): a cut
// at every crossing, the part beyond continuing on the other side; the
// segment between the two cut points is marked as none. False (run left
// alone) when it does not cross.
bool cutLineAtAntimeridian(LonLatRun& run, std::vector<bool>& marks, bool closed);
// A ring: the pieces it covers on either side of the antimeridian, each
// within -180 to 180 degrees, with the edges along the cut marked as none.
// False (pieces left empty) when the ring does not cross, and for a ring
// around a pole, whose jump closes it along the map's edge.
bool cutRingAtAntimeridian(const LonLatRun& ring, const std::vector<bool>& marks, std::vector<LonLatRun>& pieces,
                           std::vector<std::vector<bool>>& pieceMarks);

// The tessellator's new vertex at a crossing of edges.
BuildVertex combineVertex(const double coordinates[3], const BuildVertex* const neighbours[4], const float weights[4]);

} // namespace Geometry
} // namespace Features
