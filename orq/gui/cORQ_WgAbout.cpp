#include "cORQ_WgAbout.h"

#include "cORQ_GuiServices.h"
#include "cORQ_StyledControls.h"
#include "ORQ_Resources.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPixmap>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {
double scale() { return ORQ_Dpi::LogicalDpiX() * 0.010416667; }
QPoint at(double x, double y) { return QPoint(int(x * scale()), int(y * scale())); }
} // namespace

cORQ_AboutLabel::cORQ_AboutLabel(QWidget* parent) : QLabel(parent) {}

QPoint cORQ_AboutLabel::ProductPosition() { return at(315, 123); }
QPoint cORQ_AboutLabel::VersionPosition() { return at(251, 160); }
QPoint cORQ_AboutLabel::CopyrightPosition() { return at(251, 200); }

QString cORQ_AboutLabel::VersionText()
{
    // The instance fills a 64-character buffer; longer texts are cut there.
    return tr("Version %1").arg(cORQ_GuiServices::Get().GetVersionInfo(false).left(63));
}

void cORQ_AboutLabel::paintEvent(QPaintEvent* event)
{
    QLabel::paintEvent(event);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::black);
    QFont title(QStringLiteral("Open Sans"), 28, 57, false);
    p.setFont(title);
    p.drawText(ProductPosition(), tr("ORQ - Crest"));
    p.setFont(QFont(QStringLiteral("Open Sans"), 10, -1, false));
    p.drawText(VersionPosition(), VersionText());
    p.drawText(CopyrightPosition(), cORQ_GuiServices::Get().GetCopyright().left(127));
}

cORQ_WgAbout::cORQ_WgAbout(int depth, bool withCloseButton, QWidget* parent) : QWidget(parent)
{
    gORQ_InitResources();
    QPixmap splash(QStringLiteral(":/ORQ/Images/splash.png"));
    if (!splash.isNull())
        splash = splash.scaledToWidth(int(ORQ_Dpi::LogicalDpiX(this) * 0.010416667 * splash.width()), Qt::SmoothTransformation);
    pLabel = new cORQ_AboutLabel(this);
    pLabel->setPixmap(splash);
    pLabel->setFixedSize(splash.size());

    auto* buttons = new QHBoxLayout();
    buttons->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    if (withCloseButton) {
        auto* close = new cORQ_PushButton(QStringLiteral("OK"), false, depth, this);
        close->setToolTip(tr("Close the dialog"));
        buttons->addWidget(close);
        connect(close, &QPushButton::clicked, this, &cORQ_WgAbout::CloseDialog);
    }
    auto* inner = new QVBoxLayout();
    inner->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    inner->addWidget(pLabel);
    auto* outer = new QVBoxLayout(this);
    outer->addLayout(inner);
    outer->addLayout(buttons);
}
