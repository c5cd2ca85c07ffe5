#pragma once

#include <cstdint>

namespace Tarv {

// An input record; kinds other than ObjectHit belong to the input layers.
// Pointer and gesture kinds (2 double tap, 3 drag, 4 pinch zoom, 5 rotation,
// 6 turn drag, 7 gesture end, 8 gesture start, 12 look drag) carry the window
// point in x, y, the drag delta in z, w (dx, dy) and the zoom factor or
// rotation in values[0].
struct LayerInputEvent {
    enum Kind : int32_t { ObjectHit = 10 };
    int32_t kind = 0;
    // ObjectHit: the hit position, a 0 and the id of the element hit.
    float x = 0, y = 0, z = 0, w = 0;
    int32_t elementId = -1;
    // Further values of the input layers' own kinds.
    double values[8] = {};
};

} // namespace Tarv
