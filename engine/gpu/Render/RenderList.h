#pragma once

#include "Render/IShader.h"

#include <cstddef>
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
    // A copy holds its list's entries and stamp.
    RenderList(const RenderList& other);
    RenderList& operator=(const RenderList& other);
    // The list moved from is left empty, with entries unlike any other list's.
    RenderList(RenderList&& other) noexcept;
    RenderList& operator=(RenderList&& other) noexcept;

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
    // A stamp of the entries, never 0: two lists with the same stamp hold
    // the same entries (a copy keeps its list's stamp until either changes).
    // Every change of the entries renews it; the flags are not part of it.
    // Taken on first asking after a change, so filling a list costs no
    // stamps; one thread at a time, as every other use of the list.
    uint64_t entriesStamp() const
    {
        if (stamp_ == 0)
            stamp_ = newStamp();
        return stamp_;
    }

private:
    static uint64_t newStamp();

    std::vector<RenderEntry> entries_;
    mutable uint64_t stamp_ = 0;  // 0: changed since last asked
};

using RenderListEntry = RenderEntry;

// What a scene pass asks the processor for before it draws entry i of the
// list: the base part of the renderable eight entries on (its first two
// cache lines), what the draw of the one four entries on reads, and the
// device records the draw two entries on binds.
inline void prefetchAheadOfDraw(const RenderList& list, size_t i, const Tarv::RenderCore::IDevice& device)
{
    constexpr size_t kAhead = 4;
    const size_t count = list.size();
    // An entry may hold no renderable: no address to step on from.
    if (i + 2 * kAhead < count)
        if (const char* base = reinterpret_cast<const char*>(list[i + 2 * kAhead].renderable)) {
            __builtin_prefetch(base);
            __builtin_prefetch(base + 64);
        }
    if (i + kAhead < count)
        if (const Tarv::IRender::Renderable* ahead = list[i + kAhead].renderable)
            ahead->prefetchDrawData();
    if (i + kAhead / 2 < count)
        if (const Tarv::IRender::Renderable* ahead = list[i + kAhead / 2].renderable)
            ahead->prefetchDeviceData(device);
}

} // namespace Render
