#include "KVTR/ArithmeticDecoder.h"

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
        lookup8_.reset();
        lookup16_.reset();
        distribution_ = counts_ = nullptr;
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
        lookupShift_ = kLengthShift - lookupBits;
        storage_.reset(new (std::nothrow) uint16_t[2 * size_t(n) + 2]);
        if (n <= 256)
            lookup8_.reset(new (std::nothrow) uint8_t[size_t(lookupSize_) + 2]);
        else
            lookup16_.reset(new (std::nothrow) uint16_t[size_t(lookupSize_) + 2]);
        if (!storage_ || (!lookup8_ && !lookup16_)) {
            symbolCount_ = 0;
            storage_.reset();
            lookup8_.reset();
            lookup16_.reset();
            AC_Error("cannot assign model memory");
        }
        distribution_ = storage_.get();
        // Behind the last symbol: above every scaled value (no search goes
        // past the last symbol) and with (2^16 - 1) * (length >> 15) above
        // the length, so that the last symbol's interval ends at the length.
        distribution_[n] = distribution_[n + 1] = 0xFFFF;
        counts_ = distribution_ + n + 2;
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
    symbolsUntilUpdate_ = updateCycle_ = (symbolCount_ + 6) >> 1;
}

template <class Entry>
void AdaptiveModel::fill(Entry* lookup)
{
    const uint32_t scale = 0x80000000u / totalCount_;
    uint32_t sum = 0, s = 0;
    for (uint32_t k = 0; k < symbolCount_; ++k) {
        distribution_[k] = uint16_t((scale * sum) >> (31 - kLengthShift));
        sum += counts_[k];
        const uint32_t w = distribution_[k] >> lookupShift_;
        while (s < w)
            lookup[++s] = Entry(k - 1);
    }
    lookup[0] = 0;
    while (s <= lookupSize_)
        lookup[++s] = Entry(symbolCount_ - 1);
}

void AdaptiveModel::update()
{
    if ((totalCount_ += updateCycle_) > kMaxCount) {
        totalCount_ = 0;
        for (uint32_t n = 0; n < symbolCount_; ++n)
            totalCount_ += (counts_[n] = uint16_t((counts_[n] + 1) >> 1));
    }
    if (lookup8_)
        fill(lookup8_.get());
    else
        fill(lookup16_.get());
    zeroLikely_ = distribution_[1] >= kZeroLikely;
    updateCycle_ = (5 * updateCycle_) >> 2;
    const uint32_t maxCycle = (symbolCount_ + 6) << 3;
    if (updateCycle_ > maxCycle)
        updateCycle_ = maxCycle;
    symbolsUntilUpdate_ = updateCycle_;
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
