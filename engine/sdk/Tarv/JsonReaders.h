#pragma once

// The typed readers every command handler and the initialisation use for their
// parameters. Common arguments: the command's result value (reports are appended
// to it as {"warning": text} or {"error": text}), the parameters (normally the
// command object), the owner and command words used in messages, the key, and
// the destination, which holds the caller's default on entry.
//
// Optional readers (*_Opt) keep the default when the key is absent or null, and
// keep it with a warning when the value has a wrong type or does not fit the
// destination; mandatory readers return false with an error. None throws.

#include <cstdint>
#include <string>
#include <vector>

namespace Json {
class Value;
}

namespace Tarv {
// Formats a message (at most 1023 characters), logs it at the level and appends
// {"warning": text} (level 2) or {"error": text} (any other level) to result.
void reportError(Json::Value& result, int level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The member of an object, or null when value is no object or has no such member.
const Json::Value* findMember(const Json::Value& value, const char* key);

// Appends a handler's result to a reply unless it is empty (null, or an array
// or object without elements). A reply that is not an array yet becomes one.
void appendResult(Json::Value& reply, const Json::Value& result);
bool isEmptyResult(const Json::Value& result);

// The member key of a handler's result object. When readers have already
// turned the result into an array of reports, the members go into an object
// appended after them, so neither is lost.
Json::Value& resultMember(Json::Value& result, const char* key);

// Ray against the plane n·p = d given as (nx, ny, nz, d); false when the ray is
// parallel or the hit lies behind the origin.
bool intersectRayPlane(double& t, double point[3], const double origin[3], const double direction[3],
                       const double plane[4]);
} // namespace Tarv

// "Null", "Array", "Object", "String", "Bool", "Int", "Uint", "Int64", "UInt64",
// "Double" or "Unknown".
const char* json_TypeName(const Json::Value& value);

// Optional scalars.
void json_Bool_Opt(Json::Value& result, const Json::Value& params, const char* owner, const char* command,
                   const char* key, bool& out);
void json_Int_Opt(Json::Value& result, const Json::Value& params, const char* owner, const char* command,
                  const char* key, int32_t& out);
void json_Int_Opt(Json::Value& result, const Json::Value& params, const char* owner, const char* command,
                  const char* key, int16_t& out);
void json_UInt_Opt(Json::Value& result, const Json::Value& params, const char* owner, const char* command,
                   const char* key, uint32_t& out);
void json_Float_Opt(Json::Value& result, const Json::Value& params, const char* owner, const char* command,
                    const char* key, float& out);
// Passes through float: a double keeps only float precision.
void json_Float_Opt(Json::Value& result, const Json::Value& params, const char* owner, const char* command,
                    const char* key, double& out);
void json_Real_Opt(Json::Value& result, const Json::Value& params, const char* owner, const char* command,
                   const char* key, double& out);
void json_Int64_Opt(Json::Value& result, const Json::Value& params, const char* owner, const char* command,
                    const char* key, int64_t& out);
void json_UInt64_Opt(Json::Value& result, const Json::Value& params, const char* owner, const char* command,
                     const char* key, uint64_t& out);
void json_String_Opt(Json::Value& result, const Json::Value& params, const char* owner, const char* command,
                     const char* key, std::string& out);
// An optional count that sizes work or memory (a subdivision, a number of
// states or items): a number outside [low, high] is refused with an error and
// the destination kept, and the answer is false so that the command can fail;
// a value of another type only warns, as the other optional readers do. Reals
// are truncated toward zero.
bool json_Count_Opt(Json::Value& result, const Json::Value& params, const char* owner, const char* command,
                    const char* key, int32_t& out, int32_t low, int32_t high);

// Mandatory scalars: true when the destination was written.
bool json_Bool(Json::Value& result, const Json::Value& params, const char* owner, const char* command,
               const char* key, bool& out);
bool json_Int(Json::Value& result, const Json::Value& params, const char* owner, const char* command,
              const char* key, int32_t& out);
bool json_Float(Json::Value& result, const Json::Value& params, const char* owner, const char* command,
                const char* key, float& out);
bool json_Real(Json::Value& result, const Json::Value& params, const char* owner, const char* command,
               const char* key, double& out);
bool json_String(Json::Value& result, const Json::Value& params, const char* owner, const char* command,
                 const char* key, std::string& out);

// Vectors and colours: an array gives its leading numbers (other elements leave
// their slot, silently); an object is read member by member with the optional
// scalar readers.
void JSON_Real3_Opt(Json::Value& result, const Json::Value& params, const char* owner, const char* command,
                    const char* key, double out[3]);
void json_Float4_Opt(Json::Value& result, const Json::Value& params, const char* owner, const char* command,
                     const char* key, float out[4]);
void json_Color(Json::Value& result, const Json::Value& params, const char* owner, const char* command,
                const char* key, float out[4]);

// Arrays (silent; the value must be an array, otherwise nothing changes).
struct JsonFloat4 {
    float v[4];
};
struct JsonReal4 {
    double v[4];
};
void json_Float4Array_Opt(Json::Value& result, const Json::Value& params, const char* owner, const char* command,
                          const char* key, std::vector<JsonFloat4>& out);
void json_Real4ArrayFromFloat_Opt(Json::Value& result, const Json::Value& params, const char* owner,
                                  const char* command, const char* key, std::vector<JsonReal4>& out);
void json_Real4Array_Opt(Json::Value& result, const Json::Value& params, const char* owner, const char* command,
                         const char* key, std::vector<JsonReal4>& out);
void json_FloatBuffer_Opt(Json::Value& result, const Json::Value& params, const char* owner, const char* command,
                          const char* key, float* out, size_t count);
void json_FloatArray_Opt(Json::Value& result, const Json::Value& params, const char* owner, const char* command,
                         const char* key, float* out, size_t count);
void json_RealArrayFromFloat_Opt(Json::Value& result, const Json::Value& params, const char* owner,
                                 const char* command, const char* key, double* out, size_t count);
void json_RealArray_Opt(Json::Value& result, const Json::Value& params, const char* owner, const char* command,
                        const char* key, double* out, size_t count);
