#include "Image/Bitmap.h"
#include "Image/ImageTestData.h"
#include "Utils/Base64.h"
#include "Utils/MemoryStream.h"

#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Tarv::Bitmap;
namespace data = ImageTestData;

bool decodeBytes(Bitmap& b, const std::vector<uint8_t>& bytes)
{
    return b.decode(bytes.data(), uint32_t(bytes.size()));
}

TEST(BitmapDecode, ShortInputIsRefusedBeforeAnySignatureTest)
{
    std::vector<uint8_t> png = data::png(2, 2, PNG_COLOR_TYPE_RGB, 8);
    Bitmap b;
    EXPECT_FALSE(b.decodeMemory(png.data(), 15));
    EXPECT_FALSE(b.decodeMemory(nullptr, 100));
    EXPECT_TRUE(b.decodeMemory(png.data(), uint32_t(png.size())));
}

TEST(BitmapDecode, Tarv1ContainerGoldenBytes)
{
    // "Tarv1", length 16, width 2, height 2, format 2, then 16 bytes
    const std::vector<uint8_t> bytes = {'T', 'a', 'r', 'v', '1', 16, 0, 0, 0, 2, 0, 2, 0, 2,
                                        1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    EXPECT_EQ(bytes, data::tarv1(16, 2, 2, 2, 16));
    Bitmap b;
    ASSERT_TRUE(decodeBytes(b, bytes));
    EXPECT_EQ(b.format, Tarv::RGBA8);
    EXPECT_EQ(b.headerSize, 14);
    EXPECT_EQ(b.width, 2);
    EXPECT_EQ(b.height, 2);
    EXPECT_EQ(b.channels, 4);
    EXPECT_EQ(b.bitsPerPixel, 32);
    EXPECT_EQ(b.pixels, std::vector<uint8_t>(bytes.begin() + 14, bytes.end()));
}

TEST(BitmapDecode, MTexContainerGoldenBytes)
{
    // "mTex", length 8, width 4, height 4, format 6 (DXT1 RGB), then 8 bytes
    const std::vector<uint8_t> bytes = {'m', 'T', 'e', 'x', 8, 0, 0, 0, 4, 0, 4, 0, 6, 0, 0, 0,
                                        1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(bytes, data::mtex(8, 4, 4, 6, 8));
    Bitmap b;
    b.bitsPerPixel = 4;
    ASSERT_TRUE(decodeBytes(b, bytes));
    EXPECT_EQ(b.headerSize, 16);
    EXPECT_EQ(b.format, Tarv::DXT1_RGB);
    EXPECT_EQ(b.channels, 3);
    EXPECT_EQ(b.bitsPerPixel, 4);  // left as it was
    EXPECT_EQ(b.pixels.size(), 8u);
}

TEST(BitmapDecode, RawContainersWithBadSizesAreRefused)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"length 0", data::tarv1(0, 2, 2, 2, 16)},
        {"width 0", data::tarv1(16, 0, 2, 2, 16)},
        {"height 0", data::mtex(16, 2, 0, 2, 16)},
        {"length beyond the input", data::tarv1(1000, 2, 2, 2, 16)},
        {"length beyond the input (mTex)", data::mtex(0xFFFFFFF0u, 2, 2, 2, 16)},
        {"length below w*h*bpp", data::tarv1(4, 8, 8, 2, 16)},
    };
    for (const Case& c : cases) {
        Bitmap b;
        EXPECT_FALSE(b.decodeMemory(c.bytes.data(), uint32_t(c.bytes.size()))) << c.what;
    }
}

TEST(BitmapDecode, PngVariantsBecomeEightBitRgbOrRgba)
{
    struct Case {
        const char* what;
        int colourType, depth;
        bool transparent;
        int format, channels;
    } cases[] = {
        {"grey", PNG_COLOR_TYPE_GRAY, 8, false, Tarv::RGB8, 3},
        {"grey 1-bit", PNG_COLOR_TYPE_GRAY, 1, false, Tarv::RGB8, 3},
        {"grey+alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, Tarv::RGBA8, 4},
        {"palette", PNG_COLOR_TYPE_PALETTE, 8, false, Tarv::RGB8, 3},
        {"palette with tRNS", PNG_COLOR_TYPE_PALETTE, 8, true, Tarv::RGBA8, 4},
        {"rgb 16-bit", PNG_COLOR_TYPE_RGB, 16, false, Tarv::RGB8, 3},
        {"rgba", PNG_COLOR_TYPE_RGBA, 8, false, Tarv::RGBA8, 4},
    };
    for (const Case& c : cases) {
        Bitmap b;
        ASSERT_TRUE(decodeBytes(b, data::png(5, 3, c.colourType, c.depth, c.transparent))) << c.what;
        EXPECT_EQ(b.format, c.format) << c.what;
        EXPECT_EQ(b.channels, c.channels) << c.what;
        EXPECT_EQ(b.bitsPerPixel, c.channels * 8) << c.what;
        EXPECT_EQ(b.width, 5);
        EXPECT_EQ(b.height, 3);
        EXPECT_EQ(b.pixels.size() % 4, 0u);
        EXPECT_GE(b.pixels.size(), size_t(5 * 3 * c.channels));
    }
}

TEST(BitmapDecode, PngPixelsAndPaletteTransparency)
{
    Bitmap b;
    ASSERT_TRUE(decodeBytes(b, data::png(4, 1, PNG_COLOR_TYPE_PALETTE, 8, true)));
    // palette indices 0..3 -> red alpha 0, green alpha 128, blue 255, white 255
    EXPECT_EQ(std::vector<uint8_t>(b.pixels.begin(), b.pixels.begin() + 16),
              (std::vector<uint8_t>{255, 0, 0, 0, 0, 255, 0, 128, 0, 0, 255, 255, 255, 255, 255, 255}));

    Bitmap wide;
    ASSERT_TRUE(decodeBytes(wide, data::png(2, 1, PNG_COLOR_TYPE_RGB, 16)));
    // 16-bit samples are stripped to their high byte
    EXPECT_EQ(wide.pixels[0], 0);
    EXPECT_EQ(wide.pixels[3], 37);
}

// A palette PNG with `colours` palette entries, `alphas` tRNS entries and
// indices running over every value the depth holds, past the palette too.
std::vector<uint8_t> palettePng(int width, int height, int depth, int colours, int alphas, bool interlaced)
{
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr,
                                              [](png_structp, png_const_charp) {});
    png_infop info = png_create_info_struct(png);
    png_set_benign_errors(png, 1);  // indices past the palette are written as they are
    png_set_write_fn(png, &out,
                     [](png_structp p, png_bytep bytes, png_size_t n) {
                         auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
                         v->insert(v->end(), bytes, bytes + n);
                     },
                     nullptr);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), depth, PNG_COLOR_TYPE_PALETTE,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette(static_cast<size_t>(colours));
    for (int i = 0; i < colours; ++i)
        palette[size_t(i)] = {png_byte(i * 41 + 3), png_byte(255 - i * 7), png_byte(i * 13)};
    png_set_PLTE(png, info, palette.data(), colours);
    std::vector<png_byte> alpha(size_t(std::max(alphas, 1)));
    for (int i = 0; i < alphas; ++i)
        alpha[size_t(i)] = png_byte(i * 29 + 1);
    if (alphas > 0)
        png_set_tRNS(png, info, alpha.data(), alphas, nullptr);
    png_write_info(png, info);
    png_set_packing(png);
    const int passes = png_set_interlace_handling(png);
    std::vector<uint8_t> row(static_cast<size_t>(width));
    for (int pass = 0; pass < passes; ++pass)
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x)
                row[size_t(x)] = uint8_t((x * 7 + y * 3) % (1 << depth));
            png_write_row(png, row.data());
        }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// libpng's own expansion of a palette image to RGB or RGBA.
bool libpngExpanded(const std::vector<uint8_t>& bytes, std::vector<uint8_t>& pixels, int& channels)
{
    struct Source {
        const std::vector<uint8_t>* bytes;
        size_t at;
    } source{&bytes, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &source, [](png_structp p, png_bytep out, png_size_t n) {
        auto* s = static_cast<Source*>(png_get_io_ptr(p));
        if (n > s->bytes->size() - s->at)
            png_error(p, "short");
        std::memcpy(out, s->bytes->data() + s->at, n);
        s->at += n;
    });
    png_read_info(png, info);
    png_set_expand(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    channels = png_get_channels(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    const png_uint_32 h = png_get_image_height(png, info);
    pixels.assign(rowBytes * h, 0);
    rows.resize(h);
    for (png_uint_32 y = 0; y < h; ++y)
        rows[y] = pixels.data() + y * rowBytes;
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

TEST(BitmapDecode, PalettePngColoursMatchLibpngExpansion)
{
    struct Case {
        int depth, colours, alphas;
        bool interlaced;
    } cases[] = {
        {1, 2, 0, false}, {2, 3, 0, false}, {2, 4, 1, false}, {4, 5, 2, false},
        {8, 59, 0, false}, {8, 200, 20, false}, {8, 256, 256, false}, {8, 7, 3, true}, {4, 16, 0, true},
    };
    // Widths that end a row after whole steps of four pixels and inside one.
    for (const int width : {1, 37, 39}) {
        for (const Case& c : cases) {
            const std::string what = "width " + std::to_string(width) + ", depth " + std::to_string(c.depth) + ", " +
                                     std::to_string(c.colours) + " colours, " + std::to_string(c.alphas) + " alphas" +
                                     (c.interlaced ? ", interlaced" : "");
            const std::vector<uint8_t> bytes = palettePng(width, 5, c.depth, c.colours, c.alphas, c.interlaced);
            std::vector<uint8_t> expected;
            int channels = 0;
            ASSERT_TRUE(libpngExpanded(bytes, expected, channels)) << what;
            Bitmap b;
            ASSERT_TRUE(decodeBytes(b, bytes)) << what;
            EXPECT_EQ(b.channels, channels) << what;
            EXPECT_EQ(b.format, channels == 4 ? Tarv::RGBA8 : Tarv::RGB8) << what;
            ASSERT_GE(b.pixels.size(), expected.size()) << what;
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), b.pixels.begin())) << what;
            // A cut file is refused on either path.
            std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + std::ptrdiff_t(bytes.size() * 2 / 3));
            Bitmap broken;
            EXPECT_FALSE(decodeBytes(broken, cut)) << what;
        }
    }
}

TEST(BitmapDecode, JpegGreyAndColour)
{
    Bitmap grey;
    ASSERT_TRUE(decodeBytes(grey, data::jpeg(16, 8, 1)));
    EXPECT_EQ(grey.format, Tarv::Luminance8);
    EXPECT_EQ(grey.channels, 1);
    EXPECT_EQ(grey.bitsPerPixel, 8);
    EXPECT_EQ(grey.width, 16);

    Bitmap colour;
    ASSERT_TRUE(decodeBytes(colour, data::jpeg(9, 7, 3)));
    EXPECT_EQ(colour.format, Tarv::RGB8);
    EXPECT_EQ(colour.pixels.size(), 9u * 7 * 3 + 3);  // 189 rounded up to 192
}

TEST(BitmapDecode, TruncatedJpegStillDecodesWithEndMarker)
{
    std::vector<uint8_t> jpg = data::jpeg(32, 32, 3);
    jpg.resize(jpg.size() * 2 / 3);
    Bitmap b;
    ASSERT_TRUE(decodeBytes(b, jpg));
    EXPECT_EQ(b.width, 32);
}

TEST(BitmapDecode, TiffFormats)
{
    struct Case {
        const char* what;
        int samples, bits, sampleFormat, format, channels, bpp;
    } cases[] = {
        {"grey 8", 1, 8, 1, Tarv::Gray8, 1, 8},
        {"grey 16", 1, 16, 1, Tarv::Gray16, 1, 16},
        {"rgb 8", 3, 8, 1, Tarv::RGB8, 3, 24},
        {"rgb 16", 3, 16, 1, Tarv::RGB16, 3, 48},
        {"rgba 8", 4, 8, 1, Tarv::RGBA8, 4, 32},
        {"float 32", 1, 32, 3, Tarv::Float32, 1, 32},
        {"float 64", 1, 64, 3, Tarv::Float64, 1, 64},
        {"rgb float", 3, 32, 3, Tarv::RGB32F, 3, 96},
    };
    for (const Case& c : cases) {
        Bitmap b;
        ASSERT_TRUE(decodeBytes(b, data::tiff(7, 5, c.samples, c.bits, c.sampleFormat))) << c.what;
        EXPECT_EQ(b.format, c.format) << c.what;
        EXPECT_EQ(b.channels, c.channels) << c.what;
        EXPECT_EQ(b.bitsPerPixel, c.bpp) << c.what;
        EXPECT_EQ(b.width, 7);
        EXPECT_EQ(b.height, 5);
    }
    Bitmap grey;
    ASSERT_TRUE(decodeBytes(grey, data::tiff(7, 5, 1, 8)));
    EXPECT_EQ(grey.pixels[3], 3 * 37 & 0xFF);  // the test pattern of row 0
}

TEST(BitmapDecode, TiledGreyTiffIsRefusedByTheTiffPath)
{
    const std::vector<uint8_t> tiled = data::tiff(32, 32, 1, 8, 1, true);
    Bitmap b;
    EXPECT_FALSE(Bitmap::decodeTIFF(tiled.data(), uint32_t(tiled.size()), b));
    // and nothing later in the chain reads a tiled TIFF either
    Bitmap c;
    EXPECT_FALSE(decodeBytes(c, tiled));
}

TEST(BitmapDecode, Base64TextIsDecodedAndRetried)
{
    const std::vector<uint8_t> png = data::png(3, 2, PNG_COLOR_TYPE_RGBA, 8);
    const std::string text = Utils::base64Encode(png.data(), png.size());
    Bitmap b;
    ASSERT_TRUE(b.decode(reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size())));
    EXPECT_EQ(b.format, Tarv::RGBA8);
    EXPECT_EQ(b.width, 3);

    const std::string notImage = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo=";
    EXPECT_FALSE(b.decode(reinterpret_cast<const uint8_t*>(notImage.data()), uint32_t(notImage.size())));
}

TEST(BitmapDecode, StaleFormatOfAnotherChannelCountIsNotKept)
{
    Bitmap b;
    b.format = Tarv::RGBA8;  // left over from an earlier image
    ASSERT_TRUE(decodeBytes(b, data::jpeg(8, 8, 1)));
    EXPECT_EQ(b.format, Tarv::Luminance8);
    EXPECT_EQ(b.channels, 1);

    Bitmap mask;
    mask.format = Tarv::Alpha8;  // chosen by the caller for a one-channel image
    ASSERT_TRUE(decodeBytes(mask, data::jpeg(8, 8, 1)));
    EXPECT_EQ(mask.format, Tarv::Alpha8);
}

TEST(BitmapDecode, FromBufferReadsContainersBackToBack)
{
    Utils::MemoryStream stream;
    const std::vector<uint8_t> first = data::tarv1(16, 2, 2, 2, 16);
    const std::vector<uint8_t> second = data::mtex(12, 2, 2, 1, 12);
    stream.append(first.data(), first.size());
    stream.append(second.data(), second.size());

    Bitmap a, b, c;
    ASSERT_TRUE(a.decodeFromBuffer(stream));
    EXPECT_EQ(stream.tell(), 30);
    ASSERT_TRUE(b.decodeFromBuffer(stream));
    EXPECT_EQ(b.format, Tarv::RGB8);
    EXPECT_EQ(stream.tell(), int64_t(stream.size()));
    EXPECT_FALSE(c.decodeFromBuffer(stream));

    Utils::MemoryStream empty;
    EXPECT_FALSE(c.decodeFromBuffer(empty));
}

TEST(BitmapDecode, FromBufferReadsEncodedImageThenMask)
{
    // An imagery payload: an encoded image, then its mask. The mask must be
    // found where the encoded image ends, whatever its decoded size.
    const std::vector<uint8_t> mask = data::tarv1(12, 4, 3, uint8_t(Tarv::Alpha8), 12);
    struct Case {
        const char* what;
        std::vector<uint8_t> image;
    } cases[] = {
        {"png", data::png(4, 3, PNG_COLOR_TYPE_RGB, 8)},
        {"png with alpha", data::png(17, 9, PNG_COLOR_TYPE_RGB_ALPHA, 8)},
        {"jpeg", data::jpeg(16, 16, 3)},
        {"grey jpeg", data::jpeg(9, 7, 1)},
    };
    for (const Case& c : cases) {
        Utils::MemoryStream stream;
        stream.append(c.image.data(), c.image.size());
        stream.append(mask.data(), mask.size());

        Bitmap image, second;
        ASSERT_TRUE(image.decodeFromBuffer(stream)) << c.what;
        EXPECT_EQ(stream.tell(), int64_t(c.image.size())) << c.what;
        ASSERT_TRUE(second.decodeFromBuffer(stream)) << c.what;
        EXPECT_EQ(second.format, Tarv::Alpha8) << c.what;
        EXPECT_EQ(second.width, 4) << c.what;
        EXPECT_EQ(stream.tell(), int64_t(stream.size())) << c.what;
    }

    // An image whose end is not found (no IEND) takes the rest of the buffer
    // rather than landing inside it.
    std::vector<uint8_t> cut = data::png(4, 3, PNG_COLOR_TYPE_RGB, 8);
    cut.resize(cut.size() - 12);
    Utils::MemoryStream stream;
    stream.append(cut.data(), cut.size());
    stream.append(mask.data(), mask.size());
    Bitmap image;
    if (image.decodeFromBuffer(stream))
        EXPECT_EQ(stream.tell(), int64_t(stream.size()));
}

TEST(BitmapEncode, PngRoundTripAndChannelCounts)
{
    Bitmap src;
    src.allocate(5, 4, Tarv::RGBA8, 0);
    for (size_t i = 0; i < src.pixels.size(); ++i)
        src.pixels[i] = uint8_t(i * 13);
    std::vector<uint8_t> png;
    ASSERT_TRUE(src.encodePNG(png));
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(png_sig_cmp(png.data(), 0, 8), 0);

    Bitmap back;
    ASSERT_TRUE(decodeBytes(back, png));
    EXPECT_EQ(back.width, 5);
    EXPECT_EQ(back.height, 4);
    EXPECT_EQ(back.pixels, src.pixels);

    const uint8_t pixels[8] = {};
    std::vector<uint8_t> out;
    EXPECT_FALSE(Bitmap::writePNG(pixels, 2, 2, 2, out));
    EXPECT_TRUE(Bitmap::writePNG(pixels, 2, 2, 1, out));
    EXPECT_TRUE(out.size() > 8);
}

TEST(BitmapDecode, GarbageIsRefusedByEveryDecoder)
{
    std::vector<uint8_t> junk(200);
    for (size_t i = 0; i < junk.size(); ++i)
        junk[i] = uint8_t(i * 151 + 7);
    Bitmap b;
    EXPECT_FALSE(decodeBytes(b, junk));
    // a PNG signature followed by nothing sensible
    std::vector<uint8_t> png = data::png(4, 4, PNG_COLOR_TYPE_RGB, 8);
    png.resize(40);
    EXPECT_FALSE(decodeBytes(b, png));
}

// The largest single allocation while `body` runs, where the address
// sanitizer reports allocations (0 elsewhere).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*)) __attribute__((weak));
std::atomic<bool> gWatchAllocations{false};
std::atomic<size_t> gLargestAllocation{0};
void onAllocation(const volatile void*, size_t size)
{
    if (gWatchAllocations.load(std::memory_order_relaxed) && size > gLargestAllocation.load())
        gLargestAllocation = size;
}
void onFree(const volatile void*) {}

template <typename F>
size_t largestAllocation(F&& body)
{
    static const bool hooked = __sanitizer_install_malloc_and_free_hooks &&
                               __sanitizer_install_malloc_and_free_hooks(&onAllocation, &onFree) != 0;
    (void)hooked;
    gLargestAllocation = 0;
    gWatchAllocations = true;
    body();
    gWatchAllocations = false;
    return gLargestAllocation.load();
}

// A few bytes of header must not make the fallback decoder allocate the
// picture they claim: a damaged PNG that libpng refused, a PGM header alone.
TEST(BitmapDecode, HeadersAloneNeverAllocateTheirPicture)
{
    std::vector<uint8_t> png = data::png(16, 16, PNG_COLOR_TYPE_GRAY, 8);
    // IHDR: 16000 x 16000, its CRC made right again; the pixel data then
    // holds far too little.
    auto put32 = [&](size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k)
            png[at + k] = uint8_t(v >> (24 - 8 * k));
    };
    put32(16, 16000);
    put32(20, 16000);
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 12; i < 29; ++i) {
        crc ^= png[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    put32(29, crc ^ 0xFFFFFFFFu);
    png.resize(std::min<size_t>(png.size(), 113));
    std::string pgm = "P5\n30000 30000\n255\n";
    pgm.append(16, '\x7f');
    const std::vector<uint8_t> pgmBytes(pgm.begin(), pgm.end());
    for (const std::vector<uint8_t>* bytes : {static_cast<const std::vector<uint8_t>*>(&png), &pgmBytes}) {
        Bitmap b;
        const size_t largest = largestAllocation([&] { EXPECT_FALSE(decodeBytes(b, *bytes)); });
        EXPECT_LT(largest, size_t(64) << 20);
    }
}

// --- why a decode failed ---------------------------------------------------

// A TIFF of the test pattern whose Compression tag names `scheme` (a
// number no codec has, so libtiff refuses the strips and says which).
std::vector<uint8_t> tiffWithCompression(uint16_t scheme)
{
    std::vector<uint8_t> t = data::tiff(7, 5, 1, 8);
    const uint32_t ifd = uint32_t(t[4]) | uint32_t(t[5]) << 8 | uint32_t(t[6]) << 16 | uint32_t(t[7]) << 24;
    const uint16_t count = uint16_t(t[ifd] | t[ifd + 1] << 8);
    for (uint16_t i = 0; i < count; ++i) {
        uint8_t* entry = &t[ifd + 2 + 12 * size_t(i)];
        if ((entry[0] | entry[1] << 8) == TIFFTAG_COMPRESSION) {
            entry[8] = uint8_t(scheme);
            entry[9] = uint8_t(scheme >> 8);
        }
    }
    return t;
}

TEST(BitmapDecodeError, NamesTheDecodersReason)
{
    std::vector<uint8_t> badCrc = data::png(4, 4, PNG_COLOR_TYPE_RGB, 8);
    badCrc[16 + 3] ^= 0x01;  // IHDR width, its CRC left as it was
    std::vector<uint8_t> badPrecision = data::jpeg(8, 8, 3);
    for (size_t i = 2; i + 4 < badPrecision.size(); ++i)
        if (badPrecision[i] == 0xFF && badPrecision[i + 1] == 0xC0) {
            badPrecision[i + 4] = 7;  // SOF0 sample precision
            break;
        }
    std::vector<uint8_t> junk(64, 0x5A);
    const struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* reason;
    } cases[] = {
        {"png with a damaged header", badCrc, "PNG: IHDR: CRC error"},
        {"jpeg of 7-bit samples", badPrecision, "JPEG: Unsupported JPEG data precision 7"},
        {"tiff of an unknown compression", tiffWithCompression(12345), "12345"},
        {"no known format", junk, "not an image format the engine reads"},
        {"a few bytes", std::vector<uint8_t>(5, 1), "too short for an image (5 bytes)"},
    };
    for (const Case& c : cases) {
        Bitmap b;
        EXPECT_FALSE(decodeBytes(b, c.bytes)) << c.what;
        EXPECT_NE(Bitmap::lastDecodeError().find(c.reason), std::string::npos)
            << c.what << ": " << Bitmap::lastDecodeError();
    }
    Bitmap good;
    ASSERT_TRUE(decodeBytes(good, data::png(4, 4, PNG_COLOR_TYPE_RGB, 8)));
    EXPECT_EQ(Bitmap::lastDecodeError(), "");
}

// libtiff's process-wide handlers belong to whoever set them (the kernel's
// image reader, a host): a decode neither replaces them nor sends its
// messages there.
std::atomic<int> gTiffProcessWideCalls{0};
void tiffProcessWideHandler(const char*, const char*, va_list)
{
    ++gTiffProcessWideCalls;
}

TEST(BitmapDecodeError, TiffLeavesTheProcessWideHandlersAlone)
{
    const TIFFErrorHandler oldError = TIFFSetErrorHandler(tiffProcessWideHandler);
    const TIFFErrorHandler oldWarning = TIFFSetWarningHandler(tiffProcessWideHandler);
    gTiffProcessWideCalls = 0;
    const std::vector<uint8_t> bad = tiffWithCompression(12345);
    Bitmap b;
    EXPECT_FALSE(decodeBytes(b, bad));
    EXPECT_NE(Bitmap::lastDecodeError().find("12345"), std::string::npos) << Bitmap::lastDecodeError();
    EXPECT_EQ(gTiffProcessWideCalls.load(), 0);
    EXPECT_EQ(TIFFSetErrorHandler(oldError), &tiffProcessWideHandler);
    EXPECT_EQ(TIFFSetWarningHandler(oldWarning), &tiffProcessWideHandler);
}

// Threads decoding at once each get their own decoder's reason.
TEST(BitmapDecodeError, ThreadsEachGetTheirOwnReason)
{
    const std::vector<uint8_t> tiffs[2] = {tiffWithCompression(12345), tiffWithCompression(23456)};
    const char* own[2] = {"12345", "23456"};
    std::atomic<int> wrong{0};
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            const int k = t % 2;
            ++ready;
            while (ready.load() < 4) {
            }
            for (int i = 0; i < 200; ++i) {
                Bitmap b;
                const bool decoded = decodeBytes(b, tiffs[k]);
                const std::string& reason = Bitmap::lastDecodeError();
                if (decoded || reason.find(own[k]) == std::string::npos || reason.find(own[1 - k]) != std::string::npos)
                    ++wrong;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
