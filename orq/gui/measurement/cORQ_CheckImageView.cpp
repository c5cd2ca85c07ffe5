#include "cORQ_CheckImageView.h"

#include "tORQ_ImageBuffer.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

cORQ_CheckImageView::cORQ_CheckImageView(QWidget* parent, int) : QWidget(parent)
{
    setMouseTracking(true);
}

void cORQ_CheckImageView::SetImage(const tORQ_ImageBuffer* image)
{
    if (!image)
        return;
    m_image = image;
    update();
}

QRectF cORQ_CheckImageView::ImageRect() const
{
    if (!m_image || m_image->iWidth <= 0 || m_image->iHeight <= 0)
        return QRectF();
    const double scale = std::min(double(width()) / m_image->iWidth, double(height()) / m_image->iHeight);
    const QSizeF size(m_image->iWidth * scale, m_image->iHeight * scale);
    return QRectF(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
}

QPointF cORQ_CheckImageView::ImagePosition(const QPointF& widgetPos) const
{
    const QRectF rect = ImageRect();
    if (rect.isEmpty())
        return QPointF();
    const double scale = rect.width() / m_image->iWidth;
    return QPointF(std::floor((widgetPos.x() - rect.left()) / scale), std::floor((widgetPos.y() - rect.top()) / scale));
}

void cORQ_CheckImageView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRectF rect = ImageRect();
    if (rect.isEmpty())
        return;
    QImage::Format format = QImage::Format_Invalid;
    switch (m_image->iFormat) {
    case 1: format = QImage::Format_Grayscale8; break;
    case 3: format = QImage::Format_RGB888; break;
    case 4: format = QImage::Format_RGB32; break;
    default: return;
    }
    // Rows are stored bottom-up.
    const QImage image = QImage(m_image->Pixels(), m_image->iWidth, m_image->iHeight, m_image->iBytesPerRow, format)
                             .mirrored(false, true);
    painter.drawImage(rect, image);
}

void cORQ_CheckImageView::mouseMoveEvent(QMouseEvent* event)
{
    if (m_image)
        emit sigLiveCB(ImagePosition(event->localPos()));
    QWidget::mouseMoveEvent(event);
}
