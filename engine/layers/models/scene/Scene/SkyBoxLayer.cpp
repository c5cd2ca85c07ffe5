#include "Scene/SkyBoxLayer.h"

#include <json/value.h>

#include <algorithm>
#include <cmath>

#include "Compositing/Composite.h"
#include "Foundation/Clock.h"
#include "Image/Bitmap.h"
#include "Render/RenderList.h"
#include "Resource/Texture.h"
#include "Tarv/JsonReaders.h"

namespace Effects {

namespace {

const char* const kOwner = "SkyBoxLayer";

uint32_t cubeTexture(const std::shared_ptr<Render::TextureCubeMapResource>& cube)
{
    return cube && cube->data ? cube->data->textureId : 0;
}

} // namespace

SkyBoxLayer::SkyBoxLayer(int32_t id) : IBaseLayer(id)
{
    blend.stateFlags |= Tarv::IRender::Renderable::kReady;
    sky.stateFlags |= Tarv::IRender::Renderable::kReady;
    for (int i = 0; i < 3; ++i) {
        blend.bounds[i] = std::numeric_limits<double>::max();
        blend.bounds[i + 3] = -std::numeric_limits<double>::max();
    }
}

SkyBoxLayer::~SkyBoxLayer() = default;

Tarv::IBaseLayer* SkyBoxLayer::create(int32_t id)
{
    return new SkyBoxLayer(id);
}

bool SkyBoxLayer::executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies)
{
    if (commands_.count(name))
        return dispatchCommand<SkyBoxLayer>(name, params, replies, commands_, *this);
    return IBaseLayer::executeCommand(name, params, replies);
}

void SkyBoxLayer::registerCommands()
{
    commands_["configure"] = &SkyBoxLayer::cmdConfigure;
    commands_["animate"] = &SkyBoxLayer::cmdAnimate;
    commands_["setRenderOption"] = &SkyBoxLayer::cmdSetRenderOption;
    animate = false;
}

bool SkyBoxLayer::checkTextures(const std::vector<std::shared_ptr<Render::TextureResource>>& textures,
                                std::vector<uint32_t>& ids)
{
    for (const auto& texture : textures)
        if (!texture || !texture->data || texture->data->getState() != Resource::Handler::Active)
            return false;
    ids.resize(textures.size());
    for (size_t i = 0; i < textures.size(); ++i)
        ids[i] = textures[i]->data->textureId;
    return true;
}

void SkyBoxLayer::update(const Tarv::LayerUpdateArgs&)
{
    if (!mComposite)
        return;
    Render::RenderOptions& options = mComposite->getRenderOptions();
    if (!pending.empty() &&
        std::all_of(pending.begin(), pending.end(), [](const SkyBoxEntry& e) { return cubeTexture(e.cubeMap) != 0; })) {
        current.swap(pending);
        pending.clear();
    }
    const int64_t now = Foundation::Clock::startMilliseconds;
    const int64_t frameTime = lastUpdate_ == 0 ? 0 : now - lastUpdate_;
    lastUpdate_ = now;
    if (animate) {
        // One second of frame time is one hour of sky time.
        options.sunTime += frameTime * 3600;
        mComposite->markDirty();
    }
    if (environment && environment->isReady()) {
        options.environmentA.value = {static_cast<float>(environment->irradianceTextureId),
                                      static_cast<float>(environment->radianceTextureId),
                                      static_cast<float>(environment->data ? environment->data->description.irradianceLods : 1), 0};
        options.environmentA.set = true;
        options.useEnvironmentA = true;
    } else {
        options.useEnvironmentA = false;
    }
    uint32_t environmentTexture = cubeTexture(environmentCubeMap);
    if (environmentTexture == 0 && !current.empty())
        environmentTexture = cubeTexture(current.front().cubeMap);
    options.environmentMap = environmentTexture;
    skyTime = options.sunTime;
    if (blend.waterPlane) {
        if (!blend.planeTexturesReady) {
            blend.planeTexturesReady = checkTextures(waterTextures, blend.waterTextures);
            return;
        }
        if (waterTextures.size() > 1)
            mComposite->markDirty();
    } else if (blend.groundPlane && !blend.planeTexturesReady) {
        blend.planeTexturesReady = checkTextures(groundTextures, blend.groundTextures);
    }
}

bool SkyBoxLayer::chooseSkyBoxes(double altitude)
{
    blend.firstCube = blend.secondCube = 0;
    blend.blendFactor = 1.0f;
    int matched = 0;
    for (const SkyBoxEntry& entry : current) {
        const uint32_t texture = cubeTexture(entry.cubeMap);
        if (texture == 0 || !(entry.startHeight < altitude && altitude < entry.endHeight))
            continue;
        if (matched == 0) {
            if (altitude > entry.blendStart)
                blend.blendFactor =
                    static_cast<float>(1 - (altitude - entry.blendStart) / (entry.endHeight - entry.blendStart));
            blend.firstCube = texture;
            blend.rotateFirstCube = entry.haveHorizon ? 1 : 0;
        } else {
            blend.secondCube = texture;
            blend.rotateSecondCube = entry.haveHorizon ? 1 : 0;
        }
        if (++matched == 2)
            break;
    }
    return matched > 0;
}

void SkyBoxLayer::render(const Tarv::LayerRenderArgs& args)
{
    double eye[3] = {args.camera.eye.x, args.camera.eye.y, args.camera.eye.z}, global[3] = {eye[0], eye[1], eye[2]};
    if (mComposite)
        mComposite->projectedToGlobal(eye, global);
    const double altitude = global[2];
    blend.firstCube = blend.secondCube = 0;
    blend.blendFactor = 1.0f;
    if (procedural) {
        const float h = static_cast<float>(altitude * 5e-5);
        sky.cameraHeight = h * 0.25f + 10.0f;
        args.renderList.add(&sky, mId, 1.0f, 0);
    } else if (chooseSkyBoxes(altitude)) {
        args.renderList.add(&blend, mId, 1.0f, 0);
        return;
    }
    if (blend.groundPlane && blend.planeTexturesReady)
        args.renderList.add(&blend, mId, 1.0f, 0);
}

void SkyBoxLayer::release()
{
    if (mComposite) {
        Render::RenderOptions& options = mComposite->getRenderOptions();
        options.environmentMap = 0;
        options.environmentA = Render::RenderOptions::EnvironmentSlot();
        options.environmentA.value = {0, 0, 1, 0};
        options.useEnvironmentA = false;
        options.environmentOrientation = Render::Mat44<float>();
    }
    environmentCubeMap.reset();
    environment.reset();
}

bool SkyBoxLayer::cmdConfigure(const Json::Value& params, Json::Value& result)
{
    const char* c = "configure";
    const int32_t owner = mComposite ? mComposite->getId() : 0;
    json_Float_Opt(result, params, kOwner, c, "cloud-cover", cloudCover);
    bool water = blend.waterPlane != 0;
    json_Bool_Opt(result, params, kOwner, c, "water-plane", water);
    blend.waterPlane = water ? 1 : 0;
    if (!water) {
        bool ground = blend.groundPlane != 0;
        json_Bool_Opt(result, params, kOwner, c, "ground-plane", ground);
        blend.groundPlane = ground ? 1 : 0;
    }
    json_Float_Opt(result, params, kOwner, c, "water-distance", blend.waterLevel);
    bool shadows = blend.shadowsOnWater != 0;
    json_Bool_Opt(result, params, kOwner, c, "shadows-on-water", shadows);
    blend.shadowsOnWater = shadows ? 1 : 0;
    if (blend.waterPlane) {
        if (const Json::Value* scale = Tarv::findMember(params, "water-scale")) {
            if (scale->isNumeric())
                blend.waterScale[0] = blend.waterScale[1] = scale->asFloat();
            else if (scale->isArray())
                for (Json::ArrayIndex i = 0; i < 2 && i < scale->size(); ++i)
                    if ((*scale)[i].isNumeric())
                        blend.waterScale[i] = (*scale)[i].asFloat();
        }
        if (const Json::Value* list = Tarv::findMember(params, "water-textures"); list && list->isArray()) {
            // An empty url adds nothing: a texture without an image never
            // becomes ready and would keep the plane from being drawn. A bad
            // element ends the command; the textures read before it stay.
            waterTextures.clear();
            bool read = true;
            for (const Json::Value& element : *list) {
                std::string url;
                if (!json_String(result, element, kOwner, c, "url", url)) {
                    read = false;
                    break;
                }
                if (!url.empty())
                    waterTextures.push_back(std::make_shared<Render::TextureResource>(owner, url, 136));
            }
            blend.waterTextures.resize(waterTextures.size());
            blend.planeTexturesReady = 0;
            if (waterTextures.empty())
                blend.waterPlane = 0;
            if (!read)
                return false;
        }
    } else if (blend.groundPlane) {
        json_Float_Opt(result, params, kOwner, c, "ground-distance", blend.groundLevel);
        if (const Json::Value* list = Tarv::findMember(params, "ground-textures"); list && list->isArray()) {
            std::vector<std::shared_ptr<Render::TextureResource>> textures;
            for (const Json::Value& element : *list) {
                std::string url;
                json_String_Opt(result, element, kOwner, c, "url", url);
                if (!url.empty()) {
                    textures.push_back(std::make_shared<Render::TextureResource>(owner, url, 72));
                    continue;
                }
                float color[4] = {1, 1, 1, 1};
                json_Float4_Opt(result, element, kOwner, c, "color", color);
                Tarv::Bitmap pixel;
                pixel.allocate(1, 1, Tarv::RGBA8, 0);
                for (int i = 0; i < 4; ++i)
                    pixel.pixels[i] = static_cast<uint8_t>(std::min(std::max(color[i], 0.0f), 1.0f) * 255.99f);
                textures.push_back(std::make_shared<Render::TextureResource>(owner, pixel, 1, 1, 0));
            }
            groundTextures.swap(textures);
            blend.groundTextures.resize(groundTextures.size());
            blend.planeTexturesReady = 0;
            if (groundTextures.empty())
                blend.groundPlane = 0;
        }
        json_Float_Opt(result, params, kOwner, c, "ground-pattern-scale", blend.groundPatternScale);
        json_Float_Opt(result, params, kOwner, c, "ground-blend-scale", blend.groundBlendScale);
        json_Float_Opt(result, params, kOwner, c, "ground-fog-factor", groundFogFactor);
        json_Float4_Opt(result, params, kOwner, c, "ground-fog-color", groundFogColor);
    }
    if (Tarv::findMember(params, "pbr-envmap-url")) {
        std::string url;
        if (!json_String(result, params, kOwner, c, "pbr-envmap-url", url))
            return false;
        if (!url.empty() && (!environment || environment->url != url)) {
            environment = std::make_shared<Render::EnvironmentMapResource>();
            environment->load(owner, url);
        }
    }
    if (const Json::Value* list = Tarv::findMember(params, "skyboxes"); list && list->isArray()) {
        pending.clear();
        for (const Json::Value& element : *list) {
            bool proceduralSky = false;
            json_Bool_Opt(result, element, kOwner, c, "procedural", proceduralSky);
            if (proceduralSky) {
                procedural = true;
                break;
            }
            SkyBoxEntry entry;
            json_Real_Opt(result, element, kOwner, c, "start-height", entry.startHeight);
            json_Real_Opt(result, element, kOwner, c, "end-height", entry.endHeight);
            json_Real_Opt(result, element, kOwner, c, "animation-speed", entry.animationSpeed);
            entry.animationSpeed = std::isnan(entry.animationSpeed) ? 0 : std::clamp(entry.animationSpeed, 0.0, 1.0);
            json_Bool_Opt(result, element, kOwner, c, "have-horizon", entry.haveHorizon);
            std::string url;
            if (!json_String(result, element, kOwner, c, "url", url))
                return false;
            // An entry without an address has no cube map to wait for or to draw.
            if (url.empty())
                continue;
            entry.cubeMap = Render::TextureCubeMapResource::create(owner, url);
            if (Tarv::findMember(element, "envmap-url")) {
                std::string envmap;
                if (!json_String(result, element, kOwner, c, "envmap-url", envmap))
                    return false;
                environmentCubeMap = envmap.empty() ? nullptr : Render::TextureCubeMapResource::create(owner, envmap);
            }
            pending.push_back(entry);
        }
        for (size_t i = 0; i + 1 < pending.size(); ++i)
            if (pending[i + 1].startHeight < pending[i].endHeight)
                pending[i].blendStart = pending[i + 1].startHeight;
    }
    bool flag = procedural;
    json_Bool_Opt(result, params, kOwner, c, "enable-shader", flag);
    json_Bool_Opt(result, params, kOwner, c, "enable-sky-shader", flag);
    procedural = flag;
    if (mComposite)
        mComposite->markDirty();
    return true;
}

bool SkyBoxLayer::cmdAnimate(const Json::Value& params, Json::Value& result)
{
    bool enable = false;
    if (!json_Bool(result, params, kOwner, "animate", "enable", enable))
        return false;
    if (enable != animate && mComposite)
        mComposite->markDirty();
    animate = enable;
    if (animate && mComposite && mComposite->getRenderOptions().sunTime == 0)
        mComposite->getRenderOptions().sunTime = Foundation::Clock::utcEpochMilliseconds();
    return true;
}

bool SkyBoxLayer::cmdSetRenderOption(const Json::Value& params, Json::Value& result)
{
    bool shadows = blend.shadowsOnWater != 0;
    json_Bool_Opt(result, params, kOwner, "setRenderOption", "shadows-on-water", shadows);
    blend.shadowsOnWater = shadows ? 1 : 0;
    return true;
}

} // namespace Effects
