#include "qORQ_BaseDI.h"

#include "ORQ_Log.h"
#include "ORQ_ReturnCodes.h"
#include "ZEPH_Kernel.h"
#include "cORQ_KernelValue.h"

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

ORQ_LOGGER("velmar.ORQ.BaseDI")

constexpr int kCreateRetries = 10;
constexpr int kCreateRetryDelayMs = 100;

} // namespace

int gORQ_KernelResultToCode(int kernelResult)
{
    switch (kernelResult) {
    case zeph::ZEPH_OK: return orq_Success;
    case zeph::ZEPH_E_ARGUMENT: return orq_InputInvalid;
    case zeph::ZEPH_E_HANDLE: return orq_ObjectNotOpened;
    case zeph::ZEPH_E_LOCKED: return orq_LockingDataFailed;
    case zeph::ZEPH_E_READ_ONLY: return orq_ObjectNotWritable;
    case zeph::ZEPH_E_DATABASE: return orq_FailedToOpenDatabase;
    case zeph::ZEPH_E_MODULE: return orq_FailedToLoadSubsystem;
    case zeph::ZEPH_E_TIMEOUT: return orq_Timeout;
    default: return orq_Failed;
    }
}

int gORQ_CreateDI(zeph::cZEPH_Conduit* session, const wchar_t* name, zeph::hZEPH_Interface* handle)
{
    // An empty name is no interface the kernel could come to know: refused
    // before the retries, which would only wait a second for it.
    if (!session || !name || !name[0] || !handle)
        return orq_InputInvalid;
    int result = zeph::ZEPH_E_FAILED;
    for (int attempt = 0; attempt <= kCreateRetries; ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(kCreateRetryDelayMs));
        zeph::hZEPH_Interface opened = nullptr;
        result = session->CreateDI(name, &opened);
        if (result == zeph::ZEPH_OK && opened) {
            *handle = opened;
            return orq_Success;
        }
        // A wrong argument or a dead session will not get better by waiting.
        if (result == zeph::ZEPH_E_ARGUMENT || result == zeph::ZEPH_E_HANDLE)
            break;
    }
    ORQ_LOG_WARN("gORQ_CreateDI: " << QString::fromWCharArray(name).toStdString() << " could not be opened ("
                                   << result << ")");
    return gORQ_KernelResultToCode(result == zeph::ZEPH_OK ? zeph::ZEPH_E_FAILED : result);
}

// --- qORQ_BaseDI ------------------------------------------------------------------

qORQ_BaseDI::qORQ_BaseDI(zeph::hZEPH_Interface handle)
    : m_interface(std::make_unique<zeph::cZEPH_DataInterface>(handle))
{
}

qORQ_BaseDI::~qORQ_BaseDI() = default;

std::unique_ptr<qORQ_BaseDI> qORQ_BaseDI::Create(zeph::cZEPH_Conduit* session, const QString& nameOrPath)
{
    const std::wstring name = nameOrPath.toStdWString();
    zeph::hZEPH_Interface handle = nullptr;
    if (gORQ_CreateDI(session, name.c_str(), &handle) != orq_Success)
        return nullptr;
    return std::make_unique<qORQ_BaseDI>(handle);
}

zeph::hZEPH_Interface qORQ_BaseDI::GetHandle() const
{
    return m_interface->GetHandle();
}

void qORQ_BaseDI::DropPageCache()
{
    m_cells.clear();
    m_commandStates.clear();
}

void qORQ_BaseDI::MarkPagesStale()
{
    DropPageCache();
}

int qORQ_BaseDI::SelectPage(const QString& page)
{
    const std::wstring name = page.toStdWString();
    const int r = zeph::gZEPH_DataInterface_SelectPage(GetHandle(), name.c_str());
    if (r == zeph::ZEPH_OK) {
        // Selecting reloads the page in the kernel, with what other
        // interfaces committed meanwhile: the cache starts again too.
        DropPageCache();
        m_page = page;
    }
    return r;
}

int qORQ_BaseDI::GetRowCount(unsigned* rows)
{
    if (!rows)
        return zeph::ZEPH_E_ARGUMENT;
    return zeph::gZEPH_DataInterface_GetRowCnt(GetHandle(), rows);
}

int qORQ_BaseDI::GetCurrentRow() const
{
    int row = -1;
    if (zeph::gZEPH_DataInterface_GetCurrentRow(GetHandle(), &row) != zeph::ZEPH_OK)
        return -1;
    return row;
}

int qORQ_BaseDI::Begin()
{
    return zeph::gZEPH_DataInterface_Begin(GetHandle());
}

int qORQ_BaseDI::Next()
{
    return zeph::gZEPH_DataInterface_Move(GetHandle());
}

int qORQ_BaseDI::MoveTo(unsigned row)
{
    return zeph::gZEPH_DataInterface_MoveTo(GetHandle(), row);
}

bool qORQ_BaseDI::IsEnd() const
{
    bool end = true;
    if (zeph::gZEPH_DataInterface_IsEnd(GetHandle(), &end) != zeph::ZEPH_OK)
        return true;
    return end;
}

int qORQ_BaseDI::GetColumnCount(unsigned* columns)
{
    if (!columns)
        return zeph::ZEPH_E_ARGUMENT;
    return zeph::gZEPH_DataInterface_GetDataCnt(GetHandle(), columns);
}

void ORQ_ColumnInfoFromKernel(const zeph::sZEPH_DataInfo& raw, sORQ_ColumnInfo* info)
{
    *info = sORQ_ColumnInfo();
    info->sName = raw.pwszName ? QString::fromWCharArray(raw.pwszName) : QString();
    info->iType = raw.iType;
    info->iUnitKind = raw.iUnitKind;
    info->bSortable = raw.bSortable;
    info->bReadOnly = raw.bReadOnly;
    for (unsigned i = 0; raw.ppwszChoices && i < raw.uChoiceCnt; ++i)
        info->lsChoices << (raw.ppwszChoices[i] ? QString::fromWCharArray(raw.ppwszChoices[i]) : QString());
}

int qORQ_BaseDI::GetColumnInfo(int column, sORQ_ColumnInfo* info)
{
    if (!info)
        return zeph::ZEPH_E_ARGUMENT;
    zeph::sZEPH_DataInfo raw;
    const int r = zeph::gZEPH_DataInterface_GetDataInfo(GetHandle(), column, &raw);
    if (r != zeph::ZEPH_OK)
        return r;
    ORQ_ColumnInfoFromKernel(raw, info);
    return r;
}

QStringList qORQ_BaseDI::GetColumnChoices(int column)
{
    sORQ_ColumnInfo info;
    if (GetColumnInfo(column, &info) != zeph::ZEPH_OK)
        return QStringList();
    return info.lsChoices;
}

int qORQ_BaseDI::GetData(int column, sORQ_DataValue* value)
{
    if (!value)
        return zeph::ZEPH_E_ARGUMENT;
    const int row = GetCurrentRow();
    const auto key = std::make_tuple(m_page, row, column);
    if (row >= 0) {
        auto it = m_cells.find(key);
        if (it != m_cells.end()) {
            *value = it->second;
            return zeph::ZEPH_OK;
        }
    }
    zeph::sZEPH_Value raw;
    const int r = zeph::gZEPH_DataInterface_GetData(GetHandle(), column, &raw);
    if (r != zeph::ZEPH_OK) {
        *value = sORQ_DataValue();
        return r;
    }
    if (!value->FromKernel(raw))
        return zeph::ZEPH_E_TYPE;
    if (row >= 0)
        m_cells[key] = *value;
    return r;
}

int qORQ_BaseDI::GetData(unsigned row, int column, sORQ_DataValue* value)
{
    const int r = MoveTo(row);
    if (r != zeph::ZEPH_OK)
        return r;
    return GetData(column, value);
}

int qORQ_BaseDI::SetData(int column, const sORQ_DataValue& value)
{
    cORQ_KernelValue raw;
    if (!raw.Set(value))
        return zeph::ZEPH_E_TYPE;
    const int r = zeph::gZEPH_DataInterface_SetData(GetHandle(), column, &raw.value);
    DropPageCache();
    return r;
}

int qORQ_BaseDI::GetInt(int column)
{
    sORQ_DataValue v;
    return GetData(column, &v) == zeph::ZEPH_OK ? v.ToInt() : sORQ_DataValue::kUndefinedInt;
}

double qORQ_BaseDI::GetDouble(int column)
{
    sORQ_DataValue v;
    return GetData(column, &v) == zeph::ZEPH_OK ? v.ToDouble() : sORQ_DataValue::kUndefinedDouble;
}

int64_t qORQ_BaseDI::GetInt64(int column)
{
    sORQ_DataValue v;
    return GetData(column, &v) == zeph::ZEPH_OK ? v.ToInt64() : int64_t(sORQ_DataValue::kUndefinedInt);
}

bool qORQ_BaseDI::GetBool(int column)
{
    sORQ_DataValue v;
    return GetData(column, &v) == zeph::ZEPH_OK && v.ToBool();
}

QString qORQ_BaseDI::GetString(int column)
{
    sORQ_DataValue v;
    return GetData(column, &v) == zeph::ZEPH_OK ? v.ToString() : QString();
}

int qORQ_BaseDI::ExecCommand(unsigned command)
{
    const int r = zeph::gZEPH_DataInterface_ExecCommand(GetHandle(), command);
    DropPageCache();
    // A database the kernel could not write (a full disk, a read-only
    // folder): the change is not kept, and the log says which file and why,
    // whichever call of the library made it.
    if (r == zeph::ZEPH_E_DATABASE) {
        std::vector<wchar_t> why(4096, L'\0');
        zeph::gZEPH_DataInterface_GetWriteFailure(GetHandle(), why.data(), unsigned(why.size()));
        const QString text = QString::fromWCharArray(why.data());
        ORQ_LOG_ERROR(GetCurrentPath().toStdString()
                      << ": the change is not kept ("
                      << (text.isEmpty() ? std::string("the kernel database cannot be written") : text.toStdString())
                      << ")");
    }
    return r;
}

int qORQ_BaseDI::GetCommandStates(unsigned* states)
{
    if (!states)
        return zeph::ZEPH_E_ARGUMENT;
    const auto key = std::make_pair(m_page, GetCurrentRow());
    auto it = m_commandStates.find(key);
    if (it != m_commandStates.end()) {
        *states = it->second;
        return zeph::ZEPH_OK;
    }
    const int r = zeph::gZEPH_DataInterface_GetCommandStates(GetHandle(), states);
    if (r == zeph::ZEPH_OK)
        m_commandStates[key] = *states;
    return r;
}

bool qORQ_BaseDI::IsCommandAllowed(unsigned command)
{
    unsigned states = 0;
    return GetCommandStates(&states) == zeph::ZEPH_OK && zeph::gZEPH_ExtractCmdState(states, command);
}

int qORQ_BaseDI::SetFilter(const QString& filter, int mode)
{
    const std::wstring text = filter.toStdWString();
    const int r = zeph::gZEPH_DataInterface_SetFilter(GetHandle(), text.c_str(), mode);
    DropPageCache();
    return r;
}

int qORQ_BaseDI::ClearFilter()
{
    const int r = zeph::gZEPH_DataInterface_SetFilter(GetHandle(), nullptr, 0);
    DropPageCache();
    return r;
}

int qORQ_BaseDI::Sort(int column, int order)
{
    const int r = zeph::gZEPH_DataInterface_Sort(GetHandle(), column, order);
    DropPageCache();
    return r;
}

int qORQ_BaseDI::ReadLock()
{
    return zeph::gZEPH_Interface_ReadLock(GetHandle());
}

int qORQ_BaseDI::WriteLock()
{
    return zeph::gZEPH_Interface_WriteLock(GetHandle());
}

int qORQ_BaseDI::UnLock()
{
    return zeph::gZEPH_Interface_Release(GetHandle());
}

bool qORQ_BaseDI::IsWriteable()
{
    bool writeable = false;
    return zeph::gZEPH_Interface_IsWriteable(GetHandle(), &writeable) == zeph::ZEPH_OK && writeable;
}

int qORQ_BaseDI::GetLockMode()
{
    int mode = zeph::ZEPH_LOCK_NONE;
    if (zeph::gZEPH_DataInterface_GetLockMode(GetHandle(), &mode) != zeph::ZEPH_OK)
        return zeph::ZEPH_LOCK_NONE;
    return mode;
}

QString qORQ_BaseDI::GetCurrentPath()
{
    // Grows the buffer while the kernel reports that it cut the path.
    for (unsigned capacity = 260; capacity <= 65536; capacity *= 4) {
        std::vector<wchar_t> buffer(capacity, L'\0');
        const int r = zeph::gZEPH_DataInterface_GetCurrentPath(GetHandle(), buffer.data(), capacity);
        if (r == zeph::ZEPH_OK)
            return QString::fromWCharArray(buffer.data());
        if (r != zeph::ZEPH_E_BUFFER)
            return QString();
    }
    return QString();
}

int qORQ_BaseDI::SetUnits(int lengthUnit, int angleUnit)
{
    const int r = zeph::gZEPH_Interface_SetUnits(GetHandle(), lengthUnit, angleUnit);
    DropPageCache();
    return r;
}

int qORQ_BaseDI::SetEventCB(zeph::tZEPH_EventCB callback, void* user)
{
    return zeph::gZEPH_Interface_SetEventCB(GetHandle(), callback, user);
}
