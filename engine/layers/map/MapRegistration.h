#pragma once

namespace Map {

// Enters the map layer types into the engine's layer type registry; runs at
// library load. True when every name was accepted.
bool registerMapLayers();

} // namespace Map
