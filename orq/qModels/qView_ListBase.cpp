#include "qView_ListBase.h"

#include "ORQ_Settings.h"
#include "qMod_ListBase.h"
#include "qMod_ListTemplatesComponents.h"

#include "ZEPH_Codes.h"

#include <QKeyEvent>
#include <QSettings>

#include <algorithm>

namespace {
constexpr int kUndefinedInt = static_cast<int>(0xFEDCDCEFu);
const char* const kModeList = "List";
const char* const kModeIcon = "Icon";
} // namespace

qView_ListBase::qView_ListBase(int depth, QWidget* parent) : QListView(parent), m_depth(depth)
{
    setProperty("depth", QString::number(depth));
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setUniformItemSizes(true);
    setResizeMode(QListView::Adjust);
}

qView_ListBase::~qView_ListBase()
{
    setModel(nullptr);
    if (m_ownsModel)
        delete m_model;
}

void qView_ListBase::SetSettingsSuffix(const QString& suffix)
{
    m_settingsSuffix = suffix;
    RestoreViewMode();
}

void qView_ListBase::RestoreViewMode()
{
    if (m_settingsSuffix.isEmpty())
        return;
    const QString mode = ORQ_Settings().value(GetSettingsKey(), kModeList).toString();
    setViewMode(mode == QLatin1String(kModeIcon) ? QListView::IconMode : QListView::ListMode);
}

void qView_ListBase::OnViewModeList()
{
    setViewMode(QListView::ListMode);
    if (!m_settingsSuffix.isEmpty())
        ORQ_Settings().setValue(GetSettingsKey(), kModeList);
}

void qView_ListBase::OnViewModeIcon()
{
    setViewMode(QListView::IconMode);
    if (!m_settingsSuffix.isEmpty())
        ORQ_Settings().setValue(GetSettingsKey(), kModeIcon);
}

void qView_ListBase::SetListModel(qMod_ListBase* model, bool owned)
{
    if (model == m_model)
        return;
    setModel(model);
    if (m_ownsModel)
        delete m_model;
    m_model = model;
    m_ownsModel = owned && model;
}

void qView_ListBase::Init(zeph::cZEPH_Conduit* session)
{
    qMod_ListBase* model = CreateModel();
    if (!model)
        return;
    model->Init(session, InterfaceName());
    SetListModel(model, true);
}

QString qView_ListBase::GetSelectedItemPath() const
{
    if (!m_model || !selectionModel())
        return QString();
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    return selected.isEmpty() ? QString() : m_model->GetItemPath(selected.last().row());
}

QList<int> qView_ListBase::GetSelectedRows() const
{
    QList<int> rows;
    if (!m_model || !selectionModel())
        return rows;
    for (const QModelIndex& index : selectionModel()->selectedIndexes())
        rows << index.row();
    return rows;
}

QString qView_ListBase::GetItemText(int row, int column) const
{
    return m_model ? m_model->GetItemText(row, column) : QString();
}

void qView_ListBase::SetFilterText(const QString& text)
{
    if (!m_model)
        return;
    m_model->SetFilterText(text);
    viewport()->update();
}

void qView_ListBase::SortList(int column, int order)
{
    if (m_model)
        m_model->Sort(column, order);
}

QList<QPair<QString, int>> qView_ListBase::GetSortEntries() const
{
    return m_model ? m_model->GetSortableColumns() : QList<QPair<QString, int>>();
}

QString qView_ListBase::CreateNewItem()
{
    return m_model ? m_model->CreateNewItem() : QString();
}

void qView_ListBase::FinishNewItem(const QString& handle, bool accepted)
{
    if (m_model)
        m_model->FinishNewItem(handle, accepted);
}

bool qView_ListBase::IsDeleteAllowed() const
{
    return m_model && m_model->IsDeleteAllowed(currentIndex().isValid() ? currentIndex().row() : 0);
}

bool qView_ListBase::IsDuplicateAllowed() const
{
    return m_model && m_model->IsDuplicateAllowed(currentIndex().isValid() ? currentIndex().row() : 0);
}

bool qView_ListBase::IsNewAllowed() const
{
    return m_model && m_model->IsNewAllowed();
}

int qView_ListBase::OnDeleteSelection()
{
    if (!m_model)
        return 0;
    // Paths first: rows shift as items go.
    QList<int> rows = GetSelectedRows();
    std::sort(rows.begin(), rows.end());
    QStringList paths;
    for (int row : rows)
        paths << m_model->GetItemPath(row);
    int result = 0;
    for (const QString& path : paths) {
        for (int row = 0; row < m_model->rowCount(); ++row) {
            if (m_model->GetItemPath(row) == path) {
                result |= m_model->DeleteItem(row);
                break;
            }
        }
    }
    return result;
}

void qView_ListBase::OnDuplicate()
{
    if (!m_model)
        return;
    const QList<int> rows = GetSelectedRows();
    if (!rows.isEmpty())
        m_model->DuplicateItem(rows.last());
}

void qView_ListBase::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Delete) {
        emit DeleteByKey();
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

void qView_ListBase::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected)
{
    QListView::selectionChanged(selected, deselected);
    emit SelectionChanged();
}

void qView_ListBase::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QListView::currentChanged(current, previous);
    emit CurrentChanged(current.isValid() ? current.row() : -1);
}

// --- the kinds --------------------------------------------------------------------------

qView_ListCameras::qView_ListCameras(int depth, QWidget* parent) : qView_ListBase(depth, parent)
{
    SetSettingsSuffix(QStringLiteral("Components_ListCameras"));
}
qMod_ListBase* qView_ListCameras::CreateModel()
{
    return new qMod_ListCameras;
}
QString qView_ListCameras::InterfaceName() const
{
    return QString::fromWCharArray(zeph::ZEPH_DI_CAMERA_CATALOG);
}

qView_ListScales::qView_ListScales(int depth, QWidget* parent) : qView_ListBase(depth, parent)
{
    SetSettingsSuffix(QStringLiteral("Components_ListScales"));
}
qMod_ListBase* qView_ListScales::CreateModel()
{
    return new qMod_ListScales;
}
QString qView_ListScales::InterfaceName() const
{
    return QString::fromWCharArray(zeph::ZEPH_DI_SCALE_CATALOG);
}

qView_ListReferences::qView_ListReferences(int depth, QWidget* parent) : qView_ListBase(depth, parent)
{
    SetSettingsSuffix(QStringLiteral("Components_ListReferences"));
}
qMod_ListBase* qView_ListReferences::CreateModel()
{
    return new qMod_ListReferences;
}
QString qView_ListReferences::InterfaceName() const
{
    return QString::fromWCharArray(zeph::ZEPH_DI_REFERENCE_CATALOG);
}
int qView_ListReferences::GetItemInt(int row, int column) const
{
    return m_model ? m_model->GetItemInt(row, column) : kUndefinedInt;
}

qView_ListAdapters::qView_ListAdapters(int depth, QWidget* parent) : qView_ListBase(depth, parent)
{
    SetSettingsSuffix(QStringLiteral("Components_ListAdapters"));
}
qMod_ListBase* qView_ListAdapters::CreateModel()
{
    return new qMod_ListAdapters;
}
QString qView_ListAdapters::InterfaceName() const
{
    return QString::fromWCharArray(zeph::ZEPH_DI_ADAPTER_CATALOG);
}
QString qView_ListAdapters::CreateAdapter(int kind)
{
    auto* model = static_cast<qMod_ListAdapters*>(m_model);
    return model ? model->CreateAdapter(kind) : QString();
}
int qView_ListAdapters::GetCurrentKind() const
{
    auto* model = static_cast<qMod_ListAdapters*>(m_model);
    return model ? model->GetCurrentKind() : kUndefinedInt;
}
bool qView_ListAdapters::Commit()
{
    return m_model ? m_model->Commit() : true;
}
void qView_ListAdapters::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    if (auto* model = static_cast<qMod_ListAdapters*>(m_model))
        model->SetCurrentRow(current.isValid() ? current.row() : -1);
    qView_ListBase::currentChanged(current, previous);
}

qView_ListTemplates::qView_ListTemplates(int depth, QWidget* parent) : qView_ListBase(depth, parent)
{
    SetSettingsSuffix(QStringLiteral("Components_ListTemplates"));
}
qMod_ListBase* qView_ListTemplates::CreateModel()
{
    return new qMod_ListTemplates;
}
QString qView_ListTemplates::InterfaceName() const
{
    return QString::fromWCharArray(zeph::ZEPH_DI_TEMPLATE_CATALOG);
}

qView_ListTemplatesComponents::qView_ListTemplatesComponents(int depth, QWidget* parent)
    : qView_ListBase(depth, parent)
{
    SetSettingsSuffix(QStringLiteral("Components_ListTemplatesComponents"));
}

void qView_ListTemplatesComponents::Init(zeph::cZEPH_Conduit* /*session*/)
{
    // The editor's model is bound by the editor.
}

void qView_ListTemplatesComponents::SetModel(qMod_ListTemplatesComponents* model)
{
    SetListModel(model, false);
}

qMod_ListTemplatesComponents* qView_ListTemplatesComponents::GetComponentsModel() const
{
    return static_cast<qMod_ListTemplatesComponents*>(m_model);
}

void qView_ListTemplatesComponents::SetProjectMode(bool projectMode)
{
    if (qMod_ListTemplatesComponents* model = GetComponentsModel()) {
        model->SetProjectMode(projectMode);
        model->SelectComponentsPage();
    }
}

QString qView_ListTemplatesComponents::GetItemText(int row, int column) const
{
    return GetComponentsModel() ? GetComponentsModel()->GetComponentText(row, column) : QString();
}

QString qView_ListTemplatesComponents::GetHandle(int row) const
{
    return GetComponentsModel() ? GetComponentsModel()->GetHandle(row) : QString();
}
QString qView_ListTemplatesComponents::GetHeader(int row) const
{
    return GetComponentsModel() ? GetComponentsModel()->GetHeader(row) : QString();
}
int qView_ListTemplatesComponents::GetKind(int row) const
{
    return GetComponentsModel() ? GetComponentsModel()->GetKind(row) : 0;
}
int qView_ListTemplatesComponents::GetAmount(int row) const
{
    return GetComponentsModel() ? GetComponentsModel()->GetAmount(row) : 0;
}
void qView_ListTemplatesComponents::SetAmount(int row, int amount)
{
    if (GetComponentsModel())
        GetComponentsModel()->SetAmount(row, amount);
}
void qView_ListTemplatesComponents::RemoveRows(const QList<int>& rows)
{
    if (GetComponentsModel())
        GetComponentsModel()->RemoveRows(rows);
}
