#include "cORQ_DlgMeaMain.h"

#include "ORQ_RefusalList.h"
#include "ORQ_Settings.h"
#include "cORQ_DlgBase.h"
#include "cORQ_MeaMainParts.h"

#include "ORQ_API.h"
#include "ORQ_Log.h"
#include "cORQ_Event.h"
#include "cORQ_EventHandler.h"
#include "cORQ_GuiServices.h"
#include "cORQ_Instance.h"
#include "cORQ_StyledControls.h"
#include "cORQ_ThemeHandler.h"
#include "cORQ_WgMea3DView.h"
#include "cORQ_WgMeaBase.h"
#include "cORQ_WgMeaPoints.h"
#include "VelmarView/kTerra_QTWidget.h"
#include "ZEPH_Codes.h"

#include <QAction>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QSettings>
#include <QShowEvent>
#include <QStackedWidget>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {
ORQ_LOGGER("velmar.ORQ.DlgMeaMain")
}

namespace {

cORQ_MeaMainParts* g_parts = nullptr;

QSettings Settings() { return ORQ_Settings(); }

cORQ_ThemeHandler* Theme() { return cORQ_GuiServices::Get().GetThemeHandler(); }

void ProcessEventsExcludingInput() { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

// Waiting for the kernel to hand back the project after a measurement has
// no natural end when the kernel never does; give up after this many steps
// (100 ms each) rather than freezing the host.
constexpr int kMaxInterfaceWaitSteps = 300;
// A kernel that neither ends nor stops a run within this many steps is
// given up on, so that closing cannot hang the host for good.
constexpr int kMaxMeasurementWaitSteps = 1200;

// The project name becomes a folder and file name.
bool IsSafeProjectName(const QString& name)
{
    if (name == "." || name == ".." || name.startsWith(' ') || name.endsWith(' ') || name.endsWith('.'))
        return false;
    for (QChar c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || QString("/\\:*?\"<>|").contains(c))
            return false;
    return true;
}

constexpr int kRestartDelayMs = 300;
constexpr int kCloseDelayMs = 250;

} // namespace

void cORQ_DlgMeaMain::SetParts(cORQ_MeaMainParts* parts) { g_parts = parts; }

cORQ_MeaMainParts* cORQ_DlgMeaMain::Parts()
{
    static cORQ_MeaMainParts builtIn;
    return g_parts ? g_parts : &builtIn;
}

cORQ_DlgMeaMain::cORQ_DlgMeaMain(QWidget* parent, Qt::WindowFlags flags, int userInterfaceMode, int measureFlags)
    : cORQ_DlgBase(parent, flags), m_measureFlags(measureFlags), m_mode(userInterfaceMode)
{
    setWindowFlags((windowFlags() | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint) &
                   ~Qt::WindowCloseButtonHint);
    RestoreWindowGeometry("MeaMainPosition");
    m_skipNextShow = false;
    SetDialogTitle(tr("ORQ Crest - Measurement"));

    cORQ_Instance* instance = cORQ_Instance::Get();
    m_model.Init(instance ? instance->GetConduit() : nullptr, "kernel:Project_CmdDI", m_mode);

    auto* layout = new QVBoxLayout;
    m_tabs = new QTabWidget(this);
    m_tabs->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout->addWidget(m_tabs);

    m_gallery = Parts()->CreateGallery(m_mode, m_tabs);
    if (m_gallery)
        m_galleryTab = m_tabs->addTab(m_gallery, QIcon(Theme()->GetIconPath("Menu")), QString());
    m_project = Parts()->CreateProjectPanel(m_tabs);
    m_projectTab = m_tabs->addTab(m_project, tr("Project"));

    m_bars = new QStackedWidget(this);
    m_bars->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_bars->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_bars);
    BuildStartBar();
    BuildMeasurementBar();
    m_bars->setCurrentIndex(0);

    if (m_acquisition &&
        (m_measureFlags & (orq_MeasureFlag_NoAdditionalImages | orq_MeasureFlag_SkipToResult))) {
        m_acquisition->setEnabled(false);
        m_cameraFlags &= ~2;
    }
    QMetaObject::invokeMethod(this, "OnUpdateCameraState");

    setLayout(layout);
    m_tabs->setCurrentIndex(m_projectTab);

    connect(m_tabs, &QTabWidget::currentChanged, this, &cORQ_DlgMeaMain::OnActivate);
    connect(m_project, &cORQ_MeaProjectPanelBase::ProjectValueChanged, this,
            &cORQ_DlgMeaMain::OnProjectValuesChanged);
    connect(Theme(), &cORQ_ThemeHandler::OnThemeChanged, this, &cORQ_DlgMeaMain::OnThemeChanged);
    if (cORQ_EventHandler* handler = instance ? instance->GetEventHandler() : nullptr) {
        connect(handler, &cORQ_EventHandler::receivedEventCameraEventData, this,
                &cORQ_DlgMeaMain::OnReceivedEventCameraEventData);
        connect(handler, &cORQ_EventHandler::receivedEventMeasurementStateData, this,
                &cORQ_DlgMeaMain::OnReceivedEventMeasurementStateData);
        connect(handler, &cORQ_EventHandler::receivedEventProgressData, this,
                &cORQ_DlgMeaMain::OnReceivedEventProgressData);
        connect(handler, &cORQ_EventHandler::receivedEventMagicNumbersData, this,
                &cORQ_DlgMeaMain::OnReceivedEventMagicNumbersData);
    }
    connect(&m_model, &qMod_CommonMeaMain::OnBundleStateChanged, this, &cORQ_DlgMeaMain::OnBundleStateChanged);

    const QString lastTemplate = Settings().value("LastProjectTemplate").toString();
    m_project->SetProjectTemplate(lastTemplate, false);
    ReadTemplateCameras(lastTemplate);
}

cORQ_DlgMeaMain::~cORQ_DlgMeaMain()
{
    SaveWindowGeometry("MeaMainPosition");
    m_pendingImages.clear();
    // Pages hold the model without owning it: they go before it does.
    delete m_tabs;
    m_tabs = nullptr;
    m_model.Release();
}

// --- presets of the entry ---------------------------------------------------------------------------

void cORQ_DlgMeaMain::PresetProjectName(const QString& name, int lock)
{
    if (m_project)
        m_project->SetProjectName(name, lock);
}

void cORQ_DlgMeaMain::PresetTemplate(const QString& templateId, bool lock)
{
    if (!m_project)
        return;
    m_project->SetProjectTemplate(templateId, lock);
    // The panel falls back to the first template of the catalogue for an id
    // it does not hold (and leaves it unlocked): the host asked for another
    // one, so nothing starts by itself with that stand-in.
    m_presetTemplateRefusal.clear();
    if (!templateId.isEmpty() && Settings().value("LastProjectTemplate").toString() != templateId)
        m_presetTemplateRefusal =
            tr("The template \"%1\" is not in the template catalogue: choose a template on the Project page.")
                .arg(templateId);
}

void cORQ_DlgMeaMain::PresetImages(std::map<int, QStringList>& pendingImages)
{
    for (const auto& entry : pendingImages)
        m_pendingImages[entry.first] << entry.second;
    pendingImages.clear();
}

void cORQ_DlgMeaMain::GetMeasurementId(wchar_t* buffer, unsigned size)
{
    if (!buffer || size == 0)
        return;
    // An identifier that does not fit is cut; the buffer always ends in NUL.
    const std::wstring id = m_model.GetMeasurementId().toStdWString();
    const std::size_t n = std::min<std::size_t>(id.size(), size - 1);
    std::copy(id.begin(), id.begin() + long(n), buffer);
    buffer[n] = L'\0';
}

void cORQ_DlgMeaMain::PresetMeasurement(const wchar_t* id)
{
    m_measurementToOpen.clear();
    if (id)
        m_measurementToOpen = QString::fromWCharArray(id);
}

// --- bars -------------------------------------------------------------------------------------------

cORQ_PushButton* cORQ_DlgMeaMain::MakeButton(const QString& icon, const QString& tip, QWidget* parent)
{
    auto* button = new cORQ_PushButton(icon, false, 0, parent);
    button->setToolTip(tip);
    return button;
}

void cORQ_DlgMeaMain::BuildStartBar()
{
    auto* bar = new QWidget(m_bars);
    auto* box = new QHBoxLayout(bar);
    box->setContentsMargins(0, 0, 0, 0);
    box->addStretch(1);
    if (m_mode == orq_UserInterfaceMode_Advanced) {
        auto* check = MakeButton("CheckCameras", tr("Check camera settings"), bar);
        connect(check, &QPushButton::clicked, this, &cORQ_DlgMeaMain::OnClickCheckCamera);
        box->addWidget(check);
    }
    m_start = MakeButton("Start", tr("Start"), bar);
    m_start->setObjectName("Start");
    m_start->setEnabled(false);
    connect(m_start, &QPushButton::clicked, this, &cORQ_DlgMeaMain::OnClickStart);
    box->addWidget(m_start);
    m_exit = MakeButton("Cancel", tr("Exit"), bar);
    m_exit->setObjectName("Exit");
    connect(m_exit, &QPushButton::clicked, this, &cORQ_DlgMeaMain::reject);
    box->addWidget(m_exit);
    if (Theme()->GetShowPushButtonText()) {
        m_exit->setText(tr("Exit"));
        m_start->setText(tr("Start"));
    }
    m_bars->addWidget(bar);
    OnProjectValuesChanged();
}

void cORQ_DlgMeaMain::BuildMeasurementBar()
{
    const bool advanced = m_mode == orq_UserInterfaceMode_Advanced;
    const bool medium = m_mode == orq_UserInterfaceMode_Medium;
    const bool minimal = m_mode == orq_UserInterfaceMode_Minimal || m_mode == orq_UserInterfaceMode_Reduced;
    if (!advanced && !medium && !minimal)
        return;
    const int iconWidth = ORQ_Dpi::SystemIconWidth();
    auto* bar = new QWidget(m_bars);
    auto* box = new QHBoxLayout(bar);
    box->setContentsMargins(0, 0, 0, 0);

    m_cameraState = new QLabel(bar);
    m_cameraState->setObjectName("CameraState");
    m_cameraState->setPixmap(Theme()->GetIcon("CamerasDisconnected").pixmap(iconWidth, iconWidth));
    m_cameraState->setVisible(m_directCamera);
    box->addWidget(m_cameraState);
    m_imagesToReceive = new QLabel(bar);
    m_imagesToReceive->setObjectName("ImagesToReceive");
    m_imagesToReceive->setVisible(false);
    box->addWidget(m_imagesToReceive);
    if (!minimal) {
        m_alert = new QLabel(bar);
        m_alert->setObjectName("Alert");
        m_alert->setPixmap(Theme()->GetIcon("Alert").pixmap(iconWidth, iconWidth));
        m_alert->setToolTip(tr("Please repeat bundle adjustment to improve the overall measurement accuracy."));
        m_alert->setVisible(m_rebundleAdvised);
        box->addWidget(m_alert);
        box->addSpacerItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    }
    if (advanced) {
        auto* check = MakeButton("CheckCameras", tr("Check camera settings"), bar);
        connect(check, &QPushButton::clicked, this, &cORQ_DlgMeaMain::OnClickCheckCamera);
        box->addWidget(check);
    }
    m_acquisition = MakeButton("ImageAquisitionFinished", tr("Image acquisition finished"), bar);
    m_acquisition->setObjectName("ImageAquisitionFinished");
    m_acquisition->setVisible(m_directCamera || m_directoryCamera);
    m_cameraFlags |= 2;
    box->addWidget(m_acquisition);
    // End acts like the button, also while the button is hidden.
    m_endAction = new QAction(this);
    m_endAction->setShortcut(Qt::Key_End);
    m_endAction->setShortcutContext(Qt::WindowShortcut);
    addAction(m_endAction);
    connect(m_acquisition, &QPushButton::clicked, m_endAction, &QAction::trigger);
    connect(m_endAction, &QAction::triggered, this, &cORQ_DlgMeaMain::OnClickImageAquisitionFinished);
    if (minimal)
        box->addSpacerItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    if (medium) {
        m_addImages = MakeButton("AddImages", tr("Add Images"), bar);
        m_addImages->setObjectName("AddImages");
        connect(m_addImages, &QPushButton::clicked, this, &cORQ_DlgMeaMain::OnClickAddImage);
        box->addWidget(m_addImages);
        m_redoMedium = MakeButton("RedoCalculation", tr("Redo Calculation"), bar);
        m_redoMedium->setObjectName("RedoCalculation");
        m_redoMedium->setEnabled(false);
        connect(m_redoMedium, &QPushButton::clicked, this, &cORQ_DlgMeaMain::OnClickReduCalcMedium);
        box->addWidget(m_redoMedium);
    }
    if (advanced) {
        m_redo = MakeButton("RedoCalculation", tr("Redo Calculation"), bar);
        m_redo->setObjectName("RedoCalculation");
        connect(m_redo, &QPushButton::clicked, this, &cORQ_DlgMeaMain::OnClickRedoCalculation);
        box->addWidget(m_redo);
        m_stop = MakeButton("CloseCircleOutline", tr("Stop calculation"), bar);
        m_stop->setObjectName("StopCalculation");
        connect(m_stop, &QPushButton::clicked, this, &cORQ_DlgMeaMain::OnClickStopCalculation);
        box->addWidget(m_stop);
    }
    if (!minimal)
        box->addSpacerItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    if (!minimal || !(m_measureFlags & orq_MeasureFlag_CloseAfterMeasurement)) {
        m_ok = MakeButton("OK", tr("OK"), bar);
        m_ok->setObjectName("OK");
        connect(m_ok, &QPushButton::clicked, this, &cORQ_DlgMeaMain::accept);
        box->addWidget(m_ok);
        m_cancel = MakeButton("Cancel", tr("Cancel"), bar);
        m_cancel->setObjectName("Cancel");
        connect(m_cancel, &QPushButton::clicked, this, &cORQ_DlgMeaMain::reject);
        box->addWidget(m_cancel);
    }
    m_bars->addWidget(bar);
}

void cORQ_DlgMeaMain::ShowMeasurementBar()
{
    if (m_bars->count() < 2)
        return;
    m_bars->setCurrentIndex(1);
    if (m_cameraState)
        m_cameraState->setVisible(m_directCamera);
    if (m_imagesToReceive)
        m_imagesToReceive->setVisible(m_directCamera);
    if (m_alert)
        m_alert->setVisible(m_rebundleAdvised);
    if (m_redoMedium)
        m_redoMedium->setEnabled(m_rebundleAdvised);
    if (m_acquisition)
        m_acquisition->setVisible(m_directCamera || m_directoryCamera);
}

void cORQ_DlgMeaMain::ReadTemplateCameras(const QString& templateId)
{
    m_model.ReadTemplateCameras(templateId);
    m_directCamera = m_model.HasK5Camera();
    m_directoryCamera = m_model.HasFtpCamera();
}

// --- show and window state --------------------------------------------------------------------------

void cORQ_DlgMeaMain::showEvent(QShowEvent* event)
{
    const bool presetRefused = m_measurementToOpen.isEmpty() && !m_presetTemplateRefusal.isEmpty();
    if (m_skipNextShow)
        m_skipNextShow = false;
    else if (!presetRefused &&
             (!m_measurementToOpen.isEmpty() || (m_measureFlags & orq_MeasureFlag_SkipProjectDialog)))
        OnClickStart();
    cORQ_DlgBase::showEvent(event);
    if (presetRefused && !m_presetTemplateRefusalTold) {
        m_presetTemplateRefusalTold = true;
        TellProjectRefusal(m_presetTemplateRefusal, tr("ORQ Crest - Project template"));
    }
}

void cORQ_DlgMeaMain::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::WindowStateChange)
        m_skipNextShow = true;
    cORQ_DlgBase::changeEvent(event);
}

// --- start ------------------------------------------------------------------------------------------

void cORQ_DlgMeaMain::OnClickStart()
{
    if (m_measurementToOpen.isEmpty()) {
        if (m_start && !m_start->isEnabled())
            return;
        const QString name = Settings().value("LastProjectName").toString();
        const QString templateId = Settings().value("LastProjectTemplate").toString();
        const int overwriteMode = Settings().value("Settings/OverwriteMode", 0).toInt();
        if (name.size() > 89) {
            QMessageBox::warning(this, tr("ORQ Crest - Project name"),
                                 tr("The project name is too long!\nOnly less than 90 characters are allowed."),
                                 QMessageBox::Ok);
            return;
        }
        if (name.isEmpty() || templateId.isEmpty())
            return;
        if (!IsSafeProjectName(name)) {
            QMessageBox::warning(this, tr("ORQ Crest - Project name"),
                                 tr("The project name must not contain any of the characters / \\ : * ? \" < > |, "
                                    "nor begin or end with a blank or end with a dot."),
                                 QMessageBox::Ok);
            return;
        }
        int result = m_model.CreateProject(name, templateId, overwriteMode == 1);
        // Only a project (or folder) that exists already is worth the
        // question: overwriting mends nothing else, such as a template that
        // does not load.
        bool declined = false;
        if (result != 0 && overwriteMode != 1 && m_model.ProjectRefusalCode() == zeph::ZEPH_E_FAILED) {
            const auto answer =
                QMessageBox::warning(this, tr("ORQ Crest - Project file"),
                                     tr("Project file already existing. Overwrite it?"),
                                     QMessageBox::Yes | QMessageBox::No | QMessageBox::YesToAll, QMessageBox::NoButton);
            if (answer == QMessageBox::YesToAll)
                cORQ_DlgBase::WriteSetting(Settings(), "Settings/OverwriteMode", 1);
            if (answer == QMessageBox::Yes || answer == QMessageBox::YesToAll)
                result = m_model.CreateProject(name, templateId, true);
            else
                declined = true;
        }
        ReadTemplateCameras(templateId);
        if (result != 0) {
            if (!declined)
                TellProjectRefusal(tr("The project \"%1\" could not be created from the template \"%2\":\n%3")
                                       .arg(name, templateId, m_model.ProjectRefusal()));
            return;
        }
    } else {
        const int result = m_model.OpenProject(m_measurementToOpen);
        // The opened project keeps its name.
        if (result == 0 && m_project)
            m_project->SetProjectName(m_model.GetProjectName(), 1);
        m_directCamera = m_directoryCamera = false;
        for (int mode : m_model.GetProjectCameraTransferModes()) {
            m_directCamera = m_directCamera || mode == 2;
            m_directoryCamera = m_directoryCamera || mode == 1;
        }
        if (result != 0) {
            TellProjectRefusal(tr("The measurement \"%1\" could not be opened:\n%2")
                                   .arg(m_measurementToOpen, m_model.ProjectRefusal()));
            return;
        }
    }
    TakeProjectDialogBehaviours();
    BuildProgressTabs();
    ShowMeasurementBar();
    QTimer::singleShot(kRestartDelayMs, this, &cORQ_DlgMeaMain::StartMeasurement);
}

// The project's settings ask for two of the behaviours a host asks for with
// flags: "Automatically close dialog after measurement" (column 5) acts as
// CloseAfterMeasurement, "Skip add-image-dialog" (column 6) as
// NoAdditionalImages. They add to the host's flags, never take one away. A
// measurement opened to show its results is not measured: it stays open.
void cORQ_DlgMeaMain::TakeProjectDialogBehaviours()
{
    constexpr int kAutoCloseDialog = 5, kSkipAddImageDlg = 6;
    if (!(m_measureFlags & orq_MeasureFlag_SkipToResult) && m_model.GetProjectSettingFlag(kAutoCloseDialog))
        m_measureFlags |= orq_MeasureFlag_CloseAfterMeasurement;
    if (m_model.GetProjectSettingFlag(kSkipAddImageDlg))
        m_measureFlags |= orq_MeasureFlag_NoAdditionalImages;
}

void cORQ_DlgMeaMain::LinkViewAndPoints()
{
    cORQ_WgMea3DView* view = nullptr;
    cORQ_WgMeaPoints* points = nullptr;
    for (int i = 0; i < m_tabs->count(); ++i) {
        if (auto* v = qobject_cast<cORQ_WgMea3DView*>(m_tabs->widget(i)))
            view = v;
        if (auto* p = qobject_cast<cORQ_WgMeaPoints*>(m_tabs->widget(i)))
            points = p;
    }
    if (view && points)
        view->LinkPointsTable(points);
}

void cORQ_DlgMeaMain::BuildProgressTabs()
{
    cORQ_MeaMainParts* parts = Parts();
    auto add = [&](cORQ_MeaMainParts::eProgressTab kind, const QString& title) {
        QWidget* page = parts->CreateProgressTab(kind, &m_model, m_measureFlags, m_mode, m_tabs);
        return page ? m_tabs->addTab(page, title) : -1;
    };
    if (m_mode == orq_UserInterfaceMode_Advanced) {
        m_firstMeasurementTab = add(cORQ_MeaMainParts::Dashboard, tr("Dashboard"));
        add(cORQ_MeaMainParts::View3D, tr("3D View"));
        add(cORQ_MeaMainParts::Images, tr("Images"));
        add(cORQ_MeaMainParts::Points, tr("Points"));
        LinkViewAndPoints();
        if (m_model.IsFixedRefPntsIncluded()) {
            const int index = add(cORQ_MeaMainParts::FixedReferencePoints, tr("Fixed reference points"));
            if (index >= 0)
                connect(m_tabs->widget(index), SIGNAL(sigApplySettings()), this, SLOT(OnApplySettings()));
        }
        if (m_firstMeasurementTab >= 0)
            m_tabs->setCurrentIndex(m_firstMeasurementTab);
    } else if (m_mode == orq_UserInterfaceMode_Medium) {
        if (m_galleryTab >= 0) {
            QWidget* gallery = m_tabs->widget(m_galleryTab);
            m_tabs->removeTab(m_galleryTab);
            delete gallery;
            m_gallery = nullptr;
            m_galleryTab = -1;
            m_projectTab = m_tabs->indexOf(m_project);
        }
        m_firstMeasurementTab = add(cORQ_MeaMainParts::Medium, tr("Measurement"));
        if (m_firstMeasurementTab >= 0)
            m_tabs->setCurrentIndex(m_firstMeasurementTab);
    } else if (m_mode == orq_UserInterfaceMode_Minimal || m_mode == orq_UserInterfaceMode_Reduced) {
        // The project page stays alive (hidden): presets and DisableInput
        // still reach it.
        while (m_tabs->count() > 0) {
            QWidget* page = m_tabs->widget(0);
            m_tabs->removeTab(0);
            if (page == m_project) {
                page->hide();
                page->setParent(this);
                page->hide();
            } else {
                delete page;
            }
        }
        m_gallery = nullptr;
        m_galleryTab = -1;
        m_projectTab = -1;
        m_firstMeasurementTab = add(cORQ_MeaMainParts::Minimal, tr("Measurement"));
        if (m_firstMeasurementTab >= 0)
            m_tabs->setCurrentIndex(m_firstMeasurementTab);
    }
}

void cORQ_DlgMeaMain::StartMeasurement()
{
    if (!m_pendingImages.empty()) {
        QList<qMod_CommonMeaMain::sAddRefusal> refusals;
        for (const auto& entry : m_pendingImages)
            if (!entry.second.isEmpty())
                refusals << m_model.AddImagesWithRefusals(entry.first, entry.second);
        m_pendingImages.clear();
        if (!refusals.isEmpty())
            TellRefusedHostImages(refusals);
    }
    m_model.SetMeasureParameters(m_measureFlags);
    if (!(m_measureFlags & (orq_MeasureFlag_NoAdditionalImages | orq_MeasureFlag_SkipToResult)) &&
        m_model.IsAdditionalImagesRequested() && !RequestImages())
        return;
    // Without a camera that delivers images by itself the images are all in
    // the project now (the host's and the add-images dialog's): the kernel
    // must not wait for an acquisition that nothing would ever finish.
    int flags = m_measureFlags;
    if (!m_directCamera && !m_directoryCamera)
        flags |= orq_MeasureFlag_NoAdditionalImages;
    m_model.SetMeasureParameters(flags);
    if (!m_model.ExecuteMeasureCommand()) {
        // No run, so no end of one: views waiting for the result draw now.
        for (kTerra_QTWidget* view : findChildren<kTerra_QTWidget*>())
            view->HoldFrames(false);
        // Told without waiting for the user: the dialog goes on (or closes).
        if (!(m_measureFlags & orq_MeasureFlag_Silent)) {
            auto* box = new QMessageBox(QMessageBox::Warning, tr("ORQ Crest - Measurement"),
                                        tr("The measurement did not start:\n%1").arg(m_model.StartRefusal()),
                                        QMessageBox::Ok, this);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->open();
        }
        // A dialog that closes itself after measuring closes now too (the
        // host learns that the run failed).
        if (m_mode == orq_UserInterfaceMode_Minimal || (m_measureFlags & orq_MeasureFlag_CloseAfterMeasurement))
            QTimer::singleShot(kCloseDelayMs, this, &cORQ_DlgMeaMain::accept);
        return;
    }
    if (m_project)
        m_project->DisableInput();
}

void cORQ_DlgMeaMain::TellProjectRefusal(const QString& text, const QString& title)
{
    // The start page stays for another try: told without waiting for the user.
    ORQ_LOG_WARN("cORQ_DlgMeaMain: " << text.toStdString());
    if (m_measureFlags & orq_MeasureFlag_Silent)
        return;
    auto* box = new QMessageBox(QMessageBox::Warning, title.isEmpty() ? tr("ORQ Crest - Project file") : title, text,
                                QMessageBox::Ok, this);
    box->setObjectName("ProjectRefused");
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Queued: on the first show (a host's preset) a dialog shown by exec()
    // becomes modal only after its show event, and the box must be above it.
    QMetaObject::invokeMethod(box, "open", Qt::QueuedConnection);
}

// Images the host handed over and the kernel refused are not measured: the
// user is told which and why without being stopped (the others are
// measured), and the host's answer says so (gORQ_ShowMeasurementDialog).
void cORQ_DlgMeaMain::TellRefusedHostImages(const QList<qMod_CommonMeaMain::sAddRefusal>& all)
{
    // A photograph the project holds already (the kernel refuses it so that
    // its rays do not count twice) is measured as that image: nothing the
    // host asked for is missing. A resolution that does not fit the camera
    // is named in the progress page's image-check warning, where there is
    // one: not in a second box for the same fault.
    const bool pageTellsMisfits = !findChildren<cORQ_WgMeaBase*>().isEmpty();
    QStringList refusals, listed;
    for (const qMod_CommonMeaMain::sAddRefusal& refusal : all) {
        if (refusal.outcome == zeph::ZEPH_ADD_HELD_ALREADY)
            continue;
        refusals << refusal.line;
        if (refusal.outcome != zeph::ZEPH_ADD_MISFIT || !pageTellsMisfits)
            listed << refusal.line;
    }
    if (refusals.isEmpty())
        return;
    m_refusedHostImages << refusals;
    ORQ_LOG_WARN("cORQ_DlgMeaMain: " << refusals.size() << " of the host's images were not added and are not measured: "
                                     << refusals.join("; ").toStdString());
    if ((m_measureFlags & orq_MeasureFlag_Silent) || listed.isEmpty())
        return;
    auto* box = new QMessageBox(QMessageBox::Warning, tr("ORQ Crest - Measurement"),
                                tr("%n image(s) could not be added and will not be measured:", nullptr, listed.size()) +
                                    "\n" + OrqRefusalLines(listed),
                                QMessageBox::Ok, this);
    box->setObjectName("RefusedImages");
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

bool cORQ_DlgMeaMain::RequestImages()
{
    if (m_directCamera || m_directoryCamera || (m_measureFlags & orq_MeasureFlag_NoAdditionalImages))
        return true;
    const QStringList names = m_model.GetProjectCameraNames();
    // What counts the project's images shows those it holds already (a
    // measured project opened for more) behind the popup, not 0.
    emit m_model.ImagesAdded();
    const bool accepted = Parts()->RunAddImages(&m_model, names, this);
    const bool restart = m_restartPending;
    m_restartPending = false;
    if (!accepted && !restart)
        reject();
    return accepted;
}

// --- restarts ---------------------------------------------------------------------------------------

void cORQ_DlgMeaMain::RearmAcquisition()
{
    const QList<int> modes = m_model.GetProjectCameraTransferModes();
    if (modes.contains(0) || !m_acquisition)
        return;
    m_acquisition->setEnabled(true);
    m_acquisition->setFocus();
    m_cameraFlags |= 2;
    OnUpdateCameraState();
}

void cORQ_DlgMeaMain::Restart()
{
    m_model.CreateMeasureInterface(true);
    m_restartPending = true;
    QTimer::singleShot(kRestartDelayMs, this, &cORQ_DlgMeaMain::StartMeasurement);
}

void cORQ_DlgMeaMain::OnClickAddImage()
{
    if (m_savedMeasureFlags != -1) {
        m_measureFlags = m_savedMeasureFlags;
        m_savedMeasureFlags = -1;
    }
    RearmAcquisition();
    m_measureFlags &= ~orq_MeasureFlag_SkipToResult;
    Restart();
}

void cORQ_DlgMeaMain::OnClickRedoCalculation()
{
    if (!Parts()->RunRedoCalculation(&m_model, &m_measureFlags, this))
        return;
    m_measureFlags &= ~orq_MeasureFlag_SkipToResult;
    if (!(m_measureFlags & orq_MeasureFlag_NoAdditionalImages))
        RearmAcquisition();
    Restart();
}

void cORQ_DlgMeaMain::OnClickReduCalcMedium()
{
    if (m_savedMeasureFlags == -1)
        m_savedMeasureFlags = m_measureFlags;
    m_measureFlags &= ~(orq_MeasureFlag_SkipToResult | orq_MeasureFlag_ReMeasureAllImages |
                        orq_MeasureFlag_NoFinalAdjustment | orq_MeasureFlag_NoAdapterSearch);
    m_measureFlags |= orq_MeasureFlag_NoAdditionalImages | orq_MeasureFlag_NoImageMeasurement |
                      orq_MeasureFlag_NoImageOrientation | orq_MeasureFlag_NoPointAssignment |
                      orq_MeasureFlag_ReOrientAllImages | orq_MeasureFlag_KeepPointAssignment |
                      orq_MeasureFlag_NoImageSort;
    Restart();
}

void cORQ_DlgMeaMain::OnApplySettings()
{
    if (m_firstMeasurementTab >= 0)
        m_tabs->setCurrentIndex(m_firstMeasurementTab);
    m_measureFlags &= ~(orq_MeasureFlag_SkipToResult | orq_MeasureFlag_NoFinalAdjustment);
    m_measureFlags |= orq_MeasureFlag_NoAdditionalImages | orq_MeasureFlag_NoImageMeasurement |
                      orq_MeasureFlag_NoImageOrientation | orq_MeasureFlag_NoPointAssignment |
                      orq_MeasureFlag_KeepPointAssignment | orq_MeasureFlag_NoImageSort;
    Restart();
}

// --- image acquisition and camera -------------------------------------------------------------------

void cORQ_DlgMeaMain::OnClickImageAquisitionFinished()
{
    if (!m_acquisition || !m_acquisition->isEnabled())
        return;
    m_model.FinishImageAcquisition();
    m_acquisition->setEnabled(false);
    m_acquisition->repaint();
    m_cameraFlags &= ~2;
    OnUpdateCameraState();
}

void cORQ_DlgMeaMain::OnClickRedoSettingAddImages(int iState)
{
    if (!m_acquisition || m_acquisition->isEnabled())
        return;
    if (iState == 0) {
        m_cameraFlags &= ~2;
    } else if (iState == 2) {
        m_acquisition->setEnabled(true);
        m_cameraFlags |= 2;
    } else {
        return;
    }
    OnUpdateCameraState();
}

void cORQ_DlgMeaMain::OnReceivedEventCameraEventData(cORQ_EventCameraEvent* pData)
{
    if (!pData)
        return;
    if (pData->iCode == 1)
        m_cameraFlags |= 1;
    else if (pData->iCode == 2)
        m_cameraFlags &= ~1;
    else
        return;
    OnUpdateCameraState();
}

void cORQ_DlgMeaMain::OnUpdateCameraState()
{
    if (!m_cameraState)
        return;
    QString icon = "CamerasDisconnected";
    if ((m_cameraFlags & 3) == 3)
        icon = "CameraConnected";
    else if (m_cameraFlags & 1)
        icon = "CameraSuspended";
    const int width = ORQ_Dpi::SystemIconWidth();
    m_cameraState->setPixmap(Theme()->GetIcon(icon).pixmap(width, width, QIcon::Normal, QIcon::Off));
    m_cameraState->setProperty("iconName", icon);
    m_cameraState->repaint();
}

void cORQ_DlgMeaMain::OnClickCheckCamera()
{
    const QString templateId = Settings().value("LastProjectTemplate").toString();
    if (!m_model.SuspendCameraService())
        return;
    Parts()->RunCheckCamera(templateId, m_imageCount != 0, this);
    m_model.ResumeCameraService();
}

// --- events -----------------------------------------------------------------------------------------

void cORQ_DlgMeaMain::OnReceivedEventMeasurementStateData(cORQ_EventMeasurementState* pData)
{
    if (pData) {
        m_measurementState = pData->iState;
        cORQ_PushButton* redoOrAdd = m_redo ? m_redo : m_addImages;
        if (m_measurementState == 1) {
            // The medium bar keeps Cancel: it stops the measurement.
            const bool cancelFollows = m_mode != orq_UserInterfaceMode_Medium;
            for (cORQ_PushButton* b : {m_ok, cancelFollows ? m_cancel : nullptr, redoOrAdd})
                if (b)
                    b->setEnabled(false);
            if (m_stop)
                m_stop->setEnabled(true);
        } else if (m_measurementState == 4) {
            const bool cancelFollows = m_mode != orq_UserInterfaceMode_Medium;
            for (cORQ_PushButton* b : {m_ok, cancelFollows ? m_cancel : nullptr, redoOrAdd})
                if (b)
                    b->setEnabled(true);
            if (m_stop)
                m_stop->setEnabled(false);
            if (m_mode == orq_UserInterfaceMode_Minimal) {
                QTimer::singleShot(kCloseDelayMs, this, &cORQ_DlgMeaMain::accept);
            } else {
                if (m_measureFlags & orq_MeasureFlag_CloseAfterMeasurement)
                    QTimer::singleShot(kCloseDelayMs, this, &cORQ_DlgMeaMain::accept);
                if ((m_measureFlags & CloseWhenPassedGreen) && m_qualityResult == 1)
                    QTimer::singleShot(kCloseDelayMs, this, &cORQ_DlgMeaMain::accept);
            }
        } else if (m_measurementState == 3) {
            if (m_redoMedium)
                m_redoMedium->setEnabled(false);
        }
    }
    ProcessEventsExcludingInput();
}

void cORQ_DlgMeaMain::OnReceivedEventProgressData(cORQ_EventProgress* pData)
{
    if (!pData)
        return;
    const int toReceive = pData->iImagesToReceive == ORQ_UNDEFINED_INT ? 0 : pData->iImagesToReceive;
    if (m_imagesToReceive)
        m_imagesToReceive->setText(toReceive > 0 ? QString::number(toReceive) : QString());
    ORQ_LOG_DEBUG("cORQ_DlgMeaMain::OnReceivedEventProgressData: ImageToReceive " << toReceive);
    m_imageCount = pData->iImageCount == ORQ_UNDEFINED_INT ? 0 : pData->iImageCount;
}

void cORQ_DlgMeaMain::OnReceivedEventImageMeasuredData(cORQ_EventImageMeasured* pData)
{
    if (!pData)
        return;
    m_imageCount = pData->iImageCount == ORQ_UNDEFINED_INT ? 0 : pData->iImageCount;
}

void cORQ_DlgMeaMain::OnReceivedEventMagicNumbersData(cORQ_EventMagicNumbers* pData)
{
    if (pData)
        m_qualityResult = pData->iOverallResult;
}

void cORQ_DlgMeaMain::OnBundleStateChanged(bool bRebundle)
{
    m_rebundleAdvised = bRebundle;
    ShowMeasurementBar();
}

// --- tabs, project values, theme --------------------------------------------------------------------

void cORQ_DlgMeaMain::OnActivate(int index)
{
    const bool gallery = m_galleryTab >= 0 && index == m_galleryTab;
    for (QWidget* w : {static_cast<QWidget*>(m_ok), static_cast<QWidget*>(m_cancel), static_cast<QWidget*>(m_start)})
        if (w)
            w->setVisible(!gallery);
    if (m_projectTab >= 0 && index == m_projectTab && m_project)
        m_project->RefreshTemplates();
}

void cORQ_DlgMeaMain::OnProjectValuesChanged()
{
    if (!m_start)
        return;
    QSettings settings = Settings();
    m_start->setEnabled(!settings.value("LastProjectName").toString().isEmpty() &&
                        !settings.value("LastProjectTemplate").toString().isEmpty());
}

void cORQ_DlgMeaMain::OnThemeChanged()
{
    if (m_galleryTab >= 0 && m_tabs)
        m_tabs->setTabIcon(m_galleryTab, Theme()->GetIcon("Menu"));
    cORQ_DlgBase::OnThemeChanged();
}

// --- closing ----------------------------------------------------------------------------------------

void cORQ_DlgMeaMain::WaitForMeasurementEnd(const char* trace)
{
    for (int step = 0; m_measurementState != 4 && m_measurementState != 0 && m_model.HasMeasureInterface(); ++step) {
        if (step >= kMaxMeasurementWaitSteps) {
            ORQ_LOG_WARN("cORQ_DlgMeaMain: the measurement did not end in time; no longer waiting for it");
            return;
        }
        ORQ_LOG_TRACE(trace);
        QThread::msleep(100);
        ProcessEventsExcludingInput();
    }
}

void cORQ_DlgMeaMain::WaitForInterface(const char* trace)
{
    // Without a project (closing the start page) there is nothing to reopen.
    if (m_model.GetMeasurementId().isEmpty())
        return;
    for (int step = 0; !m_model.HasMeasureInterface(); ++step) {
        if (step >= kMaxInterfaceWaitSteps) {
            ORQ_LOG_WARN("cORQ_DlgMeaMain: the project's interface could not be opened again; closing without it");
            return;
        }
        ORQ_LOG_TRACE(trace);
        QThread::msleep(100);
        ProcessEventsExcludingInput();
        m_model.CreateMeasureInterface(false);
    }
}

void cORQ_DlgMeaMain::accept()
{
    WaitForMeasurementEnd("accept: Waiting for disposal of measure interface");
    WaitForInterface("accept: Waiting to create data interface");
    QDialog::accept();
}

void cORQ_DlgMeaMain::reject()
{
    hide();
    if (cORQ_Instance* instance = cORQ_Instance::Get())
        instance->iMeasureControl = 3;
    WaitForMeasurementEnd("reject: Waiting for disposal of measure interface");
    WaitForInterface("reject: Waiting to create data interface");
    QDialog::reject();
}

void cORQ_DlgMeaMain::OnClickStopCalculation()
{
    if (cORQ_Instance* instance = cORQ_Instance::Get())
        instance->iMeasureControl = 3;
    WaitForMeasurementEnd("reject: Waiting for disposal of measure interface");
}
