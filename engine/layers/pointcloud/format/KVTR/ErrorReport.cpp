#include "KVTR/ErrorReport.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

namespace KVTR {

namespace {

thread_local ErrorSink tErrorSink;

constexpr size_t kBufferSize = 65536;

bool isTrailingSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

ErrorSink setErrorSink(ErrorSink sink)
{
    ErrorSink previous = std::move(tErrorSink);
    tErrorSink = std::move(sink);
    return previous;
}

void reportError(int32_t level, const char* prefixFormat, const char* function, const char* format, ...)
{
    (void)level;
    std::unique_ptr<char[]> buffer(new char[kBufferSize]);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int prefix = std::snprintf(buffer.get(), kBufferSize, prefixFormat, function ? function : "");
#pragma GCC diagnostic pop
    if (prefix < 0)
        prefix = 0;
    if (static_cast<size_t>(prefix) > kBufferSize - 1)
        prefix = kBufferSize - 1;
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer.get() + prefix, kBufferSize - prefix, format, args);
    va_end(args);
    size_t length = std::strlen(buffer.get());
    while (length > 0 && isTrailingSpace(buffer[length - 1]))
        --length;
    forwardReport(std::string(buffer.get(), length));
}

void forwardReport(const std::string& text)
{
    if (tErrorSink)
        tErrorSink(0, text);
    else
        std::fwrite(text.data(), 1, text.size(), stderr);
}

} // namespace KVTR
