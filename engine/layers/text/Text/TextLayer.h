#pragma once

// The layer of type "Texts": 3D text labels in curve fonts, managed by a
// text manager through commands ("addFont", "addText", "updateText",
// "removeText", "getText", "getTexts", "setFallbackFont", "clear",
// "configure" with "mesh": "atlas" or "curve").

#include <memory>

#include "Tarv/IBaseLayer.h"
#include "Text/TextManager.h"

namespace Text {

class TextLayer : public Tarv::IBaseLayer {
public:
    explicit TextLayer(int32_t id);
    ~TextLayer() override;
    static Tarv::IBaseLayer* create(int32_t id) { return new TextLayer(id); }

    bool executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies) override;
    void update(const Tarv::LayerUpdateArgs& args) override;
    void render(const Tarv::LayerRenderArgs& args) override;
    void release() override;

    // The label keys of a command over the given parameters; false with a
    // message in result for a wrongly typed key.
    static void readParameters(const Json::Value& json, Tarv::Utils::TextParameters& p, Json::Value& result);
    static Json::Value describe(const Tarv::Utils::TextParameters& p);
    Tarv::Utils::TextManager* manager();

private:
    bool run(const std::string& name, const Json::Value& params, Json::Value& result);
    std::unique_ptr<Tarv::Utils::TextManager> manager_;
    int32_t meshKind_ = -1;  // -1 engine's choice, 0 curve, 1 atlas
};

} // namespace Text
