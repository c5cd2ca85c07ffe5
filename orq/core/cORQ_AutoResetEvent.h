#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// Event that lets one waiter through per Set and then closes again.
class cORQ_AutoResetEvent {
public:
    void Set()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_signalled = true;
        }
        m_changed.notify_one();
    }

    void Reset()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_signalled = false;
    }

    // True when the event was set within the time (a negative time waits
    // without limit); the event is closed again on return.
    bool Wait(int milliseconds)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (milliseconds < 0)
            m_changed.wait(lock, [this] { return m_signalled; });
        else if (!m_changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return m_signalled; }))
            return false;
        m_signalled = false;
        return true;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_signalled = false;
};
