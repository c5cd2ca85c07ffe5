#include "KVTR/TreeHierarchy.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>

#include "KVTR/AttributeStreamDecoder.h"
#include "KVTR/ByteReader.h"

namespace KVTR {

namespace {

uint32_t bitCount(uint8_t v)
{
    return static_cast<uint32_t>(__builtin_popcount(v));
}

// Reads the per-node passes over all levels from max down to min.
bool readLevels(ByteReader& in, Tree& tree, uint32_t version)
{
    const int maxLevel = tree.header.maxLevel, minLevel = tree.header.minLevel;
    tree.levels.assign(size_t(maxLevel) + 1, {});
    uint64_t total = 0;
    for (int l = maxLevel; l >= minLevel; --l) {
        const uint64_t count = in.get<uint64_t>();
        if (!in.ok())
            return false;
        // Every node takes at least one byte (its child mask).
        total += count;
        if (count > in.left() || total > in.left())
            return false;
        tree.levels[l].resize(count);
    }
    for (int l = maxLevel; l >= minLevel; --l)
        for (TreeNode& n : tree.levels[l])
            n.childMask = in.get<uint8_t>();
    if (version >= 9) {
        for (int l = maxLevel; l >= minLevel; --l)
            for (TreeNode& n : tree.levels[l])
                n.fill = version <= 10 ? (in.get<uint8_t>(), uint8_t(99)) : in.get<uint8_t>();
        in.skip(2 * total);
    } else {
        for (int l = maxLevel; l >= minLevel; --l)
            for (TreeNode& n : tree.levels[l])
                n.fill = 99;
    }
    for (int l = maxLevel; l >= minLevel; --l)
        for (TreeNode& n : tree.levels[l]) {
            uint8_t b[8];
            if (version >= 9) {
                in.take(6, b);
                for (int a = 0; a < 3; ++a) {
                    n.boxMin[a] = b[a];
                    n.boxMax[a] = b[3 + a];
                }
            } else {
                in.take(8, b);
                for (int a = 0; a < 3; ++a) {
                    n.boxMin[a] = b[2 + 2 * a];
                    n.boxMax[a] = b[3 + 2 * a];
                }
            }
        }
    if (version >= 9)
        for (int l = maxLevel; l >= minLevel; --l)
            for (TreeNode& n : tree.levels[l]) {
                const uint32_t leaf = in.get<uint32_t>();
                if (n.childMask == 0)
                    n.firstChild = leaf;
            }
    return in.ok();
}

} // namespace

const uint8_t* parseTreeHierarchy(const uint8_t* position, const uint8_t* end, Tree& tree)
{
    ByteReader in(position, end);
    const uint32_t version = in.get<uint32_t>();
    if (!in.ok())
        return nullptr;
    if (version < 4)
        return position;
    if (tree.header.minLevel > tree.header.maxLevel || tree.header.maxLevel > 64)
        return nullptr;
    const uint8_t* result = nullptr;
    if (version >= 9) {
        const uint64_t unpackedSize = in.get<uint64_t>();
        const uint64_t storedSize = in.get<uint64_t>();
        if (!in.ok() || storedSize > in.left())
            return nullptr;
        const uint8_t* data = in.position();
        result = data + storedSize;
        if (version >= 11) {
            if (unpackedSize > kMaxHierarchyBytes)
                return nullptr;
            std::unique_ptr<uint8_t[]> unpacked(new (std::nothrow) uint8_t[unpackedSize ? unpackedSize : 1]);
            if (!unpacked || !zstdDecompress(data, storedSize, unpacked.get(), unpackedSize))
                return nullptr;
            ByteReader body(unpacked.get(), unpacked.get() + unpackedSize);
            if (!readLevels(body, tree, version))
                return nullptr;
        } else {
            ByteReader body(data, data + storedSize);
            if (!readLevels(body, tree, version))
                return nullptr;
        }
    } else {
        if (!readLevels(in, tree, version))
            return nullptr;
        result = in.position();
    }
    if (!treeLinksValid(tree.levels))
        return nullptr;
    linkTreeNodes(tree.levels);
    propagateNodeBounds(tree.levels);
    return result;
}

void linkTreeNodes(TreeLevels& levels)
{
    int top = int(levels.size()) - 1;
    while (top >= 0 && levels[top].empty())
        --top;
    for (int l = top; l >= 0; --l) {
        uint32_t sum = 0;
        for (TreeNode& n : levels[l])
            if (n.childMask) {
                n.firstChild = sum;
                sum += bitCount(n.childMask);
            }
    }
}

bool treeLinksValid(const TreeLevels& levels)
{
    for (size_t l = 0; l < levels.size(); ++l) {
        uint64_t children = 0;
        for (const TreeNode& n : levels[l])
            children += bitCount(n.childMask);
        const uint64_t below = l > 0 ? levels[l - 1].size() : 0;
        if (children != below && !(children == 0 && l > 0 && levels[l].empty()))
            return false;
    }
    return true;
}

void propagateNodeBounds(TreeLevels& levels)
{
    for (size_t l = 1; l < levels.size(); ++l)
        for (TreeNode& parent : levels[l]) {
            if (!parent.childMask)
                continue;
            uint32_t child = parent.firstChild;
            for (int j = 0; j < 8; ++j) {
                if (!(parent.childMask >> j & 1))
                    continue;
                if (child >= levels[l - 1].size())
                    return;
                const TreeNode& c = levels[l - 1][child++];
                for (int a = 0; a < 3; ++a) {
                    const int shift = (j >> a & 1) ? 128 : 0;
                    const int lo = c.boxMin[a] / 2 + shift;
                    int hi = (c.boxMax[a] + 1) / 2 + shift;
                    if (hi > 255)
                        hi = 255;
                    if (lo < parent.boxMin[a])
                        parent.boxMin[a] = uint8_t(lo);
                    if (hi > parent.boxMax[a])
                        parent.boxMax[a] = uint8_t(hi);
                }
            }
        }
}

std::string nodePath(uint32_t level, const uint64_t p[3])
{
    char text[128];
    const uint64_t directory = level < 64 ? (p[0] >> level) & 0xFF : 0;
    std::snprintf(text, sizeof text, "/%d/%d/L%dX%llxY%llxZ%llx.apr", int(level), int(directory), int(level),
                  static_cast<unsigned long long>(p[0]), static_cast<unsigned long long>(p[1]),
                  static_cast<unsigned long long>(p[2]));
    return text;
}

double gridToWorld(const Tree& tree, int axis, uint64_t position)
{
    int64_t v = static_cast<int64_t>(position);
    if (tree.header.version >= 12 && !tree.attributes.empty()) {
        if (tree.attributes[0].type == AttributeType::M96)
            v = static_cast<int32_t>(static_cast<uint32_t>(position) ^ 0x80000000u);
        else if (tree.attributes[0].type == AttributeType::M192)
            v = static_cast<int64_t>(position ^ 0x8000000000000000ull);
    }
    return double(v) * tree.header.scale[axis] + tree.header.origin[axis];
}

void nodeWorldBox(const Tree& tree, uint32_t level, const TreeNode& node, const uint64_t position[3],
                  double minimum[3], double maximum[3])
{
    const uint64_t s = level < 56 ? uint64_t(1) << level : uint64_t(1) << 56;
    for (int a = 0; a < 3; ++a) {
        const uint64_t lo = (s * node.boxMin[a]) / 256;
        const uint64_t top = tree.header.version >= 18 ? uint64_t(node.boxMax[a]) + 1
                                                       : std::min<uint64_t>(uint64_t(node.boxMax[a]) + 2, 256);
        const uint64_t hi = (s * top) / 256;
        minimum[a] = gridToWorld(tree, a, position[a] + lo);
        maximum[a] = gridToWorld(tree, a, position[a] + hi);
    }
}

} // namespace KVTR
