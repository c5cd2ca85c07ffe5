#include "detect/ZephCodeTables.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace zeph {
namespace codes {

namespace {

// Excluded words beyond the base conditions (all of them for 12 and 14
// segments; for 20 segments those up to 4203 that the exclusion rule does
// not give).
const int32_t kCodeExcluded12[] = {141, 149, 153, 165, 169, 177, 189, 275, 281, 291, 297, 315, 441, 693, 819};
const int32_t kCodeExcluded14[] = {269, 277, 281, 293, 297, 305, 317, 325, 329, 337, 349, 353, 365, 373, 377, 531,
                                   537, 547, 553, 561, 571, 579, 585, 593, 603, 619, 627, 633, 785, 825, 857, 873,
                                   881, 1093, 1111, 1127, 1139, 1141, 1333, 1365, 1381, 1587, 1619, 2349, 2381, 2405};
const int32_t kCodeExcluded20[] = {4115, 4121, 4131, 4137, 4145, 4155, 4163, 4169, 4177, 4187, 4193, 4203};
// Words of 20 segments are known up to this one (the last listed exclusion):
// numbers 1 to 650.
constexpr uint32_t kCodeLastKnownWord20 = 4203;

uint32_t codeRotateRight(uint32_t w, int n, int k)
{
    const uint32_t mask = (1u << n) - 1u;
    if (k == 0)
        return w & mask;
    return ((w >> k) | (w << (n - k))) & mask;
}

int codeLongestZeroRun(uint32_t w, int n)
{
    if (w == 0)
        return n;
    int best = 0, run = 0;
    // Two passes around the ring catch a run that wraps from bit n-1 to bit 0.
    for (int i = 0; i < 2 * n; ++i) {
        if ((w >> (i % n)) & 1u) {
            run = 0;
        } else {
            run = std::min(run + 1, n);
            best = std::max(best, run);
        }
    }
    return best;
}

// The exclusion rule: the longest zero run is exactly n/2 - 2 and some zero
// run of that length is framed by single set bits (0 1 [zeros] 1 0,
// cyclically).
bool codeRuleExcluded(uint32_t w, int n)
{
    const int len = n / 2 - 2;
    if (codeLongestZeroRun(w, n) != len)
        return false;
    auto bit = [&](int i) { return (w >> (i % n)) & 1u; };
    for (int s = 0; s < n; ++s) {
        if (bit(s) != 0 || bit(s + 1) != 1 || bit(s + len + 2) != 1 || bit(s + len + 3) != 0)
            continue;
        bool zeros = true;
        for (int j = 0; j < len && zeros; ++j)
            zeros = bit(s + 2 + j) == 0;
        if (zeros)
            return true;
    }
    return false;
}

std::vector<int32_t> codeBuildTable(int n, const int32_t* excluded, size_t excludedCount, bool rule, uint32_t last)
{
    std::vector<int32_t> table;
    for (uint32_t w = 1; w <= last; ++w) {
        if (!MeetsBaseConditions(w, n))
            continue;
        if (rule && codeRuleExcluded(w, n))
            continue;
        if (std::find(excluded, excluded + excludedCount, int32_t(w)) != excluded + excludedCount)
            continue;
        table.push_back(int32_t(w));
    }
    return table;
}

const std::vector<int32_t>& codeTable(int bitCount)
{
    // The 12- and 14-segment lists hold every exclusion, the rule's words too.
    static const std::vector<int32_t> t12 =
        codeBuildTable(12, kCodeExcluded12, std::size(kCodeExcluded12), false, (1u << 12) - 1);
    static const std::vector<int32_t> t14 =
        codeBuildTable(14, kCodeExcluded14, std::size(kCodeExcluded14), false, (1u << 14) - 1);
    static const std::vector<int32_t> t20 =
        codeBuildTable(20, kCodeExcluded20, std::size(kCodeExcluded20), true, kCodeLastKnownWord20);
    static const std::vector<int32_t> none;
    switch (bitCount) {
    case 12: return t12;
    case 14: return t14;
    case 20: return t20;
    default: return none;
    }
}

// The number of a ring's word: its smallest rotation's place in the table
// (0 for none).
int codeNumberSearched(int bitCount, uint32_t word)
{
    const std::vector<int32_t>& t = codeTable(bitCount);
    const int32_t key = int32_t(SmallestRotation(word, bitCount));
    auto it = std::lower_bound(t.begin(), t.end(), key);
    if (it == t.end() || *it != key)
        return 0;
    return int(it - t.begin()) + 1;
}

// Every word's number, by the word (each of a table word's turns holds its
// number, every other word none): the detector asks for the number of most
// rings it reads, and of their rivals.
std::vector<int16_t> codeBuildNumbers(int bitCount)
{
    std::vector<int16_t> numbers(size_t(1) << bitCount, 0);
    const std::vector<int32_t>& t = codeTable(bitCount);
    for (size_t k = 0; k < t.size(); ++k)
        for (int turn = 0; turn < bitCount; ++turn)
            numbers[codeRotateRight(uint32_t(t[k]), bitCount, turn)] = int16_t(k + 1);
    return numbers;
}

} // namespace

bool MeetsBaseConditions(uint32_t word, int n)
{
    if (n < 2 || n > 31 || word >= (1u << n) || word == 0)
        return false;
    for (int k = 1; k < n; ++k)
        if (codeRotateRight(word, n, k) < word)
            return false;
    if (__builtin_popcount(word) % 2 != 0)
        return false;
    return codeLongestZeroRun(word, n) <= n / 2 - 1;
}

uint32_t SmallestRotation(uint32_t word, int n)
{
    if (n < 1 || n > 31)
        return word;
    uint32_t best = word & ((1u << n) - 1u);
    for (int k = 1; k < n; ++k)
        best = std::min(best, codeRotateRight(word, n, k));
    return best;
}

bool IsKnownKind(int bitCount) { return bitCount == 12 || bitCount == 14 || bitCount == 20; }

int NominalSize(int bitCount)
{
    switch (bitCount) {
    case 12: return 148;
    case 14: return 517;
    case 20: return 24794;
    default: return 0;
    }
}

void RingRadii(int bitCount, double* inner, double* outer)
{
    *inner = bitCount == 20 ? 2.5 : 2.0;
    *outer = bitCount == 20 ? 4.0 : 3.0;
}

int KnownSize(int bitCount) { return int(codeTable(bitCount).size()); }

int MaxUsableNumber(int bitCount)
{
    switch (bitCount) {
    case 12: return 147;
    case 14: return 516;
    case 20: return KnownSize(20);
    default: return 0;
    }
}

int32_t CodeWord(int bitCount, int number)
{
    const std::vector<int32_t>& t = codeTable(bitCount);
    if (number < 1 || number > int(t.size()))
        return -1;
    return t[size_t(number - 1)];
}

int NumberOfRing(int bitCount, uint32_t word)
{
    if (!IsKnownKind(bitCount) || word >= (1u << bitCount))
        return 0;
    // Every word of the short kinds (numbers up to 517) in one table of
    // 4096 or 16384; the 20-segment kind's million words are searched.
    if (bitCount == 12) {
        static const std::vector<int16_t> n12 = codeBuildNumbers(12);
        return n12[word];
    }
    if (bitCount == 14) {
        static const std::vector<int16_t> n14 = codeBuildNumbers(14);
        return n14[word];
    }
    return codeNumberSearched(bitCount, word);
}

} // namespace codes
} // namespace zeph
