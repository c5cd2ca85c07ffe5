#include "cORQ_DlgEditAdapterBase.h"

#include "cORQ_CompDialogParts.h"
#include "cORQ_Instance.h"
#include "cORQ_StyledControls.h"
#include "cORQ_WgAdapterMultiPnts.h"
#include "cORQ_WgAdapterTwoPnts.h"
#include "qMod_TableModels.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

const char* const kGeometryKey = "EditAdapterPosition";

zeph::cZEPH_Conduit* session()
{
    cORQ_Instance* instance = cORQ_Instance::Get();
    return instance ? instance->GetConduit() : nullptr;
}

int workingUnit()
{
    cORQ_Instance* instance = cORQ_Instance::Get();
    return instance ? instance->GetDataUnit() : 1;
}

} // namespace

cORQ_DlgEditAdapterBase::cORQ_DlgEditAdapterBase(QWidget* parent, Qt::WindowFlags flags)
    : cORQ_DlgBase(parent, flags)
{
    setProperty("depth", 0);
}

cORQ_DlgEditAdapterBase::~cORQ_DlgEditAdapterBase()
{
    // The panel's views hold the model: they go first.
    delete m_panel;
    m_panel = nullptr;
    delete m_model;
    SaveWindowGeometry(QString::fromLatin1(kGeometryKey));
}

void cORQ_DlgEditAdapterBase::BuildUi(const QString& itemPath)
{
    RestoreWindowGeometry(QString::fromLatin1(kGeometryKey));
    SetDialogTitle(m_title);

    auto* layout = new QVBoxLayout(this);
    gORQ_AddDialogHeader(layout, m_header, this);
    layout->addLayout(new QHBoxLayout);

    auto* buttons = new QHBoxLayout;
    buttons->addItem(new QSpacerItem(10, 10, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_import = gORQ_MakeDialogButton(QStringLiteral("Import"), tr("Import"), this);
    m_import->setToolTip(tr("Import"));
    buttons->addWidget(m_import);
    buttons->addItem(new QSpacerItem(40, 10, QSizePolicy::Minimum, QSizePolicy::Minimum));
    auto* ok = gORQ_MakeDialogButton(QStringLiteral("OK"), tr("OK"), this);
    auto* cancel = gORQ_MakeDialogButton(QStringLiteral("Cancel"), tr("Cancel"), this);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);

    const int unit = workingUnit();
    InitModel(itemPath, unit, unit);
    CreatePanel(itemPath);
    if (m_panel)
        layout->addWidget(m_panel);
    layout->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &cORQ_DlgEditAdapterBase::reject);
    connect(ok, &QPushButton::clicked, this, &cORQ_DlgEditAdapterBase::accept);
}

void cORQ_DlgEditAdapterBase::accept()
{
    if (!AllValuesSet()) {
        QMessageBox::information(this, QString(), tr("Not all necessary values have been set!"));
        return;
    }
    if (m_model)
        m_model->Commit();
    cORQ_DlgBase::accept();
}

void cORQ_DlgEditAdapterBase::reject()
{
    if (m_model)
        m_model->Rollback();
    cORQ_DlgBase::reject();
}

// --- multi-point adapter ------------------------------------------------------

cORQ_DlgEditAdapterMultiPnts::cORQ_DlgEditAdapterMultiPnts(bool newItem, const QString& itemPath, QWidget* parent,
                                                           Qt::WindowFlags flags)
    : cORQ_DlgEditAdapterBase(parent, flags)
{
    m_header = tr("Multi point adapter data");
    m_title = newItem ? tr("Create new multi point adapter") : tr("Edit multi point adapter");
    BuildUi(itemPath);
}

void cORQ_DlgEditAdapterMultiPnts::InitModel(const QString& itemPath, int lengthUnit, int secondUnit)
{
    if (!m_model)
        m_model = new qMod_TableAdapterMultiPnts;
    m_model->Init(session(), itemPath, lengthUnit, secondUnit);
}

void cORQ_DlgEditAdapterMultiPnts::CreatePanel(const QString& itemPath)
{
    auto* panel = new cORQ_WgAdapterMultiPnts(this, Qt::WindowFlags(), itemPath,
                                              static_cast<qMod_TableAdapterMultiPnts*>(m_model));
    m_panel = panel;
    m_import->hide();
    connect(m_import, &QPushButton::clicked, panel, &cORQ_WgAdapterMultiPnts::OnImportPnts);
    connect(panel, &cORQ_WgAdapterMultiPnts::SignalTabChanged, this,
            &cORQ_DlgEditAdapterMultiPnts::OnAdaterDataTabChanged);
}

bool cORQ_DlgEditAdapterMultiPnts::AllValuesSet()
{
    return static_cast<cORQ_WgAdapterMultiPnts*>(m_panel)->GetAllMinValuesSet();
}

void cORQ_DlgEditAdapterMultiPnts::OnAdaterDataTabChanged(int iNewSelTab)
{
    m_import->setVisible(iNewSelTab > 0);
}

// --- two-point adapter --------------------------------------------------------

cORQ_DlgEditAdapterTwoPnts::cORQ_DlgEditAdapterTwoPnts(bool newItem, const QString& itemPath, QWidget* parent,
                                                       Qt::WindowFlags flags)
    : cORQ_DlgEditAdapterBase(parent, flags)
{
    m_header = tr("Two point adapter data");
    m_title = newItem ? tr("Create new two point adapter") : tr("Edit two point adapter");
    BuildUi(itemPath);
    m_import->hide();
}

void cORQ_DlgEditAdapterTwoPnts::InitModel(const QString& itemPath, int lengthUnit, int secondUnit)
{
    if (!m_model)
        m_model = new qMod_TableAdapterTwoPnts;
    m_model->Init(session(), itemPath, lengthUnit, secondUnit);
}

void cORQ_DlgEditAdapterTwoPnts::CreatePanel(const QString&)
{
    m_panel = new cORQ_WgAdapterTwoPnts(this, Qt::WindowFlags(), 0, static_cast<qMod_TableAdapterTwoPnts*>(m_model));
}

bool cORQ_DlgEditAdapterTwoPnts::AllValuesSet()
{
    return static_cast<cORQ_WgAdapterTwoPnts*>(m_panel)->GetAllMinValuesSet();
}
