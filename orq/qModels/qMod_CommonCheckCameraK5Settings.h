#pragma once

#include "qMod_CommonBase.h"
#include "sORQ_DataValue.h"

#include <QList>
#include <QPair>
#include <QString>

#include <memory>

namespace zeph {
struct sZEPH_Event;
}
struct tORQ_ImageBuffer;

// A named exposure setting of the camera check: the name as shown (through
// the instance's texts) and the camera's codes.
struct sORQ_K5Profile {
    QString sName;
    int iAperture = 0;
    int iExposure = 0;
    int iISO = 0;
};

// The camera-settings model of the camera check: the check page of one
// camera item (memory card, transfer folder or direct connection), the
// exposure profiles of "/globals.obj", and the camera's images and
// connection as signals (from a kernel thread, so receivers get them queued).
class qMod_CommonCheckCameraK5Settings : public qMod_CommonBase {
    Q_OBJECT
public:
    explicit qMod_CommonCheckCameraK5Settings(QObject* parent = nullptr);
    ~qMod_CommonCheckCameraK5Settings() override;

    // checkType 0 memory card, 1 transfer folder, 2 direct connection.
    int Init(zeph::cZEPH_Conduit* session, const QString& cameraPath, int checkType) override;
    // Removes the callback and the profiles, closes the interfaces and lets
    // queued camera signals drain for two seconds.
    void Release() override;
    QString GetCheckPage() const { return m_checkPage; }

    // A checked copy of the camera's current image (malloc; free it). False
    // only without data interface; *out untouched when there is no image or
    // its header does not fit the bytes delivered.
    bool GetCameraImage(tORQ_ImageBuffer** out);
    void GetCameraSettings(int* aperture, int* exposure, int* iso);
    void SaveToCamera(int aperture, int exposure, int iso);
    void SetCheckImageFile(const QString& file);
    void FormatMemoryCard();
    void TriggerImage();

    // --- profiles --------------------------------------------------------------------
    QList<sORQ_K5Profile>* GetProfiles();
    void AddProfile(const QString& name, int aperture, int exposure, int iso);
    void AddCurrentSettingProfile(int aperture, int exposure, int iso);
    void DeleteProfile(int row);
    // 0 when the values were written; non-zero when the page cannot be
    // locked, no profile has the name, or the kernel refused the values.
    int UpdateProfile(const QString& name, int aperture, int exposure, int iso);
    void SetDefaultProfiles();
    // The fixed table of kind 0 aperture, 1 exposure time, 2 ISO; true when
    // the list stays empty (other kinds).
    static bool GetValueTable(int kind, QList<QPair<QString, int>>* list);

signals:
    void sig_qMod_CommonCheckCameraK5Settings_ImageArrived();
    void sig_qMod_CommonCheckCameraK5Settings_CameraConnection(bool connected);

private:
    static int OnCameraEvent(const zeph::sZEPH_Event* event, void* user);
    void ReleaseInterfaces();
    // A command row on the check page with the values, posted. The kernel's result.
    int PostCheckRow(const QList<QPair<int, sORQ_DataValue>>& values);

    int m_checkType = -1;
    QString m_checkPage;
    std::unique_ptr<qORQ_BaseDI> m_globals;
    std::unique_ptr<QList<sORQ_K5Profile>> m_profiles;
    bool m_callback = false;
};
