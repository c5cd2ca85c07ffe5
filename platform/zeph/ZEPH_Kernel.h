/*
 * The ZEPH photogrammetry kernel: session, data interfaces, factory
 * interfaces and events. Every function returns an eZEPH_Result (0 = success)
 * unless stated otherwise; outputs go through pointers, which must not be
 * null. Handles are checked: an unknown or destroyed handle gives
 * ZEPH_E_HANDLE, never a crash.
 *
 * Threads: any thread may call; a handle is used by one thread at a time.
 * Callbacks run on the kernel's own event thread, never inside the caller's
 * call; a callback may call back into the kernel.
 */
#ifndef ZEPH_KERNEL_H
#define ZEPH_KERNEL_H

#include "ZEPH_Codes.h"

#define ZEPH_API __attribute__((visibility("default")))

namespace zeph {

struct sZEPH_Session;
struct sZEPH_Interface;
typedef sZEPH_Session* hZEPH_Session;     // a kernel session
typedef sZEPH_Interface* hZEPH_Interface; // a data, factory or measure interface

// A typed value. For GetData the pointers refer to storage of the interface
// that stays valid until the next GetData / GetFactoryData on it, a page
// change, or its destruction. For SetData they are read during the call only.
struct sZEPH_Value {
  int iType = ZEPH_TYPE_NONE;        // eZEPH_ValueType
  unsigned int uCount = 0;           // 1 for scalars; elements of a list; bytes of a blob
  int iValue = 0;                    // ZEPH_TYPE_INT
  double dValue = 0.0;               // ZEPH_TYPE_DOUBLE
  long long llValue = 0;             // ZEPH_TYPE_INT64
  bool bValue = false;               // ZEPH_TYPE_FLAG
  const wchar_t* pwszValue = nullptr;           // ZEPH_TYPE_WSTRING (terminated)
  const int* piValues = nullptr;                // ZEPH_TYPE_INT_LIST
  const double* pdValues = nullptr;             // ZEPH_TYPE_DOUBLE_LIST
  const wchar_t* const* ppwszValues = nullptr;  // ZEPH_TYPE_WSTRING_LIST
  // ZEPH_TYPE_BLOB: a block of a uint64 byte count followed by that many
  // bytes; uCount repeats the byte count when it fits.
  const void* pBlob = nullptr;

  static sZEPH_Value Int(int v) { sZEPH_Value r; r.iType = ZEPH_TYPE_INT; r.uCount = 1; r.iValue = v; return r; }
  static sZEPH_Value Double(double v) { sZEPH_Value r; r.iType = ZEPH_TYPE_DOUBLE; r.uCount = 1; r.dValue = v; return r; }
  static sZEPH_Value Int64(long long v) { sZEPH_Value r; r.iType = ZEPH_TYPE_INT64; r.uCount = 1; r.llValue = v; return r; }
  static sZEPH_Value Flag(bool v) { sZEPH_Value r; r.iType = ZEPH_TYPE_FLAG; r.uCount = 1; r.bValue = v; return r; }
  static sZEPH_Value String(const wchar_t* v) { sZEPH_Value r; r.iType = ZEPH_TYPE_WSTRING; r.uCount = 1; r.pwszValue = v; return r; }
  static sZEPH_Value IntList(const int* v, unsigned n) { sZEPH_Value r; r.iType = ZEPH_TYPE_INT_LIST; r.uCount = n; r.piValues = v; return r; }
  static sZEPH_Value DoubleList(const double* v, unsigned n) { sZEPH_Value r; r.iType = ZEPH_TYPE_DOUBLE_LIST; r.uCount = n; r.pdValues = v; return r; }
  static sZEPH_Value StringList(const wchar_t* const* v, unsigned n) { sZEPH_Value r; r.iType = ZEPH_TYPE_WSTRING_LIST; r.uCount = n; r.ppwszValues = v; return r; }
  // pBlock: uint64 byte count, then the bytes.
  static sZEPH_Value Blob(const void* pBlock) { sZEPH_Value r; r.iType = ZEPH_TYPE_BLOB; r.uCount = 0; r.pBlob = pBlock; return r; }
};

// Description of one column (or factory data slot). The texts live as long
// as the kernel library.
struct sZEPH_DataInfo {
  const wchar_t* pwszName = nullptr;   // text id of the column ("ids_Label_Name" ...)
  int iType = ZEPH_TYPE_NONE;          // eZEPH_ValueType
  int iUnitKind = ZEPH_UNITKIND_NONE;  // eZEPH_UnitKind
  unsigned int uChoiceCnt = 0;         // choice list (text ids), e.g. file formats
  const wchar_t* const* ppwszChoices = nullptr;
  bool bSortable = false;
  bool bReadOnly = false;
};

// What a callback receives. pwszPath is valid during the call only.
struct sZEPH_Event {
  int iEvent = 0;                 // eZEPH_Event
  int iSubCode = 0;               // eZEPH_SubCode for 133, else 0
  int iClass = 0;                 // session class the callback was registered for; 0 for interface callbacks
  hZEPH_Interface hSource = nullptr; // interface whose callback this is (interface events)
  const wchar_t* pwszPath = nullptr; // object the event concerns
  long long llValue = 0;          // event-specific value (component kind for 138)
};
// The result is ignored by the kernel.
typedef int (*tZEPH_EventCB)(const sZEPH_Event* pEvent, void* pUser);

// --- session -------------------------------------------------------------------
// Starts a session. pszRegistryKey names the settings store of the host
// ("Software\\Velmar Optics\\ORQ\\"); README.md explains where the kernel
// finds its database. Opens the kernel database: ZEPH_E_DATABASE when it is
// unreadable (the file is left as it is).
ZEPH_API int gZEPH_StartConduit(const char* pszRegistryKey, hZEPH_Session* phSession);
// Why the last gZEPH_StartConduit could not write the new database it
// makes (a full disk): the file and the system's reason; empty when it
// did not fail so. ZEPH_E_BUFFER when truncated (always terminated).
ZEPH_API int gZEPH_GetStartWriteFailure(wchar_t* pwszText, unsigned int uCapacity);
// Why the last gZEPH_StartConduit failed on its database: the file and what
// is wrong with it (damaged, not a database, unreadable, a folder in its
// place) or, as gZEPH_GetStartWriteFailure gives it, why the new database
// could not be written; empty when the start did not fail so. ZEPH_E_BUFFER
// when truncated (always terminated).
ZEPH_API int gZEPH_GetStartFailure(wchar_t* pwszText, unsigned int uCapacity);
ZEPH_API int gZEPH_Conduit_SetEventCB(hZEPH_Session hSession, int iClass, tZEPH_EventCB pCB, void* pUser);
// After it returns the callback runs no more (unless called from that callback).
ZEPH_API int gZEPH_Conduit_RemoveEventCB(hZEPH_Session hSession, int iClass, tZEPH_EventCB pCB, void* pUser);
// Stops modules, logs out and destroys every interface of the session.
ZEPH_API int gZEPH_Conduit_Destroy(hZEPH_Session hSession);

// Owns a session handle; the destructor destroys the session.
class ZEPH_API cZEPH_Conduit {
public:
  explicit cZEPH_Conduit(hZEPH_Session hSession);
  ~cZEPH_Conduit();
  cZEPH_Conduit(const cZEPH_Conduit&) = delete;
  cZEPH_Conduit& operator=(const cZEPH_Conduit&) = delete;

  hZEPH_Session GetSession() const { return m_hSession; }

  int Login(const wchar_t* pwszUser, const wchar_t* pwszPassword); // ZEPH_E_LOGIN on a wrong user
  int Logout();
  int LoadLibraryW(const wchar_t* pwszModule);   // "orq" (a path or extension is allowed)
  int StartModule(const char* pszModule);        // "orqEL", "DemoEL"
  int StopModule(const char* pszModule);
  // Opens a data interface on an interface name ("kernel:Camera_Catalog") or an
  // object path ("/catalog/camera/...obj", "/globals.obj").
  int CreateDI(const wchar_t* pwszName, hZEPH_Interface* phInterface);
  int CreateFI(const wchar_t* pwszName, hZEPH_Interface* phInterface);
  // The interactive interface of a measurement (object path of a project).
  int CreateMeasureDI(const wchar_t* pwszPath, hZEPH_Interface* phInterface);
  int ThreadInit();
  int ThreadRelease();
  int SetEventCB(int iClass, tZEPH_EventCB pCB, void* pUser);
  int RemoveEventCB(int iClass, tZEPH_EventCB pCB, void* pUser);

private:
  hZEPH_Session m_hSession;
};

// Own an interface handle; the destructor destroys the interface (its locks
// and an open edit are released, the edit discarded).
class ZEPH_API cZEPH_DataInterface {
public:
  explicit cZEPH_DataInterface(hZEPH_Interface hInterface);
  virtual ~cZEPH_DataInterface();
  cZEPH_DataInterface(const cZEPH_DataInterface&) = delete;
  cZEPH_DataInterface& operator=(const cZEPH_DataInterface&) = delete;
  hZEPH_Interface GetHandle() const { return m_hInterface; }

protected:
  hZEPH_Interface m_hInterface;
};

class ZEPH_API cZEPH_InteractiveDI : public cZEPH_DataInterface {
public:
  explicit cZEPH_InteractiveDI(hZEPH_Interface hInterface) : cZEPH_DataInterface(hInterface) {}
};

class ZEPH_API cZEPH_FactoryInterface {
public:
  explicit cZEPH_FactoryInterface(hZEPH_Interface hInterface);
  ~cZEPH_FactoryInterface();
  cZEPH_FactoryInterface(const cZEPH_FactoryInterface&) = delete;
  cZEPH_FactoryInterface& operator=(const cZEPH_FactoryInterface&) = delete;
  hZEPH_Interface GetHandle() const { return m_hInterface; }

private:
  hZEPH_Interface m_hInterface;
};

// --- every interface ---------------------------------------------------------
// Locks cover the interface's object. ReadLock waits a short while for a
// writer of another interface, WriteLock for readers of other interfaces;
// then ZEPH_E_LOCKED. A write lock held by another interface fails at once.
ZEPH_API int gZEPH_Interface_ReadLock(hZEPH_Interface h);
ZEPH_API int gZEPH_Interface_WriteLock(hZEPH_Interface h);
ZEPH_API int gZEPH_Interface_IsWriteable(hZEPH_Interface h, bool* pbWriteable);
// Releases the lock taken by ReadLock / WriteLock (an open edit keeps its own).
ZEPH_API int gZEPH_Interface_Release(hZEPH_Interface h);
// pCB null removes the callback; after it returns the old one runs no more.
ZEPH_API int gZEPH_Interface_SetEventCB(hZEPH_Interface h, tZEPH_EventCB pCB, void* pUser);
ZEPH_API int gZEPH_Interface_SetUnits(hZEPH_Interface h, int iLengthUnit, int iAngleUnit);
ZEPH_API int gZEPH_Interface_GetSpaceUnits(hZEPH_Interface h, int* piLengthUnit);
ZEPH_API int gZEPH_Interface_GetAngleUnits(hZEPH_Interface h, int* piAngleUnit);

// --- data interfaces -----------------------------------------------------------
ZEPH_API int gZEPH_DataInterface_SelectPage(hZEPH_Interface h, const wchar_t* pwszPage);
ZEPH_API int gZEPH_DataInterface_Begin(hZEPH_Interface h);
ZEPH_API int gZEPH_DataInterface_Move(hZEPH_Interface h);                 // next row
ZEPH_API int gZEPH_DataInterface_MoveTo(hZEPH_Interface h, unsigned int uRow);
ZEPH_API int gZEPH_DataInterface_IsEnd(hZEPH_Interface h, bool* pbEnd);
ZEPH_API int gZEPH_DataInterface_GetRowCnt(hZEPH_Interface h, unsigned int* puRows);   // after filter
ZEPH_API int gZEPH_DataInterface_GetCurrentRow(hZEPH_Interface h, int* piRow);        // -1 at the end
ZEPH_API int gZEPH_DataInterface_GetDataCnt(hZEPH_Interface h, unsigned int* puColumns);
ZEPH_API int gZEPH_DataInterface_GetDataInfo(hZEPH_Interface h, int iColumn, sZEPH_DataInfo* pInfo);
ZEPH_API int gZEPH_DataInterface_GetData(hZEPH_Interface h, int iColumn, sZEPH_Value* pValue);
ZEPH_API int gZEPH_DataInterface_SetData(hZEPH_Interface h, int iColumn, const sZEPH_Value* pValue);
ZEPH_API int gZEPH_DataInterface_ExecCommand(hZEPH_Interface h, unsigned int uCommand);
// One bit per allowed command (eZEPH_Command) for the current page and row.
ZEPH_API int gZEPH_DataInterface_GetCommandStates(hZEPH_Interface h, unsigned int* puStates);
// Empty or null text clears the filter. Grammar: README.md.
ZEPH_API int gZEPH_DataInterface_SetFilter(hZEPH_Interface h, const wchar_t* pwszFilter, int iMode);
// iOrder eZEPH_SortOrder; ZEPH_SORT_NONE (or column -1) restores page order.
ZEPH_API int gZEPH_DataInterface_Sort(hZEPH_Interface h, int iColumn, int iOrder);
// The object path; ZEPH_E_BUFFER when truncated (always terminated).
ZEPH_API int gZEPH_DataInterface_GetCurrentPath(hZEPH_Interface h, wchar_t* pwszPath, unsigned int uCapacity);
ZEPH_API int gZEPH_DataInterface_GetLockMode(hZEPH_Interface h, int* piMode);          // eZEPH_LockMode
// Why the interface's last command answered ZEPH_E_DATABASE: the database
// file that could not be written and the system's reason ("cannot write
// <file>: No space left on device"); empty after a command that did not.
// ZEPH_E_BUFFER when truncated (always terminated).
ZEPH_API int gZEPH_DataInterface_GetWriteFailure(hZEPH_Interface h, wchar_t* pwszText, unsigned int uCapacity);

// --- factory interfaces --------------------------------------------------------
ZEPH_API int gZEPH_FactoryInterface_GetFactoryCnt(hZEPH_Interface h, unsigned int* puCount);
ZEPH_API int gZEPH_FactoryInterface_SelectFactory(hZEPH_Interface h, unsigned int uIndex);
ZEPH_API int gZEPH_FactoryInterface_SetSourceData(hZEPH_Interface h, unsigned int uIndex, const sZEPH_Value* pValue);
ZEPH_API int gZEPH_FactoryInterface_GetSourceDataCnt(hZEPH_Interface h, unsigned int* puCount);
ZEPH_API int gZEPH_FactoryInterface_GetFactoryDataCnt(hZEPH_Interface h, unsigned int* puCount);
ZEPH_API int gZEPH_FactoryInterface_GetFactoryDataInfo(hZEPH_Interface h, unsigned int uIndex, sZEPH_DataInfo* pInfo);
ZEPH_API int gZEPH_FactoryInterface_GetFactoryData(hZEPH_Interface h, unsigned int uIndex, sZEPH_Value* pValue);
ZEPH_API int gZEPH_FactoryInterface_SetFactoryData(hZEPH_Interface h, unsigned int uIndex, const sZEPH_Value* pValue);
ZEPH_API int gZEPH_FactoryInterface_CanRunFactory(hZEPH_Interface h, bool* pbCanRun);
ZEPH_API int gZEPH_FactoryInterface_RunFactory(hZEPH_Interface h);
ZEPH_API int gZEPH_FactoryInterface_SetDestinationPath(hZEPH_Interface h, const wchar_t* pwszPath);
ZEPH_API int gZEPH_FactoryInterface_GetDestinationPath(hZEPH_Interface h, wchar_t* pwszPath, unsigned int uCapacity);

// --- measurement ---------------------------------------------------------------
// The reader of a measure event has read what it needs; the measurement
// goes on (it also goes on after a time-out when nobody answers).
ZEPH_API int gZEPH_InteractiveDI_SignalUpdateReady(hZEPH_Interface h);

// Test hook of the camera check: the simulated camera behind a camera
// item's interface reports camera event 1 (connected), 2 (disconnected),
// 3 (iImagesWaiting images wait for download) or 4 (none wait).
ZEPH_API int gZEPH_Simulate_CameraEvent(hZEPH_Interface h, int iCameraEvent, int iImagesWaiting);

// --- helpers -------------------------------------------------------------------
// *pbIdentical: both interfaces are on the same object.
ZEPH_API int gZEPH_IsDataInterfaceIdentical(hZEPH_Interface h1, hZEPH_Interface h2, bool* pbIdentical);
// True when the command's bit is set in a word from GetCommandStates.
ZEPH_API bool gZEPH_ExtractCmdState(unsigned int uStates, unsigned int uCommand);

} // namespace zeph

#endif
