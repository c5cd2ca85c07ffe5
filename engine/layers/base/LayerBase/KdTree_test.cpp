#include "LayerBase/KdTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

// Single-threaded and long: ThreadSanitizer, which looks for races, has
// nothing to find in them; the other builds run them.
#ifndef LAYERS_BASE_TEST_UNDER_TSAN
#if defined(__SANITIZE_THREAD__)
#define LAYERS_BASE_TEST_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LAYERS_BASE_TEST_UNDER_TSAN 1
#endif
#endif
#endif
#ifdef LAYERS_BASE_TEST_UNDER_TSAN
#define LAYERS_BASE_SKIP_UNDER_TSAN() GTEST_SKIP() << "single-threaded; run by the other builds"
#else
#define LAYERS_BASE_SKIP_UNDER_TSAN() (void)0
#endif

namespace {

using Tree = Foundation::KdTree<uint32_t>;

struct P {
    double p[3];
};

std::vector<uint32_t> sorted(std::vector<uint32_t> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

std::vector<uint32_t> bruteRadius(const std::vector<P>& pts, const std::vector<bool>& live, const double q[3], double r)
{
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < pts.size(); ++i) {
        const double dx = pts[i].p[0] - q[0], dy = pts[i].p[1] - q[1], dz = pts[i].p[2] - q[2];
        if (live[i] && std::sqrt(dx * dx + dy * dy + dz * dz) < r)
            out.push_back(i);
    }
    return out;
}

// Every node's left subtree lies at or below it on its axis (below, unless
// the node split a long run of equal coordinates), its right subtree at or above.
void checkOrder(const Tree& t, int32_t node, int depth, std::vector<uint32_t>& seen)
{
    if (node < 0)
        return;
    const auto& n = t.node(node);
    seen.push_back(n.item);
    const int a = depth % t.dimensions();
    std::vector<uint32_t> left, right;
    checkOrder(t, n.left, depth + 1, left);
    checkOrder(t, n.right, depth + 1, right);
    for (const auto& e : t.entries()) {
        if (std::find(left.begin(), left.end(), e.item) != left.end())
            EXPECT_LE(e.p[a], n.p[a]);
        if (std::find(right.begin(), right.end(), e.item) != right.end())
            EXPECT_GE(e.p[a], n.p[a]);
    }
    seen.insert(seen.end(), left.begin(), left.end());
    seen.insert(seen.end(), right.begin(), right.end());
}

TEST(KdTree, RadiusAndBoxQueriesEqualBruteForceOnRandomSets)
{
    LAYERS_BASE_SKIP_UNDER_TSAN();
    for (const size_t size : {1u, 2u, 7u, 64u, 500u, 3000u}) {
        std::mt19937 rng(static_cast<uint32_t>(size));
        // Coarse coordinates, so that equal coordinates on split axes occur.
        std::uniform_int_distribution<int> coord(-20, 20);
        std::vector<P> pts(size);
        Tree tree;
        for (uint32_t i = 0; i < size; ++i) {
            pts[i] = P{{coord(rng) * 0.5, coord(rng) * 0.5, coord(rng) * 0.5}};
            tree.insert(pts[i].p, i);
        }
        std::vector<bool> live(size, true);
        tree.build();
        // Later insertions and removals go through the pool and the removal path.
        for (uint32_t i = 0; i < size; i += 3) {
            tree.remove(pts[i].p, i);
            live[i] = false;
        }
        for (uint32_t i = 0; i < size / 20 + 1; ++i) {
            pts.push_back(P{{coord(rng) * 0.5, coord(rng) * 0.5, coord(rng) * 0.5}});
            live.push_back(true);
            tree.insert(pts.back().p, static_cast<uint32_t>(pts.size() - 1));
        }
        for (int q = 0; q < 40; ++q) {
            const double at[3] = {coord(rng) * 0.5, coord(rng) * 0.5, coord(rng) * 0.5};
            const double r = 0.5 + (q % 8);
            std::vector<uint32_t> got;
            tree.findWithinRadius(at, r, got);
            EXPECT_EQ(sorted(got), bruteRadius(pts, live, at, r)) << "size " << size << " query " << q;

            const double box[6] = {at[0] - r, at[1] - r, at[2] - r, at[0] + r, at[1] + r, at[2] + r};
            std::vector<uint32_t> inBox, brute;
            tree.findInBox(box, inBox);
            for (uint32_t i = 0; i < pts.size(); ++i)
                if (live[i] && pts[i].p[0] >= box[0] && pts[i].p[0] <= box[3] && pts[i].p[1] >= box[1] &&
                    pts[i].p[1] <= box[4] && pts[i].p[2] >= box[2] && pts[i].p[2] <= box[5])
                    brute.push_back(i);
            EXPECT_EQ(sorted(inBox), brute) << "size " << size << " box " << q;
        }
        std::vector<uint32_t> seen;
        checkOrder(tree, tree.topNode(), 0, seen);
        EXPECT_EQ(seen.size(), static_cast<size_t>(std::count(live.begin(), live.end(), true)));
    }
}

TEST(KdTree, EmptyTreeAndExactRadius)
{
    Tree tree;
    std::vector<uint32_t> out;
    const double origin[3] = {0, 0, 0};
    tree.findWithinRadius(origin, 100, out);
    tree.build();
    tree.findWithinRadius(origin, 100, out);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(tree.boundsMin()[0], 3.4028234663852886e38);

    const double p[3] = {3, 4, 0};
    tree.insert(p, 9);
    tree.build();
    tree.findWithinRadius(origin, 5, out);
    EXPECT_TRUE(out.empty()) << "a point at exactly the radius is not returned";
    tree.findWithinRadius(origin, 5.0000001, out);
    EXPECT_EQ(out, std::vector<uint32_t>{9});
}

TEST(KdTree, EqualCoordinatesGoRight)
{
    Tree tree;
    for (uint32_t i = 0; i < 5; ++i) {
        const double p[3] = {2, static_cast<double>(i), 0};
        tree.insert(p, i);
    }
    tree.build();
    EXPECT_EQ(tree.node(tree.topNode()).left, -1) << "all five lie at or right of the top node on x";
    const double box[6] = {2, -10, -10, 5, 10, 10};
    std::vector<uint32_t> got;
    tree.findInBox(box, got);
    EXPECT_EQ(got.size(), 5u);
}

// Coincident points must not make a chain as deep as their number.
TEST(KdTree, AHundredThousandPointsAtOnePlace)
{
    LAYERS_BASE_SKIP_UNDER_TSAN();
    Tree tree;
    const double p[3] = {7, 8, 9};
    for (uint32_t i = 0; i < 100000; ++i)
        tree.insert(p, i);
    tree.build();
    std::vector<uint32_t> got;
    tree.findWithinRadius(p, 0.5, got);
    EXPECT_EQ(got.size(), 100000u);
    for (uint32_t i = 0; i < 100000; i += 10000)
        tree.remove(p, i);
    // Insertions after the build go down one side; past the depth limit the
    // tree waits for the next build.
    for (uint32_t i = 100000; i < 110000; ++i)
        tree.insert(p, i);
    EXPECT_FALSE(tree.isBuilt());
    tree.build();
    got.clear();
    tree.findWithinRadius(p, 0.5, got);
    EXPECT_EQ(got.size(), 110000u - 10u);
    got.clear();
    const double box[6] = {7, 8, 9, 7, 8, 9};
    tree.findInBox(box, got);
    EXPECT_EQ(got.size(), 110000u - 10u);
}

TEST(KdTree, PoolHoldsATenthMoreAndRebuildsWhenExhausted)
{
    Tree tree;
    for (uint32_t i = 0; i < 100; ++i) {
        const double p[3] = {static_cast<double>(i), 0, 0};
        tree.insert(p, i);
    }
    tree.build();
    EXPECT_EQ(tree.poolSize(), 110u);
    for (uint32_t i = 100; i < 110; ++i) {
        const double p[3] = {static_cast<double>(i), 1, 0};
        tree.insert(p, i);
    }
    EXPECT_EQ(tree.poolSize(), 110u) << "ten insertions fit the pool";
    const double p[3] = {500, 1, 0};
    tree.insert(p, 500);
    EXPECT_EQ(tree.poolSize(), 111u + 11u) << "the eleventh rebuilds with n + n / 10";
    EXPECT_TRUE(tree.isBuilt());
}

TEST(KdTree, RemovingTheTopNodeWithOnlyALeftSubtree)
{
    Tree tree;
    const double xs[5] = {1, 2, 3, 10, 11};
    double pts[5][3];
    for (uint32_t i = 0; i < 5; ++i) {
        pts[i][0] = xs[i];
        pts[i][1] = pts[i][2] = 0;
        tree.insert(pts[i], i);
    }
    tree.build();
    tree.remove(pts[3], 3);
    tree.remove(pts[4], 4);
    ASSERT_EQ(tree.node(tree.topNode()).item, 2u);
    ASSERT_EQ(tree.node(tree.topNode()).right, -1) << "the top node has only a left subtree";
    tree.remove(pts[2], 2);
    const auto& top = tree.node(tree.topNode());
    EXPECT_EQ(top.left, -1);
    EXPECT_NE(top.right, -1);
    const double origin[3] = {0, 0, 0};
    std::vector<uint32_t> out;
    tree.findWithinRadius(origin, 100, out);
    EXPECT_EQ(sorted(out), (std::vector<uint32_t>{0, 1}));
    tree.remove(pts[2], 2);
    out.clear();
    tree.findWithinRadius(origin, 100, out);
    EXPECT_EQ(out.size(), 2u) << "a second removal changes nothing";
}

TEST(KdTree, BoxEdgesAreInclusiveAndTwoAxesIgnoreHeight)
{
    for (int dims : {2, 3}) {
        Tree tree(dims);
        const double p[3] = {1, 2, 50};
        tree.insert(p, 1);
        tree.build();
        std::vector<uint32_t> got;
        const double edge[6] = {1, 0, 0, 3, 2, 100};
        tree.findInBox(edge, got);
        EXPECT_EQ(got.size(), 1u) << dims;
        got.clear();
        const double low[6] = {0, 0, -10, 3, 3, 10};
        tree.findInBox(low, got);
        EXPECT_EQ(got.size(), dims == 2 ? 1u : 0u) << dims;
    }
}

} // namespace
