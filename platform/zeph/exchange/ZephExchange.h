// Exchange files of the kernel: cameras (*.ior), object points (*.obc,
// *.txt, *.ocn), scale bars (*.scale, *.aob), 6-DoF poses (*.eor), and whole
// objects (components and templates *.component, old templates *.datx/*.dat,
// projects *.xpk). The target observations of an image (*.zobs) have their
// own reader and writer in ZephSidecar.h.
// Layouts: README.md. Readers are strict: any malformed line refuses the
// whole file with a reason naming the line; writers produce text that the
// readers read back to the same values.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ZEPH_Codes.h"
#include "store/ZephDatabase.h"

namespace zeph {
namespace standin {

// Files larger than this are refused before they are read. The project
// file of a measurement of 90 images and 10,000 points takes about 280 MiB.
constexpr size_t kMaxExchangeFile = size_t(1) << 30;

enum PointFormat { kFormatOBC = 0, kFormatOCN = 1, kFormatQLF = 2 };

struct PointRecord {
  int number = 0;
  std::wstring name;
  double x = 0, y = 0, z = 0;
  double sx = ZEPH_UNDEFINED_DOUBLE, sy = ZEPH_UNDEFINED_DOUBLE, sz = ZEPH_UNDEFINED_DOUBLE;
};
bool ParsePointsFile(const std::string& text, int format, std::vector<PointRecord>* points, std::string* error);
std::string WritePointsFile(const std::vector<PointRecord>& points, int format);

struct ScaleRecord {
  std::wstring name;
  int point1 = 0, point2 = 0;
  double distance = 0;
  bool nearby = false;
};
bool ParseScaleFile(const std::string& text, std::vector<ScaleRecord>* scales, std::string* error);
std::string WriteScaleFile(const std::vector<ScaleRecord>& scales);

struct PoseRecord {
  int number = 0;
  std::wstring name;
  double x = 0, y = 0, z = 0, omega = 0, phi = 0, kappa = 0;
};
bool ParseEorFile(const std::string& text, std::vector<PoseRecord>* poses, std::string* error);
std::string WriteEorFile(const std::vector<PoseRecord>& poses);

// A camera: the Camera_Default row (created and modified times are not
// carried). The row is replaced only on success.
bool ParseIorFile(const std::string& text, Row* camera, std::string* error);
std::string WriteIorFile(const Row& camera);

// Whole objects with their pages, checked against the page schemas. `kind`
// is the file's kind word ("component", "template", "project").
bool ParseObjectsFile(const std::string& text, const std::string& kind, std::vector<Object>* objects,
                      std::string* error);
std::string WriteObjectsFile(const std::vector<const Object*>& objects, const std::string& kind);
// The same file written to path (replaced atomically) as it is made, so a
// large project is never held whole as text. A file larger than the kernel
// reads back, or with more image bytes, is refused and the old file kept.
bool WriteObjectsTextFile(const std::string& path, const std::vector<const Object*>& objects, const std::string& kind,
                          std::string* error);
// Whether a file of these objects, written as textSize bytes, reads back
// (size and unpacked images within the readers' limits); else the reason.
bool ObjectsFileReadable(const std::vector<const Object*>& objects, size_t textSize, std::string* why);

// File helpers: a size-checked read, and a write through a temporary file
// renamed into place.
bool ReadTextFile(const std::string& path, std::string* text, std::string* error);
bool WriteTextFile(const std::string& path, const std::string& text, std::string* error);

// UTF-8 <-> wide strings; the decoder refuses malformed sequences.
bool Utf8ToWide(std::string_view in, std::wstring* out);
std::string WideToUtf8(const std::wstring& in);

} // namespace standin
} // namespace zeph
