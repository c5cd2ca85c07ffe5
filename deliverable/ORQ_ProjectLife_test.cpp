// A project over its life as a host and its user live it, through libORQ.so
// loaded at run time (dlopen, C entries only, Qt's offscreen platform), on
// photographs of the kernel's generator whose targets are found in the
// pixels: measured and saved, opened again, measured again, images added,
// points deleted, its files changed behind its back. A result once measured
// is never lost by a later step, and a step that cannot do what was asked
// says so and changes nothing.
#include "ORQ_API.h"
#include "ORQ_ChildProcess_test.h"
#include "ORQ_DialogScript_test.h"
#include "ORQ_HostFiles_test.h"
#include "ORQ_ProjectFileRows_test.h"
#include "ORQ_RealPanelData_test.h"
#include "ORQ_ShippedScene_test.h"
#include "testing/TemplateSettings.h"

#include <gtest/gtest.h>

#include <tiffio.h>

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTransform>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

constexpr int kLifeImages = 5;      // the scene's photographs
constexpr int kLifeFirstImages = 4; // measured first; the fifth is added later
constexpr int kLifeDeleted = 20;
constexpr int kLifeGuiLimitMs = 600000;

// The C entries this host uses, looked up in the loaded library.
struct sLifeApi : OrqShippedScene::sRunApi {
    decltype(&gORQ_Project_GetImageCount) imageCount = nullptr;
    decltype(&gORQ_Project_DeletePoint) deletePoints = nullptr;
    decltype(&gORQ_Project_GetEor) eor = nullptr;
    decltype(&gORQ_Project_ExportImages) exportImages = nullptr;
    decltype(&gORQ_Project_ExportXPK) exportXpk = nullptr;
    decltype(&gORQ_Components_Import) import = nullptr;
    decltype(&gORQ_Components_GetItemCount) itemCount = nullptr;
    decltype(&gORQ_References_Obj_GetData) referenceData = nullptr;
    decltype(&gORQ_Camera_Obj_GetData) cameraData = nullptr;
    decltype(&gORQ_Project_GetMagicNumbers) magic = nullptr;
    decltype(&gORQ_ThreadInit) threadInit = nullptr;
    decltype(&gORQ_Components_GetItemList) itemList = nullptr;
    decltype(&gORQ_Camera_Obj_UpdateData) updateCamera = nullptr;
    decltype(&gORQ_Project_GetIor) projectIor = nullptr;
    decltype(&gORQ_Project_GetCamera) projectCamera = nullptr;
    decltype(&gORQ_ThreadRelease) threadRelease = nullptr;

    std::string Load(void* library)
    {
        OrqShippedScene::cEntryFinder find(library);
        LoadRun(find);
        find(imageCount, "gORQ_Project_GetImageCount");
        find(deletePoints, "gORQ_Project_DeletePoint");
        find(eor, "gORQ_Project_GetEor");
        find(exportImages, "gORQ_Project_ExportImages");
        find(exportXpk, "gORQ_Project_ExportXPK");
        find(import, "gORQ_Components_Import");
        find(itemCount, "gORQ_Components_GetItemCount");
        find(referenceData, "gORQ_References_Obj_GetData");
        find(cameraData, "gORQ_Camera_Obj_GetData");
        find(magic, "gORQ_Project_GetMagicNumbers");
        find(threadInit, "gORQ_ThreadInit");
        find(itemList, "gORQ_Components_GetItemList");
        find(updateCamera, "gORQ_Camera_Obj_UpdateData");
        find(projectIor, "gORQ_Project_GetIor");
        find(projectCamera, "gORQ_Project_GetCamera");
        find(threadRelease, "gORQ_ThreadRelease");
        return find.Missing();
    }
};

// The project file as an earlier version wrote it: the rows of
// Project_Cameras without their last `count` cells (numbers all): 1 for
// one that kept no lock flags of the camera, 15 for one that kept no
// starting camera either.
bool LifeStripCameraColumns(const QString& file, int count)
{
    QList<QByteArray> lines = OrqHostFiles::Bytes(file).split('\n');
    int stripped = 0;
    for (int k = 0; k < lines.size(); ++k) {
        if (!lines[k].startsWith("page \"Project_Cameras\" "))
            continue;
        const int rows = lines[k].split(' ').last().toInt();
        for (int row = 0; row < rows && ++k < lines.size(); ++row) {
            QList<QByteArray> cells = lines[k].split(' ');
            if (cells.size() < count + 1)
                return false;
            for (int c = 0; c < count; ++c) {
                const QByteArray last = cells.takeLast();
                if (!last.startsWith("i:") && !last.startsWith("d:") && last != "-")
                    return false;
            }
            lines[k] = cells.join(' ');
            ++stripped;
        }
    }
    return stripped > 0 && OrqHostFiles::Write(file, lines.join('\n'));
}

// The calibrate flags of ck, Xh, Yh, A1-A3, B1, B2, C1 and C2, in the order
// the bundle protocol lists the parameters.
std::array<bool*, 10> LifeCalibrateFlags(sORQ_Camera* c)
{
    sORQ_CameraDistortion& d = c->cDistortion;
    return {&c->bCalibCK, &d.bCalibXh, &d.bCalibYh, &d.bCalibA1, &d.bCalibA2,
            &d.bCalibA3,  &d.bCalibB1, &d.bCalibB2, &d.bCalibC1, &d.bCalibC2};
}

// Every "Hall camera" of the catalogue with its principal distance 2 mm
// longer (as a user types a new calibration in) while the object lives,
// put back as it was after.
class cLifeCatalogueCk
{
public:
    explicit cLifeCatalogueCk(sLifeApi* api) : m_api(api) {}
    ~cLifeCatalogueCk()
    {
        for (const sChanged& c : m_changed) {
            void* handle = nullptr;
            if (m_api->open(c.id.c_str(), orq_OpenReadWrite, &handle) == orq_Success) {
                m_api->updateCamera(handle, &c.was);
                m_api->closeHandle(handle);
            }
        }
    }
    cLifeCatalogueCk(const cLifeCatalogueCk&) = delete;
    cLifeCatalogueCk& operator=(const cLifeCatalogueCk&) = delete;

    // The principal distance 2 mm longer, or (flipLocks) every lock flag of
    // the camera the other way.
    void Change(bool flipLocks = false)
    {
        unsigned count = 0;
        ASSERT_EQ(m_api->itemCount(orq_Cmp_Camera, &count), orq_Success);
        std::vector<sORQ_ComponentListItem> items(count);
        std::memset(items.data(), 0, sizeof(sORQ_ComponentListItem) * items.size());
        ASSERT_EQ(m_api->itemList(orq_Cmp_Camera, items.data(), count), orq_Success);
        for (const sORQ_ComponentListItem& item : items) {
            if (QString::fromWCharArray(item.sName) != "Hall camera")
                continue;
            void* handle = nullptr;
            ASSERT_EQ(m_api->open(item.sID, orq_OpenReadWrite, &handle), orq_Success);
            sORQ_Camera c;
            std::memset(&c, 0, sizeof c);
            EXPECT_EQ(m_api->cameraData(handle, &c), orq_Success);
            m_changed.push_back({item.sID, c});
            if (flipLocks) {
                for (bool* calibrate : LifeCalibrateFlags(&c))
                    *calibrate = !*calibrate;
            } else {
                c.dCK = c.dCK < 0 ? c.dCK - 2.0 : c.dCK + 2.0;
            }
            EXPECT_EQ(m_api->updateCamera(handle, &c), orq_Success);
            EXPECT_EQ(m_api->closeHandle(handle), orq_Success);
        }
        ASSERT_FALSE(m_changed.empty());
    }

private:
    struct sChanged {
        std::wstring id;
        sORQ_Camera was;
    };
    sLifeApi* m_api;
    std::vector<sChanged> m_changed;
};

// How a TIFF of a photograph is laid out.
struct sLifeTiff {
    int samples = 1;                   // 1 grey, 3 RGB, 4 RGB beside an opaque unassociated alpha
    int bits = 8;                      // 8 or 16
    int scale = 1;                     // each 8-bit value times this (16 bits)
    int compression = COMPRESSION_LZW;
    int tile = 0;                      // > 0: tiles of this side, else strips of 16 rows
    int orientation = ORIENTATION_TOPLEFT;
    bool bigEndian = false;            // "MM", as some cameras write
    int maxSample = 0;                 // > 0: the MaxSampleValue tag
};

// The image's grey values as a TIFF of that layout, its rows as they are
// (the Orientation tag only says how to turn them), as camera software
// writes a photograph.
bool LifeWriteTiff(const QImage& image, const sLifeTiff& layout, const QString& file)
{
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    TIFF* tif = TIFFOpen(QFile::encodeName(file).constData(), layout.bigEndian ? "wb" : "wl");
    if (!tif)
        return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(grey.width()));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(grey.height()));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(layout.samples));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(layout.bits));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(layout.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK));
    if (layout.samples == 4) {
        const uint16_t alpha = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(1), &alpha);
    }
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(tif, TIFFTAG_COMPRESSION, uint16_t(layout.compression));
    TIFFSetField(tif, TIFFTAG_ORIENTATION, uint16_t(layout.orientation));
    if (layout.maxSample > 0)
        TIFFSetField(tif, TIFFTAG_MAXSAMPLEVALUE, uint16_t(layout.maxSample));
    const int bytes = layout.bits / 8;
    const std::size_t pixel = std::size_t(layout.samples * bytes);
    const auto fill = [&](unsigned char* out, int y, int x0, int count) {
        const uchar* in = grey.constScanLine(y);
        for (int x = 0; x < count; ++x)
            for (int c = 0; c < layout.samples; ++c) {
                const int v = c == 3 ? (bytes == 2 ? 65535 : 255) : x0 + x < grey.width() ? in[x0 + x] * layout.scale : 0;
                unsigned char* at = out + std::size_t(x) * pixel + std::size_t(c * bytes);
                const uint16_t wide = uint16_t(v);
                if (bytes == 2)
                    std::memcpy(at, &wide, 2);
                else
                    *at = uchar(v);
            }
    };
    bool ok = true;
    if (layout.tile > 0) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, uint32_t(layout.tile));
        TIFFSetField(tif, TIFFTAG_TILELENGTH, uint32_t(layout.tile));
        std::vector<unsigned char> tile(std::size_t(layout.tile) * std::size_t(layout.tile) * pixel);
        for (int y0 = 0; ok && y0 < grey.height(); y0 += layout.tile)
            for (int x0 = 0; ok && x0 < grey.width(); x0 += layout.tile) {
                std::fill(tile.begin(), tile.end(), 0);
                for (int r = 0; r < layout.tile && y0 + r < grey.height(); ++r)
                    fill(tile.data() + std::size_t(r) * std::size_t(layout.tile) * pixel, y0 + r, x0, layout.tile);
                ok = TIFFWriteTile(tif, tile.data(), uint32_t(x0), uint32_t(y0), 0, 0) >= 0;
            }
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(16));
        std::vector<unsigned char> row(std::size_t(grey.width()) * pixel);
        for (int y = 0; ok && y < grey.height(); ++y) {
            fill(row.data(), y, 0, grey.width());
            ok = TIFFWriteScanline(tif, row.data(), uint32_t(y), 0) >= 0;
        }
    }
    TIFFClose(tif);
    return ok;
}

// An 8-bit grey TIFF as a camera wrote it (Qt has no reader for TIFF);
// null when it is none.
QImage LifeReadGreyTiff(const QString& file)
{
    TIFF* tif = TIFFOpen(QFile::encodeName(file).constData(), "r");
    if (!tif)
        return QImage();
    uint32_t w = 0, h = 0;
    uint16_t samples = 1, bits = 1;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    QImage grey;
    if (samples == 1 && bits == 8 && w > 0 && h > 0) {
        grey = QImage(int(w), int(h), QImage::Format_Grayscale8);
        for (uint32_t y = 0; y < h && !grey.isNull(); ++y)
            if (TIFFReadScanline(tif, grey.scanLine(int(y)), y, 0) < 0)
                grey = QImage();
    }
    TIFFClose(tif);
    return grey;
}

// The image as a JPEG whose EXIF block gives the orientation (its pixels
// as they are), as a camera held upright writes it.
bool LifeWriteTaggedJpeg(const QImage& image, int orientation, const QString& file)
{
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "JPEG", 95) || jpeg.size() < 6)
        return false;
    // APP1 "Exif": a little-endian TIFF header and one IFD holding the
    // Orientation tag (0x0112, SHORT), after the JFIF segment.
    const char exif[] = {'\xFF', '\xE1', 0, 34, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0,
                         0x12, 0x01, 3, 0, 1, 0, 0, 0, char(orientation), 0, 0, 0, 0, 0, 0, 0};
    int at = 2;
    if (uchar(jpeg[2]) == 0xFF && uchar(jpeg[3]) == 0xE0)
        at = 4 + (uchar(jpeg[4]) << 8 | uchar(jpeg[5]));
    jpeg.insert(at, exif, int(sizeof exif));
    return OrqHostFiles::Write(file, jpeg);
}

// A measurement's points as a host reads them: number -> X, Y, Z.
using tLifePoints = OrqShippedScene::tPoints;

// The points of the project file as a new process loads it (those with a
// coordinate into *points when given); their number, or below 0 when the
// process did not answer.
int LifeNewProcessPoints(const QString& file, tLifePoints* points)
{
    QProcessEnvironment env = OrqChildProcess::Environment();
    env.insert("ORQ_LIFE_CHILD_FILE", file);
    bool ended = false;
    const QString out = OrqChildProcess::RunMerged("ProjectLifeChild.CountPoints", env, 300000, &ended);
    if (!ended)
        return -2;
    const QRegularExpressionMatch m = QRegularExpression("life-child-points (-?\\d+)").match(out);
    if (!m.hasMatch())
        return -3;
    if (points) {
        points->clear();
        QRegularExpressionMatchIterator each =
            QRegularExpression("life-child-point (\\d+) (\\S+) (\\S+) (\\S+)").globalMatch(out);
        while (each.hasNext()) {
            const QRegularExpressionMatch p = each.next();
            (*points)[p.captured(1).toInt()] = {p.captured(2).toDouble(), p.captured(3).toDouble(),
                                                p.captured(4).toDouble()};
        }
    }
    return m.captured(1).toInt();
}

// A crowded plate (every second plain dot 3 to 7 mm beside another, every
// point in every image, the targets from observation files) of `images`
// views in `folder`, its template in the catalogue: the true points into
// *truth, the views' paths (links to one blank picture: the observation
// files give the targets) into *paths.
void LifeCrowdedPlate(sLifeApi* api, const QString& folder, int images, const QString& noise, const QString& seed,
                      tLifePoints* truth, QStringList* paths, std::wstring* templateId)
{
    OrqShippedScene::sScene crowd;
    ASSERT_NO_FATAL_FAILURE(OrqShippedScene::Generate(
        folder, {"--plate", "--twins", "--images", QString::number(images), "--uncoded", "400", "--reference", "12",
                 "--coded", "0", "--scales", "1", "--everywhere", "--noise", noise, "--seed", seed},
        &crowd));
    QFile truthFile(folder + "/truth.txt");
    ASSERT_TRUE(truthFile.open(QIODevice::ReadOnly | QIODevice::Text));
    for (const QString& line : QString(truthFile.readAll()).split('\n')) {
        const QStringList f = line.split(' ', Qt::SkipEmptyParts);
        if (f.size() >= 5 && f[0] == "point")
            (*truth)[f[1].toInt()] = {f[2].toDouble(), f[3].toDouble(), f[4].toDouble()};
    }
    ASSERT_GT(truth->size(), 300u);
    QImage blank(crowd.camera.iResolutionX, crowd.camera.iResolutionY, QImage::Format_Grayscale8);
    blank.fill(40);
    ASSERT_TRUE(blank.save(folder + "/blank.pgm", "PGM"));
    for (int v = 1; v <= images; ++v) {
        *paths << folder + QString("/view_%1.pgm").arg(v, 2, 10, QChar('0'));
        ASSERT_TRUE(QFile::link(folder + "/blank.pgm", paths->back()));
    }
    ASSERT_NO_FATAL_FAILURE(OrqShippedScene::CreateComponents(api->components, crowd, templateId));
}

// A crowded plate's first run: a project `name` of the first `first` of
// `images`, measured without GUI and closed, its points into *points.
void LifeCrowdFirstRun(sLifeApi* api, const std::wstring& templateId, const wchar_t* name, const QStringList& images,
                       int first, tLifePoints* points)
{
    ASSERT_EQ(api->useTemplate(templateId.c_str(), true), orq_Success);
    ASSERT_EQ(api->setName(name, 1), orq_Success);
    for (int v = 0; v < first; ++v)
        ASSERT_EQ(api->addImage(0, images[v].toStdWString().c_str()), orq_Success);
    wchar_t id[ORQ_NAME_LENGTH] = {0};
    ASSERT_EQ(api->start(id, ORQ_NAME_LENGTH, orq_MeasureFlag_Silent), orq_Success);
    ASSERT_EQ(api->wait(id, 600000), orq_Success);
    *points = OrqShippedScene::PointsOf(*api, id);
    ASSERT_EQ(api->close(id), orq_Success);
}

// The true point a measured one stands on (within 1 mm), 0 for none.
int LifeTrueNumber(const tLifePoints& truth, const std::array<double, 3>& xyz)
{
    for (const auto& [n, t] : truth)
        if (std::hypot(xyz[0] - t[0], xyz[1] - t[1], xyz[2] - t[2]) < 1.0)
            return n;
    return 0;
}


// Per point number of a project file of a crowded plate in `folder`: the
// true dots its uncoded targets show (true number -> targets), from the
// plate's observation files and labels.
std::map<int, std::map<int, int>> LifeDotsOfTargets(const QString& projectFile, const QString& folder)
{
    std::map<int, std::map<int, int>> labels; // image -> label -> true number
    QFile truthFile(folder + "/truth.txt");
    if (truthFile.open(QIODevice::ReadOnly | QIODevice::Text))
        for (const QString& line : QString(truthFile.readAll()).split('\n')) {
            const QStringList f = line.split(' ', Qt::SkipEmptyParts);
            if (f.size() == 4 && f[0] == "label")
                labels[f[1].toInt()][f[2].toInt()] = f[3].toInt();
        }
    // (image name, x, y in ten-thousandths of a pixel) -> true number
    std::map<std::tuple<QString, qint64, qint64>, int> dotAt;
    for (const auto& [image, byLabel] : labels) {
        const QString name = QString("view_%1.pgm").arg(image, 2, 10, QChar('0'));
        QFile obs(folder + "/" + name + ".zobs");
        if (!obs.open(QIODevice::ReadOnly | QIODevice::Text))
            continue;
        for (const QString& line : QString(obs.readAll()).split('\n')) {
            const QStringList f = line.split(' ', Qt::SkipEmptyParts);
            if (f.size() != 4 || f[3] != "0" || !byLabel.count(f[0].toInt()))
                continue;
            dotAt[{name, qRound64(f[1].toDouble() * 1e4), qRound64(f[2].toDouble() * 1e4)}] = byLabel.at(f[0].toInt());
        }
    }
    std::map<int, std::map<int, int>> out;
    QFile project(projectFile);
    if (!project.open(QIODevice::ReadOnly | QIODevice::Text))
        return out;
    const QStringList lines = QString::fromUtf8(project.readAll()).split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        if (!lines[i].startsWith("page \"Project_TargetPnts\" "))
            continue;
        const QRegularExpression row("^row i:(-?\\d+) i:\\d+ s: \"([^\"]*)\" d:(\\S+) d:(\\S+)");
        for (int r = i + 1; r < lines.size() && lines[r].startsWith("row "); ++r) {
            const QRegularExpressionMatch m = row.match(lines[r]);
            if (!m.hasMatch())
                continue;
            const auto dot = dotAt.find({QFileInfo(m.captured(2)).fileName(), qRound64(m.captured(3).toDouble() * 1e4),
                                         qRound64(m.captured(4).toDouble() * 1e4)});
            if (dot != dotAt.end())
                ++out[m.captured(1).toInt()][dot->second];
        }
    }
    return out;
}

// The dot most of a point's targets show (0: none).
int LifeMostOf(const std::map<int, int>& dots)
{
    int best = 0, most = 0;
    for (const auto& [dot, count] : dots)
        if (count > most) {
            best = dot;
            most = count;
        }
    return best;
}


// The two points of a measurement closest to each other: a target measured
// twice under two numbers stands as two points on one spot.
std::pair<double, std::pair<int, int>> LifeClosestPair(const tLifePoints& points)
{
    std::pair<double, std::pair<int, int>> closest{1e30, {0, 0}};
    for (auto a = points.begin(); a != points.end(); ++a)
        for (auto b = std::next(a); b != points.end(); ++b) {
            const double d = std::hypot(a->second[0] - b->second[0], a->second[1] - b->second[1],
                                        a->second[2] - b->second[2]);
            if (d < closest.first)
                closest = {d, {a->first, b->first}};
        }
    return closest;
}

class ProjectLifeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!qEnvironmentVariableIsEmpty("ORQ_LIFE_CHILD_FILE"))
            return;
        ASSERT_NO_FATAL_FAILURE(OrqShippedScene::StartLibrary(&s_dir, &s_api));
        // The demo's kind of scene: photographs of 4000 x 3000.
        s_scene = new OrqShippedScene::sScene;
        ASSERT_NO_FATAL_FAILURE(OrqShippedScene::Generate(
            Scene(), {"--images", QString::number(kLifeImages), "--seed", "4", "--photo", "--bits", "14"}, s_scene));
        // The user's photographs, which the tests change behind the project.
        QDir().mkpath(Originals());
        for (int v = 1; v <= kLifeImages; ++v)
            ASSERT_TRUE(QFile::copy(SceneImage(v), Original(v))) << v;
        s_template = new std::wstring;
        ASSERT_NO_FATAL_FAILURE(
            OrqShippedScene::CreateComponents(s_api->components, *s_scene, s_template, OrqShippedScene::PhotoSettings()));

        // The measured project every row starts from, kept aside.
        ASSERT_EQ(s_api->useTemplate(s_template->c_str(), true), orq_Success);
        ASSERT_EQ(s_api->setName(L"Life", 1), orq_Success);
        for (int v = 1; v <= kLifeFirstImages; ++v)
            ASSERT_EQ(s_api->addImage(0, Original(v).toStdWString().c_str()), orq_Success);
        wchar_t id[ORQ_NAME_LENGTH] = {0};
        ASSERT_EQ(s_api->start(id, ORQ_NAME_LENGTH, orq_MeasureFlag_Silent), orq_Success);
        ASSERT_EQ(s_api->wait(id, 600000), orq_Success);
        s_points = PointCount(id);
        ASSERT_GT(s_points, 50);
        ASSERT_EQ(s_api->close(id), orq_Success);
        ASSERT_TRUE(QDir().mkpath(s_dir->filePath("base")));
        ASSERT_TRUE(QDir().rename(s_dir->filePath("projects/Life"), s_dir->filePath("base/Life")));
    }
    static void TearDownTestSuite()
    {
        delete s_template;
        s_template = nullptr;
        delete s_scene;
        s_scene = nullptr;
        OrqShippedScene::StopLibrary(&s_dir, &s_api);
    }
    void SetUp() override
    {
        if (!qEnvironmentVariableIsEmpty("ORQ_LIFE_CHILD_FILE"))
            GTEST_SKIP() << "the child process runs its own test only";
        if (!s_api || s_points <= 0)
            GTEST_SKIP() << "no measured project";
    }

    static QString Scene() { return s_dir->filePath("scene"); }
    static QString SceneImage(int v) { return Scene() + QString("/view_%1.pgm").arg(v, 2, 10, QChar('0')); }
    static QString Originals() { return s_dir->filePath("originals"); }
    static QString Original(int v) { return Originals() + QString("/view_%1.pgm").arg(v, 2, 10, QChar('0')); }

    static int PointCount(const wchar_t* id)
    {
        void* handle = nullptr;
        if (s_api->open(id, orq_OpenRead, &handle) != orq_Success)
            return -1;
        unsigned count = 0;
        const int r = s_api->pointCount(handle, &count, orq_PointType_All);
        s_api->closeHandle(handle);
        return r == orq_Success ? int(count) : -1;
    }
    // The camera a project answers: the one its measurement started with,
    // or with `calibrated` the one its adjustment estimated.
    static sORQ_Camera ProjectCamera(const wchar_t* id, bool calibrated)
    {
        void* handle = nullptr;
        sORQ_Camera c;
        std::memset(&c, 0, sizeof c);
        EXPECT_EQ(s_api->open(id, orq_OpenRead, &handle), orq_Success);
        EXPECT_EQ((calibrated ? s_api->projectIor : s_api->projectCamera)(handle, &c, 0), orq_Success);
        s_api->closeHandle(handle);
        return c;
    }
    static int ImageCount(const wchar_t* id) { return OrqShippedScene::ImageCount(*s_api, id); }

    // A copy of the measured project of its own for a row, loaded where it
    // lies; its file in *file and its identifier in id.
    static void LoadCopy(const QString& row, QString* file, wchar_t* id)
    {
        ASSERT_NO_FATAL_FAILURE(OrqShippedScene::LoadCopy(*s_api, s_dir->filePath("base/Life"),
                                                          s_dir->filePath("rows/" + row + "/Life"), file, id));
        ASSERT_EQ(PointCount(id), s_points);
    }

    // The measurement dialog on the loaded measurement id, as a host opens
    // it; rejected if it is still open after the limit.
    static int MeasureWithGui(wchar_t* id, int mode, int flags)
    {
        OrqDialogScript::cScript safety({{[] { return false; }, [] {}}}, kLifeGuiLimitMs);
        return s_api->measureWithGui(id, ORQ_NAME_LENGTH, mode, flags, nullptr);
    }

    // The number of points of the project file as a new process loads it.
    static int PointsInANewProcess(const QString& file) { return LifeNewProcessPoints(file, nullptr); }

    // A crowded plate of `images` images measured from its first
    // `firstImages`, then again with the rest added and the point
    // assignment kept, as "Add more images" runs it.
    struct sKeptRerun {
        QString file;                                 // the project file
        tLifePoints truth;                            // the plate's true points
        tLifePoints first;                            // the first run's points
        std::map<int, std::map<int, int>> firstDots; // the dots of each first-run number's targets
        tLifePoints now;                              // the points after the run with the images added
        std::map<int, std::map<int, int>> nowDots;
    };
    static void KeptRerun(const QString& tag, const char* noise, const char* seed, int images, int firstImages,
                          sKeptRerun* out)
    {
        QStringList pictures;
        std::wstring templateId;
        ASSERT_NO_FATAL_FAILURE(LifeCrowdedPlate(s_api, s_dir->filePath(tag), images, noise, seed, &out->truth, &pictures,
                                                 &templateId));
        const std::wstring name = tag.toStdWString();
        ASSERT_NO_FATAL_FAILURE(
            LifeCrowdFirstRun(s_api, templateId, name.c_str(), pictures, firstImages, &out->first));
        out->file = s_dir->filePath("projects/" + tag + "/" + tag + ".xpk");
        out->firstDots = LifeDotsOfTargets(out->file, s_dir->filePath(tag));
        ASSERT_FALSE(out->firstDots.empty());
        wchar_t id[ORQ_NAME_LENGTH] = {0};
        ASSERT_EQ(s_api->load(out->file.toStdWString().c_str(), id, ORQ_NAME_LENGTH), orq_Success);
        for (int v = firstImages; v < images; ++v)
            ASSERT_EQ(s_api->addImage(0, pictures[v].toStdWString().c_str()), orq_Success);
        EXPECT_EQ(MeasureWithGui(id, orq_UserInterfaceMode_Minimal,
                                 orq_MeasureFlag_NoAdditionalImages | orq_MeasureFlag_CloseAfterMeasurement |
                                     orq_MeasureFlag_SkipProjectDialog | orq_MeasureFlag_Silent |
                                     orq_MeasureFlag_KeepPointAssignment),
                  orq_Success);
        out->now = OrqShippedScene::PointsOf(*s_api, id);
        EXPECT_EQ(s_api->close(id), orq_Success);
        out->nowDots = LifeDotsOfTargets(out->file, s_dir->filePath(tag));
    }

    static QTemporaryDir* s_dir;
    static sLifeApi* s_api;
    static std::wstring* s_template;
    static OrqShippedScene::sScene* s_scene;
    static int s_points;
};

QTemporaryDir* ProjectLifeTest::s_dir = nullptr;
sLifeApi* ProjectLifeTest::s_api = nullptr;
std::wstring* ProjectLifeTest::s_template = nullptr;
OrqShippedScene::sScene* ProjectLifeTest::s_scene = nullptr;
int ProjectLifeTest::s_points = 0;

// A new process that loads a project file and says how many points it holds.
TEST(ProjectLifeChild, CountPoints)
{
    const QString file = QString::fromLocal8Bit(qgetenv("ORQ_LIFE_CHILD_FILE"));
    if (file.isEmpty())
        GTEST_SKIP() << "run by ProjectLifeTest only";
    QTemporaryDir* dir = nullptr;
    sLifeApi* api = nullptr;
    ASSERT_NO_FATAL_FAILURE(OrqShippedScene::StartLibrary(&dir, &api));
    wchar_t id[ORQ_NAME_LENGTH] = {0};
    int points = -1;
    if (api->load(file.toStdWString().c_str(), id, ORQ_NAME_LENGTH) == orq_Success) {
        void* handle = nullptr;
        unsigned count = 0;
        if (api->open(id, orq_OpenRead, &handle) == orq_Success && api->pointCount(handle, &count, 0) == orq_Success) {
            std::vector<sORQ_Point> all(count);
            if (count && api->points(handle, all.data(), count, orq_PointType_All) == orq_Success) {
                points = int(count);
                for (const sORQ_Point& p : all)
                    if (p.iValidValues & orq_ValidCoordinate)
                        std::printf("life-child-point %d %.17g %.17g %.17g\n", p.iNum, p.dX, p.dY, p.dZ);
            } else if (!count) {
                points = 0;
            }
        }
        if (handle)
            api->closeHandle(handle);
    }
    std::printf("life-child-points %d\n", points);
    std::fflush(stdout);
    OrqShippedScene::StopLibrary(&dir, &api);
}

// A second host on the project: a new process of this program that loads
// the project file where it lies, deletes the points `numbers` and releases
// the library without closing the project. The delete's answer, or below 0
// when the process did not answer.
int LifeSecondHostDeletes(const QString& file, const std::vector<unsigned>& numbers)
{
    QStringList list;
    for (unsigned n : numbers)
        list << QString::number(n);
    QProcessEnvironment env = OrqChildProcess::Environment();
    env.insert("ORQ_LIFE_CHILD_FILE", file);
    env.insert("ORQ_LIFE_CHILD_DELETE", list.join(','));
    bool ended = false;
    const QString out = OrqChildProcess::RunMerged("ProjectLifeChild.DeletePoints", env, 300000, &ended);
    if (!ended)
        return -2;
    const QRegularExpressionMatch m = QRegularExpression("life-child-deleted (-?\\d+)").match(out);
    return m.hasMatch() ? m.captured(1).toInt() : -3;
}

TEST(ProjectLifeChild, DeletePoints)
{
    const QString file = QString::fromLocal8Bit(qgetenv("ORQ_LIFE_CHILD_FILE"));
    const QString numbers = QString::fromLocal8Bit(qgetenv("ORQ_LIFE_CHILD_DELETE"));
    if (file.isEmpty() || numbers.isEmpty())
        GTEST_SKIP() << "run by ProjectLifeTest only";
    QTemporaryDir* dir = nullptr;
    sLifeApi* api = nullptr;
    ASSERT_NO_FATAL_FAILURE(OrqShippedScene::StartLibrary(&dir, &api));
    std::vector<unsigned> gone;
    for (const QString& n : numbers.split(','))
        gone.push_back(n.toUInt());
    wchar_t id[ORQ_NAME_LENGTH] = {0};
    int answer = -1;
    void* handle = nullptr;
    if (api->load(file.toStdWString().c_str(), id, ORQ_NAME_LENGTH) == orq_Success &&
        api->open(id, orq_OpenReadWrite, &handle) == orq_Success) {
        answer = api->deletePoints(handle, gone.data(), unsigned(gone.size()));
        api->closeHandle(handle);
    }
    std::printf("life-child-deleted %d\n", answer);
    std::fflush(stdout);
    OrqShippedScene::StopLibrary(&dir, &api);
}

// One row per thing a user does to a measured project; each row works on a
// copy of the project of its own.
TEST_F(ProjectLifeTest, WhatAUserDoesToAMeasuredProject)
{
    struct sRow {
        const char* name;
        std::function<void(const QString& row)> run;
    };
    const int nothingNew = orq_MeasureFlag_NoAdditionalImages | orq_MeasureFlag_CloseAfterMeasurement |
                           orq_MeasureFlag_SkipProjectDialog | orq_MeasureFlag_Silent;
    const std::vector<sRow> rows = {
        // Opened again and measured with nothing new: the points stay, the
        // call answers success, and the file holds them for the next process.
        {"nothing new, minimal", [&](const QString& row) {
             QString file;
             wchar_t id[ORQ_NAME_LENGTH] = {0};
             ASSERT_NO_FATAL_FAILURE(LoadCopy(row, &file, id));
             EXPECT_EQ(MeasureWithGui(id, orq_UserInterfaceMode_Minimal, nothingNew), orq_Success);
             EXPECT_EQ(PointCount(id), s_points);
             EXPECT_EQ(s_api->close(id), orq_Success);
             EXPECT_EQ(PointsInANewProcess(file), s_points);
         }},
        {"nothing new, every image again, advanced", [&](const QString& row) {
             QString file;
             wchar_t id[ORQ_NAME_LENGTH] = {0};
             ASSERT_NO_FATAL_FAILURE(LoadCopy(row, &file, id));
             EXPECT_EQ(MeasureWithGui(id, orq_UserInterfaceMode_Advanced,
                                      nothingNew | orq_MeasureFlag_ReMeasureAllImages |
                                          orq_MeasureFlag_ReOrientAllImages),
                       orq_Success);
             EXPECT_GE(PointCount(id), s_points);
             EXPECT_EQ(s_api->close(id), orq_Success);
             EXPECT_GE(PointsInANewProcess(file), s_points);
         }},
        // Adjusted again without the point assignment (the redo dialog's
        // choice), nothing new: the images keep their orientations, the
        // points their numbers, and the run succeeds; points the host
        // deleted first stay deleted.
        {"nothing new, without the assignment", [&](const QString& row) {
             QString file;
             wchar_t id[ORQ_NAME_LENGTH] = {0};
             ASSERT_NO_FATAL_FAILURE(LoadCopy(row, &file, id));
             const tLifePoints before = OrqShippedScene::PointsOf(*s_api, id);
             EXPECT_EQ(MeasureWithGui(id, orq_UserInterfaceMode_Minimal, nothingNew | orq_MeasureFlag_NoPointAssignment),
                       orq_Success);
             const tLifePoints after = OrqShippedScene::PointsOf(*s_api, id);
             EXPECT_EQ(after.size(), before.size());
             for (const auto& [number, xyz] : before) {
                 const auto again = after.find(number);
                 ASSERT_NE(again, after.end()) << "point " << number;
                 for (int c = 0; c < 3; ++c)
                     EXPECT_NEAR(again->second[std::size_t(c)], xyz[std::size_t(c)], 0.01) << "point " << number;
             }
             EXPECT_EQ(s_api->close(id), orq_Success);
         }},
        {"deleted points, then without the assignment", [&](const QString& row) {
             QString file;
             wchar_t id[ORQ_NAME_LENGTH] = {0};
             ASSERT_NO_FATAL_FAILURE(LoadCopy(row, &file, id));
             std::vector<unsigned> numbers;
             for (const auto& [number, xyz] : OrqShippedScene::PointsOf(*s_api, id))
                 if (number >= 10000 && numbers.size() < std::size_t(kLifeDeleted))
                     numbers.push_back(unsigned(number));
             ASSERT_EQ(numbers.size(), std::size_t(kLifeDeleted));
             void* handle = nullptr;
             ASSERT_EQ(s_api->open(id, orq_OpenReadWrite, &handle), orq_Success);
             EXPECT_EQ(s_api->deletePoints(handle, numbers.data(), unsigned(numbers.size())), orq_Success);
             EXPECT_EQ(s_api->closeHandle(handle), orq_Success);
             EXPECT_EQ(MeasureWithGui(id, orq_UserInterfaceMode_Minimal, nothingNew | orq_MeasureFlag_NoPointAssignment),
                       orq_Success);
             const tLifePoints after = OrqShippedScene::PointsOf(*s_api, id);
             EXPECT_EQ(int(after.size()), s_points - kLifeDeleted);
             for (unsigned n : numbers)
                 EXPECT_EQ(after.count(int(n)), 0u) << "point " << n << " is back";
             EXPECT_EQ(s_api->close(id), orq_Success);
             EXPECT_EQ(PointsInANewProcess(file), s_points - kLifeDeleted);
         }},
        // Measured again when the project's copy of a photograph no longer
        // reads whole: the run fails, says so, and the project keeps its
        // points, in memory and in its file.
        {"a run that fails keeps the results", [&](const QString& row) {
             QString file;
             wchar_t id[ORQ_NAME_LENGTH] = {0};
             ASSERT_NO_FATAL_FAILURE(LoadCopy(row, &file, id));
             ASSERT_TRUE(OrqShippedScene::CutFirstCopy(file));
             const QByteArray saved = OrqHostFiles::Bytes(file);
             EXPECT_EQ(MeasureWithGui(id, orq_UserInterfaceMode_Minimal,
                                      nothingNew | orq_MeasureFlag_ReMeasureAllImages),
                       orq_Failed);
             EXPECT_EQ(PointCount(id), s_points);
             EXPECT_TRUE(OrqHostFiles::Bytes(file) == saved) << "the project file was written over";
             EXPECT_TRUE(OrqHostFiles::LogWith("keeps its results from before the run").contains("image 1"));
             EXPECT_EQ(s_api->close(id), orq_Success);
             EXPECT_EQ(PointsInANewProcess(file), s_points);
         }},
        // An image added, measured with the flags of "New images only" and a
        // template that leaves the choice to them: the images measured
        // before are not read again (image 1's copy no longer reads whole).
        {"new images only", [&](const QString& row) {
             QString file;
             wchar_t id[ORQ_NAME_LENGTH] = {0};
             ASSERT_NO_FATAL_FAILURE(LoadCopy(row, &file, id));
             ASSERT_TRUE(OrqShippedScene::CutFirstCopy(file));
             ASSERT_EQ(s_api->addImage(0, Original(kLifeImages).toStdWString().c_str()), orq_Success);
             EXPECT_EQ(MeasureWithGui(id, orq_UserInterfaceMode_Minimal, nothingNew), orq_Success);
             EXPECT_EQ(ImageCount(id), kLifeFirstImages + 1);
             EXPECT_GE(PointCount(id), s_points);
             EXPECT_EQ(s_api->close(id), orq_Success);
         }},
        // The project's copy of image 1 removed and the user's photograph
        // replaced by another of the same size: closing refuses to take that
        // file as image 1 and names it; the photograph as it was added is
        // taken again.
        {"a removed copy and a changed original", [&](const QString& row) {
             QString file;
             wchar_t id[ORQ_NAME_LENGTH] = {0};
             ASSERT_NO_FATAL_FAILURE(LoadCopy(row, &file, id));
             const QString copy = QFileInfo(file).path() + "/img/1.pgm";
             const QByteArray saved = OrqHostFiles::Bytes(file);
             ASSERT_TRUE(QFile::remove(copy));
             ASSERT_TRUE(OrqHostFiles::Write(Original(1), OrqHostFiles::Bytes(SceneImage(kLifeImages))));
             EXPECT_EQ(s_api->close(id), orq_Failed);
             EXPECT_FALSE(QFileInfo::exists(copy));
             EXPECT_TRUE(OrqHostFiles::Bytes(file) == saved) << "the project file was written over";
             EXPECT_TRUE(OrqHostFiles::LogWith("is no longer the file that was added")
                             .contains("view_01.pgm is no longer the file that was added"));
             ASSERT_TRUE(OrqHostFiles::Write(Original(1), OrqHostFiles::Bytes(SceneImage(1))));
             EXPECT_EQ(s_api->close(id), orq_Success);
             EXPECT_TRUE(OrqHostFiles::Bytes(copy) == OrqHostFiles::Bytes(SceneImage(1)));
         }},
        // The project's copy of image 1 removed, the photograph it was made
        // from unchanged: a run that measures every image again reads that
        // photograph, as closing would take it again, and the run's save
        // makes the copy anew.
        {"a removed copy, measured again", [&](const QString& row) {
             QString file;
             wchar_t id[ORQ_NAME_LENGTH] = {0};
             ASSERT_NO_FATAL_FAILURE(LoadCopy(row, &file, id));
             const QString copy = QFileInfo(file).path() + "/img/1.pgm";
             ASSERT_TRUE(QFile::remove(copy));
             EXPECT_EQ(MeasureWithGui(id, orq_UserInterfaceMode_Minimal,
                                      nothingNew | orq_MeasureFlag_ReMeasureAllImages),
                       orq_Success);
             EXPECT_GE(PointCount(id), s_points);
             EXPECT_TRUE(OrqHostFiles::Bytes(copy) == OrqHostFiles::Bytes(SceneImage(1)));
             EXPECT_EQ(s_api->close(id), orq_Success);
         }},
        // The project's copy of image 1 and the photograph it was made from
        // both gone (the project moved without its img folder, the card
        // formatted): the load says so, naming the image and the file; the
        // points stay, and the close, which loses nothing more, answers
        // success.
        {"a lost photograph", [&](const QString& row) {
             QString file;
             wchar_t id[ORQ_NAME_LENGTH] = {0};
             ASSERT_NO_FATAL_FAILURE(LoadCopy(row, &file, id));
             EXPECT_EQ(s_api->close(id), orq_Success);
             ASSERT_TRUE(QFile::remove(QFileInfo(file).path() + "/img/1.pgm"));
             struct sPutBack {
                 QString aside;
                 ~sPutBack() { QFile::rename(aside, Original(1)); }
             } putBack{Original(1) + ".aside"};
             ASSERT_TRUE(QFile::rename(Original(1), putBack.aside));
             ASSERT_EQ(s_api->load(file.toStdWString().c_str(), id, ORQ_NAME_LENGTH), orq_Success);
             EXPECT_EQ(PointCount(id), s_points);
             const QString lost = "image 1 (view_01.pgm): the project holds no copy of its file, and " + Original(1) +
                                  " does not read: it cannot be measured again, shown or exported";
             EXPECT_TRUE(OrqHostFiles::LogWith("Project_LoadMeasurement: " + file + ": " + lost)
                             .contains("Project_LoadMeasurement: " + file + ": " + lost));
             EXPECT_EQ(s_api->close(id), orq_Success);
         }},
        // Points deleted, then the host dies before closing: a new process
        // finds them deleted.
        {"deleted points without a close", [&](const QString& row) {
             QString file;
             wchar_t id[ORQ_NAME_LENGTH] = {0};
             ASSERT_NO_FATAL_FAILURE(LoadCopy(row, &file, id));
             void* handle = nullptr;
             ASSERT_EQ(s_api->open(id, orq_OpenReadWrite, &handle), orq_Success);
             std::vector<sORQ_Point> points(static_cast<std::size_t>(s_points));
             std::memset(points.data(), 0, sizeof(sORQ_Point) * points.size());
             EXPECT_EQ(s_api->points(handle, points.data(), unsigned(s_points), orq_PointType_All), orq_Success);
             std::vector<unsigned> numbers;
             for (int k = 0; k < kLifeDeleted; ++k)
                 numbers.push_back(unsigned(points[std::size_t(k)].iNum));
             EXPECT_EQ(s_api->deletePoints(handle, numbers.data(), unsigned(numbers.size())), orq_Success);
             EXPECT_EQ(s_api->closeHandle(handle), orq_Success);
             EXPECT_EQ(PointsInANewProcess(file), s_points - kLifeDeleted);
             EXPECT_EQ(s_api->close(id), orq_Success);
         }},
        // Two hosts hold the project loaded at once, and the second deletes
        // points. This host's own change and its close would write its older
        // project over the second host's file: both are refused with the
        // reason and the file keeps the second host's work. Started again,
        // this host loads that and changes and closes it as before.
        {"a second host saved the project meanwhile", [&](const QString& row) {
             QString file;
             wchar_t id[ORQ_NAME_LENGTH] = {0};
             ASSERT_NO_FATAL_FAILURE(LoadCopy(row, &file, id));
             std::vector<unsigned> numbers;
             for (const auto& [number, xyz] : OrqShippedScene::PointsOf(*s_api, id))
                 if (number >= 10000 && numbers.size() < 10)
                     numbers.push_back(unsigned(number));
             ASSERT_EQ(numbers.size(), 10u);
             const std::vector<unsigned> theirs(numbers.begin(), numbers.begin() + 5);
             std::vector<unsigned> ours(numbers.begin() + 5, numbers.end());
             ASSERT_EQ(LifeSecondHostDeletes(file, theirs), orq_Success);
             ASSERT_EQ(PointsInANewProcess(file), s_points - 5);
             const QByteArray theirFile = OrqHostFiles::Bytes(file);
             void* handle = nullptr;
             ASSERT_EQ(s_api->open(id, orq_OpenReadWrite, &handle), orq_Success);
             EXPECT_EQ(s_api->deletePoints(handle, ours.data(), unsigned(ours.size())), orq_Failed);
             EXPECT_EQ(s_api->closeHandle(handle), orq_Success);
             const QString why = file + " was changed by another program (a second host that loaded the same project)";
             EXPECT_TRUE(OrqHostFiles::LogWith(why).contains(why)) << why.toStdString();
             EXPECT_EQ(PointCount(id), s_points) << "the refused delete stays in this host";
             const int from = OrqHostFiles::LogWith("").size();
             EXPECT_EQ(s_api->close(id), orq_Failed);
             EXPECT_TRUE(OrqHostFiles::LogWith(why, from).contains(why));
             EXPECT_TRUE(OrqHostFiles::Bytes(file) == theirFile) << "the second host's project was written over";

             while (s_api->isInitialized() == orq_Success)
                 s_api->release();
             ASSERT_EQ(s_api->init(1), orq_Success);
             ASSERT_EQ(s_api->setProjectDirectory(s_dir->filePath("projects").toStdWString().c_str()), orq_Success);
             ASSERT_EQ(s_api->load(file.toStdWString().c_str(), id, ORQ_NAME_LENGTH), orq_Success);
             EXPECT_EQ(PointCount(id), s_points - 5);
             ASSERT_EQ(s_api->open(id, orq_OpenReadWrite, &handle), orq_Success);
             EXPECT_EQ(s_api->deletePoints(handle, ours.data(), unsigned(ours.size())), orq_Success);
             EXPECT_EQ(s_api->closeHandle(handle), orq_Success);
             EXPECT_EQ(s_api->close(id), orq_Success);
             EXPECT_EQ(PointsInANewProcess(file), s_points - 10);
         }},
        // A photograph turned a quarter is refused with the reason.
        {"a turned photograph", [&](const QString& row) {
             const QString turned = s_dir->filePath("rows/" + row + "_turned.pgm");
             QDir().mkpath(QFileInfo(turned).path());
             ASSERT_TRUE(QImage(SceneImage(1)).transformed(QTransform().rotate(90)).save(turned, "PGM"));
             ASSERT_EQ(QImage(turned).width(), 3000);
             ASSERT_EQ(s_api->useTemplate(s_template->c_str(), true), orq_Success);
             ASSERT_EQ(s_api->setName(L"Turned", 1), orq_Success);
             ASSERT_EQ(s_api->addImage(0, turned.toStdWString().c_str()), orq_Success);
             for (int v = 2; v <= kLifeFirstImages; ++v)
                 ASSERT_EQ(s_api->addImage(0, Original(v).toStdWString().c_str()), orq_Success);
             wchar_t id[ORQ_NAME_LENGTH] = {0};
             EXPECT_EQ(s_api->start(id, ORQ_NAME_LENGTH, orq_MeasureFlag_Silent), orq_Failed);
             EXPECT_TRUE(OrqHostFiles::LogWith("turned a quarter").contains(turned + ": resolution does not fit the camera"));
             EXPECT_FALSE(QFileInfo::exists(s_dir->filePath("projects/Turned")));
         }},
        // The same photograph added twice would count its rays twice: the
        // start is refused, naming it and the image it is already.
        {"the same photograph twice", [&](const QString&) {
             ASSERT_EQ(s_api->useTemplate(s_template->c_str(), true), orq_Success);
             ASSERT_EQ(s_api->setName(L"Twice", 1), orq_Success);
             for (int v : {1, 2, 3, 2})
                 ASSERT_EQ(s_api->addImage(0, Original(v).toStdWString().c_str()), orq_Success);
             wchar_t id[ORQ_NAME_LENGTH] = {0};
             EXPECT_EQ(s_api->start(id, ORQ_NAME_LENGTH, orq_MeasureFlag_Silent), orq_Failed);
             const QString line = Original(2) + ": the photograph is image 2 of the project already";
             EXPECT_TRUE(OrqHostFiles::LogWith(line).contains(line)) << line.toStdString();
             EXPECT_FALSE(QFileInfo::exists(s_dir->filePath("projects/Twice")));
         }},
        // A template record left all zero switches every stage off: the
        // start is refused, naming the switches.
        {"an all-zero template", [&](const QString&) {
             sORQ_TemplateSettings zero;
             std::memset(&zero, 0, sizeof zero);
             std::wstring templateId;
             ASSERT_NO_FATAL_FAILURE(OrqShippedScene::CreateComponents(s_api->components, *s_scene, &templateId, zero));
             ASSERT_EQ(s_api->useTemplate(templateId.c_str(), true), orq_Success);
             ASSERT_EQ(s_api->setName(L"Zero", 1), orq_Success);
             for (int v = 1; v <= kLifeFirstImages; ++v)
                 ASSERT_EQ(s_api->addImage(0, Original(v).toStdWString().c_str()), orq_Success);
             wchar_t id[ORQ_NAME_LENGTH] = {0};
             EXPECT_EQ(s_api->start(id, ORQ_NAME_LENGTH, orq_MeasureFlag_Silent), orq_Failed);
             EXPECT_TRUE(OrqHostFiles::LogWith("switch off every stage").contains("\"Image measurement\""));
             EXPECT_FALSE(QFileInfo::exists(s_dir->filePath("projects/Zero")));
         }},
    };
    for (const sRow& row : rows) {
        SCOPED_TRACE(row.name);
        row.run(QString(row.name).replace(QRegularExpression("[^a-z]+"), "-"));
    }
}


// Further runs with the assignment kept: the fifth photograph added (or
// not), then an image deleted from the project, then its photograph added
// back. Every point keeps its number where it stood, and no target is
// measured twice as two points on one spot. Of the first four images
// alone, deleting the fourth takes points seen in it and one other image
// only: that run fails and the project keeps its points from before.
TEST_F(ProjectLifeTest, ImagesAddedDeletedAndAddedBackKeepEveryNumber)
{
    const int kept = orq_MeasureFlag_NoAdditionalImages | orq_MeasureFlag_CloseAfterMeasurement |
                     orq_MeasureFlag_SkipProjectDialog | orq_MeasureFlag_Silent | orq_MeasureFlag_KeepPointAssignment;
    struct sCase {
        bool fifth;     // the fifth photograph added first
        int deleted;    // the image deleted then
        int deletedRun; // the answer of the run after the deletion
    };
    for (const sCase& c : {sCase{true, kLifeImages, orq_Success}, sCase{true, kLifeFirstImages, orq_Success},
                           sCase{false, kLifeFirstImages, orq_Failed}}) {
        SCOPED_TRACE("image " + std::to_string(c.deleted) + " deleted" + (c.fifth ? " after the fifth was added" : ""));
        QString file;
        wchar_t id[ORQ_NAME_LENGTH] = {0};
        ASSERT_NO_FATAL_FAILURE(
            LoadCopy(QString("added-deleted-added-%1-%2").arg(c.fifth).arg(c.deleted), &file, id));
        const tLifePoints first = OrqShippedScene::PointsOf(*s_api, id);
        const auto spacing = LifeClosestPair(first);
        const auto keeps = [&](const tLifePoints& before, const tLifePoints& now, const char* step) {
            int lost = 0, moved = 0;
            for (const auto& [number, xyz] : before) {
                const auto same = now.find(number);
                if (same == now.end())
                    ++lost;
                else if (std::hypot(same->second[0] - xyz[0], same->second[1] - xyz[1], same->second[2] - xyz[2]) >
                         0.5)
                    ++moved;
            }
            EXPECT_EQ(lost, 0) << step << ": of " << before.size();
            EXPECT_EQ(moved, 0) << step;
            const auto closest = LifeClosestPair(now);
            EXPECT_GT(closest.first, spacing.first / 2)
                << step << ": points " << closest.second.first << " and " << closest.second.second;
            std::printf("image %d deleted, %s: %zu points, the closest %.3f mm apart (%.3f first)\n", c.deleted, step,
                        now.size(), closest.first, spacing.first);
        };

        const int images = kLifeFirstImages + (c.fifth ? 1 : 0);
        if (c.fifth) {
            ASSERT_EQ(s_api->addImage(0, Original(kLifeImages).toStdWString().c_str()), orq_Success);
            EXPECT_EQ(MeasureWithGui(id, orq_UserInterfaceMode_Minimal, kept), orq_Success);
            EXPECT_EQ(ImageCount(id), images);
        }
        const tLifePoints added = OrqShippedScene::PointsOf(*s_api, id);
        keeps(first, added, "added");
        EXPECT_EQ(s_api->close(id), orq_Success);

        ASSERT_TRUE(OrqShippedScene::DeleteImageRowFromProjectFile(file, c.deleted));
        ASSERT_EQ(s_api->load(file.toStdWString().c_str(), id, ORQ_NAME_LENGTH), orq_Success);
        EXPECT_EQ(ImageCount(id), images - 1);
        EXPECT_EQ(MeasureWithGui(id, orq_UserInterfaceMode_Minimal, kept), c.deletedRun);
        keeps(added, OrqShippedScene::PointsOf(*s_api, id), "deleted");

        ASSERT_EQ(s_api->addImage(0, Original(c.deleted).toStdWString().c_str()), orq_Success);
        EXPECT_EQ(MeasureWithGui(id, orq_UserInterfaceMode_Minimal, kept), orq_Success);
        EXPECT_EQ(ImageCount(id), images);
        const tLifePoints back = OrqShippedScene::PointsOf(*s_api, id);
        keeps(added, back, "added back");
        EXPECT_EQ(back.size(), added.size());
        EXPECT_EQ(s_api->close(id), orq_Success);
        tLifePoints saved;
        EXPECT_EQ(LifeNewProcessPoints(file, &saved), int(back.size()));
        EXPECT_TRUE(saved == back) << "the next process does not read what the last run measured";
    }
}

// The fifth photograph added and measured, its image deleted from the
// project's list, and another photograph added (a blank wall): the new
// image is measured and exported from its own pixels, never from the copy
// the deleted image left in the project's folder under its number.
TEST_F(ProjectLifeTest, APhotographAddedAfterADeletedImageIsMeasuredFromItsOwnPixels)
{
    QString file;
    wchar_t id[ORQ_NAME_LENGTH] = {0};
    ASSERT_NO_FATAL_FAILURE(LoadCopy("deleted-then-another", &file, id));
    const int kept = orq_MeasureFlag_NoAdditionalImages | orq_MeasureFlag_CloseAfterMeasurement |
                     orq_MeasureFlag_SkipProjectDialog | orq_MeasureFlag_Silent | orq_MeasureFlag_KeepPointAssignment;
    ASSERT_EQ(s_api->addImage(0, Original(kLifeImages).toStdWString().c_str()), orq_Success);
    ASSERT_EQ(MeasureWithGui(id, orq_UserInterfaceMode_Minimal, kept), orq_Success);
    EXPECT_EQ(s_api->close(id), orq_Success);
    ASSERT_TRUE(OrqShippedScene::DeleteImageRowFromProjectFile(file, kLifeImages));
    const QString blank = s_dir->filePath("rows/deleted-then-another_wall.pgm");
    QImage wall(QImage(SceneImage(1)).size(), QImage::Format_Grayscale8);
    wall.fill(40);
    ASSERT_TRUE(wall.save(blank, "PGM"));
    ASSERT_EQ(s_api->load(file.toStdWString().c_str(), id, ORQ_NAME_LENGTH), orq_Success);
    ASSERT_EQ(s_api->addImage(0, blank.toStdWString().c_str()), orq_Success);
    // The blank wall shows no target: it stays unoriented.
    EXPECT_EQ(MeasureWithGui(id, orq_UserInterfaceMode_Minimal, kept), orq_Success);
    ASSERT_EQ(ImageCount(id), kLifeImages);
    void* handle = nullptr;
    ASSERT_EQ(s_api->open(id, orq_OpenRead, &handle), orq_Success);
    sORQ_6DoF pose;
    std::memset(&pose, 0, sizeof pose);
    EXPECT_EQ(s_api->eor(handle, &pose, kLifeImages - 1), orq_Success);
    EXPECT_FALSE(pose.iValidValues & 8) << "the blank wall was oriented";
    EXPECT_EQ(s_api->closeHandle(handle), orq_Success);
    const QString images = s_dir->filePath("rows/deleted-then-another_images");
    EXPECT_EQ(s_api->exportImages(id, images.toStdWString().c_str()), orq_Success);
    const auto exported = [&] {
        return QImage(images + "/deleted-then-another_wall.png").convertToFormat(QImage::Format_Grayscale8);
    };
    EXPECT_TRUE(exported() == wall) << QDir(images).entryList(QDir::Files).join(", ").toStdString();
    // Saved and loaded again, the project's copy is the wall's.
    EXPECT_EQ(s_api->close(id), orq_Success);
    ASSERT_EQ(s_api->load(file.toStdWString().c_str(), id, ORQ_NAME_LENGTH), orq_Success);
    QDir(images).removeRecursively();
    EXPECT_EQ(s_api->exportImages(id, images.toStdWString().c_str()), orq_Success);
    EXPECT_TRUE(exported() == wall);
    EXPECT_EQ(s_api->close(id), orq_Success);
}

// A further run whose added photograph cannot be taken: cut short, of
// another size, not a picture at all. The answer is no success, the log
// names the photograph and why, every point of the project stays under its
// number where it stood, and the project holds its images of before: once
// the photograph is whole and added again, the next run measures it.
TEST_F(ProjectLifeTest, AFurtherRunThatCannotTakeAnAddedPhotographKeepsThePoints)
{
    const int added = orq_MeasureFlag_NoAdditionalImages | orq_MeasureFlag_CloseAfterMeasurement |
                      orq_MeasureFlag_SkipProjectDialog | orq_MeasureFlag_Silent | orq_MeasureFlag_KeepPointAssignment;
    const QByteArray fifth = OrqHostFiles::Bytes(SceneImage(kLifeImages));
    struct sCase {
        const char* name;
        std::function<bool(const QString&)> write;
        const char* why; // the log's reason after the photograph's path; empty: unread when measured
    };
    const sCase cases[] = {
        {"cut short", [&](const QString& f) { return OrqHostFiles::Write(f, fifth.left(fifth.size() / 2)); }, ""},
        {"another size",
         [&](const QString& f) { return QImage(SceneImage(kLifeImages)).scaled(2000, 1500).save(f, "PGM"); },
         ": resolution does not fit the camera"},
        {"not a picture", [&](const QString& f) { return OrqHostFiles::Write(f, "P5 this is no picture\n"); }, ": cannot read image"},
    };
    for (const sCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString row = QString("unfit-") + QString(c.name).replace(' ', '-');
        QString file;
        wchar_t id[ORQ_NAME_LENGTH] = {0};
        ASSERT_NO_FATAL_FAILURE(LoadCopy(row, &file, id));
        const tLifePoints before = OrqShippedScene::PointsOf(*s_api, id);
        const QString photo = s_dir->filePath("rows/" + row + "_view_05.pgm");
        ASSERT_TRUE(c.write(photo));
        const int logBefore = OrqHostFiles::LogSize();
        s_api->addImage(0, photo.toStdWString().c_str());
        const int r = MeasureWithGui(id, orq_UserInterfaceMode_Minimal, added);
        EXPECT_NE(r, orq_Success);
        const tLifePoints after = OrqShippedScene::PointsOf(*s_api, id);
        EXPECT_EQ(after.size(), before.size());
        for (const auto& [number, xyz] : before) {
            const auto same = after.find(number);
            ASSERT_NE(same, after.end()) << "point " << number;
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(same->second[std::size_t(k)], xyz[std::size_t(k)], 0.01) << "point " << number;
        }
        const QString named = c.why[0] ? photo + c.why : QFileInfo(photo).fileName() + ") not measured: cannot read";
        const QString log = OrqHostFiles::LogWith(named, logBefore);
        EXPECT_TRUE(log.contains(named)) << log.right(3000).toStdString();
        EXPECT_EQ(ImageCount(id), kLifeFirstImages);
        EXPECT_TRUE(OrqHostFiles::Bytes(file).contains(QString("page \"Project_Images\" %1\n").arg(kLifeFirstImages).toUtf8()))
            << "the project file holds another image list";
        if (!c.why[0]) {
            const QString out = QFileInfo(photo).fileName() + "), added since the last run, is taken out of the project";
            EXPECT_TRUE(OrqHostFiles::LogWith(out, logBefore).contains(out)) << out.toStdString();
        }

        ASSERT_TRUE(OrqHostFiles::Write(photo, fifth));
        ASSERT_EQ(s_api->addImage(0, photo.toStdWString().c_str()), orq_Success);
        EXPECT_EQ(MeasureWithGui(id, orq_UserInterfaceMode_Minimal, added), orq_Success);
        EXPECT_EQ(ImageCount(id), kLifeFirstImages + 1);
        const tLifePoints whole = OrqShippedScene::PointsOf(*s_api, id);
        for (const auto& [number, xyz] : before) {
            const auto same = whole.find(number);
            ASSERT_NE(same, whole.end()) << "point " << number;
            EXPECT_LT(std::hypot(same->second[0] - xyz[0], same->second[1] - xyz[1], same->second[2] - xyz[2]), 0.5)
                << "point " << number;
        }
        EXPECT_EQ(s_api->close(id), orq_Success);
        EXPECT_EQ(LifeNewProcessPoints(file, nullptr), int(whole.size()));
    }
}

// A crowded plate (every second plain dot 3 to 7 mm beside another, every
// point in every image, the targets from observation files) measured in
// eight of its sixteen images, then the other eight added with the
// assignment kept and afresh. Every point of the first run is still
// there: under its number with the assignment kept, and no point is fused
// with its neighbour, moved onto it or doubled on one spot.
TEST_F(ProjectLifeTest, ACrowdedSceneWithImagesAddedKeepsEveryPointApart)
{
    constexpr int kCrowdImages = 16, kCrowdFirst = 8;
    tLifePoints truth;
    QStringList images;
    std::wstring templateId;
    ASSERT_NO_FATAL_FAILURE(LifeCrowdedPlate(s_api, s_dir->filePath("crowd"), kCrowdImages, "0.5", "11", &truth,
                                             &images, &templateId));
    tLifePoints first;
    ASSERT_NO_FATAL_FAILURE(LifeCrowdFirstRun(s_api, templateId, L"Crowd", images, kCrowdFirst, &first));
    wchar_t id[ORQ_NAME_LENGTH] = {0};
    ASSERT_TRUE(QDir().rename(s_dir->filePath("projects/Crowd"), s_dir->filePath("crowd-base")));
    const auto trueOf = [&](const std::array<double, 3>& xyz) { return LifeTrueNumber(truth, xyz); };
    std::map<int, int> firstTrue; // measured number -> true number
    for (const auto& [number, xyz] : first)
        firstTrue[number] = trueOf(xyz);
    std::printf("crowd, first run: %zu points of %zu, closest pair %.3f mm\n", first.size(), truth.size(),
                LifeClosestPair(first).first);

    const int added = orq_MeasureFlag_NoAdditionalImages | orq_MeasureFlag_CloseAfterMeasurement |
                      orq_MeasureFlag_SkipProjectDialog | orq_MeasureFlag_Silent;
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "assignment kept" : "assigned afresh");
        const QString folder = s_dir->filePath(QString("rows/crowd-") + (keep ? "kept" : "afresh") + "/Crowd");
        ASSERT_TRUE(OrqHostFiles::CopyFolder(s_dir->filePath("crowd-base"), folder));
        ASSERT_EQ(s_api->load((folder + "/Crowd.xpk").toStdWString().c_str(), id, ORQ_NAME_LENGTH), orq_Success);
        for (int v = kCrowdFirst; v < kCrowdImages; ++v)
            ASSERT_EQ(s_api->addImage(0, images[v].toStdWString().c_str()), orq_Success);
        EXPECT_EQ(MeasureWithGui(id, orq_UserInterfaceMode_Minimal,
                                 added | (keep ? orq_MeasureFlag_KeepPointAssignment : 0)),
                  orq_Success);
        EXPECT_EQ(ImageCount(id), kCrowdImages);
        const tLifePoints now = OrqShippedScene::PointsOf(*s_api, id);
        std::map<int, int> onTruth; // true number -> measured points on it
        int astray = 0;
        for (const auto& [number, xyz] : now) {
            const int t = trueOf(xyz);
            astray += t == 0;
            ++onTruth[t];
        }
        int doubled = 0, lost = 0, replaced = 0;
        for (const auto& [t, count] : onTruth)
            doubled += t && count > 1;
        for (const auto& [number, t] : firstTrue) {
            if (keep) {
                const auto same = now.find(number);
                if (same == now.end())
                    ++lost;
                else if (trueOf(same->second) != t)
                    ++replaced;
            } else if (t && !onTruth.count(t)) {
                ++lost;
            }
        }
        std::printf("crowd, %s: %zu points, %d astray, %d doubled, %d lost, %d on another point\n",
                    keep ? "kept" : "afresh", now.size(), astray, doubled, lost, replaced);
        EXPECT_EQ(astray, 0);
        EXPECT_EQ(doubled, 0);
        EXPECT_EQ(lost, 0);
        EXPECT_EQ(replaced, 0);
        EXPECT_GE(now.size(), first.size());
        EXPECT_EQ(s_api->close(id), orq_Success);
    }
}

// The same plate, noisier, measured in five of its sixteen images, then in
// all of them with the assignment made afresh: the run ends with more
// points than the project held, so its results stand, yet a point of the
// first run is no longer measured (a twin the fresh assignment could not
// tell from its neighbour), and nothing else in the run warns. The run does
// not pass plainly: the verdict is a warning and the protocol says how many
// and which, every first-run point whose dot no point stands on now among
// them, and besides them only points of the first run that stood on no dot.
TEST_F(ProjectLifeTest, AnAssignmentMadeAfreshNamesTheEarlierPointsItNoLongerMeasures)
{
    constexpr int kImages = 16, kFirst = 5;
    tLifePoints truth;
    QStringList images;
    std::wstring templateId;
    ASSERT_NO_FATAL_FAILURE(LifeCrowdedPlate(s_api, s_dir->filePath("crowd-afresh"), kImages, "0.8", "2", &truth,
                                             &images, &templateId));
    tLifePoints first;
    ASSERT_NO_FATAL_FAILURE(LifeCrowdFirstRun(s_api, templateId, L"Crowd afresh", images, kFirst, &first));
    wchar_t id[ORQ_NAME_LENGTH] = {0};
    const QString file = s_dir->filePath("projects/Crowd afresh/Crowd afresh.xpk");
    ASSERT_EQ(s_api->load(file.toStdWString().c_str(), id, ORQ_NAME_LENGTH), orq_Success);
    for (int v = kFirst; v < kImages; ++v)
        ASSERT_EQ(s_api->addImage(0, images[v].toStdWString().c_str()), orq_Success);
    EXPECT_EQ(MeasureWithGui(id, orq_UserInterfaceMode_Minimal,
                             orq_MeasureFlag_NoAdditionalImages | orq_MeasureFlag_CloseAfterMeasurement |
                                 orq_MeasureFlag_SkipProjectDialog | orq_MeasureFlag_Silent),
              orq_Success);
    const tLifePoints now = OrqShippedScene::PointsOf(*s_api, id);
    ASSERT_GT(now.size(), first.size());
    std::set<int> dotsNow, gone;
    for (const auto& [number, xyz] : now)
        dotsNow.insert(LifeTrueNumber(truth, xyz));
    for (const auto& [number, xyz] : first) {
        const int dot = LifeTrueNumber(truth, xyz);
        if (dot && !dotsNow.count(dot))
            gone.insert(number);
    }
    std::printf("crowd afresh: %zu points, then %zu; %zu dots of the first run without a point\n", first.size(),
                now.size(), gone.size());
    ASSERT_FALSE(gone.empty()) << "the scene no longer loses a point of the first run";

    void* handle = nullptr;
    ASSERT_EQ(s_api->open(id, orq_OpenRead, &handle), orq_Success);
    sORQ_MagicNumbers magic;
    std::memset(&magic, 0, sizeof magic);
    EXPECT_EQ(s_api->magic(handle, &magic), orq_Success);
    s_api->closeHandle(handle);
    EXPECT_EQ(magic.iOverallResults, orq_QualityState_PassedYellow);
    EXPECT_EQ(s_api->close(id), orq_Success);

    QFile project(file);
    ASSERT_TRUE(project.open(QIODevice::ReadOnly));
    const QString protocol = QString::fromUtf8(project.readAll());
    const QRegularExpressionMatch warning =
        QRegularExpression("Warning: (\\d+) of the (\\d+) points measured before this run (is|are) no longer measured "
                           "\\(the point assignment was made afresh[^)]*\\): ([0-9, ;()a-z]*)")
            .match(protocol);
    ASSERT_TRUE(warning.hasMatch()) << protocol.left(4000).toStdString();
    std::printf("%s\n", warning.captured(0).toStdString().c_str());
    EXPECT_EQ(warning.captured(2).toUInt(), first.size());
    std::set<int> named;
    for (const QString& n : warning.captured(4).remove(QRegularExpression("\\([a-z ]*\\)")).split(
             QRegularExpression("[,;] *"), Qt::SkipEmptyParts))
        named.insert(n.trimmed().toInt());
    EXPECT_EQ(int(named.size()), warning.captured(1).toInt()) << warning.captured(0).toStdString();
    for (const int number : gone)
        EXPECT_TRUE(named.count(number)) << "point " << number << " is not named: " << warning.captured(0).toStdString();
    for (const int number : named)
        EXPECT_TRUE(gone.count(number) || (first.count(number) && !LifeTrueNumber(truth, first.at(number))))
            << "point " << number << " is measured again or was no point of the first run";
    EXPECT_TRUE(protocol.contains("Result: passed with warnings")) << protocol.left(4000).toStdString();
}

// Weak first runs of a crowded plate (three of its sixteen images, noisy),
// then every image with the point assignment kept. The assignment of such
// a run gave a kept number the rays of the twin beside its dot, or the
// adjustment dropped its earlier rays for new ones; and an earlier number
// whose targets went to a point of another number was taken as measured.
// Now each number of the first run stands on the dot most of its targets
// showed (its dot as the observation files tell it: a point of three rays
// may lie a millimetre or more beside it), or it is no longer measured and
// the protocol names it, and the verdict is a warning.
TEST_F(ProjectLifeTest, AKeptAssignmentMovesNoEarlierNumberOntoAnotherDot)
{
    struct sWeakRun {
        const char* noise;
        const char* seed;
    };
    constexpr int kImages = 16, kFirst = 3;
    for (const sWeakRun& run : {sWeakRun{"1.0", "3"}, sWeakRun{"1.5", "2"}}) {
        SCOPED_TRACE(std::string("noise ") + run.noise + ", seed " + run.seed);
        const QString tag = QString("kept-%1-%2").arg(run.noise, run.seed);
        sKeptRerun rerun;
        ASSERT_NO_FATAL_FAILURE(KeptRerun(tag, run.noise, run.seed, kImages, kFirst, &rerun));
        const QString& file = rerun.file;
        const tLifePoints& truth = rerun.truth;
        const tLifePoints& first = rerun.first;
        const std::map<int, std::map<int, int>>& firstDots = rerun.firstDots;
        const tLifePoints& now = rerun.now;
        std::set<int> lost;
        int moved = 0;
        for (const auto& [number, xyz] : first) {
            const auto same = now.find(number);
            if (same == now.end()) {
                lost.insert(number);
                continue;
            }
            const int dot = LifeTrueNumber(truth, same->second);
            const auto was = firstDots.find(number);
            if (dot && was != firstDots.end() && dot != LifeMostOf(was->second)) {
                ++moved;
                ADD_FAILURE() << "point " << number << " moved from dot " << LifeMostOf(was->second) << " onto dot "
                              << dot;
            }
        }
        std::printf("kept, noise %s seed %s: %zu points, then %zu; %zu no longer measured, %d on another dot\n",
                    run.noise, run.seed, first.size(), now.size(), lost.size(), moved);
        ASSERT_FALSE(lost.empty()) << "the scene no longer loses a point of the first run";

        QFile project(file);
        ASSERT_TRUE(project.open(QIODevice::ReadOnly));
        const QString protocol = QString::fromUtf8(project.readAll());
        const QRegularExpressionMatch warning =
            QRegularExpression("Warning: (\\d+) of the (\\d+) points measured before this run (is|are) no longer "
                               "measured: ([0-9, ;()a-z]*)")
                .match(protocol);
        ASSERT_TRUE(warning.hasMatch()) << protocol.left(4000).toStdString();
        EXPECT_EQ(warning.captured(1).toUInt(), lost.size()) << warning.captured(0).toStdString();
        std::set<int> named;
        for (const QString& n : warning.captured(4).remove(QRegularExpression("\\([a-z ]*\\)")).split(
                 QRegularExpression("[,;] *"), Qt::SkipEmptyParts))
            named.insert(n.trimmed().toInt());
        EXPECT_EQ(named, lost) << warning.captured(0).toStdString();
        EXPECT_TRUE(protocol.contains("Result: passed with warnings"));
    }
}

// Weak first runs of a crowded plate (three or five of its sixteen
// images), then every image with the point assignment kept: a first-run
// point whose rays were all its dot's lay by them a millimetre or more off
// the dot, got none of the dot's targets in the images added and went once
// adjusted, named as no longer measured; or it took them, and the free
// targets of its twin beside it in most images made it go all the same.
// Or, measured from five images, two of its three earlier targets lay as
// near a free target of its twin once adjusted and were taken from it: on
// one of the targets that held it, it went on under another number, its
// own no longer measured; or left with fewer rays than a point needs, it
// went. Every such number is measured again, all of its targets its
// dot's; from three images it takes targets of the images added (from
// five, one that stays beside its twin's free targets may take none).
// Where the first run swapped two twins' targets in one image, the
// adjustment with the images added gives them back: every point then
// holds targets of one dot. And from three images at 1.5 pixels, a point
// whose three rays met nearer its twin's dot than its own took the twin's
// free targets of the images added (the twin, a point of the twin's
// targets in those three images alone, took none) and lay between the two
// dots; it takes its own dot's. And from five images at 1.5 pixels, twins
// that took each other's target in one image (three rays of its dot and
// one of the twin's each): one of them took the twin's targets of the
// images added and its number went over to the twin's dot, with its own
// three targets beside them. Every number still measured holds mostly
// targets of the dot most of its first targets showed.
TEST_F(ProjectLifeTest, AKeptAssignmentStillMeasuresEveryEarlierPointWhoseRaysWereRight)
{
    struct sWeakRun {
        const char* noise;
        const char* seed;
        int first;
        bool gains;      // every such point takes targets of the images added
        bool oneDotEach; // every point holds targets of one dot
    };
    constexpr int kImages = 16;
    for (const sWeakRun& run : {sWeakRun{"1.0", "2", 3, true, true}, sWeakRun{"1.5", "1", 5, false, false},
                                sWeakRun{"1.5", "2", 5, false, false}, sWeakRun{"1.0", "3", 5, true, false},
                                sWeakRun{"1.5", "1", 3, false, false}}) {
        SCOPED_TRACE(std::string("noise ") + run.noise + ", seed " + run.seed + ", first images " +
                     std::to_string(run.first));
        const QString tag = QString("kept-right-%1-%2-%3").arg(run.noise, run.seed).arg(run.first);
        sKeptRerun rerun;
        ASSERT_NO_FATAL_FAILURE(KeptRerun(tag, run.noise, run.seed, kImages, run.first, &rerun));
        const tLifePoints& first = rerun.first;
        const std::map<int, std::map<int, int>>& firstDots = rerun.firstDots;
        const tLifePoints& now = rerun.now;
        const std::map<int, std::map<int, int>>& nowDots = rerun.nowDots;
        int right = 0;
        for (const auto& [number, dots] : firstDots) {
            if (!first.count(number) || dots.size() != 1)
                continue;
            ++right;
            const auto same = now.find(number);
            if (same == now.end()) {
                ADD_FAILURE() << "point " << number << " of dot " << dots.begin()->first << " is no longer measured";
                continue;
            }
            const auto held = nowDots.find(number);
            ASSERT_NE(held, nowDots.end()) << "point " << number;
            for (const auto& [dot, count] : held->second)
                EXPECT_EQ(dot, dots.begin()->first)
                    << "point " << number << " holds " << count << " targets of another dot";
            int targets = 0;
            for (const auto& [dot, count] : held->second)
                targets += count;
            if (run.gains)
                EXPECT_GT(targets, dots.begin()->second) << "point " << number << " took no target of the images added";
        }
        for (const auto& [number, dots] : firstDots) {
            const auto held = nowDots.find(number);
            if (first.count(number) && now.count(number) && held != nowDots.end())
                EXPECT_EQ(LifeMostOf(held->second), LifeMostOf(dots))
                    << "point " << number << " went over to another dot";
        }
        std::printf("kept-right, noise %s seed %s: %zu points, then %zu; %d of the first run's with rays of one dot\n",
                    run.noise, run.seed, first.size(), now.size(), right);
        EXPECT_GT(right, 100);
        if (run.oneDotEach)
            for (const auto& [number, held] : nowDots)
                if (now.count(number))
                    EXPECT_EQ(held.size(), 1u) << "point " << number << " holds targets of " << held.size() << " dots";
    }
}

// A measured project read from a second host thread while a new project of
// the same photographs is measured: every read gives the loaded project's
// points as they were, and the new one measures every point of its own.
TEST_F(ProjectLifeTest, AProjectReadFromAnotherThreadDuringAMeasurementKeepsItsOwnPoints)
{
    QString file;
    wchar_t loaded[ORQ_NAME_LENGTH] = {0};
    ASSERT_NO_FATAL_FAILURE(LoadCopy("read-during-a-run", &file, loaded));
    const tLifePoints before = OrqShippedScene::PointsOf(*s_api, loaded);
    std::atomic<bool> ended{false};
    std::atomic<int> reads{0}, differing{0};
    std::thread reader([&] {
        s_api->threadInit();
        // At least one read after the run has ended, whenever it ends.
        for (bool last = false; !last;) {
            last = ended.load();
            differing += OrqShippedScene::PointsOf(*s_api, loaded) == before ? 0 : 1;
            ++reads;
        }
        s_api->threadRelease();
    });
    ASSERT_EQ(s_api->useTemplate(s_template->c_str(), true), orq_Success);
    ASSERT_EQ(s_api->setName(L"Life beside", 1), orq_Success);
    for (int v = 1; v <= kLifeFirstImages; ++v)
        ASSERT_EQ(s_api->addImage(0, Original(v).toStdWString().c_str()), orq_Success);
    wchar_t id[ORQ_NAME_LENGTH] = {0};
    EXPECT_EQ(s_api->start(id, ORQ_NAME_LENGTH, orq_MeasureFlag_Silent), orq_Success);
    EXPECT_EQ(s_api->wait(id, 600000), orq_Success);
    ended = true;
    reader.join();
    std::printf("%d reads of the loaded project during the run\n", reads.load());
    EXPECT_EQ(differing.load(), 0) << "of " << reads.load() << " reads";
    EXPECT_EQ(PointCount(id), s_points);
    EXPECT_TRUE(OrqShippedScene::PointsOf(*s_api, loaded) == before);
    EXPECT_EQ(s_api->close(id), orq_Success);
    EXPECT_EQ(s_api->close(loaded), orq_Success);
}

// The catalogue's camera changed between two runs (another principal
// distance, as a user types a new calibration in): the measured project
// goes on with its own camera, so a further run with an image added keeps
// every point where it stood; a new project takes the changed camera.
TEST_F(ProjectLifeTest, ACameraChangedInTheCatalogueLeavesAMeasuredProjectItsOwn)
{
    QString file;
    wchar_t id[ORQ_NAME_LENGTH] = {0};
    ASSERT_NO_FATAL_FAILURE(LoadCopy("camera-changed", &file, id));
    const tLifePoints before = OrqShippedScene::PointsOf(*s_api, id);
    const auto ckOf = [&](const wchar_t* measurement) {
        void* handle = nullptr;
        sORQ_Camera c;
        std::memset(&c, 0, sizeof c);
        EXPECT_EQ(s_api->open(measurement, orq_OpenRead, &handle), orq_Success);
        EXPECT_EQ(s_api->projectIor(handle, &c, 0), orq_Success);
        s_api->closeHandle(handle);
        return std::fabs(c.dCK);
    };
    const double ck = ckOf(id);
    cLifeCatalogueCk catalogue(s_api);
    ASSERT_NO_FATAL_FAILURE(catalogue.Change());

    ASSERT_EQ(s_api->addImage(0, Original(kLifeImages).toStdWString().c_str()), orq_Success);
    EXPECT_EQ(MeasureWithGui(id, orq_UserInterfaceMode_Minimal,
                             orq_MeasureFlag_NoAdditionalImages | orq_MeasureFlag_CloseAfterMeasurement |
                                 orq_MeasureFlag_SkipProjectDialog | orq_MeasureFlag_Silent |
                                 orq_MeasureFlag_KeepPointAssignment),
              orq_Success);
    EXPECT_NEAR(ckOf(id), ck, 0.1);
    const tLifePoints after = OrqShippedScene::PointsOf(*s_api, id);
    EXPECT_EQ(after.size(), before.size());
    int moved = 0;
    for (const auto& [number, xyz] : before) {
        const auto same = after.find(number);
        ASSERT_NE(same, after.end()) << "point " << number;
        moved += std::hypot(same->second[0] - xyz[0], same->second[1] - xyz[1], same->second[2] - xyz[2]) > 0.05;
    }
    EXPECT_EQ(moved, 0);
    EXPECT_EQ(s_api->close(id), orq_Success);

    ASSERT_EQ(s_api->useTemplate(s_template->c_str(), true), orq_Success);
    ASSERT_EQ(s_api->setName(L"Camera changed", 1), orq_Success);
    for (int v = 1; v <= kLifeFirstImages; ++v)
        ASSERT_EQ(s_api->addImage(0, Original(v).toStdWString().c_str()), orq_Success);
    wchar_t fresh[ORQ_NAME_LENGTH] = {0};
    ASSERT_EQ(s_api->start(fresh, ORQ_NAME_LENGTH, orq_MeasureFlag_Silent), orq_Success);
    s_api->wait(fresh, 600000);
    EXPECT_NEAR(ckOf(fresh), ck + 2.0, 0.1);
    EXPECT_EQ(s_api->close(fresh), orq_Success);
}

// The catalogue's camera changed after the measurement: the project answers
// the camera its measurement started with, also from its file loaded again,
// while its calibrated camera stays what the adjustment estimated. A project
// file of a version that kept no starting camera still loads and answers
// from the catalogue as it is now.
TEST_F(ProjectLifeTest, TheCameraAMeasurementStartedWithOutlivesAChangedCatalogue)
{
    QString file;
    wchar_t id[ORQ_NAME_LENGTH] = {0};
    ASSERT_NO_FATAL_FAILURE(LoadCopy("starting-camera", &file, id));
    const QString earlier = s_dir->filePath("rows/starting-camera-earlier/Life");
    ASSERT_TRUE(OrqHostFiles::CopyFolder(s_dir->filePath("base/Life"), earlier));
    ASSERT_TRUE(LifeStripCameraColumns(earlier + "/Life.xpk", 15));
    const auto expectSame = [](const sORQ_Camera& a, const sORQ_Camera& b, const char* what) {
        EXPECT_EQ(QString::fromWCharArray(a.sName), QString::fromWCharArray(b.sName)) << what;
        EXPECT_EQ(a.dCK, b.dCK) << what;
        EXPECT_EQ(a.cDistortion.dXh, b.cDistortion.dXh) << what;
        EXPECT_EQ(a.cDistortion.dA1, b.cDistortion.dA1) << what;
        EXPECT_EQ(a.cDistortion.dC2, b.cDistortion.dC2) << what;
        EXPECT_EQ(a.iResolutionX, b.iResolutionX) << what;
        EXPECT_EQ(a.dSensorHeight, b.dSensorHeight) << what;
    };
    const sORQ_Camera started = ProjectCamera(id, false);
    const sORQ_Camera calibrated = ProjectCamera(id, true);
    ASSERT_GT(std::fabs(started.dCK), 1.0);
    cLifeCatalogueCk catalogue(s_api);
    ASSERT_NO_FATAL_FAILURE(catalogue.Change());
    expectSame(ProjectCamera(id, false), started, "loaded");
    expectSame(ProjectCamera(id, true), calibrated, "calibrated, loaded");
    EXPECT_EQ(s_api->close(id), orq_Success);
    ASSERT_EQ(s_api->load(file.toStdWString().c_str(), id, ORQ_NAME_LENGTH), orq_Success);
    expectSame(ProjectCamera(id, false), started, "loaded again");
    expectSame(ProjectCamera(id, true), calibrated, "calibrated, loaded again");
    EXPECT_EQ(s_api->close(id), orq_Success);

    ASSERT_EQ(s_api->load((earlier + "/Life.xpk").toStdWString().c_str(), id, ORQ_NAME_LENGTH), orq_Success);
    EXPECT_EQ(PointCount(id), s_points);
    EXPECT_NEAR(std::fabs(ProjectCamera(id, false).dCK), std::fabs(started.dCK) + 2.0, 1e-9);
    expectSame(ProjectCamera(id, true), calibrated, "calibrated, earlier file");
    EXPECT_EQ(s_api->close(id), orq_Success);
}

// The catalogue camera's lock flags turned the other way after the
// measurement: the project answers the flags its measurement started with,
// and a further run adjusts the parameters they free, as the bundle
// protocol in its file says, not those the catalogue frees now. A project
// file of a version that kept no flags answers the catalogue's.
TEST_F(ProjectLifeTest, TheLockFlagsAMeasurementStartedWithOutliveAChangedCatalogue)
{
    QString file;
    wchar_t id[ORQ_NAME_LENGTH] = {0};
    ASSERT_NO_FATAL_FAILURE(LoadCopy("starting-locks", &file, id));
    const QString earlier = s_dir->filePath("rows/starting-locks-earlier/Life");
    ASSERT_TRUE(OrqHostFiles::CopyFolder(s_dir->filePath("base/Life"), earlier));
    ASSERT_TRUE(LifeStripCameraColumns(earlier + "/Life.xpk", 1));
    const auto flagsOf = [&](const wchar_t* measurement, bool calibrated) {
        sORQ_Camera c = ProjectCamera(measurement, calibrated);
        std::array<bool, 10> flags{};
        const std::array<bool*, 10> of = LifeCalibrateFlags(&c);
        for (std::size_t k = 0; k < flags.size(); ++k)
            flags[k] = *of[k];
        return flags;
    };
    std::array<bool, 10> flipped = flagsOf(id, false);
    const std::array<bool, 10> started = flipped;
    for (bool& f : flipped)
        f = !f;
    cLifeCatalogueCk catalogue(s_api);
    ASSERT_NO_FATAL_FAILURE(catalogue.Change(true));
    EXPECT_TRUE(flagsOf(id, false) == started);
    EXPECT_TRUE(flagsOf(id, true) == started);

    EXPECT_EQ(MeasureWithGui(id, orq_UserInterfaceMode_Minimal,
                             orq_MeasureFlag_NoAdditionalImages | orq_MeasureFlag_CloseAfterMeasurement |
                                 orq_MeasureFlag_SkipProjectDialog | orq_MeasureFlag_Silent |
                                 orq_MeasureFlag_KeepPointAssignment),
              orq_Success);
    const QByteArray saved = OrqHostFiles::Bytes(file);
    const int camera = saved.lastIndexOf("Camera 1:\\n");
    ASSERT_GE(camera, 0) << "no camera in the bundle protocol";
    static const char* names[10] = {"ck", "Xh", "Yh", "A1", "A2", "A3", "B1", "B2", "C1", "C2"};
    for (int k = 0; k < 10; ++k) {
        const int at = saved.indexOf(QByteArray("  ") + names[k] + " = ", camera);
        ASSERT_GE(at, 0) << names[k];
        const QByteArray line = saved.mid(at, saved.indexOf("\\n", at) - at);
        EXPECT_EQ(line.contains("(fixed)"), !started[std::size_t(k)]) << line.toStdString();
    }
    EXPECT_EQ(s_api->close(id), orq_Success);

    ASSERT_EQ(s_api->load((earlier + "/Life.xpk").toStdWString().c_str(), id, ORQ_NAME_LENGTH), orq_Success);
    EXPECT_TRUE(flagsOf(id, false) == flipped);
    EXPECT_TRUE(flagsOf(id, true) == flipped);
    EXPECT_EQ(s_api->close(id), orq_Success);
}

// The project's copy of image 1 removed and the user's photograph replaced
// by another (a camera's next file of the same name): the exports refuse to
// take that file as image 1, name it and write nothing; with the photograph
// back they take it.
TEST_F(ProjectLifeTest, ExportsTakeNoOtherPhotographForALostCopy)
{
    const QString row = "exports-of-a-lost-copy";
    QString file;
    wchar_t id[ORQ_NAME_LENGTH] = {0};
    ASSERT_NO_FATAL_FAILURE(LoadCopy(row, &file, id));
    ASSERT_TRUE(QFile::remove(QFileInfo(file).path() + "/img/1.pgm"));
    // The other tests take the photograph as it was.
    struct sPutBack {
        ~sPutBack() { OrqHostFiles::Write(Original(1), OrqHostFiles::Bytes(SceneImage(1))); }
    } putBack;
    ASSERT_TRUE(OrqHostFiles::Write(Original(1), OrqHostFiles::Bytes(SceneImage(kLifeImages))));
    const QString images = s_dir->filePath("rows/" + row + "_images");
    const QString xpk = s_dir->filePath("rows/" + row + ".xpk");
    EXPECT_NE(s_api->exportImages(id, images.toStdWString().c_str()), orq_Success);
    EXPECT_TRUE(QDir(images).entryList(QDir::Files).isEmpty());
    EXPECT_NE(s_api->exportXpk(id, xpk.toStdWString().c_str()), orq_Success);
    EXPECT_FALSE(QFileInfo::exists(xpk));
    const QString refused = "Project_Export: the kernel refused (image ";
    const QString why = Original(1) + " is no longer the file that was added";
    const QString log = OrqHostFiles::LogWith("(changed since)): nothing written");
    EXPECT_GE(log.count(QRegularExpression(QRegularExpression::escape(refused) + "[^\n]*" +
                                           QRegularExpression::escape(why))),
              2);
    ASSERT_TRUE(OrqHostFiles::Write(Original(1), OrqHostFiles::Bytes(SceneImage(1))));
    EXPECT_EQ(s_api->exportImages(id, images.toStdWString().c_str()), orq_Success);
    EXPECT_TRUE(QImage(images + "/view_01.png").convertToFormat(QImage::Format_Grayscale8) ==
                QImage(SceneImage(1)).convertToFormat(QImage::Format_Grayscale8));
    EXPECT_EQ(s_api->close(id), orq_Success);
}

// Photograph 1 as cameras and their software write it: colour or grey, 8 or
// 16 bits, strips or tiles, LZW or deflate, PNG, and the pixels of a camera
// held upright as the sensor read them with the turn in a tag (a TIFF's
// Orientation, a JPEG's EXIF orientation 6). The pixels are measured as
// they lie, as the camera's interior orientation describes them: every
// image is oriented, and a file that holds the PGM's values (16 bits: each
// times 257) gives its points.
TEST_F(ProjectLifeTest, PhotographsAsCamerasWriteThemAreMeasuredAsTheyLie)
{
    const QString folder = s_dir->filePath("rows/as-cameras-write");
    ASSERT_TRUE(QDir().mkpath(folder));
    const auto tiff = [&](const sLifeTiff& layout) {
        return [layout](const QString& f) { return LifeWriteTiff(QImage(SceneImage(1)), layout, f); };
    };
    const auto rgb = [](int orientation) {
        sLifeTiff t;
        t.samples = 3;
        t.orientation = orientation;
        return t;
    };
    sLifeTiff tiled16;
    tiled16.bits = 16;
    tiled16.scale = 257;
    tiled16.compression = COMPRESSION_ADOBE_DEFLATE;
    tiled16.tile = 256;
    sLifeTiff big16;
    big16.bits = 16;
    big16.scale = 257;
    big16.bigEndian = true;
    sLifeTiff rgb16 = rgb(ORIENTATION_TOPLEFT);
    rgb16.bits = 16;
    rgb16.scale = 257;
    struct sCase {
        const char* name;
        std::function<bool(const QString&)> write;
        const char* suffix;
        bool sameValues;
    };
    const sCase cases[] = {
        {"RGB TIFF, Orientation 6", tiff(rgb(ORIENTATION_RIGHTTOP)), ".tif", true},
        {"RGB TIFF, Orientation 8", tiff(rgb(ORIENTATION_LEFTBOT)), ".tif", true},
        {"JPEG, EXIF orientation 6", [&](const QString& f) { return LifeWriteTaggedJpeg(QImage(SceneImage(1)), 6, f); },
         ".jpg", false},
        {"grey TIFF, 16 bits, deflate, tiles", tiff(tiled16), ".tif", true},
        {"RGB TIFF, 16 bits", tiff(rgb16), ".tif", true},
        {"grey TIFF, 16 bits, big-endian", tiff(big16), ".tif", true},
        {"grey PGM, 16 bits",
         [&](const QString& f) {
             const QImage grey = QImage(SceneImage(1)).convertToFormat(QImage::Format_Grayscale8);
             QByteArray pgm = QString("P5\n%1 %2\n65535\n").arg(grey.width()).arg(grey.height()).toLatin1();
             for (int y = 0; y < grey.height(); ++y)
                 for (int x = 0; x < grey.width(); ++x)
                     pgm.append(char(grey.constScanLine(y)[x])).append(char(grey.constScanLine(y)[x]));
             return OrqHostFiles::Write(f, pgm);
         },
         ".pgm", true},
        {"grey PNG, 16 bits",
         [&](const QString& f) {
             QImage wide = QImage(SceneImage(1)).convertToFormat(QImage::Format_Grayscale16);
             return wide.save(f, "PNG");
         },
         ".png", true},
    };
    int project = 0;
    for (const sCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString photo = folder + QString("/view_01_%1").arg(++project) + c.suffix;
        ASSERT_TRUE(c.write(photo));
        const std::wstring name = L"As written " + std::to_wstring(project);
        ASSERT_EQ(s_api->useTemplate(s_template->c_str(), true), orq_Success);
        ASSERT_EQ(s_api->setName(name.c_str(), 1), orq_Success);
        ASSERT_EQ(s_api->addImage(0, photo.toStdWString().c_str()), orq_Success);
        for (int v = 2; v <= kLifeFirstImages; ++v)
            ASSERT_EQ(s_api->addImage(0, Original(v).toStdWString().c_str()), orq_Success);
        wchar_t id[ORQ_NAME_LENGTH] = {0};
        ASSERT_EQ(s_api->start(id, ORQ_NAME_LENGTH, orq_MeasureFlag_Silent), orq_Success);
        EXPECT_EQ(s_api->wait(id, 600000), orq_Success);
        void* handle = nullptr;
        ASSERT_EQ(s_api->open(id, orq_OpenRead, &handle), orq_Success);
        for (int image = 0; image < kLifeFirstImages; ++image) {
            sORQ_6DoF pose;
            std::memset(&pose, 0, sizeof pose);
            EXPECT_EQ(s_api->eor(handle, &pose, image), orq_Success);
            EXPECT_TRUE(pose.iValidValues & 8) << "image " << image << " is not oriented";
        }
        EXPECT_EQ(s_api->closeHandle(handle), orq_Success);
        std::printf("%s: %d points (%d from the PGM)\n", c.name, PointCount(id), s_points);
        if (c.sameValues)
            EXPECT_EQ(PointCount(id), s_points);
        else
            EXPECT_GE(PointCount(id), s_points * 9 / 10);
        EXPECT_EQ(s_api->close(id), orq_Success);
    }
}

// Reference point and camera files as editors, spreadsheets and other tools
// write them: CRLF line ends, a UTF-8 byte order mark, tabs or several
// spaces between the fields, no newline after the last line, comment and
// blank lines. Each is taken with every value, or refused as a whole with
// the file and the reader's reason (its line) in the log, leaving no item.
TEST_F(ProjectLifeTest, ReferenceAndCameraFilesAsOtherToolsWriteThem)
{
    const QString folder = s_dir->filePath("rows/foreign-files");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QByteArray bom = "\xEF\xBB\xBF";
    const auto crlf = [](QByteArray b) { return b.replace("\n", "\r\n"); };
    const auto utf16 = [](const QByteArray& b) {
        QByteArray out("\xFF\xFE", 2);
        for (char c : b)
            out.append(c).append('\0');
        return out;
    };
    struct sFile {
        const char* name;
        int kind, format;
        QByteArray bytes;
        const char* refused; // the reason the log gives; null when taken
    };
    const QByteArray points = "2 -0.2 -0.1216 -0.3116\n9 573.9863 -0.0574 -0.0261\n16 329.0058 89.8159 -0.2374\n";
    const QByteArray camera = "ZEPH-IOR 1\nname = \"panel camera\"\nresolution_x = 2000\nresolution_y = 1333\n"
                              "sensor_width = 23.5\nsensor_height = 15.66275\nck = 24.5\nxh = 0.012\n";
    const int ref = orq_Cmp_Reference, cam = orq_Cmp_Camera, obc = orq_FormatOBC, ocn = orq_FormatOCN,
              ior = orq_FormatIOR;
    const std::vector<sFile> files = {
        {"points", ref, obc, points, nullptr},
        {"points crlf", ref, obc, crlf(points), nullptr},
        {"points bom", ref, obc, bom + points, nullptr},
        {"points bom crlf comment", ref, obc, bom + crlf("# exported\n" + points), nullptr},
        {"points tabs", ref, obc, QByteArray(points).replace(' ', '\t'), nullptr},
        {"points spaces no newline", ref, obc,
         "  2   -0.2  -0.1216 -0.3116  \n\t9 573.9863    -0.0574 -0.0261\n16 329.0058 89.8159 -0.2374", nullptr},
        {"points comments", ref, obc, "# number X Y Z\n\n   # indented\n" + points + "\n# end\n", nullptr},
        {"points decimal comma", ref, obc, "2 -0,2 -0,1216 -0,3116\n", "line 1: bad number '-0,2'"},
        {"points semicolons", ref, obc, "2;-0.2;-0.1216;-0.3116\n", "line 1: expected 4 or 7 fields, found 1"},
        {"points half a line", ref, obc, points + "17 12.5 3.0\n", "line 4: expected 4 or 7 fields, found 3"},
        {"points name column", ref, obc, "2 P2 -0.2 -0.1216 -0.3116\n", "line 1: expected 4 or 7 fields, found 5"},
        {"points trailing comment", ref, obc, "# X Y Z\n2 -0.2 -0.1216 -0.3116 # corner\n",
         "line 2: expected 4 or 7 fields, found 6"},
        {"points utf16", ref, obc, utf16(points), "the file holds NUL bytes (not a text file)"},
        {"names bom crlf", ref, ocn, bom + crlf(points), nullptr},
        {"names in a code page", ref, ocn, "P\xFC" + points.mid(1), "line 1: the point name is not UTF-8 text"},
        {"camera", cam, ior, camera, nullptr},
        {"camera crlf", cam, ior, crlf(camera), nullptr},
        {"camera bom", cam, ior, bom + camera, nullptr},
        {"camera bom crlf", cam, ior, bom + crlf(camera), nullptr},
        {"camera tabs no newline", cam, ior, QByteArray(camera).replace(" = ", "\t=\t").chopped(1), nullptr},
        {"camera spaced header comments", cam, ior, "# panel\n\nZEPH-IOR 1  \n# values\n" + camera.mid(11), nullptr},
        {"camera decimal comma", cam, ior, QByteArray(camera).replace("24.5", "24,5"), "line 7: bad value for 'ck'"},
        {"camera unit after value", cam, ior, QByteArray(camera).replace("24.5", "24.5 mm"),
         "line 7: expected one value"},
        {"camera unknown key", cam, ior, camera + "focal_length = 24\n", "line 9: unknown key 'focal_length'"},
        {"camera name in a code page", cam, ior, QByteArray(camera).replace("panel camera", "Kamera \xFC"),
         "line 2: the value of 'name' is not UTF-8 text"},
        {"camera name unquoted", cam, ior, QByteArray(camera).replace("\"panel camera\"", "panel"),
         "line 2: bad value for 'name' (a text goes in double quotes)"},
    };
    for (const sFile& f : files) {
        SCOPED_TRACE(f.name);
        const QString file = folder + "/" + QString(f.name).replace(' ', '-') +
                             (f.format == obc ? ".obc" : f.format == ocn ? ".ocn" : ".ior");
        ASSERT_TRUE(OrqHostFiles::Write(file, f.bytes));
        unsigned before = 0;
        ASSERT_EQ(s_api->itemCount(f.kind, &before), orq_Success);
        wchar_t id[ORQ_NAME_LENGTH] = {0};
        const int r = s_api->import(f.kind, L"", file.toStdWString().c_str(), f.format, id, ORQ_NAME_LENGTH);
        unsigned after = 0;
        ASSERT_EQ(s_api->itemCount(f.kind, &after), orq_Success);
        if (f.refused) {
            EXPECT_EQ(r, orq_InputInvalid);
            EXPECT_EQ(after, before) << "a refused file left an item";
            const QString line = "Components_Import: the kernel did not import " + file + " (not a file of the format: " +
                                 f.refused + ")";
            EXPECT_TRUE(OrqHostFiles::LogWith(line).contains(line)) << line.toStdString();
            continue;
        }
        EXPECT_EQ(r, orq_Success);
        if (r != orq_Success)
            continue;
        EXPECT_EQ(after, before + 1);
        void* handle = nullptr;
        ASSERT_EQ(s_api->open(id, orq_OpenRead, &handle), orq_Success);
        if (f.kind == ref) {
            sORQ_Point read[4];
            std::memset(read, 0, sizeof read);
            sORQ_Reference reference;
            std::memset(&reference, 0, sizeof reference);
            reference.uPointCapacity = 4;
            reference.pPoints = read;
            EXPECT_EQ(s_api->referenceData(handle, &reference), orq_Success);
            const double expected[3][4] = {
                {2, -0.2, -0.1216, -0.3116}, {9, 573.9863, -0.0574, -0.0261}, {16, 329.0058, 89.8159, -0.2374}};
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(read[k].iNum, int(expected[k][0])) << k;
                EXPECT_EQ(read[k].dX, expected[k][1]) << k;
                EXPECT_EQ(read[k].dY, expected[k][2]) << k;
                EXPECT_EQ(read[k].dZ, expected[k][3]) << k;
            }
            EXPECT_EQ(read[3].iNum, 0) << "a fourth point";
        } else {
            sORQ_Camera c;
            std::memset(&c, 0, sizeof c);
            EXPECT_EQ(s_api->cameraData(handle, &c), orq_Success);
            EXPECT_EQ(QString::fromWCharArray(c.sName), "panel camera");
            EXPECT_EQ(c.iResolutionX, 2000);
            EXPECT_EQ(c.iResolutionY, 1333);
            EXPECT_EQ(c.dSensorWidth, 23.5);
            EXPECT_EQ(c.dSensorHeight, 15.66275);
            EXPECT_EQ(std::fabs(c.dCK), 24.5);
            EXPECT_EQ(c.cDistortion.dXh, 0.012);
        }
        EXPECT_EQ(s_api->closeHandle(handle), orq_Success);
    }
}

// --- real photographs over a project's life -------------------------------------

constexpr int kPanelFirstImages = 10; // of the 19; the others are added later

// The real panel's photographs (testdata/real-panel: 19 photographs of 73
// coded targets and 166 plain dots, LZW TIFF as the camera software wrote
// them), ten measured in a first session and saved; the library then
// released and started again, as the host's next session.
class RealPanelLifeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!qEnvironmentVariableIsEmpty("ORQ_LIFE_CHILD_FILE"))
            return;
        ASSERT_NO_FATAL_FAILURE(OrqShippedScene::StartLibrary(&s_dir, &s_api));
        sORQ_TemplateSettings settings;
        s_template = new std::wstring;
        ASSERT_NO_FATAL_FAILURE(OrqRealPanel::CreateTemplate(*s_api, 0, s_template, &settings));
        s_firstUncoded = settings.iFirstUncodedPointNumber;
        s_images = new QStringList;
        ASSERT_NO_FATAL_FAILURE(OrqRealPanel::Images(s_images));

        wchar_t id[ORQ_NAME_LENGTH] = {0};
        ASSERT_EQ(s_api->useTemplate(s_template->c_str(), true), orq_Success);
        ASSERT_EQ(s_api->setName(L"Panel", 1), orq_Success);
        for (int k = 0; k < kPanelFirstImages; ++k)
            ASSERT_EQ(s_api->addImage(0, (*s_images)[k].toStdWString().c_str()), orq_Success);
        ASSERT_EQ(s_api->start(id, ORQ_NAME_LENGTH, orq_MeasureFlag_Silent), orq_Success);
        ASSERT_EQ(s_api->wait(id, -1), orq_Success);
        s_first = new tLifePoints(Points(id));
        ASSERT_GT(s_first->size(), 100u);
        ASSERT_EQ(s_api->close(id), orq_Success);
        ASSERT_TRUE(QDir().mkpath(s_dir->filePath("base")));
        ASSERT_TRUE(QDir().rename(s_dir->filePath("projects/Panel"), s_dir->filePath("base/Panel")));

        // The next session.
        while (s_api->isInitialized() == orq_Success)
            s_api->release();
        ASSERT_EQ(s_api->init(1), orq_Success);
        ASSERT_EQ(s_api->setProjectDirectory(s_dir->filePath("projects").toStdWString().c_str()), orq_Success);
    }
    static void TearDownTestSuite()
    {
        delete s_first;
        s_first = nullptr;
        delete s_images;
        s_images = nullptr;
        delete s_template;
        s_template = nullptr;
        OrqShippedScene::StopLibrary(&s_dir, &s_api);
    }
    void SetUp() override
    {
        if (!qEnvironmentVariableIsEmpty("ORQ_LIFE_CHILD_FILE"))
            GTEST_SKIP() << "the child process runs its own test only";
        if (!s_api || !s_first)
            GTEST_SKIP() << "no measured project";
    }

    // The points of the loaded measurement id with a coordinate.
    static tLifePoints Points(const wchar_t* id)
    {
        return OrqShippedScene::PointsOf(*s_api, id, OrqShippedScene::ePointsOf::WithCoordinate);
    }
    static double Distance(const std::array<double, 3>& a, const std::array<double, 3>& b)
    {
        return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
    }

    static QTemporaryDir* s_dir;
    static sLifeApi* s_api;
    static std::wstring* s_template;
    static QStringList* s_images;
    static tLifePoints* s_first;
    static int s_firstUncoded;
};

QTemporaryDir* RealPanelLifeTest::s_dir = nullptr;
sLifeApi* RealPanelLifeTest::s_api = nullptr;
std::wstring* RealPanelLifeTest::s_template = nullptr;
QStringList* RealPanelLifeTest::s_images = nullptr;
tLifePoints* RealPanelLifeTest::s_first = nullptr;
int RealPanelLifeTest::s_firstUncoded = 0;

// The first session's project opened in the next one, the other nine
// photographs added and measured (new images only), with the assignment
// kept and afresh. The call answers success; every point of the first run
// is still there where it was (an adjustment of more images moves it by
// hundredths of a millimetre, a point given another's targets by the dots'
// spacing, centimetres): the coded ones under their codes, the uncoded ones
// under their numbers when the assignment is kept, and nothing is
// renumbered onto another's place. A new process reads the run's results
// from the file before the session closes it.
TEST_F(RealPanelLifeTest, ImagesAddedInALaterSessionKeepEveryEarlierPoint)
{
    constexpr double kMovedMm = 0.5;
    struct sCase {
        const char* name;
        int flags;
    };
    const int added = orq_MeasureFlag_NoAdditionalImages | orq_MeasureFlag_CloseAfterMeasurement |
                      orq_MeasureFlag_SkipProjectDialog | orq_MeasureFlag_Silent;
    for (const sCase& c : {sCase{"assignment kept", added | orq_MeasureFlag_KeepPointAssignment},
                           sCase{"assigned afresh", added},
                           sCase{"every image again, assignment kept",
                                 added | orq_MeasureFlag_KeepPointAssignment | orq_MeasureFlag_ReMeasureAllImages |
                                     orq_MeasureFlag_ReOrientAllImages}}) {
        SCOPED_TRACE(c.name);
        const QString folder = s_dir->filePath(QString("rows/") + QString(c.name).replace(' ', '-') + "/Panel");
        ASSERT_TRUE(OrqHostFiles::CopyFolder(s_dir->filePath("base/Panel"), folder));
        const QString file = folder + "/Panel.xpk";
        wchar_t id[ORQ_NAME_LENGTH] = {0};
        ASSERT_EQ(s_api->load(file.toStdWString().c_str(), id, ORQ_NAME_LENGTH), orq_Success);
        ASSERT_EQ(Points(id), *s_first) << "the saved project does not read back as it was measured";
        // With the assignment kept the user adds the whole folder again:
        // the ten photographs of the project are refused by name.
        const bool kept = (c.flags & orq_MeasureFlag_KeepPointAssignment) != 0;
        const bool folderAgain = kept && !(c.flags & orq_MeasureFlag_ReMeasureAllImages);
        for (int k = folderAgain ? 0 : kPanelFirstImages; k < s_images->size(); ++k)
            ASSERT_EQ(s_api->addImage(0, (*s_images)[k].toStdWString().c_str()), orq_Success);
        OrqDialogScript::cScript safety({{[] { return false; }, [] {}}}, kLifeGuiLimitMs);
        EXPECT_EQ(s_api->measureWithGui(id, ORQ_NAME_LENGTH, orq_UserInterfaceMode_Minimal, c.flags, nullptr),
                  orq_Success);
        void* handle = nullptr;
        ASSERT_EQ(s_api->open(id, orq_OpenRead, &handle), orq_Success);
        unsigned images = 0;
        EXPECT_EQ(s_api->imageCount(handle, &images), orq_Success);
        EXPECT_EQ(images, 19u);
        int oriented = 0;
        for (unsigned i = 0; i < images; ++i) {
            sORQ_6DoF pose;
            std::memset(&pose, 0, sizeof pose);
            EXPECT_EQ(s_api->eor(handle, &pose, int(i)), orq_Success);
            oriented += (pose.iValidValues & 8) ? 1 : 0;
        }
        EXPECT_EQ(s_api->closeHandle(handle), orq_Success);
        EXPECT_EQ(oriented, 19);

        if (folderAgain) {
            const QString log = OrqHostFiles::LogWith((*s_images)[kPanelFirstImages - 1] + ": the photograph is image");
            for (int k = 0; k < kPanelFirstImages; ++k) {
                const QString refused = (*s_images)[k] + ": the photograph is image " + QString::number(k + 1) +
                                        " of the project already";
                EXPECT_TRUE(log.contains(refused)) << refused.toStdString();
            }
            EXPECT_TRUE(log.contains("AddImages(0): not every photograph was added ("));
        }
        const tLifePoints now = Points(id);
        int lost = 0, moved = 0, highest = 0;
        double largest = 0;
        for (const auto& [number, xyz] : *s_first) {
            highest = std::max(highest, number);
            const auto same = now.find(number);
            if (number < s_firstUncoded || kept) {
                // Under its number: a coded point's is its code.
                if (same == now.end())
                    ++lost;
                else if (Distance(same->second, xyz) > kMovedMm)
                    ++moved;
                if (same != now.end())
                    largest = std::max(largest, Distance(same->second, xyz));
                continue;
            }
            // Assigned afresh: a point of its own still stands there.
            bool found = false;
            for (const auto& [n, at] : now)
                found = found || (n >= s_firstUncoded && Distance(at, xyz) <= kMovedMm);
            lost += found ? 0 : 1;
        }
        EXPECT_EQ(lost, 0) << "of " << s_first->size() << " points of the first run";
        EXPECT_EQ(moved, 0) << "points of the first run now stand elsewhere";
        if (kept) {
            // The points only the added images make are numbered past the
            // highest, never onto a number of the first run.
            int added = 0;
            for (const auto& [number, xyz] : now)
                if (!s_first->count(number) && number >= s_firstUncoded) {
                    ++added;
                    EXPECT_GT(number, highest);
                }
            std::printf("real panel, %s: %zu points after the first run, %zu now (%d new uncoded), "
                        "the first run's moved by %.3f mm at most\n",
                        c.name, s_first->size(), now.size(), added, largest);
        }
        EXPECT_GE(now.size(), s_first->size());
        // The file holds the run's results once the call returns: a host
        // that dies now loses nothing.
        tLifePoints saved;
        EXPECT_GE(LifeNewProcessPoints(file, &saved), int(now.size()));
        EXPECT_TRUE(saved == now) << "the next process does not read what the session measured";
        EXPECT_EQ(s_api->close(id), orq_Success);
    }
}

// The panel measured in two halves (the first session's ten photographs,
// the other nine added in the next with the assignment kept) comes out as
// one run of all nineteen does: as many points, each where that run has
// it, and an adjustment of the same quality.
TEST_F(RealPanelLifeTest, TwoHalvesMeasureAsOneRunOfAllPhotographs)
{
    wchar_t whole[ORQ_NAME_LENGTH] = {0};
    ASSERT_EQ(s_api->useTemplate(s_template->c_str(), true), orq_Success);
    ASSERT_EQ(s_api->setName(L"Panel whole", 1), orq_Success);
    for (const QString& image : *s_images)
        ASSERT_EQ(s_api->addImage(0, image.toStdWString().c_str()), orq_Success);
    ASSERT_EQ(s_api->start(whole, ORQ_NAME_LENGTH, orq_MeasureFlag_Silent), orq_Success);
    ASSERT_EQ(s_api->wait(whole, -1), orq_Success);

    const QString folder = s_dir->filePath("rows/two-halves/Panel");
    ASSERT_TRUE(OrqHostFiles::CopyFolder(s_dir->filePath("base/Panel"), folder));
    wchar_t halves[ORQ_NAME_LENGTH] = {0};
    ASSERT_EQ(s_api->load((folder + "/Panel.xpk").toStdWString().c_str(), halves, ORQ_NAME_LENGTH), orq_Success);
    for (int k = kPanelFirstImages; k < s_images->size(); ++k)
        ASSERT_EQ(s_api->addImage(0, (*s_images)[k].toStdWString().c_str()), orq_Success);
    OrqDialogScript::cScript safety({{[] { return false; }, [] {}}}, kLifeGuiLimitMs);
    EXPECT_EQ(s_api->measureWithGui(halves, ORQ_NAME_LENGTH, orq_UserInterfaceMode_Minimal,
                                    orq_MeasureFlag_NoAdditionalImages | orq_MeasureFlag_CloseAfterMeasurement |
                                        orq_MeasureFlag_SkipProjectDialog | orq_MeasureFlag_Silent |
                                        orq_MeasureFlag_KeepPointAssignment,
                                    nullptr),
              orq_Success);

    const auto magic = [&](const wchar_t* id) {
        sORQ_MagicNumbers m;
        std::memset(&m, 0, sizeof m);
        void* handle = nullptr;
        EXPECT_EQ(s_api->open(id, orq_OpenRead, &handle), orq_Success);
        EXPECT_EQ(s_api->magic(handle, &m), orq_Success);
        s_api->closeHandle(handle);
        return m;
    };
    const tLifePoints one = Points(whole), two = Points(halves);
    const sORQ_MagicNumbers oneM = magic(whole), twoM = magic(halves);
    // Each point of the one run against the nearest of the two halves:
    // coded points under the same number.
    int missing = 0, renamed = 0;
    double largest = 0;
    for (const auto& [number, xyz] : one) {
        double nearest = 1e30;
        int at = 0;
        for (const auto& [n, other] : two)
            if (Distance(other, xyz) < nearest) {
                nearest = Distance(other, xyz);
                at = n;
            }
        missing += nearest > 0.5;
        renamed += nearest <= 0.5 && number < s_firstUncoded && at != number;
        largest = std::max(largest, nearest <= 0.5 ? nearest : 0.0);
    }
    std::printf("real panel, one run of 19: %zu points, sigma0 %.4f, overall %d; two halves: %zu points, sigma0 "
                "%.4f, overall %d; the one run's points %.3f mm from the halves' at most\n",
                one.size(), oneM.dBundleSigma0, oneM.iOverallResults, two.size(), twoM.dBundleSigma0,
                twoM.iOverallResults, largest);
    EXPECT_EQ(missing, 0) << "of the one run's " << one.size() << " points";
    EXPECT_EQ(renamed, 0);
    EXPECT_GE(two.size(), one.size());
    EXPECT_EQ(twoM.iOverallResults, oneM.iOverallResults);
    EXPECT_LT(twoM.dBundleSigma0, oneM.dBundleSigma0 * 1.2);
    EXPECT_EQ(s_api->close(halves), orq_Success);
    EXPECT_EQ(s_api->close(whole), orq_Success);
}

// A photograph of the panel as machine-vision and industrial cameras write
// it: 12-bit data in 16-bit samples (each 8-bit value times 16, at most
// 4080), with and without a MaxSampleValue of 4095, in a grey TIFF, an RGB
// TIFF with and without alpha, and grey and RGB PNG.
// It is read at its 12 bits, not as a photograph four stops under: the
// first session measured with it in place of photograph 1 gives every
// point of the 8-bit photographs, every image oriented, and the log says
// which depth was taken.
TEST_F(RealPanelLifeTest, TwelveBitPhotographsAreReadAtTheirDepth)
{
    const QImage first = LifeReadGreyTiff(s_images->first());
    ASSERT_FALSE(first.isNull());
    int brightest = 0;
    for (int y = 0; y < first.height(); ++y)
        for (int x = 0; x < first.width(); ++x)
            brightest = std::max(brightest, int(first.constScanLine(y)[x]));
    const QString byItsSamples =
        QString("read as 12-bit data in 16-bit samples (its largest sample is %1, below 4096)").arg(brightest * 16);
    sLifeTiff twelve;
    twelve.bits = 16;
    twelve.scale = 16;
    sLifeTiff tagged = twelve;
    tagged.maxSample = 4095;
    sLifeTiff colour = twelve;
    colour.samples = 3;
    sLifeTiff withAlpha = twelve;
    withAlpha.samples = 4;
    struct sCase {
        const char* name;
        std::function<bool(const QString&)> write;
        const char* suffix;
        QString depth; // the log's word on the depth taken
    };
    const sCase cases[] = {
        {"grey TIFF, 12 bits in 16", [&](const QString& f) { return LifeWriteTiff(first, twelve, f); }, ".tif",
         byItsSamples},
        {"grey TIFF, 12 bits in 16, MaxSampleValue 4095",
         [&](const QString& f) { return LifeWriteTiff(first, tagged, f); }, ".tif",
         "read as 12-bit data in 16-bit samples (the TIFF's MaxSampleValue is 4095)"},
        {"RGB TIFF, 12 bits in 16", [&](const QString& f) { return LifeWriteTiff(first, colour, f); }, ".tif",
         byItsSamples},
        // An opaque 16-bit alpha beside the colour, as image editors keep
        // it, says nothing of the colour's depth.
        {"RGBA TIFF, 12 bits in 16", [&](const QString& f) { return LifeWriteTiff(first, withAlpha, f); }, ".tif",
         byItsSamples},
        {"RGB PNG, 12 bits in 16",
         [&](const QString& f) {
             QImage wide(first.size(), QImage::Format_RGBX64);
             for (int y = 0; y < first.height(); ++y)
                 for (int x = 0; x < first.width(); ++x) {
                     quint16* px = reinterpret_cast<quint16*>(wide.scanLine(y)) + 4 * x;
                     px[0] = px[1] = px[2] = quint16(first.constScanLine(y)[x] * 16);
                     px[3] = 65535;
                 }
             return wide.save(f, "PNG");
         },
         ".png", byItsSamples},
        {"grey PNG, 12 bits in 16",
         [&](const QString& f) {
             QImage wide(first.size(), QImage::Format_Grayscale16);
             for (int y = 0; y < first.height(); ++y)
                 for (int x = 0; x < first.width(); ++x)
                     reinterpret_cast<quint16*>(wide.scanLine(y))[x] = quint16(first.constScanLine(y)[x] * 16);
             return wide.save(f, "PNG");
         },
         ".png", byItsSamples},
    };
    const QString folder = s_dir->filePath("rows/twelve-bits");
    ASSERT_TRUE(QDir().mkpath(folder));
    int row = 0;
    for (const sCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int logBefore = OrqHostFiles::LogSize();
        const QString photo = folder + QString("/view_1_%1").arg(++row) + c.suffix;
        ASSERT_TRUE(c.write(photo));
        const std::wstring name = L"Twelve bits " + std::to_wstring(row);
        ASSERT_EQ(s_api->useTemplate(s_template->c_str(), true), orq_Success);
        ASSERT_EQ(s_api->setName(name.c_str(), 1), orq_Success);
        ASSERT_EQ(s_api->addImage(0, photo.toStdWString().c_str()), orq_Success);
        for (int k = 1; k < kPanelFirstImages; ++k)
            ASSERT_EQ(s_api->addImage(0, (*s_images)[k].toStdWString().c_str()), orq_Success);
        wchar_t id[ORQ_NAME_LENGTH] = {0};
        ASSERT_EQ(s_api->start(id, ORQ_NAME_LENGTH, orq_MeasureFlag_Silent), orq_Success);
        EXPECT_EQ(s_api->wait(id, -1), orq_Success);
        void* handle = nullptr;
        ASSERT_EQ(s_api->open(id, orq_OpenRead, &handle), orq_Success);
        int oriented = 0;
        for (int image = 0; image < kPanelFirstImages; ++image) {
            sORQ_6DoF pose;
            std::memset(&pose, 0, sizeof pose);
            EXPECT_EQ(s_api->eor(handle, &pose, image), orq_Success);
            oriented += (pose.iValidValues & 8) ? 1 : 0;
        }
        EXPECT_EQ(s_api->closeHandle(handle), orq_Success);
        EXPECT_EQ(oriented, kPanelFirstImages);
        const tLifePoints points = Points(id);
        std::printf("real panel, %s: %zu points (%zu from the 8-bit photograph)\n", c.name, points.size(),
                    s_first->size());
        EXPECT_EQ(points.size(), s_first->size());
        const QString log = OrqHostFiles::LogWith(c.depth, logBefore);
        EXPECT_TRUE(log.contains("Image 1: " + c.depth)) << c.depth.toStdString() << "\n"
                                                           << log.right(3000).toStdString();
        EXPECT_EQ(s_api->close(id), orq_Success);
    }
}

} // namespace
