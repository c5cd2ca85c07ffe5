// The rounds of a block's coded lanes: the lanes laid out on tracks that
// decode side by side, the rows of steps (portable, checked, and in one
// assembly block where the processor allows), and each round's symbols then
// written. Decides the order in which symbols are decoded, never their values.

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "KVTR/ArithmeticBlockInternal.h"
#include "KVTR/ArithmeticDecoder.h"
#include "KVTR/StreamTypes.h"

namespace KVTR {

namespace {

// The coded lanes as tracks of about the same number of symbols a point,
// each lane whole on one track (most symbols first, each to the track with
// fewest), the longest track first. The tracks decode side by side, one
// symbol of each in turn, so that their chains of symbols overlap in the
// processor while each track's position stays in registers. Within a round
// a track decodes its lanes one after the other, each for all the round's
// points, so that it takes up another lane's position only a few times a
// round.
constexpr size_t kTracks = 3;

// One symbol: its model's tables and the byte of its lane's symbols it goes
// to.
struct TrackStep {
    ModelHead* head;   // a model's (the start of its tables) or a run's
    uint8_t* out;      // a run's first
};

// A stretch of a round in which the first `active` tracks decode side by
// side without changing lanes: `rows` rows of `active` steps, one per track.
// At its start a track may take up a new lane.
struct Stretch {
    size_t first = 0;
    uint32_t rows = 0;
    uint32_t active = 0;
    Lane* enter[kTracks] = {};
};

struct Schedule {
    std::vector<Lane*> lanes;
    std::vector<TrackStep> steps;
    std::vector<Stretch> stretches;
    // The round shape the steps were built for: its point count and whether
    // it ends the node.
    uint32_t count = 0;
    bool tail = false;

    explicit Schedule(std::vector<Lane*> lanes) : lanes(std::move(lanes)) {}

    // The steps of a lane for the round of count points from first (the
    // stored order swaps pairs, all but an odd last point).
    static void laneSteps(Lane& lane, uint64_t first, uint32_t count, uint64_t pointCount,
                          std::vector<TrackStep>& out)
    {
        out.clear();
        const uint32_t record = 16 * lane.components;
        for (uint32_t q = 0; q < count; ++q) {
            const uint32_t row = uint32_t(storedPosition(first + q, pointCount) - first);
            uint8_t* const symbols = lane.symbols + row * record;
            for (uint32_t j = 0; j < lane.perPoint; ++j) {
                if (lane.run.count && j == lane.runFirst) {
                    out.push_back({&lane.run.head, symbols + lane.place[j]});
                    j += lane.run.count - 1;
                } else {
                    out.push_back({&lane.models[j]->smallTables()->head, symbols + lane.place[j]});
                }
            }
        }
    }

    // The steps of the round of count points from first; again when a
    // lane's run changed. The lanes (most steps first) fill the tracks one
    // after the other up to the same length (the longest lane's, or an equal
    // share of all steps), so that the tracks decode side by side to the
    // round's end: a lane that does not fit the rest of a track decodes its
    // first steps at the start of the next track and its last ones at the
    // end of this one, which it reaches only after them (no lane is longer
    // than a track).
    void build(uint64_t first, uint32_t count, uint64_t pointCount, bool runsChanged)
    {
        // Only the last round can hold an odd last point.
        const bool tail = first + count > (pointCount & ~uint64_t(1));
        if (count == this->count && tail == this->tail && !stretches.empty() && !runsChanged)
            return;
        this->count = count;
        this->tail = tail;
        std::vector<Lane*> byLength = lanes;
        std::stable_sort(byLength.begin(), byLength.end(), [](const Lane* x, const Lane* y) {
            return x->stepsPerPoint > y->stepsPerPoint;
        });
        size_t total = 0, longest = 0;
        for (const Lane* lane : byLength) {
            total += size_t(lane->stepsPerPoint) * count;
            longest = std::max(longest, size_t(lane->stepsPerPoint) * count);
        }
        const size_t length = std::max(longest, (total + kTracks - 1) / kTracks);
        std::vector<TrackStep> track[kTracks];
        // Where each lane (or its piece) starts on its track.
        std::vector<std::pair<size_t, Lane*>> starts[kTracks];
        std::vector<TrackStep> own;
        size_t t = 0;
        for (Lane* lane : byLength) {
            laneSteps(*lane, first, count, pointCount, own);
            if (own.empty())
                continue;
            if (track[t].size() == length)
                ++t;
            const size_t room = length - track[t].size();
            size_t from = own.size();
            if (own.size() > room) {
                // The last steps end this track, the first open the next.
                from = own.size() - room;
                starts[t].emplace_back(track[t].size(), lane);
                track[t].insert(track[t].end(), own.begin() + std::ptrdiff_t(from), own.end());
                ++t;
            }
            starts[t].emplace_back(track[t].size(), lane);
            track[t].insert(track[t].end(), own.begin(), own.begin() + std::ptrdiff_t(from));
        }
        std::vector<size_t> bounds;
        for (size_t t = 0; t < kTracks; ++t) {
            for (const auto& start : starts[t])
                bounds.push_back(start.first);
            bounds.push_back(track[t].size());
        }
        std::sort(bounds.begin(), bounds.end());
        bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
        steps.clear();
        stretches.clear();
        size_t next[kTracks] = {};
        for (size_t k = 0; k + 1 < bounds.size(); ++k) {
            const size_t at = bounds[k], end = bounds[k + 1];
            Stretch s;
            s.first = steps.size();
            s.rows = uint32_t(end - at);
            for (size_t t = 0; t < kTracks; ++t) {
                if (track[t].size() > at)
                    s.active = uint32_t(t + 1);
                if (next[t] < starts[t].size() && starts[t][next[t]].first == at)
                    s.enter[t] = starts[t][next[t]++].second;
            }
            for (size_t i = at; i < end; ++i)
                for (size_t t = 0; t < s.active; ++t)
                    steps.push_back(track[t][i]);
            stretches.push_back(s);
        }
    }
};

// One symbol of a track; the model's adaptation beyond the count is the
// caller's (see Lane::advance).
template <bool Checked, class Other>
inline __attribute__((always_inline)) void decodeModelStep(ModelHead& head, uint8_t* out, ArithmeticCursor& cursor,
                                                           Other&& other)
{
    SmallModelTables& m = reinterpret_cast<SmallModelTables&>(head);
    decodeSmallSymbolThen<Checked>(
        cursor, head,
        [&](uint32_t s, auto zero) {
            // Symbol 0 of a model that expects it leaves its byte as the
            // round's clearing left it (see Lane::clearSymbols).
            if constexpr (decltype(zero)::value) {
                ++m.counts[0];
            } else {
                *out = static_cast<uint8_t>(s);
                ++m.counts[size_t(s)];
            }
        },
        std::forward<Other>(other));
}

// A run that missed, or whose length falls to where it is renormalised,
// symbol by symbol from its start. Apart from the rows, which would
// otherwise keep fewer of the tracks' positions in registers; the position
// goes in and comes back in registers (value and length in one word), so
// that the rows need not hold it in memory for the call.
struct RunCursor {
    uint64_t valueLength;   // value in the low half
    const uint8_t* read;
};

template <bool Checked>
__attribute__((noinline, cold)) RunCursor decodeRunBySymbols(ZeroRun& run, uint8_t* out, uint64_t valueLength,
                                                             const uint8_t* read, const uint8_t* end)
{
    ArithmeticCursor cursor{uint32_t(valueLength), uint32_t(valueLength >> 32), read, end};
    constexpr uint32_t kLengthShift = 15;
    constexpr uint32_t kMinLength = 1u << 24;
    for (uint32_t i = 0; i < run.count; ++i) {
        SmallModelTables& m = *run.tables[i];
        const uint32_t zeroEnd = (cursor.length >> kLengthShift) * run.zeroEnd[i];
        if (cursor.value < zeroEnd) {
            cursor.length = zeroEnd;
            if (cursor.length < kMinLength)
                renormalise<Checked>(cursor);
            ++m.counts[0];
        } else {
            decodeModelStep<Checked>(m.head, out + i, cursor, NoOtherSteps());
        }
    }
    return {cursor.value | uint64_t(cursor.length) << 32, cursor.read};
}

// A lane's run of symbols (see ZeroRun).
template <bool Checked>
inline __attribute__((always_inline)) void decodeRunStep(ZeroRun& run, uint8_t* out, uint32_t& value,
                                                        uint32_t& length, const uint8_t*& read, const uint8_t* end)
{
    constexpr uint32_t kLengthShift = 15;
    constexpr uint32_t kMinLength = 1u << 24;
    const uint32_t count = run.count;
    // Entered at the run's first model, as the run's length chooses.
    uint32_t runLength = length;
    const uint32_t* const zero = run.zeroEnd + count;
    if (count > 12)
        __builtin_unreachable();
    switch (count) {
#define KVTR_ZERO_RUN_SYMBOL(k)                                                                                        \
    case k:                                                                                                            \
        runLength = (runLength >> kLengthShift) * zero[-k];                                                            \
        [[fallthrough]];
        KVTR_ZERO_RUN_SYMBOL(12)
        KVTR_ZERO_RUN_SYMBOL(11)
        KVTR_ZERO_RUN_SYMBOL(10)
        KVTR_ZERO_RUN_SYMBOL(9)
        KVTR_ZERO_RUN_SYMBOL(8)
        KVTR_ZERO_RUN_SYMBOL(7)
        KVTR_ZERO_RUN_SYMBOL(6)
        KVTR_ZERO_RUN_SYMBOL(5)
        KVTR_ZERO_RUN_SYMBOL(4)
        KVTR_ZERO_RUN_SYMBOL(3)
        KVTR_ZERO_RUN_SYMBOL(2)
        KVTR_ZERO_RUN_SYMBOL(1)
#undef KVTR_ZERO_RUN_SYMBOL
    default:
        break;
    }
    if (__builtin_expect(runLength >= kMinLength && value < runLength, 1)) {
        length = runLength;
        ++run.hits;
        return;
    }
    const RunCursor c = decodeRunBySymbols<Checked>(run, out, value | uint64_t(length) << 32, read, end);
    value = uint32_t(c.valueLength);
    length = uint32_t(c.valueLength >> 32);
    read = c.read;
}

template <bool Checked>
inline __attribute__((always_inline)) void decodeStep(const TrackStep& step, ArithmeticCursor& cursor)
{
    decodeModelStep<Checked>(*step.head, step.out, cursor, [&]() __attribute__((always_inline)) {
        decodeRunStep<Checked>(reinterpret_cast<ZeroRun&>(*step.head), step.out, cursor.value, cursor.length,
                               cursor.read, cursor.end);
    });
}

// Rows of one step per track, the first sizeof...(T) tracks side by side;
// no model's update falls due before the last row.
template <bool Checked, size_t... T>
inline __attribute__((always_inline)) void rowsOf(const TrackStep* p, uint32_t rows, ArithmeticCursor* cursor,
                                                  std::index_sequence<T...>)
{
    constexpr size_t kActive = sizeof...(T);
    ArithmeticCursor c[kActive] = {cursor[T]...};
    for (const TrackStep* const end = p + kActive * size_t(rows); p != end; p += kActive)
        (decodeStep<Checked>(p[T], c[T]), ...);
    ((cursor[T] = c[T]), ...);
}

// The rows kept apart from their callers and free of calls, so that the
// tracks' positions have the registers to themselves.
template <bool Checked, size_t... T>
__attribute__((noinline)) void decodeRows(const TrackStep* p, uint32_t rows, ArithmeticCursor* cursor,
                                          std::index_sequence<T...> tracks)
{
    rowsOf<Checked>(p, rows, cursor, tracks);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KVTR_ROWS_BMI 1
// One step of the unchecked rows on processors with the shifts, the
// leading-zero count and the byte-swapping load: decodeStep<false> in fewer
// instructions, which it must match symbol for symbol (decodeSmallSymbolThen
// stays the portable and the checked path, and the reference of this one).
// The track's value and length are the register variables v and l (the
// length zero-extended in its 64-bit register) and its read position lies
// in memory, which only renormalisation reads. The kinds are tested in the
// order of their frequency, the runs having taken most models that expect
// 0 (the search, two symbols, a run, a zero-likely model, a likely symbol),
// and the search runs on into renormalisation without a jump. The search's
// interval ends at the smaller of its end's product and the whole length
// (the bound behind the last symbol lies above every distribution value);
// renormalisation shifts the value and the next code bytes as one 64-bit
// word. A run step leaves with the zero flag set for decodeRunStep; every
// other path leaves it clear (a comparison above, or the read position
// advanced, never null).
// A macro: a register variable holds its register only where it is an
// operand of the asm statement itself.
#define KVTR_DECODE_STEP_BMI(v, l)                                                                                     \
    asm volatile(/* The model, the step and the kind. */                                                               \
                 "movq %c[at](%[p]), %[m]\n\t"                                                                         \
                 "movl %k[length], %k[step]\n\t"                                                                       \
                 "shrl $15, %k[step]\n\t"                                                                              \
                 "cmpb %[search], (%[m])\n\t"                                                                          \
                 "je 3f\n\t"                                                                                           \
                 "cmpb %[twoSymbols], (%[m])\n\t"                                                                      \
                 "jne 1f\n\t"                                                                                          \
                 /* Two symbols: selects, as the code decides. */                                                      \
                 "movzwl %c[dist]+2(%[m]), %k[h]\n\t"                                                                  \
                 "imull %k[step], %k[h]\n\t"                                                                           \
                 "xorl %%edx, %%edx\n\t"                                                                               \
                 "xorl %k[k], %k[k]\n\t"                                                                               \
                 "cmpl %k[h], %k[value]\n\t"                                                                           \
                 "cmovael %k[h], %%edx\n\t"                                                                            \
                 "cmovbl %k[h], %k[length]\n\t"                                                                        \
                 "setae %b[k]\n\t"                                                                                     \
                 "subl %%edx, %k[length]\n\t"                                                                          \
                 "subl %%edx, %k[value]\n\t"                                                                           \
                 "movq %c[at]+8(%[p]), %[t]\n\t"                                                                       \
                 "movb %b[k], (%[t])\n\t"                                                                              \
                 "addw $1, %c[counts](%[m],%[k],2)\n\t"                                                                \
                 "jmp 8f\n"                                                                                            \
                 "1:\n\t"                                                                                              \
                 "cmpb %[run], (%[m])\n\t"                                                                             \
                 "je 9f\n\t"                                                                                           \
                 "cmpb %[zeroLikely], (%[m])\n\t"                                                                      \
                 "jne 2f\n\t"                                                                                          \
                 /* Zero-likely: symbol 0 by one product. */                                                           \
                 "movzwl %c[dist]+2(%[m]), %k[h]\n\t"                                                                  \
                 "imull %k[step], %k[h]\n\t"                                                                           \
                 "cmpl %k[h], %k[value]\n\t"                                                                           \
                 "jae 3f\n\t"                                                                                          \
                 "movl %k[h], %k[length]\n\t"                                                                          \
                 "addw $1, %c[counts](%[m])\n\t"                                                                       \
                 "cmpl $0xFFFFFF, %k[length]\n\t"                                                                      \
                 "ja 9f\n\t"                                                                                           \
                 "jmp 8f\n"                                                                                            \
                 "2:\n\t"                                                                                              \
                 /* A likely symbol other than 0: its interval by two products. */                                     \
                 "movzbl %c[likely](%[m]), %k[k]\n\t"                                                                  \
                 "movzwl %c[dist](%[m],%[k],2), %%edx\n\t"                                                             \
                 "movzwl %c[dist]+2(%[m],%[k],2), %k[h]\n\t"                                                           \
                 "imulq %[step], %[h]\n\t"                                                                             \
                 "imull %k[step], %%edx\n\t"                                                                           \
                 "cmpq %[length], %[h]\n\t"                                                                            \
                 "cmovaq %[length], %[h]\n\t"                                                                          \
                 "subl %%edx, %k[h]\n\t"                                                                               \
                 "movl %k[value], %k[t]\n\t"                                                                           \
                 "subl %%edx, %k[t]\n\t"                                                                               \
                 "cmpl %k[h], %k[t]\n\t"                                                                               \
                 "jae 3f\n\t"                                                                                          \
                 "movl %k[t], %k[value]\n\t"                                                                           \
                 "movl %k[h], %k[length]\n\t"                                                                          \
                 "movq %c[at]+8(%[p]), %[t]\n\t"                                                                       \
                 "movb %b[k], (%[t])\n\t"                                                                              \
                 "addw $1, %c[counts](%[m],%[k],2)\n\t"                                                                \
                 "cmpl $0xFFFFFF, %k[length]\n\t"                                                                      \
                 "ja 9f\n\t"                                                                                           \
                 "jmp 8f\n"                                                                                            \
                 /* Bisection of the slot [k, k + t]. */                                                               \
                 "6:\n\t"                                                                                              \
                 "leaq 1(%[k],%[t]), %[t]\n"                                                                           \
                 "7:\n\t"                                                                                              \
                 "leaq (%[k],%[t]), %[h]\n\t"                                                                          \
                 "shrq $1, %[h]\n\t"                                                                                   \
                 "movzwl %c[dist](%[m],%[h],2), %%edx\n\t"                                                             \
                 "cmpl %%eax, %%edx\n\t"                                                                               \
                 "cmovaq %[h], %[t]\n\t"                                                                               \
                 "cmovbeq %[h], %[k]\n\t"                                                                              \
                 "leaq 1(%[k]), %[h]\n\t"                                                                              \
                 "cmpq %[t], %[h]\n\t"                                                                                 \
                 "jb 7b\n\t"                                                                                           \
                 "movzwl %c[dist](%[m],%[k],2), %%edx\n\t"                                                             \
                 "movzwl %c[dist]+2(%[m],%[k],2), %k[h]\n\t"                                                           \
                 "jmp 5f\n"                                                                                            \
                 /* The search: one division, one lookup, the pair of */                                               \
                 /* neighbours by a select, a wider slot by bisection. */                                              \
                 "3:\n\t"                                                                                              \
                 "movl %k[value], %%eax\n\t"                                                                           \
                 "xorl %%edx, %%edx\n\t"                                                                               \
                 "divl %k[step]\n\t"                                                                                   \
                 "movzbl %c[shift](%[m]), %k[t]\n\t"                                                                   \
                 "shrxl %k[t], %%eax, %k[t]\n\t"                                                                       \
                 "movzbl %c[lookup](%[m],%[t]), %k[k]\n\t"                                                             \
                 "movzbl %c[lookup]+1(%[m],%[t]), %k[t]\n\t"                                                           \
                 "subl %k[k], %k[t]\n\t"                                                                               \
                 "cmpl $1, %k[t]\n\t"                                                                                  \
                 "ja 6b\n\t"                                                                                           \
                 "movzwl %c[dist](%[m],%[k],2), %%edx\n\t"                                                             \
                 "movzwl %c[dist]+2(%[m],%[k],2), %k[h]\n\t"                                                           \
                 "movzwl %c[dist]+4(%[m],%[k],2), %k[t]\n\t"                                                           \
                 "cmpl %k[h], %%eax\n\t"                                                                               \
                 "cmovaeq %[h], %%rdx\n\t"                                                                             \
                 "cmovaeq %[t], %[h]\n\t"                                                                              \
                 "sbbq $-1, %[k]\n"                                                                                    \
                 /* The symbol k of [low, high) = [rdx, h). */                                                         \
                 "5:\n\t"                                                                                              \
                 "imulq %[step], %[h]\n\t"                                                                             \
                 "imull %k[step], %%edx\n\t"                                                                           \
                 "cmpq %[length], %[h]\n\t"                                                                            \
                 "cmovbq %[h], %[length]\n\t"                                                                          \
                 "subl %%edx, %k[length]\n\t"                                                                          \
                 "subl %%edx, %k[value]\n\t"                                                                           \
                 "movq %c[at]+8(%[p]), %[t]\n\t"                                                                       \
                 "movb %b[k], (%[t])\n\t"                                                                              \
                 "addw $1, %c[counts](%[m],%[k],2)\n"                                                                  \
                 /* Renormalisation. */                                                                                \
                 "8:\n\t"                                                                                              \
                 "lzcntl %k[length], %k[t]\n\t"                                                                        \
                 "andl $24, %k[t]\n\t"                                                                                 \
                 "movq %[read], %[h]\n\t"                                                                              \
                 "movbel 1(%[h]), %%edx\n\t"                                                                           \
                 "shlq $32, %q[value]\n\t"                                                                             \
                 "orq %%rdx, %q[value]\n\t"                                                                            \
                 "shlxq %[t], %q[value], %q[value]\n\t"                                                                \
                 "shrq $32, %q[value]\n\t"                                                                             \
                 "shlxl %k[t], %k[length], %k[length]\n\t"                                                             \
                 "shrl $3, %k[t]\n\t"                                                                                  \
                 "addq %[t], %[read]\n"                                                                                \
                 "9:"                                                                                                  \
                 : [value] "+r"(v), [length] "+r"(l), [read] "+m"(read), [m] "=&r"(m), [step] "=&r"(step),             \
                   [t] "=&r"(t), [k] "=&r"(k), [h] "=&r"(h), "=@ccz"(run)                                              \
                 : [p] "r"(p), [at] "i"(At * sizeof(TrackStep)),                                                       \
                   [dist] "i"(offsetof(SmallModelTables, distribution)),                                               \
                   [counts] "i"(offsetof(SmallModelTables, counts)), [lookup] "i"(offsetof(SmallModelTables, lookup)), \
                   [shift] "i"(offsetof(SmallModelTables, head.lookupShift)),                                          \
                   [likely] "i"(offsetof(SmallModelTables, head.likelySymbol)), [search] "i"(kSearchModel),            \
                   [zeroLikely] "i"(kZeroLikelyModel), [twoSymbols] "i"(kTwoSymbolModel), [run] "i"(kZeroRunStep)      \
                 : "rax", "rdx", "memory")

// At: the track, whose step is p[At]; each track's value and length in
// registers of their own, so that the rows keep them there from step to
// step.
template <size_t At>
inline __attribute__((always_inline)) void decodeStepBmi(const TrackStep* p, uint32_t& value, uint64_t& length,
                                                         const uint8_t*& read)
{
    static_assert(At < kTracks, "a register pair per track");
    uint64_t m, step, t, k, h;
    bool run;
    if constexpr (At == 0) {
        register uint32_t v asm("r8") = value;
        register uint64_t l asm("r9") = length;
        KVTR_DECODE_STEP_BMI(v, l);
        value = v;
        length = l;
    } else if constexpr (At == 1) {
        register uint32_t v asm("r10") = value;
        register uint64_t l asm("r11") = length;
        KVTR_DECODE_STEP_BMI(v, l);
        value = v;
        length = l;
    } else {
        register uint32_t v asm("r12") = value;
        register uint64_t l asm("r13") = length;
        KVTR_DECODE_STEP_BMI(v, l);
        value = v;
        length = l;
    }
    if (run) {
        uint32_t runLength = uint32_t(length);
        // Unchecked: the end of the code is never read.
        decodeRunStep<false>(*reinterpret_cast<ZeroRun*>(m), p[At].out, value, runLength, read, nullptr);
        length = runLength;
    }
}
#undef KVTR_DECODE_STEP_BMI

// The unchecked rows by decodeStepBmi.
template <size_t... T>
__attribute__((noinline, target("bmi2,lzcnt,movbe"))) void decodeRowsBmi(const TrackStep* p, uint32_t rows,
                                                                        ArithmeticCursor* cursor,
                                                                        std::index_sequence<T...>)
{
    constexpr size_t kActive = sizeof...(T);
    uint32_t value[kActive] = {cursor[T].value...};
    uint64_t length[kActive] = {cursor[T].length...};
    const uint8_t* read[kActive] = {cursor[T].read...};
    for (const TrackStep* const end = p + kActive * size_t(rows); p != end; p += kActive)
        (decodeStepBmi<T>(p, value[T], length[T], read[T]), ...);
    ((cursor[T].value = value[T], cursor[T].length = uint32_t(length[T]), cursor[T].read = read[T]), ...);
}

bool processorHasBmi()
{
    static const bool has = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        // Leading-zero count: extended leaf, ECX bit 5; byte-swapping load:
        // leaf 1, ECX bit 22.
        if (!__get_cpuid(0x80000001u, &a, &b, &c, &d) || !(c & (1u << 5)))
            return false;
        if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & (1u << 22)))
            return false;
        return __builtin_cpu_supports("bmi2") != 0;
    }();
    return has;
}
#endif

template <bool Checked, size_t Active>
void decodeRowsOf(uint32_t active, bool bmi, const TrackStep* p, uint32_t rows, ArithmeticCursor* cursor)
{
    if (active == Active) {
#ifdef KVTR_ROWS_BMI
        if (!Checked && bmi)
            return decodeRowsBmi(p, rows, cursor, std::make_index_sequence<Active>());
#else
        (void)bmi;
#endif
        return decodeRows<Checked>(p, rows, cursor, std::make_index_sequence<Active>());
    }
    if constexpr (Active > 1)
        decodeRowsOf<Checked, Active - 1>(active, bmi, p, rows, cursor);
}

// The symbols of one round as the schedule lays them out.
template <bool Checked>
void decodeRound(const Schedule& schedule)
{
#ifdef KVTR_ROWS_BMI
    const bool bmi = processorExtensionsAllowed() && processorHasBmi();
#else
    const bool bmi = false;
#endif
    ArithmeticCursor cursor[kTracks];
    Lane* held[kTracks] = {};
    for (const Stretch& s : schedule.stretches) {
        // A track leaves its lane where it takes up another or ends; every
        // lane left is kept before any is taken up, as a lane may go on on
        // another track in the same row.
        for (size_t t = 0; t < kTracks; ++t)
            if (held[t] && (s.enter[t] || t >= s.active)) {
                held[t]->cursor = cursor[t];
                held[t] = nullptr;
            }
        for (size_t t = 0; t < kTracks; ++t)
            if (s.enter[t]) {
                held[t] = s.enter[t];
                cursor[t] = held[t]->cursor;
            }
        const TrackStep* p = schedule.steps.data() + s.first;
        // Rows up to the first after which a model's update is due (its
        // next symbol lies a row further on at the earliest), then the
        // updates.
        for (uint32_t left = s.rows; left > 0;) {
            uint64_t rows = left;
            for (size_t t = 0; t < s.active; ++t)
                rows = std::min(rows, held[t]->stepsBeforeUpdate());
            decodeRowsOf<Checked, kTracks>(s.active, bmi, p, uint32_t(rows), cursor);
            p += size_t(rows) * s.active;
            left -= uint32_t(rows);
            for (size_t t = 0; t < s.active; ++t)
                held[t]->advance(rows);
        }
    }
    for (size_t t = 0; t < kTracks; ++t)
        if (held[t])
            held[t]->cursor = cursor[t];
}

// True when every coded lane has more than four bytes of code behind the
// points [first, first + count) however they decode (two bytes a symbol at
// most), so that their symbols need no test for the end of the code, and
// its code value lies below its length (always so for sound code, see
// decodeSmallSymbol).
bool codeAhead(const std::vector<Lane*>& lanes, uint32_t count)
{
    for (const Lane* lane : lanes)
        if (lane->cursor.end - lane->cursor.read <= 4 + 2 * std::ptrdiff_t(count) * std::ptrdiff_t(lane->perPoint) ||
            lane->cursor.value >= lane->cursor.length)
            return false;
    return true;
}

} // namespace

void decodeRounds(const std::vector<Lane*>& coded, const std::vector<Lane*>& lanes, uint64_t points, uint32_t stride,
                  uint8_t* output, const std::atomic<bool>* stop, uint64_t* round)
{
    Schedule schedule(coded);
    for (uint64_t at = 0; at < points; at += kRoundPoints) {
        if (stop && stop->load(std::memory_order_relaxed))
            return;
        if (round)
            *round = at;
        const uint32_t count = uint32_t(std::min<uint64_t>(kRoundPoints, points - at));
        bool runsChanged = false;
        for (Lane* lane : coded)
            runsChanged = lane->chooseRun() || runsChanged;
        schedule.build(at, count, points, runsChanged);
        for (Lane* lane : coded)
            lane->clearSymbols(count);
        if (codeAhead(coded, count))
            decodeRound<false>(schedule);
        else
            decodeRound<true>(schedule);
        for (Lane* lane : lanes)
            lane->write(at, count, output, stride);
    }
}

} // namespace KVTR
