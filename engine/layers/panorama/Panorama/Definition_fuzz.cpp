// Panorama definitions and navigation answers are XML from outside servers.
#include <string>

#include "Panorama/PanoDefinition.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Pano::PanoDefinition definition;
    std::string message;
    Pano::parseDefinition(std::string(reinterpret_cast<const char*>(data), size), definition, message);
    return 0;
}
