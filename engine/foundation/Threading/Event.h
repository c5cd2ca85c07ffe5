#pragma once

#include <cstdint>
#include <memory>

namespace Threading {
namespace Platform {

// A nameless event, auto-reset or manual-reset. wait results: 2 signalled,
// 1 timed out, 0 any other wake-up (here: no event was created); callers
// treat 0 as a reason to look again.
class Event {
public:
    enum WaitResult : int { Other = 0, TimedOut = 1, Signalled = 2 };

    Event();
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    Event(Event&&) noexcept;
    Event& operator=(Event&&) noexcept;

    bool create(bool autoReset, bool initiallySet);
    void set();
    void reset();
    int wait();
    int waitFor(uint32_t timeoutMs);
    void close();
    bool isValid() const { return state_ != nullptr; }

private:
    struct State;
    std::shared_ptr<State> state_;  // null: no event
};

} // namespace Platform
} // namespace Threading
