// The candidates of a picture: its grey images, noise and local mean, the
// pixels that stand out from that mean, their outlines and first ellipses;
// an outline that fills its ellipse badly is parted at half its own peak
// or at its necks.
#include "detect/ZephDetectInternal.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "detect/ZephDetect.h"
#include "detect/ZephDetectSampling.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zeph {
namespace detect {

namespace {

// Candidates of one polarity: contours of the pixels that stand out from the
// local mean by half the contrast. The mean is taken on a grid of 16-pixel
// cells, smoothed over a window wider than the largest target, so the whole
// threshold is one pass over the image.
constexpr int kDetectCell = 16;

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

// Marks (255, else 0) the pixels of a row `g` of `width` that lie beyond
// their cuts `cut`: above them (`above`) or below them. 16 pixels at once
// in the lanes of one vector. Whether any was marked.
bool DetectMarkRowBeyond(const uint8_t* g, const uint8_t* cut, uint8_t* m, int width, bool above) {
  int x = 0;
  int any = 0;
#if defined(__SSE2__)
  // Bytes compared as signed once their top bit is flipped.
  const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
  __m128i marked = _mm_setzero_si128();
  for (; x + 16 <= width; x += 16) {
    const __m128i v = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(g + x)), flip);
    const __m128i c = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cut + x)), flip);
    const __m128i mark = above ? _mm_cmpgt_epi8(v, c) : _mm_cmpgt_epi8(c, v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(m + x), mark);
    marked = _mm_or_si128(marked, mark);
  }
  any = _mm_movemask_epi8(marked);
#endif
  if (above)
    for (; x < width; ++x) any |= (m[x] = g[x] > cut[x] ? 255 : 0);
  else
    for (; x < width; ++x) any |= (m[x] = g[x] < cut[x] ? 255 : 0);
  return any != 0;
}

// The outlines of the marked regions as one trace of the whole mask gives
// them (the same outlines in the same order), traced in bands of rows cut
// where a row holds nothing marked, with a look for a stop between bands: a
// picture of many thousand dots takes long to trace. The rows that hold
// nothing before a band are not traced at all: a trace reads every pixel,
// and on a steep view most rows between the targets' rows hold nothing.
// A band is at least 16 rows, so that what each trace costs beside its
// pixels stays small. `marked` says of each row whether it holds anything
// marked. False when stopped.
bool DetectTraceOutlines(const cv::Mat& mask, const std::vector<char>& marked, const std::atomic<bool>* stop,
                         std::vector<std::vector<cv::Point>>* out) {
  constexpr int kDetectBandRows = 16;
  std::vector<std::vector<std::vector<cv::Point>>> bands;
  for (int y0 = 0; y0 < mask.rows;) {
    if (DetectStopAsked(stop)) return false;
    while (y0 < mask.rows && !marked[static_cast<size_t>(y0)]) ++y0;
    if (y0 == mask.rows) break;
    int y1 = std::min(mask.rows, y0 + kDetectBandRows);
    while (y1 < mask.rows && marked[static_cast<size_t>(y1)]) ++y1;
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

// Adds to `sums` the sum of each cell's 16 pixels of the row `g` (`cw`
// cells).
void DetectAddCellRowSums(const uint8_t* g, int cw, uint32_t* sums) {
  static_assert(kDetectCell == 16, "a cell's row is one vector of bytes");
  for (int cx = 0; cx < cw; ++cx) {
#if defined(__SSE2__)
    const __m128i s = _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(g + cx * kDetectCell)),
                                   _mm_setzero_si128());
    sums[cx] += static_cast<uint32_t>(_mm_cvtsi128_si32(s) + _mm_extract_epi16(s, 4));
#else
    for (int x = cx * kDetectCell; x < (cx + 1) * kDetectCell; ++x) sums[cx] += g[x];
#endif
  }
}

// The mean of each cell of an 8-bit image whose sides the cells divide,
// rounded to the nearest grey level (a half to the even one): what an area
// resize to one pixel a cell gives, from sums of 16 pixels at a time.
// Empty when stopped.
cv::Mat DetectWholeCellMeans(const cv::Mat& grey8, const std::atomic<bool>* stop) {
  const int cw = grey8.cols / kDetectCell, ch = grey8.rows / kDetectCell;
  cv::Mat cells(ch, cw, CV_8U);
  std::vector<uint32_t> sums(static_cast<size_t>(cw));
  for (int cy = 0; cy < ch; ++cy) {
    if (cy % 16 == 0 && DetectStopAsked(stop)) return cv::Mat();
    std::fill(sums.begin(), sums.end(), 0u);
    for (int y = cy * kDetectCell; y < (cy + 1) * kDetectCell; ++y)
      DetectAddCellRowSums(grey8.ptr<uint8_t>(y), cw, sums.data());
    uint8_t* out = cells.ptr<uint8_t>(cy);
    constexpr uint32_t kHalf = kDetectCell * kDetectCell / 2;
    for (int cx = 0; cx < cw; ++cx) {
      const uint32_t sum = sums[static_cast<size_t>(cx)], q = sum / (2 * kHalf), r = sum % (2 * kHalf);
      out[cx] = static_cast<uint8_t>(q + (r > kHalf || (r == kHalf && (q & 1u))));
    }
  }
  return cells;
}

// One row of the picture in a band of cell rows, and its weight there.
struct DetectBandRow {
  int row;
  float weight;
};

// The rows of each band of an area resize of `rows` rows to `bands`, with
// the weights that resize gives them: a band covers rows / bands rows, a
// row it covers in part weighs what it covers. Empty where the resize
// takes whole rows alike (the band a whole number of rows).
std::vector<std::vector<DetectBandRow>> DetectBandRows(int rows, int bands) {
  std::vector<std::vector<DetectBandRow>> out;
  // The band's height as the resize takes it: from the ratio of the sizes.
  const double height = 1.0 / (static_cast<double>(bands) / rows);
  if (std::fabs(height - std::lround(height)) < std::numeric_limits<double>::epsilon()) return out;
  out.resize(static_cast<size_t>(bands));
  for (int b = 0; b < bands; ++b) {
    const double top = b * height, bottom = top + height;
    const double covered = std::min(height, rows - top);
    const int last = std::min(static_cast<int>(std::floor(bottom)), rows - 1);
    const int first = std::min(static_cast<int>(std::ceil(top)), last);
    std::vector<DetectBandRow>& band = out[static_cast<size_t>(b)];
    if (first - top > 1e-3) band.push_back({first - 1, static_cast<float>((first - top) / covered)});
    for (int y = first; y < last; ++y) band.push_back({y, static_cast<float>(1.0 / covered)});
    if (bottom - last > 1e-3)
      band.push_back({last, static_cast<float>(std::min(std::min(bottom - last, 1.0), covered) / covered)});
  }
  return out;
}

// The cell means of an 8-bit image whose width the cells divide and whose
// height they do not: what an area resize to one pixel a cell gives (the
// cells' rows a little less than 16 pixels high, their weights and sums in
// single precision as it takes them), from sums of 16 pixels at a time.
// Each row's cells sum to a whole number of sixteenths, so a row's means
// are exact and only the weighing of rows rounds. Empty when stopped or
// where the resize takes whole rows alike.
cv::Mat DetectBandCellMeans(const cv::Mat& grey8, int bands, const std::atomic<bool>* stop) {
  const std::vector<std::vector<DetectBandRow>> bandRows = DetectBandRows(grey8.rows, bands);
  if (bandRows.empty()) return cv::Mat();
  const int cw = grey8.cols / kDetectCell;
  cv::Mat cells(bands, cw, CV_8U);
  std::vector<uint32_t> sums(static_cast<size_t>(cw));
  std::vector<float> means(static_cast<size_t>(cw)), weighed(static_cast<size_t>(cw));
  int summed = -1;
  for (int b = 0; b < bands; ++b) {
    if (b % 16 == 0 && DetectStopAsked(stop)) return cv::Mat();
    bool first = true;
    for (const DetectBandRow& r : bandRows[static_cast<size_t>(b)]) {
      // A row two bands share is summed once.
      if (r.row != summed) {
        std::fill(sums.begin(), sums.end(), 0u);
        DetectAddCellRowSums(grey8.ptr<uint8_t>(r.row), cw, sums.data());
        for (int cx = 0; cx < cw; ++cx) means[cx] = static_cast<float>(sums[cx]) * (1.0f / kDetectCell);
        summed = r.row;
      }
      for (int cx = 0; cx < cw; ++cx) {
        const float w = r.weight * means[cx];
        weighed[cx] = first ? w : weighed[cx] + w;
      }
      first = false;
    }
    uint8_t* out = cells.ptr<uint8_t>(b);
    for (int cx = 0; cx < cw; ++cx)
      out[cx] = static_cast<uint8_t>(std::clamp(static_cast<long>(std::lrint(weighed[cx])), 0l, 255l));
  }
  return cells;
}

} // namespace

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

cv::Mat DetectFilledRegion(const std::vector<cv::Point>& c, const cv::Rect& box) {
  cv::Mat region = cv::Mat::zeros(box.size(), CV_8U);
  const cv::Point* points = c.data();
  const int count = static_cast<int>(c.size());
  cv::fillPoly(region, &points, &count, 1, cv::Scalar(255), cv::LINE_8, 0, -box.tl());
  return region;
}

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

double DetectOutlineFill(const std::vector<cv::Point>& c, const cv::Moments& mo, const DetectEllipse& e) {
  return (mo.m00 + 0.5 * cv::arcLength(c, true) * 0.5) / (kDetectPi * e.a * e.b);
}

void DetectCandidates(const cv::Mat& grey8, const cv::Mat& cellMean, bool white, double contrast, double noise,
                      double minD, double maxD, bool keepWhole, const std::atomic<bool>* stop,
                      std::vector<DetectCandidate>* out, DetectStats* stats) {
  // Half the contrast, but never within the noise: a threshold there finds
  // specks by the million, and no target.
  const int half = std::max(1, static_cast<int>(std::lround(std::max(contrast * 0.5, 3.0 * noise))));
  if (DetectStopAsked(stop)) return;
  cv::Mat mask(grey8.rows, grey8.cols, CV_8U);
  // Each cell's cut, spread over its pixels once for its 16 rows, so that
  // a row is marked in vector lanes from end to end. Compared as bytes: a
  // cut beyond the bytes' range marks nothing, as the level clamped to
  // them does (the level and half of at least 1 never lie beyond them on
  // the side that marks).
  const int cells = (grey8.cols + kDetectCell - 1) / kDetectCell;
  std::vector<uint8_t> cuts(static_cast<size_t>(grey8.cols));
  std::vector<char> marked(static_cast<size_t>(grey8.rows));
  int cutsRow = -1;
  for (int y = 0; y < grey8.rows; ++y) {
    if (y % 256 == 0 && DetectStopAsked(stop)) return;
    const int levelRow = std::min(y / kDetectCell, cellMean.rows - 1);
    if (levelRow != cutsRow) {
      cutsRow = levelRow;
      const uint8_t* level = cellMean.ptr<uint8_t>(levelRow);
      for (int c = 0, x0 = 0; c < cells; ++c, x0 += kDetectCell) {
        const int lv = level[std::min(c, cellMean.cols - 1)];
        const int t = white ? lv + half : lv - half;
        std::fill(cuts.begin() + x0, cuts.begin() + std::min(grey8.cols, x0 + kDetectCell),
                  static_cast<uint8_t>(std::clamp(t, 0, 255)));
      }
    }
    marked[static_cast<size_t>(y)] = DetectMarkRowBeyond(grey8.ptr<uint8_t>(y), cuts.data(), mask.ptr<uint8_t>(y),
                                                         grey8.cols, white);
  }
  std::vector<std::vector<cv::Point>> contours;
  if (!DetectTraceOutlines(mask, marked, stop, &contours)) return;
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

cv::Mat DetectLocalMean(const cv::Mat& grey8, const DetectImage& image, double maxD, const std::atomic<bool>* stop) {
  // The local mean: cell means, smoothed over a window wider than the
  // largest target.
  cv::Mat cells, mean8;
  const int bands = (image.height + kDetectCell - 1) / kDetectCell;
  if (grey8.cols % kDetectCell == 0 && grey8.rows % kDetectCell == 0)
    cells = DetectWholeCellMeans(grey8, stop);
  else if (grey8.cols % kDetectCell == 0)
    cells = DetectBandCellMeans(grey8, bands, stop);
  if (cells.empty() && !DetectStopAsked(stop))
    cv::resize(grey8, cells, cv::Size((image.width + kDetectCell - 1) / kDetectCell, bands), 0, 0, cv::INTER_AREA);
  if (DetectStopAsked(stop)) return cv::Mat();
  const int window = 2 * static_cast<int>(std::ceil(maxD / kDetectCell)) + 1;
  cv::blur(cells, mean8, cv::Size(window, window), cv::Point(-1, -1), cv::BORDER_REPLICATE);
  return mean8;
}

} // namespace detect
} // namespace zeph
