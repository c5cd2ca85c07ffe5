#include "qMod_ListTemplatesComponents.h"

#include "ORQ_ModFormat.h"
#include "ORQ_ModKernel.h"
#include "qORQ_BaseDI.h"

#include "ZEPH_Codes.h"

#include <QLocale>

#include <cfloat>

namespace {
constexpr int kSettingsRow = 0;
}

qMod_ListTemplatesComponents::qMod_ListTemplatesComponents(QObject* parent)
    : qMod_ListBase(QString::fromWCharArray(zeph::ZEPH_PAGE_TEMPLATE_COMPONENTS), parent)
{
}

qMod_ListTemplatesComponents::~qMod_ListTemplatesComponents()
{
    gORQ_PostIfOpen(m_di.get());
}

QString qMod_ListTemplatesComponents::ComponentsPage() const
{
    return m_projectMode ? QStringLiteral("Project_Components")
                         : QString::fromWCharArray(zeph::ZEPH_PAGE_TEMPLATE_COMPONENTS);
}

QString qMod_ListTemplatesComponents::DefaultPage() const
{
    return m_projectMode ? QStringLiteral("Project_Default") : QString::fromWCharArray(zeph::ZEPH_PAGE_TEMPLATE_DEFAULT);
}

QString qMod_ListTemplatesComponents::SettingsPage() const
{
    return m_projectMode ? QStringLiteral("Project_Settings")
                         : QString::fromWCharArray(zeph::ZEPH_PAGE_TEMPLATE_SETTINGS);
}

QString qMod_ListTemplatesComponents::BaseFilter() const
{
    return QStringLiteral("%1>0").arg(zeph::ZEPH_COL_COMP_AMOUNT);
}

void qMod_ListTemplatesComponents::PrepareListPage() const
{
    if (!m_di || m_di->GetPage() == m_page)
        return;
    // Selecting another page dropped the list's filter and order.
    auto* self = const_cast<qMod_ListTemplatesComponents*>(this);
    if (m_di->SelectPage(m_page) != zeph::ZEPH_OK)
        return;
    self->ApplyFilter();
    if (m_sortColumn >= 0)
        m_di->Sort(m_sortColumn, m_sortOrder);
}

int qMod_ListTemplatesComponents::InitForTemplate(zeph::cZEPH_Conduit* session, const QString& templateId)
{
    return Init(session, templateId, m_projectMode);
}

int qMod_ListTemplatesComponents::Init(zeph::cZEPH_Conduit* session, const QString& itemPath, bool projectMode)
{
    gORQ_PostIfOpen(m_di.get());
    m_projectMode = projectMode;
    m_page = ComponentsPage();
    // Interface names of templates are paths; longer ones do not exist.
    if (itemPath.size() >= 1024) {
        qMod_ListBase::Init(nullptr, QString());
        return 0;
    }
    if (qMod_ListBase::Init(session, itemPath) != 0)
        return 0;
    beginResetModel();
    m_di->BeginEdit();
    m_di->ExecCommand(zeph::ZEPH_CMD_FILL);
    ApplyFilter();
    LoadRowCount();
    endResetModel();
    return 0;
}

int qMod_ListTemplatesComponents::CountInUse(int kind)
{
    if (!m_di)
        return -1;
    gORQ_PostIfOpen(m_di.get());
    cORQ_DILockScope lock(m_di.get(), false);
    if (!lock.IsLocked())
        return -1;
    int count = -1;
    if (m_di->SelectPage(m_page) == zeph::ZEPH_OK &&
        m_di->SetFilter(QStringLiteral("2=%1 ids_and 3>0").arg(kind), zeph::ZEPH_FILTER_EXACT) == zeph::ZEPH_OK)
        count = gORQ_RowCount(m_di.get());
    ApplyFilter();
    return count;
}

int qMod_ListTemplatesComponents::GetScaleCount()
{
    const QString shown = m_di ? m_di->GetPage() : QString();
    const int count = CountInUse(zeph::ZEPH_KIND_SCALE);
    if (m_di && !shown.isEmpty() && shown != m_page)
        m_di->SelectPage(shown);
    return count;
}

int qMod_ListTemplatesComponents::CheckTemplate()
{
    const int cameras = CountInUse(zeph::ZEPH_KIND_CAMERA);
    const int references = CountInUse(zeph::ZEPH_KIND_REFERENCE);
    return cameras > 0 && references > 0 ? 0 : 1;
}

void qMod_ListTemplatesComponents::ShowForEdit(const QString& page)
{
    if (!m_di)
        return;
    gORQ_PostIfOpen(m_di.get());
    m_di->SelectPage(page);
    m_di->MarkPagesStale();
    m_di->BeginEdit();
}

void qMod_ListTemplatesComponents::SelectComponentsPage()
{
    beginResetModel();
    PrepareListPage();
    LoadRowCount();
    endResetModel();
}

void qMod_ListTemplatesComponents::SelectDefaultPage()
{
    ShowForEdit(DefaultPage());
}

void qMod_ListTemplatesComponents::SelectSettingsPage()
{
    ShowForEdit(SettingsPage());
}

void qMod_ListTemplatesComponents::BeginSettingsEdit()
{
    ShowForEdit(SettingsPage());
}

void qMod_ListTemplatesComponents::CommitSettings()
{
    if (!m_di)
        return;
    gORQ_PostIfOpen(m_di.get());
    if (m_di->GetLockMode() != 0 && !m_di->IsCommandAllowed(zeph::ZEPH_CMD_COMMIT))
        m_di->UnLock();
}

int qMod_ListTemplatesComponents::ComponentInt(int row, int column)
{
    PrepareListPage();
    sORQ_DataValue v;
    gORQ_ReadCell(m_di.get(), row, column, &v);
    return v.ToInt();
}

QString qMod_ListTemplatesComponents::GetComponentText(int row, int column)
{
    PrepareListPage();
    return GetItemText(row, column);
}

QString qMod_ListTemplatesComponents::GetHandle(int row)
{
    return GetItemPath(row);
}

QString qMod_ListTemplatesComponents::GetHeader(int row)
{
    PrepareListPage();
    sORQ_DataValue v;
    gORQ_ReadCell(m_di.get(), row, zeph::ZEPH_COL_COMP_HEADER, &v);
    return v.ToString();
}

int qMod_ListTemplatesComponents::GetKind(int row)
{
    return ComponentInt(row, zeph::ZEPH_COL_COMP_KIND);
}

int qMod_ListTemplatesComponents::GetAmount(int row)
{
    return ComponentInt(row, zeph::ZEPH_COL_COMP_AMOUNT);
}

int qMod_ListTemplatesComponents::SetAmount(int row, int amount)
{
    if (!m_di)
        return 1;
    PrepareListPage();
    if (row < 0 || row >= m_rows)
        return zeph::ZEPH_E_NO_ROW;
    // Writing may take the row out of the filter: the list is read again.
    beginResetModel();
    const int r = gORQ_WriteCell(m_di.get(), row, zeph::ZEPH_COL_COMP_AMOUNT, sORQ_DataValue::Int(amount));
    LoadRowCount();
    endResetModel();
    return r;
}

int qMod_ListTemplatesComponents::RemoveRows(const QList<int>& rows)
{
    if (!m_di)
        return 1;
    PrepareListPage();
    // Handles first: rows move while amounts change under the filter.
    QStringList handles;
    for (int row : rows)
        if (row >= 0 && row < m_rows)
            handles << GetHandle(row);
    beginResetModel();
    int result = 0;
    m_di->ClearFilter();
    const int all = gORQ_RowCount(m_di.get());
    for (int row = 0; row < all; ++row) {
        sORQ_DataValue handle;
        gORQ_ReadCell(m_di.get(), row, zeph::ZEPH_COL_COMP_HANDLE, &handle);
        if (handles.contains(handle.ToString())) {
            const int r = gORQ_WriteCell(m_di.get(), row, zeph::ZEPH_COL_COMP_AMOUNT, sORQ_DataValue::Int(0));
            if (r != zeph::ZEPH_OK)
                result = r;
        }
    }
    ApplyFilter();
    LoadRowCount();
    endResetModel();
    return result;
}

sORQ_DataValue qMod_ListTemplatesComponents::ReadSetting(int column)
{
    sORQ_DataValue v;
    if (m_di && m_di->SelectPage(SettingsPage()) == zeph::ZEPH_OK)
        gORQ_ReadCell(m_di.get(), kSettingsRow, column, &v);
    return v;
}

int qMod_ListTemplatesComponents::WriteSetting(int column, const sORQ_DataValue& value)
{
    if (!m_di)
        return 1;
    const int r = m_di->SelectPage(SettingsPage());
    return r != zeph::ZEPH_OK ? r : gORQ_WriteCell(m_di.get(), kSettingsRow, column, value);
}

bool qMod_ListTemplatesComponents::GetSettingBool(int column)
{
    return ReadSetting(column).ToBool();
}

double qMod_ListTemplatesComponents::GetSettingDouble(int column)
{
    return ReadSetting(column).ToDouble();
}

QString qMod_ListTemplatesComponents::GetSettingDoubleText(int column, int decimals)
{
    const double value = GetSettingDouble(column);
    if (value == DBL_MAX)
        return QString();
    if (decimals == ORQ_MOD_DEFAULT_DECIMALS)
        decimals = 3;
    if (QLocale::system().language() == QLocale::German) {
        QLocale german(QLocale::German, QLocale::Germany);
        german.setNumberOptions(QLocale::OmitGroupSeparator);
        return german.toString(value, 'f', qBound(0, decimals, 17));
    }
    return gORQ_FormatDouble(value, decimals, false);
}

QString qMod_ListTemplatesComponents::GetSettingIntText(int column)
{
    const int value = ReadSetting(column).ToInt();
    return value == sORQ_DataValue::kUndefinedInt || !m_di ? QString() : QString::number(value);
}

QString qMod_ListTemplatesComponents::GetSettingMilliText(int column, int decimals)
{
    QString unit;
    return gORQ_FormatMilliValue(GetSettingDouble(column), &unit, decimals);
}

QStringList qMod_ListTemplatesComponents::GetSettingChoices(int column)
{
    return m_di ? m_di->GetColumnChoices(column) : QStringList();
}

QStringList qMod_ListTemplatesComponents::GetBitCodeChoices()
{
    return GetSettingChoices(8);
}

int qMod_ListTemplatesComponents::SetSettingBool(int column, bool value)
{
    return WriteSetting(column, sORQ_DataValue::Flag(value));
}

int qMod_ListTemplatesComponents::SetSettingDouble(int column, double value)
{
    return WriteSetting(column, sORQ_DataValue::Double(value));
}

int qMod_ListTemplatesComponents::SetSettingDoubleText(int column, const QString& text)
{
    return WriteSetting(column, sORQ_DataValue::Double(gORQ_ParseLocaleDouble(text)));
}

int qMod_ListTemplatesComponents::SetSettingIntText(int column, const QString& text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return WriteSetting(column, sORQ_DataValue::Int(ok ? value : 0));
}
