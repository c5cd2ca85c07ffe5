#pragma once

// Builders of VTK XML test documents: Base64 text and the binary blocks of
// a DataArray (plain or zlib-compressed, 32- or 64-bit headers).

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace CaeTest {

inline std::string base64(const std::vector<uint8_t>& bytes)
{
    static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const uint32_t n = (uint32_t(bytes[i]) << 16) | (i + 1 < bytes.size() ? uint32_t(bytes[i + 1]) << 8 : 0) |
                           (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
    }
    return out;
}

template <class T>
std::vector<uint8_t> bytesOf(const std::vector<T>& values)
{
    std::vector<uint8_t> out(values.size() * sizeof(T));
    if (!out.empty())
        std::memcpy(out.data(), values.data(), out.size());
    return out;
}

inline void putWord(std::vector<uint8_t>& out, uint64_t v, size_t width)
{
    for (size_t i = 0; i < width; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

// An uncompressed block: the byte count, then the data.
inline std::vector<uint8_t> plainBlock(const std::vector<uint8_t>& data, size_t headerWidth)
{
    std::vector<uint8_t> out;
    putWord(out, data.size(), headerWidth);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// The compressed layout, header and data as separate parts (VTK encodes them
// as separate Base64 runs).
struct CompressedBlock {
    std::vector<uint8_t> header;
    std::vector<uint8_t> data;
};

inline CompressedBlock zlibBlock(const std::vector<uint8_t>& data, size_t blockSize, size_t headerWidth)
{
    CompressedBlock out;
    std::vector<std::vector<uint8_t>> packed;
    for (size_t at = 0; at < data.size(); at += blockSize) {
        const size_t n = std::min(blockSize, data.size() - at);
        uLongf size = compressBound(uLong(n));
        std::vector<uint8_t> block(size);
        compress(block.data(), &size, data.data() + at, uLong(n));
        block.resize(size);
        packed.push_back(block);
    }
    putWord(out.header, packed.size(), headerWidth);
    putWord(out.header, blockSize, headerWidth);
    putWord(out.header, data.size() % blockSize, headerWidth);
    for (const auto& p : packed) {
        putWord(out.header, p.size(), headerWidth);
        out.data.insert(out.data.end(), p.begin(), p.end());
    }
    return out;
}

} // namespace CaeTest
