#include "cORQ_EventHandler.h"

#include "cORQ_Event.h"

#include "qt/QtTestFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace {

// A camera event that knows whether it is still alive.
struct CountedEvent : cORQ_EventCameraEvent {
    static std::atomic<int> live;
    CountedEvent(int code) : cORQ_EventCameraEvent(code, 1, 3) { ++live; }
    ~CountedEvent() override { --live; }
};
std::atomic<int> CountedEvent::live{0};

class EventHandlerTest : public OrqTesting::QtTest {
protected:
    void SetUp() override
    {
        QtTest::SetUp();
        CountedEvent::live = 0;
    }

    // Lets the GUI thread run until the condition holds (at most 10 s).
    template <class Condition>
    bool pumpUntil(Condition done)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > 10000)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(1);
        }
        return true;
    }

    template <class Condition>
    static bool waitUntil(Condition done)
    {
        for (int i = 0; i < 10000 && !done(); ++i)
            QThread::msleep(1);
        return done();
    }
};

TEST_F(EventHandlerTest, ProducersOnSeveralThreadsKeepTheirOrderAndAreDeliveredOnTheGuiThread)
{
    constexpr int kProducers = 6;
    constexpr int kPerProducer = 200;
    cORQ_EventHandler handler;
    const QThread* gui = QThread::currentThread();

    std::map<int, std::vector<int>> received; // producer -> sequence
    int wrongThread = 0;
    int reentered = 0;
    bool inside = false;
    int lastUnit = 0;
    QObject::connect(&handler, &cORQ_EventHandler::receivedEventCameraEventData, [&](cORQ_EventCameraEvent* e) {
        if (QThread::currentThread() != gui)
            ++wrongThread;
        if (inside)
            ++reentered;
        inside = true;
        received[e->iCode / 10000].push_back(e->iCode % 10000);
        // Pages let Qt run while they handle an event; no second event may
        // come in meanwhile.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        inside = false;
    });
    QObject::connect(&handler, &cORQ_EventHandler::receivedEventGlobalUnitChangedData,
                     [&](cORQ_Event* e) { lastUnit = e->GetLengthUnit(); });

    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&handler, p] {
            for (int i = 0; i < kPerProducer; ++i) {
                handler.InsertEvent(new CountedEvent(p * 10000 + i));
                if (i % 50 == 0)
                    handler.InsertEvent(new cORQ_Event(eORQ_EventType_GlobalUnitChanged, 1 + p, 3));
            }
        });
    }
    for (std::thread& t : producers)
        t.join();
    handler.InsertEvent(new cORQ_Event(eORQ_EventType_GlobalUnitChanged, 8, 3));

    ASSERT_TRUE(pumpUntil([&] {
        std::size_t n = 0;
        for (const auto& r : received)
            n += r.second.size();
        return n == kProducers * kPerProducer && lastUnit == 8;
    }));
    EXPECT_EQ(wrongThread, 0);
    EXPECT_EQ(reentered, 0);
    for (int p = 0; p < kProducers; ++p) {
        ASSERT_EQ(received[p].size(), std::size_t(kPerProducer));
        for (int i = 0; i < kPerProducer; ++i)
            ASSERT_EQ(received[p][i], i) << "producer " << p;
    }
    EXPECT_TRUE(pumpUntil([] { return CountedEvent::live == 0; }));
}

TEST_F(EventHandlerTest, AQueuedUnitChangeIsReplacedByTheNewerOne)
{
    cORQ_EventHandler handler;
    std::vector<int> order; // camera codes, unit changes as -unit
    QObject::connect(&handler, &cORQ_EventHandler::receivedEventCameraEventData,
                     [&](cORQ_EventCameraEvent* e) { order.push_back(e->iCode); });
    QObject::connect(&handler, &cORQ_EventHandler::receivedEventGlobalUnitChangedData,
                     [&](cORQ_Event* e) { order.push_back(-e->GetLengthUnit()); });

    // The first event goes in flight and waits for the GUI thread, which is
    // not running: everything after it stays queued.
    handler.InsertEvent(new CountedEvent(1));
    ASSERT_TRUE(waitUntil([&] { return handler.GetQueuedCount() == 0; }));
    handler.InsertEvent(new cORQ_Event(eORQ_EventType_GlobalUnitChanged, 2, 3));
    handler.InsertEvent(new CountedEvent(2));
    handler.InsertEvent(new cORQ_Event(eORQ_EventType_GlobalUnitChanged, 4, 3));
    handler.InsertEvent(new cORQ_Event(eORQ_EventType_GlobalUnitChanged, 5, 3));
    handler.InsertEvent(new CountedEvent(3));
    EXPECT_EQ(handler.GetQueuedCount(), 3u);

    ASSERT_TRUE(pumpUntil([&] { return order.size() == 4; }));
    // The newest unit change takes the place of the older one at the back.
    EXPECT_EQ(order, (std::vector<int>{1, 2, -5, 3}));
}

TEST_F(EventHandlerTest, EventIsAliveDuringEmissionAndDeletedAfterEveryReceiver)
{
    cORQ_EventHandler handler;
    cORQ_EventCameraEvent* seen = nullptr;
    int aliveInFirst = -1;
    int aliveInSecond = -1;
    QObject::connect(&handler, &cORQ_EventHandler::receivedEventCameraEventData, [&](cORQ_EventCameraEvent* e) {
        seen = e;
        aliveInFirst = CountedEvent::live;
        e->iCode = 77; // receivers may read and touch it during the emission
    });
    QObject::connect(&handler, &cORQ_EventHandler::receivedEventCameraEventData, [&](cORQ_EventCameraEvent* e) {
        aliveInSecond = CountedEvent::live;
        EXPECT_EQ(e, seen);
        EXPECT_EQ(e->iCode, 77);
    });
    handler.InsertEvent(new CountedEvent(5));
    ASSERT_TRUE(pumpUntil([&] { return CountedEvent::live == 0; }));
    EXPECT_EQ(aliveInFirst, 1);
    EXPECT_EQ(aliveInSecond, 1);
}

TEST_F(EventHandlerTest, EveryKindReachesItsSignal)
{
    cORQ_EventHandler handler;
    std::vector<int> types;
    auto record = [&](cORQ_Event* e) { types.push_back(e->GetType()); };
    QObject::connect(&handler, &cORQ_EventHandler::receivedEventProgressData, record);
    QObject::connect(&handler, &cORQ_EventHandler::receivedEventMeasured3dPntsData, record);
    QObject::connect(&handler, &cORQ_EventHandler::receivedEvenImageOrientedData, record);
    QObject::connect(&handler, &cORQ_EventHandler::receivedEvenScalesUpdatedData, record);
    QObject::connect(&handler, &cORQ_EventHandler::receivedEvenImageMeasuredData, record);
    QObject::connect(&handler, &cORQ_EventHandler::receivedEventMeasurementStateData, record);
    QObject::connect(&handler, &cORQ_EventHandler::receivedEventMagicNumbersData, record);
    QObject::connect(&handler, &cORQ_EventHandler::receivedEventPointChangedData, record);
    QObject::connect(&handler, &cORQ_EventHandler::receivedEventGlobalUnitChangedData, record);
    QObject::connect(&handler, &cORQ_EventHandler::receivedEventCameraEventData, record);

    handler.InsertEvent(new cORQ_EventProgress(1, 3));
    handler.InsertEvent(new cORQ_EventMeasured3dPnts(1, 3));
    handler.InsertEvent(new cORQ_EventImageOriented(1, 3));
    handler.InsertEvent(new cORQ_EventScalesUpdated(1, 3));
    handler.InsertEvent(new cORQ_EventImageMeasured(1, 3));
    handler.InsertEvent(new cORQ_EventMeasurementState(4, 1, 3));
    handler.InsertEvent(new cORQ_EventMagicNumbers());
    handler.InsertEvent(new cORQ_EventPointChanged(1));
    handler.InsertEvent(new cORQ_Event(eORQ_EventType_GlobalUnitChanged, 2, 3));
    handler.InsertEvent(new cORQ_EventCameraEvent(1, 1, 3));
    // A base event that claims a kind it is not is dropped, not misread.
    handler.InsertEvent(new cORQ_Event(eORQ_EventType_Progress, 1, 3));
    handler.InsertEvent(new cORQ_Event(42, 1, 3));
    handler.InsertEvent(nullptr);
    handler.InsertEvent(new cORQ_EventCameraEvent(2, 1, 3));

    ASSERT_TRUE(pumpUntil([&] { return types.size() == 11; }));
    EXPECT_EQ(types, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10}));
}

TEST_F(EventHandlerTest, DestroyingTheHandlerFreesQueuedAndInFlightEvents)
{
    int delivered = 0;
    {
        cORQ_EventHandler handler;
        QObject::connect(&handler, &cORQ_EventHandler::receivedEventCameraEventData,
                         [&](cORQ_EventCameraEvent*) { ++delivered; });
        for (int i = 0; i < 50; ++i)
            handler.InsertEvent(new CountedEvent(i));
        ASSERT_TRUE(waitUntil([&] { return handler.GetQueuedCount() == 49; }));
        EXPECT_EQ(CountedEvent::live, 50);
    }
    EXPECT_EQ(CountedEvent::live, 0);
    // The delivery that was posted for the in-flight event finds no handler.
    QCoreApplication::processEvents();
    EXPECT_EQ(delivered, 0);
}

TEST_F(EventHandlerTest, AThrowingReceiverDoesNotStopTheQueue)
{
    cORQ_EventHandler handler;
    std::vector<int> codes;
    QObject::connect(&handler, &cORQ_EventHandler::receivedEventCameraEventData, [&](cORQ_EventCameraEvent* e) {
        codes.push_back(e->iCode);
        if (e->iCode == 1)
            throw std::runtime_error("receiver failed");
    });
    handler.InsertEvent(new CountedEvent(1));
    handler.InsertEvent(new CountedEvent(2));
    ASSERT_TRUE(pumpUntil([&] { return codes.size() == 2; }));
    EXPECT_TRUE(pumpUntil([] { return CountedEvent::live == 0; }));
}

} // namespace

#include "cORQ_Instance.h"

namespace {

class InstanceEventsTest : public EventHandlerTest {
protected:
    void SetUp() override
    {
        EventHandlerTest::SetUp();
        qputenv("ORQ_APPDATA_DIR", (privateFolder() + "/appdata").toLocal8Bit());
        qputenv("ORQ_DOCUMENTS_DIR", (privateFolder() + "/documents").toLocal8Bit());
    }
    void TearDown() override
    {
        cORQ_Instance::DestroyInstance();
        EventHandlerTest::TearDown();
    }
};

TEST_F(InstanceEventsTest, ProducersMayInsertWhileTheGuiThreadReplacesTheHandler)
{
    cORQ_Instance* instance = cORQ_Instance::CreateInstance();
    instance->InsertEvent(new CountedEvent(0)); // no handler: dropped
    EXPECT_EQ(CountedEvent::live, 0);

    std::atomic<bool> stop{false};
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p) {
        producers.emplace_back([&] {
            for (int i = 0; !stop; ++i) {
                instance->InsertEvent(new CountedEvent(i));
                if (i % 64 == 0)
                    std::this_thread::yield();
            }
        });
    }
    int delivered = 0;
    for (int round = 0; round < 20; ++round) {
        cORQ_EventHandler* handler = instance->CreateEventHandler();
        QObject::connect(handler, &cORQ_EventHandler::receivedEventCameraEventData,
                         [&](cORQ_EventCameraEvent*) { ++delivered; });
        const int before = delivered;
        EXPECT_TRUE(pumpUntil([&] { return delivered > before; }));
        instance->DestroyEventHandler();
    }
    stop = true;
    for (std::thread& t : producers)
        t.join();
    EXPECT_GT(delivered, 0);
    EXPECT_EQ(CountedEvent::live, 0); // every event delivered or freed
}

} // namespace
