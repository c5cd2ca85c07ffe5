// The WFS answers (image metadata and recordings) are GML from an outside service.
#include <string>
#include <vector>

#include "Panorama/CyclomediaWfs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    std::string message;
    Pano::CyclomediaImagePosition position;
    Pano::readCyclomediaImageInfo(text, size, position, message);
    std::vector<Pano::CyclomediaRecording> recordings;
    Pano::readCyclomediaRecordings(text, size, recordings, message);
    return 0;
}
