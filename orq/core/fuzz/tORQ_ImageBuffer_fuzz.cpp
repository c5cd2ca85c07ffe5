// Kernel image blocks (thumbnails, camera check images) as the kernel hands
// them over: the header must never lead to a read past the block.
#include "tORQ_ImageBuffer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Copy into a block of exactly that size so that the sanitizer sees any
    // read beyond it.
    void* block = std::malloc(size ? size : 1);
    if (!block)
        return 0;
    if (size)
        std::memcpy(block, data, size);
    tORQ_ImageBuffer* copy = gORQ_CopyImageBuffer(block, size);
    if (copy) {
        const std::size_t total = gORQ_ImageBufferSize(copy);
        if (total > size)
            std::abort();
        // Touch the last pixel byte the header promises.
        volatile unsigned char last = reinterpret_cast<unsigned char*>(copy)[total - 1];
        (void)last;
        std::free(copy);
    }
    std::free(block);
    return 0;
}
