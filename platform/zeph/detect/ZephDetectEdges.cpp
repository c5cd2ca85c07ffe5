#include "detect/ZephDetectEdges.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zeph {
namespace detect {

namespace {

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

// A few grey levels in a fixed array (the centre and 16 turns at most): a
// candidate's levels grow and clear no vector.
struct DetectLevelList {
  double v[17];
  size_t n = 0;
  void push_back(double x) { v[n++] = x; }
  bool empty() const { return n == 0; }
  size_t size() const { return n; }
  // The median as DetectMedian takes it: the same value.
  double Median() {
    std::nth_element(v, v + n / 2, v + n);
    return v[n / 2];
  }
};

// Grey levels inside (the dot's middle) and outside (a ring at 1.5 radii).
bool DetectLevels(const DetectSampler& img, const DetectEllipse& e, double* inside, double* outside) {
  DetectLevelList in, out;
  double v;
  if (img.At(e.cx, e.cy, &v)) in.push_back(v);
  for (const cv::Vec2d& turn : DetectRayTurns(16, 0.0)) {
    double ox, oy;
    e.OffsetCS(turn[0], turn[1], &ox, &oy);
    const double ix = e.cx + 0.3 * ox, iy = e.cy + 0.3 * oy;
    double x = e.cx + 1.5 * ox, y = e.cy + 1.5 * oy;
    const double ex = e.cx + 1.0 * ox, ey = e.cy + 1.0 * oy;
    // At least 1.5 px beyond the edge for small dots.
    const double dx = x - ex, dy = y - ey, len = DetectLength(dx, dy);
    if (len > 0 && len < 1.5) {
      x = ex + dx / len * 1.5;
      y = ey + dy / len * 1.5;
    }
    // Both at once where they lie well inside.
    if (img.PairInside(ix, iy) && img.PairInside(x, y)) {
      double w;
      img.AtPair(ix, iy, x, y, &v, &w);
      img.Count(2);
      in.push_back(v);
      out.push_back(w);
      continue;
    }
    if (img.At(ix, iy, &v)) in.push_back(v);
    if (img.At(x, y, &v)) out.push_back(v);
  }
  // Dots at the border: half of the ring around them is enough.
  if (in.empty() || out.size() < 8) return false;
  *inside = in.Median();
  *outside = out.Median();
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
  // The most samples a ray holds (DetectRaySteps).
  static constexpr int kMaxCount = 161;

  // The samples are kept in `store` (count of them), each stamped in
  // `stamps` with the profile that read it, by default buffers of the
  // thread's: a ray's profile allocates nothing, and clears nothing.
  // `reread`: the stamp of the profile that read this ray before into
  // them; else (0) *stamp is set to this profile's stamp. `borrow`: the
  // stamp of another profile of the same ray (the same samples) whose
  // samples this one takes as it comes to them, each counted as if read
  // again, so that what the search spends stays what it was.
  // Always inlined: whether its callers take it in should not hang on what
  // else the unit holds (as a call it costs more than its body).
  [[gnu::always_inline]] DetectRayProfile(const DetectSampler& img, double cx, double cy, double ux, double uy,
                                          double s0, double h, int count, double sign, double* store = nullptr,
                                          uint64_t* stamps = nullptr, uint64_t* stamp = nullptr, uint64_t reread = 0,
                                          uint64_t borrow = 0)
      : img_(img), cx_(cx), cy_(cy), ux_(ux), uy_(uy), s0_(s0), h_(h), count_(count), sign_(sign), borrow_(borrow),
        across_(img.AcrossRay(-uy * 0.5, ux * 0.5, cx + ux * s0, cy + uy * s0, cx + ux * (s0 + (count - 1) * h),
                              cy + uy * (s0 + (count - 1) * h))) {
    // Stamps of the thread's profiles, never 0 (a stamp buffer's start).
    thread_local uint64_t made = 0;
    if (!store) {
      // Declared here: a profile given its buffers passes no check that
      // the thread's are made.
      thread_local std::vector<double> buffer;
      thread_local std::vector<uint64_t> bufferStamps;
      if (buffer.size() < static_cast<size_t>(count)) {
        buffer.resize(static_cast<size_t>(count));
        bufferStamps.resize(static_cast<size_t>(count), 0);
      }
      store = buffer.data();
      stamps = bufferStamps.data();
    }
    stamp_ = reread ? reread : ++made;
    owes_ = reread != 0; // the profile before may have left some
    if (stamp && !reread) *stamp = stamp_;
    v_ = store;
    stamps_ = stamps;
  }

  int Count() const { return count_; }
  double Position(double i) const { return s0_ + i * h_; }
  // A sample read before costs a look-up: only the reading stays out of
  // line, so the look-up is inlined where the crossings are sought.
  double At(int i) {
    if (!Seen(i)) ReadOne(i);
    return v_[static_cast<size_t>(i)];
  }
  // Read(k + 1, k + 3), inlined where the crossings are sought: the three
  // samples inside a whole stretch, most often none read yet.
  void ReadInside3(int k) {
    if (None(k + 1, k + 3)) {
      const int all[3] = {k + 1, k + 2, k + 3};
      ReadMany(all, 3);
    } else {
      Read(k + 1, k + 3);
    }
  }
  // Reads the samples i0 to i1 not read yet, up to four at a time: the
  // same samples as At reads one by one, and the same values.
  void Read(int i0, int i1) {
    // Most often none of them was read, nor can be borrowed: all at once.
    if (i1 - i0 >= 1 && i1 - i0 < 4 && None(i0, i1)) {
      int all[4];
      for (int i = i0; i <= i1; ++i) all[i - i0] = i;
      ReadMany(all, i1 - i0 + 1);
      return;
    }
    int waiting[4], n = 0;
    for (int i = i0; i <= i1; ++i) {
      if (Have(i)) continue;
      waiting[n++] = i;
      if (n == 4) {
        ReadMany(waiting, n);
        n = 0;
      }
    }
    if (n == 1) At(waiting[0]);
    else if (n > 1) ReadMany(waiting, n);
  }
  // Counts sample i as read where it was not read, nor counted, yet,
  // without reading it: a look that needs no value of it still spends
  // what reading it costs. Its value is read (not counted again) when a
  // later look of this profile, or of one that borrows from it, needs it.
  void Owe(int i) {
    const uint64_t s = stamps_[static_cast<size_t>(i)];
    if (s == stamp_ || s == (stamp_ | kOwed)) return;
    img_.Count(5); // what reading it costs (Sum5Inside)
    if (borrow_ != 0 && s == borrow_) stamps_[static_cast<size_t>(i)] = stamp_;
    else {
      stamps_[static_cast<size_t>(i)] = stamp_ | kOwed;
      owes_ = true;
    }
  }
  // Whether sample i is read (taking it from the profile it borrows from,
  // where that read it).
  bool Held(int i) { return Have(i); }
  // Reads sample i, or i and j (i != j), which Held just found not read.
  void ReadUnheld(int i) { ReadMany(&i, 1); }
  void ReadUnheld(int i, int j) { ReadTwo(i, j); }

  // Samples at the three sample indices i (fractions too), not kept: the
  // ray's ends bound them.
  void Between3(const double* i, double* v) const {
    const double f[3] = {std::clamp(i[0], 0.0, count_ - 1.0), std::clamp(i[1], 0.0, count_ - 1.0),
                         std::clamp(i[2], 0.0, count_ - 1.0)};
    img_.RayMeansAt3(cx_, cy_, ux_, uy_, s0_, h_, f, sign_, across_, v);
  }

  // Sample i, read before (At, Read or ReadUnheld asked for it, or Held
  // found it).
  double Value(int i) const { return v_[static_cast<size_t>(i)]; }

private:
  // The stamp of a sample counted as read but not read yet (Owe): the
  // profile's own stamp with this bit (stamps stay far below it).
  static constexpr uint64_t kOwed = uint64_t{1} << 63;

  bool Seen(int i) const { return stamps_[static_cast<size_t>(i)] == stamp_; }
  // Whether no sample from i0 to i1 was read, nor is there to borrow.
  bool None(int i0, int i1) const {
    for (int i = i0; i <= i1; ++i) {
      const uint64_t s = stamps_[static_cast<size_t>(i)];
      if (s == stamp_ || (borrow_ != 0 && s == borrow_)) return false;
    }
    return true;
  }
  void Keep(int i, double v) {
    v_[static_cast<size_t>(i)] = v;
    stamps_[static_cast<size_t>(i)] = stamp_;
  }
  // Takes sample i from the profile it borrows from, where that read it;
  // where that only counted it, it is this profile's to read, uncounted.
  bool Borrow(int i) {
    if (borrow_ == 0) return false;
    const uint64_t s = stamps_[static_cast<size_t>(i)];
    if (s == borrow_) {
      stamps_[static_cast<size_t>(i)] = stamp_;
      img_.Count(5); // what reading it costs (Sum5Inside)
      return true;
    }
    if (s == (borrow_ | kOwed)) {
      stamps_[static_cast<size_t>(i)] = stamp_ | kOwed;
      img_.Count(5);
      owes_ = true;
    }
    return false;
  }
  bool Have(int i) { return Seen(i) || Borrow(i); }
  [[gnu::noinline]] void ReadOne(int i) {
    if (Borrow(i)) return;
    ReadMany(&i, 1);
  }
  void ReadTwo(int i, int j) {
    const int both[2] = {i, j};
    ReadMany(both, 2);
  }
  // Reads the n (1 to 4) samples i, none read yet; those counted before
  // (Owe) are not counted again.
  void ReadMany(const int* i, int n) {
    double v[4];
    img_.RayMeansN(cx_, cy_, ux_, uy_, s0_, h_, i, n, sign_, across_, v);
    if (owes_) {
      int owed = 0;
      for (int k = 0; k < n; ++k) owed += stamps_[static_cast<size_t>(i[k])] == (stamp_ | kOwed);
      img_.Count(-5 * owed);
    }
    for (int k = 0; k < n; ++k) Keep(i[k], v[k]);
  }

  const DetectSampler& img_;
  double cx_, cy_, ux_, uy_, s0_, h_;
  int count_;
  double sign_;
  uint64_t borrow_;
  DetectSampler::Across across_;
  double* v_ = nullptr;
  uint64_t* stamps_ = nullptr;
  uint64_t stamp_ = 0;
  bool owes_ = false; // whether samples counted but not read may lie here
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
  // The stretch `near` falls in, clamped to those there are: below 1 the
  // floor clamps to 0, above it the floor is the truncation.
  const double within = (near - i0) / kCoarse;
  const int first = within < 1 ? 0 : std::min(static_cast<int>(within), stretches - 1);
  // The stretches from the first outward, each looked at from this one
  // place (so the look is inlined): the nearer side next, the left of two
  // alike.
  for (int m = first, left = first - 1, right = first + 1;;) {
    int k0, k1;
    ends(m, &k0, &k1);
    // A stretch whose end at hand already fails the test holds no
    // crossing (the neighbours of one that holds it): its other end is
    // only counted.
    const bool have0 = p.Held(k0), have1 = p.Held(k1);
    bool decided = true;
    if (have0 && !(p.Value(k0) - level >= 0)) {
      if (!have1) p.Owe(k1);
    } else if (have1 && !(p.Value(k1) - level < 0)) {
      if (!have0) p.Owe(k0);
    } else {
      decided = false;
      if (!have0 && !have1) p.ReadUnheld(k0, k1);
      else if (!have0) p.ReadUnheld(k0);
      else if (!have1) p.ReadUnheld(k1);
    }
    const double a0 = decided ? 0 : p.Value(k0) - level, a1 = decided ? 0 : p.Value(k1) - level;
    if (!decided && a0 >= 0 && a1 < 0) {
      // Every one is read below.
      if (k1 - k0 == kCoarse) p.ReadInside3(k0);
      else p.Read(k0 + 1, k1 - 1);
      double a = a0;
      for (int i = k0; i < k1; ++i) {
        const double b = i + 1 == k1 ? a1 : p.Value(i + 1) - level;
        if (a >= 0 && b < 0) {
          const double at = i + a / (a - b);
          if (std::fabs(at - near) < bestDist) { bestDist = std::fabs(at - near); best = at; }
        }
        a = b;
      }
    }
    if (left < 0 && right >= stretches) break;
    const double l = left >= 0 ? away(left) : 1e30, r = right < stretches ? away(right) : 1e30;
    if (std::min(l, r) >= bestDist) break;
    m = l <= r ? left-- : right++;
  }
  return best;
}

// Quarter-pixel steps along a search ray from s0 to s1, at most 160: a large
// target's edge is no sharper, and its cost stays bounded. False when the
// ray is too short, or leaves the image (its five lines are straight: they
// lie inside when their ends do). Inlined into each ray's set-up: as a
// call it cost more than its arithmetic.
[[gnu::always_inline]] inline bool DetectRaySteps(const DetectSampler& img, double cx, double cy, double ux, double uy,
                                                  double s0, double s1, double* h, int* count) {
  *h = std::max(0.25, (s1 - s0) / 160.0);
  *count = static_cast<int>((s1 - s0) / *h) + 1;
  if (*count < 5) return false;
  const double sLast = s0 + (*count - 1) * *h;
  for (double s : {s0, sLast})
    for (int j : {-2, 2})
      if (!img.Inside(cx + ux * s - uy * 0.5 * j, cy + uy * s + ux * 0.5 * j)) return false;
  return true;
}

// The samples of an edge pass's rays kept for later passes along the same
// rays of the same ellipse (with another operator or level): what the one
// before read, the next takes as it is (counted as read again). Per ray,
// where its samples lie, the stamp of the profile of the pass before (0:
// none) and that of this pass's.
struct DetectRaySamples {
  std::vector<double> samples;
  std::vector<uint64_t> stamps;
  std::vector<uint64_t> before, made;

  void Start(int rays) {
    const size_t n = static_cast<size_t>(rays) * DetectRayProfile::kMaxCount;
    if (samples.size() < n) {
      samples.resize(n);
      stamps.resize(n, 0);
    }
    before.assign(static_cast<size_t>(rays), 0);
    made.assign(static_cast<size_t>(rays), 0);
  }
  // The next pass takes what this one read.
  void Then() {
    before.swap(made);
    std::fill(made.begin(), made.end(), 0);
  }
};

// Where the edge crosses one search ray: distance from the centre along the
// unit direction (ux, uy), from samples between s0 and s1. `sign` is +1
// when the target is lighter than its background. NaN when no edge is seen.
// `keep`: the samples of ray `ray` are kept there, and those of the pass
// before taken from there.
double DetectRayEdge(const DetectSampler& img, double cx, double cy, double ux, double uy, double s0, double s1,
                     double sign, double inside, double outside, int op, double level = 0.5,
                     DetectRaySamples* keep = nullptr, int ray = 0) {
  double h;
  int count;
  if (!DetectRaySteps(img, cx, cy, ux, uy, s0, s1, &h, &count)) return std::nan("");
  double* store = nullptr;
  uint64_t *stamps = nullptr, *stamp = nullptr, borrow = 0;
  if (keep) {
    const size_t at = static_cast<size_t>(ray) * DetectRayProfile::kMaxCount;
    store = &keep->samples[at];
    stamps = &keep->stamps[at];
    borrow = keep->before[static_cast<size_t>(ray)];
    stamp = &keep->made[static_cast<size_t>(ray)];
  }
  DetectRayProfile profile(img, cx, cy, ux, uy, s0, h, count, sign, store, stamps, stamp, 0, borrow);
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
  profile.Read(0, count - 1);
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

// Least-squares ellipse through the points (relative to an origin near them,
// so single-precision fitting loses nothing). `distances`: each point's
// signed distance from it (DetectEllipseDistance), when the fit is ok.
DetectFit DetectFitEllipse(const std::vector<cv::Point2d>& pts, double ox, double oy,
                           std::vector<double>* distances = nullptr) {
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
  thread_local std::vector<double> own;
  std::vector<double>& d = distances ? *distances : own;
  DetectEllipseDistances(f.e, pts, &d);
  double sum = 0;
  for (const double v : d) sum += v * v;
  f.deviation = std::sqrt(sum / static_cast<double>(pts.size()));
  f.ok = true;
  return f;
}

// The level of the inner flank taken for the edge under heavy blur.
constexpr double kDetectFlankLevel = 0.75;

// The rise past which a steep candidate's edge is no dot's own (see
// DetectOwnDeviation): a steep dot's own edge rises 2.1 to 2.2 px under
// blur 1.6 px (its pointed ends, worn by the blur, wider than its sides).
constexpr double kDetectBlobRise = 2.5;

} // namespace

double DetectRiseWidth(const DetectSampler& img, const DetectEllipse& e, double sign, double inside, double outside) {
  std::vector<double> rises;
  rises.reserve(8);
  for (int k = 0; k < 8; ++k) {
    const double t = 2 * kDetectPi * (k + 0.5) / 8;
    double x, y;
    e.Point(1.0, t, &x, &y);
    const double dx = x - e.cx, dy = y - e.cy, r0 = DetectLength(dx, dy);
    if (r0 <= 0) continue;
    const double ux = dx / r0, uy = dy / r0, end = r0 + std::max(0.5 * r0, 2.0);
    // The inner flank's crossings at 0.9 and 0.55 of the contrast, as
    // DetectRayEdge finds each, on one ray's samples: the second reads
    // only what the first did not.
    double h;
    int count;
    if (!DetectRaySteps(img, e.cx, e.cy, ux, uy, 0.0, end, &h, &count)) continue;
    thread_local std::vector<double> store(DetectRayProfile::kMaxCount);
    thread_local std::vector<uint64_t> stamps(DetectRayProfile::kMaxCount, 0);
    uint64_t topStamp = 0;
    const double hi = sign * inside, lo = sign * outside, near = 0.5 * end / h;
    DetectRayProfile top(img, e.cx, e.cy, ux, uy, 0.0, h, count, sign, store.data(), stamps.data(), &topStamp);
    const double topAt = top.Position(DetectFallingCrossing(top, lo + 0.9 * (hi - lo), 0, count - 1, near));
    DetectRayProfile foot(img, e.cx, e.cy, ux, uy, 0.0, h, count, sign, store.data(), stamps.data(), nullptr, 0,
                          topStamp);
    const double footAt = foot.Position(DetectFallingCrossing(foot, lo + 0.55 * (hi - lo), 0, count - 1, near));
    // A ray meets a steeply seen outline obliquely.
    const double ca = std::cos(t), sa = std::sin(t);
    const double across = e.a * e.b / (DetectLength(e.b * ca, e.a * sa) * DetectLength(e.a * ca, e.b * sa));
    if (std::isfinite(topAt) && std::isfinite(footAt) && footAt > topAt) rises.push_back((footAt - topAt) * across);
  }
  return rises.size() >= 6 ? DetectMedian(rises) : std::nan("");
}

namespace {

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
    uint64_t* stamps; // of the profile that read each sample
    uint64_t stamp;
  };
  constexpr int kMaxSamples = DetectRayProfile::kMaxCount;
  thread_local std::vector<double> store;
  thread_local std::vector<uint64_t> stamps;
  thread_local std::vector<Ray> seen;
  // Grown only: the first pass's fewer rays must not shrink it.
  if (store.size() < static_cast<size_t>(rays) * kMaxSamples) {
    store.resize(static_cast<size_t>(rays) * kMaxSamples);
    stamps.resize(static_cast<size_t>(rays) * kMaxSamples, 0);
  }
  seen.clear();
  // Each ray's samples follow the last one's: the pass touches few cache
  // lines of the buffers, and the same ones candidate after candidate.
  size_t used = 0;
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
    Ray r{ct, st, dx / r0, dy / r0, 0, 0, 0, 0, 0, &store[used], &stamps[used], 0};
    const double reach = std::max(0.5 * r0, 2.0);
    r.s0 = std::max(0.0, r0 - reach);
    if (!DetectRaySteps(img, e.cx, e.cy, r.ux, r.uy, r.s0, r0 + reach, &r.h, &r.count)) continue;
    DetectRayProfile p(img, e.cx, e.cy, r.ux, r.uy, r.s0, r.h, r.count, sign, r.samples, r.stamps, &r.stamp);
    r.at = DetectFallingCrossing(p, mid, 0, r.count - 1, 0.5 * (r0 + reach - r.s0) / r.h);
    if (!std::isfinite(r.at)) continue;
    double inner[3];
    const double at[3] = {r.at - 1.5 / r.h, r.at - 2.0 / r.h, r.at - 2.5 / r.h};
    p.Between3(at, inner);
    for (const double v : inner) r.level += v / 3;
    used += static_cast<size_t>(r.count);
    seen.push_back(r);
  }
  // The levels' slope across the dot: level = a + b cos t + c sin t.
  double slopeB = 0, slopeC = 0;
  const size_t n = seen.size();
  if (n >= 8) {
    // The normal equations' sums, element by element (the same sums as
    // the matrix products give, without their temporaries).
    double sums[6] = {0, 0, 0, 0, 0, 0}, rhs[3] = {0, 0, 0};
    for (const Ray& r : seen) {
      sums[0] += 1.0;
      sums[1] += r.ct;
      sums[2] += r.st;
      sums[3] += r.ct * r.ct;
      sums[4] += r.ct * r.st;
      sums[5] += r.st * r.st;
      rhs[0] += r.level;
      rhs[1] += r.ct * r.level;
      rhs[2] += r.st * r.level;
    }
    const cv::Matx33d m(sums[0], sums[1], sums[2], sums[1], sums[3], sums[4], sums[2], sums[4], sums[5]);
    const cv::Vec3d v(rhs[0], rhs[1], rhs[2]);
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
      DetectRayProfile p(img, e.cx, e.cy, r.ux, r.uy, r.s0, r.h, r.count, sign, r.samples, r.stamps, nullptr, r.stamp);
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
                         double level, std::vector<cv::Point2d>* kept = nullptr,
                         DetectRaySamples* keep = nullptr) {
  std::vector<cv::Point2d> pts;
  pts.reserve(static_cast<size_t>(std::max(rays, 0))); // a point a ray at most: allocated once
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
                                   outside, op, level, keep, k);
    if (std::isfinite(s)) pts.emplace_back(e.cx + ux * s, e.cy + uy * s);
  }
  if (static_cast<int>(pts.size()) < std::max(6, looked * 3 / 4)) return DetectFit();
  // Each fit's distances of the points, which the fit measured anyway.
  thread_local std::vector<double> distances;
  DetectFit fit = DetectFitEllipse(pts, e.cx, e.cy, &distances);
  // The points beyond three times the deviation (and 0.3 px, and three
  // times the deviation allowed) leave together, the worst first, up to an
  // eighth of the rays in all; the ellipse through the others is fitted
  // again, until none lies beyond. An outline of many stray points (a
  // letter, a scratch) costs a few fits, not one for each point.
  thread_local std::vector<std::pair<double, size_t>> strays;
  for (int drop = 0; fit.ok && drop < rays / 8 && static_cast<int>(pts.size()) > 6;) {
    const double limit = std::max({3.0 * fit.deviation, 0.3, 3.0 * st.maxDeviation});
    strays.clear();
    for (size_t i = 0; i < pts.size(); ++i)
      if (std::fabs(distances[i]) > limit) strays.emplace_back(std::fabs(distances[i]), i);
    if (strays.empty()) break;
    const size_t room = static_cast<size_t>(std::min(rays / 8 - drop, static_cast<int>(pts.size()) - 6));
    if (strays.size() > room) {
      // The farthest; of equal distances the first, as one at a time took them.
      const auto farther = [](const std::pair<double, size_t>& a, const std::pair<double, size_t>& b) {
        return a.first > b.first || (a.first == b.first && a.second < b.second);
      };
      std::partial_sort(strays.begin(), strays.begin() + static_cast<std::ptrdiff_t>(room), strays.end(), farther);
      strays.resize(room);
    }
    // Erased from the last, so that the indices of the others hold.
    std::sort(strays.begin(), strays.end(),
              [](const std::pair<double, size_t>& a, const std::pair<double, size_t>& b) { return a.second > b.second; });
    for (const auto& s : strays) pts.erase(pts.begin() + static_cast<std::ptrdiff_t>(s.second));
    drop += static_cast<int>(strays.size());
    fit = DetectFitEllipse(pts, e.cx, e.cy, &distances);
  }
  fit.cx = fit.e.cx;
  fit.cy = fit.e.cy;
  if (kept) kept->swap(pts);
  return fit;
}

} // namespace

namespace {

// The deviation of a first pass's outline past which the candidate is
// refused without a second pass: kDetectRoughFactor times the deviation
// that a steep dot's second look may still bring within the limit (three
// times the limit, 0.3 px at least). A dot's first pass lies about as close
// to its ellipse as its second does (within 0.31 px on the benchmark's
// pictures, where the limit keeps those within 0.1 px); the letters,
// scratches and labels of a picture of clutter lie 0.3 to 3 px off, and
// the few whose second pass came within 0.3 px were refused all the same.
constexpr double kDetectRoughFactor = 2.5;
double DetectRoughFloor(const DetectSettings& st) { return std::max(3.0 * st.maxDeviation, 0.3); }

DetectFit DetectRefineOnce(const DetectSampler& img, DetectEllipse e, double sign, const DetectSettings& st,
                           double* inside, double* outside, const std::vector<DetectEllipse>& touching,
                           bool heavyBlur) {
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
    // An outline this far from an ellipse along the first rays is no dot's
    // (a letter, a scratch, a label): the first pass's ellipse is its
    // outline, rejected as it stands. The second pass (four times the rays
    // of the template's settings) would refine what no limit keeps.
    if (pass == 0 && !heavyBlur && touching.empty() && fit.deviation > kDetectRoughFactor * DetectRoughFloor(st))
      return fit;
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

// Refinements made ahead (DetectRefineAhead), in their order, on one
// sampler: what a refinement gives depends on these inputs alone.
struct DetectRefineKept {
  double cx, cy, a, b, angle, sign;
  int edgeOperator, rays;
  double maxDeviation;
  DetectFit fit;
  double inside, outside;
  long long samples; // read by the refinement
};

struct DetectRefineMemo {
  unsigned long long sampler = 0;
  std::vector<DetectRefineKept> kept;
  size_t next = 0; // the next one asked for again
};

DetectRefineMemo& DetectRefineMemory(const DetectSampler& img) {
  thread_local DetectRefineMemo memo;
  if (memo.sampler != img.Serial()) {
    memo.sampler = img.Serial();
    memo.kept.clear();
    memo.next = 0;
  }
  return memo;
}

bool DetectRefineSame(const DetectRefineKept& k, const DetectEllipse& e, double sign, const DetectSettings& st) {
  return k.cx == e.cx && k.cy == e.cy && k.a == e.a && k.b == e.b && k.angle == e.angle && k.sign == sign &&
         k.edgeOperator == st.edgeOperator && k.rays == st.rays && k.maxDeviation == st.maxDeviation;
}

} // namespace

DetectFit DetectRefineAhead(const DetectSampler& img, const DetectEllipse& e, double sign, const DetectSettings& st,
                            double* inside, double* outside) {
  const long long before = img.Samples();
  const DetectFit fit = DetectRefineOnce(img, e, sign, st, inside, outside, {}, false);
  DetectRefineMemo& memo = DetectRefineMemory(img);
  memo.kept.push_back(DetectRefineKept{e.cx, e.cy, e.a, e.b, e.angle, sign, st.edgeOperator, st.rays,
                                       st.maxDeviation, fit, *inside, *outside, img.Samples() - before});
  return fit;
}

DetectFit DetectRefine(const DetectSampler& img, DetectEllipse e, double sign, const DetectSettings& st,
                       double* inside, double* outside, const std::vector<DetectEllipse>& touching,
                       bool heavyBlur) {
  if (touching.empty() && !heavyBlur) {
    DetectRefineMemo& memo = DetectRefineMemory(img);
    if (memo.next < memo.kept.size() && DetectRefineSame(memo.kept[memo.next], e, sign, st)) {
      const DetectRefineKept& k = memo.kept[memo.next++];
      img.Count(k.samples);
      *inside = k.inside;
      *outside = k.outside;
      return k.fit;
    }
  }
  return DetectRefineOnce(img, e, sign, st, inside, outside, touching, heavyBlur);
}

namespace {

// A dot whose minor semi-axis is narrower than this (pixels) is seen so
// steeply that a ring's blurred light reaches over the squeezed gap onto
// the outer tail of the dot's edge where the segments are filled, and would
// pull the centre towards them; the inner flank (at kDetectNarrowFlankLevel
// of the contrast) lies clear of it.
constexpr double kDetectNarrowMinor = 4.0;
constexpr double kDetectNarrowFlankLevel = 0.6;

// What DetectOwnDeviation last measured along a dot's inner flank: its
// levels and the flank's samples. DetectNarrowCentre of that outline looks
// along the same rays with the same levels and takes them (the samples
// counted as read again), so that what the search spends stays what it was.
struct DetectFlankKept {
  unsigned long long sampler = 0; // 0: nothing kept
  DetectEllipse e;
  double sign = 0;
  int rays = 0;
  std::vector<DetectEllipse> touching;
  double inside = 0, outside = 0;
  long long levelSamples = 0; // read by DetectLevels
  DetectRaySamples samples;

  bool Holds(const DetectSampler& img, const DetectEllipse& o, double s, int r,
             const std::vector<DetectEllipse>& t) const {
    if (sampler == 0 || sampler != img.Serial() || !DetectFlankSame(e, o) || sign != s || rays != r ||
        touching.size() != t.size())
      return false;
    for (size_t i = 0; i < t.size(); ++i)
      if (!DetectFlankSame(touching[i], t[i])) return false;
    return true;
  }
  static bool DetectFlankSame(const DetectEllipse& x, const DetectEllipse& y) {
    return x.cx == y.cx && x.cy == y.cy && x.a == y.a && x.b == y.b && x.angle == y.angle;
  }
};

DetectFlankKept& DetectFlankMemory() {
  thread_local DetectFlankKept kept;
  return kept;
}

} // namespace

void DetectNarrowCentre(const DetectSampler& img, double sign, const DetectSettings& st,
                        const std::vector<DetectEllipse>& touching, bool heavyBlur, DetectFit* fit) {
  const DetectEllipse& e = fit->e;
  if (heavyBlur || !(e.b < kDetectNarrowMinor)) return;
  const int rays = std::clamp(st.rays, 6, 256);
  DetectFlankKept& kept = DetectFlankMemory();
  DetectRaySamples* keep = nullptr;
  double inside, outside;
  if (kept.Holds(img, e, sign, rays, touching)) {
    inside = kept.inside;
    outside = kept.outside;
    img.Count(kept.levelSamples);
    kept.samples.Then();
    keep = &kept.samples;
    kept.sampler = 0; // taken once
  } else if (!DetectLevels(img, e, &inside, &outside)) {
    return;
  }
  if (sign * (inside - outside) <= 0) return;
  const DetectFit flank = DetectEdgePass(img, e, sign, st, inside, outside, touching, rays, kDetectInnerFlank,
                                         kDetectNarrowFlankLevel, nullptr, keep);
  if (!flank.ok || std::hypot(flank.cx - e.cx, flank.cy - e.cy) > 0.25) return;
  fit->cx = flank.cx;
  fit->cy = flank.cy;
}

namespace {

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

} // namespace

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
  const long long beforeLevels = img.Samples();
  if (!DetectLevels(img, e, &inside, &outside) || sign * (inside - outside) <= 0) return fit.deviation;
  const long long levelSamples = img.Samples() - beforeLevels;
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
  // The gradient operators look along the inner flank's rays: the flank
  // reads only what the outline did not. (The sub-pixel operator places
  // its rays by arithmetic of its own.) The flank's samples and the levels
  // stay for DetectNarrowCentre of this outline.
  DetectFlankKept& kept = DetectFlankMemory();
  kept.sampler = 0;
  kept.samples.Start(rays);
  const DetectFit outline = DetectEdgePass(img, e, sign, st, inside, outside, touching, rays, st.edgeOperator,
                                           kDetectFlankLevel, &pts, st.edgeOperator != 2 ? &kept.samples : nullptr);
  if (outline.ok) best = std::min(best, DetectBlurCorrectedDeviation(pts, outline.e, sigma));
  kept.samples.Then();
  const DetectFit flank = DetectEdgePass(img, e, sign, st, inside, outside, touching, rays, kDetectInnerFlank,
                                         kDetectFlankLevel, &pts, &kept.samples);
  kept.sampler = img.Serial();
  kept.e = e;
  kept.sign = sign;
  kept.rays = rays;
  kept.touching = touching;
  kept.inside = inside;
  kept.outside = outside;
  kept.levelSamples = levelSamples;
  if (flank.ok && std::hypot(flank.cx - e.cx, flank.cy - e.cy) <= 0.25)
    best = std::min({best, flank.deviation, DetectBlurCorrectedDeviation(pts, flank.e, sigma)});
  return best;
}

} // namespace detect
} // namespace zeph
