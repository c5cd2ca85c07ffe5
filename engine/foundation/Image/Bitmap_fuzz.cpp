// Arbitrary bytes through the whole decoding chain: raw containers, PNG,
// TIFF, JPEG, the fallback reader and the Base64 retry.
#include "Image/Bitmap.h"
#include "Utils/MemoryStream.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Tarv::Bitmap::setMaxDecodedBytes(uint64_t(64) << 20);
    Tarv::Bitmap bitmap;
    if (bitmap.decode(data, uint32_t(size))) {
        // what decoding claims must hold for the pixels it produced
        std::vector<uint8_t> png;
        (void)bitmap.encodePNG(png);
    }
    Utils::MemoryStream stream;
    stream.append(data, size);
    Tarv::Bitmap a, b;
    if (a.decodeFromBuffer(stream))
        b.decodeFromBuffer(stream);
    return 0;
}
