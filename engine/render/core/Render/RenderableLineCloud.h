#pragma once

// Line and point sets held in device buffers (the 3D Tiles bounding boxes and
// line clouds), drawn by the line-cloud shader. The buffers belong to whoever
// created them; the renderable frees nothing on the device.

#include "Render/IShader.h"

#include <cstdint>
#include <vector>

namespace Render {

class RenderableLineCloud : public Tarv::IRender::Renderable {
public:
    static constexpr int32_t kKind = 19;
    // renderFlags: drawn only for the left (first) or the right (second) eye
    // when the device renders stereo; both drawn in mono.
    enum : uint32_t { LeftEyeOnly = 0x20, RightEyeOnly = 0x40 };

    RenderableLineCloud() { renderableType = kKind; }
    RenderableLineCloud(const RenderableLineCloud&) = default;
    RenderableLineCloud(RenderableLineCloud&&) noexcept = default;
    RenderableLineCloud& operator=(const RenderableLineCloud&) = default;
    RenderableLineCloud& operator=(RenderableLineCloud&&) noexcept = default;

    // Skips the eye the flags leave out, then draws as every renderable does
    // (shader chosen once, the pass checked) with the identity model matrix:
    // the shader places the cloud with transform.
    void render(uint32_t reason, const Mat44<double>& viewProjection, const Foundation::Camera& camera,
                uint32_t callerReason) override;

    uint32_t renderFlags = 0;
    int32_t primitive = 1;  // OpenGL primitive code: 0 points, 1 lines, 3 line strip
    int32_t vertexBuffer = -1;
    int32_t alphaBuffer = -1;
    int32_t selectionIdBuffer = -1;  // the selection pass skips the cloud while -1
    int32_t vertexCount = 0;
    int32_t indexBuffer = -1;
    int32_t indexType = 1;  // 1: 16-bit indices, else 32-bit
    int32_t indexCount = 0;
    int32_t indexOffset = 0;

    Mat44<double> transform;
    int32_t vertexFormat = 0;
    int32_t colorFormat = 11;  // element type of a per-vertex colour; 11 none
    float colorMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::vector<uint32_t> colorTable;
    uint8_t useColorTable = 1;
    uint32_t colorTableTexture = 0;
    float ctScale[4] = {0, 0, 0, 0};
    float ctOffset[4] = {0, 0, 0, 0};
    float offset[4] = {0, 0, 0, 0};
    float scale[4] = {1, 1, 1, 1};
    float pointSize = 5.0f;
    float lineWidth = 5.0f;
    uint32_t usePixelSize = 1;
    float brightness = 0.0f;
    float contrast = 1.0f;
    uint32_t styleFlags = 0;
    uint32_t orientation = 0;  // 0 plain; 1 and 2 face the camera
    uint8_t depthWrite = 0;
    uint8_t blend = 0;
};

} // namespace Render
