// The ring's shape around a dot: its inner and outer edge measured along
// rays from the dot's centre, where they are seen, and fitted as harmonics.
#include "detect/ZephDetectRingsInternal.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "detect/ZephCodeTables.h"
#include "detect/ZephDetectRings.h"
#include "detect/ZephDetectSampling.h"

namespace zeph {
namespace detect {

DetectRingShape DetectDefaultRing(int bits) {
  DetectRingShape r;
  codes::RingRadii(bits, &r.in[0], &r.out[0]);
  return r;
}

const std::vector<DetectRingTurn>& DetectRingTurns(int rays, double phase) {
  // A map: what it handed out stays in place as it grows.
  thread_local std::map<std::pair<int, double>, std::vector<DetectRingTurn>> cache;
  std::vector<DetectRingTurn>& turns = cache[{rays, phase}];
  if (turns.empty())
    for (int j = 0; j < rays; ++j) {
      const double t = -2 * kDetectPi * (j + phase) / rays;
      turns.push_back(DetectRingTurn{t, std::cos(t), std::sin(t), std::cos(2 * t), std::sin(2 * t)});
    }
  return turns;
}

void DetectHarmonicsNormal(const std::vector<DetectRingTurn>& turns, const std::vector<int>& t, double* n) {
  std::fill(n, n + 25, 0.0);
  for (int k : t) {
    const DetectRingTurn& u = turns[static_cast<size_t>(k)];
    const double row[5] = {1, u.ct, u.st, u.c2t, u.s2t};
    for (int i = 0; i < 5; ++i)
      for (int j = i; j < 5; ++j) n[5 * i + j] += row[i] * row[j];
  }
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < i; ++j) n[5 * i + j] = n[5 * j + i];
}

namespace {

cv::Matx<double, 5, 5> DetectHarmonicsNormalMatx(const std::vector<DetectRingTurn>& turns, const std::vector<int>& t) {
  cv::Matx<double, 5, 5> n;
  DetectHarmonicsNormal(turns, t, n.val);
  return n;
}

// Least squares of the five coefficients to values on the rays `rays` (of
// `turns`), the harmonics drawn gently towards zero so that a ring with few
// filled segments (edges seen on one side only) keeps a sensible shape
// elsewhere; one pass of outliers (a neighbour's ink, a scratch) out. False
// when the fit fails. `normal` is DetectHarmonicsNormal of `rays` (the
// fits of both edges share it: they are fitted on the same rays).
bool DetectFitHarmonics(const std::vector<DetectRingTurn>& turns, const std::vector<int>& rays,
                        const cv::Matx<double, 5, 5>& normal, const std::vector<double>& values, double* c) {
  // The thread's buffers: a ring's fits allocate nothing.
  thread_local std::vector<int> t, t2;
  thread_local std::vector<double> vs, v2, res, sorted;
  t = rays;
  vs = values;
  for (int pass = 0; pass < 2; ++pass) {
    if (t.size() < 6) return false;
    cv::Matx<double, 5, 5> n = pass == 0 ? normal : DetectHarmonicsNormalMatx(turns, t);
    cv::Matx<double, 5, 1> b = cv::Matx<double, 5, 1>::zeros();
    for (size_t k = 0; k < t.size(); ++k) {
      const DetectRingTurn& u = turns[static_cast<size_t>(t[k])];
      const double row[5] = {1, u.ct, u.st, u.c2t, u.s2t};
      for (int i = 0; i < 5; ++i) b(i) += row[i] * vs[k];
    }
    for (int i = 1; i < 5; ++i) n(i, i) += 3.0;
    cv::Matx<double, 5, 1> x;
    if (!cv::solve(n, b, x, cv::DECOMP_CHOLESKY)) return false;
    for (int i = 0; i < 5; ++i) c[i] = x(i);
    if (pass == 1) break;
    res.resize(t.size());
    for (size_t k = 0; k < t.size(); ++k) {
      const DetectRingTurn& u = turns[static_cast<size_t>(t[k])];
      res[k] = std::fabs(vs[k] - DetectRingShape::EvalCS(c, u.ct, u.st));
    }
    sorted = res;
    const double limit = 3.0 * DetectMedian(sorted) + 0.03;
    t2.clear();
    v2.clear();
    for (size_t k = 0; k < t.size(); ++k)
      if (res[k] <= limit) { t2.push_back(t[k]); v2.push_back(vs[k]); }
    if (t2.size() == t.size()) break;
    t.swap(t2);
    vs.swap(v2);
  }
  return true;
}

// Drops the rays whose ink begins beyond the median outer edge of all rays.
void DetectDropInkBeyondRing(std::vector<int>* rays, std::vector<double>* ins, std::vector<double>* outs) {
  if (rays->empty()) return;
  thread_local std::vector<double> sorted;
  sorted = *outs;
  const double ringEnd = DetectMedian(sorted);
  size_t kept = 0;
  for (size_t k = 0; k < rays->size(); ++k) {
    if ((*ins)[k] >= ringEnd) continue;
    (*rays)[kept] = (*rays)[k];
    (*ins)[kept] = (*ins)[k];
    (*outs)[kept] = (*outs)[k];
    ++kept;
  }
  rays->resize(kept);
  ins->resize(kept);
  outs->resize(kept);
}

#if defined(ZEPH_DETECT_LANES4)
ZEPH_DETECT_AVX2 uint32_t DetectRingInkQuads(__m256d v0, __m256d v1, double sign, double thr, double* ink) {
  static_assert(kDetectWalkBlock == 8, "two registers of four");
  const __m256d s = _mm256_set1_pd(sign), t = _mm256_set1_pd(thr), zero = _mm256_setzero_pd();
  const __m256d low = _mm256_mul_pd(s, _mm256_sub_pd(v0, t));
  const __m256d high = _mm256_mul_pd(s, _mm256_sub_pd(v1, t));
  _mm256_storeu_pd(ink, low);
  _mm256_storeu_pd(ink + 4, high);
  return static_cast<uint32_t>(_mm256_movemask_pd(_mm256_cmp_pd(low, zero, _CMP_GT_OQ))) |
         static_cast<uint32_t>(_mm256_movemask_pd(_mm256_cmp_pd(high, zero, _CMP_GT_OQ))) << 4;
}

ZEPH_DETECT_AVX2 uint32_t DetectRingInkLanes(const double* v, double sign, double thr, double* ink) {
  return DetectRingInkQuads(_mm256_loadu_pd(v), _mm256_loadu_pd(v + 4), sign, thr, ink);
}

// A ray's walk (every point of its `count` steps `f` inside the image and
// off its last row and column) a block at a time in the lanes, the ray's
// constants held across its blocks: each block's samples and ink as
// DetectRingInkAlong takes them. How many samples the walk took.
ZEPH_DETECT_AVX2 long long DetectRingWalkLanes(const DetectSampler& img, const DetectEllipse& e, double ox, double oy,
                                               const double* f, size_t count, double sign, double thr,
                                               DetectRingRayWalk* walk) {
  long long used = 0;
  for (size_t i = 0; i < count; i += kDetectWalkBlock) {
    double ink[kDetectWalkBlock];
    __m256d low, high;
    img.AtAlongQuads(e.cx, e.cy, ox, oy, f + i, &low, &high);
    const uint32_t above = DetectRingInkQuads(low, high, sign, thr, ink);
    const int n = static_cast<int>(std::min(kDetectWalkBlock, count - i));
    used += walk->TakeBlock(ink, n, above & ((1u << n) - 1u));
    if (walk->stopped || walk->fall) break;
  }
  return used;
}

// A block's samples along a ray and their ink in one pass of the lanes:
// the samples stay in registers.
ZEPH_DETECT_AVX2 uint32_t DetectRingInkAlongLanes(const DetectSampler& img, const DetectEllipse& e, double ox,
                                                  double oy, const double* f, double sign, double thr, double* ink) {
  __m256d low, high;
  img.AtAlongQuads(e.cx, e.cy, ox, oy, f, &low, &high);
  return DetectRingInkQuads(low, high, sign, thr, ink);
}
#endif

// DetectRingWalkLanes a block at a time through DetectRingInkAlong.
long long DetectRingWalkBlocks(const DetectSampler& img, const DetectEllipse& e, double ox, double oy, const double* f,
                               size_t count, double sign, double thr, DetectRingRayWalk* walk) {
  long long used = 0;
  for (size_t i = 0; i < count; i += kDetectWalkBlock) {
    double ink[kDetectWalkBlock];
    const uint32_t above = DetectRingInkAlong(img, e, ox, oy, f + i, sign, thr, ink);
    const int n = static_cast<int>(std::min(kDetectWalkBlock, count - i));
    used += walk->TakeBlock(ink, n, above & ((1u << n) - 1u));
    if (walk->stopped || walk->fall) break;
  }
  return used;
}

} // namespace

uint32_t DetectRingInkAlong(const DetectSampler& img, const DetectEllipse& e, double ox, double oy, const double* f,
                            double sign, double thr, double* ink) {
#if defined(ZEPH_DETECT_LANES4)
  if (img.Lanes4()) return DetectRingInkAlongLanes(img, e, ox, oy, f, sign, thr, ink);
#endif
  double v[kDetectWalkBlock];
  static_assert(kDetectWalkBlock == 8, "one call of AtAlong8 a block");
  img.AtAlong8(e.cx, e.cy, ox, oy, f, v);
  return DetectRingInk(v, sign, thr, ink);
}

uint32_t DetectRingInk(const double* v, double sign, double thr, double* ink) {
#if defined(ZEPH_DETECT_LANES4)
  static const bool lanes = __builtin_cpu_supports("avx2");
  if (lanes) return DetectRingInkLanes(v, sign, thr, ink);
#endif
  uint32_t above = 0;
  for (size_t k = 0; k < kDetectWalkBlock; ++k) {
    ink[k] = sign * (v[k] - thr);
    above |= static_cast<uint32_t>(ink[k] > 0) << k;
  }
  return above;
}

int DetectLongestMiss(const std::vector<int>& hit, int rays) {
  if (hit.empty()) return 2 * rays;
  // The run that wraps past the last ray holds those before the first and
  // after the last.
  int longest = hit.front() + rays - hit.back() - 1;
  for (size_t k = 1; k < hit.size(); ++k) longest = std::max(longest, hit[k] - hit[k - 1] - 1);
  return longest;
}

DetectRingShape DetectMeasureRing(const DetectSampler& img, const DetectEllipse& e, int bits, double sign, double thr,
                                  bool lanesIfThere) {
  (void)lanesIfThere; // without the lanes, every walk takes the blocks' one path
  DetectRingShape def = DetectDefaultRing(bits);
  const double start = 1.25, end = def.out[0] * 1.5 + 0.1;
  // Half a pixel apart: the rise and fall are interpolated between samples.
  const double step = std::clamp(0.5 / e.a, 0.01, 0.08);
  const int rays = 6 * bits;
  const std::vector<DetectRingTurn>& turns = DetectRingTurns(rays);
  // Every ray's steps outward, f accumulated from `start` as a walk adds
  // them (the same doubles on every ray), padded to whole blocks with the
  // last (those past the end repeat it, read but never taken).
  // They hang on the step and the end alone: kept while those stay.
  thread_local std::vector<double> fs;
  thread_local size_t count = 0;
  thread_local double fsStep = 0, fsEnd = 0;
  if (fs.empty() || step != fsStep || end != fsEnd) {
    fs.clear();
    for (double f = start; f <= end; f += step) fs.push_back(f);
    count = fs.size();
    fs.resize((count + kDetectWalkBlock - 1) / kDetectWalkBlock * kDetectWalkBlock, count ? fs.back() : start);
    fsStep = step;
    fsEnd = end;
  }
  // The thread's buffers: a ring's measure allocates nothing.
  thread_local std::vector<int> hit;
  thread_local std::vector<double> ins, outs;
  hit.clear();
  ins.clear();
  outs.clear();
  for (int j = 0; j < rays; ++j) {
    const DetectRingTurn& u = turns[static_cast<size_t>(j)];
    // Samples outward until the ink's fall.
    DetectRingRayWalk walk;
    double ox, oy;
    e.OffsetCS(u.ct, u.st, &ox, &oy);
    // Every point lies between those at `start` and `end` (x and y move
    // monotonically with f), so where both are inside the image away from
    // its last row and column, all are: a block of samples at a time (the
    // last ones past the end repeat the last before it), each counted once
    // it is used.
    if (img.PairInside(e.cx + start * ox, e.cy + start * oy) && img.PairInside(e.cx + end * ox, e.cy + end * oy)) {
#if defined(ZEPH_DETECT_LANES4)
      if (lanesIfThere && img.Lanes4())
        img.Count(DetectRingWalkLanes(img, e, ox, oy, fs.data(), count, sign, thr, &walk));
      else
#endif
        img.Count(DetectRingWalkBlocks(img, e, ox, oy, fs.data(), count, sign, thr, &walk));
    } else {
      for (size_t i = 0; i < count; ++i) {
        double v;
        if (!img.At(e.cx + fs[i] * ox, e.cy + fs[i] * oy, &v) || walk.Take(sign * (v - thr))) break;
      }
    }
    if (!walk.fall || walk.stopped) continue;
    const double fi = start + step * (walk.rise - 1 + walk.beforeRise / (walk.beforeRise - walk.atRise));
    const double fo = start + step * (walk.fall - 1 + walk.beforeFall / (walk.beforeFall - walk.atFall));
    if (fo - fi < 2 * step) continue;
    hit.push_back(j);
    ins.push_back(fi);
    outs.push_back(fo);
  }
  // Ink that begins beyond where the ring ends on most rays is no ring: the
  // number or name printed beside the target, a neighbour. Left in, it
  // tilts the fitted edges towards it as if the ring lay off its dot.
  DetectDropInkBeyondRing(&hit, &ins, &outs);
  // A code word has no run of empty segments as long as half the ring, so
  // its ink lies all around; ink on one side only is a neighbour's.
  if (DetectLongestMiss(hit, rays) > rays / 2 + 3) return def;
  DetectRingShape r;
  if (hit.size() < 6) return def; // too few for either fit
  const cv::Matx<double, 5, 5> normal = DetectHarmonicsNormalMatx(turns, hit);
  if (!DetectFitHarmonics(turns, hit, normal, ins, r.in) || !DetectFitHarmonics(turns, hit, normal, outs, r.out))
    return def;
  // A ring lies clear of the dot, and is a ring, not a sliver or a plate.
  const double width = r.out[0] - r.in[0];
  if (r.in[0] < 1.5 || r.out[0] > end || width < 0.15 * r.in[0] || width > r.in[0]) return def;
  r.measured = true;
  return r;
}

} // namespace detect
} // namespace zeph
