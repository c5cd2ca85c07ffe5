// Projects and measurements through the C API.
#include "cORQ_Instance.h"

#include "ORQ_API.h"
#include "ORQ_Log.h"
#include "ZEPH_Kernel.h"
#include "cORQ_ApiSupport.h"
#include "iORQ_LibraryHooks.h"
#include "qORQ_BaseDI.h"

#include <algorithm>

using namespace orqapi;

namespace {
ORQ_LOGGER("velmar.ORQ.Project")
} // namespace

// --- what the next measurement starts from ---------------------------------------------------

int cORQ_Instance::Project_UseTemplate(const wchar_t* templateId, bool mandatory)
{
    if (!IsTextWithin(templateId, ORQ_NAME_LENGTH - 1))
        return orq_InputInvalid;
    std::lock_guard<std::recursive_mutex> api(m_apiMutex);
    SetPendingTemplate(QString::fromWCharArray(templateId), mandatory);
    // The identifier is taken as it is, and checked when the measurement
    // starts; a host that gave one the catalogue does not hold learns it
    // here, by one look without the retries of a busy interface.
    zeph::cZEPH_Conduit* session = GetConduit();
    zeph::hZEPH_Interface handle = nullptr;
    const int looked = templateId[0] && session ? session->CreateDI(templateId, &handle) : zeph::ZEPH_OK;
    if (handle)
        qORQ_BaseDI released(handle);
    if (looked == zeph::ZEPH_E_NOT_FOUND || looked == zeph::ZEPH_E_ARGUMENT)
        ORQ_LOG_WARN("Project_UseTemplate: the template " << QString::fromWCharArray(templateId).toStdString()
                                                          << " is not in the catalogue: a measurement "
                                                             "without the dialog refuses it when it starts, and "
                                                             "the measurement dialog selects the first template "
                                                             "of the catalogue instead");
    return orq_Success;
}

int cORQ_Instance::Project_SetName(const wchar_t* name, int mandatory)
{
    if (!IsTextWithin(name, ORQ_NAME_LENGTH - 1) || (mandatory != 0 && mandatory != 1))
        return orq_InputInvalid;
    std::lock_guard<std::recursive_mutex> api(m_apiMutex);
    SetPendingProjectName(QString::fromWCharArray(name), mandatory);
    return orq_Success;
}

int cORQ_Instance::Project_AddImage(int cameraIndex, const wchar_t* file)
{
    if (cameraIndex < 0 || !IsPath(file))
        return orq_InputInvalid;
    std::lock_guard<std::recursive_mutex> api(m_apiMutex);
    AddPendingImage(cameraIndex, QString::fromWCharArray(file));
    return orq_Success;
}

// --- measurements ---------------------------------------------------------------------------------

int cORQ_Instance::Project_MeasureWithGUI(wchar_t* id, unsigned capacity, int mode, int flags, void* parent)
{
    if (!id || capacity == 0 || mode < orq_UserInterfaceMode_Minimal || mode > orq_UserInterfaceMode_Advanced ||
        flags < 0 || flags > kMaxMeasureFlags)
        return orq_InputInvalid;
    ORQ_LOG_INFO("Project_MeasureWithGUI() startet.");
    // A text in the buffer names the measurement to open; it must end within
    // the buffer and be no longer than a path.
    QString measurementId;
    if (!FieldText(id, std::min<std::size_t>(capacity, kMaxPathLength + 1), &measurementId))
        return orq_InputInvalid;
    iORQ_LibraryHooks* hooks = GetLibraryHooks();
    if (!hooks) {
        ORQ_LOG_WARN("Project_MeasureWithGUI: the measurement dialog is not available");
        return orq_Failed;
    }
    const int result = WithEventHandler([&] {
        return hooks->ShowMeasurement(reinterpret_cast<unsigned long long>(parent), mode, flags, &measurementId);
    });
    // The identifier goes back whether the dialog was accepted or cancelled,
    // and after a run that did not do all that was asked (cut to the
    // caller's capacity, always terminated): the measurement is there to
    // open. A dialog that did not open leaves the buffer as it was.
    if (result == orq_Success || result == orq_Canceled || (result == orq_Failed && !measurementId.isEmpty()))
        CopyOut(measurementId, id, capacity);
    return result;
}

int cORQ_Instance::GUI_ShowAddImages(void* parent)
{
    ORQ_LOG_INFO("GUI_ShowAddImages() startet.");
    iORQ_LibraryHooks* hooks = GetLibraryHooks();
    if (!hooks) {
        ORQ_LOG_WARN("GUI_ShowAddImages: the add-images dialog is not available");
        return orq_Failed;
    }
    return WithEventHandler([&] { return hooks->ShowAddImages(reinterpret_cast<unsigned long long>(parent)); });
}

