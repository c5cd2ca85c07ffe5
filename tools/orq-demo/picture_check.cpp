// Checks the demo's picture of the measurement 3D view: a PNG of a usable
// size on which the measured points (light grey), the cameras (their blue) and
// the scale bars (purple) were drawn over the view's background.
//
//   orq-demo-picture-check <picture.png>     ends with 0 when it shows them
#include "DemoPicture.h"

#include <QImage>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: orq-demo-picture-check <picture.png>\n");
        return 2;
    }
    const QImage image = QImage(QString::fromLocal8Bit(argv[1])).convertToFormat(QImage::Format_RGB32);
    if (image.isNull() || image.width() < 640 || image.height() < 480) {
        std::fprintf(stderr, "%s: no picture of at least 640 x 480 pixels\n", argv[1]);
        return 1;
    }
    const DemoPicture::Counts counts = DemoPicture::Count(image);
    std::printf("%s: %ld drawn pixels, %ld of points, %ld of cameras, %ld of scale bars\n", argv[1], counts.drawn,
                counts.points, counts.cameras, counts.scaleBars);
    const bool ok = counts.ShowsMeasurement();
    if (!ok)
        std::fprintf(stderr, "%s: the points, cameras or scale bars are missing\n", argv[1]);
    return ok ? 0 : 1;
}
