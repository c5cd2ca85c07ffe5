#include "cORQ_WgMeaProject.h"

#include "ORQ_Log.h"
#include "ORQ_Settings.h"
#include "cORQ_DlgBase.h"
#include "cORQ_GuiServices.h"
#include "cORQ_Instance.h"
#include "cORQ_StyledControls.h"
#include "cORQ_ThemeHandler.h"
#include "qMod_ListBase.h"
#include "qMod_ListTemplatesComponents.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QSettings>
#include <QTextBrowser>
#include <QVBoxLayout>

#include <memory>

namespace {
ORQ_LOGGER("velmar.ORQ.WgMeaProject")

QSettings Settings()
{
    return ORQ_Settings();
}

zeph::cZEPH_Conduit* Session()
{
    cORQ_Instance* instance = cORQ_Instance::Get();
    return instance ? instance->GetConduit() : nullptr;
}

QIcon TemplatesIcon()
{
    cORQ_ThemeHandler* theme = cORQ_GuiServices::Get().GetThemeHandler();
    return theme ? theme->GetIcon(QStringLiteral("Templates")) : QIcon();
}
} // namespace

cORQ_WgMeaProject::cORQ_WgMeaProject(QWidget* parent, Qt::WindowFlags flags) : cORQ_MeaProjectPanelBase(parent)
{
    setWindowFlags(windowFlags() | flags);
    auto* grid = new QGridLayout(this);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 5);
    grid->setSpacing(10);

    grid->addWidget(new QLabel(tr("Project name:"), this), 0, 0);
    m_nameEdit = new cORQ_StatusEdit(this);
    m_nameEdit->setProperty("depth", 1);
    m_nameEdit->setPlaceholderText(tr("Set project name"));
    m_nameEdit->setText(Settings().value(QStringLiteral("LastProjectName")).toString());
    grid->addWidget(m_nameEdit, 0, 1);
    OnNameChanged(m_nameEdit->text());

    grid->addWidget(new QLabel(tr("Project template:"), this), 1, 0);
    m_combo = new QComboBox(this);
    m_combo->setProperty("depth", 1);
    grid->addWidget(m_combo, 1, 1);

    auto* frame = new QFrame(this);
    frame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    auto* frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    auto* header = new QLabel(tr("Template details:"), frame);
    header->setObjectName(QStringLiteral("InfoHeader"));
    frameLayout->addWidget(header);
    m_details = new QTextBrowser(frame);
    m_details->setObjectName(QStringLiteral("InfoHeader"));
    m_details->setProperty("depth", 1);
    frameLayout->addWidget(m_details);
    grid->addWidget(frame, 3, 1);

    connect(m_nameEdit, &QLineEdit::textChanged, this, &cORQ_WgMeaProject::OnNameChanged);
    connect(m_combo, static_cast<void (QComboBox::*)(int)>(&QComboBox::currentIndexChanged), this,
            &cORQ_WgMeaProject::OnTemplateSelectionChanged);
    if (cORQ_ThemeHandler* theme = cORQ_GuiServices::Get().GetThemeHandler())
        connect(theme, &cORQ_ThemeHandler::OnThemeChanged, this, &cORQ_WgMeaProject::OnThemeChanged);

    LoadTemplates();
}

cORQ_WgMeaProject::~cORQ_WgMeaProject() = default;

void cORQ_WgMeaProject::LoadTemplates()
{
    auto catalog = std::make_unique<qMod_ListTemplates>();
    zeph::cZEPH_Conduit* session = Session();
    m_templates.clear();
    if (session) {
        catalog->InitCatalog(session);
        m_templates = catalog->GetTemplateList();
    }
    m_combo->clear();
    const bool blocked = m_combo->blockSignals(true);
    const QIcon icon = TemplatesIcon();
    for (const auto& entry : m_templates)
        m_combo->addItem(icon, entry.first, entry.second);
    m_combo->blockSignals(blocked);
    catalog.reset();
    SetProjectTemplate(Settings().value(QStringLiteral("LastProjectTemplate")).toString(), false);
}

void cORQ_WgMeaProject::SetProjectName(const QString& name, int lock)
{
    m_nameEdit->setEnabled(!lock);
    m_nameEdit->setText(name);
}

void cORQ_WgMeaProject::SetProjectTemplate(const QString& templateId, bool lock)
{
    const int index = m_combo->findData(templateId, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0) {
        m_combo->setCurrentIndex(-1);
        m_combo->setCurrentIndex(index);
        m_combo->setEnabled(m_combo->isEnabled() && !lock);
    } else if (m_combo->count() > 0) {
        // A template the host asked for, or the one used last, that the
        // catalogue no longer holds: the user measures with another one.
        if (!templateId.isEmpty())
            ORQ_LOG_WARN("SetProjectTemplate: the template " << templateId.toStdString()
                                                             << " is not in the catalogue (deleted?); the first, "
                                                             << m_combo->itemText(0).toStdString() << " ("
                                                             << m_combo->itemData(0).toString().toStdString()
                                                             << "), is selected"
                                                             << (lock ? " (the host fixed the template it asked "
                                                                        "for; this one the user may change)"
                                                                      : ""));
        m_combo->setCurrentIndex(-1);
        m_combo->setCurrentIndex(0);
    }
}

void cORQ_WgMeaProject::DisableInput()
{
    m_nameEdit->setEnabled(false);
    m_combo->setEnabled(false);
}

void cORQ_WgMeaProject::RefreshTemplates()
{
    if (m_combo)
        LoadTemplates();
}

void cORQ_WgMeaProject::OnTemplateSelectionChanged(int index)
{
    if (index < 0 || index >= m_templates.size())
        return;
    const QPair<QString, QString> entry = m_templates.at(index);
    QString texts[4];
    if (zeph::cZEPH_Conduit* session = Session()) {
        auto model = std::make_unique<qMod_ListTemplatesComponents>();
        model->InitForTemplate(session, entry.second);
        model->SelectDefaultPage();
        for (int c = 0; c < 4; ++c)
            texts[c] = model->GetItemText(0, c);
    }
    m_details->setText(tr("<U><B>Name:</B></U><BR/>%1<BR/><BR/>").arg(texts[0]) +
                       tr("<U><B>Description:</B></U><BR/>%1<BR/><BR/>").arg(texts[1]) +
                       tr("<U><B>Created:</B></U><BR/>%1<BR/><BR/>").arg(texts[2]) +
                       tr("<U><B>Modified:</B></U><BR/>%1<BR/><BR/>").arg(texts[3]));
    cORQ_DlgBase::WriteSetting(Settings(), QStringLiteral("LastProjectTemplate"), entry.second);
    emit ProjectValueChanged();
}

void cORQ_WgMeaProject::OnNameChanged(QString)
{
    const QString text = m_nameEdit->text();
    cORQ_DlgBase::WriteSetting(Settings(), QStringLiteral("LastProjectName"), text);
    if (text.isEmpty()) {
        m_nameEdit->setToolTip(tr("Project name cannot be empty!"));
        m_nameEdit->SetStatus(3);
    } else {
        m_nameEdit->setToolTip(tr("The project name."));
        m_nameEdit->SetStatus(0);
    }
    m_nameEdit->repaint();
    emit ProjectValueChanged();
}

void cORQ_WgMeaProject::OnThemeChanged()
{
    if (m_combo->count() == 0)
        return;
    const QIcon icon = TemplatesIcon();
    for (int i = 0; i < m_combo->count(); ++i)
        m_combo->setItemIcon(i, icon);
}
