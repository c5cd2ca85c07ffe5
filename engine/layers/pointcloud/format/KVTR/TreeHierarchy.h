#pragma once

// The octree of a point cloud ("APRR" chunk of the tree file): per level the
// list of its nodes with child mask, fill and coarse occupied box; how
// children are linked, and the path of every node's data file.

#include <cstdint>
#include <string>
#include <vector>

#include "KVTR/Attributes.h"
#include "KVTR/TreeHeader.h"

namespace KVTR {

struct TreeNode {
    // With children: index of the first child in the next lower level; without:
    // the leaf word read from the file.
    uint32_t firstChild = 0;
    uint8_t fill = 0;
    uint8_t childMask = 0;
    uint8_t boxMin[3] = {0, 0, 0};
    uint8_t boxMax[3] = {0, 0, 0};
};

using TreeLevels = std::vector<std::vector<TreeNode>>;

// What the tree loader keeps of one tree file: header, attributes, levels.
struct Tree {
    TreeHeader header;
    AttributeSpecList attributes;
    uint32_t attributeId = 0;
    TreeLevels levels;
    std::string baseUrl;
};

// Largest unpacked hierarchy accepted (256 MB).
constexpr uint64_t kMaxHierarchyBytes = uint64_t(256) << 20;

// Parses the "APRR" payload into tree.levels (the header's level range must be
// set). Returns the position behind the chunk's data; the unchanged position
// for a hierarchy version below 4; null when the data does not unpack, ends
// early, or its child masks name children the next level does not hold.
const uint8_t* parseTreeHierarchy(const uint8_t* position, const uint8_t* end, Tree& tree);

void linkTreeNodes(TreeLevels& levels);
// True when every level's child masks name exactly the nodes the next lower
// level holds (none below the lowest level).
bool treeLinksValid(const TreeLevels& levels);
void propagateNodeBounds(TreeLevels& levels);

// "/%d/%d/L%dX%llxY%llxZ%llx.apr" of a node, to be appended to the base url.
std::string nodePath(uint32_t level, const uint64_t position[3]);

// World box of a node from its level, position (level-0 steps) and quantised
// box, by the tree's position type, scale and origin.
void nodeWorldBox(const Tree& tree, uint32_t level, const TreeNode& node, const uint64_t position[3],
                  double minimum[3], double maximum[3]);

// A level-0 grid position in world units: the bias of the position type
// removed (for trees of version 12 and later), times the scale, plus origin.
double gridToWorld(const Tree& tree, int axis, uint64_t position);

} // namespace KVTR
