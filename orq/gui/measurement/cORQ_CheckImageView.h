#pragma once

#include <QPointF>
#include <QWidget>

class QAction;
class QToolButton;
struct tORQ_ImageBuffer;

// The check image as the camera check shows it, until the application's 2D
// image view takes this place: it draws a kernel image record scaled to fit
// and reports the image pixel under the mouse. The record is not copied and
// stays its owner's. Outside plain image mode a checkable "Brighten" action
// in the corner asks its owner for a brightened picture.
class cORQ_CheckImageView : public QWidget {
    Q_OBJECT
public:
    explicit cORQ_CheckImageView(QWidget* parent = nullptr, int viewType = 3);

    void SetImage(const tORQ_ImageBuffer* image);
    // Plain mode hides the view's own actions.
    void SetPlainImageMode(bool plain);
    bool IsPlainImageMode() const { return m_plain; }
    const tORQ_ImageBuffer* Image() const { return m_image; }
    // The image pixel under a widget position (whole pixels).
    QPointF ImagePosition(const QPointF& widgetPos) const;
    // Checkable; starts as "GUI/BrightenUpImages" says.
    QAction* BrightenAction() const { return m_brighten; }

signals:
    void sigLiveCB(QPointF imagePos);
    // The brighten action was triggered; on is its new checked state.
    void sig_BrightenUpImage(bool on);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QRectF ImageRect() const;

    const tORQ_ImageBuffer* m_image = nullptr;
    bool m_plain = false;
    QAction* m_brighten = nullptr;
    QToolButton* m_brightenButton = nullptr;
};
