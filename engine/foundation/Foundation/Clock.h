#pragma once

#include <cstdint>

namespace Foundation {

// The engine's time source: a monotonic counter for profiling, animation,
// command recording and cache ages, plus calendar time in milliseconds.
// initialize() must run before nowMilliseconds/nowMicroseconds.
class Clock {
public:
    static void initialize();

    static int64_t nowMilliseconds();
    static int64_t nowMicroseconds();
    static int64_t localEpochMilliseconds();
    // Epoch time shifted by the local offset from UTC (gmtime read back as
    // local time); the HTTP cache ages are kept in this time.
    static int64_t utcEpochMilliseconds();
    // Independent of initialize(): its frequency is read once on first use.
    static uint64_t counterMicroseconds();
    // counterMicroseconds() since its first call in the process.
    static int64_t elapsedMicroseconds();

    static int64_t frequency;          // counts per second
    static int64_t startMilliseconds;  // nowMilliseconds() at initialize()
};

} // namespace Foundation
