#include "Tarv/JsonReaders.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <cmath>
#include <string>

#include "Tarv/EngineLog.h"
#include "Tarv/SdkTestSupport.h"
#include "Utils/CommaLocale.h"

namespace {

using SdkTesting::LogRecorder;

Json::Value parse(const std::string& text)
{
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << text;
    return value;
}

std::string reportOf(const Json::Value& result, const char* member)
{
    if (!result.isArray() || result.size() != 1 || !result[0].isMember(member))
        return "(no single " + std::string(member) + " in " + result.toStyledString() + ")";
    return result[0][member].asString();
}

TEST(JsonTypeName, NamesEachKind)
{
    const struct {
        const char* json;
        const char* name;
    } cases[] = {
        {"null", "Null"},   {"[]", "Array"},         {"{}", "Object"},        {"\"7\"", "String"},
        {"true", "Bool"},   {"2.0", "Int"},          {"-5", "Int"},           {"3000000000", "Uint"},
        {"-3000000000", "Int64"}, {"10000000000000000000", "UInt64"}, {"2.5", "Double"}, {"1e300", "Double"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(json_TypeName(parse(std::string("[") + c.json + "]")[0]), c.name) << c.json;
}

// Optional scalars: the value kept or written, and the report, for each input.
TEST(OptionalReaders, ConvertOrKeepTheDefaultWithAWarning)
{
    LogRecorder log;
    {
        Json::Value result;
        int32_t out = 5;
        json_Int_Opt(result, parse(R"({"k": 7.9})"), "Composite", "cmd", "k", out);
        EXPECT_EQ(out, 7);
        EXPECT_TRUE(result.isNull());
    }
    {
        Json::Value result;
        int32_t out = 5;
        json_Int_Opt(result, parse(R"({"k": "7"})"), "Composite", "cmd", "k", out);
        EXPECT_EQ(out, 5);
        EXPECT_EQ(reportOf(result, "warning"),
                  "Trying to read optional 'String' parameter 'k' as 'Numeric' in Composite command cmd.");
        EXPECT_TRUE(log.contains(Tarv::LogWarning,
                                 "json_Int_Opt() - Trying to read optional 'String' parameter 'k' as 'Numeric' in "
                                 "Composite command cmd."));
    }
    {
        Json::Value result;
        bool out = false;
        json_Bool_Opt(result, parse(R"({"flag": 1})"), "Instance", "x", "flag", out);
        EXPECT_FALSE(out);
        EXPECT_EQ(reportOf(result, "warning"), "Trying to read optional 'Int' parameter 'flag' as 'Bool' in Instance command x.");
    }
    {
        Json::Value result;
        float out = 1.5f;
        json_Float_Opt(result, parse(R"({"f": true})"), "Instance", "x", "f", out);
        EXPECT_EQ(out, 1.5f);
        EXPECT_EQ(reportOf(result, "warning"), "Trying to read optional 'Bool' parameter 'f' as 'Numeric' in Instance command x.");
    }
    {
        // Null behaves as absent.
        Json::Value result;
        double out = 3.0;
        json_Float_Opt(result, parse(R"({"height": null})"), "Composite", "c", "height", out);
        EXPECT_EQ(out, 3.0);
        EXPECT_TRUE(result.isNull());
        json_Float_Opt(result, parse(R"({"height": 123.456789012})"), "Composite", "c", "height", out);
        EXPECT_EQ(out, 123.456787109375);
    }
    {
        Json::Value result;
        std::string out = "default";
        json_String_Opt(result, parse(R"({"s": "text"})"), "Composite", "c", "s", out);
        EXPECT_EQ(out, "text");
    }
}

// A number that does not fit the destination is named as out of range, with
// the range, and leaves the destination as it was; nothing throws.
TEST(OptionalReaders, NumbersOutOfRangeAreReportedWithTheRange)
{
    LogRecorder log;
    const std::string int32Range = "[-2147483648, 2147483647]";
    const std::string floatRange = "[-3.4028234663852886e+38, 3.4028234663852886e+38]";
    const struct {
        const char* reader;
        const char* value;
        std::string range;
    } cases[] = {
        {"int", "3000000000", int32Range},
        {"int", "4294967297", int32Range},
        {"int", "-3000000000", int32Range},
        {"int", "1e+300", int32Range},
        {"int16", "1.5e+20", int32Range},
        {"uint", "-1", "[0, 4294967295]"},
        {"uint", "4294967296", "[0, 4294967295]"},
        {"uint64", "-2.9", "[0, 18446744073709551615]"},
        {"int64", "10000000000000000000", "[-9223372036854775808, 9223372036854775807]"},
        {"float", "1e+300", floatRange},
        {"float", "-3.5e+38", floatRange},
        {"double-as-float", "1e+39", floatRange},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.reader) + " " + c.value);
        const Json::Value params = parse(std::string(R"({"k": )") + c.value + "}");
        Json::Value result;
        const std::string reader = c.reader;
        bool kept = false;
        if (reader == "int") {
            int32_t out = 9;
            EXPECT_NO_THROW(json_Int_Opt(result, params, "Composite", "cmd", "k", out));
            kept = out == 9;
        } else if (reader == "int16") {
            int16_t out = 9;
            json_Int_Opt(result, params, "Composite", "cmd", "k", out);
            kept = out == 9;
        } else if (reader == "uint") {
            uint32_t out = 9;
            json_UInt_Opt(result, params, "Composite", "cmd", "k", out);
            kept = out == 9;
        } else if (reader == "uint64") {
            uint64_t out = 9;
            json_UInt64_Opt(result, params, "Composite", "cmd", "k", out);
            kept = out == 9;
        } else if (reader == "int64") {
            int64_t out = 9;
            json_Int64_Opt(result, params, "Composite", "cmd", "k", out);
            kept = out == 9;
        } else if (reader == "float") {
            float out = 9;
            json_Float_Opt(result, params, "Composite", "cmd", "k", out);
            kept = out == 9;
        } else {
            double out = 9;
            json_Float_Opt(result, params, "Composite", "cmd", "k", out);
            kept = out == 9;
        }
        EXPECT_TRUE(kept);
        EXPECT_EQ(reportOf(result, "warning"), std::string("Optional parameter 'k' value ") + c.value +
                                                   " is out of range " + c.range + " in Composite command cmd.");
    }
    // A value of another type is still named by its type.
    Json::Value result;
    int32_t out = 9;
    json_Int_Opt(result, parse(R"({"k": "1e300"})"), "Composite", "cmd", "k", out);
    EXPECT_EQ(reportOf(result, "warning"), "Trying to read optional 'String' parameter 'k' as 'Numeric' in Composite command cmd.");
}

// A host may run with a decimal comma (Qt adopts the user's locale): the
// value a message names keeps its full stop, apart from the range's comma.
TEST(OptionalReaders, OutOfRangeValuesAreNamedWithAFullStopUnderACommaLocale)
{
    const Json::Value big = parse(R"({"k": 1.5e+20})"), low = parse(R"({"k": -3.5e+38})");
    Json::Value intResult, floatResult;
    {
        const TestSupport::CommaNumericLocale comma;
        ASSERT_TRUE(comma.active()) << comma.why();
        int32_t i = 9;
        json_Int_Opt(intResult, big, "Composite", "cmd", "k", i);
        float f = 9;
        json_Float_Opt(floatResult, low, "Composite", "cmd", "k", f);
    }
    EXPECT_EQ(reportOf(intResult, "warning"),
              "Optional parameter 'k' value 1.5e+20 is out of range [-2147483648, 2147483647] in Composite command cmd.");
    EXPECT_EQ(reportOf(floatResult, "warning"),
              "Optional parameter 'k' value -3.5e+38 is out of range [-3.4028234663852886e+38, 3.4028234663852886e+38] "
              "in Composite command cmd.");
}

// Counts that size work are kept within their bounds: beyond them an error,
// the default kept and false; inside them (reals truncated) the value.
TEST(OptionalReaders, CountsOutsideTheirBoundsAreErrors)
{
    const struct {
        const char* params;
        bool accepted;
        int32_t out;
        const char* error;
    } cases[] = {
        {R"({})", true, 9, nullptr},
        {R"({"k": null})", true, 9, nullptr},
        {R"({"k": 0})", true, 0, nullptr},
        {R"({"k": 64})", true, 64, nullptr},
        {R"({"k": 2.9})", true, 2, nullptr},
        {R"({"k": 65})", false, 9, "Parameter 'k' value 65 is out of range [0, 64] in the Layer command cmd."},
        {R"({"k": -1})", false, 9, "Parameter 'k' value -1 is out of range [0, 64] in the Layer command cmd."},
        {R"({"k": 2147483647})", false, 9,
         "Parameter 'k' value 2147483647 is out of range [0, 64] in the Layer command cmd."},
        {R"({"k": 1e300})", false, 9, "Parameter 'k' value 1e+300 is out of range [0, 64] in the Layer command cmd."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params);
        Json::Value result;
        int32_t out = 9;
        EXPECT_EQ(json_Count_Opt(result, parse(c.params), "Layer", "cmd", "k", out, 0, 64), c.accepted);
        EXPECT_EQ(out, c.out);
        if (c.error)
            EXPECT_EQ(reportOf(result, "error"), c.error);
        else
            EXPECT_TRUE(result.isNull()) << result.toStyledString();
    }
    // Another type only warns, as for every optional reader.
    Json::Value result;
    int32_t out = 9;
    EXPECT_TRUE(json_Count_Opt(result, parse(R"({"k": "70"})"), "Layer", "cmd", "k", out, 0, 64));
    EXPECT_EQ(out, 9);
    EXPECT_EQ(reportOf(result, "warning"), "Trying to read optional 'String' parameter 'k' as 'Numeric' in Layer command cmd.");
}

TEST(OptionalReaders, SixtyFourBitReadersTruncateTowardZero)
{
    Json::Value result;
    int64_t time = 0;
    json_Int64_Opt(result, parse(R"({"time": 2.9})"), "Composite", "c", "time", time);
    EXPECT_EQ(time, 2);
    json_Int64_Opt(result, parse(R"({"time": -2.9})"), "Composite", "c", "time", time);
    EXPECT_EQ(time, -2);
    uint64_t u = 7;
    json_UInt64_Opt(result, parse(R"({})"), "Composite", "c", "time", u);
    EXPECT_EQ(u, 7u);
    json_UInt64_Opt(result, parse(R"({"time": 1500})"), "Composite", "c", "time", u);
    EXPECT_EQ(u, 1500u);
    EXPECT_TRUE(result.isNull());
    json_Int64_Opt(result, parse(R"({"time": true})"), "Composite", "c", "time", time);
    EXPECT_EQ(time, -2);
    EXPECT_EQ(reportOf(result, "warning"), "Trying to read optional 'Bool' parameter 'time' as 'Numeric' in Composite command c.");
}

TEST(OptionalReaders, Int16KeepsTheLowBits)
{
    Json::Value result;
    int16_t out = 0;
    json_Int_Opt(result, parse(R"({"port": 70000})"), "Tarv", "initialize", "port", out);
    EXPECT_EQ(out, static_cast<int16_t>(70000 & 0xFFFF));
}

TEST(OptionalReaders, ParametersThatAreNoObject)
{
    LogRecorder log;
    Json::Value result;
    int32_t out = 1;
    json_Int_Opt(result, parse("[1, 2]"), "Composite", "cmd", "k", out);
    EXPECT_EQ(reportOf(result, "warning"), "Trying to read 'Numeric' value 'k' from an array instead of an object in Composite command cmd.");
    EXPECT_TRUE(log.contains(Tarv::LogWarning, "json_Int_Opt() - Trying to read 'Numeric' value 'k' from an array instead of an object in Composite command cmd."));

    Json::Value silent;
    int64_t wide = 1;
    for (const char* params : {"\"text\"", "4", "null"}) {
        json_Int_Opt(silent, parse(params), "Composite", "cmd", "k", out);
        json_Int64_Opt(silent, parse(params), "Composite", "cmd", "k", wide);
    }
    EXPECT_TRUE(silent.isNull());
    EXPECT_EQ(out, 1);
    EXPECT_EQ(wide, 1);
}

TEST(MandatoryReaders, MessagesAreExact)
{
    LogRecorder log;
    {
        Json::Value result;
        float out = -1.0f;
        EXPECT_TRUE(json_Float(result, parse(R"({"x": 2})"), "Composite", "setX", "x", out));
        EXPECT_EQ(out, 2.0f);
        EXPECT_TRUE(result.isNull());
    }
    const struct {
        const char* params;
        const char* message;
        int level;
    } cases[] = {
        {R"({"x": "2"})", "Parameter 'x' is of type 'String' but must be of type 'Numeric' in the Composite command setX.", Tarv::LogError},
        {R"({})", "Missing parameter 'x' of type 'Numeric' from the Composite command setX. This parameter is mandatory.", Tarv::LogError},
        {R"({"x": null})", "Missing parameter 'x' of type 'Numeric' from the Composite command setX. This parameter is mandatory.", Tarv::LogError},
        {R"([1])", "Trying to read parameter 'x' from an array instead of an object in the Composite command setX.", Tarv::LogWarning},
    };
    for (const auto& c : cases) {
        log.clear();
        Json::Value result;
        float f = -1.0f;
        double d = -1.0;
        EXPECT_FALSE(json_Float(result, parse(c.params), "Composite", "setX", "x", f));
        EXPECT_FALSE(json_Real(result, parse(c.params), "Composite", "setX", "x", d));
        EXPECT_EQ(f, -1.0f);
        EXPECT_EQ(d, -1.0);
        ASSERT_EQ(result.size(), 2u);
        EXPECT_EQ(result[0]["error"].asString(), c.message);
        EXPECT_EQ(result[1]["error"].asString(), c.message);
        EXPECT_TRUE(log.contains(c.level, std::string("json_Float() - ") + c.message)) << c.params;
    }
    for (const char* number : {"5000000000", "4294967297", "1e+308", "-2147483649", "-2147483649.5", "1.5e+20"}) {
        log.clear();
        Json::Value result;
        int32_t i = 3;
        EXPECT_FALSE(json_Int(result, parse(std::string(R"({"width": )") + number + "}"), "Composite",
                              "setCompositeWindow", "width", i));
        EXPECT_EQ(i, 3);
        const std::string message = std::string("Parameter 'width' value ") + number +
                                    " is out of range [-2147483648, 2147483647] in the Composite command "
                                    "setCompositeWindow.";
        EXPECT_EQ(reportOf(result, "error"), message);
        EXPECT_TRUE(log.contains(Tarv::LogError, "json_Int() - " + message));
    }
    Json::Value tooLarge;
    float f = 1.0f;
    EXPECT_FALSE(json_Float(tooLarge, parse(R"({"x": 1e39})"), "Composite", "setX", "x", f));
    EXPECT_EQ(reportOf(tooLarge, "error"),
              "Parameter 'x' value 1e+39 is out of range [-3.4028234663852886e+38, 3.4028234663852886e+38] in the "
              "Composite command setX.");
    Json::Value r2;
    bool b = false;
    EXPECT_FALSE(json_Bool(r2, parse(R"({"visible": 1})"), "Instance", "setVisible", "visible", b));
    EXPECT_EQ(reportOf(r2, "error"), "Parameter 'visible' is of type 'Int' but must be of type 'Bool' in the Instance command setVisible.");
    std::string s;
    Json::Value r3;
    EXPECT_TRUE(json_String(r3, parse(R"({"n": "v"})"), "Instance", "setEnv", "n", s));
    EXPECT_EQ(s, "v");
}

TEST(MandatoryReaders, LongNamesAreCutToTheMessageBuffer)
{
    LogRecorder log;
    const std::string key(600, 'k');
    Json::Value params(Json::objectValue);
    Json::Value result;
    float out = 0;
    EXPECT_FALSE(json_Float(result, params, "Composite", "cmd", key.c_str(), out));
    EXPECT_EQ(result[0]["error"].asString().size(), 255u);
}

TEST(VectorReaders, ArraysAndObjects)
{
    Json::Value result;
    float color[4] = {9, 9, 9, 9};
    json_Color(result, parse(R"({"c": [1, 0.5]})"), "Composite", "setClearColor", "c", color);
    EXPECT_EQ(color[0], 1.0f);
    EXPECT_EQ(color[1], 0.5f);
    EXPECT_EQ(color[2], 9.0f);
    EXPECT_EQ(color[3], 9.0f);
    json_Color(result, parse(R"({"c": {"r": 1, "x": 0, "w": 0.25}})"), "Composite", "setClearColor", "c", color);
    EXPECT_EQ(color[0], 1.0f);
    EXPECT_EQ(color[3], 0.25f);

    double v[3] = {7, 7, 7};
    JSON_Real3_Opt(result, parse(R"({"p": [1, "two", 3]})"), "Composite", "c", "p", v);
    EXPECT_EQ(v[0], 1.0);
    EXPECT_EQ(v[1], 7.0);
    EXPECT_EQ(v[2], 3.0);
    EXPECT_TRUE(result.isNull());

    JSON_Real3_Opt(result, parse(R"({"p": {"y": "no"}})"), "Composite", "c", "p", v);
    EXPECT_EQ(reportOf(result, "warning"),
              "Trying to read optional 'String' parameter 'y' as 'Numeric' in Composite command JSON_Real3_Opt.");

    Json::Value r2;
    float q[4] = {0, 0, 0, 0};
    json_Float4_Opt(r2, parse(R"({"q": {"x": 1, "w": false}})"), "Composite", "c", "q", q);
    EXPECT_EQ(q[0], 1.0f);
    EXPECT_EQ(reportOf(r2, "warning"), "Trying to read optional 'Bool' parameter 'w' as 'Numeric' in Composite command json_Float4_Opt.");
}

// A vector or colour given as a name or a number keeps its value, with the
// warning the scalar readers give for a value of another type.
TEST(VectorReaders, ScalarsInPlaceOfAVectorAreReported)
{
    float color[4] = {0.1f, 0.2f, 0.3f, 1.0f};
    Json::Value r1;
    json_Color(r1, parse(R"({"poly-inner-color": "green"})"), "FeatureLayer", "fromJson", "poly-inner-color", color);
    EXPECT_EQ(color[1], 0.2f);
    EXPECT_EQ(reportOf(r1, "warning"),
              "Trying to read optional 'String' parameter 'poly-inner-color' as 'Color' in FeatureLayer command fromJson.");
    double v[3] = {7, 7, 7};
    Json::Value r2;
    JSON_Real3_Opt(r2, parse(R"({"p": 4})"), "Composite", "c", "p", v);
    EXPECT_EQ(v[0], 7.0);
    EXPECT_EQ(reportOf(r2, "warning"), "Trying to read optional 'Int' parameter 'p' as 'Vector' in Composite command c.");
    float q[4] = {0, 0, 0, 0};
    Json::Value r3;
    json_Float4_Opt(r3, parse(R"({"q": true})"), "Composite", "c", "q", q);
    EXPECT_EQ(reportOf(r3, "warning"), "Trying to read optional 'Bool' parameter 'q' as 'Vector' in Composite command c.");
}

TEST(ArrayReaders, QuadruplesAndCountedArrays)
{
    Json::Value result;
    std::vector<JsonFloat4> quads(3);
    json_Float4Array_Opt(result, parse(R"({"a": [1, 2, 3, 4, 5, 6, 7]})"), "Composite", "c", "a", quads);
    ASSERT_EQ(quads.size(), 1u);
    EXPECT_EQ(quads[0].v[3], 4.0f);

    std::vector<JsonReal4> reals;
    json_Real4Array_Opt(result, parse(R"({"a": [1, "x", {}, 4]})"), "Composite", "c", "a", reals);
    ASSERT_EQ(reals.size(), 1u);
    EXPECT_EQ(reals[0].v[1], 0.0);
    json_Real4ArrayFromFloat_Opt(result, parse(R"({"a": [0.1, 0, 0, 0]})"), "Composite", "c", "a", reals);
    EXPECT_EQ(reals[0].v[0], static_cast<double>(0.1f));

    double d[3] = {5, 5, 5};
    json_RealArray_Opt(result, parse(R"({"a": [1, null, 3, 4]})"), "Composite", "c", "a", d, 3);
    EXPECT_EQ(d[0], 1.0);
    EXPECT_EQ(d[1], 5.0);
    EXPECT_EQ(d[2], 3.0);
    float f[2] = {5, 5};
    json_FloatArray_Opt(result, parse(R"({"a": "no array"})"), "Composite", "c", "a", f, 2);
    json_FloatBuffer_Opt(result, parse(R"({"a": [1e300, 2]})"), "Composite", "c", "a", f, 2);
    EXPECT_EQ(f[0], 5.0f);
    EXPECT_EQ(f[1], 2.0f);
    EXPECT_TRUE(result.isNull());
}

TEST(ReportError, LevelChoosesTheMember)
{
    LogRecorder log;
    Json::Value result;
    Tarv::reportError(result, 2, "w %d", 1);
    Tarv::reportError(result, 1, "e %d", 2);
    Tarv::reportError(result, 3, "e %d", 3);
    ASSERT_EQ(result.size(), 3u);
    EXPECT_EQ(result[0]["warning"].asString(), "w 1");
    EXPECT_EQ(result[1]["error"].asString(), "e 2");
    EXPECT_EQ(result[2]["error"].asString(), "e 3");
    EXPECT_TRUE(log.contains(1, "e 2"));
}

TEST(ResultMember, KeepsReportsAndMembers)
{
    Json::Value result;
    Tarv::reportError(result, 2, "careful");
    Tarv::resultMember(result, "created-composite") = 3;
    Tarv::resultMember(result, "other") = 4;
    ASSERT_EQ(result.size(), 2u);
    EXPECT_EQ(result[0]["warning"].asString(), "careful");
    EXPECT_EQ(result[1]["created-composite"].asInt(), 3);
    EXPECT_EQ(result[1]["other"].asInt(), 4);
}

TEST(IntersectRayPlane, HitsMissesAndParallel)
{
    const double origin[3] = {0, 0, 10};
    const double down[3] = {0, 0, -1};
    const double up[3] = {0, 0, 1};
    const double side[3] = {1, 0, 0};
    const double ground[4] = {0, 0, 1, 2};
    double t = -1;
    double p[3] = {};
    ASSERT_TRUE(Tarv::intersectRayPlane(t, p, origin, down, ground));
    EXPECT_EQ(t, 8.0);
    EXPECT_EQ(p[2], 2.0);
    EXPECT_FALSE(Tarv::intersectRayPlane(t, p, origin, up, ground));
    EXPECT_EQ(t, -8.0);
    EXPECT_FALSE(Tarv::intersectRayPlane(t, p, origin, side, ground));
}

} // namespace
