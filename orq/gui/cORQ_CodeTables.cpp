#include "cORQ_CodeTables.h"

#include <algorithm>
#include <vector>

namespace ORQ_CodeTables {

namespace {

// Excluded words beyond the base conditions (all of them for 12 and 14
// segments).
const int32_t kExcluded12[] = {141, 149, 153, 165, 169, 177, 189, 275, 281, 291, 297, 315, 441, 693, 819};
const int32_t kExcluded14[] = {269, 277, 281, 293, 297, 305, 317, 325, 329, 337, 349, 353, 365, 373, 377, 531,
                               537, 547, 553, 561, 571, 579, 585, 593, 603, 619, 627, 633, 785, 825, 857, 873,
                               881, 1093, 1111, 1127, 1139, 1141, 1333, 1365, 1381, 1587, 1619, 2349, 2381, 2405};
// The 20-segment table agrees with the base conditions up to number 258; the
// first excluded word (2061) would be number 259.
constexpr int kKnown20 = 258;

uint32_t rotateRight(uint32_t w, int n, int k)
{
    const uint32_t mask = (n == 32) ? 0xFFFFFFFFu : ((1u << n) - 1u);
    if (k == 0)
        return w & mask;
    return ((w >> k) | (w << (n - k))) & mask;
}

int longestCyclicZeroRun(uint32_t w, int n)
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

std::vector<int32_t> buildTable(int n, const int32_t* excluded, size_t excludedCount, int limit)
{
    std::vector<int32_t> table;
    const uint32_t end = 1u << n;
    for (uint32_t w = 1; w < end && int(table.size()) < limit; ++w) {
        if (!MeetsBaseConditions(w, n))
            continue;
        if (std::find(excluded, excluded + excludedCount, int32_t(w)) != excluded + excludedCount)
            continue;
        table.push_back(int32_t(w));
    }
    return table;
}

const std::vector<int32_t>& table(int bitCount)
{
    static const std::vector<int32_t> t12 = buildTable(12, kExcluded12, std::size(kExcluded12), 1 << 12);
    static const std::vector<int32_t> t14 = buildTable(14, kExcluded14, std::size(kExcluded14), 1 << 14);
    static const std::vector<int32_t> t20 = buildTable(20, nullptr, 0, kKnown20);
    static const std::vector<int32_t> none;
    switch (bitCount) {
    case 12: return t12;
    case 14: return t14;
    case 20: return t20;
    default: return none;
    }
}

} // namespace

bool MeetsBaseConditions(uint32_t word, int n)
{
    if (n < 2 || n > 31 || word >= (1u << n))
        return false;
    for (int k = 1; k < n; ++k)
        if (rotateRight(word, n, k) < word)
            return false;
    if (__builtin_popcount(word) % 2 != 0)
        return false;
    if (word == 0)
        return false;
    return longestCyclicZeroRun(word, n) <= n / 2 - 1;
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

int KnownSize(int bitCount) { return int(table(bitCount).size()); }

int MaxUsableNumber(int bitCount)
{
    switch (bitCount) {
    case 12: return 147;
    case 14: return 516;
    case 20: return kKnown20;
    default: return 0;
    }
}

int32_t CodeWord(int bitCount, int number)
{
    const std::vector<int32_t>& t = table(bitCount);
    if (number < 1 || number > int(t.size()))
        return -1;
    return t[size_t(number - 1)];
}

} // namespace ORQ_CodeTables
