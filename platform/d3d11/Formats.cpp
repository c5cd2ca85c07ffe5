#include "StandIn.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace d3d11standin {

namespace {

float halfToFloat(uint16_t h)
{
    const uint32_t sign = (h >> 15) & 1, exponent = (h >> 10) & 0x1F, mantissa = h & 0x3FF;
    float v;
    if (exponent == 0)
        v = std::ldexp(static_cast<float>(mantissa), -24);
    else if (exponent == 31)
        v = mantissa ? NAN : INFINITY;
    else
        v = std::ldexp(static_cast<float>(mantissa | 0x400), static_cast<int>(exponent) - 25);
    return sign ? -v : v;
}

uint16_t floatToHalf(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    const uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000);
    if (std::isnan(f))
        return 0x7E00;
    const float a = std::fabs(f);
    if (a >= 65520.0f)
        return sign | 0x7C00;
    if (a < 6.103515625e-05f)  // subnormal
        return sign | static_cast<uint16_t>(std::lround(a / 5.9604644775390625e-08f));
    int e = 0;
    const float m = std::frexp(a, &e);  // a = m * 2^e, m in [0.5, 1)
    uint32_t mantissa = static_cast<uint32_t>(std::lround((m * 2.0f - 1.0f) * 1024.0f));
    int exponent = e - 1 + 15;
    if (mantissa == 1024) {
        mantissa = 0;
        ++exponent;
    }
    return sign | static_cast<uint16_t>(exponent << 10) | static_cast<uint16_t>(mantissa);
}

uint32_t unorm(float v, uint32_t max)
{
    const float c = std::clamp(std::isnan(v) ? 0.0f : v, 0.0f, 1.0f);
    return static_cast<uint32_t>(std::lround(c * static_cast<float>(max)));
}

template <class T>
T load(const uint8_t* p)
{
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}

template <class T>
void store(uint8_t* p, T v)
{
    std::memcpy(p, &v, sizeof(T));
}

} // namespace

uint32_t formatBytes(DXGI_FORMAT format)
{
    switch (format) {
    case DXGI_FORMAT_R32G32B32A32_FLOAT:
    case DXGI_FORMAT_R32G32B32A32_UINT: return 16;
    case DXGI_FORMAT_R32G32B32_FLOAT: return 12;
    case DXGI_FORMAT_R16G16B16A16_FLOAT:
    case DXGI_FORMAT_R16G16B16A16_UNORM:
    case DXGI_FORMAT_R16G16B16A16_UINT:
    case DXGI_FORMAT_R16G16B16A16_SINT:
    case DXGI_FORMAT_R32G32_FLOAT:
    case DXGI_FORMAT_R32G32_UINT: return 8;
    case DXGI_FORMAT_R8G8B8A8_UNORM:
    case DXGI_FORMAT_R8G8B8A8_UINT:
    case DXGI_FORMAT_R8G8B8A8_SINT:
    case DXGI_FORMAT_R16G16_UNORM:
    case DXGI_FORMAT_R16G16_UINT:
    case DXGI_FORMAT_R16G16_SINT:
    case DXGI_FORMAT_R32_FLOAT:
    case DXGI_FORMAT_R32_UINT:
    case DXGI_FORMAT_R24G8_TYPELESS:
    case DXGI_FORMAT_D24_UNORM_S8_UINT:
    case DXGI_FORMAT_R24_UNORM_X8_TYPELESS: return 4;
    case DXGI_FORMAT_R8G8_UNORM:
    case DXGI_FORMAT_R8G8_UINT:
    case DXGI_FORMAT_R8G8_SINT:
    case DXGI_FORMAT_R16_FLOAT:
    case DXGI_FORMAT_R16_UNORM:
    case DXGI_FORMAT_R16_UINT:
    case DXGI_FORMAT_R16_SINT:
    case DXGI_FORMAT_B5G6R5_UNORM:
    case DXGI_FORMAT_B4G4R4A4_UNORM: return 2;
    case DXGI_FORMAT_R8_UNORM:
    case DXGI_FORMAT_R8_UINT:
    case DXGI_FORMAT_R8_SINT:
    case DXGI_FORMAT_A8_UNORM: return 1;
    case DXGI_FORMAT_BC1_UNORM: return 8;
    default: return 0;
    }
}

bool isBlockFormat(DXGI_FORMAT format)
{
    return format == DXGI_FORMAT_BC1_UNORM;
}

bool isDepthFormat(DXGI_FORMAT format)
{
    return format == DXGI_FORMAT_R24G8_TYPELESS || format == DXGI_FORMAT_D24_UNORM_S8_UINT ||
           format == DXGI_FORMAT_R24_UNORM_X8_TYPELESS;
}

bool isIntegerFormat(DXGI_FORMAT format)
{
    switch (format) {
    case DXGI_FORMAT_R32G32B32A32_UINT:
    case DXGI_FORMAT_R16G16B16A16_UINT:
    case DXGI_FORMAT_R16G16B16A16_SINT:
    case DXGI_FORMAT_R32G32_UINT:
    case DXGI_FORMAT_R8G8B8A8_UINT:
    case DXGI_FORMAT_R8G8B8A8_SINT:
    case DXGI_FORMAT_R16G16_UINT:
    case DXGI_FORMAT_R16G16_SINT:
    case DXGI_FORMAT_R32_UINT:
    case DXGI_FORMAT_R8G8_UINT:
    case DXGI_FORMAT_R8G8_SINT:
    case DXGI_FORMAT_R16_UINT:
    case DXGI_FORMAT_R16_SINT:
    case DXGI_FORMAT_R8_UINT:
    case DXGI_FORMAT_R8_SINT: return true;
    default: return false;
    }
}

bool decodeTexel(DXGI_FORMAT format, const uint8_t* p, float out[4])
{
    out[0] = out[1] = out[2] = 0.0f;
    out[3] = 1.0f;
    switch (format) {
    case DXGI_FORMAT_R32G32B32A32_FLOAT:
        for (int i = 0; i < 4; ++i)
            out[i] = load<float>(p + 4 * i);
        return true;
    case DXGI_FORMAT_R32G32B32_FLOAT:
        for (int i = 0; i < 3; ++i)
            out[i] = load<float>(p + 4 * i);
        return true;
    case DXGI_FORMAT_R16G16B16A16_FLOAT:
        for (int i = 0; i < 4; ++i)
            out[i] = halfToFloat(load<uint16_t>(p + 2 * i));
        return true;
    case DXGI_FORMAT_R16G16B16A16_UNORM:
        for (int i = 0; i < 4; ++i)
            out[i] = load<uint16_t>(p + 2 * i) / 65535.0f;
        return true;
    case DXGI_FORMAT_R8G8B8A8_UNORM:
        for (int i = 0; i < 4; ++i)
            out[i] = p[i] / 255.0f;
        return true;
    case DXGI_FORMAT_R8G8_UNORM:
        out[0] = p[0] / 255.0f;
        out[1] = p[1] / 255.0f;
        return true;
    case DXGI_FORMAT_R8_UNORM: out[0] = p[0] / 255.0f; return true;
    case DXGI_FORMAT_A8_UNORM:
        out[3] = p[0] / 255.0f;
        return true;
    case DXGI_FORMAT_R16_UNORM: out[0] = load<uint16_t>(p) / 65535.0f; return true;
    case DXGI_FORMAT_R16_FLOAT: out[0] = halfToFloat(load<uint16_t>(p)); return true;
    case DXGI_FORMAT_R32_FLOAT: out[0] = load<float>(p); return true;
    case DXGI_FORMAT_B5G6R5_UNORM: {
        const uint16_t v = load<uint16_t>(p);
        out[2] = (v & 0x1F) / 31.0f;
        out[1] = ((v >> 5) & 0x3F) / 63.0f;
        out[0] = ((v >> 11) & 0x1F) / 31.0f;
        return true;
    }
    case DXGI_FORMAT_B4G4R4A4_UNORM: {
        const uint16_t v = load<uint16_t>(p);
        out[2] = (v & 0xF) / 15.0f;
        out[1] = ((v >> 4) & 0xF) / 15.0f;
        out[0] = ((v >> 8) & 0xF) / 15.0f;
        out[3] = ((v >> 12) & 0xF) / 15.0f;
        return true;
    }
    case DXGI_FORMAT_R24G8_TYPELESS:
    case DXGI_FORMAT_D24_UNORM_S8_UINT:
    case DXGI_FORMAT_R24_UNORM_X8_TYPELESS: {
        const uint32_t v = load<uint32_t>(p);
        out[0] = (v & 0xFFFFFF) / 16777215.0f;
        out[1] = static_cast<float>(v >> 24);
        return true;
    }
    default: break;
    }
    if (isIntegerFormat(format)) {
        // Integer formats: raw values, as an integer render target holds them.
        const uint32_t bytes = formatBytes(format);
        const bool wide = format == DXGI_FORMAT_R32G32B32A32_UINT || format == DXGI_FORMAT_R32G32_UINT ||
                          format == DXGI_FORMAT_R32_UINT;
        const bool half = format == DXGI_FORMAT_R16G16B16A16_UINT || format == DXGI_FORMAT_R16G16B16A16_SINT ||
                          format == DXGI_FORMAT_R16G16_UINT || format == DXGI_FORMAT_R16G16_SINT ||
                          format == DXGI_FORMAT_R16_UINT || format == DXGI_FORMAT_R16_SINT;
        const uint32_t size = wide ? 4 : half ? 2 : 1;
        for (uint32_t i = 0; i < bytes / size && i < 4; ++i)
            out[i] = static_cast<float>(size == 4 ? load<uint32_t>(p + 4 * i)
                                                  : size == 2 ? load<uint16_t>(p + 2 * i) : p[i]);
        return true;
    }
    return false;
}

bool encodeTexel(DXGI_FORMAT format, const float in[4], uint8_t* p)
{
    switch (format) {
    case DXGI_FORMAT_R32G32B32A32_FLOAT:
        for (int i = 0; i < 4; ++i)
            store<float>(p + 4 * i, in[i]);
        return true;
    case DXGI_FORMAT_R32G32B32_FLOAT:
        for (int i = 0; i < 3; ++i)
            store<float>(p + 4 * i, in[i]);
        return true;
    case DXGI_FORMAT_R16G16B16A16_FLOAT:
        for (int i = 0; i < 4; ++i)
            store<uint16_t>(p + 2 * i, floatToHalf(in[i]));
        return true;
    case DXGI_FORMAT_R16G16B16A16_UNORM:
        for (int i = 0; i < 4; ++i)
            store<uint16_t>(p + 2 * i, static_cast<uint16_t>(unorm(in[i], 65535)));
        return true;
    case DXGI_FORMAT_R8G8B8A8_UNORM:
        for (int i = 0; i < 4; ++i)
            p[i] = static_cast<uint8_t>(unorm(in[i], 255));
        return true;
    case DXGI_FORMAT_R8G8_UNORM:
        p[0] = static_cast<uint8_t>(unorm(in[0], 255));
        p[1] = static_cast<uint8_t>(unorm(in[1], 255));
        return true;
    case DXGI_FORMAT_R8_UNORM: p[0] = static_cast<uint8_t>(unorm(in[0], 255)); return true;
    case DXGI_FORMAT_A8_UNORM: p[0] = static_cast<uint8_t>(unorm(in[3], 255)); return true;
    case DXGI_FORMAT_R16_UNORM: store<uint16_t>(p, static_cast<uint16_t>(unorm(in[0], 65535))); return true;
    case DXGI_FORMAT_R16_FLOAT: store<uint16_t>(p, floatToHalf(in[0])); return true;
    case DXGI_FORMAT_R32_FLOAT: store<float>(p, in[0]); return true;
    case DXGI_FORMAT_B5G6R5_UNORM:
        store<uint16_t>(p, static_cast<uint16_t>(unorm(in[2], 31) | unorm(in[1], 63) << 5 | unorm(in[0], 31) << 11));
        return true;
    case DXGI_FORMAT_B4G4R4A4_UNORM:
        store<uint16_t>(p, static_cast<uint16_t>(unorm(in[2], 15) | unorm(in[1], 15) << 4 | unorm(in[0], 15) << 8 |
                                                 unorm(in[3], 15) << 12));
        return true;
    case DXGI_FORMAT_R24G8_TYPELESS:
    case DXGI_FORMAT_D24_UNORM_S8_UINT:
    case DXGI_FORMAT_R24_UNORM_X8_TYPELESS: {
        const uint32_t stencil = static_cast<uint32_t>(std::clamp(in[1], 0.0f, 255.0f)) & 0xFF;
        store<uint32_t>(p, unorm(in[0], 0xFFFFFF) | stencil << 24);
        return true;
    }
    default: break;
    }
    if (isIntegerFormat(format)) {
        const uint32_t bytes = formatBytes(format);
        const bool wide = format == DXGI_FORMAT_R32G32B32A32_UINT || format == DXGI_FORMAT_R32G32_UINT ||
                          format == DXGI_FORMAT_R32_UINT;
        const bool half = format == DXGI_FORMAT_R16G16B16A16_UINT || format == DXGI_FORMAT_R16G16B16A16_SINT ||
                          format == DXGI_FORMAT_R16G16_UINT || format == DXGI_FORMAT_R16G16_SINT ||
                          format == DXGI_FORMAT_R16_UINT || format == DXGI_FORMAT_R16_SINT;
        const uint32_t size = wide ? 4 : half ? 2 : 1;
        for (uint32_t i = 0; i < bytes / size && i < 4; ++i) {
            const float v = std::isnan(in[i]) ? 0.0f : in[i];
            const int64_t n = static_cast<int64_t>(std::clamp(v, -2147483648.0f, 4294967040.0f));
            if (size == 4)
                store<uint32_t>(p + 4 * i, static_cast<uint32_t>(n));
            else if (size == 2)
                store<uint16_t>(p + 2 * i, static_cast<uint16_t>(n));
            else
                p[i] = static_cast<uint8_t>(n);
        }
        return true;
    }
    return false;
}

const char* formatName(DXGI_FORMAT format)
{
    switch (format) {
    case DXGI_FORMAT_R8G8B8A8_UNORM: return "R8G8B8A8_UNORM";
    case DXGI_FORMAT_R16G16B16A16_UNORM: return "R16G16B16A16_UNORM";
    case DXGI_FORMAT_R16G16B16A16_FLOAT: return "R16G16B16A16_FLOAT";
    case DXGI_FORMAT_R32G32B32A32_FLOAT: return "R32G32B32A32_FLOAT";
    case DXGI_FORMAT_R24G8_TYPELESS: return "R24G8_TYPELESS";
    case DXGI_FORMAT_D24_UNORM_S8_UINT: return "D24_UNORM_S8_UINT";
    case DXGI_FORMAT_R24_UNORM_X8_TYPELESS: return "R24_UNORM_X8_TYPELESS";
    case DXGI_FORMAT_BC1_UNORM: return "BC1_UNORM";
    case DXGI_FORMAT_R16_UINT: return "R16_UINT";
    case DXGI_FORMAT_R32_UINT: return "R32_UINT";
    default: return "format";
    }
}

} // namespace d3d11standin
