#include "Tarv/JsonReaders.h"
#include "Tarv/JsonReports.h"

#include <json/value.h>

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Tarv/EngineLog.h"
#include "Utils/ClassicNumbers.h"

namespace {

// Scalar reader messages are formatted into 256 characters and cut to fit.
constexpr size_t kReaderMessageSize = 256;

const char* kArrayOptMessage = "Trying to read '%s' value '%s' from an array instead of an object in %s command %s.";
const char* kWrongOptMessage = "Trying to read optional '%s' parameter '%s' as '%s' in %s command %s.";
const char* kArrayMessage = "Trying to read parameter '%s' from an array instead of an object in the %s command %s.";
const char* kMissingMessage = "Missing parameter '%s' of type '%s' from the %s command %s. This parameter is mandatory.";
const char* kWrongMessage = "Parameter '%s' is of type '%s' but must be of type '%s' in the %s command %s.";
const char* kRangeOptMessage = "Optional parameter '%s' value %s is out of range [%s, %s] in %s command %s.";
const char* kRangeMessage = "Parameter '%s' value %s is out of range [%s, %s] in the %s command %s.";

// The values a numeric reader's destination holds, as the messages print them.
struct NumberRange {
    const char* low;
    const char* high;
};
constexpr NumberRange kInt32Range{"-2147483648", "2147483647"};
constexpr NumberRange kUInt32Range{"0", "4294967295"};
constexpr NumberRange kInt64Range{"-9223372036854775808", "9223372036854775807"};
constexpr NumberRange kUInt64Range{"0", "18446744073709551615"};
constexpr NumberRange kFloatRange{"-3.4028234663852886e+38", "3.4028234663852886e+38"};

void append(Json::Value& result, const char* member, const char* text)
{
    Json::Value report(Json::objectValue);
    report[member] = text;
    if (!result.isNull() && !result.isArray()) {
        // A handler that already put result members in keeps them; the report
        // goes beside them under an array so nothing is lost.
        Json::Value previous = result;
        result = Json::Value(Json::arrayValue);
        result.append(previous);
    }
    result.append(report);
}

__attribute__((format(printf, 5, 6))) void report(Json::Value& result, int level, const char* member,
                                                  const char* source, const char* format, ...)
{
    char text[kReaderMessageSize];
    va_list args;
    va_start(args, format);
    {
        const Tarv::Utils::ClassicNumbers fullStop; // the reply's numbers as JSON writes them
        std::vsnprintf(text, sizeof text, format, args);
    }
    va_end(args);
    Tarv::printMessage(level, source, "%s", text);
    append(result, member, text);
}

const char* safe(const char* s)
{
    return s ? s : "";
}

// The value under key, or null when params is no object, the key is absent
// or its value is null. Reports the "array instead of object" case.
const Json::Value* findOptional(Json::Value& result, const Json::Value& params, const char* owner,
                                const char* command, const char* key, const char* typeWord, const char* source)
{
    if (params.isArray()) {
        report(result, Tarv::LogWarning, "warning", source, kArrayOptMessage, typeWord, safe(key), safe(owner),
               safe(command));
        return nullptr;
    }
    if (!params.isObject())
        return nullptr;
    const Json::Value* value = params.find(key, key + std::strlen(key));
    if (!value || value->isNull())
        return nullptr;
    return value;
}

// A JSON number as written: integers exactly, reals with the fewest digits
// (6 at the least, as "%g" in the "C" locale) that read back to the same
// value, with a full stop also in a host that runs with a decimal comma.
std::string numberText(const Json::Value& value)
{
    char text[40];
    if (value.isInt64())
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value.asInt64()));
    else if (value.isUInt64())
        std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(value.asUInt64()));
    else {
        const double d = value.asDouble();
        std::to_chars_result written{text, std::errc()};
        for (int digits = 6; digits <= 17; ++digits) {
            written = std::to_chars(text, text + sizeof text, d, std::chars_format::general, digits);
            double back = 0;
            std::from_chars(text, written.ptr, back);
            if (back == d)
                break;
        }
        return std::string(text, written.ptr);
    }
    return text;
}

void wrongOptional(Json::Value& result, const Json::Value& value, const char* owner, const char* command,
                   const char* key, const char* typeWord, const char* source, const NumberRange* range)
{
    if (range && value.isNumeric()) {
        report(result, Tarv::LogWarning, "warning", source, kRangeOptMessage, safe(key), numberText(value).c_str(),
               range->low, range->high, safe(owner), safe(command));
        return;
    }
    report(result, Tarv::LogWarning, "warning", source, kWrongOptMessage, json_TypeName(value), safe(key),
           typeWord, safe(owner), safe(command));
}

const Json::Value* findMandatory(Json::Value& result, const Json::Value& params, const char* owner,
                                 const char* command, const char* key, const char* typeWord, const char* source)
{
    if (params.isArray() || !params.isObject()) {
        report(result, Tarv::LogWarning, "error", source, kArrayMessage, safe(key), safe(owner), safe(command));
        return nullptr;
    }
    const Json::Value* value = params.find(key, key + std::strlen(key));
    if (!value || value->isNull()) {
        report(result, Tarv::LogError, "error", source, kMissingMessage, safe(key), typeWord, safe(owner),
               safe(command));
        return nullptr;
    }
    return value;
}

void wrongMandatory(Json::Value& result, const Json::Value& value, const char* owner, const char* command,
                    const char* key, const char* typeWord, const char* source, const NumberRange* range)
{
    if (range && value.isNumeric()) {
        report(result, Tarv::LogError, "error", source, kRangeMessage, safe(key), numberText(value).c_str(),
               range->low, range->high, safe(owner), safe(command));
        return;
    }
    report(result, Tarv::LogError, "error", source, kWrongMessage, safe(key), json_TypeName(value), typeWord,
           safe(owner), safe(command));
}

// Conversions of a JSON number that refuse what does not fit the destination
// (the JSON library would throw), truncating reals toward zero.
bool toInt64(const Json::Value& v, int64_t& out)
{
    if (v.isInt64()) {
        out = v.asInt64();
        return true;
    }
    if (v.isDouble()) {
        const double d = v.asDouble();
        if (d > -9223372036854775809.0 && d < 9223372036854775808.0) {
            out = static_cast<int64_t>(d);
            return true;
        }
    }
    return false;
}

bool toUInt64(const Json::Value& v, uint64_t& out)
{
    if (v.isUInt64()) {
        out = v.asUInt64();
        return true;
    }
    if (v.isDouble()) {
        const double d = v.asDouble();
        if (d > -1.0 && d < 18446744073709551616.0) {
            out = static_cast<uint64_t>(d);
            return true;
        }
    }
    return false;
}

bool toInt32(const Json::Value& v, int32_t& out)
{
    int64_t wide = 0;
    if (!toInt64(v, wide) || wide < INT32_MIN || wide > INT32_MAX)
        return false;
    out = static_cast<int32_t>(wide);
    return true;
}

bool toUInt32(const Json::Value& v, uint32_t& out)
{
    uint64_t wide = 0;
    if (!toUInt64(v, wide) || wide > UINT32_MAX)
        return false;
    out = static_cast<uint32_t>(wide);
    return true;
}

bool toDouble(const Json::Value& v, double& out)
{
    if (!v.isNumeric())
        return false;
    out = v.asDouble();
    return true;
}

bool toFloat(const Json::Value& v, float& out)
{
    double d = 0;
    if (!toDouble(v, d))
        return false;
    if (std::isfinite(d) && (d > FLT_MAX || d < -FLT_MAX))
        return false;
    out = static_cast<float>(d);
    return true;
}

// A numeric reader names the range of its destination (range); a number that
// does not fit is reported as out of that range rather than as a wrong type.
template <typename T, typename Convert>
void readOptional(Json::Value& result, const Json::Value& params, const char* owner, const char* command,
                  const char* key, T& out, const char* typeWord, const char* source, Convert convert,
                  const NumberRange* range = nullptr)
{
    const Json::Value* value = findOptional(result, params, owner, command, key, typeWord, source);
    if (!value)
        return;
    T converted{};
    if (convert(*value, converted))
        out = converted;
    else
        wrongOptional(result, *value, owner, command, key, typeWord, source, range);
}

template <typename T, typename Convert>
bool readMandatory(Json::Value& result, const Json::Value& params, const char* owner, const char* command,
                   const char* key, T& out, const char* typeWord, const char* source, Convert convert,
                   const NumberRange* range = nullptr)
{
    const Json::Value* value = findMandatory(result, params, owner, command, key, typeWord, source);
    if (!value)
        return false;
    T converted{};
    if (!convert(*value, converted)) {
        wrongMandatory(result, *value, owner, command, key, typeWord, source, range);
        return false;
    }
    out = converted;
    return true;
}

bool toBool(const Json::Value& v, bool& out)
{
    if (!v.isBool())
        return false;
    out = v.asBool();
    return true;
}

bool toString(const Json::Value& v, std::string& out)
{
    if (!v.isString())
        return false;
    out = v.asString();
    return true;
}

// The element value of an array reader: numbers as the library converts them,
// booleans and null as 1/0, anything else 0.
double elementAsDouble(const Json::Value& v)
{
    if (v.isNumeric() || v.isBool())
        return v.asDouble();
    return 0.0;
}

float elementAsFloat(const Json::Value& v)
{
    float f = 0.0f;
    if (toFloat(v, f))
        return f;
    if (v.isBool())
        return v.asBool() ? 1.0f : 0.0f;
    if (v.isDouble())  // beyond float range
        return v.asDouble() > 0 ? HUGE_VALF : -HUGE_VALF;
    return 0.0f;
}

const Json::Value* findArray(const Json::Value& params, const char* key)
{
    if (!params.isObject())
        return nullptr;
    const Json::Value* value = params.find(key, key + std::strlen(key));
    if (!value || !value->isArray())
        return nullptr;
    return value;
}

const Json::Value* findVectorValue(const Json::Value& params, const char* key)
{
    if (!params.isObject())
        return nullptr;
    const Json::Value* value = params.find(key, key + std::strlen(key));
    if (!value || value->isNull())
        return nullptr;
    return value;
}

template <typename Quad, typename Convert>
void readQuads(const Json::Value& params, const char* key, std::vector<Quad>& out, Convert convert)
{
    const Json::Value* array = findArray(params, key);
    if (!array)
        return;
    out.clear();
    const Json::ArrayIndex n = array->size();
    for (Json::ArrayIndex i = 0; i + 4 <= n; i += 4) {
        Quad quad;
        for (Json::ArrayIndex k = 0; k < 4; ++k)
            quad.v[k] = convert((*array)[i + k]);
        out.push_back(quad);
    }
}

template <typename T, typename Convert>
void readCounted(const Json::Value& params, const char* key, T* out, size_t count, Convert convert)
{
    const Json::Value* array = findArray(params, key);
    if (!array || !out)
        return;
    const size_t n = std::min<size_t>(array->size(), count);
    for (size_t i = 0; i < n; ++i) {
        const Json::Value& element = (*array)[static_cast<Json::ArrayIndex>(i)];
        T value{};
        if (convert(element, value))
            out[i] = value;
    }
}

} // namespace

namespace Tarv {

void reportError(Json::Value& result, int level, const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    {
        const Utils::ClassicNumbers fullStop; // the reply's numbers as JSON writes them
        std::vsnprintf(text, sizeof text, format, args);
    }
    va_end(args);
    printMessage(level, nullptr, "%s", text);
    append(result, level == LogWarning ? "warning" : "error", text);
}

void appendReport(Json::Value& result, int level, const std::string& text)
{
    append(result, level == LogWarning ? "warning" : "error", text.c_str());
}

const Json::Value* findMember(const Json::Value& value, const char* key)
{
    return value.isObject() ? value.find(key, key + std::strlen(key)) : nullptr;
}

bool isEmptyResult(const Json::Value& result)
{
    return result.isNull() || ((result.isArray() || result.isObject()) && result.empty());
}

void appendResult(Json::Value& reply, const Json::Value& result)
{
    if (isEmptyResult(result))
        return;
    if (!reply.isNull() && !reply.isArray()) {
        Json::Value previous = reply;
        reply = Json::Value(Json::arrayValue);
        reply.append(previous);
    }
    reply.append(result);
}

Json::Value& resultMember(Json::Value& result, const char* key)
{
    if (result.isNull())
        result = Json::Value(Json::objectValue);
    if (result.isObject())
        return result[key];
    if (!result.isArray()) {
        Json::Value previous = result;
        result = Json::Value(Json::arrayValue);
        result.append(previous);
    }
    // Reports came first: the members go into one object after them.
    const Json::ArrayIndex n = result.size();
    if (n > 0) {
        Json::Value& last = result[n - 1];
        if (last.isObject() && !last.isMember("warning") && !last.isMember("error"))
            return last[key];
    }
    return result.append(Json::Value(Json::objectValue))[key];
}

bool intersectRayPlane(double& t, double point[3], const double origin[3], const double direction[3],
                       const double plane[4])
{
    const double g = plane[0] * direction[0] + plane[1] * direction[1] + plane[2] * direction[2];
    if (g == 0.0)
        return false;
    t = (plane[3] - (plane[0] * origin[0] + plane[1] * origin[1] + plane[2] * origin[2])) / g;
    if (!(t >= 0.0))
        return false;
    for (int i = 0; i < 3; ++i)
        point[i] = origin[i] + t * direction[i];
    return true;
}

} // namespace Tarv

const char* json_TypeName(const Json::Value& value)
{
    if (value.isNull())
        return "Null";
    if (value.isArray())
        return "Array";
    if (value.isObject())
        return "Object";
    if (value.isString())
        return "String";
    if (value.isBool())
        return "Bool";
    if (value.isInt())
        return "Int";
    if (value.isUInt())
        return "Uint";
    if (value.isInt64())
        return "Int64";
    if (value.isUInt64())
        return "UInt64";
    if (value.isNumeric())
        return "Double";
    return "Unknown";
}

void json_Bool_Opt(Json::Value& result, const Json::Value& params, const char* owner, const char* command,
                   const char* key, bool& out)
{
    readOptional(result, params, owner, command, key, out, "Bool", "json_Bool_Opt()", toBool);
}

void json_Int_Opt(Json::Value& result, const Json::Value& params, const char* owner, const char* command,
                  const char* key, int32_t& out)
{
    readOptional(result, params, owner, command, key, out, "Numeric", "json_Int_Opt()", toInt32, &kInt32Range);
}

void json_Int_Opt(Json::Value& result, const Json::Value& params, const char* owner, const char* command,
                  const char* key, int16_t& out)
{
    int32_t wide = out;
    bool converted = false;
    readOptional(result, params, owner, command, key, wide, "Numeric", "json_Int_Opt()",
                 [&converted](const Json::Value& v, int32_t& o) { return converted = toInt32(v, o); }, &kInt32Range);
    if (converted)
        out = static_cast<int16_t>(static_cast<uint32_t>(wide) & 0xFFFFu);
}

bool json_Count_Opt(Json::Value& result, const Json::Value& params, const char* owner, const char* command,
                    const char* key, int32_t& out, int32_t low, int32_t high)
{
    const char* source = "json_Count_Opt()";
    const Json::Value* value = findOptional(result, params, owner, command, key, "Numeric", source);
    if (!value)
        return true;
    if (!value->isNumeric()) {
        wrongOptional(result, *value, owner, command, key, "Numeric", source, nullptr);
        return true;
    }
    int64_t wide = 0;
    if (toInt64(*value, wide) && wide >= low && wide <= high) {
        out = static_cast<int32_t>(wide);
        return true;
    }
    const std::string lowText = std::to_string(low), highText = std::to_string(high);
    const NumberRange range{lowText.c_str(), highText.c_str()};
    wrongMandatory(result, *value, owner, command, key, "Numeric", source, &range);
    return false;
}

void json_UInt_Opt(Json::Value& result, const Json::Value& params, const char* owner, const char* command,
                   const char* key, uint32_t& out)
{
    readOptional(result, params, owner, command, key, out, "Numeric", "json_UInt_Opt()", toUInt32, &kUInt32Range);
}

void json_Float_Opt(Json::Value& result, const Json::Value& params, const char* owner, const char* command,
                    const char* key, float& out)
{
    readOptional(result, params, owner, command, key, out, "Numeric", "json_Float_Opt()", toFloat, &kFloatRange);
}

void json_Float_Opt(Json::Value& result, const Json::Value& params, const char* owner, const char* command,
                    const char* key, double& out)
{
    float narrow = 0.0f;
    bool converted = false;
    readOptional(result, params, owner, command, key, narrow, "Numeric", "json_Float_Opt()",
                 [&converted](const Json::Value& v, float& o) { return converted = toFloat(v, o); }, &kFloatRange);
    if (converted)
        out = narrow;
}

void json_Real_Opt(Json::Value& result, const Json::Value& params, const char* owner, const char* command,
                   const char* key, double& out)
{
    readOptional(result, params, owner, command, key, out, "Numeric", "json_Real_Opt()", toDouble);
}

void json_Int64_Opt(Json::Value& result, const Json::Value& params, const char* owner, const char* command,
                    const char* key, int64_t& out)
{
    readOptional(result, params, owner, command, key, out, "Numeric", "json_Int64_Opt()", toInt64, &kInt64Range);
}

void json_UInt64_Opt(Json::Value& result, const Json::Value& params, const char* owner, const char* command,
                     const char* key, uint64_t& out)
{
    readOptional(result, params, owner, command, key, out, "Numeric", "json_UInt64_Opt()", toUInt64, &kUInt64Range);
}

void json_String_Opt(Json::Value& result, const Json::Value& params, const char* owner, const char* command,
                     const char* key, std::string& out)
{
    readOptional(result, params, owner, command, key, out, "String", "json_String_Opt()", toString);
}

bool json_Bool(Json::Value& result, const Json::Value& params, const char* owner, const char* command,
               const char* key, bool& out)
{
    return readMandatory(result, params, owner, command, key, out, "Bool", "json_Bool()", toBool);
}

bool json_Int(Json::Value& result, const Json::Value& params, const char* owner, const char* command,
              const char* key, int32_t& out)
{
    return readMandatory(result, params, owner, command, key, out, "Numeric", "json_Int()", toInt32, &kInt32Range);
}

bool json_Float(Json::Value& result, const Json::Value& params, const char* owner, const char* command,
                const char* key, float& out)
{
    return readMandatory(result, params, owner, command, key, out, "Numeric", "json_Float()", toFloat, &kFloatRange);
}

bool json_Real(Json::Value& result, const Json::Value& params, const char* owner, const char* command,
               const char* key, double& out)
{
    return readMandatory(result, params, owner, command, key, out, "Numeric", "json_Real()", toDouble);
}

bool json_String(Json::Value& result, const Json::Value& params, const char* owner, const char* command,
                 const char* key, std::string& out)
{
    return readMandatory(result, params, owner, command, key, out, "String", "json_String()", toString);
}

void JSON_Real3_Opt(Json::Value& result, const Json::Value& params, const char* owner, const char* command,
                    const char* key, double out[3])
{
    const Json::Value* value = findVectorValue(params, key);
    if (!value)
        return;
    if (value->isArray()) {
        const Json::ArrayIndex n = std::min<Json::ArrayIndex>(value->size(), 3);
        for (Json::ArrayIndex i = 0; i < n; ++i)
            toDouble((*value)[i], out[i]);
    } else if (value->isObject()) {
        static const char* const names[3] = {"x", "y", "z"};
        for (int i = 0; i < 3; ++i)
            json_Real_Opt(result, *value, owner, "JSON_Real3_Opt", names[i], out[i]);
    } else {
        wrongOptional(result, *value, owner, command, key, "Vector", "JSON_Real3_Opt()", nullptr);
    }
}

void json_Float4_Opt(Json::Value& result, const Json::Value& params, const char* owner, const char* command,
                     const char* key, float out[4])
{
    const Json::Value* value = findVectorValue(params, key);
    if (!value)
        return;
    if (value->isArray()) {
        const Json::ArrayIndex n = std::min<Json::ArrayIndex>(value->size(), 4);
        for (Json::ArrayIndex i = 0; i < n; ++i)
            toFloat((*value)[i], out[i]);
    } else if (value->isObject()) {
        static const char* const names[4] = {"x", "y", "z", "w"};
        for (int i = 0; i < 4; ++i)
            json_Float_Opt(result, *value, owner, "json_Float4_Opt", names[i], out[i]);
    } else {
        wrongOptional(result, *value, owner, command, key, "Vector", "json_Float4_Opt()", nullptr);
    }
}

void json_Color(Json::Value& result, const Json::Value& params, const char* owner, const char* command,
                const char* key, float out[4])
{
    const Json::Value* value = findVectorValue(params, key);
    if (!value)
        return;
    if (value->isArray()) {
        const Json::ArrayIndex n = std::min<Json::ArrayIndex>(value->size(), 4);
        for (Json::ArrayIndex i = 0; i < n; ++i)
            toFloat((*value)[i], out[i]);
    } else if (value->isObject()) {
        // "r", "g", "b", "a" share the slots of "x", "y", "z", "w" and are read last, so they win.
        static const struct {
            const char* name;
            int slot;
        } members[8] = {{"w", 3}, {"x", 0}, {"y", 1}, {"z", 2}, {"a", 3}, {"r", 0}, {"g", 1}, {"b", 2}};
        for (const auto& m : members)
            json_Float_Opt(result, *value, owner, "json_Color", m.name, out[m.slot]);
    } else {
        // A colour given as a name or a number is not read: the colour stays,
        // with the warning the scalar readers give for a value of another type.
        wrongOptional(result, *value, owner, command, key, "Color", "json_Color()", nullptr);
    }
}

void json_Float4Array_Opt(Json::Value&, const Json::Value& params, const char*, const char*, const char* key,
                          std::vector<JsonFloat4>& out)
{
    readQuads(params, key, out, elementAsFloat);
}

void json_Real4ArrayFromFloat_Opt(Json::Value&, const Json::Value& params, const char*, const char*,
                                  const char* key, std::vector<JsonReal4>& out)
{
    readQuads(params, key, out, [](const Json::Value& v) { return static_cast<double>(elementAsFloat(v)); });
}

void json_Real4Array_Opt(Json::Value&, const Json::Value& params, const char*, const char*, const char* key,
                         std::vector<JsonReal4>& out)
{
    readQuads(params, key, out, elementAsDouble);
}

void json_FloatBuffer_Opt(Json::Value&, const Json::Value& params, const char*, const char*, const char* key,
                          float* out, size_t count)
{
    readCounted(params, key, out, count, toFloat);
}

void json_FloatArray_Opt(Json::Value&, const Json::Value& params, const char*, const char*, const char* key,
                         float* out, size_t count)
{
    readCounted(params, key, out, count, toFloat);
}

void json_RealArrayFromFloat_Opt(Json::Value&, const Json::Value& params, const char*, const char*,
                                 const char* key, double* out, size_t count)
{
    readCounted(params, key, out, count, [](const Json::Value& v, double& o) {
        float f = 0.0f;
        if (!toFloat(v, f))
            return false;
        o = f;
        return true;
    });
}

void json_RealArray_Opt(Json::Value&, const Json::Value& params, const char*, const char*, const char* key,
                        double* out, size_t count)
{
    readCounted(params, key, out, count, toDouble);
}
