#pragma once

// "CFD" (also "BramletLayer"): shows one CFD result scene loaded from a URL,
// with its lights, a step animation, per-type display switches, a placement
// matrix, depth offsets, visibility by group id and labels.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Cfd/GLObject.h"
#include "Tarv/IBaseLayer.h"

namespace Tarv {
class IProjection;
} // namespace Tarv

namespace CFD {

class CFDDataHandler;

class CFDLayer : public Tarv::IBaseLayer, public SceneOwner {
public:
    using Handler = bool (CFDLayer::*)(const Json::Value& params, Json::Value& result);

    explicit CFDLayer(int32_t id);
    ~CFDLayer() override;
    static Tarv::IBaseLayer* create(int32_t id) { return new CFDLayer(id); }

    bool executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies) override;
    void registerCommands() override;
    void update(const Tarv::LayerUpdateArgs& args) override;
    void render(const Tarv::LayerRenderArgs& args) override;
    void release() override;

    // SceneOwner
    Tarv::Utils::TextManager* labelTextManager() override;
    void viewportSize(double& width, double& height) const override;
    void cameraViewMatrix(double matrix[16]) const override;

    bool sceneReady() const;
    const std::shared_ptr<CFDDataHandler>& handler() const { return handler_; }
    uint64_t displayMask() const { return displayMask_; }

    // Commands.
    bool configure(const Json::Value& params, Json::Value& result);
    bool add(const Json::Value& params, Json::Value& result);
    bool animation(const Json::Value& params, Json::Value& result);
    bool incrementAnimationStep(const Json::Value& params, Json::Value& result);
    bool setAnimationSpeed(const Json::Value& params, Json::Value& result);
    bool setDisplayType(const Json::Value& params, Json::Value& result);
    bool getLights(const Json::Value& params, Json::Value& result);
    bool getBoundingBox(const Json::Value& params, Json::Value& result);
    bool addLight(const Json::Value& params, Json::Value& result);
    bool removeLight(const Json::Value& params, Json::Value& result);
    bool editLight(const Json::Value& params, Json::Value& result);
    bool setMatrix(const Json::Value& params, Json::Value& result);
    bool setOffset(const Json::Value& params, Json::Value& result);
    bool setVisibleGID(const Json::Value& params, Json::Value& result);
    bool hideGID(const Json::Value& params, Json::Value& result);
    bool setTextScale(const Json::Value& params, Json::Value& result);
    bool setTextFont(const Json::Value& params, Json::Value& result);

private:
    void markDirty();
    void sendLoadingInformation();
    void applyOffsets(float offset, float ortho, float perspective, bool all, int32_t gid);
    void applyVisibleGids(const std::vector<int32_t>& ids, bool all, int32_t id);
    void readLight(const Json::Value& params, Json::Value& result, const char* command, CFDLight& light);
    void animationStep();

    std::map<std::string, Handler> commands_;
    bool animationEnabled_ = false;
    bool animationStopPending_ = false;
    bool animationResetPending_ = false;
    bool continuousRendering_ = false;
    bool matrixPending_ = false;
    bool loadingInformationSent_ = false;
    float animationSpeed_ = 5.0f;
    float animationInterval_ = 200.0f;
    float animationAccumulator_ = 0.0f;
    float manualStepAccumulator_ = 0.0f;
    Tarv::IProjection* projection_ = nullptr;
    double layerMatrix_[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::shared_ptr<CFDDataHandler> handler_;
    uint64_t displayMask_ = ~0ull;
    int64_t lastUpdateTime_ = 0;
    bool lightsChanged_ = false;
    std::vector<int32_t> pendingVisibleGids_;
    float pendingOffset_ = 0, pendingOrthoOffset_ = 0, pendingPerspectiveOffset_ = 0;
    std::unique_ptr<Tarv::Utils::TextManager> textManager_;
    std::string fontUrl_, fallbackFontUrl_;
};

} // namespace CFD
