#include "LayerBase/SplitToSet.h"

#include <gtest/gtest.h>

namespace {

TEST(SplitToSet, Pieces)
{
    const struct {
        const char* text;
        const char* delimiters;
        std::set<std::string> expected;
    } cases[] = {
        {"a,b,,a", ",", {"a", "b"}},
        {",x,", ",", {"x"}},
        {"", ",", {}},
        {",,,", ",", {}},
        {"a, b", ",", {"a", " b"}},
        {"a;b,c", ",;", {"a", "b", "c"}},
        {"ab", "", {"ab"}},
    };
    for (const auto& c : cases) {
        std::set<std::string> out;
        Utils::splitToSet(c.text, c.delimiters, out);
        EXPECT_EQ(out, c.expected) << "'" << c.text << "'";
    }
}

TEST(SplitToSet, KeepsWhatTheSetHeld)
{
    std::set<std::string> out{"old"};
    Utils::splitToSet("new", ",", out);
    EXPECT_EQ(out, (std::set<std::string>{"new", "old"}));
}

} // namespace
