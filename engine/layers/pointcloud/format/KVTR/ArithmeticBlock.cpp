#include "KVTR/ArithmeticBlock.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <exception>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "KVTR/ArithmeticDecoder.h"
#include "KVTR/ByteReader.h"
#include "KVTR/ErrorReport.h"
#include "KVTR/Morton.h"
#include "Threading/SideTask.h"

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
};

// The range of one component (the bytes its symbols cover) and its minimum.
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

// The running value of one component as one output element sees it.
struct Running {
    uint8_t type = 0;
    uint64_t minimum = 0;   // u64 entry, or the F32/F64 bits
    uint64_t value[2] = {0, 0};
    float valueF = 0;
    double valueD = 0;

    // Advances the running value by one point's symbol value.
    __attribute__((always_inline)) void advance(uint64_t lo, uint64_t hi)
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

// Points decoded per round: the round's symbols of every stream are decoded
// first, then turned into elements stream by stream. A round's fixed costs
// (lanes taken up, stretches, calls of the rows, the writers' loops) spread
// over this many points; fewer made the node slower.
constexpr uint32_t kRoundPoints = 128;

// The kind of a lane's run step (see ZeroRun), beside the models' kinds.
constexpr uint8_t kZeroRunStep = 4;

// Consecutive symbols of one component whose models expected symbol 0 when
// the round began (the high bytes of a value), decoded as one step. While
// every symbol is 0 the interval only shrinks, each length a function of
// the one before, and a renormalisation would shift the value and the
// length alike; so the whole run is 0 exactly when the value lies below the
// last length. Symbol 0's interval is the same whichever way a model
// searches, so a model whose kind changed within the round decodes as
// well. A run that misses, or whose length falls to where it is
// renormalised, is decoded again symbol by symbol from its start. The zeros
// of the runs decoded at once wait in `hits` until a model of the lane is
// updated.
struct ZeroRun {
    ModelHead head;   // kind kZeroRunStep
    uint32_t count = 0;
    uint32_t hits = 0;
    uint32_t zeroEnd[12] = {};   // each model's distribution[1]
    SmallModelTables* tables[12] = {};
};

// Runs shorter than this decode symbol by symbol: a run step saves less
// than its own test costs.
constexpr uint32_t kMinZeroRun = 3;
// The share of symbol 0 (of 2^15, here nine tenths) that each model of a
// run expects when the run is chosen: a run of models that expect 0 less
// often misses more often than it saves (a run that misses costs its
// symbols twice).
constexpr uint32_t kRunZeroShare = 29491;

// One element fed by a stream: component 0-2, or -1 for all three as
// consecutive elements.
struct Target {
    const DecompressionAttribute* record = nullptr;
    int component = 0;
    Running running[3];
    MortonRun run;
};

// One stream being decoded: its models, its position in the code and, per
// point of the round, its symbols laid out as the components' value bytes
// (16 bytes a component, little-endian; bytes without a symbol stay zero).
// Lanes decoded on different threads share no cache line.
struct alignas(64) Lane {
    uint32_t components = 1;
    ValueCoder coders[3];
    uint8_t range[3][12] = {};
    uint64_t minimum[3] = {0, 0, 0};
    AdaptiveModel* models[36] = {};
    uint8_t place[36] = {};
    uint32_t perPoint = 0;
    ArithmeticDecoder decoder;
    ArithmeticCursor cursor;
    uint8_t padded[50] = {};
    uint8_t symbols[kRoundPoints * 16 * 3] = {};
    std::vector<Target> targets;
    // The lane's run of models that expect 0: models runFirst to runFirst +
    // run.count - 1 as one step (none below kMinZeroRun models), so that a
    // point takes stepsPerPoint steps.
    ZeroRun run;
    uint32_t runFirst = 0;
    uint32_t stepsPerPoint = 0;
    // Model adaptation counted by the lane's symbols (its j-th model takes
    // the symbols j, j + perPoint, ...): the steps decoded, the symbol
    // after which each model's update falls due, and the earliest of them
    // with its model and the step that decodes it. The rows need no
    // countdown of their own.
    uint64_t decodedSteps = 0;
    uint64_t dueAt[36] = {};
    uint64_t nextDue = 0;
    uint64_t nextDueStep = 0;
    uint32_t nextModel = 0;

    void setup(uint8_t stored, uint32_t count, const uint8_t* max, const uint8_t* min)
    {
        components = count;
        perPoint = 0;
        for (uint32_t c = 0; c < count; ++c) {
            const size_t at = count == 1 ? 0 : (stored == F32 ? 4 * c : 8 * c);
            readRange(stored, max + at, min + at, range[c], minimum[c]);
            coders[c].setup(range[c], stored == M96 ? 12 : 8);
            for (int b = 0; b <= coders[c].top; ++b) {
                models[perPoint] = &coders[c].models[b];
                place[perPoint] = uint8_t(16 * c + uint32_t(b));
                ++perPoint;
            }
        }
        run.head.kind = kZeroRunStep;
        run.count = 0;
        run.hits = 0;
        stepsPerPoint = perPoint;
        decodedSteps = 0;
        for (uint32_t j = 0; j < perPoint; ++j)
            dueAt[j] = j + uint64_t(models[j]->symbolsUntilUpdate() - 1) * perPoint;
        findNextDue();
    }

    // The step of a point that decodes its j-th symbol.
    uint32_t stepOf(uint32_t j) const
    {
        if (j < runFirst || run.count == 0)
            return j;
        return j < runFirst + run.count ? runFirst : j - run.count + 1;
    }

    void findNextDue()
    {
        nextModel = 0;
        if (perPoint == 0)
            return;
        for (uint32_t j = 1; j < perPoint; ++j)
            if (dueAt[j] < dueAt[nextModel])
                nextModel = j;
        nextDue = dueAt[nextModel];
        nextDueStep = nextDue / perPoint * stepsPerPoint + stepOf(uint32_t(nextDue % perPoint));
    }

    // The zeros of the runs decoded at once into their models' counts.
    void countRunHits()
    {
        for (uint32_t i = 0; i < run.count; ++i)
            run.tables[i]->counts[0] = uint16_t(run.tables[i]->counts[0] + run.hits);
        run.hits = 0;
    }

    // The ends of symbol 0's intervals, which change at updates only.
    void readRunModels()
    {
        for (uint32_t i = 0; i < run.count; ++i)
            run.zeroEnd[i] = run.tables[i]->distribution[1];
    }

    // Between rounds: takes the longest stretch of models of one component
    // that expect 0 (see kRunZeroShare) as the run; true when the run
    // changed (the schedule's steps change with it).
    bool chooseRun()
    {
        uint32_t bestFirst = 0, bestCount = 0;
        for (uint32_t j = 0; j < perPoint;) {
            uint32_t end = j;
            while (end < perPoint && models[end]->distribution()[1] >= kRunZeroShare &&
                   (end == j || place[end] == place[end - 1] + 1))
                ++end;
            if (end - j > bestCount) {
                bestFirst = j;
                bestCount = end - j;
            }
            j = end > j ? end : j + 1;
        }
        if (bestCount < kMinZeroRun)
            bestCount = 0;
        if (bestCount == run.count && (bestCount == 0 || bestFirst == runFirst))
            return false;
        countRunHits();
        const uint64_t points = decodedSteps / stepsPerPoint;
        runFirst = bestFirst;
        run.count = bestCount;
        for (uint32_t i = 0; i < bestCount; ++i)
            run.tables[i] = models[bestFirst + i]->smallTables();
        readRunModels();
        stepsPerPoint = perPoint - (bestCount ? bestCount - 1 : 0);
        decodedSteps = points * stepsPerPoint;
        findNextDue();
        return true;
    }

    // Steps the lane can decode before a model's update falls due (the
    // last of them makes it due).
    uint64_t stepsBeforeUpdate() const { return nextDueStep - decodedSteps + 1; }

    // Counts steps decoded: the updates that fell due with the last one
    // (several, when it was a run).
    void advance(uint64_t steps)
    {
        decodedSteps += steps;
        while (decodedSteps > nextDueStep) {
            countRunHits();
            AdaptiveModel& model = *models[nextModel];
            model.update();
            dueAt[nextModel] = nextDue + uint64_t(model.symbolsUntilUpdate()) * perPoint;
            findNextDue();
            readRunModels();
        }
    }

    void start(const uint8_t* stream, uint32_t length)
    {
        const uint8_t* code = stream;
        uint32_t size = length;
        if (length < 17) {
            if (length)
                std::memcpy(padded, stream, length);
            code = padded;
            size = sizeof padded;
        }
        decoder.setBuffer(size, code);
        decoder.startDecoder();
        cursor = decoder.cursor();
    }

    void stop()
    {
        decoder.setCursor(cursor);
        decoder.stopDecoder();
    }

    Target& addTarget(const DecompressionAttribute& record, int component, uint8_t stored)
    {
        targets.emplace_back();
        Target& t = targets.back();
        t.record = &record;
        t.component = component;
        // The minimums follow in setup, once a target asks for the stream.
        for (Running& running : t.running)
            running.type = stored;
        return t;
    }

    // The symbol bytes of a round of count points, before it is decoded: the
    // decoder writes only symbols other than a likely 0.
    void clearSymbols(uint32_t count) { std::memset(symbols, 0, size_t(count) * 16 * components); }

    // The elements of the round's points (point order) into the output.
    void write(uint64_t first, uint32_t count, uint8_t* output, uint32_t stride)
    {
        const uint32_t record = 16 * components;
        for (Target& t : targets) {
            const DecompressionAttribute& r = *t.record;
            const uint32_t size = getRenderElementSize(r.renderType);
            uint8_t* out = output + first * stride + r.offset;
            const uint8_t* s = symbols;
            // Components are independent: each is written for the whole
            // round in turn.
            if (t.component < 0) {
                for (uint32_t c = 0; c < 3; ++c)
                    writeComponent(t.running[c], t.run, r, s + 16 * c, record, count, out + c * size, stride);
            } else {
                const uint32_t c = uint32_t(t.component);
                writeComponent(t.running[c], t.run, r, s + 16 * c, record, count, out, stride);
            }
        }
    }
};

// The coded lanes as tracks of about the same number of symbols a point,
// each lane whole on one track (most symbols first, each to the track with
// fewest), the longest track first. The tracks decode side by side, one
// symbol of each in turn, so that their chains of symbols overlap in the
// processor while each track's position stays in registers. Within a round
// a track decodes its lanes one after the other, each for all the round's
// points, so that it takes up another lane's position only a few times a
// round.
constexpr size_t kTracks = 3;

// One symbol: its model's tables and the byte of its lane's symbols it goes
// to.
struct TrackStep {
    ModelHead* head;   // a model's (the start of its tables) or a run's
    uint8_t* out;      // a run's first
};

// A stretch of a round in which the first `active` tracks decode side by
// side without changing lanes: `rows` rows of `active` steps, one per track.
// At its start a track may take up a new lane.
struct Stretch {
    size_t first = 0;
    uint32_t rows = 0;
    uint32_t active = 0;
    Lane* enter[kTracks] = {};
};

struct Schedule {
    std::vector<Lane*> lanes;
    std::vector<TrackStep> steps;
    std::vector<Stretch> stretches;
    // The round shape the steps were built for: its point count and whether
    // it ends the node.
    uint32_t count = 0;
    bool tail = false;

    explicit Schedule(std::vector<Lane*> lanes) : lanes(std::move(lanes)) {}

    // The steps of a lane for the round of count points from first (the
    // stored order swaps pairs, all but an odd last point).
    static void laneSteps(Lane& lane, uint64_t first, uint32_t count, uint64_t pointCount,
                          std::vector<TrackStep>& out)
    {
        out.clear();
        const uint32_t record = 16 * lane.components;
        for (uint32_t q = 0; q < count; ++q) {
            const uint32_t row = uint32_t(storedPosition(first + q, pointCount) - first);
            uint8_t* const symbols = lane.symbols + row * record;
            for (uint32_t j = 0; j < lane.perPoint; ++j) {
                if (lane.run.count && j == lane.runFirst) {
                    out.push_back({&lane.run.head, symbols + lane.place[j]});
                    j += lane.run.count - 1;
                } else {
                    out.push_back({&lane.models[j]->smallTables()->head, symbols + lane.place[j]});
                }
            }
        }
    }

    // The steps of the round of count points from first; again when a
    // lane's run changed. The lanes (most steps first) fill the tracks one
    // after the other up to the same length (the longest lane's, or an equal
    // share of all steps), so that the tracks decode side by side to the
    // round's end: a lane that does not fit the rest of a track decodes its
    // first steps at the start of the next track and its last ones at the
    // end of this one, which it reaches only after them (no lane is longer
    // than a track).
    void build(uint64_t first, uint32_t count, uint64_t pointCount, bool runsChanged)
    {
        // Only the last round can hold an odd last point.
        const bool tail = first + count > (pointCount & ~uint64_t(1));
        if (count == this->count && tail == this->tail && !stretches.empty() && !runsChanged)
            return;
        this->count = count;
        this->tail = tail;
        std::vector<Lane*> byLength = lanes;
        std::stable_sort(byLength.begin(), byLength.end(), [](const Lane* x, const Lane* y) {
            return x->stepsPerPoint > y->stepsPerPoint;
        });
        size_t total = 0, longest = 0;
        for (const Lane* lane : byLength) {
            total += size_t(lane->stepsPerPoint) * count;
            longest = std::max(longest, size_t(lane->stepsPerPoint) * count);
        }
        const size_t length = std::max(longest, (total + kTracks - 1) / kTracks);
        std::vector<TrackStep> track[kTracks];
        // Where each lane (or its piece) starts on its track.
        std::vector<std::pair<size_t, Lane*>> starts[kTracks];
        std::vector<TrackStep> own;
        size_t t = 0;
        for (Lane* lane : byLength) {
            laneSteps(*lane, first, count, pointCount, own);
            if (own.empty())
                continue;
            if (track[t].size() == length)
                ++t;
            const size_t room = length - track[t].size();
            size_t from = own.size();
            if (own.size() > room) {
                // The last steps end this track, the first open the next.
                from = own.size() - room;
                starts[t].emplace_back(track[t].size(), lane);
                track[t].insert(track[t].end(), own.begin() + std::ptrdiff_t(from), own.end());
                ++t;
            }
            starts[t].emplace_back(track[t].size(), lane);
            track[t].insert(track[t].end(), own.begin(), own.begin() + std::ptrdiff_t(from));
        }
        std::vector<size_t> bounds;
        for (size_t t = 0; t < kTracks; ++t) {
            for (const auto& start : starts[t])
                bounds.push_back(start.first);
            bounds.push_back(track[t].size());
        }
        std::sort(bounds.begin(), bounds.end());
        bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
        steps.clear();
        stretches.clear();
        size_t next[kTracks] = {};
        for (size_t k = 0; k + 1 < bounds.size(); ++k) {
            const size_t at = bounds[k], end = bounds[k + 1];
            Stretch s;
            s.first = steps.size();
            s.rows = uint32_t(end - at);
            for (size_t t = 0; t < kTracks; ++t) {
                if (track[t].size() > at)
                    s.active = uint32_t(t + 1);
                if (next[t] < starts[t].size() && starts[t][next[t]].first == at)
                    s.enter[t] = starts[t][next[t]++].second;
            }
            for (size_t i = at; i < end; ++i)
                for (size_t t = 0; t < s.active; ++t)
                    steps.push_back(track[t][i]);
            stretches.push_back(s);
        }
    }
};

// One symbol of a track; the model's adaptation beyond the count is the
// caller's (see Lane::advance).
template <bool Checked, class Other>
inline __attribute__((always_inline)) void decodeModelStep(ModelHead& head, uint8_t* out, ArithmeticCursor& cursor,
                                                           Other&& other)
{
    SmallModelTables& m = reinterpret_cast<SmallModelTables&>(head);
    decodeSmallSymbolThen<Checked>(
        cursor, head,
        [&](uint32_t s, auto zero) {
            // Symbol 0 of a model that expects it leaves its byte as the
            // round's clearing left it (see Lane::clearSymbols).
            if constexpr (decltype(zero)::value) {
                ++m.counts[0];
            } else {
                *out = static_cast<uint8_t>(s);
                ++m.counts[size_t(s)];
            }
        },
        std::forward<Other>(other));
}

// A run that missed, or whose length falls to where it is renormalised,
// symbol by symbol from its start. Apart from the rows, which would
// otherwise keep fewer of the tracks' positions in registers; the position
// goes in and comes back in registers (value and length in one word), so
// that the rows need not hold it in memory for the call.
struct RunCursor {
    uint64_t valueLength;   // value in the low half
    const uint8_t* read;
};

template <bool Checked>
__attribute__((noinline, cold)) RunCursor decodeRunBySymbols(ZeroRun& run, uint8_t* out, uint64_t valueLength,
                                                             const uint8_t* read, const uint8_t* end)
{
    ArithmeticCursor cursor{uint32_t(valueLength), uint32_t(valueLength >> 32), read, end};
    constexpr uint32_t kLengthShift = 15;
    constexpr uint32_t kMinLength = 1u << 24;
    for (uint32_t i = 0; i < run.count; ++i) {
        SmallModelTables& m = *run.tables[i];
        const uint32_t zeroEnd = (cursor.length >> kLengthShift) * run.zeroEnd[i];
        if (cursor.value < zeroEnd) {
            cursor.length = zeroEnd;
            if (cursor.length < kMinLength)
                renormalise<Checked>(cursor);
            ++m.counts[0];
        } else {
            decodeModelStep<Checked>(m.head, out + i, cursor, NoOtherSteps());
        }
    }
    return {cursor.value | uint64_t(cursor.length) << 32, cursor.read};
}

// A lane's run of symbols (see ZeroRun).
template <bool Checked>
inline __attribute__((always_inline)) void decodeRunStep(ZeroRun& run, uint8_t* out, uint32_t& value,
                                                        uint32_t& length, const uint8_t*& read, const uint8_t* end)
{
    constexpr uint32_t kLengthShift = 15;
    constexpr uint32_t kMinLength = 1u << 24;
    const uint32_t count = run.count;
    // Entered at the run's first model, as the run's length chooses.
    uint32_t runLength = length;
    const uint32_t* const zero = run.zeroEnd + count;
    if (count > 12)
        __builtin_unreachable();
    switch (count) {
#define KVTR_ZERO_RUN_SYMBOL(k)                                                                                        \
    case k:                                                                                                            \
        runLength = (runLength >> kLengthShift) * zero[-k];                                                            \
        [[fallthrough]];
        KVTR_ZERO_RUN_SYMBOL(12)
        KVTR_ZERO_RUN_SYMBOL(11)
        KVTR_ZERO_RUN_SYMBOL(10)
        KVTR_ZERO_RUN_SYMBOL(9)
        KVTR_ZERO_RUN_SYMBOL(8)
        KVTR_ZERO_RUN_SYMBOL(7)
        KVTR_ZERO_RUN_SYMBOL(6)
        KVTR_ZERO_RUN_SYMBOL(5)
        KVTR_ZERO_RUN_SYMBOL(4)
        KVTR_ZERO_RUN_SYMBOL(3)
        KVTR_ZERO_RUN_SYMBOL(2)
        KVTR_ZERO_RUN_SYMBOL(1)
#undef KVTR_ZERO_RUN_SYMBOL
    default:
        break;
    }
    if (__builtin_expect(runLength >= kMinLength && value < runLength, 1)) {
        length = runLength;
        ++run.hits;
        return;
    }
    const RunCursor c = decodeRunBySymbols<Checked>(run, out, value | uint64_t(length) << 32, read, end);
    value = uint32_t(c.valueLength);
    length = uint32_t(c.valueLength >> 32);
    read = c.read;
}

template <bool Checked>
inline __attribute__((always_inline)) void decodeStep(const TrackStep& step, ArithmeticCursor& cursor)
{
    decodeModelStep<Checked>(*step.head, step.out, cursor, [&]() __attribute__((always_inline)) {
        decodeRunStep<Checked>(reinterpret_cast<ZeroRun&>(*step.head), step.out, cursor.value, cursor.length,
                               cursor.read, cursor.end);
    });
}

// Rows of one step per track, the first sizeof...(T) tracks side by side;
// no model's update falls due before the last row.
template <bool Checked, size_t... T>
inline __attribute__((always_inline)) void rowsOf(const TrackStep* p, uint32_t rows, ArithmeticCursor* cursor,
                                                  std::index_sequence<T...>)
{
    constexpr size_t kActive = sizeof...(T);
    ArithmeticCursor c[kActive] = {cursor[T]...};
    for (const TrackStep* const end = p + kActive * size_t(rows); p != end; p += kActive)
        (decodeStep<Checked>(p[T], c[T]), ...);
    ((cursor[T] = c[T]), ...);
}

// The rows kept apart from their callers and free of calls, so that the
// tracks' positions have the registers to themselves.
template <bool Checked, size_t... T>
__attribute__((noinline)) void decodeRows(const TrackStep* p, uint32_t rows, ArithmeticCursor* cursor,
                                          std::index_sequence<T...> tracks)
{
    rowsOf<Checked>(p, rows, cursor, tracks);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KVTR_ROWS_BMI 1
// One step of the unchecked rows on processors with the shifts, the
// leading-zero count and the byte-swapping load: decodeStep<false> in fewer
// instructions, which it must match symbol for symbol (decodeSmallSymbolThen
// stays the portable and the checked path, and the reference of this one).
// The track's value and length are the register variables v and l (the
// length zero-extended in its 64-bit register) and its read position lies
// in memory, which only renormalisation reads. The kinds are tested in the
// order of their frequency, the runs having taken most models that expect
// 0 (the search, two symbols, a run, a zero-likely model, a likely symbol),
// and the search runs on into renormalisation without a jump. The search's
// interval ends at the smaller of its end's product and the whole length
// (the bound behind the last symbol lies above every distribution value);
// renormalisation shifts the value and the next code bytes as one 64-bit
// word. A run step leaves with the zero flag set for decodeRunStep; every
// other path leaves it clear (a comparison above, or the read position
// advanced, never null).
// A macro: a register variable holds its register only where it is an
// operand of the asm statement itself.
#define KVTR_DECODE_STEP_BMI(v, l)                                                                                     \
    asm volatile(/* The model, the step and the kind. */                                                               \
                 "movq %c[at](%[p]), %[m]\n\t"                                                                         \
                 "movl %k[length], %k[step]\n\t"                                                                       \
                 "shrl $15, %k[step]\n\t"                                                                              \
                 "cmpb %[search], (%[m])\n\t"                                                                          \
                 "je 3f\n\t"                                                                                           \
                 "cmpb %[twoSymbols], (%[m])\n\t"                                                                      \
                 "jne 1f\n\t"                                                                                          \
                 /* Two symbols: selects, as the code decides. */                                                      \
                 "movzwl %c[dist]+2(%[m]), %k[h]\n\t"                                                                  \
                 "imull %k[step], %k[h]\n\t"                                                                           \
                 "xorl %%edx, %%edx\n\t"                                                                               \
                 "xorl %k[k], %k[k]\n\t"                                                                               \
                 "cmpl %k[h], %k[value]\n\t"                                                                           \
                 "cmovael %k[h], %%edx\n\t"                                                                            \
                 "cmovbl %k[h], %k[length]\n\t"                                                                        \
                 "setae %b[k]\n\t"                                                                                     \
                 "subl %%edx, %k[length]\n\t"                                                                          \
                 "subl %%edx, %k[value]\n\t"                                                                           \
                 "movq %c[at]+8(%[p]), %[t]\n\t"                                                                       \
                 "movb %b[k], (%[t])\n\t"                                                                              \
                 "addw $1, %c[counts](%[m],%[k],2)\n\t"                                                                \
                 "jmp 8f\n"                                                                                            \
                 "1:\n\t"                                                                                              \
                 "cmpb %[run], (%[m])\n\t"                                                                             \
                 "je 9f\n\t"                                                                                           \
                 "cmpb %[zeroLikely], (%[m])\n\t"                                                                      \
                 "jne 2f\n\t"                                                                                          \
                 /* Zero-likely: symbol 0 by one product. */                                                           \
                 "movzwl %c[dist]+2(%[m]), %k[h]\n\t"                                                                  \
                 "imull %k[step], %k[h]\n\t"                                                                           \
                 "cmpl %k[h], %k[value]\n\t"                                                                           \
                 "jae 3f\n\t"                                                                                          \
                 "movl %k[h], %k[length]\n\t"                                                                          \
                 "addw $1, %c[counts](%[m])\n\t"                                                                       \
                 "cmpl $0xFFFFFF, %k[length]\n\t"                                                                      \
                 "ja 9f\n\t"                                                                                           \
                 "jmp 8f\n"                                                                                            \
                 "2:\n\t"                                                                                              \
                 /* A likely symbol other than 0: its interval by two products. */                                     \
                 "movzbl %c[likely](%[m]), %k[k]\n\t"                                                                  \
                 "movzwl %c[dist](%[m],%[k],2), %%edx\n\t"                                                             \
                 "movzwl %c[dist]+2(%[m],%[k],2), %k[h]\n\t"                                                           \
                 "imulq %[step], %[h]\n\t"                                                                             \
                 "imull %k[step], %%edx\n\t"                                                                           \
                 "cmpq %[length], %[h]\n\t"                                                                            \
                 "cmovaq %[length], %[h]\n\t"                                                                          \
                 "subl %%edx, %k[h]\n\t"                                                                               \
                 "movl %k[value], %k[t]\n\t"                                                                           \
                 "subl %%edx, %k[t]\n\t"                                                                               \
                 "cmpl %k[h], %k[t]\n\t"                                                                               \
                 "jae 3f\n\t"                                                                                          \
                 "movl %k[t], %k[value]\n\t"                                                                           \
                 "movl %k[h], %k[length]\n\t"                                                                          \
                 "movq %c[at]+8(%[p]), %[t]\n\t"                                                                       \
                 "movb %b[k], (%[t])\n\t"                                                                              \
                 "addw $1, %c[counts](%[m],%[k],2)\n\t"                                                                \
                 "cmpl $0xFFFFFF, %k[length]\n\t"                                                                      \
                 "ja 9f\n\t"                                                                                           \
                 "jmp 8f\n"                                                                                            \
                 /* Bisection of the slot [k, k + t]. */                                                               \
                 "6:\n\t"                                                                                              \
                 "leaq 1(%[k],%[t]), %[t]\n"                                                                           \
                 "7:\n\t"                                                                                              \
                 "leaq (%[k],%[t]), %[h]\n\t"                                                                          \
                 "shrq $1, %[h]\n\t"                                                                                   \
                 "movzwl %c[dist](%[m],%[h],2), %%edx\n\t"                                                             \
                 "cmpl %%eax, %%edx\n\t"                                                                               \
                 "cmovaq %[h], %[t]\n\t"                                                                               \
                 "cmovbeq %[h], %[k]\n\t"                                                                              \
                 "leaq 1(%[k]), %[h]\n\t"                                                                              \
                 "cmpq %[t], %[h]\n\t"                                                                                 \
                 "jb 7b\n\t"                                                                                           \
                 "movzwl %c[dist](%[m],%[k],2), %%edx\n\t"                                                             \
                 "movzwl %c[dist]+2(%[m],%[k],2), %k[h]\n\t"                                                           \
                 "jmp 5f\n"                                                                                            \
                 /* The search: one division, one lookup, the pair of */                                               \
                 /* neighbours by a select, a wider slot by bisection. */                                              \
                 "3:\n\t"                                                                                              \
                 "movl %k[value], %%eax\n\t"                                                                           \
                 "xorl %%edx, %%edx\n\t"                                                                               \
                 "divl %k[step]\n\t"                                                                                   \
                 "movzbl %c[shift](%[m]), %k[t]\n\t"                                                                   \
                 "shrxl %k[t], %%eax, %k[t]\n\t"                                                                       \
                 "movzbl %c[lookup](%[m],%[t]), %k[k]\n\t"                                                             \
                 "movzbl %c[lookup]+1(%[m],%[t]), %k[t]\n\t"                                                           \
                 "subl %k[k], %k[t]\n\t"                                                                               \
                 "cmpl $1, %k[t]\n\t"                                                                                  \
                 "ja 6b\n\t"                                                                                           \
                 "movzwl %c[dist](%[m],%[k],2), %%edx\n\t"                                                             \
                 "movzwl %c[dist]+2(%[m],%[k],2), %k[h]\n\t"                                                           \
                 "movzwl %c[dist]+4(%[m],%[k],2), %k[t]\n\t"                                                           \
                 "cmpl %k[h], %%eax\n\t"                                                                               \
                 "cmovaeq %[h], %%rdx\n\t"                                                                             \
                 "cmovaeq %[t], %[h]\n\t"                                                                              \
                 "sbbq $-1, %[k]\n"                                                                                    \
                 /* The symbol k of [low, high) = [rdx, h). */                                                         \
                 "5:\n\t"                                                                                              \
                 "imulq %[step], %[h]\n\t"                                                                             \
                 "imull %k[step], %%edx\n\t"                                                                           \
                 "cmpq %[length], %[h]\n\t"                                                                            \
                 "cmovbq %[h], %[length]\n\t"                                                                          \
                 "subl %%edx, %k[length]\n\t"                                                                          \
                 "subl %%edx, %k[value]\n\t"                                                                           \
                 "movq %c[at]+8(%[p]), %[t]\n\t"                                                                       \
                 "movb %b[k], (%[t])\n\t"                                                                              \
                 "addw $1, %c[counts](%[m],%[k],2)\n"                                                                  \
                 /* Renormalisation. */                                                                                \
                 "8:\n\t"                                                                                              \
                 "lzcntl %k[length], %k[t]\n\t"                                                                        \
                 "andl $24, %k[t]\n\t"                                                                                 \
                 "movq %[read], %[h]\n\t"                                                                              \
                 "movbel 1(%[h]), %%edx\n\t"                                                                           \
                 "shlq $32, %q[value]\n\t"                                                                             \
                 "orq %%rdx, %q[value]\n\t"                                                                            \
                 "shlxq %[t], %q[value], %q[value]\n\t"                                                                \
                 "shrq $32, %q[value]\n\t"                                                                             \
                 "shlxl %k[t], %k[length], %k[length]\n\t"                                                             \
                 "shrl $3, %k[t]\n\t"                                                                                  \
                 "addq %[t], %[read]\n"                                                                                \
                 "9:"                                                                                                  \
                 : [value] "+r"(v), [length] "+r"(l), [read] "+m"(read), [m] "=&r"(m), [step] "=&r"(step),             \
                   [t] "=&r"(t), [k] "=&r"(k), [h] "=&r"(h), "=@ccz"(run)                                              \
                 : [p] "r"(p), [at] "i"(At * sizeof(TrackStep)),                                                       \
                   [dist] "i"(offsetof(SmallModelTables, distribution)),                                               \
                   [counts] "i"(offsetof(SmallModelTables, counts)), [lookup] "i"(offsetof(SmallModelTables, lookup)), \
                   [shift] "i"(offsetof(SmallModelTables, head.lookupShift)),                                          \
                   [likely] "i"(offsetof(SmallModelTables, head.likelySymbol)), [search] "i"(kSearchModel),            \
                   [zeroLikely] "i"(kZeroLikelyModel), [twoSymbols] "i"(kTwoSymbolModel), [run] "i"(kZeroRunStep)      \
                 : "rax", "rdx", "memory")

// At: the track, whose step is p[At]; each track's value and length in
// registers of their own, so that the rows keep them there from step to
// step.
template <size_t At>
inline __attribute__((always_inline)) void decodeStepBmi(const TrackStep* p, uint32_t& value, uint64_t& length,
                                                         const uint8_t*& read)
{
    static_assert(At < kTracks, "a register pair per track");
    uint64_t m, step, t, k, h;
    bool run;
    if constexpr (At == 0) {
        register uint32_t v asm("r8") = value;
        register uint64_t l asm("r9") = length;
        KVTR_DECODE_STEP_BMI(v, l);
        value = v;
        length = l;
    } else if constexpr (At == 1) {
        register uint32_t v asm("r10") = value;
        register uint64_t l asm("r11") = length;
        KVTR_DECODE_STEP_BMI(v, l);
        value = v;
        length = l;
    } else {
        register uint32_t v asm("r12") = value;
        register uint64_t l asm("r13") = length;
        KVTR_DECODE_STEP_BMI(v, l);
        value = v;
        length = l;
    }
    if (run) {
        uint32_t runLength = uint32_t(length);
        // Unchecked: the end of the code is never read.
        decodeRunStep<false>(*reinterpret_cast<ZeroRun*>(m), p[At].out, value, runLength, read, nullptr);
        length = runLength;
    }
}
#undef KVTR_DECODE_STEP_BMI

// The unchecked rows by decodeStepBmi.
template <size_t... T>
__attribute__((noinline, target("bmi2,lzcnt,movbe"))) void decodeRowsBmi(const TrackStep* p, uint32_t rows,
                                                                        ArithmeticCursor* cursor,
                                                                        std::index_sequence<T...>)
{
    constexpr size_t kActive = sizeof...(T);
    uint32_t value[kActive] = {cursor[T].value...};
    uint64_t length[kActive] = {cursor[T].length...};
    const uint8_t* read[kActive] = {cursor[T].read...};
    for (const TrackStep* const end = p + kActive * size_t(rows); p != end; p += kActive)
        (decodeStepBmi<T>(p, value[T], length[T], read[T]), ...);
    ((cursor[T].value = value[T], cursor[T].length = uint32_t(length[T]), cursor[T].read = read[T]), ...);
}

bool processorHasBmi()
{
    static const bool has = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        // Leading-zero count: extended leaf, ECX bit 5; byte-swapping load:
        // leaf 1, ECX bit 22.
        if (!__get_cpuid(0x80000001u, &a, &b, &c, &d) || !(c & (1u << 5)))
            return false;
        if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & (1u << 22)))
            return false;
        return __builtin_cpu_supports("bmi2") != 0;
    }();
    return has;
}
#endif

template <bool Checked, size_t Active>
void decodeRowsOf(uint32_t active, bool bmi, const TrackStep* p, uint32_t rows, ArithmeticCursor* cursor)
{
    if (active == Active) {
#ifdef KVTR_ROWS_BMI
        if (!Checked && bmi)
            return decodeRowsBmi(p, rows, cursor, std::make_index_sequence<Active>());
#else
        (void)bmi;
#endif
        return decodeRows<Checked>(p, rows, cursor, std::make_index_sequence<Active>());
    }
    if constexpr (Active > 1)
        decodeRowsOf<Checked, Active - 1>(active, bmi, p, rows, cursor);
}

// The symbols of one round as the schedule lays them out.
template <bool Checked>
void decodeRound(const Schedule& schedule)
{
#ifdef KVTR_ROWS_BMI
    const bool bmi = processorExtensionsAllowed() && processorHasBmi();
#else
    const bool bmi = false;
#endif
    ArithmeticCursor cursor[kTracks];
    Lane* held[kTracks] = {};
    for (const Stretch& s : schedule.stretches) {
        // A track leaves its lane where it takes up another or ends; every
        // lane left is kept before any is taken up, as a lane may go on on
        // another track in the same row.
        for (size_t t = 0; t < kTracks; ++t)
            if (held[t] && (s.enter[t] || t >= s.active)) {
                held[t]->cursor = cursor[t];
                held[t] = nullptr;
            }
        for (size_t t = 0; t < kTracks; ++t)
            if (s.enter[t]) {
                held[t] = s.enter[t];
                cursor[t] = held[t]->cursor;
            }
        const TrackStep* p = schedule.steps.data() + s.first;
        // Rows up to the first after which a model's update is due (its
        // next symbol lies a row further on at the earliest), then the
        // updates.
        for (uint32_t left = s.rows; left > 0;) {
            uint64_t rows = left;
            for (size_t t = 0; t < s.active; ++t)
                rows = std::min(rows, held[t]->stepsBeforeUpdate());
            decodeRowsOf<Checked, kTracks>(s.active, bmi, p, uint32_t(rows), cursor);
            p += size_t(rows) * s.active;
            left -= uint32_t(rows);
            for (size_t t = 0; t < s.active; ++t)
                held[t]->advance(rows);
        }
    }
    for (size_t t = 0; t < kTracks; ++t)
        if (held[t])
            held[t]->cursor = cursor[t];
}

// True when every coded lane has more than four bytes of code behind the
// points [first, first + count) however they decode (two bytes a symbol at
// most), so that their symbols need no test for the end of the code, and
// its code value lies below its length (always so for sound code, see
// decodeSmallSymbol).
bool codeAhead(const std::vector<Lane*>& lanes, uint32_t count)
{
    for (const Lane* lane : lanes)
        if (lane->cursor.end - lane->cursor.read <= 4 + 2 * std::ptrdiff_t(count) * std::ptrdiff_t(lane->perPoint) ||
            lane->cursor.value >= lane->cursor.length)
            return false;
    return true;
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

// The rounds of a set of lanes: the coded ones decoded, all of them written.
// With a stop flag, the rounds end early once it is raised; `round` follows
// the first point of the round being decoded.
void decodeRounds(const std::vector<Lane*>& coded, const std::vector<Lane*>& lanes, uint64_t points, uint32_t stride,
                  uint8_t* output, const std::atomic<bool>* stop, uint64_t* round)
{
    Schedule schedule(coded);
    for (uint64_t at = 0; at < points; at += kRoundPoints) {
        if (stop && stop->load(std::memory_order_relaxed))
            return;
        if (round)
            *round = at;
        const uint32_t count = uint32_t(std::min<uint64_t>(kRoundPoints, points - at));
        bool runsChanged = false;
        for (Lane* lane : coded)
            runsChanged = lane->chooseRun() || runsChanged;
        schedule.build(at, count, points, runsChanged);
        for (Lane* lane : coded)
            lane->clearSymbols(count);
        if (codeAhead(coded, count))
            decodeRound<false>(schedule);
        else
            decodeRound<true>(schedule);
        for (Lane* lane : lanes)
            lane->write(at, count, output, stride);
    }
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
