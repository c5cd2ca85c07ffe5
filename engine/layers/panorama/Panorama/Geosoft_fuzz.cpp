// Navigation files of the spherical panoramas are text from image servers.
#include <string>
#include <vector>

#include "Panorama/GeosoftPano.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> columns;
    std::vector<Pano::GeosoftImageRecord> records;
    Pano::parseGeosoftNavigation(data, size, columns, records);
    return 0;
}
