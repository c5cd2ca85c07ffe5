#pragma once

// The compositor (4): copies only the foreground of the chain's image (the
// pixels whose depth lies nearer than the far plane) onto the next target and
// leaves the target's other pixels as they were, so that a composite that
// keeps the image under it can still run passes through intermediate targets.

#include "Filters/PostFilter.h"

namespace Render {
namespace OGL20 {

class CompositorFilter : public PostFilter {
public:
    static std::shared_ptr<IFullscreenFilter> create(IPrepFilter* prep);
    explicit CompositorFilter(IPrepFilter* prep) : PostFilter(prep) {}
    ~CompositorFilter() override;
    // Compiles the program the first time it answers true.
    bool isEnabled() override;
    // Enabled when not suppressed and an earlier pass reads colour or depth.
    int32_t getInputKind(int32_t earlier) override;
    std::string getName() override { return "CompositorFilter"; }
    void update(const Foundation::Camera& camera, const RenderOptions& options, const RenderList& list,
                const ClearInfo& clear) override;
    void render(uint32_t colorTexture, MainDepthRecord* depth, uint32_t target, uint32_t* flags) override;

    // A video feed (chroma and luma, the test feed, an external texture)
    // draws the background itself; a composite that clears all its colour
    // has no background to keep.
    static bool suppressedBy(const RenderOptions& options, const ClearInfo& clear);

    bool enabled = false, suppressed = false, compiled = false;
    int32_t program = 0;
};

} // namespace OGL20
} // namespace Render
