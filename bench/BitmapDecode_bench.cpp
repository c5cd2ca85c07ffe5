// Tarv::Bitmap decoding against calling libpng, libjpeg and stb_image directly
// on the same in-memory files: the overhead of the engine's path (format
// recognition, layout bookkeeping, the word-rounded pixel vector).
#include "Image/Bitmap.h"
#include "Image/ImageTestData.h"

#include <benchmark/benchmark.h>

#include <csetjmp>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "stb_image.h"

namespace {

const std::vector<uint8_t>& pngRgb()
{
    static const std::vector<uint8_t> data = ImageTestData::png(512, 512, PNG_COLOR_TYPE_RGB, 8);
    return data;
}

const std::vector<uint8_t>& pngRgba()
{
    static const std::vector<uint8_t> data = ImageTestData::png(512, 512, PNG_COLOR_TYPE_RGBA, 8);
    return data;
}

const std::vector<uint8_t>& jpegRgb()
{
    static const std::vector<uint8_t> data = ImageTestData::jpeg(512, 512, 3, 85);
    return data;
}

// --- plain library calls ----------------------------------------------------

struct Source {
    const uint8_t* data;
    size_t size, offset;
};

void readFromMemory(png_structp png, png_bytep out, png_size_t n)
{
    auto* s = static_cast<Source*>(png_get_io_ptr(png));
    if (n > s->size - s->offset)
        png_error(png, "short");
    std::memcpy(out, s->data + s->offset, n);
    s->offset += n;
}

bool plainPng(const std::vector<uint8_t>& file, std::vector<uint8_t>& pixels)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Source source{file.data(), file.size(), 0};
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &source, readFromMemory);
    png_read_info(png, info);
    png_read_update_info(png, info);
    const png_uint_32 h = png_get_image_height(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    pixels.resize(rowBytes * h);
    rows.resize(h);
    for (png_uint_32 y = 0; y < h; ++y)
        rows[y] = pixels.data() + y * rowBytes;
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

bool plainJpeg(const std::vector<uint8_t>& file, std::vector<uint8_t>& pixels)
{
    jpeg_decompress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, file.data(), file.size());
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    const size_t rowBytes = size_t(info.output_width) * info.output_components;
    pixels.resize(rowBytes * info.output_height);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = pixels.data() + info.output_scanline * rowBytes;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

// --- benchmarks ---------------------------------------------------------------

void BM_Png_LibpngDirect(benchmark::State& state)
{
    const std::vector<uint8_t>& file = state.range(0) ? pngRgba() : pngRgb();
    std::vector<uint8_t> pixels;
    for (auto _ : state) {
        plainPng(file, pixels);
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 512 * 512 * (state.range(0) ? 4 : 3));
}
BENCHMARK(BM_Png_LibpngDirect)->Arg(0)->Arg(1);

void BM_Png_StbDirect(benchmark::State& state)
{
    const std::vector<uint8_t>& file = state.range(0) ? pngRgba() : pngRgb();
    for (auto _ : state) {
        int w, h, n;
        stbi_uc* p = stbi_load_from_memory(file.data(), int(file.size()), &w, &h, &n, 0);
        benchmark::DoNotOptimize(p);
        stbi_image_free(p);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 512 * 512 * (state.range(0) ? 4 : 3));
}
BENCHMARK(BM_Png_StbDirect)->Arg(0)->Arg(1);

void BM_Png_Bitmap(benchmark::State& state)
{
    const std::vector<uint8_t>& file = state.range(0) ? pngRgba() : pngRgb();
    for (auto _ : state) {
        Tarv::Bitmap b;
        if (!b.decode(file.data(), uint32_t(file.size())))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(b.pixels.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 512 * 512 * (state.range(0) ? 4 : 3));
}
BENCHMARK(BM_Png_Bitmap)->Arg(0)->Arg(1);

void BM_Jpeg_LibjpegDirect(benchmark::State& state)
{
    std::vector<uint8_t> pixels;
    for (auto _ : state) {
        plainJpeg(jpegRgb(), pixels);
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 512 * 512 * 3);
}
BENCHMARK(BM_Jpeg_LibjpegDirect);

void BM_Jpeg_StbDirect(benchmark::State& state)
{
    const std::vector<uint8_t>& file = jpegRgb();
    for (auto _ : state) {
        int w, h, n;
        stbi_uc* p = stbi_load_from_memory(file.data(), int(file.size()), &w, &h, &n, 0);
        benchmark::DoNotOptimize(p);
        stbi_image_free(p);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 512 * 512 * 3);
}
BENCHMARK(BM_Jpeg_StbDirect);

// The engine tries the PNG signature and a TIFF open before libjpeg.
void BM_Jpeg_Bitmap(benchmark::State& state)
{
    const std::vector<uint8_t>& file = jpegRgb();
    for (auto _ : state) {
        Tarv::Bitmap b;
        if (!b.decode(file.data(), uint32_t(file.size())))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(b.pixels.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 512 * 512 * 3);
}
BENCHMARK(BM_Jpeg_Bitmap);

} // namespace
