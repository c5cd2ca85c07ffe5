#pragma once

// The containment tree of one service's 2D map tiles: every tile in use hangs
// under the nearest coarser tile that contains it. The tile selection asks it
// for already-loaded tiles to show while a tile is still loading: finer tiles
// inside it, or the best coarser tile around it.

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "Map2D/Map2DTile.h"

namespace Map2D {

class TileTree {
public:
    struct Node {
        Node* parent = nullptr;
        Map2DTilePtr tile;
        uint32_t flags = 0;  // 1 top node, 2 marked during sync
        uint64_t index = 0;  // position in the parent's children
        std::vector<Node*> children;
    };

    TileTree();
    ~TileTree();
    TileTree(const TileTree&) = delete;
    TileTree& operator=(const TileTree&) = delete;

    // Gives every listed tile a node and takes the nodes of all others.
    void sync(const std::vector<Map2DTilePtr>& tiles);
    void clear();
    Node* addTile(const Map2DTilePtr& tile);
    Node* nodeOf(const Map2DTilePtr& tile) const;
    void insert(Node* node);
    void detach(Node* node);
    // The deepest active ancestor of the request's square, else the topmost one.
    Map2DTilePtr findAncestor(const TileRequest& request) const;
    void collectSettled(Node* node, int32_t depth, std::vector<Map2DTilePtr>& out) const;
    void collectSettledBelowTile(const Map2DTilePtr& tile, int32_t depth, std::vector<Map2DTilePtr>& out);
    void collectInside(const TileRequest& request, int32_t depth, std::vector<Map2DTilePtr>& out) const;
    const Node& top() const { return top_; }
    size_t nodeCount() const { return byTile_.size(); }

    // Whether a tile at (x, y, lod, mapType) lies inside the square of (ax, ay, alod, aMapType).
    static bool contains(const TileRequest& outer, int32_t x, int32_t y, int32_t lod, uint32_t mapType);

private:
    Map2DTilePtr findAncestorBelow(const Node& node, const TileRequest& request) const;
    Node* takeNode();
    void release(Node* node);

    Node top_;
    std::vector<Node*> pool_;
    std::map<Map2DTile*, Node*> byTile_;
    std::vector<std::unique_ptr<Node>> storage_;
};

} // namespace Map2D
