#pragma once

#include "qORQ_BaseDI.h"

#include <QString>

#include <memory>

namespace zeph {
class cZEPH_FactoryInterface;
}

// The application's wrapper of one kernel factory interface (imports and
// exports): factories, source data, factory data and the destination path.
// Every call returns the kernel's result (0 = success).
class qORQ_BaseFI {
public:
    // Takes ownership of the handle.
    explicit qORQ_BaseFI(zeph::hZEPH_Interface handle);
    ~qORQ_BaseFI();
    qORQ_BaseFI(const qORQ_BaseFI&) = delete;
    qORQ_BaseFI& operator=(const qORQ_BaseFI&) = delete;

    // Opens a factory interface ("kernel:Camera_FI" ...), retrying like
    // gORQ_CreateDI; null when it cannot be opened.
    static std::unique_ptr<qORQ_BaseFI> Create(zeph::cZEPH_Conduit* session, const QString& name);

    zeph::hZEPH_Interface GetHandle() const;

    int GetFactoryCount(unsigned* count);
    int SelectFactory(unsigned index);
    int GetSourceDataCount(unsigned* count);
    int SetSourceData(unsigned index, const sORQ_DataValue& value);
    int GetFactoryDataCount(unsigned* count);
    int GetFactoryDataInfo(unsigned index, sORQ_ColumnInfo* info);
    int GetFactoryData(unsigned index, sORQ_DataValue* value);
    int SetFactoryData(unsigned index, const sORQ_DataValue& value);
    bool CanRun();
    int Run();
    int SetDestinationPath(const QString& path);
    QString GetDestinationPath();

private:
    std::unique_ptr<zeph::cZEPH_FactoryInterface> m_interface;
};
