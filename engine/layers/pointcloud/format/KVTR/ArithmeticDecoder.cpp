#include "KVTR/ArithmeticDecoder.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "KVTR/ErrorReport.h"

namespace KVTR {

namespace {

constexpr uint32_t kLengthShift = 15;
constexpr uint32_t kMaxCount = 1u << kLengthShift;
// Symbol 0 is tried first from this share of the distribution on (3/4).
constexpr uint32_t kZeroLikely = 3u << (kLengthShift - 2);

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

void AdaptiveModel::update()
{
    if ((totalCount_ += updateCycle_) > kMaxCount) {
        totalCount_ = 0;
        for (uint32_t n = 0; n < symbolCount_; ++n)
            totalCount_ += (counts_[n] = uint16_t((counts_[n] + 1) >> 1));
    }
    if (lookup8_)
        fill(lookup8_);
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
