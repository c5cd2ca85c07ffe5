#include "ORQ_ComponentsEntry.h"
#include "cORQ_DlgComponentGallery.h"
#include "cORQ_GuiServices.h"
#include "cORQ_ThemeHandler.h"
#include "cORQ_WgBackstageMenu.h"
#include "cORQ_WgComponentGallery.h"
#include "cORQ_WgReferences.h"
#include "cORQ_WgScales.h"
#include "cORQ_WgTemplates.h"
#include "cORQ_WgCameras.h"
#include "GuiTestSupport.h"
#include "cORQ_WgGlobalSettings.h"
#include "cORQ_WgAbout.h"

#include "qMod_TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QStackedWidget>
#include <QTimer>

namespace {

class GalleryTest : public ModTest::KernelFixture {
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        iniFolder = privateFolder() + "/custom";
        QDir().mkpath(iniFolder);
        WriteCustom({});
        cORQ_GuiServices::Get().GetThemeHandler()->SetCustomIniFolder(iniFolder);
    }
    void TearDown() override
    {
        QFile::remove(iniFolder + "/custom.ini");
        KernelFixture::TearDown();
    }
    void WriteCustom(const QStringList& hiddenKeys)
    {
        QFile file(iniFolder + "/custom.ini");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("[GUI]\n");
        for (const QString& key : hiddenKeys)
            file.write((key + "=true\n").toUtf8());
    }
    static QStringList Titles(const cORQ_WgComponentGallery& gallery)
    {
        QStringList titles;
        for (int r = 0; r < gallery.GetMenu()->count(); ++r)
            titles << (gallery.GetMenu()->PageOfRow(r) ? gallery.GetMenu()->item(r)->text().trimmed() : "-");
        return titles;
    }
    QString iniFolder;
};

TEST_F(GalleryTest, AdvancedModeListsEveryPageWithSeparators)
{
    cORQ_WgComponentGallery gallery(0, 0, true, 3);
    EXPECT_EQ(Titles(gallery), (QStringList{"Templates", "Cameras", "References", "Scales", "Adapters", "-",
                                            "CodeMaker", "-", "Settings", "About ORQ Crest"}));
    EXPECT_EQ(gallery.GetMenu()->objectName(), "BackstageMenu");
    EXPECT_EQ(gallery.GetMenu()->item(0)->text(), "    Templates");
    EXPECT_EQ(gallery.GetStack()->count(), 8);
    EXPECT_TRUE(qobject_cast<cORQ_WgTemplates*>(gallery.GetStack()->currentWidget()));
}

TEST_F(GalleryTest, StartPageBitChoosesThePage)
{
    struct Case {
        int start;
        const char* className;
    };
    for (const Case& c : {Case{8, "cORQ_WgScales"}, Case{4, "cORQ_WgReferences"}, Case{2, "cORQ_WgCameras"},
                          Case{64, "cORQ_WgAbout"}, Case{0, "cORQ_WgTemplates"}, Case{3, "cORQ_WgTemplates"},
                          Case{128, "cORQ_WgTemplates"}}) {
        cORQ_WgComponentGallery gallery(0, c.start, true, 3);
        EXPECT_STREQ(gallery.GetStack()->currentWidget()->metaObject()->className(), c.className) << c.start;
    }
}

TEST_F(GalleryTest, OtherModesShowOnlySettingsAndAbout)
{
    cORQ_WgComponentGallery gallery(0, 2, true, 1);
    EXPECT_EQ(Titles(gallery), (QStringList{"Settings", "About ORQ Crest"}));
    EXPECT_TRUE(qobject_cast<cORQ_WgGlobalSettings*>(gallery.GetStack()->currentWidget()));
}

TEST_F(GalleryTest, HiddenPagesAreLeftOutUnlessAllAreHidden)
{
    WriteCustom({"HideComponentTemplate", "HideComponentScales"});
    {
        // The start page is hidden: the first entry (Cameras) is shown.
        cORQ_WgComponentGallery gallery(0, 8, true, 3);
        EXPECT_EQ(Titles(gallery), (QStringList{"Cameras", "References", "Adapters", "-", "CodeMaker", "-",
                                                "Settings", "About ORQ Crest"}));
        EXPECT_TRUE(qobject_cast<cORQ_WgCameras*>(gallery.GetStack()->currentWidget()));
    }
    WriteCustom({"HideComponentTemplate", "HideComponentCameras", "HideComponentReferences",
                 "HideComponentScales", "HideComponentAdapters", "HideComponentSettings", "HideComponentAbout",
                 "HideComponentCodemaker"});
    cORQ_WgComponentGallery gallery(0, 0, true, 3);
    EXPECT_EQ(gallery.GetMenu()->count(), 10);
}

TEST_F(GalleryTest, SeparatorsCannotBeChosen)
{
    cORQ_WgComponentGallery gallery(0, 8, true, 3);
    const int separator = 5;
    EXPECT_EQ(gallery.GetMenu()->PageOfRow(separator), nullptr);
    EXPECT_EQ(gallery.GetMenu()->item(separator)->flags(), Qt::NoItemFlags);
    EXPECT_EQ(gallery.GetMenu()->PageOfRow(99), nullptr);
    QWidget* before = gallery.GetStack()->currentWidget();
    gallery.OnMenuItemActivated(separator);
    EXPECT_EQ(gallery.GetStack()->currentWidget(), before);
    gallery.GetMenu()->setCurrentRow(1);
    EXPECT_TRUE(qobject_cast<cORQ_WgCameras*>(gallery.GetStack()->currentWidget()));
}

TEST_F(GalleryTest, ClosingAPageAcceptsTheDialog)
{
    cORQ_DlgComponentGallery dialog(3, 8, nullptr);
    EXPECT_EQ(dialog.windowTitle(), "Component gallery");
    EXPECT_TRUE(dialog.windowFlags() & Qt::WindowMinMaxButtonsHint);
    dialog.show();
    QMetaObject::invokeMethod(dialog.GetGallery()->GetStack()->currentWidget(), "CloseDialog");
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.isVisible());
}

TEST_F(GalleryTest, EntryShowsTheGalleryAndAnswersZero)
{
    bool seen = false;
    QTimer::singleShot(100, [&] {
        auto* dialog = qobject_cast<cORQ_DlgComponentGallery*>(QApplication::activeModalWidget());
        seen = dialog != nullptr;
        if (dialog)
            dialog->reject();
        else if (QApplication::activeModalWidget())
            QApplication::activeModalWidget()->close();
    });
    EXPECT_EQ(gORQ_ShowComponentGalleryDialog(0, 3, 4), 0);
    EXPECT_TRUE(seen);
}

} // namespace

namespace {

// The gallery wears both themes on its pages and draws them (pictures into
// $ORQ_GRAB_DIR when set).
TEST_F(GalleryTest, WearsBothThemes)
{
    FillCatalogue();
    cORQ_ThemeHandler* theme = cORQ_GuiServices::Get().GetThemeHandler();
    for (int t : {0, 1}) {
        theme->SetTheme(t);
        for (int page : {1, 4, 16}) {
            cORQ_DlgComponentGallery dialog(3, page, nullptr);
            theme->ApplyStyleSheet(&dialog);
            dialog.resize(1100, 700);
            dialog.show();
            QCoreApplication::processEvents();
            OrqGuiTesting::ExpectThemedPicture(&dialog, t, QString("gallery_%1_%2").arg(page).arg(t ? "light" : "dark"), 4);
            dialog.reject();
        }
    }
    theme->SetTheme(0);
}

} // namespace
