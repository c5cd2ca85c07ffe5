#pragma once

// The video background (36): a picture the host provides in GPU textures (a
// camera image) drawn as the background of the view before the scene, with
// an optional occluder depth written into the depth buffer so that scene
// geometry hides behind real objects. Four modes:
//   1 luma and chroma planes (BT.709 Y/UV), 2 the same with occluder depth,
//   3 one external colour texture, 4 one colour texture with occluder depth;
// and a test pattern of clears while "video-filter-test" is on. The host
// hands its texture names and a texture-coordinate matrix through render
// options; with "legacy-opengl-textures" they are native GL names, which the
// pass reaches through placeholder textures of its own.

#include "Filters/PostFilter.h"

#include <array>

namespace Render {
namespace OGL20 {

class VideoFilter : public PostFilter {
public:
    enum Mode { YUV = 0, YUVDepth = 1, External = 2, RGBDepth = 3, ModeCount = 4 };

    struct ModeState {
        // Host texture names per slot (0 = none): colour or luma, chroma, depth.
        std::array<uint32_t, 3> textures{{0, 0, 0}};
        // Placeholders (legacy names) and their own native names.
        std::array<uint32_t, 3> placeholders{{0, 0, 0}};
        std::array<uint64_t, 3> ownNative{{0, 0, 0}};
        bool active = false, built = false, legacy = false;
        int32_t program = 0;
        int32_t texMatLocation = -1;
    };

    static std::shared_ptr<IFullscreenFilter> create(IPrepFilter* prep);
    explicit VideoFilter(IPrepFilter* prep) : PostFilter(prep) {}
    ~VideoFilter() override;
    bool isEnabled() override { return enabled; }
    int32_t getInputKind(int32_t) override { return FilterInputKind::Scene; }
    std::string getName() override { return "VideoFilter"; }
    void update(const Foundation::Camera& camera, const RenderOptions& options, const RenderList& list,
                const ClearInfo& clear) override;
    void render(uint32_t colorTexture, MainDepthRecord* depth, uint32_t target, uint32_t* flags) override;

    // Which mode draws this frame: -1 none (or the test pattern), else the mode.
    int chosenMode() const;

    bool enabled = false;
    bool test = false;
    Mat44<double> textureMatrix;
    std::array<ModeState, ModeCount> modes;

private:
    void build(int mode);
    void makePlaceholders(int mode);
    void bindPlanes(ModeState& m, int slots);
    void drawTestPattern(uint32_t target);
};

} // namespace OGL20
} // namespace Render
