#include "Legend/ColorRamp.h"

#include <cstring>

namespace Render {

namespace {

uint8_t rampMix(uint8_t a, uint8_t b, double t)
{
    return static_cast<uint8_t>(a * (1.0 - t) + b * t);
}

} // namespace

std::vector<RampStop> defaultColorStops()
{
    return {{0, 0, 255, 255}, {0, 255, 255, 255}, {0, 255, 0, 255}, {255, 255, 0, 255}, {255, 0, 0, 255}};
}

std::vector<int> rampSegmentSizes(size_t stops)
{
    std::vector<int> sizes;
    if (stops < 2)
        return sizes;
    const size_t s = stops - 1;
    const int k = static_cast<int>(kColorRampEntries / s);
    const size_t r = kColorRampEntries % s;
    sizes.assign(s, k);
    for (size_t i = 1; i <= r && i < s; ++i)
        ++sizes[i];
    return sizes;
}

std::vector<uint32_t> buildColorRamp(std::vector<RampStop> stops)
{
    if (stops.size() < 2)
        stops = defaultColorStops();
    std::vector<uint32_t> out(kColorRampEntries, 0xFFFFFFFFu);
    const std::vector<int> sizes = rampSegmentSizes(stops.size());
    size_t at = 0;
    for (size_t i = 0; i < sizes.size() && at < out.size(); ++i) {
        const RampStop& a = stops[i];
        const RampStop& b = stops[i + 1];
        const double step = 1.0 / sizes[i];
        for (int j = 0; j < sizes[i] && at < out.size(); ++j, ++at) {
            const double t = j * step;
            const uint8_t bytes[4] = {rampMix(a.b, b.b, t), rampMix(a.g, b.g, t), rampMix(a.r, b.r, t),
                                      rampMix(a.a, b.a, t)};
            std::memcpy(&out[at], bytes, 4);
        }
    }
    return out;
}

std::vector<uint8_t> buildLegendRamp(const std::vector<RampStop>& stops)
{
    std::vector<uint8_t> out(size_t(kColorRampEntries) * 4, 255);
    const std::vector<int> sizes = rampSegmentSizes(stops.size());
    int end = kColorRampEntries;
    for (size_t i = 0; i < sizes.size(); ++i) {
        const RampStop& a = stops[i];
        const RampStop& b = stops[i + 1];
        const double step = 1.0 / sizes[i];
        for (int j = 0; j < sizes[i]; ++j) {
            const int at = end - 1 - j;
            if (at < 0)
                break;
            const double t = j * step;
            uint8_t* p = &out[size_t(at) * 4];
            p[0] = rampMix(a.r, b.r, t);
            p[1] = rampMix(a.g, b.g, t);
            p[2] = rampMix(a.b, b.b, t);
            p[3] = rampMix(a.a, b.a, t);
        }
        end -= sizes[i];
    }
    return out;
}

} // namespace Render
