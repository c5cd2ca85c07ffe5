#include "PointCloud/MasterTree.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <tuple>

#include "KVTR/Headers.h"
#include "KVTR/TreeHeader.h"
#include "Tarv/EngineLog.h"

namespace KVTR {

namespace {

struct NodeCandidate {
    uint64_t cell[3] = {0, 0, 0};
    double bounds[6] = {0, 0, 0, 0, 0, 0};
    int32_t tree = 0;
    uint8_t level = 0;
    int32_t nodeIndex = 0;
    int32_t parentIndex = -1;
};

bool mtFail(const char* message)
{
    Tarv::printMessage(Tarv::LogError, nullptr, "%s", message);
    return false;
}


bool mtVisible(const Foundation::Camera& camera, const double b[6])
{
    return camera.frustum.intersectsBox(
        Foundation::AABB3<double>({b[0], b[1], b[2]}, {b[3], b[4], b[5]}));
}

// The world size of a pixel at the box centre (the camera's distance scale).
double mtDistance(const Foundation::Camera& camera, const double b[6])
{
    return camera.pixelSizeAt({(b[0] + b[3]) * 0.5, (b[1] + b[4]) * 0.5, (b[2] + b[5]) * 0.5});
}

// A node box moved into the camera's coordinates: the images of its centre
// and of its three half axes (an oriented box), and the axis-aligned box
// around the oriented box's corners.
struct MtMovedBox {
    double centre[3] = {0, 0, 0};
    double axes[3][3] = {};
    double aabb[6] = {0, 0, 0, 0, 0, 0};
};

// False when the box lies outside the clip box or cannot be moved.
bool mtMoveBox(const SelectionReprojection& r, const double clip[6], const double b[6], MtMovedBox& out)
{
    double box[6];
    for (int a = 0; a < 3; ++a) {
        box[a] = std::max(b[a], clip[a]);
        box[a + 3] = std::min(b[a + 3], clip[a + 3]);
        if (box[a] > box[a + 3])
            return false;
    }
    double points[4][3];
    for (int i = 0; i < 4; ++i) {
        double in[4] = {(box[0] + box[3]) * 0.5, (box[1] + box[4]) * 0.5, (box[2] + box[5]) * 0.5, 1.0};
        if (i > 0)
            in[i - 1] += (box[i + 2] - box[i - 1]) * 0.5;
        double moved[4];
        r.matrix.transform(in, moved);
        std::copy(moved, moved + 3, points[i]);
    }
    if (!r.source || !r.target || !r.source->transform(r.target, &points[0][0], true, 4, -1))
        return false;
    for (const auto& p : points)
        for (double v : p)
            if (!std::isfinite(v))
                return false;
    for (int a = 0; a < 3; ++a) {
        out.centre[a] = points[0][a];
        for (int k = 0; k < 3; ++k)
            out.axes[k][a] = points[k + 1][a] - points[0][a];
        const double reach =
            std::abs(out.axes[0][a]) + std::abs(out.axes[1][a]) + std::abs(out.axes[2][a]);
        out.aabb[a] = out.centre[a] - reach;
        out.aabb[a + 3] = out.centre[a] + reach;
    }
    return true;
}

// The oriented box against the frustum: its bounds overlap the frustum's, and
// for every plane its corner farthest along the plane's normal is inside.
bool mtMovedVisible(const Foundation::Camera& camera, const MtMovedBox& m)
{
    const Foundation::Frustum& f = camera.frustum;
    const double lo[3] = {f.boundsMin.x, f.boundsMin.y, f.boundsMin.z};
    const double hi[3] = {f.boundsMax.x, f.boundsMax.y, f.boundsMax.z};
    for (int a = 0; a < 3; ++a)
        if (!(m.aabb[a] < hi[a] && m.aabb[a + 3] > lo[a]))
            return false;
    for (const auto& plane : f.planes) {
        double p[3] = {m.centre[0], m.centre[1], m.centre[2]};
        for (const auto& axis : m.axes) {
            const double along = plane[0] * axis[0] + plane[1] * axis[1] + plane[2] * axis[2];
            const double sign = along >= 0 ? 1.0 : -1.0;
            for (int a = 0; a < 3; ++a)
                p[a] += sign * axis[a];
        }
        if (plane[0] * p[0] + plane[1] * p[1] + plane[2] * p[2] - plane[3] < 0)
            return false;
    }
    return true;
}

void mtChildren(const Tree& tree, const NodeCandidate& parent, std::vector<NodeCandidate>& out)
{
    if (parent.level == 0 || parent.level - 1 < tree.header.minLevel || parent.level >= tree.levels.size())
        return;
    const auto& level = tree.levels[parent.level];
    if (size_t(parent.nodeIndex) >= level.size())
        return;
    const TreeNode& node = level[size_t(parent.nodeIndex)];
    const uint8_t childLevel = uint8_t(parent.level - 1);
    const uint64_t half = uint64_t(1) << childLevel;
    uint32_t ordinal = 0;
    for (int j = 0; j < 8; ++j) {
        if (!(node.childMask >> j & 1))
            continue;
        NodeCandidate c;
        c.tree = parent.tree;
        c.level = childLevel;
        c.nodeIndex = int32_t(node.firstChild + ordinal++);
        c.parentIndex = parent.nodeIndex;
        for (int a = 0; a < 3; ++a)
            c.cell[a] = parent.cell[a] + ((j >> a & 1) ? half : 0);
        if (size_t(c.nodeIndex) >= tree.levels[childLevel].size())
            continue;
        nodeWorldBox(tree, childLevel, tree.levels[childLevel][size_t(c.nodeIndex)], c.cell, c.bounds, c.bounds + 3);
        out.push_back(c);
    }
}

uint8_t mtFill(const Tree& tree, uint8_t level, int32_t index)
{
    if (level >= tree.levels.size() || index < 0 || size_t(index) >= tree.levels[level].size())
        return 0;
    return tree.levels[level][size_t(index)].fill;
}

// Screen area (device units) of a box's projection with its nearest depth.
double mtPriority(const Foundation::Camera& camera, const double b[6], const DetailSettings& settings)
{
    double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300}, nearest = 1e300;
    for (int i = 0; i < 8; ++i) {
        const double in[4] = {b[(i & 4) ? 3 : 0], b[(i & 2) ? 4 : 1], b[(i & 1) ? 5 : 2], 1.0};
        double out[4];
        camera.viewProjection.transform(in, out);
        if (out[3] <= 1e-9) {
            lo[0] = lo[1] = -1;
            hi[0] = hi[1] = 1;
            nearest = 0;
            continue;
        }
        for (int a = 0; a < 2; ++a) {
            lo[a] = std::min(lo[a], out[a] / out[3]);
            hi[a] = std::max(hi[a], out[a] / out[3]);
        }
        nearest = std::min(nearest, out[3]);
    }
    const double w = std::min(hi[0], 1.0) - std::max(lo[0], -1.0), h = std::min(hi[1], 1.0) - std::max(lo[1], -1.0);
    if (w <= 0 || h <= 0)
        return 0;
    const double depth = camera.isOrthographic() ? 0.0 : std::max(nearest, 0.0);
    const double length = settings.enhancementLength > 0 ? settings.enhancementLength : 1e-4;
    return w * h * (1.0 + settings.enhancementStrength * std::exp(-depth / length));
}


using MtTrees = std::vector<std::shared_ptr<Tree>>;

// The tests of one selection; where the points are moved between
// projections they are made on the moved boxes.
struct MtSelectionTests {
    const Foundation::Camera& camera;
    const DetailSettings& settings;
    const SelectionReprojection* moved;
    const double* nodeBounds;

    bool visible(const double b[6]) const
    {
        if (!moved)
            return mtVisible(camera, b);
        MtMovedBox m;
        return mtMoveBox(*moved, nodeBounds, b, m) && mtMovedVisible(camera, m);
    }

    // Children are refined while a pixel at their centre, times the LOD
    // factor, is smaller than their size (the mean edge, or the oriented
    // box's diagonal where the points are moved).
    bool refine(const double b[6]) const
    {
        if (!moved) {
            const double edge = ((b[3] - b[0]) + (b[4] - b[1]) + (b[5] - b[2])) / 3.0;
            return mtDistance(camera, b) * settings.lodFactor < edge && mtVisible(camera, b);
        }
        MtMovedBox m;
        if (!mtMoveBox(*moved, nodeBounds, b, m))
            return false;
        double diagonal = 0;
        for (int a = 0; a < 3; ++a) {
            const double s = m.axes[0][a] + m.axes[1][a] + m.axes[2][a];
            diagonal += s * s;
        }
        diagonal = 2.0 * std::sqrt(diagonal);
        return camera.pixelSizeAt({m.centre[0], m.centre[1], m.centre[2]}) * settings.lodFactor < diagonal &&
               mtMovedVisible(camera, m);
    }

    double priority(const double b[6]) const
    {
        if (!moved)
            return mtPriority(camera, b, settings);
        MtMovedBox m;
        return mtMoveBox(*moved, nodeBounds, b, m) ? mtPriority(camera, m.aabb, settings) : 0.0;
    }
};

// The root node of every tree whose top entry and root box are visible.
std::vector<NodeCandidate> mtVisibleRoots(const MtTrees& trees, const std::vector<TopEntry>& topEntries,
                                          const MtSelectionTests& tests)
{
    std::vector<bool> visibleTrees(trees.size(), false);
    for (const TopEntry& e : topEntries)
        if (tests.visible(e.bounds))
            visibleTrees[size_t(e.tree)] = true;
    std::vector<NodeCandidate> list;
    for (size_t t = 0; t < trees.size(); ++t) {
        if (!visibleTrees[t])
            continue;
        const Tree& tree = *trees[t];
        NodeCandidate c;
        c.tree = int32_t(t);
        c.level = tree.header.maxLevel;
        for (int a = 0; a < 3; ++a)
            c.cell[a] = tree.header.rootOffset[a];
        nodeWorldBox(tree, c.level, tree.levels[c.level][0], c.cell, c.bounds, c.bounds + 3);
        if (tests.visible(c.bounds))
            list.push_back(c);
    }
    return list;
}

// Accepts the nodes of a level that hold points; returns their children
// that pass `keep`.
template <typename Keep>
std::vector<NodeCandidate> mtAcceptLevel(const MtTrees& trees, const std::vector<NodeCandidate>& list,
                                         std::vector<NodeCandidate>& accepted, Keep keep)
{
    std::vector<NodeCandidate> next;
    for (const NodeCandidate& c : list) {
        if (mtFill(*trees[size_t(c.tree)], c.level, c.nodeIndex) != 0)
            accepted.push_back(c);
        std::vector<NodeCandidate> children;
        mtChildren(*trees[size_t(c.tree)], c, children);
        for (const NodeCandidate& child : children)
            if (keep(child.bounds))
                next.push_back(child);
    }
    return next;
}

// Whole levels of visible nodes are accepted while they fit the background
// share; `list` is left with the first level that did not.
void mtAcceptBackground(const MtTrees& trees, const MtSelectionTests& tests, double S, std::vector<NodeCandidate>& list,
                        std::vector<NodeCandidate>& accepted)
{
    double D = 0;
    while (!list.empty()) {
        double U = D;
        for (const NodeCandidate& c : list)
            U += mtFill(*trees[size_t(c.tree)], c.level, c.nodeIndex);
        if (S <= U)
            break;
        std::vector<NodeCandidate> next =
            mtAcceptLevel(trees, list, accepted, [&](const double b[6]) { return tests.visible(b); });
        list.swap(next);
        D = U;
    }
}

// Below the background, nodes are accepted while their children refine.
void mtAcceptRefined(const MtTrees& trees, const MtSelectionTests& tests, std::vector<NodeCandidate>& list,
                     std::vector<NodeCandidate>& accepted)
{
    while (!list.empty()) {
        std::vector<NodeCandidate> next =
            mtAcceptLevel(trees, list, accepted, [&](const double b[6]) { return tests.refine(b); });
        list.swap(next);
    }
}

SelectedNode mtSelected(const NodeCandidate& c)
{
    SelectedNode s;
    std::copy(c.cell, c.cell + 3, s.cell);
    s.nodeIndex = c.nodeIndex;
    s.tree = c.tree;
    s.level = c.level;
    return s;
}

using MtTaken = std::set<std::tuple<int32_t, uint8_t, int32_t>>;

// Over budget: the refined nodes (from `first` on) by on-screen area,
// nearest favoured; a node comes after its parent, and nothing is taken that
// would pass the budget E.
void mtTakeByPriority(const MtTrees& trees, const MtSelectionTests& tests, const std::vector<NodeCandidate>& accepted,
                      size_t first, double E, double used, MtTaken& taken, std::vector<SelectedNode>& out)
{
    std::vector<std::pair<double, size_t>> order;
    for (size_t i = first; i < accepted.size(); ++i)
        order.push_back({tests.priority(accepted[i].bounds), i});
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& entry : order) {
        const NodeCandidate& c = accepted[entry.second];
        const Tree& tree = *trees[size_t(c.tree)];
        if (taken.count({c.tree, c.level, c.nodeIndex}))
            continue;
        const double fill = mtFill(tree, c.level, c.nodeIndex);
        const bool top = c.parentIndex < 0;
        const uint8_t parentLevel = uint8_t(c.level + 1);
        const double parentFill = top ? 0 : mtFill(tree, parentLevel, c.parentIndex);
        const bool parentTaken = !top && taken.count({c.tree, parentLevel, c.parentIndex});
        if (!top && !parentTaken && parentFill != 0) {
            if (used + parentFill + fill > E)
                break;
            SelectedNode p = mtSelected(c);
            for (int a = 0; a < 3; ++a)
                p.cell[a] &= ~(uint64_t(1) << c.level);
            p.level = parentLevel;
            p.nodeIndex = c.parentIndex;
            out.push_back(p);
            taken.insert({c.tree, parentLevel, c.parentIndex});
            used += parentFill;
        } else if (used + fill > E) {
            break;
        }
        out.push_back(mtSelected(c));
        taken.insert({c.tree, c.level, c.nodeIndex});
        used += fill;
    }
}

// The background nodes (before `first`) are all selected; the refined ones
// too while the whole stays within the budget E, else by priority.
void mtSelectWithinBudget(const MtTrees& trees, const MtSelectionTests& tests,
                          const std::vector<NodeCandidate>& accepted, size_t first, double E,
                          std::vector<SelectedNode>& out)
{
    double used = 0;
    MtTaken taken;
    for (size_t i = 0; i < first; ++i) {
        out.push_back(mtSelected(accepted[i]));
        used += mtFill(*trees[size_t(accepted[i].tree)], accepted[i].level, accepted[i].nodeIndex);
        taken.insert({accepted[i].tree, accepted[i].level, accepted[i].nodeIndex});
    }
    double total = used;
    for (size_t i = first; i < accepted.size(); ++i)
        total += mtFill(*trees[size_t(accepted[i].tree)], accepted[i].level, accepted[i].nodeIndex);
    if (total < E) {
        for (size_t i = first; i < accepted.size(); ++i)
            out.push_back(mtSelected(accepted[i]));
        return;
    }
    mtTakeByPriority(trees, tests, accepted, first, E, used, taken, out);
}

} // namespace

void MasterTree::emptyBounds()
{
    const double big = std::numeric_limits<double>::max();
    for (int a = 0; a < 3; ++a) {
        bounds[a] = nodeBounds[a] = big;
        bounds[a + 3] = nodeBounds[a + 3] = -big;
    }
}

bool MasterTree::initialize(const TreeHeader& header, const AttributeSpecList& list, uint32_t id)
{
    if (list.empty())
        return mtFail("MasterTree : initialize: attribute array empty.");
    if (!isMortonType(list[0].type))
        return mtFail("MasterTree : initialize: first attribute is not of Morton index type.");
    treeAttributes = list;
    const uint8_t coordinate = list[0].type == AttributeType::M96 ? AttributeType::I32 : AttributeType::I64;
    attributes = {{coordinate, AttributeRole::X, "X"}, {coordinate, AttributeRole::Y, "Y"},
                  {coordinate, AttributeRole::Z, "Z"}};
    attributes.insert(attributes.end(), list.begin() + 1, list.end());
    emptyBounds();
    for (int a = 0; a < 3; ++a) {
        origin[a] = header.origin[a];
        scale[a] = header.scale[a];
        centre[a] = 0;
    }
    attributeId = id;
    version = header.version;
    nodeSize = header.nodeSize;
    maxNodeSize = header.maxNodeSize;
    pointCount = 0;
    metadata = header.comment;
    positionType = list[0].type;
    attributeScale.clear();
    attributeBias.clear();
    for (int a = 0; a < 3; ++a) {
        const double extent = header.boundingBox[a + 3] - header.boundingBox[a];
        attributeScale.push_back(extent > 0 ? float(1.0 / extent) : 1.0f);
        attributeBias.push_back(extent > 0 ? float(-header.boundingBox[a] / extent) : 0.0f);
    }
    for (size_t i = 1; i < list.size(); ++i) {
        const uint8_t t = list[i].type;
        attributeScale.push_back(t == AttributeType::U8 || t == AttributeType::I8 ? 1.0f / 255.0f
                                 : t == AttributeType::U16 || t == AttributeType::I16 ? 1.0f / 65535.0f
                                 : t == AttributeType::U32 || t == AttributeType::I32 ? std::ldexp(1.0f, -32)
                                 : t == AttributeType::U64 || t == AttributeType::I64 ? std::ldexp(1.0f, -64)
                                                                                      : 1.0f);
        attributeBias.push_back(t == AttributeType::I8 || t == AttributeType::I16 || t == AttributeType::I32 ||
                                        t == AttributeType::I64
                                    ? 0.5f
                                    : 0.0f);
    }
    initialized = true;
    return true;
}

void MasterTree::recomputePositionScales()
{
    for (int a = 0; a < 3 && a < int(attributeScale.size()); ++a) {
        const double extent = bounds[a + 3] - bounds[a];
        attributeScale[a] = extent > 0 ? float(1.0 / extent) : 1.0f;
        attributeBias[a] = extent > 0 ? float(-bounds[a] / extent) : 0.0f;
    }
}

bool MasterTree::addSubtree(std::shared_ptr<Tree> tree)
{
    if (!initialized)
        return mtFail("MasterTree : addSubtree: master tree is not initialized.");
    if (!tree || tree->levels.empty() || tree->header.maxLevel >= tree->levels.size() ||
        tree->levels[tree->header.maxLevel].empty())
        return false;
    for (int a = 0; a < 3; ++a)
        if (tree->header.origin[a] != origin[a])
            return mtFail("MasterTree : addSubtree: origin of subtree is different to the one of master tree.");
    for (int a = 0; a < 3; ++a)
        if (tree->header.scale[a] != scale[a])
            return mtFail("MasterTree : addSubtree: scale of subtree is different to the one of master tree.");
    if (trees.size() >= 0xFFFFFFFFull) {
        Tarv::printMessage(Tarv::LogError, nullptr, "MasterTree : addSubtree: upper limit=%d of subtree count is reached.",
                           -1);
        return false;
    }
    for (int a = 0; a < 3; ++a) {
        bounds[a] = std::min(bounds[a], tree->header.boundingBox[a]);
        bounds[a + 3] = std::max(bounds[a + 3], tree->header.boundingBox[a + 3]);
    }
    // Point-weighted centre of the coarse nodes.
    double sum[3] = {0, 0, 0}, fill = 0, box[6];
    for (int a = 0; a < 3; ++a) {
        box[a] = std::numeric_limits<double>::max();
        box[a + 3] = -std::numeric_limits<double>::max();
    }
    std::vector<NodeCandidate> level(1);
    level[0].tree = 0;
    level[0].level = tree->header.maxLevel;
    for (int a = 0; a < 3; ++a)
        level[0].cell[a] = tree->header.rootOffset[a];
    nodeWorldBox(*tree, level[0].level, tree->levels[level[0].level][0], level[0].cell, level[0].bounds,
                 level[0].bounds + 3);
    while (!level.empty()) {
        std::vector<NodeCandidate> next;
        for (const NodeCandidate& c : level) {
            if (c.level <= tree->header.minLevel + 2) {
                const double w = mtFill(*tree, c.level, c.nodeIndex);
                for (int a = 0; a < 3; ++a) {
                    box[a] = std::min(box[a], c.bounds[a]);
                    box[a + 3] = std::max(box[a + 3], c.bounds[a + 3]);
                    sum[a] += ((c.bounds[a] + c.bounds[a + 3]) * 0.5 - tree->header.origin[a]) * w;
                }
                fill += w;
            }
            mtChildren(*tree, c, next);
        }
        level.swap(next);
    }
    double treeCentre[3];
    for (int a = 0; a < 3; ++a) {
        treeCentre[a] = (fill > 0 ? sum[a] / fill : 0) + tree->header.origin[a];
        nodeBounds[a] = std::min(nodeBounds[a], box[a]);
        nodeBounds[a + 3] = std::max(nodeBounds[a + 3], box[a + 3]);
    }
    const double tp = double(tree->header.pointCount), mp = double(pointCount);
    for (int a = 0; a < 3; ++a)
        centre[a] = tp > 0 && mp > 0 ? (treeCentre[a] * tp + centre[a] * mp) / (tp + mp) : treeCentre[a];
    pointCount += tree->header.pointCount;
    recomputePositionScales();
    trees.push_back(std::move(tree));
    rebuildTopEntries(int32_t(trees.size() - 1));
    return true;
}

void MasterTree::rebuildTopEntries(int32_t treeIndex)
{
    const Tree& tree = *trees[size_t(treeIndex)];
    const int minLevel = tree.header.minLevel, maxLevel = tree.header.maxLevel;
    int cut = minLevel;
    bool crowded = false;
    for (int l = minLevel; l <= maxLevel; ++l)
        crowded = crowded || tree.levels[size_t(l)].size() > 11;
    if (crowded) {
        cut = maxLevel;
        while (cut > minLevel && tree.levels[size_t(cut - 1)].size() <= 10)
            --cut;
    }
    std::vector<NodeCandidate> list(1);
    list[0].tree = treeIndex;
    list[0].level = uint8_t(maxLevel);
    for (int a = 0; a < 3; ++a)
        list[0].cell[a] = tree.header.rootOffset[a];
    nodeWorldBox(tree, list[0].level, tree.levels[size_t(maxLevel)][0], list[0].cell, list[0].bounds,
                 list[0].bounds + 3);
    for (int l = maxLevel; l > cut; --l) {
        std::vector<NodeCandidate> next;
        for (const NodeCandidate& c : list)
            mtChildren(tree, c, next);
        list.swap(next);
    }
    const bool m96 = positionType == AttributeType::M96;
    for (const NodeCandidate& c : list) {
        TopEntry e;
        for (int a = 0; a < 3; ++a) {
            if (m96)
                e.cell[a] = tree.header.version >= 12 ? int64_t(int32_t(uint32_t(c.cell[a]) ^ 0x80000000u))
                                                      : int64_t(int32_t(uint32_t(c.cell[a])));
            else
                e.cell[a] = tree.header.version >= 12 ? int64_t(c.cell[a] ^ 0x8000000000000000ull) : int64_t(c.cell[a]);
            e.position[a] = c.cell[a];
        }
        std::copy(c.bounds, c.bounds + 6, e.bounds);
        e.tree = treeIndex;
        e.level = c.level;
        e.nodeIndex = uint32_t(c.nodeIndex);
        topEntries.push_back(e);
    }
    std::sort(topEntries.begin(), topEntries.end(), [](const TopEntry& a, const TopEntry& b) {
        uint64_t ma[3], mb[3];
        mortonEncode192(uint64_t(a.cell[0]), uint64_t(a.cell[1]), uint64_t(a.cell[2]), ma);
        mortonEncode192(uint64_t(b.cell[0]), uint64_t(b.cell[1]), uint64_t(b.cell[2]), mb);
        const auto ka = std::make_tuple(ma[2], ma[1], ma[0]), kb = std::make_tuple(mb[2], mb[1], mb[0]);
        return ka != kb ? ka < kb : a.level > b.level;
    });
}

void MasterTree::clear()
{
    trees.clear();
    topEntries.clear();
    attributes.clear();
    treeAttributes.clear();
    attributeScale.clear();
    attributeBias.clear();
    metadata.clear();
    pointCount = 0;
    nodeSize = 0;
    initialized = false;
}

double MasterTree::budgetUnits(uint64_t points) const
{
    if (points == ~uint64_t(0))
        return std::numeric_limits<double>::infinity();
    double q = trees.empty() ? 0 : double(trees[0]->header.densityReferenceCount);
    if (q <= 0)
        q = maxNodeSize > 0 ? maxNodeSize : 1;
    return double(float(double(points) * 255.0 / q));
}

void MasterTree::selectNodes(const Foundation::Camera& camera, const DetailSettings& settings,
                             std::vector<SelectedNode>& out, uint32_t& candidates,
                             const SelectionReprojection* reprojection) const
{
    candidates = 0;
    if (topEntries.empty())
        return;
    const SelectionReprojection* moved =
        reprojection && reprojection->source && reprojection->target && reprojection->source != reprojection->target
            ? reprojection
            : nullptr;
    const MtSelectionTests tests{camera, settings, moved, nodeBounds};
    std::vector<NodeCandidate> list = mtVisibleRoots(trees, topEntries, tests);
    const double E = budgetUnits(settings.pointBudget);
    const double S = std::isinf(E) ? (settings.backgroundShare > 0 ? E : 0.0) : E * settings.backgroundShare;
    std::vector<NodeCandidate> accepted;
    mtAcceptBackground(trees, tests, S, list, accepted);
    const size_t F = accepted.size();
    mtAcceptRefined(trees, tests, list, accepted);
    candidates = uint32_t(accepted.size());
    if (accepted.empty())
        return;
    mtSelectWithinBudget(trees, tests, accepted, F, E, out);
}

void MasterTree::nodeBox(const SelectedNode& node, double minimum[3], double maximum[3]) const
{
    if (size_t(node.tree) >= trees.size())
        return;
    const Tree& tree = *trees[size_t(node.tree)];
    if (node.level >= tree.levels.size() || size_t(node.nodeIndex) >= tree.levels[node.level].size())
        return;
    nodeWorldBox(tree, node.level, tree.levels[node.level][size_t(node.nodeIndex)], node.cell, minimum, maximum);
}

float MasterTree::nodeDistance(const Foundation::Camera& camera, const SelectedNode& node,
                               const SelectionReprojection* reprojection) const
{
    double mn[3] = {0, 0, 0}, mx[3] = {0, 0, 0};
    nodeBox(node, mn, mx);
    double c[3] = {(mn[0] + mx[0]) * 0.5, (mn[1] + mx[1]) * 0.5, (mn[2] + mx[2]) * 0.5};
    if (reprojection && reprojection->source && reprojection->target) {
        const double in[4] = {c[0], c[1], c[2], 1.0};
        double moved[4];
        reprojection->matrix.transform(in, moved);
        if (reprojection->source->transform(reprojection->target, moved, true, 1, -1))
            std::copy(moved, moved + 3, c);
    }
    const double dx = c[0] - camera.eye.x, dy = c[1] - camera.eye.y, dz = c[2] - camera.eye.z;
    return float(std::sqrt(dx * dx + dy * dy + dz * dz));
}

uint32_t MasterTree::globalNodeIndex(const SelectedNode& node) const
{
    uint64_t index = 0;
    for (size_t t = 0; t < trees.size() && int32_t(t) < node.tree; ++t)
        for (const auto& level : trees[t]->levels)
            index += level.size();
    if (size_t(node.tree) < trees.size()) {
        const Tree& tree = *trees[size_t(node.tree)];
        for (size_t l = tree.header.minLevel; l < node.level && l < tree.levels.size(); ++l)
            index += tree.levels[l].size();
    }
    return uint32_t(index + uint64_t(node.nodeIndex));
}

std::string MasterTree::nodeUrl(const SelectedNode& node) const
{
    if (size_t(node.tree) >= trees.size())
        return std::string();
    return trees[size_t(node.tree)]->baseUrl + nodePath(node.level, node.cell);
}

void diffNodeLists(const std::vector<SelectedNode>& now, const std::vector<SelectedNode>& before,
                   std::vector<SelectedNode>& added, std::vector<SelectedNode>& removed)
{
    for (const SelectedNode& n : now)
        if (std::find(before.begin(), before.end(), n) == before.end())
            added.push_back(n);
    for (const SelectedNode& o : before)
        if (std::find(now.begin(), now.end(), o) == now.end())
            removed.push_back(o);
}

bool normalizeLodFactors(float& density, float& distance, float& distribution, float& level)
{
    float v[4] = {std::max(density, 0.0f), std::max(distance, 0.0f), std::max(distribution, 0.0f),
                  std::max(level, 0.0f)};
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + v[3] * v[3]);
    if (length == 0)
        return false;
    density = v[0] / length;
    distance = v[1] / length;
    distribution = v[2] / length;
    level = v[3] / length;
    return true;
}

namespace {

// Logs at error level when the caller asked for messages.
template <class... Args>
void treeFileError(bool report, const char* format, Args... args)
{
    if (report)
        Tarv::printMessage(Tarv::LogError, nullptr, format, args...);
}

void treeFileError(bool report, const char* text)
{
    if (report)
        Tarv::printMessage(Tarv::LogError, nullptr, "%s", text);
}

} // namespace

TreeFileResult readTreeFile(const uint8_t* data, uint64_t size, Tree& tree, bool report)
{
    if (!data || size == 0) {
        treeFileError(report, "TreeLoader : tree file is empty!");
        return TreeFileResult::Failed;
    }
    const uint8_t* end = data + size;
    tree.header = TreeHeader();
    tree.attributes.clear();
    tree.levels.clear();
    ChunkHeader chunk;
    const uint8_t* payload = readChunkHeader(data, end, chunk);
    if (!payload || chunk.tag != kTagTree) {
        char tag[4] = {0, 0, 0, 0};
        for (uint64_t i = 0; i < 4 && i < size; ++i)
            tag[i] = char(data[i]);
        treeFileError(report, "TreeLoader : cannot recognise file format : %c%c%c%c.", tag[0], tag[1], tag[2], tag[3]);
        return TreeFileResult::Failed;
    }
    // The header must fill its chunk exactly.
    const uint8_t* chunkEnd = chunk.size <= size ? data + chunk.size : end;
    const uint8_t* behind = parseTreeHeader(payload, chunkEnd, tree.header);
    const uint64_t parsed = behind ? uint64_t(behind - data) : 0;
    if (!behind || parsed != chunk.size) {
        treeFileError(report, "Chunk size is wrong : %d : %d ", int(uint32_t(chunk.size)), int(parsed));
        return TreeFileResult::Failed;
    }
    if (tree.header.version <= 3) {
        treeFileError(report, "TreeLoader : version number is not supported : %d ; currentVersion : %d.",
                      int(tree.header.version), int(kCurrentVersion));
        return TreeFileResult::Failed;
    }
    if (tree.header.progressiveFlag) {
        // The release that last read such trees is not known here, so the
        // message names none rather than one a user would look for.
        treeFileError(report, "TreeLoader : this tree was generated by progressive encoding during recording and is "
                              "readable only by older engine releases; this viewing library is newer. Please upgrade "
                              "the converter library and convert the data again.");
        return TreeFileResult::Failed;
    }
    // The attribute chunk follows the header, the hierarchy the attribute
    // descriptors; their size fields are not trusted.
    payload = readChunkHeader(behind, end, chunk);
    if (!payload || chunk.tag != kTagAttributes) {
        char tag[5] = {0, 0, 0, 0, 0};
        for (int i = 0; i < 4 && behind + i < end; ++i)
            tag[i] = char(behind[i]);
        treeFileError(report, "TreeLoader : while loading attributes : cannot recognise file format : %s.", tag);
        return TreeFileResult::Failed;
    }
    AttributeSpecChunk spec;
    behind = parseAttributeSpecChunk(payload, end, spec);
    if (!behind || spec.attributes.empty()) {
        treeFileError(report, "TreeLoader: no attributes specified.");
        return TreeFileResult::Failed;
    }
    tree.attributes = spec.attributes;
    tree.attributeId = spec.attributeId;
    payload = readChunkHeader(behind, end, chunk);
    if (!payload || chunk.tag != kTagHierarchy) {
        treeFileError(report, "TreeLoader : while loading tree : cannot read tree format. ");
        return TreeFileResult::Failed;
    }
    const uint8_t* hierarchyEnd = chunk.size >= 12 && chunk.size <= uint64_t(end - (payload - 12))
                                      ? payload - 12 + chunk.size
                                      : end;
    const uint8_t* after = parseTreeHierarchy(payload, hierarchyEnd, tree);
    if (!after || after == payload) {
        treeFileError(report, "TreeLoader : while loading tree : failed to load tree. ");
        return TreeFileResult::Failed;
    }
    uint64_t nodes = 0;
    for (size_t l = tree.header.minLevel; l <= tree.header.maxLevel && l < tree.levels.size(); ++l)
        nodes += tree.levels[l].size();
    if (nodes == 0 || tree.header.maxLevel < tree.header.minLevel) {
        treeFileError(report, "TreeLoader : tree contains no nodes. ");
        return TreeFileResult::NoNodes;
    }
    // The layer walks the tree from one top node.
    if (tree.header.maxLevel >= tree.levels.size() || tree.levels[tree.header.maxLevel].size() != 1) {
        treeFileError(report, "TreeLoader : while loading tree : failed to load tree. ");
        return TreeFileResult::Failed;
    }
    while (tree.header.minLevel < tree.header.maxLevel && tree.levels[tree.header.minLevel].empty())
        ++tree.header.minLevel;
    return TreeFileResult::Read;
}

bool parseTreeFile(const uint8_t* data, uint64_t size, Tree& tree)
{
    return readTreeFile(data, size, tree, false) == TreeFileResult::Read;
}

} // namespace KVTR
