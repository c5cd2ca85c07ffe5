#include "qORQ_BaseFI.h"

#include "ORQ_Log.h"
#include "ORQ_ReturnCodes.h"
#include "ZEPH_Kernel.h"
#include "cORQ_KernelValue.h"

#include <chrono>
#include <thread>
#include <vector>

namespace {

ORQ_LOGGER("velmar.ORQ.BaseFI")

} // namespace

qORQ_BaseFI::qORQ_BaseFI(zeph::hZEPH_Interface handle)
    : m_interface(std::make_unique<zeph::cZEPH_FactoryInterface>(handle))
{
}

qORQ_BaseFI::~qORQ_BaseFI() = default;

std::unique_ptr<qORQ_BaseFI> qORQ_BaseFI::Create(zeph::cZEPH_Conduit* session, const QString& name)
{
    if (!session)
        return nullptr;
    const std::wstring wide = name.toStdWString();
    int result = zeph::ZEPH_E_FAILED;
    for (int attempt = 0; attempt <= 10; ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        zeph::hZEPH_Interface handle = nullptr;
        result = session->CreateFI(wide.c_str(), &handle);
        if (result == zeph::ZEPH_OK && handle)
            return std::make_unique<qORQ_BaseFI>(handle);
        if (result == zeph::ZEPH_E_ARGUMENT || result == zeph::ZEPH_E_HANDLE)
            break;
    }
    ORQ_LOG_WARN("qORQ_BaseFI::Create: " << name.toStdString() << " could not be opened (" << result << ")");
    return nullptr;
}

zeph::hZEPH_Interface qORQ_BaseFI::GetHandle() const
{
    return m_interface->GetHandle();
}

int qORQ_BaseFI::GetFactoryCount(unsigned* count)
{
    if (!count)
        return zeph::ZEPH_E_ARGUMENT;
    return zeph::gZEPH_FactoryInterface_GetFactoryCnt(GetHandle(), count);
}

int qORQ_BaseFI::SelectFactory(unsigned index)
{
    return zeph::gZEPH_FactoryInterface_SelectFactory(GetHandle(), index);
}

int qORQ_BaseFI::GetSourceDataCount(unsigned* count)
{
    if (!count)
        return zeph::ZEPH_E_ARGUMENT;
    return zeph::gZEPH_FactoryInterface_GetSourceDataCnt(GetHandle(), count);
}

int qORQ_BaseFI::SetSourceData(unsigned index, const sORQ_DataValue& value)
{
    cORQ_KernelValue raw;
    if (!raw.Set(value))
        return zeph::ZEPH_E_TYPE;
    return zeph::gZEPH_FactoryInterface_SetSourceData(GetHandle(), index, &raw.value);
}

int qORQ_BaseFI::GetFactoryDataCount(unsigned* count)
{
    if (!count)
        return zeph::ZEPH_E_ARGUMENT;
    return zeph::gZEPH_FactoryInterface_GetFactoryDataCnt(GetHandle(), count);
}

int qORQ_BaseFI::GetFactoryDataInfo(unsigned index, sORQ_ColumnInfo* info)
{
    if (!info)
        return zeph::ZEPH_E_ARGUMENT;
    zeph::sZEPH_DataInfo raw;
    const int r = zeph::gZEPH_FactoryInterface_GetFactoryDataInfo(GetHandle(), index, &raw);
    if (r != zeph::ZEPH_OK)
        return r;
    ORQ_ColumnInfoFromKernel(raw, info);
    return r;
}

int qORQ_BaseFI::GetFactoryData(unsigned index, sORQ_DataValue* value)
{
    if (!value)
        return zeph::ZEPH_E_ARGUMENT;
    zeph::sZEPH_Value raw;
    const int r = zeph::gZEPH_FactoryInterface_GetFactoryData(GetHandle(), index, &raw);
    if (r != zeph::ZEPH_OK)
        return r;
    return value->FromKernel(raw) ? zeph::ZEPH_OK : zeph::ZEPH_E_TYPE;
}

int qORQ_BaseFI::SetFactoryData(unsigned index, const sORQ_DataValue& value)
{
    cORQ_KernelValue raw;
    if (!raw.Set(value))
        return zeph::ZEPH_E_TYPE;
    return zeph::gZEPH_FactoryInterface_SetFactoryData(GetHandle(), index, &raw.value);
}

bool qORQ_BaseFI::CanRun()
{
    bool canRun = false;
    return zeph::gZEPH_FactoryInterface_CanRunFactory(GetHandle(), &canRun) == zeph::ZEPH_OK && canRun;
}

int qORQ_BaseFI::Run()
{
    return zeph::gZEPH_FactoryInterface_RunFactory(GetHandle());
}

int qORQ_BaseFI::SetDestinationPath(const QString& path)
{
    const std::wstring wide = path.toStdWString();
    return zeph::gZEPH_FactoryInterface_SetDestinationPath(GetHandle(), wide.c_str());
}

QString qORQ_BaseFI::GetDestinationPath()
{
    for (unsigned capacity = 260; capacity <= 65536; capacity *= 4) {
        std::vector<wchar_t> buffer(capacity, L'\0');
        const int r = zeph::gZEPH_FactoryInterface_GetDestinationPath(GetHandle(), buffer.data(), capacity);
        if (r == zeph::ZEPH_OK)
            return QString::fromWCharArray(buffer.data());
        if (r != zeph::ZEPH_E_BUFFER)
            return QString();
    }
    return QString();
}
