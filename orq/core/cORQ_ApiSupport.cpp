#include "cORQ_ApiSupport.h"

#include "ORQ_WideText.h"
#include "ZEPH_Kernel.h"
#include "cORQ_Instance.h"
#include "qORQ_BaseDI.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <vector>

namespace orqapi {

bool AllFinite(std::initializer_list<double> values)
{
    for (double v : values) {
        if (!std::isfinite(v))
            return false;
    }
    return true;
}

std::size_t FieldLength(const wchar_t* field, std::size_t capacity)
{
    if (!field)
        return capacity;
    return wcsnlen(field, capacity);
}

bool IsTextWithin(const wchar_t* text, std::size_t maxLength)
{
    return text && wcsnlen(text, maxLength + 1) <= maxLength;
}

bool IsPath(const wchar_t* path)
{
    return IsTextWithin(path, kMaxPathLength) && path[0] != 0;
}

bool FieldText(const wchar_t* field, std::size_t capacity, QString* out)
{
    const std::size_t n = FieldLength(field, capacity);
    if (n >= capacity)
        return false;
    *out = QString::fromWCharArray(field, int(n));
    return true;
}

void CopyToField(const QString& text, wchar_t* field, std::size_t capacity)
{
    gORQ_CopyText(text, field, unsigned(capacity));
}

int CopyOut(const QString& text, wchar_t* buffer, unsigned capacity)
{
    if (!buffer || capacity == 0)
        return orq_InputInvalid;
    return gORQ_CopyText(text, buffer, capacity) ? orq_Success : orq_InputInvalid;
}

QString QuotedFilterValue(const QString& text)
{
    QString escaped = text;
    escaped.replace("\\", "\\\\");
    escaped.replace("\"", "\\\"");
    return "\"" + escaped + "\"";
}

int PutNumber(qORQ_BaseDI* di, int column, double value)
{
    sORQ_ColumnInfo info;
    int r = di->GetColumnInfo(column, &info);
    if (r != 0)
        return Code(r);
    sORQ_DataValue v;
    const bool undefined = value == sORQ_DataValue::kUndefinedDouble;
    switch (info.iType) {
    case sORQ_DataValue::eInt:
        if (!undefined && (!std::isfinite(value) || std::fabs(value) > 2147483647.0))
            return orq_InputInvalid;
        v = sORQ_DataValue::Int(undefined ? sORQ_DataValue::kUndefinedInt : int(std::lround(value)));
        break;
    case sORQ_DataValue::eInt64:
        if (!undefined && (!std::isfinite(value) || std::fabs(value) > 9.0e18))
            return orq_InputInvalid;
        v = sORQ_DataValue::Int64(undefined ? int64_t(sORQ_DataValue::kUndefinedInt) : int64_t(std::llround(value)));
        break;
    case sORQ_DataValue::eDouble:
        // What is stored must export and read back: no infinities or NaN.
        if (!std::isfinite(value))
            return orq_InputInvalid;
        v = sORQ_DataValue::Double(value);
        break;
    case sORQ_DataValue::eFlag:
        v = sORQ_DataValue::Flag(value != 0.0);
        break;
    default:
        return orq_Failed;
    }
    return Code(di->SetData(column, v));
}

int PutText(qORQ_BaseDI* di, int column, const QString& text)
{
    return Code(di->SetData(column, sORQ_DataValue::String(text)));
}

int PutFlag(qORQ_BaseDI* di, int column, bool value)
{
    return PutNumber(di, column, value ? 1.0 : 0.0);
}

int Code(int kernelResult)
{
    switch (kernelResult) {
    case zeph::ZEPH_OK: return orq_Success;
    case zeph::ZEPH_E_LOCKED: return orq_LockingDataFailed;
    case zeph::ZEPH_E_READ_ONLY: return orq_ObjectNotWritable;
    case zeph::ZEPH_E_ARGUMENT:
    case zeph::ZEPH_E_TYPE:
    case zeph::ZEPH_E_NOT_FOUND: return orq_InputInvalid;
    case zeph::ZEPH_E_DATABASE: return orq_FailedToOpenDatabase;
    case zeph::ZEPH_E_MODULE: return orq_FailedToLoadSubsystem;
    case zeph::ZEPH_E_TIMEOUT: return orq_Timeout;
    default: return orq_Failed;
    }
}

std::string KernelReason(int kernelResult)
{
    const char* what = "failed";
    switch (kernelResult) {
    case zeph::ZEPH_OK: what = "success"; break;
    case zeph::ZEPH_E_ARGUMENT: what = "a value out of range"; break;
    case zeph::ZEPH_E_HANDLE: what = "unknown session or interface"; break;
    case zeph::ZEPH_E_NOT_FOUND: what = "no such interface, object or page"; break;
    case zeph::ZEPH_E_NO_PAGE: what = "no page selected"; break;
    case zeph::ZEPH_E_COLUMN: what = "no such column"; break;
    case zeph::ZEPH_E_TYPE: what = "a value of the wrong type"; break;
    case zeph::ZEPH_E_LOCKED: what = "locked by another holder"; break;
    case zeph::ZEPH_E_NOT_EDITING: what = "no edit open"; break;
    case zeph::ZEPH_E_NO_ROW: what = "no such row"; break;
    case zeph::ZEPH_E_READ_ONLY: what = "read-only"; break;
    case zeph::ZEPH_E_DATABASE: what = "the kernel database cannot be read or written"; break;
    case zeph::ZEPH_E_MODULE: what = "the kernel module is not started"; break;
    case zeph::ZEPH_E_LOGIN: what = "not logged in"; break;
    case zeph::ZEPH_E_COMMAND: what = "the command is not available here"; break;
    case zeph::ZEPH_E_IN_USE: what = "used by a template"; break;
    case zeph::ZEPH_E_FILTER: what = "a malformed filter"; break;
    case zeph::ZEPH_E_BUFFER: what = "a buffer too small"; break;
    case zeph::ZEPH_E_UNSUPPORTED: what = "not offered by this interface"; break;
    case zeph::ZEPH_E_TIMEOUT: what = "timed out"; break;
    default: break;
    }
    return "kernel result " + std::to_string(kernelResult) + ": " + what;
}

std::string ResultReason(int code)
{
    const char* what = "failed";
    switch (code) {
    case orq_Success: what = "success"; break;
    case orq_NotInitialized: what = "not initialised"; break;
    case orq_InputInvalid: what = "input invalid"; break;
    case orq_LockingDataFailed: what = "locking data failed"; break;
    case orq_ObjectNotOpened: what = "object not opened"; break;
    case orq_ObjectNotWritable: what = "object not writable"; break;
    case orq_NotRunning: what = "not running"; break;
    case orq_Timeout: what = "time-out"; break;
    case orq_Canceled: what = "cancelled"; break;
    case orq_FailedToOpenDatabase: what = "the kernel database cannot be opened"; break;
    case orq_FailedToLoadSubsystem: what = "the kernel module cannot be loaded"; break;
    default: break;
    }
    return std::to_string(code) + ": " + what;
}

std::unique_ptr<qORQ_BaseDI> OpenInterface(const QString& nameOrPath, int* result)
{
    cORQ_Instance* instance = cORQ_Instance::Get();
    zeph::cZEPH_Conduit* session = instance ? instance->GetConduit() : nullptr;
    if (!session) {
        *result = orq_NotInitialized;
        return nullptr;
    }
    const std::wstring name = nameOrPath.toStdWString();
    zeph::hZEPH_Interface handle = nullptr;
    // A name the kernel does not know will not appear by retrying.
    int r = session->CreateDI(name.c_str(), &handle);
    if (r != zeph::ZEPH_OK && r != zeph::ZEPH_E_NOT_FOUND && r != zeph::ZEPH_E_ARGUMENT) {
        const int code = gORQ_CreateDI(session, name.c_str(), &handle);
        r = code == orq_Success ? zeph::ZEPH_OK : r;
    }
    if (r != zeph::ZEPH_OK || !handle) {
        *result = Code(r == zeph::ZEPH_OK ? zeph::ZEPH_E_FAILED : r);
        return nullptr;
    }
    auto di = std::make_unique<qORQ_BaseDI>(handle);
    const int length = instance->GetDataUnit();
    const int angle = instance->GetAngleUnit();
    di->SetUnits(length >= 1 && length <= 8 ? length : 1, angle >= 1 && angle <= 3 ? angle : 3);
    *result = orq_Success;
    return di;
}

namespace {

bool Defined(double v)
{
    return v != sORQ_DataValue::kUndefinedDouble;
}

} // namespace

int ReadPoint(qORQ_BaseDI* di, sORQ_Point* point, bool withName)
{
    std::memset(point, 0, sizeof(*point));
    point->iNum = di->GetInt(0);
    point->iValidValues = orq_ValidNumber;
    point->dX = di->GetDouble(1);
    point->dY = di->GetDouble(2);
    point->dZ = di->GetDouble(3);
    if (Defined(point->dX) && Defined(point->dY) && Defined(point->dZ))
        point->iValidValues |= orq_ValidCoordinate;
    point->dSx = di->GetDouble(4);
    point->dSy = di->GetDouble(5);
    point->dSz = di->GetDouble(6);
    if (Defined(point->dSx) && Defined(point->dSy) && Defined(point->dSz))
        point->iValidValues |= orq_ValidDeviation;
    point->iRays = di->GetInt(7);
    if (point->iRays != ORQ_UNDEFINED_INT)
        point->iValidValues |= orq_ValidRays;
    else
        point->iRays = 0;
    if (withName) {
        const QString name = di->GetString(8);
        CopyToField(name, point->sName, ORQ_POINT_NAME_LENGTH);
        if (!name.isEmpty())
            point->iValidValues |= orq_ValidName;
    }
    point->iState = di->GetInt(9);
    if (point->iState != ORQ_UNDEFINED_INT)
        point->iValidValues |= orq_ValidState;
    else
        point->iState = 0;
    return orq_Success;
}

int WritePoint(qORQ_BaseDI* di, const sORQ_Point& point)
{
    const double u = sORQ_DataValue::kUndefinedDouble;
    const bool xyz = point.iValidValues & orq_ValidCoordinate;
    const bool dev = point.iValidValues & orq_ValidDeviation;
    int r = PutNumber(di, 0, point.iNum);
    const double values[6] = {xyz ? point.dX : u, xyz ? point.dY : u, xyz ? point.dZ : u,
                              dev ? point.dSx : u, dev ? point.dSy : u, dev ? point.dSz : u};
    for (int c = 0; c < 6 && r == 0; ++c)
        r = PutNumber(di, c + 1, values[c]);
    if (r == 0 && (point.iValidValues & orq_ValidRays))
        r = PutNumber(di, 7, point.iRays);
    if (r == 0 && (point.iValidValues & orq_ValidName))
        r = PutText(di, 8, QString::fromWCharArray(point.sName, int(wcsnlen(point.sName, ORQ_POINT_NAME_LENGTH))));
    if (r == 0 && (point.iValidValues & orq_ValidState))
        r = PutNumber(di, 9, point.iState);
    return r;
}

int ReadPose(qORQ_BaseDI* di, sORQ_6DoF* pose)
{
    std::memset(pose, 0, sizeof(*pose));
    pose->iNum = di->GetInt(0);
    pose->iValidValues = 1;
    pose->dX = di->GetDouble(1);
    pose->dY = di->GetDouble(2);
    pose->dZ = di->GetDouble(3);
    if (Defined(pose->dX) && Defined(pose->dY) && Defined(pose->dZ))
        pose->iValidValues |= 8;
    pose->dOm = di->GetDouble(4);
    pose->dPh = di->GetDouble(5);
    pose->dKa = di->GetDouble(6);
    if (Defined(pose->dOm) && Defined(pose->dPh) && Defined(pose->dKa))
        pose->iValidValues |= 16;
    const QString name = di->GetString(7);
    CopyToField(name, pose->sName, ORQ_POINT_NAME_LENGTH);
    if (!name.isEmpty())
        pose->iValidValues |= 2;
    return orq_Success;
}

int WritePose(qORQ_BaseDI* di, const sORQ_6DoF& pose)
{
    const double u = sORQ_DataValue::kUndefinedDouble;
    const bool pos = pose.iValidValues & 8;
    const bool ang = pose.iValidValues & 16;
    int r = PutNumber(di, 0, pose.iNum);
    const double values[6] = {pos ? pose.dX : u, pos ? pose.dY : u, pos ? pose.dZ : u,
                              ang ? pose.dOm : u, ang ? pose.dPh : u, ang ? pose.dKa : u};
    for (int c = 0; c < 6 && r == 0; ++c)
        r = PutNumber(di, c + 1, values[c]);
    if (r == 0 && (pose.iValidValues & 2))
        r = PutText(di, 7, QString::fromWCharArray(pose.sName, int(wcsnlen(pose.sName, ORQ_POINT_NAME_LENGTH))));
    return r;
}

int DeleteAllRows(qORQ_BaseDI* di)
{
    unsigned rows = 0;
    int r = di->GetRowCount(&rows);
    if (r != 0)
        return Code(r);
    for (unsigned i = 0; i < rows; ++i) {
        r = di->MoveTo(0);
        if (r == 0)
            r = di->ExecCommand(zeph::ZEPH_CMD_DELETE);
        if (r != 0)
            return Code(r);
    }
    return orq_Success;
}

bool ArePointsValid(const sORQ_Point* points, unsigned count)
{
    if ((count > 0 && !points) || count > zeph::ZEPH_MAX_ITEM_POINTS)
        return false;
    // A point is known by its number: a set holding one twice would leave it
    // to chance which coordinates a measurement takes, and no target carries
    // a number below 1 (the point files refuse both alike).
    std::vector<int> numbers;
    numbers.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        const sORQ_Point& p = points[i];
        if (p.iNum <= 0)
            return false;
        numbers.push_back(p.iNum);
        if ((p.iValidValues & orq_ValidName) && FieldLength(p.sName, ORQ_POINT_NAME_LENGTH) >= ORQ_POINT_NAME_LENGTH)
            return false;
        if ((p.iValidValues & orq_ValidCoordinate) && !AllFinite({p.dX, p.dY, p.dZ}))
            return false;
        if ((p.iValidValues & orq_ValidDeviation) && !AllFinite({p.dSx, p.dSy, p.dSz}))
            return false;
    }
    std::sort(numbers.begin(), numbers.end());
    return std::adjacent_find(numbers.begin(), numbers.end()) == numbers.end();
}

bool ArePosesValid(const sORQ_6DoF* poses, unsigned count)
{
    if ((count > 0 && !poses) || count > zeph::ZEPH_MAX_ITEM_POINTS)
        return false;
    for (unsigned i = 0; i < count; ++i) {
        const sORQ_6DoF& p = poses[i];
        if ((p.iValidValues & 2) && FieldLength(p.sName, ORQ_POINT_NAME_LENGTH) >= ORQ_POINT_NAME_LENGTH)
            return false;
        if (!AllFinite({p.dX, p.dY, p.dZ, p.dOm, p.dPh, p.dKa}))
            return false;
    }
    return true;
}

} // namespace orqapi
