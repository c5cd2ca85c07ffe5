// Stored blobs come from archives, caches and servers: the first four bytes
// give the uncompressed size (kept small here), the rest is the blob.
#include "Resource/StreamFiles.h"

#include "Utils/MemoryStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    const uint32_t stated = (uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16) & 0xFFFFF;
    Utils::MemoryStream source;
    source.append(data + 4, size - 4);
    Utils::MemoryStream out;
    // The claimed compressed size may exceed what is there.
    Utils::inflateBlob(source, out, (size - 4) + (data[3] & 1), stated);
    source.seek(data[3] >> 4, 0);
    Utils::inflateBlob(source, out, size - 4, stated);
    return 0;
}
