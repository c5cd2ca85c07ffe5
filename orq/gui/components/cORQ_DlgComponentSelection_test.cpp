// The component selection of templates and projects and the point selection
// of point imports.
#include "cORQ_DlgComponentSelection.h"
#include "cORQ_DlgPointSelection.h"
#include "qMod_ImportPnts.h"
#include "qMod_ListTemplatesComponents.h"
#include "qMod_TreeComponents.h"

#include "CompDialogTestSupport.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTest>

namespace {

class SelectionDialogTest : public CompTest::DialogTest {
protected:
    // How many of the template's components are in use (amount above 0).
    int UsedComponents()
    {
        auto di = qORQ_BaseDI::Create(m_session, m_template);
        if (!di || di->SelectPage(QString::fromWCharArray(zeph::ZEPH_PAGE_TEMPLATE_COMPONENTS)) != 0)
            return -1;
        unsigned rows = 0;
        di->GetRowCount(&rows);
        int used = 0;
        for (unsigned r = 0; r < rows; ++r) {
            di->MoveTo(r);
            used += di->GetInt(3) > 0 ? 1 : 0;
        }
        return used;
    }
};

TEST_F(SelectionDialogTest, ComponentSelectionCommitsOnOkAndRollsBackOnCancel)
{
    ASSERT_EQ(UsedComponents(), 2);
    {
        cORQ_DlgComponentSelection dlg(m_template, false);
        EXPECT_EQ(dlg.windowTitle(), "Select components");
        EXPECT_EQ(dlg.GetTreeView()->GetComponentCount(), 6);
        EXPECT_TRUE(dlg.GetTreeView()->isHeaderHidden());
        EXPECT_EQ(dlg.findChild<QLabel*>("NoValidComponents"), nullptr);
        // Ctrl+A: all checked (not all were), then Cancel drops it.
        QTest::keyPress(&dlg, Qt::Key_Control);
        QTest::keyPress(&dlg, Qt::Key_A, Qt::ControlModifier);
        QTest::keyRelease(&dlg, Qt::Key_A, Qt::ControlModifier);
        QTest::keyRelease(&dlg, Qt::Key_Control);
        dlg.show();
        dlg.findChild<QPushButton*>("Cancel")->click();
        EXPECT_EQ(dlg.result(), QDialog::Rejected);
    }
    EXPECT_EQ(UsedComponents(), 2);
    {
        cORQ_DlgComponentSelection dlg(m_template, false);
        QTest::keyPress(&dlg, Qt::Key_Control);
        QTest::keyPress(&dlg, Qt::Key_A, Qt::ControlModifier);
        dlg.show();
        dlg.findChild<QPushButton*>("OK")->click();
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
    }
    EXPECT_EQ(UsedComponents(), 6);
}

TEST_F(SelectionDialogTest, NoValidComponentsShowsTheMessageInPlaceOfTheTree)
{
    cORQ_DlgComponentSelection dlg("/catalog/template/none.obj", false);
    auto* label = dlg.findChild<QLabel*>("NoValidComponents");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "There are no valid components !");
    EXPECT_EQ(label->alignment(), Qt::AlignCenter);
    dlg.show();
    EXPECT_FALSE(dlg.GetTreeView()->isVisible());
    dlg.findChild<QPushButton*>("OK")->click(); // still commits, nothing changes
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(UsedComponents(), 2);
}

TEST_F(SelectionDialogTest, PointSelectionUnitsButtonsAndImport)
{
    const QString target = AddItem(zeph::ZEPH_DI_REFERENCE_CATALOG, zeph::ZEPH_PAGE_REFERENCE_CATALOG, "Target");
    qMod_ImportPntsReference model;
    {
        cORQ_DlgPointSelection dlg(nullptr, &model, "kernel:Reference_CreateDI", target,
                                   privateFolder() + "/p.obc", 0, 0, 0, 4);
        EXPECT_EQ(dlg.windowTitle(), "Select points");
        ASSERT_EQ(dlg.GetUnitCombo()->count(), 8);
        EXPECT_EQ(dlg.GetUnitCombo()->currentIndex(), 0); // unit 0: the first
        EXPECT_EQ(dlg.GetUnitCombo()->itemData(3).toInt(), 3);
        EXPECT_EQ(model.GetUnit(), 1);
        EXPECT_FALSE(dlg.GetImportSelectedButton()->isEnabled());
        EXPECT_EQ(dlg.GetImportSelectedButton()->text(), "ImportSelected");
        EXPECT_EQ(dlg.GetImportSelectedButton()->toolTip(), "Imports the selection");

        dlg.GetUnitCombo()->setCurrentIndex(2);
        EXPECT_EQ(model.GetUnit(), 3);
        EXPECT_EQ(QSettings("Velmar Optics", "ORQ").value("GUI/LastSelectedPointImportUnit").toInt(), 2);

        // The points as the kernel leaves them after reading a file.
        ASSERT_EQ(model.ShowPointsOf(m_reference), 0);
        ASSERT_EQ(dlg.GetPointsView()->model()->rowCount(), 2);
        dlg.OnInverseSelection();
        EXPECT_TRUE(dlg.GetImportSelectedButton()->isEnabled());
        dlg.OnInverseSelection();
        auto* view = dlg.GetPointsView();
        view->selectionModel()->select(view->model()->index(1, 0),
                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        dlg.show();
        dlg.GetImportSelectedButton()->click();
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(dlg.GetPointsView()->GetLastResult(), 0);
    }
    // The model outlives the dialog, detached from its view.
    EXPECT_EQ(model.rowCount(), 2);
    auto di = qORQ_BaseDI::Create(m_session, target);
    ASSERT_TRUE(di && di->SelectPage("Reference_Points") == 0);
    unsigned rows = 0;
    di->GetRowCount(&rows);
    ASSERT_EQ(rows, 1u);
    EXPECT_EQ(di->GetInt(0), 2);
}

TEST_F(SelectionDialogTest, PointSelectionInitialUnitAndWithoutModel)
{
    qMod_ImportPntsAdapter adapter;
    {
        cORQ_DlgPointSelection dlg(nullptr, &adapter, "kernel:Adapter_CmdDI", m_adapter, "p.txt", 0, 4, 4, 4);
        EXPECT_EQ(dlg.GetUnitCombo()->currentIndex(), 3);
        EXPECT_EQ(adapter.GetUnit(), 4);
        EXPECT_EQ(adapter.GetTargetPage(), "Adapter_TargetPnts");
    }
    cORQ_DlgPointSelection dlg(nullptr, nullptr, "kernel:Reference_CreateDI", m_reference, "p.obc", 0, -3, 0, 4);
    EXPECT_EQ(dlg.GetUnitCombo()->currentIndex(), 0);
    EXPECT_EQ(dlg.GetPointsView()->model(), nullptr);
    dlg.show();
    dlg.findChild<QPushButton*>("Import")->click(); // nothing to import: just closes
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.GetPointsView()->GetLastResult(), 1);
}

} // namespace
