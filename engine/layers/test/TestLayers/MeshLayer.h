#pragma once

// "TestMesh": coloured triangles given by the host. Each triangle carries an
// element id, so picks report which one was hit.
//
// Command "configure": {"vertices": [x, y, z, ...] (three per vertex, three
// vertices per triangle), "colors": [r, g, b, a, ...] (0..1, one per triangle;
// missing ones are white), "ids": [element id per triangle] (default: the
// triangle's index), "shader": the engine shader type that draws the
// triangles ("water", "point", "billboard", "light+texture", ...; absent: the
// default mesh shader), "point-size" (pixels, with "point"), "billboard-size"
// (with "billboard")}. The mesh replaces the previous one and goes to the
// device with the next frame.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Tarv/IBaseLayer.h"

namespace Render {
class RenderableMesh;
struct PointParameters;
struct BillboardParameters;
}

namespace TestLayers {

class MeshLayer : public Tarv::IBaseLayer {
public:
    using Handler = bool (MeshLayer::*)(const Json::Value& params, Json::Value& result);

    explicit MeshLayer(int32_t id);
    ~MeshLayer() override;
    static Tarv::IBaseLayer* create(int32_t id);

    bool executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies) override;
    void registerCommands() override;
    void render(const Tarv::LayerRenderArgs& args) override;
    void release() override;
    bool hideSelectionElements(const std::vector<uint64_t>& elementIds) override;
    void restoreSelectionElements() override;

    bool configure(const Json::Value& params, Json::Value& result);

    size_t triangleCount() const { return colors_.size(); }
    // x, y, z per vertex, three vertices per triangle, as last configured.
    const std::vector<float>& positions() const { return positions_; }

private:
    void upload();

    std::map<std::string, Handler> commands_;
    std::vector<float> positions_;     // three per vertex
    std::vector<uint32_t> colors_;     // RGBA8 per triangle
    std::vector<uint32_t> elementIds_; // per triangle
    std::vector<uint32_t> hidden_;      // element ids hidden from a pick, sorted
    bool pending_ = false;
    const char* shaderType_ = nullptr;  // interned; null: the default mesh shader
    // The style records the point and billboard shaders read through the material.
    std::unique_ptr<Render::PointParameters> pointStyle_;
    std::unique_ptr<Render::BillboardParameters> billboardStyle_;
    std::unique_ptr<Render::RenderableMesh> mesh_;
};

} // namespace TestLayers
