#include "FilterGraph/Log.h"

#include "RenderCore/Types.h"

#include <cstdarg>

namespace Tarv {
namespace FilterGraph {

namespace {
void silent(const char*, ...) {}
LogCallback gInfo = silent;
LogCallback gWarning = silent;
LogCallback gError = silent;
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
    RenderCore::forwardLog(gInfo, format, args);
    va_end(args);
}

void logWarning(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    RenderCore::forwardLog(gWarning, format, args);
    va_end(args);
}

void logError(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    RenderCore::forwardLog(gError, format, args);
    va_end(args);
}

} // namespace FilterGraph
} // namespace Tarv
