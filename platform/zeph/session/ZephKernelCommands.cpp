// Commits of staged edits (catalogues and objects) and the commands an
// interface runs on its object.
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

constexpr size_t kCommandRowsKept = 16;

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
    int kind = row[ZEPH_COL_CAT_KIND].Holds<int>() ? row[ZEPH_COL_CAT_KIND].Get<int>() : i.objKind;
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
    d[kColName] = row[kColName].Holds<std::monostate>() ? Cell(std::wstring()) : row[kColName];
    d[kColDescription] = row[kColDescription].Holds<std::monostate>() ? Cell(std::wstring()) : row[kColDescription];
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

namespace {

// The row just appended goes under the cursor. A view of every row in page
// order (no filter, no sort) that holds each row before it takes the new
// one at its end: rebuilt per row, a page filled row by row (a reference
// set of tens of thousands of points) would cost the square of its size.
void AppendToView(Iface& i, size_t row) {
  const bool everyRowInOrder = i.viewValid && i.filter.Empty() && (i.sortColumn < 0 || i.sortOrder == ZEPH_SORT_NONE);
  if (!everyRowInOrder || i.view.size() != row) {
    BuildView(i, row);
    return;
  }
  i.view.push_back(row);
  i.cursor = i.view.size() - 1;
}

} // namespace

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
      AppendToView(i, rows->size() - 1);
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
      AppendToView(i, rows->size() - 1);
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

} // namespace kernel
} // namespace zeph
