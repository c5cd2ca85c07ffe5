#pragma once

// Debug geometry (3): points, lines and triangles with a colour and a normal
// per vertex that engine code queues in a process-wide queue, drawn over
// whatever the current frame buffer holds. One-shot items are drawn in one
// frame and dropped; kept items stay until they are removed.

#include "Filters/PostFilter.h"

#include <array>
#include <deque>
#include <vector>

namespace Render {

// One vertex, 20 bytes: position, RGBA colour, normal as (n + 1) / 2 in 0..255.
struct DebugGeometryVertex {
    float position[3];
    uint8_t colour[4];
    uint8_t normal[4];
};
static_assert(sizeof(DebugGeometryVertex) == 20, "debug geometry vertices are 20 bytes");

struct DebugGeometry {
    enum Kind : int32_t { Points = 0, Lines = 1, Triangles = 2 };
    bool keep = false;  // false: dropped after the frame in which it was drawn
    int32_t kind = Triangles;
    std::vector<DebugGeometryVertex> vertices;
    std::vector<uint16_t> indices;  // into the item's own vertices
};

// The queue, in the order items were queued; render thread only.
extern std::deque<DebugGeometry> debugGeometryQueue;

namespace OGL20 {

class DebugDrawFilter : public PostFilter {
public:
    static constexpr uint32_t kCapacity = 65536;

    static std::shared_ptr<IFullscreenFilter> create(IPrepFilter* prep);
    explicit DebugDrawFilter(IPrepFilter* prep);
    ~DebugDrawFilter() override;
    bool isEnabled() override { return !debugGeometryQueue.empty(); }
    int32_t getInputKind(int32_t) override { return 0; }
    std::string getName() override { return "DebugGeometryFilter"; }
    void update(const Foundation::Camera& camera, const RenderOptions& options, const RenderList& list,
                const ClearInfo& clear) override;
    // Draws the queue into the frame buffer that is current.
    void render(uint32_t colorTexture, MainDepthRecord* depth, uint32_t target, uint32_t* flags) override;

    struct Batch {
        std::vector<DebugGeometryVertex> vertices;
        std::vector<uint16_t> indices;
    };
    // The queue's items of one kind that fit the capacities, in queue order,
    // indices shifted by the vertices before them.
    static Batch batchOf(const std::deque<DebugGeometry>& queue, int32_t kind);
    // Drops the one-shot items; true when some were dropped.
    static bool pruneOneShots(std::deque<DebugGeometry>& queue);

    Mat44<double> viewProjection;
    bool compiled = false;
    int32_t program = 0;
    uint32_t layout = 0;
    std::array<uint32_t, 3> vertexBuffers{{0, 0, 0}}, indexBuffers{{0, 0, 0}};
    std::array<int32_t, 3> indexCounts{{0, 0, 0}};
};

} // namespace OGL20
} // namespace Render
