#pragma once

// The shader snippets nodes append to their sources, kept in the manager's
// shared node state so that depth reads, depth linearisation and the
// view-space sphere intersection and the normal-map decoding are written once.

namespace Tarv {
namespace FilterGraph {

struct DebugOverlayState;

// Fills the snippet texts of the record, the normal-map decoding library
// ("normalmap_...") among them.
void fillShaderSnippets(DebugOverlayState& state);

// The normal-map decoding library alone, for the passes outside a graph
// (the context's shadow filter) that read the same target.
const char* normalMapLibrary();

} // namespace FilterGraph
} // namespace Tarv
