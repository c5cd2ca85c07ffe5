#include "detect/ZephDetect.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "detect/ZephCodeTables.h"
#include "detect/ZephDetectEdges.h"
#include "detect/ZephDetectRings.h"
#include "detect/ZephDetectSampling.h"
#include "store/ZephCLocale.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zeph {
namespace detect {

namespace {

// The distance from the ellipse's centre to its outline along the unit
// direction (ux, uy).
double DetectRadiusToward(const DetectEllipse& e, double ux, double uy) {
  const double c = std::cos(e.angle), s = std::sin(e.angle);
  const double u = c * ux + s * uy, v = -s * ux + c * uy;
  return 1.0 / std::hypot(u / e.a, v / e.b);
}

// Whether the gap between the outlines along the line of the centres is
// below 1.5 px.
bool DetectOutlinesTouch(const DetectEllipse& e, const DetectEllipse& n) {
  const double d = std::hypot(n.cx - e.cx, n.cy - e.cy);
  if (d <= 0) return true;
  const double ux = (n.cx - e.cx) / d, uy = (n.cy - e.cy) / d;
  return d - DetectRadiusToward(e, ux, uy) - DetectRadiusToward(n, -ux, -uy) < 1.5;
}

// Whether (x, y) lies closer than r to the target's centre (the distance
// only for the few that are near).
bool DetectWithinRadius(const DetectedTarget& t, double x, double y, double r) {
  if (std::fabs(t.x - x) >= r || std::fabs(t.y - y) >= r) return false;
  return std::hypot(t.x - x, t.y - y) < r;
}

DetectEllipse DetectEllipseOf(const DetectedTarget& t) {
  DetectEllipse e;
  e.cx = t.x;
  e.cy = t.y;
  e.a = t.a;
  e.b = t.b;
  e.angle = std::atan2(t.axisY, t.axisX);
  return e;
}

// Whether the gap and ring zone of a dot hold ink only inside its
// neighbours (dots of about its size, each a clean ellipse of its own,
// grown by a pixel and a half for the blur): two dots whose outlines touch
// are two targets, while a ring's segments still count against the dot.
// False where the zone leaves the image.
bool DetectZoneClear(const DetectSampler& img, const DetectEllipse& e, int bits, double sign, double inside,
                     double outside, const std::vector<DetectEllipse>& neighbours) {
  double fin, fout;
  codes::RingRadii(bits, &fin, &fout);
  const double thr = 0.5 * (inside + outside), contrast = std::fabs(inside - outside);
  // About a pixel apart, and bounded for large dots.
  const int radial = std::clamp(static_cast<int>((fout - 1.5) * e.a), 4, 40);
  const int around = std::clamp(static_cast<int>(2 * kDetectPi * fout * e.a), 32, 360);
  for (int i = 0; i <= radial; ++i) {
    const double f = 1.5 + (fout - 1.5) * i / radial;
    for (int j = 0; j < around; ++j) {
      double x, y, v;
      e.Point(f, 2 * kDetectPi * j / around, &x, &y);
      if (!img.At(x, y, &v)) return false;
      if (sign * (v - thr) <= 0.25 * contrast) continue;
      bool covered = false;
      for (const DetectEllipse& n : neighbours) covered = covered || DetectWithin(n, x, y, 1.5);
      if (!covered) return false;
    }
  }
  return true;
}

// Whether a dot whose ring zone the image border cuts is no coded target:
// the part of the zone inside the image holds ink only inside its
// neighbours (as DetectZoneClear asks of a whole zone) along an arc of the
// ring wider than any code word leaves empty. No word of the tables has a
// run of empty segments longer than half its ring less one segment, so a
// clear arc of half the ring and one segment more (a segment's slack for
// where the blurred segments end) holds part of every word's ink. False
// where less than that lies inside the image.
bool DetectClearArcBeyondAnyCode(const DetectSampler& img, const DetectEllipse& e, int bits, double sign,
                                 double inside, double outside, const std::vector<DetectEllipse>& neighbours) {
  double fin, fout;
  codes::RingRadii(bits, &fin, &fout);
  const double thr = 0.5 * (inside + outside), contrast = std::fabs(inside - outside);
  const int radial = std::clamp(static_cast<int>((fout - 1.5) * e.a), 4, 40);
  const int around = std::clamp(static_cast<int>(2 * kDetectPi * fout * e.a), 32, 360);
  // Each ray's verdict: inside the image and clear.
  std::vector<char> clear(static_cast<size_t>(around), 1);
  for (int j = 0; j < around; ++j)
    for (int i = 0; i <= radial && clear[static_cast<size_t>(j)]; ++i) {
      const double f = 1.5 + (fout - 1.5) * i / radial;
      double x, y, v;
      e.Point(f, 2 * kDetectPi * j / around, &x, &y);
      if (!img.At(x, y, &v)) { clear[static_cast<size_t>(j)] = 0; break; }
      if (sign * (v - thr) <= 0.25 * contrast) continue;
      bool covered = false;
      for (const DetectEllipse& n : neighbours) covered = covered || DetectWithin(n, x, y, 1.5);
      if (!covered) clear[static_cast<size_t>(j)] = 0;
    }
  // The longest clear run of rays, around the ring.
  int longest = 0;
  for (int j = 0, run = 0; j < 2 * around; ++j) {
    run = clear[static_cast<size_t>(j % around)] ? run + 1 : 0;
    longest = std::max(longest, std::min(run, around));
  }
  const double needed = (0.5 * bits + 1.0) / bits; // of the ring
  return longest >= needed * around;
}

// How far (in dot radii, and a pixel and a half for the blur) a dot whose
// ring zone the border cuts must lie inside the image for that arc to tell:
// a lone segment of a ring cut by the border, the ring's dot beyond it,
// lies nearer the border than half a gap beyond its own edge (two of them
// 6 to 7 px from it on dots of 10 px at 45 degrees under blur 2 px).
constexpr double kDetectBorderDotReach = 1.5;

// Whether the candidate's middle is clearly less like ink than its inside
// further out: a light annulus with a dark middle (a washer, a ring on the
// object), whose outline under heavy blur is still a clean ellipse and
// whose inside level lies between. A dot's inside is uniform: blurred, its
// light is highest at its centre and falls towards its edge. The middle:
// the centre and a circle at 0.15 of the ellipse; the inside further out:
// the most ink-like of circles at 0.45 to 0.75; clearly: by a tenth of that
// circle's ink, and by more than noise and a dot's uneven lighting give
// (`kDetectMiddleDarkLevels` grey levels of 255).
constexpr double kDetectMiddleDarkShare = 0.1, kDetectMiddleDarkLevels = 10.0, kDetectMiddleHoleReach = 0.35;

bool DetectMiddleDark(const DetectSampler& img, const DetectEllipse& e, double sign, double outside) {
  auto circleInk = [&](double f, int n) {
    double sum = 0;
    int count = 0;
    for (int k = 0; k < n; ++k) {
      double x, y, v;
      e.Point(f, 2 * kDetectPi * (k + 0.5) / n, &x, &y);
      if (img.At(x, y, &v)) {
        sum += sign * (v - outside);
        ++count;
      }
    }
    return count ? sum / count : std::nan("");
  };
  double centre;
  if (!img.At(e.cx, e.cy, &centre)) return false;
  const double middle = 0.5 * (sign * (centre - outside) + circleInk(0.15, 8));
  double rim = -HUGE_VAL;
  for (double f : {0.45, 0.55, 0.65, 0.75}) rim = std::max(rim, circleInk(f, 16));
  if (!std::isfinite(middle) || !std::isfinite(rim)) return false;
  auto clearlyDarker = [&](double level) {
    return rim - level > std::max(kDetectMiddleDarkShare * rim, kDetectMiddleDarkLevels);
  };
  // A target printed with a small centre hole (a sixth of its diameter
  // and less) is a dot: its ink comes back well inside the annulus's
  // hole, at 0.35 of the ellipse.
  return clearlyDarker(middle) && clearlyDarker(circleInk(kDetectMiddleHoleReach, 12));
}

// Whether the candidate's light, followed outward from its middle, falls
// and rises again inside its outline: a coded target's dot and ring that
// blur ran together into one round disc, the gap between them a darker
// band within it (a ring of long runs on dots of 7 px under blur 1.8 to 2
// px is a disc of 3.3 times the dot's radius, its light falling from 0.95
// of the dot's contrast to 0.3 and rising to 0.8 on the ring's runs). The
// disc's own ring zone then holds the next targets' dots, read as its
// ring's segments (321 read as 7 near the picture's top edge, where no row
// lies beyond), and the dot inside it, whose ring reads, is taken for the
// same target. A dot's inside is uniform: blurred, its light only falls
// from its middle to its edge (a centre hole makes it rise first). It
// counts on `kDetectBandRays` of `kDetectBandRayCount` rays, each falling
// and then rising by `kDetectMiddleDarkShare` of the contrast and more
// than `kDetectMiddleDarkLevels` grey levels, within 0.9 of the ellipse:
// the ring's runs cross a quarter of the rays at least wherever blur has
// rounded the disc.
constexpr int kDetectBandRayCount = 16, kDetectBandRays = 4;

bool DetectDarkBandInside(const DetectSampler& img, const DetectEllipse& e, double sign, double contrast) {
  const double least = std::max(kDetectMiddleDarkShare * contrast, kDetectMiddleDarkLevels);
  int banded = 0;
  // The band is about a third of the disc's radius across (the gap
  // between the writer's dot and ring against the ring's outer edge): steps
  // of a tenth of the ellipse cross it three times.
  for (int k = 0; k < kDetectBandRayCount && banded < kDetectBandRays; ++k) {
    if (banded + kDetectBandRayCount - k < kDetectBandRays) return false;
    double ox, oy;
    e.Offset(2 * kDetectPi * (k + 0.5) / kDetectBandRayCount, &ox, &oy);
    double high = -HUGE_VAL, low = HUGE_VAL; // the highest so far, the lowest after it
    bool band = false;
    for (int i = 0; i <= 9 && !band; ++i) {
      double v;
      if (!img.At(e.cx + 0.1 * i * ox, e.cy + 0.1 * i * oy, &v)) return false;
      const double ink = sign * v;
      if (ink > high) {
        // Still rising from the middle: the fall, if any, is yet to come.
        if (high - low > least && ink - low > least) band = true;
        else { high = ink; low = ink; }
      } else {
        low = std::min(low, ink);
        band = high - low > least && ink - low > least;
      }
    }
    banded += band;
  }
  return banded >= kDetectBandRays;
}

struct DetectCandidate {
  DetectEllipse e;
  double area = 0; // of the contour: the larger are looked at first
  bool white = true;
  // A region the pass kept whole though it may be a dot joined to an arc of
  // its ring (see DetectSearch::LookInside): its outline and the first
  // threshold's distance from the local mean. Empty for the rest.
  std::vector<cv::Point> outline;
  int half = 0;
};

// Candidates of one polarity: contours of the pixels that stand out from the
// local mean by half the contrast. The mean is taken on a grid of 16-pixel
// cells, smoothed over a window wider than the largest target, so the whole
// threshold is one pass over the image.
constexpr int kDetectCell = 16;

// Whether the search was asked to stop: a pass over the whole picture looks
// between blocks of its work, so a release never waits for a whole pass.
bool DetectStopAsked(const std::atomic<bool>* stop) { return stop && stop->load(std::memory_order_relaxed); }

// The image's noise: the standard deviation of its pixels' noise, from the
// median difference of horizontal neighbours on every fourth row (edges are
// too few to move the median). 0 when stopped.
double DetectNoiseSigma(const cv::Mat& grey8, const std::atomic<bool>* stop) {
  // Four histograms filled in turn: the neighbours of a flat picture fall
  // into a few bins, and a single count there waits on its own last store.
  std::array<std::array<long long, 256>, 4> part{};
  long long n = 0;
  for (int y = 0; y < grey8.rows; y += 4) {
    if (y % 256 == 0 && DetectStopAsked(stop)) return 0;
    const uint8_t* g = grey8.ptr<uint8_t>(y);
    int x = 1;
#if defined(__SSE2__)
    // The differences of 16 neighbours at once (each way, saturated: one
    // of the two is 0).
    for (; x + 15 < grey8.cols; x += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + x));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + x - 1));
      alignas(16) uint8_t d[16];
      _mm_store_si128(reinterpret_cast<__m128i*>(d), _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a)));
      for (int k = 0; k < 16; ++k) ++part[static_cast<size_t>(k % 4)][d[k]];
    }
#endif
    for (; x + 3 < grey8.cols; x += 4)
      for (int k = 0; k < 4; ++k) ++part[k][static_cast<size_t>(std::abs(g[x + k] - g[x + k - 1]))];
    for (; x < grey8.cols; ++x) ++part[0][static_cast<size_t>(std::abs(g[x] - g[x - 1]))];
    n += grey8.cols - 1;
  }
  std::array<long long, 256> histogram{};
  for (size_t d = 0; d < histogram.size(); ++d) histogram[d] = part[0][d] + part[1][d] + part[2][d] + part[3][d];
  long long seen = 0;
  for (size_t d = 0; d < histogram.size(); ++d) {
    seen += histogram[d];
    // The median of |a - b| of two samples of noise sigma is 0.954 sigma.
    if (2 * seen >= n) return (static_cast<double>(d) + 0.5) / 0.954;
  }
  return 0;
}

// The pixels inside the closed contour `c` (255, else 0) in a picture of
// its bounding box `box`: OpenCV's polygon fill, which draws a filled
// contour, without a list of contours made for it.
cv::Mat DetectFilledRegion(const std::vector<cv::Point>& c, const cv::Rect& box) {
  cv::Mat region = cv::Mat::zeros(box.size(), CV_8U);
  const cv::Point* points = c.data();
  const int count = static_cast<int>(c.size());
  cv::fillPoly(region, &points, &count, 1, cv::Scalar(255), cv::LINE_8, 0, -box.tl());
  return region;
}

// The least and the largest of the 8-bit `pixels` where `region` is set (0
// and 0 where it is set nowhere, as cv::minMaxLoc gives).
void DetectRegionRange(const cv::Mat& pixels, const cv::Mat& region, double* low, double* high) {
  int lo = 256, hi = -1;
  for (int y = 0; y < pixels.rows; ++y) {
    const uint8_t* p = pixels.ptr<uint8_t>(y);
    const uint8_t* r = region.ptr<uint8_t>(y);
    for (int x = 0; x < pixels.cols; ++x)
      if (r[x]) {
        lo = std::min(lo, static_cast<int>(p[x]));
        hi = std::max(hi, static_cast<int>(p[x]));
      }
  }
  *low = hi < 0 ? 0 : lo;
  *high = hi < 0 ? 0 : hi;
}

// Keeps in `region` only the pixels beyond `level`: above it (`above`) or
// below it. Grey levels are whole numbers, so this is what cv::compare
// with the level rounded its way gives.
void DetectKeepBeyond(const cv::Mat& pixels, double level, bool above, cv::Mat* region) {
  for (int y = 0; y < pixels.rows; ++y) {
    const uint8_t* p = pixels.ptr<uint8_t>(y);
    uint8_t* r = region->ptr<uint8_t>(y);
    for (int x = 0; x < pixels.cols; ++x)
      if (above ? !(p[x] > level) : !(p[x] < level)) r[x] = 0;
  }
}

// The parts of `region` (the pixels inside an outline, in its bounding box
// `box` of the 8-bit image) that lie beyond half way from the local mean to
// the region's peak; none where the peak stands less than four times the
// first threshold `half` beyond the mean (only the shape can part it
// there). The region keeps only those pixels unless nothing parts.
std::vector<std::vector<cv::Point>> DetectPartsAtHalfPeak(const cv::Mat& grey8, const cv::Mat& cellMean, bool white,
                                                          int half, const cv::Rect& box, cv::Mat* region,
                                                          DetectStats* stats) {
  const cv::Mat pixels = grey8(box);
  double low, high;
  DetectRegionRange(pixels, *region, &low, &high);
  const int lv = cellMean.at<uint8_t>(std::min((box.y + box.height / 2) / kDetectCell, cellMean.rows - 1),
                                      std::min((box.x + box.width / 2) / kDetectCell, cellMean.cols - 1));
  const double peak = white ? high : low;
  stats->work += box.area();
  std::vector<std::vector<cv::Point>> parts;
  if (std::fabs(peak - lv) >= 4 * half) {
    DetectKeepBeyond(pixels, 0.5 * (peak + lv), white, region);
    cv::findContours(*region, parts, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE, box.tl());
  }
  return parts;
}

// The ellipse of a contour's moments: a filled ellipse of semi-axes a, b
// has second moments a^2/4 and b^2/4, and the contour runs through pixel
// centres, half a pixel inside. Its moments must hold some area.
DetectEllipse DetectMomentEllipse(const cv::Moments& mo) {
  DetectEllipse e;
  const double mxx = mo.mu20 / mo.m00, myy = mo.mu02 / mo.m00, mxy = mo.mu11 / mo.m00;
  const double tr = 0.5 * (mxx + myy), d = std::sqrt(std::max(0.0, 0.25 * (mxx - myy) * (mxx - myy) + mxy * mxy));
  const double l1 = tr + d, l2 = std::max(tr - d, 1e-6);
  e.cx = mo.m10 / mo.m00;
  e.cy = mo.m01 / mo.m00;
  e.a = 2 * std::sqrt(l1) + 0.5;
  e.b = 2 * std::sqrt(l2) + 0.5;
  e.angle = 0.5 * std::atan2(2 * mxy, mxx - myy);
  return e;
}

// How well the contour `c` fills the ellipse `e` of its moments `mo`:
// crosses, letters and lines fill far less than a dot's 1.
double DetectOutlineFill(const std::vector<cv::Point>& c, const cv::Moments& mo, const DetectEllipse& e) {
  return (mo.m00 + 0.5 * cv::arcLength(c, true) * 0.5) / (kDetectPi * e.a * e.b);
}

// The parts of a region joined by narrow necks (dots whose outlines touch):
// its cores, where the distance from its outline exceeds 0.6 of the
// largest, each grown back within the region by what was taken off. None
// when the region has a single core.
std::vector<std::vector<cv::Point>> DetectPartsAtNecks(const cv::Mat& region, cv::Point offset) {
  std::vector<std::vector<cv::Point>> parts;
  cv::Mat dist;
  cv::distanceTransform(region, dist, cv::DIST_L2, cv::DIST_MASK_PRECISE);
  double deepest = 0;
  cv::minMaxLoc(dist, nullptr, &deepest);
  if (deepest < 2.0) return parts;
  cv::Mat cores;
  cv::compare(dist, 0.6 * deepest, cores, cv::CMP_GT);
  std::vector<std::vector<cv::Point>> coreOutlines;
  cv::findContours(cores, coreOutlines, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
  if (coreOutlines.size() < 2 || coreOutlines.size() > 16) return parts;
  const int grow = static_cast<int>(std::ceil(0.6 * deepest));
  const cv::Mat disc = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * grow + 1, 2 * grow + 1));
  for (size_t k = 0; k < coreOutlines.size(); ++k) {
    cv::Mat part = DetectFilledRegion(coreOutlines[k], cv::Rect(cv::Point(0, 0), region.size()));
    cv::dilate(part, part, disc);
    part &= region;
    std::vector<std::vector<cv::Point>> outline;
    cv::findContours(part, outline, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE, offset);
    for (auto& o : outline) parts.push_back(std::move(o));
  }
  return parts;
}

// Marks (255, else 0) the pixels x0 <= x < x1 of a row `g` that lie beyond
// `cut`: above it (`above`) or below it. A whole cell at once in the lanes
// of one vector.
void DetectMarkBeyond(const uint8_t* g, uint8_t* m, int x0, int x1, uint8_t cut, bool above) {
#if defined(__SSE2__)
  if (x1 - x0 == kDetectCell) {
    static_assert(kDetectCell == 16, "a cell is one vector of bytes");
    // Bytes compared as signed once their top bit is flipped.
    const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i v = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(g + x0)), flip);
    const __m128i c = _mm_set1_epi8(static_cast<char>(cut ^ 0x80));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(m + x0), above ? _mm_cmpgt_epi8(v, c) : _mm_cmpgt_epi8(c, v));
    return;
  }
#endif
  if (above)
    for (int x = x0; x < x1; ++x) m[x] = g[x] > cut ? 255 : 0;
  else
    for (int x = x0; x < x1; ++x) m[x] = g[x] < cut ? 255 : 0;
}

// The outlines of the marked regions as one trace of the whole mask gives
// them (the same outlines in the same order), traced in bands of rows cut
// where a row holds nothing marked, with a look for a stop between bands: a
// picture of many thousand dots takes long to trace. False when stopped.
bool DetectTraceOutlines(const cv::Mat& mask, const std::atomic<bool>* stop, std::vector<std::vector<cv::Point>>* out) {
  constexpr int kDetectBandRows = 256;
  std::vector<std::vector<std::vector<cv::Point>>> bands;
  for (int y0 = 0; y0 < mask.rows;) {
    if (DetectStopAsked(stop)) return false;
    int y1 = std::min(mask.rows, y0 + kDetectBandRows);
    while (y1 < mask.rows && cv::countNonZero(mask.row(y1)) != 0) ++y1;
    bands.emplace_back();
    cv::findContours(mask.rowRange(y0, y1), bands.back(), cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE, cv::Point(0, y0));
    y0 = y1;
  }
  // A trace of the whole lists the outlines it found last first.
  out->clear();
  for (auto band = bands.rbegin(); band != bands.rend(); ++band)
    for (std::vector<cv::Point>& outline : *band) out->push_back(std::move(outline));
  return !DetectStopAsked(stop);
}

// `keepWhole`: each region of a dot's size or more that fills its ellipse
// and its convex hull well enough to be kept whole keeps its outline (for
// DetectSearch::LookInside).
void DetectCandidates(const cv::Mat& grey8, const cv::Mat& cellMean, bool white, double contrast, double noise,
                      double minD, double maxD, bool keepWhole, const std::atomic<bool>* stop,
                      std::vector<DetectCandidate>* out, DetectStats* stats) {
  // Half the contrast, but never within the noise: a threshold there finds
  // specks by the million, and no target.
  const int half = std::max(1, static_cast<int>(std::lround(std::max(contrast * 0.5, 3.0 * noise))));
  if (DetectStopAsked(stop)) return;
  cv::Mat mask(grey8.rows, grey8.cols, CV_8U);
  // Each cell's cut, taken once for its rows: compared as bytes (so in
  // vector lanes), a level beyond the byte's range marks all of the cell
  // (`full`) or none.
  const int cells = (grey8.cols + kDetectCell - 1) / kDetectCell;
  std::vector<uint8_t> cuts(static_cast<size_t>(cells)), full(static_cast<size_t>(cells));
  int cutsRow = -1;
  for (int y = 0; y < grey8.rows; ++y) {
    if (y % 256 == 0 && DetectStopAsked(stop)) return;
    const uint8_t* g = grey8.ptr<uint8_t>(y);
    const int levelRow = std::min(y / kDetectCell, cellMean.rows - 1);
    if (levelRow != cutsRow) {
      cutsRow = levelRow;
      const uint8_t* level = cellMean.ptr<uint8_t>(levelRow);
      for (int c = 0; c < cells; ++c) {
        const int lv = level[std::min(c, cellMean.cols - 1)];
        const int t = white ? lv + half : lv - half;
        cuts[static_cast<size_t>(c)] = static_cast<uint8_t>(std::clamp(t, 0, 255));
        full[static_cast<size_t>(c)] = white ? t < 0 : t > 255;
      }
    }
    uint8_t* m = mask.ptr<uint8_t>(y);
    for (int c = 0, x0 = 0; c < cells; ++c, x0 += kDetectCell) {
      const int x1 = std::min(grey8.cols, x0 + kDetectCell);
      if (full[static_cast<size_t>(c)]) std::fill(m + x0, m + x1, uint8_t{255});
      else DetectMarkBeyond(g, m, x0, x1, cuts[static_cast<size_t>(c)], white);
    }
  }
  std::vector<std::vector<cv::Point>> contours;
  if (!DetectTraceOutlines(mask, stop, &contours)) return;
  // A pass over the pixels costs about what a sixteenth as many samples do.
  stats->work += static_cast<long long>(grey8.rows) * grey8.cols / 16;
  const double minArea = std::max(1.0, 0.25 * kDetectPi * minD * minD * 0.25);
  // A region that fills its ellipse badly may be a dot joined to a piece of
  // its ring (blur, a steep view, small targets): thresholded again at half
  // its own peak, the dot stands apart.
  std::function<void(const std::vector<cv::Point>&, bool)> take;
  auto split = [&](const std::vector<cv::Point>& c, const cv::Rect& box, double area) {
    cv::Mat region = DetectFilledRegion(c, box);
    std::vector<std::vector<cv::Point>> parts =
        DetectPartsAtHalfPeak(grey8, cellMean, white, half, box, &region, stats);
    // One part nearly as large as the region is the region again: dots
    // whose outlines touch stay joined at any level, and part at their neck.
    if (parts.empty() || (parts.size() == 1 && cv::contourArea(parts[0]) > 0.7 * area))
      parts = DetectPartsAtNecks(region, box.tl());
    for (const auto& p : parts) take(p, false);
  };
  take = [&](const std::vector<cv::Point>& c, bool first) {
    const cv::Rect box = cv::boundingRect(c);
    const int big = std::max(box.width, box.height);
    if (big + 2 < 0.5 * minD || big > 1.3 * maxD + 4) return;
    ++stats->candidates;
    const cv::Moments mo = cv::moments(c);
    if (mo.m00 < minArea) {
      // Contours of a pixel or two have no area: their bounding box stands in.
      if (box.width * box.height < minArea) { ++stats->rejected; return; }
    }
    DetectCandidate cand;
    cand.white = white;
    cand.area = std::max(mo.m00, static_cast<double>(box.width * box.height) * 0.5);
    if (mo.m00 >= 2.0) {
      cand.e = DetectMomentEllipse(mo);
      const double fill = DetectOutlineFill(c, mo, cand.e);
      // A dot joined to an arc of its ring may still pass: both go on. Two
      // dots whose outlines touch fill their common ellipse well, but not
      // their convex hull.
      bool whole = false;
      if (first && mo.m00 >= 30) {
        bool joined = fill < 0.88 || fill > 1.12;
        if (!joined) {
          std::vector<cv::Point> hull;
          cv::convexHull(c, hull);
          joined = mo.m00 < 0.93 * cv::contourArea(hull);
        }
        if (joined) split(c, box, mo.m00);
        whole = !joined;
      }
      if (fill < 0.7 || fill > 1.3) {
        ++stats->rejected;
        return;
      }
      if (whole && keepWhole) {
        cand.outline = c;
        cand.half = half;
      }
    } else {
      cand.e.cx = box.x + 0.5 * (box.width - 1);
      cand.e.cy = box.y + 0.5 * (box.height - 1);
      cand.e.a = 0.5 * std::max(box.width, box.height) + 0.5;
      cand.e.b = 0.5 * std::min(box.width, box.height) + 0.5;
      cand.e.angle = box.width >= box.height ? 0.0 : 0.5 * kDetectPi;
    }
    out->push_back(cand);
  };
  for (size_t k = 0; k < contours.size(); ++k) {
    if (k % 256 == 0 && DetectStopAsked(stop)) return;
    take(contours[k], true);
  }
}

// Whether the picture is blurred heavily (the upper half of its dots'
// edges rising over more than kDetectHeavyRise): a property of the
// picture, judged on the first 24 of the largest candidates whose edge
// fits an ellipse of fair contrast.
bool DetectHeavyBlur(const DetectSampler& img, const std::vector<DetectCandidate>& cands, const DetectSettings& st,
                     const std::atomic<bool>* stop,
                     double minContrast) {
  std::vector<double> widths;
  for (size_t i = 0; i < cands.size() && i < 200 && widths.size() < 24 && !DetectStopAsked(stop); ++i) {
    const DetectCandidate& c = cands[i];
    const double sign = c.white ? 1.0 : -1.0;
    double inside = 0, outside = 0;
    // The search refines these candidates again, alike unless the blur
    // is heavy: it takes what was measured here.
    const DetectFit fit = DetectRefineAhead(img, c.e, sign, st, &inside, &outside);
    if (!fit.ok || fit.deviation > st.maxDeviation || std::fabs(inside - outside) < std::max(minContrast, 10.0) ||
        fit.e.a > st.maxAxisRatio * fit.e.b)
      continue;
    const double w = DetectRiseWidth(img, fit.e, sign, inside, outside);
    if (std::isfinite(w)) widths.push_back(w);
  }
  return widths.size() >= 8 && DetectMedian(widths) > kDetectHeavyRise;
}

// A candidate's cost is bounded (rays, samples per ray, ring rays), and
// every candidate is examined: the search costs what its candidates do, so
// a photograph may hold as many targets as stand apart in it. A ceiling of
// samples per pixel of the image (and a floor for small images) stops only
// pictures of far more candidates than that: a photograph of 12 megapixels
// holding 5,000 targets of 11 px spends an eighth of it; dark specks at
// contrast 0, 3 px dots examined along 256 rays or 100,000 dots packed
// 11 px apart reach it.
constexpr long long kDetectWorkPerPixel = 64;
constexpr long long kDetectWorkFloor = 32000000;
// What a candidate costs beyond its samples (its fits), in samples.
constexpr long long kDetectWorkPerCandidate = 8000;

enum class DetectLimit { Contrast, MinDiameter, MaxDiameter, Deviation, AxisRatio, Count };

// Whether a candidate whose edge was found looks like a target, whatever
// the other limits say: it has the contrast asked for, and an outline close
// to an ellipse for its size (within three times the deviation allowed, or
// a twentieth of its minor semi-axis). The texture of a wall or a floor
// gives many candidates, faint and ragged, that a user does not count.
bool DetectLooksLikeTarget(double contrast, double minContrast, double deviation, double maxDeviation, double b) {
  return contrast >= minContrast && deviation <= std::max(3 * maxDeviation, 0.05 * b);
}

// The limits that rejected candidates, each with the values it rejected:
// the one that rejected most of the candidates that look like targets
// (most of all candidates when none does) is named with their median, so
// that the note points at the limit that cost the targets.
class DetectRejections {
public:
  // True when `value` passes `limit` (a minimum for the contrast and the
  // minimum diameter, a maximum for the others). `targetLike`: the
  // candidate looks like a target (DetectLooksLikeTarget).
  bool Pass(DetectLimit which, double value, double limit, bool targetLike) {
    const bool minimum = which == DetectLimit::Contrast || which == DetectLimit::MinDiameter;
    if (minimum ? value >= limit : value <= limit) return true;
    Count(&entries_[static_cast<size_t>(which)], value, limit);
    if (targetLike) Count(&likeEntries_[static_cast<size_t>(which)], value, limit);
    return false;
  }

  // "ellipse deviation: median 0.25 px against the limit 0.1 px (12
  // candidates)"; empty when no limit rejected any.
  std::string Worst() const {
    static const char* const names[] = {"contrast", "minimum diameter", "maximum diameter", "ellipse deviation",
                                        "axis ratio"};
    static const char* const units[] = {" grey levels", " px", " px", " px", ""};
    bool anyLike = false;
    for (const Entry& e : likeEntries_) anyLike = anyLike || e.count > 0;
    const std::array<Entry, static_cast<size_t>(DetectLimit::Count)>& entries = anyLike ? likeEntries_ : entries_;
    size_t worst = 0;
    for (size_t k = 1; k < entries.size(); ++k)
      if (entries[k].count > entries[worst].count) worst = k;
    const Entry& e = entries[worst];
    if (e.count == 0) return std::string();
    std::vector<double> v = e.values;
    const ZephCLocale dot; // the note's numbers with a dot also in a host with a decimal comma
    char text[160];
    std::snprintf(text, sizeof text, "%s: median %.3g%s against the limit %.3g%s (%d candidates)", names[worst],
                  DetectMedian(v), units[worst], e.limit, units[worst], e.count);
    return text;
  }

private:
  struct Entry {
    std::vector<double> values;
    double limit = 0;
    int count = 0;
  };
  static void Count(Entry* e, double value, double limit) {
    e->limit = limit;
    if (e->values.size() < 4096) e->values.push_back(value);
    ++e->count;
  }
  std::array<Entry, static_cast<size_t>(DetectLimit::Count)> entries_, likeEntries_;
};

// The grey image the search samples (smoothed first when the settings say
// so) and its 8-bit copy the candidates come from; the reason when the
// image's layout is not taken, null otherwise.
const char* DetectGreyImages(const DetectImage& image, const DetectSettings& st, cv::Mat* grey, cv::Mat* grey8) {
  const int ch = image.channels, bps = image.bytesPerSample;
  if (!image.data || image.width <= 0 || image.height <= 0 || (ch != 1 && ch != 3 && ch != 4) || (bps != 1 && bps != 2))
    return "unsupported image layout";
  if (static_cast<long long>(image.width) * image.height > (1ll << 28)) return "image too large";
  if (image.stride < static_cast<size_t>(image.width) * ch * bps) return "row stride shorter than a row";
  const int type = CV_MAKETYPE(bps == 2 ? CV_16U : CV_8U, ch);
  const cv::Mat src(image.height, image.width, type, const_cast<void*>(image.data), image.stride);
  if (ch == 1) *grey = src;
  else cv::cvtColor(src, *grey, ch == 3 ? cv::COLOR_BGR2GRAY : cv::COLOR_BGRA2GRAY);
  if (st.filterNoisy) {
    cv::Mat smooth;
    cv::GaussianBlur(*grey, smooth, cv::Size(5, 5), 1.0);
    *grey = smooth;
  }
  if (grey->depth() == CV_16U) grey->convertTo(*grey8, CV_8U, 1.0 / 257.0);
  else *grey8 = *grey;
  return nullptr;
}

// The mean of each cell of an 8-bit image whose sides the cells divide,
// rounded to the nearest grey level (a half to the even one): what an area
// resize to one pixel a cell gives, from sums of 16 pixels at a time.
// Empty when stopped.
cv::Mat DetectWholeCellMeans(const cv::Mat& grey8, const std::atomic<bool>* stop) {
  static_assert(kDetectCell == 16, "a cell's row is one vector of bytes");
  const int cw = grey8.cols / kDetectCell, ch = grey8.rows / kDetectCell;
  cv::Mat cells(ch, cw, CV_8U);
  std::vector<uint32_t> sums(static_cast<size_t>(cw));
  for (int cy = 0; cy < ch; ++cy) {
    if (cy % 16 == 0 && DetectStopAsked(stop)) return cv::Mat();
    std::fill(sums.begin(), sums.end(), 0u);
    for (int y = cy * kDetectCell; y < (cy + 1) * kDetectCell; ++y) {
      const uint8_t* g = grey8.ptr<uint8_t>(y);
      for (int cx = 0; cx < cw; ++cx) {
#if defined(__SSE2__)
        const __m128i s = _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(g + cx * kDetectCell)),
                                       _mm_setzero_si128());
        sums[static_cast<size_t>(cx)] += static_cast<uint32_t>(_mm_cvtsi128_si32(s) + _mm_extract_epi16(s, 4));
#else
        for (int x = cx * kDetectCell; x < (cx + 1) * kDetectCell; ++x) sums[static_cast<size_t>(cx)] += g[x];
#endif
      }
    }
    uint8_t* out = cells.ptr<uint8_t>(cy);
    constexpr uint32_t kHalf = kDetectCell * kDetectCell / 2;
    for (int cx = 0; cx < cw; ++cx) {
      const uint32_t sum = sums[static_cast<size_t>(cx)], q = sum / (2 * kHalf), r = sum % (2 * kHalf);
      out[cx] = static_cast<uint8_t>(q + (r > kHalf || (r == kHalf && (q & 1u))));
    }
  }
  return cells;
}

// The local mean of the 8-bit image on a grid of cells; empty when stopped.
cv::Mat DetectLocalMean(const cv::Mat& grey8, const DetectImage& image, double maxD, const std::atomic<bool>* stop) {
  // The local mean: cell means, smoothed over a window wider than the
  // largest target.
  cv::Mat cells, mean8;
  if (grey8.cols % kDetectCell == 0 && grey8.rows % kDetectCell == 0)
    cells = DetectWholeCellMeans(grey8, stop);
  else
    cv::resize(grey8, cells,
               cv::Size((image.width + kDetectCell - 1) / kDetectCell, (image.height + kDetectCell - 1) / kDetectCell),
               0, 0, cv::INTER_AREA);
  if (DetectStopAsked(stop)) return cv::Mat();
  const int window = 2 * static_cast<int>(std::ceil(maxD / kDetectCell)) + 1;
  cv::blur(cells, mean8, cv::Size(window, window), cv::Point(-1, -1), cv::BORDER_REPLICATE);
  return mean8;
}

// Ellipses (dots and their ring zones) by their centres on a grid of
// square cells, so that those near a point are found without looking at
// every one: judging each dot against its neighbours then costs what the
// dots near it do, and a photograph of many thousand targets is judged in
// time that grows with their number.
// How far beyond the ring's outer edge (pixels) a neighbour of a dot's own
// shape reaches on its far side, at least, to be no piece of a ring: blur
// spreads a ring's segments by about a pixel.
constexpr double kDetectBeyondRing = 1.5;

class DetectNearIndex {
public:
  // `cell`: pixels, about the reach of a typical question.
  explicit DetectNearIndex(double cell) : cell_(std::max(cell, 8.0)) {}

  // Item `index` centred at (x, y), reaching up to `extent` pixels from it.
  void Add(double x, double y, double extent, size_t index) {
    cells_[Key(Cell(x), Cell(y))].push_back(index);
    extent_ = std::max(extent_, extent);
  }

  // Calls f(index) for every item whose reach may come within `reach` of
  // (x, y) (and a few beyond), in the order they were added.
  template <class F>
  void Near(double x, double y, double reach, F f) const {
    const double r = reach + extent_;
    const long long x0 = Cell(x - r), x1 = Cell(x + r), y0 = Cell(y - r), y1 = Cell(y + r);
    scratch_.clear();
    for (long long cy = y0; cy <= y1; ++cy)
      for (long long cx = x0; cx <= x1; ++cx) {
        const auto it = cells_.find(Key(cx, cy));
        if (it != cells_.end()) scratch_.insert(scratch_.end(), it->second.begin(), it->second.end());
      }
    std::sort(scratch_.begin(), scratch_.end());
    for (size_t i : scratch_) f(i);
  }

private:
  long long Cell(double v) const { return static_cast<long long>(std::floor(v / cell_)); }
  static long long Key(long long cx, long long cy) { return cx * 4194304LL + cy; }
  double cell_;
  double extent_ = 0;
  std::unordered_map<long long, std::vector<size_t>> cells_;
  mutable std::vector<size_t> scratch_;
};

// The share of the rays from a dot's centre along which its ring zone
// holds ink shaped as a ring's segment would be: strong ink within the
// ring's band (from `from` to `outer` dot radii) with the level clear
// between it and the dot and clear again just beyond the band, none of it
// inside the neighbours given (dots of their own, grown by a pixel and a
// half for the blur). A neighbour's dot in the zone reaches into the gap
// or beyond the band along most rays that cross it; a ring's segments stay
// within their band. Rays of fewer than `minRadius` pixels per dot radius
// are not read (none of them counts). Ink that starts within the ring band
// of one of `ringsOf` (dots whose own ring it is) is theirs. 1 where the
// zone leaves the image.
double DetectRingLikeShare(const DetectSampler& img, const DetectEllipse& e, double from, double outer, double sign,
                           double inside, double outside, const std::vector<DetectEllipse>& neighbours,
                           double minRadius = 0, const std::vector<DetectEllipse>& ringsOf = {}) {
  const double thr = 0.5 * (inside + outside), contrast = std::fabs(inside - outside);
  const int rays = std::clamp(static_cast<int>(2 * kDetectPi * outer * e.a), 32, 360);
  int ringLike = 0;
  for (int j = 0; j < rays; ++j) {
    double ox, oy;
    e.Offset(2 * kDetectPi * j / rays, &ox, &oy);
    const double r = std::max(DetectLength(ox, oy), 1.0); // pixels per dot radius along the ray
    if (r < minRadius) continue;
    const double step = 0.5 / r, start = 1 + 1.0 / r, end = outer + 0.2 + 1.5 / r;
    bool clearSeen = false, inRun = false, like = false;
    for (double f = start; f <= end + 1e-9 && !like; f += step) {
      const double x = e.cx + f * ox, y = e.cy + f * oy;
      double v;
      if (!img.At(x, y, &v)) return 1.0;
      const double level = sign * (v - thr) / std::max(contrast, 1e-9); // -0.5 background, 0.5 ink
      bool covered = false;
      for (const DetectEllipse& n : neighbours) covered = covered || DetectWithin(n, x, y, 1.5);
      if (inRun) {
        if (covered) break;
        if (level < 0) like = true;
      } else if (level < 0) {
        clearSeen = true;
      } else if (level > 0.25) {
        // Strong ink: a segment's when it starts in the band past a gap.
        if (covered || !clearSeen || f < from - 0.2 || f > outer + 0.2) break;
        bool theirs = false;
        for (const DetectEllipse& n : ringsOf) {
          const double rho = n.Rho(x, y);
          theirs = theirs || (rho > from - 0.2 && rho < outer + 0.2);
        }
        if (theirs) break;
        inRun = true;
      }
    }
    if (like) ++ringLike;
  }
  return static_cast<double>(ringLike) / rays;
}

// The share of ring-like rays (DetectRingLikeShare) from which a dot whose
// ring did not read may be a coded target's centre: a ring's segments fill
// far more of it (every code of the tables has several), a plain dot's
// neighbours about a hundredth.
constexpr double kDetectRingLikeShare = 0.05;
// How many rings left unread WriteNotes reads again with the other code
// sets, at most, to name the set the targets carry.
constexpr size_t kDetectOtherSetRings = 24;

// The code sets of a kind of ring, as the template names them.
const char* DetectCodeSetNames(int bits) {
  return bits == 12 ? "\"147\"" : bits == 20 ? "\"10000\" or \"2600\"" : "\"516\"";
}

// The largest axis ratio at which that is told (a ring's segments seen more
// steeply are as wide across as the dot).
constexpr double kDetectRingLikeMaxSqueeze = 2.2;

// Seen steeply, the gap between a dot and its ring is narrowest across the
// minor axis, where blur may run a ring's segments into the dot: the rays
// about the minor axis may go unread, those whose ellipse parameter t
// (from the major axis) has |cos t| below this bound at most. Beyond it
// some word of the kind's table, turned the worst way, would fill less
// than a tenth of all rays among those read (twice the share that marks a
// ring, and what the sparsest word of 20 segments fills of every ray):
// 0.54 for 14 segments (the word 129 fills 10.3 % there, 13.9 % at 0.4),
// 0.48 for 12, 0.32 for 20.
double DetectUnreadRaysBound(int bits) { return bits == 12 ? 0.48 : bits == 20 ? 0.32 : 0.54; }

// See DetectSearch::UnreadCodesUnlikeTheirNeighbours. (The rise from 0.55
// to 0.9 of a blurred step is `kDetectShapeRiseSigmas` sigma.)
constexpr double kDetectShapeReach = 10, kDetectShapeMismatch = 1.15, kDetectShapeBlur = 1.8;
constexpr double kDetectShapeRiseSigmas = 1.156;
constexpr size_t kDetectShapeNeighbours = 3;
constexpr double kDetectShapeSmallDotRadius = 4.5, kDetectShapeSmallDotSqueeze = 1.3;
constexpr size_t kDetectShapeSmallDotNeighbours = 2;

// One image's search once its candidates are known: each candidate's
// verdict, then the codes, the dots whose ring zone held something and the
// plain dots sorted out, and the notes on what it left.
struct DetectSearch {
  struct Ring { DetectEllipse e; double outer; };
  // A dot whose ring zone was not clear, judged once every dot is known.
  // `word`: its ring read a word of no number. `guess`: the number its
  // ring's fit chose but could not tell from a rival's (DetectReadLargeRing).
  struct Blocked {
    DetectedTarget t;
    DetectEllipse e;
    double sign, inside, outside;
    bool word = false;
    int guess = 0;
    // It lies in the ring zone of a code read (DropPiecesOfReadRings): still
    // counted among the dots around another, never judged itself.
    bool piece = false;
  };
  // A code as read: its dot and the ring that gave the word.
  // `acrossLike`: its ink may be two neighbours across it (see DetectReadRing).
  struct CodeRead { DetectEllipse e; double sign, inside, outside; DetectRingShape ring; bool acrossLike; };

  const DetectSampler& sampler;
  const cv::Mat& grey8; // the 8-bit image and local mean of the candidates (LookInside)
  const cv::Mat& mean8;
  const DetectSettings& st;
  const DetectSettings& edgeSt; // the settings of the edge (a noisy image's operator)
  const std::atomic<bool>* stop;
  DetectStats& stats;
  double minContrast, minD, maxD;
  long long budget;
  bool heavyBlur;
  bool codedKind = false;
  // The ring zone of the searched kind, in dot radii.
  double ringFrom = 0, ringOuter = 0;
  double ringInner = 0;
  std::vector<Ring> rings; // coded targets found: their rings hold no other target
  // Dots whose ring did not read: a smaller dot on their ring is a piece of
  // it (a neighbour's dot as large as theirs stays).
  std::vector<Ring> unread;
  // Dots seen more steeply than the axis ratio allows: their ring's pieces
  // are as wide across as they are.
  std::vector<Ring> steep;
  // Blocked dots kept as plain dots on the evidence of the rays read alone,
  // or with a refused outline beside them taken for two dots: their zone's
  // far narrower dots stay pieces, as they were of a zone left unread.
  std::vector<Ring> doubted;
  // Dots refused near the limits, whose ring may still read (JudgeRefused).
  struct Refused { DetectEllipse e; double sign, inside, outside; };
  std::vector<Refused> refused;
  // Refused dots whose ring JudgeRefused left unread: only a dot in their
  // ring zone asks about it (KeepPlainDots).
  std::vector<Refused> setAside;
  // Blocked dots whose ring did not read (the first kDetectOtherSetRings),
  // for the note on the code set the targets carry (WriteNotes).
  std::vector<Refused> leftUnread;
  int blockedUnread = 0; // all of them
  std::vector<DetectedTarget> dots;
  std::vector<Blocked> blocked;
  // The blocked dots left unread whose ring's fit guessed a number.
  std::vector<size_t> guessed;
  std::vector<DetectedTarget> found;
  // The ellipse and levels of each code in `found`, in its order, until the
  // plain dots join it.
  std::vector<CodeRead> codeLevels;
  DetectRejections rejections;
  int fitted = 0;
  // The rings of the codes read so far, by place (ExamineCandidates).
  DetectNearIndex ringsNear{64.0};

  DetectSearch(const DetectSampler& sampler_, const cv::Mat& grey8_, const cv::Mat& mean8_, const DetectSettings& st_,
               const DetectSettings& edgeSt_, const std::atomic<bool>* stop_, DetectStats& stats_, double minContrast_,
               double minD_, double maxD_, long long budget_, bool heavyBlur_)
      : sampler(sampler_), grey8(grey8_), mean8(mean8_), st(st_), edgeSt(edgeSt_), stop(stop_), stats(stats_),
        minContrast(minContrast_), minD(minD_), maxD(maxD_), budget(budget_), heavyBlur(heavyBlur_) {
    codedKind = codes::IsKnownKind(st.codeBits);
    if (codedKind) codes::RingRadii(st.codeBits, &ringFrom, &ringOuter);
    ringInner =
        std::isfinite(st.ringInnerRatio) && st.ringInnerRatio > 1.2 && st.ringInnerRatio < 8 ? st.ringInnerRatio : 0.0;
  }

  // Each candidate, the larger first, until the stop, the budget or the
  // end: its edge, the limits, its ring.
  void ExamineCandidates(const std::vector<DetectCandidate>& cands) {
    for (size_t ci = 0; ci < cands.size(); ++ci) {
      if (DetectStopAsked(stop)) {
        stats.stopped = true;
        break;
      }
      if (stats.work + sampler.Samples() > budget) {
        stats.unexamined = static_cast<int>(cands.size() - ci);
        break;
      }
      Examine(cands[ci], false);
    }
  }

  // One candidate's verdict. `inner`: a part that LookInside found in a
  // refused region, which counts only where it reads a code (it is no
  // candidate of the search's notes either).
  void Examine(const DetectCandidate& c, bool inner) {
    // A piece of the ring of a code read before it costs no edge.
    if (PieceOfReadRing(c)) { ++stats.rejected; return; }
    double inside = 0, outside = 0;
    const double sign = c.white ? 1.0 : -1.0;
    DetectFit fit = DetectRefine(sampler, c.e, sign, edgeSt, &inside, &outside, {}, heavyBlur);
    if (!fit.ok) { ++stats.rejected; return; }
    // Its fits cost what its samples do: a speck whose edge is not found
    // has none.
    stats.work += kDetectWorkPerCandidate;
    ++fitted;
    const DetectEllipse& e = fit.e;
    const double contrast = std::fabs(inside - outside);
    // Only a candidate that passes the contrast and diameters is worth a
    // second look (one seen too steeply still leaves a ring, below).
    const bool second = contrast >= minContrast && 2 * e.a >= minD && 2 * e.a <= maxD;
    if (second) fit.deviation = DetectOwnDeviation(sampler, sign, edgeSt, {}, heavyBlur, fit);
    // Both diameter limits screen the major axis: the circle's diameter,
    // which a tilt keeps.
    const bool like = DetectLooksLikeTarget(contrast, minContrast, fit.deviation, st.maxDeviation, e.b);
    const bool passes = inner ? second && fit.deviation <= st.maxDeviation && e.a / e.b <= st.maxAxisRatio
                              : rejections.Pass(DetectLimit::Contrast, contrast, minContrast, like) &&
                                    rejections.Pass(DetectLimit::MinDiameter, 2 * e.a, minD, like) &&
                                    rejections.Pass(DetectLimit::MaxDiameter, 2 * e.a, maxD, like) &&
                                    rejections.Pass(DetectLimit::Deviation, fit.deviation, st.maxDeviation, like) &&
                                    rejections.Pass(DetectLimit::AxisRatio, e.a / e.b, st.maxAxisRatio, like);
    if (!passes) {
      ++stats.rejected;
      if (inner) return;
      // A clean dot seen too steeply to keep still has its ring, whose
      // pieces are no dots.
      if (codedKind && contrast >= minContrast && fit.deviation <= st.maxDeviation && e.a / e.b > st.maxAxisRatio)
        steep.push_back(Ring{e, ringOuter + 0.5});
      else if (second && codedKind && fit.deviation <= 3 * st.maxDeviation && e.a <= st.maxAxisRatio * e.b)
        refused.push_back(Refused{e, sign, inside, outside});
      else if (second && codedKind && e.a <= st.maxAxisRatio * e.b && !c.outline.empty())
        LookInside(c);
      return;
    }
    // A light annulus with a dark middle is no dot, nor a disc with a
    // darker band inside.
    if (DetectMiddleDark(sampler, e, sign, outside) || DetectDarkBandInside(sampler, e, sign, contrast)) {
      ++stats.rejected;
      return;
    }
    DetectNarrowCentre(sampler, sign, edgeSt, {}, heavyBlur, &fit);
    DetectedTarget t;
    t.x = fit.cx;
    t.y = fit.cy;
    t.a = e.a;
    t.b = e.b;
    t.axisX = std::cos(e.angle);
    t.axisY = std::sin(e.angle);
    t.white = c.white;
    t.contrast = contrast;
    t.deviation = fit.deviation;
    uint32_t word = 0;
    DetectRingShape ringSeen;
    bool acrossLike = false;
    uint32_t guess = 0;
    const DetectRing ring = codedKind ? DetectReadLargeRing(sampler, e, st.codeBits, ringInner, sign, inside, outside,
                                                            &word, &ringSeen, &acrossLike, &guess)
                                      : DetectRing::Clean;
    if (inner && (ring != DetectRing::Code || codes::NumberOfRing(st.codeBits, word) <= 0)) {
      ++stats.rejected;
      return;
    }
    if (ring == DetectRing::Code) {
      const int number = codes::NumberOfRing(st.codeBits, word);
      // A word of no number may be the dot's neighbours in its ring
      // zone: judged with the dots whose zone held something.
      if (number <= 0) {
        blocked.push_back(Blocked{t, e, sign, inside, outside, true});
        return;
      }
      ringsNear.Add(e.cx, e.cy, (ringOuter + 0.5) * e.a, rings.size());
      rings.push_back(Ring{e, ringOuter + 0.5});
      if (number < st.codeFirst || number > st.codeLast) { ++stats.outsideRange; return; }
      bool twice = false;
      for (const DetectedTarget& f : found) twice = twice || DetectWithinRadius(f, t.x, t.y, 0.5 * f.b);
      if (twice) return;
      t.coded = true;
      t.number = number;
      found.push_back(t);
      codeLevels.push_back(CodeRead{e, sign, inside, outside, ringSeen, acrossLike});
    } else if (ring == DetectRing::Clean) {
      dots.push_back(t);
    } else {
      const int guessedNumber = guess ? codes::NumberOfRing(st.codeBits, guess) : 0;
      blocked.push_back(Blocked{t, e, sign, inside, outside, false, guessedNumber});
    }

  }

  // Under light blur a small coded dot's gap can fill with the light of its
  // dot and of its ring's first run: the candidate pass finds dot and arc as
  // one region that fills its ellipse and its hull well enough to be kept
  // whole (0.92 and 0.935 around a dot of 7 px seen square on under blur
  // 1.5 px), and its outline, half the dot's edge and half the arc's, lies
  // far off any ellipse (1 px RMS), so it is refused beyond the limits'
  // reach and the dot is never looked at. The dot's light stands above the
  // arc's and the gap's: the parts of such a refused region beyond half way
  // from the local mean to its peak, each of a dot's fill, are looked at as
  // candidates of their own, and one counts only where its ring reads a
  // code on its own (a part of a letter or of a blot reads none). A region
  // the pass parted, or one whose outline came within the limits' reach,
  // has had its look.
  void LookInside(const DetectCandidate& c) {
    const cv::Rect box = cv::boundingRect(c.outline);
    cv::Mat region = DetectFilledRegion(c.outline, box);
    const std::vector<std::vector<cv::Point>> parts =
        DetectPartsAtHalfPeak(grey8, mean8, c.white, c.half, box, &region, &stats);
    std::vector<DetectCandidate> inner;
    for (const std::vector<cv::Point>& p : parts) {
      const cv::Moments mo = cv::moments(p);
      // One part nearly as large as the region is the region again.
      const cv::Rect partBox = cv::boundingRect(p);
      if (mo.m00 < std::max(2.0, 0.25 * kDetectPi * minD * minD * 0.25) || mo.m00 > 0.7 * c.area ||
          std::max(partBox.width, partBox.height) + 2 < 0.5 * minD)
        continue;
      DetectCandidate part;
      part.white = c.white;
      part.area = mo.m00;
      part.e = DetectMomentEllipse(mo);
      const double fill = DetectOutlineFill(p, mo, part.e);
      if (fill < 0.7 || fill > 1.3) continue;
      ++stats.candidates;
      inner.push_back(part);
    }
    std::stable_sort(inner.begin(), inner.end(),
                     [](const DetectCandidate& a, const DetectCandidate& b) { return a.area > b.area; });
    for (const DetectCandidate& part : inner) {
      if (stats.work + sampler.Samples() > budget) return;
      Examine(part, true);
    }
  }

  // Whether a candidate is a piece of the ring of a code read so far (the
  // larger candidates come first, so a code's dot before its ring): its
  // centre lies in the ring zone, beyond the dot, it is narrower than the
  // dot, and narrower or shorter than 0.7 of it. Such a piece is left in
  // the end however it is judged (no plain dot on a code's ring is kept,
  // nor a code narrower than that code's dot), while a neighbour of the
  // dot's own size in the ring zone (which may tell that the code is two
  // neighbours read as a ring) is examined.
  bool PieceOfReadRing(const DetectCandidate& c) const {
    if (!codedKind) return false;
    bool piece = false;
    ringsNear.Near(c.e.cx, c.e.cy, 0, [&](size_t i) {
      const Ring& r = rings[i];
      if (piece || !DetectInZone(r.e, c.e.cx, c.e.cy, r.outer) || DetectInZone(r.e, c.e.cx, c.e.cy, 1.2)) return;
      piece = c.e.b < r.e.b && (c.e.a < 0.7 * r.e.a || c.e.b < 0.7 * r.e.b);
    });
    return piece;
  }

  // Whether the ring of a refused dot, should it read, could change a
  // judgement before KeepPlainDots: a code whose ring holds the dot as one
  // of the code's shape (SettleCodesOnNeighbours), or a blocked dot near it
  // that it is far larger than (JudgeBlocked). KeepPlainDots asks about the
  // others itself, when a dot lies in their ring zone.
  class DetectRefusedReach {
  public:
    explicit DetectRefusedReach(const DetectSearch& s)
        : s_(s), near_(2 * std::max(s.ringOuter, 1.0) * s.TypicalSize()) {
      // Each with the farthest from it that its judgement looks.
      for (size_t i = 0; i < s.found.size(); ++i)
        near_.Add(s.codeLevels[i].e.cx, s.codeLevels[i].e.cy, 2 * s.ringOuter * s.codeLevels[i].e.a, 2 * i);
      for (size_t i = 0; i < s.blocked.size(); ++i)
        near_.Add(s.blocked[i].e.cx, s.blocked[i].e.cy, 2 * (s.ringOuter * s.blocked[i].e.a + 2), 2 * i + 1);
    }

    bool Touches(const DetectEllipse& e) const {
      bool touches = false;
      near_.Near(e.cx, e.cy, e.a + 1, [&](size_t index) {
        const size_t i = index / 2;
        if (touches) return;
        if (index % 2 == 0) {
          touches = s_.AlikeOnRing(s_.codeLevels[i], e);
          return;
        }
        // What JudgeBlocked asks first of a larger ring.
        const DetectEllipse& b = s_.blocked[i].e;
        const double far = 2 * (s_.ringOuter * b.a + 2) + e.a;
        touches = e.a * e.b >= 1.6 * b.a * b.b && std::fabs(e.cx - b.cx) <= far && std::fabs(e.cy - b.cy) <= far;
      });
      return touches;
    }

  private:
    const DetectSearch& s_;
    DetectNearIndex near_;
  };

  // Whether the centre of `e` lies on a code read so far or its ring.
  bool OnReadRing(const DetectEllipse& e) const {
    for (const Ring& r : rings)
      if (DetectInZone(r.e, e.cx, e.cy, r.outer)) return true;
    return false;
  }

  // A refused candidate near the limits (its edge within three times the
  // deviation allowed, the other limits passed) whose ring reads a word of
  // the table is still a coded dot (a piece of a ring, refused too, reads
  // no word around it): its ring's pieces are no dots either. Judged once
  // every candidate was examined, so that those lying on a code read (a dot
  // joined to part of its ring, examined before the dot) cost nothing, nor
  // do those whose ring, left unread, could touch no verdict.
  void JudgeRefused() {
    if (refused.empty()) return;
    const DetectRefusedReach reach(*this);
    for (const Refused& r : refused) {
      if (RefusedSpent()) return;
      if (OnReadRing(r.e)) continue;
      if (!reach.Touches(r.e)) {
        setAside.push_back(r);
        continue;
      }
      if (RefusedRingReads(r)) unread.push_back(Ring{r.e, ringOuter + 0.5});
    }
  }

  // Whether JudgeRefused may spend no more.
  bool RefusedSpent() const { return stats.stopped || stats.unexamined > 0 || stats.work + sampler.Samples() > budget; }

  // Whether a refused dot's ring reads a word of the table.
  bool RefusedRingReads(const Refused& r) {
    stats.work += kDetectWorkPerCandidate;
    uint32_t word = 0;
    DetectRingShape ringSeen;
    bool acrossLike = false;
    return DetectReadLargeRing(sampler, r.e, st.codeBits, ringInner, r.sign, r.inside, r.outside, &word, &ringSeen,
                               &acrossLike) == DetectRing::Code &&
           codes::NumberOfRing(st.codeBits, word) > 0;
  }

  // Whether `n` (a dot examined, kept or not) lies on the ring of the code
  // `c` where it was read, of the code's own shape (SettleCodesOnNeighbours).
  bool AlikeOnRing(const CodeRead& c, const DetectEllipse& n) const {
    const DetectEllipse& e = c.e;
    // Beyond twice the ring's outer radius nothing is in it, at any angle.
    if (std::fabs(n.cx - e.cx) > 2 * ringOuter * e.a || std::fabs(n.cy - e.cy) > 2 * ringOuter * e.a) return false;
    if (n.a < 0.8 * e.a || n.a > 1.25 * e.a || n.b < 0.8 * e.b || n.b > 1.25 * e.b) return false;
    // Dots of one plane seen steeply lie alike; a piece of a ring curves
    // away from the dot's axes. Seen square on, the two cannot be told
    // apart by their axes (and a ring zone is not drawn wide there), but by
    // their reach: a dot of the code's size whose far side lies more than
    // kDetectBeyondRing beyond the ring's outer edge is no segment (a plain
    // dot among uncoded dots, its neighbours where its ring would lie, read
    // as a word of two short runs: 17 off a plain dot of 11 px among 3,000
    // dots a picture); not under heavy blur, which spreads a run of the
    // ring's segments that far.
    const double turn = std::fabs(std::remainder(n.angle - e.angle, kDetectPi));
    double u, v;
    e.Local(n.cx, n.cy, &u, &v);
    const double rho = DetectLength(u / e.a, v / e.b), t = std::atan2(v / e.b, u / e.a);
    if (!(rho > DetectRingShape::Eval(c.ring.in, t) && rho < DetectRingShape::Eval(c.ring.out, t))) return false;
    const bool round = e.a <= 1.15 * e.b;
    return round ? !heavyBlur && ReachesBeyondRing(c, n) : turn <= 0.15;
  }

  // Whether the far side of `n` (from the code's centre) lies more than
  // kDetectBeyondRing beyond the outer edge of the ring of `c` as read.
  static bool ReachesBeyondRing(const CodeRead& c, const DetectEllipse& n) {
    const DetectEllipse& e = c.e;
    const double d = std::hypot(n.cx - e.cx, n.cy - e.cy);
    if (d <= 0) return false;
    const double ux = (n.cx - e.cx) / d, uy = (n.cy - e.cy) / d, far = DetectRadiusToward(n, ux, uy);
    double u, v;
    e.Local(n.cx + ux * far, n.cy + uy * far, &u, &v);
    const double rho = DetectLength(u / e.a, v / e.b), t = std::atan2(v / e.b, u / e.a);
    return (rho - DetectRingShape::Eval(c.ring.out, t)) * DetectRadiusToward(e, ux, uy) > kDetectBeyondRing;
  }

  // In a grid seen steeply and blurred, a dot's ring zone (drawn with the
  // blurred dot's wide minor axis) reaches the next dots across, and two of
  // them on opposite sides read as a word of the table. A ring segment is
  // no target of its own: a code whose ring, where it was read, holds the
  // centre of another target of its own shape (kept or not) is a plain dot
  // when nothing else lies in its ring zone, else unread. A code whose ink
  // may be such neighbours (blurred into shapes of their own, or not found
  // at all) is unread when none is found there: which number its ring
  // holds cannot be told.
  void SettleCodesOnNeighbours() {
    if (found.empty()) return;
    std::vector<DetectedTarget> codes;
    std::vector<CodeRead> levels;
    std::vector<DetectEllipse> demoted;
    // Every target examined counts: kept, unread or with ink beside it.
    // Only those whose centre lies within twice a ring's outer radius of a
    // code can be alike: each kind is asked of an index by place, in its own
    // order (the dots and unread rings this adds join their indexes).
    const double cell = 2 * ringOuter * TypicalSize();
    DetectNearIndex codesNear(cell), dotsNear(cell), blockedNear(cell), unreadNear(cell);
    std::vector<DetectEllipse> dotEllipses;
    dotEllipses.reserve(dots.size());
    for (size_t j = 0; j < found.size(); ++j) codesNear.Add(codeLevels[j].e.cx, codeLevels[j].e.cy, 0, j);
    for (size_t j = 0; j < dots.size(); ++j) {
      dotEllipses.push_back(DetectEllipseOf(dots[j]));
      dotsNear.Add(dotEllipses[j].cx, dotEllipses[j].cy, 0, j);
    }
    for (size_t j = 0; j < blocked.size(); ++j) blockedNear.Add(blocked[j].e.cx, blocked[j].e.cy, 0, j);
    for (size_t j = 0; j < unread.size(); ++j) unreadNear.Add(unread[j].e.cx, unread[j].e.cy, 0, j);
    for (size_t i = 0; i < found.size(); ++i) {
      const CodeRead& c = codeLevels[i];
      std::vector<DetectEllipse> near;
      auto consider = [&](const DetectEllipse& n) {
        if (AlikeOnRing(c, n)) near.push_back(n);
      };
      // A little beyond alike's own bound, which it tests again.
      const double reach = 2 * ringOuter * c.e.a * (1 + 1e-9) + 1e-6;
      codesNear.Near(c.e.cx, c.e.cy, reach, [&](size_t j) {
        if (j != i) consider(codeLevels[j].e);
      });
      dotsNear.Near(c.e.cx, c.e.cy, reach, [&](size_t j) { consider(dotEllipses[j]); });
      blockedNear.Near(c.e.cx, c.e.cy, reach, [&](size_t j) { consider(blocked[j].e); });
      unreadNear.Near(c.e.cx, c.e.cy, reach, [&](size_t j) { consider(unread[j].e); });
      if (near.empty() && !c.acrossLike) {
        codes.push_back(found[i]);
        levels.push_back(c);
        continue;
      }
      demoted.push_back(c.e);
      stats.work += kDetectWorkPerCandidate;
      if (!near.empty() && DetectZoneClear(sampler, c.e, st.codeBits, c.sign, c.inside, c.outside, near)) {
        DetectedTarget t = found[i];
        t.coded = false;
        t.number = 0;
        dotEllipses.push_back(DetectEllipseOf(t));
        dotsNear.Add(dotEllipses.back().cx, dotEllipses.back().cy, 0, dots.size());
        dots.push_back(t);
      } else {
        // Neighbours on its ring are no ring of another code set.
        if (near.empty()) ++stats.unreadableRings;
        unreadNear.Add(c.e.cx, c.e.cy, 0, unread.size());
        unread.push_back(Ring{c.e, ringOuter + 0.5});
      }
    }
    if (demoted.empty()) return;
    // Their rings were none: dots on them stay.
    std::vector<Ring> kept;
    for (const Ring& r : rings) {
      bool gone = false;
      for (const DetectEllipse& d : demoted) gone = gone || (r.e.cx == d.cx && r.e.cy == d.cy);
      if (!gone) kept.push_back(r);
    }
    rings.swap(kept);
    found.swap(codes);
    codeLevels.swap(levels);
  }

  void DropCodesOnRings() {
    // A code read on the ring of a larger coded target is a piece of that
    // ring (under blur its segments part into dots with a ring of their own).
    std::vector<DetectedTarget> codes;
    std::vector<CodeRead> levels;
    for (size_t i = 0; i < found.size(); ++i) {
      const DetectedTarget& d = found[i];
      bool piece = false;
      for (const Ring& r : rings) {
        const double rho = r.e.Rho(d.x, d.y);
        piece = piece || (rho > 1.2 && rho < r.outer && d.b < r.e.b);
      }
      if (piece) continue;
      codes.push_back(d);
      levels.push_back(codeLevels[i]);
    }
    found.swap(codes);
    codeLevels.swap(levels);
  }

  // Whether the ring zone of blocked dot `b` holds the centre of another
  // dot (kept or blocked) of at least 0.7 of its axes: no piece of a ring.
  bool DotOfItsSizeInZone(const Blocked& b, const DetectNearIndex& blockedNear, const DetectNearIndex& dotsNear) const {
    bool holds = false;
    auto test = [&](const DetectEllipse& n) {
      if (holds || n.a < 0.7 * b.e.a || n.b < 0.7 * b.e.b) return;
      const double rho = b.e.Rho(n.cx, n.cy);
      holds = rho > 1.2 && rho < ringOuter + 0.5;
    };
    const double reach = (ringOuter + 0.5) * b.e.a;
    blockedNear.Near(b.e.cx, b.e.cy, reach, [&](size_t i) { test(blocked[i].e); });
    dotsNear.Near(b.e.cx, b.e.cy, reach, [&](size_t i) { test(DetectEllipseOf(dots[i])); });
    return holds;
  }

  // What lies in the ring zone of a code read is a piece of its ring (a
  // neighbour of the code's own size there left it unread before): a run
  // of its segments fitted as a long ellipse, refused or blocked, whose
  // centre lies within the ring's curve, or a lone segment. Such a piece is
  // no dot whose ring zone could hold another target, no larger dot whose
  // ring a dot beside it could lie on, and no ring of another code set: the
  // blocked, refused and steep outlines there are dropped before the dots
  // are judged against them.
  void DropPiecesOfReadRings() {
    if (rings.empty()) return;
    DetectNearIndex ringIndex(2 * ringOuter * TypicalSize());
    for (size_t i = 0; i < rings.size(); ++i) ringIndex.Add(rings[i].e.cx, rings[i].e.cy, rings[i].outer * rings[i].e.a, i);
    auto onRing = [&](const DetectEllipse& e) {
      bool on = false;
      ringIndex.Near(e.cx, e.cy, 0, [&](size_t i) {
        const Ring& r = rings[i];
        on = on || (DetectInZone(r.e, e.cx, e.cy, r.outer) && !(r.e.cx == e.cx && r.e.cy == e.cy));
      });
      return on;
    };
    auto dropFrom = [&](auto* list, auto ellipse) {
      list->erase(std::remove_if(list->begin(), list->end(), [&](const auto& item) { return onRing(ellipse(item)); }),
                  list->end());
    };
    for (Blocked& b : blocked) b.piece = onRing(b.e);
    dropFrom(&refused, [](const Refused& r) { return r.e; });
    dropFrom(&steep, [](const Ring& r) { return r.e; });
    dropFrom(&unread, [](const Ring& r) { return r.e; });
  }

  void JudgeBlocked() {
    // A dot whose ring zone held something may have dots of its own size
    // beside it (touching, or of its own shape further out, which no
    // ring's segment is): when everything in its zone lies on such
    // neighbours, it is a plain dot too.
    const double cell = 2 * ringOuter * TypicalSize();
    DetectNearIndex blockedNear(cell), dotsNear(cell);
    for (size_t i = 0; i < blocked.size(); ++i) blockedNear.Add(blocked[i].e.cx, blocked[i].e.cy, blocked[i].e.a, i);
    for (size_t i = 0; i < dots.size(); ++i) dotsNear.Add(dots[i].x, dots[i].y, dots[i].a, i);
    for (size_t bi = 0; bi < blocked.size(); ++bi) {
      if (bi % 256 == 0 && DetectStopAsked(stop)) {
        stats.stopped = true;
        return;
      }
      const Blocked& b = blocked[bi];
      if (b.piece) continue;
      const bool spent = stats.stopped || stats.unexamined > 0 || stats.work + sampler.Samples() > budget ||
                         DetectStopAsked(stop);
      if (spent && !stats.stopped && stats.unexamined == 0) stats.unexamined = static_cast<int>(blocked.size() - bi);
      std::vector<DetectEllipse> near;
      // Only neighbours whose outline meets the dot's: a ring's segments lie
      // beyond its gap.
      auto consider = [&](const DetectEllipse& n) {
        if (n.a < 0.7 * b.e.a || n.a > b.e.a / 0.7) return;
        const double d = std::hypot(n.cx - b.e.cx, n.cy - b.e.cy);
        if (d < 0.5 * b.e.b || d > ringOuter * b.e.a + n.a + 2) return;
        // A dot of its own shape that reaches beyond the ring zone on its
        // far side: no segment of a ring does, unless seen so steeply (an
        // axis ratio above 2) that blur spreads the segments across the
        // squeezed ring as wide as the dot.
        const double ux = (n.cx - b.e.cx) / d, uy = (n.cy - b.e.cy) / d, far = DetectRadiusToward(n, ux, uy);
        const double beyond = (b.e.Rho(n.cx + ux * far, n.cy + uy * far) - ringOuter) * DetectRadiusToward(b.e, ux, uy);
        const double turn = std::fabs(std::remainder(n.angle - b.e.angle, kDetectPi));
        const bool alike = b.e.a <= 2 * b.e.b && n.a <= 2 * n.b && n.a >= 0.8 * b.e.a && n.a <= 1.25 * b.e.a &&
                           n.b >= 0.8 * b.e.b && n.b <= 1.25 * b.e.b && (b.e.a <= 1.15 * b.e.b || turn <= 0.15) &&
                           beyond > kDetectBeyondRing;
        // The gap between the outlines along the line of the centres.
        if (alike || DetectOutlinesTouch(b.e, n)) near.push_back(n);
      };
      const double reach = ringOuter * b.e.a + 2;
      blockedNear.Near(b.e.cx, b.e.cy, reach, [&](size_t i) { consider(blocked[i].e); });
      dotsNear.Near(b.e.cx, b.e.cy, reach, [&](size_t i) { consider(DetectEllipseOf(dots[i])); });
      // The dots around it (out to four times the reach of its ring zone),
      // for the size a dot has there.
      std::vector<double> aroundA, aroundB;
      auto around = [&](const DetectEllipse& n) {
        if (std::hypot(n.cx - b.e.cx, n.cy - b.e.cy) < 4 * reach && (n.cx != b.e.cx || n.cy != b.e.cy)) {
          aroundA.push_back(n.a);
          aroundB.push_back(n.b);
        }
      };
      blockedNear.Near(b.e.cx, b.e.cy, 4 * reach, [&](size_t i) { around(blocked[i].e); });
      dotsNear.Near(b.e.cx, b.e.cy, 4 * reach, [&](size_t i) { around(DetectEllipseOf(dots[i])); });
      // A dot on the ring of a larger dot (of far more area: a ring's
      // segment has a third of its dot's) may be a piece of its ring, unless
      // it reaches beyond that ring on its far side, as no segment does (a
      // larger target seen no more steeply than 2 : 1; two dots seen one
      // behind the other are larger too, and ringless).
      bool onLargerRing = false, onPairRing = false;
      auto larger = [&](const DetectEllipse& n) {
        if (n.a * n.b < 1.6 * b.e.a * b.e.b || std::fabs(n.cx - b.e.cx) > 2 * reach + n.a ||
            std::fabs(n.cy - b.e.cy) > 2 * reach + n.a)
          return;
        const double rho = n.Rho(b.e.cx, b.e.cy);
        if (!(rho > 1.2 && rho < ringOuter + 0.5)) return;
        const double d = std::hypot(b.e.cx - n.cx, b.e.cy - n.cy), ux = (b.e.cx - n.cx) / d, uy = (b.e.cy - n.cy) / d;
        const double far = DetectRadiusToward(b.e, ux, uy);
        const double beyond = (n.Rho(b.e.cx + ux * far, b.e.cy + uy * far) - ringOuter) * DetectRadiusToward(n, ux, uy);
        onLargerRing = onLargerRing || n.a > 2 * n.b || beyond <= kDetectBeyondRing;
      };
      blockedNear.Near(b.e.cx, b.e.cy, 2 * reach, [&](size_t i) {
        if (!blocked[i].piece) larger(blocked[i].e);
      });
      dotsNear.Near(b.e.cx, b.e.cy, 2 * reach, [&](size_t i) { larger(DetectEllipseOf(dots[i])); });
      for (const Ring& r : steep) larger(r.e);
      for (const Ring& r : unread) larger(r.e);
      // A refused outline (no clean ellipse) turned from this dot's or far
      // longer than a dot seen at its tilt is two dots run together, one
      // behind the other, not a coded dot of this plane.
      const bool steepDot = b.e.a > 1.15 * b.e.b;
      for (const Refused& r : refused) {
        const double turn = std::fabs(std::remainder(r.e.angle - b.e.angle, kDetectPi));
        const bool pair =
            steepDot && r.e.a > 1.15 * r.e.b && (turn > 0.15 || r.e.a * b.e.b > 1.25 * r.e.b * b.e.a);
        if (!pair) {
          larger(r.e);
          continue;
        }
        const bool before = onLargerRing;
        onLargerRing = false;
        larger(r.e);
        onPairRing = onPairRing || onLargerRing;
        onLargerRing = before;
      }
      onLargerRing = onLargerRing || (onPairRing && !SizeKnownBeyondPieces(aroundA.size()));
      // Codes read and blocked dots of its size whose ring band may cross
      // its ring zone from beyond it: the ink there may be their ring's.
      std::vector<const Blocked*> ringNeighbours;
      std::vector<DetectEllipse> codesBeside;
      auto besideZone = [&](const DetectEllipse& n) {
        return n.a >= 0.7 * b.e.a && n.a <= b.e.a / 0.7 && std::hypot(n.cx - b.e.cx, n.cy - b.e.cy) <= 2 * reach &&
               b.e.Rho(n.cx, n.cy) >= ringOuter + 0.5;
      };
      blockedNear.Near(b.e.cx, b.e.cy, 2 * reach, [&](size_t i) {
        if (&blocked[i] != &b && besideZone(blocked[i].e)) ringNeighbours.push_back(&blocked[i]);
      });
      for (const Ring& r : rings)
        if (besideZone(r.e)) codesBeside.push_back(r.e);
      bool byNeighbours = false, widened = false;
      auto plain = [&] {
        if (!near.empty() && DetectZoneClear(sampler, b.e, st.codeBits, b.sign, b.inside, b.outside, near))
          return byNeighbours = true;
        if (onLargerRing) return false;
        return NoRingAround(b, near, ringNeighbours, codesBeside, aroundA, aroundB, &widened) ||
               NoRingInsideTheBorder(b, near, aroundA, aroundB);
      };
      if (!spent && codedKind && plain()) {
        if (!byNeighbours && (widened || onPairRing)) doubted.push_back(Ring{b.e, ringOuter + 0.5});
        // Its edge again, away from where the neighbours touch it.
        stats.work += kDetectWorkPerCandidate;
        DetectedTarget t = b.t;
        double inside = b.inside, outside = b.outside;
        DetectFit again = DetectRefine(sampler, b.e, b.sign, st, &inside, &outside, near, heavyBlur);
        if (again.ok) again.deviation = DetectOwnDeviation(sampler, b.sign, st, near, heavyBlur, again);
        if (again.ok && again.deviation <= st.maxDeviation) {
          DetectNarrowCentre(sampler, b.sign, st, near, heavyBlur, &again);
          t.x = again.cx;
          t.y = again.cy;
          t.a = again.e.a;
          t.b = again.e.b;
          t.axisX = std::cos(again.e.angle);
          t.axisY = std::sin(again.e.angle);
          t.deviation = again.deviation;
        }
        dotsNear.Add(t.x, t.y, t.a, dots.size());
        dots.push_back(t);
        continue;
      }
      // Only a ring that read a word counts as a ring of another code set,
      // and not one whose zone holds dots of its size: its word is theirs.
      if (b.word && !DotOfItsSizeInZone(b, blockedNear, dotsNear)) ++stats.unreadableRings;
      ++blockedUnread;
      if (codedKind) unread.push_back(Ring{b.e, ringOuter + 0.5});
      if (codedKind && leftUnread.size() < kDetectOtherSetRings) leftUnread.push_back(Refused{b.e, b.sign, b.inside, b.outside});
      if (codedKind && b.guess >= st.codeFirst && b.guess <= st.codeLast) guessed.push_back(bi);
    }
  }

  // Whether a dot whose ring zone the image border cuts holds, in the part
  // inside, too wide a clear arc for any code, and is of the size of the
  // dots around it.
  bool NoRingInsideTheBorder(const Blocked& b, const std::vector<DetectEllipse>& near, std::vector<double>& aroundA,
                             std::vector<double>& aroundB) const {
    return !InsideImage(b.e, ringOuter) && InsideImage(b.e, kDetectBorderDotReach) &&
           OfTheSizeAround(b.e, aroundA, aroundB) &&
           DetectClearArcBeyondAnyCode(sampler, b.e, st.codeBits, b.sign, b.inside, b.outside, near);
  }

  // Whether a dot is of the size of the dots around it (at least three of
  // them): a piece of a ring is smaller, two dots seen one behind the other
  // are longer.
  static bool OfTheSizeAround(const DetectEllipse& e, std::vector<double>& aroundA, std::vector<double>& aroundB) {
    if (aroundA.size() < 3) return false;
    const double typicalA = DetectMedian(aroundA), typicalB = DetectMedian(aroundB);
    return e.a >= 0.8 * typicalA && e.a <= 1.2 * typicalA && e.b >= 0.8 * typicalB && e.b <= 1.25 * typicalB;
  }

  // Whether what the ring zone of a blocked dot holds beyond its
  // neighbours is no ring: a dot whose own outline is clean is a target
  // whatever lies around it, unless it may be a coded target's centre whose
  // ring did not read (ink shaped as segments along a twentieth of its
  // rays or more), or a piece of such a ring. Under blur as wide as the
  // gap, seen steeply, the segments merge with whatever lies beside and
  // nothing tells the two apart; with fewer than three dots around, the
  // size a dot has there is not known. `widened`: told on the rays read
  // alone.
  bool NoRingAround(const Blocked& b, const std::vector<DetectEllipse>& near,
                    const std::vector<const Blocked*>& ringNeighbours, std::vector<DetectEllipse> ringsOf,
                    std::vector<double>& aroundA, std::vector<double>& aroundB, bool* widened) const {
    if (heavyBlur || b.e.a > kDetectRingLikeMaxSqueeze * b.e.b || !OfTheSizeAround(b.e, aroundA, aroundB))
      return false;
    const double from = ringInner > 0 ? ringInner : ringFrom, outer = std::max(ringOuter, from + 0.5);
    // Along a ray the gap must stand clear of the blur on both of its
    // edges, or a ring's segments merge into whatever lies beside: rays
    // where it is narrower (seen steeply, those about the minor axis) are
    // not read, and where too many of them would be, nothing is told.
    const double rise = DetectRiseWidth(sampler, b.e, b.sign, b.inside, b.outside);
    if (!std::isfinite(rise)) return false;
    const double minRadius = 2.5 * rise / (from - 1);
    if (minRadius > b.e.b) {
      const double bound = DetectUnreadRaysBound(st.codeBits), a2 = b.e.a * b.e.a, b2 = b.e.b * b.e.b;
      if (minRadius >= b.e.a || minRadius * minRadius - b2 > bound * bound * (a2 - b2)) return false;
    }
    *widened = minRadius > b.e.b;
    if (*widened && !SizeKnownBeyondPieces(aroundA.size())) return false;
    const double share = DetectRingLikeShare(sampler, b.e, from, outer, b.sign, b.inside, b.outside, near, minRadius);
    if (share < kDetectRingLikeShare) return true;
    // Beside a coded target a piece of its ring may cross this dot's ring
    // zone: the ink that starts within the ring band of a code read
    // (`ringsOf`), or of a dot whose ring did not read (a dot lies on it)
    // whose zone holds a ring beyond what this dot's band explains, is
    // that ring's, and this dot is plain when what is left is clear. Were
    // this dot the coded one, its ring would lie all around it, beyond the
    // stretch the neighbour's band crosses; and where neither ring stands
    // beyond the other's band, which one is there cannot be told.
    for (const Blocked* n : ringNeighbours)
      if (DetectRingLikeShare(sampler, n->e, from, outer, n->sign, n->inside, n->outside, {b.e}, 0, {b.e}) >=
          kDetectRingLikeShare)
        ringsOf.push_back(n->e);
    return !ringsOf.empty() && DetectRingLikeShare(sampler, b.e, from, outer, b.sign, b.inside, b.outside, near,
                                                   minRadius, ringsOf) < kDetectRingLikeShare;
  }

  // Whether the size a dot has among `around` dots is known even where one
  // coded target's ring has parted into pieces among them (n segments give
  // n / 2 at most): more than twice that many keep them from the median.
  // Asked of dots judged plain on the narrower evidence.
  bool SizeKnownBeyondPieces(size_t around) const { return around > static_cast<size_t>(st.codeBits); }

  // A shape as the logarithm of its axis ratio along twice its axis's
  // angle: shapes of any turn average and compare as points of a plane.
  static void ShapeOf(double a, double b, double ax, double ay, double* sx, double* sy) {
    const double l = std::log(a / b), c2 = ax * ax - ay * ay, s2 = 2 * ax * ay;
    *sx = l * c2;
    *sy = l * s2;
  }
  // The median shape of the targets of `found` (indexed in `near`) within
  // `kDetectShapeReach` of t's semi-major axis and of its size within a
  // factor of two, found[skip] aside; how many there are.
  size_t NeighboursShape(const DetectNearIndex& near, const DetectedTarget& t, size_t skip, double* mx, double* my) {
    std::vector<double> xs, ys;
    const double reach = kDetectShapeReach * t.a;
    near.Near(t.x, t.y, reach, [&](size_t j) {
      const DetectedTarget& n = found[j];
      if (j == skip || n.a < 0.5 * t.a || n.a > 2 * t.a || std::hypot(n.x - t.x, n.y - t.y) > reach) return;
      double sx, sy;
      ShapeOf(n.a, n.b, n.axisX, n.axisY, &sx, &sy);
      xs.push_back(sx);
      ys.push_back(sy);
    });
    *mx = DetectMedian(xs);
    *my = DetectMedian(ys);
    return xs.size();
  }
  static bool SmallRoundDot(double a, double b) {
    return a < kDetectShapeSmallDotRadius && a <= kDetectShapeSmallDotSqueeze * b;
  }
  // Their shape, on a dot's centre and major axis (the circle's diameter,
  // which the tilt keeps).
  static DetectEllipse OnTheirShape(const DetectEllipse& e, double mx, double my) {
    DetectEllipse theirs = e;
    theirs.b = e.a / std::exp(std::hypot(mx, my));
    theirs.angle = 0.5 * std::atan2(my, mx);
    return theirs;
  }

  // Targets near each other on one surface share its tilt. Under blur a
  // dot's outline can come out far rounder than it lies, or turned, where
  // its ring's light or a neighbour's joined its edge, and its ring read
  // on that outline holds runs a segment longer or shorter at each end:
  // another number. A code whose outline is squeezed unlike the targets
  // around it (the median of their shapes, each as the logarithm of its
  // axis ratio along twice its axis's angle; at least
  // `kDetectShapeNeighbours` of them within `kDetectShapeReach` of its
  // semi-major axis, of its size within a factor of two) by more than
  // `kDetectShapeMismatch` in axis ratio is read again on their shape (its
  // major axis kept), and stays a code only where that reads the same
  // number.
  // Judged once every dot is known, on the codes alone, under blur of
  // `kDetectShapeBlur` px or more (the sigma the dot's edge rises over):
  // sharper outlines are the dot's own, whatever its neighbours look like.
  // Not so around a small round dot (below `kDetectShapeSmallDotRadius` px
  // semi-major axis, no more squeezed than `kDetectShapeSmallDotSqueeze`,
  // as the ring reader tells a small dot): its surround lies in its own
  // ring's light, so its edge rises as light blur's does whatever the blur
  // (dots of 7.5 px under blur 1.8 px rise over 1.03 to 1.07 px sigma),
  // and that light can turn its outline (by 60 degrees, 1.15 : 1 where the
  // dot lies at 1.27 : 1; 167 read as 72 along it). There any blur counts,
  // and `kDetectShapeSmallDotNeighbours` neighbours suffice: the next dots
  // of a grid lie about ten of its shrunken semi-axes away, and a dot near
  // the picture's edge has two of them within reach.
  void UnreadCodesUnlikeTheirNeighbours() {
    // The codes lead `found` (the plain dots joined it after them).
    if (codeLevels.empty() || codeLevels.size() > found.size()) return;
    const double cell = kDetectShapeReach * TypicalSize();
    DetectNearIndex near(cell);
    for (size_t i = 0; i < found.size(); ++i) near.Add(found[i].x, found[i].y, 0, i);
    std::vector<char> drop(found.size(), 0);
    for (size_t i = 0; i < codeLevels.size(); ++i) {
      const DetectedTarget& t = found[i];
      const CodeRead& c = codeLevels[i];
      double mx, my;
      const size_t around = NeighboursShape(near, t, i, &mx, &my);
      const bool smallRound = SmallRoundDot(t.a, t.b);
      if (around < (smallRound ? kDetectShapeSmallDotNeighbours : kDetectShapeNeighbours)) continue;
      double ox, oy;
      ShapeOf(t.a, t.b, t.axisX, t.axisY, &ox, &oy);
      // Only a rounder or turned outline is suspect: blur never squeezes a
      // dot further, and a coded dot's outline (its edge taken on the
      // inner flank) comes out more squeezed than the plain dots' beside it.
      const double m = std::hypot(mx, my), ux = m > 0 ? mx / m : 1.0, uy = m > 0 ? my / m : 0.0;
      const double along = (mx - ox) * ux + (my - oy) * uy, across = (mx - ox) * uy - (my - oy) * ux;
      const double mismatch = std::exp(std::hypot(std::max(along, 0.0), across));
      if (mismatch <= kDetectShapeMismatch) continue;
      const double sigma = DetectRiseWidth(sampler, c.e, c.sign, c.inside, c.outside) / kDetectShapeRiseSigmas;
      if (!smallRound && !(sigma >= kDetectShapeBlur)) continue;
      const DetectEllipse theirs = OnTheirShape(c.e, mx, my);
      stats.work += kDetectWorkPerCandidate;
      uint32_t word = 0;
      DetectRingShape ringSeen;
      bool acrossLike = false;
      const bool same = DetectReadLargeRing(sampler, theirs, st.codeBits, ringInner, c.sign, c.inside, c.outside,
                                            &word, &ringSeen, &acrossLike) == DetectRing::Code &&
                        !acrossLike && codes::NumberOfRing(st.codeBits, word) == t.number;
      if (!same) drop[i] = 1;
    }
    std::vector<DetectedTarget> kept;
    for (size_t i = 0; i < found.size(); ++i)
      if (!drop[i]) kept.push_back(found[i]);
      else ++stats.unreadableRings;
    found.swap(kept);
  }

  // The other way round: around a small round dot under light blur its
  // ring's light can turn or round its outline, and along that outline
  // another word of the table may fit the ring's samples nearly as well as
  // the one its fit chose (146 and 50 within 2.8 times on dots of 8.5 px
  // at 30 degrees under blur 1.5 px; 182 and 311 within 1.5 times on dots
  // of 7 px seen square on), so its ring was left unread. Read again on the
  // shape of at least `kDetectShapeSmallDotNeighbours` targets around it (as
  // above), it is a code where that reads, on its own, the number its own
  // outline's fit chose: the two outlines give the same word. Its ring
  // zone, its dot's place included, must hold no target kept.
  void ReadGuessesOnNeighbours() {
    if (guessed.empty() || found.empty()) return;
    const double cell = kDetectShapeReach * TypicalSize();
    DetectNearIndex near(cell);
    for (size_t i = 0; i < found.size(); ++i) near.Add(found[i].x, found[i].y, 0, i);
    std::vector<DetectedTarget> read;
    for (size_t bi : guessed) {
      if (DetectStopAsked(stop) || stats.work + sampler.Samples() > budget) break;
      const Blocked& b = blocked[bi];
      if (!SmallRoundDot(b.t.a, b.t.b)) continue;
      double mx, my;
      if (NeighboursShape(near, b.t, found.size(), &mx, &my) < kDetectShapeSmallDotNeighbours) continue;
      bool clear = true;
      near.Near(b.e.cx, b.e.cy, (ringOuter + 0.5) * b.e.a, [&](size_t j) {
        clear = clear && !DetectInZone(b.e, found[j].x, found[j].y, ringOuter + 0.5);
      });
      if (!clear) continue;
      stats.work += kDetectWorkPerCandidate;
      uint32_t word = 0;
      DetectRingShape ringSeen;
      bool acrossLike = false;
      if (DetectReadLargeRing(sampler, OnTheirShape(b.e, mx, my), st.codeBits, ringInner, b.sign, b.inside,
                              b.outside, &word, &ringSeen, &acrossLike) != DetectRing::Code ||
          acrossLike || codes::NumberOfRing(st.codeBits, word) != b.guess)
        continue;
      DetectedTarget t = b.t;
      t.coded = true;
      t.number = b.guess;
      read.push_back(t);
    }
    if (read.empty()) return;
    // The codes lead `found`.
    const auto firstPlain = std::find_if(found.begin(), found.end(), [](const DetectedTarget& t) { return !t.coded; });
    found.insert(firstPlain, read.begin(), read.end());
  }

  // The size of the plain dots around a dot, once KeepPlainDots asks
  // (their median semi-axes; 0 with fewer than three, NaN before).
  struct DotsAround { double a = std::nan(""), b = 0; };

  // Whether plain dot `d` is a segment of the ring of `host`, a dot whose
  // ring did not read or a larger plain dot (a coded target whose ring
  // zone held too little to tell): under blur or seen steeply a lone
  // filled segment parts from its run and its outline is a clean small
  // ellipse in the ring zone, as wide across as a squeezed dot, where the
  // blurred gap leaves no clear stretch between it and the dot to tell a
  // ring's segment by. A dot narrower than the host whose centre lies in
  // the host's ring zone is such a segment when it is also smaller than
  // the plain dots around (of at least three; under 0.8 of their median
  // along either axis, as NoRingAround tells a piece): a plain target
  // inside a coded target's ring zone is none. A plain dot seen beside a
  // blob of dot and ring run together, or in a dense field, is of its
  // neighbours' size (the segments of rings parted under blur of 2 px
  // measure 0.55 to 0.8 of it across, the dots 0.85 to 1.2), and so are
  // dots around a larger one (the larger dot's size is no measure).
  // `around`: the plain dots by place; `look`: the host's, kept.
  bool SegmentOfRing(const DetectEllipse& host, double outer, const DetectedTarget& d, const DetectNearIndex& around,
                     DotsAround* look) {
    if (!codedKind || d.b >= host.b) return false;
    const double rho = host.Rho(d.x, d.y);
    if (!(rho > 1.2 && rho < outer)) return false;
    if (std::isnan(look->a)) {
      std::vector<double> as, bs;
      const double reach = 4 * (ringOuter * host.a + 2);
      around.Near(host.cx, host.cy, reach, [&](size_t i) {
        const DetectedTarget& n = dots[i];
        if (std::hypot(n.x - host.cx, n.y - host.cy) >= reach || (n.x == host.cx && n.y == host.cy)) return;
        as.push_back(n.a);
        bs.push_back(n.b);
      });
      look->a = as.size() >= 3 ? DetectMedian(as) : 0.0;
      look->b = as.size() >= 3 ? DetectMedian(bs) : 0.0;
    }
    return look->a > 0 && (d.a < 0.8 * look->a || d.b < 0.8 * look->b);
  }

  // Whether plain dot `d`, its centre near the ring of `host` (a dot
  // whose ring did not read, one seen too steeply, or one kept on doubtful
  // evidence), is a piece of that ring: nearly as wide across as the host,
  // and of neither the host's size and shape nor that of the plain dots
  // around it. Seen at 50 degrees and more under blur of 1.5 to 2 px a lone
  // segment or a short run beside the dot is an arc along the ring as wide
  // across as the squeezed band, 0.8 to 1.4 of the dot's minor axis, and
  // shorter than the dot or turned from it, which no narrower-than-the-dot
  // test catches; the outline of a blurred dot is smaller than the dot (by
  // about the blur, more with the sub-pixel operator), so the pieces lie up
  // to 3.4 of its radii out: out to 3.3 they are taken (a plain dot just
  // beyond the ring of a small outline lies at 3.3 to 3.5). A dot printed
  // whole beside a coded target lies beyond its ring; one of the host's
  // size and shape in the zone (two dots touching) is a dot, and so is one
  // of its neighbours' size turned as they are. A host seen steeply and
  // turned from most of the steep dots around is no coded dot of their
  // surface (a run of ring segments, or two dots, fitted as a turned
  // ellipse) and holds no pieces here. `around`: the plain dots by place.
  bool InRingBandUnlike(const DetectEllipse& host, const DetectedTarget& d, const DetectNearIndex& around) const {
    if (!codedKind || d.b < 0.8 * host.b || !DetectInZone(host, d.x, d.y, ringOuter + 0.3)) return false;
    const double angle = std::atan2(d.axisY, d.axisX);
    const double turn = std::fabs(std::remainder(angle - host.angle, kDetectPi));
    const bool alike = d.a >= 0.8 * host.a && d.a <= 1.25 * host.a && d.b >= 0.8 * host.b && d.b <= 1.25 * host.b &&
                       (host.a <= 1.15 * host.b || turn <= 0.15);
    return !alike && !OfItsNeighboursShape(d, angle, around) && !TurnedFromItsNeighbours(host, around);
  }

  // Whether `host`, seen more steeply than 1.15 : 1, is turned by more than
  // 0.15 rad from most of the plain dots so seen around it (at least three).
  bool TurnedFromItsNeighbours(const DetectEllipse& host, const DetectNearIndex& around) const {
    if (host.a <= 1.15 * host.b) return false;
    int along = 0, steepAround = 0;
    const double reach = 4 * (ringOuter * host.a + 2);
    around.Near(host.cx, host.cy, reach, [&](size_t i) {
      const DetectedTarget& n = dots[i];
      if (std::hypot(n.x - host.cx, n.y - host.cy) >= reach || n.a <= 1.15 * n.b) return;
      ++steepAround;
      along += std::fabs(std::remainder(std::atan2(n.axisY, n.axisX) - host.angle, kDetectPi)) <= 0.15;
    });
    return steepAround >= 3 && 2 * along <= steepAround;
  }

  // Whether plain dot `d` (major axis at `angle`) is of the size of the
  // plain dots around it (at least three, 0.8 to 1.25 of their median
  // axes) and, unless round, turned as most of them are.
  bool OfItsNeighboursShape(const DetectedTarget& d, double angle, const DetectNearIndex& around) const {
    std::vector<double> as, bs;
    int along = 0;
    const double reach = 4 * (ringOuter * d.a + 2);
    around.Near(d.x, d.y, reach, [&](size_t i) {
      const DetectedTarget& n = dots[i];
      if (&n == &d || std::hypot(n.x - d.x, n.y - d.y) >= reach) return;
      as.push_back(n.a);
      bs.push_back(n.b);
      along += std::fabs(std::remainder(std::atan2(n.axisY, n.axisX) - angle, kDetectPi)) <= 0.15;
    });
    if (as.size() < 3) return false;
    const double typicalA = DetectMedian(as), typicalB = DetectMedian(bs);
    return d.a >= 0.8 * typicalA && d.a <= 1.25 * typicalA && d.b >= 0.8 * typicalB && d.b <= 1.25 * typicalB &&
           (d.a <= 1.15 * d.b || 2 * static_cast<size_t>(along) > as.size());
  }

  void KeepPlainDots() {
    // Plain dots (their ring zone is empty): never a piece of a coded
    // target's ring, never twice.
    const double cell = 2 * std::max(ringOuter, 1.0) * TypicalSize();
    DetectNearIndex unreadNear(cell), steepNear(cell), foundNear(cell), doubtedNear(cell);
    for (size_t i = 0; i < doubted.size(); ++i)
      doubtedNear.Add(doubted[i].e.cx, doubted[i].e.cy, doubted[i].outer * doubted[i].e.a, i);
    for (size_t i = 0; i < unread.size(); ++i) unreadNear.Add(unread[i].e.cx, unread[i].e.cy, unread[i].outer * unread[i].e.a, i);
    for (size_t i = 0; i < steep.size(); ++i) steepNear.Add(steep[i].e.cx, steep[i].e.cy, steep[i].outer * steep[i].e.a, i);
    for (size_t i = 0; i < found.size(); ++i) foundNear.Add(found[i].x, found[i].y, 0.5 * found[i].b, i);
    // The rings of the refused dots set aside, read once a dot lies in
    // their zone (as JudgeRefused would have, within its budget).
    DetectNearIndex asideNear(cell);
    std::vector<bool> asideRead(setAside.size(), false);
    for (size_t i = 0; i < setAside.size(); ++i)
      asideNear.Add(setAside[i].e.cx, setAside[i].e.cy, (ringOuter + 0.5) * setAside[i].e.a, i);
    std::vector<DotsAround> unreadAround, dotsAround(dots.size());
    // The plain dots as hosts of a ring zone, and by their centres for the
    // size of those around a host (one index each: a query runs inside the
    // other's).
    DetectNearIndex hostsNear(cell), aroundNear(cell);
    for (size_t i = 0; i < dots.size(); ++i) {
      hostsNear.Add(dots[i].x, dots[i].y, (ringOuter + 0.5) * dots[i].a, i);
      aroundNear.Add(dots[i].x, dots[i].y, 0, i);
    }
    for (const DetectedTarget& d : dots) {
      asideNear.Near(d.x, d.y, 0, [&](size_t i) {
        const Refused& r = setAside[i];
        if (asideRead[i] || !DetectInZone(r.e, d.x, d.y, ringOuter + 0.5) || RefusedSpent()) return;
        asideRead[i] = true;
        if (!RefusedRingReads(r)) return;
        unreadNear.Add(r.e.cx, r.e.cy, (ringOuter + 0.5) * r.e.a, unread.size());
        unread.push_back(Ring{r.e, ringOuter + 0.5});
      });
      bool taken = false;
      for (const Ring& r : rings) taken = taken || DetectInZone(r.e, d.x, d.y, r.outer);
      // Seen steeply (an axis ratio above 2), a ring's pieces are as wide
      // across as its dot: there only a dot touching it is a neighbour (any
      // other would have had the dot in its own ring zone).
      auto piece = [&](const Ring& r, bool steepHost) {
        if (!DetectInZone(r.e, d.x, d.y, r.outer) || DetectInZone(r.e, d.x, d.y, 1.2)) return false;
        if (d.b < 0.7 * r.e.b || InRingBandUnlike(r.e, d, aroundNear)) return true;
        return steepHost && DetectInZone(r.e, d.x, d.y, ringOuter + 0.1) && !DetectOutlinesTouch(r.e, DetectEllipseOf(d));
      };
      unreadNear.Near(d.x, d.y, 0, [&](size_t i) {
        if (unreadAround.size() < unread.size()) unreadAround.resize(unread.size());
        taken = taken || piece(unread[i], unread[i].e.a > 2 * unread[i].e.b) ||
                SegmentOfRing(unread[i].e, unread[i].outer, d, aroundNear, &unreadAround[i]);
      });
      steepNear.Near(d.x, d.y, 0, [&](size_t i) { taken = taken || piece(steep[i], true); });
      doubtedNear.Near(d.x, d.y, 0, [&](size_t i) { taken = taken || piece(doubted[i], false); });
      foundNear.Near(d.x, d.y, 0, [&](size_t i) { taken = taken || DetectWithinRadius(found[i], d.x, d.y, 0.5 * found[i].b); });
      hostsNear.Near(d.x, d.y, 0, [&](size_t i) {
        taken = taken ||
                (&dots[i] != &d && SegmentOfRing(DetectEllipseOf(dots[i]), ringOuter + 0.5, d, aroundNear, &dotsAround[i]));
      });
      if (taken) continue;
      foundNear.Add(d.x, d.y, 0.5 * d.b, found.size());
      found.push_back(d);
    }
  }

  // Whether the dot scaled by f, grown by a pixel and a half for the blur,
  // lies inside the image.
  bool InsideImage(const DetectEllipse& e, double f) const {
    const double c = std::cos(e.angle), sn = std::sin(e.angle);
    const double hx = f * std::hypot(e.a * c, e.b * sn) + 1.5, hy = f * std::hypot(e.a * sn, e.b * c) + 1.5;
    return sampler.Inside(e.cx - hx, e.cy - hy) && sampler.Inside(e.cx + hx, e.cy + hy);
  }

  // The median semi-major axis of the plain dots (or of the blocked ones),
  // for the cells of the neighbour indexes.
  double TypicalSize() const {
    std::vector<double> sizes;
    for (const DetectedTarget& d : dots) sizes.push_back(d.a);
    if (sizes.empty())
      for (const Blocked& b : blocked) sizes.push_back(b.e.a);
    return sizes.empty() ? 8.0 : DetectMedian(sizes);
  }

  // What the search spent, and why little was kept.
  void WriteNotes(size_t candidates) {
    stats.work += sampler.Samples();
    if (stats.unexamined > 0)
      stats.note = "the search's budget ran out: " + std::to_string(stats.unexamined) + " of " +
                   std::to_string(candidates) + " candidates not examined (the smallest)";
    // An image that keeps too few targets to be of use (fewer than ten),
    // and few of the candidates whose edge was found, says which limit
    // rejected most of them, and by how much. One that keeps enough says
    // nothing: its rejects are the noise a right limit is there to reject.
    const int kept = static_cast<int>(found.size());
    if (!stats.stopped && kept < 10 && (kept == 0 || kept * 4 < fitted)) {
      const std::string why = rejections.Worst();
      if (!why.empty()) {
        if (!stats.note.empty()) stats.note += "; ";
        stats.note += std::to_string(kept) + " of " + std::to_string(fitted) + " candidates kept, most rejected by the " + why;
      }
    }
    // Code rings that are no word of the code set, more of them than codes
    // read, or few codes and many rings left unread: which it is, blur run
    // into the rings' gaps or another code set (named where it reads
    // them), before the guess.
    const auto codes = std::count_if(found.begin(), found.end(), [](const DetectedTarget& t) { return t.coded; });
    if (stats.stopped) return;
    const bool manyUnread = stats.unreadableRings >= 4 && stats.unreadableRings > codes;
    // Rings that blur ran into their dots mostly read no word at all: many
    // of them left unread, more than the codes read, where the blur reaches
    // their gaps, are told too.
    const bool blurredUnread = !manyUnread && blockedUnread >= 4 && blockedUnread > codes && leftUnread.size() >= 4 &&
                               (heavyBlur || BlurReachesTheGaps());
    int otherBits = 0, otherRead = 0;
    if ((manyUnread || blurredUnread || codes < 4) && leftUnread.size() >= 4) OtherCodeSetReads(&otherBits, &otherRead);
    if (!manyUnread && !blurredUnread && otherBits == 0) return;
    const int unreadRings = std::max(stats.unreadableRings, otherBits || blurredUnread ? blockedUnread : 0);
    if (!stats.note.empty()) stats.note += "; ";
    stats.note += std::to_string(unreadRings) + " code rings are no code of the template's code set (" +
                  std::to_string(st.codeBits) + " ring segments), " + std::to_string(codes) + " codes read: ";
    if (otherBits)
      stats.note += std::to_string(otherRead) + " of " + std::to_string(leftUnread.size()) + " read again as codes of " +
                    std::to_string(otherBits) + " ring segments (the code set " + DetectCodeSetNames(otherBits) +
                    "): the targets carry that code set";
    else if (heavyBlur || BlurReachesTheGaps()) {
      const ZephCLocale dot;
      char rise[32];
      std::snprintf(rise, sizeof rise, "%.1f", kDetectHeavyRise);
      stats.note += std::string("the blur reaches the gap between dot and ring (") +
                    (heavyBlur ? std::string("the dots' edges rise over more than ") + rise + " px"
                               : std::string("across the dots' minor axis")) +
                    ") and runs the rings into their dots, and no other code set reads them: a sharper picture "
                    "reads them";
    }
    else
      stats.note += "the targets may carry another code set";
  }

  // Whether on most of the rings left unread the blur reaches across the
  // gap between dot and ring along the minor axis: as NoRingAround asks,
  // the gap must stand clear of the blur on both its edges (2.5 times the
  // rise of the dot's edge), or the segments run into the dot.
  bool BlurReachesTheGaps() const {
    const double from = ringInner > 0 ? ringInner : ringFrom;
    int blurred = 0;
    for (const Refused& r : leftUnread) {
      const double rise = DetectRiseWidth(sampler, r.e, r.sign, r.inside, r.outside);
      blurred += std::isfinite(rise) && 2.5 * rise > (from - 1) * r.e.b;
    }
    return leftUnread.size() >= 4 && 2 * blurred > static_cast<int>(leftUnread.size());
  }

  // Which other kind of ring, if any, reads the rings left unread: the
  // kind that reads at least four of them and half, as codes of its table
  // (`bits` 0 when none does), and how many it read.
  void OtherCodeSetReads(int* bits, int* read) {
    for (int other : {12, 14, 20}) {
      if (other == st.codeBits) continue;
      int n = 0;
      for (const Refused& r : leftUnread) {
        if (stats.work + sampler.Samples() > budget) return;
        stats.work += kDetectWorkPerCandidate;
        uint32_t word = 0;
        DetectRingShape ringSeen;
        bool acrossLike = false;
        n += DetectReadLargeRing(sampler, r.e, other, 0, r.sign, r.inside, r.outside, &word, &ringSeen, &acrossLike) ==
                 DetectRing::Code &&
             !acrossLike && codes::NumberOfRing(other, word) > 0;
      }
      if (n >= 4 && 2 * n >= static_cast<int>(leftUnread.size()) && n > *read) {
        *bits = other;
        *read = n;
      }
    }
  }
};

} // namespace

DetectSettings ZephDetectSettingsFromRow(const std::vector<double>& row) {
  DetectSettings s;
  auto has = [&](size_t c) { return c < row.size() && row[c] != kDetectUndefined && std::isfinite(row[c]); };
  auto integer = [&](size_t c) { return static_cast<int>(std::clamp(row[c], -1e9, 1e9)); };
  if (has(8)) {
    const int code = integer(8);
    s.codeBits = code == 0 ? 12 : code == 1 ? 14 : (code == 2 || code == 3) ? 20 : 14;
  }
  if (has(9)) {
    const int colour = integer(9);
    s.whiteTargets = colour == 1 || colour == 2;
    s.blackTargets = !(colour == 1);
  }
  if (has(10)) s.codeFirst = integer(10);
  if (has(11)) s.codeLast = integer(11);
  if (has(13)) s.allowTinyTargets = row[13] != 0;
  if (has(16)) s.filterNoisy = row[16] != 0;
  if (has(17)) s.contrast = std::clamp(row[17], 0.0, 255.0);
  if (has(18)) s.minDiameter = std::max(0.0, row[18]);
  if (has(19) && row[19] > 0) s.maxDiameter = row[19];
  if (has(20)) s.edgeOperator = std::clamp(integer(20), 0, 2);
  if (has(21)) {
    const int r = std::clamp(integer(21), 0, 3);
    s.rays = 8 << r;
  }
  if (has(22) && row[22] > 0) s.maxDeviation = row[22];
  if (has(23) && row[23] >= 1) s.maxAxisRatio = row[23];
  // Both lengths in the same unit: their ratio is what the image shows.
  if (has(12) && has(14) && row[12] > 0 && row[14] > 0) {
    const double ratio = row[12] / row[14];
    if (ratio > 1.2 && ratio < 8) s.ringInnerRatio = ratio;
  }
  return s;
}

std::vector<DetectedTarget> ZephDetectTargets(const DetectImage& image, const DetectSettings& st, DetectStats* statsOut,
                                              std::string* error, const std::atomic<bool>* stop) {
  DetectStats stats;
  std::vector<DetectedTarget> found;
  auto fail = [&](const char* why) {
    if (error) *error = why;
    if (statsOut) *statsOut = stats;
    return found;
  };
  cv::Mat grey, grey8;
  if (const char* why = DetectGreyImages(image, st, &grey, &grey8)) return fail(why);

  // Limits as large as the image at most, whatever the settings say.
  const double extent = 2.0 * std::max(image.width, image.height);
  const double minSetting = std::isfinite(st.minDiameter) ? std::clamp(st.minDiameter, 0.0, extent) : 0.0;
  const double minD = st.allowTinyTargets ? std::max(2.0, 0.5 * minSetting) : minSetting;
  const double maxD = std::isfinite(st.maxDiameter) ? std::clamp(st.maxDiameter, minD, extent) : extent;
  const cv::Mat mean8 = DetectLocalMean(grey8, image, maxD, stop);

  std::vector<DetectCandidate> cands;
  // Only a search for coded targets looks inside a refused region again.
  const bool keepWhole = codes::IsKnownKind(st.codeBits);
  const double minContrast = std::isfinite(st.contrast) ? std::clamp(st.contrast, 0.0, 255.0) : 0.0;
  const double noise = DetectNoiseSigma(grey8, stop);
  // Each pass over the picture ends at a stop; what it leaves is not looked at.
  if (st.whiteTargets && !DetectStopAsked(stop))
    DetectCandidates(grey8, mean8, true, minContrast, noise, minD, maxD, keepWhole, stop, &cands, &stats);
  if (st.blackTargets && !DetectStopAsked(stop))
    DetectCandidates(grey8, mean8, false, minContrast, noise, minD, maxD, keepWhole, stop, &cands, &stats);
  if (DetectStopAsked(stop)) {
    stats.stopped = true;
    if (statsOut) *statsOut = stats;
    return found;
  }

  const DetectSampler sampler(grey);
  // The larger candidates first: when the budget runs out, specks of noise
  // are what is left.
  std::stable_sort(cands.begin(), cands.end(),
                   [](const DetectCandidate& a, const DetectCandidate& b) { return a.area > b.area; });
  // More rays cost more per candidate: the budget grows with them (by
  // three quarters at 64 rays), so a template's rays examine as many
  // candidates as the default's.
  const double raysFactor = 1.0 + std::clamp(st.rays - 16, 0, 48) / 64.0;
  const long long budget =
      stats.work + static_cast<long long>(raysFactor * (kDetectWorkPerPixel * static_cast<double>(image.width) *
                                                            image.height + kDetectWorkFloor));
  // On a noisy image that was not smoothed, the gradient of the raw
  // profile follows the noise: the edge is taken on the smoothed profile.
  DetectSettings edgeSt = st;
  if (!st.filterNoisy && noise >= 4 && st.edgeOperator == 0) edgeSt.edgeOperator = 1;
  const bool heavyBlur = DetectHeavyBlur(sampler, cands, edgeSt, stop, minContrast);
  DetectSearch search(sampler, grey8, mean8, st, edgeSt, stop, stats, minContrast, minD, maxD, budget, heavyBlur);
  search.ExamineCandidates(cands);
  // A stop ends the search at once: the judgements of many thousand dots
  // against their neighbours are left too.
  if (!stats.stopped) {
    search.JudgeRefused();
    search.SettleCodesOnNeighbours();
    search.DropCodesOnRings();
    search.DropPiecesOfReadRings();
    search.JudgeBlocked();
  }
  if (!stats.stopped) {
    search.KeepPlainDots();
    search.UnreadCodesUnlikeTheirNeighbours();
    search.ReadGuessesOnNeighbours();
  }
  search.WriteNotes(cands.size());
  if (statsOut) *statsOut = stats;
  return std::move(search.found);
}

std::string ZephDetectOtherColourNote(const DetectImage& image, const DetectSettings& settings, size_t kept,
                                      const std::atomic<bool>* stop) {
  if (kept >= 4 || settings.whiteTargets == settings.blackTargets || (stop && stop->load())) return std::string();
  DetectSettings other = settings;
  other.whiteTargets = !settings.whiteTargets;
  other.blackTargets = !settings.blackTargets;
  const std::vector<DetectedTarget> found = ZephDetectTargets(image, other, nullptr, nullptr, stop);
  if (found.size() < 2 * kept + 4) return std::string();
  const auto coded = std::count_if(found.begin(), found.end(), [](const DetectedTarget& t) { return t.coded; });
  const char* mine = settings.whiteTargets ? "white" : "black";
  const char* theirs = settings.whiteTargets ? "black" : "white";
  return std::string("the targets look ") + theirs + ": a search for " + theirs + " targets finds " +
         std::to_string(found.size()) + " (" + std::to_string(coded) + " coded), this one for " + mine +
         " targets kept " + std::to_string(kept) + "; the template's target colour (" + mine +
         ") is the wrong one";
}

} // namespace detect
} // namespace zeph
