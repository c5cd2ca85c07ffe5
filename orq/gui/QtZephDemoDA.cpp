#include "QtZephDemoDA.h"

#include "ORQ_DemoSupport.h"
#include "ORQ_Log.h"
#include "QtModelDemo.h"

#include "ZEPH_Kernel.h"

#include <QHeaderView>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QTableView>

#include <memory>
#include <string>

namespace {
ORQ_LOGGER("velmar.ORQ.ZephDemoDA")

// A session of the demo's own: logged in as the library, the demo module
// started, and the developer's point file imported into a point cloud.
zeph::cZEPH_Conduit* StartDemoSession()
{
    zeph::hZEPH_Session handle = nullptr;
    int result = zeph::gZEPH_StartConduit(ORQ_DemoSupport::kRegistryKey, &handle);
    if (result != zeph::ZEPH_OK || !handle) {
        ORQ_LOG_WARN("QtZephDemoDA(parent): the kernel session could not be started (" << result << ")");
        return nullptr;
    }
    auto* session = new zeph::cZEPH_Conduit(handle);
    result = ORQ_DemoSupport::Login(session);
    if (result != zeph::ZEPH_OK)
        ORQ_LOG_WARN("QtZephDemoDA(parent): the kernel refused the login (" << result << ")");
    const std::wstring module = ORQ_DemoSupport::ModulePath().toStdWString();
    session->LoadLibraryW(module.c_str());
    session->StartModule(zeph::ZEPH_MODULE_DEMO_EL);

    zeph::hZEPH_Interface factoryHandle = nullptr;
    if (session->CreateFI(zeph::ZEPH_FI_POINTCLOUD, &factoryHandle) == zeph::ZEPH_OK && factoryHandle) {
        zeph::cZEPH_FactoryInterface factory(factoryHandle);
        unsigned factories = 0;
        zeph::gZEPH_FactoryInterface_GetFactoryCnt(factoryHandle, &factories);
        zeph::gZEPH_FactoryInterface_SelectFactory(factoryHandle, 0);
        const std::wstring file = ORQ_DemoSupport::PointFile().toStdWString();
        const std::wstring cloud = ORQ_DemoSupport::PointCloudName().toStdWString();
        const zeph::sZEPH_Value fileValue = zeph::sZEPH_Value::String(file.c_str());
        const zeph::sZEPH_Value cloudValue = zeph::sZEPH_Value::String(cloud.c_str());
        zeph::gZEPH_FactoryInterface_SetFactoryData(factoryHandle, 1, &fileValue);
        zeph::gZEPH_FactoryInterface_SetFactoryData(factoryHandle, 0, &cloudValue);
        result = zeph::gZEPH_FactoryInterface_RunFactory(factoryHandle);
        if (result != zeph::ZEPH_OK)
            ORQ_LOG_DEBUG("QtZephDemoDA(parent): the point cloud import did not run (" << result << ")");
    }
    return session;
}
} // namespace

QtZephDemoDA::QtZephDemoDA(QWidget* parent) : QDialog(parent)
{
    pSession = StartDemoSession();
    BuildLayout();
}

QtZephDemoDA::QtZephDemoDA(QWidget* parent, zeph::cZEPH_Conduit* session, void* notOwned)
    : QDialog(parent), pSession(session), pSessionNotOwned(notOwned)
{
    BuildLayout();
    if (pSession) {
        const int result = pSession->SetEventCB(zeph::ZEPH_CLASS_INSTANCE, &QtZephDemoDA::OnSessionEvent, this);
        bSessionCallback = result == zeph::ZEPH_OK;
        if (!bSessionCallback)
            ORQ_LOG_WARN("QtZephDemoDA(parent, session, notOwned): no session events (" << result << ")");
    }
}

QtZephDemoDA::~QtZephDemoDA()
{
    // After this the kernel calls back no more; a hand-over still queued to
    // this object is dropped with it.
    if (bSessionCallback)
        pSession->RemoveEventCB(zeph::ZEPH_CLASS_INSTANCE, &QtZephDemoDA::OnSessionEvent, this);
    // The model's interface belongs to the session: it goes first.
    pTable->setModel(nullptr);
    delete pModel;
    pModel = nullptr;
    if (!pSessionNotOwned)
        delete pSession;
    pSession = nullptr;
}

void QtZephDemoDA::BuildLayout()
{
    pTable = new QTableView;
    pTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    pEditButton = new QPushButton(tr("Edit"));
    pCommitButton = new QPushButton(tr("Commit"));
    pRollbackButton = new QPushButton(tr("Rollback"));
    pCommitButton->setEnabled(false);
    pRollbackButton->setEnabled(false);
    ORQ_DemoSupport::BuildLayout(this, pTable, {pEditButton, pCommitButton, pRollbackButton});

    connect(pEditButton, &QPushButton::clicked, this, &QtZephDemoDA::OnClickEdit);
    connect(pCommitButton, &QPushButton::clicked, this, &QtZephDemoDA::OnClickCommit);
    connect(pRollbackButton, &QPushButton::clicked, this, &QtZephDemoDA::OnClickRollback);
}

void QtZephDemoDA::SetModel(QtModelDemo* model)
{
    if (model == pModel)
        return;
    pTable->setModel(model);
    delete pModel;
    pModel = model;
}

int QtZephDemoDA::OnSessionEvent(const zeph::sZEPH_Event* /*event*/, void* user)
{
    auto* dialog = static_cast<QtZephDemoDA*>(user);
    QMetaObject::invokeMethod(dialog, [dialog] { dialog->ShowModel(); }, Qt::QueuedConnection);
    return 0;
}

void QtZephDemoDA::ShowModel()
{
    pTable->setModel(pModel);
    pTable->viewport()->update();
}

void QtZephDemoDA::OnClickEdit()
{
    ORQ_LOG_DEBUG("QtZephDemoDA::OnClickEdit()");
    if (pModel)
        pModel->BeginEdit();
    bEditing = true;
    pEditButton->setEnabled(false);
    pCommitButton->setEnabled(true);
    pRollbackButton->setEnabled(true);
}

void QtZephDemoDA::OnClickCommit()
{
    ORQ_LOG_DEBUG("QtZephDemoDA::OnClickCommit()");
    if (pModel)
        pModel->CommitEdit();
    bEditing = false;
    pEditButton->setEnabled(true);
    pCommitButton->setEnabled(false);
    pRollbackButton->setEnabled(false);
}

void QtZephDemoDA::OnClickRollback()
{
    ORQ_LOG_DEBUG("QtZephDemoDA::OnClickRollback()");
    if (pModel)
        pModel->RollbackEdit();
    bEditing = false;
    pEditButton->setEnabled(true);
    pCommitButton->setEnabled(false);
    pRollbackButton->setEnabled(false);
}

void QtZephDemoDA::UpdateButtons()
{
    pEditButton->setEnabled(!bEditing);
    pCommitButton->setEnabled(bEditing);
    pRollbackButton->setEnabled(bEditing);
}

void QtZephDemoDA::done(int r)
{
    ORQ_LOG_DEBUG("cAQtZephDemoDA::done(int r)");
    QDialog::done(r);
}
