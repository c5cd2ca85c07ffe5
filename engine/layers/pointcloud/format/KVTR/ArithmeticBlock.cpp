#include "KVTR/ArithmeticBlock.h"

#include <cstring>
#include <vector>

#include "KVTR/ArithmeticDecoder.h"
#include "KVTR/ByteReader.h"
#include "KVTR/ErrorReport.h"

namespace KVTR {

namespace {

using namespace AttributeType;

template <class T>
inline void store(uint8_t* p, T value)
{
    std::memcpy(p, &value, sizeof(T));
}

inline float bitsToF32(uint64_t v)
{
    const uint32_t bits = static_cast<uint32_t>(v);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

inline double bitsToF64(uint64_t v)
{
    double d;
    std::memcpy(&d, &v, 8);
    return d;
}

// A value of up to 96 bits: its range decides how many bytes (symbols) each
// point codes and the sizes of their models.
struct ValueCoder {
    int top = -1;   // t, -1 for a zero range (no symbols)
    AdaptiveModel models[12];

    void setup(const uint8_t* range, int bytes)
    {
        top = -1;
        for (int b = bytes - 1; b >= 0; --b)
            if (range[b]) {
                top = b;
                break;
            }
        for (int b = 0; b < top; ++b)
            models[b].setAlphabet(256);
        if (top >= 0)
            models[top].setAlphabet(uint32_t(range[top]) + 1);
    }

    void decode(ArithmeticDecoder& decoder, uint64_t& lo, uint64_t& hi)
    {
        lo = hi = 0;
        for (int b = 0; b <= top; ++b) {
            const uint64_t symbol = decoder.decode(models[b]);
            if (b < 8)
                lo |= symbol << (8 * b);
            else
                hi |= symbol << (8 * (b - 8));
        }
    }
};

// One component of a stream: its stored type, range and minimum, and the
// running value of the points decoded so far.
struct Component {
    uint8_t type = 0;
    ValueCoder coder;
    uint64_t minimum = 0;   // u64 entry, or the F32/F64 bits
    uint64_t value[2] = {0, 0};
    float valueF = 0;
    double valueD = 0;

    void setup(uint8_t storedType, const uint8_t* maxEntry, const uint8_t* minEntry, bool packedF32)
    {
        type = storedType;
        uint8_t range[12] = {};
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
        (void)packedF32;
        coder.setup(range, type == M96 ? 12 : 8);
    }

    void decodeSymbols(ArithmeticDecoder& decoder, uint64_t& lo, uint64_t& hi) { coder.decode(decoder, lo, hi); }

    // Advances the running value by one point's symbol value.
    void advance(uint64_t lo, uint64_t hi)
    {
        switch (type) {
        case U64:
        case I64:
            value[0] = lo + minimum;
            break;
        case F32:
            valueF = valueF + (bitsToF32(lo) + bitsToF32(minimum));
            break;
        case F64:
            valueD = valueD + (bitsToF64(lo) + bitsToF64(minimum));
            break;
        case M96: {
            const uint64_t a = value[0] + lo;
            value[1] = (value[1] + hi + (a < value[0] ? 1 : 0)) & 0xFFFFFFFFull;
            value[0] = a;
            break;
        }
        default:
            value[0] = value[0] + lo + minimum;
            break;
        }
    }
};

// The element of one component written into the output (table of accepted
// stored type / render type pairs); false for any other pair.
bool singlePairSupported(uint8_t stored, uint8_t render)
{
    switch (stored) {
    case U8: case I8: case I16: case I64: case F64:
        return render == stored || (stored == I64 && render == F32) || (stored == F64 && render == F32);
    case U16: return render == U16 || render == RenderElementType::U16Exact;
    case U32: return render == U32 || render == RenderElementType::U32Exact || render == F32;
    case I32: return render == I32 || render == F32;
    case U64: return render == U64 || render == RenderElementType::U64Exact || render == F32;
    case F32: return render == F32;
    case M96:
        return render == M96 || render == RenderElementType::PositionI32 || render == RenderElementType::PositionI64 ||
               render == RenderElementType::PositionF32 || render == RenderElementType::PositionF64;
    default: return false;
    }
}

bool triplePairSupported(uint8_t stored, uint8_t render)
{
    switch (stored) {
    case U8: return render == U8;
    case U16: return render == U16 || render == RenderElementType::U16Exact;
    case U32: return render == U32 || render == RenderElementType::U32Exact;
    case F32: return render == F32;
    case F64: return render == F64;
    default: return false;
    }
}

uint32_t elementSize(uint8_t render)
{
    return getRenderElementSize(render);
}

void writeElement(const Component& c, const DecompressionAttribute& record, uint8_t render, uint8_t* out)
{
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
        const uint32_t code[3] = {static_cast<uint32_t>(c.value[0]), static_cast<uint32_t>(c.value[0] >> 32),
                                  static_cast<uint32_t>(c.value[1])};
        uint32_t xyz[3];
        mortonDecode3(code, xyz);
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

// Runs the arithmetic decoder over one stream of `components` values per
// point and hands every point, in point order, to write(point, components).
template <class Write>
bool runStream(Component* components, int count, uint64_t pointCount, const uint8_t* stream, uint32_t length,
               Write write)
{
    uint8_t padded[50];
    const uint8_t* code = stream;
    uint32_t size = length;
    if (length < 17) {
        std::memset(padded, 0, sizeof padded);
        if (length)
            std::memcpy(padded, stream, length);
        code = padded;
        size = sizeof padded;
    }
    ArithmeticDecoder decoder;
    decoder.setBuffer(size, code);
    decoder.startDecoder();
    uint64_t symbols[2][3][2];
    auto decodePoint = [&](uint64_t (&s)[3][2]) {
        for (int c = 0; c < count; ++c)
            components[c].decodeSymbols(decoder, s[c][0], s[c][1]);
    };
    auto finishPoint = [&](uint64_t point, const uint64_t (&s)[3][2]) {
        for (int c = 0; c < count; ++c)
            components[c].advance(s[c][0], s[c][1]);
        write(point);
    };
    // Storage order 1, 0, 3, 2, ...: decode a pair, then finish it in point order.
    for (uint64_t q = 0; q < pointCount; q += 2) {
        if (q + 1 < pointCount) {
            decodePoint(symbols[1]);
            decodePoint(symbols[0]);
            finishPoint(q, symbols[0]);
            finishPoint(q + 1, symbols[1]);
        } else {
            decodePoint(symbols[0]);
            finishPoint(q, symbols[0]);
        }
    }
    decoder.stopDecoder();
    return true;
}

struct StreamArgs {
    const DecompressionAttributeList& list;
    uint32_t stride;
    const DataNodeHeader& header;
    const uint8_t* max;
    const uint8_t* min;
    const uint8_t* stream;
    uint32_t firstAttribute;
    uint32_t length;
    uint8_t* output;
};

bool decodeSingleValues(const StreamArgs& a, const DecompressionAttribute& record)
{
    const uint8_t stored = a.header.attributes[a.firstAttribute].type;
    if (!singlePairSupported(stored, record.renderType))
        return false;
    Component component;
    component.setup(stored, a.max, a.min, false);
    uint8_t* out = a.output + record.offset;
    const uint32_t stride = a.stride;
    return runStream(&component, 1, a.header.pointCount, a.stream, a.length, [&](uint64_t point) {
        writeElement(component, record, record.renderType, out + point * stride);
    });
}

// component -1: the three components as consecutive elements.
bool decodeTripleValues(const StreamArgs& a, const DecompressionAttribute& record, int component)
{
    const uint8_t stored = a.header.attributes[a.firstAttribute].type;
    if (!triplePairSupported(stored, record.renderType))
        return false;
    Component components[3];
    for (int c = 0; c < 3; ++c) {
        const size_t at = stored == F32 ? 4 * c : 8 * c;
        components[c].setup(stored, a.max + at, a.min + at, stored == F32);
    }
    uint8_t* out = a.output + record.offset;
    const uint32_t size = elementSize(record.renderType);
    const uint32_t stride = a.stride;
    return runStream(components, 3, a.header.pointCount, a.stream, a.length, [&](uint64_t point) {
        uint8_t* p = out + point * stride;
        if (component < 0) {
            for (int c = 0; c < 3; ++c)
                writeElement(components[c], record, record.renderType, p + c * size);
        } else {
            writeElement(components[component], record, record.renderType, p);
        }
    });
}

bool decodeSingleStream(const StreamArgs& a)
{
    for (const DecompressionAttribute& record : a.list)
        if (record.attributeIndex == a.firstAttribute && !decodeSingleValues(a, record))
            return false;
    return true;
}

bool decodeTripleStream(const StreamArgs& a)
{
    int counts[3] = {0, 0, 0};
    int firstRecord[3] = {-1, -1, -1};
    for (size_t r = 0; r < a.list.size(); ++r) {
        const int c = int(a.list[r].attributeIndex) - int(a.firstAttribute);
        if (c >= 0 && c < 3) {
            ++counts[c];
            if (firstRecord[c] < 0)
                firstRecord[c] = int(r);
        }
    }
    if (counts[0] + counts[1] + counts[2] == 0)
        return true;
    if (counts[0] == 1 && counts[1] == 1 && counts[2] == 1 && firstRecord[1] == firstRecord[0] + 1 &&
        firstRecord[2] == firstRecord[1] + 1) {
        const DecompressionAttribute& r0 = a.list[firstRecord[0]];
        const DecompressionAttribute& r1 = a.list[firstRecord[1]];
        const DecompressionAttribute& r2 = a.list[firstRecord[2]];
        const uint32_t size = getRenderElementSize(r0.renderType);
        if (r0.renderType == r1.renderType && r0.renderType == r2.renderType && r1.offset == r0.offset + size &&
            r2.offset == r1.offset + size)
            return decodeTripleValues(a, r0, -1);
    }
    for (const DecompressionAttribute& record : a.list) {
        const int c = int(record.attributeIndex) - int(a.firstAttribute);
        if (c >= 0 && c < 3 && !decodeTripleValues(a, record, c))
            return false;
    }
    return true;
}

bool decodeBlock(const DecompressionAttributeList& list, uint32_t stride, const DataNodeHeader& header,
                 const uint8_t* block, uint64_t available, uint8_t* output)
{
    const uint8_t* const end = block + available;
    ByteReader in(block, end);
    if (in.get<uint8_t>() != kBlockArithmetic || !in.ok())
        return false;
    const uint64_t points = in.get<uint64_t>();
    if (!in.ok() || points != header.pointCount)
        return false;
    if (points == 0)
        return true;
    const size_t n = header.attributes.size();
    if (n == 0 || !isMortonType(header.attributes[0].type))
        return false;
    const uint64_t s0 = getElementSize(header.attributes[0].type);
    const uint64_t tableSize = s0 + 8 * (n - 1);
    const uint8_t* maxTable = in.position();
    if (!in.skip(2 * tableSize))
        return false;
    const uint8_t* minTable = maxTable + tableSize;
    // The directory: entries until their attribute counts cover the list.
    struct Entry {
        uint32_t count, length;
    };
    std::vector<Entry> directory;
    uint64_t covered = 0, streamBytes = 0;
    while (covered < n) {
        Entry e{in.get<uint32_t>(), in.get<uint32_t>()};
        if (!in.ok() || (e.count != 1 && e.count != 3))
            return false;
        // Stream 0 holds the position alone.
        if (directory.empty() && e.count != 1)
            return false;
        directory.push_back(e);
        covered += e.count;
        streamBytes += e.length;
    }
    if (covered != n)
        return false;
    const uint64_t blockSize = 9 + 2 * tableSize + 8 * uint64_t(directory.size()) + streamBytes;
    if (blockSize != header.dataSize || blockSize > available)
        return false;
    for (const DecompressionAttribute& record : list) {
        if (record.attributeIndex >= n)
            continue;
        const bool correction = record.renderType >= RenderElementType::CorrectionX &&
                                record.renderType <= RenderElementType::CorrectionZ;
        if (correction)
            return false;
        if (uint32_t(record.offset) + getRenderElementSize(record.renderType) > stride)
            return false;
    }
    const uint8_t* stream = in.position();
    const uint8_t* maxP = maxTable;
    const uint8_t* minP = minTable;
    uint32_t first = 0;
    for (size_t i = 0; i < directory.size(); ++i) {
        StreamArgs args{list, stride, header, maxP, minP, stream, first, directory[i].length, output};
        const bool ok = directory[i].count == 1 ? decodeSingleStream(args) : decodeTripleStream(args);
        if (!ok)
            return false;
        first += directory[i].count;
        stream += directory[i].length;
        const uint64_t step = i == 0 ? s0 : 8 * uint64_t(directory[i].count);
        maxP += step;
        minP += step;
    }
    return true;
}

} // namespace

uint8_t initialize_model(AdaptiveModel* models, uint64_t range)
{
    int top = -1;
    for (int b = 7; b >= 0; --b)
        if ((range >> (8 * b)) & 0xFF) {
            top = b;
            break;
        }
    if (top < 0) {
        reportError(3, kErrorPrefix, "KVTR::initialize_model()", "Failed to initialize model");
        return 255;
    }
    for (int b = 0; b < top; ++b)
        models[b].setAlphabet(256);
    models[top].setAlphabet(uint32_t((range >> (8 * top)) & 0xFF) + 1);
    return static_cast<uint8_t>(top);
}

bool decodeArithmeticBlock(const DecompressionAttributeList& list, uint32_t stride, const DataNodeHeader& header,
                           const uint8_t* block, uint64_t available, uint8_t* output)
{
    if (!block)
        return false;
    try {
        return decodeBlock(list, stride, header, block, available, output);
    } catch (const ArithmeticCodingError&) {
        // Already reported; a broken contract fails the block, not the process.
        return false;
    }
}

} // namespace KVTR
