#include "cORQ_ZephInterface.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

TEST(ZephInterface, RecordsTheHolderAndMakesOthersWait)
{
    cORQ_ZephInterface access;
    EXPECT_FALSE(access.IsLocked());
    access.Lock(L"3D view");
    EXPECT_EQ(access.GetHolder(), L"3D view");

    std::atomic<bool> got{false};
    std::thread other([&] {
        cORQ_ZephInterfaceLocker lock(access, L"measurement model");
        got = true;
        EXPECT_EQ(access.GetHolder(), L"measurement model");
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(got);
    access.UnLock();
    other.join();
    EXPECT_TRUE(got);
    EXPECT_FALSE(access.IsLocked());
    EXPECT_TRUE(access.GetHolder().empty());
}

TEST(ZephInterface, NestedLockOnTheHoldingThreadDoesNotDeadlock)
{
    cORQ_ZephInterface access;
    access.Lock(L"outer");
    access.Lock(L"inner");
    EXPECT_EQ(access.GetHolder(), L"outer");
    access.UnLock();
    EXPECT_TRUE(access.IsLocked());
    access.UnLock();
    EXPECT_FALSE(access.IsLocked());
}

TEST(ZephInterface, UnLockWithoutHoldingIsRefused)
{
    cORQ_ZephInterface access;
    access.UnLock(); // logged, nothing else
    access.Lock(L"holder");
    std::thread other([&] { access.UnLock(); });
    other.join();
    EXPECT_TRUE(access.IsLocked());
    EXPECT_EQ(access.GetHolder(), L"holder");
    access.UnLock();
    EXPECT_FALSE(access.IsLocked());
}

} // namespace
