#pragma once

#include "cORQ_DlgBase.h"

#include <QList>

class QGridLayout;
class QLineEdit;
class cORQ_EventMagicNumbers;
class cORQ_StatusEdit;

// The quality numbers of a measurement with the kernel's verdict on each
// criterion: sigma 0, median and RMS, each scale, adapters and points.
// Follows new quality numbers while it is open.
class cORQ_DlgQualityCheckResults : public cORQ_DlgBase {
    Q_OBJECT
public:
    // numbers may be null; they are read, not kept.
    cORQ_DlgQualityCheckResults(const cORQ_EventMagicNumbers* numbers, QWidget* parent = nullptr,
                                Qt::WindowFlags flags = Qt::WindowFlags());
    ~cORQ_DlgQualityCheckResults() override;

    void ShowMagicNumbers(const cORQ_EventMagicNumbers* numbers);
    void CreateScaleRows(const cORQ_EventMagicNumbers* numbers);

    // For tests.
    cORQ_StatusEdit* Sigma0Field() const { return m_sigma0; }
    cORQ_StatusEdit* MedianRmsField(int index) const { return m_medianRms[index]; }
    cORQ_StatusEdit* AdapterField() const { return m_adapter; }
    cORQ_StatusEdit* UncodedField() const { return m_uncoded; }
    cORQ_StatusEdit* CodedField() const { return m_coded; }
    const QList<QLineEdit*>& ScaleNameFields() const { return m_scaleNames; }
    const QList<cORQ_StatusEdit*>& ScaleDeviationFields() const { return m_scaleDeviations; }

public slots:
    void OnReceivedEventMagicNumbersData(cORQ_EventMagicNumbers* pData);
    void accept() override;

private:
    cORQ_StatusEdit* MakeField();

    cORQ_StatusEdit* m_sigma0 = nullptr;
    cORQ_StatusEdit* m_medianRms[6] = {};
    cORQ_StatusEdit* m_adapter = nullptr;
    cORQ_StatusEdit* m_uncoded = nullptr;
    cORQ_StatusEdit* m_coded = nullptr;
    QGridLayout* m_scaleGrid = nullptr;
    QList<QLineEdit*> m_scaleNames;
    QList<cORQ_StatusEdit*> m_scaleDeviations;
    bool m_scaleRowsExist = false;
};
