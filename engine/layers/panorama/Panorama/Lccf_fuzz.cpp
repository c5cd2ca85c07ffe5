// Cube-face depth chunks are files from image servers.
#include "Panorama/PexloFaceReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Pano::PexloFaceReader reader;
    if (!reader.decode(data, size))
        return 0;
    const int32_t n = reader.gridSize();
    double point[3] = {0, 0, 0};
    for (int32_t i = 0; i < n && i < 64; ++i)
        reader.pointAt(i, n - 1 - i, point);
    reader.pointAtFaceCoordinates(0.5, 0.5, point);
    reader.pointAtFaceCoordinates(1.0, 0.5, point);
    return 0;
}
