// Helpers the models of this folder share: texts, number formats, pages.
#pragma once

#include "ORQ_ModFormat.h"
#include "ORQ_ModKernel.h"
#include "cORQ_Instance.h"
#include "sORQ_DataValue.h"

#include <QString>

#include <cfloat>
#include <cmath>
#include <cstdint>

namespace qmodsupport {

constexpr int kUndefInt = sORQ_DataValue::kUndefinedInt;

// A text of the instance's text table; the id itself without an instance.
inline QString Text(const QString& id)
{
    cORQ_Instance* instance = cORQ_Instance::Get();
    return instance ? instance->GetText(id) : id;
}

inline int LengthDecimals()
{
    cORQ_Instance* instance = cORQ_Instance::Get();
    return instance ? instance->GetDataDecimalPlaces() : 3;
}

inline int AngleDecimals()
{
    cORQ_Instance* instance = cORQ_Instance::Get();
    return instance ? instance->GetAngleDecimalPlaces() : 2;
}

// A number with a fixed count of decimals; empty when it is undefined. A
// value that rounds to zero shows as 0, without the sign of its side.
inline QString Fixed(double value, int decimals)
{
    if (value == DBL_MAX || std::fabs(value) >= FLT_MAX || !std::isfinite(value))
        return QString();
    const QString text = QStringLiteral("%1").arg(value, 0, 'f', decimals);
    return text.startsWith(QLatin1Char('-')) && text.mid(1).toDouble() == 0.0 ? text.mid(1) : text;
}

// The unit text of the working length unit, as the base models give it.
inline QString UnitText()
{
    return gORQ_WorkingUnitText();
}

// A kernel page name as the data interfaces take it.
inline QString Page(const wchar_t* page)
{
    return QString::fromWCharArray(page);
}

// A cell of a data interface's current page as a tagged value.
inline sORQ_DataValue Cell(qORQ_BaseDI* di, int row, int column)
{
    sORQ_DataValue v;
    gORQ_ReadCell(di, row, column, &v);
    return v;
}

// An integer cell; kUndefInt when the cell holds none.
inline int CellInt(qORQ_BaseDI* di, int row, int column)
{
    const sORQ_DataValue v = Cell(di, row, column);
    return v.iType == sORQ_DataValue::eInt || v.iType == sORQ_DataValue::eInt64 ? v.ToInt() : kUndefInt;
}

// A number cell; DBL_MAX when the cell holds none.
inline double CellDouble(qORQ_BaseDI* di, int row, int column)
{
    const sORQ_DataValue v = Cell(di, row, column);
    return v.iType == sORQ_DataValue::eDouble ? v.dValue : DBL_MAX;
}

inline int64_t CellInt64(qORQ_BaseDI* di, int row, int column)
{
    const sORQ_DataValue v = Cell(di, row, column);
    return v.iType == sORQ_DataValue::eInt || v.iType == sORQ_DataValue::eInt64 ? v.ToInt64() : int64_t(kUndefInt);
}

// A number as float; FLT_MAX for undefined or out-of-range values.
inline float ToFloat(double v)
{
    return v == DBL_MAX || v > FLT_MAX || v < -FLT_MAX ? FLT_MAX : float(v);
}

} // namespace qmodsupport
