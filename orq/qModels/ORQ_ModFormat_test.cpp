// The number texts every model shows: undefined values, decimals, units and
// locales.
#include "ORQ_ModFormat.h"
#include "sORQ_DataValue.h"

#include "qMod_TestSupport.h"

#include <QLocale>

#include <cfloat>
#include <cmath>
#include <limits>

namespace {

class FormatTest : public ::testing::Test {
protected:
    void SetUp() override { QLocale::setDefault(QLocale::c()); }
    void TearDown() override { QLocale::setDefault(QLocale::c()); }
};

struct DoubleCase {
    double value;
    int decimals;
    bool scientific;
    const char* expected;
};

TEST_F(FormatTest, FormatDoubleCases)
{
    const double inf = std::numeric_limits<double>::infinity();
    const DoubleCase cases[] = {
        {DBL_MAX, 2, false, ""},
        {double(FLT_MAX), 2, false, ""},
        {inf, 2, false, ""},
        {-inf, 2, true, ""},
        {std::nan(""), 2, false, ""},
        {0.0, 2, false, "0.00"},
        {-1.005, 1, false, "-1.0"},
        {1234567.891, 2, false, "1234567.89"}, // no group separator
        {0.000123, 3, true, "1.230e-04"},
        {2.6, 0, false, "3"},
        {2.4, -4, false, "2"},                         // nonsense decimals count as none
        {1.0 / 3.0, 40, false, "0.33333333333333331"}, // capped at 17 decimals
        {1.0, ORQ_MOD_DEFAULT_DECIMALS, false, "1.000"}, // working decimals (3 without instance)
        {-DBL_MAX, 0, true, "-2e+308"}, // only the positive largest double is the marker
        {-0.0004, 3, false, "0.000"}, // no negative zero
        {-0.0, 2, false, "0.00"},
        {-0.0006, 3, false, "-0.001"},
        {-1e-20, 2, true, "-1.00e-20"},
    };
    for (const DoubleCase& c : cases)
        EXPECT_EQ(gORQ_FormatDouble(c.value, c.decimals, c.scientific), QString::fromUtf8(c.expected))
            << c.value << " " << c.decimals;
}

TEST_F(FormatTest, FormatDoubleFollowsTheDefaultLocale)
{
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(gORQ_FormatDouble(1234567.5, 1, false), "1234567,5");
    EXPECT_EQ(gORQ_FormatDouble(0.00025, 2, true), "2,50e-04");
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    EXPECT_EQ(gORQ_FormatDouble(-9876.25, 2, false), "-9876,25");
    EXPECT_EQ(gORQ_FormatDouble(-0.0001, 2, false), "0,00");
}

TEST_F(FormatTest, FormatMilliValueWithoutInstanceIsMicrometres)
{
    QString unit = "untouched";
    EXPECT_EQ(gORQ_FormatMilliValue(DBL_MAX, &unit, 2), "");
    EXPECT_EQ(unit, "untouched");
    EXPECT_EQ(gORQ_FormatMilliValue(0.0123456, &unit, 2), "12.35");
    EXPECT_EQ(unit, QString(" [") + QChar(0x00B5) + "m]");
    EXPECT_EQ(gORQ_FormatMilliValue(0.5, nullptr, ORQ_MOD_DEFAULT_DECIMALS), "500.000");
    EXPECT_EQ(gORQ_FormatMilliValue(1234.5, nullptr, 0), "1234500");
}

TEST_F(FormatTest, ParseMilliValue)
{
    const QChar point = QLocale::system().decimalPoint();
    EXPECT_EQ(gORQ_ParseMilliValue(""), DBL_MAX);
    EXPECT_EQ(gORQ_ParseMilliValue("   "), DBL_MAX);
    EXPECT_DOUBLE_EQ(gORQ_ParseMilliValue(QString("12") + point + "5"), 0.0125);
    EXPECT_DOUBLE_EQ(gORQ_ParseMilliValue("-3000"), -3.0);
    EXPECT_EQ(gORQ_ParseMilliValue("abc"), 0.0);
    EXPECT_EQ(gORQ_ParseMilliValue("1e999"), 0.0); // out of range is no number
}

TEST_F(FormatTest, IsDefinedValueMapsOnlyTheUndefinedDouble)
{
    EXPECT_EQ(gORQ_IsDefinedValue(DBL_MAX), double(std::numeric_limits<float>::max()));
    EXPECT_EQ(gORQ_IsDefinedValue(3.4028234663852886e38), 3.4028234663852886e38);
    EXPECT_EQ(gORQ_IsDefinedValue(-DBL_MAX), -DBL_MAX);
    EXPECT_EQ(gORQ_IsDefinedValue(0.0), 0.0);
    EXPECT_EQ(gORQ_IsDefinedValue(-12.5), -12.5);
}

TEST_F(FormatTest, ValueTextsAndBack)
{
    EXPECT_EQ(gORQ_ValueText(sORQ_DataValue::Int(sORQ_DataValue::kUndefinedInt), 2), "");
    EXPECT_EQ(gORQ_ValueText(sORQ_DataValue::Int(-7), 2), "-7");
    EXPECT_EQ(gORQ_ValueText(sORQ_DataValue::Double(DBL_MAX), 2), "");
    EXPECT_EQ(gORQ_ValueText(sORQ_DataValue::Double(1.24), 1), "1.2");
    EXPECT_EQ(gORQ_ValueText(sORQ_DataValue::Flag(true), 2), "1");
    EXPECT_EQ(gORQ_ValueText(sORQ_DataValue::Int64(int64_t(sORQ_DataValue::kUndefinedInt)), 2), "");
    EXPECT_EQ(gORQ_ValueText(sORQ_DataValue::String("a b"), 2), "a b");
    EXPECT_EQ(gORQ_ValueText(sORQ_DataValue::IntList({1, 2}), 2), "1; 2");

    sORQ_DataValue v;
    ASSERT_TRUE(gORQ_ValueFromText(sORQ_DataValue::eInt, "", &v));
    EXPECT_EQ(v.iValue, sORQ_DataValue::kUndefinedInt); // an emptied field stays undefined
    ASSERT_TRUE(gORQ_ValueFromText(sORQ_DataValue::eInt, "x1", &v));
    EXPECT_EQ(v.iValue, 0);
    ASSERT_TRUE(gORQ_ValueFromText(sORQ_DataValue::eDouble, "", &v));
    EXPECT_EQ(v.dValue, DBL_MAX);
    ASSERT_TRUE(gORQ_ValueFromText(sORQ_DataValue::eFlag, "1", &v));
    EXPECT_TRUE(v.bValue);
    ASSERT_TRUE(gORQ_ValueFromText(sORQ_DataValue::eFlag, "true", &v));
    EXPECT_FALSE(v.bValue);
    EXPECT_FALSE(gORQ_ValueFromText(sORQ_DataValue::eBlob, "1", &v));
}

TEST_F(FormatTest, SecondsAsLocalDate)
{
    EXPECT_EQ(gORQ_FormatSeconds(int64_t(sORQ_DataValue::kUndefinedInt)), "");
    const QString text = gORQ_FormatSeconds(1700000000);
    EXPECT_TRUE(text.contains(" 2023 - ")) << text.toStdString();
}

class FormatWithInstanceTest : public ModTest::KernelFixture {};

TEST_F(FormatWithInstanceTest, UnitsAndWorkingDecimals)
{
    struct Case {
        int unit;
        const char* suffix;
        const char* shortId;
    } const cases[] = {
        {1, " [\u00B5m]", "dfi_Unit_MM_Short"}, {4, " [\u00B5m]", "dfi_Unit_M_Short"},
        {5, " [\u00B5m]", "dfi_Unit_KM_Short"}, {6, " [mil]", "dfi_Unit_Inch_Short"},
        {8, " [mil]", "dfi_Unit_Yard_Short"},
    };
    for (const Case& c : cases) {
        m_instance->SetDataUnit(c.unit);
        QString unit;
        EXPECT_EQ(gORQ_FormatMilliValue(0.001, &unit, 1), "1.0");
        EXPECT_EQ(unit, QString::fromUtf8(c.suffix)) << c.unit;
        EXPECT_EQ(gORQ_UnitShortId(c.unit), c.shortId);
        EXPECT_EQ(gORQ_WorkingUnitText(), m_instance->GetText(c.shortId));
    }
    EXPECT_EQ(gORQ_UnitShortId(0), "dfi_Unit_NOT_USED");
    EXPECT_EQ(gORQ_UnitShortId(int(0xFEDCDCEFu)), "dfi_Unit_NOT_USED");
    EXPECT_EQ(gORQ_FormatDouble(2.0, ORQ_MOD_DEFAULT_DECIMALS, false),
              QLocale::c().toString(2.0, 'f', m_instance->GetDataDecimalPlaces()));
}

TEST_F(FormatWithInstanceTest, ColumnChoicesOfAKernelPage)
{
    const QStringList formats = gORQ_GetColumnChoices(m_session, "kernel:Reference_CreateDI", "Reference_Import", 3);
    EXPECT_EQ(formats, QStringList({"ids_FileFormat_OBC", "ids_FileFormat_OCN", "ids_FileFormat_QLF"}));
    EXPECT_EQ(gORQ_GetColumnChoices(m_session, "kernel:Reference_CreateDI", "Reference_Import", 2).size(), 8);
    EXPECT_TRUE(gORQ_GetColumnChoices(m_session, "kernel:Adapter_CmdDI", "Adapter_Command", 7).contains("ids_FileFormat_OBC"));
    EXPECT_TRUE(gORQ_GetColumnChoices(m_session, "kernel:Reference_CreateDI", "NoSuchPage", 3).isEmpty());
    EXPECT_TRUE(gORQ_GetColumnChoices(m_session, "kernel:NoSuchInterface", "Reference_Import", 3).isEmpty());
    EXPECT_TRUE(gORQ_GetColumnChoices(nullptr, "kernel:Reference_CreateDI", "Reference_Import", 3).isEmpty());
    EXPECT_TRUE(gORQ_GetColumnChoices(m_session, "kernel:Reference_CreateDI", "Reference_Import", 99).isEmpty());
}

} // namespace
