#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Tarv {

// A PNG file whose image data were inflated in one pass and written back as
// stored (uncompressed) deflate blocks, for libpng to read instead of the
// file itself.
//
// libpng inflates one row per call. zlib's fast decoder needs 258 bytes of
// room in the output, so the rows of a narrow image (a 211-pixel palette
// texture: 212 bytes a row) are inflated symbol by symbol in its slow loop.
// Inflated here at once into a buffer, the data reach libpng as stored
// blocks, which zlib copies whatever the room; libpng still reads every
// chunk, undoes the filters and expands the pixels.
//
// The copy holds the file's signature and every chunk before the image data
// as they are, one IDAT chunk with the stored blocks and the stream's own
// Adler-32, and IEND. Its IDAT chunk's CRC is not written: the caller reads
// the copy with libpng's CRC check off for critical chunks, as this step
// checked the CRCs of the file's critical chunks up to the image data.
struct PngStoredData {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
};

// Rows (filter byte included) up to this many bytes take the copy: each is
// inflated whole in zlib's slow loop. A wider row leaves it only its last
// 257 bytes, and the copy (as large as the image data) would cost more.
constexpr uint64_t kPngStoredDataMaxRowBytes = 257;

// Makes the copy of a non-interlaced PNG whose rows are narrow and whose
// inflated data (at most maxInflatedBytes) are sound: every critical chunk
// before the image data and every IDAT chunk with its CRC, one zlib stream
// that ends exactly after the image's rows and at the end of the IDAT run.
// False for anything else (out untouched): the caller then hands libpng the
// file itself, which decodes it or names its fault as it always did.
bool pngWithStoredData(const uint8_t* data, size_t size, uint64_t maxInflatedBytes, PngStoredData& out);

} // namespace Tarv
