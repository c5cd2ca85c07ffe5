#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Tarv {

// What the first bytes of some data say they are, for messages about data
// that arrived but could not be used: a server's HTML error page, or an image
// in a format the decoders here do not read, is named instead of being
// reported as missing.
struct ByteSignature {
    const char* kind;    // "a PNG image", "an HTML page", ...
    bool image;          // an image format
    bool decodedHere;    // Bitmap::decode reads this format
};

// The signature the data begin with; null when the first bytes tell nothing.
const ByteSignature* recogniseBytes(const uint8_t* data, size_t size);

// The reason of a load whose bytes arrived but could not be decoded, naming
// the format when the first bytes tell it: "read, but could not be decoded:
// the bytes are a WEBP image, a format not read here".
std::string undecodedBytesReason(const uint8_t* data, size_t size);

} // namespace Tarv
