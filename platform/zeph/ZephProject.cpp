// Projects, images, the measurement worker and the camera check of the
// kernel stand-in: what the command rows of Project_Command ask, the
// commits of project pages that carry commands, and the simulated camera.
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QString>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <mutex>
#include <condition_variable>
#include <filesystem>

#include "ZephConfig.h"
#include "ZephExchange.h"
#include "ZephFileIO.h"
#include "ZephKernelInternal.h"
#include "ZephMeasureSteps.h"
#include "ZephSidecar.h"

namespace zeph {
namespace kernel {

using namespace standin;
namespace fs = std::filesystem;

namespace {

// Project_Command codes (ZEPH_Codes.h).
enum ProjectCommand {
  kCmdCreate = ZEPH_PROJECT_CREATE, kCmdMeasure = ZEPH_PROJECT_MEASURE, kCmdAddImages = ZEPH_PROJECT_ADD_IMAGES,
  kCmdOpen = ZEPH_PROJECT_OPEN, kCmdImportFixed = ZEPH_PROJECT_IMPORT_FIXED_REFERENCE, kCmdClose = ZEPH_PROJECT_CLOSE,
  kCmdLoadFile = ZEPH_PROJECT_LOAD_FILE, kCmdImportXpk = ZEPH_PROJECT_IMPORT_XPK, kCmdExportXpk = ZEPH_PROJECT_EXPORT_XPK,
  kCmdExport3d = ZEPH_PROJECT_EXPORT_3D_POINTS, kCmdExport2d = ZEPH_PROJECT_EXPORT_2D_POINTS,
  kCmdExportImages = ZEPH_PROJECT_EXPORT_IMAGES, kCmdExportEor = ZEPH_PROJECT_EXPORT_EOR,
  kCmdExportIor = ZEPH_PROJECT_EXPORT_IOR, kCmdAddImagePoints = ZEPH_PROJECT_ADD_IMAGE_POINTS,
  kCmdDeletePoints = ZEPH_PROJECT_DELETE_POINTS, kCmdSetPointsActive = ZEPH_PROJECT_SET_POINTS_ACTIVE,
};

// Project_Command columns.
enum { cName = 0, cTemplate = 1, cCommand = 2, cCamera = 5, cPaths = 6, cAdditional = 7, cBundle = 8,
       cMeasure = 9, cRemeasure = 10, cOrient = 11, cReorient = 12, cKeepAssign = 13, cAssign = 14,
       cDirectory = 21, cOverwrite = 23, cAdapters = 24, cSort = 25, cFile = 26, cFormat = 27, cNumber1 = 28,
       cNumber2 = 29, cNumbers = 30, cActive = 31, cResult = 32, cResultText = 33, cPoints = 34 };

constexpr const wchar_t* kPageCommand = L"Project_Command";

// Image files larger than this are not decoded.
constexpr size_t kMaxImageFile = 1u << 30;

int IntOf(const Cell& c, int def = ZEPH_UNDEFINED_INT) { return std::holds_alternative<int>(c) ? std::get<int>(c) : def; }
double DoubleOf(const Cell& c) { return std::holds_alternative<double>(c) ? std::get<double>(c) : ZEPH_UNDEFINED_DOUBLE; }
bool FlagOf(const Cell& c) { return std::holds_alternative<bool>(c) && std::get<bool>(c); }
long long Int64Of(const Cell& c) { return std::holds_alternative<long long>(c) ? std::get<long long>(c) : 0; }
std::string Narrow(const std::wstring& w) { return WideToUtf8(w); }

// A project name becomes a folder and a file name: no separators, no
// control characters, no "." or "..", nothing a shell or path would read;
// at most 200 bytes in UTF-8, so "<name>.xpk" fits a file name anywhere.
bool SafeName(const std::wstring& n) {
  if (n.empty() || n.size() > 200 || n == L"." || n == L".." || WideToUtf8(n).size() > 200) return false;
  for (wchar_t c : n)
    if (c < 0x20 || c == 0x7F || c == L'/' || c == L'\\' || c == L':' || c == L'*' || c == L'?' || c == L'"' ||
        c == L'<' || c == L'>' || c == L'|')
      return false;
  return n.front() != L' ' && n.back() != L' ' && n.back() != L'.';
}

std::wstring ProjectPath(const std::wstring& name) { return L"/projects/" + name + L"/project.obj"; }
std::wstring ProjectFolderPath(const std::wstring& projectPath) {
  return projectPath.substr(0, projectPath.rfind(L'/'));
}
std::wstring NameOfProjectPath(const std::wstring& p) {
  std::wstring f = ProjectFolderPath(p);
  return f.substr(f.rfind(L'/') + 1);
}

Row* FirstRow(Object& o, const wchar_t* page) {
  auto it = o.pages.find(page);
  return it == o.pages.end() || it->second.empty() ? nullptr : &it->second[0];
}
const Row* FirstRow(const Object& o, const wchar_t* page) {
  auto it = o.pages.find(page);
  return it == o.pages.end() || it->second.empty() ? nullptr : &it->second[0];
}
std::vector<Row>& Rows(Object& o, const wchar_t* page) { return o.pages[page]; }

std::shared_ptr<Node> FindNode(Store& s, const std::wstring& path) {
  auto it = s.objects.find(path);
  return it == s.objects.end() ? nullptr : it->second;
}

// --- project files ------------------------------------------------------------------

std::string ProjectFile(const Object& project) {
  const Row* d = FirstRow(const_cast<Object&>(project), L"Project_Default");
  std::wstring dir = d ? CellString((*d)[6]) : L"";
  std::wstring name = NameOfProjectPath(project.path);
  return Narrow(dir) + "/" + Narrow(name) + "/" + Narrow(name) + ".xpk";
}

std::vector<const Object*> ProjectObjects(Store& s, const std::wstring& projectPath) {
  std::vector<const Object*> list;
  std::wstring folder = ProjectFolderPath(projectPath) + L"/";
  auto p = FindNode(s, projectPath);
  if (p) list.push_back(&p->obj);
  for (auto& [path, node] : s.objects)
    if (path.compare(0, folder.size(), folder) == 0 && node->obj.type == ObjectType::Image) list.push_back(&node->obj);
  return list;
}

std::vector<unsigned char> GreyBuffer(const QImage& grey);
bool DecodeImage(const std::string& file, QImage* grey, std::string* error);

// The pixel file of an image object in a project folder: img/<n> with the
// extension of the image file it came from (.png for pixels that came inside
// a project file); empty when there is none.
std::string PixelFileOf(const std::string& folder, const std::wstring& imagePath) {
  const std::string stem = Narrow(fs::path(imagePath).stem().wstring());
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder + "/img", ec))
    if (e.path().stem().string() == stem && e.path().extension() != ".tmp" && e.is_regular_file(ec))
      return e.path().string();
  return {};
}

// A grey image over a checked tORQ_ImageBuffer block; null when the header
// does not fit the bytes.
QImage BufferImage(const Cell& c) {
  if (!std::holds_alternative<std::vector<unsigned char>>(c)) return QImage();
  const auto& b = std::get<std::vector<unsigned char>>(c);
  int32_t h[4];
  if (b.size() < 16) return QImage();
  std::memcpy(h, b.data(), 16);
  if (h[0] != 1 || h[1] <= 0 || h[2] <= 0 || h[3] < h[1] ||
      16 + static_cast<unsigned long long>(h[3]) * static_cast<unsigned long long>(h[2]) > b.size())
    return QImage();
  return QImage(b.data() + 16, h[1], h[2], h[3], QImage::Format_Grayscale8);
}

bool WritePng(const QImage& img, const std::string& file, std::string* error) {
  // Encoded in memory, then written like every other export.
  QByteArray png;
  QBuffer buffer(&png);
  if (!buffer.open(QIODevice::WriteOnly) || !img.save(&buffer, "PNG")) {
    *error = "cannot encode " + file;
    return false;
  }
  return fileio::WriteFileReplacing(file, png.constData(), static_cast<size_t>(png.size()), error);
}

// Saves the project file. The pixels of its images go beside it as PNG
// files (written once), so the project file stays small; an exported
// project file carries them inside instead.
int SaveProject(Store& s, const std::wstring& projectPath, std::string* error) {
  auto p = FindNode(s, projectPath);
  if (!p) { *error = "no such project"; return ZEPH_E_NOT_FOUND; }
  const Row* d = FirstRow(p->obj, L"Project_Default");
  if (!d || CellString((*d)[6]).empty()) { *error = "no project directory"; return ZEPH_E_ARGUMENT; }
  std::string file = ProjectFile(p->obj);
  std::string folder = fs::path(file).parent_path().string();
  std::error_code ec;
  fs::create_directories(folder + "/img", ec);
  std::vector<const Object*> all = ProjectObjects(s, projectPath);
  std::vector<Object> stripped;
  stripped.reserve(all.size());
  std::vector<const Object*> list;
  for (const Object* o : all) {
    if (o->type != ObjectType::Image) {
      list.push_back(o);
      continue;
    }
    const Row* img = FirstRow(*o, L"Image_Default");
    if (img && PixelFileOf(folder, o->path).empty()) {
      // The image file itself goes beside the project once (a link where
      // the file system allows, else a copy): no decoding, no encoding.
      // Pixels that came inside a project file are written as PNG.
      std::string source = Narrow(CellString((*img)[4]));
      if (!source.empty()) {
        const fs::path real = fs::canonical(source, ec); // the file, not a link to it
        if (!ec) source = real.string();
        ec.clear();
      }
      const std::string stem = folder + "/img/" + Narrow(fs::path(o->path).stem().wstring());
      QImage pixels = BufferImage((*img)[1]);
      if (!pixels.isNull()) {
        if (!WritePng(pixels, stem + ".png", error)) return ZEPH_E_FAILED;
      } else if (!source.empty() && fs::is_regular_file(source, ec)) {
        const std::string target = stem + Narrow(fs::path(source).extension().wstring());
        fs::create_hard_link(source, target, ec);
        if (ec) {
          ec.clear();
          const std::string tmp = target + ".tmp";
          fs::copy_file(source, tmp, fs::copy_options::overwrite_existing, ec);
          if (!ec) fs::rename(tmp, target, ec);
          if (ec) {
            fs::remove(tmp, ec);
            *error = "cannot copy " + source;
            return ZEPH_E_FAILED;
          }
        }
      }
    }
    // Pixels held in the object went beside the project above: only an
    // object that holds them is copied to leave them out of the file.
    if (img && img->size() > 1 && !std::holds_alternative<std::monostate>((*img)[1])) {
      Object c = *o;
      (*FirstRow(c, L"Image_Default"))[1] = std::monostate{};
      stripped.push_back(std::move(c));
      list.push_back(&stripped.back());
    } else {
      list.push_back(o);
    }
  }
  return WriteTextFile(file, WriteObjectsFile(list, "project"), error) ? ZEPH_OK : ZEPH_E_FAILED;
}

// Images read from a project file without their pixels take them from the
// files beside it when they are read (ImagePixels); nothing is decoded here.
void LoadPixels(std::vector<Object>&, const std::string&) {}

// Checks the objects of a project file: one project with a safe name, images
// only under <project folder>/img/<number>.obj, so a file cannot put objects
// anywhere else in the store.
bool CheckProjectObjects(const std::vector<Object>& objects, std::wstring* projectPath, std::string* error) {
  const Object* project = nullptr;
  for (const Object& o : objects)
    if (o.type == ObjectType::Project) {
      if (project) { *error = "the file holds two projects"; return false; }
      project = &o;
    }
  if (!project) { *error = "the file holds no project"; return false; }
  std::wstring name = NameOfProjectPath(project->path);
  if (!SafeName(name) || project->path != ProjectPath(name)) { *error = "the project's name is not a safe file name"; return false; }
  std::wstring folder = ProjectFolderPath(project->path) + L"/img/";
  for (const Object& o : objects) {
    if (o.type != ObjectType::Image) continue;
    std::wstring rest = o.path.compare(0, folder.size(), folder) == 0 ? o.path.substr(folder.size()) : L"";
    bool ok = rest.size() > 4 && rest.size() < 16 && rest.compare(rest.size() - 4, 4, L".obj") == 0;
    for (size_t k = 0; ok && k + 4 < rest.size(); ++k) ok = rest[k] >= L'0' && rest[k] <= L'9';
    if (!ok) {
      *error = "an image lies outside its project";
      return false;
    }
  }
  *projectPath = project->path;
  return true;
}

// Puts checked objects of a project file into the store.
void InstallProject(Store& s, std::vector<Object> objects, const std::wstring& dir) {
  for (Object& o : objects) {
    if (o.type == ObjectType::Project) {
      // The folder is this kernel's, never the one the file names.
      Row* d = FirstRow(o, L"Project_Default");
      if (d) (*d)[6] = dir;
    }
    std::wstring p = o.path;
    SetNode(s, p, std::move(o));
  }
}

// May project <name> be written to <dir>/<name>? The folder must be new or
// empty, or hold that project's own file (then only with overwrite, and the
// old project's pixel files go). Another folder of that name is left alone.
bool FolderFree(const std::wstring& dir, const std::wstring& name, bool overwrite, std::string* why) {
  std::error_code ec;
  const fs::path folder = fs::path(Narrow(dir)) / Narrow(name);
  if (!fs::exists(folder, ec)) return true;
  if (fs::exists(folder / (Narrow(name) + ".xpk"), ec)) {
    if (!overwrite) { *why = "the project exists"; return false; }
    for (const auto& e : fs::directory_iterator(folder / "img", ec)) {
      std::string stem = e.path().stem().string();
      if (!stem.empty() &&
          std::all_of(stem.begin(), stem.end(), [](char c) { return c >= '0' && c <= '9'; }))
        fs::remove(e.path(), ec);
    }
    return true;
  }
  if (fs::is_directory(folder, ec) && fs::is_empty(folder, ec)) return true;
  *why = "a folder of that name exists and holds no project";
  return false;
}

void RemoveProject(Store& s, const std::wstring& projectPath) {
  std::wstring folder = ProjectFolderPath(projectPath) + L"/";
  std::vector<std::wstring> gone;
  for (auto& [path, node] : s.objects)
    if (path.compare(0, folder.size(), folder) == 0) gone.push_back(path);
  for (auto& p : gone) RemoveNode(s, p);
}

// --- images --------------------------------------------------------------------------

// tORQ_ImageBuffer: int32 format, width, height, stride, then the pixels.
std::vector<unsigned char> GreyBuffer(const QImage& grey) {
  int32_t head[4] = {1, grey.width(), grey.height(), grey.width()};
  std::vector<unsigned char> b(16 + static_cast<size_t>(grey.width()) * grey.height());
  std::memcpy(b.data(), head, 16);
  for (int y = 0; y < grey.height(); ++y)
    std::memcpy(b.data() + 16 + static_cast<size_t>(y) * grey.width(), grey.constScanLine(y), grey.width());
  return b;
}

std::vector<unsigned char> BrightenTable() {
  std::vector<unsigned char> t(256 * 4);
  for (int k = 0; k < 256; ++k) {
    t[k * 4 + 0] = static_cast<unsigned char>(k);
    t[k * 4 + 1] = static_cast<unsigned char>(k);
    t[k * 4 + 2] = static_cast<unsigned char>(std::min(255, static_cast<int>(std::lround(255.0 * std::sqrt(k / 255.0)))));
    t[k * 4 + 3] = 255;
  }
  return t;
}

bool DecodeImageBytes(const std::string& bytes, const std::string& file, QImage* grey, std::string* error) {
  QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<int>(bytes.size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAutoTransform(false);
  const QSize size = reader.size();
  if (size.isValid() && static_cast<long long>(size.width()) * size.height() > (1ll << 28)) {
    *error = "image too large";
    return false;
  }
  QImage img = reader.read();
  if (img.isNull()) {
    *error = "cannot read image " + file + ": " + reader.errorString().toStdString();
    return false;
  }
  *grey = img.convertToFormat(QImage::Format_Grayscale8);
  return !grey->isNull();
}

bool DecodeImage(const std::string& file, QImage* grey, std::string* error) {
  std::string bytes;
  if (!fileio::ReadRegularFile(file, kMaxImageFile, &bytes, error)) return false;
  return DecodeImageBytes(bytes, file, grey, error);
}

// The size of an image from its header (a decode only for formats whose
// header does not tell).
bool ImageSize(const std::string& file, QSize* size, std::string* error) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) {
    *error = "no image file " + file;
    return false;
  }
  QImageReader reader(QString::fromStdString(file));
  reader.setAutoTransform(false);
  if (!reader.canRead()) {
    *error = "cannot read image " + file + ": " + reader.errorString().toStdString();
    return false;
  }
  *size = reader.size();
  if (!size->isValid()) {
    QImage grey;
    if (!DecodeImage(file, &grey, error)) return false;
    *size = grey.size();
  }
  if (size->width() <= 0 || size->height() <= 0 ||
      static_cast<long long>(size->width()) * size->height() > (1ll << 28)) {
    *error = "image too large";
    return false;
  }
  return true;
}

// A 160-pixel thumbnail of an image file as a tORQ_ImageBuffer block; empty
// when the file does not read.
std::vector<unsigned char> ThumbnailOf(const std::string& file) {
  QImage grey;
  std::string why;
  if (!DecodeImage(file, &grey, &why)) return {};
  return GreyBuffer(grey.scaled(160, 160, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

} // namespace

// The pixels of an image object as a tORQ_ImageBuffer block, read from its
// file beside the project (or, while the project has not been saved, from
// the file it was added from). Not kept: each read decodes again.
bool ImagePixels(Store& s, const Object& image, Cell* out) {
  if (image.type != ObjectType::Image) return false;
  auto page = image.pages.find(L"Image_Default");
  if (page == image.pages.end() || page->second.empty()) return false;
  const Row& d = page->second[0];
  const size_t at = image.path.rfind(L"/img/");
  std::vector<std::string> files;
  if (at != std::wstring::npos)
    if (auto project = FindNode(s, image.path.substr(0, at) + L"/project.obj")) {
      const std::string folder = fs::path(ProjectFile(project->obj)).parent_path().string();
      const std::string beside = PixelFileOf(folder, image.path);
      if (!beside.empty()) files.push_back(beside);
    }
  if (d.size() > 4) files.push_back(Narrow(CellString(d[4])));
  for (const std::string& f : files) {
    QImage grey;
    std::string why;
    if (!f.empty() && DecodeImage(f, &grey, &why) && grey.width() == IntOf(d[5], grey.width()) &&
        grey.height() == IntOf(d[6], grey.height())) {
      *out = GreyBuffer(grey);
      return true;
    }
  }
  return false;
}

namespace {

// Adds one image to the project; false with a reason when it is refused.
// *misfit is set when the resolution does not fit the camera.
bool AddImage(Store& s, Object& project, int camera, const std::wstring& file, bool* misfit, std::string* error) {
  std::vector<Row>& cams = Rows(project, L"Project_Cameras");
  const Row* cam = nullptr;
  for (const Row& r : cams)
    if (IntOf(r[2]) == camera) cam = &r;
  if (!cam) { *error = "the project has no camera " + std::to_string(camera); return false; }
  // Only the header here: the pixels are read when the image is measured
  // (its thumbnail) or shown, never kept in the project.
  QSize size;
  if (!ImageSize(Narrow(file), &size, error)) return false;
  int rx = IntOf((*cam)[15], 0), ry = IntOf((*cam)[16], 0);
  if (rx > 0 && ry > 0 && !((size.width() == rx && size.height() == ry) || (size.width() == ry && size.height() == rx))) {
    *misfit = true;
    *error = "resolution does not fit the camera";
    return false;
  }
  std::vector<compute::SidecarTarget> obs;
  std::string sidecar = compute::ZephSidecarPath(Narrow(file));
  std::error_code ec;
  if (fs::exists(sidecar, ec)) {
    std::string text, why;
    if (!ReadTextFile(sidecar, &text, &why) || !compute::ZephParseSidecar(text, &obs, &why)) {
      *error = sidecar + ": " + why;
      return false;
    }
  }
  std::vector<Row>& images = Rows(project, L"Project_Images");
  int number = 1;
  for (const Row& r : images) number = std::max(number, IntOf(r[0], 0) + 1);
  std::wstring imagePath = ProjectFolderPath(project.path) + L"/img/" + std::to_wstring(number) + L".obj";
  Object img = NewObject(imagePath, ObjectType::Image, 0);
  // Pages find an image's targets by its name, so names stay unique.
  std::wstring name = fs::path(file).filename().wstring();
  auto taken = [&](const std::wstring& n) {
    for (const Row& r : images)
      if (CellString(r[3]) == n) return true;
    return false;
  };
  if (taken(name))
    name = fs::path(file).stem().wstring() + L"_" + std::to_wstring(number) + fs::path(file).extension().wstring();
  Row& d = *FirstRow(img, L"Image_Default");
  d[0] = name;
  d[2] = BrightenTable();
  d[4] = file;
  d[5] = size.width();
  d[6] = size.height();
  int coded = 0, uncoded = 0;
  for (const auto& o : obs) {
    Rows(img, L"Image_Observations").push_back(Row{o.number, o.x, o.y, o.coded});
    (o.coded ? coded : uncoded)++;
  }
  Row r(FindPage(ObjectType::Project, 0, L"Project_Images")->columns.size());
  r[0] = number; r[1] = 0ll; r[2] = camera; r[3] = name; r[4] = coded; r[5] = uncoded;
  r[20] = L"stor:img/" + std::to_wstring(number) + L".obj";
  r[21] = file; r[22] = size.width(); r[23] = size.height();
  images.push_back(std::move(r));
  SetNode(s, imagePath, std::move(img));
  return true;
}

// --- project creation ------------------------------------------------------------------

bool BuildProject(Store& s, const std::wstring& name, const std::wstring& templatePath, const std::wstring& dir,
                  Object* out, std::string* error) {
  auto tmpl = FindNode(s, templatePath);
  if (!tmpl || tmpl->obj.type != ObjectType::Template) { *error = "no such template"; return false; }
  Object p = NewObject(ProjectPath(name), ObjectType::Project, 0);
  long long now = Now();
  Row& d = *FirstRow(p, L"Project_Default");
  d[0] = name; d[1] = std::wstring(); d[2] = now; d[3] = now; d[4] = p.path; d[5] = templatePath; d[6] = dir;
  Object& t = tmpl->obj;
  if (Row* ts = FirstRow(t, L"Template_Settings")) *FirstRow(p, L"Project_Settings") = *ts;
  int camIndex = 0;
  for (const Row& c : Rows(t, L"Template_Components")) {
    if (IntOf(c[3], 0) <= 0) continue;
    Rows(p, L"Project_Components").push_back(c);
    auto item = FindNode(s, CellString(c[0]));
    if (!item) continue;
    int kind = IntOf(c[2], 0);
    if (kind == ZEPH_KIND_CAMERA) {
      const Row* cd = FirstRow(item->obj, L"Camera_Default");
      if (!cd) continue;
      Row r(FindPage(ObjectType::Project, 0, L"Project_Cameras")->columns.size());
      r[0] = camIndex; r[1] = CellString(c[0]); r[2] = camIndex; r[3] = (*cd)[0]; r[4] = IntOf((*cd)[30], 0);
      r[5] = (*cd)[10]; r[6] = (*cd)[13]; r[7] = (*cd)[15];
      const int dist[7] = {17, 19, 21, 23, 25, 27, 29};
      for (int k = 0; k < 7; ++k) r[8 + k] = (*cd)[dist[k]];
      r[15] = (*cd)[5]; r[16] = (*cd)[6]; r[17] = (*cd)[7]; r[18] = (*cd)[8];
      Rows(p, L"Project_Cameras").push_back(std::move(r));
      ++camIndex;
    } else if (kind == ZEPH_KIND_SCALE) {
      const Row* sd = FirstRow(item->obj, L"Scale_Default");
      if (!sd) continue;
      Row r(FindPage(ObjectType::Project, 0, L"Project_Scales")->columns.size());
      r[0] = (*sd)[0]; r[1] = 0; r[2] = CellString(c[0]); r[3] = (*sd)[4]; r[4] = (*sd)[5]; r[7] = (*sd)[6];
      r[8] = ZEPH_UNDEFINED_DOUBLE; r[9] = ZEPH_UNDEFINED_DOUBLE;
      Rows(p, L"Project_Scales").push_back(std::move(r));
    }
  }
  Row& m = *FirstRow(p, L"Project_Progress");
  m[14] = static_cast<int>(Rows(p, L"Project_Scales").size());
  *out = std::move(p);
  return true;
}

// Moves a command interface onto a project object (after create and open the
// interface that ran the command stands for the project).
void SwitchTo(Iface& i, Store& s, const std::wstring& path) {
  auto node = FindNode(s, path);
  if (!node) return;
  EndEdit(i);
  // A lock taken on the command object stays with that object: released.
  ReleaseLock(i);
  i.path = path;
  i.type = ObjectType::Project;
  i.objKind = 0;
  i.committed = node;
  i.page = FindPage(ObjectType::Project, 0, kPageCommand);
  i.filter = Filter();
  i.sortColumn = -1;
  i.sortOrder = ZEPH_SORT_NONE;
  i.viewValid = false;
  BuildView(i, SIZE_MAX);
}

// Replaces a project object with a changed copy (readers follow on their
// next call; open edits merge at their commit).
void Publish(Store& s, Object o) {
  std::wstring p = o.path;
  SetNode(s, p, std::move(o));
}

// --- measurement worker -------------------------------------------------------------------

struct Measurement {
  std::shared_ptr<Store> store;
  std::wstring path;
  std::thread thread;
  std::atomic<bool> abort{false};
  bool done = false;
};

std::vector<std::unique_ptr<Measurement>>& Measurements() {
  static auto* m = new std::vector<std::unique_ptr<Measurement>>;
  return *m;
}

std::chrono::milliseconds UpdateWait() { return std::chrono::milliseconds(UpdateWaitMs()); }

struct MeasureFlags {
  bool measure = true, orient = true, assign = true, bundle = true, adapters = true;
  bool remeasure = false, reorient = false, keepAssign = false, additional = false;
};

class Worker {
public:
  Worker(Measurement& m, MeasureFlags f) : m_(m), f_(f) {}

  void Run() {
    pthread_setname_np(pthread_self(), "zeph-measure");
    std::unique_lock<std::mutex> lk(K().mutex);
    lk_ = &lk;
    Progress([](Row& r) { r[0] = 1; for (int c = 2; c <= 6; ++c) r[c] = 0.0; });
    Emit(ZEPH_SUB_RUN_START_A);
    Emit(ZEPH_SUB_MEASURE_START);
    bool ok = Load();
    if (ok && f_.additional) WaitForAcquisition();
    if (ok && !Stopped() && f_.measure) MeasureImages();
    if (ok && !Stopped() && f_.orient) OrientImages();
    if (ok && !Stopped() && f_.assign) Assign();
    if (ok && !Stopped() && f_.bundle) Bundle();
    if (ok && !Stopped() && f_.adapters) Adapters();
    bool stopped = Stopped();
    Progress([&](Row& r) {
      r[0] = stopped ? 3 : 2;
      if (!stopped) r[2] = 100.0;
    });
    std::string why;
    SaveProject(*m_.store, m_.path, &why);
    // The project is free for the next command once the host hears the end.
    m_.done = true;
    Emit(ZEPH_SUB_MEASURE_FINISHED, stopped ? 1 : 0);
    K().changed.notify_all();
  }

private:
  Object* Project() {
    auto n = FindNode(*m_.store, m_.path);
    if (!n) return nullptr;
    copy_ = n->obj;
    return &copy_;
  }
  template <class F> void Change(F f) {
    if (Object* p = Project()) {
      f(*p);
      Publish(*m_.store, std::move(*p));
    }
  }
  template <class F> void Progress(F f) {
    Change([&](Object& p) { f(*FirstRow(p, L"Project_Progress")); });
  }

  bool Stopped() {
    if (m_.abort) return true;
    auto n = FindNode(*m_.store, m_.path);
    if (!n) return true;
    const Row* r = FirstRow(n->obj, L"Project_Progress");
    return r && IntOf((*r)[12], 0) == 3;
  }

  // Sends event 133 to the measure interfaces and waits until one of them
  // says it has read the pages (or the wait runs out).
  void Emit(int sub, long long value = 0) {
    Kernel& k = K();
    bool anyone = false;
    for (auto& [id, i] : k.ifaces)
      if (i->kind == IfaceKind::Measure && i->store == m_.store && i->path == m_.path) {
        i->updateReady = false;
        anyone = anyone || i->callback.cb != nullptr;
      }
    QueueEvent(m_.store, ZEPH_EVENT_MEASURE, sub, m_.path, value, {}, true);
    if (!anyone) return;
    // Also ends when the last listening measure interface goes away.
    k.changed.wait_for(*lk_, UpdateWait(), [&] {
      if (m_.abort) return true;
      bool listening = false;
      for (auto& [id, i] : k.ifaces)
        if (i->kind == IfaceKind::Measure && i->store == m_.store && i->path == m_.path) {
          if (i->updateReady) return true;
          listening = listening || i->callback.cb != nullptr;
        }
      return !listening;
    });
  }

  void WaitForAcquisition() {
    for (int n = 0; n < 600000 / 20 && !m_.abort; ++n) {
      auto node = FindNode(*m_.store, m_.path);
      const Row* r = node ? FirstRow(node->obj, L"Project_Progress") : nullptr;
      int c = r ? IntOf((*r)[12], 0) : 3;
      if (c == 2 || c == 3) return;
      K().changed.wait_for(*lk_, std::chrono::milliseconds(20));
    }
  }

  bool Load() {
    Object* p = Project();
    if (!p) return false;
    scene_ = measure::MeasureScene();
    for (const Row& c : Rows(*p, L"Project_Cameras")) {
      measure::Camera cam;
      cam.name = CellString(c[3]);
      cam.resolutionX = IntOf(c[15], 0);
      cam.resolutionY = IntOf(c[16], 0);
      cam.sensorWidth = DoubleOf(c[17]);
      cam.sensorHeight = DoubleOf(c[18]);
      cam.ck = DoubleOf(c[5]);
      double* v[9] = {&cam.xh, &cam.yh, &cam.a1, &cam.a2, &cam.a3, &cam.b1, &cam.b2, &cam.c1, &cam.c2};
      for (int k = 0; k < 9; ++k) {
        double d = DoubleOf(c[6 + k]);
        *v[k] = d == ZEPH_UNDEFINED_DOUBLE ? 0.0 : d;
      }
      auto item = FindNode(*m_.store, CellString(c[1]));
      if (const Row* cd = item ? FirstRow(item->obj, L"Camera_Default") : nullptr) {
        const int locks[10] = {9, 12, 14, 16, 18, 20, 22, 24, 26, 28};
        for (int k = 0; k < 10; ++k) cam.calibrate[k] = !FlagOf((*cd)[locks[k]]);
      }
      scene_.cameras.push_back(cam);
    }
    for (const Row& c : Rows(*p, L"Project_Components")) {
      auto item = FindNode(*m_.store, CellString(c[0]));
      if (!item) continue;
      int kind = IntOf(c[2], 0);
      if (kind == ZEPH_KIND_REFERENCE) {
        if (const Row* rd = FirstRow(item->obj, L"Reference_Default")) scene_.referenceMode = IntOf((*rd)[5], 0);
        for (const Row& r : Rows(item->obj, L"Reference_Points")) {
          measure::ReferencePoint rp;
          rp.number = IntOf(r[0], 0);
          rp.x = DoubleOf(r[1]); rp.y = DoubleOf(r[2]); rp.z = DoubleOf(r[3]);
          rp.sx = DoubleOf(r[4]); rp.sy = DoubleOf(r[5]); rp.sz = DoubleOf(r[6]);
          scene_.reference.push_back(rp);
        }
      } else if (kind >= ZEPH_KIND_ADAPTER_MULTI && kind <= ZEPH_KIND_ADAPTER_TWO_ALT) {
        measure::Adapter a;
        a.kind = kind;
        if (const Row* ad = FirstRow(item->obj, L"Adapter_Default")) a.name = CellString((*ad)[0]);
        for (const Row& r : Rows(item->obj, L"Adapter_SourcePnts")) {
          measure::ReferencePoint rp;
          rp.number = IntOf(r[0], 0);
          rp.x = DoubleOf(r[1]); rp.y = DoubleOf(r[2]); rp.z = DoubleOf(r[3]);
          a.sourcePoints.push_back(rp);
        }
        scene_.adapters.push_back(a);
      }
    }
    for (const Row& r : Rows(*p, L"Project_Scales")) {
      measure::ScaleBar b;
      b.name = CellString(r[0]);
      b.point1 = IntOf(r[3], 0);
      b.point2 = IntOf(r[4], 0);
      b.distance = DoubleOf(r[7]);
      scene_.scales.push_back(b);
    }
    if (const Row* st = FirstRow(*p, L"Project_Settings")) {
      for (const Cell& c : *st)
        scene_.settings.raw.push_back(std::holds_alternative<int>(c) ? std::get<int>(c) : std::holds_alternative<double>(c) ? std::get<double>(c)
                                      : std::holds_alternative<bool>(c) ? (std::get<bool>(c) ? 1.0 : 0.0) : measure::kUndef);
      scene_.settings.firstUncodedNumber = IntOf((*st)[28], 10000);
      if (DoubleOf((*st)[29]) != ZEPH_UNDEFINED_DOUBLE) scene_.settings.assignAccuracy = DoubleOf((*st)[29]);
      scene_.settings.bundleMinRays = IntOf((*st)[31], 3);
      scene_.settings.sigma0Border = DoubleOf((*st)[32]);
    }
    for (const Row& r : Rows(*p, L"Project_Images")) {
      measure::Image img;
      img.number = IntOf(r[0], 0);
      img.name = CellString(r[3]);
      img.camera = IntOf(r[2], 0);
      img.width = IntOf(r[22], 0);
      img.height = IntOf(r[23], 0);
      long long st = Int64Of(r[1]);
      img.measured = (st & measure::kImageMeasured) != 0;
      img.oriented = (st & measure::kImageOriented) != 0;
      std::wstring stor = CellString(r[20]);
      auto node = FindNode(*m_.store, ProjectFolderPath(m_.path) + L"/" + stor.substr(stor.find(L':') + 1));
      if (node)
        for (const Row& o : Rows(node->obj, L"Image_Observations")) {
          measure::Observation ob;
          ob.number = IntOf(o[0], 0);
          ob.x = DoubleOf(o[1]);
          ob.y = DoubleOf(o[2]);
          ob.coded = FlagOf(o[3]);
          img.observations.push_back(ob);
        }
      scene_.images.push_back(std::move(img));
    }
    Progress([&](Row& r) { r[7] = static_cast<int>(scene_.images.size()); r[9] = static_cast<int>(scene_.adapters.size()); });
    return true;
  }

  // Calls a step without the kernel lock, so readers go on meanwhile.
  template <class F> bool Step(F f) {
    std::string why;
    lk_->unlock();
    bool ok = false;
    try {
      ok = f(&why);
    } catch (...) {
      ok = false;
    }
    lk_->lock();
    if (!ok && !why.empty()) log_ += L"\n" + std::wstring(why.begin(), why.end());
    return ok;
  }

  // The image's row of Project_Images (state, target counts, pose).
  void WriteImageRow(Object& p, size_t k) {
    const measure::Image& img = scene_.images[k];
    for (Row& r : Rows(p, L"Project_Images")) {
      if (IntOf(r[0]) != img.number) continue;
      long long st = Int64Of(r[1]);
      if (img.measured) st |= measure::kImageMeasured;
      if (img.oriented) st |= measure::kImageOriented | measure::kImageOrientedByReference;
      r[1] = st;
      int coded = 0, uncoded = 0;
      for (auto& o : img.observations) (o.coded ? coded : uncoded)++;
      r[4] = coded;
      r[5] = uncoded;
      double pose[6] = {img.pose.x, img.pose.y, img.pose.z, img.pose.omega, img.pose.phi, img.pose.kappa};
      for (int c = 0; c < 6; ++c) r[6 + c] = pose[c];
      r[18] = img.sigma;
      break;
    }
  }

  // Project_TargetPnts of every image of the scene, in one pass. An uncoded
  // target without a point has no number (its label is the image's own).
  void WriteTargets(Object& p) {
    std::set<std::wstring> names;
    size_t count = 0;
    for (const auto& img : scene_.images) {
      names.insert(img.name);
      count += img.observations.size();
    }
    std::vector<Row>& t = Rows(p, L"Project_TargetPnts");
    t.erase(std::remove_if(t.begin(), t.end(), [&](const Row& r) { return names.count(CellString(r[2])) > 0; }),
            t.end());
    t.reserve(t.size() + count);
    for (const auto& img : scene_.images)
      for (const auto& o : img.observations) {
        Row r(11);
        if (o.assigned != measure::kUndefInt) r[0] = o.assigned;
        else if (o.coded) r[0] = o.number;
        r[1] = static_cast<int>(o.coded ? measure::kPointCoded : 0);
        r[2] = img.name; r[3] = o.x; r[4] = o.y;
        r[5] = measure::kUndef; r[6] = measure::kUndef; r[7] = measure::kUndef; r[8] = measure::kUndef;
        r[9] = o.residualX; r[10] = o.residualY;
        t.push_back(std::move(r));
      }
  }

  // One change of the project per image: its row and the progress. The
  // targets are written once for all images after the orientation.
  // The image work: each image is read for its thumbnail, on a few threads
  // ahead of the loop, which takes the images in order and reports each.
  void MeasureImages() {
    const size_t n = scene_.images.size();
    std::vector<std::string> files(n);
    {
      Object* p = Project();
      for (size_t k = 0; p && k < n; ++k)
        for (const Row& r : Rows(*p, L"Project_Images"))
          if (IntOf(r[0]) == scene_.images[k].number) {
            if (!std::holds_alternative<std::vector<unsigned char>>(r[19]) && (!scene_.images[k].measured || f_.remeasure)) files[k] = Narrow(CellString(r[21]));
            break;
          }
    }
    std::vector<std::vector<unsigned char>> thumbs(n);
    std::vector<char> ready(n, 0);
    std::mutex mutex;
    std::condition_variable done;
    std::atomic<size_t> next{0};
    std::atomic<bool> quit{false};
    std::vector<std::thread> readers;
    const unsigned threads = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
    for (unsigned t = 0; t < threads; ++t)
      readers.emplace_back([&] {
        for (size_t k; !quit && (k = next++) < n;) {
          std::vector<unsigned char> thumb = files[k].empty() ? std::vector<unsigned char>() : ThumbnailOf(files[k]);
          std::lock_guard<std::mutex> g(mutex);
          thumbs[k] = std::move(thumb);
          ready[k] = 1;
          done.notify_all();
        }
      });
    for (size_t k = 0; k < n && !Stopped(); ++k) {
      if (scene_.images[k].measured && !f_.remeasure) {
        measure::ZephStep_CheckTargets(scene_, k); // read again from the image: the same checks
        continue;
      }
      lk_->unlock();
      {
        std::unique_lock<std::mutex> g(mutex);
        done.wait(g, [&] { return ready[k] != 0; });
      }
      lk_->lock();
      Step([&](std::string* w) { return measure::ZephStep_MeasureImage(scene_, k, w); });
      Change([&](Object& p) {
        WriteImageRow(p, k);
        if (!thumbs[k].empty())
          for (Row& r : Rows(p, L"Project_Images"))
            if (IntOf(r[0]) == scene_.images[k].number) r[19] = thumbs[k];
        Row& r = *FirstRow(p, L"Project_Progress");
        r[3] = 100.0 * (k + 1) / n;
        r[2] = 25.0 * (k + 1) / n;
      });
      if (!thumbs[k].empty()) {
        const std::wstring path = ProjectFolderPath(m_.path) + L"/img/" + std::to_wstring(scene_.images[k].number) + L".obj";
        if (auto node = FindNode(*m_.store, path)) {
          Object image = node->obj;
          if (Row* d = FirstRow(image, L"Image_Default")) (*d)[3] = thumbs[k];
          Publish(*m_.store, std::move(image));
        }
        thumbs[k].clear();
      }
      Emit(ZEPH_SUB_IMAGE_MEASURED, scene_.images[k].number);
    }
    quit = true;
    lk_->unlock();
    for (std::thread& t : readers) t.join();
    lk_->lock();
    Progress([](Row& r) { r[3] = 100.0; });
  }

  void OrientImages() {
    Emit(ZEPH_SUB_ORIENT_START);
    size_t n = scene_.images.size();
    for (size_t k = 0; k < n && !Stopped(); ++k) {
      if (scene_.images[k].oriented && !f_.reorient) continue;
      Step([&](std::string* w) { return measure::ZephStep_OrientImage(scene_, k, w); });
      Change([&](Object& p) {
        WriteImageRow(p, k);
        Row& r = *FirstRow(p, L"Project_Progress");
        r[4] = 100.0 * (k + 1) / n;
        r[2] = 25.0 + 25.0 * (k + 1) / n;
      });
    }
    Change([&](Object& p) { WriteTargets(p); });
    Emit(ZEPH_SUB_ORIENT_FINISHED);
  }

  void Assign() {
    Step([&](std::string* w) { return measure::ZephStep_Assign(scene_, w); });
    Change([&](Object& p) {
      for (size_t k = 0; k < scene_.images.size(); ++k) WriteImageRow(p, k);
      WriteTargets(p);
      Row& r = *FirstRow(p, L"Project_Progress");
      r[5] = 100.0;
      r[2] = 60.0;
    });
    Emit(ZEPH_SUB_PROGRESS);
  }

  void Bundle() {
    Emit(ZEPH_SUB_BUNDLE_START);
    // Every iteration may stop the adjustment; the page shows the latest
    // at most every 200 ms (each write copies the project).
    auto last = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    bool ok = Step([&](std::string* w) {
      return measure::ZephStep_Bundle(scene_, [&](int it, double s0) {
        std::lock_guard<std::unique_lock<std::mutex>> g(*lk_);
        const auto now = std::chrono::steady_clock::now();
        if (now - last >= std::chrono::milliseconds(200)) {
          last = now;
          Progress([&](Row& r) { r[16] = it; r[17] = s0; });
        }
        return !Stopped();
      }, w);
    });
    WriteResults(ok);
    Emit(ZEPH_SUB_POINTS_3D);
    Emit(ZEPH_SUB_SCALES);
    Emit(ZEPH_SUB_MAGIC_NUMBERS);
    Emit(ZEPH_SUB_BUNDLE_FINISHED, ok ? 0 : 1);
  }

  void WriteResults(bool ok) {
    Change([&](Object& p) {
      for (size_t k = 0; k < scene_.images.size(); ++k) WriteImageRow(p, k);
      WriteTargets(p);
      // The adjusted interior orientation (Load read the cameras in page
      // order); a failed adjustment leaves the cameras as they were.
      std::vector<Row>& cams = Rows(p, L"Project_Cameras");
      for (size_t k = 0; ok && k < cams.size() && k < scene_.cameras.size(); ++k) {
        const measure::Camera& c = scene_.cameras[k];
        const double v[10] = {c.ck, c.xh, c.yh, c.a1, c.a2, c.a3, c.b1, c.b2, c.c1, c.c2};
        for (int j = 0; j < 10; ++j)
          if (c.calibrate[j] && v[j] != measure::kUndef && std::isfinite(v[j])) cams[k][5 + j] = v[j];
      }
      std::vector<Row>& pts = Rows(p, L"Project_Measured3dPnts");
      std::map<int, long long> keepFlags;
      for (const Row& r : pts) keepFlags[IntOf(r[0], 0)] = Int64Of(r[2]);
      pts.clear();
      for (const auto& q : scene_.points) {
        Row r(15);
        r[0] = q.number; r[1] = std::wstring();
        long long fl = q.flags;
        auto old = keepFlags.find(q.number);
        if (old != keepFlags.end()) fl = (fl & ~(measure::kPointActive | measure::kPointSelected)) |
                                         (old->second & (measure::kPointActive | measure::kPointSelected));
        r[2] = fl;
        r[3] = q.x; r[4] = q.y; r[5] = q.z; r[6] = q.sx; r[7] = q.sy; r[8] = q.sz;
        r[12] = q.size; r[13] = q.rays; r[14] = 0;
        pts.push_back(std::move(r));
      }
      std::vector<Row>& pr = Rows(p, L"Project_ProjectedPnts");
      pr.clear();
      for (const auto& q : scene_.projected) {
        Row r(11);
        r[0] = q.number; r[1] = static_cast<int>(q.flags);
        r[2] = q.image >= 0 && static_cast<size_t>(q.image) < scene_.images.size() ? scene_.images[q.image].name : L"";
        r[3] = q.x; r[4] = q.y;
        pr.push_back(std::move(r));
      }
      std::map<int, const measure::Point3d*> byNumber;
      for (const auto& q : scene_.points) byNumber[q.number] = &q;
      std::vector<Row>& sc = Rows(p, L"Project_Scales");
      int found = 0;
      std::vector<std::wstring> names;
      std::vector<double> devs;
      std::vector<int> states;
      for (size_t k = 0; k < sc.size() && k < scene_.scales.size(); ++k) {
        const auto& b = scene_.scales[k];
        Row& r = sc[k];
        r[1] = b.state; r[8] = b.measured; r[9] = b.deviation;
        auto a = byNumber.find(b.point1), c = byNumber.find(b.point2);
        if (a != byNumber.end()) { r[5] = a->second->rays; r[10] = a->second->x; r[11] = a->second->y; r[12] = a->second->z; }
        if (c != byNumber.end()) { r[6] = c->second->rays; r[13] = c->second->x; r[14] = c->second->y; r[15] = c->second->z; }
        if (b.measured != measure::kUndef) ++found;
        names.push_back(b.name);
        devs.push_back(b.deviation);
        states.push_back(b.state);
      }
      Row& m = *FirstRow(p, L"Project_MagicNumbers");
      const auto& mg = scene_.magic;
      m[0] = mg.sigma0;
      m[1] = std::vector<double>{mg.median[0], mg.median[1], mg.median[2], mg.rms[0], mg.rms[1], mg.rms[2]};
      m[2] = names; m[3] = devs; m[4] = states;
      int adaptersFound = 0;
      for (const auto& a : scene_.adapters) adaptersFound += a.found.empty() ? 0 : 1;
      m[5] = mg.adaptersFound != measure::kUndefInt ? mg.adaptersFound : adaptersFound;
      m[6] = mg.adaptersExpected != measure::kUndefInt ? mg.adaptersExpected : static_cast<int>(scene_.adapters.size());
      m[7] = mg.coded; m[8] = mg.uncoded; m[9] = ok ? mg.overall : 3; m[10] = mg.checks;
      *FirstRow(p, L"Project_Bundle") = Row{scene_.protocol + log_};
      Row& pg = *FirstRow(p, L"Project_Progress");
      pg[6] = 100.0; pg[2] = 90.0; pg[15] = found; pg[17] = mg.sigma0; pg[16] = scene_.iterations;
    });
  }

  void Adapters() {
    Step([&](std::string* w) { return measure::ZephStep_Adapters(scene_, w); });
    Change([&](Object& p) {
      std::vector<Row>& rows = Rows(p, L"Project_AdapterResults");
      rows.clear();
      int found = 0;
      for (const auto& a : scene_.adapters) {
        rows.push_back(Row{a.name, a.found, a.kind});
        found += a.found.empty() ? 0 : 1;
      }
      Row& pg = *FirstRow(p, L"Project_Progress");
      pg[10] = found;
    });
    Emit(ZEPH_SUB_PROGRESS);
  }

  Measurement& m_;
  MeasureFlags f_;
  std::unique_lock<std::mutex>* lk_ = nullptr;
  measure::MeasureScene scene_;
  Object copy_;
  std::wstring log_;
};

bool Running(const Store& s, const std::wstring& path) {
  for (auto& m : Measurements())
    if (m->store.get() == &s && m->path == path && !m->done) return true;
  return false;
}

// Joins finished workers (never the calling thread's own).
void Reap(std::unique_lock<std::mutex>& lk) {
  auto& all = Measurements();
  for (auto it = all.begin(); it != all.end();) {
    if ((*it)->done && (*it)->thread.get_id() != std::this_thread::get_id()) {
      std::unique_ptr<Measurement> m = std::move(*it);
      it = all.erase(it);
      lk.unlock();
      if (m->thread.joinable()) m->thread.join();
      lk.lock();
      it = all.begin();
    } else {
      ++it;
    }
  }
}

int StartMeasurement(std::unique_lock<std::mutex>& lk, Iface& i, const Row& cmd) {
  Reap(lk);
  if (Running(*i.store, i.path)) return ZEPH_E_LOCKED;
  MeasureFlags f;
  auto flag = [&](int c, bool def) { return std::holds_alternative<bool>(cmd[c]) ? std::get<bool>(cmd[c]) : def; };
  f.measure = flag(cMeasure, true);
  f.orient = flag(cOrient, true);
  f.assign = flag(cAssign, true);
  f.bundle = flag(cBundle, true);
  f.adapters = flag(cAdapters, true);
  f.remeasure = flag(cRemeasure, false);
  f.reorient = flag(cReorient, false);
  f.keepAssign = flag(cKeepAssign, false);
  f.additional = flag(cAdditional, false);
  // A new run starts with the control value at "continue".
  auto node = FindNode(*i.store, i.path);
  Object o = node->obj;
  (*FirstRow(o, L"Project_Progress"))[12] = 0;
  Publish(*i.store, std::move(o));
  auto m = std::make_unique<Measurement>();
  m->store = i.store;
  m->path = i.path;
  Measurement* raw = m.get();
  Measurements().push_back(std::move(m));
  raw->thread = std::thread([raw, f] { Worker(*raw, f).Run(); });
  return ZEPH_OK;
}

// --- fixed reference points --------------------------------------------------------------

int ImportFixed(Object& p, const std::wstring& file, int format, std::string* error) {
  std::string text;
  std::vector<PointRecord> pts;
  if (!ReadTextFile(Narrow(file), &text, error) || !ParsePointsFile(text, format, &pts, error)) return ZEPH_E_FAILED;
  std::vector<Row>& rows = Rows(p, L"Project_FixReferencePnts");
  rows.clear();
  for (const auto& q : pts)
    rows.push_back(Row{q.number, q.name, 0, q.x, q.y, q.z, 1.0, 1.0, 1.0, ZEPH_UNDEFINED_INT, ZEPH_UNDEFINED_INT});
  return ZEPH_OK;
}

// Runs the fixed-reference command a committed row carries (column 10):
// 1 assign by number, 2 by geometry, 3 apply.
int RunFixedCommand(Object& p, int command) {
  std::vector<Row>& fixed = Rows(p, L"Project_FixReferencePnts");
  std::vector<Row>& measured = Rows(p, L"Project_Measured3dPnts");
  if (command == 1) {
    int n = 0;
    for (Row& f : fixed) {
      f[9] = ZEPH_UNDEFINED_INT;
      for (const Row& m : measured)
        if (IntOf(m[0]) == IntOf(f[0])) { f[9] = IntOf(m[0]); ++n; }
    }
    return n > 0 ? ZEPH_OK : ZEPH_E_FAILED;
  }
  if (command == 2) {
    // The translation that brings the most fixed points within the match
    // limit of a measured point (tried from point pairs), then the nearest
    // measured point for each. Rotation is not searched: the measured points
    // are expected in the fixed points' axes.
    const Row* st = FirstRow(p, L"Project_Settings");
    double limit = st ? DoubleOf((*st)[54]) : 1.0;
    if (limit == ZEPH_UNDEFINED_DOUBLE || limit <= 0) limit = 1.0;
    struct P { int n; double x[3]; };
    std::vector<P> fs, ms;
    for (const Row& r : fixed)
      if (DoubleOf(r[3]) != ZEPH_UNDEFINED_DOUBLE) fs.push_back({IntOf(r[0]), {DoubleOf(r[3]), DoubleOf(r[4]), DoubleOf(r[5])}});
    for (const Row& r : measured)
      if (DoubleOf(r[3]) != ZEPH_UNDEFINED_DOUBLE) ms.push_back({IntOf(r[0]), {DoubleOf(r[3]), DoubleOf(r[4]), DoubleOf(r[5])}});
    if (fs.empty() || ms.empty()) return ZEPH_E_FAILED;
    std::map<std::array<long long, 3>, std::vector<size_t>> grid;
    auto cell = [&](const double* x, int k) { return static_cast<long long>(std::floor(x[k] / limit)); };
    for (size_t j = 0; j < ms.size(); ++j) grid[{cell(ms[j].x, 0), cell(ms[j].x, 1), cell(ms[j].x, 2)}].push_back(j);
    auto nearest = [&](const double* x, double* best) {
      long long c[3] = {cell(x, 0), cell(x, 1), cell(x, 2)};
      int hit = -1;
      for (long long a = -1; a <= 1; ++a)
        for (long long b = -1; b <= 1; ++b)
          for (long long d = -1; d <= 1; ++d) {
            auto it = grid.find({c[0] + a, c[1] + b, c[2] + d});
            if (it == grid.end()) continue;
            for (size_t j : it->second) {
              double e = std::sqrt(std::pow(ms[j].x[0] - x[0], 2) + std::pow(ms[j].x[1] - x[1], 2) + std::pow(ms[j].x[2] - x[2], 2));
              if (e <= *best) { *best = e; hit = static_cast<int>(j); }
            }
          }
      return hit;
    };
    double t[3] = {0, 0, 0};
    size_t bestCount = 0;
    const size_t tries = std::min<size_t>(fs.size(), 20);
    for (size_t i = 0; i < tries; ++i)
      for (size_t j = 0; j < ms.size() && j < 2000; ++j) {
        double h[3] = {ms[j].x[0] - fs[i].x[0], ms[j].x[1] - fs[i].x[1], ms[j].x[2] - fs[i].x[2]};
        size_t count = 0;
        for (const P& f : fs) {
          double x[3] = {f.x[0] + h[0], f.x[1] + h[1], f.x[2] + h[2]}, best = limit;
          count += nearest(x, &best) >= 0;
        }
        if (count > bestCount) { bestCount = count; std::copy(h, h + 3, t); }
      }
    int n = 0;
    for (Row& f : fixed) {
      f[9] = ZEPH_UNDEFINED_INT;
      if (DoubleOf(f[3]) == ZEPH_UNDEFINED_DOUBLE) continue;
      double x[3] = {DoubleOf(f[3]) + t[0], DoubleOf(f[4]) + t[1], DoubleOf(f[5]) + t[2]}, best = limit;
      int j = nearest(x, &best);
      if (j >= 0) { f[9] = ms[j].n; ++n; }
    }
    return n > 0 ? ZEPH_OK : ZEPH_E_FAILED;
  }
  if (command == 3) {
    int n = 0;
    for (Row& f : fixed) {
      int a = IntOf(f[9]);
      bool assigned = a != ZEPH_UNDEFINED_INT && a != 0;
      f[2] = assigned ? 1 : 0;
      n += assigned;
    }
    return n >= 3 ? ZEPH_OK : ZEPH_E_FAILED;
  }
  return ZEPH_E_ARGUMENT;
}

// --- exports ------------------------------------------------------------------------------

int Export(Store& s, Object& p, int cmd, const Row& row, std::string* error) {
  std::string file = Narrow(CellString(row[cFile]));
  if (file.empty()) { *error = "no file given"; return ZEPH_E_ARGUMENT; }
  // A target that is a link, a FIFO, a device, a folder or read-only is
  // refused before anything is written (the images go into a folder).
  if (cmd != kCmdExportImages && !fileio::CheckTarget(file, error)) return ZEPH_E_ARGUMENT;
  if (cmd == kCmdExportXpk) {
    std::vector<const Object*> objs = ProjectObjects(s, p.path);
    objs[0] = &p;
    // An exported project file carries its images' pixels.
    std::vector<Object> withPixels;
    withPixels.reserve(objs.size());
    for (const Object*& o : objs) {
      const Row* d = o->type == ObjectType::Image ? FirstRow(const_cast<Object&>(*o), L"Image_Default") : nullptr;
      Cell pixels;
      if (!d || std::holds_alternative<std::vector<unsigned char>>((*d)[1]) || !ImagePixels(s, *o, &pixels)) continue;
      withPixels.push_back(*o);
      (*FirstRow(withPixels.back(), L"Image_Default"))[1] = std::move(pixels);
      o = &withPixels.back();
    }
    // What could not be imported again is not written.
    const std::string text = WriteObjectsFile(objs, "project");
    if (!ObjectsFileReadable(objs, text.size(), error)) return ZEPH_E_FAILED;
    return WriteTextFile(file, text, error) ? ZEPH_OK : ZEPH_E_FAILED;
  }
  if (cmd == kCmdExport3d) {
    int begin = IntOf(row[cNumber1], INT32_MIN), end = IntOf(row[cNumber2], INT32_MAX);
    if (begin == ZEPH_UNDEFINED_INT) begin = INT32_MIN;
    if (end == ZEPH_UNDEFINED_INT) end = INT32_MAX;
    std::vector<PointRecord> pts;
    for (const Row& r : Rows(p, L"Project_Measured3dPnts")) {
      int n = IntOf(r[0], 0);
      if (n < begin || n > end) continue;
      PointRecord q;
      q.number = n; q.name = CellString(r[1]);
      q.x = DoubleOf(r[3]); q.y = DoubleOf(r[4]); q.z = DoubleOf(r[5]);
      q.sx = DoubleOf(r[6]); q.sy = DoubleOf(r[7]); q.sz = DoubleOf(r[8]);
      if (q.x == ZEPH_UNDEFINED_DOUBLE) continue;
      pts.push_back(q);
    }
    if (pts.empty()) { *error = "no measured point in the range"; return ZEPH_E_ARGUMENT; }
    int format = IntOf(row[cFormat], kFormatOBC);
    if (format < 0 || format > 2) format = kFormatOBC;
    return WriteTextFile(file, WritePointsFile(pts, format), error) ? ZEPH_OK : ZEPH_E_FAILED;
  }
  if (cmd == kCmdExport2d) {
    int idx = IntOf(row[cNumber1], -1);
    std::vector<Row>& images = Rows(p, L"Project_Images");
    if (idx < 0 || static_cast<size_t>(idx) >= images.size()) { *error = "no such image"; return ZEPH_E_ARGUMENT; }
    std::wstring name = CellString(images[idx][3]);
    std::vector<compute::SidecarTarget> obs, unassigned;
    int highest = 0;
    for (const Row& r : Rows(p, L"Project_TargetPnts"))
      if (CellString(r[2]) == name) {
        compute::SidecarTarget o;
        o.number = IntOf(r[0], ZEPH_UNDEFINED_INT); o.x = DoubleOf(r[3]); o.y = DoubleOf(r[4]);
        o.coded = (IntOf(r[1], 0) & measure::kPointCoded) != 0;
        if (o.number == ZEPH_UNDEFINED_INT || o.number < 0) {
          unassigned.push_back(o);
          continue;
        }
        if (!o.coded) highest = std::max(highest, o.number);
        obs.push_back(o);
      }
    // Uncoded targets without a point get labels above every point number of
    // the image, after a comment that says what they are.
    std::string text = compute::ZephFormatSidecar(obs);
    if (!unassigned.empty()) {
      for (auto& o : unassigned) o.number = highest < 2147483647 ? ++highest : 0;
      std::string rest = compute::ZephFormatSidecar(unassigned);
      rest = rest.substr(rest.find('\n', rest.find('\n') + 1) + 1); // without the two header lines
      text += "# uncoded targets without a point; their numbers are labels of this image\n" + rest;
    }
    return WriteTextFile(file, text, error) ? ZEPH_OK : ZEPH_E_FAILED;
  }
  if (cmd == kCmdExportEor) {
    std::vector<PoseRecord> poses;
    for (const Row& r : Rows(p, L"Project_Images")) {
      if (DoubleOf(r[6]) == ZEPH_UNDEFINED_DOUBLE) continue;
      PoseRecord q;
      q.number = IntOf(r[0], 0); q.name = CellString(r[3]);
      double* v[6] = {&q.x, &q.y, &q.z, &q.omega, &q.phi, &q.kappa};
      for (int k = 0; k < 6; ++k) *v[k] = DoubleOf(r[6 + k]);
      poses.push_back(q);
    }
    return WriteTextFile(file, WriteEorFile(poses), error) ? ZEPH_OK : ZEPH_E_FAILED;
  }
  if (cmd == kCmdExportIor) {
    int idx = IntOf(row[cNumber1], 0);
    for (const Row& c : Rows(p, L"Project_Cameras"))
      if (IntOf(c[2]) == idx) {
        auto item = FindNode(s, CellString(c[1]));
        Row cam = item && FirstRow(item->obj, L"Camera_Default") ? *FirstRow(item->obj, L"Camera_Default")
                                                                : FindPage(ObjectType::Camera, 2, L"Camera_Default")->initialRows[0];
        // The project's camera values are the adjusted ones.
        cam[0] = c[3]; cam[5] = c[15]; cam[6] = c[16]; cam[10] = c[5]; cam[13] = c[6]; cam[15] = c[7];
        const int dist[7] = {17, 19, 21, 23, 25, 27, 29};
        for (int k = 0; k < 7; ++k) cam[dist[k]] = c[8 + k];
        return WriteTextFile(file, WriteIorFile(cam), error) ? ZEPH_OK : ZEPH_E_FAILED;
      }
    *error = "no such camera";
    return ZEPH_E_ARGUMENT;
  }
  if (cmd == kCmdExportImages) {
    std::error_code ec;
    fs::create_directories(file, ec);
    if (!fs::is_directory(file, ec)) {
      *error = "not a folder: " + file;
      return ZEPH_E_ARGUMENT;
    }
    for (const Row& r : Rows(p, L"Project_Images")) {
      std::wstring stor = CellString(r[20]);
      auto node = FindNode(s, ProjectFolderPath(p.path) + L"/" + stor.substr(stor.find(L':') + 1));
      const Row* d = node ? FirstRow(node->obj, L"Image_Default") : nullptr;
      if (!d) continue;
      Cell pixels = (*d)[1];
      if (!std::holds_alternative<std::vector<unsigned char>>(pixels) && !ImagePixels(s, node->obj, &pixels)) continue;
      QImage img = BufferImage(pixels);
      if (img.isNull()) continue;
      std::string out = file + "/" + fs::path(Narrow(CellString(r[3]))).stem().string() + ".png";
      if (!WritePng(img, out, error)) return ZEPH_E_FAILED;
    }
    return ZEPH_OK;
  }
  return ZEPH_E_UNSUPPORTED;
}

int RunProjectCommand(std::unique_lock<std::mutex>& lk, Iface& i, const Row& cmd, std::string* why) {
  Store& s = *i.store;
  const int code = IntOf(cmd[cCommand]);
  const bool onProject = i.type == ObjectType::Project;
  switch (code) {
    case kCmdCreate: {
      std::wstring name = CellString(cmd[cName]);
      std::wstring dir = CellString(cmd[cDirectory]);
      if (!SafeName(name)) { *why = "the project name is not a safe file name"; return ZEPH_E_ARGUMENT; }
      if (dir.empty()) dir = s.projectDir;
      if (dir.empty()) { *why = "no project directory"; return ZEPH_E_ARGUMENT; }
      std::wstring path = ProjectPath(name);
      Object p;
      if (!BuildProject(s, name, CellString(cmd[cTemplate]), dir, &p, why)) return ZEPH_E_NOT_FOUND;
      const bool overwrite = FlagOf(cmd[cOverwrite]);
      if (!overwrite && s.objects.count(path)) { *why = "the project exists"; return ZEPH_E_FAILED; }
      if (Running(s, path)) { *why = "the project is being measured"; return ZEPH_E_LOCKED; }
      if (HeldByOthers(s, path, i.id)) { *why = "the project is held open"; return ZEPH_E_LOCKED; }
      if (!FolderFree(dir, name, overwrite, why)) return ZEPH_E_FAILED;
      RemoveProject(s, path);
      SetNode(s, path, std::move(p));
      if (int rc = SaveProject(s, path, why)) { RemoveProject(s, path); return rc; }
      s.projectDir = dir;
      SwitchTo(i, s, path);
      return ZEPH_OK;
    }
    case kCmdOpen: {
      std::wstring id = CellString(cmd[cName]);
      std::wstring path = id.rfind(L"/projects/", 0) == 0 ? id : ProjectPath(id);
      if (!s.objects.count(path)) {
        std::wstring name = NameOfProjectPath(path);
        std::wstring dir = CellString(cmd[cDirectory]);
        if (dir.empty()) dir = s.projectDir;
        if (!SafeName(name) || path != ProjectPath(name) || dir.empty()) { *why = "no such project"; return ZEPH_E_NOT_FOUND; }
        std::string file = Narrow(dir) + "/" + Narrow(name) + "/" + Narrow(name) + ".xpk", text;
        std::vector<Object> objs;
        std::wstring got;
        if (!ReadTextFile(file, &text, why) || !ParseObjectsFile(text, "project", &objs, why) ||
            !CheckProjectObjects(objs, &got, why))
          return ZEPH_E_NOT_FOUND;
        if (got != path) { *why = "the file holds another project"; return ZEPH_E_FAILED; }
        LoadPixels(objs, fs::path(file).parent_path().string());
        InstallProject(s, std::move(objs), dir);
      }
      SwitchTo(i, s, path);
      return ZEPH_OK;
    }
    case kCmdLoadFile:
    case kCmdImportXpk: {
      std::string text;
      std::vector<Object> objs;
      const std::string file = Narrow(CellString(cmd[cFile]));
      std::wstring path;
      if (!ReadTextFile(file, &text, why) || !ParseObjectsFile(text, "project", &objs, why) ||
          !CheckProjectObjects(objs, &path, why))
        return ZEPH_E_FAILED;
      const bool overwrite = FlagOf(cmd[cOverwrite]);
      if (s.objects.count(path) && !overwrite) { *why = "the project exists"; return ZEPH_E_FAILED; }
      if (Running(s, path)) { *why = "the project is being measured"; return ZEPH_E_LOCKED; }
      if (HeldByOthers(s, path, i.id)) { *why = "the project is held open"; return ZEPH_E_LOCKED; }
      const std::wstring name = NameOfProjectPath(path);
      std::wstring dir = CellString(cmd[cDirectory]);
      if (dir.empty()) dir = s.projectDir;
      // A project file loaded where it lies (<folder>/<name>/<name>.xpk)
      // stays there; otherwise it goes to the project directory.
      const fs::path at = fs::absolute(fs::path(file));
      const bool inPlace = code == kCmdLoadFile && at.stem().wstring() == name && at.parent_path().filename().wstring() == name;
      if (inPlace) dir = at.parent_path().parent_path().wstring();
      else if (!dir.empty() && !FolderFree(dir, name, overwrite, why)) return ZEPH_E_FAILED;
      LoadPixels(objs, fs::path(file).parent_path().string());
      RemoveProject(s, path);
      InstallProject(s, std::move(objs), dir);
      if (!inPlace && !dir.empty()) SaveProject(s, path, why);
      SwitchTo(i, s, path);
      return ZEPH_OK;
    }
    default: break;
  }
  if (!onProject) { *why = "no project is open on this interface"; return ZEPH_E_COMMAND; }
  auto node = FindNode(s, i.path);
  if (!node) return ZEPH_E_NOT_FOUND;
  switch (code) {
    case kCmdMeasure: return StartMeasurement(lk, i, cmd);
    case kCmdClose:
      if (Running(s, i.path)) { *why = "the project is being measured"; return ZEPH_E_LOCKED; }
      if (HeldByOthers(s, i.path, i.id)) { *why = "the project is held open"; return ZEPH_E_LOCKED; }
      if (int rc = SaveProject(s, i.path, why)) return rc;
      RemoveProject(s, i.path);
      return ZEPH_OK;
    case kCmdAddImages: {
      if (Running(s, i.path)) { *why = "the project is being measured"; return ZEPH_E_LOCKED; }
      Object p = node->obj;
      int camera = IntOf(cmd[cCamera], 0);
      std::vector<std::wstring> files;
      if (std::holds_alternative<std::vector<std::wstring>>(cmd[cPaths])) files = std::get<std::vector<std::wstring>>(cmd[cPaths]);
      int added = 0, misfits = 0;
      for (const auto& f : files) {
        bool misfit = false;
        std::string reason;
        if (AddImage(s, p, camera, f, &misfit, &reason)) ++added;
        else {
          misfits += misfit;
          *why += (why->empty() ? "" : "; ") + reason;
        }
      }
      (*FirstRow(p, L"Project_Progress"))[7] = static_cast<int>(Rows(p, L"Project_Images").size());
      Publish(s, std::move(p));
      if (misfits) QueueEvent(i.store, ZEPH_EVENT_MEASURE, ZEPH_SUB_RESOLUTION_MISMATCH, i.path, misfits, {}, true);
      QueueEvent(i.store, ZEPH_EVENT_OBJECT_CHANGED, 0, i.path, 0, {ZEPH_CLASS_MODELS}, true);
      SaveProject(s, i.path, why);
      return added == static_cast<int>(files.size()) ? ZEPH_OK : ZEPH_E_FAILED;
    }
    case kCmdImportFixed: {
      Object p = node->obj;
      if (int rc = ImportFixed(p, CellString(cmd[cFile]), IntOf(cmd[cFormat], 0), why)) return rc;
      Publish(s, std::move(p));
      return ZEPH_OK;
    }
    case kCmdExportXpk: case kCmdExport3d: case kCmdExport2d: case kCmdExportImages: case kCmdExportEor:
    case kCmdExportIor: {
      Object p = node->obj;
      return Export(s, p, code, cmd, why);
    }
    case kCmdDeletePoints: case kCmdSetPointsActive: {
      if (Running(s, i.path)) { *why = "the project is being measured"; return ZEPH_E_LOCKED; }
      std::vector<int> numbers = std::holds_alternative<std::vector<int>>(cmd[cNumbers]) ? std::get<std::vector<int>>(cmd[cNumbers]) : std::vector<int>();
      std::set<int> wanted(numbers.begin(), numbers.end());
      Object p = node->obj;
      std::vector<Row>& pts = Rows(p, L"Project_Measured3dPnts");
      int hit = 0;
      for (auto it = pts.begin(); it != pts.end();) {
        if (!wanted.count(IntOf((*it)[0]))) { ++it; continue; }
        ++hit;
        if (code == kCmdDeletePoints) { it = pts.erase(it); continue; }
        long long st = Int64Of((*it)[2]);
        (*it)[2] = FlagOf(cmd[cActive]) ? (st | measure::kPointActive) : (st & ~measure::kPointActive);
        ++it;
      }
      if (hit == 0) { *why = "no such point"; return ZEPH_E_NOT_FOUND; }
      Publish(s, std::move(p));
      return ZEPH_OK;
    }
    case kCmdAddImagePoints: {
      if (Running(s, i.path)) { *why = "the project is being measured"; return ZEPH_E_LOCKED; }
      int idx = IntOf(cmd[cNumber1], -1);
      std::vector<int> numbers = std::holds_alternative<std::vector<int>>(cmd[cNumbers]) ? std::get<std::vector<int>>(cmd[cNumbers]) : std::vector<int>();
      std::vector<double> xy = std::holds_alternative<std::vector<double>>(cmd[cPoints]) ? std::get<std::vector<double>>(cmd[cPoints]) : std::vector<double>();
      Object p = node->obj;
      std::vector<Row>& images = Rows(p, L"Project_Images");
      if (idx < 0 || static_cast<size_t>(idx) >= images.size() || xy.size() != numbers.size() * 2 || numbers.empty()) {
        *why = "image points need an image, numbers and one x, y pair per number";
        return ZEPH_E_ARGUMENT;
      }
      std::wstring stor = CellString(images[idx][20]);
      auto img = FindNode(s, ProjectFolderPath(p.path) + L"/" + stor.substr(stor.find(L':') + 1));
      if (!img) return ZEPH_E_NOT_FOUND;
      Object io = img->obj;
      for (size_t k = 0; k < numbers.size(); ++k)
        Rows(io, L"Image_Observations").push_back(Row{numbers[k], xy[2 * k], xy[2 * k + 1], false});
      images[idx][5] = IntOf(images[idx][5], 0) + static_cast<int>(numbers.size());
      Publish(s, std::move(io));
      Publish(s, std::move(p));
      return ZEPH_OK;
    }
    default:
      *why = "unknown project command";
      return ZEPH_E_COMMAND;
  }
}

// --- camera check ------------------------------------------------------------------------

int CheckImageColumn(const std::wstring& page) {
  return page == L"Camera_SDCheck" ? 1 : page == L"Camera_FTPCheck" ? 0 : 5;
}
int CheckArrivedSub(const std::wstring& page) {
  return page == L"Camera_SDCheck" ? ZEPH_SUB_IMAGE_ARRIVED_0
         : page == L"Camera_FTPCheck" ? ZEPH_SUB_IMAGE_ARRIVED_1 : ZEPH_SUB_IMAGE_ARRIVED_5;
}

// The check image record: int32 format, width, height, stride, pixels.
std::vector<unsigned char> TestPattern() {
  QImage img(64, 48, QImage::Format_Grayscale8);
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) img.scanLine(y)[x] = static_cast<uchar>((x * 4 + y * 2) & 0xFF);
  return GreyBuffer(img);
}

} // namespace

// === hooks =====================================================================================

int ExecuteCommandRow(std::unique_lock<std::mutex>& lk, Iface& i) {
  auto node = FindNode(*i.store, i.path);
  if (!node) return ZEPH_E_NOT_FOUND;
  if (i.type != ObjectType::ProjectCmd && i.type != ObjectType::Project) {
    // Camera check rows take effect at their commit.
    return i.type == ObjectType::Camera ? ZEPH_OK : ZEPH_E_UNSUPPORTED;
  }
  if (i.page->name != kPageCommand) return ZEPH_E_COMMAND;
  auto it = node->obj.pages.find(kPageCommand);
  if (it == node->obj.pages.end() || it->second.empty()) return ZEPH_E_NO_ROW;
  Row cmd = it->second.back();
  cmd.resize(i.page->columns.size());
  std::string why;
  int rc = RunProjectCommand(lk, i, cmd, &why);
  // The outcome goes on the row that ran (on the interface's object before
  // a create or open moved it).
  auto ran = node->obj.pages.find(kPageCommand);
  if (ran != node->obj.pages.end() && !ran->second.empty()) {
    Row& r = ran->second.back();
    if (r.size() <= cResultText) r.resize(cResultText + 1);
    r[cResult] = rc;
    r[cResultText] = std::wstring(why.begin(), why.end());
  }
  return rc;
}

int CommitProjectObject(Iface& i, bool* handled) {
  *handled = false;
  if (i.type != ObjectType::Project && i.type != ObjectType::Image && i.type != ObjectType::Camera) return ZEPH_OK;
  Store& s = *i.store;
  auto node = FindNode(s, i.path);
  if (!node) return ZEPH_OK;
  const Object& base = i.committed->obj;
  const Object& edit = *i.staging;
  if (i.type == ObjectType::Camera) {
    for (const auto& [name, rows] : edit.pages) {
      const PageSchema* p = FindPage(ObjectType::Camera, edit.kind, name);
      bool check = p && p->kind == PageKind::Command;
      if (!check && base.pages.count(name) && base.pages.at(name) != rows) return ZEPH_OK; // generic commit
    }
  }
  *handled = true;
  Object merged = node->obj;
  int result = ZEPH_OK;
  std::vector<std::pair<int, long long>> events;
  for (const auto& [name, rows] : edit.pages) {
    auto b = base.pages.find(name);
    if (b != base.pages.end() && b->second == rows) continue;
    const PageSchema* schema = FindPage(edit.type, edit.kind, name);
    if (!schema) continue;
    if (name == L"Project_Progress" || (i.type == ObjectType::Camera && schema->kind == PageKind::Command)) {
      // Command rows merge into row 0: what they set, row 0 now holds.
      std::vector<Row>& target = merged.pages[name];
      if (target.empty()) target.push_back(Row(schema->columns.size()));
      for (size_t r = 1; r < rows.size(); ++r) {
        const Row& cmd = rows[r];
        for (size_t c = 0; c < cmd.size() && c < target[0].size(); ++c)
          if (!std::holds_alternative<std::monostate>(cmd[c])) target[0][c] = cmd[c];
        if (i.type != ObjectType::Camera) continue;
        const int imageCol = CheckImageColumn(name);
        if (std::holds_alternative<std::wstring>(cmd[0]) && imageCol != 0) {
          QImage grey;
          std::string why;
          if (DecodeImage(Narrow(std::get<std::wstring>(cmd[0])), &grey, &why)) {
            target[0][imageCol] = GreyBuffer(grey);
            events.emplace_back(CheckArrivedSub(name), 0);
          } else {
            result = ZEPH_E_FAILED;
          }
        }
        if (std::holds_alternative<bool>(cmd[9]) && std::get<bool>(cmd[9])) {
          target[0][imageCol] = TestPattern();
          events.emplace_back(CheckArrivedSub(name), 0);
        }
        if (std::holds_alternative<bool>(cmd[8]) && std::get<bool>(cmd[8])) {
          target[0][6] = 0;
          events.emplace_back(ZEPH_SUB_CAMERA_EVENT, 4);
        }
        target[0][8] = false;
        target[0][9] = false;
      }
      if (rows.size() > 0 && i.type != ObjectType::Camera) {
        // Row 0 itself may have been edited too.
        for (size_t c = 0; c < rows[0].size() && c < target[0].size(); ++c)
          if (b == base.pages.end() || b->second.empty() || rows[0][c] != b->second[0][c]) target[0][c] = rows[0][c];
      }
      target.resize(1);
      continue;
    }
    merged.pages[name] = rows;
    if (name == L"Project_FixReferencePnts") {
      std::vector<Row>& fixed = merged.pages[name];
      int command = 0;
      for (Row& r : fixed)
        if (IntOf(r[10], 0) != 0 && IntOf(r[10], 0) != ZEPH_UNDEFINED_INT) {
          command = IntOf(r[10], 0);
          r[10] = ZEPH_UNDEFINED_INT;
        }
      if (command) result = RunFixedCommand(merged, command);
    }
  }
  if (i.type == ObjectType::Project)
    if (Row* d = FirstRow(merged, L"Project_Default")) (*d)[3] = Now();
  // Command pages keep a short history only.
  for (auto& [name, rows] : merged.pages) {
    const PageSchema* p = FindPage(merged.type, merged.kind, name);
    if (p && p->kind == PageKind::Command && name == kPageCommand && rows.size() > 16)
      rows.erase(rows.begin(), rows.end() - 16);
  }
  SetNode(s, i.path, std::move(merged));
  i.committed = FindNode(s, i.path);
  EndEdit(i);
  BuildView(i, SIZE_MAX);
  for (auto& [sub, v] : events) QueueEvent(i.store, ZEPH_EVENT_MEASURE, sub, i.path, v, {}, true);
  QueueEvent(i.store, ZEPH_EVENT_OBJECT_CHANGED, 0, i.path, 0, {ZEPH_CLASS_MODELS}, true);
  return result;
}

void StopMeasurements(std::unique_lock<std::mutex>& lk, Store& s) {
  for (auto& m : Measurements())
    if (m->store.get() == &s) m->abort = true;
  K().changed.notify_all();
  for (;;) {
    std::unique_ptr<Measurement> m;
    auto& all = Measurements();
    for (auto it = all.begin(); it != all.end(); ++it)
      if ((*it)->store.get() == &s) {
        m = std::move(*it);
        all.erase(it);
        break;
      }
    if (!m) break;
    lk.unlock();
    if (m->thread.joinable()) m->thread.join();
    lk.lock();
  }
}

int SimulateCameraEvent(Iface& i, int event, int waiting) {
  if (i.type != ObjectType::Camera) return ZEPH_E_UNSUPPORTED;
  if (event < 1 || event > 4) return ZEPH_E_ARGUMENT;
  auto node = FindNode(*i.store, i.path);
  if (!node) return ZEPH_E_NOT_FOUND;
  Object o = node->obj;
  for (const wchar_t* page : {L"Camera_SDCheck", L"Camera_FTPCheck", L"Camera_K5Check"}) {
    Row* r = FirstRow(o, page);
    if (!r) continue;
    if (event <= 2) (*r)[4] = event == 1 ? 1 : 0;
    else (*r)[6] = event == 3 ? std::max(1, waiting) : 0;
  }
  SetNode(*i.store, i.path, std::move(o));
  if (event == 1) QueueEvent(i.store, ZEPH_EVENT_MEASURE, ZEPH_SUB_CAMERA_CONNECTED, i.path, 0, {}, true);
  if (event == 2) QueueEvent(i.store, ZEPH_EVENT_MEASURE, ZEPH_SUB_CAMERA_SEARCH, i.path, 0, {}, true);
  QueueEvent(i.store, ZEPH_EVENT_MEASURE, ZEPH_SUB_CAMERA_EVENT, i.path, event, {}, true);
  return ZEPH_OK;
}

bool CheckProjectFile(const std::string& text, std::wstring* projectPath, std::string* error) {
  std::vector<Object> objs;
  return ParseObjectsFile(text, "project", &objs, error) && CheckProjectObjects(objs, projectPath, error);
}

bool DecodeCameraImage(const std::string& bytes, int* width, int* height, std::string* error) {
  QImage grey;
  if (!DecodeImageBytes(bytes, "(memory)", &grey, error)) return false;
  *width = grey.width();
  *height = grey.height();
  return true;
}

} // namespace kernel
} // namespace zeph
