// Kernel objects that a host holds open through the C API.
#include "cORQ_Instance.h"

#include "ORQ_API.h"
#include "ORQ_Log.h"
#include "cORQ_ApiSupport.h"
#include "qORQ_BaseDI.h"

#include <QStringList>

namespace {
ORQ_LOGGER("velmar.ORQ.Objects")

// Object identifiers are kernel paths; a path is never this long.
constexpr std::size_t kMaxIdLength = 1023;

// Hosts open components ("/catalog/<kind>/<item>.obj") and measurements
// ("/projects/<name>/project.obj"), never the kernel's own objects
// (catalogue lists, command objects, globals): a host holding one of those
// would block every other user of the kernel.
bool IsComponentOrMeasurementId(const QString& id)
{
    const QStringList parts = id.split('/');
    if (parts.size() != 4 || !parts[0].isEmpty() || parts[1].isEmpty() || parts[2].isEmpty() || parts[3].isEmpty())
        return false;
    if (parts[2] == "." || parts[2] == "..")
        return false;
    if (parts[1] == "catalog")
        return parts[3].endsWith(".obj") && parts[3].size() > 4;
    return parts[1] == "projects" && parts[3] == "project.obj";
}
} // namespace

int cORQ_Instance::Object_Open(const wchar_t* id, int mode, void** handle)
{
    if (!handle)
        return orq_InputInvalid;
    *handle = nullptr;
    if (!orqapi::IsTextWithin(id, kMaxIdLength)) {
        ORQ_LOG_WARN("Object_Open: " << (id ? "the identifier is longer than 1023 characters" : "no identifier"));
        return orq_InputInvalid;
    }
    const QString text = QString::fromWCharArray(id);
    if (mode != orq_OpenRead && mode != orq_OpenReadWrite) {
        ORQ_LOG_WARN("Object_Open: " << text.toStdString() << ": no open mode " << mode);
        return orq_InputInvalid;
    }
    if (!IsComponentOrMeasurementId(text)) {
        ORQ_LOG_WARN("Object_Open: " << text.toStdString() << " names neither a component nor a measurement");
        return orq_InputInvalid;
    }
    std::lock_guard<std::recursive_mutex> api(m_apiMutex);
    int result = orq_Failed;
    std::unique_ptr<qORQ_BaseDI> di = orqapi::OpenInterface(text, &result);
    if (!di) {
        ORQ_LOG_WARN("Object_Open: " << text.toStdString()
                                     << (result == orq_InputInvalid ? ": the catalogue has no such component and no "
                                                                      "such measurement is loaded"
                                                                    : ": the kernel could not open it"));
        return result;
    }
    const int r = mode == orq_OpenReadWrite ? di->WriteLock() : di->ReadLock();
    if (r != 0) {
        ORQ_LOG_WARN("Object_Open: the kernel refused the lock (" << orqapi::KernelReason(r) << ")");
        return orqapi::Code(r) == orq_LockingDataFailed ? orq_LockingDataFailed : orqapi::Code(r);
    }
    *handle = AddOpenInterface(std::move(di));
    return *handle ? orq_Success : orq_Failed;
}

int cORQ_Instance::Object_Close(void* handle)
{
    if (!handle)
        return orq_InputInvalid;
    std::lock_guard<std::recursive_mutex> api(m_apiMutex);
    qORQ_BaseDI* di = FindOpenInterface(handle);
    if (!di) {
        ORQ_LOG_WARN("Object_Close: the handle is not one of the open object handles");
        return orq_ObjectNotOpened;
    }
    di->UnLock();
    return CloseOpenInterface(handle) ? orq_Success : orq_ObjectNotOpened;
}
