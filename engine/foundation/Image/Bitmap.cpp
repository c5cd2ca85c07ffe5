#include "Image/Bitmap.h"

#include "Foundation/Log.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace Tarv {
namespace {

struct FormatInfo {
    int32_t channels;
    int32_t bitsPerChannel;
    int32_t divisor;        // block-compressed formats: storage divided by this
    int32_t bytesPerPixel;  // 0: compressed, packed or unknown
};

// Indexed by Tarv::PixelFormat; format 17 keeps its channel count.
const FormatInfo kFormats[] = {
    {0, 0, 1, 0},   // 0 none
    {3, 8, 1, 3},   // 1 RGB8
    {4, 8, 1, 4},   // 2 RGBA8
    {3, 8, 6, 0},   // 3 CompressedRGB4
    {4, 8, 16, 0},  // 4 PVRTC_RGB2
    {4, 8, 8, 0},   // 5 PVRTC_RGB4
    {3, 8, 6, 0},   // 6 DXT1_RGB
    {4, 8, 6, 0},   // 7 DXT1_RGBA
    {4, 8, 16, 0},  // 8 PVRTC_RGBA2
    {4, 8, 8, 0},   // 9 PVRTC_RGBA4
    {3, 16, 1, 6},  // 10 RGB16
    {4, 16, 1, 8},  // 11 RGBA16
    {1, 8, 1, 1},   // 12 Alpha8
    {1, 8, 1, 1},   // 13 Gray8
    {1, 16, 1, 2},  // 14 Gray16
    {1, 32, 1, 4},  // 15 Float32
    {1, 64, 1, 8},  // 16 Float64
    {0, 8, 1, 0},   // 17 RGBA4444
    {1, 8, 1, 1},   // 18 Luminance8
    {1, 16, 1, 2},  // 19 Luminance16
    {1, 16, 1, 0},  // 20 Half16
    {3, 32, 1, 12}, // 21 RGB32F
    {4, 16, 1, 8},  // 22 RGBA16F
    {4, 32, 1, 16}, // 23 RGBA32F
};

const FormatInfo* formatInfo(int32_t format)
{
    if (format < 1 || format > 23)
        return nullptr;
    return &kFormats[format];
}

std::atomic<int32_t> gScaleMode{Bitmap::Down};

uint32_t smearBits(uint32_t x)
{
    x |= x >> 1;
    x |= x >> 2;
    x |= x >> 4;
    x |= x >> 8;
    x |= x >> 16;
    return x;
}

// Largest power of two not above x (x >= 1).
int32_t powerBelow(int32_t x)
{
    return int32_t((smearBits(uint32_t(x)) + 1u) >> 1);
}

// Smallest power of two not below x (x >= 1).
int32_t powerAbove(int32_t x)
{
    return (x & (x - 1)) == 0 ? x : int32_t(smearBits(uint32_t(x)) + 1u);
}

bool isPow2(int32_t x)
{
    return (x & (x - 1)) == 0;
}

size_t roundUp4(size_t n)
{
    return (n + 3) & ~size_t(3);
}

// Nearest-neighbour sampling from src into dst (unit bytes per pixel). dst may
// alias src when the target is not larger: writing never overtakes reading.
void sampleNearest(const uint8_t* src, int32_t sw, int32_t sh, uint8_t* dst, int32_t dw, int32_t dh, int32_t unit)
{
    const float stepY = float(sh) / float(dh);
    const float stepX = float(sw) / float(dw);
    float rowAcc = 0.0f;
    for (int32_t y = 0; y < dh; ++y) {
        const int32_t sy = std::min(int32_t(rowAcc + 0.5f), sh - 1);
        float colAcc = 0.0f;
        for (int32_t x = 0; x < dw; ++x) {
            const int32_t sx = std::min(int32_t(colAcc + 0.5f), sw - 1);
            std::memmove(dst + (size_t(y) * dw + x) * unit, src + (size_t(sy) * sw + sx) * unit, size_t(unit));
            colAcc += stepX;
        }
        rowAcc += stepY;
    }
}

} // namespace

int64_t Bitmap::storageSize(int32_t w, int32_t h, int32_t pixelFormat, int32_t channelCount)
{
    if (w < 0 || h < 0)
        return -1;
    const FormatInfo* info = formatInfo(pixelFormat);
    int64_t bytesPer = 0;
    int64_t divisor = 1;
    if (pixelFormat == RGBA4444) {
        bytesPer = channelCount;
    } else if (info) {
        bytesPer = int64_t(info->channels) * info->bitsPerChannel / 8;
        divisor = info->divisor;
    }
    // 64-bit arithmetic: the product of a large image no longer wraps into an
    // undersized buffer.
    const int64_t total = bytesPer * int64_t(w) * int64_t(h) / divisor;
    if (total > int64_t(std::numeric_limits<int32_t>::max()) * 8)
        return -1;
    return total;
}

void Bitmap::allocate(int32_t w, int32_t h, int32_t pixelFormat, uint8_t fill)
{
    const int64_t size = storageSize(w, h, pixelFormat, channels);
    if (size < 0)
        throw std::length_error("Tarv::Bitmap::allocate: image too large");
    width = w;
    height = h;
    format = pixelFormat;
    if (const FormatInfo* info = formatInfo(pixelFormat)) {
        if (pixelFormat != RGBA4444)
            channels = info->channels;
        bitsPerPixel = channels * info->bitsPerChannel;
    } else {
        channels = 0;
        bitsPerPixel = 0;
    }
    pixels.resize(roundUp4(size_t(size)), fill);
    headerSize = 16;
}

void Bitmap::clear(bool keepHeader)
{
    std::vector<uint8_t>().swap(pixels);
    if (!keepHeader) {
        width = 0;
        height = 0;
        channels = 0;
        format = 0;
    }
}

int32_t Bitmap::bytesPerPixel(int32_t pixelFormat)
{
    const FormatInfo* info = formatInfo(pixelFormat);
    return info ? info->bytesPerPixel : 0;
}

bool Bitmap::isFloatFormat() const
{
    return isFloatPixelFormat(format);
}

bool Bitmap::isPowerOfTwo() const
{
    return isPow2(width) && isPow2(height);
}

void Bitmap::swap(Bitmap& other)
{
    pixels.swap(other.pixels);
    std::swap(width, other.width);
    std::swap(height, other.height);
    std::swap(channels, other.channels);
    std::swap(bitsPerPixel, other.bitsPerPixel);
    std::swap(format, other.format);
}

void Bitmap::takePixels(std::vector<uint8_t>& out)
{
    out.swap(pixels);
    std::vector<uint8_t>().swap(pixels);
    width = height = channels = bitsPerPixel = format = headerSize = 0;
}

bool Bitmap::premultiplyAlpha()
{
    if (format != RGBA8 || bitsPerPixel != 32)
        return false;
    const size_t count = std::min(size_t(width) * size_t(height), pixels.size() / 4);
    for (size_t i = 0; i < count; ++i) {
        uint8_t* p = &pixels[i * 4];
        const double a = p[3] * (1.0 / 255.0);
        for (int c = 0; c < 3; ++c)
            p[c] = uint8_t(p[c] * a);
    }
    return true;
}

bool Bitmap::hasValidPremultipliedAlpha() const
{
    if (format != RGBA8)
        return false;
    const size_t count = std::min(size_t(width) * size_t(height), pixels.size() / 4);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = &pixels[i * 4];
        const int a = p[3] * 255;
        if (a < p[0] || a < p[1] || a < p[2])
            return false;
    }
    return true;
}

bool Bitmap::expandGrayToRGB()
{
    if (bitsPerPixel != 8 || channels != 1)
        return false;
    const size_t count = std::min(size_t(width) * size_t(height), pixels.size());
    std::vector<uint8_t> out(roundUp4(count * 3), 0);
    for (size_t i = 0; i < count; ++i)
        out[i * 3] = out[i * 3 + 1] = out[i * 3 + 2] = pixels[i];
    pixels.swap(out);
    format = RGB8;
    channels = 3;
    bitsPerPixel = 24;
    return true;
}

bool Bitmap::convertDoubleToFloat()
{
    if (format != Float64)
        return false;
    const size_t count = std::min(size_t(width) * size_t(height), pixels.size() / 8);
    std::vector<uint8_t> out(roundUp4(count * 4), 0);
    for (size_t i = 0; i < count; ++i) {
        double d;
        std::memcpy(&d, &pixels[i * 8], 8);
        const float f = float(d);
        std::memcpy(&out[i * 4], &f, 4);
    }
    pixels.swap(out);
    format = Float32;
    bitsPerPixel = 32;
    channels = 1;
    return true;
}

bool Bitmap::convertByteToFloat()
{
    if (format != Gray8 && bitsPerPixel != 8)
        return false;
    const size_t count = std::min(size_t(width) * size_t(height), pixels.size());
    std::vector<uint8_t> out(count * 4, 0);
    for (size_t i = 0; i < count; ++i) {
        const float f = float(pixels[i]) * 0.003921569f;
        std::memcpy(&out[i * 4], &f, 4);
    }
    pixels.swap(out);
    format = Float32;
    bitsPerPixel = 32;
    channels = 1;
    return true;
}

namespace {
// The weighted mean rounded to the nearest byte: truncating it let a filled
// area lose a step per pass (255 came out as 253 after both passes).
uint8_t blurredByte(float sum, float wsum)
{
    if (!(wsum > 0))
        return 0;
    return static_cast<uint8_t>(std::min(255.0f, std::max(0.0f, std::round(sum / wsum))));
}
} // namespace

void Bitmap::gaussianBlur(double sigma)
{
    int32_t ch = 0;
    if (format == RGB8) ch = 3;
    else if (format == RGBA8) ch = 4;
    else if (format == Alpha8) ch = 1;
    else return;
    if (!(sigma > 0.0) || width <= 0 || height <= 0 || pixels.size() < size_t(width) * height * ch)
        return;
    const int n = int(std::ceil(6.0 * sigma));
    if (n <= 0 || n > 4096)
        return;
    const double half = n / 2.0;
    const int centre = n / 2;
    std::vector<float> weights(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        weights[size_t(i)] = float(std::exp(-(i - half) * (i - half) / (2.0 * sigma * sigma)) /
                                   std::sqrt(2.0 * M_PI * sigma * sigma));

    std::vector<uint8_t> temp(pixels.size(), 0);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            for (int32_t c = 0; c < ch; ++c) {
                float sum = 0, wsum = 0;
                for (int i = 0; i < n; ++i) {
                    const int32_t sx = x + i - centre;
                    if (sx < 0 || sx >= width)
                        continue;
                    sum += weights[size_t(i)] * pixels[(size_t(y) * width + sx) * ch + c];
                    wsum += weights[size_t(i)];
                }
                temp[(size_t(y) * width + x) * ch + c] = blurredByte(sum, wsum);
            }
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            for (int32_t c = 0; c < ch; ++c) {
                float sum = 0, wsum = 0;
                for (int i = 0; i < n; ++i) {
                    const int32_t sy = y + i - centre;
                    if (sy < 0 || sy >= height)
                        continue;
                    sum += weights[size_t(i)] * temp[(size_t(sy) * width + x) * ch + c];
                    wsum += weights[size_t(i)];
                }
                pixels[(size_t(y) * width + x) * ch + c] = blurredByte(sum, wsum);
            }
}

Bitmap Bitmap::halfSize(float power) const
{
    Bitmap out;
    out.channels = channels;
    out.allocate(std::max(width >> 1, 1), std::max(height >> 1, 1), format, 0);
    out.channels = channels;
    const int32_t ch = channels;
    if (ch <= 0 || width <= 0 || height <= 0 || pixels.size() < size_t(width) * height * ch ||
        out.pixels.size() < size_t(out.width) * out.height * ch)
        return out;
    const float inverse = 1.0f / power;
    for (int32_t y = 0; y < out.height; ++y)
        for (int32_t x = 0; x < out.width; ++x)
            for (int32_t c = 0; c < ch; ++c) {
                float sum = 0;
                int taken = 0;
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx) {
                        const int32_t sx = 2 * x + dx, sy = 2 * y + dy;
                        if (sx >= width || sy >= height)
                            continue;
                        sum += std::pow(float(pixels[(size_t(sy) * width + sx) * ch + c]), power);
                        ++taken;
                    }
                const float average = taken ? sum / float(taken) : 0.0f;
                const float value = std::pow(average, inverse);
                out.pixels[(size_t(y) * out.width + x) * ch + c] = uint8_t(std::min(std::max(value, 0.0f), 255.0f));
            }
    return out;
}

Bitmap Bitmap::blendColour(float factor, const uint32_t colour[4]) const
{
    Bitmap out;
    out.pixels = pixels;
    out.width = width;
    out.height = height;
    out.channels = channels;
    out.bitsPerPixel = bitsPerPixel;
    out.format = format;
    const int32_t ch = channels;
    const int32_t used = std::min(ch, 4);
    if (ch <= 0 || width <= 0 || height <= 0 || out.pixels.size() < size_t(width) * height * ch)
        return out;
    const size_t count = size_t(width) * height;
    for (size_t i = 0; i < count; ++i)
        for (int32_t j = 0; j < used; ++j) {
            uint8_t& v = out.pixels[i * ch + j];
            const float blended = float(colour[j]) * factor + float(v) * (1.0f - factor);
            v = uint8_t(std::min(std::max(blended, 0.0f), 255.0f));
        }
    return out;
}

bool Bitmap::resizeToPowerOfTwo()
{
    if (isPowerOfTwo())
        return true;
    if (format != RGB8 && format != RGBA8 && format != Alpha8)
        return false;
    if (width <= 0 || height <= 0)
        return false;
    const int32_t bpp = bytesPerPixel(format);
    const int32_t tw = powerAbove(width), th = powerAbove(height);
    if (pixels.size() < size_t(width) * height * bpp)
        return false;
    std::vector<uint8_t> out(roundUp4(size_t(tw) * th * bpp), 0);
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(&out[size_t(y) * tw * bpp], &pixels[size_t(y) * width * bpp], size_t(width) * bpp);
    pixels.swap(out);
    width = tw;
    height = th;
    return true;
}

bool Bitmap::resampleNearest(int32_t tw, int32_t th)
{
    int32_t unit = 0;
    if (bitsPerPixel == 16) unit = 2;
    else if (bitsPerPixel == 24) unit = 3;
    else if (bitsPerPixel == 32) unit = 4;
    else return false;
    if (pixels.size() < size_t(width) * height * unit)
        return false;
    Bitmap target;
    target.channels = channels;
    target.allocate(tw, th, format, 255);
    if (target.pixels.size() < size_t(tw) * th * unit)
        return false;
    sampleNearest(pixels.data(), width, height, target.pixels.data(), tw, th, unit);
    pixels.swap(target.pixels);
    width = target.width;
    height = target.height;
    channels = target.channels;
    bitsPerPixel = target.bitsPerPixel;
    format = target.format;
    return true;
}

bool Bitmap::convertToPowerOfTwo()
{
    if (width <= 0 || height <= 0)
        return false;
    const int32_t mode = gScaleMode.load();
    if (mode == Down) {
        int32_t unit = 0;
        if (format == RGB8 && bitsPerPixel == 24) unit = 3;
        else if (format == RGBA8 && bitsPerPixel == 32) unit = 4;
        else return false;
        if (pixels.size() < size_t(width) * height * unit)
            return false;
        const int32_t tw = powerBelow(width), th = powerBelow(height);
        // In place: the target is never larger, so writes trail the reads.
        sampleNearest(pixels.data(), width, height, pixels.data(), tw, th, unit);
        pixels.resize(roundUp4(size_t(tw) * th * unit));
        if (format == RGBA8)
            Foundation::Log::print(Foundation::Log::Information, "Texture downscaled from %dx%d to power of two %dx%d",
                                   width, height, tw, th);
        width = tw;
        height = th;
        return true;
    }
    if (isPowerOfTwo())
        return true;
    int32_t tw, th;
    if (mode == Up) {
        tw = powerAbove(width);
        th = powerAbove(height);
    } else {
        auto nearest = [](int32_t x) {
            const int32_t below = powerBelow(x), above = powerAbove(x);
            return (x - below) < (above - x) ? below : above;
        };
        tw = nearest(width);
        th = nearest(height);
    }
    return resampleNearest(tw, th);
}

void Bitmap::setScaleMode(const std::string& mode)
{
    if (mode == "nearest")
        gScaleMode.store(Nearest);
    else if (mode == "up")
        gScaleMode.store(Up);
    else
        gScaleMode.store(Down);
}

Bitmap::ScaleMode Bitmap::scaleMode()
{
    return ScaleMode(gScaleMode.load());
}

void Bitmap::padToWord()
{
    pixels.resize(roundUp4(pixels.size()), 0);
}

} // namespace Tarv
