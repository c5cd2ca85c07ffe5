#include "cORQ_ImageLabelLayout.h"

#include "sORQ_DataValue.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The engine draws a label's line as high as its size (ascent to
// descent), its digits 0.42 of it wide, with two pixels of margin; the
// rectangle keeps a little room around them.
constexpr double kLabelCharWidth = 0.5;
constexpr double kLabelLineHeight = 1.15;
constexpr double kLabelPad = 0.1;
constexpr double kLabelMargin = 2.0;

int labelChars(int number)
{
    return QString::number(number).size();
}

// The distance from each target to its nearest neighbour, the median of
// them: the spacing most targets have (a few close pairs do not shrink
// every label).
double labelTypicalSpacing(const std::vector<sORQ_ImageLabelSpot>& spots)
{
    if (spots.size() < 2)
        return std::numeric_limits<double>::infinity();
    std::vector<const sORQ_ImageLabelSpot*> byX;
    byX.reserve(spots.size());
    for (const sORQ_ImageLabelSpot& s : spots)
        byX.push_back(&s);
    std::sort(byX.begin(), byX.end(), [](const auto* a, const auto* b) { return a->x < b->x; });
    std::vector<double> nearest;
    nearest.reserve(byX.size());
    for (size_t i = 0; i < byX.size(); ++i) {
        double best = std::numeric_limits<double>::infinity();
        for (size_t j = i + 1; j < byX.size() && byX[j]->x - byX[i]->x < best; ++j)
            best = std::min(best, std::hypot(byX[j]->x - byX[i]->x, byX[j]->y - byX[i]->y));
        for (size_t j = i; j-- > 0 && byX[i]->x - byX[j]->x < best;)
            best = std::min(best, std::hypot(byX[j]->x - byX[i]->x, byX[j]->y - byX[i]->y));
        nearest.push_back(best);
    }
    std::nth_element(nearest.begin(), nearest.begin() + std::ptrdiff_t(nearest.size() / 2), nearest.end());
    return nearest[nearest.size() / 2];
}

// The largest text whose label fits between a target and its neighbours at
// `spacing`: beside them across, and above the target below clear of the
// one above.
double labelFittingSize(double spacing, int chars, double radius)
{
    const double across = (0.9 * spacing - kLabelMargin) / (kLabelCharWidth * chars + 2 * kLabelPad);
    // The label reaches 1 + lineHeight/2 sizes above its target.
    const double upwards = (spacing - radius - kLabelMargin) / (1.0 + kLabelLineHeight / 2);
    return std::min(across, upwards);
}

bool labelCoversSpot(const QRectF& rect, const sORQ_ImageLabelSpot& s)
{
    const double dx = std::max({rect.left() - s.x, 0.0, s.x - rect.right()});
    const double dy = std::max({rect.top() - s.y, 0.0, s.y - rect.bottom()});
    return dx * dx + dy * dy < s.radius * s.radius;
}

} // namespace

QRectF gORQ_ImageLabelRect(double x, double y, int number, int textSize)
{
    const double w = textSize * (kLabelCharWidth * labelChars(number) + 2 * kLabelPad) + kLabelMargin;
    const double h = textSize * kLabelLineHeight + kLabelMargin;
    return QRectF(x - w / 2, y - textSize - h / 2, w, h);
}

sORQ_ImageLabelLayout gORQ_LayOutImageLabels(const std::vector<sORQ_ImageLabelSpot>& spots, const QSizeF& image,
                                             int readableSize, int smallestSize)
{
    sORQ_ImageLabelLayout layout;
    std::vector<const sORQ_ImageLabelSpot*> named;
    int chars = 1;
    std::vector<double> radii;
    for (const sORQ_ImageLabelSpot& s : spots)
        if (s.number != 0 && s.number != sORQ_DataValue::kUndefinedInt) {
            named.push_back(&s);
            chars = std::max(chars, labelChars(s.number));
            radii.push_back(s.radius);
        }
    if (named.empty() || readableSize <= 0)
        return layout;
    std::nth_element(radii.begin(), radii.begin() + std::ptrdiff_t(radii.size() / 2), radii.end());
    const double fitting = labelFittingSize(labelTypicalSpacing(spots), chars, radii[radii.size() / 2]);
    const int smallest = std::max(1, std::min(smallestSize, readableSize));
    // A lone target (no spacing) or any spacing wider than the readable
    // size asks for keeps that size.
    const double fits = std::isfinite(fitting) ? std::floor(fitting) : double(readableSize);
    layout.textSize = std::max(smallest, int(std::min(double(readableSize), std::max(0.0, fits))));

    const QRectF picture(QPointF(0, 0), image);
    for (const sORQ_ImageLabelSpot* s : named) {
        const QRectF rect = gORQ_ImageLabelRect(s->x, s->y, s->number, layout.textSize);
        if (!picture.contains(rect))
            continue;
        bool clear = std::none_of(layout.labels.begin(), layout.labels.end(),
                                  [&](const sORQ_ImageLabel& l) { return l.rect.intersects(rect); });
        for (size_t k = 0; clear && k < spots.size(); ++k)
            clear = &spots[k] == s || !labelCoversSpot(rect, spots[k]);
        if (clear)
            layout.labels.push_back({s->number, s->id, s->x, s->y, rect});
    }
    return layout;
}
