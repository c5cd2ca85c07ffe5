#pragma once

#include <functional>
#include <string>

namespace Foundation {

// The engine log as seen from the foundation: the engine core installs its
// sink at start-up (levels 1 information, 2 warning, anything else error);
// until then lines go to stderr so nothing is lost in tools and tests.
namespace Log {

enum Level : int { Information = 1, Warning = 2, Error = 3 };

using Sink = std::function<void(int level, const std::string& text)>;

// An empty sink restores the stderr default.
void setSink(Sink sink);
void print(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

} // namespace Log
} // namespace Foundation
