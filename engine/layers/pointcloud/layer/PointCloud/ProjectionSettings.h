#pragma once

// The settings both point-cloud layers read alike: the projection settings
// ("projection-epsg", "projection", "projection-proj-string",
// "projection-mode"), the point render options, the affine
// approximation of a projection change around a reference point, the
// screen-selection cone and the stepping with which the layers animate their
// settings.

#include <json/value.h>

#include <cstdint>

#include "Foundation/Mat44.h"
#include "PointCloud/ShaderConfig.h"
#include "Projection/IProjection.h"

namespace KVTR {

// Reads the layer's projection and projection mode (1 approximate, 2 precise,
// 0 any other text). "projection-epsg": 0 clears the projection and ends the
// read; a projection that cannot be made is logged and leaves none. Keys that
// are absent leave their values alone. Always true.
bool setKVTRProjection(const Json::Value& params, Json::Value& reply, uint32_t& mode, Tarv::IProjection*& projection);

// Stores mode, target and source in the options with an identity reprojection
// matrix. changed is set when the precise mode is entered, left or kept with a
// different target or source: the loaded nodes must then be loaded again.
void applyProjectionSettings(uint32_t mode, Tarv::IProjection* target, Tarv::IProjection* source,
                             Render::PointCloudRenderOptions& options, bool& changed);

// Affine map from `from` to `to` that is exact at p: r -> q(p) + J (r - p), J
// the finite-difference Jacobian over unit steps. Identity when a projection
// is missing or the transform fails.
void localProjectionMatrix(const double p[3], Tarv::IProjection* from, Tarv::IProjection* to,
                           Tarv::vmath::Mat44<double>& out);

// Reads the "setScreenSelection" parameters: "type" (only "cone"), the
// mandatory "focal-point" (an array of exactly two numbers, or an object with
// "x" and "y"), "depth-min", "depth-max", "radius-at-max", "radius-at-min"
// into cone (in this order) and "transparency". Errors are logged with the
// layer's name; false on any of them.
bool readScreenSelectionCone(const Json::Value& params, Json::Value& reply, const char* layerName, float focalPoint[2],
                             float cone[4], bool& transparency);

// Copies the cone (focal point; depth min, depth max, radius at max, radius at
// min) into the options; changed when the transparency flag differs. Always
// true.
bool setScreenSelectionCone(const float focalPoint[2], const float cone[4], Render::PointCloudRenderOptions& options,
                            uint32_t transparency, bool& changed);

// What a render-options read asks of the layer.
struct RenderOptionsChange {
    bool shaderChanged = false;       // a point mode or style was given: new programs
    bool preTransformPrecise = false; // pre-transform in the precise mode: drop and reload the data
    bool preTransformOther = false;   // pre-transform otherwise: recompute the reprojection
};

// Reads the point render options of "setRenderOptions" into the options and
// the layer's point size and scale: "point-size" (number; into pointSize and
// targetPointSize), "max-point-size" (<= 0 gives 5, below 1 gives 1),
// "point-scale" (<= 0 gives the smallest normal float, on every call),
// "point-mode" ("fixed-screen", "fixed-world", "dynamic-world"; the latter
// restarts the dynamic size), "point-style" ("GLPoint", "Disc", "Sphere"),
// "pre-transform", "post-transform" / "user-transform" / "matrix" (16 numbers,
// column-major; the later key wins), "alpha" (only within [0, 1]),
// "depth-test", "clear-depth-before", "clear-depth-after" / "clear-depth" and
// "additive-blending". Keys that are absent leave their values alone. False
// only when a numeric "point-size" cannot be read.
bool setKVTRRenderOptions(const Json::Value& params, Json::Value& reply, float& pointSize, float& targetPointSize,
                          float& pointScale, Render::PointCloudRenderOptions& options, RenderOptionsChange& change);

// Moves value toward target by at most step.
float stepToward(float value, float target, float step);

} // namespace KVTR
