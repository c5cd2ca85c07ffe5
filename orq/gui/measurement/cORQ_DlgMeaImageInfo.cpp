#include "cORQ_DlgMeaImageInfo.h"

#include "ORQ_ModFormat.h"
#include "ORQ_ReturnCodes.h"
#include "ORQ_Settings.h"
#include "cORQ_3DImageWg.h"
#include "cORQ_DlgBase.h"
#include "cORQ_Instance.h"
#include "cORQ_StyledControls.h"
#include "qMod_CommonMeaMain.h"
#include "qMod_MeaTables.h"
#include "qView_TableBase.h"
#include "tORQ_ImageBuffer.h"

#include <QDebug>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QSpacerItem>
#include <QTabWidget>
#include <QVBoxLayout>

#include <cfloat>
#include <cstdlib>

namespace {
QSettings Settings()
{
    return ORQ_Settings();
}

zeph::cZEPH_Conduit* Session()
{
    cORQ_Instance* instance = cORQ_Instance::Get();
    return instance ? instance->GetConduit() : nullptr;
}

QSpacerItem* Spacer(QSizePolicy::Policy vertical = QSizePolicy::Minimum)
{
    return new QSpacerItem(40, 20, QSizePolicy::Expanding, vertical);
}

template <typename T> void DeleteList(QList<T*>* list)
{
    if (!list)
        return;
    qDeleteAll(*list);
    delete list;
}
} // namespace

// --- image panel --------------------------------------------------------------------------------

cORQ_WgMeaImageImage::cORQ_WgMeaImageImage(qMod_CommonMeaMain*, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags)
{
    auto* grid = new QGridLayout(this);
    // The image with its targets; its "Brighten" action (context menu) asks
    // the dialog for the image brightened or not.
    m_view3d = new cORQ_3DImageWg(this, 3);
    m_view3d->setObjectName("ImageView");
    m_view3d->setMinimumSize(200, 150);
    connect(m_view3d, &cORQ_3DImageWg::sig_BrightenUpImage, this, &cORQ_WgMeaImageImage::OnBrightenUpImage);
    grid->addWidget(m_view3d, 0, 0);
    grid->setColumnStretch(0, 10);
    auto* form = new QFormLayout();
    const int width = 8 * fontMetrics().horizontalAdvance(QStringLiteral("X"));
    m_coded = new QLineEdit(this);
    m_uncoded = new QLineEdit(this);
    m_sigma = new QLineEdit(this);
    for (QLineEdit* e : {m_coded, m_uncoded, m_sigma}) {
        e->setReadOnly(true);
        e->setMinimumWidth(width);
        e->setProperty("depth", 1);
    }
    form->addRow(tr("#Coded:"), m_coded);
    form->addRow(tr("#Uncoded:"), m_uncoded);
    // The orientation sigma as the kernel keeps it: pixels of the image.
    form->addRow(tr("Ori-sigma [px]:"), m_sigma);
    grid->addLayout(form, 0, 1);
}

cORQ_WgMeaImageImage::~cORQ_WgMeaImageImage()
{
    DeleteList(m_targets);
    DeleteList(m_projected);
    std::free(m_image);
}

int cORQ_WgMeaImageImage::TargetCount() const
{
    return m_targets ? m_targets->size() : 0;
}

void cORQ_WgMeaImageImage::SetCodedCount(int count)
{
    m_coded->setText(QStringLiteral("%1").arg(count, 0, 10));
}

void cORQ_WgMeaImageImage::SetUncodedCount(int count)
{
    m_uncoded->setText(QStringLiteral("%1").arg(count, 0, 10));
}

void cORQ_WgMeaImageImage::SetOriSigma(double sigma)
{
    m_sigma->setText(QStringLiteral("%1").arg(sigma, 0, 'f', gORQ_WorkingDecimals()));
}

void cORQ_WgMeaImageImage::SetImageTargetData(QList<sORQ_ImageTargetData*>* list)
{
    DeleteList(m_targets);
    m_targets = list;
    // The view takes a list of its own.
    auto* copy = new QList<sORQ_ImageTargetData*>;
    if (list)
        for (const sORQ_ImageTargetData* t : *list)
            if (t)
                copy->append(new sORQ_ImageTargetData(*t));
    m_view3d->SetImageTargetData(copy);
}

void cORQ_WgMeaImageImage::SetProjectedTargetData(QList<sORQ_ProjectedTargetData*>* list)
{
    DeleteList(m_projected);
    m_projected = list;
    auto* copy = new QList<sORQ_ProjectedTargetData*>;
    if (list)
        for (const sORQ_ProjectedTargetData* p : *list)
            if (p)
                copy->append(new sORQ_ProjectedTargetData(*p));
    m_view3d->SetProjectedTargetData(copy);
}

void cORQ_WgMeaImageImage::SetImageData(tORQ_ImageBuffer* buffer)
{
    if (!buffer)
        return; // the view keeps the picture it has
    m_view3d->SetImage(buffer);
    std::free(m_image);
    m_image = buffer;
}

void cORQ_WgMeaImageImage::OnBrightenUpImage(bool on)
{
    emit sig_BrightenUpImage(on);
}

// --- 2D panel -----------------------------------------------------------------------------------

cORQ_WgMeaImage2D::cORQ_WgMeaImage2D(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), m_model(new qMod_TableMeaImage2D(this))
{
    m_model->Init(Session(), QString(), gORQ_WorkingLengthUnit(), 0);
    auto* main = new QVBoxLayout(this);
    auto* header = new QLabel(tr("Measured targets"), this);
    header->setObjectName(QStringLiteral("Header3"));
    main->addWidget(header);
    auto* view = new qView_TableBase(this);
    view->SetModel(m_model);
    main->addWidget(view);
    connect(m_model, &qMod_TableMeaImage2D::SortDataChanged, this, &cORQ_WgMeaImage2D::SortDataChanged);
}

void cORQ_WgMeaImage2D::SetTargetData(QList<sORQ_ImageTargetData*>* list)
{
    m_model->SetData(list);
}

// --- camera panel -------------------------------------------------------------------------------

cORQ_WgMeaImageCamera::cORQ_WgMeaImageCamera(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), m_model(new qMod_TableMeaImageCamera(this))
{
    m_model->Init(Session(), QString(), gORQ_WorkingLengthUnit(), 0);
    const QString u = m_model->GetUnitText();
    auto* grid = new QGridLayout(this);
    auto add = [&](QWidget* w, int row, int column, int rowSpan = 1, int columnSpan = 1) {
        w->setProperty("depth", 1);
        grid->addWidget(w, row, column, rowSpan, columnSpan);
    };
    auto* orientation = new QLabel(tr("Orientation"), this);
    orientation->setObjectName(QStringLiteral("Header3"));
    add(orientation, 0, 1);
    auto* table = new qView_TableBase(this);
    table->SetModel(m_model);
    add(table, 1, 1, 1, 13);
    auto* calibration = new QLabel(tr("Calibration values"), this);
    calibration->setObjectName(QStringLiteral("Header3"));
    add(calibration, 2, 1);
    for (int i = 0; i < 10; ++i) {
        m_edits[i] = new QLineEdit(this);
        m_edits[i]->setReadOnly(true);
        m_edits[i]->setMinimumWidth(100);
    }
    // Order of the record: Xh, Yh, Ck, A1, A2, A3, B1, B2, C1, C2.
    struct sPlace {
        QString label;
        int index, row, column;
    } places[] = {{tr("Ck%1:").arg(u), 2, 3, 2}, {tr("Xh%1:").arg(u), 0, 4, 2}, {tr("Yh%1:").arg(u), 1, 4, 6},
                  {tr("A1:"), 3, 5, 2},          {tr("A2:"), 4, 5, 6},          {tr("A3:"), 5, 5, 10},
                  {tr("B1:"), 6, 6, 2},          {tr("B2:"), 7, 6, 6},          {tr("C1:"), 8, 7, 2},
                  {tr("C2:"), 9, 7, 6}};
    for (const sPlace& p : places) {
        add(new QLabel(p.label, this), p.row, p.column);
        add(m_edits[p.index], p.row, p.column + 2);
    }
    for (int column : {13, 1, 3, 5, 7, 9, 11})
        grid->addItem(Spacer(), 7, column);
    grid->addItem(Spacer(QSizePolicy::Expanding), 8, 0, 1, 13);
}

void cORQ_WgMeaImageCamera::SetOrientationData(const QVector<double>& values)
{
    m_model->SetValues(values);
}

void cORQ_WgMeaImageCamera::SetCalibrationData(const sORQ_CameraCalibInfo& calibration)
{
    const int decimals = gORQ_WorkingDecimals();
    for (int i = 0; i < 10; ++i) {
        const double v = calibration.dValues[i];
        m_edits[i]->setText(v == DBL_MAX ? QStringLiteral("- - -")
                                         : QStringLiteral("%1").arg(v, 0, i < 3 ? 'f' : 'e', decimals));
    }
}

// --- dialog -------------------------------------------------------------------------------------

cORQ_DlgMeaImageInfo::cORQ_DlgMeaImageInfo(qMod_CommonMeaMain* model, int imageIndex, QWidget* parent,
                                           Qt::WindowFlags flags)
    : cORQ_DlgBase(parent, flags), m_index(imageIndex), m_model(model)
{
    setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint);
    setMinimumSize(770, 420);
    RestoreWindowGeometry(QStringLiteral("MeaImageInfoPosition"));
    SetDialogTitle(tr("ORQ Crest -Image information"));
    m_brighten = Settings().value(QStringLiteral("GUI/BrightenUpImages"), false).toBool();

    auto* main = new QVBoxLayout(this);
    auto* top = new QHBoxLayout();
    m_state = new QFrame(this);
    m_state->setObjectName(QStringLiteral("Separator"));
    m_state->setLineWidth(10);
    m_state->setFrameShape(QFrame::VLine);
    top->addWidget(m_state);
    m_tabs = new QTabWidget(this);
    m_tabs->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_image = new cORQ_WgMeaImageImage(m_model, this);
    m_2d = new cORQ_WgMeaImage2D(this);
    m_camera = new cORQ_WgMeaImageCamera(this);
    m_tabs->addTab(m_image, tr("Image"));
    m_tabs->addTab(m_2d, tr("2D points"));
    m_tabs->addTab(m_camera, tr("Camera"));
    top->addWidget(m_tabs);
    main->addLayout(top);

    auto* bottom = new QHBoxLayout();
    auto button = [&](const char* icon, const QString& tip) {
        auto* b = new cORQ_PushButton(QString::fromLatin1(icon), false, 0, this);
        b->setToolTip(tip);
        return b;
    };
    m_first = button("First", tr("First"));
    m_prev = button("Previous", tr("Previous"));
    m_next = button("Next", tr("Next"));
    m_last = button("Last", tr("Last"));
    for (auto* b : {m_first, m_prev, m_next, m_last})
        bottom->addWidget(b);
    bottom->addItem(Spacer());
    m_header = new QLabel(tr("Camera data"), this);
    m_header->setObjectName(QStringLiteral("Header2"));
    bottom->addWidget(m_header);
    bottom->addItem(Spacer());
    auto* manual = button("ManualOrientation", tr("Manual orientation"));
    manual->hide();
    bottom->addWidget(manual);
    auto* ok = button("OK", tr("OK"));
    bottom->addWidget(ok);
    main->addLayout(bottom);

    UpdateImagePage();
    m_tabs->setCurrentIndex(0);

    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(manual, &QPushButton::clicked, this, &cORQ_DlgMeaImageInfo::OnBtnClickManuOri);
    connect(m_last, &QPushButton::clicked, this, &cORQ_DlgMeaImageInfo::OnBtnClickLast);
    connect(m_next, &QPushButton::clicked, this, &cORQ_DlgMeaImageInfo::OnBtnClickNext);
    connect(m_prev, &QPushButton::clicked, this, &cORQ_DlgMeaImageInfo::OnBtnClickPrev);
    connect(m_first, &QPushButton::clicked, this, &cORQ_DlgMeaImageInfo::OnBtnClickFirst);
    connect(m_tabs, &QTabWidget::currentChanged, this, &cORQ_DlgMeaImageInfo::OnCurrentTabChanged);
    connect(m_2d, &cORQ_WgMeaImage2D::SortDataChanged, this, &cORQ_DlgMeaImageInfo::OnImageTargetsSortChanged);
    connect(m_image, &cORQ_WgMeaImageImage::sig_BrightenUpImage, this, &cORQ_DlgMeaImageInfo::OnBrightenUpImage);
}

cORQ_DlgMeaImageInfo::~cORQ_DlgMeaImageInfo()
{
    SaveWindowGeometry(QStringLiteral("MeaImageInfoPosition"));
}

void cORQ_DlgMeaImageInfo::UpdateImagePage()
{
    if (!m_model)
        return;
    sORQ_ImageInfoData info;
    m_model->GetImageInfoData(m_index, &info);
    if (info.iCoded != ORQ_UNDEFINED_INT)
        m_image->SetCodedCount(info.iCoded);
    if (info.iUncoded != ORQ_UNDEFINED_INT)
        m_image->SetUncodedCount(info.iUncoded);
    if (info.dSigma != DBL_MAX)
        m_image->SetOriSigma(info.dSigma);
    UpdateHeader();
    m_count = info.iImageCount;
    auto* targets = new tvecImageTargetData();
    auto* projected = new tvecProjectedTargetData();
    m_model->GetImageTargetData(m_index, targets, 0, 0);
    m_model->GetProjectedTargetData(m_index, projected, 0, 0);
    m_image->SetImageTargetData(targets);
    m_image->SetProjectedTargetData(projected);
    tORQ_ImageBuffer* buffer = nullptr;
    m_model->GetImageDataBrightened(m_index, &buffer, m_brighten);
    m_image->SetImageData(buffer);
}

void cORQ_DlgMeaImageInfo::UpdateTargetPage(int column, int order)
{
    if (!m_model)
        return;
    auto* targets = new tvecImageTargetData();
    m_model->GetImageTargetData(m_index, targets, column, order);
    m_2d->SetTargetData(targets);
}

void cORQ_DlgMeaImageInfo::UpdateCameraPage()
{
    if (!m_model)
        return;
    sORQ_ImageInfoData info;
    m_model->GetImageInfoData(m_index, &info);
    QVector<double> values;
    for (double v : info.dPose)
        values << v;
    values << m_model->GetImageSigmaLength(m_index);
    m_camera->SetOrientationData(values);
    UpdateCalibration();
}

void cORQ_DlgMeaImageInfo::UpdateCalibration()
{
    if (!m_model)
        return;
    sORQ_CameraCalibInfo calibration;
    m_model->GetCameraCalibInfoData(m_index, &calibration);
    m_camera->SetCalibrationData(calibration);
}

void cORQ_DlgMeaImageInfo::UpdateHeader()
{
    if (!m_header || !m_model)
        return;
    sORQ_ImageInfoData info;
    m_model->GetImageInfoData(m_index, &info);
    m_header->setText(info.sName);
}

void cORQ_DlgMeaImageInfo::UpdateNavigationButtons()
{
    const bool first = m_index == 0;
    m_first->setEnabled(!first);
    m_prev->setEnabled(!first);
    const bool more = first || m_index < m_count - 1;
    m_next->setEnabled(more);
    m_last->setEnabled(more);
}

void cORQ_DlgMeaImageInfo::RefreshCurrentTab()
{
    switch (m_tabs->currentIndex()) {
    case 0: UpdateImagePage(); break;
    case 1: UpdateTargetPage(ORQ_UNDEFINED_INT, ORQ_UNDEFINED_INT); break;
    case 2: UpdateCameraPage(); break;
    default: break;
    }
    UpdateHeader();
    UpdateNavigationButtons();
}

void cORQ_DlgMeaImageInfo::OnBtnClickFirst()
{
    m_index = 0;
    RefreshCurrentTab();
}

void cORQ_DlgMeaImageInfo::OnBtnClickPrev()
{
    m_index = qMax(0, m_index - 1);
    RefreshCurrentTab();
}

void cORQ_DlgMeaImageInfo::OnBtnClickNext()
{
    m_index = qMax(0, qMin(m_index + 1, m_count - 1));
    RefreshCurrentTab();
}

void cORQ_DlgMeaImageInfo::OnBtnClickLast()
{
    m_index = qMax(0, m_count - 1);
    RefreshCurrentTab();
}

void cORQ_DlgMeaImageInfo::OnBtnClickManuOri()
{
    qDebug() << "cORQ_DlgMeaImageInfo::OnBtnClickManuOri()";
}

void cORQ_DlgMeaImageInfo::OnCurrentTabChanged(int)
{
    RefreshCurrentTab();
}

void cORQ_DlgMeaImageInfo::OnImageTargetsSortChanged(int column, int order)
{
    UpdateTargetPage(column, order);
}

void cORQ_DlgMeaImageInfo::OnBrightenUpImage(bool on)
{
    m_brighten = on;
    cORQ_DlgBase::WriteSetting(Settings(), QStringLiteral("GUI/BrightenUpImages"), on);
    if (!m_model)
        return;
    tORQ_ImageBuffer* buffer = nullptr;
    m_model->GetImageDataBrightened(m_index, &buffer, on);
    m_image->SetImageData(buffer);
}
