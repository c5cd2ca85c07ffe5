// The kernel stand-in's C API: sessions, data and factory interfaces, and the
// interfaces' calls (cursor, filter, sort, units, locks, staged edits). The
// store, views, commits and commands, and locks are in ZephKernel*.cpp.
//
// One mutex guards all kernel state; callbacks are called on the event
// thread without it, so they may call back into the kernel.
#include "ZEPH_Kernel.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "store/ZephConfig.h"
#include "store/ZephDatabase.h"
#include "store/ZephFileIO.h"
#include "store/ZephFilter.h"
#include "store/ZephSchema.h"
#include "store/ZephUtf8.h"
#include "session/ZephKernelInternal.h"

namespace zeph {

using namespace standin;

namespace kernel {

constexpr const char* kDatabaseFile = "ORQ.mxpk";

// Common prologue of interface calls: kernel lock and handle check.
#define ZEPH_IFACE(h)                                   \
  std::unique_lock<std::mutex> lk(K().mutex);           \
  Iface* pI = FindIface(h);                             \
  if (!pI) return ZEPH_E_HANDLE;                        \
  Iface& i = *pI;

#define ZEPH_DATA(h)                                    \
  ZEPH_IFACE(h)                                         \
  if (i.kind == IfaceKind::Factory) return ZEPH_E_UNSUPPORTED;

int OpenInterface(Session& s, const std::wstring& name, IfaceKind kind, hZEPH_Interface* out) {
  static const std::map<std::wstring, std::wstring> named = {
      {ZEPH_DI_CAMERA_CATALOG, L"/catalog/camera"},       {ZEPH_DI_TEMPLATE_CATALOG, L"/catalog/template"},
      {ZEPH_DI_SCALE_CATALOG, L"/catalog/scale"},         {ZEPH_DI_REFERENCE_CATALOG, L"/catalog/reference"},
      {ZEPH_DI_ADAPTER_CATALOG, L"/catalog/adapter"},     {ZEPH_DI_REFERENCE_CREATE, L"/kernel/reference_create"},
      {ZEPH_DI_ADAPTER_CMD, L"/kernel/adapter_cmd"},      {ZEPH_DI_TEMPLATE_CMD, L"/kernel/template_cmd"},
      {ZEPH_DI_PROJECT_CMD, L"/kernel/project_cmd"}};
  auto it = named.find(name);
  std::wstring path = it != named.end() ? it->second : name;
  auto obj = s.store->objects.find(path);
  if (obj == s.store->objects.end()) return ZEPH_E_NOT_FOUND;
  auto iface = std::make_unique<Iface>();
  iface->id = K().nextId++;
  iface->session = s.id;
  iface->store = s.store;
  iface->kind = kind;
  iface->path = path;
  iface->type = obj->second->obj.type;
  iface->objKind = obj->second->obj.kind;
  iface->committed = obj->second;
  *out = IfaceHandle(iface->id);
  K().ifaces[iface->id] = std::move(iface);
  return ZEPH_OK;
}

bool KnownLibrary(const wchar_t* module) {
  std::wstring m(module);
  size_t slash = m.find_last_of(L"/\\");
  if (slash != std::wstring::npos) m = m.substr(slash + 1);
  for (auto& c : m) c = static_cast<wchar_t>(std::towlower(c));
  for (const wchar_t* ext : {L".dll", L".so"})
    if (m.size() > std::wcslen(ext) && m.compare(m.size() - std::wcslen(ext), std::wcslen(ext), ext) == 0)
      m.erase(m.size() - std::wcslen(ext));
  if (m.rfind(L"lib", 0) == 0) m.erase(0, 3);
  return m == L"orq" || m == L"zephdemo";
}

int SessionCall(hZEPH_Session h, const std::function<int(Session&)>& f) {
  std::lock_guard<std::mutex> g(K().mutex);
  Session* s = FindSession(h);
  if (!s) return ZEPH_E_HANDLE;
  return f(*s);
}

int CreateInterface(hZEPH_Session h, const wchar_t* name, IfaceKind kind, hZEPH_Interface* out) {
  if (!name || !out) return ZEPH_E_ARGUMENT;
  return SessionCall(h, [&](Session& s) {
    if (!s.loggedIn) return static_cast<int>(ZEPH_E_LOGIN);
    if (s.modules.empty()) return static_cast<int>(ZEPH_E_MODULE);
    if (kind == IfaceKind::Factory) {
      static const std::set<std::wstring> factories = {ZEPH_FI_CAMERA, ZEPH_FI_SCALE, ZEPH_FI_REFERENCE,
                                                       ZEPH_FI_TEMPLATE, ZEPH_FI_ADAPTER, ZEPH_FI_POINTCLOUD};
      if (!factories.count(name)) return static_cast<int>(ZEPH_E_NOT_FOUND);
      int rc = OpenInterface(s, ZEPH_PATH_GLOBALS, kind, out);
      if (rc == ZEPH_OK) K().ifaces[HandleId(*out)]->fiName = name;
      return rc;
    }
    return OpenInterface(s, name, kind, out);
  });
}

int RemoveSessionCallback(hZEPH_Session h, int cls, tZEPH_EventCB cb, void* user) {
  std::unique_lock<std::mutex> lk(K().mutex);
  Session* s = FindSession(h);
  if (!s) return ZEPH_E_HANDLE;
  auto it = std::find_if(s->callbacks.begin(), s->callbacks.end(), [&](const CallbackReg& r) {
    return r.cls == cls && r.cb == cb && r.user == user;
  });
  if (it == s->callbacks.end()) return ZEPH_E_NOT_FOUND;
  uint64_t reg = it->id;
  s->callbacks.erase(it);
  WaitNotInflight(lk, reg);
  return ZEPH_OK;
}

} // namespace kernel

using namespace kernel;

// === session =====================================================================

namespace {
// Why the last start could not write its new database (under lifecycle).
std::string& StartWriteFailure() {
  static std::string text;
  return text;
}
// Why the last start failed on its database, read or written (under
// lifecycle).
std::string& StartFailure() {
  static std::string text;
  return text;
}
int CopyStartText(const std::string& utf8, wchar_t* pwszText, unsigned int uCapacity) {
  const std::wstring text = WidenUtf8(utf8);
  size_t n = std::min<size_t>(text.size(), uCapacity - 1);
  std::wmemcpy(pwszText, text.c_str(), n);
  pwszText[n] = L'\0';
  return n < text.size() ? ZEPH_E_BUFFER : ZEPH_OK;
}
} // namespace

int gZEPH_StartConduit(const char* pszRegistryKey, hZEPH_Session* phSession) {
  if (!pszRegistryKey || !phSession) return ZEPH_E_ARGUMENT;
  *phSession = nullptr;
  if (FailureInjected("start")) return ZEPH_E_FAILED;
  std::string folder = ResolveDataFolder(pszRegistryKey);
  std::error_code ec;
  std::filesystem::path canon = std::filesystem::weakly_canonical(folder, ec);
  if (!ec) folder = canon.string();
  std::lock_guard<std::mutex> life(K().lifecycle);
  StartWriteFailure().clear();
  StartFailure().clear();
  {
    std::lock_guard<std::mutex> g(K().mutex);
    std::shared_ptr<Store>& store = K().stores[folder];
    if (!store) {
      auto fresh = std::make_shared<Store>();
      fresh->folder = folder;
      fresh->file = folder + "/" + kDatabaseFile;
      int rc = LoadStore(*fresh);
      if (rc != ZEPH_OK) {
        StartFailure() = fresh->loadFailure;
        K().stores.erase(folder);
        return rc;
      }
      rc = CreateStoreFile(*fresh);
      // Another program started on the same new folder made the database
      // after this one looked (its write refused, or none made as the file
      // was there by then): that database is read, not taken for empty.
      std::error_code made;
      if (!fresh->fileWritten && std::filesystem::exists(fresh->file, made)) {
        fresh = std::make_shared<Store>();
        fresh->folder = folder;
        fresh->file = folder + "/" + kDatabaseFile;
        rc = LoadStore(*fresh);
        if (rc != ZEPH_OK) {
          StartFailure() = fresh->loadFailure;
          K().stores.erase(folder);
          return rc;
        }
        rc = CreateStoreFile(*fresh);
      }
      if (rc != ZEPH_OK) {
        StartWriteFailure() = StartFailure() = fresh->writeFailure;
        K().stores.erase(folder);
        return rc;
      }
      store = fresh;
    }
    auto s = std::make_unique<Session>();
    s->id = K().nextId++;
    s->store = store;
    ++store->sessions;
    *phSession = SessionHandle(s->id);
    K().sessions[s->id] = std::move(s);
  }
  K().events.Start();
  return ZEPH_OK;
}

int gZEPH_GetStartWriteFailure(wchar_t* pwszText, unsigned int uCapacity) {
  if (!pwszText || uCapacity == 0) return ZEPH_E_ARGUMENT;
  std::lock_guard<std::mutex> life(K().lifecycle);
  return CopyStartText(StartWriteFailure(), pwszText, uCapacity);
}

int gZEPH_GetStartFailure(wchar_t* pwszText, unsigned int uCapacity) {
  if (!pwszText || uCapacity == 0) return ZEPH_E_ARGUMENT;
  std::lock_guard<std::mutex> life(K().lifecycle);
  return CopyStartText(StartFailure(), pwszText, uCapacity);
}

int gZEPH_Conduit_SetEventCB(hZEPH_Session hSession, int iClass, tZEPH_EventCB pCB, void* pUser) {
  if (!pCB) return ZEPH_E_ARGUMENT;
  return SessionCall(hSession, [&](Session& s) {
    s.callbacks.push_back(CallbackReg{K().nextId++, iClass, pCB, pUser});
    return static_cast<int>(ZEPH_OK);
  });
}

int gZEPH_Conduit_RemoveEventCB(hZEPH_Session hSession, int iClass, tZEPH_EventCB pCB, void* pUser) {
  return RemoveSessionCallback(hSession, iClass, pCB, pUser);
}

int gZEPH_Conduit_Destroy(hZEPH_Session hSession) {
  std::lock_guard<std::mutex> life(K().lifecycle);
  bool last = false;
  {
    std::unique_lock<std::mutex> lk(K().mutex);
    Session* s = FindSession(hSession);
    if (!s) return ZEPH_E_HANDLE;
    std::vector<uint64_t> mine;
    for (auto& [id, i] : K().ifaces)
      if (i->session == s->id) mine.push_back(id);
    for (uint64_t id : mine) DestroyIface(lk, id);
    s = FindSession(hSession);
    if (!s) return ZEPH_OK;
    std::vector<uint64_t> regs;
    for (auto& r : s->callbacks) regs.push_back(r.id);
    std::shared_ptr<Store> store = s->store;
    K().sessions.erase(s->id);
    for (uint64_t r : regs) WaitNotInflight(lk, r);
    if (--store->sessions == 0) {
      StopMeasurements(lk, *store);
      K().stores.erase(store->folder);
    }
    last = K().sessions.empty();
  }
  if (last) K().events.Stop();
  return ZEPH_OK;
}

cZEPH_Conduit::cZEPH_Conduit(hZEPH_Session hSession) : m_hSession(hSession) {}

cZEPH_Conduit::~cZEPH_Conduit() {
  if (m_hSession) gZEPH_Conduit_Destroy(m_hSession);
}

int cZEPH_Conduit::Login(const wchar_t* pwszUser, const wchar_t* pwszPassword) {
  if (!pwszUser || !pwszPassword) return ZEPH_E_ARGUMENT;
  return SessionCall(m_hSession, [&](Session& s) {
    if (FailureInjected("login") || !CredentialsAccepted(pwszUser, pwszPassword)) {
      s.loggedIn = false;
      return static_cast<int>(ZEPH_E_LOGIN);
    }
    s.loggedIn = true;
    return static_cast<int>(ZEPH_OK);
  });
}

int cZEPH_Conduit::Logout() {
  return SessionCall(m_hSession, [&](Session& s) {
    if (!s.loggedIn) return static_cast<int>(ZEPH_E_LOGIN);
    s.loggedIn = false;
    s.modules.clear();
    return static_cast<int>(ZEPH_OK);
  });
}

int cZEPH_Conduit::LoadLibraryW(const wchar_t* pwszModule) {
  if (!pwszModule) return ZEPH_E_ARGUMENT;
  return SessionCall(m_hSession, [&](Session& s) {
    if (!s.loggedIn) return static_cast<int>(ZEPH_E_LOGIN);
    if (FailureInjected("module") || !KnownLibrary(pwszModule)) return static_cast<int>(ZEPH_E_MODULE);
    s.libraries.insert(pwszModule);
    return static_cast<int>(ZEPH_OK);
  });
}

int cZEPH_Conduit::StartModule(const char* pszModule) {
  if (!pszModule) return ZEPH_E_ARGUMENT;
  return SessionCall(m_hSession, [&](Session& s) {
    if (!s.loggedIn) return static_cast<int>(ZEPH_E_LOGIN);
    std::string m(pszModule);
    if (FailureInjected("module") || s.libraries.empty() || (m != ZEPH_MODULE_ORQ_EL && m != ZEPH_MODULE_DEMO_EL))
      return static_cast<int>(ZEPH_E_MODULE);
    s.modules.insert(m);
    return static_cast<int>(ZEPH_OK);
  });
}

int cZEPH_Conduit::StopModule(const char* pszModule) {
  if (!pszModule) return ZEPH_E_ARGUMENT;
  return SessionCall(m_hSession, [&](Session& s) {
    return static_cast<int>(s.modules.erase(pszModule) ? ZEPH_OK : ZEPH_E_MODULE);
  });
}

int cZEPH_Conduit::CreateDI(const wchar_t* pwszName, hZEPH_Interface* phInterface) {
  return CreateInterface(m_hSession, pwszName, IfaceKind::Data, phInterface);
}

int cZEPH_Conduit::CreateFI(const wchar_t* pwszName, hZEPH_Interface* phInterface) {
  return CreateInterface(m_hSession, pwszName, IfaceKind::Factory, phInterface);
}

int cZEPH_Conduit::CreateMeasureDI(const wchar_t* pwszPath, hZEPH_Interface* phInterface) {
  return CreateInterface(m_hSession, pwszPath, IfaceKind::Measure, phInterface);
}

int cZEPH_Conduit::ThreadInit() {
  return SessionCall(m_hSession, [](Session& s) { ++s.threadInits; return static_cast<int>(ZEPH_OK); });
}

int cZEPH_Conduit::ThreadRelease() {
  return SessionCall(m_hSession, [](Session& s) {
    if (s.threadInits == 0) return static_cast<int>(ZEPH_E_FAILED);
    --s.threadInits;
    return static_cast<int>(ZEPH_OK);
  });
}

int cZEPH_Conduit::SetEventCB(int iClass, tZEPH_EventCB pCB, void* pUser) {
  return gZEPH_Conduit_SetEventCB(m_hSession, iClass, pCB, pUser);
}

int cZEPH_Conduit::RemoveEventCB(int iClass, tZEPH_EventCB pCB, void* pUser) {
  return gZEPH_Conduit_RemoveEventCB(m_hSession, iClass, pCB, pUser);
}

// === interface wrappers ========================================================

cZEPH_DataInterface::cZEPH_DataInterface(hZEPH_Interface hInterface) : m_hInterface(hInterface) {}

cZEPH_DataInterface::~cZEPH_DataInterface() {
  std::unique_lock<std::mutex> lk(K().mutex);
  DestroyIface(lk, HandleId(m_hInterface));
}

cZEPH_FactoryInterface::cZEPH_FactoryInterface(hZEPH_Interface hInterface) : m_hInterface(hInterface) {}

cZEPH_FactoryInterface::~cZEPH_FactoryInterface() {
  std::unique_lock<std::mutex> lk(K().mutex);
  DestroyIface(lk, HandleId(m_hInterface));
}

// === every interface =============================================================

int gZEPH_Interface_ReadLock(hZEPH_Interface h) {
  ZEPH_IFACE(h)
  return ReadLock(lk, i);
}

int gZEPH_Interface_WriteLock(hZEPH_Interface h) {
  ZEPH_IFACE(h)
  return WriteLock(lk, i);
}

int gZEPH_Interface_IsWriteable(hZEPH_Interface h, bool* pbWriteable) {
  if (!pbWriteable) return ZEPH_E_ARGUMENT;
  ZEPH_IFACE(h)
  *pbWriteable = i.explicitLock == ZEPH_LOCK_WRITE || i.editing;
  return ZEPH_OK;
}

int gZEPH_Interface_Release(hZEPH_Interface h) {
  ZEPH_IFACE(h)
  ReleaseLock(i);
  return ZEPH_OK;
}

int gZEPH_Interface_SetEventCB(hZEPH_Interface h, tZEPH_EventCB pCB, void* pUser) {
  ZEPH_IFACE(h)
  uint64_t old = i.callback.id;
  i.callback = pCB ? CallbackReg{K().nextId++, 0, pCB, pUser} : CallbackReg{0, 0, nullptr, nullptr};
  WaitNotInflight(lk, old);
  return ZEPH_OK;
}

int gZEPH_Interface_SetUnits(hZEPH_Interface h, int iLengthUnit, int iAngleUnit) {
  ZEPH_IFACE(h)
  if (iLengthUnit < ZEPH_LENGTH_MM || iLengthUnit > ZEPH_LENGTH_YARD || iAngleUnit < ZEPH_ANGLE_DEGREE ||
      iAngleUnit > ZEPH_ANGLE_RAD)
    return ZEPH_E_ARGUMENT;
  i.lengthUnit = iLengthUnit;
  i.angleUnit = iAngleUnit;
  return ZEPH_OK;
}

int gZEPH_Interface_GetSpaceUnits(hZEPH_Interface h, int* piLengthUnit) {
  if (!piLengthUnit) return ZEPH_E_ARGUMENT;
  ZEPH_IFACE(h)
  *piLengthUnit = i.lengthUnit;
  return ZEPH_OK;
}

int gZEPH_Interface_GetAngleUnits(hZEPH_Interface h, int* piAngleUnit) {
  if (!piAngleUnit) return ZEPH_E_ARGUMENT;
  ZEPH_IFACE(h)
  *piAngleUnit = i.angleUnit;
  return ZEPH_OK;
}

// === data interfaces ===============================================================

int gZEPH_DataInterface_SelectPage(hZEPH_Interface h, const wchar_t* pwszPage) {
  if (!pwszPage) return ZEPH_E_ARGUMENT;
  ZEPH_DATA(h)
  if (!Refresh(i)) return ZEPH_E_NOT_FOUND;
  const PageSchema* p = FindPage(i.type, i.objKind, pwszPage);
  if (!p) return ZEPH_E_NOT_FOUND;
  if (p != i.page) {
    i.filter = Filter();
    i.sortColumn = -1;
    i.sortOrder = ZEPH_SORT_NONE;
  }
  i.page = p;
  i.viewValid = false;
  BuildView(i);
  i.cursor = 0;
  return ZEPH_OK;
}

int gZEPH_DataInterface_Begin(hZEPH_Interface h) {
  ZEPH_DATA(h)
  if (!i.page) return ZEPH_E_NO_PAGE;
  EnsureView(i);
  i.cursor = 0;
  return ZEPH_OK;
}

int gZEPH_DataInterface_Move(hZEPH_Interface h) {
  ZEPH_DATA(h)
  if (!i.page) return ZEPH_E_NO_PAGE;
  EnsureView(i);
  if (i.cursor >= i.view.size()) return ZEPH_E_NO_ROW;
  ++i.cursor;
  return ZEPH_OK;
}

int gZEPH_DataInterface_MoveTo(hZEPH_Interface h, unsigned int uRow) {
  ZEPH_DATA(h)
  if (!i.page) return ZEPH_E_NO_PAGE;
  EnsureView(i);
  if (uRow >= i.view.size()) return ZEPH_E_NO_ROW;
  i.cursor = uRow;
  return ZEPH_OK;
}

int gZEPH_DataInterface_IsEnd(hZEPH_Interface h, bool* pbEnd) {
  if (!pbEnd) return ZEPH_E_ARGUMENT;
  ZEPH_DATA(h)
  if (!i.page) return ZEPH_E_NO_PAGE;
  EnsureView(i);
  *pbEnd = i.cursor >= i.view.size();
  return ZEPH_OK;
}

int gZEPH_DataInterface_GetRowCnt(hZEPH_Interface h, unsigned int* puRows) {
  if (!puRows) return ZEPH_E_ARGUMENT;
  ZEPH_DATA(h)
  if (!i.page) return ZEPH_E_NO_PAGE;
  EnsureView(i);
  *puRows = static_cast<unsigned>(i.view.size());
  return ZEPH_OK;
}

int gZEPH_DataInterface_GetCurrentRow(hZEPH_Interface h, int* piRow) {
  if (!piRow) return ZEPH_E_ARGUMENT;
  ZEPH_DATA(h)
  if (!i.page) return ZEPH_E_NO_PAGE;
  EnsureView(i);
  *piRow = i.cursor < i.view.size() ? static_cast<int>(i.cursor) : -1;
  return ZEPH_OK;
}

int gZEPH_DataInterface_GetDataCnt(hZEPH_Interface h, unsigned int* puColumns) {
  if (!puColumns) return ZEPH_E_ARGUMENT;
  ZEPH_DATA(h)
  if (!i.page) return ZEPH_E_NO_PAGE;
  *puColumns = static_cast<unsigned>(i.page->columns.size());
  return ZEPH_OK;
}

int gZEPH_DataInterface_GetDataInfo(hZEPH_Interface h, int iColumn, sZEPH_DataInfo* pInfo) {
  if (!pInfo) return ZEPH_E_ARGUMENT;
  ZEPH_DATA(h)
  if (!i.page) return ZEPH_E_NO_PAGE;
  if (iColumn < 0 || iColumn >= static_cast<int>(i.page->columns.size())) return ZEPH_E_COLUMN;
  const ColumnSchema& c = i.page->columns[iColumn];
  *pInfo = sZEPH_DataInfo();
  pInfo->pwszName = c.name;
  pInfo->iType = c.type;
  pInfo->iUnitKind = c.unitKind;
  pInfo->uChoiceCnt = static_cast<unsigned>(c.choices.size());
  pInfo->ppwszChoices = c.choices.empty() ? nullptr : c.choices.data();
  pInfo->bSortable = c.sortable;
  pInfo->bReadOnly = c.readOnly;
  return ZEPH_OK;
}

int gZEPH_DataInterface_GetData(hZEPH_Interface h, int iColumn, sZEPH_Value* pValue) {
  if (!pValue) return ZEPH_E_ARGUMENT;
  ZEPH_DATA(h)
  if (!i.page) return ZEPH_E_NO_PAGE;
  // Why an image's pixels read empty, so that a view showing none can say
  // which file is missing or changed. Read again: asked for only after a
  // read that failed.
  if (iColumn == ZEPH_COL_IMAGE_PIXELS_FAILURE && i.type == ObjectType::Image &&
      i.page->name == ZEPH_PAGE_IMAGE_DEFAULT && static_cast<size_t>(iColumn) == i.page->columns.size()) {
    const Row* row = CurrentRow(i);
    if (!row) return ZEPH_E_NO_ROW;
    std::string why;
    Cell pixels;
    const bool inside = row->size() > 1 && !(*row)[1].Holds<std::monostate>();
    if (inside || ImagePixels(*i.store, Current(i), &pixels, &why)) why.clear();
    else if (why.empty()) why = "its pixels do not read";
    i.scratch = WidenUtf8(why);
    *pValue = sZEPH_Value::String(i.scratch.Get<std::wstring>().c_str());
    return ZEPH_OK;
  }
  if (iColumn < 0 || iColumn >= static_cast<int>(i.page->columns.size())) return ZEPH_E_COLUMN;
  const Row* row = CurrentRow(i);
  if (!row) return ZEPH_E_NO_ROW;
  static const Cell kEmpty;
  const Cell& cell = iColumn < static_cast<int>(row->size()) ? (*row)[iColumn] : kEmpty;
  // An image's pixels are read from its file when asked for.
  Cell pixels;
  if (cell.Holds<std::monostate>() && iColumn == 1 && i.type == ObjectType::Image && i.page->name == ZEPH_PAGE_IMAGE_DEFAULT &&
      ImagePixels(*i.store, Current(i), &pixels)) {
    ExportCell(i, i.page->columns[iColumn], pixels, pValue);
    return ZEPH_OK;
  }
  ExportCell(i, i.page->columns[iColumn], cell, pValue);
  return ZEPH_OK;
}

int gZEPH_DataInterface_SetData(hZEPH_Interface h, int iColumn, const sZEPH_Value* pValue) {
  if (!pValue) return ZEPH_E_ARGUMENT;
  ZEPH_DATA(h)
  if (!i.page) return ZEPH_E_NO_PAGE;
  if (iColumn < 0 || iColumn >= static_cast<int>(i.page->columns.size())) return ZEPH_E_COLUMN;
  if (!i.editing) return ZEPH_E_NOT_EDITING;
  Row* row = EditCurrentRow(i);
  if (!row) return ZEPH_E_NO_ROW;
  const ColumnSchema& col = i.page->columns[iColumn];
  bool newCatalogRow = i.page->kind == PageKind::Catalog &&
                       i.newPaths.count(CellString((*row)[ZEPH_COL_CAT_PATH])) > 0;
  if (col.readOnly && !(newCatalogRow && iColumn == ZEPH_COL_CAT_KIND)) return ZEPH_E_READ_ONLY;
  if (i.page->kind == PageKind::Catalog && iColumn == ZEPH_COL_CAT_KIND && !newCatalogRow) return ZEPH_E_READ_ONLY;
  Cell cell;
  if (int rc = ImportValue(i, col, *pValue, &cell)) return rc;
  if (i.page->kind == PageKind::Catalog && iColumn == ZEPH_COL_CAT_KIND &&
      CatalogKeyOfKind(cell.Get<int>()) != i.objKind)
    return ZEPH_E_ARGUMENT;
  if (row->size() < i.page->columns.size()) row->resize(i.page->columns.size());
  (*row)[iColumn] = std::move(cell);
  if (i.page->kind == PageKind::Catalog) i.touchedPaths.insert(CellString((*row)[ZEPH_COL_CAT_PATH]));
  return ZEPH_OK;
}

int gZEPH_DataInterface_ExecCommand(hZEPH_Interface h, unsigned int uCommand) {
  ZEPH_DATA(h)
  if (!Refresh(i)) return ZEPH_E_NOT_FOUND;
  auto run = [&]() -> int {
    if (uCommand == ZEPH_CMD_EXECUTE && i.page && i.page->kind == PageKind::Command) {
      // A project command row that was written but not posted yet is posted
      // by running it (hosts write the measure row and run it later).
      if (i.editing && i.page->name == ZEPH_PAGE_PROJECT_COMMAND)
        if (int rc = Commit(i)) return rc;
      if (!i.editing) return ExecuteCommandRow(lk, i);
    }
    return ExecCommand(i, uCommand);
  };
  const int rc = run();
  // A command that gave the lock up on the way may have seen the
  // interface destroyed meanwhile.
  if (FindIface(h) == pI) i.writeFailure = rc == ZEPH_E_DATABASE ? i.store->writeFailure : std::string();
  return rc;
}

int gZEPH_DataInterface_GetWriteFailure(hZEPH_Interface h, wchar_t* pwszText, unsigned int uCapacity) {
  if (!pwszText || uCapacity == 0) return ZEPH_E_ARGUMENT;
  ZEPH_DATA(h)
  const std::wstring text = WidenUtf8(i.writeFailure);
  size_t n = std::min<size_t>(text.size(), uCapacity - 1);
  std::wmemcpy(pwszText, text.c_str(), n);
  pwszText[n] = L'\0';
  return n < text.size() ? ZEPH_E_BUFFER : ZEPH_OK;
}

int gZEPH_DataInterface_GetCommandStates(hZEPH_Interface h, unsigned int* puStates) {
  if (!puStates) return ZEPH_E_ARGUMENT;
  ZEPH_DATA(h)
  if (!i.page) return ZEPH_E_NO_PAGE;
  *puStates = CommandStates(i);
  return ZEPH_OK;
}

int gZEPH_DataInterface_SetFilter(hZEPH_Interface h, const wchar_t* pwszFilter, int iMode) {
  ZEPH_DATA(h)
  if (!i.page) return ZEPH_E_NO_PAGE;
  Filter f;
  std::string error;
  if (!ParseFilter(pwszFilter ? pwszFilter : L"", iMode, *i.page, LengthFactor(i.lengthUnit),
                   AngleFactor(i.angleUnit), &f, &error))
    return ZEPH_E_FILTER;
  i.filter = std::move(f);
  i.viewValid = false;
  Refresh(i);
  BuildView(i);
  i.cursor = 0;
  return ZEPH_OK;
}

int gZEPH_DataInterface_Sort(hZEPH_Interface h, int iColumn, int iOrder) {
  ZEPH_DATA(h)
  if (!i.page) return ZEPH_E_NO_PAGE;
  if (iOrder < ZEPH_SORT_NONE || iOrder > ZEPH_SORT_DESCENDING) return ZEPH_E_ARGUMENT;
  if (iOrder != ZEPH_SORT_NONE && iColumn != -1) {
    if (iColumn < 0 || iColumn >= static_cast<int>(i.page->columns.size())) return ZEPH_E_COLUMN;
    int t = i.page->columns[iColumn].type;
    if (t == ZEPH_TYPE_BLOB || t == ZEPH_TYPE_INT_LIST || t == ZEPH_TYPE_DOUBLE_LIST || t == ZEPH_TYPE_WSTRING_LIST)
      return ZEPH_E_TYPE;
  }
  bool clear = iOrder == ZEPH_SORT_NONE || iColumn == -1;
  i.sortColumn = clear ? -1 : iColumn;
  i.sortOrder = clear ? ZEPH_SORT_NONE : iOrder;
  i.viewValid = false;
  Refresh(i);
  BuildView(i);
  i.cursor = 0;
  return ZEPH_OK;
}

int gZEPH_DataInterface_GetCurrentPath(hZEPH_Interface h, wchar_t* pwszPath, unsigned int uCapacity) {
  if (!pwszPath || uCapacity == 0) return ZEPH_E_ARGUMENT;
  ZEPH_IFACE(h)
  size_t n = std::min<size_t>(i.path.size(), uCapacity - 1);
  std::wmemcpy(pwszPath, i.path.c_str(), n);
  pwszPath[n] = L'\0';
  return n < i.path.size() ? ZEPH_E_BUFFER : ZEPH_OK;
}

int gZEPH_DataInterface_GetLockMode(hZEPH_Interface h, int* piMode) {
  if (!piMode) return ZEPH_E_ARGUMENT;
  ZEPH_IFACE(h)
  *piMode = i.editing ? ZEPH_LOCK_WRITE : i.explicitLock;
  return ZEPH_OK;
}

// === factory interfaces ============================================================
// The factories themselves live in ZephFactory.cpp.

#define ZEPH_FACTORY(h)                                 \
  ZEPH_IFACE(h)                                         \
  if (i.kind != IfaceKind::Factory) return ZEPH_E_UNSUPPORTED;

int gZEPH_FactoryInterface_GetFactoryCnt(hZEPH_Interface h, unsigned int* puCount) {
  if (!puCount) return ZEPH_E_ARGUMENT;
  ZEPH_FACTORY(h)
  return FactoryCall(i, FactoryOp::Count, 0, nullptr, nullptr, nullptr, puCount, nullptr, nullptr, 0);
}

int gZEPH_FactoryInterface_SelectFactory(hZEPH_Interface h, unsigned int uIndex) {
  ZEPH_FACTORY(h)
  return FactoryCall(i, FactoryOp::Select, uIndex, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
}

int gZEPH_FactoryInterface_SetSourceData(hZEPH_Interface h, unsigned int uIndex, const sZEPH_Value* pValue) {
  if (!pValue) return ZEPH_E_ARGUMENT;
  ZEPH_FACTORY(h)
  return FactoryCall(i, FactoryOp::SetSource, uIndex, pValue, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
}

int gZEPH_FactoryInterface_GetSourceDataCnt(hZEPH_Interface h, unsigned int* puCount) {
  if (!puCount) return ZEPH_E_ARGUMENT;
  ZEPH_FACTORY(h)
  return FactoryCall(i, FactoryOp::SourceCount, 0, nullptr, nullptr, nullptr, puCount, nullptr, nullptr, 0);
}

int gZEPH_FactoryInterface_GetFactoryDataCnt(hZEPH_Interface h, unsigned int* puCount) {
  if (!puCount) return ZEPH_E_ARGUMENT;
  ZEPH_FACTORY(h)
  return FactoryCall(i, FactoryOp::DataCount, 0, nullptr, nullptr, nullptr, puCount, nullptr, nullptr, 0);
}

int gZEPH_FactoryInterface_GetFactoryDataInfo(hZEPH_Interface h, unsigned int uIndex, sZEPH_DataInfo* pInfo) {
  if (!pInfo) return ZEPH_E_ARGUMENT;
  ZEPH_FACTORY(h)
  return FactoryCall(i, FactoryOp::DataInfo, uIndex, nullptr, nullptr, pInfo, nullptr, nullptr, nullptr, 0);
}

int gZEPH_FactoryInterface_GetFactoryData(hZEPH_Interface h, unsigned int uIndex, sZEPH_Value* pValue) {
  if (!pValue) return ZEPH_E_ARGUMENT;
  ZEPH_FACTORY(h)
  return FactoryCall(i, FactoryOp::GetData, uIndex, nullptr, pValue, nullptr, nullptr, nullptr, nullptr, 0);
}

int gZEPH_FactoryInterface_SetFactoryData(hZEPH_Interface h, unsigned int uIndex, const sZEPH_Value* pValue) {
  if (!pValue) return ZEPH_E_ARGUMENT;
  ZEPH_FACTORY(h)
  return FactoryCall(i, FactoryOp::SetData, uIndex, pValue, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
}

int gZEPH_FactoryInterface_CanRunFactory(hZEPH_Interface h, bool* pbCanRun) {
  if (!pbCanRun) return ZEPH_E_ARGUMENT;
  ZEPH_FACTORY(h)
  return FactoryCall(i, FactoryOp::CanRun, 0, nullptr, nullptr, nullptr, nullptr, pbCanRun, nullptr, 0);
}

int gZEPH_FactoryInterface_RunFactory(hZEPH_Interface h) {
  ZEPH_FACTORY(h)
  return FactoryCall(i, FactoryOp::Run, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
}

int gZEPH_FactoryInterface_SetDestinationPath(hZEPH_Interface h, const wchar_t* pwszPath) {
  if (!pwszPath) return ZEPH_E_ARGUMENT;
  ZEPH_FACTORY(h)
  i.fiDestination = pwszPath;
  return ZEPH_OK;
}

int gZEPH_FactoryInterface_GetDestinationPath(hZEPH_Interface h, wchar_t* pwszPath, unsigned int uCapacity) {
  if (!pwszPath || uCapacity == 0) return ZEPH_E_ARGUMENT;
  ZEPH_FACTORY(h)
  size_t n = std::min<size_t>(i.fiDestination.size(), uCapacity - 1);
  std::wmemcpy(pwszPath, i.fiDestination.c_str(), n);
  pwszPath[n] = L'\0';
  return n < i.fiDestination.size() ? ZEPH_E_BUFFER : ZEPH_OK;
}

// === measurement and helpers =====================================================

int gZEPH_InteractiveDI_SignalUpdateReady(hZEPH_Interface h) {
  ZEPH_IFACE(h)
  if (i.kind != IfaceKind::Measure) return ZEPH_E_UNSUPPORTED;
  i.updateReady = true;
  K().changed.notify_all();
  return ZEPH_OK;
}

int gZEPH_Simulate_CameraEvent(hZEPH_Interface h, int iCameraEvent, int iImagesWaiting) {
  ZEPH_DATA(h)
  return SimulateCameraEvent(i, iCameraEvent, iImagesWaiting);
}

int gZEPH_IsDataInterfaceIdentical(hZEPH_Interface h1, hZEPH_Interface h2, bool* pbIdentical) {
  if (!pbIdentical) return ZEPH_E_ARGUMENT;
  std::lock_guard<std::mutex> g(K().mutex);
  Iface* a = FindIface(h1);
  Iface* b = FindIface(h2);
  if (!a || !b) return ZEPH_E_HANDLE;
  *pbIdentical = a->store == b->store && a->path == b->path;
  return ZEPH_OK;
}

bool gZEPH_ExtractCmdState(unsigned int uStates, unsigned int uCommand) {
  return uCommand != 0 && (uStates & uCommand) == uCommand;
}

} // namespace zeph
