#pragma once

// Adaptive multi-symbol arithmetic decoding: a 32-bit code interval, 15-bit
// model resolution, byte-wise renormalisation below 2^24 and periodic model
// updates with a growing cycle. Every rounding and update point is part of the
// stored format.

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <type_traits>

namespace KVTR {

// A broken contract of the models or the decoder. Reported (twice, as the
// format's decoders always did) and thrown; the block decoders catch it and
// fail the block instead of ending the process.
class ArithmeticCodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] void AC_Error(const char* message);

class AdaptiveModel;
struct ArithmeticCursor;

// How a model's next symbol is best found (see decodeSymbol).
// kLikelyModel: another symbol than 0 holds at least three quarters of the
// distribution (models of up to 256 symbols only).
enum ModelKind : uint8_t { kSearchModel = 0, kZeroLikelyModel = 1, kTwoSymbolModel = 2, kLikelyModel = 3 };

// The state a decoding step reads and changes, at the start of a model's
// block of tables.
struct ModelHead {
    uint8_t kind = kSearchModel;
    uint8_t lookupShift = 0;
    uint8_t likelySymbol = 0;   // for kLikelyModel
    uint32_t symbolsUntilUpdate = 0;
};

// The block of a model of at most 256 symbols (all models of the point
// blocks): every table at a fixed place, so that a decoder running many
// models reaches all of a model's state from one pointer.
// distribution: n entries and two behind them (2^15), so that the two
// entries after any symbol can be read without a test; counts: n entries.
// lookup: entry t holds the last symbol whose distribution value lies below
// t << lookupShift, up to 1024 slots; the entries behind the last slot hold
// the last symbol and cover every scaled value of sound code (below
// 2^15 + 64), the slack behind them takes the update's 8- and 16-byte stores.
struct SmallModelTables {
    ModelHead head;
    uint16_t distribution[258];
    uint16_t counts[256];
    uint8_t lookup[1024 + 16];
};

// SmallAlphabet: the model has at most 256 symbols (all models of the point
// blocks), whose lookup entries are single bytes.
// Count false leaves the model's adaptation to the caller, who adds the
// symbol with countDue and makes a due update before the model's next
// symbol.
// Checked false leaves out the test for the end of the code: for a caller
// who knows that more than four bytes remain behind every symbol it decodes
// (a symbol takes at most two, renormalisation reads four ahead).
template <bool SmallAlphabet, bool Count = true, bool Checked = true>
uint32_t decodeSymbol(ArithmeticCursor& cursor, AdaptiveModel& model);
template <bool SmallAlphabet, bool Checked>
uint32_t decodeBySearch(ArithmeticCursor& cursor, const AdaptiveModel& model, uint32_t whole, uint32_t step);

class AdaptiveModel {
public:
    AdaptiveModel() = default;
    AdaptiveModel(const AdaptiveModel&) = delete;
    AdaptiveModel& operator=(const AdaptiveModel&) = delete;

    void setAlphabet(uint32_t symbols);
    void reset();
    void update();
    // Adapts the model to one more occurrence of the symbol (every decode and
    // encode step ends with it).
    void countSymbol(uint32_t symbol)
    {
        ++counts_[symbol];
        if (--head_->symbolsUntilUpdate == 0)
            update();
    }
    // countSymbol without the update: true when it is due.
    bool countDue(uint32_t symbol)
    {
        ++counts_[symbol];
        return --head_->symbolsUntilUpdate == 0;
    }
    uint32_t lastSymbol() const { return lastSymbol_; }
    // Symbol 0 holds at least three quarters of the distribution.
    bool zeroLikely() const { return head_->kind == kZeroLikelyModel; }

    uint32_t symbolCount() const { return symbolCount_; }
    uint32_t tableSize() const { return tableSize_; }
    uint32_t tableShift() const { return tableShift_; }
    uint32_t updateCycle() const { return updateCycle_; }
    uint32_t symbolsUntilUpdate() const { return head_->symbolsUntilUpdate; }
    uint32_t totalCount() const { return totalCount_; }
    uint16_t* counts() { return counts_; }
    const uint16_t* distribution() const { return distribution_; }
    // The block of a model of at most 256 symbols; null for wider ones.
    SmallModelTables* smallTables() { return small_; }

private:
    // Distribution and symbol lookup from the counts (update steps 2 to 4).
    template <class Entry>
    void fill(Entry* lookup);
    // The same for a model's block (up to 256 symbols), eight symbols and
    // sixteen slots at a time where the processor has the vectors.
    void fillSmall();
    // Every count halved (rounding up) and the total taken again.
    void halveCounts();
    template <bool SmallAlphabet, bool Count, bool Checked>
    friend uint32_t decodeSymbol(ArithmeticCursor& cursor, AdaptiveModel& model);
    template <bool SmallAlphabet, bool Checked>
    friend uint32_t decodeBySearch(ArithmeticCursor& cursor, const AdaptiveModel& model, uint32_t whole,
                                   uint32_t step);
    // 16 bits hold every value (distribution values reach 2^15; a count
    // stays below 2^15 plus one update cycle), which keeps the models that
    // one block decodes at once within the first-level cache.
    // Up to 256 symbols one SmallModelTables; else the head, the
    // distribution (n + 2 entries), the counts and 16-bit lookup entries.
    std::unique_ptr<uint8_t[]> storage_;
    ModelHead unset_;
    ModelHead* head_ = &unset_;
    SmallModelTables* small_ = nullptr;
    uint16_t* distribution_ = nullptr;
    uint16_t* counts_ = nullptr;
    // The symbol search: entry t holds the last symbol whose distribution
    // value lies below t << lookupShift, so that one scaled code value
    // mostly names its symbol at once (a few slots per symbol); the
    // reported table size and shift are the format's. Bytes for alphabets
    // of up to 256 symbols, else 16-bit entries.
    uint8_t* lookup8_ = nullptr;
    uint16_t* lookup16_ = nullptr;
    uint32_t lookupSize_ = 0;
    uint32_t totalCount_ = 0;
    uint32_t updateCycle_ = 0;
    uint32_t symbolCount_ = 0;
    uint32_t lastSymbol_ = 0;
    uint32_t tableSize_ = 0;
    uint32_t tableShift_ = 0;
};

// The decoding position in one code buffer, held apart from the decoder so
// that a caller running several streams at once keeps it in registers.
struct ArithmeticCursor {
    uint32_t value = 0;
    uint32_t length = 0;
    const uint8_t* read = nullptr;   // the last byte taken into value
    const uint8_t* end = nullptr;    // one behind the code buffer
};

class ArithmeticDecoder {
public:
    ArithmeticDecoder() = default;
    ArithmeticDecoder(const ArithmeticDecoder&) = delete;
    ArithmeticDecoder& operator=(const ArithmeticDecoder&) = delete;

    // A caller's buffer is borrowed until stopDecoder; without data the
    // decoder keeps a buffer of its own.
    void setBuffer(uint32_t size, const uint8_t* data);
    void startDecoder();
    inline uint32_t decode(AdaptiveModel& model);
    void stopDecoder();

    uint32_t mode() const { return mode_; }

    // The position after startDecoder, for decodeSymbol; a caller that
    // decodes through it hands it back with setCursor before stopDecoder.
    ArithmeticCursor cursor() const { return {value_, length_, readPosition_, codeBuffer_ + bufferSize_}; }
    void setCursor(const ArithmeticCursor& c)
    {
        value_ = c.value;
        length_ = c.length;
        readPosition_ = c.read;
    }

private:
    const uint8_t* codeBuffer_ = nullptr;
    std::unique_ptr<uint8_t[]> ownBuffer_;
    const uint8_t* readPosition_ = nullptr;
    uint32_t value_ = 0;
    uint32_t length_ = 0;
    uint32_t bufferSize_ = 0;
    uint32_t mode_ = 0;
};

// Renormalisation after a symbol: the interval never shrinks below 2^9
// (every symbol keeps at least one step of length >> 15), so it takes 0, 1
// or 2 bytes: shifted in from the next four together while four bytes
// remain, one by one (zeros past the end) after.
template <bool Checked>
inline __attribute__((always_inline)) void renormalise(ArithmeticCursor& c)
{
    if (!Checked || c.end - c.read > 4) {
        const uint32_t shift = uint32_t(__builtin_clz(c.length)) & 24u;
        uint32_t next;
        std::memcpy(&next, c.read + 1, 4);
        next = __builtin_bswap32(next);
        c.value = uint32_t(((uint64_t(c.value) << 32 | next) << shift) >> 32);
        c.length <<= shift;
        c.read += shift >> 3;
    } else {
        while (c.length < (1u << 24)) {
            c.value <<= 8;
            if (c.end - c.read > 1)
                c.value |= *++c.read;
            c.length <<= 8;
        }
    }
}

// The symbol among [s, n) whose interval holds the scaled value dv, by
// bisection of the distribution (a lookup slot that spans several symbols).
template <class Index>
inline Index bisectSymbol(const uint16_t* distribution, Index s, Index n, uint32_t dv)
{
    while (n > s + 1) {
        const Index mid = (s + n) >> 1;
        if (distribution[mid] > dv)
            n = mid;
        else
            s = mid;
    }
    return s;
}

// The length of the interval [low, high) of the distribution that starts
// at x = low * step: its width times the step, but for the last symbol (the
// bound behind it, 0xFFFF, lies above every distribution value), which
// takes the rest of the length. The width is taken before the product and
// the last symbol's length alongside it, so that the new length follows
// the symbol's bounds by a subtraction, a product and a select.
inline __attribute__((always_inline)) uint32_t intervalLength(uint64_t low, uint64_t high, uint32_t x,
                                                              uint32_t whole, uint32_t step)
{
    uint32_t length = uint32_t(high - low) * step;
    const uint32_t rest = whole - x;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    // A select, not a branch: the last symbol is as likely as the code
    // makes it.
    asm("cmpq $0xFFFF, %[high]\n\t"
        "cmovel %[rest], %[length]"
        : [length] "+r"(length)
        : [high] "r"(high), [rest] "r"(rest)
        : "cc");
#else
    length = high == 0xFFFF ? rest : length;
#endif
    return length;
}

// One symbol. The symbol found is the one whose distribution interval holds
// value / (length >> 15), as the format's search by products finds it:
// - a model whose symbol 0 is likely first compares the value with the end
//   of symbol 0's interval (one product). The interval then keeps most of
//   its length, so renormalisation is rare and waits behind a branch: a run
//   of such symbols costs a shift and a product each;
// - a model of two symbols compares the value with the same product;
// - otherwise one division and one lookup name the symbol or a pair of
//   neighbours (one comparison, no branch); wider slots are bisected. The
//   scaled value is held below 2^15 for the lookup: only the last symbol's
//   interval (which takes the rest of the length) and corrupt code reach
//   past it, and both still find the last symbol. A slot of one symbol
//   needs no test of its own: the next boundary lies beyond the slot.
// The search by division and lookup (see decodeSymbol).
template <bool SmallAlphabet, bool Checked>
inline __attribute__((always_inline)) uint32_t decodeBySearch(ArithmeticCursor& c, const AdaptiveModel& m,
                                                            uint32_t whole, uint32_t step)
{
    constexpr uint32_t kLengthShift = 15;
    const uint16_t* const distribution = m.distribution_;
    const uint32_t dv = c.value / step;
    const uint32_t held = dv < (1u << kLengthShift) ? dv : (1u << kLengthShift) - 1;
    const uint32_t t = held >> m.head_->lookupShift;
    uint32_t s, n;
    if (SmallAlphabet) {
        s = m.lookup8_[t];
        n = uint32_t(m.lookup8_[t + 1]) + 1;
    } else {
        s = m.lookup16_[t];
        n = uint32_t(m.lookup16_[t + 1]) + 1;
    }
    if (__builtin_expect(n > s + 2, 0)) {
        s = bisectSymbol(distribution, s, n, dv);
    } else {
        // One of two neighbours: an addition rather than a branch, the
        // choice follows the code.
        s += uint32_t(distribution[s + 1] <= held);
    }
    const uint32_t x = distribution[s] * step;
    // The bound behind the last symbol lies above every interval end
    // (see setAlphabet): its product reaches past the whole length, which
    // the last symbol takes.
    const uint64_t end = uint64_t(distribution[s + 1]) * step;
    const uint32_t y = end < whole ? uint32_t(end) : whole;
    c.value -= x;
    c.length = y - x;
    renormalise<Checked>(c);
    return s;
}

template <bool SmallAlphabet, bool Count, bool Checked>
inline __attribute__((always_inline)) uint32_t decodeSymbol(ArithmeticCursor& c, AdaptiveModel& m)
{
    constexpr uint32_t kLengthShift = 15;
    constexpr uint32_t kMinLength = 1u << 24;
    const uint32_t whole = c.length;
    const uint32_t step = whole >> kLengthShift;
    uint32_t s;
    // The branches on the model's own state follow the caller's order of
    // models; the code value only ever chooses by masks and selects, but for
    // symbol 0 of a model that expects it.
    const uint8_t kind = m.head_->kind;
    if (kind == kZeroLikelyModel) {
        const uint32_t zeroEnd = uint32_t(m.distribution_[1]) * step;
        if (__builtin_expect(c.value < zeroEnd, 1)) {
            s = 0;
            c.length = zeroEnd;
            if (__builtin_expect(c.length < kMinLength, 0))
                renormalise<Checked>(c);
        } else {
            s = decodeBySearch<SmallAlphabet, Checked>(c, m, whole, step);
        }
    } else if (kind == kTwoSymbolModel) {
        // Two symbols: the product that ends symbol 0 decides, and symbol
        // 1, the last, takes the rest of the length. Masks, as the code
        // decides: no branch to guess.
        const uint32_t zeroEnd = uint32_t(m.distribution_[1]) * step;
        s = uint32_t(c.value >= zeroEnd);
        uint32_t mask = 0u - s;
        asm("" : "+r"(mask));
        const uint32_t x = zeroEnd & mask;
        const uint32_t y = zeroEnd ^ ((zeroEnd ^ whole) & mask);
        c.value -= x;
        c.length = y - x;
        renormalise<Checked>(c);
    } else {
        s = decodeBySearch<SmallAlphabet, Checked>(c, m, whole, step);
    }
    if (Count)
        m.countSymbol(s);
    return s;
}

// decodeSymbol for a model of at most 256 symbols through its block; the
// adaptation is the caller's, as with Count false. Unchecked, for a caller
// who knows that the code value lies below the length and that more than
// four bytes of code remain (see Checked): sound code keeps the value below
// the length from its first symbol on (the interval of the symbol found
// holds it and renormalisation shifts both alike), so that the scaled value
// stays below 2^15 + 64, inside the lookup, and needs no bound.
// The symbol is handed to done: done(s, std::false_type()), or for symbol 0
// of a model that expects it done(0, std::true_type()), so that a caller
// can treat that case apart (a symbol known at compile time).
// A caller's own steps may share the dispatch on the kind: a head whose kind
// is none of the models' (above kLikelyModel) is handed to other(), tested
// after every model kind, so that such steps cost the models nothing.
struct NoOtherSteps {};

template <bool Checked, class Done, class Other = NoOtherSteps>
inline __attribute__((always_inline)) void decodeSmallSymbolThen(ArithmeticCursor& c, ModelHead& head, Done&& done,
                                                                 Other&& other = Other())
{
    constexpr uint32_t kLengthShift = 15;
    constexpr uint32_t kMinLength = 1u << 24;
    const uint32_t whole = c.length;
    const uint32_t step = whole >> kLengthShift;
    // The head starts the model's block wherever the kind names a model.
    SmallModelTables& m = reinterpret_cast<SmallModelTables&>(head);
    (void)other;
    const uint16_t* const distribution = m.distribution;
    const uint8_t kind = head.kind;
    uint32_t s;
    if (kind == kZeroLikelyModel) {
        const uint32_t zeroEnd = uint32_t(distribution[1]) * step;
        if (__builtin_expect(c.value < zeroEnd, 1)) {
            c.length = zeroEnd;
            if (__builtin_expect(c.length < kMinLength, 0))
                renormalise<Checked>(c);
            done(0u, std::true_type());
            return;
        }
    } else if (kind == kSearchModel) {
        // The search below, after the fewest tests.
    } else if (kind == kTwoSymbolModel) {
        const uint32_t zeroEnd = uint32_t(distribution[1]) * step;
        uint32_t x = 0, y = zeroEnd;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
        // Selects, as the code decides: no branch to guess.
        uint64_t one = 0;
        asm("cmpl %[end], %[value]\n\t"
            "cmovael %[end], %[x]\n\t"
            "cmovael %[whole], %[y]\n\t"
            "setae %b[one]"
            : [x] "+r"(x), [y] "+r"(y), [one] "+r"(one)
            : [end] "r"(zeroEnd), [whole] "r"(whole), [value] "r"(c.value)
            : "cc");
        s = uint32_t(one);
#else
        s = uint32_t(c.value >= zeroEnd);
        uint32_t mask = 0u - s;
        asm("" : "+r"(mask));
        x = zeroEnd & mask;
        y = zeroEnd ^ ((zeroEnd ^ whole) & mask);
#endif
        c.value -= x;
        c.length = y - x;
        renormalise<Checked>(c);
        done(s, std::false_type());
        return;
    } else {
        if constexpr (!std::is_same<std::decay_t<Other>, NoOtherSteps>::value) {
            if (kind != kLikelyModel) {
                other();
                return;
            }
        }
        // A likely symbol other than 0: its interval by two products, as
        // symbol 0's by one; the last symbol's ends at the length.
        const uint32_t likely = m.head.likelySymbol;
        const uint64_t low = distribution[likely];
        const uint32_t x = uint32_t(low) * step;
        const uint32_t length = intervalLength(low, distribution[likely + 1], x, whole, step);
        if (__builtin_expect(c.value - x < length, 1)) {
            c.value -= x;
            c.length = length;
            if (__builtin_expect(c.length < kMinLength, 0))
                renormalise<Checked>(c);
            done(likely, std::false_type());
            return;
        }
    }
    // Indices as wide as the addresses, so that the entries after them are
    // read with an offset.
    const uint32_t dv = c.value / step;
    const uint32_t held = !Checked || dv < (1u << kLengthShift) ? dv : (1u << kLengthShift) - 1;
    const size_t t = held >> m.head.lookupShift;
    size_t k = m.lookup[t];
    const size_t next = m.lookup[t + 1];
    uint64_t low, high;
    if (__builtin_expect(next > k + 1, 0)) {
        k = bisectSymbol(distribution, k, next + 1, dv);
        low = distribution[k];
        high = distribution[k + 1];
    } else {
        // The ends of both neighbours' intervals are read at once, before
        // the choice, which the code decides (selects, no branch): one load
        // less on the way from one symbol to the next.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
        // The loads addressed from the symbol itself (no sum of it first).
        uint64_t d2;
        asm("movzwl (%[d],%[k],2), %k[low]\n\t"
            "movzwl 2(%[d],%[k],2), %k[high]\n\t"
            "movzwl 4(%[d],%[k],2), %k[d2]\n\t"
            "cmpl %k[high], %k[held]\n\t"
            "cmovaeq %[high], %[low]\n\t"
            "cmovaeq %[d2], %[high]\n\t"
            "sbbq $-1, %[k]"
            : [low] "=&r"(low), [high] "=&r"(high), [d2] "=&r"(d2), [k] "+r"(k)
            : [d] "r"(distribution), [held] "r"(held), "m"(*reinterpret_cast<const uint16_t(*)[258]>(distribution))
            : "cc");
#else
        const uint64_t d1 = distribution[k + 1], d2 = distribution[k + 2];
        low = distribution[k];
        high = d1;
        const bool second = d1 <= held;
        k += size_t(second);
        low = second ? d1 : low;
        high = second ? d2 : high;
#endif
    }
    s = uint32_t(k);
    const uint32_t x = uint32_t(low) * step;
    c.value -= x;
    c.length = intervalLength(low, high, x, whole, step);
    renormalise<Checked>(c);
    done(s, std::false_type());
}

template <bool Checked>
inline __attribute__((always_inline)) uint32_t decodeSmallSymbol(ArithmeticCursor& c, SmallModelTables& m)
{
    uint32_t symbol = 0;
    decodeSmallSymbolThen<Checked>(c, m.head, [&symbol](uint32_t s, auto) { symbol = s; });
    return symbol;
}

inline uint32_t ArithmeticDecoder::decode(AdaptiveModel& m)
{
    ArithmeticCursor c = cursor();
    const uint32_t s = m.symbolCount() <= 256 ? decodeSymbol<true>(c, m) : decodeSymbol<false>(c, m);
    setCursor(c);
    return s;
}

} // namespace KVTR
