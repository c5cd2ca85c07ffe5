#pragma once

// Tiles the map and feature tests serve over the loopback interface: solid image tiles
// and height tiles sampled from a given ground function of Web Mercator metres.

#include <cstdint>
#include <string>
#include <vector>

#include "Image/Bitmap.h"

namespace MapTest {

inline std::string solidTilePng(int r, int g, int b, int size = 16)
{
    Tarv::Bitmap image;
    image.allocate(size, size, Tarv::RGB8, 0);
    for (size_t i = 0; i + 2 < image.pixels.size(); i += 3) {
        image.pixels[i] = static_cast<uint8_t>(r);
        image.pixels[i + 1] = static_cast<uint8_t>(g);
        image.pixels[i + 2] = static_cast<uint8_t>(b);
    }
    std::vector<uint8_t> png;
    image.encodePNG(png);
    return std::string(png.begin(), png.end());
}

// Height tile over a rectangle of any projection (x min, y min, x max, y
// max) in the engine's raw float container: 16 x 16 samples, sample (k,
// row m) at x min + k * width / 16 and y min + (15 - m) * height / 16
// (memory rows from the north, as images are).
template <typename Ground>
std::string heightBoxRaw(double xmin, double ymin, double xmax, double ymax, Ground ground)
{
    const int n = 16;
    std::string raw("Tarv1");
    auto put = [&](const void* p, size_t bytes) { raw.append(static_cast<const char*>(p), bytes); };
    const uint32_t length = n * n * 4;
    const uint16_t w = n, h = n;
    const uint8_t format = 15;  // one 32-bit float channel
    put(&length, 4);
    put(&w, 2);
    put(&h, 2);
    put(&format, 1);
    for (int m = 0; m < n; ++m)
        for (int k = 0; k < n; ++k) {
            const float v = static_cast<float>(
                ground(xmin + k * (xmax - xmin) / n, ymin + (n - 1 - m) * (ymax - ymin) / n));
            put(&v, 4);
        }
    return raw;
}

// Height tile (z, x, y from the north) of the Web Mercator quadtree.
template <typename Ground>
std::string heightTileRaw(int z, int x, int y, Ground ground)
{
    const double half = 20037508.342789244, size = 2 * half / (1 << z);
    const double xmin = -half + x * size, ymin = half - (y + 1) * size;
    return heightBoxRaw(xmin, ymin, xmin + size, ymin + size, ground);
}

} // namespace MapTest
