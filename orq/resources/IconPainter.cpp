// Build-time tool: paints the library's icons, window icon and splash image
// as PNG files and writes the resource list that embeds them. Every icon is
// drawn on a 24-unit grid with the same stroke width and caps, so the set
// looks of one piece in both themes.
//
// Usage: orq_icon_painter <output folder> <qrc file>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>

namespace {

constexpr int kIconSize = 64;
constexpr double kGrid = 24.0;

const QColor kWhite(0xF4, 0xF4, 0xF4);
const QColor kBlack(0x23, 0x23, 0x23);
const QColor kGreen(0x58, 0x9A, 0x3A);
const QColor kYellow(0xF4, 0xC4, 0x00);
const QColor kRed(0xE3, 0x3A, 0x40);
const QColor kBlue(0x00, 0x97, 0xBA);

// Drawing context on the 24-unit grid.
struct Pen {
    QPainter& p;
    QColor c;

    void stroke(double w = 2.0) const
    {
        QPen pen(c, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
    }
    void fill() const
    {
        p.setPen(Qt::NoPen);
        p.setBrush(c);
    }
    void line(double x1, double y1, double x2, double y2, double w = 2.0) const
    {
        stroke(w);
        p.drawLine(QPointF(x1, y1), QPointF(x2, y2));
    }
    void rect(double x, double y, double w, double h, double r = 1.5) const
    {
        stroke();
        p.drawRoundedRect(QRectF(x, y, w, h), r, r);
    }
    void fillRect(double x, double y, double w, double h, double r = 1.0) const
    {
        fill();
        p.drawRoundedRect(QRectF(x, y, w, h), r, r);
    }
    void circle(double x, double y, double r, double w = 2.0) const
    {
        stroke(w);
        p.drawEllipse(QPointF(x, y), r, r);
    }
    void dot(double x, double y, double r) const
    {
        fill();
        p.drawEllipse(QPointF(x, y), r, r);
    }
    void poly(std::initializer_list<QPointF> pts, bool filled, bool closed = true) const
    {
        QPainterPath path;
        bool first = true;
        for (const QPointF& q : pts) {
            if (first)
                path.moveTo(q);
            else
                path.lineTo(q);
            first = false;
        }
        if (closed)
            path.closeSubpath();
        if (filled)
            fill();
        else
            stroke();
        p.drawPath(path);
    }
    void arc(double x, double y, double r, double startDeg, double spanDeg, double w = 2.0) const
    {
        stroke(w);
        p.drawArc(QRectF(x - r, y - r, 2 * r, 2 * r), int(startDeg * 16), int(spanDeg * 16));
    }
};

// Small badges that several icons share.
void plusBadge(const Pen& k)
{
    k.dot(18, 18, 5.5);
    k.p.setCompositionMode(QPainter::CompositionMode_Clear);
    k.line(18, 15, 18, 21, 1.8);
    k.line(15, 18, 21, 18, 1.8);
    k.p.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void check(const Pen& k, double w = 2.6) { k.stroke(w); k.p.drawPolyline(QPolygonF({{5, 12.5}, {10, 17.5}, {19, 7}})); }
void cross(const Pen& k, double w = 2.6) { k.line(6, 6, 18, 18, w); k.line(18, 6, 6, 18, w); }
void camera(const Pen& k)
{
    k.poly({{3, 8}, {7, 8}, {9, 5}, {15, 5}, {17, 8}, {21, 8}, {21, 19}, {3, 19}}, false);
    k.circle(12, 13, 3.5);
}
void imageFrame(const Pen& k)
{
    k.rect(3, 4, 18, 16);
    k.poly({{5, 18}, {10, 11}, {14, 16}, {16, 13}, {19, 18}}, true);
    k.dot(16, 8, 1.6);
}
void target(const Pen& k, double x, double y, double r)
{
    k.circle(x, y, r, 1.6);
    k.dot(x, y, r * 0.45);
}
void adapterTwo(const Pen& k)
{
    k.line(6, 17, 18, 7, 2.4);
    target(k, 6, 17, 3);
    target(k, 18, 7, 3);
}
void adapterMulti(const Pen& k)
{
    k.poly({{5, 18}, {12, 5}, {19, 18}}, false);
    target(k, 5, 18, 2.6);
    target(k, 12, 5, 2.6);
    target(k, 19, 18, 2.6);
}
void adapterGroup(const Pen& k)
{
    k.rect(3, 3, 18, 18, 3);
    target(k, 8, 9, 2.2);
    target(k, 16, 9, 2.2);
    target(k, 12, 16, 2.2);
}
void arrowRight(const Pen& k, double x1, double x2, double y)
{
    k.line(x1, y, x2, y);
    k.stroke();
    k.p.drawPolyline(QPolygonF({{x2 - 4, y - 4}, {x2, y}, {x2 - 4, y + 4}}));
}
void arrowDown(const Pen& k, double x, double y1, double y2)
{
    k.line(x, y1, x, y2);
    k.stroke();
    k.p.drawPolyline(QPolygonF({{x - 4, y2 - 4}, {x, y2}, {x + 4, y2 - 4}}));
}
void arrowUp(const Pen& k, double x, double y1, double y2)
{
    k.line(x, y1, x, y2);
    k.stroke();
    k.p.drawPolyline(QPolygonF({{x - 4, y2 + 4}, {x, y2}, {x + 4, y2 + 4}}));
}
void folder(const Pen& k)
{
    k.poly({{3, 6}, {9, 6}, {11, 8}, {21, 8}, {21, 19}, {3, 19}}, false);
}
void document(const Pen& k)
{
    k.poly({{6, 3}, {14, 3}, {19, 8}, {19, 21}, {6, 21}}, false);
    k.line(14, 3, 14, 8, 1.6);
    k.line(14, 8, 19, 8, 1.6);
}
void scaleBar(const Pen& k)
{
    k.rect(2, 9, 20, 7, 1);
    for (int i = 0; i < 5; ++i)
        k.line(5 + i * 3.5, 9, 5 + i * 3.5, i % 2 ? 12 : 13.5, 1.4);
}
void reference(const Pen& k)
{
    k.poly({{4, 20}, {4, 4}, {20, 20}}, false);
    target(k, 7, 10, 1.8);
    target(k, 11, 16, 1.8);
}
void templ(const Pen& k)
{
    k.rect(4, 3, 16, 18, 2);
    k.line(8, 8, 16, 8, 1.6);
    k.line(8, 12, 16, 12, 1.6);
    k.line(8, 16, 13, 16, 1.6);
}
void gear(const Pen& k, double cx, double cy, double r)
{
    for (int i = 0; i < 8; ++i) {
        const double a = i * M_PI / 4;
        k.line(cx + std::cos(a) * r * 0.8, cy + std::sin(a) * r * 0.8, cx + std::cos(a) * (r + 2.2),
               cy + std::sin(a) * (r + 2.2), 2.6);
    }
    k.circle(cx, cy, r);
    k.circle(cx, cy, r * 0.35, 1.6);
}
void circularArrow(const Pen& k, double cx, double cy, double r, bool clockwise)
{
    k.arc(cx, cy, r, clockwise ? 60 : 120, clockwise ? 280 : -280);
    const double a = (clockwise ? 60 : 120) * M_PI / 180;
    const double x = cx + std::cos(a) * r, y = cy - std::sin(a) * r;
    k.poly({{x - 3, y - 3.2}, {x + 3.5, y - 1}, {x - 1, y + 3.5}}, true);
}
void triangleRight(const Pen& k, double x) { k.poly({{x, 6}, {x + 8, 12}, {x, 18}}, true); }
void triangleLeft(const Pen& k, double x) { k.poly({{x + 8, 6}, {x, 12}, {x + 8, 18}}, true); }

using Painter = std::function<void(const Pen&)>;

const std::map<QString, Painter>& themedIcons()
{
    static const std::map<QString, Painter> icons = {
        {"adapter-group", adapterGroup},
        {"adapter-group-add", [](const Pen& k) { adapterGroup(k); plusBadge(k); }},
        {"adapter-multi-pnts", adapterMulti},
        {"adapter-multi-pnts-add", [](const Pen& k) { adapterMulti(k); plusBadge(k); }},
        {"adapter-two-pnts", adapterTwo},
        {"adapter-two-pnts-add", [](const Pen& k) { adapterTwo(k); plusBadge(k); }},
        {"add-from-folder", [](const Pen& k) { folder(k); k.line(12, 10.5, 12, 17.5); k.line(8.5, 14, 15.5, 14); }},
        {"apply-settings", [](const Pen& k) { gear(k, 10, 10, 4.5); k.stroke(2.4); k.p.drawPolyline(QPolygonF({{13, 18}, {16, 21}, {22, 14}})); }},
        {"arrow-expand", [](const Pen& k) {
             k.line(5, 5, 19, 19); k.poly({{4, 4}, {10, 4}, {4, 10}}, true); k.poly({{20, 20}, {14, 20}, {20, 14}}, true); }},
        {"assign-pointnumbers", [](const Pen& k) {
             target(k, 7, 16, 3.5); k.line(14, 5, 13, 13, 1.6); k.line(18, 5, 17, 13, 1.6);
             k.line(12, 7.5, 20, 7.5, 1.6); k.line(11.5, 10.5, 19.5, 10.5, 1.6); }},
        {"breakpoint", [](const Pen& k) { k.poly({{4, 6}, {16, 6}, {21, 12}, {16, 18}, {4, 18}}, true); }},
        {"camera", camera},
        {"camera-add", [](const Pen& k) { camera(k); plusBadge(k); }},
        {"check", [](const Pen& k) { check(k); }},
        {"chevron-down", [](const Pen& k) { k.stroke(2.6); k.p.drawPolyline(QPolygonF({{6, 9}, {12, 15}, {18, 9}})); }},
        {"chevron-up", [](const Pen& k) { k.stroke(2.6); k.p.drawPolyline(QPolygonF({{6, 15}, {12, 9}, {18, 15}})); }},
        {"close-circle-outline", [](const Pen& k) { k.circle(12, 12, 9); k.line(8.5, 8.5, 15.5, 15.5); k.line(15.5, 8.5, 8.5, 15.5); }},
        {"colored-images", [](const Pen& k) { k.rect(6, 3, 15, 13); imageFrame(k); }},
        {"compress", [](const Pen& k) { arrowDown(k, 12, 2, 9); arrowUp(k, 12, 22, 15); k.line(4, 12, 20, 12); }},
        {"content-duplicate", [](const Pen& k) { k.rect(3, 7, 12, 14); k.rect(9, 3, 12, 14); }},
        {"delete-forever", [](const Pen& k) {
             k.line(4, 6, 20, 6); k.line(9, 6, 10, 3); k.line(15, 6, 14, 3); k.line(10, 3, 14, 3);
             k.poly({{6, 6}, {7, 21}, {17, 21}, {18, 6}}, false); k.line(10, 10, 14, 16, 1.6); k.line(14, 10, 10, 16, 1.6); }},
        {"export", [](const Pen& k) { k.poly({{10, 4}, {4, 4}, {4, 20}, {20, 20}, {20, 14}}, false, false); arrowRight(k, 10, 20, 9); }},
        {"eye", [](const Pen& k) {
             QPainterPath path; path.moveTo(2, 12); path.quadTo(12, 2, 22, 12); path.quadTo(12, 22, 2, 12);
             k.stroke(); k.p.drawPath(path); k.dot(12, 12, 3.2); }},
        {"file-export", [](const Pen& k) { document(k); arrowRight(k, 9, 22, 15); }},
        {"firmware-reset", [](const Pen& k) { k.rect(7, 7, 10, 10, 1); for (int i = 0; i < 3; ++i) { k.line(9 + i * 3, 3, 9 + i * 3, 7, 1.4); k.line(9 + i * 3, 17, 9 + i * 3, 21, 1.4); } circularArrow(k, 12, 12, 2.5, true); }},
        {"first", [](const Pen& k) { k.line(5, 6, 5, 18, 2.6); triangleLeft(k, 8); }},
        {"fixpoints", [](const Pen& k) { k.poly({{12, 3}, {19, 20}, {5, 20}}, false); target(k, 12, 13, 2.5); }},
        {"image", imageFrame},
        {"image-add", [](const Pen& k) { imageFrame(k); plusBadge(k); }},
        {"image-finished", [](const Pen& k) { imageFrame(k); k.dot(18, 18, 5.5); k.p.setCompositionMode(QPainter::CompositionMode_Clear); k.stroke(1.8); k.p.drawPolyline(QPolygonF({{15.5, 18}, {17.5, 20}, {20.5, 16}})); k.p.setCompositionMode(QPainter::CompositionMode_SourceOver); }},
        {"import", [](const Pen& k) { k.poly({{14, 4}, {20, 4}, {20, 20}, {4, 20}, {4, 14}}, false, false); arrowRight(k, 3, 14, 9); }},
        {"import-selection", [](const Pen& k) { k.stroke(1.6); k.p.setPen(QPen(k.c, 1.6, Qt::DashLine)); k.p.drawRect(QRectF(11, 3, 10, 10)); arrowDown(k, 8, 8, 20); k.line(3, 20, 13, 20); }},
        {"invert-colors", [](const Pen& k) { k.circle(12, 12, 8.5); k.fill(); k.p.drawPie(QRectF(3.5, 3.5, 17, 17), 90 * 16, 180 * 16); }},
        {"k5-settings", [](const Pen& k) { camera(k); gear(k, 18, 18, 2.6); }},
        {"last", [](const Pen& k) { k.line(19, 6, 19, 18, 2.6); triangleRight(k, 8); }},
        {"magnify", [](const Pen& k) { k.circle(10, 10, 6); k.line(14.5, 14.5, 20, 20, 3); }},
        {"manu-ori", [](const Pen& k) { camera(k); k.stroke(1.6); k.line(12, 13, 12, 23, 1.4); }},
        {"menu", [](const Pen& k) { k.line(4, 7, 20, 7); k.line(4, 12, 20, 12); k.line(4, 17, 20, 17); }},
        {"menu-down", [](const Pen& k) { k.poly({{7, 10}, {17, 10}, {12, 15}}, true); }},
        {"menu-right", [](const Pen& k) { k.poly({{10, 7}, {15, 12}, {10, 17}}, true); }},
        {"mode-summary", [](const Pen& k) { k.rect(3, 3, 18, 18, 2); k.line(7, 8, 17, 8, 1.6); k.line(7, 12, 17, 12, 1.6); k.line(7, 16, 12, 16, 1.6); k.dot(16, 16, 1.5); }},
        {"next", [](const Pen& k) { triangleRight(k, 8); }},
        {"pattern-define", [](const Pen& k) { for (int i = 0; i < 3; ++i) for (int j = 0; j < 3; ++j) target(k, 6 + i * 6, 6 + j * 6, 1.8); }},
        {"pencil", [](const Pen& k) { k.poly({{4, 20}, {5, 15}, {16, 4}, {20, 8}, {9, 19}}, false); k.line(13.5, 6.5, 17.5, 10.5, 1.6); }},
        {"plus-circle", [](const Pen& k) { k.circle(12, 12, 9); k.line(12, 7, 12, 17); k.line(7, 12, 17, 12); }},
        {"point3d", [](const Pen& k) { k.line(4, 20, 4, 6, 1.4); k.line(4, 20, 19, 20, 1.4); k.line(4, 20, 11, 13, 1.4); k.dot(15, 8, 3); }},
        {"previous", [](const Pen& k) { triangleLeft(k, 8); }},
        {"redo-calculation", [](const Pen& k) { circularArrow(k, 12, 12, 7.5, true); k.line(10, 12, 14, 12, 1.6); }},
        {"reference", reference},
        {"reference-add", [](const Pen& k) { reference(k); plusBadge(k); }},
        {"reset", [](const Pen& k) { circularArrow(k, 12, 12, 7.5, false); }},
        {"rotate-3d-variant", [](const Pen& k) {
             k.stroke(); k.p.drawEllipse(QRectF(2, 8, 20, 8)); k.line(12, 3, 12, 21, 1.6);
             k.poly({{18, 14}, {22, 16.5}, {17.5, 18.5}}, true); }},
        {"scale", scaleBar},
        {"scale-add", [](const Pen& k) { scaleBar(k); plusBadge(k); }},
        {"scale-to-fit", [](const Pen& k) {
             k.stroke(); k.p.drawPolyline(QPolygonF({{3, 8}, {3, 3}, {8, 3}})); k.p.drawPolyline(QPolygonF({{16, 3}, {21, 3}, {21, 8}}));
             k.p.drawPolyline(QPolygonF({{3, 16}, {3, 21}, {8, 21}})); k.p.drawPolyline(QPolygonF({{16, 21}, {21, 21}, {21, 16}})); k.rect(8, 8, 8, 8, 1); }},
        {"select-dir", [](const Pen& k) { folder(k); k.dot(8, 14, 1.3); k.dot(12, 14, 1.3); k.dot(16, 14, 1.3); }},
        {"sort-ascending", [](const Pen& k) { arrowUp(k, 6, 20, 4); k.line(11, 6, 14, 6); k.line(11, 12, 17, 12); k.line(11, 18, 20, 18); }},
        {"sort-descending", [](const Pen& k) { arrowDown(k, 6, 4, 20); k.line(11, 6, 20, 6); k.line(11, 12, 17, 12); k.line(11, 18, 14, 18); }},
        {"start", [](const Pen& k) { k.poly({{7, 4}, {20, 12}, {7, 20}}, true); }},
        {"store", [](const Pen& k) { k.poly({{3, 3}, {17, 3}, {21, 7}, {21, 21}, {3, 21}}, false); k.rect(7, 3, 9, 6, 0.5); k.rect(6, 13, 12, 8, 0.5); }},
        {"tag-text-outline", [](const Pen& k) { k.poly({{3, 3}, {12, 3}, {21, 12}, {12, 21}, {3, 12}}, false); k.dot(7.5, 7.5, 1.6); k.line(10, 12, 14, 16, 1.4); k.line(12, 10, 16, 14, 1.4); }},
        {"template", templ},
        {"template-add", [](const Pen& k) { templ(k); plusBadge(k); }},
        {"view-grid", [](const Pen& k) { k.fillRect(3, 3, 8, 8); k.fillRect(13, 3, 8, 8); k.fillRect(3, 13, 8, 8); k.fillRect(13, 13, 8, 8); }},
        {"view-list", [](const Pen& k) { for (int i = 0; i < 3; ++i) { k.fillRect(3, 4 + i * 6.5, 4, 4); k.fillRect(9, 4 + i * 6.5, 12, 4); } }},
        {"window-close", [](const Pen& k) { cross(k); }},
        {"alert-outline", [](const Pen& k) { k.poly({{12, 3}, {22, 20}, {2, 20}}, false); k.line(12, 9, 12, 14); k.dot(12, 17, 1.3); }},
    };
    return icons;
}

QImage newIcon() { QImage img(kIconSize, kIconSize, QImage::Format_ARGB32_Premultiplied); img.fill(Qt::transparent); return img; }

bool paint(const QString& folder, const QString& file, const std::function<void(QPainter&)>& draw, QStringList& files)
{
    QImage img = newIcon();
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(kIconSize / kGrid, kIconSize / kGrid);
        draw(p);
    }
    files << file;
    return img.save(folder + "/" + file, "PNG");
}

void alertTriangle(QPainter& p, const QColor& c)
{
    Pen k{p, c};
    k.poly({{12, 2.5}, {22.5, 20.5}, {1.5, 20.5}}, true);
    Pen hole{p, Qt::transparent};
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    hole.line(12, 9, 12, 14, 2.4);
    hole.dot(12, 17.3, 1.4);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void markInDisc(QPainter& p, const QColor& disc, const std::function<void(const Pen&)>& mark)
{
    Pen k{p, disc};
    k.dot(12, 12, 10);
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    mark(Pen{p, Qt::transparent});
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

bool paintSplash(const QString& path)
{
    // Background only: the about page paints product name, version and
    // copyright itself (baselines at x 251 to 315, y 123 to 200).
    QImage img(640, 260, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 640, 260);
    g.setColorAt(0, QColor(0xF6, 0xF8, 0xF9));
    g.setColorAt(1, QColor(0xD5, 0xE4, 0xE8));
    p.fillRect(img.rect(), g);
    // A coded target as the mark, left of the texts.
    const QPointF c(120, 130);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x13, 0x2E, 0x35));
    p.drawEllipse(c, 22, 22);
    for (int seg : {0, 1, 2, 6, 9}) {
        QPainterPath path;
        const double a0 = seg * 30.0, a1 = a0 + 28.0;
        path.arcMoveTo(QRectF(c.x() - 66, c.y() - 66, 132, 132), a0);
        path.arcTo(QRectF(c.x() - 66, c.y() - 66, 132, 132), a0, a1 - a0);
        path.arcTo(QRectF(c.x() - 44, c.y() - 44, 88, 88), a1, a0 - a1);
        path.closeSubpath();
        p.setBrush(QColor(0x00, 0x97, 0xBA));
        p.drawPath(path);
    }
    p.setPen(QPen(QColor(0x00, 0x97, 0xBA), 3));
    p.drawLine(QPointF(240, 138), QPointF(600, 138));
    p.end();
    return img.save(path, "PNG");
}

bool paintAppIcon(const QString& path)
{
    QImage img(64, 64, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x13, 0x2E, 0x35));
    p.drawRoundedRect(QRectF(0, 0, 64, 64), 12, 12);
    p.setBrush(QColor(0x00, 0x97, 0xBA));
    p.drawEllipse(QPointF(32, 32), 8, 8);
    p.setPen(QPen(QColor(0x00, 0x97, 0xBA), 8, Qt::SolidLine, Qt::FlatCap));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(12, 12, 40, 40), 30 * 16, 100 * 16);
    p.drawArc(QRectF(12, 12, 40, 40), 200 * 16, 60 * 16);
    p.end();
    return img.save(path, "PNG");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: orq_icon_painter <output folder> <qrc file>\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out + "/Images");
    QStringList files;
    bool ok = true;

    for (const auto& [name, draw] : themedIcons()) {
        for (const auto& [suffix, colour] : {std::pair<const char*, QColor>{"white", kWhite}, {"black", kBlack}}) {
            const Painter& d = draw;
            const QColor c = colour;
            ok &= paint(out, QString("Images/%1-%2.png").arg(name, suffix), [&](QPainter& p) { d(Pen{p, c}); }, files);
        }
    }

    const std::map<QString, std::function<void(QPainter&)>> fixed = {
        {"alert-yellow", [](QPainter& p) { alertTriangle(p, kYellow); }},
        {"alert-red", [](QPainter& p) { alertTriangle(p, kRed); }},
        {"camera-green", [](QPainter& p) { camera(Pen{p, kGreen}); }},
        {"camera-yellow", [](QPainter& p) { camera(Pen{p, kYellow}); }},
        {"camera-off-red", [](QPainter& p) { camera(Pen{p, kRed}); Pen{p, kRed}.line(3, 3, 21, 21, 2.2); }},
        {"check-green", [](QPainter& p) { check(Pen{p, kGreen}, 3); }},
        {"cross-red", [](QPainter& p) { cross(Pen{p, kRed}, 3); }},
        {"check-black", [](QPainter& p) { check(Pen{p, kBlack}, 3); }},
        {"check-white", [](QPainter& p) { check(Pen{p, kWhite}, 3); }},
        {"edit-good", [](QPainter& p) { markInDisc(p, kGreen, [](const Pen& k) { check(k, 2.6); }); }},
        {"edit-warn", [](QPainter& p) { markInDisc(p, kYellow, [](const Pen& k) { k.line(12, 6.5, 12, 13.5, 2.6); k.dot(12, 17.3, 1.5); }); }},
        {"edit-error", [](QPainter& p) { markInDisc(p, kRed, [](const Pen& k) { k.line(8, 8, 16, 16, 2.6); k.line(16, 8, 8, 16, 2.6); }); }},
        {"information-blue", [](QPainter& p) { markInDisc(p, kBlue, [](const Pen& k) { k.line(12, 10.5, 12, 17.5, 2.6); k.dot(12, 7, 1.5); }); }},
        {"shield-red", [](QPainter& p) { Pen{p, kRed}.poly({{12, 2}, {20, 5}, {20, 12}, {12, 22}, {4, 12}, {4, 5}}, true); }},
        {"verified-green", [](QPainter& p) { markInDisc(p, kGreen, [](const Pen& k) { check(k, 2.6); k.circle(12, 12, 7.5, 1.2); }); }},
        {"assign-by-adapters-white", [](QPainter& p) { Pen k{p, kWhite}; adapterTwo(k); k.line(4, 4, 10, 4, 1.6); k.line(4, 4, 4, 10, 1.6); }},
    };
    for (const auto& [name, draw] : fixed)
        ok &= paint(out, "Images/" + name + ".png", draw, files);

    ok &= paintSplash(out + "/Images/splash.png");
    files << "Images/splash.png";
    ok &= paintAppIcon(out + "/ORQ.png");
    files << "ORQ.png";

    QFile qrc(QString::fromLocal8Bit(argv[2]));
    if (!qrc.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        std::fprintf(stderr, "orq_icon_painter: cannot write %s\n", argv[2]);
        return 1;
    }
    QTextStream s(&qrc);
    s << "<!DOCTYPE RCC><RCC version=\"1.0\">\n<qresource prefix=\"/ORQ\">\n";
    for (const QString& f : files)
        s << "  <file alias=\"" << f << "\">" << out << "/" << f << "</file>\n";
    s << "</qresource>\n</RCC>\n";
    if (!ok) {
        std::fprintf(stderr, "orq_icon_painter: writing an image failed\n");
        return 1;
    }
    return 0;
}
