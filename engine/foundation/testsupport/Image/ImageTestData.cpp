#include "Image/ImageTestData.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

namespace ImageTestData {
namespace {

void pngAppend(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

uint8_t pattern(int x, int y, int c)
{
    return uint8_t((x * 37 + y * 11 + c * 71) & 0xFF);
}

void putLE(std::vector<uint8_t>& out, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

} // namespace

std::vector<uint8_t> png(int width, int height, int colourType, int bitDepth, bool transparent)
{
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, pngAppend, nullptr);
    png_set_IHDR(png, info, width, height, bitDepth, colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    int samples = 1;
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        png_color palette[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
        png_set_PLTE(png, info, palette, 4);
        if (transparent) {
            png_byte alpha[4] = {0, 128, 255, 255};
            png_set_tRNS(png, info, alpha, 4, nullptr);
        }
    } else if (colourType == PNG_COLOR_TYPE_RGB) {
        samples = 3;
    } else if (colourType == PNG_COLOR_TYPE_RGBA) {
        samples = 4;
    } else if (colourType == PNG_COLOR_TYPE_GRAY_ALPHA) {
        samples = 2;
    }
    png_write_info(png, info);
    if (bitDepth == 16)
        png_set_swap(png);  // rows below are little-endian 16-bit
    const int bytesPerSample = bitDepth == 16 ? 2 : 1;
    std::vector<uint8_t> row(size_t(width) * samples * bytesPerSample);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < samples; ++c) {
                const uint8_t v = colourType == PNG_COLOR_TYPE_PALETTE ? uint8_t((x + y) % 4) : pattern(x, y, c);
                if (bytesPerSample == 2) {
                    row[(size_t(x) * samples + c) * 2] = 0x34;
                    row[(size_t(x) * samples + c) * 2 + 1] = v;
                } else {
                    row[size_t(x) * samples + c] = v;
                }
            }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::vector<uint8_t> jpeg(int width, int height, int components, int quality)
{
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = components;
    info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<uint8_t> row(size_t(width) * components);
    while (info.next_scanline < info.image_height) {
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < components; ++c)
                row[size_t(x) * components + c] = pattern(x, int(info.next_scanline), c);
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&info, &p, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<uint8_t> out(buffer, buffer + size);
    free(buffer);
    return out;
}

std::vector<uint8_t> tiff(int width, int height, int samples, int bits, int sampleFormat, bool tiled)
{
    std::string path = (std::filesystem::temp_directory_path() / "orq_tiff_XXXXXX").string();
    const int fd = mkstemp(path.data());
    close(fd);
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(samples));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(bits));
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, uint16_t(sampleFormat));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    if (samples == 4) {
        uint16_t extra = EXTRASAMPLE_ASSOCALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    const size_t pixelBytes = size_t(samples) * bits / 8;
    if (tiled) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16u);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, 16u);
        std::vector<uint8_t> tile(16 * 16 * pixelBytes, 0x5A);
        for (int ty = 0; ty < height; ty += 16)
            for (int tx = 0; tx < width; tx += 16)
                TIFFWriteTile(tif, tile.data(), uint32_t(tx), uint32_t(ty), 0, 0);
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 2u);
        std::vector<uint8_t> row(size_t(width) * pixelBytes);
        for (int y = 0; y < height; ++y) {
            for (size_t i = 0; i < row.size(); ++i)
                row[i] = pattern(int(i), y, 0);
            TIFFWriteScanline(tif, row.data(), uint32_t(y), 0);
        }
    }
    TIFFClose(tif);
    std::vector<uint8_t> out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            out.insert(out.end(), buffer, buffer + n);
        std::fclose(f);
    }
    std::remove(path.c_str());
    return out;
}

std::vector<uint8_t> tarv1(uint32_t length, uint16_t width, uint16_t height, uint8_t format, size_t dataBytes)
{
    std::vector<uint8_t> out = {'T', 'a', 'r', 'v', '1'};
    putLE(out, length, 4);
    putLE(out, width, 2);
    putLE(out, height, 2);
    out.push_back(format);
    for (size_t i = 0; i < dataBytes; ++i)
        out.push_back(uint8_t(i + 1));
    return out;
}

std::vector<uint8_t> mtex(uint32_t length, uint16_t width, uint16_t height, uint32_t format, size_t dataBytes)
{
    std::vector<uint8_t> out = {'m', 'T', 'e', 'x'};
    putLE(out, length, 4);
    putLE(out, width, 2);
    putLE(out, height, 2);
    putLE(out, format, 4);
    for (size_t i = 0; i < dataBytes; ++i)
        out.push_back(uint8_t(i + 1));
    return out;
}

} // namespace ImageTestData
