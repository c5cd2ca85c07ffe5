#pragma once

// The two passes the Direct3D 11 render context has of its own: the prep
// filter, whose render states go through the renderer and which treats the
// main frame buffer like any target, and the bloom, whose programs are HLSL
// with constant buffers.

#include "Filters/MainPasses.h"

#include <memory>

namespace Render {
namespace DirectX11 {

class PrepFilter : public OGL20::PrepFilter {
public:
    static std::shared_ptr<IPrepFilter> create();
    explicit PrepFilter(Tarv::RenderCore::IDevice* device);

    void bindTarget(uint32_t frameBuffer) override;
    void setFullscreenPassState() override;
    void setBackFaceVolumeState() override;
    void setFrontFaceVolumeState() override;
};

// Adds a glow to the bright parts of the image: a bright pass of the prep
// filter's half-size image into 256 x 256, seven blur passes, then added to
// (or combined with the colour input into) the target.
class BloomFilter : public IFullscreenFilter {
public:
    static std::shared_ptr<IFullscreenFilter> create(IPrepFilter* prep);
    explicit BloomFilter(IPrepFilter* prep);
    ~BloomFilter() override;

    bool isEnabled() override { return enabled; }
    int32_t getInputKind(int32_t) override { return 0; }
    std::string getName() override { return "BloomFilter"; }
    void render(uint32_t colorTexture, MainDepthRecord* depth, uint32_t target, uint32_t* flags) override;
    void update(const Foundation::Camera& camera, const RenderOptions& options, const RenderList& list,
                const ClearInfo& clear) override;

    static const char* combinePixelSource();

    IPrepFilter* prep = nullptr;
    Tarv::RenderCore::IDevice* device = nullptr;
    IContext* context = nullptr;
    int32_t programs[3] = {0, 0, 0};
    uint32_t textures[2] = {0, 0};
    uint32_t frameBuffers[2] = {0, 0};
    uint32_t vertexBuffer = 0;  // texOffset, vertex stage
    uint32_t pixelBuffer = 0;   // sampleFactor, pixel stage
    uint32_t layout = 0;        // "POSITION", three floats
    float strength = 1.0f;
    bool enabled = false;
    bool compiled = false;

private:
    void compile();
};

} // namespace DirectX11
} // namespace Render
