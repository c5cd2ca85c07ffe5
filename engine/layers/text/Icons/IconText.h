#pragma once

// One label of an icon: a text rasterised through the glyph cache into a
// bitmap (shadow and background composed on the CPU) and shown on a quad
// placed against the icon's quad.

#include <json/value.h>

#include <cstdint>
#include <string>

#include "Render/RenderableMesh.h"

namespace Foundation {
class Font;
}

namespace MapObject {

class IconText {
public:
    // Alignment bits as the icons use them: 1 hcenter, 2 left, 4 right,
    // 8 vcenter, 16 top, 32 bottom.
    IconText();
    ~IconText();
    IconText(const IconText&) = delete;
    IconText& operator=(const IconText&) = delete;

    // Reads the label keys ("text", "text-alignment", "text-size", the colour
    // keys, shadow oversize and offset); marks the text as needing a mesh.
    void update(const Json::Value& params, Json::Value& reply);
    // Rasterises the text with the font and lays the quad out against the
    // anchor box; the device upload happens on the next prepare.
    void buildMesh(int32_t ownerId, const Foundation::Font& font);
    // Render thread: uploads a freshly built bitmap. True when drawable.
    bool prepare();
    bool isMeshReady() const { return uploaded_ && !mesh_.batches.empty(); }
    bool needsMesh() const { return needsMesh_; }
    void releaseGPUResources();

    Render::RenderableMesh& mesh() { return mesh_; }

    std::string text;
    int32_t alignment = 33;
    float size = 22.0f;
    float color[4] = {1, 1, 1, 1};
    float shadowColor[4] = {0, 0, 0, 1};
    float shadowOversize[2] = {0, 0};
    float shadowOffset[2] = {2, -2};
    float bgColor[4] = {0, 0, 0, 0};
    float bitmapScale = 1.2f;
    bool depthTest = false;
    double anchorBox[6] = {0, 0, 0, 0, 0, 0};

    // The composed label (RGBA, rows top down) of the last build.
    int32_t bitmapWidth = 0, bitmapHeight = 0;
    std::vector<uint8_t> rgba;

private:
    bool needsMesh_ = true;
    bool uploaded_ = false;
    bool dirtyUpload_ = false;
    uint32_t texture_ = 0;
    Render::RenderableMesh mesh_;
    float quad_[4] = {0, 0, 0, 0};  // x0, y0, x1, y1 in the icon's units
};

} // namespace MapObject
