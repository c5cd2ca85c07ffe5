#pragma once

// A zlib stream over a byte range, read through one fixed 4096-byte window so
// that a body of any size is parsed with constant extra memory. Reading never
// goes past the uncompressed size the file announced.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Utils {

class InflateStream {
public:
    // The range must stay alive while the stream reads.
    InflateStream(const uint8_t* compressed, size_t length, uint64_t uncompressedSize);
    ~InflateStream();
    InflateStream(const InflateStream&) = delete;
    InflateStream& operator=(const InflateStream&) = delete;

    // Copies up to n bytes; fewer when fewer remain before the announced size
    // or the stream ended early; 0 when nothing remains.
    size_t read(void* buffer, size_t n);
    // Moves on by n bytes without copying; returns the count skipped.
    size_t skip(size_t n);
    // Bytes still to come before the announced size (the stream may end sooner).
    uint64_t remaining() const { return total_ - handedOut_; }
    void close();

private:
    bool refill();

    struct State;
    std::unique_ptr<State> state_;
    uint64_t total_;
    uint64_t handedOut_ = 0;
    uint8_t window_[4096];
    size_t windowFill_ = 0;
    size_t windowPos_ = 0;
    bool open_ = false;
};

} // namespace Utils
