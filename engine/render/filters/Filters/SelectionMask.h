#pragma once

// The cells of a screen-geometry pick: a byte per pixel of the pick rectangle,
// set where the request's points, segments and triangles lie. The selection
// filter keeps only the ids of marked pixels.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Render {
namespace OGL20 {

class SelectionMask {
public:
    struct Point {
        float x, y;
    };

    // w x h cells, all clear; `origin` is the screen position of cell (0, 0).
    void init(int32_t width, int32_t height, Point origin);
    // The cell of every point.
    void markPoints(const std::vector<Point>& points);
    // A line between the cells of each pair of points (an odd last one is ignored).
    void drawSegments(const std::vector<Point>& points);
    // The rows of each triple of points, without the row of the highest corner
    // (an incomplete last triple is ignored).
    void fillTriangles(const std::vector<Point>& points);

    bool marked(int32_t x, int32_t y) const
    {
        return x >= 0 && y >= 0 && x < width_ && y < height_ && cells_[static_cast<size_t>(x + y * width_)] != 0;
    }
    const std::vector<uint8_t>& cells() const { return cells_; }

private:
    struct Cell {
        int32_t x, y;
    };
    Cell cellOf(Point p) const;
    void mark(int32_t x, int32_t y);
    void drawLine(Cell a, Cell b);
    void fillTriangle(Cell a, Cell b, Cell c);

    int32_t width_ = 0, height_ = 0;
    Point origin_{0, 0};
    std::vector<uint8_t> cells_;
};

} // namespace OGL20
} // namespace Render
