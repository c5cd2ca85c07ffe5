#include "cORQ_DlgComponentSelection.h"

#include "cORQ_CompDialogParts.h"
#include "cORQ_Instance.h"
#include "cORQ_StyledControls.h"
#include "qMod_TreeComponents.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

zeph::cZEPH_Conduit* session()
{
    cORQ_Instance* instance = cORQ_Instance::Get();
    return instance ? instance->GetConduit() : nullptr;
}

const char* const kGeometryKey = "ComponentSelectionPosition";

} // namespace

cORQ_DlgComponentSelection::cORQ_DlgComponentSelection(const QString& itemPath, bool projectMode, QWidget* parent,
                                                       Qt::WindowFlags flags)
    : cORQ_DlgBase(parent, flags)
{
    setProperty("depth", 0);
    setMinimumSize(300, 400);
    RestoreWindowGeometry(QString::fromLatin1(kGeometryKey));
    SetDialogTitle(tr("Select components"));

    m_layout = new QVBoxLayout(this);
    m_tree = new qView_TreeComponentsTemplate(this);
    m_tree->setProperty("depth", 1);
    connect(m_tree, &qView_TreeComponentsTemplate::sigNoValidComponents, this,
            &cORQ_DlgComponentSelection::OnSigNoValidComponents);
    m_tree->Init(session(), itemPath, projectMode);
    m_tree->header()->hide();
    if (m_tree->GetComponentCount() > 0)
        m_layout->addWidget(m_tree);
    else
        m_tree->hide(); // outside the layout it would lie over the message

    auto* buttons = new QHBoxLayout;
    buttons->addItem(new QSpacerItem(10, 10, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto* ok = gORQ_MakeDialogButton(QStringLiteral("OK"), tr("OK"), this);
    ok->setDefault(true);
    auto* cancel = gORQ_MakeDialogButton(QStringLiteral("Cancel"), tr("Cancel"), this);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    m_layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &cORQ_DlgComponentSelection::accept);
    connect(cancel, &QPushButton::clicked, this, &cORQ_DlgComponentSelection::reject);

    installEventFilter(this);
}

cORQ_DlgComponentSelection::~cORQ_DlgComponentSelection()
{
    SaveWindowGeometry(QString::fromLatin1(kGeometryKey));
}

void cORQ_DlgComponentSelection::OnSigNoValidComponents()
{
    if (findChild<QLabel*>(QStringLiteral("NoValidComponents")))
        return;
    auto* label = new QLabel(tr("There are no valid components !"), this);
    label->setObjectName(QStringLiteral("NoValidComponents"));
    label->setProperty("depth", 1);
    label->setAlignment(Qt::AlignCenter);
    m_layout->addWidget(label);
}

bool cORQ_DlgComponentSelection::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
        if (isVisible())
            grabKeyboard();
        m_heldKeys.insert(static_cast<QKeyEvent*>(event)->key());
        if (m_heldKeys.contains(Qt::Key_Control) && m_heldKeys.contains(Qt::Key_A))
            m_tree->ToggleAllChecks();
        break;
    case QEvent::KeyRelease:
        m_heldKeys.remove(static_cast<QKeyEvent*>(event)->key());
        releaseKeyboard();
        break;
    case QEvent::WindowDeactivate:
        // Releases in another window never arrive here.
        m_heldKeys.clear();
        break;
    default:
        break;
    }
    return cORQ_DlgBase::eventFilter(watched, event);
}

void cORQ_DlgComponentSelection::accept()
{
    m_tree->Commit();
    cORQ_DlgBase::accept();
}

void cORQ_DlgComponentSelection::reject()
{
    m_tree->Rollback();
    cORQ_DlgBase::reject();
}
