#pragma once

// Draws the edge lines of parametric models as GL lines with per-range
// widths: ParametricLineShader (renderable type 29) colours them from the
// material table's edge-line row, with a white mask program for the depth
// passes, a depth-peeling program for transparency and an id program for
// picks; ParametricSelectedLineShader (type 30) draws selected and
// highlighted edges in the colours of the renderable's list. Both clip per
// fragment by the eight user planes.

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

struct ParametricLineBuffers;

namespace OGL20 {

struct ParametricLineProgram {
    int32_t program = 0;
    uint32_t declaration = 0;
    int32_t objViewProjMat = -1, materialOverride = -1, clip0 = -1, clip1 = -1, clipInside = -1, screenSize = -1,
            layerId = -1, colour = -1;
};

class ParametricLineShader : public Tarv::IRender::IShader {
public:
    static std::shared_ptr<Tarv::IRender::IShader> create();
    // Colour, selection, mask and peeling programs, in that order.
    static std::vector<ProgramSource> programSources();

    ParametricLineShader();
    ~ParametricLineShader() override;

    bool initialize() override;
    void beginFrame(uint32_t reason, const Foundation::Camera& camera, const RenderOptions& options) override;
    bool canRender(const Tarv::IRender::Renderable& r) override { return r.renderableType == 29; }
    void draw(uint32_t reason, Tarv::IRender::Renderable& renderable, const Mat44<double>& world,
              const Mat44<double>& viewProjection) override;

private:
    Tarv::RenderCore::IDevice* device_ = nullptr;
    ParametricLineProgram records_[4];  // colour, selection, mask, peeling
    Mat44<double> clip_[2];
    float clipInside_ = 1;
};

class ParametricSelectedLineShader : public Tarv::IRender::IShader {
public:
    static std::shared_ptr<Tarv::IRender::IShader> create();
    // Colour and selection programs.
    static std::vector<ProgramSource> programSources();

    ParametricSelectedLineShader();
    ~ParametricSelectedLineShader() override;

    bool initialize() override;
    void beginFrame(uint32_t reason, const Foundation::Camera& camera, const RenderOptions& options) override;
    bool canRender(const Tarv::IRender::Renderable& r) override { return r.renderableType == 30; }
    void draw(uint32_t reason, Tarv::IRender::Renderable& renderable, const Mat44<double>& world,
              const Mat44<double>& viewProjection) override;

private:
    Tarv::RenderCore::IDevice* device_ = nullptr;
    ParametricLineProgram colour_, selection_;
    Mat44<double> clip_[2];
    float clipInside_ = 1;
};

} // namespace OGL20
} // namespace Render
