#include "DirectX11/Filters.h"

#include "FilterGraph/Log.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"
#include "context/IContext.h"
#include "d3d11/Device.h"

#include <d3d11.h>

namespace Render {
namespace DirectX11 {

using namespace Tarv::RenderCore;

// ------------------------------------------------------------------- prep ---

std::shared_ptr<IPrepFilter> PrepFilter::create()
{
    IContext* context = IContext::current();
    if (!context || !context->getDevice())
        return nullptr;
    return std::make_shared<PrepFilter>(context->getDevice());
}

PrepFilter::PrepFilter(IDevice* d) : OGL20::PrepFilter(d) {}

void PrepFilter::bindTarget(uint32_t fb)
{
    IContext* context = IContext::current();
    if (!context)
        return;
    context->setFrameBuffer(fb);
    // Unlike OpenGL, the main frame buffer is sized like any other target.
    if (fb != 0) {
        const int32_t w = device->getFrameBufferWidth(fb), h = device->getFrameBufferHeight(fb);
        device->setViewport(0, 0, w, h);
        device->setScissor(0, 0, w, h);
    } else {
        device->setViewport(viewportX, viewportY, context->getWidth(), context->getHeight());
        device->setScissor(viewportX, viewportY, context->getWidth(), context->getHeight());
    }
}

void PrepFilter::setFullscreenPassState()
{
    IContext* context = IContext::current();
    if (!context)
        return;
    IRenderer* r = context->getRenderer();
    r->setState(RenderSwitch::Blend, false);
    r->setState(RenderSwitch::CullFace, false);
    r->setState(RenderSwitch::StencilTest, false);
    r->setState(RenderSwitch::DepthTest, false);
    r->setState(RenderSwitch::DepthWrite, false);
}

void PrepFilter::setBackFaceVolumeState()
{
    IContext* context = IContext::current();
    if (!context)
        return;
    IRenderer* r = context->getRenderer();
    r->setState(RenderSwitch::Wireframe, false);
    r->setCullMode(CullMode::Back);
    r->setState(RenderSwitch::CullFace, true);
    r->setState(RenderSwitch::StencilTest, false);
    r->setState(RenderSwitch::ScissorTest, false);
    r->setBlendMode(BlendModes::Additive);
    r->setDepthFuncAndWrite(CompareFunc::Greater, false);
}

void PrepFilter::setFrontFaceVolumeState()
{
    IContext* context = IContext::current();
    if (!context)
        return;
    IRenderer* r = context->getRenderer();
    r->setState(RenderSwitch::Wireframe, false);
    r->setCullMode(CullMode::Front);
    r->setState(RenderSwitch::CullFace, true);
    r->setState(RenderSwitch::StencilTest, false);
    r->setState(RenderSwitch::ScissorTest, false);
    r->setBlendFunc(BlendFactor::One, BlendFactor::OneMinusSrcColor);
    r->setDepthFuncAndWrite(CompareFunc::Less, false);
}

// ------------------------------------------------------------------ bloom ---

namespace {

const char* kQuadVertex =
    "struct VSOut { float4 pos : SV_POSITION; float2 vTexCoord : TEXCOORD; };\n"
    "VSOut main(float2 vertPos : POSITION)\n"
    "{ VSOut o; o.pos = float4(vertPos.x * 2 - 1, vertPos.y * 2 - 1, 0, 1); o.vTexCoord = vertPos; return o; }\n";

const char* kCombinePixel =
    "Texture2D bloomTex : register(t0); SamplerState bloomSampler : register(s0);\n"
    "Texture2D targetTex : register(t1); SamplerState targetSampler : register(s1);\n"
    "float4 main(float4 pos : SV_POSITION, float2 vTexCoord : TEXCOORD) : SV_TARGET\n"
    "{ return bloomTex.Sample(bloomSampler, vTexCoord) +\n"
    "         targetTex.Sample(targetSampler, float2(vTexCoord.x, 1 - vTexCoord.y)); }\n";

const char* kCopyPixel =
    "Texture2D bloomTex : register(t0); SamplerState bloomSampler : register(s0);\n"
    "float4 main(float4 pos : SV_POSITION, float2 vTexCoord : TEXCOORD) : SV_TARGET\n"
    "{ return bloomTex.Sample(bloomSampler, vTexCoord); }\n";

const char* kBrightVertex =
    "cbuffer ConstantBuffer : register(b0) { float4 texOffset; };\n"
    "struct VSOut { float4 pos : SV_POSITION; float2 t0 : TEXCOORD; float2 t1 : TEXCOORD1; float2 t2 : TEXCOORD2;\n"
    "               float2 t3 : TEXCOORD3; };\n"
    "VSOut main(float3 vertPos : POSITION)\n"
    "{\n    VSOut o;\n    o.pos = float4(vertPos.xy * 2 - 1, 0, 1);\n"
    "    o.t0 = vertPos.xy + texOffset.xy * float2(1, 1);\n    o.t1 = vertPos.xy + texOffset.xy * float2(1, -1);\n"
    "    o.t2 = vertPos.xy + texOffset.xy * float2(-1, -1);\n    o.t3 = vertPos.xy + texOffset.xy * float2(-1, 1);\n"
    "    return o;\n}\n";

const char* kBrightPixel =
    "cbuffer ConstantBuffer : register(b0) { float4 sampleFactor; };\n"
    "Texture2D screenTex : register(t0); SamplerState screenSampler : register(s0);\n"
    "struct VSOut { float4 pos : SV_POSITION; float2 t0 : TEXCOORD; float2 t1 : TEXCOORD1; float2 t2 : TEXCOORD2;\n"
    "               float2 t3 : TEXCOORD3; };\n"
    "float4 main(VSOut i) : SV_TARGET\n{\n"
    "    float4 color = 0.25 * (screenTex.Sample(screenSampler, i.t0) + screenTex.Sample(screenSampler, i.t1) +\n"
    "                           screenTex.Sample(screenSampler, i.t2) + screenTex.Sample(screenSampler, i.t3));\n"
    "    float colorscale = (dot(color.rgb, float3(0.299, 0.587, 0.114)) - sampleFactor.x) * sampleFactor.y;\n"
    "    color.rgb *= colorscale;\n    return color;\n}\n";

} // namespace

const char* BloomFilter::combinePixelSource()
{
    return kCombinePixel;
}

std::shared_ptr<IFullscreenFilter> BloomFilter::create(IPrepFilter* prep)
{
    return std::make_shared<BloomFilter>(prep);
}

BloomFilter::BloomFilter(IPrepFilter* p) : prep(p), context(IContext::current())
{
    device = context ? context->getDevice() : nullptr;
}

BloomFilter::~BloomFilter()
{
    if (!compiled || !device)
        return;
    for (int32_t& program : programs)
        if (program)
            device->destroyShader(program);
    for (int i = 0; i < 2; ++i) {
        device->destroyFrameBuffer(frameBuffers[i]);
        device->destroyTexture(textures[i]);
    }
    device->destroyBuffer(vertexBuffer);
    device->destroyBuffer(pixelBuffer);
}

void BloomFilter::update(const Foundation::Camera&, const RenderOptions& options, const RenderList&, const ClearInfo&)
{
    enabled = options.bloomFilter;
    strength = options.bloomStrength;
    if (enabled && !compiled && device) {
        compile();
        compiled = true;
    }
}

void BloomFilter::compile()
{
    struct Text {
        const char* vertex;
        const char* pixel;
        const char* failure;
    };
    const Text texts[3] = {{kQuadVertex, kCombinePixel, "%s"},
                           {kQuadVertex, kCopyPixel, "BloomFilter(1) : %s"},
                           {kBrightVertex, kBrightPixel, "BloomFilter(2) : %s"}};
    for (int i = 0; i < 3; ++i) {
        programs[i] = device->createShaderProgram(texts[i].vertex, 0, ShaderSourceKind::Hlsl, texts[i].pixel, 0,
                                                  ShaderSourceKind::Hlsl, "BloomFilter");
        if (programs[i] <= 0) {
            programs[i] = 0;
            Tarv::FilterGraph::logWarning(texts[i].failure, device->getLastError().c_str());
        }
    }
    for (int i = 0; i < 2; ++i) {
        textures[i] =
            device->createTexture(TextureTarget::Texture2D, 256, 256, TextureFormat::RGBA8, TextureFlags::Linear, 0);
        frameBuffers[i] = device->createFrameBuffer(textures[i], 0, 0);
    }
    vertexBuffer = device->createUniformBuffer(16);
    pixelBuffer = device->createUniformBuffer(16);
    VertexElement element;
    element.name = "POSITION";
    element.type = VertexElementType::Float;
    element.count = 3;
    layout = device->createVertexDeclaration(1, &element);
    strength = 1.0f;
}

void BloomFilter::render(uint32_t colorTexture, MainDepthRecord*, uint32_t target, uint32_t* flags)
{
    auto* base = dynamic_cast<PrepFilterBase*>(prep);
    auto* d3d = dynamic_cast<Tarv::RenderCore::DirectX11::Device*>(device);
    if (!compiled || !base || !d3d || !context || !d3d->hostContext())
        return;
    IRenderer* renderer = context->getRenderer();
    prep->setFullscreenPassState();
    renderer->setColorMask(true, true, true, true);
    device->setVertexStream(0, prep->quadBuffer, 0, 12);

    // Bright pass into bloom A, its constants in buffers of its own.
    device->setVertexDeclaration(layout);
    prep->bindTarget(frameBuffers[0]);
    device->useShader(programs[2], 255);
    const uint32_t prepTexture = base->blurTextures[0];
    const float w = static_cast<float>(device->getTextureWidth(prepTexture));
    const float h = static_cast<float>(device->getTextureHeight(prepTexture));
    const float sampleFactor[4] = {0.75f, strength, 0.0f, 0.0f};
    const float texOffset[4] = {w > 0 ? 0.5f / w : 0.0f, h > 0 ? 0.5f / h : 0.0f, w, h};
    device->updateUniformBuffer(pixelBuffer, sampleFactor);
    device->updateUniformBuffer(vertexBuffer, texOffset);
    ID3D11Buffer* vs = d3d->nativeBuffer(vertexBuffer);
    ID3D11Buffer* ps = d3d->nativeBuffer(pixelBuffer);
    d3d->hostContext()->VSSetConstantBuffers(0, 1, &vs);
    d3d->hostContext()->PSSetConstantBuffers(0, 1, &ps);
    device->setTexture(0, prepTexture);
    device->drawArrays(PrimitiveType::Triangles, 0, 3);

    // Seven blur passes; the result lies in bloom A.
    device->setVertexDeclaration(prep->quadLayout);
    base->renderPass(textures[0], frameBuffers[0], frameBuffers[1], textures[0], textures[1], 7);

    prep->bindTarget(target);
    if (flags && (*flags & 1)) {
        *flags &= ~1u;
        device->useShader(programs[0], 255);
        renderer->setState(RenderSwitch::Blend, false);
        device->setTexture(0, textures[0]);
        const bool same = sameSize(*device, colorTexture, target, context->getWidth(), context->getHeight());
        device->setTexture(1, colorTexture, same ? 2 : 0);
    } else {
        device->useShader(programs[1], 255);
        device->setTexture(0, textures[0]);
        renderer->setBlendMode(BlendModes::Additive);
    }
    device->setVertexDeclaration(layout);
    device->drawArrays(PrimitiveType::Triangles, 0, 3);
}

} // namespace DirectX11
} // namespace Render
