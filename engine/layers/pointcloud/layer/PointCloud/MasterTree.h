#pragma once

// The trees of one point-cloud layer joined into one: shared origin, scale
// and attributes, summed bounds and point counts, an index of the trees' top
// nodes, and the per-frame node selection under a point budget.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Foundation/Camera.h"
#include "Foundation/Mat44.h"
#include "KVTR/TreeHierarchy.h"
#include "PointCloud/NodeKey.h"
#include "Projection/IProjection.h"

namespace KVTR {

struct TopEntry {
    int64_t cell[3] = {0, 0, 0};
    double bounds[6] = {0, 0, 0, 0, 0, 0};
    int32_t tree = 0;
    uint8_t level = 0;
    uint64_t position[3] = {0, 0, 0};
    uint32_t nodeIndex = 0;
};

struct SelectedNode {
    uint64_t cell[3] = {0, 0, 0};
    int32_t nodeIndex = 0;
    int32_t tree = 0;
    uint8_t level = 0;
    bool operator==(const SelectedNode& o) const
    {
        return tree == o.tree && level == o.level && cell[0] == o.cell[0] && cell[1] == o.cell[1] &&
               cell[2] == o.cell[2];
    }
};

struct DetailSettings {
    double lodFactor = 16;
    uint64_t pointBudget = ~uint64_t(0);
    float backgroundShare = 0.05f;
    float enhancementLength = 13;
    float enhancementStrength = 10;
};

// The precise reprojection of a layer, for the selection: node boxes are in
// the data's coordinates; they are moved by `matrix`, then from `source` into
// `target`, the coordinates the camera works in.
struct SelectionReprojection {
    Tarv::IProjection* source = nullptr;
    Tarv::IProjection* target = nullptr;
    Tarv::vmath::Mat44<double> matrix;
};

class MasterTree {
public:
    bool initialize(const TreeHeader& header, const AttributeSpecList& attributes, uint32_t attributeId);
    bool isInitialized() const { return initialized; }
    // Joins a loaded tree; on true the master tree owns it.
    bool addSubtree(std::shared_ptr<Tree> tree);
    void clear();

    // The nodes to show this frame; the candidate count out. The output
    // stays within the point budget. With a reprojection, boxes are tested
    // where the points will be drawn (as oriented boxes in the target
    // projection).
    void selectNodes(const Foundation::Camera& camera, const DetailSettings& settings, std::vector<SelectedNode>& out,
                     uint32_t& candidates, const SelectionReprojection* reprojection = nullptr) const;
    float nodeDistance(const Foundation::Camera& camera, const SelectedNode& node,
                       const SelectionReprojection* reprojection = nullptr) const;
    uint32_t globalNodeIndex(const SelectedNode& node) const;
    std::string nodeUrl(const SelectedNode& node) const;
    void nodeBox(const SelectedNode& node, double minimum[3], double maximum[3]) const;
    // Fill units of a point budget (1/255 of the first tree's reference count).
    double budgetUnits(uint64_t points) const;
    size_t treeCount() const { return trees.size(); }
    const Tree& tree(size_t i) const { return *trees[i]; }
    std::shared_ptr<const Tree> sharedTree(size_t i) const { return trees[i]; }

    AttributeSpecList attributes;
    AttributeSpecList treeAttributes;
    double bounds[6] = {0, 0, 0, 0, 0, 0};
    double nodeBounds[6] = {0, 0, 0, 0, 0, 0};
    double origin[3] = {0, 0, 0};
    double scale[3] = {1, 1, 1};
    double centre[3] = {0, 0, 0};
    uint32_t attributeId = 0;
    uint32_t version = 0, nodeSize = 0, maxNodeSize = 0;
    uint64_t pointCount = 0;
    std::string metadata;
    std::vector<float> attributeScale, attributeBias;
    uint8_t positionType = 0;
    std::vector<TopEntry> topEntries;

private:
    void emptyBounds();
    void rebuildTopEntries(int32_t treeIndex);
    void recomputePositionScales();

    std::vector<std::shared_ptr<Tree>> trees;
    bool initialized = false;
};

void diffNodeLists(const std::vector<SelectedNode>& now, const std::vector<SelectedNode>& before,
                   std::vector<SelectedNode>& added, std::vector<SelectedNode>& removed);
bool normalizeLodFactors(float& density, float& distance, float& distribution, float& level);

// Reads a whole tree file: "APRT" (filling its chunk exactly, version 4 or
// later, not progressive), then "SPCA" right behind it, then "APRR" right
// behind the attribute descriptors. NoNodes: the file is sound but its levels
// hold no node. With `report` every refusal is logged as the tree loader's.
enum class TreeFileResult { Read, NoNodes, Failed };
TreeFileResult readTreeFile(const uint8_t* data, uint64_t size, Tree& tree, bool report);
// readTreeFile without messages; true only for Read.
bool parseTreeFile(const uint8_t* data, uint64_t size, Tree& tree);

} // namespace KVTR
