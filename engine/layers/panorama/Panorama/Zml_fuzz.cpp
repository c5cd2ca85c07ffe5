// .zml panorama containers come from image servers: sizes, LZMA and zlib
// payloads are all outside data.
#include <string>

#include "Panorama/PanoDefinition.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text, message;
    if (Pano::unwrapZml(data, size, text, message)) {
        Pano::PanoDefinition definition;
        Pano::parseDefinition(text, definition, message);
    }
    return 0;
}
