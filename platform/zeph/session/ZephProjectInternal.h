// What the project commands, the measurement worker and the exports of the
// kernel stand-in share: command codes, column numbers and cell helpers.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

#include <QImage>

#include "store/ZephConfig.h"
#include "exchange/ZephExchange.h"
#include "session/ZephKernelInternal.h"

namespace zeph {
namespace kernel {
namespace project {

using namespace standin;


// Project_Command codes (ZEPH_Codes.h).
enum ProjectCommand {
  kCmdCreate = ZEPH_PROJECT_CREATE, kCmdMeasure = ZEPH_PROJECT_MEASURE, kCmdAddImages = ZEPH_PROJECT_ADD_IMAGES,
  kCmdOpen = ZEPH_PROJECT_OPEN, kCmdImportFixed = ZEPH_PROJECT_IMPORT_FIXED_REFERENCE, kCmdClose = ZEPH_PROJECT_CLOSE,
  kCmdLoadFile = ZEPH_PROJECT_LOAD_FILE, kCmdImportXpk = ZEPH_PROJECT_IMPORT_XPK, kCmdExportXpk = ZEPH_PROJECT_EXPORT_XPK,
  kCmdExport3d = ZEPH_PROJECT_EXPORT_3D_POINTS, kCmdExport2d = ZEPH_PROJECT_EXPORT_2D_POINTS,
  kCmdExportImages = ZEPH_PROJECT_EXPORT_IMAGES, kCmdExportEor = ZEPH_PROJECT_EXPORT_EOR,
  kCmdExportIor = ZEPH_PROJECT_EXPORT_IOR, kCmdAddImagePoints = ZEPH_PROJECT_ADD_IMAGE_POINTS,
  kCmdDeletePoints = ZEPH_PROJECT_DELETE_POINTS, kCmdSetPointsActive = ZEPH_PROJECT_SET_POINTS_ACTIVE,
  kCmdDiscard = ZEPH_PROJECT_DISCARD,
};

// Project_Command columns.
enum { cName = 0, cTemplate = 1, cCommand = 2, cCamera = 5, cPaths = 6, cAdditional = 7, cBundle = 8,
       cMeasure = 9, cRemeasure = 10, cOrient = 11, cReorient = 12, cKeepAssign = 13, cAssign = 14,
       cDirectory = 21, cOverwrite = 23, cAdapters = 24, cSort = 25, cFile = 26, cFormat = 27, cNumber1 = 28,
       cNumber2 = 29, cNumbers = 30, cActive = 31, cResult = 32, cResultText = 33, cPoints = 34,
       cOutcomes = 35 };

inline constexpr const wchar_t* kPageCommand = L"Project_Command";

// Image files larger than this are not decoded.
constexpr size_t kMaxImageFile = 1u << 30;

inline int IntOf(const Cell& c, int def = ZEPH_UNDEFINED_INT) { return c.Holds<int>() ? c.Get<int>() : def; }
inline double DoubleOf(const Cell& c) { return c.Holds<double>() ? c.Get<double>() : ZEPH_UNDEFINED_DOUBLE; }
inline bool FlagOf(const Cell& c) { return c.Holds<bool>() && c.Get<bool>(); }
inline long long Int64Of(const Cell& c) { return c.Holds<long long>() ? c.Get<long long>() : 0; }
inline std::string Narrow(const std::wstring& w) { return WideToUtf8(w); }

// Paths are UTF-8 bytes on this system: a std::filesystem::path is never
// built from a wide string nor read back as one, both of which go through
// the global C++ locale and throw on names outside ASCII.
inline std::filesystem::path PathOf(const std::wstring& w) { return std::filesystem::path(Narrow(w)); }
inline std::wstring WideOf(const std::filesystem::path& p) { return WidenUtf8(p.string()); }

// A project name becomes a folder and a file name: no separators, no
// control characters, no "." or "..", nothing a shell or path would read;
// at most 200 bytes in UTF-8, so "<name>.xpk" fits a file name anywhere.
inline bool SafeName(const std::wstring& n) {
  if (n.empty() || n.size() > 200 || n == L"." || n == L".." || WideToUtf8(n).size() > 200) return false;
  for (wchar_t c : n)
    if (c < 0x20 || c == 0x7F || c == L'/' || c == L'\\' || c == L':' || c == L'*' || c == L'?' || c == L'"' ||
        c == L'<' || c == L'>' || c == L'|')
      return false;
  return n.front() != L' ' && n.back() != L' ' && n.back() != L'.';
}

inline std::wstring ProjectPath(const std::wstring& name) { return L"/projects/" + name + L"/project.obj"; }
inline std::wstring ProjectFolderPath(const std::wstring& projectPath) {
  return projectPath.substr(0, projectPath.rfind(L'/'));
}
inline std::wstring NameOfProjectPath(const std::wstring& p) {
  std::wstring f = ProjectFolderPath(p);
  return f.substr(f.rfind(L'/') + 1);
}

inline Row* FirstRow(Object& o, const wchar_t* page) {
  auto it = o.pages.find(page);
  return it == o.pages.end() || it->second.empty() ? nullptr : &it->second[0];
}
inline const Row* FirstRow(const Object& o, const wchar_t* page) {
  auto it = o.pages.find(page);
  return it == o.pages.end() || it->second.empty() ? nullptr : &it->second[0];
}
inline std::vector<Row>& Rows(Object& o, const wchar_t* page) { return o.pages[page]; }
inline const std::vector<Row>& Rows(const Object& o, const wchar_t* page) {
  static const std::vector<Row> none;
  auto it = o.pages.find(page);
  return it == o.pages.end() ? none : it->second.Rows();
}

inline std::shared_ptr<Node> FindNode(Store& s, const std::wstring& path) {
  auto it = s.objects.find(path);
  return it == s.objects.end() ? nullptr : it->second;
}
// The image object a row of Project_Images names: column 20 holds
// "stor:<path in the project's folder>".
inline std::shared_ptr<Node> ImageNode(Store& s, const std::wstring& projectPath, const Row& image) {
  const std::wstring stor = CellString(image[20]);
  return FindNode(s, ProjectFolderPath(projectPath) + L"/" + stor.substr(stor.find(L':') + 1));
}

// Project files and images (ZephProject.cpp).
std::string ProjectFile(const Object& project);
std::vector<const Object*> ProjectObjects(Store& s, const std::wstring& projectPath);
int SaveProject(Store& s, const std::wstring& projectPath, std::string* error);
// The project's own copy of an image object's file, beside the project
// file; empty when the project holds none (it has not been saved).
std::string OwnImageFile(Store& s, const std::wstring& imagePath);
// The file a run reads an image object's pixels from: the project's copy,
// or, where that went missing, the file the image was added from while it
// is still the file the copy was made of (its size and CRC-32 as recorded),
// as the project's next save takes it again. Empty, with why, when there is
// none.
std::string ImageFileToRead(Store& s, const std::wstring& imagePath, std::string* why);
void Publish(Store& s, Object o);
// Empty when `stop` is set before it is done.
std::vector<unsigned char> ThumbnailOfImage(const QImage& grey, const std::atomic<bool>* stop = nullptr);
// Image files (ZephImageFile.cpp). Grey pixels of an image file: 8-bit, or
// 16-bit when asked to keep them and the file holds 16-bit grey. With an
// expected size, a file of another size is refused before it is decoded; a
// decoder's warning about the pixels refuses it too. Once `stop` is set, a
// decode under way ends at its next read of the file (Qt's formats) or its
// next band of rows (TIFF), and fails with "stopped". 16-bit grey whose
// samples have fewer significant bits (12-bit sensors write theirs
// low-aligned) is stretched to the full 16 bits, as the file's own word
// (TIFF MaxSampleValue or SMaxSampleValue, PNG sBIT) or else the samples
// themselves (none above 4095: 12 bits) give the depth; *depthNote then
// says which depth was taken and why, for the image's log. *fileNote says
// what of the file was left unread for the image's log: the further images
// of a multi-page TIFF (its first is the photograph; a TIFF whose first is
// marked reduced, or smaller than a later one, is refused as a preview), a
// decoder's warnings about the header of a file that reads.
bool DecodeImage(const std::string& file, QImage* grey, std::string* error, bool keepSixteenBits = false,
                 const QSize& expected = QSize(), const std::atomic<bool>* stop = nullptr,
                 std::string* depthNote = nullptr, std::string* fileNote = nullptr);
// Asked by a decode under way whether to end it: with the rows decoded so
// far where the decoder tells (TIFF, every band of rows), else -1 (Qt's
// readers, at every read).
using ImageDecodeStop = std::function<bool(int rowsRead)>;
bool DecodeImageBytes(const std::string& bytes, const std::string& file, QImage* grey, std::string* error,
                      bool keepSixteenBits = false, const QSize& expected = QSize(),
                      const ImageDecodeStop& stop = nullptr, std::string* depthNote = nullptr,
                      std::string* fileNote = nullptr);
// The size of an image from its header; refused when it is not a regular
// file, does not read or is too large.
bool ImageSize(const std::string& file, QSize* size, std::string* error);
QImage BufferImage(const Cell& c);
bool WritePng(const QImage& img, const std::string& file, std::string* error);

// Measurement worker (ZephMeasureWorker.cpp).
bool Running(const Store& s, const std::wstring& path);
int StartMeasurement(std::unique_lock<std::mutex>& lk, Iface& i, const Row& cmd, std::string* why);

// Fixed reference points and exports (ZephProjectExports.cpp).
int ImportFixed(Object& p, const std::wstring& file, int format, std::string* error);
int RunFixedCommand(Object& p, int command);
int Export(Store& s, const Object& p, int cmd, const Row& row, std::string* error);

} // namespace project
} // namespace kernel
} // namespace zeph
