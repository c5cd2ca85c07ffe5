#pragma once

// Private to the stand-in: the device and its immediate context.

#include "StandIn.h"

namespace d3d11standin {

class DeviceImpl;

// The immediate context shares the device's reference count: it lives as long
// as the device and is destroyed with it.
ID3D11DeviceContext* makeContext(DeviceImpl* device);
void destroyContext(ID3D11DeviceContext* context);

class DeviceImpl final : public Com<ID3D11Device> {
public:
    DeviceImpl();
    ~DeviceImpl() override;

    HRESULT QueryInterface(REFIID riid, void** out) override;
    HRESULT CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial,
                         ID3D11Buffer** buffer) override;
    HRESULT CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial,
                            ID3D11Texture2D** texture) override;
    HRESULT CreateTexture3D(const D3D11_TEXTURE3D_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial,
                            ID3D11Texture3D** texture) override;
    HRESULT CreateShaderResourceView(ID3D11Resource* resource, const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                     ID3D11ShaderResourceView** view) override;
    HRESULT CreateRenderTargetView(ID3D11Resource* resource, const D3D11_RENDER_TARGET_VIEW_DESC* desc,
                                   ID3D11RenderTargetView** view) override;
    HRESULT CreateDepthStencilView(ID3D11Resource* resource, const D3D11_DEPTH_STENCIL_VIEW_DESC* desc,
                                   ID3D11DepthStencilView** view) override;
    HRESULT CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* elements, UINT count, const void* bytecode,
                              SIZE_T length, ID3D11InputLayout** layout) override;
    HRESULT CreateVertexShader(const void* bytecode, SIZE_T length, ID3D11ClassLinkage* linkage,
                               ID3D11VertexShader** shader) override;
    HRESULT CreatePixelShader(const void* bytecode, SIZE_T length, ID3D11ClassLinkage* linkage,
                              ID3D11PixelShader** shader) override;
    HRESULT CreateComputeShader(const void* bytecode, SIZE_T length, ID3D11ClassLinkage* linkage,
                                ID3D11ComputeShader** shader) override;
    HRESULT CreateGeometryShader(const void* bytecode, SIZE_T length, ID3D11ClassLinkage* linkage,
                                 ID3D11GeometryShader** shader) override;
    HRESULT CreateHullShader(const void* bytecode, SIZE_T length, ID3D11ClassLinkage* linkage,
                             ID3D11HullShader** shader) override;
    HRESULT CreateDomainShader(const void* bytecode, SIZE_T length, ID3D11ClassLinkage* linkage,
                               ID3D11DomainShader** shader) override;
    HRESULT CreateSamplerState(const D3D11_SAMPLER_DESC* desc, ID3D11SamplerState** state) override;
    HRESULT CreateBlendState(const D3D11_BLEND_DESC* desc, ID3D11BlendState** state) override;
    HRESULT CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC* desc, ID3D11DepthStencilState** state) override;
    HRESULT CreateRasterizerState(const D3D11_RASTERIZER_DESC* desc, ID3D11RasterizerState** state) override;
    HRESULT CheckFormatSupport(DXGI_FORMAT format, UINT* support) override;
    HRESULT CheckFeatureSupport(D3D11_FEATURE feature, void* data, UINT size) override;
    void GetImmediateContext(ID3D11DeviceContext** context) override;

    // Records the misuse in the journal and returns the failure.
    HRESULT fail(const std::string& message, HRESULT result = E_INVALIDARG);

    Journal journal;
    unsigned vendorId = 0x1AF4, deviceId = 0x1050;
    bool options3 = true;
    bool adapterQueryFails = false;

private:
    HRESULT checkTexture(DXGI_FORMAT format, UINT bind, UINT usage, UINT misc, UINT width, UINT height, UINT mips,
                         const char* what);
    template <class I>
    HRESULT createShader(const void* bytecode, SIZE_T length, uint32_t stage, const char* what, I** out);

    ID3D11DeviceContext* context_ = nullptr;
};

} // namespace d3d11standin
