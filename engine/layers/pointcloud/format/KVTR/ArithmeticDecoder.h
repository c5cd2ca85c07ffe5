#pragma once

// Adaptive multi-symbol arithmetic decoding: a 32-bit code interval, 15-bit
// model resolution, byte-wise renormalisation below 2^24 and periodic model
// updates with a growing cycle. Every rounding and update point is part of the
// stored format.

#include <cstdint>
#include <memory>
#include <stdexcept>

namespace KVTR {

// A broken contract of the models or the decoder. Reported (twice, as the
// format's decoders always did) and thrown; the block decoders catch it and
// fail the block instead of ending the process.
class ArithmeticCodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] void AC_Error(const char* message);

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
        if (--symbolsUntilUpdate_ == 0)
            update();
    }
    uint32_t lastSymbol() const { return lastSymbol_; }

    uint32_t symbolCount() const { return symbolCount_; }
    uint32_t tableSize() const { return tableSize_; }
    uint32_t tableShift() const { return tableShift_; }
    uint32_t updateCycle() const { return updateCycle_; }
    uint32_t symbolsUntilUpdate() const { return symbolsUntilUpdate_; }
    uint32_t totalCount() const { return totalCount_; }
    uint32_t* counts() { return counts_; }
    const uint32_t* distribution() const { return distribution_; }

private:
    friend class ArithmeticDecoder;
    std::unique_ptr<uint32_t[]> storage_;
    uint32_t* distribution_ = nullptr;
    uint32_t* counts_ = nullptr;
    // The symbol search: entry t holds the last symbol whose distribution
    // value lies below t << lookupShift_, so that one scaled code value
    // mostly names its symbol at once (a few slots per symbol); the
    // reported table size and shift are the format's.
    std::unique_ptr<uint16_t[]> lookup_;
    uint32_t lookupSize_ = 0;
    uint32_t lookupShift_ = 0;
    uint32_t totalCount_ = 0;
    uint32_t updateCycle_ = 0;
    uint32_t symbolsUntilUpdate_ = 0;
    uint32_t symbolCount_ = 0;
    uint32_t lastSymbol_ = 0;
    uint32_t tableSize_ = 0;
    uint32_t tableShift_ = 0;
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

private:
    const uint8_t* codeBuffer_ = nullptr;
    std::unique_ptr<uint8_t[]> ownBuffer_;
    const uint8_t* readPosition_ = nullptr;
    uint32_t value_ = 0;
    uint32_t length_ = 0;
    uint32_t bufferSize_ = 0;
    uint32_t mode_ = 0;
};

// One symbol: one division, one lookup and, where a lookup slot spans
// several symbols, a bisection between them. The symbol found is the one
// whose distribution interval holds the scaled code value, as a bisection by
// products over the whole alphabet would find it.
inline uint32_t ArithmeticDecoder::decode(AdaptiveModel& m)
{
    constexpr uint32_t kLengthShift = 15;
    constexpr uint32_t kMinLength = 1u << 24;
    uint32_t y = length_;
    length_ >>= kLengthShift;
    const uint32_t dv = value_ / length_;
    uint32_t t = dv >> m.lookupShift_;
    // Sound code keeps t within the table; corrupt code must not leave it.
    if (t > m.lookupSize_)
        t = m.lookupSize_;
    const uint32_t* const distribution = m.distribution_;
    uint32_t s = m.lookup_[t];
    uint32_t n = uint32_t(m.lookup_[t + 1]) + 1;
    while (n > s + 1) {
        const uint32_t mid = (s + n) >> 1;
        if (distribution[mid] > dv)
            n = mid;
        else
            s = mid;
    }
    const uint32_t x = distribution[s] * length_;
    if (s != m.lastSymbol_)
        y = distribution[s + 1] * length_;
    value_ -= x;
    length_ = y - x;
    if (length_ < kMinLength) {
        const uint8_t* const end = codeBuffer_ + bufferSize_;
        do {
            value_ <<= 8;
            if (readPosition_ + 1 < end)
                value_ |= *++readPosition_;
            length_ <<= 8;
        } while (length_ < kMinLength);
    }
    m.countSymbol(s);
    return s;
}

} // namespace KVTR
