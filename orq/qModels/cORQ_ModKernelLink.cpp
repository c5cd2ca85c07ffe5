#include "cORQ_ModKernelLink.h"

#include "cORQ_Event.h"
#include "cORQ_EventHandler.h"
#include "cORQ_Instance.h"
#include "qORQ_BaseDI.h"

#include "ZEPH_Kernel.h"

#include <QMetaObject>

cORQ_ModKernelLink::cORQ_ModKernelLink(QObject* parent) : QObject(parent) {}

cORQ_ModKernelLink::~cORQ_ModKernelLink()
{
    Detach();
}

void cORQ_ModKernelLink::Attach(zeph::cZEPH_Conduit* session, qORQ_BaseDI* di)
{
    Detach();
    m_session = session;
    m_di = di;
    if (m_di)
        m_di->SetEventCB(&cORQ_ModKernelLink::OnInterfaceEvent, this);
    if (m_session)
        m_sessionCB = m_session->SetEventCB(zeph::ZEPH_CLASS_MODELS, &cORQ_ModKernelLink::OnSessionEvent, this) == 0;
}

void cORQ_ModKernelLink::Detach()
{
    if (m_session && m_sessionCB)
        m_session->RemoveEventCB(zeph::ZEPH_CLASS_MODELS, &cORQ_ModKernelLink::OnSessionEvent, this);
    if (m_di)
        m_di->SetEventCB(nullptr, nullptr);
    m_sessionCB = false;
    m_session = nullptr;
    m_di = nullptr;
}

void cORQ_ModKernelLink::FollowInstanceEvents()
{
    cORQ_Instance* instance = cORQ_Instance::Get();
    cORQ_EventHandler* handler = instance ? instance->GetEventHandler() : nullptr;
    if (!handler || handler == m_handler)
        return;
    if (m_handler)
        disconnect(m_handler, nullptr, this, nullptr);
    m_handler = handler;
    connect(handler, &QObject::destroyed, this, [this] { m_handler = nullptr; });
    connect(handler, &cORQ_EventHandler::receivedEventGlobalUnitChangedData, this,
            [this](cORQ_Event*) { emit GlobalUnitChanged(); });
    connect(handler, &cORQ_EventHandler::receivedEventPointChangedData, this,
            [this](cORQ_EventPointChanged* event) { emit PointChanged(event ? event->iPhase : 0); });
}

void cORQ_ModKernelLink::Queue(int eventId, const QString& path)
{
    QMetaObject::invokeMethod(
        this, [this, eventId, path] { emit KernelEvent(eventId, path); }, Qt::QueuedConnection);
}

int cORQ_ModKernelLink::OnInterfaceEvent(const zeph::sZEPH_Event* event, void* user)
{
    if (event && user)
        static_cast<cORQ_ModKernelLink*>(user)->Queue(
            event->iEvent, event->pwszPath ? QString::fromWCharArray(event->pwszPath) : QString());
    return 1;
}

int cORQ_ModKernelLink::OnSessionEvent(const zeph::sZEPH_Event* event, void* user)
{
    return OnInterfaceEvent(event, user);
}
