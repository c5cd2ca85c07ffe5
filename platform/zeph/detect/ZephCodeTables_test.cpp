#include "detect/ZephCodeTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <vector>

using namespace zeph::codes;

namespace {

// The words of conditions 1 to 3 alone, in ascending order.
std::vector<int32_t> baseWords(int n, size_t limit)
{
    std::vector<int32_t> words;
    for (uint32_t w = 1; w < (1u << n) && words.size() < limit; ++w)
        if (MeetsBaseConditions(w, n))
            words.push_back(int32_t(w));
    return words;
}

// The exclusion rule: longest zero run exactly n/2-2 and some zero run of that
// length framed by single set bits (0 1 [zeros] 1 0, cyclically).
bool ruleExcluded(uint32_t w, int n)
{
    const int L = n / 2 - 2;
    int longest = 0, run = 0;
    for (int i = 0; i < 2 * n; ++i) {
        run = ((w >> (i % n)) & 1u) ? 0 : std::min(run + 1, n);
        longest = std::max(longest, run);
    }
    if (longest != L)
        return false;
    for (int s = 0; s < n; ++s) {
        std::vector<int> pattern{0, 1};
        pattern.insert(pattern.end(), size_t(L), 0);
        pattern.push_back(1);
        pattern.push_back(0);
        bool match = true;
        for (size_t j = 0; j < pattern.size() && match; ++j)
            match = int((w >> ((s + j) % n)) & 1u) == pattern[j];
        if (match)
            return true;
    }
    return false;
}

struct KindCase { int bits; int base; int size; int32_t first; int32_t last; int exact; int ruleCount; };

class CodeTableKind : public ::testing::TestWithParam<KindCase> {};

TEST_P(CodeTableKind, FullTableFollowsTheRules)
{
    const KindCase c = GetParam();
    const std::vector<int32_t> base = baseWords(c.bits, 1u << c.bits);
    EXPECT_EQ(int(base.size()), c.base);
    ASSERT_EQ(KnownSize(c.bits), c.size);
    EXPECT_EQ(NominalSize(c.bits), c.size);
    EXPECT_EQ(CodeWord(c.bits, 1), c.first);
    EXPECT_EQ(CodeWord(c.bits, c.size), c.last);
    EXPECT_EQ(c.last, (1 << c.bits) - 1);  // the full ring
    // Table words are ascending base words; the rule's words are all excluded.
    int rule = 0;
    for (int32_t w : base)
        rule += ruleExcluded(uint32_t(w), c.bits);
    EXPECT_EQ(rule, c.ruleCount);
    std::vector<int32_t> table;
    for (int k = 1; k <= c.size; ++k)
        table.push_back(CodeWord(c.bits, k));
    for (size_t i = 0; i < table.size(); ++i) {
        EXPECT_TRUE(MeetsBaseConditions(uint32_t(table[i]), c.bits)) << table[i];
        EXPECT_FALSE(ruleExcluded(uint32_t(table[i]), c.bits)) << table[i];
        if (i) {
            EXPECT_LT(table[i - 1], table[i]);
        }
    }
    // The early numbers need no exclusion list.
    for (int k = 1; k <= c.exact; ++k)
        EXPECT_EQ(CodeWord(c.bits, k), base[size_t(k - 1)]) << k;
    EXPECT_EQ(CodeWord(c.bits, 0), -1);
    EXPECT_EQ(CodeWord(c.bits, c.size + 1), -1);
    // Every word reads back as its number in any rotation.
    for (int k = 1; k <= c.size; ++k) {
        const uint32_t w = uint32_t(CodeWord(c.bits, k));
        const uint32_t turned = ((w << 5) | (w >> (c.bits - 5))) & ((1u << c.bits) - 1u);
        ASSERT_EQ(NumberOfRing(c.bits, turned), k) << k;
    }
    // Every word of the kind, in every rotation, reads as the number whose
    // word it turns into, and any other as none.
    std::map<uint32_t, int> numberOf;
    for (int k = 1; k <= c.size; ++k)
        numberOf[uint32_t(CodeWord(c.bits, k))] = k;
    const uint32_t all = (1u << c.bits) - 1u;
    for (uint32_t w = 0; w <= all; ++w) {
        int expected = 0;
        for (int t = 0; t < c.bits && !expected; ++t) {
            const uint32_t turned = t ? ((w >> t) | (w << (c.bits - t))) & all : w;
            const auto it = numberOf.find(turned);
            if (it != numberOf.end())
                expected = it->second;
        }
        ASSERT_EQ(NumberOfRing(c.bits, w), expected) << w;
    }
    EXPECT_EQ(NumberOfRing(c.bits, all + 1), 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, CodeTableKind,
                         ::testing::Values(KindCase{12, 163, 148, 65, 4095, 18, 7},
                                           KindCase{14, 563, 517, 129, 16383, 34, 15}));

TEST(CodeTables, TwelveSegmentsNumberNineteenSkipsAnExcludedWord)
{
    EXPECT_EQ(CodeWord(12, 19), 147);
    EXPECT_EQ(CodeWord(12, 2), 71);
    EXPECT_EQ(MaxUsableNumber(12), 147);
    EXPECT_EQ(MaxUsableNumber(14), 516);
}

TEST(CodeTables, TwentySegmentsExactUpTo650AndRefusedBeyond)
{
    // Up to 4203 the words follow from the rules, the exclusion rule and the
    // listed further exclusions; 650 numbers lie below.
    const int32_t further[] = {4115, 4121, 4131, 4137, 4145, 4155, 4163, 4169, 4177, 4187, 4193, 4203};
    std::vector<int32_t> expected;
    for (uint32_t w = 1; w <= 4203; ++w)
        if (MeetsBaseConditions(w, 20) && !ruleExcluded(w, 20) && std::find(std::begin(further), std::end(further), int32_t(w)) == std::end(further))
            expected.push_back(int32_t(w));
    ASSERT_EQ(expected.size(), 650u);
    ASSERT_EQ(KnownSize(20), 650);
    for (int k = 1; k <= 650; ++k)
        ASSERT_EQ(CodeWord(20, k), expected[size_t(k - 1)]) << k;
    const std::vector<int32_t> base = baseWords(20, 260);
    for (int k = 1; k <= 258; ++k)
        ASSERT_EQ(CodeWord(20, k), base[size_t(k - 1)]) << k;
    EXPECT_EQ(CodeWord(20, 1), 1025);
    EXPECT_EQ(CodeWord(20, 5), 1043);
    EXPECT_EQ(base[258], 2061);  // the first excluded word
    EXPECT_TRUE(ruleExcluded(2061, 20));
    EXPECT_EQ(CodeWord(20, 259), 2067);
    EXPECT_EQ(CodeWord(20, 650), 4199);
    EXPECT_EQ(NumberOfRing(20, 2061), 0);  // excluded words are no code
    EXPECT_EQ(NumberOfRing(20, 4115), 0);
    EXPECT_EQ(NumberOfRing(20, 4205), 0);  // beyond the known table
    EXPECT_EQ(CodeWord(20, 651), -1);
    EXPECT_EQ(CodeWord(20, 24794), -1);
    EXPECT_EQ(NominalSize(20), 24794);
    EXPECT_EQ(MaxUsableNumber(20), 650);
}

TEST(CodeTables, OpposedPairIsNumberOneAndOtherCountsHaveNoTable)
{
    EXPECT_EQ(CodeWord(12, 1), (1 << 0) | (1 << 6));
    EXPECT_EQ(CodeWord(14, 1), (1 << 0) | (1 << 7));
    EXPECT_EQ(CodeWord(20, 1), (1 << 0) | (1 << 10));
    for (int bits : {0, 8, 13, 16, 32, -1}) {
        EXPECT_EQ(CodeWord(bits, 1), -1);
        EXPECT_EQ(KnownSize(bits), 0);
        EXPECT_FALSE(IsKnownKind(bits));
    }
}

} // namespace
