#include "TileService/AnnotationManager.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Image/Bitmap.h"

namespace Map2D {

namespace {

void resetAnnotationBox(double box[4])
{
    box[0] = box[1] = AnnotationManager::kEmpty;
    box[2] = box[3] = -AnnotationManager::kEmpty;
}

void growAnnotationBox(double box[4], double minX, double minY, double maxX, double maxY)
{
    box[0] = std::min(box[0], minX);
    box[1] = std::min(box[1], minY);
    box[2] = std::max(box[2], maxX);
    box[3] = std::max(box[3], maxY);
}

double segmentDistance(double px, double py, double ax, double ay, double bx, double by)
{
    const double dx = bx - ax, dy = by - ay;
    const double length2 = dx * dx + dy * dy;
    double t = length2 > 0 ? ((px - ax) * dx + (py - ay) * dy) / length2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    const double ex = ax + t * dx - px, ey = ay + t * dy - py;
    return std::sqrt(ex * ex + ey * ey);
}

// Crossing of segment P-Q with the horizontal segment (a, y)-(b, y); x when
// both parameters lie in [0, 1].
bool crossHorizontal(double px, double py, double qx, double qy, double a, double b, double y, double& x)
{
    const double ey = qy - py;
    if (ey == 0)
        return false;
    const double s = (y - py) / ey;
    if (s < 0 || s > 1)
        return false;
    x = px + s * (qx - px);
    const double u = (x - a) / (b - a);
    return u >= 0 && u <= 1;
}

int32_t clampWindow(double value, double limit)
{
    double v = std::trunc(value);
    if (!(v >= 1) && !(v >= 0))
        v = 0;
    if (v < 0)
        v = 0;
    return static_cast<int32_t>(std::min(v, std::trunc(limit)));
}

} // namespace

int32_t AnnotationManager::kindFromName(const std::string& name)
{
    static const char* const kNames[] = {"poly", "mask-poly", "unmask-poly", "line"};
    for (int32_t i = 0; i < 4; ++i)
        if (name == kNames[i])
            return i;
    return Annotation::Poly;
}

Annotation& AnnotationManager::add(int32_t kind, int32_t id)
{
    ++sequence_;
    stale_ = true;
    Annotation a;
    a.kind = kind;
    a.sequence = sequence_;
    a.id = id;
    if (kind == Annotation::MaskPoly)
        a.color[3] = 0;
    annotations_.push_back(a);
    return annotations_.back();
}

void AnnotationManager::updateBounds()
{
    resetAnnotationBox(union_);
    for (Annotation& a : annotations_) {
        resetAnnotationBox(a.box);
        for (size_t i = 0; i + 1 < a.points.size(); i += 2)
            growAnnotationBox(a.box, a.points[i], a.points[i + 1], a.points[i], a.points[i + 1]);
        if (!a.points.empty())
            growAnnotationBox(union_, a.box[0], a.box[1], a.box[2], a.box[3]);
    }
    stale_ = false;
}

const double* AnnotationManager::bounds()
{
    if (stale_)
        updateBounds();
    return union_;
}

const Annotation& AnnotationManager::at(size_t index)
{
    if (stale_)
        updateBounds();
    return annotations_.at(index);
}

void AnnotationManager::resetReloadBox()
{
    resetAnnotationBox(reloadBox_);
}

void AnnotationManager::growReloadBox(const Annotation& a)
{
    growAnnotationBox(reloadBox_, a.box[0] - a.size, a.box[1] - a.size, a.box[2] + a.size, a.box[3] + a.size);
}

bool AnnotationManager::clear()
{
    if (stale_)
        updateBounds();
    resetReloadBox();
    bool any = false;
    for (const Annotation& a : annotations_)
        if (a.painted) {
            growReloadBox(a);
            any = true;
        }
    annotations_.clear();
    resetAnnotationBox(union_);
    sequence_ = -1;
    return any;
}

bool AnnotationManager::removeById(int32_t id)
{
    if (stale_)
        updateBounds();
    bool painted = false;
    for (auto it = annotations_.begin(); it != annotations_.end();) {
        if (it->id != id) {
            ++it;
            continue;
        }
        stale_ = true;
        resetAnnotationBox(union_);
        if (it->painted)
            growReloadBox(*it);
        painted = it->painted;
        it = annotations_.erase(it);
    }
    return painted;
}

bool AnnotationManager::paintedBox()
{
    if (stale_)
        updateBounds();
    resetReloadBox();
    bool any = false;
    for (const Annotation& a : annotations_)
        if (a.painted) {
            growReloadBox(a);
            any = true;
        }
    return any;
}

bool AnnotationManager::paintMasks(const TileFrame& frame, int32_t applied, Tarv::Bitmap& mask,
                                   const Tarv::Bitmap* limit)
{
    if (stale_)
        updateBounds();
    bool any = false;
    for (Annotation& a : annotations_) {
        if (a.sequence <= applied)
            continue;
        if (a.kind != Annotation::MaskPoly && a.kind != Annotation::UnmaskPoly)
            continue;
        const uint8_t value = a.kind == Annotation::MaskPoly ? 0 : 255;
        if (rasterize(a, frame, value, mask, limit)) {
            a.painted = true;
            any = true;
        }
    }
    return any;
}

bool AnnotationManager::rasterize(Annotation& a, const TileFrame& f, uint8_t v, Tarv::Bitmap& mask,
                                  const Tarv::Bitmap* limit)
{
    const int32_t W = mask.width, H = mask.height;
    const size_t pointCount = a.points.size() / 2;
    if (W <= 0 || H <= 0 || pointCount == 0 || mask.channels != 1 ||
        mask.pixels.size() < static_cast<size_t>(W) * static_cast<size_t>(H))
        return false;
    if (limit && (limit->width != W || limit->height != H ||
                  limit->pixels.size() < static_cast<size_t>(W) * static_cast<size_t>(H)))
        limit = nullptr;
    const bool flip = f.t0 > f.t1;
    const double C = W * f.s1, R = H * std::max(f.t0, f.t1);
    const double fx = (f.x1 - f.x0) / C, fy = (f.y1 - f.y0) / R;
    if (!(std::isfinite(fx) && std::isfinite(fy)) || fx == 0 || fy == 0)
        return false;
    const double m = std::sqrt(fx * fx + fy * fy) * a.size * 0.5;
    double box[4];
    resetAnnotationBox(box);
    for (size_t i = 0; i < pointCount; ++i)
        growAnnotationBox(box, a.points[2 * i], a.points[2 * i + 1], a.points[2 * i], a.points[2 * i + 1]);
    const int32_t firstCol = clampWindow((box[0] - m - f.x0) / (f.x1 - f.x0) * C, C);
    const int32_t firstRow = clampWindow((box[1] - m - f.y0) / (f.y1 - f.y0) * R, R);
    const int32_t endCol = clampWindow(1 - std::trunc((f.x0 - (box[2] + m)) / (f.x1 - f.x0) * C), C);
    const int32_t endRow = clampWindow(1 - std::trunc((f.y0 - (box[3] + m)) / (f.y1 - f.y0) * R), R);
    if (endCol <= firstCol || endRow <= firstRow)
        return false;
    const int32_t maxCol = std::min(endCol, W), maxRow = std::min(endRow, H);

    std::vector<double> crossings;
    for (int32_t y = firstRow; y < maxRow; ++y) {
        const double Y = y * fy + f.y0;
        crossings.clear();
        for (size_t i = 0; i < pointCount; ++i) {
            const size_t j = (i + 1) % pointCount;
            double x;
            if (crossHorizontal(a.points[2 * i], a.points[2 * i + 1], a.points[2 * j], a.points[2 * j + 1],
                                box[0] - 1, f.x1, Y, x))
                crossings.push_back(x);
        }
        std::sort(crossings.begin(), crossings.end());
        bool inside = false;
        size_t next = 0;
        int64_t skip = 0;
        const int32_t r = flip ? H - 1 - y : y;
        for (int32_t x = firstCol; x < maxCol; ++x) {
            const size_t index = static_cast<size_t>(x) + static_cast<size_t>(W) * static_cast<size_t>(r);
            uint8_t& pixel = mask.pixels[index];
            const double X = x * fx + f.x0;
            while (next < crossings.size() && !(X < crossings[next])) {
                inside = !inside;
                ++next;
            }
            if (pixel == v)
                continue;
            uint8_t l = 255;
            if (limit) {
                l = limit->pixels[index];
                if (l == 0)
                    continue;
            }
            if (skip >= 1 || m <= 0) {
                --skip;
                if (inside)
                    pixel = (l != 255 && v == 255) ? l : v;
                continue;
            }
            double d = std::numeric_limits<double>::max();
            for (size_t i = 0; i < pointCount; ++i) {
                const size_t j = (i + 1) % pointCount;
                d = std::min(d, segmentDistance(X, Y, a.points[2 * i], a.points[2 * i + 1], a.points[2 * j],
                                                a.points[2 * j + 1]));
            }
            const double kd = std::trunc((d - m) / fx);
            const int64_t k = kd > 1e9 ? 1000000000 : (kd < -1e9 ? -1000000000 : static_cast<int64_t>(kd));
            double e;
            if (inside) {
                e = d + m;
            } else {
                if (d >= m) {
                    skip = k;
                    continue;
                }
                e = m - d;
            }
            if (l != 255 && v == 255) {
                pixel = l;
            } else {
                const double q = std::min(e / (2 * m), 1.0);
                if (v == 255)
                    pixel = static_cast<uint8_t>(pixel | static_cast<uint8_t>(std::trunc(q * q * 255)));
                else
                    pixel = static_cast<uint8_t>(pixel & static_cast<uint8_t>(std::trunc((1 - q * q) * 255)));
            }
            skip = k;
        }
    }
    return true;
}

} // namespace Map2D
