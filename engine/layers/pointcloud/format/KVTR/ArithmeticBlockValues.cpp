// A component's values: its range and minimum from the block's tables, and
// its running values turned into the output's elements, a round at a time.
// Decides which element each stored type becomes and how positions are
// de-interleaved.

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstdint>
#include <cstring>

#include "KVTR/ArithmeticBlockInternal.h"
#include "KVTR/ByteReader.h"
#include "KVTR/Morton.h"
#include "KVTR/StreamTypes.h"

namespace KVTR {

void readRange(uint8_t type, const uint8_t* maxEntry, const uint8_t* minEntry, uint8_t range[12], uint64_t& minimum)
{
    std::memset(range, 0, 12);
    minimum = 0;
    if (type == M96) {
        std::memcpy(range, maxEntry, 12);
    } else if (type == F32) {
        const float mx = loadLE<float>(maxEntry), mn = loadLE<float>(minEntry);
        const float d = mx - mn;
        uint32_t bits;
        std::memcpy(&bits, &d, 4);
        std::memcpy(range, &bits, 4);
        std::memcpy(&minimum, minEntry, 4);
        minimum &= 0xFFFFFFFFull;
    } else if (type == F64) {
        const double d = loadLE<double>(maxEntry) - loadLE<double>(minEntry);
        std::memcpy(range, &d, 8);
        minimum = loadLE<uint64_t>(minEntry);
    } else {
        const uint64_t r = loadLE<uint64_t>(maxEntry) - loadLE<uint64_t>(minEntry);
        std::memcpy(range, &r, 8);
        minimum = loadLE<uint64_t>(minEntry);
    }
}

namespace {

template <class T>
inline void store(uint8_t* p, T value)
{
    std::memcpy(p, &value, sizeof(T));
}

// bitExtract: the position's de-interleave by mortonDecode3 (see
// mortonByBitExtract), else inline.
inline __attribute__((always_inline)) void writeElement(const Running& c, const DecompressionAttribute& record,
                                                       uint8_t* out, bool bitExtract)
{
    const uint8_t render = record.renderType;
    switch (c.type) {
    case U8: case I8: store(out, static_cast<uint8_t>(c.value[0])); return;
    case U16: case I16: store(out, static_cast<uint16_t>(c.value[0])); return;
    case U32: case I32:
        if (render == F32)
            store(out, static_cast<float>(static_cast<int64_t>(c.value[0])));
        else
            store(out, static_cast<uint32_t>(c.value[0]));
        return;
    case U64:
        if (render == F32)
            store(out, static_cast<float>(c.value[0]));
        else
            store(out, c.value[0]);
        return;
    case I64:
        if (render == F32)
            store(out, static_cast<float>(static_cast<int64_t>(c.value[0])));
        else
            store(out, c.value[0]);
        return;
    case F32: store(out, c.valueF); return;
    case F64:
        if (render == F32)
            store(out, static_cast<float>(c.valueD));
        else
            store(out, c.valueD);
        return;
    case M96: {
        if (render == M96) {
            store(out, c.value[0]);
            store(out + 8, static_cast<uint32_t>(c.value[1]));
            return;
        }
        uint32_t xyz[3];
        if (bitExtract) {
            const uint32_t code[3] = {static_cast<uint32_t>(c.value[0]), static_cast<uint32_t>(c.value[0] >> 32),
                                      static_cast<uint32_t>(c.value[1])};
            mortonDecode3(code, xyz);
        } else {
            uint64_t wide[3];
            mortonDecode96(c.value[0], c.value[1], wide);
            for (int a = 0; a < 3; ++a)
                xyz[a] = static_cast<uint32_t>(wide[a]);
        }
        for (int a = 0; a < 3; ++a) {
            switch (render) {
            case RenderElementType::PositionI32: store(out + 4 * a, xyz[a]); break;
            case RenderElementType::PositionI64: store(out + 8 * a, uint64_t(xyz[a])); break;
            case RenderElementType::PositionF32:
                store(out + 4 * a, static_cast<float>(double(xyz[a]) * record.scale[a]));
                break;
            case RenderElementType::PositionF64: store(out + 8 * a, double(xyz[a]) * record.scale[a]); break;
            default: break;
            }
        }
        return;
    }
    default: return;
    }
}

// Positions as coordinates of the render type for count points, without
// the bit-extract instruction: the running code's coordinates by runs (see
// MortonRun).
template <uint8_t Render>
void writeCoordinates(Running& running, MortonRun& run, const DecompressionAttribute& record, const uint8_t* s,
                      uint32_t symbolRecord, uint32_t count, uint8_t* out, uint32_t stride)
{
    uint64_t low = running.value[0], high = running.value[1];
    MortonRun r = run;   // local for the round, copied back after it
    for (uint32_t i = 0; i < count; ++i, s += symbolRecord, out += stride) {
        const uint64_t a = low + loadLE<uint64_t>(s);
        high = (high + loadLE<uint64_t>(s + 8) + (a < low ? 1 : 0)) & 0xFFFFFFFFull;
        low = a;
#if defined(__SSE2__)
        if (Render == RenderElementType::PositionI32) {
            const __m128i c = r.lanes(low, high);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out), c);
            store(out + 8, static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(c, 2))));
            continue;
        }
#endif
        uint32_t xyz[3];
        r.decode(low, high, xyz);
        for (int k = 0; k < 3; ++k) {
            if (Render == RenderElementType::PositionI32)
                store(out + 4 * k, xyz[k]);
            else if (Render == RenderElementType::PositionI64)
                store(out + 8 * k, uint64_t(xyz[k]));
            else if (Render == RenderElementType::PositionF32)
                store(out + 4 * k, static_cast<float>(double(xyz[k]) * record.scale[k]));
            else
                store(out + 8 * k, double(xyz[k]) * record.scale[k]);
        }
    }
    running.value[0] = low;
    running.value[1] = high;
    run = r;
}

// Integers of up to 32 bits in their own width: the running sums of the
// symbol values and the minimum, four points a step.
template <class T>
void writeSums(Running& running, const uint8_t* s, uint32_t symbolRecord, uint32_t count, uint8_t* out,
               uint32_t stride)
{
    uint64_t v = running.value[0];
    const uint64_t m = running.minimum;
    uint32_t i = 0;
    for (; i + 4 <= count; i += 4, s += 4 * size_t(symbolRecord), out += 4 * size_t(stride)) {
        for (uint32_t k = 0; k < 4; ++k) {
            v += loadLE<uint64_t>(s + k * symbolRecord) + m;
            store(out + k * stride, static_cast<T>(v));
        }
    }
    for (; i < count; ++i, s += symbolRecord, out += stride) {
        v += loadLE<uint64_t>(s) + m;
        store(out, static_cast<T>(v));
    }
    running.value[0] = v;
}

// The elements of one component for count points: its symbol bytes one
// record apart, its elements one stride apart. The stored type is fixed per
// loop, so that the choices by type fall out of it.
template <uint8_t Stored>
void writeComponentAs(Running& running, MortonRun& run, const DecompressionAttribute& record, const uint8_t* s,
                      uint32_t symbolRecord, uint32_t count, uint8_t* out, uint32_t stride)
{
    if (Stored == U8 || Stored == I8) {
        writeSums<uint8_t>(running, s, symbolRecord, count, out, stride);
        return;
    }
    if (Stored == U16 || Stored == I16) {
        writeSums<uint16_t>(running, s, symbolRecord, count, out, stride);
        return;
    }
    if ((Stored == U32 || Stored == I32) && record.renderType != F32) {
        writeSums<uint32_t>(running, s, symbolRecord, count, out, stride);
        return;
    }
    const bool bitExtract = Stored == M96 && mortonByBitExtract();
    if (Stored == M96 && !bitExtract) {
        switch (record.renderType) {
        case RenderElementType::PositionI32:
            writeCoordinates<RenderElementType::PositionI32>(running, run, record, s, symbolRecord, count, out, stride);
            return;
        case RenderElementType::PositionI64:
            writeCoordinates<RenderElementType::PositionI64>(running, run, record, s, symbolRecord, count, out, stride);
            return;
        case RenderElementType::PositionF32:
            writeCoordinates<RenderElementType::PositionF32>(running, run, record, s, symbolRecord, count, out, stride);
            return;
        case RenderElementType::PositionF64:
            writeCoordinates<RenderElementType::PositionF64>(running, run, record, s, symbolRecord, count, out, stride);
            return;
        default: break;
        }
    }
    Running c = running;
    c.type = Stored;
    for (uint32_t i = 0; i < count; ++i, s += symbolRecord, out += stride) {
        c.advance(loadLE<uint64_t>(s), loadLE<uint64_t>(s + 8));
        writeElement(c, record, out, bitExtract);
    }
    running = c;
}

} // namespace

void writeComponent(Running& running, MortonRun& run, const DecompressionAttribute& record, const uint8_t* s,
                    uint32_t symbolRecord, uint32_t count, uint8_t* out, uint32_t stride)
{
    switch (running.type) {
    case U8: writeComponentAs<U8>(running, run, record, s, symbolRecord, count, out, stride); return;
    case U16: writeComponentAs<U16>(running, run, record, s, symbolRecord, count, out, stride); return;
    case U32: writeComponentAs<U32>(running, run, record, s, symbolRecord, count, out, stride); return;
    case U64: writeComponentAs<U64>(running, run, record, s, symbolRecord, count, out, stride); return;
    case I8: writeComponentAs<I8>(running, run, record, s, symbolRecord, count, out, stride); return;
    case I16: writeComponentAs<I16>(running, run, record, s, symbolRecord, count, out, stride); return;
    case I32: writeComponentAs<I32>(running, run, record, s, symbolRecord, count, out, stride); return;
    case I64: writeComponentAs<I64>(running, run, record, s, symbolRecord, count, out, stride); return;
    case F32: writeComponentAs<F32>(running, run, record, s, symbolRecord, count, out, stride); return;
    case F64: writeComponentAs<F64>(running, run, record, s, symbolRecord, count, out, stride); return;
    case M96: writeComponentAs<M96>(running, run, record, s, symbolRecord, count, out, stride); return;
    default: return;
    }
}

} // namespace KVTR
