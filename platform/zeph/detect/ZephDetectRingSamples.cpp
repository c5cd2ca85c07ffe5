// The ring's samples: where they lie under a stretch (the stretched turns,
// the middle points and the rays across the ring), their reading, in lanes
// where the whole ring lies inside the image, and what the reader takes of
// them: the segments' phase scores and the order statistics of their levels.
#include "detect/ZephDetectRingsInternal.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <utility>
#include <vector>

#include "detect/ZephDetectRings.h"
#include "detect/ZephDetectSampling.h"

namespace zeph {
namespace detect {

// The middles of the segments (`per` samples each, from `phase` on) of the
// ring's samples `v` against `level`, in `seg`, and how clearly they are on
// or off: the sum of their distances from the level.
double DetectPhaseScore(const std::vector<double>& v, int bits, int per, int phase, double level,
                        std::vector<double>* seg) {
  const int m = bits * per;
  double score = 0;
  for (int k = 0; k < bits; ++k) {
    double sum = 0;
    // The middle's samples in order, wrapping once past the ring's end.
    int at = (k * per + phase + per / 4) % m;
    for (int i = per / 4; i < per * 3 / 4; ++i, at = at + 1 == m ? 0 : at + 1) sum += v[static_cast<size_t>(at)];
    (*seg)[static_cast<size_t>(k)] = sum / (per / 2) - level;
    score += std::fabs((*seg)[static_cast<size_t>(k)]);
  }
  return score;
}

namespace {

#if defined(ZEPH_DETECT_LANES4)
// DetectPhaseScores16's sums four phases to a register, each lane adding
// what the phase's own sum adds, in the same order.
ZEPH_DETECT_AVX2 void DetectPhaseScoresLanes(const double* wrapped, int bits, double level, double* scores) {
  constexpr int kPer = kDetectPhaseLanes, kGroups = kPer / 4;
  const __m256d halfSegment = _mm256_set1_pd(static_cast<double>(kPer / 2)), lv = _mm256_set1_pd(level);
  const __m256d signBit = _mm256_set1_pd(-0.0);
  __m256d score[kGroups];
  for (__m256d& x : score) x = _mm256_setzero_pd();
  for (int k = 0; k < bits; ++k) {
    const double* window = wrapped + k * kPer + kPer / 4;
    __m256d sum[kGroups];
    for (__m256d& x : sum) x = _mm256_setzero_pd();
    for (int i = 0; i < kPer / 2; ++i)
      for (int g = 0; g < kGroups; ++g) sum[g] = _mm256_add_pd(sum[g], _mm256_loadu_pd(window + i + 4 * g));
    for (int g = 0; g < kGroups; ++g)
      score[g] = _mm256_add_pd(score[g], _mm256_andnot_pd(signBit, _mm256_sub_pd(_mm256_div_pd(sum[g], halfSegment), lv)));
  }
  for (int g = 0; g < kGroups; ++g) _mm256_storeu_pd(scores + 4 * g, score[g]);
}
#endif

} // namespace

void DetectPhaseScores16(const std::vector<double>& v, int bits, double level, double* scores) {
  constexpr int kPer = kDetectPhaseLanes;
  const int m = bits * kPer;
  // The ring once and its first segment again: every phase's window of
  // every segment lies in one piece, the phases side by side.
  thread_local std::vector<double> wrapped;
  wrapped.resize(static_cast<size_t>(m + kPer));
  std::copy(v.begin(), v.begin() + m, wrapped.begin());
  std::copy(v.begin(), v.begin() + kPer, wrapped.begin() + m);
#if defined(ZEPH_DETECT_LANES4)
  static const bool lanes = __builtin_cpu_supports("avx2");
  if (lanes) return DetectPhaseScoresLanes(wrapped.data(), bits, level, scores);
#endif
  double score[kPer] = {};
  for (int k = 0; k < bits; ++k) {
    const double* window = wrapped.data() + k * kPer + kPer / 4;
    double sum[kPer] = {};
    for (int i = 0; i < kPer / 2; ++i)
      for (int phase = 0; phase < kPer; ++phase) sum[phase] += window[i + phase];
    for (int phase = 0; phase < kPer; ++phase) score[phase] += std::fabs(sum[phase] / (kPer / 2) - level);
  }
  std::copy(score, score + kPer, scores);
}

namespace {

// Writes each of the n values at `from` below `pivot` to `below`, each above
// it to `above` (every value is written to both and only the count of the
// side it belongs to moves on: no branch on the values); returns how many
// went below, `*higher` how many above. Both may be written up to three
// places past their last value.
size_t DetectSplitAround(const double* from, size_t n, double pivot, double* below, double* above, size_t* higher);

size_t DetectSplitAroundOneByOne(const double* from, size_t n, double pivot, double* below, double* above,
                                 size_t* higher) {
  size_t lower = 0, upper = 0;
  for (size_t i = 0; i < n; ++i) {
    const double t = from[i];
    below[lower] = t;
    above[upper] = t;
    lower += t < pivot;
    upper += pivot < t;
  }
  *higher = upper;
  return lower;
}

#if defined(ZEPH_DETECT_LANES4)
// The lanes of four values whose bits a mask sets, moved to the front in
// their order (each value two 32-bit halves).
struct DetectPackLanes {
  alignas(32) int32_t index[16][8];
  DetectPackLanes() {
    for (int mask = 0; mask < 16; ++mask) {
      int at = 0;
      for (int lane = 0; lane < 4; ++lane)
        if ((mask >> lane) & 1) {
          index[mask][at++] = 2 * lane;
          index[mask][at++] = 2 * lane + 1;
        }
      while (at < 8) index[mask][at++] = 0;
    }
  }
};

ZEPH_DETECT_AVX2 size_t DetectSplitAroundLanes(const double* from, size_t n, double pivot, double* below,
                                               double* above, size_t* higher) {
  static const DetectPackLanes pack;
  const __m256d p = _mm256_set1_pd(pivot);
  size_t lower = 0, upper = 0, i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256d t = _mm256_loadu_pd(from + i);
    const int less = _mm256_movemask_pd(_mm256_cmp_pd(t, p, _CMP_LT_OQ));
    const int more = _mm256_movemask_pd(_mm256_cmp_pd(p, t, _CMP_LT_OQ));
    const __m256i bits = _mm256_castpd_si256(t);
    const __m256i toBelow = _mm256_load_si256(reinterpret_cast<const __m256i*>(pack.index[less]));
    const __m256i toAbove = _mm256_load_si256(reinterpret_cast<const __m256i*>(pack.index[more]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(below + lower), _mm256_permutevar8x32_epi32(bits, toBelow));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(above + upper), _mm256_permutevar8x32_epi32(bits, toAbove));
    lower += static_cast<size_t>(__builtin_popcount(static_cast<unsigned>(less)));
    upper += static_cast<size_t>(__builtin_popcount(static_cast<unsigned>(more)));
  }
  size_t tailUpper;
  lower += DetectSplitAroundOneByOne(from + i, n - i, pivot, below + lower, above + upper, &tailUpper);
  *higher = upper + tailUpper;
  return lower;
}
#endif

size_t DetectSplitAround(const double* from, size_t n, double pivot, double* below, double* above, size_t* higher) {
#if defined(ZEPH_DETECT_LANES4)
  static const bool lanes = __builtin_cpu_supports("avx2");
  if (lanes) return DetectSplitAroundLanes(from, n, pivot, below, above, higher);
#endif
  return DetectSplitAroundOneByOne(from, n, pivot, below, above, higher);
}

double DetectMedianOfThree(double x, double y, double z) {
  return std::max(std::min(x, y), std::min(std::max(x, y), z));
}

// A ring's samples hold long runs of alike values (its filled and empty
// segments) that the middle of three values splits no nearer the sorted
// position sought than halfway: a pivot from an evenly spaced sample of
// the values, the sample's value a little beyond that position (on the
// side the nearer end lies), leaves about a fifth of them on that side.
constexpr size_t kDetectSampledPivotMin = 64;

constexpr size_t kDetectPivotSample = 15;

// The values of the evenly spaced sample, sorted.
void DetectPivotSample(const double* from, size_t n, double* t) {
  for (size_t i = 0; i < kDetectPivotSample; ++i) t[i] = from[i * (n - 1) / (kDetectPivotSample - 1)];
  std::sort(t, t + kDetectPivotSample);
}

// The sorted sample's value a little beyond position k of n.
double DetectPivotFromSample(const double* t, size_t n, size_t k) {
  const size_t q = k * kDetectPivotSample / n;
  return t[2 * k < n ? std::min(q + 1, kDetectPivotSample - 1) : (q >= 1 ? q - 1 : 0)];
}

double DetectSampledPivot(const double* from, size_t n, size_t k) {
  double t[kDetectPivotSample];
  DetectPivotSample(from, n, t);
  return DetectPivotFromSample(t, n, k);
}

} // namespace

namespace {

// DetectOrderStatistic's rounds from `from` (in buffers[fromAt], -1 for
// none of them) on.
double DetectOrderStatisticFrom(const double* from, int fromAt, size_t n, size_t k, double* const buffers[3]) {
  for (;;) {
    if (n <= 16) {
      double t[16];
      std::copy(from, from + n, t);
      std::sort(t, t + n);
      return t[k];
    }
    const double pivot = n >= kDetectSampledPivotMin ? DetectSampledPivot(from, n, k)
                                                   : DetectMedianOfThree(from[0], from[n / 2], from[n - 1]);
    const int belowAt = fromAt == 0 ? 1 : 0, aboveAt = fromAt == 0 || fromAt == 1 ? 2 : 1;
    size_t upper;
    const size_t lower = DetectSplitAround(from, n, pivot, buffers[belowAt], buffers[aboveAt], &upper);
    if (k < lower) {
      from = buffers[belowAt];
      fromAt = belowAt;
      n = lower;
    } else if (k < n - upper) {
      return pivot;
    } else {
      k -= n - upper;
      from = buffers[aboveAt];
      fromAt = aboveAt;
      n = upper;
    }
  }
}

// How many of a split's values lie below and above each of two pivots.
struct DetectSplitCounts {
  size_t belowLow = 0, aboveLow = 0, belowHigh = 0, aboveHigh = 0;
};

// Writes each of the n values at `from` below `low` to `below` and each
// above `high` to `above` in their order (as DetectSplitAround writes
// them, and up to three places past their last), and counts the values
// on either side of each pivot.
DetectSplitCounts DetectSplitOutsideOneByOne(const double* from, size_t n, double low, double high, double* below,
                                             double* above) {
  DetectSplitCounts c;
  for (size_t i = 0; i < n; ++i) {
    const double t = from[i];
    below[c.belowLow] = t;
    above[c.aboveHigh] = t;
    c.belowLow += t < low;
    c.aboveLow += low < t;
    c.belowHigh += t < high;
    c.aboveHigh += high < t;
  }
  return c;
}

#if defined(ZEPH_DETECT_LANES4)
ZEPH_DETECT_AVX2 DetectSplitCounts DetectSplitOutsideLanes(const double* from, size_t n, double low, double high,
                                                           double* below, double* above) {
  static const DetectPackLanes pack;
  const __m256d pl = _mm256_set1_pd(low), ph = _mm256_set1_pd(high);
  DetectSplitCounts c;
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256d t = _mm256_loadu_pd(from + i);
    const int lessLow = _mm256_movemask_pd(_mm256_cmp_pd(t, pl, _CMP_LT_OQ));
    const int moreLow = _mm256_movemask_pd(_mm256_cmp_pd(pl, t, _CMP_LT_OQ));
    const int lessHigh = _mm256_movemask_pd(_mm256_cmp_pd(t, ph, _CMP_LT_OQ));
    const int moreHigh = _mm256_movemask_pd(_mm256_cmp_pd(ph, t, _CMP_LT_OQ));
    const __m256i bits = _mm256_castpd_si256(t);
    const __m256i toBelow = _mm256_load_si256(reinterpret_cast<const __m256i*>(pack.index[lessLow]));
    const __m256i toAbove = _mm256_load_si256(reinterpret_cast<const __m256i*>(pack.index[moreHigh]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(below + c.belowLow), _mm256_permutevar8x32_epi32(bits, toBelow));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(above + c.aboveHigh), _mm256_permutevar8x32_epi32(bits, toAbove));
    c.belowLow += static_cast<size_t>(__builtin_popcount(static_cast<unsigned>(lessLow)));
    c.aboveLow += static_cast<size_t>(__builtin_popcount(static_cast<unsigned>(moreLow)));
    c.belowHigh += static_cast<size_t>(__builtin_popcount(static_cast<unsigned>(lessHigh)));
    c.aboveHigh += static_cast<size_t>(__builtin_popcount(static_cast<unsigned>(moreHigh)));
  }
  const DetectSplitCounts tail =
      DetectSplitOutsideOneByOne(from + i, n - i, low, high, below + c.belowLow, above + c.aboveHigh);
  c.belowLow += tail.belowLow;
  c.aboveLow += tail.aboveLow;
  c.belowHigh += tail.belowHigh;
  c.aboveHigh += tail.aboveHigh;
  return c;
}
#endif

DetectSplitCounts DetectSplitOutside(const double* from, size_t n, double low, double high, double* below,
                                     double* above, bool lanesIfThere) {
#if defined(ZEPH_DETECT_LANES4)
  static const bool lanes = __builtin_cpu_supports("avx2");
  if (lanes && lanesIfThere) return DetectSplitOutsideLanes(from, n, low, high, below, above);
#endif
  (void)lanesIfThere;
  return DetectSplitOutsideOneByOne(from, n, low, high, below, above);
}

} // namespace

double DetectOrderStatistic(const double* values, size_t n, size_t k, double* scratch) {
  // Three ways out of place: each round reads one buffer (or `values`) and
  // writes into the two it does not read. The order within each side is
  // of no account: the value at a sorted position is the same whatever the
  // path to it.
  const size_t room = n + 4;
  double* const buffers[3] = {scratch, scratch + room, scratch + 2 * room};
  return DetectOrderStatisticFrom(values, -1, n, k, buffers);
}

void DetectOrderStatisticPair(const double* values, size_t n, size_t kLow, size_t kHigh, double* low, double* high,
                              double* scratch, bool lanesIfThere) {
  const size_t room = n + 4;
  double* const lowBuffers[3] = {scratch, scratch + room, scratch + 2 * room};
  if (n < kDetectSampledPivotMin) {
    *low = DetectOrderStatisticFrom(values, -1, n, kLow, lowBuffers);
    *high = DetectOrderStatisticFrom(values, -1, n, kHigh, lowBuffers);
    return;
  }
  // Both first rounds at once: one sample gives both pivots, one pass both
  // splits (each round after reads only its own side, the fourth buffer
  // keeping the high one's).
  double t[kDetectPivotSample];
  DetectPivotSample(values, n, t);
  const double pLow = DetectPivotFromSample(t, n, kLow), pHigh = DetectPivotFromSample(t, n, kHigh);
  double* const highBuffers[3] = {scratch + 3 * room, scratch + room, scratch + 2 * room};
  const DetectSplitCounts c = DetectSplitOutside(values, n, pLow, pHigh, lowBuffers[0], highBuffers[0], lanesIfThere);
  // Where a position lies on the other side of its pivot (no ring's
  // samples put it there), its rounds from the start.
  if (kLow < c.belowLow) *low = DetectOrderStatisticFrom(lowBuffers[0], 0, c.belowLow, kLow, lowBuffers);
  else if (kLow < n - c.aboveLow) *low = pLow;
  else *low = DetectOrderStatisticFrom(values, -1, n, kLow, lowBuffers);
  if (kHigh >= n - c.aboveHigh)
    *high = DetectOrderStatisticFrom(highBuffers[0], 0, c.aboveHigh, kHigh - (n - c.aboveHigh), highBuffers);
  else if (kHigh >= c.belowHigh) *high = pHigh;
  else *high = DetectOrderStatisticFrom(values, -1, n, kHigh, lowBuffers);
}

double DetectRingAngle(double cosTheta, double sinTheta, double k, double* ct, double* st) {
  const double c = k * cosTheta, r2 = c * c + sinTheta * sinTheta, r = std::sqrt(r2);
  *ct = c / r;
  *st = sinTheta / r;
  return k / r2;
}

// The stretches DetectRingStretch tries have their turns kept.
const std::vector<DetectStretchedTurn>& DetectStretchedTurns(int m, double k) {
  thread_local std::map<std::pair<int, double>, std::vector<DetectStretchedTurn>> tried;
  thread_local std::vector<DetectStretchedTurn> once;
  const bool keep = std::find(std::begin(kDetectRingStretches), std::end(kDetectRingStretches), k) !=
                    std::end(kDetectRingStretches);
  std::vector<DetectStretchedTurn>& turns = keep ? tried[{m, k}] : once;
  if (keep && !turns.empty()) return turns;
  turns.clear();
  for (const DetectRingTurn& u : DetectRingTurns(m)) {
    DetectStretchedTurn s;
    s.turn = DetectRingAngle(u.ct, u.st, k, &s.ct, &s.st);
    s.c2t = s.ct * s.ct - s.st * s.st;
    s.s2t = 2 * s.st * s.ct;
    turns.push_back(s);
  }
  return turns;
}

namespace {

// Four stretched turns side by side, each field's four in one row: the
// lanes load a field of four turns at once.
struct DetectTurnQuad {
  double ct[4], st[4], c2t[4], s2t[4], turn[4];
};

void DetectTurnQuadsOf(const std::vector<DetectStretchedTurn>& turns, std::vector<DetectTurnQuad>* quads) {
  quads->resize(turns.size() / 4);
  for (size_t q = 0; q < quads->size(); ++q)
    for (size_t l = 0; l < 4; ++l) {
      const DetectStretchedTurn& u = turns[4 * q + l];
      DetectTurnQuad& d = (*quads)[q];
      d.ct[l] = u.ct;
      d.st[l] = u.st;
      d.c2t[l] = u.c2t;
      d.s2t[l] = u.s2t;
      d.turn[l] = u.turn;
    }
}

// The whole quadruples of `turns`: those of the stretches DetectStretchedTurns
// keeps are kept with them (their turns stay where they are and as they
// are), any others laid out anew.
const std::vector<DetectTurnQuad>& DetectTurnQuadsFor(const std::vector<DetectStretchedTurn>& turns) {
  thread_local std::vector<std::pair<const std::vector<DetectStretchedTurn>*, std::vector<DetectTurnQuad>>> kept;
  thread_local std::vector<DetectTurnQuad> once;
  for (const auto& k : kept)
    if (k.first == &turns) return k.second;
  bool keep = false;
  for (double k : kDetectRingStretches)
    keep = keep || &DetectStretchedTurns(static_cast<int>(turns.size()), k) == &turns;
  if (!keep) {
    DetectTurnQuadsOf(turns, &once);
    return once;
  }
  kept.emplace_back(&turns, std::vector<DetectTurnQuad>());
  DetectTurnQuadsOf(turns, &kept.back().second);
  return kept.back().second;
}

#if defined(ZEPH_DETECT_LANES4)
// A ring edge's five coefficients, each in every lane.
struct DetectEdgeLanes {
  __m256d c[5];
};

ZEPH_DETECT_AVX2 DetectEdgeLanes DetectEdgeInLanes(const double* c) {
  DetectEdgeLanes l;
  for (int i = 0; i < 5; ++i) l.c[i] = _mm256_set1_pd(c[i]);
  return l;
}

// DetectEvalStretched in the lanes of four turns.
ZEPH_DETECT_AVX2 __m256d DetectEvalStretched4(const DetectEdgeLanes& l, __m256d ct, __m256d st, __m256d c2t,
                                              __m256d s2t) {
  __m256d r = _mm256_add_pd(l.c[0], _mm256_mul_pd(l.c[1], ct));
  r = _mm256_add_pd(r, _mm256_mul_pd(l.c[2], st));
  r = _mm256_add_pd(r, _mm256_mul_pd(l.c[3], c2t));
  return _mm256_add_pd(r, _mm256_mul_pd(l.c[4], s2t));
}

// DetectRingMiddlePoints at the first n turns (a multiple of four), four
// in lanes at a time.
ZEPH_DETECT_AVX2 void DetectRingMiddlePointsLanes(const DetectEllipse& e, const DetectRingShape& shape,
                                                  const DetectTurnQuad* u, size_t n, double* x, double* y) {
  const DetectEdgeLanes in = DetectEdgeInLanes(shape.in), out = DetectEdgeInLanes(shape.out);
  const __m256d half = _mm256_set1_pd(0.5), cosA = _mm256_set1_pd(e.Cos()), sinA = _mm256_set1_pd(e.Sin());
  const __m256d a = _mm256_set1_pd(e.a), b = _mm256_set1_pd(e.b);
  const __m256d cx = _mm256_set1_pd(e.cx), cy = _mm256_set1_pd(e.cy);
  for (size_t j = 0; j < n; j += 4, ++u) {
    const __m256d ct = _mm256_loadu_pd(u->ct), st = _mm256_loadu_pd(u->st);
    const __m256d c2t = _mm256_loadu_pd(u->c2t), s2t = _mm256_loadu_pd(u->s2t);
    const __m256d f = _mm256_mul_pd(half, _mm256_add_pd(DetectEvalStretched4(in, ct, st, c2t, s2t),
                                                        DetectEvalStretched4(out, ct, st, c2t, s2t)));
    const __m256d along = _mm256_mul_pd(a, ct), across = _mm256_mul_pd(b, st);
    const __m256d ox = _mm256_sub_pd(_mm256_mul_pd(cosA, along), _mm256_mul_pd(sinA, across));
    const __m256d oy = _mm256_add_pd(_mm256_mul_pd(sinA, along), _mm256_mul_pd(cosA, across));
    _mm256_storeu_pd(x + j, _mm256_add_pd(cx, _mm256_mul_pd(f, ox)));
    _mm256_storeu_pd(y + j, _mm256_add_pd(cy, _mm256_mul_pd(f, oy)));
  }
}

// DetectRingSampleRaysAt at the first n turns (a multiple of four), four
// in lanes at a time.
ZEPH_DETECT_AVX2 void DetectRingSampleRaysLanes(const DetectEllipse& e, const DetectRingShape& shape,
                                                const DetectTurnQuad* u, size_t n, size_t m,
                                                DetectRingSampleRays* rays, double* ds) {
  const DetectEdgeLanes in = DetectEdgeInLanes(shape.in), out = DetectEdgeInLanes(shape.out);
  const __m256d half = _mm256_set1_pd(0.5), cosA = _mm256_set1_pd(e.Cos()), sinA = _mm256_set1_pd(e.Sin());
  const __m256d a = _mm256_set1_pd(e.a), b = _mm256_set1_pd(e.b), signBit = _mm256_set1_pd(-0.0);
  const __m256d two = _mm256_set1_pd(2.0), pi = _mm256_set1_pd(kDetectPi), count = _mm256_set1_pd(static_cast<double>(m));
  for (size_t j = 0; j < n; j += 4, ++u) {
    const __m256d ct = _mm256_loadu_pd(u->ct), st = _mm256_loadu_pd(u->st);
    const __m256d c2t = _mm256_loadu_pd(u->c2t), s2t = _mm256_loadu_pd(u->s2t);
    const __m256d turn = _mm256_loadu_pd(u->turn);
    const __m256d fin = DetectEvalStretched4(in, ct, st, c2t, s2t);
    const __m256d width = _mm256_sub_pd(DetectEvalStretched4(out, ct, st, c2t, s2t), fin);
    const __m256d along = _mm256_mul_pd(a, ct), across = _mm256_mul_pd(b, st);
    _mm256_storeu_pd(&rays->ox[j], _mm256_sub_pd(_mm256_mul_pd(cosA, along), _mm256_mul_pd(sinA, across)));
    _mm256_storeu_pd(&rays->oy[j], _mm256_add_pd(_mm256_mul_pd(sinA, along), _mm256_mul_pd(cosA, across)));
    _mm256_storeu_pd(&rays->fin[j], fin);
    _mm256_storeu_pd(&rays->width[j], width);
    // The ring's direction there: the offset a quarter turn on.
    const __m256d alongT = _mm256_mul_pd(a, _mm256_xor_pd(st, signBit)), acrossT = _mm256_mul_pd(b, ct);
    const __m256d dx = _mm256_sub_pd(_mm256_mul_pd(cosA, alongT), _mm256_mul_pd(sinA, acrossT));
    const __m256d dy = _mm256_add_pd(_mm256_mul_pd(sinA, alongT), _mm256_mul_pd(cosA, acrossT));
    const __m256d length = _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(dx, dx), _mm256_mul_pd(dy, dy)));
    const __m256d fmid = _mm256_add_pd(fin, _mm256_mul_pd(half, width));
    const __m256d along2 = _mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(fmid, length), turn), two);
    _mm256_storeu_pd(ds + j, _mm256_div_pd(_mm256_mul_pd(along2, pi), count));
  }
}
#endif

} // namespace

void DetectRingSampleRaysAt(const DetectEllipse& e, const DetectRingShape& shape,
                            const std::vector<DetectStretchedTurn>& turns, DetectRingSampleRays* rays, double* ds) {
  const size_t m = turns.size();
  for (std::vector<double>* x : {&rays->ox, &rays->oy, &rays->fin, &rays->width}) x->resize(m);
  size_t j = 0;
#if defined(ZEPH_DETECT_LANES4)
  static const bool lanes = __builtin_cpu_supports("avx2");
  if (lanes) {
    j = m / 4 * 4;
    DetectRingSampleRaysLanes(e, shape, DetectTurnQuadsFor(turns).data(), j, m, rays, ds);
  }
#endif
  for (; j < m; ++j) {
    const DetectStretchedTurn& u = turns[j];
    const double fin = DetectEvalStretched(shape.in, u), width = DetectEvalStretched(shape.out, u) - fin;
    e.OffsetCS(u.ct, u.st, &rays->ox[j], &rays->oy[j]);
    rays->fin[j] = fin;
    rays->width[j] = width;
    double dx, dy;
    e.OffsetCS(-u.st, u.ct, &dx, &dy);
    const double fmid = fin + 0.5 * width;
    ds[j] = fmid * DetectLength(dx, dy) * u.turn * 2 * kDetectPi / static_cast<int>(m);
  }
}

void DetectRingMiddlePoints(const DetectEllipse& e, const DetectRingShape& shape,
                            const std::vector<DetectStretchedTurn>& turns, double* x, double* y) {
  size_t j = 0;
#if defined(ZEPH_DETECT_LANES4)
  static const bool lanes = __builtin_cpu_supports("avx2");
  if (lanes) {
    j = turns.size() / 4 * 4;
    DetectRingMiddlePointsLanes(e, shape, DetectTurnQuadsFor(turns).data(), j, x, y);
  }
#endif
  for (; j < turns.size(); ++j) {
    const DetectStretchedTurn& u = turns[j];
    const double f = 0.5 * (DetectEvalStretched(shape.in, u) + DetectEvalStretched(shape.out, u));
    double ox, oy;
    e.OffsetCS(u.ct, u.st, &ox, &oy);
    x[j] = e.cx + f * ox;
    y[j] = e.cy + f * oy;
  }
}

namespace {

// Sample j's three points across the ring, as the ring's samples take them.
void DetectRingSamplePoints(const DetectEllipse& e, const DetectRingSampleRays& rays, size_t j, double* x, double* y) {
  const double ox = rays.ox[j], oy = rays.oy[j], fin = rays.fin[j], width = rays.width[j];
  const double fs[3] = {fin + 0.3 * width, fin + 0.5 * width, fin + 0.7 * width};
  for (int k = 0; k < 3; ++k) {
    x[k] = e.cx + fs[k] * ox;
    y[k] = e.cy + fs[k] * oy;
  }
}

#if defined(ZEPH_DETECT_LANES4)
// The least and largest x and y of points in lanes, and whether any was
// NaN (which neither keeps).
struct DetectPointBox {
  __m256d loX, loY, hiX, hiY, nan;
};

ZEPH_DETECT_AVX2 DetectPointBox DetectPointBoxEmpty() {
  const __m256d big = _mm256_set1_pd(HUGE_VAL), small = _mm256_set1_pd(-HUGE_VAL);
  return DetectPointBox{big, big, small, small, _mm256_setzero_pd()};
}

ZEPH_DETECT_AVX2 void DetectPointBoxAdd(DetectPointBox* b, __m256d x, __m256d y) {
  b->loX = _mm256_min_pd(b->loX, x);
  b->loY = _mm256_min_pd(b->loY, y);
  b->hiX = _mm256_max_pd(b->hiX, x);
  b->hiY = _mm256_max_pd(b->hiY, y);
  b->nan = _mm256_or_pd(b->nan, _mm256_or_pd(_mm256_cmp_pd(x, x, _CMP_UNORD_Q), _mm256_cmp_pd(y, y, _CMP_UNORD_Q)));
}

ZEPH_DETECT_AVX2 double DetectLanesLeast(__m256d x) {
  const __m128d h = _mm_min_pd(_mm256_castpd256_pd128(x), _mm256_extractf128_pd(x, 1));
  return _mm_cvtsd_f64(_mm_min_sd(h, _mm_unpackhi_pd(h, h)));
}

ZEPH_DETECT_AVX2 double DetectLanesLargest(__m256d x) {
  const __m128d h = _mm_max_pd(_mm256_castpd256_pd128(x), _mm256_extractf128_pd(x, 1));
  return _mm_cvtsd_f64(_mm_max_sd(h, _mm_unpackhi_pd(h, h)));
}

// Whether every point of the box lies where PairInside takes it: its
// conditions hold of each coordinate alone, so they hold of every point
// where they hold of the least and the largest (none NaN).
ZEPH_DETECT_AVX2 bool DetectPointBoxPairInside(const DetectSampler& img, const DetectPointBox& b) {
  return _mm256_movemask_pd(b.nan) == 0 && img.PairInside(DetectLanesLeast(b.loX), DetectLanesLeast(b.loY)) &&
         img.PairInside(DetectLanesLargest(b.hiX), DetectLanesLargest(b.hiY));
}

// DetectSampleRingRays of a ring of a multiple of four samples lying
// wholly off the image's last row and column, in lanes: the points of
// four samples at a time, then their three quadruples across the ring
// read and summed as the samples one by one sum them (0 plus the first is
// the first: a sample is never -0). False, and nothing read, counted or
// written, where a point lies nearer the image's edge.
ZEPH_DETECT_AVX2 bool DetectSampleRingLanes(const DetectSampler& img, const DetectEllipse& e,
                                            const DetectRingSampleRays& rays, double sign, double thr, double* v,
                                            size_t m, double* inkiest) {
  thread_local std::vector<double> points;
  points.resize(6 * m);
  double* const px = points.data();
  double* const py = px + 3 * m;
  const __m256d cx = _mm256_set1_pd(e.cx), cy = _mm256_set1_pd(e.cy);
  const __m256d across[3] = {_mm256_set1_pd(0.3), _mm256_set1_pd(0.5), _mm256_set1_pd(0.7)};
  DetectPointBox box = DetectPointBoxEmpty();
  for (size_t j = 0; j < m; j += 4) {
    const __m256d ox = _mm256_loadu_pd(&rays.ox[j]), oy = _mm256_loadu_pd(&rays.oy[j]);
    const __m256d fin = _mm256_loadu_pd(&rays.fin[j]), width = _mm256_loadu_pd(&rays.width[j]);
    for (int k = 0; k < 3; ++k) {
      const __m256d f = _mm256_add_pd(fin, _mm256_mul_pd(across[k], width));
      const __m256d x = _mm256_add_pd(cx, _mm256_mul_pd(f, ox)), y = _mm256_add_pd(cy, _mm256_mul_pd(f, oy));
      _mm256_storeu_pd(px + 3 * j + 4 * k, x);
      _mm256_storeu_pd(py + 3 * j + 4 * k, y);
      DetectPointBoxAdd(&box, x, y);
    }
  }
  if (!DetectPointBoxPairInside(img, box)) return false;
  const __m256d s = _mm256_set1_pd(sign), t = _mm256_set1_pd(thr), three = _mm256_set1_pd(3.0);
  __m256d inky = _mm256_set1_pd(*inkiest);
  for (size_t j = 0; j < m; j += 4) {
    alignas(32) double read[3][4];
    for (int k = 0; k < 3; ++k) img.AtQuad(px + 3 * j + 4 * k, py + 3 * j + 4 * k, read[k]);
    const __m256d r0 = _mm256_load_pd(read[0]), r1 = _mm256_load_pd(read[1]), r2 = _mm256_load_pd(read[2]);
    for (__m256d r : {r0, r1, r2}) inky = _mm256_max_pd(inky, _mm256_mul_pd(s, _mm256_sub_pd(r, t)));
    const __m256d sum = _mm256_add_pd(_mm256_add_pd(r0, r1), r2);
    _mm256_storeu_pd(v + j, _mm256_mul_pd(s, _mm256_sub_pd(_mm256_div_pd(sum, three), t)));
  }
  img.Count(static_cast<long long>(3 * m));
  *inkiest = DetectLanesLargest(inky);
  return true;
}

// DetectRingPointsInk where every point lies off the image's last row and
// column, in lanes; false (nothing read or counted) where one does not.
ZEPH_DETECT_AVX2 bool DetectRingPointsInkLanes(const DetectSampler& img, const double* x, const double* y, size_t n,
                                               double sign, double thr, double* ink) {
  DetectPointBox box = DetectPointBoxEmpty();
  for (size_t q = 0; q < n; q += 4) DetectPointBoxAdd(&box, _mm256_loadu_pd(x + q), _mm256_loadu_pd(y + q));
  if (!DetectPointBoxPairInside(img, box)) return false;
  const __m256d s = _mm256_set1_pd(sign), t = _mm256_set1_pd(thr);
  for (size_t q = 0; q < n; q += 4) {
    alignas(32) double read[4];
    img.AtQuad(x + q, y + q, read);
    _mm256_storeu_pd(ink + q, _mm256_mul_pd(s, _mm256_sub_pd(_mm256_load_pd(read), t)));
  }
  img.Count(static_cast<long long>(n));
  return true;
}
#endif

} // namespace

bool DetectRingPointsInk(const DetectSampler& img, const double* x, const double* y, size_t n, double sign, double thr,
                         double* ink, bool lanesIfThere) {
#if defined(ZEPH_DETECT_LANES4)
  if (lanesIfThere && img.Lanes4() && DetectRingPointsInkLanes(img, x, y, n, sign, thr, ink)) return true;
#endif
  (void)lanesIfThere;
  // Four at a time where all lie off the image's last row and column (as
  // At reads each), else two at a time or one by one: the first outside
  // ends it.
  for (size_t q = 0; q < n; q += 4) {
    double v[4];
    if (img.PairInside(x[q], y[q]) && img.PairInside(x[q + 1], y[q + 1]) && img.PairInside(x[q + 2], y[q + 2]) &&
        img.PairInside(x[q + 3], y[q + 3])) {
      img.AtQuad(&x[q], &y[q], v);
      img.Count(4);
    } else {
      for (size_t j = 0; j < 4; j += 2) {
        if (img.PairInside(x[q + j], y[q + j]) && img.PairInside(x[q + j + 1], y[q + j + 1])) {
          img.AtPair(x[q + j], y[q + j], x[q + j + 1], y[q + j + 1], &v[j], &v[j + 1]);
          img.Count(2);
        } else if (!img.At(x[q + j], y[q + j], &v[j]) || !img.At(x[q + j + 1], y[q + j + 1], &v[j + 1])) {
          return false;
        }
      }
    }
    for (size_t k = 0; k < 4; ++k) ink[q + k] = sign * (v[k] - thr);
  }
  return true;
}

bool DetectSampleRingRays(const DetectSampler& img, const DetectEllipse& e, const DetectRingSampleRays& rays,
                          double sign, double thr, double* v, size_t m, double* inkiest, bool lanesIfThere) {
#if defined(ZEPH_DETECT_LANES4)
  if (lanesIfThere && img.Lanes4() && m % 4 == 0 && DetectSampleRingLanes(img, e, rays, sign, thr, v, m, inkiest))
    return true;
#endif
  (void)lanesIfThere;
  bool cut = false;
  size_t j = 0;
  // Four samples' points at a time: where all twelve lie off the image's
  // last row and column (the outer two of each do: the three lie on a
  // line), each of the three across read for all four samples at once.
  for (; j + 4 <= m; j += 4) {
    double x[3][4], y[3][4];
    bool inside = true;
    for (size_t q = 0; q < 4; ++q) {
      double px[3], py[3];
      DetectRingSamplePoints(e, rays, j + q, px, py);
      for (int k = 0; k < 3; ++k) {
        x[k][q] = px[k];
        y[k][q] = py[k];
      }
      inside = inside && img.PairInside(px[0], py[0]) && img.PairInside(px[2], py[2]);
    }
    if (!inside) break;
    double s[3][4];
    for (int k = 0; k < 3; ++k) img.AtQuad(x[k], y[k], s[k]);
    img.Count(12);
    for (size_t q = 0; q < 4; ++q) {
      double sum = 0;
      for (int k = 0; k < 3; ++k) {
        sum += s[k][q];
        *inkiest = std::max(*inkiest, sign * (s[k][q] - thr));
      }
      v[j + q] = sign * (sum / 3 - thr);
    }
  }
  // From the first four with a point near or beyond the image's edge on,
  // one point at a time (At reads each as AtQuad does).
  for (; j < m; ++j) {
    double x[3], y[3];
    DetectRingSamplePoints(e, rays, j, x, y);
    double sum = 0;
    int n = 0;
    for (int k = 0; k < 3; ++k) {
      double u;
      if (img.At(x[k], y[k], &u)) {
        sum += u;
        ++n;
        *inkiest = std::max(*inkiest, sign * (u - thr));
      }
    }
    // Outside the image the ring is unknown: NaN.
    v[j] = n ? sign * (sum / n - thr) : std::nan("");
    cut = cut || n < 3;
  }
  return !cut;
}

} // namespace detect
} // namespace zeph
