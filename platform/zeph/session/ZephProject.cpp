// Projects, images and the camera check of the kernel stand-in: what the
// command rows of Project_Command ask, the commits of project pages that
// carry commands, and the simulated camera. The measurement worker and the
// exports have files of their own (ZephMeasureWorker.cpp,
// ZephProjectExports.cpp).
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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <mutex>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include <libdeflate.h>

#include "store/ZephCLocale.h"
#include "store/ZephConfig.h"
#include "exchange/ZephExchange.h"
#include "store/ZephFileIO.h"
#include "session/ZephKernelInternal.h"
#include "compute/ZephMeasureSteps.h"
#include "store/ZephSidecar.h"
#include "session/ZephProjectInternal.h"

namespace zeph {
namespace kernel {

using namespace standin;
namespace fs = std::filesystem;

namespace project {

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

// The pixel file of an image object in a project folder: img/<n> with the
// extension of the image file it came from (.png for pixels that came inside
// a project file); empty when there is none.
std::string PixelFileOf(const std::string& folder, const std::wstring& imagePath) {
  const std::string stem = PathOf(imagePath).stem().string();
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder + "/img", ec))
    if (e.path().stem().string() == stem && e.path().extension() != ".tmp" && e.is_regular_file(ec))
      return e.path().string();
  return {};
}

// A grey image over a checked tORQ_ImageBuffer block of 8-bit (format 1) or
// 16-bit grey (format 2, a copy); null when the header does not fit the
// bytes.
QImage BufferImage(const Cell& c) {
  if (!c.Holds<std::vector<unsigned char>>()) return QImage();
  const auto& b = c.Get<std::vector<unsigned char>>();
  int32_t h[4];
  if (b.size() < 16) return QImage();
  std::memcpy(h, b.data(), 16);
  if ((h[0] != 1 && h[0] != 2) || h[1] <= 0 || h[2] <= 0 ||
      static_cast<long long>(h[3]) < static_cast<long long>(h[1]) * h[0] ||
      16 + static_cast<unsigned long long>(h[3]) * static_cast<unsigned long long>(h[2]) > b.size())
    return QImage();
  if (h[0] == 1) return QImage(b.data() + 16, h[1], h[2], h[3], QImage::Format_Grayscale8);
  QImage wide(h[1], h[2], QImage::Format_Grayscale16);
  if (wide.isNull()) return QImage();
  for (int y = 0; y < h[2]; ++y) {
    const unsigned char* in = b.data() + 16 + static_cast<size_t>(y) * static_cast<size_t>(h[3]);
    auto* out = reinterpret_cast<quint16*>(wide.scanLine(y));
    for (int x = 0; x < h[1]; ++x) out[x] = static_cast<quint16>(in[2 * x] | (in[2 * x + 1] << 8));
  }
  return wide;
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

namespace {

// Projects saved by earlier versions hold hard links to the user's
// photographs: such a file becomes a copy of its own (then and there; what
// the photograph became since cannot be undone).
bool OwnPixelFileCopy(const std::string& file, std::string* error) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0 || st.st_nlink < 2) return true;
  std::string why;
  if (fileio::CopyFileReplacing(file, file, std::numeric_limits<std::size_t>::max(), &why)) return true;
  *error = "cannot make " + file + " a copy of its own: " + why;
  return false;
}

// The size and CRC-32 of a file (read in blocks); false when it does not
// read whole.
bool FileFingerprint(const std::string& file, long long* bytes, long long* crc) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::vector<char> block(1 << 20);
  uint32_t sum = 0;
  long long total = 0;
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const std::streamsize got = in.gcount();
    if (got <= 0) break;
    sum = libdeflate_crc32(sum, block.data(), static_cast<size_t>(got));
    total += got;
  }
  if (in.bad()) return false;
  *bytes = total;
  *crc = sum;
  return true;
}

// Image_Default: the size and CRC-32 of the project's copy of the image's
// file, recorded when the copy is made (or, for a project of an earlier
// version, at its next save from the copy it holds).
constexpr size_t kImageFileBytes = 8, kImageFileCrc = 9;

bool HasFingerprint(const Row& d) {
  return d.size() > kImageFileCrc && d[kImageFileBytes].Holds<long long>() && d[kImageFileCrc].Holds<long long>();
}

// The project's copy of an image file is missing. It is taken again from the
// file the image was added from only when that file is still the one the
// copy was made of: the image's observations belong to those pixels.
bool SourceStillTheCopy(const Row& d, const std::string& source, const std::wstring& imagePath, std::string* error) {
  const std::string what = "image " + PathOf(imagePath).stem().string() + " (" + Narrow(CellString(d[0])) + ")";
  long long bytes = 0, crc = 0;
  if (!FileFingerprint(source, &bytes, &crc)) {
    *error = what + ": the project holds no copy of its file, and " + source + " does not read";
    return false;
  }
  if (bytes != d[kImageFileBytes].Get<long long>() || crc != d[kImageFileCrc].Get<long long>()) {
    *error = what + ": the project holds no copy of its file, and " + source +
             " is no longer the file that was added (changed since)";
    return false;
  }
  return true;
}

// The images of the project's list whose photograph is lost: the project
// holds no copy of its file, and the file it was added from is gone or no
// longer the one the copy was made of. Each with why, for the reply of a
// load that goes through without them (empty when none is lost).
std::string LostPhotographs(Store& s, const std::wstring& projectPath) {
  auto project = FindNode(s, projectPath);
  if (!project) return {};
  const std::string folder = fs::path(ProjectFile(project->obj)).parent_path().string();
  std::string text;
  for (const Row& r : Rows(project->obj, L"Project_Images")) {
    auto image = ImageNode(s, projectPath, r);
    const Row* d = image ? FirstRow(image->obj, L"Image_Default") : nullptr;
    if (!d || d->size() <= 4 || !PixelFileOf(folder, image->obj.path).empty() ||
        (*d)[1].Holds<std::vector<unsigned char>>())
      continue;
    const std::string source = Narrow(CellString((*d)[4]));
    std::string why;
    std::error_code ec;
    if (HasFingerprint(*d) ? SourceStillTheCopy(*d, source, image->obj.path, &why) : fs::is_regular_file(source, ec))
      continue;
    if (why.empty())
      why = "image " + PathOf(image->obj.path).stem().string() + " (" + Narrow(CellString((*d)[0])) +
            "): the project holds no copy of its file, and " + source + " does not read";
    text += (text.empty() ? "" : "; ") + why + ": it cannot be measured again, shown or exported until that file is back";
  }
  return text;
}

// What this session noted of a project's file ("" when it noted none).
std::string NotedOnDisk(Store& s, const std::wstring& projectPath) {
  const auto noted = s.projectsOnDisk.find(projectPath);
  return noted == s.projectsOnDisk.end() ? std::string() : noted->second;
}

// Reads a project file with its folder locked, and its state on disk as
// read, so that a save of another program in between does not count as read.
bool ReadProjectFile(const std::string& file, std::string* text, std::string* onDisk, std::string* error) {
  std::error_code ec;
  const fileio::FolderLock locked(fs::absolute(fs::path(file), ec).parent_path().string());
  *onDisk = fileio::StateOnDisk(file);
  return ReadTextFile(file, text, error);
}

} // namespace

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
  // Another program that saved the project since this session read or
  // wrote it (a second host that loaded the same project) holds changes
  // this session does not have: writing the file, or a copy into img/,
  // over them would lose them without a word. The save is refused instead.
  // A file gone meanwhile holds nothing to lose.
  const fileio::FolderLock locked(folder);
  const std::string noted = NotedOnDisk(s, projectPath);
  const std::string onDisk = fileio::StateOnDisk(file);
  if (!noted.empty() && onDisk != "-" && onDisk != noted) {
    *error = "the project cannot be saved: " + file +
             " was changed by another program (a second host that loaded the same project) since this session "
             "read it; saving would lose its changes: start again and load the project to take them up";
    return ZEPH_E_FAILED;
  }
  std::vector<const Object*> all = ProjectObjects(s, projectPath);
  std::vector<Object> stripped;
  stripped.reserve(all.size());
  std::vector<const Object*> list;
  std::vector<std::wstring> fingerprinted;
  for (const Object* o : all) {
    if (o->type != ObjectType::Image) {
      list.push_back(o);
      continue;
    }
    const Row* img = FirstRow(*o, L"Image_Default");
    const std::string kept = img ? PixelFileOf(folder, o->path) : std::string();
    if (!kept.empty() && !OwnPixelFileCopy(kept, error)) return ZEPH_E_FAILED;
    // The file the project's copy was made from, when it is made now.
    std::string copiedFrom;
    if (img && kept.empty()) {
      // The image file itself goes beside the project once, as a copy: no
      // decoding, no encoding. Never a hard link, which would share the
      // user's file, so that writing over the photograph would change the
      // project's pixels under its observations. Pixels that came inside a
      // project file are written as PNG.
      std::string source = Narrow(CellString((*img)[4]));
      if (!source.empty()) {
        const fs::path real = fs::canonical(source, ec); // the file, not a link to it
        if (!ec) source = real.string();
        ec.clear();
      }
      const std::string stem = folder + "/img/" + PathOf(o->path).stem().string();
      QImage pixels = BufferImage((*img)[1]);
      if (!pixels.isNull()) {
        if (!WritePng(pixels, stem + ".png", error)) return ZEPH_E_FAILED;
      } else if (!source.empty() && fs::is_regular_file(source, ec)) {
        if (HasFingerprint(*img) && !SourceStillTheCopy(*img, source, o->path, error)) return ZEPH_E_FAILED;
        copiedFrom = stem + fs::path(source).extension().string();
        // Copied by our own writer: the standard library's copy reports a
        // full disk as an input/output error.
        const std::string target = stem + fs::path(source).extension().string();
        std::string why;
        if (!fileio::CopyFileReplacing(source, target, kMaxImageFile, &why)) {
          *error = "cannot copy " + source + " into the project: " + why;
          return ZEPH_E_FAILED;
        }
      }
    }
    // The copy's size and CRC-32, once: made now, or made by an earlier
    // version that did not record them.
    long long bytes = 0, crc = 0;
    const std::string copy = !copiedFrom.empty() ? copiedFrom : kept;
    const bool fingerprint = img && !HasFingerprint(*img) && !copy.empty() && FileFingerprint(copy, &bytes, &crc);
    // Pixels held in the object went beside the project above: only an
    // object that holds them, or takes a fingerprint, is copied.
    const bool pixelsInside = img && img->size() > 1 && !(*img)[1].Holds<std::monostate>();
    if (pixelsInside || fingerprint) {
      Object c = *o;
      Row& d = *FirstRow(c, L"Image_Default");
      if (pixelsInside) d[1] = std::monostate{};
      if (fingerprint) {
        if (d.size() <= kImageFileCrc) d.resize(kImageFileCrc + 1);
        d[kImageFileBytes] = bytes;
        d[kImageFileCrc] = crc;
        fingerprinted.push_back(o->path);
      }
      stripped.push_back(std::move(c));
      list.push_back(&stripped.back());
    } else {
      list.push_back(o);
    }
  }
  if (FailureInjected("projectsave")) {
    *error = "the project cannot be saved: cannot write " + file + ": the write was made to fail";
    return ZEPH_E_FAILED;
  }
  if (!WriteObjectsTextFile(file, list, "project", error)) {
    *error = "the project cannot be saved: " + *error;
    return ZEPH_E_FAILED;
  }
  // The fingerprints the file now holds go into the store too (the pixels
  // stay where they were).
  for (const Object& c : stripped)
    if (std::find(fingerprinted.begin(), fingerprinted.end(), c.path) != fingerprinted.end())
      if (auto node = FindNode(s, c.path)) {
        Object changed = node->obj;
        Row& d = *FirstRow(changed, L"Image_Default");
        const Row& from = *FirstRow(c, L"Image_Default");
        if (d.size() <= kImageFileCrc) d.resize(kImageFileCrc + 1);
        d[kImageFileBytes] = from[kImageFileBytes];
        d[kImageFileCrc] = from[kImageFileCrc];
        Publish(s, std::move(changed));
      }
  s.projectsOnDisk[projectPath] = fileio::StateOnDisk(file);
  return ZEPH_OK;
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
// empty, or hold that project's own file (then only with overwrite; the old
// project's pixel files are named in *oldPixels, for the caller to set
// aside until the new project is saved). Another folder of that name is
// left alone.
bool FolderFree(const std::wstring& dir, const std::wstring& name, bool overwrite, std::vector<fs::path>* oldPixels,
                std::string* why) {
  std::error_code ec;
  const fs::path folder = fs::path(Narrow(dir)) / Narrow(name);
  if (!fs::exists(folder, ec)) return true;
  if (fs::exists(folder / (Narrow(name) + ".xpk"), ec)) {
    if (!overwrite) { *why = "the project exists"; return false; }
    for (const auto& e : fs::directory_iterator(folder / "img", ec)) {
      std::string stem = e.path().stem().string();
      if (!stem.empty() &&
          std::all_of(stem.begin(), stem.end(), [](char c) { return c >= '0' && c <= '9'; }))
        oldPixels->push_back(e.path());
    }
    return true;
  }
  if (fs::is_directory(folder, ec) && fs::is_empty(folder, ec)) return true;
  *why = "a folder of that name exists and holds no project";
  return false;
}

namespace {

// A save of a project over another that was cut off (the kernel killed
// while the old project's pixel files were set aside) left them in a folder
// of their own under img/. Each goes back before the project is read into
// the session or anything is written into img/, or stays there where a
// newer file has its name; the reply names each (a live writer's folder is
// left alone).
void PutBackPixelFilesOfCutOffSave(const fs::path& projectFolder, std::string* notes) {
  std::error_code ec;
  const fs::path img = projectFolder / "img";
  if (!fs::is_directory(img, ec)) return;
  std::vector<std::string> lines;
  fileio::PutBackSetAside(img.string(), &lines);
  for (const std::string& line : lines) *notes += (notes->empty() ? "" : "; ") + line;
}

// What a command says beside its outcome (earlier files it put back): at
// the end of its reply however it ends, after any reason it gives.
class ReplyNotes {
public:
  explicit ReplyNotes(std::string* why) : m_why(why) {}
  ReplyNotes(const ReplyNotes&) = delete;
  ReplyNotes& operator=(const ReplyNotes&) = delete;
  ~ReplyNotes() {
    if (!text.empty()) *m_why += (m_why->empty() ? "" : "; ") + text;
  }
  std::string text;

private:
  std::string* m_why;
};

} // namespace

// The pixel files of a project written over, kept aside while its successor
// saves (which would otherwise take a file of its image's number for its
// own copy): dropped once the save succeeded, put back when it failed, so a
// save that fails leaves the old project whole.
class OverwrittenPixelFiles {
public:
  // False with the reason when one cannot be moved; those moved are back.
  bool SetAside(const std::vector<fs::path>& files, std::string* why) {
    for (const fs::path& f : files) {
      std::string aside;
      if (!fileio::MoveAside(f.string(), &m_folder, &aside, why)) {
        std::string notes;
        PutBack(&notes);
        *why = "the old project's pixel files cannot be set aside: " + *why + notes;
        return false;
      }
      m_moved.emplace_back(f.string(), aside);
    }
    return true;
  }
  void Drop() {
    std::error_code ec;
    for (const auto& m : m_moved) fs::remove(m.second, ec);
    if (!m_folder.empty()) fs::remove(m_folder, ec); // only once empty
    m_moved.clear();
  }
  // After a save that failed: the numbered files it wrote into img go,
  // then the old ones come back.
  void PutBackOver(const fs::path& img, std::string* notes) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(img, ec)) {
      const std::string stem = e.path().stem().string();
      if (!stem.empty() && e.is_regular_file(ec) &&
          std::all_of(stem.begin(), stem.end(), [](char c) { return c >= '0' && c <= '9'; }))
        fs::remove(e.path(), ec);
    }
    PutBack(notes);
  }

private:
  // The old files back under their names, never over a file that took one
  // meanwhile; one that cannot go back is named in *notes with where it is
  // kept and why.
  void PutBack(std::string* notes) {
    std::error_code ec;
    for (const auto& m : m_moved) {
      std::string why;
      if (!fileio::PutBackMovedAside(m.second, m.first, &why))
        *notes += "; the old " + m.first + " is kept as " + m.second + " (" + why + ")";
    }
    if (!m_folder.empty()) fs::remove(m_folder, ec); // only once empty
    m_moved.clear();
    m_folder.clear();
  }

  std::string m_folder;
  std::vector<std::pair<std::string, std::string>> m_moved; // name, where it is kept
};

// Removes what saving a project wrote into its folder: its file and the
// numbered pixel files under img/, then img/ and the folder once they are
// empty. Files of other names are left alone, and so is the folder then.
void RemoveProjectFiles(const std::string& projectFile) {
  std::error_code ec;
  const fs::path file(projectFile);
  const fs::path folder = file.parent_path();
  fs::remove(file, ec);
  for (const auto& e : fs::directory_iterator(folder / "img", ec)) {
    const std::string stem = e.path().stem().string();
    if (!stem.empty() && std::all_of(stem.begin(), stem.end(), [](char c) { return c >= '0' && c <= '9'; }))
      fs::remove(e.path(), ec);
  }
  if (fs::is_empty(folder / "img", ec)) fs::remove(folder / "img", ec);
  ec.clear();
  if (fs::is_empty(folder, ec)) fs::remove(folder, ec);
}

// The objects RemoveProject would remove, to put back should what replaces
// them not be saved.
std::vector<Object> ProjectObjectCopies(Store& s, const std::wstring& projectPath) {
  std::vector<Object> copies;
  const std::wstring folder = ProjectFolderPath(projectPath) + L"/";
  for (auto& [path, node] : s.objects)
    if (path.compare(0, folder.size(), folder) == 0) copies.push_back(node->obj);
  return copies;
}

void RemoveProject(Store& s, const std::wstring& projectPath) {
  s.projectsOnDisk.erase(projectPath);
  std::wstring folder = ProjectFolderPath(projectPath) + L"/";
  std::vector<std::wstring> gone;
  for (auto& [path, node] : s.objects)
    if (path.compare(0, folder.size(), folder) == 0) gone.push_back(path);
  for (auto& p : gone) RemoveNode(s, p);
}

// --- images --------------------------------------------------------------------------

// tORQ_ImageBuffer: int32 format, width, height, stride, then the pixels.
// 8-bit grey is format 1; 16-bit grey is format 2 (two bytes a pixel, low
// byte first).
std::vector<unsigned char> GreyBuffer(const QImage& image) {
  const int depth = image.format() == QImage::Format_Grayscale16 ? 2 : 1;
  // Whatever else comes (a smoothly scaled grey image is 32-bit RGB) is
  // made 8-bit grey first: the rows below are copied byte for byte.
  const QImage grey = depth == 2 || image.format() == QImage::Format_Grayscale8
                          ? image
                          : image.convertToFormat(QImage::Format_Grayscale8);
  const size_t stride = static_cast<size_t>(grey.width()) * depth;
  int32_t head[4] = {depth, grey.width(), grey.height(), static_cast<int32_t>(stride)};
  std::vector<unsigned char> b(16 + stride * grey.height());
  std::memcpy(b.data(), head, 16);
  for (int y = 0; y < grey.height(); ++y) {
    unsigned char* row = b.data() + 16 + static_cast<size_t>(y) * stride;
    if (depth == 1) {
      std::memcpy(row, grey.constScanLine(y), stride);
      continue;
    }
    const auto* in = reinterpret_cast<const quint16*>(grey.constScanLine(y));
    for (int x = 0; x < grey.width(); ++x) {
      row[2 * x] = static_cast<unsigned char>(in[x] & 0xFF);
      row[2 * x + 1] = static_cast<unsigned char>(in[x] >> 8);
    }
  }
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

// A 160-pixel thumbnail of a decoded image as a tORQ_ImageBuffer block, 8-bit
// grey with its rows stored bottom to top as thumbnails are.
std::vector<unsigned char> ThumbnailOfImage(const QImage& image, const std::atomic<bool>* stop) {
  const QImage grey = image.format() == QImage::Format_Grayscale8 ? image : image.convertToFormat(QImage::Format_Grayscale8);
  if (grey.isNull()) return {};
  // The mean of each block of pixels, in one pass on the calling thread (the
  // smooth scaling of a 12-megapixel image costs many times the decoding and
  // runs on a pool of its own). Rows are stored bottom to top.
  const int w = grey.width(), h = grey.height();
  const QSize size = grey.size().scaled(160, 160, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
  const int tw = size.width(), th = size.height();
  // A small image is scaled up (cheap at that size).
  if (tw > w || th > h)
    return GreyBuffer(grey.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).mirrored(false, true));
  QImage thumb(tw, th, QImage::Format_Grayscale8);
  if (thumb.isNull()) return {};
  std::vector<int> column(static_cast<size_t>(w));
  for (int x = 0; x < w; ++x) column[static_cast<size_t>(x)] = static_cast<int>(static_cast<long long>(x) * tw / w);
  std::vector<unsigned long long> sum(static_cast<size_t>(tw)), count(static_cast<size_t>(tw));
  int row = 0;
  for (int y = 0; y <= h; ++y) {
    const int ty = y < h ? static_cast<int>(static_cast<long long>(y) * th / h) : th;
    if (ty != row) {
      uchar* out = thumb.scanLine(th - 1 - row);
      for (int x = 0; x < tw; ++x)
        out[x] = static_cast<uchar>(count[static_cast<size_t>(x)]
                                        ? (sum[static_cast<size_t>(x)] + count[static_cast<size_t>(x)] / 2) / count[static_cast<size_t>(x)]
                                        : 0);
      std::fill(sum.begin(), sum.end(), 0ull);
      std::fill(count.begin(), count.end(), 0ull);
      row = ty;
    }
    if (y == h) break;
    if (y % 64 == 0 && stop && stop->load(std::memory_order_relaxed)) return {};
    const uchar* in = grey.constScanLine(y);
    for (int x = 0; x < w; ++x) {
      sum[static_cast<size_t>(column[static_cast<size_t>(x)])] += in[x];
      ++count[static_cast<size_t>(column[static_cast<size_t>(x)])];
    }
  }
  return GreyBuffer(thumb);
}

} // namespace project

using namespace project;


namespace project {

std::string OwnImageFile(Store& s, const std::wstring& imagePath) {
  const size_t at = imagePath.rfind(L"/img/");
  if (at == std::wstring::npos) return {};
  auto project = FindNode(s, imagePath.substr(0, at) + L"/project.obj");
  if (!project) return {};
  return PixelFileOf(fs::path(ProjectFile(project->obj)).parent_path().string(), imagePath);
}

std::string ImageFileToRead(Store& s, const std::wstring& imagePath, std::string* why) {
  const std::string own = OwnImageFile(s, imagePath);
  if (!own.empty()) return own;
  auto image = FindNode(s, imagePath);
  const Row* d = image ? FirstRow(image->obj, L"Image_Default") : nullptr;
  const std::string source = d && d->size() > 4 ? Narrow(CellString((*d)[4])) : std::string();
  std::error_code ec;
  if (source.empty() || !HasFingerprint(*d) || !fs::is_regular_file(source, ec)) {
    *why = "the project holds no copy of its file";
    return {};
  }
  std::string refusal;
  if (!SourceStillTheCopy(*d, source, imagePath, &refusal)) {
    *why = "the project holds no copy of its file, and " + source + " is no longer the file that was added";
    return {};
  }
  return source;
}

} // namespace project

// The pixels of an image object as a tORQ_ImageBuffer block, read from the
// project's copy of its file (or, while the project has not been saved, from
// the file it was added from), at the size it had when it was added. Not
// kept: each read decodes again. A copy that went missing is stood in for
// by the file it was added from only while that is still the file the copy
// was made of, as closing takes it again: another photograph there (a
// camera's next IMG_0001.JPG) would be shown, exported and carried in an
// exported project file under this image's targets.
bool ImagePixels(Store& s, const Object& image, Cell* out, std::string* why) {
  std::string ignored;
  std::string& reason = why ? *why : ignored;
  auto page = image.type == ObjectType::Image ? image.pages.find(L"Image_Default") : image.pages.end();
  if (page == image.pages.end() || page->second.empty()) {
    reason = "not an image object";
    return false;
  }
  const Row& d = page->second[0];
  std::string file = OwnImageFile(s, image.path);
  if (file.empty() && d.size() > 4) {
    file = Narrow(CellString(d[4]));
    if (!file.empty() && project::HasFingerprint(d) && !project::SourceStillTheCopy(d, file, image.path, &reason))
      return false;
  }
  const QSize added(d.size() > 6 ? IntOf(d[5], -1) : -1, d.size() > 6 ? IntOf(d[6], -1) : -1);
  QImage grey;
  if (file.empty()) {
    reason = "no image file is recorded for it";
    return false;
  }
  if (!DecodeImage(file, &grey, &reason, true, added)) return false;
  *out = GreyBuffer(grey);
  return true;
}

namespace project {

namespace {

// The number of the project's image that is the photograph `file` already
// (0 when none): added by the same path, and the file there is still the
// one its copy was made of. A camera's next photograph of the same name
// (its numbers begin again) is another photograph and is added. Links are
// not followed: views of one picture under names of their own (each with
// its observation file beside the name) are images of their own.
int ImageOfTheSamePhotograph(Store& s, const Object& project, const std::wstring& file) {
  std::error_code ec;
  const fs::path given = fs::absolute(PathOf(file), ec).lexically_normal();
  if (ec) return 0;
  for (const Row& r : Rows(project, L"Project_Images")) {
    const fs::path added = fs::absolute(PathOf(CellString(r[21])), ec).lexically_normal();
    if (ec || added != given) continue;
    auto node = ImageNode(s, project.path, r);
    const Row* d = node ? FirstRow(node->obj, L"Image_Default") : nullptr;
    long long bytes = 0, crc = 0;
    // Not copied yet: the file is the one it was added from moments ago.
    if (!d || !HasFingerprint(*d)) return IntOf(r[0], 0);
    if (FileFingerprint(Narrow(file), &bytes, &crc) && bytes == (*d)[kImageFileBytes].Get<long long>() &&
        crc == (*d)[kImageFileCrc].Get<long long>())
      return IntOf(r[0], 0);
  }
  return 0;
}

// The project's image whose file holds the bytes of `file` (a copy under
// another name): its number and how the project names it, 0 when none.
// Its rays would count twice, and the points' deviations would claim a
// precision the measurement does not have. Sizes are compared first, so
// the file is read only beside an image of its size; an image not copied
// yet (added by the same command) is compared with the file it came from.
int ImageOfTheSameBytes(Store& s, const Object& project, const std::wstring& file, std::string* which) {
  std::error_code ec;
  const long long size = static_cast<long long>(fs::file_size(PathOf(file), ec));
  if (ec) return 0;
  long long bytes = -1, crc = 0;
  for (const Row& r : Rows(project, L"Project_Images")) {
    auto node = ImageNode(s, project.path, r);
    const Row* d = node ? FirstRow(node->obj, L"Image_Default") : nullptr;
    const std::string source = Narrow(CellString(r[21]));
    long long theirBytes = 0, theirCrc = 0;
    if (d && d->size() > 7 && FlagOf((*d)[7])) continue; // its targets came from its observation file
    if (d && HasFingerprint(*d)) {
      theirBytes = (*d)[kImageFileBytes].Get<long long>();
      if (theirBytes != size) continue;
      theirCrc = (*d)[kImageFileCrc].Get<long long>();
    } else {
      std::error_code missing;
      if (static_cast<long long>(fs::file_size(source, missing)) != size || missing ||
          !FileFingerprint(source, &theirBytes, &theirCrc))
        continue;
    }
    if (bytes < 0 && !FileFingerprint(Narrow(file), &bytes, &crc)) return 0;
    if (bytes != theirBytes || crc != theirCrc) continue;
    *which = Narrow(CellString(r[3])) + ", added from " + source;
    return IntOf(r[0], 0);
  }
  return 0;
}

} // namespace

// Adds one image to the project; false with a reason when it is refused.
// *outcome tells which refusal it was (eZEPH_AddImageOutcome), for callers
// that treat some of them apart and must not read that from the reason.
bool AddImage(Store& s, Object& project, int camera, const std::wstring& file, int* outcome, std::string* error) {
  *outcome = ZEPH_ADD_REFUSED;
  // The same photograph twice (a folder added whole again) would count each
  // of its rays twice in the adjustment.
  if (const int same = ImageOfTheSamePhotograph(s, project, file)) {
    *outcome = ZEPH_ADD_HELD_ALREADY;
    *error = "the photograph is image " + std::to_string(same) + " of the project already";
    return false;
  }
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
  if (rx > 0 && ry > 0 && !(size.width() == rx && size.height() == ry)) {
    *outcome = ZEPH_ADD_MISFIT;
    // A photograph turned a quarter (the camera held upright) would be
    // measured with the camera's interior orientation the other way round:
    // its pose would come out centimetres off. It is turned back first.
    if (rx != ry && size.width() == ry && size.height() == rx)
      *error = "resolution does not fit the camera: the photograph is turned a quarter (" +
               std::to_string(size.width()) + " x " + std::to_string(size.height()) + ", the camera " +
               std::to_string(rx) + " x " + std::to_string(ry) + "); turn it back to " + std::to_string(rx) +
               " x " + std::to_string(ry) + " first";
    else
      *error = "resolution does not fit the camera (" + std::to_string(size.width()) + " x " +
               std::to_string(size.height()) + " pixels, the camera " + std::to_string(rx) + " x " +
               std::to_string(ry) + ")";
    return false;
  }
  // With "Image coordinates from file" the targets come from the
  // observation file beside the image; without the setting, or without a
  // file, the measurement searches the image's pixels.
  std::vector<compute::SidecarTarget> obs;
  std::string sidecar = compute::ZephSidecarPath(Narrow(file));
  std::error_code ec;
  const Row* settings = FirstRow(project, L"Project_Settings");
  const bool fromFile = settings && settings->size() > 15 && FlagOf((*settings)[15]) && fs::exists(sidecar, ec);
  if (fromFile) {
    std::string text, why;
    if (!ReadTextFile(sidecar, &text, &why) || !compute::ZephParseSidecar(text, &obs, &why)) {
      *error = sidecar + ": " + why;
      return false;
    }
  }
  // Targets from observation files may stand on one picture shared by
  // views of their own; targets searched in the pixels may not.
  std::string which;
  const int copyOf = fromFile ? 0 : ImageOfTheSameBytes(s, project, file, &which);
  if (copyOf) {
    *error = "the photograph holds the same pixels as image " + std::to_string(copyOf) + " of the project (" + which +
             "): a copy of one photograph would count its rays twice";
    return false;
  }
  std::vector<Row>& images = Rows(project, L"Project_Images");
  int number = 1;
  for (const Row& r : images) number = std::max(number, IntOf(r[0], 0) + 1);
  // An image deleted from the project's list leaves its object and the
  // project's copy of its file behind under its number. A new image takes
  // a number of its own: under that one it would be measured, shown and
  // saved from the deleted photograph's pixels, and an earlier protocol's
  // "image N" would name another photograph.
  std::set<std::string> copies;
  std::error_code listed;
  for (const auto& e : fs::directory_iterator(fs::path(ProjectFile(project)).parent_path() / "img", listed))
    if (e.path().extension() != ".tmp") copies.insert(e.path().stem().string());
  const auto imageObject = [&](int n) {
    return ProjectFolderPath(project.path) + L"/img/" + std::to_wstring(n) + L".obj";
  };
  while (FindNode(s, imageObject(number)) || copies.count(std::to_string(number))) ++number;
  std::wstring imagePath = imageObject(number);
  Object img = NewObject(imagePath, ObjectType::Image, 0);
  // Pages find an image's targets by its name, so names stay unique.
  std::wstring name = WideOf(PathOf(file).filename());
  auto taken = [&](const std::wstring& n) {
    for (const Row& r : images)
      if (CellString(r[3]) == n) return true;
    return false;
  };
  if (taken(name))
    name = WideOf(PathOf(file).stem()) + L"_" + std::to_wstring(number) + WideOf(PathOf(file).extension());
  Row& d = *FirstRow(img, L"Image_Default");
  d[0] = name;
  d[2] = BrightenTable();
  d[4] = file;
  d[5] = size.width();
  d[6] = size.height();
  d[7] = fromFile;
  int coded = 0, uncoded = 0;
  for (const auto& o : obs) {
    Rows(img, L"Image_Observations").push_back(Row{o.number, o.x, o.y, o.coded, Cell(), Cell(), Cell(), Cell()});
    (o.coded ? coded : uncoded)++;
  }
  Row r(FindPage(ObjectType::Project, 0, L"Project_Images")->columns.size());
  r[0] = number; r[1] = 0ll; r[2] = camera; r[3] = name; r[4] = coded; r[5] = uncoded;
  r[20] = L"stor:img/" + std::to_wstring(number) + L".obj";
  r[21] = file; r[22] = size.width(); r[23] = size.height();
  images.push_back(std::move(r));
  SetNode(s, imagePath, std::move(img));
  *outcome = ZEPH_ADD_ADDED;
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
      // The camera the measurement starts with, kept: the adjustment writes
      // over 5 to 18, and the catalogue's camera may change after.
      for (int k = 0; k < ZEPH_COL_PROJECT_CAMERA_START_COUNT; ++k)
        r[ZEPH_COL_PROJECT_CAMERA_START + k] = r[5 + k];
      // And which of its parameters the runs adjust, for the same reason.
      const int locks[ZEPH_PROJECT_CAMERA_PARAMETERS] = {9, 12, 14, 16, 18, 20, 22, 24, 26, 28};
      int lockBits = 0;
      for (int k = 0; k < ZEPH_PROJECT_CAMERA_PARAMETERS; ++k) lockBits |= FlagOf((*cd)[locks[k]]) ? 1 << k : 0;
      r[ZEPH_COL_PROJECT_CAMERA_LOCKS] = lockBits;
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

namespace {

// The commands that open a project on the interface: create, open, load.
int CreateProjectCommand(Iface& i, const Row& cmd, std::string* why) {
  Store& s = *i.store;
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
  std::error_code ec;
  const fs::path folder = fs::path(Narrow(dir)) / Narrow(name);
  const bool newFolder = !fs::exists(folder, ec) || fs::is_empty(folder, ec);
  std::vector<fs::path> oldPixels;
  ReplyNotes putBack(why);
  PutBackPixelFilesOfCutOffSave(folder, &putBack.text);
  if (!FolderFree(dir, name, overwrite, &oldPixels, why)) return ZEPH_E_FAILED;
  OverwrittenPixelFiles aside;
  if (!aside.SetAside(oldPixels, why)) return ZEPH_E_FAILED;
  const std::vector<Object> before = ProjectObjectCopies(s, path);
  const std::string beforeOnDisk = NotedOnDisk(s, path);
  RemoveProject(s, path);
  SetNode(s, path, std::move(p));
  // A project that cannot be saved (a full disk) leaves nothing behind: the
  // folders its save made go again when they were new, and a project it
  // was to replace stays as it was.
  if (int rc = SaveProject(s, path, why)) {
    RemoveProject(s, path);
    for (const Object& o : before) SetNode(s, o.path, o);
    if (!beforeOnDisk.empty()) s.projectsOnDisk[path] = beforeOnDisk;
    aside.PutBackOver(folder / "img", why);
    if (newFolder) RemoveProjectFiles((folder / (Narrow(name) + ".xpk")).string());
    return rc;
  }
  aside.Drop();
  s.projectDir = dir;
  SwitchTo(i, s, path);
  return ZEPH_OK;
}

int OpenProjectCommand(Iface& i, const Row& cmd, std::string* why) {
  Store& s = *i.store;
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
    std::string onDisk;
    if (!ReadProjectFile(file, &text, &onDisk, why) || !ParseObjectsFile(text, "project", &objs, why) ||
        !CheckProjectObjects(objs, &got, why))
      return ZEPH_E_NOT_FOUND;
    if (got != path) { *why = "the file holds another project"; return ZEPH_E_FAILED; }
    PutBackPixelFilesOfCutOffSave(fs::path(file).parent_path(), why); // nothing can fail after it
    LoadPixels(objs, fs::path(file).parent_path().string());
    InstallProject(s, std::move(objs), dir);
    s.projectsOnDisk[path] = onDisk;
  }
  SwitchTo(i, s, path);
  return ZEPH_OK;
}

int LoadProjectFileCommand(Iface& i, const Row& cmd, int code, std::string* why) {
  Store& s = *i.store;
  std::string text;
  std::vector<Object> objs;
  const std::string file = Narrow(CellString(cmd[cFile]));
  std::wstring path;
  std::string onDisk;
  if (!ReadProjectFile(file, &text, &onDisk, why) || !ParseObjectsFile(text, "project", &objs, why) ||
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
  const bool inPlace = code == kCmdLoadFile && WideOf(at.stem()) == name && WideOf(at.parent_path().filename()) == name;
  if (inPlace) dir = WideOf(at.parent_path().parent_path());
  std::error_code ec;
  const fs::path folder = fs::path(Narrow(dir)) / Narrow(name);
  const bool newFolder = !inPlace && !dir.empty() && (!fs::exists(folder, ec) || fs::is_empty(folder, ec));
  std::vector<fs::path> oldPixels;
  ReplyNotes putBack(why);
  if (inPlace || !dir.empty()) PutBackPixelFilesOfCutOffSave(folder, &putBack.text);
  if (!inPlace && !dir.empty() && !FolderFree(dir, name, overwrite, &oldPixels, why)) return ZEPH_E_FAILED;
  OverwrittenPixelFiles aside;
  if (!aside.SetAside(oldPixels, why)) return ZEPH_E_FAILED;
  LoadPixels(objs, fs::path(file).parent_path().string());
  const std::vector<Object> before = ProjectObjectCopies(s, path);
  const std::string beforeOnDisk = NotedOnDisk(s, path);
  RemoveProject(s, path);
  InstallProject(s, std::move(objs), dir);
  if (inPlace) s.projectsOnDisk[path] = onDisk;
  // A project that cannot be written into the project directory (a full
  // disk) is not taken in: it would be gone with the session while the call
  // said it was there. What the save wrote into a folder it found new goes
  // again, and a project it was to replace stays as it was (its pixel
  // files back in place).
  if (!inPlace && !dir.empty()) {
    if (int rc = SaveProject(s, path, why)) {
      RemoveProject(s, path);
      for (const Object& o : before) SetNode(s, o.path, o);
      if (!beforeOnDisk.empty()) s.projectsOnDisk[path] = beforeOnDisk;
      aside.PutBackOver(folder / "img", why);
      if (newFolder) RemoveProjectFiles((folder / (Narrow(name) + ".xpk")).string());
      return rc;
    }
    aside.Drop();
  }
  const std::string lost = LostPhotographs(s, path);
  if (!lost.empty()) putBack.text += (putBack.text.empty() ? "" : "; ") + lost;
  SwitchTo(i, s, path);
  return ZEPH_OK;
}

// The commands on the interface's open project.
int CloseProjectCommand(Iface& i, std::string* why) {
  Store& s = *i.store;
  if (Running(s, i.path)) { *why = "the project is being measured"; return ZEPH_E_LOCKED; }
  if (HeldByOthers(s, i.path, i.id)) { *why = "the project is held open"; return ZEPH_E_LOCKED; }
  if (int rc = SaveProject(s, i.path, why)) return rc;
  RemoveProject(s, i.path);
  return ZEPH_OK;
}

// A project that should never have been: dropped unsaved, its files gone,
// its name free again.
int DiscardProjectCommand(Iface& i, const Object& project, std::string* why) {
  Store& s = *i.store;
  if (Running(s, i.path)) { *why = "the project is being measured"; return ZEPH_E_LOCKED; }
  if (HeldByOthers(s, i.path, i.id)) { *why = "the project is held open"; return ZEPH_E_LOCKED; }
  const std::string file = ProjectFile(project);
  RemoveProject(s, i.path);
  RemoveProjectFiles(file);
  return ZEPH_OK;
}

// *outcomes: one eZEPH_AddImageOutcome a path, in their order (the whole
// command refused: each path refused).
int AddImagesCommand(Iface& i, const Object& project, const Row& cmd, std::vector<int>* outcomes, std::string* why) {
  Store& s = *i.store;
  std::vector<std::wstring> files;
  if (cmd[cPaths].Holds<std::vector<std::wstring>>()) files = cmd[cPaths].Get<std::vector<std::wstring>>();
  outcomes->assign(files.size(), ZEPH_ADD_REFUSED);
  if (Running(s, i.path)) { *why = "the project is being measured"; return ZEPH_E_LOCKED; }
  Object p = project;
  int camera = IntOf(cmd[cCamera], 0);
  int added = 0, misfits = 0;
  // Each refused file by its name and why, so the caller can say which.
  for (size_t k = 0; k < files.size(); ++k) {
    const std::wstring& f = files[k];
    std::string reason;
    if (AddImage(s, p, camera, f, &(*outcomes)[k], &reason)) ++added;
    else {
      misfits += (*outcomes)[k] == ZEPH_ADD_MISFIT;
      *why += (why->empty() ? "" : "; ") + Narrow(f) + ": " + reason;
    }
  }
  (*FirstRow(p, L"Project_Progress"))[7] = static_cast<int>(Rows(p, L"Project_Images").size());
  Publish(s, std::move(p));
  if (misfits) QueueEvent(i.store, ZEPH_EVENT_MEASURE, ZEPH_SUB_RESOLUTION_MISMATCH, i.path, misfits, {}, true);
  QueueEvent(i.store, ZEPH_EVENT_OBJECT_CHANGED, 0, i.path, 0, {ZEPH_CLASS_MODELS}, true);
  // The project's copies of the files are taken here: what a later
  // measurement reads is the file as it was added.
  std::string unsaved;
  if (int rc = SaveProject(s, i.path, &unsaved)) {
    *why += (why->empty() ? "" : "; ") + unsaved;
    return rc;
  }
  return added == static_cast<int>(files.size()) ? ZEPH_OK : ZEPH_E_FAILED;
}

int ImportFixedCommand(Iface& i, const Object& project, const Row& cmd, std::string* why) {
  Object p = project;
  if (int rc = ImportFixed(p, CellString(cmd[cFile]), IntOf(cmd[cFormat], 0), why)) return rc;
  Publish(*i.store, std::move(p));
  return ZEPH_OK;
}

// A change a host makes to a loaded project is on disk when its command
// returns: the changed objects are published and the project file written.
// A file that cannot be written takes the change back (the objects as they
// were), so what the project shows is what its file holds.
// `image`: an image object as it was and as it becomes (none when empty).
int PublishSaved(Store& s, const Object& before, Object after, std::pair<Object, Object> image, std::string* why) {
  const bool withImage = !image.second.path.empty();
  if (withImage) Publish(s, image.second);
  Publish(s, std::move(after));
  std::string unsaved;
  const int rc = SaveProject(s, before.path, &unsaved);
  if (rc == ZEPH_OK) return ZEPH_OK;
  if (withImage) Publish(s, std::move(image.first));
  Publish(s, before);
  *why = "nothing changed: " + unsaved;
  return rc;
}

// Deletes the points named, or sets them active or not.
int ChangePointsCommand(Iface& i, const Object& project, const Row& cmd, int code, std::string* why) {
  Store& s = *i.store;
  if (Running(s, i.path)) { *why = "the project is being measured"; return ZEPH_E_LOCKED; }
  std::vector<int> numbers = cmd[cNumbers].Holds<std::vector<int>>() ? cmd[cNumbers].Get<std::vector<int>>() : std::vector<int>();
  std::set<int> wanted(numbers.begin(), numbers.end());
  Object p = project;
  std::vector<Row>& pts = Rows(p, L"Project_Measured3dPnts");
  // A list naming a point the project does not hold changes nothing: the
  // host learns which numbers it got wrong, not that some of its points
  // went while the call failed.
  std::set<int> missing = wanted;
  for (const Row& r : pts) missing.erase(IntOf(r[0]));
  if (!missing.empty()) {
    *why = missing.size() == wanted.size() ? "no such point" : "no point numbered";
    if (missing.size() < wanted.size()) {
      size_t listed = 0;
      for (int n : missing) {
        if (listed++ == 10) { *why += " ..."; break; }
        *why += " " + std::to_string(n);
      }
      *why += "; nothing changed";
    }
    return ZEPH_E_NOT_FOUND;
  }
  if (code == kCmdDeletePoints) {
    // The uncoded targets of a deleted point are left without a point, as
    // the assignment leaves a target it gives none: no file or later run
    // takes them for a point the project no longer holds. A coded target
    // keeps its code.
    auto ofDeleted = [&wanted](const Row& r) {
      return r.size() > 1 && !(IntOf(r[1], 0) & measure::kPointCoded) && r[0].Holds<int>() && wanted.count(r[0].Get<int>());
    };
    const std::vector<Row>& seen = Rows(std::as_const(p), L"Project_TargetPnts");
    if (std::any_of(seen.begin(), seen.end(), ofDeleted))
      for (Row& r : Rows(p, L"Project_TargetPnts"))
        if (ofDeleted(r)) r[0] = Cell();
  }
  for (auto it = pts.begin(); it != pts.end();) {
    if (!wanted.count(IntOf((*it)[0]))) { ++it; continue; }
    if (code == kCmdDeletePoints) { it = pts.erase(it); continue; }
    long long st = Int64Of((*it)[2]);
    (*it)[2] = FlagOf(cmd[cActive]) ? (st | measure::kPointActive) : (st & ~measure::kPointActive);
    ++it;
  }
  return PublishSaved(s, project, std::move(p), {}, why);
}

int AddImagePointsCommand(Iface& i, const Object& project, const Row& cmd, std::string* why) {
  Store& s = *i.store;
  if (Running(s, i.path)) { *why = "the project is being measured"; return ZEPH_E_LOCKED; }
  int idx = IntOf(cmd[cNumber1], -1);
  std::vector<int> numbers = cmd[cNumbers].Holds<std::vector<int>>() ? cmd[cNumbers].Get<std::vector<int>>() : std::vector<int>();
  std::vector<double> xy = cmd[cPoints].Holds<std::vector<double>>() ? cmd[cPoints].Get<std::vector<double>>() : std::vector<double>();
  Object p = project;
  std::vector<Row>& images = Rows(p, L"Project_Images");
  if (idx < 0 || static_cast<size_t>(idx) >= images.size()) {
    *why = "no image " + std::to_string(idx) + " (the project has " + std::to_string(images.size()) +
           "); nothing added";
    return ZEPH_E_ARGUMENT;
  }
  if (xy.size() != numbers.size() * 2 || numbers.empty()) {
    *why = "image points need numbers and one x, y pair per number";
    return ZEPH_E_ARGUMENT;
  }
  auto img = ImageNode(s, p.path, images[idx]);
  if (!img) return ZEPH_E_NOT_FOUND;
  Object io = img->obj;
  // Each number once among the image's uncoded targets without an ellipse
  // (added by hand or from its observation file, which must hold each
  // once); those found in the pixels are labelled above them at the next
  // image measurement. Each point on the image: pixels from the centre of
  // the top-left one.
  const int width = IntOf(images[idx][22], 0), height = IntOf(images[idx][23], 0);
  std::set<int> had, given;
  for (const Row& o : Rows(std::as_const(io), L"Image_Observations"))
    if (o.size() > 6 && !FlagOf(o[3]) && o[0].Holds<int>() &&
        !(o[6].Holds<double>() && o[6].Get<double>() != measure::kUndef))
      had.insert(o[0].Get<int>());
  auto pixel = [](double v) {
    const ZephCLocale dot; // "(1,5, 2)" would read as three numbers
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", v);
    return std::string(text);
  };
  const std::string image = "image " + std::to_string(idx) + ": ";
  for (size_t k = 0; k < numbers.size(); ++k) {
    const int n = numbers[k];
    const double x = xy[2 * k], y = xy[2 * k + 1];
    if (n <= 0)
      *why = image + "point number " + std::to_string(n) + " is not above 0";
    else if (!given.insert(n).second)
      *why = image + "point number " + std::to_string(n) + " is given twice";
    else if (had.count(n))
      *why = image + "point number " + std::to_string(n) + " is an uncoded target of the image already (added before)";
    else if (width > 0 && height > 0 && !(x >= -0.5 && x <= width - 0.5 && y >= -0.5 && y <= height - 0.5))
      *why = image + "point " + std::to_string(n) + " at pixel (" + pixel(x) + ", " + pixel(y) +
             ") lies outside the image of " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
    else
      continue;
    *why += "; nothing added";
    return ZEPH_E_ARGUMENT;
  }
  for (size_t k = 0; k < numbers.size(); ++k)
    Rows(io, L"Image_Observations").push_back(Row{numbers[k], xy[2 * k], xy[2 * k + 1], false, Cell(), Cell(), Cell(), Cell()});
  images[idx][5] = IntOf(images[idx][5], 0) + static_cast<int>(numbers.size());
  return PublishSaved(s, project, std::move(p), {img->obj, std::move(io)}, why);
}

} // namespace

// *outcomes: what became of each path of an add-images row (else empty).
int RunProjectCommand(std::unique_lock<std::mutex>& lk, Iface& i, const Row& cmd, std::vector<int>* outcomes,
                      std::string* why) {
  Store& s = *i.store;
  const int code = IntOf(cmd[cCommand]);
  switch (code) {
    case kCmdCreate: return CreateProjectCommand(i, cmd, why);
    case kCmdOpen: return OpenProjectCommand(i, cmd, why);
    case kCmdLoadFile:
    case kCmdImportXpk: return LoadProjectFileCommand(i, cmd, code, why);
    default: break;
  }
  if (i.type != ObjectType::Project) { *why = "no project is open on this interface"; return ZEPH_E_COMMAND; }
  auto node = FindNode(s, i.path);
  if (!node) return ZEPH_E_NOT_FOUND;
  switch (code) {
    case kCmdMeasure: return StartMeasurement(lk, i, cmd, why);
    case kCmdClose: return CloseProjectCommand(i, why);
    case kCmdDiscard: return DiscardProjectCommand(i, node->obj, why);
    case kCmdAddImages: return AddImagesCommand(i, node->obj, cmd, outcomes, why);
    case kCmdImportFixed: return ImportFixedCommand(i, node->obj, cmd, why);
    case kCmdExportXpk: case kCmdExport3d: case kCmdExport2d: case kCmdExportImages: case kCmdExportEor:
    case kCmdExportIor:
      // Read where it stands: a copy would take the rows it reads as its own.
      return Export(s, node->obj, code, cmd, why);
    case kCmdDeletePoints: case kCmdSetPointsActive: return ChangePointsCommand(i, node->obj, cmd, code, why);
    case kCmdAddImagePoints: return AddImagePointsCommand(i, node->obj, cmd, why);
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

} // namespace project

using namespace project;


// === hooks =====================================================================================

int ExecuteCommandRow(std::unique_lock<std::mutex>& lk, Iface& i) {
  auto node = FindNode(*i.store, i.path);
  if (!node) return ZEPH_E_NOT_FOUND;
  if (i.type == ObjectType::ReferenceCreate) return ExecuteReferenceImportRow(i);
  if (i.type == ObjectType::AdapterCmd) return ExecuteAdapterCommandRow(i);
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
  std::vector<int> outcomes;
  const std::wstring ranOn = i.path;
  int rc = RunProjectCommand(lk, i, cmd, &outcomes, &why);
  // The outcome goes on the row that ran (on the interface's object before
  // a create or open moved it), in the version of that object the command
  // left: a command that published a changed project replaced the node.
  if (auto now = FindNode(*i.store, ranOn)) node = now;
  auto ran = node->obj.pages.find(kPageCommand);
  if (ran != node->obj.pages.end() && !ran->second.empty()) {
    Row& r = ran->second.back();
    if (r.size() <= cOutcomes) r.resize(cOutcomes + 1);
    r[cResult] = rc;
    r[cResultText] = WidenUtf8(why);
    r[cOutcomes] = IntOf(r[cCommand]) == kCmdAddImages ? Cell(std::move(outcomes)) : Cell();
  }
  return rc;
}

namespace {
// Commands that write files of the project elsewhere, or save it as it is:
// their rows change nothing of the project itself.
bool LeavesProjectAsItIs(int command) {
  switch (command) {
    case kCmdExportXpk: case kCmdExport3d: case kCmdExport2d: case kCmdExportImages: case kCmdExportEor:
    case kCmdExportIor: case kCmdClose:
      return true;
    default:
      return false;
  }
}
} // namespace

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
  bool changed = false;
  for (const auto& [name, rows] : edit.pages) {
    auto b = base.pages.find(name);
    // Pages the edit did not write still share their rows with the base
    // version and compare by that alone; a page it wrote is compared by its
    // rows, so a write that changed nothing leaves a page a measurement
    // changed since as it is.
    if (b != base.pages.end() && b->second == rows) continue;
    const PageSchema* schema = FindPage(edit.type, edit.kind, name);
    if (!schema) continue;
    if (name != kPageCommand || rows.empty() || !LeavesProjectAsItIs(IntOf(rows.back()[cCommand], 0))) changed = true;
    if (name == L"Project_Progress" || (i.type == ObjectType::Camera && schema->kind == PageKind::Command)) {
      // Command rows merge into row 0: what they set, row 0 now holds.
      std::vector<Row>& target = merged.pages[name];
      if (target.empty()) target.push_back(Row(schema->columns.size()));
      for (size_t r = 1; r < rows.size(); ++r) {
        const Row& cmd = rows[r];
        for (size_t c = 0; c < cmd.size() && c < target[0].size(); ++c)
          if (!cmd[c].Holds<std::monostate>()) target[0][c] = cmd[c];
        if (i.type != ObjectType::Camera) continue;
        const int imageCol = CheckImageColumn(name);
        if (cmd[0].Holds<std::wstring>() && imageCol != 0) {
          QImage grey;
          std::string why;
          if (DecodeImage(Narrow(cmd[0].Get<std::wstring>()), &grey, &why)) {
            target[0][imageCol] = GreyBuffer(grey);
            events.emplace_back(CheckArrivedSub(name), 0);
          } else {
            result = ZEPH_E_FAILED;
          }
        }
        if (cmd[9].Holds<bool>() && cmd[9].Get<bool>()) {
          target[0][imageCol] = TestPattern();
          events.emplace_back(CheckArrivedSub(name), 0);
        }
        if (cmd[8].Holds<bool>() && cmd[8].Get<bool>()) {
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
  // A commit that changed nothing of the project (a page written back as it
  // was, the row of an export or a close) leaves its change time as it was:
  // a project saved and loaded again exports the same file.
  if (i.type == ObjectType::Project && changed)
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
  if (!DecodeImageBytes(bytes, "(memory)", &grey, error, false)) return false;
  *width = grey.width();
  *height = grey.height();
  return true;
}

} // namespace kernel
} // namespace zeph