// The project page over the kernel stand-in's template catalogue.
#include "cORQ_WgMeaProject.h"

#include "MeaTestSupport.h"
#include "ORQ_API.h"
#include "cORQ_Instance.h"
#include "cORQ_StyledControls.h"

#include <QComboBox>
#include <QDir>
#include <QSettings>
#include <QSignalSpy>
#include <QTextBrowser>

#include <gtest/gtest.h>

#include <cstring>

namespace {

QSettings Settings()
{
    return QSettings("Velmar Optics", "ORQ");
}

class ProjectPanelTest : public MeaTest::InstanceTest {
protected:
    QString MakeTemplate(const std::wstring& name)
    {
        QString id;
        EXPECT_NO_FATAL_FAILURE(MeaTest::MakeOneCameraTemplate(name, &id));
        return id;
    }
};

TEST_F(ProjectPanelTest, AnEmptyStoredNameIsMarkedAndEveryKeystrokeIsStored)
{
    Settings().remove("LastProjectName");
    cORQ_WgMeaProject panel;
    EXPECT_EQ(panel.NameEdit()->placeholderText(), "Set project name");
    EXPECT_EQ(panel.NameEdit()->Status(), 3);
    EXPECT_EQ(panel.NameEdit()->toolTip(), "Project name cannot be empty!");
    // An empty catalogue: nothing selected, no details.
    EXPECT_EQ(panel.TemplateCombo()->count(), 0);
    EXPECT_TRUE(panel.DetailsBrowser()->toPlainText().isEmpty());

    QSignalSpy changed(&panel, &cORQ_MeaProjectPanelBase::ProjectValueChanged);
    panel.NameEdit()->setFocus();
    panel.NameEdit()->insert("A");
    EXPECT_EQ(Settings().value("LastProjectName").toString(), "A");
    panel.NameEdit()->insert("b");
    EXPECT_EQ(Settings().value("LastProjectName").toString(), "Ab");
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(panel.NameEdit()->Status(), 0);
    EXPECT_EQ(panel.NameEdit()->toolTip(), "The project name.");

    panel.SetProjectName("Host", 1);
    EXPECT_FALSE(panel.NameEdit()->isEnabled());
    panel.SetProjectName("Host", 0);
    EXPECT_TRUE(panel.NameEdit()->isEnabled());
    cORQ_WgMeaProject again;
    EXPECT_EQ(again.NameEdit()->text(), "Host");
}

TEST_F(ProjectPanelTest, TemplatesAreSelectedByIdReselectedOnDemandAndLocksNeverUndo)
{
    const QString first = MakeTemplate(L"Door frame");
    const QString second = MakeTemplate(L"Hood");
    Settings().setValue("LastProjectTemplate", second);
    cORQ_WgMeaProject panel;
    ASSERT_EQ(panel.TemplateCombo()->count(), 2);
    EXPECT_EQ(panel.TemplateCombo()->currentData().toString(), second);
    EXPECT_TRUE(panel.DetailsBrowser()->toPlainText().contains("Hood"));
    EXPECT_FALSE(panel.TemplateCombo()->itemIcon(0).isNull());

    // The current template again: details reloaded and the signal repeated.
    QSignalSpy changed(&panel, &cORQ_MeaProjectPanelBase::ProjectValueChanged);
    panel.DetailsBrowser()->clear();
    panel.SetProjectTemplate(second, false);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(panel.DetailsBrowser()->toPlainText().contains("Hood"));

    // An unknown id falls back to the first template, which is then stored.
    panel.SetProjectTemplate("/templates/none", false);
    EXPECT_EQ(panel.TemplateCombo()->currentIndex(), 0);
    EXPECT_EQ(Settings().value("LastProjectTemplate").toString(), panel.TemplateCombo()->itemData(0).toString());

    panel.SetProjectTemplate(first, true);
    EXPECT_FALSE(panel.TemplateCombo()->isEnabled());
    panel.SetProjectTemplate(first, false);
    EXPECT_FALSE(panel.TemplateCombo()->isEnabled());

    // A template added later shows up on refresh; the selection stays.
    const QString selected = panel.TemplateCombo()->currentData().toString();
    MakeTemplate(L"Roof");
    panel.RefreshTemplates();
    EXPECT_EQ(panel.TemplateCombo()->count(), 3);
    EXPECT_EQ(panel.TemplateCombo()->currentData().toString(), selected);

    theme()->SetTheme(1);
    EXPECT_FALSE(panel.TemplateCombo()->itemIcon(2).isNull());
    panel.resize(600, 400);
    grab(&panel, "ProjectPanelLight");
    panel.DisableInput();
    EXPECT_FALSE(panel.NameEdit()->isEnabled());
}

} // namespace
