// GeoJSON documents from outside: any text converts or fails with a message,
// and whatever converts reads back as a blob.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Features/FeatureData.h"
#include "Features/GeoJsonReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string blob, error, crs;
    std::vector<std::string> leftOut;
    Features::GeoJsonReader::Options options;
    options.idScope = "f1";
    options.crs = &crs;
    options.warnings = &leftOut;
    if (!Features::GeoJsonReader::convertText(reinterpret_cast<const char*>(data), size, blob, error, options)) {
        if (error.empty())
            std::abort();  // a failure always names its cause
        return 0;
    }
    for (const std::string& line : leftOut)
        if (line.empty())
            std::abort();  // a part left out is named
    Features::FeatureData features;
    if (!features.readBlob(reinterpret_cast<const uint8_t*>(blob.data()), blob.size()))
        std::abort();  // the writer's blobs are always readable
    features.checkHierarchy();
    features.updateBoundsAndOrigin();
    features.prepareRootFeatures(nullptr);
    features.rebuildGeometry(nullptr);
    return 0;
}
