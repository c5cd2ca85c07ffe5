#pragma once

// Small steps every model takes on its data interface.

#include <QString>

class qORQ_BaseDI;
struct sORQ_DataValue;

// Posts an open edit (command 128); true when nothing was open or the kernel
// took it.
bool gORQ_PostIfOpen(qORQ_BaseDI* di);
// Rolls an open edit back (command 256); true when nothing was open or the
// kernel took it.
bool gORQ_RollbackIfOpen(qORQ_BaseDI* di);
// Writes a cell of a row, opening an edit first when none is open. The
// kernel's result.
int gORQ_WriteCell(qORQ_BaseDI* di, int row, int column, const sORQ_DataValue& value);
// Reads a cell of a row; the value stays empty (undefined) when it cannot.
int gORQ_ReadCell(qORQ_BaseDI* di, int row, int column, sORQ_DataValue* value);
// Sets the interface's units to the instance's working units, when those
// are defined.
void gORQ_ApplyWorkingUnits(qORQ_BaseDI* di);
// The number of rows of the current page; 0 when it cannot be read.
int gORQ_RowCount(qORQ_BaseDI* di);
