#include "Filters/SelectionMask.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace Render {
namespace OGL20 {

void SelectionMask::init(int32_t width, int32_t height, Point origin)
{
    width_ = std::max(0, width);
    height_ = std::max(0, height);
    origin_ = origin;
    cells_.assign(static_cast<size_t>(width_) * static_cast<size_t>(height_), 0);
}

SelectionMask::Cell SelectionMask::cellOf(Point p) const
{
    // Truncated toward zero; cells beyond the mask are ignored when marked.
    const float x = p.x - origin_.x, y = p.y - origin_.y;
    const float limit = 2147483520.0f;  // the largest float below 2^31
    return {static_cast<int32_t>(std::max(-limit, std::min(limit, std::isfinite(x) ? x : -limit))),
            static_cast<int32_t>(std::max(-limit, std::min(limit, std::isfinite(y) ? y : -limit)))};
}

void SelectionMask::mark(int32_t x, int32_t y)
{
    if (x >= 0 && y >= 0 && x < width_ && y < height_)
        cells_[static_cast<size_t>(x) + static_cast<size_t>(y) * static_cast<size_t>(width_)] = 1;
}

void SelectionMask::markPoints(const std::vector<Point>& points)
{
    for (const Point& p : points) {
        const Cell c = cellOf(p);
        mark(c.x, c.y);
    }
}

void SelectionMask::drawSegments(const std::vector<Point>& points)
{
    for (size_t i = 0; i + 1 < points.size(); i += 2)
        drawLine(cellOf(points[i]), cellOf(points[i + 1]));
}

void SelectionMask::fillTriangles(const std::vector<Point>& points)
{
    for (size_t i = 0; i + 2 < points.size(); i += 3)
        fillTriangle(cellOf(points[i]), cellOf(points[i + 1]), cellOf(points[i + 2]));
}

void SelectionMask::drawLine(Cell a, Cell b)
{
    const bool steep = std::abs(static_cast<int64_t>(a.y) - b.y) > std::abs(static_cast<int64_t>(a.x) - b.x);
    if (steep) {
        std::swap(a.x, a.y);
        std::swap(b.x, b.y);
    }
    if (a.x > b.x)
        std::swap(a, b);
    // Only the columns that can reach the mask are walked.
    const int64_t span = steep ? height_ : width_;
    const int64_t from = std::max<int64_t>(a.x, -1), to = std::min<int64_t>(b.x, span);
    for (int64_t i = from; i <= to; ++i) {
        // A segment within one cell marks that cell.
        const float t = b.x == a.x ? 0.0f
                                   : static_cast<float>(i - a.x) / static_cast<float>(static_cast<int64_t>(b.x) - a.x);
        const int32_t j = static_cast<int32_t>((1 - t) * static_cast<float>(a.y) + t * static_cast<float>(b.y));
        if (steep)
            mark(j, static_cast<int32_t>(i));
        else
            mark(static_cast<int32_t>(i), j);
    }
}

void SelectionMask::fillTriangle(Cell a, Cell b, Cell c)
{
    if (a.y == b.y && a.y == c.y)
        return;
    if (a.y > b.y)
        std::swap(a, b);
    if (a.y > c.y)
        std::swap(a, c);
    if (b.y > c.y)
        std::swap(b, c);
    const int64_t rows = static_cast<int64_t>(c.y) - a.y, upper = static_cast<int64_t>(b.y) - a.y;
    // Rows beyond the mask are skipped.
    const int64_t firstRow = std::max<int64_t>(0, -static_cast<int64_t>(a.y));
    const int64_t lastRow = std::min<int64_t>(rows - 1, static_cast<int64_t>(height_) - 1 - a.y);
    auto span = [](int32_t from, int32_t to) { return static_cast<float>(static_cast<int64_t>(to) - from); };
    for (int64_t i = firstRow; i <= lastRow; ++i) {
        const float x1 = static_cast<float>(a.x) + span(a.x, c.x) * (static_cast<float>(i) / static_cast<float>(rows));
        float x2;
        if (i <= upper && a.y != b.y)
            x2 = static_cast<float>(a.x) + span(a.x, b.x) * (static_cast<float>(i) / static_cast<float>(upper));
        else
            x2 = static_cast<float>(b.x) + span(b.x, c.x) * (static_cast<float>(i - upper) / span(b.y, c.y));
        const int32_t lo = static_cast<int32_t>(std::min(x1, x2)), hi = static_cast<int32_t>(std::max(x1, x2));
        const int32_t row = static_cast<int32_t>(a.y + i);
        for (int32_t x = std::max(lo, 0); x <= std::min(hi, width_ - 1); ++x)
            mark(x, row);
    }
}

} // namespace OGL20
} // namespace Render
