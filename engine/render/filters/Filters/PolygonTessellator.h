#pragma once

// Polygons with any number of contours (holes, self-intersections) into
// independent triangles, or into their boundary loops, through the GLU
// tessellator. The caller starts a polygon here and feeds the contours to
// `tess()` with the GLU calls; the triangles arrive during gluTessEndPolygon.

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

struct GLUtesselator;

namespace Render {

class PolygonTessellator {
public:
    // A vertex as the tessellator keeps and emits it.
    struct Vertex {
        double position[3] = {0, 0, 0};
        // Carried along; a combined vertex gets the weighted sum of its neighbours'.
        double second[3] = {0, 0, 0};
        int32_t index = 0;           // -1 for a vertex made by combining
        void* data = nullptr;        // the caller's
        uint8_t flags = 0;           // BoundaryEdge: the edge from here lies on the boundary
    };
    enum : uint8_t { BoundaryEdge = 2 };
    enum WindingRule : int32_t { Odd = 0, NonZero = 1, Positive = 2, Negative = 3, AbsGeqTwo = 4 };

    PolygonTessellator();
    ~PolygonTessellator();
    PolygonTessellator(const PolygonTessellator&) = delete;
    PolygonTessellator& operator=(const PolygonTessellator&) = delete;

    // Sets the callbacks and properties and begins a polygon with `normal`.
    void beginPolygon(const double normal[3]);
    GLUtesselator* tess() const { return tess_; }
    // Convenience for the common case: one contour per list, each vertex's
    // record must stay alive until the polygon ended. Begins, feeds and ends.
    void tessellate(const double normal[3], std::vector<std::vector<Vertex>>& contours);

    // Every three consecutive records of a triangle are one triangle.
    std::vector<Vertex> output;
    // Index in `output` of each triangle, and of each boundary loop.
    std::vector<int32_t> primitiveStarts;
    bool error = false;
    int32_t windingRule = Positive;
    bool boundaryOnly = false;
    double tolerance = 0;
    int32_t polygonCount = 0;
    // Makes a combined vertex's second point and data from its neighbours
    // (null neighbours have weight 0); by default the weighted sum of the
    // second points and the data of the heaviest neighbour.
    std::function<void(Vertex& made, Vertex* const neighbours[4], const float weights[4])> combine;

    // GLU callbacks.
    void onBegin(uint32_t type);
    void onEdgeFlag(bool flag);
    void onVertex(Vertex* vertex);
    Vertex* onCombine(const double coordinates[3], Vertex* const neighbours[4], const float weights[4]);

private:
    void emit(const Vertex& a, const Vertex& b, const Vertex& c);

    uint32_t primitiveType_ = 0;
    int32_t held_ = 0;
    bool parity_ = false;
    Vertex heldVertices_[2];
    bool edgeFlag_ = true;
    // Addresses stay valid while it grows.
    std::deque<Vertex> combined_;
    GLUtesselator* tess_ = nullptr;
};

} // namespace Render
