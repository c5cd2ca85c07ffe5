#pragma once

// The per-batch parameter block of the model shader: exposure, environment
// maps, light, environment orientation, material override and a few
// switches. Owners of model meshes hold blocks as members and point their
// batches at them (ModelBatchData::settings); a batch never owns its block,
// so the block must outlive every batch that refers to it.

#include <cstdint>

namespace Render {

struct ModelShaderParameters {
    float mAuxiliaryFactor = 1.3f;           // kept for owners; the shader does not upload it
    uint32_t mDiffuseEnvironmentMap = 0;     // 0: the shader's own diffuse cube map
    float mExposure = 1.3f;                  // "u_exposure"
    uint32_t mSpecularEnvironmentMap = 0;    // 0: the shader's own map and mip count
    float mSpecularMipCount = 9.0f;          // "u_mipCount", only with a map of our own
    float mLightDirection[3] = {0, 0, 1};    // "u_LightDirection" unless the scene's is used
    float mLightColor[3] = {1, 1, 1};        // "u_LightColor"
    // "environmentOrientationMat" while mUseOwnEnvironmentOrientation is set;
    // starts as the identity so a holder that sets the flag first sees no garbage.
    float mEnvironmentOrientation[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    bool mUseOwnEnvironmentOrientation = false;
    bool mUseSceneLightDirection = false;
    float mOverrideColor[4] = {1, 0, 0, 1};  // replaces the material while mOverrideMaterial is set
    bool mOverrideMaterial = false;
    bool mFlatShading = false;               // the flat program variant instead of the lit one
    bool mDoubleSided = false;               // culling off instead of the batch's cull mode
    bool mZoomScale = false;                 // "zoomScale" 1.0: constant size on screen
    int32_t mPickAlpha = 0;                  // SELECTION pass: "u_selectionColor".w = value / 255
    uint32_t mColorMap = 0;                  // "u_colormap" of cell-id drawing; 0: the shader's own
};

} // namespace Render
