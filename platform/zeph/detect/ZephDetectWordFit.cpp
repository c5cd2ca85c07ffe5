// The word a ring's samples give: every segment clearly on or off, or the
// unclear ones chosen by the word whose blurred drawing fits best, and how
// much worse the words of moved run ends fit.
#include "detect/ZephDetectRingsInternal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <vector>

#include "detect/ZephCodeTables.h"
#include "detect/ZephDetectRings.h"

namespace zeph {
namespace detect {

namespace {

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

} // namespace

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

namespace {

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
#if defined(ZEPH_DETECT_LANES4)
  // Four of them at once, each lane within the table (above -6 and below
  // 6) as the one above; the others look up some value of it, for
  // callers that replace them.
  ZEPH_DETECT_AVX2 __m256d Lanes4Within(__m256d x) const {
    const __m256d at = _mm256_mul_pd(_mm256_add_pd(x, _mm256_set1_pd(6.0)), _mm256_set1_pd(kPerUnit));
    // Lanes below the table, beyond an int or not a number truncate to
    // 0 or to the lowest int, and look up its first values.
    const __m128i i = _mm_min_epi32(_mm_max_epi32(_mm256_cvttpd_epi32(at), _mm_setzero_si128()),
                                    _mm_set1_epi32(static_cast<int>(kSize - 2)));
    const __m256d f = _mm256_sub_pd(at, _mm256_cvtepi32_pd(i));
    alignas(16) int at4[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(at4), i);
    const __m128d p0 = _mm_loadu_pd(&values_[static_cast<size_t>(at4[0])]);
    const __m128d p1 = _mm_loadu_pd(&values_[static_cast<size_t>(at4[1])]);
    const __m128d p2 = _mm_loadu_pd(&values_[static_cast<size_t>(at4[2])]);
    const __m128d p3 = _mm_loadu_pd(&values_[static_cast<size_t>(at4[3])]);
    const __m256d p02 = _mm256_insertf128_pd(_mm256_castpd128_pd256(p0), p2, 1);
    const __m256d p13 = _mm256_insertf128_pd(_mm256_castpd128_pd256(p1), p3, 1);
    const __m256d v0 = _mm256_unpacklo_pd(p02, p13), v1 = _mm256_unpackhi_pd(p02, p13);
    return _mm256_add_pd(v0, _mm256_mul_pd(f, _mm256_sub_pd(v1, v0)));
  }
#endif

private:
  static constexpr double kPerUnit = 256.0;
  static constexpr size_t kSize = 12 * 256 + 1;
  std::array<double, kSize> values_{};
};

// The blur widths (px) of the ring fits' drawings, one block each per shift.
constexpr double kDetectFitWidths[] = {0.6, 1.0, 1.5, 2.0, 2.6, 3.2};

// The places and their blurred steps shared by every drawing of one blur
// width at one sample: segment k under shift s begins at place k ahead + s
// and ends `ahead` places on.
struct DetectFitGrid {
  int phase, reach, step, turn;
  size_t places, ahead, shifts;
  const bool* used;
  // The used places in order.
  const uint8_t* usedList;
  size_t usedCount;
};

// Where the wraps are whole: the first place whose x is not below -whole
// (*from) and the first after it whose x is above whole (*to), x rising by
// `step` a place, found from where they should lie.
template <class PlaceX>
inline void DetectFitWholeEnds(const PlaceX& placeX, size_t places, int step, double whole, size_t* from,
                               size_t* to) {
  const auto guess = [&](double x) {
    const double i = std::ceil((x - placeX(0)) / step);
    return i <= 0 ? size_t{0} : i >= static_cast<double>(places) ? places : static_cast<size_t>(i);
  };
  size_t i = guess(-whole);
  while (i > 0 && !(placeX(i - 1) < -whole)) --i;
  while (i < places && placeX(i) < -whole) ++i;
  *from = i;
  i = std::max(i, guess(whole));
  while (i > *from && placeX(i - 1) > whole) --i;
  while (i < places && !(placeX(i) > whole)) ++i;
  *to = i;
}

// How far from a border (in sigmas of its erf) its blurred step is taken
// as whole, exactly -1 or 1: erf(4) differs from 1 by 1.5e-8, under a
// hundredth of the table's own error, and no fit's answer hangs on it
// (out to six sigmas, where erf is 1 to the double, squeezed rings drew
// a quarter more terms).
constexpr double kDetectFitWholeSigmas = 4.0;
static_assert(kDetectFitWholeSigmas < 6.0, "the steps' lanes look up only steps within the erf table");

// A border's blurred step at one sample under blur `width` (px), whole
// (exactly -1 or 1) beyond kDetectFitWholeSigmas. Where the ring is
// squeezed the samples lie closer in the image (`dsj`, pixels to the next
// sample) and the same blur spans more of them.
struct DetectFitBlurredStep {
  const DetectErfTable& erfTable;
  double whole, perSigma;
  DetectFitBlurredStep(const DetectErfTable& table, double width, double dsj) : erfTable(table) {
    const double sigma = std::max(0.3, width / std::max(1e-3, dsj)) * std::sqrt(2.0);
    whole = kDetectFitWholeSigmas * sigma;
    perSigma = 1.0 / sigma;
  }
  double operator()(double x) const { return x < -whole ? -1.0 : x > whole ? 1.0 : erfTable(x * perSigma); }
  // The step at x with those of the turns before and after, each taken as
  // whole where told.
  double Wrapped(double x, int turn, bool beforeWhole, bool afterWhole) const {
    return ((beforeWhole ? -1.0 : (*this)(x - turn)) + (*this)(x)) + (afterWhole ? 1.0 : (*this)(x + turn));
  }
};

// Each used place's blurred step at sample j under blur `width` into
// `stepAt`, those beyond kDetectFitWholeSigmas whole and not looked up.
// Away from the ring's ends every border (from `phase` - `reach` to a turn
// and `reach` on) lies that far away a turn before (`beforeWhole`) or a
// turn after (`afterWhole`): their steps add -1 or 1 to this turn's. The
// places' x are half-integers, exact. Where the wraps are whole, only the
// places from *from to *to (x rises with the place, *to one past the
// last) take a step that is not: every place before them takes -1, every
// one after 1; those are left to the caller.
inline void DetectFitStepsAt(const DetectFitGrid& grid, const DetectErfTable& erfTable, double width, double dsj,
                             int sample, double* stepAt, size_t* from, size_t* to) {
  const DetectFitBlurredStep stepOf(erfTable, width, dsj);
  const double whole = stepOf.whole, perSigma = stepOf.perSigma;
  const double st = grid.step, x0 = (grid.phase - grid.reach) - 0.5 - sample;
  const auto placeX = [&](size_t i) { return x0 + static_cast<double>(i) * st; };
  const size_t places = grid.places;
  const bool beforeWhole = placeX(places - 1) - grid.turn < -whole, afterWhole = x0 + grid.turn > whole;
  *from = 0;
  *to = places;
  if (beforeWhole && afterWhole) {
    DetectFitWholeEnds(placeX, places, grid.step, whole, from, to);
    for (size_t i = *from; i < *to; ++i)
      if (grid.used[i]) stepAt[i] = (-1.0 + erfTable(placeX(i) * perSigma)) + 1.0;
  } else {
    for (size_t u = 0; u < grid.usedCount; ++u) {
      const size_t i = grid.usedList[u];
      stepAt[i] = stepOf.Wrapped(placeX(i), grid.turn, beforeWhole, afterWhole);
    }
  }
}

#if defined(ZEPH_DETECT_LANES4)
// A blurred step four at a time, each lane as DetectFitStepsAt's stepOf:
// where every lane's step is whole none is looked up.
ZEPH_DETECT_AVX2 inline __m256d DetectFitStepOf4(const DetectErfTable& erfTable, __m256d x, __m256d perSigma4,
                                                 __m256d whole4) {
  const __m256d low = _mm256_cmp_pd(x, _mm256_sub_pd(_mm256_setzero_pd(), whole4), _CMP_LT_OQ);
  const __m256d high = _mm256_cmp_pd(x, whole4, _CMP_GT_OQ);
  const __m256d ends = _mm256_blendv_pd(_mm256_set1_pd(1.0), _mm256_set1_pd(-1.0), low);
  if (_mm256_movemask_pd(_mm256_or_pd(low, high)) == 0xf) return ends;
  // Every lane within reach lies within the table (reach is 4 sigmas);
  // the others take their whole step below.
  const __m256d r = erfTable.Lanes4Within(_mm256_mul_pd(x, perSigma4));
  return _mm256_blendv_pd(r, ends, _mm256_or_pd(low, high));
}

// The lane segments (see DetectSumsAllShiftsBody) whose steps lie at
// places 4q to 4q + 7 and may not all be whole, where only the places from
// `from` to `to` (one past the last) take a step that is not: one wholly
// before `from` or from `to` on draws 0 in every lane (a few of those
// taken may draw 0 too).
inline uint64_t DetectFitLaneWindow(size_t from, size_t to) {
  const size_t qFrom = from >= 7 ? (from - 7 + 3) / 4 : 0, qTo = (to + 3) / 4;
  return (qTo >= 64 ? ~uint64_t{0} : (uint64_t{1} << qTo) - 1) & ~((uint64_t{1} << qFrom) - 1);
}

// DetectFitStepsAt four places at a time, each lane as it takes one, for
// the lane segments among `lanesNeeded` that may draw anything at sample j
// (returned): their places' steps, whole ones included, into `stepAt`
// (each group of four holding a used place). Near the ring's ends a wrap's
// step is whole outside its own few places too: a lane segment none of
// whose places lies within reach under any wrap has two equal steps
// in every lane (each wrap adds the same -1 or 1 to both) and draws
// exactly 0, so neither its steps nor its products are taken.
ZEPH_DETECT_AVX2 uint64_t DetectFitStepsAtWide(const DetectFitGrid& grid, const DetectErfTable& erfTable, double width,
                                               double dsj, int sample, uint64_t usedFours, uint64_t lanesNeeded,
                                               double* stepAt) {
  const DetectFitBlurredStep step(erfTable, width, dsj);
  const double whole = step.whole, perSigma = step.perSigma;
  // The places' x are half-integers, so each is place 0's plus its steps
  // exactly, in any order of the additions.
  const double st = grid.step, x0 = (grid.phase - grid.reach) - 0.5 - sample;
  const auto placeX = [&](size_t i) { return x0 + static_cast<double>(i) * st; };
  const size_t places = grid.places;
  const bool beforeWhole = placeX(places - 1) - grid.turn < -whole, afterWhole = x0 + grid.turn > whole;
  const __m256d apart = _mm256_add_pd(_mm256_set1_pd(x0), _mm256_set_pd(3 * st, 2 * st, st, 0.0));
  const __m256d perSigma4 = _mm256_set1_pd(perSigma), whole4 = _mm256_set1_pd(whole);
  const __m256d one = _mm256_set1_pd(1.0), minusOne = _mm256_set1_pd(-1.0);
  const __m256d turn4 = _mm256_set1_pd(static_cast<double>(grid.turn));
#define ZEPH_DETECT_FIT_X_AT(i) _mm256_add_pd(apart, _mm256_set1_pd(static_cast<double>(i) * st))
  if (beforeWhole && afterWhole) {
    size_t from, to;
    DetectFitWholeEnds(placeX, places, grid.step, whole, &from, &to);
    const uint64_t drawn = lanesNeeded & DetectFitLaneWindow(from, to);
    if (!drawn) return 0;
    for (size_t c = from / 4; 4 * c < to; ++c) {
      if (!((usedFours >> c) & 1u)) continue;
      // Places before `from` or from `to` on take their whole steps
      // below, or are never read.
      const __m256d s = erfTable.Lanes4Within(_mm256_mul_pd(ZEPH_DETECT_FIT_X_AT(4 * c), perSigma4));
      _mm256_storeu_pd(stepAt + 4 * c, _mm256_add_pd(_mm256_add_pd(minusOne, s), one));
    }
    // The whole steps of the places the drawn lane segments take.
    const size_t first = 4 * static_cast<size_t>(__builtin_ctzll(drawn));
    const size_t last = 4 * static_cast<size_t>(63 - __builtin_clzll(drawn)) + 8;
    if (first < from) std::fill(stepAt + first, stepAt + from, -1.0);
    if (to < last) std::fill(stepAt + to, stepAt + last, 1.0);
    return drawn;
  }
  // Each wrap's own places within reach, or a few more (those steps
  // are whole, and taken as the others are): where the sample lies from
  // place 0's x at `step` a place, the next turn's places a turn on.
  const long near = static_cast<long>(std::floor((-whole - x0) / st)) - 1;
  const long far = static_cast<long>(std::ceil((whole - x0) / st)) + 2, inTurn = grid.turn / grid.step;
  uint64_t window = 0;
  for (int wrap = -1; wrap <= 1; ++wrap) {
    if ((wrap < 0 && beforeWhole) || (wrap > 0 && afterWhole)) continue;
    const long from = std::max(0L, near - wrap * inTurn);
    const long to = std::min(static_cast<long>(places), far - wrap * inTurn);
    if (from < to) window |= DetectFitLaneWindow(static_cast<size_t>(from), static_cast<size_t>(to));
  }
  const uint64_t drawn = lanesNeeded & window;
  for (uint64_t rest = (drawn | (drawn << 1)) & usedFours; rest; rest &= rest - 1) {
    const size_t c = static_cast<size_t>(__builtin_ctzll(rest));
    const __m256d x = ZEPH_DETECT_FIT_X_AT(4 * c);
    const __m256d before =
        beforeWhole ? minusOne : DetectFitStepOf4(erfTable, _mm256_sub_pd(x, turn4), perSigma4, whole4);
    const __m256d after = afterWhole ? one : DetectFitStepOf4(erfTable, _mm256_add_pd(x, turn4), perSigma4, whole4);
    _mm256_storeu_pd(stepAt + 4 * c,
                     _mm256_add_pd(_mm256_add_pd(before, DetectFitStepOf4(erfTable, x, perSigma4, whole4)), after));
  }
  return drawn;
#undef ZEPH_DETECT_FIT_X_AT
}
#endif

// One shift's drawings alone (`onlyShift`), shift by shift: the segments
// that may be drawn are those beginning at a place in [firstDrawn, to),
// and only theirs are stepped through.
void DetectSumsOneShift(const std::vector<double>& v, const std::vector<double>& ds, const DetectFitGrid& grid,
                        uint32_t needed, size_t every, size_t first, int onlyWidth, size_t onlyShift,
                        const double* swell, DetectFitSums* f) {
  static const DetectErfTable erfTable;
  const size_t m = v.size(), nb = static_cast<size_t>(f->bits), stride = nb * nb + 3 * nb, ahead = grid.ahead;
  constexpr size_t widths = std::size(kDetectFitWidths);
  double stepAt[32 * 4 + 5] = {}, row[32] = {};
  for (size_t wi = 0; wi < widths; ++wi) {
    if (onlyWidth >= 0 && wi != static_cast<size_t>(onlyWidth)) continue;
    for (size_t j = first; j < m; j += every) {
      size_t from, to;
      DetectFitStepsAt(grid, erfTable, kDetectFitWidths[wi], ds[j], static_cast<int>(j), stepAt, &from, &to);
      // The whole steps the segments that may be drawn reach.
      const size_t firstDrawn = from > ahead ? from - ahead : 0;
      std::fill(stepAt + firstDrawn, stepAt + from, -1.0);
      std::fill(stepAt + to, stepAt + std::min(grid.places, to + ahead), 1.0);
      const size_t si = onlyShift;
      const size_t kFrom = firstDrawn > si ? (firstDrawn - si + ahead - 1) / ahead : 0;
      const size_t kTo = to > si ? std::min(nb, (to - si + ahead - 1) / ahead) : 0;
      uint32_t maybe = kTo > kFrom ? needed : 0;
      if (maybe) {
        const uint32_t upTo = kTo >= 32 ? ~0u : (1u << kTo) - 1u;
        maybe &= upTo & ~((1u << kFrom) - 1u);
      }
      uint32_t drawn = 0;
      for (uint32_t rest = maybe; rest; rest &= rest - 1) {
        const size_t k = static_cast<size_t>(__builtin_ctz(rest)), t = k * ahead + si;
        row[k] = 0.5 * (stepAt[t + ahead] - stepAt[t]);
        if (row[k] != 0) drawn |= 1u << k;
      }
      if (!drawn) continue;
      double* g = &f->blocks[(si * widths + wi) * stride];
      double *level = g + nb * nb, *sw = level + nb, *sv = sw + nb;
      // The products run over every segment from k to the last drawn one:
      // a segment not drawn (or not needed) has a row of exactly 0 here,
      // and adding its product of 0 leaves a sum as it was (no sum starts
      // at or reaches -0), so each sum is the same as over the drawn
      // segments alone.
      const size_t last = static_cast<size_t>(31 - __builtin_clz(drawn));
      for (uint32_t rest = drawn; rest; rest &= rest - 1) {
        const size_t k = static_cast<size_t>(__builtin_ctz(rest));
        const double rk = row[k];
        level[k] += rk;
        sw[k] += rk * swell[j];
        sv[k] += rk * v[j];
        double* gk = g + k * nb;
        for (size_t l = k; l <= last; ++l) gk[l] += rk * row[l];
      }
      for (uint32_t rest = drawn; rest; rest &= rest - 1) row[__builtin_ctz(rest)] = 0;
    }
  }
}

// Every shift's drawings at once. Shifts 0 to 3 of segment k begin at
// places 4k to 4k + 3 and end four places on: one load of four steps
// each, their products four lanes at a time. Shift 4 of segment k is
// shift 0 of the segment after it (its "lane segment" k + 1, past the last
// segment the one beyond it): the same two steps, so the same products
// in the same order, and its sums are lane 0 of the next lane segment's.
// Each accumulator takes the terms of the samples in their order; the
// terms of lane segments that draw 0 at a sample are left out, which
// changes no sum (none is -0).
template <bool kWide>
inline __attribute__((always_inline)) void DetectSumsAllShiftsBody(const std::vector<double>& v,
                                                                     const std::vector<double>& ds,
                                                                     const DetectFitGrid& grid, uint32_t needed,
                                                                     size_t every, size_t first, int onlyWidth,
                                                                     const double* swell, DetectFitSums* f) {
  static const DetectErfTable erfTable;
  const size_t m = v.size(), nb = static_cast<size_t>(f->bits), stride = nb * nb + 3 * nb;
  const size_t nq = nb + 1, places = grid.places;
  constexpr size_t widths = std::size(kDetectFitWidths);
  const DetectFitLanes zero = {0, 0, 0, 0}, half = {0.5, 0.5, 0.5, 0.5};
  // The lane segments any needed segment's shifts lie in.
  const uint64_t lanesNeeded = static_cast<uint64_t>(needed) | (static_cast<uint64_t>(needed) << 1);
  const size_t lastNeeded = lanesNeeded ? static_cast<size_t>(63 - __builtin_clzll(lanesNeeded)) : 0;
  // Products (nq x nq), then the level, the swell and the samples (nq
  // each), per lane segment.
  thread_local DetectFitLanes acc[33 * 33 + 3 * 33];
  // Places, and three beyond the last for the lanes past it (never drawn).
  double stepAt[32 * 4 + 8] = {};
  uint64_t usedFours = 0;
  for (size_t i = 0; i < places; ++i)
    if (grid.used[i]) usedFours |= uint64_t{1} << (i / 4);
  DetectFitLanes rowA[33], rowB[33];
  for (size_t q = 0; q < nq; ++q) rowA[q] = rowB[q] = zero;
  for (size_t wi = 0; wi < widths; ++wi) {
    if (onlyWidth >= 0 && wi != static_cast<size_t>(onlyWidth)) continue;
    // Only the accumulators the needed lane segments take (their products
    // with the later ones), element by element: std::fill's own element
    // type would drop the lanes' alignment of 8 and let it store as if
    // aligned to 32.
    DetectFitLanes *level = &acc[nq * nq], *sw = level + nq, *sv = sw + nq;
    for (uint64_t rest = lanesNeeded; rest; rest &= rest - 1) {
      const size_t q = static_cast<size_t>(__builtin_ctzll(rest));
      for (size_t r = q; r <= lastNeeded; ++r) acc[q * nq + r] = zero;
      level[q] = sw[q] = sv[q] = zero;
    }
    // The drawn lane segments' rows at sample j into `into`.
    const auto drawAt = [&](size_t j, DetectFitLanes* into) {
      uint64_t drawn;
#if defined(ZEPH_DETECT_LANES4)
      if constexpr (kWide)
        drawn = DetectFitStepsAtWide(grid, erfTable, kDetectFitWidths[wi], ds[j], static_cast<int>(j), usedFours,
                                     lanesNeeded, stepAt);
      else
#endif
      {
        size_t from, to;
        DetectFitStepsAt(grid, erfTable, kDetectFitWidths[wi], ds[j], static_cast<int>(j), stepAt, &from, &to);
        std::fill(stepAt, stepAt + from, -1.0);
        std::fill(stepAt + to, stepAt + places, 1.0);
        drawn = lanesNeeded & DetectFitLaneWindow(from, to);
      }
      for (uint64_t rest = drawn; rest; rest &= rest - 1) {
        const size_t q = static_cast<size_t>(__builtin_ctzll(rest));
        DetectFitLanes begin, end;
        std::memcpy(&begin, stepAt + 4 * q, sizeof begin);
        std::memcpy(&end, stepAt + 4 * q + 4, sizeof end);
        into[q] = half * (end - begin);
      }
      return drawn;
    };
    // Two samples at a time, each accumulator taking the first's term,
    // then the second's, from one load: a lane segment drawn at only one
    // of them draws exactly 0 at the other, and its row of 0 there adds
    // nothing to a sum.
    for (size_t j = first; j < m; j += 2 * every) {
      const size_t j2 = j + every;
      const uint64_t drawnA = drawAt(j, rowA), drawnB = j2 < m ? drawAt(j2, rowB) : 0;
      const uint64_t drawn = drawnA | drawnB;
      if (!drawn) continue;
      for (uint64_t rest = drawn & ~drawnA; rest; rest &= rest - 1) rowA[__builtin_ctzll(rest)] = zero;
      for (uint64_t rest = drawn & ~drawnB; rest; rest &= rest - 1) rowB[__builtin_ctzll(rest)] = zero;
      // Products with the drawn lane segments only, run by run (one for
      // each wrap, split where a segment is not needed): the rows of the
      // others may be stale, and draw 0 at these samples.
      size_t runFrom[34], runTo[34], runs = 0;
      for (uint64_t rest = drawn; rest; ++runs) {
        const size_t a = static_cast<size_t>(__builtin_ctzll(rest));
        const size_t b = a + static_cast<size_t>(__builtin_ctzll(~(rest >> a)));
        runFrom[runs] = a;
        runTo[runs] = b;
        rest &= ~uint64_t{0} << b;
      }
      const double sA = swell[j], vA = v[j], sB = j2 < m ? swell[j2] : 0.0, vB = j2 < m ? v[j2] : 0.0;
      const DetectFitLanes swellA = {sA, sA, sA, sA}, samplesA = {vA, vA, vA, vA};
      const DetectFitLanes swellB = {sB, sB, sB, sB}, samplesB = {vB, vB, vB, vB};
      for (size_t u = 0; u < runs; ++u)
        for (size_t q = runFrom[u]; q < runTo[u]; ++q) {
          const DetectFitLanes ra = rowA[q], rb = rowB[q];
          level[q] = (level[q] + ra) + rb;
          sw[q] = (sw[q] + ra * swellA) + rb * swellB;
          sv[q] = (sv[q] + ra * samplesA) + rb * samplesB;
          DetectFitLanes* gq = &acc[q * nq];
          for (size_t r = q; r < runTo[u]; ++r) gq[r] = (gq[r] + ra * rowA[r]) + rb * rowB[r];
          for (size_t later = u + 1; later < runs; ++later)
            for (size_t r = runFrom[later]; r < runTo[later]; ++r) gq[r] = (gq[r] + ra * rowA[r]) + rb * rowB[r];
        }
    }
    // Each shift's block from its lanes, every entry's five shifts at once:
    // shifts 0 to 3 of segment k in lane segment k's lanes, shift 4 in lane
    // 0 of the next one's.
    double* g = &f->blocks[wi * stride];
    const size_t apart = widths * stride; // from one shift's block to the next
    const auto put = [&](size_t e, const DetectFitLanes& lanes, double nextLane0) {
      g[e] = lanes[0];
      g[apart + e] = lanes[1];
      g[2 * apart + e] = lanes[2];
      g[3 * apart + e] = lanes[3];
      g[4 * apart + e] = nextLane0;
    };
    for (uint32_t rest = needed; rest; rest &= rest - 1) {
      const size_t k = static_cast<size_t>(__builtin_ctz(rest));
      put(nb * nb + k, level[k], level[k + 1][0]);
      put(nb * nb + nb + k, sw[k], sw[k + 1][0]);
      put(nb * nb + 2 * nb + k, sv[k], sv[k + 1][0]);
      for (uint32_t later = rest; later; later &= later - 1) {
        const size_t l = static_cast<size_t>(__builtin_ctz(later));
        put(k * nb + l, acc[k * nq + l], acc[(k + 1) * nq + l + 1][0]);
      }
    }
  }
}

#if defined(ZEPH_DETECT_LANES4)
ZEPH_DETECT_AVX2 void DetectSumsAllShiftsWide(const std::vector<double>& v, const std::vector<double>& ds,
                                              const DetectFitGrid& grid, uint32_t needed, size_t every, size_t first,
                                              int onlyWidth, const double* swell, DetectFitSums* f) {
  DetectSumsAllShiftsBody<true>(v, ds, grid, needed, every, first, onlyWidth, swell, f);
}
#endif

void DetectSumsAllShiftsNarrow(const std::vector<double>& v, const std::vector<double>& ds, const DetectFitGrid& grid,
                               uint32_t needed, size_t every, size_t first, int onlyWidth, const double* swell,
                               DetectFitSums* f) {
  DetectSumsAllShiftsBody<false>(v, ds, grid, needed, every, first, onlyWidth, swell, f);
}

// The swell of a ring of m samples: it hangs on the sample count alone,
// kept per thread for the last count asked.
const std::vector<double>& DetectFitSwell(size_t m) {
  thread_local std::vector<double> swell;
  if (swell.size() != m) {
    swell.resize(m);
    for (size_t j = 0; j < m; ++j)
      swell[j] = std::cos(4 * kDetectPi * (static_cast<double>(j) + 0.5) / static_cast<double>(m));
  }
  return swell;
}

// The level's, the swell's and the samples' own sums, every that many
// samples.
void DetectFitLevelSums(const std::vector<double>& v, const std::vector<double>& swell, size_t every, size_t first,
                        DetectFitSums* f) {
  for (size_t j = first; j < v.size(); j += every) {
    f->n += 1;
    f->h += swell[j];
    f->hh += swell[j] * swell[j];
    f->v += v[j];
    f->hv += swell[j] * v[j];
    f->vv += v[j] * v[j];
  }
}

// Each drawing's rows are summed as they are drawn: the drawings together
// are far larger than the sums. A segment's drawing is exactly 0 where
// every border of it lies beyond reach (most of a squeezed ring under
// the narrower blurs): its terms add exactly nothing. Each sum takes its
// terms in the order of the samples. Every border of every shift lies on
// one grid of places a quarter segment apart, from `phase` - `reach` on: a
// border's step depends only on its place, so each place's step is taken
// once per sample for every shift, and only at the places a needed
// segment's drawing begins or ends at under a shift drawn.
// DetectSumsForFit's sums of every `every` samples from sample `first` on.
DetectFitSums DetectSumsForFitFrom(const std::vector<double>& v, const std::vector<double>& ds, int bits, int phase,
                                   int per, uint32_t needed, size_t every, size_t first, int onlyWidth, int onlyShift,
                                   bool wideLanes) {
  DetectFitSums f;
  if (bits < 1 || bits > 32 || per < 4 || per % 4 != 0) return f;
  const size_t m = v.size(), nb = static_cast<size_t>(bits);
  const size_t stride = nb * nb + 3 * nb;
  constexpr size_t widths = std::size(kDetectFitWidths);
  DetectFitGrid grid;
  grid.phase = phase;
  grid.reach = per / 2;
  grid.step = per / 4;
  grid.turn = static_cast<int>(m);
  grid.shifts = 0;
  for (int shift = -grid.reach; shift <= grid.reach; shift += grid.step) ++grid.shifts; // five
  grid.ahead = static_cast<size_t>(per / grid.step); // four
  // Four places a segment and five more: `places` for rings of up to 32.
  grid.places = (nb * static_cast<size_t>(per) + 2 * static_cast<size_t>(grid.reach)) / static_cast<size_t>(grid.step) + 1;
  f.bits = bits;
  needed &= nb >= 32 ? ~0u : (1u << nb) - 1u;
  if (every == 1 && first == 0 && onlyWidth < 0 && onlyShift < 0) f.whole = needed;
  f.blocks.assign(grid.shifts * widths * stride, 0.0);
  const std::vector<double>& swell = DetectFitSwell(m);
  DetectFitLevelSums(v, swell, every, first, &f);
  bool used[32 * 4 + 5] = {};
  for (uint32_t rest = needed; rest; rest &= rest - 1) {
    const size_t k = static_cast<size_t>(__builtin_ctz(rest));
    for (size_t si = 0; si < grid.shifts; ++si)
      if (onlyShift < 0 || si == static_cast<size_t>(onlyShift))
        used[k * grid.ahead + si] = used[k * grid.ahead + si + grid.ahead] = true;
  }
  grid.used = used;
  uint8_t usedList[32 * 4 + 5];
  grid.usedCount = 0;
  for (size_t i = 0; i < grid.places; ++i)
    if (used[i]) usedList[grid.usedCount++] = static_cast<uint8_t>(i);
  grid.usedList = usedList;
  if (onlyShift >= 0) {
    DetectSumsOneShift(v, ds, grid, needed, every, first, onlyWidth, static_cast<size_t>(onlyShift), swell.data(), &f);
    return f;
  }
#if defined(ZEPH_DETECT_LANES4)
  static const bool wide = __builtin_cpu_supports("avx2");
  if (wide && wideLanes) {
    DetectSumsAllShiftsWide(v, ds, grid, needed, every, first, onlyWidth, swell.data(), &f);
    return f;
  }
#endif
  DetectSumsAllShiftsNarrow(v, ds, grid, needed, every, first, onlyWidth, swell.data(), &f);
  return f;
}

} // namespace

DetectFitSums DetectSumsForFit(const std::vector<double>& v, const std::vector<double>& ds, int bits, int phase,
                               int per, uint32_t needed, size_t every, int onlyWidth, int onlyShift, bool wideLanes) {
  return DetectSumsForFitFrom(v, ds, bits, phase, per, needed, every, 0, onlyWidth, onlyShift, wideLanes);
}

// The samples between those `f` took are summed alone and added: every
// sum is over the same samples as one taken afresh, its terms in another
// order.
void DetectSumsForFitHalved(const std::vector<double>& v, const std::vector<double>& ds, int phase, int per,
                            uint32_t needed, size_t every, DetectFitSums* f) {
  if (f->bits == 0 || every < 2 || every % 2 != 0) return;
  const DetectFitSums between =
      DetectSumsForFitFrom(v, ds, f->bits, phase, per, needed, every, every / 2, -1, -1, true);
  if (between.blocks.size() != f->blocks.size()) return;
  f->n += between.n;
  f->h += between.h;
  f->hh += between.hh;
  f->v += between.v;
  f->hv += between.hv;
  f->vv += between.vv;
  // Only the needed segments' entries hold any sum (the others are 0 in
  // both).
  const size_t nb = static_cast<size_t>(f->bits), stride = nb * nb + 3 * nb;
  needed &= nb >= 32 ? ~0u : (1u << nb) - 1u;
  for (size_t at = 0; at < f->blocks.size(); at += stride) {
    double* into = f->blocks.data() + at;
    const double* more = between.blocks.data() + at;
    for (uint32_t rest = needed; rest; rest &= rest - 1) {
      const size_t k = static_cast<size_t>(__builtin_ctz(rest));
      for (size_t e : {nb * nb + k, nb * nb + nb + k, nb * nb + 2 * nb + k}) into[e] += more[e];
      for (uint32_t later = rest; later; later &= later - 1) {
        const size_t e = k * nb + static_cast<size_t>(__builtin_ctz(later));
        into[e] += more[e];
      }
    }
  }
  if (every == 2) f->whole = needed;
}

DetectFitBlocksSideBySide::DetectFitBlocksSideBySide(const DetectFitSums& f, uint32_t segments)
    : segments_(segments), per_(static_cast<size_t>(f.bits) * static_cast<size_t>(f.bits + 3)) {
  const size_t nb = static_cast<size_t>(f.bits), blocks = per_ > 0 ? f.blocks.size() / per_ : 0;
  groups_ = (blocks + 3) / 4;
  lanes_.reset(new double[groups_ * per_ * 4]);
  // Entry e of block bi lies at lanes_[e * 4 * groups_ + bi], the lanes
  // past the last block 0.
  const size_t per = per_;
  const auto keep = [&](size_t e) {
    double* into = &lanes_[e * 4 * groups_];
    const double* from = f.blocks.data() + e;
    size_t bi = 0;
    // Every fit's sums hold six widths' blocks for each of five shifts.
    if (blocks == 30) {
      for (; bi < 30; bi += 6) {
        into[bi] = from[bi * per];
        into[bi + 1] = from[(bi + 1) * per];
        into[bi + 2] = from[(bi + 2) * per];
        into[bi + 3] = from[(bi + 3) * per];
        into[bi + 4] = from[(bi + 4) * per];
        into[bi + 5] = from[(bi + 5) * per];
      }
    }
    for (; bi < blocks; ++bi) into[bi] = from[bi * per];
    for (; bi < 4 * groups_; ++bi) into[bi] = 0.0;
  };
  for (uint32_t rest = segments; rest; rest &= rest - 1) {
    const size_t k = static_cast<size_t>(__builtin_ctz(rest));
    for (size_t e : {nb * nb + k, nb * nb + nb + k, nb * nb + 2 * nb + k}) keep(e);
    for (uint32_t later = rest; later; later &= later - 1) keep(k * nb + static_cast<size_t>(__builtin_ctz(later)));
  }
}

namespace {

// Four drawings' normal equations of word w at a time from blocks laid
// side by side, each lane with the operations DetectEachWordFit takes for
// one drawing: the drawing's square, sum, part apart from the level and
// the swell (`inverse`: their normal equations' inverse, then their fit)
// and the samples' along it, into `fits` by block.
constexpr size_t kDetectFitMaxGroups = 8;

// Each of the four sums is taken for every group at once, entry by entry
// (an entry's groups lie side by side): each accumulator takes its terms
// in the order it takes them group by group.
template <size_t kGroups>
inline __attribute__((always_inline)) void DetectWordFitLanesBody(const DetectFitBlocksSideBySide& side, size_t nb,
                                                                  uint32_t w, const double* inverse,
                                                                  double (*fits)[4 * kDetectFitMaxGroups]) {
  const double i00 = inverse[0], i01 = inverse[1], i11 = inverse[2], u0 = inverse[3], u1 = inverse[4];
  const size_t groups = kGroups ? kGroups : side.Groups();
  const DetectFitLanes zero = {0, 0, 0, 0}, two = {2, 2, 2, 2};
  DetectFitLanes x, sum[kDetectFitMaxGroups];
  // The drawing's square: each segment's own, then twice its products with
  // the later ones.
  for (size_t g = 0; g < groups; ++g) sum[g] = zero;
  for (uint32_t rest = w; rest; rest &= rest - 1) {
    const size_t k = static_cast<size_t>(__builtin_ctz(rest));
    const double* own = side.Entry(0, k * nb + k);
    for (size_t g = 0; g < groups; ++g) {
      std::memcpy(&x, own + 4 * g, sizeof x);
      sum[g] += x;
    }
    for (uint32_t later = rest & (rest - 1); later; later &= later - 1) {
      const double* pair = side.Entry(0, k * nb + static_cast<size_t>(__builtin_ctz(later)));
      for (size_t g = 0; g < groups; ++g) {
        std::memcpy(&x, pair + 4 * g, sizeof x);
        sum[g] += two * x;
      }
    }
  }
  for (size_t g = 0; g < groups; ++g) std::memcpy(&fits[0][4 * g], &sum[g], sizeof sum[g]);
  // Its sum, its products with the swell and with the samples.
  double withSwell[4 * kDetectFitMaxGroups], withSamples[4 * kDetectFitMaxGroups];
  double* const into[] = {fits[1], withSwell, withSamples};
  for (size_t with = 0; with < 3; ++with) {
    for (size_t g = 0; g < groups; ++g) sum[g] = zero;
    for (uint32_t rest = w; rest; rest &= rest - 1) {
      const double* one = side.Entry(0, nb * nb + with * nb + static_cast<size_t>(__builtin_ctz(rest)));
      for (size_t g = 0; g < groups; ++g) {
        std::memcpy(&x, one + 4 * g, sizeof x);
        sum[g] += x;
      }
    }
    for (size_t g = 0; g < groups; ++g) std::memcpy(into[with] + 4 * g, &sum[g], sizeof sum[g]);
  }
  for (size_t g = 0; g < groups; ++g) {
    DetectFitLanes cc, c1, ch, cv;
    std::memcpy(&cc, &fits[0][4 * g], sizeof cc);
    std::memcpy(&c1, &fits[1][4 * g], sizeof c1);
    std::memcpy(&ch, &withSwell[4 * g], sizeof ch);
    std::memcpy(&cv, &withSamples[4 * g], sizeof cv);
    const DetectFitLanes apart = cc - (c1 * (i00 * c1 + i01 * ch) + ch * (i01 * c1 + i11 * ch));
    const DetectFitLanes along = cv - (c1 * u0 + ch * u1);
    std::memcpy(&fits[2][4 * g], &apart, sizeof apart);
    std::memcpy(&fits[3][4 * g], &along, sizeof along);
  }
}

#if defined(ZEPH_DETECT_LANES4)
ZEPH_DETECT_AVX2 void DetectWordFitLanesWide(const DetectFitBlocksSideBySide& side, size_t nb, uint32_t w,
                                             const double* inverse, double (*fits)[4 * kDetectFitMaxGroups]) {
  if (side.Groups() == kDetectFitMaxGroups) DetectWordFitLanesBody<kDetectFitMaxGroups>(side, nb, w, inverse, fits);
  else DetectWordFitLanesBody<0>(side, nb, w, inverse, fits);
}
#endif

void DetectWordFitLanesNarrow(const DetectFitBlocksSideBySide& side, size_t nb, uint32_t w, const double* inverse,
                              double (*fits)[4 * kDetectFitMaxGroups]) {
  if (side.Groups() == kDetectFitMaxGroups) DetectWordFitLanesBody<kDetectFitMaxGroups>(side, nb, w, inverse, fits);
  else DetectWordFitLanesBody<0>(side, nb, w, inverse, fits);
}

// The fit of word w to the ring's samples under each drawing of `f`
// blurred no wider than `maxWidth` px (the narrowest always), solved by
// Gram-Schmidt: the level and the swell fitted alone (the same for every
// drawing, in closed form: what they leave goes to *left first), then the
// drawing's part apart from them, in a few products per drawing.
// `each(cc, c1, apart, along)` per drawing: the drawing's square and sum,
// its part apart from the level and the swell, and the samples' along
// that part. False where the level and the swell cannot be fitted. With
// `side` (f's blocks side by side) holding w, four drawings are fitted at
// once, each lane with the operations of one.
template <class Each>
bool DetectEachWordFit(const DetectFitSums& f, uint32_t w, double maxWidth, double* left, const Each& each,
                       const DetectFitBlocksSideBySide* side = nullptr) {
  const size_t nb = static_cast<size_t>(f.bits), per = nb * nb + 3 * nb, blocks = f.blocks.size() / per;
  // The level and the swell alone: their normal equations' inverse, their
  // fit to the samples and what it leaves.
  const double det = f.n * f.hh - f.h * f.h;
  if (!(det > 0)) return false;
  const double i00 = f.hh / det, i01 = -f.h / det, i11 = f.n / det;
  const double u0 = i00 * f.v + i01 * f.hv, u1 = i01 * f.v + i11 * f.hv;
  *left = f.vv - (f.v * u0 + f.hv * u1);
  const auto drawn = [&](size_t bi) {
    const size_t wi = bi % std::size(kDetectFitWidths);
    return wi == 0 || kDetectFitWidths[wi] <= maxWidth;
  };
  if (side && side->Holds(w) && side->Groups() <= kDetectFitMaxGroups) {
    double fits[4][4 * kDetectFitMaxGroups];
    const double inverse[5] = {i00, i01, i11, u0, u1};
#if defined(ZEPH_DETECT_LANES4)
    static const bool wide = __builtin_cpu_supports("avx2");
    if (wide) DetectWordFitLanesWide(*side, nb, w, inverse, fits);
    else
#endif
      DetectWordFitLanesNarrow(*side, nb, w, inverse, fits);
    for (size_t bi = 0; bi < blocks; ++bi)
      if (drawn(bi)) each(fits[0][bi], fits[1][bi], fits[2][bi], fits[3][bi]);
    return true;
  }
  for (size_t bi = 0; bi < blocks; ++bi) {
    if (!drawn(bi)) continue;
    const double* g = &f.blocks[bi * per];
    const double *level = g + nb * nb, *sw = level + nb, *sv = sw + nb;
    // Normal equations of (empty level, ink, swell) against the samples.
    double cc = 0, c1 = 0, ch = 0, cv = 0;
    for (uint32_t rest = w; rest; rest &= rest - 1) {
      const size_t k = static_cast<size_t>(__builtin_ctz(rest));
      c1 += level[k];
      ch += sw[k];
      cv += sv[k];
      cc += g[k * nb + k];
      for (uint32_t later = rest & (rest - 1); later; later &= later - 1)
        cc += 2 * g[k * nb + static_cast<size_t>(__builtin_ctz(later))];
    }
    const double apart = cc - (c1 * (i00 * c1 + i01 * ch) + ch * (i01 * c1 + i11 * ch));
    const double along = cv - (c1 * u0 + ch * u1);
    each(cc, c1, apart, along);
  }
  return true;
}

} // namespace

double DetectWordMisfit(const DetectFitSums& f, uint32_t w, double ringContrast, double minInk, double maxWidth,
                        const DetectFitBlocksSideBySide* side) {
  double best = HUGE_VAL, left = 0;
  const bool fitted = DetectEachWordFit(
      f, w, maxWidth, &left,
      [&](double cc, double c1, double apart, double along) {
        if (cc - c1 * c1 / f.n <= 1e-9) return; // the word draws no change around the ring
        // The ink is the quotient of the samples' part along the drawing and
        // the drawing's own, the misfit what the level and swell left less the
        // ink's share.
        if (!(apart > 0)) return;
        if (along / apart < minInk * ringContrast) return; // the ring's ink is not where the word has it
        best = std::min(best, left - along * along / apart);
      },
      side);
  return fitted ? best : HUGE_VAL;
}

namespace {

// One drawing's runs: each run's begin and end x at sample 0 (`ends`, in
// pairs), the ring's samples a turn, and the blur width in px.
struct DetectOneDrawingRuns {
  const double* ends;
  size_t runs;
  int turn;
  double width;
};

// The drawing at one sample: within a run of filled segments each border's
// step is added by one segment and taken away by the next, so only the
// runs' ends are stepped.
inline double DetectOneDrawingAt(const DetectErfTable& erfTable, const DetectOneDrawingRuns& d, double dsj,
                                 double sample) {
  const DetectFitBlurredStep stepOf(erfTable, d.width, dsj);
  const double whole = stepOf.whole;
  const double* ends = d.ends;
  const size_t runs = d.runs;
  const int turn = d.turn;
  // The turns before and after take -1 and 1 at every run end where
  // the farthest one lies beyond reach.
  const bool beforeWhole = runs == 0 || ends[2 * runs - 1] - sample - turn < -whole;
  const bool afterWhole = runs == 0 || ends[0] - sample + turn > whole;
  const auto stepAt = [&](double x) { return stepOf.Wrapped(x, turn, beforeWhole, afterWhole); };
  double at = 0;
  for (size_t r = 0; r < runs; ++r) at += 0.5 * (stepAt(ends[2 * r + 1] - sample) - stepAt(ends[2 * r] - sample));
  return at;
}

#if defined(ZEPH_DETECT_LANES4)
// DetectOneDrawingAt's stepAt of the run end at `end` in four lanes, each
// lane's wraps whole where its masks say (a wrap whole in every lane,
// `beforeAll` or `afterAll`, is not looked up).
ZEPH_DETECT_AVX2 inline __m256d DetectOneDrawingStep4(const DetectErfTable& erfTable, double end, __m256d sample,
                                                      __m256d turn, __m256d perSigma, __m256d whole,
                                                      __m256d beforeWhole, __m256d afterWhole, bool beforeAll,
                                                      bool afterAll) {
  const __m256d x = _mm256_sub_pd(_mm256_set1_pd(end), sample);
  const __m256d one = _mm256_set1_pd(1.0), minusOne = _mm256_set1_pd(-1.0);
  const __m256d before =
      beforeAll ? minusOne
                : _mm256_blendv_pd(DetectFitStepOf4(erfTable, _mm256_sub_pd(x, turn), perSigma, whole), minusOne,
                                   beforeWhole);
  const __m256d after =
      afterAll ? one
               : _mm256_blendv_pd(DetectFitStepOf4(erfTable, _mm256_add_pd(x, turn), perSigma, whole), one, afterWhole);
  return _mm256_add_pd(_mm256_add_pd(before, DetectFitStepOf4(erfTable, x, perSigma, whole)), after);
}

// DetectOneDrawingAt at samples j to j + 3 into `at`, each lane with its
// operations.
ZEPH_DETECT_AVX2 void DetectOneDrawingAt4(const DetectErfTable& erfTable, const DetectOneDrawingRuns& d,
                                          const double* ds, size_t j, double* at) {
  const __m256d sigma =
      _mm256_mul_pd(_mm256_max_pd(_mm256_div_pd(_mm256_set1_pd(d.width),
                                                _mm256_max_pd(_mm256_loadu_pd(ds + j), _mm256_set1_pd(1e-3))),
                                  _mm256_set1_pd(0.3)),
                    _mm256_set1_pd(std::sqrt(2.0)));
  const __m256d whole = _mm256_mul_pd(_mm256_set1_pd(kDetectFitWholeSigmas), sigma);
  const __m256d perSigma = _mm256_div_pd(_mm256_set1_pd(1.0), sigma);
  const __m256d minusWhole = _mm256_sub_pd(_mm256_setzero_pd(), whole);
  const double j0 = static_cast<double>(j);
  const __m256d sample = _mm256_set_pd(j0 + 3, j0 + 2, j0 + 1, j0);
  const __m256d turn = _mm256_set1_pd(static_cast<double>(d.turn)), half = _mm256_set1_pd(0.5);
  __m256d sum = _mm256_setzero_pd();
  if (d.runs > 0) {
    const __m256d beforeWhole = _mm256_cmp_pd(
        _mm256_sub_pd(_mm256_sub_pd(_mm256_set1_pd(d.ends[2 * d.runs - 1]), sample), turn), minusWhole, _CMP_LT_OQ);
    const __m256d afterWhole =
        _mm256_cmp_pd(_mm256_add_pd(_mm256_sub_pd(_mm256_set1_pd(d.ends[0]), sample), turn), whole, _CMP_GT_OQ);
    const bool beforeAll = _mm256_movemask_pd(beforeWhole) == 0xf, afterAll = _mm256_movemask_pd(afterWhole) == 0xf;
    for (size_t r = 0; r < d.runs; ++r) {
      const __m256d end = DetectOneDrawingStep4(erfTable, d.ends[2 * r + 1], sample, turn, perSigma, whole,
                                                beforeWhole, afterWhole, beforeAll, afterAll);
      const __m256d begin = DetectOneDrawingStep4(erfTable, d.ends[2 * r], sample, turn, perSigma, whole, beforeWhole,
                                                  afterWhole, beforeAll, afterAll);
      sum = _mm256_add_pd(sum, _mm256_mul_pd(half, _mm256_sub_pd(end, begin)));
    }
  }
  _mm256_storeu_pd(at, sum);
}
#endif

} // namespace

// One drawing of w alone needs no sums of segment pairs: the drawing itself
// is taken sample by sample, its runs' ends alone (a run is cut where the
// segments' count starts again, whose places lie a turn apart). The sums
// are those of the drawing's segments taken pair by pair but for their
// rounding.
double DetectWordMisfitOneDrawing(const std::vector<double>& v, const std::vector<double>& ds, int bits, int phase,
                                  int per, uint32_t w, double ringContrast, double minInk, int width, int shift,
                                  bool wideLanes) {
  static const DetectErfTable erfTable;
  if (bits < 1 || bits > 32 || per < 4 || per % 4 != 0 || width < 0 ||
      width >= static_cast<int>(std::size(kDetectFitWidths)))
    return HUGE_VAL;
  w &= bits >= 32 ? ~0u : (1u << bits) - 1u;
  const size_t m = v.size();
  const int reach = per / 2, step = per / 4;
  // The x of each run's begin and end, from place 0's at sample 0: the
  // borders of segment k under shift `shift` lie at places 4k + shift and
  // four places on.
  double ends[2 * 32];
  size_t runs = 0;
  for (int k = 0; k < bits; ++k) {
    const bool on = (w >> k) & 1u, before = k > 0 && ((w >> (k - 1)) & 1u), after = k + 1 < bits && ((w >> (k + 1)) & 1u);
    if (on && !before) ends[2 * runs] = static_cast<double>((phase - reach) + (4 * k + shift) * step) - 0.5;
    if (on && !after) ends[2 * runs++ + 1] = static_cast<double>((phase - reach) + (4 * k + 4 + shift) * step) - 0.5;
  }
  const DetectOneDrawingRuns drawing{ends, runs, static_cast<int>(m), kDetectFitWidths[width]};
  DetectFitSums f;
  const std::vector<double>& swell = DetectFitSwell(m);
  DetectFitLevelSums(v, swell, 1, 0, &f);
  double cc = 0, c1 = 0, ch = 0, cv = 0;
  const auto add = [&](size_t j, double d) {
    c1 += d;
    ch += d * swell[j];
    cv += d * v[j];
    cc += d * d;
  };
  size_t j = 0;
#if defined(ZEPH_DETECT_LANES4)
  static const bool wide = __builtin_cpu_supports("avx2");
  if (wide && wideLanes)
    for (double at[4]; j + 4 <= m; j += 4) {
      DetectOneDrawingAt4(erfTable, drawing, ds.data(), j, at);
      for (size_t lane = 0; lane < 4; ++lane) add(j + lane, at[lane]);
    }
#endif
  for (; j < m; ++j) add(j, DetectOneDrawingAt(erfTable, drawing, ds[j], static_cast<double>(j)));
  const double det = f.n * f.hh - f.h * f.h;
  if (!(det > 0)) return HUGE_VAL;
  const double i00 = f.hh / det, i01 = -f.h / det, i11 = f.n / det;
  const double u0 = i00 * f.v + i01 * f.hv, u1 = i01 * f.v + i11 * f.hv;
  const double left = f.vv - (f.v * u0 + f.hv * u1);
  // DetectWordMisfit's tests of the drawing, each by a hair more than its
  // rounding: where this drawing's misfit is finite, so is the sums'.
  if (cc - c1 * c1 / f.n <= 1e-9 + 1e-12 * cc) return HUGE_VAL;
  const double apart = cc - (c1 * (i00 * c1 + i01 * ch) + ch * (i01 * c1 + i11 * ch));
  const double along = cv - (c1 * u0 + ch * u1);
  if (!(apart > 1e-12 * cc)) return HUGE_VAL;
  if (along / apart < minInk * ringContrast + 1e-9 * std::fabs(minInk * ringContrast)) return HUGE_VAL;
  return left - along * along / apart;
}

namespace {

// The samples the fits' lower bounds take (every that many, the fewer
// first: their bound is weaker, but most rivals miss by far more), and the
// one blur width and shift (the borders where the phase puts them) whose
// drawing gives the upper bound of a word's misfit.
constexpr size_t kDetectFitBoundEvery[] = {8, 4, 2};
constexpr int kDetectFitBoundWidth = 1, kDetectFitBoundShift = 2;

// Whether a misfit bounded below by `below` (DetectWordMisfitBelow, from
// sums `part`) is surely at least `times` the misfit bounded above by
// `above`, whatever the rounding of either fit: a thousandth of a
// millionth of the samples' squares is far more than the sums' rounding.
bool DetectMissesBy(double below, double above, double times, const DetectFitSums& part) {
  return below >= times * above * (1 + 1e-9) + 1e-9 * part.vv;
}

} // namespace

double DetectWordMisfitBelow(const DetectFitSums& f, uint32_t w, double maxWidth,
                             const DetectFitBlocksSideBySide* side) {
  double best = HUGE_VAL, left = 0;
  bool flat = false;
  const bool fitted = DetectEachWordFit(
      f, w, maxWidth, &left,
      [&](double cc, double, double apart, double along) {
        if (!(apart > 1e-3 * cc)) flat = true;
        else best = std::min(best, left - along * along / apart);
      },
      side);
  return fitted && !flat ? std::max(best, 0.0) : 0.0;
}

namespace {

constexpr int kDetectFitOnlyMaxFilled = 4;

// Whether the fit's best word w may be read at all, by what w itself holds
// (its misfit and its rivals' aside): a number of the table with enough
// filled segments, none of the two cases below where the fit alone placed
// every run (none of the segments `fixed` clearly filled).
bool DetectSqueezedWordMayStand(uint32_t w, int bits, uint32_t fixed, bool ringPlaced, bool blurRounded,
                                bool squeezed) {
  if (codes::NumberOfRing(bits, w) <= 0) return false;
  // Heavy blur rounds a dot seen at 2:1 to about 1.5:1 (`blurRounded`) and
  // its ring's runs fade towards their ends; where not one of its segments
  // is clearly filled the fit alone places every run's ends, and a run read
  // a segment shorter (or two runs joined across a gap blurred shut) is
  // another number of the table that fits as well. A wrong point is worse
  // than a missing one: such a ring is not read.
  if (blurRounded && fixed == 0) return false;
  const int filled = __builtin_popcount(w);
  if (filled < (ringPlaced ? kDetectSqueezedMinFilledPlaced : kDetectSqueezedMinFilled)) return false;
  // So on any squeezed ring (`squeezed`, beyond `kDetectFitMaxSqueeze` : 1)
  // for a word of no more than `kDetectFitOnlyMaxFilled` filled segments:
  // none clearly filled, each of its runs is a faint lone segment or pair
  // whose place the fit chose, and a run moved by a segment is another word
  // of the table that fits within a few times as well (5 read as 9 and 86
  // as 41 at 62 to 68 degrees under blur 1.2 px). On a rounder ring such
  // words are read by the fit alone: a lone filled segment under heavy
  // blur lies near the ring's middle level, and segments near the minor
  // axis are as long as the others.
  return !(squeezed && fixed == 0 && filled <= kDetectFitOnlyMaxFilled);
}

// The samples the squeezed fit's bounds take, every that many.
constexpr size_t kDetectSqueezedBoundEvery[] = {8, 4, 2};

// Whether the squeezed fit's best word is surely one of the choices
// `dead` marks (moot to the caller, or not readable): one of them, drawn
// once (the bounds' width and shift), fits better than every other choice
// can on every eighth, fourth or second sample (the sums of fewer samples
// bound a word's misfit below, and the finer bounds add only the samples
// between). The fit's best is then dead too, whatever the rest of the
// drawings say.
bool DetectSqueezedBestIsDead(const std::vector<double>& v, const std::vector<double>& ds, int bits, int phase,
                              int per, uint32_t anyChoice, const std::vector<uint32_t>& words,
                              const std::vector<bool>& dead, double ringContrast) {
  const DetectFitSums one =
      DetectSumsForFit(v, ds, bits, phase, per, anyChoice, 1, kDetectFitBoundWidth, kDetectFitBoundShift);
  double above = HUGE_VAL;
  for (size_t ch = 0; ch < words.size(); ++ch)
    if (dead[ch]) above = std::min(above, DetectWordMisfit(one, words[ch], ringContrast, 0.5));
  if (!std::isfinite(above)) return false;
  std::vector<uint32_t> alive;
  for (size_t ch = 0; ch < words.size(); ++ch)
    if (!dead[ch]) alive.push_back(words[ch]);
  // Each bound's samples are the last one's and those between them; the
  // choices before `shown` surely fit worse, whatever more samples say.
  size_t every = kDetectSqueezedBoundEvery[0], shown = 0;
  DetectFitSums part = DetectSumsForFit(v, ds, bits, phase, per, anyChoice, every);
  for (size_t next = 1;; ++next) {
    const DetectFitBlocksSideBySide side(part, anyChoice);
    while (shown < alive.size() &&
           DetectMissesBy(DetectWordMisfitBelow(part, alive[shown], HUGE_VAL, &side), above, 1.0, part))
      ++shown;
    if (shown == alive.size()) return true;
    if (next == std::size(kDetectSqueezedBoundEvery)) return false;
    for (; every > kDetectSqueezedBoundEvery[next]; every /= 2)
      DetectSumsForFitHalved(v, ds, phase, per, anyChoice, every, &part);
  }
}

} // namespace

bool DetectSqueezedUnclear(const std::vector<double>& seg, double ringContrast, bool lightSmallDot, uint32_t* fixed,
                           std::vector<int>* unclear) {
  *fixed = 0;
  unclear->clear();
  for (size_t k = 0; k < seg.size(); ++k) {
    if (std::fabs(seg[k]) < 0.4 * ringContrast) unclear->push_back(static_cast<int>(k));
    else if (seg[k] > 0) *fixed |= 1u << k;
  }
  return !unclear->empty() &&
         unclear->size() <= (lightSmallDot ? kDetectSmallDotMaxUnclear : kDetectSqueezedMaxUnclear);
}

bool DetectReadSqueezed(const std::vector<double>& v, const std::vector<double>& ds, const std::vector<double>& seg,
                        int phase, int per, double ringContrast, bool ringPlaced, double fewMargin, bool blurRounded,
                        bool squeezed, bool lightSmallDot, uint32_t* word, uint32_t* guess, DetectFitSums* kept,
                        const std::function<bool(uint32_t)>& moot, bool mostlyMoot) {
  const int bits = static_cast<int>(seg.size());
  std::vector<int> unclear;
  uint32_t fixed = 0;
  if (!DetectSqueezedUnclear(seg, ringContrast, lightSmallDot, &fixed, &unclear)) return false;
  for (int k = 0; k < bits; ++k) {
    const double s = seg[static_cast<size_t>(k)];
    if (std::fabs(s) >= 0.4 * ringContrast && !DetectSegmentAgrees(v, k, s, phase, per, ringContrast)) return false;
  }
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
  const uint32_t choices = 1u << unclear.size();
  std::vector<double> misfit(choices);
  std::vector<uint32_t> words(choices);
  for (uint32_t ch = 0; ch < choices; ++ch) {
    words[ch] = fixed;
    for (size_t i = 0; i < unclear.size(); ++i)
      if ((ch >> i) & 1u) words[ch] |= 1u << unclear[i];
  }
  // Every choice's segments lie among the fixed and the unclear ones.
  uint32_t anyChoice = fixed;
  for (int k : unclear) anyChoice |= 1u << k;
  // Where no choice could both be read and matter to the caller, or the
  // best surely is one that cannot, the answer is no whichever the fit
  // would choose: the whole fit is not drawn.
  if (moot) {
    std::vector<bool> dead(choices);
    for (uint32_t ch = 0; ch < choices; ++ch)
      dead[ch] = moot(words[ch]) ||
                 !DetectSqueezedWordMayStand(words[ch], bits, fixed, ringPlaced, blurRounded, squeezed);
    if (std::all_of(dead.begin(), dead.end(), [](bool d) { return d; })) return false;
    if (mostlyMoot && DetectSqueezedBestIsDead(v, ds, bits, phase, per, anyChoice, words, dead, ringContrast))
      return false;
  }
  // Kept for the margin of the word's run ends, the sums take in the
  // segments next to every choice's too: a rival moves the word's borders
  // by a segment (the sums of the choices' own segments are the same).
  const uint32_t all = bits >= 32 ? ~0u : (1u << bits) - 1u;
  const uint32_t drawnFor =
      kept ? (anyChoice | ((anyChoice << 1) | (anyChoice >> (bits - 1))) | ((anyChoice >> 1) | (anyChoice << (bits - 1)))) & all
           : anyChoice;
  DetectFitSums local;
  DetectFitSums& sums = kept ? *kept : local;
  sums = DetectSumsForFit(v, ds, bits, phase, per, drawnFor);
  const DetectFitBlocksSideBySide side(sums, anyChoice);
  uint32_t best = 0;
  for (uint32_t ch = 0; ch < choices; ++ch) {
    misfit[ch] = DetectWordMisfit(sums, words[ch], ringContrast, 0.5, HUGE_VAL, &side);
    if (misfit[ch] < misfit[best]) best = ch;
  }
  const double m = static_cast<double>(v.size());
  if (!std::isfinite(misfit[best]) || misfit[best] > m * 0.01 * ringContrast * ringContrast ||
      !DetectSqueezedWordMayStand(words[best], bits, fixed, ringPlaced, blurRounded, squeezed))
    return false;
  const int filled = __builtin_popcount(words[best]);
  const double margin = filled < kDetectSqueezedMinFilled ? fewMargin : kDetectSqueezedMargin;
  // Around a small round dot under light blur a choice of the same number
  // is no rival: its word is the best one turned by a segment, which the
  // drawings shifted half a segment the other way draw alike (it fits
  // exactly as well), and it holds the same ink. Elsewhere such a twin
  // fitting as well says the borders rest on the shift alone: long runs
  // and short gaps under heavy blur, a smooth wave (473 read as 516 at 55
  // to 62 degrees under blur 2.2 to 2.5 px).
  const int number = codes::NumberOfRing(bits, words[best]);
  if (guess) *guess = words[best];
  for (uint32_t ch = 0; ch < choices; ++ch) {
    if (ch == best || (lightSmallDot && codes::NumberOfRing(bits, words[ch]) == number)) continue;
    if (misfit[ch] < kDetectSqueezedAnyMargin * misfit[best]) return false;
    if (words[ch] != 0 && codes::NumberOfRing(bits, words[ch]) > 0 && misfit[ch] < margin * misfit[best]) return false;
  }
  *word = words[best];
  return true;
}

double DetectRunEndsMargin(const std::vector<double>& v, const std::vector<double>& ds, uint32_t w, int bits,
                           int phase, int per, double ringContrast, double rivalMinInk,
                           double rivalBlur, double enough, const DetectFitSums* drawn) {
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
  // Moves of different borders can give the same word: each is looked up
  // in the table and fitted once.
  std::sort(others.begin(), others.end());
  others.erase(std::unique(others.begin(), others.end()), others.end());
  std::vector<uint32_t> rivals;
  for (uint32_t o : others) {
    if (o == 0 || (o & all) == all) continue;
    const int read = codes::NumberOfRing(bits, o);
    if (read > 0 && read != number) rivals.push_back(o);
  }
  if (rivals.empty()) return HUGE_VAL;
  uint32_t needed = w;
  for (uint32_t o : rivals) needed |= o;
  // The whole fit's sums at hand answer exactly what the bounds would.
  const bool haveWhole = drawn && drawn->bits == bits && (needed & ~drawn->whole) == 0;
  // Each bound's samples are the last one's and those between them, and
  // the whole fit's those of the last bound and the rest: every sample's
  // terms are drawn once.
  DetectFitSums drawnNow;
  size_t drawnEvery = 0; // the samples drawnNow holds: every that many, or none
  // The rivals before `proven` surely miss by `enough`, whatever samples
  // bounded them: a bound from more samples tells no more of them.
  size_t proven = 0;
  if (enough < HUGE_VAL && !haveWhole) {
    const double ownAbove = std::max(DetectWordMisfitOneDrawing(v, ds, bits, phase, per, w, ringContrast, 0.5,
                                                                kDetectFitBoundWidth, kDetectFitBoundShift),
                                     1e-12);
    for (size_t every : kDetectFitBoundEvery) {
      if (!std::isfinite(ownAbove)) break;
      if (drawnEvery == 0) drawnNow = DetectSumsForFit(v, ds, bits, phase, per, needed, every);
      else
        for (; drawnEvery > every; drawnEvery /= 2)
          DetectSumsForFitHalved(v, ds, phase, per, needed, drawnEvery, &drawnNow);
      drawnEvery = every;
      const DetectFitBlocksSideBySide side(drawnNow, needed);
      while (proven < rivals.size() &&
             DetectMissesBy(DetectWordMisfitBelow(drawnNow, rivals[proven], rivalBlur, &side), ownAbove, enough,
                            drawnNow))
        ++proven;
      if (proven == rivals.size()) return enough;
    }
  }
  if (!haveWhole) {
    if (drawnEvery == 0) drawnNow = DetectSumsForFit(v, ds, bits, phase, per, needed);
    else
      for (; drawnEvery > 1; drawnEvery /= 2)
        DetectSumsForFitHalved(v, ds, phase, per, needed, drawnEvery, &drawnNow);
  }
  const DetectFitSums& sums = haveWhole ? *drawn : drawnNow;
  const double own = std::max(DetectWordMisfit(sums, w, ringContrast), 1e-12);
  if (!std::isfinite(own)) return 0; // no blurred drawing of w puts ink where the ring has it
  // The rivals fitted four drawings at a time (the same misfits). Those
  // that surely miss by `enough` are not: where another rival fits within
  // `enough` times as well the margin is the same, and elsewhere it stays
  // at least `enough`.
  const DetectFitBlocksSideBySide side(sums, needed);
  double best = HUGE_VAL;
  for (size_t i = proven; i < rivals.size(); ++i)
    best = std::min(best, DetectWordMisfit(sums, rivals[i], ringContrast, rivalMinInk, rivalBlur, &side));
  return best / own;
}

bool DetectRunEndsClear(const std::vector<double>& v, const std::vector<double>& ds, const std::vector<double>& seg,
                        uint32_t w, int phase, int per, double ringContrast, double squeeze,
                        double rivalBlur, const DetectFitSums* drawn) {
  bool allClear = true;
  for (double s : seg) allClear = allClear && std::fabs(s) >= kDetectRunEndsClear * ringContrast;
  if (allClear && squeeze <= kDetectRunEndsClearSqueeze) return true;
  const double margin = allClear || squeeze > kDetectRunEndsSteep ? kDetectRunEndsSteepMargin : kDetectRunEndsMargin;
  return DetectRunEndsMargin(v, ds, w, static_cast<int>(seg.size()), phase, per, ringContrast, kDetectRivalMinInk,
                             rivalBlur, margin, drawn) >= margin;
}


bool DetectLoneSegmentsStandOut(const std::vector<double>& v, uint32_t w, int bits, int phase, int per,
                                double ringContrast) {
  const int m = bits * per;
  auto bit = [&](int k) { return (w >> ((k % bits + bits) % bits)) & 1u; };
  auto at = [&](int j) { return v[static_cast<size_t>(((j % m) + m) % m)]; };
  // The extreme of the samples from `from` (inclusive) to `to` (exclusive):
  // the highest where `high`, else the lowest.
  auto extreme = [&](int from, int to, bool high) {
    double x = at(from);
    for (int j = from + 1; j < to; ++j) x = high ? std::max(x, at(j)) : std::min(x, at(j));
    return x;
  };
  for (int k = 0; k < bits; ++k) {
    const unsigned c = bit(k);
    if (bit(k - 1) != bit(k + 1) || bit(k - 1) == c) continue;
    const int start = k * per + phase;
    const bool filled = c != 0;
    const double own = extreme(start - per / 4, start + per + per / 4, filled);
    const double before = extreme(start - per, start, !filled), after = extreme(start + per, start + 2 * per, !filled);
    const double stand = filled ? own - std::max(before, after) : std::min(before, after) - own;
    if (stand < kDetectLoneStandOut * ringContrast) return false;
  }
  return true;
}

} // namespace detect
} // namespace zeph
