// A measured project whose components change in the catalogue between two
// runs, as a host and its user change them, through libORQ.so loaded at run
// time: its reference points moved, removed or gone, its scale bar and its
// template changed or deleted. The next run keeps every number measured
// before, and one that cannot use what it is given says so and keeps the
// results of before.
#include "ORQ_API.h"
#include "ORQ_DialogScript_test.h"
#include "ORQ_HostFiles_test.h"
#include "ORQ_ShippedScene_test.h"
#include "testing/TemplateSettings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

struct sChangesApi : OrqShippedScene::sRunApi {
    decltype(&gORQ_Project_GetMagicNumbers) magic = nullptr;
    decltype(&gORQ_Components_Delete) deleteItem = nullptr;
    decltype(&gORQ_References_Obj_UpdatePoints) updateReference = nullptr;
    decltype(&gORQ_Scale_Obj_UpdateData) updateScale = nullptr;
    decltype(&gORQ_Template_Obj_RemoveComponent) removeComponent = nullptr;
    decltype(&gORQ_Template_Obj_AddComponent) addComponent = nullptr;
    decltype(&gORQ_Template_Obj_GetData) templateData = nullptr;
    decltype(&gORQ_Template_Obj_UpdateData) updateTemplate = nullptr;
    decltype(&gORQ_Project_GetScales) scales = nullptr;
    decltype(&gORQ_Components_CreateAdapterTwo) createAdapterTwo = nullptr;
    decltype(&gORQ_SetNoGUIProgressCallback) setProgressCallback = nullptr;
    decltype(&gORQ_Project_Export3dPoints) export3d = nullptr;
    decltype(&gORQ_Project_ExportEor) exportEor = nullptr;
    decltype(&gORQ_Project_ExportImages) exportImages = nullptr;
    decltype(&gORQ_Project_ExportXPK) exportXpk = nullptr;

    std::string Load(void* library)
    {
        OrqShippedScene::cEntryFinder find(library);
        LoadRun(find);
        find(magic, "gORQ_Project_GetMagicNumbers");
        find(deleteItem, "gORQ_Components_Delete");
        find(updateReference, "gORQ_References_Obj_UpdatePoints");
        find(updateScale, "gORQ_Scale_Obj_UpdateData");
        find(removeComponent, "gORQ_Template_Obj_RemoveComponent");
        find(addComponent, "gORQ_Template_Obj_AddComponent");
        find(templateData, "gORQ_Template_Obj_GetData");
        find(updateTemplate, "gORQ_Template_Obj_UpdateData");
        find(scales, "gORQ_Project_GetScales");
        find(createAdapterTwo, "gORQ_Components_CreateAdapterTwo");
        find(setProgressCallback, "gORQ_SetNoGUIProgressCallback");
        find(export3d, "gORQ_Project_Export3dPoints");
        find(exportEor, "gORQ_Project_ExportEor");
        find(exportImages, "gORQ_Project_ExportImages");
        find(exportXpk, "gORQ_Project_ExportXPK");
        return find.Missing();
    }
};

using tChangesPoints = OrqShippedScene::tPoints;

// A run's last progress events held in the host's callback until the test
// lets them go (at most ten minutes): the kernel has done its work, and its
// end has not reached the library yet.
std::atomic<bool> gChangesHold{false};
std::atomic<bool> gChangesHolding{false};

int ChangesHoldTheEnd(sORQ_NoGUIProgressInfo* info, unsigned long long)
{
    if (!info || info->dOverallProgress < 100)
        return 0;
    gChangesHolding = true;
    for (int n = 0; n < 30000 && gChangesHold.load(); ++n)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    gChangesHolding = false;
    return 0;
}

// The number of measured points the project file holds; -1 when it does
// not read.
int ChangesPointsInFile(const QString& file)
{
    const QRegularExpressionMatch m =
        QRegularExpression("page \"Project_Measured3dPnts\" (\\d+)").match(QString::fromUtf8(OrqHostFiles::Bytes(file)));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// The catalogue entries of one project: its own, so a row may change them.
struct sChangesItems {
    std::wstring camera, reference, scale, adapter, templ;
};

class ProjectChangesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_NO_FATAL_FAILURE(OrqShippedScene::StartLibrary(&s_dir, &s_api));
        s_scene = new OrqShippedScene::sScene;
        ASSERT_NO_FATAL_FAILURE(OrqShippedScene::Generate(s_dir->filePath("scene"),
                                                          {"--images", "6", "--reference", "10", "--coded", "8",
                                                           "--uncoded", "24", "--scales", "1", "--seed", "7", "--pgm"},
                                                          s_scene));
    }
    static void TearDownTestSuite()
    {
        OrqShippedScene::StopLibrary(&s_dir, &s_api);
        delete s_scene;
        s_scene = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(s_api && s_scene && s_scene->reference.size() >= 10); }

    static std::vector<sORQ_Point> ScenePoints() { return OrqShippedScene::ReferencePoints(*s_scene); }

    // The scene's camera, reference set and scale bar as new catalogue
    // entries and a template of them.
    static void Components(sChangesItems* items)
    {
        std::vector<sORQ_ComponentListItem> list(4);
        std::memset(list.data(), 0, sizeof(sORQ_ComponentListItem) * list.size());
        sORQ_Camera camera = s_scene->camera;
        OrqTesting::SetText(camera.sName, ORQ_NAME_LENGTH, L"Changes camera");
        ASSERT_EQ(s_api->components.createCamera(&camera, list[0].sID, ORQ_NAME_LENGTH), orq_Success);
        std::vector<sORQ_Point> control = ScenePoints();
        sORQ_Reference reference;
        std::memset(&reference, 0, sizeof reference);
        OrqTesting::SetText(reference.sName, ORQ_NAME_LENGTH, L"Changes frame");
        reference.uPointCapacity = unsigned(control.size());
        reference.pPoints = control.data();
        ASSERT_EQ(s_api->components.createReference(&reference, list[1].sID, ORQ_NAME_LENGTH), orq_Success);
        sORQ_Scale bar;
        std::memset(&bar, 0, sizeof bar);
        OrqTesting::SetText(bar.sName, ORQ_NAME_LENGTH, L"Changes bar");
        bar.iPoint1 = s_scene->scalePoint1;
        bar.iPoint2 = s_scene->scalePoint2;
        bar.dDistance = s_scene->scaleDistance;
        ASSERT_EQ(s_api->components.createScale(&bar, list[2].sID, ORQ_NAME_LENGTH), orq_Success);
        // Three reference points as a two-point adapter's source points.
        const auto apart = [&](std::size_t a, std::size_t b) {
            const double* p = s_scene->reference[a].xyz;
            const double* q = s_scene->reference[b].xyz;
            return std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]);
        };
        sORQ_AdapterTwo adapter;
        std::memset(&adapter, 0, sizeof adapter);
        OrqTesting::SetText(adapter.sName, ORQ_NAME_LENGTH, L"Changes adapter");
        adapter.iSourcePoint1 = s_scene->reference[0].number;
        adapter.iSourcePoint2 = s_scene->reference[1].number;
        adapter.iSourcePoint3 = s_scene->reference[2].number;
        adapter.dSourceDist12 = apart(0, 1);
        adapter.dSourceDist23 = apart(1, 2);
        ASSERT_EQ(s_api->createAdapterTwo(&adapter, list[3].sID, ORQ_NAME_LENGTH), orq_Success);
        std::wstring templateId;
        ASSERT_NO_FATAL_FAILURE(OrqShippedScene::CreateTemplate(s_api->components, L"Changes template", &list,
                                                                OrqTesting::WorkingSettings(), &templateId));
        *items = {list[0].sID, list[1].sID, list[2].sID, list[3].sID, templateId};
    }

    // A project `name` of the scene's images measured without GUI, closed,
    // and loaded again from its file; its identifier in id, its file in
    // *file, its points in *points.
    static void MeasuredProject(const sChangesItems& items, const wchar_t* name, wchar_t* id, QString* file,
                                tChangesPoints* points)
    {
        ASSERT_EQ(s_api->useTemplate(items.templ.c_str(), true), orq_Success);
        ASSERT_EQ(s_api->setName(name, 1), orq_Success);
        const QStringList images = QDir(s_dir->filePath("scene")).entryList({"view_*.pgm"}, QDir::Files, QDir::Name);
        for (const QString& image : images)
            ASSERT_EQ(s_api->addImage(0, s_dir->filePath("scene/" + image).toStdWString().c_str()), orq_Success);
        ASSERT_EQ(s_api->start(id, ORQ_NAME_LENGTH, orq_MeasureFlag_Silent), orq_Success);
        ASSERT_EQ(s_api->wait(id, 300000), orq_Success);
        ASSERT_EQ(s_api->close(id), orq_Success);
        *file = s_dir->filePath("projects/" + QString::fromWCharArray(name) + "/" + QString::fromWCharArray(name) +
                                ".xpk");
        ASSERT_EQ(s_api->load(file->toStdWString().c_str(), id, ORQ_NAME_LENGTH), orq_Success);
        *points = PointsOf(id);
        ASSERT_GT(points->size(), 30u);
    }

    static tChangesPoints PointsOf(const wchar_t* id) { return OrqShippedScene::PointsOf(*s_api, id); }

    // The nominal length of the measurement's first scale bar; 0 when it
    // does not read.
    static double ScaleNominal(const wchar_t* id)
    {
        void* handle = nullptr;
        if (s_api->open(id, orq_OpenRead, &handle) != orq_Success)
            return 0;
        sORQ_Scale bar;
        std::memset(&bar, 0, sizeof bar);
        const int r = s_api->scales(handle, &bar, 1);
        s_api->closeHandle(handle);
        return r == orq_Success ? bar.dDistance : 0;
    }

    // A further run of the loaded measurement id in the dialog, as a host
    // opens it with nothing new to add.
    static int MeasureAgain(wchar_t* id, int flags = 0)
    {
        OrqDialogScript::cScript safety({{[] { return false; }, [] {}}}, 600000);
        return s_api->measureWithGui(id, ORQ_NAME_LENGTH, orq_UserInterfaceMode_Minimal,
                                     orq_MeasureFlag_NoAdditionalImages | orq_MeasureFlag_CloseAfterMeasurement |
                                         orq_MeasureFlag_SkipProjectDialog | orq_MeasureFlag_Silent | flags,
                                     nullptr);
    }

    static QTemporaryDir* s_dir;
    static sChangesApi* s_api;
    static OrqShippedScene::sScene* s_scene;
};

QTemporaryDir* ProjectChangesTest::s_dir = nullptr;
sChangesApi* ProjectChangesTest::s_api = nullptr;
OrqShippedScene::sScene* ProjectChangesTest::s_scene = nullptr;

// Each row changes the project's catalogue entries between its first run
// and a further one (nothing new, the images oriented again or not).
// Points and orientations are read from the project's reference set (the
// one it was made with, whatever the template holds now) as the catalogue
// holds it at the run, so a run on a changed set is redone on it; every
// number measured before stays. A run that cannot be redone says why in
// the log and leaves the project, in memory and in its file, as it was.
TEST_F(ProjectChangesTest, ComponentsChangedBetweenRunsKeepEveryNumberOrSayWhyNot)
{
    const auto setPoints = [](const sChangesItems& items, const std::vector<sORQ_Point>& points) {
        void* handle = nullptr;
        ASSERT_EQ(s_api->open(items.reference.c_str(), orq_OpenReadWrite, &handle), orq_Success);
        EXPECT_EQ(s_api->updateReference(handle, points.data(), unsigned(points.size())), orq_Success);
        EXPECT_EQ(s_api->closeHandle(handle), orq_Success);
    };
    // Out of the template first: the catalogue keeps an item a template uses.
    const auto deleteItem = [](const sChangesItems& items, int kind, const std::wstring& id) {
        void* handle = nullptr;
        ASSERT_EQ(s_api->open(items.templ.c_str(), orq_OpenReadWrite, &handle), orq_Success);
        EXPECT_EQ(s_api->removeComponent(handle, id.c_str()), orq_Success);
        EXPECT_EQ(s_api->closeHandle(handle), orq_Success);
        EXPECT_EQ(s_api->deleteItem(kind, id.c_str()), orq_Success);
    };
    struct sRow {
        const char* name;
        std::function<void(const sChangesItems&)> change;
        int answer;
        // With success: every point this far from where it stood (X, Y, Z).
        std::array<double, 3> shift;
        // With failure: what the log says of it.
        const char* logged;
        int flags = 0; // of the further run, beside those of every row
    };
    const std::vector<sRow> rows = {
        // The whole set moved 5 mm along X: the run is redone on it.
        {"every reference point moved",
         [&](const sChangesItems& items) {
             std::vector<sORQ_Point> points = ScenePoints();
             for (sORQ_Point& p : points)
                 p.dX += 5;
             setPoints(items, points);
         },
         orq_Success, {5, 0, 0}, nullptr},
        {"a reference point removed",
         [&](const sChangesItems& items) {
             std::vector<sORQ_Point> points = ScenePoints();
             points.erase(points.begin());
             setPoints(items, points);
         },
         orq_Success, {0, 0, 0}, nullptr},
        // A point no target marks (as an imported file adds them).
        {"a reference point added",
         [&](const sChangesItems& items) {
             std::vector<sORQ_Point> points = ScenePoints();
             points.push_back(points.back());
             points.back().iNum = 900;
             points.back().dZ += 100;
             setPoints(items, points);
         },
         orq_Success, {0, 0, 0}, nullptr},
        // Two points cannot give the adjustment its frame.
        {"all but two reference points removed",
         [&](const sChangesItems& items) {
             std::vector<sORQ_Point> points = ScenePoints();
             points.resize(2);
             setPoints(items, points);
         },
         orq_Failed, {0, 0, 0}, "(the adjustment found no result: "},
        {"the reference set deleted",
         [&](const sChangesItems& items) { deleteItem(items, orq_Cmp_Reference, items.reference); },
         orq_Failed, {0, 0, 0}, "the catalogue no longer holds the reference set \"Changes frame\""},
        {"the adapter deleted",
         [&](const sChangesItems& items) { deleteItem(items, orq_Cmp_Adapter, items.adapter); },
         orq_Failed, {0, 0, 0}, "the catalogue no longer holds the adapter \"Changes adapter\""},
        {"the adapter deleted, measured without the adapter search",
         [&](const sChangesItems& items) { deleteItem(items, orq_Cmp_Adapter, items.adapter); },
         orq_Success, {0, 0, 0}, nullptr, orq_MeasureFlag_NoAdapterSearch},
        // The project keeps the set it was made with; the template's new
        // one (its points 5 mm off) is for new projects.
        {"the template's reference set swapped for another",
         [&](const sChangesItems& items) {
             std::vector<sORQ_Point> points = ScenePoints();
             for (sORQ_Point& p : points)
                 p.dX += 5;
             sORQ_Reference other;
             std::memset(&other, 0, sizeof other);
             OrqTesting::SetText(other.sName, ORQ_NAME_LENGTH, L"Changes frame moved");
             other.uPointCapacity = unsigned(points.size());
             other.pPoints = points.data();
             wchar_t otherId[ORQ_NAME_LENGTH] = {0};
             ASSERT_EQ(s_api->components.createReference(&other, otherId, ORQ_NAME_LENGTH), orq_Success);
             void* handle = nullptr;
             ASSERT_EQ(s_api->open(items.templ.c_str(), orq_OpenReadWrite, &handle), orq_Success);
             EXPECT_EQ(s_api->removeComponent(handle, items.reference.c_str()), orq_Success);
             EXPECT_EQ(s_api->addComponent(handle, otherId), orq_Success);
             EXPECT_EQ(s_api->closeHandle(handle), orq_Success);
         },
         orq_Success, {0, 0, 0}, nullptr},
        // The project took its scale bar and settings when it was made.
        {"the scale bar lengthened",
         [&](const sChangesItems& items) {
             void* handle = nullptr;
             ASSERT_EQ(s_api->open(items.scale.c_str(), orq_OpenReadWrite, &handle), orq_Success);
             EXPECT_EQ(s_api->updateScale(handle, s_scene->scalePoint1, s_scene->scalePoint2,
                                          s_scene->scaleDistance + 10, false),
                       orq_Success);
             EXPECT_EQ(s_api->closeHandle(handle), orq_Success);
         },
         orq_Success, {0, 0, 0}, nullptr},
        {"the scale bar deleted",
         [&](const sChangesItems& items) { deleteItem(items, orq_Cmp_Scales, items.scale); },
         orq_Success, {0, 0, 0}, nullptr},
        {"the template deleted",
         [&](const sChangesItems& items) {
             EXPECT_EQ(s_api->deleteItem(orq_Cmp_Template, items.templ.c_str()), orq_Success);
         },
         orq_Success, {0, 0, 0}, nullptr},
    };
    int project = 0;
    for (const sRow& row : rows) {
        for (int flags : {0, int(orq_MeasureFlag_ReOrientAllImages)}) {
            SCOPED_TRACE(std::string(row.name) + (flags ? ", oriented again" : ""));
            sChangesItems items;
            ASSERT_NO_FATAL_FAILURE(Components(&items));
            wchar_t id[ORQ_NAME_LENGTH] = {0};
            QString file;
            tChangesPoints before;
            const std::wstring name = L"Changes " + std::to_wstring(++project);
            ASSERT_NO_FATAL_FAILURE(MeasuredProject(items, name.c_str(), id, &file, &before));
            const double bar = ScaleNominal(id);
            ASSERT_NO_FATAL_FAILURE(row.change(items));
            const QByteArray saved = OrqHostFiles::Bytes(file);
            const int from = OrqHostFiles::LogSize();

            EXPECT_EQ(MeasureAgain(id, flags | row.flags), row.answer);
            const tChangesPoints after = PointsOf(id);
            EXPECT_EQ(after.size(), before.size());
            const std::array<double, 3> shift = row.answer == orq_Success ? row.shift : std::array<double, 3>{};
            for (const auto& [number, xyz] : before) {
                const auto again = after.find(number);
                ASSERT_NE(again, after.end()) << "point " << number << " is gone";
                for (std::size_t c = 0; c < 3; ++c)
                    EXPECT_NEAR(again->second[c] - xyz[c], shift[c], row.answer == orq_Success ? 0.05 : 0)
                        << "point " << number;
            }
            EXPECT_EQ(ScaleNominal(id), bar);
            if (row.answer != orq_Success) {
                EXPECT_TRUE(OrqHostFiles::Bytes(file) == saved) << "the project file was written over";
                const QString log = OrqHostFiles::LogWith(row.logged, from);
                EXPECT_TRUE(log.contains(row.logged)) << row.logged << "\n" << log.toStdString();
            }
            EXPECT_EQ(s_api->close(id), orq_Success);
        }
    }
}

// A measurement without GUI is measured until its end has reached the
// library: a wait that times out says so, and the project cannot be closed
// or loaded again, also once the kernel is done while its last events are
// on their way. Once it has ended, the project closes and loads with every
// point.
TEST_F(ProjectChangesTest, AMeasurementIsMeasuredUntilItsEndHasReachedTheLibrary)
{
    sChangesItems items;
    ASSERT_NO_FATAL_FAILURE(Components(&items));
    ASSERT_EQ(s_api->useTemplate(items.templ.c_str(), true), orq_Success);
    ASSERT_EQ(s_api->setName(L"Held", 1), orq_Success);
    for (const QString& image : QDir(s_dir->filePath("scene")).entryList({"view_*.pgm"}, QDir::Files, QDir::Name))
        ASSERT_EQ(s_api->addImage(0, s_dir->filePath("scene/" + image).toStdWString().c_str()), orq_Success);
    // Let go however the test ends: a held run would hold up the next.
    struct sLetGo {
        ~sLetGo() { gChangesHold = false; }
    } letGo;
    gChangesHold = true;
    ASSERT_EQ(s_api->setProgressCallback(&ChangesHoldTheEnd, 0), orq_Success);
    wchar_t id[ORQ_NAME_LENGTH] = {0};
    ASSERT_EQ(s_api->start(id, ORQ_NAME_LENGTH, orq_MeasureFlag_Silent), orq_Success);
    const QString file = s_dir->filePath("projects/Held/Held.xpk");
    // The run's results in its file: the kernel is done.
    for (int n = 0; n < 6000 && !(gChangesHolding && ChangesPointsInFile(file) > 0); ++n)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int saved = ChangesPointsInFile(file);
    EXPECT_GT(saved, 30);

    const int from = OrqHostFiles::LogSize();
    EXPECT_EQ(s_api->wait(id, 20), orq_Timeout);
    EXPECT_EQ(s_api->close(id), orq_LockingDataFailed);
    EXPECT_TRUE(OrqHostFiles::LogWith("is measured", from).contains("Project_CloseMeasurement: /projects/Held/project.obj is measured"));
    wchar_t again[ORQ_NAME_LENGTH] = {0};
    EXPECT_NE(s_api->load(file.toStdWString().c_str(), again, ORQ_NAME_LENGTH), orq_Success);

    gChangesHold = false;
    EXPECT_EQ(s_api->wait(id, -1), orq_Success);
    ASSERT_EQ(s_api->setProgressCallback(nullptr, 0), orq_Success);
    const tChangesPoints measured = PointsOf(id);
    EXPECT_EQ(int(measured.size()), saved);
    EXPECT_EQ(s_api->close(id), orq_Success);
    ASSERT_EQ(s_api->load(file.toStdWString().c_str(), id, ORQ_NAME_LENGTH), orq_Success);
    EXPECT_EQ(PointsOf(id), measured);
    EXPECT_EQ(s_api->close(id), orq_Success);
}

std::atomic<int> gChangesProgressCalls{0};

int ChangesCountProgress(sORQ_NoGUIProgressInfo*, unsigned long long)
{
    ++gChangesProgressCalls;
    return 0;
}

// A project measured without GUI, closed, loaded again and measured again
// in the dialog: the dialog's run is not the earlier one's, and the host's
// progress callback for measurements without GUI hears nothing of it.
TEST_F(ProjectChangesTest, ARunInTheDialogIsNoneOfTheRunWithoutGuiBefore)
{
    sChangesItems items;
    ASSERT_NO_FATAL_FAILURE(Components(&items));
    wchar_t id[ORQ_NAME_LENGTH] = {0};
    QString file;
    tChangesPoints before;
    ASSERT_NO_FATAL_FAILURE(MeasuredProject(items, L"Dialog after", id, &file, &before));
    gChangesProgressCalls = 0;
    ASSERT_EQ(s_api->setProgressCallback(&ChangesCountProgress, 0), orq_Success);
    const int from = OrqHostFiles::LogSize();
    EXPECT_EQ(MeasureAgain(id, orq_MeasureFlag_ReOrientAllImages), orq_Success);
    EXPECT_EQ(s_api->close(id), orq_Success);
    ASSERT_EQ(s_api->setProgressCallback(nullptr, 0), orq_Success);
    EXPECT_EQ(gChangesProgressCalls.load(), 0);
    EXPECT_FALSE(OrqHostFiles::LogWith("Project_StartMeasureNoGUI", from).contains("Project_StartMeasureNoGUI"));
}

// A project exported, measured again on its reference set moved 5 mm, and
// exported again. An export that cannot be written (its folder gone, its
// name a folder's, the images' folder a file, a picture's name a folder's
// or a link's, the pictures' paths too long) answers so, names the file in
// the log, leaves the earlier exported files whole and no folder it made;
// the exports that can be written replace the earlier files whole, with the
// new run's results, and leave the user's own files beside them alone.
TEST_F(ProjectChangesTest, ExportsAfterAFurtherRunAreWholeOrNotWritten)
{
    sChangesItems items;
    ASSERT_NO_FATAL_FAILURE(Components(&items));
    wchar_t id[ORQ_NAME_LENGTH] = {0};
    QString file;
    tChangesPoints before;
    ASSERT_NO_FATAL_FAILURE(MeasuredProject(items, L"Exported", id, &file, &before));
    const QString out = s_dir->filePath("exported");
    ASSERT_TRUE(QDir().mkpath(out + "/images"));
    const auto w = [&](const QString& name) { return (out + "/" + name).toStdWString(); };
    ASSERT_EQ(s_api->export3d(id, w("points.obc").c_str(), 0, 0), orq_Success);
    ASSERT_EQ(s_api->exportEor(id, w("poses.eor").c_str()), orq_Success);
    ASSERT_EQ(s_api->exportImages(id, w("images").c_str()), orq_Success);
    const QStringList pictures = QDir(out + "/images").entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(pictures.size(), 6);
    // An earlier export of the images whose last picture's name a folder
    // took since.
    ASSERT_EQ(s_api->exportImages(id, w("blocked").c_str()), orq_Success);
    ASSERT_TRUE(QFile::remove(out + "/blocked/" + pictures.back()));
    ASSERT_TRUE(QDir().mkpath(out + "/blocked/" + pictures.back()));
    std::map<QString, ino_t> blocked; // a file replaced is a file of its own
    for (const QString& name : QDir(out + "/blocked").entryList(QDir::Files)) {
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(out + "/blocked/" + name).constData(), &st), 0);
        blocked[name] = st.st_ino;
    }
    ASSERT_EQ(blocked.size(), 5u);
    // And one whose last picture a link to another file took since.
    ASSERT_EQ(s_api->exportImages(id, w("linked").c_str()), orq_Success);
    const QString link = out + "/linked/" + pictures.back();
    ASSERT_TRUE(QFile::remove(link));
    ASSERT_TRUE(QFile::link(out + "/points.obc", link));
    std::map<QString, QByteArray> earlier;
    for (const QString& name : QStringList{"points.obc", "poses.eor"} + QStringList(pictures).replaceInStrings(QRegularExpression("^"), "images/"))
        earlier[name] = OrqHostFiles::Bytes(out + "/" + name);

    std::vector<sORQ_Point> moved = ScenePoints();
    for (sORQ_Point& p : moved)
        p.dX += 5;
    void* handle = nullptr;
    ASSERT_EQ(s_api->open(items.reference.c_str(), orq_OpenReadWrite, &handle), orq_Success);
    ASSERT_EQ(s_api->updateReference(handle, moved.data(), unsigned(moved.size())), orq_Success);
    ASSERT_EQ(s_api->closeHandle(handle), orq_Success);
    ASSERT_EQ(MeasureAgain(id), orq_Success);

    ASSERT_TRUE(QDir().mkpath(out + "/taken.obc"));
    // A folder that can be made, whose pictures' paths are past the longest
    // path the system takes: the export is refused after making it.
    QString deep = out + "/gone";
    while (deep.size() < 4090)
        deep += "/" + QString(200, 'd');
    deep.truncate(deep.at(4089) == '/' ? 4089 : 4090);
    struct sRow {
        const char* name;
        std::function<int()> run;
        QString target;
    };
    const std::vector<sRow> rows = {
        {"points into a folder that is gone", [&] { return s_api->export3d(id, w("gone/points.obc").c_str(), 0, 0); },
         out + "/gone/points.obc"},
        {"poses into a folder that is gone", [&] { return s_api->exportEor(id, w("gone/poses.eor").c_str()); },
         out + "/gone/poses.eor"},
        {"points on a folder's name", [&] { return s_api->export3d(id, w("taken.obc").c_str(), 0, 0); },
         out + "/taken.obc"},
        {"images into a file", [&] { return s_api->exportImages(id, w("points.obc").c_str()); }, out + "/points.obc"},
        {"the project into a folder that is gone", [&] { return s_api->exportXpk(id, w("gone/p.xpk").c_str()); },
         out + "/gone/p.xpk"},
        {"images where a folder has one picture's name", [&] { return s_api->exportImages(id, w("blocked").c_str()); },
         out + "/blocked/" + pictures.back()},
        {"images where a link has one picture's name", [&] { return s_api->exportImages(id, w("linked").c_str()); },
         link},
        {"images into a folder made for them, refused",
         [&] { return s_api->exportImages(id, deep.toStdWString().c_str()); }, deep},
    };
    for (const sRow& row : rows) {
        SCOPED_TRACE(row.name);
        const int from = OrqHostFiles::LogSize();
        EXPECT_NE(row.run(), orq_Success);
        const QString log = OrqHostFiles::LogWith(row.target, from);
        EXPECT_TRUE(log.contains(row.target)) << log.toStdString();
        for (const auto& [name, bytes] : earlier)
            EXPECT_TRUE(OrqHostFiles::Bytes(out + "/" + name) == bytes) << name.toStdString() << " changed";
        for (const auto& [name, inode] : blocked) {
            struct stat st;
            EXPECT_TRUE(::stat(QFile::encodeName(out + "/blocked/" + name).constData(), &st) == 0 && st.st_ino == inode)
                << name.toStdString() << " was written over";
        }
        EXPECT_EQ(QDir(out + "/blocked").entryList(QDir::Files | QDir::Hidden).size(), 5);
        EXPECT_FALSE(QFileInfo::exists(out + "/gone"));
        EXPECT_TRUE(QFileInfo(link).isSymLink()) << "the link was replaced";
    }

    // A file of the user's own beside the pictures, of a name an export
    // could take for its temporary one, is neither written nor moved.
    const QString own = out + "/images/" + pictures.front() + ".part";
    {
        QFile f(own);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write("the user's notes\n") > 0);
    }
    // Written again over the earlier files: the new run's points, whole.
    ASSERT_EQ(s_api->export3d(id, w("points.obc").c_str(), 0, 0), orq_Success);
    ASSERT_EQ(s_api->exportEor(id, w("poses.eor").c_str()), orq_Success);
    ASSERT_EQ(s_api->exportImages(id, w("images").c_str()), orq_Success);
    std::map<int, std::array<double, 3>> written;
    for (const QString& line : QString::fromUtf8(OrqHostFiles::Bytes(out + "/points.obc")).split('\n', Qt::SkipEmptyParts)) {
        const QStringList f = line.split(' ', Qt::SkipEmptyParts);
        if (f.size() >= 4 && !line.startsWith('#'))
            written[f[0].toInt()] = {f[1].toDouble(), f[2].toDouble(), f[3].toDouble()};
    }
    EXPECT_EQ(written.size(), before.size());
    for (const auto& [number, xyz] : before) {
        ASSERT_EQ(written.count(number), 1u) << "point " << number;
        EXPECT_NEAR(written[number][0] - xyz[0], 5, 0.05) << "point " << number;
    }
    EXPECT_FALSE(OrqHostFiles::Bytes(out + "/poses.eor") == earlier["poses.eor"]);
    QStringList kept = pictures + QStringList{QFileInfo(own).fileName()};
    kept.sort();
    EXPECT_EQ(QDir(out + "/images").entryList(QDir::Files | QDir::Hidden, QDir::Name).join(' ').toStdString(),
              kept.join(' ').toStdString());
    EXPECT_EQ(OrqHostFiles::Bytes(own), QByteArray("the user's notes\n"));
    EXPECT_TRUE(QDir(out).entryList({"*.tmp"}, QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_EQ(s_api->close(id), orq_Success);
}

// Two photographs whose names differ only in their extension (a PGM and a
// PNG of another view): the image export writes each as a picture of its
// own, neither in place of the other.
TEST_F(ProjectChangesTest, ImagesNamedAlikeAreExportedEach)
{
    sChangesItems items;
    ASSERT_NO_FATAL_FAILURE(Components(&items));
    const QString scene = s_dir->filePath("scene");
    const QString alike = s_dir->filePath("alike");
    ASSERT_TRUE(QDir().mkpath(alike));
    QStringList images = QDir(scene).entryList({"view_*.pgm"}, QDir::Files, QDir::Name);
    ASSERT_EQ(images.size(), 6);
    for (const QString& image : images)
        ASSERT_TRUE(QFile::copy(scene + "/" + image, alike + "/" + image) &&
                    QFile::copy(scene + "/" + image + ".zobs", alike + "/" + image + ".zobs"));
    // The sixth view under the first one's name, as a PNG.
    ASSERT_TRUE(QImage(scene + "/" + images[5]).save(alike + "/view_01.png", "PNG"));
    ASSERT_TRUE(QFile::copy(scene + "/" + images[5] + ".zobs", alike + "/view_01.png.zobs"));
    images[5] = "view_01.png";
    ASSERT_EQ(s_api->useTemplate(items.templ.c_str(), true), orq_Success);
    ASSERT_EQ(s_api->setName(L"Alike", 1), orq_Success);
    for (const QString& image : images)
        ASSERT_EQ(s_api->addImage(0, (alike + "/" + image).toStdWString().c_str()), orq_Success);
    wchar_t id[ORQ_NAME_LENGTH] = {0};
    ASSERT_EQ(s_api->start(id, ORQ_NAME_LENGTH, orq_MeasureFlag_Silent), orq_Success);
    ASSERT_EQ(s_api->wait(id, 300000), orq_Success);
    const QString out = s_dir->filePath("alike-exported");
    ASSERT_EQ(s_api->exportImages(id, out.toStdWString().c_str()), orq_Success);
    EXPECT_EQ(QDir(out).entryList(QDir::Files, QDir::Name),
              QStringList({"view_01.png", "view_01_6.png", "view_02.png", "view_03.png", "view_04.png", "view_05.png"}));
    const auto grey = [](const QString& file) { return QImage(file).convertToFormat(QImage::Format_Grayscale8); };
    EXPECT_TRUE(grey(out + "/view_01.png") == grey(scene + "/" + QDir(scene).entryList({"view_*.pgm"}, QDir::Files, QDir::Name)[0]));
    EXPECT_TRUE(grey(out + "/view_01_6.png") == grey(alike + "/view_01.png"));
    EXPECT_EQ(s_api->close(id), orq_Success);
}

} // namespace
