#pragma once

// Number, date and unit texts shared by the item models. Internal to the
// library: hosts see only what the models show.

#include <QString>
#include <QStringList>

#include <cstdint>

namespace zeph {
class cZEPH_Conduit;
}

// The marker that stands for "the working decimal places" where a count of
// decimals is asked for, and the kernel's undefined integer.
constexpr int ORQ_MOD_DEFAULT_DECIMALS = static_cast<int>(0xFEDCDCEFu);

// The value in the default locale without group separators, fixed ('f') or
// exponent ('e') notation. Empty for the undefined double, the largest float,
// infinities and NaN. ORQ_MOD_DEFAULT_DECIMALS means the working decimals.
QString gORQ_FormatDouble(double value, int decimals, bool scientific);

// value × 1000, fixed, default locale, no group separators. For a defined
// value *unitText becomes " [mil]" (working units inch, feet, yard) or
// " [µm]"-style " [%1m]" with the micro sign; undefined: empty result and
// *unitText untouched. unitText may be null.
QString gORQ_FormatMilliValue(double value, QString* unitText, int decimals);

// Empty (or blank) text: the undefined double; otherwise the text read with
// the system locale (0 when it is no number) divided by 1000.
double gORQ_ParseMilliValue(const QString& text);

// The largest float for the kernel's undefined double, else the value.
double gORQ_IsDefinedValue(double value);

// The choice list (text ids) of one column of a page of a kernel interface
// opened on the session for the call; empty when anything fails.
QStringList gORQ_GetColumnChoices(zeph::cZEPH_Conduit* session, const QString& interfaceName,
                                  const QString& page, int column);

// --- helpers of the models ---------------------------------------------------

// Seconds since 1970 as a local date "d MMMM yyyy - hh:mm:ss"; empty when
// undefined.
QString gORQ_FormatSeconds(int64_t seconds);
// Text read with the system locale; 0 when it is no number.
double gORQ_ParseLocaleDouble(const QString& text);
// The working decimal places of the instance (3 without one).
int gORQ_WorkingDecimals();
// The working length unit of the instance (1, mm, without one).
int gORQ_WorkingLengthUnit();
// The text id of a length unit's short name ("dfi_Unit_MM_Short" ...);
// "dfi_Unit_NOT_USED" for 0 and codes outside 1 to 8.
QString gORQ_UnitShortId(int unit);
// The string-table text of the working length unit's short name.
QString gORQ_WorkingUnitText();
// The string-table text of an id (the id itself without an instance).
QString gORQ_Text(const QString& id);

struct sORQ_DataValue;

// A cell as text by its type: integers in decimal, doubles through
// gORQ_FormatDouble, strings as they are, flags "1"/"0", 64-bit integers in
// decimal, lists joined by "; ". Undefined values give an empty text.
QString gORQ_ValueText(const sORQ_DataValue& value, int decimals);
// A text as a value of a column type: integers in decimal (0 when no
// number), doubles by the system locale (0 when no number), strings as they
// are, flags true for "1". A blank text gives the undefined value of a number
// column, so an emptied field stays undefined. False for types no text maps to.
bool gORQ_ValueFromText(int type, const QString& text, sORQ_DataValue* out);
