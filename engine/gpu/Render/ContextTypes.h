#pragma once

#include <cstdint>
#include <vector>

// Records a render context is made with and hands between its passes.
namespace Render {

// The host's context parameters: type 0 OpenGL, 1 Direct3D 11, then eight
// pointer-sized values only the back end reads (OpenGL: the first is the
// frame buffer name to render into, 0 for none).
struct ContextParameters {
    int32_t type = 0;
    uintptr_t host[8] = {};
};

struct ContextTextOptions {
    bool legacy = true;
    bool sluggpu = false;
    bool slugcpu = false;
    int32_t atlasSize = 0;
    int32_t atlasPadding = 0;
    int32_t atlasPixelsPerEm = 0;
};

// The composite's clear request for its frame (also read as the clear info
// of the fullscreen filters).
struct ClearRequest {
    int32_t flags = 0;  // 1 colour, 2 depth, 4 always, 8/16/32/64 red/green/blue/alpha writes
    float color[4] = {0, 0, 0, 0};
    float depth = 1.0f;
    bool pending = false;
    bool always = false;
    bool clearDepth = false;
    int32_t x = 0, y = 0, width = 0, height = 0;
};
using ClearInfo = ClearRequest;

struct ColorReadTransform {
    float scale[4] = {1, 1, 1, 1};
    float offset[4] = {0, 0, 0, 0};
    float exponent = 1.0f;
};

struct PickRequest {
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    struct Point {
        float x = 0, y = 0;
    };
    std::vector<Point> vertices;
    std::vector<int32_t> indices;
    bool returnOccludedElements = false;
    bool returnDistance = false;
    bool requesterFlag = false;
};
using SelectionRequest = PickRequest;

// What an element pick found; filled by the selection pass.
struct PickResult {
    struct Hit {
        int32_t layerId = -1;
        int64_t elementId = -1;
        float minDistance = 0, maxDistance = 0;
    };
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::vector<Hit> hits;
};

// One hit of a depth read.
struct DepthSample {
    int32_t layerId = -1;
    double position[3] = {0, 0, 0};
    double normal[3] = {0, 0, 0};
    double distance = 0;
};

// The render-state block applied by applyRenderState on both back ends.
struct RenderState {
    int32_t cullMode = 1;        // CullMode::Front
    int32_t depthFunc = 5;       // CompareFunc::LessEqual
    int32_t stencilFunc = 0;     // CompareFunc::Disabled
    int32_t stencilFail = 0;     // StencilOp::Keep
    int32_t stencilDepthFail = 0;
    int32_t stencilPass = 0;
    int32_t blendMode = 0;       // BlendModes::Replace
    bool stencilWrite = false;
    bool stencilTest = false;
    bool depthWrite = true;
    bool flagA = true;
    bool flagB = false;
    bool depthTest = true;
    float values[6] = {1, 1, 1, 1, 1, 1};
    float valueG = 0.5f;
    int32_t stencilReference = 0;
    int64_t extraA = 0;
    int32_t extraB = -1;
    int32_t extraC = 0;
    int64_t extraD = 0;
    int64_t extraE = 0;
};

// Index of a render context's fullscreen-filter table; the stack runs from
// Clear (38) down to ScreenSpaceOverlayDraw (0).
enum FullscreenFilterType : int32_t {
    ScreenSpaceOverlayDraw = 0,
    OverlayDraw = 1,
    Profile = 2,
    DebugDraw = 3,
    Compositor = 4,
    End = 5,
    Dithering = 6,
    ColorTransform = 7,
    HeatMap = 8,
    AntiAlias = 9,
    TemporalFSAA = 10,
    BlurSelection = 11,
    Light = 12,
    Bloom = 13,
    MendGap = 14,
    GodRay = 15,
    Blur = 16,
    DepthOfField = 17,
    Prep = 18,
    Transparency = 19,
    Silhouette = 20,
    BleedingEdge = 21,
    SilhouetteDetect = 22,
    EdgeDetection = 23,
    ViewShed = 24,
    Fog = 25,
    Cloud = 26,
    AmbientOcclusion = 27,
    Shadow = 28,
    InPlaceHDR = 29,
    HDR = 30,
    LayeredCompare = 31,
    LayeredDraw = 32,
    DepthReadBack = 33,
    MainDraw = 34,
    Selection = 35,
    Video = 36,
    PointCloud = 37,
    Clear = 38,
    FullscreenFilterCount = 39,
};

// What a pass reads or does (bits); 8 marks the main frame buffer.
namespace FilterInputKind {
enum : int32_t { Color = 1, Depth = 2, Scene = 4, MainFrameBuffer = 8 };
}

namespace RenderReason {
enum : uint32_t {
    COLORPASS = 0x1,
    NORMAL = 0x1,
    DEPTHPASS = 0x2,
    HDRPASS = 0x4,
    SHADOWPASS = 0x8,
    OVERLAY = 0x10,
    SELECTION = 0x20,
    SELECTIONPASS2 = 0x40,
    STEREO = 0x80,
    GLOW = 0x100,
    SCREENSPACEOVERLAY = 0x200,
    TRANSPARENCY = 0x400,
    DEPTHNORMALPASS = 0x800,
    TRANSPARENCYDEPTHNORMALPASS = 0x1000,
    POINTCLOUDFILTER = 0x2000,
    LIGHTACCUMULATION = 0x4000,
    LIGHTFOG = 0x8000,
};
}

} // namespace Render
