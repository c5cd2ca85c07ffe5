#include "Foundation/Log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

#include "Utils/ClassicNumbers.h"

namespace Foundation {
namespace Log {
namespace {

std::mutex& sinkMutex()
{
    static std::mutex m;
    return m;
}

Sink& sinkSlot()
{
    static Sink s;
    return s;
}

} // namespace

void setSink(Sink sink)
{
    std::lock_guard<std::mutex> lock(sinkMutex());
    sinkSlot() = std::move(sink);
}

void print(int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text;
    {
        // Numbers with a full stop also in a host that runs with a
        // decimal comma.
        const Tarv::Utils::ClassicNumbers fullStop;
        va_list copy;
        va_copy(copy, args);
        const int n = std::vsnprintf(nullptr, 0, format, copy);
        va_end(copy);
        if (n > 0) {
            std::vector<char> buffer(static_cast<size_t>(n) + 1);
            std::vsnprintf(buffer.data(), buffer.size(), format, args);
            text.assign(buffer.data(), static_cast<size_t>(n));
        }
    }
    va_end(args);

    std::lock_guard<std::mutex> lock(sinkMutex());
    if (sinkSlot()) {
        sinkSlot()(level, text);
        return;
    }
    const char* tag = level == Information ? "info" : level == Warning ? "warning" : "error";
    std::fprintf(stderr, "[engine %s] %s\n", tag, text.c_str());
}

} // namespace Log
} // namespace Foundation
