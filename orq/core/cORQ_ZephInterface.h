#pragma once

#include <QString>

#include <mutex>
#include <string>
#include <thread>

namespace zeph {
struct sZEPH_Interface;
typedef sZEPH_Interface* hZEPH_Interface;
}

// Kernel access lock of the GUI's readers of one kernel data interface (the
// measurement's interactive interface): each read sequence runs between
// Lock and UnLock, inside which the reader takes the kernel's own read lock
// on the handle. Records who holds it, for the logs.
class cORQ_ZephInterface {
public:
    // The handle is not owned.
    explicit cORQ_ZephInterface(zeph::hZEPH_Interface handle = nullptr);
    cORQ_ZephInterface(const cORQ_ZephInterface&) = delete;
    cORQ_ZephInterface& operator=(const cORQ_ZephInterface&) = delete;

    zeph::hZEPH_Interface GetDI() const { return m_handle; }
    void SetDI(zeph::hZEPH_Interface handle) { m_handle = handle; }

    // Waits for the lock. A nested Lock on the thread that holds it is
    // allowed (and warned about); each Lock needs its UnLock.
    void Lock(const std::wstring& holder);
    void UnLock();

    // The holder's text while locked, else empty.
    std::wstring GetHolder() const;
    bool IsLocked() const;

private:
    zeph::hZEPH_Interface m_handle;
    std::recursive_mutex m_lock;
    mutable std::mutex m_stateMutex;
    std::wstring m_holder;
    std::thread::id m_owner;
    int m_depth = 0;
};

// Lock and UnLock of a cORQ_ZephInterface for a scope.
class cORQ_ZephInterfaceLocker {
public:
    cORQ_ZephInterfaceLocker(cORQ_ZephInterface& access, const std::wstring& holder) : m_access(access)
    {
        m_access.Lock(holder);
    }
    ~cORQ_ZephInterfaceLocker() { m_access.UnLock(); }
    cORQ_ZephInterfaceLocker(const cORQ_ZephInterfaceLocker&) = delete;
    cORQ_ZephInterfaceLocker& operator=(const cORQ_ZephInterfaceLocker&) = delete;

private:
    cORQ_ZephInterface& m_access;
};
