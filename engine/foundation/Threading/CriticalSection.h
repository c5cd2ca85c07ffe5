#pragma once

#include <mutex>

namespace Threading {

// A lock that its owner thread may enter again (re-entrant), as the engine's
// critical sections have always been.
class CriticalSection {
public:
    // The flag (a spin count on the original platform) is accepted and ignored.
    void initialize(unsigned = 0) {}
    void enter() { mutex_.lock(); }
    void leave() { mutex_.unlock(); }
    void destroy() {}

    // So that std::lock_guard and std::unique_lock work on it.
    void lock() { enter(); }
    void unlock() { leave(); }

private:
    std::recursive_mutex mutex_;
};

} // namespace Threading
