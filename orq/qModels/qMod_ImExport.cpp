#include "qMod_ImExport.h"

#include "ORQ_Log.h"
#include "ORQ_ModKernel.h"
#include "qORQ_BaseDI.h"
#include "qORQ_BaseFI.h"

#include "ZEPH_Codes.h"

#include <string>

namespace {

ORQ_LOGGER("velmar.ORQ.Mod.qMod_ImExport")

// Entries of a component file are "kind|handle|name".
bool SplitEntry(const QString& entry, int* kind, QString* handle, QString* name)
{
    const QStringList parts = entry.split(QLatin1Char('|'));
    if (parts.size() < 3)
        return false;
    bool ok = false;
    *kind = parts[0].toInt(&ok);
    *handle = parts[1];
    *name = parts.mid(2).join(QLatin1Char('|'));
    return ok && !handle->isEmpty();
}

// Factories offer the slots beyond format and file only where they list
// entries; without them the whole file or item is their subject.
bool HasSlot(qORQ_BaseFI* fi, unsigned slot)
{
    unsigned count = 0;
    return fi && fi->GetFactoryDataCount(&count) == zeph::ZEPH_OK && slot < count;
}

int SetOptionalSlot(qORQ_BaseFI* fi, unsigned slot, const sORQ_DataValue& value)
{
    return HasSlot(fi, slot) ? fi->SetFactoryData(slot, value) : int(zeph::ZEPH_OK);
}

QStringList OfferedEntries(qORQ_BaseFI* fi)
{
    sORQ_DataValue v;
    if (!HasSlot(fi, eORQ_FactorySlot_Entries) || fi->GetFactoryData(eORQ_FactorySlot_Entries, &v) != zeph::ZEPH_OK)
        return QStringList();
    return v.iType == sORQ_DataValue::eStringList ? v.lsValues : QStringList();
}

// Runs the factory when its settings were taken (r 0). The dialogs say only
// that the import or export failed: the log the user reads names the file
// and why, in the reader's words (the line and what is wrong there) where
// the kernel gives them.
int ImExportRunLogged(int r, qORQ_BaseFI* fi, bool import, const QString& file)
{
    if (r == zeph::ZEPH_OK)
        r = fi->Run();
    if (r == zeph::ZEPH_OK)
        return r;
    sORQ_DataValue reason;
    const QString read = fi->GetFactoryData(eORQ_FactorySlot_Entries, &reason) == zeph::ZEPH_OK &&
                                 reason.iType == sORQ_DataValue::eString
                             ? reason.sValue
                             : QString();
    const std::string why = read.isEmpty() ? "the kernel's answer " + std::to_string(r) : read.toStdString();
    ORQ_LOG_WARN((import ? "Import: " : "Export: ")
                 << file.toStdString() << (import ? " was not imported (" : " was not written (") << why << ")");
    return r;
}

} // namespace

// --- list ---------------------------------------------------------------------------------

qMod_ListImExport::qMod_ListImExport(QObject* parent) : QAbstractListModel(parent) {}

qMod_ListImExport::~qMod_ListImExport() = default;

int qMod_ListImExport::Init(zeph::cZEPH_Conduit* session, const QString& factoryInterface, const QString& itemPath,
                            const QString& file, int format, int sourceMode)
{
    beginResetModel();
    m_entries.clear();
    m_checked.clear();
    m_import = format < 2;
    m_fi = qORQ_BaseFI::Create(session, factoryInterface);
    int r = m_fi ? zeph::ZEPH_OK : 1;
    if (r == zeph::ZEPH_OK)
        r = m_fi->SetSourceData(0, sORQ_DataValue::Int(m_import ? 1 : 2));
    if (r == zeph::ZEPH_OK && !itemPath.isEmpty())
        r = m_fi->SetSourceData(1, sORQ_DataValue::String(itemPath));
    if (r == zeph::ZEPH_OK)
        r = m_fi->SelectFactory(0);
    if (r == zeph::ZEPH_OK)
        r = m_fi->SetFactoryData(eORQ_FactorySlot_Format, sORQ_DataValue::Int(format));
    if (r == zeph::ZEPH_OK && sourceMode <= 1)
        r = m_fi->SetFactoryData(eORQ_FactorySlot_File, sORQ_DataValue::String(file));
    if (r == zeph::ZEPH_OK) {
        m_entries = OfferedEntries(m_fi.get());
        for (int i = 0; i < m_entries.size(); ++i)
            m_checked << true;
    } else {
        m_fi.reset();
    }
    endResetModel();
    return r;
}

QStringList qMod_ListImExport::GetCheckedEntries() const
{
    QStringList checked;
    for (int i = 0; i < m_entries.size(); ++i)
        if (m_checked[i])
            checked << m_entries[i];
    return checked;
}

int qMod_ListImExport::RunImExport(int sourceMode, const QString& file)
{
    if (!m_fi)
        return 1;
    int r = zeph::ZEPH_OK;
    if (sourceMode > 1 || !file.isEmpty())
        r = m_fi->SetFactoryData(eORQ_FactorySlot_File, sORQ_DataValue::String(file));
    if (r == zeph::ZEPH_OK && !m_entries.isEmpty())
        r = SetOptionalSlot(m_fi.get(), eORQ_FactorySlot_Chosen, sORQ_DataValue::StringList(GetCheckedEntries()));
    return ImExportRunLogged(r, m_fi.get(), m_import, file);
}

int qMod_ListImExport::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_entries.size();
}

QVariant qMod_ListImExport::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_entries.size())
        return QVariant();
    if (role == Qt::DisplayRole)
        return m_entries[index.row()];
    if (role == Qt::CheckStateRole)
        return m_checked[index.row()] ? Qt::Checked : Qt::Unchecked;
    return QVariant();
}

bool qMod_ListImExport::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.row() >= m_entries.size() || role != Qt::CheckStateRole)
        return false;
    m_checked[index.row()] = value.toInt() == Qt::Checked;
    emit dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}

Qt::ItemFlags qMod_ListImExport::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
}

qView_ListImExport::qView_ListImExport(QWidget* parent) : QListView(parent) {}

int qView_ListImExport::Init(zeph::cZEPH_Conduit* session, const QString& factoryInterface, const QString& itemPath,
                             const QString& file, int format, int sourceMode)
{
    if (!m_model) {
        m_model = new qMod_ListImExport(this);
        setModel(m_model);
    }
    return m_model->Init(session, factoryInterface, itemPath, file, format, sourceMode);
}

int qView_ListImExport::RunImExport(int sourceMode, const QString& file)
{
    return m_model ? m_model->RunImExport(sourceMode, file) : 1;
}

// --- component tree -------------------------------------------------------------------------

qMod_TreeComponents::qMod_TreeComponents(QObject* parent) : qMod_TreeBase(parent) {}

qMod_TreeComponents::~qMod_TreeComponents() = default;

std::unique_ptr<qORQ_BaseFI> qMod_TreeComponents::OpenFactory(bool import, const QString& file, bool oldTemplateFormat)
{
    std::unique_ptr<qORQ_BaseFI> fi = qORQ_BaseFI::Create(m_session, QString::fromWCharArray(zeph::ZEPH_FI_TEMPLATE));
    if (!fi)
        return nullptr;
    int r = fi->SetSourceData(0, sORQ_DataValue::Int(import ? 1 : 2));
    if (r == zeph::ZEPH_OK)
        r = fi->SelectFactory(0);
    if (r == zeph::ZEPH_OK)
        r = fi->SetFactoryData(eORQ_FactorySlot_Format, sORQ_DataValue::Int(oldTemplateFormat ? 1 : 0));
    if (r == zeph::ZEPH_OK)
        r = fi->SetFactoryData(eORQ_FactorySlot_File, sORQ_DataValue::String(file));
    if (r == zeph::ZEPH_OK)
        r = SetOptionalSlot(fi.get(), eORQ_FactorySlot_OldFormat, sORQ_DataValue::Flag(oldTemplateFormat));
    return r == zeph::ZEPH_OK ? std::move(fi) : nullptr;
}

void qMod_TreeComponents::ListCatalogue()
{
    static const struct {
        const wchar_t* iface;
        const wchar_t* page;
    } catalogues[] = {
        {zeph::ZEPH_DI_CAMERA_CATALOG, zeph::ZEPH_PAGE_CAMERA_CATALOG},
        {zeph::ZEPH_DI_REFERENCE_CATALOG, zeph::ZEPH_PAGE_REFERENCE_CATALOG},
        {zeph::ZEPH_DI_SCALE_CATALOG, zeph::ZEPH_PAGE_SCALE_CATALOG},
        {zeph::ZEPH_DI_ADAPTER_CATALOG, zeph::ZEPH_PAGE_ADAPTER_CATALOG},
        {zeph::ZEPH_DI_TEMPLATE_CATALOG, zeph::ZEPH_PAGE_TEMPLATE_CATALOG},
    };
    for (const auto& catalogue : catalogues) {
        std::unique_ptr<qORQ_BaseDI> di = qORQ_BaseDI::Create(m_session, QString::fromWCharArray(catalogue.iface));
        if (!di || di->SelectPage(QString::fromWCharArray(catalogue.page)) != zeph::ZEPH_OK)
            continue;
        const int rows = gORQ_RowCount(di.get());
        for (int row = 0; row < rows; ++row) {
            sORQ_DataValue name, path, kind;
            gORQ_ReadCell(di.get(), row, zeph::ZEPH_COL_CAT_NAME, &name);
            gORQ_ReadCell(di.get(), row, zeph::ZEPH_COL_CAT_PATH, &path);
            gORQ_ReadCell(di.get(), row, zeph::ZEPH_COL_CAT_KIND, &kind);
            AddComponent(kind.ToInt(), path.ToString(), name.ToString(), 1);
        }
    }
}

int qMod_TreeComponents::Init(zeph::cZEPH_Conduit* session, bool import, const QString& file, bool oldTemplateFormat)
{
    m_session = session;
    clear();
    setColumnCount(1);
    if (!session)
        return 0;
    if (!import) {
        ListCatalogue();
        return GetComponentCount();
    }
    std::unique_ptr<qORQ_BaseFI> fi = OpenFactory(true, file, oldTemplateFormat);
    for (const QString& entry : OfferedEntries(fi.get())) {
        int kind = 0;
        QString handle, name;
        if (SplitEntry(entry, &kind, &handle, &name))
            AddComponent(kind, handle, name, 1);
    }
    return GetComponentCount();
}

int qMod_TreeComponents::RunImExport(bool import, const QString& file, bool overwrite, bool oldTemplateFormat)
{
    if (file.isEmpty())
        return 1;
    std::unique_ptr<qORQ_BaseFI> fi = OpenFactory(import, file, oldTemplateFormat);
    if (!fi)
        return 1;
    QStringList chosen;
    QString firstTemplate;
    for (int g = 0; g < rowCount(); ++g)
        for (int c = 0; c < item(g)->rowCount(); ++c) {
            QStandardItem* component = item(g)->child(c);
            if (component->checkState() != Qt::Checked)
                continue;
            chosen << component->data(HandleRole).toString();
            if (firstTemplate.isEmpty() && component->data(KindRole).toInt() == zeph::ZEPH_KIND_TEMPLATE)
                firstTemplate = chosen.last();
        }
    int r = zeph::ZEPH_OK;
    // A factory without a list of entries exports one item (a template
    // with its components when one is chosen).
    if (!import && !chosen.isEmpty())
        r = fi->SetSourceData(1, sORQ_DataValue::String(firstTemplate.isEmpty() ? chosen.first() : firstTemplate));
    if (r == zeph::ZEPH_OK)
        r = SetOptionalSlot(fi.get(), eORQ_FactorySlot_Chosen, sORQ_DataValue::StringList(chosen));
    if (r == zeph::ZEPH_OK)
        r = SetOptionalSlot(fi.get(), eORQ_FactorySlot_Overwrite, sORQ_DataValue::Flag(overwrite));
    return ImExportRunLogged(r, fi.get(), import, file);
}

qView_TreeComponents::qView_TreeComponents(QWidget* parent) : qView_TreeBase(parent) {}

int qView_TreeComponents::Init(zeph::cZEPH_Conduit* session, bool import, const QString& file, bool oldTemplateFormat)
{
    auto* model = new qMod_TreeComponents(this);
    const int count = model->Init(session, import, file, oldTemplateFormat);
    qMod_TreeBase* old = m_model;
    SetTreeModel(model);
    delete old;
    return count;
}

int qView_TreeComponents::RunImExport(bool import, const QString& file, bool overwrite, bool oldTemplateFormat)
{
    auto* model = qobject_cast<qMod_TreeComponents*>(m_model);
    return model ? model->RunImExport(import, file, overwrite, oldTemplateFormat) : 1;
}
