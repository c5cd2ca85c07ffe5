#pragma once

namespace Tarv {

// Levels of the engine log; any other value counts as an error.
enum LogLevel : int { LogInfo = 1, LogWarning = 2, LogError = 3 };

// Receives every engine log line (source prefix included, trailing white space
// removed) besides the standard output. Null: standard output only.
using LogCallback = void (*)(int level, const char* text);
void setLogCallback(LogCallback callback);

// Whether the lines also go to the standard output (on by default). A
// library that hosts the engine turns it off and takes the lines through its
// callback: the host's standard output is the host's.
void setStandardOutputLog(bool on);

// The engine's one log function, safe from any thread: one line per call,
// "(kTerraSDK) <level>: [source - ]text". Returns the characters printed
// (0 while the standard output is off).
int printMessage(int level, const char* source, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

} // namespace Tarv
