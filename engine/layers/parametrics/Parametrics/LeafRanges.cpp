#include "Parametrics/LeafRanges.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace Parametrics {

namespace {

template <class Range, class Less, class SameAttributes>
void lrAddSorted(std::vector<Range>& list, const Range& range, Less less, SameAttributes same)
{
    const auto p = std::lower_bound(list.begin(), list.end(), range, less);
    // Covered by the element at p (same start) or by the one before it.
    if (!list.empty()) {
        if (p != list.end() && p->first == range.first) {
            if (p->end >= range.end)
                return;
        } else {
            const auto before = p == list.begin() ? p : p - 1;
            if (before != list.end() && before->first <= range.first && before->end >= range.end)
                return;
        }
    }
    if (list.empty()) {
        list.push_back(range);
        return;
    }
    if (p != list.begin()) {
        const auto before = p - 1;
        const bool extendBefore = before->end == range.first && same(*before, range);
        const bool extendAfter = p != list.end() && p->first == range.end && same(*p, range);
        if (extendBefore && extendAfter) {
            before->end = p->end;
            list.erase(p);
            return;
        }
        if (extendBefore) {
            before->end = range.end;
            return;
        }
        if (extendAfter) {
            p->first = range.first;
            return;
        }
    } else if (p->first == range.end && same(*p, range)) {
        p->first = range.first;
        return;
    }
    list.insert(p, range);
}

} // namespace

void addMeshDrawRange(std::vector<Render::ParametricDrawRange>& list, const Render::ParametricDrawRange& range)
{
    using R = Render::ParametricDrawRange;
    lrAddSorted(
        list, range,
        [](const R& a, const R& b) {
            return std::make_tuple(a.first, a.materialId, a.opacity) < std::make_tuple(b.first, b.materialId, b.opacity);
        },
        [](const R& a, const R& b) {
            return a.materialId == b.materialId && a.opacity == b.opacity && a.textureIndex == b.textureIndex;
        });
}

void addLineDrawRange(std::vector<Render::ParametricLineRange>& list, const Render::ParametricLineRange& range)
{
    using R = Render::ParametricLineRange;
    lrAddSorted(
        list, range,
        [](const R& a, const R& b) {
            return std::make_tuple(a.first, a.materialId, a.opacity, a.width) <
                   std::make_tuple(b.first, b.materialId, b.opacity, b.width);
        },
        [](const R& a, const R& b) {
            return a.materialId == b.materialId && a.opacity == b.opacity && a.width == b.width;
        });
}

void addSelectionRange(std::vector<Render::ParametricSelectionRange>& list,
                       const Render::ParametricSelectionRange& range)
{
    using R = Render::ParametricSelectionRange;
    lrAddSorted(
        list, range,
        [](const R& a, const R& b) { return std::make_tuple(a.first, a.state) < std::make_tuple(b.first, b.state); },
        [](const R& a, const R& b) { return a.state == b.state; });
}

void addSelectionLineRange(std::vector<Render::ParametricSelectionLineRange>& list,
                           const Render::ParametricSelectionLineRange& range)
{
    using R = Render::ParametricSelectionLineRange;
    lrAddSorted(
        list, range,
        [](const R& a, const R& b) {
            return std::make_tuple(a.first, a.state, a.width) < std::make_tuple(b.first, b.state, b.width);
        },
        [](const R& a, const R& b) { return a.state == b.state && a.width == b.width; });
}

Render::ParametricColour pulseColour(const float a[4], const float b[4], float rate, int64_t t)
{
    const double scaled = double(t) * double(rate);
    const int64_t phase = std::isfinite(scaled) && std::fabs(scaled) < 9.0e18 ? int64_t(scaled) % 1000 : 0;
    const float s = (std::sin(float(phase) * 0.0062831854f) + 1) / 2;
    Render::ParametricColour out;
    for (int c = 0; c < 4; ++c)
        out[size_t(c)] = (1 - s) * a[c] + s * b[c];
    return out;
}

} // namespace Parametrics
