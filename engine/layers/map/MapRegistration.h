#pragma once

namespace Map {

// Enters the map layer types into the engine's layer type registry and the
// reader of object level meshes into the object groups'; runs at library
// load. True when every layer type name was accepted.
bool registerMapLayers();

} // namespace Map
