#include "cORQ_ReadWriteLock.h"

void cORQ_ReadWriteLock::LockRead()
{
    // Passing through the writer section makes a reader wait for a writer
    // that is inside or already waiting for the readers to leave.
    std::lock_guard<std::mutex> writer(m_writerSection);
    std::lock_guard<std::mutex> readers(m_readerSection);
    ++m_readers;
}

void cORQ_ReadWriteLock::UnlockRead()
{
    std::lock_guard<std::mutex> readers(m_readerSection);
    if (--m_readers == 0)
        m_noReaders.notify_all();
}

void cORQ_ReadWriteLock::LockWrite()
{
    m_writerSection.lock();
    std::unique_lock<std::mutex> readers(m_readerSection);
    m_noReaders.wait(readers, [this] { return m_readers == 0; });
    m_readers = -1;
}

void cORQ_ReadWriteLock::UnlockWrite()
{
    {
        std::lock_guard<std::mutex> readers(m_readerSection);
        m_readers = 0;
    }
    m_writerSection.unlock();
}

int cORQ_ReadWriteLock::GetReaderCount() const
{
    std::lock_guard<std::mutex> readers(m_readerSection);
    return m_readers;
}
