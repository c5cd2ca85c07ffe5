#pragma once

#include <QAbstractButton>
#include <QBrush>

class QPropertyAnimation;

// On/off switch: a rounded track with a round handle that slides to the
// right (on) or left (off) in 120 ms; reports Qt::CheckState values.
class cORQ_WgSwitchButton : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(int offset READ offset WRITE setOffset)
    Q_PROPERTY(QBrush brushBkOn READ brushBkOn WRITE setBrushBkOn)
    Q_PROPERTY(QBrush brushBkOff READ brushBkOff WRITE setBrushBkOff)
    Q_PROPERTY(QBrush brushBkDisabled READ brushBkDisabled WRITE setBrushBkDisabled)
    Q_PROPERTY(QBrush brushHndOn READ brushHndOn WRITE setBrushHndOn)
    Q_PROPERTY(QBrush brushHndOff READ brushHndOff WRITE setBrushHndOff)
    Q_PROPERTY(QBrush brushHndDisabled READ brushHndDisabled WRITE setBrushHndDisabled)
    Q_PROPERTY(QBrush brushHoverOn READ brushHoverOn WRITE setBrushHoverOn)
    Q_PROPERTY(QBrush brushHoverOff READ brushHoverOff WRITE setBrushHoverOff)
public:
    explicit cORQ_WgSwitchButton(int height = 24, QWidget* parent = nullptr);

    void SetChecked(bool on);
    bool GetChecked() const { return bOn; }

    int offset() const { return iOffset; }
    void setOffset(int o) { iOffset = o; update(); }
    int HandleCentreY() const { return iHandleY; }
    int Margin() const { return iMargin; }
    int Radius() const { return iRadius; }
    int HoverRingWidth() const { return iHoverWidth; }
    bool IsHovered() const { return bHover; }

    QBrush brushBkOn() const { return bkOn; }
    void setBrushBkOn(const QBrush& b) { bkOn = b; }
    QBrush brushBkOff() const { return bkOff; }
    void setBrushBkOff(const QBrush& b) { bkOff = b; }
    QBrush brushBkDisabled() const { return bkDisabled; }
    void setBrushBkDisabled(const QBrush& b) { bkDisabled = b; }
    QBrush brushHndOn() const { return hndOn; }
    void setBrushHndOn(const QBrush& b) { hndOn = b; }
    QBrush brushHndOff() const { return hndOff; }
    void setBrushHndOff(const QBrush& b) { hndOff = b; }
    QBrush brushHndDisabled() const { return hndDisabled; }
    void setBrushHndDisabled(const QBrush& b) { hndDisabled = b; }
    QBrush brushHoverOn() const { return hoverOn; }
    void setBrushHoverOn(const QBrush& b) { hoverOn = b; }
    QBrush brushHoverOff() const { return hoverOff; }
    void setBrushHoverOff(const QBrush& b) { hoverOff = b; }

    QSize sizeHint() const override;

signals:
    void stateChanged(int state);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QBrush bkOn{QColor(202, 202, 202)};
    QBrush bkOff{QColor(30, 30, 30)};
    QBrush bkDisabled{QColor(27, 60, 68)};
    QBrush hndOn{QColor(255, 255, 255)};
    QBrush hndOff{QColor(255, 255, 255)};
    QBrush hndDisabled{QColor(44, 109, 124)};
    QBrush hoverOn{QColor(0, 137, 169)};
    QBrush hoverOff{QColor(0, 137, 169)};
    QPropertyAnimation* pAnimation = nullptr;
    int iOffset = 0;
    int iHandleY = 0;
    bool bHover = false;
    bool bOn = false;
    int iMargin = 0;
    int iDoubleMargin = 0;
    int iHeight = 0;
    int iRadius = 0;
    int iHoverWidth = 0;
};
