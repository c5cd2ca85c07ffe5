#pragma once

#include "cORQ_DlgBase.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

class QPushButton;
class cORQ_MediaWatcher;
class cORQ_PushButton;
class cORQ_WgRingProgress;
class qMod_CommonMeaMain;
class qView_ListAddImages;

// Adds image files to the open measurement project, camera by camera: picked
// in a file dialog, or found on a memory card as soon as it is mounted. The
// list below the buttons shows the images the project holds.
class cORQ_DlgAddImages : public cORQ_DlgBase {
    Q_OBJECT
public:
    // The kernel's undefined integer: no folder pick yet.
    static constexpr int kUndefinedCount = int(0xFEDCDCEF);

    // interfaceName is kept for the callers' sake and not used.
    // cameraNames: the project's cameras in camera order.
    cORQ_DlgAddImages(const QString& interfaceName, QStringList cameraNames,
                      QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~cORQ_DlgAddImages() override;

    // Not owned; call once right after construction.
    void SetModel(qMod_CommonMeaMain* model);

    // Image files below the folders whose names match one of the filters
    // (case-insensitive; "*" when empty): a folder's files before those of
    // its sub-folders. Each folder is visited once, so links that lead back
    // up the tree end the descent instead of looping.
    static QStringList FindFiles(const QStringList& folders, const QStringList& nameFilters);

    // Hands the files to the kernel one by one. A call made while another
    // addition runs (a card mounted meanwhile) is queued behind it.
    void AddImagesToCamera(int camera, const QStringList& files);
    void UpdateImageList();

    int CurrentCamera() const { return m_currentCamera; }
    int AttemptedCount() const { return m_attempted; }
    bool IsAdding() const { return m_adding; }
    const QList<QPushButton*>& CameraButtons() const { return m_cameraButtons; }
    qView_ListAddImages* ImageList() const { return m_imageList; }
    cORQ_WgRingProgress* ProgressRing() const { return m_ring; }
    cORQ_PushButton* AddFromFolderButton() const { return m_addFromFolder; }
    cORQ_PushButton* DetailsButton() const { return m_details; }
    cORQ_PushButton* OkButton() const { return m_ok; }
    cORQ_MediaWatcher* MediaWatcher() const { return m_watcher; }

signals:
    void MediaConnected(QString sDrive);
    void MediaRemoved(QString sDrive);

public slots:
    void OnClickButtonCameras(int camera);
    void OnClickButtonAddFromFolder();
    void OnClickButtonExpand();
    void OnMediaConnected(QString drive);
    void OnMediaRemoved(QString drive);
    void done(int result) override;

protected:
    // The file dialog; tests replace it.
    virtual QStringList PickFiles(const QString& startFolder);
    // The refused-files warning; tests replace it. reasons: each refused
    // file with the kernel's reason ("<file>: <reason>").
    virtual void ShowRefusedWarning(int refused, int attempted, const QStringList& reasons);

private:
    int ListedCount();
    // A resolution that does not fit the camera is named in the warning of
    // the measurement page behind this dialog, where one shows: those
    // refusals leave *reasons and the count.
    void LeaveMisfitsToPage(const QStringList& misfits, int* refused, QStringList* reasons) const;

    QList<QPushButton*> m_cameraButtons;
    qView_ListAddImages* m_imageList = nullptr;
    int m_currentCamera = 0;
    cORQ_WgRingProgress* m_ring = nullptr;
    cORQ_PushButton* m_addFromFolder = nullptr;
    cORQ_PushButton* m_details = nullptr;
    cORQ_PushButton* m_ok = nullptr;
    cORQ_MediaWatcher* m_watcher = nullptr;
    qMod_CommonMeaMain* m_model = nullptr;
    int m_attempted = kUndefinedCount;

    QList<QPair<int, QString>> m_queue;
    // What the kernel refused of the files handed over since the last pick.
    QStringList m_refusals;
    // Those of them whose resolution does not fit the camera.
    QStringList m_misfits;
    int m_queueTotal = 0;
    int m_queueDone = 0;
    bool m_adding = false;
    // An accept or reject asked for while an addition runs; applied when it ends.
    int m_pendingResult = -1;
};
