#pragma once

#include <atomic>
#include <cstdint>

namespace Threading {

// Reader/writer spin lock on one 32-bit word: 0 free, n > 0 readers, bit 31
// set while a writer waits for the readers to drain, -1 a writer holds it.
// Not re-entrant, no upgrade; guards only short sections.
class SpinRWLock {
public:
    void lockRead();
    void unlockRead();
    void lockWrite();
    void unlockWrite();

    int32_t value() const { return word_.load(); }

private:
    std::atomic<int32_t> word_{0};
};

} // namespace Threading
