#include "Cfd/BramletData.h"

#include <algorithm>

namespace Render {

CFDLighting::CFDLighting(const CFDLighting& other)
{
    *this = other;
}

CFDLighting& CFDLighting::operator=(const CFDLighting& other)
{
    if (this == &other)
        return *this;
    std::vector<CFDLight> copy;
    copy.reserve(other.lights.size());
    copy.insert(copy.end(), other.lights.begin(), other.lights.end());
    lights.swap(copy);
    std::copy(other.ambientColor, other.ambientColor + 4, ambientColor);
    std::copy(other.diffuseColor, other.diffuseColor + 4, diffuseColor);
    std::copy(other.specularColor, other.specularColor + 4, specularColor);
    specularExponent = other.specularExponent;
    lightCount = other.lightCount;
    std::copy(other.boundsMin, other.boundsMin + 3, boundsMin);
    std::copy(other.boundsMax, other.boundsMax + 3, boundsMax);
    environmentParam1 = other.environmentParam1;
    environmentParam2 = other.environmentParam2;
    sceneScale = other.sceneScale;
    return *this;
}

} // namespace Render

BramletData::BramletData(CFD::CFDLayer* owner) : layer(owner) {}
