// Target detection in an image's own pixels: circular targets (dots) and
// coded targets (a dot with a ring of 12, 14 or 20 segments), white on dark
// or black on light, in 8- or 16-bit grey or colour images.
//
// The search: a local-mean threshold and its contours give candidates in one
// pass over the image; each candidate's edge is then found to sub-pixel
// along search rays from its centre (with the template's edge operator), an
// ellipse is fitted to the edge points, and the target is kept when its
// contrast, diameter, ellipse deviation and axis ratio pass the template's
// limits. A coded target's ring is read in the ellipse's own frame and
// decoded with the code tables of ZephCodeTables.h; a ring that is not a
// word of the table never gives a code. Only OpenCV's core and image
// processing modules and the standard library are used; nothing here
// touches kernel pages.
//
// Coordinates are pixels from the centre of the top-left pixel, x right and
// y down (the measurement's convention).
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

namespace zeph {
namespace detect {

// Pixels as the caller holds them (not copied). 16-bit samples are in the
// machine's byte order; colour pixels are 3 (B, G, R) or 4 (B, G, R, A)
// samples.
struct DetectImage {
  const void* data = nullptr;
  int width = 0, height = 0;
  std::size_t stride = 0;   // bytes per row
  int channels = 1;         // 1, 3 or 4
  int bytesPerSample = 1;   // 1 or 2
};

// The template's measurement settings (Template_Settings columns 8 to 23).
struct DetectSettings {
  int codeBits = 14;              // 12, 14 or 20 segments of the coded targets
  int codeFirst = 1, codeLast = 516; // coded targets outside are not kept
  bool whiteTargets = true;       // light targets on a dark background
  bool blackTargets = false;      // dark targets on a light background
  bool allowTinyTargets = false;  // halves the minimum diameter (at least 2 px)
  bool filterNoisy = false;       // smooths the image before the search
  double contrast = 30;           // grey levels (of 255) between target and background
  double minDiameter = 5, maxDiameter = 100; // pixels
  int edgeOperator = 0;           // 0 gradient peak (Sobel), 1 smoothed gradient peak (Canny), 2 half-contrast crossing
  int rays = 16;                  // search rays per target
  double maxDeviation = 0.1;      // RMS distance of the edge points from the ellipse, pixels
  double maxAxisRatio = 3.0;      // major / minor semi-axis
  // Inner radius of the coded targets' ring in dot radii: the inner
  // diameter of the coded targets (column 12) over the targets' diameter
  // (column 14). 0 (either unset): the ring's radii are measured in the
  // image; else a ring whose inner edge lies more than a fifth away from it
  // is not read, and a ring whose edges cannot be measured is read there.
  double ringInnerRatio = 0;
};

// The settings of a template row given as doubles (flags 0/1; the undefined
// value where a cell is empty), columns as in Template_Settings. Missing or
// undefined cells keep the defaults above.
DetectSettings ZephDetectSettingsFromRow(const std::vector<double>& row);

struct DetectedTarget {
  double x = 0, y = 0;            // ellipse centre
  double a = 0, b = 0;            // semi-axes, a >= b
  double axisX = 1, axisY = 0;    // unit direction of the a axis
  bool coded = false;
  int number = 0;                 // code number of a coded target; 0 otherwise
  bool white = true;              // light target on a dark background
  double contrast = 0;            // grey levels (of 255)
  double deviation = 0;           // RMS of the edge points from the ellipse
};

struct DetectStats {
  int candidates = 0;             // contours looked at
  int rejected = 0;               // candidates that failed a limit
  int unreadableRings = 0;        // coded-looking targets whose ring is not a word of the table
  int outsideRange = 0;           // codes read outside the code range
  // Cost: samples read and pixels scanned. Every candidate is examined, each
  // at a bounded cost, so the search costs what its candidates do; only a
  // picture of far more candidates than a photograph of targets holds
  // reaches the ceiling (64 samples a pixel), where the search stops taking
  // candidates (the smallest are left).
  long long work = 0;
  int unexamined = 0;             // candidates left when the ceiling was reached
  bool stopped = false;           // the stop flag ended the search
  // For the measurement's log: the ceiling reached, and which limit
  // rejected most of the candidates that look like targets (and by how
  // much) when an image keeps few of them.
  std::string note;
};

// Searches the image. An image of another layout (null data, sizes, a
// stride too small, channels or sample size not listed above) gives no
// target and a reason in *error. `stop` is read between candidates: once it
// is set the search ends at once with what it found so far (stats->stopped).
std::vector<DetectedTarget> ZephDetectTargets(const DetectImage& image, const DetectSettings& settings,
                                              DetectStats* stats = nullptr, std::string* error = nullptr,
                                              const std::atomic<bool>* stop = nullptr);

// For an image whose search for one colour of targets (white or black, not
// both) kept fewer than four: a note when a search for the other colour
// finds clearly more, which says the template's target colour is the wrong
// one; empty otherwise (and when the search was for both colours).
std::string ZephDetectOtherColourNote(const DetectImage& image, const DetectSettings& settings, size_t kept,
                                      const std::atomic<bool>* stop = nullptr);

} // namespace detect
} // namespace zeph
