#pragma once

// Points or line primitives drawn from a vertex buffer with an optional index
// buffer: the dynamic mesh's edges and points, point sets of 3D tiles and
// the bounding boxes of tiles. The line-cloud shader (renderable type 19)
// draws them; it places the vertices with `modelMatrix` itself, so the world
// matrix the render list hands over stays the identity.

#include <cstdint>
#include <vector>

#include "Render/IShader.h"
#include "Render/RenderMath.h"

namespace Render {

// How the shader colours and sizes a cloud.
struct LineCloudOptions {
    enum Flags : uint32_t {
        Nrg = 0x2,                  // channel swizzle (near infrared, red, green)
        Ndvi = 0x4,                 // vegetation index mapping
        IgnoreAlpha = 0x8,          // the alpha values are not used
        LeftEye = 0x20,             // drawn for the left stereo eye only
        RightEye = 0x40,            // drawn for the right stereo eye only
        ContrastBrightness = 0x200, // contrast or brightness differ from 1 and 0
        ScaleAlpha = 0x400,         // alpha premultiplication
    };
    enum PointType : int32_t { GLPoint = 0, Disc = 1, Sphere = 2 };

    float colorMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::vector<uint32_t> colorTable;  // packed RGBA8, red in the low byte
    bool colorTableChanged = false;    // set with a new table; cleared once uploaded
    bool colorTransform = true;        // the colour table is applied
    uint32_t colorTableTexture = 0;    // the table as a one-row texture
    float colorTableScale[4] = {0, 0, 0, 0};   // (n - 1) / n
    float colorTableOffset[4] = {0, 0, 0, 0};  // 0.5 / n
    float valueOffset[4] = {0, 0, 0, 0};
    float valueScale[4] = {1, 1, 1, 1};
    float pointSize = 5.0f;
    float lineWidth = 5.0f;
    bool sizeInPixels = true;
    float brightness = 0.0f;
    float contrast = 1.0f;
    uint32_t flags = 0;
    int32_t pointType = GLPoint;
};

class RenderableLineCloud : public Tarv::IRender::Renderable {
public:
    // OpenGL primitive codes.
    enum Primitive : int32_t { Points = 0, Lines = 1, LineStrip = 3 };
    static constexpr int32_t kType = 19;

    RenderableLineCloud() { renderableType = kType; }

    // Skips the eye options.flags leave out (LeftEye, RightEye) when the
    // device renders stereo, then draws as every renderable does: shader
    // chosen once, the pass checked, the identity world matrix.
    void render(uint32_t reason, const Mat44<double>& viewProjection, const Foundation::Camera& camera,
                uint32_t callerReason) override;

    int32_t primitive = Lines;
    uint32_t vertexBuffer = 0;     // 0: none (nothing is drawn)
    uint32_t alphaBuffer = 0;      // 0: none
    uint32_t elementIdBuffer = 0;  // 0: none (the selection pass skips the cloud)
    uint32_t vertexCount = 0;
    uint32_t indexBuffer = 0;      // 0: drawn without indices
    int32_t indexType = 2;         // 1: 16-bit indices, else 32-bit
    uint32_t indexCount = 0;
    uint32_t indexOffset = 0;
    Mat44<double> modelMatrix;
    // Element types (`Tarv::Array` codes) of the vertices and of the alpha
    // values: 0 coloured vertices; 11 no alpha values.
    int32_t vertexArrayType = 0;
    int32_t alphaArrayType = 11;
    LineCloudOptions options;
    bool depthWrite = false;
    bool blend = false;  // alpha blending, except in the selection pass
};

} // namespace Render
