#pragma once

#include <shared_mutex>

// Slim reader/writer lock of the event queue: shared for readers, exclusive
// for writers, not re-entrant. Satisfies SharedLockable, so std::unique_lock,
// std::shared_lock and std::condition_variable_any work with it.
class cVLM_SlimReadWriteLock {
public:
    void AcquireShared() { m_lock.lock_shared(); }
    void ReleaseShared() { m_lock.unlock_shared(); }
    void AcquireExclusive() { m_lock.lock(); }
    void ReleaseExclusive() { m_lock.unlock(); }

    void lock() { m_lock.lock(); }
    bool try_lock() { return m_lock.try_lock(); }
    void unlock() { m_lock.unlock(); }
    void lock_shared() { m_lock.lock_shared(); }
    bool try_lock_shared() { return m_lock.try_lock_shared(); }
    void unlock_shared() { m_lock.unlock_shared(); }

private:
    std::shared_mutex m_lock;
};
