#pragma once

// The model layer types ("Model", "Falden") and the model formats they load.
// They enter the registries when the library is loaded; calling this again
// changes nothing.

namespace Model {

void registerModelLayers();

} // namespace Model
