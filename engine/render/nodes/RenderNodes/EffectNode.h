#pragma once

// What the post-processing nodes share: the filter-stack activity rule,
// parameter lookup by exact name, and the run of one back-end fullscreen
// filter of the current render context (update with the node's settings,
// then render from the node's inputs into its output).

#include "FilterGraph/ColorPassThroughFilter.h"
#include "FilterGraph/FilterGraphNode.h"
#include "Foundation/Camera.h"
#include "Render/RenderMath.h"
#include "Render/RenderOptions.h"

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace Render {
namespace FilterGraph {

using Tarv::FilterGraph::Value;
using Tarv::FilterGraph::ValueInterface;
using RGBA = Tarv::FilterGraph::Vec4<float>;

// The simulated on/off rule: with the simulation off the node keeps the
// activity the description and the host gave it; otherwise it follows its
// flag and answers true only when the activity changes.
bool followSimulation(bool simulation, bool simulated, bool& active);

ValueInterface* findValue(const std::string& name,
                          std::initializer_list<std::pair<const char*, ValueInterface*>> values);

// A copy of the frame's camera given a projection, or a default camera.
Foundation::Camera frameCamera(const void* camera, const Mat44<double>& projection);
// The projection as the back end's clip space wants it.
Mat44<double> adaptedProjection(const Mat44<double>& projection, bool orthographic);

uint32_t firstColorInput(const Tarv::FilterGraph::FilterGraphNode& node);
uint32_t firstDepthInput(const Tarv::FilterGraph::FilterGraphNode& node);

struct FilterRun {
    int32_t filterType = 0;
    RenderOptions options;
    Foundation::Camera camera;
    uint32_t colorInput = 0;
    uint32_t depthInput = 0;
    bool passDepth = false;          // the depth input appears in the debugger list
    Mat44<double> matrix;
    bool colorWrites = false;        // switch colour writes on before the filter draws
    bool beginPass = true;
    bool ownTarget = true;           // false: the filter draws into frame buffer 0, no copy asked
    bool reportNothing = false;      // the debugger list stays empty
};

// The standard sequence: begin the full-screen pass, fetch the filter,
// update it with the run's camera and options, report to the debugger and
// render it. Nothing happens without a current render context.
void runFilter(Tarv::FilterGraph::FullscreenFilterBase& node, const FilterRun& run);

// A float array parameter as four floats (missing entries from the fallback).
Vec4<float> fourFloats(const std::vector<float>& values, const Vec4<float>& fallback);

Tarv::FilterGraph::TextureRequest inputTexture(const char* kind, std::set<std::string> flags = {});

} // namespace FilterGraph
} // namespace Render
