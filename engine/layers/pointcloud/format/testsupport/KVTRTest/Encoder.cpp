#include "KVTRTest/Encoder.h"

#include <zstd.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <stdexcept>

#include "KVTR/StreamTypes.h"

namespace KVTRTest {

using namespace KVTR;

ByteWriter& ByteWriter::attributes(const AttributeSpecList& list)
{
    for (const AttributeSpec& a : list)
        appendAttributeDescriptor(bytes, a);
    return *this;
}

std::vector<uint8_t> chunk(uint32_t tag, const std::vector<uint8_t>& payload)
{
    ByteWriter w;
    w.put<uint32_t>(tag).put<uint64_t>(12 + payload.size()).raw(payload);
    return w.bytes;
}

std::vector<uint8_t> zstdCompress(const void* data, size_t size, int level)
{
    std::vector<uint8_t> out(ZSTD_compressBound(size));
    const size_t n = ZSTD_compress(out.data(), out.size(), data, size, level);
    if (ZSTD_isError(n))
        throw std::runtime_error("zstd compression failed");
    out.resize(n);
    return out;
}

void mortonEncode(const uint64_t xyz[3], uint64_t code[3])
{
    code[0] = code[1] = code[2] = 0;
    for (uint32_t k = 0; k < 64; ++k)
        for (uint32_t c = 0; c < 3; ++c)
            if ((xyz[c] >> k) & 1) {
                const uint32_t g = 3 * k + c;
                code[g / 64] |= uint64_t(1) << (g % 64);
            }
}

namespace {

// Multi-word little-endian arithmetic on element bytes.
std::vector<uint8_t> subtract(const uint8_t* a, const uint8_t* b, uint32_t width)
{
    std::vector<uint8_t> out(width);
    int borrow = 0;
    for (uint32_t i = 0; i < width; ++i) {
        int d = int(a[i]) - int(b[i]) - borrow;
        borrow = d < 0;
        out[i] = static_cast<uint8_t>(d & 0xFF);
    }
    return out;
}

uint64_t readLE(const uint8_t* p, uint32_t width)
{
    uint64_t v = 0;
    for (uint32_t i = 0; i < width && i < 8; ++i)
        v |= uint64_t(p[i]) << (8 * i);
    return v;
}

int64_t extend(const uint8_t* p, uint8_t type)
{
    const uint32_t w = getElementSize(type);
    const uint64_t v = readLE(p, w);
    const bool isSigned = type >= AttributeType::I8 && type <= AttributeType::I64;
    if (!isSigned || w >= 8)
        return static_cast<int64_t>(v);
    const uint32_t shift = 64 - 8 * w;
    return static_cast<int64_t>(v << shift) >> shift;
}

void appendPlanes(ByteWriter& w, const std::vector<std::vector<uint8_t>>& planes, int level)
{
    for (const auto& plane : planes) {
        const std::vector<uint8_t> frame = zstdCompress(plane.data(), plane.size(), level);
        w.put<uint64_t>(frame.size()).raw(frame);
    }
}

bool isColourRole(uint8_t role)
{
    return role == AttributeRole::R || role == AttributeRole::G || role == AttributeRole::B;
}

} // namespace

Cloud makeCloud(const AttributeSpecList& attributes, uint64_t pointCount, uint32_t seed, uint32_t extent)
{
    Cloud cloud;
    cloud.attributes = attributes;
    cloud.pointCount = pointCount;
    std::mt19937_64 rng(seed);
    for (const AttributeSpec& a : attributes) {
        const uint32_t w = getElementSize(a.type);
        std::vector<uint8_t> v(pointCount * w);
        if (isMortonType(a.type)) {
            const bool m96 = a.type == AttributeType::M96;
            std::vector<std::vector<uint64_t>> codes;
            for (uint64_t i = 0; i < pointCount; ++i) {
                uint64_t xyz[3];
                for (auto& c : xyz)
                    c = rng() % extent + (m96 ? (uint64_t(1) << 31) : (uint64_t(1) << 63));
                uint64_t code[3];
                mortonEncode(xyz, code);
                codes.push_back({code[2], code[1], code[0]});
            }
            std::sort(codes.begin(), codes.end());
            for (uint64_t i = 0; i < pointCount; ++i) {
                const uint64_t code[3] = {codes[i][2], codes[i][1], codes[i][0]};
                std::memcpy(v.data() + i * w, code, w);
            }
        } else if (a.type == AttributeType::F32) {
            for (uint64_t i = 0; i < pointCount; ++i) {
                const float f = float(int(rng() % 2001) - 1000);
                std::memcpy(v.data() + i * 4, &f, 4);
            }
        } else if (a.type == AttributeType::F64) {
            for (uint64_t i = 0; i < pointCount; ++i) {
                const double d = double(int64_t(rng() % 2000001) - 1000000) * 0.5;
                std::memcpy(v.data() + i * 8, &d, 8);
            }
        } else {
            for (auto& b : v)
                b = static_cast<uint8_t>(rng());
        }
        cloud.values.push_back(std::move(v));
    }
    return cloud;
}

std::vector<uint8_t> encodePlaneBlock(const Cloud& cloud, bool variantC, int level)
{
    const AttributeSpecList& attrs = cloud.attributes;
    const uint64_t n = cloud.pointCount;
    int r = -1, g = -1, b = -1;
    for (size_t i = 0; i < attrs.size(); ++i) {
        if (attrs[i].role == AttributeRole::R)
            r = int(i);
        if (attrs[i].role == AttributeRole::G)
            g = int(i);
        if (attrs[i].role == AttributeRole::B)
            b = int(i);
    }
    const bool colourGroup =
        r >= 0 && g >= 0 && b >= 0 && attrs[r].type == attrs[g].type && attrs[r].type == attrs[b].type;

    std::vector<std::vector<uint8_t>> streams;
    for (size_t i = 0; i < attrs.size(); ++i) {
        if (colourGroup && isColourRole(attrs[i].role))
            continue;
        const uint32_t w = getElementSize(attrs[i].type);
        std::vector<std::vector<uint8_t>> planes(w, std::vector<uint8_t>(n));
        std::vector<uint8_t> previous(w, 0);
        for (uint64_t k = 0; k < n; ++k) {
            const uint8_t* current = cloud.element(i, k);
            const std::vector<uint8_t> delta = subtract(current, previous.data(), w);
            for (uint32_t p = 0; p < w; ++p)
                planes[p][storedPosition(k, n)] = delta[p];
            previous.assign(current, current + w);
        }
        ByteWriter s;
        appendPlanes(s, planes, level);
        streams.push_back(s.bytes);
    }
    if (colourGroup) {
        const uint8_t type = attrs[r].type;
        const uint32_t w = getElementSize(type);
        std::vector<std::vector<uint8_t>> planes(3 * w, std::vector<uint8_t>(n));
        std::vector<uint8_t> previousG(w, 0);
        for (uint64_t k = 0; k < n; ++k) {
            std::vector<uint8_t> parts[3];
            if (type == AttributeType::F32 || type == AttributeType::F64) {
                auto get = [&](int attr) {
                    if (type == AttributeType::F32) {
                        float f;
                        std::memcpy(&f, cloud.element(attr, k), 4);
                        return double(f);
                    }
                    double d;
                    std::memcpy(&d, cloud.element(attr, k), 8);
                    return d;
                };
                double prevG;
                if (type == AttributeType::F32) {
                    float f;
                    std::memcpy(&f, previousG.data(), 4);
                    prevG = f;
                } else {
                    std::memcpy(&prevG, previousG.data(), 8);
                }
                const double values[3] = {get(g) - prevG, get(b) - get(g), get(r) - get(g)};
                for (int c = 0; c < 3; ++c) {
                    parts[c].resize(w);
                    if (type == AttributeType::F32) {
                        const float f = float(values[c]);
                        std::memcpy(parts[c].data(), &f, 4);
                    } else {
                        std::memcpy(parts[c].data(), &values[c], 8);
                    }
                }
            } else {
                parts[0] = subtract(cloud.element(g, k), previousG.data(), w);
                parts[1] = subtract(cloud.element(b, k), cloud.element(g, k), w);
                parts[2] = subtract(cloud.element(r, k), cloud.element(g, k), w);
            }
            for (int c = 0; c < 3; ++c)
                for (uint32_t p = 0; p < w; ++p)
                    planes[c * w + p][storedPosition(k, n)] = parts[c][p];
            previousG.assign(cloud.element(g, k), cloud.element(g, k) + w);
        }
        ByteWriter s;
        appendPlanes(s, planes, level);
        streams.push_back(s.bytes);
    }

    ByteWriter block;
    block.put<uint8_t>(variantC ? kBlockPlanesC : kBlockPlanesD).put<uint8_t>(static_cast<uint8_t>(streams.size()));
    uint64_t offset = 0;
    for (const auto& s : streams) {
        block.put<uint64_t>(offset);
        offset += s.size();
    }
    for (const auto& s : streams)
        block.raw(s);
    return block.bytes;
}

void ArithmeticEncoder::propagateCarry()
{
    size_t p = out_.size();
    while (p > 0 && out_[p - 1] == 0xFF)
        out_[--p] = 0;
    if (p > 0)
        ++out_[p - 1];
}

void ArithmeticEncoder::renormalise()
{
    do {
        out_.push_back(static_cast<uint8_t>(base_ >> 24));
        base_ <<= 8;
    } while ((length_ <<= 8) < (1u << 24));
}

void ArithmeticEncoder::encode(uint32_t symbol, AdaptiveModel& m)
{
    const uint32_t initBase = base_;
    uint32_t x;
    if (symbol == m.lastSymbol()) {
        x = m.distribution()[symbol] * (length_ >> 15);
        base_ += x;
        length_ -= x;
    } else {
        x = m.distribution()[symbol] * (length_ >>= 15);
        base_ += x;
        length_ = m.distribution()[symbol + 1] * length_ - x;
    }
    if (initBase > base_)
        propagateCarry();
    if (length_ < (1u << 24))
        renormalise();
    m.countSymbol(symbol);
}

std::vector<uint8_t> ArithmeticEncoder::finish()
{
    const uint32_t initBase = base_;
    const uint32_t minLength = 1u << 24;
    if (length_ > 2 * minLength) {
        base_ += minLength;
        length_ = minLength >> 1;
    } else {
        base_ += minLength >> 1;
        length_ = minLength >> 9;
    }
    if (initBase > base_)
        propagateCarry();
    renormalise();
    return out_;
}

namespace {

// One value of an arithmetic stream: its range (up to 12 bytes), its
// per-point symbol values and its MAX and MIN entries.
struct CodedComponent {
    uint8_t range[12] = {};
    int rangeBytes = 8;
    std::vector<std::vector<uint8_t>> symbols;   // per point, rangeBytes bytes
    uint8_t maxEntry[12] = {};
    uint8_t minEntry[8] = {};
};

CodedComponent codeComponent(const Cloud& cloud, size_t attribute, uint8_t type)
{
    CodedComponent c;
    const uint64_t n = cloud.pointCount;
    c.symbols.resize(n);
    if (type == AttributeType::M96) {
        c.rangeBytes = 12;
        std::vector<uint8_t> previous(12, 0);
        std::vector<uint8_t> best(12, 0);
        for (uint64_t k = 0; k < n; ++k) {
            c.symbols[k] = subtract(cloud.element(attribute, k), previous.data(), 12);
            previous.assign(cloud.element(attribute, k), cloud.element(attribute, k) + 12);
            if (std::lexicographical_compare(best.rbegin(), best.rend(), c.symbols[k].rbegin(), c.symbols[k].rend()))
                best = c.symbols[k];
        }
        std::memcpy(c.range, best.data(), 12);
        std::memcpy(c.maxEntry, best.data(), 12);
        return c;
    }
    auto put8 = [](std::vector<uint8_t>& v, uint64_t x) {
        v.resize(8);
        std::memcpy(v.data(), &x, 8);
    };
    if (type == AttributeType::F32 || type == AttributeType::F64) {
        const bool single = type == AttributeType::F32;
        auto value = [&](uint64_t k) {
            if (single) {
                float f;
                std::memcpy(&f, cloud.element(attribute, k), 4);
                return double(f);
            }
            double d;
            std::memcpy(&d, cloud.element(attribute, k), 8);
            return d;
        };
        std::vector<double> deltas(n);
        double mn = 0, mx = 0, prev = 0;
        for (uint64_t k = 0; k < n; ++k) {
            deltas[k] = value(k) - prev;
            prev = value(k);
            mn = k == 0 ? deltas[k] : std::min(mn, deltas[k]);
            mx = k == 0 ? deltas[k] : std::max(mx, deltas[k]);
        }
        for (uint64_t k = 0; k < n; ++k) {
            const double s = deltas[k] - mn;
            if (single) {
                const float f = float(s);
                uint32_t bits;
                std::memcpy(&bits, &f, 4);
                put8(c.symbols[k], bits);
            } else {
                uint64_t bits;
                std::memcpy(&bits, &s, 8);
                put8(c.symbols[k], bits);
            }
        }
        if (single) {
            const float fmx = float(mx), fmn = float(mn), d = fmx - fmn;
            std::memcpy(c.maxEntry, &fmx, 4);
            std::memcpy(c.minEntry, &fmn, 4);
            std::memcpy(c.range, &d, 4);
        } else {
            const double d = mx - mn;
            std::memcpy(c.maxEntry, &mx, 8);
            std::memcpy(c.minEntry, &mn, 8);
            std::memcpy(c.range, &d, 8);
        }
        return c;
    }
    const bool runningSum = type != AttributeType::U64 && type != AttributeType::I64;
    const bool isSigned = type >= AttributeType::I8 && type <= AttributeType::I64;
    std::vector<uint64_t> items(n);
    int64_t previous = 0;
    for (uint64_t k = 0; k < n; ++k) {
        const int64_t v = extend(cloud.element(attribute, k), type);
        items[k] = runningSum ? uint64_t(v) - uint64_t(previous) : uint64_t(v);
        previous = v;
    }
    uint64_t mn = items.empty() ? 0 : items[0], mx = mn;
    for (uint64_t x : items) {
        const bool asSigned = runningSum || isSigned;
        if (asSigned ? int64_t(x) < int64_t(mn) : x < mn)
            mn = x;
        if (asSigned ? int64_t(x) > int64_t(mx) : x > mx)
            mx = x;
    }
    for (uint64_t k = 0; k < n; ++k)
        put8(c.symbols[k], items[k] - mn);
    const uint64_t range = mx - mn;
    std::memcpy(c.range, &range, 8);
    std::memcpy(c.maxEntry, &mx, 8);
    std::memcpy(c.minEntry, &mn, 8);
    return c;
}

struct ComponentModels {
    int top = -1;
    AdaptiveModel models[12];

    explicit ComponentModels(const CodedComponent& c)
    {
        for (int b = c.rangeBytes - 1; b >= 0; --b)
            if (c.range[b]) {
                top = b;
                break;
            }
        for (int b = 0; b < top; ++b)
            models[b].setAlphabet(256);
        if (top >= 0)
            models[top].setAlphabet(uint32_t(c.range[top]) + 1);
    }
};

} // namespace

std::vector<uint8_t> encodeArithmeticBlock(const Cloud& cloud, const std::vector<uint32_t>& streamCounts)
{
    const AttributeSpecList& attrs = cloud.attributes;
    const uint64_t n = cloud.pointCount;
    const uint32_t s0 = getElementSize(attrs[0].type);
    const size_t tableSize = s0 + 8 * (attrs.size() - 1);
    std::vector<uint8_t> maxTable(tableSize, 0), minTable(tableSize, 0);
    std::vector<std::vector<uint8_t>> streams;
    size_t attribute = 0, tableAt = 0;
    for (uint32_t count : streamCounts) {
        const uint8_t type = attrs[attribute].type;
        std::vector<CodedComponent> components;
        for (uint32_t c = 0; c < count; ++c)
            components.push_back(codeComponent(cloud, attribute + c, type));
        for (uint32_t c = 0; c < count; ++c) {
            if (attribute == 0) {
                std::memcpy(maxTable.data(), components[0].maxEntry, s0);
            } else {
                const size_t at = tableAt + (count == 3 && type == AttributeType::F32 ? 4 * c : 8 * c);
                std::memcpy(maxTable.data() + at, components[c].maxEntry, 8);
                std::memcpy(minTable.data() + at, components[c].minEntry, 8);
            }
        }
        std::vector<std::unique_ptr<ComponentModels>> owned;
        for (uint32_t c = 0; c < count; ++c)
            owned.push_back(std::make_unique<ComponentModels>(components[c]));
        auto models = [&](uint32_t c) -> ComponentModels& { return *owned[c]; };
        ArithmeticEncoder encoder;
        auto encodePoint = [&](uint64_t k) {
            for (uint32_t c = 0; c < count; ++c)
                for (int b = 0; b <= models(c).top; ++b)
                    encoder.encode(components[c].symbols[k][b], models(c).models[b]);
        };
        for (uint64_t q = 0; q < n; ++q)
            encodePoint(storedPosition(q, n));
        streams.push_back(encoder.finish());
        tableAt += attribute == 0 ? s0 : 8 * count;
        attribute += count;
    }
    ByteWriter block;
    block.put<uint8_t>(kBlockArithmetic).put<uint64_t>(n).raw(maxTable).raw(minTable);
    for (size_t i = 0; i < streams.size(); ++i)
        block.put<uint32_t>(streamCounts[i]).put<uint32_t>(static_cast<uint32_t>(streams[i].size()));
    for (const auto& s : streams)
        block.raw(s);
    return block.bytes;
}

std::vector<uint8_t> makeNodeFile(const Cloud& cloud, const std::vector<uint8_t>& block,
                                  const NodeFileOptions& o)
{
    ByteWriter h;
    h.put<uint32_t>(o.version).put<uint32_t>(0);
    h.put<uint64_t>(o.pointCount >= 0 ? uint64_t(o.pointCount) : cloud.pointCount);
    h.put<uint64_t>(o.dataSize >= 0 ? uint64_t(o.dataSize) : block.size());
    for (uint64_t c : o.cell)
        h.put<uint64_t>(c);
    for (double s : o.scale)
        h.put<double>(s);
    if (o.version >= 8)
        for (double v : o.offset)
            h.put<double>(v);
    h.put<uint32_t>(o.level);
    const size_t dataOffsetAt = h.size();
    h.put<uint32_t>(0);
    if (o.version >= 9)
        h.put<uint32_t>(0);
    if (o.version >= 12) {
        for (uint64_t v : o.boundsMin)
            h.put<uint64_t>(v);
        for (uint64_t v : o.boundsMax)
            h.put<uint64_t>(v);
    } else {
        for (int i = 0; i < 7; ++i)
            h.put<float>(0.0f);
    }
    h.put<uint32_t>(static_cast<uint32_t>(cloud.attributes.size()));
    if (o.version >= 7)
        h.attributes(cloud.attributes);
    else
        for (const AttributeSpec& a : cloud.attributes)
            h.put<uint8_t>(a.type);
    const uint32_t dataOffset = static_cast<uint32_t>(12 + h.size());
    std::memcpy(h.bytes.data() + dataOffsetAt, &dataOffset, 4);
    h.raw(block);
    return chunk(kTagNode, h.bytes);
}

} // namespace KVTRTest
