#include "Image/ByteSignature.h"

#include <cctype>
#include <cstring>

namespace Tarv {

namespace {

// A magic number at a fixed offset.
struct MagicBytes {
    size_t offset;
    const char* bytes;
    size_t length;
    ByteSignature signature;
};

// Formats the image decoders read (libpng, libtiff, libjpeg, stb_image) and
// others a tile or texture server may send; longer magic numbers first where
// one begins another.
const MagicBytes kMagicBytes[] = {
    {0, "\x89PNG\r\n\x1a\n", 8, {"a PNG image", true, true}},
    {0, "\xff\xd8\xff", 3, {"a JPEG image", true, true}},
    {0, "II*\0", 4, {"a TIFF image", true, true}},
    {0, "MM\0*", 4, {"a TIFF image", true, true}},
    {0, "II+\0", 4, {"a BigTIFF image", true, true}},
    {0, "MM\0+", 4, {"a BigTIFF image", true, true}},
    {0, "GIF87a", 6, {"a GIF image", true, true}},
    {0, "GIF89a", 6, {"a GIF image", true, true}},
    {0, "8BPS", 4, {"a Photoshop image", true, true}},
    {0, "#?RADIANCE", 10, {"a Radiance HDR image", true, true}},
    {0, "#?RGBE", 6, {"a Radiance HDR image", true, true}},
    {0, "BM", 2, {"a BMP image", true, true}},
    {8, "WEBP", 4, {"a WEBP image", true, false}},  // after "RIFF" and the length, checked below
    {0, "\0\0\0\x0cjP  \r\n\x87\n", 12, {"a JPEG 2000 image", true, false}},
    {0, "\xff\x4f\xff\x51", 4, {"a JPEG 2000 codestream", true, false}},
    {0, "\0\0\0\x0cJXL \r\n\x87\n", 12, {"a JPEG XL image", true, false}},
    {0, "\xff\x0a", 2, {"a JPEG XL image", true, false}},
    {4, "ftypavif", 8, {"an AVIF image", true, false}},
    {4, "ftypavis", 8, {"an AVIF image", true, false}},
    {4, "ftypheic", 8, {"a HEIF image", true, false}},
    {4, "ftypheix", 8, {"a HEIF image", true, false}},
    {4, "ftypmif1", 8, {"a HEIF image", true, false}},
    {0, "\xabKTX 11\xbb\r\n\x1a\n", 12, {"a KTX texture", true, false}},
    {0, "\xabKTX 20\xbb\r\n\x1a\n", 12, {"a KTX2 texture", true, false}},
    {0, "DDS ", 4, {"a DDS texture", true, false}},
    {0, "v/1\x01", 4, {"an OpenEXR image", true, false}},
    {0, "qoif", 4, {"a QOI image", true, false}},
    {0, "\x1f\x8b", 2, {"gzip-compressed data", false, false}},
    {0, "PK\x03\x04", 4, {"a ZIP archive", false, false}},
    {0, "%PDF-", 5, {"a PDF document", false, false}},
    {0, "glTF", 4, {"a binary glTF model", false, false}},
};

const ByteSignature kHtml{"an HTML page", false, false};
const ByteSignature kXml{"XML text", false, false};
const ByteSignature kJson{"JSON text", false, false};

bool startsWithNoCase(const uint8_t* data, size_t size, const char* text)
{
    const size_t n = std::strlen(text);
    if (size < n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(data[i]) != text[i])
            return false;
    return true;
}

// Text formats, after a byte order mark and white space.
const ByteSignature* recogniseText(const uint8_t* data, size_t size)
{
    if (size >= 3 && std::memcmp(data, "\xef\xbb\xbf", 3) == 0) {
        data += 3;
        size -= 3;
    }
    while (size > 0 && (*data == ' ' || *data == '\t' || *data == '\r' || *data == '\n')) {
        ++data;
        --size;
    }
    if (startsWithNoCase(data, size, "<!doctype html") || startsWithNoCase(data, size, "<html"))
        return &kHtml;
    if (startsWithNoCase(data, size, "<?xml"))
        return &kXml;
    if (size > 0 && (*data == '{' || *data == '['))
        return &kJson;
    return nullptr;
}

} // namespace

const ByteSignature* recogniseBytes(const uint8_t* data, size_t size)
{
    if (!data || size == 0)
        return nullptr;
    for (const MagicBytes& m : kMagicBytes) {
        if (size < m.offset + m.length || std::memcmp(data + m.offset, m.bytes, m.length) != 0)
            continue;
        if (m.offset == 8 && std::memcmp(data, "RIFF", 4) != 0)
            continue;
        return &m.signature;
    }
    return recogniseText(data, size);
}

std::string undecodedBytesReason(const uint8_t* data, size_t size)
{
    std::string reason = "read, but could not be decoded";
    const ByteSignature* signature = recogniseBytes(data, size);
    if (!signature)
        return reason;
    reason += std::string(": the bytes are ") + signature->kind;
    if (signature->image && !signature->decodedHere)
        reason += ", a format not read here";
    return reason;
}

} // namespace Tarv
