// The instance's GUI services (theme, event handler, windows) and the
// measurement input that waits for the next measurement window.
#include "cORQ_Instance.h"

#include "ORQ_Log.h"
#include "cORQ_Event.h"
#include "cORQ_EventHandler.h"
#include "iORQ_LibraryHooks.h"

#include <QCoreApplication>
#include <QThread>

namespace {

ORQ_LOGGER("velmar.ORQ.Instance")

} // namespace

// --- GUI --------------------------------------------------------------------------------------

cORQ_ThemeHandler* cORQ_Instance::GetThemeHandler()
{
    std::lock_guard<std::recursive_mutex> lock(m_initMutex);
    if (!m_themeHandler) {
        if (iORQ_LibraryHooks* hooks = GetLibraryHooks()) {
            m_themeHandler = hooks->CreateThemeHandler(m_appDataFolder);
            m_themeHandlerHooks = m_themeHandler ? hooks : nullptr;
        }
    }
    return m_themeHandler;
}

cORQ_EventHandler* cORQ_Instance::GetEventHandler() const
{
    std::lock_guard<std::mutex> lock(m_handlerMutex);
    return m_eventHandler.get();
}

cORQ_EventHandler* cORQ_Instance::CreateEventHandler()
{
    std::lock_guard<std::mutex> lock(m_handlerMutex);
    if (!m_eventHandler)
        m_eventHandler = std::make_unique<cORQ_EventHandler>();
    return m_eventHandler.get();
}

void cORQ_Instance::DestroyEventHandler()
{
    std::unique_ptr<cORQ_EventHandler> handler;
    {
        // Once detached, no insert can reach the handler any more; inserts
        // already running finish first because they hold the same mutex.
        std::lock_guard<std::mutex> lock(m_handlerMutex);
        handler.swap(m_eventHandler);
    }
}

void cORQ_Instance::InsertEvent(cORQ_Event* event)
{
    if (!event)
        return;
    std::unique_lock<std::mutex> lock(m_handlerMutex);
    if (m_eventHandler) {
        m_eventHandler->InsertEvent(event);
        return;
    }
    lock.unlock();
    delete event;
}

bool cORQ_Instance::OnApplicationThread() const
{
    QCoreApplication* app = QCoreApplication::instance();
    if (app && app->thread() == QThread::currentThread())
        return true;
    ORQ_LOG_WARN("a window of the library was asked for on a thread other than the application's");
    return false;
}

int cORQ_Instance::GUI_ShowComponentGallery(unsigned long long parentWindow, int mode, int startPage)
{
    ORQ_LOG_INFO("GUI_ShowComponentGallery() startet.");
    iORQ_LibraryHooks* hooks = GetLibraryHooks();
    if (!hooks) {
        ORQ_LOG_WARN("GUI_ShowComponentGallery: the component gallery is not available");
        return orq_Failed;
    }
    // The dialog's models send kernel events through the handler while it runs.
    return WithEventHandler([&] { return hooks->ShowComponentGallery(parentWindow, mode, startPage); });
}

// --- pending measurement input --------------------------------------------------------------

void cORQ_Instance::SetPendingProjectName(const QString& name, int lock)
{
    m_pendingName = name;
    m_pendingNameLock = lock;
    m_hasPendingName = true;
}

bool cORQ_Instance::TakePendingProjectName(QString* name, int* lock)
{
    if (!m_hasPendingName)
        return false;
    if (name)
        *name = m_pendingName;
    if (lock)
        *lock = m_pendingNameLock;
    m_pendingName.clear();
    m_pendingNameLock = 0;
    m_hasPendingName = false;
    return true;
}

void cORQ_Instance::SetPendingTemplate(const QString& templateId, bool lock)
{
    m_pendingTemplate = templateId;
    m_pendingTemplateLock = lock;
    m_hasPendingTemplate = true;
}

bool cORQ_Instance::TakePendingTemplate(QString* templateId, bool* lock)
{
    if (!m_hasPendingTemplate)
        return false;
    if (templateId)
        *templateId = m_pendingTemplate;
    if (lock)
        *lock = m_pendingTemplateLock;
    m_pendingTemplate.clear();
    m_pendingTemplateLock = false;
    m_hasPendingTemplate = false;
    return true;
}

void cORQ_Instance::AddPendingImage(int cameraIndex, const QString& path)
{
    m_pendingImages[cameraIndex].append(path);
}
