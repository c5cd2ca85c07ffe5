#pragma once

// Parsing the JSON text of a glTF file, fast: into the loader's own document
// (values in one memory pool), or into a jsoncpp tree.

#include <json/value.h>
#include <rapidjson/allocators.h>
#include <rapidjson/document.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace ModelLoader {

// Parses [begin, end) as one JSON document into root, exactly as jsoncpp's
// reader does with its default settings and a nesting limit of 200: the
// same tree (value types included), the same refusals. The text is first
// read by a faster tokenizer that builds the tree directly; anything that
// tokenizer does not take (comments, numbers out of the
// double range, nesting beyond the limit, text jsoncpp reads more loosely)
// is left to jsoncpp itself, which then decides. Returns false when jsoncpp
// refuses the text.
bool parseGltfJson(const char* begin, const char* end, Json::Value& root);

using GltfJsonValue = rapidjson::GenericValue<rapidjson::UTF8<>, rapidjson::MemoryPoolAllocator<>>;

// A parsed glTF document: the values of the jsoncpp tree parseGltfJson
// gives, held in one pool and freed at once. Its values keep jsoncpp's
// meaning: an object's members are unique (a repeated name keeps its last
// value) and lie in ascending byte order of their names; an integer is an
// int64 value, or a uint64 value above 2^63 - 1; every other number is a
// double.
class GltfJsonTree {
public:
    // The pool's chunks in proportion to the text to be parsed: a document
    // takes a few times its text's size, so a small file needs one small
    // chunk and a large one few.
    explicit GltfJsonTree(size_t textBytes = 0)
        : pool(textBytes < 2048 ? 4096 : textBytes < (size_t(1) << 19) ? textBytes * 2 : size_t(1) << 20)
    {
    }
    GltfJsonTree(const GltfJsonTree&) = delete;
    GltfJsonTree& operator=(const GltfJsonTree&) = delete;

    rapidjson::MemoryPoolAllocator<> pool;
    GltfJsonValue root;
};

// Parses [begin, end) into tree.root, taking and refusing the texts
// parseGltfJson takes and refuses; a text jsoncpp gives up on by throwing
// (nesting beyond the limit) is refused too.
bool parseGltfDocument(const char* begin, const char* end, GltfJsonTree& tree);

// The document of a jsoncpp tree (a rewritten 1.x file, a section a test
// builds).
void gltfTreeFromJson(const Json::Value& root, GltfJsonTree& tree);

// jsoncpp's queries on a value of the document, answered as jsoncpp answers
// them for the value of its own tree.
bool gltfIsNumeric(const GltfJsonValue& v);  // isNumeric, isDouble: any number
bool gltfIsInt(const GltfJsonValue& v);
bool gltfIsUInt(const GltfJsonValue& v);
bool gltfIsInt64(const GltfJsonValue& v);
bool gltfIsIntegral(const GltfJsonValue& v);
int gltfAsInt(const GltfJsonValue& v);          // a value gltfIsInt takes
int64_t gltfAsInt64(const GltfJsonValue& v);    // a value gltfIsInt64 takes
double gltfAsDouble(const GltfJsonValue& v);    // a number, a bool or null
std::string gltfAsString(const GltfJsonValue& v);  // a string, "" for anything else
// Elements of an array, members of an object, 0 for anything else.
size_t gltfSize(const GltfJsonValue& v);
std::string gltfNameOf(const GltfJsonValue& name);

// The named member of an object, null when absent or when v is no object.
const GltfJsonValue* gltfFind(const GltfJsonValue& v, const char* name, size_t length);
inline const GltfJsonValue* gltfFind(const GltfJsonValue& v, const char* name)
{
    return gltfFind(v, name, std::strlen(name));
}
// The named member, a null value when absent.
const GltfJsonValue& gltfMember(const GltfJsonValue& v, const char* name);

// The conversions the loader reads members with, by the rules of
// Utils::jsonToInt, jsonToDouble, jsonToString and their jsonGet* forms.
int jsonToInt(const GltfJsonValue& value, int fallback);
double jsonToDouble(const GltfJsonValue& value, double fallback);
std::string jsonToString(const GltfJsonValue& value, const std::string& fallback);
int jsonGetInt(const GltfJsonValue& object, const char* name, int fallback);
double jsonGetDouble(const GltfJsonValue& object, const char* name, double fallback);
std::string jsonGetString(const GltfJsonValue& object, const char* name, const std::string& fallback);

} // namespace ModelLoader
