#include "KVTR/ArithmeticDecoder.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "KVTR/ErrorReport.h"

namespace KVTR {

namespace {

constexpr uint32_t kLengthShift = 15;
constexpr uint32_t kMaxCount = 1u << kLengthShift;
// Symbol 0 is tried first from this share of the distribution on (3/4).
constexpr uint32_t kZeroLikely = 3u << (kLengthShift - 2);

#if defined(__SSE2__)
// Each of eight 16-bit lanes the sum of itself and the lanes below it.
inline __m128i prefixSums16(__m128i x)
{
    x = _mm_add_epi16(x, _mm_slli_si128(x, 2));
    x = _mm_add_epi16(x, _mm_slli_si128(x, 4));
    return _mm_add_epi16(x, _mm_slli_si128(x, 8));
}

// The last 16-bit lane in every lane.
inline __m128i lastOf16(__m128i x)
{
    return _mm_shuffle_epi32(_mm_shufflehi_epi16(x, 0xFF), 0xFF);
}

inline __m128i load128(const void* p)
{
    return _mm_loadu_si128(static_cast<const __m128i*>(p));
}

inline void store128(void* p, __m128i x)
{
    _mm_storeu_si128(static_cast<__m128i*>(p), x);
}
#endif

} // namespace

void AC_Error(const char* message)
{
    reportError(3, kErrorPrefix, "KVTR::AC_Error()", "Arithmetic coding error: msg=%s", message);
    reportError(3, kErrorPrefix, "KVTR::AC_Error()", "Panic!");
    throw ArithmeticCodingError(message);
}

void AdaptiveModel::setAlphabet(uint32_t n)
{
    if (n < 2 || n > (1u << 11))
        AC_Error("invalid number of data symbols");
    if (n != symbolCount_) {
        symbolCount_ = n;
        lastSymbol_ = n - 1;
        storage_.reset();
        head_ = &unset_;
        small_ = nullptr;
        distribution_ = counts_ = lookup16_ = nullptr;
        lookup8_ = nullptr;
        uint32_t lookupBits = 6;
        if (n > 16) {
            uint32_t tableBits = 3;
            while (n > (1u << (tableBits + 2)))
                ++tableBits;
            tableSize_ = 1u << tableBits;
            tableShift_ = kLengthShift - tableBits;
            lookupBits = tableBits + 4;
        } else {
            tableSize_ = tableShift_ = 0;
        }
        lookupSize_ = 1u << lookupBits;
        // The wide block: head, distribution, counts, then the lookup (its
        // slots, two behind them and the fill's slack) on a 2-byte boundary.
        const size_t wideLookup = sizeof(ModelHead) + 2 * (2 * size_t(n) + 2);
        const size_t bytes = n <= 256 ? sizeof(SmallModelTables) : wideLookup + 2 * (size_t(lookupSize_) + 3);
        storage_.reset(new (std::nothrow) uint8_t[bytes]);
        if (!storage_) {
            symbolCount_ = 0;
            AC_Error("cannot assign model memory");
        }
        if (n <= 256) {
            small_ = new (storage_.get()) SmallModelTables;
            // The counts behind the alphabet stay zero, so that the update
            // may take them eight at a time.
            std::fill(std::begin(small_->counts), std::end(small_->counts), uint16_t(0));
            head_ = &small_->head;
            distribution_ = small_->distribution;
            counts_ = small_->counts;
            lookup8_ = small_->lookup;
        } else {
            head_ = new (storage_.get()) ModelHead;
            distribution_ = reinterpret_cast<uint16_t*>(storage_.get() + sizeof(ModelHead));
            counts_ = distribution_ + n + 2;
            lookup16_ = reinterpret_cast<uint16_t*>(storage_.get() + wideLookup);
        }
        head_->lookupShift = uint8_t(kLengthShift - lookupBits);
        // Behind the last symbol: above every scaled value (no search goes
        // past the last symbol) and with (2^16 - 1) * (length >> 15) above
        // the length, so that the last symbol's interval ends at the length.
        distribution_[n] = distribution_[n + 1] = 0xFFFF;
    }
    reset();
}

void AdaptiveModel::reset()
{
    if (symbolCount_ == 0)
        return;
    totalCount_ = 0;
    updateCycle_ = symbolCount_;
    for (uint32_t k = 0; k < symbolCount_; ++k)
        counts_[k] = 1;
    update();
    head_->symbolsUntilUpdate = updateCycle_ = (symbolCount_ + 6) >> 1;
}

template <class Entry>
void AdaptiveModel::fill(Entry* lookup)
{
    const uint32_t scale = 0x80000000u / totalCount_;
    const uint32_t shift = head_->lookupShift;
    // Local copies: the lookup's byte stores could change any member, which
    // the loop would otherwise read again for every symbol.
    uint16_t* const distribution = distribution_;
    const uint16_t* const counts = counts_;
    const uint32_t symbols = symbolCount_;
    uint32_t sum = 0, s = 0;
    for (uint32_t k = 0; k < symbols; ++k) {
        const uint32_t d = (scale * sum) >> (31 - kLengthShift);
        distribution[k] = uint16_t(d);
        sum += counts[k];
        const uint32_t w = d >> shift;
        if (sizeof(Entry) == 1) {
            // Slots (s, w] name symbol k - 1: eight at a time, the ones
            // written past w are written again by the symbols after.
            if (s < w) {
                const uint64_t eight = 0x0101010101010101ull * uint8_t(k - 1);
                uint32_t at = s + 1;
                do {
                    std::memcpy(lookup + at, &eight, 8);
                    at += 8;
                } while (at <= w);
                s = w;
            }
        } else {
            while (s < w)
                lookup[++s] = Entry(k - 1);
        }
    }
    lookup[0] = 0;
    // The last symbol up to two entries behind the slots: scaled values of
    // sound code reach 2^15 + 63.
    if (s <= lookupSize_ + 1)
        std::fill(lookup + s + 1, lookup + lookupSize_ + 3, Entry(symbolCount_ - 1));
}

void AdaptiveModel::fillSmall()
{
#if defined(__SSE2__)
    SmallModelTables& m = *small_;
    const uint32_t n = symbolCount_;
    const uint32_t scale = 0x80000000u / totalCount_;
    const uint32_t shift = m.head.lookupShift;
    // Slot t names the number of symbols after symbol 0 that start below
    // t << shift, which is the largest of them. The slots up to two behind
    // the last are read, the rest to the next sixteen are slack.
    uint8_t* const lookup = m.lookup;
    const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi8(1);
    m.distribution[0] = 0;
    if (n == 2) {
        // Symbol 1 from the slot after its start on (64 slots): one
        // comparison for sixteen slots.
        const uint32_t d = (scale * m.counts[0]) >> (31 - kLengthShift);
        m.distribution[1] = uint16_t(d);
        m.distribution[2] = m.distribution[3] = 0xFFFF;
        const __m128i start = _mm_set1_epi8(char(d >> shift)), sixteen = _mm_set1_epi8(16);
        __m128i slot = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
#pragma GCC unroll 5
        for (uint8_t* at = lookup; at < lookup + 64 + 3; at += 16) {
            store128(at, _mm_and_si128(_mm_cmpgt_epi8(slot, start), one));
            slot = _mm_add_epi8(slot, sixteen);
        }
        return;
    }
    // The sums of the counts stay within 16 bits (they reach the total, at
    // most 2^15), and so does (scale * sum) >> 16 (below 2^31 >> 16): it is
    // the high half of the scale times the sum plus the high 16 bits of the
    // low half's product, both exact in 16-bit lanes.
    const __m128i scaleHigh = _mm_set1_epi16(int16_t(scale >> 16));
    const __m128i scaleLow = _mm_set1_epi16(int16_t(scale & 0xFFFF));
    __m128i below = zero;
    // The sums up to symbol k give the distribution of symbol k + 1; the
    // lanes behind the alphabet add the block's zero counts and land in the
    // distribution's spare entries, set again below.
    for (size_t k = 0; k < n; k += 8) {
        const __m128i sums = _mm_add_epi16(prefixSums16(load128(m.counts + k)), below);
        below = lastOf16(sums);
        const __m128i d = _mm_add_epi16(_mm_mullo_epi16(sums, scaleHigh), _mm_mulhi_epu16(sums, scaleLow));
        store128(m.distribution + k + 1, d);
    }
    m.distribution[n] = m.distribution[n + 1] = 0xFFFF;
    // Each symbol writes itself into the eight slots from the one after its
    // start on, in order, so that a slot holds the largest symbol that
    // starts in it or the seven slots before it (or none); the largest of
    // that, the same eight slots before and the slot sixteen before names
    // the symbol. (Eight bytes cross fewer cache lines than sixteen.)
    uint8_t* const end = lookup + lookupSize_ + 3;
#pragma GCC unroll 4
    for (uint8_t* at = lookup; at < end; at += 16)
        store128(at, zero);
    __m128i symbol = zero;
#pragma GCC unroll 4
    for (const uint16_t* start = m.distribution + 1; start < m.distribution + n; ++start) {
        symbol = _mm_add_epi8(symbol, one);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(lookup + 1 + (size_t(*start) >> shift)), symbol);
    }
    __m128i before = zero, written = zero;
#pragma GCC unroll 4
    for (uint8_t* at = lookup; at < end; at += 16) {
        const __m128i marks = load128(at);
        const __m128i eightBefore = _mm_or_si128(_mm_srli_si128(written, 8), _mm_slli_si128(marks, 8));
        written = marks;
        before = _mm_max_epu8(_mm_max_epu8(marks, eightBefore), before);
        store128(at, before);
    }
#else
    fill(lookup8_);
#endif
}

void AdaptiveModel::halveCounts()
{
#if defined(__SSE2__)
    if (small_) {
        // (c + 1) >> 1 is the rounded average with zero; the block's zero
        // counts behind the alphabet stay zero. The halved counts fit in
        // signed 16 bits for the pairwise sums.
        const __m128i zero = _mm_setzero_si128(), ones = _mm_set1_epi16(1);
        __m128i total = zero;
        for (uint32_t k = 0; k < symbolCount_; k += 8) {
            const __m128i halved = _mm_avg_epu16(load128(counts_ + k), zero);
            store128(counts_ + k, halved);
            total = _mm_add_epi32(total, _mm_madd_epi16(halved, ones));
        }
        total = _mm_add_epi32(total, _mm_shuffle_epi32(total, 0x4E));
        total = _mm_add_epi32(total, _mm_shuffle_epi32(total, 0xB1));
        totalCount_ = uint32_t(_mm_cvtsi128_si32(total));
        return;
    }
#endif
    totalCount_ = 0;
    for (uint32_t n = 0; n < symbolCount_; ++n)
        totalCount_ += (counts_[n] = uint16_t((counts_[n] + 1) >> 1));
}

void AdaptiveModel::update()
{
    if ((totalCount_ += updateCycle_) > kMaxCount)
        halveCounts();
    if (small_)
        fillSmall();
    else
        fill(lookup16_);
    if (distribution_[1] >= kZeroLikely) {
        head_->kind = kZeroLikelyModel;
    } else if (symbolCount_ == 2) {
        head_->kind = kTwoSymbolModel;
    } else {
        head_->kind = kSearchModel;
        if (small_) {
            // A symbol holding three quarters holds the middle of the
            // distribution, which the middle slot of the lookup names.
            const uint32_t k = lookup8_[lookupSize_ >> 1];
            const uint32_t end = k + 1 < symbolCount_ ? distribution_[k + 1] : kMaxCount;
            if (end - distribution_[k] >= kZeroLikely) {
                head_->kind = kLikelyModel;
                head_->likelySymbol = uint8_t(k);
            }
        }
    }
    updateCycle_ = (5 * updateCycle_) >> 2;
    const uint32_t maxCycle = (symbolCount_ + 6) << 3;
    if (updateCycle_ > maxCycle)
        updateCycle_ = maxCycle;
    head_->symbolsUntilUpdate = updateCycle_;
}

void ArithmeticDecoder::setBuffer(uint32_t size, const uint8_t* data)
{
    if (size < 16)
        AC_Error("invalid codec buffer size");
    if (mode_ != 0)
        AC_Error("cannot set buffer while encoding or decoding");
    if (data) {
        bufferSize_ = size;
        codeBuffer_ = data;
        ownBuffer_.reset();
        return;
    }
    if (size <= bufferSize_ && ownBuffer_)
        return;
    bufferSize_ = size;
    ownBuffer_.reset(new (std::nothrow) uint8_t[size_t(size) + 16]());
    if (!ownBuffer_) {
        bufferSize_ = 0;
        AC_Error("cannot assign memory for compressed data buffer");
    }
    codeBuffer_ = ownBuffer_.get();
}

void ArithmeticDecoder::startDecoder()
{
    if (mode_ != 0)
        AC_Error("cannot start decoder");
    if (bufferSize_ == 0)
        AC_Error("no code buffer set");
    mode_ = 2;
    length_ = 0xFFFFFFFFu;
    value_ = (uint32_t(codeBuffer_[0]) << 24) | (uint32_t(codeBuffer_[1]) << 16) | (uint32_t(codeBuffer_[2]) << 8) |
             uint32_t(codeBuffer_[3]);
    readPosition_ = codeBuffer_ + 3;
}

void ArithmeticDecoder::stopDecoder()
{
    if (mode_ != 2)
        AC_Error("invalid to stop decoder");
    mode_ = 0;
}

} // namespace KVTR
