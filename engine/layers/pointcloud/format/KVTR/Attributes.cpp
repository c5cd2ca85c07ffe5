#include "KVTR/Attributes.h"

#include "KVTR/ByteReader.h"

namespace KVTR {

namespace {

struct RoleEntry {
    uint8_t code;
    const char* name;
    const char* aliases[3];
};

// In code order: parsing takes the first whole-text match.
const RoleEntry kRoles[] = {
    {0, "POSITION", {}},
    {1, "X", {}},
    {2, "Y", {}},
    {3, "Z", {}},
    {4, "R", {"RED", "R"}},
    {5, "G", {"GREEN", "G"}},
    {6, "B", {"BLUE", "B"}},
    {7, "NIR", {}},
    {8, "INTENSITY", {"INTENSITY", "I"}},
    {9, "CLASSIFICATION", {"CLASSIFICATION", "C"}},
    {10, "RETURN", {"RETURN", "RETURN_NUMBER"}},
    {11, "TIMESTAMP", {"TIMESTAMP", "T", "GPS_TIMESTAMP"}},
    {12, "SCAN_ANGLE", {}},
    {13, "POINT_SOURCE_ID", {}},
    {14, "WAVE_PACKET_DESCRIPTOR_INDEX", {}},
    {15, "BYTE_OFFSET_TO_WAVEFORM_DATA", {}},
    {16, "WAVEFORM_PACKET_SIZE", {}},
    {17, "RETURN_POINT_WAVEFORM_LOCATION", {}},
    {18, "Xt", {"Xt", "XT"}},
    {19, "Yt", {"Yt", "YT"}},
    {20, "Zt", {"Zt", "ZT"}},
    {21, "NormalX", {"NormalX", "NORMALX"}},
    {22, "NormalY", {"NormalY", "NORMALY"}},
    {23, "NormalZ", {"NormalZ", "NORMALZ"}},
    {24, "SCAN_INDEX", {}},
    {25, "ELEVATION", {}},
    {26, "CORRECTION_X", {}},
    {27, "CORRECTION_Y", {}},
    {28, "CORRECTION_Z", {}},
    {80, "RNSE", {}},
    {81, "RNNR", {}},
    {82, "CSSE", {}},
    {83, "USER_DATA", {}},
    {84, "NUMBER_OF_RETURNS", {}},
    {85, "SCAN_DIRECTION", {}},
    {86, "SCANNER_CHANNEL", {}},
    {87, "EDGE_OF_FLIGHT_LINE", {}},
    {88, "CLASSIFICATION_FLAGS", {}},
    {100, "CUSTOM", {}},
    {101, "INPUT_FILE_ID", {}},
    {102, "FILE_POINT_ID", {}},
};

const char* const kTypeNames[] = {"U8", "U16", "U32", "U64", "I8", "I16", "I32", "I64", "F32", "F64", "M96", "M192"};
const uint32_t kTypeSizes[] = {1, 2, 4, 8, 1, 2, 4, 8, 4, 8, 12, 24};

} // namespace

std::string roleName(uint32_t code)
{
    const uint8_t c = static_cast<uint8_t>(code);
    for (const RoleEntry& e : kRoles)
        if (e.code == c)
            return e.name;
    return std::string();
}

std::string typeName(uint32_t code)
{
    const uint8_t c = static_cast<uint8_t>(code);
    return c < 12 ? kTypeNames[c] : "undefined";
}

uint32_t getElementSize(uint32_t code)
{
    return code < 12 ? kTypeSizes[code] : 0;
}

bool isMortonType(uint8_t type)
{
    return type == AttributeType::M96 || type == AttributeType::M192;
}

bool parseRoleName(const std::string& text, uint8_t& role)
{
    for (const RoleEntry& e : kRoles) {
        if (!e.aliases[0]) {
            if (text == e.name) {
                role = e.code;
                return true;
            }
            continue;
        }
        for (const char* alias : e.aliases)
            if (alias && text == alias) {
                role = e.code;
                return true;
            }
    }
    return false;
}

bool parseTypeName(const std::string& text, uint8_t& type)
{
    static const struct {
        const char* name;
        uint8_t code;
    } kNames[] = {{"U8", 0},  {"U16", 1}, {"U32", 2}, {"U64", 3}, {"I8", 4},  {"I16", 5},  {"I32", 6},
                  {"I64", 7}, {"F32", 8}, {"F64", 9}, {"F", 8},   {"D", 9},   {"M96", 10}, {"M192", 11}};
    for (const auto& n : kNames)
        if (text == n.name) {
            type = n.code;
            return true;
        }
    return false;
}

const uint8_t* readAttributeDescriptor(const uint8_t* position, const uint8_t* end, AttributeSpec& spec)
{
    ByteReader in(position, end);
    spec.type = in.get<uint8_t>();
    spec.role = in.get<uint8_t>();
    in.skip(4);
    in.readText16(spec.name);
    return in.position();
}

void appendAttributeDescriptor(std::vector<uint8_t>& out, const AttributeSpec& spec)
{
    out.push_back(spec.type);
    out.push_back(spec.role);
    out.insert(out.end(), 4, 0);
    const uint16_t n = static_cast<uint16_t>(spec.name.size());
    out.push_back(static_cast<uint8_t>(n));
    out.push_back(static_cast<uint8_t>(n >> 8));
    out.insert(out.end(), spec.name.begin(), spec.name.begin() + n);
}

const uint8_t* parseAttributeSpecChunk(const uint8_t* payload, const uint8_t* end, AttributeSpecChunk& chunk)
{
    ByteReader in(payload, end);
    in.read(chunk.version).read(chunk.attributeId).read(chunk.reserved);
    const uint32_t count = in.get<uint32_t>();
    chunk.attributes.clear();
    // Every descriptor takes at least 8 bytes: a larger count is a lie.
    if (!in.ok() || count > in.left() / 8)
        return nullptr;
    chunk.attributes.resize(count);
    const uint8_t* p = in.position();
    for (AttributeSpec& spec : chunk.attributes) {
        p = readAttributeDescriptor(p, end, spec);
        if (!p)
            return nullptr;
    }
    if (chunk.version < 4) {
        // Old files stored x, y and z apart: one Morton position replaces them.
        if (chunk.attributes.size() < 3) {
            chunk.attributes.clear();
            return p;
        }
        chunk.attributes.erase(chunk.attributes.begin(), chunk.attributes.begin() + 2);
        chunk.attributes[0] = AttributeSpec{AttributeType::M96, AttributeRole::POSITION, "POSITION"};
    }
    return p;
}

} // namespace KVTR
