// The dashboard: counters and rings from each kind of kernel event, the
// adapter tooltip, the largest scale difference, sigma 0 in thousandths and
// the Details button across the measurement states.
#include "cORQ_WgMeaDashboard.h"

#include "GuiTestSupport.h"
#include "ORQ_API.h"
#include "cORQ_Event.h"
#include "cORQ_EventHandler.h"
#include "cORQ_Instance.h"
#include "cORQ_StyledControls.h"
#include "cORQ_WgRingProgress.h"

#include <QLabel>
#include <QLineEdit>
#include <QLocale>

#include <gtest/gtest.h>

#include <cfloat>
#include <memory>

namespace {

constexpr int kUndefined = int(0xFEDCDCEFu);

QString Fixed(double value, int decimals = 3)
{
    return QLocale().toString(value, 'f', decimals).remove(QLocale().groupSeparator());
}

class DashboardTest : public OrqGuiTesting::GuiTest {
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
    static std::unique_ptr<cORQ_EventScalesUpdated> Scales(
        std::initializer_list<std::pair<double, double>> nominalMeasured)
    {
        auto e = std::make_unique<cORQ_EventScalesUpdated>();
        for (const auto& nm : nominalMeasured) {
            sORQ_EventScale s;
            s.dNominal = nm.first;
            s.dMeasured = nm.second;
            e->liScales.push_back(s);
        }
        return e;
    }
    cORQ_Instance* m_instance = nullptr;
};

TEST_F(DashboardTest, ProgressFillsRingsAndCountersWithTheAdapterTooltipOnlyWhenAdaptersAreExpected)
{
    cORQ_WgMeaDashboard page(nullptr, 0);
    cORQ_EventProgress p;
    p.dOverall = 55.9;
    p.dMeasure = 100;
    p.dOrient = 40.2;
    p.dAssign = 10;
    p.dAdjust = 0;
    p.dSigma0 = 0.00123;
    p.iImageCount = kUndefined;
    p.iAdapterCount = 0;
    p.iAdaptersFound = kUndefined;
    p.iScaleCount = 0;
    p.iScalesFound = 0;
    emit handler()->receivedEventProgressData(&p);
    const int expected[] = {55, 100, 40, 10, 0};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(page.Ring(i)->value(), expected[i]) << i;
    EXPECT_EQ(page.ImagesTotal()->text(), "0");
    EXPECT_EQ(page.Adapters()->text(), "0");
    EXPECT_TRUE(page.Adapters()->toolTip().isEmpty());
    EXPECT_TRUE(page.Sigma0()->text().isEmpty()); // not adjusting yet

    p.iAdapterCount = 4;
    p.iAdaptersFound = 3;
    p.iImageCount = 12;
    State(2);
    emit handler()->receivedEventProgressData(&p);
    EXPECT_EQ(page.Adapters()->text(), "3");
    EXPECT_EQ(page.Adapters()->toolTip(), "3 of 4 adapters found");
    EXPECT_EQ(page.AdaptersLabel()->toolTip(), "3 of 4 adapters found");
    EXPECT_EQ(page.Ring(3)->toolTip(), "3 of 4 adapters found");
    EXPECT_EQ(page.ImagesTotal()->text(), "12");
    EXPECT_EQ(page.Sigma0()->text(), Fixed(1.23));
    grab(&page, "dashboard_dark");
    theme()->SetTheme(1);
    grab(&page, "dashboard_light");
}

TEST_F(DashboardTest, PointsImagesAndOrientationCounters)
{
    cORQ_WgMeaDashboard page(nullptr, 0);
    cORQ_EventMeasured3dPnts points;
    points.liNumbers = {1, 2, 3, 100, 101};
    points.liStates = {1024, 1024 | 1, 0, 0, 2048};
    emit handler()->receivedEventMeasured3dPntsData(&points);
    EXPECT_EQ(page.CodedPoints()->text(), "2");
    EXPECT_EQ(page.UncodedPoints()->text(), "3");

    cORQ_EventImageMeasured measured;
    measured.iMeasuredCount = 4;
    emit handler()->receivedEvenImageMeasuredData(&measured); // no images: only the count
    EXPECT_EQ(page.ImagesMeasured()->text(), "4");
    EXPECT_EQ(page.CodedTargets()->text(), "0");
    sORQ_EventImageEntry first, last;
    first.iCoded = 9;
    first.iUncoded = 9;
    last.iCoded = 7;
    last.iUncoded = kUndefined;
    measured.liImages.push_back(std::move(first));
    measured.liImages.push_back(std::move(last));
    measured.iMeasuredCount = kUndefined;
    emit handler()->receivedEvenImageMeasuredData(&measured);
    EXPECT_EQ(page.ImagesMeasured()->text(), "0");
    EXPECT_EQ(page.CodedTargets()->text(), "7");
    EXPECT_EQ(page.UncodedTargets()->text(), "0");

    cORQ_EventImageOriented oriented;
    oriented.iOrientedCount = 3;
    oriented.dMedianSigma = 0.25;
    emit handler()->receivedEvenImageOrientedData(&oriented);
    EXPECT_EQ(page.ImagesOriented()->text(), "3");
    EXPECT_EQ(page.MedianSigma()->text(), Fixed(0.25));
    oriented.dMedianSigma = DBL_MAX;
    emit handler()->receivedEvenImageOrientedData(&oriented);
    EXPECT_EQ(page.MedianSigma()->text(), Fixed(0.25));
}

TEST_F(DashboardTest, LargestScaleDifferenceWithSignLaterWinsTiesOnlyWhileAdjusting)
{
    cORQ_WgMeaDashboard page(nullptr, 0);
    page.MaxScaleDiff()->setText("old");
    auto mixed = Scales({{100, 100.02}, {200, 199.97}});
    emit handler()->receivedEvenScalesUpdatedData(mixed.get());
    EXPECT_EQ(page.MaxScaleDiff()->text(), ""); // before the final adjustment: emptied
    State(2);
    emit handler()->receivedEvenScalesUpdatedData(mixed.get());
    EXPECT_EQ(page.MaxScaleDiff()->text(), Fixed(-0.03));
    auto tie = Scales({{100, 100.05}, {100, 99.95}});
    emit handler()->receivedEvenScalesUpdatedData(tie.get());
    EXPECT_EQ(page.MaxScaleDiff()->text(), Fixed(-0.05));
    auto none = Scales({{100, 3.4028234663852886e38}});
    emit handler()->receivedEvenScalesUpdatedData(none.get());
    EXPECT_EQ(page.MaxScaleDiff()->text(), Fixed(-0.05));
    State(3);
    emit handler()->receivedEvenScalesUpdatedData(mixed.get()); // final adjustment done: still shown
    EXPECT_EQ(page.MaxScaleDiff()->text(), Fixed(-0.03));
    // A difference that rounds to nothing reads as zero, not "-0.000".
    auto tiny = Scales({{100, 99.9999999}});
    emit handler()->receivedEvenScalesUpdatedData(tiny.get());
    EXPECT_EQ(page.MaxScaleDiff()->text(), Fixed(0.0));
}

TEST_F(DashboardTest, StatesSwitchDetailsRingsAndTheQualityColourConnection)
{
    cORQ_WgMeaDashboard page(nullptr, 0);
    EXPECT_TRUE(page.DetailsButton()->isEnabled());
    State(1);
    EXPECT_FALSE(page.DetailsButton()->isEnabled());
    State(5);
    EXPECT_TRUE(page.Ring(2)->IsUndefined());
    State(6);
    EXPECT_FALSE(page.Ring(2)->IsUndefined());
    State(2);
    EXPECT_TRUE(page.Ring(4)->IsUndefined());

    cORQ_EventMagicNumbers failed;
    failed.iOverallResult = 3;
    failed.dSigma0 = 0.002;
    emit handler()->receivedEventMagicNumbersData(&failed); // not yet coloured, sigma shown
    EXPECT_EQ(page.OverallRing()->barColor(), QColor(0, 151, 186));
    EXPECT_EQ(page.Sigma0()->text(), Fixed(2.0));
    State(3);
    State(3); // twice connected, removed at once by the next state 1
    EXPECT_TRUE(page.DetailsButton()->isEnabled());
    EXPECT_FALSE(page.Ring(4)->IsUndefined());
    emit handler()->receivedEventMagicNumbersData(&failed);
    EXPECT_EQ(page.OverallRing()->barColor(), QColor(216, 41, 47));
    ASSERT_NE(page.GetMagicNumberData(), nullptr);
    State(1);
    EXPECT_EQ(page.OverallRing()->barColor(), QColor(0, 151, 186));
    emit handler()->receivedEventMagicNumbersData(&failed);
    EXPECT_EQ(page.OverallRing()->barColor(), QColor(0, 151, 186));

    // Both orientation and adjustment leave the animated mode at the end.
    page.Ring(2)->SetUndefined(true);
    State(4);
    EXPECT_FALSE(page.Ring(2)->IsUndefined());
}

} // namespace
