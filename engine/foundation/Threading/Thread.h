#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Threading/Runnable.h"

namespace Threading {

// Time-out value that means "wait without limit".
constexpr uint32_t kInfinite = 0xFFFFFFFFu;

namespace Platform {

// One OS thread running a Runnable. The owner thread calls start, join,
// setName and the destructor; only the runnable's requestStop runs beside run.
class Thread {
public:
    Thread();
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    Thread(Thread&& other) noexcept;
    Thread& operator=(Thread&& other) noexcept;

    // False while an earlier thread still runs (the runnable is released) or
    // when the system refuses a new thread.
    bool start(std::shared_ptr<Runnable> runnable, void* user);
    // True when there is no thread or it ended within the time-out
    // (0 only looks, kInfinite waits without limit).
    bool join(uint32_t timeoutMs);
    // Lets a thread that does not end in time run on unowned: it keeps its
    // runnable, and nothing here waits for it any more.
    void detach();
    // Names the thread for debuggers; names are cut to the 15 bytes Linux keeps.
    void setName(const std::string& name);

    bool hasThread() const { return state_ != nullptr; }
    uint32_t threadId() const { return id_; }
    static uint32_t currentThreadId();

private:
    // The OS thread, its "ended" flag, and the running runnable with its user
    // pointer. The thread body reaches only this, never the Thread object, so
    // an owner may move a running Thread (the thread pool keeps them in a vector).
    struct State;
    static void threadProc(std::shared_ptr<State> state);
    void closeHandle();

    std::shared_ptr<State> state_;  // null: no thread
    uint32_t id_ = 0;
    std::string name_;
};

} // namespace Platform

// A platform thread plus the owner's own reference to the runnable, so the
// owner can ask it to stop.
class Thread : public Platform::Thread {
public:
    Thread() = default;
    Thread(Thread&&) noexcept = default;
    Thread& operator=(Thread&&) noexcept = default;

    bool start(std::shared_ptr<Runnable> runnable, void* user);
    // Asks the runnable to stop, drops the owner's reference and joins. A
    // polling owner passes a short time-out; join is retried until it succeeds.
    void stop(uint32_t pollMs = kInfinite);

    const std::shared_ptr<Runnable>& runnable() const { return owner_; }

private:
    std::shared_ptr<Runnable> owner_;
};

} // namespace Threading
