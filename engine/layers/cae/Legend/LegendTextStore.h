#pragma once

// The fonts and label texts of one legend layer, held in the engine's text
// manager: fonts loaded once per address, texts drawn as screen-space
// overlays and placed by their legend every frame.

#include <cstdint>
#include <memory>
#include <string>

#include "Render/RenderList.h"
#include "Render/RenderMath.h"

namespace Tarv {
namespace Utils {
class TextManager;
}
} // namespace Tarv

namespace CAE {

// The parameters of one label text.
struct LegendTextParameters {
    int32_t fontId = -1;
    uint32_t alignment = 9;  // bits 0-2 horizontal (1 center, 2 left, 4 right), 3-6 vertical
    std::string text = "Legend";
    float pointSize = 12.0f;
    float color[4] = {1, 1, 1, 1};
    float shadowColor[4] = {0, 0, 0, 1};
    float shadowOffset[2] = {1, 1};
    float shadowOversize[2] = {0, 0};
    float backgroundColor[4] = {0, 0, 0, 0};
    float position[3] = {0, 0, 0};
    uint32_t renderFlags = 512;  // 512 screen space, 16 world space
    float rotation = 0.0f;       // radians
    float meshScale = 0.005f;
    float anchor[2] = {0, 0};
    bool visible = false;
};

class LegendTextStore {
public:
    LegendTextStore(int32_t ownerId, int32_t layerId, bool atlas);
    ~LegendTextStore();

    int32_t getFontId(const std::string& url);
    // The new text's id; -1 when it cannot be added (no font, empty text).
    int32_t addText(const LegendTextParameters& params);
    // False when there is no such text.
    bool updateText(int32_t id, const LegendTextParameters& params);
    bool removeText(int32_t id);
    size_t textCount() const;

    // Per frame: builds the meshes of texts whose font is ready.
    void updateMeshes();
    // Sets a text's placement matrix (after updateMeshes); false when the
    // text has no mesh yet.
    bool placeText(int32_t id, const Render::Mat44<double>& transform);
    void render(Render::RenderList& list);

private:
    std::unique_ptr<Tarv::Utils::TextManager> manager_;
    size_t texts_ = 0;
};

} // namespace CAE
