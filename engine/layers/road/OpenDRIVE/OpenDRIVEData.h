#pragma once

// The loaded road network of one "OpenDRIVE" layer: a resource handler that
// reads the network through the road kit on a worker thread, cuts roads into
// sections, tessellates each section into five mesh groups (soil, other
// lanes, driving lanes, sidewalks, road marks), merges the sections of each
// road system into shared meshes and uploads both on the render thread. It
// then draws the network, keeps each section's level of detail in step with
// the camera, picks lanes under a ray and highlights chosen lanes.

#include "Render/RenderableMesh.h"
#include "ResourceJobs/Handler.h"
#include "Shaders/ModelShader.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace OpenDrive {
class OdrManager;
class RoadHeader;
class LaneSection;
class SurfaceCRG;
class Position;
class Lane;
class RoadMark;
struct LaneCoord;
} // namespace OpenDrive

namespace Render {
class TextureResource;
class RenderList;
} // namespace Render

namespace Foundation {
struct Frustum;
}

namespace OpenDRIVE {

class OpenDRIVELayer;

// Level-of-detail settings of a layer (meanings in the tessellation).
struct RoadLodSettings {
    int32_t maxLodLevel = 200;
    double minLodLevel = 1.0;
    int32_t numLodSteps = 20;
    int32_t cutLodLevelRoadmarks = 180;
    double minLodLevelRoadmarks = 0.2;
    double minLodLevelCrg = 0.04;
    double maxLodRange = 4000.0;
};

// A colour and texture override of one material, set by "setMaterial".
struct RoadMaterialSetting {
    float ambient[4] = {1, 1, 1, 1};
    float diffuse[4] = {1, 1, 1, 1};
    std::string diffuseTexture;
    // The setting of a diffuse colour alone: ambient (0.4 r, 0.4 g, 0.5 b, a).
    static RoadMaterialSetting fromDiffuse(const float diffuse[4], const std::string& texture);
};

using Box6 = std::array<double, 6>;
Box6 emptyRoadBox();

// A mesh renderable of the road network: it owns the per-batch records the
// model shader reads.
class RoadRenderable : public Render::RenderableMesh {
public:
    std::vector<std::unique_ptr<Render::ModelBatchData>> streams;
    // Frees the batches' device buffers (not textures) and records.
    void releaseRoadBuffers();
    bool valid() const { return isReady() && !batches.empty(); }
};

class OpenDRIVEData : public Resource::Handler, public std::enable_shared_from_this<OpenDRIVEData> {
public:
    static constexpr int kGroups = 5;
    static const char* const kGroupNames[kGroups];

    struct Material {
        float ambient[4] = {1, 1, 1, 1};
        float diffuse[4] = {1, 1, 1, 1};
        std::shared_ptr<Render::TextureResource> diffuseTexture;
        std::shared_ptr<Render::TextureResource> secondTexture;
    };

    struct MeshPart {
        std::vector<uint32_t> indices;
        std::vector<int32_t> laneIds;  // per triangle
        std::vector<uint32_t> savedIndices;
        std::vector<float> positions;
        std::vector<float> normals;
        std::vector<float> texCoords;
        std::vector<std::array<double, 16>> pickFrames;
        std::vector<int32_t> pickLaneIds;
        // Section parts: where their data lies in the merged part. Merged
        // parts: the totals gathered so far.
        int32_t indexOffset = 0, positionOffset = 0, normalOffset = 0, texCoordOffset = 0;
        int32_t indexCount = 0;
    };

    struct Group {
        std::string name;
        std::map<std::string, MeshPart> parts;
        std::shared_ptr<RoadRenderable> renderable;
        Box6 localBox = emptyRoadBox();
        int32_t visible = 0;
    };

    struct RoadSection {
        std::string name = "Section";
        const OpenDrive::LaneSection* laneSection = nullptr;
        double sStart = 0, sEnd = 0;
        const OpenDrive::SurfaceCRG* surface = nullptr;
        double minimumStep = 1.0;
        int32_t levelSteps = 20;
        std::array<std::shared_ptr<Group>, kGroups> groups;
        int32_t level = 0;
        int32_t targetLevel = 0;
        Box6 box = emptyRoadBox();
    };

    struct RoadPart {
        std::string name;
        std::vector<std::shared_ptr<RoadSection>> sections;
        const OpenDrive::RoadHeader* roadHeader = nullptr;
    };

    struct RoadSystem {
        std::string name = "RoadSystem";
        std::vector<std::shared_ptr<RoadPart>> roadParts;
        std::array<std::shared_ptr<Group>, kGroups> groups;
        Box6 box = emptyRoadBox();
    };

    class TesselateJob : public Resource::Handler {
    public:
        TesselateJob(OpenDRIVEData* data, std::shared_ptr<RoadSystem> system, std::shared_ptr<RoadPart> part,
                     std::shared_ptr<RoadSection> section, int32_t level);
        int32_t process(Resource::Job& job) override;
        bool activate() override;
        void onError() override;
        bool releaseOnRenderThread() override { return true; }

        OpenDRIVEData* data;
        std::shared_ptr<RoadSystem> roadSystem;
        std::shared_ptr<RoadPart> roadPart;
        std::shared_ptr<RoadSection> section;
        int32_t level;
    };

    OpenDRIVEData(OpenDRIVELayer* layer, const RoadLodSettings* lod,
                  const std::map<std::string, RoadMaterialSetting>* materialSettings);
    ~OpenDRIVEData() override;

    // --- handler slots ---
    int32_t process(Resource::Job& job) override;
    bool activate() override;
    void onError() override {}
    bool releaseOnRenderThread() override { return true; }

    // Loads the network from the text of a file (the worker-thread step of
    // process); false when the job was cancelled.
    bool processText(const std::string& text, const Resource::Job* job);
    bool reportReadyOnce();
    void addMaterial(const std::string& name, float r, float g, float b);
    void mergeRoadSystem(RoadSystem& system);
    void buildRoadSystemMeshes(RoadSystem& system, int group);
    void buildSectionMeshes(RoadSystem& system, RoadPart& part, RoadSection& section, int group);
    void applyMatrix(const Render::Mat44<double>& m);
    void render(Render::RenderList& list, const Foundation::Frustum& frustum, int32_t layerId);
    void release();

    // --- tessellation and level of detail ---
    void tessellateSection(RoadSystem* system, RoadPart* part, RoadSection* section, int32_t level, bool forceMarks);
    void computeNormals(RoadSection& section);
    void updateLevelOfDetail(int32_t contextId, const double camera[3]);
    void scheduleTessellation(int32_t contextId, const std::shared_ptr<RoadSystem>& system,
                              const std::shared_ptr<RoadPart>& part, const std::shared_ptr<RoadSection>& section,
                              int32_t level);
    void setSectionInMerged(RoadSystem& system, RoadSection& section, bool restore);
    double stepFor(const RoadSection& section, int32_t level) const;
    int32_t targetLevelFor(const RoadSection& section, double distance) const;

    // --- picking and highlighting ---
    bool pick(const double origin[3], const double direction[3], int32_t& roadId, int32_t& laneId) const;
    void toggleLaneSelection(int32_t roadId, int32_t laneId);
    void buildLaneHighlight(int32_t roadId, int32_t laneId);
    void clearLaneHighlight(int32_t roadId, int32_t laneId);

    const std::map<std::string, std::shared_ptr<Material>>& materialTable() const { return materials; }
    bool loadSucceeded() const { return loadSucceeded_; }
    const std::string& loadError() const { return loadError_; }
    bool isIdle() const { return idle_; }

    std::map<std::string, std::shared_ptr<Material>> materials;
    std::vector<std::shared_ptr<RoadSystem>> roadSystems;
    const Render::ModelShaderParameters* renderParameters = nullptr;
    std::map<int32_t, std::map<int32_t, std::vector<std::shared_ptr<RoadRenderable>>>> laneSelection;

private:
    struct StripState;
    struct SectionPass;
    void registerDefaultMaterials();
    void applyMaterialSettings(const Resource::Job* job);
    void buildRecords();
    static void resetSectionGroups(RoadSection& section);
    void tessellatePass(RoadSection& section, const OpenDrive::RoadHeader& road, OpenDrive::Position& position,
                        int32_t level, int pass, float z, bool forceMarks, StripState& st);
    void buildLaneSurface(const SectionPass& sp, const OpenDrive::Lane& lane, StripState& st);
    void buildLaneMarks(const SectionPass& sp, const OpenDrive::Lane& lane, StripState& st);
    void buildRoadMarkLine(const SectionPass& sp, const OpenDrive::Lane& lane, const OpenDrive::RoadMark& mark,
                           const OpenDrive::RoadMark* next, int ordinal, int j, StripState& st);
    static double roadMarkWidth(const OpenDrive::RoadMark& mark, StripState& st, double& markFrom);
    static void setRoadMarkColour(const OpenDrive::RoadMark& mark, int laneId, StripState& st);
    static void applyRoadMarkType(int type, int j, StripState& st, double& mw);
    void buildStrip(RoadSection& section, const OpenDrive::RoadHeader& road, int laneId, StripState& st,
                    OpenDrive::Position& position, int32_t level, double step, double intervalStart,
                    double intervalEnd);
    void pushSurfaceNormal(OpenDrive::Position& position, const OpenDrive::LaneCoord& coord, std::vector<float>& normals,
                           int32_t level, int32_t maxLevel);
    void setUpBatch(RoadRenderable& renderable, const std::string& materialName, const MeshPart& part) const;
    void buildPickFrames(MeshPart& part) const;
    static void releaseGroup(Group* group);

    bool hasManager_ = false;
    bool loadSucceeded_ = false;
    bool idle_ = false;
    bool mergedDirty_ = false;
    std::unique_ptr<OpenDrive::OdrManager> manager_;
    std::shared_ptr<Resource::Handler> currentJob_;
    const RoadLodSettings* lod_;
    const std::map<std::string, RoadMaterialSetting>* materialSettings_;
    bool readyReported_ = false;
    bool surfacePass_ = false;
    OpenDRIVELayer* layer_;
    std::string loadError_;
};

} // namespace OpenDRIVE
