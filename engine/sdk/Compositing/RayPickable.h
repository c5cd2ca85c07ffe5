#pragma once

// What the composite's click selection asks of a drawn renderable: the
// nearest element its ray meets. The layer families' object groups (and any
// other renderable that can be clicked) implement it; the composite only
// sees this interface in its render list.

#include <cstdint>
#include <string>
#include <vector>

namespace Compositing {

class IRayPickable {
public:
    virtual ~IRayPickable() = default;
    // Id of the nearest element hit closer than best (which it lowers), with
    // its hit point; -1 when nothing is hit closer.
    virtual int64_t pickNearest(const double origin[3], const double direction[3], double& best, double hit[3]) = 0;
    // The group's name in a multiple-selection report.
    virtual std::string pickGroupName() const = 0;
    // The ids a multiple-selection report lists for the element hit: the
    // group's own list for it, else every element the last ray met.
    virtual std::vector<int64_t> pickReportIds(int64_t elementId) = 0;
};

} // namespace Compositing
