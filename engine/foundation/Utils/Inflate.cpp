#include "Utils/Inflate.h"

#include "Utils/MemoryStream.h"

#include <zlib.h>

namespace Utils {
namespace {

uint32_t readU32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Inflates into `out` (already sized); false on a zlib error.
bool uncompressInto(uint8_t* out, size_t capacity, const uint8_t* in, size_t inLength)
{
    uLongf destLength = static_cast<uLongf>(capacity);
    // zlib wants a non-null destination even for an empty one.
    Bytef dummy = 0;
    const int rc = uncompress(capacity ? out : &dummy, &destLength, in, static_cast<uLong>(inLength));
    return rc == Z_OK;
}

} // namespace

bool plausibleInflatedSize(uint64_t statedSize, size_t compressedLength)
{
    return statedSize <= uint64_t(compressedLength) * 1032u + 1024u;
}

std::vector<uint8_t> inflateToSize(uint32_t uncompressedSize, const uint8_t* compressed, size_t compressedLength)
{
    std::vector<uint8_t> out;
    if (!compressed || !plausibleInflatedSize(uncompressedSize, compressedLength))
        return out;
    out.assign(uncompressedSize, 0);
    if (!uncompressInto(out.data(), out.size(), compressed, compressedLength))
        out.clear();
    return out;
}

bool inflateSizedBlock(const uint8_t* block, size_t length, std::vector<uint8_t>& out)
{
    out.clear();
    if (!block || length < 4)
        return false;
    const uint32_t stated = readU32(block);
    if (!plausibleInflatedSize(stated, length - 4))
        return false;
    out.assign(stated, 0);
    if (!uncompressInto(out.data(), out.size(), block + 4, length - 4)) {
        out.clear();
        return false;
    }
    return true;
}

bool inflateSizedBlock(const uint8_t* block, size_t length, MemoryStream& out)
{
    std::vector<uint8_t> bytes;
    const bool ok = inflateSizedBlock(block, length, bytes);
    out.assign(bytes);
    return ok && !bytes.empty();
}

bool inflateSizedBlock(const uint8_t* block, size_t length, std::vector<uint32_t>& out)
{
    out.clear();
    if (!block || length < 4)
        return false;
    const uint32_t words = readU32(block) / 4;
    if (!plausibleInflatedSize(uint64_t(words) * 4, length - 4))
        return false;
    out.assign(words, 0);
    if (!uncompressInto(reinterpret_cast<uint8_t*>(out.data()), size_t(words) * 4, block + 4, length - 4)) {
        out.clear();
        return false;
    }
    // The words are stored little-endian, as is this machine.
    return true;
}

} // namespace Utils
