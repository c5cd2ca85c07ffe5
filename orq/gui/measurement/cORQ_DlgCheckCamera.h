#pragma once

#include "cORQ_DlgBase.h"

#include <QLabel>
#include <QPointF>
#include <QString>

class QMouseEvent;
class QTextBrowser;
class cORQ_3DImageWg;
class cORQ_PushButton;
class qMod_CommonCheckCameraK5Settings;
struct tORQ_ImageBuffer;

// Checks the first camera of a template before measuring: its current check
// image, the colour under the mouse, under- and overexposed pixels in warning
// colours, the connection of a directly connected camera and its exposure
// profiles. Memory-card cameras take a check image from a file.
class cORQ_DlgCheckCamera : public cORQ_DlgBase {
    Q_OBJECT
public:
    cORQ_DlgCheckCamera(const QString& templatePath, bool imagesMeasured, QWidget* parent = nullptr,
                        Qt::WindowFlags flags = Qt::WindowFlags());
    ~cORQ_DlgCheckCamera() override;

    struct sPixel {
        int red = 0, green = 0, blue = 0;
        int Grey() const;
    };
    // The colour at an image position of a record; all 0 outside the image or
    // for records whose layout does not hold colour pixels there.
    static sPixel GetPixelValues(const tORQ_ImageBuffer* image, const QPointF& point);
    // Paints pixels at or below low (first) and at or above high in the
    // warning colours. Records other than 3-byte pixels stay as they are.
    static void PaintExposure(tORQ_ImageBuffer* image, int low, int high);
    // A grey record as a new record of 3-byte pixels (malloc; the grey one is
    // freed); any other record comes back unchanged.
    static tORQ_ImageBuffer* ToColourRecord(tORQ_ImageBuffer* image);

    qMod_CommonCheckCameraK5Settings* Model() const { return m_model; }
    QTextBrowser* InfoBrowser() const { return m_info; }
    cORQ_3DImageWg* ImageView() const { return m_view; }
    const tORQ_ImageBuffer* ShownImage() const { return m_shown; }
    QLabel* StatusLabel() const { return m_status; }
    cORQ_PushButton* K5SettingsButton() const { return m_k5Settings; }
    cORQ_PushButton* AddImageButton() const { return m_addImage; }
    cORQ_PushButton* ColorButton() const { return m_color; }

public slots:
    void OnClickK5Setting();
    void OnClickAddImage();
    void OnClickColoredImages();
    void OnMouseOnImageMoved(QPointF point);
    void OnImageReceived();
    void OnCameraConection(bool connected);
    void OnActivateShowColorValue(bool);
    void OnBorderValuesChanged(int low, int high);

protected:
    // The file dialog of "Add Image"; tests replace it.
    virtual QString PickCheckImage(const QString& start);
    // Runs the exposure limits dialog; tests replace the modal run.
    virtual void RunColoredImages(QDialog* dialog);

private:
    void SetStatusIcon(bool connected);

    QTextBrowser* m_info = nullptr;
    qMod_CommonCheckCameraK5Settings* m_model = nullptr;
    cORQ_3DImageWg* m_view = nullptr;
    tORQ_ImageBuffer* m_shown = nullptr;
    tORQ_ImageBuffer* m_values = nullptr;
    QLabel* m_status = nullptr;
    cORQ_PushButton* m_k5Settings = nullptr;
    bool m_imagesMeasured = false;
    cORQ_PushButton* m_addImage = nullptr;
    cORQ_PushButton* m_color = nullptr;
};

// A label reporting the mouse position over it.
class cORQ_MyLabel : public QLabel {
    Q_OBJECT
public:
    explicit cORQ_MyLabel(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

signals:
    void MouseOnImageMoved(QPointF pos);

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
};
