#include "Utils/JsonFastRead.h"

#include <rapidjson/error/error.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Utils {

namespace {

// Builds the jsoncpp tree from the tokenizer's events. Integers get the
// types jsoncpp's own reader gives them: up to 2^63 - 1 and every negative
// number an int value, larger ones an unsigned value.
class JsonFastTreeBuilder {
public:
    JsonFastTreeBuilder(Json::Value& root, const JsonFastReadSettings& settings)
        : root_(root), settings_(settings)
    {
    }

    bool Null() { return put(Json::Value()); }
    bool Bool(bool b) { return put(Json::Value(b)); }
    bool Int(int i) { return put(Json::Value(i)); }
    bool Uint(unsigned u) { return put(Json::Value(static_cast<Json::Int64>(u))); }
    bool Int64(int64_t i) { return put(Json::Value(static_cast<Json::Int64>(i))); }
    bool Uint64(uint64_t u)
    {
        return put(u <= static_cast<uint64_t>(Json::Value::maxLargestInt) ? Json::Value(static_cast<Json::Int64>(u))
                                                                           : Json::Value(static_cast<Json::UInt64>(u)));
    }
    bool Double(double d) { return put(Json::Value(d)); }
    bool RawNumber(const char*, rapidjson::SizeType, bool) { return false; }
    bool String(const char* s, rapidjson::SizeType length, bool) { return put(Json::Value(s, s + length)); }
    bool Key(const char* s, rapidjson::SizeType length, bool)
    {
        sharedKey_ = settings_.sharedMemberName ? settings_.sharedMemberName(s, length) : nullptr;
        if (!sharedKey_)
            key_.assign(s, length);
        return true;
    }
    bool StartObject() { return open(Json::objectValue); }
    bool EndObject(rapidjson::SizeType) { return close(); }
    bool StartArray() { return open(Json::arrayValue); }
    bool EndArray(rapidjson::SizeType) { return close(); }

private:
    Json::Value* place(Json::Value&& v)
    {
        if (stack_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        const Open& top = stack_.back();
        if (top.array)
            return &top.value->append(std::move(v));
        // A repeated name replaces the earlier value, as in jsoncpp. Neither
        // value has comments or offsets, so the payloads alone change places.
        Json::Value& slot = sharedKey_ ? (*top.value)[Json::StaticString(sharedKey_)] : (*top.value)[key_];
        slot.swapPayload(v);
        return &slot;
    }
    bool put(Json::Value&& v)
    {
        place(std::move(v));
        return true;
    }
    bool open(Json::ValueType type)
    {
        // jsoncpp refuses a value nested deeper than the limit (the document
        // itself at depth 1); a container at the limit is left to it, since
        // it takes one that stays empty.
        if (stack_.size() + 1 >= settings_.stackLimit)
            return false;
        Json::Value* value = place(Json::Value(type));
        stack_.push_back({value, type == Json::arrayValue});
        return true;
    }
    bool close()
    {
        stack_.pop_back();
        return true;
    }

    // An open container and whether it is an array.
    struct Open {
        Json::Value* value;
        bool array;
    };

    Json::Value& root_;
    const JsonFastReadSettings& settings_;
    std::vector<Open> stack_;
    std::string key_;
    const char* sharedKey_ = nullptr;  // the key's shared copy, when it has one
};

template <unsigned Flags>
bool readJsonFastWith(const char* begin, const char* end, Json::Value& root, const JsonFastReadSettings& settings)
{
    Json::Value tree;
    JsonFastTreeBuilder builder(tree, settings);
    rapidjson::MemoryStream stream(begin, static_cast<size_t>(end - begin));
    rapidjson::Reader reader;
    if (reader.Parse<Flags>(stream, builder).IsError())
        return false;
    // A document that is a number with a leading zero ("01") ends after the
    // zero here, while jsoncpp reads on through the digits.
    const size_t after = stream.Tell();
    if (tree.isNumeric() && after < stream.size_ && begin[after] >= '0' && begin[after] <= '9')
        return false;
    root.swap(tree);
    return true;
}

} // namespace

bool readJsonFast(const char* begin, const char* end, Json::Value& root, const JsonFastReadSettings& settings)
{
    // Correctly rounded numbers (as the C library's conversion gives
    // jsoncpp), and nothing read after the document's value: jsoncpp's
    // defaults. No recursion, so no stack to exhaust.
    constexpr unsigned kFlags =
        rapidjson::kParseFullPrecisionFlag | rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseIterativeFlag;
    if (settings.comments)
        return readJsonFastWith<kFlags | rapidjson::kParseCommentsFlag>(begin, end, root, settings);
    return readJsonFastWith<kFlags>(begin, end, root, settings);
}

} // namespace Utils
