// The search's sampling of an image and the ellipses it measures: bilinear
// samples of a grey image, a dot's outline as an ellipse and where points
// lie from it. Shared by the edge measurement, the ring reading and the
// search.
#pragma once

#include <opencv2/core.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// Four lanes where the processor has them (chosen as the program runs: the
// build targets every x86-64).
#if defined(__SSE2__) && defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define ZEPH_DETECT_LANES4 1
#define ZEPH_DETECT_AVX2 __attribute__((target("avx2")))
#endif

namespace zeph {
namespace detect {

constexpr double kDetectPi = 3.14159265358979323846;
constexpr double kDetectUndefined = 1.7976931348623157e308;

// The length of (x, y): std::hypot's care for overflow costs more than the
// search's whole ray arithmetic, and its values are pixels.
inline double DetectLength(double x, double y) { return std::sqrt(x * x + y * y); }

// Bilinear samples of a single-channel 8- or 16-bit image in grey levels of
// 255 (16-bit values divided by 257).
class DetectSampler {
public:
  DetectSampler(const cv::Mat& m)
      : data_(m.data), step_(m.step[0]), rowStep_(static_cast<double>(step_)), wide_(m.depth() == CV_16U), scale_(wide_ ? 1.0 / 257.0 : 1.0),
        lastX_(m.cols - 1), lastY_(m.rows - 1), maxX_(std::max(m.cols - 2, 0)), maxY_(std::max(m.rows - 2, 0)),
        right_(m.cols > 1 ? (wide_ ? 2 : 1) : 0), down_(m.rows > 1 ? m.step[0] : 0) {
    // Two lanes at once: 8-bit pixels of at least two rows and columns,
    // whose offsets fit an int.
    lanes_ = !wide_ && m.cols > 1 && m.rows > 1 &&
             static_cast<double>(m.rows) * static_cast<double>(step_) < 2147483647.0;
#if defined(ZEPH_DETECT_LANES4)
    lanes4_ = lanes_ && __builtin_cpu_supports("avx2");
#endif
    static std::atomic<unsigned long long> made{0};
    serial_ = ++made;
  }

  // Which sampler this is: no two made in one process share it (what was
  // measured on one image is told from another's at the same address).
  unsigned long long Serial() const { return serial_; }

  bool Inside(double x, double y) const { return x >= 0 && y >= 0 && x <= lastX_ && y <= lastY_; }

  // False outside the image.
  bool At(double x, double y, double* v) const {
    ++samples_;
    if (!Inside(x, y)) return false;
    *v = Bilinear(x, y);
    return true;
  }

  // A point known to lie inside the image.
  double AtInside(double x, double y) const {
    ++samples_;
    return Bilinear(x, y);
  }

  // Five samples (dx, dy) apart across a search ray (Sum5Inside), for all
  // points of the ray between (x0, y0) and (x1, y1).
  struct Across {
    double dx = 0, dy = 0;
    bool lanes = false; // Sum5Lanes takes them
#if defined(__SSE2__)
    __m128d jxLow, jyLow, jxHigh, jyHigh; // j dx and j dy for j = -2, -1 and j = 0, 1
#endif
  };
  Across AcrossRay(double dx, double dy, double x0, double y0, double x1, double y1) const {
    Across a;
    a.dx = dx;
    a.dy = dy;
#if defined(__SSE2__)
    // At most a pixel apart, and away from the last row and column (no
    // pixel pair there to clamp) at both ends, so all along the ray.
    a.lanes = lanes_ && std::fabs(dx) <= 1 && std::fabs(dy) <= 1 && std::max(x0, x1) + 2 * std::fabs(dx) < lastX_ &&
              std::max(y0, y1) + 2 * std::fabs(dy) < lastY_;
    const __m128d jLow = _mm_set_pd(-1.0, -2.0), jHigh = _mm_set_pd(1.0, 0.0);
    a.jxLow = _mm_mul_pd(_mm_set1_pd(dx), jLow);
    a.jyLow = _mm_mul_pd(_mm_set1_pd(dy), jLow);
    a.jxHigh = _mm_mul_pd(_mm_set1_pd(dx), jHigh);
    a.jyHigh = _mm_mul_pd(_mm_set1_pd(dy), jHigh);
#endif
    return a;
  }

  // The sum of five samples from (x, y) - 2 (dx, dy) to (x, y) + 2 (dx, dy),
  // the outer two known to lie inside the image (so all do).
  double Sum5Inside(double x, double y, const Across& a) const {
    samples_ += 5;
#if defined(ZEPH_DETECT_LANES4)
    if (a.lanes && lanes4_) return Sum5Lanes1(x, y, a);
#endif
#if defined(__SSE2__)
    if (a.lanes) return Sum5Lanes(x, y, a);
#endif
    return wide_ ? Sum5<uint16_t>(x, y, a.dx, a.dy) * scale_ : Sum5<uint8_t>(x, y, a.dx, a.dy);
  }

  // Sum5Inside at two points, both counted.
  void Sum5Inside2(double x0, double y0, double x1, double y1, const Across& a, double* s0, double* s1) const {
    samples_ += 10;
#if defined(__SSE2__)
    if (a.lanes) return Sum5Lanes2(x0, y0, x1, y1, a, s0, s1);
#endif
    *s0 = wide_ ? Sum5<uint16_t>(x0, y0, a.dx, a.dy) * scale_ : Sum5<uint8_t>(x0, y0, a.dx, a.dy);
    *s1 = wide_ ? Sum5<uint16_t>(x1, y1, a.dx, a.dy) * scale_ : Sum5<uint8_t>(x1, y1, a.dx, a.dy);
  }

  // Sum5Inside at n points (1 to 4), all counted.
  void Sum5InsideN(const double* x, const double* y, int n, const Across& a, double* s) const {
#if defined(ZEPH_DETECT_LANES4)
    if (a.lanes && lanes4_ && n > 1) {
      samples_ += 5 * n;
      return Sum5Lanes4(x, y, n, a, s);
    }
#endif
    int k = 0;
    for (; k + 1 < n; k += 2) Sum5Inside2(x[k], y[k], x[k + 1], y[k + 1], a, &s[k], &s[k + 1]);
    if (k < n) s[k] = Sum5Inside(x[k], y[k], a);
  }

  // The n (1 to 4) means of five lines across a ray, times `sign`: at the
  // points s[k] = s0 + i[k] h along the unit direction (ux, uy) from
  // (cx, cy), each at (cx + ux s[k], cy + uy s[k]), sign Sum5Inside / 5 in
  // v[k] (the same operations on the same doubles as a caller's one by
  // one), all counted.
  void RayMeansN(double cx, double cy, double ux, double uy, double s0, double h, const int* i, int n, double sign,
                 const Across& a, double* v) const {
#if defined(ZEPH_DETECT_LANES4)
    if (a.lanes && lanes4_ && n == 4) {
      samples_ += 20;
      return RayMeansLanes4(cx, cy, ux, uy, s0, h, i[0], i[1], i[2], i[3], sign, a, v);
    }
    if (a.lanes && lanes4_ && n == 2) {
      samples_ += 10;
      return RayMeansLanes2(cx, cy, ux, uy, s0, h, i[0], i[1], sign, a, v);
    }
    if (a.lanes && lanes4_ && n == 1) {
      samples_ += 5;
      return RayMeansLanes1(cx, cy, ux, uy, s0, h, i[0], sign, a, v);
    }
    if (a.lanes && lanes4_ && n == 3) {
      samples_ += 15;
      return RayMeansLanes3(cx, cy, ux, uy, s0, h, i[0], i[1], i[2], sign, a, v);
    }
#endif
    RayMeansEach(cx, cy, ux, uy, s0, h, i, n, sign, a, v);
  }

  // The three means of five lines across a ray, times `sign`, at the
  // points s0 + f[k] h along it (f[k] any fractions): each as RayMeansN
  // takes a point, from (cx + ux s, cy + uy s) with s = s0 + f[k] h, sign
  // Sum5Inside / 5 in v[k] (the same operations on the same doubles), all
  // counted; the positions in lanes too where the processor has them.
  void RayMeansAt3(double cx, double cy, double ux, double uy, double s0, double h, const double* f, double sign,
                   const Across& a, double* v) const {
#if defined(ZEPH_DETECT_LANES4)
    if (a.lanes && lanes4_) {
      samples_ += 15;
      return RayMeansLanesAt3(cx, cy, ux, uy, s0, h, f[0], f[1], f[2], sign, a, v);
    }
#endif
    double x[3], y[3], sums[3];
    for (int k = 0; k < 3; ++k) {
      const double at = s0 + f[k] * h;
      x[k] = cx + ux * at;
      y[k] = cy + uy * at;
    }
    Sum5InsideN(x, y, 3, a, sums);
    for (int k = 0; k < 3; ++k) v[k] = sign * sums[k] / 5.0;
  }

  long long Samples() const { return samples_; }
  // Samples read in pairs (AtPair) count once they are used.
  void Count(long long n) const { samples_ += n; }

  // Whether AtPair takes the point: an 8-bit image, the point inside it
  // and off its last row and column (no pixel pair there to clamp).
  bool PairInside(double x, double y) const { return lanes_ && x >= 0 && y >= 0 && x < lastX_ && y < lastY_; }

  // Two samples at points PairInside takes, as At reads each (the same
  // operations on the same doubles), in the lanes of a pair; not counted.
  void AtPair(double x0, double y0, double x1, double y1, double* v0, double* v1) const {
#if defined(__SSE2__)
    const __m128d v = Bilinear2(_mm_set_pd(x1, x0), _mm_set_pd(y1, y0));
    *v0 = _mm_cvtsd_f64(v);
    *v1 = _mm_cvtsd_f64(_mm_unpackhi_pd(v, v));
#else
    *v0 = Bilinear(x0, y0);
    *v1 = Bilinear(x1, y1);
#endif
  }

  // Samples at the four points (cx, cy) + f[k] (ox, oy), all of which
  // PairInside takes, as At reads each (the same operations on the same
  // doubles), four at a time where the processor has the lanes; not counted.
  void AtAlong4(double cx, double cy, double ox, double oy, const double* f, double* v) const {
#if defined(ZEPH_DETECT_LANES4)
    if (lanes4_) return AtAlongLanes4(cx, cy, ox, oy, f[0], f[1], f[2], f[3], v);
#endif
    for (int k = 0; k < 4; k += 2)
      AtPair(cx + f[k] * ox, cy + f[k] * oy, cx + f[k + 1] * ox, cy + f[k + 1] * oy, &v[k], &v[k + 1]);
  }

  // AtAlong4 at the eight points (cx, cy) + f[k] (ox, oy), in one call
  // where the processor has the lanes (the same values).
  void AtAlong8(double cx, double cy, double ox, double oy, const double* f, double* v) const {
#if defined(ZEPH_DETECT_LANES4)
    if (lanes4_) return AtAlongLanes8(cx, cy, ox, oy, f, v);
#endif
    AtAlong4(cx, cy, ox, oy, f, v);
    AtAlong4(cx, cy, ox, oy, f + 4, v + 4);
  }

  // Samples at the four points (x[k], y[k]), all of which PairInside
  // takes, as At reads each (the same operations on the same doubles), four
  // at a time where the processor has the lanes; not counted.
  void AtQuad(const double* x, const double* y, double* v) const {
#if defined(ZEPH_DETECT_LANES4)
    if (lanes4_) return AtQuadLanes(x, y, v);
#endif
    AtPair(x[0], y[0], x[1], y[1], &v[0], &v[1]);
    AtPair(x[2], y[2], x[3], y[3], &v[2], &v[3]);
  }

#if defined(ZEPH_DETECT_LANES4)
  // Whether AtAlongQuads may be called.
  bool Lanes4() const { return lanes4_; }

  // AtAlong8's samples left in two quadruples for a caller in the lanes
  // itself, where Lanes4 says so.
  ZEPH_DETECT_AVX2 void AtAlongQuads(double cx, double cy, double ox, double oy, const double* f, __m256d* low,
                                     __m256d* high) const {
    const __m256d vcx = _mm256_set1_pd(cx), vcy = _mm256_set1_pd(cy), vox = _mm256_set1_pd(ox), voy = _mm256_set1_pd(oy);
    const __m256d f0 = _mm256_loadu_pd(f), f1 = _mm256_loadu_pd(f + 4);
    *low = Bilinear4(_mm256_add_pd(vcx, _mm256_mul_pd(f0, vox)), _mm256_add_pd(vcy, _mm256_mul_pd(f0, voy)));
    *high = Bilinear4(_mm256_add_pd(vcx, _mm256_mul_pd(f1, vox)), _mm256_add_pd(vcy, _mm256_mul_pd(f1, voy)));
  }
#endif

private:
  // RayMeansN point by point (or a pair at a time), out of line: where it
  // is inlined, the four lanes' paths stay small.
  [[gnu::noinline]] void RayMeansEach(double cx, double cy, double ux, double uy, double s0, double h, const int* i,
                                      int n, double sign, const Across& a, double* v) const {
    double x[4], y[4], sums[4];
    for (int k = 0; k < n; ++k) {
      const double at = s0 + i[k] * h;
      x[k] = cx + ux * at;
      y[k] = cy + uy * at;
    }
    Sum5InsideN(x, y, n, a, sums);
    for (int k = 0; k < n; ++k) v[k] = sign * sums[k] / 5.0;
  }

  double Bilinear(double x, double y) const {
    const int x0 = std::min(static_cast<int>(x), maxX_), y0 = std::min(static_cast<int>(y), maxY_);
    const double fx = x - x0, fy = y - y0;
#if defined(__SSE2__)
    if (lanes_) {
      // Both rows at once, the same operations on the same doubles.
      const uint8_t* p = data_ + static_cast<size_t>(y0) * step_ + static_cast<size_t>(x0);
      const __m128i w = _mm_setr_epi32(p[0] | p[right_] << 16, p[down_] | p[down_ + right_] << 16, 0, 0);
      const __m128i low = _mm_set1_epi32(0xffff);
      const __m128d left = _mm_cvtepi32_pd(_mm_and_si128(w, low)), right = _mm_cvtepi32_pd(_mm_srli_epi32(w, 16));
      const __m128d rows = _mm_add_pd(_mm_mul_pd(left, _mm_set1_pd(1 - fx)), _mm_mul_pd(right, _mm_set1_pd(fx)));
      return _mm_cvtsd_f64(rows) * (1 - fy) + _mm_cvtsd_f64(_mm_unpackhi_pd(rows, rows)) * fy;
    }
#endif
    double p00, p10, p01, p11;
    if (wide_) {
      const uint8_t* p = data_ + static_cast<size_t>(y0) * step_ + static_cast<size_t>(x0) * 2;
      p00 = *reinterpret_cast<const uint16_t*>(p);
      p10 = *reinterpret_cast<const uint16_t*>(p + right_);
      p01 = *reinterpret_cast<const uint16_t*>(p + down_);
      p11 = *reinterpret_cast<const uint16_t*>(p + down_ + right_);
    } else {
      const uint8_t* p = data_ + static_cast<size_t>(y0) * step_ + static_cast<size_t>(x0);
      p00 = p[0];
      p10 = p[right_];
      p01 = p[down_];
      p11 = p[down_ + right_];
    }
    return ((p00 * (1 - fx) + p10 * fx) * (1 - fy) + (p01 * (1 - fx) + p11 * fx) * fy) * scale_;
  }

  template <typename T> double Sum5(double x, double y, double dx, double dy) const {
    double sum = 0;
    for (int j = -2; j <= 2; ++j) {
      const double px = x + dx * j, py = y + dy * j;
      const int x0 = std::min(static_cast<int>(px), maxX_), y0 = std::min(static_cast<int>(py), maxY_);
      const double fx = px - x0, fy = py - y0;
      const uint8_t* p = data_ + static_cast<size_t>(y0) * step_ + static_cast<size_t>(x0) * sizeof(T);
      const double p00 = *reinterpret_cast<const T*>(p), p10 = *reinterpret_cast<const T*>(p + right_);
      const double p01 = *reinterpret_cast<const T*>(p + down_), p11 = *reinterpret_cast<const T*>(p + down_ + right_);
      sum += (p00 * (1 - fx) + p10 * fx) * (1 - fy) + (p01 * (1 - fx) + p11 * fx) * fy;
    }
    return sum;
  }

#if defined(__SSE2__)
  // Two samples of Sum5 in the lanes of a pair: the same operations on the
  // same doubles, so the same values. No pixel pair needs clamping (see
  // AcrossRay); a pair's two pixels in a row are read as one 16-bit word.
  __m128d Bilinear2(__m128d px, __m128d py) const {
    const __m128d x0 = _mm_cvtepi32_pd(_mm_cvttpd_epi32(px)), y0 = _mm_cvtepi32_pd(_mm_cvttpd_epi32(py));
    const __m128d fx = _mm_sub_pd(px, x0), fy = _mm_sub_pd(py, y0);
    const __m128i off = _mm_cvttpd_epi32(_mm_add_pd(_mm_mul_pd(y0, _mm_set1_pd(rowStep_)), x0));
    auto pair = [](const uint8_t* p) {
      uint16_t v;
      std::memcpy(&v, p, 2);
      return static_cast<int>(v);
    };
    const uint8_t* p0 = data_ + _mm_cvtsi128_si32(off);
    const uint8_t* p1 = data_ + _mm_cvtsi128_si32(_mm_shuffle_epi32(off, 1));
    // Lane k: the upper pair in its low 16 bits, the lower pair above.
    __m128i w = _mm_cvtsi32_si128(pair(p0));
    w = _mm_insert_epi16(w, pair(p0 + step_), 1);
    w = _mm_insert_epi16(w, pair(p1), 2);
    w = _mm_insert_epi16(w, pair(p1 + step_), 3);
    const __m128i low = _mm_set1_epi32(0xff);
    const __m128d p00 = _mm_cvtepi32_pd(_mm_and_si128(w, low));
    const __m128d p10 = _mm_cvtepi32_pd(_mm_and_si128(_mm_srli_epi32(w, 8), low));
    const __m128d p01 = _mm_cvtepi32_pd(_mm_and_si128(_mm_srli_epi32(w, 16), low));
    const __m128d p11 = _mm_cvtepi32_pd(_mm_srli_epi32(w, 24));
    const __m128d one = _mm_set1_pd(1.0), gx = _mm_sub_pd(one, fx), gy = _mm_sub_pd(one, fy);
    const __m128d upper = _mm_add_pd(_mm_mul_pd(p00, gx), _mm_mul_pd(p10, fx));
    const __m128d lower = _mm_add_pd(_mm_mul_pd(p01, gx), _mm_mul_pd(p11, fx));
    return _mm_add_pd(_mm_mul_pd(upper, gy), _mm_mul_pd(lower, fy));
  }

  // Sum5 of 8-bit pixels, the samples j = -2 to 1 in two pairs and j = 2 in
  // a lane of its own, summed in Sum5's order.
  double Sum5Lanes(double x, double y, const Across& a) const {
    const __m128d vx = _mm_set1_pd(x), vy = _mm_set1_pd(y);
    const __m128d first = Bilinear2(_mm_add_pd(vx, a.jxLow), _mm_add_pd(vy, a.jyLow));
    const __m128d second = Bilinear2(_mm_add_pd(vx, a.jxHigh), _mm_add_pd(vy, a.jyHigh));
    const __m128d last = Bilinear2(_mm_set1_pd(x + a.dx * 2), _mm_set1_pd(y + a.dy * 2));
    const __m128d sum = _mm_add_sd(
        _mm_add_sd(_mm_add_sd(_mm_add_sd(first, _mm_unpackhi_pd(first, first)), second), _mm_unpackhi_pd(second, second)),
        last);
    return _mm_cvtsd_f64(sum);
  }

  // Sum5Lanes at two points, each in a lane of the sums.
  void Sum5Lanes2(double x0, double y0, double x1, double y1, const Across& a, double* s0, double* s1) const {
    const __m128d vx0 = _mm_set1_pd(x0), vy0 = _mm_set1_pd(y0), vx1 = _mm_set1_pd(x1), vy1 = _mm_set1_pd(y1);
    const __m128d first0 = Bilinear2(_mm_add_pd(vx0, a.jxLow), _mm_add_pd(vy0, a.jyLow));
    const __m128d second0 = Bilinear2(_mm_add_pd(vx0, a.jxHigh), _mm_add_pd(vy0, a.jyHigh));
    const __m128d first1 = Bilinear2(_mm_add_pd(vx1, a.jxLow), _mm_add_pd(vy1, a.jyLow));
    const __m128d second1 = Bilinear2(_mm_add_pd(vx1, a.jxHigh), _mm_add_pd(vy1, a.jyHigh));
    const __m128d last =
        Bilinear2(_mm_set_pd(x1 + a.dx * 2, x0 + a.dx * 2), _mm_set_pd(y1 + a.dy * 2, y0 + a.dy * 2));
    // Lane k: point k's samples j = -2, -1, 0 and 1.
    const __m128d j0 = _mm_unpacklo_pd(first0, first1), j1 = _mm_unpackhi_pd(first0, first1);
    const __m128d j2 = _mm_unpacklo_pd(second0, second1), j3 = _mm_unpackhi_pd(second0, second1);
    const __m128d sum = _mm_add_pd(_mm_add_pd(_mm_add_pd(_mm_add_pd(j0, j1), j2), j3), last);
    *s0 = _mm_cvtsd_f64(sum);
    *s1 = _mm_cvtsd_f64(_mm_unpackhi_pd(sum, sum));
  }
#endif

#if defined(ZEPH_DETECT_LANES4)
  // j dx and j dy for j = -2 to 1 in a quadruple: the pairs AcrossRay
  // multiplied, put side by side.
  static ZEPH_DETECT_AVX2 __m256d AcrossX4(const Across& a) { return _mm256_set_m128d(a.jxHigh, a.jxLow); }
  static ZEPH_DETECT_AVX2 __m256d AcrossY4(const Across& a) { return _mm256_set_m128d(a.jyHigh, a.jyLow); }

  // The pixel pair at p and the one below it, in the low and high 16 bits.
  uint64_t Square(const uint8_t* p) const {
    uint16_t upper, lower;
    std::memcpy(&upper, p, 2);
    std::memcpy(&lower, p + step_, 2);
    return static_cast<uint64_t>(upper) | static_cast<uint64_t>(lower) << 16;
  }

  // Four samples of Sum5 in the lanes of a quadruple: Bilinear2's
  // operations on the same doubles, so the same values.
  // Always inlined: its callers' lanes stay in registers whatever else the
  // unit that compiles them holds.
  [[gnu::always_inline]] ZEPH_DETECT_AVX2 __m256d Bilinear4(__m256d px, __m256d py) const {
    const __m256d x0 = _mm256_round_pd(px, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m256d y0 = _mm256_round_pd(py, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m256d fx = _mm256_sub_pd(px, x0), fy = _mm256_sub_pd(py, y0);
    const __m128i off =
        _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_mul_pd(y0, _mm256_set1_pd(rowStep_)), x0));
    // The offsets (never negative, see lanes_) two at a time, and each
    // lane's four pixels put together in general registers: a chain of
    // eight inserts into one vector register waits on each before.
    const uint64_t first = static_cast<uint64_t>(_mm_cvtsi128_si64(off));
    const uint64_t second = static_cast<uint64_t>(_mm_extract_epi64(off, 1));
    const uint64_t w01 = Square(data_ + static_cast<uint32_t>(first)) | Square(data_ + (first >> 32)) << 32;
    const uint64_t w23 = Square(data_ + static_cast<uint32_t>(second)) | Square(data_ + (second >> 32)) << 32;
    // Lane k: the upper pair in its low 16 bits, the lower pair above.
    const __m128i w = _mm_set_epi64x(static_cast<long long>(w23), static_cast<long long>(w01));
    const __m128i low = _mm_set1_epi32(0xff);
    const __m256d p00 = _mm256_cvtepi32_pd(_mm_and_si128(w, low));
    const __m256d p10 = _mm256_cvtepi32_pd(_mm_and_si128(_mm_srli_epi32(w, 8), low));
    const __m256d p01 = _mm256_cvtepi32_pd(_mm_and_si128(_mm_srli_epi32(w, 16), low));
    const __m256d p11 = _mm256_cvtepi32_pd(_mm_srli_epi32(w, 24));
    const __m256d one = _mm256_set1_pd(1.0), gx = _mm256_sub_pd(one, fx), gy = _mm256_sub_pd(one, fy);
    const __m256d upper = _mm256_add_pd(_mm256_mul_pd(p00, gx), _mm256_mul_pd(p10, fx));
    const __m256d lower = _mm256_add_pd(_mm256_mul_pd(p01, gx), _mm256_mul_pd(p11, fx));
    return _mm256_add_pd(_mm256_mul_pd(upper, gy), _mm256_mul_pd(lower, fy));
  }

  // AtAlong4 in the lanes of a quadruple, the distances in registers (see
  // RayMeansLanes4).
  ZEPH_DETECT_AVX2 void AtAlongLanes4(double cx, double cy, double ox, double oy, double f0, double f1, double f2,
                                      double f3, double* v) const {
    const __m256d vf = _mm256_setr_pd(f0, f1, f2, f3);
    _mm256_storeu_pd(v, Bilinear4(_mm256_add_pd(_mm256_set1_pd(cx), _mm256_mul_pd(vf, _mm256_set1_pd(ox))),
                                  _mm256_add_pd(_mm256_set1_pd(cy), _mm256_mul_pd(vf, _mm256_set1_pd(oy)))));
  }

  // AtAlong8 in the lanes of two quadruples.
  ZEPH_DETECT_AVX2 void AtAlongLanes8(double cx, double cy, double ox, double oy, const double* f, double* v) const {
    __m256d low, high;
    AtAlongQuads(cx, cy, ox, oy, f, &low, &high);
    _mm256_storeu_pd(v, low);
    _mm256_storeu_pd(v + 4, high);
  }

  // AtQuad in the lanes of a quadruple.
  ZEPH_DETECT_AVX2 void AtQuadLanes(const double* x, const double* y, double* v) const {
    _mm256_storeu_pd(v, Bilinear4(_mm256_loadu_pd(x), _mm256_loadu_pd(y)));
  }

  // Sum5Lanes at one point: the samples j = -2 to 1 in a quadruple, j = 2
  // alone.
  ZEPH_DETECT_AVX2 double Sum5Lanes1(double x, double y, const Across& a) const {
    const __m256d v = Bilinear4(_mm256_add_pd(_mm256_set1_pd(x), AcrossX4(a)), _mm256_add_pd(_mm256_set1_pd(y), AcrossY4(a)));
    const __m128d low = _mm256_castpd256_pd128(v), high = _mm256_extractf128_pd(v, 1);
    const __m128d sum = _mm_add_sd(_mm_add_sd(_mm_add_sd(low, _mm_unpackhi_pd(low, low)), high), _mm_unpackhi_pd(high, high));
    return _mm_cvtsd_f64(sum) + Bilinear(x + a.dx * 2, y + a.dy * 2);
  }

  // Sum5 at the points in the lanes of x and y, point k in lane k: four,
  // or three (`four` false: the fourth lane's sum is not to be used). Each
  // point's samples j = -2 to 1 in a quadruple, every point's j = 2 in one
  // more, summed in Sum5's order.
  [[gnu::always_inline]] ZEPH_DETECT_AVX2 __m256d Sum5Quad(__m256d x, __m256d y, bool four, const Across& a) const {
    const __m256d jx = AcrossX4(a), jy = AcrossY4(a);
    // Point k's x and y in every lane (lane k of x and y repeated).
    const __m256d x0 = _mm256_permute4x64_pd(x, 0x00), y0 = _mm256_permute4x64_pd(y, 0x00);
    const __m256d x1 = _mm256_permute4x64_pd(x, 0x55), y1 = _mm256_permute4x64_pd(y, 0x55);
    const __m256d x2 = _mm256_permute4x64_pd(x, 0xaa), y2 = _mm256_permute4x64_pd(y, 0xaa);
    const __m256d r0 = Bilinear4(_mm256_add_pd(x0, jx), _mm256_add_pd(y0, jy));
    const __m256d r1 = Bilinear4(_mm256_add_pd(x1, jx), _mm256_add_pd(y1, jy));
    const __m256d r2 = Bilinear4(_mm256_add_pd(x2, jx), _mm256_add_pd(y2, jy));
    const __m256d r3 = four ? Bilinear4(_mm256_add_pd(_mm256_permute4x64_pd(x, 0xff), jx),
                                        _mm256_add_pd(_mm256_permute4x64_pd(y, 0xff), jy))
                            : _mm256_setzero_pd();
    const __m256d last =
        Bilinear4(_mm256_add_pd(x, _mm256_set1_pd(a.dx * 2)), _mm256_add_pd(y, _mm256_set1_pd(a.dy * 2)));
    // Lane k of column j: point k's sample j.
    const __m256d t0 = _mm256_unpacklo_pd(r0, r1), t1 = _mm256_unpackhi_pd(r0, r1);
    const __m256d t2 = _mm256_unpacklo_pd(r2, r3), t3 = _mm256_unpackhi_pd(r2, r3);
    const __m256d c0 = _mm256_permute2f128_pd(t0, t2, 0x20), c1 = _mm256_permute2f128_pd(t1, t3, 0x20);
    const __m256d c2 = _mm256_permute2f128_pd(t0, t2, 0x31), c3 = _mm256_permute2f128_pd(t1, t3, 0x31);
    return _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(_mm256_add_pd(c0, c1), c2), c3), last);
  }

  // Sum5 at the two points in the lanes of x and y: each point's samples
  // j = -2 to 1 in a quadruple, both points' j = 2 in the lanes of a pair,
  // summed in Sum5's order.
  [[gnu::always_inline]] ZEPH_DETECT_AVX2 __m128d Sum5Pair(__m128d x, __m128d y, const Across& a) const {
    const __m256d jx = AcrossX4(a), jy = AcrossY4(a);
    const __m256d r0 = Bilinear4(_mm256_add_pd(_mm256_broadcastsd_pd(x), jx), _mm256_add_pd(_mm256_broadcastsd_pd(y), jy));
    const __m256d r1 = Bilinear4(_mm256_add_pd(_mm256_broadcastsd_pd(_mm_unpackhi_pd(x, x)), jx),
                                 _mm256_add_pd(_mm256_broadcastsd_pd(_mm_unpackhi_pd(y, y)), jy));
    const __m128d last = Bilinear2(_mm_add_pd(x, _mm_set1_pd(a.dx * 2)), _mm_add_pd(y, _mm_set1_pd(a.dy * 2)));
    // Lane k of column j: point k's sample j.
    const __m256d t0 = _mm256_unpacklo_pd(r0, r1), t1 = _mm256_unpackhi_pd(r0, r1);
    const __m128d c0 = _mm256_castpd256_pd128(t0), c1 = _mm256_castpd256_pd128(t1);
    const __m128d c2 = _mm256_extractf128_pd(t0, 1), c3 = _mm256_extractf128_pd(t1, 1);
    return _mm_add_pd(_mm_add_pd(_mm_add_pd(_mm_add_pd(c0, c1), c2), c3), last);
  }

  // RayMeansN at four points: their positions and means in lanes. The
  // indices come in registers: lanes loaded at once from four values just
  // stored one by one would wait for the stores.
  ZEPH_DETECT_AVX2 void RayMeansLanes4(double cx, double cy, double ux, double uy, double s0, double h, int i0, int i1,
                                       int i2, int i3, double sign, const Across& a, double* v) const {
    const __m128i vi = _mm_setr_epi32(i0, i1, i2, i3);
    const __m256d at = _mm256_add_pd(_mm256_set1_pd(s0), _mm256_mul_pd(_mm256_cvtepi32_pd(vi), _mm256_set1_pd(h)));
    const __m256d x = _mm256_add_pd(_mm256_set1_pd(cx), _mm256_mul_pd(_mm256_set1_pd(ux), at));
    const __m256d y = _mm256_add_pd(_mm256_set1_pd(cy), _mm256_mul_pd(_mm256_set1_pd(uy), at));
    const __m256d sum = Sum5Quad(x, y, true, a);
    _mm256_storeu_pd(v, _mm256_div_pd(_mm256_mul_pd(_mm256_set1_pd(sign), sum), _mm256_set1_pd(5.0)));
  }

  // RayMeansN at one point, its samples as Sum5Lanes1 takes them, in one
  // call where the point by point path takes three.
  ZEPH_DETECT_AVX2 void RayMeansLanes1(double cx, double cy, double ux, double uy, double s0, double h, int i0,
                                       double sign, const Across& a, double* v) const {
    const double at = s0 + i0 * h;
    *v = sign * Sum5Lanes1(cx + ux * at, cy + uy * at, a) / 5.0;
  }

  // RayMeansN at two points, their positions and means in the lanes of a
  // pair (Sum5Pair).
  ZEPH_DETECT_AVX2 void RayMeansLanes2(double cx, double cy, double ux, double uy, double s0, double h, int i0,
                                       int i1, double sign, const Across& a, double* v) const {
    const __m128d at = _mm_add_pd(_mm_set1_pd(s0), _mm_mul_pd(_mm_cvtepi32_pd(_mm_setr_epi32(i0, i1, 0, 0)),
                                                             _mm_set1_pd(h)));
    const __m128d x = _mm_add_pd(_mm_set1_pd(cx), _mm_mul_pd(_mm_set1_pd(ux), at));
    const __m128d y = _mm_add_pd(_mm_set1_pd(cy), _mm_mul_pd(_mm_set1_pd(uy), at));
    _mm_storeu_pd(v, _mm_div_pd(_mm_mul_pd(_mm_set1_pd(sign), Sum5Pair(x, y, a)), _mm_set1_pd(5.0)));
  }

  // RayMeansN at three points, and RayMeansAt3 at fractions of a step: the
  // points lie `steps` (a lane each, the fourth repeating the third) of h
  // from s0 along the ray.
  ZEPH_DETECT_AVX2 void RayMeansLanes3(double cx, double cy, double ux, double uy, double s0, double h, int i0,
                                       int i1, int i2, double sign, const Across& a, double* v) const {
    RayMeansLanesAtSteps(cx, cy, ux, uy, s0, h, _mm256_cvtepi32_pd(_mm_setr_epi32(i0, i1, i2, i2)), sign, a, v);
  }
  ZEPH_DETECT_AVX2 void RayMeansLanesAt3(double cx, double cy, double ux, double uy, double s0, double h, double f0,
                                         double f1, double f2, double sign, const Across& a, double* v) const {
    RayMeansLanesAtSteps(cx, cy, ux, uy, s0, h, _mm256_setr_pd(f0, f1, f2, f2), sign, a, v);
  }
  [[gnu::always_inline]] ZEPH_DETECT_AVX2 void RayMeansLanesAtSteps(double cx, double cy, double ux, double uy,
                                                                     double s0, double h, __m256d steps, double sign,
                                                                     const Across& a, double* v) const {
    const __m256d at = _mm256_add_pd(_mm256_set1_pd(s0), _mm256_mul_pd(steps, _mm256_set1_pd(h)));
    const __m256d x = _mm256_add_pd(_mm256_set1_pd(cx), _mm256_mul_pd(_mm256_set1_pd(ux), at));
    const __m256d y = _mm256_add_pd(_mm256_set1_pd(cy), _mm256_mul_pd(_mm256_set1_pd(uy), at));
    double means[4];
    _mm256_storeu_pd(means, _mm256_div_pd(_mm256_mul_pd(_mm256_set1_pd(sign), Sum5Quad(x, y, false, a)),
                                          _mm256_set1_pd(5.0)));
    // Three, as fixed stores (a loop is a call of memcpy).
    v[0] = means[0];
    v[1] = means[1];
    v[2] = means[2];
  }

  // Sum5 of 8-bit pixels at n points (2 to 4), in the lanes of a pair
  // (Sum5Pair) or of a quadruple (Sum5Quad).
  ZEPH_DETECT_AVX2 void Sum5Lanes4(const double* x, const double* y, int n, const Across& a, double* s) const {
    if (n == 2) {
      const __m128d sum = Sum5Pair(_mm_set_pd(x[1], x[0]), _mm_set_pd(y[1], y[0]), a);
      s[0] = _mm_cvtsd_f64(sum);
      s[1] = _mm_cvtsd_f64(_mm_unpackhi_pd(sum, sum));
      return;
    }
    // With three, the fourth lane repeats the third point.
    const bool four = n == 4;
    const int k3 = four ? 3 : 2;
    const __m256d sum = Sum5Quad(_mm256_set_pd(x[k3], x[2], x[1], x[0]), _mm256_set_pd(y[k3], y[2], y[1], y[0]), four, a);
    if (four) return _mm256_storeu_pd(s, sum);
    _mm_storeu_pd(s, _mm256_castpd256_pd128(sum));
    s[2] = _mm_cvtsd_f64(_mm256_extractf128_pd(sum, 1));
  }
#endif

  const uint8_t* data_;
  size_t step_;
  double rowStep_; // step_ as the lanes multiply by it, converted once
  bool wide_; // 16-bit samples
  bool lanes_ = false; // Sum5Lanes takes the image
  bool lanes4_ = false; // and Sum5Lanes4 too
  double scale_;
  double lastX_, lastY_; // the last column and row
  int maxX_, maxY_;      // the last pixels a sample's pair starts at
  size_t right_, down_;  // bytes to the pixel right of and below a sample's first
  mutable long long samples_ = 0; // the search's cost
  unsigned long long serial_ = 0;
};

struct DetectEllipse {
  double cx = 0, cy = 0, a = 0, b = 0, angle = 0; // angle of the a axis, radians
  // Point of the ellipse scaled by f at parameter t.
  void Point(double f, double t, double* x, double* y) const {
    double ox, oy;
    Offset(t, &ox, &oy);
    *x = cx + f * ox;
    *y = cy + f * oy;
  }
  // The point at parameter t less the centre: along one ray of the
  // ellipse's frame the points are the centre plus multiples of it.
  void Offset(double t, double* ox, double* oy) const { OffsetCS(std::cos(t), std::sin(t), ox, oy); }
  // The same from the cosine and sine of t.
  void OffsetCS(double ct, double st, double* ox, double* oy) const {
    Turn();
    const double u = a * ct, v = b * st;
    *ox = cosA_ * u - sinA_ * v;
    *oy = sinA_ * u + cosA_ * v;
  }

  // Cosine and sine of the angle.
  double Cos() const { return Turn(), cosA_; }
  double Sin() const { return Turn(), sinA_; }

  // A point in the ellipse's own frame: along its a axis and across it.
  void Local(double x, double y, double* u, double* v) const {
    Turn();
    *u = cosA_ * (x - cx) + sinA_ * (y - cy);
    *v = -sinA_ * (x - cx) + cosA_ * (y - cy);
  }
  // How many times the ellipse's size a point lies from its centre (1 on it).
  double Rho(double x, double y) const {
    double u, v;
    Local(x, y, &u, &v);
    return DetectLength(u / a, v / b);
  }

private:
  void Turn() const {
    if (angle != turned_) {
      // The rotation is the same for every point of one ellipse.
      cosA_ = std::cos(angle);
      sinA_ = std::sin(angle);
      turned_ = angle;
    }
  }
  mutable double turned_ = 0, cosA_ = 1, sinA_ = 0;
};

// Median of a few values (changes their order).
inline double DetectMedian(std::vector<double>& v) {
  if (v.empty()) return 0;
  const size_t mid = v.size() / 2;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid), v.end());
  return v[mid];
}

// Distance of a point from the ellipse, nearly geometric for points near it.
inline double DetectEllipseDistance(const DetectEllipse& e, double x, double y) {
  double u, v;
  e.Local(x, y, &u, &v);
  const double rho = DetectLength(u / e.a, v / e.b);
  if (rho <= 0) return std::max(e.a, e.b);
  return (rho - 1.0) * DetectLength(u, v) / rho;
}

#if defined(ZEPH_DETECT_LANES4)
// DetectEllipseDistance of four points in lanes: the same operations on
// the same doubles (c and s the cosine and sine of the ellipse's angle).
inline ZEPH_DETECT_AVX2 void DetectEllipseDistances4(const DetectEllipse& e, double c, double s,
                                                     const cv::Point2d* p, double* d) {
  const __m256d x = _mm256_setr_pd(p[0].x, p[1].x, p[2].x, p[3].x);
  const __m256d y = _mm256_setr_pd(p[0].y, p[1].y, p[2].y, p[3].y);
  const __m256d dx = _mm256_sub_pd(x, _mm256_set1_pd(e.cx)), dy = _mm256_sub_pd(y, _mm256_set1_pd(e.cy));
  const __m256d vc = _mm256_set1_pd(c), vs = _mm256_set1_pd(s), minusS = _mm256_set1_pd(-s);
  const __m256d u = _mm256_add_pd(_mm256_mul_pd(vc, dx), _mm256_mul_pd(vs, dy));
  const __m256d v = _mm256_add_pd(_mm256_mul_pd(minusS, dx), _mm256_mul_pd(vc, dy));
  const __m256d ua = _mm256_div_pd(u, _mm256_set1_pd(e.a)), vb = _mm256_div_pd(v, _mm256_set1_pd(e.b));
  const __m256d rho = _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(ua, ua), _mm256_mul_pd(vb, vb)));
  const __m256d length = _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(u, u), _mm256_mul_pd(v, v)));
  const __m256d off = _mm256_div_pd(_mm256_mul_pd(_mm256_sub_pd(rho, _mm256_set1_pd(1.0)), length), rho);
  const __m256d atCentre = _mm256_cmp_pd(rho, _mm256_setzero_pd(), _CMP_LE_OQ);
  _mm256_storeu_pd(d, _mm256_blendv_pd(off, _mm256_set1_pd(std::max(e.a, e.b)), atCentre));
}
#endif

// Each point's DetectEllipseDistance from e, four at a time where the
// processor has the lanes (a fit's points are many, each a few divisions
// and roots).
inline void DetectEllipseDistances(const DetectEllipse& e, const std::vector<cv::Point2d>& pts,
                                   std::vector<double>* d) {
  d->resize(pts.size());
  size_t i = 0;
#if defined(ZEPH_DETECT_LANES4)
  static const bool lanes = __builtin_cpu_supports("avx2");
  if (lanes) {
    const double c = e.Cos(), s = e.Sin();
    for (; i + 4 <= pts.size(); i += 4) DetectEllipseDistances4(e, c, s, &pts[i], &(*d)[i]);
  }
#endif
  for (; i < pts.size(); ++i) (*d)[i] = DetectEllipseDistance(e, pts[i].x, pts[i].y);
}

// Whether the point lies inside the ellipse grown by `margin` pixels.
inline bool DetectWithin(const DetectEllipse& n, double x, double y, double margin) {
  double u, v;
  n.Local(x, y, &u, &v);
  return DetectLength(u / (n.a + margin), v / (n.b + margin)) < 1.0;
}

// Whether (x, y) lies within f times the ellipse; beyond f semi-major axes
// a point is outside at any angle, with no trigonometry for the many far
// away.
inline bool DetectInZone(const DetectEllipse& e, double x, double y, double f) {
  if (std::fabs(x - e.cx) >= f * e.a || std::fabs(y - e.cy) >= f * e.a) return false;
  return e.Rho(x, y) < f;
}

} // namespace detect
} // namespace zeph
