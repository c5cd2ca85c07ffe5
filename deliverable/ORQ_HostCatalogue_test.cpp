// The component catalogue over the life of a measured project, as a host
// calls it on the library loaded at run time: the project's reads and what
// they answer to arguments that cannot be right, the camera, reference set,
// scale bar and template it used renamed, changed, duplicated and deleted
// (the project keeps its results and its starting camera), names the
// catalogue cannot take, and its lists after deletions.
// A scene of the kernel's generator.
#include "ORQ_API.h"
#include "ORQ_ChildProcess_test.h"
#include "ORQ_DialogScript_test.h"
#include "ORQ_HostFiles_test.h"
#include "ORQ_ShippedScene_test.h"
#include "testing/TemplateSettings.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <dlfcn.h>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

struct sCatalogueApi : OrqShippedScene::sHostApi {
    decltype(&gORQ_Project_StartMeasureNoGUI) start = nullptr;
    decltype(&gORQ_Project_WaitForMeasurementNoGUI) wait = nullptr;
    decltype(&gORQ_Object_Open) open = nullptr;
    decltype(&gORQ_Object_Close) close = nullptr;
    decltype(&gORQ_Project_GetName) projectName = nullptr;
    decltype(&gORQ_Project_GetScaleCount) scaleCount = nullptr;
    decltype(&gORQ_Project_GetScales) scales = nullptr;
    decltype(&gORQ_Project_GetAdapterCount) adapterCount = nullptr;
    decltype(&gORQ_Project_GetAdapterResultCount) adapterResultCount = nullptr;
    decltype(&gORQ_Project_GetAdapterResult) adapterResult = nullptr;
    decltype(&gORQ_Project_GetCoordinateCount) coordinateCount = nullptr;
    decltype(&gORQ_Project_GetCoordinates) coordinates = nullptr;
    decltype(&gORQ_Project_GetFilteredCoordinateCount) filteredCount = nullptr;
    decltype(&gORQ_Project_GetFilteredCoordinates) filtered = nullptr;
    decltype(&gORQ_Project_GetImageCount) imageCount = nullptr;
    decltype(&gORQ_Project_GetCameraCount) cameraCount = nullptr;
    decltype(&gORQ_Project_GetEor) eor = nullptr;
    decltype(&gORQ_Project_GetIor) ior = nullptr;
    decltype(&gORQ_Project_GetCamera) projectCamera = nullptr;
    decltype(&gORQ_Project_GetActiveMeasurement) active = nullptr;
    decltype(&gORQ_Project_LoadMeasurement) load = nullptr;
    decltype(&gORQ_Project_GetProjectCount) projectCount = nullptr;
    decltype(&gORQ_Project_GetProjectList) projectList = nullptr;
    decltype(&gORQ_Components_GetItemCount) itemCount = nullptr;
    decltype(&gORQ_Components_GetItemList) itemList = nullptr;
    decltype(&gORQ_Components_GetNamedItemCount) namedCount = nullptr;
    decltype(&gORQ_Components_GetNamedItemList) namedList = nullptr;
    decltype(&gORQ_Components_Delete) remove = nullptr;
    decltype(&gORQ_Components_Duplicate) duplicate = nullptr;
    decltype(&gORQ_Scale_Obj_UpdateDescription) describeScale = nullptr;
    decltype(&gORQ_Camera_Obj_GetData) cameraData = nullptr;
    decltype(&gORQ_Camera_Obj_UpdateData) updateCamera = nullptr;
    decltype(&gORQ_Scale_Obj_UpdateData) updateScale = nullptr;
    decltype(&gORQ_Template_Obj_GetCount) templateCount = nullptr;
    decltype(&gORQ_Template_Obj_GetData) templateData = nullptr;
    decltype(&gORQ_Template_Obj_UpdateData) updateTemplate = nullptr;
    decltype(&gORQ_Template_Obj_RemoveComponent) removeComponent = nullptr;
    decltype(&gORQ_Components_CreateAdapterTwo) createAdapterTwo = nullptr;
    decltype(&gORQ_Components_CreateAdapterMulti) createAdapterMulti = nullptr;
    // The renames, by eComponents (adapters and groups are not used here).
    std::array<int (*)(void*, const wchar_t*), 4> rename = {};

    std::string Load(void* library)
    {
        OrqShippedScene::cEntryFinder find(library);
        LoadHost(find);
        find(start, "gORQ_Project_StartMeasureNoGUI");
        find(wait, "gORQ_Project_WaitForMeasurementNoGUI");
        find(open, "gORQ_Object_Open");
        find(close, "gORQ_Object_Close");
        find(projectName, "gORQ_Project_GetName");
        find(scaleCount, "gORQ_Project_GetScaleCount");
        find(scales, "gORQ_Project_GetScales");
        find(adapterCount, "gORQ_Project_GetAdapterCount");
        find(adapterResultCount, "gORQ_Project_GetAdapterResultCount");
        find(adapterResult, "gORQ_Project_GetAdapterResult");
        find(coordinateCount, "gORQ_Project_GetCoordinateCount");
        find(coordinates, "gORQ_Project_GetCoordinates");
        find(filteredCount, "gORQ_Project_GetFilteredCoordinateCount");
        find(filtered, "gORQ_Project_GetFilteredCoordinates");
        find(imageCount, "gORQ_Project_GetImageCount");
        find(cameraCount, "gORQ_Project_GetCameraCount");
        find(eor, "gORQ_Project_GetEor");
        find(ior, "gORQ_Project_GetIor");
        find(projectCamera, "gORQ_Project_GetCamera");
        find(active, "gORQ_Project_GetActiveMeasurement");
        find(load, "gORQ_Project_LoadMeasurement");
        find(projectCount, "gORQ_Project_GetProjectCount");
        find(projectList, "gORQ_Project_GetProjectList");
        find(itemCount, "gORQ_Components_GetItemCount");
        find(itemList, "gORQ_Components_GetItemList");
        find(namedCount, "gORQ_Components_GetNamedItemCount");
        find(namedList, "gORQ_Components_GetNamedItemList");
        find(remove, "gORQ_Components_Delete");
        find(duplicate, "gORQ_Components_Duplicate");
        find(describeScale, "gORQ_Scale_Obj_UpdateDescription");
        find(cameraData, "gORQ_Camera_Obj_GetData");
        find(updateCamera, "gORQ_Camera_Obj_UpdateData");
        find(updateScale, "gORQ_Scale_Obj_UpdateData");
        find(templateCount, "gORQ_Template_Obj_GetCount");
        find(templateData, "gORQ_Template_Obj_GetData");
        find(updateTemplate, "gORQ_Template_Obj_UpdateData");
        find(removeComponent, "gORQ_Template_Obj_RemoveComponent");
        find(createAdapterTwo, "gORQ_Components_CreateAdapterTwo");
        find(createAdapterMulti, "gORQ_Components_CreateAdapterMulti");
        find(rename[orq_Cmp_Template], "gORQ_Template_Obj_UpdateName");
        find(rename[orq_Cmp_Camera], "gORQ_Camera_Obj_UpdateName");
        find(rename[orq_Cmp_Reference], "gORQ_References_Obj_UpdateName");
        find(rename[orq_Cmp_Scales], "gORQ_Scale_Obj_UpdateName");
        return find.Missing();
    }
};

typedef std::map<int, std::array<double, 3>> tCataloguePoints;

// A second host on the data folder of this program's host: a new process of
// this program that starts the library on the folders this one's
// environment names, makes a scale bar "Second host" (`role` "make") or
// counts those there are ("count"), and releases the library. What it
// printed.
QString SecondHostSays(const char* role)
{
    QProcessEnvironment env = OrqChildProcess::Environment();
    env.insert("ORQ_SECOND_HOST", role);
    bool ended = false;
    const QString out = OrqChildProcess::RunMerged("HostCatalogueChild.SecondHost", env, 120000, &ended);
    if (!ended)
        return "the second host did not end";
    return QRegularExpression("second-host [^\n]*").match(out).captured(0);
}

TEST(HostCatalogueChild, SecondHost)
{
    const QByteArray role = qgetenv("ORQ_SECOND_HOST");
    if (role.isEmpty())
        GTEST_SKIP() << "run by HostCatalogueTest only";
    void* library = dlopen(ORQ_SHIPPED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    sCatalogueApi api;
    ASSERT_EQ(api.Load(library), "");
    ASSERT_EQ(api.init(1), orq_Success);
    if (role == "make") {
        sORQ_Scale bar;
        std::memset(&bar, 0, sizeof bar);
        OrqTesting::SetText(bar.sName, ORQ_NAME_LENGTH, L"Second host");
        bar.iPoint1 = 1;
        bar.iPoint2 = 2;
        bar.dDistance = 100;
        wchar_t id[ORQ_NAME_LENGTH] = {0};
        std::printf("second-host made %d\n", api.components.createScale(&bar, id, ORQ_NAME_LENGTH));
    } else {
        unsigned count = 0;
        const int answer = api.namedCount(orq_Cmp_Scales, L"Second host", &count);
        std::printf("second-host counts %u (%d)\n", count, answer);
    }
    std::fflush(stdout);
    api.release();
}

class HostCatalogueTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        OrqShippedScene::StartLibrary(&s_dir, &s_api);
        if (!s_api)
            return;
        s_scene = new OrqShippedScene::sScene;
        OrqShippedScene::Generate(s_dir->filePath("scene"),
                                  {"--images", "6", "--reference", "10", "--coded", "8", "--uncoded", "24",
                                   "--scales", "1", "--seed", "11", "--pgm"},
                                  s_scene);
        if (s_scene->reference.empty())
            return;
        s_ids = new sIds;
        if (!MakeComponents(s_ids))
            return;
        int answer = -1;
        s_ids->measurement = Measure(s_ids->templ, L"Catalogue life", &answer);
        if (answer != orq_Success)
            s_ids->measurement.clear();
    }
    static void TearDownTestSuite()
    {
        OrqShippedScene::StopLibrary(&s_dir, &s_api);
        delete s_scene;
        s_scene = nullptr;
        delete s_ids;
        s_ids = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(s_api && s_ids && !s_ids->measurement.empty()); }

    // The measured project's components.
    struct sIds {
        std::wstring camera, reference, bar, templ, measurement;
    };

    // The scene's camera ("Body"), reference set ("Frame") and scale bar
    // ("Bar"), and a template ("Catalogue") of the three.
    static bool MakeComponents(sIds* ids)
    {
        wchar_t id[ORQ_NAME_LENGTH] = {0};
        sORQ_Camera camera = s_scene->camera;
        OrqTesting::SetText(camera.sName, ORQ_NAME_LENGTH, L"Body");
        if (s_api->components.createCamera(&camera, id, ORQ_NAME_LENGTH) != orq_Success)
            return false;
        ids->camera = id;
        std::vector<sORQ_Point> control = OrqShippedScene::ReferencePoints(*s_scene);
        sORQ_Reference reference;
        std::memset(&reference, 0, sizeof reference);
        OrqTesting::SetText(reference.sName, ORQ_NAME_LENGTH, L"Frame");
        reference.uPointCapacity = unsigned(control.size());
        reference.pPoints = control.data();
        if (s_api->components.createReference(&reference, id, ORQ_NAME_LENGTH) != orq_Success)
            return false;
        ids->reference = id;
        sORQ_Scale bar;
        std::memset(&bar, 0, sizeof bar);
        OrqTesting::SetText(bar.sName, ORQ_NAME_LENGTH, L"Bar");
        bar.iPoint1 = s_scene->scalePoint1;
        bar.iPoint2 = s_scene->scalePoint2;
        bar.dDistance = s_scene->scaleDistance;
        if (s_api->components.createScale(&bar, id, ORQ_NAME_LENGTH) != orq_Success)
            return false;
        ids->bar = id;
        std::vector<sORQ_ComponentListItem> items(3);
        std::memset(items.data(), 0, sizeof(sORQ_ComponentListItem) * items.size());
        OrqTesting::SetText(items[0].sID, ORQ_NAME_LENGTH, ids->camera);
        OrqTesting::SetText(items[1].sID, ORQ_NAME_LENGTH, ids->reference);
        OrqTesting::SetText(items[2].sID, ORQ_NAME_LENGTH, ids->bar);
        sORQ_Template templ;
        std::memset(&templ, 0, sizeof templ);
        OrqTesting::SetText(templ.sName, ORQ_NAME_LENGTH, L"Catalogue");
        templ.uItemCount = unsigned(items.size());
        templ.pItems = items.data();
        templ.cSettings = OrqTesting::WorkingSettings();
        if (s_api->components.createTemplate(&templ, id, ORQ_NAME_LENGTH) != orq_Success)
            return false;
        ids->templ = id;
        return true;
    }

    // Measures the scene's images with the template; the measurement's
    // identifier, empty when it did not start (*answer: what the start or
    // the wait answered).
    static std::wstring Measure(const std::wstring& templateId, const wchar_t* name, int* answer)
    {
        *answer = -1;
        if ((*answer = s_api->useTemplate(templateId.c_str(), true)) != orq_Success ||
            (*answer = s_api->setName(name, 1)) != orq_Success)
            return std::wstring();
        const QStringList images =
            QDir(s_dir->filePath("scene")).entryList({"view_*.pgm"}, QDir::Files, QDir::Name);
        for (const QString& image : images)
            if ((*answer = s_api->addImage(0, s_dir->filePath("scene/" + image).toStdWString().c_str())) !=
                orq_Success)
                return std::wstring();
        wchar_t id[ORQ_NAME_LENGTH] = {0};
        if ((*answer = s_api->start(id, ORQ_NAME_LENGTH, orq_MeasureFlag_Silent)) != orq_Success)
            return std::wstring();
        *answer = s_api->wait(id, 240000);
        return id;
    }

    static tCataloguePoints Points()
    {
        tCataloguePoints points;
        void* handle = nullptr;
        EXPECT_EQ(s_api->open(s_ids->measurement.c_str(), orq_OpenRead, &handle), orq_Success);
        unsigned count = 0;
        EXPECT_EQ(s_api->coordinateCount(handle, &count, orq_PointType_All), orq_Success);
        std::vector<sORQ_Point> read(count);
        if (count)
            EXPECT_EQ(s_api->coordinates(handle, read.data(), count, orq_PointType_All), orq_Success);
        EXPECT_EQ(s_api->close(handle), orq_Success);
        for (const sORQ_Point& p : read)
            points[p.iNum] = {p.dX, p.dY, p.dZ};
        return points;
    }

    // The camera the measurement started with, or (calibrated) what its
    // adjustment estimated.
    static sORQ_Camera StartingCamera(bool calibrated = false)
    {
        sORQ_Camera c;
        std::memset(&c, 0, sizeof c);
        void* handle = nullptr;
        EXPECT_EQ(s_api->open(s_ids->measurement.c_str(), orq_OpenRead, &handle), orq_Success);
        EXPECT_EQ((calibrated ? s_api->ior : s_api->projectCamera)(handle, &c, 0), orq_Success);
        EXPECT_EQ(s_api->close(handle), orq_Success);
        return c;
    }
    static sORQ_Camera CalibratedCamera() { return StartingCamera(true); }

    // Renames the item `id` of `kind` through a handle opened for writing.
    static int Rename(int kind, const std::wstring& id, const wchar_t* name)
    {
        void* handle = nullptr;
        const int opened = s_api->open(id.c_str(), orq_OpenReadWrite, &handle);
        if (opened != orq_Success)
            return 100 + opened;
        const int r = s_api->rename[size_t(kind)](handle, name);
        EXPECT_EQ(s_api->close(handle), orq_Success);
        return r;
    }

    // The names of a kind's items, as the whole list gives them.
    static std::map<std::wstring, std::wstring> Names(int kind)
    {
        std::map<std::wstring, std::wstring> names;
        unsigned count = 0;
        EXPECT_EQ(s_api->itemCount(kind, &count), orq_Success);
        std::vector<sORQ_ComponentListItem> items(count + 1);
        EXPECT_EQ(s_api->itemList(kind, items.data(), unsigned(items.size())), orq_Success);
        for (unsigned i = 0; i < count; ++i)
            names[items[i].sID] = items[i].sName;
        return names;
    }

    static QTemporaryDir* s_dir;
    static sCatalogueApi* s_api;
    static OrqShippedScene::sScene* s_scene;
    static sIds* s_ids;
};

QTemporaryDir* HostCatalogueTest::s_dir = nullptr;
sCatalogueApi* HostCatalogueTest::s_api = nullptr;
OrqShippedScene::sScene* HostCatalogueTest::s_scene = nullptr;
HostCatalogueTest::sIds* HostCatalogueTest::s_ids = nullptr;

// What a measured project answers through the reads no other host reaches:
// its name, scale bars, adapters, filtered points, the active measurement
// and the project list.
TEST_F(HostCatalogueTest, AMeasuredProjectAnswersItsReads)
{
    void* handle = nullptr;
    ASSERT_EQ(s_api->open(s_ids->measurement.c_str(), orq_OpenRead, &handle), orq_Success);
    wchar_t name[ORQ_NAME_LENGTH] = {0};
    EXPECT_EQ(s_api->projectName(handle, name, ORQ_NAME_LENGTH), orq_Success);
    EXPECT_EQ(std::wstring(name), L"Catalogue life");

    unsigned bars = 0;
    EXPECT_EQ(s_api->scaleCount(handle, &bars), orq_Success);
    EXPECT_EQ(bars, 1u);
    sORQ_Scale bar;
    std::memset(&bar, 0, sizeof bar);
    EXPECT_EQ(s_api->scales(handle, &bar, 1), orq_Success);
    EXPECT_EQ(std::wstring(bar.sName), L"Bar");
    EXPECT_NEAR(bar.dDistance, s_scene->scaleDistance, 1e-9);
    EXPECT_NEAR(bar.dMeasuredDistance, s_scene->scaleDistance, 0.05 * s_scene->scaleDistance);

    unsigned adapters = 7;
    EXPECT_EQ(s_api->adapterCount(handle, &adapters), orq_Success);
    EXPECT_EQ(adapters, 0u);

    // The reference numbers and one the project does not have: the count is
    // of the points found, the points those of the full list.
    std::vector<int> filter;
    for (const OrqShippedScene::sPoint& p : s_scene->reference)
        filter.push_back(p.number);
    filter.push_back(99999);
    unsigned count = 0;
    EXPECT_EQ(s_api->filteredCount(handle, &count, filter.data(), unsigned(filter.size())), orq_Success);
    EXPECT_EQ(count, unsigned(s_scene->reference.size()));
    std::vector<sORQ_Point> points(count + 1);
    std::memset(points.data(), 0, sizeof(sORQ_Point) * points.size());
    EXPECT_EQ(s_api->filtered(handle, points.data(), unsigned(points.size()), filter.data(), unsigned(filter.size())),
              orq_Success);
    EXPECT_EQ(s_api->close(handle), orq_Success);
    const tCataloguePoints all = Points();
    for (unsigned i = 0; i < count; ++i) {
        const auto same = all.find(points[i].iNum);
        ASSERT_NE(same, all.end()) << points[i].iNum;
        EXPECT_EQ(same->second[0], points[i].dX) << points[i].iNum;
        EXPECT_EQ(same->second[2], points[i].dZ) << points[i].iNum;
    }

    wchar_t id[ORQ_NAME_LENGTH] = {0};
    EXPECT_EQ(s_api->active(id, ORQ_NAME_LENGTH), orq_Success);
    EXPECT_EQ(std::wstring(id), s_ids->measurement);
    unsigned projects = 0;
    EXPECT_EQ(s_api->projectCount(&projects), orq_Success);
    ASSERT_GE(projects, 1u);
    std::vector<sORQ_ProjectInfo> list(projects);
    EXPECT_EQ(s_api->projectList(list.data(), projects), orq_Success);
    bool listed = false;
    for (const sORQ_ProjectInfo& p : list)
        listed |= std::wstring(p.sName) == L"Catalogue life";
    EXPECT_TRUE(listed);
}

// Arguments a project's reads cannot take: each answered with its code, the
// caller's record left as it was, and a log line that names the call and
// what was wrong.
TEST_F(HostCatalogueTest, AProjectsReadsRefuseWhatTheyCannotAnswer)
{
    void* handle = nullptr;
    ASSERT_EQ(s_api->open(s_ids->measurement.c_str(), orq_OpenRead, &handle), orq_Success);
    unsigned images = 0, cameras = 0;
    ASSERT_EQ(s_api->imageCount(handle, &images), orq_Success);
    ASSERT_EQ(s_api->cameraCount(handle, &cameras), orq_Success);
    void* component = nullptr;
    ASSERT_EQ(s_api->open(s_ids->reference.c_str(), orq_OpenRead, &component), orq_Success);
    void* closed = nullptr;
    ASSERT_EQ(s_api->open(s_ids->measurement.c_str(), orq_OpenRead, &closed), orq_Success);
    ASSERT_EQ(s_api->close(closed), orq_Success);

    sORQ_6DoF pose;
    sORQ_Camera camera;
    wchar_t small[4] = {L'x', 0, 0, 0};
    unsigned count = 0;
    struct sCase {
        const char* what;
        std::function<int()> call;
        int answer;
        const char* log; // what the log line says beside the call's name
    };
    const sCase cases[] = {
        {"image past the end", [&] { return s_api->eor(handle, &pose, int(images)); }, orq_InputInvalid,
         "Project_GetEor: no image"},
        {"negative image", [&] { return s_api->eor(handle, &pose, -1); }, orq_InputInvalid, "Project_GetEor: no image"},
        {"camera past the end", [&] { return s_api->ior(handle, &camera, int(cameras)); }, orq_InputInvalid,
         "Project_GetIor: no camera"},
        {"starting camera past the end", [&] { return s_api->projectCamera(handle, &camera, int(cameras)); },
         orq_InputInvalid, "Project_GetCamera: no camera"},
        {"adapter of none", [&] { return s_api->adapterResultCount(handle, 0, &count); }, orq_InputInvalid,
         "Project_GetAdapterResultCount: no adapter"},
        {"adapter result of none",
         [&] {
             sORQ_AdapterResult result;
             std::memset(&result, 0, sizeof result);
             return s_api->adapterResult(handle, 0, &result);
         },
         orq_InputInvalid, "Project_GetAdapterResult: no adapter 0 (the measurement has 0)"},
        {"null count", [&] { return s_api->scaleCount(handle, nullptr); }, orq_InputInvalid,
         "Project_GetScaleCount: no count"},
        {"name too long for the buffer", [&] { return s_api->projectName(handle, small, 4); }, orq_InputInvalid,
         "Project_GetName: the name"},
        {"closed handle", [&] { return s_api->scaleCount(closed, &count); }, orq_ObjectNotOpened,
         "Project_GetScaleCount: the handle"},
        {"component handle", [&] { return s_api->scaleCount(component, &count); }, orq_InputInvalid,
         "Project_GetScaleCount: the handle"},
        {"closed handle closed again", [&] { return s_api->close(closed); }, orq_ObjectNotOpened,
         "Object_Close: the handle"},
        {"measurement not loaded",
         [&] {
             void* h = nullptr;
             return s_api->open(L"/projects/Never measured/project.obj", orq_OpenRead, &h);
         },
         orq_InputInvalid, "Object_Open: /projects/Never measured/project.obj: the catalogue has no such"},
    };
    for (const sCase& c : cases) {
        const int from = OrqHostFiles::LogSize();
        std::memset(&pose, 0x5a, sizeof pose);
        EXPECT_EQ(c.call(), c.answer) << c.what;
        const QString log = OrqHostFiles::LogWith(c.log, from);
        EXPECT_TRUE(log.contains(c.log)) << c.what << ": " << log.toStdString();
        EXPECT_EQ(reinterpret_cast<const unsigned char*>(&pose)[0], 0x5a) << c.what;
    }
    EXPECT_EQ(s_api->close(component), orq_Success);
    EXPECT_EQ(s_api->close(handle), orq_Success);
}

// The camera, reference set, scale bar and template the project used,
// renamed, changed, duplicated and deleted in the catalogue: the project
// keeps its points and answers the camera it started with. A component a
// template holds is kept when deleted (and says so); taken out of the
// template it goes, and the project still answers. A later measurement of
// the template without a camera is refused and names what is missing.
TEST_F(HostCatalogueTest, TheCatalogueChangedUnderAMeasuredProjectLeavesItWhole)
{
    const tCataloguePoints before = Points();
    ASSERT_GT(before.size(), s_scene->reference.size());
    const sORQ_Camera started = StartingCamera();
    ASSERT_EQ(std::wstring(started.sName), L"Body");
    const sORQ_Camera calibrated = CalibratedCamera();
    ASSERT_GT(std::fabs(calibrated.dCK), 1.0);

    // Renames and changes of every component the project used.
    EXPECT_EQ(Rename(orq_Cmp_Camera, s_ids->camera, L"Body renamed"), orq_Success);
    EXPECT_EQ(Rename(orq_Cmp_Reference, s_ids->reference, L"Frame renamed"), orq_Success);
    EXPECT_EQ(Rename(orq_Cmp_Scales, s_ids->bar, L"Bar renamed"), orq_Success);
    EXPECT_EQ(Rename(orq_Cmp_Template, s_ids->templ, L"Catalogue renamed"), orq_Success);
    void* handle = nullptr;
    ASSERT_EQ(s_api->open(s_ids->camera.c_str(), orq_OpenReadWrite, &handle), orq_Success);
    sORQ_Camera changed;
    std::memset(&changed, 0, sizeof changed);
    EXPECT_EQ(s_api->cameraData(handle, &changed), orq_Success);
    EXPECT_EQ(std::wstring(changed.sName), L"Body renamed");
    changed.dCK += 3.0;
    EXPECT_EQ(s_api->updateCamera(handle, &changed), orq_Success);
    EXPECT_EQ(s_api->close(handle), orq_Success);
    ASSERT_EQ(s_api->open(s_ids->bar.c_str(), orq_OpenReadWrite, &handle), orq_Success);
    EXPECT_EQ(s_api->updateScale(handle, s_scene->scalePoint1, s_scene->scalePoint2, 2 * s_scene->scaleDistance,
                                 false),
              orq_Success);
    EXPECT_EQ(s_api->close(handle), orq_Success);

    // The template written whole: what it cannot take leaves it as it was.
    ASSERT_EQ(s_api->open(s_ids->templ.c_str(), orq_OpenReadWrite, &handle), orq_Success);
    sORQ_ComponentListItem listed[3];
    std::memset(listed, 0, sizeof listed);
    sORQ_Template templ;
    std::memset(&templ, 0, sizeof templ);
    templ.uItemCount = 3;
    templ.pItems = listed;
    ASSERT_EQ(s_api->templateData(handle, &templ), orq_Success);
    ASSERT_EQ(templ.uItemCount, 3u);
    const sORQ_Template whole = templ;
    struct sTemplateCase {
        const char* what;
        const wchar_t* name;
        const wchar_t* third; // the third component's identifier
        const char* log;
    };
    const sTemplateCase templateCases[] = {
        {"empty name", L"", nullptr, "Template_Obj_UpdateData: the name is empty"},
        {"unknown component", L"Catalogue renamed", L"/catalog/scale/none.obj", "Template_Obj_UpdateData: the template is kept"},
    };
    for (const sTemplateCase& c : templateCases) {
        sORQ_ComponentListItem items[3];
        std::memcpy(items, listed, sizeof items);
        if (c.third)
            OrqTesting::SetText(items[2].sID, ORQ_NAME_LENGTH, c.third);
        templ = whole;
        templ.pItems = items;
        OrqTesting::SetText(templ.sName, ORQ_NAME_LENGTH, c.name);
        const int from = OrqHostFiles::LogSize();
        EXPECT_EQ(s_api->updateTemplate(handle, &templ), orq_InputInvalid) << c.what;
        const QString log = OrqHostFiles::LogWith(c.log, from);
        EXPECT_TRUE(log.contains(c.log)) << c.what << ": " << log.toStdString();
        sORQ_Template now;
        std::memset(&now, 0, sizeof now);
        EXPECT_EQ(s_api->templateCount(handle, &now), orq_Success);
        EXPECT_EQ(now.uItemCount, 3u) << c.what;
        EXPECT_EQ(Names(orq_Cmp_Template)[s_ids->templ], L"Catalogue renamed") << c.what;
    }
    templ = whole;
    templ.cSettings.dTargetDiameterMM += 1.0;
    OrqTesting::SetText(templ.sDescription, ORQ_DESCRIPTION_LENGTH, L"Changed after the measurement");
    EXPECT_EQ(s_api->updateTemplate(handle, &templ), orq_Success);
    int from = OrqHostFiles::LogSize();
    EXPECT_EQ(s_api->removeComponent(handle, L"/catalog/camera/none.obj"), orq_InputInvalid);
    QString log = OrqHostFiles::LogWith("none.obj", from);
    EXPECT_TRUE(log.contains("Template_Obj_RemoveComponent: the catalogue has no component /catalog/camera/none.obj"))
        << log.toStdString();
    EXPECT_EQ(s_api->close(handle), orq_Success);

    // Duplicates: new items beside the old, of the old item's data.
    wchar_t copy[ORQ_NAME_LENGTH] = {0};
    ASSERT_EQ(s_api->duplicate(orq_Cmp_Camera, s_ids->camera.c_str(), copy, ORQ_NAME_LENGTH), orq_Success);
    EXPECT_NE(std::wstring(copy), s_ids->camera);
    ASSERT_EQ(s_api->open(copy, orq_OpenRead, &handle), orq_Success);
    sORQ_Camera copied;
    std::memset(&copied, 0, sizeof copied);
    EXPECT_EQ(s_api->cameraData(handle, &copied), orq_Success);
    EXPECT_EQ(s_api->close(handle), orq_Success);
    EXPECT_EQ(copied.dCK, changed.dCK);
    // The copy has the name of its original: names may repeat, and the
    // named lists count each item.
    EXPECT_EQ(std::wstring(copied.sName), L"Body renamed");
    unsigned named = 0;
    EXPECT_EQ(s_api->namedCount(orq_Cmp_Camera, L"Body renamed", &named), orq_Success);
    EXPECT_EQ(named, 2u);
    EXPECT_EQ(s_api->remove(orq_Cmp_Camera, copy), orq_Success);
    EXPECT_EQ(s_api->namedCount(orq_Cmp_Camera, L"Body renamed", &named), orq_Success);
    EXPECT_EQ(named, 1u);
    wchar_t templateCopy[ORQ_NAME_LENGTH] = {0};
    ASSERT_EQ(s_api->duplicate(orq_Cmp_Template, s_ids->templ.c_str(), templateCopy, ORQ_NAME_LENGTH),
              orq_Success);
    // A duplicate whose identifier does not fit the caller's buffer is
    // refused and leaves no item behind.
    const std::map<std::wstring, std::wstring> references = Names(orq_Cmp_Reference);
    wchar_t tiny[4] = {0};
    EXPECT_EQ(s_api->duplicate(orq_Cmp_Reference, s_ids->reference.c_str(), tiny, 4), orq_InputInvalid);
    EXPECT_EQ(Names(orq_Cmp_Reference), references);

    // Held by two templates now: kept, with a line that says why.
    from = OrqHostFiles::LogSize();
    EXPECT_EQ(s_api->remove(orq_Cmp_Camera, s_ids->camera.c_str()), orq_Failed);
    log = OrqHostFiles::LogWith(QString::fromStdWString(s_ids->camera), from);
    EXPECT_TRUE(log.contains("Components_Delete") && log.contains(QString::fromStdWString(s_ids->camera)))
        << log.toStdString();
    EXPECT_EQ(Names(orq_Cmp_Camera).count(s_ids->camera), 1u);

    // Taken out of both templates, the camera goes.
    for (const std::wstring& templ : {s_ids->templ, std::wstring(templateCopy)}) {
        ASSERT_EQ(s_api->open(templ.c_str(), orq_OpenReadWrite, &handle), orq_Success);
        EXPECT_EQ(s_api->removeComponent(handle, s_ids->camera.c_str()), orq_Success);
        sORQ_Template t;
        std::memset(&t, 0, sizeof t);
        EXPECT_EQ(s_api->templateCount(handle, &t), orq_Success);
        EXPECT_EQ(t.uItemCount, 2u);
        EXPECT_EQ(s_api->close(handle), orq_Success);
    }
    EXPECT_EQ(s_api->remove(orq_Cmp_Template, templateCopy), orq_Success);
    EXPECT_EQ(s_api->remove(orq_Cmp_Camera, s_ids->camera.c_str()), orq_Success);
    EXPECT_EQ(Names(orq_Cmp_Camera).count(s_ids->camera), 0u);
    from = OrqHostFiles::LogSize();
    EXPECT_EQ(s_api->remove(orq_Cmp_Camera, s_ids->camera.c_str()), orq_InputInvalid);
    log = OrqHostFiles::LogWith(QString::fromStdWString(s_ids->camera), from);
    EXPECT_TRUE(log.contains("Components_Delete") && log.contains(QString::fromStdWString(s_ids->camera)))
        << log.toStdString();
    EXPECT_EQ(s_api->open(s_ids->camera.c_str(), orq_OpenRead, &handle), orq_InputInvalid);

    // The project: its points, its scale bar and the camera it started with.
    const tCataloguePoints after = Points();
    EXPECT_EQ(after, before);
    const sORQ_Camera now = StartingCamera();
    EXPECT_EQ(std::wstring(now.sName), L"Body");
    EXPECT_EQ(now.dCK, started.dCK);
    EXPECT_EQ(now.iResolutionX, started.iResolutionX);
    EXPECT_EQ(now.cDistortion.dA1, started.cDistortion.dA1);
    ASSERT_EQ(s_api->open(s_ids->measurement.c_str(), orq_OpenRead, &handle), orq_Success);
    sORQ_Scale bar;
    std::memset(&bar, 0, sizeof bar);
    EXPECT_EQ(s_api->scales(handle, &bar, 1), orq_Success);
    EXPECT_EQ(std::wstring(bar.sName), L"Bar");
    EXPECT_NEAR(bar.dDistance, s_scene->scaleDistance, 1e-9);
    EXPECT_EQ(s_api->close(handle), orq_Success);

    // The template without its camera measures nothing, says why and
    // leaves nothing of the refused project in the project folder.
    from = OrqHostFiles::LogSize();
    int answer = -1;
    const QDir projects(s_dir->filePath("projects"));
    const auto entries = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden;
    const QStringList projectsBefore = projects.entryList(entries);
    ASSERT_TRUE(projectsBefore.contains("Catalogue life")) << projectsBefore.join(", ").toStdString();
    const std::wstring again = Measure(s_ids->templ, L"Without a camera", &answer);
    EXPECT_NE(answer, orq_Success) << QString::fromStdWString(again).toStdString();
    log = OrqHostFiles::LogWith("has no camera 0", from);
    EXPECT_TRUE(log.contains("the project has no camera 0")) << log.toStdString();
    EXPECT_EQ(projects.entryList(entries).join(", ").toStdString(), projectsBefore.join(", ").toStdString());
    EXPECT_FALSE(QFileInfo::exists(projects.filePath("Without a camera")));
    EXPECT_EQ(Points(), before);

    // The project measured again, its catalogue camera gone: it runs with
    // the camera it holds, or is refused naming it; never on another.
    from = OrqHostFiles::LogSize();
    wchar_t id[ORQ_NAME_LENGTH] = {0};
    OrqTesting::SetText(id, ORQ_NAME_LENGTH, s_ids->measurement);
    int rerun = -1;
    {
        OrqDialogScript::cScript safety({{[] { return false; }, [] {}}}, 600000);
        rerun = s_api->measureWithGui(id, ORQ_NAME_LENGTH, orq_UserInterfaceMode_Minimal,
                                      orq_MeasureFlag_NoAdditionalImages | orq_MeasureFlag_CloseAfterMeasurement |
                                          orq_MeasureFlag_SkipProjectDialog | orq_MeasureFlag_Silent |
                                          orq_MeasureFlag_KeepPointAssignment,
                                      nullptr);
    }
    if (rerun == orq_Success) {
        const tCataloguePoints rerunPoints = Points();
        EXPECT_EQ(rerunPoints.size(), before.size());
        for (const auto& [number, xyz] : before) {
            const auto same = rerunPoints.find(number);
            ASSERT_NE(same, rerunPoints.end()) << "point " << number;
            EXPECT_LT(std::hypot(same->second[0] - xyz[0], same->second[1] - xyz[1], same->second[2] - xyz[2]), 0.05)
                << "point " << number;
        }
        EXPECT_EQ(StartingCamera().dCK, started.dCK);
        EXPECT_NEAR(std::fabs(CalibratedCamera().dCK), std::fabs(calibrated.dCK), 0.1);
        EXPECT_EQ(std::wstring(CalibratedCamera().sName), L"Body");
    } else {
        log = OrqHostFiles::LogWith(QString::fromStdWString(s_ids->camera), from);
        EXPECT_TRUE(log.contains(QString::fromStdWString(s_ids->camera))) << rerun << ": " << log.toStdString();
        EXPECT_EQ(Points(), before);
    }

    // The scale bar and the reference set go as well: the project still
    // answers its own.
    const tCataloguePoints measured = Points();
    ASSERT_EQ(s_api->open(s_ids->templ.c_str(), orq_OpenReadWrite, &handle), orq_Success);
    for (const std::wstring& item : {s_ids->bar, s_ids->reference})
        EXPECT_EQ(s_api->removeComponent(handle, item.c_str()), orq_Success);
    EXPECT_EQ(s_api->close(handle), orq_Success);
    EXPECT_EQ(s_api->remove(orq_Cmp_Scales, s_ids->bar.c_str()), orq_Success);
    EXPECT_EQ(s_api->remove(orq_Cmp_Reference, s_ids->reference.c_str()), orq_Success);
    EXPECT_EQ(Points(), measured);
    ASSERT_EQ(s_api->open(s_ids->measurement.c_str(), orq_OpenRead, &handle), orq_Success);
    unsigned bars = 0;
    EXPECT_EQ(s_api->scaleCount(handle, &bars), orq_Success);
    EXPECT_EQ(bars, 1u);
    std::memset(&bar, 0, sizeof bar);
    EXPECT_EQ(s_api->scales(handle, &bar, 1), orq_Success);
    EXPECT_EQ(std::wstring(bar.sName), L"Bar");
    EXPECT_NEAR(bar.dDistance, s_scene->scaleDistance, 1e-9);
    EXPECT_EQ(s_api->close(handle), orq_Success);
    EXPECT_EQ(StartingCamera().dCK, started.dCK);
}

// Names a rename cannot take are refused with 4 and a log line that says
// why, and the item keeps its name; a name another item has is taken
// (names may repeat: items are told apart by identifier), and the named
// lists count both. An item is not made with an empty name either.
TEST_F(HostCatalogueTest, RenamesTakeWhatAnItemsNameCanHold)
{
    wchar_t id[ORQ_NAME_LENGTH] = {0};
    sORQ_Scale bar;
    std::memset(&bar, 0, sizeof bar);
    OrqTesting::SetText(bar.sName, ORQ_NAME_LENGTH, L"Spare bar");
    bar.iPoint1 = 1;
    bar.iPoint2 = 2;
    bar.dDistance = 100;
    ASSERT_EQ(s_api->components.createScale(&bar, id, ORQ_NAME_LENGTH), orq_Success);
    const std::wstring spare = id;
    OrqTesting::SetText(bar.sName, ORQ_NAME_LENGTH, L"Twin bar");
    ASSERT_EQ(s_api->components.createScale(&bar, id, ORQ_NAME_LENGTH), orq_Success);
    const std::wstring twin = id;

    const std::wstring longest(ORQ_NAME_LENGTH - 1, L'n');
    const std::wstring tooLong(ORQ_NAME_LENGTH, L'n');
    struct sCase {
        const char* what;
        const wchar_t* name;
        int answer;
        const char* log; // empty: taken
    };
    const sCase cases[] = {
        {"empty", L"", orq_InputInvalid, "empty"},
        {"too long", tooLong.c_str(), orq_InputInvalid, "longer than 255"},
        {"null", nullptr, orq_InputInvalid, "no name"},
        {"the longest", longest.c_str(), orq_Success, ""},
        {"another item's", L"Twin bar", orq_Success, ""},
    };
    std::wstring name = L"Spare bar";
    for (const sCase& c : cases) {
        const int from = OrqHostFiles::LogSize();
        EXPECT_EQ(Rename(orq_Cmp_Scales, spare, c.name), c.answer) << c.what;
        if (c.answer == orq_Success)
            name = c.name;
        else {
            const QString log = OrqHostFiles::LogWith(c.log, from);
            EXPECT_TRUE(log.contains("UpdateName") && log.contains(c.log)) << c.what << ": " << log.toStdString();
        }
        EXPECT_EQ(Names(orq_Cmp_Scales)[spare], name) << c.what;
    }
    // An item made with an empty name is refused as a rename to it is, and
    // nothing is made.
    sORQ_Scale nameless = bar;
    OrqTesting::SetText(nameless.sName, ORQ_NAME_LENGTH, L"");
    sORQ_Reference emptySet;
    std::memset(&emptySet, 0, sizeof emptySet);
    struct sCreate {
        int kind;
        const char* call;
        std::function<int(wchar_t*)> create;
    };
    const sCreate creates[] = {
        {orq_Cmp_Scales, "Components_CreateScale",
         [&](wchar_t* made) { return s_api->components.createScale(&nameless, made, ORQ_NAME_LENGTH); }},
        {orq_Cmp_Reference, "Components_CreateReference",
         [&](wchar_t* made) { return s_api->components.createReference(&emptySet, made, ORQ_NAME_LENGTH); }},
    };
    for (const sCreate& c : creates) {
        unsigned before = 0, after = 0;
        ASSERT_EQ(s_api->itemCount(c.kind, &before), orq_Success);
        const int from = OrqHostFiles::LogSize();
        wchar_t made[ORQ_NAME_LENGTH] = {0};
        EXPECT_EQ(c.create(made), orq_InputInvalid) << c.call;
        EXPECT_EQ(made[0], L'\0') << c.call;
        const QString log = OrqHostFiles::LogWith(c.call, from);
        EXPECT_TRUE(log.contains(QString(c.call) + ": the name is empty")) << log.toStdString();
        ASSERT_EQ(s_api->itemCount(c.kind, &after), orq_Success);
        EXPECT_EQ(after, before) << c.call;
    }
    // A description past its 1023 characters is refused alike.
    void* handle = nullptr;
    ASSERT_EQ(s_api->open(spare.c_str(), orq_OpenReadWrite, &handle), orq_Success);
    int from = OrqHostFiles::LogSize();
    EXPECT_EQ(s_api->describeScale(handle, std::wstring(ORQ_DESCRIPTION_LENGTH, L'd').c_str()), orq_InputInvalid);
    QString log = OrqHostFiles::LogWith("Scale_Obj_UpdateDescription", from);
    EXPECT_TRUE(log.contains("Scale_Obj_UpdateDescription: the description is longer than 1023")) << log.toStdString();
    EXPECT_EQ(s_api->close(handle), orq_Success);

    unsigned named = 0;
    EXPECT_EQ(s_api->namedCount(orq_Cmp_Scales, L"Twin bar", &named), orq_Success);
    EXPECT_EQ(named, 2u);
    EXPECT_EQ(Names(orq_Cmp_Scales)[twin], L"Twin bar");
    from = OrqHostFiles::LogSize();
    EXPECT_EQ(s_api->namedCount(orq_Cmp_Scales, tooLong.c_str(), &named), orq_InputInvalid);
    log = OrqHostFiles::LogWith("GetNamedItemCount", from);
    EXPECT_TRUE(log.contains("Components_GetNamedItemCount: the name is longer than 255")) << log.toStdString();
    for (const std::wstring& item : {spare, twin})
        EXPECT_EQ(s_api->remove(orq_Cmp_Scales, item.c_str()), orq_Success);
}

// A creation refused for its record answers 4, makes nothing, and names in
// the log the call, the field and why.
TEST_F(HostCatalogueTest, CreationsRefusedForTheirRecordSayWhichFieldAndWhy)
{
    const std::wstring tooLong(ORQ_NAME_LENGTH, L'n');
    sORQ_Point points[2];
    std::memset(points, 0, sizeof points);
    points[0].iNum = points[1].iNum = 4;
    sORQ_6DoF pose;
    std::memset(&pose, 0, sizeof pose);
    pose.dKa = std::nan("");
    sORQ_ComponentListItem item;
    std::memset(&item, 0, sizeof item);
    // Each record valid but for the field the case changes.
    const auto camera = [](const std::function<void(sORQ_Camera&)>& change) {
        sORQ_Camera c = s_scene->camera;
        OrqTesting::SetText(c.sName, ORQ_NAME_LENGTH, L"Refused camera");
        change(c);
        return c;
    };
    const auto bar = [](const std::function<void(sORQ_Scale&)>& change) {
        sORQ_Scale b;
        std::memset(&b, 0, sizeof b);
        OrqTesting::SetText(b.sName, ORQ_NAME_LENGTH, L"Refused bar");
        b.iPoint1 = 1, b.iPoint2 = 2, b.dDistance = 100;
        change(b);
        return b;
    };
    const auto named = [](auto record) {
        OrqTesting::SetText(record.sName, ORQ_NAME_LENGTH, L"Refused");
        return record;
    };
    sORQ_Reference reference = named(sORQ_Reference{});
    sORQ_Template templ = named(sORQ_Template{});
    sORQ_AdapterTwo two = named(sORQ_AdapterTwo{});
    sORQ_AdapterMulti multi = named(sORQ_AdapterMulti{});
    const auto& c = s_api->components;
    struct sCase {
        const char* call;
        const char* fault;
        std::function<int(wchar_t*, unsigned)> create;
    };
    const sCase cases[] = {
        {"Components_CreateCamera", "no record given", [&](wchar_t* id, unsigned n) { return c.createCamera(nullptr, id, n); }},
        {"Components_CreateCamera", "no buffer for the new identifier (newId)",
         [&](wchar_t*, unsigned n) {
             const sORQ_Camera ok = camera([](sORQ_Camera&) {});
             return c.createCamera(&ok, nullptr, n);
         }},
        {"Components_CreateCamera", "the buffer for the new identifier holds no character (capacity 0)",
         [&](wchar_t* id, unsigned) {
             const sORQ_Camera ok = camera([](sORQ_Camera&) {});
             return c.createCamera(&ok, id, 0);
         }},
        {"Components_CreateCamera", "sName is longer than 255 characters",
         [&](wchar_t* id, unsigned n) {
             sORQ_Camera unended = camera([](sORQ_Camera&) {});
             std::wmemset(unended.sName, L'n', ORQ_NAME_LENGTH);
             return c.createCamera(&unended, id, n);
         }},
        {"Components_CreateCamera", "iResolutionY is 0: a camera of no pixels takes no image",
         [&](wchar_t* id, unsigned n) {
             const sORQ_Camera none = camera([](sORQ_Camera& r) { r.iResolutionY = 0; });
             return c.createCamera(&none, id, n);
         }},
        {"Components_CreateCamera", "sCameraId is longer than 127 characters",
         [&](wchar_t* id, unsigned n) {
             const sORQ_Camera r = camera([](sORQ_Camera& r) { std::wmemset(r.sCameraId, L'c', ORQ_POINT_NAME_LENGTH); });
             return c.createCamera(&r, id, n);
         }},
        {"Components_CreateReference", "pPoints is null for uPointCapacity 3",
         [&](wchar_t* id, unsigned n) {
             sORQ_Reference r = reference;
             r.uPointCapacity = 3;
             return c.createReference(&r, id, n);
         }},
        {"Components_CreateReference", "pPoints holds point 4 twice",
         [&](wchar_t* id, unsigned n) {
             sORQ_Reference r = reference;
             r.uPointCapacity = 2, r.pPoints = points;
             return c.createReference(&r, id, n);
         }},
        {"Components_CreateScale", "iPoint1 and iPoint2 are both point 2",
         [&](wchar_t* id, unsigned n) {
             const sORQ_Scale b = bar([](sORQ_Scale& r) { r.iPoint1 = 2; });
             return c.createScale(&b, id, n);
         }},
        {"Components_CreateScale", "dDistance is -1",
         [&](wchar_t* id, unsigned n) {
             const sORQ_Scale b = bar([](sORQ_Scale& r) { r.dDistance = -1; });
             return c.createScale(&b, id, n);
         }},
        {"Components_CreateScale", "sDescription is longer than 1023 characters",
         [&](wchar_t* id, unsigned n) {
             const sORQ_Scale b = bar([](sORQ_Scale& r) { std::wmemset(r.sDescription, L'd', ORQ_DESCRIPTION_LENGTH); });
             return c.createScale(&b, id, n);
         }},
        {"Components_CreateTemplate", "pItems is null for uItemCount 2",
         [&](wchar_t* id, unsigned n) {
             sORQ_Template t = templ;
             t.uItemCount = 2;
             return c.createTemplate(&t, id, n);
         }},
        {"Components_CreateTemplate", "pItems[0].sID is empty",
         [&](wchar_t* id, unsigned n) {
             sORQ_Template t = templ;
             t.uItemCount = 1, t.pItems = &item;
             return c.createTemplate(&t, id, n);
         }},
        {"Components_CreateAdapterTwo", "no record given",
         [&](wchar_t* id, unsigned n) { return s_api->createAdapterTwo(nullptr, id, n); }},
        {"Components_CreateAdapterTwo", "iType is 3, not 0, 6 or 7",
         [&](wchar_t* id, unsigned n) {
             sORQ_AdapterTwo a = two;
             a.iType = 3;
             return s_api->createAdapterTwo(&a, id, n);
         }},
        {"Components_CreateAdapterMulti", "pTargetPnts[1].iNum is 0",
         [&](wchar_t* id, unsigned n) {
             sORQ_Point targets[2];
             std::memset(targets, 0, sizeof targets);
             targets[0].iNum = 1;
             sORQ_AdapterMulti a = multi;
             a.uTargetPntCount = 2, a.pTargetPnts = targets;
             return s_api->createAdapterMulti(&a, id, n);
         }},
        {"Components_CreateAdapterMulti", "p6DoFs[0] has a position or angle that is not a finite number",
         [&](wchar_t* id, unsigned n) {
             sORQ_AdapterMulti a = multi;
             a.u6DoFCount = 1, a.p6DoFs = &pose;
             return s_api->createAdapterMulti(&a, id, n);
         }},
        {"Components_CreateAdapterMulti", "iType is 6, not 0, 4 or 5",
         [&](wchar_t* id, unsigned n) {
             sORQ_AdapterMulti a = multi;
             a.iType = 6;
             return s_api->createAdapterMulti(&a, id, n);
         }},
    };
    const int kinds[] = {orq_Cmp_Camera, orq_Cmp_Reference, orq_Cmp_Scales, orq_Cmp_Template, orq_Cmp_Adapter};
    const auto counts = [&] {
        std::vector<unsigned> all;
        for (int kind : kinds) {
            unsigned n = 0;
            EXPECT_EQ(s_api->itemCount(kind, &n), orq_Success) << kind;
            all.push_back(n);
        }
        return all;
    };
    const std::vector<unsigned> before = counts();
    for (const sCase& k : cases) {
        SCOPED_TRACE(std::string(k.call) + ": " + k.fault);
        const int from = OrqHostFiles::LogSize();
        wchar_t made[ORQ_NAME_LENGTH] = {0};
        EXPECT_EQ(k.create(made, ORQ_NAME_LENGTH), orq_InputInvalid);
        EXPECT_EQ(made[0], L'\0');
        const QString line = QString(k.call) + ": " + QString::fromUtf8(k.fault);
        const QString log = OrqHostFiles::LogWith(line, from);
        EXPECT_TRUE(log.contains(line) && log.contains("; nothing is created")) << log.toStdString();
    }
    EXPECT_EQ(counts(), before);
}

// The lists with a buffer smaller than the catalogue and after deletions:
// as many items as the buffer holds, the first of the full list, and counts
// that follow the deletions.
TEST_F(HostCatalogueTest, ListsCountWhatTheCatalogueHolds)
{
    std::vector<std::wstring> made;
    for (int k = 0; k < 3; ++k) {
        wchar_t id[ORQ_NAME_LENGTH] = {0};
        sORQ_Scale bar;
        std::memset(&bar, 0, sizeof bar);
        OrqTesting::SetText(bar.sName, ORQ_NAME_LENGTH, L"Listed");
        bar.iPoint1 = 1;
        bar.iPoint2 = 2 + k;
        bar.dDistance = 100;
        ASSERT_EQ(s_api->components.createScale(&bar, id, ORQ_NAME_LENGTH), orq_Success);
        made.push_back(id);
    }
    unsigned all = 0, named = 0;
    ASSERT_EQ(s_api->itemCount(orq_Cmp_Scales, &all), orq_Success);
    ASSERT_GE(all, 3u);
    std::vector<sORQ_ComponentListItem> full(all);
    ASSERT_EQ(s_api->itemList(orq_Cmp_Scales, full.data(), all), orq_Success);

    sORQ_ComponentListItem items[3];
    std::memset(items, 0, sizeof items);
    std::memset(&items[2], 0x5a, sizeof items[2]);
    EXPECT_EQ(s_api->itemList(orq_Cmp_Scales, items, 2), orq_Success);
    EXPECT_EQ(std::wstring(items[0].sID), std::wstring(full[0].sID));
    EXPECT_EQ(std::wstring(items[1].sID), std::wstring(full[1].sID));
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(&items[2])[0], 0x5a);
    EXPECT_EQ(s_api->itemList(orq_Cmp_Scales, items, 0), orq_InputInvalid);
    EXPECT_EQ(s_api->itemList(orq_Cmp_Scales, nullptr, 2), orq_InputInvalid);

    EXPECT_EQ(s_api->namedCount(orq_Cmp_Scales, L"Listed", &named), orq_Success);
    EXPECT_EQ(named, 3u);
    std::memset(items, 0, sizeof items);
    EXPECT_EQ(s_api->namedList(orq_Cmp_Scales, L"Listed", items, 1), orq_Success);
    EXPECT_EQ(std::wstring(items[0].sName), L"Listed");
    EXPECT_EQ(std::wstring(items[1].sID), L"");

    EXPECT_EQ(s_api->remove(orq_Cmp_Scales, made[1].c_str()), orq_Success);
    EXPECT_EQ(s_api->namedCount(orq_Cmp_Scales, L"Listed", &named), orq_Success);
    EXPECT_EQ(named, 2u);
    std::memset(items, 0, sizeof items);
    EXPECT_EQ(s_api->namedList(orq_Cmp_Scales, L"Listed", items, 3), orq_Success);
    EXPECT_EQ((std::set<std::wstring>{items[0].sID, items[1].sID}), (std::set<std::wstring>{made[0], made[2]}));
    EXPECT_EQ(std::wstring(items[2].sID), L"");
    unsigned left = 0;
    EXPECT_EQ(s_api->itemCount(orq_Cmp_Scales, &left), orq_Success);
    EXPECT_EQ(left, all - 1);
    for (const std::wstring& id : {made[0], made[2]})
        EXPECT_EQ(s_api->remove(orq_Cmp_Scales, id.c_str()), orq_Success);
    EXPECT_EQ(s_api->namedCount(orq_Cmp_Scales, L"Listed", &named), orq_Success);
    EXPECT_EQ(named, 0u);
    EXPECT_EQ(s_api->namedList(orq_Cmp_Scales, L"Listed", items, 3), orq_Success);
}

// A second host on the same data folder makes a scale bar while this one
// runs. This host's catalogue no longer is the one on disk: its next change
// would write over the second host's (or past it, from the journal's old
// end) without a word. It is refused with the reason, the second host's bar
// stays, and a new start of this host takes it up. (Last of the program: it
// starts the library again.)
TEST_F(HostCatalogueTest, AChangeOfASecondHostOnTheDataFolderIsNeverWrittenOver)
{
    ASSERT_EQ(SecondHostSays("make").toStdString(), "second-host made 0");
    const int from = OrqHostFiles::LogSize();
    sORQ_Scale bar;
    std::memset(&bar, 0, sizeof bar);
    OrqTesting::SetText(bar.sName, ORQ_NAME_LENGTH, L"First host");
    bar.iPoint1 = 1;
    bar.iPoint2 = 3;
    bar.dDistance = 50;
    wchar_t id[ORQ_NAME_LENGTH] = {0};
    EXPECT_EQ(s_api->components.createScale(&bar, id, ORQ_NAME_LENGTH), orq_FailedToOpenDatabase);
    const QString why = "another program (a second host using the same data folder) changed the database";
    EXPECT_TRUE(OrqHostFiles::LogWith(why, from).contains(why)) << OrqHostFiles::LogWith(why, from).toStdString();
    unsigned named = 0;
    EXPECT_EQ(s_api->namedCount(orq_Cmp_Scales, L"First host", &named), orq_Success);
    EXPECT_EQ(named, 0u) << "the refused bar is in the catalogue";
    EXPECT_EQ(SecondHostSays("count").toStdString(), "second-host counts 1 (0)");

    // Started again, this host sees the second host's bar and writes again;
    // the measured project is loaded again for any test after this one.
    while (s_api->isInitialized() == orq_Success)
        s_api->release();
    ASSERT_EQ(s_api->init(1), orq_Success);
    EXPECT_EQ(s_api->namedCount(orq_Cmp_Scales, L"Second host", &named), orq_Success);
    EXPECT_EQ(named, 1u);
    EXPECT_EQ(s_api->components.createScale(&bar, id, ORQ_NAME_LENGTH), orq_Success);
    EXPECT_EQ(SecondHostSays("count").toStdString(), "second-host counts 1 (0)");
    wchar_t loaded[ORQ_NAME_LENGTH] = {0};
    const QString file = s_dir->filePath("projects/Catalogue life/Catalogue life.xpk");
    EXPECT_EQ(s_api->load(file.toStdWString().c_str(), loaded, ORQ_NAME_LENGTH), orq_Success);
}

} // namespace
