#pragma once

// Viewsheds as the viewshed layer keeps them and the viewshed pass reads
// them: an observer with a view frustum (directional) or a dome, up to four
// distance bands with colours, and line-of-sight settings. The layer hands
// the enabled ones to its composite every frame.

#include <cstdint>
#include <vector>

namespace Viewshed {

enum AnalysisType : int32_t { Undefined = 0, Directional = 1, Dome = 2 };
enum Blending : int32_t { BlendingUndefined = 0, BlendingDefault = 1 };
enum ColorInterpolation : int32_t { Floor = 0, Linear = 1, Cubic = 2 };
enum PathFunction : int32_t { PathNone = 0, PathMin = 1, PathMax = 2, PathAverage = 3 };

// Change bits of an animated update, in field order.
enum ChangeBit : uint32_t {
    PositionBit = 0x1,
    TargetBit = 0x2,
    UpBit = 0x4,
    ViewDistanceBit = 0x8,        // << i for distance i
    ColorBit = 0x80,              // << i for colour i
    LineOfSightColorBit = 0x800,  // << i for line-of-sight colour i
    FovBit = 0x8000,
    AspectBit = 0x10000,
    NearPlaneBit = 0x20000,
    LineOfSightBit = 0x40000,
    DomeThreatAnalysisBit = 0x80000,
};

struct Vec3d {
    double x = 0, y = 0, z = 0;
    bool operator==(const Vec3d& o) const { return x == o.x && y == o.y && z == o.z; }
    bool operator!=(const Vec3d& o) const { return !(*this == o); }
};

// One viewshed; its identity towards the viewshed pass is its address,
// which stays the same for the viewshed's life.
struct ViewshedRecord {
    int32_t id = -1;
    uint32_t changeMask = 0;
    int32_t type = Undefined;
    int32_t blending = BlendingDefault;
    int32_t colorInterpolation = Floor;
    int32_t lineOfSightColorInterpolation = Floor;
    int64_t lastEventTime = 0;
    Vec3d pos;
    Vec3d dir;  // the point looked at
    Vec3d up{0, 0, 1};
    float color[4][4] = {};
    float lineOfSightColor[4][4] = {};
    double viewDistance[4] = {0, 0, 0, 0};
    double fov = 0;
    double aspect = 1;
    double nearPlane = 2;
    double lineOfSight = 0;
    double domeThreatAnalysis = 1;
    bool enabled = false;
    bool changed = false;  // computed anew by the pass, which clears it
};

}  // namespace Viewshed

namespace Render {

// What a composite holds of its viewsheds for the frame. Every viewshed layer
// of the composite hands over its share in its update; the pass reads the
// union of all shares, so that no layer's update hides another layer's
// viewsheds.
struct ViewshedFrame {
    std::vector<Viewshed::ViewshedRecord*> active;
    std::vector<const Viewshed::ViewshedRecord*> switchedOff;  // identities whose resources go
    struct Query {
        bool pending = false;
        int32_t width = 256, height = 256;
        int32_t viewshedId = -1;
        int32_t layerId = -1;
        // The record asked for, only compared: ids are counted per layer, so
        // two layers may both have a viewshed 1. Null for a path viewshed.
        const Viewshed::ViewshedRecord* record = nullptr;
    } query;

    // The composite starts each update pass with this: no layer has handed
    // anything over yet, and the records forgotten since the last pass are
    // handed to the pass as switched off.
    void beginUpdate();
    // One layer's share of the pass: its enabled viewsheds and those switched
    // off since its last update. Replaces what the layer handed over earlier
    // in the same pass.
    void handOver(int32_t layerId, const std::vector<Viewshed::ViewshedRecord*>& enabled,
                  const std::vector<const Viewshed::ViewshedRecord*>& off);
    // A record that goes away between passes (destroyed, or its layer
    // released): out of the lists at once, and handed to the pass as switched
    // off with the next update pass, whether or not its layer updates then.
    void forget(const Viewshed::ViewshedRecord* record);

private:
    struct Share {
        int32_t layerId;
        std::vector<Viewshed::ViewshedRecord*> enabled;
        std::vector<const Viewshed::ViewshedRecord*> off;
    };
    void gather();

    std::vector<Share> shares_;
    std::vector<const Viewshed::ViewshedRecord*> forgotten_;   // handed over by this pass
    std::vector<const Viewshed::ViewshedRecord*> forgetting_;  // for the next pass
};

} // namespace Render
