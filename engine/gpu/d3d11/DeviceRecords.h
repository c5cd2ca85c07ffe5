#pragma once

// Private to the Direct3D 11 device: its table records.

#include "d3d11/Device.h"

#include <d3d11.h>

#include <array>

namespace Tarv {
namespace RenderCore {
namespace DirectX11 {

struct Device::BufferObject {
    bool live = false;
    int32_t kind = 0;   // D3D11_BIND_FLAG: 1 vertex, 2 index, 4 constant
    int32_t usage = 0;  // 0 static, 1 dynamic
    ID3D11Buffer* buffer = nullptr;
    uint32_t length = 0;
    std::vector<uint8_t> cpuCopy;
    bool created = false;
};

struct Device::TextureObject {
    bool live = false;
    ID3D11Resource* resource = nullptr;
    ID3D11ShaderResourceView* view = nullptr;
    ID3D11SamplerState* sampler = nullptr;
    DXGI_FORMAT dxgiFormat = DXGI_FORMAT_UNKNOWN;
    DXGI_FORMAT viewFormat = DXGI_FORMAT_UNKNOWN;
    uint32_t mipCount = 1;  // levels of the resource
    uint32_t bindFlags = 0, miscFlags = 0;
    bool generatesMips = false;
    int32_t target = 0;
    TextureFormat format = TextureFormat::Invalid;
    int32_t width = 0, height = 0, depth = 1;
    int32_t rowPitch = 0;
    int32_t memory = 0;
    uint32_t samplerFlags = 0;
    uint32_t creationFlags = 0;
    uint16_t samplerMode = 0;
};

struct Device::FrameBufferObject {
    bool live = false;
    uint32_t colorTexture = 0, depthTexture = 0;
    ID3D11RenderTargetView* target = nullptr;
    ID3D11DepthStencilView* depthTarget = nullptr;
    int32_t width = 0, height = 0;
    uint32_t flags = 0;
};

struct Device::Program {
    struct Stage {
        IUnknown* shader = nullptr;
        std::vector<uint8_t> bytecode;
        std::unique_ptr<ShaderReflection> reflection;
    };
    struct TextureReference {
        ShaderReflection::Texture binding;
        int32_t unit = 0;
    };
    struct BufferState {
        ShaderReflection::ConstantBuffer buffer;
        uint32_t bufferId = 0;
        std::vector<uint8_t> shadow;
        bool dirty = false;
    };
    struct Location {
        uint32_t mask = 0;
        int32_t reference[6] = {};
    };
    struct UniformTable {
        std::vector<TextureReference> textures[6];
        std::vector<BufferState> buffers[6];
        std::vector<Location> locations;
    };

    bool live = false;
    uint32_t stageMask = 0;
    std::array<Stage, 6> stages;  // by ShaderStage
    std::unique_ptr<UniformTable> uniforms;
    int32_t expansion = 0;  // 0 none, 1 point sprites, 2 wide lines
    std::string name;
};

// ------------------------------------------------------------------ tables ---

template <class T>
inline uint32_t Device::Table<T>::add(T&& record)
{
    record.live = true;
    if (!freeIds.empty()) {
        const uint32_t id = freeIds.back();
        freeIds.pop_back();
        records[id - 1] = std::move(record);
        return id;
    }
    records.push_back(std::move(record));
    return static_cast<uint32_t>(records.size());
}

template <class T>
inline void Device::Table<T>::free(uint32_t id)
{
    records[id - 1] = T();
    freeIds.push_back(id);
}

template <class T>
inline T* Device::Table<T>::get(uint32_t id)
{
    // A stale or foreign id never reaches past the table.
    if (id == 0 || id > records.size() || !records[id - 1].live)
        return nullptr;
    return &records[id - 1];
}

template <class T>
inline std::vector<uint32_t> Device::Table<T>::live() const
{
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < records.size(); ++i)
        if (records[i].live)
            ids.push_back(i + 1);
    return ids;
}

// Bytes of n elements of a uniform type; 0 for unknown types.
uint32_t uniformSize(UniformType type, int64_t count);

} // namespace DirectX11
} // namespace RenderCore
} // namespace Tarv
