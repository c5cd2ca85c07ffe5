// The kernel stand-in: sessions, the object store with its pages, data
// interfaces (cursor, filter, sort, units, locks, staged edits), catalogues,
// persistence and the event thread.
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
#include <thread>

#include "ZephConfig.h"
#include "ZephDatabase.h"
#include "ZephFileIO.h"
#include "ZephFilter.h"
#include "ZephSchema.h"
#include "ZephKernelInternal.h"

namespace zeph {

using namespace standin;

namespace kernel {

constexpr double kPi = 3.14159265358979323846;
constexpr auto kLockWait = std::chrono::milliseconds(1000);
constexpr size_t kCommandRowsKept = 16;
constexpr const char* kDatabaseFile = "ORQ.mxpk";

long long Now() { return static_cast<long long>(std::time(nullptr)); }

double LengthFactor(int unit) {
  switch (unit) {
    case 2: return 10.0;
    case 3: return 100.0;
    case 4: return 1000.0;
    case 5: return 1000000.0;
    case 6: return 25.4;
    case 7: return 304.8;
    case 8: return 914.4;
    default: return 1.0;
  }
}

double AngleFactor(int unit) {
  switch (unit) {
    case 1: return kPi / 180.0;
    case 2: return kPi / 200.0;
    default: return 1.0;
  }
}

Kernel& K() {
  static Kernel* k = new Kernel; // lives for the process: callbacks may outlast statics
  return *k;
}

uint64_t HandleId(const void* h) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h)); }
hZEPH_Session SessionHandle(uint64_t id) { return reinterpret_cast<hZEPH_Session>(static_cast<uintptr_t>(id)); }
hZEPH_Interface IfaceHandle(uint64_t id) { return reinterpret_cast<hZEPH_Interface>(static_cast<uintptr_t>(id)); }

Session* FindSession(hZEPH_Session h) {
  auto it = K().sessions.find(HandleId(h));
  return it == K().sessions.end() ? nullptr : it->second.get();
}

Iface* FindIface(hZEPH_Interface h) {
  auto it = K().ifaces.find(HandleId(h));
  return it == K().ifaces.end() ? nullptr : it->second.get();
}

// --- objects -------------------------------------------------------------------

Object NewObject(const std::wstring& path, ObjectType type, int kind) {
  Object o;
  o.path = path;
  o.type = type;
  o.kind = kind;
  for (const PageSchema* p : PagesOf(type, kind)) o.pages[p->name] = p->initialRows;
  return o;
}

std::wstring CatalogPath(int catalogKey) { return std::wstring(L"/catalog/") + KindFolder(catalogKey); }

int CatalogKeyOfKind(int kind) { return (kind >= 4 && kind <= 8) ? 4 : kind; }

bool IsItem(const Object& o) { return DefaultPageName(o.type) != nullptr; }

Row* DefaultRow(Object& o) {
  const wchar_t* name = DefaultPageName(o.type);
  if (!name) return nullptr;
  auto it = o.pages.find(name);
  if (it == o.pages.end() || it->second.empty()) return nullptr;
  return &it->second[0];
}

const Row* DefaultRow(const Object& o) { return DefaultRow(const_cast<Object&>(o)); }

std::wstring CellString(const Cell& c) {
  return c.index() == 5 ? std::get<std::wstring>(c) : std::wstring();
}

long long CellInt64(const Cell& c) { return c.index() == 3 ? std::get<long long>(c) : 0; }

std::wstring NewItemPath(Store& s, int kind) {
  static std::mt19937_64 rng{std::random_device{}()};
  for (;;) {
    wchar_t buf[32];
    std::swprintf(buf, 32, L"%016llx", static_cast<unsigned long long>(rng()));
    std::wstring path = CatalogPath(CatalogKeyOfKind(kind)) + L"/" + buf + L".obj";
    if (!s.objects.count(path)) return path;
  }
}

std::vector<Row> BuildCatalogRows(const Store& s, int catalogKey) {
  std::vector<const Object*> items;
  for (const auto& [path, node] : s.objects)
    if (IsItem(node->obj) && CatalogKeyOfKind(node->obj.kind) == catalogKey) items.push_back(&node->obj);
  std::stable_sort(items.begin(), items.end(), [](const Object* a, const Object* b) {
    return CellInt64((*DefaultRow(*a))[kColCreated]) < CellInt64((*DefaultRow(*b))[kColCreated]);
  });
  std::vector<Row> rows;
  for (const Object* o : items) {
    const Row& d = *DefaultRow(*o);
    Row r(7);
    for (int c = 0; c < 4; ++c) r[c] = d[c];
    r[ZEPH_COL_CAT_PATH] = o->path;
    r[ZEPH_COL_CAT_KIND] = o->kind;
    if (o->type == ObjectType::Reference) r[ZEPH_COL_CAT_REFTYPE] = d[kColRefType];
    rows.push_back(std::move(r));
  }
  return rows;
}

void SetNode(Store& s, const std::wstring& path, Object obj, bool persisted) {
  if (!persisted && IsPersistent(obj.type)) s.dirty.insert(path);
  auto node = std::make_shared<Node>();
  node->obj = std::move(obj);
  auto it = s.objects.find(path);
  if (it != s.objects.end()) it->second->superseded = true;
  s.objects[path] = std::move(node);
}

void RemoveNode(Store& s, const std::wstring& path, bool persisted) {
  auto it = s.objects.find(path);
  if (it == s.objects.end()) return;
  if (!persisted && IsPersistent(it->second->obj.type)) s.dirty.insert(path);
  it->second->superseded = true;
  s.objects.erase(it);
}

void RefreshCatalog(Store& s, int catalogKey) {
  std::wstring path = CatalogPath(catalogKey);
  Object cat = NewObject(path, ObjectType::Catalog, catalogKey);
  cat.pages[CatalogPageName(catalogKey)] = BuildCatalogRows(s, catalogKey);
  SetNode(s, path, std::move(cat));
}

bool UsedByTemplate(const Store& s, const std::wstring& itemPath) {
  for (const auto& [path, node] : s.objects) {
    if (node->obj.type != ObjectType::Template) continue;
    auto it = node->obj.pages.find(ZEPH_PAGE_TEMPLATE_COMPONENTS);
    if (it == node->obj.pages.end()) continue;
    for (const Row& r : it->second)
      if (CellString(r[ZEPH_COL_COMP_HANDLE]) == itemPath && r[ZEPH_COL_COMP_AMOUNT].index() == 1 &&
          std::get<int>(r[ZEPH_COL_COMP_AMOUNT]) > 0 && std::get<int>(r[ZEPH_COL_COMP_AMOUNT]) != ZEPH_UNDEFINED_INT)
        return true;
  }
  return false;
}

// Lists every catalogue item a components page can hold (templates: all
// components; groups: the adapters), keeping amounts and switches, dropping
// items that are gone. Returns true when the rows changed.
bool SyncComponents(const Store& s, Object& o) {
  bool group = o.type == ObjectType::AdapterGroup;
  const wchar_t* pageName = group ? ZEPH_PAGE_ADAPTERGROUP_ADAPTER : ZEPH_PAGE_TEMPLATE_COMPONENTS;
  auto pit = o.pages.find(pageName);
  if (pit == o.pages.end()) return false;
  std::map<std::wstring, Cell> keep;
  for (const Row& r : pit->second) keep[CellString(r[0])] = r[3];
  std::vector<const Object*> items;
  for (const auto& [path, node] : s.objects) {
    const Object& it = node->obj;
    if (!IsItem(it) || it.type == ObjectType::Template) continue;
    if (group && !(it.kind >= ZEPH_KIND_ADAPTER_MULTI && it.kind <= ZEPH_KIND_ADAPTER_TWO_ALT)) continue;
    items.push_back(&it);
  }
  std::stable_sort(items.begin(), items.end(), [](const Object* a, const Object* b) {
    if (a->kind != b->kind) return a->kind < b->kind;
    return CellString((*DefaultRow(*a))[kColName]) < CellString((*DefaultRow(*b))[kColName]);
  });
  std::vector<Row> rows;
  for (const Object* it : items) {
    Row r(4);
    r[0] = it->path;
    r[1] = (*DefaultRow(*it))[kColName];
    r[2] = it->kind;
    auto k = keep.find(it->path);
    r[3] = k != keep.end() ? k->second : (group ? Cell(false) : Cell(0));
    rows.push_back(std::move(r));
  }
  if (rows == pit->second) return false;
  pit->second = std::move(rows);
  return true;
}

// Brings every template and group in line with the catalogues.
void SyncAllComponents(Store& s) {
  std::vector<std::wstring> paths;
  for (const auto& [path, node] : s.objects)
    if (node->obj.type == ObjectType::Template || node->obj.type == ObjectType::AdapterGroup) paths.push_back(path);
  for (const auto& path : paths) {
    Object copy = s.objects[path]->obj;
    if (SyncComponents(s, copy)) SetNode(s, path, std::move(copy));
  }
}

void InitTransientObjects(Store& s) {
  for (int key : {1, 2, 3, 4, 9}) RefreshCatalog(s, key);
  SetNode(s, L"/kernel/reference_create", NewObject(L"/kernel/reference_create", ObjectType::ReferenceCreate, 0));
  SetNode(s, L"/kernel/adapter_cmd", NewObject(L"/kernel/adapter_cmd", ObjectType::AdapterCmd, 0));
  SetNode(s, L"/kernel/template_cmd", NewObject(L"/kernel/template_cmd", ObjectType::TemplateCmd, 0));
  SetNode(s, L"/kernel/project_cmd", NewObject(L"/kernel/project_cmd", ObjectType::ProjectCmd, 0));
  if (!s.objects.count(ZEPH_PATH_GLOBALS))
    SetNode(s, ZEPH_PATH_GLOBALS, NewObject(ZEPH_PATH_GLOBALS, ObjectType::Globals, 0));
}

std::string JournalFile(const Store& s) { return s.file + ".journal"; }

int LoadStore(Store& s) {
  std::error_code ec;
  std::filesystem::create_directories(s.folder, ec);
  if (!std::filesystem::is_directory(s.folder, ec)) return ZEPH_E_DATABASE;
  if (std::filesystem::symlink_status(s.file, ec).type() != std::filesystem::file_type::not_found) {
    std::string text, error;
    if (!fileio::ReadRegularFile(s.file, SIZE_MAX, &text, &error)) return ZEPH_E_DATABASE;
    const std::vector<unsigned char> bytes(text.begin(), text.end());
    text = std::string();
    std::vector<Object> objects;
    // A damaged database stays untouched for the user to recover.
    if (!ParseDatabase(bytes.data(), bytes.size(), &objects, &error)) return ZEPH_E_DATABASE;
    s.fileWritten = true;
    s.fileSize = bytes.size();
    s.fileChecksum = DatabaseChecksum(bytes);
    const std::string journal = JournalFile(s);
    if (std::filesystem::symlink_status(journal, ec).type() != std::filesystem::file_type::not_found) {
      if (!fileio::ReadRegularFile(journal, SIZE_MAX, &text, &error)) return ZEPH_E_DATABASE;
      size_t end = 0;
      const JournalResult replay = ReplayJournal(reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                                                 s.fileChecksum, &objects, &end, &error);
      if (replay == JournalResult::Damaged) return ZEPH_E_DATABASE;
      s.journalEnd = replay == JournalResult::Applied ? end : 0;
    }
    for (Object& o : objects) {
      if (IsItem(o)) {
        Row* d = DefaultRow(o);
        if (!d) return ZEPH_E_DATABASE;
        if (PathColumn(o.type) >= 0) (*d)[PathColumn(o.type)] = o.path;
      }
      std::wstring path = o.path;
      SetNode(s, path, std::move(o), true);
    }
  }
  InitTransientObjects(s);
  return ZEPH_OK;
}

// Writes the database as it is with `replace` applied (null = removed): the
// changed objects (those in `replace` and those changed since the last
// write) go to the end of the journal. The whole file is written anew, and
// the journal dropped, only when the journal has grown past the size of the
// file, so a change costs what it changes and rewriting stays rare.
int PersistWith(Store& s, const std::map<std::wstring, const Object*>& replace) {
  if (FailureInjected("dbwrite")) return ZEPH_E_DATABASE;
  std::vector<JournalChange> changes;
  for (const auto& path : s.dirty) {
    if (replace.count(path)) continue;
    auto it = s.objects.find(path);
    const Object* o = it != s.objects.end() && IsPersistent(it->second->obj.type) ? &it->second->obj : nullptr;
    changes.push_back({path, o});
  }
  for (const auto& [path, o] : replace)
    if (!o || IsPersistent(o->type)) changes.push_back({path, o});
  if (changes.empty() && s.fileWritten) return ZEPH_OK;
  std::string error;
  std::vector<unsigned char> record;
  if (s.fileWritten) record = SerializeJournalRecord(changes);
  constexpr size_t kJournalMinimum = 4u << 20;
  if (!s.fileWritten || s.journalEnd + record.size() > std::max(s.fileSize, kJournalMinimum)) {
    std::vector<const Object*> list;
    for (const auto& [path, node] : s.objects) {
      auto r = replace.find(path);
      const Object* o = r != replace.end() ? r->second : &node->obj;
      if (o && IsPersistent(o->type)) list.push_back(o);
    }
    for (const auto& [path, o] : replace)
      if (o && !s.objects.count(path) && IsPersistent(o->type)) list.push_back(o);
    const std::vector<unsigned char> bytes = SerializeDatabase(list);
    if (!WriteFileAtomic(s.file, bytes, &error)) return ZEPH_E_DATABASE;
    s.fileWritten = true;
    s.fileSize = bytes.size();
    s.fileChecksum = DatabaseChecksum(bytes);
    s.journalEnd = 0;
    // Stale from now on (it names the old file's checksum); removed so it
    // takes no room.
    std::error_code ec;
    std::filesystem::remove(JournalFile(s), ec);
  } else {
    std::vector<unsigned char> bytes;
    if (s.journalEnd == 0) bytes = SerializeJournalHeader(s.fileChecksum);
    bytes.insert(bytes.end(), record.begin(), record.end());
    if (!AppendToJournal(JournalFile(s), s.journalEnd, bytes, &error)) return ZEPH_E_DATABASE;
    s.journalEnd += bytes.size();
  }
  s.dirty.clear();
  return ZEPH_OK;
}

int PersistStore(Store& s) { return PersistWith(s, {}); }

// A new database is written at once, so a folder that cannot hold it shows
// at session start rather than at the first commit.
int CreateStoreFile(Store& s) {
  std::error_code ec;
  if (std::filesystem::exists(s.file, ec)) return ZEPH_OK;
  return PersistStore(s);
}

// --- events --------------------------------------------------------------------

// Calls one callback registration on the event thread unless it went away.
void Deliver(uint64_t regId, tZEPH_EventCB cb, void* user, sZEPH_Event ev, const std::wstring& path) {
  Kernel& k = K();
  {
    std::lock_guard<std::mutex> g(k.mutex);
    bool alive = false;
    for (auto& [id, s] : k.sessions)
      for (auto& r : s->callbacks)
        if (r.id == regId) alive = true;
    for (auto& [id, i] : k.ifaces)
      if (i->callback.id == regId) alive = true;
    if (!alive) return;
    k.inflight = regId;
  }
  ev.pwszPath = path.c_str();
  EventThread::RunTask([&] { cb(&ev, user); }); // a throwing callback still clears inflight
  {
    std::lock_guard<std::mutex> g(k.mutex);
    k.inflight = 0;
  }
  k.changed.notify_all();
}

// Queues an event for the session callbacks of the given classes of every
// session on the store, and for the interface callbacks on the object.
// Called with the kernel mutex held.
void QueueEvent(const std::shared_ptr<Store>& store, int event, int subCode, const std::wstring& path,
                long long value, std::initializer_list<int> classes, bool toInterfaces) {
  Kernel& k = K();
  struct Target { CallbackReg reg; int cls; hZEPH_Interface source; };
  std::vector<Target> targets;
  for (auto& [id, s] : k.sessions) {
    if (s->store != store) continue;
    for (auto& r : s->callbacks)
      for (int c : classes)
        if (r.cls == c) targets.push_back({r, c, nullptr});
  }
  if (toInterfaces)
    for (auto& [id, i] : k.ifaces)
      if (i->store == store && i->path == path && i->callback.cb) targets.push_back({i->callback, 0, IfaceHandle(id)});
  for (const Target& t : targets) {
    sZEPH_Event ev;
    ev.iEvent = event;
    ev.iSubCode = subCode;
    ev.iClass = t.cls;
    ev.hSource = t.source;
    ev.llValue = value;
    k.events.Post([t, ev, path] { Deliver(t.reg.id, t.reg.cb, t.reg.user, ev, path); });
  }
}

// Waits (kernel mutex held through lk) until no callback of this
// registration runs, unless we are that callback's thread.
void WaitNotInflight(std::unique_lock<std::mutex>& lk, uint64_t regId) {
  Kernel& k = K();
  if (regId == 0 || k.events.OnThread()) return;
  k.changed.wait(lk, [&] { return k.inflight != regId; });
}

// --- interface helpers -----------------------------------------------------------

Object& Current(Iface& i) {
  if (i.staging) return *i.staging;
  return i.committed->obj;
}

void BuildView(Iface& i, size_t keepRow = SIZE_MAX);

// Follows a commit of another interface when this one has no edit open.
bool Refresh(Iface& i) {
  if (i.staging || !i.committed || !i.committed->superseded) return true;
  auto it = i.store->objects.find(i.path);
  if (it == i.store->objects.end()) return false;
  i.committed = it->second;
  if (i.viewValid) BuildView(i); // same row stays current
  return true;
}

std::vector<Row>* PageRows(Iface& i) {
  if (!i.page) return nullptr;
  auto it = Current(i).pages.find(i.page->name);
  return it == Current(i).pages.end() ? nullptr : &it->second;
}

int CompareCells(const Cell& a, const Cell& b) {
  if (a.index() != b.index()) return a.index() < b.index() ? -1 : 1;
  switch (a.index()) {
    case 1: return std::get<int>(a) < std::get<int>(b) ? -1 : std::get<int>(a) > std::get<int>(b);
    case 2: return std::get<double>(a) < std::get<double>(b) ? -1 : std::get<double>(a) > std::get<double>(b);
    case 3: return std::get<long long>(a) < std::get<long long>(b) ? -1 : std::get<long long>(a) > std::get<long long>(b);
    case 4: return static_cast<int>(std::get<bool>(a)) - static_cast<int>(std::get<bool>(b));
    case 5: return std::get<std::wstring>(a).compare(std::get<std::wstring>(b));
    default: return 0;
  }
}

void BuildView(Iface& i, size_t keepRow) {
  std::vector<Row>* rows = PageRows(i);
  size_t oldRow = keepRow;
  if (oldRow == SIZE_MAX && i.viewValid && i.cursor < i.view.size()) oldRow = i.view[i.cursor];
  i.view.clear();
  if (rows) {
    for (size_t r = 0; r < rows->size(); ++r)
      if (FilterMatches(i.filter, *i.page, (*rows)[r])) i.view.push_back(r);
    if (i.sortColumn >= 0 && i.sortOrder != ZEPH_SORT_NONE) {
      int col = i.sortColumn;
      bool desc = i.sortOrder == ZEPH_SORT_DESCENDING;
      std::stable_sort(i.view.begin(), i.view.end(), [&](size_t a, size_t b) {
        int c = CompareCells((*rows)[a][col], (*rows)[b][col]);
        return desc ? c > 0 : c < 0;
      });
    }
  }
  i.viewValid = true;
  if (keepRow != SIZE_MAX && std::find(i.view.begin(), i.view.end(), keepRow) == i.view.end() && rows &&
      keepRow < rows->size())
    i.view.push_back(keepRow); // a row made by this edit stays reachable
  i.cursor = 0;
  if (oldRow != SIZE_MAX) {
    auto it = std::find(i.view.begin(), i.view.end(), oldRow);
    if (it != i.view.end()) i.cursor = static_cast<size_t>(it - i.view.begin());
  }
}

void EnsureView(Iface& i) {
  Refresh(i);
  if (!i.viewValid) BuildView(i);
}

Row* CurrentRow(Iface& i) {
  EnsureView(i);
  std::vector<Row>* rows = PageRows(i);
  if (!rows || i.cursor >= i.view.size() || i.view[i.cursor] >= rows->size()) return nullptr;
  return &(*rows)[i.view[i.cursor]];
}

bool OtherWriter(const LockState& l, uint64_t me) {
  return (l.writer != 0 && l.writer != me) || (l.editor != 0 && l.editor != me);
}

bool HeldByOthers(const Store& s, const std::wstring& path, uint64_t me) {
  auto it = s.locks.find(path);
  if (it == s.locks.end()) return false;
  const LockState& l = it->second;
  if (OtherWriter(l, me)) return true;
  for (uint64_t r : l.readers)
    if (r != me) return true;
  return false;
}

// Opens the staged edit (takes the object's edit lock).
int BeginEdit(Iface& i) {
  if (i.editing) return ZEPH_OK;
  if (!Refresh(i)) return ZEPH_E_NOT_FOUND;
  LockState& l = i.store->locks[i.path];
  if (OtherWriter(l, i.id)) return ZEPH_E_LOCKED;
  l.editor = i.id;
  i.staging = std::make_unique<Object>(i.committed->obj);
  i.editing = true;
  i.newPaths.clear();
  i.deletedPaths.clear();
  i.touchedPaths.clear();
  i.duplicateOf.clear();
  return ZEPH_OK;
}

void EndEdit(Iface& i) {
  if (!i.editing) return;
  i.staging.reset();
  i.editing = false;
  auto it = i.store->locks.find(i.path);
  if (it != i.store->locks.end() && it->second.editor == i.id) it->second.editor = 0;
  i.viewValid = false;
  K().changed.notify_all();
}

Cell UndefinedOf(int type) {
  switch (type) {
    case ZEPH_TYPE_INT: return ZEPH_UNDEFINED_INT;
    case ZEPH_TYPE_DOUBLE: return ZEPH_UNDEFINED_DOUBLE;
    case ZEPH_TYPE_INT64: return ZEPH_UNDEFINED_INT64;
    case ZEPH_TYPE_FLAG: return false;
    case ZEPH_TYPE_WSTRING: return std::wstring();
    case ZEPH_TYPE_INT_LIST: return std::vector<int>();
    case ZEPH_TYPE_DOUBLE_LIST: return std::vector<double>();
    case ZEPH_TYPE_WSTRING_LIST: return std::vector<std::wstring>();
    case ZEPH_TYPE_BLOB: return std::vector<unsigned char>();
    default: return std::monostate{};
  }
}

// Fills the caller's record from a cell; pointers refer to i's scratch.
void ExportCell(Iface& i, const ColumnSchema& col, const Cell& stored, sZEPH_Value* out) {
  i.scratch = stored.index() == 0 ? UndefinedOf(col.type) : stored;
  double f = col.unitKind == ZEPH_UNITKIND_LENGTH ? LengthFactor(i.lengthUnit)
             : col.unitKind == ZEPH_UNITKIND_ANGLE ? AngleFactor(i.angleUnit) : 1.0;
  *out = sZEPH_Value();
  out->iType = col.type;
  out->uCount = 1;
  switch (i.scratch.index()) {
    case 1: out->iValue = std::get<int>(i.scratch); break;
    case 2: {
      double d = std::get<double>(i.scratch);
      out->dValue = (d == ZEPH_UNDEFINED_DOUBLE || f == 1.0) ? d : d / f;
      break;
    }
    case 3: out->llValue = std::get<long long>(i.scratch); break;
    case 4: out->bValue = std::get<bool>(i.scratch); break;
    case 5: out->pwszValue = std::get<std::wstring>(i.scratch).c_str(); break;
    case 6: {
      auto& v = std::get<std::vector<int>>(i.scratch);
      out->uCount = static_cast<unsigned>(v.size());
      out->piValues = v.data();
      break;
    }
    case 7: {
      auto& v = std::get<std::vector<double>>(i.scratch);
      if (f != 1.0)
        for (double& d : v)
          if (d != ZEPH_UNDEFINED_DOUBLE) d /= f;
      out->uCount = static_cast<unsigned>(v.size());
      out->pdValues = v.data();
      break;
    }
    case 8: {
      auto& v = std::get<std::vector<std::wstring>>(i.scratch);
      i.scratchStrings.clear();
      for (auto& s : v) i.scratchStrings.push_back(s.c_str());
      out->uCount = static_cast<unsigned>(v.size());
      out->ppwszValues = i.scratchStrings.data();
      break;
    }
    case 9: {
      auto& v = std::get<std::vector<unsigned char>>(i.scratch);
      uint64_t n = v.size();
      i.scratchBlob.resize(8 + v.size());
      std::memcpy(i.scratchBlob.data(), &n, 8);
      if (!v.empty()) std::memcpy(i.scratchBlob.data() + 8, v.data(), v.size());
      out->uCount = n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<unsigned>(n);
      out->pBlob = i.scratchBlob.data();
      break;
    }
    default: break;
  }
}

constexpr uint64_t kMaxBlob = 1ull << 31;

// Converts the caller's record into a stored cell of the column's type.
int ImportValue(const Iface& i, const ColumnSchema& col, const sZEPH_Value& v, Cell* out) {
  if (v.iType != col.type) return ZEPH_E_TYPE;
  double f = col.unitKind == ZEPH_UNITKIND_LENGTH ? LengthFactor(i.lengthUnit)
             : col.unitKind == ZEPH_UNITKIND_ANGLE ? AngleFactor(i.angleUnit) : 1.0;
  auto scale = [f](double d) { return (d == ZEPH_UNDEFINED_DOUBLE || f == 1.0) ? d : d * f; };
  switch (v.iType) {
    case ZEPH_TYPE_INT: *out = v.iValue; return ZEPH_OK;
    case ZEPH_TYPE_DOUBLE:
      if (std::isnan(v.dValue)) return ZEPH_E_ARGUMENT;
      *out = scale(v.dValue);
      return ZEPH_OK;
    case ZEPH_TYPE_INT64: *out = v.llValue; return ZEPH_OK;
    case ZEPH_TYPE_FLAG: *out = v.bValue; return ZEPH_OK;
    case ZEPH_TYPE_WSTRING:
      if (!v.pwszValue) return ZEPH_E_ARGUMENT;
      *out = std::wstring(v.pwszValue);
      return ZEPH_OK;
    case ZEPH_TYPE_INT_LIST:
      if (v.uCount > 0 && !v.piValues) return ZEPH_E_ARGUMENT;
      *out = std::vector<int>(v.piValues, v.piValues + v.uCount);
      return ZEPH_OK;
    case ZEPH_TYPE_DOUBLE_LIST: {
      if (v.uCount > 0 && !v.pdValues) return ZEPH_E_ARGUMENT;
      std::vector<double> d(v.pdValues, v.pdValues + v.uCount);
      for (double& x : d) {
        if (std::isnan(x)) return ZEPH_E_ARGUMENT;
        x = scale(x);
      }
      *out = std::move(d);
      return ZEPH_OK;
    }
    case ZEPH_TYPE_WSTRING_LIST: {
      if (v.uCount > 0 && !v.ppwszValues) return ZEPH_E_ARGUMENT;
      std::vector<std::wstring> s;
      for (unsigned k = 0; k < v.uCount; ++k) {
        if (!v.ppwszValues[k]) return ZEPH_E_ARGUMENT;
        s.emplace_back(v.ppwszValues[k]);
      }
      *out = std::move(s);
      return ZEPH_OK;
    }
    case ZEPH_TYPE_BLOB: {
      if (!v.pBlob) return ZEPH_E_ARGUMENT;
      uint64_t n;
      std::memcpy(&n, v.pBlob, 8);
      if (n > kMaxBlob) return ZEPH_E_ARGUMENT;
      const unsigned char* p = static_cast<const unsigned char*>(v.pBlob) + 8;
      *out = std::vector<unsigned char>(p, p + n);
      return ZEPH_OK;
    }
    default: return ZEPH_E_TYPE;
  }
}

void TrimCommandRows(Object& o) {
  for (auto& [name, rows] : o.pages) {
    const PageSchema* p = FindPage(o.type, o.kind, name);
    if (p && p->kind == PageKind::Command && rows.size() > kCommandRowsKept)
      rows.erase(rows.begin(), rows.end() - kCommandRowsKept);
  }
}

// --- commit ------------------------------------------------------------------

int CommitCatalog(Iface& i, std::vector<std::pair<std::wstring, int>>* changed) {
  Store& s = *i.store;
  const Object& staged = *i.staging;
  const std::vector<Row>& rows = staged.pages.begin()->second;
  std::map<std::wstring, const Row*> byPath;
  for (const Row& r : rows) byPath[CellString(r[ZEPH_COL_CAT_PATH])] = &r;

  for (const auto& path : i.deletedPaths) {
    if (UsedByTemplate(s, path)) return ZEPH_E_IN_USE;
    if (HeldByOthers(s, path, i.id)) return ZEPH_E_LOCKED;
  }

  std::map<std::wstring, Object> created;
  std::map<std::wstring, Object> updated;
  long long now = Now();
  for (const auto& path : i.newPaths) {
    auto r = byPath.find(path);
    if (r == byPath.end()) continue; // made and deleted again in this edit
    const Row& row = *r->second;
    int kind = row[ZEPH_COL_CAT_KIND].index() == 1 ? std::get<int>(row[ZEPH_COL_CAT_KIND]) : i.objKind;
    ObjectType type;
    if (!ItemTypeOfKind(kind, &type) || CatalogKeyOfKind(kind) != i.objKind) return ZEPH_E_ARGUMENT;
    Object o;
    auto dup = i.duplicateOf.find(path);
    auto src = dup != i.duplicateOf.end() ? s.objects.find(dup->second) : s.objects.end();
    if (src != s.objects.end()) {
      o = src->second->obj;
      o.path = path;
    } else {
      o = NewObject(path, type, kind);
    }
    Row& d = *DefaultRow(o);
    d[kColName] = row[kColName].index() == 0 ? Cell(std::wstring()) : row[kColName];
    d[kColDescription] = row[kColDescription].index() == 0 ? Cell(std::wstring()) : row[kColDescription];
    d[kColCreated] = now;
    d[kColModified] = now;
    if (PathColumn(o.type) >= 0) d[PathColumn(o.type)] = path;
    if (o.type == ObjectType::AdapterMulti || o.type == ObjectType::AdapterTwo) d[kColAdapterKind] = kind;
    created[path] = std::move(o);
  }
  for (const auto& path : i.touchedPaths) {
    if (created.count(path) || i.deletedPaths.count(path)) continue;
    auto r = byPath.find(path);
    auto cur = s.objects.find(path);
    if (r == byPath.end() || cur == s.objects.end()) continue;
    Object o = cur->second->obj;
    Row& d = *DefaultRow(o);
    d[kColName] = (*r->second)[kColName];
    d[kColDescription] = (*r->second)[kColDescription];
    d[kColModified] = now;
    updated[path] = std::move(o);
  }

  std::map<std::wstring, const Object*> replace;
  for (auto& [p, o] : created) replace[p] = &o;
  for (auto& [p, o] : updated) replace[p] = &o;
  for (const auto& p : i.deletedPaths) replace[p] = nullptr;
  if (int rc = PersistWith(s, replace)) return rc;

  for (auto& [p, o] : created) { changed->emplace_back(p, o.kind); SetNode(s, p, std::move(o), true); }
  for (auto& [p, o] : updated) { changed->emplace_back(p, o.kind); SetNode(s, p, std::move(o), true); }
  for (const auto& p : i.deletedPaths) {
    auto it = s.objects.find(p);
    if (it == s.objects.end()) continue;
    changed->emplace_back(p, it->second->obj.kind);
    RemoveNode(s, p, true);
  }
  return ZEPH_OK;
}

int Commit(Iface& i) {
  if (!i.editing) return ZEPH_E_NOT_EDITING;
  {
    bool handled = false;
    int rc = CommitProjectObject(i, &handled);
    if (handled) return rc;
  }
  Store& s = *i.store;
  std::vector<std::pair<std::wstring, int>> changedItems;
  bool objectChanged = false;
  if (i.type == ObjectType::Catalog) {
    if (int rc = CommitCatalog(i, &changedItems)) return rc;
  } else if (i.staging->pages != i.committed->obj.pages) {
    Object o = *i.staging;
    TrimCommandRows(o);
    if (IsItem(o)) {
      Row& d = *DefaultRow(o);
      d[kColModified] = Now();
      if (PathColumn(o.type) >= 0) d[PathColumn(o.type)] = o.path;
      if (o.type == ObjectType::Template || o.type == ObjectType::AdapterGroup) SyncComponents(s, o);
    }
    if (IsPersistent(o.type))
      if (int rc = PersistWith(s, {{i.path, &o}})) return rc;
    if (IsItem(o)) changedItems.emplace_back(i.path, o.kind);
    SetNode(s, i.path, std::move(o), true);
    objectChanged = true;
  }
  if (!changedItems.empty()) {
    std::set<int> keys;
    for (auto& [p, kind] : changedItems) keys.insert(CatalogKeyOfKind(kind));
    for (int key : keys) RefreshCatalog(s, key);
    SyncAllComponents(s);
    PersistStore(s); // component lists follow the catalogue; already safe on disk otherwise
  }
  i.committed = s.objects.count(i.path) ? s.objects[i.path] : i.committed;
  size_t keep = i.cursor < i.view.size() ? i.view[i.cursor] : SIZE_MAX;
  EndEdit(i);
  BuildView(i, SIZE_MAX);
  if (keep != SIZE_MAX) {
    auto it = std::find(i.view.begin(), i.view.end(), keep);
    i.cursor = it != i.view.end() ? static_cast<size_t>(it - i.view.begin()) : 0;
  }
  for (auto& [p, kind] : changedItems)
    QueueEvent(i.store, ZEPH_EVENT_CATALOG_CHANGED, 0, p, kind, {ZEPH_CLASS_INSTANCE, ZEPH_CLASS_MODELS}, false);
  if (objectChanged) QueueEvent(i.store, ZEPH_EVENT_OBJECT_CHANGED, 0, i.path, 0, {ZEPH_CLASS_MODELS}, true);
  return ZEPH_OK;
}

// --- commands ------------------------------------------------------------------

unsigned CommandStates(Iface& i) {
  if (!i.page || i.kind == IfaceKind::Factory) return 0;
  EnsureView(i);
  auto l = i.store->locks.find(i.path);
  bool blocked = l != i.store->locks.end() && OtherWriter(l->second, i.id);
  unsigned st = 0;
  bool hasRow = CurrentRow(i) != nullptr;
  if (!blocked) {
    st |= ZEPH_CMD_EDIT;
    switch (i.page->kind) {
      case PageKind::Table:
        st |= ZEPH_CMD_NEW;
        if (hasRow) st |= ZEPH_CMD_DUPLICATE | ZEPH_CMD_DELETE;
        break;
      case PageKind::Catalog:
        st |= ZEPH_CMD_NEW;
        if (hasRow) {
          st |= ZEPH_CMD_DUPLICATE;
          if (!UsedByTemplate(*i.store, CellString((*CurrentRow(i))[ZEPH_COL_CAT_PATH]))) st |= ZEPH_CMD_DELETE;
        }
        break;
      case PageKind::Components:
        st |= ZEPH_CMD_FILL;
        break;
      default:
        break;
    }
  }
  if (i.editing) st |= ZEPH_CMD_COMMIT | ZEPH_CMD_ROLLBACK | ZEPH_CMD_END_EDIT;
  return st;
}

int ExecCommand(Iface& i, unsigned cmd) {
  if (i.kind == IfaceKind::Factory) return ZEPH_E_UNSUPPORTED;
  switch (cmd) {
    case ZEPH_CMD_COMMIT: return Commit(i);
    case ZEPH_CMD_ROLLBACK:
      if (!i.editing) return ZEPH_E_NOT_EDITING;
      EndEdit(i);
      return ZEPH_OK;
    case ZEPH_CMD_END_EDIT:
      EndEdit(i);
      return ZEPH_OK;
    default: break;
  }
  if (!i.page) return ZEPH_E_NO_PAGE;
  const PageKind kind = i.page->kind;
  switch (cmd) {
    case ZEPH_CMD_EDIT: {
      if (int rc = BeginEdit(i)) return rc;
      if (kind == PageKind::Command) {
        std::vector<Row>* rows = PageRows(i);
        rows->push_back(Row(i.page->columns.size()));
        BuildView(i, rows->size() - 1);
      } else {
        BuildView(i);
      }
      return ZEPH_OK;
    }
    case ZEPH_CMD_NEW: {
      if (kind != PageKind::Table && kind != PageKind::Catalog) return ZEPH_E_COMMAND;
      if (int rc = BeginEdit(i)) return rc;
      std::vector<Row>* rows = PageRows(i);
      Row r(i.page->columns.size());
      if (kind == PageKind::Catalog) {
        std::wstring path = NewItemPath(*i.store, i.objKind);
        while (i.newPaths.count(path)) path = NewItemPath(*i.store, i.objKind);
        long long now = Now();
        r[kColName] = std::wstring();
        r[kColDescription] = std::wstring();
        r[kColCreated] = now;
        r[kColModified] = now;
        r[ZEPH_COL_CAT_PATH] = path;
        r[ZEPH_COL_CAT_KIND] = i.objKind == 4 ? ZEPH_KIND_ADAPTER_MULTI : i.objKind;
        if (i.objKind == ZEPH_KIND_REFERENCE) r[ZEPH_COL_CAT_REFTYPE] = 0;
        i.newPaths.insert(path);
      }
      rows->push_back(std::move(r));
      BuildView(i, rows->size() - 1);
      return ZEPH_OK;
    }
    case ZEPH_CMD_DUPLICATE: {
      if (kind != PageKind::Table && kind != PageKind::Catalog) return ZEPH_E_COMMAND;
      if (!CurrentRow(i)) return ZEPH_E_NO_ROW;
      size_t src = i.view[i.cursor];
      if (int rc = BeginEdit(i)) return rc;
      std::vector<Row>* rows = PageRows(i);
      if (src >= rows->size()) return ZEPH_E_NO_ROW;
      Row r = (*rows)[src];
      if (kind == PageKind::Catalog) {
        std::wstring from = CellString(r[ZEPH_COL_CAT_PATH]);
        std::wstring path = NewItemPath(*i.store, i.objKind);
        while (i.newPaths.count(path)) path = NewItemPath(*i.store, i.objKind);
        auto chained = i.duplicateOf.find(from);
        if (chained != i.duplicateOf.end()) from = chained->second;
        if (!i.newPaths.count(from) || i.duplicateOf.count(from)) i.duplicateOf[path] = from;
        r[ZEPH_COL_CAT_PATH] = path;
        r[kColCreated] = Now();
        r[kColModified] = Now();
        i.newPaths.insert(path);
      }
      rows->push_back(std::move(r));
      BuildView(i, rows->size() - 1);
      return ZEPH_OK;
    }
    case ZEPH_CMD_DELETE: {
      if (kind != PageKind::Table && kind != PageKind::Catalog) return ZEPH_E_COMMAND;
      if (!CurrentRow(i)) return ZEPH_E_NO_ROW;
      size_t row = i.view[i.cursor];
      if (kind == PageKind::Catalog) {
        std::wstring path = CellString((*CurrentRow(i))[ZEPH_COL_CAT_PATH]);
        if (UsedByTemplate(*i.store, path)) return ZEPH_E_IN_USE;
        if (HeldByOthers(*i.store, path, i.id)) return ZEPH_E_LOCKED;
        if (int rc = BeginEdit(i)) return rc;
        if (i.newPaths.erase(path) == 0) i.deletedPaths.insert(path);
        i.duplicateOf.erase(path);
      } else if (int rc = BeginEdit(i)) {
        return rc;
      }
      std::vector<Row>* rows = PageRows(i);
      if (row >= rows->size()) return ZEPH_E_NO_ROW;
      rows->erase(rows->begin() + static_cast<long>(row));
      size_t pos = i.cursor;
      i.viewValid = false;
      BuildView(i);
      i.cursor = std::min(pos, i.view.size());
      return ZEPH_OK;
    }
    case ZEPH_CMD_FILL: {
      if (kind != PageKind::Components) return ZEPH_E_COMMAND;
      if (int rc = BeginEdit(i)) return rc;
      SyncComponents(*i.store, *i.staging);
      BuildView(i);
      return ZEPH_OK;
    }
    case ZEPH_CMD_EXECUTE:
      if (kind != PageKind::Command) return ZEPH_E_COMMAND;
      if (i.editing) return ZEPH_E_COMMAND; // commit the command row first
      return ZEPH_E_UNSUPPORTED;
    default:
      return ZEPH_E_COMMAND;
  }
}

// --- locks ---------------------------------------------------------------------

int ReadLock(std::unique_lock<std::mutex>& lk, Iface& i) {
  if (i.explicitLock != ZEPH_LOCK_NONE) return ZEPH_OK;
  LockState* l = &i.store->locks[i.path];
  auto clear = [&] { l = &i.store->locks[i.path]; return l->writer == 0 || l->writer == i.id; };
  const uint64_t id = i.id;
  if (!K().changed.wait_for(lk, kLockWait, clear)) return ZEPH_E_LOCKED;
  if (!K().ifaces.count(id)) return ZEPH_E_HANDLE;
  l->readers.insert(i.id);
  i.explicitLock = ZEPH_LOCK_READ;
  return ZEPH_OK;
}

int WriteLock(std::unique_lock<std::mutex>& lk, Iface& i) {
  if (i.explicitLock == ZEPH_LOCK_WRITE) return ZEPH_OK;
  LockState* l = &i.store->locks[i.path];
  if (OtherWriter(*l, i.id)) return ZEPH_E_LOCKED;
  auto othersGone = [&] {
    l = &i.store->locks[i.path];
    if (OtherWriter(*l, i.id)) return true;
    for (uint64_t r : l->readers)
      if (r != i.id) return false;
    return true;
  };
  const uint64_t id = i.id;
  if (!K().changed.wait_for(lk, kLockWait, othersGone)) return ZEPH_E_LOCKED;
  if (!K().ifaces.count(id)) return ZEPH_E_HANDLE;
  if (OtherWriter(*l, i.id)) return ZEPH_E_LOCKED;
  if (i.explicitLock == ZEPH_LOCK_READ) {
    auto it = l->readers.find(i.id);
    if (it != l->readers.end()) l->readers.erase(it);
  }
  l->writer = i.id;
  i.explicitLock = ZEPH_LOCK_WRITE;
  return ZEPH_OK;
}

void ReleaseLock(Iface& i) {
  auto it = i.store->locks.find(i.path);
  if (it != i.store->locks.end()) {
    LockState& l = it->second;
    if (i.explicitLock == ZEPH_LOCK_READ) {
      auto r = l.readers.find(i.id);
      if (r != l.readers.end()) l.readers.erase(r);
    }
    if (i.explicitLock == ZEPH_LOCK_WRITE && l.writer == i.id) l.writer = 0;
  }
  i.explicitLock = ZEPH_LOCK_NONE;
  K().changed.notify_all();
}

// Drops an interface: its edit is discarded and its locks released.
void DestroyIface(std::unique_lock<std::mutex>& lk, uint64_t id) {
  auto it = K().ifaces.find(id);
  if (it == K().ifaces.end()) return;
  Iface& i = *it->second;
  EndEdit(i);
  ReleaseLock(i);
  uint64_t reg = i.callback.id;
  std::unique_ptr<Iface> keep = std::move(it->second);
  K().ifaces.erase(it);
  WaitNotInflight(lk, reg);
}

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

int gZEPH_StartConduit(const char* pszRegistryKey, hZEPH_Session* phSession) {
  if (!pszRegistryKey || !phSession) return ZEPH_E_ARGUMENT;
  *phSession = nullptr;
  if (FailureInjected("start")) return ZEPH_E_FAILED;
  std::string folder = ResolveDataFolder(pszRegistryKey);
  std::error_code ec;
  std::filesystem::path canon = std::filesystem::weakly_canonical(folder, ec);
  if (!ec) folder = canon.string();
  std::lock_guard<std::mutex> life(K().lifecycle);
  {
    std::lock_guard<std::mutex> g(K().mutex);
    std::shared_ptr<Store>& store = K().stores[folder];
    if (!store) {
      auto fresh = std::make_shared<Store>();
      fresh->folder = folder;
      fresh->file = folder + "/" + kDatabaseFile;
      int rc = LoadStore(*fresh);
      if (rc == ZEPH_OK) rc = CreateStoreFile(*fresh);
      if (rc != ZEPH_OK) {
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
  if (iColumn < 0 || iColumn >= static_cast<int>(i.page->columns.size())) return ZEPH_E_COLUMN;
  Row* row = CurrentRow(i);
  if (!row) return ZEPH_E_NO_ROW;
  static const Cell kEmpty;
  const Cell& cell = iColumn < static_cast<int>(row->size()) ? (*row)[iColumn] : kEmpty;
  // An image's pixels are read from its file when asked for.
  Cell pixels;
  if (cell.index() == 0 && iColumn == 1 && i.type == ObjectType::Image && i.page->name == ZEPH_PAGE_IMAGE_DEFAULT &&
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
  Row* row = CurrentRow(i);
  if (!row) return ZEPH_E_NO_ROW;
  const ColumnSchema& col = i.page->columns[iColumn];
  bool newCatalogRow = i.page->kind == PageKind::Catalog &&
                       i.newPaths.count(CellString((*row)[ZEPH_COL_CAT_PATH])) > 0;
  if (col.readOnly && !(newCatalogRow && iColumn == ZEPH_COL_CAT_KIND)) return ZEPH_E_READ_ONLY;
  if (i.page->kind == PageKind::Catalog && iColumn == ZEPH_COL_CAT_KIND && !newCatalogRow) return ZEPH_E_READ_ONLY;
  Cell cell;
  if (int rc = ImportValue(i, col, *pValue, &cell)) return rc;
  if (i.page->kind == PageKind::Catalog && iColumn == ZEPH_COL_CAT_KIND &&
      CatalogKeyOfKind(std::get<int>(cell)) != i.objKind)
    return ZEPH_E_ARGUMENT;
  if (row->size() < i.page->columns.size()) row->resize(i.page->columns.size());
  (*row)[iColumn] = std::move(cell);
  if (i.page->kind == PageKind::Catalog) i.touchedPaths.insert(CellString((*row)[ZEPH_COL_CAT_PATH]));
  return ZEPH_OK;
}

int gZEPH_DataInterface_ExecCommand(hZEPH_Interface h, unsigned int uCommand) {
  ZEPH_DATA(h)
  if (!Refresh(i)) return ZEPH_E_NOT_FOUND;
  if (uCommand == ZEPH_CMD_EXECUTE && i.page && i.page->kind == PageKind::Command) {
    // A project command row that was written but not posted yet is posted
    // by running it (hosts write the measure row and run it later).
    if (i.editing && i.page->name == ZEPH_PAGE_PROJECT_COMMAND)
      if (int rc = Commit(i)) return rc;
    if (!i.editing) return ExecuteCommandRow(lk, i);
  }
  return ExecCommand(i, uCommand);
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
