// The measurement dialog on the kernel stand-in: the start page and its
// checks, the bars of each user-interface mode, the state and camera events,
// restarts with their flags, the identifier handed back and closing, also
// through the entry function with a real (image-less) measurement.
#include "ORQ_MeasurementEntry.h"
#include "cORQ_DlgMeaMain.h"
#include "cORQ_DlgAddImages.h"
#include "cORQ_MeaMainParts.h"

#include "GuiTestSupport.h"
#include "ORQ_API.h"
#include "cORQ_Event.h"
#include "cORQ_EventHandler.h"
#include "cORQ_Instance.h"
#include "cORQ_StyledControls.h"
#include "qMod_MeaTables.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QSettings>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

void SetText(wchar_t* field, std::size_t capacity, const std::wstring& text)
{
    std::wmemset(field, 0, capacity);
    std::wcsncpy(field, text.c_str(), capacity - 1);
}

bool WaitUntil(const std::function<bool()>& condition, int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

QSettings Settings() { return QSettings("Velmar Optics", "ORQ"); }

// Pages and side dialogs that record how they were asked, answering as set.
struct sRecordingParts : cORQ_MeaMainParts {
    bool addImagesAnswer = false;
    int addImagesRuns = 0;
    bool redoAnswer = false;
    int redoFlags = 0;
    QList<eProgressTab> tabs;
    bool realAddImages = false; // the shipped add-images dialog instead of the answer
    bool RunAddImages(qMod_CommonMeaMain* m, const QStringList& names, QWidget* parent) override
    {
        ++addImagesRuns;
        return realAddImages ? cORQ_MeaMainParts::RunAddImages(m, names, parent) : addImagesAnswer;
    }
    bool RunRedoCalculation(qMod_CommonMeaMain*, int* flags, QWidget*) override
    {
        if (redoAnswer)
            *flags = redoFlags;
        return redoAnswer;
    }
    QWidget* CreateProgressTab(eProgressTab tab, qMod_CommonMeaMain* m, int f, int mode, QWidget* parent) override
    {
        tabs << tab;
        return cORQ_MeaMainParts::CreateProgressTab(tab, m, f, mode, parent);
    }
};

// Answers the next message box with the given button; records its text.
struct sBoxAnswer {
    QString text;
    int shown = 0;
    void Arm(QMessageBox::StandardButton button)
    {
        QTimer::singleShot(50, [this, button] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            ++shown;
            text = box->text();
            box->button(button)->click();
        });
    }
};

class DlgMeaMainTest : public OrqGuiTesting::GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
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
        ASSERT_NE(m_instance->CreateEventHandler(), nullptr);
        cORQ_DlgMeaMain::SetParts(&m_parts);
    }
    void TearDown() override
    {
        cORQ_DlgMeaMain::SetParts(nullptr);
        if (m_instance && m_instance->GetEventHandler())
            m_instance->DestroyEventHandler();
        while (gORQ_IsInitialized() == orq_Success)
            gORQ_Release();
        cORQ_Instance::DestroyInstance();
        qunsetenv("ZEPH_DATA_DIR");
        GuiTest::TearDown();
    }

    // A template of one camera with the given transfer mode and image size
    // (and settings; without, all zero but the stages switched on, since a
    // start whose every stage is off is refused).
    QString MakeTemplate(int transferMode = 0, int width = 640, int height = 480,
                         const sORQ_TemplateSettings* settings = nullptr)
    {
        sORQ_Camera cam;
        std::memset(&cam, 0, sizeof(cam));
        SetText(cam.sName, ORQ_NAME_LENGTH, L"Test camera");
        cam.iResolutionX = width;
        cam.iResolutionY = height;
        cam.dSensorWidth = 6.4;
        cam.dSensorHeight = 4.8;
        cam.dCK = 8.0;
        cam.iTransferMode = transferMode;
        wchar_t camId[256], tplId[256];
        EXPECT_EQ(gORQ_Components_CreateCamera(&cam, camId, 256), orq_Success);
        sORQ_ComponentListItem item;
        std::memset(&item, 0, sizeof(item));
        SetText(item.sID, ORQ_NAME_LENGTH, camId);
        sORQ_Template tpl;
        std::memset(&tpl, 0, sizeof(tpl));
        SetText(tpl.sName, ORQ_NAME_LENGTH, L"Test template");
        tpl.uItemCount = 1;
        tpl.pItems = &item;
        if (settings) {
            tpl.cSettings = *settings;
        } else {
            tpl.cSettings.bExecMeasureProc = tpl.cSettings.bExecOrientProc = tpl.cSettings.bExecAssignProc = true;
            tpl.cSettings.bExecAdapterProc = tpl.cSettings.bExecBundleProc = true;
        }
        EXPECT_EQ(gORQ_Components_CreateTemplate(&tpl, tplId, 256), orq_Success);
        return QString::fromWCharArray(tplId);
    }

    // Safety net: the modal dialog still open after 30 s is cancelled; the
    // timer still running afterwards shows that the dialog ended by itself.
    static void ArmSafetyNet(QTimer* guard)
    {
        guard->setSingleShot(true);
        QObject::connect(guard, &QTimer::timeout, [] {
            if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                d->reject();
        });
        guard->start(30000);
    }

    static cORQ_PushButton* Button(QWidget* dlg, const char* name)
    {
        return dlg->findChild<cORQ_PushButton*>(name);
    }

    static void SendState(cORQ_DlgMeaMain* dlg, int state)
    {
        cORQ_EventMeasurementState e(state);
        dlg->OnReceivedEventMeasurementStateData(&e);
    }

    cORQ_Instance* m_instance = nullptr;
    sRecordingParts m_parts;
};

TEST_F(DlgMeaMainTest, StartPageEnablesStartOnlyWithNameAndTemplateAndExitClosesWithoutProject)
{
    const QString tpl = MakeTemplate();
    cORQ_DlgMeaMain dlg(nullptr, Qt::WindowFlags(), orq_UserInterfaceMode_Advanced, 0);
    EXPECT_EQ(dlg.windowTitle(), "ORQ Crest - Measurement");
    EXPECT_FALSE(dlg.windowFlags() & Qt::WindowCloseButtonHint);
    ASSERT_EQ(dlg.Tabs()->count(), 2);
    EXPECT_EQ(dlg.Tabs()->currentIndex(), 1);
    EXPECT_EQ(dlg.Tabs()->tabText(1), "Project");
    EXPECT_EQ(dlg.Bars()->currentIndex(), 0);
    cORQ_PushButton* start = Button(&dlg, "Start");
    ASSERT_NE(start, nullptr);
    EXPECT_FALSE(start->isEnabled());
    dlg.PresetTemplate(tpl, false);
    dlg.PresetProjectName("Alpha", 0);
    EXPECT_TRUE(start->isEnabled());
    dlg.PresetProjectName("", 0);
    EXPECT_FALSE(start->isEnabled());
    dlg.PresetProjectName("Alpha", 0);
    EXPECT_EQ(Settings().value("LastProjectName").toString(), "Alpha");

    // OK, Cancel and Start are hidden while the gallery is current.
    dlg.show();
    dlg.Tabs()->setCurrentIndex(0);
    EXPECT_FALSE(start->isVisible());
    dlg.Tabs()->setCurrentIndex(1);
    EXPECT_TRUE(start->isVisible());
    grab(&dlg, "meamain_start_dark");
    theme()->SetTheme(1);
    grab(&dlg, "meamain_start_light");

    Button(&dlg, "Exit")->click();
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_TRUE(dlg.MeasurementId().isEmpty());
    EXPECT_EQ(m_instance->iMeasureControl.load(), 3);
}

TEST_F(DlgMeaMainTest, ProjectNameOf90CharactersWarnsAnEmptyTemplateStartsNothingAnd89Starts)
{
    const QString tpl = MakeTemplate();
    m_parts.addImagesAnswer = true;
    cORQ_DlgMeaMain dlg(nullptr, Qt::WindowFlags(), orq_UserInterfaceMode_Advanced, 0);
    sBoxAnswer box;

    dlg.PresetProjectName(QString(90, 'n'), 0);
    dlg.PresetTemplate(tpl, false);
    box.Arm(QMessageBox::Ok);
    dlg.OnClickStart();
    EXPECT_EQ(box.shown, 1);
    EXPECT_TRUE(box.text.startsWith("The project name is too long!"));
    EXPECT_TRUE(dlg.MeasurementId().isEmpty());
    EXPECT_EQ(dlg.Bars()->currentIndex(), 0);

    // Names that would leave the project folder or are no file names.
    for (const char* unsafe : {"..", "../Escaped", "a/b", "a\\b", "trailing.", " lead", "c:d"}) {
        dlg.PresetProjectName(unsafe, 0);
        box.Arm(QMessageBox::Ok);
        const int before = box.shown;
        dlg.OnClickStart();
        EXPECT_EQ(box.shown, before + 1) << unsafe;
        EXPECT_TRUE(box.text.startsWith("The project name must not contain")) << unsafe;
        EXPECT_TRUE(dlg.MeasurementId().isEmpty()) << unsafe;
    }
    const int shownBefore = box.shown;

    Settings().setValue("LastProjectTemplate", QString());
    dlg.OnProjectValuesChanged();
    dlg.OnClickStart(); // Start is disabled: nothing, no message
    Settings().setValue("LastProjectTemplate", tpl);
    dlg.OnProjectValuesChanged();

    dlg.PresetProjectName(QString(89, 'n'), 0);
    dlg.OnClickStart();
    EXPECT_EQ(box.shown, shownBefore);
    EXPECT_FALSE(dlg.MeasurementId().isEmpty());
    EXPECT_EQ(dlg.Bars()->currentIndex(), 1);
    EXPECT_EQ(dlg.Tabs()->count(), 6); // gallery, Project, Dashboard, 3D View, Images, Points
    EXPECT_EQ(dlg.Tabs()->tabText(dlg.Tabs()->currentIndex()), "Dashboard");
}

TEST_F(DlgMeaMainTest, ExistingProjectAsksAndYesToAllStoresTheOverwriteMode)
{
    const QString tpl = MakeTemplate();
    {
        qMod_CommonMeaMain model;
        ASSERT_EQ(model.Init(m_instance->GetConduit(), "kernel:Project_CmdDI", 3), 0);
        ASSERT_EQ(model.CreateProject("Twice", tpl, false), 0);
    }
    cORQ_DlgMeaMain dlg(nullptr, Qt::WindowFlags(), orq_UserInterfaceMode_Medium, orq_MeasureFlag_NoAdditionalImages);
    dlg.PresetProjectName("Twice", 0);
    dlg.PresetTemplate(tpl, false);
    sBoxAnswer box;
    box.Arm(QMessageBox::No);
    dlg.OnClickStart();
    EXPECT_EQ(box.shown, 1);
    EXPECT_EQ(box.text, "Project file already existing. Overwrite it?");
    EXPECT_EQ(dlg.Bars()->currentIndex(), 0);

    box.Arm(QMessageBox::YesToAll);
    dlg.OnClickStart();
    EXPECT_EQ(box.shown, 2);
    EXPECT_EQ(Settings().value("Settings/OverwriteMode").toInt(), 1);
    EXPECT_EQ(dlg.Bars()->currentIndex(), 1);
    // Medium mode drops the gallery and adds one measurement page.
    ASSERT_EQ(dlg.Tabs()->count(), 2);
    EXPECT_EQ(dlg.Tabs()->tabText(1), "Measurement");

    // With the mode stored, the next dialog overwrites without asking.
    cORQ_DlgMeaMain again(nullptr, Qt::WindowFlags(), orq_UserInterfaceMode_Medium, orq_MeasureFlag_NoAdditionalImages);
    again.OnClickStart();
    EXPECT_EQ(box.shown, 2);
    EXPECT_EQ(again.Bars()->currentIndex(), 1);
}

TEST_F(DlgMeaMainTest, MeasurementStatesSwitchTheBarButtonsPerMode)
{
    struct sCase {
        int mode;
        int flags;
        bool hasOk, cancelFollows, hasStop;
        const char* redoOrAdd;
    };
    const sCase cases[] = {
        {orq_UserInterfaceMode_Advanced, 0, true, true, true, "RedoCalculation"},
        {orq_UserInterfaceMode_Medium, 0, true, false, false, "AddImages"},
        {orq_UserInterfaceMode_Reduced, 0, true, true, false, nullptr},
        {orq_UserInterfaceMode_Reduced, orq_MeasureFlag_CloseAfterMeasurement, false, false, false, nullptr},
    };
    for (const sCase& c : cases) {
        SCOPED_TRACE(c.mode);
        cORQ_DlgMeaMain dlg(nullptr, Qt::WindowFlags(), c.mode, c.flags);
        cORQ_PushButton* ok = Button(&dlg, "OK");
        cORQ_PushButton* cancel = Button(&dlg, "Cancel");
        EXPECT_EQ(ok != nullptr, c.hasOk);
        EXPECT_EQ(Button(&dlg, "StopCalculation") != nullptr, c.hasStop);
        cORQ_PushButton* redo = c.redoOrAdd ? Button(&dlg, c.redoOrAdd) : nullptr;
        SendState(&dlg, 1);
        EXPECT_EQ(dlg.MeasurementState(), 1);
        if (ok) {
            EXPECT_FALSE(ok->isEnabled());
            EXPECT_EQ(cancel->isEnabled(), !c.cancelFollows);
        }
        if (redo) {
            EXPECT_FALSE(redo->isEnabled());
        }
        if (c.hasStop) {
            EXPECT_TRUE(Button(&dlg, "StopCalculation")->isEnabled());
        }
        dlg.OnReceivedEventMeasurementStateData(nullptr); // ignored
        EXPECT_EQ(dlg.MeasurementState(), 1);
        // A finished measurement closes these modes only when asked to.
        SendState(&dlg, 4);
        if (ok) {
            EXPECT_TRUE(ok->isEnabled() && cancel->isEnabled());
        }
        if (redo) {
            EXPECT_TRUE(redo->isEnabled());
        }
        if (c.hasStop) {
            EXPECT_FALSE(Button(&dlg, "StopCalculation")->isEnabled());
        }
        // A dialog that closes does so after a short delay: wait for it; one
        // that stays open is looked at once that delay is well past.
        if (c.flags & orq_MeasureFlag_CloseAfterMeasurement) {
            EXPECT_TRUE(WaitUntil([&] { return dlg.result() == QDialog::Accepted; }, 5000));
        } else {
            QTest::qWait(400);
            EXPECT_EQ(dlg.result(), 0);
        }
    }
}

TEST_F(DlgMeaMainTest, FinishedMeasurementClosesByItselfInMinimalModeAndWhenPassedGreen)
{
    {
        cORQ_DlgMeaMain dlg(nullptr, Qt::WindowFlags(), orq_UserInterfaceMode_Minimal, 0);
        SendState(&dlg, 4);
        EXPECT_TRUE(WaitUntil([&] { return dlg.result() == QDialog::Accepted; }, 2000));
    }
    for (int overall : {1, 2}) {
        cORQ_DlgMeaMain dlg(nullptr, Qt::WindowFlags(), orq_UserInterfaceMode_Advanced,
                            cORQ_DlgMeaMain::CloseWhenPassedGreen);
        cORQ_EventMagicNumbers magic;
        magic.iOverallResult = overall;
        dlg.OnReceivedEventMagicNumbersData(&magic);
        EXPECT_EQ(dlg.QualityResult(), overall);
        SendState(&dlg, 4);
        if (overall == 1) {
            EXPECT_TRUE(WaitUntil([&] { return dlg.result() == QDialog::Accepted; }, 5000));
        } else {
            QTest::qWait(400);
            EXPECT_EQ(dlg.result(), 0);
        }
    }
}

TEST_F(DlgMeaMainTest, CameraEventsChooseTheStateIconAndEndFinishesAcquisitionOnce)
{
    const QString tpl = MakeTemplate(2);
    Settings().setValue("LastProjectTemplate", tpl);
    cORQ_DlgMeaMain dlg(nullptr, Qt::WindowFlags(), orq_UserInterfaceMode_Advanced, 0);
    auto* label = dlg.findChild<QLabel*>("CameraState");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(dlg.CameraFlags(), 2);
    EXPECT_EQ(label->property("iconName").toString(), "CamerasDisconnected");
    cORQ_EventCameraEvent connected(1), disconnected(2), other(3);
    dlg.OnReceivedEventCameraEventData(&connected);
    EXPECT_EQ(label->property("iconName").toString(), "CameraConnected");
    dlg.OnReceivedEventCameraEventData(&other);
    EXPECT_EQ(dlg.CameraFlags(), 3);
    dlg.OnReceivedEventCameraEventData(nullptr);

    // End acts on the hidden button too, and only once.
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    cORQ_PushButton* acquisition = Button(&dlg, "ImageAquisitionFinished");
    ASSERT_NE(acquisition, nullptr);
    m_instance->iMeasureControl = 0;
    QTest::keyClick(&dlg, Qt::Key_End);
    EXPECT_EQ(m_instance->iMeasureControl.load(), 2);
    EXPECT_FALSE(acquisition->isEnabled());
    EXPECT_EQ(label->property("iconName").toString(), "CameraSuspended");
    m_instance->iMeasureControl = 0;
    QTest::keyClick(&dlg, Qt::Key_End);
    EXPECT_EQ(m_instance->iMeasureControl.load(), 0);

    // The redo setting re-arms the disabled button (2) or leaves it (0).
    dlg.OnClickRedoSettingAddImages(0);
    EXPECT_FALSE(acquisition->isEnabled());
    dlg.OnClickRedoSettingAddImages(2);
    EXPECT_TRUE(acquisition->isEnabled());
    EXPECT_EQ(label->property("iconName").toString(), "CameraConnected");
    dlg.OnReceivedEventCameraEventData(&disconnected);
    EXPECT_EQ(label->property("iconName").toString(), "CamerasDisconnected");

    // Progress shows the images still to come.
    cORQ_EventProgress progress;
    progress.iImagesToReceive = 4;
    progress.iImageCount = 7;
    dlg.OnReceivedEventProgressData(&progress);
    EXPECT_EQ(dlg.findChild<QLabel*>("ImagesToReceive")->text(), "4");
    EXPECT_EQ(dlg.ImageCount(), 7);
    progress.iImagesToReceive = int(0xFEDCDCEFu);
    dlg.OnReceivedEventProgressData(&progress);
    EXPECT_EQ(dlg.findChild<QLabel*>("ImagesToReceive")->text(), "");
    dlg.hide();
}

TEST_F(DlgMeaMainTest, NoAdditionalImagesDisablesAcquisitionAndMediumRedoFlagsComeBackWithAddImages)
{
    {
        cORQ_DlgMeaMain dlg(nullptr, Qt::WindowFlags(), orq_UserInterfaceMode_Medium, orq_MeasureFlag_SkipToResult);
        EXPECT_FALSE(Button(&dlg, "ImageAquisitionFinished")->isEnabled());
        EXPECT_EQ(dlg.CameraFlags(), 0);
    }
    const int flags = orq_MeasureFlag_SkipToResult | orq_MeasureFlag_ReMeasureAllImages | 8192;
    cORQ_DlgMeaMain dlg(nullptr, Qt::WindowFlags(), orq_UserInterfaceMode_Medium, flags);
    dlg.OnClickReduCalcMedium();
    EXPECT_EQ(dlg.MeasureFlags(), 8192 | orq_MeasureFlag_NoAdditionalImages | orq_MeasureFlag_NoImageMeasurement |
                                      orq_MeasureFlag_NoImageOrientation | orq_MeasureFlag_NoPointAssignment |
                                      orq_MeasureFlag_ReOrientAllImages | orq_MeasureFlag_KeepPointAssignment |
                                      orq_MeasureFlag_NoImageSort);
    dlg.OnClickReduCalcMedium(); // a second redo keeps the first saved flags
    dlg.OnClickAddImage();
    EXPECT_EQ(dlg.MeasureFlags(), flags & ~orq_MeasureFlag_SkipToResult);
}

TEST_F(DlgMeaMainTest, AdvancedRedoTakesTheDialogsFlagsOnlyWhenAccepted)
{
    cORQ_DlgMeaMain dlg(nullptr, Qt::WindowFlags(), orq_UserInterfaceMode_Advanced, orq_MeasureFlag_SkipToResult);
    dlg.OnClickRedoCalculation();
    EXPECT_EQ(dlg.MeasureFlags(), orq_MeasureFlag_SkipToResult);
    m_parts.redoAnswer = true;
    m_parts.redoFlags = orq_MeasureFlag_SkipToResult | orq_MeasureFlag_NoImageMeasurement;
    dlg.OnClickRedoCalculation();
    EXPECT_EQ(dlg.MeasureFlags(), orq_MeasureFlag_NoImageMeasurement);
}

TEST_F(DlgMeaMainTest, MeasurementIdCopiesNothingIntoNoBufferAndIsCutToTheSize)
{
    const QString tpl = MakeTemplate();
    cORQ_DlgMeaMain dlg(nullptr, Qt::WindowFlags(), orq_UserInterfaceMode_Advanced, orq_MeasureFlag_NoAdditionalImages);
    dlg.PresetProjectName("Ident", 0);
    dlg.PresetTemplate(tpl, false);
    dlg.OnClickStart();
    const QString id = dlg.MeasurementId();
    ASSERT_FALSE(id.isEmpty());
    wchar_t buffer[8];
    std::wmemset(buffer, L'x', 8);
    dlg.GetMeasurementId(buffer, 0);
    EXPECT_EQ(buffer[0], L'x');
    dlg.GetMeasurementId(nullptr, 8);
    dlg.GetMeasurementId(buffer, 5);
    EXPECT_EQ(QString::fromWCharArray(buffer), id.left(4));
    EXPECT_EQ(buffer[5], L'x');
    std::vector<wchar_t> big(id.size() + 1);
    dlg.GetMeasurementId(big.data(), unsigned(big.size()));
    EXPECT_EQ(QString::fromWCharArray(big.data()), id);
}

TEST_F(DlgMeaMainTest, FirstStartWithCancelledImagesRejectsTheDialog)
{
    const QString tpl = MakeTemplate();
    cORQ_DlgMeaMain dlg(nullptr, Qt::WindowFlags(), orq_UserInterfaceMode_Advanced, 0);
    dlg.PresetProjectName("NoImages", 0);
    dlg.PresetTemplate(tpl, false);
    dlg.OnClickStart();
    ASSERT_EQ(dlg.Bars()->currentIndex(), 1);
    EXPECT_TRUE(WaitUntil([&] { return dlg.result() == QDialog::Rejected && m_parts.addImagesRuns > 0; }, 5000));
    EXPECT_EQ(m_parts.addImagesRuns, 1);
}

// The template's dialog behaviours add the flags a host would give: "Skip
// add-image-dialog" starts without asking for images, "Automatically close
// dialog after measurement" makes the dialog close itself at the end.
TEST_F(DlgMeaMainTest, TheTemplatesDialogBehavioursActAsTheirFlags)
{
    struct sCase {
        bool autoClose, skipAddImages;
    };
    int run = 0;
    for (const sCase c : {sCase{false, true}, sCase{true, true}, sCase{true, false}}) {
        SCOPED_TRACE(run);
        sORQ_TemplateSettings settings;
        std::memset(&settings, 0, sizeof settings);
        settings.bAutoCloseDialog = c.autoClose;
        settings.bSkipAddImageDlg = c.skipAddImages;
        const QString tpl = MakeTemplate(0, 640, 480, &settings);
        m_parts.addImagesRuns = 0;
        m_parts.addImagesAnswer = true;
        cORQ_DlgMeaMain dlg(nullptr, Qt::WindowFlags(), orq_UserInterfaceMode_Advanced, 0);
        dlg.PresetProjectName(QString("Behaviours %1").arg(++run), 0);
        dlg.PresetTemplate(tpl, false);
        dlg.OnClickStart();
        ASSERT_EQ(dlg.Bars()->currentIndex(), 1);
        EXPECT_EQ((dlg.MeasureFlags() & orq_MeasureFlag_NoAdditionalImages) != 0, c.skipAddImages);
        EXPECT_EQ((dlg.MeasureFlags() & orq_MeasureFlag_CloseAfterMeasurement) != 0, c.autoClose);
        EXPECT_TRUE(WaitUntil([&] { return m_parts.addImagesRuns > 0; }, c.skipAddImages ? 600 : 5000) !=
                    c.skipAddImages);
        // The end of a measurement with CloseAfterMeasurement accepts the
        // dialog (MeasurementStatesSwitchTheBarButtonsPerMode).
        dlg.reject();
    }
}

TEST_F(DlgMeaMainTest, SkipProjectDialogStartsOnFirstShowOnlyAndPresetImagesEmptyTheHostMap)
{
    const QString tpl = MakeTemplate();
    Settings().setValue("LastProjectName", "Skipped");
    Settings().setValue("LastProjectTemplate", tpl);
    cORQ_DlgMeaMain dlg(nullptr, Qt::WindowFlags(), orq_UserInterfaceMode_Medium,
                        orq_MeasureFlag_SkipProjectDialog | orq_MeasureFlag_NoAdditionalImages);
    std::map<int, QStringList> images{{0, {"/tmp/none_a.jpg"}}, {1, {"/tmp/none_b.jpg"}}};
    dlg.PresetImages(images);
    EXPECT_TRUE(images.empty());
    dlg.show();
    EXPECT_EQ(dlg.Bars()->currentIndex(), 1);
    const QString id = dlg.MeasurementId();
    EXPECT_FALSE(id.isEmpty());
    const int tabs = dlg.Tabs()->count();
    dlg.showMinimized();
    dlg.showNormal();
    QCoreApplication::processEvents();
    EXPECT_EQ(dlg.Tabs()->count(), tabs);
    grab(&dlg, "meamain_medium_light");
    dlg.hide();
}

// Without NoAdditionalImages the dialog still asks for images, but the ones
// the host added are in the project already: they are listed and OK takes
// them without a further pick.
TEST_F(DlgMeaMainTest, TheHostsImagesCountInTheAddImagesDialogOfAMeasurementWithFlagsZero)
{
    const QString tpl = MakeTemplate(0, 64, 48); // small images: a quick run
    const QString photos = privateFolder() + "/photos";
    ASSERT_TRUE(QDir().mkpath(photos));
    for (int i = 0; i < 3; ++i) {
        QImage image(64, 48, QImage::Format_Grayscale8);
        image.fill(200);
        const QString path = photos + QString("/host_%1.png").arg(i);
        image.setText("Source", path); // a file of its own: a copy of an image's file is refused
        ASSERT_TRUE(image.save(path));
        m_instance->AddPendingImage(0, path);
    }
    m_instance->SetPendingProjectName("HostImages", 0);
    m_instance->SetPendingTemplate(tpl, true);
    Settings().setValue("LastProjectName", "HostImages");
    Settings().setValue("LastProjectTemplate", tpl);
    m_parts.realAddImages = true;
    int listed = -1;
    bool okEnabled = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* add = qobject_cast<cORQ_DlgAddImages*>(QApplication::activeModalWidget());
        if (!add)
            return;
        poll.stop();
        listed = add->ImageList()->GetAddImagesModel()->rowCount();
        okEnabled = add->OkButton()->isEnabled();
        add->OkButton()->click();
    });
    poll.start(50);
    QTimer guard;
    ArmSafetyNet(&guard);
    QString id;
    EXPECT_EQ(gORQ_ShowMeasurementDialog(0, orq_UserInterfaceMode_Medium,
                                         orq_MeasureFlag_SkipProjectDialog | orq_MeasureFlag_CloseAfterMeasurement, &id),
              0);
    EXPECT_EQ(m_parts.addImagesRuns, 1);
    EXPECT_EQ(listed, 3);
    EXPECT_TRUE(okEnabled);
    // The run did not wait for an acquisition that a memory-card camera never ends.
    EXPECT_TRUE(guard.isActive()) << "the measurement did not start and end after OK";
    void* handle = nullptr;
    ASSERT_EQ(gORQ_Object_Open(id.toStdWString().c_str(), orq_OpenRead, &handle), orq_Success);
    unsigned images = 0;
    EXPECT_EQ(gORQ_Project_GetImageCount(handle, &images), orq_Success);
    EXPECT_EQ(images, 3u);
    gORQ_Object_Close(handle);
}

TEST_F(DlgMeaMainTest, EntryRunsAMeasurementFromTheHostsPresetsAndHandsTheIdentifierBack)
{
    const QString tpl = MakeTemplate();
    m_instance->SetPendingProjectName("FromHost", 0);
    m_instance->SetPendingTemplate(tpl, false);
    m_instance->iMeasureControl = 3;
    QTimer guard;
    ArmSafetyNet(&guard);
    QString id;
    const int result = gORQ_ShowMeasurementDialog(
        0, orq_UserInterfaceMode_Medium,
        orq_MeasureFlag_SkipProjectDialog | orq_MeasureFlag_NoAdditionalImages | orq_MeasureFlag_CloseAfterMeasurement,
        &id);
    EXPECT_TRUE(guard.isActive()) << "the measurement did not end by itself";
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(id.contains("FromHost")) << id.toStdString();
    QString name;
    int lock;
    EXPECT_FALSE(m_instance->TakePendingProjectName(&name, &lock));

    // Opening that measurement again, cancelled from outside.
    QTimer::singleShot(1500, [] {
        if (auto* d = qobject_cast<cORQ_DlgMeaMain*>(QApplication::activeModalWidget()))
            d->reject();
    });
    QString again = id;
    EXPECT_EQ(gORQ_ShowMeasurementDialog(0, orq_UserInterfaceMode_Advanced, orq_MeasureFlag_NoAdditionalImages, &again),
              10);
    EXPECT_EQ(again, id);
}

// Images the host added that the kernel refuses (one of another size than
// the camera's, one that is no image) are not measured: the dialog names the
// one that is no image with the kernel's reason in a box that does not stop
// the run, the page's image-check warning names the one of another size with
// both resolutions (each fault told once; neither when silent), the others
// are measured, and the host is not told success. A photograph given twice is
// measured as the one image it is, in no box.
TEST_F(DlgMeaMainTest, HostImagesTheKernelRefusesAreNamedInTheDialogAndTheEntryAnswersFailed)
{
    const QString photos = privateFolder() + "/photos";
    ASSERT_TRUE(QDir().mkpath(photos));
    auto photo = [&](const QString& name, int width, int height) {
        QImage image(width, height, QImage::Format_Grayscale8);
        image.fill(200);
        const QString path = photos + "/" + name;
        image.setText("Source", path); // a file of its own: a copy of an image's file is refused
        EXPECT_TRUE(image.save(path));
        return path;
    };
    const QString good1 = photo("good_1.png", 64, 48), good2 = photo("good_2.png", 64, 48);
    const QString small = photo("small.png", 32, 24);
    const QString junk = photos + "/junk.png";
    {
        QFile file(junk);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("no image at all");
    }
    int run = 0;
    for (const bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "silent" : "with messages");
        const QString tpl = MakeTemplate(0, 64, 48);
        const QString name = QString("Refused %1").arg(++run);
        for (const QString& path : {good1, small, good2, junk, good1})
            m_instance->AddPendingImage(0, path);
        m_instance->SetPendingProjectName(name, 0);
        m_instance->SetPendingTemplate(tpl, true);
        Settings().setValue("LastProjectName", name);
        Settings().setValue("LastProjectTemplate", tpl);
        QString boxText, checkText;
        int boxes = 0, checks = 0;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            // The page's own warning of a resolution that does not fit
            // waits for its OK.
            if (auto* check = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                if (check->windowTitle() == "ORQ Crest - Image check") {
                    ++checks;
                    checkText = check->text();
                    check->button(QMessageBox::Ok)->click();
                }
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (box && box->isVisible() && box->objectName() == "RefusedImages" && box->property("seen").isNull()) {
                    box->setProperty("seen", true);
                    ++boxes;
                    boxText = box->text();
                }
            }
        });
        poll.start(20);
        QTimer guard;
        ArmSafetyNet(&guard);
        const int flags = orq_MeasureFlag_SkipProjectDialog | orq_MeasureFlag_NoAdditionalImages |
                          orq_MeasureFlag_CloseAfterMeasurement | (silent ? orq_MeasureFlag_Silent : 0);
        QString id;
        EXPECT_EQ(gORQ_ShowMeasurementDialog(0, orq_UserInterfaceMode_Medium, flags, &id), 1);
        EXPECT_TRUE(guard.isActive()) << "the measurement did not go on and end by itself";
        poll.stop();
        if (silent) {
            EXPECT_EQ(boxes, 0);
            EXPECT_EQ(checks, 0);
        } else {
            EXPECT_EQ(boxes, 1);
            EXPECT_TRUE(boxText.startsWith("1 image(s) could not be added")) << boxText.toStdString();
            EXPECT_TRUE(boxText.contains("\n" + junk + ": ")) << boxText.toStdString();
            for (const QString& other : {small, good1})
                EXPECT_FALSE(boxText.contains(other)) << boxText.toStdString();
            EXPECT_EQ(checks, 1);
            EXPECT_TRUE(checkText.startsWith("Image check failed!\nThe image resolution doesn't fit to the camera."))
                << checkText.toStdString();
            EXPECT_TRUE(checkText.contains(small + ": resolution does not fit the camera (32 x 24 pixels, the camera "
                                                   "64 x 48)"))
                << checkText.toStdString();
            for (const QString& other : {junk, good1})
                EXPECT_FALSE(checkText.contains(other)) << checkText.toStdString();
        }
        // The others were measured.
        void* handle = nullptr;
        ASSERT_EQ(gORQ_Object_Open(id.toStdWString().c_str(), orq_OpenRead, &handle), orq_Success);
        unsigned images = 0;
        EXPECT_EQ(gORQ_Project_GetImageCount(handle, &images), orq_Success);
        EXPECT_EQ(images, 2u);
        gORQ_Object_Close(handle);
    }
}

} // namespace
