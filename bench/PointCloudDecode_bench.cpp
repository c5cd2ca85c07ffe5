// Point-cloud attribute decoding in points per second: a node of 200,000
// points (Morton position, colour, intensity, classification, GPS time)
// decoded from zstd byte planes and from arithmetic code into the render
// layout, against the plain zstd decompression of the same byte planes (the
// peer: what `zstd -b` measures on them). The planes are also written to
// $TMPDIR/kvtr_planes.zst-input for the command-line peer:
//   zstd -b3 -i3 $TMPDIR/kvtr_planes.zst-input
// (one file of all planes back to back; divide its MB/s by the 26 bytes a
// point has in its planes for points per second).
// The *ForRender cases decode the same nodes as a point loader does, into a
// layer's render layout (float position, colours, intensity, classification,
// time as float); *DecodeThenConvert decodes every attribute in its own type
// first and converts into the same layout afterwards (the two-step way).
// *SpareWorker/N decodes with N decompress threads of the resource manager
// waiting, as when a loader decodes one node and the other threads have
// nothing to do: the node's streams are shared with the waiting threads, so
// its figures are wall-clock time (give it N + 1 cores).

#include <benchmark/benchmark.h>
#include <zstd.h>

#include <cstdlib>
#include <fstream>
#include <vector>

#include "KVTR/AttributeStreamDecoder.h"
#include "KVTR/ByteReader.h"
#include "KVTR/NodeDecoding.h"
#include "KVTRTest/Encoder.h"
#include "PointCloud/Loaders.h"
#include "Resource/Manager.h"

namespace {

using namespace KVTR;

constexpr uint64_t kPoints = 200000;

struct Node {
    KVTRTest::Cloud cloud;
    std::vector<uint8_t> planeFile, arithmeticFile;
    // Every plane's zstd frame of the byte-plane block, in stream order.
    std::vector<std::vector<uint8_t>> frames;
    DecompressionAttributeList list;
    uint32_t stride = 0;

    Node()
    {
        const AttributeSpecList attributes = {{AttributeType::M96, AttributeRole::POSITION, "POSITION"},
                                              {AttributeType::U8, AttributeRole::R, "R"},
                                              {AttributeType::U8, AttributeRole::G, "G"},
                                              {AttributeType::U8, AttributeRole::B, "B"},
                                              {AttributeType::U16, AttributeRole::INTENSITY, "I"},
                                              {AttributeType::U8, AttributeRole::CLASSIFICATION, "C"},
                                              {AttributeType::F64, AttributeRole::TIMESTAMP, "T"}};
        cloud = KVTRTest::makeCloud(attributes, kPoints, 42, 4096);
        const std::vector<uint8_t> planes = KVTRTest::encodePlaneBlock(cloud, false);
        planeFile = KVTRTest::makeNodeFile(cloud, planes);
        arithmeticFile = KVTRTest::makeNodeFile(cloud, KVTRTest::encodeArithmeticBlock(cloud, {1, 3, 1, 1, 1}));
        configureDecompressionAttributes(8, 0.001, 0.001, 0.001, 255, attributes, list, stride);
        // The frames of the block: streams behind the offset table, each a run
        // of (u64 length, frame).
        const uint32_t streams = planes[1];
        const uint8_t* p = planes.data() + 2 + 8 * streams;
        const uint8_t* end = planes.data() + planes.size();
        while (p < end) {
            const uint64_t length = loadLE<uint64_t>(p);
            frames.emplace_back(p + 8, p + 8 + length);
            p += 8 + length;
        }
        const char* tmp = std::getenv("TMPDIR");
        std::ofstream out(std::string(tmp ? tmp : "/tmp") + "/kvtr_planes.zst-input", std::ios::binary);
        std::vector<uint8_t> plane(kPoints);
        for (const auto& frame : frames) {
            ZSTD_decompress(plane.data(), plane.size(), frame.data(), frame.size());
            out.write(reinterpret_cast<const char*>(plane.data()), std::streamsize(plane.size()));
        }
    }
};

const Node& node()
{
    static const Node n;
    return n;
}

void decodeNode(benchmark::State& state, const std::vector<uint8_t>& file)
{
    const Node& n = node();
    std::vector<uint8_t> buffer;
    DataNodeHeader header;
    for (auto _ : state) {
        if (!loadNodeData(n.list, n.stride, file.data(), file.size(), buffer, header, 0, 0))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kPoints));
    state.counters["bytes/point"] = double(file.size()) / double(kPoints);
}

void BM_PlaneBlockDecode(benchmark::State& state)
{
    decodeNode(state, node().planeFile);
}
BENCHMARK(BM_PlaneBlockDecode)->Unit(benchmark::kMillisecond);

void BM_ArithmeticBlockDecode(benchmark::State& state)
{
    decodeNode(state, node().arithmeticFile);
}
BENCHMARK(BM_ArithmeticBlockDecode)->Unit(benchmark::kMillisecond);

// The peer: zstd alone on the same planes, one reused context.
void BM_ZstdPlanesOnly(benchmark::State& state)
{
    const Node& n = node();
    ZSTD_DCtx* context = ZSTD_createDCtx();
    std::vector<uint8_t> plane(kPoints);
    for (auto _ : state) {
        for (const auto& frame : n.frames)
            ZSTD_decompressDCtx(context, plane.data(), plane.size(), frame.data(), frame.size());
        benchmark::DoNotOptimize(plane.data());
    }
    ZSTD_freeDCtx(context);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kPoints));
}
BENCHMARK(BM_ZstdPlanesOnly)->Unit(benchmark::kMillisecond);

// The render layout of a layer showing colours, intensity, classification
// and time: 12 + 3 + 2 + 1 + 4 bytes, padded to 24.
const RenderAttributeList& renderLayout()
{
    static const RenderAttributeList list = {{0, 0, 8}, {1, 1, 8}, {2, 2, 8}, {3, 3, 0}, {4, 4, 0},
                                             {5, 5, 0}, {6, 6, 1}, {7, 7, 0}, {8, 8, 8}};
    return list;
}
constexpr uint32_t kRenderStride = 24;

Tree benchTree()
{
    Tree tree;
    tree.attributes = node().cloud.attributes;
    for (int a = 0; a < 3; ++a) {
        tree.header.scale[a] = 0.001;
        tree.header.origin[a] = 0;
    }
    return tree;
}

void decodeForRender(benchmark::State& state, const std::vector<uint8_t>& file)
{
    const Tree tree = benchTree();
    std::vector<uint8_t> points;
    DataNodeHeader header;
    double offset[3], extent[3];
    for (auto _ : state) {
        if (decodeNodeForRender(file.data(), file.size(), tree, renderLayout(), kRenderStride, header, points, offset,
                                extent) != NodeReadFailure::None)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(points.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kPoints));
}

void decodeThenConvert(benchmark::State& state, const std::vector<uint8_t>& file)
{
    const Tree tree = benchTree();
    DecompressionAttributeList list;
    uint32_t stride = 0;
    configureDecompressionAttributes(6, 1, 1, 1, 255, tree.attributes, list, stride);
    const AttributeSpecList others(tree.attributes.begin() + 1, tree.attributes.end());
    std::vector<uint8_t> decoded, points;
    DataNodeHeader header;
    double mn[3], mx[3];
    for (auto _ : state) {
        if (!loadNodeData(list, stride, file.data(), file.size(), decoded, header, 0, 0) ||
            !toRenderLayout(AttributeType::I32, others, decoded.data(), uint32_t(kPoints), tree.header.scale,
                            renderLayout(), kRenderStride, points, mn, mx))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(points.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kPoints));
}

void BM_PlaneNodeForRender(benchmark::State& state)
{
    decodeForRender(state, node().planeFile);
}
BENCHMARK(BM_PlaneNodeForRender)->Unit(benchmark::kMillisecond);

void BM_PlaneNodeDecodeThenConvert(benchmark::State& state)
{
    decodeThenConvert(state, node().planeFile);
}
BENCHMARK(BM_PlaneNodeDecodeThenConvert)->Unit(benchmark::kMillisecond);

void BM_ArithmeticNodeForRender(benchmark::State& state)
{
    decodeForRender(state, node().arithmeticFile);
}
BENCHMARK(BM_ArithmeticNodeForRender)->Unit(benchmark::kMillisecond);

void BM_ArithmeticNodeForRenderSpareWorker(benchmark::State& state)
{
    Resource::Manager::create(int32_t(state.range(0)), 10, 10);
    Resource::Manager::instance()->start();
    decodeForRender(state, node().arithmeticFile);
    Resource::Manager::destroy();
}
BENCHMARK(BM_ArithmeticNodeForRenderSpareWorker)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ArithmeticNodeDecodeThenConvert(benchmark::State& state)
{
    decodeThenConvert(state, node().arithmeticFile);
}
BENCHMARK(BM_ArithmeticNodeDecodeThenConvert)->Unit(benchmark::kMillisecond);

} // namespace
