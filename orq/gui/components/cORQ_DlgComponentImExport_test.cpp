// The component exchange dialog and the factory list dialog.
#include "cORQ_DlgComponentImExport.h"
#include "cORQ_DlgListImExport.h"
#include "qMod_ImExport.h"

#include "CompDialogTestSupport.h"

#include <QFile>
#include <QPushButton>
#include <QTest>

namespace {

using CompTest::BoxAnswerer;

class ImExportDialogTest : public CompTest::DialogTest {};

Qt::CheckState firstCheck(qView_TreeBase* view)
{
    return view->GetModel()->item(0)->child(0)->checkState();
}

TEST_F(ImExportDialogTest, ExportListsTheCatalogueAndCtrlATogglesAllChecks)
{
    cORQ_DlgComponentImExport dlg(nullptr, false, privateFolder() + "/all.component", false);
    EXPECT_EQ(dlg.windowTitle(), "Select components to export");
    EXPECT_GE(dlg.minimumWidth(), 300);
    EXPECT_GE(dlg.minimumHeight(), 400);
    ASSERT_NE(dlg.GetTreeView(), nullptr);
    EXPECT_EQ(dlg.GetTreeView()->GetComponentCount(), 7);
    EXPECT_TRUE(dlg.GetTreeView()->isHeaderHidden());
    EXPECT_EQ(firstCheck(dlg.GetTreeView()), Qt::Checked);

    // Ctrl held: each A toggles; releasing A and pressing again toggles back.
    QTest::keyPress(&dlg, Qt::Key_Control);
    QTest::keyPress(&dlg, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(firstCheck(dlg.GetTreeView()), Qt::Unchecked);
    QTest::keyRelease(&dlg, Qt::Key_A, Qt::ControlModifier);
    QTest::keyPress(&dlg, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(firstCheck(dlg.GetTreeView()), Qt::Checked);
    QTest::keyRelease(&dlg, Qt::Key_A, Qt::ControlModifier);
    QTest::keyRelease(&dlg, Qt::Key_Control);
    // A alone does nothing.
    QTest::keyPress(&dlg, Qt::Key_A);
    QTest::keyRelease(&dlg, Qt::Key_A);
    EXPECT_EQ(firstCheck(dlg.GetTreeView()), Qt::Checked);

    // A Ctrl released while another window had the keyboard is forgotten.
    QTest::keyPress(&dlg, Qt::Key_Control);
    QEvent deactivate(QEvent::WindowDeactivate);
    QApplication::sendEvent(&dlg, &deactivate);
    QTest::keyPress(&dlg, Qt::Key_A);
    EXPECT_EQ(firstCheck(dlg.GetTreeView()), Qt::Checked);
}

TEST_F(ImExportDialogTest, EmptyPathClosesWithoutMessage)
{
    BoxAnswerer answers({"Overwrite"});
    cORQ_DlgComponentImExport dlg(nullptr, true, QString(), false);
    EXPECT_EQ(dlg.windowTitle(), "Select components to import");
    dlg.show();
    dlg.findChild<QPushButton*>("OK")->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_TRUE(answers.Seen().isEmpty());
}

TEST_F(ImExportDialogTest, FailedImportOffersOverwriteThenReportsTheFailure)
{
    const QString missing = privateFolder() + "/missing.component";
    {
        BoxAnswerer answers({"Overwrite", "Cancel"});
        cORQ_DlgComponentImExport dlg(nullptr, true, missing, false);
        EXPECT_EQ(dlg.GetTreeView()->GetComponentCount(), 0);
        dlg.show();
        dlg.OnImExportData(); // nothing checked still runs the kernel
        ASSERT_EQ(answers.Seen().size(), 2);
        EXPECT_EQ(answers.Seen()[0].title, "Component import");
        EXPECT_EQ(answers.Seen()[0].text, "Component already existing!");
        EXPECT_EQ(answers.Seen()[0].buttons, (QStringList{"Overwrite", "Discard"}));
        EXPECT_EQ(answers.Seen()[1].text, "Component import failed. Unknown error!");
        EXPECT_EQ(answers.Seen()[1].buttons, QStringList{"Cancel"});
        // Closed accepted after a failure: callers reload either way.
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
    }
    {
        BoxAnswerer answers({"Discard"});
        cORQ_DlgComponentImExport dlg(nullptr, true, missing, false);
        dlg.OnImExportData();
        ASSERT_EQ(answers.Seen().size(), 1); // no second message after Discard
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
    }
}

TEST_F(ImExportDialogTest, ExportWritesTheFileOrReportsTheFailure)
{
    const QString file = privateFolder() + "/out.component";
    BoxAnswerer answers({"Overwrite", "Cancel"});
    cORQ_DlgComponentImExport dlg(nullptr, false, file, false);
    dlg.OnImExportData();
    if (FactoryOffered(zeph::ZEPH_FI_TEMPLATE)) {
        EXPECT_TRUE(answers.Seen().isEmpty());
        EXPECT_TRUE(QFile::exists(file));
    } else {
        ASSERT_EQ(answers.Seen().size(), 2);
        EXPECT_EQ(answers.Seen()[0].title, "Component Export");
        EXPECT_EQ(answers.Seen()[0].text, "Component export failed");
        EXPECT_EQ(answers.Seen()[1].text, "Component export failed");
    }
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
}

TEST_F(ImExportDialogTest, ListDialogDirectionFollowsTheFormatIndex)
{
    struct Case {
        int format;
        QString file;
        QString title;
        QString boxTitle;
        QString boxText;
    };
    const QString missing = privateFolder() + "/missing.ior";
    const QList<Case> cases = {
        {0, missing, "Select for import", "Import", "The import failed"},
        {1, QString(), "Select for import", "Import", "The import failed"},
        {2, QString(), "Select for export", "Export", "The export failed"},
        {5, QString(), "Select for export", "Export", "The export failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        BoxAnswerer answers({"OK"});
        cORQ_DlgListImExport dlg(nullptr, "kernel:Camera_FI", m_camera1, c.file, c.format, 1);
        EXPECT_EQ(dlg.windowTitle(), c.title);
        EXPECT_EQ(dlg.IsImport(), c.format < 2);
        dlg.show();
        dlg.findChild<QPushButton*>("OK")->click();
        ASSERT_EQ(answers.Seen().size(), 1);
        EXPECT_EQ(answers.Seen()[0].title, c.boxTitle);
        EXPECT_EQ(answers.Seen()[0].text, c.boxText);
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
    }
}

TEST_F(ImExportDialogTest, ListDialogCancelRejectsAndUnknownFactoryListsNothing)
{
    cORQ_DlgListImExport dlg(nullptr, "kernel:NoSuch_FI", QString(), privateFolder() + "/x", 0, 0);
    EXPECT_EQ(dlg.GetListView()->model()->rowCount(), 0);
    dlg.show();
    dlg.findChild<QPushButton*>("Cancel")->click();
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
}

} // namespace
