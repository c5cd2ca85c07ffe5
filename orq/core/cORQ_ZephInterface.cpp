#include "cORQ_ZephInterface.h"

#include "ORQ_Log.h"

namespace {
ORQ_LOGGER("velmar.ORQ.ZephInterface")

std::string narrow(const std::wstring& text)
{
    return QString::fromStdWString(text).toStdString();
}
} // namespace

cORQ_ZephInterface::cORQ_ZephInterface(zeph::hZEPH_Interface handle) : m_handle(handle) {}

void cORQ_ZephInterface::Lock(const std::wstring& holder)
{
    {
        std::lock_guard<std::mutex> state(m_stateMutex);
        if (m_depth > 0 && m_owner == std::this_thread::get_id())
            ORQ_LOG_WARN("Lock: nested lock by " << narrow(holder) << " while " << narrow(m_holder) << " holds it");
    }
    ORQ_LOG_TRACE("Lock: " << narrow(holder) << " waits");
    m_lock.lock();
    std::lock_guard<std::mutex> state(m_stateMutex);
    if (m_depth++ == 0) {
        m_holder = holder;
        m_owner = std::this_thread::get_id();
    }
    ORQ_LOG_TRACE("Lock: " << narrow(holder) << " holds");
}

void cORQ_ZephInterface::UnLock()
{
    {
        std::lock_guard<std::mutex> state(m_stateMutex);
        if (m_depth == 0 || m_owner != std::this_thread::get_id()) {
            ORQ_LOG_ERROR("UnLock: the calling thread does not hold the lock");
            return;
        }
        ORQ_LOG_TRACE("UnLock: " << narrow(m_holder));
        if (--m_depth == 0) {
            m_holder.clear();
            m_owner = std::thread::id();
        }
    }
    m_lock.unlock();
}

std::wstring cORQ_ZephInterface::GetHolder() const
{
    std::lock_guard<std::mutex> state(m_stateMutex);
    return m_holder;
}

bool cORQ_ZephInterface::IsLocked() const
{
    std::lock_guard<std::mutex> state(m_stateMutex);
    return m_depth > 0;
}
