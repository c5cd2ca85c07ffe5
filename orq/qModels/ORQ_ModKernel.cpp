#include "ORQ_ModKernel.h"

#include "cORQ_Instance.h"
#include "qORQ_BaseDI.h"

#include "ZEPH_Codes.h"

bool gORQ_PostIfOpen(qORQ_BaseDI* di)
{
    if (!di || !di->IsCommandAllowed(zeph::ZEPH_CMD_COMMIT))
        return true;
    return di->Post() == zeph::ZEPH_OK;
}

bool gORQ_RollbackIfOpen(qORQ_BaseDI* di)
{
    if (!di || !di->IsCommandAllowed(zeph::ZEPH_CMD_ROLLBACK))
        return true;
    return di->Rollback() == zeph::ZEPH_OK;
}

int gORQ_WriteCell(qORQ_BaseDI* di, int row, int column, const sORQ_DataValue& value)
{
    if (!di)
        return zeph::ZEPH_E_HANDLE;
    if (row < 0)
        return zeph::ZEPH_E_NO_ROW;
    int r = di->MoveTo(unsigned(row));
    if (r != zeph::ZEPH_OK)
        return r;
    r = di->SetData(column, value);
    if (r != zeph::ZEPH_E_NOT_EDITING)
        return r;
    // Opening the edit rebuilds the cursor: go back to the row.
    r = di->BeginEdit();
    if (r != zeph::ZEPH_OK)
        return r;
    r = di->MoveTo(unsigned(row));
    return r != zeph::ZEPH_OK ? r : di->SetData(column, value);
}

int gORQ_ReadCell(qORQ_BaseDI* di, int row, int column, sORQ_DataValue* value)
{
    if (!di || !value)
        return zeph::ZEPH_E_ARGUMENT;
    if (row < 0) {
        *value = sORQ_DataValue();
        return zeph::ZEPH_E_NO_ROW;
    }
    const int r = di->GetData(unsigned(row), column, value);
    if (r != zeph::ZEPH_OK)
        *value = sORQ_DataValue();
    return r;
}

void gORQ_ApplyWorkingUnits(qORQ_BaseDI* di)
{
    cORQ_Instance* instance = cORQ_Instance::Get();
    if (!di || !instance)
        return;
    const int length = instance->GetDataUnit();
    const int angle = instance->GetAngleUnit();
    if (length >= 1 && length <= 8 && angle >= 1 && angle <= 3)
        di->SetUnits(length, angle);
}

int gORQ_RowCount(qORQ_BaseDI* di)
{
    unsigned rows = 0;
    if (!di || di->GetRowCount(&rows) != zeph::ZEPH_OK)
        return 0;
    return int(rows);
}
