#pragma once

#include "Render/IShader.h"
#include "Shaders/FeatureHorizon.h"
#include "Shaders/ShaderSupport.h"

#include <memory>

namespace Tarv {
namespace RenderCore {
class IDevice;
}
} // namespace Tarv

namespace Render {

class RenderablePolygons;

namespace OGL20 {

// Filled polygons of vector features (renderable kind 18): per-vertex
// colours from a seven-entry table, an optional tiling texture projected in
// metres along each face's normal, selection and highlight tint, and the
// feature identifier colour in the SELECTION pass.
class FeaturePolygonShader : public Tarv::IRender::IShader {
public:
    static std::shared_ptr<Tarv::IRender::IShader> create();
    static std::vector<ProgramSource> programSources();
    FeaturePolygonShader();
    ~FeaturePolygonShader() override;

    bool initialize() override;
    void beginFrame(uint32_t reason, const Foundation::Camera& camera, const RenderOptions& options) override;
    bool canRender(const Tarv::IRender::Renderable& renderable) override;
    void draw(uint32_t reason, Tarv::IRender::Renderable& renderable, const Mat44<double>& world,
              const Mat44<double>& viewProjection) override;

    // The texture repeat length: the equator length over the power of two
    // nearest below it to the size, clamped to [minimum, maximum].
    static float textureScale(float sizeMetres, float minimum, float maximum);

    int32_t program = 0, selectionProgram = 0;
    uint32_t declaration = 0;
    struct Locations {
        int32_t objViewProjMat = -1, colors = -1, selectColor = -1, selectBlendFactor = -1, highlightColor = -1,
                highlightBlendFactor = -1, texMat = -1, textureApply = -1, horizonPlane = -1;
    } colour, selection;
    bool depthWrite = true;
    FeatureHorizon horizon;
    WarnOnce warnings;

private:
    Tarv::RenderCore::IDevice* device_ = nullptr;
};

// The skirts of map tiles (renderable kind 40): faces that look away from the
// eye are moved out of sight (below a flat map, or onto the globe's centre).
class SkirtShader : public Tarv::IRender::IShader {
public:
    static std::shared_ptr<Tarv::IRender::IShader> create();
    static std::vector<ProgramSource> programSources();
    SkirtShader();
    ~SkirtShader() override;

    bool initialize() override;
    void beginFrame(uint32_t reason, const Foundation::Camera& camera, const RenderOptions& options) override;
    bool canRender(const Tarv::IRender::Renderable& renderable) override;
    void draw(uint32_t reason, Tarv::IRender::Renderable& renderable, const Mat44<double>& world,
              const Mat44<double>& viewProjection) override;

    int32_t program = 0;
    uint32_t declaration = 0;
    int32_t objViewProjMat = -1, localEye = -1, projectedWorldOrigin = -1, flatWorld = -1;
    double eye[3] = {0, 0, 0};
    WarnOnce warnings;

private:
    Tarv::RenderCore::IDevice* device_ = nullptr;
};

} // namespace OGL20
} // namespace Render
