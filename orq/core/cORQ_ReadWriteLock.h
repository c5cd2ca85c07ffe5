#pragma once

#include <condition_variable>
#include <mutex>

// Reader/writer lock of the instance's lists (open interfaces, named waits).
// Readers count in and out under one section; a writer holds the other
// section for its whole write, so new readers queue behind it, and waits
// until the last reader has left (the count is then marked -1).
class cORQ_ReadWriteLock {
public:
    cORQ_ReadWriteLock() = default;
    cORQ_ReadWriteLock(const cORQ_ReadWriteLock&) = delete;
    cORQ_ReadWriteLock& operator=(const cORQ_ReadWriteLock&) = delete;

    void LockRead();
    void UnlockRead();
    void LockWrite();
    void UnlockWrite();

    // Readers inside right now; -1 while a writer holds the lock.
    int GetReaderCount() const;

private:
    std::mutex m_writerSection;
    mutable std::mutex m_readerSection;
    std::condition_variable m_noReaders;
    int m_readers = 0;
};

class cORQ_ReadLocker {
public:
    explicit cORQ_ReadLocker(cORQ_ReadWriteLock& lock) : m_lock(lock) { m_lock.LockRead(); }
    ~cORQ_ReadLocker() { m_lock.UnlockRead(); }
    cORQ_ReadLocker(const cORQ_ReadLocker&) = delete;
    cORQ_ReadLocker& operator=(const cORQ_ReadLocker&) = delete;

private:
    cORQ_ReadWriteLock& m_lock;
};

class cORQ_WriteLocker {
public:
    explicit cORQ_WriteLocker(cORQ_ReadWriteLock& lock) : m_lock(lock) { m_lock.LockWrite(); }
    ~cORQ_WriteLocker() { m_lock.UnlockWrite(); }
    cORQ_WriteLocker(const cORQ_WriteLocker&) = delete;
    cORQ_WriteLocker& operator=(const cORQ_WriteLocker&) = delete;

private:
    cORQ_ReadWriteLock& m_lock;
};
