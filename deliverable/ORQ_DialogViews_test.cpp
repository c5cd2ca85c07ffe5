// What the measurement dialog shows of a measured project of two cameras, as
// a host gets it: libORQ.so loaded at run time and driven through its C
// entries, on Qt's offscreen platform, the dialogs reached through Qt's
// object tree. What is checked is what a user reads: the numbers of the
// image dialog's tables against the project's own figures and the camera's
// pixel pitch, the bundle protocol line by line, the texts (never an id),
// the photographs each camera of the add-images popup lists, and the
// columns of image tiles the images page fills.
//
// One measured project serves every case: a scene of the kernel's generator
// photographed by two camera items of the same make, its first two images
// by the first, the others by the second.
#include "ORQ_API.h"
#include "ORQ_ChildProcess_test.h"
#include "ORQ_DialogScript_test.h"
#include "ORQ_PanelData_test.h"
#include "ORQ_ShippedScene_test.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QRegularExpression>
#include <QStringList>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextBrowser>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <string>
#include <vector>

namespace {

using sDialogViewsApi = OrqShippedScene::sMeasureFirstApi;

using OrqDialogScript::ChildOf;
using OrqDialogScript::cScript;
using OrqDialogScript::Modal;
using OrqDialogScript::ModalIs;
using OrqDialogScript::ShowTabOf;
using OrqDialogScript::ViewFrame;
constexpr int kDialogViewsLimitMs = 120000;
const wchar_t* const kDialogViewsCameras[2] = {L"Kamera 043", L"Kamera 671"};
const wchar_t* const kDialogViewsPanelCameras[2] = {L"Panel 043", L"Panel 671"};

double DialogViewsNumber(const QString& text, bool* ok)
{
    const double value = QLocale().toDouble(text.trimmed(), ok);
    if (*ok)
        return value;
    return text.trimmed().toDouble(ok);
}

// Every text of `root` and its children that a user reads as a caption:
// labels, buttons, group titles, tab names and the headers of every table
// and list; each as "class: text".
QStringList DialogViewsCaptions(QWidget* root)
{
    QStringList out;
    if (!root)
        return out;
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* w : widgets) {
        const QString kind = QString::fromLatin1(w->metaObject()->className()) + ": ";
        if (auto* label = qobject_cast<QLabel*>(w))
            out << kind + label->text();
        else if (auto* button = qobject_cast<QAbstractButton*>(w))
            out << kind + button->text();
        else if (auto* group = qobject_cast<QGroupBox*>(w))
            out << kind + group->title();
        if (auto* tabs = qobject_cast<QTabWidget*>(w))
            for (int i = 0; i < tabs->count(); ++i)
                out << kind + tabs->tabText(i);
        if (auto* view = qobject_cast<QAbstractItemView*>(w))
            if (QAbstractItemModel* model = view->model())
                for (int c = 0; c < model->columnCount(); ++c)
                    out << kind + model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    }
    return out;
}

// The captions among `captions` that are text ids, not texts.
QStringList DialogViewsIds(const QStringList& captions)
{
    static const QRegularExpression id("\\b(ids|dfi)_[A-Za-z0-9_]+");
    QStringList ids;
    for (const QString& c : captions)
        if (id.match(c).hasMatch())
            ids << c;
    return ids;
}

// The table view of a panel of the image dialog (by the panel's class).
QAbstractItemModel* DialogViewsTable(QWidget* dialog, const char* panelClass)
{
    QWidget* panel = ChildOf(dialog, panelClass);
    auto* view = panel ? panel->findChild<QAbstractItemView*>() : nullptr;
    return view ? view->model() : nullptr;
}

// The bundle protocol the project file of the measurement `name` holds.
QString DialogViewsStoredProtocol(const QString& projects, const QString& name)
{
    QFile file(projects + "/" + name + "/" + name + ".xpk");
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QString text = QString::fromUtf8(file.readAll());
    const int start = text.indexOf("\"Bundle adjustment\\n");
    if (start < 0)
        return QString();
    QString protocol;
    for (int i = start + 1; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            const QChar c = text[++i];
            protocol += c == 'n' ? QChar('\n') : c == 't' ? QChar('\t') : c;
        } else {
            protocol += text[i];
        }
    }
    return protocol;
}

class DialogViewsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_NO_FATAL_FAILURE(OrqShippedScene::StartLibrary(&s_dir, &s_api));
        ASSERT_NO_FATAL_FAILURE(MakeScene());
        ASSERT_NO_FATAL_FAILURE(CreateComponents());
        ASSERT_NO_FATAL_FAILURE(Measure());
        ASSERT_NO_FATAL_FAILURE(MeasurePanel());
    }
    static void TearDownTestSuite() { OrqShippedScene::StopLibrary(&s_dir, &s_api); }
    void SetUp() override
    {
        if (s_measurement.empty())
            GTEST_SKIP() << "no measured project";
    }

    // The generator's scene; its images grey PNGs of the camera's size
    // with the targets beside them.
    static void MakeScene()
    {
        const QString scene = s_dir->filePath("scene");
        ASSERT_NO_FATAL_FAILURE(OrqShippedScene::Generate(
            scene, {"--images", "4", "--reference", "10", "--coded", "8", "--uncoded", "30", "--scales", "1",
                    "--noise", "0.08", "--seed", "17"},
            &s_scene));
        QImage grey(s_scene.camera.iResolutionX, s_scene.camera.iResolutionY, QImage::Format_Grayscale8);
        ASSERT_FALSE(grey.isNull());
        grey.fill(90);
        const QString file = scene + "/grey.png";
        ASSERT_TRUE(grey.save(file, "PNG"));
        ASSERT_NO_FATAL_FAILURE(OrqShippedScene::LinkViewsTo(scene, file, 4, &s_images));
    }

    // Two camera items of the scene's camera, its reference set and scale
    // bar, and a template of them with the working settings.
    static void CreateComponents()
    {
        const OrqShippedScene::sComponentApi& api = s_api->components;
        std::vector<sORQ_ComponentListItem> items(4);
        std::memset(items.data(), 0, sizeof(sORQ_ComponentListItem) * items.size());
        for (int k = 0; k < 2; ++k) {
            sORQ_Camera camera = s_scene.camera;
            OrqTesting::SetText(camera.sName, ORQ_NAME_LENGTH, kDialogViewsCameras[k]);
            ASSERT_EQ(api.createCamera(&camera, items[k].sID, ORQ_NAME_LENGTH), orq_Success);
        }
        ASSERT_NO_FATAL_FAILURE(
            OrqShippedScene::CreateFrameAndBar(api, s_scene, L"Panel frame", &items[2], &items[3]));
        ASSERT_NO_FATAL_FAILURE(
            OrqShippedScene::CreateTemplate(api, L"Two cameras", &items, OrqTesting::WorkingSettings(), &s_template));
    }

    static void Measure()
    {
        ASSERT_EQ(s_api->useTemplate(s_template.c_str(), true), orq_Success);
        ASSERT_EQ(s_api->setName(kDialogViewsName, 1), orq_Success);
        for (int k = 0; k < s_images.size(); ++k)
            ASSERT_EQ(s_api->addImage(k < 2 ? 0 : 1, s_images[k].toStdWString().c_str()), orq_Success);
        wchar_t id[ORQ_NAME_LENGTH] = {0};
        ASSERT_EQ(s_api->startMeasureNoGui(id, ORQ_NAME_LENGTH, orq_MeasureFlag_Silent), orq_Success);
        ASSERT_EQ(s_api->waitForMeasurement(id, 240000), orq_Success);
        s_measurement = id;
    }

    // Opens the measurement dialog on the measured project with `flags`
    // (which runs its orientation and bundle again) and plays the steps in
    // it; every dialog still open at the end is closed.
    static void InMeasurementDialog(std::vector<cScript::Step> steps,
                                    int flags = orq_MeasureFlag_NoAdditionalImages |
                                                orq_MeasureFlag_NoImageMeasurement | orq_MeasureFlag_Silent)
    {
        OrqDialogScript::PlayInMeasurementDialog(s_api->measureWithGui, s_measurement, std::move(steps), flags,
                                                 kDialogViewsLimitMs);
    }

    // Opens the measurement dialog on the panel's measured project as it
    // was measured (no images to add or measure); the host call's answer.
    static int ShowPanelMeasurement()
    {
        wchar_t id[ORQ_NAME_LENGTH] = {0};
        std::wcsncpy(id, s_panelMeasurement.c_str(), ORQ_NAME_LENGTH - 1);
        return s_api->measureWithGui(
            id, ORQ_NAME_LENGTH, orq_UserInterfaceMode_Advanced,
            orq_MeasureFlag_NoAdditionalImages | orq_MeasureFlag_NoImageMeasurement | orq_MeasureFlag_Silent, nullptr);
    }

    // The step that opens the image dialog of the first image whose
    // details can be shown.
    static cScript::Step OpenImageDialog()
    {
        return {[] {
                    QWidget* dialog = Modal("cORQ_DlgMeaMain");
                    if (!dialog)
                        return false;
                    for (QWidget* tile : dialog->findChildren<QWidget*>())
                        if (tile->inherits("cORQ_WgMeaImageData"))
                            for (QPushButton* details : tile->findChildren<QPushButton*>())
                                if (details->isEnabled()) {
                                    ShowTabOf(tile);
                                    QMetaObject::invokeMethod(details, "click", Qt::QueuedConnection);
                                    return true;
                                }
                    return false;
                },
                [] {}};
    }

    // The step that opens the bundle information from the dashboard.
    static cScript::Step OpenBundleDialog()
    {
        return {[] {
                    QWidget* dialog = Modal("cORQ_DlgMeaMain");
                    QWidget* dashboard = ChildOf(dialog, "cORQ_WgMeaDashboard");
                    auto* details = dashboard ? dashboard->findChild<QPushButton*>("Details") : nullptr;
                    if (!details)
                        return false;
                    ShowTabOf(dashboard);
                    QMetaObject::invokeMethod(details, "click", Qt::QueuedConnection);
                    return true;
                },
                [] {}};
    }

    // The panel's project: blank images of the camera's size, each with its
    // photograph's targets, ten of each camera item.
    static void MeasurePanel()
    {
        const QString folder = s_dir->filePath("panel");
        ASSERT_TRUE(QDir().mkpath(folder));
        const QStringList files = QDir(ORQ_PANEL_DATA "/sidecars").entryList({"*.zobs"}, QDir::Files, QDir::Name);
        ASSERT_EQ(files.size(), 20);
        QImage blank(2000, 1333, QImage::Format_Grayscale8);
        blank.fill(128);
        QStringList images;
        for (const QString& file : files) {
            const QString image = folder + "/" + file.chopped(5);
            ASSERT_TRUE(blank.save(image, "PNG"));
            ASSERT_TRUE(QFile::copy(QString(ORQ_PANEL_DATA "/sidecars/") + file, image + ".zobs"));
            images << image;
        }
        const OrqShippedScene::sComponentApi& api = s_api->components;
        std::vector<sORQ_ComponentListItem> items(3);
        std::memset(items.data(), 0, sizeof(sORQ_ComponentListItem) * items.size());
        for (int k = 0; k < 2; ++k) {
            sORQ_Camera camera = OrqPanelData::StartCamera(kDialogViewsPanelCameras[k]);
            sORQ_CameraDistortion& d = camera.cDistortion;
            d.bCalibXh = d.bCalibYh = d.bCalibA1 = d.bCalibA2 = true;
            ASSERT_EQ(api.createCamera(&camera, items[k].sID, ORQ_NAME_LENGTH), orq_Success);
        }
        const std::wstring reference = QString(ORQ_PANEL_DATA "/reference.obc").toStdWString();
        ASSERT_EQ(s_api->import(orq_Cmp_Reference, L"Panel", reference.c_str(), orq_FormatOBC, items[2].sID,
                                ORQ_NAME_LENGTH),
                  orq_Success);
        std::wstring templateId;
        ASSERT_NO_FATAL_FAILURE(OrqShippedScene::CreateTemplate(api, L"Panel of two cameras", &items,
                                                                OrqTesting::WorkingSettings(), &templateId));
        ASSERT_EQ(s_api->useTemplate(templateId.c_str(), true), orq_Success);
        ASSERT_EQ(s_api->setName(L"Panel of two cameras", 1), orq_Success);
        for (int k = 0; k < images.size(); ++k)
            ASSERT_EQ(s_api->addImage(k < 10 ? 0 : 1, images[k].toStdWString().c_str()), orq_Success);
        wchar_t id[ORQ_NAME_LENGTH] = {0};
        ASSERT_EQ(s_api->startMeasureNoGui(id, ORQ_NAME_LENGTH, orq_MeasureFlag_Silent), orq_Success);
        ASSERT_EQ(s_api->waitForMeasurement(id, 300000), orq_Success);
        s_panelMeasurement = id;
    }

    static QTemporaryDir* s_dir;
    static sDialogViewsApi* s_api;
    static OrqShippedScene::sScene s_scene;
    static QStringList s_images;
    static std::wstring s_template;
    static std::wstring s_measurement;
    static std::wstring s_panelMeasurement;
    static constexpr const wchar_t* kDialogViewsName = L"Two cameras 1";
};

QTemporaryDir* DialogViewsTest::s_dir = nullptr;
sDialogViewsApi* DialogViewsTest::s_api = nullptr;
OrqShippedScene::sScene DialogViewsTest::s_scene;
QStringList DialogViewsTest::s_images;
std::wstring DialogViewsTest::s_template;
std::wstring DialogViewsTest::s_measurement;
std::wstring DialogViewsTest::s_panelMeasurement;

// The image dialog: the "2D points" table's Sx and Sy are the image's
// residuals in micrometres on the sensor (their RMS over the camera's pixel
// pitch is the image's orientation sigma in pixels, which the image page
// shows), and the camera page's sigma 0 is that sigma in micrometres.
TEST_F(DialogViewsTest, ImageDialogShowsResidualsAndSigmaInMicrometresOnTheSensor)
{
    const double pitchUm = s_scene.camera.dSensorWidth / s_scene.camera.iResolutionX * 1000.0;
    QString sigmaText, sxHeader, sigmaHeader, cameraSigmaText;
    std::vector<std::pair<double, double>> residuals;
    int rows = 0;
    InMeasurementDialog({
        OpenImageDialog(),
        {[&] {
             QWidget* dialog = Modal("cORQ_DlgMeaImageInfo");
             if (!dialog)
                 return false;
             for (QLabel* label : dialog->findChildren<QLabel*>())
                 if (label->text().startsWith("Ori-sigma") && qobject_cast<QLineEdit*>(label->buddy()))
                     sigmaText = qobject_cast<QLineEdit*>(label->buddy())->text();
             return !sigmaText.isEmpty();
         },
         [] { Modal("cORQ_DlgMeaImageInfo")->findChild<QTabWidget*>()->setCurrentIndex(1); }},
        {[&] {
             QAbstractItemModel* table = DialogViewsTable(Modal("cORQ_DlgMeaImageInfo"), "cORQ_WgMeaImage2D");
             return table && table->rowCount() > 0;
         },
         [&] {
             QAbstractItemModel* table = DialogViewsTable(Modal("cORQ_DlgMeaImageInfo"), "cORQ_WgMeaImage2D");
             rows = table->rowCount();
             sxHeader = table->headerData(4, Qt::Horizontal, Qt::DisplayRole).toString();
             for (int r = 0; r < rows; ++r) {
                 bool okX = false, okY = false;
                 const double x = DialogViewsNumber(table->index(r, 4).data().toString(), &okX);
                 const double y = DialogViewsNumber(table->index(r, 5).data().toString(), &okY);
                 if (okX && okY)
                     residuals.emplace_back(x, y);
             }
             Modal("cORQ_DlgMeaImageInfo")->findChild<QTabWidget*>()->setCurrentIndex(2);
         }},
        {[&] {
             QAbstractItemModel* table = DialogViewsTable(Modal("cORQ_DlgMeaImageInfo"), "cORQ_WgMeaImageCamera");
             return table && table->rowCount() == 1 && table->columnCount() == 7;
         },
         [&] {
             QAbstractItemModel* table = DialogViewsTable(Modal("cORQ_DlgMeaImageInfo"), "cORQ_WgMeaImageCamera");
             sigmaHeader = table->headerData(6, Qt::Horizontal, Qt::DisplayRole).toString();
             cameraSigmaText = table->index(0, 6).data().toString();
         }},
    });
    bool ok = false;
    const double sigmaPx = DialogViewsNumber(sigmaText, &ok);
    ASSERT_TRUE(ok) << "no orientation sigma on the image page: " << sigmaText.toStdString();
    ASSERT_GT(sigmaPx, 0.005) << "a scene without residuals tells no unit";
    EXPECT_EQ(sxHeader, QString::fromUtf8("Sx [\u00B5m]"));
    ASSERT_GE(residuals.size(), 5u) << "of " << rows << " rows";
    double sum = 0;
    for (const auto& [x, y] : residuals)
        sum += x * x + y * y;
    const double rmsUm = std::sqrt(sum / (2.0 * residuals.size()));
    EXPECT_NEAR(rmsUm / pitchUm, sigmaPx, 0.002 + 0.1 * sigmaPx)
        << "RMS of Sx, Sy " << rmsUm << " um, pixel pitch " << pitchUm << " um";

    EXPECT_EQ(sigmaHeader, QString::fromUtf8("sigma 0 [\u00B5m]"));
    const double cameraSigma = DialogViewsNumber(cameraSigmaText, &ok);
    ASSERT_TRUE(ok) << cameraSigmaText.toStdString();
    EXPECT_NEAR(cameraSigma, sigmaPx * pitchUm, 0.002 + 0.01 * sigmaPx * pitchUm);
}

// The bundle information's protocol tab shows the protocol the project holds
// line by line, in a fixed-width font that keeps its columns.
TEST_F(DialogViewsTest, BundleProtocolTabShowsTheProtocolLineByLine)
{
    QString shown, family;
    bool fixedPitch = false;
    InMeasurementDialog({
        OpenBundleDialog(),
        {ModalIs("cORQ_DlgMeaBundleInfo"),
         [] {
             auto* tabs = Modal("cORQ_DlgMeaBundleInfo")->findChild<QTabWidget*>();
             tabs->setCurrentIndex(tabs->count() - 1);
         }},
        {[&] {
             QWidget* dialog = Modal("cORQ_DlgMeaBundleInfo");
             auto* browser = dialog ? dialog->findChild<QTextBrowser*>() : nullptr;
             if (!browser)
                 return false;
             shown = browser->toPlainText();
             fixedPitch = QFontInfo(browser->font()).fixedPitch();
             family = QFontInfo(browser->font()).family();
             if (shown.isEmpty()) {
                 // Loaded on each switch to the tab: the run may not have
                 // written it yet.
                 auto* tabs = dialog->findChild<QTabWidget*>();
                 tabs->setCurrentIndex(0);
                 tabs->setCurrentIndex(tabs->count() - 1);
             }
             return !shown.isEmpty();
         },
         [] {}},
    });
    const QString stored =
        DialogViewsStoredProtocol(s_dir->filePath("projects"), QString::fromWCharArray(kDialogViewsName));
    ASSERT_FALSE(stored.isEmpty()) << "no bundle protocol in the project file";
    const QStringList storedLines = stored.split('\n', Qt::SkipEmptyParts);
    const QStringList shownLines = shown.split('\n', Qt::SkipEmptyParts);
    ASSERT_GT(storedLines.size(), 5);
    EXPECT_EQ(shownLines.size(), storedLines.size()) << shown.left(300).toStdString();
    EXPECT_EQ(shownLines.value(0), storedLines.value(0));
    EXPECT_TRUE(fixedPitch) << family.toStdString();
}

// No caption, tab or table header of the measurement dialog, of its image
// dialog (every page) or of its bundle information (both tabs) is a text id.
TEST_F(DialogViewsTest, NoCaptionOrHeaderOfTheMeasurementDialogsIsATextId)
{
    QStringList captions;
    auto walkTabs = [&captions](QWidget* dialog) {
        if (!dialog)
            return;
        for (QTabWidget* tabs : dialog->findChildren<QTabWidget*>())
            for (int i = 0; i < tabs->count(); ++i) {
                tabs->setCurrentIndex(i);
                QApplication::processEvents();
                captions << DialogViewsCaptions(tabs->widget(i));
            }
        captions << DialogViewsCaptions(dialog);
    };
    InMeasurementDialog({
        {ModalIs("cORQ_DlgMeaMain"), [&] { walkTabs(Modal("cORQ_DlgMeaMain")); }},
        OpenImageDialog(),
        {ModalIs("cORQ_DlgMeaImageInfo"),
         [&] {
             walkTabs(Modal("cORQ_DlgMeaImageInfo"));
             OrqDialogScript::Reject("cORQ_DlgMeaImageInfo");
         }},
        OpenBundleDialog(),
        {ModalIs("cORQ_DlgMeaBundleInfo"),
         [&] {
             walkTabs(Modal("cORQ_DlgMeaBundleInfo"));
             OrqDialogScript::Reject("cORQ_DlgMeaBundleInfo");
         }},
    });
    EXPECT_GT(captions.size(), 50);
    // The camera page's headers are among them.
    EXPECT_GE(captions.filter(QString::fromUtf8("Phi [\u00B0]")).size(), 1)
        << captions.filter("Ph").join(" | ").toStdString();
    EXPECT_EQ(DialogViewsIds(captions).join(" | ").toStdString(), "");
}

// The text of the edit beside the measurement dialog's dashboard caption
// `caption` (the edit stands left of it in the dashboard's grid); empty
// without one.
QString DialogViewsDashboardField(const QString& caption)
{
    // The measurement dialog behind whatever popup is open.
    QWidget* main = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->inherits("cORQ_DlgMeaMain") && w->isVisible())
            main = w;
    QWidget* dashboard = ChildOf(main, "cORQ_WgMeaDashboard");
    if (!dashboard)
        return QString();
    for (QGridLayout* grid : dashboard->findChildren<QGridLayout*>()) {
        for (int i = 0; i < grid->count(); ++i) {
            auto* label = qobject_cast<QLabel*>(grid->itemAt(i)->widget());
            if (!label || label->text() != caption)
                continue;
            int row = 0, column = 0, rows = 0, columns = 0;
            grid->getItemPosition(i, &row, &column, &rows, &columns);
            QLayoutItem* beside = column > 0 ? grid->itemAtPosition(row, column - 1) : nullptr;
            if (auto* edit = beside ? qobject_cast<QLineEdit*>(beside->widget()) : nullptr)
                return edit->text();
        }
    }
    return QString();
}

// Opened so that it asks for further images, the measurement dialog's
// add-images popup lists under each camera the photographs of that camera,
// and the dashboard behind it counts the images the project holds.
TEST_F(DialogViewsTest, EachCameraOfTheAddImagesPopupListsItsOwnPhotographs)
{
    QList<QStringList> listed;
    QStringList buttons;
    QString total;
    InMeasurementDialog(
        {
            {ModalIs("cORQ_DlgAddImages"),
             [&] {
                 total = DialogViewsDashboardField("images total");
                 QWidget* popup = Modal("cORQ_DlgAddImages");
                 auto* list = ChildOf<QAbstractItemView>(popup, "qView_ListAddImages");
                 ASSERT_NE(list, nullptr);
                 for (QPushButton* button : popup->findChildren<QPushButton*>("VisibleCheck")) {
                     buttons << button->text();
                     button->click();
                     QApplication::processEvents();
                     QStringList names;
                     for (int r = 0; r < list->model()->rowCount(); ++r)
                         names << list->model()->index(r, 0).data().toString();
                     listed << names;
                 }
             }},
        },
        orq_MeasureFlag_NoImageMeasurement | orq_MeasureFlag_Silent);
    EXPECT_EQ(total.toStdString(), std::to_string(s_images.size()));
    ASSERT_EQ(buttons.size(), 2) << buttons.join(" | ").toStdString();
    ASSERT_EQ(listed.size(), 2);
    for (int k = 0; k < 2; ++k) {
        EXPECT_TRUE(buttons[k].contains(QString::fromWCharArray(kDialogViewsCameras[k]))) << buttons[k].toStdString();
        QStringList expected;
        for (int v = 2 * k; v < 2 * k + 2; ++v)
            expected << QFileInfo(s_images[v]).fileName();
        QStringList names;
        for (const QString& n : listed[k])
            names << QFileInfo(n).fileName();
        EXPECT_EQ(names.join(", ").toStdString(), expected.join(", ").toStdString()) << "camera " << k + 1;
    }
}

// The spread of the view's light grey pixels (its points; the cameras are
// blue, the axes overlay in the bottom left corner is left out): the
// smaller over the larger of the two axes of their scatter; 0 without
// enough of them.
double DialogViewsPointSpread(const QImage& frame, int* count)
{
    double n = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x) {
            if (x < 150 && y > frame.height() - 150)
                continue;
            const QRgb c = frame.pixel(x, y);
            const int spread = std::max({qRed(c), qGreen(c), qBlue(c)}) - std::min({qRed(c), qGreen(c), qBlue(c)});
            if (qGray(c) < 110 || spread > 30)
                continue;
            ++n;
            sx += x, sy += y, sxx += double(x) * x, syy += double(y) * y, sxy += double(x) * y;
        }
    *count = int(n);
    if (n < 30)
        return 0;
    const double vx = sxx / n - (sx / n) * (sx / n), vy = syy / n - (sy / n) * (sy / n);
    const double cxy = sxy / n - (sx / n) * (sy / n);
    const double mean = (vx + vy) / 2, d = std::sqrt(std::max(0.0, (vx - vy) * (vx - vy) / 4 + cxy * cxy));
    return mean + d > 0 ? std::sqrt(std::max(0.0, mean - d) / (mean + d)) : 0;
}

// Real photographs of a flat panel with a raised block on it (737 x 539 mm,
// testdata/panel: its reference set and the targets the kernel's search
// found in each photograph), taken by two camera items, ten photographs
// each: the measurement dialog's 3D view opens on it face on, the panel
// spread across the picture, not seen edge on along an axis of the world.
TEST_F(DialogViewsTest, TheThreeDViewOpensFaceOnToTheFlatPanel)
{
    ASSERT_FALSE(s_panelMeasurement.empty());
    QWidget* view = nullptr;
    double spread = 0;
    int points = 0, frames = 0;
    cScript script(
        {
            {[&] {
                 QWidget* dialog = Modal("cORQ_DlgMeaMain");
                 if (!dialog)
                     return false;
                 dialog->resize(1000, 760);
                 view = ChildOf(dialog->findChild<QWidget*>("MeasurementView3D"), "cORQ_3DMeasurementWg");
                 if (!view)
                     view = dialog->findChild<QWidget*>("MeasurementView3D");
                 if (view)
                     ShowTabOf(view);
                 return view != nullptr;
             },
             [&] {
                 // The points alone: their numbers off.
                 for (QAction* action : view->findChildren<QAction*>())
                     if (action->toolTip() == "Show point numbers" && action->isChecked())
                         action->trigger();
             }},
            // The first picture once the points have come and a few frames
            // more.
            {[&] {
                 spread = DialogViewsPointSpread(ViewFrame(view), &points);
                 return points > 100 && ++frames > 30;
             },
             [] {
                 while (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                     modal->reject();
             }},
        },
        kDialogViewsLimitMs);
    const int shown = ShowPanelMeasurement();
    EXPECT_TRUE(shown == orq_Success || shown == orq_Canceled) << shown;
    EXPECT_TRUE(script.Finished()) << "stopped after step " << script.StepsDone();
    ASSERT_NE(view, nullptr) << "no 3D view in the measurement dialog";
    ASSERT_GT(points, 100) << "the points do not show";
    // Face on, the panel's sides stand about as 539 to 737 (0.73); seen
    // along an axis of the world, oblique to it, it is a narrower band.
    EXPECT_GT(spread, 0.55) << points << " point pixels";
}

// What is wrong with the tiles of the measurement dialog's images page as
// they lie now: a row that holds fewer tiles than fit the scroll area's
// width at the narrowest their contents allow, or more, or a tile beyond
// the width; empty when nothing is. The tiles' count in *tiles.
QString DialogViewsTileFault(int* tiles)
{
    QWidget* page = ChildOf(Modal("cORQ_DlgMeaMain"), "cORQ_WgMeaImages");
    QWidget* viewport = page ? page->findChild<QWidget*>("qt_scrollarea_viewport") : nullptr;
    std::vector<QWidget*> all;
    for (QWidget* w : page ? page->findChildren<QWidget*>() : QList<QWidget*>())
        if (w->inherits("cORQ_WgMeaImageData"))
            all.push_back(w);
    *tiles = int(all.size());
    if (!viewport || all.size() < 2)
        return "no tiles";
    int columns = 0, narrowest = 0;
    for (QWidget* tile : all) {
        columns += tile->y() == all[0]->y();
        narrowest = std::max(narrowest, tile->minimumSizeHint().width());
        if (tile->geometry().right() >= viewport->width())
            return QString("a tile reaches to %1 of %2").arg(tile->geometry().right()).arg(viewport->width());
    }
    const int gap = columns > 1 ? all[1]->x() - all[0]->geometry().right() - 1 : 0;
    auto fit = [&](int n) { return n * narrowest + (n - 1) * gap <= viewport->width(); };
    if (!fit(columns) || fit(columns + 1))
        return QString("%1 columns of tiles %2 wide (at least %3) in %4 pixels, gap %5")
            .arg(columns)
            .arg(all[0]->width())
            .arg(narrowest)
            .arg(viewport->width())
            .arg(gap);
    return QString();
}

// The images page of the measurement dialog holds as many columns of image
// tiles as fit its width, at the size the dialog opens with and after the
// user widens it, and each tile at least as wide as its contents need.
TEST_F(DialogViewsTest, TheImageTilesFillEveryColumnTheWidthHolds)
{
    ASSERT_FALSE(s_panelMeasurement.empty());
    const int widths[] = {0, 1000, 1500};
    QStringList faults;
    int tiles = 0, settled = 0;
    size_t next = 0;
    std::vector<cScript::Step> steps;
    for (size_t k = 0; k < std::size(widths); ++k) {
        steps.push_back({[&] {
                             QWidget* page = ChildOf(Modal("cORQ_DlgMeaMain"), "cORQ_WgMeaImages");
                             if (!page)
                                 return false;
                             ShowTabOf(page);
                             DialogViewsTileFault(&tiles);
                             // A few ticks more once every tile came.
                             return tiles == 20 && ++settled > 10;
                         },
                         [&] {
                             settled = 0;
                             int count = 0;
                             QWidget* dialog = Modal("cORQ_DlgMeaMain");
                             const QString fault = DialogViewsTileFault(&count);
                             if (!fault.isEmpty())
                                 faults << QString("%1 x %2: %3").arg(dialog->width()).arg(dialog->height()).arg(fault);
                             if (++next < std::size(widths))
                                 dialog->resize(widths[next], 800);
                         }});
    }
    steps.push_back({[] { return true; }, [] {
                         while (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                             modal->reject();
                     }});
    cScript script(std::move(steps), kDialogViewsLimitMs);
    const int shown = ShowPanelMeasurement();
    EXPECT_TRUE(shown == orq_Success || shown == orq_Canceled) << shown;
    EXPECT_TRUE(script.Finished()) << "stopped after step " << script.StepsDone() << " with " << tiles << " tiles";
    EXPECT_EQ(faults.join(" | ").toStdString(), "");
}

// A Qt host that ends as most do: its application object on main's stack,
// gone when main returns, and the library released by the process's exit.
// Nothing of the library speaks on stderr then (no translator is removed
// from an application that no longer exists). The child is this program
// again, running this test with ORQ_DIALOGVIEWS_EXIT_CHILD set.
TEST(DialogViewsHostExit, NothingOnStderrAfterTheHostsApplicationIsGone)
{
    if (qEnvironmentVariableIsSet("ORQ_DIALOGVIEWS_EXIT_CHILD")) {
        QTemporaryDir* dir = nullptr;
        sDialogViewsApi* api = nullptr;
        // The library started on the host's application, which then goes
        // while the library stays started, as at the end of a host's main.
        ASSERT_NO_FATAL_FAILURE(OrqShippedScene::StartLibrary(&dir, &api));
        delete QCoreApplication::instance();
        fprintf(stderr, "the host's application is gone\n");
        // The folders stay to the end: the library's release at the exit
        // writes its settings there. They lie in the folder the parent
        // removes.
        (void)dir;
        (void)api;
        return;
    }
    // Run alone, this program has no application yet; its path needs one.
    static int argc = 1;
    static char name[] = "host";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
    QProcessEnvironment env = OrqChildProcess::Environment();
    env.insert("ORQ_DIALOGVIEWS_EXIT_CHILD", "1");
    const QTemporaryDir childFolders;
    ASSERT_TRUE(childFolders.isValid());
    env.insert("TMPDIR", childFolders.path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    bool ended = false;
    const QString output = OrqChildProcess::RunMerged("DialogViewsHostExit.NothingOnStderrAfterTheHostsApplicationIsGone",
                                                      env, 120000, &ended);
    ASSERT_TRUE(ended) << output.toStdString();
    const int gone = output.indexOf("the host's application is gone");
    ASSERT_GE(gone, 0) << output.toStdString();
    const QString after = output.mid(gone);
    EXPECT_FALSE(after.contains("QApplication::") || after.contains("QCoreApplication::")) << after.toStdString();
}

} // namespace

