#pragma once

// Bitmap text labels: a string rasterised through the glyph cache into a
// coverage bitmap and drawn by the billboard shader as up to three batches
// over one texture (background, shadow, text), placed beside the box of the
// thing it names. The icon layer and object groups own one `MapObject::Text`
// per label and rebuild its mesh when its style changes; feature labels use
// its rasterising and quad layout and draw from their layer's atlas.

#include <json/value.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "LayerBase/BillboardMesh.h"
#include "Render/RenderableMesh.h"
#include "ResourceJobs/Handler.h"
#include "Shaders/ShaderRecords.h"

namespace Foundation {
class Font;
}
namespace Tarv {
class Bitmap;
}

namespace MapObject {

class TextMeshData;

class Text {
public:
    enum StateFlags : uint8_t { NotActivated = 32, NeedsRebuild = 64 };
    // Pixel sizes above this are refused: the bitmap of one line would take
    // hundreds of megabytes.
    static constexpr float kMaxPixelSize = 1024.0f;

    explicit Text(bool allowNonPowerOfTwo);
    ~Text();
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;

    // Reads the label keys and marks the text for rebuilding; errors go to
    // the reply.
    void update(const Json::Value& params, Json::Value& reply);
    // Rasterises the text and makes (and, with a render context current,
    // activates) its mesh; empty when there is nothing to draw.
    std::shared_ptr<TextMeshData> buildMesh(int32_t ownerId, const Foundation::Font& font);
    // Rasterises the text into a coverage bitmap (one byte per texel, rows
    // top down) and sets the text's size; false, with the bitmap untouched,
    // when there is nothing to draw.
    bool rasterise(const Foundation::Font& font, Tarv::Bitmap& bitmap);
    // The text quad (vertices 0 to 3) and the shadow quad (4 to 7) of a
    // bitmap of the given size as the text's mesh places them, texture
    // coordinates over the bitmap, and the text quad's bounds.
    void layoutQuads(int32_t bitmapWidth, int32_t bitmapHeight, Render::MeshUtils::BillboardVertex out[8],
                     double bounds[6]) const;
    bool isMeshReady() const;

    std::string text;
    float glyphFactor = 1.0f;
    int32_t glyphParameters[4] = {0, 2, 0, 2};  // margins left, right, top, bottom in pixels
    float verticalOffset = 0;
    int32_t alignment = 33;
    int32_t textSize = 22;
    float textColor[4] = {1, 1, 1, 1};
    float shadowColor[4] = {0, 0, 0, 1};
    float shadowOversize[2] = {0, 0};
    float shadowOffset[2] = {2, -2};
    float backgroundColor[4] = {0, 0, 0, 0};
    float bitmapScale = 1.2f;
    uint8_t stateFlags = 0;
    double anchorBox[6] = {0, 0, 0, 0, 0, 0};
    int32_t textWidth = 0, textHeight = 0;
    std::shared_ptr<TextMeshData> mesh;
    bool allowNonPowerOfTwo;
    // What the billboard shader reads of the batches (size, zoom limits,
    // shadow casting); set by the owner.
    Render::BillboardParameters drawParameters;
};

// The uploaded bitmap of a text and its batches.
class TextMeshData : public Resource::Handler, public Render::RenderableMesh, public Render::Selectable {
public:
    TextMeshData(int32_t ownerId, const Tarv::Bitmap& bitmap, Text* text);
    ~TextMeshData() override;

    bool activate() override;
    bool deactivate() override;
    bool releaseOnRenderThread() override { return true; }
    bool isReady() const override { return getStateConst() == Active && (stateFlags & kReady) != 0; }

    std::vector<uint8_t> pixels;  // coverage, one byte per texel, rows top down
    int32_t bitmapWidth = 0, bitmapHeight = 0;
    Text* text;  // not owned; cleared when the text goes
    // The text's draw parameters at activation (the batches point at them).
    Render::BillboardParameters parameters;

private:
    int32_t getStateConst() const { return const_cast<TextMeshData*>(this)->getState(); }
};

} // namespace MapObject
