// Chunk, data-node and attribute-specification headers from outside files.
#include <cstddef>
#include <cstdint>

#include "KVTR/Attributes.h"
#include "KVTR/Headers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const uint8_t* end = data + size;
    KVTR::ChunkHeader chunk;
    const uint8_t* p = KVTR::readChunkHeader(data, end, chunk);
    if (!p)
        return 0;
    if (chunk.tag == KVTR::kTagAttributes) {
        KVTR::AttributeSpecChunk spec;
        KVTR::parseAttributeSpecChunk(p, end, spec);
    } else {
        KVTR::DataNodeHeader header;
        KVTR::parseDataNodeHeader(p, end, header);
    }
    return 0;
}
