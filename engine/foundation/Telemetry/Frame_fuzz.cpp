// Feeds arbitrary bytes to the viewer-side frame parser as a stream of frames.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Telemetry/Frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Telemetry::ParsedFrame frame;
    std::string error;
    size_t pos = 0;
    while (pos < size) {
        const long n = Telemetry::parseFrame(data + pos, size - pos, frame, &error);
        if (n <= 0)
            break;
        if (static_cast<size_t>(n) > size - pos || frame.length != static_cast<uint32_t>(n))
            __builtin_trap();
        for (const Telemetry::ParsedRecord& r : frame.records)
            if (r.name.size() >= Telemetry::kNameFieldSize)
                __builtin_trap();
        pos += static_cast<size_t>(n);
    }
    return 0;
}
