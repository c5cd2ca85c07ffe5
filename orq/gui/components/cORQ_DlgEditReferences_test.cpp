// The reference editing dialog.
#include "cORQ_CompFileDialogs.h"
#include "cORQ_DlgEditReferences.h"
#include "cORQ_DlgPointSelection.h"
#include "cORQ_WgMetaReference.h"
#include "qMod_ImportPnts.h"
#include "qView_TableBase.h"

#include "CompDialogTestSupport.h"
#include "testing/LogCapture.h"

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

namespace {

using CompTest::BoxAnswerer;
using CompTest::DialogCloser;

class ReferenceDialogTest : public CompTest::DialogTest {
protected:
    void TearDown() override
    {
        gORQ_SetComponentFileAsker({});
        DialogTest::TearDown();
    }
    QString CommittedName()
    {
        auto di = qORQ_BaseDI::Create(m_session, m_reference);
        return di && di->SelectPage("Reference_Default") == 0 ? di->GetString(0) : QString("<none>");
    }
    // Answers the file question with this file and the first offered format.
    void AnswerFiles(const QString& file, QStringList* titles = nullptr)
    {
        gORQ_SetComponentFileAsker([file, titles](QWidget*, bool, const QString& title, const QString& filter,
                                                  const QString&) {
            if (titles)
                *titles << title;
            return sORQ_FileChoice{file, file.isEmpty() ? QString() : filter.split(";;").first()};
        });
    }
};

TEST_F(ReferenceDialogTest, TabsShowTheReferenceAndOkCommits)
{
    {
        cORQ_DlgEditReferences dlg(false, m_reference, true);
        EXPECT_EQ(dlg.windowTitle(), "Edit reference");
        ASSERT_EQ(dlg.GetTabs()->count(), 3);
        EXPECT_EQ(dlg.GetTabs()->tabText(2), "3D");
        EXPECT_EQ(dlg.GetMetaPanel()->GetNameEdit()->text(), "Reference");
        EXPECT_TRUE(dlg.GetPointsView()->IsPointsView());
        dlg.GetTabs()->setCurrentIndex(1);
        EXPECT_EQ(dlg.GetPointsView()->model()->rowCount(), 3); // two points and the new-point row
        dlg.GetTabs()->setCurrentIndex(2);
        dlg.GetTabs()->setCurrentIndex(0);
        dlg.GetMetaPanel()->GetNameEdit()->setText("Hall");
        emit dlg.GetMetaPanel()->GetNameEdit()->editingFinished();
        dlg.findChild<QPushButton*>("OK")->click();
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
    }
    EXPECT_EQ(CommittedName(), "Hall");
    {
        cORQ_DlgEditReferences dlg(true, m_reference, false);
        EXPECT_EQ(dlg.windowTitle(), "Create new reference");
        dlg.GetMetaPanel()->GetNameEdit()->setText("dropped");
        emit dlg.GetMetaPanel()->GetNameEdit()->editingFinished();
        dlg.findChild<QPushButton*>("Cancel")->click();
    }
    EXPECT_EQ(CommittedName(), "Hall");
}

TEST_F(ReferenceDialogTest, ImportCommitsAndOpensThePointSelectionOnTheStorePath)
{
    QStringList titles;
    QString target;
    int listed = -1;
    bool importAll = false;
    DialogCloser closer("cORQ_DlgPointSelection", [&](QDialog* d) {
        auto* view = static_cast<cORQ_DlgPointSelection*>(d)->GetPointsView();
        if (auto* model = qobject_cast<qMod_ImportPntsBase*>(view->GetModel())) {
            target = model->GetTargetPath();
            listed = model->rowCount();
        }
        if (importAll)
            d->findChild<QPushButton*>("Import")->click();
    });
    cORQ_DlgEditReferences dlg(false, m_reference, true);
    dlg.GetMetaPanel()->GetNameEdit()->setText("before import");
    emit dlg.GetMetaPanel()->GetNameEdit()->editingFinished();

    AnswerFiles(QString(), &titles); // cancelled: nothing committed, nothing opened
    dlg.OnImport();
    EXPECT_EQ(titles, QStringList{"Import reference"});
    EXPECT_TRUE(closer.Titles().isEmpty());
    EXPECT_EQ(CommittedName(), "Reference");

    // The selection lists the file's points; cancelled, it imports none.
    const QString file = privateFolder() + "/points.obc";
    {
        QFile points(file);
        ASSERT_TRUE(points.open(QIODevice::WriteOnly));
        points.write("11 10 20 30\n12 40 50 60\n");
    }
    auto pointCount = [this] {
        auto di = qORQ_BaseDI::Create(m_session, m_reference);
        unsigned rows = 0;
        if (di && di->SelectPage("Reference_Points") == 0)
            di->GetRowCount(&rows);
        return rows;
    };
    AnswerFiles(file);
    dlg.OnImport();
    ASSERT_EQ(closer.Titles(), QStringList{"Select points"});
    EXPECT_EQ(target, "stor:" + m_reference);
    EXPECT_EQ(listed, 2);
    EXPECT_EQ(CommittedName(), "before import");
    EXPECT_EQ(pointCount(), 2u);

    // Import all puts them into the reference, and its points page shows them.
    importAll = true;
    dlg.OnImport();
    ASSERT_EQ(closer.Titles().size(), 2);
    EXPECT_EQ(pointCount(), 4u);
    dlg.GetTabs()->setCurrentIndex(1);
    EXPECT_EQ(dlg.GetPointsView()->model()->rowCount(), 5); // four points and the new-point row

    // A file the kernel refuses: an empty list, the reason in the log, and
    // nothing imported.
    {
        QFile points(file);
        ASSERT_TRUE(points.open(QIODevice::WriteOnly));
        points.write("11 10 20\n");
    }
    OrqTesting::LogCapture capture;
    dlg.OnImport();
    ASSERT_EQ(closer.Titles().size(), 3);
    EXPECT_EQ(listed, 0);
    EXPECT_EQ(pointCount(), 4u);
    EXPECT_TRUE(capture.Text().contains("Point selection: the points of " + file + " were not read (" + file +
                                        ": line 1"))
        << capture.Text().toStdString();
    dlg.reject();
}

TEST_F(ReferenceDialogTest, ExportReportsAFailureAndNothingWhenCancelled)
{
    QStringList titles;
    cORQ_DlgEditReferences dlg(false, m_reference, true);
    {
        BoxAnswerer answers({"OK"});
        AnswerFiles(QString(), &titles);
        dlg.OnExport();
        EXPECT_EQ(titles, QStringList{"Export reference"});
        EXPECT_TRUE(answers.Seen().isEmpty());
    }
    BoxAnswerer answers({"OK"});
    AnswerFiles(privateFolder() + "/no/such/folder/out.txt");
    dlg.OnExport();
    ASSERT_EQ(answers.Seen().size(), 1);
    EXPECT_EQ(answers.Seen()[0].text, "The export failed");
    EXPECT_EQ(answers.Seen()[0].title, "");
    dlg.reject();
}

} // namespace
