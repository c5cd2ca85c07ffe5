// Navigation cells are JSON files from image servers.
#include <string>

#include "Panorama/EniroPano.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Pano::EniroNavigation navigation("cells/", 1);
    navigation.parseCell(std::string(reinterpret_cast<const char*>(data), size), Pano::eniroCellOf(12.3, 55.5));
    const double origin[3] = {0, 0, 0}, east[3] = {1, 0, 0};
    Pano::PanoNavigationRecord record;
    navigation.findNext(origin, east, 0.5, 0, 1000, record);
    return 0;
}
