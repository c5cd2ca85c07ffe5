#pragma once

// The layer type "Voxel": voxel data sets added by url, streamed as sub-trees
// and drawn as instanced voxels.

#include <memory>
#include <vector>

#include "Foundation/Camera.h"
#include "PointCloud/GeometricFilter.h"
#include "Shaders/VoxelShader.h"
#include "Tarv/IBaseLayer.h"

namespace Voxel {
class IteratorPool;
class VoxelTree;
} // namespace Voxel

namespace Volumetric {

class VoxelLayer : public Tarv::IBaseLayer {
public:
    explicit VoxelLayer(int32_t id);
    ~VoxelLayer() override;

    static Tarv::IBaseLayer* create(int32_t id) { return new VoxelLayer(id); }

    bool executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies) override;
    void registerCommands() override;
    void update(const Tarv::LayerUpdateArgs& args) override;
    void render(const Tarv::LayerRenderArgs& args) override;
    void release() override;

    bool configure(const Json::Value& params, Json::Value& result);
    bool add(const Json::Value& params, Json::Value& result);
    bool setMatrix(const Json::Value& params, Json::Value& result);
    bool setGeometricFilter(const Json::Value& params, Json::Value& result);

    const std::vector<std::unique_ptr<Voxel::VoxelTree>>& trees() const { return trees_; }
    const Render::VoxelRenderState& settings() const { return settings_; }
    const KVTR::GeometricFilter& geometricFilter() const { return filter_; }
    bool hasPool() const { return pool_ != nullptr; }

private:
    using Handler = bool (VoxelLayer::*)(const Json::Value&, Json::Value&);
    std::map<std::string, Handler> commands_;
    std::vector<std::unique_ptr<Voxel::VoxelTree>> trees_;
    std::unique_ptr<Voxel::IteratorPool> pool_;
    Render::VoxelRenderState settings_;
    // Survives release; only the layer's end frees it.
    KVTR::GeometricFilter filter_;
    Foundation::Camera camera_;
};

void registerVoxelLayer();

} // namespace Volumetric
