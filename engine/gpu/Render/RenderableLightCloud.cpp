#include "Render/RenderableLightCloud.h"

#include <algorithm>

namespace Render {

RenderableLightCloud::RenderableLightCloud(int32_t cloudType, const double color[4], const double specular[4])
    : type(cloudType)
{
    stateFlags &= ~kReady;
    renderReasonMask = 0xC000u;  // light accumulation and light fog
    renderableType = kKind;
    std::copy(color, color + 4, defaultColor);
    std::copy(specular, specular + 4, defaultSpecularColor);
}

} // namespace Render
