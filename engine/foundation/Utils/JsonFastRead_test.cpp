#include "Utils/JsonFastRead.h"
#include "Utils/JsonTreeSame.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace {

struct JsonFastReadCase {
    std::string text;
    bool taken;  // read by the fast reader with the commands' nesting limit
};

std::string nestedJsonArrays(size_t depth, const std::string& inside)
{
    return std::string(depth, '[') + inside + std::string(depth, ']');
}

} // namespace

// Whatever text the fast reader takes gives jsoncpp's tree (types, the sign
// of zero and every bit of each number included); what it leaves, jsoncpp
// decides. Under the nesting limits of model files (200) and of engine
// commands (1000).
TEST(JsonFastRead, GivesJsoncppsTreeOrLeavesTheText)
{
    const std::vector<JsonFastReadCase> cases = {
        // Command-shaped texts.
        {R"({"addObjects": {"layer": 3, "objects": [{"id": 1, "geometry": {"type": "Point",
            "coordinates": [12.5, -3.25e2, 0]}, "properties": {"label": "P\u00e9 1", "n": null}}]}})", true},
        {R"([{"command": "render", "composite": 1}, {"command": "getLayers", "composite": 1}])", true},
        // Numbers: int/uint typing, 64-bit limits, signed zeros, exponents,
        // underflow, correctly rounded hard cases, integers past 64 bits.
        {R"({"a": [0, 1, -1, 2147483647, 2147483648, -2147483648, -2147483649, 4294967296,
                  9223372036854775807, -9223372036854775808, 9223372036854775808, 18446744073709551615,
                  18446744073709551616, -9223372036854775809]})", true},
        {R"([0.1, 1.0, -0.0, -0, 0e0, -0e-0, 1e5, 1E+5, 2.5E-3, 1e-400, 4.9e-324, 2.2250738585072011e-308,
             1.7976931348623157e308, 0.30000000000000004, 9007199254740993,
             1.00000000000000011102230246251565404236316680908203125, 123456789012345678901234567890])", true},
        // Below the smallest subnormal number, around half of it, and long
        // mantissas: texts the tokenizer's own conversion gets wrong.
        {R"([5.9e-325, -5.9e-325, 2.4703282292062327e-324, 2.4703282292062328e-324, 4.9e-323,
             2.22507385720300000720300000, 92233720300000720300000, 0.000000000000000000000000000001e-300])", true},
        // Fractions and exponents right after each byte that may precede a
        // number: its text is found where it lies.
        {"{\"a\":-1.5e3,\"b\":[-0.5,2.5E-3],\"c\":\t\n\r-7.25,\"d\":[1e2 ,-3.5]}", true},
        {"-2.5e-3", true},
        {"\n0.125", true},
        // Strings: escapes, NUL, surrogate pairs, a lone low surrogate,
        // bytes that are no UTF-8, DEL.
        {R"({"s": "tab\tq\"\\\/\b\f\n\r \u00e9 \ud83d\ude00 \udc00 nul\u0000end", "": 1, "k\u0000ey": 2})", true},
        {"[\"\xff\xfe \xc3 \xed\xa0\x80 \x7f\"]", true},
        // Duplicate members (the last one stays), empty containers, literals.
        {R"({"dup": 1, "dup": [2], "o": {"x": {"y": {}}}, "e": [], "n": null, "t": true, "f": false})", true},
        // Text after the document is ignored; a number document ends where
        // jsoncpp's own number token ends.
        {R"({"a": 1} trailing text)", true},
        {"1-2", true},
        {"nullx", true},
        {"\"a bare string\"", true},
        {"  42  ", true},
        {"01", false},
        {"-007", false},
        {nestedJsonArrays(150, ""), true},
        {nestedJsonArrays(199, "1"), true},
        {nestedJsonArrays(999, "1"), true},
        {nestedJsonArrays(1000, ""), false},
        {nestedJsonArrays(1001, ""), false},
        // Left to jsoncpp: comments (it takes them in fewer places, and a
        // line comment ends at a carriage return too), numbers beyond the double
        // range, leading zeros inside, bare fractions, raw control characters,
        // a lone high surrogate, a byte-order mark, trailing commas, single
        // quotes, special floats, and plain garbage.
        {"// comment\n{\"a\": /* inner */ 1}", false},
        {"// [0\r\r-c\n0.300", false},
        {R"({"a" /* before the colon */ : 1})", false},
        {R"([/* in an empty array */])", false},
        {R"({"inf": [1e9999, -1e9999]})", false},
        {R"({"a": 01})", false},
        {R"({"a": 1.})", false},
        {"{\"a\": \"x\ty\"}", false},
        {R"(["\ud800", "\ud800\u0041"])", false},
        {"\xEF\xBB\xBF{\"a\": 1}", false},
        {R"({"a": [1, 2,], })", false},
        {R"({'a': 1})", false},
        {R"([NaN, Infinity])", false},
        {R"({"a": )", false},
        {"", false},
        {"   ", false},
        {"nope", false},
    };
    for (const unsigned stackLimit : {200u, 1000u}) {
        Json::CharReaderBuilder builder;
        builder["stackLimit"] = stackLimit;
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        Utils::JsonFastReadSettings settings;
        settings.stackLimit = stackLimit;
        for (const JsonFastReadCase& c : cases) {
            SCOPED_TRACE(std::to_string(stackLimit) + ": " + c.text.substr(0, 80));
            Json::Value fast("untouched");
            const bool taken = Utils::readJsonFast(c.text.data(), c.text.data() + c.text.size(), fast, settings);
            if (stackLimit == 1000)
                EXPECT_EQ(taken, c.taken);
            if (!taken) {
                EXPECT_EQ(fast, Json::Value("untouched"));
                continue;
            }
            Json::Value expected;
            bool ok = false;
            try {
                ok = reader->parse(c.text.data(), c.text.data() + c.text.size(), &expected, nullptr);
            } catch (const std::exception&) {
            }
            ASSERT_TRUE(ok);
            EXPECT_TRUE(TestSupport::jsonTreeSame(fast, expected)) << fast.toStyledString() << expected.toStyledString();
        }
    }
}

// With failIfExtra only blanks may follow the document; what else follows is
// left to jsoncpp (which takes a trailing comment and refuses the rest).
TEST(JsonFastRead, FailIfExtraTakesOnlyBlanksAfterTheDocument)
{
    const std::vector<JsonFastReadCase> cases = {
        {"{\"a\": 1} \t\r\n", true}, {"[1, 2]", true},       {"{\"a\": 1} x", false},
        {"{\"a\": 1}}", false},      {"[1] // note", false}, {"1 2", false},
    };
    Utils::JsonFastReadSettings settings;
    settings.failIfExtra = true;
    for (const JsonFastReadCase& c : cases) {
        Json::Value fast;
        EXPECT_EQ(Utils::readJsonFast(c.text.data(), c.text.data() + c.text.size(), fast, settings), c.taken)
            << c.text;
    }
}
