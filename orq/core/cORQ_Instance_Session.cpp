// The instance's kernel session (start, stop, event waits) and the data
// interfaces it holds open for the host.
#include "cORQ_Instance.h"

#include "ORQ_Log.h"
#include "ORQ_Settings.h"
#include "ZEPH_Kernel.h"
#include "cORQ_ApiSupport.h"
#include "cORQ_AutoResetEvent.h"
#include "cORQ_ReadWriteLock.h"
#include "qORQ_BaseDI.h"

#include <QSettings>

#include <algorithm>

namespace {

ORQ_LOGGER("velmar.ORQ.Instance")

const char* const kKernelRegistryKey = "Software\\Velmar Optics\\ORQ\\";

} // namespace

// --- kernel session -----------------------------------------------------------------

int cORQ_Instance::StartKernelSession()
{
    zeph::hZEPH_Session session = nullptr;
    int r = zeph::gZEPH_StartConduit(kKernelRegistryKey, &session);
    if (r != zeph::ZEPH_OK || !session) {
        // A database that could not be read (damaged, not a database) or a
        // new one that could not be written (a full disk) is named with
        // the reason.
        wchar_t why[4096] = {0};
        zeph::gZEPH_GetStartFailure(why, 4096);
        const std::string written = QString::fromWCharArray(why).toStdString();
        ORQ_LOG_ERROR("Init: the kernel session could not be started ("
                      << orqapi::KernelReason(r) << (written.empty() ? std::string() : ": " + written) << ")");
        return orq_FailedToOpenDatabase;
    }
    m_conduit = std::make_unique<zeph::cZEPH_Conduit>(session);

    // The kernel user is a setting (default: the kernel's own default user);
    // the environment may override both name and password. Neither is logged.
    QSettings store = ORQ_Settings();
    QString user = store.value("Kernel/User", QString::fromWCharArray(zeph::ZEPH_DEFAULT_USER)).toString();
    QString password = store.value("Kernel/Password", QString::fromWCharArray(zeph::ZEPH_DEFAULT_PASSWORD)).toString();
    if (!qEnvironmentVariableIsEmpty("ORQ_KERNEL_USER"))
        user = qEnvironmentVariable("ORQ_KERNEL_USER");
    if (!qEnvironmentVariableIsEmpty("ORQ_KERNEL_PASSWORD"))
        password = qEnvironmentVariable("ORQ_KERNEL_PASSWORD");
    const std::wstring wUser = user.toStdWString();
    std::wstring wPassword = password.toStdWString();
    r = m_conduit->Login(wUser.c_str(), wPassword.c_str());
    std::fill(wPassword.begin(), wPassword.end(), L'\0');
    if (r != zeph::ZEPH_OK) {
        ORQ_LOG_ERROR("Init: the kernel refused the login (" << orqapi::KernelReason(r) << ")");
        m_conduit.reset();
        return orq_Failed;
    }

    r = m_conduit->LoadLibraryW(zeph::ZEPH_MODULE_ORQ);
    if (r != zeph::ZEPH_OK) {
        ORQ_LOG_ERROR("Init: the kernel module could not be loaded (" << orqapi::KernelReason(r) << ")");
        m_conduit->Logout();
        m_conduit.reset();
        return orq_FailedToLoadSubsystem;
    }
    r = m_conduit->StartModule(zeph::ZEPH_MODULE_ORQ_EL);
    if (r != zeph::ZEPH_OK) {
        ORQ_LOG_ERROR("Init: the kernel module could not be started (" << orqapi::KernelReason(r) << ")");
        m_conduit->Logout();
        m_conduit.reset();
        return orq_FailedToLoadSubsystem;
    }
    r = m_conduit->SetEventCB(zeph::ZEPH_CLASS_INSTANCE, &cORQ_Instance::OnSessionEvent, this);
    m_sessionCallbackSet = r == zeph::ZEPH_OK;
    if (!m_sessionCallbackSet)
        ORQ_LOG_WARN("Init: the session event callback could not be set (" << orqapi::KernelReason(r) << ")");
    return orq_Success;
}

void cORQ_Instance::StopKernelSession()
{
    if (!m_conduit)
        return;
    if (m_sessionCallbackSet)
        m_conduit->RemoveEventCB(zeph::ZEPH_CLASS_INSTANCE, &cORQ_Instance::OnSessionEvent, this);
    m_sessionCallbackSet = false;
    m_conduit->StopModule(zeph::ZEPH_MODULE_ORQ_EL);
    m_conduit->Logout();
    m_conduit.reset();
}

zeph::cZEPH_Conduit* cORQ_Instance::GetConduit() const
{
    return m_conduit.get();
}

zeph::cZEPH_Conduit* cORQ_Instance::GetCurrentConduit()
{
    cORQ_Instance* instance = Get();
    return instance ? instance->GetConduit() : nullptr;
}

int cORQ_Instance::OnSessionEvent(const zeph::sZEPH_Event* event, void* user)
{
    auto* instance = static_cast<cORQ_Instance*>(user);
    if (!event || !instance || !instance->m_waitListLock)
        return 1;
    cORQ_ReadLocker lock(*instance->m_waitListLock);
    auto range = instance->m_kernelWaits.equal_range(event->iEvent);
    for (auto it = range.first; it != range.second; ++it)
        it->second->Set();
    return 1;
}

std::shared_ptr<cORQ_AutoResetEvent> cORQ_Instance::AddKernelEventWait(int eventId)
{
    if (!m_waitListLock)
        return nullptr;
    auto wait = std::make_shared<cORQ_AutoResetEvent>();
    cORQ_WriteLocker lock(*m_waitListLock);
    m_kernelWaits.emplace(eventId, wait);
    return wait;
}

void cORQ_Instance::RemoveKernelEventWait(const std::shared_ptr<cORQ_AutoResetEvent>& wait)
{
    if (!m_waitListLock || !wait)
        return;
    cORQ_WriteLocker lock(*m_waitListLock);
    for (auto it = m_kernelWaits.begin(); it != m_kernelWaits.end();) {
        if (it->second == wait)
            it = m_kernelWaits.erase(it);
        else
            ++it;
    }
}

// --- open objects --------------------------------------------------------------------------

void* cORQ_Instance::AddOpenInterface(std::unique_ptr<qORQ_BaseDI> di)
{
    if (!di || !m_interfaceListLock)
        return nullptr;
    void* handle = di.get();
    cORQ_WriteLocker lock(*m_interfaceListLock);
    m_openInterfaces[handle] = std::move(di);
    return handle;
}

qORQ_BaseDI* cORQ_Instance::FindOpenInterface(void* handle) const
{
    if (!handle || !m_interfaceListLock)
        return nullptr;
    cORQ_ReadLocker lock(*m_interfaceListLock);
    auto it = m_openInterfaces.find(handle);
    return it == m_openInterfaces.end() ? nullptr : it->second.get();
}

bool cORQ_Instance::CloseOpenInterface(void* handle)
{
    if (!handle || !m_interfaceListLock)
        return false;
    std::unique_ptr<qORQ_BaseDI> closing;
    {
        cORQ_WriteLocker lock(*m_interfaceListLock);
        auto it = m_openInterfaces.find(handle);
        if (it == m_openInterfaces.end())
            return false;
        closing = std::move(it->second);
        m_openInterfaces.erase(it);
    }
    return true;
}

std::size_t cORQ_Instance::GetOpenInterfaceCount() const
{
    if (!m_interfaceListLock)
        return 0;
    cORQ_ReadLocker lock(*m_interfaceListLock);
    return m_openInterfaces.size();
}

int cORQ_Instance::SetNoGUIProgressCallback(tORQ_NoGUIProgressCB callback, unsigned long long userValue)
{
    std::lock_guard<std::mutex> lock(m_progressMutex);
    m_progressCallback = callback;
    m_progressUser = callback ? userValue : 0;
    return orq_Success;
}

void cORQ_Instance::CallNoGUIProgressCallback(sORQ_NoGUIProgressInfo* info)
{
    tORQ_NoGUIProgressCB callback = nullptr;
    unsigned long long user = 0;
    {
        std::lock_guard<std::mutex> lock(m_progressMutex);
        callback = m_progressCallback;
        user = m_progressUser;
    }
    if (!callback)
        return;
    // The host's code runs on the kernel's thread: nothing it throws may
    // reach the kernel.
    try {
        callback(info, user);
    } catch (...) {
        ORQ_LOG_ERROR("SetNoGUIProgressCallback: the host's progress callback threw; the measurement goes on");
    }
}
