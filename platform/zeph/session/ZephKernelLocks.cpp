// Read and write locks of the kernel stand-in's interfaces, and dropping
// an interface with what it holds.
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

constexpr auto kLockWait = std::chrono::milliseconds(1000);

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

} // namespace kernel
} // namespace zeph
