#pragma once

// "Vector": lines, circles and polygons given by geographic points, in named
// groups. Entities come from JSON commands or object blobs; the layer puts
// their points on the composite's surfaces (height sampling, on its own
// worker thread), turns them into meshes through one generator per type,
// draws them and reports clicks on them.
//
// Entities belong to the API thread: commands, animations, mesh building and
// the end of their life happen there. A height job works on a copy of the
// points it samples and the layer applies its result on the API thread once
// the job has ended, unless the points changed meanwhile.

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "LayerBase/HeightSampling.h"
#include "MapObject/VectorEntity.h"
#include "Tarv/IBaseLayer.h"
#include "Threading/Runnable.h"
#include "Threading/ThreadPool.h"

namespace Render {
class MeshResourceData;
class TextureCubeMapResource;
class TextureResource;
}

namespace Services {
class ICurrentLODService;
}

namespace MapObject {

class IVectorEntityGenerator;
class ObjectBinaryBlob;

struct VectorGroup {
    VectorGroup();
    double bounds[6];
    std::vector<std::shared_ptr<VectorEntity>> entities;
    bool visible = true;
    std::string name;
    int32_t id = 0;
    bool isWater = false;
    void resetBounds();
};

class VectorLayer;

// The points of one entity that one sampling pass puts on the ground: copied
// from the entity, sampled, and applied back (VectorLayer::applyHeights).
struct HeightWork {
    int32_t mode = 0;  // 0 every point, 1 the listed ones
    std::vector<uint32_t> indices;
    std::vector<Vec3> worldPoints;
    std::vector<double> rawHeights;  // the raw point's own height, added in mode 0
    std::vector<uint32_t> sampleLevels;
    std::vector<double> pointHeights;
    double heightOffset = 0;
    bool depthTest = true;
    bool storeGroundHeights = true;  // mode 1: per-point heights (not for triangulated polygons)
    uint64_t pointsVersion = 0;      // the entity's at the copy
    // The composite's registry, looked up on the API thread (its table of
    // registries is not for other threads).
    Compositing::HeightSamplingRegistry* registry = nullptr;
    bool ok = false;
};

// Samples the heights of one entity's copied points on the layer's worker thread.
class VectorHeightJob : public Threading::Runnable {
public:
    VectorHeightJob(HeightWork work, const VectorLayer* layer);
    int run(void*) override;
    void requestStop() override { stop_.store(true); }
    bool stopRequested() const { return stop_.load(); }
    // The work may be read once this is true.
    bool finished() const { return finished_.load(std::memory_order_acquire); }
    HeightWork& work() { return work_; }

private:
    HeightWork work_;
    const VectorLayer* layer_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{false};
};

class VectorLayer : public Tarv::IBaseLayer, public Compositing::HeightSamplingLayerListener {
public:
    using Handler = bool (VectorLayer::*)(const Json::Value& params, Json::Value& result);

    explicit VectorLayer(int32_t id);
    ~VectorLayer() override;
    static Tarv::IBaseLayer* create(int32_t id);

    bool executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies) override;
    void registerCommands() override;
    void update(const Tarv::LayerUpdateArgs& args) override;
    void render(const Tarv::LayerRenderArgs& args) override;
    void release() override;
    bool handleInput(const Tarv::LayerInputEvent& event) override;
    // Takes the level of detail from the nearest layer at or before this one that serves it.
    bool initialize() override;
    void onLayerRemoved(Tarv::IBaseLayer* layer) override;
    void serviceAdded(Tarv::IBaseLayer*) override { onVisibilityChanged(); }
    void serviceRemoved(Tarv::IBaseLayer*) override { onVisibilityChanged(); }

    // --- commands ---
    bool removeObject(const Json::Value& params, Json::Value& result);
    bool addObject(const Json::Value& params, Json::Value& result);
    bool setObjectParameters(const Json::Value& params, Json::Value& result);
    bool addPoints(const Json::Value& params, Json::Value& result);
    bool clearPoints(const Json::Value& params, Json::Value& result);
    bool getObjectPoints(const Json::Value& params, Json::Value& result);
    bool setGroupParameters(const Json::Value& params, Json::Value& result);
    bool setGroupParameter(const Json::Value& params, Json::Value& result);
    bool getMeasurement(const Json::Value& params, Json::Value& result);
    bool configure(const Json::Value& params, Json::Value& result);

    VectorGroup& findOrCreateGroup(const std::string& name, int32_t id);
    const std::vector<std::unique_ptr<VectorGroup>>& groups() const { return mGroups; }

    // --- heights ---
    void queueHeightJob(const std::shared_ptr<VectorEntity>& entity, const std::vector<uint32_t>& indices, int32_t mode);
    // Applies the results of the jobs that ended and lets their entities go
    // (on this, the API thread); returns the number of jobs still running.
    size_t collectHeightJobs();
    // Jobs handed to the worker that have not ended yet.
    size_t runningHeightJobs() const;
    // Sample at once on the calling (API) thread.
    void sampleAllHeights(VectorEntity& entity, const std::atomic<bool>* stop);
    void sampleListedHeights(const std::vector<uint32_t>& indices, VectorEntity& entity, const std::atomic<bool>* stop);
    // The three steps of a sampling pass: copy, sample (any thread), apply.
    static HeightWork copyForHeights(const VectorEntity& entity, int32_t mode, std::vector<uint32_t> indices);
    void sampleHeights(HeightWork& work, const std::atomic<bool>* stop) const;
    // False when the entity's points changed since the copy (the result is dropped).
    bool applyHeights(VectorEntity& entity, const HeightWork& work);
    bool hasHeightServices() const;
    // Samples again the points under terrain tiles that came into view (at most four jobs an update).
    void resampleUnderTerrainTiles(const Foundation::Camera& camera);
    // Height of the terrain under a raw point (degrees), in the global
    // projection; false without a terrain answer.
    bool groundHeightAt(const Vec3& raw, double& height);

    // --- blobs ---
    bool requestBlob(const std::string& address, const std::string& postfix, int32_t id,
                     const std::shared_ptr<VectorEntity>& description, bool visible);
    void importBlob(const ObjectBinaryBlob& blob, const VectorEntity& description);
    size_t pendingBlobCount();

    // The composite's projection conversions; copies without a composite.
    void globalToProjected(const double in[3], double out[3]) const;
    void projectedToGlobal(const double in[3], double out[3]) const;
    Vec3 upVector(const Vec3& at) const;
    bool buildEntityMesh(const Tarv::LayerRenderArgs& args, VectorEntity& entity, double distance);

    int32_t currentLod() const { return mCurrentLod; }
    static int32_t lodForDistance(double distance);

private:
    struct Selector {
        bool hasId = false, hasName = false;
        int64_t id = 0;
        std::string name;
        bool given() const { return hasId || hasName; }
        bool matches(int64_t otherId, const std::string& otherName) const
        {
            return (!hasId || id == otherId) && (!hasName || name == otherName);
        }
    };
    static Selector readSelector(const Json::Value& params);
    bool readPoints(const Json::Value& points, std::vector<Vec3>& raw, std::vector<Vec3>& world) const;
    int32_t compositeId() const;
    void pollPendingBlobs();
    void ensureGenerators();
    // The entity among the matches of sel whose height job is running, if any.
    const VectorEntity* busyMatch(const Selector& sel) const;

    // --- the render pass, step by step ---
    struct FrameState {
        double distance = 0;
        bool levelChanged = false;
        bool services = false;
        int32_t built = 0;
        bool moreFrames = false;
    };
    // Its animations' results: moves shift the points (a running job's result is then dropped).
    static void stepAnimations(VectorEntity& e);
    // Height invalidation, sampling (dynamic: here; others: a job) and culling; true when visible.
    bool placeOnGround(const std::shared_ptr<VectorEntity>& entity, const Tarv::LayerRenderArgs& args,
                       FrameState& frame);
    void buildWithinBudget(const Tarv::LayerRenderArgs& args, VectorEntity& e, FrameState& frame);
    void submitLastMesh(const Tarv::LayerRenderArgs& args, VectorEntity& e);

    std::map<std::string, Handler> mVectorCommands;
    std::vector<std::unique_ptr<VectorGroup>> mGroups;
    std::unique_ptr<IVectorEntityGenerator> mGenerators[4];
    int32_t mCurrentLod = -1;
    Services::ICurrentLODService* mLodService = nullptr;  // not owned
    std::mutex mPendingLock;
    std::map<std::shared_ptr<ObjectBinaryBlob>, std::shared_ptr<VectorEntity>> mPendingBlobs;
    std::unique_ptr<Threading::ThreadPool> mThreadPool;
    // The jobs handed to the pool with their entities, which they keep alive
    // here so that the last reference always drops on the API thread.
    struct RunningJob {
        std::shared_ptr<VectorEntity> entity;
        std::shared_ptr<VectorHeightJob> job;
    };
    std::vector<RunningJob> mJobs;
    std::set<uint64_t> mProcessedTiles;
    // The water material of groups marked "is-water": a reflection cube map
    // and up to 16 normal-map frames blended over time.
    std::shared_ptr<Render::TextureCubeMapResource> mWaterCubeMap;
    std::shared_ptr<Render::TextureResource> mWaterNormalMaps[16];
    int32_t mWaterNormalMapCount = 0;
    int32_t mWaterFrame = 0;
    int64_t mWaterAnimationSpeed = 0;
    int64_t mWaterAnimationTime = 0;
    // The current water frame, the next one and the blend between them;
    // null maps while the water is not ready.
    struct WaterState {
        uint32_t current = 0, next = 0, cube = 0;
        float fraction = 0;
        bool ready = false;
    };
    WaterState advanceWater();
    void applyWaterMaterial(Render::MeshResourceData& mesh, const VectorEntity& entity, bool isWater,
                            const WaterState& water) const;
    // Places the entity's mesh and adds it (with its pick twin) to the render list.
    void submitMesh(const Tarv::LayerRenderArgs& args, const VectorGroup& group, VectorEntity& e,
                    const WaterState& water, FrameState& frame);
};

} // namespace MapObject
