// The fixed reference points page without a kernel project: refused
// alignment and too few assignments are reported, manual picks need a chosen
// reference row, and the splitter states outlive the page.
#include "cORQ_WgFixedReferencePoints.h"
#include "cORQ_WgFixedPoints3DViews.h"

#include "GuiTestSupport.h"
#include "qMod_CommonMeaMain.h"

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMessageBox>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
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

namespace {

// The reference view's context menu: its entries, point sizes from 5 to 30
// and the selection sub-menu, without new objects each time it opens.
TEST_F(FixedRefPointsTest, ReferenceViewMenuOffersPointSizesFromFiveAndTheSelectionEntries)
{
    cORQ_WgFixedPointsRef3D view(nullptr, 3);
    view.resize(200, 150);
    kTerra_QTWidget* widget = &view;
    QStringList shown, selection;
    QSlider* slider = nullptr;
    auto open = [&] {
        shown.clear();
        selection.clear();
        QTimer closer;
        closer.setInterval(30);
        QObject::connect(&closer, &QTimer::timeout, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            for (QAction* action : menu->actions()) {
                if (action->isSeparator())
                    continue;
                shown << action->text();
                if (action->menu() && action->text() == "Selection")
                    for (QAction* entry : action->menu()->actions())
                        if (!entry->isSeparator())
                            selection << entry->text();
            }
            slider = view.findChild<QSlider*>();
            menu->close();
        });
        closer.start();
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), view.mapToGlobal(QPoint(5, 5)));
        widget->ShowContextMenu(&event);
    };
    open();
    EXPECT_EQ(shown, (QStringList{"Show point &numbers", "Center &all", "Change &rotation", "Point size", "Selection"}));
    EXPECT_EQ(selection, (QStringList{"Select &all", "Deselect &all", "Invert selection", "Select coded points",
                                      "Select uncoded points"}));
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->minimum(), 5);
    EXPECT_EQ(slider->maximum(), 30);
    const int children = view.findChildren<QObject*>().size();
    open();
    EXPECT_EQ(view.findChildren<QObject*>().size(), children);
}

} // namespace
