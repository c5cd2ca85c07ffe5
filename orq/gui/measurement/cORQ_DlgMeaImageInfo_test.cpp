// The image information dialog on a project of the kernel stand-in.
#include "cORQ_DlgMeaImageInfo.h"

#include "GuiTestSupport.h"
#include "ORQ_API.h"
#include "cORQ_Instance.h"
#include "cORQ_StyledControls.h"
#include "qMod_CommonMeaMain.h"
#include "tORQ_ImageBuffer.h"

#include "ZEPH_Codes.h"

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <cstring>

namespace {

class ImageInfoTest : public OrqGuiTesting::GuiTest {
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

    void StartProject(qMod_CommonMeaMain* model, int images)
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
        std::wcsncpy(tpl.sName, L"Info", ORQ_NAME_LENGTH - 1);
        tpl.uItemCount = 1;
        tpl.pItems = &item;
        wchar_t id[256] = {0};
        ASSERT_EQ(gORQ_Components_CreateTemplate(&tpl, id, 256), orq_Success);
        ASSERT_EQ(model->Init(cORQ_Instance::Get()->GetConduit(), QString::fromWCharArray(zeph::ZEPH_DI_PROJECT_CMD), 3),
                  0);
        ASSERT_EQ(model->CreateProject("Info", QString::fromWCharArray(id), false), 0);
        QImage img(40, 30, QImage::Format_Grayscale8);
        for (int i = 0; i < images; ++i) {
            img.fill(40 * i);
            const QString file = privateFolder() + QString("/view%1.bmp").arg(i);
            ASSERT_TRUE(img.save(file));
            model->AddImages(0, {file});
        }
        ASSERT_EQ(model->GetImageFileNames(0).size(), images);
    }
};

TEST_F(ImageInfoTest, NavigationStaysInsideTheImagesAndFollowsTheCount)
{
    qMod_CommonMeaMain model;
    StartProject(&model, 3);
    cORQ_DlgMeaImageInfo dlg(&model, 0);
    EXPECT_EQ(dlg.windowTitle(), "ORQ Crest -Image information");
    EXPECT_EQ(dlg.ImageCount(), 3);
    EXPECT_EQ(dlg.Header()->text(), "view0.bmp");
    ASSERT_NE(dlg.ImagePanel()->Image(), nullptr);
    EXPECT_EQ(dlg.ImagePanel()->Image()->iWidth, 40);

    dlg.PrevButton()->click(); // at 0: stays, First and Previous off
    EXPECT_EQ(dlg.CurrentIndex(), 0);
    EXPECT_FALSE(dlg.FirstButton()->isEnabled());
    EXPECT_FALSE(dlg.PrevButton()->isEnabled());
    for (int i = 0; i < 4; ++i)
        dlg.NextButton()->click();
    EXPECT_EQ(dlg.CurrentIndex(), 2);
    EXPECT_FALSE(dlg.NextButton()->isEnabled());
    EXPECT_FALSE(dlg.LastButton()->isEnabled());
    EXPECT_TRUE(dlg.FirstButton()->isEnabled());
    EXPECT_EQ(dlg.Header()->text(), "view2.bmp");
    dlg.FirstButton()->click();
    EXPECT_EQ(dlg.CurrentIndex(), 0);

    // The camera tab: undefined calibration values read "- - -".
    dlg.Tabs()->setCurrentIndex(2);
    for (int i = 3; i < 10; ++i)
        EXPECT_FALSE(dlg.CameraPanel()->CalibrationEdit(i)->text().isEmpty()) << i;
    dlg.Tabs()->setCurrentIndex(1);
    dlg.LastButton()->click();
    EXPECT_EQ(dlg.CurrentIndex(), 2);

    // Brightening reloads only the image and is remembered.
    dlg.OnBrightenUpImage(true);
    EXPECT_TRUE(QSettings("Velmar Optics", "ORQ").value("GUI/BrightenUpImages").toBool());
    dlg.resize(800, 450);
    dlg.Tabs()->setCurrentIndex(0);
    grab(&dlg, "ImageInfoDark");
}

TEST_F(ImageInfoTest, WithOneImageNextAndLastKeepTheIndexAndWithoutAModelNothingIsRead)
{
    qMod_CommonMeaMain model;
    StartProject(&model, 1);
    cORQ_DlgMeaImageInfo one(&model, 0);
    one.NextButton()->click();
    EXPECT_EQ(one.CurrentIndex(), 0);
    EXPECT_TRUE(one.NextButton()->isEnabled());
    one.LastButton()->click();
    EXPECT_EQ(one.CurrentIndex(), 0);

    cORQ_DlgMeaImageInfo none(nullptr, 0);
    none.LastButton()->click();
    EXPECT_EQ(none.CurrentIndex(), 0);
    EXPECT_EQ(none.Header()->text(), "Camera data");
}

} // namespace
