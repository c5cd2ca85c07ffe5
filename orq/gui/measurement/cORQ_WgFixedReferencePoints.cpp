#include "cORQ_WgFixedReferencePoints.h"

#include "cORQ_WgFixedPoints3DViews.h"

#include "ORQ_ReturnCodes.h"
#include "ORQ_Settings.h"
#include "cORQ_DlgBase.h"
#include "cORQ_GuiServices.h"
#include "cORQ_StyledControls.h"
#include "qMod_CommonMeaMain.h"

#include <QDebug>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QSettings>
#include <QSplitter>
#include <QVBoxLayout>

namespace {

QSettings Settings() { return ORQ_Settings(); }

const char* const kFormatIds[] = {"ids_FileFormat_OBC", "ids_FileFormat_OCN", "ids_FileFormat_QLF"};

} // namespace

cORQ_WgFixedReferencePoints::cORQ_WgFixedReferencePoints(int mode, qMod_CommonMeaMain* model, QWidget* parent,
                                                         Qt::WindowFlags flags)
    : QWidget(parent, flags), tableModel(this), pModel(model)
{
    tableModel.SetMeaModel(pModel);
    pTableView = new qView_TableFixedReferencePoints3d();
    pTableView->SetModel(&tableModel);
    pTableView->setColumnHidden(1, true);
    pTableView->setColumnHidden(2, true);
    const bool weights = tableModel.GetReferenceMode() == 2;
    for (int column = 6; column <= 8; ++column)
        pTableView->setColumnHidden(column, !weights);

    pMea3DView = new cORQ_WgFixedPointsMea3DView(mode, pModel);
    pMea3DView->setObjectName("FixedPointsMea3DView");
    pMea3DView->setProperty("depth", 1);
    pRef3DView = new cORQ_WgFixedPointsRef3DView(mode, pModel);
    pRef3DView->setObjectName("FixedPointsRef3DView");
    pRef3DView->setProperty("depth", 1);
    pRef3DView->SetTableModel(&tableModel);
    connect(pRef3DView, &cORQ_WgFixedPointsRef3DView::sigFixedPointsRefSelected, this,
            &cORQ_WgFixedReferencePoints::OnSigFixedPointsRefSelected);
    connect(pMea3DView, &cORQ_WgFixedPointsMea3DView::sigFixedPointsMeaSelected, this,
            &cORQ_WgFixedReferencePoints::OnSigFixedPointsMeaSelected);

    pSplitterVert = new QSplitter(Qt::Vertical);
    pSplitterHorz = new QSplitter(Qt::Horizontal);
    pSplitterVert->addWidget(pSplitterHorz);
    pSplitterVert->addWidget(pTableView);
    pSplitterVert->setSizes({200, 200});
    pSplitterVert->setStretchFactor(1, 1);
    pSplitterHorz->addWidget(pRef3DView);
    pSplitterHorz->addWidget(pMea3DView);
    pSplitterHorz->setSizes({460, 460});
    pSplitterHorz->setStretchFactor(1, 1);
    pSelectionModel = pTableView->selectionModel();

    auto* buttons = new QHBoxLayout;
    auto button = [&](const char* icon, const QString& tip) {
        auto* b = new cORQ_PushButton(icon, false, 1, this);
        b->setObjectName(icon);
        b->setToolTip(tip);
        b->setProperty("depth", "1");
        buttons->addWidget(b);
        return b;
    };
    auto* assignNumbers = button("AssignPointNumbers", tr("Assign by point numbers"));
    auto* assignGeometry = button("AssignByAdapters", tr("Assign by geometry"));
    auto* import = button("Import", tr("Import fix reference points"));
    buttons->addSpacerItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto* apply = button("ApplySettings", tr("Apply settings"));
    buttons->addSpacerItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));

    auto* box = new QVBoxLayout(this);
    box->addWidget(pSplitterVert);
    box->addLayout(buttons);

    QSettings settings = Settings();
    if (settings.value("plitterSizeFixedRefPntsVertSetByUser", false).toBool()) {
        settings.beginGroup("fixedRefPnts");
        pSplitterVert->restoreState(settings.value("splitterSizeFixedRefPntsVert").toByteArray());
        pSplitterHorz->restoreState(settings.value("splitterSizeFixedRefPntsHorz").toByteArray());
        settings.endGroup();
    }

    connect(pSelectionModel, &QItemSelectionModel::currentRowChanged, this,
            &cORQ_WgFixedReferencePoints::OnTableSelectRow);
    connect(apply, &QPushButton::clicked, this, &cORQ_WgFixedReferencePoints::OnClickApplySettings);
    connect(assignNumbers, &QPushButton::clicked, this, &cORQ_WgFixedReferencePoints::OnClickAssignPointNumbers);
    connect(assignGeometry, &QPushButton::clicked, this, &cORQ_WgFixedReferencePoints::OnClickAssignByAdapters);
    connect(import, &QPushButton::clicked, this, &cORQ_WgFixedReferencePoints::OnClickImportFixRefPoints);
}

cORQ_WgFixedReferencePoints::~cORQ_WgFixedReferencePoints()
{
    QSettings settings = Settings();
    settings.setValue("plitterSizeFixedRefPntsVertSetByUser", true);
    settings.beginGroup("fixedRefPnts");
    settings.setValue("splitterSizeFixedRefPntsVert", pSplitterVert->saveState());
    settings.setValue("splitterSizeFixedRefPntsHorz", pSplitterHorz->saveState());
    settings.endGroup();
    cORQ_DlgBase::WriteGeometrySettings(settings);
}

void cORQ_WgFixedReferencePoints::SetTargetRow(int row)
{
    m_targetRow = row;
    // The table model keeps its own current row for the write.
    tableModel.OnClickRow(row >= 0 ? tableModel.index(row, 0) : QModelIndex());
}

void cORQ_WgFixedReferencePoints::OnTableSelectRow(QModelIndex current, QModelIndex)
{
    SetTargetRow(current.isValid() ? current.row() : -1);
}

void cORQ_WgFixedReferencePoints::OnSigFixedPointsRefSelected(ivector ivSelPntIdx)
{
    pTableView->setSelectionMode(QAbstractItemView::SingleSelection);
    pTableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    for (int index : ivSelPntIdx) {
        qDebug() << "SelIntIndex Refpnts " << index;
        pTableView->selectRow(index);
        SetTargetRow(index);
    }
}

void cORQ_WgFixedReferencePoints::OnSigFixedPointsMeaSelected(ivector ivSelPntIdx)
{
    for (int index : ivSelPntIdx) {
        qDebug() << "SelIntIndex Meapnts " << index;
        if (!pModel)
            continue;
        const int number = pModel->GetMeasuredPointNumber(index);
        qDebug() << "SelIntPntNumber Meapnts " << number;
        // Without a chosen reference row, or without a number, writing would
        // pair the wrong row or blank an assignment.
        if (m_targetRow < 0 || number == ORQ_UNDEFINED_INT)
            continue;
        tableModel.SetAssignedNumber(number);
        pTableView->reset();
    }
}

void cORQ_WgFixedReferencePoints::WarnTooFewAssigned()
{
    if (tableModel.GetAssignedPointCount() <= 2)
        QMessageBox::warning(this, tr("ORQ Crest - Measurement"), tr("Attention! Failed to assign enough point numbers."),
                             QMessageBox::Ok);
}

void cORQ_WgFixedReferencePoints::OnClickAssignPointNumbers()
{
    qDebug() << "cORQ_WgFixedReferencePoints::OnClickAssignPointNumbers()";
    tableModel.AssignByPointNumbers();
    pTableView->reset();
    WarnTooFewAssigned();
}

void cORQ_WgFixedReferencePoints::OnClickAssignByAdapters()
{
    qDebug() << "cORQ_WgFixedReferencePoints::OnClickAssignByAdapters()";
    tableModel.AssignByGeometry();
    pTableView->reset();
    WarnTooFewAssigned();
}

void cORQ_WgFixedReferencePoints::OnClickApplySettings()
{
    qDebug() << "cORQ_WgFixedReferencePoints::OnClickApplySettings()";
    if (tableModel.ApplyAlignment() == 0) {
        emit sigApplySettings();
        return;
    }
    QMessageBox::warning(this, tr("ORQ Crest - Measurement"),
                         tr("Attention! The alignment has failed. Please check whether at least three points have "
                            "been assigned and whether the assignment is correct."),
                         QMessageBox::Ok);
}

void cORQ_WgFixedReferencePoints::OnClickImportFixRefPoints()
{
    qDebug() << "cORQ_WgFixedReferencePoints::OnClickImportFixRefPoints()";
    QStringList formats;
    for (const char* id : kFormatIds)
        formats << cORQ_GuiServices::Get().GetText(id);
    QString selected;
    const QString file = QFileDialog::getOpenFileName(this, tr("Import"), Settings().value("LastFixRefImportDir").toString(),
                                                      formats.join(";;"), &selected);
    if (file.isEmpty() || selected.isEmpty())
        return;
    cORQ_DlgBase::WriteSetting(Settings(), "LastFixRefImportDir", QFileInfo(file).absolutePath());
    const int format = std::max(0, int(formats.indexOf(selected)));
    tableModel.ImportFile(file, format);
    pTableView->reset();
    pRef3DView->ReloadPoints();
}
