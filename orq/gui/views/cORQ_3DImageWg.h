#pragma once

// A 2D view of one image with two overlays: the targets the kernel detected
// in it (an ellipse outline and a centre dot each, green or red by state)
// and, when the user switches them on instead, the measured points projected
// into it (a circle each, purple, adapter target points orange). Every group
// is a feature layer over the image layer; overlay coordinates are image
// pixels. What is shown is kept in the user's settings.

#include "cORQ_3DBaseWg.h"
#include "cORQ_ImageLabelLayout.h"

#include <QList>

#include <vector>

class QAction;
class QMenu;
struct sORQ_ImageTargetData;
struct sORQ_ProjectedTargetData;
struct tORQ_ImageBuffer;

class cORQ_3DImageWg : public cORQ_3DBaseWg {
    Q_OBJECT
public:
    explicit cORQ_3DImageWg(QWidget* parent = nullptr, int mode = 3);
    ~cORQ_3DImageWg() override;

    // Shows a copy of the image; the caller keeps its buffer. False for a
    // buffer that does not describe an image. Each call centres the view on
    // everything visible 300 ms later.
    bool SetImage(const tORQ_ImageBuffer* image);
    int ImageWidth() const { return iImageWidth; }
    int ImageHeight() const { return iImageHeight; }
    // Both take the list and its records.
    void SetImageTargetData(QList<sORQ_ImageTargetData*>* list);
    void SetProjectedTargetData(QList<sORQ_ProjectedTargetData*>* list);
    void ShowPointNumbers(bool show) override;
    // The labels the point-number switch stands for: the projected points'
    // while they are shown, the detected targets' otherwise.
    uint64_t GetPointNumbersObject() const override;
    void CreateActionButtons() override;
    void OnBrightenUpImage() override;
    // The camera check shows live images: no projected points, centre dots,
    // brightening, point numbers or line width, and Center all as the only
    // button.
    void SetCameraCheckMode(bool on);
    bool IsCameraCheckMode() const { return bCameraCheckMode; }
    // The widget pixel where an image pixel (x, y) appears, by the view's camera.
    QPoint ImageToWidget(double x, double y) const;
    void FitImage();
    bool ShowsProjectedPoints() const { return bShowProjected; }
    bool ShowsMiddlePoints() const { return bShowMiddlePoints; }
    float LineWidth() const { return fLineWidth; }
    // The numbers of the detected targets as last laid out (image pixels):
    // only those that fit beside their neighbours inside the image.
    const sORQ_ImageLabelLayout& TargetLabels() const { return targetLabels; }

    // The view's actions, in their order: show point numbers, show adapter
    // source points, show adapter target points, toggle adapter, center all,
    // brighten, show center point, project measured points.
    QList<QAction*> Actions() const;
    QMenu* LineWidthMenu() const { return pLineWidthMenu; }
    // The context menu as a right click shows it (the caller runs it).
    void FillContextMenu(QMenu* menu);

signals:
    void MouseOnImageMoved(QPointF position);
    void sig_BrightenUpImage(bool on);

public slots:
    virtual void OnShowProjectedPoints(bool on);
    virtual void OnShowMiddlePoints();
    void OnShowAdapterSource(bool bChecked = false);
    void OnShowAdapterTarget(bool bChecked = false);
    void OnToggleAdapterPoints(bool bChecked = false);
    void OnCenterAll();
    void setLineWidth(int iWidth);
    void OnThemeChanged() override;

protected:
    void ShowContextMenu(QContextMenuEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void drawTargets();
    void drawProjected();
    void applyVisibility();
    void forgetOverlays();
    int makeOverlayLayer(const float fill[4], const float outline[4], bool lineWidth);
    uint64_t postEllipses(uint64_t handle, int layer, std::vector<velmar_view::cView_EllipseData>& list);
    // Height of the point labels in image pixels: a sixth of an inch on the
    // screen at the view's zoom (the fit's until the image is shown).
    int labelTextSize() const;
    // Image pixels per screen pixel as the view's camera shows the image; 0
    // while it cannot tell.
    double imagePerScreen() const;
    // Lays the labels out again when the zoom asks for another text size.
    void relayLabels();
    // The labels of `spots` laid out at labelTextSize() or smaller, and sent.
    uint64_t sendLabels(uint64_t handle, int referenceLayer, const std::vector<sORQ_ImageLabelSpot>& spots,
                        bool visible, sORQ_ImageLabelLayout* layout = nullptr);

    int iImageWidth = 0;
    int iImageHeight = 0;
    int iImageLayer = -1;
    uint64_t hImage = velmar_view::kView_NoHandle;
    std::vector<uint8_t> imagePixels;
    // The lists last given, kept (owned) to draw them again over an image
    // of another size.
    QList<sORQ_ImageTargetData*>* pTargets = nullptr;
    QList<sORQ_ProjectedTargetData*>* pProjected = nullptr;
    // Detected targets: red ellipses, red dots, green ellipses, green dots,
    // one feature layer and one object each.
    int iTargetLayers[4] = {-1, -1, -1, -1};
    uint64_t hTargets[4] = {velmar_view::kView_NoHandle, velmar_view::kView_NoHandle, velmar_view::kView_NoHandle,
                            velmar_view::kView_NoHandle};
    uint64_t hTargetLabels = velmar_view::kView_NoHandle;
    // The readable size the labels were last laid out for (image pixels),
    // and the spots they were laid out from: the detected targets', and the
    // projected points' of each group.
    int iLabelSize = 0;
    std::vector<sORQ_ImageLabelSpot> targetSpots;
    std::vector<sORQ_ImageLabelSpot> projectedSpots[3];
    sORQ_ImageLabelLayout targetLabels;
    // Ordinary, adapter source and adapter target points: layer, circles, labels.
    int iProjectedLayers[3] = {-1, -1, -1};
    uint64_t hProjected[3] = {velmar_view::kView_NoHandle, velmar_view::kView_NoHandle, velmar_view::kView_NoHandle};
    uint64_t hProjectedLabels[3] = {velmar_view::kView_NoHandle, velmar_view::kView_NoHandle,
                                    velmar_view::kView_NoHandle};
    bool bShowProjected = false;
    bool bShowMiddlePoints = true;
    bool bCameraCheckMode = false;
    float fLineWidth = 2.0f;

    QAction* pActShowNumbers = nullptr;
    QAction* pActShowAdapterSource = nullptr;
    QAction* pActShowAdapterTarget = nullptr;
    QAction* pActToggleAdapter = nullptr;
    QAction* pActCenterAll = nullptr;
    QAction* pActBrighten = nullptr;
    QAction* pActShowMiddlePoints = nullptr;
    QAction* pActShowProjected = nullptr;
    QMenu* pLineWidthMenu = nullptr;
};
