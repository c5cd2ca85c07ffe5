// Scene-graph binary tiles from outside: counts, lengths, images and nesting
// must be checked against the bytes; a parsed tile is activated and queried.

#include "OSGB/OSGBLoader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Map2D::TileRequest request;
    OSGB::OSGBLoader loader(request, nullptr, nullptr);
    if (loader.parse(data, size) == 1) {
        const double origin[3] = {1, 2, 100}, direction[3] = {0.01, 0.02, -1};
        double hit[3], normal[3];
        loader.intersectRay(origin, direction, hit, normal);
        loader.activate();
        loader.intersectRay(origin, direction, hit, normal);
        loader.reset();
    }
    return 0;
}
