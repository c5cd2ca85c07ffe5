// The kernel stand-in's store: the kernel object, the objects with their
// pages, catalogues, the database file and the events queued for callbacks.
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

#include "store/ZephConfig.h"
#include "store/ZephDatabase.h"
#include "store/ZephFileIO.h"
#include "store/ZephFilter.h"
#include "store/ZephSchema.h"
#include "session/ZephKernelInternal.h"

namespace zeph {

using namespace standin;

namespace kernel {

constexpr double kPi = 3.14159265358979323846;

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
  return c.Holds<std::wstring>() ? c.Get<std::wstring>() : std::wstring();
}

long long CellInt64(const Cell& c) { return c.Holds<long long>() ? c.Get<long long>() : 0; }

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
      if (CellString(r[ZEPH_COL_COMP_HANDLE]) == itemPath && r[ZEPH_COL_COMP_AMOUNT].Holds<int>() &&
          r[ZEPH_COL_COMP_AMOUNT].Get<int>() > 0 && r[ZEPH_COL_COMP_AMOUNT].Get<int>() != ZEPH_UNDEFINED_INT)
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

namespace {

// The database file and its journal as they lie on disk, to tell whether
// another program wrote them since this session did.
std::string StoreFilesOnDisk(const Store& s) {
  return fileio::StateOnDisk(s.file) + ";" + fileio::StateOnDisk(JournalFile(s)) + ";";
}

} // namespace

// How long a start waits for another program's lock of the data folder.
constexpr int kStoreLockWaitMs = 5000;

int LoadStore(Store& s) {
  s.loadFailure.clear();
  auto refuse = [&s](std::string why) {
    s.loadFailure = std::move(why);
    return ZEPH_E_DATABASE;
  };
  std::error_code ec;
  std::filesystem::create_directories(s.folder, ec);
  if (!std::filesystem::is_directory(s.folder, ec))
    return refuse("cannot make the database folder " + s.folder + (ec ? ": " + ec.message() : ": not a folder"));
  // Read as one step with the files' state noted below: a write of another
  // program in between would otherwise count as read. A lock another
  // program keeps (a host stopped in a write, a backup tool) does not hold
  // the start up for ever.
  const fileio::FolderLock locked(s.folder, kStoreLockWaitMs);
  if (!locked.Held())
    return refuse("the data folder " + s.folder + " is locked by another program (a host stopped while it wrote, a " +
                  "backup tool), which did not release it within " + std::to_string(kStoreLockWaitMs / 1000) +
                  " s; end that program or wait for it, then start again");
  if (std::filesystem::symlink_status(s.file, ec).type() != std::filesystem::file_type::not_found) {
    std::string text, error;
    if (!fileio::ReadRegularFile(s.file, SIZE_MAX, &text, &error)) return refuse(error);
    const std::vector<unsigned char> bytes(text.begin(), text.end());
    text = std::string();
    std::vector<Object> objects;
    // A damaged database stays untouched for the user to recover.
    if (!ParseDatabase(bytes.data(), bytes.size(), &objects, &error)) return refuse(s.file + ": " + error);
    s.fileWritten = true;
    s.fileSize = bytes.size();
    s.fileChecksum = DatabaseChecksum(bytes);
    const std::string journal = JournalFile(s);
    if (std::filesystem::symlink_status(journal, ec).type() != std::filesystem::file_type::not_found) {
      if (!fileio::ReadRegularFile(journal, SIZE_MAX, &text, &error)) return refuse(error);
      size_t end = 0;
      const JournalResult replay = ReplayJournal(reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                                                 s.fileChecksum, &objects, &end, &error);
      if (replay == JournalResult::Damaged) return refuse(journal + ": " + error);
      s.journalEnd = replay == JournalResult::Applied ? end : 0;
    }
    for (Object& o : objects) {
      if (IsItem(o)) {
        Row* d = DefaultRow(o);
        if (!d) return refuse(s.file + ": an item without its default row");
        if (PathColumn(o.type) >= 0) (*d)[PathColumn(o.type)] = o.path;
      }
      std::wstring path = o.path;
      SetNode(s, path, std::move(o), true);
    }
  }
  s.onDisk = StoreFilesOnDisk(s);
  InitTransientObjects(s);
  return ZEPH_OK;
}

// Writes the database as it is with `replace` applied (null = removed): the
// changed objects (those in `replace` and those changed since the last
// write) go to the end of the journal. The whole file is written anew, and
// the journal dropped, only when the journal has grown past the size of the
// file, so a change costs what it changes and rewriting stays rare.
int PersistWith(Store& s, const std::map<std::wstring, const Object*>& replace) {
  if (FailureInjected("dbwrite")) {
    s.writeFailure = "cannot write " + s.file + ": the write was made to fail";
    return ZEPH_E_DATABASE;
  }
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
  // Another program that wrote the database since this session read it
  // (a second host on the same data folder) holds changes this session does
  // not have: writing over them, or past them from an old end of the
  // journal, would lose them without a word. The change is refused instead.
  const fileio::FolderLock locked(s.folder);
  if (StoreFilesOnDisk(s) != s.onDisk) {
    s.writeFailure = "cannot write " + s.file +
                     ": another program (a second host using the same data folder) changed the database since this "
                     "session read it; start again to take up its changes";
    return ZEPH_E_DATABASE;
  }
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
    if (!WriteFileAtomic(s.file, bytes, &error)) {
      s.writeFailure = error;
      s.onDisk = StoreFilesOnDisk(s); // as this session's failed write left them
      return ZEPH_E_DATABASE;
    }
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
    if (!AppendToJournal(JournalFile(s), s.journalEnd, bytes, &error)) {
      s.writeFailure = error;
      s.onDisk = StoreFilesOnDisk(s);
      return ZEPH_E_DATABASE;
    }
    s.journalEnd += bytes.size();
  }
  s.onDisk = StoreFilesOnDisk(s);
  s.dirty.clear();
  s.writeFailure.clear();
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

} // namespace kernel
} // namespace zeph
