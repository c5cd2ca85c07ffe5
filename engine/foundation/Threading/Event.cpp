#include "Threading/Event.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "Threading/Thread.h"

namespace Threading {
namespace Platform {

struct Event::State {
    std::mutex mutex;
    std::condition_variable cv;
    bool signalled = false;
    bool autoReset = false;
};

Event::Event() = default;
Event::~Event() = default;
Event::Event(Event&&) noexcept = default;
Event& Event::operator=(Event&&) noexcept = default;

bool Event::create(bool autoReset, bool initiallySet)
{
    auto state = std::make_shared<State>();
    state->autoReset = autoReset;
    state->signalled = initiallySet;
    state_ = std::move(state);
    return true;
}

void Event::set()
{
    if (!state_)
        return;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->signalled = true;
    }
    // An auto-reset event releases one waiter; a manual one releases all.
    if (state_->autoReset)
        state_->cv.notify_one();
    else
        state_->cv.notify_all();
}

void Event::reset()
{
    if (!state_)
        return;
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->signalled = false;
}

int Event::wait()
{
    return waitFor(kInfinite);
}

int Event::waitFor(uint32_t timeoutMs)
{
    std::shared_ptr<State> state = state_;  // keeps the event alive across a concurrent close
    if (!state)
        return Other;
    std::unique_lock<std::mutex> lock(state->mutex);
    auto signalled = [&] { return state->signalled; };
    if (timeoutMs == kInfinite)
        state->cv.wait(lock, signalled);
    else if (!state->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), signalled))
        return TimedOut;
    if (state->autoReset)
        state->signalled = false;
    return Signalled;
}

void Event::close()
{
    state_.reset();
}

} // namespace Platform
} // namespace Threading
