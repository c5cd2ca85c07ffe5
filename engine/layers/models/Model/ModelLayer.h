#pragma once

// Layer types "Model" and "Falden": 3D model files (glTF, GLB, B3DM, OBJ,
// STL, IFC) loaded through the resource manager, placed, queried, selected,
// restyled and animated by JSON commands. Changes aimed at a model that is
// still loading are queued by model id and applied in the first frame in
// which it is activated.

#include "Compositing/PickedElementNames.h"
#include "Model/ModelData.h"

namespace Render {
class TextureCubeMapResource;
}

#include "Tarv/IBaseLayer.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace Model {

struct PendingTransform {
    Mat4d matrix = identity4d();
    double x = 0, y = 0, z = 0;
    bool prepend = true;
    bool absolute = false;
    int32_t kind = 0;  // 0 matrix, 1 rotate up onto (x, y, z), 2 set translation
};

struct PendingAnimationOp {
    int32_t index = 0;
    double time = 0;
    bool enable = false;
    bool repeat = false;
    int32_t kind = 0;  // 0 play or stop, 1 set time
};

struct SelectedElement {
    int64_t modelId = 0;
    int32_t meshIndex = 0;
};

// A ray hit in the layer.
struct LayerHit {
    double point[3] = {0, 0, 0};
    double normal[3] = {0, 0, 0};
    double uv[2] = {0, 0};
    int64_t modelId = -1;
    int32_t meshIndex = -1;
    int32_t batchIndex = -1;
};

class ModelLayer : public Tarv::IBaseLayer, public Compositing::IPickedElementDescription {
public:
    using Handler = bool (ModelLayer::*)(const Json::Value& params, Json::Value& result);
    // Makes the model resource for a URL ending, or null.
    using Factory = std::function<std::shared_ptr<ModelData>(const std::string& url)>;

    explicit ModelLayer(int32_t id);
    ~ModelLayer() override;
    static Tarv::IBaseLayer* create(int32_t id);

    // Model formats by URL ending (case-sensitive), tried in registration order.
    static void registerFormat(const std::string& ending, Factory factory);

    bool executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies) override;
    void registerCommands() override;
    void render(const Tarv::LayerRenderArgs& args) override;
    void release() override;
    // "Model" clicks name the model and the node hit within it; "Falden"
    // clicks the pick number as it is.
    bool describePickedElement(uint64_t hitId, Json::Value& entry) const override;

    bool queueMatrix(int64_t id, const Mat4d& matrix, bool prepend, bool absolute);
    bool queueRotationToDirection(int64_t id, const double direction[3], bool prepend, bool absolute);
    bool queueTranslation(int64_t id, const double position[3]);
    bool applyPendingTransforms();
    void applyMaterialAssignments();
    void applyPendingSelections();
    bool applyPendingAnimationOps();
    void updateAnimations();
    void updateShadingRecords();
    bool intersectRay(const double origin[3], const double direction[3], LayerHit& hit, bool intersectHidden);
    void setElementFlag(int64_t modelId, int32_t meshIndex, uint8_t value);
    // Picks of occluded elements: the picked elements (model id in bits 0
    // to 23, mesh index in bits 24 to 47) leave the pick pass until restored.
    bool hideSelectionElements(const std::vector<uint64_t>& elementIds) override;
    // Mesh indices are the second half of a model element's pick id.
    bool needsSecondSelectionPass() const override;
    void restoreSelectionElements() override;

    // Commands.
    bool loadData(const Json::Value& params, Json::Value& result);
    bool configure(const Json::Value& params, Json::Value& result);
    bool remove(const Json::Value& params, Json::Value& result);
    bool move(const Json::Value& params, Json::Value& result);
    bool scale(const Json::Value& params, Json::Value& result);
    bool rotate(const Json::Value& params, Json::Value& result);
    bool rotateTowardsEarth(const Json::Value& params, Json::Value& result);
    bool placeEnvironment(const Json::Value& params, Json::Value& result);
    bool setMatrix(const Json::Value& params, Json::Value& result);
    bool getPosition(const Json::Value& params, Json::Value& result);
    bool setPosition(const Json::Value& params, Json::Value& result);
    bool getBoundingBox(const Json::Value& params, Json::Value& result);
    bool setShaderOptions(const Json::Value& params, Json::Value& result);
    bool setTime(const Json::Value& params, Json::Value& result);
    bool getAssetInformation(const Json::Value& params, Json::Value& result);
    bool playAnimation(const Json::Value& params, Json::Value& result);
    bool setMaterial(const Json::Value& params, Json::Value& result);
    bool getElementAtScreenPosition(const Json::Value& params, Json::Value& result);
    bool rayIntersect(const Json::Value& params, Json::Value& result);
    bool selectObject(const Json::Value& params, Json::Value& result);
    bool clearSelection(const Json::Value& params, Json::Value& result);
    bool setRenderOptions(const Json::Value& params, Json::Value& result);
    bool setModelVisible(const Json::Value& params, Json::Value& result);
    bool setClipPlanes(const Json::Value& params, Json::Value& result);
    bool registerExternalTexture(const Json::Value& params, Json::Value& result);
    bool overrideTexture(const Json::Value& params, Json::Value& result);
    bool getMaterials(const Json::Value& params, Json::Value& result);
    bool updateMaterial(const Json::Value& params, Json::Value& result);

    const std::vector<std::shared_ptr<ModelData>>& models() const { return models_; }
    const std::vector<SelectedElement>& selectedElements() const { return selected_; }
    ShadingRecord& normalShading() { return normalShading_; }
    ShadingRecord& selectedShading() { return selectedShading_; }

private:
    static bool activated(const ModelData& model);
    void markDirty();

    std::map<std::string, Handler> commands_;
    std::map<int64_t, const char*> materialAssignments_;
    std::map<int64_t, std::vector<PendingTransform>> pendingTransforms_;
    std::map<int64_t, std::vector<PendingAnimationOp>> pendingAnimations_;
    std::vector<std::shared_ptr<ModelData>> models_;
    bool continuousRendering_ = false;
    ShadingRecord normalShading_;
    ShadingRecord selectedShading_;
    bool animationsRunning_ = false;
    std::vector<SelectedElement> selected_;
    std::map<int64_t, std::vector<int32_t>> pendingSelections_;
    std::vector<SelectedElement> hiddenForPick_;  // elements a pick pass left out
    bool zUp_ = false;
    double exposure_ = 1.0;
    // The environment of "environment-map-url": a diffuse and a specular cube
    // map (ten levels) whose device ids the shading records carry.
    std::shared_ptr<Render::TextureCubeMapResource> diffuseEnvironment_;
    std::shared_ptr<Render::TextureCubeMapResource> specularEnvironment_;
    std::unordered_map<uint32_t, uint32_t> externalTextures_;
};

// glTF material records as the layer's commands write and read them.
Json::Value materialToJson(const Material& m);
// Reads what it can; false at the first member it cannot take.
bool materialFromJson(const Json::Value& v, Material& m);

} // namespace Model
