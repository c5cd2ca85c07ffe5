#include "cORQ_WgMeaImages.h"

#include "FlowLayout.h"
#include "ORQ_ReturnCodes.h"
#include "cORQ_DlgMeaImageInfo.h"
#include "cORQ_Event.h"
#include "cORQ_EventHandler.h"
#include "cORQ_GuiServices.h"
#include "cORQ_Instance.h"
#include "cORQ_StyledControls.h"
#include "cORQ_ThemeHandler.h"
#include "qMod_CommonMeaMain.h"
#include "ORQ_ModKernel.h"
#include "qORQ_BaseDI.h"
#include "sORQ_DataValue.h"
#include "tORQ_ImageBuffer.h"

#include "ZEPH_Codes.h"

#include <QApplication>
#include <QEvent>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOption>
#include <QVBoxLayout>

namespace {
QString CountText(int count)
{
    // A count the kernel did not deliver reads as the empty marker.
    return count == ORQ_UNDEFINED_INT ? QStringLiteral("- - -") : QStringLiteral("%1").arg(count, 0, 10);
}
} // namespace

// --- tile ---------------------------------------------------------------------------------------

cORQ_WgMeaImageData::cORQ_WgMeaImageData(int depth, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), m_depth(depth)
{
    const float s = float(logicalDpiX()) / 96.0f;
    setObjectName(QStringLiteral("ImageDataCell"));
    m_largestWidth = int(350 * s);
    setMaximumWidth(m_largestWidth);
    setMaximumHeight(int(150 * s));
    setProperty("depth", depth);

    auto* grid = new QGridLayout(this);
    m_separator = new QLabel(this);
    m_separator->setObjectName(QStringLiteral("Separator"));
    m_separator->setMinimumWidth(int(8 * s));
    grid->addWidget(m_separator, 0, 0, 5, 1);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("Header3"));
    grid->addWidget(m_title, 0, 1, 1, 3);
    m_details = new cORQ_PushButton(QStringLiteral("Details"), true, depth, this);
    m_details->setEnabled(false);
    grid->addWidget(m_details, 0, 5, 1, 1);
    m_image = new QLabel(this);
    m_image->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_image->setMinimumSize(int(150 * s), int(100 * s));
    m_image->setAlignment(Qt::AlignCenter);
    const int icon = 2 * QApplication::style()->pixelMetric(QStyle::PM_LargeIconSize);
    if (cORQ_ThemeHandler* theme = cORQ_GuiServices::Get().GetThemeHandler())
        m_image->setPixmap(theme->GetIcon(QStringLiteral("Image")).pixmap(icon, icon));
    grid->addWidget(m_image, 1, 1, 4, 1);
    grid->addWidget(new QLabel(tr("#Coded:"), this), 2, 2);
    m_coded = new QLineEdit(QStringLiteral("- - -"), this);
    grid->addWidget(m_coded, 2, 3, 1, 3);
    grid->addWidget(new QLabel(tr("#Uncoded:"), this), 3, 2);
    m_uncoded = new QLineEdit(QStringLiteral("- - -"), this);
    grid->addWidget(m_uncoded, 3, 3, 1, 3);
    for (QLineEdit* e : {m_coded, m_uncoded}) {
        e->setReadOnly(true);
        e->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    connect(m_details, &QPushButton::clicked, this, &cORQ_WgMeaImageData::OnClickShowImageInfo);
}

void cORQ_WgMeaImageData::SetCodedCount(int count)
{
    m_coded->setText(CountText(count));
}

void cORQ_WgMeaImageData::SetUncodedCount(int count)
{
    m_uncoded->setText(CountText(count));
}

void cORQ_WgMeaImageData::SetImageState(int64_t state)
{
    m_separator->setObjectName(cORQ_EventImageMeasured::IsOriented(state) ? QStringLiteral("SeparatorSuccess")
                                                                         : QStringLiteral("SeparatorFailed"));
    m_separator->style()->unpolish(m_separator);
    m_separator->style()->polish(m_separator);
    setUpdatesEnabled(true);
    m_separator->repaint();
}

void cORQ_WgMeaImageData::SetTitle(int number, const QString& name)
{
    m_title->setText(QStringLiteral("%1: %2").arg(number, 0, 10).arg(name));
}

void cORQ_WgMeaImageData::SetThumbnail(int number, const tORQ_ImageBuffer* buffer)
{
    if (!m_image || !buffer || number == m_shownThumbnail)
        return;
    if (buffer->iWidth <= 0 || buffer->iHeight <= 0)
        return;
    // Colour thumbnails are 3-byte pixels; grey ones are shown as they are.
    // Rows that cannot hold the pixels claimed are not read.
    QImage::Format format = QImage::Format_Invalid;
    if (buffer->iFormat == 3 && buffer->iBytesPerRow >= 3 * buffer->iWidth)
        format = QImage::Format_RGB888;
    else if (buffer->iFormat == 1 && buffer->iBytesPerRow >= buffer->iWidth)
        format = QImage::Format_Grayscale8;
    if (format == QImage::Format_Invalid)
        return;
    const QImage image =
        QImage(buffer->Pixels(), buffer->iWidth, buffer->iHeight, buffer->iBytesPerRow, format).mirrored(false, true);
    m_image->setPixmap(
        QPixmap::fromImage(image).scaledToWidth(qMax(1, m_image->width()), Qt::SmoothTransformation));
    m_shownThumbnail = number;
}

void cORQ_WgMeaImageData::SetDetailsEnabled(bool enabled)
{
    m_detailsEnabled = enabled;
    m_details->setEnabled(enabled);
}

void cORQ_WgMeaImageData::SetColumnWidth(int width)
{
    setMaximumWidth(qBound(minimumSizeHint().width(), width, m_largestWidth));
}

void cORQ_WgMeaImageData::OnClickShowImageInfo()
{
    emit showImageData(this);
}

void cORQ_WgMeaImageData::paintEvent(QPaintEvent*)
{
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

void cORQ_WgMeaImageData::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && m_detailsEnabled)
        emit showImageData(this);
}

// --- page ---------------------------------------------------------------------------------------

cORQ_WgMeaImages::cORQ_WgMeaImages(int depth, qMod_CommonMeaMain* model, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), m_depth(depth), m_model(model)
{
    m_flow = new FlowLayout(-1, -1, -1);
    m_flow->setContentsMargins(0, 0, 0, 0);
    setProperty("depth", depth);
    auto* content = new QWidget();
    content->setObjectName(QStringLiteral("ScrollContent"));
    content->setProperty("depth", depth);
    content->setLayout(m_flow);
    m_scroll = new QScrollArea(this);
    m_scroll->setProperty("depth", depth);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setWidgetResizable(true);
    m_scroll->setWidget(content);
    m_scroll->viewport()->installEventFilter(this);
    auto* main = new QVBoxLayout(this);
    main->addWidget(m_scroll);

    cORQ_Instance* instance = cORQ_Instance::Get();
    if (cORQ_EventHandler* handler = instance ? instance->GetEventHandler() : nullptr) {
        connect(handler, &cORQ_EventHandler::receivedEvenImageMeasuredData, this,
                &cORQ_WgMeaImages::OnReceivedEventImageMeasuredData);
        connect(handler, &cORQ_EventHandler::receivedEvenImageOrientedData, this,
                &cORQ_WgMeaImages::OnReceivedEventImageOrientedData);
        connect(handler, &cORQ_EventHandler::receivedEventMeasurementStateData, this,
                &cORQ_WgMeaImages::OnReceivedEventMeasurementStateData);
    }
}

void cORQ_WgMeaImages::OnReceivedEventImageOrientedData(cORQ_EventImageOriented* event)
{
    EnsureImageTiles(event);
    UpdateImageTiles(event);
}

void cORQ_WgMeaImages::OnReceivedEventImageMeasuredData(cORQ_EventImageMeasured* event)
{
    EnsureImageTiles(event);
    UpdateImageTiles(event);
}

void cORQ_WgMeaImages::EnsureImageTiles(const cORQ_EventImageMeasured* event)
{
    if (!event || !m_flow)
        return;
    for (int i = m_flow->count(); i < event->iImageCount; ++i) {
        auto* tile = new cORQ_WgMeaImageData(m_depth + 1);
        connect(tile, &cORQ_WgMeaImageData::showImageData, this, &cORQ_WgMeaImages::OnShowImageData);
        m_flow->addWidget(tile);
        m_tiles.append(tile);
    }
    FitTilesToWidth();
}

bool cORQ_WgMeaImages::eventFilter(QObject* watched, QEvent* event)
{
    if (m_scroll && watched == m_scroll->viewport() && event->type() == QEvent::Resize)
        FitTilesToWidth();
    return QWidget::eventFilter(watched, event);
}

void cORQ_WgMeaImages::FitTilesToWidth()
{
    if (!m_scroll || !m_flow || m_tiles.isEmpty())
        return;
    int narrowest = 0;
    for (const cORQ_WgMeaImageData* tile : m_tiles)
        narrowest = qMax(narrowest, tile->minimumSizeHint().width());
    // The gap the flow layout leaves between two tiles.
    int gap = m_flow->HorizontalSpacing();
    if (gap < 0)
        gap = m_tiles.first()->style()->layoutSpacing(QSizePolicy::PushButton, QSizePolicy::PushButton,
                                                      Qt::Horizontal);
    gap = qMax(0, gap);
    const int width = m_scroll->viewport()->width();
    const int columns = qMax(1, (width + gap) / qMax(1, narrowest + gap));
    const int column = (width - (columns - 1) * gap) / columns;
    for (cORQ_WgMeaImageData* tile : m_tiles)
        tile->SetColumnWidth(column);
}

void cORQ_WgMeaImages::UpdateImageTiles(const cORQ_EventImageMeasured* event)
{
    if (!event || m_tiles.isEmpty())
        return;
    for (const sORQ_EventImageEntry& entry : event->liImages) {
        if (entry.iRow < 0 || entry.iRow >= m_tiles.size())
            continue;
        cORQ_WgMeaImageData* tile = m_tiles[entry.iRow];
        tile->SetCodedCount(entry.iCoded);
        tile->SetUncodedCount(entry.iUncoded);
        tile->SetImageState(entry.iState);
        // The kernel's image numbers are those every other place shows
        // (the orientations' numbers among them): shown as they are.
        tile->SetTitle(entry.iNumber, entry.sName);
        if (entry.pThumbnail)
            tile->SetThumbnail(entry.iNumber, entry.pThumbnail);
    }
    // A thumbnail or title may need a wider tile than before.
    FitTilesToWidth();
    update();
}

void cORQ_WgMeaImages::OnReceivedEventMeasurementStateData(cORQ_EventMeasurementState* event)
{
    if (!event || (event->iState != 1 && event->iState != 4))
        return;
    if (event->iState == 4)
        RefreshTargetCounts();
    for (cORQ_WgMeaImageData* tile : m_tiles)
        tile->SetDetailsEnabled(event->iState == 4);
}

void cORQ_WgMeaImages::RefreshTargetCounts()
{
    cORQ_Instance* instance = cORQ_Instance::Get();
    if (!m_model || !m_model->GetDataInterface() || !instance || !instance->GetConduit())
        return;
    const QString path = m_model->GetDataInterface()->GetCurrentPath();
    std::unique_ptr<qORQ_BaseDI> di = qORQ_BaseDI::Create(instance->GetConduit(), path);
    if (!di)
        return;
    cORQ_DILockScope lock(di.get(), false);
    if (!lock.IsLocked() || di->SelectPage(QString::fromWCharArray(zeph::ZEPH_PAGE_PROJECT_IMAGES)) != zeph::ZEPH_OK)
        return;
    const int rows = gORQ_RowCount(di.get());
    for (int row = 0; row < rows && row < m_tiles.size(); ++row) {
        sORQ_DataValue v;
        if (gORQ_ReadCell(di.get(), row, 4, &v) == zeph::ZEPH_OK)
            m_tiles[row]->SetCodedCount(v.ToInt());
        if (gORQ_ReadCell(di.get(), row, 5, &v) == zeph::ZEPH_OK)
            m_tiles[row]->SetUncodedCount(v.ToInt());
    }
}

void cORQ_WgMeaImages::OnShowImageData(void* tile)
{
    const int index = m_tiles.indexOf(static_cast<cORQ_WgMeaImageData*>(tile));
    if (index >= 0)
        RunImageInfo(m_model, index);
}

void cORQ_WgMeaImages::RunImageInfo(qMod_CommonMeaMain* model, int imageIndex)
{
    cORQ_DlgMeaImageInfo dialog(model, imageIndex, this);
    dialog.exec();
}
