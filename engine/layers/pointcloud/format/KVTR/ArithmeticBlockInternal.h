#pragma once

// What the files of the arithmetic-coded block share: a stream's lane (its
// models, its place in the code, its round of symbols and the elements it
// feeds) and the steps one file gives another. Not for callers outside the
// block's decoder.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#include "KVTR/ArithmeticDecoder.h"
#include "KVTR/Attributes.h"
#include "KVTR/Morton.h"
#include "KVTR/StreamTypes.h"

namespace KVTR {

using namespace AttributeType;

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
void readRange(uint8_t type, const uint8_t* maxEntry, const uint8_t* minEntry, uint8_t range[12], uint64_t& minimum);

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
            valueF = valueF + (attributeBitsToF32(lo) + attributeBitsToF32(minimum));
            break;
        case F64:
            valueD = valueD + (attributeBitsToF64(lo) + attributeBitsToF64(minimum));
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

// The elements of one component for count points into the output (see
// ArithmeticBlockValues.cpp).
void writeComponent(Running& running, MortonRun& run, const DecompressionAttribute& record, const uint8_t* s,
                    uint32_t symbolRecord, uint32_t count, uint8_t* out, uint32_t stride);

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

// The rounds of a set of lanes: the coded ones decoded, all of them written.
// With a stop flag, the rounds end early once it is raised; `round` follows
// the first point of the round being decoded.
void decodeRounds(const std::vector<Lane*>& coded, const std::vector<Lane*>& lanes, uint64_t points, uint32_t stride,
                  uint8_t* output, const std::atomic<bool>* stop, uint64_t* round);

} // namespace KVTR
