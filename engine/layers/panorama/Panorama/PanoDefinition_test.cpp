#include "Panorama/PanoDefinition.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" {
#include <lzma/LzmaEnc.h>
}

namespace {

void* panoEncAlloc(void*, size_t size)
{
    return size ? std::malloc(size) : nullptr;
}
void panoEncFree(void*, void* address)
{
    std::free(address);
}

std::string u32(uint32_t v)
{
    return std::string(reinterpret_cast<const char*>(&v), 4);
}

std::string zlibPayload(const std::string& text)
{
    uLongf length = compressBound(text.size());
    std::string out(length, '\0');
    compress(reinterpret_cast<Bytef*>(&out[0]), &length, reinterpret_cast<const Bytef*>(text.data()), text.size());
    out.resize(length);
    return out;
}

std::string lzmaPayload(const std::string& text)
{
    CLzmaEncProps props;
    LzmaEncProps_Init(&props);
    props.dictSize = 1 << 16;
    ISzAlloc alloc = {&panoEncAlloc, &panoEncFree};
    std::string out(text.size() + 1024, '\0');
    SizeT outLength = out.size();
    Byte encodedProps[LZMA_PROPS_SIZE];
    SizeT propsLength = LZMA_PROPS_SIZE;
    EXPECT_EQ(LzmaEncode(reinterpret_cast<Byte*>(&out[0]), &outLength, reinterpret_cast<const Byte*>(text.data()),
                         text.size(), &props, encodedProps, &propsLength, 0, nullptr, &alloc, &alloc),
              SZ_OK);
    std::string blob = "LZMA" + u32(static_cast<uint32_t>(propsLength));
    blob.append(reinterpret_cast<const char*>(encodedProps), propsLength);
    blob.append(out, 0, outLength);
    return blob;
}

std::string container(uint32_t textSize, const std::string& payload)
{
    return u32(textSize) + u32(static_cast<uint32_t>(payload.size())) + payload;
}

bool unwrap(const std::string& bytes, std::string& text, std::string& message)
{
    return Pano::unwrapZml(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), text, message);
}

const char* const kDefinition = R"(<?xml version="1.0"?>
<pano>
  <position><zone>32</zone><eastings>512345.5</eastings><northings>6543210.25</northings>
    <elevation>12.5</elevation><imageheading>90</imageheading></position>
  <zdata><far>150</far><near>2.5</near></zdata>
  <image>
    <t bmfile="0_0.jpg" side="0" level="0" xindex="0" yindex="0" startx="0" starty="0" width="180" height="180"
       bmwidth="256" bmheight="256">
      <t bmfile="1_0.jpg" side="0" level="1" xindex="0" yindex="0" startx="0" starty="0" width="90" height="90"
         bmwidth="256" bmheight="256" u="0.5"/>
    </t>
    <t bmfile="0_1.jpg" side="0" level="0" xindex="1" yindex="0" startx="180" starty="0" width="180" height="180"
       bmwidth="256" bmheight="256"/>
  </image>
</pano>)";

TEST(ZmlContainer, ZlibAndLzmaRoundTrip)
{
    const std::string text = kDefinition;
    for (const std::string& payload : {zlibPayload(text), lzmaPayload(text)}) {
        std::string out, message;
        ASSERT_TRUE(unwrap(container(static_cast<uint32_t>(text.size()), payload), out, message)) << message;
        EXPECT_EQ(out, text);
        Pano::PanoDefinition definition;
        ASSERT_TRUE(Pano::parseDefinition(out, definition, message)) << message;
        EXPECT_EQ(definition.zone, 32);
        EXPECT_FLOAT_EQ(definition.eastings, 512345.5f);
        EXPECT_FLOAT_EQ(definition.imageHeading, 90.0f);
        EXPECT_FLOAT_EQ(definition.far, 150.0f);
        EXPECT_FLOAT_EQ(definition.near, 2.5f);
        ASSERT_EQ(definition.roots.size(), 2u);
        ASSERT_EQ(definition.roots[0].children.size(), 1u);
        EXPECT_EQ(definition.roots[0].children[0].bmfile, "1_0.jpg");
        EXPECT_EQ(definition.roots[0].children[0].u, 0.5);
        EXPECT_EQ(definition.roots[0].children[0].v, 1.0);
        EXPECT_EQ(definition.roots[1].xindex, 1);
        EXPECT_EQ(definition.roots[1].startx, 180);
    }
}

TEST(ZmlContainer, RefusesTruncatedCorruptAndOversizedContainers)
{
    const std::string text = kDefinition;
    const std::string zlib = zlibPayload(text), lzma = lzmaPayload(text);
    const uint32_t size = static_cast<uint32_t>(text.size());
    struct Case {
        const char* what;
        std::string bytes;
        const char* message;
    };
    std::string corrupt = zlib;
    corrupt[corrupt.size() / 2] = static_cast<char>(corrupt[corrupt.size() / 2] ^ 0xFF);
    const Case cases[] = {
        {"three bytes", std::string("\x10\0\0", 3), "cannot read &uncompressedSize"},
        {"six bytes", u32(10) + "ab", "cannot read &compressedSize"},
        {"payload shorter than stated", container(size, zlib).substr(0, 8 + zlib.size() - 1), "shorter"},
        // Stated sizes that cut the stream itself short.
        {"truncated zlib", container(size, zlib.substr(0, zlib.size() / 2)), "does not decode"},
        {"truncated lzma", container(size, lzma.substr(0, lzma.size() / 2)), "does not decode"},
        {"corrupt zlib", container(size, corrupt), "does not decode"},
        {"lzma without properties", container(size, "LZMA" + u32(1000)), "does not decode"},
        {"over the size cap", container(static_cast<uint32_t>(Pano::kMaxDefinitionBytes + 1), zlib), "larger"},
        {"more text than the stream holds", container(size * 4000, zlib), "does not decode"},
    };
    for (const Case& c : cases) {
        std::string out = "stale", message;
        EXPECT_FALSE(unwrap(c.bytes, out, message)) << c.what;
        EXPECT_NE(message.find(c.message), std::string::npos) << c.what << ": " << message;
        EXPECT_TRUE(out.empty()) << c.what;
    }
    // A payload of four bytes or fewer is always zlib (here: not a stream).
    std::string out, message;
    EXPECT_FALSE(unwrap(container(4, "LZMA"), out, message));
}

TEST(ZmlContainer, AddressesNamingContainers)
{
    EXPECT_TRUE(Pano::isZmlAddress("http://host/img/42/config.zml"));
    EXPECT_TRUE(Pano::isZmlAddress("http://host/img/42/config.zml?session=1"));
    EXPECT_FALSE(Pano::isZmlAddress("http://host/img/42/config.xml"));
}

TEST(PanoDefinition, DefaultsAndRefusals)
{
    Pano::PanoDefinition definition;
    std::string message;
    // No "position": far and near stay, even with "zdata"; no heading means 180.
    ASSERT_TRUE(Pano::parseDefinition(
        "<p><zdata><far>1</far><near>1</near></zdata><image><a level=\"0\"/><b/></image></p>", definition, message))
        << message;
    EXPECT_FLOAT_EQ(definition.far, 200.0f);
    EXPECT_FLOAT_EQ(definition.near, 10.0f);
    EXPECT_FLOAT_EQ(definition.imageHeading, 180.0f);

    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"", "empty string"},
        {"<p><image><a/></image></p>", "1 root tiles"},
        {"<p><image><a/><b/><c/></image></p>", "3 root tiles"},
        {"<p><position/></p>", "no image"},
        {"<p><image><a/><b></image></p>", "malformed"},
    };
    for (const Case& c : cases) {
        Pano::PanoDefinition d;
        EXPECT_FALSE(Pano::parseDefinition(c.text, d, message)) << c.text;
        EXPECT_NE(message.find(c.message), std::string::npos) << c.text << ": " << message;
        EXPECT_TRUE(d.roots.empty());
    }
}

} // namespace
