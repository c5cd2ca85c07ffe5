// Component catalogues through the C API: counts, lists, import, delete,
// duplicate and creation of every kind.
#include "cORQ_Instance.h"

#include "ORQ_API.h"
#include "ORQ_Log.h"
#include "ZEPH_Kernel.h"
#include "cORQ_ApiSupport.h"
#include "cORQ_AutoResetEvent.h"
#include "cORQ_ComponentPages.h"
#include "qORQ_BaseDI.h"
#include "qORQ_BaseFI.h"

#include <QFileInfo>

#include <functional>
#include <set>
#include <string>

using namespace orqapi;

namespace {
ORQ_LOGGER("velmar.ORQ.Components")

// How long a creation waits for the kernel's catalogue-changed event.
constexpr int kCatalogEventWaitMs = 5000;

// The catalogue of a kind, filtered to it (adapters and groups share one).
std::unique_ptr<qORQ_BaseDI> OpenCatalog(int kind, int* result)
{
    const sKindInfo* info = KindInfo(kind);
    if (!info) {
        *result = orq_InputInvalid;
        return nullptr;
    }
    std::unique_ptr<qORQ_BaseDI> di = OpenInterface(QString::fromWCharArray(info->catalogInterface), result);
    if (!di)
        return nullptr;
    int r = di->SelectPage(QString::fromWCharArray(info->catalogPage));
    if (r == 0 && kind == orq_Cmp_Adapter)
        r = di->SetFilter(QString("%1!=%2").arg(zeph::ZEPH_COL_CAT_KIND).arg(zeph::ZEPH_KIND_ADAPTER_GROUP), zeph::ZEPH_FILTER_EXACT);
    else if (r == 0 && kind == orq_Cmp_AdapterGroup)
        r = di->SetFilter(QString("%1=%2").arg(zeph::ZEPH_COL_CAT_KIND).arg(zeph::ZEPH_KIND_ADAPTER_GROUP), zeph::ZEPH_FILTER_EXACT);
    if (r != 0) {
        *result = Code(r);
        return nullptr;
    }
    *result = orq_Success;
    return di;
}

// Narrows the catalogue to the rows of one column value (adds to the kind's
// filter).
int FilterCatalog(qORQ_BaseDI* di, int kind, int column, const QString& value)
{
    QString filter = QString("%1:%2").arg(column).arg(QuotedFilterValue(value));
    if (kind == orq_Cmp_Adapter)
        filter += QString(" ids_and %1!=%2").arg(zeph::ZEPH_COL_CAT_KIND).arg(zeph::ZEPH_KIND_ADAPTER_GROUP);
    else if (kind == orq_Cmp_AdapterGroup)
        filter += QString(" ids_and %1=%2").arg(zeph::ZEPH_COL_CAT_KIND).arg(zeph::ZEPH_KIND_ADAPTER_GROUP);
    return Code(di->SetFilter(filter, zeph::ZEPH_FILTER_EXACT));
}

void ReadListItem(qORQ_BaseDI* di, int kind, sORQ_ComponentListItem* item)
{
    *item = sORQ_ComponentListItem();
    CopyToField(di->GetString(zeph::ZEPH_COL_CAT_PATH), item->sID, ORQ_NAME_LENGTH);
    CopyToField(di->GetString(zeph::ZEPH_COL_CAT_NAME), item->sName, ORQ_NAME_LENGTH);
    item->iType = kind;
    item->iSubType = kind == orq_Cmp_Adapter ? AdapterSubtype(di->GetInt(zeph::ZEPH_COL_CAT_KIND)) : orq_CmpST_None;
    item->uAmount = 0;
}

int CountRows(qORQ_BaseDI* di, unsigned* count)
{
    return Code(di->GetRowCount(count));
}

int ListRows(qORQ_BaseDI* di, int kind, sORQ_ComponentListItem* items, unsigned capacity)
{
    unsigned rows = 0;
    int r = di->GetRowCount(&rows);
    if (r != 0)
        return Code(r);
    const unsigned n = rows < capacity ? rows : capacity;
    for (unsigned i = 0; i < n; ++i) {
        r = di->MoveTo(i);
        if (r != 0)
            return Code(r);
        ReadListItem(di, kind, &items[i]);
    }
    return orq_Success;
}

// Takes out a catalogue item again (a creation that could not be completed
// by the call named).
void RemoveItem(const char* call, int kind, const QString& path)
{
    int r = 0;
    std::unique_ptr<qORQ_BaseDI> cat = OpenCatalog(kind, &r);
    if (!cat || FilterCatalog(cat.get(), kind, zeph::ZEPH_COL_CAT_PATH, path) != 0)
        return;
    unsigned rows = 0;
    if (cat->GetRowCount(&rows) != 0 || rows != 1)
        return;
    if (cat->ExecCommand(zeph::ZEPH_CMD_DELETE) == 0)
        r = cat->Post();
    if (r != 0) {
        cat->Rollback();
        ORQ_LOG_ERROR(call << ": the unfinished item " << path.toStdString() << " could not be removed again ("
                           << KernelReason(r) << ")");
    }
}

// Why a kind and an item identifier cannot name a catalogue item.
std::string CatalogueArgumentFault(int kind, const wchar_t* id)
{
    if (!KindInfo(kind))
        return "no component kind " + std::to_string(kind);
    if (!id)
        return "no identifier";
    if (!IsTextWithin(id, ORQ_NAME_LENGTH - 1))
        return "the identifier is longer than 255 characters";
    return "the identifier is empty";
}

// Why a kind and a name cannot be listed (else: no output buffer).
std::string NamedListFault(int kind, const wchar_t* name)
{
    if (!KindInfo(kind))
        return "no component kind " + std::to_string(kind);
    if (!name)
        return "no name";
    if (!IsTextWithin(name, ORQ_NAME_LENGTH - 1))
        return "the name is longer than 255 characters";
    return "no output buffer";
}

// A creation refused for its record: the call, the field and why, in the
// log the user reads, and 4 for the caller.
int RefuseCreate(const char* call, const std::string& fault)
{
    ORQ_LOG_WARN(call << ": " << fault << "; nothing is created");
    return orq_InputInvalid;
}

std::string TooLongFault(const std::string& field, std::size_t capacity)
{
    return field + " is longer than " + std::to_string(capacity - 1) + " characters";
}

// Why the record, the identifier buffer and the name and description fields
// every creation takes cannot make an item (empty when they can; name and
// description are then read out).
template <class tRecord>
std::string CreateRecordFault(const tRecord* record, const wchar_t* newId, unsigned capacity, QString* name,
                              QString* description)
{
    if (!record)
        return "no record given";
    if (!newId)
        return "no buffer for the new identifier (newId)";
    if (capacity == 0)
        return "the buffer for the new identifier holds no character (capacity 0)";
    if (!FieldText(record->sName, ORQ_NAME_LENGTH, name))
        return TooLongFault("sName", ORQ_NAME_LENGTH);
    if (!FieldText(record->sDescription, ORQ_DESCRIPTION_LENGTH, description))
        return TooLongFault("sDescription", ORQ_DESCRIPTION_LENGTH);
    return std::string();
}

// Why ArePointsValid refuses the points of field (count of them in
// countField).
std::string PointsFault(const std::string& field, const char* countField, const sORQ_Point* points, unsigned count)
{
    if (count > 0 && !points)
        return field + " is null for " + countField + " " + std::to_string(count);
    if (count > zeph::ZEPH_MAX_ITEM_POINTS)
        return std::string(countField) + " " + std::to_string(count) + " is above the " +
               std::to_string(zeph::ZEPH_MAX_ITEM_POINTS) + " points an item holds";
    std::set<int> seen;
    for (unsigned i = 0; i < count; ++i) {
        const sORQ_Point& p = points[i];
        const std::string at = field + "[" + std::to_string(i) + "]";
        if (p.iNum <= 0)
            return at + ".iNum is " + std::to_string(p.iNum) + ": no target carries a number below 1";
        if ((p.iValidValues & orq_ValidName) && FieldLength(p.sName, ORQ_POINT_NAME_LENGTH) >= ORQ_POINT_NAME_LENGTH)
            return TooLongFault(at + ".sName", ORQ_POINT_NAME_LENGTH);
        if ((p.iValidValues & orq_ValidCoordinate) && !AllFinite({p.dX, p.dY, p.dZ}))
            return at + " has a coordinate that is not a finite number";
        if ((p.iValidValues & orq_ValidDeviation) && !AllFinite({p.dSx, p.dSy, p.dSz}))
            return at + " has a deviation that is not a finite number";
        if (!seen.insert(p.iNum).second)
            return field + " holds point " + std::to_string(p.iNum) + " twice";
    }
    return field + " are not points an item can hold";
}

// Why ArePosesValid refuses the poses of p6DoFs.
std::string PosesFault(const sORQ_6DoF* poses, unsigned count)
{
    if (count > 0 && !poses)
        return "p6DoFs is null for u6DoFCount " + std::to_string(count);
    if (count > zeph::ZEPH_MAX_ITEM_POINTS)
        return "u6DoFCount " + std::to_string(count) + " is above the " + std::to_string(zeph::ZEPH_MAX_ITEM_POINTS) +
               " poses an item holds";
    for (unsigned i = 0; i < count; ++i) {
        const sORQ_6DoF& p = poses[i];
        const std::string at = "p6DoFs[" + std::to_string(i) + "]";
        if ((p.iValidValues & 2) && FieldLength(p.sName, ORQ_POINT_NAME_LENGTH) >= ORQ_POINT_NAME_LENGTH)
            return TooLongFault(at + ".sName", ORQ_POINT_NAME_LENGTH);
        if (!AllFinite({p.dX, p.dY, p.dZ, p.dOm, p.dPh, p.dKa}))
            return at + " has a position or angle that is not a finite number";
    }
    return "p6DoFs are not poses an item can hold";
}

// Why IsCameraValid refuses the camera (its name and description checked
// before).
std::string CameraFault(const sORQ_Camera& camera)
{
    if (camera.iResolutionX <= 0 || camera.iResolutionY <= 0)
        return std::string(camera.iResolutionX <= 0 ? "iResolutionX is " + std::to_string(camera.iResolutionX)
                                                    : "iResolutionY is " + std::to_string(camera.iResolutionY)) +
               ": a camera of no pixels takes no image";
    if (FieldLength(camera.sCameraId, ORQ_POINT_NAME_LENGTH) >= ORQ_POINT_NAME_LENGTH)
        return TooLongFault("sCameraId", ORQ_POINT_NAME_LENGTH);
    if (FieldLength(camera.sTransferPath, ORQ_NAME_LENGTH) >= ORQ_NAME_LENGTH)
        return TooLongFault("sTransferPath", ORQ_NAME_LENGTH);
    return "the camera's fields are not a camera";
}

// Why IsScaleValid refuses a scale bar's ends and length.
std::string ScaleFault(int point1, int point2, double distance)
{
    if (point1 <= 0 || point2 <= 0)
        return std::string(point1 <= 0 ? "iPoint1 is " + std::to_string(point1)
                                       : "iPoint2 is " + std::to_string(point2)) +
               ": no target carries a number below 1";
    if (point1 == point2)
        return "iPoint1 and iPoint2 are both point " + std::to_string(point1) + ": a bar has two ends";
    return "dDistance is " + QString::number(distance, 'g', 17).toStdString() +
           ": a bar's length is above 0, or undefined while not known";
}

// Why AreTemplateItemsValid refuses a template's items.
std::string TemplateItemsFault(const sORQ_Template& templ)
{
    if (templ.uItemCount > 0 && !templ.pItems)
        return "pItems is null for uItemCount " + std::to_string(templ.uItemCount);
    for (unsigned i = 0; i < templ.uItemCount; ++i) {
        const std::string at = "pItems[" + std::to_string(i) + "].sID";
        if (FieldLength(templ.pItems[i].sID, ORQ_NAME_LENGTH) >= ORQ_NAME_LENGTH)
            return TooLongFault(at, ORQ_NAME_LENGTH);
        if (templ.pItems[i].sID[0] == 0)
            return at + " is empty: an item is known by its identifier";
    }
    return "pItems are not items a template can hold";
}

std::string AdapterTypeFault(int type, int kind, int alternative)
{
    return "iType is " + std::to_string(type) + ", not 0, " + std::to_string(kind) + " or " +
           std::to_string(alternative);
}

} // namespace

int cORQ_Instance::Components_GetItemCount(int kind, unsigned* count)
{
    if (!count || !KindInfo(kind))
        return orq_InputInvalid;
    *count = 0;
    std::lock_guard<std::recursive_mutex> api(m_apiMutex);
    int r = 0;
    std::unique_ptr<qORQ_BaseDI> di = OpenCatalog(kind, &r);
    return di ? CountRows(di.get(), count) : r;
}

int cORQ_Instance::Components_GetItemList(int kind, sORQ_ComponentListItem* items, unsigned capacity)
{
    if (!items || capacity == 0 || !KindInfo(kind)) {
        ORQ_LOG_WARN("Components_GetItemList: " << (KindInfo(kind) ? std::string("no item buffer")
                                                                   : "no component kind " + std::to_string(kind)));
        return orq_InputInvalid;
    }
    std::lock_guard<std::recursive_mutex> api(m_apiMutex);
    int r = 0;
    std::unique_ptr<qORQ_BaseDI> di = OpenCatalog(kind, &r);
    return di ? ListRows(di.get(), kind, items, capacity) : r;
}

int cORQ_Instance::Components_GetNamedItemCount(int kind, const wchar_t* name, unsigned* count)
{
    if (!count || !KindInfo(kind) || !IsTextWithin(name, ORQ_NAME_LENGTH - 1)) {
        ORQ_LOG_WARN("Components_GetNamedItemCount: " << NamedListFault(kind, name));
        return orq_InputInvalid;
    }
    *count = 0;
    std::lock_guard<std::recursive_mutex> api(m_apiMutex);
    int r = 0;
    std::unique_ptr<qORQ_BaseDI> di = OpenCatalog(kind, &r);
    if (!di)
        return r;
    r = FilterCatalog(di.get(), kind, zeph::ZEPH_COL_CAT_NAME, QString::fromWCharArray(name));
    return r == 0 ? CountRows(di.get(), count) : r;
}

int cORQ_Instance::Components_GetNamedItemList(int kind, const wchar_t* name, sORQ_ComponentListItem* items,
                                               unsigned capacity)
{
    if (!items || capacity == 0 || !KindInfo(kind) || !IsTextWithin(name, ORQ_NAME_LENGTH - 1)) {
        ORQ_LOG_WARN("Components_GetNamedItemList: " << NamedListFault(kind, name));
        return orq_InputInvalid;
    }
    std::lock_guard<std::recursive_mutex> api(m_apiMutex);
    int r = 0;
    std::unique_ptr<qORQ_BaseDI> di = OpenCatalog(kind, &r);
    if (!di)
        return r;
    r = FilterCatalog(di.get(), kind, zeph::ZEPH_COL_CAT_NAME, QString::fromWCharArray(name));
    return r == 0 ? ListRows(di.get(), kind, items, capacity) : r;
}

int cORQ_Instance::Components_Delete(int kind, const wchar_t* id)
{
    if (!KindInfo(kind) || !IsTextWithin(id, ORQ_NAME_LENGTH - 1) || !id[0]) {
        ORQ_LOG_WARN("Components_Delete: " << CatalogueArgumentFault(kind, id));
        return orq_InputInvalid;
    }
    std::lock_guard<std::recursive_mutex> api(m_apiMutex);
    int r = 0;
    std::unique_ptr<qORQ_BaseDI> cat = OpenCatalog(kind, &r);
    if (!cat)
        return r;
    if ((r = FilterCatalog(cat.get(), kind, zeph::ZEPH_COL_CAT_PATH, QString::fromWCharArray(id))) != 0)
        return r;
    unsigned rows = 0;
    if ((r = CountRows(cat.get(), &rows)) != 0)
        return r;
    if (rows != 1) {
        ORQ_LOG_WARN("Components_Delete: the catalogue of kind " << kind << " has no item "
                                                                 << QString::fromWCharArray(id).toStdString());
        return orq_InputInvalid;
    }
    const int k = cat->ExecCommand(zeph::ZEPH_CMD_DELETE);
    if (k != 0) {
        // Kept while a template uses it (in use) or another holder edits it.
        ORQ_LOG_WARN("Components_Delete: the kernel kept the item " << QString::fromWCharArray(id).toStdString()
                                                                     << " (" << KernelReason(k) << ")");
        cat->Rollback();
        return k == zeph::ZEPH_E_LOCKED ? orq_LockingDataFailed : orq_Failed;
    }
    r = cat->Post();
    if (r != 0) {
        cat->Rollback();
        return Code(r);
    }
    return orq_Success;
}

// Creates a catalogue row (name and description in it), waits for the
// kernel to announce it, then lets fill complete the item through its own
// interface. The identifier is written only when everything succeeded; any
// failure removes the item again.
static int CreateItem(cORQ_Instance* instance, const char* call, int kind, int adapterKind, const QString& name,
                      const QString& description, const std::function<int(qORQ_BaseDI*)>& fill,
                      wchar_t* newId, unsigned capacity, bool fillInEdit = true)
{
    // As a rename to an empty name: an item without a name could be found by
    // no list of names.
    if (name.isEmpty()) {
        ORQ_LOG_WARN(call << ": the name is empty; nothing is created");
        return orq_InputInvalid;
    }
    int r = 0;
    std::unique_ptr<qORQ_BaseDI> cat = OpenCatalog(kind, &r);
    if (!cat)
        return r;
    std::shared_ptr<cORQ_AutoResetEvent> announced = instance->AddKernelEventWait(zeph::ZEPH_EVENT_CATALOG_CHANGED);
    QString path;
    r = Code(cat->ExecCommand(zeph::ZEPH_CMD_NEW));
    if (r == 0) {
        path = cat->GetString(zeph::ZEPH_COL_CAT_PATH);
        if (adapterKind != 0)
            r = PutNumber(cat.get(), zeph::ZEPH_COL_CAT_KIND, adapterKind);
        if (r == 0)
            r = PutText(cat.get(), zeph::ZEPH_COL_CAT_NAME, name);
        if (r == 0)
            r = PutText(cat.get(), zeph::ZEPH_COL_CAT_DESCRIPTION, description);
        if (r == 0)
            r = Code(cat->Post());
        if (r != 0)
            cat->Rollback();
    }
    if (r == 0 && announced && !announced->Wait(kCatalogEventWaitMs))
        ORQ_LOG_WARN(call << ": the kernel did not announce the new item within " << kCatalogEventWaitMs << " ms");
    instance->RemoveKernelEventWait(announced);
    if (r != 0)
        return r;

    if (fill) {
        std::unique_ptr<qORQ_BaseDI> item = OpenInterface(path, &r);
        if (item)
            r = fillInEdit ? Edit(item.get(), false, KindInfo(kind)->defaultPage, fill) : fill(item.get());
    }
    const bool fillOk = r == 0;
    if (r == 0)
        r = CopyOut(path, newId, capacity);
    if (r != 0) {
        ORQ_LOG_WARN(call << ": the new item could not be completed (" << ResultReason(r)
                          << (r == orq_InputInvalid && fillOk ? ", its identifier does not fit the caller's buffer"
                                                              : "")
                          << "); it is removed again");
        RemoveItem(call, kind, path);
    }
    return r;
}

int cORQ_Instance::Components_Duplicate(int kind, const wchar_t* id, wchar_t* newId, unsigned capacity)
{
    if (!KindInfo(kind) || !IsTextWithin(id, ORQ_NAME_LENGTH - 1) || !id[0] || !newId || capacity == 0) {
        ORQ_LOG_WARN("Components_Duplicate: " << (KindInfo(kind) && IsTextWithin(id, ORQ_NAME_LENGTH - 1) && id[0]
                                                      ? std::string("no buffer for the copy's identifier")
                                                      : CatalogueArgumentFault(kind, id)));
        return orq_InputInvalid;
    }
    std::lock_guard<std::recursive_mutex> api(m_apiMutex);
    int r = 0;
    std::unique_ptr<qORQ_BaseDI> cat = OpenCatalog(kind, &r);
    if (!cat)
        return r;
    if ((r = FilterCatalog(cat.get(), kind, zeph::ZEPH_COL_CAT_PATH, QString::fromWCharArray(id))) != 0)
        return r;
    unsigned rows = 0;
    if ((r = CountRows(cat.get(), &rows)) != 0)
        return r;
    if (rows != 1) {
        ORQ_LOG_WARN("Components_Duplicate: the catalogue of kind " << kind << " has no item "
                                                                    << QString::fromWCharArray(id).toStdString());
        return orq_InputInvalid;
    }
    r = Code(cat->ExecCommand(zeph::ZEPH_CMD_DUPLICATE));
    QString path;
    if (r == 0) {
        path = cat->GetString(zeph::ZEPH_COL_CAT_PATH);
        r = Code(cat->Post());
        if (r != 0)
            cat->Rollback();
    }
    if (r != 0)
        return r;
    r = CopyOut(path, newId, capacity);
    if (r != 0) {
        ORQ_LOG_WARN("Components_Duplicate: the copy's identifier " << path.toStdString() << " does not fit the buffer of "
                                                                    << capacity << "; the copy is removed again");
        RemoveItem("Components_Duplicate", kind, path);
    }
    return r;
}

int cORQ_Instance::Components_Import(int kind, const wchar_t* name, const wchar_t* file, int format,
                                     wchar_t* newId, unsigned capacity)
{
    if (!KindInfo(kind) || !IsTextWithin(name, ORQ_NAME_LENGTH - 1) || !IsTextWithin(file, 4095) || !file[0] ||
        !newId || capacity == 0)
        return orq_InputInvalid;
    const bool points = kind == orq_Cmp_Reference && (format == orq_FormatOBC || format == orq_FormatOCN);
    const bool camera = kind == orq_Cmp_Camera && format == orq_FormatIOR;
    if (!points && !camera)
        return orq_InputInvalid;
    std::lock_guard<std::recursive_mutex> api(m_apiMutex);
    zeph::cZEPH_Conduit* session = GetConduit();
    if (!session)
        return orq_NotInitialized;
    const QString itemName = QString::fromWCharArray(name);
    const QString fileName = QString::fromWCharArray(file);

    // The kernel's factory reads the file into a new item (format 0 IOR for
    // cameras; 0 OBC, 1 OCN for reference sets).
    std::unique_ptr<qORQ_BaseFI> fi = qORQ_BaseFI::Create(
        session, QString::fromWCharArray(camera ? zeph::ZEPH_FI_CAMERA : zeph::ZEPH_FI_REFERENCE));
    unsigned factories = 0;
    if (!fi || fi->GetFactoryCount(&factories) != 0 || factories == 0) {
        ORQ_LOG_WARN("Components_Import: the kernel offers no factory for the kind " << kind);
        return orq_Failed;
    }
    int k = fi->SetSourceData(0, sORQ_DataValue::Int(1));
    if (k == 0) k = fi->SelectFactory(0);
    if (k == 0) k = fi->SetFactoryData(0, sORQ_DataValue::Int(camera ? 0 : format));
    if (k == 0) k = fi->SetFactoryData(1, sORQ_DataValue::String(fileName));
    if (k == 0) k = fi->Run();
    if (k != 0) {
        // The file is outside input: a file the kernel cannot read is the
        // host's to fix.
        const QFileInfo info(fileName);
        // The reader's own reason names the line and what is wrong there.
        sORQ_DataValue reason;
        const std::string read = fi->GetFactoryData(2, &reason) == 0 ? reason.sValue.toStdString() : std::string();
        // A catalogue that cannot be written (a full disk) is no fault of
        // the file's.
        if (k == zeph::ZEPH_E_DATABASE) {
            ORQ_LOG_ERROR("Components_Import: " << fileName.toStdString() << " was not imported: the catalogue "
                                                << "cannot be written ("
                                                << (read.empty() ? KernelReason(k) : read) << ")");
            return Code(k);
        }
        const std::string why = !info.exists()       ? "no such file"
                                : !info.isFile()     ? "not a regular file"
                                : !info.isReadable() ? "not readable"
                                : !read.empty()      ? "not a file of the format: " + read
                                                     : "not a file of the format, " + KernelReason(k);
        ORQ_LOG_WARN("Components_Import: the kernel did not import " << fileName.toStdString() << " (" << why << ")");
        return orq_InputInvalid;
    }
    const QString path = fi->GetDestinationPath();
    if (path.isEmpty())
        return orq_Failed;
    int r = orq_Success;
    if (!itemName.isEmpty()) {
        std::unique_ptr<qORQ_BaseDI> item = OpenInterface(path, &r);
        const wchar_t* page = KindInfo(kind)->defaultPage;
        if (item)
            r = Edit(item.get(), false, page, [&](qORQ_BaseDI* d) { return PutText(d, 0, itemName); });
    }
    if (r == 0)
        r = CopyOut(path, newId, capacity);
    if (r != 0)
        RemoveItem("Components_Import", kind, path);
    return r;
}

int cORQ_Instance::Components_CreateCamera(const sORQ_Camera* camera, wchar_t* newId, unsigned capacity)
{
    const char* call = "Components_CreateCamera";
    QString name, description;
    std::string fault = CreateRecordFault(camera, newId, capacity, &name, &description);
    if (fault.empty() && !IsCameraValid(*camera))
        fault = CameraFault(*camera);
    if (!fault.empty())
        return RefuseCreate(call, fault);
    std::lock_guard<std::recursive_mutex> api(m_apiMutex);
    return CreateItem(this, call, orq_Cmp_Camera, 0, name, description,
                      [camera](qORQ_BaseDI* item) { return WriteCamera(item, *camera, true); }, newId, capacity);
}

int cORQ_Instance::Components_CreateReference(const sORQ_Reference* reference, wchar_t* newId, unsigned capacity)
{
    const char* call = "Components_CreateReference";
    QString name, description;
    std::string fault = CreateRecordFault(reference, newId, capacity, &name, &description);
    if (fault.empty() && !ArePointsValid(reference->pPoints, reference->uPointCapacity))
        fault = PointsFault("pPoints", "uPointCapacity", reference->pPoints, reference->uPointCapacity);
    if (!fault.empty())
        return RefuseCreate(call, fault);
    std::lock_guard<std::recursive_mutex> api(m_apiMutex);
    return CreateItem(this, call, orq_Cmp_Reference, 0, name, description, [reference](qORQ_BaseDI* item) {
        return WriteReferencePoints(item, reference->pPoints, reference->uPointCapacity);
    }, newId, capacity);
}

int cORQ_Instance::Components_CreateScale(const sORQ_Scale* scale, wchar_t* newId, unsigned capacity)
{
    const char* call = "Components_CreateScale";
    QString name, description;
    std::string fault = CreateRecordFault(scale, newId, capacity, &name, &description);
    if (fault.empty() && !IsScaleValid(scale->iPoint1, scale->iPoint2, scale->dDistance))
        fault = ScaleFault(scale->iPoint1, scale->iPoint2, scale->dDistance);
    if (!fault.empty())
        return RefuseCreate(call, fault);
    std::lock_guard<std::recursive_mutex> api(m_apiMutex);
    return CreateItem(this, call, orq_Cmp_Scales, 0, name, description, [scale](qORQ_BaseDI* item) {
        return WriteScale(item, scale->iPoint1, scale->iPoint2, scale->dDistance, scale->bUseNonCodedPointsNearby);
    }, newId, capacity);
}

int cORQ_Instance::Components_CreateTemplate(const sORQ_Template* templ, wchar_t* newId, unsigned capacity)
{
    const char* call = "Components_CreateTemplate";
    QString name, description;
    std::string fault = CreateRecordFault(templ, newId, capacity, &name, &description);
    if (fault.empty() && !AreTemplateItemsValid(*templ))
        fault = TemplateItemsFault(*templ);
    if (!fault.empty())
        return RefuseCreate(call, fault);
    std::lock_guard<std::recursive_mutex> api(m_apiMutex);
    return CreateItem(this, call, orq_Cmp_Template, 0, name, description,
                      [templ](qORQ_BaseDI* item) { return WriteTemplate(item, *templ); }, newId, capacity);
}

int cORQ_Instance::Components_CreateAdapterTwo(const sORQ_AdapterTwo* adapter, wchar_t* newId, unsigned capacity)
{
    const char* call = "Components_CreateAdapterTwo";
    QString name, description;
    const std::string fault = CreateRecordFault(adapter, newId, capacity, &name, &description);
    if (!fault.empty())
        return RefuseCreate(call, fault);
    int kind = adapter->iType == 0 ? zeph::ZEPH_KIND_ADAPTER_TWO : adapter->iType;
    if (kind != zeph::ZEPH_KIND_ADAPTER_TWO && kind != zeph::ZEPH_KIND_ADAPTER_TWO_ALT)
        return RefuseCreate(call, AdapterTypeFault(adapter->iType, zeph::ZEPH_KIND_ADAPTER_TWO,
                                                   zeph::ZEPH_KIND_ADAPTER_TWO_ALT));
    std::lock_guard<std::recursive_mutex> api(m_apiMutex);
    return CreateItem(this, call, orq_Cmp_Adapter, kind, name, description, [adapter](qORQ_BaseDI* item) {
        return WriteAdapterTwo(item, adapter->iSourcePoint1, adapter->iSourcePoint2, adapter->iSourcePoint3,
                                    adapter->dSourceDist12, adapter->dSourceDist23);
    }, newId, capacity);
}

int cORQ_Instance::Components_CreateAdapterMulti(const sORQ_AdapterMulti* adapter, wchar_t* newId, unsigned capacity)
{
    const char* call = "Components_CreateAdapterMulti";
    QString name, description;
    std::string fault = CreateRecordFault(adapter, newId, capacity, &name, &description);
    if (fault.empty() && !ArePointsValid(adapter->pMatchPnts, adapter->uMatchPntCount))
        fault = PointsFault("pMatchPnts", "uMatchPntCount", adapter->pMatchPnts, adapter->uMatchPntCount);
    if (fault.empty() && !ArePointsValid(adapter->pTargetPnts, adapter->uTargetPntCount))
        fault = PointsFault("pTargetPnts", "uTargetPntCount", adapter->pTargetPnts, adapter->uTargetPntCount);
    if (fault.empty() && !ArePosesValid(adapter->p6DoFs, adapter->u6DoFCount))
        fault = PosesFault(adapter->p6DoFs, adapter->u6DoFCount);
    if (!fault.empty())
        return RefuseCreate(call, fault);
    int kind = adapter->iType == 0 ? zeph::ZEPH_KIND_ADAPTER_MULTI : adapter->iType;
    if (kind != zeph::ZEPH_KIND_ADAPTER_MULTI && kind != zeph::ZEPH_KIND_ADAPTER_MULTI_POSES)
        return RefuseCreate(call, AdapterTypeFault(adapter->iType, zeph::ZEPH_KIND_ADAPTER_MULTI,
                                                   zeph::ZEPH_KIND_ADAPTER_MULTI_POSES));
    std::lock_guard<std::recursive_mutex> api(m_apiMutex);
    return CreateItem(this, call, orq_Cmp_Adapter, kind, name, description, [adapter](qORQ_BaseDI* item) {
        int r = WriteAdapterLimits(item, adapter->dMaxPntDistance, adapter->dMinPntFrac);
        if (r == 0)
            r = WriteAdapterPoints(item, adapter->pMatchPnts, adapter->uMatchPntCount, adapter->pTargetPnts,
                                        adapter->uTargetPntCount, adapter->p6DoFs, adapter->u6DoFCount);
        return r;
    }, newId, capacity);
}
