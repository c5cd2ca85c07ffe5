#include "QWinWidget.h"

#include <QChildEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

QWinWidget::QWinWidget(WId hostWindow, QObject* parent, Qt::WindowFlags flags)
    : QWidget(nullptr, flags | Qt::FramelessWindowHint), hostWindow_(hostWindow)
{
    if (parent)
        setParent(qobject_cast<QWidget*>(parent), windowFlags());
    setAttribute(Qt::WA_TranslucentBackground);
    if (hostWindow_ != 0)
        foreign_ = QWindow::fromWinId(hostWindow_);  // null where the platform cannot wrap it
}

QWinWidget::~QWinWidget() { delete foreign_; }

QRect QWinWidget::hostGeometry() const
{
    if (foreign_ && foreign_->geometry().isValid())
        return foreign_->geometry();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        return screen->availableGeometry();
    return QRect(0, 0, 800, 600);
}

void QWinWidget::showCentered()
{
    resize(1, 1);
    move(hostGeometry().center());
    show();
}

void QWinWidget::childEvent(QChildEvent* event)
{
    QWidget::childEvent(event);
    if (event->added() && event->child()->isWidgetType())
        event->child()->installEventFilter(this);
}

bool QWinWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
        QWidget* child = static_cast<QWidget*>(watched);
        if (child->isWindow())
            adopt(child);
    }
    return QWidget::eventFilter(watched, event);
}

void QWinWidget::adopt(QWidget* child)
{
    if (foreign_ && child->windowHandle())
        child->windowHandle()->setTransientParent(foreign_);
    if (child->testAttribute(Qt::WA_Moved))
        return;  // a dialog that restored its own place keeps it
    QRect frame = child->frameGeometry();
    frame.moveCenter(hostGeometry().center());
    child->move(frame.topLeft());
}
