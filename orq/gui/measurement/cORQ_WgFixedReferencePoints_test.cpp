// The fixed reference points page without a kernel project: refused
// alignment and too few assignments are reported, manual picks need a chosen
// reference row, and the splitter states outlive the page.
#include "cORQ_WgFixedReferencePoints.h"

#include "GuiTestSupport.h"
#include "qMod_CommonMeaMain.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QSettings>
#include <QSignalSpy>
#include <QSplitter>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Closes the next message box with OK and keeps its text.
struct sBox {
    QString text;
    void Arm()
    {
        QTimer::singleShot(50, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                text = box->text();
                box->button(QMessageBox::Ok)->click();
            }
        });
    }
};

class FixedRefPointsTest : public OrqGuiTesting::GuiTest {
protected:
    qMod_CommonMeaMain m_model; // no project: every kernel step refuses
};

TEST_F(FixedRefPointsTest, RefusedAlignmentAndTooFewAssignmentsAreReportedWithoutSignal)
{
    cORQ_WgFixedReferencePoints page(3, &m_model);
    EXPECT_TRUE(page.TableView()->isColumnHidden(1));
    EXPECT_TRUE(page.TableView()->isColumnHidden(6)); // reference mode is not 2
    QSignalSpy applied(&page, &cORQ_WgFixedReferencePoints::sigApplySettings);
    sBox box;
    box.Arm();
    page.OnClickApplySettings();
    EXPECT_TRUE(box.text.startsWith("Attention! The alignment has failed."));
    EXPECT_EQ(applied.count(), 0);
    for (auto slot : {&cORQ_WgFixedReferencePoints::OnClickAssignPointNumbers,
                      &cORQ_WgFixedReferencePoints::OnClickAssignByAdapters}) {
        box.text.clear();
        box.Arm();
        (page.*slot)();
        EXPECT_EQ(box.text, "Attention! Failed to assign enough point numbers.");
    }
}

TEST_F(FixedRefPointsTest, ManualPickNeedsAChosenReferenceRowAndTheLastSelectionWins)
{
    cORQ_WgFixedReferencePoints page(3, &m_model);
    EXPECT_EQ(page.TargetRow(), -1);
    page.OnSigFixedPointsMeaSelected({0, 1}); // nothing chosen: nothing written, no crash
    page.OnSigFixedPointsRefSelected({2, 5});
    EXPECT_EQ(page.TargetRow(), 5);
    EXPECT_EQ(page.TableView()->selectionMode(), QAbstractItemView::SingleSelection);
}

TEST_F(FixedRefPointsTest, SplitterStatesAreStoredAndRestored)
{
    QByteArray vertical;
    {
        cORQ_WgFixedReferencePoints page(3, &m_model);
        page.resize(800, 600);
        page.VerticalSplitter()->setSizes({100, 300});
        vertical = page.VerticalSplitter()->saveState();
    }
    QSettings settings("Velmar Optics", "ORQ");
    EXPECT_TRUE(settings.value("plitterSizeFixedRefPntsVertSetByUser").toBool());
    EXPECT_EQ(settings.value("fixedRefPnts/splitterSizeFixedRefPntsVert").toByteArray(), vertical);
    cORQ_WgFixedReferencePoints again(3, &m_model);
    EXPECT_EQ(again.VerticalSplitter()->saveState(), vertical);
}

} // namespace
