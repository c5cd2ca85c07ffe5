#include "cORQ_CheckImageView.h"

#include "ORQ_Settings.h"
#include "tORQ_ImageBuffer.h"

#include <QAction>
#include <QHBoxLayout>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QSettings>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

cORQ_CheckImageView::cORQ_CheckImageView(QWidget* parent, int) : QWidget(parent)
{
    setMouseTracking(true);
    m_brighten = new QAction(tr("Brighten"), this);
    m_brighten->setObjectName(QStringLiteral("Brighten"));
    m_brighten->setToolTip(tr("Brighten up the image"));
    m_brighten->setCheckable(true);
    m_brighten->setChecked(
        ORQ_Settings().value(QStringLiteral("GUI/BrightenUpImages"), false).toBool());
    connect(m_brighten, &QAction::triggered, this, &cORQ_CheckImageView::sig_BrightenUpImage);
    addAction(m_brighten);
    m_brightenButton = new QToolButton(this);
    m_brightenButton->setDefaultAction(m_brighten);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(m_brightenButton);
    auto* column = new QVBoxLayout(this);
    column->addLayout(row);
    column->addStretch(1);
}

void cORQ_CheckImageView::SetPlainImageMode(bool plain)
{
    m_plain = plain;
    m_brightenButton->setVisible(!plain);
    m_brighten->setEnabled(!plain);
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
    // Two bytes a pixel: 16-bit grey, low byte first as the kernel stores it.
    case 2: format = QImage::Format_Grayscale16; break;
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
