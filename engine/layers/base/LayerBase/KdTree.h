#pragma once

// A k-d tree of points (two or three axes) built lazily from its entry list.
// Nodes come from one pool sized at build time with a tenth to spare, so the
// insertions between rebuilds allocate nothing; removals mark entries dead
// until the pool runs out and the tree compacts and rebuilds. The tree does
// not own its items. Used on one thread only.
//
// Depth stays bounded whatever the input: entries equal to the median on the
// split axis go right, except where a long run of them would leave the left
// side nearly empty; there the range splits at its middle, so equal
// coordinates may lie on either side (the searches look both ways on a tie).
// An insertion that would descend past the depth limit leaves the tree to be
// rebuilt by the next build.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace Foundation {

template <typename Item>
class KdTree {
public:
    struct Entry {
        Item item;
        uint8_t live;
        double p[3];
    };
    struct Node {
        Item item;
        double p[3];
        int32_t left = -1;
        int32_t right = -1;
    };

    explicit KdTree(int32_t dimensions = 3) : dimensions_(dimensions) { resetBounds(); }

    int32_t dimensions() const { return dimensions_; }
    // Only on an empty tree (clear keeps the count).
    void setDimensions(int32_t d) { dimensions_ = d < 1 ? 1 : (d > 3 ? 3 : d); }
    bool isBuilt() const { return built_; }
    size_t entryCount() const { return entries_.size(); }
    size_t poolSize() const { return pool_.size(); }
    const std::vector<Entry>& entries() const { return entries_; }
    const double* boundsMin() const { return boundsMin_; }
    const double* boundsMax() const { return boundsMax_; }
    int32_t topNode() const { return top_; }
    const Node& node(int32_t i) const { return pool_[static_cast<size_t>(i)]; }

    void insert(const double point[3], Item item)
    {
        for (int a = 0; a < 3; ++a) {
            boundsMin_[a] = std::min(boundsMin_[a], point[a]);
            boundsMax_[a] = std::max(boundsMax_[a], point[a]);
        }
        const Entry entry{item, 1, {point[0], point[1], point[2]}};
        if (!built_) {
            entries_.push_back(entry);
            return;
        }
        if (cursor_ >= pool_.size()) {
            dropDead();
            built_ = false;
            entries_.push_back(entry);
            build();
            return;
        }
        if (top_ < 0) {
            top_ = takeNode(item, point);
        } else if (!(pool_[top_].item == item)) {
            int32_t n = top_;
            for (int depth = 0;; ++depth) {
                Node& cur = pool_[static_cast<size_t>(n)];
                const int a = depth % dimensions_;
                int32_t& slot = cur.p[a] > point[a] ? cur.left : cur.right;
                if (slot < 0) {
                    if (depth + 1 > depthLimit_) {
                        // A chain (points inserted at one place): the next
                        // build, before the next search, balances it.
                        built_ = false;
                        entries_.push_back(entry);
                        return;
                    }
                    // takeNode never moves the pool (sized at build time), so slot stays valid.
                    slot = takeNode(item, point);
                    break;
                }
                n = slot;
                if (pool_[static_cast<size_t>(n)].item == item)
                    break;
            }
        }
        entries_.push_back(entry);
    }

    // Removes the item inserted at point; a second removal changes nothing.
    void remove(const double point[3], Item item)
    {
        Entry* entry = nullptr;
        for (Entry& e : entries_)
            if (e.live && e.item == item) {
                entry = &e;
                break;
            }
        if (!entry)
            return;
        if (built_)
            top_ = removeFrom(top_, item, point, 0);
        entry->live = 0;
    }

    void build()
    {
        if (built_)
            return;
        top_ = -1;
        dropDead();
        const size_t n = entries_.size();
        pool_.assign(n + n / 10, Node{});
        cursor_ = 0;
        std::vector<Entry> work(entries_);
        int builtDepth = 0;
        top_ = buildRange(work, 0, work.size(), 0, builtDepth);
        // Room for the insertions until the next rebuild, with a floor for small trees.
        depthLimit_ = std::max(64, 2 * builtDepth);
        built_ = true;
    }

    // Items strictly closer than radius to point; the tree must be built.
    void findWithinRadius(const double point[3], double radius, std::vector<Item>& out) const
    {
        if (built_)
            searchRadius(top_, point, radius, 0, out);
    }

    // Items whose points lie inside box (min x, y, z, max x, y, z; edges
    // inclusive; z tested only with three axes) at or below node.
    void findInBox(int32_t node, const double box[6], std::vector<Item>& items, int depth) const
    {
        while (node >= 0) {
            const Node& n = pool_[static_cast<size_t>(node)];
            const int a = depth % dimensions_;
            const double c = n.p[a];
            if (c > box[3 + a]) {
                node = n.left;
                ++depth;
                continue;
            }
            if (c >= box[a]) {
                if (inBox(n.p, box))
                    items.push_back(n.item);
                // Equal coordinates may lie left of a node made from a long equal run.
                findInBox(n.left, box, items, depth + 1);
            }
            node = n.right;
            ++depth;
        }
    }
    void findInBox(const double box[6], std::vector<Item>& items) const
    {
        if (built_)
            findInBox(top_, box, items, 0);
    }

    void clear()
    {
        entries_.clear();
        pool_.clear();
        cursor_ = 0;
        top_ = -1;
        built_ = false;
        resetBounds();
    }

private:
    void resetBounds()
    {
        for (int a = 0; a < 3; ++a) {
            boundsMin_[a] = 3.4028234663852886e38;
            boundsMax_[a] = -3.4028234663852886e38;
        }
    }

    void dropDead()
    {
        entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [](const Entry& e) { return !e.live; }),
                       entries_.end());
    }

    int32_t takeNode(Item item, const double point[3])
    {
        Node& n = pool_[cursor_];
        n = Node{item, {point[0], point[1], point[2]}, -1, -1};
        return static_cast<int32_t>(cursor_++);
    }

    // Ranges up to this size keep every equal entry right of the median
    // whatever the balance; their chains are short.
    static constexpr size_t kSmallRange = 16;

    int32_t buildRange(std::vector<Entry>& work, size_t begin, size_t end, int depth, int& deepest)
    {
        if (begin >= end)
            return -1;
        deepest = std::max(deepest, depth + 1);
        const int a = depth % dimensions_;
        const auto first = work.begin() + static_cast<std::ptrdiff_t>(begin);
        const auto last = work.begin() + static_cast<std::ptrdiff_t>(end);
        const auto less = [a](const Entry& l, const Entry& r) { return l.p[a] < r.p[a]; };
        if (!std::is_sorted(first, last, less))
            std::stable_sort(first, last, less);
        const size_t count = end - begin;
        const size_t middle = begin + count / 2;
        size_t m = middle;
        // Every entry equal to the median coordinate goes right...
        while (m > begin && work[m - 1].p[a] == work[m].p[a])
            --m;
        // ...unless that leaves less than a quarter on the left of a large
        // range: then the range splits at its middle, which bounds the depth.
        if (count > kSmallRange && m - begin < count / 4)
            m = middle;
        const int32_t node = takeNode(work[m].item, work[m].p);
        const int32_t left = buildRange(work, begin, m, depth + 1, deepest);
        const int32_t right = buildRange(work, m + 1, end, depth + 1, deepest);
        pool_[static_cast<size_t>(node)].left = left;
        pool_[static_cast<size_t>(node)].right = right;
        return node;
    }

    // The node with the smallest coordinate on axis a at or below node.
    int32_t findMin(int32_t node, int a, int depth) const
    {
        if (node < 0)
            return -1;
        const Node& n = pool_[static_cast<size_t>(node)];
        if (depth % dimensions_ == a)
            return n.left < 0 ? node : findMin(n.left, a, depth + 1);
        const int32_t l = findMin(n.left, a, depth + 1);
        const int32_t r = findMin(n.right, a, depth + 1);
        int32_t best = l;
        if (best < 0 || (r >= 0 && pool_[static_cast<size_t>(r)].p[a] < pool_[static_cast<size_t>(l)].p[a]))
            best = r;
        if (best >= 0 && pool_[static_cast<size_t>(best)].p[a] < n.p[a])
            return best;
        return node;
    }

    int32_t removeFrom(int32_t node, Item item, const double point[3], int depth)
    {
        if (node < 0)
            return -1;
        Node& n = pool_[static_cast<size_t>(node)];
        const int a = depth % dimensions_;
        if (n.p[a] > point[a]) {
            const int32_t l = removeFrom(n.left, item, point, depth + 1);
            pool_[static_cast<size_t>(node)].left = l;
            return node;
        }
        if (n.p[a] < point[a]) {
            const int32_t r = removeFrom(n.right, item, point, depth + 1);
            pool_[static_cast<size_t>(node)].right = r;
            return node;
        }
        if (!(n.item == item)) {
            if (n.left >= 0) {
                const int32_t l = removeFrom(n.left, item, point, depth + 1);
                pool_[static_cast<size_t>(node)].left = l;
            }
            if (pool_[static_cast<size_t>(node)].right >= 0) {
                const int32_t r = removeFrom(pool_[static_cast<size_t>(node)].right, item, point, depth + 1);
                pool_[static_cast<size_t>(node)].right = r;
            }
            return node;
        }
        if (n.left < 0 && n.right < 0)
            return -1;
        if (n.right >= 0) {
            const int32_t m = findMin(n.right, a, depth + 1);
            const Node min = pool_[static_cast<size_t>(m)];
            Node& self = pool_[static_cast<size_t>(node)];
            self.item = min.item;
            std::copy(min.p, min.p + 3, self.p);
            const int32_t r = removeFrom(self.right, min.item, min.p, depth + 1);
            pool_[static_cast<size_t>(node)].right = r;
            return node;
        }
        const int32_t m = findMin(n.left, a, depth + 1);
        const Node min = pool_[static_cast<size_t>(m)];
        Node& self = pool_[static_cast<size_t>(node)];
        self.item = min.item;
        std::copy(min.p, min.p + 3, self.p);
        const int32_t l = removeFrom(self.left, min.item, min.p, depth + 1);
        Node& after = pool_[static_cast<size_t>(node)];
        after.right = l;
        after.left = -1;
        return node;
    }

    void searchRadius(int32_t node, const double p[3], double r, int depth, std::vector<Item>& out) const
    {
        while (node >= 0) {
            const Node& n = pool_[static_cast<size_t>(node)];
            const int a = depth % dimensions_;
            const double t = n.p[a] - p[a];
            if (t > r) {
                node = n.left;
            } else if (t < -r) {
                node = n.right;
            } else {
                const double dx = n.p[0] - p[0], dy = n.p[1] - p[1], dz = n.p[2] - p[2];
                if (std::sqrt(dx * dx + dy * dy + dz * dz) < r)
                    out.push_back(n.item);
                searchRadius(n.right, p, r, depth + 1, out);
                node = n.left;
            }
            ++depth;
        }
    }

    bool inBox(const double p[3], const double box[6]) const
    {
        const int axes = dimensions_ <= 2 ? 2 : 3;
        for (int a = 0; a < axes; ++a)
            if (p[a] < box[a] || p[a] > box[3 + a])
                return false;
        return true;
    }

    std::vector<Entry> entries_;
    std::vector<Node> pool_;
    size_t cursor_ = 0;
    int32_t top_ = -1;
    int32_t dimensions_;
    int depthLimit_ = 64;
    bool built_ = false;
    double boundsMin_[3];
    double boundsMax_[3];
};

} // namespace Foundation
