#include "Map2D/TileTree.h"

namespace Map2D {

namespace {

bool tileSettled(const Map2DTilePtr& tile)
{
    return tile && tile->isBlendComplete();
}

} // namespace

TileTree::TileTree()
{
    top_.flags = 1;
}

TileTree::~TileTree() = default;

bool TileTree::contains(const TileRequest& outer, int32_t x, int32_t y, int32_t lod, uint32_t mapType)
{
    if (outer.mapType != mapType || outer.lod >= lod)
        return false;
    const int32_t shift = lod - outer.lod;
    if (shift >= 31)
        return false;
    return (x >> shift) == outer.x && (y >> shift) == outer.y;
}

TileTree::Node* TileTree::takeNode()
{
    if (!pool_.empty()) {
        Node* n = pool_.back();
        pool_.pop_back();
        return n;
    }
    storage_.push_back(std::make_unique<Node>());
    return storage_.back().get();
}

TileTree::Node* TileTree::nodeOf(const Map2DTilePtr& tile) const
{
    const auto it = byTile_.find(tile.get());
    return it == byTile_.end() ? nullptr : it->second;
}

TileTree::Node* TileTree::addTile(const Map2DTilePtr& tile)
{
    if (Node* existing = nodeOf(tile))
        return existing;
    Node* n = takeNode();
    n->tile = tile;
    n->flags = 0;
    n->parent = nullptr;
    n->index = 0;
    n->children.clear();
    byTile_[tile.get()] = n;
    insert(n);
    return n;
}

void TileTree::insert(Node* n)
{
    const TileRequest& r = n->tile->request;
    Node* c = &top_;
    for (;;) {
        // Children of c that n contains move under n.
        for (size_t i = 0; i < c->children.size();) {
            Node* k = c->children[i];
            const TileRequest& kr = k->tile->request;
            if (contains(r, kr.x, kr.y, kr.lod, kr.mapType)) {
                // Fill the gap first: k may be the last child itself.
                Node* last = c->children.back();
                c->children[i] = last;
                last->index = i;
                c->children.pop_back();
                k->parent = n;
                k->index = n->children.size();
                n->children.push_back(k);
                continue;
            }
            ++i;
        }
        if (c->children.empty())
            break;
        Node* next = nullptr;
        for (Node* k : c->children)
            if (contains(k->tile->request, r.x, r.y, r.lod, r.mapType)) {
                next = k;
                break;
            }
        if (!next)
            break;
        c = next;
    }
    n->parent = c;
    n->index = c->children.size();
    c->children.push_back(n);
}

void TileTree::detach(Node* n)
{
    if (!n || (n->flags & 1) || !n->parent)
        return;
    Node* p = n->parent;
    const size_t at = static_cast<size_t>(n->index);
    if (at < p->children.size() && p->children[at] == n) {
        Node* last = p->children.back();
        p->children[at] = last;
        last->index = at;
        p->children.pop_back();
    }
    for (Node* child : n->children) {
        child->parent = p;
        child->index = p->children.size();
        p->children.push_back(child);
    }
    n->children.clear();
    n->parent = nullptr;
}

void TileTree::release(Node* n)
{
    pool_.push_back(n);
    detach(n);
    n->tile.reset();
}

void TileTree::sync(const std::vector<Map2DTilePtr>& tiles)
{
    for (const Map2DTilePtr& t : tiles)
        addTile(t)->flags |= 2;
    for (auto it = byTile_.begin(); it != byTile_.end();) {
        Node* n = it->second;
        if (n->flags & 2) {
            n->flags &= ~2u;
            ++it;
            continue;
        }
        release(n);
        it = byTile_.erase(it);
    }
}

void TileTree::clear()
{
    sync({});
}

Map2DTilePtr TileTree::findAncestorBelow(const Node& node, const TileRequest& q) const
{
    for (Node* child : node.children) {
        if (!contains(child->tile->request, q.x, q.y, q.lod, q.mapType))
            continue;
        const Map2DTilePtr deeper = findAncestorBelow(*child, q);
        if (deeper && deeper->isActive())
            return deeper;
        return child->tile;
    }
    return nullptr;
}

Map2DTilePtr TileTree::findAncestor(const TileRequest& q) const
{
    return findAncestorBelow(top_, q);
}

void TileTree::collectSettled(Node* node, int32_t depth, std::vector<Map2DTilePtr>& out) const
{
    for (Node* x : node->children) {
        if (tileSettled(x->tile))
            out.push_back(x->tile);
        else if (depth > 0)
            collectSettled(x, depth - 1, out);
    }
}

void TileTree::collectSettledBelowTile(const Map2DTilePtr& tile, int32_t depth, std::vector<Map2DTilePtr>& out)
{
    collectSettled(addTile(tile), depth, out);
}

void TileTree::collectInside(const TileRequest& q, int32_t depth, std::vector<Map2DTilePtr>& out) const
{
    const Node* current = &top_;
    for (;;) {
        const Node* descend = nullptr;
        for (Node* x : current->children) {
            const TileRequest& xr = x->tile->request;
            if (xr.mapType != q.mapType)
                continue;
            if (contains(xr, q.x, q.y, q.lod, q.mapType)) {
                descend = x;
                break;
            }
            if (contains(q, xr.x, xr.y, xr.lod, xr.mapType) && xr.lod - q.lod < depth) {
                if (tileSettled(x->tile)) {
                    out.push_back(x->tile);
                    continue;
                }
                for (Node* y : x->children) {
                    if (tileSettled(y->tile))
                        out.push_back(y->tile);
                    else if (depth > 0)
                        collectSettled(y, depth - 1, out);
                }
            }
        }
        if (!descend)
            return;
        current = descend;
    }
}

} // namespace Map2D
