#include "PerfLogger/PerfLogger.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "Foundation/Clock.h"
#include "Net/TestLoopback.h"
#include "Threading/Thread.h"

namespace {

using namespace std::chrono_literals;
using PerfLogger::Entry;
using PerfLogger::Logger;

uint32_t u32(const uint8_t* p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

Entry fromWire(const uint8_t* p)
{
    return Entry{u32(p), u32(p + 4), u32(p + 8), u32(p + 12)};
}

uint32_t expectedThreadHash()
{
    uint32_t id = Threading::Platform::Thread::currentThreadId();
    uint64_t h = 14695981039346656037ull;
    for (int i = 0; i < 4; ++i) {
        h ^= (id >> (8 * i)) & 0xFF;
        h *= 1099511628211ull;
    }
    return static_cast<uint32_t>(h);
}

template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 5000ms)
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred())
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return pred();
}

// Collects the entries handed to the callback of callback mode.
std::vector<Entry>* collected = nullptr;
std::mutex collectedMutex;
void collect(const void* entry, int length)
{
    ASSERT_EQ(length, 16);
    std::lock_guard<std::mutex> lock(collectedMutex);
    Entry e;
    std::memcpy(&e, entry, sizeof e);
    collected->push_back(e);
}

TEST(PerfLogger, OffWithoutHostOrCallback)
{
    Logger logger;
    logger.start("", 0, false);
    EXPECT_FALSE(logger.running());
    EXPECT_FALSE(logger.enabled());
    logger.recordValue(5, 1);
    logger.counter(6, 1);
    EXPECT_EQ(logger.writeCount(), 0u);
}

TEST(PerfLogger, ValuePlacementOfTheThreeRecorders)
{
    Logger logger;
    std::vector<Entry> got;
    collected = &got;
    logger.setEntryCallback(&collect);
    logger.start("", 0, true);
    ASSERT_TRUE(logger.running());
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(collectedMutex);
        return got.size() == 5;
    }));  // the build information
    const uint32_t before = static_cast<uint32_t>(Foundation::Clock::elapsedMicroseconds());
    logger.recordValue(5, 0x0000000100000002ull);
    logger.record(7, 0xAABBCCDD, 42);
    logger.counter(8, 99);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(collectedMutex);
        return got.size() == 8;
    }));
    logger.stop();
    collected = nullptr;

    EXPECT_EQ(got[5].id, 5u);
    EXPECT_EQ(got[5].first, 1u);
    EXPECT_EQ(got[5].second, 2u);
    EXPECT_GE(got[5].time, before);
    EXPECT_EQ(got[6].id, 7u);
    EXPECT_EQ(got[6].first, 0xAABBCCDDu);
    EXPECT_EQ(got[6].second, 42u);
    EXPECT_EQ(got[7].id, 8u);
    EXPECT_EQ(got[7].first, 99u);
    EXPECT_EQ(got[7].second, expectedThreadHash());
}

TEST(PerfLogger, BuildInformationRecords)
{
    Logger logger;
    logger.setEntryCallback(nullptr);
    logger.start("", 0, true);
    logger.stop();  // entries stay in the ring for take()
    // What is left after the thread's last pass; record fresh ones to read.
    const uint64_t base = logger.writeCount();
    logger.sendBuildInfo();
    ASSERT_EQ(logger.writeCount(), base + 5);
    for (uint64_t i = logger.readCount(); i < base; ++i)
        logger.take();
    const Entry e19 = logger.take(), e22 = logger.take(), e20 = logger.take(), e23 = logger.take(),
                e21 = logger.take();
    EXPECT_EQ(e19.id, 19u);
    EXPECT_EQ(e19.first, 0u);
    EXPECT_EQ(e19.second, 0u);
    EXPECT_EQ(e22.id, 22u);
    EXPECT_EQ(e20.id, 20u);
    EXPECT_EQ(e20.first, PerfLogger::kBuildNumber);
    EXPECT_EQ(e23.id, 23u);
    EXPECT_EQ(e23.first, 0xFFFFFFFFu) << "the build's own line is newer than the table: -1";
    EXPECT_EQ(e21.id, 21u);
    const uint64_t rev = static_cast<uint64_t>(e21.first) << 32 | e21.second;
    char text[9] = {};
    for (int i = 0; i < 8; ++i)
        text[i] = static_cast<char>(rev >> (8 * i));
    EXPECT_EQ(std::string(text), std::string(PerfLogger::kSourceRevision).substr(0, 8));
}

TEST(PerfLogger, BranchCodes)
{
    EXPECT_EQ(PerfLogger::branchCode("master"), 0);
    EXPECT_EQ(PerfLogger::branchCode("release/2017.1"), 1);
    EXPECT_EQ(PerfLogger::branchCode("release/2020.1"), 7);
    EXPECT_EQ(PerfLogger::branchCode(PerfLogger::kReleaseLine), -1);
    EXPECT_EQ(PerfLogger::branchCode(""), -1);
}

TEST(PerfLogger, FullRingDropsNewEntries)
{
    Logger logger;
    logger.start("", 0, true);
    logger.stop();  // enabled, nobody reads any more
    while (logger.writeCount() - logger.readCount() < Logger::kRingSize)
        logger.record(1, 0, 0);
    const uint64_t full = logger.writeCount();
    logger.record(1, 0, 0);
    EXPECT_EQ(logger.writeCount(), full);
    logger.take();
    logger.record(1, 0, 0);
    EXPECT_EQ(logger.writeCount(), full + 1);
}

TEST(PerfLogger, TakeWaitsForAnEntry)
{
    Logger logger;
    logger.start("", 0, true);
    logger.stop();
    while (logger.readCount() < logger.writeCount())
        logger.take();
    std::thread writer([&] {
        std::this_thread::sleep_for(20ms);
        logger.record(77, 1, 2);
    });
    const Entry e = logger.take();
    writer.join();
    EXPECT_EQ(e.id, 77u);
}

TEST(PerfLogger, ScopeTimerRecordsElapsedTime)
{
    Logger logger;
    logger.start("", 0, true);
    logger.stop();
    while (logger.readCount() < logger.writeCount())
        logger.take();
    {
        PerfLogger::ScopeTimer timer(33, 4, &logger);
        std::this_thread::sleep_for(3ms);
    }
    const Entry e = logger.take();
    EXPECT_EQ(e.id, 33u);
    EXPECT_GE(e.first, 3000u);
    EXPECT_LT(e.first, 3000000u);
    EXPECT_EQ(e.second, 4u);
}

TEST(PerfLogger, NetworkStreamHoldsTheFirstThousandEntriesInOrder)
{
    // Bound but not listening: the logger's attempts are refused until the
    // collector starts listening on the same socket.
    const int collector = TestLoopback::boundTcp();
    ASSERT_GE(collector, 0);
    const uint16_t port = TestLoopback::localPort(collector);
    Logger logger;
    logger.setRetryTiming(20000, 100000);
    logger.start("127.0.0.1", port, false);
    ASSERT_TRUE(logger.running());
    for (uint32_t i = 0; i < 1100; ++i)
        logger.record(100, i, ~i);
    EXPECT_EQ(logger.writeCount(), 1000u) << "5 build records + 995 of ours; the rest dropped";

    ASSERT_EQ(listen(collector, 4), 0);
    const int peer = TestLoopback::acceptWithin(collector, 5000);
    ASSERT_GE(peer, 0);
    std::vector<uint8_t> bytes(1000 * 16);
    ASSERT_TRUE(TestLoopback::readExactly(peer, bytes.data(), bytes.size(), 5000));
    EXPECT_TRUE(logger.connected());

    const uint32_t order[5] = {19, 22, 20, 23, 21};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(fromWire(&bytes[i * 16]).id, order[i]);
    for (uint32_t i = 0; i < 995; ++i) {
        const uint8_t* p = &bytes[(5 + i) * 16];
        // Golden layout after the time field: id, first, second, little-endian.
        const uint8_t expect[12] = {100, 0, 0, 0,
                                    uint8_t(i), uint8_t(i >> 8), 0, 0,
                                    uint8_t(~i), uint8_t(~i >> 8), 0xFF, 0xFF};
        ASSERT_EQ(std::memcmp(p + 4, expect, 12), 0) << "entry " << i;
    }
    // Nothing else: no framing, no greeting.
    uint8_t extra;
    EXPECT_FALSE(TestLoopback::readExactly(peer, &extra, 1, 50));
    logger.stop();
    EXPECT_FALSE(logger.connected());
    close(peer);
    close(collector);
}

TEST(PerfLogger, RetryBackOffGrowsAndIsCapped)
{
    const int refusing = TestLoopback::boundTcp();
    const uint16_t port = TestLoopback::localPort(refusing);
    Logger logger;
    // A gap is never shorter than its wait, but a loaded machine (or
    // ThreadSanitizer) may make it longer: each gap is held only below what
    // a wrong schedule would give (an immediate first retry left waiting a
    // step, a growth left uncapped: 2, 3 and 4 steps), 90 ms and more above
    // the right one.
    const int64_t step = 100000, cap = 110000;
    logger.setRetryTiming(step, cap);
    logger.start("127.0.0.1", port, false);
    ASSERT_TRUE(eventually([&] { return logger.attemptTimes().size() >= 6; }));
    logger.stop();
    close(refusing);
    const std::vector<int64_t> t = logger.attemptTimes();
    // Gaps after the first failure: ~0, step, then the cap instead of 2, 3 and
    // 4 steps (plus the 1 ms poll).
    const int64_t expect[5] = {0, step, cap, cap, cap};
    const int64_t wrong[5] = {step, 2 * step, 2 * step, 3 * step, 4 * step};
    for (int i = 0; i < 5; ++i) {
        const int64_t gap = t[static_cast<size_t>(i) + 1] - t[static_cast<size_t>(i)];
        EXPECT_GE(gap, expect[i]) << i;
        EXPECT_LT(gap, wrong[i]) << i;
    }
}

TEST(PerfLogger, LostCollectorIsReconnectedAndLaterEntriesArrive)
{
    uint16_t port = 0;
    const int collector = TestLoopback::listeningTcp(port);
    Logger logger;
    logger.setRetryTiming(10000, 10000);
    logger.start("127.0.0.1", port, false);
    int first = TestLoopback::acceptWithin(collector, 5000);
    ASSERT_GE(first, 0);
    uint8_t build[5 * 16];
    ASSERT_TRUE(TestLoopback::readExactly(first, build, sizeof build, 5000));
    close(first);  // the collector goes away

    // Keep recording until the logger notices, reconnects and delivers.
    int second = -1;
    for (uint32_t i = 0; i < 2000 && second < 0; ++i) {
        logger.record(200, i, 0);
        second = TestLoopback::acceptWithin(collector, 2);
    }
    ASSERT_GE(second, 0) << "the logger never reconnected";
    logger.record(201, 7, 7);
    bool found = false;
    for (int i = 0; i < 3000 && !found; ++i) {
        uint8_t e[16];
        if (!TestLoopback::readExactly(second, e, 16, 2000))
            break;
        found = fromWire(e).id == 201;
    }
    EXPECT_TRUE(found);
    logger.stop();
    close(second);
    close(collector);
}

TEST(PerfLogger, SecondStartWhileRunningIsIgnored)
{
    Logger logger;
    logger.start("", 0, true);
    ASSERT_TRUE(logger.running());
    logger.start("127.0.0.1", 1, false);  // warned and ignored
    logger.rearm();                        // warned: a thread runs
    logger.stop();
    EXPECT_FALSE(logger.running());
    logger.rearm();
    logger.start("", 0, true);
    EXPECT_TRUE(logger.running());
    logger.stop();
}

} // namespace
