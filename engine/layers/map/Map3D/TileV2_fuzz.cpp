// Tile v2 files from outside: header sizes, the zlib body, every record and
// its counts must be checked against the data; a parsed tile is also
// measured and queried as its owners would.

#include "Map3D/Tile3Dv2Loader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Map2D::TileRequest request;
    request.lod = 1;
    const double box[4] = {-20037508.342789244, -20037508.342789244, 20037508.342789244, 20037508.342789244};
    for (int i = 0; i < 4; ++i)
        request.box[i] = box[i];
    const bool flags = size > 0 && (data[size - 1] & 1);
    Map3D::Tile3Dv2Loader loader(request, flags, true, flags ? 0.001 : 0.0, !flags);
    if (loader.parse(data, size, "fuzz/tile.v2") == 1) {
        loader.updateBounds();
        loader.activate();
        loader.updateBounds();
        const double origin[3] = {0, 0, 1e7}, direction[3] = {0.01, 0.02, -1};
        double hit[3], normal[3];
        loader.intersectRay(origin, direction, hit, normal);
        loader.reset();
    }
    return 0;
}
