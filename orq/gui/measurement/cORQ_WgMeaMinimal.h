#pragma once

#include "cORQ_WgMeaBase.h"

class cORQ_EventImageMeasured;

// Progress page of the minimal and reduced modes: only the rings, overall on
// the left and the four phases in a square on the right.
class cORQ_WgMeaMinimal : public cORQ_WgMeaBase {
    Q_OBJECT
public:
    cORQ_WgMeaMinimal(int measureFlags, QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags(),
                      int userInterfaceMode = 0);

    cORQ_WgRingProgress* Ring(int index) const;

signals:
    void CloseDialog();

public slots:
    void OnReceivedEventProgressData(cORQ_EventProgress* pData);
    void OnReceivedEventMeasurementStateData(cORQ_EventMeasurementState* pData);
    void OnReceivedEventImageMeasuredData(cORQ_EventImageMeasured* pData);
};
