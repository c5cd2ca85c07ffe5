#include "cORQ_DlgEditAdapterGroup.h"

#include "cORQ_CompDialogParts.h"
#include "cORQ_Instance.h"
#include "cORQ_StyledControls.h"
#include "cORQ_WgMetaAdapterGroup.h"
#include "qView_TableBase.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpacerItem>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

const char* const kGeometryKey = "EditAdapterGroupPosition";

} // namespace

cORQ_DlgEditAdapterGroup::cORQ_DlgEditAdapterGroup(bool newItem, const QString& itemPath, QWidget* parent,
                                                   Qt::WindowFlags flags)
    : cORQ_DlgBase(parent, flags), m_model(this)
{
    setProperty("depth", 0);
    RestoreWindowGeometry(QString::fromLatin1(kGeometryKey));
    SetDialogTitle(newItem ? tr("Create new adapter group") : tr("Edit adapter group"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    gORQ_AddDialogHeader(layout, tr("Adapter group data"), this);

    cORQ_Instance* instance = cORQ_Instance::Get();
    const int unit = instance ? instance->GetDataUnit() : 1;
    m_model.Init(instance ? instance->GetConduit() : nullptr, itemPath, unit, unit);

    m_tabs = new QTabWidget(this);
    m_tabs->setProperty("depth", 1);
    m_tabs->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_meta = new cORQ_WgMetaAdapterGroup(this);
    m_meta->SetModel(&m_model);
    m_tabs->addTab(m_meta, tr("Details"));
    m_view = new qView_TableAdapterGroup(this);
    m_view->setProperty("depth", 2);
    m_view->SetModel(&m_model);
    m_view->SetShowNewRow(false);
    m_delegate = new qDele_AdapterGroup(m_model.GetDataInterface(), m_view);
    m_view->setItemDelegate(m_delegate);
    m_tabs->addTab(m_view, tr("Adapters"));
    layout->addWidget(m_tabs);

    auto* buttons = new QHBoxLayout;
    buttons->addItem(new QSpacerItem(10, 10, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto* ok = gORQ_MakeDialogButton(QStringLiteral("OK"), tr("OK"), this);
    auto* cancel = gORQ_MakeDialogButton(QStringLiteral("Cancel"), tr("Cancel"), this);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    connect(cancel, &QPushButton::clicked, this, &cORQ_DlgEditAdapterGroup::reject);
    connect(ok, &QPushButton::clicked, this, &cORQ_DlgEditAdapterGroup::accept);
    connect(m_tabs, &QTabWidget::currentChanged, this, &cORQ_DlgEditAdapterGroup::OnTabChanged);
    // The view flips a switch cell on a click by itself; a second connection
    // would flip it back.
    connect(m_view, &qView_TableAdapterGroup::SwitchButtonChanged, this, &cORQ_DlgEditAdapterGroup::OnUpdateGrid);
    connect(m_delegate, &qDele_AdapterGroup::SwitchButtonChanged, this, &cORQ_DlgEditAdapterGroup::OnUpdateGrid);

    m_meta->LoadData();
}

cORQ_DlgEditAdapterGroup::~cORQ_DlgEditAdapterGroup()
{
    m_view->SetModel(nullptr);
    m_meta->SetModel(nullptr);
    SaveWindowGeometry(QString::fromLatin1(kGeometryKey));
}

void cORQ_DlgEditAdapterGroup::OnTabChanged(int index)
{
    if (index == 0)
        m_meta->LoadData();
    else if (index == 1)
        m_view->SelectPage(QStringLiteral("AdapterGroup_Adapter"));
}

void cORQ_DlgEditAdapterGroup::OnUpdateGrid()
{
}

void cORQ_DlgEditAdapterGroup::accept()
{
    m_view->Commit();
    cORQ_DlgBase::accept();
}

void cORQ_DlgEditAdapterGroup::reject()
{
    m_view->Rollback();
    cORQ_DlgBase::reject();
}
