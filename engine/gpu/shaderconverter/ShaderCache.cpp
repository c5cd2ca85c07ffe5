#include "shaderconverter/ShaderCache.h"

namespace Render {

ShaderCacheSource* ShaderCache::sSource = nullptr;

bool ShaderCache::lookup(const std::string& key, std::vector<uint8_t>& out)
{
    if (!sSource)
        return false;
    std::vector<uint8_t> bytes;
    if (!sSource->load(key, bytes))
        return false;
    out = std::move(bytes);
    return true;
}

void ShaderCache::store(const std::string& key, const std::vector<uint8_t>& bytes)
{
    if (sSource)
        sSource->store(key, bytes);
}

} // namespace Render
