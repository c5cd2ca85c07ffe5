#include "cORQ_DlgCheckCamera.h"

#include "ORQ_Settings.h"
#include "cORQ_3DImageWg.h"
#include "cORQ_DlgBase.h"
#include "cORQ_DlgCheckCameraColoredImages.h"
#include "cORQ_DlgCheckCameraK5Settings.h"
#include "cORQ_GuiServices.h"
#include "cORQ_Instance.h"
#include "cORQ_StyledControls.h"
#include "cORQ_ThemeHandler.h"
#include "qMod_CommonCheckCameraK5Settings.h"
#include "tORQ_ImageBuffer.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QSettings>
#include <QSpacerItem>
#include <QStyle>
#include <QTextBrowser>
#include <QVBoxLayout>

#include <log4cxx/logger.h>

#include <cstdlib>
#include <string>

namespace {
log4cxx::LoggerPtr Log()
{
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("velmar.ORQ.DlgCheckCamera");
    return logger;
}

QSettings Settings()
{
    return ORQ_Settings();
}

int IconWidth()
{
    return QApplication::style()->pixelMetric(QStyle::PM_LargeIconSize);
}

QIcon ThemeIcon(const QString& name)
{
    cORQ_ThemeHandler* theme = cORQ_GuiServices::Get().GetThemeHandler();
    return theme ? theme->GetIcon(name) : QIcon();
}

// Whether the record's rows hold 3-byte pixels across its width.
bool HasColourPixels(const tORQ_ImageBuffer* image)
{
    return image && image->iFormat == 3 && image->iWidth > 0 && image->iHeight > 0 &&
           image->iBytesPerRow >= 3 * image->iWidth;
}

int Luminance(int first, int second, int third, int weightFirst, int weightThird)
{
    return (weightFirst * first + 151 * second + weightThird * third + 128) / 256;
}
} // namespace

int cORQ_DlgCheckCamera::sPixel::Grey() const
{
    if (red == green && green == blue)
        return red;
    return Luminance(red, green, blue, 77, 28);
}

cORQ_DlgCheckCamera::cORQ_DlgCheckCamera(const QString& templatePath, bool imagesMeasured, QWidget* parent,
                                         Qt::WindowFlags flags)
    : cORQ_DlgBase(parent, flags), m_model(new qMod_CommonCheckCameraK5Settings()), m_imagesMeasured(imagesMeasured)
{
    LOG4CXX_TRACE(Log(), "Started");
    setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint);
    setMinimumSize(640, 480);
    RestoreWindowGeometry(QStringLiteral("CheckCameraPosition"));
    SetDialogTitle(tr("ORQ Crest - Measurement"));

    // The template is read through the model's session, which only Init
    // sets: bind the session first, then open the camera found.
    cORQ_Instance* instance = cORQ_Instance::Get();
    zeph::cZEPH_Conduit* session = instance ? instance->GetConduit() : nullptr;
    if (session)
        m_model->Init(session, QString(), -1);
    m_model->ReadTemplateCameras(templatePath);
    const QString cameraPath = m_model->GetCameraPaths().value(0);
    const int cameraType = m_model->GetCameraTypes().value(0);
    const bool k5 = m_model->HasK5Camera();
    if (k5) {
        m_status = new QLabel(this);
        m_status->setPixmap(ThemeIcon(QStringLiteral("CamerasDisconnected")).pixmap(IconWidth(), IconWidth()));
        m_k5Settings = new cORQ_PushButton(QStringLiteral("K5Settings"), false, 0, this);
        m_k5Settings->setToolTip(tr("K5 settings"));
        m_k5Settings->setEnabled(false);
    }
    connect(m_model, &qMod_CommonCheckCameraK5Settings::sig_qMod_CommonCheckCameraK5Settings_CameraConnection, this,
            &cORQ_DlgCheckCamera::OnCameraConection);
    if (session && !cameraPath.isEmpty())
        m_model->Init(session, cameraPath, cameraType);

    auto* main = new QVBoxLayout(this);
    auto* grid = new QGridLayout();
    grid->setColumnStretch(0, 3);
    grid->setColumnStretch(1, 1);
    m_view = new cORQ_3DImageWg(this, 3);
    m_view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_view->setProperty("depth", "1");
    // Live images: no overlays, brightening or line width; Center all stays.
    m_view->SetCameraCheckMode(true);
    grid->addWidget(m_view, 0, 0);
    auto* frame = new QFrame(this);
    auto* frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    auto* header = new QLabel(tr("Image information"), frame);
    header->setObjectName(QStringLiteral("InfoHeader"));
    frameLayout->addWidget(header);
    m_info = new QTextBrowser(frame);
    m_info->setObjectName(QStringLiteral("InfoHeader"));
    m_info->setProperty("depth", "1");
    frameLayout->addWidget(m_info);
    grid->addWidget(frame, 0, 1);
    main->addLayout(grid);

    auto* bottom = new QHBoxLayout();
    if (m_status)
        bottom->addWidget(m_status);
    bottom->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    if (m_k5Settings)
        bottom->addWidget(m_k5Settings);
    m_addImage = new cORQ_PushButton(QStringLiteral("AddImages"), false, 0, this);
    m_addImage->setToolTip(tr("Add Image"));
    bottom->addWidget(m_addImage);
    if (k5 || m_model->HasFtpCamera())
        m_addImage->hide();
    bottom->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_color = new cORQ_PushButton(QStringLiteral("ColoredImages"), false, 0, this);
    m_color->setToolTip(tr("Show / set colored images"));
    bottom->addWidget(m_color);
    auto* ok = new cORQ_PushButton(QStringLiteral("OK"), false, 0, this);
    ok->setToolTip(tr("OK"));
    bottom->addWidget(ok);
    main->addLayout(bottom);

    if (m_k5Settings)
        connect(m_k5Settings, &QPushButton::clicked, this, &cORQ_DlgCheckCamera::OnClickK5Setting);
    connect(m_addImage, &QPushButton::clicked, this, &cORQ_DlgCheckCamera::OnClickAddImage);
    connect(m_color, &QPushButton::clicked, this, &cORQ_DlgCheckCamera::OnClickColoredImages);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_view, &cORQ_3DImageWg::sigLiveCB, this, &cORQ_DlgCheckCamera::OnMouseOnImageMoved);
    connect(m_model, &qMod_CommonCheckCameraK5Settings::sig_qMod_CommonCheckCameraK5Settings_ImageArrived, this,
            &cORQ_DlgCheckCamera::OnImageReceived);

    OnMouseOnImageMoved(QPointF(0, 0));
}

cORQ_DlgCheckCamera::~cORQ_DlgCheckCamera()
{
    m_model->Release();
    SaveWindowGeometry(QStringLiteral("CheckCameraPosition"));
    std::free(m_shown);
    std::free(m_values);
    LOG4CXX_TRACE(Log(), "Closed");
    delete m_model;
}

cORQ_DlgCheckCamera::sPixel cORQ_DlgCheckCamera::GetPixelValues(const tORQ_ImageBuffer* image, const QPointF& point)
{
    sPixel pixel;
    if (!image || image->iWidth <= 0 || image->iHeight <= 0)
        return pixel;
    const int x = int(point.x());
    const int y = int(point.y());
    if (x < 0 || y < 0 || x >= image->iWidth || y >= image->iHeight)
        return pixel;
    const unsigned char* row = image->Pixels() + std::size_t(image->iHeight - 1 - y) * std::size_t(image->iBytesPerRow);
    if (HasColourPixels(image)) {
        const unsigned char* p = row + 3 * x;
        pixel.red = p[0];
        pixel.green = p[1];
        pixel.blue = p[2];
    } else if (image->iFormat == 1 && image->iBytesPerRow >= image->iWidth) {
        pixel.red = pixel.green = pixel.blue = row[x];
    }
    return pixel;
}

void cORQ_DlgCheckCamera::PaintExposure(tORQ_ImageBuffer* image, int low, int high)
{
    if (!HasColourPixels(image))
        return;
    for (int y = 0; y < image->iHeight; ++y) {
        unsigned char* p = image->Pixels() + std::size_t(y) * std::size_t(image->iBytesPerRow);
        for (int x = 0; x < image->iWidth; ++x, p += 3) {
            const int luminance = Luminance(p[0], p[1], p[2], 28, 77);
            if (luminance <= low) {
                p[0] = 0;
                p[1] = 151;
                p[2] = 186;
            } else if (luminance >= high) {
                p[0] = 227;
                p[1] = 58;
                p[2] = 64;
            }
        }
    }
}

void cORQ_DlgCheckCamera::OnImageReceived()
{
    LOG4CXX_TRACE(Log(), "ImageReceived");
    // The view draws the shown record in place: the old one is freed only
    // once the view holds its successor.
    tORQ_ImageBuffer* shown = nullptr;
    if (!m_model->GetCameraImage(&shown)) {
        LOG4CXX_WARN(Log(), "Image buffer invalid");
        return;
    }
    LOG4CXX_TRACE(Log(), "Image buffer valid");
    tORQ_ImageBuffer* values = nullptr;
    m_model->GetCameraImage(&values);
    std::free(m_values);
    m_values = values;
    QSettings settings = Settings();
    const int low = settings.value(QStringLiteral("ORQ_CheckLowBorder"), 0).toInt();
    const int high = settings.value(QStringLiteral("ORQ_CheckHighBorder"), 0).toInt();
    const bool active = settings.value(QStringLiteral("ORQ_CheckActive")).toBool();
    if (active) {
        std::free(shown);
        LOG4CXX_TRACE(Log(), "Colored image is active");
        OnBorderValuesChanged(low, high);
        return;
    }
    if (shown) {
        m_view->SetImage(shown);
        std::free(m_shown);
        m_shown = shown;
    }
    LOG4CXX_TRACE(Log(), "Show image");
}

tORQ_ImageBuffer* cORQ_DlgCheckCamera::ToColourRecord(tORQ_ImageBuffer* image)
{
    if (!image || image->iFormat != 1 || image->iWidth <= 0 || image->iHeight <= 0 ||
        image->iBytesPerRow < image->iWidth)
        return image;
    const std::size_t stride = std::size_t(image->iWidth) * 3;
    auto* colour = static_cast<tORQ_ImageBuffer*>(std::malloc(sizeof(tORQ_ImageBuffer) + stride * image->iHeight));
    if (!colour)
        return image;
    colour->iFormat = 3;
    colour->iWidth = image->iWidth;
    colour->iHeight = image->iHeight;
    colour->iBytesPerRow = int(stride);
    for (int y = 0; y < image->iHeight; ++y) {
        const unsigned char* in = image->Pixels() + std::size_t(y) * image->iBytesPerRow;
        unsigned char* out = colour->Pixels() + std::size_t(y) * stride;
        for (int x = 0; x < image->iWidth; ++x)
            out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = in[x];
    }
    std::free(image);
    return colour;
}

void cORQ_DlgCheckCamera::OnBorderValuesChanged(int low, int high)
{
    tORQ_ImageBuffer* shown = nullptr;
    if (!m_model->GetCameraImage(&shown) || !shown)
        return;
    // Grey images get colour pixels so the warning colours can show.
    shown = ToColourRecord(shown);
    PaintExposure(shown, low, high);
    m_view->SetImage(shown);
    std::free(m_shown);
    m_shown = shown;
}

void cORQ_DlgCheckCamera::OnMouseOnImageMoved(QPointF point)
{
    const sPixel pixel = GetPixelValues(m_values, point);
    const int width = m_shown ? m_shown->iWidth : 0;
    const int height = m_shown ? m_shown->iHeight : 0;
    QString html = "<u><b>" + tr("Image size:") + "</b></u><br/>";
    html += tr("Width [px]:") + QStringLiteral("%1<br/>").arg(width);
    html += tr("Height [px]:") + QStringLiteral("%1<br/><br/>").arg(height);
    html += "<u><b>" + tr("Mouse position:") + "</b></u><br/>";
    html += tr("X [px]:") + QStringLiteral("%1<br/>").arg(point.x(), 0, 'g', -1);
    html += tr("Y [px]:") + QStringLiteral("%1<br/><br/>").arg(point.y(), 0, 'g', -1);
    html += "<u><b>" + tr("Color value:") + "</b></u>";
    html += "<table border = \"0\"><tr><td>" + tr("Gray:") + QStringLiteral("</td><td>%1</td></tr>").arg(pixel.Grey());
    if (!(pixel.red == pixel.green && pixel.green == pixel.blue)) {
        html += "<tr><td>" + tr("Red:") + QStringLiteral("</td><td>%1</td></tr>").arg(pixel.red);
        html += "<tr><td>" + tr("Green:") + QStringLiteral("</td><td>%1</td></tr>").arg(pixel.green);
        html += "<tr><td>" + tr("Blue:") + QStringLiteral("</td><td>%1</td></tr>").arg(pixel.blue);
    }
    html += "</table>";
    m_info->setHtml(html);
}

void cORQ_DlgCheckCamera::SetStatusIcon(bool connected)
{
    if (!m_status)
        return;
    m_status->setPixmap(ThemeIcon(connected ? QStringLiteral("CameraConnected") : QStringLiteral("CamerasDisconnected"))
                            .pixmap(IconWidth(), IconWidth()));
    m_status->repaint();
}

void cORQ_DlgCheckCamera::OnCameraConection(bool connected)
{
    LOG4CXX_TRACE(Log(), std::string(connected ? "OnCameraConection(true)" : "OnCameraConection(false)"));
    SetStatusIcon(connected);
    if (m_k5Settings)
        m_k5Settings->setEnabled(connected);
}

void cORQ_DlgCheckCamera::OnClickK5Setting()
{
    auto* dialog = new cORQ_DlgCheckCameraK5Settings(m_model, m_imagesMeasured, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

QString cORQ_DlgCheckCamera::PickCheckImage(const QString& start)
{
    return QFileDialog::getOpenFileName(this, tr("Select files"), start, QStringLiteral("Images (*.bmp *.jpg)"));
}

void cORQ_DlgCheckCamera::OnClickAddImage()
{
    const QString start = Settings().value(QStringLiteral("GUI/LastSelectedCheckImageDir"), QStringLiteral("/home")).toString();
    const QString file = PickCheckImage(start);
    if (file.isEmpty())
        return;
    cORQ_DlgBase::WriteSetting(Settings(), QStringLiteral("GUI/LastSelectedCheckImageDir"), QFileInfo(file).filePath());
    m_model->SetCheckImageFile(file);
}

void cORQ_DlgCheckCamera::RunColoredImages(QDialog* dialog)
{
    dialog->exec();
}

void cORQ_DlgCheckCamera::OnClickColoredImages()
{
    cORQ_DlgCheckCameraColoredImages dialog(this);
    connect(&dialog, &cORQ_DlgCheckCameraColoredImages::sig_ShowColorValue, this,
            &cORQ_DlgCheckCamera::OnActivateShowColorValue);
    connect(&dialog, &cORQ_DlgCheckCameraColoredImages::sig_BorderValuesChanged, this,
            &cORQ_DlgCheckCamera::OnBorderValuesChanged);
    dialog.EmitBorderValues();
    RunColoredImages(&dialog);
}

void cORQ_DlgCheckCamera::OnActivateShowColorValue(bool)
{
    OnImageReceived();
}

cORQ_MyLabel::cORQ_MyLabel(QWidget* parent, Qt::WindowFlags flags) : QLabel(parent, flags)
{
    setAttribute(Qt::WA_MouseTracking);
}

void cORQ_MyLabel::mouseMoveEvent(QMouseEvent* event)
{
    emit MouseOnImageMoved(event->localPos());
    QLabel::mouseMoveEvent(event);
}
