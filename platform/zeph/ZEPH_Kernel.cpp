// Placeholder until the kernel lands: every call answers ZEPH_E_UNSUPPORTED.
#include "ZEPH_Kernel.h"

namespace zeph {

int gZEPH_StartConduit(const char* pszRegistryKey, hZEPH_Session* phSession) { return ZEPH_E_UNSUPPORTED; }
int gZEPH_Conduit_SetEventCB(hZEPH_Session hSession, int iClass, tZEPH_EventCB pCB, void* pUser) { return ZEPH_E_UNSUPPORTED; }
int gZEPH_Conduit_RemoveEventCB(hZEPH_Session hSession, int iClass, tZEPH_EventCB pCB, void* pUser) { return ZEPH_E_UNSUPPORTED; }
int gZEPH_Conduit_Destroy(hZEPH_Session hSession) { return ZEPH_E_UNSUPPORTED; }
int gZEPH_Interface_ReadLock(hZEPH_Interface h) { return ZEPH_E_UNSUPPORTED; }
int gZEPH_Interface_WriteLock(hZEPH_Interface h) { return ZEPH_E_UNSUPPORTED; }
int gZEPH_Interface_IsWriteable(hZEPH_Interface h, bool* pbWriteable) { return ZEPH_E_UNSUPPORTED; }
int gZEPH_Interface_Release(hZEPH_Interface h) { return ZEPH_E_UNSUPPORTED; }
int gZEPH_Interface_SetEventCB(hZEPH_Interface h, tZEPH_EventCB pCB, void* pUser) { return ZEPH_E_UNSUPPORTED; }
int gZEPH_Interface_SetUnits(hZEPH_Interface h, int iLengthUnit, int iAngleUnit) { return ZEPH_E_UNSUPPORTED; }
int gZEPH_Interface_GetSpaceUnits(hZEPH_Interface h, int* piLengthUnit) { return ZEPH_E_UNSUPPORTED; }
int gZEPH_Interface_GetAngleUnits(hZEPH_Interface h, int* piAngleUnit) { return ZEPH_E_UNSUPPORTED; }
int gZEPH_DataInterface_SelectPage(hZEPH_Interface h, const wchar_t* pwszPage) { return ZEPH_E_UNSUPPORTED; }
int gZEPH_DataInterface_Begin(hZEPH_Interface h) { return ZEPH_E_UNSUPPORTED; }
int gZEPH_DataInterface_Move(hZEPH_Interface h) { return ZEPH_E_UNSUPPORTED; }
int gZEPH_DataInterface_MoveTo(hZEPH_Interface h, unsigned int uRow) { return ZEPH_E_UNSUPPORTED; }
int gZEPH_DataInterface_IsEnd(hZEPH_Interface h, bool* pbEnd) { return ZEPH_E_UNSUPPORTED; }
int gZEPH_DataInterface_GetRowCnt(hZEPH_Interface h, unsigned int* puRows) { return ZEPH_E_UNSUPPORTED; }
int gZEPH_DataInterface_GetCurrentRow(hZEPH_Interface h, int* piRow) { return ZEPH_E_UNSUPPORTED; }
int gZEPH_DataInterface_GetDataCnt(hZEPH_Interface h, unsigned int* puColumns) { return ZEPH_E_UNSUPPORTED; }
int gZEPH_DataInterface_GetDataInfo(hZEPH_Interface h, int iColumn, sZEPH_DataInfo* pInfo) { return ZEPH_E_UNSUPPORTED; }
int gZEPH_DataInterface_GetData(hZEPH_Interface h, int iColumn, sZEPH_Value* pValue) { return ZEPH_E_UNSUPPORTED; }
int gZEPH_DataInterface_SetData(hZEPH_Interface h, int iColumn, const sZEPH_Value* pValue) { return ZEPH_E_UNSUPPORTED; }
int gZEPH_DataInterface_ExecCommand(hZEPH_Interface h, unsigned int uCommand) { return ZEPH_E_UNSUPPORTED; }
int gZEPH_DataInterface_GetCommandStates(hZEPH_Interface h, unsigned int* puStates) { return ZEPH_E_UNSUPPORTED; }
int gZEPH_DataInterface_SetFilter(hZEPH_Interface h, const wchar_t* pwszFilter, int iMode) { return ZEPH_E_UNSUPPORTED; }
int gZEPH_DataInterface_Sort(hZEPH_Interface h, int iColumn, int iOrder) { return ZEPH_E_UNSUPPORTED; }
int gZEPH_DataInterface_GetCurrentPath(hZEPH_Interface h, wchar_t* pwszPath, unsigned int uCapacity) { return ZEPH_E_UNSUPPORTED; }
int gZEPH_DataInterface_GetLockMode(hZEPH_Interface h, int* piMode) { return ZEPH_E_UNSUPPORTED; }
int gZEPH_FactoryInterface_GetFactoryCnt(hZEPH_Interface h, unsigned int* puCount) { return ZEPH_E_UNSUPPORTED; }
int gZEPH_FactoryInterface_SelectFactory(hZEPH_Interface h, unsigned int uIndex) { return ZEPH_E_UNSUPPORTED; }
int gZEPH_FactoryInterface_SetSourceData(hZEPH_Interface h, unsigned int uIndex, const sZEPH_Value* pValue) { return ZEPH_E_UNSUPPORTED; }
int gZEPH_FactoryInterface_GetSourceDataCnt(hZEPH_Interface h, unsigned int* puCount) { return ZEPH_E_UNSUPPORTED; }
int gZEPH_FactoryInterface_GetFactoryDataCnt(hZEPH_Interface h, unsigned int* puCount) { return ZEPH_E_UNSUPPORTED; }
int gZEPH_FactoryInterface_GetFactoryDataInfo(hZEPH_Interface h, unsigned int uIndex, sZEPH_DataInfo* pInfo) { return ZEPH_E_UNSUPPORTED; }
int gZEPH_FactoryInterface_GetFactoryData(hZEPH_Interface h, unsigned int uIndex, sZEPH_Value* pValue) { return ZEPH_E_UNSUPPORTED; }
int gZEPH_FactoryInterface_SetFactoryData(hZEPH_Interface h, unsigned int uIndex, const sZEPH_Value* pValue) { return ZEPH_E_UNSUPPORTED; }
int gZEPH_FactoryInterface_CanRunFactory(hZEPH_Interface h, bool* pbCanRun) { return ZEPH_E_UNSUPPORTED; }
int gZEPH_FactoryInterface_RunFactory(hZEPH_Interface h) { return ZEPH_E_UNSUPPORTED; }
int gZEPH_FactoryInterface_SetDestinationPath(hZEPH_Interface h, const wchar_t* pwszPath) { return ZEPH_E_UNSUPPORTED; }
int gZEPH_FactoryInterface_GetDestinationPath(hZEPH_Interface h, wchar_t* pwszPath, unsigned int uCapacity) { return ZEPH_E_UNSUPPORTED; }
int gZEPH_InteractiveDI_SignalUpdateReady(hZEPH_Interface h) { return ZEPH_E_UNSUPPORTED; }
int gZEPH_IsDataInterfaceIdentical(hZEPH_Interface h1, hZEPH_Interface h2, bool* pbIdentical) { return ZEPH_E_UNSUPPORTED; }
bool gZEPH_ExtractCmdState(unsigned int uStates, unsigned int uCommand) { return (uStates & uCommand) != 0; }
int cZEPH_Conduit::Login(const wchar_t*, const wchar_t*) { return ZEPH_E_UNSUPPORTED; }
int cZEPH_Conduit::Logout() { return ZEPH_E_UNSUPPORTED; }
int cZEPH_Conduit::LoadLibraryW(const wchar_t*) { return ZEPH_E_UNSUPPORTED; }
int cZEPH_Conduit::StartModule(const char*) { return ZEPH_E_UNSUPPORTED; }
int cZEPH_Conduit::StopModule(const char*) { return ZEPH_E_UNSUPPORTED; }
int cZEPH_Conduit::CreateDI(const wchar_t*, hZEPH_Interface*) { return ZEPH_E_UNSUPPORTED; }
int cZEPH_Conduit::CreateFI(const wchar_t*, hZEPH_Interface*) { return ZEPH_E_UNSUPPORTED; }
int cZEPH_Conduit::CreateMeasureDI(const wchar_t*, hZEPH_Interface*) { return ZEPH_E_UNSUPPORTED; }
int cZEPH_Conduit::ThreadInit() { return ZEPH_E_UNSUPPORTED; }
int cZEPH_Conduit::ThreadRelease() { return ZEPH_E_UNSUPPORTED; }
int cZEPH_Conduit::SetEventCB(int, tZEPH_EventCB, void*) { return ZEPH_E_UNSUPPORTED; }
int cZEPH_Conduit::RemoveEventCB(int, tZEPH_EventCB, void*) { return ZEPH_E_UNSUPPORTED; }
cZEPH_Conduit::cZEPH_Conduit(hZEPH_Session h) : m_hSession(h) {}
cZEPH_Conduit::~cZEPH_Conduit() {}
cZEPH_DataInterface::cZEPH_DataInterface(hZEPH_Interface h) : m_hInterface(h) {}
cZEPH_DataInterface::~cZEPH_DataInterface() {}
cZEPH_FactoryInterface::cZEPH_FactoryInterface(hZEPH_Interface h) : m_hInterface(h) {}
cZEPH_FactoryInterface::~cZEPH_FactoryInterface() {}

} // namespace zeph
