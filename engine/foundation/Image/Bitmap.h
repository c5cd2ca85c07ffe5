#pragma once

#include "Image/PixelFormat.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Utils {
class MemoryStream;
}

namespace Tarv {

// The engine's in-memory image: tightly packed rows, top to bottom, the byte
// vector's length rounded up to a multiple of 4. A plain value class.
class Bitmap {
public:
    enum ScaleMode : int32_t { Down = 0, Up = 1, Nearest = 2 };

    std::vector<uint8_t> pixels;
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;
    int32_t bitsPerPixel = 0;
    int32_t format = 0;
    int32_t headerSize = 0;  // 14 or 16 for the raw containers

    // --- shape and pixel operations ---
    void allocate(int32_t w, int32_t h, int32_t pixelFormat, uint8_t fill);
    void clear(bool keepHeader);
    static int32_t bytesPerPixel(int32_t pixelFormat);
    // Storage bytes that allocate reserves (before the rounding to 4); -1 when
    // the size does not fit the addressable range.
    static int64_t storageSize(int32_t w, int32_t h, int32_t pixelFormat, int32_t channels = 0);
    bool isFloatFormat() const;
    bool isPowerOfTwo() const;
    void swap(Bitmap& other);
    void takePixels(std::vector<uint8_t>& out);
    bool premultiplyAlpha();
    bool hasValidPremultipliedAlpha() const;
    bool expandGrayToRGB();
    bool convertDoubleToFloat();
    bool convertByteToFloat();
    void gaussianBlur(double sigma);
    Bitmap halfSize(float power) const;
    Bitmap blendColour(float factor, const uint32_t colour[4]) const;
    bool resizeToPowerOfTwo();
    bool convertToPowerOfTwo();

    static void setScaleMode(const std::string& mode);
    // Decoded images larger than this many bytes are refused before anything
    // is allocated (1 GiB unless changed).
    static void setMaxDecodedBytes(uint64_t bytes);
    static uint64_t maxDecodedBytes();
    static ScaleMode scaleMode();

    // --- decoding and encoding ---
    bool decode(const uint8_t* data, uint32_t size);
    bool decodeMemory(const uint8_t* data, uint32_t size);
    bool decodeFromBuffer(::Utils::MemoryStream& stream);
    bool encodePNG(std::vector<uint8_t>& out) const;
    // Why the last decode on this thread failed, in the decoder's own words
    // where it gave them (empty after a success). The calling thread's own:
    // decodes on other threads do not change it.
    static const std::string& lastDecodeError();

    static bool decodePNG(const uint8_t* data, uint32_t size, std::vector<uint8_t>& pixels, int32_t& width,
                          int32_t& height, int32_t& channels);
    static bool decodeTIFF(const uint8_t* data, uint32_t size, Bitmap& bitmap);
    static bool decodeJPEG(const uint8_t* data, uint32_t size, Bitmap& bitmap, int32_t& width, int32_t& height,
                           int32_t& channels);
    static bool decodeFallback(const uint8_t* data, uint32_t size, std::vector<uint8_t>& pixels, int32_t& width,
                               int32_t& height, int32_t& channels);
    static bool writePNG(const uint8_t* pixels, int32_t width, int32_t height, int32_t channels,
                         std::vector<uint8_t>& out);

private:
    bool resampleNearest(int32_t targetWidth, int32_t targetHeight);
    bool decodeRawContainer(const uint8_t* data, uint32_t size);
    void padToWord();
};

} // namespace Tarv
