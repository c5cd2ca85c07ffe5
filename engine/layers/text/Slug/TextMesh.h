#pragma once

// Text meshes of curve fonts: a settings record per text (the curve-text
// mesh drawn by the curve shader from the font's textures, or the atlas
// mesh drawn from glyphs rasterised once into the render context's text
// atlas) and the mesh data it builds, activated on the render thread.
//
// Layout coordinates count y downwards (line n's baseline at n x line
// spacing x font size, the glyph tops above it); the built vertices count y
// upwards, as the text plane's up direction does.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "GlyphKit/GlyphKit.h"
#include "Render/RenderableMesh.h"
#include "ResourceJobs/Handler.h"
#include "Shaders/ShaderRecords.h"
#include "Slug/Slug.h"

namespace Slug {

struct TextMeshSettings {
    uint8_t flags = 0;  // 0x10 billboard, 0x20 not yet activated, 0x40 not yet built
    std::string text;
    float layoutScale = 1.0f;
    float offsetX = 0, offsetY = 0;
    int32_t alignment = 0;
    float fontSize = 22.0f;
    float color[4] = {1, 1, 1, 1};
    float secondColor[4] = {0, 0, 0, 0};
    bool standardLayout = true;
    bool vertical = false;
    float lineSpacing = 1.2f;
    int32_t maxLines = 100;
    float maxWidth = 3.4028235e38f;
    std::vector<uint32_t> breakChars{32, 45, 47};
    std::vector<uint32_t> newlineChars{10};
    std::vector<uint32_t> trimChars{32};
};

// The layout steps both mesh kinds share.
struct TextLayout {
    static constexpr float kNoBoundary = 3.4028235e38f;
    std::vector<GlyphKit::Vertex> vertices;    // four per visible glyph (its cell)
    std::vector<GlyphKit::Vertex> kitQuads;    // the glyph quads as laid out, aligned
    std::vector<GlyphKit::Triangle> triangles;
    std::vector<uint32_t> glyphs;              // per visible glyph
    std::vector<int32_t> lines;                // per visible glyph
    std::vector<float> boundaries;             // per cell: x where the next cell starts
    float maxLineWidth = 0;                    // em
    float dx = 0, dy = 0;                      // alignment offset
    float bounds[4] = {0, 0, 0, 0};            // min x, min y, max x, max y (y downwards)
    float underlineSize = 0, underlinePosition = 0, strikethroughSize = 0, strikethroughPosition = 0;
};

// Runs the layout on the settings (sanitising their text); false for a font
// without font data or a text without glyph quads.
bool layoutText(TextMeshSettings& settings, const Slug& font, TextLayout& out);
// Whitespace only (tab, newline, carriage return, space) or empty.
bool isBlank(const std::string& text);

// Picked and tinted through its Selectable words (pick id, selection state).
class TextMeshData : public Resource::Handler, public Render::RenderableMesh, public Render::Selectable {
public:
    TextMeshData(const SlugPtr& font, TextMeshSettings* settings);
    ~TextMeshData() override;
    bool isReady() const override { return (stateFlags & kReady) != 0; }
    bool releaseOnRenderThread() override { return true; }
    bool deactivate() override;

    int32_t pickId = 0, selectionState = 0;
    float strikethroughSize = 0, strikethroughPosition = 0, underlineSize = 0, underlinePosition = 0;
    SlugPtr font;
    TextMeshSettings* settings;  // not owned: the record that owns this data
    TextLayout layout;           // of the last activation
};

// 80-byte vertices of the curve shader: own glyph, then the glyph of the
// previous cell that reaches into this one.
struct SlugVertex {
    float position[2];
    float em[2];
    float glyphData[4];
    float bandData[2];
    uint32_t color;
    float secondEm[2];
    float secondGlyphData[4];
    float secondBandData[2];
    uint32_t secondColor;
};
static_assert(sizeof(SlugVertex) == 80, "curve-text vertices have 20 words");

class SlugMeshData : public TextMeshData {
public:
    using TextMeshData::TextMeshData;
    bool activate() override;
    std::vector<SlugVertex> slugVertices;
    std::vector<int32_t> secondGlyphs;
};

// 72-byte vertices of the atlas shader.
struct AtlasVertex {
    float position[2];
    float texcoord1[2];
    float orgtexcoord1[2];
    float atlasrect1[4];
    float texcoord2[2];
    float orgtexcoord2[2];
    float atlasrect2[4];
};
static_assert(sizeof(AtlasVertex) == 72, "atlas-text vertices have 18 words");

class AtlasTextMeshData : public TextMeshData {
public:
    using TextMeshData::TextMeshData;
    ~AtlasTextMeshData() override;
    bool activate() override;
    bool deactivate() override;
    std::vector<AtlasVertex> atlasVertices;
    int32_t rasterised = 0;  // glyphs this activation had to rasterise
};

class SlugMesh : public TextMeshSettings {
public:
    ~SlugMesh();
    std::shared_ptr<SlugMeshData> build(int32_t ownerId, const SlugPtr& font);
    std::shared_ptr<SlugMeshData> meshData;
};

class AtlasTextMesh : public TextMeshSettings {
public:
    ~AtlasTextMesh();
    std::shared_ptr<AtlasTextMeshData> build(int32_t ownerId, const SlugPtr& font);
    std::shared_ptr<AtlasTextMeshData> meshData;
};

} // namespace Slug
