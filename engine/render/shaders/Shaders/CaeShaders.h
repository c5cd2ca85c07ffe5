#pragma once

#include "Render/IShader.h"
#include "Shaders/ShaderSupport.h"

#include <memory>
#include <vector>

namespace Tarv {
namespace RenderCore {
class IDevice;
}
} // namespace Tarv

namespace Render {
namespace OGL20 {

// Simulation results (renderable kind 34): a surface's mesh, cell outlines
// and points, each in a static colour or coloured through a ramp texture by
// one field of the vertices.
class CAEPolyShader : public Tarv::IRender::IShader {
public:
    struct CAEProgramRecord {
        int32_t program = 0;
        uint32_t declaration = 0;
        int32_t mvpMatrix = -1, attrType = -1, staticColor = -1, flags = -1, min = -1, max = -1;
    };

    static std::shared_ptr<Tarv::IRender::IShader> create();
    static std::vector<ProgramSource> programSources();
    CAEPolyShader();
    ~CAEPolyShader() override;

    bool initialize() override;
    void beginFrame(uint32_t, const Foundation::Camera&, const RenderOptions&) override {}
    bool canRender(const Tarv::IRender::Renderable& renderable) override;
    void draw(uint32_t reason, Tarv::IRender::Renderable& renderable, const Mat44<double>& world,
              const Mat44<double>& viewProjection) override;

    CAEProgramRecord programs[3];  // mesh, cells, points
    // The passes in their static colour: mesh and cells, points.
    CAEProgramRecord solidPrograms[2];

private:
    // The declaration of vertices carrying `fields` (0 when the device
    // cannot leave the other inputs without data), made once.
    uint32_t declarationFor(uint32_t fields);

    Tarv::RenderCore::IDevice* device_ = nullptr;
    uint32_t fieldDeclarations_[64] = {};
};

// The edges of a simulation grid (kind 35), in one fixed magenta.
class CAEGridShader : public Tarv::IRender::IShader {
public:
    static std::shared_ptr<Tarv::IRender::IShader> create();
    static std::vector<ProgramSource> programSources();
    CAEGridShader();
    ~CAEGridShader() override;

    bool initialize() override;
    void beginFrame(uint32_t, const Foundation::Camera&, const RenderOptions&) override {}
    bool canRender(const Tarv::IRender::Renderable& renderable) override;
    void draw(uint32_t reason, Tarv::IRender::Renderable& renderable, const Mat44<double>& world,
              const Mat44<double>& viewProjection) override;

    int32_t program = 0;
    uint32_t declaration = 0;
    int32_t mvpMatrix = -1;

private:
    Tarv::RenderCore::IDevice* device_ = nullptr;
};

// A colour-bar legend (kind 36) as a screen-space overlay: the ramp-textured
// bar, its black outline and an optional grey line set.
class LegendShader : public Tarv::IRender::IShader {
public:
    static std::shared_ptr<Tarv::IRender::IShader> create();
    static std::vector<ProgramSource> programSources();
    LegendShader();
    ~LegendShader() override;

    bool initialize() override;
    void beginFrame(uint32_t, const Foundation::Camera&, const RenderOptions&) override {}
    bool canRender(const Tarv::IRender::Renderable& renderable) override;
    void draw(uint32_t reason, Tarv::IRender::Renderable& renderable, const Mat44<double>& world,
              const Mat44<double>& viewProjection) override;

    int32_t barProgram = 0, lineProgram = 0;
    uint32_t barDeclaration = 0, lineDeclaration = 0;
    int32_t outline = -1, local = -1;

private:
    Tarv::RenderCore::IDevice* device_ = nullptr;
};

} // namespace OGL20
} // namespace Render
