#pragma once

// Layer type "OpenDRIVE": one OpenDRIVE road network (".xodr") in a
// composite, with level-of-detail settings and a projection ("configure"),
// the file ("loadData"), placement ("setMatrix"), colour and texture
// overrides ("setMaterial"), lane picks ("getElementAtScreenPosition") and
// lane highlights ("selectOpenDRIVELane").

#include "OpenDRIVE/OpenDRIVEData.h"

#include "Render/RenderMath.h"
#include "Tarv/IBaseLayer.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Tarv {
class IProjection;
}

namespace OpenDRIVE {

class CRGFileData;

class OpenDRIVELayer : public Tarv::IBaseLayer {
public:
    using LodSettings = RoadLodSettings;
    using MaterialSetting = RoadMaterialSetting;
    using Handler = bool (OpenDRIVELayer::*)(const Json::Value& params, Json::Value& result);

    explicit OpenDRIVELayer(int32_t id);
    ~OpenDRIVELayer() override;
    static Tarv::IBaseLayer* create(int32_t id);

    bool executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies) override;
    void registerCommands() override;
    void update(const Tarv::LayerUpdateArgs& args) override;
    void render(const Tarv::LayerRenderArgs& args) override;
    void release() override;

    // Picks along a world ray; false without a hit.
    bool pick(const double origin[3], const double direction[3], int32_t& roadId, int32_t& laneId) const;
    void selectLane(int32_t roadId, int32_t laneId);

    // Surface downloads (the data's worker starts them, the render thread
    // counts them in).
    void startSurfaceDownload(const std::string& name, int32_t ownerId);
    void surfaceDownloadArrived();

    const LodSettings& lodSettings() const { return lod_; }
    const std::map<std::string, MaterialSetting>& materialSettings() const { return materialSettings_; }
    const std::shared_ptr<OpenDRIVEData>& data() const { return data_; }
    const std::vector<Render::Mat44<double>>& pendingMatrices() const { return pendingMatrices_; }
    Tarv::IProjection* projection() const { return projection_; }
    bool isLoaded() const { return loaded_.load(); }
    bool isLoading() const { return loading_; }
    int32_t pendingDownloads() const { return pendingDownloads_.load(); }
    const std::string& url() const { return url_; }

    // Set by the data: the activation of a build pass, or a surface pass.
    void setLoaded(bool on) { loaded_.store(on); }
    void clearLoading() { loading_ = false; }
    // The kit refused the file: it is not requested again until the next "loadData".
    void markLoadFailed() { loadFailed_ = true; }
    bool loadFailed() const { return loadFailed_; }

private:
    bool cmdConfigure(const Json::Value& params, Json::Value& result);
    bool cmdLoadData(const Json::Value& params, Json::Value& result);
    bool cmdSetMatrix(const Json::Value& params, Json::Value& result);
    bool cmdSetMaterial(const Json::Value& params, Json::Value& result);
    bool cmdGetElementAtScreenPosition(const Json::Value& params, Json::Value& result);
    bool cmdSelectLane(const Json::Value& params, Json::Value& result);
    void dropData();

    std::vector<Render::Mat44<double>> pendingMatrices_;
    std::shared_ptr<OpenDRIVEData> data_;
    int32_t priority_ = 100;
    std::string url_;
    Render::ModelShaderParameters renderParameters_;
    LodSettings lod_;
    std::map<std::string, MaterialSetting> materialSettings_;
    Tarv::IProjection* projection_ = nullptr;
    std::mutex downloadsMutex_;
    std::vector<std::shared_ptr<CRGFileData>> downloads_;
    std::atomic<int32_t> pendingDownloads_{0};
    std::atomic<bool> loaded_{false};
    bool loading_ = false;
    bool loadFailed_ = false;
    std::map<std::string, Handler> commands_;
};

} // namespace OpenDRIVE
