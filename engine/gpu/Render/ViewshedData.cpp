#include "Render/ViewshedData.h"

#include <algorithm>

namespace Render {

void ViewshedFrame::beginUpdate()
{
    shares_.clear();
    forgotten_.swap(forgetting_);
    forgetting_.clear();
    gather();
}

void ViewshedFrame::handOver(int32_t layerId, const std::vector<Viewshed::ViewshedRecord*>& enabled,
                             const std::vector<const Viewshed::ViewshedRecord*>& off)
{
    auto it = std::find_if(shares_.begin(), shares_.end(), [&](const Share& s) { return s.layerId == layerId; });
    if (it == shares_.end())
        it = shares_.insert(shares_.end(), Share{layerId, {}, {}});
    it->enabled = enabled;
    it->off = off;
    gather();
}

void ViewshedFrame::forget(const Viewshed::ViewshedRecord* record)
{
    for (Share& s : shares_)
        s.enabled.erase(std::remove(s.enabled.begin(), s.enabled.end(), record), s.enabled.end());
    if (std::find(forgetting_.begin(), forgetting_.end(), record) == forgetting_.end())
        forgetting_.push_back(record);
    gather();
}

void ViewshedFrame::gather()
{
    active.clear();
    // A record forgotten since the pass began goes out at once too, for a
    // frame drawn before the next update pass; releasing it twice is harmless.
    switchedOff = forgotten_;
    switchedOff.insert(switchedOff.end(), forgetting_.begin(), forgetting_.end());
    for (const Share& s : shares_) {
        active.insert(active.end(), s.enabled.begin(), s.enabled.end());
        switchedOff.insert(switchedOff.end(), s.off.begin(), s.off.end());
    }
}

} // namespace Render
