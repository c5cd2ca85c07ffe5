#pragma once

// The test layer types. They enter the layer type registry when the library
// is loaded; registerTestLayers may be called again (an existing name keeps
// its factory).

namespace TestLayers {

void registerTestLayers();

} // namespace TestLayers
