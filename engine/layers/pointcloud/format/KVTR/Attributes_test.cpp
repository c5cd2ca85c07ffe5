#include "KVTR/Attributes.h"

#include <gtest/gtest.h>

#include "KVTR/ErrorReport.h"
#include "KVTRTest/Encoder.h"

namespace {

using namespace KVTR;

TEST(AttributeNames, RolesAndTypesBothWays)
{
    EXPECT_EQ(roleName(4), "R");
    EXPECT_EQ(roleName(18), "Xt");
    EXPECT_EQ(roleName(102), "FILE_POINT_ID");
    EXPECT_EQ(roleName(256 + 4), "R") << "only the low 8 bits count";
    for (uint32_t unnamed : {29u, 79u, 89u, 99u, 103u, 255u})
        EXPECT_EQ(roleName(unnamed), "") << unnamed;
    EXPECT_EQ(typeName(11), "M192");
    EXPECT_EQ(typeName(12), "undefined");
    EXPECT_EQ(typeName(200), "undefined");
    EXPECT_EQ(getElementSize(10), 12u);
    EXPECT_EQ(getElementSize(12), 0u);

    struct {
        const char* text;
        bool accepted;
        uint8_t role;
    } roles[] = {{"RED", true, 4},          {"R", true, 4},         {"XT", true, 18},
                 {"NORMALZ", true, 23},     {"GPS_TIMESTAMP", true, 11}, {"RETURN_NUMBER", true, 10},
                 {"I", true, 8},            {"Red", false, 0},      {"red", false, 0},
                 {"Normalx", false, 0},     {" RED", false, 0},     {"RED ", false, 0},
                 {"RGB", false, 0},         {"POSITIO", false, 0}};
    for (const auto& c : roles) {
        uint8_t role = 250;
        EXPECT_EQ(parseRoleName(c.text, role), c.accepted) << c.text;
        EXPECT_EQ(role, c.accepted ? c.role : 250) << c.text;
    }
    struct {
        const char* text;
        bool accepted;
        uint8_t type;
    } types[] = {{"F", true, 8}, {"D", true, 9}, {"M192", true, 11}, {"I8", true, 4},
                 {"f32", false, 0}, {"undefined", false, 0}, {"U", false, 0}};
    for (const auto& c : types) {
        uint8_t type = 250;
        EXPECT_EQ(parseTypeName(c.text, type), c.accepted) << c.text;
        EXPECT_EQ(type, c.accepted ? c.type : 250) << c.text;
    }
}

std::vector<uint8_t> specPayload(uint32_t version, const AttributeSpecList& list, uint32_t count)
{
    KVTRTest::ByteWriter w;
    w.put<uint32_t>(version).put<uint32_t>(77).put<uint32_t>(5).put<uint32_t>(count).attributes(list);
    return w.bytes;
}

TEST(AttributeSpecChunk, ParsesDescriptorsAndOldThreeCoordinatePositions)
{
    using namespace AttributeType;
    const AttributeSpecList list = {
        {M96, AttributeRole::POSITION, "POSITION"}, {U8, AttributeRole::R, ""}, {F64, AttributeRole::TIMESTAMP, "gps"}};
    std::vector<uint8_t> payload = specPayload(5, list, 3);
    AttributeSpecChunk chunk;
    const uint8_t* end = payload.data() + payload.size();
    EXPECT_EQ(parseAttributeSpecChunk(payload.data(), end, chunk), end);
    EXPECT_EQ(chunk.attributeId, 77u);
    ASSERT_EQ(chunk.attributes.size(), 3u);
    EXPECT_EQ(chunk.attributes[1].name, "");   // an empty name takes 8 bytes
    EXPECT_EQ(chunk.attributes[2].name, "gps");
    EXPECT_EQ(chunk.attributes[2].type, F64);

    const AttributeSpecList old = {{I32, AttributeRole::X, "x"},
                                   {I32, AttributeRole::Y, "y"},
                                   {I32, AttributeRole::Z, "z"},
                                   {U16, AttributeRole::INTENSITY, "intensity"}};
    payload = specPayload(3, old, 4);
    ASSERT_NE(parseAttributeSpecChunk(payload.data(), payload.data() + payload.size(), chunk), nullptr);
    ASSERT_EQ(chunk.attributes.size(), 2u);
    EXPECT_EQ(chunk.attributes[0].type, M96);
    EXPECT_EQ(chunk.attributes[0].role, AttributeRole::POSITION);
    EXPECT_EQ(chunk.attributes[0].name, "POSITION");
    EXPECT_EQ(chunk.attributes[1].name, "intensity");

    payload = specPayload(3, {old[0], old[1]}, 2);
    ASSERT_NE(parseAttributeSpecChunk(payload.data(), payload.data() + payload.size(), chunk), nullptr);
    EXPECT_TRUE(chunk.attributes.empty()) << "an old list without three coordinates has no position";

    // Counts and lengths beyond the payload.
    payload = specPayload(5, list, 0x40000000);
    EXPECT_EQ(parseAttributeSpecChunk(payload.data(), payload.data() + payload.size(), chunk), nullptr);
    payload = specPayload(5, list, 3);
    payload.resize(payload.size() - 1);
    EXPECT_EQ(parseAttributeSpecChunk(payload.data(), payload.data() + payload.size(), chunk), nullptr);
}

TEST(ErrorReport, FormatsPrefixAndMessageLikeTheFormat)
{
    std::vector<std::string> lines;
    const ErrorSink previous = setErrorSink([&](int32_t code, const std::string& text) {
        EXPECT_EQ(code, 0);
        lines.push_back(text);
    });
    reportError(3, kErrorPrefix, "KVTR::decompressNodeData()", "decompressNodeData : cannot configure.\n");
    reportError(3, kErrorPrefix, "0123456789abcdef", "%s", "");
    reportError(3, kErrorPrefix, "0123456789012345678901234567890", "x=%d", 5);
    const std::string longMessage(70000, 'm');
    reportError(3, kErrorPrefix, "f()", "%s", longMessage.c_str());
    setErrorSink(previous);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "KVTR Error   -     KVTR::decompressNodeData()  : decompressNodeData : cannot configure.");
    EXPECT_EQ(lines[1], "KVTR Error   -               0123456789abcdef  :");
    EXPECT_EQ(lines[2], "KVTR Error   - 012345678901234567890123456789  : x=5");
    EXPECT_EQ(lines[3].size(), 65535u);

    // Without a sink the text goes to the standard error stream, unchanged
    // and without a line break, so two reports share one line.
    testing::internal::CaptureStderr();
    reportError(3, kErrorPrefix, "a()", "one\n");
    reportError(3, kErrorPrefix, "b()", "two");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "KVTR Error   -                            a()  : one"
              "KVTR Error   -                            b()  : two");
}

} // namespace
