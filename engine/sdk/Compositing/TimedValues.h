#pragma once

// Float values of a composite that move to a new value over time (the render
// options' control value, the blur fade): sine-eased from where they stand,
// stepped by the composite's update with the engine time. A change's first
// step starts its clock.

#include <cstdint>
#include <vector>

namespace Compositing {

class TimedValues {
public:
    // Groups a change runs in: a group can be stopped as a whole.
    enum Group : int32_t { RenderOptionGroup = 0, SharedGroup = 1 };

    // Moves *target from its current value to end over durationMs.
    void start(float* target, float end, int64_t durationMs, Group group);
    // Ends the group's changes where they stand.
    void stopGroup(Group group);
    // Ends every change that drives target, where it stands.
    void cancelTarget(const float* target);
    // Advances every change to now; true when a value moved. Finished ones
    // land exactly on their end value and leave.
    bool step(int64_t nowMilliseconds);
    bool running() const { return !changes_.empty(); }

private:
    struct Change {
        float* target;
        float start, end;
        int64_t duration;
        int64_t startTime;  // -1 until the first step
        Group group;
    };
    std::vector<Change> changes_;
};

} // namespace Compositing
