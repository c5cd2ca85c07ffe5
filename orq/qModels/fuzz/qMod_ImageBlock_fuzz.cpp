// Kernel image blocks with their lookup table as the images page reads them:
// byte 0 asks for brightening, bytes 1-2 give the table's length, then the
// table, then the image block. Neither may lead to a read past its bytes.
#include "qMod_CommonMeaMain.h"
#include "tORQ_ImageBuffer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const bool brighten = (data[0] & 1) != 0;
    std::size_t tableSize = std::size_t(data[1]) | (std::size_t(data[2]) << 8);
    data += 3;
    size -= 3;
    if (tableSize > size)
        tableSize = size;
    // Exact-size copies, so that the sanitizer sees any read beyond them.
    void* table = std::malloc(tableSize ? tableSize : 1);
    void* block = std::malloc(size - tableSize ? size - tableSize : 1);
    if (!table || !block) {
        std::free(table);
        std::free(block);
        return 0;
    }
    std::memcpy(table, data, tableSize);
    std::memcpy(block, data + tableSize, size - tableSize);
    tORQ_ImageBuffer* copy =
        qMod_CommonMeaMain::CopyImageBlock(block, size - tableSize, tableSize ? table : nullptr, tableSize, brighten);
    if (copy) {
        const std::size_t total = gORQ_ImageBufferSize(copy);
        if (total > size - tableSize)
            std::abort();
        volatile unsigned char last = reinterpret_cast<unsigned char*>(copy)[total - 1];
        (void)last;
        std::free(copy);
    }
    std::free(table);
    std::free(block);
    return 0;
}
