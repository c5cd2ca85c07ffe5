#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Utils {

class MemoryStream;

// A stated size larger than any zlib stream of the given length could yield
// is refused before anything is allocated (deflate expands at most 1032:1).
bool plausibleInflatedSize(uint64_t statedSize, size_t compressedLength);

// zlib's one-call uncompress into a vector of the stated size. Empty on any
// zlib error or an implausible size; shorter output keeps the stated size
// with zero bytes behind it.
std::vector<uint8_t> inflateToSize(uint32_t uncompressedSize, const uint8_t* compressed, size_t compressedLength);

// A compressed block: u32 little-endian uncompressed size, then a zlib stream
// filling the rest. All forms give an empty result (and false) for a block
// that is too short, an implausible size or a zlib error.
bool inflateSizedBlock(const uint8_t* block, size_t length, MemoryStream& out);
bool inflateSizedBlock(const uint8_t* block, size_t length, std::vector<uint8_t>& out);
// Word form: the stated size rounded down to whole 32-bit words.
bool inflateSizedBlock(const uint8_t* block, size_t length, std::vector<uint32_t>& out);

} // namespace Utils
