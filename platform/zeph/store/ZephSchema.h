// Page and object schemas of the kernel stand-in: which pages an object has,
// and the name, type, unit kind and choices of every column.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace zeph {
namespace standin {

// One stored value: nothing (read as the undefined value), a number, a flag,
// a string or a list. A page holds millions of these, so a cell is 16 bytes:
// numbers and flags inline, a string or list in one shared, immutable value on
// the heap. Copying a cell (rows are copied whole) adds a reference instead of
// copying the text, so the image name of a hundred thousand target rows is
// stored once; the count is atomic because readers copy rows on other threads.
// To change a string or list, assign a new value.
class Cell {
 public:
  // Alternatives in this order; index() gives it (cells of different kinds
  // sort by it).
  enum Kind : unsigned char { kNone, kInt, kDouble, kInt64, kFlag, kString, kInts, kDoubles, kStrings, kBytes };

  Cell() noexcept { v_.i64 = 0; }
  Cell(std::monostate) noexcept : Cell() {}
  Cell(int v) noexcept : kind_(kInt) { v_.i = v; }
  Cell(double v) noexcept : kind_(kDouble) { v_.d = v; }
  Cell(long long v) noexcept : kind_(kInt64) { v_.i64 = v; }
  // Only a bool itself: a pointer must not turn into a flag.
  template <class B, std::enable_if_t<std::is_same_v<B, bool>, int> = 0>
  Cell(B v) noexcept : kind_(kFlag) { v_.b = v; }
  Cell(const wchar_t* v) : Cell(std::wstring(v)) {}
  Cell(std::wstring v) : kind_(kString) { v_.box = Boxed(std::move(v)); }
  Cell(std::vector<int> v) : kind_(kInts) { v_.box = Boxed(std::move(v)); }
  Cell(std::vector<double> v) : kind_(kDoubles) { v_.box = Boxed(std::move(v)); }
  Cell(std::vector<std::wstring> v) : kind_(kStrings) { v_.box = Boxed(std::move(v)); }
  Cell(std::vector<unsigned char> v) : kind_(kBytes) { v_.box = Boxed(std::move(v)); }

  Cell(const Cell& o) noexcept : v_(o.v_), kind_(o.kind_) {
    if (Shared()) v_.box->refs.fetch_add(1, std::memory_order_relaxed);
  }
  Cell(Cell&& o) noexcept : v_(o.v_), kind_(o.kind_) {
    o.kind_ = kNone;
  }
  Cell& operator=(const Cell& o) noexcept {
    Cell copy(o);
    Swap(copy);
    return *this;
  }
  Cell& operator=(Cell&& o) noexcept {
    Cell moved(std::move(o));
    Swap(moved);
    return *this;
  }
  ~Cell() { Release(); }

  size_t index() const noexcept { return kind_; }

  template <class T> bool Holds() const noexcept { return kind_ == KindOf<T>(); }
  template <class T> const T* GetIf() const noexcept {
    if (!Holds<T>()) return nullptr;
    if constexpr (std::is_same_v<T, std::monostate>) { static const std::monostate kNothing; return &kNothing; }
    else if constexpr (std::is_same_v<T, int>) return &v_.i;
    else if constexpr (std::is_same_v<T, double>) return &v_.d;
    else if constexpr (std::is_same_v<T, long long>) return &v_.i64;
    else if constexpr (std::is_same_v<T, bool>) return &v_.b;
    else return &static_cast<const Box<T>*>(v_.box)->value;
  }
  // Throws std::bad_variant_access for another kind, as std::get does.
  template <class T> const T& Get() const {
    if (const T* v = GetIf<T>()) return *v;
    throw std::bad_variant_access();
  }
  // Calls f with the value (by const reference for strings and lists), as
  // std::visit does with a CellVisitor.
  template <class F> decltype(auto) Visit(F&& f) const {
    switch (kind_) {
      case kInt: return f(v_.i);
      case kDouble: return f(v_.d);
      case kInt64: return f(v_.i64);
      case kFlag: return f(v_.b);
      case kString: return f(Get<std::wstring>());
      case kInts: return f(Get<std::vector<int>>());
      case kDoubles: return f(Get<std::vector<double>>());
      case kStrings: return f(Get<std::vector<std::wstring>>());
      case kBytes: return f(Get<std::vector<unsigned char>>());
      default: return f(std::monostate{});
    }
  }

  friend bool operator==(const Cell& a, const Cell& b) {
    if (a.kind_ != b.kind_) return false;
    if (a.Shared() && a.v_.box == b.v_.box) return true;
    return a.Visit([&](const auto& x) { return x == b.Get<std::decay_t<decltype(x)>>(); });
  }
  friend bool operator!=(const Cell& a, const Cell& b) { return !(a == b); }

 private:
  struct BoxBase {
    std::atomic<int> refs{1};
  };
  template <class T> struct Box : BoxBase {
    explicit Box(T v) : value(std::move(v)) {}
    const T value;
  };

  template <class T> static constexpr Kind KindOf() {
    if constexpr (std::is_same_v<T, std::monostate>) return kNone;
    else if constexpr (std::is_same_v<T, int>) return kInt;
    else if constexpr (std::is_same_v<T, double>) return kDouble;
    else if constexpr (std::is_same_v<T, long long>) return kInt64;
    else if constexpr (std::is_same_v<T, bool>) return kFlag;
    else if constexpr (std::is_same_v<T, std::wstring>) return kString;
    else if constexpr (std::is_same_v<T, std::vector<int>>) return kInts;
    else if constexpr (std::is_same_v<T, std::vector<double>>) return kDoubles;
    else if constexpr (std::is_same_v<T, std::vector<std::wstring>>) return kStrings;
    else {
      static_assert(std::is_same_v<T, std::vector<unsigned char>>, "not a kind of cell");
      return kBytes;
    }
  }
  template <class T> static BoxBase* Boxed(T v) { return new Box<T>(std::move(v)); }

  bool Shared() const noexcept { return kind_ >= kString; }
  void Swap(Cell& o) noexcept {
    std::swap(kind_, o.kind_);
    std::swap(v_, o.v_);
  }
  void Release() noexcept {
    if (!Shared() || v_.box->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    switch (kind_) {
      case kString: delete static_cast<Box<std::wstring>*>(v_.box); break;
      case kInts: delete static_cast<Box<std::vector<int>>*>(v_.box); break;
      case kDoubles: delete static_cast<Box<std::vector<double>>*>(v_.box); break;
      case kStrings: delete static_cast<Box<std::vector<std::wstring>>*>(v_.box); break;
      default: delete static_cast<Box<std::vector<unsigned char>>*>(v_.box); break;
    }
  }

  union Value {
    int i;
    double d;
    long long i64;
    bool b;
    BoxBase* box;
  } v_;
  Kind kind_ = kNone;
};

// A page's rows are vectors of cells: the size is what a page costs.
static_assert(sizeof(Cell) <= 16, "a cell must stay within 16 bytes");

using Row = std::vector<Cell>;

// Cell::Visit with one lambda per alternative:
//   cell.Visit(CellVisitor{[](int v) {...}, [](const std::wstring& s) {...}, ...})
template <class... F>
struct CellVisitor : F... {
  using F::operator()...;
};
template <class... F>
CellVisitor(F...) -> CellVisitor<F...>;

// The value type code (eZEPH_ValueType) that a Cell alternative stands for.
int CellTypeOf(const Cell& c);
bool CellMatchesType(const Cell& c, int type);

struct ColumnSchema {
  const wchar_t* name;
  int type;
  int unitKind = 0;
  std::vector<const wchar_t*> choices;
  bool readOnly = false;
  bool sortable = true;
};

enum class PageKind {
  Single,     // exactly one row (default and settings pages)
  Table,      // rows added, duplicated and deleted freely
  Catalog,    // one row per catalogue item
  Components, // template components: one row per catalogue item (command 2048)
  Command,    // command rows (command 1 appends one, 8192 runs the last)
};

struct PageSchema {
  std::wstring name;
  PageKind kind;
  std::vector<ColumnSchema> columns;
  std::vector<Row> initialRows; // rows of a new object (Single pages get one empty row)
};

// Object types of the store.
enum class ObjectType {
  Catalog,        // /catalog/<kind>: the item list
  Camera, Reference, Scale, AdapterMulti, AdapterTwo, AdapterGroup, Template,
  Globals,        // /globals.obj
  ReferenceCreate, AdapterCmd, TemplateCmd, ProjectCmd, // kernel:* command interfaces
  Project,        // /projects/<name>/project.obj
  Image,          // /projects/<name>/img/<n>.obj
  PointCloud,     // /pointcloud/<name>.obj (demo module)
  kCount
};

// Pages of an object type (for catalogues: of the catalogue of that kind).
const std::vector<const PageSchema*>& PagesOf(ObjectType type, int catalogKind);
const PageSchema* FindPage(ObjectType type, int catalogKind, const std::wstring& name);

// Item object type of a component kind (1..9); false for an unknown kind.
bool ItemTypeOfKind(int kind, ObjectType* type);
// Folder word of a kind in catalogue paths ("camera", "reference" ...).
const wchar_t* KindFolder(int kind);
// Name of the catalogue page of a kind ("CameraCatalog_Items" ...).
const wchar_t* CatalogPageName(int kind);
// Default page of an item type (row 0 holds name, description, times, path).
const wchar_t* DefaultPageName(ObjectType type);
// Column of the default page that shows the item's path; -1 when that
// page uses column 4 for something else (cameras, scales).
int PathColumn(ObjectType type);
// Whether the object type is kept in the kernel database.
bool IsPersistent(ObjectType type);

// Columns every default page shares (the path only where PathColumn says).
constexpr int kColName = 0, kColDescription = 1, kColCreated = 2, kColModified = 3, kColPath = 4;
// Reference_Default: reference point type; Adapter_Default: kind (column 7).
constexpr int kColRefType = 5;
constexpr int kColAdapterKind = 7;

} // namespace standin
} // namespace zeph
