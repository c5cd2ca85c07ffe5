#include "Threading/Event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Threading/CriticalSection.h"
#include "Threading/Thread.h"

namespace {

using Threading::Platform::Event;

TEST(Event, WaitResults)
{
    Event none;
    EXPECT_EQ(none.waitFor(0), Event::Other);  // no event created

    Event e;
    ASSERT_TRUE(e.create(false, false));
    EXPECT_EQ(e.waitFor(0), Event::TimedOut);
    EXPECT_EQ(e.waitFor(10), Event::TimedOut);
    e.set();
    EXPECT_EQ(e.waitFor(0), Event::Signalled);
    EXPECT_EQ(e.wait(), Event::Signalled);
    e.close();
    EXPECT_FALSE(e.isValid());
    EXPECT_EQ(e.wait(), Event::Other);
}

TEST(Event, AutoResetReleasesOneWaitThenClears)
{
    Event e;
    ASSERT_TRUE(e.create(true, true));
    EXPECT_EQ(e.waitFor(0), Event::Signalled);
    EXPECT_EQ(e.waitFor(0), Event::TimedOut);
}

TEST(Event, ManualResetStaysSetUntilReset)
{
    Event e;
    ASSERT_TRUE(e.create(false, true));
    EXPECT_EQ(e.waitFor(0), Event::Signalled);
    EXPECT_EQ(e.waitFor(0), Event::Signalled);
    e.reset();
    EXPECT_EQ(e.waitFor(0), Event::TimedOut);
}

TEST(Event, SetWakesWaiterOnAnotherThread)
{
    for (bool autoReset : {true, false}) {
        Event e;
        ASSERT_TRUE(e.create(autoReset, false));
        std::atomic<int> result{-1};
        std::thread waiter([&] { result = e.waitFor(Threading::kInfinite); });
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        e.set();
        waiter.join();
        EXPECT_EQ(result, Event::Signalled);
    }
}

TEST(Event, AutoResetSetReleasesExactlyOneOfManyWaiters)
{
    Event e;
    ASSERT_TRUE(e.create(true, false));
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            if (e.waitFor(2000) == Event::Signalled)
                woken++;
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    e.set();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(woken, 1);
    // A set on a set event changes nothing: release the rest one at a time.
    for (int expected = 2; expected <= 4; ++expected) {
        e.set();
        for (int i = 0; i < 2000 && woken < expected; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(woken, 4);
}

TEST(CriticalSection, IsReentrantForItsOwner)
{
    Threading::CriticalSection cs;
    cs.initialize(4000);
    cs.enter();
    cs.enter();
    std::atomic<bool> otherGotIn{false};
    std::thread other([&] {
        cs.enter();
        otherGotIn = true;
        cs.leave();
    });
    cs.leave();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(otherGotIn);  // still held once
    cs.leave();
    other.join();
    EXPECT_TRUE(otherGotIn);
    cs.destroy();
}

} // namespace
