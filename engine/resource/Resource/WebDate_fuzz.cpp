// Dates of HTTP headers (Date, Expires, Last-Modified) come from any server:
// any text reads as a time or as unreadable, and a time read formats again.
#include "Resource/WebSource.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const int64_t t = Resource::parseHttpDate(text);
    if (t < -1)
        std::abort();
    if (t >= 0 && Resource::formatHttpDate(t).empty())
        std::abort();
    return 0;
}
