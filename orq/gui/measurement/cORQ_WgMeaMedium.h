#pragma once

#include "cORQ_WgMeaBase.h"

class cORQ_3DMeasurementWg;
class cORQ_EventImageMeasured;
class cORQ_EventImageOriented;
class cORQ_EventMeasured3dPnts;
class cORQ_EventScalesUpdated;

// Progress page of the medium mode: the five rings in a column beside the
// live 3D view of the measurement.
class cORQ_WgMeaMedium : public cORQ_WgMeaBase {
    Q_OBJECT
public:
    cORQ_WgMeaMedium(int measureFlags, int userInterfaceMode, QWidget* parent = nullptr,
                     Qt::WindowFlags flags = Qt::WindowFlags());

    void SetModel(qMod_CommonMeaMain* model);
    qMod_CommonMeaMain* Model() const { return pModel; }
    cORQ_WgRingProgress* Ring(int index) const;
    cORQ_3DMeasurementWg* View3D() const { return p3DView; }

signals:
    void CloseDialog();

public slots:
    void OnReceivedEventProgressData(cORQ_EventProgress* pData);
    void OnReceivedEventMeasured3dPntsData(cORQ_EventMeasured3dPnts* pData);
    void OnReceivedEventImageOrientedData(cORQ_EventImageOriented* pData);
    void OnReceivedEventScaleUpdatedData(cORQ_EventScalesUpdated* pData);
    void OnReceivedEventMeasurementStateData(cORQ_EventMeasurementState* pData);
    void OnReceivedEventImageMeasuredData(cORQ_EventImageMeasured* pData);
    void OnDoubleClickedOverallProgress();

private:
    cORQ_3DMeasurementWg* p3DView = nullptr;
};
