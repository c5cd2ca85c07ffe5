#pragma once

#include "cORQ_WgMeaBase.h"

class QLabel;
class QLineEdit;
class cORQ_PushButton;
class cORQ_EventMeasured3dPnts;
class cORQ_EventImageOriented;
class cORQ_EventImageMeasured;
class cORQ_EventScalesUpdated;

// Progress page of the advanced mode: overall progress, image measurement,
// orientation, point assignment and adjustment side by side, each a ring
// over its counters, all fed by the kernel's events.
class cORQ_WgMeaDashboard : public cORQ_WgMeaBase {
    Q_OBJECT
public:
    cORQ_WgMeaDashboard(qMod_CommonMeaMain* model, int measureFlags, QWidget* parent = nullptr,
                        Qt::WindowFlags flags = Qt::WindowFlags());

    // For tests.
    QLineEdit* ImagesTotal() const { return pEditImagesTotal; }
    QLineEdit* ImagesMeasured() const { return pEditImagesMeasured; }
    QLineEdit* CodedTargets() const { return pEditCodedTargets; }
    QLineEdit* UncodedTargets() const { return pEditUncodedTargets; }
    QLineEdit* ImagesOriented() const { return pEditImagesOriented; }
    QLineEdit* MedianSigma() const { return pEditMedianSigma; }
    QLineEdit* CodedPoints() const { return pEditCodedPoints; }
    QLineEdit* UncodedPoints() const { return pEditUncodedPoints; }
    QLineEdit* Adapters() const { return pEditAdapters; }
    QLabel* AdaptersLabel() const { return pLabelAdapters; }
    QLineEdit* Sigma0() const { return pEditSigma0; }
    QLineEdit* MaxScaleDiff() const { return pEditMaxScaleDiff; }
    cORQ_PushButton* DetailsButton() const { return pButtonDetails; }
    cORQ_WgRingProgress* Ring(int index) const;

signals:
    void CloseDialog();

public slots:
    void OnClickShowAdjustmentDetails();
    void OnReceivedEventProgressData(cORQ_EventProgress* pData);
    void OnReceivedEventMeasured3dPntsData(cORQ_EventMeasured3dPnts* pData);
    void OnReceivedEventImageOrientedData(cORQ_EventImageOriented* pData);
    void OnReceivedEventImageMeasuredData(cORQ_EventImageMeasured* pData);
    void OnReceivedEventScaleUpdatedData(cORQ_EventScalesUpdated* pData);
    void OnReceivedEventMeasurementStateData(cORQ_EventMeasurementState* pData);
    void OnReceivedEventMagicNumbersData(cORQ_EventMagicNumbers* pData);

private:
    QString UnitText() const;

    cORQ_PushButton* pButtonDetails = nullptr;
    QLineEdit* pEditImagesTotal = nullptr;
    QLineEdit* pEditImagesMeasured = nullptr;
    QLineEdit* pEditCodedTargets = nullptr;
    QLineEdit* pEditUncodedTargets = nullptr;
    QLineEdit* pEditImagesOriented = nullptr;
    QLineEdit* pEditMedianSigma = nullptr;
    QLineEdit* pEditCodedPoints = nullptr;
    QLineEdit* pEditUncodedPoints = nullptr;
    QLineEdit* pEditAdapters = nullptr;
    QLabel* pLabelAdapters = nullptr;
    QLineEdit* pEditSigma0 = nullptr;
    QLineEdit* pEditMaxScaleDiff = nullptr;
    QLabel* pLabelMaxScaleDiff = nullptr;
    QLabel* pLabelSigma0 = nullptr;
    QLabel* pLabelMedianSigma = nullptr;
};
