#pragma once

// The kernel's project commands as the C API uses them: one command row of
// Project_Command, committed and run.

#include "ZEPH_Codes.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <map>

class qORQ_BaseDI;

namespace orqapi {

// Project_Command codes (the kernel's names).
enum eProjectCommand {
    kPrjCreate = zeph::ZEPH_PROJECT_CREATE,
    kPrjMeasure = zeph::ZEPH_PROJECT_MEASURE,
    kPrjAddImages = zeph::ZEPH_PROJECT_ADD_IMAGES,
    kPrjOpen = zeph::ZEPH_PROJECT_OPEN,
    kPrjClose = zeph::ZEPH_PROJECT_CLOSE,
    kPrjLoadFile = zeph::ZEPH_PROJECT_LOAD_FILE,
    kPrjImportXpk = zeph::ZEPH_PROJECT_IMPORT_XPK,
    kPrjExportXpk = zeph::ZEPH_PROJECT_EXPORT_XPK,
    kPrjExport3d = zeph::ZEPH_PROJECT_EXPORT_3D_POINTS,
    kPrjExport2d = zeph::ZEPH_PROJECT_EXPORT_2D_POINTS,
    kPrjExportImages = zeph::ZEPH_PROJECT_EXPORT_IMAGES,
    kPrjExportEor = zeph::ZEPH_PROJECT_EXPORT_EOR,
    kPrjExportIor = zeph::ZEPH_PROJECT_EXPORT_IOR,
    kPrjAddImagePoints = zeph::ZEPH_PROJECT_ADD_IMAGE_POINTS,
    kPrjDeletePoints = zeph::ZEPH_PROJECT_DELETE_POINTS,
    kPrjSetPointsActive = zeph::ZEPH_PROJECT_SET_POINTS_ACTIVE,
    kPrjDiscard = zeph::ZEPH_PROJECT_DISCARD
};
// Project_Command columns: the ones hosts know (the kernel's README), then
// the kernel's names for the rest.
enum eProjectCommandColumn {
    kPcName = 0, kPcTemplate = 1, kPcCommand = 2, kPcCamera = 5, kPcPaths = 6, kPcAdditional = 7, kPcBundle = 8,
    kPcMeasure = 9, kPcRemeasure = 10, kPcOrient = 11, kPcReorient = 12, kPcKeepAssign = 13, kPcAssign = 14,
    kPcDirectory = 21, kPcOverwrite = 23, kPcAdapters = 24, kPcSort = 25, kPcFile = 26, kPcFormat = 27,
    kPcNumber1 = zeph::ZEPH_COL_PCMD_NUMBER1,
    kPcNumber2 = zeph::ZEPH_COL_PCMD_NUMBER2,
    kPcNumbers = zeph::ZEPH_COL_PCMD_NUMBERS,
    kPcActive = zeph::ZEPH_COL_PCMD_ACTIVE,
    kPcResult = zeph::ZEPH_COL_PCMD_RESULT,
    kPcResultText = zeph::ZEPH_COL_PCMD_REASON,
    kPcPoints = zeph::ZEPH_COL_PCMD_POINTS
};

// Values of one command row: column -> value (int, double, bool, QString,
// QStringList, QVector<int> or QVector<double> through sORQ_DataValue).
struct sORQ_CommandRow;

// Writes a command row on the interface's Project_Command page, commits and
// runs it. The kernel's result as a result code: 4 when it refused the
// arguments or does not know the object, 5 when the project is busy, else 1.
// why receives the kernel's reason on failure.
int RunProjectCommand(qORQ_BaseDI* di, const sORQ_CommandRow& row, QString* why);

// Why the last measure command of the interface's project failed (a run
// whose results could not be saved): the kernel's reason on its row.
QString MeasureRunFailure(qORQ_BaseDI* di);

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
