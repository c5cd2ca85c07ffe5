// The adapter and adapter group editing dialogs.
#include "cORQ_ComponentDialogRunners.h"
#include "cORQ_ComponentDialogs.h"
#include "cORQ_DlgEditAdapterBase.h"
#include "cORQ_DlgEditAdapterGroup.h"
#include "cORQ_DlgPointSelection.h"
#include "cORQ_WgAdapterMultiPnts.h"
#include "cORQ_WgMetaAdapter.h"
#include "cORQ_WgMetaAdapterGroup.h"
#include "qMod_ImportPnts.h"
#include "qView_TableBase.h"

#include "CompDialogTestSupport.h"
#include "testing/LogCapture.h"

#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>

namespace {

using CompTest::BoxAnswerer;

class AdapterDialogTest : public CompTest::DialogTest {
protected:
    QString CommittedName(const QString& path, const char* page)
    {
        auto di = qORQ_BaseDI::Create(m_session, path);
        return di && di->SelectPage(page) == 0 ? di->GetString(0) : QString("<none>");
    }
};

TEST_F(AdapterDialogTest, MultiPointAdapterNeedsItsMinimumValuesAndShowsImportOnPointTabs)
{
    BoxAnswerer answers({"OK"});
    cORQ_DlgEditAdapterMultiPnts dlg(true, m_adapter);
    EXPECT_EQ(dlg.windowTitle(), "Create new multi point adapter");
    dlg.show();
    EXPECT_FALSE(dlg.GetImportButton()->isVisible());
    auto* panel = static_cast<cORQ_WgAdapterMultiPnts*>(dlg.GetPanel());
    panel->GetTabs()->setCurrentIndex(1);
    EXPECT_TRUE(dlg.GetImportButton()->isVisible());
    panel->GetTabs()->setCurrentIndex(0);
    EXPECT_FALSE(dlg.GetImportButton()->isVisible());

    // No target point yet: the dialog stays open.
    dlg.accept();
    ASSERT_EQ(answers.Seen().size(), 1);
    EXPECT_EQ(answers.Seen()[0].text, "Not all necessary values have been set!");
    EXPECT_EQ(answers.Seen()[0].title, "");
    EXPECT_TRUE(dlg.isVisible());
    dlg.reject();
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
}

TEST_F(AdapterDialogTest, TwoPointAdapterAlwaysCommits)
{
    {
        cORQ_DlgEditAdapterTwoPnts dlg(false, m_adapter);
        EXPECT_EQ(dlg.windowTitle(), "Edit two point adapter");
        dlg.show();
        EXPECT_FALSE(dlg.GetImportButton()->isVisible());
        dlg.findChild<QPushButton*>("OK")->click();
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
    }
}

TEST_F(AdapterDialogTest, GroupTabsReloadAndOkCommits)
{
    {
        cORQ_DlgEditAdapterGroup dlg(true, m_group);
        EXPECT_EQ(dlg.windowTitle(), "Create new adapter group");
        EXPECT_EQ(dlg.GetMetaPanel()->GetNameEdit()->text(), "Group");
        dlg.GetTabs()->setCurrentIndex(1);
        EXPECT_EQ(dlg.GetModel()->GetPage(), "AdapterGroup_Adapter");
        EXPECT_FALSE(dlg.GetModel()->GetShowNewRow());
        dlg.GetTabs()->setCurrentIndex(0);
        dlg.GetMetaPanel()->GetNameEdit()->setText("Group 2");
        emit dlg.GetMetaPanel()->GetNameEdit()->editingFinished();
        dlg.findChild<QPushButton*>("OK")->click();
    }
    EXPECT_EQ(CommittedName(m_group, "AdapterGroup_Default"), "Group 2");
    {
        cORQ_DlgEditAdapterGroup dlg(false, m_group);
        EXPECT_EQ(dlg.windowTitle(), "Edit adapter group");
        dlg.GetMetaPanel()->GetNameEdit()->setText("dropped");
        emit dlg.GetMetaPanel()->GetNameEdit()->editingFinished();
        dlg.findChild<QPushButton*>("Cancel")->click();
    }
    EXPECT_EQ(CommittedName(m_group, "AdapterGroup_Default"), "Group 2");
}

// Answers the modal dialogs of one import: the file dialog gets the file and
// the filter (and keeps what it offered), the point selection goes to
// `choose`, which closes it (else it is cancelled).
class ImportDriver {
public:
    ImportDriver(QString file, QString filter, std::function<void(cORQ_DlgPointSelection*)> choose)
        : m_file(std::move(file)), m_filter(std::move(filter)), m_choose(std::move(choose))
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Poll(); });
        m_timer.start();
    }
    QStringList offered;
    int selections = 0;

private:
    void Poll()
    {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->isVisible() || w->property("answered").toBool())
                continue;
            if (auto* files = qobject_cast<QFileDialog*>(w)) {
                files->setProperty("answered", true);
                offered = files->nameFilters();
                files->selectNameFilter(m_filter);
                files->selectFile(m_file);
                static_cast<QDialog*>(files)->accept(); // QFileDialog::accept, which takes the file
            } else if (auto* points = qobject_cast<cORQ_DlgPointSelection*>(w)) {
                points->setProperty("answered", true);
                ++selections;
                m_choose(points);
                if (points->isVisible())
                    points->reject();
            }
        }
    }
    QString m_file;
    QString m_filter;
    std::function<void(cORQ_DlgPointSelection*)> m_choose;
    QTimer m_timer;
};

class AdapterImportTest : public AdapterDialogTest {
protected:
    void SetUp() override
    {
        AdapterDialogTest::SetUp();
        // The catalogue's way to the point selection, as the library registers it.
        gORQ_RegisterComponentDialogs();
        // A target point, so that the adapter is complete and OK saves it.
        FillRows(m_adapter, zeph::ZEPH_PAGE_ADAPTER_TARGET_PNTS,
                 {{sORQ_DataValue::Int(99), sORQ_DataValue::Double(0), sORQ_DataValue::Double(0),
                   sORQ_DataValue::Double(0)}});
    }
    void TearDown() override
    {
        gORQ_SetEditDialogRunner({});
        gORQ_SetImExportDialogRunner({});
        gORQ_SetPointSelectionRunner({});
        AdapterDialogTest::TearDown();
    }
    QString WriteFile(const QString& name, const QByteArray& text)
    {
        const QString path = privateFolder() + "/" + name;
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        return path;
    }
    // The committed numbers and X values of one page of the adapter.
    QList<QPair<int, double>> Rows(const QString& page)
    {
        QList<QPair<int, double>> rows;
        auto di = qORQ_BaseDI::Create(m_session, m_adapter);
        unsigned count = 0;
        if (!di || di->SelectPage(page) != 0 || di->GetRowCount(&count) != 0)
            return rows;
        for (unsigned r = 0; r < count; ++r) {
            di->MoveTo(r);
            rows << qMakePair(di->GetInt(0), di->GetDouble(1));
        }
        return rows;
    }
    // Target code and format of the last row the adapter command ran.
    QPair<int, int> LastCommand(int formatColumn)
    {
        auto di = qORQ_BaseDI::Create(m_session, "kernel:Adapter_CmdDI");
        unsigned count = 0;
        if (!di || di->SelectPage("Adapter_Command") != 0 || di->GetRowCount(&count) != 0 || count == 0)
            return qMakePair(-1, -1);
        di->MoveTo(count - 1);
        return qMakePair(di->GetInt(5), di->GetInt(formatColumn));
    }
};

// Import on each point tab: the file dialog offers the kernel's formats and
// "3D Points (*.txt)", the kernel reads the file in the tab's format column
// for the tab's target, the selection lists its points, and the chosen ones
// land on the tab's page of this adapter and are saved with it.
TEST_F(AdapterImportTest, ImportReadsTheFileIntoThePageOfTheTab)
{
    const QStringList pointFilters = {"Objectpoints (*.obc *.txt)", "Objectpoints with names (*.ocn)",
                                      "Objectpoints Quillon (*.txt)", "3D Points (*.txt)"};
    struct Case {
        int tab;
        QString filter;
        const char* name;
        QByteArray text;
        int unitIndex;  // the unit chosen last in a point selection
        int formatColumn, format, target;
        QList<int> chosenRows;  // empty: "Import" takes all
        QString page;
        QList<QPair<int, double>> added;  // number and X in mm
    };
    const QList<Case> cases = {
        {1, pointFilters[0], "src.obc", "21 1 2 3\n22 4 5 6\n", 1, 7, 0, 3, {}, "Adapter_SourcePnts",
         {{21, 10.0}, {22, 40.0}}},
        {2, pointFilters[1], "tgt.ocn", "31 1 2 3\nB 4 5 6\n33 7 8 9\n", 0, 4, 1, 4, {1}, "Adapter_TargetPnts",
         {{1, 4.0}}},
        {2, pointFilters[3], "plain.txt", "41 1.5 2 3\n", 3, 4, 3, 4, {}, "Adapter_TargetPnts", {{41, 1500.0}}},
        {3, "6DoF poses (*.eor)", "poses.eor", "51 1 2 3 0.1 0.2 0.3\n", 0, 9, 0, 5, {}, "Adapter_TargetEors",
         {{51, 1.0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QSettings("Velmar Optics", "ORQ").setValue("GUI/LastSelectedPointImportUnit", c.unitIndex);
        const QString file = WriteFile(c.name, c.text);
        const auto before = Rows(c.page);
        int listed = -1;
        int unitShown = -1;
        ImportDriver driver(file, c.filter, [&](cORQ_DlgPointSelection* dlg) {
            listed = dlg->GetPointsView()->model()->rowCount();
            unitShown = dlg->GetUnitCombo()->currentIndex();
            if (c.chosenRows.isEmpty()) {
                dlg->findChild<QPushButton*>("Import")->click();
                return;
            }
            auto* view = dlg->GetPointsView();
            for (int row : c.chosenRows)
                view->selectionModel()->select(view->model()->index(row, 0),
                                               QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            dlg->GetImportSelectedButton()->click();
        });
        {
            cORQ_DlgEditAdapterMultiPnts dlg(false, m_adapter);
            dlg.show();
            static_cast<cORQ_WgAdapterMultiPnts*>(dlg.GetPanel())->GetTabs()->setCurrentIndex(c.tab);
            dlg.GetImportButton()->click();
            EXPECT_EQ(driver.offered, c.tab == 3 ? QStringList({"6DoF poses (*.eor)", "3D Points (*.txt)"})
                                                 : pointFilters);
            ASSERT_EQ(driver.selections, 1);
            EXPECT_EQ(LastCommand(c.formatColumn), qMakePair(c.target, c.format));
            EXPECT_EQ(listed, c.text.count('\n'));
            EXPECT_EQ(unitShown, c.unitIndex);
            // The tab shows them at once (and its extra row for a new entry).
            auto* view = qobject_cast<QAbstractItemView*>(
                static_cast<cORQ_WgAdapterMultiPnts*>(dlg.GetPanel())->GetTabs()->currentWidget());
            ASSERT_NE(view, nullptr);
            EXPECT_EQ(view->model()->rowCount(), before.size() + c.added.size() + 1);
            dlg.findChild<QPushButton*>("OK")->click();
            EXPECT_EQ(dlg.result(), QDialog::Accepted);
        }
        EXPECT_EQ(Rows(c.page), before + c.added);
    }
}

// A file the kernel refuses: the selection lists nothing, the log names the
// file and the kernel's reason, and the adapter keeps what it had.
TEST_F(AdapterImportTest, RefusedFileIsLoggedAndChangesNothing)
{
    struct Case {
        int tab;
        QString filter;
        const char* name;
        QByteArray text;
        QString page;
        QString reason;
    };
    const QList<Case> cases = {
        {2, "Objectpoints (*.obc *.txt)", "bad.obc", "1 2 3\n", "Adapter_TargetPnts",
         ": line 1: expected 4 or 7 fields, found 3"},
        {3, "3D Points (*.txt)", "poses.txt", "1 2 3 4\n", "Adapter_TargetEors",
         ": a 3D point file gives no angles; target poses are read from a pose file (EOR)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = WriteFile(c.name, c.text);
        const auto before = Rows(c.page);
        OrqTesting::LogCapture capture;
        int listed = -1;
        ImportDriver driver(file, c.filter, [&](cORQ_DlgPointSelection* dlg) {
            listed = dlg->GetPointsView()->model() ? dlg->GetPointsView()->model()->rowCount() : 0;
            dlg->findChild<QPushButton*>("Import")->click();
        });
        {
            cORQ_DlgEditAdapterMultiPnts dlg(false, m_adapter);
            dlg.show();
            static_cast<cORQ_WgAdapterMultiPnts*>(dlg.GetPanel())->GetTabs()->setCurrentIndex(c.tab);
            dlg.GetImportButton()->click();
            ASSERT_EQ(driver.selections, 1);
            EXPECT_EQ(listed, 0);
            dlg.findChild<QPushButton*>("OK")->click();
        }
        EXPECT_TRUE(capture.Text().contains("Point selection: the points of " + file + " were not read (" + file +
                                            c.reason + ")"))
            << capture.Text().toStdString();
        EXPECT_EQ(Rows(c.page), before);
    }
}

} // namespace
