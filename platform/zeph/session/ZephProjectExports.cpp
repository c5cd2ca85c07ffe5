// Fixed reference points and the exports of a project (project archive,
// 3D and 2D points, images, orientations) for the kernel stand-in.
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
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <thread>
#include <mutex>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <unordered_map>
#include <variant>

#include "store/ZephConfig.h"
#include "exchange/ZephExchange.h"
#include "store/ZephFileIO.h"
#include "session/ZephKernelInternal.h"
#include "compute/ZephMeasureSteps.h"
#include "store/ZephSidecar.h"
#include "session/ZephProjectInternal.h"

namespace zeph {
namespace kernel {
namespace project {

namespace fs = std::filesystem;

// --- fixed reference points --------------------------------------------------------------

// A file that gives no point (an empty export, comments alone) is refused
// like a malformed one: taken, it would drop the points imported before.
// The reason names the file, as a read failure does.
int ImportFixed(Object& p, const std::wstring& file, int format, std::string* error) {
  std::string text;
  std::vector<PointRecord> pts;
  if (!ReadTextFile(Narrow(file), &text, error)) return ZEPH_E_FAILED;
  const bool parsed = ParsePointsFile(text, format, &pts, error);
  if (parsed && pts.empty()) *error = "the file holds no point";
  if (!parsed || pts.empty()) {
    *error = Narrow(file) + ": " + *error;
    return ZEPH_E_FAILED;
  }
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

namespace {

// The rows of a measurement's target list by image name, for the version of
// the list they were read from: a host that exports every image's points in
// turn reads the whole list once, not once an image (a million rows in a
// large measurement). An index is kept for each of the last few lists read,
// so that a host exporting from several loaded measurements in turn does not
// rebuild one on every call; an index's identity expires with its rows, so a
// changed or closed project is never answered from it, and expired ones are
// dropped at the next lookup.
struct sTargetRowsByImage {
  std::weak_ptr<const void> rows;
  std::unordered_map<std::wstring, std::vector<size_t>> byImage;
};

constexpr size_t kKeptTargetIndexes = 4;
std::mutex gTargetRowsLock;
std::vector<sTargetRowsByImage> gTargetRows; // the last used at the back

bool SameRows(const std::weak_ptr<const void>& a, const std::weak_ptr<const void>& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

// Indices of the project's target rows that belong to the image `name`, in
// the list's order.
std::vector<size_t> TargetRowsOfImage(const Object& p, const std::wstring& name) {
  static const Page none;
  const auto page = p.pages.find(L"Project_TargetPnts");
  const Page& targets = page == p.pages.end() ? none : page->second;
  const std::weak_ptr<const void> identity = targets.Identity();
  std::lock_guard<std::mutex> guard(gTargetRowsLock);
  gTargetRows.erase(std::remove_if(gTargetRows.begin(), gTargetRows.end(),
                                   [](const sTargetRowsByImage& t) { return t.rows.expired(); }),
                    gTargetRows.end());
  auto kept = std::find_if(gTargetRows.begin(), gTargetRows.end(),
                           [&](const sTargetRowsByImage& t) { return SameRows(t.rows, identity); });
  if (kept != gTargetRows.end()) {
    std::rotate(kept, kept + 1, gTargetRows.end());
  } else {
    if (gTargetRows.size() >= kKeptTargetIndexes) gTargetRows.erase(gTargetRows.begin());
    sTargetRowsByImage index;
    index.rows = identity;
    const std::vector<Row>& rows = targets.Rows();
    for (size_t k = 0; k < rows.size(); ++k)
      if (const auto* image = rows[k][2].GetIf<std::wstring>()) index.byImage[*image].push_back(k);
    gTargetRows.push_back(std::move(index));
  }
  const auto& byImage = gTargetRows.back().byImage;
  const auto it = byImage.find(name);
  return it == byImage.end() ? std::vector<size_t>() : it->second;
}

// The targets an image's own object holds (Image_Observations: number, x,
// y, coded, ...), as the 2D export writes them for an image that has no
// rows on Project_TargetPnts.
void ImageTargetsUnoriented(Store& s, const Object& p, const Row& image, std::vector<compute::SidecarTarget>* coded,
                            std::vector<compute::SidecarTarget>* free, int* highest) {
  auto node = ImageNode(s, p.path, image);
  if (!node) return;
  for (const Row& r : Rows(std::as_const(node->obj), L"Image_Observations")) {
    if (r.size() < 4) continue;
    compute::SidecarTarget o;
    o.number = IntOf(r[0], ZEPH_UNDEFINED_INT); o.x = DoubleOf(r[1]); o.y = DoubleOf(r[2]);
    o.coded = FlagOf(r[3]);
    if (o.coded && o.number != ZEPH_UNDEFINED_INT && o.number >= 0) {
      *highest = std::max(*highest, o.number);
      coded->push_back(o);
    } else {
      free->push_back(o);
    }
  }
}

// The pixels of one of the project's images (a row of Project_Images) as
// an image; false with the reason when they cannot be read.
bool ExportedImage(Store& s, const Object& p, const Row& r, QImage* img, std::string* why) {
  auto node = ImageNode(s, p.path, r);
  const Row* d = node ? FirstRow(node->obj, L"Image_Default") : nullptr;
  if (!d) {
    *why = "the project holds no such image";
    return false;
  }
  Cell pixels = (*d)[1];
  if (!pixels.Holds<std::vector<unsigned char>>() && !ImagePixels(s, node->obj, &pixels, why)) return false;
  // A copy: the buffer image reads the cell's bytes, which go with it.
  *img = BufferImage(pixels).copy();
  if (img->isNull()) *why = "its pixels are not an image";
  return !img->isNull();
}

// Every image of the project as a PNG in the folder, or none: an image that
// cannot be read or a target that cannot be written fails the export with
// its name and why, and the files written before it are taken back (each
// is written first as a temporary file of a name no user's file can have,
// so that an earlier export's files and the user's own stay as they were).
// A folder the export made is taken back too when it fails. A picture is
// named as its image without the extension; images whose names differ only
// there ("a.jpg", "a.png") would write one file, so each after the first
// takes its number too ("a_7.png").
int ExportImagesInto(Store& s, const Object& p, const std::string& folder, std::string* error) {
  std::error_code ec;
  // The folders create_directories makes, deepest first.
  std::vector<fs::path> made;
  for (fs::path f = fs::path(folder).lexically_normal(); !f.empty() && !fs::exists(fs::symlink_status(f, ec));
       f = f.parent_path()) {
    if (f.filename().empty()) f = f.parent_path();
    made.push_back(f);
    if (f == f.parent_path()) break;
  }
  fs::create_directories(folder, ec);
  std::vector<std::pair<std::string, std::string>> written;  // under its temporary name, its name
  const auto takeBack = [&written, &made] {
    std::error_code ignored;
    for (const auto& w : written) fs::remove(w.first, ignored);
    // Only while empty: a file someone put there meanwhile stays.
    for (const fs::path& f : made) fs::remove(f, ignored);
  };
  if (!fs::is_directory(folder, ec)) {
    takeBack();
    *error = "not a folder: " + folder;
    return ZEPH_E_ARGUMENT;
  }
  std::vector<std::string> outs;
  std::set<std::string> taken;
  for (const Row& r : Rows(p, L"Project_Images")) {
    const std::string stem = fs::path(Narrow(CellString(r[3]))).stem().string();
    std::string out = folder + "/" + stem + ".png";
    while (!taken.insert(out).second)
      out = out.substr(0, out.size() - 4) + "_" + std::to_string(IntOf(r[0], 0)) + ".png";
    outs.push_back(out);
  }
  // Every target is checked before any is written: one that is a folder, a
  // link, a FIFO, a device or read-only would fail its rename after the
  // files before it had replaced an earlier export's.
  for (const std::string& out : outs)
    if (!fileio::CheckTarget(out, error)) {
      takeBack();
      *error += ": no image exported";
      return ZEPH_E_ARGUMENT;
    }
  size_t k = 0;
  for (const Row& r : Rows(p, L"Project_Images")) {
    const std::string name = Narrow(CellString(r[3]));
    const std::string& out = outs[k++];
    QImage img;
    std::string why;
    if (!ExportedImage(s, p, r, &img, &why)) {
      takeBack();
      *error = "image " + name + " cannot be read (" + why + "): no image exported";
      return ZEPH_E_FAILED;
    }
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !img.save(&buffer, "PNG")) {
      takeBack();
      *error = "cannot encode " + out + ": no image exported";
      return ZEPH_E_FAILED;
    }
    std::string tmp;
    if (!fileio::WriteTemporaryBeside(out, png.constData(), static_cast<size_t>(png.size()), &tmp, error)) {
      takeBack();
      *error += ": no image exported";
      return ZEPH_E_FAILED;
    }
    written.emplace_back(tmp, out);
  }
  // The pictures go in together or not at all: each earlier picture is
  // moved aside before its successor takes its name, and a picture that
  // cannot go in puts every earlier one back and takes the new ones out.
  std::vector<std::string> aside(written.size());
  std::string asideFolder;
  for (size_t i = 0; i < written.size(); ++i) {
    const std::string& out = written[i].second;
    std::string why;
    struct stat st;
    if (::lstat(out.c_str(), &st) == 0 && !fileio::MoveAside(out, &asideFolder, &aside[i], &why)) {
      // MoveAside names the picture.
    } else if (standin::FailureInjected(("imagerename:" + fs::path(out).filename().string()).c_str())) {
      why = "cannot write " + out + ": " + std::make_error_code(std::errc::io_error).message();
    } else if (::rename(written[i].first.c_str(), out.c_str()) != 0) {
      why = "cannot write " + out + ": " + std::strerror(errno);
    } else {
      continue;
    }
    std::string kept;
    // The new pictures that went in go, then the earlier ones come back,
    // never over a file that took the name meanwhile.
    for (size_t j = i + 1; j-- > 0;) {
      std::error_code ignored;
      if (j < i) fs::remove(written[j].second, ignored);
      if (std::string taken; !aside[j].empty() && !fileio::PutBackMovedAside(aside[j], written[j].second, &taken))
        kept += "; the earlier " + written[j].second + " is kept as " + aside[j] + " (" + taken + ")";
    }
    takeBack();
    if (!asideFolder.empty()) ::rmdir(asideFolder.c_str()); // only once empty
    *error = why + ": no image exported" + kept;
    return ZEPH_E_FAILED;
  }
  std::error_code ignored;
  for (const std::string& a : aside)
    if (!a.empty()) fs::remove(a, ignored);
  if (!asideFolder.empty()) ::rmdir(asideFolder.c_str());
  // The renames must reach the disk too.
  const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return ZEPH_OK;
}

// An earlier export into the folder that was cut off (the process killed
// while the pictures went in) left the earlier pictures it had set aside:
// they go back first, or stay where they are where a newer picture has
// their name, said in the reply (which the export answers also when it
// succeeds).
int ExportImages(Store& s, const Object& p, const std::string& folder, std::string* error) {
  std::vector<std::string> notes;
  fileio::PutBackSetAside(folder, &notes);
  const int rc = ExportImagesInto(s, p, folder, error);
  for (const std::string& note : notes) *error += (error->empty() ? "" : "; ") + note;
  return rc;
}

} // namespace


int Export(Store& s, const Object& p, int cmd, const Row& row, std::string* error) {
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
      if (!d || (*d)[1].Holds<std::vector<unsigned char>>()) continue;
      // A lost photograph is not written as an image without pixels.
      std::string why;
      if (!ImagePixels(s, *o, &pixels, &why)) {
        *error = "image " + Narrow(CellString((*d)[4])) + " cannot be read (" + why + "): nothing written";
        return ZEPH_E_FAILED;
      }
      withPixels.push_back(*o);
      (*FirstRow(withPixels.back(), L"Image_Default"))[1] = std::move(pixels);
      o = &withPixels.back();
    }
    // Written as it is made (never held whole); what could not be imported
    // again is not written.
    return WriteObjectsTextFile(file, objs, "project", error) ? ZEPH_OK : ZEPH_E_FAILED;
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
    const std::vector<Row>& images = Rows(p, L"Project_Images");
    if (idx < 0 || static_cast<size_t>(idx) >= images.size()) { *error = "no such image"; return ZEPH_E_ARGUMENT; }
    const std::wstring name = CellString(images[idx][3]);
    std::vector<compute::SidecarTarget> obs, unassigned;
    int highest = 0;
    const std::vector<Row>& targets = Rows(p, L"Project_TargetPnts");
    const std::vector<size_t> ofImage = TargetRowsOfImage(p, name);
    obs.reserve(ofImage.size());
    for (size_t k : ofImage) {
      const Row& r = targets[k];
      compute::SidecarTarget o;
      o.number = IntOf(r[0], ZEPH_UNDEFINED_INT); o.x = DoubleOf(r[3]); o.y = DoubleOf(r[4]);
      o.coded = (IntOf(r[1], 0) & measure::kPointCoded) != 0;
      if (o.number == ZEPH_UNDEFINED_INT || o.number < 0) {
        unassigned.push_back(o);
        continue;
      }
      highest = std::max(highest, o.number);
      obs.push_back(o);
    }
    // An image measured and never oriented (a run of the measuring stage
    // alone) has its targets on its own object only: coded ones by their
    // code, the uncoded ones without a point.
    if (ofImage.empty()) ImageTargetsUnoriented(s, p, images[idx], &obs, &unassigned, &highest);
    if (obs.empty() && unassigned.empty()) { *error = "no target in the image"; return ZEPH_E_ARGUMENT; }
    // Uncoded targets without a point get labels above every point number of
    // the measurement (not only of this image: a host joining the images'
    // files by number must never pair a label with a point seen elsewhere),
    // after a comment that says what they are.
    if (!unassigned.empty())
      for (const Row& r : Rows(p, L"Project_Measured3dPnts")) highest = std::max(highest, IntOf(r[0], 0));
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
    // As every export: nothing to write gives no file.
    if (poses.empty()) { *error = "no oriented image"; return ZEPH_E_ARGUMENT; }
    return WriteTextFile(file, WriteEorFile(poses), error) ? ZEPH_OK : ZEPH_E_FAILED;
  }
  if (cmd == kCmdExportIor) {
    int idx = IntOf(row[cNumber1], 0);
    // Before an adjustment found a result (none ran, or it failed) the
    // project's cameras hold their start values: a file of them would pass
    // for a calibration.
    if (Rows(p, L"Project_Measured3dPnts").empty()) {
      *error = "no adjusted camera: the measurement holds no adjustment result (its cameras hold their start values)";
      return ZEPH_E_ARGUMENT;
    }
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
  if (cmd == kCmdExportImages) return ExportImages(s, p, file, error);
  return ZEPH_E_UNSUPPORTED;
}


} // namespace project
} // namespace kernel
} // namespace zeph
