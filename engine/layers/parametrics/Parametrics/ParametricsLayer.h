#pragma once

// "Parametrics": a parametric CAD model drawn from its exact surfaces. A
// model published under a base address ("add") streams: its tree file gives
// every leaf's box, and each wanted leaf file is read and tessellated at the
// level of detail its distance calls for, within the GPU memory budget. The
// leaves are drawn object by object with the display state the commands set:
// hidden and isolated objects, selection and highlight, materials defined at
// run time and assigned to objects, and the model matrix.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Foundation/Mat44.h"
#include "Parametrics/LeafStreaming.h"
#include "Parametrics/Material.h"
#include "Parametrics/MaterialFile.h"
#include "Parametrics/ModelGeometry.h"
#include "Shaders/ParametricMesh.h"
#include "Tarv/IBaseLayer.h"

namespace Tarv {
class IProjection;
}

namespace Parametrics {

struct MaterialIdEntry {
    int32_t materialId = 0;
    int32_t position = 0;
};

// Hidden, isolated, selected and highlighted objects (sorted, unique).
struct ObjectDisplayState {
    std::vector<uint64_t> highlightIds;
    std::vector<uint64_t> selectionIds;
    std::vector<uint64_t> hiddenIds;
    bool isolationMode = false;
    std::vector<uint64_t> isolationIds;
};

class ParametricsLayer : public Tarv::IBaseLayer {
public:
    using Handler = bool (ParametricsLayer::*)(const Json::Value& params, Json::Value& result);
    using Matrix = Tarv::vmath::Mat44<double>;

    explicit ParametricsLayer(int32_t id);
    ~ParametricsLayer() override;
    static Tarv::IBaseLayer* create(int32_t id);

    bool executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies) override;
    void registerCommands() override;
    void update(const Tarv::LayerUpdateArgs& args) override;
    void render(const Tarv::LayerRenderArgs& args) override;
    void release() override;
    bool needsSecondSelectionPass() const override;
    bool hideSelectionElements(const std::vector<uint64_t>& elementIds) override;
    void restoreSelectionElements() override;

    // The box of every leaf of the active tree through the effective model
    // matrix; false (and the empty box) while no tree is active.
    bool treeBounds(double lo[3], double hi[3]) const;
    bool treeActive() const { return tree && tree->getState() == Resource::Handler::Active; }
    // Rebuilds every part's draw ranges from the display state.
    void rebuildDrawRanges();
    // A material by global index (null past the lists) and whether it lets
    // light through (transparency above 0.05; false for no material).
    const Material* globalMaterial(int32_t index) const;
    bool isTransparentMaterial(int32_t index) const;
    // How an object's ranges draw when it is neither selected nor
    // highlighted: the first of its assigned material, its transparency
    // override, the base material, the base transparency and its own
    // material that applies.
    struct RangeLook {
        int32_t material = -1;  // -1: the vertices' own
        float opacity = -1;     // -1: the material's
        bool transparent = false;
    };
    RangeLook lookOf(uint64_t objectId, bool ownTransparent) const;
    // Hidden objects are not drawn; with isolation only the isolated are.
    bool isObjectDrawn(uint64_t objectId) const;
    void markChanged();

    int32_t shaderType = 0;  // 0 "Standard", 1 "PBR"
    bool continuousRendering = false;
    int32_t cullMode = 2;
    Matrix userMatrix;
    // "projection" of configure (registry-owned, may be null). With
    // "EPSG:4978" a geographic position places the model on the east-north-up
    // frame of that point.
    Tarv::IProjection* projection = nullptr;
    // The device keeps the top 16-bit index values (Direct3D): mesh parts
    // stop at 65533 vertices. Taken from the device when commands register.
    bool smallMeshes = false;
    ObjectDisplayState display;
    std::vector<MaterialIdEntry> materialIdTable;            // sorted by material id
    std::map<uint64_t, int32_t> objectMaterialTable;         // object id -> position
    // Transparency overrides by object (sorted by id) and for the others.
    std::vector<std::pair<uint64_t, float>> objectTransparencies;
    bool baseTransparencyOverride = false;
    float baseTransparency = -1;
    bool baseMaterialOverrideEnabled = false;
    int32_t baseMaterialOverridePosition = 0;

    bool rangesDirty = false;
    Render::ParametricLayerInfo layerInfo;
    // The materials defined while no tree is loaded; "add" hands them over
    // to the new model.
    MaterialSet descriptionMaterials;
    // The materials drawn with: the tree's once there is one.
    MaterialSet& materials();
    const MaterialSet& materials() const;
    uint32_t boundMaterialMatrix = 0;  // the matrix the drawings hold
    // Texture slots: 0 the white texture, then the tree's file textures,
    // then the textures of defined materials.
    uint32_t whiteTexture = 0;
    std::vector<uint32_t> textureSlots;
    int32_t addRuntimeTexture(const TextureRecord& record);
    // The texture slot of a global material index (0: none).
    int32_t textureSlotOf(int32_t material) const;

    // The streamed model.
    std::shared_ptr<TreeResource> tree;
    std::shared_ptr<TreeResource> reloadedTree;
    std::string baseUrl;
    std::string userName, password;
    bool webApi = false;
    bool ignorePeerVerification = false;
    bool stringTableRead = false;
    bool autoCenter = false;
    bool started = false;
    bool updatesEnabled = true;
    bool transparency = false;
    float overrideTransmit = -1;
    int32_t debugMode = 0;
    float scale = 1;
    std::vector<std::shared_ptr<LeafState>> leafSlots;
    std::vector<LodLevel> lodTable = defaultLodTable();
    std::vector<LodLevel> effectiveLodTable;
    uint64_t memoryMinimum = 314572800;
    uint64_t memoryMaximum = 805306368;
    float priorityThreshold = 3.40282347e38f;
    float priorityFraction = 1;
    float dynamicLodScale = 1;
    float staticLodScale = 1;
    Matrix effectiveMatrix;
    Matrix modelViewProjection;
    double cameraInModel[3] = {0, 0, 0};
    uint32_t loadedLeaves = 0, loadedVisibleLeaves = 0;
    // The composite's clip planes in model coordinates (a, b, c, d).
    float clipPlanes[8][4] = {};
    bool clipActive = false;
    bool clipInside = false;
    // The off-screen target an InstantParametrics layer draws this model's
    // near part into (0: off).
    int32_t exportMode = 0;
    std::unique_ptr<Render::RenderableParametricMesh> exportMesh;
    void setExportMeshMode(int32_t mode);
    const Matrix& effectiveModelMatrix() const { return effectiveMatrix; }
    std::shared_ptr<Resource::Download> stringTableLoad;
    StringTable stringTable;
    struct MetaQuery {
        std::shared_ptr<Resource::Download> archive;
        std::string entryName;
        uint64_t objectId = 0;
    };
    std::vector<MetaQuery> metaQueries;
    std::vector<uint64_t> pickHidden;  // objects a pick hid for the moment

    // Global material indexes: the model's materials (one grey while it has
    // none), then the defined materials.
    int32_t fileMaterialCount() const { return int32_t(materials().definedBase()); }

private:
    bool cmdConfigure(const Json::Value& params, Json::Value& result);
    bool cmdSetMatrix(const Json::Value& params, Json::Value& result);
    bool cmdSetTessellationType(const Json::Value& params, Json::Value& result);
    bool cmdSetDynamicBatchData(const Json::Value& params, Json::Value& result);
    bool cmdGetBoundingBox(const Json::Value& params, Json::Value& result);
    bool cmdHideObjects(const Json::Value& params, Json::Value& result);
    bool cmdShowObjects(const Json::Value& params, Json::Value& result);
    bool cmdShowAllObjects(const Json::Value& params, Json::Value& result);
    bool cmdGetHiddenObjects(const Json::Value& params, Json::Value& result);
    bool cmdSetObjectIsolation(const Json::Value& params, Json::Value& result);
    bool cmdGetObjectIsolation(const Json::Value& params, Json::Value& result);
    bool cmdAddToSelection(const Json::Value& params, Json::Value& result);
    bool cmdRemoveFromSelection(const Json::Value& params, Json::Value& result);
    bool cmdClearSelection(const Json::Value& params, Json::Value& result);
    bool cmdGetSelection(const Json::Value& params, Json::Value& result);
    bool cmdAddToHighlight(const Json::Value& params, Json::Value& result);
    bool cmdRemoveFromHighlight(const Json::Value& params, Json::Value& result);
    bool cmdClearHighlight(const Json::Value& params, Json::Value& result);
    bool cmdGetHighlight(const Json::Value& params, Json::Value& result);
    bool cmdSetHighlightColor(const Json::Value& params, Json::Value& result);
    bool cmdSetSelectionColor(const Json::Value& params, Json::Value& result);
    bool cmdDefineMaterial(const Json::Value& params, Json::Value& result);
    bool cmdUpdateDefinedMaterial(const Json::Value& params, Json::Value& result);
    bool cmdGetDefinedMaterials(const Json::Value& params, Json::Value& result);
    bool cmdAssignMaterialToObjects(const Json::Value& params, Json::Value& result);
    bool cmdGetAssignedMaterialToObjects(const Json::Value& params, Json::Value& result);
    bool cmdRemoveMaterialFromObjects(const Json::Value& params, Json::Value& result);
    bool cmdRemoveAllMaterialsFromObjects(const Json::Value& params, Json::Value& result);
    bool cmdOverrideBaseMaterials(const Json::Value& params, Json::Value& result);
    bool cmdAdd(const Json::Value& params, Json::Value& result);
    bool cmdRemove(const Json::Value& params, Json::Value& result);
    bool cmdReload(const Json::Value& params, Json::Value& result);
    bool cmdResetLayerContent(const Json::Value& params, Json::Value& result);
    bool cmdGetLodScaleFactors(const Json::Value& params, Json::Value& result);
    bool cmdSetStaticLodScaleFactor(const Json::Value& params, Json::Value& result);
    bool cmdSetPriorityThreshold(const Json::Value& params, Json::Value& result);
    bool cmdGetFileVersion(const Json::Value& params, Json::Value& result);
    bool cmdGetMetas(const Json::Value& params, Json::Value& result);
    bool cmdApproximateCenterAndSize(const Json::Value& params, Json::Value& result);
    bool cmdGetBatchesForRenderId(const Json::Value& params, Json::Value& result);
    bool cmdIdFromString(const Json::Value& params, Json::Value& result);
    bool cmdOverrideObjectTransparency(const Json::Value& params, Json::Value& result);
    bool cmdRemoveOverrideObjectTransparency(const Json::Value& params, Json::Value& result);
    bool cmdGetOverrideObjectTransparency(const Json::Value& params, Json::Value& result);
    bool cmdOverrideBaseTransparency(const Json::Value& params, Json::Value& result);
    bool cmdGetOverrideBaseTransparency(const Json::Value& params, Json::Value& result);
    bool cmdStringFromId(const Json::Value& params, Json::Value& result);
    bool stringTableComplete() const;
    bool cmdComposeMatrix(const Json::Value& params, Json::Value& result);
    bool cmdComposeCamera(const Json::Value& params, Json::Value& result);
    bool cmdSetLightParams(const Json::Value& params, Json::Value& result);
    // The placement of "composeMatrix": translation (or the local frame of a
    // geographic position) times the rotation of the Euler angles times the
    // scale; false when "x", "y" and "z" are given and one is not a number.
    bool composePlacement(const Json::Value& params, Json::Value& result, const char* command, Matrix& out);
    // The east-north-up frame (columns east, north, up, position) at a point
    // of the engine's global projection, when the layer's projection is
    // "EPSG:4978" and converts the point; otherwise the identity and false.
    bool localFrameAt(const double point[3], Matrix& out) const;
    int32_t contextOwner() const;
    bool cmdGetOverrideBaseMaterial(const Json::Value& params, Json::Value& result);
    bool cmdUpdateMaterial(const Json::Value& params, Json::Value& result);
    bool cmdGetMaterials(const Json::Value& params, Json::Value& result);
    bool cmdGetElementAtScreenPosition(const Json::Value& params, Json::Value& result);
    void prepareMaterials(MaterialSet& set);
    void bindMaterialMatrix();
    void setupTextures();
    void requestTexture(TextureRecord& record);
    void checkTextures();

    void uploadDrawing(LeafDrawing& drawing, const Matrix& matrix);
    void releaseDrawing(LeafDrawing& drawing);
    void rebuildRangesOf(LeafDrawing& drawing);

    std::shared_ptr<TreeResource> requestTree();
    void updateMatrices();
    void updatePriorityThreshold();
    void sendLoadingComplete(bool reloaded);
    void swapInReloadedTree();
    void updateStreaming(const Tarv::LayerUpdateArgs& args);
    void updateLeaf(size_t position);
    bool isBoxVisible(const std::array<double, 6>& box) const;
    bool isClippedByPlanes(const std::array<double, 6>& box) const;
    void updateClipPlanes();
    uint64_t gpuMemoryInUse() const;
    void loadStringTable();
    void answerMetaQueries();
    void releaseLeaves();
    const MaterialIdEntry* findMaterialId(int32_t materialId) const;

    std::map<std::string, Handler> commands_;
};

} // namespace Parametrics
