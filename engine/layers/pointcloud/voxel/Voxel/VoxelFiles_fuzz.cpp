// Voxel sub-tree blocks ("KVVB") and sub-tree lists ("KVVL") from outside files.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Voxel/VoxelFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Voxel::VoxelBlockHeader header;
    std::vector<Voxel::VoxelNode> nodes;
    Voxel::ColourTable colours;
    Voxel::parseHierarchyBlock(data, data + size, header, nodes, colours);
    Voxel::SubTreeList list;
    Voxel::parseSubTreeList(data, size, list);
    for (size_t i = 0; i < list.size(); ++i)
        list.indexOf(list.fileIndex(i));
    return 0;
}
