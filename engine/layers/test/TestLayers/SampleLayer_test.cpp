// The sample line file as the sample layer's loader reads it.
#include "TestLayers/SampleLayer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Tarv/EngineLog.h"

namespace {

std::vector<std::string>* gSampleWarnings = nullptr;

void keepSampleWarning(int level, const char* text)
{
    if (gSampleWarnings && level == Tarv::LogWarning)
        gSampleWarnings->push_back(text);
}

std::vector<uint8_t> sampleFile(uint32_t count, size_t vertices, size_t trailing = 0)
{
    std::vector<uint8_t> bytes(4 + vertices * Sample::SampleData::kVertexBytes + trailing, 0);
    std::memcpy(bytes.data(), &count, 4);
    for (size_t i = 0; i < vertices; ++i) {
        const float x = static_cast<float>(i + 1);
        std::memcpy(bytes.data() + 4 + i * Sample::SampleData::kVertexBytes, &x, 4);
    }
    return bytes;
}

struct SampleReadCase {
    const char* what;
    std::vector<uint8_t> bytes;
    bool ok;
    size_t vertices;
    const char* warning;
};

TEST(SampleData, ReadsTheCountedVerticesAndRefusesShortFiles)
{
    // The log drops the messages' trailing line feed.
    const char* noCount = "Failed to read in stream, cannot read &nVerts.";
    const char* noVertex = "Failed to read in stream, cannot read &mCPUSideLineData[i].";
    const std::vector<SampleReadCase> cases = {
        {"only the count 0", sampleFile(0, 0), true, 0, nullptr},
        {"one segment", sampleFile(2, 2), true, 2, nullptr},
        {"trailing bytes are ignored", sampleFile(2, 2, 13), true, 2, nullptr},
        {"three announced, two there", sampleFile(3, 2), false, 0, noVertex},
        {"a huge count", sampleFile(0xFFFFFFFFu, 1), false, 0, noVertex},
        {"no count", {1, 2, 3}, false, 0, noCount},
        {"nothing", {}, false, 0, noCount},
    };
    for (const SampleReadCase& c : cases) {
        std::vector<std::string> warnings;
        gSampleWarnings = &warnings;
        Tarv::setLogCallback(keepSampleWarning);
        Sample::SampleData data;
        EXPECT_EQ(data.read(c.bytes.data(), c.bytes.size()), c.ok) << c.what;
        Tarv::setLogCallback(nullptr);
        gSampleWarnings = nullptr;
        EXPECT_EQ(data.lineVertices.size(), c.ok ? c.vertices * Sample::SampleData::kVertexBytes : 0u) << c.what;
        if (c.ok && c.vertices > 1) {
            float x = 0;
            std::memcpy(&x, data.lineVertices.data() + Sample::SampleData::kVertexBytes, 4);
            EXPECT_EQ(x, 2.0f) << c.what;
        }
        ASSERT_EQ(warnings.size(), c.warning ? 1u : 0u) << c.what;
        if (c.warning)
            EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << c.what << ": " << warnings[0];
    }
}

} // namespace
