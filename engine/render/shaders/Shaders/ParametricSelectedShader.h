#pragma once

// Draws the highlighted copy of selected parametric surfaces (renderable
// type 33): every range in one colour of the renderable's list with a
// two-light head-light shading, its opacity from the colour or, for a
// negative alpha, from the material table; the two id passes draw the same
// geometry in id colours. Clipped per fragment by the eight user planes.

#include <cstdint>
#include <memory>
#include <vector>

#include "Render/IShader.h"
#include "Render/RenderMath.h"
#include "Shaders/ShaderSupport.h"

namespace Tarv {
namespace RenderCore {
class IDevice;
}
} // namespace Tarv

namespace Render {

struct ParametricSelectionMeshPart;
class RenderableParametricSelectionMesh;

namespace OGL20 {

class ParametricSelectedShader : public Tarv::IRender::IShader {
public:
    static std::shared_ptr<Tarv::IRender::IShader> create();
    // The coloured program and the id program.
    static std::vector<ProgramSource> programSources();

    ParametricSelectedShader();
    ~ParametricSelectedShader() override;

    bool initialize() override;
    void beginFrame(uint32_t reason, const Foundation::Camera& camera, const RenderOptions& options) override;
    bool canRender(const Tarv::IRender::Renderable& r) override { return r.renderableType == 33; }
    void draw(uint32_t reason, Tarv::IRender::Renderable& renderable, const Mat44<double>& world,
              const Mat44<double>& viewProjection) override;

private:
    void drawPart(uint32_t reason, const RenderableParametricSelectionMesh& mesh, const Mat44<double>& world,
                  const Mat44<double>& viewProjection, const ParametricSelectionMeshPart& part);

    Tarv::RenderCore::IDevice* device_ = nullptr;
    int32_t transformKey_ = -1;
    Mat44<double> view_;
    Mat44<double> clip_[2];
    float clipInside_ = 1;
    float flipNormal_[3] = {1, 1, 1};
    int32_t program_ = 0;
    uint32_t declaration_ = 0;
    int32_t localViewProjMat_ = -1, selectionColor_ = -1, localViewMat_ = -1, clip0_ = -1, clip1_ = -1,
            clipInsideLoc_ = -1, flipNormalLoc_ = -1, delta_ = -1;
    int32_t selectionProgram_ = 0;
    uint32_t selectionDeclaration_ = 0;
    int32_t selLocalViewProjMat_ = -1, selClip0_ = -1, selClip1_ = -1, selClipInside_ = -1, selLayerId_ = -1;
};

} // namespace OGL20
} // namespace Render
