#pragma once

// The vocabulary of point attributes: role codes (what an attribute means),
// data type codes (how its elements are stored), their names in both
// directions, and the attribute specification stored in tree files ("SPCA")
// and node headers.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace KVTR {

namespace AttributeType {
enum : uint8_t {
    U8 = 0,
    U16 = 1,
    U32 = 2,
    U64 = 3,
    I8 = 4,
    I16 = 5,
    I32 = 6,
    I64 = 7,
    F32 = 8,
    F64 = 9,
    M96 = 10,
    M192 = 11,
};
}

// The value an F32 element's stored bits hold (its low four bytes), and an
// F64 element's.
inline float attributeBitsToF32(uint64_t v)
{
    const uint32_t bits = static_cast<uint32_t>(v);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

inline double attributeBitsToF64(uint64_t v)
{
    double d;
    std::memcpy(&d, &v, 8);
    return d;
}

namespace AttributeRole {
enum : uint8_t {
    POSITION = 0,
    X = 1,
    Y = 2,
    Z = 3,
    R = 4,
    G = 5,
    B = 6,
    NIR = 7,
    INTENSITY = 8,
    CLASSIFICATION = 9,
    RETURN = 10,
    TIMESTAMP = 11,
    CUSTOM = 100,
    INPUT_FILE_ID = 101,
    FILE_POINT_ID = 102,
};
}

struct AttributeSpec {
    uint8_t type = 0;
    uint8_t role = 0;
    std::string name;
};

using AttributeSpecList = std::vector<AttributeSpec>;

// Payload of the tree file's "SPCA" chunk.
struct AttributeSpecChunk {
    uint32_t version = 0;
    uint32_t attributeId = 0;
    uint32_t reserved = 0;
    AttributeSpecList attributes;
};

// Only the low 8 bits of the code count; unnamed roles give "".
std::string roleName(uint32_t code);
// "undefined" for every code above 11.
std::string typeName(uint32_t code);
// Bytes of one element; 0 for every code above 11.
uint32_t getElementSize(uint32_t code);
bool isMortonType(uint8_t type);

bool parseRoleName(const std::string& text, uint8_t& role);
bool parseTypeName(const std::string& text, uint8_t& type);

// One stored descriptor: type, role, 4 reserved bytes, u16 name length, name.
// Null when the bytes end early.
const uint8_t* readAttributeDescriptor(const uint8_t* position, const uint8_t* end, AttributeSpec& spec);
// Stored descriptors of a list, in the same form.
void appendAttributeDescriptor(std::vector<uint8_t>& out, const AttributeSpec& spec);

// Fills the chunk from the bytes behind the "SPCA" chunk header and returns
// the position behind the last descriptor; null when the payload ends early
// or names more descriptors than its bytes can hold.
const uint8_t* parseAttributeSpecChunk(const uint8_t* payload, const uint8_t* end, AttributeSpecChunk& chunk);

} // namespace KVTR
