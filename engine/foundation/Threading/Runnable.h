#pragma once

namespace Threading {

// The body of an engine thread. A Platform::Thread calls run() once on its own
// thread; requestStop() comes from another thread and must not block on run's work.
class Runnable {
public:
    virtual ~Runnable() = default;
    virtual int run(void* user) = 0;
    virtual void requestStop() = 0;
};

} // namespace Threading
