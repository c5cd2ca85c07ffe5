#include <gtest/gtest.h>

#include <set>

#include "PointCloud/MasterTree.h"
#include "PointCloud/NodeKey.h"
#include "PointCloudTest/CloudWriter.h"

namespace {

using namespace KVTR;

std::shared_ptr<Tree> generatedTree(const PointCloudTest::CloudSpec& spec, PointCloudTest::WrittenCloud& written)
{
    const std::vector<uint8_t> bytes = PointCloudTest::treeFileBytes(spec, written);
    auto tree = std::make_shared<Tree>();
    EXPECT_TRUE(parseTreeFile(bytes.data(), bytes.size(), *tree));
    tree->baseUrl = "cloud";
    return tree;
}

Foundation::Camera perspective(double ex, double ey, double ez, double tx, double ty, double tz)
{
    Foundation::Camera c;
    c.setViewport(0, 0, 640, 480);
    c.setPerspective(60, 0.1, 1000);
    c.lookAt({ex, ey, ez}, {tx, ty, tz}, {0, 1, 0});
    c.update();
    return c;
}

// A projection that shifts points by a fixed vector (or fails every
// transform), to run the selection through the reprojection path.
class ShiftProjection : public Tarv::IProjection {
public:
    ShiftProjection(double dx, double dy, bool fails) : dx_(dx), dy_(dy), fails_(fails) {}
    bool transform(Tarv::IProjection*, double* points, bool hasZ, int32_t count, int32_t) override
    {
        for (int32_t i = 0; i < count; ++i) {
            points[i * (hasZ ? 3 : 2)] += dx_;
            points[i * (hasZ ? 3 : 2) + 1] += dy_;
        }
        return !fails_;
    }
    bool fromGlobal(double*, bool, int32_t) override { return false; }
    bool toGlobal(double*, bool, int32_t) override { return false; }

private:
    double dx_, dy_;
    bool fails_;
};

struct BudgetCase {
    const char* name;
    Foundation::Camera camera;
    uint64_t budget;
    bool expectNodes;
};

TEST(MasterTreeSelection, StaysWithinThePointBudgetForEveryCamera)
{
    PointCloudTest::CloudSpec spec;
    spec.pointCount = 120000;
    spec.nodeSize = 2048;
    PointCloudTest::WrittenCloud written;
    MasterTree master;
    auto tree = generatedTree(spec, written);
    ASSERT_TRUE(master.initialize(tree->header, tree->attributes, tree->attributeId));
    ASSERT_TRUE(master.addSubtree(tree));
    ASSERT_GT(written.nodes.size(), 40u);

    Foundation::Camera ortho;
    ortho.setViewport(0, 0, 256, 256);
    ortho.setOrthographic(-6, 6, -6, 6, 0.1, 100);
    ortho.lookAt({5.12, 5.12, 20}, {5.12, 5.12, 0}, {0, 1, 0});
    ortho.update();
    const BudgetCase cases[] = {
        {"far above, small budget", perspective(5, 5, 40, 5, 5, 0), 10000, true},
        {"close to a corner, small budget", perspective(1, 1, 1.5, 1, 1, 0), 10000, true},
        {"close to a corner, medium budget", perspective(1, 1, 1.5, 1, 1, 0), 40000, true},
        {"grazing view, medium budget", perspective(-3, 5, 0.5, 10, 5, 0), 40000, true},
        {"orthographic from above", ortho, 30000, true},
        {"whole cloud, budget above the cloud", perspective(5, 5, 30, 5, 5, 0), 1000000, true},
        {"looking away", perspective(5, 5, 10, 5, 5, 30), 40000, false},
        {"budget below one node", perspective(5, 5, 10, 5, 5, 0), 100, false},
    };
    std::map<std::pair<uint32_t, std::array<uint64_t, 3>>, uint32_t> pointsOf;
    for (const auto& n : written.nodes)
        pointsOf[{n.level, {n.cell[0], n.cell[1], n.cell[2]}}] = n.points;

    // The same cameras through a reprojection: the matrix moves the points
    // by (-100, 50), the projection back by (100, -50), so the cloud is drawn
    // where it is and the oriented boxes must select as the plain ones do.
    ShiftProjection source(100, -50, false), target(0, 0, false);
    SelectionReprojection shifted;
    shifted.source = &source;
    shifted.target = &target;
    shifted.matrix.m[12] = -100;
    shifted.matrix.m[13] = 50;
    const SelectionReprojection* const reprojections[] = {nullptr, &shifted};
    for (const SelectionReprojection* reprojection : reprojections)
    for (const BudgetCase& c : cases) {
        SCOPED_TRACE(reprojection ? "reprojected" : "plain");
        DetailSettings settings;
        settings.lodFactor = 16;   // level of detail 1: refine as far as the budget lets
        settings.pointBudget = c.budget;
        settings.backgroundShare = 0.05f;
        std::vector<SelectedNode> selected;
        uint32_t candidates = 0;
        master.selectNodes(c.camera, settings, selected, candidates, reprojection);
        uint64_t points = 0;
        std::set<std::tuple<int, int, int>> unique;
        for (const SelectedNode& s : selected) {
            const auto it = pointsOf.find({s.level, {s.cell[0], s.cell[1], s.cell[2]}});
            ASSERT_NE(it, pointsOf.end()) << c.name << ": a node the tree does not hold";
            points += it->second;
            EXPECT_TRUE(unique.insert({s.tree, s.level, s.nodeIndex}).second) << c.name << ": node twice";
        }
        EXPECT_LE(points, c.budget) << c.name;
        EXPECT_EQ(!selected.empty(), c.expectNodes) << c.name << " selected " << selected.size();
        if (c.expectNodes)
            EXPECT_GE(candidates, selected.size()) << c.name;
    }

    // Without a budget and without a background share the nodes come from
    // refinement by screen size alone: every accepted node comes out, and a
    // close camera sees finer levels than a far one.
    DetailSettings unlimited;
    unlimited.lodFactor = 16;
    unlimited.backgroundShare = 0;
    std::vector<SelectedNode> nearNodes, farNodes;
    uint32_t candidates = 0;
    master.selectNodes(perspective(1, 1, 1.0, 1, 1, 0), unlimited, nearNodes, candidates);
    EXPECT_EQ(candidates, nearNodes.size());
    master.selectNodes(perspective(5, 5, 60, 5, 5, 0), unlimited, farNodes, candidates);
    auto finest = [](const std::vector<SelectedNode>& list) {
        uint8_t level = 255;
        for (const auto& s : list)
            level = std::min(level, s.level);
        return level;
    };
    EXPECT_LT(finest(nearNodes), finest(farNodes));

    // A reprojection that moves the cloud by 1000 along x: the nodes are
    // found where the points will be drawn, not where the tree has them; a
    // projection that cannot transform selects nothing.
    ShiftProjection away(1000, 0, false), broken(0, 0, true);
    SelectionReprojection moved;
    moved.source = &away;
    moved.target = &target;
    std::vector<SelectedNode> there, here, none;
    master.selectNodes(perspective(1005, 5, 30, 1005, 5, 0), unlimited, there, candidates, &moved);
    EXPECT_FALSE(there.empty());
    master.selectNodes(perspective(5, 5, 30, 5, 5, 0), unlimited, here, candidates, &moved);
    EXPECT_TRUE(here.empty());
    moved.source = &broken;
    master.selectNodes(perspective(5, 5, 30, 5, 5, 0), unlimited, none, candidates, &moved);
    EXPECT_TRUE(none.empty());
}

TEST(MasterTree, RefusesTreesOfAnotherFrameAndAnswersNodeQuestions)
{
    PointCloudTest::CloudSpec spec;
    spec.pointCount = 9000;
    PointCloudTest::WrittenCloud written;
    MasterTree master;
    auto first = generatedTree(spec, written);
    ASSERT_TRUE(master.initialize(first->header, first->attributes, first->attributeId));
    ASSERT_TRUE(master.addSubtree(first));

    auto shifted = generatedTree(spec, written);
    shifted->header.origin[2] = std::nextafter(shifted->header.origin[2], 1.0);
    EXPECT_FALSE(master.addSubtree(shifted));
    auto rescaled = generatedTree(spec, written);
    rescaled->header.scale[0] *= 2;
    EXPECT_FALSE(master.addSubtree(rescaled));
    EXPECT_EQ(master.treeCount(), 1u);

    auto second = generatedTree(spec, written);
    second->baseUrl = "second";
    ASSERT_TRUE(master.addSubtree(second));
    EXPECT_EQ(master.pointCount, 18000u);
    SelectedNode top;
    top.tree = 1;
    top.level = uint8_t(spec.maxLevel);
    for (auto& c : top.cell)
        c = uint64_t(1) << 31;
    EXPECT_EQ(master.nodeUrl(top), "second/10/0/L10X80000000Y80000000Z80000000.apr");
    uint32_t nodesOfFirst = 0;
    for (size_t l = 0; l < master.tree(0).levels.size(); ++l)
        nodesOfFirst += uint32_t(master.tree(0).levels[l].size());
    const uint32_t topLevelOffset = nodesOfFirst - 1;
    EXPECT_EQ(master.globalNodeIndex(top), nodesOfFirst + topLevelOffset);

    MasterTree empty;
    EXPECT_FALSE(empty.addSubtree(second));
    AttributeSpecList notMorton = {{AttributeType::F32, AttributeRole::X, "X"}};
    EXPECT_FALSE(empty.initialize(first->header, notMorton, 0));
    EXPECT_FALSE(empty.initialize(first->header, {}, 0));
}

TEST(NodeKeys, MortonParentsAndOrder)
{
    uint64_t code[3];
    mortonEncode192(1, 0, 0, code);
    EXPECT_EQ(code[0], 1u);
    mortonEncode192(0, 0, uint64_t(1) << 63, code);
    EXPECT_EQ(code[2], uint64_t(1) << 63);
    uint32_t x, y, z;
    mortonDecode3(1, 0, x, y, z);
    EXPECT_EQ(x, 1u);
    mortonDecode3(0, 0x80000000u, x, y, z);
    EXPECT_EQ(z, 0x80000000u);

    NodeKey k20;
    k20.level = 20;
    k20.morton[0] = k20.morton[1] = ~uint64_t(0);
    const NodeKey p20 = parentKey(k20);
    EXPECT_EQ(p20.morton[0], uint64_t(1) << 63) << "the 63 lowest bits cleared";
    EXPECT_EQ(p20.level, 21);
    k20.level = 21;
    const NodeKey p21 = parentKey(k20);
    EXPECT_EQ(p21.morton[0], 0u);
    EXPECT_EQ(p21.morton[1], ~uint64_t(3));
    k20.level = 63;
    EXPECT_TRUE(nodeKeyEqual(parentKey(k20), k20));

    NodeKey a, b;
    a.subTree = 1;
    b.subTree = int32_t(0x80000000u);
    a.level = 9;
    EXPECT_TRUE(nodeKeyLess(a, b)) << "the sub-tree index compares unsigned and first";

    float d = 3, e = 0, f = 4, g = 0;
    EXPECT_TRUE(normalizeLodFactors(d, e, f, g));
    EXPECT_FLOAT_EQ(d, 0.6f);
    EXPECT_FLOAT_EQ(f, 0.8f);
    float zero[4] = {0, -1, 0, 0};
    EXPECT_FALSE(normalizeLodFactors(zero[0], zero[1], zero[2], zero[3]));
}

TEST(PositionExtraction, RelativeToTheMinimumWithBounds)
{
    const uint8_t src[9] = {10, 20, 30, 12, 25, 31, 11, 22, 29};
    const double scale[3] = {0.5, 1, 2};
    float out[9];
    double mn[3], mx[3];
    ASSERT_TRUE(extractPositionOfType(AttributeType::U8, 0, 12, 3, scale, 3, src,
                                      reinterpret_cast<uint8_t*>(out), mn, mx));
    const float expected[9] = {0, 0, 2, 1, 5, 4, 0.5f, 2, 0};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(out[i], expected[i]) << i;
    EXPECT_EQ(mn[0], 5);
    EXPECT_EQ(mn[2], 58);
    EXPECT_EQ(mx[1], 25);
    EXPECT_EQ(mx[2], 62);
    EXPECT_FALSE(extractPositionOfType(AttributeType::U8, 0, 12, 3, scale, 0, src,
                                       reinterpret_cast<uint8_t*>(out), mn, mx));
}

} // namespace
