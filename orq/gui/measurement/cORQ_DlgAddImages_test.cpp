// The add-images dialog over the kernel stand-in: folder search, camera
// buttons, the details switch, mounted cards, the refused-files warning and
// the entry function.
#include "ORQ_AddImagesEntry.h"
#include "cORQ_DlgAddImages.h"
#include "cORQ_WgMeaDashboard.h"
#include "cORQ_MediaWatcher.h"

#include "GuiTestSupport.h"
#include "ORQ_API.h"
#include "cORQ_Instance.h"
#include "cORQ_StyledControls.h"
#include "cORQ_WgRingProgress.h"
#include "qMod_CommonMeaMain.h"
#include "qMod_MeaTables.h"

#include "ZEPH_Codes.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QDeadlineTimer>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

void SetText(wchar_t* field, std::size_t capacity, const std::wstring& text)
{
    std::wcsncpy(field, text.c_str(), capacity - 1);
    field[capacity - 1] = 0;
}

QStringList Relative(const QString& base, const QStringList& files)
{
    QStringList out;
    for (const QString& f : files)
        out << f.mid(base.size());
    return out;
}

// A dialog whose file dialog and warning are scripted.
class ScriptedDialog : public cORQ_DlgAddImages {
public:
    using cORQ_DlgAddImages::cORQ_DlgAddImages;
    QStringList nextPick;
    QString lastStart;
    QList<QPair<int, int>> warnings;
    QStringList reasons; // of the last warning

protected:
    QStringList PickFiles(const QString& startFolder) override
    {
        lastStart = startFolder;
        return nextPick;
    }
    void ShowRefusedWarning(int refused, int attempted, const QStringList& why) override
    {
        warnings.append(qMakePair(refused, attempted));
        reasons = why;
    }
};

class AddImagesTest : public OrqGuiTesting::GuiTest {
protected:
    void TouchFile(const QString& path)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
};

TEST_F(AddImagesTest, FindFilesListsEveryDepthFolderFilesFirstAndSurvivesLinkLoops)
{
    const QString card = privateFolder() + "/card/";
    TouchFile(card + "a.jpg");
    TouchFile(card + "B.JPG");
    TouchFile(card + "c.txt");
    TouchFile(card + "DCIM/100/d.bmp");
    TouchFile(card + "DCIM/e.Jpg");
    TouchFile(card + "v1.0/f.jpg"); // full stops inside a folder name do not matter
    TouchFile(card + ".hidden/g.jpg");
    // A link back to the card's root would recurse for ever without the visited set.
    ASSERT_EQ(symlink(card.toLocal8Bit().constData(), (card + "DCIM/loop").toLocal8Bit().constData()), 0);

    QStringList found = Relative(card, cORQ_DlgAddImages::FindFiles({card}, {"*.jpg", "*.bmp"}));
    // Files of a folder come before those of its sub-folders.
    ASSERT_EQ(found.size(), 5) << found.join(",").toStdString();
    QStringList top = found.mid(0, 2);
    top.sort();
    EXPECT_EQ(top, QStringList({"B.JPG", "a.jpg"}));
    EXPECT_LT(found.indexOf("DCIM/e.Jpg"), found.indexOf("DCIM/100/d.bmp"));
    EXPECT_TRUE(found.contains("v1.0/f.jpg"));
    EXPECT_FALSE(found.contains(".hidden/g.jpg"));

    // No filter means every file; a missing folder gives nothing.
    EXPECT_EQ(cORQ_DlgAddImages::FindFiles({card}, {}).size(), 6);
    EXPECT_TRUE(cORQ_DlgAddImages::FindFiles({privateFolder() + "/none/"}, {}).isEmpty());
}

TEST_F(AddImagesTest, ExactlyOneCameraButtonIsCheckedAndWithoutCamerasNoneExists)
{
    ScriptedDialog dlg("kernel:AddImages", {"Left", "Right", "Top"});
    ASSERT_EQ(dlg.CameraButtons().size(), 3);
    EXPECT_EQ(dlg.CameraButtons()[1]->text(), "Camera 2\nRight");
    EXPECT_EQ(dlg.CurrentCamera(), 0);
    EXPECT_TRUE(dlg.CameraButtons()[0]->isChecked());
    dlg.CameraButtons()[2]->click();
    EXPECT_EQ(dlg.CurrentCamera(), 2);
    dlg.CameraButtons()[2]->click(); // already checked: stays checked
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(dlg.CameraButtons()[i]->isChecked(), i == 2) << i;
    EXPECT_FALSE(dlg.OkButton()->isEnabled());
    EXPECT_EQ(dlg.windowTitle(), "ORQ Crest - Measurement");

    ScriptedDialog none("kernel:AddImages", {});
    EXPECT_TRUE(none.CameraButtons().isEmpty());
    EXPECT_EQ(none.CurrentCamera(), 0);
    // Without a model a pick adds nothing and never warns.
    none.nextPick = QStringList() << privateFolder() + "/x.jpg";
    none.AddFromFolderButton()->click();
    EXPECT_FALSE(none.OkButton()->isEnabled());
    EXPECT_TRUE(none.warnings.isEmpty());
    EXPECT_EQ(none.AttemptedCount(), 1);
}

TEST_F(AddImagesTest, HidingTheImageListKeepsTheWidthAndIsRememberedForTheNextOpening)
{
    QSettings("Velmar Optics", "ORQ").setValue("GUI/ImagesVisible", true);
    {
        ScriptedDialog dlg("kernel:AddImages", {"Left", "Right"});
        dlg.show();
        EXPECT_TRUE(dlg.ImageList()->isVisible());
        EXPECT_EQ(dlg.DetailsButton()->IconName(), "Compress");
        dlg.resize(700, dlg.height());
        const int width = dlg.width();
        const int height = dlg.height();
        grab(&dlg, "AddImagesDark");
        dlg.DetailsButton()->click();
        EXPECT_FALSE(dlg.ImageList()->isVisible());
        EXPECT_EQ(dlg.DetailsButton()->IconName(), "Details");
        EXPECT_EQ(dlg.DetailsButton()->toolTip(), "Show image details");
        EXPECT_EQ(dlg.width(), width);
        EXPECT_LT(dlg.height(), height);
    }
    EXPECT_FALSE(QSettings("Velmar Optics", "ORQ").value("GUI/ImagesVisible").toBool());
    theme()->SetTheme(1);
    ScriptedDialog again("kernel:AddImages", {"Left"});
    again.show();
    EXPECT_FALSE(again.DetailsButton()->isChecked());
    EXPECT_FALSE(again.ImageList()->isVisible());
    grab(&again, "AddImagesLight");
}

TEST_F(AddImagesTest, TheWatcherAnnouncesOnlyCardsMountedAfterItStarted)
{
    QList<cORQ_MediaWatcher::tVolume> volumes = {{"/", true}, {"/media/usb/OLD", true}};
    cORQ_MediaWatcher watcher;
    watcher.SetVolumeSource([&] { return volumes; });
    QSignalSpy added(&watcher, &cORQ_MediaWatcher::VolumeAdded);
    QSignalSpy removed(&watcher, &cORQ_MediaWatcher::VolumeRemoved);
    watcher.Poll();
    EXPECT_EQ(added.count(), 0);

    volumes << cORQ_MediaWatcher::tVolume("/run/media/user/CARD", false) << cORQ_MediaWatcher::tVolume("/mnt/data", true)
            << cORQ_MediaWatcher::tVolume("/media", true);
    watcher.Poll();
    ASSERT_EQ(added.count(), 1);
    EXPECT_EQ(added[0][0].toString(), "/run/media/user/CARD/");
    EXPECT_FALSE(added[0][1].toBool());
    watcher.Poll(); // nothing new
    EXPECT_EQ(added.count(), 1);

    volumes.removeAt(1);
    watcher.Poll();
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed[0][0].toString(), "/media/usb/OLD/");
}

// A project on the kernel stand-in whose cameras take 40 x 30 pixel images.
class AddImagesKernelTest : public AddImagesTest {
protected:
    void SetUp() override
    {
        AddImagesTest::SetUp();
        qputenv("ORQ_APPDATA_DIR", (privateFolder() + "/appdata").toLocal8Bit());
        qputenv("ORQ_DOCUMENTS_DIR", (privateFolder() + "/documents").toLocal8Bit());
        qputenv("ZEPH_DATA_DIR", (privateFolder() + "/kernel").toLocal8Bit());
        qunsetenv("ZEPH_FAIL");
        ASSERT_EQ(gORQ_Init(1), orq_Success);
        m_instance = cORQ_Instance::Get();
        ASSERT_NE(m_instance, nullptr);
        const QString projects = privateFolder() + "/projects";
        ASSERT_TRUE(QDir().mkpath(projects));
        ASSERT_EQ(gORQ_SetProjectDirectory(projects.toStdWString().c_str()), orq_Success);
    }
    void TearDown() override
    {
        if (m_instance && m_instance->GetEventHandler())
            m_instance->DestroyEventHandler();
        while (gORQ_IsInitialized() == orq_Success)
            gORQ_Release();
        cORQ_Instance::DestroyInstance();
        qunsetenv("ZEPH_DATA_DIR");
        AddImagesTest::TearDown();
    }

    // A template of the given number of cameras and a project of it on the model.
    void StartProject(qMod_CommonMeaMain* model, int cameras)
    {
        std::vector<sORQ_ComponentListItem> items(cameras);
        std::memset(items.data(), 0, sizeof(sORQ_ComponentListItem) * items.size());
        for (int c = 0; c < cameras; ++c) {
            sORQ_Camera cam;
            std::memset(&cam, 0, sizeof(cam));
            SetText(cam.sName, ORQ_NAME_LENGTH, L"Camera " + std::to_wstring(c));
            cam.iResolutionX = 40;
            cam.iResolutionY = 30;
            cam.dSensorWidth = 4;
            cam.dSensorHeight = 3;
            cam.dCK = 5;
            ASSERT_EQ(gORQ_Components_CreateCamera(&cam, items[c].sID, ORQ_NAME_LENGTH), orq_Success);
        }
        sORQ_Template tpl;
        std::memset(&tpl, 0, sizeof(tpl));
        SetText(tpl.sName, ORQ_NAME_LENGTH, L"Cards");
        tpl.uItemCount = unsigned(items.size());
        tpl.pItems = items.data();
        wchar_t tplId[256];
        ASSERT_EQ(gORQ_Components_CreateTemplate(&tpl, tplId, 256), orq_Success);
        ASSERT_EQ(model->Init(m_instance->GetConduit(), QString::fromWCharArray(zeph::ZEPH_DI_PROJECT_CMD), 3), 0);
        ASSERT_EQ(model->CreateProject("Cards", QString::fromWCharArray(tplId), false), 0);
        ASSERT_EQ(model->GetProjectCameraNames().size(), cameras);
    }

    QString Image(const QString& path, int w = 40, int h = 30)
    {
        QDir().mkpath(QFileInfo(path).path());
        QImage img(w, h, QImage::Format_Grayscale8);
        img.fill(90);
        img.setText("Source", path); // a file of its own: a copy of an image's file is refused
        EXPECT_TRUE(img.save(path));
        return path;
    }

    cORQ_Instance* m_instance = nullptr;
};

TEST_F(AddImagesKernelTest, APickCountsOnlyItsOwnRefusalsAndACancelledPickDoesNotAccept)
{
    qMod_CommonMeaMain model;
    StartProject(&model, 1);
    const QString dir = privateFolder() + "/pick";
    ScriptedDialog dlg("kernel:AddImages", model.GetProjectCameraNames());
    dlg.SetModel(&model);
    EXPECT_EQ(dlg.AttemptedCount(), cORQ_DlgAddImages::kUndefinedCount);

    // The project already holds two images: a later pick is judged on its own.
    dlg.nextPick = QStringList() << Image(dir + "/1.bmp") << Image(dir + "/2.jpg");
    dlg.AddFromFolderButton()->click();
    EXPECT_TRUE(dlg.warnings.isEmpty());
    EXPECT_EQ(dlg.result(), QDialog::Accepted); // one camera: accepted after the pick
    EXPECT_TRUE(dlg.OkButton()->isEnabled());
    EXPECT_EQ(dlg.ImageList()->GetAddImagesModel()->rowCount(), 2);
    EXPECT_EQ(QSettings("Velmar Optics", "ORQ").value("GUI/LastSelectedImageDir").toString(), dir);

    dlg.setResult(QDialog::Rejected);
    dlg.nextPick = QStringList() << Image(dir + "/3.jpg") << Image(dir + "/small.jpg", 20, 10)
                               << Image(dir + "/wide.bmp", 50, 30);
    dlg.AddFromFolderButton()->click();
    EXPECT_EQ(dlg.lastStart, dir);
    ASSERT_EQ(dlg.warnings.size(), 1);
    EXPECT_EQ(dlg.warnings[0], qMakePair(2, 3));
    // Each refused file by its name and the kernel's reason.
    ASSERT_EQ(dlg.reasons.size(), 2) << dlg.reasons.join("|").toStdString();
    EXPECT_TRUE(dlg.reasons[0].startsWith(dir + "/small.jpg: ")) << dlg.reasons[0].toStdString();
    EXPECT_TRUE(dlg.reasons[1].startsWith(dir + "/wide.bmp: ")) << dlg.reasons[1].toStdString();
    for (const QString& reason : dlg.reasons)
        EXPECT_TRUE(reason.contains("resolution does not fit the camera")) << reason.toStdString();
    EXPECT_EQ(dlg.ImageList()->GetAddImagesModel()->rowCount(), 3);
    EXPECT_FALSE(dlg.ProgressRing()->isVisible());
    EXPECT_TRUE(dlg.AddFromFolderButton()->isEnabled());

    // A cancelled file dialog neither adds nor accepts.
    dlg.setResult(QDialog::Rejected);
    dlg.nextPick.clear();
    dlg.AddFromFolderButton()->click();
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_EQ(dlg.AttemptedCount(), 0);
    EXPECT_EQ(dlg.warnings.size(), 1);
}

// What the card holds and the project does not take is named with its
// reason: images the kernel refuses, and photographs of formats a card's
// search leaves (a camera's other files go unnamed).
TEST_F(AddImagesKernelTest, AMountedCardAddsItsImagesToTheSelectedCameraAndNamesWhatItLeaves)
{
    qMod_CommonMeaMain model;
    StartProject(&model, 2);
    const QString card = privateFolder() + "/media/CARD/";
    Image(card + "DCIM/100/IMG_1.JPG");
    Image(card + "DCIM/100/IMG_2.bmp");
    Image(card + "DCIM/thumb.jpg", 8, 6); // refused by the kernel
    Image(card + "notes.png");
    TouchFile(card + "DCIM/100/img_3.TIF");
    TouchFile(card + "DCIM/100/IMG_1.THM");
    TouchFile(card + "MISC/info.txt");

    // The dashboard behind the dialog counts the images as they are added.
    cORQ_WgMeaDashboard dashboard(&model, 0);
    ScriptedDialog dlg("kernel:AddImages", model.GetProjectCameraNames());
    dlg.SetModel(&model);
    dlg.CameraButtons()[1]->click();
    QList<cORQ_MediaWatcher::tVolume> volumes;
    dlg.MediaWatcher()->SetVolumeSource([&] { return volumes; });
    // The watcher reports mounts under the removable-media folders only; the
    // test's card lives in its private folder, so the mount is signalled directly.
    emit dlg.MediaConnected(card);
    ASSERT_EQ(dlg.warnings.size(), 1);
    EXPECT_EQ(dlg.warnings[0], qMakePair(3, 5));
    QStringList reasons = dlg.reasons;
    reasons.sort();
    ASSERT_EQ(reasons.size(), 3) << dlg.reasons.join("|").toStdString();
    EXPECT_EQ(reasons[0], card + "DCIM/100/img_3.TIF: only *.jpg and *.bmp images are taken from a memory card");
    EXPECT_TRUE(reasons[1].startsWith(card + "DCIM/thumb.jpg: ")) << reasons[1].toStdString();
    EXPECT_TRUE(reasons[1].contains("resolution does not fit the camera")) << reasons[1].toStdString();
    EXPECT_EQ(reasons[2], card + "notes.png: only *.jpg and *.bmp images are taken from a memory card");
    EXPECT_EQ(dlg.AttemptedCount(), cORQ_DlgAddImages::kUndefinedCount);
    EXPECT_TRUE(dlg.OkButton()->isEnabled());
    EXPECT_EQ(dlg.result(), 0); // two cameras: the dialog stays open
    const QStringList listed = dlg.ImageList()->GetAddImagesModel()->GetImages();
    EXPECT_EQ(listed.size(), 2) << listed.join(",").toStdString();
    EXPECT_EQ(dashboard.ImagesTotal()->text(), "2");
    emit dlg.MediaRemoved(card);
    // Removal keeps what was added, to the camera chosen.
    EXPECT_EQ(model.GetImageFileNames(1).size(), 2);
    EXPECT_TRUE(model.GetImageFileNames(0).isEmpty());
}

// During a measurement an image whose resolution does not fit the camera
// is named once: in the image-check warning of the page behind the dialog,
// not again in the dialog's own warning, which keeps the other refusals.
// Without a page, or behind a silent one, the dialog names it.
TEST_F(AddImagesKernelTest, AMisfitPickedDuringAMeasurementIsNamedOnlyInThePagesImageCheck)
{
    ASSERT_NE(m_instance->CreateEventHandler(), nullptr);
    qMod_CommonMeaMain model;
    StartProject(&model, 1);
    struct sCase {
        const char* name;
        bool page;
        int flags;
        bool dialogNamesMisfit;
    };
    for (const sCase& c : {sCase{"no page", false, 0, true},
                           sCase{"silent page", true, orq_MeasureFlag_Silent, true}, sCase{"page", true, 0, false}}) {
        SCOPED_TRACE(c.name);
        const QString dir = privateFolder() + "/pick/" + c.name;
        const QString good = Image(dir + "/good.jpg"), small = Image(dir + "/small.jpg", 20, 10);
        const QString junk = dir + "/junk.jpg";
        {
            QFile file(junk);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("no image at all");
        }
        QWidget window;
        std::unique_ptr<cORQ_WgMeaDashboard> page;
        if (c.page)
            page.reset(new cORQ_WgMeaDashboard(&model, c.flags, &window));
        QStringList checks;
        QTimer clicker;
        QObject::connect(&clicker, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box && box->windowTitle() == "ORQ Crest - Image check") {
                checks << box->text();
                box->button(QMessageBox::Ok)->click();
            }
        });
        clicker.start(20);
        ScriptedDialog dlg("kernel:AddImages", model.GetProjectCameraNames(), &window);
        dlg.SetModel(&model);
        dlg.nextPick = QStringList() << good << small << junk;
        dlg.AddFromFolderButton()->click();
        ASSERT_EQ(dlg.warnings.size(), 1);
        EXPECT_EQ(dlg.warnings[0], qMakePair(c.dialogNamesMisfit ? 2 : 1, 3));
        ASSERT_EQ(dlg.reasons.size(), c.dialogNamesMisfit ? 2 : 1) << dlg.reasons.join("|").toStdString();
        EXPECT_TRUE(dlg.reasons.last().startsWith(junk + ": ")) << dlg.reasons.last().toStdString();
        if (c.dialogNamesMisfit)
            EXPECT_TRUE(dlg.reasons[0].startsWith(small + ": resolution does not fit the camera"))
                << dlg.reasons[0].toStdString();
        if (c.page && !c.flags) {
            // The kernel's report reaches the page on its own time. The
            // model of the cases before, which no page showing the check
            // read, may still hand this page their misfits in a box of
            // their own: only the boxes naming this case's image count.
            auto naming = [&] {
                QStringList these;
                for (const QString& text : checks)
                    if (text.contains(small))
                        these << text;
                return these;
            };
            const QDeadlineTimer bound(60000);
            while (naming().isEmpty() && !bound.hasExpired())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            const QStringList these = naming();
            ASSERT_EQ(these.size(), 1) << checks.join("|").toStdString();
            EXPECT_TRUE(these[0].contains(small + ": resolution does not fit the camera (20 x 10 pixels"))
                << these[0].toStdString();
            for (const QString& text : checks)
                EXPECT_FALSE(text.contains(junk)) << text.toStdString();
        }
    }
}

// Root opens every folder whatever its permissions; while this lives the
// calling thread opens folders as their owner would, so a folder of mode 0
// is one it cannot read.
class cFolderPermissionsHeld {
public:
    cFolderPermissionsHeld()
    {
        if (geteuid() != 0) {
            m_held = true;
            return;
        }
        m_header.version = _LINUX_CAPABILITY_VERSION_3;
        m_header.pid = 0;
        if (syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct dropped[2];
        std::memcpy(dropped, m_saved, sizeof dropped);
        dropped[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        m_dropped = m_held = syscall(SYS_capset, &m_header, dropped) == 0;
    }
    ~cFolderPermissionsHeld()
    {
        if (m_dropped)
            syscall(SYS_capset, &m_header, m_saved);
    }
    bool Held() const { return m_held; }

private:
    __user_cap_header_struct m_header{};
    __user_cap_data_struct m_saved[2]{};
    bool m_held = false;
    bool m_dropped = false;
};

// A card's folder that cannot be read is named with why, in the card's
// warning, even when every image the search found was taken.
TEST_F(AddImagesKernelTest, AMountedCardNamesTheFoldersItCannotRead)
{
    qMod_CommonMeaMain model;
    StartProject(&model, 2);
    const QString card = privateFolder() + "/media/LOCKED/";
    Image(card + "DCIM/100/IMG_1.JPG");
    Image(card + "DCIM/101/IMG_2.JPG");
    const QByteArray locked = QFile::encodeName(card + "DCIM/101");
    ASSERT_EQ(chmod(locked.constData(), 0), 0);
    ScriptedDialog dlg("kernel:AddImages", model.GetProjectCameraNames());
    dlg.SetModel(&model);
    {
        cFolderPermissionsHeld permissions;
        if (!permissions.Held()) {
            chmod(locked.constData(), 0755);
            GTEST_SKIP() << "folder permissions cannot be held for this test";
        }
        emit dlg.MediaConnected(card);
    }
    ASSERT_EQ(chmod(locked.constData(), 0755), 0);
    ASSERT_EQ(dlg.warnings.size(), 1);
    EXPECT_EQ(dlg.warnings[0], qMakePair(0, 1));
    EXPECT_EQ(dlg.reasons, QStringList(card + "DCIM/101/: the folder cannot be read (Permission denied)"));
    EXPECT_EQ(model.GetImageFileNames(0).size(), 1);
}

TEST_F(AddImagesKernelTest, TheEntryRunsOnlyWithAnEventHandlerAndReturnsZeroWhateverTheResult)
{
    EXPECT_EQ(gORQ_ShowAddImagesDialog(0), 1); // no event handler yet
    ASSERT_NE(m_instance->CreateEventHandler(), nullptr);
    bool seen = false;
    QTimer::singleShot(200, [&] {
        if (auto* d = qobject_cast<cORQ_DlgAddImages*>(QApplication::activeModalWidget())) {
            seen = true;
            d->reject();
        }
    });
    EXPECT_EQ(gORQ_ShowAddImagesDialog(0), 0);
    EXPECT_TRUE(seen);
}

} // namespace
