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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zeph {
namespace detect {

namespace {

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
      : data_(m.data), step_(m.step[0]), wide_(m.depth() == CV_16U), scale_(wide_ ? 1.0 / 257.0 : 1.0),
        lastX_(m.cols - 1), lastY_(m.rows - 1), maxX_(std::max(m.cols - 2, 0)), maxY_(std::max(m.rows - 2, 0)),
        right_(m.cols > 1 ? (wide_ ? 2 : 1) : 0), down_(m.rows > 1 ? m.step[0] : 0) {
    // Two lanes at once: 8-bit pixels of at least two rows and columns,
    // whose offsets fit an int.
    lanes_ = !wide_ && m.cols > 1 && m.rows > 1 &&
             static_cast<double>(m.rows) * static_cast<double>(step_) < 2147483647.0;
  }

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
#if defined(__SSE2__)
    if (a.lanes) return Sum5Lanes(x, y, a);
#endif
    return wide_ ? Sum5<uint16_t>(x, y, a.dx, a.dy) * scale_ : Sum5<uint8_t>(x, y, a.dx, a.dy);
  }

  long long Samples() const { return samples_; }

private:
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
    const __m128i off = _mm_cvttpd_epi32(_mm_add_pd(_mm_mul_pd(y0, _mm_set1_pd(static_cast<double>(step_))), x0));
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

  // Sum5 of 8-bit pixels, the samples j = -2 to 1 in two pairs, summed in
  // Sum5's order.
  double Sum5Lanes(double x, double y, const Across& a) const {
    const __m128d vx = _mm_set1_pd(x), vy = _mm_set1_pd(y);
    const __m128d first = Bilinear2(_mm_add_pd(vx, a.jxLow), _mm_add_pd(vy, a.jyLow));
    const __m128d second = Bilinear2(_mm_add_pd(vx, a.jxHigh), _mm_add_pd(vy, a.jyHigh));
    double v[4];
    _mm_storeu_pd(v, first);
    _mm_storeu_pd(v + 2, second);
    const double px = x + a.dx * 2, py = y + a.dy * 2;
    const int x0 = static_cast<int>(px), y0 = static_cast<int>(py);
    const double fx = px - x0, fy = py - y0;
    const uint8_t* p = data_ + static_cast<size_t>(y0) * step_ + static_cast<size_t>(x0);
    const double p00 = p[0], p10 = p[1], p01 = p[step_], p11 = p[step_ + 1];
    const double last = (p00 * (1 - fx) + p10 * fx) * (1 - fy) + (p01 * (1 - fx) + p11 * fx) * fy;
    return (((v[0] + v[1]) + v[2]) + v[3]) + last;
  }
#endif

  const uint8_t* data_;
  size_t step_;
  bool wide_; // 16-bit samples
  bool lanes_ = false; // Sum5Lanes takes the image
  double scale_;
  double lastX_, lastY_; // the last column and row
  int maxX_, maxY_;      // the last pixels a sample's pair starts at
  size_t right_, down_;  // bytes to the pixel right of and below a sample's first
  mutable long long samples_ = 0; // the search's cost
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
double DetectMedian(std::vector<double>& v) {
  if (v.empty()) return 0;
  const size_t mid = v.size() / 2;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid), v.end());
  return v[mid];
}

// The cosines and sines of the angles 2 pi (k + phase) / rays (k < rays),
// kept per thread for each ray count asked: every candidate's rays lie at
// the same angles of its ellipse's own frame.
const std::vector<cv::Vec2d>& DetectRayTurns(int rays, double phase = 0.5) {
  // A map: what it handed out stays in place as it grows.
  thread_local std::map<std::pair<int, double>, std::vector<cv::Vec2d>> cache;
  std::vector<cv::Vec2d>& turns = cache[{rays, phase}];
  if (turns.empty())
    for (int k = 0; k < rays; ++k) {
      const double t = 2 * kDetectPi * (k + phase) / rays;
      turns.emplace_back(std::cos(t), std::sin(t));
    }
  return turns;
}

// Grey levels inside (the dot's middle) and outside (a ring at 1.5 radii).
bool DetectLevels(const DetectSampler& img, const DetectEllipse& e, double* inside, double* outside) {
  thread_local std::vector<double> in, out;
  in.clear();
  out.clear();
  double v;
  if (img.At(e.cx, e.cy, &v)) in.push_back(v);
  for (const cv::Vec2d& turn : DetectRayTurns(16, 0.0)) {
    double ox, oy;
    e.OffsetCS(turn[0], turn[1], &ox, &oy);
    double x = e.cx + 0.3 * ox, y = e.cy + 0.3 * oy;
    if (img.At(x, y, &v)) in.push_back(v);
    x = e.cx + 1.5 * ox;
    y = e.cy + 1.5 * oy;
    const double ex = e.cx + 1.0 * ox, ey = e.cy + 1.0 * oy;
    // At least 1.5 px beyond the edge for small dots.
    const double dx = x - ex, dy = y - ey, len = DetectLength(dx, dy);
    if (len > 0 && len < 1.5) {
      x = ex + dx / len * 1.5;
      y = ey + dy / len * 1.5;
    }
    if (img.At(x, y, &v)) out.push_back(v);
  }
  // Dots at the border: half of the ring around them is enough.
  if (in.empty() || out.size() < 8) return false;
  *inside = DetectMedian(in);
  *outside = DetectMedian(out);
  return true;
}

// The edge taken where the profile crosses a level of the rise's inner
// flank, for heavy blur (below).
constexpr int kDetectInnerFlank = 3;

// One search ray's profile: samples at s0 + i h (i < count) along the unit
// direction (ux, uy) from (cx, cy), each the mean of five parallel lines
// half a pixel apart (less noise per ray), signed so that the target is
// high. Each sample is read once, when first asked for.
class DetectRayProfile {
public:
  // The samples are kept in `store` (count of them), by default a buffer of
  // the thread's: a ray's profile allocates nothing. `reread`: the store
  // holds the samples of this ray read before (NaN where none was).
  DetectRayProfile(const DetectSampler& img, double cx, double cy, double ux, double uy, double s0, double h,
                   int count, double sign, double* store = nullptr, bool reread = false)
      : img_(img), cx_(cx), cy_(cy), ux_(ux), uy_(uy), s0_(s0), h_(h), count_(count), sign_(sign),
        across_(img.AcrossRay(-uy * 0.5, ux * 0.5, cx + ux * s0, cy + uy * s0, cx + ux * (s0 + (count - 1) * h),
                              cy + uy * (s0 + (count - 1) * h))) {
    thread_local std::vector<double> buffer;
    if (!store) {
      buffer.resize(static_cast<size_t>(count));
      store = buffer.data();
    }
    if (!reread) std::fill(store, store + count, std::nan(""));
    v_ = store;
  }

  int Count() const { return count_; }
  double Position(double i) const { return s0_ + i * h_; }
  double At(int i) {
    double& v = v_[static_cast<size_t>(i)];
    if (std::isnan(v)) {
      const double s = s0_ + i * h_;
      v = sign_ * img_.Sum5Inside(cx_ + ux_ * s, cy_ + uy_ * s, across_) / 5.0;
    }
    return v;
  }
  // A sample at sample index i (a fraction too), not kept: the ray's ends
  // bound it.
  double Between(double i) const {
    const double s = s0_ + std::clamp(i, 0.0, count_ - 1.0) * h_;
    return sign_ * img_.Sum5Inside(cx_ + ux_ * s, cy_ + uy_ * s, across_) / 5.0;
  }

private:
  const DetectSampler& img_;
  double cx_, cy_, ux_, uy_, s0_, h_;
  int count_;
  double sign_;
  DetectSampler::Across across_;
  double* v_ = nullptr;
};

// Where the profile falls through `level` between samples i0 and i1, the
// crossing nearest `near` (a sample index), to a fraction of a sample; NaN
// when it does not. The profile is read four samples (a pixel) apart, and
// at full density only where it falls through the level; the stretches
// are looked at from `near` outward, until the next one lies farther away
// than the crossing found.
double DetectFallingCrossing(DetectRayProfile& p, double level, int i0, int i1, double near) {
  constexpr int kCoarse = 4;
  const int stretches = (i1 - i0 + kCoarse - 1) / kCoarse;
  if (stretches <= 0) return std::nan("");
  double best = std::nan(""), bestDist = 1e30;
  auto ends = [&](int m, int* k0, int* k1) {
    *k0 = i0 + m * kCoarse;
    *k1 = std::min(*k0 + kCoarse, i1);
  };
  auto away = [&](int m) {
    int k0, k1;
    ends(m, &k0, &k1);
    return near < k0 ? k0 - near : near > k1 ? near - k1 : 0.0;
  };
  auto look = [&](int m) {
    int k0, k1;
    ends(m, &k0, &k1);
    const double a0 = p.At(k0) - level, a1 = p.At(k1) - level;
    if (!(a0 >= 0 && a1 < 0)) return;
    double a = a0;
    for (int i = k0; i < k1; ++i) {
      const double b = i + 1 == k1 ? a1 : p.At(i + 1) - level;
      if (a >= 0 && b < 0) {
        const double at = i + a / (a - b);
        if (std::fabs(at - near) < bestDist) { bestDist = std::fabs(at - near); best = at; }
      }
      a = b;
    }
  };
  const int first = std::clamp(static_cast<int>(std::floor((near - i0) / kCoarse)), 0, stretches - 1);
  look(first);
  for (int left = first - 1, right = first + 1; left >= 0 || right < stretches;) {
    const double l = left >= 0 ? away(left) : 1e30, r = right < stretches ? away(right) : 1e30;
    if (std::min(l, r) >= bestDist) break;
    if (l <= r) look(left--);
    else look(right++);
  }
  return best;
}

// Quarter-pixel steps along a search ray from s0 to s1, at most 160: a large
// target's edge is no sharper, and its cost stays bounded. False when the
// ray is too short, or leaves the image (its five lines are straight: they
// lie inside when their ends do).
bool DetectRaySteps(const DetectSampler& img, double cx, double cy, double ux, double uy, double s0, double s1,
                    double* h, int* count) {
  *h = std::max(0.25, (s1 - s0) / 160.0);
  *count = static_cast<int>((s1 - s0) / *h) + 1;
  if (*count < 5) return false;
  const double sLast = s0 + (*count - 1) * *h;
  for (double s : {s0, sLast})
    for (int j : {-2, 2})
      if (!img.Inside(cx + ux * s - uy * 0.5 * j, cy + uy * s + ux * 0.5 * j)) return false;
  return true;
}

// Where the edge crosses one search ray: distance from the centre along the
// unit direction (ux, uy), from samples between s0 and s1. `sign` is +1
// when the target is lighter than its background. NaN when no edge is seen.
double DetectRayEdge(const DetectSampler& img, double cx, double cy, double ux, double uy, double s0, double s1,
                     double sign, double inside, double outside, int op, double level = 0.5) {
  double h;
  int count;
  if (!DetectRaySteps(img, cx, cy, ux, uy, s0, s1, &h, &count)) return std::nan("");
  DetectRayProfile profile(img, cx, cy, ux, uy, s0, h, count, sign);
  const double hi = sign * inside, lo = sign * outside;
  if (op == 2 || op == kDetectInnerFlank) {
    // Crossing of the level (half the contrast, or the inner flank's)
    // nearest the middle of the search interval.
    const double mid = lo + (op == 2 ? 0.5 : level) * (hi - lo);
    return profile.Position(DetectFallingCrossing(profile, mid, 0, count - 1, 0.5 * (s1 - s0) / h));
  }
  // One buffer per thread: a ray's gradient allocates nothing.
  thread_local std::vector<double> p, q, g;
  p.resize(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) p[static_cast<size_t>(i)] = profile.At(i);
  // Gradient along the ray (falling outward is positive): central
  // differences (Sobel), or of the profile smoothed over about a pixel
  // (Canny); the peak, refined by a parabola.
  q = p;
  if (op == 1) {
    const double w[5] = {0.0625, 0.25, 0.375, 0.25, 0.0625};
    for (int i = 0; i < count; ++i) {
      double sum = 0, ws = 0;
      for (int j = -2; j <= 2; ++j) {
        const int k = i + 2 * j;
        if (k < 0 || k >= count) continue;
        sum += w[j + 2] * p[static_cast<size_t>(k)];
        ws += w[j + 2];
      }
      q[static_cast<size_t>(i)] = sum / ws;
    }
  }
  int peak = -1;
  double peakValue = 0;
  g.assign(static_cast<size_t>(count), 0.0);
  for (int i = 1; i + 1 < count; ++i) {
    g[static_cast<size_t>(i)] = (q[static_cast<size_t>(i) - 1] - q[static_cast<size_t>(i) + 1]) / (2 * h);
    if (g[static_cast<size_t>(i)] > peakValue) { peakValue = g[static_cast<size_t>(i)]; peak = i; }
  }
  // A step of the full contrast blurred over up to 4 px still rises this far.
  if (peak < 2 || peak > count - 3 || peakValue < (hi - lo) / 8.0) return std::nan("");
  // The centroid of the gradient over the whole rise: the edge position that
  // keeps the area under the profile, free of the pixel grid's phase.
  int left = peak, right = peak;
  while (left > 1 && g[static_cast<size_t>(left) - 1] > 0.1 * peakValue) --left;
  while (right < count - 2 && g[static_cast<size_t>(right) + 1] > 0.1 * peakValue) ++right;
  double sum = 0, weight = 0;
  for (int i = left; i <= right; ++i) {
    sum += i * g[static_cast<size_t>(i)];
    weight += g[static_cast<size_t>(i)];
  }
  return s0 + sum / weight * h;
}

struct DetectFit {
  DetectEllipse e;       // the outline
  double cx = 0, cy = 0; // the dot's centre: the outline's, or the inner flank's (below)
  double deviation = 0;
  bool ok = false;
};

// Distance of a point from the ellipse, nearly geometric for points near it.
double DetectEllipseDistance(const DetectEllipse& e, double x, double y) {
  double u, v;
  e.Local(x, y, &u, &v);
  const double rho = DetectLength(u / e.a, v / e.b);
  if (rho <= 0) return std::max(e.a, e.b);
  return (rho - 1.0) * DetectLength(u, v) / rho;
}

// Whether the point lies inside the ellipse grown by `margin` pixels.
bool DetectWithin(const DetectEllipse& n, double x, double y, double margin) {
  double u, v;
  n.Local(x, y, &u, &v);
  return DetectLength(u / (n.a + margin), v / (n.b + margin)) < 1.0;
}

// Whether (x, y) lies within f times the ellipse; beyond f semi-major axes
// a point is outside at any angle, with no trigonometry for the many far
// away.
bool DetectInZone(const DetectEllipse& e, double x, double y, double f) {
  if (std::fabs(x - e.cx) >= f * e.a || std::fabs(y - e.cy) >= f * e.a) return false;
  return e.Rho(x, y) < f;
}

// Least-squares ellipse through the points (relative to an origin near them,
// so single-precision fitting loses nothing).
DetectFit DetectFitEllipse(const std::vector<cv::Point2d>& pts, double ox, double oy) {
  DetectFit f;
  if (pts.size() < 6) return f;
  // One buffer per thread: a fit (the search makes several per candidate)
  // allocates nothing of its own.
  thread_local std::vector<cv::Point2f> rel;
  rel.clear();
  for (const cv::Point2d& p : pts) rel.emplace_back(static_cast<float>(p.x - ox), static_cast<float>(p.y - oy));
  cv::RotatedRect r;
  try {
    r = cv::fitEllipseDirect(rel);
  } catch (const cv::Exception&) {
    return f;
  }
  if (!std::isfinite(r.center.x) || !std::isfinite(r.center.y) || !(r.size.width > 0) || !(r.size.height > 0))
    return f;
  f.e.cx = ox + r.center.x;
  f.e.cy = oy + r.center.y;
  double a = 0.5 * r.size.width, b = 0.5 * r.size.height, ang = r.angle * kDetectPi / 180.0;
  if (b > a) { std::swap(a, b); ang += 0.5 * kDetectPi; }
  f.e.a = a;
  f.e.b = b;
  f.e.angle = std::remainder(ang, kDetectPi);
  double sum = 0;
  for (const cv::Point2d& p : pts) {
    const double d = DetectEllipseDistance(f.e, p.x, p.y);
    sum += d * d;
  }
  f.deviation = std::sqrt(sum / static_cast<double>(pts.size()));
  f.ok = true;
  return f;
}

// The level of the inner flank taken for the edge under heavy blur.
constexpr double kDetectFlankLevel = 0.75;

// The rise of a dot's edge (the upper half, across the outline) past which
// blur is heavy: a Gaussian of about 2 px.
constexpr double kDetectHeavyRise = 2.1;

// The rise past which a steep candidate's edge is no dot's own (see
// DetectOwnDeviation): a steep dot's own edge rises 2.1 to 2.2 px under
// blur 1.6 px (its pointed ends, worn by the blur, wider than its sides).
constexpr double kDetectBlobRise = 2.5;

// How wide the upper half of a dot's edge rises (from 0.55 to 0.9 of the
// contrast; the lower half may hold a ring's light), across the outline,
// the median of eight rays; NaN where it is not seen on most of them.
double DetectRiseWidth(const DetectSampler& img, const DetectEllipse& e, double sign, double inside, double outside) {
  std::vector<double> rises;
  for (int k = 0; k < 8; ++k) {
    const double t = 2 * kDetectPi * (k + 0.5) / 8;
    double x, y;
    e.Point(1.0, t, &x, &y);
    const double dx = x - e.cx, dy = y - e.cy, r0 = DetectLength(dx, dy);
    if (r0 <= 0) continue;
    const double ux = dx / r0, uy = dy / r0, end = r0 + std::max(0.5 * r0, 2.0);
    const double top = DetectRayEdge(img, e.cx, e.cy, ux, uy, 0.0, end, sign, inside, outside, kDetectInnerFlank, 0.9);
    const double foot =
        DetectRayEdge(img, e.cx, e.cy, ux, uy, 0.0, end, sign, inside, outside, kDetectInnerFlank, 0.55);
    // A ray meets a steeply seen outline obliquely.
    const double ca = std::cos(t), sa = std::sin(t);
    const double across = e.a * e.b / (DetectLength(e.b * ca, e.a * sa) * DetectLength(e.a * ca, e.b * sa));
    if (std::isfinite(top) && std::isfinite(foot) && foot > top) rises.push_back((foot - top) * across);
  }
  return rises.size() >= 6 ? DetectMedian(rises) : std::nan("");
}

// The sub-pixel operator along `rays` search rays of the ellipse `e`: each
// ray's half-contrast crossing, taken again where the dot is lit unevenly.
// On photographs a flash-lit retro-reflective dot is often brighter on one
// side than on the other (by up to a sixth of its contrast), and there the
// middle level of the whole dot is crossed off the middle of the edge:
// further in on the dim side, and the centre moves towards the bright one.
// So the dot's own level is read on each ray (from 1.5 to 2.5 px inside its
// crossing) and the light's slope across the dot fitted to them (a cosine
// of the ray's angle); where that slope stands clear of the noise of the
// levels, each ray's edge is the crossing of its own middle level. A dot
// lit evenly keeps its crossings. Rays that a touching neighbour meets are
// left out; the edge points go to *pts, the rays looked along to *looked.
void DetectSubPixelEdge(const DetectSampler& img, const DetectEllipse& e, double sign, double inside,
                        double outside, const std::vector<DetectEllipse>& touching, int rays, int* looked,
                        std::vector<cv::Point2d>* pts) {
  struct Ray {
    double ct, st, ux, uy, s0, h; // the cosine and sine of its angle t
    int count;
    double at, level; // the crossing (a sample index) and the dot's level inside it
    double* samples;
  };
  constexpr int kMaxSamples = 161;
  thread_local std::vector<double> store;
  thread_local std::vector<Ray> seen;
  // Grown only: the first pass's fewer rays must not shrink it (growing
  // again clears the whole store).
  if (store.size() < static_cast<size_t>(rays) * kMaxSamples) store.resize(static_cast<size_t>(rays) * kMaxSamples);
  seen.clear();
  const double hi = sign * inside, lo = sign * outside, mid = 0.5 * (hi + lo);
  const std::vector<cv::Vec2d>& turns = DetectRayTurns(rays);
  for (int k = 0; k < rays; ++k) {
    const double ct = turns[static_cast<size_t>(k)][0], st = turns[static_cast<size_t>(k)][1];
    double dx, dy;
    e.OffsetCS(ct, st, &dx, &dy);
    bool near = false;
    for (const DetectEllipse& n : touching)
      near = near || DetectWithin(n, e.cx + dx, e.cy + dy, std::max(3.0, 0.3 * n.a));
    if (near) continue;
    ++*looked;
    const double r0 = DetectLength(dx, dy);
    if (r0 <= 0) continue;
    Ray r{ct, st, dx / r0, dy / r0, 0, 0, 0, 0, 0, &store[seen.size() * kMaxSamples]};
    const double reach = std::max(0.5 * r0, 2.0);
    r.s0 = std::max(0.0, r0 - reach);
    if (!DetectRaySteps(img, e.cx, e.cy, r.ux, r.uy, r.s0, r0 + reach, &r.h, &r.count)) continue;
    DetectRayProfile p(img, e.cx, e.cy, r.ux, r.uy, r.s0, r.h, r.count, sign, r.samples);
    r.at = DetectFallingCrossing(p, mid, 0, r.count - 1, 0.5 * (r0 + reach - r.s0) / r.h);
    if (!std::isfinite(r.at)) continue;
    for (const double d : {1.5, 2.0, 2.5}) r.level += p.Between(r.at - d / r.h) / 3;
    seen.push_back(r);
  }
  // The levels' slope across the dot: level = a + b cos t + c sin t.
  double slopeB = 0, slopeC = 0;
  const size_t n = seen.size();
  if (n >= 8) {
    cv::Matx33d m = cv::Matx33d::zeros();
    cv::Vec3d v(0, 0, 0);
    for (const Ray& r : seen) {
      const cv::Vec3d row(1, r.ct, r.st);
      m += row * row.t();
      v += row * r.level;
    }
    cv::Vec3d abc;
    if (cv::solve(m, v, abc, cv::DECOMP_CHOLESKY)) {
      double sum2 = 0, radius = 0;
      for (const Ray& r : seen) {
        const double res = r.level - (abc[0] + abc[1] * r.ct + abc[2] * r.st);
        sum2 += res * res;
        radius += r.s0 + r.at * r.h - 2.0;
      }
      radius /= static_cast<double>(n);
      // Neighbouring rays read the same pixels where the levels are read
      // (about one a pixel and a half around the dot): the slope's noise
      // is that of fewer rays than there are.
      const double independent = std::clamp(2 * kDetectPi * radius / 1.5, 3.0, static_cast<double>(n));
      const double noise = std::sqrt(sum2 / static_cast<double>(n - 3)) * std::sqrt(2.0 / independent);
      const double slope = DetectLength(abc[1], abc[2]);
      // Shrunk by its noise, to none within twice it.
      const double keep = slope > 0 ? 1.0 - 4.0 * noise * noise / (slope * slope) : 0.0;
      if (keep > 0) {
        slopeB = keep * abc[1];
        slopeC = keep * abc[2];
      }
    }
  }
  for (const Ray& r : seen) {
    double at = r.at;
    if (slopeB != 0 || slopeC != 0) {
      DetectRayProfile p(img, e.cx, e.cy, r.ux, r.uy, r.s0, r.h, r.count, sign, r.samples, true);
      const double own = mid + 0.5 * (slopeB * r.ct + slopeC * r.st);
      const double pixel = 1.0 / r.h;
      const int from = std::max(0, static_cast<int>(std::floor(at - pixel)));
      const int to = std::min(r.count - 1, static_cast<int>(std::ceil(at + pixel)));
      const double again = DetectFallingCrossing(p, own, from, to, at);
      if (std::isfinite(again)) at = again;
    }
    const double s = r.s0 + at * r.h;
    pts->emplace_back(e.cx + r.ux * s, e.cy + r.uy * s);
  }
}

// The edge along `rays` search rays of the ellipse `e` with operator `op`
// (level for the inner flank), and the ellipse through it; a few stray edge
// points leave. Not ok when too few rays see the edge.
DetectFit DetectEdgePass(const DetectSampler& img, const DetectEllipse& e, double sign, const DetectSettings& st,
                         double inside, double outside, const std::vector<DetectEllipse>& touching, int rays, int op,
                         double level, std::vector<cv::Point2d>* kept = nullptr) {
  std::vector<cv::Point2d> pts;
  int looked = 0;
  if (op == 2) DetectSubPixelEdge(img, e, sign, inside, outside, touching, rays, &looked, &pts);
  const std::vector<cv::Vec2d>& turns = DetectRayTurns(rays);
  for (int k = 0; k < rays && op != 2; ++k) {
    double ox, oy;
    e.OffsetCS(turns[static_cast<size_t>(k)][0], turns[static_cast<size_t>(k)][1], &ox, &oy);
    const double x = e.cx + 1.0 * ox, y = e.cy + 1.0 * oy;
    // Where a touching neighbour's blurred edge meets this one, the edge
    // is pulled towards it: those rays are left out.
    bool near = false;
    for (const DetectEllipse& n : touching) near = near || DetectWithin(n, x, y, std::max(3.0, 0.3 * n.a));
    if (near) continue;
    ++looked;
    const double dx = x - e.cx, dy = y - e.cy, r0 = DetectLength(dx, dy);
    if (r0 <= 0) continue;
    const double ux = dx / r0, uy = dy / r0;
    const double reach = std::max(0.5 * r0, 2.0);
    const double s = DetectRayEdge(img, e.cx, e.cy, ux, uy, std::max(0.0, r0 - reach), r0 + reach, sign, inside,
                                   outside, op, level);
    if (std::isfinite(s)) pts.emplace_back(e.cx + ux * s, e.cy + uy * s);
  }
  if (static_cast<int>(pts.size()) < std::max(6, looked * 3 / 4)) return DetectFit();
  DetectFit fit = DetectFitEllipse(pts, e.cx, e.cy);
  for (int drop = 0; fit.ok && drop < rays / 8 && static_cast<int>(pts.size()) > 6; ++drop) {
    size_t worst = 0;
    double worstDist = 0;
    for (size_t i = 0; i < pts.size(); ++i) {
      const double d = std::fabs(DetectEllipseDistance(fit.e, pts[i].x, pts[i].y));
      if (d > worstDist) { worstDist = d; worst = i; }
    }
    if (worstDist <= std::max(3.0 * fit.deviation, 0.3) || worstDist <= 3.0 * st.maxDeviation) break;
    pts.erase(pts.begin() + static_cast<std::ptrdiff_t>(worst));
    fit = DetectFitEllipse(pts, e.cx, e.cy);
  }
  fit.cx = fit.e.cx;
  fit.cy = fit.e.cy;
  if (kept) kept->swap(pts);
  return fit;
}

// The edge of a candidate along the search rays and the ellipse through it,
// twice (the second time along the rays of the first ellipse).
DetectFit DetectRefine(const DetectSampler& img, DetectEllipse e, double sign, const DetectSettings& st,
                       double* inside, double* outside, const std::vector<DetectEllipse>& touching = {},
                       bool heavyBlur = false) {
  DetectFit fit;
  // Under heavy blur a coded target's ring spills its light over the dot's
  // outer flank where its segments are filled, pulling the edge inward
  // there and the centre away from them: after the first pass the edge is
  // taken on the inner flank, which the ring does not reach.
  const int op = heavyBlur ? kDetectInnerFlank : st.edgeOperator;
  // The first pass gives the outline's axes: under heavy blur the
  // half-contrast crossing is lost in the ring's light, the centroid of the
  // smoothed gradient is not.
  const int firstOp = heavyBlur && st.edgeOperator == 2 ? 1 : st.edgeOperator;
  for (int pass = 0; pass < 2; ++pass) {
    if (!DetectLevels(img, e, inside, outside)) return DetectFit();
    if (sign * (*inside - *outside) <= 0) return DetectFit();
    // The first pass only places the rays of the second: 16 are enough.
    const int rays = pass == 0 ? std::clamp(st.rays, 6, 16) : std::clamp(st.rays, 6, 256);
    fit = DetectEdgePass(img, e, sign, st, *inside, *outside, touching, rays, pass == 0 ? firstOp : op,
                         kDetectFlankLevel);
    if (!fit.ok) return fit;
    // The centre must stay inside the candidate.
    if (std::hypot(fit.e.cx - e.cx, fit.e.cy - e.cy) > std::max(1.0, 0.5 * e.b)) return DetectFit();
    if (pass == 1 && heavyBlur) {
      // The inner flank lies inside the outline by about the same all
      // around: the axes are those of the first pass's outline.
      const double grow = 0.5 * ((e.a - fit.e.a) + (e.b - fit.e.b));
      fit.e.a += grow;
      fit.e.b += grow;
    }
    e = fit.e;
  }
  return fit;
}

// A dot whose minor semi-axis is narrower than this (pixels) is seen so
// steeply that a ring's blurred light reaches over the squeezed gap onto
// the outer tail of the dot's edge where the segments are filled, and would
// pull the centre towards them; the inner flank (at kDetectNarrowFlankLevel
// of the contrast) lies clear of it.
constexpr double kDetectNarrowMinor = 4.0;
constexpr double kDetectNarrowFlankLevel = 0.6;

// The centre of a kept dot's outline `fit`: for a narrow dot the centre of
// its inner flank (unless that strays from the outline), else the outline's.
// Heavy blur already put the whole edge on the inner flank.
void DetectNarrowCentre(const DetectSampler& img, double sign, const DetectSettings& st,
                        const std::vector<DetectEllipse>& touching, bool heavyBlur, DetectFit* fit) {
  const DetectEllipse& e = fit->e;
  if (heavyBlur || !(e.b < kDetectNarrowMinor)) return;
  double inside, outside;
  if (!DetectLevels(img, e, &inside, &outside) || sign * (inside - outside) <= 0) return;
  const DetectFit flank = DetectEdgePass(img, e, sign, st, inside, outside, touching, std::clamp(st.rays, 6, 256),
                                         kDetectInnerFlank, kDetectNarrowFlankLevel);
  if (!flank.ok || std::hypot(flank.cx - e.cx, flank.cy - e.cy) > 0.25) return;
  fit->cx = flank.cx;
  fit->cy = flank.cy;
}

// The deviation of edge points from the ellipse fitted to them once each
// is moved outward by the pull of blur (a Gaussian of `sigma` px) on the
// curved outline there: half of sigma squared times the curvature, so the
// sharp ends of a narrow dot's ellipse move out most.
double DetectBlurCorrectedDeviation(std::vector<cv::Point2d> pts, const DetectEllipse& e, double sigma) {
  const double c = e.Cos(), s = e.Sin();
  for (cv::Point2d& p : pts) {
    const double u = c * (p.x - e.cx) + s * (p.y - e.cy), v = -s * (p.x - e.cx) + c * (p.y - e.cy);
    const double t = std::atan2(v / e.b, u / e.a), ct = std::cos(t), st = std::sin(t);
    const double across = DetectLength(e.a * st, e.b * ct);
    const double curvature = e.a * e.b / (across * across * across);
    const double nu = e.b * ct / across, nv = e.a * st / across; // outward unit normal
    const double shift = 0.5 * sigma * sigma * curvature;
    p.x += shift * (c * nu - s * nv);
    p.y += shift * (s * nu + c * nv);
  }
  const DetectFit fit = DetectFitEllipse(pts, e.cx, e.cy);
  return fit.ok ? fit.deviation : kDetectUndefined;
}

// The deviation of a dot's own edge from its outline `fit`. Blur pulls the
// edge of a curved outline inward by about half its sigma squared times
// the curvature: on a dot seen steeply the sharp ends of its ellipse move
// in most, and the edge is no ellipse by 0.05 to 0.12 px RMS at blur 1.6
// px. On a coded dot besides, the ring's light reaches over the gap
// (squeezed along the minor axis) onto the outer flank where its segments
// are filled and pulls the edge operator's points inward there by 0.1 to
// 0.3 px (dots of 12 to 16 px at 65 to 68 degrees lie 0.10 to 0.16 px RMS
// off their ellipses), while three quarters of the contrast up the flank
// the edge is the dot's alone (unless that edge's ellipse strays from the
// outline). Where the outline fails the limit (by up to three times), the
// smallest deviation of the outline and of that inner flank, each also with
// the blur's pull (sigma from the edge's rise) taken off, counts: a rough
// outline, a letter or a blob stays as rough. Heavy blur already put the
// whole edge on the inner flank.
double DetectOwnDeviation(const DetectSampler& img, double sign, const DetectSettings& st,
                          const std::vector<DetectEllipse>& touching, bool heavyBlur, const DetectFit& fit) {
  const DetectEllipse& e = fit.e;
  // Only on a dot seen steeply (above 1.3:1) do the blur's pull and the
  // ring's light vary around the outline; an edge three times as rough as
  // the limit is no clean dot's. Other candidates cost no more.
  if (heavyBlur || fit.deviation <= st.maxDeviation || fit.deviation > 3 * st.maxDeviation ||
      e.a <= 1.3 * e.b)
    return fit.deviation;
  double inside, outside;
  if (!DetectLevels(img, e, &inside, &outside) || sign * (inside - outside) <= 0) return fit.deviation;
  // The rise from 0.55 to 0.9 of a blurred step is 1.156 sigma.
  const double rise = DetectRiseWidth(img, e, sign, inside, outside);
  // Under blur over 2 px a steep dot and its ring's light run together
  // into one smooth blob of twice its size, whose edge rises 2.7 to 4 px:
  // its outline is no measure of the dot (its ring reads as another
  // number).
  if (rise > kDetectBlobRise) return fit.deviation;
  const double sigma = std::isfinite(rise) ? rise / 1.156 : 0.0;
  const int rays = std::clamp(st.rays, 6, 256);
  double best = fit.deviation;
  std::vector<cv::Point2d> pts;
  const DetectFit outline =
      DetectEdgePass(img, e, sign, st, inside, outside, touching, rays, st.edgeOperator, kDetectFlankLevel, &pts);
  if (outline.ok) best = std::min(best, DetectBlurCorrectedDeviation(pts, outline.e, sigma));
  const DetectFit flank =
      DetectEdgePass(img, e, sign, st, inside, outside, touching, rays, kDetectInnerFlank, kDetectFlankLevel, &pts);
  if (flank.ok && std::hypot(flank.cx - e.cx, flank.cy - e.cy) <= 0.25)
    best = std::min({best, flank.deviation, DetectBlurCorrectedDeviation(pts, flank.e, sigma)});
  return best;
}

enum class DetectRing { Clean, Code, Unreadable };

// The ring's inner and outer edge in the dot ellipse's own frame, in dot
// radii, as functions of the ellipse parameter t: a constant and two
// harmonics each. Under perspective a ring is not the dot's ellipse scaled
// about its centre (its centre and axes move with the tilt), and writers
// differ in the ring's radii, so they are measured along rays from the dot's
// centre; where that fails the writer's proportions stand in.
struct DetectRingShape {
  double in[5] = {0, 0, 0, 0, 0}, out[5] = {0, 0, 0, 0, 0};
  bool measured = false;
  static double Eval(const double* c, double t) { return EvalCS(c, std::cos(t), std::sin(t)); }
  static double EvalCS(const double* c, double ct, double st) {
    return c[0] + c[1] * ct + c[2] * st + c[3] * (ct * ct - st * st) + c[4] * (2 * st * ct);
  }
  double Inner(double t) const { return Eval(in, t); }
};

DetectRingShape DetectDefaultRing(int bits) {
  DetectRingShape r;
  codes::RingRadii(bits, &r.in[0], &r.out[0]);
  return r;
}

// Least squares of the five coefficients to (t, value) pairs, the harmonics
// drawn gently towards zero so that a ring with few filled segments (edges
// seen on one side only) keeps a sensible shape elsewhere; one pass of
// outliers (a neighbour's ink, a scratch) out. False when the fit fails.
bool DetectFitHarmonics(const std::vector<double>& ts, std::vector<double> vs, double* c) {
  std::vector<double> t = ts;
  for (int pass = 0; pass < 2; ++pass) {
    if (t.size() < 6) return false;
    cv::Matx<double, 5, 5> n = cv::Matx<double, 5, 5>::zeros();
    cv::Matx<double, 5, 1> b = cv::Matx<double, 5, 1>::zeros();
    for (size_t k = 0; k < t.size(); ++k) {
      const double row[5] = {1, std::cos(t[k]), std::sin(t[k]), std::cos(2 * t[k]), std::sin(2 * t[k])};
      for (int i = 0; i < 5; ++i) {
        b(i) += row[i] * vs[k];
        for (int j = 0; j < 5; ++j) n(i, j) += row[i] * row[j];
      }
    }
    for (int i = 1; i < 5; ++i) n(i, i) += 3.0;
    cv::Matx<double, 5, 1> x;
    if (!cv::solve(n, b, x, cv::DECOMP_CHOLESKY)) return false;
    for (int i = 0; i < 5; ++i) c[i] = x(i);
    if (pass == 1) break;
    std::vector<double> res(t.size());
    for (size_t k = 0; k < t.size(); ++k) res[k] = std::fabs(vs[k] - DetectRingShape::Eval(c, t[k]));
    std::vector<double> sorted = res;
    const double limit = 3.0 * DetectMedian(sorted) + 0.03;
    std::vector<double> t2, v2;
    for (size_t k = 0; k < t.size(); ++k)
      if (res[k] <= limit) { t2.push_back(t[k]); v2.push_back(vs[k]); }
    if (t2.size() == t.size()) break;
    t.swap(t2);
    vs.swap(v2);
  }
  return true;
}

// Drops the rays whose ink begins beyond the median outer edge of all rays.
void DetectDropInkBeyondRing(std::vector<double>* ts, std::vector<double>* ins, std::vector<double>* outs) {
  if (ts->empty()) return;
  std::vector<double> sorted = *outs;
  const double ringEnd = DetectMedian(sorted);
  size_t kept = 0;
  for (size_t k = 0; k < ts->size(); ++k) {
    if ((*ins)[k] >= ringEnd) continue;
    (*ts)[kept] = (*ts)[k];
    (*ins)[kept] = (*ins)[k];
    (*outs)[kept] = (*outs)[k];
    ++kept;
  }
  ts->resize(kept);
  ins->resize(kept);
  outs->resize(kept);
}

// Measures the ring's edges along rays of the ellipse's frame: on each ray
// the first stretch of ink beyond the dot's gap, its rise and fall found to
// a fraction of a sample. Rays in empty segments see nothing; the filled
// ones give the shape.
DetectRingShape DetectMeasureRing(const DetectSampler& img, const DetectEllipse& e, int bits, double sign,
                                  double thr) {
  DetectRingShape def = DetectDefaultRing(bits);
  const double start = 1.25, end = def.out[0] * 1.5 + 0.1;
  // Half a pixel apart: the rise and fall are interpolated between samples.
  const double step = std::clamp(0.5 / e.a, 0.01, 0.08);
  const int rays = 6 * bits;
  std::vector<double> ts, ins, outs;
  std::vector<double> prof;
  for (int j = 0; j < rays; ++j) {
    const double t = -2 * kDetectPi * (j + 0.5) / rays;
    // Samples outward until the ink's fall: the gap first (no ink there at
    // all means no ring on this ray), then the rise.
    prof.clear();
    size_t rise = 0, fall = 0;
    double ox, oy;
    e.Offset(t, &ox, &oy);
    for (double f = start; f <= end && !fall; f += step) {
      double v;
      if (!img.At(e.cx + f * ox, e.cy + f * oy, &v)) break;
      const double ink = sign * (v - thr);
      if (prof.empty() && ink > 0) break;
      prof.push_back(ink);
      const size_t i = prof.size() - 1;
      if (!rise && ink > 0) rise = i;
      else if (rise && ink <= 0) fall = i;
    }
    if (!fall) continue;
    const double fi = start + step * (rise - 1 + prof[rise - 1] / (prof[rise - 1] - prof[rise]));
    const double fo = start + step * (fall - 1 + prof[fall - 1] / (prof[fall - 1] - prof[fall]));
    if (fo - fi < 2 * step) continue;
    ts.push_back(t);
    ins.push_back(fi);
    outs.push_back(fo);
  }
  // Ink that begins beyond where the ring ends on most rays is no ring: the
  // number or name printed beside the target, a neighbour. Left in, it
  // tilts the fitted edges towards it as if the ring lay off its dot.
  DetectDropInkBeyondRing(&ts, &ins, &outs);
  // A code word has no run of empty segments as long as half the ring, so
  // its ink lies all around; ink on one side only is a neighbour's.
  std::vector<int> rayHit(static_cast<size_t>(rays), 0);
  for (double t : ts) rayHit[static_cast<size_t>(std::lround(-t * rays / (2 * kDetectPi) - 0.5)) % rays] = 1;
  int longestMiss = 0;
  for (int j = 0, run = 0; j < 2 * rays; ++j) {
    run = rayHit[static_cast<size_t>(j % rays)] ? 0 : run + 1;
    longestMiss = std::max(longestMiss, run);
  }
  if (longestMiss > rays / 2 + 3) return def;
  DetectRingShape r;
  if (!DetectFitHarmonics(ts, ins, r.in) || !DetectFitHarmonics(ts, outs, r.out)) return def;
  // A ring lies clear of the dot, and is a ring, not a sliver or a plate.
  const double width = r.out[0] - r.in[0];
  if (r.in[0] < 1.5 || r.out[0] > end || width < 0.15 * r.in[0] || width > r.in[0]) return def;
  r.measured = true;
  return r;
}

// Whether every sample of segment k but those next to its borders agrees
// with the segment's value s: a ring of another segment count has its
// borders elsewhere. `v` holds per samples a segment from `phase` on.
bool DetectSegmentAgrees(const std::vector<double>& v, int k, double s, int phase, int per, double ringContrast) {
  const size_t m = v.size();
  for (int i = per / 4; i < per - per / 4; ++i) {
    const double x = v[static_cast<size_t>(k * per + phase + i) % m];
    if ((s > 0) != (x > 0) || std::fabs(x) < 0.1 * ringContrast) return false;
  }
  return true;
}

// Whether the ring changes once, within an eighth of a segment of the
// border before segment `next`, as it does where neighbouring segments
// differ (a ring of another segment count does not).
bool DetectChangesAtBorder(const std::vector<double>& v, int next, int phase, int per) {
  const int m = static_cast<int>(v.size());
  const int border = next * per + phase;
  int at = -1;
  for (int i = -per / 2; i < per / 2; ++i) {
    const double a = v[static_cast<size_t>((border + i + m) % m)], b = v[static_cast<size_t>((border + i + 1 + m) % m)];
    if ((a > 0) != (b > 0)) {
      if (at != -1) return false; // changes twice
      at = i;
    }
  }
  return at >= -per / 8 - 1 && at <= per / 8;
}

// The word of a ring whose every segment is clearly on or off: Clean when
// none is on, Unreadable when a segment is neither or the ring's changes
// lie off the segment borders.
DetectRing DetectReadClearRing(const std::vector<double>& v, const std::vector<double>& seg, int phase, int per,
                               double ringContrast, uint32_t* word) {
  const int bits = static_cast<int>(seg.size());
  uint32_t w = 0;
  for (int k = 0; k < bits; ++k) {
    const double s = seg[static_cast<size_t>(k)];
    if (std::fabs(s) < 0.25 * ringContrast) return DetectRing::Unreadable; // neither on nor off
    if (!DetectSegmentAgrees(v, k, s, phase, per, ringContrast)) return DetectRing::Unreadable;
    if (s > 0) w |= 1u << k;
  }
  for (int k = 0; k < bits && w != 0; ++k) {
    const int next = (k + 1) % bits;
    if (((w >> k) & 1u) != ((w >> next) & 1u) && !DetectChangesAtBorder(v, next, phase, per))
      return DetectRing::Unreadable;
  }
  *word = w;
  return w ? DetectRing::Code : DetectRing::Clean;
}

// Each segment's light at each sample when the ring is blurred by each of
// `widths` pixels: index (width * m + sample) * bits + segment. Where the
// ring is squeezed the samples lie closer in the image (`ds`, pixels between
// neighbouring samples) and the same blur spans more of them.
// erf(x) from a table of 1/256 steps over [-6, 6], linearly interpolated
// (within 3e-6 of it): the ring fits draw hundreds of thousands of blurred
// steps per ring, and the drawings need no more.
class DetectErfTable {
public:
  DetectErfTable() {
    for (size_t i = 0; i < kSize; ++i) values_[i] = std::erf(-6.0 + static_cast<double>(i) / kPerUnit);
  }
  double operator()(double x) const {
    if (!(x > -6.0)) return -1.0;
    if (x >= 6.0) return 1.0;
    const double at = (x + 6.0) * kPerUnit;
    const size_t i = std::min(static_cast<size_t>(at), kSize - 2);
    const double f = at - static_cast<double>(i);
    return values_[i] + f * (values_[i + 1] - values_[i]);
  }

private:
  static constexpr double kPerUnit = 256.0;
  static constexpr size_t kSize = 12 * 256 + 1;
  std::array<double, kSize> values_{};
};

std::vector<double> DetectBlurredSegments(const std::vector<double>& ds, const std::vector<double>& widths, int bits,
                                          int phase, int per) {
  static const DetectErfTable erfTable;
  const int m = bits * per;
  std::vector<double> cover(widths.size() * static_cast<size_t>(m * bits));
  std::vector<double> edge(static_cast<size_t>(bits) + 1);
  for (size_t wi = 0; wi < widths.size(); ++wi)
    for (int j = 0; j < m; ++j) {
      const double sigma = std::max(0.3, widths[wi] / std::max(1e-3, ds[static_cast<size_t>(j)])) * std::sqrt(2.0);
      // The blurred step at each segment border, the ring's wraps summed;
      // beyond six widths a step is whole (erf differs from 1 by 2e-17).
      for (int k = 0; k <= bits; ++k) {
        double e = 0;
        for (int wrap = -1; wrap <= 1; ++wrap) {
          const double x = (k * per + phase - 0.5 + wrap * m - j) / sigma;
          e += erfTable(x);
        }
        edge[static_cast<size_t>(k)] = e;
      }
      for (int k = 0; k < bits; ++k)
        cover[(wi * m + static_cast<size_t>(j)) * bits + static_cast<size_t>(k)] =
            0.5 * (edge[static_cast<size_t>(k) + 1] - edge[static_cast<size_t>(k)]);
    }
  return cover;
}

// The sums the least squares fit of any word to the ring's samples `v`
// needs, one block per blurred drawing of `cover`: a word's drawing is the
// sum of its filled segments' drawings, so its products with itself, the
// constant level, the swell and the samples are sums over segment pairs.
// The empty level may swell and sink twice around the ring, with the
// ellipse's axes: where a squeezed ring passes across its minor axis it
// lies a pixel or two from the dot and from the next dots, whose blurred
// light lifts its gaps there. Two fixed levels leave that light to the
// word, and a run ending at the minor axis then fits best one segment
// longer at each end.
struct DetectFitSums {
  int bits = 0;
  double n = 0, h = 0, hh = 0, v = 0, hv = 0, vv = 0;
  // Per block: the segments' products with each other (bits x bits), then
  // with the level, the swell and the samples (bits each).
  std::vector<double> blocks;
};

DetectFitSums DetectSumsForFit(const std::vector<double>& v, const std::vector<double>& cover, int bits) {
  DetectFitSums f;
  const size_t m = v.size(), nb = static_cast<size_t>(bits), blocks = cover.size() / (m * nb);
  const size_t per = nb * nb + 3 * nb;
  f.bits = bits;
  f.n = static_cast<double>(m);
  f.blocks.assign(blocks * per, 0.0);
  std::vector<double> swell(m);
  for (size_t j = 0; j < m; ++j) {
    swell[j] = std::cos(4 * kDetectPi * (static_cast<double>(j) + 0.5) / f.n);
    f.h += swell[j];
    f.hh += swell[j] * swell[j];
    f.v += v[j];
    f.hv += swell[j] * v[j];
    f.vv += v[j] * v[j];
  }
  for (size_t bi = 0; bi < blocks; ++bi) {
    double* g = &f.blocks[bi * per];
    double *level = g + nb * nb, *sw = level + nb, *sv = sw + nb;
    for (size_t j = 0; j < m; ++j) {
      const double* row = &cover[(bi * m + j) * nb];
      for (size_t k = 0; k < nb; ++k) {
        level[k] += row[k];
        sw[k] += row[k] * swell[j];
        sv[k] += row[k] * v[j];
        for (size_t l = k; l < nb; ++l) g[k * nb + l] += row[k] * row[l];
      }
    }
  }
  return f;
}

// The least squares misfit of the ring's samples against word w drawn
// blurred (one block of `f` per drawing), its levels fitted; the best
// drawing counts. Infinite where none puts ink where the word has it.
double DetectWordMisfit(const DetectFitSums& f, uint32_t w, double ringContrast) {
  const size_t nb = static_cast<size_t>(f.bits), per = nb * nb + 3 * nb, blocks = f.blocks.size() / per;
  double best = HUGE_VAL;
  for (size_t bi = 0; bi < blocks; ++bi) {
    const double* g = &f.blocks[bi * per];
    const double *level = g + nb * nb, *sw = level + nb, *sv = sw + nb;
    // Normal equations of (empty level, ink, swell) against the samples.
    double cc = 0, c1 = 0, ch = 0, cv = 0;
    for (size_t k = 0; k < nb; ++k) {
      if (!((w >> k) & 1u)) continue;
      c1 += level[k];
      ch += sw[k];
      cv += sv[k];
      cc += g[k * nb + k];
      for (size_t l = k + 1; l < nb; ++l)
        if ((w >> l) & 1u) cc += 2 * g[k * nb + l];
    }
    if (cc - c1 * c1 / f.n <= 1e-9) continue; // the word draws no change around the ring
    const cv::Matx33d a(f.n, c1, f.h, c1, cc, ch, f.h, ch, f.hh);
    const cv::Vec3d b(f.v, cv, f.hv);
    cv::Vec3d x;
    if (!cv::solve(a, b, x, cv::DECOMP_CHOLESKY)) continue;
    if (x[1] < 0.5 * ringContrast) continue; // the ring's ink is not where the word has it
    best = std::min(best, f.vv - x.dot(b));
  }
  return best;
}

// A ring squeezed by a steep view or blurred into its gaps: segments near
// the minor axis (or a lone filled one under blur) take their neighbours'
// light and are neither clearly on nor off. The clear segments must read as
// strictly as ever. The unclear ones are chosen by the whole angular
// profile: every choice is drawn as the ring's segments blurred by a width
// of a few pixels, its levels fitted, and the choice that fits best counts
// only when its word is in the table, fits within a tenth of the ring's
// contrast (a ring of another segment count, or a neighbour's ink, does
// not), fits four times better than any other word of the table, and has
// ink all around: a word of few filled segments leaves most of the ring
// empty, where the blurred light of neighbours (the next dots of a steep
// grid, a neighbour's ring) fits it as well. Four filled segments do only
// on a ring measured where the writer puts it (`ringPlaced`), six
// elsewhere. Seen more steeply than 2:1 the segments near the minor axis
// are too short to tell apart, so a word of fewer than six filled segments
// there must fit five times better than any other (`fewMargin`).
// Nor does it count when a choice outside the table fits within a tenth of
// it (`kDetectSqueezedAnyMargin`): the profile then does not tell whether
// those segments hold ink, and the word of the table won by chance (a gap
// of one segment between two runs read filled).
constexpr int kDetectSqueezedMinFilled = 6, kDetectSqueezedMinFilledPlaced = 4;
constexpr double kDetectSqueezedAnyMargin = 1.1;
constexpr double kDetectSqueezedMargin = 4.0, kDetectSqueezedSteepMargin = 5.0;
// Further squeezed (steeper than about 40 degrees), a ring blurred so far
// that its edges, measured at the dot's middle level, lie inside the
// writer's outer edge is too faint against its neighbours' light for the
// fit: runs there read one segment longer at each end, numbers printed
// nowhere. Such rings read only where every segment is clear.
constexpr double kDetectFitMaxSqueeze = 1.3;
// A squeezed dot no steeper than this may be one seen at 2:1 or more that
// heavy blur rounded (see DetectReadSqueezed).
constexpr double kDetectBlurRoundedSqueeze = 1.5;

// Up to ten segments are chosen by the fit: on a small dot's ring under
// blur each lone segment (filled or empty) is unclear.
constexpr size_t kDetectSqueezedMaxUnclear = 10;

bool DetectReadSqueezed(const std::vector<double>& v, const std::vector<double>& ds, const std::vector<double>& seg,
                        int phase, int per, double ringContrast, bool ringPlaced, double fewMargin, bool blurRounded,
                        uint32_t* word) {
  const int bits = static_cast<int>(seg.size());
  std::vector<int> unclear;
  uint32_t fixed = 0;
  for (int k = 0; k < bits; ++k) {
    const double s = seg[static_cast<size_t>(k)];
    if (std::fabs(s) < 0.4 * ringContrast) {
      unclear.push_back(k);
      continue;
    }
    if (!DetectSegmentAgrees(v, k, s, phase, per, ringContrast)) return false;
    if (s > 0) fixed |= 1u << k;
  }
  if (unclear.empty() || unclear.size() > kDetectSqueezedMaxUnclear) return false;
  auto isUnclear = [&](int k) { return std::find(unclear.begin(), unclear.end(), k) != unclear.end(); };
  for (int k = 0; k < bits; ++k) {
    const int next = (k + 1) % bits;
    if (!isUnclear(k) && !isUnclear(next) && ((fixed >> k) & 1u) != ((fixed >> next) & 1u) &&
        !DetectChangesAtBorder(v, next, phase, per))
      return false;
  }
  // Under blur (on a squeezed ring, or on a small dot's ring whose segments
  // are a few pixels long) the segment middles' contrast barely changes
  // with the phase, so the borders may lie up to half a segment from where
  // the phase search put them: the drawings are shifted by a quarter
  // segment at a time, and each word fits its best.
  std::vector<double> cover;
  const int reach = per / 2;
  for (int shift = -reach; shift <= reach; shift += per / 4) {
    const std::vector<double> c = DetectBlurredSegments(ds, {0.6, 1.0, 1.5, 2.0, 2.6, 3.2}, bits, phase + shift, per);
    cover.insert(cover.end(), c.begin(), c.end());
  }
  const uint32_t choices = 1u << unclear.size();
  std::vector<double> misfit(choices);
  std::vector<uint32_t> words(choices);
  const DetectFitSums sums = DetectSumsForFit(v, cover, bits);
  uint32_t best = 0;
  for (uint32_t ch = 0; ch < choices; ++ch) {
    words[ch] = fixed;
    for (size_t i = 0; i < unclear.size(); ++i)
      if ((ch >> i) & 1u) words[ch] |= 1u << unclear[i];
    misfit[ch] = DetectWordMisfit(sums, words[ch], ringContrast);
    if (misfit[ch] < misfit[best]) best = ch;
  }
  const double m = static_cast<double>(v.size());
  if (!std::isfinite(misfit[best]) || codes::NumberOfRing(bits, words[best]) <= 0 ||
      misfit[best] > m * 0.01 * ringContrast * ringContrast)
    return false;
  // Heavy blur rounds a dot seen at 2:1 to about 1.5:1 (`blurRounded`) and
  // its ring's runs fade towards their ends; where not one of its segments
  // is clearly filled the fit alone places every run's ends, and a run read
  // a segment shorter (or two runs joined across a gap blurred shut) is
  // another number of the table that fits as well. A wrong point is worse
  // than a missing one: such a ring is not read.
  if (blurRounded && fixed == 0) return false;
  const int filled = __builtin_popcount(words[best]);
  if (filled < (ringPlaced ? kDetectSqueezedMinFilledPlaced : kDetectSqueezedMinFilled)) return false;
  const double margin = filled < kDetectSqueezedMinFilled ? fewMargin : kDetectSqueezedMargin;
  for (uint32_t ch = 0; ch < choices; ++ch) {
    if (ch == best) continue;
    if (misfit[ch] < kDetectSqueezedAnyMargin * misfit[best]) return false;
    if (words[ch] != 0 && codes::NumberOfRing(bits, words[ch]) > 0 && misfit[ch] < margin * misfit[best]) return false;
  }
  *word = words[best];
  return true;
}

// How much worse than word `w` the ring's samples fit the best other word
// of the table whose runs begin or end a segment away from w's: one run's
// end moved, or every run's start, end or both moved alike (heavy blur
// shortens every run the same way). Drawn as DetectReadSqueezed draws its
// words, the borders shifted by up to half a segment. HUGE_VAL when no such
// word is in the table, 0 when w's own drawing does not fit at all.
constexpr double kDetectRunEndsMargin = 4.0, kDetectRunEndsSteepMargin = 2.0, kDetectRunEndsSteep = 1.8;
constexpr double kDetectRunEndsClear = 0.4;

double DetectRunEndsMargin(const std::vector<double>& v, const std::vector<double>& ds, uint32_t w, int bits,
                           int phase, int per, double ringContrast) {
  const uint32_t all = (1u << bits) - 1u;
  auto bit = [&](uint32_t x, int k) { return (x >> ((k % bits + bits) % bits)) & 1u; };
  auto toggle = [&](uint32_t x, int k) { return x ^ (1u << ((k % bits + bits) % bits)); };
  // Moving the border before segment k by one segment: +1 gives segment k
  // the state of k - 1, -1 gives segment k - 1 the state of k.
  auto move = [&](uint32_t x, int k, int by) { return by > 0 ? toggle(x, k) : toggle(x, k - 1); };
  std::vector<int> starts, ends;
  for (int k = 0; k < bits; ++k)
    if (bit(w, k) != bit(w, k - 1)) (bit(w, k) ? starts : ends).push_back(k);
  std::vector<uint32_t> others;
  std::vector<int> borders = starts;
  borders.insert(borders.end(), ends.begin(), ends.end());
  // One border moved, or two.
  for (size_t i = 0; i < borders.size(); ++i)
    for (int by : {-1, 1}) {
      const uint32_t one = move(w, borders[i], by);
      others.push_back(one);
      for (size_t j = i + 1; j < borders.size(); ++j)
        for (int by2 : {-1, 1}) others.push_back(move(one, borders[j], by2));
    }
  for (int by : {-1, 1}) {
    uint32_t s = w, e = w, both = w;
    for (int k : starts) s = move(s, k, by);
    for (int k : ends) e = move(e, k, by);
    both = e;
    for (int k : starts) both = move(both, k, -by);
    others.push_back(s);
    others.push_back(e);
    others.push_back(both);
  }
  const int number = codes::NumberOfRing(bits, w);
  std::vector<uint32_t> rivals;
  for (uint32_t o : others)
    if (o != 0 && (o & all) != all && codes::NumberOfRing(bits, o) > 0 && codes::NumberOfRing(bits, o) != number)
      rivals.push_back(o);
  if (rivals.empty()) return HUGE_VAL;
  std::vector<double> cover;
  for (int shift = -per / 2; shift <= per / 2; shift += per / 4) {
    const std::vector<double> c = DetectBlurredSegments(ds, {0.6, 1.0, 1.5, 2.0, 2.6, 3.2}, bits, phase + shift, per);
    cover.insert(cover.end(), c.begin(), c.end());
  }
  const DetectFitSums sums = DetectSumsForFit(v, cover, bits);
  const double own = std::max(DetectWordMisfit(sums, w, ringContrast), 1e-12);
  if (!std::isfinite(own)) return 0; // no blurred drawing of w puts ink where the ring has it
  double best = HUGE_VAL;
  for (uint32_t o : rivals) best = std::min(best, DetectWordMisfit(sums, o, ringContrast));
  return best / own;
}

// Whether the ends of word w's runs are clear on the ring's samples: every
// segment clearly on or off (`kDetectRunEndsClear` of the ring's contrast
// from its middle level), or no word of the table whose runs begin or end
// a segment away fits within `kDetectRunEndsMargin` of it. Under blur about
// as wide as a segment a ring of long runs and short gaps is a smooth wave
// whose levels its samples never reach: read at the middle of its own
// levels, or fitted with the phase its deepest gap gives, every run reads a
// segment shorter at each end (or a gap of two segments as three), and the
// word is another of the table. Seen more steeply than
// `kDetectRunEndsSteep` : 1 the words' fits lie nearer each other (the
// segments near the minor axis are short) and the squeezed fit's own
// margins hold: there the ends need fit only `kDetectRunEndsSteepMargin`
// times better.
bool DetectRunEndsClear(const std::vector<double>& v, const std::vector<double>& ds, const std::vector<double>& seg,
                        uint32_t w, int phase, int per, double ringContrast, double squeeze) {
  bool allClear = true;
  for (double s : seg) allClear = allClear && std::fabs(s) >= kDetectRunEndsClear * ringContrast;
  if (allClear) return true;
  const double margin = squeeze > kDetectRunEndsSteep ? kDetectRunEndsSteepMargin : kDetectRunEndsMargin;
  return DetectRunEndsMargin(v, ds, w, static_cast<int>(seg.size()), phase, per, ringContrast) >= margin;
}

// Whether a word's ink lies in two short runs (at most a quarter of the
// ring each) whose middles are half a ring apart, give or take a segment:
// what two dots across a dot look like where its ring zone reaches them.
// `middles` (if given) receives the two runs' middles, in segments.
bool DetectInkOnTwoSides(uint32_t w, int bits, double* middles = nullptr) {
  const uint32_t all = (1u << bits) - 1u;
  if (w == 0 || (w & all) == all) return false;
  auto filled = [&](int k) { return ((w >> ((k % bits + bits) % bits)) & 1u) != 0; };
  double middle[2];
  int runs = 0;
  for (int k = 0; k < bits; ++k) {
    if (!filled(k) || filled(k - 1)) continue; // not the first segment of a run
    int len = 1;
    while (filled(k + len)) ++len;
    if (runs == 2 || len > bits / 4) return false;
    middle[runs++] = k + 0.5 * (len - 1);
  }
  if (runs != 2) return false;
  if (middles) std::copy(middle, middle + 2, middles);
  const double apart = std::fabs(middle[1] - middle[0]);
  return std::fabs(std::min(apart, bits - apart) - 0.5 * bits) <= 1.0;
}

// A dot seen more steeply than this draws its ring zone wide across its
// minor axis, far enough to reach the next dots of a grid under blur.
constexpr double kDetectAcrossSqueeze = 1.2;
// How much darker than the dot's surround (in its contrast) the ring zone's
// empty part may lie before blur is taken to have spread light over the
// surround: seen steeply, and seen at any angle.
constexpr double kDetectAcrossSteepLit = 0.06, kDetectAcrossLit = 0.25;
// A ring that is the dot's own, whatever the surround (below): seen more
// steeply than 2.5:1, its inner edge measured within a fifth of the
// writer's, and the middle segment of each of its two runs at least 2.5 px
// long along the ring.
constexpr double kDetectAcrossOwnSqueeze = 2.5, kDetectAcrossOwnInner = 1.2, kDetectAcrossOwnRun = 2.5;

// The middles of the segments (`per` samples each, from `phase` on) of the
// ring's samples `v` against `level`, in `seg`, and how clearly they are on
// or off: the sum of their distances from the level.
double DetectPhaseScore(const std::vector<double>& v, int bits, int per, int phase, double level,
                        std::vector<double>* seg) {
  const int m = bits * per;
  double score = 0;
  for (int k = 0; k < bits; ++k) {
    double sum = 0;
    for (int i = per / 4; i < per * 3 / 4; ++i) sum += v[static_cast<size_t>((k * per + phase + i) % m)];
    (*seg)[static_cast<size_t>(k)] = sum / (per / 2) - level;
    score += std::fabs((*seg)[static_cast<size_t>(k)]);
  }
  return score;
}

// Blur rounds a squeezed dot (its tips recede, the ring's light lifts its
// flat sides), so its ellipse is less squeezed than its ring's: along rays
// of the dot's frame the ring's angles stretch about the minor axis, and
// runs of filled segments there read most of a segment longer, or a lone
// segment a segment or two away (another number). The ring's angle theta
// lies at the dot's parameter atan2(sin theta, k cos theta); k is the one
// of `kDetectRingStretches` whose segment middles are the most clearly on
// or off, 1 unless another is clearer by `kDetectStretchGain`; the samples'
// spacing along the ring follows. Only dots seen more steeply than
// `kDetectStretchMinSqueeze` are stretched: rounder ones are seen square on,
// or have a piece of their ring in their outline, and a stretch there only
// finds another number.
constexpr double kDetectRingStretches[] = {1.0, 1.1, 1.2, 1.3, 1.4};
constexpr double kDetectStretchGain = 1.03;
constexpr double kDetectStretchMinSqueeze = 1.4;

// The cosine and sine of the dot's parameter at the ring's angle theta (its
// cosine and sine given) under stretch k; returns how fast the parameter
// turns with theta.
double DetectRingAngle(double cosTheta, double sinTheta, double k, double* ct, double* st) {
  const double c = k * cosTheta, r2 = c * c + sinTheta * sinTheta, r = std::sqrt(r2);
  *ct = c / r;
  *st = sinTheta / r;
  return k / r2;
}

double DetectRingStretch(const DetectSampler& img, const DetectEllipse& e, const DetectRingShape& shape, int bits,
                         double sign, double thr) {
  if (e.a <= kDetectStretchMinSqueeze * e.b) return 1.0;
  constexpr int kPer = 16;
  const int m = bits * kPer;
  std::vector<double> v(static_cast<size_t>(m)), cosTheta(static_cast<size_t>(m)), sinTheta(static_cast<size_t>(m));
  std::vector<double> seg(static_cast<size_t>(bits));
  for (int j = 0; j < m; ++j) {
    cosTheta[static_cast<size_t>(j)] = std::cos(-2 * kDetectPi * (j + 0.5) / m);
    sinTheta[static_cast<size_t>(j)] = std::sin(-2 * kDetectPi * (j + 0.5) / m);
  }
  double bestK = 1.0, bestScore = 0;
  for (double k : kDetectRingStretches) {
    for (int j = 0; j < m; ++j) {
      double ct, st;
      DetectRingAngle(cosTheta[static_cast<size_t>(j)], sinTheta[static_cast<size_t>(j)], k, &ct, &st);
      const double f = 0.5 * (DetectRingShape::EvalCS(shape.in, ct, st) + DetectRingShape::EvalCS(shape.out, ct, st));
      double ox, oy, x;
      e.OffsetCS(ct, st, &ox, &oy);
      if (!img.At(e.cx + f * ox, e.cy + f * oy, &x)) return 1.0;
      v[static_cast<size_t>(j)] = sign * (x - thr);
    }
    std::vector<double> sorted = v;
    std::nth_element(sorted.begin(), sorted.begin() + m / 10, sorted.end());
    const double lo = sorted[static_cast<size_t>(m / 10)];
    std::nth_element(sorted.begin(), sorted.begin() + m * 9 / 10, sorted.end());
    const double level = 0.5 * (lo + sorted[static_cast<size_t>(m * 9 / 10)]);
    double score = 0;
    for (int phase = 0; phase < kPer; ++phase) score = std::max(score, DetectPhaseScore(v, bits, kPer, phase, level, &seg));
    if (k == 1.0) bestScore = score * kDetectStretchGain;
    else if (score > bestScore) { bestScore = score; bestK = k; }
  }
  return bestK;
}

// Whether the ring measured lies around the dot as a printed ring does: its
// centre within `kDetectRingOffCentre` of its radii of the dot's (perspective
// moves it far less), and, where the template does not say where the ring
// lies, its outer edge within `kDetectRingBeyondWriter` of the writer's.
// Under blur a dot's outline can take in a piece of its ring, and a ring
// read around that outline holds another number; a plain dot's ring zone
// can hold the next dots of a grid, off its centre.
constexpr double kDetectRingOffCentre = 0.07, kDetectRingBeyondWriter = 1.25;

bool DetectRingAroundDot(const DetectRingShape& shape, int bits, double ringInner) {
  if (!shape.measured) return true;
  const double inOff = std::hypot(shape.in[1], shape.in[2]) / shape.in[0];
  const double outOff = std::hypot(shape.out[1], shape.out[2]) / shape.out[0];
  if (std::max(inOff, outOff) > kDetectRingOffCentre) return false;
  double writerIn, writerOut;
  codes::RingRadii(bits, &writerIn, &writerOut);
  return ringInner > 0 || shape.out[0] <= kDetectRingBeyondWriter * writerOut;
}

// The gap between the dot and its ring is empty for every target (plain
// dots have no ring at all); a piece of a ring or of writing next to
// something else has no such gap.
bool DetectRingGapEmpty(const DetectSampler& img, const DetectEllipse& e, const DetectRingShape& shape, int bits,
                        double sign, double thr) {
  int gapSeen = 0, gapCount = 0;
  for (int j = 0; j < 4 * bits; ++j) {
    const double t = -2 * kDetectPi * j / (4 * bits);
    const double gap = 0.5 * (1.35 + shape.Inner(t));
    double x, y, s;
    e.Point(gap, t, &x, &y);
    if (!img.At(x, y, &s)) continue;
    ++gapCount;
    if (sign * (s - thr) > 0) ++gapSeen;
  }
  return 2 * gapCount >= 4 * bits && gapSeen == 0;
}

// Samples the ring's middle all around (as many samples as `v` holds, each
// the mean of three across the ring's width, as ink above `thr`) under
// `stretch`; `ds` receives the pixels between neighbouring samples along
// the ring's middle, `inkiest` the single sample most like ink. False when
// the ring runs out of the image.
bool DetectSampleRing(const DetectSampler& img, const DetectEllipse& e, const DetectRingShape& shape, double sign,
                      double thr, double stretch, std::vector<double>* v, std::vector<double>* ds, double* inkiest) {
  const int m = static_cast<int>(v->size());
  bool cut = false;
  for (int j = 0; j < m; ++j) {
    // The ring's angle runs with the clock in image coordinates (y down).
    const double theta = -2 * kDetectPi * (j + 0.5) / m;
    double sum = 0;
    int n = 0;
    // One cosine and sine for the ring's edges and the ray.
    double ct, st;
    const double turn = DetectRingAngle(std::cos(theta), std::sin(theta), stretch, &ct, &st);
    const double fin = DetectRingShape::EvalCS(shape.in, ct, st), width = DetectRingShape::EvalCS(shape.out, ct, st) - fin;
    double ox, oy;
    e.OffsetCS(ct, st, &ox, &oy);
    {
      double dx, dy;
      e.OffsetCS(-st, ct, &dx, &dy);
      const double fmid = fin + 0.5 * width;
      (*ds)[static_cast<size_t>(j)] = fmid * DetectLength(dx, dy) * turn * 2 * kDetectPi / m;
    }
    for (double q : {0.3, 0.5, 0.7}) {
      const double f = fin + q * width;
      double s;
      if (img.At(e.cx + f * ox, e.cy + f * oy, &s)) {
        sum += s;
        ++n;
        *inkiest = std::max(*inkiest, sign * (s - thr));
      }
    }
    // Outside the image the ring is unknown: NaN.
    (*v)[static_cast<size_t>(j)] = n ? sign * (sum / n - thr) : std::nan("");
    cut = cut || n < 3;
  }
  return !cut;
}

// Under blur a thin ring's ink stays darker (or lighter) than the dot's:
// its segments are told apart at the middle of the ring's own levels, and
// judged against the ring's own contrast. `zoneEmpty` receives the ring
// zone's empty level before that.
void DetectRingLevels(double contrast, std::vector<double>* v, double* ringContrast, double* zoneEmpty) {
  std::vector<double> sorted = *v;
  std::sort(sorted.begin(), sorted.end());
  const double lo = sorted[sorted.size() / 10], hi = sorted[sorted.size() * 9 / 10];
  *zoneEmpty = lo;
  if (hi > 0.1 * contrast && hi - lo > 0.3 * contrast && hi - lo < contrast) {
    for (double& x : *v) x -= 0.5 * (hi + lo);
    *ringContrast = hi - lo;
  }
}

// The phase (of `kPer` samples a segment) whose segment middles are the most
// clearly on or off, and those middles' values in `seg`. On a sharp ring
// several phases score alike: the middle of their run puts the segment
// borders where they are.
template <int kPer>
int DetectRingPhase(const std::vector<double>& v, int bits, std::vector<double>* seg) {
  auto segments = [&](int phase) { return DetectPhaseScore(v, bits, kPer, phase, 0.0, seg); };
  std::array<double, kPer> scores{};
  int bestPhase = 0;
  for (int phase = 0; phase < kPer; ++phase) {
    scores[static_cast<size_t>(phase)] = segments(phase);
    if (scores[static_cast<size_t>(phase)] > scores[static_cast<size_t>(bestPhase)]) bestPhase = phase;
  }
  const double tie = 0.98 * scores[static_cast<size_t>(bestPhase)];
  int before = 0, after = 0;
  while (before < kPer - 1 && scores[static_cast<size_t>((bestPhase - before - 1 + kPer) % kPer)] >= tie) ++before;
  while (after < kPer - 1 - before && scores[static_cast<size_t>((bestPhase + after + 1) % kPer)] >= tie) ++after;
  bestPhase = (bestPhase + (after - before) / 2 + kPer) % kPer;
  segments(bestPhase);
  return bestPhase;
}

// Whether the ink of the ring's sample j (of m, under `stretch`) reaches
// beyond the ring: somewhere from a third of the ring's width out from its
// outer edge (measured, but no further out than the writer's proportions
// put it from its inner edge) to twice its width, the image holds at least
// half of the ring middle's ink above the zone's empty level (`empty`, as
// ink above `thr`). A segment of the ring ends at its edge, blur fading it
// by more; a neighbour's dot across the ring zone, as large as the dot,
// lies further out.
constexpr double kDetectBeyondRingShare = 0.5, kDetectAcrossBeyondSqueeze = 1.75;

bool DetectInkBeyondRing(const DetectSampler& img, const DetectEllipse& e, const DetectRingShape& shape, int bits,
                         double sign, double thr, double stretch, long j, int m, double empty) {
  const double theta = -2 * kDetectPi * (static_cast<double>(j) + 0.5) / m;
  double ct, st;
  DetectRingAngle(std::cos(theta), std::sin(theta), stretch, &ct, &st);
  double writerIn, writerOut;
  codes::RingRadii(bits, &writerIn, &writerOut);
  const double fin = DetectRingShape::EvalCS(shape.in, ct, st);
  const double fout = std::min(DetectRingShape::EvalCS(shape.out, ct, st), fin * writerOut / writerIn);
  double ox, oy, middle;
  e.OffsetCS(ct, st, &ox, &oy);
  const double fmid = 0.5 * (fin + fout), width = fout - fin;
  if (!img.At(e.cx + fmid * ox, e.cy + fmid * oy, &middle)) return true; // unknown: it may
  const double ink = sign * (middle - thr) - empty;
  for (double q : {0.33, 0.67, 1.0, 1.5, 2.0}) {
    const double f = fout + q * width;
    double beyond;
    if (!img.At(e.cx + f * ox, e.cy + f * oy, &beyond) || sign * (beyond - thr) - empty > kDetectBeyondRingShare * ink)
      return true;
  }
  return false;
}

// Reads the ring around a dot: the segments' values on a circle of the
// ellipse's own frame (angles counted against the clock as seen, the
// writer's order), the best phase, then the word. `acrossLike` says of a
// code whether its ink may be two neighbours across the dot instead: it
// lies on two sides only, and blur has lit the dot's surround (below), or
// the ring does not lie around the dot (without `acrossLike` such a ring is
// unreadable). The ring is read under `*stretch` where that is positive,
// else under the one DetectRingStretch chooses, returned there.
DetectRing DetectReadRingStretched(const DetectSampler& img, const DetectEllipse& e, int bits, double ringInner,
                                   double sign, double inside, double outside, double* stretchUsed, uint32_t* word,
                                   DetectRingShape* seen, bool* acrossLike) {
  if (acrossLike) *acrossLike = false;
  DetectRingShape shape = DetectMeasureRing(img, e, bits, sign, 0.5 * (inside + outside));
  if (ringInner > 0) {
    // The template says where the ring begins: a ring elsewhere is another
    // kind of target; an unmeasured one is read there, as wide as the
    // writer prints it.
    if (shape.measured && std::fabs(shape.in[0] - ringInner) > 0.2 * ringInner) return DetectRing::Unreadable;
    if (!shape.measured) {
      const DetectRingShape def = DetectDefaultRing(bits);
      shape.in[0] = ringInner;
      shape.out[0] = ringInner * def.out[0] / def.in[0];
    }
  }
  if (!DetectRingGapEmpty(img, e, shape, bits, sign, 0.5 * (inside + outside))) return DetectRing::Unreadable;
  // A ring that does not lie around the dot is no code of its own: its ink
  // may be the next dots' (the neighbours settle it) or the dot's outline
  // took in a piece of it.
  const bool aroundDot = DetectRingAroundDot(shape, bits, ringInner);
  if (!aroundDot && !acrossLike) return DetectRing::Unreadable;
  if (seen) *seen = shape;
  constexpr int kPer = 16; // samples per segment
  const int m = bits * kPer;
  std::vector<double> v(static_cast<size_t>(m)), ds(static_cast<size_t>(m));
  const double thr = 0.5 * (inside + outside);
  const double contrast = std::fabs(inside - outside);
  double inkiest = -1e30; // the single sample most like ink
  if (*stretchUsed <= 0) *stretchUsed = DetectRingStretch(img, e, shape, bits, sign, thr);
  // A ring cut by the image border is never read: neither a code nor a
  // plain dot can be told from part of it.
  if (!DetectSampleRing(img, e, shape, sign, thr, *stretchUsed, &v, &ds, &inkiest)) return DetectRing::Unreadable;
  double ringContrast = contrast, zoneEmpty = 0;
  DetectRingLevels(contrast, &v, &ringContrast, &zoneEmpty);
  std::vector<double> bestSeg(static_cast<size_t>(bits));
  const int bestPhase = DetectRingPhase<kPer>(v, bits, &bestSeg);
  uint32_t w = 0;
  const DetectRing clear = DetectReadClearRing(v, bestSeg, bestPhase, kPer, ringContrast, &w);
  // Measured where the writer's styles put it (not on a neighbour's ink
  // further out).
  double writerIn, writerOut;
  codes::RingRadii(bits, &writerIn, &writerOut);
  const bool ringPlaced = shape.measured && shape.in[0] <= 1.35 * writerIn;
  const double fewMargin = e.a > 2 * e.b ? kDetectSqueezedSteepMargin : kDetectSqueezedMargin;
  // The zone's empty part lying darker than the dot's surround: blur has
  // spread the light of the dot and of the ink next to it over its
  // surround. Seen steeply, that blur has drawn the zone across the
  // neighbours; darker by more than a quarter of the dot's contrast, the
  // surround holds ink nearer the dot than the zone read (its own ring
  // blurred into the gap), so what was read is no ring of this dot.
  // Seen more steeply than 2.5:1 under mild blur, the gap across the minor
  // axis is hardly wider than the surround's sample lies beyond the edge
  // (1.5 px at least): that sample takes the light of the dot's own ring
  // and tells of no blur. A ring measured where the writer puts it then
  // lies too near the dot for the next dots across to be in it (blur wide
  // enough to reach them rounds the dot below 2.5:1, as do the blurs that
  // read a ring as another word), and runs whose segments are long enough
  // are no gap that blur filled: there only the any-angle limit holds.
  auto flagAcross = [&]() {
    if (!acrossLike) return;
    // A ring that does not lie around its dot may be the neighbours' ink.
    *acrossLike = !aroundDot;
    double middles[2];
    if (!aroundDot || !DetectInkOnTwoSides(w, bits, middles)) return;
    const double surroundLit = -0.5 * contrast - zoneEmpty; // how much darker the empty zone is
    double shortestRun = HUGE_VAL; // pixels along the ring, the middle segment of the shorter run
    for (double middle : middles) {
      const long j = std::lround((middle + 0.5) * kPer + bestPhase) % m;
      shortestRun = std::min(shortestRun, ds[static_cast<size_t>(j)] * kPer);
    }
    const bool ownRing = e.a > kDetectAcrossOwnSqueeze * e.b && shape.measured &&
                         shape.in[0] <= kDetectAcrossOwnInner * writerIn && shortestRun >= kDetectAcrossOwnRun;
    const double limit = e.a > kDetectAcrossSqueeze * e.b && !ownRing ? kDetectAcrossSteepLit : kDetectAcrossLit;
    if (!(surroundLit > limit * contrast)) return;
    // Two neighbours give the word only where both runs' ink reaches on
    // beyond the ring, as their dots do; a ring of its own there is read
    // where its runs' ends are clear by twice the margin any ring needs
    // (the surround lit, blur has spread them). Seen more steeply than
    // `kDetectAcrossBeyondSqueeze` : 1 under mild blur, the next dots
    // across lie in the ring zone drawn with the dot's minor axis, their
    // far sides squeezed as short as a ring's segments: there any word of
    // two runs across may be theirs.
    *acrossLike = true;
    if (e.a > kDetectAcrossBeyondSqueeze * e.b) return;
    for (double middle : middles) {
      const long j = std::lround((middle + 0.5) * kPer + bestPhase) % m;
      if (DetectInkBeyondRing(img, e, shape, bits, sign, thr, *stretchUsed, j, m, zoneEmpty)) return;
    }
    *acrossLike = DetectRunEndsMargin(v, ds, w, bits, bestPhase, kPer, ringContrast) < 2 * kDetectRunEndsMargin;
  };
  const bool squeezed = e.a > kDetectFitMaxSqueeze * e.b;
  const bool fitHolds = !squeezed || (shape.measured && shape.out[0] >= writerOut);
  if (clear == DetectRing::Unreadable && fitHolds &&
      DetectReadSqueezed(v, ds, bestSeg, bestPhase, kPer, ringContrast, ringPlaced, fewMargin,
                         squeezed && e.a <= kDetectBlurRoundedSqueeze * e.b, &w)) {
    if (!DetectRunEndsClear(v, ds, bestSeg, w, bestPhase, kPer, ringContrast, e.a / e.b)) return DetectRing::Unreadable;
    *word = w;
    flagAcross();
    return DetectRing::Code;
  }
  if (clear == DetectRing::Clean && inkiest > 0.25 * contrast) return DetectRing::Unreadable; // something else in the ring
  if (clear == DetectRing::Code && !DetectRunEndsClear(v, ds, bestSeg, w, bestPhase, kPer, ringContrast, e.a / e.b))
    return DetectRing::Unreadable;
  if (clear == DetectRing::Code) {
    *word = w;
    flagAcross();
  }
  return clear;
}

// Blur rounds a steep dot further than the stretch chosen may make up for:
// a run of filled segments across the major axis then reads a segment
// shorter (two runs of three as two runs of two), or a segment next to it
// reads filled, and the word is another of the table, as clear as the
// true one is under the stretch it needs. A steep ring is read again under
// the stretches `kDetectStretchRechecks` beyond the one chosen; where one
// of them reads another number, which one the ring holds cannot be told.
constexpr double kDetectStretchRechecks[] = {0.2};

DetectRing DetectReadRing(const DetectSampler& img, const DetectEllipse& e, int bits, double ringInner, double sign,
                          double inside, double outside, uint32_t* word, DetectRingShape* seen = nullptr,
                          bool* acrossLike = nullptr) {
  double stretch = 0;
  const DetectRing read =
      DetectReadRingStretched(img, e, bits, ringInner, sign, inside, outside, &stretch, word, seen, acrossLike);
  if (read != DetectRing::Code || e.a <= kDetectStretchMinSqueeze * e.b) return read;
  const int number = codes::NumberOfRing(bits, *word);
  for (double more : kDetectStretchRechecks) {
    double other = stretch + more;
    uint32_t otherWord = 0;
    bool otherAcross = false;
    if (DetectReadRingStretched(img, e, bits, ringInner, sign, inside, outside, &other, &otherWord, nullptr,
                                acrossLike ? &otherAcross : nullptr) == DetectRing::Code &&
        codes::NumberOfRing(bits, otherWord) != number)
      return DetectRing::Unreadable;
  }
  return read;
}

// Under perspective a large ring's centre lies off the dot's: a ring of more
// than 40 px that does not read is read again around centres up to 2 % of
// its radius away; only a full code counts from those.
DetectRing DetectReadLargeRing(const DetectSampler& img, const DetectEllipse& e, int bits, double ringInner, double sign,
                               double inside, double outside, uint32_t* word, DetectRingShape* seen,
                               bool* acrossLike) {
  const DetectRing first = DetectReadRing(img, e, bits, ringInner, sign, inside, outside, word, seen, acrossLike);
  double fin, fout;
  codes::RingRadii(bits, &fin, &fout);
  if (first != DetectRing::Unreadable || fout * e.a < 40.0) return first;
  for (double step : {0.01, 0.02})
    for (int k = 0; k < 8; ++k) {
      DetectEllipse shifted = e;
      shifted.cx += step * fout * e.a * std::cos(kDetectPi * k / 4);
      shifted.cy += step * fout * e.a * std::sin(kDetectPi * k / 4);
      if (DetectReadRing(img, shifted, bits, ringInner, sign, inside, outside, word, seen, acrossLike) ==
          DetectRing::Code)
        return DetectRing::Code;
    }
  return first;
}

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

struct DetectCandidate {
  DetectEllipse e;
  double area = 0; // of the contour: the larger are looked at first
  bool white = true;
};

// Candidates of one polarity: contours of the pixels that stand out from the
// local mean by half the contrast. The mean is taken on a grid of 16-pixel
// cells, smoothed over a window wider than the largest target, so the whole
// threshold is one pass over the image.
constexpr int kDetectCell = 16;

// The image's noise: the standard deviation of its pixels' noise, from the
// median difference of horizontal neighbours on every fourth row (edges are
// too few to move the median).
double DetectNoiseSigma(const cv::Mat& grey8) {
  // Four histograms filled in turn: the neighbours of a flat picture fall
  // into a few bins, and a single count there waits on its own last store.
  std::array<std::array<long long, 256>, 4> part{};
  long long n = 0;
  for (int y = 0; y < grey8.rows; y += 4) {
    const uint8_t* g = grey8.ptr<uint8_t>(y);
    int x = 1;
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
    cv::Mat part = cv::Mat::zeros(region.size(), CV_8U);
    cv::drawContours(part, coreOutlines, static_cast<int>(k), cv::Scalar(255), cv::FILLED);
    cv::dilate(part, part, disc);
    part &= region;
    std::vector<std::vector<cv::Point>> outline;
    cv::findContours(part, outline, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE, offset);
    for (auto& o : outline) parts.push_back(std::move(o));
  }
  return parts;
}

// Whether the search was asked to stop: a pass over the whole picture looks
// between blocks of its work, so a release never waits for a whole pass.
bool DetectStopAsked(const std::atomic<bool>* stop) { return stop && stop->load(std::memory_order_relaxed); }

void DetectCandidates(const cv::Mat& grey8, const cv::Mat& cellMean, bool white, double contrast, double noise,
                      double minD, double maxD, const std::atomic<bool>* stop, std::vector<DetectCandidate>* out,
                      DetectStats* stats) {
  // Half the contrast, but never within the noise: a threshold there finds
  // specks by the million, and no target.
  const int half = std::max(1, static_cast<int>(std::lround(std::max(contrast * 0.5, 3.0 * noise))));
  cv::Mat mask(grey8.rows, grey8.cols, CV_8U);
  for (int y = 0; y < grey8.rows; ++y) {
    if (y % 256 == 0 && DetectStopAsked(stop)) return;
    const uint8_t* g = grey8.ptr<uint8_t>(y);
    const uint8_t* level = cellMean.ptr<uint8_t>(std::min(y / kDetectCell, cellMean.rows - 1));
    uint8_t* m = mask.ptr<uint8_t>(y);
    for (int x0 = 0; x0 < grey8.cols; x0 += kDetectCell) {
      const int x1 = std::min(grey8.cols, x0 + kDetectCell);
      const int lv = level[std::min(x0 / kDetectCell, cellMean.cols - 1)];
      // Compared as bytes (so in vector lanes): a level beyond the byte's
      // range marks all of the cell or none.
      if (white) {
        const int t = lv + half;
        const uint8_t cut = static_cast<uint8_t>(std::clamp(t, 0, 255));
        if (t < 0) std::fill(m + x0, m + x1, uint8_t{255});
        else for (int x = x0; x < x1; ++x) m[x] = g[x] > cut ? 255 : 0;
      } else {
        const int t = lv - half;
        const uint8_t cut = static_cast<uint8_t>(std::clamp(t, 0, 255));
        if (t > 255) std::fill(m + x0, m + x1, uint8_t{255});
        else for (int x = x0; x < x1; ++x) m[x] = g[x] < cut ? 255 : 0;
      }
    }
  }
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(mask, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
  if (DetectStopAsked(stop)) return;
  // A pass over the pixels costs about what a sixteenth as many samples do.
  stats->work += static_cast<long long>(grey8.rows) * grey8.cols / 16;
  const double minArea = std::max(1.0, 0.25 * kDetectPi * minD * minD * 0.25);
  // A region that fills its ellipse badly may be a dot joined to a piece of
  // its ring (blur, a steep view, small targets): thresholded again at half
  // its own peak, the dot stands apart.
  std::function<void(const std::vector<cv::Point>&, bool)> take;
  auto split = [&](const std::vector<cv::Point>& c, const cv::Rect& box, double area) {
    cv::Mat region = cv::Mat::zeros(box.size(), CV_8U);
    cv::drawContours(region, std::vector<std::vector<cv::Point>>{c}, 0, cv::Scalar(255), cv::FILLED, cv::LINE_8,
                     cv::noArray(), INT_MAX, -box.tl());
    const cv::Mat pixels = grey8(box);
    double low, high;
    cv::minMaxLoc(pixels, &low, &high, nullptr, nullptr, region);
    const int lv = cellMean.at<uint8_t>(std::min((box.y + box.height / 2) / kDetectCell, cellMean.rows - 1),
                                        std::min((box.x + box.width / 2) / kDetectCell, cellMean.cols - 1));
    const double peak = white ? high : low;
    stats->work += box.area();
    std::vector<std::vector<cv::Point>> parts;
    // Not much above the first threshold: only the shape can part it.
    if (std::fabs(peak - lv) >= 4 * half) {
      cv::Mat core;
      if (white) cv::compare(pixels, 0.5 * (peak + lv), core, cv::CMP_GT);
      else cv::compare(pixels, 0.5 * (peak + lv), core, cv::CMP_LT);
      region &= core;
      cv::findContours(region.clone(), parts, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE, box.tl());
    }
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
      const double cx = mo.m10 / mo.m00, cy = mo.m01 / mo.m00;
      const double mxx = mo.mu20 / mo.m00, myy = mo.mu02 / mo.m00, mxy = mo.mu11 / mo.m00;
      const double tr = 0.5 * (mxx + myy), d = std::sqrt(std::max(0.0, 0.25 * (mxx - myy) * (mxx - myy) + mxy * mxy));
      const double l1 = tr + d, l2 = std::max(tr - d, 1e-6);
      cand.e.cx = cx;
      cand.e.cy = cy;
      // A filled ellipse of semi-axes a, b has second moments a^2/4 and
      // b^2/4; the contour runs through pixel centres, half a pixel inside.
      cand.e.a = 2 * std::sqrt(l1) + 0.5;
      cand.e.b = 2 * std::sqrt(l2) + 0.5;
      cand.e.angle = 0.5 * std::atan2(2 * mxy, mxx - myy);
      // Crosses, letters and lines fill far less of their ellipse.
      const double fill = (mo.m00 + 0.5 * cv::arcLength(c, true) * 0.5) / (kDetectPi * cand.e.a * cand.e.b);
      // A dot joined to an arc of its ring may still pass: both go on. Two
      // dots whose outlines touch fill their common ellipse well, but not
      // their convex hull.
      if (first && mo.m00 >= 30) {
        bool joined = fill < 0.88 || fill > 1.12;
        if (!joined) {
          std::vector<cv::Point> hull;
          cv::convexHull(c, hull);
          joined = mo.m00 < 0.93 * cv::contourArea(hull);
        }
        if (joined) split(c, box, mo.m00);
      }
      if (fill < 0.7 || fill > 1.3) {
        ++stats->rejected;
        return;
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
    double inside, outside;
    const DetectFit fit = DetectRefine(img, c.e, sign, st, &inside, &outside);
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

// The local mean of the 8-bit image on a grid of cells.
cv::Mat DetectLocalMean(const cv::Mat& grey8, const DetectImage& image, double maxD) {
  // The local mean: cell means, smoothed over a window wider than the
  // largest target.
  cv::Mat cells, mean8;
  cv::resize(grey8, cells, cv::Size((image.width + kDetectCell - 1) / kDetectCell, (image.height + kDetectCell - 1) / kDetectCell),
             0, 0, cv::INTER_AREA);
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
// within their band. 1 where the zone leaves the image.
double DetectRingLikeShare(const DetectSampler& img, const DetectEllipse& e, double from, double outer, double sign,
                           double inside, double outside, const std::vector<DetectEllipse>& neighbours) {
  const double thr = 0.5 * (inside + outside), contrast = std::fabs(inside - outside);
  const int rays = std::clamp(static_cast<int>(2 * kDetectPi * outer * e.a), 32, 360);
  int ringLike = 0;
  for (int j = 0; j < rays; ++j) {
    double ox, oy;
    e.Offset(2 * kDetectPi * j / rays, &ox, &oy);
    const double r = std::max(DetectLength(ox, oy), 1.0); // pixels per dot radius along the ray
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
// The largest axis ratio at which that is told (a ring's segments seen more
// steeply are as wide across as the dot).
constexpr double kDetectRingLikeMaxSqueeze = 2.2;

// One image's search once its candidates are known: each candidate's
// verdict, then the codes, the dots whose ring zone held something and the
// plain dots sorted out, and the notes on what it left.
struct DetectSearch {
  struct Ring { DetectEllipse e; double outer; };
  // A dot whose ring zone was not clear, judged once every dot is known.
  // `word`: its ring read a word of no number.
  struct Blocked { DetectedTarget t; DetectEllipse e; double sign, inside, outside; bool word = false; };
  // A code as read: its dot and the ring that gave the word.
  // `acrossLike`: its ink may be two neighbours across it (see DetectReadRing).
  struct CodeRead { DetectEllipse e; double sign, inside, outside; DetectRingShape ring; bool acrossLike; };

  const DetectSampler& sampler;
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
  // Dots refused near the limits, whose ring may still read (JudgeRefused).
  struct Refused { DetectEllipse e; double sign, inside, outside; };
  std::vector<Refused> refused;
  std::vector<DetectedTarget> dots;
  std::vector<Blocked> blocked;
  std::vector<DetectedTarget> found;
  // The ellipse and levels of each code in `found`, in its order, until the
  // plain dots join it.
  std::vector<CodeRead> codeLevels;
  DetectRejections rejections;
  int fitted = 0;

  DetectSearch(const DetectSampler& sampler_, const DetectSettings& st_, const DetectSettings& edgeSt_,
               const std::atomic<bool>* stop_, DetectStats& stats_, double minContrast_, double minD_, double maxD_,
               long long budget_, bool heavyBlur_)
      : sampler(sampler_), st(st_), edgeSt(edgeSt_), stop(stop_), stats(stats_), minContrast(minContrast_),
        minD(minD_), maxD(maxD_), budget(budget_), heavyBlur(heavyBlur_) {
    codedKind = codes::IsKnownKind(st.codeBits);
    if (codedKind) codes::RingRadii(st.codeBits, &ringFrom, &ringOuter);
    ringInner =
        std::isfinite(st.ringInnerRatio) && st.ringInnerRatio > 1.2 && st.ringInnerRatio < 8 ? st.ringInnerRatio : 0.0;
  }

  // Each candidate, the larger first, until the stop, the budget or the
  // end: its edge, the limits, its ring.
  void ExamineCandidates(const std::vector<DetectCandidate>& cands) {
    for (size_t ci = 0; ci < cands.size(); ++ci) {
      const DetectCandidate& c = cands[ci];
      if (DetectStopAsked(stop)) {
        stats.stopped = true;
        break;
      }
      if (stats.work + sampler.Samples() > budget) {
        stats.unexamined = static_cast<int>(cands.size() - ci);
        break;
      }
      double inside = 0, outside = 0;
      const double sign = c.white ? 1.0 : -1.0;
      DetectFit fit = DetectRefine(sampler, c.e, sign, edgeSt, &inside, &outside, {}, heavyBlur);
      if (!fit.ok) { ++stats.rejected; continue; }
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
      if (!rejections.Pass(DetectLimit::Contrast, contrast, minContrast, like) ||
          !rejections.Pass(DetectLimit::MinDiameter, 2 * e.a, minD, like) ||
          !rejections.Pass(DetectLimit::MaxDiameter, 2 * e.a, maxD, like) ||
          !rejections.Pass(DetectLimit::Deviation, fit.deviation, st.maxDeviation, like) ||
          !rejections.Pass(DetectLimit::AxisRatio, e.a / e.b, st.maxAxisRatio, like)) {
        ++stats.rejected;
        // A clean dot seen too steeply to keep still has its ring, whose
        // pieces are no dots.
        if (codedKind && contrast >= minContrast && fit.deviation <= st.maxDeviation && e.a / e.b > st.maxAxisRatio)
          steep.push_back(Ring{e, ringOuter + 0.5});
        else if (second && codedKind && fit.deviation <= 3 * st.maxDeviation && e.a <= st.maxAxisRatio * e.b)
          refused.push_back(Refused{e, sign, inside, outside});
        continue;
      }
      // A light annulus with a dark middle is no dot.
      if (DetectMiddleDark(sampler, e, sign, outside)) {
        ++stats.rejected;
        continue;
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
      const DetectRing ring = codedKind ? DetectReadLargeRing(sampler, e, st.codeBits, ringInner, sign, inside, outside,
                                                              &word, &ringSeen, &acrossLike)
                                        : DetectRing::Clean;
      if (ring == DetectRing::Code) {
        const int number = codes::NumberOfRing(st.codeBits, word);
        // A word of no number may be the dot's neighbours in its ring
        // zone: judged with the dots whose zone held something.
        if (number <= 0) {
          blocked.push_back(Blocked{t, e, sign, inside, outside, true});
          continue;
        }
        rings.push_back(Ring{e, ringOuter + 0.5});
        if (number < st.codeFirst || number > st.codeLast) { ++stats.outsideRange; continue; }
        bool twice = false;
        for (const DetectedTarget& f : found) twice = twice || DetectWithinRadius(f, t.x, t.y, 0.5 * f.b);
        if (twice) continue;
        t.coded = true;
        t.number = number;
        found.push_back(t);
        codeLevels.push_back(CodeRead{e, sign, inside, outside, ringSeen, acrossLike});
      } else if (ring == DetectRing::Clean) {
        dots.push_back(t);
      } else {
        blocked.push_back(Blocked{t, e, sign, inside, outside});
      }
    }
  }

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
  // joined to part of its ring, examined before the dot) cost nothing.
  void JudgeRefused() {
    for (const Refused& r : refused) {
      if (stats.stopped || stats.unexamined > 0 || stats.work + sampler.Samples() > budget) return;
      if (OnReadRing(r.e)) continue;
      stats.work += kDetectWorkPerCandidate;
      uint32_t word = 0;
      DetectRingShape ringSeen;
      bool acrossLike = false;
      if (DetectReadLargeRing(sampler, r.e, st.codeBits, ringInner, r.sign, r.inside, r.outside, &word, &ringSeen,
                              &acrossLike) == DetectRing::Code &&
          codes::NumberOfRing(st.codeBits, word) > 0)
        unread.push_back(Ring{r.e, ringOuter + 0.5});
    }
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
    auto alike = [&](const CodeRead& c, const DetectEllipse& n) {
      const DetectEllipse& e = c.e;
      // Beyond twice the ring's outer radius nothing is in it, at any angle.
      if (std::fabs(n.cx - e.cx) > 2 * ringOuter * e.a || std::fabs(n.cy - e.cy) > 2 * ringOuter * e.a) return false;
      if (n.a < 0.8 * e.a || n.a > 1.25 * e.a || n.b < 0.8 * e.b || n.b > 1.25 * e.b) return false;
      // Dots of one plane seen steeply lie alike; a piece of a ring curves
      // away from the dot's axes. Seen square on, the two cannot be told
      // apart by their axes (and a ring zone is not drawn wide there).
      const double turn = std::fabs(std::remainder(n.angle - e.angle, kDetectPi));
      if (e.a <= 1.15 * e.b || turn > 0.15) return false;
      double u, v;
      e.Local(n.cx, n.cy, &u, &v);
      const double rho = DetectLength(u / e.a, v / e.b), t = std::atan2(v / e.b, u / e.a);
      return rho > DetectRingShape::Eval(c.ring.in, t) && rho < DetectRingShape::Eval(c.ring.out, t);
    };
    std::vector<DetectedTarget> codes;
    std::vector<CodeRead> levels;
    std::vector<DetectEllipse> demoted;
    for (size_t i = 0; i < found.size(); ++i) {
      const CodeRead& c = codeLevels[i];
      // Every target examined counts: kept, unread or with ink beside it.
      std::vector<DetectEllipse> near;
      auto consider = [&](const DetectEllipse& n) {
        if (alike(c, n)) near.push_back(n);
      };
      for (size_t j = 0; j < found.size(); ++j)
        if (j != i) consider(codeLevels[j].e);
      for (const DetectedTarget& d : dots) consider(DetectEllipseOf(d));
      for (const Blocked& b : blocked) consider(b.e);
      for (const Ring& r : unread) consider(r.e);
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
        dots.push_back(t);
      } else {
        ++stats.unreadableRings;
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
    for (const DetectedTarget& d : found) {
      bool piece = false;
      for (const Ring& r : rings) {
        const double rho = r.e.Rho(d.x, d.y);
        piece = piece || (rho > 1.2 && rho < r.outer && d.b < r.e.b);
      }
      if (!piece) codes.push_back(d);
    }
    found.swap(codes);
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
      // segment has a third of its dot's) may be a piece of its ring.
      bool onLargerRing = false;
      auto larger = [&](const DetectEllipse& n) {
        if (n.a * n.b < 1.6 * b.e.a * b.e.b || std::fabs(n.cx - b.e.cx) > 2 * reach + n.a ||
            std::fabs(n.cy - b.e.cy) > 2 * reach + n.a)
          return;
        const double rho = n.Rho(b.e.cx, b.e.cy);
        onLargerRing = onLargerRing || (rho > 1.2 && rho < ringOuter + 0.5);
      };
      blockedNear.Near(b.e.cx, b.e.cy, 2 * reach, [&](size_t i) { larger(blocked[i].e); });
      dotsNear.Near(b.e.cx, b.e.cy, 2 * reach, [&](size_t i) { larger(DetectEllipseOf(dots[i])); });
      for (const Ring& r : steep) larger(r.e);
      for (const Refused& r : refused) larger(r.e);
      for (const Ring& r : unread) larger(r.e);
      if (!spent && codedKind &&
          ((!near.empty() && DetectZoneClear(sampler, b.e, st.codeBits, b.sign, b.inside, b.outside, near)) ||
           (!onLargerRing && NoRingAround(b, near, aroundA, aroundB)))) {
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
      // Only a ring that read a word counts as a ring of another code set.
      if (b.word) ++stats.unreadableRings;
      if (codedKind) unread.push_back(Ring{b.e, ringOuter + 0.5});
    }
  }

  // Whether what the ring zone of a blocked dot holds beyond its
  // neighbours is no ring: a dot whose own outline is clean is a target
  // whatever lies around it, unless it may be a coded target's centre whose
  // ring did not read (ink shaped as segments along a twentieth of its
  // rays or more), or a piece of such a ring. Under blur as wide as the
  // gap, seen steeply, the segments merge with whatever lies beside and
  // nothing tells the two apart; with fewer than three dots around, the
  // size a dot has there is not known.
  bool NoRingAround(const Blocked& b, const std::vector<DetectEllipse>& near, std::vector<double>& aroundA,
                    std::vector<double>& aroundB) const {
    if (heavyBlur || b.e.a > kDetectRingLikeMaxSqueeze * b.e.b || aroundA.size() < 3) return false;
    // Of the size of the dots around it: a piece of a ring is smaller, two
    // dots seen one behind the other are longer.
    const double typicalA = DetectMedian(aroundA), typicalB = DetectMedian(aroundB);
    if (b.e.a < 0.8 * typicalA || b.e.a > 1.2 * typicalA || b.e.b < 0.8 * typicalB || b.e.b > 1.25 * typicalB)
      return false;
    const double from = ringInner > 0 ? ringInner : ringFrom, outer = std::max(ringOuter, from + 0.5);
    // The gap across the minor axis must stand clear of the blur on both
    // of its edges, or a ring's segments merge into whatever lies beside.
    const double rise = DetectRiseWidth(sampler, b.e, b.sign, b.inside, b.outside);
    if (!std::isfinite(rise) || 2.5 * rise > (from - 1) * b.e.b) return false;
    return DetectRingLikeShare(sampler, b.e, from, outer, b.sign, b.inside, b.outside, near) < kDetectRingLikeShare;
  }

  void KeepPlainDots() {
    // Plain dots (their ring zone is empty): never a piece of a coded
    // target's ring, never twice.
    const double cell = 2 * std::max(ringOuter, 1.0) * TypicalSize();
    DetectNearIndex unreadNear(cell), steepNear(cell), foundNear(cell);
    for (size_t i = 0; i < unread.size(); ++i) unreadNear.Add(unread[i].e.cx, unread[i].e.cy, unread[i].outer * unread[i].e.a, i);
    for (size_t i = 0; i < steep.size(); ++i) steepNear.Add(steep[i].e.cx, steep[i].e.cy, steep[i].outer * steep[i].e.a, i);
    for (size_t i = 0; i < found.size(); ++i) foundNear.Add(found[i].x, found[i].y, 0.5 * found[i].b, i);
    for (const DetectedTarget& d : dots) {
      bool taken = false;
      for (const Ring& r : rings) taken = taken || DetectInZone(r.e, d.x, d.y, r.outer);
      // Seen steeply (an axis ratio above 2), a ring's pieces are as wide
      // across as its dot: there only a dot touching it is a neighbour (any
      // other would have had the dot in its own ring zone).
      auto piece = [&](const Ring& r, bool steepHost) {
        if (!DetectInZone(r.e, d.x, d.y, r.outer) || DetectInZone(r.e, d.x, d.y, 1.2)) return false;
        if (d.b < 0.7 * r.e.b) return true;
        return steepHost && DetectInZone(r.e, d.x, d.y, ringOuter + 0.1) && !DetectOutlinesTouch(r.e, DetectEllipseOf(d));
      };
      unreadNear.Near(d.x, d.y, 0, [&](size_t i) { taken = taken || piece(unread[i], unread[i].e.a > 2 * unread[i].e.b); });
      steepNear.Near(d.x, d.y, 0, [&](size_t i) { taken = taken || piece(steep[i], true); });
      foundNear.Near(d.x, d.y, 0, [&](size_t i) { taken = taken || DetectWithinRadius(found[i], d.x, d.y, 0.5 * found[i].b); });
      if (taken) continue;
      foundNear.Add(d.x, d.y, 0.5 * d.b, found.size());
      found.push_back(d);
    }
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
    // An image that keeps few of the candidates whose edge was found says
    // which limit rejected most of them, and by how much.
    const int kept = static_cast<int>(found.size());
    if (!stats.stopped && (kept == 0 || kept * 4 < fitted)) {
      const std::string why = rejections.Worst();
      if (!why.empty()) {
        if (!stats.note.empty()) stats.note += "; ";
        stats.note += std::to_string(kept) + " of " + std::to_string(fitted) + " candidates kept, most rejected by the " + why;
      }
    }
    // Code rings that are no word of the code set, more of them than codes
    // read: the targets carry another code set than the one searched for.
    const auto codes = std::count_if(found.begin(), found.end(), [](const DetectedTarget& t) { return t.coded; });
    if (!stats.stopped && stats.unreadableRings >= 4 && stats.unreadableRings > codes) {
      if (!stats.note.empty()) stats.note += "; ";
      stats.note += std::to_string(stats.unreadableRings) + " code rings are no code of the template's code set (" +
                    std::to_string(st.codeBits) + " ring segments), " + std::to_string(codes) +
                    " codes read: the targets may carry another code set";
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
  const cv::Mat mean8 = DetectLocalMean(grey8, image, maxD);

  std::vector<DetectCandidate> cands;
  const double minContrast = std::isfinite(st.contrast) ? std::clamp(st.contrast, 0.0, 255.0) : 0.0;
  const double noise = DetectNoiseSigma(grey8);
  if (st.whiteTargets) DetectCandidates(grey8, mean8, true, minContrast, noise, minD, maxD, stop, &cands, &stats);
  if (st.blackTargets) DetectCandidates(grey8, mean8, false, minContrast, noise, minD, maxD, stop, &cands, &stats);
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
  DetectSearch search(sampler, st, edgeSt, stop, stats, minContrast, minD, maxD, budget, heavyBlur);
  search.ExamineCandidates(cands);
  // A stop ends the search at once: the judgements of many thousand dots
  // against their neighbours are left too.
  if (!stats.stopped) {
    search.JudgeRefused();
    search.SettleCodesOnNeighbours();
    search.DropCodesOnRings();
    search.JudgeBlocked();
  }
  if (!stats.stopped) search.KeepPlainDots();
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
