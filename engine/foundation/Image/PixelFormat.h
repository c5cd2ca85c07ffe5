#pragma once

#include <cstdint>

namespace Tarv {

// Pixel formats of bitmaps; the numbers are stored in files and passed to the
// render core, so they never change.
enum PixelFormat : int32_t {
    None = 0,
    RGB8 = 1,
    RGBA8 = 2,
    CompressedRGB4 = 3,
    PVRTC_RGB2 = 4,
    PVRTC_RGB4 = 5,
    DXT1_RGB = 6,
    DXT1_RGBA = 7,
    PVRTC_RGBA2 = 8,
    PVRTC_RGBA4 = 9,
    RGB16 = 10,
    RGBA16 = 11,
    Alpha8 = 12,
    Gray8 = 13,
    Gray16 = 14,
    Float32 = 15,
    Float64 = 16,
    RGBA4444 = 17,
    Luminance8 = 18,
    Luminance16 = 19,
    Half16 = 20,
    RGB32F = 21,
    RGBA16F = 22,
    RGBA32F = 23,
};

// Formats whose samples are floating point (half, float or double).
inline bool isFloatPixelFormat(int32_t format)
{
    return format == Float32 || format == Float64 || format == Half16 || format == RGB32F || format == RGBA16F ||
           format == RGBA32F;
}

} // namespace Tarv
