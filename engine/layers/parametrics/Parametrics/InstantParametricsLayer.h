#pragma once

// "InstantParametrics": shows a very large parametric model at once. Space
// is cut into cubic cells; for the cell holding the camera, the linked
// Parametrics layer is clipped to a cube around the cell (six of the
// composite's clip planes) and everything outside is drawn from the cell's
// pre-rendered cube maps by an impostor that ray-marches them.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "Foundation/Mat44.h"
#include "Shaders/ShaderRecords.h"
#include "Tarv/IBaseLayer.h"

namespace Render {
class TextureCubeMapResource;
}

namespace Parametrics {
class ParametricsLayer;
}

namespace InstantParametrics {

// The five cube maps of a cell, in the order ray-march, colour, normals,
// background, background normals: names below the folder of the layer's
// sizes ("<cube-url><inner>_<cube>/cell_<i>_<j>_<k>_..."). Maps written as
// single files named "<inner>_<cube>\cell_..." are read as well.
std::array<std::string, 5> cellTextureNames(int32_t i, int32_t j, int32_t k);

class InstantParametricsLayer : public Tarv::IBaseLayer {
public:
    using Handler = bool (InstantParametricsLayer::*)(const Json::Value& params, Json::Value& result);
    using Matrix = Tarv::vmath::Mat44<double>;

    explicit InstantParametricsLayer(int32_t id);
    ~InstantParametricsLayer() override;
    static Tarv::IBaseLayer* create(int32_t id);

    bool executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies) override;
    void registerCommands() override;
    void update(const Tarv::LayerUpdateArgs& args) override;
    void render(const Tarv::LayerRenderArgs& args) override;
    void release() override;
    void setVisible(bool visible) override;

    // The camera's cell from a world position; true inside the coverage.
    bool findCell(const double eye[3]);
    void setClipping(bool on);

    Render::RenderableImpostor impostor;
    Matrix modelMatrix;
    int32_t meshLayerId = -1;
    int32_t linkedLayerId = -1;
    int32_t cubeResolution = 1024;
    float cubeFarClip = 10000;
    int32_t coverageExtra = 2;
    float raymarchResolutionMin = 1, raymarchResolutionMax = 1;
    float altitudeScale = 1;
    double coverageStart[3] = {0, 0, 0}, coverageEnd[3] = {0, 0, 0};
    int32_t cellLayers = 0;
    bool coverageOverride = false;
    int32_t innerSpaceSize = 100;
    int32_t cubeSize = 400;
    std::string cubeUrl;
    std::map<std::string, std::shared_ptr<Render::TextureCubeMapResource>> textures;
    std::array<std::string, 5> requestedNames, shownNames;
    std::string requestedBase;  // the url of the requested cell's folder
    std::set<std::string> backslashNames;  // maps requested again with the "\" form
    bool pointCloudMode = false;
    bool clippingOn = false;
    int32_t lastCell[3] = {0, 0, 0};
    bool pending = false;
    uint32_t frameBuffer = 0, frameColour = 0, frameDepth = 0;
    double gridOrigin[3] = {0, 0, 0};
    int32_t currentCell[3] = {0, 0, 0};
    int32_t cellBounds[6] = {0, 0, 0, 0, 0, 0};
    // What the impostor shows: inner space size and cube size of the last
    // cell shown.
    int32_t shownInner = 50, shownCube = 300;

private:
    bool cmdConfigure(const Json::Value& params, Json::Value& result);
    void writeClipPlanes(int32_t inner, int32_t size);
    // The layer with the mesh layer id when it is a Parametrics layer that
    // holds a tree, else null.
    Parametrics::ParametricsLayer* meshLayer() const;
    std::map<std::string, Handler> commands_;
};

} // namespace InstantParametrics
