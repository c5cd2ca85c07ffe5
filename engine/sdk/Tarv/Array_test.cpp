#include "Tarv/Array.h"

#include <gtest/gtest.h>

#include <cstring>

#include "Tarv/SdkTestSupport.h"

namespace {

using Tarv::Array;

TEST(ArrayTest, BufferSizesAndTheirUpperBound)
{
    struct Case {
        uint32_t type;
        uint32_t count;
        uint32_t size;
    };
    for (const Case& c : {Case{10, 5, 40}, Case{1, 0, 20}, Case{0, 268435454u, 4294967284u}, Case{11, 1000, 20},
                          Case{2, 3, 59}})
        EXPECT_EQ(Array::getBufferSize(c.type, c.count), c.size) << c.type << " x " << c.count;

    SdkTesting::LogRecorder log;
    EXPECT_EQ(Array::getBufferSize(0, 268435455u), 0u);
    EXPECT_TRUE(log.contains(3, "Tarv::Array::getBufferSize() - Tarv::Array buffer is larger than supported for unsigned integer"));
    Array::Header header;
    Array::writeHeader(header, 0, 268435455u, 1);
    EXPECT_EQ(header.bytes[4] | header.bytes[5] | header.bytes[6] | header.bytes[7], 0);
}

TEST(ArrayTest, ElementSizesAndLayouts)
{
    const uint32_t sizes[] = {16, 20, 13, 14, 16, 4, 2, 1, 2, 4, 4, 0, 0};
    for (uint32_t type = 0; type < 13; ++type)
        EXPECT_EQ(Array::getElementSize(type), sizes[type]) << type;
    Array::ElementLayout layout;
    ASSERT_TRUE(Array::getLayout(2, layout));
    ASSERT_EQ(layout.componentCount, 2);
    EXPECT_EQ(layout.components[0].type, 3);
    EXPECT_EQ(layout.components[0].count, 1);
    EXPECT_EQ(layout.components[1].type, 1);
    EXPECT_EQ(layout.components[1].count, 3);
    EXPECT_FALSE(Array::getLayout(11, layout));
    EXPECT_EQ(layout.componentCount, 0);
}

TEST(ArrayTest, WrittenBuffersReadBackAndDamagedOnesAreRefused)
{
    // Two elements of type 2 (13 bytes each, no padding between them).
    Array::Header header;
    Array::writeHeader(header, 2, 2, -7);
    std::vector<uint8_t> buffer(header.bytes, header.bytes + Array::kHeaderSize);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 4), "tvAr");
    for (uint8_t i = 0; i < 26; ++i)
        buffer.push_back(i);
    EXPECT_EQ(buffer[4] | buffer[5] << 8, 46);

    Array array;
    ASSERT_TRUE(Array::read(array, buffer.data(), buffer.size()));
    EXPECT_EQ(array.elementType, 2u);
    EXPECT_EQ(array.elementCount, 2u);
    EXPECT_EQ(array.userValue, -7);
    ASSERT_EQ(array.elements.size(), 26u);
    EXPECT_EQ(array.elements[13], 13);

    EXPECT_FALSE(Array::read(array, buffer.data(), 19));
    EXPECT_FALSE(Array::read(array, buffer.data(), buffer.size() - 1));  // one element byte short
    std::vector<uint8_t> wrongMagic = buffer;
    wrongMagic[3] = 'x';
    EXPECT_FALSE(Array::read(array, wrongMagic.data(), wrongMagic.size()));
    // A count whose elements overflow 32 bits is measured, not wrapped.
    std::vector<uint8_t> huge = buffer;
    huge[12] = huge[13] = huge[14] = huge[15] = 0xFF;
    EXPECT_FALSE(Array::read(array, huge.data(), huge.size()));
}

} // namespace
