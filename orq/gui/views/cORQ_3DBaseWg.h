#pragma once

// Common base of the application's 3D views: measured or reference points in
// three groups (normal, adapter source, adapter target), a camera per oriented
// image, a bar per scale, the per-view visibility settings, and the answers to
// the user's hovering and clicking. Application data becomes view data events
// sent to the view module through the view-event dispatcher.

#include "ORQ_API.h"
#include "VelmarView/kTerra_QTWidget.h"

#include <QList>
#include <QMap>
#include <QPointF>
#include <QSet>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class QAbstractItemModel;
class QMenu;
class QSlider;
class cORQ_EventImageOriented;
class cORQ_EventMeasured3dPnts;
class cORQ_EventScalesUpdated;
class qMod_CommonMeaMain;
class qMod_TableBase;
class qORQ_BaseDI;
struct sORQ_FixedRefPnt;

class cORQ_3DBaseWg : public kTerra_QTWidget {
    Q_OBJECT
public:
    // Groups of the point objects.
    enum ePointGroup { Normal = 0, AdapterSource = 1, AdapterTarget = 2 };

    cORQ_3DBaseWg(int mode, const QString& settingsName, QWidget* parent = nullptr);
    ~cORQ_3DBaseWg() override;

    virtual void SetInteractive(bool on) { bInteractive = on; }
    bool IsInteractive() const { return bInteractive; }
    // A measurement that runs switches clicking and selecting off.
    virtual void SetSelectionEnabled(bool on) { SetInteractive(on); }
    virtual void OnBrightenUpImage();
    virtual uint64_t GetPointNumbersObject() const { return hNormalNumbers; }
    virtual void CreateActionButtons() {}
    virtual void ShowPointNumbers(bool show);
    virtual QString GetPointToolTip(int row, const QString& kind, bool details);
    virtual QString GetImageToolTip(int imageNumber);
    virtual QString GetScaleToolTip(int row);
    // Rays of a clicked point (by its row) or image (by its number): green to
    // the observations whose state bit 0 is set, red to the others.
    virtual bool ShowPointRays(int row);
    virtual bool ShowImageRays(int imageNumber);
    virtual bool GetRefPointData(QAbstractItemModel* model, int row, sORQ_Point* point);
    // The record of the point in this row of the view's table model, for its
    // tool tip and its rays; the reference components' layout unless a view
    // shows another table.
    virtual bool GetPointInfo(QAbstractItemModel* model, int row, sORQ_Point* point)
    {
        return GetRefPointData(model, row, point);
    }

    void SetMeasurementModel(qMod_CommonMeaMain* model) { pMeaModel = model; }
    qMod_CommonMeaMain* MeasurementModel() const { return pMeaModel; }
    void SetReferenceModel(qMod_TableBase* model) { pRefModel = model; }

    // Intake.
    void UpdateMeasuredPoints(cORQ_EventMeasured3dPnts* event);
    void SetFixedReferencePoints(const QList<sORQ_FixedRefPnt>& points);
    void SetReferencePage(const QString& page);
    void UpdateReferencePoints();
    void AddCameraPositions(cORQ_EventImageOriented* event);
    void UpdateScales(cORQ_EventScalesUpdated* event);
    void SetPointObjects(const std::vector<float>& coordinates, const std::vector<int>& numbers,
                         const std::vector<int64_t>* states, const std::vector<int>* colours);
    // Rows drawn in the selection colour besides those whose state says so
    // (the rows selected in a table beside the view).
    void HighlightRows(const QList<int>& rows);
    void SetPointSize(int size);
    int PointSize() const { return iPointSize; }

    // Rays from the projection centre of an image to its measured points, or
    // from a measured point (by number) to the images that observed it; true
    // when anything was found. Both ray layers show the last request only.
    bool AddRayFromImage(qMod_CommonMeaMain* model, int imageNumber);
    bool AddRayFromPoint(qMod_CommonMeaMain* model, int pointNumber);
    // Fills a ray layer (made on first use) with lines from origin to each
    // end point (working units); colour 0xRRGGBB.
    void AddRays(int32_t& layer, const float origin[3], const std::vector<float>& ends, uint32_t colour,
                 bool replace = true);
    void ClearRays(int32_t layer);
    int32_t GreenRayLayer() const { return iGreenRayLayer; }
    int32_t RedRayLayer() const { return iRedRayLayer; }

    // Readers of the measurement's kernel pages (values in working units).
    bool GetMeaPointData(qMod_CommonMeaMain* model, int row, sORQ_Point* point);
    bool GetImageData(qMod_CommonMeaMain* model, int imageNumber, sORQ_6DoF* pose);
    bool GetScaleData(qMod_CommonMeaMain* model, int row, sORQ_Scale* scale);

    // What the view shows (for the owners' tests and panels).
    uint64_t PointsObject(int group) const { return hPoints[group]; }
    uint64_t NumbersObject(int group) const { return hNumbers[group]; }
    const std::map<int, uint64_t>& CameraObjects() const { return mCameras; }
    const QMap<QString, uint64_t>& ScaleObjects() const { return mScales; }
    // The rows of the points drawn, by number.
    int RowOfNumber(int number) const;
    int CameraLayer() const { return iCameraLayer; }
    bool ShowsPointNumbers() const { return bShowNumbers; }
    bool ShowsCameras() const { return bShowCameras; }
    bool ShowsScales() const { return bShowScales; }

signals:
    void sigLiveCB(QPointF position);
    // Rows of the points the user picked (a click or a rubber band).
    void sigPointsSelected(QList<int> rows);
    // A double click on a camera asks for the information of the image in
    // this row of the measurement's images (advanced mode, interactive view
    // only); the page that hosts the view opens it.
    void sigImageInfoRequested(int row);

public slots:
    void OnShowPointNumbers(bool bChecked = false);
    void OnShowCameras(bool bChecked = false);
    void OnShowScales(bool bChecked = false);
    void OnRotate(bool bChecked = false);
    void OnPointSize(int iSizeValue);
    void OnCenterAll(bool bChecked = false);
    void OnSelectAll();
    void OnDeselectAll();
    void OnInvertSelection();
    void OnSelectCoded();
    void OnSelectUncoded();
    void OnSelectAdapterSourcePnts();
    void OnSelectAdapterTargetPnts();
    void OnDeactivateSelected(bool bChecked = false);
    virtual void OnThemeChanged();
    void OnDoubleClickedImage();

protected:
    void ShowToolTip(velmar_view::sView_Info& info) override;
    void SelectedObject(std::vector<velmar_view::sView_Info>& selection) override;
    void OnMeshPick(velmar_view::sView_Info& info) override;
    void initializeGL() override;
    void resizeEvent(QResizeEvent* event) override;
    // The rows the user picked; the base selects them in the measurement and
    // reports them.
    virtual void OnElementsSelected(const QList<int>& rows);
    bool SelectPoints(const QList<int>& rows);
    bool ToggleMeaPointSelection(qMod_CommonMeaMain* model, const QList<int>& rows);
    // Row of the image with this number in the measurement's images; -1 when
    // it is not there or cannot be read.
    int ImageRowOf(qMod_CommonMeaMain* model, int imageNumber);
    void DoModelSelection(int option);
    void SaveSetting(const QString& key, const QVariant& value) const;
    QVariant LoadSetting(const QString& key, const QVariant& fallback) const;
    void CenterAndAutoView(bool always);
    bool LookAtPointPlane();
    bool IsPointObject(uint64_t handle) const;
    void SetObjectVisible(uint64_t handle, bool visible);
    double Dpi() const;
    // The "Point size" sub-menu of the context menus with its slider (the
    // smallest size to 30, width in pixels at 96 dpi), made once as children
    // of the view and showing the current point size whenever it is asked for.
    QMenu* PointSizeMenu(int widthAt96Dpi, int smallest = 2);

    QString sSettingsName;
    int iPointSize = 2;
    qMod_TableBase* pRefModel = nullptr;
    qMod_CommonMeaMain* pMeaModel = nullptr;
    uint64_t hMainNumbers = velmar_view::kView_NoHandle;
    uint64_t hNormalNumbers = velmar_view::kView_NoHandle;
    uint64_t hPoints[3] = {velmar_view::kView_NoHandle, velmar_view::kView_NoHandle, velmar_view::kView_NoHandle};
    uint64_t hNumbers[3] = {velmar_view::kView_NoHandle, velmar_view::kView_NoHandle, velmar_view::kView_NoHandle};
    std::map<int, uint64_t> mCameras;
    int iCameraLayer = -1;
    QString sCameraModelFile;
    QMap<QString, uint64_t> mScales;
    bool bShowNumbers = true;
    bool bShowCameras = true;
    bool bShowScales = true;
    bool bInteractive = true;
    int iAdapterBits = 1;
    int iRotationStep = -1;
    int iUserInterfaceMode = 0;
    // Row of the images of the camera last double-clicked, until its
    // information is asked for; -1 without one.
    int iDoubleClickedRow = -1;
    QList<QWidget*> overlayButtons;

private:
    void sendGroup(int group, const std::vector<float>& xyz, const std::vector<int>& numbers,
                   const std::vector<uint32_t>& ids, const std::vector<int>& colours, bool visible);
    void redrawPoints();

    // The last points drawn, to redraw them with another highlight or size.
    std::vector<float> lastCoordinates;
    // Where the cameras are, on average: the side a flat object is seen from.
    double dCameraMean[3] = {0, 0, 0};
    bool bHasCameraMean = false;
    std::vector<int> lastNumbers;
    std::vector<int64_t> lastStates;
    std::vector<int> lastColours;
    bool lastHasStates = false;
    bool lastHasColours = false;
    QSet<int> highlighted;
    QList<int> pendingSelection;
    std::map<int, int> cameraImageNumbers; // camera element id -> image number
    std::map<QString, int> scaleRows;
    QMenu* pPointSizeMenu = nullptr;
    QSlider* pPointSizeSlider = nullptr;
    int32_t iGreenRayLayer = -1;
    int32_t iRedRayLayer = -1;
    // The view's own read access to the measurement's kernel object.
    std::unique_ptr<qORQ_BaseDI> pPages;
    QString sPagesPath;
    qORQ_BaseDI* KernelPages(qMod_CommonMeaMain* model);
};
