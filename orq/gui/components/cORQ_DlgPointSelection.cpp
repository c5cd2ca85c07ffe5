#include "cORQ_DlgPointSelection.h"

#include "ORQ_Settings.h"
#include "cORQ_CompDialogParts.h"
#include "ORQ_ModFormat.h"
#include "cORQ_DlgBase.h"
#include "cORQ_Instance.h"
#include "cORQ_StyledControls.h"
#include "qMod_ImportPnts.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

const char* const kGeometryKey = "PointSelectionPosition";

cORQ_PushButton* makeButton(const QString& name, const QString& text, const QString& toolTip, QWidget* parent)
{
    auto* button = new cORQ_PushButton(QString(), false, 1, parent);
    button->setObjectName(name);
    button->setText(text);
    button->setToolTip(toolTip);
    return button;
}

} // namespace

cORQ_DlgPointSelection::cORQ_DlgPointSelection(QWidget* parent, qMod_ImportPntsBase* importModel,
                                               const QString& interfaceName, const QString& itemPath,
                                               const QString& filePath, int formatIndex, int initialUnit, int target,
                                               int selectionMode, Qt::WindowFlags flags)
    : cORQ_DlgBase(parent, flags), m_model(importModel)
{
    setProperty("depth", 0);
    RestoreWindowGeometry(QString::fromLatin1(kGeometryKey));
    SetDialogTitle(tr("Select points"));

    cORQ_Instance* instance = cORQ_Instance::Get();
    zeph::cZEPH_Conduit* session = instance ? instance->GetConduit() : nullptr;

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    gORQ_AddDialogHeader(layout, tr("Import data"), this);
    layout->addLayout(new QHBoxLayout);

    // The units are 1-based for the kernel; the combo shows the same choice.
    const int unit = qMax(1, initialUnit);
    if (m_model)
        m_model->Init(session, interfaceName, itemPath, filePath, formatIndex, unit, target, selectionMode);

    m_view = new qView_ReferenceImportPnts(this);
    m_view->setProperty("depth", 1);
    m_view->SetShowNewRow(false);
    m_view->SetModel(m_model);
    layout->addWidget(m_view);

    auto* unitRow = new QHBoxLayout;
    auto* unitLabel = new QLabel(tr("Measuring unit:"), this);
    unitLabel->setObjectName(QStringLiteral("UnitLabel"));
    unitLabel->setProperty("depth", 1);
    unitRow->addWidget(unitLabel);
    unitRow->addItem(new QSpacerItem(6, 6, QSizePolicy::Fixed, QSizePolicy::Minimum));
    m_unitCombo = new QComboBox(this);
    m_unitCombo->setObjectName(QStringLiteral("UnitCombo"));
    m_unitCombo->setProperty("depth", 1);
    m_unitCombo->setFixedWidth(150);
    // Every point file is read in the units of the reference import, whatever
    // interface reads it.
    const QStringList units =
        gORQ_GetColumnChoices(session, QStringLiteral("kernel:Reference_CreateDI"), QStringLiteral("Reference_Import"), 2);
    for (int i = 0; i < units.size(); ++i)
        m_unitCombo->addItem(instance ? instance->GetText(units[i]) : units[i], i);
    m_unitCombo->setCurrentIndex(qMax(0, initialUnit - 1));
    unitRow->addWidget(m_unitCombo);
    unitRow->addItem(new QSpacerItem(10, 10, QSizePolicy::Expanding, QSizePolicy::Minimum));
    layout->addLayout(unitRow);

    auto* buttons = new QHBoxLayout;
    auto* invert = makeButton(QStringLiteral("InvertSelection"), tr("InvertSelection"), tr("Inverts the selection"), this);
    m_importSelected =
        makeButton(QStringLiteral("ImportSelected"), tr("ImportSelected"), tr("Imports the selection"), this);
    m_importSelected->setEnabled(false);
    auto* importAll = makeButton(QStringLiteral("Import"), tr("Import"), tr("Imports all points"), this);
    auto* cancel = makeButton(QStringLiteral("Cancel"), tr("Cancel"), QString(), this);
    buttons->addWidget(invert);
    buttons->addItem(new QSpacerItem(10, 10, QSizePolicy::Expanding, QSizePolicy::Minimum));
    buttons->addWidget(m_importSelected);
    buttons->addItem(new QSpacerItem(6, 6, QSizePolicy::Fixed, QSizePolicy::Minimum));
    buttons->addWidget(importAll);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    connect(cancel, &QPushButton::clicked, this, &cORQ_DlgPointSelection::reject);
    connect(importAll, &QPushButton::clicked, this, &cORQ_DlgPointSelection::accept);
    connect(m_importSelected, &QPushButton::clicked, this, &cORQ_DlgPointSelection::OnImportSelected);
    connect(invert, &QPushButton::clicked, this, &cORQ_DlgPointSelection::OnInverseSelection);
    connect(m_unitCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &cORQ_DlgPointSelection::OnUnitSelctionChanged);
    connect(m_view, &qView_ReferenceImportPnts::PointSelectionDone, this,
            &cORQ_DlgPointSelection::OnPointSelectionDone);
}

cORQ_DlgPointSelection::~cORQ_DlgPointSelection()
{
    // The model is the caller's and outlives this view.
    m_view->SetModel(nullptr);
    SaveWindowGeometry(QString::fromLatin1(kGeometryKey));
}

void cORQ_DlgPointSelection::accept()
{
    m_view->OnImportAll();
    cORQ_DlgBase::accept();
}

void cORQ_DlgPointSelection::OnImportSelected()
{
    // Committing reloads the points, which clears the view's selection: the
    // chosen rows are taken before and chosen again after it, else nothing
    // would be imported while the import reports success.
    QList<int> rows;
    if (QItemSelectionModel* selection = m_view->selectionModel())
        for (const QModelIndex& index : selection->selectedRows())
            rows << index.row();
    m_view->Commit();
    if (QItemSelectionModel* selection = m_view->selectionModel()) {
        QAbstractItemModel* points = m_view->model();
        selection->clearSelection();
        for (int row : rows)
            if (points && row < points->rowCount())
                selection->select(points->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    m_view->OnImportSelection();
    cORQ_DlgBase::accept();
}

void cORQ_DlgPointSelection::reject()
{
    m_view->Rollback();
    cORQ_DlgBase::reject();
}

void cORQ_DlgPointSelection::OnInverseSelection()
{
    m_view->OnInverseSelection();
}

void cORQ_DlgPointSelection::OnUnitSelctionChanged(int iIndex)
{
    m_view->OnUnitSelctionChanged(iIndex);
    QSettings settings = ORQ_Settings();
    cORQ_DlgBase::WriteSetting(settings, QStringLiteral("GUI/LastSelectedPointImportUnit"), iIndex);
}

void cORQ_DlgPointSelection::OnPointSelectionDone()
{
    m_importSelected->setEnabled(true);
}
