// Shader bytecode reaches the stand-in from the shader cache on disk: reading
// it, reflecting it and making shaders of it must survive any bytes.
#include "D3D11StandIn.h"
#include "d3d11.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static ID3D11Device* device = [] {
        ID3D11Device* d = nullptr;
        D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &d, nullptr,
                          nullptr);
        return d;
    }();
    void* reflector = nullptr;
    if (SUCCEEDED(D3DReflect(data, size, IID_ID3D11ShaderReflection, &reflector)))
        static_cast<ID3D11ShaderReflection*>(reflector)->Release();
    ID3D11PixelShader* shader = nullptr;
    if (SUCCEEDED(device->CreatePixelShader(data, size, nullptr, &shader)))
        shader->Release();
    const D3D11_INPUT_ELEMENT_DESC element = {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0,
                                              D3D11_INPUT_PER_VERTEX_DATA, 0};
    ID3D11InputLayout* layout = nullptr;
    if (SUCCEEDED(device->CreateInputLayout(&element, 1, data, size, &layout)))
        layout->Release();
    d3d11standin::clearCallLog(device);
    return 0;
}
