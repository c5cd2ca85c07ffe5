#include "Text/TextLayer.h"

#include <json/value.h>

#include <string>

#include "Compositing/Composite.h"
#include "Slug/Slug.h"
#include "Slug/TextMesh.h"
#include "Tarv/EngineLog.h"
#include "Tarv/JsonReaders.h"
#include "Text/TextManager.h"
#include "context/IContext.h"

namespace Text {

namespace {

constexpr const char* kClass = "TextLayer";

template <size_t N, class T>
void readArray(Json::Value& result, const Json::Value& json, const char* key, T (&out)[N])
{
    const Json::Value* v = Tarv::findMember(json, key);
    if (!v)
        return;
    if (!v->isArray() || v->size() != N) {
        Tarv::reportError(result, Tarv::LogWarning, "'%s' must be an array of %zu numbers in the %s command.", key, N,
                          kClass);
        return;
    }
    for (Json::ArrayIndex i = 0; i < N; ++i)
        if (!(*v)[i].isNumeric()) {
            Tarv::reportError(result, Tarv::LogWarning, "'%s' must be an array of %zu numbers in the %s command.", key,
                              N, kClass);
            return;
        }
    for (Json::ArrayIndex i = 0; i < N; ++i)
        out[i] = static_cast<T>((*v)[i].asDouble());
}

template <size_t N, class T>
Json::Value array(const T (&values)[N])
{
    Json::Value out(Json::arrayValue);
    for (size_t i = 0; i < N; ++i)
        out.append(static_cast<double>(values[i]));
    return out;
}

// Why the manager could not set a text up (it says nothing itself): the
// host holds the id it was given, so the reply names what is missing.
void reportTextNotSetUp(Json::Value& result, const char* command, const char* outcome, int32_t textId,
                        const Tarv::Utils::TextParameters& p, const Tarv::Utils::TextManager& manager)
{
    std::string why;
    if (p.text.empty())
        why = "the text is empty";
    else if (p.fontId == -1)
        why = "no 'font-id' is given";
    else if (!manager.fontOf(p.fontId))
        why = "font id " + std::to_string(p.fontId) + " is not registered (addFont answers the ids)";
    else
        return;
    Tarv::reportError(result, Tarv::LogError, "%s: text %d %s: %s.", command, textId, outcome, why.c_str());
}

} // namespace

TextLayer::TextLayer(int32_t id) : Tarv::IBaseLayer(id) {}

TextLayer::~TextLayer() = default;

Tarv::Utils::TextManager* TextLayer::manager()
{
    if (!manager_) {
        Render::IContext* context = Render::IContext::current();
        bool atlas = context && context->textOptions.slugcpu;
        if (meshKind_ >= 0)
            atlas = meshKind_ == 1;
        const int32_t owner = mComposite ? mComposite->getId() : -1;
        const int32_t value = mComposite ? mComposite->getContextId() : 0;
        manager_ = std::make_unique<Tarv::Utils::TextManager>(owner, value, atlas);
    }
    return manager_.get();
}

void TextLayer::readParameters(const Json::Value& j, Tarv::Utils::TextParameters& p, Json::Value& r)
{
    const char* c = "addText";
    json_Int_Opt(r, j, kClass, c, "font-id", p.fontId);
    json_String_Opt(r, j, kClass, c, "text", p.text);
    json_Float_Opt(r, j, kClass, c, "font-size", p.fontSize);
    json_Float_Opt(r, j, kClass, c, "offset-x", p.offsetX);
    json_Float_Opt(r, j, kClass, c, "offset-y", p.offsetY);
    json_Float_Opt(r, j, kClass, c, "layout-scale", p.layoutScale);
    json_Int_Opt(r, j, kClass, c, "alignment", p.alignment);
    json_Bool_Opt(r, j, kClass, c, "vertical", p.vertical);
    json_Float_Opt(r, j, kClass, c, "line-spacing", p.lineSpacing);
    readArray(r, j, "color", p.color);
    json_Float_Opt(r, j, kClass, c, "scale", p.scale);
    json_Int_Opt(r, j, kClass, c, "pick-id", p.pickId);
    readArray(r, j, "position", p.position);
    readArray(r, j, "up", p.up);
    readArray(r, j, "normal", p.normal);
    json_Bool_Opt(r, j, kClass, c, "selected", p.selected);
    json_Bool_Opt(r, j, kClass, c, "highlighted", p.highlighted);
    json_Bool_Opt(r, j, kClass, c, "hidden", p.hidden);
    json_Bool_Opt(r, j, kClass, c, "billboard", p.billboard);
    json_Bool_Opt(r, j, kClass, c, "cast-shadow", p.castShadow);
    json_Bool_Opt(r, j, kClass, c, "render-in-scene", p.renderInScene);
    json_Int_Opt(r, j, kClass, c, "render-reason-mask", p.renderReasonMask);
    json_Bool_Opt(r, j, kClass, c, "depth-test", p.depthTest);
    json_Bool_Opt(r, j, kClass, c, "depth-write", p.depthWrite);
    readArray(r, j, "shadow-color", p.shadowColor);
    readArray(r, j, "shadow-offset", p.shadowOffset);
    readArray(r, j, "shadow-oversize", p.shadowOversize);
    readArray(r, j, "text-bg-color", p.textBgColor);
    readArray(r, j, "select-color", p.selectColor);
    readArray(r, j, "highlight-color", p.highlightColor);
    json_Float_Opt(r, j, kClass, c, "select-blend-factor", p.selectBlendFactor);
    json_Float_Opt(r, j, kClass, c, "highlight-blend-factor", p.highlightBlendFactor);
    json_Bool_Opt(r, j, kClass, c, "use-scale-range", p.useScaleRange);
    json_Float_Opt(r, j, kClass, c, "min-scale", p.minScale);
    json_Float_Opt(r, j, kClass, c, "max-scale", p.maxScale);
    json_Float_Opt(r, j, kClass, c, "rotation", p.rotation);
    json_Bool_Opt(r, j, kClass, c, "underline", p.underline);
    json_Bool_Opt(r, j, kClass, c, "strikethrough", p.strikethrough);
}

Json::Value TextLayer::describe(const Tarv::Utils::TextParameters& p)
{
    Json::Value out;
    out["font-id"] = p.fontId;
    out["text"] = p.text;
    out["font-size"] = p.fontSize;
    out["alignment"] = p.alignment;
    out["vertical"] = p.vertical;
    out["line-spacing"] = p.lineSpacing;
    out["color"] = array(p.color);
    out["position"] = array(p.position);
    out["hidden"] = p.hidden;
    out["billboard"] = p.billboard;
    out["rotation"] = p.rotation;
    return out;
}

bool TextLayer::executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies)
{
    static const char* const kCommands[] = {"configure", "addFont",  "setFallbackFont", "addText", "updateText",
                                            "removeText", "getText", "getTexts",        "clear"};
    bool known = false;
    for (const char* c : kCommands)
        known = known || name == c;
    if (!known)
        return Tarv::IBaseLayer::executeCommand(name, params, replies);
    Json::Value result;
    const bool ok = run(name, params, result);
    Tarv::appendResult(replies, result);
    if (ok)
        requestUpdate();
    return ok;
}

bool TextLayer::run(const std::string& name, const Json::Value& params, Json::Value& result)
{
    if (name == "configure") {
        std::string mesh;
        json_String_Opt(result, params, kClass, "configure", "mesh", mesh);
        if (mesh != "atlas" && mesh != "curve") {
            Tarv::reportError(result, Tarv::LogError, "configure: \"mesh\" must be \"atlas\" or \"curve\".");
            return false;
        }
        if (manager_) {
            manager_->clear();
            manager_.reset();
        }
        meshKind_ = mesh == "atlas" ? 1 : 0;
        return true;
    }
    Tarv::Utils::TextManager* m = manager();
    if (name == "addFont") {
        std::string url;
        if (!json_String(result, params, kClass, "addFont", "url", url))
            return false;
        std::string refusal;
        const int32_t id = m->getFontId(url, &refusal);
        if (id == -1) {
            Tarv::reportError(result, Tarv::LogError, "addFont: %s", refusal.c_str());
            return false;
        }
        Tarv::resultMember(result, "font-id") = id;
        return true;
    }
    if (name == "setFallbackFont") {
        int32_t id = -1;
        if (!json_Int(result, params, kClass, "setFallbackFont", "font-id", id))
            return false;
        m->setFallbackFont(id);
        return true;
    }
    if (name == "addText") {
        Tarv::Utils::TextParameters p;
        readParameters(params, p, result);
        int32_t id = 0;
        std::string refusal;
        const bool ok = m->addText(p, id, &refusal);
        if (!refusal.empty()) {
            Tarv::reportError(result, Tarv::LogError, "addText: %s", refusal.c_str());
            return false;
        }
        Tarv::resultMember(result, "text-id") = id;
        if (!ok)
            reportTextNotSetUp(result, "addText", "is not drawn", id, p, *m);
        return ok;
    }
    int32_t id = -1;
    if (name == "clear") {
        m->clear();
        return true;
    }
    if (name == "getTexts") {
        std::vector<Tarv::Utils::TextParameters> all;
        m->getTexts(all);
        Json::Value list(Json::arrayValue);
        for (const auto& p : all)
            list.append(describe(p));
        Tarv::resultMember(result, "texts") = list;
        return true;
    }
    if (!json_Int(result, params, kClass, name.c_str(), "text-id", id))
        return false;
    const auto unknownText = [&] {
        Tarv::reportError(result, Tarv::LogError, "%s: there is no text with id %d.", name.c_str(), id);
        return false;
    };
    if (name == "removeText")
        return m->removeText(id) || unknownText();
    Tarv::Utils::TextParameters p;
    if (!m->getText(id, p))
        return unknownText();
    if (name == "getText") {
        Tarv::resultMember(result, "text") = describe(p);
        return true;
    }
    readParameters(params, p, result);  // updateText: over the current values
    if (m->updateText(id, p))
        return true;
    reportTextNotSetUp(result, "updateText", "is left as it was", id, p, *m);
    return false;
}

void TextLayer::update(const Tarv::LayerUpdateArgs&)
{
    if (!manager_)
        return;
    manager_->update();
}

void TextLayer::render(const Tarv::LayerRenderArgs& args)
{
    if (!manager_)
        return;
    manager_->render(args.renderList);
    // Texts still waiting for a font or a mesh: look again next frame.
    if (manager_->hasUnfinished())
        requestUpdate();
}

void TextLayer::release()
{
    if (manager_)
        manager_->clear();
    manager_.reset();
}

} // namespace Text
