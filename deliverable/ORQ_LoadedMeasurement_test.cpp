// A measured project loaded from its file and opened in the measurement
// dialog with "skip to result", as a host does it through libORQ.so (dlopen,
// C entries only, Qt's offscreen platform): the dialog shows it as it showed
// the same measurement right after measuring it, without computing anything
// again. Both dialogs are read through Qt's object tree: the tiles of the
// images page (titles, thumbnail pixels), the points table, the dashboard's
// fields and rings, the project name and the pixels of the 3D view.
#include "DemoPicture.h"
#include "ORQ_API.h"
#include "ORQ_DialogScript_test.h"
#include "ORQ_ShippedScene_test.h"

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QAction>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

using OrqDialogScript::ChildOf;
using OrqDialogScript::cScript;
using OrqDialogScript::Modal;
using OrqDialogScript::ModalIs;
using OrqDialogScript::ShowTabOf;
using OrqDialogScript::ViewFrame;

constexpr int kLoadedScriptLimitMs = 180000;
constexpr int kLoadedImages = 6;
// The scene's images: this grey with the targets' light dots, and a light
// band over their top rows that tells whether a thumbnail stands upright.
constexpr int kLoadedBackground = 40;
constexpr int kLoadedBand = 220;
constexpr int kLoadedBandRows = 8; // a band of height / kLoadedBandRows

// The C entries this host uses, looked up in the loaded library.
struct sLoadedApi : OrqShippedScene::sHostApi {
    decltype(&gORQ_Project_LoadMeasurement) loadMeasurement = nullptr;
    decltype(&gORQ_Project_CloseMeasurement) closeMeasurement = nullptr;
    decltype(&gORQ_Object_Open) objectOpen = nullptr;
    decltype(&gORQ_Object_Close) objectClose = nullptr;
    decltype(&gORQ_Project_GetImageCount) getImageCount = nullptr;
    decltype(&gORQ_Project_GetEor) getEor = nullptr;
    decltype(&gORQ_Project_GetCoordinateCount) getCoordinateCount = nullptr;
    decltype(&gORQ_Project_StartMeasureNoGUI) startNoGui = nullptr;
    decltype(&gORQ_Project_WaitForMeasurementNoGUI) waitNoGui = nullptr;

    // Empty when every entry was found, else the first missing name.
    std::string Load(void* library)
    {
        OrqShippedScene::cEntryFinder find(library);
        LoadHost(find);
        find(loadMeasurement, "gORQ_Project_LoadMeasurement");
        find(closeMeasurement, "gORQ_Project_CloseMeasurement");
        find(objectOpen, "gORQ_Object_Open");
        find(objectClose, "gORQ_Object_Close");
        find(getImageCount, "gORQ_Project_GetImageCount");
        find(getEor, "gORQ_Project_GetEor");
        find(getCoordinateCount, "gORQ_Project_GetCoordinateCount");
        find(startNoGui, "gORQ_Project_StartMeasureNoGUI");
        find(waitNoGui, "gORQ_Project_WaitForMeasurementNoGUI");
        return find.Missing();
    }
};

// One image tile as the user sees it.
struct sLoadedTile {
    QString title;
    int bandGrey = -1;      // mean grey of the thumbnail's top rows
    int backgroundGrey = -1; // median grey of its lower half
    double lightShare = 1;  // share of light pixels in its lower half
};

// What the dialog shows of a finished measurement.
struct sLoadedShot {
    std::vector<sLoadedTile> tiles;
    int pointRows = -1;
    QStringList dashboardFields;
    QStringList dashboardCut; // fields whose number shows cut
    QList<int> rings;
    QString projectName;
    // The points table at the dialog's first size: the width its columns
    // need beyond the view (0 when they fit).
    int pointsOverflow = -1;
    DemoPicture::Counts view;
    bool viewShown = false;
};

QWidget* LoadedPage(QWidget* dialog, const char* pageClass)
{
    return ChildOf(dialog, pageClass);
}

sLoadedTile LoadedReadTile(QWidget* tile)
{
    sLoadedTile t;
    if (auto* title = tile->findChild<QLabel*>("Header3"))
        t.title = title->text();
    for (QLabel* label : tile->findChildren<QLabel*>()) {
        const QPixmap pixmap = label->pixmap(Qt::ReturnByValue);
        if (!label->testAttribute(Qt::WA_TransparentForMouseEvents) || pixmap.isNull())
            continue;
        const QImage picture = pixmap.toImage().convertToFormat(QImage::Format_RGB32);
        const int h = picture.height(), w = picture.width();
        long band = 0, bandCount = 0, light = 0;
        std::vector<int> lower;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int grey = qGray(picture.pixel(x, y));
                if (y < h / (2 * kLoadedBandRows)) {
                    band += grey;
                    ++bandCount;
                } else if (y >= h / 2) {
                    lower.push_back(grey);
                    light += grey > 150;
                }
            }
        if (bandCount == 0 || lower.empty())
            continue;
        t.bandGrey = int(band / bandCount);
        std::nth_element(lower.begin(), lower.begin() + long(lower.size() / 2), lower.end());
        t.backgroundGrey = lower[lower.size() / 2];
        t.lightShare = double(light) / double(lower.size());
    }
    return t;
}

// The dialog's pages as they stand; the 3D view is read only when asked
// (its page must be the current one).
sLoadedShot LoadedShoot(QWidget* dialog, bool withView)
{
    sLoadedShot shot;
    for (QWidget* tile : dialog->findChildren<QWidget*>())
        if (tile->inherits("cORQ_WgMeaImageData"))
            shot.tiles.push_back(LoadedReadTile(tile));
    if (QWidget* points = LoadedPage(dialog, "cORQ_WgMeaPoints"))
        if (auto* table = points->findChild<QTableView*>())
            shot.pointRows = table->model() ? table->model()->rowCount() : -1;
    if (QWidget* dashboard = LoadedPage(dialog, "cORQ_WgMeaDashboard")) {
        for (QLineEdit* field : dashboard->findChildren<QLineEdit*>())
            shot.dashboardFields << field->text();
        for (QWidget* ring : dashboard->findChildren<QWidget*>())
            if (ring->inherits("cORQ_WgRingProgress"))
                shot.rings << ring->property("value").toInt();
    }
    if (QWidget* project = LoadedPage(dialog, "cORQ_WgMeaProject"))
        if (auto* name = project->findChild<QLineEdit*>())
            shot.projectName = name->text();
    if (withView)
        if (QWidget* page = LoadedPage(dialog, "cORQ_WgMea3DView"))
            if (QWidget* view = ChildOf(page, "kTerra_QTWidget")) {
                shot.view = DemoPicture::Count(view->grab().toImage().convertToFormat(QImage::Format_RGB32));
                shot.viewShown = true;
            }
    return shot;
}

// The cells of a row of a project file ("row" left out): a string cell is
// its tag and its quoted text.
QStringList LoadedCells(const QString& row)
{
    QStringList tokens;
    QString token;
    bool quoted = false;
    for (QChar c : row) {
        if (c == '"')
            quoted = !quoted;
        if (c == ' ' && !quoted) {
            if (!token.isEmpty())
                tokens << token;
            token.clear();
            continue;
        }
        token += c;
    }
    if (!token.isEmpty())
        tokens << token;
    QStringList cells;
    for (int i = 0; i < tokens.size(); ++i) {
        if (tokens[i] == "s:" && i + 1 < tokens.size()) {
            cells << tokens[i] + ' ' + tokens[i + 1];
            ++i;
        } else {
            cells << tokens[i];
        }
    }
    return cells;
}

// Gives every detected target of the project file an ellipse (columns 5-8:
// axis direction, semi-axes in pixels), as a kernel that measures the
// targets in the pixels writes it. The number of rows changed.
int LoadedFillEllipses(const QString& file, double a, double b)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return 0;
    QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
    f.close();
    int changed = 0;
    for (int i = 0; i < lines.size(); ++i) {
        if (!lines[i].startsWith("page \"Project_TargetPnts\" "))
            continue;
        const int rows = lines[i].section(' ', 2, 2).toInt();
        for (int r = i + 1; r <= i + rows && r < lines.size(); ++r) {
            if (!lines[r].startsWith("row "))
                continue;
            QStringList cells = LoadedCells(lines[r].mid(4));
            if (cells.size() < 9)
                continue;
            cells[5] = "d:1";
            cells[6] = "d:0";
            cells[7] = "d:" + QString::number(a);
            cells[8] = "d:" + QString::number(b);
            lines[r] = "row " + cells.join(' ');
            ++changed;
        }
    }
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return 0;
    f.write(lines.join('\n').toUtf8());
    return changed;
}

// The pixels of the image view's target ellipses: green where the target
// took part in the adjustment, red where it did not.
struct sLoadedEllipsePixels {
    int green = 0, red = 0;
};

sLoadedEllipsePixels LoadedEllipsePixels(const QImage& frame)
{
    sLoadedEllipsePixels n;
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x) {
            const QRgb c = frame.pixel(x, y);
            n.red += qRed(c) > qGreen(c) + 80 && qRed(c) > qBlue(c) + 70;
            // The view's green is (0.34, 0.6, 0.23).
            n.green += qGreen(c) > qRed(c) + 40 && qGreen(c) > qBlue(c) + 60;
        }
    return n;
}

// The 3D view shows a measurement of the test's scene: its points, its six
// cameras and its scale bar. The scene is flat enough to open face on,
// where its points draw fewer pixels than seen from the side.
bool LoadedShowsMeasurement(const DemoPicture::Counts& c)
{
    return c.points >= 30 && c.cameras >= 100 && c.scaleBars >= 10;
}

// Drops the window sizes the dialogs kept (the keys ending in `name`): the
// next one opens at the size it takes by itself.
void LoadedForgetGeometry(const QString& name)
{
    QSettings settings("Velmar Optics", "ORQ");
    for (const QString& key : settings.allKeys())
        if (key.endsWith(name))
            settings.remove(key);
    settings.sync();
}

// The pixels of a line edit's text (or placeholder) at `width`: those that
// differ from its background, inside its frame and right of the icon a
// search field draws. A text cut at the edit's own width has fewer than at a
// wider one.
int LoadedTextPixels(QLineEdit* edit, int width)
{
    const QSize size = edit->size();
    edit->resize(width, size.height());
    const QImage image = edit->grab().toImage().convertToFormat(QImage::Format_RGB32);
    edit->resize(size);
    const bool right = edit->alignment() & Qt::AlignRight;
    const int background = qGray(image.pixel(right ? 4 : image.width() - 4, image.height() / 2));
    const int from = edit->inherits("cORQ_SearchEdit") ? image.height() : 4;
    int n = 0;
    for (int y = 4; y < image.height() - 4; ++y)
        for (int x = from; x < image.width() - 4; ++x)
            n += std::abs(qGray(image.pixel(x, y)) - background) > 60;
    return n;
}

// With ORQ_GRAB_DIR set, the picture of `widget` goes there for looking at.
void LoadedGrab(QWidget* widget, const QString& name)
{
    const QString folder = qEnvironmentVariable("ORQ_GRAB_DIR");
    if (!folder.isEmpty() && widget)
        widget->grab().save(folder + "/" + name + ".png");
}

// The dashboard's fields (its page shown) whose numbers show cut.
QStringList LoadedCutFields(QWidget* dialog)
{
    QStringList cut;
    if (QWidget* dashboard = LoadedPage(dialog, "cORQ_WgMeaDashboard"))
        for (QLineEdit* field : dashboard->findChildren<QLineEdit*>())
            if (!field->text().isEmpty() &&
                LoadedTextPixels(field, field->width()) < LoadedTextPixels(field, field->width() + 200) * 95 / 100)
                cut << field->text();
    return cut;
}

bool LoadedFinished(QWidget* dialog)
{
    auto* ok = dialog ? dialog->findChild<QPushButton*>("OK") : nullptr;
    if (!ok || !ok->isEnabled())
        return false;
    for (QWidget* tile : dialog->findChildren<QWidget*>())
        if (tile->inherits("cORQ_WgMeaImageData"))
            return true;
    return false;
}

class LoadedMeasurementTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_NO_FATAL_FAILURE(OrqShippedScene::StartLibrary(&s_dir, &s_api));
        ASSERT_NO_FATAL_FAILURE(MakeScene());
    }
    static void TearDownTestSuite() { OrqShippedScene::StopLibrary(&s_dir, &s_api); }

    // The generator's 8-bit scene, each image given its light top band.
    static void MakeScene()
    {
        const QString scene = s_dir->filePath("scene");
        OrqShippedScene::sScene made;
        ASSERT_NO_FATAL_FAILURE(OrqShippedScene::Generate(
            scene,
            {"--images", QString::number(kLoadedImages), "--reference", "10", "--coded", "8", "--uncoded", "12",
             "--scales", "1", "--noise", "0.05", "--seed", "5", "--pgm"},
            &made));
        for (int v = 1; v <= kLoadedImages; ++v) {
            const QString file = scene + QString("/view_%1.pgm").arg(v, 2, 10, QChar('0'));
            QImage image(file);
            ASSERT_EQ(image.format(), QImage::Format_Grayscale8) << file.toStdString();
            ASSERT_EQ(image.pixelColor(0, image.height() - 1).red(), kLoadedBackground);
            for (int y = 0; y < image.height() / kLoadedBandRows; ++y)
                std::memset(image.scanLine(y), kLoadedBand, std::size_t(image.width()));
            ASSERT_TRUE(image.save(file, "PGM"));
            s_images << file;
        }
        ASSERT_NO_FATAL_FAILURE(OrqShippedScene::CreateComponents(s_api->components, made, &s_template));
    }

    // Plays the measurement dialog until its measurement has finished, then
    // reads it, plays the further steps and closes it with OK.
    static sLoadedShot RunDialog(wchar_t* id, int flags, qint64* viewAfterMs,
                                 std::vector<cScript::Step> further = {})
    {
        sLoadedShot shot;
        QElapsedTimer clock;
        qint64 finishedAt = 0;
        int settle = 0;
        int pointsOverflow = -1;
        QStringList dashboardCut;
        // Every dialog opens at the size it takes by itself.
        LoadedForgetGeometry("MeaMainPosition");
        std::vector<cScript::Step> steps{
                {ModalIs("cORQ_DlgMeaMain"), [&] { clock.start(); }},
                {[&] { return LoadedFinished(Modal("cORQ_DlgMeaMain")) && ++settle > 25; },
                 [&] {
                     finishedAt = clock.elapsed();
                     QWidget* dialog = Modal("cORQ_DlgMeaMain");
                     ShowTabOf(LoadedPage(dialog, "cORQ_WgMeaDashboard"));
                     LoadedGrab(dialog, "measurement_dashboard");
                     dashboardCut = LoadedCutFields(dialog);
                     ShowTabOf(LoadedPage(Modal("cORQ_DlgMeaMain"), "cORQ_WgMeaPoints"));
                     settle = 0;
                 }},
                {[&] { return ++settle > 5; },
                 [&] {
                     QWidget* dialog = Modal("cORQ_DlgMeaMain");
                     LoadedGrab(dialog, "measurement_points");
                     if (auto* table = LoadedPage(dialog, "cORQ_WgMeaPoints")->findChild<QTableView*>())
                         pointsOverflow = table->horizontalScrollBar()->maximum();
                     // The same size for both dialogs' 3D views.
                     dialog->resize(1100, 800);
                     ShowTabOf(LoadedPage(dialog, "cORQ_WgMea3DView"));
                 }},
                // The view has its measurement once it draws points and scale bars;
                // until then (or 20 s) it is read again.
                {[&] {
                     shot = LoadedShoot(Modal("cORQ_DlgMeaMain"), true);
                     shot.pointsOverflow = pointsOverflow;
                     shot.dashboardCut = dashboardCut;
                     *viewAfterMs = clock.elapsed();
                     return LoadedShowsMeasurement(shot.view) || clock.elapsed() > finishedAt + 20000;
                 },
                 [] {}},
        };
        steps.insert(steps.end(), further.begin(), further.end());
        steps.push_back({ModalIs("cORQ_DlgMeaMain"), [] {
                             QMetaObject::invokeMethod(Modal("cORQ_DlgMeaMain"), "accept", Qt::QueuedConnection);
                         }});
        cScript script(std::move(steps), kLoadedScriptLimitMs);
        const int shown = s_api->measureWithGui(id, ORQ_NAME_LENGTH, orq_UserInterfaceMode_Advanced, flags, nullptr);
        EXPECT_EQ(shown, orq_Success);
        EXPECT_TRUE(script.Finished()) << "stopped after step " << script.StepsDone();
        return shot;
    }

    static QTemporaryDir* s_dir;
    static sLoadedApi* s_api;
    static QStringList s_images;
    static std::wstring s_template;
};

QTemporaryDir* LoadedMeasurementTest::s_dir = nullptr;
sLoadedApi* LoadedMeasurementTest::s_api = nullptr;
QStringList LoadedMeasurementTest::s_images;
std::wstring LoadedMeasurementTest::s_template;

// Measured in the dialog, then loaded from the project file and opened with
// "skip to result": the tiles, the points table, the dashboard, the project
// name and the 3D view show the same; titles carry the numbers of the
// orientations, and the thumbnails the images' own grey, upright.
TEST_F(LoadedMeasurementTest, ALoadedMeasurementShowsAsItDidRightAfterMeasuring)
{
    const wchar_t* name = L"Loaded 7";
    ASSERT_EQ(s_api->useTemplate(s_template.c_str(), true), orq_Success);
    ASSERT_EQ(s_api->setName(name, 1), orq_Success);
    for (const QString& image : s_images)
        ASSERT_EQ(s_api->addImage(0, image.toStdWString().c_str()), orq_Success);
    wchar_t id[ORQ_NAME_LENGTH] = {0};
    qint64 freshMs = 0;
    const sLoadedShot fresh = RunDialog(
        id, orq_MeasureFlag_SkipProjectDialog | orq_MeasureFlag_NoAdditionalImages | orq_MeasureFlag_Silent, &freshMs);
    ASSERT_NE(id[0], 0) << "the dialog gave back no measurement";
    ASSERT_TRUE(LoadedShowsMeasurement(fresh.view)) << "the freshly measured project does not show in the 3D view";
    ASSERT_EQ(int(fresh.tiles.size()), kLoadedImages);

    ASSERT_EQ(s_api->closeMeasurement(id), orq_Success);
    const QString file = s_dir->filePath("projects/Loaded 7/Loaded 7.xpk");
    ASSERT_TRUE(QFile::exists(file)) << file.toStdString();
    // The targets' ellipses as a kernel that finds them in the pixels gives
    // them, for the image view's overlay.
    EXPECT_GT(LoadedFillEllipses(file, 60, 40), 20);
    wchar_t loaded[ORQ_NAME_LENGTH] = {0};
    ASSERT_EQ(s_api->loadMeasurement(file.toStdWString().c_str(), loaded, ORQ_NAME_LENGTH), orq_Success);
    // The project tab's name comes from the project, not from what the host
    // or the last dialog left in the settings.
    QSettings("Velmar Optics", "ORQ").setValue("LastProjectName", "another");
    qint64 loadedMs = 0;
    // The first image's details: its view draws the targets' ellipses.
    QWidget* imageView = nullptr;
    sLoadedEllipsePixels ellipses;
    int ticks = 0;
    const sLoadedShot shot = RunDialog(
        loaded, orq_MeasureFlag_SkipToResult | orq_MeasureFlag_Silent, &loadedMs,
        {{[] {
              for (QWidget* tile : Modal("cORQ_DlgMeaMain")->findChildren<QWidget*>())
                  if (tile->inherits("cORQ_WgMeaImageData"))
                      for (QPushButton* details : tile->findChildren<QPushButton*>())
                          if (details->isEnabled()) {
                              QMetaObject::invokeMethod(details, "click", Qt::QueuedConnection);
                              return true;
                          }
              return false;
          },
          [] {}},
         {ModalIs("cORQ_DlgMeaImageInfo"),
          [&] {
              QWidget* dialog = Modal("cORQ_DlgMeaImageInfo");
              dialog->resize(900, 700);
              imageView = dialog->findChild<QWidget*>("ImageView");
              if (imageView)
                  ShowTabOf(imageView);
          }},
         {[&] {
              if (imageView)
                  ellipses = LoadedEllipsePixels(ViewFrame(imageView));
              return !imageView || ellipses.green > 200 || ++ticks > 250;
          },
          [] {
              if (auto* dialog = qobject_cast<QDialog*>(Modal("cORQ_DlgMeaImageInfo")))
                  dialog->reject();
          }}});
    ASSERT_NE(imageView, nullptr) << "no image view in the image information dialog";
    // A right measurement: its targets took part in the adjustment and are
    // drawn green, more of them than the few left red.
    EXPECT_GT(ellipses.green, 200) << "the image view draws no green target ellipses (red: " << ellipses.red << ")";
    EXPECT_GT(ellipses.green, ellipses.red);

    // The numbers every other place gives the images.
    void* handle = nullptr;
    ASSERT_EQ(s_api->objectOpen(loaded, 0, &handle), orq_Success);
    unsigned images = 0, points = 0;
    EXPECT_EQ(s_api->getImageCount(handle, &images), orq_Success);
    EXPECT_EQ(s_api->getCoordinateCount(handle, &points, orq_PointType_All), orq_Success);
    QStringList expectedTitles;
    for (unsigned i = 0; i < images; ++i) {
        sORQ_6DoF pose;
        std::memset(&pose, 0, sizeof pose);
        EXPECT_EQ(s_api->getEor(handle, &pose, int(i)), orq_Success);
        expectedTitles << QString("%1: view_%2.pgm").arg(pose.iNum).arg(i + 1, 2, 10, QChar('0'));
    }
    EXPECT_EQ(s_api->objectClose(handle), orq_Success);
    ASSERT_EQ(int(images), kLoadedImages);
    EXPECT_GT(points, 20u);

    for (const sLoadedShot* s : {&fresh, &shot}) {
        const char* which = s == &fresh ? "fresh: " : "loaded: ";
        ASSERT_EQ(s->tiles.size(), std::size_t(kLoadedImages)) << which;
        for (int i = 0; i < kLoadedImages; ++i) {
            const sLoadedTile& t = s->tiles[std::size_t(i)];
            EXPECT_EQ(t.title, expectedTitles[i]) << which << "tile " << i;
            EXPECT_NEAR(t.backgroundGrey, kLoadedBackground, 12) << which << "thumbnail " << i << " not the image's grey";
            EXPECT_LT(t.lightShare, 0.05) << which << "thumbnail " << i << " shows stripes";
            EXPECT_GT(t.bandGrey, 150) << which << "thumbnail " << i << " stands upside down";
        }
        EXPECT_EQ(s->pointRows, int(points)) << which << "points table";
        EXPECT_EQ(s->pointsOverflow, 0) << which << "the points table needs a horizontal scroll bar";
        EXPECT_EQ(s->projectName, QString::fromWCharArray(name)) << which;
        EXPECT_TRUE(s->dashboardCut.isEmpty()) << which << "cut: " << s->dashboardCut.join(", ").toStdString();
    }
    EXPECT_EQ(shot.dashboardFields, fresh.dashboardFields);
    EXPECT_EQ(shot.rings, fresh.rings);
    EXPECT_TRUE(fresh.dashboardFields.contains(QString::number(kLoadedImages)))
        << fresh.dashboardFields.join(" | ").toStdString();
    EXPECT_TRUE(shot.viewShown);
    EXPECT_TRUE(LoadedShowsMeasurement(shot.view)) << "points " << shot.view.points << ", cameras " << shot.view.cameras
                                               << ", scale bars " << shot.view.scaleBars;
    // The same measurement from the same side: the same drawing, give or take
    // a few pixels of smoothing.
    EXPECT_NEAR(shot.view.points, fresh.view.points, fresh.view.points / 10 + 20);
    EXPECT_NEAR(shot.view.cameras, fresh.view.cameras, fresh.view.cameras / 10 + 20);
    EXPECT_NEAR(shot.view.scaleBars, fresh.view.scaleBars, fresh.view.scaleBars / 10 + 20);
    std::printf("[ loaded   ] the 3D view showed the loaded measurement after %lld ms (fresh: %lld ms)\n",
                static_cast<long long>(loadedMs), static_cast<long long>(freshMs));
}

// The engine frames a view has drawn.
qulonglong LoadedFramesDrawn(QWidget* view)
{
    return view ? view->property("framesDrawn").toULongLong() : 0;
}

// A loaded measurement opened with "skip to result" while the host shows
// its 3D page and resizes the dialog as it opens: the view draws the
// measurement once, whole, and then one frame for each change on it (point
// numbers hidden, a new size), none while nothing changes.
TEST_F(LoadedMeasurementTest, ALoadedMeasurementIsDrawnOnceAndOnceForEachChange)
{
    const wchar_t* name = L"Drawn once";
    ASSERT_EQ(s_api->useTemplate(s_template.c_str(), true), orq_Success);
    ASSERT_EQ(s_api->setName(name, 1), orq_Success);
    for (const QString& image : s_images)
        ASSERT_EQ(s_api->addImage(0, image.toStdWString().c_str()), orq_Success);
    wchar_t id[ORQ_NAME_LENGTH] = {0};
    ASSERT_EQ(s_api->startNoGui(id, ORQ_NAME_LENGTH, orq_MeasureFlag_Silent), orq_Success);
    ASSERT_EQ(s_api->waitNoGui(id, -1), orq_Success);
    ASSERT_EQ(s_api->closeMeasurement(id), orq_Success);
    wchar_t loaded[ORQ_NAME_LENGTH] = {0};
    const QString file = s_dir->filePath("projects/Drawn once/Drawn once.xpk");
    ASSERT_EQ(s_api->loadMeasurement(file.toStdWString().c_str(), loaded, ORQ_NAME_LENGTH), orq_Success);

    LoadedForgetGeometry("MeaMainPosition");
    QWidget* view = nullptr;
    qulonglong shown = 0, numbersHidden = 0, resized = 0;
    DemoPicture::Counts picture, shownPicture;
    int ticks = 0;
    // Painted whenever Qt asks, and grabbed: a grab paints the view as a
    // screen would, so frames due are drawn.
    auto look = [&] {
        picture = DemoPicture::Count(view->grab().toImage().convertToFormat(QImage::Format_RGB32));
        return LoadedFramesDrawn(view);
    };
    auto settled = [&](int n) { return ++ticks > n; };
    cScript script(
        {{[&] {
              QWidget* dialog = Modal("cORQ_DlgMeaMain");
              QWidget* page = dialog ? LoadedPage(dialog, "cORQ_WgMea3DView") : nullptr;
              view = page ? ChildOf(page, "kTerra_QTWidget") : nullptr;
              return view != nullptr;
          },
          [&] {
              // While it opens: the 3D page to the front, two sizes.
              QWidget* dialog = Modal("cORQ_DlgMeaMain");
              ShowTabOf(view);
              dialog->resize(900, 700);
              QTimer::singleShot(0, dialog, [dialog] { dialog->resize(1000, 750); });
          }},
         {[&] {
              look();
              return (LoadedFinished(Modal("cORQ_DlgMeaMain")) && LoadedShowsMeasurement(picture)) ||
                     settled(3000);
          },
          [&] { ticks = 0; }},
         {[&] {
              shown = look();
              if (LoadedShowsMeasurement(picture))
                  shownPicture = picture;
              return settled(40);
          },
          [&] {
              ticks = 0;
              for (QAction* action : view->findChildren<QAction*>())
                  if (action->toolTip() == "Show point numbers")
                      action->trigger();
          }},
         {[&] {
              numbersHidden = look();
              return settled(40);
          },
          [&] {
              ticks = 0;
              Modal("cORQ_DlgMeaMain")->resize(1100, 800);
          }},
         {[&] {
              resized = look();
              return settled(40);
          },
          [] { QMetaObject::invokeMethod(Modal("cORQ_DlgMeaMain"), "accept", Qt::QueuedConnection); }}},
        kLoadedScriptLimitMs);
    EXPECT_EQ(s_api->measureWithGui(loaded, ORQ_NAME_LENGTH, orq_UserInterfaceMode_Advanced,
                                    orq_MeasureFlag_SkipToResult | orq_MeasureFlag_Silent, nullptr),
              orq_Success);
    ASSERT_TRUE(script.Finished()) << "stopped after step " << script.StepsDone();
    EXPECT_TRUE(LoadedShowsMeasurement(shownPicture))
        << "points " << shownPicture.points << ", cameras " << shownPicture.cameras << ", scale bars "
        << shownPicture.scaleBars;
    // The measurement in one frame, its labels included: the frame does not
    // ask for another when the labels' font arrives.
    EXPECT_EQ(shown, 1u) << "frames until the measurement was shown";
    EXPECT_EQ(numbersHidden, shown + 1) << "frames after the point numbers were hidden";
    EXPECT_EQ(resized, shown + 2) << "frames after the dialog was resized";
    EXPECT_EQ(s_api->closeMeasurement(loaded), orq_Success);
}

} // namespace

namespace {

// The component gallery at the size it opens with: the search field shows
// its whole placeholder, and the coded-target page shows its printer border
// row inside its scroll area, not cut by its bottom edge.
TEST_F(LoadedMeasurementTest, TheGalleryShowsItsFieldsWholeAtItsFirstSize)
{
    int placeholder = -1, placeholderWide = -1;
    LoadedForgetGeometry("Position");
    cScript cameras(
        {{ModalIs("cORQ_DlgComponentGallery"), [] {}},
         {[&] {
              QLineEdit* search = nullptr;
              for (QLineEdit* box : Modal("cORQ_DlgComponentGallery")->findChildren<QLineEdit*>("SearchBox"))
                  if (box->isVisible())
                      search = box;
              if (!search)
                  return false;
              LoadedGrab(Modal("cORQ_DlgComponentGallery"), "gallery_cameras");
              placeholder = LoadedTextPixels(search, search->width());
              placeholderWide = LoadedTextPixels(search, search->width() + 300);
              return true;
          },
          [] { OrqDialogScript::Reject("cORQ_DlgComponentGallery"); }}},
        kLoadedScriptLimitMs);
    EXPECT_EQ(s_api->showGallery(nullptr, orq_UserInterfaceMode_Advanced, 2), orq_Success);
    ASSERT_TRUE(cameras.Finished());
    EXPECT_GT(placeholderWide, 30) << "no placeholder drawn";
    EXPECT_GE(placeholder, placeholderWide * 95 / 100) << "the search field cuts its placeholder";

    int rowBottom = -1, viewportHeight = -1;
    LoadedForgetGeometry("Position");
    cScript codeMaker(
        {{ModalIs("cORQ_DlgComponentGallery"), [] {}},
         {[&] {
              QLabel* border = nullptr;
              for (QLabel* label : Modal("cORQ_DlgComponentGallery")->findChildren<QLabel*>())
                  if (label->text() == "Printer Border [mm]:" && label->isVisible())
                      border = label;
              QAbstractScrollArea* scroll = nullptr;
              for (QWidget* w = border; w && !scroll; w = w->parentWidget())
                  scroll = qobject_cast<QAbstractScrollArea*>(w);
              if (!scroll)
                  return false;
              LoadedGrab(Modal("cORQ_DlgComponentGallery"), "gallery_codemaker");
              QWidget* viewport = scroll->viewport();
              viewportHeight = viewport->height();
              // The row: the label and the fields beside it.
              for (QWidget* w : border->parentWidget()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
                  if (w->isVisible() && w->geometry().center().y() >= border->geometry().top() &&
                      w->geometry().center().y() <= border->geometry().bottom())
                      rowBottom = std::max(rowBottom, w->mapTo(viewport, QPoint(0, w->height())).y());
              return true;
          },
          [] { OrqDialogScript::Reject("cORQ_DlgComponentGallery"); }}},
        kLoadedScriptLimitMs);
    EXPECT_EQ(s_api->showGallery(nullptr, orq_UserInterfaceMode_Advanced, 256), orq_Success);
    ASSERT_TRUE(codeMaker.Finished());
    ASSERT_GT(rowBottom, 0) << "no printer border row";
    EXPECT_LE(rowBottom, viewportHeight) << "the printer border row is cut by the page's bottom edge";
}

} // namespace
