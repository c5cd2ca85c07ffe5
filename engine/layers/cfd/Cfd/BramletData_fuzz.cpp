// Any bytes as a CFD scene file: the loader must stay inside them, build
// every object and run its animation without faults.
#include <cstddef>
#include <cstdint>

#include "Cfd/BramletData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CFD::SceneOwner owner;
    CFD::BramletData scene(&owner);
    if (!scene.load(data, size))
        return 0;
    for (int i = 0; i < 3; ++i)
        if (scene.stepScene())
            scene.applyAll();
    scene.updateViewAll();
    scene.resetAll();
    scene.applyAll();
    return 0;
}
