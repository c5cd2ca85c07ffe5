#include "PointCloud/ShaderConfig.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "Tarv/EngineLog.h"

namespace Render {

bool PointCloudColorConfig::operator==(const PointCloudColorConfig& o) const
{
    return colorTableInterpolation == o.colorTableInterpolation && colorFlags == o.colorFlags &&
           std::equal(colorTableScale, colorTableScale + 4, o.colorTableScale) &&
           std::equal(colorTableOffset, colorTableOffset + 4, o.colorTableOffset) &&
           std::equal(colorMatrix, colorMatrix + 16, o.colorMatrix) && colorTable == o.colorTable &&
           hasColorTable == o.hasColorTable && brightness == o.brightness && contrast == o.contrast;
}

void PointCloudRenderOptions::finishShaderVariables(PointCloudShaderVariables& variables,
                                                    KVTR::RenderActionList& actions, KVTR::NodeActionList&,
                                                    bool& changed) const
{
    if (fadingDisabled)
        variables.disableShaderShuffle(actions, changed);
    else
        variables.enableShaderShuffle(actions, changed);
}

namespace {

// Code of the reduced M96 position element, which the render buffers do not
// support: the size functions refuse any list holding one.
constexpr uint8_t kPcsReducedM96Code = 22;

bool pcsHasReducedM96(const KVTR::RenderAttributeList& list)
{
    for (const KVTR::RenderAttribute& r : list)
        if (r.code == kPcsReducedM96Code)
            return true;
    return false;
}

// Float and int variables: the value is part of the text when the kind is 2.
template <typename Variable>
bool pcsSameScalars(const std::vector<Variable>& a, const std::vector<Variable>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].id != b[i].id || a[i].kind != b[i].kind || (a[i].kind == 2 && a[i].value != b[i].value))
            return false;
    return true;
}

// Mask arrays: the knot values are part of the text when the array's kind is
// 2; the declared length (vec4 entries) always is.
bool pcsSameArrays(const std::vector<KVTR::ArrayVariable>& a, const std::vector<KVTR::ArrayVariable>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].id != b[i].id || a[i].kind != b[i].kind ||
            (a[i].values.size() + 3) / 4 != (b[i].values.size() + 3) / 4)
            return false;
        if (a[i].kind == 2 && a[i].values != b[i].values)
            return false;
    }
    return true;
}

bool pcsSameMatrices(const std::vector<KVTR::MatrixVariable>& a, const std::vector<KVTR::MatrixVariable>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].id != b[i].id || a[i].kind != b[i].kind)
            return false;
        if (a[i].kind == 2 && std::memcmp(a[i].values, b[i].values, sizeof a[i].values) != 0)
            return false;
    }
    return true;
}

} // namespace

uint32_t PointCloudShaderConfig::renderStride() const
{
    if (pcsHasReducedM96(attributes)) {
        Tarv::printMessage(Tarv::LogError, nullptr, "getElementSize : reduced m96 not yet implemented!");
        return 0;
    }
    uint32_t stride = 0;
    for (const KVTR::RenderAttribute& r : attributes)
        stride += KVTR::renderAttributeSize(r.code);
    return stride;
}

uint32_t PointCloudShaderConfig::renderPadding() const
{
    if (pcsHasReducedM96(attributes)) {
        Tarv::printMessage(Tarv::LogError, nullptr, "getElementSize : reduced m96 not yet implemented!");
        return 0;
    }
    const uint32_t s = renderStride();
    uint32_t largest = 0;
    for (const KVTR::RenderAttribute& r : attributes)
        largest = std::max(largest, KVTR::renderAttributeSize(r.code));
    const uint32_t b = std::min<uint32_t>(4, largest);
    if (b == 0 || s % b == 0)
        return 0;
    return b - s % b;
}

uint32_t PointCloudShaderConfig::bufferEndPadding() const
{
    static std::atomic<bool> reported{false};
    if (pcsHasReducedM96(attributes) && !reported.exchange(true))
        Tarv::printMessage(Tarv::LogError, nullptr, "getBufferEndBytePadding : Reduced M96 not yet implemented!");
    return 0;
}

bool PointCloudRenderOptions::sameProgram(const PointCloudRenderOptions& o) const
{
    return color.colorFlags == o.color.colorFlags && geometricFilter.sameLayout(o.geometricFilter) &&
           draw.pointMode == o.draw.pointMode && draw.pointStyle == o.draw.pointStyle &&
           draw.screenSelectionTransparency == o.draw.screenSelectionTransparency &&
           fadingDisabled == o.fadingDisabled && identificationMode == o.identificationMode;
}

bool PointCloudShaderConfig::sameProgram(const PointCloudShaderConfig& o) const
{
    if (attributes.size() != o.attributes.size())
        return false;
    for (size_t i = 0; i < attributes.size(); ++i)
        if (attributes[i].id != o.attributes[i].id || attributes[i].sourceIndex != o.attributes[i].sourceIndex ||
            attributes[i].code != o.attributes[i].code)
            return false;
    return pcsSameScalars(variables.floats, o.variables.floats) && pcsSameScalars(variables.ints, o.variables.ints) &&
           pcsSameArrays(variables.arrays, o.variables.arrays) &&
           pcsSameMatrices(variables.matrices, o.variables.matrices) &&
           KVTR::renderActionListsEqual(renderActions, o.renderActions) && options.sameProgram(o.options);
}

} // namespace Render
