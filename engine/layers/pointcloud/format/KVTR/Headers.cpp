#include "KVTR/Headers.h"

#include "KVTR/ByteReader.h"

namespace KVTR {

const uint8_t* readChunkHeader(const uint8_t* position, const uint8_t* end, ChunkHeader& header)
{
    ByteReader in(position, end);
    in.read(header.tag).read(header.size);
    return in.position();
}

const uint8_t* parseDataNodeHeader(const uint8_t* position, const uint8_t* end, DataNodeHeader& header)
{
    ByteReader in(position, end);
    in.read(header.version).read(header.reserved1).read(header.pointCount).read(header.dataSize);
    in.read(header.cellX).read(header.cellY).read(header.cellZ);
    for (double& s : header.scale)
        in.read(s);
    for (double& o : header.offset)
        o = header.version >= 8 ? in.get<double>() : 0.0;
    in.read(header.level).read(header.dataOffset);
    header.levelWord = header.version >= 9 ? in.get<uint32_t>() : 0;
    if (header.version >= 12) {
        for (uint64_t& b : header.boundsMin)
            in.read(b);
        for (uint64_t& b : header.boundsMax)
            in.read(b);
    } else {
        float bounds[7];
        for (float& f : bounds)
            in.read(f);
        for (int a = 0; a < 3; ++a) {
            const double inverse = 1.0 / header.scale[a];
            header.boundsMin[a] = static_cast<uint64_t>(truncateToInt64(double(bounds[a]) * inverse));
            header.boundsMax[a] = static_cast<uint64_t>(truncateToInt64(double(bounds[3 + a]) * inverse)) + 1;
        }
    }
    const uint32_t count = in.get<uint32_t>();
    header.attributes.clear();
    if (!in.ok())
        return nullptr;
    const size_t perAttribute = header.version >= 7 ? 8 : 1;
    if (count > in.left() / perAttribute)
        return nullptr;
    header.attributes.resize(count);
    const uint8_t* p = in.position();
    for (AttributeSpec& spec : header.attributes) {
        if (header.version >= 7) {
            p = readAttributeDescriptor(p, end, spec);
            if (!p)
                return nullptr;
        } else {
            spec.type = *p++;
            spec.role = AttributeRole::CUSTOM;
            spec.name.clear();
        }
    }
    return p;
}

} // namespace KVTR
