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
    uint32_t* decoderTable_ = nullptr;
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
    uint32_t decode(AdaptiveModel& model);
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

} // namespace KVTR
