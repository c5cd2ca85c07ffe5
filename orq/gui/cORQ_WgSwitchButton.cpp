#include "cORQ_WgSwitchButton.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>

#include <algorithm>
#include <cmath>

cORQ_WgSwitchButton::cORQ_WgSwitchButton(int a, QWidget* parent)
    : QAbstractButton(parent), pAnimation(new QPropertyAnimation(this, "offset", this))
{
    iHeight = std::max(a, 8);
    iMargin = std::min(6, iHeight / 8);
    iDoubleMargin = 2 * iMargin;
    iRadius = a / 2;
    iHoverWidth = std::max(2, int(std::ceil((iRadius - iMargin) / 3.0)));
    iOffset = iRadius;
    iHandleY = iRadius;
    setFixedWidth(int(iHeight * 2.2));
}

QSize cORQ_WgSwitchButton::sizeHint() const { return QSize(int(iHeight * 2.1), iHeight); }

void cORQ_WgSwitchButton::SetChecked(bool on)
{
    const bool old = bOn;
    bOn = on;
    pAnimation->stop();
    pAnimation->setDuration(120);
    pAnimation->setEasingCurve(QEasingCurve::Linear);
    pAnimation->setStartValue(iOffset);
    pAnimation->setEndValue(bOn ? width() - iRadius : iRadius);
    pAnimation->start();
    if (old != bOn)
        emit stateChanged(bOn ? Qt::Checked : Qt::Unchecked);
}

void cORQ_WgSwitchButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        SetChecked(!bOn);
    QAbstractButton::mouseReleaseEvent(event);
}

void cORQ_WgSwitchButton::enterEvent(QEvent* event)
{
    bHover = true;
    setCursor(Qt::PointingHandCursor);
    QAbstractButton::enterEvent(event);
}

void cORQ_WgSwitchButton::leaveEvent(QEvent* event)
{
    bHover = false;
    QAbstractButton::leaveEvent(event);
}

void cORQ_WgSwitchButton::resizeEvent(QResizeEvent* event)
{
    SetChecked(bOn);
    QAbstractButton::resizeEvent(event);
}

void cORQ_WgSwitchButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const bool enabled = isEnabled();
    p.setBrush(!enabled ? bkDisabled : (bOn ? bkOn : bkOff));
    p.drawRoundedRect(QRectF(0, 0, width(), height()), iRadius, iRadius);

    QRectF handle(iOffset + iMargin - iRadius, iMargin + iHandleY - iRadius, height() - iDoubleMargin,
                  height() - iDoubleMargin);
    if (bHover && enabled) {
        p.setPen(QPen(bOn ? hoverOn : hoverOff, iHoverWidth, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        const int shrink = iHoverWidth / 2;
        handle.adjust(shrink, shrink, -shrink, -shrink);
    }
    p.setBrush(!enabled ? hndDisabled : (bOn ? hndOn : hndOff));
    p.drawEllipse(handle);
}
