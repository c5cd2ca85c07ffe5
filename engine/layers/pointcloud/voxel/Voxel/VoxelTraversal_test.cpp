#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <tuple>

#include "Tarv/EngineLog.h"
#include "Voxel/VoxelTree.h"
#include "VoxelTest/Writer.h"

namespace {

using namespace Voxel;
using VoxelTest::BlockSpec;
using VoxelTest::Cell;

constexpr uint64_t kBias = uint64_t(1) << 31;

// The engine log lines of one test.
std::vector<std::string>& logLines()
{
    static std::vector<std::string> lines;
    return lines;
}

struct LogCapture {
    LogCapture()
    {
        logLines().clear();
        Tarv::setLogCallback([](int, const char* text) { logLines().push_back(text); });
    }
    ~LogCapture() { Tarv::setLogCallback(nullptr); }
    bool contains(const std::string& text) const
    {
        for (const std::string& line : logLines())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
};

// An orthographic camera whose view volume is the world box [lo, hi],
// looking down -z.
Foundation::Camera boxCamera(const double lo[3], const double hi[3])
{
    Foundation::Camera camera;
    const double cx = 0.5 * (lo[0] + hi[0]), cy = 0.5 * (lo[1] + hi[1]), top = hi[2] + 10;
    camera.lookAt({cx, cy, top}, {cx, cy, top - 1}, {0, 1, 0});
    camera.setOrthographic(lo[0] - cx, hi[0] - cx, lo[1] - cy, hi[1] - cy, top - hi[2], top - lo[2]);
    camera.update();
    return camera;
}

// One list of the given file indices and a tree holding them.
struct TreeFixture {
    Render::VoxelRenderState state;
    VoxelTree tree{-1, &state};

    explicit TreeFixture(const std::vector<VoxelTest::ListEntry>& entries)
    {
        const std::vector<uint8_t> bytes = VoxelTest::writeList(entries);
        SubTreeList list;
        EXPECT_TRUE(parseSubTreeList(bytes.data(), bytes.size(), list));
        tree.activateList(list);
    }
    std::shared_ptr<SubTree> add(const BlockSpec& spec)
    {
        auto subTree = std::make_shared<SubTree>(&tree);
        const std::vector<uint8_t> bytes = VoxelTest::writeBlock(spec);
        EXPECT_TRUE(subTree->load(bytes.data(), bytes.size()));
        EXPECT_TRUE(tree.adoptSubTree(subTree));
        return subTree;
    }
};

using Instance = std::tuple<int, int, int, int, int>;   // x, y, z, depth, mask

std::set<Instance> traverse(TreeFixture& f, int32_t slot, const Foundation::Camera& camera)
{
    IteratorPool pool(camera);
    pool.currentTree = &f.tree;
    TraversalContext context(&pool);
    context.run(slot);
    std::set<Instance> out;
    for (int32_t i = 0; i < context.instanceCount; ++i) {
        const Render::VoxelInstance& v = context.instances[size_t(i)];
        out.insert({v.x, v.y, v.z, v.depth, v.mask});
    }
    return out;
}

BlockSpec randomTree(uint32_t seed, int cells)
{
    BlockSpec s;
    s.topLevel = 3;
    s.bottomLevel = 0;
    s.startLevel = 0;   // full depth from the first traversal
    std::mt19937 rng(seed);
    while (int(s.cells.size()) < cells)
        s.cells.insert({uint32_t(rng() % 8), uint32_t(rng() % 8), uint32_t(rng() % 8)});
    return s;
}

TEST(VoxelTraversal, VisitsExactlyTheNodesOfEachViewBox)
{
    TreeFixture f({{0, -1, {}}});
    const BlockSpec spec = randomTree(5, 60);
    f.add(spec);
    // Expected: every last inner node (depth 2, cells of 2 x 2 x 2 voxels)
    // whose cell meets the box, drawing all its (leaf) children.
    auto expected = [&](const double lo[3], const double hi[3]) {
        std::map<Cell, int> masks;
        for (const Cell& c : spec.cells)
            masks[{c[0] / 2, c[1] / 2, c[2] / 2}] |= 1 << VoxelTest::childNumber(c);
        std::set<Instance> out;
        for (const auto& m : masks) {
            bool meets = true;
            for (int a = 0; a < 3; ++a)
                meets = meets && 2.0 * m.first[a] <= hi[a] && 2.0 * m.first[a] + 2 >= lo[a];
            if (meets)
                out.insert({int(m.first[0]), int(m.first[1]), int(m.first[2]), 2, m.second});
        }
        return out;
    };
    struct Box {
        const char* name;
        double lo[3], hi[3];
    } boxes[] = {
        {"whole tree", {-1, -1, -1}, {9, 9, 9}},
        {"lower x half", {-1, -1, -1}, {3.5, 9, 9}},
        {"touching the face x = 4", {4, -1, -1}, {9, 9, 9}},
        {"thin z slab", {-1, -1, 5.5}, {9, 9, 5.6}},
        {"one corner cell", {0.5, 0.5, 0.5}, {1.5, 1.5, 1.5}},
        {"beside the tree", {20, -1, -1}, {30, 9, 9}},
    };
    for (const Box& b : boxes) {
        SCOPED_TRACE(b.name);
        EXPECT_EQ(traverse(f, 0, boxCamera(b.lo, b.hi)), expected(b.lo, b.hi));
    }
}

TEST(VoxelTraversal, CoarseCellsStayUnrefinedAndDrawTheirChildren)
{
    TreeFixture f({{0, -1, {}}});
    f.add(randomTree(9, 30));
    const double lo[3] = {-500, -500, -500}, hi[3] = {500, 500, 500};
    // Cells of 8 units in a 1000-unit view: 0.008 > 0.006, refined once;
    // cells of 4: 0.004, drawn as they are.
    const std::set<Instance> got = traverse(f, 0, boxCamera(lo, hi));
    ASSERT_FALSE(got.empty());
    for (const Instance& i : got)
        EXPECT_EQ(std::get<3>(i), 1) << "depth-1 cells draw their children unrefined";
}

TEST(VoxelTraversal, DepthGrowsOneLevelEveryThirdTraversal)
{
    TreeFixture f({{0, -1, {}}});
    BlockSpec chain;
    chain.topLevel = 12;
    chain.startLevel = 8;
    chain.cells = {{5, 6, 7}};
    auto subTree = f.add(chain);
    const double lo[3] = {-1, -1, -1}, hi[3] = {10, 10, 10};
    IteratorPool pool(boxCamera(lo, hi));
    pool.currentTree = &f.tree;
    TraversalContext context(&pool);
    std::vector<int> depths;
    std::vector<bool> growing;
    for (int t = 1; t <= 24; ++t) {
        growing.push_back(context.run(0));
        ASSERT_EQ(context.instanceCount, 1);
        depths.push_back(context.instances[0].depth);
    }
    EXPECT_EQ(depths[0], 4);
    EXPECT_EQ(depths[1], 4);
    EXPECT_EQ(depths[2], 5);
    EXPECT_EQ(depths[4], 5);
    EXPECT_EQ(depths[5], 6);
    EXPECT_EQ(depths[23], 11) << "at the depth limit the last inner node draws the leaf";
    EXPECT_TRUE(growing[22]);
    EXPECT_FALSE(growing[23]);
}

TEST(VoxelTraversal, ParallelWorkersGiveTheInlineResult)
{
    std::vector<VoxelTest::ListEntry> entries;
    for (int i = 0; i < 6; ++i)
        entries.push_back({i, -1, {}});
    TreeFixture f(entries);
    std::vector<std::shared_ptr<SubTree>> subTrees;
    for (int i = 0; i < 6; ++i) {
        BlockSpec s = randomTree(100 + uint32_t(i), 40);
        s.fileIndex = i;
        s.position[0] = kBias + uint64_t(8 * i);
        subTrees.push_back(f.add(s));
    }
    const double lo[3] = {-1, -1, -1}, hi[3] = {60, 9, 9};
    const Foundation::Camera camera = boxCamera(lo, hi);
    auto counts = [&] {
        std::vector<int32_t> c;
        for (auto& s : subTrees)
            c.push_back(s->renderable.instanceCount);
        return c;
    };
    IteratorPool::setDecompressThreads(1);
    IteratorPool inlinePool(camera);
    f.tree.update(inlinePool, camera);
    const std::vector<int32_t> inlineCounts = counts();
    for (auto& s : subTrees) {
        s->renderable.instanceCount = 0;
        s->traversalCount = 0;
    }
    IteratorPool::setDecompressThreads(4);
    IteratorPool parallel(camera);
    for (int frame = 0; frame < 3; ++frame)
        f.tree.update(parallel, camera);
    EXPECT_EQ(parallel.workerCount(), 3u);
    EXPECT_EQ(counts(), inlineCounts);
    for (int32_t c : inlineCounts)
        EXPECT_GT(c, 0);
    IteratorPool::setDecompressThreads(1);
}

TEST(VoxelTree, LeafValuesRequestSubTreesAndCulledTopsAreDropped)
{
    LogCapture log;
    TreeFixture f({{0, -1, {}}, {17, 0, {}}});
    BlockSpec s = randomTree(3, 20);
    s.leafValues[*s.cells.begin()] = 17;
    f.add(s);
    const double lo[3] = {-1, -1, -1}, hi[3] = {9, 9, 9};
    IteratorPool pool(boxCamera(lo, hi));
    f.tree.update(pool, boxCamera(lo, hi));
    ASSERT_EQ(f.tree.slots.size(), 2u);
    EXPECT_TRUE(f.tree.slots[1]) << "the leaf's file index 17 was requested";
    EXPECT_FALSE(f.tree.slots[1]->ready());

    // Still loading: an offload is refused.
    f.tree.offloadRequests.set(1);
    f.tree.applyRequests();
    EXPECT_TRUE(log.contains("Subtree=1 is requested to be offloaded but is not yet loaded."));

    // Looking away: the top node is culled, its offload meets the fixed
    // upload request of entry 0, and the sub-tree goes.
    const double away[3] = {100, 100, 100}, awayHi[3] = {110, 110, 110};
    f.tree.update(pool, boxCamera(away, awayHi));
    EXPECT_TRUE(log.contains("Subtree=0 is requested to be uploaded and offloaded simultaneously."));
    EXPECT_FALSE(f.tree.slots[0]);
    EXPECT_FALSE(f.tree.loadedSubTrees.test(0));
}

TEST(VoxelTree, SubTreesSwitchTheirBranchOfTheTopTreeOffAndOn)
{
    LogCapture log;
    // The top tree covers levels 4..2; the sub-tree refines its level-2 cell
    // (1, 0, 0), i.e. grid position x + 4.
    TreeFixture f({{0, -1, {}}, {1, 0, {}}});
    BlockSpec top;
    top.topLevel = 4;
    top.bottomLevel = 2;
    top.cells = {{1, 0, 0}, {2, 3, 1}};
    auto topTree = f.add(top);
    BlockSpec sub;
    sub.fileIndex = 1;
    sub.topLevel = 2;
    sub.bottomLevel = 0;
    sub.position[0] = kBias + 4;
    sub.cells = {{0, 0, 0}, {3, 3, 3}};
    auto subTree = f.add(sub);

    uint32_t node = 0;
    int child = -1;
    ASSERT_TRUE(subTree->findParentNode(*topTree, node, child));
    EXPECT_EQ(child, 1);
    const uint8_t before = topTree->nodes[node].storedMask;
    ASSERT_TRUE(before >> 1 & 1);
    EXPECT_TRUE(f.tree.switchOffBranch(1));
    EXPECT_EQ(topTree->nodes[node].storedMask, before & ~2);
    EXPECT_TRUE(f.tree.switchOnBranch(1));
    EXPECT_EQ(topTree->nodes[node].storedMask, before);

    // Through the frame: the branch goes off once the sub-tree is loaded.
    const double lo[3] = {-1, -1, -1}, hi[3] = {20, 20, 20};
    IteratorPool pool(boxCamera(lo, hi));
    f.tree.update(pool, boxCamera(lo, hi));
    EXPECT_TRUE(f.tree.branchesOff.test(1));
    EXPECT_EQ(topTree->nodes[node].storedMask, before & ~2);

    // A sub-tree elsewhere is not related to the top tree.
    subTree->position[1] = kBias + 64;
    EXPECT_FALSE(subTree->findParentNode(*topTree, node, child));
    EXPECT_TRUE(log.contains("top tree and sub tree are not related"));
}

TEST(VoxelTree, SameLevelSubTreeHidesAndRestoresTheWholeTopTree)
{
    TreeFixture f({{0, -1, {}}, {1, 0, {}}});
    BlockSpec top;
    top.topLevel = 3;
    top.cells = {{0, 0, 0}, {7, 7, 7}};
    auto topTree = f.add(top);
    BlockSpec same = top;
    same.fileIndex = 1;
    auto subTree = f.add(same);
    EXPECT_TRUE(subTree->disableInTopTree(*topTree));
    EXPECT_EQ(topTree->nodes[0].storedMask, 0);
    EXPECT_TRUE(subTree->enableInTopTree(*topTree));
    EXPECT_EQ(topTree->nodes[0].storedMask, topTree->nodes[0].childMask);
}

TEST(VoxelTree, LoadRefusesDeepTreesAndInstancesUploadOnlyWhenTheirNumberChanges)
{
    LogCapture log;
    TreeFixture f({{0, -1, {}}});
    BlockSpec deep;
    deep.topLevel = 20;
    deep.bottomLevel = 4;
    deep.cells = {{1, 2, 3}};
    SubTree refused(&f.tree);
    std::vector<uint8_t> bytes = VoxelTest::writeBlock(deep);
    EXPECT_FALSE(refused.load(bytes.data(), bytes.size()));
    EXPECT_TRUE(log.contains("SubTree: depth larger than 16."));
    deep.topLevel = 19;
    bytes = VoxelTest::writeBlock(deep);
    SubTree accepted(&f.tree);
    EXPECT_TRUE(accepted.load(bytes.data(), bytes.size()));
    EXPECT_EQ(accepted.depthLimit, 15);

    std::vector<Render::VoxelInstance> instances(41);
    EXPECT_TRUE(accepted.uploadInstances(40, instances.data()));
    EXPECT_FALSE(accepted.uploadInstances(40, instances.data()));
    EXPECT_TRUE(accepted.uploadInstances(41, instances.data()));
}

TEST(VoxelTree, ListReloadKeepsLoadedSubTreesAtTheirNewPlace)
{
    TreeFixture f({{3, -1, {}}, {7, -1, {}}});
    BlockSpec s = randomTree(1, 5);
    s.fileIndex = 7;
    auto kept = f.add(s);
    EXPECT_TRUE(f.tree.loadedSubTrees.test(1));
    const std::vector<uint8_t> bytes = VoxelTest::writeList({{7, -1, {}}, {9, -1, {}}, {3, -1, {}}});
    SubTreeList list;
    ASSERT_TRUE(parseSubTreeList(bytes.data(), bytes.size(), list));
    f.tree.activateList(list);
    ASSERT_EQ(f.tree.slots.size(), 3u);
    EXPECT_EQ(f.tree.slots[0], kept);
    EXPECT_TRUE(f.tree.loadedSubTrees.test(0));
    EXPECT_FALSE(f.tree.loadedSubTrees.test(1));
}

} // namespace
