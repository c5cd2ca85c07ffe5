#pragma once

#include "Render/IShader.h"

#include <cstdint>
#include <initializer_list>
#include <set>
#include <vector>

namespace Render {

// One renderable of a frame as a layer handed it in.
struct RenderEntry {
    Tarv::IRender::Renderable* renderable = nullptr;  // not owned
    int32_t kind = 0;                                 // the renderable's kind when it was added
    float depth = 0.0f;                               // sort key
    int32_t value = 0;                                // the id of the layer that added it
    int32_t flags = 0;                                // passes the entry asks the frame for
};

// What the layers of a composite hand in for one frame, with two words that
// tell the composite which passes the frame needs.
class RenderList {
public:
    using const_iterator = std::vector<RenderEntry>::const_iterator;

    RenderList() = default;
    // Pushes each entry in order (tests and small lists).
    RenderList(std::initializer_list<RenderEntry> entries);

    // passFlags |= flags; renderableFlags |= the renderable's reasons unless
    // its kind is 14 or 23; then appends.
    void add(Tarv::IRender::Renderable* renderable, int32_t value, float depth, int32_t flags);
    // The same for an entry the caller built; its kind is taken from the
    // renderable when there is one.
    void push(const RenderEntry& entry);
    // Stable sort by depth, ascending.
    void sort();
    // Takes the kind-31 entries whose renderable asks for a deferred sort out,
    // depth-sorts them and puts them back right after the last remaining entry
    // of a kind from 29 to 33 (at the end when there is none); the other
    // entries keep their order.
    void sortDeferred();
    void clear();
    // Keeps the entries whose layer is in included (all when included is
    // empty) and not in excluded; false, with out emptied, when both sets are
    // empty (the caller keeps its own list).
    bool filterLayers(const std::set<int>& included, const std::set<int>& excluded, RenderList& out) const;

    uint32_t passFlags = 0;
    uint32_t renderableFlags = 0;

    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const RenderEntry& operator[](size_t i) const { return entries_[i]; }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    const std::vector<RenderEntry>& entries() const { return entries_; }

private:
    std::vector<RenderEntry> entries_;
};

using RenderListEntry = RenderEntry;

} // namespace Render
