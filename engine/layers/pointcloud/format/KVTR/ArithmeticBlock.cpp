// The block's read: its header, tables and directory checked against the
// node, one lane per stream that feeds an element, and the lanes shared
// with idle workers when that pays. Decides which blocks are refused.

#include "KVTR/ArithmeticBlock.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "KVTR/ArithmeticBlockInternal.h"
#include "KVTR/ArithmeticDecoder.h"
#include "KVTR/Attributes.h"
#include "KVTR/ByteReader.h"
#include "KVTR/ErrorReport.h"
#include "KVTR/StreamTypes.h"
#include "Threading/SideTask.h"

namespace KVTR {

namespace {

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
// Adds the targets of a single-attribute stream; false for a pair the
// stream cannot serve.
bool addSingleTargets(Lane& lane, const DecompressionAttributeList& list, uint32_t attribute, uint8_t stored)
{
    for (const DecompressionAttribute& record : list)
        if (record.attributeIndex == attribute) {
            if (!singlePairSupported(stored, record.renderType))
                return false;
            lane.addTarget(record, 0, stored);
        }
    return true;
}

// Adds the targets of a triple stream: one interleaved target when exactly
// three records, consecutive in the list and in the layout, name its three
// attributes; else one target per record and component.
bool addTripleTargets(Lane& lane, const DecompressionAttributeList& list, uint32_t first, uint8_t stored)
{
    int counts[3] = {0, 0, 0};
    int firstRecord[3] = {-1, -1, -1};
    for (size_t r = 0; r < list.size(); ++r) {
        const int c = int(list[r].attributeIndex) - int(first);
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
        const DecompressionAttribute& r0 = list[size_t(firstRecord[0])];
        const DecompressionAttribute& r1 = list[size_t(firstRecord[1])];
        const DecompressionAttribute& r2 = list[size_t(firstRecord[2])];
        const uint32_t size = getRenderElementSize(r0.renderType);
        if (r0.renderType == r1.renderType && r0.renderType == r2.renderType && r1.offset == r0.offset + size &&
            r2.offset == r1.offset + size) {
            if (!triplePairSupported(stored, r0.renderType))
                return false;
            lane.addTarget(r0, -1, stored);
            return true;
        }
    }
    for (const DecompressionAttribute& record : list) {
        const int c = int(record.attributeIndex) - int(first);
        if (c < 0 || c >= 3)
            continue;
        if (!triplePairSupported(stored, record.renderType))
            return false;
        lane.addTarget(record, c, stored);
    }
    return true;
}
std::atomic<StreamSharing> gKvtrStreamSharing{StreamSharing::WhenWorkerIdle};

// Nodes smaller than this stay on one thread: handing part of them over
// would cost about as much as it saves.
constexpr uint64_t kSharedNodePoints = 4096;
// Sets of lanes a node is decoded in at most: a node's lanes rarely
// balance over more.
constexpr size_t kMaxLaneSets = 3;

// One of the sets of lanes a shared node decodes side by side, and how its
// decoding ended.
struct LaneSet {
    std::vector<Lane*> coded, lanes;
    uint32_t symbols = 0;
    uint64_t round = 0;
    bool failed = false;
    std::vector<std::string> reports;
    std::exception_ptr fault;
};

// Decodes one set with its reports kept back; raises stop when it fails, so
// that the other sets end too.
void decodeLaneSet(LaneSet& set, uint64_t points, uint32_t stride, uint8_t* output,
                   std::atomic<bool>& stop) noexcept
{
    const ErrorSink previous =
        setErrorSink([&set](int32_t, const std::string& text) { set.reports.push_back(text); });
    try {
        decodeRounds(set.coded, set.lanes, points, stride, output, &stop, &set.round);
    } catch (const ArithmeticCodingError&) {
        set.failed = true;
        stop.store(true, std::memory_order_relaxed);
    } catch (...) {
        set.fault = std::current_exception();
        stop.store(true, std::memory_order_relaxed);
    }
    setErrorSink(previous);
}

// Decodes the node as sets of lanes, one a waiting worker, the first on
// this thread, when sharing is on and pays; false when it did not share
// (the caller decodes the node itself). Each lane stays whole in one set,
// so the sets decode exactly what one thread would. A set no worker took in
// time is decoded here after the first. A damaged stream fails the node as on one
// thread, with the reports of the set that failed first.
bool shareStreams(const std::vector<Lane*>& coded, uint64_t points, const std::vector<Lane*>& lanes, uint32_t stride,
                  uint8_t* output)
{
    const StreamSharing sharing = gKvtrStreamSharing.load(std::memory_order_relaxed);
    if (sharing == StreamSharing::Never || coded.size() < 2 || points < kSharedNodePoints)
        return false;
    const size_t workers = sharing == StreamSharing::Always
                               ? kMaxLaneSets
                               : size_t(std::max(Threading::SideTasks::idleWorkers(), 0));
    const size_t setCount = std::min({workers + 1, kMaxLaneSets, coded.size()});
    if (setCount < 2)
        return false;
    // Most symbols a point first, each lane to the set with fewest.
    std::vector<Lane*> order = coded;
    std::stable_sort(order.begin(), order.end(),
                     [](const Lane* x, const Lane* y) { return x->perPoint > y->perPoint; });
    LaneSet sets[kMaxLaneSets];
    std::vector<size_t> setOf(lanes.size(), 0);
    for (Lane* lane : order) {
        size_t fewest = 0;
        for (size_t k = 1; k < setCount; ++k)
            if (sets[k].symbols < sets[fewest].symbols)
                fewest = k;
        sets[fewest].coded.push_back(lane);
        sets[fewest].symbols += lane->perPoint;
        setOf[size_t(std::find(lanes.begin(), lanes.end(), lane) - lanes.begin())] = fewest;
    }
    // Lanes without symbols only write: with the first set.
    for (size_t i = 0; i < lanes.size(); ++i)
        sets[setOf[i]].lanes.push_back(lanes[i]);
    std::atomic<bool> stop{false};
    std::vector<std::shared_ptr<Threading::SideTask>> tasks;
    for (size_t k = 1; k < setCount; ++k) {
        LaneSet& set = sets[k];
        tasks.push_back(std::make_shared<Threading::SideTask>(
            [&set, &stop, points, stride, output] { decodeLaneSet(set, points, stride, output, stop); }));
    }
    if (!Threading::SideTasks::offer(tasks) && sharing != StreamSharing::Always)
        return false;
    decodeLaneSet(sets[0], points, stride, output, stop);
    for (const std::shared_ptr<Threading::SideTask>& task : tasks)
        task->finish();
    for (size_t k = 0; k < setCount; ++k)
        if (sets[k].fault)
            std::rethrow_exception(sets[k].fault);
    const LaneSet* failed = nullptr;
    for (size_t k = 0; k < setCount; ++k)
        if (sets[k].failed && (!failed || sets[k].round < failed->round))
            failed = &sets[k];
    for (size_t k = 0; k < setCount; ++k)
        if (!failed || &sets[k] == failed)
            for (const std::string& text : sets[k].reports)
                forwardReport(text);
    if (failed)
        throw ArithmeticCodingError("shared node");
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
    // One lane per stream that feeds an element; a stream nobody asks for
    // is skipped. The lanes lie in one array.
    auto wanted = [&](uint32_t first, uint32_t count) {
        for (const DecompressionAttribute& record : list)
            if (record.attributeIndex >= first && record.attributeIndex < first + count)
                return true;
        return false;
    };
    size_t laneCount = 0;
    for (uint32_t i = 0, first = 0; i < directory.size(); first += directory[i++].count)
        laneCount += wanted(first, directory[i].count) ? 1 : 0;
    std::unique_ptr<Lane[]> laneArray(new Lane[laneCount]);
    std::vector<Lane*> lanes;
    const uint8_t* stream = in.position();
    const uint8_t* maxP = maxTable;
    const uint8_t* minP = minTable;
    uint32_t first = 0;
    for (size_t i = 0; i < directory.size(); ++i) {
        const uint32_t count = directory[i].count;
        const uint8_t stored = header.attributes[first].type;
        if (wanted(first, count)) {
            Lane* const lane = &laneArray[lanes.size()];
            const bool ok = count == 1 ? addSingleTargets(*lane, list, first, stored)
                                       : addTripleTargets(*lane, list, first, stored);
            if (!ok)
                return false;
            lane->setup(stored, count, maxP, minP);
            for (Target& t : lane->targets)
                for (uint32_t c = 0; c < count; ++c)
                    t.running[c].minimum = lane->minimum[c];
            lane->start(stream, directory[i].length);
            lanes.push_back(lane);
        }
        first += count;
        stream += directory[i].length;
        const uint64_t step = i == 0 ? s0 : 8 * uint64_t(count);
        maxP += step;
        minP += step;
    }
    // Lanes without symbols (zero ranges) only write.
    std::vector<Lane*> coded;
    for (Lane* lane : lanes)
        if (lane->perPoint > 0)
            coded.push_back(lane);
    if (!shareStreams(coded, points, lanes, stride, output))
        decodeRounds(coded, lanes, points, stride, output, nullptr, nullptr);
    for (Lane* lane : lanes)
        lane->stop();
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

void setStreamSharing(StreamSharing sharing)
{
    gKvtrStreamSharing.store(sharing, std::memory_order_relaxed);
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