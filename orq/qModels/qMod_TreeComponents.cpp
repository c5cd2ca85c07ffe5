#include "qMod_TreeComponents.h"

#include "ORQ_ModKernel.h"
#include "qORQ_BaseDI.h"

#include "ZEPH_Codes.h"

#include <QHeaderView>

#include <algorithm>

namespace {

// Adapters of every variant share one group.
int GroupKind(int kind)
{
    return kind >= zeph::ZEPH_KIND_ADAPTER_MULTI && kind <= zeph::ZEPH_KIND_ADAPTER_TWO_ALT ? zeph::ZEPH_KIND_ADAPTER_MULTI
                                                                                          : kind;
}

QString GroupText(int kind)
{
    switch (kind) {
    case zeph::ZEPH_KIND_REFERENCE: return qMod_TreeBase::tr("References");
    case zeph::ZEPH_KIND_CAMERA: return qMod_TreeBase::tr("Cameras");
    case zeph::ZEPH_KIND_SCALE: return qMod_TreeBase::tr("Scales");
    case zeph::ZEPH_KIND_ADAPTER_MULTI: return qMod_TreeBase::tr("Adapters");
    case zeph::ZEPH_KIND_ADAPTER_GROUP: return qMod_TreeBase::tr("Adapter groups");
    case zeph::ZEPH_KIND_TEMPLATE: return qMod_TreeBase::tr("Templates");
    default: return qMod_TreeBase::tr("Components");
    }
}

} // namespace

qMod_TreeBase::qMod_TreeBase(QObject* parent) : QStandardItemModel(parent)
{
    setColumnCount(1);
}

qMod_TreeBase::~qMod_TreeBase() = default;

QStandardItem* qMod_TreeBase::GroupOf(int kind)
{
    const int group = GroupKind(kind);
    for (int row = 0; row < rowCount(); ++row) {
        QStandardItem* item = this->item(row);
        if (item->data(KindRole).toInt() == group)
            return item;
    }
    auto* item = new QStandardItem(GroupText(group));
    item->setData(group, KindRole);
    item->setEditable(false);
    item->setSelectable(false);
    appendRow(item);
    return item;
}

QStandardItem* qMod_TreeBase::AddComponent(int kind, const QString& handle, const QString& name, int amount)
{
    auto* item = new QStandardItem(name);
    item->setEditable(false);
    item->setCheckable(true);
    item->setCheckState(amount > 0 ? Qt::Checked : Qt::Unchecked);
    item->setData(handle, HandleRole);
    item->setData(kind, KindRole);
    item->setData(amount, AmountRole);
    GroupOf(kind)->appendRow(item);
    return item;
}

int qMod_TreeBase::GetComponentCount() const
{
    int count = 0;
    for (int row = 0; row < rowCount(); ++row)
        count += item(row)->rowCount();
    return count;
}

void qMod_TreeBase::ToggleAllChecks()
{
    bool allChecked = true;
    for (int row = 0; row < rowCount() && allChecked; ++row)
        for (int c = 0; c < item(row)->rowCount() && allChecked; ++c)
            allChecked = item(row)->child(c)->checkState() == Qt::Checked;
    for (int row = 0; row < rowCount(); ++row)
        for (int c = 0; c < item(row)->rowCount(); ++c)
            item(row)->child(c)->setCheckState(allChecked ? Qt::Unchecked : Qt::Checked);
}

// --- template components --------------------------------------------------------------------

qMod_TreeComponentsTemplate::qMod_TreeComponentsTemplate(QObject* parent) : qMod_TreeBase(parent) {}

qMod_TreeComponentsTemplate::~qMod_TreeComponentsTemplate() = default;

int qMod_TreeComponentsTemplate::Init(zeph::cZEPH_Conduit* session, const QString& itemPath, bool projectMode)
{
    m_projectMode = projectMode;
    m_di = qORQ_BaseDI::Create(session, itemPath);
    const QString page =
        projectMode ? QStringLiteral("Project_Components") : QString::fromWCharArray(zeph::ZEPH_PAGE_TEMPLATE_COMPONENTS);
    if (m_di && (m_di->SelectPage(page) != zeph::ZEPH_OK || m_di->ExecCommand(zeph::ZEPH_CMD_FILL) != zeph::ZEPH_OK))
        m_di.reset();
    Load();
    return GetComponentCount();
}

void qMod_TreeComponentsTemplate::Load()
{
    clear();
    setColumnCount(1);
    setHorizontalHeaderLabels({tr("Components")});
    if (!m_di)
        return;
    m_di->ClearFilter();
    const int rows = gORQ_RowCount(m_di.get());
    for (int row = 0; row < rows; ++row) {
        sORQ_DataValue handle, name, kind, amount;
        gORQ_ReadCell(m_di.get(), row, zeph::ZEPH_COL_COMP_HANDLE, &handle);
        gORQ_ReadCell(m_di.get(), row, zeph::ZEPH_COL_COMP_HEADER, &name);
        gORQ_ReadCell(m_di.get(), row, zeph::ZEPH_COL_COMP_KIND, &kind);
        gORQ_ReadCell(m_di.get(), row, zeph::ZEPH_COL_COMP_AMOUNT, &amount);
        if (handle.ToString().isEmpty())
            continue;
        const int used = amount.ToInt() == int(0xFEDCDCEFu) ? 0 : amount.ToInt();
        AddComponent(kind.ToInt(), handle.ToString(), name.ToString(), used);
    }
}

bool qMod_TreeComponentsTemplate::Commit()
{
    if (!m_di)
        return true;
    const int rows = gORQ_RowCount(m_di.get());
    bool ok = true;
    for (int g = 0; g < rowCount(); ++g) {
        for (int c = 0; c < item(g)->rowCount(); ++c) {
            QStandardItem* component = item(g)->child(c);
            const QString handle = component->data(HandleRole).toString();
            const int amount = component->checkState() == Qt::Checked
                                   ? std::max(1, component->data(AmountRole).toInt())
                                   : 0;
            for (int row = 0; row < rows; ++row) {
                sORQ_DataValue v;
                gORQ_ReadCell(m_di.get(), row, zeph::ZEPH_COL_COMP_HANDLE, &v);
                if (v.ToString() != handle)
                    continue;
                ok = gORQ_WriteCell(m_di.get(), row, zeph::ZEPH_COL_COMP_AMOUNT, sORQ_DataValue::Int(amount)) ==
                         zeph::ZEPH_OK &&
                     ok;
                component->setData(amount, AmountRole);
                break;
            }
        }
    }
    return gORQ_PostIfOpen(m_di.get()) && ok;
}

bool qMod_TreeComponentsTemplate::Rollback()
{
    const bool ok = gORQ_RollbackIfOpen(m_di.get());
    if (m_di)
        m_di->MarkPagesStale();
    Load();
    return ok;
}

// --- views ------------------------------------------------------------------------------------

qView_TreeBase::qView_TreeBase(QWidget* parent) : QTreeView(parent)
{
    setHeaderHidden(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
}

void qView_TreeBase::SetTreeModel(qMod_TreeBase* model)
{
    m_model = model;
    setModel(model);
    expandAll();
}

bool qView_TreeBase::Commit()
{
    return m_model ? m_model->Commit() : true;
}

bool qView_TreeBase::Rollback()
{
    const bool ok = m_model ? m_model->Rollback() : true;
    expandAll();
    return ok;
}

int qView_TreeBase::GetComponentCount() const
{
    return m_model ? m_model->GetComponentCount() : 0;
}

void qView_TreeBase::ToggleAllChecks()
{
    if (m_model)
        m_model->ToggleAllChecks();
}

qView_TreeComponentsTemplate::qView_TreeComponentsTemplate(QWidget* parent) : qView_TreeBase(parent) {}

int qView_TreeComponentsTemplate::Init(zeph::cZEPH_Conduit* session, const QString& itemPath, bool projectMode)
{
    auto* model = new qMod_TreeComponentsTemplate(this);
    const int count = model->Init(session, itemPath, projectMode);
    qMod_TreeBase* old = m_model;
    SetTreeModel(model);
    delete old;
    if (count == 0)
        emit sigNoValidComponents();
    return count;
}
