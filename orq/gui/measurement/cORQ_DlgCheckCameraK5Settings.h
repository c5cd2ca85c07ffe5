#pragma once

#include "cORQ_DlgBase.h"

#include <QList>

class QComboBox;
class cORQ_PushButton;
class qMod_CommonCheckCameraK5Settings;
struct sORQ_K5Profile;

// Exposure of a directly connected camera: aperture, exposure time and ISO,
// set directly or through the named profiles the kernel keeps for all
// cameras; sends them to the camera, clears its card and triggers an image.
// Works on the camera check's model, which it does not own.
class cORQ_DlgCheckCameraK5Settings : public cORQ_DlgBase {
    Q_OBJECT
public:
    cORQ_DlgCheckCameraK5Settings(qMod_CommonCheckCameraK5Settings* model, bool imagesMeasured,
                                  QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~cORQ_DlgCheckCameraK5Settings() override;

    void FillValueCombos();
    void RefreshProfiles();

    QComboBox* ApertureBox() const { return m_aperture; }
    QComboBox* ExposureBox() const { return m_exposure; }
    QComboBox* IsoBox() const { return m_iso; }
    QComboBox* ProfileBox() const { return m_profiles; }

public slots:
    void OnCmbProfilesIndexChanged(int index);
    void OnStoreProfile();
    void OnDeleteProfile();
    void OnSetDefault();
    void OnSaveToCamera();
    void OnFormatMemCard();
    void OnTriggerImage();
    void accept() override;
    void reject() override;

protected:
    // Yes/No questions and notices; tests replace them.
    virtual bool Ask(const QString& title, const QString& text);
    virtual void Inform(const QString& title, const QString& text);

private:
    static void SelectCode(QComboBox* box, int code);
    static int CurrentCode(QComboBox* box);

    QComboBox* m_aperture = nullptr;
    QComboBox* m_exposure = nullptr;
    QComboBox* m_iso = nullptr;
    QComboBox* m_profiles = nullptr;
    qMod_CommonCheckCameraK5Settings* m_model = nullptr;
    QList<sORQ_K5Profile>* m_profileList = nullptr;
};
