#include "Image/Bitmap.h"

#include "Foundation/Log.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Tarv::Bitmap;

struct LogCapture {
    LogCapture()
    {
        Foundation::Log::setSink([this](int level, const std::string& text) { lines.push_back({level, text}); });
    }
    ~LogCapture() { Foundation::Log::setSink(nullptr); }
    std::vector<std::pair<int, std::string>> lines;
};

struct ScaleModeGuard {
    explicit ScaleModeGuard(const char* mode) { Bitmap::setScaleMode(mode); }
    ~ScaleModeGuard() { Bitmap::setScaleMode("down"); }
};

Bitmap filled(int w, int h, int format)
{
    Bitmap b;
    b.allocate(w, h, format, 0);
    for (size_t i = 0; i < b.pixels.size(); ++i)
        b.pixels[i] = uint8_t(i * 7);
    return b;
}

TEST(Bitmap, DefaultIsEmpty)
{
    Bitmap b;
    EXPECT_TRUE(b.pixels.empty());
    EXPECT_EQ(b.width + b.height + b.channels + b.bitsPerPixel + b.format + b.headerSize, 0);
}

TEST(Bitmap, AllocateSizesFromTheFormatTable)
{
    struct Case {
        int w, h, format;
        size_t bytes;
        int channels, bits;
    } cases[] = {
        {3, 3, Tarv::RGB8, 28, 3, 24},            // 27 rounded up to 28
        {4, 4, Tarv::RGBA8, 64, 4, 32},
        {8, 8, Tarv::CompressedRGB4, 32, 3, 24},  // 192 / 6
        {8, 8, Tarv::PVRTC_RGB2, 16, 4, 32},      // 256 / 16
        {8, 8, Tarv::PVRTC_RGB4, 32, 4, 32},
        {8, 8, Tarv::DXT1_RGBA, 44, 4, 32},       // 256 / 6 = 42 -> 44
        {2, 2, Tarv::RGB16, 24, 3, 48},
        {3, 1, Tarv::Alpha8, 4, 1, 8},
        {2, 2, Tarv::Float64, 32, 1, 64},
        {2, 2, Tarv::Half16, 8, 1, 16},
        {2, 2, Tarv::RGBA32F, 64, 4, 128},
    };
    for (const Case& c : cases) {
        Bitmap b;
        b.allocate(c.w, c.h, c.format, 0xAB);
        EXPECT_EQ(b.pixels.size(), c.bytes) << c.format;
        EXPECT_EQ(b.channels, c.channels) << c.format;
        EXPECT_EQ(b.bitsPerPixel, c.bits) << c.format;
        EXPECT_EQ(b.headerSize, 16);
        EXPECT_EQ(b.pixels.front(), 0xAB);
    }
}

TEST(Bitmap, HugeSizesAreRefusedNotWrapped)
{
    Bitmap b;
    // 60000 x 60000 x 16 bytes wraps a signed 32-bit product
    EXPECT_THROW(b.allocate(60000, 60000, Tarv::RGBA32F, 0), std::length_error);
    EXPECT_EQ(b.width, 0);
    EXPECT_EQ(Bitmap::storageSize(40000, 40000, Tarv::RGBA8), int64_t(40000) * 40000 * 4);
}

TEST(Bitmap, BytesPerPixelAndFloatFormats)
{
    EXPECT_EQ(Bitmap::bytesPerPixel(Tarv::RGB8), 3);
    EXPECT_EQ(Bitmap::bytesPerPixel(Tarv::RGBA32F), 16);
    EXPECT_EQ(Bitmap::bytesPerPixel(Tarv::DXT1_RGB), 0);
    EXPECT_EQ(Bitmap::bytesPerPixel(Tarv::RGBA4444), 0);
    EXPECT_EQ(Bitmap::bytesPerPixel(Tarv::Half16), 0);
    EXPECT_EQ(Bitmap::bytesPerPixel(99), 0);
    for (int f = 1; f <= 23; ++f) {
        Bitmap b;
        b.format = f;
        const bool expected = f == 15 || f == 16 || f == 20 || f == 21 || f == 22 || f == 23;
        EXPECT_EQ(b.isFloatFormat(), expected) << f;
    }
}

TEST(Bitmap, ClearSwapAndTake)
{
    Bitmap a = filled(2, 2, Tarv::RGBA8);
    a.clear(true);
    EXPECT_TRUE(a.pixels.empty());
    EXPECT_EQ(a.width, 2);
    a.clear(false);
    EXPECT_EQ(a.width, 0);
    EXPECT_EQ(a.format, 0);
    EXPECT_EQ(a.bitsPerPixel, 32);  // kept
    EXPECT_EQ(a.headerSize, 16);    // kept

    Bitmap b = filled(2, 1, Tarv::RGB8);
    Bitmap c;
    c.swap(b);
    EXPECT_EQ(c.width, 2);
    EXPECT_EQ(c.format, Tarv::RGB8);
    EXPECT_EQ(b.width, 0);

    std::vector<uint8_t> out;
    c.takePixels(out);
    EXPECT_EQ(out.size(), 8u);
    EXPECT_TRUE(c.pixels.empty());
    EXPECT_EQ(c.width + c.height + c.channels + c.bitsPerPixel + c.format + c.headerSize, 0);
}

TEST(Bitmap, ConvertToPowerOfTwoDownResamplesInPlace)
{
    LogCapture log;
    Bitmap rgba = filled(100, 60, Tarv::RGBA8);
    ASSERT_TRUE(rgba.convertToPowerOfTwo());
    EXPECT_EQ(rgba.width, 64);
    EXPECT_EQ(rgba.height, 32);
    EXPECT_EQ(rgba.pixels.size(), 64u * 32 * 4);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].first, 1);
    EXPECT_EQ(log.lines[0].second, "Texture downscaled from 100x60 to power of two 64x32");

    Bitmap rgb = filled(100, 60, Tarv::RGB8);
    ASSERT_TRUE(rgb.convertToPowerOfTwo());
    EXPECT_EQ(rgb.width, 64);
    EXPECT_EQ(rgb.height, 32);
    EXPECT_EQ(log.lines.size(), 1u);  // the RGB8 path logs nothing

    Bitmap gray = filled(100, 60, Tarv::Alpha8);
    EXPECT_FALSE(gray.convertToPowerOfTwo());
    EXPECT_EQ(gray.width, 100);
}

TEST(Bitmap, ConvertToPowerOfTwoDownOnPowerOfTwoKeepsPixels)
{
    LogCapture log;
    Bitmap b = filled(64, 64, Tarv::RGBA8);
    const std::vector<uint8_t> before = b.pixels;
    ASSERT_TRUE(b.convertToPowerOfTwo());
    EXPECT_EQ(b.pixels, before);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].second, "Texture downscaled from 64x64 to power of two 64x64");
}

TEST(Bitmap, ConvertToPowerOfTwoUpAndNearest)
{
    {
        ScaleModeGuard mode("up");
        Bitmap pot = filled(64, 64, Tarv::RGBA8);
        EXPECT_TRUE(pot.convertToPowerOfTwo());
        EXPECT_EQ(pot.width, 64);

        Bitmap b = filled(3, 5, Tarv::RGB8);
        ASSERT_TRUE(b.convertToPowerOfTwo());
        EXPECT_EQ(b.width, 4);
        EXPECT_EQ(b.height, 8);
        EXPECT_EQ(b.format, Tarv::RGB8);
        // top-left pixel is the source's top-left pixel
        EXPECT_EQ(b.pixels[0], 0);
        EXPECT_EQ(b.pixels[1], 7);

        Bitmap odd = filled(3, 3, Tarv::RGB16);  // 48 bits per pixel: not resampled
        EXPECT_FALSE(odd.convertToPowerOfTwo());
    }
    {
        ScaleModeGuard mode("nearest");
        Bitmap wide = filled(96, 90, Tarv::RGBA8);
        ASSERT_TRUE(wide.convertToPowerOfTwo());
        EXPECT_EQ(wide.width, 128);  // equally near 64 and 128: the one above
        EXPECT_EQ(wide.height, 64);
    }
}

TEST(Bitmap, SetScaleModeIsExact)
{
    Bitmap::setScaleMode("Nearest");
    EXPECT_EQ(Bitmap::scaleMode(), Bitmap::Down);
    Bitmap::setScaleMode("nearest");
    EXPECT_EQ(Bitmap::scaleMode(), Bitmap::Nearest);
    Bitmap::setScaleMode("up");
    EXPECT_EQ(Bitmap::scaleMode(), Bitmap::Up);
    Bitmap::setScaleMode("");
    EXPECT_EQ(Bitmap::scaleMode(), Bitmap::Down);
}

TEST(Bitmap, HalfSizeAveragesInsideSamples)
{
    Bitmap b;
    b.allocate(2, 2, Tarv::Alpha8, 0);
    b.pixels[0] = 10;
    b.pixels[1] = 20;
    b.pixels[2] = 30;
    b.pixels[3] = 41;
    Bitmap half = b.halfSize(1.0f);
    EXPECT_EQ(half.width, 1);
    EXPECT_EQ(half.height, 1);
    EXPECT_EQ(half.pixels[0], 25);  // 101 / 4 = 25.25

    Bitmap one;
    one.allocate(1, 1, Tarv::RGBA8, 0);
    one.pixels = {9, 99, 199, 255};
    Bitmap same = one.halfSize(1.0f);
    EXPECT_EQ(same.width, 1);
    EXPECT_EQ(std::vector<uint8_t>(same.pixels.begin(), same.pixels.begin() + 4), one.pixels);

    Bitmap five = filled(5, 3, Tarv::Alpha8);
    Bitmap small = five.halfSize(1.0f);
    EXPECT_EQ(small.width, 2);
    EXPECT_EQ(small.height, 1);
    // pixel (1,0) averages columns 2,3 of rows 0,1 only
    const int expected = (five.pixels[2] + five.pixels[3] + five.pixels[7] + five.pixels[8]) / 4;
    EXPECT_NEAR(small.pixels[1], expected, 1);
}

TEST(Bitmap, HalfSizeWithGammaPower)
{
    Bitmap b;
    b.allocate(2, 1, Tarv::Alpha8, 0);
    b.pixels[0] = 0;
    b.pixels[1] = 200;
    // sqrt((0 + 200^2) / 2) = 141.4
    EXPECT_EQ(b.halfSize(2.0f).pixels[0], 141);
}

TEST(Bitmap, BlendColourTowardsConstant)
{
    Bitmap b;
    b.allocate(1, 1, Tarv::RGBA8, 0);
    b.pixels = {100, 0, 255, 10};
    const uint32_t colour[4] = {200, 100, 0, 255};
    Bitmap out = b.blendColour(0.5f, colour);
    EXPECT_EQ(out.pixels, (std::vector<uint8_t>{150, 50, 127, 132}));
    EXPECT_EQ(b.pixels[0], 100);  // the source is untouched
}

TEST(Bitmap, ResizeToPowerOfTwoPlacesTopLeft)
{
    Bitmap b = filled(3, 3, Tarv::RGB8);
    const std::vector<uint8_t> src = b.pixels;
    ASSERT_TRUE(b.resizeToPowerOfTwo());
    ASSERT_EQ(b.width, 4);
    ASSERT_EQ(b.height, 4);
    ASSERT_EQ(b.pixels.size(), 48u);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            for (int c = 0; c < 3; ++c) {
                const uint8_t expected = (x < 3 && y < 3) ? src[(y * 3 + x) * 3 + c] : 0;
                EXPECT_EQ(b.pixels[(y * 4 + x) * 3 + c], expected);
            }

    Bitmap f = filled(3, 3, Tarv::Float32);
    EXPECT_FALSE(f.resizeToPowerOfTwo());
    Bitmap pot = filled(4, 4, Tarv::Float64);
    const std::vector<uint8_t> before = pot.pixels;
    EXPECT_TRUE(pot.resizeToPowerOfTwo());
    EXPECT_EQ(pot.pixels, before);
}

TEST(Bitmap, PremultipliedAlpha)
{
    Bitmap b;
    b.allocate(2, 1, Tarv::RGBA8, 0);
    b.pixels = {10, 0, 0, 0, 255, 255, 255, 1};
    EXPECT_FALSE(b.hasValidPremultipliedAlpha());
    b.pixels = {0, 0, 0, 0, 255, 255, 255, 1};
    EXPECT_TRUE(b.hasValidPremultipliedAlpha());

    b.pixels = {200, 100, 50, 128, 255, 255, 255, 255};
    ASSERT_TRUE(b.premultiplyAlpha());
    EXPECT_EQ(b.pixels, (std::vector<uint8_t>{100, 50, 25, 128, 255, 255, 255, 255}));

    Bitmap rgb = filled(1, 1, Tarv::RGB8);
    EXPECT_FALSE(rgb.premultiplyAlpha());
    EXPECT_FALSE(rgb.hasValidPremultipliedAlpha());
}

TEST(Bitmap, ChannelConversions)
{
    Bitmap g;
    g.allocate(2, 1, Tarv::Alpha8, 0);
    g.pixels[0] = 5;
    g.pixels[1] = 255;
    Bitmap g2 = g;
    ASSERT_TRUE(g.expandGrayToRGB());
    EXPECT_EQ(g.format, Tarv::RGB8);
    EXPECT_EQ(g.bitsPerPixel, 24);
    EXPECT_EQ(std::vector<uint8_t>(g.pixels.begin(), g.pixels.begin() + 6), (std::vector<uint8_t>{5, 5, 5, 255, 255, 255}));
    EXPECT_FALSE(g.expandGrayToRGB());

    ASSERT_TRUE(g2.convertByteToFloat());
    EXPECT_EQ(g2.format, Tarv::Float32);
    float f[2];
    std::memcpy(f, g2.pixels.data(), 8);
    EXPECT_FLOAT_EQ(f[1], 255 * 0.003921569f);

    Bitmap d;
    d.allocate(2, 1, Tarv::Float64, 0);
    const double values[2] = {1.5, -2.25};
    std::memcpy(d.pixels.data(), values, 16);
    ASSERT_TRUE(d.convertDoubleToFloat());
    EXPECT_EQ(d.format, Tarv::Float32);
    EXPECT_EQ(d.bitsPerPixel, 32);
    std::memcpy(f, d.pixels.data(), 8);
    EXPECT_EQ(f[0], 1.5f);
    EXPECT_EQ(f[1], -2.25f);
    EXPECT_FALSE(d.convertDoubleToFloat());
}

TEST(Bitmap, GaussianBlurSpreadsAndKeepsFlatAreas)
{
    Bitmap flat;
    flat.allocate(8, 8, Tarv::RGB8, 77);
    flat.gaussianBlur(1.0);
    for (size_t i = 0; i < 8 * 8 * 3; ++i)
        ASSERT_NEAR(flat.pixels[i], 77, 1);

    Bitmap dot;
    dot.allocate(9, 9, Tarv::Alpha8, 0);
    dot.pixels[4 * 9 + 4] = 255;
    dot.gaussianBlur(1.0);
    EXPECT_GT(dot.pixels[4 * 9 + 4], 0);
    EXPECT_LT(dot.pixels[4 * 9 + 4], 255);
    EXPECT_GT(dot.pixels[4 * 9 + 5], 0);
    EXPECT_EQ(dot.pixels[4 * 9 + 5], dot.pixels[4 * 9 + 3]);  // symmetric
    EXPECT_EQ(dot.pixels[0], 0);

    Bitmap other = filled(4, 4, Tarv::RGB16);
    const std::vector<uint8_t> before = other.pixels;
    other.gaussianBlur(1.0);
    EXPECT_EQ(other.pixels, before);
}

TEST(Bitmap, PowerOfTwoTest)
{
    Bitmap b;
    b.width = 0;
    b.height = 16;
    EXPECT_TRUE(b.isPowerOfTwo());
    b.width = 12;
    EXPECT_FALSE(b.isPowerOfTwo());
}

} // namespace
