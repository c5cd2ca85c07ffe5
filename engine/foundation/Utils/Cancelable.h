#pragma once

#include <atomic>
#include <mutex>

namespace Tarv {
namespace Utils {

// Told by a cancelling thread that the work it watches was cancelled; called
// right after the cancel flag was set.
class CancelableCallback {
public:
    virtual void cancel() = 0;

protected:
    ~CancelableCallback() = default;
};

// Base of a job that another thread may cancel. Whoever works on the job for a
// long time stores its callback here while it works.
class Cancelable {
public:
    virtual ~Cancelable() = default;

    // Sets the flag, then tells the stored callback (every time it is called).
    void cancel()
    {
        cancelled.exchange(true);
        std::lock_guard<std::mutex> lock(callbackMutex_);
        if (cancelCallback)
            cancelCallback->cancel();
    }
    bool isCancelled() const { return cancelled.load(); }

    // The worker stores and clears its callback through these, so that a
    // cancelling thread never calls a callback whose owner has moved on.
    void setCancelCallback(CancelableCallback* callback)
    {
        std::lock_guard<std::mutex> lock(callbackMutex_);
        cancelCallback = callback;
    }
    CancelableCallback* currentCancelCallback()
    {
        std::lock_guard<std::mutex> lock(callbackMutex_);
        return cancelCallback;
    }

    std::atomic<bool> cancelled{false};

private:
    CancelableCallback* cancelCallback = nullptr;
    std::mutex callbackMutex_;
};

} // namespace Utils
} // namespace Tarv
