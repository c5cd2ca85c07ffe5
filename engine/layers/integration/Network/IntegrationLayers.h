#pragma once

namespace IntegrationLayers {

// Registers the layer types of this library (also run at load).
void registerIntegrationLayers();

} // namespace IntegrationLayers
