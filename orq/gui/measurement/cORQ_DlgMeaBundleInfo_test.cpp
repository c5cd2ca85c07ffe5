// The bundle information dialog on a project of the kernel stand-in.
#include "cORQ_DlgMeaBundleInfo.h"

#include "GuiTestSupport.h"
#include "ORQ_API.h"
#include "cORQ_Instance.h"
#include "qMod_CommonMeaMain.h"
#include "qMod_MeaTables.h"

#include "ZEPH_Codes.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTextBrowser>

#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>

namespace {

class BundleInfoTest : public OrqGuiTesting::GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        qputenv("ORQ_APPDATA_DIR", (privateFolder() + "/appdata").toLocal8Bit());
        qputenv("ORQ_DOCUMENTS_DIR", (privateFolder() + "/documents").toLocal8Bit());
        qputenv("ZEPH_DATA_DIR", (privateFolder() + "/kernel").toLocal8Bit());
        qunsetenv("ZEPH_FAIL");
        ASSERT_EQ(gORQ_Init(1), orq_Success);
        const QString projects = privateFolder() + "/projects";
        ASSERT_TRUE(QDir().mkpath(projects));
        ASSERT_EQ(gORQ_SetProjectDirectory(projects.toStdWString().c_str()), orq_Success);
    }
    void TearDown() override
    {
        while (gORQ_IsInitialized() == orq_Success)
            gORQ_Release();
        cORQ_Instance::DestroyInstance();
        qunsetenv("ZEPH_DATA_DIR");
        GuiTest::TearDown();
    }
};

TEST_F(BundleInfoTest, WithoutAModelOnlyAnEmptyProtocolTabIsShown)
{
    cORQ_DlgMeaBundleInfo dlg(nullptr);
    ASSERT_EQ(dlg.Tabs()->count(), 1);
    EXPECT_EQ(dlg.Tabs()->tabText(0), "Bundle protocol");
    EXPECT_EQ(dlg.ScalesPanel(), nullptr);
    EXPECT_TRUE(dlg.ProtocolPanel()->Browser()->toPlainText().isEmpty());
    dlg.ProtocolPanel()->SetBundleSigma("1.5", " [\u00B5m]");
    EXPECT_EQ(dlg.ProtocolPanel()->SigmaLabel()->text(), QString("Bundle sigma  [\u00B5m]:"));
    EXPECT_EQ(dlg.ProtocolPanel()->SigmaEdit()->text(), "1.5");
}

TEST_F(BundleInfoTest, AProjectWithoutAdjustmentShowsSortEntriesPerColumnAndEmptyStatistics)
{
    sORQ_Camera cam;
    std::memset(&cam, 0, sizeof(cam));
    std::wcsncpy(cam.sName, L"Camera", ORQ_NAME_LENGTH - 1);
    cam.iResolutionX = 40;
    cam.iResolutionY = 30;
    cam.dSensorWidth = 4;
    cam.dSensorHeight = 3;
    cam.dCK = 5;
    sORQ_ComponentListItem item;
    std::memset(&item, 0, sizeof(item));
    ASSERT_EQ(gORQ_Components_CreateCamera(&cam, item.sID, ORQ_NAME_LENGTH), orq_Success);
    sORQ_Template tpl;
    std::memset(&tpl, 0, sizeof(tpl));
    std::wcsncpy(tpl.sName, L"Bundle", ORQ_NAME_LENGTH - 1);
    tpl.uItemCount = 1;
    tpl.pItems = &item;
    wchar_t id[256] = {0};
    ASSERT_EQ(gORQ_Components_CreateTemplate(&tpl, id, 256), orq_Success);
    qMod_CommonMeaMain model;
    ASSERT_EQ(model.Init(cORQ_Instance::Get()->GetConduit(), QString::fromWCharArray(zeph::ZEPH_DI_PROJECT_CMD), 3), 0);
    ASSERT_EQ(model.CreateProject("Bundle", QString::fromWCharArray(id), false), 0);

    cORQ_DlgMeaBundleInfo dlg(&model);
    ASSERT_EQ(dlg.Tabs()->count(), 2);
    EXPECT_EQ(dlg.Tabs()->tabText(0), "Scales");
    cORQ_WgMeaBundleInfoScales* scales = dlg.ScalesPanel();
    const int entries = scales->SortBox()->count();
    EXPECT_EQ(entries, 10);
    for (int i = 0; i + 1 < entries; i += 2) {
        const auto asc = scales->SortBox()->itemData(i).value<QPair<int, int>>();
        const auto desc = scales->SortBox()->itemData(i + 1).value<QPair<int, int>>();
        EXPECT_EQ(asc.first, desc.first);
        EXPECT_EQ(asc.second, 0);
        EXPECT_EQ(desc.second, 1);
    }
    EXPECT_EQ(scales->View()->model()->rowCount(), 0);
    EXPECT_TRUE(scales->MedianEdit()->text().isEmpty());
    EXPECT_TRUE(scales->MaximumEdit()->text().isEmpty());
    scales->OnStatisticDataChanged(0.01234, 0.5);
    EXPECT_FALSE(scales->MaximumEdit()->text().isEmpty());
    scales->OnStatisticDataChanged(0.01234, DBL_MAX);
    EXPECT_FALSE(scales->MedianEdit()->text().isEmpty());
    EXPECT_TRUE(scales->MaximumEdit()->text().isEmpty());
    scales->SearchBox()->setText("Scale");
    EXPECT_TRUE(scales->MedianEdit()->text().isEmpty());

    dlg.Tabs()->setCurrentIndex(1); // reads the protocol
    dlg.Tabs()->setCurrentIndex(0); // reloads the scales with the filter
    EXPECT_EQ(scales->View()->model()->rowCount(), 0);
    dlg.resize(900, 450);
    grab(&dlg, "BundleInfoDark");
}

} // namespace
