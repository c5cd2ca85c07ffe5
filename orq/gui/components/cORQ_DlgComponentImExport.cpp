#include "cORQ_DlgComponentImExport.h"

#include "cORQ_CompDialogParts.h"
#include "cORQ_Instance.h"
#include "cORQ_StyledControls.h"
#include "qMod_ImExport.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

zeph::cZEPH_Conduit* session()
{
    cORQ_Instance* instance = cORQ_Instance::Get();
    return instance ? instance->GetConduit() : nullptr;
}

const char* const kGeometryKey = "ComponentImExportPosition";

} // namespace

cORQ_DlgComponentImExport::cORQ_DlgComponentImExport(QWidget* parent, bool import, const QString& filePath,
                                                     bool oldTemplateFormat, Qt::WindowFlags flags)
    : cORQ_DlgBase(parent, flags), m_filePath(filePath), m_import(import), m_oldTemplateFormat(oldTemplateFormat)
{
    setProperty("depth", 0);
    setMinimumSize(300, 400);
    RestoreWindowGeometry(QString::fromLatin1(kGeometryKey));
    SetDialogTitle(import ? tr("Select components to import") : tr("Select components to export"));

    auto* layout = new QVBoxLayout(this);
    m_tree = new qView_TreeComponents(this);
    m_tree->setProperty("depth", 1);
    m_tree->Init(session(), import, filePath, oldTemplateFormat);
    m_tree->header()->hide();
    layout->addWidget(m_tree);

    auto* buttons = new QHBoxLayout;
    buttons->addItem(new QSpacerItem(10, 10, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto* ok = gORQ_MakeDialogButton(QStringLiteral("OK"), tr("OK"), this);
    ok->setDefault(true);
    auto* cancel = gORQ_MakeDialogButton(QStringLiteral("Cancel"), tr("Cancel"), this);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &cORQ_DlgComponentImExport::OnImExportData);
    connect(cancel, &QPushButton::clicked, this, &cORQ_DlgComponentImExport::reject);

    installEventFilter(this);
}

cORQ_DlgComponentImExport::~cORQ_DlgComponentImExport()
{
    SaveWindowGeometry(QString::fromLatin1(kGeometryKey));
}

bool cORQ_DlgComponentImExport::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress: {
        // Grabbing a hidden window's keyboard is refused by the platform.
        if (isVisible())
            grabKeyboard();
        m_heldKeys.insert(static_cast<QKeyEvent*>(event)->key());
        if (m_tree && m_heldKeys.contains(Qt::Key_Control) && m_heldKeys.contains(Qt::Key_A))
            m_tree->ToggleAllChecks();
        break;
    }
    case QEvent::KeyRelease:
        m_heldKeys.remove(static_cast<QKeyEvent*>(event)->key());
        releaseKeyboard();
        break;
    case QEvent::WindowDeactivate:
        // Keys released in another window never reach us: a Ctrl held while
        // switching away must not turn a later A alone into Ctrl+A.
        m_heldKeys.clear();
        break;
    default:
        break;
    }
    return cORQ_DlgBase::eventFilter(watched, event);
}

void cORQ_DlgComponentImExport::OnImExportData()
{
    if (m_filePath.isEmpty() || !m_tree) {
        accept();
        return;
    }
    int result = m_tree->RunImExport(m_import, m_filePath, false, m_oldTemplateFormat);
    if (result != 0) {
        const QString title = m_import ? tr("Component import") : tr("Component Export");
        QMessageBox ask(QMessageBox::Question, title,
                        m_import ? tr("Component already existing!") : tr("Component export failed"),
                        QMessageBox::NoButton, this);
        ask.setObjectName(QStringLiteral("OverwriteQuestion"));
        QPushButton* overwrite = ask.addButton(tr("Overwrite"), QMessageBox::AcceptRole);
        QPushButton* discard = ask.addButton(tr("Discard"), QMessageBox::RejectRole);
        ask.setDefaultButton(overwrite);
        ask.exec();
        if (ask.clickedButton() != discard) {
            result = m_tree->RunImExport(m_import, m_filePath, true, m_oldTemplateFormat);
            if (result != 0) {
                QMessageBox failed(QMessageBox::Warning, title,
                                   m_import ? tr("Component import failed. Unknown error!")
                                            : tr("Component export failed"),
                                   QMessageBox::NoButton, this);
                failed.setObjectName(QStringLiteral("FailureMessage"));
                failed.addButton(tr("Cancel"), QMessageBox::RejectRole);
                failed.exec();
            }
        }
    }
    accept();
}
