#include "Foundation/Clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <thread>

namespace {

using Foundation::Clock;

TEST(Clock, InitializeSetsFrequencyAndStart)
{
    Clock::initialize();
    EXPECT_GT(Clock::frequency, 0);
    EXPECT_GT(Clock::startMilliseconds, 0);
    EXPECT_GE(Clock::nowMilliseconds(), Clock::startMilliseconds);
}

TEST(Clock, MillisecondsAndMicrosecondsAdvanceTogether)
{
    Clock::initialize();
    const int64_t ms0 = Clock::nowMilliseconds();
    const int64_t us0 = Clock::nowMicroseconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int64_t ms1 = Clock::nowMilliseconds();
    const int64_t us1 = Clock::nowMicroseconds();
    EXPECT_GE(ms1 - ms0, 20);
    EXPECT_GE(us1 - us0, 20000);
    // the same counter: the millisecond value is the microsecond one cut, not rounded
    EXPECT_LE(ms1, Clock::nowMicroseconds() / 1000);
}

TEST(Clock, ElapsedStartsNearZeroAndGrows)
{
    const int64_t first = Clock::elapsedMicroseconds();
    EXPECT_GE(first, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(Clock::elapsedMicroseconds() - first, 5000);
    EXPECT_GT(Clock::counterMicroseconds(), 0u);
}

TEST(Clock, UtcEpochDiffersFromLocalByTheOffset)
{
    struct Zone {
        const char* tz;
        int64_t utcMinusLocalSeconds;  // for a zone without daylight saving
    };
    const Zone zones[] = {{"UTC0", 0}, {"XST-2", -7200}, {"YST5", 5 * 3600}};
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    for (const Zone& z : zones) {
        setenv("TZ", z.tz, 1);
        tzset();
        const int64_t local = Clock::localEpochMilliseconds();
        const int64_t utc = Clock::utcEpochMilliseconds();
        EXPECT_NEAR(static_cast<double>(utc - local), z.utcMinusLocalSeconds * 1000.0, 2000.0) << z.tz;
        EXPECT_NEAR(static_cast<double>(local), std::time(nullptr) * 1000.0, 2000.0);
    }
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

} // namespace
