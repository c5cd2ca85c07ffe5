// Fuzz target: oblique image description replies.
#include <cstddef>
#include <cstdint>

#include "TileService/BlomObliqueServiceLayer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Blom::FindOblique description(0, 0);
    if (description.parse(reinterpret_cast<const char*>(data), size) == 1) {
        for (const Blom::ObliqueImage& image : description.images) {
            double column, row, x, y;
            image.groundToPixel(0.5, -0.5, column, row);
            image.pixelToGround(column, row, x, y);
        }
    }
    return 0;
}
