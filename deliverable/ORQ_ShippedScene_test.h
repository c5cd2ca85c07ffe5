// For the test programs that measure a scene of the kernel's generator
// through the shipped library loaded at run time: the host's folders and Qt
// application, the scene (camera, reference points, scale bar) read from
// the generator's files, the catalogue entries made from it through the
// C entries, and what a host reads of a measurement made of it.
#pragma once

#include "ORQ_API.h"
#include "ORQ_HostFiles_test.h"
#include "ORQ_HostRuntime_test.h"
#include "testing/TemplateSettings.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QTextStream>

#include <dlfcn.h>

#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace OrqShippedScene {

struct sPoint {
    int number = 0;
    double xyz[3] = {0, 0, 0};
};

// What the generator wrote: its camera, its reference points and its scale
// bar.
struct sScene {
    sORQ_Camera camera;
    std::vector<sPoint> reference;
    QString scaleName;
    int scalePoint1 = 0, scalePoint2 = 0;
    double scaleDistance = 0;
    sScene() { std::memset(&camera, 0, sizeof camera); }
};

// Looks C entries up in the loaded library, keeping the name of the first
// one it does not have.
class cEntryFinder {
public:
    explicit cEntryFinder(void* library) : m_library(library) {}
    template <typename T> void operator()(T& entry, const char* name)
    {
        entry = reinterpret_cast<T>(dlsym(m_library, name));
        if (!entry && m_missing.empty())
            m_missing = name;
    }
    // Empty when every entry was found.
    const std::string& Missing() const { return m_missing; }

private:
    void* m_library;
    std::string m_missing;
};

// The C entries that make catalogue entries, looked up in the loaded library.
struct sComponentApi {
    decltype(&gORQ_Components_CreateCamera) createCamera = nullptr;
    decltype(&gORQ_Components_CreateReference) createReference = nullptr;
    decltype(&gORQ_Components_CreateScale) createScale = nullptr;
    decltype(&gORQ_Components_CreateTemplate) createTemplate = nullptr;

    void Load(cEntryFinder& find)
    {
        find(createCamera, "gORQ_Components_CreateCamera");
        find(createReference, "gORQ_Components_CreateReference");
        find(createScale, "gORQ_Components_CreateScale");
        find(createTemplate, "gORQ_Components_CreateTemplate");
    }
};

// The C entries every host of these tests uses: start and release, the
// project folder, a project's template, name and images, the measurement
// dialog, the gallery and the catalogue entries.
struct sHostApi {
    decltype(&gORQ_Init) init = nullptr;
    decltype(&gORQ_Release) release = nullptr;
    decltype(&gORQ_IsInitialized) isInitialized = nullptr;
    decltype(&gORQ_SetProjectDirectory) setProjectDirectory = nullptr;
    decltype(&gORQ_GUI_ShowComponentGallery) showGallery = nullptr;
    decltype(&gORQ_Project_UseTemplate) useTemplate = nullptr;
    decltype(&gORQ_Project_SetName) setName = nullptr;
    decltype(&gORQ_Project_AddImage) addImage = nullptr;
    decltype(&gORQ_Project_MeasureWithGUI) measureWithGui = nullptr;
    sComponentApi components;

    void LoadHost(cEntryFinder& find)
    {
        find(init, "gORQ_Init");
        find(release, "gORQ_Release");
        find(isInitialized, "gORQ_IsInitialized");
        find(setProjectDirectory, "gORQ_SetProjectDirectory");
        find(showGallery, "gORQ_GUI_ShowComponentGallery");
        find(useTemplate, "gORQ_Project_UseTemplate");
        find(setName, "gORQ_Project_SetName");
        find(addImage, "gORQ_Project_AddImage");
        find(measureWithGui, "gORQ_Project_MeasureWithGUI");
        components.Load(find);
    }
};

// The host's entries, a measurement without GUI started and waited for, and
// catalogue files imported: what the hosts that measure first and then open
// the dialog use.
struct sMeasureFirstApi : sHostApi {
    decltype(&gORQ_Project_StartMeasureNoGUI) startMeasureNoGui = nullptr;
    decltype(&gORQ_Project_WaitForMeasurementNoGUI) waitForMeasurement = nullptr;
    decltype(&gORQ_Components_Import) import = nullptr;

    // Empty when every entry was found, else the first missing name.
    std::string Load(void* library)
    {
        cEntryFinder find(library);
        LoadHost(find);
        find(startMeasureNoGui, "gORQ_Project_StartMeasureNoGUI");
        find(waitForMeasurement, "gORQ_Project_WaitForMeasurementNoGUI");
        find(import, "gORQ_Components_Import");
        return find.Missing();
    }
};

// The host's entries and those of a measurement without GUI from start to
// its points: start, wait, load, close, and a project opened for reading.
struct sRunApi : sHostApi {
    decltype(&gORQ_Project_StartMeasureNoGUI) start = nullptr;
    decltype(&gORQ_Project_WaitForMeasurementNoGUI) wait = nullptr;
    decltype(&gORQ_Project_LoadMeasurement) load = nullptr;
    decltype(&gORQ_Project_CloseMeasurement) close = nullptr;
    decltype(&gORQ_Object_Open) open = nullptr;
    decltype(&gORQ_Object_Close) closeHandle = nullptr;
    decltype(&gORQ_Project_GetCoordinateCount) pointCount = nullptr;
    decltype(&gORQ_Project_GetCoordinates) points = nullptr;

    void LoadRun(cEntryFinder& find)
    {
        LoadHost(find);
        find(start, "gORQ_Project_StartMeasureNoGUI");
        find(wait, "gORQ_Project_WaitForMeasurementNoGUI");
        find(load, "gORQ_Project_LoadMeasurement");
        find(close, "gORQ_Project_CloseMeasurement");
        find(open, "gORQ_Object_Open");
        find(closeHandle, "gORQ_Object_Close");
        find(pointCount, "gORQ_Project_GetCoordinateCount");
        find(points, "gORQ_Project_GetCoordinates");
    }
};

// A measurement's points as a host reads them: number -> X, Y, Z.
using tPoints = std::map<int, std::array<double, 3>>;

// Which of a measurement's points PointsOf answers.
enum class ePointsOf { All, WithCoordinate };

// The points of the loaded measurement id, read through a handle of its
// own; empty when they do not read.
inline tPoints PointsOf(const sRunApi& api, const wchar_t* id, ePointsOf which = ePointsOf::All)
{
    tPoints out;
    void* handle = nullptr;
    if (api.open(id, orq_OpenRead, &handle) != orq_Success)
        return out;
    unsigned count = 0;
    std::vector<sORQ_Point> points;
    if (api.pointCount(handle, &count, orq_PointType_All) == orq_Success && count > 0) {
        points.resize(count);
        std::memset(points.data(), 0, sizeof(sORQ_Point) * points.size());
        if (api.points(handle, points.data(), count, orq_PointType_All) != orq_Success)
            points.clear();
    }
    api.closeHandle(handle);
    for (const sORQ_Point& p : points)
        if (which == ePointsOf::All || (p.iValidValues & orq_ValidCoordinate))
            out[p.iNum] = {p.dX, p.dY, p.dZ};
    return out;
}

// The number of images of the loaded measurement id; -1 when it does not
// read. `Api` has the run's entries and gORQ_Project_GetImageCount as
// imageCount.
template <typename Api> int ImageCount(const Api& api, const wchar_t* id)
{
    void* handle = nullptr;
    if (api.open(id, orq_OpenRead, &handle) != orq_Success)
        return -1;
    unsigned count = 0;
    const int r = api.imageCount(handle, &count);
    api.closeHandle(handle);
    return r == orq_Success ? int(count) : -1;
}

// A copy of a measured project's folder `base` at `folder` (of the same
// name), loaded where it lies: its file in *file, its identifier in id.
inline void LoadCopy(const sRunApi& api, const QString& base, const QString& folder, QString* file, wchar_t* id)
{
    ASSERT_TRUE(OrqHostFiles::CopyFolder(base, folder));
    *file = folder + "/" + QFileInfo(folder).fileName() + ".xpk";
    ASSERT_EQ(api.load(file->toStdWString().c_str(), id, ORQ_NAME_LENGTH), orq_Success);
}

// "number X Y Z" lines; comments and other lines are skipped.
inline std::vector<sPoint> ReadPoints(const QString& file)
{
    std::vector<sPoint> points;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return points;
    QTextStream in(&f);
    while (!in.atEnd()) {
        const QStringList parts = in.readLine().split(' ', Qt::SkipEmptyParts);
        if (parts.size() != 4 || parts[0].startsWith('#'))
            continue;
        sPoint p;
        p.number = parts[0].toInt();
        for (int k = 0; k < 3; ++k)
            p.xyz[k] = parts[k + 1].toDouble();
        points.push_back(p);
    }
    return points;
}

// The host's own folders (under `dir`) and Qt application, which the library
// uses. The application-data folder is the process's own: the library
// resolves it once, when it is loaded, and keeps its log there until the
// process ends, so every fixture of a test program shares one that outlives
// them (a fixture's own would be gone, log and all, once its suite ends).
inline void PrepareHost(const QTemporaryDir& dir)
{
    for (const char* sub : {"config", "data", "documents", "kernel", "projects", "scene"})
        QDir().mkpath(dir.filePath(sub));
    static QTemporaryDir appData;
    qputenv("XDG_CONFIG_HOME", dir.filePath("config").toLocal8Bit());
    qputenv("XDG_DATA_HOME", dir.filePath("data").toLocal8Bit());
    qputenv("ORQ_APPDATA_DIR", appData.path().toLocal8Bit());
    qputenv("ORQ_DOCUMENTS_DIR", dir.filePath("documents").toLocal8Bit());
    qputenv("ZEPH_DATA_DIR", dir.filePath("kernel").toLocal8Bit());
    qunsetenv("ZEPH_FAIL");
    OrqHostRuntime::UseOwnRuntimeFolder();
    static int argc = 1;
    static char name[] = "host";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    ASSERT_EQ(QApplication::instance(), app);
    for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, dir.filePath("config"));
}

// The host's folder and application; the library (ORQ_SHIPPED_LIBRARY)
// loaded, kept loaded until the process ends as a host keeps it (its engine
// outlives any release), its entries found in a new *api, started and given
// its project folder.
template <typename Api> void StartLibrary(QTemporaryDir** dir, Api** api)
{
    *dir = new QTemporaryDir;
    ASSERT_TRUE((*dir)->isValid());
    PrepareHost(**dir);
    static void* library = dlopen(ORQ_SHIPPED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    *api = new Api;
    const std::string missing = (*api)->Load(library);
    ASSERT_TRUE(missing.empty()) << "the library has no " << missing;
    ASSERT_EQ((*api)->init(1), orq_Success);
    ASSERT_EQ((*api)->setProjectDirectory((*dir)->filePath("projects").toStdWString().c_str()), orq_Success);
}

// Releases the library as often as it was started; drops *api and *dir.
template <typename Api> void StopLibrary(QTemporaryDir** dir, Api** api)
{
    if (*api && (*api)->isInitialized)
        while ((*api)->isInitialized() == orq_Success)
            (*api)->release();
    delete *api;
    *api = nullptr;
    delete *dir;
    *dir = nullptr;
}

// Runs the generator (ORQ_SHIPPED_SYNTH) into `folder` with `arguments` and
// reads its camera, reference points and first scale bar.
inline void Generate(const QString& folder, const QStringList& arguments, sScene* scene)
{
    QProcess synth;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    synth.setProcessEnvironment(env);
    synth.start(ORQ_SHIPPED_SYNTH, QStringList{"--out", folder} + arguments);
    ASSERT_TRUE(synth.waitForFinished(120000));
    ASSERT_EQ(synth.exitCode(), 0) << synth.readAllStandardError().toStdString();

    QFile truth(folder + "/truth.txt");
    ASSERT_TRUE(truth.open(QIODevice::ReadOnly | QIODevice::Text));
    const QStringList camera = QString(truth.readAll()).section('\n', 1, 1).split(' ', Qt::SkipEmptyParts);
    ASSERT_GE(camera.size(), 6);
    ASSERT_EQ(camera[0], "camera");
    sORQ_Camera& c = scene->camera;
    c.iResolutionX = camera[1].toInt();
    c.iResolutionY = camera[2].toInt();
    c.dSensorWidth = camera[3].toDouble();
    c.dSensorHeight = camera[4].toDouble();
    c.dCK = std::fabs(camera[5].toDouble());
    double* distortion[9] = {&c.cDistortion.dXh, &c.cDistortion.dYh, &c.cDistortion.dA1,
                             &c.cDistortion.dA2, &c.cDistortion.dA3, &c.cDistortion.dB1,
                             &c.cDistortion.dB2, &c.cDistortion.dC1, &c.cDistortion.dC2};
    for (int k = 0; k < 9 && 6 + k < camera.size(); ++k)
        *distortion[k] = camera[6 + k].toDouble();

    scene->reference = ReadPoints(folder + "/reference.obc");
    ASSERT_GE(scene->reference.size(), 3u);

    // The scene's scale bar: "name" point1 point2 distance.
    QFile scales(folder + "/scales.txt");
    ASSERT_TRUE(scales.open(QIODevice::ReadOnly | QIODevice::Text));
    const QRegularExpressionMatch bar =
        QRegularExpression("\"([^\"]+)\"\\s+(\\d+)\\s+(\\d+)\\s+([0-9.]+)").match(QString(scales.readAll()));
    ASSERT_TRUE(bar.hasMatch());
    scene->scaleName = bar.captured(1);
    scene->scalePoint1 = bar.captured(2).toInt();
    scene->scalePoint2 = bar.captured(3).toInt();
    scene->scaleDistance = bar.captured(4).toDouble();
}

// The scene's reference points as the records of a reference set: number
// and coordinates.
inline std::vector<sORQ_Point> ReferencePoints(const sScene& scene)
{
    std::vector<sORQ_Point> control(scene.reference.size());
    std::memset(control.data(), 0, sizeof(sORQ_Point) * control.size());
    for (std::size_t i = 0; i < control.size(); ++i) {
        control[i].iValidValues = orq_ValidNumber | orq_ValidCoordinate;
        control[i].iNum = scene.reference[i].number;
        control[i].dX = scene.reference[i].xyz[0];
        control[i].dY = scene.reference[i].xyz[1];
        control[i].dZ = scene.reference[i].xyz[2];
    }
    return control;
}

// The scene's reference set as the catalogue entry `frameName` and its
// scale bar under the scene's name for it; their identifiers in *frame and
// *bar.
inline void CreateFrameAndBar(const sComponentApi& api, const sScene& scene, const wchar_t* frameName,
                              sORQ_ComponentListItem* frame, sORQ_ComponentListItem* bar)
{
    std::vector<sORQ_Point> control = ReferencePoints(scene);
    sORQ_Reference reference;
    std::memset(&reference, 0, sizeof reference);
    OrqTesting::SetText(reference.sName, ORQ_NAME_LENGTH, frameName);
    reference.uPointCapacity = unsigned(control.size());
    reference.pPoints = control.data();
    ASSERT_EQ(api.createReference(&reference, frame->sID, ORQ_NAME_LENGTH), orq_Success);

    sORQ_Scale scale;
    std::memset(&scale, 0, sizeof scale);
    OrqTesting::SetText(scale.sName, ORQ_NAME_LENGTH, scene.scaleName.toStdWString());
    scale.iPoint1 = scene.scalePoint1;
    scale.iPoint2 = scene.scalePoint2;
    scale.dDistance = scene.scaleDistance;
    ASSERT_EQ(api.createScale(&scale, bar->sID, ORQ_NAME_LENGTH), orq_Success);
}

// A template `name` of the catalogue entries `items` with `settings`; its
// identifier in *templateId.
inline void CreateTemplate(const sComponentApi& api, const wchar_t* name, std::vector<sORQ_ComponentListItem>* items,
                           const sORQ_TemplateSettings& settings, std::wstring* templateId)
{
    sORQ_Template templ;
    std::memset(&templ, 0, sizeof templ);
    OrqTesting::SetText(templ.sName, ORQ_NAME_LENGTH, name);
    templ.uItemCount = unsigned(items->size());
    templ.pItems = items->data();
    templ.cSettings = settings;
    wchar_t id[ORQ_NAME_LENGTH] = {0};
    ASSERT_EQ(api.createTemplate(&templ, id, ORQ_NAME_LENGTH), orq_Success);
    *templateId = id;
}

// The generator's views 1 to `views` of `scene` as links view_NN.png to
// the one picture `file`, each with the view's observations beside it; their
// paths appended to *images.
inline void LinkViewsTo(const QString& scene, const QString& file, int views, QStringList* images)
{
    for (int v = 1; v <= views; ++v) {
        const QString image = scene + QString("/view_%1.png").arg(v, 2, 10, QChar('0'));
        ASSERT_TRUE(QFile::link(file, image));
        ASSERT_TRUE(QFile::copy(scene + QString("/view_%1.pgm.zobs").arg(v, 2, 10, QChar('0')), image + ".zobs"));
        *images << image;
    }
}

// The template settings for the generator's photographs (--photo): every
// stage, targets found in the pixels.
inline sORQ_TemplateSettings PhotoSettings()
{
    sORQ_TemplateSettings s = OrqTesting::WorkingSettings();
    s.bLoadTargetsFromFile = false;
    s.iTargetDiameterMinPix = 4;
    return s;
}

// The scene's camera, reference set and scale bar in the catalogue, and a
// template of the three with `settings` (by default one that runs every step
// on observation files); its identifier in *templateId.
inline void CreateComponents(const sComponentApi& api, const sScene& scene, std::wstring* templateId,
                             const sORQ_TemplateSettings& settings = OrqTesting::WorkingSettings())
{
    sORQ_Camera camera = scene.camera;
    OrqTesting::SetText(camera.sName, ORQ_NAME_LENGTH, L"Hall camera");
    std::vector<sORQ_ComponentListItem> items(3);
    std::memset(items.data(), 0, sizeof(sORQ_ComponentListItem) * items.size());
    ASSERT_EQ(api.createCamera(&camera, items[0].sID, ORQ_NAME_LENGTH), orq_Success);

    ASSERT_NO_FATAL_FAILURE(CreateFrameAndBar(api, scene, L"Hall frame", &items[1], &items[2]));
    ASSERT_NO_FATAL_FAILURE(CreateTemplate(api, L"Hall template", &items, settings, templateId));
}

} // namespace OrqShippedScene
