// A tree file: "APRT" header, "SPCA" attributes and "APRR" hierarchy chunks.
#include <cstddef>
#include <cstdint>

#include "KVTR/Headers.h"
#include "KVTR/TreeHeader.h"
#include "KVTR/TreeHierarchy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const uint8_t* p = data;
    const uint8_t* end = data + size;
    KVTR::Tree tree;
    while (p && end - p >= 12) {
        KVTR::ChunkHeader chunk;
        const uint8_t* payload = KVTR::readChunkHeader(p, end, chunk);
        if (!payload || chunk.size < 12 || chunk.size > uint64_t(end - p))
            break;
        const uint8_t* chunkEnd = p + chunk.size;
        if (chunk.tag == KVTR::kTagTree) {
            if (!KVTR::parseTreeHeader(payload, chunkEnd, tree.header))
                break;
        } else if (chunk.tag == KVTR::kTagAttributes) {
            KVTR::AttributeSpecChunk spec;
            if (!KVTR::parseAttributeSpecChunk(payload, chunkEnd, spec))
                break;
        } else if (chunk.tag == KVTR::kTagHierarchy) {
            if (!KVTR::parseTreeHierarchy(payload, chunkEnd, tree))
                break;
            for (size_t l = 0; l < tree.levels.size(); ++l)
                for (const KVTR::TreeNode& node : tree.levels[l]) {
                    const uint64_t position[3] = {0, 0, 0};
                    double mn[3], mx[3];
                    KVTR::nodeWorldBox(tree, uint32_t(l), node, position, mn, mx);
                }
        }
        p = chunkEnd;
    }
    return 0;
}
