#include "cORQ_StyledControls.h"

#include "cORQ_GuiServices.h"
#include "cORQ_ThemeHandler.h"

#include <QAction>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygonF>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QStyleOptionSlider>

#include <cmath>

namespace {
cORQ_ThemeHandler* theme() { return cORQ_GuiServices::Get().GetThemeHandler(); }
int smallIconWidth() { return int(ORQ_Dpi::SystemIconWidth() * 0.25 * 3); }
} // namespace

// --- cORQ_PushButton ------------------------------------------------------------

cORQ_PushButton::cORQ_PushButton(const QString& iconName, bool smallIcon, int depth, QWidget* parent)
    : QPushButton(parent), sIconName(iconName)
{
    setProperty("depth", depth);
    connect(theme(), &cORQ_ThemeHandler::OnThemeChanged, this, &cORQ_PushButton::OnThemeChanged);
    iIconSize = smallIcon ? smallIconWidth() : ORQ_Dpi::SystemIconWidth();
    setIconSize(QSize(iIconSize, iIconSize));
    setMinimumSize(iIconSize + 2, iIconSize + 2);
    setIcon(theme()->GetButtonIcon(sIconName, iIconSize));
}

void cORQ_PushButton::SetIconName(const QString& name)
{
    sIconName = name;
    setIcon(theme()->GetButtonIcon(sIconName, iIconSize));
}

void cORQ_PushButton::OnThemeChanged() { setIcon(theme()->GetButtonIcon(sIconName, iIconSize)); }

// --- cORQ_ActionButton ----------------------------------------------------------

cORQ_ActionButton::cORQ_ActionButton(QWidget* parent) : QPushButton(parent) { setProperty("depth", -1); }

void cORQ_ActionButton::setAction(QAction* action)
{
    if (pAction) {
        disconnect(pAction, &QAction::changed, this, &cORQ_ActionButton::updateButtonFromAction);
        disconnect(this, &QPushButton::clicked, pAction, &QAction::trigger);
    }
    pAction = action;
    updateButtonFromAction();
    if (pAction) {
        connect(pAction, &QAction::changed, this, &cORQ_ActionButton::updateButtonFromAction);
        connect(this, &QPushButton::clicked, pAction, &QAction::trigger);
    }
}

void cORQ_ActionButton::updateButtonFromAction()
{
    if (!pAction)
        return;
    setText(QString());
    setStatusTip(pAction->statusTip());
    setToolTip(pAction->toolTip());
    setIcon(pAction->icon());
    const int size = smallIconWidth();
    setIconSize(QSize(size, size));
    setEnabled(pAction->isEnabled());
    setCheckable(pAction->isCheckable());
    setChecked(pAction->isChecked());
}

// --- cORQ_SearchEdit --------------------------------------------------------------

cORQ_SearchEdit::cORQ_SearchEdit(QWidget* parent) : QLineEdit(parent) { Init(); }

cORQ_SearchEdit::cORQ_SearchEdit(const QString& text, QWidget* parent) : QLineEdit(text, parent) { Init(); }

void cORQ_SearchEdit::Init()
{
    connect(theme(), &cORQ_ThemeHandler::OnThemeChanged, this, &cORQ_SearchEdit::OnThemeChanged);
    icon = theme()->GetIcon(QStringLiteral("Magnify"));
    update();
}

void cORQ_SearchEdit::OnThemeChanged()
{
    icon = theme()->GetIcon(QStringLiteral("Magnify"));
    update();
}

int gORQ_LineEditWidthFor(const QLineEdit* edit, const QString& text)
{
    if (!edit)
        return 0;
    // The contents rectangle the style leaves inside a wide edit: what is
    // not contents is frame and padding, whatever the width.
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.rect = QRect(0, 0, 1000, qMax(edit->height(), edit->sizeHint().height()));
    option.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
    option.midLineWidth = 0;
    option.state |= QStyle::State_Sunken;
    const QRect contents = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
    const QMargins margins = edit->textMargins();
    // QLineEdit keeps two pixels free on either side of its text, and one
    // for the cursor.
    constexpr int kLineEditOwnMargins = 2 * 2 + 1;
    return option.rect.width() - contents.width() + margins.left() + margins.right() + kLineEditOwnMargins +
           edit->fontMetrics().horizontalAdvance(text);
}

QSize cORQ_SearchEdit::minimumSizeHint() const
{
    QSize size = QLineEdit::minimumSizeHint();
    size.setWidth(qMax(size.width(), gORQ_LineEditWidthFor(this, placeholderText())));
    return size;
}

void cORQ_SearchEdit::paintEvent(QPaintEvent* event)
{
    QLineEdit::paintEvent(event);
    const int side = int(height() - 6);
    if (side <= 0)
        return;
    QPainter p(this);
    p.drawPixmap(2, 3, icon.pixmap(side, side, QIcon::Normal));
}

// --- cORQ_StatusEdit --------------------------------------------------------------

cORQ_StatusEdit::cORQ_StatusEdit(QWidget* parent) : QLineEdit(parent) {}

cORQ_StatusEdit::cORQ_StatusEdit(const QString& text, QWidget* parent) : QLineEdit(text, parent) {}

void cORQ_StatusEdit::SetStatus(int status)
{
    iStatus = status;
    repaint();
}

void cORQ_StatusEdit::paintEvent(QPaintEvent* event)
{
    QLineEdit::paintEvent(event);
    if (iStatus < 1 || iStatus > 3)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double w = width();
    const double h = height();
    const float c = float(h - 10);
    QColor colour;
    QIcon icon;
    switch (iStatus) {
    case 3: colour = cErrorColor; icon = iconError; break;
    case 2: colour = cWarningColor; icon = iconWarning; break;
    default: colour = cGoodColor; icon = iconGood; break;
    }
    const QPixmap pixmap = c >= 1 ? icon.pixmap(int(c), int(c), QIcon::Normal) : QPixmap();
    const double g = iBorderWidth * ORQ_Dpi::LogicalDpiX(this) * 0.010135135;
    p.setPen(QPen(QBrush(colour), g, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(0, 0, w, h));
    p.setBrush(colour);
    p.drawPolygon(QPolygonF({QPointF(w, 0), QPointF(w, h), QPointF(w - 1.2 * c, h), QPointF(w - 1.5 * c, 0), QPointF(w, 0)}));
    if (!pixmap.isNull())
        p.drawPixmap(int(w - c - g), 5, pixmap);
}

// --- cORQ_Slider -------------------------------------------------------------------

cORQ_Slider::cORQ_Slider(QWidget* parent) : QSlider(parent) {}

void cORQ_Slider::mousePressEvent(QMouseEvent* event)
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    if (event->button() != Qt::LeftButton || handle.contains(event->pos())) {
        QSlider::mousePressEvent(event);
    } else {
        const bool vertical = orientation() == Qt::Vertical;
        const double half = (vertical ? handle.height() : handle.width()) * 0.5 + 0.5;
        const int span = vertical ? height() : width();
        int pos = vertical ? height() - event->pos().y() : event->pos().x();
        if (pos < half)
            pos = int(half);
        if (pos > span - half)
            pos = int(span - half);
        const double usable = span - 2 * half;
        const int offset = usable > 0 ? int(std::floor((pos - half) / usable * (maximum() - minimum()) + 0.5)) : 0;
        setValue(invertedAppearance() ? maximum() - offset : minimum() + offset);
        event->accept();
    }
    emit onClick(value());
}
