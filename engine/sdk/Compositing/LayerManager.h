#pragma once

// The registry from layer type names (the "type" of createLayer) to the
// factories of the layer classes. Layer families register their factories as
// built-in types; the engine start enters them in the fixed order of the
// built-in type table.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Tarv {
class IBaseLayer;
}

namespace Compositing {

// Returns a new layer with the given id (owned by the caller), or null.
using LayerFactory = Tarv::IBaseLayer* (*)(int32_t layerId);

class LayerManager {
public:
    static LayerManager& instance();
    static void create();
    static void destroy();

    // An existing name keeps its first factory.
    void registerLayerType(const std::string& name, LayerFactory factory);
    Tarv::IBaseLayer* createLayer(const std::string& name, int32_t layerId) const;
    bool hasLayerType(const std::string& name) const;
    size_t size() const { return factories_.size(); }

    // The 63 built-in type names in their registration order.
    static const std::vector<std::string>& builtInTypeNames();
    // A layer family offers its factory for a built-in name (at load time or
    // before the engine starts). Names outside the table are refused.
    static bool addBuiltInLayerType(const std::string& name, LayerFactory factory);
    // A type outside the built-in table (test and developer layers); entered
    // after the built-in types, and at once into a running registry.
    static bool addLayerType(const std::string& name, LayerFactory factory);
    // Enters every offered built-in type, in the table's order, then the other types.
    void registerBuiltInLayerTypes();

private:
    std::map<std::string, LayerFactory> factories_;
};

} // namespace Compositing
