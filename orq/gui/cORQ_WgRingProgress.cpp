#include "cORQ_WgRingProgress.h"

#include "ORQ_Log.h"

#include <QAccessible>
#include <QFontMetricsF>
#include <QPainter>
#include <QPixmap>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {
ORQ_LOGGER("velmar.ORQ.WgRingProgress")
} // namespace

cORQ_WgRingProgress::cORQ_WgRingProgress(const QString& name, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), sName(name)
{
}

QSize cORQ_WgRingProgress::minimumSizeHint() const { return QSize(30, 30); }

void cORQ_WgRingProgress::SetUndefined(bool undefined)
{
    bUndefined = undefined;
    ORQ_LOG_TRACE(sName.toStdString() << (undefined ? ": UndefinedProgress" : ": DefinedProgress"));
    update();
}

void cORQ_WgRingProgress::SetValueText(const QString& text)
{
    sText = text;
    update();
}

void cORQ_WgRingProgress::setRange(int iNewMinimum, int iNewMaximum)
{
    if (iNewMinimum == 0 && iNewMaximum == 0) {
        bUndefined = true;
        update();
        return;
    }
    bUndefined = false;
    if (iNewMinimum != iMinimum || iNewMaximum != iMaximum) {
        iMinimum = iNewMinimum;
        iMaximum = std::max(iNewMinimum, iNewMaximum);
        if (qint64(iValue) < qint64(iMinimum) - 1 || iValue > iMaximum) {
            iValue = iMinimum;
            repaint();
        }
    }
    update();
}

void cORQ_WgRingProgress::setMinimum(int m) { setRange(m, std::max(m, iMaximum)); }

void cORQ_WgRingProgress::setMaximum(int m) { setRange(std::min(iMinimum, m), m); }

void cORQ_WgRingProgress::reset()
{
    iValue = iMinimum;
    repaint();
}

void cORQ_WgRingProgress::setValue(int v)
{
    if (v == iValue)
        return;
    if (!((iMinimum <= v && v <= iMaximum) || (iMinimum == 0 && iMaximum == 0)))
        return;
    iValue = v;
    emit valueChanged(v);
    if (isVisible()) {
        QAccessibleValueChangeEvent event(this, v);
        QAccessible::updateAccessibility(&event);
    }
    repaint();
}

void cORQ_WgRingProgress::OnUpdateTimer()
{
    ORQ_LOG_TRACE(sName.toStdString() << ": OnUpdateTimer");
    update();
}

void cORQ_WgRingProgress::mouseDoubleClickEvent(QMouseEvent*) { emit signalMouseDoubleClicked(); }

double cORQ_WgRingProgress::FittedPointSize(int side, double pen) const
{
    QFont font = fText;
    double size = font.pointSizeF();
    const QString sample = sText.isEmpty() ? QStringLiteral("100 %") : sText;
    for (int i = 0; i < 3; ++i) {
        const QRectF box = QFontMetricsF(font).boundingRect(sample);
        const double extent = std::max(box.width(), box.height());
        if (!(extent > 0))
            return 0;
        size = (side - 4 * pen) / extent * size;
        if (!(size > 0.01))
            return size;  // too small to refine further
        font.setPointSizeF(size);
    }
    return size;
}

void cORQ_WgRingProgress::DrawText(QPainter& p, const QRectF& r, int side, double pen)
{
    const double size = FittedPointSize(side, pen);
    if (!(size > 2))
        return;
    QFont font = fText;
    font.setPointSizeF(size);
    p.setFont(font);
    p.setPen(QPen(cText, 1, Qt::SolidLine));
    const QString text = sText.isEmpty() ? QString::number(dFraction * 100, 'g', 6) + QStringLiteral(" %") : sText;
    p.drawText(r, Qt::AlignHCenter | Qt::AlignVCenter, text);
}

void cORQ_WgRingProgress::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int w = width();
    const int h = height();
    const int s = std::min(w, h);
    const double pen = std::max(7.0, s * 0.0625);

    if (!bUndefined) {
        const QRectF r((w - s) * 0.5 + pen * 0.5, (h - s) * 0.5 + pen * 0.5, s - pen, s - pen);
        // Guarded: a range of one value (minimum = maximum) has no fraction.
        const double span = double(iMaximum) - double(iMinimum);
        dFraction = span > 0 ? (double(iValue) - double(iMinimum)) / span : 0.0;
        p.setPen(QPen(QBrush(cBack), pen, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        p.drawArc(r, -1440, 5760);
        p.setPen(QPen(QBrush(cBar), pen, Qt::SolidLine, Qt::FlatCap));
        p.drawArc(r, -1440, -int(std::trunc(dFraction * 5760)));
        DrawText(p, r, s, pen);
        ORQ_LOG_TRACE(sName.toStdString() << ": Paint defined");
        return;
    }

    iFirstAngle += 150;
    iSecondAngle -= 75;
    iThirdAngle -= 200;
    if (iFirstAngle >= 5760)
        iFirstAngle = std::abs(iFirstAngle) % 5760;
    if (iSecondAngle <= -5760)
        iSecondAngle = std::abs(iSecondAngle) % 5760;
    if (iThirdAngle <= -5760)
        iThirdAngle = std::abs(iThirdAngle) % 5760;

    const double g = std::max(3.0, s / 24.0);
    const double e = (w - s) * 0.5;
    const double t = (h - s) * 0.5;
    const QRectF r1(e + 2 * g, t + 2 * g, s - 4 * g, s - 4 * g);
    const QRectF r2(e + g, t + g, s - 2 * g, s - 2 * g);
    const QRectF r3(e + 1.5 * g, t + 1.5 * g, s - 3 * g, s - 3 * g);
    p.setPen(QPen(QBrush(cUndefined1), 3 * g, Qt::SolidLine, Qt::FlatCap));
    p.drawArc(r1, iFirstAngle, -1760);
    p.setPen(QPen(QBrush(cUndefined2), 2 * g, Qt::SolidLine, Qt::FlatCap));
    p.drawArc(r2, iSecondAngle, -1280);
    p.setPen(QPen(QBrush(cUndefined3), g, Qt::SolidLine, Qt::FlatCap));
    p.drawArc(r3, iThirdAngle, -2720);
    if (bTextInUndefinedMode)
        DrawText(p, r1, s, pen);
    QTimer::singleShot(50, this, &cORQ_WgRingProgress::OnUpdateTimer);
    ORQ_LOG_TRACE(sName.toStdString() << ": Paint undefined");
}

// --- cORQ_WgScaledImage ---------------------------------------------------------

cORQ_WgScaledImage::cORQ_WgScaledImage(QWidget* parent) : QLabel(parent)
{
    setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
}

void cORQ_WgScaledImage::SetImage(const QPixmap* pixmap)
{
    pSource = pixmap;
    Rescale();
}

void cORQ_WgScaledImage::Rescale()
{
    if (pSource)
        setPixmap(pSource->scaled(width(), height(), Qt::KeepAspectRatio, Qt::FastTransformation));
}

void cORQ_WgScaledImage::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    Rescale();
}
