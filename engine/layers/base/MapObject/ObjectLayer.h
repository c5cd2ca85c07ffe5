#pragma once

// "Objects": many placements of 3D models in groups, from JSON commands or
// object blobs. Each frame the layer works out the level of detail, samples
// the ground under the camera's target, lets a bounded number of groups start
// mesh loads, trims meshes, reports loading progress and draws its groups. It
// reports clicks and serves heights of its objects (service mask 2).

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "LayerBase/HeightSampling.h"
#include "MapObject/Object3DGroup.h"
#include "Tarv/IBaseLayer.h"

namespace Services {
class ICurrentLODService;
}

namespace MapObject {

class ObjectBinaryBlob;

class ObjectLayer : public Tarv::IBaseLayer,
                    public Services::IHeightSamplingService,
                    public Compositing::HeightSamplingLayerListener {
public:
    using Handler = bool (ObjectLayer::*)(const Json::Value& params, Json::Value& result);

    explicit ObjectLayer(int32_t id);
    ~ObjectLayer() override;
    static Tarv::IBaseLayer* create(int32_t id);

    bool executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies) override;
    void registerCommands() override;
    void update(const Tarv::LayerUpdateArgs& args) override;
    void render(const Tarv::LayerRenderArgs& args) override;
    void release() override;
    bool handleInput(const Tarv::LayerInputEvent& event) override;
    void onVisibilityChanged() override;
    // Takes the level of detail from the nearest layer at or before this one that serves it.
    bool initialize() override;
    void onLayerAdded(Tarv::IBaseLayer* layer) override;
    void onLayerRemoved(Tarv::IBaseLayer* layer) override;
    void onProjectionChanged(Tarv::IProjection*, Tarv::IProjection*) override;
    void serviceAdded(Tarv::IBaseLayer*) override { onVisibilityChanged(); }
    void serviceRemoved(Tarv::IBaseLayer*) override { onVisibilityChanged(); }

    bool sampleHeight(const double point[3], Services::HeightSampleResult& result) override;
    bool intersectRay(const double origin[3], const double direction[3], Services::HeightSampleResult& result) override;

    // --- commands ---
    bool addObjects(const Json::Value& params, Json::Value& result);
    bool removeObjects(const Json::Value& params, Json::Value& result);
    bool setObjectParameters(const Json::Value& params, Json::Value& result);
    bool setGroupParameters(const Json::Value& params, Json::Value& result);
    bool getObjectParameters(const Json::Value& params, Json::Value& result);
    bool addObjectGroups(const Json::Value& params, Json::Value& result);
    bool addObjectGroup(const Json::Value& params, Json::Value& result);
    bool addBlobs(const Json::Value& params, Json::Value& result);
    bool addBlob(const Json::Value& params, Json::Value& result);
    bool getObjectGroups(const Json::Value& params, Json::Value& result);
    bool configure(const Json::Value& params, Json::Value& result);

    bool requestBlob(const std::string& address, const std::string& baseUrl, const std::string& postfix,
                     int32_t defaultGroupId, double defaultHeight, double clipDistance, bool visible, bool forceClamp);
    void applyBlob(const ObjectBinaryBlob& blob);

    void globalToProjected(const double in[3], double out[3]) const;
    void projectedToGlobal(const double in[3], double out[3]) const;
    bool isGeocentric() const;
    void clearAllLoaded() { mAllLoaded = false; }
    const std::vector<std::shared_ptr<Object3DGroup>>& groups() const { return mGroups; }

    std::map<std::string, int32_t> mGroupIdsByName;
    Services::ICurrentLODService* mLodService = nullptr;  // not owned
    int32_t mCurrentLod = -1;
    int32_t mCacheSize = 100;
    int32_t mMaxUpdatePerFrame = 10;
    double mDefaultClipDistance = 1000.0;
    int32_t mCullMode = 2;
    int32_t mElevationLod = 12;
    bool mAllLoaded = true;
    int32_t mLoadingReport = 0;

private:
    Object3DGroup* groupByName(const Json::Value& params);
    std::map<std::string, Handler> mObjectCommands;
    std::vector<std::shared_ptr<Object3DGroup>> mGroups;
    std::map<int32_t, std::shared_ptr<Object3DGroup>> mGroupsById;
    std::set<std::shared_ptr<ObjectBinaryBlob>> mPendingBlobs;
};

} // namespace MapObject
