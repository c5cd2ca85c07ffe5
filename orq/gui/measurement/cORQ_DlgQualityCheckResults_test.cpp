// The quality-check results: values and verdicts of the quality numbers,
// undefined values, short lists, fixed scale rows, and the panel base that
// opens it with its copy of the last numbers, ring colours and warnings.
#include "cORQ_DlgQualityCheckResults.h"
#include "cORQ_WgMeaBase.h"

#include "GuiTestSupport.h"
#include "ORQ_API.h"
#include "cORQ_Event.h"
#include "cORQ_EventHandler.h"
#include "cORQ_Instance.h"
#include "cORQ_StyledControls.h"
#include "cORQ_WgRingProgress.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <cfloat>
#include <memory>

namespace {

constexpr int kUndefined = int(0xFEDCDCEFu);

std::unique_ptr<cORQ_EventMagicNumbers> Numbers(int scales, int overall = 1)
{
    auto n = std::make_unique<cORQ_EventMagicNumbers>();
    n->dSigma0 = 0.0012;
    n->pMedianRms = std::make_unique<std::vector<double>>(std::vector<double>{0.01, 0.02, 0.03, 0.1, 0.2, DBL_MAX});
    n->pScaleDeviations = std::make_unique<std::vector<double>>();
    n->pScaleNames = std::make_unique<QStringList>();
    n->pScaleVerdicts = std::make_unique<std::vector<int>>();
    for (int i = 0; i < scales; ++i) {
        n->pScaleDeviations->push_back(0.5 * (i + 1));
        *n->pScaleNames << QString("Bar %1").arg(i + 1);
        n->pScaleVerdicts->push_back(1 + i % 3);
    }
    n->iAdaptersFound = 2;
    n->iAdapterCount = 3;
    n->iCodedTargets = 40;
    n->iUncodedTargets = kUndefined;
    n->iOverallResult = overall;
    n->pCheckResults = std::make_unique<std::vector<int>>(std::vector<int>{1, 2, 3, 3, 2, 1});
    return n;
}

// Closes every message box that opens within the next ms; counts them.
struct sBoxCloser {
    int closed = 0;
    QStringList texts;
    QTimer timer;
    sBoxCloser()
    {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                    ++closed;
                    texts << box->text();
                    box->button(QMessageBox::Ok)->click();
                }
        });
        timer.start(30);
    }
};

class QualityCheckTest : public OrqGuiTesting::GuiTest {};

TEST_F(QualityCheckTest, ShowsValuesWithTheKernelsVerdicts)
{
    auto n = Numbers(3);
    cORQ_DlgQualityCheckResults dlg(n.get());
    EXPECT_EQ(dlg.windowTitle(), "Quality check");
    EXPECT_EQ(dlg.Sigma0Field()->text(), QLocale().toString(1.2, 'f', 3).remove(QLocale().groupSeparator()));
    EXPECT_EQ(dlg.Sigma0Field()->Status(), 1);
    EXPECT_EQ(dlg.AdapterField()->text(), "2");
    EXPECT_EQ(dlg.AdapterField()->Status(), 3);
    EXPECT_EQ(dlg.CodedField()->text(), "40");
    EXPECT_EQ(dlg.CodedField()->Status(), 2);
    EXPECT_EQ(dlg.UncodedField()->text(), "###");
    EXPECT_EQ(dlg.UncodedField()->Status(), 1);
    EXPECT_FALSE(dlg.MedianRmsField(0)->text().isEmpty());
    EXPECT_TRUE(dlg.MedianRmsField(5)->text().isEmpty());
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(dlg.MedianRmsField(i)->Status(), 2);
    ASSERT_EQ(dlg.ScaleNameFields().size(), 3);
    EXPECT_EQ(dlg.ScaleNameFields()[1]->text(), "Bar 2");
    EXPECT_EQ(dlg.ScaleDeviationFields()[2]->Status(), 3);
    EXPECT_TRUE(dlg.ScaleDeviationFields()[0]->isReadOnly());
    grab(&dlg, "quality_dark");
    theme()->SetTheme(1);
    grab(&dlg, "quality_light");
}

TEST_F(QualityCheckTest, EmptyAtFirstThenFilledScaleRowsFixedUndefinedValuesKeepTheirFields)
{
    cORQ_DlgQualityCheckResults dlg(nullptr);
    EXPECT_TRUE(dlg.ScaleNameFields().isEmpty());
    EXPECT_TRUE(dlg.Sigma0Field()->text().isEmpty());

    auto two = Numbers(2);
    dlg.OnReceivedEventMagicNumbersData(two.get());
    EXPECT_EQ(dlg.ScaleNameFields().size(), 2);
    const QString median = dlg.MedianRmsField(0)->text();

    // Three scales later: still two rows. Undefined values leave fields;
    // no check results: statuses stay; short lists are read no further.
    auto three = Numbers(3, 0);
    three->dSigma0 = DBL_MAX;
    (*three->pMedianRms)[0] = DBL_MAX;
    (*three->pScaleDeviations)[0] = DBL_MAX;
    three->pCheckResults.reset();
    three->pScaleNames->removeLast();
    three->pScaleNames->removeLast();
    three->pMedianRms->resize(2);
    three->iAdaptersFound = kUndefined;
    const QString deviation0 = dlg.ScaleDeviationFields()[0]->text();
    dlg.ShowMagicNumbers(three.get());
    EXPECT_EQ(dlg.ScaleNameFields().size(), 2);
    EXPECT_TRUE(dlg.Sigma0Field()->text().isEmpty());
    EXPECT_EQ(dlg.MedianRmsField(0)->text(), median);
    EXPECT_EQ(dlg.ScaleDeviationFields()[0]->text(), deviation0);
    EXPECT_EQ(dlg.ScaleNameFields()[1]->text(), "");
    EXPECT_EQ(dlg.AdapterField()->text(), "###");
    EXPECT_EQ(dlg.Sigma0Field()->Status(), 1);

    // Check results shorter than six: missing criteria count as not checked.
    auto shortChecks = Numbers(2);
    shortChecks->pCheckResults->resize(2);
    shortChecks->pScaleVerdicts->resize(1);
    dlg.ShowMagicNumbers(shortChecks.get());
    EXPECT_EQ(dlg.MedianRmsField(0)->Status(), 2);
    EXPECT_EQ(dlg.AdapterField()->Status(), 0);
}

class MeaBaseTest : public OrqGuiTesting::GuiTest {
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
    cORQ_Instance* m_instance = nullptr;
};

TEST_F(MeaBaseTest, RingColourFollowsTheVerdictAndTheCopyOutlivesTheEvent)
{
    cORQ_WgMeaBase page(nullptr, 0);
    cORQ_WgRingProgress* ring = page.OverallRing();
    ASSERT_NE(ring, nullptr);
    struct sCase {
        int result;
        QColor expected;
    } cases[] = {{3, QColor(216, 41, 47)}, {0, QColor(216, 41, 47)}, {kUndefined, QColor(216, 41, 47)},
                 {2, QColor(244, 196, 0)}, {1, QColor(76, 157, 47)}};
    for (const auto& c : cases) {
        auto n = Numbers(1, c.result);
        page.OnReceivedEventMagicNumbersData(n.get());
        EXPECT_EQ(ring->barColor(), c.expected) << c.result;
        ASSERT_NE(page.GetMagicNumberData(), nullptr);
        EXPECT_EQ(page.GetMagicNumberData()->iOverallResult, c.result); // replaced also when unchanged colour
    }
    auto n = Numbers(2);
    n->pScaleNames.reset();
    page.CacheMagicNumberEventData(n.get());
    n.reset();
    ASSERT_EQ(page.GetMagicNumberData()->pScaleDeviations->size(), 2u);
    EXPECT_FALSE(page.GetMagicNumberData()->pScaleNames);

    cORQ_EventMeasurementState started(1), adjusted(3);
    page.OnReceivedEventMeasurementStateData(&adjusted);
    EXPECT_TRUE(page.FinalAdjustmentDone());
    page.OnReceivedEventMeasurementStateData(&started);
    EXPECT_FALSE(page.FinalAdjustmentDone());
    EXPECT_EQ(ring->barColor(), QColor(0, 151, 186));

    // Double-click opens the quality numbers with the copy.
    QTimer::singleShot(100, [] {
        if (auto* d = qobject_cast<cORQ_DlgQualityCheckResults*>(QApplication::activeModalWidget())) {
            EXPECT_EQ(d->ScaleNameFields().size(), 2);
            d->accept();
        }
    });
    emit ring->signalMouseDoubleClicked();
}

TEST_F(MeaBaseTest, SkipToResultColoursOnceFromTheFirstQualityNumbers)
{
    cORQ_WgMeaBase page(nullptr, orq_MeasureFlag_SkipToResult);
    auto first = Numbers(0, 3);
    auto second = Numbers(0, 1);
    emit m_instance->GetEventHandler()->receivedEventMagicNumbersData(first.get());
    emit m_instance->GetEventHandler()->receivedEventMagicNumbersData(second.get());
    EXPECT_EQ(page.OverallRing()->barColor(), QColor(216, 41, 47));
}

TEST_F(MeaBaseTest, EndWarningsOnlyForMissingScalesOrIgnoredImagesAndNeverSilent)
{
    struct sCase {
        int flags;
        int scales, found;
        int state;
        int boxes;
    } cases[] = {
        {0, 0, 0, 4, 0},
        {0, kUndefined, kUndefined, 4, 0},
        {0, 3, 1, 4, 0},
        {0, 3, 0, 4, 1},
        {orq_MeasureFlag_Silent, 3, 0, 4, 0},
        {0, 0, 0, 7, 1},
        {orq_MeasureFlag_Silent, 0, 0, 7, 0},
    };
    for (const auto& c : cases) {
        sBoxCloser closer;
        cORQ_WgMeaBase page(nullptr, c.flags);
        cORQ_EventProgress progress;
        progress.iScaleCount = c.scales;
        progress.iScalesFound = c.found;
        page.OnReceivedEventProgressData(&progress);
        cORQ_EventMeasurementState state(c.state);
        page.OnReceivedEventMeasurementStateData(&state);
        page.OnReceivedEventMeasurementStateData(nullptr);
        EXPECT_EQ(closer.closed, c.boxes) << c.flags << " " << c.scales << " " << c.state;
        if (closer.closed) {
            EXPECT_TRUE(closer.texts[0].startsWith(c.state == 4 ? "The adjustment failed!" : "Image check failed!"));
        }
    }
}

} // namespace
