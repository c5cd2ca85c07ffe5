#pragma once

// Edge smoothing and glow passes: the anti-alias pass (9: FXAA, or the
// reduction of a double-size frame for supersampling), temporal
// anti-aliasing over jittered frames with a history per eye (10), and the
// glow around highlighted elements (11).

#include "Filters/PostFilter.h"

#include <vector>

namespace Render {
namespace OGL20 {

class AntiAliasFilter : public PostFilter {
public:
    static std::shared_ptr<IFullscreenFilter> create(IPrepFilter* prep);
    explicit AntiAliasFilter(IPrepFilter* prep) : PostFilter(prep) {}
    ~AntiAliasFilter() override;
    bool isEnabled() override { return enabled; }
    int32_t getInputKind(int32_t) override { return FilterInputKind::Color; }
    std::string getName() override;
    void update(const Foundation::Camera& camera, const RenderOptions& options, const RenderList& list,
                const ClearInfo& clear) override;
    void render(uint32_t colorTexture, MainDepthRecord* depth, uint32_t target, uint32_t* flags) override;

    struct Program {
        bool compiled = false;
        int32_t id = 0;
        int32_t halfPixel = -1, pixelSize = -1;
        uint32_t flagBits = 0;
    };
    Program programs[2];
    int32_t quality = 0;
    int32_t sourceWidth = 1, sourceHeight = 1;
    bool enabled = false;
    bool compiledAny = false;
};

class TemporalFSAAFilter : public PostFilter {
public:
    static std::shared_ptr<IFullscreenFilter> create(IPrepFilter* prep);
    explicit TemporalFSAAFilter(IPrepFilter* prep) : PostFilter(prep) {}
    ~TemporalFSAAFilter() override;
    bool isEnabled() override { return enabled; }
    int32_t getInputKind(int32_t) override { return FilterInputKind::Color | FilterInputKind::Depth; }
    std::string getName() override { return "TemporalFSAAFilter"; }
    void update(const Foundation::Camera& camera, const RenderOptions& options, const RenderList& list,
                const ClearInfo& clear) override;
    void render(uint32_t colorTexture, MainDepthRecord* depth, uint32_t target, uint32_t* flags) override;

    struct Eye {
        int pingPong = 0;
        uint32_t sceneAndDiff[2] = {0, 0}, sceneAndDiffTargets[2] = {0, 0};
        uint32_t blended[2] = {0, 0}, blendedTargets[2] = {0, 0};
        Mat44<double> previousView;
    };
    std::vector<Eye> eyes;
    int32_t currentEye = 0;
    int32_t finalProgram = 0, differenceProgram = 0, blendProgram = 0;
    int32_t differenceUniforms[3] = {-1, -1, -1}, blendUniforms[3] = {-1, -1, -1};
    Mat44<double> screenToPrevious;
    float pixelSize[4] = {1, 1, 0, 0};
    float blendWeight = 0.05f;
    int32_t width = 1, height = 1;
    bool enabled = false;
    bool compiled = false;

private:
    void addEye();
    void removeEye();
};

class BlurSelection : public PostFilter {
public:
    static std::shared_ptr<IFullscreenFilter> create(IPrepFilter* prep);
    explicit BlurSelection(IPrepFilter* prep) : PostFilter(prep) {}
    ~BlurSelection() override;
    bool isEnabled() override { return enabled; }
    int32_t getInputKind(int32_t) override { return 0; }
    std::string getName() override { return "BlurSelection"; }
    void update(const Foundation::Camera& camera, const RenderOptions& options, const RenderList& list,
                const ClearInfo& clear) override;
    void render(uint32_t colorTexture, MainDepthRecord* depth, uint32_t target, uint32_t* flags) override;

    int32_t program = 0;
    uint32_t glow[2] = {0, 0}, glowTargets[2] = {0, 0};
    uint32_t blackTexture = 0;
    RenderList list;
    Foundation::Camera lastCamera;
    bool initialised = false;
    bool enabled = false;
};

} // namespace OGL20
} // namespace Render
