#pragma once

#include <QWidget>

#include <memory>

class cORQ_WgRingProgress;
class cORQ_EventMagicNumbers;
class cORQ_EventProgress;
class cORQ_EventMeasurementState;
class qMod_CommonMeaMain;

// What every progress page of the measurement dialog shares: the overall
// ring coloured by the quality verdict (double-click shows the quality
// numbers), the four phase rings the pages create, a private copy of the
// last quality numbers and the warnings at the end of a measurement.
class cORQ_WgMeaBase : public QWidget {
    Q_OBJECT
public:
    cORQ_WgMeaBase(qMod_CommonMeaMain* model, int measureFlags, QWidget* parent = nullptr,
                   Qt::WindowFlags flags = Qt::WindowFlags());
    ~cORQ_WgMeaBase() override;

    // Colours of the overall ring.
    static const QColor& DefaultBarColor();
    static QColor ResultColor(int overallResult, const QColor& current);

    bool ScalesOk() const { return bScalesOk; }
    bool FinalAdjustmentDone() const { return bFinalAdjustmentDone; }
    // Whether this page's image-check warning shows (the host did not ask
    // for silence): it then names each image whose resolution does not fit.
    bool ShowsImageCheck() const;
    cORQ_WgRingProgress* OverallRing() const { return pRingOverall; }

signals:
    void sigFinalBundleFinished();

public slots:
    void OnReceivedEventMagicNumbersData(cORQ_EventMagicNumbers* pData);
    void OnReceivedEventMagicNumbersDataInit(cORQ_EventMagicNumbers* pData);
    void OnDoubleClickedOverallProgress();
    void CacheMagicNumberEventData(cORQ_EventMagicNumbers* pData);
    cORQ_EventMagicNumbers* GetMagicNumberData();
    void OnMeasurementFinished();
    void OnIllegalImagesIgnored();
    void OnReceivedEventProgressData(cORQ_EventProgress* pData);
    void OnReceivedEventMeasurementStateData(cORQ_EventMeasurementState* pData);

protected:
    cORQ_WgRingProgress* pRingOverall = nullptr;
    cORQ_WgRingProgress* pRingMeasurement = nullptr;
    cORQ_WgRingProgress* pRingOrientation = nullptr;
    cORQ_WgRingProgress* pRingAssignment = nullptr;
    cORQ_WgRingProgress* pRingAdjustment = nullptr;
    std::unique_ptr<cORQ_EventMagicNumbers> pMagicNumbers;
    qMod_CommonMeaMain* pModel = nullptr;
    bool bScalesOk = true;
    bool bAdjusting = false;
    bool bFinalAdjustmentDone = false;
    int iMeasureFlags = 0;

    // The state steps of the medium and minimal pages, around the base's own
    // state handling: adjustment ring animated from 2 to 3 and full at 3,
    // orientation ring animated from 5 to 6, quality colour from 3 to the
    // next 1 or 2.
    void HandleCompactPageState(cORQ_EventMeasurementState* pData);
    // "%1" in the measurement ring (undefined counts as 0).
    void ShowImageCount(int count);

private:
    void ApplyMagicNumbers(cORQ_EventMagicNumbers* pData);
};
