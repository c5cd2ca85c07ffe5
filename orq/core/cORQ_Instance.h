#pragma once

#include "ORQ_ReturnCodes.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace zeph {
class cZEPH_Conduit;
struct sZEPH_Event;
}
class QTranslator;
class qORQ_BaseDI;
struct sORQ_NoGUIProgressInfo;
class cORQ_AutoResetEvent;
class cORQ_Event;
class cORQ_EventHandler;
class cORQ_ReadWriteLock;
class cORQ_ThemeHandler;
class iORQ_LibraryHooks;
struct sORQ_NoGuiRun;
struct sORQ_Point;
struct sORQ_6DoF;
struct sORQ_ComponentListItem;
struct sORQ_ProjectInfo;
struct sORQ_AdapterResult;
struct sORQ_Reference;
struct sORQ_Template;
struct sORQ_Scale;
struct sORQ_CameraDistortion;
struct sORQ_Camera;
struct sORQ_AdapterTwo;
struct sORQ_AdapterMulti;
struct sORQ_MagicNumbers;

// The library's single instance, alive from library load to unload: settings
// and folders, the string table, the working units, the kernel session and
// the event handler. Every exported function forwards to one method.
class cORQ_Instance {
public:
    // Library load and unload. CreateInstance makes the one instance (a
    // second call returns the existing one); DestroyInstance releases what is
    // still held and deletes it.
    static cORQ_Instance* CreateInstance();
    static void DestroyInstance();
    // Null before load and after unload.
    static cORQ_Instance* Get();

    // Parts above the core register their steps here (not owned; null removes).
    static void SetLibraryHooks(iORQ_LibraryHooks* hooks);
    static iORQ_LibraryHooks* GetLibraryHooks();

    // --- life cycle ---------------------------------------------------------
    // 0, or 11 (kernel session not started), 1 (login refused), 12 (kernel
    // module not loaded or started). A further call while initialised only
    // counts up and returns 0.
    int Init(int language);
    // Counts down; the last user stops the kernel session. 2 when not
    // initialised.
    int Release();
    bool IsInitialized() const;
    int GetInitCount() const;
    int ThreadInit();
    int ThreadRelease();

    // --- kernel -------------------------------------------------------------
    // The open kernel session; null before Init and after the last Release.
    zeph::cZEPH_Conduit* GetConduit() const;
    // The kernel session of the current instance; null when there is none.
    static zeph::cZEPH_Conduit* GetCurrentConduit();
    // Waits for a kernel session event (such as 138, catalogue changed): arm
    // the wait before the action that causes the event, then wait on it.
    std::shared_ptr<cORQ_AutoResetEvent> AddKernelEventWait(int eventId);
    void RemoveKernelEventWait(const std::shared_ptr<cORQ_AutoResetEvent>& wait);
    // The lock of the open-interface list and that of the named waits; null
    // while not initialised.
    cORQ_ReadWriteLock* GetInterfaceListLock() const { return m_interfaceListLock.get(); }
    cORQ_ReadWriteLock* GetWaitListLock() const { return m_waitListLock.get(); }
    // Set by the kernel when a measurement without GUI has finished.
    cORQ_AutoResetEvent& GetNoGuiFinishedEvent() { return *m_noGuiFinished; }

    // Objects a host holds open: the instance owns each interface until it
    // is closed or the last Release. Handles are opaque to the host; an
    // unknown handle is never dereferenced.
    void* AddOpenInterface(std::unique_ptr<qORQ_BaseDI> di);
    // Null for a handle that is not open. The pointer stays valid until
    // CloseOpenInterface of that handle.
    qORQ_BaseDI* FindOpenInterface(void* handle) const;
    bool CloseOpenInterface(void* handle);
    std::size_t GetOpenInterfaceCount() const;

    // The host's progress callback of measurements without GUI (null removes
    // it) and the call of it on the kernel's thread; the result is ignored.
    typedef int (*tORQ_NoGUIProgressCB)(sORQ_NoGUIProgressInfo* info, unsigned long long userValue);
    int SetNoGUIProgressCallback(tORQ_NoGUIProgressCB callback, unsigned long long userValue);
    void CallNoGUIProgressCallback(sORQ_NoGUIProgressInfo* info);


    // --- the C API (ORQ_API.h documents each; arguments are checked here) ---
    // Objects (cORQ_Instance_Objects.cpp).
    int Object_Open(const wchar_t* id, int mode, void** handle);
    int Object_Close(void* handle);
    // Catalogues (cORQ_Instance_Components.cpp).
    int Components_GetItemCount(int kind, unsigned* count);
    int Components_GetItemList(int kind, sORQ_ComponentListItem* items, unsigned capacity);
    int Components_GetNamedItemCount(int kind, const wchar_t* name, unsigned* count);
    int Components_GetNamedItemList(int kind, const wchar_t* name, sORQ_ComponentListItem* items, unsigned capacity);
    int Components_Import(int kind, const wchar_t* name, const wchar_t* file, int format, wchar_t* newId,
                          unsigned capacity);
    int Components_Delete(int kind, const wchar_t* id);
    int Components_Duplicate(int kind, const wchar_t* id, wchar_t* newId, unsigned capacity);
    int Components_CreateCamera(const sORQ_Camera* camera, wchar_t* newId, unsigned capacity);
    int Components_CreateReference(const sORQ_Reference* reference, wchar_t* newId, unsigned capacity);
    int Components_CreateScale(const sORQ_Scale* scale, wchar_t* newId, unsigned capacity);
    int Components_CreateTemplate(const sORQ_Template* templ, wchar_t* newId, unsigned capacity);
    int Components_CreateAdapterTwo(const sORQ_AdapterTwo* adapter, wchar_t* newId, unsigned capacity);
    int Components_CreateAdapterMulti(const sORQ_AdapterMulti* adapter, wchar_t* newId, unsigned capacity);
    // Component objects (cORQ_Instance_ComponentObjects.cpp). kind: eComponents.
    int Obj_UpdateName(int kind, void* handle, const wchar_t* name);
    int Obj_UpdateDescription(int kind, void* handle, const wchar_t* description);
    int References_Obj_GetPointCount(void* handle, unsigned* count);
    int References_Obj_GetData(void* handle, sORQ_Reference* reference);
    int References_Obj_UpdatePoints(void* handle, const sORQ_Point* points, unsigned count);
    int Template_Obj_GetCount(void* handle, sORQ_Template* templ);
    int Template_Obj_GetData(void* handle, sORQ_Template* templ);
    int Template_Obj_UpdateData(void* handle, const sORQ_Template* templ);
    int Template_Obj_ImportOld(const wchar_t* path);
    int Template_Obj_SetComponent(void* handle, const wchar_t* id, bool used);
    int Scale_Obj_GetData(void* handle, sORQ_Scale* scale);
    int Scale_Obj_UpdateData(void* handle, int point1, int point2, double distance, bool nearby);
    int Camera_Obj_GetData(void* handle, sORQ_Camera* camera);
    int Camera_Obj_UpdateData(void* handle, const sORQ_Camera* camera);
    int Camera_Obj_UpdateDistortion(void* handle, const sORQ_CameraDistortion* distortion);
    int Camera_Obj_ExportIOR(void* handle, const wchar_t* path);
    int Adapter_Obj_GetCounts(void* handle, unsigned* match, unsigned* targets, unsigned* poses);
    int Adapter_Obj_GetDataMulti(void* handle, sORQ_AdapterMulti* adapter);
    int Adapter_Obj_GetDataTwo(void* handle, sORQ_AdapterTwo* adapter);
    int Adapter_Obj_UpdateDataMulti(void* handle, const sORQ_Point* match, unsigned matchCount,
                                    const sORQ_Point* targets, unsigned targetCount, const sORQ_6DoF* poses,
                                    unsigned poseCount);
    int Adapter_Obj_UpdateDataTwo(void* handle, int point1, int point2, int point3, double dist12, double dist23);
    // Projects and measurements (cORQ_Instance_Project.cpp).
    int Project_UseTemplate(const wchar_t* templateId, bool mandatory);
    int Project_SetName(const wchar_t* name, int mandatory);
    int Project_AddImage(int cameraIndex, const wchar_t* file);
    int Project_AddImagePoints(const wchar_t* measurementId, int imageIndex, const int* numbers, const double* xy,
                               unsigned count);
    int Project_MeasureWithGUI(wchar_t* id, unsigned capacity, int mode, int flags, void* parent);
    int Project_StartMeasureNoGUI(wchar_t* id, unsigned capacity, int flags);
    int Project_WaitForMeasurementNoGUI(const wchar_t* id, int milliseconds);
    int Project_LoadMeasurement(const wchar_t* file, wchar_t* id, unsigned capacity);
    int Project_GetActiveMeasurement(wchar_t* id, unsigned capacity);
    int Project_CloseMeasurement(const wchar_t* id);
    int Project_GetProjectCount(unsigned* count);
    int Project_GetProjectList(sORQ_ProjectInfo* projects, unsigned capacity);
    int Project_GetName(void* handle, wchar_t* name, unsigned capacity);
    // page: the project page whose rows are counted (cameras, images ...).
    int Project_GetRowCount(void* handle, int what, unsigned* count);
    int Project_GetAdapterResultCount(void* handle, int adapterIndex, unsigned* count);
    int Project_GetCoordinateCount(void* handle, unsigned* count, int pointType);
    int Project_GetFilteredCoordinateCount(void* handle, unsigned* count, const int* filter, unsigned filterCount);
    int Project_GetCoordinates(void* handle, sORQ_Point* points, unsigned capacity, int pointType);
    int Project_GetFilteredCoordinates(void* handle, sORQ_Point* points, unsigned capacity, const int* filter,
                                       unsigned filterCount);
    int Project_GetScales(void* handle, sORQ_Scale* scales, unsigned capacity);
    int Project_GetEor(void* handle, sORQ_6DoF* pose, int imageIndex);
    int Project_GetIor(void* handle, sORQ_Camera* camera, int cameraIndex, bool calibrated);
    int Project_GetMagicNumbers(void* handle, sORQ_MagicNumbers* numbers);
    int Project_GetAdapterResult(void* handle, int adapterIndex, sORQ_AdapterResult* result);
    int Project_SetPointActive(void* handle, const unsigned* numbers, unsigned count, bool active);
    int Project_DeletePoint(void* handle, const unsigned* numbers, unsigned count);
    int Project_ImportXPK(const wchar_t* path);
    // what: the export (0 project file, 1 3D points, 2 2D points, 3 images,
    // 4 orientations, 5 interior orientations); a and b its numbers.
    int Project_Export(int what, const wchar_t* measurementId, const wchar_t* path, int a, int b);
    int GUI_ShowAddImages(void* parent);

    // Serialises the exports that use open handles and kernel interfaces.
    std::recursive_mutex& GetApiMutex() { return m_apiMutex; }

    // --- folders and settings -------------------------------------------------
    // Without a trailing separator.
    QString GetAppDataFolder() const { return m_appDataFolder; }
    std::wstring GetProjectDirectory() const;
    void SetProjectDirectory(const std::wstring& path);
    std::wstring GetImageBackupDirectory() const;
    bool IsImageBackupActive() const;
    void SetImageBackupActive(bool active);
    void SetImageBackupPath(const std::wstring& path);

    // --- units --------------------------------------------------------------
    int GetDataUnit() const { return m_dataUnit; }
    // Sets the unit; with an event handler in place also queues a
    // global-unit-changed event.
    void SetDataUnit(int unit);
    // The host's choice (0 = the kernel's default, which leaves the unit
    // undefined); 4 for a code outside 0 to 8.
    int SetWorkingUnit(int unit);
    bool IsDataUnitFixedByHost() const { return m_dataUnitFixedByHost; }
    int GetAngleUnit() const { return m_angleUnit; }
    void SetAngleUnit(int unit) { m_angleUnit = unit; }
    int GetDataDecimalPlaces() const { return m_dataDecimals; }
    int GetAngleDecimalPlaces() const { return m_angleDecimals; }
    // Texts formatted afterwards use the new number (0 to 6; others are
    // brought into that range). No event is queued.
    void SetDataDecimalPlaces(int places);
    void SetAngleDecimalPlaces(int places);
    int GetLanguage() const { return m_language; }
    // Through millimetres (1 mm, 2 cm, 3 dm, 4 m, 5 km, 6 inch, 7 feet,
    // 8 yard; other codes count as mm). Equal units and the undefined value
    // (the largest double) come back unchanged.
    static double ConvertLengthUnit(int fromUnit, int toUnit, double value);

    // --- texts and information ----------------------------------------------------
    // The text of an id; an id without text gives the default, and without a
    // default the id itself.
    QString GetText(const QString& id, const QString& defaultText = QString()) const;
    // Monitor sizes "WxH" joined by " - "; fixed at the first call that finds
    // a GUI application.
    static QString GetMonitorInfo();
    // Truncated to the capacity and always terminated; null buffers or
    // capacities below 1 do nothing.
    void GetVersionInfo(wchar_t* buffer, int capacity, bool withProductName) const;
    void GetCopyright(wchar_t* buffer, int capacity) const;

    // --- GUI ----------------------------------------------------------------
    cORQ_ThemeHandler* GetThemeHandler();
    // The handler of the running GUI call, or null. Only for the GUI thread
    // (connecting receivers); other threads queue events with InsertEvent.
    cORQ_EventHandler* GetEventHandler() const;
    // Created and destroyed on the GUI thread around a GUI call.
    cORQ_EventHandler* CreateEventHandler();
    void DestroyEventHandler();
    // Runs a modal GUI entry with the event handler in place; the handler
    // goes again afterwards, also when the entry throws.
    template <class F>
    int WithEventHandler(F&& entry)
    {
        // Windows live on the thread of the application object; another
        // thread would make Qt abort.
        if (!OnApplicationThread())
            return 1;
        CreateEventHandler();
        struct Remove {
            cORQ_Instance* self;
            ~Remove() { self->DestroyEventHandler(); }
        } remove{this};
        return entry();
    }
    // Queues the event with the current handler (taking ownership), or
    // deletes it when there is none. Safe on any thread, also while the GUI
    // thread destroys the handler.
    void InsertEvent(cORQ_Event* event);
    // Whether the calling thread is the one of the application object (the
    // GUI thread); logs when it is not.
    bool OnApplicationThread() const;
    int GUI_ShowComponentGallery(unsigned long long parentWindow, int mode, int startPage);

    // --- what the next measurement starts from ------------------------------------
    void SetPendingProjectName(const QString& name, int lock);
    bool TakePendingProjectName(QString* name, int* lock);
    void SetPendingTemplate(const QString& templateId, bool lock);
    bool TakePendingTemplate(QString* templateId, bool* lock);
    void AddPendingImage(int cameraIndex, const QString& path);
    const std::map<int, QStringList>& GetPendingImages() const { return m_pendingImages; }
    void ClearPendingImages() { m_pendingImages.clear(); }

    // Measurement control: 0 continue, 2 image acquisition finished, 3 stop.
    // Written on the GUI thread, read on the kernel's threads.
    std::atomic<int> iMeasureControl{0};

    cORQ_Instance(const cORQ_Instance&) = delete;
    cORQ_Instance& operator=(const cORQ_Instance&) = delete;

private:
    cORQ_Instance();
    ~cORQ_Instance();

    void ResolveFolders();
    void CopyResourceFiles();
    void WriteMissingKernelSettings();
    void ReadUnits();
    void LoadStringTable();
    void SetUpApplication(int language);
    void TearDownApplication();
    int StartKernelSession();
    void StopKernelSession();
    void ReleaseAll();
    // Takes the measurement without GUI out of the instance; ReportReleased
    // then wakes whoever waits for it (once the release is complete).
    std::shared_ptr<sORQ_NoGuiRun> TakeNoGuiRun();
    static void ReportReleased(const std::shared_ptr<sORQ_NoGuiRun>& run);
    int ListProjects(std::vector<QString>* names) const;
    static int OnSessionEvent(const zeph::sZEPH_Event* event, void* user);

    QString m_appDataFolder;
    mutable std::mutex m_folderMutex;
    std::wstring m_projectDirectory;
    std::wstring m_imageBackupDirectory;
    bool m_imageBackupActive = false;

    std::atomic<int> m_dataUnit{1};
    std::atomic<int> m_angleUnit{3};
    std::atomic<int> m_dataDecimals{3};
    std::atomic<int> m_angleDecimals{2};
    std::atomic<bool> m_dataUnitFixedByHost{false};
    std::atomic<int> m_language{0};

    mutable std::shared_mutex m_textMutex;
    QHash<QString, QString> m_texts;

    mutable std::recursive_mutex m_initMutex;
    std::atomic<int> m_initCount{0};
    bool m_applicationSetUp = false;
    bool m_countedOnApplication = false;
    bool m_qtMessagesToLog = false;  // Qt's messages go to the log (the library made the application)
    std::vector<QTranslator*> m_translators;
    std::unique_ptr<zeph::cZEPH_Conduit> m_conduit;
    bool m_sessionCallbackSet = false;
    std::unique_ptr<cORQ_ReadWriteLock> m_interfaceListLock;
    std::unique_ptr<cORQ_ReadWriteLock> m_waitListLock;
    std::multimap<int, std::shared_ptr<cORQ_AutoResetEvent>> m_kernelWaits;
    std::map<void*, std::unique_ptr<qORQ_BaseDI>> m_openInterfaces;
    std::mutex m_progressMutex;
    tORQ_NoGUIProgressCB m_progressCallback = nullptr;
    unsigned long long m_progressUser = 0;
    std::unique_ptr<cORQ_AutoResetEvent> m_noGuiFinished;
    bool m_dispatcherCreated = false;

    cORQ_ThemeHandler* m_themeHandler = nullptr;
    iORQ_LibraryHooks* m_themeHandlerHooks = nullptr;
    mutable std::mutex m_handlerMutex; // guards the pointer and inserts
    std::unique_ptr<cORQ_EventHandler> m_eventHandler;

    std::recursive_mutex m_apiMutex;
    // The measurement without GUI that runs or ran last, and the measurement
    // the host works with.
    std::shared_ptr<sORQ_NoGuiRun> m_noGuiRun;
    QString m_activeMeasurement;

    QString m_pendingName;
    int m_pendingNameLock = 0;
    bool m_hasPendingName = false;
    QString m_pendingTemplate;
    bool m_pendingTemplateLock = false;
    bool m_hasPendingTemplate = false;
    std::map<int, QStringList> m_pendingImages;
};
