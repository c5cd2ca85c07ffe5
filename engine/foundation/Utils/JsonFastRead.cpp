#include "Utils/JsonFastRead.h"

#include <rapidjson/error/error.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <clocale>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>
#include <string>
#include <utility>
#include <vector>

namespace Utils {

namespace {

// The "C" locale, for number texts read the same whatever the process's locale.
locale_t classicJsonLocale()
{
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

bool decodeJsonNumber(const char* begin, const char* end, Json::Value& out)
{
    JsonFastNumber n;
    if (!decodeJsonFastNumber(begin, end, n))
        return false;
    switch (n.kind) {
    case JsonFastNumber::Int: out = Json::Value(static_cast<Json::Int64>(n.i)); break;
    case JsonFastNumber::Uint: out = Json::Value(static_cast<Json::UInt64>(n.u)); break;
    case JsonFastNumber::Real: out = Json::Value(n.d); break;
    }
    return true;
}

// Builds the jsoncpp tree from the tokenizer's events.
class JsonFastTreeBuilder {
public:
    JsonFastTreeBuilder(Json::Value& root, const JsonFastReadSettings& settings,
                        const rapidjson::MemoryStream& stream)
        : root_(root), settings_(settings), stream_(stream)
    {
    }

    bool Null() { return put(Json::Value()); }
    bool Bool(bool b) { return put(Json::Value(b)); }
    // Integers within 64 bits come as their value and get jsoncpp's types:
    // an int value up to 2^63 - 1 and for every negative one, an unsigned
    // value above.
    bool Int(int i) { return put(Json::Value(static_cast<Json::Int64>(i))); }
    bool Uint(unsigned u) { return put(Json::Value(static_cast<Json::Int64>(u))); }
    bool Int64(int64_t i) { return put(Json::Value(static_cast<Json::Int64>(i))); }
    bool Uint64(uint64_t u)
    {
        return put(u <= static_cast<uint64_t>(Json::Value::maxLargestInt) ? Json::Value(static_cast<Json::Int64>(u))
                                                                          : Json::Value(static_cast<Json::UInt64>(u)));
    }
    // Every other number (a fraction, an exponent, an integer past 64 bits)
    // is decoded again from its text as jsoncpp decodes it: the tokenizer's
    // own conversion goes wrong for some texts. The text is read where it
    // lies: it ends where the tokenizer stands, and starts after the last
    // byte before it that cannot belong to a number (a bracket, comma,
    // colon, blank or the start of the text).
    bool Double(double)
    {
        const char* stop = stream_.src_;
        const char* start = stop;
        while (start != stream_.begin_ && isJsonFastNumberByte(start[-1]))
            --start;
        Json::Value v;
        if (start == stop || !decodeJsonNumber(start, stop, v))
            return false;
        // Where the number's text lies, as jsoncpp's reader records it: a
        // caller can keep a number as written instead of as printed again.
        Json::Value* placed = place(std::move(v));
        placed->setOffsetStart(start - stream_.begin_);
        placed->setOffsetLimit(stop - stream_.begin_);
        return true;
    }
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
        // value has comments, so the payloads change places and the earlier
        // value's offsets are dropped (a number's own are set afterwards).
        Json::Value& slot = sharedKey_ ? (*top.value)[Json::StaticString(sharedKey_)] : (*top.value)[key_];
        slot.swapPayload(v);
        slot.setOffsetStart(0);
        slot.setOffsetLimit(0);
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
    const rapidjson::MemoryStream& stream_;  // the text, read on by the tokenizer
    std::vector<Open> stack_;
    std::string key_;
    const char* sharedKey_ = nullptr;  // the key's shared copy, when it has one
};

// No comments (jsoncpp accepts them in fewer places and ends a line comment
// at a carriage return too) and nothing read after the document's value:
// jsoncpp's defaults. No recursion, so no stack to exhaust. The tokenizer
// checks each number's form; its value comes from the builder.
constexpr unsigned kJsonFastReadFlags = rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseIterativeFlag;

} // namespace

bool decodeJsonFastNumber(const char* begin, const char* end, JsonFastNumber& out)
{
    bool isDouble = false;
    for (const char* p = begin; p != end; ++p)
        isDouble = isDouble || *p == '.' || *p == 'e' || *p == 'E' || *p == '+' || (*p == '-' && p != begin);
    if (!isDouble) {
        const bool negative = *begin == '-';
        const uint64_t limit = negative ? uint64_t(1) << 63 : std::numeric_limits<uint64_t>::max();
        uint64_t value = 0;
        bool overflow = false;
        for (const char* p = negative ? begin + 1 : begin; p != end && !overflow; ++p) {
            const uint64_t digit = static_cast<uint64_t>(*p - '0');
            if (value > (limit - digit) / 10)
                overflow = true;
            else
                value = value * 10 + digit;
        }
        if (!overflow) {
            if (negative) {
                out.kind = JsonFastNumber::Int;
                out.i = value == uint64_t(1) << 63 ? std::numeric_limits<int64_t>::min()
                                                   : -static_cast<int64_t>(value);
            } else if (value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
                out.kind = JsonFastNumber::Int;
                out.i = static_cast<int64_t>(value);
            } else {
                out.kind = JsonFastNumber::Uint;
                out.u = value;
            }
            return true;
        }
    }
    // The library's correctly rounded conversion gives the C library's
    // value; anything it does not take whole (beyond the double range, too
    // small a magnitude) goes through the C library itself.
    out.kind = JsonFastNumber::Real;
    double quick = 0;
    const auto [stop, error] = std::from_chars(begin, end, quick);
    if (error == std::errc() && stop == end) {
        out.d = quick;
        return true;
    }
    // Only the number's own text: what follows it must not be read on.
    char small[64];
    std::string large;
    const size_t length = static_cast<size_t>(end - begin);
    const char* text = small;
    if (length < sizeof small) {
        std::memcpy(small, begin, length);
        small[length] = '\0';
    } else {
        large.assign(begin, end);
        text = large.c_str();
    }
    const double d = strtod_l(text, nullptr, classicJsonLocale());
    if (std::isinf(d))
        return false;
    out.d = d;
    return true;
}

bool isJsonFastNumberByte(char c)
{
    return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

bool readJsonFast(const char* begin, const char* end, Json::Value& root, const JsonFastReadSettings& settings)
{
    Json::Value tree;
    rapidjson::MemoryStream stream(begin, static_cast<size_t>(end - begin));
    JsonFastTreeBuilder builder(tree, settings, stream);
    rapidjson::Reader reader;
    if (reader.Parse<kJsonFastReadFlags>(stream, builder).IsError())
        return false;
    // A document that is a number with a leading zero ("01") ends after the
    // zero here, while jsoncpp reads on through the digits.
    const size_t after = stream.Tell();
    if (tree.isNumeric() && after < stream.size_ && begin[after] >= '0' && begin[after] <= '9')
        return false;
    if (settings.failIfExtra)
        for (const char* p = begin + after; p != end; ++p)
            if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r')
                return false;
    root.swap(tree);
    return true;
}

} // namespace Utils
