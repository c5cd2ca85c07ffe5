#pragma once

// What the demo's picture of the measurement 3D view shows: pixels of the
// measured points, the cameras and the scale bars. One reading for the demo,
// which grabs the view until it shows the measurement, and for the check of
// the written picture; and where the measurement dialog has that view.
#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QTabWidget>
#include <QWidget>

#include <algorithm>
#include <cstdlib>

namespace DemoPicture {

// Points and their numbers: light and grey, as the measurement dialog's theme
// draws them.
inline bool IsPoint(QRgb c)
{
    const int low = std::min({qRed(c), qGreen(c), qBlue(c)});
    const int high = std::max({qRed(c), qGreen(c), qBlue(c)});
    return low > 100 && high - low < 40;
}
inline bool IsCameraBlue(QRgb c)
{
    return qRed(c) < 60 && qBlue(c) > 100 && qGreen(c) > 60;
}
inline bool IsScaleBarPurple(QRgb c)
{
    return qBlue(c) > qRed(c) + 30 && qBlue(c) > qGreen(c) + 60 && qRed(c) > qGreen(c) + 10;
}

struct Counts {
    long drawn = 0, points = 0, cameras = 0, scaleBars = 0;
    long pixels = 0;
    // The synthetic scenes have dozens to thousands of points, ten to a
    // hundred cameras and scale bars. A scale bar inside a dense cloud of
    // points shows only where it leaves the cloud: a few pixels of it are
    // enough.
    bool ShowsMeasurement() const
    {
        return drawn > pixels / 500 && points >= 100 && cameras >= 1000 && scaleBars >= 20;
    }
};

// `image` in Format_RGB32. The view frames the measured object in its middle;
// the axes and the view's buttons (light too) sit at its edges, so points
// count only in the middle half of the picture. Drawn pixels differ from the
// background (the top right corner) by more than 45 over the channels.
inline Counts Count(const QImage& image)
{
    Counts counts;
    const int w = image.width(), h = image.height();
    counts.pixels = static_cast<long>(w) * h;
    if (w == 0 || h == 0)
        return counts;
    const QRgb background = image.pixel(w - 1, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const QRgb c = image.pixel(x, y);
            const bool middle = x >= w / 4 && x < w - w / 4 && y >= h / 4 && y < h - h / 4;
            counts.drawn += std::abs(qRed(c) - qRed(background)) + std::abs(qGreen(c) - qGreen(background)) +
                                std::abs(qBlue(c) - qBlue(background)) >
                            45;
            counts.points += middle && IsPoint(c);
            counts.cameras += IsCameraBlue(c);
            counts.scaleBars += IsScaleBarPurple(c);
        }
    return counts;
}

// The measurement dialog's 3D view as Qt's object model shows it: the engine
// widget on the dialog's "3D View" page.
inline QWidget* Find3DView(QDialog* dialog, QTabWidget** tabs, int* tab)
{
    for (QTabWidget* candidate : dialog->findChildren<QTabWidget*>())
        for (int i = 0; i < candidate->count(); ++i) {
            QWidget* page = candidate->widget(i);
            if (!page || !page->inherits("cORQ_WgMea3DView"))
                continue;
            for (QWidget* child : page->findChildren<QWidget*>())
                if (child->inherits("kTerra_QTWidget")) {
                    *tabs = candidate;
                    *tab = i;
                    return child;
                }
        }
    return nullptr;
}

// Closes the dialog; whatever it asks at the end is answered by closing it.
inline void Close(QDialog* dialog)
{
    while (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
        if (modal == dialog)
            break;
        modal->reject();
    }
    dialog->reject();
}

} // namespace DemoPicture
