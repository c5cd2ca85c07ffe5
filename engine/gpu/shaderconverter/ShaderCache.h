#pragma once

#include "shaderconverter/ShaderConverter.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Render {

// Where shader-cache entries live between runs: the engine's disk cache. The
// engine core hands in an adapter over its resource source at start-up.
class ShaderCacheSource {
public:
    virtual ~ShaderCacheSource() = default;
    // Synchronous load of the entry filed under the key; false on a miss.
    virtual bool load(const std::string& key, std::vector<uint8_t>& bytes) = 0;
    virtual void store(const std::string& key, const std::vector<uint8_t>& bytes) = 0;
};

// The shader cache every render context embeds and attaches to its device.
// Without a source every lookup misses and every store is dropped.
class ShaderCache final : public Tarv::RenderCore::ShaderConverter::Cache {
public:
    bool lookup(const std::string& key, std::vector<uint8_t>& out) override;
    void store(const std::string& key, const std::vector<uint8_t>& bytes) override;

    static ShaderCacheSource* sSource;
};

} // namespace Render
