#pragma once

namespace Map2D {

// Enters the tile service layer types into the engine's layer type registry;
// runs at library load. True when every name was accepted.
bool registerTileServiceLayers();

} // namespace Map2D
