#include "D3D11StandIn.h"
#include "d3d11.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

template <class T>
void release(T*& p)
{
    if (p)
        p->Release();
    p = nullptr;
}

class StandInTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        baseline_ = d3d11standin::liveObjects();
        ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                    &device, nullptr, &context),
                  S_OK);
    }
    void TearDown() override
    {
        context->ClearState();
        release(context);
        release(device);
        // Every object the test made is gone once its last reference is.
        EXPECT_EQ(d3d11standin::liveObjects(), baseline_);
    }

    ID3DBlob* compile(const char* source, const char* entry, const char* target, std::string* errors = nullptr)
    {
        ID3DBlob* code = nullptr;
        ID3DBlob* messages = nullptr;
        const HRESULT hr =
            D3DCompile(source, std::strlen(source), nullptr, nullptr, nullptr, entry, target, 0, 0, &code, &messages);
        if (messages) {
            if (errors)
                *errors = static_cast<const char*>(messages->GetBufferPointer());
            messages->Release();
        }
        return SUCCEEDED(hr) ? code : nullptr;
    }

    ID3D11ShaderReflection* reflect(ID3DBlob* code)
    {
        void* r = nullptr;
        EXPECT_EQ(D3DReflect(code->GetBufferPointer(), code->GetBufferSize(), IID_ID3D11ShaderReflection, &r), S_OK);
        return static_cast<ID3D11ShaderReflection*>(r);
    }

    ID3D11Texture2D* texture(UINT w, UINT h, DXGI_FORMAT format, UINT usage, UINT bind, UINT cpu = 0, UINT mips = 1,
                             UINT slices = 1, UINT misc = 0)
    {
        D3D11_TEXTURE2D_DESC d = {w, h, mips, slices, format, {1, 0}, usage, bind, cpu, misc};
        ID3D11Texture2D* t = nullptr;
        device->CreateTexture2D(&d, nullptr, &t);
        return t;
    }

    std::vector<uint8_t> readBack(ID3D11Texture2D* source, UINT sub, UINT w, UINT h, DXGI_FORMAT format, UINT bytes)
    {
        ID3D11Texture2D* staging = texture(w, h, format, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ);
        context->CopySubresourceRegion(staging, 0, 0, 0, 0, source, sub, nullptr);
        D3D11_MAPPED_SUBRESOURCE m{};
        EXPECT_EQ(context->Map(staging, 0, D3D11_MAP_READ, 0, &m), S_OK);
        std::vector<uint8_t> out(static_cast<size_t>(w) * h * bytes);
        for (UINT y = 0; y < h; ++y)
            std::memcpy(out.data() + y * w * bytes, static_cast<uint8_t*>(m.pData) + y * m.RowPitch, w * bytes);
        context->Unmap(staging, 0);
        staging->Release();
        return out;
    }

    ID3D11Device* device = nullptr;
    ID3D11DeviceContext* context = nullptr;
    long baseline_ = 0;
};

const char* kVertex = R"(
float4x4 modelView; float3 tint; float scale; float weights[4]; float last; bool flags[3];
struct VSOut { float4 pos : SV_Position; float2 uv : TEXCOORD0; float4 color : TEXCOORD3; };
VSOut main(float3 position : POSITION, float2 uv : TEXCOORD0, uint id : SV_VertexID)
{
    VSOut o;
    o.pos = mul(modelView, float4(position * scale, 1));
    o.uv = uv * weights[2] + last + (flags[1] ? 1 : 0);
    o.color = float4(tint, 1);
    return o;
})";

TEST_F(StandInTest, CompiledVertexShaderReflectsSignaturesAndConstantBufferLayout)
{
    ID3DBlob* code = compile(kVertex, "main", "vs_5_0");
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(std::memcmp(code->GetBufferPointer(), "DXBC", 4), 0);
    ID3D11ShaderReflection* r = reflect(code);
    ASSERT_NE(r, nullptr);
    D3D11_SHADER_DESC desc{};
    r->GetDesc(&desc);

    std::vector<std::string> inputs, outputs;
    for (UINT i = 0; i < desc.InputParameters; ++i) {
        D3D11_SIGNATURE_PARAMETER_DESC p{};
        r->GetInputParameterDesc(i, &p);
        inputs.push_back(std::string(p.SemanticName) + std::to_string(p.SemanticIndex) + "/" + std::to_string(p.Mask));
    }
    for (UINT i = 0; i < desc.OutputParameters; ++i) {
        D3D11_SIGNATURE_PARAMETER_DESC p{};
        r->GetOutputParameterDesc(i, &p);
        outputs.push_back(std::string(p.SemanticName) + std::to_string(p.SemanticIndex) + "/" +
                          std::to_string(p.Mask) + "/" + std::to_string(p.ComponentType));
    }
    EXPECT_EQ(inputs, (std::vector<std::string>{"POSITION0/7", "TEXCOORD0/3", "SV_VERTEXID0/1"}));
    EXPECT_EQ(outputs, (std::vector<std::string>{"SV_POSITION0/15/3", "TEXCOORD0/3/3", "TEXCOORD3/15/3"}));

    ASSERT_EQ(desc.ConstantBuffers, 1u);
    ID3D11ShaderReflectionConstantBuffer* cb = r->GetConstantBufferByIndex(0);
    D3D11_SHADER_BUFFER_DESC bd{};
    ASSERT_EQ(cb->GetDesc(&bd), S_OK);
    EXPECT_STREQ(bd.Name, "$Globals");
    // HLSL packing: tint and scale share a register, array elements start
    // registers (the front end also starts the variable after an array on one).
    struct Expect {
        const char* name;
        UINT offset, size;
        D3D_SHADER_VARIABLE_CLASS cls;
        D3D_SHADER_VARIABLE_TYPE type;
        UINT elements;
    };
    const Expect expect[] = {{"modelView", 0, 64, D3D_SVC_MATRIX_COLUMNS, D3D_SVT_FLOAT, 0},
                             {"tint", 64, 12, D3D_SVC_VECTOR, D3D_SVT_FLOAT, 0},
                             {"scale", 76, 4, D3D_SVC_SCALAR, D3D_SVT_FLOAT, 0},
                             {"weights", 80, 52, D3D_SVC_SCALAR, D3D_SVT_FLOAT, 4},
                             {"last", 144, 4, D3D_SVC_SCALAR, D3D_SVT_FLOAT, 0},
                             {"flags", 160, 36, D3D_SVC_SCALAR, D3D_SVT_BOOL, 3}};
    ASSERT_EQ(bd.Variables, 6u);
    for (UINT i = 0; i < 6; ++i) {
        D3D11_SHADER_VARIABLE_DESC vd{};
        cb->GetVariableByIndex(i)->GetDesc(&vd);
        D3D11_SHADER_TYPE_DESC td{};
        cb->GetVariableByIndex(i)->GetType()->GetDesc(&td);
        SCOPED_TRACE(expect[i].name);
        EXPECT_STREQ(vd.Name, expect[i].name);
        EXPECT_EQ(vd.StartOffset, expect[i].offset);
        EXPECT_EQ(vd.Size, expect[i].size);
        EXPECT_EQ(td.Class, expect[i].cls);
        EXPECT_EQ(td.Type, expect[i].type);
        EXPECT_EQ(td.Elements, expect[i].elements);
    }
    EXPECT_EQ(bd.Size, 208u);
    D3D11_SHADER_BUFFER_DESC none{};
    EXPECT_EQ(r->GetConstantBufferByIndex(5)->GetDesc(&none), E_FAIL);
    r->Release();
    code->Release();
}

TEST_F(StandInTest, PixelShaderReflectsTexturesStructsAndNamedBuffers)
{
    const char* source = R"(
struct Light { float3 dir; float power; };
cbuffer Lights : register(b1) { Light lights[2]; float4 ambient; };
Texture2D<float4> diffuse : register(t3);
SamplerState diffuseSampler : register(s3);
float4 main(float4 pos : SV_Position, float2 uv : TEXCOORD0) : SV_TARGET
{ return diffuse.Sample(diffuseSampler, uv) * lights[1].power + ambient; })";
    ID3DBlob* code = compile(source, "main", "ps_5_0");
    ASSERT_NE(code, nullptr);
    ID3D11ShaderReflection* r = reflect(code);
    D3D11_SHADER_DESC desc{};
    r->GetDesc(&desc);
    bool texture = false;
    for (UINT i = 0; i < desc.BoundResources; ++i) {
        D3D11_SHADER_INPUT_BIND_DESC b{};
        r->GetResourceBindingDesc(i, &b);
        if (b.Type == D3D_SIT_TEXTURE) {
            texture = true;
            EXPECT_STREQ(b.Name, "diffuse");
            EXPECT_EQ(b.BindPoint, 3u);
        }
    }
    EXPECT_TRUE(texture);
    D3D11_SHADER_BUFFER_DESC bd{};
    r->GetConstantBufferByIndex(0)->GetDesc(&bd);
    EXPECT_STREQ(bd.Name, "Lights");
    EXPECT_EQ(bd.Size, 48u);
    ID3D11ShaderReflectionType* lights = r->GetConstantBufferByIndex(0)->GetVariableByIndex(0)->GetType();
    D3D11_SHADER_TYPE_DESC td{};
    lights->GetDesc(&td);
    EXPECT_EQ(td.Class, D3D_SVC_STRUCT);
    EXPECT_EQ(td.Elements, 2u);
    ASSERT_EQ(td.Members, 2u);
    EXPECT_STREQ(lights->GetMemberTypeName(1), "power");
    D3D11_SHADER_TYPE_DESC power{};
    lights->GetMemberTypeByIndex(1)->GetDesc(&power);
    EXPECT_EQ(power.Offset, 12u);
    D3D11_SHADER_VARIABLE_DESC ambient{};
    r->GetConstantBufferByIndex(0)->GetVariableByIndex(1)->GetDesc(&ambient);
    EXPECT_EQ(ambient.StartOffset, 32u);
    r->Release();
    code->Release();
}

TEST_F(StandInTest, CompileFailuresComeBackWithMessages)
{
    std::string errors;
    EXPECT_EQ(compile("float4 main() : SV_TARGET { return undefinedThing; }", "main", "ps_5_0", &errors), nullptr);
    EXPECT_NE(errors.find("undefinedThing"), std::string::npos) << errors;
    EXPECT_EQ(compile("float4 main() : SV_TARGET { return 1; }", "main", "ps_9_9", &errors), nullptr);
    EXPECT_NE(errors.find("ps_9_9"), std::string::npos);
    EXPECT_EQ(compile("float4 main() : SV_TARGET { return 1; }", "other", "ps_5_0", &errors), nullptr);
}

TEST_F(StandInTest, ShadersRefuseForeignOrDamagedBytecode)
{
    ID3DBlob* code = compile("float4 main() : SV_TARGET { return 1; }", "main", "ps_5_0");
    ASSERT_NE(code, nullptr);
    ID3D11PixelShader* ps = nullptr;
    EXPECT_EQ(device->CreatePixelShader(code->GetBufferPointer(), code->GetBufferSize(), nullptr, &ps), S_OK);
    release(ps);
    ID3D11VertexShader* vs = nullptr;
    EXPECT_EQ(device->CreateVertexShader(code->GetBufferPointer(), code->GetBufferSize(), nullptr, &vs), E_INVALIDARG);
    std::vector<uint8_t> damaged(static_cast<uint8_t*>(code->GetBufferPointer()),
                                 static_cast<uint8_t*>(code->GetBufferPointer()) + code->GetBufferSize());
    for (size_t cut : {size_t(3), size_t(20), damaged.size() - 4}) {
        EXPECT_EQ(device->CreatePixelShader(damaged.data(), cut, nullptr, &ps), E_INVALIDARG) << cut;
        void* r = nullptr;
        EXPECT_NE(D3DReflect(damaged.data(), cut, IID_ID3D11ShaderReflection, &r), S_OK);
    }
    damaged[damaged.size() - 8] ^= 0xFF;  // a corrupt instruction
    EXPECT_EQ(device->CreatePixelShader(damaged.data(), damaged.size(), nullptr, &ps), E_INVALIDARG);
    code->Release();
}

TEST_F(StandInTest, InputLayoutMustSupplyWhatTheShaderReads)
{
    ID3DBlob* code = compile(kVertex, "main", "vs_5_0");
    ASSERT_NE(code, nullptr);
    D3D11_INPUT_ELEMENT_DESC elements[] = {
        {"position", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
        {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 12, D3D11_INPUT_PER_VERTEX_DATA, 0}};
    ID3D11InputLayout* layout = nullptr;
    EXPECT_EQ(device->CreateInputLayout(elements, 2, code->GetBufferPointer(), code->GetBufferSize(), &layout), S_OK);
    release(layout);
    elements[1].SemanticIndex = 1;
    EXPECT_EQ(device->CreateInputLayout(elements, 2, code->GetBufferPointer(), code->GetBufferSize(), &layout),
              E_INVALIDARG);
    EXPECT_EQ(layout, nullptr);
    code->Release();
}

TEST_F(StandInTest, DynamicBufferDiscardsOldContentsAndStagingReadsBack)
{
    D3D11_BUFFER_DESC d = {32, D3D11_USAGE_DYNAMIC, D3D11_BIND_VERTEX_BUFFER, D3D11_CPU_ACCESS_WRITE, 0, 0};
    const uint8_t initial[32] = {1, 2, 3};
    D3D11_SUBRESOURCE_DATA data = {initial, 0, 0};
    ID3D11Buffer* buffer = nullptr;
    ASSERT_EQ(device->CreateBuffer(&d, &data, &buffer), S_OK);
    D3D11_MAPPED_SUBRESOURCE m{};
    ASSERT_EQ(context->Map(buffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &m), S_OK);
    EXPECT_NE(static_cast<uint8_t*>(m.pData)[0], 1);  // discarded: the old bytes are gone
    EXPECT_EQ(context->Map(buffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &m), E_INVALIDARG);  // mapped twice
    std::memset(m.pData, 7, 32);
    context->Unmap(buffer, 0);

    D3D11_BUFFER_DESC sd = {32, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, 0, 0};
    ID3D11Buffer* staging = nullptr;
    ASSERT_EQ(device->CreateBuffer(&sd, nullptr, &staging), S_OK);
    context->CopyResource(staging, buffer);
    ASSERT_EQ(context->Map(staging, 0, D3D11_MAP_READ, 0, &m), S_OK);
    EXPECT_EQ(static_cast<uint8_t*>(m.pData)[31], 7);
    context->Unmap(staging, 0);
    EXPECT_EQ(context->Map(buffer, 0, D3D11_MAP_READ, 0, &m), E_INVALIDARG);  // no read access
    release(staging);
    release(buffer);
}

TEST_F(StandInTest, UpdatesClearsCopiesAndMipsAreRealInMemory)
{
    ID3D11Texture2D* t = texture(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_USAGE_DEFAULT,
                                 D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE, 0, 0, 1,
                                 D3D11_RESOURCE_MISC_GENERATE_MIPS);
    ASSERT_NE(t, nullptr);
    ID3D11RenderTargetView* rtv = nullptr;
    ASSERT_EQ(device->CreateRenderTargetView(t, nullptr, &rtv), S_OK);
    const float red[4] = {1, 0, 0, 1};
    context->ClearRenderTargetView(rtv, red);
    const uint8_t blue[4] = {0, 0, 255, 255};
    const D3D11_BOX box = {1, 2, 0, 2, 3, 1};
    context->UpdateSubresource(t, 0, &box, blue, 4, 0);
    std::vector<uint8_t> pixels = readBack(t, 0, 4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, 4);
    EXPECT_EQ(pixels[0], 255);                       // (0,0) cleared red
    EXPECT_EQ(pixels[(2 * 4 + 1) * 4 + 2], 255);     // (1,2) updated blue
    EXPECT_EQ(pixels[(2 * 4 + 1) * 4 + 0], 0);

    context->ClearRenderTargetView(rtv, red);
    const uint8_t white[16 * 4] = {255, 255, 255, 255, 255, 255, 255, 255};  // first two texels white
    context->UpdateSubresource(t, 0, nullptr, white, 16, 0);
    ID3D11ShaderResourceView* srv = nullptr;
    ASSERT_EQ(device->CreateShaderResourceView(t, nullptr, &srv), S_OK);
    context->GenerateMips(srv);
    std::vector<uint8_t> mip1 = readBack(t, 1, 2, 2, DXGI_FORMAT_R8G8B8A8_UNORM, 4);
    EXPECT_EQ(mip1[0], 128);  // two white and two black texels averaged
    std::vector<uint8_t> mip2 = readBack(t, 2, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, 4);
    EXPECT_EQ(mip2[0], 32);
    EXPECT_TRUE(d3d11standin::errors(device).empty());
    release(srv);
    release(rtv);
    release(t);
}

TEST_F(StandInTest, DepthStencilClearsKeepTheOtherPart)
{
    ID3D11Texture2D* t = texture(2, 2, DXGI_FORMAT_R24G8_TYPELESS, D3D11_USAGE_DEFAULT,
                                 D3D11_BIND_DEPTH_STENCIL | D3D11_BIND_SHADER_RESOURCE);
    ASSERT_NE(t, nullptr);
    D3D11_DEPTH_STENCIL_VIEW_DESC dd = {DXGI_FORMAT_D24_UNORM_S8_UINT, D3D11_DSV_DIMENSION_TEXTURE2D, 0, {0}};
    ID3D11DepthStencilView* dsv = nullptr;
    ASSERT_EQ(device->CreateDepthStencilView(t, &dd, &dsv), S_OK);
    context->ClearDepthStencilView(dsv, D3D11_CLEAR_DEPTH | D3D11_CLEAR_STENCIL, 1.0f, 9);
    context->ClearDepthStencilView(dsv, D3D11_CLEAR_DEPTH, 0.5f, 0);
    std::vector<uint8_t> texels = readBack(t, 0, 2, 2, DXGI_FORMAT_R24G8_TYPELESS, 4);
    uint32_t v;
    std::memcpy(&v, texels.data(), 4);
    EXPECT_EQ(v >> 24, 9u);
    EXPECT_EQ(v & 0xFFFFFF, 0x800000u);
    ID3D11ShaderResourceView* srv = nullptr;
    EXPECT_EQ(device->CreateShaderResourceView(t, nullptr, &srv), E_INVALIDARG);  // typeless needs a view format
    release(dsv);
    release(t);
}

TEST_F(StandInTest, InvalidDescriptorsAndSubresourcesFailAndAreReported)
{
    EXPECT_EQ(texture(0, 4, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE), nullptr);
    EXPECT_EQ(texture(4, 4, DXGI_FORMAT_UNKNOWN, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE), nullptr);
    EXPECT_EQ(texture(4, 4, DXGI_FORMAT_BC1_UNORM, D3D11_USAGE_DEFAULT, D3D11_BIND_RENDER_TARGET), nullptr);
    EXPECT_EQ(texture(4, 8, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 1, 6,
                      D3D11_RESOURCE_MISC_TEXTURECUBE),
              nullptr);
    D3D11_BUFFER_DESC cb = {20, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
    ID3D11Buffer* buffer = nullptr;
    EXPECT_EQ(device->CreateBuffer(&cb, nullptr, &buffer), E_INVALIDARG);
    EXPECT_EQ(device->CreateBuffer(nullptr, nullptr, &buffer), E_INVALIDARG);

    ID3D11Texture2D* t = texture(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE);
    const uint8_t texel[4] = {};
    d3d11standin::clearCallLog(device);
    context->UpdateSubresource(t, 3, nullptr, texel, 4, 0);  // one level only
    const D3D11_BOX outside = {3, 3, 0, 5, 4, 1};
    context->UpdateSubresource(t, 0, &outside, texel, 8, 0);
    D3D11_MAPPED_SUBRESOURCE m{};
    EXPECT_EQ(context->Map(t, 0, D3D11_MAP_READ, 0, &m), E_INVALIDARG);
    EXPECT_EQ(d3d11standin::errors(device).size(), 3u);
    release(t);
}

TEST_F(StandInTest, ReferencesKeepObjectsAliveAndAdapterIsReported)
{
    ID3D11Texture2D* t = texture(2, 2, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_USAGE_DEFAULT, D3D11_BIND_RENDER_TARGET);
    ID3D11RenderTargetView* rtv = nullptr;
    device->CreateRenderTargetView(t, nullptr, &rtv);
    release(t);  // the view keeps the texture
    context->OMSetRenderTargets(1, &rtv, nullptr);
    ID3D11Resource* r = nullptr;
    rtv->GetResource(&r);
    ID3D11Texture2D* again = nullptr;
    ASSERT_EQ(r->QueryInterface(IID_ID3D11Texture2D, reinterpret_cast<void**>(&again)), S_OK);
    D3D11_TEXTURE2D_DESC d{};
    again->GetDesc(&d);
    EXPECT_EQ(d.Width, 2u);
    release(again);
    release(r);
    release(rtv);

    d3d11standin::setAdapter(device, 0x10DE, 0x1234);
    IDXGIDevice* dxgi = nullptr;
    ASSERT_EQ(device->QueryInterface(IID_IDXGIDevice, reinterpret_cast<void**>(&dxgi)), S_OK);
    IDXGIAdapter* adapter = nullptr;
    ASSERT_EQ(dxgi->GetAdapter(&adapter), S_OK);
    DXGI_ADAPTER_DESC ad{};
    adapter->GetDesc(&ad);
    EXPECT_EQ(ad.VendorId, 0x10DEu);
    EXPECT_EQ(ad.DeviceId, 0x1234u);
    release(adapter);
    release(dxgi);
}

} // namespace
