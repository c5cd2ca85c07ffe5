#pragma once

// The layer type "KVTRPointBufferLayer": single point buffers that the host
// names by url and id (node files or raw interleaved points), each drawn with
// a program built from the layer's attribute and colour settings.

#include <json/value.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Compositing/PickedElementNames.h"
#include "Foundation/Camera.h"
#include "PointCloud/AttributeInputs.h"
#include "PointCloud/Loaders.h"
#include "PointCloud/PointIdBuffer.h"
#include "PointCloud/ShaderConfig.h"
#include "Tarv/IBaseLayer.h"

namespace KVTR {

class PointBufferLayer : public Tarv::IBaseLayer, public Compositing::IPickedElementDescription {
public:
    explicit PointBufferLayer(int32_t id);
    ~PointBufferLayer() override;
    static Tarv::IBaseLayer* create(int32_t id) { return new PointBufferLayer(id); }

    bool executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies) override;
    void registerCommands() override;
    bool initialize() override;
    void update(const Tarv::LayerUpdateArgs& args) override;
    void render(const Tarv::LayerRenderArgs& args) override;
    void release() override;
    void onProjectionChanged(Tarv::IProjection* before, Tarv::IProjection* after) override;

    bool configure(const Json::Value& params, Json::Value& result);
    bool setRenderOptions(const Json::Value& params, Json::Value& result);
    bool configureShader(const Json::Value& params, Json::Value& result);
    bool requestPointBufferLoad(const Json::Value& params, Json::Value& result);
    bool clearBuffer(const Json::Value& params, Json::Value& result);
    bool setBufferVisible(const Json::Value& params, Json::Value& result);
    bool setDefaultParameters(const Json::Value& params, Json::Value& result);
    bool setProjection(const Json::Value& params, Json::Value& result);
    bool setScreenSelection(const Json::Value& params, Json::Value& result);
    bool setGeometricFilter(const Json::Value& params, Json::Value& result);

    // What a picked point reports by the identification mode: the buffer
    // (and the point in it) or the input-file and file-point ids.
    bool getPointSelectionJson(uint64_t pickValue, Json::Value& target) const;
    bool describePickedElement(uint64_t hitId, Json::Value& entry) const override
    {
        return getPointSelectionJson(hitId, entry);
    }
    // True when the identification mode names single points (modes 1, 3, 4).
    bool identifiesPoints() const override;

    // Buffers in request order, and those replaced or evicted that are drawn
    // while they fade out.
    const std::vector<std::shared_ptr<PointBufferLoader>>& activeBuffers() const { return activeBuffers_; }
    const std::vector<std::shared_ptr<PointBufferLoader>>& retiringBuffers() const { return retiringBuffers_; }
    const std::shared_ptr<PointBufferLoader>* findActive(int32_t bufferId) const;
    // The pick ids shared by all buffers, sized for the largest loaded one.
    const PointIdBuffer& pointIds() const { return pointIds_; }
    uint32_t maxBufferPoints() const { return maxBufferPoints_; }
    // The point size of this frame (pixels, or world units in the world modes).
    float framePointSize() const { return framePointSize_; }
    const Render::PointCloudRenderOptions& renderOptions() const { return renderOptions_; }
    uint64_t memoryBudget() const { return memoryBudget_; }

private:
    using Handler = bool (PointBufferLayer::*)(const Json::Value&, Json::Value&);
    using BufferList = std::vector<std::shared_ptr<PointBufferLoader>>;
    void requestBuffer(const PointBufferDescription& description);
    void onBufferReady(PointBufferLoader& loader);
    void refreshBuffers(bool reconfigure);
    void syncDrawState(PointBufferLoader& loader) const;
    void dropBuffer(const std::shared_ptr<PointBufferLoader>& loader);
    void clearAllBuffers();
    void uploadColorTable();
    void markDirty();
    Tarv::IProjection* compositeProjection() const;
    void takeProjectionSettings(uint32_t mode, Tarv::IProjection* layerProjection, Tarv::IProjection* composite);
    void addToBufferCentre(const double pivot[3], uint64_t count);
    void updateReprojectionMatrix();
    void reloadAllBuffers();
    // Keeps the loaded buffers under the memory budget (the smallest ids go
    // first), sizes the shared pick ids, fades buffers in and replaced or
    // evicted buffers out.
    void manageBuffers(int64_t now);
    // The mean of the (at most five) smallest spacings of the loaded buffers
    // times the point scale; the point scale alone without loaded buffers.
    float meanSmallestSpacing() const;
    void setPointSizeOfBuffers(float size);

    std::map<std::string, Handler> commands_;
    Render::PointCloudRenderOptions renderOptions_;
    AttributeInputSet attributeInputs_;
    bool attributesConfigured_ = false;
    AttributeSpecList defaultAttributes_;
    double defaultPivot_[3] = {0, 0, 0};
    double defaultScale_[3] = {0.001, 0.001, 0.001};
    float pointSize_ = 1.0f, targetPointSize_ = 1.0f, pointScale_ = 1.0f;
    float framePointSize_ = 1.0f;
    bool bufferCallback_ = false;
    int32_t lastBufferId_ = 0;
    uint32_t colorTableTexture_ = 0;
    Foundation::Camera camera_;
    BufferList activeBuffers_;
    BufferList retiringBuffers_;
    std::vector<int32_t> failedReported_;
    // Around the buffers: clear the depth before and after them when asked.
    Render::RenderableKVTR preRenderable_, postRenderable_;
    PointIdBuffer pointIds_;
    uint32_t maxBufferPoints_ = 0;
    // Point-weighted mean of the pivots of the loaded buffers: the reference
    // point of the approximate reprojection.
    double bufferCentre_[3] = {0, 0, 0};
    uint64_t centrePointCount_ = 0;
    bool centreDirty_ = false;
    uint64_t memoryBudget_ = uint64_t(4000) << 20;
    int32_t defaultFadingTime_ = 200;
    bool sequentialFading_ = false;
};

} // namespace KVTR
