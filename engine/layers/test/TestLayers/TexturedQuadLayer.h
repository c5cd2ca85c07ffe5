#pragma once

// A development layer that shows one image on a rectangle of the plane z = 0:
// the image is loaded through the engine's resource manager (files, disk
// folders, archives, the web, host data sources) and drawn by the default
// shader once it is on the device.

#include <memory>
#include <string>

#include "Render/RenderableMesh.h"
#include "Tarv/IBaseLayer.h"

namespace Render {
class TextureResource;
}

namespace TestLayers {

class TexturedQuadLayer : public Tarv::IBaseLayer {
public:
    explicit TexturedQuadLayer(int32_t id);
    ~TexturedQuadLayer() override;

    static Tarv::IBaseLayer* create(int32_t id) { return new TexturedQuadLayer(id); }

    bool executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies) override;
    void render(const Tarv::LayerRenderArgs& args) override;
    void release() override;

    // {"url": text, "rect": [x0, y0, x1, y1]} (the rectangle defaults to -1..1).
    bool configure(const Json::Value& params, Json::Value& result);
    // The device texture of the image, 0 while it is not loaded.
    uint32_t textureId() const;

private:
    bool buildQuad();

    std::unique_ptr<Render::TextureResource> texture_;
    std::string url_;
    float rect_[4] = {-1, -1, 1, 1};
    Render::RenderableMesh mesh_;
    bool built_ = false;
};

} // namespace TestLayers
