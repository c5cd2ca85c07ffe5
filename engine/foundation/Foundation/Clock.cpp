#include "Foundation/Clock.h"

#include <chrono>
#include <ctime>
#include <mutex>

namespace Foundation {

int64_t Clock::frequency = 0;
int64_t Clock::startMilliseconds = 0;

namespace {

using Counter = std::chrono::steady_clock;

int64_t readCounter()
{
    return static_cast<int64_t>(Counter::now().time_since_epoch().count());
}

int64_t readFrequency()
{
    return static_cast<int64_t>(Counter::period::den / Counter::period::num);
}

} // namespace

void Clock::initialize()
{
    frequency = readFrequency();
    startMilliseconds = nowMilliseconds();
}

int64_t Clock::nowMilliseconds()
{
    if (frequency == 0)
        return 0;  // not initialised
    return static_cast<int64_t>(static_cast<double>(readCounter()) / static_cast<double>(frequency) * 1000.0);
}

int64_t Clock::nowMicroseconds()
{
    if (frequency == 0)
        return 0;
    return static_cast<int64_t>(static_cast<double>(readCounter()) * 1000000.0 / static_cast<double>(frequency));
}

int64_t Clock::localEpochMilliseconds()
{
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    return static_cast<int64_t>(std::mktime(&parts)) * 1000;
}

int64_t Clock::utcEpochMilliseconds()
{
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    parts.tm_isdst = 0;  // read the UTC fields back as plain local standard time
    return static_cast<int64_t>(std::mktime(&parts)) * 1000;
}

uint64_t Clock::counterMicroseconds()
{
    static const double freq = static_cast<double>(readFrequency());
    return static_cast<uint64_t>(static_cast<double>(readCounter()) * 1000000.0 / freq);
}

int64_t Clock::elapsedMicroseconds()
{
    static const uint64_t first = counterMicroseconds();
    return static_cast<int64_t>(counterMicroseconds() - first);
}

} // namespace Foundation
