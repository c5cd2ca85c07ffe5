#pragma once

// The version banner (2): the engine's build number, branch and build date in
// the upper left corner of the view, in the graph debugger's 8 x 8 code page
// font with a drop shadow, while the render option "show-sdk-version" is on. Cells are
// 16 x 16 pixels whatever the view's size.

#include "Filters/PostFilter.h"

#include <string>
#include <vector>

namespace Render {
namespace OGL20 {

class ProfileFilter : public PostFilter {
public:
    static constexpr int32_t kMaxGlyphs = 8192;
    static constexpr float kCellScale = 0.25f;

    static std::shared_ptr<IFullscreenFilter> create(IPrepFilter* prep);
    explicit ProfileFilter(IPrepFilter* prep) : PostFilter(prep) {}
    ~ProfileFilter() override;
    bool isEnabled() override { return enabled; }
    int32_t getInputKind(int32_t) override { return 0; }
    std::string getName() override { return "ProfileFilter"; }
    void update(const Foundation::Camera& camera, const RenderOptions& options, const RenderList& list,
                const ClearInfo& clear) override;
    // Draws into the frame buffer that is current; binds no target.
    void render(uint32_t colorTexture, MainDepthRecord* depth, uint32_t target, uint32_t* flags) override;

    // What the banner says; the engine sets it from its build at start.
    static void setBuildInfo(const std::string& buildNumber, const std::string& branch, const std::string& date);
    static std::string bannerText();

    struct GlyphVertex {
        float x, y, u, v;
    };
    // Lays text out at (x0, y) in cells of the given size: a newline starts
    // the next line at x0, a space takes a cell without a quad; at most
    // kMaxGlyphs quads.
    static void layOut(const std::string& text, float x0, float y, float cellWidth, float cellHeight,
                       std::vector<GlyphVertex>& glyphs);

    bool enabled = false;
    bool initialised = false;
    float cellWidth = 0.0f, cellHeight = 0.0f;
    uint32_t fontTexture = 0, vertexBuffer = 0, indexBuffer = 0, layout = 0;
    int32_t program = 0;
    std::vector<GlyphVertex> glyphs;

private:
    void initialise();
};

} // namespace OGL20
} // namespace Render
