#include "KVTR/NodeDecoding.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "KVTR/ArithmeticBlock.h"
#include "KVTR/AttributeStreamDecoder.h"
#include "KVTR/ByteReader.h"
#include "KVTR/ErrorReport.h"
#include "KVTRTest/Encoder.h"
#include "Threading/SideTaskWorker.h"

namespace {

using namespace KVTR;
using KVTRTest::Cloud;

// Collects the calling thread's decoder reports.
struct ReportCapture {
    std::vector<std::string> lines;
    ErrorSink previous;
    ReportCapture()
    {
        previous = setErrorSink([this](int32_t, const std::string& text) { lines.push_back(text); });
    }
    ~ReportCapture() { setErrorSink(previous); }
};

// The attributes of a scanner's node: position, colour triple, intensity,
// classification, time (the benchmark's kind of node).
AttributeSpecList scanAttributes()
{
    using namespace AttributeType;
    return {{M96, AttributeRole::POSITION, "POSITION"}, {U8, AttributeRole::R, "R"},
            {U8, AttributeRole::G, "G"},                {U8, AttributeRole::B, "B"},
            {U16, AttributeRole::INTENSITY, "I"},       {U8, AttributeRole::CLASSIFICATION, "C"},
            {F64, AttributeRole::TIMESTAMP, "T"}};
}

AttributeSpecList everyType(uint8_t position)
{
    using namespace AttributeType;
    return {{position, AttributeRole::POSITION, "POSITION"},
            {U8, AttributeRole::R, "R"},
            {U8, AttributeRole::G, "G"},
            {U8, AttributeRole::B, "B"},
            {U8, AttributeRole::CLASSIFICATION, "C"},
            {U16, AttributeRole::INTENSITY, "I"},
            {U32, AttributeRole::CUSTOM, "u32"},
            {U64, AttributeRole::CUSTOM, "u64"},
            {I8, AttributeRole::CUSTOM, "i8"},
            {I16, AttributeRole::CUSTOM, "i16"},
            {I32, AttributeRole::CUSTOM, "i32"},
            {I64, AttributeRole::CUSTOM, "i64"},
            {F32, AttributeRole::CUSTOM, "f32"},
            {F64, AttributeRole::TIMESTAMP, "t"}};
}

// Decoded with the stored types as render types (position as its Morton
// code), every element must equal the input byte for byte.
void expectRawRoundTrip(const Cloud& cloud, const std::vector<uint8_t>& file)
{
    DecompressionAttributeList list;
    uint32_t stride = 0;
    const uint8_t format = cloud.attributes[0].type;
    ASSERT_TRUE(configureDecompressionAttributes(format, 1, 1, 1, 255, cloud.attributes, list, stride));
    std::vector<uint8_t> buffer;
    DataNodeHeader header;
    ASSERT_TRUE(loadNodeData(list, stride, file.data(), file.size(), buffer, header, 8, 4));
    ASSERT_EQ(buffer.size(), 8 + 4 + size_t(stride) * cloud.pointCount);
    for (size_t a = 0; a < cloud.attributes.size(); ++a) {
        const uint32_t w = getElementSize(cloud.attributes[a].type);
        for (uint64_t k = 0; k < cloud.pointCount; ++k)
            ASSERT_EQ(0, std::memcmp(buffer.data() + 8 + k * stride + list[a].offset, cloud.element(a, k), w))
                << "attribute " << a << " point " << k;
    }
}

TEST(PlaneBlock, EveryAttributeTypeRoundTripsInBothVariantsAndPointCounts)
{
    for (uint8_t position : {AttributeType::M96, AttributeType::M192})
        for (bool variantC : {true, false})
            for (uint64_t n : {0, 1, 2, 3, 257}) {
                const Cloud cloud = KVTRTest::makeCloud(everyType(position), n, 7 + uint32_t(n));
                const std::vector<uint8_t> file =
                    KVTRTest::makeNodeFile(cloud, KVTRTest::encodePlaneBlock(cloud, variantC));
                SCOPED_TRACE(testing::Message() << "position " << int(position) << " variant "
                                                << (variantC ? 'c' : 'd') << " points " << n);
                expectRawRoundTrip(cloud, file);
            }
}

TEST(PlaneBlock, ColourGroupOfEveryTypeRoundTripsIntoItsOwnType)
{
    using namespace AttributeType;
    for (uint8_t type : {U8, I8, U16, I16, U32, I32, F32, F64}) {
        const AttributeSpecList attributes = {{M96, AttributeRole::POSITION, "POSITION"},
                                              {type, AttributeRole::B, "B"},
                                              {type, AttributeRole::G, "G"},
                                              {type, AttributeRole::R, "R"}};
        const Cloud cloud = KVTRTest::makeCloud(attributes, 33, type);
        SCOPED_TRACE(int(type));
        expectRawRoundTrip(cloud, KVTRTest::makeNodeFile(cloud, KVTRTest::encodePlaneBlock(cloud, false)));
    }
}

TEST(PlaneBlock, PositionsDecodeAsSignedCoordinatesScaledFloatsAndMaskedBits)
{
    const AttributeSpecList attributes = {{AttributeType::M96, AttributeRole::POSITION, "POSITION"}};
    Cloud cloud;
    cloud.attributes = attributes;
    cloud.pointCount = 3;
    // Coordinates -2, 5, 261 on x (biased by 2^31), 7 on y, -1 on z.
    const int64_t xs[3] = {-2, 5, 261};
    std::vector<uint8_t> values;
    for (int64_t x : xs) {
        const uint64_t xyz[3] = {uint64_t(x + (int64_t(1) << 31)), 7 + (uint64_t(1) << 31),
                                 (uint64_t(1) << 31) - 1};
        uint64_t code[3];
        KVTRTest::mortonEncode(xyz, code);
        values.insert(values.end(), reinterpret_cast<uint8_t*>(code), reinterpret_cast<uint8_t*>(code) + 12);
    }
    cloud.values = {values};
    const std::vector<uint8_t> block = KVTRTest::encodePlaneBlock(cloud, false);
    DataNodeHeader header;
    header.attributes = attributes;
    header.pointCount = 3;
    header.dataSize = block.size();

    DecompressionAttribute position;
    position.renderType = RenderElementType::PositionI32;
    std::vector<int32_t> out(9);
    AttributeStreamDecoder decoder(attributes, 3);
    ASSERT_TRUE(decoder.decode({position}, 12, block.data(), block.size(), 3, reinterpret_cast<uint8_t*>(out.data()),
                               false));
    EXPECT_EQ(out, (std::vector<int32_t>{-2, 7, -1, 5, 7, -1, 261, 7, -1}));

    position.renderType = RenderElementType::PositionF64;
    position.scale[0] = 0.5;
    position.scale[1] = 2.0;
    position.scale[2] = 4.0;
    std::vector<double> scaled(9);
    AttributeStreamDecoder second(attributes, 3);
    ASSERT_TRUE(second.decode({position}, 24, block.data(), block.size(), 3,
                              reinterpret_cast<uint8_t*>(scaled.data()), false));
    EXPECT_EQ(scaled, (std::vector<double>{-1, 14, -4, 2.5, 14, -4, 130.5, 14, -4}));
}

// The rebuild rules on planes written by hand: pair-swapped order, running
// sums that wrap, the colour triple, Morton positions and corrections.
struct PlaneCase {
    const char* name;
    AttributeSpecList attributes;
    std::vector<std::vector<uint8_t>> planes;   // one vector per plane, stored order
    DecompressionAttributeList list;
    uint32_t stride;
    bool variantC;
    std::vector<uint8_t> initial;   // output before decoding (for corrections)
    std::vector<uint8_t> expected;
};

std::vector<uint8_t> planeBlock(const std::vector<std::vector<uint8_t>>& planes, bool variantC, uint32_t streams = 1,
                                uint32_t planesPerStream = 0)
{
    if (!planesPerStream)
        planesPerStream = uint32_t(planes.size());
    std::vector<std::vector<uint8_t>> data(streams);
    for (size_t p = 0; p < planes.size(); ++p) {
        const std::vector<uint8_t> frame = KVTRTest::zstdCompress(planes[p].data(), planes[p].size());
        KVTRTest::ByteWriter w;
        w.put<uint64_t>(frame.size()).raw(frame);
        data[p / planesPerStream].insert(data[p / planesPerStream].end(), w.bytes.begin(), w.bytes.end());
    }
    KVTRTest::ByteWriter block;
    block.put<uint8_t>(variantC ? kBlockPlanesC : kBlockPlanesD).put<uint8_t>(uint8_t(streams));
    uint64_t offset = 0;
    for (const auto& s : data) {
        block.put<uint64_t>(offset);
        offset += s.size();
    }
    for (const auto& s : data)
        block.raw(s);
    return block.bytes;
}

template <class T>
std::vector<uint8_t> bytesOf(std::initializer_list<T> values)
{
    std::vector<uint8_t> out(values.size() * sizeof(T));
    std::memcpy(out.data(), values.begin(), out.size());
    return out;
}

DecompressionAttribute record(uint8_t type, uint8_t index, uint8_t offset, uint8_t bits = 255,
                              double sx = 1.0)
{
    DecompressionAttribute r;
    r.renderType = type;
    r.attributeIndex = index;
    r.offset = offset;
    r.coordinateBits = bits;
    r.scale[0] = sx;
    return r;
}

TEST(PlaneBlock, RebuildRules)
{
    using namespace AttributeType;
    const AttributeSpecList u8 = {{U8, AttributeRole::CUSTOM, ""}};
    const AttributeSpecList colour = {{U8, AttributeRole::R, ""}, {U8, AttributeRole::G, ""}, {U8, AttributeRole::B, ""}};
    const AttributeSpecList colour16 = {
        {U16, AttributeRole::R, ""}, {U16, AttributeRole::G, ""}, {U16, AttributeRole::B, ""}};
    const AttributeSpecList i16 = {{I16, AttributeRole::CUSTOM, ""}};
    const AttributeSpecList f32 = {{F32, AttributeRole::CUSTOM, ""}};
    const AttributeSpecList m96 = {{M96, AttributeRole::POSITION, ""}};
    // A single Morton code as 12 planes of one byte each.
    auto mortonPlanes = [](uint64_t x, uint64_t y, uint64_t z) {
        const uint64_t xyz[3] = {x, y, z};
        uint64_t code[3];
        KVTRTest::mortonEncode(xyz, code);
        std::vector<std::vector<uint8_t>> planes;
        for (int b = 0; b < 12; ++b)
            planes.push_back({static_cast<uint8_t>(code[b / 8] >> (8 * (b % 8)))});
        return planes;
    };
    const std::vector<PlaneCase> cases = {
        {"pairs swapped, running sum", u8, {{2, 1, 3}}, {record(U8, 0, 0)}, 1, false, {}, {1, 3, 6}},
        {"sum wraps at 8 bits", u8, {{100, 200}}, {record(U8, 0, 0)}, 1, false, {}, {200, 44}},
        {"colour G, B-G, R-G", colour, {{10}, {5}, {250}}, {record(U8, 0, 0), record(U8, 1, 1), record(U8, 2, 2)},
         3, false, {}, {4, 10, 15}},
        {"colour U16 into U8 keeps the low byte", colour16, {{0x10}, {0x01}, {0x05}, {0x01}, {0x02}, {0x02}},
         {record(U8, 0, 0), record(U8, 1, 1), record(U8, 2, 2)}, 3, false, {}, {0x12, 0x10, 0x15}},
        {"colour U8 into F32", colour, {{255}, {0}, {0}}, {record(F32, 0, 0), record(F32, 1, 4), record(F32, 2, 8)},
         12, false, {}, bytesOf<float>({255.f, 255.f, 255.f})},
        {"colour components apart in list order", colour, {{10}, {5}, {250}},
         {record(U8, 2, 0), record(U8, 0, 1), record(U8, 1, 5)}, 6, false, {0, 0, 0, 0, 0, 0},
         {15, 4, 0, 0, 0, 10}},
        {"variant d, 8 bits, reference top bit set", m96, mortonPlanes((1ull << 31) + 261, 1ull << 31, 1ull << 31),
         {record(RenderElementType::PositionI32, 0, 0, 8)}, 12, false, {}, bytesOf<int32_t>({5, 0, 0})},
        {"variant d, 8 bits, reference top bit clear", m96, mortonPlanes((1ull << 31) - 2, 1ull << 31, 1ull << 31),
         {record(RenderElementType::PositionI32, 0, 0, 8)}, 12, false, {}, bytesOf<int32_t>({-2, 0, 0})},
        {"variant c, 10 bits", m96, mortonPlanes(0x12345, 3, 0), {record(RenderElementType::PositionI32, 0, 0, 10)},
         12, true, {}, bytesOf<uint32_t>({0x345, 3, 0})},
        {"integer correction is scaled", i16, {{0xFE}, {0xFF}},
         {record(RenderElementType::CorrectionX, 0, 0, 255, 0.25)}, 4, false, bytesOf<float>({1.5f}),
         bytesOf<float>({1.0f})},
        {"float correction is not", f32, {{0x00}, {0x00}, {0x00}, {0xBF}},
         {record(RenderElementType::CorrectionX, 0, 0, 255, 0.25)}, 4, false, bytesOf<float>({1.5f}),
         bytesOf<float>({1.0f})},
    };
    for (const PlaneCase& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t n = c.planes[0].size();
        const bool colourCase = c.attributes.size() == 3;
        const std::vector<uint8_t> block = planeBlock(c.planes, c.variantC);
        std::vector<uint8_t> out = c.initial.empty() ? std::vector<uint8_t>(c.stride * n, 0) : c.initial;
        AttributeStreamDecoder decoder(c.attributes, n);
        EXPECT_EQ(decoder.hasColourGroup(), colourCase);
        ASSERT_TRUE(decoder.decode(c.list, c.stride, block.data(), block.size(), n, out.data(), c.variantC));
        EXPECT_EQ(out, c.expected);
    }
}

TEST(Morton, DeinterleavesEveryBitOfA192BitCode)
{
    const uint64_t bit129[3] = {0, 0, 2};
    uint64_t xyz[3];
    mortonDecode3x64(bit129, xyz);
    EXPECT_EQ(xyz[0], uint64_t(1) << 43);
    EXPECT_EQ(xyz[1], 0u);
    const uint64_t bit191[3] = {0, 0, uint64_t(1) << 63};
    mortonDecode3x64(bit191, xyz);
    EXPECT_EQ(xyz[2], uint64_t(1) << 63);
    for (uint64_t seed : {1ull, 0x123456789ABCDEFull, ~0ull}) {
        const uint64_t in[3] = {seed, seed * 3 + 1, ~seed};
        uint64_t code[3], back[3];
        KVTRTest::mortonEncode(in, code);
        mortonDecode3x64(code, back);
        EXPECT_EQ(back[0], in[0]);
        EXPECT_EQ(back[1], in[1]);
        EXPECT_EQ(back[2], in[2]);
    }
}

TEST(PlaneBlock, StreamsOfAColourGroupAndOfSeparateColours)
{
    using namespace AttributeType;
    const AttributeSpecList grouped = {{M96, AttributeRole::POSITION, ""},
                                       {U8, AttributeRole::R, ""},
                                       {U8, AttributeRole::G, ""},
                                       {U8, AttributeRole::B, ""},
                                       {U16, AttributeRole::INTENSITY, ""}};
    AttributeStreamDecoder a(grouped, 4);
    EXPECT_TRUE(a.hasColourGroup());
    EXPECT_EQ(a.planeCount(), 12u);
    const Cloud cloud = KVTRTest::makeCloud(grouped, 4, 3);
    const std::vector<uint8_t> block = KVTRTest::encodePlaneBlock(cloud, false);
    EXPECT_EQ(block[1], 3);   // position, intensity, colour

    AttributeSpecList mixed = grouped;
    mixed[3].type = U16;
    EXPECT_FALSE(AttributeStreamDecoder(mixed, 4).hasColourGroup());
    const Cloud separate = KVTRTest::makeCloud(mixed, 4, 3);
    EXPECT_EQ(KVTRTest::encodePlaneBlock(separate, false)[1], 5);

    // Only the intensity asked for: only its stream is read, into both of
    // two records.
    DecompressionAttributeList list = {record(U16, 4, 0), record(RenderElementType::U16Exact, 4, 2)};
    std::vector<uint8_t> out(16);
    AttributeStreamDecoder decoder(grouped, 4);
    ASSERT_TRUE(decoder.decode(list, 4, block.data(), block.size(), 4, out.data(), false));
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(0, std::memcmp(out.data() + 4 * k, cloud.element(4, k), 2));
        EXPECT_EQ(0, std::memcmp(out.data() + 4 * k + 2, cloud.element(4, k), 2));
    }
}

TEST(PlaneBlock, RefusesWhatItCannotServe)
{
    using namespace AttributeType;
    const AttributeSpecList attributes = {{M96, AttributeRole::POSITION, ""}, {I16, AttributeRole::CUSTOM, ""}};
    const Cloud cloud = KVTRTest::makeCloud(attributes, 5, 9);
    const std::vector<uint8_t> block = KVTRTest::encodePlaneBlock(cloud, false);
    std::vector<uint8_t> out(64);
    auto decode = [&](const DecompressionAttributeList& list, const std::vector<uint8_t>& b, bool variantC) {
        AttributeStreamDecoder decoder(attributes, 5);
        return decoder.decode(list, 12, b.data(), b.size(), 5, out.data(), variantC);
    };
    EXPECT_FALSE(decode({}, block, false)) << "empty list";
    EXPECT_FALSE(decode({record(F32, 1, 0)}, block, false)) << "F32 from I16";
    EXPECT_FALSE(decode({record(I16, 1, 0)}, block, true)) << "kind 'd' read as 'c'";
    EXPECT_FALSE(decode({record(I16, 1, 11)}, block, false)) << "element beyond the point";
    EXPECT_TRUE(decode({record(I16, 2, 0)}, block, false)) << "a record naming no attribute is skipped";

    std::vector<uint8_t> corrupt = block;
    const size_t frame = 2 + 8 * 2 + loadLE<uint64_t>(block.data() + 10) + 8;
    corrupt[frame] ^= 0x5A;   // the zstd magic of the I16 stream's first plane
    EXPECT_FALSE(decode({record(I16, 1, 0)}, corrupt, false)) << "damaged zstd frame";
    std::vector<uint8_t> truncated(block.begin(), block.end() - 4);
    EXPECT_FALSE(decode({record(I16, 1, 0)}, truncated, false)) << "plane beyond the block";
    std::vector<uint8_t> farOffset = block;
    farOffset[2 + 8] = 0xF0;
    EXPECT_FALSE(decode({record(I16, 1, 0)}, farOffset, false)) << "stream offset beyond the block";
    // A block whose planes hold fewer points than its header says.
    AttributeStreamDecoder lying(attributes, 6);
    EXPECT_FALSE(lying.decode({record(I16, 1, 0)}, 12, block.data(), block.size(), 6, out.data(), false));
}

// Arithmetic blocks: the position, a colour triple and single attributes of
// every type the arithmetic streams accept.
TEST(ArithmeticBlock, EveryAcceptedTypeRoundTrips)
{
    using namespace AttributeType;
    const AttributeSpecList attributes = {{M96, AttributeRole::POSITION, "POSITION"},
                                          {U8, AttributeRole::R, "R"},
                                          {U8, AttributeRole::G, "G"},
                                          {U8, AttributeRole::B, "B"},
                                          {U16, AttributeRole::INTENSITY, "I"},
                                          {U8, AttributeRole::CLASSIFICATION, "C"},
                                          {I8, AttributeRole::CUSTOM, "i8"},
                                          {I16, AttributeRole::CUSTOM, "i16"},
                                          {U32, AttributeRole::CUSTOM, "u32"},
                                          {I32, AttributeRole::CUSTOM, "i32"},
                                          {U64, AttributeRole::CUSTOM, "u64"},
                                          {I64, AttributeRole::CUSTOM, "i64"},
                                          {F32, AttributeRole::CUSTOM, "f32"},
                                          {F64, AttributeRole::CUSTOM, "f64"},
                                          {F32, AttributeRole::NIR, "n1"},
                                          {F32, AttributeRole::NIR, "n2"},
                                          {F32, AttributeRole::NIR, "n3"},
                                          {U16, AttributeRole::CUSTOM, "w1"},
                                          {U16, AttributeRole::CUSTOM, "w2"},
                                          {U16, AttributeRole::CUSTOM, "w3"}};
    const std::vector<uint32_t> streams = {1, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3, 3};
    for (uint64_t n : {1, 2, 5, 16, 1000}) {
        SCOPED_TRACE(n);
        const Cloud cloud = KVTRTest::makeCloud(attributes, n, 11 + uint32_t(n));
        const std::vector<uint8_t> file =
            KVTRTest::makeNodeFile(cloud, KVTRTest::encodeArithmeticBlock(cloud, streams));
        expectRawRoundTrip(cloud, file);
    }
}

TEST(ArithmeticBlock, ValuesWhoseHighBytesAreMostlyZeroRoundTrip)
{
    // A 64-bit attribute whose high bytes are zero for most points: the
    // decoder takes such bytes together while their models expect zeros.
    // Phases: rare values with one high byte set (a miss at any byte,
    // the top one included) or all bytes set; then every other value wide,
    // so that the high bytes' models stop expecting zeros; then small
    // values again.
    using namespace AttributeType;
    const AttributeSpecList attributes = {{M96, AttributeRole::POSITION, "POSITION"},
                                          {U64, AttributeRole::CUSTOM, "u64"}};
    Cloud cloud = KVTRTest::makeCloud(attributes, 8001, 5);
    std::mt19937_64 rng(17);
    for (uint64_t k = 0; k < cloud.pointCount; ++k) {
        uint64_t v = rng() & 0xFF;
        if (k >= 5000 && k < 7000)
            v = k % 2 ? v : rng();
        else if (rng() % 29 == 0)
            v = rng() % 3 == 0 ? rng() : (rng() & 0xFF) << (8 * (1 + rng() % 7));
        std::memcpy(cloud.values[1].data() + 8 * k, &v, 8);
    }
    const std::vector<uint8_t> file =
        KVTRTest::makeNodeFile(cloud, KVTRTest::encodeArithmeticBlock(cloud, {1, 1}));
    for (const bool extensions : {true, false}) {
        SCOPED_TRACE(extensions ? "processor extensions" : "portable code");
        allowProcessorExtensions(extensions);
        expectRawRoundTrip(cloud, file);
    }
    allowProcessorExtensions(true);
}

TEST(ArithmeticBlock, PositionsAndConversionsAsTheRenderLayoutAsks)
{
    using namespace AttributeType;
    const AttributeSpecList attributes = {{M96, AttributeRole::POSITION, "POSITION"},
                                          {U32, AttributeRole::CUSTOM, "u32"},
                                          {F64, AttributeRole::CUSTOM, "f64"},
                                          {U8, AttributeRole::R, "R"},
                                          {U8, AttributeRole::G, "G"},
                                          {U8, AttributeRole::B, "B"}};
    const Cloud cloud = KVTRTest::makeCloud(attributes, 40, 5);
    const std::vector<uint8_t> block = KVTRTest::encodeArithmeticBlock(cloud, {1, 1, 1, 3});
    DataNodeHeader header;
    header.attributes = attributes;
    header.pointCount = 40;
    header.dataSize = block.size();
    // Position as scaled floats, u32 and f64 as F32, colours apart (B first):
    // three one-component passes over the same stream.
    const DecompressionAttributeList list = {
        [] {
            DecompressionAttribute r = record(RenderElementType::PositionF32, 0, 0);
            r.scale[0] = r.scale[1] = r.scale[2] = 0.5;
            return r;
        }(),
        record(F32, 1, 12), record(F32, 2, 16), record(U8, 5, 20), record(U8, 3, 21), record(U8, 4, 22)};
    std::vector<uint8_t> out(24 * 40);
    ASSERT_TRUE(decodeArithmeticBlock(list, 24, header, block.data(), block.size(), out.data()));
    for (uint64_t k = 0; k < 40; ++k) {
        uint32_t code[3], xyz[3];
        std::memcpy(code, cloud.element(0, k), 12);
        mortonDecode3(code, xyz);
        float p[3], u, f;
        std::memcpy(p, out.data() + 24 * k, 12);
        std::memcpy(&u, out.data() + 24 * k + 12, 4);
        std::memcpy(&f, out.data() + 24 * k + 16, 4);
        for (int a = 0; a < 3; ++a)
            EXPECT_EQ(p[a], float(double(xyz[a]) * 0.5));
        uint32_t u32;
        double f64;
        std::memcpy(&u32, cloud.element(1, k), 4);
        std::memcpy(&f64, cloud.element(2, k), 8);
        EXPECT_EQ(u, float(u32));
        EXPECT_EQ(f, float(f64));
        EXPECT_EQ(out[24 * k + 20], *cloud.element(5, k));
        EXPECT_EQ(out[24 * k + 21], *cloud.element(3, k));
        EXPECT_EQ(out[24 * k + 22], *cloud.element(4, k));
    }
}

TEST(ArithmeticBlock, RefusesLyingAndCorruptBlocks)
{
    using namespace AttributeType;
    const AttributeSpecList attributes = {{M96, AttributeRole::POSITION, ""}, {U16, AttributeRole::INTENSITY, ""}};
    const Cloud cloud = KVTRTest::makeCloud(attributes, 50, 17);
    const std::vector<uint8_t> block = KVTRTest::encodeArithmeticBlock(cloud, {1, 1});
    DataNodeHeader header;
    header.attributes = attributes;
    header.pointCount = 50;
    header.dataSize = block.size();
    const DecompressionAttributeList list = {record(M96, 0, 0), record(U16, 1, 12)};
    std::vector<uint8_t> out(14 * 50);
    auto decode = [&](const DataNodeHeader& h, const std::vector<uint8_t>& b, const DecompressionAttributeList& l) {
        return decodeArithmeticBlock(l, 14, h, b.data(), b.size(), out.data());
    };
    ASSERT_TRUE(decode(header, block, list));

    DataNodeHeader h = header;
    h.dataSize += 1;
    EXPECT_FALSE(decode(h, block, list)) << "size differs from the header's data size";
    h = header;
    h.pointCount = 49;
    EXPECT_FALSE(decode(h, block, list)) << "point count differs from the header's";
    std::vector<uint8_t> shortBlock(block.begin(), block.end() - 1);
    EXPECT_FALSE(decode(header, shortBlock, list)) << "block beyond the bytes available";
    EXPECT_FALSE(decode(header, block, {record(F32, 1, 0)})) << "U16 into F32 is refused";
    EXPECT_FALSE(decode(header, block, {record(RenderElementType::CorrectionX, 1, 0)}));
    h = header;
    h.attributes[0].type = U32;
    EXPECT_FALSE(decode(h, block, list)) << "attribute 0 not a Morton position";
    h = header;
    h.attributes.clear();
    EXPECT_FALSE(decode(h, block, list)) << "no attributes";
    std::vector<uint8_t> triple = block;
    triple[9 + 2 * 20] = 3;   // first directory entry claims three attributes
    EXPECT_FALSE(decode(header, triple, list));
    std::vector<uint8_t> two = block;
    two[9 + 2 * 20 + 8] = 2;   // attribute count 2
    EXPECT_FALSE(decode(header, two, list));

    // A block of zero points succeeds after its checks and writes nothing.
    h = header;
    h.pointCount = 0;
    std::vector<uint8_t> empty = {kBlockArithmetic, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_TRUE(decodeArithmeticBlock(list, 14, h, empty.data(), empty.size(), nullptr));

    // Damaged code is not detected by the arithmetic code itself: it decodes
    // to other values, never outside the buffers (the sanitizers watch).
    std::vector<uint8_t> damaged = block;
    for (size_t i = block.size() - 40; i < block.size(); ++i)
        damaged[i] ^= 0xA5;
    decode(header, damaged, list);
}

TEST(NodeFile, RefusalsAreReportedWithTheDecodersPrefix)
{
    using namespace AttributeType;
    const AttributeSpecList attributes = {{M96, AttributeRole::POSITION, ""}, {U8, AttributeRole::CUSTOM, ""}};
    const Cloud cloud = KVTRTest::makeCloud(attributes, 10, 1);
    KVTRTest::NodeFileOptions options;
    options.level = 3;
    options.cell[0] = 1;
    options.cell[1] = 2;
    options.cell[2] = 3;
    const std::vector<uint8_t> good = KVTRTest::makeNodeFile(cloud, KVTRTest::encodePlaneBlock(cloud, false), options);
    std::vector<uint8_t> out(13 * 10);
    NodeDecompressSettings settings;
    settings.positionFormat = 8;
    settings.pointStride = 13;
    {
        ReportCapture capture;
        ASSERT_TRUE(decompressNodeData(out.data(), out.size(), settings, good.data(), good.size()));
        EXPECT_TRUE(capture.lines.empty());
    }
    const std::string prefix = "KVTR Error   -     KVTR::decompressNodeData()  : ";
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        NodeDecompressSettings settings;
        std::string message;
    };
    std::vector<uint8_t> wrongTag = good;
    wrongTag[3] = 'X';
    std::vector<uint8_t> truncated(good.begin(), good.end() - 5);
    std::vector<uint8_t> oldVersion = good;
    oldVersion[12] = 3;
    std::vector<uint8_t> badBlock = good;
    badBlock[good.size() - KVTRTest::encodePlaneBlock(cloud, false).size()] = 'x';   // unknown block kind
    NodeDecompressSettings wrongStride = settings;
    wrongStride.pointStride = 14;
    NodeDecompressSettings i32 = settings;
    i32.positionFormat = 7;
    const std::vector<Case> cases = {
        {"tag", wrongTag, settings, "decompressNodeData : the file format of the node is not KVTR."},
        {"size", truncated, settings,
         "decompressNodeData : input size : " + std::to_string(truncated.size()) + " smaller than data size : " +
             std::to_string(good.size()) + "."},
        {"version", oldVersion, settings, "decompressNodeData : version number not correct : 3 ; currentVersion : 22;"},
        {"configure", good, i32, "decompressNodeData : cannot configure attributes to decompress."},
        {"stride", good, wrongStride, "decompressNodeData : pointStride=14 is incompatible with pointStride=13 needed."},
        {"block", badBlock, settings, "decompressNodeData : error could not decompress node: x=1, y=2, z=3, lod=3."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReportCapture capture;
        EXPECT_FALSE(decompressNodeData(out.data(), out.size(), c.settings, c.file.data(), c.file.size()));
        ASSERT_EQ(capture.lines.size(), 1u);
        EXPECT_EQ(capture.lines[0], prefix + c.message);
    }
}

TEST(NodeFile, LyingCountsAndSizesAreRefusedBeforeAllocating)
{
    using namespace AttributeType;
    const AttributeSpecList attributes = {{M96, AttributeRole::POSITION, ""}, {U8, AttributeRole::CUSTOM, ""}};
    const Cloud cloud = KVTRTest::makeCloud(attributes, 10, 1);
    const std::vector<uint8_t> block = KVTRTest::encodePlaneBlock(cloud, false);
    DecompressionAttributeList list;
    uint32_t stride = 0;
    ASSERT_TRUE(configureDecompressionAttributes(8, 1, 1, 1, 255, attributes, list, stride));
    auto load = [&](const KVTRTest::NodeFileOptions& o) {
        const std::vector<uint8_t> file = KVTRTest::makeNodeFile(cloud, block, o);
        std::vector<uint8_t> buffer;
        DataNodeHeader header;
        return loadNodeData(list, stride, file.data(), file.size(), buffer, header, 0, 0);
    };
    KVTRTest::NodeFileOptions o;
    EXPECT_TRUE(load(o));
    o.pointCount = int64_t(1) << 40;
    EXPECT_FALSE(load(o)) << "2^40 points";
    o.pointCount = 11;
    EXPECT_FALSE(load(o)) << "one point more than the planes hold";
    o.pointCount = -1;
    o.dataSize = 3;
    EXPECT_FALSE(load(o)) << "data size cuts the streams";

    // A header that names more attributes than its bytes can hold.
    std::vector<uint8_t> file = KVTRTest::makeNodeFile(cloud, block);
    const size_t countAt = 12 + 156;
    file[countAt + 3] = 0x7F;
    DataNodeHeader header;
    EXPECT_EQ(parseDataNodeHeader(file.data() + 12, file.data() + file.size(), header), nullptr);
}

} // namespace

// The arithmetic decoder is tuned for speed; what it writes must stay what the
// format defines, byte for byte. These fingerprints (FNV-1a over the result
// and every output byte, untouched bytes included) were taken from the plain
// one-symbol-at-a-time decoder, over sound, damaged and very short streams.
// Streams are shared out among decoding tracks by their symbols a point, so
// asking for fewer streams changes who decodes beside whom; every element
// must still come out as the whole node decodes it.
TEST(ArithmeticBlock, AnySetOfStreamsDecodesTheElementsOfTheWholeNode)
{
    using namespace AttributeType;
    const AttributeSpecList scan = scanAttributes();
    const Cloud cloud = KVTRTest::makeCloud(scan, 2501, 5, 4096);
    const std::vector<uint8_t> block = KVTRTest::encodeArithmeticBlock(cloud, {1, 3, 1, 1, 1});
    DecompressionAttributeList all;
    uint32_t stride = 0;
    ASSERT_TRUE(configureDecompressionAttributes(8, 0.001, 0.001, 0.001, 255, scan, all, stride));
    DataNodeHeader header;
    header.attributes = cloud.attributes;
    header.pointCount = cloud.pointCount;
    header.dataSize = block.size();
    auto decode = [&](const DecompressionAttributeList& list) {
        std::vector<uint8_t> out(size_t(stride) * cloud.pointCount, 0xCD);
        EXPECT_TRUE(decodeArithmeticBlock(list, stride, header, block.data(), block.size(), out.data()));
        return out;
    };
    const std::vector<uint8_t> whole = decode(all);
    // Every set of attributes (by the bits of the mask): the streams fill
    // the tracks in every order and length, a stream's steps split over two
    // tracks or not.
    for (uint32_t mask = 1; mask < (1u << scan.size()); ++mask) {
        DecompressionAttributeList list;
        for (const DecompressionAttribute& r : all)
            if (mask & (1u << r.attributeIndex))
                list.push_back(r);
        ASSERT_EQ(list.size(), size_t(__builtin_popcount(mask)));
        const std::vector<uint8_t> part = decode(list);
        for (const DecompressionAttribute& r : list) {
            const uint32_t size = getRenderElementSize(r.renderType);
            for (uint64_t i = 0; i < cloud.pointCount; ++i)
                ASSERT_EQ(0, std::memcmp(&part[i * stride + r.offset], &whole[i * stride + r.offset], size))
                    << "attribute " << int(r.attributeIndex) << ", point " << i;
        }
    }
}

TEST(ArithmeticBlock, StreamsSharedWithAWaitingWorkerDecodeTheBytesOfOneThread)
{
    using namespace AttributeType;
    using namespace std::chrono_literals;
    const AttributeSpecList scan = scanAttributes();
    const Cloud cloud = KVTRTest::makeCloud(scan, 9001, 5, 4096);
    const std::vector<uint8_t> block = KVTRTest::encodeArithmeticBlock(cloud, {1, 3, 1, 1, 1});
    // Damaged streams decode to other values: the same ones either way.
    std::vector<uint8_t> flipped = block;
    for (size_t i = 200; i < flipped.size(); i += 7)
        flipped[i] ^= uint8_t(0x5B + i);
    uint32_t stride = 0;
    DecompressionAttributeList list;
    ASSERT_TRUE(configureDecompressionAttributes(8, 0.001, 0.002, 0.003, 255, cloud.attributes, list, stride));
    auto decode = [&](const std::vector<uint8_t>& b) {
        DataNodeHeader header;
        header.attributes = cloud.attributes;
        header.pointCount = cloud.pointCount;
        header.dataSize = b.size();
        std::vector<uint8_t> out(size_t(stride) * cloud.pointCount + 7, 0xCD);
        EXPECT_TRUE(decodeArithmeticBlock(list, stride, header, b.data(), b.size(), out.data()));
        return out;
    };
    const std::vector<uint8_t>* const blocks[] = {&block, &flipped};
    for (const std::vector<uint8_t>* b : blocks) {
        setStreamSharing(StreamSharing::Never);
        const std::vector<uint8_t> alone = decode(*b);
        // Without a worker the decoding thread decodes both sets in turn.
        setStreamSharing(StreamSharing::Always);
        EXPECT_TRUE(decode(*b) == alone);
        // With workers waiting, as the resource manager's threads wait: they
        // take the other sets (two or three) while this thread decodes the
        // first. The owner takes a set back when its worker comes too late,
        // hence a few tries until the workers had one.
        setStreamSharing(StreamSharing::WhenWorkerIdle);
        for (int count : {1, 2}) {
            std::vector<std::unique_ptr<ThreadingTest::SideTaskWorker>> workers;
            for (int w = 0; w < count; ++w)
                workers.push_back(std::make_unique<ThreadingTest::SideTaskWorker>());
            auto ran = [&] {
                int n = 0;
                for (const auto& worker : workers)
                    n += worker->ran();
                return n;
            };
            for (int attempt = 0; attempt < 20 && ran() < count; ++attempt) {
                for (const auto& worker : workers)
                    ASSERT_TRUE(worker->waitUntilIdle(10s));
                EXPECT_TRUE(decode(*b) == alone);
            }
            EXPECT_GE(ran(), 1) << count << " workers";
        }
    }
}

TEST(ArithmeticBlock, DecodedBytesKeepTheirRecordedFingerprints)
{
    // The same bytes from the portable code as from the code for processors
    // with bit-manipulation instructions.
    for (const bool extensions : {true, false}) {
        SCOPED_TRACE(extensions ? "processor extensions" : "portable code");
        allowProcessorExtensions(extensions);
        using namespace AttributeType;
        auto fingerprint = [](bool ok, const std::vector<uint8_t>& out) {
            uint64_t h = 1469598103934665603ull ^ uint64_t(ok);
            for (uint8_t b : out)
                h = (h ^ b) * 1099511628211ull;
            return h;
        };
        auto decodeWith = [&](const Cloud& cloud, const std::vector<uint8_t>& block, const DecompressionAttributeList& list,
                              uint32_t stride) {
            DataNodeHeader header;
            header.attributes = cloud.attributes;
            header.pointCount = cloud.pointCount;
            header.dataSize = block.size();
            std::vector<uint8_t> out(size_t(stride) * cloud.pointCount + 7, 0xCD);
            const bool ok = decodeArithmeticBlock(list, stride, header, block.data(), block.size(), out.data());
            return fingerprint(ok, out);
        };
        auto configured = [](const Cloud& cloud, uint8_t format, double scale, uint32_t& stride) {
            DecompressionAttributeList list;
            EXPECT_TRUE(configureDecompressionAttributes(format, scale, scale * 2, scale * 3, 255, cloud.attributes, list,
                                                         stride));
            return list;
        };
        std::vector<uint64_t> got;

        // The benchmark's kind of node: position, colour triple, intensity,
        // classification, time; as floats, integers and raw codes.
        const AttributeSpecList scan = scanAttributes();
        const Cloud scanCloud = KVTRTest::makeCloud(scan, 3001, 42, 4096);
        const std::vector<uint8_t> scanBlock = KVTRTest::encodeArithmeticBlock(scanCloud, {1, 3, 1, 1, 1});
        for (uint8_t format : {8, 9, 6, 10}) {
            uint32_t stride = 0;
            const DecompressionAttributeList list = configured(scanCloud, format, 0.001, stride);
            got.push_back(decodeWith(scanCloud, scanBlock, list, stride));
        }
        // Damaged streams decode to other values, always the same ones.
        {
            uint32_t stride = 0;
            const DecompressionAttributeList list = configured(scanCloud, 8, 0.001, stride);
            std::vector<uint8_t> flipped = scanBlock, zeroed = scanBlock, ones = scanBlock;
            for (size_t i = 200; i < flipped.size(); i += 7)
                flipped[i] ^= uint8_t(0x5B + i);
            for (size_t i = zeroed.size() / 2; i < zeroed.size(); ++i)
                zeroed[i] = 0;
            for (size_t i = 120; i < ones.size(); ++i)
                ones[i] = 0xFF;
            got.push_back(decodeWith(scanCloud, flipped, list, stride));
            got.push_back(decodeWith(scanCloud, zeroed, list, stride));
            got.push_back(decodeWith(scanCloud, ones, list, stride));
        }
        // Every accepted type, raw, with an odd count and with tiny counts (short
        // streams are decoded from a zero-padded copy).
        const AttributeSpecList every = {{M96, AttributeRole::POSITION, "POSITION"}, {U8, AttributeRole::R, "R"},
                                         {U8, AttributeRole::G, "G"},                {U8, AttributeRole::B, "B"},
                                         {I8, AttributeRole::CUSTOM, "i8"},          {I16, AttributeRole::CUSTOM, "i16"},
                                         {U32, AttributeRole::CUSTOM, "u32"},        {I32, AttributeRole::CUSTOM, "i32"},
                                         {U64, AttributeRole::CUSTOM, "u64"},        {I64, AttributeRole::CUSTOM, "i64"},
                                         {F32, AttributeRole::CUSTOM, "f32"},        {F64, AttributeRole::CUSTOM, "f64"},
                                         {F32, AttributeRole::NIR, "n1"},            {F32, AttributeRole::NIR, "n2"},
                                         {F32, AttributeRole::NIR, "n3"},            {U16, AttributeRole::CUSTOM, "w1"},
                                         {U16, AttributeRole::CUSTOM, "w2"},         {U16, AttributeRole::CUSTOM, "w3"},
                                         {F64, AttributeRole::CUSTOM, "d1"},         {F64, AttributeRole::CUSTOM, "d2"},
                                         {F64, AttributeRole::CUSTOM, "d3"}};
        for (uint64_t n : {1, 2, 3, 1001}) {
            const Cloud cloud = KVTRTest::makeCloud(every, n, 9 + uint32_t(n));
            const std::vector<uint8_t> block =
                KVTRTest::encodeArithmeticBlock(cloud, {1, 3, 1, 1, 1, 1, 1, 1, 1, 1, 3, 3, 3});
            uint32_t stride = 0;
            const DecompressionAttributeList list = configured(cloud, 10, 1, stride);
            got.push_back(decodeWith(cloud, block, list, stride));
        }
        // Records in another order: conversions, the same attribute twice, triple
        // components apart and one triple component alone.
        {
            const Cloud cloud = KVTRTest::makeCloud(every, 777, 3);
            const std::vector<uint8_t> block =
                KVTRTest::encodeArithmeticBlock(cloud, {1, 3, 1, 1, 1, 1, 1, 1, 1, 1, 3, 3, 3});
            DecompressionAttribute position = record(RenderElementType::PositionF64, 0, 0);
            position.scale[0] = 0.25;
            position.scale[1] = 0.001;
            position.scale[2] = 3;
            const DecompressionAttributeList list = {
                position,           record(F32, 6, 24),  record(U32, 6, 28),  record(F32, 7, 32),
                record(F32, 8, 36), record(F32, 9, 40),  record(F32, 11, 44), record(U8, 3, 48),
                record(U8, 1, 49),  record(U8, 2, 50),   record(U8, 2, 51),   record(F32, 13, 52),
                record(U16, 17, 56), record(U16, 15, 58), record(F64, 20, 64), record(I16, 5, 72),
                record(I8, 4, 74),  record(RenderElementType::PositionI32, 0, 76), record(U16, 30, 88)};
            got.push_back(decodeWith(cloud, block, list, 96));
        }
        const std::vector<uint64_t> recorded = {
            574201302452336632ull,   5014810558044927211ull,  5034026073721856339ull,  2697693144102896040ull,
            4397191070259870586ull,  6534228936054285379ull,  14992845383432143674ull, 17429492500606675098ull,
            13234919338088629311ull, 5045454841808729494ull,  10967774855867154894ull, 11247887594137609412ull};
        EXPECT_EQ(got, recorded) << [&] {
            std::string s;
            for (uint64_t v : got)
                s += std::to_string(v) + "ull, ";
            return s;
        }();
    }
    allowProcessorExtensions(true);
}
