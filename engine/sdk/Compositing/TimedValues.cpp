#include "Compositing/TimedValues.h"

#include <algorithm>
#include <cmath>

namespace Compositing {

void TimedValues::start(float* target, float end, int64_t durationMs, Group group)
{
    if (!target)
        return;
    changes_.push_back({target, *target, end, std::max<int64_t>(durationMs, 0), -1, group});
}

void TimedValues::stopGroup(Group group)
{
    changes_.erase(std::remove_if(changes_.begin(), changes_.end(), [&](const Change& c) { return c.group == group; }),
                   changes_.end());
}

void TimedValues::cancelTarget(const float* target)
{
    changes_.erase(
        std::remove_if(changes_.begin(), changes_.end(), [&](const Change& c) { return c.target == target; }),
        changes_.end());
}

bool TimedValues::step(int64_t nowMilliseconds)
{
    if (changes_.empty())
        return false;
    std::vector<Change> running;
    for (Change& c : changes_) {
        if (c.startTime < 0)
            c.startTime = nowMilliseconds;
        const int64_t elapsed = nowMilliseconds - c.startTime;
        if (c.duration <= 0 || elapsed >= c.duration) {
            *c.target = c.end;
            continue;
        }
        const double progress = std::max<double>(0.0, static_cast<double>(elapsed) / static_cast<double>(c.duration));
        *c.target = static_cast<float>(c.start + (c.end - c.start) * std::sin(progress * M_PI / 2));
        running.push_back(c);
    }
    changes_.swap(running);
    return true;
}

} // namespace Compositing
