// The exported C functions: each checks that the library is initialised,
// forwards to one method of the instance and turns every exception into 1.
#include "ORQ_API.h"

#include "ORQ_Log.h"
#include "ORQ_WideText.h"
#include "cORQ_ApiSupport.h"
#include "cORQ_Instance.h"

#include <QDir>
#include <QFileInfo>

#include <atomic>
#include <cstdlib>
#include <exception>

namespace {
ORQ_LOGGER("velmar.ORQ.API")

void LogException(const char* function, const char* what)
{
    ORQ_LOG_ERROR(function << ": exception caught: " << what);
}

void DestroyAtUnload()
{
    cORQ_Instance::DestroyInstance();
}

// The instance when the library is initialised, else null.
cORQ_Instance* Initialised()
{
    cORQ_Instance* instance = cORQ_Instance::Get();
    return instance && instance->IsInitialized() ? instance : nullptr;
}

} // namespace

#define ORQ_FORWARD(call)                                   \
    try {                                                   \
        cORQ_Instance* instance = Initialised();            \
        if (!instance)                                      \
            return orq_NotInitialized;                      \
        return call;                                        \
    } catch (const std::exception& e) {                     \
        LogException(__func__, e.what());                   \
        return orq_Failed;                                  \
    } catch (...) {                                         \
        LogException(__func__, "unknown");                  \
        return orq_Failed;                                  \
    }

extern "C" {

// --- life cycle and settings -----------------------------------------------------

ORQ_API int gORQ_Init(int language)
{
    // 0 takes the language of the settings; 1 to 10 name one.
    if (language < 0 || language > 10)
        return orq_InputInvalid;
    try {
        cORQ_Instance* instance = cORQ_Instance::CreateInstance();
        if (!instance)
            return orq_Failed;
        const int result = instance->Init(language);
        // The instance lives until the library is unloaded (or the process
        // ends). Registered after the first start, so that it goes before
        // what the application object registered while starting: the
        // application object is deleted while Qt is still whole.
        static std::atomic<bool> registered{false};
        if (!registered.exchange(true))
            std::atexit(&DestroyAtUnload);
        return result;
    } catch (const std::exception& e) {
        LogException(__func__, e.what());
        return orq_Failed;
    } catch (...) {
        LogException(__func__, "unknown");
        return orq_Failed;
    }
}

ORQ_API int gORQ_Release(void)
{
    ORQ_FORWARD(instance->Release());
}

ORQ_API int gORQ_IsInitialized(void)
{
    ORQ_FORWARD(orq_Success);
}

ORQ_API int gORQ_GetVersionInfo(wchar_t* buffer, int capacity)
{
    ORQ_FORWARD(!buffer || capacity < 1 ? int(orq_InputInvalid) : [&] {
        wchar_t text[512] = {0};
        instance->GetVersionInfo(text, 512, false);
        return orqapi::CopyOut(QString::fromWCharArray(text), buffer, unsigned(capacity));
    }());
}

ORQ_API int gORQ_GetProjectDirectory(wchar_t* buffer, unsigned int capacity)
{
    ORQ_FORWARD(orqapi::CopyOut(QString::fromStdWString(instance->GetProjectDirectory()), buffer, capacity));
}

ORQ_API int gORQ_SetProjectDirectory(const wchar_t* path)
{
    // An absolute path of an existing folder: a relative one would depend on
    // the host's working folder of the moment.
    ORQ_FORWARD(!orqapi::IsTextWithin(path, 4095) || !path[0] ||
                        !QDir::isAbsolutePath(QString::fromWCharArray(path)) ||
                        !QFileInfo(QString::fromWCharArray(path)).isDir()
                    ? int(orq_InputInvalid)
                    : [&] {
        instance->SetProjectDirectory(path);
        return int(orq_Success);
    }());
}

// --- projects and GUI entries that need more than forwarding ---------------------------

ORQ_API int gORQ_Project_WaitForMeasurementNoGUI(const wchar_t* id, int milliseconds)
{
    ORQ_FORWARD(instance->Project_WaitForMeasurementNoGUI(id, milliseconds));
}

// Runs a dialog on the host's thread: nothing it throws may reach the host.
ORQ_API int gORQ_Project_MeasureWithGUI(wchar_t* id, unsigned int capacity, int mode, int flags,
                                        ORQ_WindowHandle parent)
{
    ORQ_FORWARD(instance->Project_MeasureWithGUI(id, capacity, mode, flags, parent));
}

ORQ_API int gORQ_GUI_ShowComponentGallery(ORQ_WindowHandle parent, int mode, int page)
{
    // Both values reach the gallery unchanged: mode 3 shows the component
    // pages, and a page that is no single known bit (0, the bridge's page
    // numbers) opens on the first menu entry.
    ORQ_FORWARD(instance->GUI_ShowComponentGallery(reinterpret_cast<unsigned long long>(parent), mode, page));
}

// --- forwarded one to one ------------------------------------------------------------------

ORQ_API int gORQ_ThreadInit(void)
{
    ORQ_FORWARD(instance->ThreadInit());
}

ORQ_API int gORQ_ThreadRelease(void)
{
    ORQ_FORWARD(instance->ThreadRelease());
}

ORQ_API int gORQ_SetWorkingUnit(int unit)
{
    ORQ_FORWARD(instance->SetWorkingUnit(unit));
}

ORQ_API int gORQ_SetNoGUIProgressCallback(tORQ_NoGUIProgressCallback callback, unsigned long long userValue)
{
    ORQ_FORWARD(instance->SetNoGUIProgressCallback(callback, userValue));
}

ORQ_API int gORQ_Object_Open(const wchar_t* id, int mode, void** handle)
{
    ORQ_FORWARD(instance->Object_Open(id, mode, handle));
}

ORQ_API int gORQ_Object_Close(void* handle)
{
    ORQ_FORWARD(instance->Object_Close(handle));
}

ORQ_API int gORQ_Components_GetItemCount(int kind, unsigned int* count)
{
    ORQ_FORWARD(instance->Components_GetItemCount(kind, count));
}

ORQ_API int gORQ_Components_GetItemList(int kind, sORQ_ComponentListItem* items, unsigned int capacity)
{
    ORQ_FORWARD(instance->Components_GetItemList(kind, items, capacity));
}

ORQ_API int gORQ_Components_GetNamedItemCount(int kind, const wchar_t* name, unsigned int* count)
{
    ORQ_FORWARD(instance->Components_GetNamedItemCount(kind, name, count));
}

ORQ_API int gORQ_Components_GetNamedItemList(int kind, const wchar_t* name, sORQ_ComponentListItem* items, unsigned int capacity)
{
    ORQ_FORWARD(instance->Components_GetNamedItemList(kind, name, items, capacity));
}

ORQ_API int gORQ_Components_Import(int kind, const wchar_t* name, const wchar_t* file, int format, wchar_t* newId, unsigned int capacity)
{
    ORQ_FORWARD(instance->Components_Import(kind, name, file, format, newId, capacity));
}

ORQ_API int gORQ_Components_Delete(int kind, const wchar_t* id)
{
    ORQ_FORWARD(instance->Components_Delete(kind, id));
}

ORQ_API int gORQ_Components_Duplicate(int kind, const wchar_t* id, wchar_t* newId, unsigned int capacity)
{
    ORQ_FORWARD(instance->Components_Duplicate(kind, id, newId, capacity));
}

ORQ_API int gORQ_Components_CreateCamera(const sORQ_Camera* camera, wchar_t* newId, unsigned int capacity)
{
    ORQ_FORWARD(instance->Components_CreateCamera(camera, newId, capacity));
}

ORQ_API int gORQ_Components_CreateReference(const sORQ_Reference* reference, wchar_t* newId, unsigned int capacity)
{
    ORQ_FORWARD(instance->Components_CreateReference(reference, newId, capacity));
}

ORQ_API int gORQ_Components_CreateScale(const sORQ_Scale* scale, wchar_t* newId, unsigned int capacity)
{
    ORQ_FORWARD(instance->Components_CreateScale(scale, newId, capacity));
}

ORQ_API int gORQ_Components_CreateTemplate(const sORQ_Template* templ, wchar_t* newId, unsigned int capacity)
{
    ORQ_FORWARD(instance->Components_CreateTemplate(templ, newId, capacity));
}

ORQ_API int gORQ_Components_CreateAdapterTwo(const sORQ_AdapterTwo* adapter, wchar_t* newId, unsigned int capacity)
{
    ORQ_FORWARD(instance->Components_CreateAdapterTwo(adapter, newId, capacity));
}

ORQ_API int gORQ_Components_CreateAdapterMulti(const sORQ_AdapterMulti* adapter, wchar_t* newId, unsigned int capacity)
{
    ORQ_FORWARD(instance->Components_CreateAdapterMulti(adapter, newId, capacity));
}

ORQ_API int gORQ_References_Obj_UpdateName(void* handle, const wchar_t* name)
{
    ORQ_FORWARD(instance->Obj_UpdateName(orq_Cmp_Reference, handle, name));
}

ORQ_API int gORQ_References_Obj_UpdateDescription(void* handle, const wchar_t* description)
{
    ORQ_FORWARD(instance->Obj_UpdateDescription(orq_Cmp_Reference, handle, description));
}

ORQ_API int gORQ_Template_Obj_UpdateName(void* handle, const wchar_t* name)
{
    ORQ_FORWARD(instance->Obj_UpdateName(orq_Cmp_Template, handle, name));
}

ORQ_API int gORQ_Template_Obj_UpdateDescription(void* handle, const wchar_t* description)
{
    ORQ_FORWARD(instance->Obj_UpdateDescription(orq_Cmp_Template, handle, description));
}

ORQ_API int gORQ_Scale_Obj_UpdateName(void* handle, const wchar_t* name)
{
    ORQ_FORWARD(instance->Obj_UpdateName(orq_Cmp_Scales, handle, name));
}

ORQ_API int gORQ_Scale_Obj_UpdateDescription(void* handle, const wchar_t* description)
{
    ORQ_FORWARD(instance->Obj_UpdateDescription(orq_Cmp_Scales, handle, description));
}

ORQ_API int gORQ_Camera_Obj_UpdateName(void* handle, const wchar_t* name)
{
    ORQ_FORWARD(instance->Obj_UpdateName(orq_Cmp_Camera, handle, name));
}

ORQ_API int gORQ_Camera_Obj_UpdateDescription(void* handle, const wchar_t* description)
{
    ORQ_FORWARD(instance->Obj_UpdateDescription(orq_Cmp_Camera, handle, description));
}

ORQ_API int gORQ_Adapter_Obj_UpdateName(void* handle, const wchar_t* name)
{
    ORQ_FORWARD(instance->Obj_UpdateName(orq_Cmp_Adapter, handle, name));
}

ORQ_API int gORQ_Adapter_Obj_UpdateDescription(void* handle, const wchar_t* description)
{
    ORQ_FORWARD(instance->Obj_UpdateDescription(orq_Cmp_Adapter, handle, description));
}

ORQ_API int gORQ_AdapterGroup_Obj_UpdateName(void* handle, const wchar_t* name)
{
    ORQ_FORWARD(instance->Obj_UpdateName(orq_Cmp_AdapterGroup, handle, name));
}

ORQ_API int gORQ_AdapterGroup_Obj_UpdateDescription(void* handle, const wchar_t* description)
{
    ORQ_FORWARD(instance->Obj_UpdateDescription(orq_Cmp_AdapterGroup, handle, description));
}

ORQ_API int gORQ_References_Obj_GetPointCount(void* handle, unsigned int* count)
{
    ORQ_FORWARD(instance->References_Obj_GetPointCount(handle, count));
}

ORQ_API int gORQ_References_Obj_GetData(void* handle, sORQ_Reference* reference)
{
    ORQ_FORWARD(instance->References_Obj_GetData(handle, reference));
}

ORQ_API int gORQ_References_Obj_UpdatePoints(void* handle, const sORQ_Point* points, unsigned int count)
{
    ORQ_FORWARD(instance->References_Obj_UpdatePoints(handle, points, count));
}

ORQ_API int gORQ_Template_Obj_GetCount(void* handle, sORQ_Template* templ)
{
    ORQ_FORWARD(instance->Template_Obj_GetCount(handle, templ));
}

ORQ_API int gORQ_Template_Obj_GetData(void* handle, sORQ_Template* templ)
{
    ORQ_FORWARD(instance->Template_Obj_GetData(handle, templ));
}

ORQ_API int gORQ_Template_Obj_UpdateData(void* handle, const sORQ_Template* templ)
{
    ORQ_FORWARD(instance->Template_Obj_UpdateData(handle, templ));
}

ORQ_API int gORQ_Template_Obj_ImportOld(const wchar_t* path)
{
    ORQ_FORWARD(instance->Template_Obj_ImportOld(path));
}

ORQ_API int gORQ_Template_Obj_AddComponent(void* handle, const wchar_t* id)
{
    ORQ_FORWARD(instance->Template_Obj_SetComponent(handle, id, true));
}

ORQ_API int gORQ_Template_Obj_RemoveComponent(void* handle, const wchar_t* id)
{
    ORQ_FORWARD(instance->Template_Obj_SetComponent(handle, id, false));
}

ORQ_API int gORQ_Scale_Obj_GetData(void* handle, sORQ_Scale* scale)
{
    ORQ_FORWARD(instance->Scale_Obj_GetData(handle, scale));
}

ORQ_API int gORQ_Scale_Obj_UpdateData(void* handle, int point1, int point2, double distance, bool useNonCodedNearby)
{
    ORQ_FORWARD(instance->Scale_Obj_UpdateData(handle, point1, point2, distance, useNonCodedNearby));
}

ORQ_API int gORQ_Camera_Obj_GetData(void* handle, sORQ_Camera* camera)
{
    ORQ_FORWARD(instance->Camera_Obj_GetData(handle, camera));
}

ORQ_API int gORQ_Camera_Obj_UpdateData(void* handle, const sORQ_Camera* camera)
{
    ORQ_FORWARD(instance->Camera_Obj_UpdateData(handle, camera));
}

ORQ_API int gORQ_Camera_Obj_UpdateDistortion(void* handle, const sORQ_CameraDistortion* distortion)
{
    ORQ_FORWARD(instance->Camera_Obj_UpdateDistortion(handle, distortion));
}

ORQ_API int gORQ_Camera_Obj_ExportIOR(void* handle, const wchar_t* path)
{
    ORQ_FORWARD(instance->Camera_Obj_ExportIOR(handle, path));
}

ORQ_API int gORQ_Adapter_Obj_GetCounts(void* handle, unsigned int* matchPoints, unsigned int* targetPoints, unsigned int* poses)
{
    ORQ_FORWARD(instance->Adapter_Obj_GetCounts(handle, matchPoints, targetPoints, poses));
}

ORQ_API int gORQ_Adapter_Obj_GetDataMulti(void* handle, sORQ_AdapterMulti* adapter)
{
    ORQ_FORWARD(instance->Adapter_Obj_GetDataMulti(handle, adapter));
}

ORQ_API int gORQ_Adapter_Obj_GetDataTwo(void* handle, sORQ_AdapterTwo* adapter)
{
    ORQ_FORWARD(instance->Adapter_Obj_GetDataTwo(handle, adapter));
}

ORQ_API int gORQ_Adapter_Obj_UpdateDataMulti(void* handle, const sORQ_Point* match, unsigned int matchCount, const sORQ_Point* targets, unsigned int targetCount, const sORQ_6DoF* poses, unsigned int poseCount)
{
    ORQ_FORWARD(instance->Adapter_Obj_UpdateDataMulti(handle, match, matchCount, targets, targetCount, poses, poseCount));
}

ORQ_API int gORQ_Adapter_Obj_UpdateDataTwo(void* handle, int point1, int point2, int point3, double dist12, double dist23)
{
    ORQ_FORWARD(instance->Adapter_Obj_UpdateDataTwo(handle, point1, point2, point3, dist12, dist23));
}

ORQ_API int gORQ_Project_UseTemplate(const wchar_t* templateId, bool mandatory)
{
    ORQ_FORWARD(instance->Project_UseTemplate(templateId, mandatory));
}

ORQ_API int gORQ_Project_SetName(const wchar_t* name, int mandatory)
{
    ORQ_FORWARD(instance->Project_SetName(name, mandatory));
}

ORQ_API int gORQ_Project_AddImage(int cameraIndex, const wchar_t* file)
{
    ORQ_FORWARD(instance->Project_AddImage(cameraIndex, file));
}

ORQ_API int gORQ_Project_AddImagePoints(const wchar_t* measurementId, int imageIndex, const int* numbers, const double* xy, unsigned int count)
{
    ORQ_FORWARD(instance->Project_AddImagePoints(measurementId, imageIndex, numbers, xy, count));
}

ORQ_API int gORQ_Project_StartMeasureNoGUI(wchar_t* id, unsigned int capacity, int flags)
{
    ORQ_FORWARD(instance->Project_StartMeasureNoGUI(id, capacity, flags));
}

ORQ_API int gORQ_Project_LoadMeasurement(const wchar_t* file, wchar_t* id, unsigned int capacity)
{
    ORQ_FORWARD(instance->Project_LoadMeasurement(file, id, capacity));
}

ORQ_API int gORQ_Project_GetActiveMeasurement(wchar_t* id, unsigned int capacity)
{
    ORQ_FORWARD(instance->Project_GetActiveMeasurement(id, capacity));
}

ORQ_API int gORQ_Project_CloseMeasurement(const wchar_t* id)
{
    ORQ_FORWARD(instance->Project_CloseMeasurement(id));
}

ORQ_API int gORQ_Project_GetProjectCount(unsigned int* count)
{
    ORQ_FORWARD(instance->Project_GetProjectCount(count));
}

ORQ_API int gORQ_Project_GetProjectList(sORQ_ProjectInfo* projects, unsigned int capacity)
{
    ORQ_FORWARD(instance->Project_GetProjectList(projects, capacity));
}

ORQ_API int gORQ_Project_GetName(void* handle, wchar_t* name, unsigned int capacity)
{
    ORQ_FORWARD(instance->Project_GetName(handle, name, capacity));
}

ORQ_API int gORQ_Project_GetAdapterCount(void* handle, unsigned int* count)
{
    ORQ_FORWARD(instance->Project_GetRowCount(handle, 0, count));
}

ORQ_API int gORQ_Project_GetCameraCount(void* handle, unsigned int* count)
{
    ORQ_FORWARD(instance->Project_GetRowCount(handle, 1, count));
}

ORQ_API int gORQ_Project_GetImageCount(void* handle, unsigned int* count)
{
    ORQ_FORWARD(instance->Project_GetRowCount(handle, 2, count));
}

ORQ_API int gORQ_Project_GetScaleCount(void* handle, unsigned int* count)
{
    ORQ_FORWARD(instance->Project_GetRowCount(handle, 3, count));
}

ORQ_API int gORQ_Project_GetAdapterResultCount(void* handle, int adapterIndex, unsigned int* count)
{
    ORQ_FORWARD(instance->Project_GetAdapterResultCount(handle, adapterIndex, count));
}

ORQ_API int gORQ_Project_GetCoordinateCount(void* handle, unsigned int* count, int pointType)
{
    ORQ_FORWARD(instance->Project_GetCoordinateCount(handle, count, pointType));
}

ORQ_API int gORQ_Project_GetFilteredCoordinateCount(void* handle, unsigned int* count, const int* filter, unsigned int filterCount)
{
    ORQ_FORWARD(instance->Project_GetFilteredCoordinateCount(handle, count, filter, filterCount));
}

ORQ_API int gORQ_Project_GetCoordinates(void* handle, sORQ_Point* points, unsigned int capacity, int pointType)
{
    ORQ_FORWARD(instance->Project_GetCoordinates(handle, points, capacity, pointType));
}

ORQ_API int gORQ_Project_GetFilteredCoordinates(void* handle, sORQ_Point* points, unsigned int capacity, const int* filter, unsigned int filterCount)
{
    ORQ_FORWARD(instance->Project_GetFilteredCoordinates(handle, points, capacity, filter, filterCount));
}

ORQ_API int gORQ_Project_GetScales(void* handle, sORQ_Scale* scales, unsigned int capacity)
{
    ORQ_FORWARD(instance->Project_GetScales(handle, scales, capacity));
}

ORQ_API int gORQ_Project_GetEor(void* handle, sORQ_6DoF* pose, int imageIndex)
{
    ORQ_FORWARD(instance->Project_GetEor(handle, pose, imageIndex));
}

ORQ_API int gORQ_Project_GetIor(void* handle, sORQ_Camera* camera, int cameraIndex)
{
    ORQ_FORWARD(instance->Project_GetIor(handle, camera, cameraIndex, true));
}

ORQ_API int gORQ_Project_GetCamera(void* handle, sORQ_Camera* camera, int cameraIndex)
{
    ORQ_FORWARD(instance->Project_GetIor(handle, camera, cameraIndex, false));
}

ORQ_API int gORQ_Project_GetMagicNumbers(void* handle, sORQ_MagicNumbers* numbers)
{
    ORQ_FORWARD(instance->Project_GetMagicNumbers(handle, numbers));
}

ORQ_API int gORQ_Project_GetAdapterResult(void* handle, int adapterIndex, sORQ_AdapterResult* result)
{
    ORQ_FORWARD(instance->Project_GetAdapterResult(handle, adapterIndex, result));
}

ORQ_API int gORQ_Project_SetPointActive(void* handle, const unsigned int* numbers, unsigned int count, bool active)
{
    ORQ_FORWARD(instance->Project_SetPointActive(handle, numbers, count, active));
}

ORQ_API int gORQ_Project_DeletePoint(void* handle, const unsigned int* numbers, unsigned int count)
{
    ORQ_FORWARD(instance->Project_DeletePoint(handle, numbers, count));
}

ORQ_API int gORQ_Project_ImportXPK(const wchar_t* path)
{
    ORQ_FORWARD(instance->Project_ImportXPK(path));
}

ORQ_API int gORQ_Project_ExportXPK(const wchar_t* measurementId, const wchar_t* path)
{
    ORQ_FORWARD(instance->Project_Export(0, measurementId, path, 0, 0));
}

ORQ_API int gORQ_Project_Export3dPoints(const wchar_t* measurementId, const wchar_t* path, int beginPointNumber, int endPointNumber)
{
    ORQ_FORWARD(instance->Project_Export(1, measurementId, path, beginPointNumber, endPointNumber));
}

ORQ_API int gORQ_Project_Export2dPoints(const wchar_t* measurementId, const wchar_t* path, int imageIndex)
{
    ORQ_FORWARD(instance->Project_Export(2, measurementId, path, imageIndex, 0));
}

ORQ_API int gORQ_Project_ExportImages(const wchar_t* measurementId, const wchar_t* path)
{
    ORQ_FORWARD(instance->Project_Export(3, measurementId, path, 0, 0));
}

ORQ_API int gORQ_Project_ExportEor(const wchar_t* measurementId, const wchar_t* path)
{
    ORQ_FORWARD(instance->Project_Export(4, measurementId, path, 0, 0));
}

ORQ_API int gORQ_Project_ExportIor(const wchar_t* measurementId, const wchar_t* path)
{
    ORQ_FORWARD(instance->Project_Export(5, measurementId, path, 0, 0));
}

ORQ_API int gORQ_Project_ExportCameraIor(const wchar_t* measurementId, const wchar_t* path, int cameraIndex)
{
    ORQ_FORWARD(instance->Project_Export(5, measurementId, path, cameraIndex, 0));
}

ORQ_API int gORQ_GUI_ShowAddImages(ORQ_WindowHandle parent)
{
    ORQ_FORWARD(instance->GUI_ShowAddImages(parent));
}

} // extern "C"

