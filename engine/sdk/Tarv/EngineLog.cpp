#include "Tarv/EngineLog.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Utils/ClassicNumbers.h"

namespace Tarv {

namespace {
std::atomic<LogCallback> gLogCallback{nullptr};
std::atomic<bool> gStandardOutputLog{true};

const char* levelLabel(int level)
{
    switch (level) {
    case LogInfo: return "Info   ";
    case LogWarning: return "Warning";
    default: return "Error  ";
    }
}
} // namespace

void setLogCallback(LogCallback callback)
{
    gLogCallback.store(callback);
}

void setStandardOutputLog(bool on)
{
    gStandardOutputLog.store(on);
}

int printMessage(int level, const char* source, const char* format, ...)
{
    char buffer[8192];
    size_t used = 0;
    if (source) {
        const int n = std::snprintf(buffer, sizeof buffer, "%s - ", source);
        used = n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof buffer - 1);
    }
    va_list args;
    va_start(args, format);
    {
        // Numbers with a full stop also in a host that runs with a
        // decimal comma: "(1,5, 2)" would read as three.
        const Utils::ClassicNumbers fullStop;
        std::vsnprintf(buffer + used, sizeof buffer - used, format, args);
    }
    va_end(args);
    buffer[sizeof buffer - 1] = '\0';

    size_t length = std::strlen(buffer);
    while (length > 0 && std::isspace(static_cast<unsigned char>(buffer[length - 1])))
        --length;
    buffer[length] = '\0';

    if (LogCallback callback = gLogCallback.load())
        callback(level, buffer);
    if (!gStandardOutputLog.load())
        return 0;
    return std::printf("(kTerraSDK) %s: %s\r\n", levelLabel(level), buffer);
}

} // namespace Tarv
