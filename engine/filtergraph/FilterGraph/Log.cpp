#include "FilterGraph/Log.h"

#include <cstdarg>
#include <cstdio>

namespace Tarv {
namespace FilterGraph {

namespace {
void silent(const char*, ...) {}
LogCallback gInfo = silent;
LogCallback gWarning = silent;
LogCallback gError = silent;

void forward(LogCallback callback, const char* format, va_list args)
{
    // The callbacks take a format; hand them the finished text so that a
    // callback never re-reads the caller's arguments.
    char buffer[2048];
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    callback("%s", buffer);
}
} // namespace

void setLogCallbacks(LogCallback information, LogCallback warning, LogCallback error)
{
    gInfo = information ? information : silent;
    gWarning = warning ? warning : silent;
    gError = error ? error : silent;
}

void logInfo(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    forward(gInfo, format, args);
    va_end(args);
}

void logWarning(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    forward(gWarning, format, args);
    va_end(args);
}

void logError(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    forward(gError, format, args);
    va_end(args);
}

} // namespace FilterGraph
} // namespace Tarv
