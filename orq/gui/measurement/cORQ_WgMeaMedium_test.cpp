// The medium and minimal progress pages: numbers shown inside the rings,
// the adjustment ring that only follows the states, the quality colour from
// the final adjustment on, and the quality numbers on double-click.
#include "cORQ_WgMeaMedium.h"
#include "cORQ_WgMeaMinimal.h"

#include "GuiTestSupport.h"
#include "cORQ_3DMeasurementWg.h"
#include "cORQ_DlgQualityCheckResults.h"
#include "cORQ_Event.h"
#include "cORQ_EventHandler.h"
#include "cORQ_Instance.h"
#include "cORQ_WgRingProgress.h"

#include <QApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>

namespace {

constexpr int kUndefined = int(0xFEDCDCEFu);

class CompactPagesTest : public OrqGuiTesting::GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        // The instance writes its application data and documents into this
        // test's folder, never into the folder an earlier test named and
        // removed (which would come back and stay).
        qputenv("ORQ_APPDATA_DIR", (privateFolder() + "/appdata").toLocal8Bit());
        qputenv("ORQ_DOCUMENTS_DIR", (privateFolder() + "/documents").toLocal8Bit());
        m_instance = cORQ_Instance::CreateInstance();
        ASSERT_NE(m_instance->CreateEventHandler(), nullptr);
    }
    void TearDown() override
    {
        m_instance->DestroyEventHandler();
        cORQ_Instance::DestroyInstance();
        GuiTest::TearDown();
    }
    cORQ_EventHandler* handler() { return m_instance->GetEventHandler(); }
    void State(int state)
    {
        cORQ_EventMeasurementState e(state);
        emit handler()->receivedEventMeasurementStateData(&e);
    }
    cORQ_Instance* m_instance = nullptr;
};

// Both pages behave alike here; each case builds one.
struct sPage {
    const char* name;
    std::function<std::unique_ptr<cORQ_WgMeaBase>()> make;
    std::function<cORQ_WgRingProgress*(cORQ_WgMeaBase*, int)> ring;
};

std::vector<sPage> Pages()
{
    return {
        {"medium", [] { return std::unique_ptr<cORQ_WgMeaBase>(new cORQ_WgMeaMedium(0, 2)); },
         [](cORQ_WgMeaBase* p, int i) { return static_cast<cORQ_WgMeaMedium*>(p)->Ring(i); }},
        {"minimal", [] { return std::unique_ptr<cORQ_WgMeaBase>(new cORQ_WgMeaMinimal(0)); },
         [](cORQ_WgMeaBase* p, int i) { return static_cast<cORQ_WgMeaMinimal*>(p)->Ring(i); }},
    };
}

TEST_F(CompactPagesTest, RingsShowImageAndAdapterCountsAndTheAdjustmentRingFollowsOnlyTheStates)
{
    for (const sPage& kind : Pages()) {
        SCOPED_TRACE(kind.name);
        auto page = kind.make();
        auto ring = [&](int i) { return kind.ring(page.get(), i); };
        cORQ_EventProgress p;
        p.dOverall = 30.7;
        p.dMeasure = 80;
        p.dOrient = 20;
        p.dAssign = 10;
        p.dAdjust = 55;
        p.iImageCount = 12;
        p.iAdapterCount = 0;
        p.iAdaptersFound = 0;
        p.iScaleCount = 0;
        p.iScalesFound = 0;
        emit handler()->receivedEventProgressData(&p);
        EXPECT_EQ(ring(0)->value(), 30);
        EXPECT_EQ(ring(1)->value(), 80);
        EXPECT_EQ(ring(3)->value(), 10);
        EXPECT_EQ(ring(4)->value(), 0);
        EXPECT_TRUE(ring(3)->toolTip().isEmpty());

        p.iAdapterCount = 4;
        p.iAdaptersFound = kUndefined;
        emit handler()->receivedEventProgressData(&p);
        EXPECT_EQ(ring(3)->toolTip(), "0 of 4 adapters found");

        cORQ_EventImageMeasured measured;
        measured.iImageCount = 13;
        emit handler()->receivedEvenImageMeasuredData(&measured);

        State(2);
        EXPECT_TRUE(ring(4)->IsUndefined());
        State(3);
        EXPECT_FALSE(ring(4)->IsUndefined());
        EXPECT_EQ(ring(4)->value(), 100);
        cORQ_EventMagicNumbers yellow;
        yellow.iOverallResult = 2;
        emit handler()->receivedEventMagicNumbersData(&yellow);
        EXPECT_EQ(ring(0)->barColor(), QColor(244, 196, 0));
        State(1);
        yellow.iOverallResult = 3;
        emit handler()->receivedEventMagicNumbersData(&yellow);
        EXPECT_EQ(ring(0)->barColor(), QColor(0, 151, 186));
        State(5);
        EXPECT_TRUE(ring(2)->IsUndefined());
        State(6);
        EXPECT_FALSE(ring(2)->IsUndefined());
        grab(page.get(), QString("compact_%1").arg(kind.name));
    }
}

TEST_F(CompactPagesTest, MediumPageRefusesPickingInItsViewFromStateOneOrTwoUntilStateFour)
{
    cORQ_WgMeaMedium page(0, 2);
    cORQ_3DMeasurementWg* view = page.View3D();
    ASSERT_NE(view, nullptr);
    // Each state in turn and whether the view takes clicks afterwards; the
    // other states leave it as it was.
    const std::pair<int, bool> steps[] = {{4, true}, {2, false}, {3, false}, {4, true},
                                          {1, false}, {5, false}, {4, true}, {6, true}};
    for (const auto& step : steps) {
        State(step.first);
        EXPECT_EQ(view->IsInteractive(), step.second) << "after state " << step.first;
    }
}

TEST_F(CompactPagesTest, DoubleClickOnTheOverallRingShowsTheLastQualityNumbers)
{
    cORQ_WgMeaMedium page(0, 2);
    page.CacheMagicNumberEventData(nullptr);
    bool opened = false;
    QTimer::singleShot(100, [&opened] {
        if (auto* d = qobject_cast<cORQ_DlgQualityCheckResults*>(QApplication::activeModalWidget())) {
            opened = true;
            d->accept();
        }
    });
    emit page.Ring(0)->signalMouseDoubleClicked();
    EXPECT_TRUE(opened);
}

} // namespace
