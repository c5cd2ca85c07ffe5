#pragma once

// "Light": clouds of point or spot lights. Each cloud is one renderable that
// packs all its lights into one byte array, drawn by the light-cloud shader in
// the light-accumulation and light-fog passes. The host makes clouds, adds,
// changes and removes single lights, places clouds with a matrix and fills
// them from light files; with an export file name configured the layer
// rewrites a file of all its clouds after every added light or loaded file.
// The records of a cloud: Render/RenderableLightCloud.h.

#include <cstdint>
#include <map>
#include <memory>
#include <stack>
#include <string>
#include <vector>

#include "Foundation/Mat44.h"
#include "Foundation/Vector3.h"
#include "Render/RenderableLightCloud.h"
#include "ResourceJobs/Handler.h"
#include "Tarv/IBaseLayer.h"

namespace Tarv {
class IProjection;
}

namespace Light {

using Vec3 = Foundation::Vector3<double>;

// RGBA in 0..1 packed as a | b | g | r from the high byte down, each product truncated.
uint32_t packColor(const double rgba[4]);

class LightLayer;

// A light file loading for a layer.
class LightData : public Resource::DownloadHandler {
public:
    explicit LightData(LightLayer& layer) : layer_(layer) { priority = 100.0f; }
    bool activate() override;
    void onError() override;
    // Counts the file out of the layer's pending loads, once.
    void settle();

private:
    LightLayer& layer_;
    bool settled_ = false;
};

class LightLayer : public Tarv::IBaseLayer {
public:
    using Handler = bool (LightLayer::*)(const Json::Value& params, Json::Value& result);

    explicit LightLayer(int32_t id) : IBaseLayer(id) {}
    ~LightLayer() override;
    static Tarv::IBaseLayer* create(int32_t id);

    bool executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies) override;
    void registerCommands() override;
    void render(const Tarv::LayerRenderArgs& args) override;
    void release() override;

    int32_t addPointLight(int32_t cloudId, int32_t reuseId, const Vec3& position, uint32_t color, uint32_t specular,
                          float range);
    int32_t addSpotLight(int32_t cloudId, int32_t reuseId, const Vec3& position, const Vec3& direction,
                         uint32_t color, uint32_t specular, float coneDegrees, float range);
    bool modifyPointLight(int32_t cloudId, int32_t lightId, const Vec3& position, uint32_t color, uint32_t specular,
                          float range);
    bool modifySpotLight(int32_t cloudId, int32_t lightId, const Vec3& position, const Vec3& direction,
                         uint32_t color, uint32_t specular, float coneDegrees, float range);
    void uploadCloud(Render::RenderableLightCloud& cloud);

    // The light file format: applies a file to the clouds, writes the export.
    bool readLightFile(const uint8_t* bytes, size_t length);
    // False when held back by pending loads or when the file could not be
    // written; the latter sets exportFailure (the file and the system's
    // reason) and logs it once until an export is written again.
    bool writeBinaryExport();
    std::vector<uint8_t> exportBytes() const;
    void packStagedLights(Render::RenderableLightCloud& cloud);

    Render::RenderableLightCloud* cloud(int32_t id);

    std::map<int32_t, std::unique_ptr<Render::RenderableLightCloud>> clouds;
    Tarv::IProjection* projection = nullptr;
    Tarv::vmath::Mat44<double> matrix;
    int32_t pendingLoads = 0;
    std::string binaryExportFilename;
    // Why the last export was not written; empty after one that was or was held back.
    std::string exportFailure;
    std::vector<std::shared_ptr<LightData>> loads;

private:
    // Layer coordinates into the cloud's own (the inverse of its matrix).
    bool toCloud(const Render::RenderableLightCloud& cloud, const Vec3& position, const Vec3* direction, Vec3& p,
                 Vec3& d) const;
    bool writeRecord(Render::RenderableLightCloud& cloud, int32_t index, const Vec3& p, const Vec3* d,
                     uint32_t color, uint32_t specular, float range, float cone, int32_t& written);

    bool cmdConfigure(const Json::Value& params, Json::Value& result);
    bool cmdSetMatrix(const Json::Value& params, Json::Value& result);
    bool cmdAddPointCloud(const Json::Value& params, Json::Value& result);
    bool cmdAddSpotCloud(const Json::Value& params, Json::Value& result);
    bool cmdRemove(const Json::Value& params, Json::Value& result);
    bool cmdAddPointLight(const Json::Value& params, Json::Value& result);
    bool cmdAddSpotLight(const Json::Value& params, Json::Value& result);
    bool cmdModifyPointLight(const Json::Value& params, Json::Value& result);
    bool cmdModifySpotLight(const Json::Value& params, Json::Value& result);
    bool cmdRemovePointLight(const Json::Value& params, Json::Value& result);
    bool cmdRemoveSpotLight(const Json::Value& params, Json::Value& result);
    bool cmdAddLights(const Json::Value& params, Json::Value& result);
    bool addCloud(const Json::Value& params, Json::Value& result, int32_t type, const char* error);
    bool lightCommand(const Json::Value& params, Json::Value& result, bool spot, bool modify, const char* command);

    std::map<std::string, Handler> commands_;
    bool exportFailureLogged_ = false;
};

} // namespace Light
