#include "cORQ_DlgEditTemplates.h"

#include "cORQ_CompDialogParts.h"
#include "ORQ_Log.h"
#include "cORQ_DlgComponentSelection.h"
#include "cORQ_Instance.h"
#include "cORQ_StyledControls.h"
#include "cORQ_WgMetaTemplates.h"
#include "cORQ_WgTemplatesComponents.h"
#include "iORQ_TemplateSettingsPanel.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QSpacerItem>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

ORQ_LOGGER("velmar.ORQ.DlgEditTemplates")

// Shared with the camera editing dialog: both open at the same place.
const char* const kGeometryKey = "EditCamerasPosition";

} // namespace

cORQ_DlgEditTemplates::cORQ_DlgEditTemplates(bool newItem, const QString& itemPath, bool projectMode,
                                             QWidget* parent, Qt::WindowFlags flags)
    : cORQ_DlgBase(parent, flags), m_itemPath(itemPath), m_model(this), m_projectMode(projectMode)
{
    setProperty("depth", 0);
    RestoreWindowGeometry(QString::fromLatin1(kGeometryKey));
    SetDialogTitle(projectMode ? tr("Change measurement settings")
                               : (newItem ? tr("Create new template") : tr("Edit template")));
    cORQ_Instance* instance = cORQ_Instance::Get();
    m_model.Init(instance ? instance->GetConduit() : nullptr, itemPath, projectMode);

    auto* layout = new QVBoxLayout(this);
    gORQ_AddDialogHeader(layout, tr("Template data"), this);
    m_tabs = new QTabWidget(this);
    m_tabs->setProperty("depth", 1);
    m_tabs->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout->addWidget(m_tabs);

    if (!projectMode) {
        m_meta = new cORQ_WgMetaTemplates(this);
        m_meta->SetTemplatesModel(&m_model);
        m_tabs->addTab(m_meta, tr("Details"));
    }
    m_components = new cORQ_WgTemplatesComponents(2, projectMode, this);
    m_components->SetModel(&m_model);
    m_tabs->addTab(m_components, tr("Components"));
    m_settings = gORQ_CreateTemplateSettingsPanel(this);
    m_settings->setProperty("depth", 2);
    m_settings->SetModel(&m_model);
    m_tabs->addTab(m_settings, tr("Settings"));

    auto* buttons = new QHBoxLayout;
    auto* add = new cORQ_PushButton(QStringLiteral("NewComponent"), false, 1, this);
    add->setObjectName(QStringLiteral("NewComponent"));
    add->setToolTip(tr("Add component"));
    m_newComponent = add;
    auto* ok = gORQ_MakeDialogButton(QStringLiteral("OK"), tr("OK"), this);
    auto* cancel = gORQ_MakeDialogButton(QStringLiteral("Cancel"), tr("Cancel"), this);
    buttons->addWidget(add);
    buttons->addItem(new QSpacerItem(10, 10, QSizePolicy::Expanding, QSizePolicy::Minimum));
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &cORQ_DlgEditTemplates::reject);
    connect(ok, &QPushButton::clicked, this, &cORQ_DlgEditTemplates::accept);
    connect(m_tabs, &QTabWidget::currentChanged, this, &cORQ_DlgEditTemplates::OnTabChanged);
    connect(add, &QPushButton::clicked, this, &cORQ_DlgEditTemplates::OnAddComponent);

    if (projectMode) {
        m_newComponent->show();
        ShowComponents();
    } else {
        m_newComponent->hide();
        m_meta->LoadData();
    }
    m_lastTab = 0;
    layout->setSizeConstraint(QLayout::SetMinimumSize);
}

cORQ_DlgEditTemplates::~cORQ_DlgEditTemplates()
{
    ORQ_LOG_TRACE("~cORQ_DlgEditTemplates");
    SaveWindowGeometry(QString::fromLatin1(kGeometryKey));
}

void cORQ_DlgEditTemplates::ShowComponents()
{
    m_model.SelectComponentsPage();
}

void cORQ_DlgEditTemplates::OnTabChanged(int index)
{
    const int componentsTab = m_projectMode ? 0 : 1;
    m_newComponent->setVisible(index == componentsTab);
    // Settings are saved before another tab loads what they may change.
    if (m_lastTab == SettingsTab())
        m_settings->SaveSettings();
    if (index == componentsTab)
        ShowComponents();
    else if (index == SettingsTab())
        m_settings->LoadSettings(m_projectMode);
    else if (index == 0 && m_meta)
        m_meta->LoadData();
    m_lastTab = index;
}

void cORQ_DlgEditTemplates::accept()
{
    ORQ_LOG_TRACE("accept");
    if (m_tabs->currentIndex() == SettingsTab())
        m_settings->SaveSettings();
    m_model.Commit();
    if (m_model.CheckTemplate() == 0) {
        cORQ_DlgBase::accept();
        return;
    }
    QMessageBox::information(this, tr("Incomplete template"),
                             tr("Incomplete Template! ") + QLatin1Char('\n') +
                                 tr("Please check the template for camera and reference!"));
}

void cORQ_DlgEditTemplates::reject()
{
    ORQ_LOG_TRACE("reject");
    m_model.EndEdit();
    cORQ_DlgBase::reject();
}

void cORQ_DlgEditTemplates::OnAddComponent()
{
    ORQ_LOG_TRACE("OnAddComponent");
    m_model.Commit();
    {
        cORQ_DlgComponentSelection selection(m_itemPath, m_projectMode, this);
        selection.exec();
    }
    // The selection wrote the component list through its own interface.
    ShowComponents();
    ORQ_LOG_TRACE("OnAddComponent finished");
}

void cORQ_DlgEditTemplates::OnDeleteKey()
{
    m_components->RemoveSelected();
}
