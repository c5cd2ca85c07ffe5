#include "Threading/Thread.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

namespace Threading {
namespace Platform {

// What the platform's thread handle stands for: the OS thread and the "ended"
// flag that a timed join waits on.
struct Thread::State {
    std::shared_ptr<Runnable> running;  // held from start until a successful join
    void* user = nullptr;
    std::string name;  // applied by the thread itself before run starts
    std::thread thread;
    std::mutex mutex;
    std::condition_variable cv;
    bool ended = false;
    bool idKnown = false;
    uint32_t id = 0;
};

namespace {

std::string cutName(const std::string& name)
{
    // Linux keeps 15 bytes plus the terminator; never cut inside a UTF-8 sequence.
    if (name.size() <= 15)
        return name;
    size_t n = 15;
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80)
        --n;
    return name.substr(0, n);
}

void applyName(pthread_t handle, const std::string& name)
{
    if (!name.empty())
        pthread_setname_np(handle, cutName(name).c_str());
}

} // namespace

Thread::Thread() = default;

Thread::Thread(Thread&& other) noexcept
    : state_(std::move(other.state_)), id_(other.id_), name_(std::move(other.name_))
{
    other.id_ = 0;
}

Thread& Thread::operator=(Thread&& other) noexcept
{
    if (this != &other) {
        join(kInfinite);
        state_ = std::move(other.state_);
        id_ = other.id_;
        name_ = std::move(other.name_);
        other.id_ = 0;
    }
    return *this;
}

Thread::~Thread()
{
    join(kInfinite);
}

uint32_t Thread::currentThreadId()
{
    return static_cast<uint32_t>(::syscall(SYS_gettid));
}

void Thread::threadProc(std::shared_ptr<State> state)
{
    applyName(pthread_self(), state->name);
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->id = currentThreadId();
        state->idKnown = true;
    }
    state->cv.notify_all();
    try {
        if (state->running)
            state->running->run(state->user);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Threading: thread body ended with an exception: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "Threading: thread body ended with an unknown exception\n");
    }
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->ended = true;
    }
    state->cv.notify_all();
}

bool Thread::start(std::shared_ptr<Runnable> runnable, void* user)
{
    if (state_) {
        std::unique_lock<std::mutex> lock(state_->mutex);
        if (!state_->ended)
            return false;  // the earlier thread is still active; runnable released on return
        lock.unlock();
        closeHandle();
    }
    auto state = std::make_shared<State>();
    state->running = std::move(runnable);
    state->user = user;
    state->name = name_;
    try {
        state->thread = std::thread(&Thread::threadProc, state);
    } catch (const std::system_error&) {
        return false;
    }
    {
        std::unique_lock<std::mutex> lock(state->mutex);
        state->cv.wait(lock, [&] { return state->idKnown; });
        id_ = state->id;
    }
    state_ = std::move(state);
    return true;
}

bool Thread::join(uint32_t timeoutMs)
{
    if (!state_)
        return true;
    {
        std::unique_lock<std::mutex> lock(state_->mutex);
        auto ended = [&] { return state_->ended; };
        if (timeoutMs == kInfinite)
            state_->cv.wait(lock, ended);
        else if (!state_->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ended))
            return false;
    }
    closeHandle();
    return true;
}

void Thread::detach()
{
    if (state_ && state_->thread.joinable())
        state_->thread.detach();
    state_.reset();
}

void Thread::closeHandle()
{
    if (state_ && state_->thread.joinable())
        state_->thread.join();  // the body has returned; this only reaps the OS thread
    state_.reset();
}

void Thread::setName(const std::string& name)
{
    name_ = name;
    if (state_ && state_->thread.joinable()) {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (!state_->ended)
            applyName(state_->thread.native_handle(), name_);
    }
}

} // namespace Platform

bool Thread::start(std::shared_ptr<Runnable> runnable, void* user)
{
    owner_ = runnable;
    return Platform::Thread::start(std::move(runnable), user);
}

void Thread::stop(uint32_t pollMs)
{
    if (owner_)
        owner_->requestStop();
    owner_.reset();
    while (!join(pollMs)) {
    }
}

} // namespace Threading
