#pragma once

// The annotations of one tile service: polygons and lines given by its
// "annotate" command. Mask and unmask polygons are painted, with a soft edge,
// into the 8-bit masks of the service's 2D map tiles; removing painted ones
// leaves a reload box whose tiles must be fetched again (a painted mask cannot
// be unpainted).

#include <cstdint>
#include <string>
#include <vector>

namespace Tarv {
class Bitmap;
}

namespace Map2D {

struct Annotation {
    enum Kind : int32_t { Poly = 0, MaskPoly = 1, UnmaskPoly = 2, Line = 3 };

    int32_t kind = Poly;
    double box[4] = {0, 0, 0, 0};
    std::vector<double> points;  // x, y pairs in the service projection; polygons close back to the first
    int32_t sequence = -1;
    double size = 1.0;  // soft-edge width in mask pixels
    float color[4] = {1, 1, 1, 1};
    int32_t id = -1;
    bool painted = false;
};

// Where a tile's mask lies: position extents x0, y0, x1, y1 and texture
// extents s0, t0, s1, t1.
struct TileFrame {
    double x0 = 0, y0 = 0, x1 = 1, y1 = 1;
    double s0 = 0, t0 = 1, s1 = 1, t1 = 0;

    // From a box (x0, y0, x1, y1) and its texture window (s0, t0, s1, t1).
    static TileFrame fromArrays(const double box[4], const double window[4])
    {
        TileFrame f;
        f.x0 = box[0];
        f.y0 = box[1];
        f.x1 = box[2];
        f.y1 = box[3];
        f.s0 = window[0];
        f.t0 = window[1];
        f.s1 = window[2];
        f.t1 = window[3];
        return f;
    }
};

class AnnotationManager {
public:
    static constexpr double kEmpty = 3.4028234663852886e38;

    // The position of the name in "poly", "mask-poly", "unmask-poly", "line"
    // (exact match); 0 for any other text.
    static int32_t kindFromName(const std::string& name);

    Annotation& add(int32_t kind, int32_t id);
    void updateBounds();
    const double* bounds();
    const Annotation& at(size_t index);
    size_t size() const { return annotations_.size(); }
    int32_t sequence() const { return sequence_; }

    // Removes everything; the reload box covers the painted ones. True when
    // any removed annotation was painted.
    bool clear();
    // Removes every annotation with the id; the reload box grows by each
    // painted one. The painted flag of the last one removed.
    bool removeById(int32_t id);
    // Reload box = the painted annotations grown by their sizes; true when any is painted.
    bool paintedBox();
    void resetReloadBox();
    const double* reloadBox() const { return reloadBox_; }

    // Paints every mask (value 0) and unmask (value 255) polygon newer than
    // `applied` into the mask; true when something was painted.
    bool paintMasks(const TileFrame& frame, int32_t applied, Tarv::Bitmap& mask, const Tarv::Bitmap* limit);
    static bool rasterize(Annotation& annotation, const TileFrame& frame, uint8_t value, Tarv::Bitmap& mask,
                          const Tarv::Bitmap* limit);

private:
    void growReloadBox(const Annotation& annotation);

    double union_[4] = {kEmpty, kEmpty, -kEmpty, -kEmpty};
    std::vector<Annotation> annotations_;
    bool stale_ = false;
    int32_t sequence_ = -1;
    double reloadBox_[4] = {kEmpty, kEmpty, -kEmpty, -kEmpty};
};

} // namespace Map2D
