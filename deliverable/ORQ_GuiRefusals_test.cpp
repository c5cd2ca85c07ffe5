// What the measurement dialog of the shipped libORQ.so cannot start it says,
// seen from a host: a template the host names that the catalogue does not
// hold, and a template deleted after the host chose it. Only the C header
// and Qt's object model are used, as a host has them.
#include "ORQ_API.h"
#include "ORQ_DialogScript_test.h"
#include "ORQ_LinkedHost_test.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QSettings>
#include <QStackedWidget>
#include <QTemporaryDir>

#include <cstring>
#include <string>

namespace {

using OrqDialogScript::cScript;
using OrqDialogScript::Modal;
using OrqDialogScript::Reject;

class GuiRefusalsTest : public OrqLinkedHost::cLinkedHostTest {
protected:
    std::wstring CreateTemplate()
    {
        sORQ_Camera camera;
        std::memset(&camera, 0, sizeof camera);
        std::wcsncpy(camera.sName, L"Bench camera", ORQ_NAME_LENGTH - 1);
        camera.iResolutionX = 64;
        camera.iResolutionY = 48;
        camera.dSensorWidth = 6.4;
        camera.dSensorHeight = 4.8;
        camera.dCK = 8;
        sORQ_ComponentListItem item;
        std::memset(&item, 0, sizeof item);
        EXPECT_EQ(gORQ_Components_CreateCamera(&camera, item.sID, ORQ_NAME_LENGTH), orq_Success);
        sORQ_Template templ;
        std::memset(&templ, 0, sizeof templ);
        std::wcsncpy(templ.sName, L"Bench template", ORQ_NAME_LENGTH - 1);
        templ.uItemCount = 1;
        templ.pItems = &item;
        templ.cSettings.bExecMeasureProc = templ.cSettings.bExecOrientProc = true;
        templ.cSettings.bExecAssignProc = templ.cSettings.bExecBundleProc = true;
        wchar_t id[ORQ_NAME_LENGTH] = {0};
        EXPECT_EQ(gORQ_Components_CreateTemplate(&templ, id, ORQ_NAME_LENGTH), orq_Success);
        return id;
    }

    // Runs the dialog the way a host whose user reads the box and leaves
    // does: the box's text is kept, then the dialog, still on its start
    // page, is cancelled. The dialog's result goes to *result.
    QString RunUntilTold(int flags, int* result, bool* stayedOnStartPage)
    {
        QString told;
        *stayedOnStartPage = false;
        cScript script({{[] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr; },
                         [&] {
                             auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                             told = box->text();
                             box->buttons().first()->click();
                         }},
                        {[] { return Modal("cORQ_DlgMeaMain") != nullptr; },
                         [&] {
                             auto* bars = Modal("cORQ_DlgMeaMain")->findChild<QStackedWidget*>();
                             *stayedOnStartPage = bars && bars->currentIndex() == 0;
                             Reject("cORQ_DlgMeaMain");
                         }}});
        wchar_t id[ORQ_NAME_LENGTH] = {0};
        *result = gORQ_Project_MeasureWithGUI(id, ORQ_NAME_LENGTH, orq_UserInterfaceMode_Advanced, flags, nullptr);
        EXPECT_TRUE(script.Finished()) << "stopped after step " << script.StepsDone();
        EXPECT_EQ(std::wstring(id), L"");
        return told;
    }

};

TEST_F(GuiRefusalsTest, AHostsTemplateNotInTheCatalogueIsNamedAndNothingIsMeasured)
{
    const std::wstring real = CreateTemplate();
    const std::wstring typo = real + L"x";
    ASSERT_EQ(gORQ_Project_UseTemplate(typo.c_str(), true), orq_Success);
    ASSERT_EQ(gORQ_Project_SetName(L"Typo", 1), orq_Success);
    int result = -1;
    bool startPage = false;
    const QString told = RunUntilTold(orq_MeasureFlag_NoAdditionalImages | orq_MeasureFlag_SkipProjectDialog,
                                      &result, &startPage);
    EXPECT_TRUE(told.contains(QString::fromStdWString(typo)) && told.contains("not in the template catalogue"))
        << told.toStdString();
    EXPECT_TRUE(startPage);
    EXPECT_EQ(result, orq_Canceled);
    EXPECT_FALSE(QDir(m_dir.filePath("projects/Typo")).exists());
}

TEST_F(GuiRefusalsTest, ATemplateDeletedAfterTheHostChoseItIsNamedWithTheKernelsReason)
{
    const std::wstring templateId = CreateTemplate();
    ASSERT_EQ(gORQ_Project_UseTemplate(templateId.c_str(), true), orq_Success);
    ASSERT_EQ(gORQ_Project_SetName(L"Orphan", 1), orq_Success);
    // Deleted while the dialog shows its start page, as the gallery tab can.
    cScript remove({{[] { return Modal("cORQ_DlgMeaMain") != nullptr; },
                     [&] {
                         EXPECT_EQ(gORQ_Components_Delete(orq_Cmp_Template, templateId.c_str()), orq_Success);
                         QMetaObject::invokeMethod(Modal("cORQ_DlgMeaMain"), "OnClickStart", Qt::QueuedConnection);
                     }}});
    int result = -1;
    bool startPage = false;
    const QString told = RunUntilTold(orq_MeasureFlag_NoAdditionalImages, &result, &startPage);
    EXPECT_TRUE(remove.Finished());
    EXPECT_TRUE(told.contains("\"Orphan\"") && told.contains(QString::fromStdWString(templateId)) &&
                told.contains("no such template"))
        << told.toStdString();
    EXPECT_TRUE(startPage);
    EXPECT_EQ(result, orq_Canceled);
}

} // namespace
