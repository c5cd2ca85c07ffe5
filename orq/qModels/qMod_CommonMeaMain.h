#pragma once

#include "qMod_CommonBase.h"
#include "sORQ_DataValue.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>

namespace zeph {
struct sZEPH_Event;
}
class cORQ_AutoResetEvent;
class cORQ_Event;
class cORQ_ZephInterface;
struct tORQ_ImageBuffer;

// One row of Project_FixReferencePnts.
struct sORQ_FixedRefPnt {
    int iNumber;          // column 0
    double dX, dY, dZ;    // columns 3-5
    double dWx, dWy, dWz; // columns 6-8 (weights)
    int iAssigned;        // column 9
    sORQ_FixedRefPnt();
};

// One measured target of an image (Project_TargetPnts).
struct sORQ_ImageTargetData {
    int iFlags;        // column 1; 0x400 coded
    int iNumber;       // column 0
    double dX, dY;     // columns 3, 4
    double dSx, dSy;   // columns 9, 10 (residuals)
    double dEllipse[4]; // columns 5-8
    sORQ_ImageTargetData();
};

// One projected point of an image (Project_ProjectedPnts).
struct sORQ_ProjectedTargetData {
    int iFlags;    // column 1
    int iNumber;   // column 0
    double dX, dY; // columns 3, 4
    sORQ_ProjectedTargetData();
};

// Whoever receives a list created with new owns it and its records.
typedef QList<sORQ_ImageTargetData*> tvecImageTargetData;
typedef QList<sORQ_ProjectedTargetData*> tvecProjectedTargetData;

// What the image information panels show of one image.
struct sORQ_ImageInfoData {
    int iImageCount;
    int iCoded;
    int iUncoded;
    double dSigma;
    double dPose[6]; // X, Y, Z, Omega, Phi, Kappa
    QString sName;
    sORQ_ImageInfoData();
};

// Calibration of an image's camera: Xh, Yh, Ck, A1, A2, A3, B1, B2, C1, C2.
struct sORQ_CameraCalibInfo {
    double dValues[10];
    sORQ_CameraCalibInfo();
};

enum eSelectionsOptions : int {
    eSelect_All = 0,
    eSelect_None = 1,
    eSelect_Invert = 2,
    eSelect_Coded = 3,
    eSelect_Uncoded = 4,
    eSelect_AdapterSource = 5,
    eSelect_AdapterTarget = 6
};

// The measurement driver model: creates and opens projects, adds images,
// starts measurements, and turns the kernel's measure events (on a kernel
// thread) into the instance's queued events while the kernel waits for the
// hand-shake, so the pages read in one event belong together. Reads the
// measurement's results for the pages of the measurement dialog.
class qMod_CommonMeaMain : public qMod_CommonBase {
    Q_OBJECT
public:
    explicit qMod_CommonMeaMain(QObject* parent = nullptr);
    ~qMod_CommonMeaMain() override;

    void Release() override;

    // --- projects ----------------------------------------------------------------
    // 0 when the project was created (and the measure interface opened), 1
    // otherwise (no interface, row refused, execution refused).
    int CreateProject(const QString& name, const QString& templateId, bool overwrite);
    int OpenProject(const QString& measurementId);
    // Why the kernel refused the last CreateProject or OpenProject (empty
    // when it succeeded), and its code: a project (or its folder) that
    // exists already is zeph::ZEPH_E_FAILED, which overwriting may mend.
    QString ProjectRefusal() const { return m_projectRefusal; }
    int ProjectRefusalCode() const { return m_projectRefusalCode; }
    // Makes the project (a project path or name; loaded from the project
    // folder when the kernel does not hold it) the one this model's command
    // interface works on, without opening its measure interface. False when
    // there is no such project.
    bool SelectProject(const QString& measurementId);
    void AddImages(int cameraIndex, const QStringList& files);
    // Adds as AddImages does and says what the kernel did not take: each
    // refused file with its reason, one a line ("<file>: <reason>"); empty
    // when every file was added.
    QString AddImagesTellingRefusals(int cameraIndex, const QStringList& files);
    // One line of those refusals and the kernel's state of it.
    struct sAddRefusal {
        QString line;    // "<file>: <reason>"; files refused together share one
        int outcome = 1; // zeph::eZEPH_AddImageOutcome
    };
    // The same step with each refusal's state, for callers that treat some
    // refusals apart (a photograph the project holds already).
    QList<sAddRefusal> AddImagesWithRefusals(int cameraIndex, const QStringList& files);
    // The refusals for a resolution that does not fit the camera since the
    // last call: the progress page names them in its image-check warning.
    QStringList TakeResolutionMisfits();
    bool SetMeasureParameters(int measureFlags);
    bool ExecuteMeasureCommand();
    void FinishImageAcquisition();
    bool IsImageAcquisitionFinished() const { return m_acquisitionFinished; }
    // The last run failed: the kernel refused its start, or the project kept
    // its earlier results (a further run that failed or ended with fewer
    // points). A first run's failures show in the dialog's verdict and log.
    bool LastRunFailed() const { return m_lastRunFailed; }
    // Why the kernel refused the last start (empty when it started).
    QString StartRefusal() const { return m_startRefusal; }
    bool IsAdditionalImagesRequested();

    // Drops the current measure interface; opens the kernel's measure
    // interface (measure) or a plain interface on the project's path.
    void CreateMeasureInterface(bool measure);
    // Null until one was created.
    cORQ_ZephInterface* GetMeasureInterface();
    QString GetMeasurementId() const { return m_measurementId; }
    bool HasMeasureInterface() const { return m_measure != nullptr; }
    // The name of the project this model works on (its default page); empty
    // without one.
    QString GetProjectName();
    // A flag column of the project's settings (the template's settings as
    // the project took them); false without a project or when unset.
    bool GetProjectSettingFlag(int column);

    // --- results -----------------------------------------------------------------
    void GetFixedRefPnts(QList<sORQ_FixedRefPnt>* list);
    int GetMeasuredPointNumber(int row);
    QStringList GetProjectCameraNames();
    QList<int> GetProjectCameraTransferModes();
    // The names of the images of the camera of that index (in the order of
    // the project's cameras), of every camera for a negative index.
    QStringList GetImageFileNames(int cameraIndex);
    bool IsFixedRefPntsIncluded();
    int GetImageTargetData(int imageRow, tvecImageTargetData* list, int sortColumn, int sortOrder);
    int GetProjectedTargetData(int imageRow, tvecProjectedTargetData* list, int sortColumn, int sortOrder);
    void GetImageInfoData(int imageRow, sORQ_ImageInfoData* record);
    void GetCameraCalibInfoData(int imageRow, sORQ_CameraCalibInfo* record);
    // The orientation sigma of the image (kept in pixels) as a length on its
    // camera's sensor, in the working length unit; the largest double when
    // the image is not oriented or its camera has no sensor size.
    double GetImageSigmaLength(int imageRow);
    // The image block of an image (malloc, the caller frees it). 0 on
    // success; *out untouched otherwise. A block whose header does not fit
    // its bytes, or a lookup table shorter than 256 entries, is refused.
    int GetImageData(int imageRow, tORQ_ImageBuffer** out);
    int GetImageDataBrightened(int imageRow, tORQ_ImageBuffer** out, bool brighten);
    // A checked copy of a kernel image block (malloc; free it), brightened
    // through the lookup table (256 entries of 4 bytes, byte 2 the
    // brightened value; other formats come unchanged). Null when the header
    // does not fit the bytes, or a grey image is to be brightened without a
    // complete table.
    static tORQ_ImageBuffer* CopyImageBlock(const void* data, std::size_t size, const void* table,
                                            std::size_t tableSize, bool brighten);
    void GetBundleProtocolString(QString* text);
    void GetBundleSigma(QString* value, QString* unit);
    // Builds the magic-numbers event from Project_MagicNumbers; null when
    // the page cannot be read. Queued when queue is set (ownership passes).
    cORQ_Event* ReadMagicNumbers(bool queue);

    // --- points ------------------------------------------------------------------------
    void DoSelection(int option);
    void DeactivateSelected();
    void SetPointStates(const QList<QPair<int, qint64>>& states, int flag);

    // --- camera service ------------------------------------------------------------------
    // States: 0 no service, 1 running, 2 suspend requested, 3 suspended,
    // 4 resume requested.
    int GetCameraServiceState() const { return m_cameraState; }
    void SetCameraServiceRunning(bool running);
    // Called by the camera service when it has paused / resumed.
    void OnCameraServiceSuspended();
    void OnCameraServiceResumed();
    // Wait for the service with the time-out; false (and logged) when it
    // does not answer in time.
    bool SuspendCameraService();
    bool ResumeCameraService();
    void SetCameraServiceTimeout(int milliseconds) { m_cameraTimeoutMs = milliseconds; }

signals:
    void OnBundleStateChanged(bool bRebundle);
    // The project took images (AddImages): views counting them read again.
    void ImagesAdded();

private:
    static int OnMeasureEvent(const zeph::sZEPH_Event* event, void* user);
    void HandleMeasureEvent(int subCode, long long value);
    void ReleaseMeasureInterface();
    void Queue(cORQ_Event* event);
    void SyncMeasureControl();
    cORQ_Event* ReadProgress();
    cORQ_Event* ReadMeasured3dPnts();
    cORQ_Event* ReadScales();
    cORQ_Event* ReadImages(int onlyNumber, bool oriented);
    void QueueStoredResults();
    std::unique_ptr<qORQ_BaseDI> OpenSecond();
    int RunCommandRow(qORQ_BaseDI* di, const QList<QPair<int, sORQ_DataValue>>& values, bool execute);
    void NoteProjectRefusal(int code);
    int ReadTargets(int imageRow, int page, void* list, int sortColumn, int sortOrder);
    void LogUnreadPixels(qORQ_BaseDI* image, const QString& imagePath, int imageRow);
    // What the add-images row that just ran refused, as AddImagesTellingRefusals answers it.
    QList<sAddRefusal> RefusalsOfLastAdd(const QStringList& files);

    std::unique_ptr<qORQ_BaseDI> m_measureDI;
    std::unique_ptr<cORQ_ZephInterface> m_measure;
    QString m_measurementId;
    bool m_acquisitionFinished = false;
    // The run computes nothing (skip to result): its end brings the stored
    // results to the pages.
    std::atomic<bool> m_storedResultsOnly{false};
    std::atomic<bool> m_lastRunFailed{false};
    QString m_startRefusal;
    QString m_projectRefusal;
    int m_projectRefusalCode = 0;
    // Refusals for an unfitting resolution not yet named in a warning (GUI thread).
    QStringList m_resolutionMisfits;
    // Images whose pixels were found not to read, by object path: each is
    // logged once, not at every redraw.
    std::mutex m_unreadPixelsMutex;
    QStringList m_unreadPixelsLogged;
    std::atomic<int> m_cameraState{0};
    int m_cameraTimeoutMs = 5000;
    std::unique_ptr<cORQ_AutoResetEvent> m_cameraEvent;
};
