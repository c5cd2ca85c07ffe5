// The adapter and adapter group editing dialogs.
#include "cORQ_DlgEditAdapterBase.h"
#include "cORQ_DlgEditAdapterGroup.h"
#include "cORQ_WgAdapterMultiPnts.h"
#include "cORQ_WgMetaAdapter.h"
#include "cORQ_WgMetaAdapterGroup.h"
#include "qView_TableBase.h"

#include "CompDialogTestSupport.h"

#include <QLineEdit>
#include <QPushButton>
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

} // namespace
