// glTF and GLB files from outside: the document readers and the model's load
// step (scene walk, buffer checks, vertex preparation) must refuse or skip
// whatever they cannot use, never read past their data.

#include "Model/GltfData.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first byte picks text or binary reading, the rest is the file.
    if (size < 1)
        return 0;
    Model::GltfData model((data[0] & 1) != 0);
    model.setZUp((data[0] & 2) != 0);
    if (model.process(data + 1, size - 1, "fuzz/model.gltf", nullptr)) {
        model.setAnimationTime(0, 0.5);
        model.applyAnimation(0.5);
        Json::Value asset;
        model.describeAsset(asset);
    }
    return 0;
}
