#include "Threading/SpinRWLock.h"

#include <thread>

namespace Threading {

namespace {
constexpr int32_t kWriterWaiting = INT32_MIN;  // 0x80000000
constexpr int32_t kWriterHolds = -1;           // 0xFFFFFFFF
} // namespace

void SpinRWLock::lockRead()
{
    for (uint16_t attempt = 1;; ++attempt) {
        int32_t w = word_.load();
        if (w >= 0 && word_.compare_exchange_strong(w, w + 1))
            return;
        if ((attempt & 0xFFF) == 0)
            std::this_thread::yield();
    }
}

void SpinRWLock::unlockRead()
{
    word_.fetch_sub(1);
}

void SpinRWLock::lockWrite()
{
    for (uint16_t attempt = 0;; ++attempt) {
        const bool boundary = (attempt & 0xFFF) == 0;
        // (Re)announce the waiting writer, which keeps new readers out; another
        // writer's unlock clears the bit, so it is set again every 4096 attempts.
        if (boundary)
            word_.fetch_or(kWriterWaiting);
        int32_t w = word_.load();
        if (w == kWriterWaiting && word_.compare_exchange_strong(w, kWriterHolds))
            return;
        if (boundary && attempt != 0)
            std::this_thread::yield();
    }
}

void SpinRWLock::unlockWrite()
{
    word_.fetch_add(1);
}

} // namespace Threading
