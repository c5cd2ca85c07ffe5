#pragma once

#include "cORQ_DlgBase.h"
#include "qMod_CommonMeaMain.h"

#include <QString>
#include <QStringList>

#include <map>

class QAction;
class QLabel;
class QStackedWidget;
class QTabWidget;
class cORQ_PushButton;
class cORQ_MeaMainParts;
class cORQ_MeaProjectPanelBase;
class cORQ_EventCameraEvent;
class cORQ_EventMeasurementState;
class cORQ_EventProgress;
class cORQ_EventImageMeasured;
class cORQ_EventMagicNumbers;

// The modal dialog through which a host runs one measurement with the
// library's own interface: start page (project name and template), then
// the progress pages of the user-interface mode while the kernel measures.
class cORQ_DlgMeaMain : public cORQ_DlgBase {
    Q_OBJECT
public:
    // Bit 16384 of the measure flags has no C API name: close by itself
    // when the quality result is passed green.
    enum { CloseWhenPassedGreen = 16384 };

    cORQ_DlgMeaMain(QWidget* parent, Qt::WindowFlags flags, int userInterfaceMode, int measureFlags);
    ~cORQ_DlgMeaMain() override;

    virtual void PresetProjectName(const QString& name, int lock);
    virtual void PresetTemplate(const QString& templateId, bool lock);
    virtual void PresetImages(std::map<int, QStringList>& pendingImages);
    virtual void GetMeasurementId(wchar_t* buffer, unsigned size);
    virtual void PresetMeasurement(const wchar_t* id);

    // The pages and side dialogs (not owned; null = the built-in stand-ins).
    static void SetParts(cORQ_MeaMainParts* parts);
    static cORQ_MeaMainParts* Parts();

    // For the entry function and tests.
    QString MeasurementId() const { return m_model.GetMeasurementId(); }
    // The dialog's last measurement run failed (the kernel's reason is in the log).
    bool LastRunFailed() const { return m_model.LastRunFailed(); }
    // The images of the host (PresetImages) the kernel did not take, each
    // "<file>: <reason>"; the measurement went on without them. A photograph
    // the project holds already is no such image: it is measured.
    QStringList RefusedHostImages() const { return m_refusedHostImages; }
    int MeasureFlags() const { return m_measureFlags; }
    int MeasurementState() const { return m_measurementState; }
    int CameraFlags() const { return m_cameraFlags; }
    int ImageCount() const { return m_imageCount; }
    int QualityResult() const { return m_qualityResult; }
    qMod_CommonMeaMain* Model() { return &m_model; }
    QTabWidget* Tabs() const { return m_tabs; }
    QStackedWidget* Bars() const { return m_bars; }
    cORQ_MeaProjectPanelBase* ProjectPanel() const { return m_project; }

public slots:
    void OnClickCheckCamera();
    void OnClickStart();
    void OnClickImageAquisitionFinished();
    void OnClickAddImage();
    void OnClickRedoCalculation();
    void OnClickReduCalcMedium();
    void OnClickStopCalculation();
    void StartMeasurement();
    void OnActivate(int index);
    void OnReceivedEventCameraEventData(cORQ_EventCameraEvent* pData);
    void OnReceivedEventMeasurementStateData(cORQ_EventMeasurementState* pData);
    void OnReceivedEventProgressData(cORQ_EventProgress* pData);
    void OnReceivedEventImageMeasuredData(cORQ_EventImageMeasured* pData);
    void OnReceivedEventMagicNumbersData(cORQ_EventMagicNumbers* pData);
    void OnThemeChanged();
    void OnProjectValuesChanged();
    void OnClickRedoSettingAddImages(int iState);
    void OnBundleStateChanged(bool bRebundle);
    void OnUpdateCameraState();
    void OnApplySettings();

    void accept() override;
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void BuildStartBar();
    void BuildMeasurementBar();
    void BuildProgressTabs();
    void LinkViewAndPoints();
    void ShowMeasurementBar();
    bool RequestImages();
    void RearmAcquisition();
    void TakeProjectDialogBehaviours();
    void Restart();
    void WaitForMeasurementEnd(const char* trace);
    void WaitForInterface(const char* trace);
    void TellRefusedHostImages(const QList<qMod_CommonMeaMain::sAddRefusal>& all);
    void TellProjectRefusal(const QString& text, const QString& title = QString());
    void ReadTemplateCameras(const QString& templateId);
    cORQ_PushButton* MakeButton(const QString& icon, const QString& tip, QWidget* parent);

    qMod_CommonMeaMain m_model;
    int m_measureFlags;
    int m_savedMeasureFlags = -1;
    int m_mode;
    int m_qualityResult = -1;
    int m_galleryTab = -1;
    int m_projectTab = -1;
    int m_firstMeasurementTab = -1;
    int m_imageCount = 0;
    std::map<int, QStringList> m_pendingImages;
    QStringList m_refusedHostImages;
    QString m_measurementToOpen;
    QString m_presetTemplateRefusal; // the host's template is not in the catalogue
    bool m_presetTemplateRefusalTold = false;
    bool m_rebundleAdvised = false;
    bool m_directCamera = false;
    bool m_directoryCamera = false;
    bool m_skipNextShow = false;
    int m_measurementState = 0;
    bool m_restartPending = false;
    int m_cameraFlags = 0;

    QTabWidget* m_tabs = nullptr;
    QStackedWidget* m_bars = nullptr;
    QWidget* m_gallery = nullptr;
    cORQ_MeaProjectPanelBase* m_project = nullptr;
    cORQ_PushButton* m_start = nullptr;
    cORQ_PushButton* m_exit = nullptr;
    cORQ_PushButton* m_ok = nullptr;
    cORQ_PushButton* m_cancel = nullptr;
    cORQ_PushButton* m_acquisition = nullptr;
    cORQ_PushButton* m_redo = nullptr;        // advanced bar
    cORQ_PushButton* m_redoMedium = nullptr;  // medium bar
    cORQ_PushButton* m_addImages = nullptr;   // medium bar
    cORQ_PushButton* m_stop = nullptr;
    QLabel* m_cameraState = nullptr;
    QLabel* m_imagesToReceive = nullptr;
    QLabel* m_alert = nullptr;
    QAction* m_endAction = nullptr;
};
