// Navigation answers are XML from outside services.
#include <string>

#include "Panorama/PanoNavigation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Pano::MTransNavigation navigation;
    navigation.readAnswer(std::string(reinterpret_cast<const char*>(data), size));
    const double origin[3] = {0, 0, 0}, east[3] = {1, 0, 0};
    Pano::PanoNavigationRecord record;
    navigation.findNearest(origin, record);
    navigation.findNext(origin, east, 0.5, 1, 1000, record);
    return 0;
}
