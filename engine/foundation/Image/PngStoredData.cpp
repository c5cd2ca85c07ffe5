#include "Image/PngStoredData.h"

#include "Utils/Inflate.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace Tarv {
namespace {

constexpr uint64_t kStoredBlockBytes = 65535;
constexpr uint64_t kStoredHeaderBytes = 5;
const uint8_t kPngIend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};

uint32_t pngStoredBe32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

void pngStoredPutBe32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// A whole chunk inside the file: length, type, data and CRC.
struct PngChunkSpan {
    size_t at = 0;
    uint32_t length = 0;
};

bool pngChunkAt(const uint8_t* data, size_t size, size_t at, PngChunkSpan& chunk)
{
    if (at > size || size - at < 12)
        return false;
    const uint32_t length = pngStoredBe32(data + at);
    if (length > 0x7FFFFFFFu || length > size - at - 12)
        return false;
    chunk.at = at;
    chunk.length = length;
    return true;
}

bool pngChunkIs(const uint8_t* data, const PngChunkSpan& chunk, const char* type)
{
    return std::memcmp(data + chunk.at + 4, type, 4) == 0;
}

bool pngChunkCrcHolds(const uint8_t* data, const PngChunkSpan& chunk)
{
    const uLong crc = crc32(crc32(0, Z_NULL, 0), data + chunk.at + 4, uInt(chunk.length) + 4);
    return crc == pngStoredBe32(data + chunk.at + 8 + chunk.length);
}

// Bits per pixel of a colour type and bit depth PNG allows; 0 for others.
uint32_t pngBitsPerPixel(uint8_t colourType, uint8_t depth)
{
    const bool low = depth == 1 || depth == 2 || depth == 4;
    const bool whole = depth == 8 || depth == 16;
    switch (colourType) {
    case 0: return low || whole ? depth : 0;
    case 3: return low || depth == 8 ? depth : 0;
    case 2: return whole ? 3u * depth : 0;
    case 4: return whole ? 2u * depth : 0;
    case 6: return whole ? 4u * depth : 0;
    default: return 0;
    }
}

// The image data: the run of IDAT chunks read as one zlib stream.
class PngIdatRun {
public:
    std::vector<PngChunkSpan> chunks;

    // Byte `offset` of the stream; false past its end.
    bool byteAt(const uint8_t* data, uint64_t offset, uint8_t& byte) const
    {
        for (const PngChunkSpan& c : chunks) {
            if (offset < c.length) {
                byte = data[c.at + 8 + offset];
                return true;
            }
            offset -= c.length;
        }
        return false;
    }
};

// The IHDR fields the copy needs: the bytes of the inflated rows.
bool pngInflatedRowBytes(const uint8_t* data, const PngChunkSpan& ihdr, uint64_t& rowBytes, uint64_t& rows)
{
    if (ihdr.length != 13 || !pngChunkCrcHolds(data, ihdr))
        return false;
    const uint8_t* f = data + ihdr.at + 8;
    const uint32_t width = pngStoredBe32(f);
    const uint32_t height = pngStoredBe32(f + 4);
    const uint32_t bits = pngBitsPerPixel(f[9], f[8]);
    // Compression, filter and interlace method: only the plain forms.
    if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu || bits == 0 || f[10] != 0 ||
        f[11] != 0 || f[12] != 0)
        return false;
    rowBytes = (uint64_t(width) * bits + 7) / 8 + 1;  // the filter byte first
    rows = height;
    return true;
}

// Finds the image data after the chunks libpng reads first, checking the
// CRCs of the critical ones; `prefix` ends where the first IDAT starts.
bool pngFindIdatRun(const uint8_t* data, size_t size, size_t from, size_t& prefix, PngIdatRun& run)
{
    PngChunkSpan chunk;
    size_t at = from;
    for (;;) {
        if (!pngChunkAt(data, size, at, chunk) || pngChunkIs(data, chunk, "IEND"))
            return false;
        if (pngChunkIs(data, chunk, "IDAT"))
            break;
        const bool critical = (data[at + 4] & 0x20) == 0;
        if (critical && !pngChunkCrcHolds(data, chunk))
            return false;
        at += 12 + size_t(chunk.length);
    }
    prefix = at;
    while (pngChunkAt(data, size, at, chunk) && pngChunkIs(data, chunk, "IDAT")) {
        if (!pngChunkCrcHolds(data, chunk))
            return false;
        run.chunks.push_back(chunk);
        at += 12 + size_t(chunk.length);
    }
    return true;
}

// Inflates the run's stream into the data places of the stored blocks that
// start at `blocks`; true when it ends exactly after `inflated` bytes and
// with the run's last byte. `consumed` is the stream's length.
bool pngInflateIntoStoredBlocks(const uint8_t* data, const PngIdatRun& run, uint8_t* blocks, uint64_t inflated,
                                uint64_t& consumed)
{
    z_stream z{};
    // The window size the stream's header states, as libpng takes it.
    if (inflateInit2(&z, 0) != Z_OK)
        return false;
    // The Adler-32 goes into the copy as the stream has it, and libpng checks
    // it there when it checks it at all.
    inflateValidate(&z, 0);
    uint64_t written = 0;
    uint8_t spill = 0;
    size_t next = 0;
    int status = Z_OK;
    for (;;) {
        if (z.avail_in == 0 && next < run.chunks.size()) {
            const PngChunkSpan& c = run.chunks[next++];
            z.next_in = const_cast<Bytef*>(data + c.at + 8);
            z.avail_in = uInt(c.length);
            continue;
        }
        if (z.avail_out == 0) {
            if (written < inflated) {
                const uint64_t block = written / kStoredBlockBytes;
                z.next_out = blocks + block * (kStoredHeaderBytes + kStoredBlockBytes) + kStoredHeaderBytes;
                z.avail_out = uInt(std::min(kStoredBlockBytes, inflated - written));
            } else {
                z.next_out = &spill;  // any byte more than the rows hold shows here
                z.avail_out = 1;
            }
        }
        // Z_FINISH: a stream that ends within the call keeps no window (no
        // copy of its last 32 KB); one that does not, says Z_BUF_ERROR and
        // goes on as usual with the next input or room.
        const uInt room = z.avail_out, input = z.avail_in;
        status = inflate(&z, Z_FINISH);
        written += room - z.avail_out;
        const bool progress = z.avail_out != room || z.avail_in != input;
        if ((status != Z_OK && status != Z_BUF_ERROR) || written > inflated || !progress)
            break;
    }
    consumed = z.total_in;
    const bool restEmpty = std::all_of(run.chunks.begin() + std::ptrdiff_t(next), run.chunks.end(),
                                       [](const PngChunkSpan& c) { return c.length == 0; });
    inflateEnd(&z);
    return status == Z_STREAM_END && written == inflated && z.avail_in == 0 && restEmpty;
}

} // namespace

bool pngWithStoredData(const uint8_t* data, size_t size, uint64_t maxInflatedBytes, PngStoredData& out)
{
    PngChunkSpan ihdr;
    uint64_t rowBytes = 0, rows = 0;
    if (!data || size < 8 || !pngChunkAt(data, size, 8, ihdr) || !pngChunkIs(data, ihdr, "IHDR") ||
        !pngInflatedRowBytes(data, ihdr, rowBytes, rows) || rowBytes > kPngStoredDataMaxRowBytes)
        return false;
    const uint64_t inflated = rowBytes * rows;
    size_t prefix = 0;
    PngIdatRun run;
    if (inflated > maxInflatedBytes || !Utils::plausibleInflatedSize(inflated, size) ||
        !pngFindIdatRun(data, size, 8 + 12 + 13, prefix, run))
        return false;

    const uint64_t blockCount = (inflated + kStoredBlockBytes - 1) / kStoredBlockBytes;
    const uint64_t streamBytes = 2 + blockCount * kStoredHeaderBytes + inflated + 4;
    const uint64_t total = uint64_t(prefix) + 12 + streamBytes + sizeof(kPngIend);
    if (streamBytes > 0x7FFFFFFFu || total > SIZE_MAX)
        return false;
    std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[size_t(total)]);
    if (!copy)
        return false;
    uint8_t* stream = copy.get() + prefix + 8;
    uint64_t consumed = 0;
    uint8_t header[2], check[4];
    if (!pngInflateIntoStoredBlocks(data, run, stream + 2, inflated, consumed) || consumed < 6 ||
        !run.byteAt(data, 0, header[0]) || !run.byteAt(data, 1, header[1]))
        return false;
    for (int i = 0; i < 4; ++i)
        if (!run.byteAt(data, consumed - 4 + uint64_t(i), check[i]))
            return false;

    std::memcpy(copy.get(), data, prefix);
    pngStoredPutBe32(copy.get() + prefix, uint32_t(streamBytes));
    std::memcpy(copy.get() + prefix + 4, "IDAT", 4);
    stream[0] = header[0];
    stream[1] = header[1];
    for (uint64_t b = 0; b < blockCount; ++b) {
        uint8_t* h = stream + 2 + b * (kStoredHeaderBytes + kStoredBlockBytes);
        const uint16_t length = uint16_t(std::min(kStoredBlockBytes, inflated - b * kStoredBlockBytes));
        const uint16_t inverse = uint16_t(~length);
        h[0] = b + 1 == blockCount ? 1 : 0;  // the last block ends the stream
        h[1] = uint8_t(length);
        h[2] = uint8_t(length >> 8);
        h[3] = uint8_t(inverse);
        h[4] = uint8_t(inverse >> 8);
    }
    std::memcpy(stream + streamBytes - 4, check, 4);
    std::memset(stream + streamBytes, 0, 4);  // the CRC nobody checks
    std::memcpy(stream + streamBytes + 4, kPngIend, sizeof(kPngIend));
    out.bytes = std::move(copy);
    out.size = size_t(total);
    return true;
}

} // namespace Tarv
