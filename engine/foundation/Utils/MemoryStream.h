#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Utils {

// The byte buffer in which every loaded resource travels: the content and a
// read position that may point anywhere (only read checks it). Writes always
// append. One thread uses a stream at a time.
class MemoryStream {
public:
    void clear()
    {
        bytes_.clear();
        position_ = 0;
    }
    // Null when empty.
    uint8_t* data() { return bytes_.empty() ? nullptr : bytes_.data(); }
    const uint8_t* data() const { return bytes_.empty() ? nullptr : bytes_.data(); }
    uint64_t size() const { return bytes_.size(); }
    int64_t tell() const { return position_; }

    // Size becomes n (new bytes zero); position 0.
    void truncate(uint64_t n)
    {
        bytes_.resize(static_cast<size_t>(n), 0);
        position_ = 0;
    }
    // Size becomes n (new bytes zero); the position stays.
    void resize(uint64_t n) { bytes_.resize(static_cast<size_t>(n), 0); }

    // Origin 0 from the start, 1 relative, 2 back from the end; returns the
    // distance moved (0 for an unknown origin).
    int64_t seek(int64_t offset, int32_t origin);
    // False (nothing copied) when fewer than n bytes lie at the position.
    bool read(void* destination, uint64_t n);
    bool append(const void* source, uint64_t n);
    bool assign(const std::vector<uint8_t>& bytes);
    bool copyTo(std::string& out) const;
    bool toVector(std::vector<uint8_t>& out) const;

    std::vector<uint8_t>& bytes() { return bytes_; }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    int64_t position_ = 0;
};

} // namespace Utils
