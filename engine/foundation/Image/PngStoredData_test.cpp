#include "Image/Bitmap.h"
#include "Image/ImageTestData.h"
#include "Image/PngStoredData.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

struct StoredTestChunk {
    std::string type;
    std::vector<uint8_t> data;
};

std::vector<StoredTestChunk> storedTestChunks(const std::vector<uint8_t>& png)
{
    std::vector<StoredTestChunk> chunks;
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t length = (uint32_t(png[at]) << 24) | (uint32_t(png[at + 1]) << 16) |
                                (uint32_t(png[at + 2]) << 8) | uint32_t(png[at + 3]);
        chunks.push_back({std::string(png.begin() + std::ptrdiff_t(at + 4), png.begin() + std::ptrdiff_t(at + 8)),
                          std::vector<uint8_t>(png.begin() + std::ptrdiff_t(at + 8),
                                               png.begin() + std::ptrdiff_t(at + 8 + length))});
        at += 12 + length;
    }
    return chunks;
}

// The file of these chunks, each with its right CRC.
std::vector<uint8_t> storedTestFile(const std::vector<StoredTestChunk>& chunks)
{
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    auto put32 = [&out](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(uint8_t(v >> shift));
    };
    for (const StoredTestChunk& c : chunks) {
        put32(uint32_t(c.data.size()));
        const size_t typeAt = out.size();
        out.insert(out.end(), c.type.begin(), c.type.end());
        out.insert(out.end(), c.data.begin(), c.data.end());
        put32(uint32_t(crc32(0, out.data() + typeAt, uInt(4 + c.data.size()))));
    }
    return out;
}

// The image data's zlib stream, all IDAT chunks joined.
std::vector<uint8_t> storedTestStream(const std::vector<StoredTestChunk>& chunks)
{
    std::vector<uint8_t> stream;
    for (const StoredTestChunk& c : chunks)
        if (c.type == "IDAT")
            stream.insert(stream.end(), c.data.begin(), c.data.end());
    return stream;
}

// The file with `stream` as its image data, cut into IDAT chunks of these
// sizes (the last one takes the rest).
std::vector<uint8_t> storedTestWithStream(const std::vector<uint8_t>& png, const std::vector<uint8_t>& stream,
                                          const std::vector<size_t>& pieces = {})
{
    std::vector<StoredTestChunk> out;
    bool placed = false;
    for (const StoredTestChunk& c : storedTestChunks(png)) {
        if (c.type != "IDAT") {
            out.push_back(c);
            continue;
        }
        if (placed)
            continue;
        placed = true;
        size_t at = 0;
        for (const size_t piece : pieces) {
            out.push_back({"IDAT", std::vector<uint8_t>(stream.begin() + std::ptrdiff_t(at),
                                                        stream.begin() + std::ptrdiff_t(at + piece))});
            at += piece;
        }
        out.push_back({"IDAT", std::vector<uint8_t>(stream.begin() + std::ptrdiff_t(at), stream.end())});
    }
    return storedTestFile(out);
}

// libpng reading the file itself with the transforms the decoder asks for.
bool storedTestLibpngReads(const std::vector<uint8_t>& bytes, std::vector<uint8_t>& pixels, int& channels)
{
    struct Source {
        const std::vector<uint8_t>* bytes;
        size_t at;
    } source{&bytes, 8};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, [](png_structp p, png_const_charp) { png_longjmp(p, 1); },
                                             [](png_structp, png_const_charp) {});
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
    png_set_sig_bytes(png, 8);
    png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
    png_read_info(png, info);
    png_set_expand(png);
    png_set_gray_to_rgb(png);
    png_set_strip_16(png);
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

// The decoder and libpng reading the file itself agree: both refuse it, or
// both give the same pixels.
void expectDecodedAsLibpngReads(const std::vector<uint8_t>& bytes, const std::string& what)
{
    std::vector<uint8_t> expected, pixels;
    int expectedChannels = 0, w = 0, h = 0, channels = 0;
    const bool expectedOk = storedTestLibpngReads(bytes, expected, expectedChannels);
    const bool ok = Tarv::Bitmap::decodePNG(bytes.data(), uint32_t(bytes.size()), pixels, w, h, channels);
    ASSERT_EQ(ok, expectedOk) << what;
    if (!ok)
        return;
    EXPECT_EQ(channels, expectedChannels) << what;
    EXPECT_TRUE(pixels == expected) << what;
}

bool storedCopyMade(const std::vector<uint8_t>& bytes)
{
    Tarv::PngStoredData copy;
    return Tarv::pngWithStoredData(bytes.data(), bytes.size(), uint64_t(1) << 30, copy) && copy.size > 0;
}

TEST(PngStoredData, NarrowRowsDecodeAsLibpngReadsTheFile)
{
    struct Case {
        const char* what;
        int colourType, depth, width, height;
        bool transparent;
    } cases[] = {
        {"grey 1-bit, 251-byte rows", PNG_COLOR_TYPE_GRAY, 1, 2000, 3, false},
        {"grey 16-bit", PNG_COLOR_TYPE_GRAY, 16, 100, 9, false},
        {"grey+alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 8, 120, 7, false},
        {"rgb", PNG_COLOR_TYPE_RGB, 8, 85, 40, false},
        {"rgb 16-bit", PNG_COLOR_TYPE_RGB, 16, 42, 5, false},
        {"rgba, 257-byte rows", PNG_COLOR_TYPE_RGBA, 8, 64, 30, false},
        {"palette, 212-byte rows", PNG_COLOR_TYPE_PALETTE, 8, 211, 211, false},
        {"palette with tRNS, several stored blocks", PNG_COLOR_TYPE_PALETTE, 8, 211, 700, true},
        {"palette 2-bit", PNG_COLOR_TYPE_PALETTE, 2, 500, 6, false},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> png = ImageTestData::png(c.width, c.height, c.colourType, c.depth, c.transparent);
        const std::vector<uint8_t> stream = storedTestStream(storedTestChunks(png));
        ASSERT_GT(stream.size(), 8u) << c.what;
        std::vector<uint8_t> wrongCheck = stream;
        wrongCheck.back() ^= 0x5A;
        // One chunk, byte-sized chunks with an empty one among them, and a
        // cut through the stream's header and one through its Adler-32.
        const struct {
            const char* how;
            std::vector<uint8_t> file;
        } forms[] = {
            {"as written", png},
            {"one chunk", storedTestWithStream(png, stream)},
            {"small chunks", storedTestWithStream(png, stream, {1, 1, 0, 3, 1})},
            {"cut in the Adler-32", storedTestWithStream(png, stream, {stream.size() - 2})},
            {"Adler-32 wrong", storedTestWithStream(png, wrongCheck)},
        };
        for (const auto& f : forms) {
            const std::string what = std::string(c.what) + ", " + f.how;
            EXPECT_TRUE(storedCopyMade(f.file)) << what;
            expectDecodedAsLibpngReads(f.file, what);
        }
    }
}

TEST(PngStoredData, AnyOtherFileGoesToLibpngAsItIs)
{
    const std::vector<uint8_t> png = ImageTestData::png(60, 20, PNG_COLOR_TYPE_PALETTE, 8, true);
    const std::vector<StoredTestChunk> chunks = storedTestChunks(png);
    const std::vector<uint8_t> stream = storedTestStream(chunks);
    auto edited = [&png](const std::function<void(std::vector<uint8_t>&)>& edit) {
        std::vector<uint8_t> bytes = png;
        edit(bytes);
        return bytes;
    };
    auto chunkAt = [&png](const char* type) {
        return size_t(std::search(png.begin(), png.end(), type, type + 4) - png.begin()) - 4;
    };
    auto withChunks = [&chunks](const std::function<void(std::vector<StoredTestChunk>&)>& edit) {
        std::vector<StoredTestChunk> c = chunks;
        edit(c);
        return storedTestFile(c);
    };
    std::vector<uint8_t> longer = stream;
    longer.insert(longer.end() - 4, {0, 0});
    const struct {
        const char* what;
        std::vector<uint8_t> file;
    } cases[] = {
        {"rows of 261 bytes", ImageTestData::png(65, 4, PNG_COLOR_TYPE_RGBA, 8)},
        {"IDAT CRC wrong", edited([&](std::vector<uint8_t>& b) { b[chunkAt("IEND") - 1] ^= 1; })},
        {"PLTE CRC wrong", edited([&](std::vector<uint8_t>& b) { b[chunkAt("PLTE") + 12 + 12 - 1] ^= 1; })},
        {"IHDR CRC wrong", edited([&](std::vector<uint8_t>& b) { b[8 + 8 + 13] ^= 1; })},
        {"cut inside the image data", std::vector<uint8_t>(png.begin(), png.begin() + std::ptrdiff_t(chunkAt("IDAT") + 30))},
        {"stream cut short", storedTestWithStream(png, std::vector<uint8_t>(stream.begin(), stream.end() - 9))},
        {"bytes after the stream", storedTestWithStream(png, longer)},
        {"a row more than the data hold", withChunks([](std::vector<StoredTestChunk>& c) { c[0].data[7] += 1; })},
        {"a chunk between two IDAT chunks", withChunks([&](std::vector<StoredTestChunk>& c) {
             for (size_t i = 0; i < c.size(); ++i)
                 if (c[i].type == "IDAT") {
                     std::vector<uint8_t> rest(c[i].data.begin() + 20, c[i].data.end());
                     c[i].data.resize(20);
                     c.insert(c.begin() + std::ptrdiff_t(i) + 1, {{"tEXt", {'a', 0, 'b'}}, {"IDAT", rest}});
                     break;
                 }
         })},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(storedCopyMade(c.file)) << c.what;
        expectDecodedAsLibpngReads(c.file, c.what);
    }
    // Larger inflated data than the caller allows make no copy either.
    Tarv::PngStoredData copy;
    EXPECT_FALSE(Tarv::pngWithStoredData(png.data(), png.size(), 60 * 20, copy));
    EXPECT_TRUE(Tarv::pngWithStoredData(png.data(), png.size(), 61 * 20, copy));
}

} // namespace
