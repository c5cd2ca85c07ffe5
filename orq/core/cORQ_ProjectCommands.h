#pragma once

// The kernel's project commands as the C API uses them: one command row of
// Project_Command, committed and run.

#include <QString>
#include <QStringList>
#include <QVector>

#include <map>

class qORQ_BaseDI;

namespace orqapi {

// Project_Command codes and columns.
enum eProjectCommand {
    kPrjCreate = 0, kPrjMeasure = 2, kPrjAddImages = 6, kPrjOpen = 9, kPrjClose = 20, kPrjLoadFile = 21,
    kPrjImportXpk = 22, kPrjExportXpk = 23, kPrjExport3d = 24, kPrjExport2d = 25, kPrjExportImages = 26,
    kPrjExportEor = 27, kPrjExportIor = 28, kPrjAddImagePoints = 29, kPrjDeletePoints = 30, kPrjSetPointsActive = 31
};
enum eProjectCommandColumn {
    kPcName = 0, kPcTemplate = 1, kPcCommand = 2, kPcCamera = 5, kPcPaths = 6, kPcAdditional = 7, kPcBundle = 8,
    kPcMeasure = 9, kPcRemeasure = 10, kPcOrient = 11, kPcReorient = 12, kPcKeepAssign = 13, kPcAssign = 14,
    kPcDirectory = 21, kPcOverwrite = 23, kPcAdapters = 24, kPcSort = 25, kPcFile = 26, kPcFormat = 27,
    kPcNumber1 = 28, kPcNumber2 = 29, kPcNumbers = 30, kPcActive = 31, kPcResult = 32, kPcResultText = 33,
    kPcPoints = 34
};

// Values of one command row: column -> value (int, double, bool, QString,
// QStringList, QVector<int> or QVector<double> through sORQ_DataValue).
struct sORQ_CommandRow;

// Writes a command row on the interface's Project_Command page, commits and
// runs it. The kernel's result as a result code: 4 when it refused the
// arguments or does not know the object, 5 when the project is busy, else 1.
// why receives the kernel's reason on failure.
int RunProjectCommand(qORQ_BaseDI* di, const sORQ_CommandRow& row, QString* why);

} // namespace orqapi

#include "sORQ_DataValue.h"

namespace orqapi {

struct sORQ_CommandRow {
    std::map<int, sORQ_DataValue> values;
    sORQ_CommandRow& Set(int column, const sORQ_DataValue& v)
    {
        values[column] = v;
        return *this;
    }
};

} // namespace orqapi
