#pragma once

// Where the image view puts the numbers of the targets it shows: one text
// size for the image, and the targets whose numbers fit beside their
// neighbours. Coordinates are image pixels (x right, y down).

#include <QRectF>
#include <QSizeF>

#include <cstdint>
#include <vector>

// A target that may get a label: its centre, how far its drawing reaches
// from it, its number and the element id the view gives it.
struct sORQ_ImageLabelSpot {
    double x = 0, y = 0;
    double radius = 0;
    int number = 0;
    uint32_t id = 0;
};

struct sORQ_ImageLabel {
    int number = 0;
    uint32_t id = 0;
    double x = 0, y = 0;
    QRectF rect; // where the text lies
};

struct sORQ_ImageLabelLayout {
    int textSize = 0; // image pixels
    std::vector<sORQ_ImageLabel> labels;
};

// The rectangle of the text `number` of size `textSize` for a target at
// (x, y), as the view's engine draws it: centred above the target by one
// text size.
QRectF gORQ_ImageLabelRect(double x, double y, int number, int textSize);

// Lays out the labels of `spots` on an image of `image` pixels. The text is
// `readableSize` high unless the targets lie closer than that: then as small
// as the spacing of most targets asks, but no smaller than `smallestSize`.
// A target is labelled only when its text lies inside the image and clear
// of every other label and every other target; numbers that were not
// delivered (the undefined integer) and 0 get none.
sORQ_ImageLabelLayout gORQ_LayOutImageLabels(const std::vector<sORQ_ImageLabelSpot>& spots, const QSizeF& image,
                                             int readableSize, int smallestSize);
