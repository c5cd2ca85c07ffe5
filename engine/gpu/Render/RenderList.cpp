#include "Render/RenderList.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace Render {

namespace {

bool addsReasons(int32_t kind)
{
    return kind != 14 && kind != 23;
}

std::atomic<uint64_t> gRenderListStamps{0};

} // namespace

uint64_t RenderList::newStamp()
{
    return gRenderListStamps.fetch_add(1, std::memory_order_relaxed) + 1;
}

RenderList::RenderList(const RenderList& other)
    : passFlags(other.passFlags), renderableFlags(other.renderableFlags), entries_(other.entries_),
      stamp_(other.entriesStamp())
{
}

RenderList& RenderList::operator=(const RenderList& other)
{
    if (this == &other)
        return *this;
    passFlags = other.passFlags;
    renderableFlags = other.renderableFlags;
    entries_ = other.entries_;
    stamp_ = other.entriesStamp();
    return *this;
}

RenderList::RenderList(RenderList&& other) noexcept
    : passFlags(other.passFlags), renderableFlags(other.renderableFlags), entries_(std::move(other.entries_)),
      stamp_(other.stamp_)
{
    other.entries_.clear();
    other.passFlags = other.renderableFlags = 0;
    other.stamp_ = 0;
}

RenderList& RenderList::operator=(RenderList&& other) noexcept
{
    if (this == &other)
        return *this;
    passFlags = other.passFlags;
    renderableFlags = other.renderableFlags;
    entries_ = std::move(other.entries_);
    stamp_ = other.stamp_;
    other.entries_.clear();
    other.passFlags = other.renderableFlags = 0;
    other.stamp_ = 0;
    return *this;
}

RenderList::RenderList(std::initializer_list<RenderEntry> entries)
{
    entries_.reserve(entries.size());
    for (const RenderEntry& e : entries)
        push(e);
}

void RenderList::add(Tarv::IRender::Renderable* renderable, int32_t value, float depth, int32_t flags)
{
    RenderEntry e;
    e.renderable = renderable;
    e.value = value;
    e.depth = depth;
    e.flags = flags;
    push(e);
}

void RenderList::push(const RenderEntry& entry)
{
    RenderEntry e = entry;
    if (e.renderable)
        e.kind = e.renderable->renderableType;
    passFlags |= static_cast<uint32_t>(e.flags);
    if (e.renderable && addsReasons(e.kind))
        renderableFlags |= e.renderable->renderReasonMask;
    entries_.push_back(e);
    stamp_ = 0;
}

void RenderList::sort()
{
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const RenderEntry& a, const RenderEntry& b) { return a.depth < b.depth; });
    stamp_ = 0;
}

void RenderList::sortDeferred()
{
    std::vector<RenderEntry> kept, deferred;
    for (const RenderEntry& e : entries_)
        (e.kind == 31 && e.renderable && e.renderable->deferredSort ? deferred : kept).push_back(e);
    if (deferred.empty())
        return;
    std::stable_sort(deferred.begin(), deferred.end(),
                     [](const RenderEntry& a, const RenderEntry& b) { return a.depth < b.depth; });
    size_t at = kept.size();
    for (size_t i = kept.size(); i-- > 0;)
        if (kept[i].kind >= 29 && kept[i].kind <= 33) {
            at = i + 1;
            break;
        }
    kept.insert(kept.begin() + static_cast<std::ptrdiff_t>(at), deferred.begin(), deferred.end());
    entries_.swap(kept);
    stamp_ = 0;
}

void RenderList::clear()
{
    entries_.clear();
    passFlags = 0;
    renderableFlags = 0;
    stamp_ = 0;
}

bool RenderList::filterLayers(const std::set<int>& included, const std::set<int>& excluded, RenderList& out) const
{
    out.clear();
    if (included.empty() && excluded.empty())
        return false;
    for (const RenderEntry& e : entries_) {
        if (excluded.count(e.value))
            continue;
        if (!included.empty() && !included.count(e.value))
            continue;
        out.push(e);
    }
    return true;
}

} // namespace Render
