#pragma once

#include "cVLM_SlimReadWriteLock.h"

#include <QObject>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>

class cORQ_Event;
class cORQ_EventCameraEvent;
class cORQ_EventHandler;
class cORQ_EventImageMeasured;
class cORQ_EventImageOriented;
class cORQ_EventMagicNumbers;
class cORQ_EventMeasured3dPnts;
class cORQ_EventMeasurementState;
class cORQ_EventPointChanged;
class cORQ_EventProgress;
class cORQ_EventScalesUpdated;

// Worker of the event handler: takes one queued event at a time, hands it to
// the handler on the GUI thread and waits until the handler is done with it.
class cORQ_EventHandlerThread : public QThread {
    Q_OBJECT
public:
    explicit cORQ_EventHandlerThread(cORQ_EventHandler* handler);

protected:
    void run() override;

private:
    cORQ_EventHandler* m_handler;
};

// Carries kernel events (queued from any thread) to the GUI thread as Qt
// signals, one event at a time and in queue order. Lives on the GUI thread;
// create and destroy it there.
//
// Receivers get a pointer that is valid only during the emission: the
// handler deletes the event as soon as every directly connected receiver
// has returned. Connect with the default (direct, same thread) connection
// and copy what is needed.
class cORQ_EventHandler : public QObject {
    Q_OBJECT
public:
    explicit cORQ_EventHandler(QObject* parent = nullptr);
    ~cORQ_EventHandler() override;

    // Takes ownership and queues the event; null is ignored. A queued
    // global-unit-changed event (type 9) is replaced by the newer one.
    void InsertEvent(cORQ_Event* event);

    // Events waiting in the queue (not counting the one in flight).
    std::size_t GetQueuedCount() const;

signals:
    void receivedEventProgressData(cORQ_EventProgress* event);
    void receivedEventMeasured3dPntsData(cORQ_EventMeasured3dPnts* event);
    void receivedEvenImageOrientedData(cORQ_EventImageOriented* event);
    void receivedEvenScalesUpdatedData(cORQ_EventScalesUpdated* event);
    void receivedEvenImageMeasuredData(cORQ_EventImageMeasured* event);
    void receivedEventMeasurementStateData(cORQ_EventMeasurementState* event);
    void receivedEventMagicNumbersData(cORQ_EventMagicNumbers* event);
    void receivedEventPointChangedData(cORQ_EventPointChanged* event);
    void receivedEventGlobalUnitChangedData(cORQ_Event* event);
    void receivedEventCameraEventData(cORQ_EventCameraEvent* event);

private slots:
    void OnReceivedEvent();

private:
    friend class cORQ_EventHandlerThread;

    // Worker side: blocks until an event is queued (true, event in flight)
    // or the handler stops (false).
    bool TakeNext();
    // Worker side: blocks until the GUI thread has finished the event in
    // flight or the handler stops.
    void WaitDelivered();
    void Emit(cORQ_Event* event);

    mutable cVLM_SlimReadWriteLock m_lock;
    std::condition_variable_any m_changed;
    std::deque<cORQ_Event*> m_queue;
    cORQ_Event* m_inFlight = nullptr;
    bool m_stop = false;
    cORQ_EventHandlerThread m_thread;
};
