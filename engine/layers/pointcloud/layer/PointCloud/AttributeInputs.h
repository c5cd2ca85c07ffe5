#pragma once

// Which point attributes feed which colour channel, mask or identification
// of the generated shader: the configureShader description, its resolution
// against the data's attribute specification, and the render attributes,
// shader variables and actions built from it. Also the colour settings.

#include <json/value.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "KVTR/Attributes.h"
#include "PointCloud/ShaderConfig.h"

namespace KVTR {

namespace AttributeInputFormat {
enum : uint8_t {
    RGBA = 0,
    Luminance = 1,
    Component = 2,
    Component1 = 3,
    Component2 = 4,
    Component3 = 5,
    Component4 = 6,
    Alpha = 7,
    Mask = 8,
    OnHold = 9,
    Unused = 10,
    InputFileId = 11,
    FilePointId = 12,
    CorrectionX = 13,
    CorrectionY = 14,
    CorrectionZ = 15,
    None = 16,
};
}

struct AttributeInput {
    uint32_t index = 0;
    bool hasIndex = false;
    uint8_t role = 0;
    bool hasRole = false;
    std::string name;
    bool hasName = false;
    float scale = 1, bias = 0;
    bool hasScale = false, hasBias = false;
    float min = 0, max = 0;
    bool hasMin = false, hasMax = false;
    uint8_t normalization = 0;
    uint8_t type = 0;
    std::vector<float> maskKnots;
};

using AttributeInputSet = std::array<std::vector<AttributeInput>, 17>;

float defaultAttributeScale(uint8_t type);
float defaultAttributeBias(uint8_t type);
uint32_t packColorTableEntry(float r, float g, float b, float a);
std::vector<float> maskKnotsFromTable(const std::vector<uint8_t>& bytes);

bool parseAttributeArray(const Json::Value& array, Json::Value& reply, AttributeSpecList& out);

bool configureShaderAttributes(const Json::Value& params, Json::Value& reply, AttributeInputSet& working,
                               Render::PointCloudColorConfig& colour, bool& attributesRead, bool& shaderChanged,
                               bool& attributesOrTableGiven);
bool setIndicesAndScaleAndBiasForAttributes(AttributeInputSet& set, const AttributeSpecList& spec,
                                            const std::vector<float>& scales, const std::vector<float>& biases);
bool normalizeAttributeInputs(AttributeInputSet& set);
bool buildRenderActions(const AttributeInputSet& set, RenderAttributeList& attributes,
                        Render::PointCloudShaderVariables& variables, RenderActionList& actions,
                        NodeActionList& nodeActions);
bool prepareRenderActions(AttributeInputSet& set, const Render::PointCloudRenderOptions& options,
                          RenderAttributeList& attributes, Render::PointCloudShaderVariables& variables,
                          RenderActionList& actions, NodeActionList& nodeActions);
void defaultAttributeInputs(const AttributeSpecList& spec, AttributeInputSet& set, RenderAttributeList& attributes,
                            Render::PointCloudShaderVariables& variables, RenderActionList& actions,
                            NodeActionList& nodeActions);
// The float position variant: positions as three floats (attributes 0-2).
bool usePositionFloat(RenderAttributeList& attributes, Render::PointCloudShaderVariables& variables,
                      RenderActionList& actions);
// The default scales and biases of an attribute specification in the input
// index space (x, y, z decoded from a Morton position first).
void defaultScalesAndBiases(const AttributeSpecList& spec, const double boundsMin[3], const double boundsMax[3],
                            std::vector<float>& scales, std::vector<float>& biases);

} // namespace KVTR
