// Results of a measurement opened with gORQ_Object_Open: counts, points,
// scale bars, orientations, cameras, quality figures and adapter results,
// and the changes of point states.
#include "cORQ_Instance.h"

#include "ORQ_API.h"
#include "ORQ_Log.h"
#include "ZEPH_Kernel.h"
#include "cORQ_ApiSupport.h"
#include "cORQ_ComponentPages.h"
#include "cORQ_ProjectCommands.h"
#include "qORQ_BaseDI.h"

#include <QSet>

#include <cfloat>
#include <cstring>
#include <functional>
#include <string>

using namespace orqapi;

namespace {
ORQ_LOGGER("velmar.ORQ.ProjectResults")

// Point state bits of the kernel.
constexpr long long kPointAdapterTarget = 0x80;
constexpr long long kPointCoded = 0x400;
constexpr long long kPointAdapterSource = 0x10000;

// A read the caller's arguments cannot have: the log says which call and
// why, the caller gets the code.
int RefusedRead(const char* call, const std::string& why, int code = orq_InputInvalid)
{
    ORQ_LOG_WARN(call << ": " << why);
    return code;
}

// Selects a project page and puts the cursor on its first row; 4 when the
// object is no measurement.
int SelectProjectPage(qORQ_BaseDI* di, const char* page)
{
    const int r = di->SelectPage(page);
    if (r != 0)
        return r == zeph::ZEPH_E_NOT_FOUND ? orq_InputInvalid : Code(r);
    di->Begin();
    return orq_Success;
}

int Rows(qORQ_BaseDI* di, const char* page, unsigned* rows)
{
    const int r = SelectProjectPage(di, page);
    return r == 0 ? Code(di->GetRowCount(rows)) : r;
}

// A value the kernel filled in (it leaves DBL_MAX where it has none).
bool NotMax(double v)
{
    return v != DBL_MAX;
}

bool IsPointType(long long state, int type)
{
    switch (type) {
    case orq_PointType_All: return true;
    case orq_PointType_Coded: return (state & kPointCoded) != 0;
    case orq_PointType_NonCoded: return (state & kPointCoded) == 0;
    case orq_PointType_AdapterTargets: return (state & kPointAdapterTarget) != 0;
    case orq_PointType_AdapterMatch: return (state & kPointAdapterSource) != 0;
    default: return false;
    }
}

// The measured points that pass, in page order: counted, and the first
// capacity of them written (points may be null to count only).
int ForPoints(qORQ_BaseDI* di, const std::function<bool(int number, long long state)>& pass, sORQ_Point* points,
              unsigned capacity, unsigned* count)
{
    unsigned rows = 0;
    int r = Rows(di, "Project_Measured3dPnts", &rows);
    if (r != 0)
        return r;
    unsigned n = 0;
    for (unsigned row = 0; row < rows; ++row) {
        if ((r = Code(di->MoveTo(row))) != 0)
            return r;
        const int number = di->GetInt(0);
        const long long state = di->GetInt64(2);
        if (!pass(number, state))
            continue;
        if (points && n < capacity) {
            sORQ_Point& p = points[n];
            std::memset(&p, 0, sizeof(p));
            p.iNum = number;
            p.iValidValues = orq_ValidNumber | orq_ValidState;
            p.iState = int(state);
            const QString name = di->GetString(1);
            CopyToField(name, p.sName, ORQ_POINT_NAME_LENGTH);
            if (!name.isEmpty())
                p.iValidValues |= orq_ValidName;
            p.dX = di->GetDouble(3);
            p.dY = di->GetDouble(4);
            p.dZ = di->GetDouble(5);
            if (NotMax(p.dX) && NotMax(p.dY) && NotMax(p.dZ))
                p.iValidValues |= orq_ValidCoordinate;
            p.dSx = di->GetDouble(6);
            p.dSy = di->GetDouble(7);
            p.dSz = di->GetDouble(8);
            if (NotMax(p.dSx) && NotMax(p.dSy) && NotMax(p.dSz))
                p.iValidValues |= orq_ValidDeviation;
            const int rays = di->GetInt(13);
            if (rays != ORQ_UNDEFINED_INT) {
                p.iRays = rays;
                p.iValidValues |= orq_ValidRays;
            }
        }
        ++n;
    }
    if (count)
        *count = n;
    return orq_Success;
}

std::function<bool(int, long long)> ByNumbers(const int* filter, unsigned filterCount)
{
    QSet<int> wanted;
    for (unsigned i = 0; i < filterCount; ++i)
        wanted.insert(filter[i]);
    return [wanted](int number, long long) { return wanted.contains(number); };
}

// The row of Project_Cameras whose camera index is the given one.
int FindCamera(qORQ_BaseDI* di, int cameraIndex)
{
    unsigned rows = 0;
    int r = Rows(di, "Project_Cameras", &rows);
    if (r != 0)
        return r;
    for (unsigned row = 0; row < rows; ++row) {
        if (di->MoveTo(row) == 0 && di->GetInt(2) == cameraIndex)
            return orq_Success;
    }
    return orq_InputInvalid;
}

// Whether the row of Project_Cameras at the cursor holds the camera its
// measurement started with (columns a project file of an earlier version
// lacks: the kernel reads them as undefined values).
bool HoldsStartingCamera(qORQ_BaseDI* di)
{
    for (int k = 0; k < zeph::ZEPH_COL_PROJECT_CAMERA_START_COUNT; ++k) {
        sORQ_DataValue v;
        if (di->GetData(zeph::ZEPH_COL_PROJECT_CAMERA_START + k, &v) != 0)
            continue;
        if ((v.iType == sORQ_DataValue::eDouble && v.dValue != sORQ_DataValue::kUndefinedDouble) ||
            (v.iType == sORQ_DataValue::eInt && v.iValue != sORQ_DataValue::kUndefinedInt))
            return true;
    }
    return false;
}

// The fourteen camera values of the row of Project_Cameras at the cursor
// from the column first on: ck, the nine distortion values, resolution and
// sensor size.
void ReadProjectCamera(qORQ_BaseDI* di, int first, sORQ_Camera* c)
{
    c->dCK = di->GetDouble(first);
    double* v[9] = {&c->cDistortion.dXh, &c->cDistortion.dYh, &c->cDistortion.dA1, &c->cDistortion.dA2,
                    &c->cDistortion.dA3, &c->cDistortion.dB1, &c->cDistortion.dB2, &c->cDistortion.dC1,
                    &c->cDistortion.dC2};
    for (int k = 0; k < 9; ++k)
        *v[k] = di->GetDouble(first + 1 + k);
    c->iResolutionX = di->GetInt(first + 10);
    c->iResolutionY = di->GetInt(first + 11);
    c->dSensorWidth = di->GetDouble(first + 12);
    c->dSensorHeight = di->GetDouble(first + 13);
}

// Applies the lock flags the row of Project_Cameras at the cursor keeps
// (which parameters the project's runs adjust) to the calibrate flags of
// *c; false, *c unchanged, for a project file of an earlier version, which
// keeps none.
bool ApplyProjectLocks(qORQ_BaseDI* di, sORQ_Camera* c)
{
    sORQ_DataValue v;
    if (di->GetData(zeph::ZEPH_COL_PROJECT_CAMERA_LOCKS, &v) != 0 || v.iType != sORQ_DataValue::eInt ||
        v.iValue == sORQ_DataValue::kUndefinedInt)
        return false;
    bool* calibrate[zeph::ZEPH_PROJECT_CAMERA_PARAMETERS] = {
        &c->bCalibCK,             &c->cDistortion.bCalibXh, &c->cDistortion.bCalibYh, &c->cDistortion.bCalibA1,
        &c->cDistortion.bCalibA2, &c->cDistortion.bCalibA3, &c->cDistortion.bCalibB1, &c->cDistortion.bCalibB2,
        &c->cDistortion.bCalibC1, &c->cDistortion.bCalibC2};
    for (int k = 0; k < zeph::ZEPH_PROJECT_CAMERA_PARAMETERS; ++k)
        *calibrate[k] = (v.iValue & (1 << k)) == 0;
    return true;
}

// A numbers command on the measurement of the handle.
int RunNumbers(const char* call, qORQ_BaseDI* di, int command, const unsigned* numbers, unsigned count,
               const bool* active)
{
    if (!di->IsWriteable())
        return orq_ObjectNotWritable;
    QVector<int> list(static_cast<int>(count));
    for (unsigned i = 0; i < count; ++i) {
        if (numbers[i] > 2147483647u)
            return orq_InputInvalid;
        list[int(i)] = int(numbers[i]);
    }
    sORQ_CommandRow row;
    row.Set(kPcCommand, sORQ_DataValue::Int(command)).Set(kPcNumbers, sORQ_DataValue::IntList(list));
    if (active)
        row.Set(kPcActive, sORQ_DataValue::Flag(*active));
    QString why;
    const int r = RunProjectCommand(di, row, &why);
    if (r != 0)
        ORQ_LOG_WARN(call << ": the kernel refused the points (" << why.toStdString() << ")");
    return r;
}

} // namespace

// The open measurement of the handle, else the call named is refused: 6
// for a handle that is not open, 4 for a component's.
#define ORQ_PROJECT_HANDLE_AS(di, handle, call)                                                           \
    std::lock_guard<std::recursive_mutex> api(m_apiMutex);                                                \
    qORQ_BaseDI* di = FindOpenInterface(handle);                                                          \
    if (!di)                                                                                              \
        return RefusedRead(call, "the handle is not one of the open object handles", orq_ObjectNotOpened); \
    if (SelectProjectPage(di, "Project_Default") == orq_InputInvalid)                                     \
        return RefusedRead(call, "the handle is a component's, not a measurement's")
#define ORQ_PROJECT_HANDLE(di, handle) ORQ_PROJECT_HANDLE_AS(di, handle, __func__)

int cORQ_Instance::Project_GetName(void* handle, wchar_t* name, unsigned capacity)
{
    if (!name || capacity == 0)
        return RefusedRead(__func__, "no name buffer");
    ORQ_PROJECT_HANDLE(di, handle);
    const int r = SelectProjectPage(di, "Project_Default");
    if (r != 0)
        return r;
    const int copied = CopyOut(di->GetString(0), name, capacity);
    if (copied == orq_InputInvalid)
        return RefusedRead(__func__, "the name does not fit the buffer of " + std::to_string(capacity) + " characters");
    return copied;
}

int cORQ_Instance::Project_GetRowCount(void* handle, int what, unsigned* count)
{
    static const char* const kPages[] = {"Project_AdapterResults", "Project_Cameras", "Project_Images",
                                         "Project_Scales"};
    static const char* const kCalls[] = {"Project_GetAdapterCount", "Project_GetCameraCount",
                                         "Project_GetImageCount", "Project_GetScaleCount"};
    if (what < 0 || what > 3)
        return orq_InputInvalid;
    if (!count)
        return RefusedRead(kCalls[what], "no count");
    *count = 0;
    ORQ_PROJECT_HANDLE_AS(di, handle, kCalls[what]);
    return Rows(di, kPages[what], count);
}

int cORQ_Instance::Project_GetAdapterResultCount(void* handle, int adapterIndex, unsigned* count)
{
    if (!count)
        return RefusedRead(__func__, "no count");
    *count = 0;
    if (adapterIndex < 0)
        return RefusedRead(__func__, "no adapter " + std::to_string(adapterIndex));
    ORQ_PROJECT_HANDLE(di, handle);
    unsigned rows = 0;
    int r = Rows(di, "Project_AdapterResults", &rows);
    if (r != 0)
        return r;
    if (adapterIndex < 0 || unsigned(adapterIndex) >= rows)
        return RefusedRead(__func__, "no adapter " + std::to_string(adapterIndex) + " (the measurement has " +
                                         std::to_string(rows) + ")");
    sORQ_DataValue v;
    if ((r = Code(di->GetData(unsigned(adapterIndex), 1, &v))) != 0)
        return r;
    *count = unsigned(v.liValues.size());
    return orq_Success;
}

int cORQ_Instance::Project_GetAdapterResult(void* handle, int adapterIndex, sORQ_AdapterResult* result)
{
    if (!result || (result->uCapacity > 0 && !result->piResults))
        return RefusedRead(__func__, result ? "a capacity without a result array" : "no result record");
    if (adapterIndex < 0)
        return RefusedRead(__func__, "no adapter " + std::to_string(adapterIndex));
    ORQ_PROJECT_HANDLE(di, handle);
    unsigned rows = 0;
    int r = Rows(di, "Project_AdapterResults", &rows);
    if (r != 0)
        return r;
    if (adapterIndex < 0 || unsigned(adapterIndex) >= rows)
        return RefusedRead(__func__, "no adapter " + std::to_string(adapterIndex) + " (the measurement has " +
                                         std::to_string(rows) + ")");
    if ((r = Code(di->MoveTo(unsigned(adapterIndex)))) != 0)
        return r;
    CopyToField(di->GetString(0), result->sName, ORQ_NAME_LENGTH);
    sORQ_DataValue v;
    if ((r = Code(di->GetData(1, &v))) != 0)
        return r;
    const unsigned n = unsigned(v.liValues.size()) < result->uCapacity ? unsigned(v.liValues.size()) : result->uCapacity;
    for (unsigned i = 0; i < n; ++i)
        result->piResults[i] = v.liValues[int(i)];
    return orq_Success;
}

int cORQ_Instance::Project_GetCoordinateCount(void* handle, unsigned* count, int pointType)
{
    if (!count || pointType < orq_PointType_All || pointType > orq_PointType_AdapterMatch)
        return RefusedRead(__func__, count ? "no point type " + std::to_string(pointType) : "no count");
    *count = 0;
    ORQ_PROJECT_HANDLE(di, handle);
    return ForPoints(di, [pointType](int, long long state) { return IsPointType(state, pointType); }, nullptr, 0,
                     count);
}

int cORQ_Instance::Project_GetFilteredCoordinateCount(void* handle, unsigned* count, const int* filter,
                                                      unsigned filterCount)
{
    if (!count || (filterCount > 0 && !filter))
        return RefusedRead(__func__, count ? "a filter count without a filter" : "no count");
    *count = 0;
    ORQ_PROJECT_HANDLE(di, handle);
    return ForPoints(di, ByNumbers(filter, filterCount), nullptr, 0, count);
}

int cORQ_Instance::Project_GetCoordinates(void* handle, sORQ_Point* points, unsigned capacity, int pointType)
{
    if (!points || capacity == 0 || pointType < orq_PointType_All || pointType > orq_PointType_AdapterMatch)
        return RefusedRead(__func__, !points || capacity == 0 ? "no point buffer"
                                                              : "no point type " + std::to_string(pointType));
    ORQ_PROJECT_HANDLE(di, handle);
    return ForPoints(di, [pointType](int, long long state) { return IsPointType(state, pointType); }, points,
                     capacity, nullptr);
}

int cORQ_Instance::Project_GetFilteredCoordinates(void* handle, sORQ_Point* points, unsigned capacity,
                                                  const int* filter, unsigned filterCount)
{
    if (!points || capacity == 0 || (filterCount > 0 && !filter))
        return RefusedRead(__func__, !points || capacity == 0 ? "no point buffer" : "a filter count without a filter");
    ORQ_PROJECT_HANDLE(di, handle);
    return ForPoints(di, ByNumbers(filter, filterCount), points, capacity, nullptr);
}

int cORQ_Instance::Project_GetScales(void* handle, sORQ_Scale* scales, unsigned capacity)
{
    if (!scales || capacity == 0)
        return RefusedRead(__func__, "no scale buffer");
    ORQ_PROJECT_HANDLE(di, handle);
    unsigned rows = 0;
    int r = Rows(di, "Project_Scales", &rows);
    const unsigned n = rows < capacity ? rows : capacity;
    for (unsigned i = 0; i < n && r == 0; ++i) {
        if ((r = Code(di->MoveTo(i))) != 0)
            break;
        sORQ_Scale& s = scales[i];
        std::memset(&s, 0, sizeof(s));
        CopyToField(di->GetString(0), s.sName, ORQ_NAME_LENGTH);
        s.iPoint1 = s.iMeasuredPoint1 = di->GetInt(3);
        s.iPoint2 = s.iMeasuredPoint2 = di->GetInt(4);
        s.dDistance = di->GetDouble(7);
        s.dMeasuredDistance = di->GetDouble(8);
        s.dX1 = di->GetDouble(10);
        s.dY1 = di->GetDouble(11);
        s.dZ1 = di->GetDouble(12);
        s.dX2 = di->GetDouble(13);
        s.dY2 = di->GetDouble(14);
        s.dZ2 = di->GetDouble(15);
    }
    return r;
}

int cORQ_Instance::Project_GetEor(void* handle, sORQ_6DoF* pose, int imageIndex)
{
    if (!pose)
        return RefusedRead(__func__, "no pose record");
    if (imageIndex < 0)
        return RefusedRead(__func__, "no image " + std::to_string(imageIndex));
    ORQ_PROJECT_HANDLE(di, handle);
    unsigned rows = 0;
    int r = Rows(di, "Project_Images", &rows);
    if (r != 0)
        return r;
    if (imageIndex < 0 || unsigned(imageIndex) >= rows)
        return RefusedRead(__func__, "no image " + std::to_string(imageIndex) + " (the measurement has " +
                                         std::to_string(rows) + ")");
    if ((r = Code(di->MoveTo(unsigned(imageIndex)))) != 0)
        return r;
    sORQ_6DoF p;
    std::memset(&p, 0, sizeof(p));
    p.iNum = di->GetInt(0);
    p.iValidValues = 1;
    const QString name = di->GetString(3);
    CopyToField(name, p.sName, ORQ_POINT_NAME_LENGTH);
    if (!name.isEmpty())
        p.iValidValues |= 2;
    double* v[12] = {&p.dX, &p.dY, &p.dZ, &p.dOm, &p.dPh, &p.dKa, &p.dSx, &p.dSy, &p.dSz, &p.dSom, &p.dSph, &p.dSka};
    for (int k = 0; k < 12; ++k)
        *v[k] = di->GetDouble(6 + k);
    const int bits[4] = {8, 16, 32, 64};
    for (int g = 0; g < 4; ++g) {
        if (NotMax(*v[3 * g]) && NotMax(*v[3 * g + 1]) && NotMax(*v[3 * g + 2]))
            p.iValidValues |= bits[g];
    }
    *pose = p;
    return orq_Success;
}

int cORQ_Instance::Project_GetIor(void* handle, sORQ_Camera* camera, int cameraIndex, bool calibrated)
{
    const char* call = calibrated ? "Project_GetIor" : "Project_GetCamera";
    if (!camera)
        return RefusedRead(call, "no camera record");
    if (cameraIndex < 0)
        return RefusedRead(call, "no camera " + std::to_string(cameraIndex));
    ORQ_PROJECT_HANDLE_AS(di, handle, call);
    int r = FindCamera(di, cameraIndex);
    if (r == orq_InputInvalid) {
        unsigned rows = 0;
        Rows(di, "Project_Cameras", &rows);
        return RefusedRead(call, "no camera " + std::to_string(cameraIndex) + " (the measurement has " +
                                     std::to_string(rows) + ")");
    }
    if (r != 0)
        return r;
    // The camera the measurement started with, where the project keeps it;
    // a project file of an earlier version does not, and is answered from
    // the catalogue as it is now.
    const bool kept = !calibrated && HoldsStartingCamera(di);
    // The catalogue camera gives what the measurement does not change.
    sORQ_Camera c;
    std::memset(&c, 0, sizeof(c));
    const QString itemPath = di->GetString(1);
    std::unique_ptr<qORQ_BaseDI> item = OpenInterface(itemPath, &r);
    if (item)
        r = ReadCamera(item.get(), &c);
    if (r != 0 && !calibrated && !kept)
        return r;
    if (calibrated || kept) {
        if ((r = FindCamera(di, cameraIndex)) != 0)
            return r;
        CopyToField(di->GetString(3), c.sName, ORQ_NAME_LENGTH);
        c.iTransferMode = di->GetInt(4);
        ReadProjectCamera(di, calibrated ? 5 : zeph::ZEPH_COL_PROJECT_CAMERA_START, &c);
    }
    // Which parameters the project's runs adjust, where the project keeps it.
    if ((r = FindCamera(di, cameraIndex)) != 0)
        return r;
    ApplyProjectLocks(di, &c);
    *camera = c;
    return orq_Success;
}

int cORQ_Instance::Project_GetMagicNumbers(void* handle, sORQ_MagicNumbers* numbers)
{
    if (!numbers)
        return RefusedRead(__func__, "no record");
    ORQ_PROJECT_HANDLE(di, handle);
    int r = SelectProjectPage(di, "Project_MagicNumbers");
    if (r != 0)
        return r;
    sORQ_MagicNumbers m;
    std::memset(&m, 0, sizeof(m));
    m.dBundleSigma0 = di->GetDouble(0);
    sORQ_DataValue v;
    di->GetData(1, &v);
    for (int i = 0; i < 6; ++i)
        m.dMedianRMS[i] = i < v.ldValues.size() ? v.ldValues[i] : DBL_MAX;
    di->GetData(3, &v);
    // The record holds 64 scale bars; a project may have more.
    m.iScaleResCount = v.ldValues.size() < ORQ_MAX_SCALE_RESIDUALS ? v.ldValues.size() : ORQ_MAX_SCALE_RESIDUALS;
    for (int i = 0; i < m.iScaleResCount; ++i)
        m.dScaleRes[i] = v.ldValues[i];
    m.iAdapterFound = di->GetInt(5);
    m.iAdapterCnt = di->GetInt(6);
    m.iCodedTargets = di->GetInt(7);
    m.iUncodedTargets = di->GetInt(8);
    m.iOverallResults = di->GetInt(9);
    di->GetData(10, &v);
    for (int i = 0; i < 6; ++i)
        m.iCheckResults[i] = i < v.liValues.size() ? v.liValues[i] : orq_QualityState_NotChecked;
    *numbers = m;
    return orq_Success;
}

int cORQ_Instance::Project_SetPointActive(void* handle, const unsigned* numbers, unsigned count, bool active)
{
    if (!numbers || count == 0 || count > 1000000)
        return orq_InputInvalid;
    ORQ_PROJECT_HANDLE(di, handle);
    if (int r = SelectProjectPage(di, "Project_Measured3dPnts"))
        return r;
    return RunNumbers("Project_SetPointActive", di, kPrjSetPointsActive, numbers, count, &active);
}

int cORQ_Instance::Project_DeletePoint(void* handle, const unsigned* numbers, unsigned count)
{
    if (!numbers || count == 0 || count > 1000000)
        return orq_InputInvalid;
    ORQ_PROJECT_HANDLE(di, handle);
    if (int r = SelectProjectPage(di, "Project_Measured3dPnts"))
        return r;
    return RunNumbers("Project_DeletePoint", di, kPrjDeletePoints, numbers, count, nullptr);
}
