#include "PointCloud/ShaderConfig.h"

#include <algorithm>
#include <cstring>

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

uint32_t PointCloudShaderConfig::renderStride() const
{
    uint32_t stride = 0;
    for (const KVTR::RenderAttribute& r : attributes)
        stride += KVTR::renderAttributeSize(r.code);
    return stride;
}

uint32_t PointCloudShaderConfig::renderPadding() const
{
    const uint32_t s = renderStride();
    uint32_t largest = 0;
    for (const KVTR::RenderAttribute& r : attributes)
        largest = std::max(largest, KVTR::renderAttributeSize(r.code));
    const uint32_t b = std::min<uint32_t>(4, largest);
    if (b == 0 || s % b == 0)
        return 0;
    return b - s % b;
}

bool PointCloudShaderConfig::sameProgram(const PointCloudShaderConfig& o) const
{
    if (attributes.size() != o.attributes.size())
        return false;
    for (size_t i = 0; i < attributes.size(); ++i)
        if (attributes[i].id != o.attributes[i].id || attributes[i].sourceIndex != o.attributes[i].sourceIndex ||
            attributes[i].code != o.attributes[i].code)
            return false;
    auto sameFloats = [](const auto& a, const auto& b) {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i].id != b[i].id || a[i].kind != b[i].kind || (a[i].kind == 2 && a[i].value != b[i].value))
                return false;
        return true;
    };
    if (!sameFloats(variables.floats, o.variables.floats) || variables.arrays.size() != o.variables.arrays.size() ||
        variables.ints.size() != o.variables.ints.size() || variables.matrices.size() != o.variables.matrices.size())
        return false;
    for (size_t i = 0; i < variables.arrays.size(); ++i)
        if (variables.arrays[i].values.size() != o.variables.arrays[i].values.size())
            return false;
    return KVTR::renderActionListsEqual(renderActions, o.renderActions) &&
           options.color.colorFlags == o.options.color.colorFlags &&
           options.draw.pointMode == o.options.draw.pointMode &&
           options.geometricFilter.sameLayout(o.options.geometricFilter);
}

} // namespace Render
