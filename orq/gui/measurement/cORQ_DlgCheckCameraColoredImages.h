#pragma once

#include "cORQ_DlgBase.h"

class QCheckBox;
class QLineEdit;
class QSlider;

// Switches the exposure colouring of the camera check on and off and sets its
// limits. Every change is stored at once ("ORQ_CheckActive",
// "ORQ_CheckLowBorder", "ORQ_CheckHighBorder") and signalled, so the check
// image follows the controls while the dialog is open; Cancel keeps them.
class cORQ_DlgCheckCameraColoredImages : public cORQ_DlgBase {
    Q_OBJECT
public:
    explicit cORQ_DlgCheckCameraColoredImages(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~cORQ_DlgCheckCameraColoredImages() override;

    // Sends the current limits when the colouring is on.
    void EmitBorderValues();

    QCheckBox* Switch() const { return m_switch; }
    QLineEdit* DarkEdit() const { return m_darkEdit; }
    QSlider* DarkSlider() const { return m_darkSlider; }
    QLineEdit* BrightEdit() const { return m_brightEdit; }
    QSlider* BrightSlider() const { return m_brightSlider; }

signals:
    void sig_ShowColorValue(bool bActive);
    void sig_BorderValuesChanged(int low, int high);

public slots:
    void OnCheckShowColorValueStateChanged(int);
    void OnValueChangedSliderDark(int value);
    void OnChangedValueDark();
    void OnValueChangedSliderBright(int value);
    void OnChangedValueBright();

private:
    QCheckBox* m_switch = nullptr;
    QLineEdit* m_darkEdit = nullptr;
    QSlider* m_darkSlider = nullptr;
    QLineEdit* m_brightEdit = nullptr;
    QSlider* m_brightSlider = nullptr;
};

// A dialog frame with OK and Cancel for adding check images.
class cORQ_DlgCheckCameraAddImages : public cORQ_DlgBase {
    Q_OBJECT
public:
    explicit cORQ_DlgCheckCameraAddImages(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~cORQ_DlgCheckCameraAddImages() override;
};
