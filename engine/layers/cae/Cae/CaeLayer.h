#pragma once

// "CAE": simulation results from VTK XML files. Every added file (one per
// time step of a series) gets a file tree and a loader; one tree at a time is
// drawn, coloured by the chosen field through the layer's ramp textures.

#include <json/value.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Cae/CaeCommands.h"
#include "Render/RenderMath.h"
#include "Tarv/IBaseLayer.h"

namespace CAE {

class VTKFileTree;
class VTKHandler;

// The ramp texture of one field name and the values its ends stand for.
struct ColorTexture {
    uint32_t texture = 0;
    float max = 0.0f;
    float min = 0.0f;
};

class CAELayer : public Tarv::IBaseLayer {
public:
    using Handler = bool (CAELayer::*)(const Json::Value& params, Json::Value& result);

    explicit CAELayer(int32_t id);
    ~CAELayer() override;
    static Tarv::IBaseLayer* create(int32_t id) { return new CAELayer(id); }

    // Makes the result programs in the current context (once per context:
    // its first layer of this type), not in the first frame with data.
    bool initialize() override;
    bool executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies) override;
    void registerCommands() override;
    void render(const Tarv::LayerRenderArgs& args) override;
    void release() override;

    bool addFile(const FileSeriesDescription& description);
    void addFileTree(const std::shared_ptr<VTKHandler>& handler, const FileSeriesDescription& description);
    // Any thread: the first tree with exactly that name.
    std::shared_ptr<VTKFileTree> findTree(const std::string& name);
    // Render thread.
    const ColorTexture* findColorTexture(const std::string& name) const;
    // The id the layer's loads are pumped under (its composite's).
    int32_t loadOwnerId() const;

    // Commands.
    bool configure(const Json::Value& params, Json::Value& result);
    bool add(const Json::Value& params, Json::Value& result);
    bool addFileSeries(const Json::Value& params, Json::Value& result);
    bool showFileSeries(const Json::Value& params, Json::Value& result);
    bool drawDataSet(const Json::Value& params, Json::Value& result);
    bool setOptions(const Json::Value& params, Json::Value& result);
    bool createDummyColorTexture(const Json::Value& params, Json::Value& result);
    bool setMatrix(const Json::Value& params, Json::Value& result);

    std::vector<std::shared_ptr<VTKFileTree>> fileTrees();
    std::shared_ptr<VTKFileTree> currentTree();
    const Render::Mat44<double>& modelMatrix() const { return modelMatrix_; }
    const std::map<std::string, ColorTexture>& colorTextures() const { return colorTextures_; }

private:
    void markCompositeDirty();

    std::map<std::string, Handler> commands_;
    std::recursive_mutex treeLock_;
    std::vector<std::shared_ptr<VTKFileTree>> fileTrees_;
    std::shared_ptr<VTKFileTree> currentTree_;
    Render::Mat44<double> modelMatrix_;
    std::map<std::string, ColorTexture> colorTextures_;
};

} // namespace CAE
