#pragma once

#include <cstddef>
#include <cstdint>

// An image as the kernel stores it: one heap block (malloc) with a 16-byte
// header followed by the pixel rows. Whoever receives one frees it with free().
struct tORQ_ImageBuffer {
    int32_t iFormat;      // 1, 2, 3, 4: bytes per pixel (1 = 8-bit grey)
    int32_t iWidth;       // pixels
    int32_t iHeight;      // pixels
    int32_t iBytesPerRow; // stride of the rows that follow

    unsigned char* Pixels() { return reinterpret_cast<unsigned char*>(this + 1); }
    const unsigned char* Pixels() const { return reinterpret_cast<const unsigned char*>(this + 1); }
};
static_assert(sizeof(tORQ_ImageBuffer) == 16, "the kernel's header is 16 bytes");

// Copies a kernel image block of `size` bytes into a new malloc block, after
// checking that the header describes rows that fit into the bytes present
// (format 1 to 4, positive sizes, stride >= width * bytes per pixel,
// 16 + stride * height <= size). Null for anything else.
tORQ_ImageBuffer* gORQ_CopyImageBuffer(const void* data, std::size_t size);

// Total bytes of a valid block (header and rows); 0 for null.
std::size_t gORQ_ImageBufferSize(const tORQ_ImageBuffer* image);
