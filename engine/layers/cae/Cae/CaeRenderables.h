#pragma once

// The renderables of the CAE layer: a result surface embedded in every
// PolyData file and the edges of a grid embedded in every UnstructuredGrid
// file. The readers fill their buffers; the layer places and lists them.

#include "Shaders/CaeRecords.h"

namespace CAE {
struct DisplayOptions;
}

namespace Render {

class RenderableCAEPolys : public CAEPolysRecord {
public:
    ~RenderableCAEPolys() override;
    // Applies the flags and colours the options carry; the rest stays.
    void update(const CAE::DisplayOptions& options);
    // Deletes the buffers (not the ramp texture: the layer owns it) and
    // resets the fields, except the value range and the flag word.
    void releaseResources();
};

class RenderableCAEGrid : public CAEGridRecord {
public:
    ~RenderableCAEGrid() override;
    void releaseResources();
};

} // namespace Render
