// Page and object schemas of the kernel stand-in: which pages an object has,
// and the name, type, unit kind and choices of every column.
#pragma once

#include <string>
#include <variant>
#include <vector>

namespace zeph {
namespace standin {

// One stored value. monostate = no value (read as the undefined value).
using Cell = std::variant<std::monostate, int, double, long long, bool, std::wstring,
                          std::vector<int>, std::vector<double>, std::vector<std::wstring>,
                          std::vector<unsigned char>>;
using Row = std::vector<Cell>;

// std::visit over a Cell with one lambda per alternative:
//   std::visit(CellVisitor{[](int v) {...}, [](const std::wstring& s) {...}, ...}, cell)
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
