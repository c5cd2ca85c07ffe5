#pragma once

// Independent 3D text labels of one layer: fonts registered by address, one
// item per text id, meshes built once the font is active (curve-text or
// atlas meshes, chosen once per manager), placement, colours and decoration
// applied every frame, and the draw sequence handed to the render list.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Render/IShader.h"
#include "Render/RenderList.h"
#include "Shaders/ShaderRecords.h"
#include "Shaders/TextShaders.h"

namespace Slug {
class Slug;
class SlugMesh;
class AtlasTextMesh;
} // namespace Slug

namespace Tarv {
namespace Utils {

struct TextParameters {
    int32_t fontId = -1;
    std::string text = "default text";
    float fontSize = 10.0f;
    float offsetX = 0, offsetY = 0;
    float layoutScale = 1.0f;
    int32_t alignment = 0;
    bool vertical = false;
    float lineSpacing = 1.2f;
    float color[4] = {1, 0, 0, 1};
    float scale = 1.0f;
    int32_t pickId = 0;
    float position[3] = {0, 0, 0};
    double up[3] = {0, 1, 0};
    double normal[3] = {0, 0, 1};
    bool selected = false, highlighted = false, hidden = false;
    bool billboard = false;
    bool castShadow = false;
    bool renderInScene = false;
    int32_t renderReasonMask = 0;
    bool depthTest = true, depthWrite = true;
    float shadowColor[4] = {0, 0, 0, 1};
    float shadowOffset[2] = {1, 1};
    float shadowOversize[2] = {0, 0};
    float textBgColor[4] = {1, 0.5f, 0.5f, 0};
    float selectColor[4] = {1, 0, 0, 1};
    float highlightColor[4] = {0, 1, 0, 1};
    float selectBlendFactor = 1.0f, highlightBlendFactor = 1.0f;
    bool useScaleRange = false;
    float minScale = -3.4028235e38f, maxScale = 3.4028235e38f;
    float rotation = 0;  // radians, clockwise seen from the front
    bool underline = false, strikethrough = false;

    // The fields a mesh is laid out from.
    bool sameLayout(const TextParameters& o) const;
};

// What the text shaders read of a text (its batches' material style).
using TextDrawInfo = Render::TextParameters;

struct TextItem {
    TextItem();
    ~TextItem();
    TextItem(const TextItem&) = delete;
    TextItem& operator=(const TextItem&) = delete;
    // Takes over parameters, font and meshes of other (whose meshes go).
    void takeFrom(TextItem& other);

    TextParameters params;
    std::shared_ptr<Slug::Slug> font;
    TextDrawInfo drawInfo;
    std::shared_ptr<Slug::AtlasTextMesh> atlasMesh;
    Render::AtlasTextMeshPushState atlasPush;
    Render::AtlasTextMeshPopState atlasPop;
    Render::SetShaderStateSlugStyle slugStyle;
    std::shared_ptr<Slug::SlugMesh> slugMesh;
    Render::SlugMeshPushState slugPush;
    Render::SlugMeshPopState slugPop;
    Render::SetShaderStateAtlasTextStyle atlasStyle;
};

class TextManager {
public:
    TextManager(int32_t ownerId, int32_t renderValue, bool useAtlasText);
    virtual ~TextManager();
    TextManager(const TextManager&) = delete;
    TextManager& operator=(const TextManager&) = delete;

    virtual void render(Render::RenderList& list);
    virtual void update();
    virtual void clear();

    // Ids are never given twice: once the largest int has been given there
    // is none left (wrapping round would hand out ids in use), and a new font
    // is -1, a new text false with id -1, neither made. Why goes to *refusal,
    // or to the engine log without one.
    int32_t getFontId(const std::string& address, std::string* refusal = nullptr);
    bool addText(const TextParameters& params, int32_t& textId, std::string* refusal = nullptr);
    bool getText(int32_t textId, TextParameters& out) const;
    void getTexts(std::vector<TextParameters>& out) const;
    bool updateText(int32_t textId, const TextParameters& params);
    bool removeText(int32_t textId);
    void setFallbackFont(int32_t fontId) { fallbackFontId_ = fontId; }

    // Pending items, or live ones whose font or mesh is not ready yet.
    bool hasUnfinished() const;
    bool usesAtlasText() const { return useAtlasText_; }
    const TextItem* liveItem(int32_t textId) const;
    bool isPending(int32_t textId) const { return pending_.count(textId) != 0; }
    std::shared_ptr<Slug::Slug> fontOf(int32_t fontId) const;
    // Tests start the counters near their end.
    void setLastIdsForTest(int32_t textId, int32_t fontId)
    {
        lastTextId_ = textId;
        lastFontId_ = fontId;
    }

private:
    struct FontEntry {
        std::string address;
        std::shared_ptr<Slug::Slug> font;
    };
    bool fill(TextItem& item, const TextParameters& params);
    bool applyFallback(TextItem& item);
    void build(TextItem& item);
    static bool isActive(const std::shared_ptr<Slug::Slug>& font);
    static void refuseNoIdLeft(const char* kind, const std::string& what, std::string* refusal);

    int32_t ownerId_;
    int32_t renderValue_;
    bool useAtlasText_;
    int32_t lastTextId_ = 0;
    std::map<int32_t, std::unique_ptr<TextItem>> items_;
    std::map<int32_t, std::unique_ptr<TextItem>> pending_;
    int32_t lastFontId_ = 0;
    std::map<int32_t, FontEntry> fonts_;
    int32_t fallbackFontId_ = -1;
};

} // namespace Utils
} // namespace Tarv
