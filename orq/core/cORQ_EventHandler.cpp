#include "cORQ_EventHandler.h"

#include "ORQ_Log.h"
#include "cORQ_Event.h"

#include <QCoreApplication>

#include <mutex>

namespace {
ORQ_LOGGER("velmar.ORQ.EventHandler")
}

// --- worker ---------------------------------------------------------------------

cORQ_EventHandlerThread::cORQ_EventHandlerThread(cORQ_EventHandler* handler) : m_handler(handler)
{
    setObjectName(QStringLiteral("ORQ events"));
}

void cORQ_EventHandlerThread::run()
{
    while (m_handler->TakeNext()) {
        // Only the pointer stays with the handler; the GUI thread picks it up
        // there, so a call that never runs (handler gone) cannot leak it.
        QMetaObject::invokeMethod(m_handler, "OnReceivedEvent", Qt::QueuedConnection);
        m_handler->WaitDelivered();
    }
}

// --- handler -----------------------------------------------------------------------

cORQ_EventHandler::cORQ_EventHandler(QObject* parent) : QObject(parent), m_thread(this)
{
    m_thread.start();
}

cORQ_EventHandler::~cORQ_EventHandler()
{
    {
        std::unique_lock<cVLM_SlimReadWriteLock> lock(m_lock);
        m_stop = true;
    }
    m_changed.notify_all();
    m_thread.wait();
    // Nothing runs any more: drop what was never delivered.
    for (cORQ_Event* event : m_queue)
        delete event;
    m_queue.clear();
    delete m_inFlight;
    m_inFlight = nullptr;
}

void cORQ_EventHandler::InsertEvent(cORQ_Event* event)
{
    if (!event)
        return;
    cORQ_Event* replaced = nullptr;
    {
        std::unique_lock<cVLM_SlimReadWriteLock> lock(m_lock);
        if (m_stop) {
            lock.unlock();
            delete event;
            return;
        }
        if (event->GetType() == eORQ_EventType_GlobalUnitChanged) {
            for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
                if ((*it)->GetType() == eORQ_EventType_GlobalUnitChanged) {
                    replaced = *it;
                    m_queue.erase(it);
                    break;
                }
            }
        }
        m_queue.push_back(event);
    }
    delete replaced;
    m_changed.notify_all();
}

std::size_t cORQ_EventHandler::GetQueuedCount() const
{
    std::shared_lock<cVLM_SlimReadWriteLock> lock(m_lock);
    return m_queue.size();
}

bool cORQ_EventHandler::TakeNext()
{
    std::unique_lock<cVLM_SlimReadWriteLock> lock(m_lock);
    m_changed.wait(lock, [this] { return m_stop || !m_queue.empty(); });
    if (m_stop)
        return false;
    m_inFlight = m_queue.front();
    m_queue.pop_front();
    return true;
}

void cORQ_EventHandler::WaitDelivered()
{
    std::unique_lock<cVLM_SlimReadWriteLock> lock(m_lock);
    m_changed.wait(lock, [this] { return m_stop || m_inFlight == nullptr; });
}

void cORQ_EventHandler::OnReceivedEvent()
{
    cORQ_Event* event = nullptr;
    {
        std::shared_lock<cVLM_SlimReadWriteLock> lock(m_lock);
        event = m_inFlight;
    }
    if (!event)
        return;
    const int64_t start = cORQ_Event::CurrentTick();
    try {
        Emit(event);
    } catch (const std::exception& e) {
        ORQ_LOG_ERROR("OnReceivedEvent: receiver threw: " << e.what());
    } catch (...) {
        ORQ_LOG_ERROR("OnReceivedEvent: receiver threw");
    }
    const int64_t end = cORQ_Event::CurrentTick();
    ORQ_LOG_TRACE(QString::asprintf("OnReceivedEvent 0x%p (%i) finished after %lld + %lld ms",
                                    static_cast<void*>(event), event->GetType(),
                                    static_cast<long long>(start - event->GetCreationTick()),
                                    static_cast<long long>(end - start))
                      .toStdString());
    {
        std::unique_lock<cVLM_SlimReadWriteLock> lock(m_lock);
        m_inFlight = nullptr;
    }
    delete event;
    m_changed.notify_all();
}

void cORQ_EventHandler::Emit(cORQ_Event* event)
{
    // The type id picks the signal; the cast checks that the object really is
    // of that kind, so a mislabelled event is dropped instead of misread.
    auto send = [this, event](auto signal, auto* typed) {
        if (typed)
            emit(this->*signal)(typed);
        else
            ORQ_LOG_WARN("OnReceivedEvent: event of type " << event->GetType() << " has the wrong kind");
    };
    switch (event->GetType()) {
    case eORQ_EventType_Progress:
        send(&cORQ_EventHandler::receivedEventProgressData, dynamic_cast<cORQ_EventProgress*>(event));
        break;
    case eORQ_EventType_Measured3dPnts:
        send(&cORQ_EventHandler::receivedEventMeasured3dPntsData, dynamic_cast<cORQ_EventMeasured3dPnts*>(event));
        break;
    case eORQ_EventType_ImageOriented:
        send(&cORQ_EventHandler::receivedEvenImageOrientedData, dynamic_cast<cORQ_EventImageOriented*>(event));
        break;
    case eORQ_EventType_ScalesUpdated:
        send(&cORQ_EventHandler::receivedEvenScalesUpdatedData, dynamic_cast<cORQ_EventScalesUpdated*>(event));
        break;
    case eORQ_EventType_ImageMeasured:
        send(&cORQ_EventHandler::receivedEvenImageMeasuredData, dynamic_cast<cORQ_EventImageMeasured*>(event));
        break;
    case eORQ_EventType_MeasurementState:
        send(&cORQ_EventHandler::receivedEventMeasurementStateData, dynamic_cast<cORQ_EventMeasurementState*>(event));
        break;
    case eORQ_EventType_MagicNumbers:
        send(&cORQ_EventHandler::receivedEventMagicNumbersData, dynamic_cast<cORQ_EventMagicNumbers*>(event));
        break;
    case eORQ_EventType_PointChanged:
        send(&cORQ_EventHandler::receivedEventPointChangedData, dynamic_cast<cORQ_EventPointChanged*>(event));
        break;
    case eORQ_EventType_GlobalUnitChanged:
        emit receivedEventGlobalUnitChangedData(event);
        break;
    case eORQ_EventType_CameraEvent:
        send(&cORQ_EventHandler::receivedEventCameraEventData, dynamic_cast<cORQ_EventCameraEvent*>(event));
        break;
    default:
        ORQ_LOG_WARN("OnReceivedEvent: unknown event type " << event->GetType());
        break;
    }
}
