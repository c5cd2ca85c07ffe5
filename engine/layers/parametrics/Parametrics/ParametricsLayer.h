#pragma once

// "Parametrics": a parametric CAD model drawn from its exact surfaces. The
// host hands surface descriptions over ("setDynamicBatchData"); the layer
// tessellates them at its level of detail, uploads the parts, and draws them
// object by object with the display state the commands set: hidden and
// isolated objects, selection and highlight, materials defined at run time
// and assigned to objects, and the model matrix.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Foundation/Mat44.h"
#include "Parametrics/Material.h"
#include "Parametrics/ModelGeometry.h"
#include "Render/RenderableLineCloud.h"
#include "Shaders/ParametricMesh.h"
#include "Tarv/IBaseLayer.h"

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

    // The global material index of an object (-1: its own materials).
    int32_t findObjectMaterial(uint64_t objectId) const;
    // Rebuilds every part's draw ranges from the display state.
    void rebuildDrawRanges();
    void markChanged();

    int32_t subdivision = 16;
    int32_t shaderType = 0;  // 0 "Standard", 1 "PBR"
    bool continuousRendering = false;
    int32_t cullMode = 2;
    Matrix userMatrix;
    ObjectDisplayState display;
    std::vector<Material> definedMaterials;
    std::vector<MaterialIdEntry> materialIdTable;            // sorted by material id
    std::map<uint64_t, int32_t> objectMaterialTable;         // object id -> position
    bool baseMaterialOverrideEnabled = false;
    int32_t baseMaterialOverridePosition = 0;

    // The model as tessellated, and what is on the GPU of it.
    std::unique_ptr<ModelGeometry> geometry;
    bool uploadPending = false;
    bool rangesDirty = false;
    bool tableDirty = true;
    Render::RenderableParametricMesh mesh;
    Render::RenderableLineCloud lines;
    Render::ParametricLayerInfo layerInfo;
    uint32_t materialTexture = 0;
    uint32_t lineIdBuffer = 0;
    std::vector<uint64_t> pickHidden;  // objects a pick hid for the moment

    // Global material indexes: 0 the model's own material, then the defined
    // materials, then the selection and the highlight colours.
    int32_t fileMaterialCount() const { return 1; }
    int32_t selectionMaterialIndex() const { return fileMaterialCount() + int32_t(definedMaterials.size()); }
    int32_t highlightMaterialIndex() const { return selectionMaterialIndex() + 1; }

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
    bool cmdDefineMaterial(const Json::Value& params, Json::Value& result);
    bool cmdUpdateDefinedMaterial(const Json::Value& params, Json::Value& result);
    bool cmdGetDefinedMaterials(const Json::Value& params, Json::Value& result);
    bool cmdAssignMaterialToObjects(const Json::Value& params, Json::Value& result);
    bool cmdGetAssignedMaterialToObjects(const Json::Value& params, Json::Value& result);
    bool cmdRemoveMaterialFromObjects(const Json::Value& params, Json::Value& result);
    bool cmdRemoveAllMaterialsFromObjects(const Json::Value& params, Json::Value& result);
    bool cmdOverrideBaseMaterials(const Json::Value& params, Json::Value& result);
    bool cmdGetOverrideBaseMaterial(const Json::Value& params, Json::Value& result);

    void upload();
    void uploadMaterialTable();
    void releaseBuffers();
    const MaterialIdEntry* findMaterialId(int32_t materialId) const;

    std::map<std::string, Handler> commands_;
};

} // namespace Parametrics
