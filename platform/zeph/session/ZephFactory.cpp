// Factory interfaces of the kernel stand-in: import and export of catalogue
// items through the exchange files. Protocol: source data 0 = 1 import /
// 2 export, source data 1 = the item path (export; an import into an
// existing item takes it as the destination path), SelectFactory(0),
// factory data 0 = format index (its choices are the format text ids),
// factory data 1 = the file, then RunFactory. After an import the
// destination path is the (last) item written; after an export the file.
#include <algorithm>
#include <cwchar>
#include <filesystem>
#include <map>
#include <set>

#include "store/ZephConfig.h"
#include "store/ZephFileIO.h"
#include "exchange/ZephExchange.h"
#include "session/ZephKernelInternal.h"

namespace zeph {
namespace kernel {

using namespace standin;

namespace {

enum class Format { IOR, OBC, OCN, QLF, Scale, Components, OldTemplates, EOR };

struct FormatDef {
  const wchar_t* id;
  Format format;
};

struct FactoryDef {
  const wchar_t* name;
  int kind; // component kind the factory writes and reads (adapters: any adapter kind)
  std::vector<FormatDef> formats;
};

const std::vector<FactoryDef>& Factories() {
  static const std::vector<FactoryDef> all = {
      {ZEPH_FI_CAMERA, ZEPH_KIND_CAMERA, {{L"ids_FileFormat_IOR", Format::IOR}}},
      {ZEPH_FI_REFERENCE, ZEPH_KIND_REFERENCE,
       {{L"ids_FileFormat_OBC", Format::OBC}, {L"ids_FileFormat_OCN", Format::OCN}, {L"ids_FileFormat_QLF", Format::QLF}}},
      {ZEPH_FI_SCALE, ZEPH_KIND_SCALE, {{L"ids_FileFormat_Scale", Format::Scale}, {L"ids_FileFormat_AOB", Format::Scale}}},
      {ZEPH_FI_TEMPLATE, ZEPH_KIND_TEMPLATE,
       {{L"ids_FileFormat_Components", Format::Components}, {L"ids_FileFormat_OldTemplates", Format::OldTemplates}}},
      {ZEPH_FI_ADAPTER, ZEPH_KIND_ADAPTER_MULTI,
       {{L"ids_FileFormat_Components", Format::Components}, {L"ids_FileFormat_EOR", Format::EOR}}},
      // The demo module's factory: data 0 is the name of the point cloud to
      // make, data 1 an OBC point file; import only.
      {ZEPH_FI_POINTCLOUD, 0, {{L"ids_FileFormat_OBC", Format::OBC}}},
  };
  return all;
}

const FactoryDef* Def(const Iface& i) {
  for (const auto& f : Factories())
    if (i.fiName == f.name) return &f;
  return nullptr;
}

bool KindFits(const FactoryDef& f, int kind) {
  if (f.kind == ZEPH_KIND_ADAPTER_MULTI) return kind >= ZEPH_KIND_ADAPTER_MULTI && kind <= ZEPH_KIND_ADAPTER_GROUP;
  return kind == f.kind;
}

int IntCell(const Cell& c) { return c.Holds<int>() ? c.Get<int>() : ZEPH_UNDEFINED_INT; }
std::wstring StrCell(const Cell& c) { return c.Holds<std::wstring>() ? c.Get<std::wstring>() : std::wstring(); }
double DblCell(const Cell& c) { return c.Holds<double>() ? c.Get<double>() : ZEPH_UNDEFINED_DOUBLE; }

std::shared_ptr<Node> FindItem(Store& s, const std::wstring& path) {
  auto it = s.objects.find(path);
  return it == s.objects.end() ? nullptr : it->second;
}

// Through UTF-8 bytes: a path built from a wide string goes through the
// global C++ locale, which refuses names outside ASCII.
std::wstring Stem(const std::wstring& file) { return WidenUtf8(std::filesystem::path(WideToUtf8(file)).stem().string()); }

// Writes new and changed items at once: database first, then the store,
// the catalogues and the events. Items another interface is editing are
// refused before anything changes.
int WriteItems(Iface& i, std::vector<Object> items) {
  Store& s = *i.store;
  for (const Object& o : items) {
    auto l = s.locks.find(o.path);
    if (l != s.locks.end() && ((l->second.editor && l->second.editor != i.id) || (l->second.writer && l->second.writer != i.id)))
      return ZEPH_E_LOCKED;
  }
  long long now = Now();
  for (Object& o : items) {
    Row* d = DefaultRow(o);
    if (!d) return ZEPH_E_ARGUMENT;
    if (d->size() > 2 && (*d)[2].Holds<std::monostate>()) (*d)[2] = now;
    (*d)[3] = now;
    if (PathColumn(o.type) >= 0) (*d)[PathColumn(o.type)] = o.path;
    if ((*d)[0].Holds<std::monostate>()) (*d)[0] = std::wstring();
    if ((*d)[1].Holds<std::monostate>()) (*d)[1] = std::wstring();
  }
  std::map<std::wstring, const Object*> replace;
  for (const Object& o : items) replace[o.path] = &o;
  if (int rc = PersistWith(s, replace)) return rc;
  std::set<int> keys;
  std::vector<std::pair<std::wstring, int>> changed;
  for (Object& o : items) {
    keys.insert(CatalogKeyOfKind(o.kind));
    changed.emplace_back(o.path, o.kind);
    std::wstring p = o.path;
    SetNode(s, p, std::move(o), true);
  }
  for (int k : keys) RefreshCatalog(s, k);
  SyncAllComponents(s);
  PersistStore(s);
  for (auto& [p, kind] : changed)
    QueueEvent(i.store, ZEPH_EVENT_CATALOG_CHANGED, 0, p, kind, {ZEPH_CLASS_INSTANCE, ZEPH_CLASS_MODELS}, false);
  return ZEPH_OK;
}

// The item to import into: the destination when it is an item of the
// factory's kind, else a new one.
Object Target(Store& s, const FactoryDef& f, const std::wstring& destination, int kind, const std::wstring& name) {
  auto node = FindItem(s, destination);
  if (node && KindFits(f, node->obj.kind)) return node->obj;
  ObjectType type;
  ItemTypeOfKind(kind, &type);
  Object o = NewObject(NewItemPath(s, kind), type, kind);
  (*DefaultRow(o))[0] = name;
  return o;
}

int Import(Iface& i, const FactoryDef& f, Format format, const std::wstring& file, std::string* error) {
  Store& s = *i.store;
  std::string text;
  if (!ReadTextFile(WideToUtf8(file), &text, error)) return ZEPH_E_FAILED;
  std::vector<Object> out;
  switch (format) {
    case Format::IOR: {
      Row cam;
      if (!ParseIorFile(text, &cam, error)) return ZEPH_E_FAILED;
      Object o = Target(s, f, i.fiDestination, ZEPH_KIND_CAMERA, L"");
      Row& d = *DefaultRow(o);
      Cell created = d[2];
      d = cam;
      d[2] = created;
      out.push_back(std::move(o));
      break;
    }
    case Format::OBC: case Format::OCN: case Format::QLF: {
      std::vector<PointRecord> pts;
      int pf = format == Format::OBC ? kFormatOBC : format == Format::OCN ? kFormatOCN : kFormatQLF;
      if (!ParsePointsFile(text, pf, &pts, error)) return ZEPH_E_FAILED;
      if (pts.empty()) { *error = "the file holds no point"; return ZEPH_E_FAILED; }
      Object o = Target(s, f, i.fiDestination, ZEPH_KIND_REFERENCE, Stem(file));
      std::vector<Row>& rows = o.pages[ZEPH_PAGE_REFERENCE_POINTS];
      rows.clear();
      for (const auto& q : pts)
        rows.push_back(Row{q.number, q.x, q.y, q.z, q.sx, q.sy, q.sz, ZEPH_UNDEFINED_INT, q.name, 0});
      out.push_back(std::move(o));
      break;
    }
    case Format::Scale: {
      std::vector<ScaleRecord> bars;
      if (!ParseScaleFile(text, &bars, error)) return ZEPH_E_FAILED;
      if (bars.empty()) { *error = "the file holds no scale bar"; return ZEPH_E_FAILED; }
      for (const auto& b : bars) {
        Object o = NewObject(NewItemPath(s, ZEPH_KIND_SCALE), ObjectType::Scale, ZEPH_KIND_SCALE);
        Row& d = *DefaultRow(o);
        d[0] = b.name; d[4] = b.point1; d[5] = b.point2; d[6] = b.distance; d[7] = b.nearby;
        out.push_back(std::move(o));
      }
      break;
    }
    case Format::Components: case Format::OldTemplates: {
      std::vector<Object> objs;
      if (!ParseObjectsFile(text, format == Format::OldTemplates ? "template" : "component", &objs, error))
        return ZEPH_E_FAILED;
      // New paths for every item; references between them follow.
      std::map<std::wstring, std::wstring> moved;
      for (Object& o : objs) {
        if (f.kind != ZEPH_KIND_TEMPLATE && !KindFits(f, o.kind)) {
          *error = "the file holds an item of another kind";
          return ZEPH_E_FAILED;
        }
        std::wstring p = NewItemPath(s, o.kind);
        while (std::any_of(moved.begin(), moved.end(), [&](auto& m) { return m.second == p; })) p = NewItemPath(s, o.kind);
        moved[o.path] = p;
        o.path = p;
        (*DefaultRow(o))[2] = std::monostate{};
      }
      std::set<std::wstring> arrived;
      for (const auto& m : moved) arrived.insert(m.second);
      for (Object& o : objs)
        for (const wchar_t* page : {ZEPH_PAGE_TEMPLATE_COMPONENTS, ZEPH_PAGE_ADAPTERGROUP_ADAPTER}) {
          auto it = o.pages.find(page);
          if (it == o.pages.end()) continue;
          std::string missing;
          for (Row& r : it->second) {
            auto m = moved.find(StrCell(r[0]));
            if (m != moved.end()) r[0] = m->second;
            // A component the item uses must come with the file or be in
            // this catalogue: an old template file carries the template
            // alone, and one written by another copy of the system names
            // that copy's items. Left as they are, the catalogue's
            // bookkeeping would drop them and the template would lack its
            // camera or reference set without a word.
            const bool used = r[3].Holds<int>() ? r[3].Get<int>() > 0 : r[3].Holds<bool>() && r[3].Get<bool>();
            const std::wstring path = StrCell(r[0]);
            if (!used || arrived.count(path)) continue;
            if (FindItem(s, path)) continue;
            const std::wstring name = StrCell(r[1]);
            missing += (missing.empty() ? "\"" : ", \"") + WideToUtf8(name.empty() ? path : name) + "\"";
          }
          if (!missing.empty()) {
            *error = "\"" + WideToUtf8(StrCell((*DefaultRow(o))[0])) + "\" uses components this catalogue does not have: " +
                     missing;
            return ZEPH_E_FAILED;
          }
        }
      out = std::move(objs);
      break;
    }
    case Format::EOR: {
      std::vector<PoseRecord> poses;
      if (!ParseEorFile(text, &poses, error)) return ZEPH_E_FAILED;
      if (poses.empty()) { *error = "the file holds no pose"; return ZEPH_E_FAILED; }
      auto node = FindItem(s, i.fiDestination);
      if (!node || node->obj.type != ObjectType::AdapterMulti) {
        *error = "poses go into an existing multi-point adapter (destination path)";
        return ZEPH_E_ARGUMENT;
      }
      Object o = node->obj;
      std::vector<Row>& rows = o.pages[ZEPH_PAGE_ADAPTER_TARGET_EORS];
      rows.clear();
      for (const auto& q : poses) rows.push_back(Row{q.number, q.x, q.y, q.z, q.omega, q.phi, q.kappa, q.name});
      out.push_back(std::move(o));
      break;
    }
  }
  std::wstring last = out.empty() ? std::wstring() : out.back().path;
  if (int rc = WriteItems(i, std::move(out))) return rc;
  i.fiDestination = last;
  return ZEPH_OK;
}

int Export(Iface& i, const FactoryDef& f, Format format, const std::wstring& file, std::string* error) {
  Store& s = *i.store;
  auto node = FindItem(s, StrCell(i.fiSource[1]));
  if (!node || !KindFits(f, node->obj.kind)) {
    if (!(f.kind == ZEPH_KIND_TEMPLATE && node && format == Format::Components && DefaultRow(node->obj))) {
      *error = "no such item";
      return ZEPH_E_NOT_FOUND;
    }
  }
  // A target that is a link, a FIFO, a device, a folder, read-only or in
  // no folder is the caller's to fix, as for the project exports: refused
  // before anything is written.
  if (!fileio::CheckTarget(WideToUtf8(file), error)) return ZEPH_E_ARGUMENT;
  Object& o = node->obj;
  std::string text;
  switch (format) {
    case Format::IOR: text = WriteIorFile(*DefaultRow(o)); break;
    case Format::OBC: case Format::OCN: case Format::QLF: {
      std::vector<PointRecord> pts;
      for (const Row& r : o.pages[ZEPH_PAGE_REFERENCE_POINTS]) {
        PointRecord q;
        q.number = IntCell(r[0]);
        q.x = DblCell(r[1]); q.y = DblCell(r[2]); q.z = DblCell(r[3]);
        q.sx = DblCell(r[4]); q.sy = DblCell(r[5]); q.sz = DblCell(r[6]);
        q.name = StrCell(r[8]);
        if (q.number <= 0 || q.x == ZEPH_UNDEFINED_DOUBLE || q.y == ZEPH_UNDEFINED_DOUBLE || q.z == ZEPH_UNDEFINED_DOUBLE) continue;
        pts.push_back(q);
      }
      int pf = format == Format::OBC ? kFormatOBC : format == Format::OCN ? kFormatOCN : kFormatQLF;
      text = WritePointsFile(pts, pf);
      break;
    }
    case Format::Scale: {
      const Row& d = *DefaultRow(o);
      ScaleRecord b{StrCell(d[0]), IntCell(d[4]), IntCell(d[5]), DblCell(d[6]), d[7].Holds<bool>() && d[7].Get<bool>()};
      if (b.name.empty()) b.name = L"scale";
      text = WriteScaleFile({b});
      break;
    }
    case Format::Components: case Format::OldTemplates: {
      std::vector<const Object*> list = {&o};
      if (format == Format::Components)
        for (const wchar_t* page : {ZEPH_PAGE_TEMPLATE_COMPONENTS, ZEPH_PAGE_ADAPTERGROUP_ADAPTER}) {
          auto it = o.pages.find(page);
          if (it == o.pages.end()) continue;
          for (const Row& r : it->second) {
            bool used = r[3].Holds<int>() ? r[3].Get<int>() > 0 : r[3].Holds<bool>() && r[3].Get<bool>();
            auto item = used ? FindItem(s, StrCell(r[0])) : nullptr;
            if (item) list.push_back(&item->obj);
          }
        }
      if (format == Format::OldTemplates && o.type != ObjectType::Template) { *error = "not a template"; return ZEPH_E_ARGUMENT; }
      text = WriteObjectsFile(list, format == Format::OldTemplates ? "template" : "component");
      break;
    }
    case Format::EOR: {
      std::vector<PoseRecord> poses;
      for (const Row& r : o.pages[ZEPH_PAGE_ADAPTER_TARGET_EORS]) {
        PoseRecord q;
        q.number = IntCell(r[0]);
        double* v[6] = {&q.x, &q.y, &q.z, &q.omega, &q.phi, &q.kappa};
        bool ok = true;
        for (int k = 0; k < 6; ++k) { *v[k] = DblCell(r[1 + k]); ok = ok && *v[k] != ZEPH_UNDEFINED_DOUBLE; }
        q.name = StrCell(r[7]);
        if (ok) poses.push_back(q);
      }
      text = WriteEorFile(poses);
      break;
    }
  }
  if (!WriteTextFile(WideToUtf8(file), text, error)) return ZEPH_E_FAILED;
  i.fiDestination = file;
  return ZEPH_OK;
}

bool PointCloud(const FactoryDef& f) { return f.kind == 0; }

// Point-cloud names become object paths: the same rule as project names.
bool SafeCloudName(const std::wstring& n) {
  if (n.empty() || n.size() > 200 || n == L"." || n == L"..") return false;
  for (wchar_t c : n)
    if (c < 0x20 || c == 0x7F || c == L'/' || c == L'\\') return false;
  return true;
}

int ImportPointCloud(Iface& i, std::string* error) {
  std::wstring name = StrCell(i.fiData[0]);
  if (!SafeCloudName(name)) { *error = "bad point cloud name"; return ZEPH_E_ARGUMENT; }
  std::string text;
  std::vector<PointRecord> pts;
  if (!ReadTextFile(WideToUtf8(StrCell(i.fiData[1])), &text, error) || !ParsePointsFile(text, kFormatOBC, &pts, error))
    return ZEPH_E_FAILED;
  if (pts.empty()) { *error = "the file holds no point"; return ZEPH_E_FAILED; }
  std::wstring path = L"/pointcloud/" + name + L".obj";
  Store& s = *i.store;
  auto l = s.locks.find(path);
  if (l != s.locks.end() && !l->second.Idle()) return ZEPH_E_LOCKED;
  Object o = NewObject(path, ObjectType::PointCloud, 0);
  for (const auto& q : pts) o.pages[L"PointCloud_Points"].push_back(Row{q.number, q.x, q.y, q.z});
  SetNode(s, path, std::move(o));
  i.fiDestination = path;
  return ZEPH_OK;
}

bool Ready(const Iface& i, const FactoryDef& f) {
  if (PointCloud(f)) return i.fiSelected == 0 && !StrCell(i.fiData[0]).empty() && !StrCell(i.fiData[1]).empty();
  int dir = IntCell(i.fiSource[0]);
  int format = IntCell(i.fiData[0]);
  return i.fiSelected == 0 && (dir == 1 || dir == 2) && format >= 0 && static_cast<size_t>(format) < f.formats.size() &&
         !StrCell(i.fiData[1]).empty() && (dir == 1 || !StrCell(i.fiSource[1]).empty());
}

} // namespace

int FactoryCall(Iface& i, FactoryOp op, unsigned index, const sZEPH_Value* in, sZEPH_Value* out,
                sZEPH_DataInfo* info, unsigned* count, bool* flag, wchar_t*, unsigned) {
  const FactoryDef* f = Def(i);
  switch (op) {
    case FactoryOp::Count: *count = f ? 1 : 0; return ZEPH_OK;
    case FactoryOp::Select:
      if (!f || index != 0) return ZEPH_E_ARGUMENT;
      i.fiSelected = 0;
      return ZEPH_OK;
    case FactoryOp::SourceCount: *count = f ? 2 : 0; return ZEPH_OK;
    case FactoryOp::DataCount: *count = f && i.fiSelected == 0 ? 2 : 0; return ZEPH_OK;
    case FactoryOp::SetSource: {
      if (!f || index > 1) return ZEPH_E_ARGUMENT;
      if (in->iType != (index == 0 ? ZEPH_TYPE_INT : ZEPH_TYPE_WSTRING)) return ZEPH_E_TYPE;
      if (index == 0) {
        if (in->iValue != 1 && in->iValue != 2) return ZEPH_E_ARGUMENT;
        i.fiSource[0] = in->iValue;
      } else {
        if (!in->pwszValue) return ZEPH_E_ARGUMENT;
        i.fiSource[1] = std::wstring(in->pwszValue);
      }
      return ZEPH_OK;
    }
    case FactoryOp::DataInfo: {
      if (!f || i.fiSelected != 0 || index > 1) return ZEPH_E_ARGUMENT;
      static std::map<const FactoryDef*, std::vector<const wchar_t*>> choices;
      *info = sZEPH_DataInfo();
      if (index == 0 && PointCloud(*f)) {
        info->pwszName = L"ids_Label_Name";
        info->iType = ZEPH_TYPE_WSTRING;
      } else if (index == 0) {
        auto& c = choices[f];
        if (c.empty())
          for (const auto& d : f->formats) c.push_back(d.id);
        info->pwszName = L"ids_Label_Format";
        info->iType = ZEPH_TYPE_INT;
        info->uChoiceCnt = static_cast<unsigned>(c.size());
        info->ppwszChoices = c.data();
      } else {
        info->pwszName = L"ids_Label_File";
        info->iType = ZEPH_TYPE_WSTRING;
      }
      return ZEPH_OK;
    }
    case FactoryOp::GetData: {
      // Data 2 is no setting (DataCount leaves it out): the reason the last
      // run failed, in the reader's words (the line and what is wrong
      // there); empty after a run that succeeded.
      if (f && i.fiSelected == 0 && index == 2) {
        i.scratch = i.fiFailure;
        *out = sZEPH_Value::String(i.scratch.Get<std::wstring>().c_str());
        return ZEPH_OK;
      }
      if (!f || i.fiSelected != 0 || index > 1) return ZEPH_E_ARGUMENT;
      *out = sZEPH_Value();
      if (index == 0 && !PointCloud(*f)) {
        *out = sZEPH_Value::Int(IntCell(i.fiData[0]));
      } else {
        i.scratch = StrCell(i.fiData[index]);
        *out = sZEPH_Value::String(i.scratch.Get<std::wstring>().c_str());
      }
      return ZEPH_OK;
    }
    case FactoryOp::SetData: {
      if (!f || i.fiSelected != 0 || index > 1) return ZEPH_E_ARGUMENT;
      const bool textSlot = index == 1 || PointCloud(*f);
      if (in->iType != (textSlot ? ZEPH_TYPE_WSTRING : ZEPH_TYPE_INT)) return ZEPH_E_TYPE;
      if (textSlot) {
        if (!in->pwszValue) return ZEPH_E_ARGUMENT;
        i.fiData[index] = std::wstring(in->pwszValue);
      } else {
        if (in->iValue < 0 || static_cast<size_t>(in->iValue) >= f->formats.size()) return ZEPH_E_ARGUMENT;
        i.fiData[0] = in->iValue;
      }
      return ZEPH_OK;
    }
    case FactoryOp::CanRun: *flag = f && Ready(i, *f); return ZEPH_OK;
    case FactoryOp::Run: {
      if (!f) return ZEPH_E_UNSUPPORTED;
      if (!Ready(i, *f)) return ZEPH_E_ARGUMENT;
      std::string error;
      int r = ZEPH_OK;
      if (PointCloud(*f)) {
        r = ImportPointCloud(i, &error);
      } else {
        Format format = f->formats[IntCell(i.fiData[0])].format;
        std::wstring file = StrCell(i.fiData[1]);
        r = IntCell(i.fiSource[0]) == 1 ? Import(i, *f, format, file, &error) : Export(i, *f, format, file, &error);
      }
      // A database that could not be written says which file and why.
      if (r == ZEPH_E_DATABASE && error.empty()) error = i.store->writeFailure;
      i.fiFailure = r == ZEPH_OK ? std::wstring() : WidenUtf8(error);
      return r;
    }
    default: return ZEPH_E_UNSUPPORTED;
  }
}

namespace {

constexpr int kColImportPath = 4, kColImportResultText = 5;
// Adapter_Command: 0 command (1 import), 1 path, 2 file, 3 unit, 4, 7 and 9
// the formats, 5 target (3 source points, 4 target points, 5 target poses),
// 8 result, 10 why the file was not read.
constexpr int kAdapterCmdImport = 1;
constexpr int kColAdapterPath = 1, kColAdapterFile = 2, kColAdapterUnit = 3,
              kColAdapterTarget = 5, kColAdapterResult = 8, kColAdapterResultText = 10;

// Reads a point or pose file for a selection: the rows of Reference_Points
// (poses: Adapter_TargetEors), lengths brought from the unit choice (0 mm)
// to millimetres. `format` indexes the formats the row's column lists; with
// pointText the index after them is the plain 3D point text (the layout of
// an object point file), which gives no angles and so no poses. Refusals
// name the file and, for a malformed file, the line.
int ReadSelectionRows(const std::wstring& file, int unit, int format, int listedFormats, bool pointText, bool poses,
                      std::vector<Row>* rows, std::string* error) {
  const std::string name = WideToUtf8(file);
  const int formats = listedFormats + (pointText ? 1 : 0);
  const bool plainPoints = pointText && format == listedFormats;
  if (file.empty()) {
    *error = "no file named";
    return ZEPH_E_ARGUMENT;
  }
  if (format < 0 || format >= formats) {
    *error = name + ": format " + std::to_string(format) + " is none of the " + (poses ? "pose" : "point") +
             " formats";
    return ZEPH_E_ARGUMENT;
  }
  if (unit < 0 || unit > 7) {
    *error = name + ": unit " + std::to_string(unit) + " is none of the length units";
    return ZEPH_E_ARGUMENT;
  }
  if (poses && plainPoints) {
    *error = name + ": a 3D point file gives no angles; target poses are read from a pose file (EOR)";
    return ZEPH_E_ARGUMENT;
  }
  std::string text;
  if (!ReadTextFile(name, &text, error)) return ZEPH_E_FAILED;
  const double f = LengthFactor(unit + 1);
  auto mm = [f](double v) { return v == ZEPH_UNDEFINED_DOUBLE ? v : v * f; };
  rows->clear();
  if (poses) {
    std::vector<PoseRecord> read;
    const bool parsed = ParseEorFile(text, &read, error);
    if (parsed && read.empty()) *error = "the file holds no pose";
    if (!parsed || read.empty()) {
      *error = name + ": " + *error;
      return ZEPH_E_FAILED;
    }
    for (const auto& q : read)
      rows->push_back(Row{q.number, mm(q.x), mm(q.y), mm(q.z), q.omega, q.phi, q.kappa, q.name});
    return ZEPH_OK;
  }
  std::vector<PointRecord> read;
  const bool parsed = ParsePointsFile(text, plainPoints ? kFormatOBC : format, &read, error);
  if (parsed && read.empty()) *error = "the file holds no point";
  if (!parsed || read.empty()) {
    *error = name + ": " + *error;
    return ZEPH_E_FAILED;
  }
  for (const auto& q : read)
    rows->push_back(Row{q.number, mm(q.x), mm(q.y), mm(q.z), mm(q.sx), mm(q.sy), mm(q.sz), ZEPH_UNDEFINED_INT,
                        q.name, 0});
  return ZEPH_OK;
}

// How many choices a column of the interface's page lists.
int ListedChoices(const Iface& i, int column) {
  return i.page && column >= 0 && size_t(column) < i.page->columns.size()
             ? int(i.page->columns[size_t(column)].choices.size())
             : 0;
}

// The last row of a command page of the interface's object, as long as the
// page's columns.
Row* LastCommandRow(Iface& i, const wchar_t* pageName) {
  if (!i.page || i.page->name != pageName) return nullptr;
  auto found = i.store->objects.find(i.path);
  if (found == i.store->objects.end()) return nullptr;
  std::vector<Row>& cmds = found->second->obj.pages[pageName];
  if (cmds.empty()) return nullptr;
  if (cmds.back().size() < i.page->columns.size()) cmds.back().resize(i.page->columns.size());
  return &cmds.back();
}

} // namespace

// The points (or poses) a command row reads go onto the command object's
// own pages, for a selection to show before they are copied into an item.
// The command object is never saved, and each run replaces what the one
// before left: a file refused leaves nothing, so a selection never shows
// the points of an earlier file or half of this one.
int ExecuteReferenceImportRow(Iface& i) {
  if (!i.store->objects.count(i.path)) return ZEPH_E_NOT_FOUND;
  Row* row = LastCommandRow(i, ZEPH_PAGE_REFERENCE_IMPORT);
  if (!row) return i.page && i.page->name == ZEPH_PAGE_REFERENCE_IMPORT ? ZEPH_E_NO_ROW : ZEPH_E_COMMAND;
  Object& obj = i.store->objects[i.path]->obj;
  std::vector<Row>& points = obj.pages[ZEPH_PAGE_REFERENCE_POINTS];
  std::string error;
  const int rc = ReadSelectionRows(StrCell((*row)[0]), IntCell((*row)[2]), IntCell((*row)[3]), ListedChoices(i, 3),
                                   false, false, &points, &error);
  if (rc != ZEPH_OK) points.clear();
  (*row)[kColImportPath] = rc == ZEPH_OK ? i.path : std::wstring();
  (*row)[kColImportResultText] = WidenUtf8(error);
  return rc;
}

int ExecuteAdapterCommandRow(Iface& i) {
  if (!i.store->objects.count(i.path)) return ZEPH_E_NOT_FOUND;
  Row* row = LastCommandRow(i, ZEPH_PAGE_ADAPTER_COMMAND);
  if (!row) return i.page && i.page->name == ZEPH_PAGE_ADAPTER_COMMAND ? ZEPH_E_NO_ROW : ZEPH_E_COMMAND;
  if (IntCell((*row)[0]) != kAdapterCmdImport) return ZEPH_E_UNSUPPORTED;
  Object& obj = i.store->objects[i.path]->obj;
  const int target = IntCell((*row)[kColAdapterTarget]);
  const bool poses = target == 5;
  // The format is in the column the adapter panel offers for the target.
  const int formatColumn = target == 3 ? 7 : poses ? 9 : 4;
  std::vector<Row>& points = obj.pages[ZEPH_PAGE_REFERENCE_POINTS];
  std::vector<Row>& eors = obj.pages[ZEPH_PAGE_ADAPTER_TARGET_EORS];
  points.clear();
  eors.clear();
  std::string error;
  int rc = ZEPH_E_ARGUMENT;
  if (target < 3 || target > 5) {
    error = "target " + std::to_string(target) +
            " is none of source points (3), target points (4) and target poses (5)";
  } else {
    // Besides the formats the column lists, the adapter panel offers the
    // plain 3D point text, at the index after them.
    rc = ReadSelectionRows(StrCell((*row)[kColAdapterFile]), IntCell((*row)[kColAdapterUnit]),
                           IntCell((*row)[formatColumn]), ListedChoices(i, formatColumn), true, poses,
                           poses ? &eors : &points, &error);
    if (rc != ZEPH_OK) (poses ? eors : points).clear();
  }
  if (rc == ZEPH_OK) (*row)[kColAdapterPath] = i.path;
  (*row)[kColAdapterResult] = rc;
  (*row)[kColAdapterResultText] = WidenUtf8(error);
  return rc;
}

} // namespace kernel
} // namespace zeph
