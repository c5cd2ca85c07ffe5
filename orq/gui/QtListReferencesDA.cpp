#include "QtListReferencesDA.h"

#include "ORQ_DemoSupport.h"
#include "ORQ_Log.h"
#include "qView_ListBase.h"

#include "ZEPH_Kernel.h"

#include <QPushButton>

namespace {
ORQ_LOGGER("velmar.ORQ.ListReferencesDA")

// Marks a session the dialog was only lent.
char lentSession;
} // namespace

QtListReferencesDA::QtListReferencesDA(QWidget* parent) : QDialog(parent)
{
    BuildLayout();
}

QtListReferencesDA::QtListReferencesDA(QWidget* parent, zeph::cZEPH_Conduit* session)
    : QtListReferencesDA(parent, session, &lentSession)
{
}

QtListReferencesDA::QtListReferencesDA(QWidget* parent, zeph::cZEPH_Conduit* session, void* notOwned)
    : QDialog(parent), pSession(session), pSessionNotOwned(notOwned)
{
    BuildLayout();
}

QtListReferencesDA::~QtListReferencesDA()
{
    // The list's model follows the session's events: it goes before the session.
    delete pList;
    pList = nullptr;
    if (!pSessionNotOwned)
        delete pSession;
    pSession = nullptr;
}

void QtListReferencesDA::BuildLayout()
{
    pList = new qView_ListScales(0);
    pList->Init(pSession);
    auto* deleteButton = new QPushButton(tr("Delete"));
    ORQ_DemoSupport::BuildLayout(this, pList, {deleteButton});

    connect(pList, &QAbstractItemView::clicked, this, &QtListReferencesDA::OnClickList);
    connect(deleteButton, &QPushButton::clicked, this, &QtListReferencesDA::OnImExport);
}

void QtListReferencesDA::OnClickList(QModelIndex /*index*/)
{
    ORQ_LOG_DEBUG("QtListReferencesDA::OnClickList(QModelIndex &index)");
}

void QtListReferencesDA::OnImExport()
{
    ORQ_LOG_DEBUG("QtListReferencesDA::OnImExport(QModelIndex &index)");
}
