// The C API as a host calls it, on the kernel stand-in: life cycle, objects,
// catalogues and component objects, bad inputs of every family, and the
// record layout seen from C.
#include "ORQ_API.h"

#include "cORQ_Instance.h"
#include "iORQ_LibraryHooks.h"

#include "qt/QtTestFixture.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <functional>
#include <string>
#include <vector>

extern "C" size_t gCapiTest_CLayout(int which);
extern "C" int gCapiTest_CHostCalls(void);

namespace {

// Guards around an output: every write past the elements a call may touch
// changes a guard (and AddressSanitizer sees writes past the allocation).
template <typename T>
struct Guarded {
    explicit Guarded(std::size_t n) : storage(n + 2)
    {
        std::memset(static_cast<void*>(storage.data()), 0xA5, sizeof(T) * storage.size());
    }
    T* data() { return storage.data() + 1; }
    T& operator[](std::size_t i) { return storage[i + 1]; }
    bool GuardsIntact(std::size_t n) const
    {
        const unsigned char* front = reinterpret_cast<const unsigned char*>(&storage.front());
        const unsigned char* back = reinterpret_cast<const unsigned char*>(&storage[n + 1]);
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            if (front[i] != 0xA5 || back[i] != 0xA5)
                return false;
        }
        return true;
    }
    std::vector<T> storage;
};

void SetText(wchar_t* field, std::size_t capacity, const std::wstring& text)
{
    std::wmemset(field, 0, capacity);
    std::wcsncpy(field, text.c_str(), capacity - 1);
}

sORQ_Camera MakeCamera(const std::wstring& name)
{
    sORQ_Camera c;
    std::memset(&c, 0, sizeof(c));
    SetText(c.sName, ORQ_NAME_LENGTH, name);
    SetText(c.sDescription, ORQ_DESCRIPTION_LENGTH, L"A test camera");
    c.iResolutionX = 4000;
    c.iResolutionY = 3000;
    c.dSensorWidth = 23.6;
    c.dSensorHeight = 15.7;
    c.dCK = 24.5;
    c.bCalibCK = true;
    c.iCameraType = 2;
    SetText(c.sCameraId, ORQ_POINT_NAME_LENGTH, L"CAM-17");
    c.cDistortion.dXh = 0.1;
    c.cDistortion.bCalibXh = true;
    c.cDistortion.dYh = -0.2;
    c.cDistortion.bCalibYh = false;
    c.cDistortion.bVariantPrincipalPoint = true;
    c.cDistortion.dA1 = 1e-4;
    c.cDistortion.bCalibA1 = true;
    c.cDistortion.dA2 = 0.02;
    c.cDistortion.bCalibA2 = true;
    c.cDistortion.dC2 = 3e-6;
    c.iTransferMode = 1;
    SetText(c.sTransferPath, ORQ_NAME_LENGTH, L"/tmp/transfer");
    return c;
}

sORQ_Point MakePoint(int number, double x, double y, double z)
{
    sORQ_Point p;
    std::memset(&p, 0, sizeof(p));
    p.iValidValues = orq_ValidNumber | orq_ValidCoordinate | orq_ValidDeviation;
    p.iNum = number;
    p.dX = x;
    p.dY = y;
    p.dZ = z;
    p.dSx = p.dSy = p.dSz = 0.01;
    return p;
}

class CapiTest : public OrqTesting::QtTest {
protected:
    void SetUp() override
    {
        QtTest::SetUp();
        qputenv("ORQ_APPDATA_DIR", (privateFolder() + "/appdata").toLocal8Bit());
        qputenv("ORQ_DOCUMENTS_DIR", (privateFolder() + "/documents").toLocal8Bit());
        qputenv("ZEPH_DATA_DIR", (privateFolder() + "/kernel").toLocal8Bit());
        qunsetenv("ZEPH_FAIL");
    }
    void TearDown() override
    {
        while (gORQ_IsInitialized() == orq_Success)
            gORQ_Release();
        cORQ_Instance::DestroyInstance();
        qunsetenv("ZEPH_DATA_DIR");
        QtTest::TearDown();
    }
    void Start() { ASSERT_EQ(gORQ_Init(1), orq_Success); }

    std::wstring Create(const sORQ_Camera& camera)
    {
        wchar_t id[256] = {0};
        EXPECT_EQ(gORQ_Components_CreateCamera(&camera, id, 256), orq_Success);
        return id;
    }
    std::wstring CreateReference(const std::wstring& name, std::vector<sORQ_Point> points)
    {
        sORQ_Reference r;
        std::memset(&r, 0, sizeof(r));
        SetText(r.sName, ORQ_NAME_LENGTH, name);
        r.uPointCapacity = unsigned(points.size());
        r.pPoints = points.data();
        wchar_t id[256] = {0};
        EXPECT_EQ(gORQ_Components_CreateReference(&r, id, 256), orq_Success);
        return id;
    }
    std::wstring CreateScale(const std::wstring& name, int p1, int p2, double distance)
    {
        sORQ_Scale s;
        std::memset(&s, 0, sizeof(s));
        SetText(s.sName, ORQ_NAME_LENGTH, name);
        s.iPoint1 = p1;
        s.iPoint2 = p2;
        s.dDistance = distance;
        s.bUseNonCodedPointsNearby = true;
        wchar_t id[256] = {0};
        EXPECT_EQ(gORQ_Components_CreateScale(&s, id, 256), orq_Success);
        return id;
    }
    void* Open(const std::wstring& id, int mode)
    {
        void* h = nullptr;
        EXPECT_EQ(gORQ_Object_Open(id.c_str(), mode, &h), orq_Success);
        return h;
    }
    unsigned Count(int kind)
    {
        unsigned n = 99;
        EXPECT_EQ(gORQ_Components_GetItemCount(kind, &n), orq_Success);
        return n;
    }
};

// --- the header from C --------------------------------------------------------------------

TEST(CapiHeader, CompilesAsCWithTheSameLayoutAsCpp)
{
    const std::size_t cpp[] = {sizeof(sORQ_Point), sizeof(sORQ_6DoF), sizeof(sORQ_ComponentListItem),
                               sizeof(sORQ_Reference), sizeof(sORQ_Template), sizeof(sORQ_Scale),
                               sizeof(sORQ_Camera), sizeof(sORQ_AdapterTwo), sizeof(sORQ_AdapterMulti),
                               sizeof(sORQ_MagicNumbers), offsetof(sORQ_Point, iRays),
                               offsetof(sORQ_Template, cSettings) +
                                   offsetof(sORQ_TemplateSettings, dAdapterDistToleranceFactor),
                               offsetof(sORQ_Camera, sTransferPath), offsetof(sORQ_MagicNumbers, iCheckResults),
                               sizeof(sORQ_NoGUIProgressInfo), offsetof(sORQ_CameraDistortion, bCalibC2)};
    for (int i = 0; i < int(sizeof(cpp) / sizeof(cpp[0])); ++i)
        EXPECT_EQ(gCapiTest_CLayout(i), cpp[i]) << "figure " << i;
    // Field order as specified: the name sits between number and state.
    EXPECT_LT(offsetof(sORQ_Point, iNum), offsetof(sORQ_Point, sName));
    EXPECT_LT(offsetof(sORQ_Point, sName), offsetof(sORQ_Point, iState));
    EXPECT_LT(offsetof(sORQ_Point, dSz), offsetof(sORQ_Point, adReserved));
    EXPECT_LT(offsetof(sORQ_Camera, bCalibCK), offsetof(sORQ_Camera, iCameraType));
    EXPECT_LT(offsetof(sORQ_Camera, sCameraId), offsetof(sORQ_Camera, cDistortion));
    EXPECT_EQ(sizeof(((sORQ_MagicNumbers*)nullptr)->dScaleRes) / sizeof(double), 64u);
    EXPECT_EQ(orq_MeasureFlag_Silent, 8192);
    EXPECT_EQ(gCapiTest_CHostCalls(), 0);
}

// --- life cycle ------------------------------------------------------------------------------

TEST_F(CapiTest, LifeCycleCountsUsersAndReportsTheState)
{
    EXPECT_EQ(gORQ_IsInitialized(), orq_NotInitialized);
    EXPECT_EQ(gORQ_Release(), orq_NotInitialized);
    ASSERT_EQ(gORQ_Init(1), orq_Success);
    ASSERT_EQ(gORQ_Init(1), orq_Success);
    EXPECT_EQ(gORQ_IsInitialized(), orq_Success);
    EXPECT_EQ(gORQ_ThreadInit(), orq_Success);
    EXPECT_EQ(gORQ_ThreadRelease(), orq_Success);
    EXPECT_EQ(gORQ_Release(), orq_Success);
    EXPECT_EQ(gORQ_IsInitialized(), orq_Success);
    EXPECT_EQ(gORQ_Release(), orq_Success);
    EXPECT_EQ(gORQ_IsInitialized(), orq_NotInitialized);
}

TEST_F(CapiTest, KernelFailuresAtStartGiveTheirCodes)
{
    const struct {
        const char* fail;
        int expected;
    } cases[] = {{"start", orq_FailedToOpenDatabase}, {"login", orq_Failed}, {"module", orq_FailedToLoadSubsystem}};
    for (const auto& c : cases) {
        qputenv("ZEPH_FAIL", c.fail);
        EXPECT_EQ(gORQ_Init(1), c.expected) << c.fail;
        EXPECT_EQ(gORQ_IsInitialized(), orq_NotInitialized) << c.fail;
    }
    qunsetenv("ZEPH_FAIL");
    EXPECT_EQ(gORQ_Init(1), orq_Success);
}

// A code outside its enumeration gives 4 before anything happens: no start,
// no count of users, no dialog, no measurement.
TEST_F(CapiTest, CodesOutsideTheirEnumerationGiveInputInvalid)
{
    for (int language : {-1, 11, 99})
        EXPECT_EQ(gORQ_Init(language), orq_InputInvalid) << language;
    EXPECT_EQ(gORQ_IsInitialized(), orq_NotInitialized);
    Start();
    EXPECT_EQ(gORQ_Init(99), orq_InputInvalid);
    EXPECT_EQ(gORQ_Release(), orq_Success);
    EXPECT_EQ(gORQ_IsInitialized(), orq_NotInitialized);  // the refused Init counted no user
    Start();

    unsigned n = 0;
    void* handle = nullptr;
    sORQ_ComponentListItem item;
    wchar_t id[256] = {0};
    const struct {
        const char* call;
        int result;
    } cases[] = {
        {"SetWorkingUnit(9)", gORQ_SetWorkingUnit(9)},
        {"SetWorkingUnit(-1)", gORQ_SetWorkingUnit(-1)},
        {"Object_Open mode 2", gORQ_Object_Open(L"/catalog/camera/1.obj", 2, &handle)},
        {"GetItemCount kind 6", gORQ_Components_GetItemCount(6, &n)},
        {"GetItemCount kind -1", gORQ_Components_GetItemCount(-1, &n)},
        {"GetItemList kind 6", gORQ_Components_GetItemList(6, &item, 1)},
        {"Import format 3", gORQ_Components_Import(orq_Cmp_Reference, L"", L"/dev/null", 3, id, 256)},
        {"Import IOR as reference", gORQ_Components_Import(orq_Cmp_Reference, L"", L"/dev/null", orq_FormatIOR, id, 256)},
        {"MeasureWithGUI mode 4", gORQ_Project_MeasureWithGUI(id, 256, 4, 0, nullptr)},
        {"StartMeasureNoGUI flags -1", gORQ_Project_StartMeasureNoGUI(id, 256, -1)},
        {"StartMeasureNoGUI flags 32768", gORQ_Project_StartMeasureNoGUI(id, 256, 32768)},
        {"GetCoordinateCount type 5", gORQ_Project_GetCoordinateCount(nullptr, &n, 5)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.result, orq_InputInvalid) << c.call;
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(gORQ_Project_GetActiveMeasurement(id, 256), orq_NotRunning);
}

TEST_F(CapiTest, SettingsAndTextOutputsStayWithinTheirBuffers)
{
    Start();
    Guarded<wchar_t> version(64);
    ASSERT_EQ(gORQ_GetVersionInfo(version.data(), 64), orq_Success);
    EXPECT_GT(std::wcslen(version.data()), 0u);
    Guarded<wchar_t> tiny(3);
    EXPECT_EQ(gORQ_GetVersionInfo(tiny.data(), 3), orq_InputInvalid); // cut, terminated
    EXPECT_EQ(std::wcslen(tiny.data()), 2u);
    EXPECT_TRUE(tiny.GuardsIntact(3));

    const std::wstring dir = (privateFolder() + "/projects here").toStdWString();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdWString(dir)));
    ASSERT_EQ(gORQ_SetProjectDirectory(dir.c_str()), orq_Success);
    Guarded<wchar_t> out(260);
    ASSERT_EQ(gORQ_GetProjectDirectory(out.data(), 260), orq_Success);
    EXPECT_EQ(std::wstring(out.data()), dir);
    Guarded<wchar_t> shortOut(5);
    EXPECT_EQ(gORQ_GetProjectDirectory(shortOut.data(), 5), orq_InputInvalid);
    EXPECT_EQ(std::wcslen(shortOut.data()), 4u);
    EXPECT_TRUE(shortOut.GuardsIntact(5));

    EXPECT_EQ(gORQ_SetWorkingUnit(orq_WorkingUnit_m), orq_Success);
    EXPECT_EQ(gORQ_SetWorkingUnit(9), orq_InputInvalid);
    EXPECT_EQ(gORQ_SetWorkingUnit(-1), orq_InputInvalid);
    EXPECT_EQ(gORQ_SetNoGUIProgressCallback(nullptr, 0), orq_Success);
}

// --- bad inputs, every family ---------------------------------------------------------------------

struct BadCall {
    const char* name;
    std::function<int()> call;
    int expected;
};

void RunTable(const std::vector<BadCall>& table)
{
    for (const BadCall& c : table)
        EXPECT_EQ(c.call(), c.expected) << c.name;
}

// Every export before gORQ_Init: 2, and nothing is touched.
TEST_F(CapiTest, EveryFamilyGivesNotInitialisedBeforeInit)
{
    wchar_t buf[16];
    unsigned n = 7;
    void* h = nullptr;
    sORQ_Camera cam = MakeCamera(L"x");
    sORQ_ComponentListItem items[2];
    sORQ_Point pts[2];
    sORQ_MagicNumbers magic;
    const std::vector<BadCall> table = {
        {"ThreadInit", [] { return gORQ_ThreadInit(); }, 2},
        {"GetVersionInfo", [&] { return gORQ_GetVersionInfo(buf, 16); }, 2},
        {"SetWorkingUnit", [] { return gORQ_SetWorkingUnit(1); }, 2},
        {"GetProjectDirectory", [&] { return gORQ_GetProjectDirectory(buf, 16); }, 2},
        {"SetNoGUIProgressCallback", [] { return gORQ_SetNoGUIProgressCallback(nullptr, 0); }, 2},
        {"Object_Open", [&] { return gORQ_Object_Open(L"/catalog/camera/0.obj", 0, &h); }, 2},
        {"Object_Close", [&] { return gORQ_Object_Close(&n); }, 2},
        {"Components_GetItemCount", [&] { return gORQ_Components_GetItemCount(1, &n); }, 2},
        {"Components_GetItemList", [&] { return gORQ_Components_GetItemList(1, items, 2); }, 2},
        {"Components_CreateCamera", [&] { return gORQ_Components_CreateCamera(&cam, buf, 16); }, 2},
        {"Camera_Obj_GetData", [&] { return gORQ_Camera_Obj_GetData(&n, &cam); }, 2},
        {"Project_SetName", [] { return gORQ_Project_SetName(L"p", 0); }, 2},
        {"Project_StartMeasureNoGUI", [&] { return gORQ_Project_StartMeasureNoGUI(buf, 16, 0); }, 2},
        {"Project_WaitForMeasurementNoGUI", [] { return gORQ_Project_WaitForMeasurementNoGUI(L"x", 0); }, 2},
        {"Project_GetCoordinates", [&] { return gORQ_Project_GetCoordinates(&n, pts, 2, 0); }, 2},
        {"Project_GetMagicNumbers", [&] { return gORQ_Project_GetMagicNumbers(&n, &magic); }, 2},
        {"Project_MeasureWithGUI", [&] { return gORQ_Project_MeasureWithGUI(buf, 16, 0, 0, nullptr); }, 2},
        {"GUI_ShowComponentGallery", [] { return gORQ_GUI_ShowComponentGallery(nullptr, 0, 1); }, 2},
        {"GUI_ShowAddImages", [] { return gORQ_GUI_ShowAddImages(nullptr); }, 2},
    };
    RunTable(table);
    EXPECT_EQ(n, 7u);
    EXPECT_EQ(h, nullptr);
}

TEST_F(CapiTest, BadInputsOfEveryFamilyGiveTheirCodes)
{
    Start();
    const std::wstring camId = Create(MakeCamera(L"Cam"));
    void* camRead = Open(camId, orq_OpenRead);
    int notAHandle = 0;
    void* closed = Open(camId, orq_OpenRead);
    ASSERT_EQ(gORQ_Object_Close(closed), orq_Success);

    wchar_t buf[256];
    unsigned n = 0;
    void* h = nullptr;
    sORQ_Camera cam = MakeCamera(L"x");
    sORQ_Camera longName = MakeCamera(L"x");
    std::wmemset(longName.sName, L'n', ORQ_NAME_LENGTH); // no terminator in the field
    sORQ_Scale scale;
    std::memset(&scale, 0, sizeof(scale));
    sORQ_Reference ref;
    std::memset(&ref, 0, sizeof(ref));
    ref.uPointCapacity = 3; // but no array
    sORQ_Template templ;
    std::memset(&templ, 0, sizeof(templ));
    templ.uItemCount = 2; // but no array
    sORQ_AdapterMulti multi;
    std::memset(&multi, 0, sizeof(multi));
    multi.uTargetPntCount = 1;
    sORQ_ComponentListItem items[2];
    sORQ_Point pts[2];
    sORQ_6DoF pose;
    sORQ_MagicNumbers magic;
    sORQ_AdapterResult result;
    std::memset(&result, 0, sizeof(result));
    result.uCapacity = 4;
    const std::wstring longText(300, L'x');
    const std::wstring longDescription(1100, L'd');
    const int filter[] = {1, 2};
    const unsigned numbers[] = {1};
    const std::wstring missingDir = (privateFolder() + "/not/there").toStdWString();
    const std::wstring aFile = (privateFolder() + "/a file").toStdWString();
    {
        QFile f(QString::fromStdWString(aFile));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    sORQ_Camera infiniteCk = MakeCamera(L"inf");
    infiniteCk.dCK = INFINITY;
    sORQ_Camera nanA1 = MakeCamera(L"nan");
    nanA1.cDistortion.dA1 = NAN;
    sORQ_Point infinitePoint = MakePoint(1, 0, -INFINITY, 0);
    sORQ_Reference infiniteRef;
    std::memset(&infiniteRef, 0, sizeof(infiniteRef));
    infiniteRef.uPointCapacity = 1;
    infiniteRef.pPoints = &infinitePoint;
    sORQ_Scale negativeBar;
    std::memset(&negativeBar, 0, sizeof(negativeBar));
    negativeBar.iPoint1 = 1;
    negativeBar.iPoint2 = 2;
    negativeBar.dDistance = -5;
    sORQ_Scale samePoints = negativeBar;
    samePoints.iPoint2 = 1;
    samePoints.dDistance = 5;

    const std::vector<BadCall> table = {
        // life cycle
        {"GetVersionInfo null", [] { return gORQ_GetVersionInfo(nullptr, 10); }, 4},
        {"GetVersionInfo capacity 0", [&] { return gORQ_GetVersionInfo(buf, 0); }, 4},
        {"GetProjectDirectory null", [] { return gORQ_GetProjectDirectory(nullptr, 10); }, 4},
        {"SetProjectDirectory null", [] { return gORQ_SetProjectDirectory(nullptr); }, 4},
        {"SetProjectDirectory empty", [] { return gORQ_SetProjectDirectory(L""); }, 4},
        {"SetProjectDirectory relative", [] { return gORQ_SetProjectDirectory(L"projects"); }, 4},
        {"SetProjectDirectory missing", [&] { return gORQ_SetProjectDirectory(missingDir.c_str()); }, 4},
        {"SetProjectDirectory a file", [&] { return gORQ_SetProjectDirectory(aFile.c_str()); }, 4},
        // objects
        {"Object_Open null id", [&] { return gORQ_Object_Open(nullptr, 0, &h); }, 4},
        {"Object_Open null handle", [&] { return gORQ_Object_Open(camId.c_str(), 0, nullptr); }, 4},
        {"Object_Open mode 2", [&] { return gORQ_Object_Open(camId.c_str(), 2, &h); }, 4},
        {"Object_Open unknown id", [&] { return gORQ_Object_Open(L"/catalog/camera/none.obj", 0, &h); }, 4},
        {"Object_Open interface name", [&] { return gORQ_Object_Open(L"kernel:Camera_Catalog", 0, &h); }, 4},
        {"Object_Open catalogue list", [&] { return gORQ_Object_Open(L"/catalog/camera", 1, &h); }, 4},
        {"Object_Open command object", [&] { return gORQ_Object_Open(L"/kernel/project_cmd", 1, &h); }, 4},
        {"Object_Open globals", [&] { return gORQ_Object_Open(L"/globals.obj", 0, &h); }, 4},
        {"Object_Close null", [] { return gORQ_Object_Close(nullptr); }, 4},
        {"Object_Close unknown", [&] { return gORQ_Object_Close(&notAHandle); }, 6},
        {"Object_Close closed", [&] { return gORQ_Object_Close(closed); }, 6},
        // catalogues
        {"GetItemCount kind 6", [&] { return gORQ_Components_GetItemCount(6, &n); }, 4},
        {"GetItemCount kind -1", [&] { return gORQ_Components_GetItemCount(-1, &n); }, 4},
        {"GetItemCount null", [] { return gORQ_Components_GetItemCount(1, nullptr); }, 4},
        {"GetItemList null", [] { return gORQ_Components_GetItemList(1, nullptr, 2); }, 4},
        {"GetItemList capacity 0", [&] { return gORQ_Components_GetItemList(1, items, 0); }, 4},
        {"GetNamedItemCount null name", [&] { return gORQ_Components_GetNamedItemCount(1, nullptr, &n); }, 4},
        {"GetNamedItemCount long name", [&] { return gORQ_Components_GetNamedItemCount(1, longText.c_str(), &n); }, 4},
        {"Import null file", [&] { return gORQ_Components_Import(2, L"r", nullptr, 0, buf, 256); }, 4},
        {"Import wrong format for kind", [&] { return gORQ_Components_Import(2, L"r", L"/tmp/x.ior", 2, buf, 256); }, 4},
        {"Import format 3", [&] { return gORQ_Components_Import(1, L"r", L"/tmp/x.ior", 3, buf, 256); }, 4},
        {"Import no id buffer", [&] { return gORQ_Components_Import(1, L"r", L"/tmp/x.ior", 2, nullptr, 256); }, 4},
        {"Delete unknown id", [&] { return gORQ_Components_Delete(1, L"/catalog/camera/none.obj"); }, 4},
        {"Delete null id", [&] { return gORQ_Components_Delete(1, nullptr); }, 4},
        {"Delete wrong kind", [&] { return gORQ_Components_Delete(3, camId.c_str()); }, 4},
        {"Duplicate capacity 0", [&] { return gORQ_Components_Duplicate(1, camId.c_str(), buf, 0); }, 4},
        {"CreateCamera null", [&] { return gORQ_Components_CreateCamera(nullptr, buf, 256); }, 4},
        {"CreateCamera no id buffer", [&] { return gORQ_Components_CreateCamera(&cam, nullptr, 256); }, 4},
        {"CreateCamera unterminated name", [&] { return gORQ_Components_CreateCamera(&longName, buf, 256); }, 4},
        {"CreateCamera infinite ck", [&] { return gORQ_Components_CreateCamera(&infiniteCk, buf, 256); }, 4},
        {"CreateCamera NaN distortion", [&] { return gORQ_Components_CreateCamera(&nanA1, buf, 256); }, 4},
        {"CreateReference infinite point", [&] { return gORQ_Components_CreateReference(&infiniteRef, buf, 256); }, 4},
        {"CreateScale negative distance", [&] { return gORQ_Components_CreateScale(&negativeBar, buf, 256); }, 4},
        {"CreateScale equal points", [&] { return gORQ_Components_CreateScale(&samePoints, buf, 256); }, 4},
        {"CreateReference points missing", [&] { return gORQ_Components_CreateReference(&ref, buf, 256); }, 4},
        {"CreateTemplate items missing", [&] { return gORQ_Components_CreateTemplate(&templ, buf, 256); }, 4},
        {"CreateScale capacity 0", [&] { return gORQ_Components_CreateScale(&scale, buf, 0); }, 4},
        {"CreateAdapterMulti targets missing", [&] { return gORQ_Components_CreateAdapterMulti(&multi, buf, 256); }, 4},
        // component objects
        {"UpdateName read handle", [&] { return gORQ_Camera_Obj_UpdateName(camRead, L"new"); }, 7},
        {"UpdateName closed handle", [&] { return gORQ_Camera_Obj_UpdateName(closed, L"new"); }, 6},
        {"UpdateName null", [&] { return gORQ_Camera_Obj_UpdateName(camRead, nullptr); }, 4},
        {"UpdateName too long", [&] { return gORQ_Camera_Obj_UpdateName(camRead, longText.c_str()); }, 4},
        {"UpdateDescription too long", [&] { return gORQ_Camera_Obj_UpdateDescription(camRead, longDescription.c_str()); }, 4},
        {"Camera GetData null", [&] { return gORQ_Camera_Obj_GetData(camRead, nullptr); }, 4},
        {"Camera GetData unknown handle", [&] { return gORQ_Camera_Obj_GetData(&notAHandle, &cam); }, 6},
        {"Scale GetData on a camera", [&] { return gORQ_Scale_Obj_GetData(camRead, &scale); }, 4},
        {"Reference GetData on a camera", [&] { sORQ_Reference r{}; return gORQ_References_Obj_GetData(camRead, &r); }, 4},
        {"Template GetCount on a camera", [&] { sORQ_Template t{}; return gORQ_Template_Obj_GetCount(camRead, &t); }, 4},
        {"Adapter GetDataTwo on a camera", [&] { sORQ_AdapterTwo a{}; return gORQ_Adapter_Obj_GetDataTwo(camRead, &a); }, 4},
        {"Adapter GetCounts null", [&] { return gORQ_Adapter_Obj_GetCounts(camRead, &n, nullptr, &n); }, 4},
        {"UpdateDistortion null", [&] { return gORQ_Camera_Obj_UpdateDistortion(camRead, nullptr); }, 4},
        {"References UpdatePoints null with count", [&] { return gORQ_References_Obj_UpdatePoints(camRead, nullptr, 2); }, 4},
        {"Template AddComponent null", [&] { return gORQ_Template_Obj_AddComponent(camRead, nullptr); }, 4},
        {"Template ImportOld missing file", [&] { return gORQ_Template_Obj_ImportOld(L"/nonexistent/x.datx"); }, 4},
        {"Camera ExportIOR null path", [&] { return gORQ_Camera_Obj_ExportIOR(camRead, nullptr); }, 4},
        // projects
        {"UseTemplate null", [] { return gORQ_Project_UseTemplate(nullptr, false); }, 4},
        {"SetName long", [&] { return gORQ_Project_SetName(longText.c_str(), 0); }, 4},
        {"SetName mandatory 2", [] { return gORQ_Project_SetName(L"p", 2); }, 4},
        {"SetName mandatory -1", [] { return gORQ_Project_SetName(L"p", -1); }, 4},
        {"AddImage negative camera", [] { return gORQ_Project_AddImage(-1, L"/tmp/a.pgm"); }, 4},
        {"AddImage null", [] { return gORQ_Project_AddImage(0, nullptr); }, 4},
        {"AddImagePoints null numbers", [] { double xy[2] = {1, 2}; return gORQ_Project_AddImagePoints(L"/projects/p/project.obj", 0, nullptr, xy, 1); }, 4},
        {"AddImagePoints not a measurement", [] { int n = 1; double xy[2] = {1, 2}; return gORQ_Project_AddImagePoints(L"/catalog/x", 0, &n, xy, 1); }, 4},
        {"AddImagePoints count 0", [] { int n = 1; double xy[2] = {1, 2}; return gORQ_Project_AddImagePoints(L"/projects/p/project.obj", 0, &n, xy, 0); }, 4},
        {"StartMeasureNoGUI null", [] { return gORQ_Project_StartMeasureNoGUI(nullptr, 10, 0); }, 4},
        {"StartMeasureNoGUI capacity 0", [&] { return gORQ_Project_StartMeasureNoGUI(buf, 0, 0); }, 4},
        {"WaitForMeasurement null", [] { return gORQ_Project_WaitForMeasurementNoGUI(nullptr, 0); }, 4},
        {"LoadMeasurement null", [&] { return gORQ_Project_LoadMeasurement(nullptr, buf, 256); }, 4},
        {"GetActiveMeasurement capacity 0", [&] { return gORQ_Project_GetActiveMeasurement(buf, 0); }, 4},
        {"GetProjectCount null", [] { return gORQ_Project_GetProjectCount(nullptr); }, 4},
        {"GetProjectList capacity 0", [] { sORQ_ProjectInfo p; return gORQ_Project_GetProjectList(&p, 0); }, 4},
        {"GetName unknown handle", [&] { return gORQ_Project_GetName(&notAHandle, buf, 256); }, 6},
        {"GetImageCount null", [&] { return gORQ_Project_GetImageCount(camRead, nullptr); }, 4},
        {"GetCoordinateCount type 5", [&] { return gORQ_Project_GetCoordinateCount(camRead, &n, 5); }, 4},
        {"GetFilteredCoordinateCount null filter", [&] { return gORQ_Project_GetFilteredCoordinateCount(camRead, &n, nullptr, 2); }, 4},
        {"GetCoordinates capacity 0", [&] { return gORQ_Project_GetCoordinates(camRead, pts, 0, 0); }, 4},
        {"GetFilteredCoordinates closed", [&] { return gORQ_Project_GetFilteredCoordinates(closed, pts, 2, filter, 2); }, 6},
        {"GetScales null", [&] { return gORQ_Project_GetScales(camRead, nullptr, 2); }, 4},
        {"GetEor negative image", [&] { return gORQ_Project_GetEor(camRead, &pose, -1); }, 4},
        {"GetIor null", [&] { return gORQ_Project_GetIor(camRead, nullptr, 0); }, 4},
        {"GetMagicNumbers unknown", [&] { return gORQ_Project_GetMagicNumbers(&notAHandle, &magic); }, 6},
        {"GetAdapterResult array missing", [&] { return gORQ_Project_GetAdapterResult(camRead, 0, &result); }, 4},
        {"SetPointActive null", [&] { return gORQ_Project_SetPointActive(camRead, nullptr, 1, true); }, 4},
        {"DeletePoint closed", [&] { return gORQ_Project_DeletePoint(closed, numbers, 1); }, 6},
        {"ImportXPK null", [] { return gORQ_Project_ImportXPK(nullptr); }, 4},
        {"ExportXPK null id", [] { return gORQ_Project_ExportXPK(nullptr, L"/tmp/x.xpk"); }, 4},
        {"Export3dPoints null path", [] { return gORQ_Project_Export3dPoints(L"/projects/x", nullptr, 0, 0); }, 4},
        {"MeasureWithGUI null id", [] { return gORQ_Project_MeasureWithGUI(nullptr, 10, 0, 0, nullptr); }, 4},
        {"MeasureWithGUI mode 4", [&] { return gORQ_Project_MeasureWithGUI(buf, 256, 4, 0, nullptr); }, 4},
        {"MeasureWithGUI flags -1", [&] { return gORQ_Project_MeasureWithGUI(buf, 256, 0, -1, nullptr); }, 4},
        {"AddImagePoints NaN", [] { int n = 1; double xy[2] = {1, NAN}; return gORQ_Project_AddImagePoints(L"/projects/p/project.obj", 0, &n, xy, 1); }, 4},
    };
    RunTable(table);
    // None of the refused creations left an item behind.
    EXPECT_EQ(Count(orq_Cmp_Camera), 1u);
    EXPECT_EQ(Count(orq_Cmp_Reference), 0u);
    EXPECT_EQ(Count(orq_Cmp_Template), 0u);
    EXPECT_EQ(Count(orq_Cmp_Scales), 0u);
    EXPECT_EQ(gORQ_Object_Close(camRead), orq_Success);
}

// --- catalogues and component objects ----------------------------------------------------------------

TEST_F(CapiTest, CameraRoundTripsThroughCreateOpenReadAndUpdate)
{
    Start();
    const sORQ_Camera in = MakeCamera(L"Body 1");
    const std::wstring id = Create(in);
    ASSERT_FALSE(id.empty());

    Guarded<sORQ_ComponentListItem> list(1);
    ASSERT_EQ(gORQ_Components_GetItemList(orq_Cmp_Camera, list.data(), 1), orq_Success);
    EXPECT_EQ(std::wstring(list[0].sID), id);
    EXPECT_EQ(std::wstring(list[0].sName), L"Body 1");
    EXPECT_EQ(list[0].iType, orq_Cmp_Camera);
    EXPECT_TRUE(list.GuardsIntact(1));

    void* h = Open(id, orq_OpenRead);
    sORQ_Camera out;
    ASSERT_EQ(gORQ_Camera_Obj_GetData(h, &out), orq_Success);
    EXPECT_EQ(std::wstring(out.sName), L"Body 1");
    EXPECT_EQ(std::wstring(out.sDescription), L"A test camera");
    EXPECT_EQ(out.iResolutionX, 4000);
    EXPECT_EQ(out.iResolutionY, 3000);
    EXPECT_DOUBLE_EQ(out.dSensorWidth, 23.6);
    EXPECT_DOUBLE_EQ(out.dCK, 24.5);
    EXPECT_TRUE(out.bCalibCK);
    EXPECT_EQ(out.iCameraType, 2);
    EXPECT_EQ(std::wstring(out.sCameraId), L"CAM-17");
    EXPECT_DOUBLE_EQ(out.cDistortion.dYh, -0.2);
    EXPECT_TRUE(out.cDistortion.bCalibXh);
    EXPECT_FALSE(out.cDistortion.bCalibYh);
    EXPECT_TRUE(out.cDistortion.bVariantPrincipalPoint);
    EXPECT_DOUBLE_EQ(out.cDistortion.dA2, 0.02);
    EXPECT_DOUBLE_EQ(out.cDistortion.dC2, 3e-6);
    EXPECT_FALSE(out.cDistortion.bCalibC2);
    EXPECT_EQ(out.iTransferMode, 1);
    EXPECT_EQ(std::wstring(out.sTransferPath), L"/tmp/transfer");
    EXPECT_GT(out.iCreationTime, 0);
    // A second reader is fine; a writer is refused while it is open.
    void* h2 = Open(id, orq_OpenRead);
    void* w = nullptr;
    EXPECT_EQ(gORQ_Object_Open(id.c_str(), orq_OpenReadWrite, &w), orq_LockingDataFailed);
    EXPECT_EQ(w, nullptr);
    ASSERT_EQ(gORQ_Object_Close(h), orq_Success);
    ASSERT_EQ(gORQ_Object_Close(h2), orq_Success);

    // Working in metres: lengths come and go in the working unit.
    w = Open(id, orq_OpenReadWrite);
    void* other = nullptr;
    EXPECT_EQ(gORQ_Object_Open(id.c_str(), orq_OpenReadWrite, &other), orq_LockingDataFailed);
    ASSERT_EQ(gORQ_Camera_Obj_UpdateName(w, L"Body 1b"), orq_Success);
    ASSERT_EQ(gORQ_Camera_Obj_UpdateDescription(w, L"changed"), orq_Success);
    sORQ_CameraDistortion d = in.cDistortion;
    d.dA1 = 5e-5;
    d.bCalibB1 = true;
    ASSERT_EQ(gORQ_Camera_Obj_UpdateDistortion(w, &d), orq_Success);
    ASSERT_EQ(gORQ_Camera_Obj_GetData(w, &out), orq_Success);
    EXPECT_EQ(std::wstring(out.sName), L"Body 1b");
    EXPECT_EQ(std::wstring(out.sDescription), L"changed");
    EXPECT_DOUBLE_EQ(out.cDistortion.dA1, 5e-5);
    EXPECT_TRUE(out.cDistortion.bCalibB1);
    sORQ_Camera all = MakeCamera(L"Body 2");
    all.iResolutionX = 6000;
    ASSERT_EQ(gORQ_Camera_Obj_UpdateData(w, &all), orq_Success);
    ASSERT_EQ(gORQ_Object_Close(w), orq_Success);

    ASSERT_EQ(gORQ_SetWorkingUnit(orq_WorkingUnit_m), orq_Success);
    h = Open(id, orq_OpenRead);
    ASSERT_EQ(gORQ_Camera_Obj_GetData(h, &out), orq_Success);
    EXPECT_EQ(std::wstring(out.sName), L"Body 2");
    EXPECT_EQ(out.iResolutionX, 6000);
    EXPECT_NEAR(out.dCK, 0.0245, 1e-12);
    ASSERT_EQ(gORQ_Object_Close(h), orq_Success);
}

TEST_F(CapiTest, ReferenceScaleAndAdaptersRoundTrip)
{
    Start();
    std::vector<sORQ_Point> points = {MakePoint(1, 0, 0, 0), MakePoint(2, 1000, 0, 0), MakePoint(3, 0, 1000, 5)};
    points[2].iValidValues |= orq_ValidRays | orq_ValidState;
    points[2].iRays = 7;
    points[2].iState = 4;
    const std::wstring refId = CreateReference(L"Frame", points);
    void* ref = Open(refId, orq_OpenReadWrite);
    unsigned count = 0;
    ASSERT_EQ(gORQ_References_Obj_GetPointCount(ref, &count), orq_Success);
    EXPECT_EQ(count, 3u);
    // A capacity of 2 gets two points and nothing beyond.
    Guarded<sORQ_Point> two(2);
    sORQ_Reference r;
    std::memset(&r, 0, sizeof(r));
    r.uPointCapacity = 2;
    r.pPoints = two.data();
    ASSERT_EQ(gORQ_References_Obj_GetData(ref, &r), orq_Success);
    EXPECT_EQ(std::wstring(r.sName), L"Frame");
    EXPECT_EQ(r.uPointCapacity, 2u);
    EXPECT_EQ(two[1].iNum, 2);
    EXPECT_DOUBLE_EQ(two[1].dX, 1000);
    EXPECT_EQ(two[1].iValidValues & (orq_ValidNumber | orq_ValidCoordinate | orq_ValidDeviation),
              orq_ValidNumber | orq_ValidCoordinate | orq_ValidDeviation);
    EXPECT_TRUE(two.GuardsIntact(2));
    // Replaced points.
    std::vector<sORQ_Point> fewer = {MakePoint(10, 1, 2, 3)};
    ASSERT_EQ(gORQ_References_Obj_UpdatePoints(ref, fewer.data(), 1), orq_Success);
    ASSERT_EQ(gORQ_References_Obj_GetPointCount(ref, &count), orq_Success);
    EXPECT_EQ(count, 1u);
    ASSERT_EQ(gORQ_References_Obj_UpdateName(ref, L"Frame B"), orq_Success);
    ASSERT_EQ(gORQ_Object_Close(ref), orq_Success);

    const std::wstring scaleId = CreateScale(L"Bar", 1, 2, 999.5);
    void* s = Open(scaleId, orq_OpenReadWrite);
    sORQ_Scale sc;
    ASSERT_EQ(gORQ_Scale_Obj_GetData(s, &sc), orq_Success);
    EXPECT_EQ(std::wstring(sc.sName), L"Bar");
    EXPECT_EQ(sc.iPoint1, 1);
    EXPECT_EQ(sc.iPoint2, 2);
    EXPECT_DOUBLE_EQ(sc.dDistance, 999.5);
    EXPECT_TRUE(sc.bUseNonCodedPointsNearby);
    EXPECT_EQ(sc.dMeasuredDistance, DBL_MAX);
    ASSERT_EQ(gORQ_Scale_Obj_UpdateData(s, 3, 4, 500.25, false), orq_Success);
    ASSERT_EQ(gORQ_Scale_Obj_GetData(s, &sc), orq_Success);
    EXPECT_EQ(sc.iPoint1, 3);
    EXPECT_DOUBLE_EQ(sc.dDistance, 500.25);
    EXPECT_FALSE(sc.bUseNonCodedPointsNearby);
    ASSERT_EQ(gORQ_Object_Close(s), orq_Success);

    sORQ_AdapterTwo a2;
    std::memset(&a2, 0, sizeof(a2));
    SetText(a2.sName, ORQ_NAME_LENGTH, L"Two");
    a2.iSourcePoint1 = 11;
    a2.iSourcePoint2 = 12;
    a2.iSourcePoint3 = 13;
    a2.dSourceDist12 = 100;
    a2.dSourceDist23 = 200;
    wchar_t id[256];
    ASSERT_EQ(gORQ_Components_CreateAdapterTwo(&a2, id, 256), orq_Success);
    void* ad = Open(id, orq_OpenReadWrite);
    sORQ_AdapterTwo a2out;
    ASSERT_EQ(gORQ_Adapter_Obj_GetDataTwo(ad, &a2out), orq_Success);
    EXPECT_EQ(a2out.iSourcePoint3, 13);
    EXPECT_DOUBLE_EQ(a2out.dSourceDist23, 200);
    EXPECT_EQ(a2out.iType, 6);
    ASSERT_EQ(gORQ_Adapter_Obj_UpdateDataTwo(ad, 1, 2, 3, 4, 5), orq_Success);
    unsigned m = 9, t = 9, p = 9;
    EXPECT_EQ(gORQ_Adapter_Obj_GetCounts(ad, &m, &t, &p), orq_InputInvalid); // not a multi-point adapter
    EXPECT_EQ(m + t + p, 0u);
    ASSERT_EQ(gORQ_Adapter_Obj_UpdateName(ad, L"Two b"), orq_Success);
    ASSERT_EQ(gORQ_Object_Close(ad), orq_Success);

    std::vector<sORQ_Point> match = {MakePoint(1, 0, 0, 0), MakePoint(2, 10, 0, 0), MakePoint(3, 0, 10, 0)};
    std::vector<sORQ_Point> targets = {MakePoint(101, 5, 5, 5)};
    sORQ_6DoF pose;
    std::memset(&pose, 0, sizeof(pose));
    pose.iValidValues = 1 | 8 | 16;
    pose.iNum = 1;
    pose.dX = 1;
    pose.dKa = 0.5;
    sORQ_AdapterMulti am;
    std::memset(&am, 0, sizeof(am));
    SetText(am.sName, ORQ_NAME_LENGTH, L"Multi");
    am.dMaxPntDistance = 2.5;
    am.dMinPntFrac = 0.75;
    am.uMatchPntCount = 3;
    am.pMatchPnts = match.data();
    am.uTargetPntCount = 1;
    am.pTargetPnts = targets.data();
    am.u6DoFCount = 1;
    am.p6DoFs = &pose;
    ASSERT_EQ(gORQ_Components_CreateAdapterMulti(&am, id, 256), orq_Success);
    ad = Open(id, orq_OpenReadWrite);
    ASSERT_EQ(gORQ_Adapter_Obj_GetCounts(ad, &m, &t, &p), orq_Success);
    EXPECT_EQ(m, 3u);
    EXPECT_EQ(t, 1u);
    EXPECT_EQ(p, 1u);
    Guarded<sORQ_Point> matchOut(2);
    Guarded<sORQ_Point> targetOut(1);
    Guarded<sORQ_6DoF> poseOut(1);
    sORQ_AdapterMulti read;
    std::memset(&read, 0, sizeof(read));
    read.uMatchPntCount = 2; // one fewer than there are
    read.pMatchPnts = matchOut.data();
    read.uTargetPntCount = 1;
    read.pTargetPnts = targetOut.data();
    read.u6DoFCount = 1;
    read.p6DoFs = poseOut.data();
    ASSERT_EQ(gORQ_Adapter_Obj_GetDataMulti(ad, &read), orq_Success);
    EXPECT_EQ(std::wstring(read.sName), L"Multi");
    EXPECT_DOUBLE_EQ(read.dMaxPntDistance, 2.5);
    EXPECT_DOUBLE_EQ(read.dMinPntFrac, 0.75);
    EXPECT_EQ(read.uMatchPntCount, 2u);
    EXPECT_EQ(matchOut[1].iNum, 2);
    EXPECT_EQ(targetOut[0].iNum, 101);
    EXPECT_DOUBLE_EQ(poseOut[0].dKa, 0.5);
    EXPECT_TRUE(matchOut.GuardsIntact(2));
    EXPECT_TRUE(poseOut.GuardsIntact(1));
    ASSERT_EQ(gORQ_Adapter_Obj_UpdateDataMulti(ad, match.data(), 1, nullptr, 0, nullptr, 0), orq_Success);
    ASSERT_EQ(gORQ_Adapter_Obj_GetCounts(ad, &m, &t, &p), orq_Success);
    EXPECT_EQ(m + t + p, 1u);
    ASSERT_EQ(gORQ_Object_Close(ad), orq_Success);

    EXPECT_EQ(Count(orq_Cmp_Adapter), 2u);
    EXPECT_EQ(Count(orq_Cmp_AdapterGroup), 0u);
    Guarded<sORQ_ComponentListItem> adapters(2);
    ASSERT_EQ(gORQ_Components_GetItemList(orq_Cmp_Adapter, adapters.data(), 2), orq_Success);
    EXPECT_EQ(adapters[0].iSubType + adapters[1].iSubType, orq_CmpST_AdapterTwoPnt + orq_CmpST_AdapterMulti);
}

TEST_F(CapiTest, TemplatesHoldComponentsAndKeepThemFromDeletion)
{
    Start();
    const std::wstring cam = Create(MakeCamera(L"Cam"));
    const std::wstring ref = CreateReference(L"Ref", {MakePoint(1, 0, 0, 0)});
    const std::wstring bar = CreateScale(L"Bar", 1, 2, 100);

    std::vector<sORQ_ComponentListItem> items(2);
    std::memset(items.data(), 0, sizeof(sORQ_ComponentListItem) * items.size());
    SetText(items[0].sID, ORQ_NAME_LENGTH, cam);
    SetText(items[1].sID, ORQ_NAME_LENGTH, ref);
    sORQ_Template t;
    std::memset(&t, 0, sizeof(t));
    SetText(t.sName, ORQ_NAME_LENGTH, L"Tpl");
    SetText(t.sDescription, ORQ_DESCRIPTION_LENGTH, L"for tests");
    t.uItemCount = 2;
    t.pItems = items.data();
    t.cSettings.bExecMeasureProc = true;
    t.cSettings.bExecBundleProc = true;
    t.cSettings.iCodeRangeEnd = 258;
    t.cSettings.dBundleWarnSigma0Border = 0.004;
    t.cSettings.iTargetDiameterMaxPix = 80;
    t.cSettings.dAdapterDistToleranceFactor = 2.5;
    wchar_t id[256];
    ASSERT_EQ(gORQ_Components_CreateTemplate(&t, id, 256), orq_Success);
    const std::wstring tplId = id;

    // Used by the template: the camera stays.
    EXPECT_EQ(gORQ_Components_Delete(orq_Cmp_Camera, cam.c_str()), orq_Failed);
    EXPECT_EQ(Count(orq_Cmp_Camera), 1u);

    void* h = Open(tplId, orq_OpenReadWrite);
    sORQ_Template read;
    std::memset(&read, 0, sizeof(read));
    ASSERT_EQ(gORQ_Template_Obj_GetCount(h, &read), orq_Success);
    EXPECT_EQ(read.uItemCount, 2u);
    Guarded<sORQ_ComponentListItem> out(1);
    read.uItemCount = 1;
    read.pItems = out.data();
    ASSERT_EQ(gORQ_Template_Obj_GetData(h, &read), orq_Success);
    EXPECT_EQ(read.uItemCount, 1u);
    EXPECT_TRUE(out.GuardsIntact(1));
    EXPECT_EQ(std::wstring(read.sName), L"Tpl");
    EXPECT_EQ(std::wstring(read.sDescription), L"for tests");
    EXPECT_TRUE(read.cSettings.bExecMeasureProc);
    EXPECT_FALSE(read.cSettings.bExecOrientProc);
    EXPECT_EQ(read.cSettings.iCodeRangeEnd, 258);
    EXPECT_DOUBLE_EQ(read.cSettings.dBundleWarnSigma0Border, 0.004);
    EXPECT_EQ(read.cSettings.iTargetDiameterMaxPix, 80);
    EXPECT_DOUBLE_EQ(read.cSettings.dAdapterDistToleranceFactor, 2.5);

    ASSERT_EQ(gORQ_Template_Obj_AddComponent(h, bar.c_str()), orq_Success);
    ASSERT_EQ(gORQ_Template_Obj_RemoveComponent(h, cam.c_str()), orq_Success);
    EXPECT_EQ(gORQ_Template_Obj_AddComponent(h, L"/catalog/scale/none.obj"), orq_InputInvalid);
    ASSERT_EQ(gORQ_Template_Obj_GetCount(h, &read), orq_Success);
    EXPECT_EQ(read.uItemCount, 2u);
    std::vector<sORQ_ComponentListItem> all(2);
    read.pItems = all.data();
    ASSERT_EQ(gORQ_Template_Obj_GetData(h, &read), orq_Success);
    std::vector<int> kinds = {all[0].iType, all[1].iType};
    std::sort(kinds.begin(), kinds.end());
    EXPECT_EQ(kinds, (std::vector<int>{orq_Cmp_Reference, orq_Cmp_Scales}));
    // A component the catalogue does not have is refused and changes nothing.
    SetText(items[0].sID, ORQ_NAME_LENGTH, L"/catalog/camera/none.obj");
    EXPECT_EQ(gORQ_Template_Obj_UpdateData(h, &t), orq_InputInvalid);
    ASSERT_EQ(gORQ_Template_Obj_GetCount(h, &read), orq_Success);
    EXPECT_EQ(read.uItemCount, 2u);
    ASSERT_EQ(gORQ_Object_Close(h), orq_Success);

    // Released by the template, the camera can go.
    EXPECT_EQ(gORQ_Components_Delete(orq_Cmp_Camera, cam.c_str()), orq_Success);
    EXPECT_EQ(Count(orq_Cmp_Camera), 0u);
}

TEST_F(CapiTest, DuplicateNamedListsAndTooSmallIdBuffersLeaveNothingBehind)
{
    Start();
    const std::wstring cam = Create(MakeCamera(L"Same"));
    wchar_t copy[256];
    ASSERT_EQ(gORQ_Components_Duplicate(orq_Cmp_Camera, cam.c_str(), copy, 256), orq_Success);
    EXPECT_NE(std::wstring(copy), cam);
    EXPECT_EQ(Count(orq_Cmp_Camera), 2u);
    Create(MakeCamera(L"Other"));
    unsigned n = 0;
    ASSERT_EQ(gORQ_Components_GetNamedItemCount(orq_Cmp_Camera, L"Same", &n), orq_Success);
    EXPECT_EQ(n, 2u);
    Guarded<sORQ_ComponentListItem> named(1);
    ASSERT_EQ(gORQ_Components_GetNamedItemList(orq_Cmp_Camera, L"Same", named.data(), 1), orq_Success);
    EXPECT_EQ(std::wstring(named[0].sName), L"Same");
    EXPECT_TRUE(named.GuardsIntact(1));
    // A name with quotes stays one value of the kernel's filter.
    ASSERT_EQ(gORQ_Components_GetNamedItemCount(orq_Cmp_Camera, L"Same\" ids_or 0:\"Other", &n), orq_Success);
    EXPECT_EQ(n, 0u);

    // The identifier does not fit: 4, the buffer is terminated, no item stays.
    Guarded<wchar_t> small(8);
    const sORQ_Camera c = MakeCamera(L"Lost");
    EXPECT_EQ(gORQ_Components_CreateCamera(&c, small.data(), 8), orq_InputInvalid);
    EXPECT_EQ(std::wcslen(small.data()), 7u);
    EXPECT_TRUE(small.GuardsIntact(8));
    EXPECT_EQ(gORQ_Components_Duplicate(orq_Cmp_Camera, cam.c_str(), small.data(), 8), orq_InputInvalid);
    EXPECT_EQ(Count(orq_Cmp_Camera), 3u);
}

TEST_F(CapiTest, ImportsAndExportsExchangeFilesThroughTheKernelFactories)
{
    Start();
    const QString obc = privateFolder() + "/frame.obc";
    {
        QFile f(obc);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("# number X Y Z\n1 0 0 0\n2 1000 0 0\n3 0 1000 0.5\n");
    }
    wchar_t id[256];
    ASSERT_EQ(gORQ_Components_Import(orq_Cmp_Reference, L"Imported frame", obc.toStdWString().c_str(), orq_FormatOBC,
                                     id, 256),
              orq_Success);
    void* h = Open(id, orq_OpenRead);
    unsigned n = 0;
    ASSERT_EQ(gORQ_References_Obj_GetPointCount(h, &n), orq_Success);
    EXPECT_EQ(n, 3u);
    sORQ_Reference r;
    std::memset(&r, 0, sizeof(r));
    ASSERT_EQ(gORQ_References_Obj_GetData(h, &r), orq_Success);
    EXPECT_EQ(std::wstring(r.sName), L"Imported frame");
    ASSERT_EQ(gORQ_Object_Close(h), orq_Success);

    // A camera goes out as an IOR file and comes back as a new item.
    const std::wstring cam = Create(MakeCamera(L"Exported"));
    const std::wstring ior = (privateFolder() + "/cam.ior").toStdWString();
    h = Open(cam, orq_OpenRead);
    ASSERT_EQ(gORQ_Camera_Obj_ExportIOR(h, ior.c_str()), orq_Success);
    ASSERT_EQ(gORQ_Object_Close(h), orq_Success);
    ASSERT_EQ(gORQ_Components_Import(orq_Cmp_Camera, L"", ior.c_str(), orq_FormatIOR, id, 256), orq_Success);
    h = Open(id, orq_OpenRead);
    sORQ_Camera back;
    ASSERT_EQ(gORQ_Camera_Obj_GetData(h, &back), orq_Success);
    EXPECT_EQ(std::wstring(back.sName), L"Exported");
    EXPECT_EQ(back.iResolutionX, 4000);
    EXPECT_DOUBLE_EQ(back.dCK, 24.5);
    ASSERT_EQ(gORQ_Object_Close(h), orq_Success);
    EXPECT_EQ(Count(orq_Cmp_Camera), 2u);

    // Files the kernel cannot read: 4, and no item is left.
    const QString bad = privateFolder() + "/bad.obc";
    {
        QFile f(bad);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("1 0 0\n");
    }
    EXPECT_EQ(gORQ_Components_Import(orq_Cmp_Reference, L"Bad", bad.toStdWString().c_str(), orq_FormatOBC, id, 256),
              orq_InputInvalid);
    EXPECT_EQ(gORQ_Components_Import(orq_Cmp_Camera, L"Bad", bad.toStdWString().c_str(), orq_FormatIOR, id, 256),
              orq_InputInvalid);
    EXPECT_EQ(gORQ_Template_Obj_ImportOld(bad.toStdWString().c_str()), orq_InputInvalid);
    EXPECT_EQ(Count(orq_Cmp_Reference), 1u);
    EXPECT_EQ(Count(orq_Cmp_Camera), 2u);
    EXPECT_EQ(Count(orq_Cmp_Template), 0u);
    // Too small for the new identifier: the imported item goes again.
    wchar_t small[6];
    EXPECT_EQ(gORQ_Components_Import(orq_Cmp_Reference, L"", obc.toStdWString().c_str(), orq_FormatOBC, small, 6),
              orq_InputInvalid);
    EXPECT_EQ(Count(orq_Cmp_Reference), 1u);
}

// --- projects ---------------------------------------------------------------------------------------

TEST_F(CapiTest, PendingMeasurementInputIsStoredForTheNextMeasurement)
{
    Start();
    EXPECT_EQ(gORQ_Project_SetName(L"Hall 3", 1), orq_Success);
    EXPECT_EQ(gORQ_Project_UseTemplate(L"/catalog/template/x.obj", true), orq_Success);
    EXPECT_EQ(gORQ_Project_AddImage(0, L"/tmp/a.pgm"), orq_Success);
    EXPECT_EQ(gORQ_Project_AddImage(1, L"/tmp/b.pgm"), orq_Success);
    cORQ_Instance* instance = cORQ_Instance::Get();
    QString name;
    int lock = 0;
    ASSERT_TRUE(instance->TakePendingProjectName(&name, &lock));
    EXPECT_EQ(name, "Hall 3");
    EXPECT_EQ(lock, 1);
    ASSERT_EQ(instance->GetPendingImages().size(), 2u);
    EXPECT_EQ(instance->GetPendingImages().at(1).value(0), "/tmp/b.pgm");
}

// Without dialogs registered, the GUI entries say so with 1.
TEST_F(CapiTest, GuiEntriesFailClearlyWithoutTheirDialogs)
{
    Start();
    wchar_t id[256] = {0};
    EXPECT_EQ(gORQ_Project_MeasureWithGUI(id, 256, orq_UserInterfaceMode_Advanced, orq_MeasureFlag_Silent, nullptr),
              orq_Failed);
    EXPECT_EQ(gORQ_GUI_ShowComponentGallery(nullptr, orq_UserInterfaceMode_Minimal, 2), orq_Failed);
    EXPECT_EQ(gORQ_GUI_ShowAddImages(nullptr), orq_Failed);
}

// Stands in for the dialogs: records what the entries hand over.
struct DialogHooks : iORQ_LibraryHooks {
    int ShowComponentGallery(unsigned long long parent, int mode, int page) override
    {
        calls.push_back("gallery " + std::to_string(parent) + " " + std::to_string(mode) + " " + std::to_string(page));
        handlerPresent = cORQ_Instance::Get()->GetEventHandler() != nullptr;
        return 0;
    }
    int ShowMeasurement(unsigned long long parent, int mode, int flags, QString* id) override
    {
        calls.push_back("measure " + std::to_string(mode) + " " + std::to_string(flags) + " [" +
                        id->toStdString() + "]");
        handlerPresent = cORQ_Instance::Get()->GetEventHandler() != nullptr;
        if (throwIt)
            throw std::runtime_error("dialog failed");
        *id = "/projects/Hall 3/project.obj";
        return cancel ? 10 : 0;
    }
    int ShowAddImages(unsigned long long parent) override
    {
        calls.push_back("add images");
        return 0;
    }
    std::vector<std::string> calls;
    bool handlerPresent = false;
    bool cancel = false;
    bool throwIt = false;
};

TEST_F(CapiTest, GuiEntriesRunTheRegisteredDialogsWithTheEventHandler)
{
    Start();
    DialogHooks hooks;
    cORQ_Instance::SetLibraryHooks(&hooks);
    struct Unset {
        ~Unset() { cORQ_Instance::SetLibraryHooks(nullptr); }
    } unset;

    EXPECT_EQ(gORQ_GUI_ShowComponentGallery(reinterpret_cast<ORQ_WindowHandle>(42), orq_UserInterfaceMode_Advanced, 8),
              orq_Success);
    EXPECT_TRUE(hooks.handlerPresent);
    EXPECT_EQ(cORQ_Instance::Get()->GetEventHandler(), nullptr);

    // The gallery takes page and mode as they come (the bridge's page numbers too).
    EXPECT_EQ(gORQ_GUI_ShowComponentGallery(nullptr, 9, 3), orq_Success);
    EXPECT_EQ(gORQ_GUI_ShowComponentGallery(nullptr, orq_UserInterfaceMode_Minimal, 0), orq_Success);

    Guarded<wchar_t> id(256);
    id[0] = 0;
    EXPECT_EQ(gORQ_Project_MeasureWithGUI(id.data(), 256, orq_UserInterfaceMode_Advanced, 0, nullptr), orq_Success);
    EXPECT_EQ(std::wstring(id.data()), L"/projects/Hall 3/project.obj");
    // A short buffer gets the identifier cut and terminated; the text that
    // was in it is the measurement to open.
    Guarded<wchar_t> shortId(5);
    std::wcscpy(shortId.data(), L"Hall");
    hooks.cancel = true;
    EXPECT_EQ(gORQ_Project_MeasureWithGUI(shortId.data(), 5, orq_UserInterfaceMode_Advanced, 0, nullptr),
              orq_Canceled);
    EXPECT_EQ(std::wstring(shortId.data()), L"/pro");
    EXPECT_TRUE(shortId.GuardsIntact(5));
    // A dialog that throws gives 1 and leaves no event handler behind.
    hooks.throwIt = true;
    EXPECT_EQ(gORQ_Project_MeasureWithGUI(id.data(), 256, orq_UserInterfaceMode_Advanced, 0, nullptr), orq_Failed);
    EXPECT_EQ(cORQ_Instance::Get()->GetEventHandler(), nullptr);

    // A buffer whose text does not end within it, or is longer than a path,
    // is refused before any dialog opens, and stays as it was.
    hooks.throwIt = false;
    Guarded<wchar_t> unterminated(4);
    std::wmemset(unterminated.data(), L'x', 4);
    EXPECT_EQ(gORQ_Project_MeasureWithGUI(unterminated.data(), 4, orq_UserInterfaceMode_Advanced, 0, nullptr),
              orq_InputInvalid);
    EXPECT_EQ(std::wstring(unterminated.data(), 4), L"xxxx");
    std::vector<wchar_t> tooLong(5000, L'a');
    tooLong.back() = 0;
    EXPECT_EQ(gORQ_Project_MeasureWithGUI(tooLong.data(), 5000, orq_UserInterfaceMode_Advanced, 0, nullptr),
              orq_InputInvalid);
    // The unnamed bit 16384 (close on a green result) reaches the dialog;
    // a bit above it is refused.
    hooks.cancel = false;
    Guarded<wchar_t> emptyId(8);
    emptyId[0] = 0;
    EXPECT_EQ(gORQ_Project_MeasureWithGUI(emptyId.data(), 8, orq_UserInterfaceMode_Advanced,
                                          16384 | orq_MeasureFlag_Silent, nullptr),
              orq_Success);
    emptyId[0] = 0;
    EXPECT_EQ(gORQ_Project_MeasureWithGUI(emptyId.data(), 8, orq_UserInterfaceMode_Advanced, 32768, nullptr),
              orq_InputInvalid);

    EXPECT_EQ(gORQ_GUI_ShowAddImages(nullptr), orq_Success);
    const std::vector<std::string> expected = {
        "gallery 42 3 8",     "gallery 0 9 3", "gallery 0 0 0", "measure 3 0 []", "measure 3 0 [Hall]",
        "measure 3 0 [/projects/Hall 3/project.obj]", "measure 3 24576 []", "add images"};
    EXPECT_EQ(hooks.calls, expected);
}

} // namespace
