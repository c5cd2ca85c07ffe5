// Feature blobs from outside: any bytes must end in a result, never a crash,
// a read outside the arrays or an allocation beyond what the bytes can hold.
#include <cstddef>
#include <cstdint>

#include "Features/FeatureData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Features::FeatureData features;
    if (features.readBlob(data, size)) {
        features.checkHierarchy();
        features.updateBoundsAndOrigin();
        features.prepareRootFeatures(nullptr);
        features.rebuildGeometry(nullptr);
    }
    return 0;
}
