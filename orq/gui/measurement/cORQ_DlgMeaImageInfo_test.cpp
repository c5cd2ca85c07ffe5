// The image information dialog on a project of the kernel stand-in.
#include "cORQ_DlgMeaImageInfo.h"
#include "cORQ_3DImageWg.h"

#include "MeaTestSupport.h"
#include "ORQ_API.h"
#include "cORQ_Instance.h"
#include "cORQ_StyledControls.h"
#include "qMod_CommonMeaMain.h"
#include "tORQ_ImageBuffer.h"

#include "ZEPH_Codes.h"

#include <QAction>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSettings>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <cstring>

namespace {

class ImageInfoTest : public MeaTest::ProjectFolderTest {
protected:
    void StartProject(qMod_CommonMeaMain* model, int images)
    {
        ASSERT_NO_FATAL_FAILURE(MeaTest::StartProject(model, L"Info"));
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

    // The view's "Brighten" action reloads only the image and is remembered;
    // the next dialog's action starts checked.
    dlg.Tabs()->setCurrentIndex(0);
    QAction* brighten = dlg.ImagePanel()->findChild<QAction*>("Brighten");
    ASSERT_NE(brighten, nullptr);
    EXPECT_FALSE(brighten->isChecked());
    // The user reaches it in the image view's context menu.
    {
        QMenu menu;
        dlg.ImagePanel()->View()->FillContextMenu(&menu);
        EXPECT_TRUE(menu.actions().contains(brighten));
        EXPECT_TRUE(brighten->isVisible() && brighten->isEnabled());
    }
    const tORQ_ImageBuffer* before = dlg.ImagePanel()->Image();
    brighten->trigger();
    EXPECT_TRUE(QSettings("Velmar Optics", "ORQ").value("GUI/BrightenUpImages").toBool());
    EXPECT_NE(dlg.ImagePanel()->Image(), before);
    {
        cORQ_DlgMeaImageInfo next(&model, 0);
        QAction* again = next.ImagePanel()->findChild<QAction*>("Brighten");
        ASSERT_NE(again, nullptr);
        EXPECT_TRUE(again->isChecked());
    }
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
