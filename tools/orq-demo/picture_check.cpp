// Checks the demo's picture of the measurement 3D view: a PNG of a usable
// size on which the measured points (white), the cameras (their blue) and
// the scale bars (purple) were drawn over the view's background.
//
//   orq-demo-picture-check <picture.png>     ends with 0 when it shows them
#include <QImage>

#include <cstdio>
#include <cstdlib>

namespace {

bool PictureWhite(QRgb c)
{
    return qRed(c) > 200 && qGreen(c) > 200 && qBlue(c) > 200;
}
bool PictureCameraBlue(QRgb c)
{
    return qRed(c) < 60 && qBlue(c) > 100 && qGreen(c) > 60;
}
bool PicturePurple(QRgb c)
{
    return qBlue(c) > qRed(c) + 30 && qBlue(c) > qGreen(c) + 60 && qRed(c) > qGreen(c) + 10;
}

} // namespace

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
    const QRgb background = image.pixel(image.width() - 1, 0);
    // The view frames the measured object in its middle; the axes and the
    // view's buttons (white too) sit at its edges, so points count only in
    // the middle half of the picture.
    const int w = image.width(), h = image.height();
    long drawn = 0, white = 0, blue = 0, purple = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const QRgb c = image.pixel(x, y);
            const bool middle = x >= w / 4 && x < w - w / 4 && y >= h / 4 && y < h - h / 4;
            drawn += std::abs(qRed(c) - qRed(background)) + std::abs(qGreen(c) - qGreen(background)) +
                         std::abs(qBlue(c) - qBlue(background)) >
                     45;
            white += middle && PictureWhite(c);
            blue += PictureCameraBlue(c);
            purple += PicturePurple(c);
        }
    std::printf("%s: %ld drawn pixels, %ld of points, %ld of cameras, %ld of scale bars\n", argv[1], drawn, white,
                blue, purple);
    // The synthetic scene has dozens of points, ten cameras and scale bars.
    const bool ok = drawn > image.width() * image.height() / 500 && white >= 100 && blue >= 1000 && purple >= 50;
    if (!ok)
        std::fprintf(stderr, "%s: the points, cameras or scale bars are missing\n", argv[1]);
    return ok ? 0 : 1;
}
