// The GUI entries of the C API through the shipped libORQ.so, as a host
// reaches them: only the C header and Qt's own object model (class names,
// object names, slots invoked by name) are used here, so a part the library
// forgets to register at load shows up as a missing page or tab.
#include "ORQ_API.h"
#include "ORQ_DialogScript_test.h"
#include "ORQ_LinkedHost_test.h"
#include "ORQ_Settings.h"
#include "testing/LogCapture.h"
#include "testing/TemplateSettings.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include <cstring>
#include <cwchar>
#include <functional>
#include <string>
#include <vector>

namespace {

using OrqDialogScript::ChildOf;
using OrqDialogScript::cScript;
using OrqDialogScript::Modal;
using OrqDialogScript::ModalIs;
using OrqDialogScript::Reject;

QString CurrentGalleryPage()
{
    QWidget* gallery = Modal("cORQ_DlgComponentGallery");
    auto* stack = gallery ? gallery->findChild<QStackedWidget*>() : nullptr;
    return stack && stack->currentWidget() ? stack->currentWidget()->metaObject()->className() : QString();
}

std::wstring Wide(const QString& text)
{
    return text.toStdWString();
}

class GuiEntriesTest : public OrqLinkedHost::cLinkedHostTest {
protected:
    // A camera, a reference set of three points and a template with both.
    std::wstring CreateTemplate()
    {
        sORQ_ComponentListItem items[2];
        std::memset(items, 0, sizeof items);
        sORQ_Camera camera;
        std::memset(&camera, 0, sizeof camera);
        OrqTesting::SetText(camera.sName, ORQ_NAME_LENGTH, L"Hall camera");
        camera.iResolutionX = 4000;
        camera.iResolutionY = 3000;
        camera.dSensorWidth = 24;
        camera.dSensorHeight = 18;
        camera.dCK = 20;
        EXPECT_EQ(gORQ_Components_CreateCamera(&camera, items[0].sID, ORQ_NAME_LENGTH), orq_Success);
        sORQ_Point points[3];
        std::memset(points, 0, sizeof points);
        for (int i = 0; i < 3; ++i) {
            points[i].iValidValues = 0xFF;
            points[i].iNum = i + 1;
            points[i].dX = 100.25 * (i + 1);
            points[i].dY = 50.5;
            points[i].dZ = 0;
        }
        sORQ_Reference reference;
        std::memset(&reference, 0, sizeof reference);
        OrqTesting::SetText(reference.sName, ORQ_NAME_LENGTH, L"Hall frame");
        reference.uPointCapacity = 3;
        reference.pPoints = points;
        EXPECT_EQ(gORQ_Components_CreateReference(&reference, items[1].sID, ORQ_NAME_LENGTH), orq_Success);
        sORQ_Template templ;
        std::memset(&templ, 0, sizeof templ);
        OrqTesting::SetText(templ.sName, ORQ_NAME_LENGTH, L"Hall template");
        templ.uItemCount = 2;
        templ.pItems = items;
        templ.cSettings.bExecMeasureProc = true;
        templ.cSettings.iContrastOfEdge = 30;
        templ.cSettings.iMeasureCode = 1;
        templ.cSettings.iMeasureColor = 1;
        wchar_t id[ORQ_NAME_LENGTH] = {0};
        EXPECT_EQ(gORQ_Components_CreateTemplate(&templ, id, ORQ_NAME_LENGTH), orq_Success);
        return id;
    }

    sORQ_TemplateSettings ReadSettings(const std::wstring& templateId)
    {
        sORQ_Template templ;
        std::memset(&templ, 0, sizeof templ);
        void* handle = nullptr;
        EXPECT_EQ(gORQ_Object_Open(templateId.c_str(), orq_OpenRead, &handle), orq_Success);
        if (handle) {
            EXPECT_EQ(gORQ_Template_Obj_GetData(handle, &templ), orq_Success);
            gORQ_Object_Close(handle);
        }
        return templ.cSettings;
    }

};

struct sGalleryCase {
    int mode, page;
    const char* shown;
};

void ExpectGalleryPages(const std::vector<sGalleryCase>& cases)
{
    for (const auto& c : cases) {
        QString shown;
        cScript script({{ModalIs("cORQ_DlgComponentGallery"), [&] {
                             shown = CurrentGalleryPage();
                             Reject("cORQ_DlgComponentGallery");
                         }}});
        EXPECT_EQ(gORQ_GUI_ShowComponentGallery(nullptr, c.mode, c.page), orq_Success) << c.page;
        EXPECT_TRUE(script.Finished()) << c.page;
        EXPECT_EQ(shown, c.shown) << "mode " << c.mode << " page " << c.page;
    }
}

TEST_F(GuiEntriesTest, GalleryOpensOnThePageOfItsBit)
{
    ExpectGalleryPages({{3, 1, "cORQ_WgTemplates"},
                        {3, 2, "cORQ_WgCameras"},
                        {3, 4, "cORQ_WgReferences"},
                        {3, 8, "cORQ_WgScales"},
                        {3, 16, "cORQ_WgAdapters"},
                        {3, 32, "cORQ_WgGlobalSettings"},
                        {3, 64, "cORQ_WgAbout"},
                        {3, 256, "cORQ_WgCodeMaker"},
                        {0, 64, "cORQ_WgAbout"}});
}

// The header's names of the pages open the pages they name.
TEST_F(GuiEntriesTest, GalleryOpensThePageTheHeaderNames)
{
    ExpectGalleryPages({{3, orq_CmpPg_Template, "cORQ_WgTemplates"},
                        {3, orq_CmpPg_Camera, "cORQ_WgCameras"},
                        {3, orq_CmpPg_Reference, "cORQ_WgReferences"},
                        {3, orq_CmpPg_Scales, "cORQ_WgScales"},
                        {3, orq_CmpPg_Adapter, "cORQ_WgAdapters"},
                        {3, orq_CmpPg_Settings, "cORQ_WgGlobalSettings"},
                        {3, orq_CmpPg_About, "cORQ_WgAbout"},
                        {3, orq_CmpPg_Codemaker, "cORQ_WgCodeMaker"}});
}

// Values that are no single page bit (0, the bridge's page numbers) and
// modes other than 3 open the gallery all the same, on its first entry.
TEST_F(GuiEntriesTest, GalleryOpensOnTheFirstPageForOtherValues)
{
    ExpectGalleryPages({{3, 0, "cORQ_WgTemplates"},
                        {3, 3, "cORQ_WgTemplates"},
                        {3, 5, "cORQ_WgTemplates"},
                        {3, 6, "cORQ_WgTemplates"},
                        {0, 2, "cORQ_WgGlobalSettings"},
                        {7, 0, "cORQ_WgGlobalSettings"}});
}

// The template editor's "Settings" tab is the measurement settings panel:
// leaving the tab saves into the template, coming back reloads it.
TEST_F(GuiEntriesTest, TemplateSettingsTabSavesAndReloads)
{
    const std::wstring templateId = CreateTemplate();
    ASSERT_EQ(ReadSettings(templateId).iContrastOfEdge, 30);
    QString reloaded;
    cScript script({
        OrqDialogScript::EditFirstInGallery("cORQ_WgTemplates"),
        {ModalIs("cORQ_DlgEditTemplates"),
         [] {
             auto* tabs = Modal("cORQ_DlgEditTemplates")->findChild<QTabWidget*>();
             ASSERT_NE(tabs, nullptr);
             ASSERT_EQ(tabs->count(), 3);
             tabs->setCurrentIndex(2);
             QWidget* panel = ChildOf<QWidget>(tabs->widget(2), "cORQ_WgTemplatesSettings");
             ASSERT_NE(panel, nullptr) << "the Settings tab holds no settings panel";
             // The contrast edit (0 to 255) is the only one with an integer validator.
             QLineEdit* contrast = nullptr;
             for (QLineEdit* edit : panel->findChildren<QLineEdit*>())
                 if (edit->text() == "30")
                     contrast = edit;
             ASSERT_NE(contrast, nullptr) << "the stored contrast was not loaded";
             contrast->setText("77");
             tabs->setCurrentIndex(0); // saves
             contrast->setText("1");
             tabs->setCurrentIndex(2); // reloads
         }},
        {ModalIs("cORQ_DlgEditTemplates"),
         [&] {
             auto* tabs = Modal("cORQ_DlgEditTemplates")->findChild<QTabWidget*>();
             for (QLineEdit* edit : tabs->widget(2)->findChildren<QLineEdit*>())
                 if (edit->text() == "77")
                     reloaded = edit->text();
             Reject("cORQ_DlgEditTemplates");
         }},
        {ModalIs("cORQ_DlgComponentGallery"), [] { Reject("cORQ_DlgComponentGallery"); }},
    });
    EXPECT_EQ(gORQ_GUI_ShowComponentGallery(nullptr, orq_UserInterfaceMode_Advanced, 1), orq_Success);
    EXPECT_TRUE(script.Finished()) << "stopped after step " << script.StepsDone();
    EXPECT_EQ(reloaded, "77");
    // Saved into the kernel's template, not only into the panel.
    EXPECT_EQ(ReadSettings(templateId).iContrastOfEdge, 77);
}

// Decimal places chosen on the settings page show at once in a table that
// is open meanwhile (the reference editor's points).
TEST_F(GuiEntriesTest, DecimalPlacesReachAnOpenTable)
{
    CreateTemplate();
    QString before, after;
    QTableView* table = nullptr;
    cScript script({
        OrqDialogScript::EditFirstInGallery("cORQ_WgReferences"),
        {ModalIs("cORQ_DlgEditReferences"),
         [&] {
             // The points table: the one whose first row holds the X of point 1.
             auto cellOf = [](QTableView* view) {
                 for (int column = 0; column < view->model()->columnCount(); ++column) {
                     const QString text = view->model()->index(0, column).data().toString();
                     if (text.startsWith("100.25"))
                         return text;
                 }
                 return QString();
             };
             auto* tabs = Modal("cORQ_DlgEditReferences")->findChild<QTabWidget*>();
             ASSERT_NE(tabs, nullptr);
             tabs->setCurrentIndex(1); // "Points"
             for (QTableView* view : Modal("cORQ_DlgEditReferences")->findChildren<QTableView*>())
                 if (!cellOf(view).isEmpty())
                     table = view;
             ASSERT_NE(table, nullptr) << "no table shows the reference points";
             before = cellOf(table);
             // The gallery's settings page lies under the editor.
             QWidget* gallery = Modal("cORQ_DlgEditReferences")->parentWidget();
             while (gallery && !gallery->inherits("cORQ_DlgComponentGallery"))
                 gallery = gallery->parentWidget();
             ASSERT_NE(gallery, nullptr);
             QWidget* settings = ChildOf<QWidget>(gallery, "cORQ_WgGlobalSettings");
             ASSERT_NE(settings, nullptr);
             auto* decimals = settings->findChild<QComboBox*>("DataDecimals");
             ASSERT_NE(decimals, nullptr);
             decimals->setCurrentIndex(5);
             after = cellOf(table);
             Reject("cORQ_DlgEditReferences");
         }},
        {ModalIs("cORQ_DlgComponentGallery"), [] { Reject("cORQ_DlgComponentGallery"); }},
    });
    EXPECT_EQ(gORQ_GUI_ShowComponentGallery(nullptr, orq_UserInterfaceMode_Advanced, 4), orq_Success);
    EXPECT_TRUE(script.Finished()) << "stopped after step " << script.StepsDone();
    EXPECT_EQ(before, "100.250");
    EXPECT_EQ(after, "100.25000");
}

// The measurement dialog's gallery tab is the component gallery, whose
// catalogue pages open their editors there too.
TEST_F(GuiEntriesTest, MeasurementGalleryTabEditsTemplates)
{
    CreateTemplate();
    QString editor;
    cScript script({
        {ModalIs("cORQ_DlgMeaMain"),
         [] {
             auto* tabs = Modal("cORQ_DlgMeaMain")->findChild<QTabWidget*>();
             ASSERT_NE(tabs, nullptr);
             QWidget* page = ChildOf<QWidget>(tabs->widget(0), "cORQ_WgTemplates");
             ASSERT_NE(page, nullptr) << "no template page in the gallery tab";
             auto* view = page->findChild<QAbstractItemView*>();
             ASSERT_NE(view, nullptr);
             ASSERT_GE(view->model()->rowCount(), 1);
             view->setCurrentIndex(view->model()->index(0, 0));
             QMetaObject::invokeMethod(page, "OnEdit", Qt::QueuedConnection);
         }},
        {ModalIs("cORQ_DlgEditTemplates"),
         [&] {
             editor = Modal("cORQ_DlgEditTemplates")->windowTitle();
             Reject("cORQ_DlgEditTemplates");
         }},
        {ModalIs("cORQ_DlgMeaMain"), [] { Reject("cORQ_DlgMeaMain"); }},
    });
    wchar_t id[ORQ_NAME_LENGTH] = {0};
    EXPECT_EQ(gORQ_Project_MeasureWithGUI(id, ORQ_NAME_LENGTH, orq_UserInterfaceMode_Advanced,
                                          orq_MeasureFlag_Silent, nullptr),
              orq_Canceled);
    EXPECT_TRUE(script.Finished()) << "stopped after step " << script.StepsDone();
    EXPECT_TRUE(editor.contains("Edit template")) << editor.toStdString();
}

// A measurement named in the identifier buffer opens at once; names of no
// measurement, and buffers without an end, are refused before anything shows.
TEST_F(GuiEntriesTest, PresetMeasurementOpensFromTheBuffer)
{
    const std::wstring templateId = CreateTemplate();
    ASSERT_EQ(gORQ_Project_UseTemplate(templateId.c_str(), true), orq_Success);
    ASSERT_EQ(gORQ_Project_SetName(L"Hall 7", 1), orq_Success);
    // First a measurement to open later: started at once, left at once.
    const int quiet = orq_MeasureFlag_NoAdditionalImages | orq_MeasureFlag_Silent;
    wchar_t id[ORQ_NAME_LENGTH] = {0};
    {
        cScript script({{[] {
                             QWidget* w = Modal("cORQ_DlgMeaMain");
                             auto* bars = w ? w->findChild<QStackedWidget*>() : nullptr;
                             return bars && bars->currentIndex() == 1;
                         },
                         [] { Reject("cORQ_DlgMeaMain"); }}});
        EXPECT_EQ(gORQ_Project_MeasureWithGUI(id, ORQ_NAME_LENGTH, orq_UserInterfaceMode_Advanced,
                                              quiet | orq_MeasureFlag_SkipProjectDialog, nullptr),
                  orq_Canceled);
        EXPECT_TRUE(script.Finished());
    }
    const std::wstring measurement = id;
    ASSERT_FALSE(measurement.empty());

    // Without the skip flag only the preset makes the dialog start. Its
    // gallery tab is the component gallery, and the redo dialog's settings
    // button opens the template editor on the project.
    bool started = false;
    QString galleryTab, editorTitle, editorSettingsTab;
    {
        cScript script({
            {ModalIs("cORQ_DlgMeaMain"),
             [&] {
                 QWidget* dialog = Modal("cORQ_DlgMeaMain");
                 auto* bars = dialog->findChild<QStackedWidget*>();
                 started = bars && bars->currentIndex() == 1;
                 auto* tabs = dialog->findChild<QTabWidget*>();
                 if (tabs && tabs->count() > 0)
                     galleryTab = tabs->widget(0)->metaObject()->className();
                 QMetaObject::invokeMethod(dialog, "OnClickRedoCalculation", Qt::QueuedConnection);
             }},
            {ModalIs("cORQ_DlgMeaRedoCalc"),
             [] {
                 QMetaObject::invokeMethod(Modal("cORQ_DlgMeaRedoCalc"), "OnBtnChangeSettingsClicked",
                                           Qt::QueuedConnection);
             }},
            {ModalIs("cORQ_DlgEditTemplates"),
             [&] {
                 QWidget* editor = Modal("cORQ_DlgEditTemplates");
                 editorTitle = editor->windowTitle();
                 auto* tabs = editor->findChild<QTabWidget*>();
                 if (tabs && tabs->count() == 2 && ChildOf<QWidget>(tabs->widget(1), "cORQ_WgTemplatesSettings"))
                     editorSettingsTab = tabs->tabText(1);
                 Reject("cORQ_DlgEditTemplates");
             }},
            {ModalIs("cORQ_DlgMeaRedoCalc"), [] { Reject("cORQ_DlgMeaRedoCalc"); }},
            {ModalIs("cORQ_DlgMeaMain"), [] { Reject("cORQ_DlgMeaMain"); }},
        });
        std::wmemset(id, 0, ORQ_NAME_LENGTH);
        std::wcscpy(id, measurement.c_str());
        EXPECT_EQ(gORQ_Project_MeasureWithGUI(id, ORQ_NAME_LENGTH, orq_UserInterfaceMode_Advanced, quiet, nullptr),
                  orq_Canceled);
        EXPECT_TRUE(script.Finished()) << "stopped after step " << script.StepsDone();
    }
    EXPECT_TRUE(started) << "the preset measurement did not open";
    EXPECT_EQ(std::wstring(id), measurement);
    EXPECT_EQ(galleryTab, "cORQ_WgComponentGallery");
    EXPECT_TRUE(editorTitle.contains("Change measurement settings")) << editorTitle.toStdString();
    EXPECT_EQ(editorSettingsTab, "Settings");

    // Refused: nothing opens, the buffer stays.
    bool opened = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (QApplication::activeModalWidget()) {
            opened = true;
            Reject("cORQ_DlgMeaMain");
        }
    });
    watch.start(5);
    std::wcscpy(id, L"/projects/No such hall");
    EXPECT_EQ(gORQ_Project_MeasureWithGUI(id, ORQ_NAME_LENGTH, orq_UserInterfaceMode_Advanced, quiet, nullptr),
              orq_InputInvalid);
    EXPECT_EQ(std::wstring(id), L"/projects/No such hall");
    wchar_t unterminated[3] = {L'a', L'b', L'c'};
    EXPECT_EQ(gORQ_Project_MeasureWithGUI(unterminated, 3, orq_UserInterfaceMode_Advanced, quiet, nullptr),
              orq_InputInvalid);
    EXPECT_FALSE(opened);
}

// A template of one camera of 64 x 48 pixels with every stage on (its
// measurement of blank photographs is quick).
void CreateSmallTemplate(wchar_t* templateId)
{
    sORQ_ComponentListItem item;
    std::memset(&item, 0, sizeof item);
    sORQ_Camera camera;
    std::memset(&camera, 0, sizeof camera);
    OrqTesting::SetText(camera.sName, ORQ_NAME_LENGTH, L"Small camera");
    camera.iResolutionX = 64;
    camera.iResolutionY = 48;
    camera.dSensorWidth = 6.4;
    camera.dSensorHeight = 4.8;
    camera.dCK = 8;
    ASSERT_EQ(gORQ_Components_CreateCamera(&camera, item.sID, ORQ_NAME_LENGTH), orq_Success);
    sORQ_Template templ;
    std::memset(&templ, 0, sizeof templ);
    OrqTesting::SetText(templ.sName, ORQ_NAME_LENGTH, L"Small template");
    templ.uItemCount = 1;
    templ.pItems = &item;
    templ.cSettings.bExecMeasureProc = templ.cSettings.bExecOrientProc = templ.cSettings.bExecAssignProc = true;
    templ.cSettings.bExecBundleProc = true;
    ASSERT_EQ(gORQ_Components_CreateTemplate(&templ, templateId, ORQ_NAME_LENGTH), orq_Success);
}

// A photograph the host adds that the kernel refuses (no image at all) is
// not measured: the dialog measures the other, and the host learns that not
// everything it asked for was done, with the file named in the log.
TEST_F(GuiEntriesTest, AMeasurementWithARefusedHostImageIsNoSuccess)
{
    wchar_t templateId[ORQ_NAME_LENGTH] = {0};
    ASSERT_NO_FATAL_FAILURE(CreateSmallTemplate(templateId));

    QImage photo(64, 48, QImage::Format_Grayscale8);
    photo.fill(180);
    const QString good = m_dir.filePath("good.png"), junk = m_dir.filePath("junk.png");
    ASSERT_TRUE(photo.save(good));
    {
        QFile file(junk);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("no image at all");
    }
    ASSERT_EQ(gORQ_Project_UseTemplate(templateId, true), orq_Success);
    ASSERT_EQ(gORQ_Project_SetName(L"Refused photograph", 1), orq_Success);
    ASSERT_EQ(gORQ_Project_AddImage(0, Wide(good).c_str()), orq_Success);
    ASSERT_EQ(gORQ_Project_AddImage(0, Wide(junk).c_str()), orq_Success);
    // The dialog closes itself; should it not, it is cancelled (10).
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { Reject("cORQ_DlgMeaMain"); });
    guard.start(60000);
    OrqTesting::LogCapture captured("velmar");
    wchar_t id[ORQ_NAME_LENGTH] = {0};
    EXPECT_EQ(gORQ_Project_MeasureWithGUI(id, ORQ_NAME_LENGTH, orq_UserInterfaceMode_Medium,
                                          orq_MeasureFlag_Silent | orq_MeasureFlag_NoAdditionalImages |
                                              orq_MeasureFlag_SkipProjectDialog | orq_MeasureFlag_CloseAfterMeasurement,
                                          nullptr),
              orq_Failed);
    EXPECT_TRUE(guard.isActive()) << "the dialog did not close by itself";
    void* handle = nullptr;
    ASSERT_EQ(gORQ_Object_Open(id, orq_OpenRead, &handle), orq_Success);
    unsigned images = 0;
    EXPECT_EQ(gORQ_Project_GetImageCount(handle, &images), orq_Success);
    EXPECT_EQ(images, 1u);
    gORQ_Object_Close(handle);
    EXPECT_TRUE(captured.Text().contains(junk + ": ")) << "the log does not name " << junk.toStdString();
}

// A photograph of another resolution than the camera's is named, with both
// resolutions, in the image-check warning of the progress page and in no
// second box; a photograph the host adds twice is measured as the one image
// it is and named nowhere. The host is told that not all was measured.
TEST_F(GuiEntriesTest, AnUnfittingHostImageIsNamedOnceWithItsResolution)
{
    wchar_t templateId[ORQ_NAME_LENGTH] = {0};
    ASSERT_NO_FATAL_FAILURE(CreateSmallTemplate(templateId));
    QImage photo(64, 48, QImage::Format_Grayscale8);
    photo.fill(180);
    const QString good = m_dir.filePath("good.png"), small = m_dir.filePath("small.png");
    ASSERT_TRUE(photo.save(good));
    ASSERT_TRUE(photo.scaled(32, 24).save(small));
    ASSERT_EQ(gORQ_Project_UseTemplate(templateId, true), orq_Success);
    ASSERT_EQ(gORQ_Project_SetName(L"Unfitting photograph", 1), orq_Success);
    for (const QString& file : {good, small, good})
        ASSERT_EQ(gORQ_Project_AddImage(0, Wide(file).c_str()), orq_Success);
    // Every box the dialog shows, by title and text, closed at once.
    QStringList boxes;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible() || !box->property("seen").isNull())
                continue;
            box->setProperty("seen", true);
            boxes << box->windowTitle() + "|" + box->text();
            QMetaObject::invokeMethod(box, "accept", Qt::QueuedConnection);
        }
    });
    watch.start(20);
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { Reject("cORQ_DlgMeaMain"); });
    guard.start(60000);
    wchar_t id[ORQ_NAME_LENGTH] = {0};
    EXPECT_EQ(gORQ_Project_MeasureWithGUI(id, ORQ_NAME_LENGTH, orq_UserInterfaceMode_Medium,
                                          orq_MeasureFlag_NoAdditionalImages | orq_MeasureFlag_SkipProjectDialog |
                                              orq_MeasureFlag_CloseAfterMeasurement,
                                          nullptr),
              orq_Failed);
    watch.stop();
    EXPECT_TRUE(guard.isActive()) << "the dialog did not close by itself";
    const QStringList naming = boxes.filter(small);
    ASSERT_EQ(naming.size(), 1) << boxes.join("\n---\n").toStdString();
    EXPECT_TRUE(naming[0].startsWith("ORQ Crest - Image check|Image check failed!\nThe image resolution doesn't fit "
                                     "to the camera.\n"))
        << naming[0].toStdString();
    EXPECT_TRUE(naming[0].contains(small + ": resolution does not fit the camera (32 x 24 pixels, the camera 64 x 48)"))
        << naming[0].toStdString();
    EXPECT_TRUE(boxes.filter(good).isEmpty()) << boxes.join("\n---\n").toStdString();
    void* handle = nullptr;
    ASSERT_EQ(gORQ_Object_Open(id, orq_OpenRead, &handle), orq_Success);
    unsigned images = 0;
    EXPECT_EQ(gORQ_Project_GetImageCount(handle, &images), orq_Success);
    EXPECT_EQ(images, 1u);
    gORQ_Object_Close(handle);
}

// The multi-point adapter's Import as a user meets it in the gallery: a
// point file picked in the file dialog lists its points in the point
// selection, "Import" puts them on the page of the tab, and OK saves them
// with the adapter.
TEST_F(GuiEntriesTest, AdapterImportPutsTheFilesPointsOnThePageOfTheTab)
{
    sORQ_Point target;
    std::memset(&target, 0, sizeof target);
    target.iValidValues = 0xFF;
    target.iNum = 99;
    sORQ_AdapterMulti adapter;
    std::memset(&adapter, 0, sizeof adapter);
    OrqTesting::SetText(adapter.sName, ORQ_NAME_LENGTH, L"Hall adapter");
    adapter.uTargetPntCount = 1;
    adapter.pTargetPnts = &target;
    wchar_t id[ORQ_NAME_LENGTH] = {0};
    ASSERT_EQ(gORQ_Components_CreateAdapterMulti(&adapter, id, ORQ_NAME_LENGTH), orq_Success);
    const QString file = m_dir.filePath("targets.txt");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("7 1 2 3\n8 4 5 6\n");
    }
    QStringList offered;
    int listed = -1;
    cScript script({
        OrqDialogScript::EditFirstInGallery("cORQ_WgAdapters"),
        {ModalIs("cORQ_DlgEditAdapterMultiPnts"), [] {
             QWidget* dlg = Modal("cORQ_DlgEditAdapterMultiPnts");
             auto* tabs = ChildOf<QTabWidget>(ChildOf(dlg, "cORQ_WgAdapterMultiPnts"), "QTabWidget");
             ASSERT_NE(tabs, nullptr);
             tabs->setCurrentIndex(2); // target points
             QMetaObject::invokeMethod(dlg->findChild<QPushButton*>("Import"), "click", Qt::QueuedConnection);
         }},
        {ModalIs("QFileDialog"), [&] {
             auto* files = qobject_cast<QFileDialog*>(Modal("QFileDialog"));
             offered = files->nameFilters();
             files->selectNameFilter("3D Points (*.txt)");
             files->selectFile(file);
             QMetaObject::invokeMethod(files, "accept", Qt::QueuedConnection);
         }},
        {ModalIs("cORQ_DlgPointSelection"), [&] {
             QWidget* dlg = Modal("cORQ_DlgPointSelection");
             auto* points = ChildOf<QAbstractItemView>(dlg, "qView_ReferenceImportPnts");
             listed = points && points->model() ? points->model()->rowCount() : -1;
             QMetaObject::invokeMethod(dlg->findChild<QPushButton*>("Import"), "click", Qt::QueuedConnection);
         }},
        {ModalIs("cORQ_DlgEditAdapterMultiPnts"), [] {
             QWidget* dlg = Modal("cORQ_DlgEditAdapterMultiPnts");
             QMetaObject::invokeMethod(dlg->findChild<QPushButton*>("OK"), "click", Qt::QueuedConnection);
         }},
        {ModalIs("cORQ_DlgComponentGallery"), [] { Reject("cORQ_DlgComponentGallery"); }},
    });
    EXPECT_EQ(gORQ_GUI_ShowComponentGallery(nullptr, orq_UserInterfaceMode_Advanced, 16), orq_Success);
    EXPECT_TRUE(script.Finished()) << script.StepsDone();
    EXPECT_EQ(offered.value(offered.size() - 1), "3D Points (*.txt)");
    EXPECT_EQ(listed, 2);

    void* handle = nullptr;
    ASSERT_EQ(gORQ_Object_Open(id, orq_OpenRead, &handle), orq_Success);
    unsigned match = 0, targets = 0, poses = 0;
    EXPECT_EQ(gORQ_Adapter_Obj_GetCounts(handle, &match, &targets, &poses), orq_Success);
    EXPECT_EQ(targets, 3u);
    sORQ_Point read[3];
    std::memset(read, 0, sizeof read);
    sORQ_AdapterMulti back;
    std::memset(&back, 0, sizeof back);
    back.uTargetPntCount = 3;
    back.pTargetPnts = read;
    EXPECT_EQ(gORQ_Adapter_Obj_GetDataMulti(handle, &back), orq_Success);
    gORQ_Object_Close(handle);
    EXPECT_EQ(std::vector<int>({read[0].iNum, read[1].iNum, read[2].iNum}), std::vector<int>({99, 7, 8}));
}

} // namespace

// The camera check of a measurement whose template was deleted meanwhile
// opens on no camera and asks the kernel for no interface by an empty name
// or by the deleted template's (each of those cost a second of retries and
// left a warning that named nothing, or an interface instead of the cause).
TEST_F(GuiEntriesTest, TheCameraCheckOfADeletedTemplateLooksNothingUp)
{
    const std::wstring templateId = CreateTemplate();
    bool checked = false;
    cScript script({
        {ModalIs("cORQ_DlgMeaMain"),
         [&] {
             EXPECT_EQ(gORQ_Components_Delete(orq_Cmp_Template, templateId.c_str()), orq_Success);
             QMetaObject::invokeMethod(Modal("cORQ_DlgMeaMain"), "OnClickCheckCamera", Qt::QueuedConnection);
         }},
        {ModalIs("cORQ_DlgCheckCamera"),
         [&] {
             checked = true;
             Reject("cORQ_DlgCheckCamera");
         }},
        {ModalIs("cORQ_DlgMeaMain"), [] { Reject("cORQ_DlgMeaMain"); }},
    });
    OrqTesting::LogCapture captured("velmar");
    wchar_t id[ORQ_NAME_LENGTH] = {0};
    EXPECT_EQ(gORQ_Project_MeasureWithGUI(id, ORQ_NAME_LENGTH, orq_UserInterfaceMode_Advanced,
                                          orq_MeasureFlag_Silent, nullptr),
              orq_Canceled);
    EXPECT_TRUE(script.Finished()) << "stopped after step " << script.StepsDone();
    EXPECT_TRUE(checked);
    const QString log = captured.Text();
    EXPECT_FALSE(log.contains("could not be opened")) << log.toStdString();
    EXPECT_FALSE(log.contains("cannot be opened")) << log.toStdString();
}

// A measurement started from a template deleted since is refused, and the
// log names the template and the project.
TEST_F(GuiEntriesTest, AStartFromADeletedTemplateNamesIt)
{
    const std::wstring templateId = CreateTemplate();
    ASSERT_EQ(gORQ_Components_Delete(orq_Cmp_Template, templateId.c_str()), orq_Success);
    ASSERT_EQ(gORQ_Project_UseTemplate(templateId.c_str(), true), orq_Success);
    ASSERT_EQ(gORQ_Project_SetName(L"Hall 9", 1), orq_Success);
    OrqTesting::LogCapture captured("velmar");
    wchar_t id[ORQ_NAME_LENGTH] = {0};
    EXPECT_EQ(gORQ_Project_StartMeasureNoGUI(id, ORQ_NAME_LENGTH, orq_MeasureFlag_Silent), orq_InputInvalid);
    const QString log = captured.Text();
    EXPECT_TRUE(log.contains("the project Hall 9 could not be created from the template " +
                             QString::fromStdWString(templateId)))
        << log.toStdString();
}

// A template the host names that the catalogue does not hold is taken as
// the call's answer says, and checked when the measurement starts; the log
// says so at once, by its id, and again when the dialog selects the first
// template in its place (as it does for a last template deleted since).
TEST_F(GuiEntriesTest, AnUnknownTemplateIsNamedInTheLogWhenSetAndWhenReplaced)
{
    const std::wstring templateId = CreateTemplate();
    const QString gone = QStringLiteral("/catalog/template/gone.obj");
    OrqTesting::LogCapture captured("velmar");
    ASSERT_EQ(gORQ_Project_UseTemplate(gone.toStdWString().c_str(), true), orq_Success);
    EXPECT_TRUE(captured.Text().contains("Project_UseTemplate: the template " + gone + " is not in the catalogue"))
        << captured.Text().toStdString();
    ASSERT_EQ(gORQ_Project_UseTemplate(templateId.c_str(), true), orq_Success);
    EXPECT_FALSE(captured.Text().contains(QString::fromStdWString(templateId) + " is not in the catalogue"))
        << captured.Text().toStdString();

    ASSERT_EQ(gORQ_Project_UseTemplate(gone.toStdWString().c_str(), true), orq_Success);
    cScript script({{ModalIs("cORQ_DlgMeaMain"), [] { Reject("cORQ_DlgMeaMain"); }}});
    wchar_t id[ORQ_NAME_LENGTH] = {0};
    EXPECT_EQ(gORQ_Project_MeasureWithGUI(id, ORQ_NAME_LENGTH, orq_UserInterfaceMode_Advanced,
                                          orq_MeasureFlag_Silent, nullptr),
              orq_Canceled);
    EXPECT_TRUE(script.Finished()) << "stopped after step " << script.StepsDone();
    const QString replaced = "SetProjectTemplate: the template " + gone +
                             " is not in the catalogue (deleted?); the first, Hall template (" +
                             QString::fromStdWString(templateId) + "), is selected (the host fixed";
    EXPECT_TRUE(captured.Text().contains(replaced)) << captured.Text().toStdString();
    EXPECT_EQ(ORQ_Settings().value("LastProjectTemplate").toString(), QString::fromStdWString(templateId));
}
