#pragma once

// Process-wide message routes of the filter graph. Running graphs report
// through three printf-style callbacks that the engine core points at its
// log; messages about a JSON description go to a text sink of their own.
// (The description sink is declared with the description reader.)
// Every message starts with "(FilterGraph) Error: ", "... Warning: " or
// "... Info: " and ends with a line feed.

namespace Tarv {
namespace FilterGraph {

using LogCallback = void (*)(const char* format, ...);

// A null argument stores a callback that does nothing.
void setLogCallbacks(LogCallback information, LogCallback warning, LogCallback error);

void logInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logError(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace FilterGraph
} // namespace Tarv
