#pragma once

// The sorted, coalesced range lists of a leaf's renderables: a range
// [first, end) with its attributes joins the list in order of first (then
// its attributes), merges with the neighbours it touches when their
// attributes are equal, and is left out when a range already covers it.

#include <cstdint>
#include <vector>

#include "Shaders/ParametricMesh.h"

namespace Parametrics {

// Triangle ranges of a mesh part: ordered by first, material, opacity.
void addMeshDrawRange(std::vector<Render::ParametricDrawRange>& list, const Render::ParametricDrawRange& range);
// Line ranges: ordered by first, material, opacity, width.
void addLineDrawRange(std::vector<Render::ParametricLineRange>& list, const Render::ParametricLineRange& range);
// Selection ranges: ordered by first, then state.
void addSelectionRange(std::vector<Render::ParametricSelectionRange>& list,
                       const Render::ParametricSelectionRange& range);
// Selection line ranges: ordered by first, state, width.
void addSelectionLineRange(std::vector<Render::ParametricSelectionLineRange>& list,
                           const Render::ParametricSelectionLineRange& range);

// Selection state of an object: 0 selected, 1 highlighted, 2 both, -1 neither.
inline int32_t selectionStateOf(bool highlighted, bool selected)
{
    if (highlighted && selected)
        return 2;
    if (highlighted)
        return 1;
    return selected ? 0 : -1;
}

// The colour a pulse of period one second at `rate` blends from a to b at
// time t (milliseconds).
Render::ParametricColour pulseColour(const float a[4], const float b[4], float rate, int64_t t);

} // namespace Parametrics
