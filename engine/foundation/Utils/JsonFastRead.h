#pragma once

// Reading JSON text into a jsoncpp tree, fast, for callers that otherwise
// read it with jsoncpp's own reader and must get the same tree.

#include <json/value.h>

#include <cstddef>
#include <cstdint>

namespace Utils {

struct JsonFastReadSettings {
    // The nesting jsoncpp's reader is given ("stackLimit"); text nested as
    // deep as that is left to jsoncpp.
    size_t stackLimit = 1000;
    // Optional: the caller's own lasting copy of a member name, so that a
    // member with that name refers to it instead of holding a copy. Returns
    // null for names it has no copy of.
    const char* (*sharedMemberName)(const char* name, size_t length) = nullptr;
    // Text after the document's value other than blanks (space, tab, line
    // feed, carriage return) is not taken, as jsoncpp's "failIfExtra".
    bool failIfExtra = false;
};

// Reads [begin, end) as one JSON document into root, giving the tree (value
// types included) that jsoncpp's reader gives with its default settings and
// the given nesting limit. Returns false, root untouched, for any text this
// reader does not take: text jsoncpp refuses, and text it reads more loosely
// (comments, which jsoncpp places and keeps in its own way, leading zeros,
// raw control characters in strings, a byte-order mark, numbers beyond the
// double range, lone surrogates...). The caller then reads
// the text with jsoncpp itself, which decides and words any error.
bool readJsonFast(const char* begin, const char* end, Json::Value& root, const JsonFastReadSettings& settings);

// A JSON number's value as jsoncpp's reader decodes its text: without a
// fraction or exponent an integer (an int value up to 2^63 - 1 and for every
// negative one, an unsigned value above), otherwise, and for integers past
// 64 bits, the C library's correctly rounded conversion in the "C" locale.
struct JsonFastNumber {
    enum Kind { Int, Uint, Real };
    Kind kind = Int;
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;
};

// Decodes [begin, end), the text of one number in JSON's form. Returns false
// for a number beyond the double range, which jsoncpp reads its own way.
bool decodeJsonFastNumber(const char* begin, const char* end, JsonFastNumber& out);

// Whether a byte can be part of a JSON number's text.
bool isJsonFastNumberByte(char c);

} // namespace Utils
