#include "LayerBase/Animation.h"

#include <algorithm>

#include "Tarv/Callbacks.h"

namespace Animation {

IInterpolator::IInterpolator(int32_t owner) : ownerId(owner)
{
    Tarv::markContextDirty(owner, "Unknown");
}

Manager& Manager::instance()
{
    static Manager manager;
    return manager;
}

Manager::Entry& Manager::add(int64_t durationMs, std::shared_ptr<IInterpolator> interpolator,
                             std::shared_ptr<Group> group)
{
    if (!group)
        group = Group::create();
    ++group->added;
    const int32_t owner = interpolator ? interpolator->ownerId : -1;
    entries_.push_back(Entry{std::move(interpolator), durationMs, -1, -1, std::move(group)});
    Tarv::markContextDirty(owner, "Unknown");
    return entries_.back();
}

bool Manager::hasOwner(int32_t owner) const
{
    for (const Entry& e : entries_)
        if (e.interpolator && e.interpolator->ownerId == owner)
            return true;
    return false;
}

bool Manager::update(int32_t owner, int64_t now)
{
    bool any = false;
    for (Entry& e : entries_)
        if (e.interpolator && e.interpolator->ownerId == owner) {
            any = true;
            e.group->state = 0;
            e.group->running = 0;
        }
    if (!any)
        return false;
    for (auto it = entries_.begin(); it != entries_.end();) {
        Entry& e = *it;
        if (!e.interpolator || e.interpolator->ownerId != owner) {
            ++it;
            continue;
        }
        if (e.start == -1) {
            e.start = now;
            e.elapsed = 0;
        } else {
            e.elapsed = now - e.start;
        }
        // A duration of 0 or less completes at the first later frame: a
        // negative one would otherwise give a progress that never reaches 1.
        double progress = 0;
        if (e.elapsed > 0)
            progress = e.duration <= 0 ? 1.0 : static_cast<double>(e.elapsed) / static_cast<double>(e.duration);
        progress = std::min(1.0, std::max(0.0, progress));
        // The entry may be the last holder of the interpolator: keep it alive over apply.
        std::shared_ptr<IInterpolator> interpolator = e.interpolator;
        interpolator->apply(progress);
        if (progress == 1) {
            if (e.group->state != 1)
                e.group->state = 3;
            it = entries_.erase(it);
        } else {
            ++e.group->running;
            e.group->state = 1;
            ++it;
        }
    }
    return true;
}

void Manager::countDown(Group& group)
{
    if (group.running < 1)
        group.state |= 2;
    else
        --group.running;
}

void Manager::cancelTarget(const void* variable)
{
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->interpolator && it->interpolator->drives(variable)) {
            countDown(*it->group);
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
}

void Manager::removeOwner(int32_t owner)
{
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->interpolator && it->interpolator->ownerId == owner) {
            countDown(*it->group);
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
}

void Manager::stopGroup(const std::shared_ptr<Group>& group)
{
    if (!group)
        return;
    bool removed = false;
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->group == group) {
            removed = true;
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
    if (removed)
        group->state = 2;
    group->running = 0;
}

void Manager::clear()
{
    // Interpolators are released after the list no longer refers to them.
    std::list<Entry> gone;
    gone.swap(entries_);
}

} // namespace Animation
