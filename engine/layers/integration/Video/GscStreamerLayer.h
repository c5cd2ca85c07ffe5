#pragma once

// "GeutebrueckStream": the picture of a network video camera, fetched again
// and again over HTTP from the camera server and drawn over the whole view;
// camera control commands (pan and tilt, zoom, focus, home, presets, video
// source) become fire-and-forget GET requests to the server's CGI interface.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "Render/RenderableMesh.h"
#include "ResourceJobs/Handler.h"
#include "Tarv/IBaseLayer.h"

namespace Render {
class MeshResource;
class TextureResource;
}

namespace Geutebrueck {

// Camera command requests. The resource manager keeps each job until it
// has been sent; the server's answer is not read.
struct GeutebrueckCommand {
    class TheCommand : public Resource::Handler {
    public:
        TheCommand() : Resource::Handler(100) { priority = 1000000.0f; }
        int32_t process(Resource::Job&) override { return Done; }
        void discard() override {}
    };
};

class GscStreamerLayer : public Tarv::IBaseLayer {
public:
    using Handler = bool (GscStreamerLayer::*)(const Json::Value& params, Json::Value& result);

    explicit GscStreamerLayer(int32_t id);
    ~GscStreamerLayer() override;
    static Tarv::IBaseLayer* create(int32_t id);

    bool executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies) override;
    void registerCommands() override;
    void update(const Tarv::LayerUpdateArgs& args) override;
    void render(const Tarv::LayerRenderArgs& args) override;

    // The address of the picture (URL and frame path).
    std::string frameAddress() const { return url + framePath; }
    void sendCommand(const std::string& pathAndQuery);

    std::shared_ptr<Render::TextureResource> frameTexture;
    std::string url;
    std::string framePath;
    std::string imageFileName = "image.jpg";
    std::string imageFolder = "jpg/";
    std::string imageParameters;
    int32_t refreshInterval = 33;
    int32_t imageWidth = 256;
    int32_t imageHeight = 256;
    int32_t imageQuality = 70;
    bool quadBuilt = false;
    Render::RenderableMesh quad;
    std::shared_ptr<Render::MeshResource> quadResource;
    float alpha = 1.0f;

private:
    bool buildQuad();
    bool cmdConfigure(const Json::Value& params, Json::Value& result);
    bool cmdSetCameraNumber(const Json::Value& params, Json::Value& result);
    bool cmdPanTilt(const Json::Value& params, Json::Value& result);
    bool cmdZoom(const Json::Value& params, Json::Value& result);
    bool cmdFocus(const Json::Value& params, Json::Value& result);
    bool cmdGoToHome(const Json::Value& params, Json::Value& result);
    bool cmdSetHome(const Json::Value& params, Json::Value& result);
    bool cmdGoToPreset(const Json::Value& params, Json::Value& result);
    bool cmdSetPreset(const Json::Value& params, Json::Value& result);

    std::map<std::string, Handler> commands_;
};

} // namespace Geutebrueck
