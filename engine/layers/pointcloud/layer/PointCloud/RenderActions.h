#pragma once

// The pieces of GLSL a point-cloud vertex shader is assembled from (render
// actions), the per-node adjustments of shader variables (node actions), and
// the shader variable set both work on.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace KVTR {

// {id, GLSL name}; a lookup walks the whole list and the last match wins.
using NameList = std::vector<std::pair<int32_t, std::string>>;
const std::string* findName(const NameList& list, int32_t id);

namespace RenderActionKind {
enum : int32_t {
    PositionFloat = 0,
    PositionU16 = 1,
    StandardColor = 3,
    RGBAColor = 4,
    Mask = 5,
    ShaderShuffle = 9,
    FileIdentification = 10,
    PointIdentification = 11,
};
}

class RenderAction {
public:
    explicit RenderAction(int32_t tag) : tag(tag) {}
    virtual ~RenderAction() = default;
    virtual int32_t kind() const = 0;
    virtual std::string generateCode(const NameList& attributes, const NameList& floats, const NameList& ints,
                                     const NameList& arrays, const NameList& matrices) const = 0;
    virtual std::string generateFunctions(const NameList&, const NameList&, const NameList&, const NameList&,
                                          const NameList&) const
    {
        return std::string();
    }
    int32_t tag;
};

using RenderActionList = std::vector<std::shared_ptr<RenderAction>>;

class PositionFloat : public RenderAction {
public:
    using RenderAction::RenderAction;
    int32_t kind() const override { return RenderActionKind::PositionFloat; }
    std::string generateCode(const NameList& a, const NameList&, const NameList&, const NameList&,
                             const NameList&) const override;
};

class PositionU16 : public RenderAction {
public:
    PositionU16(int32_t x, int32_t y, int32_t z) : RenderAction(6666), scale{x, y, z} {}
    int32_t kind() const override { return RenderActionKind::PositionU16; }
    std::string generateCode(const NameList& a, const NameList& f, const NameList&, const NameList&,
                             const NameList&) const override;
    int32_t scale[3];
};

class StandardColor : public RenderAction {
public:
    StandardColor(int32_t tag, const int32_t attributes[4], const int32_t scales[4], const int32_t biases[4],
                  const float defaults[4], const float scaleValues[4], const float biasValues[4]);
    int32_t kind() const override { return RenderActionKind::StandardColor; }
    std::string generateCode(const NameList& a, const NameList& f, const NameList&, const NameList&,
                             const NameList&) const override;
    int32_t attribute[4], scaleVariable[4], biasVariable[4];
    std::string defaultText[4], scaleText[4], biasText[4];
};

class RGBAColor : public RenderAction {
public:
    RGBAColor(int32_t tag, int32_t attribute, int32_t scaleVariable, int32_t biasVariable, float scale, float bias);
    int32_t kind() const override { return RenderActionKind::RGBAColor; }
    std::string generateCode(const NameList& a, const NameList& f, const NameList&, const NameList&,
                             const NameList&) const override;
    int32_t attribute, scaleVariable, biasVariable;
    std::string scaleText, biasText;
};

class MaskAction : public RenderAction {
public:
    MaskAction(int32_t tag, int32_t attribute, int32_t scaleVariable, int32_t biasVariable, int32_t knotArray,
               int32_t knotCount, float scale, float bias);
    int32_t kind() const override { return RenderActionKind::Mask; }
    std::string generateCode(const NameList& a, const NameList& f, const NameList&, const NameList& arrays,
                             const NameList&) const override;
    int32_t attribute, scaleVariable, biasVariable, knotArray, knotCount;
    std::string scaleText, biasText;
};

class ShaderShuffleAction : public RenderAction {
public:
    explicit ShaderShuffleAction(int32_t threshold) : RenderAction(123456), threshold(threshold) {}
    int32_t kind() const override { return RenderActionKind::ShaderShuffle; }
    std::string generateCode(const NameList&, const NameList& f, const NameList&, const NameList&,
                             const NameList&) const override;
    std::string generateFunctions(const NameList&, const NameList&, const NameList&, const NameList&,
                                  const NameList&) const override;
    int32_t threshold;
};

class FileIdentificationAction : public RenderAction {
public:
    FileIdentificationAction(int32_t attribute, int32_t fileId, uint8_t code)
        : RenderAction(9876), attribute(attribute), fileId(fileId), code(code)
    {
    }
    int32_t kind() const override { return RenderActionKind::FileIdentification; }
    std::string generateCode(const NameList& a, const NameList&, const NameList&, const NameList&,
                             const NameList&) const override;
    int32_t attribute, fileId;
    uint8_t code;
};

class PointIdentificationAction : public RenderAction {
public:
    PointIdentificationAction(int32_t attribute, uint8_t code) : RenderAction(98765), attribute(attribute), code(code)
    {
    }
    int32_t kind() const override { return RenderActionKind::PointIdentification; }
    std::string generateCode(const NameList& a, const NameList&, const NameList&, const NameList&,
                             const NameList&) const override;
    int32_t attribute;
    uint8_t code;
};

// Mask test over n ascending knots packed four to a vec4 (KVTR::generateMaskTest).
void generateMaskTest(const std::string& value, const std::string& knots, const std::string& index, int32_t n,
                      std::string& out);
void generateBinarySearch(const std::string& value, const std::string& knots, const std::string& index,
                          int32_t start, int32_t count, std::string& out, int level);

bool renderActionsEqual(const RenderAction& a, const RenderAction& b);
bool renderActionListsEqual(const RenderActionList& a, const RenderActionList& b);

struct FloatVariable {
    int32_t id = 0;
    float value = 0;
    uint8_t kind = 0;   // 0 every draw, 1 when pending, 2 a constant in the text
};
struct IntVariable {
    int32_t id = 0;
    int32_t value = 0;
    uint8_t kind = 0;
};
struct ArrayVariable {
    int32_t id = 0;
    std::vector<float> values;
    bool flag = true;
    uint8_t kind = 0;
};
struct MatrixVariable {
    int32_t id = 0;
    float values[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    uint8_t kind = 0;
};

class NodeAction {
public:
    virtual ~NodeAction() = default;
    virtual bool apply(std::vector<FloatVariable>& floats, uint8_t nodeBits, const double nodeOffset[3]) const = 0;
    virtual int32_t kind() const = 0;
};
using NodeActionList = std::vector<std::shared_ptr<NodeAction>>;

// bias += scale x node offset[component]: biases of position inputs follow the
// node's local origin.
class TranslateBias : public NodeAction {
public:
    TranslateBias(int32_t scale, int32_t bias, uint32_t component) : component(component), scale(scale), bias(bias) {}
    bool apply(std::vector<FloatVariable>& floats, uint8_t nodeBits, const double nodeOffset[3]) const override;
    int32_t kind() const override { return 0; }
    uint32_t component;
    int32_t scale, bias;
};

class ShiftScalePositionU16 : public NodeAction {
public:
    ShiftScalePositionU16(int32_t x, int32_t y, int32_t z) : scale{x, y, z} {}
    bool apply(std::vector<FloatVariable>& floats, uint8_t nodeBits, const double nodeOffset[3]) const override;
    int32_t kind() const override { return 1; }
    int32_t scale[3];
};

} // namespace KVTR

namespace Render {

struct PointCloudShaderVariables {
    std::vector<KVTR::FloatVariable> floats;
    std::vector<KVTR::IntVariable> ints;
    std::vector<KVTR::ArrayVariable> arrays;
    std::vector<KVTR::MatrixVariable> matrices;
    int32_t shuffleVariable = -1;
    int32_t inputFileIdAttribute = -1;
    int32_t filePointIdAttribute = -1;
    uint8_t inputFileIdCode = 0;
    uint8_t filePointIdCode = 0;

    int32_t nextFreeId() const;
    void sortById();
    void enableShaderShuffle(KVTR::RenderActionList& actions, bool& changed);
    void disableShaderShuffle(KVTR::RenderActionList& actions, bool& changed);
    void clear() { *this = PointCloudShaderVariables(); }
};

} // namespace Render
