// Decoding and encoding of Tarv::Bitmap: the engine's raw containers, then
// libpng, libtiff, libjpeg and stb_image in that order.
#include "Image/Bitmap.h"
#include "Image/PngStoredData.h"

#include "Utils/Base64.h"
#include "Utils/MemoryStream.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include "stb_image.h"

namespace Tarv {
namespace {

// Decoded images larger than this are refused before anything is allocated:
// a few bytes of header must not make a worker thread allocate gigabytes.
std::atomic<uint64_t> gMaxDecodedBytes{uint64_t(1) << 30};

// Why the last decode on this thread failed, for the caller's log line. The
// decoders' own messages are caught per call (libpng's error pointer,
// libjpeg's error manager, libtiff's per-handle handlers) and land here only
// from the decoder that recognised its format.
thread_local std::string tBitmapDecodeError;

void bitmapDecodeRefused(const std::string& reason)
{
    if (tBitmapDecodeError.empty())
        tBitmapDecodeError = reason;
}

uint32_t readU32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

uint16_t readU16(const uint8_t* p)
{
    return uint16_t(p[0] | (p[1] << 8));
}

// Channels and bits per pixel that decoding assigns from a format; bits 0
// leaves bitsPerPixel as it was (block-compressed raw data).
bool decodedLayout(int32_t format, int32_t& channels, int32_t& bits)
{
    switch (format) {
    case 1: channels = 3; bits = 24; return true;
    case 2: channels = 4; bits = 32; return true;
    case 3: case 4: case 5: case 6: channels = 3; bits = 0; return true;
    case 7: case 8: case 9: channels = 4; bits = 0; return true;
    case 10: channels = 3; bits = 48; return true;
    case 11: channels = 4; bits = 64; return true;
    case 12: case 13: case 18: channels = 1; bits = 8; return true;
    case 14: case 19: case 20: channels = 1; bits = 16; return true;
    case 15: channels = 1; bits = 32; return true;
    case 16: channels = 1; bits = 64; return true;
    case 21: channels = 3; bits = 96; return true;
    case 22: channels = 4; bits = 64; return true;
    case 23: channels = 4; bits = 128; return true;
    default: return false;
    }
}

// --- libpng ---------------------------------------------------------------

struct PngReadSource {
    const uint8_t* data;
    size_t size;
    size_t offset;
};

void pngRead(png_structp png, png_bytep out, png_size_t length)
{
    auto* source = static_cast<PngReadSource*>(png_get_io_ptr(png));
    if (length > source->size - source->offset)
        png_error(png, "invalid png");
    std::memcpy(out, source->data + source->offset, length);
    source->offset += length;
}

void pngSilentWarning(png_structp, png_const_charp) {}

// The rows of a palette image read as one index per byte, each index written
// out as its colour: red, green, blue and, for 4 channels, alpha. Indices
// past the palette are black, and alpha past the tRNS entries is 255, as
// libpng's own expansion gives them. Holds nothing to release: a libpng
// error jumps straight back to the caller's handler.
void pngReadIndexedRows(png_structp png, const png_color* palette, int paletteSize, const uint8_t* transparency,
                        int transparent, png_uint_32 w, png_uint_32 h, int channels, uint8_t* indexRow,
                        uint8_t* pixels)
{
    uint8_t colours[256][4];  // red, green, blue and alpha
    for (int i = 0; i < 256; ++i) {
        const bool listed = i < paletteSize;
        colours[i][0] = listed ? palette[i].red : 0;
        colours[i][1] = listed ? palette[i].green : 0;
        colours[i][2] = listed ? palette[i].blue : 0;
        colours[i][3] = i < transparent ? transparency[i] : 255;
    }
    const size_t rowBytes = size_t(w) * size_t(channels);
    const size_t last = size_t(w) - 1;
    for (png_uint_32 y = 0; y < h; ++y) {
        png_read_row(png, indexRow, nullptr);
        uint8_t* out = pixels + size_t(y) * rowBytes;
        if (channels == 4) {
            for (size_t x = 0; x < w; ++x)
                std::memcpy(out + x * 4, colours[indexRow[x]], 4);
        } else {
            // Four bytes a pixel, the fourth overwritten by the next pixel;
            // the row's last pixel writes its three alone. Four pixels a
            // step, their colours fetched before any is written, so the
            // fetches need not wait for the overlapping writes.
            size_t x = 0;
            for (; x + 4 <= last; x += 4) {
                uint32_t c0, c1, c2, c3;
                std::memcpy(&c0, colours[indexRow[x]], 4);
                std::memcpy(&c1, colours[indexRow[x + 1]], 4);
                std::memcpy(&c2, colours[indexRow[x + 2]], 4);
                std::memcpy(&c3, colours[indexRow[x + 3]], 4);
                std::memcpy(out + x * 3, &c0, 4);
                std::memcpy(out + x * 3 + 3, &c1, 4);
                std::memcpy(out + x * 3 + 6, &c2, 4);
                std::memcpy(out + x * 3 + 9, &c3, 4);
            }
            for (; x < last; ++x)
                std::memcpy(out + x * 3, colours[indexRow[x]], 4);
            std::memcpy(out + last * 3, colours[indexRow[last]], 3);
        }
    }
}

// The error pointer, when given, is the call's own string for libpng's
// message.
void pngErrorJump(png_structp png, png_const_charp message)
{
    if (auto* text = static_cast<std::string*>(png_get_error_ptr(png)))
        *text = message ? message : "";
    png_longjmp(png, 1);
}

void pngWrite(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    try {
        out->insert(out->end(), data, data + length);
    } catch (const std::bad_alloc&) {
        png_error(png, "Write Error");
    }
}

// --- libtiff --------------------------------------------------------------

struct TiffSource {
    const uint8_t* data;
    toff_t size;
    toff_t offset;
};

tsize_t tiffRead(thandle_t handle, tdata_t out, tsize_t length)
{
    auto* source = static_cast<TiffSource*>(handle);
    if (length <= 0 || source->offset >= source->size)
        return 0;
    const toff_t n = std::min<toff_t>(toff_t(length), source->size - source->offset);
    std::memcpy(out, source->data + source->offset, size_t(n));
    source->offset += n;
    return tsize_t(n);
}

tsize_t tiffWrite(thandle_t, tdata_t, tsize_t)
{
    return 0;
}

toff_t tiffSeek(thandle_t handle, toff_t offset, int whence)
{
    auto* source = static_cast<TiffSource*>(handle);
    switch (whence) {
    case SEEK_SET: source->offset = offset; break;
    case SEEK_CUR: source->offset += offset; break;
    case SEEK_END: source->offset = source->size - offset; break;
    default: break;
    }
    return source->offset;
}

int tiffClose(thandle_t)
{
    return 0;
}

toff_t tiffSize(thandle_t handle)
{
    return static_cast<TiffSource*>(handle)->size;
}

int tiffMap(thandle_t, tdata_t*, toff_t*)
{
    return 0;
}

void tiffUnmap(thandle_t, tdata_t, toff_t) {}

// What libtiff says about one handle, gathered by handlers set on that
// handle alone: the process-wide handlers stay as whoever else set them.
struct TiffMessages {
    std::string errors;
    std::string warnings;
};

void tiffAppendMessage(std::string& to, const char* module, const char* format, va_list args)
{
    char text[512];
    std::vsnprintf(text, sizeof text, format ? format : "", args);
    if (!to.empty())
        to += "; ";
    if (module && *module) {
        to += module;
        to += ": ";
    }
    to += text;
}

int tiffHandleError(TIFF*, void* user, const char* module, const char* format, va_list args)
{
    tiffAppendMessage(static_cast<TiffMessages*>(user)->errors, module, format, args);
    return 1;  // handled: libtiff's process-wide handlers are not called
}

int tiffHandleWarning(TIFF*, void* user, const char* module, const char* format, va_list args)
{
    tiffAppendMessage(static_cast<TiffMessages*>(user)->warnings, module, format, args);
    return 1;
}

// --- libjpeg --------------------------------------------------------------

struct JpegError {
    jpeg_error_mgr manager;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void jpegErrorExit(j_common_ptr info)
{
    auto* error = reinterpret_cast<JpegError*>(info->err);
    error->message[0] = '\0';
    (*info->err->format_message)(info, error->message);
    longjmp(error->jump, 1);
}

void jpegSilentMessage(j_common_ptr) {}

// Bytes an encoded image occupies at the start of a buffer, found from its
// own structure without decoding it: the raw containers' stated length, a
// PNG's chunks up to IEND, a JPEG's segments and entropy-coded data up to
// EOI. 0 when the format does not tell (TIFF, base64 text, other formats) or
// the structure runs past the buffer.
uint64_t bitmapEncodedLength(const uint8_t* data, uint64_t size)
{
    if (!data || size < 8)
        return 0;
    if (size >= 14 && std::memcmp(data, "Tarv1", 5) == 0) {
        const uint64_t length = 14 + uint64_t(readU32(data + 5));
        return length <= size ? length : 0;
    }
    if (size >= 16 && std::memcmp(data, "mTex", 4) == 0) {
        const uint64_t length = 16 + uint64_t(readU32(data + 4));
        return length <= size ? length : 0;
    }
    if (png_sig_cmp(data, 0, 8) == 0) {
        uint64_t pos = 8;
        while (pos + 12 <= size) {
            const uint64_t length = (uint64_t(data[pos]) << 24) | (uint64_t(data[pos + 1]) << 16) |
                                    (uint64_t(data[pos + 2]) << 8) | uint64_t(data[pos + 3]);
            if (length > 0x7FFFFFFFu || length > size - pos - 12)
                return 0;
            const bool end = std::memcmp(data + pos + 4, "IEND", 4) == 0;
            pos += 12 + length;
            if (end)
                return pos;
        }
        return 0;
    }
    if (data[0] == 0xFF && data[1] == 0xD8) {
        uint64_t pos = 2;
        while (pos + 1 < size) {
            if (data[pos] != 0xFF)
                return 0;
            const uint8_t marker = data[pos + 1];
            if (marker == 0xFF) {  // fill byte before a marker
                ++pos;
                continue;
            }
            pos += 2;
            if (marker == 0xD9)
                return pos;
            if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
                continue;
            if (pos + 2 > size)
                return 0;
            const uint64_t length = (uint64_t(data[pos]) << 8) | uint64_t(data[pos + 1]);
            if (length < 2 || length > size - pos)
                return 0;
            pos += length;
            if (marker != 0xDA)
                continue;
            // Entropy-coded data: runs until a marker other than a stuffed
            // zero or a restart marker.
            while (pos + 1 < size) {
                if (data[pos] != 0xFF) {
                    ++pos;
                    continue;
                }
                const uint8_t next = data[pos + 1];
                if (next == 0x00 || (next >= 0xD0 && next <= 0xD7))
                    pos += 2;
                else if (next == 0xFF)
                    ++pos;
                else
                    break;
            }
        }
        return 0;
    }
    return 0;
}

} // namespace

// --- entry points ----------------------------------------------------------

void Bitmap::setMaxDecodedBytes(uint64_t bytes)
{
    gMaxDecodedBytes.store(bytes);
}

uint64_t Bitmap::maxDecodedBytes()
{
    return gMaxDecodedBytes.load();
}

bool Bitmap::decode(const uint8_t* data, uint32_t size)
{
    if (decodeMemory(data, size))
        return true;
    if (!data || size == 0 || !::Utils::isBase64(data, size))
        return false;
    const std::string decoded = ::Utils::base64Decode(std::string(reinterpret_cast<const char*>(data), size));
    return decodeMemory(reinterpret_cast<const uint8_t*>(decoded.data()), uint32_t(decoded.size()));
}

bool Bitmap::decodeRawContainer(const uint8_t* data, uint32_t size)
{
    uint32_t length, header;
    int32_t w, h, fmt;
    if (std::memcmp(data, "Tarv1", 5) == 0) {
        header = 14;
        length = readU32(data + 5);
        w = readU16(data + 9);
        h = readU16(data + 11);
        fmt = data[13];
    } else {
        header = 16;
        length = readU32(data + 4);
        w = readU16(data + 8);
        h = readU16(data + 10);
        fmt = int32_t(readU32(data + 12));
    }
    if (length == 0 || w == 0 || h == 0)
        return false;
    // The pixel data must lie inside the input, and must cover the image, or
    // the upload would read past the buffer later.
    if (length > size - header)
        return false;
    int32_t ch = 0, bits = 0;
    if (decodedLayout(fmt, ch, bits)) {
        const int64_t needed = storageSize(w, h, fmt, ch);
        if (needed < 0 || uint64_t(needed) > length)
            return false;
    }
    headerSize = int32_t(header);
    width = w;
    height = h;
    format = fmt;
    if (decodedLayout(fmt, ch, bits)) {
        channels = ch;
        if (bits)
            bitsPerPixel = bits;
    }
    pixels.assign(data + header, data + header + length);
    padToWord();
    return true;
}

const std::string& Bitmap::lastDecodeError()
{
    return tBitmapDecodeError;
}

bool Bitmap::decodeMemory(const uint8_t* data, uint32_t size)
{
    tBitmapDecodeError.clear();
    if (!data || size < 16) {
        tBitmapDecodeError = "too short for an image (" + std::to_string(data ? size : 0) + " bytes)";
        return false;
    }
    if (std::memcmp(data, "Tarv1", 5) == 0 || std::memcmp(data, "mTex", 4) == 0) {
        if (decodeRawContainer(data, size))
            return true;
        bitmapDecodeRefused("a raw image container whose sizes do not fit its data");
        return false;
    }

    int32_t w = 0, h = 0, c = 0;
    std::vector<uint8_t> decoded;
    bool viaTiff = false;
    const int32_t presetFormat = format;
    if (decodePNG(data, size, decoded, w, h, c)) {
        pixels.swap(decoded);
    } else if (decodeTIFF(data, size, *this)) {
        viaTiff = true;
    } else if (decodeJPEG(data, size, *this, w, h, c)) {
    } else if (decodeFallback(data, size, decoded, w, h, c)) {
        pixels.swap(decoded);
    } else {
        bitmapDecodeRefused("not an image format the engine reads");
        return false;
    }
    if (!viaTiff) {
        width = w;
        height = h;
        channels = c;
    }
    bitsPerPixel = channels * 8;
    int32_t tableChannels = 0, tableBits = 0;
    // A format chosen by the TIFF reader, or set beforehand for the same
    // channel count (an Alpha8 mask, say), decides the layout; otherwise the
    // channel count does. A stale format of another channel count is not kept.
    const bool keep = decodedLayout(format, tableChannels, tableBits) &&
                      (viaTiff || (format == presetFormat && tableChannels == channels));
    if (keep) {
        channels = tableChannels;
        if (tableBits)
            bitsPerPixel = tableBits;
    } else if (channels == 1) {
        format = Luminance8;
    } else if (channels == 3) {
        format = RGB8;
    } else if (channels == 4) {
        format = RGBA8;
    }
    padToWord();
    return true;
}

bool Bitmap::decodeFromBuffer(::Utils::MemoryStream& stream)
{
    const uint64_t total = stream.size();
    const int64_t position = stream.tell();
    if (total == 0 || position < 0 || uint64_t(position) >= total) {
        tBitmapDecodeError = "no data left to decode";
        return false;
    }
    const uint64_t remaining = std::min<uint64_t>(total - uint64_t(position), 0xFFFFFFFFu);
    if (!decode(stream.data() + position, uint32_t(remaining)))
        return false;
    padToWord();
    // The next image starts where this one's encoding ends, not after its
    // decoded pixels; an encoding whose length is not known takes the rest.
    const uint64_t encoded = bitmapEncodedLength(stream.data() + position, remaining);
    const uint64_t advance = encoded ? encoded : remaining;
    const uint64_t target = std::min<uint64_t>(uint64_t(position) + advance, total);
    stream.seek(int64_t(target), 0);
    return true;
}

bool Bitmap::encodePNG(std::vector<uint8_t>& out) const
{
    if (width <= 0 || height <= 0 || pixels.size() < size_t(width) * size_t(height) * size_t(std::max(channels, 0)))
        return false;
    return writePNG(pixels.data(), width, height, channels, out);
}

// --- codecs ----------------------------------------------------------------

bool Bitmap::decodePNG(const uint8_t* data, uint32_t size, std::vector<uint8_t>& pixels, int32_t& width,
                       int32_t& height, int32_t& channels)
{
    if (!data || size < 8 || png_sig_cmp(data, 0, 8) != 0)
        return false;
    // Narrow rows reach libpng inflated once, as stored blocks (see
    // PngStoredData.h); any other file, or a fault, goes to libpng as it is.
    PngStoredData stored;
    const bool storedCopy = pngWithStoredData(data, size, gMaxDecodedBytes.load(), stored);
    std::string message;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &message, pngErrorJump, pngSilentWarning);
    if (!png) {
        bitmapDecodeRefused("PNG: out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        bitmapDecodeRefused("PNG: out of memory");
        return false;
    }
    PngReadSource source = storedCopy ? PngReadSource{stored.bytes.get(), stored.size, 8} : PngReadSource{data, size, 8};
    std::vector<png_bytep> rows;
    std::vector<uint8_t> indexRow;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        bitmapDecodeRefused("PNG: " + (message.empty() ? std::string("the decoder stopped") : message));
        return false;
    }
    png_set_read_fn(png, &source, pngRead);
    png_set_sig_bytes(png, 8);
    // Every chunk's CRC, the image data's included, is still checked; the
    // stream's own Adler-32 over the inflated bytes would only check them a
    // second time, at a tenth of the decode's time.
    png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
    // The copy's IDAT chunk has no CRC; its critical chunks were checked
    // when it was made.
    if (storedCopy)
        png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_NO_CHANGE);
    png_read_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info);
    const png_uint_32 h = png_get_image_height(png, info);
    const int colourType = png_get_color_type(png, info);
    const int bitDepth = png_get_bit_depth(png, info);
    // A palette image that is not interlaced comes from libpng as one index
    // per byte and gets its colours through a table, a lookup per pixel
    // instead of libpng's expansion byte by byte; alpha only when tRNS has
    // entries, as libpng's expansion adds it.
    png_colorp palette = nullptr;
    int paletteSize = 0;
    const bool indexed = colourType == PNG_COLOR_TYPE_PALETTE &&
                         png_get_interlace_type(png, info) == PNG_INTERLACE_NONE &&
                         png_get_PLTE(png, info, &palette, &paletteSize) != 0;
    png_bytep transparency = nullptr;
    int transparent = 0;
    if (indexed && png_get_valid(png, info, PNG_INFO_tRNS) != 0 &&
        png_get_tRNS(png, info, &transparency, &transparent, nullptr) == 0)
        transparent = 0;
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    if (colourType == PNG_COLOR_TYPE_PALETTE && !indexed)
        png_set_palette_to_rgb(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS) && !indexed)
        png_set_tRNS_to_alpha(png);
    if (bitDepth == 16)
        png_set_strip_16(png);
    if (bitDepth < 8) {
        if (indexed)
            png_set_packing(png);
        else
            png_set_expand(png);
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const int ch = indexed ? (transparent > 0 ? 4 : 3) : png_get_channels(png, info);
    const size_t rowBytes = indexed ? size_t(w) * size_t(ch) : png_get_rowbytes(png, info);
    // Refuse sizes no real PNG of this length can hold (deflate expands at
    // most about 1032:1) before allocating them.
    const uint64_t total = uint64_t(rowBytes) * h;
    if (w == 0 || h == 0 || total > gMaxDecodedBytes.load() || total > uint64_t(size) * 33024u + 65536u ||
        (ch != 3 && ch != 4) || (indexed && (png_get_channels(png, info) != 1 || png_get_rowbytes(png, info) != w))) {
        png_destroy_read_struct(&png, &info, nullptr);
        bitmapDecodeRefused("PNG: " + std::to_string(w) + " x " + std::to_string(h) +
                            " pixels is empty, larger than the decode limit, more than the file can hold or of a "
                            "layout the engine does not read");
        return false;
    }
    // Room for the word padding the bitmap adds afterwards, so it does not
    // move the pixels again.
    pixels.reserve((size_t(total) + 3) & ~size_t(3));
    pixels.assign(size_t(total), 0);
    if (indexed) {
        indexRow.resize(w);
        pngReadIndexedRows(png, palette, paletteSize, transparency, transparent, w, h, ch, indexRow.data(),
                           pixels.data());
    } else {
        rows.resize(h);
        for (png_uint_32 y = 0; y < h; ++y)
            rows[y] = pixels.data() + size_t(y) * rowBytes;
        png_read_image(png, rows.data());
    }
    png_destroy_read_struct(&png, &info, nullptr);
    width = int32_t(w);
    height = int32_t(h);
    channels = ch;
    return true;
}

bool Bitmap::decodeTIFF(const uint8_t* data, uint32_t size, Bitmap& bitmap)
{
    if (!data || size < 8)
        return false;
    // Only data that says it is a TIFF (classic or big) gets the reader's
    // reason: another format's failure is not about libtiff.
    const bool tiffMagic = (data[0] == 'I' && data[1] == 'I') || (data[0] == 'M' && data[1] == 'M');
    TiffSource source{data, size, 0};
    TiffMessages messages;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options)
        return false;
    TIFFOpenOptionsSetErrorHandlerExtR(options, tiffHandleError, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options, tiffHandleWarning, &messages);
    TIFF* tif = TIFFClientOpenExt("Stream", "r", &source, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize, tiffMap,
                                  tiffUnmap, options);
    TIFFOpenOptionsFree(options);
    if (!tif) {
        if (tiffMagic)
            bitmapDecodeRefused("TIFF: " + (messages.errors.empty() ? std::string("not readable") : messages.errors));
        return false;
    }
    bool ok = false;
    uint32_t w = 0, h = 0;
    uint16_t bits = 0, samples = 0, sampleFormat = 1;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    int32_t fmt = 0;
    if (sampleFormat == 1 || sampleFormat == 2) {
        if (samples == 3) fmt = bits == 8 ? RGB8 : bits == 16 ? RGB16 : 0;
        else if (samples == 4) fmt = bits == 8 ? RGBA8 : bits == 16 ? RGBA16 : 0;
        else if (samples == 1) fmt = bits == 8 ? Gray8 : bits == 16 ? Gray16 : 0;
    } else if (sampleFormat == 3) {
        if (samples == 1) fmt = bits == 32 ? Float32 : bits == 64 ? Float64 : 0;
        else if (samples == 3 && bits == 32) fmt = RGB32F;
        else if (samples == 4 && bits == 32) fmt = RGBA32F;
    }
    const int64_t bytes = fmt ? storageSize(int32_t(std::min<uint32_t>(w, 0x7FFFFFFF)),
                                            int32_t(std::min<uint32_t>(h, 0x7FFFFFFF)), fmt)
                              : -1;
    if (fmt && w > 0 && h > 0 && bytes > 0 && uint64_t(bytes) <= gMaxDecodedBytes.load()) {
        bitmap.allocate(int32_t(w), int32_t(h), fmt, 0);
        if (fmt == RGBA8) {
            ok = TIFFReadRGBAImageOriented(tif, w, h, reinterpret_cast<uint32_t*>(bitmap.pixels.data()),
                                           ORIENTATION_TOPLEFT, 1) == 1;
        } else if (!TIFFIsTiled(tif)) {
            const tstrip_t strips = TIFFNumberOfStrips(tif);
            const tmsize_t stripSize = TIFFStripSize(tif);
            ok = strips > 0 && stripSize > 0;
            size_t offset = 0;
            const size_t capacity = size_t(bytes);
            for (tstrip_t s = 0; ok && s < strips && offset < capacity; ++s) {
                // Never let a strip run past the image, whatever its header says.
                const tmsize_t room = tmsize_t(std::min<size_t>(size_t(stripSize), capacity - offset));
                if (TIFFReadEncodedStrip(tif, s, bitmap.pixels.data() + offset, room) < 0)
                    ok = false;
                offset += size_t(room);
            }
        }
    }
    if (!ok) {
        std::string reason = messages.errors;
        if (reason.empty() && !fmt)
            reason = std::to_string(samples) + " samples of " + std::to_string(bits) + " bits (sample format " +
                     std::to_string(sampleFormat) + ") is not a layout the engine reads";
        else if (reason.empty() && (w == 0 || h == 0 || bytes <= 0 || uint64_t(bytes) > gMaxDecodedBytes.load()))
            reason = std::to_string(w) + " x " + std::to_string(h) + " pixels is empty or larger than the decode limit";
        else if (reason.empty() && fmt != RGBA8 && TIFFIsTiled(tif))
            reason = "tiles are read only for 8-bit RGBA";
        if (reason.empty())
            reason = messages.warnings.empty() ? std::string("the pixels could not be read") : messages.warnings;
        bitmapDecodeRefused("TIFF: " + reason);
    }
    TIFFClose(tif);
    return ok;
}

bool Bitmap::decodeJPEG(const uint8_t* data, uint32_t size, Bitmap& bitmap, int32_t& width, int32_t& height,
                        int32_t& channels)
{
    if (!data || size < 2)
        return false;
    jpeg_decompress_struct info;
    JpegError error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpegErrorExit;
    error.manager.output_message = jpegSilentMessage;
    error.message[0] = '\0';
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        if (data[0] == 0xFF && data[1] == 0xD8)
            bitmapDecodeRefused(std::string("JPEG: ") + (error.message[0] ? error.message : "the decoder stopped"));
        return false;
    }
    jpeg_create_decompress(&info);
    // On a short input the memory source warns of a premature end and feeds
    // an end-of-image marker.
    jpeg_mem_src(&info, data, size);
    jpeg_read_header(&info, TRUE);
    jpeg_calc_output_dimensions(&info);
    const uint64_t total = uint64_t(info.output_width) * info.output_height * uint64_t(info.num_components);
    if (total == 0 || total > gMaxDecodedBytes.load() || info.output_components != info.num_components) {
        bitmapDecodeRefused("JPEG: " + std::to_string(info.output_width) + " x " + std::to_string(info.output_height) +
                            " pixels of " + std::to_string(info.num_components) +
                            " components is empty, larger than the decode limit or not a layout the engine reads");
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_start_decompress(&info);
    const size_t rowBytes = size_t(info.output_width) * size_t(info.num_components);
    bitmap.pixels.assign(size_t(total), 0);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = bitmap.pixels.data() + size_t(info.output_scanline) * rowBytes;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    width = int32_t(info.output_width);
    height = int32_t(info.output_height);
    channels = info.num_components;
    jpeg_destroy_decompress(&info);
    return width > 0 && height > 0;
}

bool Bitmap::decodeFallback(const uint8_t* data, uint32_t size, std::vector<uint8_t>& pixels, int32_t& width,
                            int32_t& height, int32_t& channels)
{
    if (!data || size == 0 || size > 0x7FFFFFFFu)
        return false;
    // What libpng, libjpeg or libtiff refused is not a picture stb_image
    // should try: it reads such headers with less care.
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if ((size >= 8 && std::memcmp(data, kPng, 8) == 0) || (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) ||
        (size >= 4 && (std::memcmp(data, "II*\0", 4) == 0 || std::memcmp(data, "MM\0*", 4) == 0)))
        return false;
    int w = 0, h = 0, n = 0;
    if (!stbi_info_from_memory(data, int(size), &w, &h, &n))
        return false;
    // stb_image allocates the whole picture (and for some formats twice
    // that) from the header alone: refuse sizes above the cap and sizes no
    // file of this length can hold (run-length and LZW codings expand less
    // than about 1032:1).
    const uint64_t total = uint64_t(w) * uint64_t(h) * uint64_t(n);
    if (w <= 0 || h <= 0 || n <= 0 || total * 2 > gMaxDecodedBytes.load() || total > uint64_t(size) * 1032u + 65536u) {
        bitmapDecodeRefused("the fallback decoder: " + std::to_string(w) + " x " + std::to_string(h) +
                            " pixels is empty, larger than the decode limit or more than the file can hold");
        return false;
    }
    stbi_uc* decoded = stbi_load_from_memory(data, int(size), &w, &h, &n, 0);
    if (!decoded) {
        const char* reason = stbi_failure_reason();
        bitmapDecodeRefused(std::string("the fallback decoder: ") + (reason ? reason : "not readable"));
        return false;
    }
    pixels.assign(decoded, decoded + size_t(w) * size_t(h) * size_t(n));
    stbi_image_free(decoded);
    width = w;
    height = h;
    channels = n;
    return true;
}

bool Bitmap::writePNG(const uint8_t* pixels, int32_t width, int32_t height, int32_t channels,
                      std::vector<uint8_t>& out)
{
    const int colourType = channels == 1   ? PNG_COLOR_TYPE_GRAY
                           : channels == 3 ? PNG_COLOR_TYPE_RGB
                           : channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA
                                           : -1;
    if (colourType < 0)
        return false;
    if (!pixels || width <= 0 || height <= 0)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngErrorJump, pngSilentWarning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    std::vector<uint8_t> buffer;
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    for (int32_t y = 0; y < height; ++y)
        rows[size_t(y)] = const_cast<png_bytep>(pixels + size_t(y) * size_t(width) * size_t(channels));
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &buffer, pngWrite, nullptr);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, colourType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    out.swap(buffer);
    return true;
}

} // namespace Tarv
