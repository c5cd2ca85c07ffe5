#pragma once

// The layer type "KVTRLayer": streaming level-of-detail point clouds made of
// one or more trees. Every frame it selects the nodes to show within a point
// budget, loads new ones through the resource manager, keeps deselected ones
// in a memory cache, fades nodes in and out, and draws the loaded nodes with
// a program generated from its attribute, colour and filter settings.

#include <json/value.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Foundation/Camera.h"
#include "Compositing/PickedElementNames.h"
#include "PointCloud/AttributeInputs.h"
#include "PointCloud/Loaders.h"
#include "PointCloud/MasterTree.h"
#include "PointCloud/PointIdBuffer.h"
#include "PointCloud/ShaderConfig.h"
#include "PointCloud/ShaderGenerator.h"
#include "Shaders/PointCloudShader.h"
#include "Tarv/IBaseLayer.h"

namespace KVTR {

struct DetailOptions {
    float levelOfDetail = 0.7f;
    float memoryBudget = 250.0f;
    float backgroundShare = 0.05f;
    float pointSize = 1.0f;
    float foregroundEnhancementLength = 13.0f;
    float foregroundEnhancementStrength = 10.0f;
};

struct NodeEntry {
    NodeKey key;
    NodeKey parent;
    std::shared_ptr<PointLoader> loader;
    bool leaf = true;
    bool failureReported = false;
};

class PointCloudLayer : public Tarv::IBaseLayer, public Compositing::IPickedElementDescription {
public:
    explicit PointCloudLayer(int32_t id);
    ~PointCloudLayer() override;
    static Tarv::IBaseLayer* create(int32_t id) { return new PointCloudLayer(id); }

    bool executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies) override;
    void registerCommands() override;
    bool initialize() override;
    void update(const Tarv::LayerUpdateArgs& args) override;
    void render(const Tarv::LayerRenderArgs& args) override;
    void release() override;
    void onProjectionChanged(Tarv::IProjection* before, Tarv::IProjection* after) override;

    void addTree(const std::string& url, bool replace);
    void clearNodes();
    // The selection's detail settings of this frame.
    DetailSettings detailSettings() const;

    // Commands.
    bool configure(const Json::Value& params, Json::Value& result);
    bool add(const Json::Value& params, Json::Value& result);
    bool reloadTree(const Json::Value& params, Json::Value& result);
    bool setRenderOptions(const Json::Value& params, Json::Value& result);
    bool configureShader(const Json::Value& params, Json::Value& result);
    bool setDetailOptions(const Json::Value& params, Json::Value& result);
    bool getDetailOptions(const Json::Value& params, Json::Value& result);
    bool setSplat(const Json::Value& params, Json::Value& result);
    bool toggleSplat(const Json::Value& params, Json::Value& result);
    bool setDeferredLighting(const Json::Value& params, Json::Value& result);
    bool setLODFactors(const Json::Value& params, Json::Value& result);
    bool getFrameStats(const Json::Value& params, Json::Value& result);
    bool getInfo(const Json::Value& params, Json::Value& result);
    bool clearNodesCommand(const Json::Value& params, Json::Value& result);
    bool query(const Json::Value& params, Json::Value& result);
    bool setProjection(const Json::Value& params, Json::Value& result);
    bool setScreenSelection(const Json::Value& params, Json::Value& result);
    bool setGeometricFilter(const Json::Value& params, Json::Value& result);

    // What a picked point reports by the identification mode: the node-id
    // object of a shown node, input-file and file-point ids.
    bool getPointSelectionJson(uint64_t pickId, Json::Value& target) const;
    bool describePickedElement(uint64_t hitId, Json::Value& entry) const override
    {
        return getPointSelectionJson(hitId, entry);
    }
    // True when the identification mode names single points (modes 1, 3
    // and 4); the composite then draws the second id pass.
    bool identifiesPoints() const override;

    const MasterTree& master() const { return masterTree_; }
    const std::vector<NodeEntry>& activeNodes() const { return activeNodes_; }
    const std::vector<NodeEntry>& cachedNodes() const { return cachedNodes_; }
    const Render::PointCloudShaderConfig& shaderConfig() const { return shaderConfig_; }
    const PointCloudProgram& program() const { return program_; }

private:
    using Handler = bool (PointCloudLayer::*)(const Json::Value&, Json::Value&);
    bool activateTree(TreeLoader& loader);
    void sendInitCallback();
    void configureAttributes();
    void applyShaderSetup();
    void invalidateShaders();
    void syncRenderSettings();
    void uploadColorTable();
    void requestNodes(const std::vector<SelectedNode>& nodes);
    void releaseNodes(const std::vector<SelectedNode>& nodes);
    void cancelCachedNodes();
    void beginFadeOut();
    void updateFading(int64_t now);
    void reportFailedNodes();
    float computeDynamicPointSize() const;
    void markDirty();
    int32_t ownerId() const;
    Tarv::vmath::Mat44<double> modelMatrix() const;
    Tarv::IProjection* compositeProjection() const;
    void takeProjectionSettings(uint32_t mode, Tarv::IProjection* target, Tarv::IProjection* source);
    void updateReprojectionMatrix();
    SelectionReprojection selectionReprojection() const;
    void takeDataProjection(const TreeHeader& header, const std::string& treeUrl);

    std::map<std::string, Handler> commands_;
    MasterTree masterTree_;
    std::vector<std::shared_ptr<TreeLoader>> treeLoaders_;
    Foundation::Camera camera_;
    Render::PointCloudRenderOptions renderOptions_;
    Render::PointCloudColorConfig savedColorConfig_;
    Render::PointCloudShaderConfig shaderConfig_;
    PointCloudProgram program_;
    Render::RenderableKVTR preRenderable_, postRenderable_;
    PointIdBuffer pointIds_;
    AttributeInputSet attributeInputs_, workingAttributeInputs_;
    bool attributesConfigured_ = false;
    bool reconfigurePending_ = false;
    float lodFactors_[4] = {0.85f, 0.1f, 0.05f, 0.0f};
    uint32_t eligibleNodeCount_ = 0;
    float pointScale_ = 1.0f;
    bool memoryCacheEnabled_ = false;
    bool initCallbackPending_ = true;
    bool interpolateDetail_ = false;
    DetailOptions currentDetail_, targetDetail_;
    int32_t quantizationLevelThreshold_ = -1;
    uint32_t colorTableTexture_ = 0;
    std::vector<NodeEntry> activeNodes_, fadingNodes_, cachedNodes_;
    std::vector<SelectedNode> selectedNodes_, previousSelection_, newlySelected_, deselected_;
    std::vector<std::shared_ptr<Resource::Handler>> queryJobs_;
    uint32_t failedNodeCount_ = 0;
    bool originDirty_ = false;
};

void registerPointCloudLayers();

} // namespace KVTR
