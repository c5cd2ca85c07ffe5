#pragma once

// What every back end's prep filter shares: the full-screen triangle, the
// four-tap blur with its pass routine (which the bloom, light-shaft, blur and
// depth-of-field passes also use), the half-size blur targets, a white
// texture and the texture copy. The back end supplies target binding, its
// pass states, the depth pass and the depth information.

#include "Render/IFullscreenFilter.h"

#include <cstdint>

namespace Tarv {
namespace RenderCore {
class IDevice;
}
} // namespace Tarv

namespace Render {

// Whether a texture has the size of a frame buffer, or, for frame buffer 0,
// of the render context's current target (its size is passed in: the render
// core keeps no current context this layer could ask). Texture 0 matches.
bool sameSize(Tarv::RenderCore::IDevice& device, uint32_t texture, uint32_t frameBuffer, int32_t targetWidth,
              int32_t targetHeight);

class PrepFilterBase : public IPrepFilter {
public:
    explicit PrepFilterBase(Tarv::RenderCore::IDevice* device);
    ~PrepFilterBase() override;

    bool isEnabled() override { return enabled; }
    int32_t getInputKind(int32_t) override { return 1; }
    std::string getName() override { return "PrepFilter"; }
    // Blurs the colour into the first of the half-size blur textures.
    void render(uint32_t colorTexture, MainDepthRecord* depth, uint32_t target, uint32_t* flags) override;
    bool usesPackedDepth() override { return noDepthTextures; }

    // Blur passes with growing distance between source and the two targets;
    // 1 when the result lies in target B, 0 when in target A.
    int renderPass(uint32_t source, uint32_t targetA, uint32_t targetB, uint32_t textureA, uint32_t textureB,
                   int passes);
    void drawTexturedQuad(uint32_t texture);

    static const char* blurVertexSource();
    static const char* blurFragmentSource();

    Tarv::RenderCore::IDevice* device;
    uint32_t blurProgram = 0;
    int32_t texOffsetLocation = -1;
    uint32_t smallDepthTexture = 0;
    uint32_t whiteTexture = 0;
    int32_t viewportX = 0, viewportY = 0, viewportWidth = 0, viewportHeight = 0;
    bool enabled = false;
    bool noDepthTextures = false;
    uint32_t copyProgram = 0;
    uint32_t blurTextures[2] = {0, 0};
    uint32_t blurFrameBuffers[2] = {0, 0};
};

} // namespace Render
