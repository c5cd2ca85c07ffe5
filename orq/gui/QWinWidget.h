#pragma once

#include <QWidget>

#include "ORQ_Export.h"

// Stand-in parent for the library's modal dialogs over a host window given
// by its native id (0 = none). Dialogs parented to it become transient for
// the host window when Qt can wrap it, and are centred on it, else on the
// screen.
class ORQ_API QWinWidget : public QWidget {
    Q_OBJECT
public:
    explicit QWinWidget(WId hostWindow = 0, QObject* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~QWinWidget() override;

    WId parentWindow() const { return hostWindow_; }
    // Shows the (invisible) stand-in centred over the host window.
    void showCentered();
    // The host's area, or the primary screen's when there is no host.
    QRect hostGeometry() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void childEvent(QChildEvent* event) override;

private:
    void adopt(QWidget* child);

    WId hostWindow_ = 0;
    QWindow* foreign_ = nullptr;
};
