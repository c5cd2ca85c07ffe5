#pragma once

// Small images written through the codec libraries themselves, for the
// decoder tests, the fuzz seeds and the benchmark.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ImageTestData {

// colourType and bitDepth as libpng names them; palette images get a tRNS
// chunk when `transparent` is set.
std::vector<uint8_t> png(int width, int height, int colourType, int bitDepth, bool transparent = false);
std::vector<uint8_t> jpeg(int width, int height, int components, int quality = 90);
// sampleFormat 1 integer, 3 float; tiled writes 16x16 tiles.
std::vector<uint8_t> tiff(int width, int height, int samples, int bits, int sampleFormat = 1, bool tiled = false);
// Raw containers with the given header fields and `dataBytes` bytes of data.
std::vector<uint8_t> tarv1(uint32_t length, uint16_t width, uint16_t height, uint8_t format, size_t dataBytes);
std::vector<uint8_t> mtex(uint32_t length, uint16_t width, uint16_t height, uint32_t format, size_t dataBytes);

} // namespace ImageTestData
