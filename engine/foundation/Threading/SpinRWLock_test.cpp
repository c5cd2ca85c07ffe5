#include "Threading/SpinRWLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

template <class Pred>
bool eventually(Pred pred)
{
    for (int i = 0; i < 2000; ++i) {
        if (pred())
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

TEST(SpinRWLock, WordStates)
{
    Threading::SpinRWLock lock;
    EXPECT_EQ(lock.value(), 0);
    lock.lockRead();
    lock.lockRead();
    EXPECT_EQ(lock.value(), 2);
    lock.unlockRead();
    lock.unlockRead();
    lock.lockWrite();
    EXPECT_EQ(lock.value(), -1);
    lock.unlockWrite();
    EXPECT_EQ(lock.value(), 0);
}

TEST(SpinRWLock, WaitingWriterHoldsBackNewReaders)
{
    Threading::SpinRWLock lock;
    lock.lockRead();
    lock.lockRead();

    std::atomic<int> order{0};
    std::atomic<int> writerAt{0}, readerAt{0};
    std::thread writer([&] {
        lock.lockWrite();
        writerAt = ++order;
        std::this_thread::sleep_for(5ms);
        lock.unlockWrite();
    });
    ASSERT_TRUE(eventually([&] { return lock.value() < 0; }));  // waiting bit set
    std::thread reader([&] {
        lock.lockRead();
        readerAt = ++order;
        lock.unlockRead();
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(writerAt, 0);
    EXPECT_EQ(readerAt, 0);
    lock.unlockRead();
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(writerAt, 0);  // one reader still holds it
    lock.unlockRead();
    writer.join();
    reader.join();
    EXPECT_EQ(writerAt, 1);
    EXPECT_EQ(readerAt, 2);
    EXPECT_EQ(lock.value(), 0);
}

TEST(SpinRWLock, ExclusiveUnderContention)
{
    Threading::SpinRWLock lock;
    long long shared = 0;
    std::atomic<int> writersInside{0}, readersInside{0};
    std::atomic<bool> violation{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                lock.lockWrite();
                if (++writersInside != 1 || readersInside != 0)
                    violation = true;
                ++shared;
                --writersInside;
                lock.unlockWrite();
            }
        });
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                lock.lockRead();
                ++readersInside;
                if (writersInside != 0)
                    violation = true;
                --readersInside;
                lock.unlockRead();
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_FALSE(violation);
    EXPECT_EQ(shared, 4 * 2000);
    EXPECT_EQ(lock.value(), 0);
}

} // namespace
