// Image files of projects: their size from the header, and their grey
// pixels. TIFF goes through libtiff (Qt's runtime has no reader for it),
// everything else through Qt's image readers. A decoder's warning is a
// failure too: a JPEG cut short decodes "whole" with grey filled in, and its
// only sign is the decoder's warning.
#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QIODevice>
#include <QImage>
#include <QImageReader>
#include <QString>
#include <QtGlobal>

#include <libdeflate.h>
#include <tiffio.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "store/ZephFileIO.h"
#include "session/ZephProjectInternal.h"

namespace zeph {
namespace kernel {
namespace project {

namespace {

constexpr long long kMaxImagePixels = 1ll << 28;

// --- Qt's decoders: their warnings, caught on the decoding thread -------------------

thread_local std::vector<std::string>* tImageFileWarnings = nullptr;
std::atomic<QtMessageHandler> gImageFileNextHandler{nullptr};

void ImageFileMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
  if (tImageFileWarnings && type != QtDebugMsg && type != QtInfoMsg) {
    tImageFileWarnings->push_back(text.toStdString());
    return;
  }
  if (QtMessageHandler next = gImageFileNextHandler.load()) next(type, context, text);
  else std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
}

// When the library this code is in is unloaded (and at the process's end),
// Qt must call nothing of it: the handler it replaced goes back on top. A
// handler installed after this one stays on top, as its owner left it: one
// cannot be taken from the middle of the chain (and a handler that still
// hands messages to this one after the unload calls code that is gone).
void ImageFileHandlerOff() {
  const QtMessageHandler top = qInstallMessageHandler(gImageFileNextHandler.load());
  if (top != &ImageFileMessage) qInstallMessageHandler(top);
}

// Catches what Qt's decoders say on this thread while it lives. The handler
// is installed once and hands every other message on.
class cImageFileWarnings {
public:
  cImageFileWarnings() {
    static std::once_flag once;
    std::call_once(once, [] {
      gImageFileNextHandler = qInstallMessageHandler(&ImageFileMessage);
      // Registered at the installation, so that the library's handlers come
      // off at its unload in the reverse order they went on: each one on
      // top then, putting back the one under it.
      std::atexit(&ImageFileHandlerOff);
    });
    outer_ = tImageFileWarnings;
    tImageFileWarnings = &text_;
  }
  // A record within another (a header read that decodes the image) hands
  // the thread back to the outer one.
  ~cImageFileWarnings() { tImageFileWarnings = outer_; }
  cImageFileWarnings(const cImageFileWarnings&) = delete;
  cImageFileWarnings& operator=(const cImageFileWarnings&) = delete;
  const std::vector<std::string>& Warnings() const { return text_; }

private:
  std::vector<std::string> text_;
  std::vector<std::string>* outer_ = nullptr;
};

// Warnings that leave the pixels whole, which many cameras' files draw:
// what libpng says of chunks beside the pixels (colour profiles, text,
// resolution), and libjpeg's note on scan parameters that some encoders
// write loosely.
bool AboutMetadata(const std::string& warning) {
  for (const char* chunk : {"iCCP", "sRGB", "cHRM", "gAMA", "tEXt", "zTXt", "iTXt", "pHYs", "tIME", "bKGD", "eXIf", "profile",
                            "Invalid SOS parameters for sequential JPEG"})
    if (warning.find(chunk) != std::string::npos) return true;
  return false;
}

std::string SizeText(const QSize& s) { return std::to_string(s.width()) + " x " + std::to_string(s.height()); }

// The size a header gives must be one that can be decoded, and the one
// recorded when the image was added.
bool SizeAllowed(const QSize& size, const QSize& expected, std::string* error) {
  if (size.width() <= 0 || size.height() <= 0 || static_cast<long long>(size.width()) * size.height() > kMaxImagePixels) {
    *error = "image too large";
    return false;
  }
  if (expected.isValid() && size != expected) {
    *error = "the image is " + SizeText(size) + " pixels, not the " + SizeText(expected) + " it had when it was added";
    return false;
  }
  return true;
}

// Pixels in memory of their own, given back to the system the moment the
// image is dropped: the allocator would keep a freed block of this size for
// its next use, and each reader thread in turn would hold one more image's
// worth. A null image where the size or format is not one to map.
void UnmapPixels(void* info) {
  const auto* block = static_cast<const std::pair<void*, size_t>*>(info);
  ::munmap(block->first, block->second);
  delete block;
}

QImage MappedImage(const QSize& size, QImage::Format format) {
  if (format <= QImage::Format_Invalid || format >= QImage::NImageFormats || size.width() <= 0 || size.height() <= 0)
    return QImage();
  const int depth = QImage::toPixelFormat(format).bitsPerPixel();
  if (depth <= 0) return QImage();
  const long long line = (static_cast<long long>(size.width()) * depth + 31) / 32 * 4;
  const long long bytes = line * size.height();
  if (line > 0x7fffffff || bytes <= 0 || bytes > kMaxImagePixels * 8) return QImage();
  void* data = ::mmap(nullptr, static_cast<size_t>(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (data == MAP_FAILED) return QImage();
  auto* block = new std::pair<void*, size_t>(data, static_cast<size_t>(bytes));
  return QImage(static_cast<uchar*>(data), size.width(), size.height(), static_cast<int>(line), format, &UnmapPixels,
                block);
}

// --- sample depth -------------------------------------------------------------------

// 16-bit grey none of whose samples reaches this holds 12-bit data, as
// machine-vision and many industrial cameras write it (low-aligned), not a
// photograph four stops under: read as it lies, the search would find its
// brightest dots at a sixteenth of their level.
constexpr unsigned kTwelveBitSamples = 4096;

// The largest of the first `colour` of each `samples` 16-bit samples in a
// row: an alpha sample beside the colour, mostly all opaque, says nothing of
// the depth the colour was taken at.
unsigned LargestColourSample(const quint16* row, int count, int samples, int colour) {
  unsigned largest = 0;
  for (int x = 0; x + samples <= count; x += samples)
    for (int k = 0; k < colour; ++k) largest = std::max<unsigned>(largest, row[x + k]);
  return largest;
}

// 16-bit samples a row of a grey or a 16-bit RGBA image.
int SampleUnits(const QImage& img) { return img.format() == QImage::Format_Grayscale16 ? img.width() : img.width() * 4; }

unsigned LargestSample(const QImage& img, int samples, int colour) {
  unsigned largest = 0;
  for (int y = 0; y < img.height(); ++y)
    largest = std::max(largest, LargestColourSample(reinterpret_cast<const quint16*>(img.constScanLine(y)),
                                                    SampleUnits(img), samples, colour));
  return largest;
}

int SignificantBitsOf(unsigned long long largest) {
  int bits = 0;
  for (; largest; largest >>= 1) ++bits;
  return bits;
}

// Each sample of `bits` significant bits to the nearest of the full 16
// bits' levels, its brightest level to 65535 (and so an alpha of the same
// depth; a full 16-bit alpha stays opaque). `units` 16-bit samples a row.
void StretchSamples(QImage* img, int units, int bits) {
  const unsigned top = (1u << bits) - 1;
  std::vector<quint16> level(top + 1);
  for (unsigned v = 0; v <= top; ++v) level[v] = static_cast<quint16>((v * 65535u + top / 2) / top);
  for (int y = 0; y < img->height(); ++y) {
    auto* row = reinterpret_cast<quint16*>(img->scanLine(y));
    for (int x = 0; x < units; ++x) row[x] = row[x] <= top ? level[row[x]] : quint16(65535);
  }
}

// 16-bit samples read at their real depth: the one the file states
// (`statedBits`, 0 when it states none, in the words of `stated`) when its
// samples keep to it, else 12 bits when none reaches 4096; every other image
// as it lies. Grey of one sample, samples side by side (`samples` to a
// pixel, the first `colour` of them colour, as a grey image that many times
// as wide gives them), or 16-bit RGBA. The depth taken, when below 16 bits,
// goes into *note; true when the samples were so stretched.
bool TakeSampleDepth(QImage* img, int statedBits, const std::string& stated, std::string* note, int samples = 1,
                     int colour = 1) {
  if (img->format() == QImage::Format_RGBX64 || img->format() == QImage::Format_RGBA64) {
    samples = 4;
    colour = 3;
  } else if (img->format() != QImage::Format_Grayscale16) {
    return false;
  }
  if (statedBits >= 16) return false; // the file says so: a dark photograph stays dark
  const unsigned largest = LargestSample(*img, samples, colour);
  if (largest == 0) return false;
  int bits = 16;
  std::string why;
  if (statedBits >= 8 && largest < (1u << statedBits)) {
    bits = statedBits;
    why = stated;
  } else if (largest < kTwelveBitSamples) {
    bits = 12;
    why = "its largest sample is " + std::to_string(largest) + ", below 4096" +
          (statedBits > 0 ? " (the file states " + std::to_string(statedBits) + " bits: " + stated + ")" : "");
  }
  if (bits >= 16) return false;
  StretchSamples(img, SampleUnits(*img), bits);
  if (note) *note = "read as " + std::to_string(bits) + "-bit data in 16-bit samples (" + why + ")";
  return true;
}

// The significant bits a PNG's sBIT chunk gives its grey, or the most it
// gives a colour (0 when the bytes hold no such chunk before the pixels, or
// are no PNG).
int PngSignificantBits(const QByteArray& head) {
  static const char kSignature[] = "\x89PNG\r\n\x1a\n";
  if (head.size() < 8 || std::memcmp(head.constData(), kSignature, 8) != 0) return 0;
  const auto* b = reinterpret_cast<const unsigned char*>(head.constData());
  int colourType = -1;
  for (long long at = 8; at + 8 <= head.size();) {
    const unsigned long long length =
        (static_cast<unsigned long long>(b[at]) << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
    const std::string type(head.constData() + at + 4, 4);
    if (type == "IDAT" || type == "IEND" || at + 8 + static_cast<long long>(length) > head.size()) break;
    const unsigned char* data = b + at + 8;
    if (type == "IHDR" && length >= 10) colourType = data[9];
    if (type == "sBIT" && length >= 1 && (colourType == 0 || colourType == 4)) return data[0];
    if (type == "sBIT" && length >= 3 && (colourType == 2 || colourType == 6))
      return std::max({data[0], data[1], data[2]});
    at += 12 + static_cast<long long>(length);
  }
  return 0;
}

// --- TIFF ---------------------------------------------------------------------------

bool IsTiff(const std::string& bytes) {
  return bytes.size() >= 4 && (bytes.compare(0, 4, std::string("II*\0", 4)) == 0 ||
                               bytes.compare(0, 4, std::string("MM\0*", 4)) == 0 ||
                               bytes.compare(0, 4, std::string("II+\0", 4)) == 0 ||
                               bytes.compare(0, 4, std::string("MM\0+", 4)) == 0);
}

struct sTiffSource {
  const std::string* bytes = nullptr;
  toff_t at = 0;
  std::string errors;
};

tmsize_t TiffSourceRead(thandle_t h, void* buffer, tmsize_t n) {
  auto* src = static_cast<sTiffSource*>(h);
  const toff_t size = src->bytes->size();
  if (n <= 0 || src->at >= size) return 0;
  const tmsize_t count = static_cast<tmsize_t>(std::min<toff_t>(static_cast<toff_t>(n), size - src->at));
  std::memcpy(buffer, src->bytes->data() + src->at, static_cast<size_t>(count));
  src->at += static_cast<toff_t>(count);
  return count;
}
tmsize_t TiffSourceWrite(thandle_t, void*, tmsize_t) { return 0; }
toff_t TiffSourceSeek(thandle_t h, toff_t offset, int whence) {
  auto* src = static_cast<sTiffSource*>(h);
  const toff_t base = whence == SEEK_CUR ? src->at : whence == SEEK_END ? src->bytes->size() : 0;
  src->at = base + offset;
  return src->at;
}
int TiffSourceClose(thandle_t) { return 0; }
toff_t TiffSourceSize(thandle_t h) { return static_cast<sTiffSource*>(h)->bytes->size(); }
int TiffSourceMap(thandle_t, void**, toff_t*) { return 0; }
void TiffSourceUnmap(thandle_t, void*, toff_t) {}

// libtiff's errors, and its warnings about the pixel data (those about tags
// it does not know leave the pixels whole), on the file's own record.
int TiffSourceMessage(TIFF*, void* user, const char* module, const char* format, va_list args) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  auto* src = static_cast<sTiffSource*>(user);
  src->errors += (src->errors.empty() ? "" : "; ") + std::string(module ? module : "libtiff") + ": " + text;
  return 1;
}
int TiffSourceWarning(TIFF* tif, void* user, const char* module, const char* format, va_list args) {
  const std::string m = module ? module : "";
  if (m == "TIFFReadDirectory" || m == "TIFFFetchNormalTag" || m == "TIFFReadCustomDirectory" ||
      m == "TIFFReadDirectoryCheckOrder")
    return 1;
  return TiffSourceMessage(tif, user, module, format, args);
}

// An image of a multi-page TIFF after its first.
struct sTiffPage {
  QSize size;
  bool reduced = false; // marked a reduced-resolution image
  bool read = false;    // its directory reads
};

// Images of a multi-page TIFF whose directories are read, the first among
// them: enough for a preview, a thumbnail and a mask beside a photograph,
// without walking every page of a long stack.
constexpr int kTiffPagesLooked = 16;

struct sTiffFile {
  sTiffSource source;
  TIFF* tif = nullptr;
  // Over bytes in memory.
  explicit sTiffFile(const std::string& bytes) {
    source.bytes = &bytes;
    TIFFOpenOptions* options = Options();
    tif = TIFFClientOpenExt("image", "rm", &source, &TiffSourceRead, &TiffSourceWrite, &TiffSourceSeek,
                            &TiffSourceClose, &TiffSourceSize, &TiffSourceMap, &TiffSourceUnmap, options);
    TIFFOpenOptionsFree(options);
  }
  // Over an open file, which it then owns (for the header alone).
  explicit sTiffFile(int fd) {
    TIFFOpenOptions* options = Options();
    tif = TIFFFdOpenExt(fd, "image", "rm", options);
    TIFFOpenOptionsFree(options);
    if (!tif) ::close(fd);
  }
  TIFFOpenOptions* Options() {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, &TiffSourceMessage, &source);
    TIFFOpenOptionsSetWarningHandlerExtR(options, &TiffSourceWarning, &source);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(kMaxImagePixels) * 8);
    return options;
  }
  ~sTiffFile() {
    if (tif) TIFFClose(tif);
  }
  sTiffFile(const sTiffFile&) = delete;
  sTiffFile& operator=(const sTiffFile&) = delete;
  // Whether the first image is a preview beside a full image elsewhere in
  // the file, as camera raw files (DNG, NEF and others built on TIFF) begin:
  // measured, or sized, it would stand for the photograph. The reason in *why.
  bool Preview(std::string* why) const {
    uint32_t kind = 0;
    uint16_t oldKind = 0;
    const bool reduced = (TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &kind) == 1 && (kind & FILETYPE_REDUCEDIMAGE)) ||
                         (TIFFGetField(tif, TIFFTAG_OSUBFILETYPE, &oldKind) == 1 && oldKind == OFILETYPE_REDUCEDIMAGE);
    if (!reduced) return false;
    *why = "its first image is a reduced-resolution preview (" + SizeText(Size()) +
           "), as camera raw files built on TIFF begin; only a full-resolution first image is read";
    return true;
  }
  QSize Size() const {
    uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    if (w > 0x7fffffffu || h > 0x7fffffffu) return QSize();
    return QSize(static_cast<int>(w), static_cast<int>(h));
  }
  // The images of the file after the first (a multi-page TIFF), as far as
  // they are looked at (kTiffPagesLooked), in *pages; *count all of them.
  // The first stays the one read: false when it cannot be made so again.
  // What libtiff says of the others is no fault of the first.
  bool OtherPages(std::vector<sTiffPage>* pages, int* count) {
    pages->clear();
    const std::string before = source.errors;
    *count = static_cast<int>(TIFFNumberOfDirectories(tif));
    if (*count <= 1) {
      source.errors = before;
      return true;
    }
    for (int d = 1; d < std::min(*count, kTiffPagesLooked); ++d) {
      sTiffPage page;
      page.read = TIFFSetDirectory(tif, static_cast<tdir_t>(d)) == 1;
      if (page.read) {
        page.size = Size();
        uint32_t kind = 0;
        page.reduced = TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &kind) == 1 && (kind & FILETYPE_REDUCEDIMAGE);
      }
      pages->push_back(page);
    }
    const bool back = TIFFSetDirectory(tif, 0) == 1;
    source.errors = before;
    return back;
  }
};

// Whether the first image of a multi-page TIFF is its photograph: the
// others may be previews, thumbnails, masks or further photographs, but a
// later one that is larger makes the first a preview not marked as one
// (one marked so is refused by Preview above). The reason in *why.
bool TiffFirstIsLargest(const QSize& first, const std::vector<sTiffPage>& pages, std::string* why) {
  const auto pixels = [](const QSize& s) { return static_cast<long long>(s.width()) * s.height(); };
  for (size_t k = 0; k < pages.size(); ++k)
    if (pages[k].read && pixels(pages[k].size) > pixels(first)) {
      *why = "its first image (" + SizeText(first) + ") is smaller than its image " + std::to_string(k + 2) + " (" +
             SizeText(pages[k].size) +
             "), a preview before the photograph; only a TIFF whose first image is its largest is read";
      return false;
    }
  return true;
}

// Which images of a multi-page TIFF were left, for the image's log: empty
// for a file of one image.
std::string TiffPagesLeft(const QSize& first, const std::vector<sTiffPage>& pages, int count) {
  if (count <= 1) return std::string();
  std::string text = "a TIFF of " + std::to_string(count) + " images: the first (" + SizeText(first) +
                     ") is the photograph read; not read: ";
  for (size_t k = 0; k < pages.size(); ++k) {
    text += (k ? ", " : "") + std::to_string(k + 2) + " (";
    if (!pages[k].read) text += "does not read";
    else text += SizeText(pages[k].size) + (pages[k].reduced ? ", reduced-resolution preview" : "");
    text += ")";
  }
  const int unlooked = count - 1 - static_cast<int>(pages.size());
  if (unlooked > 0) text += " and " + std::to_string(unlooked) + " more";
  return text;
}

// Rows of a TIFF decode between two looks at its stop.
constexpr int kTiffStopRows = 64;

// Whether the decode is to end before row `row` (a stop asked for), saying
// so in *why.
bool TiffDecodeStopped(const ImageDecodeStop& stop, int row, std::string* why) {
  if (!stop || !stop(row)) return false;
  *why = "stopped";
  return true;
}

// 8- or 16-bit samples, striped or tiled, contiguous or one plane a sample,
// as they lie: grey of one sample, or `samples` to a pixel side by side in
// an image that many times as wide; false with the reason in *why. The stop
// is looked at every band of rows.
bool ReadTiffSamples(TIFF* tif, const QSize& size, int bits, int samples, bool separate, const ImageDecodeStop& stop,
                     QImage* out, std::string* why) {
  *why = "its pixels do not read";
  QImage img = MappedImage(QSize(size.width() * samples, size.height()),
                           bits == 16 ? QImage::Format_Grayscale16 : QImage::Format_Grayscale8);
  if (img.isNull()) return false;
  const size_t sample = static_cast<size_t>(bits / 8);
  const size_t pixel = sample * static_cast<size_t>(samples);
  // What one read gives for a pixel: all its samples, or one of one plane.
  const size_t unit = separate ? sample : pixel;
  const int planes = separate ? samples : 1;
  // Samples of one plane (or all of them) from `from` into row `y` of the
  // image, `count` pixels from column `x0`.
  const auto place = [&](const unsigned char* from, int y, uint32_t x0, uint32_t count, int plane) {
    uchar* to = img.scanLine(y) + size_t{x0} * pixel;
    if (!separate) {
      std::memcpy(to, from, count * pixel);
      return;
    }
    to += static_cast<size_t>(plane) * sample;
    for (uint32_t x = 0; x < count; ++x) std::memcpy(to + x * pixel, from + x * sample, sample);
  };
  if (TIFFIsTiled(tif)) {
    uint32_t tw = 0, th = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
    const tmsize_t tileBytes = TIFFTileSize(tif);
    // A tile is bounded like an image as well (DecodeTiff has bounded it by
    // its image's size already).
    const long long tilePixels = static_cast<long long>(tw) * th;
    if (tw == 0 || th == 0 || tilePixels > kMaxImagePixels ||
        tileBytes > static_cast<tmsize_t>(kMaxImagePixels) * 2 * samples) {
      *why = "its tiles (" + std::to_string(tw) + " x " + std::to_string(th) + ") are larger than an image may be";
      return false;
    }
    if (tileBytes < static_cast<tmsize_t>(tilePixels * static_cast<long long>(unit))) return false;
    std::vector<unsigned char> tile(static_cast<size_t>(tileBytes));
    for (uint32_t y0 = 0; y0 < static_cast<uint32_t>(size.height()); y0 += th) {
      if (TiffDecodeStopped(stop, static_cast<int>(y0), why)) return false;
      for (uint32_t x0 = 0; x0 < static_cast<uint32_t>(size.width()); x0 += tw)
        for (int plane = 0; plane < planes; ++plane) {
          if (TIFFReadTile(tif, tile.data(), x0, y0, 0, static_cast<uint16_t>(plane)) < 0) return false;
          const uint32_t cols = std::min<uint32_t>(tw, static_cast<uint32_t>(size.width()) - x0);
          const uint32_t rows = std::min<uint32_t>(th, static_cast<uint32_t>(size.height()) - y0);
          for (uint32_t r = 0; r < rows; ++r)
            place(tile.data() + size_t{r} * tw * unit, static_cast<int>(y0 + r), x0, cols, plane);
        }
    }
  } else {
    const tmsize_t lineBytes = TIFFScanlineSize(tif);
    if (lineBytes < static_cast<tmsize_t>(size.width() * unit) ||
        lineBytes > static_cast<tmsize_t>(kMaxImagePixels) * 2 * samples)
      return false;
    std::vector<unsigned char> line(static_cast<size_t>(lineBytes));
    // One plane after the other: libtiff reads the rows of a plane in order.
    for (int plane = 0; plane < planes; ++plane)
      for (int y = 0; y < size.height(); ++y) {
        if (y % kTiffStopRows == 0 && TiffDecodeStopped(stop, y, why)) return false;
        if (TIFFReadScanline(tif, line.data(), static_cast<uint32_t>(y), static_cast<uint16_t>(plane)) < 0)
          return false;
        place(line.data(), y, 0, static_cast<uint32_t>(size.width()), plane);
      }
  }
  *out = std::move(img);
  return true;
}

// Samples are read as unsigned integers: any other format ("void" data is
// taken as unsigned, as libtiff takes it) is refused by name rather than
// measured as numbers it is not.
bool TiffSampleFormatTaken(uint16_t format, uint16_t bits, std::string* why) {
  const std::string depth = std::to_string(bits) + "-bit ";
  switch (format) {
  case SAMPLEFORMAT_UINT:
  case SAMPLEFORMAT_VOID:
    return true;
  case SAMPLEFORMAT_INT:
    *why = "its samples are " + depth + "signed integers";
    break;
  case SAMPLEFORMAT_IEEEFP:
    *why = "its samples are " + depth + "floating point" + (bits == 16 ? " (half float)" : "");
    break;
  case SAMPLEFORMAT_COMPLEXINT:
    *why = "its samples are " + depth + "complex integers";
    break;
  case SAMPLEFORMAT_COMPLEXIEEEFP:
    *why = "its samples are " + depth + "complex floating point";
    break;
  default:
    *why = "its samples are of an unknown kind";
    break;
  }
  *why += " (TIFF sample format " + std::to_string(format) + "); only unsigned integer samples are read";
  return false;
}

// A tile is decoded whole, so it may be no larger than its image needs: its
// sides at most the image's, rounded up to the 16 pixels tiles come in, or
// 1024 pixels (tiles of a fixed size over small images). A header's tile
// size alone would otherwise decide what each reader allocates.
bool TiffTileFitsImage(TIFF* tif, const QSize& size, std::string* why) {
  if (!TIFFIsTiled(tif)) return true;
  uint32_t tw = 0, th = 0;
  TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
  TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
  const auto limit = [](int side) { return std::max<long long>(1024, (static_cast<long long>(side) + 15) / 16 * 16); };
  if (tw > 0 && th > 0 && tw <= limit(size.width()) && th <= limit(size.height())) return true;
  *why = "its tiles (" + std::to_string(tw) + " x " + std::to_string(th) + ") are larger than the image (" +
         SizeText(size) + ")";
  return false;
}

// Colour, palettes and other depths through libtiff's conversion to 8-bit
// RGBA, rows as they are stored, in bands of whole strips (tiles), the stop
// looked at between them. The Orientation tag is not applied: the pixels are
// the sensor's, as grey TIFFs and JPEGs (whose EXIF orientation is not
// applied either) are read, and as the camera's interior orientation
// describes them. libtiff's turn to top-left would mirror a photograph of a
// camera held upright (orientations 5 to 8 are transposed, which it does not
// do) rather than turn it.
bool ReadTiffRgba(TIFF* tif, const QSize& size, const ImageDecodeStop& stop, QImage* out, std::string* why) {
  char message[1024] = {0};
  if (!TIFFRGBAImageOK(tif, message)) {
    *why = message;
    return false;
  }
  *why = "no memory for its pixels";
  QImage rgba(size, QImage::Format_RGBA8888);
  if (rgba.isNull()) return false;
  *why = "its pixels do not read";
  const auto w = static_cast<uint32_t>(size.width()), h = static_cast<uint32_t>(size.height());
  auto* raster = reinterpret_cast<uint32_t*>(rgba.bits());
  uint32_t unit = 0;
  if (TIFFIsTiled(tif)) TIFFGetField(tif, TIFFTAG_TILELENGTH, &unit);
  else TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &unit);
  unit = std::max<uint32_t>(1, std::min(unit, h));
  const uint32_t band = (kTiffStopRows + unit - 1) / unit * unit;
  TIFFRGBAImage img;
  if (!TIFFRGBAImageBegin(&img, tif, 0, message)) {
    *why = message;
    return false;
  }
  // The orientation asked for is the file's own: libtiff then flips nothing.
  img.req_orientation = img.orientation;
  bool read = true;
  for (uint32_t row = 0; read && row < h; row += band) {
    if (TiffDecodeStopped(stop, static_cast<int>(row), why)) {
      read = false;
      break;
    }
    img.row_offset = static_cast<int>(row);
    img.col_offset = 0;
    read = TIFFRGBAImageGet(&img, raster + size_t{row} * w, w, std::min(band, h - row)) != 0;
  }
  TIFFRGBAImageEnd(&img);
  if (!read) return false;
  *out = std::move(rgba);
  return true;
}

// Interleaved 16-bit RGB samples, `samples` to a pixel (an image that many
// times as wide as `size`), the fourth an alpha of the kind given (0 none)
// as 8-bit RGBA, as libtiff's own conversion takes them: each sample to its
// nearest 8-bit level, colour beside an unassociated alpha scaled by it.
QImage RgbaOfRgbSamples(const QImage& samples, const QSize& size, int perPixel, uint16_t alpha) {
  QImage rgba(size, QImage::Format_RGBA8888);
  if (rgba.isNull()) return rgba;
  const auto eight = [](unsigned v) { return (v + 128u) / 257u; };
  for (int y = 0; y < size.height(); ++y) {
    const auto* in = reinterpret_cast<const quint16*>(samples.constScanLine(y));
    uchar* out = rgba.scanLine(y);
    for (int x = 0; x < size.width(); ++x, in += perPixel, out += 4) {
      const unsigned a = alpha ? eight(in[3]) : 255u;
      for (int k = 0; k < 3; ++k) {
        const unsigned c = eight(in[k]);
        out[k] = static_cast<uchar>(alpha == EXTRASAMPLE_UNASSALPHA ? (a * c + 127u) / 255u : c);
      }
      out[3] = static_cast<uchar>(a);
    }
  }
  return rgba;
}

// The kind of alpha the first extra sample of a pixel is, as libtiff's
// conversion takes it: one it does not name beside colour counts as
// associated (0 when the pixel has no extra sample).
uint16_t TiffAlphaKind(TIFF* tif) {
  uint16_t count = 0;
  const uint16_t* kinds = nullptr;
  if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &kinds) != 1 || count == 0 || !kinds) return 0;
  return kinds[0] == EXTRASAMPLE_UNASSALPHA ? EXTRASAMPLE_UNASSALPHA : EXTRASAMPLE_ASSOCALPHA;
}

// The first of each two 16-bit samples (grey beside its alpha) as grey.
QImage FirstOfTwoSamples(const QImage& samples, const QSize& size) {
  QImage grey = MappedImage(size, QImage::Format_Grayscale16);
  if (grey.isNull()) return grey;
  for (int y = 0; y < size.height(); ++y) {
    const auto* in = reinterpret_cast<const quint16*>(samples.constScanLine(y));
    auto* out = reinterpret_cast<quint16*>(grey.scanLine(y));
    for (int x = 0; x < size.width(); ++x) out[x] = in[2 * x];
  }
  return grey;
}

// The depth a TIFF states for its samples (0 when it states none), and in
// which words.
int TiffStatedBits(TIFF* tif, std::string* stated) {
  uint16_t most = 0;
  if (TIFFGetField(tif, TIFFTAG_MAXSAMPLEVALUE, &most) == 1 && most > 0) {
    *stated = "the TIFF's MaxSampleValue is " + std::to_string(most);
    return SignificantBitsOf(most);
  }
  double smost = 0;
  if (TIFFGetField(tif, TIFFTAG_SMAXSAMPLEVALUE, &smost) == 1 && smost >= 1 && smost <= 65535) {
    const auto whole = static_cast<unsigned long long>(std::ceil(smost));
    *stated = "the TIFF's SMaxSampleValue is " + std::to_string(whole);
    return SignificantBitsOf(whole);
  }
  return 0;
}

bool DecodeTiff(const std::string& bytes, const std::string& file, const QSize& expected, bool keepSixteenBits,
                const ImageDecodeStop& stop, QImage* grey, std::string* error, std::string* depthNote,
                std::string* fileNote) {
  sTiffFile t(bytes);
  auto fail = [&](const std::string& why) {
    *error = "cannot read image " + file + ": " + (t.source.errors.empty() ? why : t.source.errors);
    return false;
  };
  // What this reader refuses of a header that libtiff reads, in its own words.
  auto refuse = [&](const std::string& why) {
    *error = "cannot read image " + file + ": " + why;
    return false;
  };
  if (!t.tif) return fail("not a TIFF file");
  std::string preview;
  if (t.Preview(&preview)) return refuse(preview);
  const QSize size = t.Size();
  std::vector<sTiffPage> pages;
  int pageCount = 1;
  if (!t.OtherPages(&pages, &pageCount)) return fail("its first image does not read again after the others");
  if (!TiffFirstIsLargest(size, pages, &preview)) return refuse(preview);
  if (!SizeAllowed(size, expected, error)) return false;
  uint16_t samples = 1, bits = 1, photometric = PHOTOMETRIC_MINISBLACK, planar = PLANARCONFIG_CONTIG;
  uint16_t sampleFormat = SAMPLEFORMAT_UINT;
  TIFFGetFieldDefaulted(t.tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(t.tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(t.tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(t.tif, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
  std::string refused;
  if (!TiffSampleFormatTaken(sampleFormat, bits, &refused) || !TiffTileFitsImage(t.tif, size, &refused))
    return refuse(refused);
  if (!TIFFGetField(t.tif, TIFFTAG_PHOTOMETRIC, &photometric)) photometric = PHOTOMETRIC_MINISBLACK;
  QImage img;
  const bool greyKind = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
  const bool separate = planar == PLANARCONFIG_SEPARATE && samples > 1;
  // 16-bit grey beside an alpha is read as the grey alone: libtiff's
  // conversion keeps the high byte of each sample, so 12-bit data would read
  // at a sixteenth of its level, and a 16-bit image would lose its depth.
  const bool greyWithAlpha = samples == 2 && bits == 16 && greyKind;
  const bool plainGrey = (samples == 1 && (bits == 8 || bits == 16) && greyKind) || greyWithAlpha;
  std::string stated;
  const int statedBits = TiffStatedBits(t.tif, &stated);
  std::string why;
  bool read = false;
  if (plainGrey) {
    read = ReadTiffSamples(t.tif, size, bits, samples, separate, stop, &img, &why);
    if (read && greyWithAlpha) {
      img = FirstOfTwoSamples(img, size);
      read = !img.isNull();
      if (!read) why = "no memory for its pixels";
    }
    // At its depth before white-is-zero is turned: 65535 is white only then.
    if (read) TakeSampleDepth(&img, statedBits, stated, depthNote);
  } else if (samples >= 3 && bits == 16 && photometric == PHOTOMETRIC_RGB) {
    // 16-bit colour (with or without alpha, in one plane or three) of fewer
    // significant bits by the rules of grey, judged by its colour alone;
    // true 16-bit colour as libtiff reads it.
    QImage rgbSamples;
    read = ReadTiffSamples(t.tif, size, bits, samples, separate, stop, &rgbSamples, &why) && t.source.errors.empty();
    if (read && TakeSampleDepth(&rgbSamples, statedBits, stated, depthNote, samples, 3)) {
      img = RgbaOfRgbSamples(rgbSamples, size, samples, samples > 3 ? TiffAlphaKind(t.tif) : 0);
      read = !img.isNull();
      if (!read) why = "no memory for its pixels";
    } else if (read) {
      rgbSamples = QImage();
      read = ReadTiffRgba(t.tif, size, stop, &img, &why);
    }
  } else {
    read = ReadTiffRgba(t.tif, size, stop, &img, &why);
  }
  if (!read) return why == "stopped" ? refuse(why) : fail(why);
  if (photometric == PHOTOMETRIC_MINISWHITE && plainGrey) img.invertPixels();
  if (!t.source.errors.empty()) return fail(std::string());
  const bool sixteen = keepSixteenBits && img.format() == QImage::Format_Grayscale16;
  *grey = sixteen || img.format() == QImage::Format_Grayscale8 ? img : img.convertToFormat(QImage::Format_Grayscale8);
  if (grey->isNull()) return false;
  if (fileNote) *fileNote = TiffPagesLeft(size, pages, pageCount);
  return true;
}

// The whole file's bytes, left to be read: `head` when it holds them
// already (empty for a file too large to hold).
QByteArray WholeFileAhead(QIODevice* device, const QByteArray& head) {
  const qint64 size = device->size();
  if (size < 0 || static_cast<unsigned long long>(size) > kMaxImageFile) return QByteArray();
  return head.size() >= size ? head : device->peek(size);
}

// --- BMP ----------------------------------------------------------------------------

// Qt's BMP reader stops at the end of a file cut short without a word and
// gives the rows it did not read as they were (black): a BMP copied half-way
// would be measured from half a photograph. Whether the pixels the header
// describes lie in the file whole; the reason in *why when they do not.

unsigned long long BmpLittleEndian(const unsigned char* at, int bytes) {
  unsigned long long v = 0;
  for (int k = bytes - 1; k >= 0; --k) v = (v << 8) | at[k];
  return v;
}

// Walks a run-length coded pixel stream (RLE8 or RLE4) from `at` to its
// end-of-bitmap mark; false when the bytes end before it and before the
// last row is filled.
bool BmpRunsWhole(const unsigned char* b, long long size, long long at, bool rle8, long long width, long long height,
                  std::string* why) {
  long long rows = 0, x = 0;
  while (at + 2 <= size) {
    const unsigned count = b[at], code = b[at + 1];
    at += 2;
    if (count) {
      x += count; // a run of one value
    } else if (code == 0) {
      ++rows; // end of a row
      x = 0;
    } else if (code == 1) {
      return true; // end of the bitmap
    } else if (code == 2) {
      if (at + 2 > size) break;
      x += b[at];
      rows += b[at + 1];
      at += 2;
    } else {
      long long bytes = rle8 ? code : (code + 1) / 2; // pixels given one by one
      at += bytes + (bytes & 1);
      if (at > size) break;
      x += code;
    }
  }
  const long long filled = rows + (x >= width ? 1 : 0);
  if (filled >= height) return true;
  *why = "its run-length coded pixels end after " + std::to_string(filled) + " of its " + std::to_string(height) +
         " rows (the file is cut short)";
  return false;
}

// `head`: the file's first bytes; `device` gives the rest for a run-length
// coded bitmap. True when the file is a BMP whose pixels are cut short.
bool BmpCutShort(QIODevice* device, const QByteArray& head, std::string* why) {
  const auto* h = reinterpret_cast<const unsigned char*>(head.constData());
  if (head.size() < 30 || h[0] != 'B' || h[1] != 'M') return false;
  const long long size = device->size();
  const unsigned long long offset = BmpLittleEndian(h + 10, 4), dib = BmpLittleEndian(h + 14, 4);
  long long width = 0, height = 0;
  unsigned bits = 0, compression = 0;
  if (dib == 12) { // OS/2 core header: no compression
    width = static_cast<long long>(BmpLittleEndian(h + 18, 2));
    height = static_cast<long long>(BmpLittleEndian(h + 20, 2));
    bits = static_cast<unsigned>(BmpLittleEndian(h + 24, 2));
  } else if (dib >= 40 && head.size() >= 34) {
    width = static_cast<int32_t>(BmpLittleEndian(h + 18, 4));
    height = std::llabs(static_cast<int32_t>(BmpLittleEndian(h + 22, 4))); // negative: rows top down
    bits = static_cast<unsigned>(BmpLittleEndian(h + 28, 2));
    compression = static_cast<unsigned>(BmpLittleEndian(h + 30, 4));
  } else {
    return false; // a header Qt's reader refuses itself
  }
  if (width <= 0 || height <= 0 || bits == 0 || bits > 32) return false;
  const bool plain = compression == 0 || compression == 3 || compression == 6; // rows as they lie, bit fields
  const bool runs = (compression == 1 && bits == 8) || (compression == 2 && bits == 4);
  if (plain) {
    const long long row = (width * bits + 31) / 32 * 4;
    const long long pixels = row * height;
    const long long start = offset < static_cast<unsigned long long>(size) ? static_cast<long long>(offset) : size;
    const long long held = size - start;
    if (held >= pixels) return false;
    *why = "the file holds " + std::to_string(held) + " of the " + std::to_string(pixels) +
           " bytes of its pixels (it is cut short)";
    return true;
  }
  if (!runs) return false;
  const QByteArray all = WholeFileAhead(device, head);
  if (all.isEmpty()) return false;
  return !BmpRunsWhole(reinterpret_cast<const unsigned char*>(all.constData()), all.size(),
                       static_cast<long long>(offset), compression == 1, width, height, why);
}

// --- GIF ----------------------------------------------------------------------------

// Qt's GIF reader, too, gives an image whose data ends early with the rest
// of its pixels unread and no word. The first image's data lies whole in the
// file when its blocks end, with their end mark, within it. True when `all`
// (the whole file) is a GIF whose first image is cut short.
bool GifCutShort(const QByteArray& all, std::string* why) {
  const auto* b = reinterpret_cast<const unsigned char*>(all.constData());
  const long long size = all.size();
  if (size < 6 || std::memcmp(b, "GIF8", 4) != 0) return false;
  const auto cut = [&](const std::string& where) {
    *why = "the file ends " + where + " (it is cut short)";
    return true;
  };
  if (size < 13) return cut("in its header");
  const auto colours = [](unsigned flags) { return (flags & 0x80) ? 3ll << ((flags & 7) + 1) : 0ll; };
  long long at = 13 + colours(b[10]);
  // Data sub-blocks from `at` up to and past their end mark; false when the
  // file ends first.
  const auto skipBlocks = [&]() {
    while (at < size) {
      const unsigned length = b[at++];
      if (length == 0) return true;
      at += length;
    }
    return false;
  };
  while (at < size) {
    const unsigned kind = b[at++];
    if (kind == 0x21) { // an extension: its label, then its blocks
      ++at;
      if (!skipBlocks()) return cut("within an extension before its image");
    } else if (kind == 0x2C) { // the first image: descriptor, colours, code size, data
      if (at + 9 > size) return cut("within its image's descriptor");
      at += 9 + colours(b[at + 8]) + 1;
      if (at > size || !skipBlocks()) return cut("before the end of its image's data");
      return false;
    } else {
      return false; // the trailer, or bytes Qt's reader judges itself
    }
  }
  return cut("before its image");
}

// --- PNG ----------------------------------------------------------------------------

// libpng reports what it cannot read by an error that Qt's reader leaves to
// libpng's own handler, which writes it to the process's stderr (never the
// image's log) before the read fails. What makes those errors in a file as
// it lies, a chunk of the pixels or the header damaged (its CRC differs) or
// the file ending before its pixels, is found here first and refused in
// the image's own words. True when the file ahead on `device` is a PNG so
// damaged or cut short (the device is left where it was; the file is read
// a piece at a time, never held whole beside its pixels); the chunks beside
// the pixels are left to the reader. `headerOnly`: only the chunks before
// the pixels, which a look at the header reads.
bool PngDamaged(QIODevice* device, std::string* why, bool headerOnly = false) {
  static const char kSignature[] = "\x89PNG\r\n\x1a\n";
  if (device->isSequential()) return false;
  struct sPutBack {
    QIODevice* device;
    qint64 at;
    ~sPutBack() { device->seek(at); }
  } putBack{device, device->pos()};
  char signature[8];
  if (device->read(signature, 8) != 8 || std::memcmp(signature, kSignature, 8) != 0) return false;
  const auto cut = [why](const std::string& where) {
    *why = "the file ends " + where + " (it is cut short)";
    return true;
  };
  std::vector<unsigned char> piece(1 << 16);
  bool pixels = false; // an IDAT chunk seen
  for (;;) {
    unsigned char head[8];
    if (device->read(reinterpret_cast<char*>(head), 8) != 8) break;
    const qint64 length = (static_cast<qint64>(head[0]) << 24) | (head[1] << 16) | (head[2] << 8) | head[3];
    const std::string type(reinterpret_cast<const char*>(head) + 4, 4);
    const bool critical = type == "IHDR" || type == "PLTE" || type == "IDAT";
    if (headerOnly && type == "IDAT") return false;
    if (length + 4 > device->size() - device->pos()) {
      if (!critical && pixels) return false; // a chunk past the pixels: the reader judges it
      return cut("within its " + type + " chunk");
    }
    if (type == "IEND") return false;
    pixels = pixels || type == "IDAT";
    if (!critical) {
      if (!device->seek(device->pos() + length + 4)) return false;
      continue;
    }
    uint32_t sum = libdeflate_crc32(0, head + 4, 4);
    for (qint64 left = length; left > 0;) {
      const qint64 got = device->read(reinterpret_cast<char*>(piece.data()), std::min<qint64>(left, piece.size()));
      if (got <= 0) return false; // the reader meets that itself
      sum = libdeflate_crc32(sum, piece.data(), static_cast<size_t>(got));
      left -= got;
    }
    unsigned char stated[4];
    if (device->read(reinterpret_cast<char*>(stated), 4) != 4) return false;
    if (sum != ((static_cast<uint32_t>(stated[0]) << 24) | (stated[1] << 16) | (stated[2] << 8) | stated[3])) {
      *why = "its " + type + " chunk is damaged (its CRC does not match its bytes)";
      return true;
    }
  }
  if (pixels) return false; // cut after its pixels: the reader judges that
  return cut("before its pixels");
}

// --- Qt's formats -----------------------------------------------------------------

// From a device the reader takes as a stream (bytes in memory, or the file
// itself, whose bytes then never lie in memory beside its pixels).
bool DecodeWithQt(QIODevice* device, const std::string& file, const QSize& expected, bool keepSixteenBits,
                  int statedBits, QImage* grey, std::string* error, std::string* depthNote, std::string* fileNote) {
  QImageReader reader(device);
  reader.setAutoTransform(false);
  // What the decoders say of the header too: on no thread's record it would
  // reach the terminal, never the image's log.
  cImageFileWarnings caught;
  const QSize size = reader.size();
  const size_t ofHeader = caught.Warnings().size();
  // Of a header that reads they refuse nothing, as before; the log has them.
  std::string headerNote;
  for (size_t k = 0; k < ofHeader; ++k)
    if (!AboutMetadata(caught.Warnings()[k]))
      headerNote += (headerNote.empty() ? "the decoder warned of its header: " : "; ") + caught.Warnings()[k];
  if (size.isValid() && !SizeAllowed(size, expected, error)) return false;
  // Decoders that fill an image of the header's size and format in place
  // fill this one; the others make their own.
  QImage img = size.isValid() ? MappedImage(size, reader.imageFormat()) : QImage();
  std::string warnings;
  if (!reader.read(&img)) img = QImage();
  for (size_t k = 0; k < caught.Warnings().size(); ++k) {
    const std::string& w = caught.Warnings()[k];
    if (img.isNull() || (k >= ofHeader && !AboutMetadata(w))) warnings += (warnings.empty() ? "" : "; ") + w;
  }
  if (img.isNull()) {
    *error = "cannot read image " + file + ": " + reader.errorString().toStdString() +
             (warnings.empty() ? "" : " (" + warnings + ")");
    return false;
  }
  if (!warnings.empty()) {
    *error = "cannot read image " + file + " whole: " + warnings;
    return false;
  }
  if (!size.isValid() && !SizeAllowed(img.size(), expected, error)) return false;
  // A PGM's maxval is honoured by Qt's reader itself (its grey comes 8-bit).
  TakeSampleDepth(&img, statedBits, "the PNG's sBIT chunk gives " + std::to_string(statedBits) + " significant bits",
                  depthNote);
  const bool sixteen = keepSixteenBits && img.format() == QImage::Format_Grayscale16;
  *grey = sixteen ? img : img.convertToFormat(QImage::Format_Grayscale8);
  if (grey->isNull()) return false;
  if (fileNote) *fileNote = headerNote;
  return true;
}

// The file as Qt's readers take it, refusing further bytes once `stop` is
// set: the readers read a row or a block at a time, so a stop ends a decode
// under way at once (it fails, and the caller drops it).
class cStoppableImageFile : public QIODevice {
public:
  cStoppableImageFile(QIODevice* file, const ImageDecodeStop* stop) : file_(file), stop_(stop) {}
  bool isSequential() const override { return file_->isSequential(); }
  qint64 size() const override { return file_->size(); }
  bool seek(qint64 pos) override { return QIODevice::seek(pos) && file_->seek(pos); }

protected:
  qint64 readData(char* data, qint64 max) override {
    if ((*stop_)(-1)) return -1;
    return file_->read(data, max);
  }
  qint64 writeData(const char*, qint64) override { return -1; }

private:
  QIODevice* file_;
  const ImageDecodeStop* stop_;
};

// Through Qt's readers from `device`, which a stop ends at its next read.
bool DecodeStoppable(QIODevice* device, const std::string& file, const QSize& expected, bool keepSixteenBits,
                     const ImageDecodeStop& stop, QImage* grey, std::string* error, std::string* depthNote,
                     std::string* fileNote) {
  // The chunks before a PNG's pixels, and a BMP's headers, lie within its
  // first bytes; a GIF is walked whole.
  const QByteArray head = device->peek(1 << 16);
  const int statedBits = PngSignificantBits(head);
  std::string cut;
  if (BmpCutShort(device, head, &cut) ||
      (head.startsWith("GIF8") && GifCutShort(WholeFileAhead(device, head), &cut)) ||
      (head.startsWith("\x89PNG") && PngDamaged(device, &cut))) {
    *error = "cannot read image " + file + " whole: " + cut;
    return false;
  }
  if (!stop)
    return DecodeWithQt(device, file, expected, keepSixteenBits, statedBits, grey, error, depthNote, fileNote);
  cStoppableImageFile stoppable(device, &stop);
  stoppable.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
  const bool read =
      DecodeWithQt(&stoppable, file, expected, keepSixteenBits, statedBits, grey, error, depthNote, fileNote);
  if (!read && stop(-1)) *error = "cannot read image " + file + ": stopped";
  return read;
}

} // namespace

bool DecodeImageBytes(const std::string& bytes, const std::string& file, QImage* grey, std::string* error,
                      bool keepSixteenBits, const QSize& expected, const ImageDecodeStop& stop,
                      std::string* depthNote, std::string* fileNote) {
  if (depthNote) depthNote->clear();
  if (fileNote) fileNote->clear();
  if (IsTiff(bytes))
    return DecodeTiff(bytes, file, expected, keepSixteenBits, stop, grey, error, depthNote, fileNote);
  QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<int>(bytes.size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  return DecodeStoppable(&buffer, file, expected, keepSixteenBits, stop, grey, error, depthNote, fileNote);
}

// TIFF is read from its bytes; Qt's readers take the file as it lies.
bool DecodeImage(const std::string& file, QImage* grey, std::string* error, bool keepSixteenBits, const QSize& expected,
                 const std::atomic<bool>* stop, std::string* depthNote, std::string* fileNote) {
  if (depthNote) depthNote->clear();
  if (fileNote) fileNote->clear();
  ImageDecodeStop stopped;
  if (stop) stopped = [stop](int) { return stop->load(std::memory_order_relaxed); };
  const int fd = fileio::OpenRegularFile(file, kMaxImageFile, error);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) == 0 && st.st_size == 0) {
    ::close(fd);
    *error = "cannot read image " + file + ": the file is empty (0 bytes)";
    return false;
  }
  char magic[4] = {0};
  if (::pread(fd, magic, 4, 0) == 4 && IsTiff(std::string(magic, 4))) {
    ::close(fd);
    std::string bytes;
    if (!fileio::ReadRegularFile(file, kMaxImageFile, &bytes, error)) return false;
    return DecodeImageBytes(bytes, file, grey, error, keepSixteenBits, expected, stopped, depthNote, fileNote);
  }
  QFile device;
  if (!device.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    *error = "cannot read image " + file + ": " + device.errorString().toStdString();
    return false;
  }
  return DecodeStoppable(&device, file, expected, keepSixteenBits, stopped, grey, error, depthNote, fileNote);
}

// The size of an image from its header (a decode only for formats whose
// header does not tell). The file is opened by its bytes, never through a
// locale's idea of its name.
bool ImageSize(const std::string& file, QSize* size, std::string* error) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    *error = "no image file"; // the caller names the file
    return false;
  }
  // Qt's readers would call it an unsupported format.
  if (st.st_size == 0) {
    ::close(fd);
    *error = "cannot read image: the file is empty (0 bytes)";
    return false;
  }
  char magic[4] = {0};
  const bool tiff = ::pread(fd, magic, 4, 0) == 4 && IsTiff(std::string(magic, 4));
  if (tiff) {
    sTiffFile t(fd);
    if (!t.tif) {
      *error = "cannot read image: " + t.source.errors;
      return false;
    }
    std::string preview;
    std::vector<sTiffPage> pages;
    int pageCount = 1;
    if (t.Preview(&preview)) {
      *error = "cannot read image: " + preview;
      return false;
    }
    if (!t.OtherPages(&pages, &pageCount)) {
      *error = "cannot read image: its first image does not read again after the others" +
               (t.source.errors.empty() ? std::string() : " (" + t.source.errors + ")");
      return false;
    }
    if (!TiffFirstIsLargest(t.Size(), pages, &preview)) {
      *error = "cannot read image: " + preview;
      return false;
    }
    *size = t.Size();
    return SizeAllowed(*size, QSize(), error);
  }
  QFile device;
  if (!device.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    *error = "cannot read image: " + device.errorString().toStdString();
    return false;
  }
  // A PNG whose header is damaged makes libpng write its own error to the
  // host's terminal before Qt's reader fails: refused here first. Its
  // pixels are the measurement's to read.
  std::string damage;
  if (PngDamaged(&device, &damage, true)) {
    *error = "cannot read image whole: " + damage;
    return false;
  }
  QImageReader reader(&device);
  reader.setAutoTransform(false);
  // What the decoders say of the header goes with a refusal, never to the
  // terminal; of a header that reads, the measurement's decode tells again.
  cImageFileWarnings caught;
  const auto said = [&caught] {
    std::string text;
    for (const std::string& w : caught.Warnings()) text += (text.empty() ? " (" : "; ") + w;
    return text.empty() ? text : text + ")";
  };
  if (!reader.canRead()) {
    *error = "cannot read image: " + reader.errorString().toStdString() + said();
    return false;
  }
  *size = reader.size();
  if (!size->isValid()) {
    QImage grey;
    if (!DecodeImage(file, &grey, error)) return false;
    *size = grey.size();
  }
  return SizeAllowed(*size, QSize(), error);
}

} // namespace project
} // namespace kernel
} // namespace zeph
