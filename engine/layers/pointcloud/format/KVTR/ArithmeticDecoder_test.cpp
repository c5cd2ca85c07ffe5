#include "KVTR/ArithmeticDecoder.h"

#include <gtest/gtest.h>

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

} // namespace
