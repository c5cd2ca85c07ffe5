#pragma once

// The configuration records of the point shaders: the render options a layer
// keeps (colour, draw, identification, projection, geometric filter) and the
// shader configuration a program is generated from.

#include <cstdint>
#include <string>
#include <vector>

#include "Foundation/Mat44.h"
#include "Projection/IProjection.h"
#include "PointCloud/GeometricFilter.h"
#include "PointCloud/RenderActions.h"

namespace KVTR {

// One vertex attribute of the generated shader (12 bytes in the stored form).
struct RenderAttribute {
    int32_t id = 0;            // the shader's attribute number ("attr" names come from bundles)
    int32_t sourceIndex = 0;   // index space of the attribute inputs (0-2 x, y, z)
    uint8_t code = 0;          // RenderElementType
};
using RenderAttributeList = std::vector<RenderAttribute>;

// Sorted by source index, positions (0-2) first.
bool renderAttributeLess(const RenderAttribute& a, const RenderAttribute& b);
// Whether points laid out for the current list can serve the new one: every
// new entry (id, source index, code) is in the current list and every
// coordinate correction of the current list is still in the new one.
bool renderAttributeListsCompatible(const RenderAttributeList& next, const RenderAttributeList& current);
// Bytes of one element of a render attribute code in the render buffer.
uint32_t renderAttributeSize(uint8_t code);

} // namespace KVTR

namespace Render {

struct PointCloudColorConfig {
    uint8_t colorTableInterpolation = 1;
    uint32_t colorFlags = 0;
    float colorTableScale[4] = {1, 1, 1, 1};
    float colorTableOffset[4] = {0, 0, 0, 0};
    uint32_t reserved = 0;
    float colorMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::vector<uint32_t> colorTable;
    bool hasColorTable = false;
    float brightness = 0;
    float contrast = 1;
    bool tableChanged = false;
    bool operator==(const PointCloudColorConfig& o) const;
    bool operator!=(const PointCloudColorConfig& o) const { return !(*this == o); }
};

struct PointCloudDrawOptions {
    uint8_t clearDepthBefore = 0, clearDepthAfter = 0, additiveBlending = 0;
    float alpha = 1.0f;
    int32_t pointMode = 0;   // 0 fixed screen, 1 fixed world, 2 dynamic world
    uint32_t pointStyle = 0;
    uint32_t screenSelectionTransparency = 0;
    float dynamicPointSize = 2.0f;
    float maxPointSize = 5.0f;
    Tarv::vmath::Mat44<double> preTransform;
    Tarv::vmath::Mat44<double> postTransform;
};

struct PointCloudRenderOptions {
    int32_t ownerId = -1;
    int32_t selectionIndex = -1;
    PointCloudColorConfig color;
    PointCloudDrawOptions draw;
    uint32_t fadingDisabled = 0;
    uint32_t identificationMode = 0;
    bool preciseReprojection = false;
    uint32_t projectionMode = 1;
    Tarv::vmath::Mat44<double> reprojectionMatrix;
    // Registered projections (the registry keeps them until the process ends).
    Tarv::IProjection* sourceProjection = nullptr;
    Tarv::IProjection* targetProjection = nullptr;
    KVTR::GeometricFilter geometricFilter;
    float coneFocalPoint[2] = {0, 0};
    float coneDepthMin = 0, coneDepthMax = 0, coneRadiusAtMax = 0, coneRadiusAtMin = 0;

    // Same generated program as far as the options go: colour flags, filter
    // layout, point mode and style, screen-selection transparency, fading and
    // identification mode.
    bool sameProgram(const PointCloudRenderOptions& other) const;
    void finishShaderVariables(PointCloudShaderVariables& variables, KVTR::RenderActionList& actions,
                               KVTR::NodeActionList& nodeActions, bool& changed) const;
};

struct PointCloudShaderConfig {
    uint32_t serial = 0;
    KVTR::RenderAttributeList attributes;
    PointCloudShaderVariables variables;
    KVTR::RenderActionList renderActions;
    KVTR::NodeActionList nodeActions;
    PointCloudRenderOptions options;
    int64_t programIds[3] = {-1, -1, -1};
    uint8_t frameFlags[6] = {0, 0, 0, 0, 0, 0};

    // Bytes of one point in the render buffer, and the padding that aligns
    // the next point (both 0 for a list with a reduced M96 position, which
    // render buffers do not support); no bytes are needed after the last
    // point.
    uint32_t renderStride() const;
    uint32_t renderPadding() const;
    uint32_t bufferEndPadding() const;
    // Same generated program: same attributes, variable layout (values only
    // where they are constants of the text), actions and options.
    bool sameProgram(const PointCloudShaderConfig& other) const;
    void invalidate() { programIds[0] = programIds[1] = programIds[2] = -1; }
};

} // namespace Render
