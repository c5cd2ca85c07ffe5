#pragma once

#include "Render/RenderMath.h"

#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace Render {
struct ViewshedFrame;
}

namespace Render {

// The per-composite configuration of the render pipeline. A composite owns
// one; the render context copies it whole at every composite render, so it has
// plain value semantics (every container is copied deeply).
// Members are in declaration order; the commands address most of them by the
// option name given in the comment.
struct RenderOptions {
    struct ClipPlane {
        Vec4<double> position;   // x, y, z used
        Vec4<double> direction;  // x, y, z used; all zero = inactive
    };
    struct GlobalLight {
        Vec4<float> direction;
        Vec4<float> color;
    };
    // An environment (irradiance cube, specular cube, mip count, spare) and
    // whether it was set.
    struct EnvironmentSlot {
        Vec4<float> value{0, 0, 0, 1};
        bool set = false;
    };
    struct ClipWindow {
        int32_t x = -1, y = -1, width = -1, height = -1;
    };

    RenderOptions();
    RenderOptions(const RenderOptions&) = default;
    RenderOptions& operator=(const RenderOptions&) = default;
    RenderOptions(RenderOptions&&) = default;
    RenderOptions& operator=(RenderOptions&&) = default;
    ~RenderOptions() = default;

    int64_t sunTime = 0;                          // "sun-time", ms since 1970
    int64_t timeStamp = 0;                        // engine time at construction, refreshed per frame
    bool depthOfFieldFilter = false;              // "depth-of-field-filter"
    bool bloomFilter = false;                     // "bloom-filter"
    bool blurFilter = false;                      // "blur-filter"
    bool reservedFlag6 = false;
    bool hdrFilter = false;                       // "hdr-filter"
    bool hdrForward = false;                      // "hdr-forward"
    bool hdrAutoUpdate = true;                    // "hdr-auto-update"
    bool hdrFilterCopy = false;                   // mirrors hdrFilter after every set/toggle
    bool hdrReadback = false;                     // "hdr-readback"
    bool heatmapTransform = false;                // "heatmap-transform"
    bool colorTransform = false;                  // "color-transform"
    bool colorTransformForward = false;           // "color-transform-forward"
    bool ambientOcclusion = false;                // "ambient-occlusion"
    bool pointcloudBlending = false;              // "pointcloud-blending"
    bool pointcloudLighting = false;              // "pointcloud-lighting"
    bool edgeEnhance = false;                     // "edge-enhance"
    bool reservedFlag19 = false;
    bool shadowMapping = false;                   // "shadow-mapping"
    bool shadowFrom[4] = {true, true, true, true};  // "shadow-from-0" .. "shadow-from-3"
    bool shadowDebug = false;                     // "shadow-debug"
    bool mendGapFilter = false;                   // "mend-gap-filter"
    bool renderSceneDepth = true;                 // "render-scene-depth"
    bool reservedFlag28 = false;
    bool earlyOutDepth = false;                   // "early-out-depth" (reported only)
    bool lightCloud = false;                      // "light-cloud"
    float lightFogRange = 4.0f;                   // "light-cloud-fog"
    bool sunTracking = false;                     // "sun-tracking"
    bool shadowMappingShadows = true;             // "shadow-mapping-shadows"
    bool firstRenderInFrame = true;               // "first-render-in-frame"
    bool stereoscopicViewconeSizeOffsetEnabled = false;  // "stereoscopic-viewcone-size-offset-enabled"
    Vec4<float> stereoscopicViewconeSizeOffset;   // "stereoscopic-viewcone-size-offset", w kept 0
    bool shadowMappingSeparateDepth = false;      // "shadow-mapping-separate-depth"
    bool shadowMappingDeferredLight = false;      // "shadow-mapping-deferred-light"
    bool seamlineMarking = false;                 // "seamline-marking"
    bool dithering = false;                       // "dithering"
    float ditheringThreshold = 0.005859375f;      // "dithering-threshold"
    float ditheringRange = 0.05f;                 // "dithering-range"
    bool godrayFilter = false;                    // "godray-filter"
    bool antiAliasing = false;                    // "anti-aliasing"
    int32_t antiAliasingQuality = 0;              // "anti-aliasing-quality"
    std::vector<Vec4<float>> colorTable;          // "color-table"
    int32_t colorTableBits = 8;                   // 8 or 16, from "color-table-format"
    int32_t colorTableRevision = -1;              // raised each time "color-table" is given
    std::set<int32_t> transparentLayers;          // "transparent-layers"
    std::set<int32_t> transparentLayerFeatureLayers;  // "transparent-layer-feature-layers"
    bool comparisonFilter = false;                // "comparison-filter"
    float transparentLayerAlpha = 0.3f;           // "transparent-layer-alpha"
    float transparentLayerHiddenFeatureAlpha = 0.2f;  // "transparent-layer-hidden-feature-alpha"
    int32_t transparentLayerBlendMode = 0;        // "transparent-layer-blend-mode"
    Vec4<float> transparentLayerSplitColor{0, 0, 0, 1};  // "transparent-layer-split-color"
    Vec4<float> edgeEnhanceColor{0, 0, 0, 1};     // "edge-enhance-color"
    Vec4<float> selectionColor{1, 1, 0, 0.3f};
    Vec4<float> selectionOutlineColor{1, 1, 0, 1};
    float factor59 = 1.0f;
    float factor60 = 1.0f;
    float factor61 = 0.0f;
    float factor62 = 0.1f;
    bool flag63 = false;
    bool flag64 = false;
    uint32_t environmentMap = 0;                  // environment texture id
    std::vector<uint64_t> itemList66;
    std::vector<uint64_t> itemList67;
    uint32_t blurPassCount = 4;                   // "blur-pass-count", kept even
    uint32_t bloomPassCount = 7;                  // "bloom-pass-count", kept odd
    float cameraFocusDistance = 100.0f;           // "camera-focus-distance"
    float cameraFocusWidth = 100.0f;              // "camera-focus-width"
    float bloomStrength = 1.0f;                   // "bloom-strength"
    float godrayStrength = 0.75f;                 // "godray-strength"
    float godrayAttenuation = 0.9f;               // "godray-attenuation"
    float controlValue = 0.0f;                    // option "value"
    float blurFade = 0.0f;                        // animated when blur-filter changes
    float hdrGamma = 1.0f;                        // "hdr-gamma"
    float hdrToleranceMin = 0.0f;                 // "hdr-tolerance-min"
    float hdrToleranceMax = 0.005f;               // "hdr-tolerance-max"
    float impostorIs3d = 1.0f;                    // "impostor-is-3d" (a number)
    float ambientOcclusionSize = 4.0f;            // "ambient-occlusion-size"
    float edgeEnhanceThreshold = 0.95f;           // "edge-enhance-threshold"
    float shadowMappingSize = 50.0f;              // "shadow-mapping-size"
    float earthShadowFactor = 0.0f;               // "earth-shadow-factor", 0 or 1
    float shadowMappingDepthOffset = 0.00005f;    // "shadow-mapping-depthoffset"
    float earthAmbientFactor = 0.05f;             // "earth-ambient-factor"
    float pixelCoverageCullingSize = 0.0f;        // "pixel-coverage-culling-size"
    Vec4<float> shadowMappingCascadeScale{1, 4, 15, 30};  // "shadow-mapping-cascade-scale"
    Vec4<float> shadowMappingDirection{0, 0, 1, 0};       // "shadow-mapping-direction", w kept 0
    Vec4<float> hdrOffset;                        // "hdr-offset"
    Vec4<float> hdrMin;                           // "hdr-min"
    Vec4<float> hdrMax{1, 1, 1, 1};               // "hdr-max"
    bool videoFilterTest = false;                 // "video-filter-test"
    bool legacyOpenGLTextures = true;             // "legacy-opengl-textures"
    int32_t occluderDepthTexture = 0;             // "occluder-depth-texture"
    int32_t chromaTexture = 0;                    // "chroma-texture"
    int32_t lumaTexture = 0;                      // "luma-texture"
    int32_t androidTexture = 0;                   // "android-texture"
    Mat44<double> videoTextureMatrix;             // "video-texture-matrix"
    bool volumetricClouds = false;                // "volumetric-clouds"
    bool cloudAnimation = true;                   // "cloud-animation"
    float cloudAltitude = 2000.0f;                // "cloud-altitude"
    float cloudDensity = 0.0f;                    // "cloud-density"
    float cloudHeightScale = 1.0f;                // "cloud-height-scale"
    int32_t cloudQuality = 0;                     // "cloud-quality", 0..3
    bool fog = false;                             // "fog"
    float fogDensity = 0.25f;                     // "fog-density"
    float fogHeightScale = -1.0f;                 // "fog-height-scale"
    float fogAltitude = 100.0f;                   // "fog-altitude"
    float value110 = 0.0f;
    float fogStart = 0.0f;                        // "fog-start"
    float fogEnd = 1000.0f;                       // "fog-end"
    float fogHeightFalloff = 0.0f;                // "fog-height-falloff"
    Vec4<float> fogColor{0.5f, 0.5f, 0.5f, 0.5f}; // "fog-color"
    bool atmosphericScattering = false;           // "atmospheric-scattering"
    float value116 = 1.0f;
    std::string projectionName;                   // name of the composite projection
    bool globeMode = false;                       // composite projection is geocentric
    Vec4<double> markerPosition;                  // "marker-position", x, y, z used
    float markerRadius = 0.0f;                    // "marker-radius"
    Vec4<float> markerColor{0, 1, 0, 1};          // "marker-color"
    bool temporalFsaaFilter = false;              // "temporal-fsaa-filter"
    float temporalFsaaJitterSize = 1.5f;          // "temporal-fsaa-jitter-size"
    int32_t temporalFsaaNumEyes = 1;              // "temporal-fsaa-num-eyes"
    Mat44<double> savedProjection;                // written by the composite at each render
    float jitterOffsetX = 0.0f;                   // written by the composite at each render
    float jitterOffsetY = 0.0f;
    float temporalFsaaMovementBlendWeight = 0.05f;  // "temporal-fsaa-movement-blend-weight"
    ClipPlane clipPlanes[8];                      // "clipplane0.pos" .. "clipplane7.dir"
    bool clipKeepInside = false;                  // "clip-inside"
    bool clipPlanesInLatLon = true;               // "clipplanes-in-latlon"
    ClipWindow clipWindow;                        // width <= 0: no clip window
    Vec4<float> color133{0, 1, 0, -1};
    Vec4<float> color134{0, 0.2f, 0, -1};
    float value135 = 1.5f;
    Vec4<float> color136{1, 0, 0, -1};
    Vec4<float> color137{0.2f, 0, 0, -1};
    float value138 = 1.0f;
    bool xraySelection = false;                   // "xray-selection"
    GlobalLight lights[4] = {{{1, 0, 1, 0}, {1, 1, 1, 1}}, {}, {}, {}};  // "light0-direction" ..
    Vec4<float> ambientLightColour{0.2f, 0.2f, 0.2f, 0};  // "ambient-color"
    float reflectionMappingIntensity = 0.0f;      // "reflection-mapping-intensity", >= 0
    float refractionIndexRatio = 1.333f;          // "reflection-mapping-fresnel"
    float iblExposure = 1.0f;                     // "IBL-exposure"
    Vec4<float> epipolarNormal{0, 0, 1, 0};       // "epipolar-normal", w kept 0
    bool stereoTransformationSet = false;
    Mat44<double> leftEyeTransformation;
    Mat44<double> rightEyeTransformation;
    bool stereoProjectionSet = false;
    Mat44<double> leftEyeProjection;
    Mat44<double> rightEyeProjection;
    bool stereoscopic = false;                    // "stereoscopic"
    bool quadBufferStereo = false;                // "quad-buffer-stereo"
    Mat44<double> epipolarOrientation;            // "epipolar-orientation"
    bool showSdkVersion = false;                  // "show-sdk-version"
    int32_t compositeId = -1;                     // the owning composite's id
    int32_t numDepthPeelPasses = 0;               // "num-depth-peel-passes", 0..6
    float depthPeelBias = 0.000001f;              // "depth-peel-bias"
    int32_t selectionInterval = 0;                // "selection-interval" / "selectionInterval"
    uint32_t brdfLookupTexture = 0;
    Mat44<float> environmentOrientation;          // written by the composite's frame update
    EnvironmentSlot environmentA;
    EnvironmentSlot environmentB;                 // the frame update writes its vector
    bool useEnvironmentA = false;
    bool blurSelection = false;                   // glow around highlighted elements (graph node parameter)
    bool silhouetteDetect = false;                // silhouette mark, border and paint passes
    int32_t bleedingEdgeSize = 0;                 // border width of the silhouette mark, pixels
    const ViewshedFrame* viewshedFrame = nullptr; // the owning composite's viewsheds of the frame
};

// Sun shadow settings that give the cascades an extent and the light a
// direction: a map size above 0, cascade scales growing strictly from above
// 0 (each cascade reaches beyond the one before) and a direction of some
// length. Both the composite's options and the shadow node refuse others.
inline bool isUsableShadowMapSize(float size)
{
    return std::isfinite(size) && size > 0.0f;
}

inline bool areUsableCascadeScales(const Vec4<float>& c)
{
    bool ok = c.x > 0.0f;
    for (int i = 0; i < 4; ++i)
        ok = ok && std::isfinite(c[i]) && (i == 0 || c[i] > c[i - 1]);
    return ok;
}

inline bool isUsableLightDirection(const Vec4<float>& d)
{
    const float lengthSquared = d.x * d.x + d.y * d.y + d.z * d.z;
    return std::isfinite(lengthSquared) && lengthSquared > 0.0f;
}

} // namespace Render
