#pragma once

// Clouds of points or lines from vertex buffers (the dynamic mesh's edges and
// points, 3D-tile point sets, tile boxes): coloured or luminance vertices,
// drawn as plain primitives, camera-facing round sprites or small lit
// spheres, with colour matrix, colour table, channel swizzle, NDVI,
// brightness/contrast and alpha premultiplication. The selection program
// writes per-vertex element ids.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "Render/IShader.h"
#include "Render/RenderMath.h"
#include "Shaders/ShaderSupport.h"

namespace Tarv {
namespace RenderCore {
class IDevice;
}
} // namespace Tarv

namespace Render {

class RenderableLineCloud;

struct LineCloudProgram {
    int32_t program = 0;
    uint32_t declaration = 0;
    uint32_t stride = 0;
    int32_t tableMapUnit = -1;
    int32_t objViewProjMat = -1, pointSize = -1, scale = -1, offset = -1, colorMatrix = -1, ctScale = -1,
            ctOffset = -1, depthScaleFactor = -1, usePixelSize = -1, cameraDir = -1, cameraRight = -1, cameraUp = -1,
            brightnessContrast = -1;
};

namespace OGL20 {

class LineCloudShader : public Tarv::IRender::IShader {
public:
    enum KeyFlags : uint32_t {
        ColourTable = 0x8,
        Swizzle = 0x10,
        Ndvi = 0x20,
        Spheres = 0x80,
        Sprites = 0x100,
        BrightnessContrast = 0x200,
        AlphaPremultiplied = 0x400,
        Luminance = 0x1000,
        Coloured = 0x2000,
        LuminanceAlpha = 0x4000,
        Selection = 0x8000,
    };

    static std::shared_ptr<Tarv::IRender::IShader> create();
    LineCloudShader();
    ~LineCloudShader() override;

    bool initialize() override;
    void beginFrame(uint32_t reason, const Foundation::Camera& camera, const RenderOptions& options) override;
    bool canRender(const Tarv::IRender::Renderable& r) override { return r.renderableType == 19; }
    void draw(uint32_t reason, Tarv::IRender::Renderable& renderable, const Mat44<double>& world,
              const Mat44<double>& viewProjection) override;

    // The 64-bit key of a cloud in a pass: primitive in the upper half.
    static uint64_t programKey(const RenderableLineCloud& cloud, uint32_t reason);
    // The texts of a key (empty vertex text: no program for it).
    static std::string vertexText(uint32_t flags);
    static std::string fragmentText(uint32_t flags);
    size_t programCount() const { return programs_.size(); }

private:
    LineCloudProgram& programFor(uint64_t key, const RenderableLineCloud& cloud);

    Tarv::RenderCore::IDevice* device_ = nullptr;
    std::map<uint64_t, LineCloudProgram> programs_;
    uint32_t sphereVertices_ = 0, sphereIndices_ = 0, quad_ = 0;
    int32_t sphereVertexCount_ = 0, sphereIndexCount_ = 0;
    float depthScaleFactor_ = 1.0f;
    WarnOnce warnings_;
};

} // namespace OGL20
} // namespace Render
