#pragma once

// The one error report of the point-cloud decoders: a fixed prefix naming the
// reporting function, then the message, to the thread's sink or, without one,
// to the standard error stream (no line break added).

#include <cstdint>
#include <functional>
#include <string>

namespace KVTR {

// The prefix every decoder passes: the function name right-aligned in 30.
constexpr const char* kErrorPrefix = "KVTR Error   - %30.30s  : ";

using ErrorSink = std::function<void(int32_t code, const std::string& text)>;

// Installs (or, with an empty sink, removes) the calling thread's sink and
// returns the previous one. Nothing in the engine installs one; tests and
// hosts that want the reports in their own log do.
ErrorSink setErrorSink(ErrorSink sink);

// Passes a report made elsewhere (on a thread that shared the work) to the
// calling thread's sink, or to the standard error stream.
void forwardReport(const std::string& text);

void reportError(int32_t level, const char* prefixFormat, const char* function, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

} // namespace KVTR
