#pragma once

// What the files of the glTF model share: the texture kinds' flag bits and
// the reads more than one of them makes. Not for callers outside the model.

#include <cstdint>
#include <cstring>

#include "Model/GltfLoader.h"

namespace Model {

using Loader = ModelLoader::GltfLoader;

// Texture kinds in batch order and the flag bit of each.
const uint32_t kTextureFlag[6] = {0x10, 0x20, 0x40, 0x100, 0x80, 0x4000000};

const TextureInfo& textureOfKind(const Material& m, int kind);

// One index of an accessor of unsigned bytes, shorts or ints.
inline uint32_t readIndexAt(const uint8_t* p, uint32_t componentType)
{
    if (componentType == 5121)
        return p[0];
    if (componentType == 5123) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

} // namespace Model
