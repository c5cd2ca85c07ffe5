#pragma once

// "SkyBox": the backdrop of a composite. Either the procedural sky, or cube-map
// sky boxes chosen by the camera's altitude and blended where their altitude
// bands overlap; optionally a water or ground plane under the scene. It also
// publishes the environment cube map and the sky time (which drives the sun)
// to the composite's render options.

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Shaders/ShaderRecords.h"
#include "Tarv/IBaseLayer.h"

namespace Render {
class TextureCubeMapResource;
class TextureResource;
class EnvironmentMapResource;
}

namespace Effects {

class SkyBoxLayer : public Tarv::IBaseLayer {
public:
    using Handler = bool (SkyBoxLayer::*)(const Json::Value& params, Json::Value& result);

    struct SkyBoxEntry {
        std::shared_ptr<Render::TextureCubeMapResource> cubeMap;
        double startHeight = -std::numeric_limits<double>::max();
        double endHeight = std::numeric_limits<double>::max();
        double blendStart = std::numeric_limits<double>::max();
        double animationSpeed = 0;  // "animation-speed", 0 to 1
        bool haveHorizon = false;
    };

    explicit SkyBoxLayer(int32_t id);
    ~SkyBoxLayer() override;
    static Tarv::IBaseLayer* create(int32_t id);

    bool executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies) override;
    void registerCommands() override;
    void update(const Tarv::LayerUpdateArgs& args) override;
    void render(const Tarv::LayerRenderArgs& args) override;
    void release() override;

    // The two sky boxes (and their blend) of an altitude; false when none matches.
    bool chooseSkyBoxes(double altitude);

    int64_t skyTime = 0;
    std::vector<std::shared_ptr<Render::TextureResource>> waterTextures, groundTextures;
    std::vector<SkyBoxEntry> pending, current;
    std::shared_ptr<Render::TextureCubeMapResource> environmentCubeMap;
    std::shared_ptr<Render::EnvironmentMapResource> environment;
    Render::RenderableCubeMapBlend blend;
    Render::RenderableSky sky;
    bool procedural = false;
    float cloudCover = 1.0f;
    // Fog over the ground plane ("ground-fog-factor", "ground-fog-color"):
    // none (factor 0, opaque black) until configured.
    float groundFogFactor = 0.0f;
    float groundFogColor[4] = {0, 0, 0, 1};
    bool animate = false;

private:
    // True when every texture is loaded; their ids then go into ids.
    static bool checkTextures(const std::vector<std::shared_ptr<Render::TextureResource>>& textures,
                              std::vector<uint32_t>& ids);

    bool cmdConfigure(const Json::Value& params, Json::Value& result);
    bool cmdAnimate(const Json::Value& params, Json::Value& result);
    bool cmdSetRenderOption(const Json::Value& params, Json::Value& result);

    std::map<std::string, Handler> commands_;
    int64_t lastUpdate_ = 0;
};

} // namespace Effects
