// The template editing dialog in template and project mode, and the runners
// through which the catalogue pages open the dialogs.
#include "cORQ_ComponentDialogRunners.h"
#include "cORQ_ComponentDialogs.h"
#include "cORQ_DlgEditTemplates.h"
#include "cORQ_WgMetaTemplates.h"
#include "cORQ_WgTemplatesComponents.h"
#include "iORQ_TemplateSettingsPanel.h"
#include "qMod_ImportPnts.h"
#include "qView_ListBase.h"

#include "CompDialogTestSupport.h"
#include "GuiTestSupport.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QTest>

namespace {

using CompTest::BoxAnswerer;
using CompTest::DialogCloser;

// Counts what the dialog asks of its settings panel.
struct SettingsCalls {
    int loads = 0;
    int saves = 0;
    QStringList order;
};

class CountingPanel : public iORQ_TemplateSettingsPanel {
public:
    CountingPanel(QWidget* parent, SettingsCalls* calls) : iORQ_TemplateSettingsPanel(parent), m_calls(calls) {}
    void LoadSettings(bool) override
    {
        ++m_calls->loads;
        m_calls->order << "load";
    }
    void SaveSettings() override
    {
        ++m_calls->saves;
        m_calls->order << "save";
    }

private:
    SettingsCalls* m_calls;
};

class TemplateDialogTest : public CompTest::DialogTest {
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        gORQ_SetTemplateSettingsPanelFactory([this](QWidget* parent) { return new CountingPanel(parent, &m_calls); });
    }
    void TearDown() override
    {
        gORQ_SetTemplateSettingsPanelFactory({});
        gORQ_SetEditDialogRunner({});
        gORQ_SetImExportDialogRunner({});
        gORQ_SetPointSelectionRunner({});
        DialogTest::TearDown();
    }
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
    SettingsCalls m_calls;
};

TEST_F(TemplateDialogTest, TemplateModeTabsButtonAndSettingsSavedOnLeaving)
{
    cORQ_DlgEditTemplates dlg(false, m_template, false);
    EXPECT_EQ(dlg.windowTitle(), "Edit template");
    ASSERT_EQ(dlg.GetTabs()->count(), 3);
    EXPECT_EQ(dlg.GetTabs()->tabText(0), "Details");
    EXPECT_EQ(dlg.GetMetaPanel()->GetNameEdit()->text(), "Template");
    dlg.show();
    EXPECT_FALSE(dlg.GetNewComponentButton()->isVisible());
    dlg.GetTabs()->setCurrentIndex(1);
    EXPECT_TRUE(dlg.GetNewComponentButton()->isVisible());
    dlg.GetTabs()->setCurrentIndex(2);
    EXPECT_FALSE(dlg.GetNewComponentButton()->isVisible());
    EXPECT_EQ(m_calls.order, QStringList{"load"});
    dlg.GetTabs()->setCurrentIndex(0); // leaving Settings saves first
    EXPECT_EQ(m_calls.order, (QStringList{"load", "save"}));
    dlg.GetTabs()->setCurrentIndex(2);
    dlg.accept(); // OK on the Settings tab saves too
    EXPECT_EQ(m_calls.saves, 2);
    EXPECT_EQ(dlg.result(), QDialog::Accepted); // camera and reference in use
}

TEST_F(TemplateDialogTest, ProjectModeHasNoDetailsTab)
{
    cORQ_DlgEditTemplates dlg(false, m_template, true);
    EXPECT_EQ(dlg.windowTitle(), "Change measurement settings");
    ASSERT_EQ(dlg.GetTabs()->count(), 2);
    EXPECT_EQ(dlg.GetTabs()->tabText(0), "Components");
    EXPECT_EQ(dlg.GetMetaPanel(), nullptr);
    dlg.show();
    EXPECT_TRUE(dlg.GetNewComponentButton()->isVisible());
    dlg.GetTabs()->setCurrentIndex(1);
    EXPECT_FALSE(dlg.GetNewComponentButton()->isVisible());
    EXPECT_EQ(m_calls.loads, 1);
    dlg.GetTabs()->setCurrentIndex(0);
    EXPECT_EQ(m_calls.saves, 1);
    EXPECT_TRUE(dlg.GetNewComponentButton()->isVisible());
    dlg.reject();
}

TEST_F(TemplateDialogTest, IncompleteTemplateIsReportedAndStaysOpen)
{
    const QString empty = AddItem(zeph::ZEPH_DI_TEMPLATE_CATALOG, zeph::ZEPH_PAGE_TEMPLATE_CATALOG, "Empty");
    BoxAnswerer answers({"OK"});
    cORQ_DlgEditTemplates dlg(true, empty, false);
    EXPECT_EQ(dlg.windowTitle(), "Create new template");
    dlg.show();
    dlg.findChild<QPushButton*>("OK")->click();
    ASSERT_EQ(answers.Seen().size(), 1);
    EXPECT_EQ(answers.Seen()[0].title, "Incomplete template");
    EXPECT_EQ(answers.Seen()[0].text,
              "Incomplete Template! \nPlease check the template for camera and reference!");
    EXPECT_TRUE(dlg.isVisible());
    dlg.reject();
}

TEST_F(TemplateDialogTest, AddComponentRunsTheSelectionAndDeleteRemovesSelected)
{
    ASSERT_EQ(UsedComponents(), 2);
    cORQ_DlgEditTemplates dlg(false, m_template, false);
    {
        DialogCloser closer("cORQ_DlgComponentSelection");
        dlg.OnAddComponent();
        EXPECT_EQ(closer.Titles(), QStringList{"Select components"});
    }
    dlg.GetTabs()->setCurrentIndex(2); // Delete works whichever tab is shown
    qView_ListBase* list = dlg.GetComponentsPanel()->GetComponentsView();
    ASSERT_EQ(list->model()->rowCount(), 2);
    list->selectionModel()->select(list->model()->index(0, 0), QItemSelectionModel::ClearAndSelect);
    dlg.show();
    QTest::keyClick(&dlg, Qt::Key_Delete);
    EXPECT_EQ(list->model()->rowCount(), 1);
    BoxAnswerer answers({"OK"});
    dlg.accept(); // no camera or no reference left: incomplete, but committed
    EXPECT_EQ(answers.Seen().size(), 1);
    dlg.reject();
    EXPECT_EQ(UsedComponents(), 1);
}

TEST_F(TemplateDialogTest, TemplateAndCameraDialogsShareTheirGeometry)
{
    {
        cORQ_DlgEditTemplates dlg(false, m_template, false);
        dlg.resize(777, 555);
        dlg.show();
    }
    QSettings settings("Velmar Optics", "ORQ");
    EXPECT_TRUE(settings.contains(cORQ_DlgBase::GeometryKey("EditCamerasPosition")));
}

TEST_F(TemplateDialogTest, RegisteredRunnersOpenTheDialogs)
{
    gORQ_RegisterComponentDialogs();
    struct Case {
        sORQ_EditRequest::eKind kind;
        QString handle;
        const char* className;
        QString title;
    };
    const QList<Case> cases = {
        {sORQ_EditRequest::Camera, m_camera1, "cORQ_DlgEditCameras", "Edit camera"},
        {sORQ_EditRequest::Scale, m_scale, "cORQ_DlgEditScales", "Edit scale"},
        {sORQ_EditRequest::Template, m_template, "cORQ_DlgEditTemplates", "Edit template"},
        {sORQ_EditRequest::Reference, m_reference, "cORQ_DlgEditReferences", "Edit reference"},
        {sORQ_EditRequest::AdapterMultiPnts, m_adapter, "cORQ_DlgEditAdapterMultiPnts", "Edit multi point adapter"},
        {sORQ_EditRequest::AdapterTwoPnts, m_adapter, "cORQ_DlgEditAdapterTwoPnts", "Edit two point adapter"},
        {sORQ_EditRequest::AdapterGroup, m_group, "cORQ_DlgEditAdapterGroup", "Edit adapter group"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.className);
        DialogCloser closer(c.className);
        sORQ_EditRequest request;
        request.kind = c.kind;
        request.handle = c.handle;
        EXPECT_EQ(gORQ_RunEditDialog(nullptr, request), QDialog::Rejected);
        EXPECT_EQ(closer.Titles(), QStringList{c.title});
    }
    DialogCloser exchange("cORQ_DlgComponentImExport");
    gORQ_RunImExportDialog(nullptr, sORQ_ImExportRequest{false, privateFolder() + "/x.component", false});
    EXPECT_EQ(exchange.Titles(), QStringList{"Select components to export"});
    DialogCloser points("cORQ_DlgPointSelection");
    sORQ_PointSelectionRequest pointRequest;
    pointRequest.interfaceName = "kernel:Adapter_CmdDI";
    pointRequest.itemPath = m_adapter;
    gORQ_RunPointSelectionDialog(nullptr, pointRequest);
    EXPECT_EQ(points.Titles(), QStringList{"Select points"});
}

} // namespace

#include "cORQ_DlgComponentImExport.h"
#include "cORQ_DlgComponentSelection.h"
#include "cORQ_DlgEditAdapterBase.h"
#include "cORQ_DlgEditAdapterGroup.h"
#include "cORQ_DlgEditCameras.h"
#include "cORQ_DlgEditReferences.h"
#include "cORQ_DlgEditScales.h"
#include "cORQ_DlgListImExport.h"
#include "cORQ_DlgPointSelection.h"
#include "cORQ_GuiServices.h"
#include "cORQ_ThemeHandler.h"

namespace {

// Every component dialog wears both themes and draws its contents
// (pictures into $ORQ_GRAB_DIR when set).
TEST_F(TemplateDialogTest, EveryDialogWearsBothThemes)
{
    ORQ_Dpi::Pin(96);
    for (int theme : {0, 1}) {
        cORQ_GuiServices::Get().GetThemeHandler()->SetTheme(theme);
        const QString suffix = theme ? "_light" : "_dark";
        auto grab = [&](QDialog* d, const QString& name) {
            d->show();
            OrqGuiTesting::ExpectThemedPicture(d, theme, name + suffix);
            d->reject();
        };
        { cORQ_DlgEditCameras d(false, m_camera1); grab(&d, "camera"); }
        { cORQ_DlgEditScales d(false, m_scale); grab(&d, "scale"); }
        { cORQ_DlgEditReferences d(false, m_reference, true); grab(&d, "reference"); }
        { cORQ_DlgEditAdapterMultiPnts d(false, m_adapter); grab(&d, "adapter_multi"); }
        { cORQ_DlgEditAdapterTwoPnts d(false, m_adapter); grab(&d, "adapter_two"); }
        { cORQ_DlgEditAdapterGroup d(false, m_group); grab(&d, "adapter_group"); }
        { cORQ_DlgEditTemplates d(false, m_template, false); grab(&d, "template"); }
        { cORQ_DlgComponentSelection d(m_template, false); grab(&d, "component_selection"); }
        {
            qMod_ImportPntsReference model;
            cORQ_DlgPointSelection d(nullptr, &model, "kernel:Reference_CreateDI", m_reference, "p.obc", 0, 1, 0, 4);
            model.ShowPointsOf(m_reference);
            grab(&d, "point_selection");
        }
        { cORQ_DlgComponentImExport d(nullptr, false, "x.component", false); grab(&d, "component_exchange"); }
        { cORQ_DlgListImExport d(nullptr, "kernel:Camera_FI", m_camera1, "x", 2, 1); grab(&d, "list_exchange"); }
    }
    cORQ_GuiServices::Get().GetThemeHandler()->SetTheme(0);
    ORQ_Dpi::Pin(0);
}

} // namespace
