#include "ORQ_ModFormat.h"

#include "cORQ_Instance.h"
#include "qORQ_BaseDI.h"

#include <QDateTime>
#include <QLocale>

#include <cfloat>
#include <cmath>
#include <limits>

namespace {

// Beyond this the digits are noise; it also bounds the text a caller's
// bad decimals argument can make.
constexpr int kMaxDecimals = 17;

int ResolveDecimals(int decimals)
{
    if (decimals == ORQ_MOD_DEFAULT_DECIMALS)
        decimals = gORQ_WorkingDecimals();
    if (decimals < 0)
        return 0;
    return decimals > kMaxDecimals ? kMaxDecimals : decimals;
}

bool IsUndefinedDouble(double value)
{
    return value == DBL_MAX || value == double(FLT_MAX) || std::isinf(value) || std::isnan(value);
}

QLocale PlainDefaultLocale()
{
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    return locale;
}

// A small negative value rounds to "-0.000": it is shown as the zero it
// reads, with no sign.
QString FormatWithoutNegativeZero(double value, char format, int decimals)
{
    const QLocale locale = PlainDefaultLocale();
    const QString text = locale.toString(value, format, decimals);
    bool ok = false;
    if (std::signbit(value) && locale.toDouble(text, &ok) == 0.0 && ok)
        return locale.toString(0.0, format, decimals);
    return text;
}

} // namespace

int gORQ_WorkingDecimals()
{
    cORQ_Instance* instance = cORQ_Instance::Get();
    return instance ? instance->GetDataDecimalPlaces() : 3;
}

int gORQ_WorkingLengthUnit()
{
    cORQ_Instance* instance = cORQ_Instance::Get();
    return instance ? instance->GetDataUnit() : 1;
}

QString gORQ_Text(const QString& id)
{
    cORQ_Instance* instance = cORQ_Instance::Get();
    return instance ? instance->GetText(id) : id;
}

QString gORQ_UnitShortId(int unit)
{
    static const char* const ids[9] = {"dfi_Unit_NOT_USED", "dfi_Unit_MM_Short", "dfi_Unit_CM_Short",
                                       "dfi_Unit_DM_Short", "dfi_Unit_M_Short", "dfi_Unit_KM_Short",
                                       "dfi_Unit_Inch_Short", "dfi_Unit_Feet_Short", "dfi_Unit_Yard_Short"};
    return QString::fromLatin1(unit >= 0 && unit <= 8 ? ids[unit] : ids[0]);
}

QString gORQ_WorkingUnitText()
{
    return gORQ_Text(gORQ_UnitShortId(gORQ_WorkingLengthUnit()));
}

QString gORQ_FormatDouble(double value, int decimals, bool scientific)
{
    if (IsUndefinedDouble(value))
        return QString();
    return FormatWithoutNegativeZero(value, scientific ? 'e' : 'f', ResolveDecimals(decimals));
}

QString gORQ_FormatMilliValue(double value, QString* unitText, int decimals)
{
    if (value == DBL_MAX || std::isnan(value) || std::isinf(value))
        return QString();
    if (unitText) {
        const int unit = gORQ_WorkingLengthUnit();
        *unitText = (unit > 5 && unit <= 8) ? QStringLiteral(" [mil]")
                                            : QStringLiteral(" [%1m]").arg(QChar(0x00B5));
    }
    return FormatWithoutNegativeZero(value * 1000.0, 'f', ResolveDecimals(decimals));
}

double gORQ_ParseLocaleDouble(const QString& text)
{
    bool ok = false;
    const double value = QLocale::system().toDouble(text.trimmed(), &ok);
    return ok && std::isfinite(value) ? value : 0.0;
}

double gORQ_ParseMilliValue(const QString& text)
{
    if (text.trimmed().isEmpty())
        return DBL_MAX;
    return gORQ_ParseLocaleDouble(text) / 1000.0;
}

double gORQ_IsDefinedValue(double value)
{
    return value == DBL_MAX ? double(std::numeric_limits<float>::max()) : value;
}

QString gORQ_FormatSeconds(int64_t seconds)
{
    if (seconds == int64_t(sORQ_DataValue::kUndefinedInt))
        return QString();
    return QDateTime::fromSecsSinceEpoch(seconds).toLocalTime().toString(QStringLiteral("d MMMM yyyy - hh:mm:ss"));
}

QStringList gORQ_GetColumnChoices(zeph::cZEPH_Conduit* session, const QString& interfaceName,
                                  const QString& page, int column)
{
    if (!session || interfaceName.isEmpty())
        return QStringList();
    std::unique_ptr<qORQ_BaseDI> di = qORQ_BaseDI::Create(session, interfaceName);
    if (!di || di->SelectPage(page) != 0)
        return QStringList();
    return di->GetColumnChoices(column);
}

QString gORQ_ValueText(const sORQ_DataValue& value, int decimals)
{
    switch (value.iType) {
    case sORQ_DataValue::eInt:
        return value.iValue == sORQ_DataValue::kUndefinedInt ? QString() : QString::number(value.iValue);
    case sORQ_DataValue::eInt64:
        return value.llValue == int64_t(sORQ_DataValue::kUndefinedInt) ? QString() : QString::number(value.llValue);
    case sORQ_DataValue::eDouble:
        return gORQ_FormatDouble(value.dValue, decimals, false);
    case sORQ_DataValue::eString:
        return value.sValue;
    case sORQ_DataValue::eFlag:
        return value.bValue ? QStringLiteral("1") : QStringLiteral("0");
    case sORQ_DataValue::eIntList: {
        QStringList parts;
        for (int v : value.liValues)
            parts << QString::number(v);
        return parts.join(QStringLiteral("; "));
    }
    case sORQ_DataValue::eDoubleList: {
        QStringList parts;
        for (double v : value.ldValues)
            parts << gORQ_FormatDouble(v, decimals, false);
        return parts.join(QStringLiteral("; "));
    }
    case sORQ_DataValue::eStringList:
        return value.lsValues.join(QStringLiteral("; "));
    default:
        return QString();
    }
}

bool gORQ_ValueFromText(int type, const QString& text, sORQ_DataValue* out)
{
    if (!out)
        return false;
    const QString t = text.trimmed();
    switch (type) {
    case sORQ_DataValue::eInt:
        *out = sORQ_DataValue::Int(t.isEmpty() ? sORQ_DataValue::kUndefinedInt : t.toInt());
        return true;
    case sORQ_DataValue::eInt64:
        *out = sORQ_DataValue::Int64(t.isEmpty() ? int64_t(sORQ_DataValue::kUndefinedInt) : t.toLongLong());
        return true;
    case sORQ_DataValue::eDouble:
        *out = sORQ_DataValue::Double(t.isEmpty() ? sORQ_DataValue::kUndefinedDouble : gORQ_ParseLocaleDouble(t));
        return true;
    case sORQ_DataValue::eString:
        *out = sORQ_DataValue::String(text);
        return true;
    case sORQ_DataValue::eFlag:
        *out = sORQ_DataValue::Flag(t == QLatin1String("1"));
        return true;
    default:
        return false;
    }
}
