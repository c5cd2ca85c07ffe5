#include "Cfd/CFDLayer.h"

#include <json/value.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Cfd/CFDDataHandler.h"
#include "Compositing/Composite.h"
#include "Projection/ProjectionRegistry.h"
#include "Render/RenderList.h"
#include "Resource/Manager.h"
#include "ResourceJobs/Request.h"
#include "Tarv/EngineLog.h"
#include "Tarv/JsonReaders.h"
#include "Text/TextManager.h"
#include "context/IContext.h"

namespace CFD {

namespace {

constexpr const char* kOwner = "CFDLayer";

// Fonts of the labels when "configure" names none. The host serves them,
// for instance through a data source whose prefix is their folder.
constexpr const char* kCfdDefaultFontUrl = "/kTerra/data/other/fonts/OpenSans-Regular.slug";
constexpr const char* kCfdDefaultFallbackFontUrl = "/kTerra/data/other/fonts/simfang.slug";

struct DisplayKey {
    const char* key;
    int bit;
};

// In the order the keys are applied (of two keys that share a bit, the
// later wins).
const DisplayKey kDisplayKeys[] = {
    {"sky", 2},           {"env", 1},          {"fan", 4},            {"poly", 15},          {"poly-textured", 5},
    {"poly-outline", 35}, {"poly-screenspace", 16}, {"poly-screenspace-textured", 17}, {"poly-water", 38},
    {"poly2", 13},        {"poly2-textured", 14}, {"poly2-outline", 36}, {"poly2-screenspace", 16},
    {"poly2-water", 38},  {"lines-type0", 20}, {"lines-type1", 22},    {"lines-type2", 24},   {"lines-type3", 25},
    {"lines-type4", 19},  {"lines", 19},       {"ptc2", 6},           {"ptc3-outline", 8},   {"ptc3-particle", 7},
    {"ptc3-confetti", 9}, {"ptc3-airplane", 10}, {"ptc3-geometry", 12}, {"ptc3-points", 11}, {"lines2-type0", 28},
    {"lines2-type1", 30}, {"lines2-type2", 32}, {"lines2-type3", 33},  {"lines2-type4", 27},  {"pnt", 34},
    {"pnt-xmark", 39},    {"pnt-cube", 40},    {"pnt-cube-outline", 41}, {"volr", 42},
};

int64_t cfdNowNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// "light-position" and "spot-direction": [x, y, z] or {"x", "y", "z"}.
void readCfdVector3(const Json::Value& params, const char* key, float out[3])
{
    if (!params.isObject() || !params.isMember(key))
        return;
    const Json::Value& v = params[key];
    if (v.isArray()) {
        for (Json::ArrayIndex i = 0; i < 3 && i < v.size(); ++i)
            if (v[i].isNumeric())
                out[i] = v[i].asFloat();
    } else if (v.isObject()) {
        const char* names[3] = {"x", "y", "z"};
        for (int i = 0; i < 3; ++i)
            if (v[names[i]].isNumeric())
                out[i] = v[names[i]].asFloat();
    }
}

} // namespace

CFDLayer::CFDLayer(int32_t id) : IBaseLayer(id) {}

CFDLayer::~CFDLayer()
{
    release();
}

Tarv::Utils::TextManager* CFDLayer::labelTextManager()
{
    return textManager_.get();
}

void CFDLayer::viewportSize(double& width, double& height) const
{
    if (mComposite && mComposite->camera.viewportWidth > 0) {
        width = mComposite->camera.viewportWidth;
        height = mComposite->camera.viewportHeight;
        return;
    }
    SceneOwner::viewportSize(width, height);
}

void CFDLayer::cameraViewMatrix(double matrix[16]) const
{
    if (mComposite) {
        std::memcpy(matrix, mComposite->camera.view.m, 16 * sizeof(double));
        return;
    }
    SceneOwner::cameraViewMatrix(matrix);
}

bool CFDLayer::executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies)
{
    if (dispatchCommand<CFDLayer>(name, params, replies, commands_, *this))
        return true;
    if (commands_.count(name))
        return false;
    return IBaseLayer::executeCommand(name, params, replies);
}

void CFDLayer::registerCommands()
{
    commands_["configure"] = &CFDLayer::configure;
    commands_["add"] = &CFDLayer::add;
    commands_["animation"] = &CFDLayer::animation;
    commands_["incrementAnimationStep"] = &CFDLayer::incrementAnimationStep;
    commands_["setAnimationSpeed"] = &CFDLayer::setAnimationSpeed;
    commands_["setDisplayType"] = &CFDLayer::setDisplayType;
    commands_["getLights"] = &CFDLayer::getLights;
    commands_["getBoundingBox"] = &CFDLayer::getBoundingBox;
    commands_["addLight"] = &CFDLayer::addLight;
    commands_["removeLight"] = &CFDLayer::removeLight;
    commands_["editLight"] = &CFDLayer::editLight;
    commands_["setMatrix"] = &CFDLayer::setMatrix;
    commands_["setOffset"] = &CFDLayer::setOffset;
    commands_["setVisibleGID"] = &CFDLayer::setVisibleGID;
    commands_["hideGID"] = &CFDLayer::hideGID;
    commands_["setTextScale"] = &CFDLayer::setTextScale;
    commands_["setTextFont"] = &CFDLayer::setTextFont;
}

void CFDLayer::markDirty()
{
    if (mComposite)
        mComposite->markDirty();
}

bool CFDLayer::sceneReady() const
{
    return handler_ && handler_->getState() == Resource::Handler::Active && handler_->scene;
}

namespace {

// The commands that need the scene answer true while it is not loaded; the
// reply and the log say that they did nothing.
bool cfdNothingWithoutScene(Json::Value& result, const char* command)
{
    Tarv::reportError(result, Tarv::LogWarning, "CFDLayer: '%s' did nothing: no scene is loaded yet.", command);
    return true;
}

} // namespace

bool CFDLayer::configure(const Json::Value& params, Json::Value& result)
{
    json_Bool_Opt(result, params, kOwner, "configure", "continous-rendering", continuousRendering_);
    std::string projection;
    json_String_Opt(result, params, kOwner, "configure", "projection", projection);
    projection_ = projection.empty() ? nullptr : Convertion::getProjection(projection, true);
    json_String_Opt(result, params, kOwner, "configure", "font-url", fontUrl_);
    json_String_Opt(result, params, kOwner, "configure", "fallback-font-url", fallbackFontUrl_);
    float textScale = 0;
    json_Float_Opt(result, params, kOwner, "configure", "text-scale", textScale);
    json_Float_Opt(result, params, kOwner, "configure", "gdlc-scale", gdlcScale);
    json_Float_Opt(result, params, kOwner, "configure", "str-scale", strScale);
    json_Float_Opt(result, params, kOwner, "configure", "pnt-scale", pntScale);
    if (textScale != 0 && gdlcScale == 0 && strScale == 0 && pntScale == 0)
        gdlcScale = strScale = pntScale = textScale;
    return true;
}

bool CFDLayer::add(const Json::Value& params, Json::Value& result)
{
    std::string url, user, password;
    if (!json_String(result, params, kOwner, "add", "url", url))
        return false;
    json_String_Opt(result, params, kOwner, "add", "username", user);
    json_String_Opt(result, params, kOwner, "add", "password", password);
    animationEnabled_ = false;
    loadingInformationSent_ = false;
    Resource::Request request;
    request.url = url;
    request.flags |= Resource::Request::NoShare;
    if (!user.empty() && !password.empty()) {
        request.options.userName = user;
        request.options.password = password;
    }
    std::shared_ptr<Resource::Manager> manager = Resource::Manager::instance();
    if (handler_ && manager) {
        {
            std::lock_guard<std::mutex> lock(handler_->layerLock);
            handler_->layer = nullptr;
        }
        manager->cancel(handler_);
    }
    if (textManager_) {
        for (int32_t id : textIds)
            textManager_->removeText(id);
    } else {
        // The fonts load for the composite: its frames pump and activate the
        // loads of its own id, and a font owned by anything else would never
        // become active.
        Render::IContext* context = Render::IContext::current();
        const bool atlas = context && context->textOptions.slugcpu;
        const int32_t owner = mComposite ? mComposite->getId() : -1;
        textManager_ = std::make_unique<Tarv::Utils::TextManager>(owner, mId, atlas);
        if (fontUrl_.empty())
            fontUrl_ = kCfdDefaultFontUrl;
        fontId = textManager_->getFontId(fontUrl_);
        if (fallbackFontUrl_.empty())
            fallbackFontUrl_ = kCfdDefaultFallbackFontUrl;
        textManager_->setFallbackFont(textManager_->getFontId(fallbackFontUrl_));
    }
    textIds.clear();
    handler_ = std::make_shared<CFDDataHandler>(this);
    if (manager) {
        const int32_t owner = mComposite ? mComposite->getId() : -1;
        handler_ = std::static_pointer_cast<CFDDataHandler>(manager->loadWithHandler(handler_, owner, request));
    }
    markDirty();
    return true;
}

bool CFDLayer::animation(const Json::Value& params, Json::Value& result)
{
    animationEnabled_ = animationStopPending_ = animationResetPending_ = false;
    bool enable = false, reset = false;
    int32_t cycle = 0;
    json_Bool_Opt(result, params, kOwner, "animation", "enable", enable);
    json_Bool_Opt(result, params, kOwner, "animation", "reset", reset);
    json_Int_Opt(result, params, kOwner, "animation", "cycle", cycle);
    animationEnabled_ = enable;
    animationResetPending_ = reset;
    if (!enable && !reset)
        animationStopPending_ = true;
    markDirty();
    return true;
}

bool CFDLayer::incrementAnimationStep(const Json::Value& params, Json::Value& result)
{
    if (!sceneReady())
        return cfdNothingWithoutScene(result, "incrementAnimationStep");
    float delta = 0.01f, interval = 0.005f;
    json_Float_Opt(result, params, kOwner, "incrementAnimationStep", "delta-time", delta);
    json_Float_Opt(result, params, kOwner, "incrementAnimationStep", "update-interval", interval);
    // An interval of 0 or less would never end the loop: such a step is refused.
    if (!(interval > 0) || !std::isfinite(delta))
        return true;
    manualStepAccumulator_ += delta;
    for (int guard = 0; manualStepAccumulator_ >= interval && guard < 10000; ++guard) {
        handler_->stepAndApply();
        manualStepAccumulator_ -= interval;
    }
    if (manualStepAccumulator_ >= interval)
        manualStepAccumulator_ = 0;
    markDirty();
    return true;
}

bool CFDLayer::setAnimationSpeed(const Json::Value& params, Json::Value& result)
{
    json_Float_Opt(result, params, kOwner, "setAnimationSpeed", "speed", animationSpeed_);
    if (animationSpeed_ > 0 && std::isfinite(animationSpeed_))
        animationInterval_ = std::max(1000.0f / animationSpeed_, 1.0f);
    markDirty();
    return true;
}

bool CFDLayer::setDisplayType(const Json::Value& params, Json::Value& result)
{
    if (params.isObject() && params.isMember("all")) {
        bool all = false;
        if (!json_Bool(result, params, kOwner, "setDisplayType", "all", all))
            return false;
        displayMask_ = all ? ~0ull : 0ull;
    }
    for (const DisplayKey& k : kDisplayKeys) {
        if (!params.isObject() || !params.isMember(k.key))
            continue;
        bool on = (displayMask_ >> k.bit) & 1u;
        json_Bool_Opt(result, params, kOwner, "setDisplayType", k.key, on);
        if (on)
            displayMask_ |= 1ull << k.bit;
        else
            displayMask_ &= ~(1ull << k.bit);
    }
    markDirty();
    return true;
}

bool CFDLayer::getBoundingBox(const Json::Value&, Json::Value& result)
{
    Json::Value bbox;
    bbox["complete"] = sceneReady();
    if (sceneReady()) {
        const Render::CFDLightSet& set = handler_->scene->lightSet;
        for (int i = 0; i < 3; ++i) {
            bbox["min"].append(set.boundsMin[i]);
            bbox["max"].append(set.boundsMax[i]);
        }
    }
    result["bbox"] = bbox;
    return true;
}

bool CFDLayer::getLights(const Json::Value&, Json::Value&)
{
    if (!sceneReady() || !mComposite)
        return true;
    Json::Value event;
    event["action"] = "lightInfo";
    event["CFDlights"] = true;
    const std::vector<CFDLight>& lights = handler_->scene->lightSet.lights;
    for (size_t i = 0; i < lights.size(); ++i) {
        const CFDLight& l = lights[i];
        Json::Value light;
        light["light-id"] = static_cast<int>(i + 1);
        for (int k = 0; k < 3; ++k) {
            light["light-position"].append(l.position[k]);
            light["spot-direction"].append(l.spotDirection[k]);
        }
        for (int k = 0; k < 4; ++k) {
            light["ambient-color"].append(l.ambient[k]);
            light["diffuse-color"].append(l.diffuse[k]);
            light["specular-color"].append(l.specular[k]);
        }
        light["spot-exponent"] = l.spotExponent;
        light["spotcutoff-angle"] = l.spotCutoff;
        event["lights"].append(light);
    }
    mComposite->sendCallback(event);
    return true;
}

void CFDLayer::readLight(const Json::Value& params, Json::Value& result, const char* command, CFDLight& light)
{
    readCfdVector3(params, "light-position", light.position);
    readCfdVector3(params, "spot-direction", light.spotDirection);
    json_Float4_Opt(result, params, kOwner, command, "ambient-color", light.ambient);
    json_Float4_Opt(result, params, kOwner, command, "diffuse-color", light.diffuse);
    json_Float4_Opt(result, params, kOwner, command, "specular-color", light.specular);
    json_Float_Opt(result, params, kOwner, command, "spot-exponent", light.spotExponent);
    json_Float_Opt(result, params, kOwner, command, "spotcutoff-angle", light.spotCutoff);
    light.spotEnabled = 1;
}

bool CFDLayer::addLight(const Json::Value& params, Json::Value& result)
{
    if (!sceneReady())
        return cfdNothingWithoutScene(result, "addLight");
    Render::CFDLightSet& set = handler_->scene->lightSet;
    if (set.lights.size() >= Render::CFDLightSet::kMaxLights) {
        Tarv::printMessage(Tarv::LogInfo, nullptr,
                           "Maximum of 8 lights supported by the layer. Please remove or edit existing light");
    } else {
        CFDLight light;
        readLight(params, result, "addLight", light);
        set.lights.push_back(light);
        set.lightCount = static_cast<int32_t>(set.lights.size());
        lightsChanged_ = true;
    }
    markDirty();
    return true;
}

bool CFDLayer::removeLight(const Json::Value& params, Json::Value& result)
{
    if (!sceneReady())
        return cfdNothingWithoutScene(result, "removeLight");
    bool all = false;
    int32_t id = -1;
    json_Bool_Opt(result, params, kOwner, "removeLight", "all", all);
    json_Int_Opt(result, params, kOwner, "removeLight", "light-id", id);
    Render::CFDLightSet& set = handler_->scene->lightSet;
    if (all) {
        set.lights.clear();
    } else {
        if (id < 1 || id > 8 || id > static_cast<int32_t>(set.lights.size())) {
            Tarv::printMessage(Tarv::LogInfo, nullptr, "Please give valid light id to remove.");
            return false;
        }
        set.lights.erase(set.lights.begin() + (id - 1));
    }
    set.lightCount = static_cast<int32_t>(set.lights.size());
    lightsChanged_ = true;
    markDirty();
    return true;
}

bool CFDLayer::editLight(const Json::Value& params, Json::Value& result)
{
    if (!sceneReady())
        return cfdNothingWithoutScene(result, "editLight");
    int32_t id = -1;
    json_Int_Opt(result, params, kOwner, "editLight", "light-id", id);
    Render::CFDLightSet& set = handler_->scene->lightSet;
    if (id < 1 || id > 8 || id > static_cast<int32_t>(set.lights.size())) {
        Tarv::printMessage(Tarv::LogInfo, nullptr, "Please give valid light id.");
        return true;
    }
    readLight(params, result, "editLight", set.lights[static_cast<size_t>(id - 1)]);
    lightsChanged_ = true;
    markDirty();
    return true;
}

bool CFDLayer::setMatrix(const Json::Value& params, Json::Value&)
{
    std::vector<double> numbers;
    if (params.isObject() && params["matrix"].isArray())
        for (const Json::Value& v : params["matrix"])
            numbers.push_back(v.isNumeric() ? v.asDouble() : 0.0);
    const size_t groups = numbers.size() / 4;
    static const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    if (groups == 1) {
        std::memcpy(layerMatrix_, identity, sizeof identity);
        double p[3] = {numbers[0], numbers[1], numbers[2]};
        if (!projection_ || projection_->name != "EPSG:4978") {
            layerMatrix_[12] = p[0], layerMatrix_[13] = p[1], layerMatrix_[14] = p[2];
        } else if (projection_->fromGlobal(p, true, 1)) {
            // The point is longitude, latitude and height; the scene stands
            // on it in the earth-centred frame: x east, y north, z up.
            const double length = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
            const double u[3] = {length ? p[0] / length : p[0], length ? p[1] / length : p[1],
                                 length ? p[2] / length : p[2]};
            double e[3] = {-u[1], u[0], 0};
            const double el = std::sqrt(e[0] * e[0] + e[1] * e[1]);
            if (el != 0)
                e[0] /= el, e[1] /= el;
            const double n[3] = {u[1] * e[2] - u[2] * e[1], u[2] * e[0] - u[0] * e[2], u[0] * e[1] - u[1] * e[0]};
            const double m[16] = {e[0], e[1], e[2], 0, n[0], n[1], n[2], 0, u[0], u[1], u[2], 0, p[0], p[1], p[2], 1};
            std::memcpy(layerMatrix_, m, sizeof m);
        }
    } else if (groups == 4) {
        if (projection_)
            Tarv::printMessage(Tarv::LogInfo, nullptr, "CFDLayer: Overriding projection.");
        for (int i = 0; i < 16; ++i)
            layerMatrix_[i] = numbers[static_cast<size_t>(i)];
    } else {
        Tarv::printMessage(Tarv::LogInfo, nullptr, "CFDLayer: Unknown transform");
        std::memcpy(layerMatrix_, identity, sizeof identity);
    }
    matrixPending_ = true;
    markDirty();
    return true;
}

void CFDLayer::applyOffsets(float offset, float ortho, float perspective, bool all, int32_t gid)
{
    for (auto& r : handler_->renderables)
        for (Render::CFDDrawItem& item : r->drawItems)
            if (all || item.gid == gid) {
                item.offset = offset;
                item.orthoOffset = ortho;
                item.perspectiveOffset = perspective;
            }
}

bool CFDLayer::setOffset(const Json::Value& params, Json::Value& result)
{
    float offset = 0, ortho = 0, perspective = 0;
    bool all = false;
    int32_t gid = -1;
    json_Float_Opt(result, params, kOwner, "setOffset", "offset", offset);
    json_Float_Opt(result, params, kOwner, "setOffset", "ortho-offset", ortho);
    json_Float_Opt(result, params, kOwner, "setOffset", "perspective-offset", perspective);
    json_Bool_Opt(result, params, kOwner, "setOffset", "all", all);
    json_Int_Opt(result, params, kOwner, "setOffset", "gid", gid);
    if (gid == -1 && !all) {
        Tarv::printMessage(Tarv::LogInfo, nullptr, "CFDLayer: gID not set");
        return false;
    }
    if (sceneReady()) {
        applyOffsets(offset, ortho, perspective, all, gid);
    } else {
        pendingOffset_ = offset;
        pendingOrthoOffset_ = ortho;
        pendingPerspectiveOffset_ = perspective;
    }
    markDirty();
    return true;
}

void CFDLayer::applyVisibleGids(const std::vector<int32_t>& ids, bool all, int32_t id)
{
    for (auto& r : handler_->renderables)
        for (Render::CFDDrawItem& item : r->drawItems) {
            if (all)
                item.visible = 1;
            if (!ids.empty())
                item.visible = (item.gid == 0 || std::binary_search(ids.begin(), ids.end(), item.gid)) ? 1 : 0;
            else if (item.gid == id)
                item.visible = 1;
        }
    if (!textManager_)
        return;
    for (int32_t textId : textIds) {
        Tarv::Utils::TextParameters text;
        if (!textManager_->getText(textId, text))
            continue;
        if (!ids.empty())
            text.hidden = !std::binary_search(ids.begin(), ids.end(), text.pickId);
        else
            text.hidden = text.pickId != id;
        textManager_->updateText(textId, text);
    }
}

bool CFDLayer::setVisibleGID(const Json::Value& params, Json::Value& result)
{
    bool all = false;
    int32_t id = -9999;
    std::vector<int32_t> ids;
    json_Bool_Opt(result, params, kOwner, "setVisibleGID", "all", all);
    if (params.isObject() && params["ids"].isArray())
        for (const Json::Value& v : params["ids"])
            if (v.isInt())
                ids.push_back(v.asInt());
    std::sort(ids.begin(), ids.end());
    if (ids.empty())
        json_Int_Opt(result, params, kOwner, "setVisibleGID", "id", id);
    if (sceneReady()) {
        applyVisibleGids(ids, all, id);
    } else if (!ids.empty()) {
        pendingVisibleGids_ = ids;
    } else if (id != -9999) {
        pendingVisibleGids_ = {id};
    }
    markDirty();
    return true;
}

bool CFDLayer::hideGID(const Json::Value& params, Json::Value& result)
{
    if (!params.isObject() || !params.isMember("id"))
        return true;
    int32_t id = -1;
    json_Int_Opt(result, params, kOwner, "hideGID", "id", id);
    if (sceneReady()) {
        for (auto& r : handler_->renderables)
            for (Render::CFDDrawItem& item : r->drawItems)
                if (item.gid == id)
                    item.visible = 0;
        if (textManager_)
            for (int32_t textId : textIds) {
                Tarv::Utils::TextParameters text;
                if (textManager_->getText(textId, text) && text.pickId == id) {
                    text.hidden = true;
                    textManager_->updateText(textId, text);
                }
            }
    }
    markDirty();
    return true;
}

bool CFDLayer::setTextScale(const Json::Value& params, Json::Value& result)
{
    float S = 0, G = 0, T = 0, P = 0;
    json_Float_Opt(result, params, kOwner, "setTextScale", "scale", S);
    json_Float_Opt(result, params, kOwner, "setTextScale", "gdlc-scale", G);
    json_Float_Opt(result, params, kOwner, "setTextScale", "str-scale", T);
    json_Float_Opt(result, params, kOwner, "setTextScale", "pnt-scale", P);
    if (S != 0 && G == 0 && T == 0 && P == 0)
        G = T = P = S;
    if (G != 0)
        gdlcScale = G;
    if (T != 0)
        strScale = T;
    if (P != 0)
        pntScale = P;
    markDirty();
    return true;
}

bool CFDLayer::setTextFont(const Json::Value& params, Json::Value& result)
{
    json_String_Opt(result, params, kOwner, "setTextFont", "font-url", fontUrl_);
    json_String_Opt(result, params, kOwner, "setTextFont", "fallback-font-url", fallbackFontUrl_);
    if (!textManager_ || (fontUrl_.empty() && fallbackFontUrl_.empty()))
        return true;
    std::unique_lock<std::mutex> textLock;
    if (handler_)
        textLock = std::unique_lock<std::mutex>(handler_->layerLock);
    if (!fontUrl_.empty())
        fontId = textManager_->getFontId(fontUrl_);
    if (!fallbackFontUrl_.empty())
        textManager_->setFallbackFont(textManager_->getFontId(fallbackFontUrl_));
    for (int32_t textId : textIds) {
        Tarv::Utils::TextParameters text;
        if (textManager_->getText(textId, text)) {
            text.fontId = fontId;
            textManager_->updateText(textId, text);
        }
    }
    markDirty();
    return true;
}

void CFDLayer::sendLoadingInformation()
{
    if (!mComposite)
        return;
    const BramletData& scene = *handler_->scene;
    Json::Value info;
    info["name"] = mName;
    info["id"] = mId;
    Json::Value colour;
    const char* channels[3] = {"r", "g", "b"};
    for (int i = 0; i < 3; ++i)
        colour[channels[i]] = static_cast<double>(scene.backgroundColor[i] * 0.003921569f);
    colour["a"] = 0.5;
    info["background-color"] = colour;
    for (int i = 0; i < 3; ++i) {
        info["bbox"]["min"].append(scene.lightSet.boundsMin[i]);
        info["bbox"]["max"].append(scene.lightSet.boundsMax[i]);
    }
    info["tree-count"] = static_cast<int>(scene.treeEntries.size());
    info["treeItem"] = Json::Value(Json::arrayValue);
    for (const TreeEntry& entry : scene.treeEntries) {
        Json::Value item;
        item["name"] = entry.name;
        item["gid"] = entry.gid;
        item["uid"] = entry.uid;
        item["parent-uid"] = entry.parentUid;
        info["treeItem"].append(item);
    }
    Json::Value event;
    event["action"] = "loadingInformation";
    event["loadingComplete"] = info;
    mComposite->sendCallback(event);
}

void CFDLayer::animationStep()
{
    BramletData& scene = *handler_->scene;
    if (animationEnabled_)
        handler_->stepAndApply();
    if (animationStopPending_) {
        scene.freezeAll();
        animationStopPending_ = false;
    }
    if (animationResetPending_) {
        scene.resetAll();
        animationResetPending_ = false;
        scene.applyAll();
        handler_->updateBuffersAfterStep();
    }
}

void CFDLayer::update(const Tarv::LayerUpdateArgs&)
{
    if (!handler_)
        return;
    if (sceneReady()) {
        if (!loadingInformationSent_) {
            sendLoadingInformation();
            loadingInformationSent_ = true;
            if (!pendingVisibleGids_.empty()) {
                applyVisibleGids(pendingVisibleGids_, false, -9999);
                pendingVisibleGids_.clear();
            }
            if (pendingOffset_ != 0 || pendingOrthoOffset_ != 0 || pendingPerspectiveOffset_ != 0) {
                applyOffsets(pendingOffset_, pendingOrthoOffset_, pendingPerspectiveOffset_, true, -1);
                pendingOffset_ = 0;
            }
        }
        if (lightsChanged_) {
            handler_->copyLightsToRenderables();
            lightsChanged_ = false;
        }
        handler_->scene->updateViewAll();
        handler_->refreshPerFrame();
        const int64_t now = cfdNowNanoseconds();
        double elapsed = lastUpdateTime_ ? (now - lastUpdateTime_) / 1e6 : 0.0;
        // A long pause does not release a burst of steps.
        if (elapsed > 500)
            elapsed = 0.016666666666666666;
        animationAccumulator_ += static_cast<float>(elapsed);
        if (animationAccumulator_ >= animationInterval_) {
            animationStep();
            animationAccumulator_ -= animationInterval_;
            for (int guard = 0; animationAccumulator_ >= animationInterval_ && guard < 100; ++guard) {
                animationStep();
                animationAccumulator_ -= animationInterval_;
            }
            animationAccumulator_ = std::min(animationAccumulator_, animationInterval_);
        }
        lastUpdateTime_ = now;
    }
    // The scene's objects add their labels while the handler parses on a
    // resource thread, under the handler's lock: while it is held the texts
    // wait for the frame after the parse.
    std::unique_lock<std::mutex> textLock(handler_->layerLock, std::try_to_lock);
    if (textManager_ && textLock.owns_lock())
        textManager_->update();
    if (continuousRendering_ || animationEnabled_ || animationResetPending_)
        markDirty();
}

void CFDLayer::render(const Tarv::LayerRenderArgs& args)
{
    if (!handler_ || handler_->getState() != Resource::Handler::Active)
        return;
    for (auto& r : handler_->renderables) {
        if (!r->isReady())
            continue;
        std::stable_sort(r->drawItems.begin(), r->drawItems.end(),
                         [](const Render::CFDDrawItem& a, const Render::CFDDrawItem& b) { return a.type < b.type; });
        r->displayMask = displayMask_;
        if (matrixPending_ && !r->screenSpace)
            std::memcpy(r->matrix.m, layerMatrix_, sizeof layerMatrix_);
        args.renderList.add(r.get(), mId, 1.0f, r->screenSpace ? static_cast<int32_t>(r->renderReasonMask) : 0);
    }
    if (!handler_->renderables.empty())
        matrixPending_ = false;
    std::unique_lock<std::mutex> textLock(handler_->layerLock, std::try_to_lock);
    if (textManager_ && textLock.owns_lock())
        textManager_->render(args.renderList);
    if (continuousRendering_ || animationEnabled_)
        markDirty();
}

void CFDLayer::release()
{
    if (handler_) {
        {
            std::lock_guard<std::mutex> lock(handler_->layerLock);
            handler_->layer = nullptr;
        }
        if (std::shared_ptr<Resource::Manager> manager = Resource::Manager::instance())
            manager->cancel(handler_);
        handler_.reset();
    }
    if (textManager_) {
        textManager_->clear();
        textManager_.reset();
    }
}

} // namespace CFD
