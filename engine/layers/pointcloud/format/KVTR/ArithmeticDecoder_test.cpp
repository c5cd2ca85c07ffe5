#include "KVTR/ArithmeticDecoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "KVTR/ErrorReport.h"
#include "KVTRTest/Encoder.h"

namespace {

using namespace KVTR;

// Runs f and returns the messages of the contract error it raised.
template <class F>
std::vector<std::string> contractError(F f)
{
    std::vector<std::string> lines;
    const ErrorSink previous = setErrorSink([&](int32_t, const std::string& text) { lines.push_back(text); });
    EXPECT_THROW(f(), ArithmeticCodingError);
    setErrorSink(previous);
    return lines;
}

std::string acMessage(const std::string& text)
{
    return "KVTR Error   -               KVTR::AC_Error()  : Arithmetic coding error: msg=" + text;
}

TEST(AdaptiveModel, TableSizesFollowTheAlphabet)
{
    struct {
        uint32_t symbols, slots, shift;
    } cases[] = {{2, 0, 0},    {16, 0, 0},    {17, 8, 12},   {32, 8, 12},   {33, 16, 11},
                 {256, 64, 9}, {257, 128, 8}, {1024, 256, 7}, {2048, 512, 6}};
    for (const auto& c : cases) {
        AdaptiveModel m;
        m.setAlphabet(c.symbols);
        EXPECT_EQ(m.tableSize(), c.slots) << c.symbols;
        EXPECT_EQ(m.tableShift(), c.shift) << c.symbols;
        EXPECT_EQ(m.updateCycle(), (c.symbols + 6) / 2);
    }
    for (uint32_t bad : {0u, 1u, 2049u}) {
        AdaptiveModel m;
        const auto lines = contractError([&] { m.setAlphabet(bad); });
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], acMessage("invalid number of data symbols"));
        EXPECT_EQ(lines[1], "KVTR Error   -               KVTR::AC_Error()  : Panic!");
    }
}

TEST(AdaptiveModel, UpdatesOnAGrowingCycleAndHalvesLargeCounts)
{
    AdaptiveModel m;
    m.setAlphabet(256);
    std::vector<uint32_t> cycles;
    for (int i = 0; i < 15; ++i) {
        cycles.push_back(m.updateCycle());
        for (uint32_t k = m.symbolsUntilUpdate(); k > 0; --k)
            m.countSymbol(7);
    }
    EXPECT_EQ(cycles, (std::vector<uint32_t>{131, 163, 203, 253, 316, 395, 493, 616, 770, 962, 1202, 1502, 1877,
                                             2096, 2096}));
    AdaptiveModel two;
    two.setAlphabet(2);
    std::vector<uint32_t> small;
    for (int i = 0; i < 17; ++i) {
        small.push_back(two.updateCycle());
        for (uint32_t k = two.symbolsUntilUpdate(); k > 0; --k)
            two.countSymbol(1);
    }
    EXPECT_EQ(small, (std::vector<uint32_t>{4, 5, 6, 7, 8, 10, 12, 15, 18, 22, 27, 33, 41, 51, 63, 64, 64}));

    // Once the total passes 2^15 every count is halved, rounding up.
    AdaptiveModel h;
    h.setAlphabet(4);
    for (int guard = 0; guard < 100000; ++guard) {
        const bool halvingNext = h.symbolsUntilUpdate() == 1 && h.totalCount() + h.updateCycle() > 32768;
        if (halvingNext) {
            h.counts()[1] = 4;
            const uint32_t before = h.counts()[2];
            h.countSymbol(2);
            EXPECT_EQ(h.counts()[0], 1u);
            EXPECT_EQ(h.counts()[1], 2u);
            EXPECT_EQ(h.counts()[2], (before + 2) / 2);
            EXPECT_EQ(h.totalCount(), 1u + 2u + (before + 2) / 2 + 1u);
            return;
        }
        h.countSymbol(2);
    }
    ADD_FAILURE() << "the counts were never halved";
}

TEST(ArithmeticDecoder, ContractViolationsAreReported)
{
    const std::vector<uint8_t> code(16, 0);
    {
        ArithmeticDecoder d;
        d.setBuffer(16, code.data());   // exactly 16 bytes are enough
        const auto lines = contractError([&] { d.setBuffer(15, code.data()); });
        EXPECT_EQ(lines[0], acMessage("invalid codec buffer size"));
    }
    {
        ArithmeticDecoder d;
        EXPECT_EQ(contractError([&] { d.startDecoder(); })[0], acMessage("no code buffer set"));
        EXPECT_EQ(contractError([&] { d.stopDecoder(); })[0], acMessage("invalid to stop decoder"));
        d.setBuffer(16, code.data());
        d.startDecoder();
        EXPECT_EQ(contractError([&] { d.startDecoder(); })[0], acMessage("cannot start decoder"));
        EXPECT_EQ(contractError([&] { d.setBuffer(16, code.data()); })[0],
                  acMessage("cannot set buffer while encoding or decoding"));
        d.stopDecoder();
        EXPECT_EQ(d.mode(), 0u);
    }
}

TEST(ArithmeticDecoder, DecodesWhatTheEncoderWroteForEveryTableKind)
{
    std::mt19937 rng(42);
    for (uint32_t symbols : {2u, 3u, 16u, 17u, 256u, 2048u}) {
        SCOPED_TRACE(symbols);
        // Skewed data: the models adapt, so the code must follow every update.
        std::vector<uint32_t> data(5000);
        for (uint32_t& s : data)
            s = (rng() % 4 == 0) ? rng() % symbols : std::min<uint32_t>(symbols - 1, rng() % 3);
        data.push_back(symbols - 1);   // the last symbol ends its interval at the unshifted length
        KVTRTest::ArithmeticEncoder encoder;
        AdaptiveModel em;
        em.setAlphabet(symbols);
        for (uint32_t s : data)
            encoder.encode(s, em);
        std::vector<uint8_t> code = encoder.finish();
        code.resize(std::max<size_t>(code.size(), 16));
        AdaptiveModel dm;
        dm.setAlphabet(symbols);
        ArithmeticDecoder decoder;
        decoder.setBuffer(uint32_t(code.size()), code.data());
        decoder.startDecoder();
        std::vector<uint32_t> decoded;
        for (size_t i = 0; i < data.size(); ++i)
            decoded.push_back(decoder.decode(dm));
        // Beyond the code the decoder goes on with zero bytes, inside its buffer.
        for (int i = 0; i < 100; ++i)
            EXPECT_LT(decoder.decode(dm), symbols);
        decoder.stopDecoder();
        EXPECT_EQ(decoded, data);
    }
}

// The decoding steps exactly as the format defines them, one model and one
// symbol at a time: a search table of tableSize + 2 entries for more than 16
// symbols, a bisection by products below.
struct FormatModel {
    uint32_t n = 0, total = 0, cycle = 0, until = 0, slots = 0, shift = 0;
    std::vector<uint32_t> distribution, counts, table;

    explicit FormatModel(uint32_t symbols) : n(symbols), distribution(symbols), counts(symbols, 1)
    {
        if (n > 16) {
            uint32_t bits = 3;
            while (n > (1u << (bits + 2)))
                ++bits;
            slots = 1u << bits;
            shift = 15 - bits;
            table.resize(slots + 2);
        }
        cycle = n;
        update();
        cycle = until = (n + 6) >> 1;
    }
    void update()
    {
        if ((total += cycle) > 32768) {
            total = 0;
            for (uint32_t& c : counts)
                total += (c = (c + 1) >> 1);
        }
        const uint32_t scale = 0x80000000u / total;
        uint32_t sum = 0, s = 0;
        for (uint32_t k = 0; k < n; ++k) {
            distribution[k] = (scale * sum) >> 16;
            sum += counts[k];
            if (slots) {
                const uint32_t w = distribution[k] >> shift;
                while (s < w)
                    table[++s] = k - 1;
            }
        }
        if (slots) {
            table[0] = 0;
            while (s <= slots)
                table[++s] = n - 1;
        }
        cycle = std::min((5 * cycle) >> 2, (n + 6) << 3);
        until = cycle;
    }
};

struct FormatDecoder {
    const uint8_t* code;
    uint32_t size, value, length = 0xFFFFFFFFu, read = 3;

    FormatDecoder(const std::vector<uint8_t>& bytes) : code(bytes.data()), size(uint32_t(bytes.size()))
    {
        value = uint32_t(code[0]) << 24 | uint32_t(code[1]) << 16 | uint32_t(code[2]) << 8 | code[3];
    }
    uint32_t decode(FormatModel& m)
    {
        uint32_t s = 0, x = 0, y = length;
        length >>= 15;
        if (m.slots) {
            const uint32_t dv = value / length;
            // Sound code stays inside the table; damaged code is held at its end.
            const uint32_t t = std::min(dv >> m.shift, m.slots);
            s = m.table[t];
            uint32_t top = m.table[t + 1] + 1;
            while (top > s + 1) {
                const uint32_t mid = (s + top) >> 1;
                if (m.distribution[mid] > dv)
                    top = mid;
                else
                    s = mid;
            }
            x = m.distribution[s] * length;
            if (s != m.n - 1)
                y = m.distribution[s + 1] * length;
        } else {
            uint32_t top = m.n, mid = m.n >> 1;
            do {
                const uint32_t z = length * m.distribution[mid];
                if (z > value) {
                    top = mid;
                    y = z;
                } else {
                    s = mid;
                    x = z;
                }
            } while ((mid = (s + top) >> 1) != s);
        }
        value -= x;
        length = y - x;
        while (length < (1u << 24)) {
            value <<= 8;
            if (read + 1 < size)
                value |= code[++read];
            length <<= 8;
        }
        ++m.counts[s];
        if (--m.until == 0)
            m.update();
        return s;
    }
};

// A block's update (distribution, halving, lookup) against the format's
// steps for every width of the vectors' last group, through several halvings
// of counts skewed to one symbol: each slot of the lookup must name the last
// symbol that starts below it, up to the two slots behind the last.
TEST(AdaptiveModel, BlockUpdatesFollowTheFormatsSteps)
{
    std::mt19937 rng(11);
    for (uint32_t symbols : {2u, 3u, 9u, 16u, 17u, 31u, 40u, 66u, 127u, 129u, 200u, 249u, 255u, 256u}) {
        SCOPED_TRACE(symbols);
        FormatModel reference(symbols);
        AdaptiveModel model;
        model.setAlphabet(symbols);
        SmallModelTables& block = *model.smallTables();
        const uint32_t shift = block.head.lookupShift, slots = (1u << 15) >> shift;
        uint32_t halvings = 0, lastTotal = 0;
        for (uint32_t update = 0; halvings < 3; ++update) {
            ASSERT_LT(update, 5000u);
            ASSERT_EQ(model.totalCount(), reference.total);
            for (uint32_t k = 0; k < symbols; ++k)
                ASSERT_EQ(block.distribution[k], reference.distribution[k]) << "symbol " << k;
            uint32_t below = 0;
            for (uint32_t t = 0; t <= slots + 2; ++t) {
                while (below + 1 < symbols && reference.distribution[below + 1] < (t << shift))
                    ++below;
                ASSERT_EQ(block.lookup[t], below) << "slot " << t;
            }
            halvings += reference.total < lastTotal;
            lastTotal = reference.total;
            const uint32_t common = symbols - 1 - update % symbols;
            for (uint32_t n = reference.until; n > 0; --n) {
                const uint32_t s = rng() % 8 ? common : rng() % symbols;
                ++reference.counts[s];
                model.countSymbol(s);
            }
            reference.update();
        }
    }
}

// The decoder's shortcuts (symbol 0 or another likely symbol by products,
// the finer lookup, two renormalisation bytes at once) must find the
// symbols the format's own steps find: on sound code of skewed and flat
// data, on damaged code and on random bytes, with several models taking
// turns as a stream's byte positions do, up to and past the end of the
// buffer. So must the steps through a small model's block, unchecked where
// the block decoder leaves the checks out.
TEST(ArithmeticDecoder, FindsTheSymbolsOfTheFormatsOwnSteps)
{
    std::mt19937 rng(7);
    const std::vector<uint32_t> alphabets = {2, 3, 16, 17, 33, 200, 256, 257, 1000, 2048};
    for (int trial = 0; trial < 12; ++trial) {
        SCOPED_TRACE(trial);
        // Three models in turn: a wide, a narrow and a random alphabet.
        const uint32_t sizes[3] = {256, alphabets[size_t(trial) % 3], alphabets[rng() % alphabets.size()]};
        std::vector<uint8_t> code;
        if (trial < 8) {
            KVTRTest::ArithmeticEncoder encoder;
            AdaptiveModel em[3];
            for (int m = 0; m < 3; ++m)
                em[m].setAlphabet(sizes[m]);
            // Mostly zeros (the high bytes of small differences), mostly a
            // middle or the last symbol, or flat.
            const uint32_t share = trial % 2 ? 97 : 20;
            for (int i = 0; i < 9000; ++i) {
                const int m = i % 3;
                const uint32_t common = trial % 4 == 1 ? sizes[m] / 2 : trial % 4 == 3 ? sizes[m] - 1 : 0;
                const uint32_t s = rng() % 100 < share ? common : rng() % sizes[m];
                encoder.encode(s, em[m]);
            }
            code = encoder.finish();
            if (trial >= 6)   // damaged from the middle on
                for (size_t i = code.size() / 2; i < code.size(); i += 3)
                    code[i] ^= uint8_t(rng());
        } else {
            code.resize(16 + rng() % 3000);
            for (uint8_t& b : code)
                b = trial == 11 ? 0xFF : uint8_t(rng());
        }
        code.resize(std::max<size_t>(code.size(), 16));
        FormatModel reference[3] = {FormatModel(sizes[0]), FormatModel(sizes[1]), FormatModel(sizes[2])};
        FormatDecoder expected(code);
        AdaptiveModel models[3], blocks[3];
        for (int m = 0; m < 3; ++m) {
            models[m].setAlphabet(sizes[m]);
            blocks[m].setAlphabet(sizes[m]);
        }
        ArithmeticDecoder decoder, blockDecoder;
        decoder.setBuffer(uint32_t(code.size()), code.data());
        decoder.startDecoder();
        blockDecoder.setBuffer(uint32_t(code.size()), code.data());
        blockDecoder.startDecoder();
        ArithmeticCursor cursor = blockDecoder.cursor();
        for (int i = 0; i < 12000; ++i) {
            const uint32_t want = expected.decode(reference[i % 3]);
            const uint32_t got = decoder.decode(models[i % 3]);
            ASSERT_EQ(got, want) << "symbol " << i << " of model " << sizes[i % 3];
            AdaptiveModel& block = blocks[i % 3];
            SmallModelTables* small = block.smallTables();
            if (!small) {
                ASSERT_EQ(decodeSymbol<false>(cursor, block), want);
                continue;
            }
            const bool unchecked = cursor.end - cursor.read > 4 && cursor.value < cursor.length;
            const uint32_t fromBlock =
                unchecked ? decodeSmallSymbol<false>(cursor, *small) : decodeSmallSymbol<true>(cursor, *small);
            ASSERT_EQ(fromBlock, want) << "symbol " << i << " of model " << sizes[i % 3] << " from its block";
            if (block.countDue(fromBlock))
                block.update();
        }
        decoder.stopDecoder();
        blockDecoder.setCursor(cursor);
        blockDecoder.stopDecoder();
    }
}

} // namespace
