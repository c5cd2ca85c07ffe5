// Views of the kernel stand-in's interfaces: the current object of an
// interface, its page rows under filter and sort, staged edits and the
// conversion of cells to and from the interface's units.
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

// --- interface helpers -----------------------------------------------------------

Object& Current(Iface& i) {
  if (i.staging) return *i.staging;
  return i.committed->obj;
}

// Follows a commit of another interface when this one has no edit open.
bool Refresh(Iface& i) {
  if (i.staging || !i.committed || !i.committed->superseded) return true;
  auto it = i.store->objects.find(i.path);
  if (it == i.store->objects.end()) return false;
  i.committed = it->second;
  if (i.viewValid) BuildView(i); // same row stays current
  return true;
}

const std::vector<Row>* ReadPageRows(Iface& i) {
  if (!i.page) return nullptr;
  const Object& o = Current(i);
  auto it = o.pages.find(i.page->name);
  return it == o.pages.end() ? nullptr : &it->second.Rows();
}

std::vector<Row>* PageRows(Iface& i) {
  // Only an open edit changes rows, and only the page it writes becomes its
  // own: the edit shares every other page with the committed version, and
  // the commit finds the pages it changed by their rows no longer being
  // shared.
  if (!i.page || !i.staging) return nullptr;
  auto it = i.staging->pages.find(i.page->name);
  return it == i.staging->pages.end() ? nullptr : &it->second.Edit();
}

int CompareCells(const Cell& a, const Cell& b) {
  if (a.index() != b.index()) return a.index() < b.index() ? -1 : 1;
  // Same alternative from here on: compare the values of the sortable ones.
  auto order = [&b](const auto& x) -> int {
    using T = std::decay_t<decltype(x)>;
    const T& y = b.Get<T>();
    return x < y ? -1 : y < x ? 1 : 0;
  };
  return a.Visit(CellVisitor{
                        [&](int x) { return order(x); },
                        [&](double x) { return order(x); },
                        [&](long long x) { return order(x); },
                        [&](bool x) { return order(x); },
                        [&](const std::wstring& x) { return x.compare(b.Get<std::wstring>()); },
                        [](const auto&) { return 0; },
                    });
}

void BuildView(Iface& i, size_t keepRow) {
  const std::vector<Row>* rows = ReadPageRows(i);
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

// The index of the row under the cursor in the page's rows, SIZE_MAX when
// there is none. Brings the view up to date first (which may move the
// interface to a newer version of its object).
size_t CurrentRowIndex(Iface& i) {
  EnsureView(i);
  const std::vector<Row>* rows = ReadPageRows(i);
  if (!rows || i.cursor >= i.view.size() || i.view[i.cursor] >= rows->size()) return SIZE_MAX;
  return i.view[i.cursor];
}

const Row* CurrentRow(Iface& i) {
  const size_t r = CurrentRowIndex(i);
  return r == SIZE_MAX ? nullptr : &(*ReadPageRows(i))[r];
}

Row* EditCurrentRow(Iface& i) {
  const size_t r = i.staging ? CurrentRowIndex(i) : SIZE_MAX;
  return r == SIZE_MAX ? nullptr : &(*PageRows(i))[r];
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
  i.scratch = stored.Holds<std::monostate>() ? UndefinedOf(col.type) : stored;
  double f = col.unitKind == ZEPH_UNITKIND_LENGTH ? LengthFactor(i.lengthUnit)
             : col.unitKind == ZEPH_UNITKIND_ANGLE ? AngleFactor(i.angleUnit) : 1.0;
  *out = sZEPH_Value();
  out->iType = col.type;
  out->uCount = 1;
  i.scratch.Visit(CellVisitor{
                 [](std::monostate) {},
                 [&](int v) { out->iValue = v; },
                 [&](double d) { out->dValue = (d == ZEPH_UNDEFINED_DOUBLE || f == 1.0) ? d : d / f; },
                 [&](long long v) { out->llValue = v; },
                 [&](bool v) { out->bValue = v; },
                 [&](const std::wstring& v) { out->pwszValue = v.c_str(); },
                 [&](const std::vector<int>& v) {
                   out->uCount = static_cast<unsigned>(v.size());
                   out->piValues = v.data();
                 },
                 [&](const std::vector<double>& v) {
                   // The stored list is shared: convert a copy of it.
                   const double* values = v.data();
                   if (f != 1.0) {
                     i.scratchDoubles = v;
                     for (double& d : i.scratchDoubles)
                       if (d != ZEPH_UNDEFINED_DOUBLE) d /= f;
                     values = i.scratchDoubles.data();
                   }
                   out->uCount = static_cast<unsigned>(v.size());
                   out->pdValues = values;
                 },
                 [&](const std::vector<std::wstring>& v) {
                   i.scratchStrings.clear();
                   for (const auto& s : v) i.scratchStrings.push_back(s.c_str());
                   out->uCount = static_cast<unsigned>(v.size());
                   out->ppwszValues = i.scratchStrings.data();
                 },
                 [&](const std::vector<unsigned char>& v) {
                   uint64_t n = v.size();
                   i.scratchBlob.resize(8 + v.size());
                   std::memcpy(i.scratchBlob.data(), &n, 8);
                   if (!v.empty()) std::memcpy(i.scratchBlob.data() + 8, v.data(), v.size());
                   out->uCount = n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<unsigned>(n);
                   out->pBlob = i.scratchBlob.data();
                 },
             });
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

} // namespace kernel
} // namespace zeph
