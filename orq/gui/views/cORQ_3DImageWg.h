#pragma once

// A 2D view of one image with two overlays: the targets the kernel detected
// in it (an ellipse outline and a centre dot each, green or red by state)
// and the measured points projected into it (a dot each, purple, adapter
// target points orange). Overlay coordinates are image pixels.

#include "cORQ_3DBaseWg.h"

#include <QList>

#include <vector>

class QAction;
struct sORQ_ImageTargetData;
struct sORQ_ProjectedTargetData;
struct tORQ_ImageBuffer;

class cORQ_3DImageWg : public cORQ_3DBaseWg {
    Q_OBJECT
public:
    explicit cORQ_3DImageWg(QWidget* parent = nullptr, int mode = 3);
    ~cORQ_3DImageWg() override;

    // Shows a copy of the image; the caller keeps its buffer. False for a
    // buffer that does not describe an image.
    bool SetImage(const tORQ_ImageBuffer* image);
    int ImageWidth() const { return iImageWidth; }
    int ImageHeight() const { return iImageHeight; }
    // Both take the list and its records.
    void SetImageTargetData(QList<sORQ_ImageTargetData*>* list);
    void SetProjectedTargetData(QList<sORQ_ProjectedTargetData*>* list);
    void ShowPointNumbers(bool show) override;
    uint64_t GetPointNumbersObject() const override { return hTargetLabels; }
    // The widget pixel where an image pixel (x, y) appears, by the view's camera.
    QPoint ImageToWidget(double x, double y) const;
    void FitImage();

public slots:
    virtual void OnShowProjectedPoints(bool on);
    virtual void OnShowMiddlePoints();
    void OnShowAdapterSource(bool bChecked = false);
    void OnShowAdapterTarget(bool bChecked = false);
    void OnToggleAdapterPoints(bool bChecked = false);
    void setLineWidth(int iWidth);

private:
    void drawTargets();
    void drawProjected();
    uint64_t sendPoints(uint64_t handle, const std::vector<float>& xyz, const std::vector<int>& numbers,
                        const std::vector<int>& colours, const std::vector<uint32_t>& table, float size,
                        bool visible, int kind);

    int iImageWidth = 0;
    int iImageHeight = 0;
    int iImageLayer = -1;
    uint64_t hImage = velmar_view::kView_NoHandle;
    std::vector<uint8_t> imagePixels;
    QList<sORQ_ImageTargetData*>* pTargets = nullptr;
    QList<sORQ_ProjectedTargetData*>* pProjected = nullptr;
    uint64_t hTargetOutlines = velmar_view::kView_NoHandle;
    uint64_t hTargetDots = velmar_view::kView_NoHandle;
    uint64_t hTargetLabels = velmar_view::kView_NoHandle;
    uint64_t hProjected[3] = {velmar_view::kView_NoHandle, velmar_view::kView_NoHandle, velmar_view::kView_NoHandle};
    uint64_t hProjectedLabels = velmar_view::kView_NoHandle;
    bool bShowProjected = true;
    bool bShowMiddlePoints = true;
    bool bShowAdapterSource = true;
    bool bShowAdapterTarget = true;
    int iLineWidth = 2;
};
