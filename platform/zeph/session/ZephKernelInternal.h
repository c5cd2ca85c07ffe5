// Internal state of the kernel stand-in shared by its sources: the store,
// sessions, interfaces and the helpers that work on them. All of it is
// guarded by K().mutex unless stated otherwise.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ZEPH_Kernel.h"
#include "store/ZephDatabase.h"
#include "store/ZephFilter.h"
#include "store/ZephSchema.h"

namespace zeph {
namespace kernel {

using standin::Cell;
using standin::Object;
using standin::Page;
using standin::ObjectType;
using standin::PageSchema;
using standin::Row;
using standin::Filter;
using standin::PageKind;

// --- event thread ----------------------------------------------------------

class EventThread {
public:
  void Start() {
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_thread.joinable()) return;
    m_stop = false;
    m_thread = std::thread([this] { Run(); });
    m_id = m_thread.get_id();
  }
  // Returns false when called on the event thread itself (it cannot join
  // itself; it keeps running until the next Stop from elsewhere).
  bool Stop() {
    std::thread t;
    {
      std::lock_guard<std::mutex> g(m_mutex);
      if (!m_thread.joinable()) return true;
      if (std::this_thread::get_id() == m_id) return false;
      m_stop = true;
      t = std::move(m_thread);
    }
    m_cv.notify_all();
    t.join();
    return true;
  }
  void Post(std::function<void()> task) {
    {
      std::lock_guard<std::mutex> g(m_mutex);
      m_queue.push_back(std::move(task));
    }
    m_cv.notify_all();
  }
  bool OnThread() const { return std::this_thread::get_id() == m_id; }

  // A task is a host's event callback: one that throws loses its own event
  // only, and the kernel, which has no log of its own, says so on stderr.
  static void RunTask(const std::function<void()>& task) {
    try {
      task();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "zeph-events: an event callback threw: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "zeph-events: an event callback threw\n");
    }
  }

private:
  void Run() {
    pthread_setname_np(pthread_self(), "zeph-events");
    std::unique_lock<std::mutex> lk(m_mutex);
    for (;;) {
      m_cv.wait(lk, [this] { return m_stop || !m_queue.empty(); });
      if (m_queue.empty() && m_stop) break;
      auto task = std::move(m_queue.front());
      m_queue.pop_front();
      lk.unlock();
      RunTask(task);
      lk.lock();
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<std::function<void()>> m_queue;
  std::thread m_thread;
  std::thread::id m_id;
  bool m_stop = false;
};

// --- store -------------------------------------------------------------------

struct Node {
  Object obj;
  bool superseded = false; // replaced by a commit or deleted
};

struct LockState {
  uint64_t writer = 0; // explicit WriteLock
  uint64_t editor = 0; // interface with an open edit
  std::multiset<uint64_t> readers;
  bool Idle() const { return writer == 0 && editor == 0 && readers.empty(); }
};

struct Store {
  std::string folder;
  std::string file;
  // The database on disk: the file, and the journal of changes since it
  // was written (see PersistWith).
  bool fileWritten = false;
  size_t fileSize = 0;
  uint32_t fileChecksum = 0;
  size_t journalEnd = 0; // 0: no journal yet
  // The file and its journal as this session last read or wrote them
  // (inode, size, time of change; "" when absent): another program's
  // writes since then show as a difference.
  std::string onDisk;
  std::set<std::wstring> dirty; // persistent objects changed since the last write
  // Why the last write of the database failed ("cannot write <file>: <the
  // system's reason>"); empty once a write succeeded.
  std::string writeFailure;
  // Why the start could not read the database or its journal ("<file>:
  // <what is wrong with it>"); empty once it was read.
  std::string loadFailure;
  std::map<std::wstring, std::shared_ptr<Node>> objects;
  std::map<std::wstring, LockState> locks;
  int sessions = 0;
  std::wstring projectDir; // folder of the last project created or opened
  // Each loaded project's file as this session last read or wrote it
  // (inode, size, time of change), by project path: another program's save
  // since (a second host that loaded the same project) shows as a difference.
  std::map<std::wstring, std::string> projectsOnDisk;
};

struct CallbackReg {
  uint64_t id;
  int cls;
  tZEPH_EventCB cb;
  void* user;
};

struct Session {
  uint64_t id = 0;
  std::shared_ptr<Store> store;
  bool loggedIn = false;
  std::set<std::wstring> libraries;
  std::set<std::string> modules;
  int threadInits = 0;
  std::vector<CallbackReg> callbacks;
};

enum class IfaceKind { Data, Factory, Measure };

struct Iface {
  uint64_t id = 0;
  uint64_t session = 0;
  std::shared_ptr<Store> store;
  IfaceKind kind = IfaceKind::Data;
  std::wstring path;
  std::wstring fiName;
  ObjectType type = ObjectType::Camera;
  int objKind = 0;
  std::shared_ptr<Node> committed;
  std::unique_ptr<Object> staging;
  bool editing = false;
  int explicitLock = ZEPH_LOCK_NONE;
  const PageSchema* page = nullptr;
  Filter filter;
  int sortColumn = -1;
  int sortOrder = ZEPH_SORT_NONE;
  std::vector<size_t> view;
  bool viewValid = false;
  size_t cursor = 0;
  int lengthUnit = ZEPH_LENGTH_MM;
  int angleUnit = ZEPH_ANGLE_RAD;
  CallbackReg callback{0, 0, nullptr, nullptr};
  bool updateReady = false;
  // Factory interfaces: the selected factory, source data (0 import or
  // export, 1 item path), factory data (0 format, 1 file), destination, and
  // why the last run failed (factory data 2, read only).
  int fiSelected = -1;
  Cell fiSource[2];
  Cell fiData[2];
  std::wstring fiDestination;
  std::wstring fiFailure;
  // Why this interface's last command could not write the database (the
  // store's writeFailure then); empty after a command that succeeded.
  std::string writeFailure;
  // Catalogue edits: what this edit did, applied at commit.
  std::set<std::wstring> newPaths, deletedPaths, touchedPaths;
  std::map<std::wstring, std::wstring> duplicateOf;
  // Storage behind the pointers GetData hands out.
  Cell scratch;
  std::vector<double> scratchDoubles;
  std::vector<const wchar_t*> scratchStrings;
  std::vector<unsigned char> scratchBlob;
};

struct Kernel {
  std::mutex mutex;
  std::condition_variable changed; // locks released, callbacks finished
  std::map<std::string, std::shared_ptr<Store>> stores;
  std::map<uint64_t, std::unique_ptr<Session>> sessions;
  std::map<uint64_t, std::unique_ptr<Iface>> ifaces;
  uint64_t nextId = 0x5a000001;
  uint64_t inflight = 0; // callback registration being called
  EventThread events;
  std::mutex lifecycle; // serialises start and stop of the event thread
};

Kernel& K();
Session* FindSession(hZEPH_Session h);
Iface* FindIface(hZEPH_Interface h);
hZEPH_Interface IfaceHandle(uint64_t id);
long long Now();
double LengthFactor(int unit);
double AngleFactor(int unit);
Object NewObject(const std::wstring& path, ObjectType type, int kind);
// Replace or drop an object of the store. Persistent objects become part of
// the next database write unless `persisted` says it already holds them.
void SetNode(Store& s, const std::wstring& path, Object obj, bool persisted = false);
void RemoveNode(Store& s, const std::wstring& path, bool persisted = false);
std::wstring CellString(const Cell& c);
// Queues an event for session callbacks of the classes and, when toIfaces,
// the interface callbacks on the object.
void QueueEvent(const std::shared_ptr<Store>& store, int event, int subCode, const std::wstring& path,
                long long value, std::initializer_list<int> classes, bool toIfaces);
int PersistStore(Store& s);
void BuildView(Iface& i, size_t keepRow = SIZE_MAX);
void EndEdit(Iface& i);
bool Refresh(Iface& i);
void ReleaseLock(Iface& i);
// Whether an interface other than `me` holds a read or write lock or an
// edit on the object: it may then be neither deleted nor closed.
bool HeldByOthers(const Store& s, const std::wstring& path, uint64_t me);

// The pixels of an image object (Image_Default column 1, a tORQ_ImageBuffer
// block), decoded from its file when asked for; the project keeps no copy.
// False, with the reason when asked for it, when they cannot be read.
bool ImagePixels(Store& s, const Object& image, Cell* out, std::string* why = nullptr);

// --- shared by the kernel's own parts (ZEPH_Kernel.cpp, ZephKernel*.cpp) ----------
// Store (ZephKernelStore.cpp).
uint64_t HandleId(const void* h);
hZEPH_Session SessionHandle(uint64_t id);
bool IsItem(const Object& o);
bool UsedByTemplate(const Store& s, const std::wstring& itemPath);
// Copies the catalogue items a template refers to into it; true when it changed.
bool SyncComponents(const Store& s, Object& o);
int LoadStore(Store& s);
int CreateStoreFile(Store& s);
// Waits (kernel mutex held through lk) until no callback of this
// registration runs, unless on that callback's own thread.
void WaitNotInflight(std::unique_lock<std::mutex>& lk, uint64_t regId);
// Views (ZephKernelViews.cpp).
Object& Current(Iface& i);
// The rows of the interface's page as they are now (the open edit's, else
// the committed version's); reading them never copies.
const std::vector<Row>* ReadPageRows(Iface& i);
// The rows of the page to change: only within an open edit (null without),
// and the page's rows become the edit's own.
std::vector<Row>* PageRows(Iface& i);
void EnsureView(Iface& i);
// The row under the cursor to read, and to change within an open edit.
const Row* CurrentRow(Iface& i);
Row* EditCurrentRow(Iface& i);
bool OtherWriter(const LockState& l, uint64_t me);
int BeginEdit(Iface& i);
void ExportCell(Iface& i, const standin::ColumnSchema& col, const Cell& stored, sZEPH_Value* out);
int ImportValue(const Iface& i, const standin::ColumnSchema& col, const sZEPH_Value& v, Cell* out);
// Commits and commands (ZephKernelCommands.cpp).
// Keeps the last command rows of each command page.
void TrimCommandRows(Object& o);
int Commit(Iface& i);
unsigned CommandStates(Iface& i);
int ExecCommand(Iface& i, unsigned cmd);
// Locks (ZephKernelLocks.cpp).
int ReadLock(std::unique_lock<std::mutex>& lk, Iface& i);
int WriteLock(std::unique_lock<std::mutex>& lk, Iface& i);
// Drops an interface: its edit is discarded and its locks released.
void DestroyIface(std::unique_lock<std::mutex>& lk, uint64_t id);

// Runs the last Reference_Import row (ZephFactory.cpp): the file's points
// onto the command object's Reference_Points page for a selection to show.
int ExecuteReferenceImportRow(Iface& i);
// The same for an Adapter_Command import row (command 1): points onto
// Reference_Points, poses (target 5) onto Adapter_TargetEors.
int ExecuteAdapterCommandRow(Iface& i);

// --- provided by ZephProject.cpp -------------------------------------------------
// Runs the last committed command row of a command page (command 8192).
int ExecuteCommandRow(std::unique_lock<std::mutex>& lk, Iface& i);
// Commit of a project, image or camera object: merges the edited pages into
// the object as it is now (a measurement may have changed other pages) and
// carries out what the committed rows ask (progress control, fixed
// reference commands, camera check rows). Replaces the generic commit.
int CommitProjectObject(Iface& i, bool* handled);
// Catalogue helpers.
std::wstring NewItemPath(Store& s, int kind);
void RefreshCatalog(Store& s, int catalogKey);
void SyncAllComponents(Store& s);
int PersistWith(Store& s, const std::map<std::wstring, const Object*>& replace);
int CatalogKeyOfKind(int kind);
Row* DefaultRow(Object& o);

// Reading outside data (fuzz targets call these): a project file checked
// as loading one checks it, and an image decoded as adding it decodes it.
bool CheckProjectFile(const std::string& text, std::wstring* projectPath, std::string* error);
bool DecodeCameraImage(const std::string& bytes, int* width, int* height, std::string* error);

// --- provided by ZephFactory.cpp ---------------------------------------------------
enum class FactoryOp { Count, Select, SetSource, SourceCount, DataCount, DataInfo, GetData, SetData, CanRun, Run,
                       SetDestination, GetDestination };
int FactoryCall(Iface& i, FactoryOp op, unsigned index, const sZEPH_Value* in, sZEPH_Value* out,
                sZEPH_DataInfo* info, unsigned* count, bool* flag, wchar_t* text, unsigned capacity);

// The simulated camera of the camera check (camera events 1 to 4).
int SimulateCameraEvent(Iface& i, int event, int waiting);
// Stops measurements of a store before it goes.
void StopMeasurements(std::unique_lock<std::mutex>& lk, Store& s);

} // namespace kernel
} // namespace zeph
