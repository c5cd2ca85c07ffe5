// Projects and measurements through the C API.
#include "cORQ_Instance.h"

#include "ORQ_API.h"
#include "ORQ_Log.h"
#include "cORQ_ApiSupport.h"
#include "qORQ_BaseDI.h"

using namespace orqapi;

namespace {
ORQ_LOGGER("velmar.ORQ.Project")

constexpr std::size_t kMaxPathLength = 4095;

bool IsPath(const wchar_t* path)
{
    return IsTextWithin(path, kMaxPathLength) && path[0] != 0;
}

} // namespace

// --- what the next measurement starts from ---------------------------------------------------

int cORQ_Instance::Project_UseTemplate(const wchar_t* templateId, bool mandatory)
{
    if (!IsTextWithin(templateId, ORQ_NAME_LENGTH - 1))
        return orq_InputInvalid;
    std::lock_guard<std::recursive_mutex> api(m_apiMutex);
    SetPendingTemplate(QString::fromWCharArray(templateId), mandatory);
    return orq_Success;
}

int cORQ_Instance::Project_SetName(const wchar_t* name, int mandatory)
{
    if (!IsTextWithin(name, ORQ_NAME_LENGTH - 1))
        return orq_InputInvalid;
    std::lock_guard<std::recursive_mutex> api(m_apiMutex);
    SetPendingProjectName(QString::fromWCharArray(name), mandatory);
    return orq_Success;
}

int cORQ_Instance::Project_AddImage(int cameraIndex, const wchar_t* file, const wchar_t* pointsFile)
{
    if (cameraIndex < 0 || !IsPath(file) || (pointsFile && !IsPath(pointsFile)))
        return orq_InputInvalid;
    std::lock_guard<std::recursive_mutex> api(m_apiMutex);
    const QString image = QString::fromWCharArray(file);
    AddPendingImage(cameraIndex, image);
    if (pointsFile)
        m_pendingImagePoints[image] = QString::fromWCharArray(pointsFile);
    return orq_Success;
}

// --- measurements ---------------------------------------------------------------------------------

int cORQ_Instance::Project_MeasureWithGUI(wchar_t* id, unsigned capacity, int mode, int flags, void* parent)
{
    if (!id || capacity == 0 || mode < orq_UserInterfaceMode_Minimal || mode > orq_UserInterfaceMode_Advanced)
        return orq_InputInvalid;
    ORQ_LOG_INFO("Project_MeasureWithGUI() startet.");
    // The measurement dialog is not part of this build yet.
    ORQ_LOG_WARN("Project_MeasureWithGUI: the measurement dialog is not available");
    return orq_Failed;
}

int cORQ_Instance::GUI_ShowAddImages(void* parent)
{
    ORQ_LOG_INFO("GUI_ShowAddImages() startet.");
    ORQ_LOG_WARN("GUI_ShowAddImages: the add-images dialog is not available");
    return orq_Failed;
}

// --- measurements without GUI, project lists and results ------------------------------------------
// The kernel's project pages and commands are not offered yet: after the
// checks of their arguments these give 1 and log why.

namespace {

int NotOffered(const char* what)
{
    ORQ_LOG_WARN(what << ": the kernel does not offer projects and measurements yet");
    return orq_Failed;
}

} // namespace

#define ORQ_PROJECT_HANDLE(handle)                              \
    std::lock_guard<std::recursive_mutex> api(m_apiMutex);      \
    if (!FindOpenInterface(handle))                             \
        return orq_ObjectNotOpened

int cORQ_Instance::Project_StartMeasureNoGUI(wchar_t* id, unsigned capacity, int flags)
{
    if (!id || capacity == 0 || flags < 0 || flags > 16383)
        return orq_InputInvalid;
    id[0] = 0;
    return NotOffered("Project_StartMeasureNoGUI");
}

int cORQ_Instance::Project_WaitForMeasurementNoGUI(const wchar_t* id, int milliseconds)
{
    if (!IsTextWithin(id, kMaxPathLength))
        return orq_InputInvalid;
    return orq_NotRunning;
}

int cORQ_Instance::Project_LoadMeasurement(const wchar_t* file, wchar_t* id, unsigned capacity)
{
    if (!IsPath(file) || !id || capacity == 0)
        return orq_InputInvalid;
    id[0] = 0;
    return NotOffered("Project_LoadMeasurement");
}

int cORQ_Instance::Project_GetActiveMeasurement(wchar_t* id, unsigned capacity)
{
    if (!id || capacity == 0)
        return orq_InputInvalid;
    id[0] = 0;
    return NotOffered("Project_GetActiveMeasurement");
}

int cORQ_Instance::Project_CloseMeasurement(const wchar_t* id)
{
    if (!IsPath(id))
        return orq_InputInvalid;
    return NotOffered("Project_CloseMeasurement");
}

int cORQ_Instance::Project_GetProjectCount(unsigned* count)
{
    if (!count)
        return orq_InputInvalid;
    *count = 0;
    return NotOffered("Project_GetProjectCount");
}

int cORQ_Instance::Project_GetProjectList(sORQ_ProjectInfo* projects, unsigned capacity)
{
    if (!projects || capacity == 0)
        return orq_InputInvalid;
    return NotOffered("Project_GetProjectList");
}

int cORQ_Instance::Project_GetName(void* handle, wchar_t* name, unsigned capacity)
{
    if (!name || capacity == 0)
        return orq_InputInvalid;
    ORQ_PROJECT_HANDLE(handle);
    return NotOffered("Project_GetName");
}

int cORQ_Instance::Project_GetRowCount(void* handle, int what, unsigned* count)
{
    if (!count)
        return orq_InputInvalid;
    *count = 0;
    ORQ_PROJECT_HANDLE(handle);
    return NotOffered("Project_Get...Count");
}

int cORQ_Instance::Project_GetAdapterResultCount(void* handle, int adapterIndex, unsigned* count)
{
    if (!count || adapterIndex < 0)
        return orq_InputInvalid;
    *count = 0;
    ORQ_PROJECT_HANDLE(handle);
    return NotOffered("Project_GetAdapterResultCount");
}

int cORQ_Instance::Project_GetCoordinateCount(void* handle, unsigned* count, int pointType)
{
    if (!count || pointType < orq_PointType_All || pointType > orq_PointType_AdapterMatch)
        return orq_InputInvalid;
    *count = 0;
    ORQ_PROJECT_HANDLE(handle);
    return NotOffered("Project_GetCoordinateCount");
}

int cORQ_Instance::Project_GetFilteredCoordinateCount(void* handle, unsigned* count, const int* filter,
                                                      unsigned filterCount)
{
    if (!count || (filterCount > 0 && !filter))
        return orq_InputInvalid;
    *count = 0;
    ORQ_PROJECT_HANDLE(handle);
    return NotOffered("Project_GetFilteredCoordinateCount");
}

int cORQ_Instance::Project_GetCoordinates(void* handle, sORQ_Point* points, unsigned capacity, int pointType)
{
    if (!points || capacity == 0 || pointType < orq_PointType_All || pointType > orq_PointType_AdapterMatch)
        return orq_InputInvalid;
    ORQ_PROJECT_HANDLE(handle);
    return NotOffered("Project_GetCoordinates");
}

int cORQ_Instance::Project_GetFilteredCoordinates(void* handle, sORQ_Point* points, unsigned capacity,
                                                  const int* filter, unsigned filterCount)
{
    if (!points || capacity == 0 || (filterCount > 0 && !filter))
        return orq_InputInvalid;
    ORQ_PROJECT_HANDLE(handle);
    return NotOffered("Project_GetFilteredCoordinates");
}

int cORQ_Instance::Project_GetScales(void* handle, sORQ_Scale* scales, unsigned capacity)
{
    if (!scales || capacity == 0)
        return orq_InputInvalid;
    ORQ_PROJECT_HANDLE(handle);
    return NotOffered("Project_GetScales");
}

int cORQ_Instance::Project_GetEor(void* handle, sORQ_6DoF* pose, int imageIndex)
{
    if (!pose || imageIndex < 0)
        return orq_InputInvalid;
    ORQ_PROJECT_HANDLE(handle);
    return NotOffered("Project_GetEor");
}

int cORQ_Instance::Project_GetIor(void* handle, sORQ_Camera* camera, int cameraIndex, bool calibrated)
{
    if (!camera || cameraIndex < 0)
        return orq_InputInvalid;
    ORQ_PROJECT_HANDLE(handle);
    return NotOffered(calibrated ? "Project_GetIor" : "Project_GetCamera");
}

int cORQ_Instance::Project_GetMagicNumbers(void* handle, sORQ_MagicNumbers* numbers)
{
    if (!numbers)
        return orq_InputInvalid;
    ORQ_PROJECT_HANDLE(handle);
    return NotOffered("Project_GetMagicNumbers");
}

int cORQ_Instance::Project_GetAdapterResult(void* handle, int adapterIndex, sORQ_AdapterResult* result)
{
    if (!result || adapterIndex < 0 || (result->uCapacity > 0 && !result->piResults))
        return orq_InputInvalid;
    ORQ_PROJECT_HANDLE(handle);
    return NotOffered("Project_GetAdapterResult");
}

int cORQ_Instance::Project_SetPointActive(void* handle, const unsigned* numbers, unsigned count, bool active)
{
    if (!numbers || count == 0)
        return orq_InputInvalid;
    ORQ_PROJECT_HANDLE(handle);
    return NotOffered("Project_SetPointActive");
}

int cORQ_Instance::Project_DeletePoint(void* handle, const unsigned* numbers, unsigned count)
{
    if (!numbers || count == 0)
        return orq_InputInvalid;
    ORQ_PROJECT_HANDLE(handle);
    return NotOffered("Project_DeletePoint");
}

int cORQ_Instance::Project_ImportXPK(const wchar_t* path)
{
    if (!IsPath(path))
        return orq_InputInvalid;
    return NotOffered("Project_ImportXPK");
}

int cORQ_Instance::Project_Export(int what, const wchar_t* measurementId, const wchar_t* path, int a, int b)
{
    if (!IsPath(measurementId) || !IsPath(path) || what < 0 || what > 5)
        return orq_InputInvalid;
    return NotOffered("Project_Export");
}
