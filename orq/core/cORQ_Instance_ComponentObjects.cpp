// Component objects opened through the C API: reads and writes of names,
// descriptions, reference points, templates, scales, cameras and adapters.
#include "cORQ_Instance.h"

#include "ORQ_API.h"
#include "ORQ_Log.h"
#include "ZEPH_Kernel.h"
#include "cORQ_ApiSupport.h"
#include "cORQ_ComponentPages.h"
#include "qORQ_BaseDI.h"
#include "qORQ_BaseFI.h"

#include <QFileInfo>

#include <cstring>
#include <string>

using namespace orqapi;

namespace {
ORQ_LOGGER("velmar.ORQ.ComponentObjects")

int SelectComponentPage(qORQ_BaseDI* di, const wchar_t* page)
{
    const int r = di->SelectPage(QString::fromWCharArray(page));
    if (r != 0)
        return r == zeph::ZEPH_E_NOT_FOUND ? orq_InputInvalid : Code(r);
    di->Begin();
    return orq_Success;
}

// The kernel kind of an adapter object; 4 (wrong kind) when it is none.
int AdapterKind(qORQ_BaseDI* di, int* kind)
{
    const int r = SelectComponentPage(di, zeph::ZEPH_PAGE_ADAPTER_DEFAULT);
    if (r != 0)
        return r;
    *kind = ReadInt(di, 7);
    return orq_Success;
}

bool IsMulti(int kind)
{
    return kind == zeph::ZEPH_KIND_ADAPTER_MULTI || kind == zeph::ZEPH_KIND_ADAPTER_MULTI_POSES;
}

bool IsTwo(int kind)
{
    return kind == zeph::ZEPH_KIND_ADAPTER_TWO || kind == zeph::ZEPH_KIND_ADAPTER_TWO_ALT;
}

int RowCount(qORQ_BaseDI* di, const wchar_t* page, unsigned* count)
{
    int r = SelectComponentPage(di, page);
    return r == 0 ? Code(di->GetRowCount(count)) : r;
}

// At most capacity rows of a point or pose page.
template <typename T, typename R>
int ReadRows(qORQ_BaseDI* di, const wchar_t* page, T* out, unsigned capacity, unsigned* written, R read)
{
    *written = 0;
    unsigned rows = 0;
    int r = RowCount(di, page, &rows);
    if (r != 0)
        return r;
    const unsigned n = rows < capacity ? rows : capacity;
    for (unsigned i = 0; i < n; ++i) {
        if ((r = Code(di->MoveTo(i))) != 0)
            return r;
        read(&out[i]);
    }
    *written = n;
    return orq_Success;
}

// The export's name of a kind's call (UpdateName, UpdateDescription) for
// the log.
std::string ObjectCallName(int kind, const char* call)
{
    static const char* const kKinds[] = {"Template", "Camera", "References", "Scale", "Adapter", "AdapterGroup"};
    const std::string prefix = kind >= 0 && kind < 6 ? kKinds[kind] : "Component";
    return prefix + "_Obj_" + call;
}

// Why a name or description cannot be taken (at most maxLength
// characters; a name is never empty); empty when it can.
std::string ObjectTextFault(const wchar_t* text, std::size_t maxLength, bool isName)
{
    const char* what = isName ? "name" : "description";
    if (!text)
        return std::string("no ") + what + " given";
    if (!IsTextWithin(text, maxLength))
        return std::string("the ") + what + " is longer than " + std::to_string(maxLength) + " characters";
    if (isName && !text[0])
        return "the name is empty";
    return std::string();
}

// Why an identifier cannot name a catalogue item.
std::string CatalogueIdFault(const wchar_t* id)
{
    if (!id)
        return "no identifier";
    return IsTextWithin(id, ORQ_NAME_LENGTH - 1) ? "the identifier is empty"
                                                 : "the identifier is longer than 255 characters";
}

} // namespace

// Each method: 4 for null or invalid arguments, 6 for a handle that is not
// open, 4 for an object of another kind, 7 for a write on a read handle.
#define ORQ_OPEN_HANDLE(di, handle)                                                         \
    std::lock_guard<std::recursive_mutex> api(m_apiMutex);                                  \
    qORQ_BaseDI* di = FindOpenInterface(handle);                                            \
    if (!di) {                                                                              \
        ORQ_LOG_WARN(__func__ << ": the handle is not one of the open object handles");     \
        return orq_ObjectNotOpened;                                                         \
    }

int cORQ_Instance::Obj_UpdateName(int kind, void* handle, const wchar_t* name)
{
    const sKindInfo* info = KindInfo(kind);
    if (!info)
        return orq_InputInvalid;
    // An item without a name could be found by no list of names.
    const std::string fault = ObjectTextFault(name, ORQ_NAME_LENGTH - 1, true);
    if (!fault.empty()) {
        ORQ_LOG_WARN(ObjectCallName(kind, "UpdateName") << ": " << fault << "; the name is kept");
        return orq_InputInvalid;
    }
    ORQ_OPEN_HANDLE(di, handle);
    return Edit(di, true, info->defaultPage, [&](qORQ_BaseDI* d) {
        int r = SelectComponentPage(d, info->defaultPage);
        return r == 0 ? PutText(d, 0, QString::fromWCharArray(name)) : r;
    });
}

int cORQ_Instance::Obj_UpdateDescription(int kind, void* handle, const wchar_t* description)
{
    const sKindInfo* info = KindInfo(kind);
    if (!info)
        return orq_InputInvalid;
    const std::string fault = ObjectTextFault(description, ORQ_DESCRIPTION_LENGTH - 1, false);
    if (!fault.empty()) {
        ORQ_LOG_WARN(ObjectCallName(kind, "UpdateDescription") << ": " << fault << "; the description is kept");
        return orq_InputInvalid;
    }
    ORQ_OPEN_HANDLE(di, handle);
    return Edit(di, true, info->defaultPage, [&](qORQ_BaseDI* d) {
        int r = SelectComponentPage(d, info->defaultPage);
        return r == 0 ? PutText(d, 1, QString::fromWCharArray(description)) : r;
    });
}

// --- reference sets -------------------------------------------------------------------------

int cORQ_Instance::References_Obj_GetPointCount(void* handle, unsigned* count)
{
    if (!count)
        return orq_InputInvalid;
    *count = 0;
    ORQ_OPEN_HANDLE(di, handle);
    return RowCount(di, zeph::ZEPH_PAGE_REFERENCE_POINTS, count);
}

int cORQ_Instance::References_Obj_GetData(void* handle, sORQ_Reference* reference)
{
    if (!reference || (reference->uPointCapacity > 0 && !reference->pPoints))
        return orq_InputInvalid;
    ORQ_OPEN_HANDLE(di, handle);
    int r = ReadMeta(di, zeph::ZEPH_PAGE_REFERENCE_DEFAULT, reference->sName, ORQ_NAME_LENGTH,
                     &reference->iCreationTime, &reference->iChangedTime, reference->sDescription);
    if (r != 0 || reference->uPointCapacity == 0)
        return r;
    unsigned written = 0;
    return ReadRows(di, zeph::ZEPH_PAGE_REFERENCE_POINTS, reference->pPoints, reference->uPointCapacity, &written,
                    [di](sORQ_Point* p) { ReadPoint(di, p, false); });
}

int cORQ_Instance::References_Obj_UpdatePoints(void* handle, const sORQ_Point* points, unsigned count)
{
    if (!ArePointsValid(points, count))
        return orq_InputInvalid;
    ORQ_OPEN_HANDLE(di, handle);
    return Edit(di, true, zeph::ZEPH_PAGE_REFERENCE_POINTS, [&](qORQ_BaseDI* d) { return WriteReferencePoints(d, points, count); });
}

// --- templates ----------------------------------------------------------------------------------

int cORQ_Instance::Template_Obj_GetCount(void* handle, sORQ_Template* templ)
{
    if (!templ)
        return orq_InputInvalid;
    ORQ_OPEN_HANDLE(di, handle);
    int r = SelectComponentPage(di, zeph::ZEPH_PAGE_TEMPLATE_COMPONENTS);
    if (r == 0)
        r = Code(di->SetFilter(QString("%1>0").arg(zeph::ZEPH_COL_COMP_AMOUNT), zeph::ZEPH_FILTER_EXACT));
    unsigned rows = 0;
    if (r == 0)
        r = Code(di->GetRowCount(&rows));
    if (r == 0)
        templ->uItemCount = rows;
    return r;
}

int cORQ_Instance::Template_Obj_GetData(void* handle, sORQ_Template* templ)
{
    if (!templ || (templ->uItemCount > 0 && !templ->pItems))
        return orq_InputInvalid;
    ORQ_OPEN_HANDLE(di, handle);
    int r = ReadMeta(di, zeph::ZEPH_PAGE_TEMPLATE_DEFAULT, templ->sName, ORQ_NAME_LENGTH, &templ->iCreationTime,
                     &templ->iChangedTime, templ->sDescription);
    if (r == 0)
        r = ReadTemplateSettings(di, &templ->cSettings);
    if (r == 0 && templ->uItemCount > 0) {
        r = SelectComponentPage(di, zeph::ZEPH_PAGE_TEMPLATE_COMPONENTS);
        if (r == 0)
            r = Code(di->SetFilter(QString("%1>0").arg(zeph::ZEPH_COL_COMP_AMOUNT), zeph::ZEPH_FILTER_EXACT));
        unsigned rows = 0;
        if (r == 0)
            r = Code(di->GetRowCount(&rows));
        const unsigned n = rows < templ->uItemCount ? rows : templ->uItemCount;
        for (unsigned i = 0; i < n && r == 0; ++i) {
            if ((r = Code(di->MoveTo(i))) != 0)
                break;
            sORQ_ComponentListItem& item = templ->pItems[i];
            CopyToField(di->GetString(zeph::ZEPH_COL_COMP_HANDLE), item.sID, ORQ_NAME_LENGTH);
            CopyToField(di->GetString(zeph::ZEPH_COL_COMP_HEADER), item.sName, ORQ_NAME_LENGTH);
            item.iType = ComponentOfKernelKind(ReadInt(di, zeph::ZEPH_COL_COMP_KIND));
            item.uAmount = unsigned(ReadInt(di, zeph::ZEPH_COL_COMP_AMOUNT));
        }
        if (r == 0)
            templ->uItemCount = n;
    }
    return r;
}

int cORQ_Instance::Template_Obj_UpdateData(void* handle, const sORQ_Template* templ)
{
    QString name, description;
    const char* fault = !templ                                                   ? "no template record"
                        : !FieldText(templ->sName, ORQ_NAME_LENGTH, &name)        ? "the name is not terminated within 256 characters"
                        : name.isEmpty()                                          ? "the name is empty"
                        : !FieldText(templ->sDescription, ORQ_DESCRIPTION_LENGTH, &description)
                            ? "the description is not terminated within 1024 characters"
                        : !AreTemplateItemsValid(*templ) ? "a component without an identifier"
                                                         : nullptr;
    if (fault) {
        ORQ_LOG_WARN("Template_Obj_UpdateData: " << fault << "; the template is kept");
        return orq_InputInvalid;
    }
    ORQ_OPEN_HANDLE(di, handle);
    const int r =
        Edit(di, true, zeph::ZEPH_PAGE_TEMPLATE_DEFAULT, [&](qORQ_BaseDI* d) { return WriteTemplate(d, *templ); });
    if (r == orq_InputInvalid)
        ORQ_LOG_WARN("Template_Obj_UpdateData: the template is kept: the handle is no template's, or a component "
                     "listed is not in the catalogue");
    return r;
}

int cORQ_Instance::Template_Obj_SetComponent(void* handle, const wchar_t* id, bool used)
{
    const char* call = used ? "Template_Obj_AddComponent" : "Template_Obj_RemoveComponent";
    if (!IsTextWithin(id, ORQ_NAME_LENGTH - 1) || !id[0]) {
        ORQ_LOG_WARN(call << ": " << CatalogueIdFault(id));
        return orq_InputInvalid;
    }
    ORQ_OPEN_HANDLE(di, handle);
    return Edit(di, true, zeph::ZEPH_PAGE_TEMPLATE_COMPONENTS, [&](qORQ_BaseDI* d) {
        int r = SelectComponentPage(d, zeph::ZEPH_PAGE_TEMPLATE_COMPONENTS);
        if (r == 0)
            r = Code(d->ExecCommand(zeph::ZEPH_CMD_FILL));
        if (r == 0)
            r = Code(d->SetFilter(QString("%1:%2").arg(zeph::ZEPH_COL_COMP_HANDLE).arg(QuotedFilterValue(QString::fromWCharArray(id))),
                                  zeph::ZEPH_FILTER_EXACT));
        unsigned rows = 0;
        if (r == 0)
            r = Code(d->GetRowCount(&rows));
        if (r == 0 && rows != 1) {
            ORQ_LOG_WARN(call << ": the catalogue has no component " << QString::fromWCharArray(id).toStdString());
            return int(orq_InputInvalid);
        }
        if (r == 0)
            r = Code(d->Begin());
        if (r != 0)
            return r;
        const int amount = ReadInt(d, zeph::ZEPH_COL_COMP_AMOUNT);
        if (used && amount > 0 && amount != ORQ_UNDEFINED_INT)
            return int(orq_Success);
        return PutNumber(d, zeph::ZEPH_COL_COMP_AMOUNT, used ? 1 : 0);
    });
}

int cORQ_Instance::Template_Obj_ImportOld(const wchar_t* path)
{
    if (!IsTextWithin(path, 4095) || !path[0])
        return orq_InputInvalid;
    const QString file = QString::fromWCharArray(path);
    const QFileInfo fileInfo(file);
    if (!fileInfo.isFile()) {
        ORQ_LOG_WARN("Template_Obj_ImportOld: " << file.toStdString() << " was not imported ("
                                                << (fileInfo.exists() ? "not a regular file" : "no such file")
                                                << ")");
        return orq_InputInvalid;
    }
    std::lock_guard<std::recursive_mutex> api(m_apiMutex);
    zeph::cZEPH_Conduit* session = GetConduit();
    if (!session)
        return orq_NotInitialized;
    std::unique_ptr<qORQ_BaseFI> fi = qORQ_BaseFI::Create(session, QString::fromWCharArray(zeph::ZEPH_FI_TEMPLATE));
    unsigned factories = 0;
    if (!fi || fi->GetFactoryCount(&factories) != 0 || factories == 0) {
        ORQ_LOG_WARN("Template_Obj_ImportOld: the kernel offers no template factory");
        return orq_Failed;
    }
    int k = fi->SetSourceData(0, sORQ_DataValue::Int(1));
    if (k == 0) k = fi->SelectFactory(0);
    // The format of old templates is the one whose text id names them.
    int format = -1;
    sORQ_ColumnInfo info;
    if (k == 0 && fi->GetFactoryDataInfo(0, &info) == 0) {
        for (int i = 0; i < info.lsChoices.size(); ++i) {
            if (info.lsChoices[i].contains("OldTemplates", Qt::CaseInsensitive))
                format = i;
        }
    }
    if (k == 0 && format < 0)
        return orq_Failed;
    if (k == 0) k = fi->SetFactoryData(0, sORQ_DataValue::Int(format));
    if (k == 0) k = fi->SetFactoryData(1, sORQ_DataValue::String(file));
    if (k == 0) k = fi->Run();
    if (k != 0) {
        // The reader's own reason names the line and what is wrong there.
        sORQ_DataValue reason;
        const std::string why = fi->GetFactoryData(2, &reason) == 0 && !reason.sValue.isEmpty()
                                    ? reason.sValue.toStdString()
                                    : orqapi::KernelReason(k);
        ORQ_LOG_WARN("Template_Obj_ImportOld: " << file.toStdString() << " was not imported (" << why << ")");
    }
    return k == 0 ? orq_Success : orq_InputInvalid;
}

// --- scale bars --------------------------------------------------------------------------------------

int cORQ_Instance::Scale_Obj_GetData(void* handle, sORQ_Scale* scale)
{
    if (!scale)
        return orq_InputInvalid;
    ORQ_OPEN_HANDLE(di, handle);
    sORQ_Scale s;
    std::memset(&s, 0, sizeof(s));
    int r = ReadMeta(di, zeph::ZEPH_PAGE_SCALE_DEFAULT, s.sName, ORQ_NAME_LENGTH, &s.iCreationTime, &s.iChangedTime,
                     s.sDescription);
    if (r != 0)
        return r;
    s.iPoint1 = ReadInt(di, 4);
    s.iPoint2 = ReadInt(di, 5);
    s.dDistance = ReadNumber(di, 6);
    s.bUseNonCodedPointsNearby = di->GetBool(7);
    // Measured values belong to a measurement, not to the catalogue item.
    s.iMeasuredPoint1 = s.iMeasuredPoint2 = ORQ_UNDEFINED_INT;
    s.dMeasuredDistance = s.dX1 = s.dY1 = s.dZ1 = s.dX2 = s.dY2 = s.dZ2 = sORQ_DataValue::kUndefinedDouble;
    *scale = s;
    return orq_Success;
}

int cORQ_Instance::Scale_Obj_UpdateData(void* handle, int point1, int point2, double distance, bool nearby)
{
    ORQ_OPEN_HANDLE(di, handle);
    if (!IsScaleValid(point1, point2, distance))
        return orq_InputInvalid;
    return Edit(di, true, zeph::ZEPH_PAGE_SCALE_DEFAULT, [&](qORQ_BaseDI* d) { return WriteScale(d, point1, point2, distance, nearby); });
}

// --- cameras --------------------------------------------------------------------------------------------

int cORQ_Instance::Camera_Obj_GetData(void* handle, sORQ_Camera* camera)
{
    if (!camera)
        return orq_InputInvalid;
    ORQ_OPEN_HANDLE(di, handle);
    sORQ_Camera c;
    const int r = ReadCamera(di, &c);
    if (r == 0)
        *camera = c;
    return r;
}

int cORQ_Instance::Camera_Obj_UpdateData(void* handle, const sORQ_Camera* camera)
{
    if (!camera || !IsCameraValid(*camera))
        return orq_InputInvalid;
    ORQ_OPEN_HANDLE(di, handle);
    return Edit(di, true, zeph::ZEPH_PAGE_CAMERA_DEFAULT, [&](qORQ_BaseDI* d) { return WriteCamera(d, *camera, true); });
}

int cORQ_Instance::Camera_Obj_UpdateDistortion(void* handle, const sORQ_CameraDistortion* distortion)
{
    if (!distortion)
        return orq_InputInvalid;
    ORQ_OPEN_HANDLE(di, handle);
    return Edit(di, true, zeph::ZEPH_PAGE_CAMERA_DEFAULT, [&](qORQ_BaseDI* d) { return WriteDistortion(d, *distortion); });
}

int cORQ_Instance::Camera_Obj_ExportIOR(void* handle, const wchar_t* path)
{
    if (!IsTextWithin(path, 4095) || !path[0])
        return orq_InputInvalid;
    ORQ_OPEN_HANDLE(di, handle);
    if (int r = SelectComponentPage(di, zeph::ZEPH_PAGE_CAMERA_DEFAULT))
        return r;
    std::unique_ptr<qORQ_BaseFI> fi = qORQ_BaseFI::Create(GetConduit(), QString::fromWCharArray(zeph::ZEPH_FI_CAMERA));
    unsigned factories = 0;
    if (!fi || fi->GetFactoryCount(&factories) != 0 || factories == 0) {
        ORQ_LOG_WARN("Camera_Obj_ExportIOR: the kernel offers no camera factory");
        return orq_Failed;
    }
    int k = fi->SetSourceData(0, sORQ_DataValue::Int(2));
    if (k == 0) k = fi->SetSourceData(1, sORQ_DataValue::String(di->GetCurrentPath()));
    if (k == 0) k = fi->SelectFactory(0);
    if (k == 0) k = fi->SetFactoryData(0, sORQ_DataValue::Int(0));
    if (k == 0) k = fi->SetFactoryData(1, sORQ_DataValue::String(QString::fromWCharArray(path)));
    if (k == 0) k = fi->Run();
    if (k == 0)
        return orq_Success;
    // The writer's own reason names the target and what is wrong with it.
    sORQ_DataValue reason;
    const std::string why = fi->GetFactoryData(2, &reason) == 0 && !reason.sValue.isEmpty()
                                ? reason.sValue.toStdString()
                                : orqapi::KernelReason(k);
    ORQ_LOG_WARN("Camera_Obj_ExportIOR: " << QString::fromWCharArray(path).toStdString()
                                          << " was not written (" << why << ")");
    // A target the kernel refuses before writing (a link, FIFO, device,
    // folder, read-only file or missing folder) is the host's to fix.
    return k == zeph::ZEPH_E_ARGUMENT ? orq_InputInvalid : orq_Failed;
}

// --- adapters --------------------------------------------------------------------------------------------

int cORQ_Instance::Adapter_Obj_GetCounts(void* handle, unsigned* match, unsigned* targets, unsigned* poses)
{
    if (!match || !targets || !poses)
        return orq_InputInvalid;
    *match = *targets = *poses = 0;
    ORQ_OPEN_HANDLE(di, handle);
    int kind = 0;
    int r = AdapterKind(di, &kind);
    if (r == 0 && !IsMulti(kind))
        return orq_InputInvalid;
    unsigned m = 0, t = 0, p = 0;
    if (r == 0) r = RowCount(di, zeph::ZEPH_PAGE_ADAPTER_SOURCE_PNTS, &m);
    if (r == 0) r = RowCount(di, zeph::ZEPH_PAGE_ADAPTER_TARGET_PNTS, &t);
    if (r == 0) r = RowCount(di, zeph::ZEPH_PAGE_ADAPTER_TARGET_EORS, &p);
    if (r == 0) {
        *match = m;
        *targets = t;
        *poses = p;
    }
    return r;
}

int cORQ_Instance::Adapter_Obj_GetDataMulti(void* handle, sORQ_AdapterMulti* adapter)
{
    if (!adapter || (adapter->uMatchPntCount > 0 && !adapter->pMatchPnts) ||
        (adapter->uTargetPntCount > 0 && !adapter->pTargetPnts) || (adapter->u6DoFCount > 0 && !adapter->p6DoFs))
        return orq_InputInvalid;
    ORQ_OPEN_HANDLE(di, handle);
    int kind = 0;
    int r = AdapterKind(di, &kind);
    if (r != 0)
        return r;
    if (!IsMulti(kind))
        return orq_InputInvalid;
    r = ReadMeta(di, zeph::ZEPH_PAGE_ADAPTER_DEFAULT, adapter->sName, ORQ_NAME_LENGTH, &adapter->iCreationTime,
                 &adapter->iChangedTime, adapter->sDescription);
    if (r != 0)
        return r;
    adapter->iType = kind;
    adapter->dMaxPntDistance = ReadNumber(di, 5);
    adapter->dMinPntFrac = ReadNumber(di, 6);
    unsigned m = 0, t = 0, p = 0;
    r = ReadRows(di, zeph::ZEPH_PAGE_ADAPTER_SOURCE_PNTS, adapter->pMatchPnts, adapter->uMatchPntCount, &m,
                 [di](sORQ_Point* x) { ReadPoint(di, x, true); });
    if (r == 0)
        r = ReadRows(di, zeph::ZEPH_PAGE_ADAPTER_TARGET_PNTS, adapter->pTargetPnts, adapter->uTargetPntCount, &t,
                     [di](sORQ_Point* x) { ReadPoint(di, x, true); });
    if (r == 0)
        r = ReadRows(di, zeph::ZEPH_PAGE_ADAPTER_TARGET_EORS, adapter->p6DoFs, adapter->u6DoFCount, &p,
                     [di](sORQ_6DoF* x) { ReadPose(di, x); });
    if (r == 0) {
        adapter->uMatchPntCount = m;
        adapter->uTargetPntCount = t;
        adapter->u6DoFCount = p;
    }
    return r;
}

int cORQ_Instance::Adapter_Obj_GetDataTwo(void* handle, sORQ_AdapterTwo* adapter)
{
    if (!adapter)
        return orq_InputInvalid;
    ORQ_OPEN_HANDLE(di, handle);
    int kind = 0;
    int r = AdapterKind(di, &kind);
    if (r != 0)
        return r;
    if (!IsTwo(kind))
        return orq_InputInvalid;
    sORQ_AdapterTwo a;
    std::memset(&a, 0, sizeof(a));
    r = ReadMeta(di, zeph::ZEPH_PAGE_ADAPTER_DEFAULT, a.sName, ORQ_NAME_LENGTH, &a.iCreationTime, &a.iChangedTime,
                 a.sDescription);
    if (r == 0)
        r = SelectComponentPage(di, zeph::ZEPH_PAGE_ADAPTER_TWO_POINTS);
    if (r != 0)
        return r;
    a.iType = kind;
    a.iSourcePoint1 = ReadInt(di, 0);
    a.iSourcePoint2 = ReadInt(di, 1);
    a.iSourcePoint3 = ReadInt(di, 2);
    a.dSourceDist12 = ReadNumber(di, 3);
    a.dSourceDist23 = ReadNumber(di, 4);
    *adapter = a;
    return orq_Success;
}

int cORQ_Instance::Adapter_Obj_UpdateDataMulti(void* handle, const sORQ_Point* match, unsigned matchCount,
                                               const sORQ_Point* targets, unsigned targetCount,
                                               const sORQ_6DoF* poses, unsigned poseCount)
{
    if (!ArePointsValid(match, matchCount) || !ArePointsValid(targets, targetCount) || !ArePosesValid(poses, poseCount))
        return orq_InputInvalid;
    ORQ_OPEN_HANDLE(di, handle);
    int kind = 0;
    int r = AdapterKind(di, &kind);
    if (r != 0)
        return r;
    if (!IsMulti(kind))
        return orq_InputInvalid;
    return Edit(di, true, zeph::ZEPH_PAGE_ADAPTER_DEFAULT, [&](qORQ_BaseDI* d) {
        return WriteAdapterPoints(d, match, matchCount, targets, targetCount, poses, poseCount);
    });
}

int cORQ_Instance::Adapter_Obj_UpdateDataTwo(void* handle, int point1, int point2, int point3, double dist12,
                                             double dist23)
{
    ORQ_OPEN_HANDLE(di, handle);
    int kind = 0;
    int r = AdapterKind(di, &kind);
    if (r != 0)
        return r;
    if (!IsTwo(kind))
        return orq_InputInvalid;
    return Edit(di, true, zeph::ZEPH_PAGE_ADAPTER_TWO_POINTS, [&](qORQ_BaseDI* d) { return WriteAdapterTwo(d, point1, point2, point3, dist12, dist23); });
}
