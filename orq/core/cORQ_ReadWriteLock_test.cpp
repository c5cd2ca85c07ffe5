#include "cORQ_ReadWriteLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

template <class Condition>
bool waitUntil(Condition done)
{
    for (int i = 0; i < 5000 && !done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
}

TEST(ReadWriteLock, ReadersShareAndAWriterWaitsForTheLastOne)
{
    cORQ_ReadWriteLock lock;
    lock.LockRead();
    lock.LockRead();
    EXPECT_EQ(lock.GetReaderCount(), 2);

    std::atomic<bool> writing{false};
    std::thread writer([&] {
        cORQ_WriteLocker w(lock);
        writing = true;
        EXPECT_EQ(lock.GetReaderCount(), -1);
    });
    lock.UnlockRead();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(writing); // one reader still inside
    lock.UnlockRead();
    writer.join();
    EXPECT_TRUE(writing);
    EXPECT_EQ(lock.GetReaderCount(), 0);
}

TEST(ReadWriteLock, ReadersQueueBehindAWriter)
{
    cORQ_ReadWriteLock lock;
    lock.LockWrite();
    std::atomic<bool> read{false};
    std::thread reader([&] {
        cORQ_ReadLocker r(lock);
        read = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(read);
    lock.UnlockWrite();
    reader.join();
    EXPECT_TRUE(read);
}

TEST(ReadWriteLock, WritersExcludeEachOtherUnderLoad)
{
    cORQ_ReadWriteLock lock;
    long long counter = 0; // guarded by the lock
    std::atomic<int> badReads{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                cORQ_WriteLocker w(lock);
                const long long v = counter;
                counter = v + 1;
            }
        });
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                cORQ_ReadLocker r(lock);
                if (lock.GetReaderCount() < 1)
                    ++badReads;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(counter, 8000);
    EXPECT_EQ(badReads, 0);
    EXPECT_TRUE(waitUntil([&] { return lock.GetReaderCount() == 0; }));
}

} // namespace
