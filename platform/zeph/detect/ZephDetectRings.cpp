#include "detect/ZephDetectRings.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <utility>
#include <vector>

#include "detect/ZephCodeTables.h"
#include "detect/ZephDetectEdges.h"
#include "detect/ZephDetectSampling.h"

namespace zeph {
namespace detect {

namespace {

DetectRingShape DetectDefaultRing(int bits) {
  DetectRingShape r;
  codes::RingRadii(bits, &r.in[0], &r.out[0]);
  return r;
}

// The angles (j + phase) / rays of a turn with the clock (y down) around
// the ring, kept per thread for each ray count and phase with the cosines
// and sines the ring's measure takes of them and of twice them.
struct DetectRingTurn {
  double t, ct, st, c2t, s2t;
};

const std::vector<DetectRingTurn>& DetectRingTurns(int rays, double phase = 0.5) {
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

// Least squares of the five coefficients to values on the rays `rays` (of
// `turns`), the harmonics drawn gently towards zero so that a ring with few
// filled segments (edges seen on one side only) keeps a sensible shape
// elsewhere; one pass of outliers (a neighbour's ink, a scratch) out. False
// when the fit fails.
bool DetectFitHarmonics(const std::vector<DetectRingTurn>& turns, const std::vector<int>& rays,
                        const std::vector<double>& values, double* c) {
  // The thread's buffers: a ring's fits allocate nothing.
  thread_local std::vector<int> t, t2;
  thread_local std::vector<double> vs, v2, res, sorted;
  t = rays;
  vs = values;
  for (int pass = 0; pass < 2; ++pass) {
    if (t.size() < 6) return false;
    cv::Matx<double, 5, 5> n = cv::Matx<double, 5, 5>::zeros();
    cv::Matx<double, 5, 1> b = cv::Matx<double, 5, 1>::zeros();
    for (size_t k = 0; k < t.size(); ++k) {
      const DetectRingTurn& u = turns[static_cast<size_t>(t[k])];
      const double row[5] = {1, u.ct, u.st, u.c2t, u.s2t};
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

// One ray of the ring's measure, its samples taken outward one after the
// other: the gap first (ink on the first sample ends it, no ring there),
// then the ink's rise and fall, each kept with the sample before it.
struct DetectRingRayWalk {
  int n = 0, rise = 0, fall = 0;
  double prev = 0, beforeRise = 0, atRise = 0, beforeFall = 0, atFall = 0;
  bool stopped = false;
  // Takes the next sample's ink; true when the walk ends.
  bool Take(double ink) {
    if (n == 0 && ink > 0) return stopped = true;
    if (!rise && ink > 0) {
      rise = n;
      beforeRise = prev;
      atRise = ink;
    } else if (rise && ink <= 0) {
      fall = n;
      beforeFall = prev;
      atFall = ink;
    }
    prev = ink;
    ++n;
    return fall != 0;
  }
  // Takes the next `count` samples' ink as Take does one after the other,
  // passing over runs that change nothing but the last sample; how many it
  // took (up to the one the walk ends on).
  int TakeRun(const double* ink, int count) {
    for (int k = 0; k < count;) {
      int j = k;
      if (!rise) {
        while (j < count && !(ink[j] > 0)) ++j;
      } else {
        while (j < count && !(ink[j] <= 0)) ++j;
      }
      if (j > k) {
        prev = ink[j - 1];
        n += j - k;
        k = j;
        if (k == count) break;
      }
      if (Take(ink[k++])) return k;
    }
    return count;
  }
};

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
  const std::vector<DetectRingTurn>& turns = DetectRingTurns(rays);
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
    // its last row and column, all are: four samples at a time (the last
    // ones past the end repeat the last before it), each counted once it is
    // used.
    if (img.PairInside(e.cx + start * ox, e.cy + start * oy) && img.PairInside(e.cx + end * ox, e.cy + end * oy)) {
      long long used = 0;
      for (double f = start; f <= end;) {
        double fs[4], v[4];
        int n = 0;
        for (; n < 4 && f <= end; ++n, f += step) fs[n] = f;
        for (int k = n; k < 4; ++k) fs[k] = fs[n - 1];
        img.AtAlong4(e.cx, e.cy, ox, oy, fs, v);
        for (int k = 0; k < n; ++k) v[k] = sign * (v[k] - thr);
        used += walk.TakeRun(v, n);
        if (walk.stopped || walk.fall) break;
      }
      img.Count(used);
    } else {
      for (double f = start; f <= end; f += step) {
        double v;
        if (!img.At(e.cx + f * ox, e.cy + f * oy, &v) || walk.Take(sign * (v - thr))) break;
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
  thread_local std::vector<int> rayHit;
  rayHit.assign(static_cast<size_t>(rays), 0);
  for (int j : hit) rayHit[static_cast<size_t>(j)] = 1;
  int longestMiss = 0;
  for (int j = 0, run = 0; j < 2 * rays; ++j) {
    run = rayHit[static_cast<size_t>(j % rays)] ? 0 : run + 1;
    longestMiss = std::max(longestMiss, run);
  }
  if (longestMiss > rays / 2 + 3) return def;
  DetectRingShape r;
  if (!DetectFitHarmonics(turns, hit, ins, r.in) || !DetectFitHarmonics(turns, hit, outs, r.out)) return def;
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

// The blur widths (px) of the ring fits' drawings, one block each per shift.
constexpr double kDetectFitWidths[] = {0.6, 1.0, 1.5, 2.0, 2.6, 3.2};

// The sums the least squares fit of any word to the ring's samples `v`
// needs, one block per blurred drawing of the segments: under six blur
// widths, the segment borders shifted from `phase` by a quarter segment at
// a time up to half a segment either way. A word's drawing is the sum of
// its filled segments' drawings, so its products with itself, the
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

// Each drawing's rows are summed as they are drawn: the drawings together
// are far larger than the sums. A segment's drawing is exactly 0 where
// every border of it lies six sigmas away (most of a squeezed ring under
// the narrower blurs): its terms add exactly nothing, and a drawing with
// no needed segment drawn is passed over. Each sum still takes its terms
// in the order of the samples. `needed`: the segments any word the caller
// fits fills; the sums of the others are left 0. No sums (no drawing fits)
// where the ring is not of 1 to 32 segments of a multiple of four samples,
// which the grid of places below takes. `every` > 1 sums every that many
// samples only (from the first), `onlyWidth` (an index of
// kDetectFitWidths) draws that blur alone: each sum they leave in is the
// whole fit's, or its sum over those samples.
DetectFitSums DetectSumsForFit(const std::vector<double>& v, const std::vector<double>& ds, int bits, int phase,
                               int per, uint32_t needed, size_t every = 1, int onlyWidth = -1) {
  DetectFitSums f;
  if (bits < 1 || bits > 32 || per < 4 || per % 4 != 0) return f;
  const size_t m = v.size(), nb = static_cast<size_t>(bits);
  const size_t stride = nb * nb + 3 * nb;
  const int reach = per / 2, step = per / 4;
  constexpr size_t widths = std::size(kDetectFitWidths);
  size_t shifts = 0;
  for (int shift = -reach; shift <= reach; shift += step) ++shifts;
  f.bits = bits;
  f.blocks.assign(shifts * widths * stride, 0.0);
  thread_local std::vector<double> swell;
  swell.resize(m);
  for (size_t j = 0; j < m; j += every) {
    swell[j] = std::cos(4 * kDetectPi * (static_cast<double>(j) + 0.5) / static_cast<double>(m));
    f.n += 1;
    f.h += swell[j];
    f.hh += swell[j] * swell[j];
    f.v += v[j];
    f.hv += swell[j] * v[j];
    f.vv += v[j] * v[j];
  }
  // Every border of every shift lies on one grid of places a quarter
  // segment apart, from `phase` - `reach` on (`per` a multiple of four, as
  // the readers' is): a border's step depends only on its place, so each
  // place's step is taken once per sample (`stepAt`) for every shift.
  const size_t places = (nb * static_cast<size_t>(per) + 2 * static_cast<size_t>(reach)) / static_cast<size_t>(step) + 1;
  const size_t ahead = static_cast<size_t>(per / step);
  // Four places a segment and five more: `places` for rings of up to 32.
  double stepAt[32 * 4 + 5] = {}, row[32] = {};
  static const DetectErfTable erfTable;
  const int turn = static_cast<int>(m);
  for (size_t wi = 0; wi < widths; ++wi) {
    if (onlyWidth >= 0 && wi != static_cast<size_t>(onlyWidth)) continue;
    const double width = kDetectFitWidths[wi];
    for (size_t j = 0; j < m; j += every) {
      // Where the ring is squeezed the samples lie closer in the image
      // (`ds`, pixels between neighbouring samples) and the same blur spans
      // more of them.
      const double sigma = std::max(0.3, width / std::max(1e-3, ds[j])) * std::sqrt(2.0);
      // The blurred step at each segment border, the ring's wraps summed.
      // Beyond six sigmas a step is whole (erf differs from 1 by 2e-17):
      // the table gives exactly -1 or 1 there, and it need not be looked
      // up (six sigmas and a hundredth leave room for the argument's
      // rounding).
      // Away from the ring's ends every border (from `phase` - `reach` to a
      // turn and `reach` on) lies that far away a turn before
      // (`beforeWhole`) or a turn after (`afterWhole`): their steps add -1
      // or 1 to this turn's. The places' x are half-integers, exact.
      const double whole = 6.01 * sigma;
      const int sample = static_cast<int>(j);
      const double perSigma = 1.0 / sigma;
      const auto stepOf = [&](double x) { return x < -whole ? -1.0 : x > whole ? 1.0 : erfTable(x * perSigma); };
      const auto placeX = [&](size_t i) { return (static_cast<int>(i) * step - reach + phase) - 0.5 - sample; };
      const bool beforeWhole = placeX(places - 1) - turn < -whole, afterWhole = placeX(0) + turn > whole;
      const bool wrapsWhole = beforeWhole && afterWhole;
      // Where the wraps are whole, only the places from `from` to `to` (x
      // rises with the place) take a step that is not: every place before
      // them takes -1, every one after 1, and a segment is drawn (not 0)
      // only where it begins at or after `from` less a segment's length and
      // before `to`.
      size_t from = 0, to = places; // to: one past the last
      if (wrapsWhole) {
        while (from < places && placeX(from) < -whole) ++from;
        to = from;
        while (to < places && !(placeX(to) > whole)) ++to;
        for (size_t i = from; i < to; ++i) stepAt[i] = (-1.0 + erfTable(placeX(i) * perSigma)) + 1.0;
      } else {
        for (size_t i = 0; i < places; ++i) {
          const double x = placeX(i);
          stepAt[i] = ((beforeWhole ? -1.0 : stepOf(x - turn)) + stepOf(x)) + (afterWhole ? 1.0 : stepOf(x + turn));
        }
      }
      // The whole steps the segments that may be drawn reach.
      const size_t firstDrawn = from > ahead ? from - ahead : 0; // the first place a drawn segment may begin at
      std::fill(stepAt + firstDrawn, stepAt + from, -1.0);
      std::fill(stepAt + to, stepAt + std::min(places, to + ahead), 1.0);
      for (size_t si = 0; si < shifts; ++si) {
        // The segments that may be drawn: those beginning at a place in
        // [firstDrawn, to).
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
        double* g = &f.blocks[(si * widths + wi) * stride];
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
  return f;
}

// The fit of word w to the ring's samples under each drawing of `f`
// blurred no wider than `maxWidth` px (the narrowest always), solved by
// Gram-Schmidt: the level and the swell fitted alone (the same for every
// drawing, in closed form: what they leave goes to *left first), then the
// drawing's part apart from them, in a few products per drawing.
// `each(cc, c1, apart, along)` per drawing: the drawing's square and sum,
// its part apart from the level and the swell, and the samples' along
// that part. False where the level and the swell cannot be fitted.
template <class Each>
bool DetectEachWordFit(const DetectFitSums& f, uint32_t w, double maxWidth, double* left, const Each& each) {
  const size_t nb = static_cast<size_t>(f.bits), per = nb * nb + 3 * nb, blocks = f.blocks.size() / per;
  // The level and the swell alone: their normal equations' inverse, their
  // fit to the samples and what it leaves.
  const double det = f.n * f.hh - f.h * f.h;
  if (!(det > 0)) return false;
  const double i00 = f.hh / det, i01 = -f.h / det, i11 = f.n / det;
  const double u0 = i00 * f.v + i01 * f.hv, u1 = i01 * f.v + i11 * f.hv;
  *left = f.vv - (f.v * u0 + f.hv * u1);
  for (size_t bi = 0; bi < blocks; ++bi) {
    const size_t wi = bi % std::size(kDetectFitWidths);
    if (wi > 0 && kDetectFitWidths[wi] > maxWidth) continue;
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

// The least squares misfit of the ring's samples against word w drawn
// blurred (one block of `f` per drawing), its levels fitted; the best
// drawing counts, of those blurred no wider than `maxWidth` px (the
// narrowest always). Infinite where none puts ink where the word has it (at
// least `minInk` of the ring's contrast).
double DetectWordMisfit(const DetectFitSums& f, uint32_t w, double ringContrast, double minInk = 0.5,
                        double maxWidth = HUGE_VAL) {
  double best = HUGE_VAL, left = 0;
  const bool fitted = DetectEachWordFit(f, w, maxWidth, &left, [&](double cc, double c1, double apart, double along) {
    if (cc - c1 * c1 / f.n <= 1e-9) return; // the word draws no change around the ring
    // The ink is the quotient of the samples' part along the drawing and
    // the drawing's own, the misfit what the level and swell left less the
    // ink's share.
    if (!(apart > 0)) return;
    if (along / apart < minInk * ringContrast) return; // the ring's ink is not where the word has it
    best = std::min(best, left - along * along / apart);
  });
  return fitted ? best : HUGE_VAL;
}

// The samples the fits' lower bounds take (every that many, the fewer
// first: their bound is weaker, but most rivals miss by far more), and the
// one blur width whose drawings give the upper bound of a word's misfit.
constexpr size_t kDetectFitBoundEvery[] = {8, 4, 2};
constexpr int kDetectFitBoundWidth = 1;

// Whether a misfit bounded below by `below` (DetectWordMisfitBelow, from
// sums `part`) is surely at least `times` the misfit bounded above by
// `above`, whatever the rounding of either fit: a thousandth of a
// millionth of the samples' squares is far more than the sums' rounding.
bool DetectMissesBy(double below, double above, double times, const DetectFitSums& part) {
  return below >= times * above * (1 + 1e-9) + 1e-9 * part.vv;
}

// A lower bound of DetectWordMisfit's misfit of word w to the whole ring
// from sums `f` over part of its samples (each drawing's least squares fit
// to those samples alone, without the ink's limits, leaves no more than the
// whole ring's fit leaves there). 0 where a drawing is too nearly flat on
// those samples for its fit to be trusted.
double DetectWordMisfitBelow(const DetectFitSums& f, uint32_t w, double maxWidth) {
  double best = HUGE_VAL, left = 0;
  bool flat = false;
  const bool fitted = DetectEachWordFit(f, w, maxWidth, &left, [&](double cc, double, double apart, double along) {
    if (!(apart > 1e-3 * cc)) flat = true;
    else best = std::min(best, left - along * along / apart);
  });
  return fitted && !flat ? std::max(best, 0.0) : 0.0;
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
// Where the ring zone's empty part lies darker than the dot's surround by
// more than this share of the dot's contrast, blur has spread the ring's
// light over the gap and the surround until the dot hardly stands out
// from its own ring: the fit places the runs' ends a segment off there
// (long runs read one shorter at an end) with nothing to tell it so.
constexpr double kDetectFitMaxSurroundLit = 0.75;
// A squeezed dot no steeper than this may be one seen at 2:1 or more that
// heavy blur rounded (see DetectReadSqueezed).
constexpr double kDetectBlurRoundedSqueeze = 1.5;
constexpr int kDetectFitOnlyMaxFilled = 4;

// Up to ten segments are chosen by the fit: on a small dot's ring under
// blur each lone segment (filled or empty) is unclear. Around a small
// round dot under light blur (`lightSmallDot`, see DetectReadRingStretched)
// the segments are 4 to 5 px along the ring, within three sigmas of the
// blur, and runs of two stay as unclear as lone segments: up to twelve of
// 14 are unclear there. `guess`, where given, gets the best word once it
// has passed every test but its rivals': on an outline blur turned, a word
// of the table can fit within the margin that turned outline's samples
// give, and read along another outline the ring may tell them apart.
constexpr size_t kDetectSqueezedMaxUnclear = 10, kDetectSmallDotMaxUnclear = 12;

bool DetectReadSqueezed(const std::vector<double>& v, const std::vector<double>& ds, const std::vector<double>& seg,
                        int phase, int per, double ringContrast, bool ringPlaced, double fewMargin, bool blurRounded,
                        bool squeezed, bool lightSmallDot, uint32_t* word, uint32_t* guess = nullptr) {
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
  if (unclear.empty() || unclear.size() > (lightSmallDot ? kDetectSmallDotMaxUnclear : kDetectSqueezedMaxUnclear))
    return false;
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
  // Every choice's segments lie among the fixed and the unclear ones.
  uint32_t anyChoice = fixed;
  for (int k : unclear) anyChoice |= 1u << k;
  const DetectFitSums sums = DetectSumsForFit(v, ds, bits, phase, per, anyChoice);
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
  // So on any squeezed ring (`squeezed`, beyond `kDetectFitMaxSqueeze` : 1)
  // for a word of no more than `kDetectFitOnlyMaxFilled` filled segments:
  // none clearly filled, each of its runs is a faint lone segment or pair
  // whose place the fit chose, and a run moved by a segment is another word
  // of the table that fits within a few times as well (5 read as 9 and 86
  // as 41 at 62 to 68 degrees under blur 1.2 px). On a rounder ring such
  // words are read by the fit alone: a lone filled segment under heavy
  // blur lies near the ring's middle level, and segments near the minor
  // axis are as long as the others.
  if (squeezed && fixed == 0 && filled <= kDetectFitOnlyMaxFilled) return false;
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

// How much worse than word `w` the ring's samples fit the best other word
// of the table whose runs begin or end a segment away from w's: one run's
// end moved, or every run's start, end or both moved alike (heavy blur
// shortens every run the same way). Drawn as DetectReadSqueezed draws its
// words, the borders shifted by up to half a segment, the rivals blurred no
// wider than `rivalBlur` px. HUGE_VAL when no such word is in the table, 0
// when w's own drawing does not fit at all.
constexpr double kDetectRunEndsMargin = 4.0, kDetectRunEndsSteepMargin = 2.0, kDetectRunEndsSteep = 1.8;
constexpr double kDetectRunEndsClear = 0.4, kDetectRivalMinInk = 0.0, kDetectRunEndsClearSqueeze = 1.3;

// Where the caller asks only whether the margin reaches `enough`, a ring
// on which every rival's fit to every eighth sample alone (or, where that
// does not tell, every fourth, then every second: kDetectFitBoundEvery)
// already misses by `enough` times the misfit of one of w's drawings (some
// of the whole fit's own) has its answer without the whole fit: `enough`
// is returned.
double DetectRunEndsMargin(const std::vector<double>& v, const std::vector<double>& ds, uint32_t w, int bits,
                           int phase, int per, double ringContrast, double rivalMinInk = 0.5,
                           double rivalBlur = HUGE_VAL, double enough = HUGE_VAL) {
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
  // Moves of different borders can give the same word: each is fitted once.
  std::sort(rivals.begin(), rivals.end());
  rivals.erase(std::unique(rivals.begin(), rivals.end()), rivals.end());
  uint32_t needed = w;
  for (uint32_t o : rivals) needed |= o;
  if (enough < HUGE_VAL) {
    const DetectFitSums oneWidth = DetectSumsForFit(v, ds, bits, phase, per, w, 1, kDetectFitBoundWidth);
    const double ownAbove = std::max(DetectWordMisfit(oneWidth, w, ringContrast), 1e-12);
    for (size_t every : kDetectFitBoundEvery) {
      if (!std::isfinite(ownAbove)) break;
      const DetectFitSums part = DetectSumsForFit(v, ds, bits, phase, per, needed, every);
      bool allMiss = true;
      for (size_t i = 0; allMiss && i < rivals.size(); ++i)
        allMiss = DetectMissesBy(DetectWordMisfitBelow(part, rivals[i], rivalBlur), ownAbove, enough, part);
      if (allMiss) return enough;
    }
  }
  const DetectFitSums sums = DetectSumsForFit(v, ds, bits, phase, per, needed);
  const double own = std::max(DetectWordMisfit(sums, w, ringContrast), 1e-12);
  if (!std::isfinite(own)) return 0; // no blurred drawing of w puts ink where the ring has it
  double best = HUGE_VAL;
  for (uint32_t o : rivals)
    best = std::min(best, DetectWordMisfit(sums, o, ringContrast, rivalMinInk, rivalBlur));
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
// times better. A rival counts with any ink (`kDetectRivalMinInk`): a
// smooth wave of long runs fits its true word with fainter ink than the
// ring's contrast, and that word fitting as well tells the ends are not
// clear. A squeezed ring (beyond `kDetectRunEndsClearSqueeze` : 1) needs its
// ends clear by the steep margin even where every segment looks clear: a
// dot blurred together with its ring reads the next dots around as lone
// segments, each clear, that fit words of moved borders as well. Where the
// image's blur is known (`rivalBlur`, see DetectReadRingStretched) a rival
// counts only drawn no wider than that.
bool DetectRunEndsClear(const std::vector<double>& v, const std::vector<double>& ds, const std::vector<double>& seg,
                        uint32_t w, int phase, int per, double ringContrast, double squeeze,
                        double rivalBlur = HUGE_VAL) {
  bool allClear = true;
  for (double s : seg) allClear = allClear && std::fabs(s) >= kDetectRunEndsClear * ringContrast;
  if (allClear && squeeze <= kDetectRunEndsClearSqueeze) return true;
  const double margin = allClear || squeeze > kDetectRunEndsSteep ? kDetectRunEndsSteepMargin : kDetectRunEndsMargin;
  return DetectRunEndsMargin(v, ds, w, static_cast<int>(seg.size()), phase, per, ringContrast, kDetectRivalMinInk,
                             rivalBlur, margin) >= margin;
}

// Whether every lone segment of word w (a filled one between two empty, or
// an empty one between two filled) stands out on the ring's samples `v`
// as blur leaves it: the highest (lowest) sample over the segment and a
// quarter segment either side (the fit may move the borders that far)
// lies above (below) the lowest (highest) samples of both its neighbours
// by `kDetectLoneStandOut` of the ring's contrast. Blurred, a lone segment
// is still a peak or a dip of the ring's light; where the light only
// rises or falls across it, a run and a gap next to it were blurred into
// one slope and the fit chose where its border lies. A peak or dip of
// less than a tenth of the ring's contrast is a slope's ripple (67 read as
// 18 at 65 degrees under blur 2.2 px stood out by 0.06 of it).
constexpr double kDetectLoneStandOut = 0.1;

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
constexpr double kDetectAcrossSteepLit = 0.06, kDetectAcrossLit = 0.25, kDetectAcrossHeavyLit = 0.35;
// A ring that is the dot's own, whatever the surround (below): seen more
// steeply than 2.5:1, its inner edge measured within a fifth of the
// writer's, and the middle segment of each of its two runs at least 2.5 px
// long along the ring.
constexpr double kDetectAcrossOwnSqueeze = 2.5, kDetectAcrossOwnInner = 1.2, kDetectAcrossOwnRun = 2.5;
// The rise from 0.55 to 0.9 of a blurred step is `kDetectRiseSigmas` sigma.
constexpr double kDetectRiseSigmas = 1.156;
// Around a small dot seen nearly square on (`smallDot`, see
// DetectRingLevels) the surround its contrast was measured on lies in its
// own and its ring's light: under blur of 1.5 px the ring zone's empty part
// of a clean code on a dot of 7 to 8 px lies up to 0.34 of the dot's
// contrast darker than that surround with no neighbour near, and the ring's
// blurred light spills beyond its outer edge as a neighbour's dot would
// (25, 49, 65 and 145 left unread). Where its edge rises as light blur's
// does (below `kDetectAcrossSmallDotBlur` px sigma; 1.0 to 1.3 there) a
// surround up to `kDetectAcrossSmallDotLit` darker tells of no neighbours'
// light. Heavier blur does spread the ring's light over the surround: dots
// of 11 px at 48 degrees under blur 2.5 px, whose outline shrinks to a
// small round one (rising over 1.36 px and more, lit by 0.4 and more), have
// 65 read as 17 there.
constexpr double kDetectAcrossSmallDotLit = 0.37, kDetectAcrossSmallDotBlur = 1.33;
// See `rivalBlur` in DetectReadRingStretched.
constexpr double kDetectSmallDotRivalBlur = 1.75;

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
  std::vector<double> v(static_cast<size_t>(m));
  std::vector<double> seg(static_cast<size_t>(bits));
  const std::vector<DetectRingTurn>& thetas = DetectRingTurns(m);
  double bestK = 1.0, bestScore = 0;
  for (double k : kDetectRingStretches) {
    for (int j = 0; j < m; ++j) {
      double ct, st;
      DetectRingAngle(thetas[static_cast<size_t>(j)].ct, thetas[static_cast<size_t>(j)].st, k, &ct, &st);
      const double f = 0.5 * (DetectRingShape::EvalCS(shape.in, ct, st) + DetectRingShape::EvalCS(shape.out, ct, st));
      double ox, oy, x;
      e.OffsetCS(ct, st, &ox, &oy);
      if (!img.At(e.cx + f * ox, e.cy + f * oy, &x)) return 1.0;
      v[static_cast<size_t>(j)] = sign * (x - thr);
    }
    thread_local std::vector<double> sorted;
    sorted = v;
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
  for (const DetectRingTurn& u : DetectRingTurns(4 * bits, 0.0)) {
    const double gap = 0.5 * (1.35 + DetectRingShape::EvalCS(shape.in, u.ct, u.st));
    double ox, oy, s;
    e.OffsetCS(u.ct, u.st, &ox, &oy);
    if (!img.At(e.cx + gap * ox, e.cy + gap * oy, &s)) continue;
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
  // The ring's angle runs with the clock in image coordinates (y down).
  const std::vector<DetectRingTurn>& thetas = DetectRingTurns(m);
  bool cut = false;
  for (int j = 0; j < m; ++j) {
    const DetectRingTurn& theta = thetas[static_cast<size_t>(j)];
    double sum = 0;
    int n = 0;
    // One cosine and sine for the ring's edges and the ray.
    double ct, st;
    const double turn = DetectRingAngle(theta.ct, theta.st, stretch, &ct, &st);
    const double fin = DetectRingShape::EvalCS(shape.in, ct, st), width = DetectRingShape::EvalCS(shape.out, ct, st) - fin;
    double ox, oy;
    e.OffsetCS(ct, st, &ox, &oy);
    {
      double dx, dy;
      e.OffsetCS(-st, ct, &dx, &dy);
      const double fmid = fin + 0.5 * width;
      (*ds)[static_cast<size_t>(j)] = fmid * DetectLength(dx, dy) * turn * 2 * kDetectPi / m;
    }
    const double fs[4] = {fin + 0.3 * width, fin + 0.5 * width, fin + 0.7 * width, fin + 0.7 * width};
    if (img.PairInside(e.cx + fs[0] * ox, e.cy + fs[0] * oy) &&
        img.PairInside(e.cx + fs[2] * ox, e.cy + fs[2] * oy)) {
      // All three inside (they lie on a line): read at once.
      double s[4];
      img.AtAlong4(e.cx, e.cy, ox, oy, fs, s);
      img.Count(3);
      for (int k = 0; k < 3; ++k) {
        sum += s[k];
        *inkiest = std::max(*inkiest, sign * (s[k] - thr));
      }
      n = 3;
    } else {
      for (int k = 0; k < 3; ++k) {
        double s;
        if (img.At(e.cx + fs[k] * ox, e.cy + fs[k] * oy, &s)) {
          sum += s;
          ++n;
          *inkiest = std::max(*inkiest, sign * (s - thr));
        }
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
// judged against the ring's own contrast. Around a small dot seen nearly
// square on (`smallDot`: below `kDetectSmallDotRadius` px, 9 px across,
// and no more squeezed than `kDetectSmallDotSqueeze`) the ring's levels
// may span up to `kDetectSmallDotLevelsSpan` of the dot's contrast: under
// blur the surround the dot's contrast was measured on lies in the dot's
// and ring's light, the ring zone's empty part darker than it, and the
// filled segments rise only a quarter of the dot's contrast above the
// dot's middle level, too faint to read there. (On larger or steeper dots
// a ring that strong is read at the dot's middle level: at its own levels
// runs near the minor axis read as other numbers.) Where such a dot's
// edge rises as light blur's does (`lightSmallDot`), a ring of lone
// segments need not reach the dot's middle level at all: each segment is
// about 4 px along and 3.5 px across the ring, under three sigmas of the
// blur either way, and keeps little more than half its ink's contrast, so
// on dots of 7 px under blur 1.5 px its light peaks 0.1 to 0.2 of the
// dot's contrast below that level (such codes read as plain dots); there
// the ring's own span alone tells that it holds ink. `zoneEmpty` receives
// the ring zone's empty level before that. True where the ring's own
// levels were taken.
constexpr double kDetectSmallDotRadius = 4.5, kDetectSmallDotSqueeze = 1.3, kDetectSmallDotLevelsSpan = 1.3;

bool DetectRingLevels(double contrast, bool smallDot, bool lightSmallDot, std::vector<double>* v,
                      double* ringContrast, double* zoneEmpty) {
  // The two order statistics alone: each is the same value however the
  // rest lie.
  thread_local std::vector<double> sorted;
  sorted = *v;
  const auto nth = [](size_t i) {
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(i), sorted.end());
    return sorted[i];
  };
  const double lo = nth(sorted.size() / 10), hi = nth(sorted.size() * 9 / 10);
  *zoneEmpty = lo;
  const double span = smallDot ? kDetectSmallDotLevelsSpan : 1.0;
  if ((hi > 0.1 * contrast || lightSmallDot) && hi - lo > 0.3 * contrast && hi - lo < span * contrast) {
    for (double& x : *v) x -= 0.5 * (hi + lo);
    *ringContrast = hi - lo;
    return true;
  }
  return false;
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

// Whether the ink of the ring's sample j (as DetectInkBeyondRing samples
// it) runs on unbroken past the ring's outer edge, a third and two thirds
// of its width out, each above the zone's empty level by half the ring
// middle's ink: a segment of the ring ends at its edge, a neighbour's dot
// lying across the ring zone reaches on beyond it. Outside the image it
// does not (nothing there says so).
bool DetectInkRunsOnBeyondRing(const DetectSampler& img, const DetectEllipse& e, const DetectRingShape& shape,
                               int bits, double sign, double thr, double stretch, long j, int m, double empty) {
  const double theta = -2 * kDetectPi * (static_cast<double>(j) + 0.5) / m;
  double ct, st;
  DetectRingAngle(std::cos(theta), std::sin(theta), stretch, &ct, &st);
  double writerIn, writerOut;
  codes::RingRadii(bits, &writerIn, &writerOut);
  const double fin = DetectRingShape::EvalCS(shape.in, ct, st);
  const double fout = std::min(DetectRingShape::EvalCS(shape.out, ct, st), fin * writerOut / writerIn);
  double ox, oy, middle;
  e.OffsetCS(ct, st, &ox, &oy);
  const double width = fout - fin;
  if (!img.At(e.cx + 0.5 * (fin + fout) * ox, e.cy + 0.5 * (fin + fout) * oy, &middle)) return false;
  const double ink = sign * (middle - thr) - empty;
  if (!(ink > 0)) return false;
  for (double q : {0.33, 0.67}) {
    const double f = fout + q * width;
    double beyond;
    if (!img.At(e.cx + f * ox, e.cy + f * oy, &beyond) || !(sign * (beyond - thr) - empty > kDetectBeyondRingShare * ink))
      return false;
  }
  return true;
}

constexpr double kDetectRunOnBlur = 1.2;

// The middle of each run of filled segments of word `w` (in segments, the
// first segment's middle 0), in the order the runs begin.
std::vector<double> DetectRunMiddles(uint32_t w, int bits) {
  std::vector<double> middles;
  auto filled = [&](int k) { return ((w >> ((k % bits + bits) % bits)) & 1u) != 0; };
  for (int k = 0; k < bits; ++k) {
    if (!filled(k) || filled(k - 1)) continue;
    int len = 1;
    while (len < bits && filled(k + len)) ++len;
    middles.push_back(k + 0.5 * (len - 1));
  }
  return middles;
}

// Whether a ring lies where the writer prints it (`ringPlaced` of
// DetectReadSqueezed). `lightOwnLevels`: around a small dot under light
// blur, read at its own levels.
// Around such a dot the ring cannot be measured: its lone segments' light
// stays below the dot's middle level the rays measure at, and at the ring's
// own middle level the dot's blurred flank fills the gap. Sampled where the
// writer puts it, with its own levels holding, it is placed as a measured
// ring is; the next dots of a steep grid, whose light a word of few filled
// segments could fit, lie far beyond the ring zone of a round dot.
// Where it is measured, a ring of lone segments barely crosses the dot's
// middle level under the blur: both its edges measure inward by as much (on
// dots of 8 px under blur 1.5 px at 2.70 and 3.13 dot radii where the writer
// prints 2 and 3, the dot's outline shrunk to 0.82 of its radius), and the
// inner edge is where the writer's proportions put it from the middle.
bool DetectRingPlaced(const DetectRingShape& shape, double writerIn, double writerOut, bool lightOwnLevels) {
  if (!shape.measured) return lightOwnLevels;
  const double placedIn =
      lightOwnLevels ? std::min(shape.in[0], (shape.in[0] + shape.out[0]) * writerIn / (writerIn + writerOut))
                     : shape.in[0];
  return placedIn <= 1.35 * writerIn;
}

// What a read of a ring again (under another stretch, to check the first
// read) is asked: whether it reads `number` (`same`) or another number; 0
// asks nothing. The check reads nothing but the answer (its `acrossLike`
// only lets rings off their dot read). A word whose number already says
// no needs no check of its runs' ends, the costliest part of a read: the
// read ends there, unread, which gives the same answer (and the same
// samples read).
struct DetectReadQuestion {
  int number = 0;
  bool same = true;
  bool Moot(int read) const { return number > 0 && (read == number) != same; }
};

// Whether blur may have rounded a squeezed dot's outline (see
// DetectReadSqueezed): its edge rises over `kDetectRoundingBlur` px sigma
// or more, or over `kDetectRoundingBlurShare` of its minor semi-axis. Blur
// pulls the tips of a dot's ellipse in by about half its sigma squared over
// the minor semi-axis squared, times the major semi-axis, and its sides far
// less: lighter blur on a wider dot leaves the outline within a few
// hundredths of the dot's squeeze (dots of 10 px seen at 1.45 : 1 under blur
// 1.5 px measure 1.37 to 1.40 : 1, their half-level outline as squeezed),
// while a dot seen at 2 : 1 measures 1.5 : 1 only under blur of about 0.7
// of its minor semi-axis, or under heavy blur, which the ring's light
// spreads further (55 read as 52 on dots of 16 px at 62 degrees under blur
// 2.5 px, 0.46 of the axis). A rise not seen on most rays is heavy blur;
// a small dot's rise reads the blur narrow (see DetectReadRingStretched),
// and below `kDetectRoundingSmallDot` px semi-major axis blur may round it
// whatever its rise says (473 read as 311 on dots of 7 px at 30 degrees
// under blur 1.5 px; dots of 11 px measure 4.5 to 5 px there).
constexpr double kDetectRoundingBlur = 1.6, kDetectRoundingBlurShare = 0.55, kDetectRoundingSmallDot = 4.0;

bool DetectBlurMayRound(const DetectSampler& img, const DetectEllipse& e, double sign, double inside, double outside) {
  if (e.a < kDetectRoundingSmallDot) return true;
  const double sigma = DetectRiseWidth(img, e, sign, inside, outside) / kDetectRiseSigmas;
  return !(sigma < kDetectRoundingBlur && sigma < kDetectRoundingBlurShare * e.b);
}

// The template says where the ring begins (`ringInner`, 0 where it does
// not): a ring measured elsewhere is another kind of target (false); an
// unmeasured one is read there, as wide as the writer prints it.
bool DetectRingWhereTheTemplateSays(double ringInner, int bits, DetectRingShape* shape) {
  if (ringInner <= 0) return true;
  if (shape->measured) return !(std::fabs(shape->in[0] - ringInner) > 0.2 * ringInner);
  const DetectRingShape def = DetectDefaultRing(bits);
  shape->in[0] = ringInner;
  shape->out[0] = ringInner * def.out[0] / def.in[0];
  return true;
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
                                   DetectRingShape* seen, bool* acrossLike, bool* readByFit = nullptr,
                                   uint32_t* guess = nullptr, const DetectReadQuestion& question = {}) {
  if (acrossLike) *acrossLike = false;
  if (guess) *guess = 0;
  if (readByFit) *readByFit = false;
  DetectRingShape shape = DetectMeasureRing(img, e, bits, sign, 0.5 * (inside + outside));
  if (!DetectRingWhereTheTemplateSays(ringInner, bits, &shape)) return DetectRing::Unreadable;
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
  const bool smallDot = e.a < kDetectSmallDotRadius && e.a <= kDetectSmallDotSqueeze * e.b;
  // Heavy blur can shrink a larger dot's outline to a small round one
  // (rising over 1.36 px sigma and more): only an edge that rises as light
  // blur's does tells a small dot.
  const double riseSigma = smallDot ? DetectRiseWidth(img, e, sign, inside, outside) / kDetectRiseSigmas : 0.0;
  const bool lightSmallDot = smallDot && riseSigma < kDetectAcrossSmallDotBlur;
  const bool ownLevels = DetectRingLevels(contrast, smallDot, lightSmallDot, &v, &ringContrast, &zoneEmpty);
  std::vector<double> bestSeg(static_cast<size_t>(bits));
  const int bestPhase = DetectRingPhase<kPer>(v, bits, &bestSeg);
  uint32_t w = 0;
  const DetectRing clear = DetectReadClearRing(v, bestSeg, bestPhase, kPer, ringContrast, &w);
  // Measured where the writer's styles put it (not on a neighbour's ink
  // further out).
  double writerIn, writerOut;
  codes::RingRadii(bits, &writerIn, &writerOut);
  const bool ringPlaced = DetectRingPlaced(shape, writerIn, writerOut, lightSmallDot && ownLevels);
  // Around such a dot a word of shorter runs drawn under blur about twice
  // the image's is a broad bump that passes for a run a segment longer: on
  // dots of 7 to 8 px under blur 1.5 px 145 and 49 fit best drawn 1.5 to 2
  // px wide, their rivals of shorter runs (49, 1) within 1.2 to 3.2 times
  // as well only drawn 2.6 to 3.2 px wide, 4.4 to 6 times as badly no wider
  // than 2 px. The dot's edge tells the blur (it rises over 1.17 to 1.32 px
  // sigma there: the small dot's middle stays below its full level, so the
  // rise reads the blur a fifth to a quarter narrow), and a rival of its run
  // ends counts only drawn no wider than `kDetectSmallDotRivalBlur` times
  // that. The word read is drawn at every width, so its margin only grows.
  const double rivalBlur = lightSmallDot ? kDetectSmallDotRivalBlur * riseSigma : HUGE_VAL;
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
    const bool steep = e.a > kDetectAcrossSqueeze * e.b;
    const double limit = steep && !ownRing ? kDetectAcrossSteepLit : kDetectAcrossLit;
    if (!(surroundLit > limit * contrast)) return;
    if (smallDot && !steep && surroundLit <= kDetectAcrossSmallDotLit * contrast &&
        DetectRiseWidth(img, e, sign, inside, outside) / kDetectRiseSigmas < kDetectAcrossSmallDotBlur)
      return;
    // Two neighbours give the word only where both runs' ink reaches on
    // beyond the ring, as their dots do; a ring of its own there is read
    // where its runs' ends are clear by twice the margin any ring needs
    // (the surround lit, blur has spread them). Seen more steeply than
    // `kDetectAcrossBeyondSqueeze` : 1 under mild blur, the next dots
    // across lie in the ring zone drawn with the dot's minor axis, their
    // far sides squeezed as short as a ring's segments: there any word of
    // two runs across may be theirs. So it may where the surround is lit
    // by more than `kDetectAcrossHeavyLit` of the dot's contrast: blur that
    // heavy rounds a dot seen at 2.5:1 or more to 1.2:1, and its ring zone
    // reaches the next dots across whatever the dot's outline says.
    *acrossLike = true;
    if (e.a > kDetectAcrossBeyondSqueeze * e.b || surroundLit > kDetectAcrossHeavyLit * contrast) return;
    for (double middle : middles) {
      const long j = std::lround((middle + 0.5) * kPer + bestPhase) % m;
      if (DetectInkBeyondRing(img, e, shape, bits, sign, thr, *stretchUsed, j, m, zoneEmpty)) return;
    }
    *acrossLike = DetectRunEndsMargin(v, ds, w, bits, bestPhase, kPer, ringContrast, 0.5, HUGE_VAL,
                                      2 * kDetectRunEndsMargin) < 2 * kDetectRunEndsMargin;
  };
  // Whether the question asked of this read is answered by the number of
  // the word read alone. Only where flagAcross would sample nothing more:
  // the samples read are the search's cost, which its budget counts.
  auto answered = [&](uint32_t read) {
    return question.Moot(codes::NumberOfRing(bits, read)) &&
           !(acrossLike && aroundDot && DetectInkOnTwoSides(read, bits));
  };
  // Ink that runs on beyond the ring is no piece of an annulus but another
  // dot lying across the ring zone (neighbours that touch or cover where a
  // ring would be, too merged with each other to be found themselves). A
  // word whose every run is such a dot is theirs, not a ring's; one whose
  // filled segments read another number once those that run on beyond are
  // left out cannot tell its own ring from the dots on it (26 read off
  // code 2 whose lone segment a plain dot lengthened to a run of three;
  // a dot over a whole run of the ring leaves its word as it was). Only
  // where the dot's edge rises over less than `kDetectRunOnBlur` px sigma
  // and the dot is `kDetectSmallDotRadius` px or more, so that a segment's
  // ink ends at the ring's outer edge: heavier blur spreads a faint ring's
  // runs beyond it (codes of 11 to 14 px seen at 48 to 66 degrees under
  // blur 2.3 to 2.5 px went unread), as does lighter blur a small dot's
  // narrow ring (dots of 7 to 8.5 px under blur 1.5 px, whose edge reads
  // the blur narrow). Dots under blur 0.6 px measure 0.7 to 1.3 px there.
  auto runsOnBeyond = [&](double segment) {
    const long j = std::lround((segment + 0.5) * kPer + bestPhase) % m;
    return DetectInkRunsOnBeyondRing(img, e, shape, bits, sign, thr, *stretchUsed, j, m, zoneEmpty);
  };
  auto otherDotsGiveTheWord = [&](uint32_t read) {
    if (e.a < kDetectSmallDotRadius ||
        !(DetectRiseWidth(img, e, sign, inside, outside) / kDetectRiseSigmas < kDetectRunOnBlur))
      return false;
    const std::vector<double> middles = DetectRunMiddles(read, bits);
    if (!middles.empty() && std::all_of(middles.begin(), middles.end(), runsOnBeyond)) return true;
    uint32_t theirs = 0;
    for (int k = 0; k < bits; ++k)
      if (((read >> k) & 1u) && runsOnBeyond(k)) theirs |= 1u << k;
    // Only a run that is part ring, part dot: a dot over a whole run of the
    // ring (or over nothing but its own) leaves the ring's runs as they are.
    bool mixed = false;
    auto isTheirs = [&](int k) { return ((theirs >> ((k % bits + bits) % bits)) & 1u) != 0; };
    auto isFilled = [&](int k) { return ((read >> ((k % bits + bits) % bits)) & 1u) != 0; };
    for (int k = 0; k < bits; ++k)
      mixed = mixed || (isFilled(k) && isFilled(k + 1) && isTheirs(k) != isTheirs(k + 1));
    const uint32_t own = read & ~theirs;
    const int left = own ? codes::NumberOfRing(bits, own) : 0;
    return mixed && left > 0 && left != codes::NumberOfRing(bits, read);
  };
  const bool squeezed = e.a > kDetectFitMaxSqueeze * e.b;
  const bool fitHolds = !squeezed || (shape.measured && shape.out[0] >= writerOut);
  if (clear == DetectRing::Unreadable && fitHolds &&
      DetectReadSqueezed(v, ds, bestSeg, bestPhase, kPer, ringContrast, ringPlaced, fewMargin,
                         squeezed && e.a <= kDetectBlurRoundedSqueeze * e.b &&
                             DetectBlurMayRound(img, e, sign, inside, outside),
                         squeezed, lightSmallDot, &w,
                         lightSmallDot ? guess : nullptr)) {
    if (answered(w)) return DetectRing::Unreadable;
    if (!DetectRunEndsClear(v, ds, bestSeg, w, bestPhase, kPer, ringContrast, e.a / e.b, rivalBlur))
      return DetectRing::Unreadable;
    // Where the fit alone placed the runs, no other outline makes it sure.
    if (guess) *guess = 0;
    if (-0.5 * contrast - zoneEmpty > kDetectFitMaxSurroundLit * contrast) return DetectRing::Unreadable;
    if (!DetectLoneSegmentsStandOut(v, w, bits, bestPhase, kPer, ringContrast)) return DetectRing::Unreadable;
    if (otherDotsGiveTheWord(w)) return DetectRing::Unreadable;
    if (readByFit) *readByFit = true;
    *word = w;
    flagAcross();
    return DetectRing::Code;
  }
  if (clear == DetectRing::Clean && inkiest > 0.25 * contrast) return DetectRing::Unreadable; // something else in the ring
  if (clear != DetectRing::Code) return clear;
  if (answered(w) || !DetectRunEndsClear(v, ds, bestSeg, w, bestPhase, kPer, ringContrast, e.a / e.b, rivalBlur))
    return DetectRing::Unreadable;
  if (otherDotsGiveTheWord(w)) return DetectRing::Unreadable;
  *word = w;
  flagAcross();
  return DetectRing::Code;
}

// Blur rounds a steep dot further than the stretch chosen may make up for:
// a run of filled segments across the major axis then reads a segment
// shorter (two runs of three as two runs of two), or a segment next to it
// reads filled, and the word is another of the table, as clear as the
// true one is under the stretch it needs. A steep ring is read again under
// the stretches `kDetectStretchRechecks` beyond the one chosen; where one
// of them reads another number, which one the ring holds cannot be told.
constexpr double kDetectStretchRechecks[] = {0.2};

// Whether a ring read by the fit of its unclear segments reads the same
// number again under a stretch `kDetectFitAgreeStep` either side of the one
// it was read under. Where the squeezed, blurred ring's runs' ends are
// clear, the samples moving by a fraction of a segment leave the word as
// it is; a word that reads under one stretch alone (every other unclear,
// or another number) rests on where the samples happened to fall: a run
// read one segment shorter, a gap blurred shut.
constexpr double kDetectFitAgreeStep = 0.1, kDetectFitAgreeSqueeze = 1.15;

bool DetectFitReadAgrees(const DetectSampler& img, const DetectEllipse& e, int bits, double ringInner, double sign,
                         double inside, double outside, double stretch, int number, bool wantAcross) {
  for (double by : {-kDetectFitAgreeStep, kDetectFitAgreeStep}) {
    double other = stretch + by;
    uint32_t otherWord = 0;
    bool otherAcross = false;
    if (DetectReadRingStretched(img, e, bits, ringInner, sign, inside, outside, &other, &otherWord, nullptr,
                                wantAcross ? &otherAcross : nullptr, nullptr, nullptr, {number, true}) ==
            DetectRing::Code &&
        codes::NumberOfRing(bits, otherWord) == number)
      return true;
  }
  return false;
}

// How much more squeezed the dot is than its ellipse says: heavy blur
// rounds a steep dot's outline (its tips recede, its flat sides swell), so
// a dot seen at 1.5 to 2 : 1 can measure 1.2 : 1, and its ring, read along
// the rounder ellipse, has the runs across its major axis a segment
// shorter at each end. The blurred dot's own light still falls to half its
// height where its printed edge is: along each axis (both ways, and a
// tenth of a radian either side) the first sample outward below the level
// halfway between the dot's middle and its surround, as a share of the
// ellipse's semi-axis. Returns their ratio (major over minor), or 0 where
// an axis's light does not fall that far before the ring (its gap blurred
// shut).
double DetectHalfLevelStretch(const DetectSampler& img, const DetectEllipse& e, double sign, double outside) {
  double middle;
  if (!img.At(e.cx, e.cy, &middle)) return 0;
  const double half = 0.5 * (middle + outside);
  if (!(sign * (middle - half) > 0)) return 0;
  double reach[2] = {0, 0};
  for (int axis = 0; axis < 2; ++axis) {
    int n = 0;
    for (double side : {0.0, kDetectPi})
      for (double off : {-0.1, 0.0, 0.1}) {
        const double t = axis * 0.5 * kDetectPi + side + off;
        double ox, oy;
        e.OffsetCS(std::cos(t), std::sin(t), &ox, &oy);
        double prev = sign * (middle - half);
        for (double f = 0.3; f <= 1.6; f += 0.02) {
          double x;
          if (!img.At(e.cx + f * ox, e.cy + f * oy, &x)) return 0;
          const double ink = sign * (x - half);
          if (ink <= 0) {
            reach[axis] += f - 0.02 * ink / (ink - prev);
            ++n;
            break;
          }
          prev = ink;
        }
      }
    if (n < 6) return 0;
    reach[axis] /= n;
  }
  return reach[0] / reach[1];
}

// A ring read on a dot blur rounded is read again under the stretch its
// half-level outline gives, where that lies at least
// `kDetectHalfLevelMinGain` beyond the stretch it was read under, and
// under 1.5 and 2 times that gain (the blurred tips fall short of half
// their height before the printed edge, so the outline still measures the
// dot rounder than it is). A number read there that differs says the runs'
// ends rest on the rounded outline (two runs of three read as two of two),
// and which number the ring holds cannot be told: false. False too where
// `needRead` and none of them reads a code at all (the caller asks that of
// a ring read by the fit on a dot whose outline is no steeper than
// `kDetectFitMaxSqueeze` : 1, where the fit needs no outer edge at the
// writer's): blur rounded a steeper dot there, and the ring read along its
// outline has the runs across the minor axis span a segment more (65 read
// as 162 on dots of 14 px seen at 1.8 : 1 under blur 2.5 px, measured at
// 1.30 : 1), or holds the next dots across (a plain dot seen at 3.2 : 1
// read as 9). The rings read right on such dots read the same number again
// under the half-level stretch.
// The other way round, around a small dot under light blur the filled
// segments' light in the narrow gap across the minor axis pulls the
// outline in there (dots of 7 px seen at 1.26 : 1 measured at 1.40 to
// 1.46 : 1), and the stretch chosen for so steep a dot squeezes the ring
// further: each of its runs reads a segment short (145 read as 49). The
// half-level outline then measures the dot rounder than its
// outline (0.84 to 0.87 of its squeeze): a ring read stretched where the
// half-level stretch lies `kDetectHalfLevelMinGain` or more short of the
// stretch used is read again under it, and a number read there that
// differs leaves the ring unread.
constexpr double kDetectHalfLevelMinGain = 0.1;

bool DetectHalfLevelReadAgrees(const DetectSampler& img, const DetectEllipse& e, int bits, double ringInner,
                               double sign, double inside, double outside, double stretch, int number,
                               bool wantAcross, bool needRead) {
  const double halfStretch = DetectHalfLevelStretch(img, e, sign, outside);
  if (stretch > 1.0 && halfStretch > 0 && halfStretch < stretch - kDetectHalfLevelMinGain) {
    // Stretched, yet rounder by the half-level outline: the outline was
    // pulled in across its minor axis, and the stretch squeezed the ring
    // further still.
    double other = halfStretch;
    uint32_t otherWord = 0;
    bool otherAcross = false;
    return DetectReadRingStretched(img, e, bits, ringInner, sign, inside, outside, &other, &otherWord, nullptr,
                                   wantAcross ? &otherAcross : nullptr, nullptr, nullptr, {number, false}) !=
               DetectRing::Code ||
           codes::NumberOfRing(bits, otherWord) == number;
  }
  if (!(halfStretch > stretch + kDetectHalfLevelMinGain)) return true;
  bool read = false;
  for (double gain : {1.0, 1.5, 2.0}) {
    double other = stretch + gain * (halfStretch - stretch);
    uint32_t otherWord = 0;
    bool otherAcross = false;
    // Once the number has been read again (or need not be), only another
    // number counts.
    const DetectReadQuestion question = read || !needRead ? DetectReadQuestion{number, false} : DetectReadQuestion{};
    if (DetectReadRingStretched(img, e, bits, ringInner, sign, inside, outside, &other, &otherWord, nullptr,
                                wantAcross ? &otherAcross : nullptr, nullptr, nullptr, question) != DetectRing::Code)
      continue;
    if (codes::NumberOfRing(bits, otherWord) != number) return false;
    read = true;
  }
  return read || !needRead;
}

// Whether the word's runs of filled segments, all grown or all shrunk by
// one segment (at both ends, or all at their starts or all at their ends),
// give another number of the table.
bool DetectRunsMovedGiveAnother(uint32_t w, int bits) {
  auto bit = [&](int k) { return (w >> ((k % bits + bits) % bits)) & 1u; };
  auto at = [&](int k) { return 1u << ((k % bits + bits) % bits); };
  uint32_t grownStarts = w, grownEnds = w, shrunkStarts = w, shrunkEnds = w;
  for (int k = 0; k < bits; ++k) {
    if (bit(k) && !bit(k - 1)) { // a run starts at k
      grownStarts |= at(k - 1);
      shrunkStarts &= ~at(k);
    }
    if (!bit(k) && bit(k - 1)) { // a run ended before k
      grownEnds |= at(k);
      shrunkEnds &= ~at(k - 1);
    }
  }
  const uint32_t all = (1u << bits) - 1u;
  const int number = codes::NumberOfRing(bits, w);
  for (uint32_t o : {grownStarts | grownEnds, shrunkStarts & shrunkEnds, grownStarts, grownEnds, shrunkStarts, shrunkEnds})
    if (o != 0 && (o & all) != all && codes::NumberOfRing(bits, o) > 0 && codes::NumberOfRing(bits, o) != number)
      return true;
  return false;
}

// The longest run of filled segments of word w.
int DetectLongestRun(uint32_t w, int bits) {
  int longest = 0;
  for (int k = 0, run = 0; k < 2 * bits; ++k) {
    run = (w >> (k % bits)) & 1u ? run + 1 : 0;
    longest = std::max(longest, std::min(run, bits));
  }
  return longest;
}

// Under blur of `kDetectShortRunsBlur` px or more (the sigma the dot's edge
// rises over) and at least `kDetectShortRunsBlurShare` of the ring's
// shortest segment (across the dot's minor axis, along the ring's middle as
// the dot's outline draws it), a run of one or two segments never reaches
// the ring's full light: its length and its light trade off, and its ends
// rest on how squeezed the ring is taken to be. Where blur has rounded the
// dot (its half-level outline more than `kDetectShortRunsHalfStretch` times
// as squeezed as its outline) the outline no longer tells that, and such
// runs are the ring's longer runs read short as readily as its own (145 as
// 49 or 1, 49 as 1, 41 as 94 at blur 2.2 to 2.5 px on dots seen at 1.5 to
// 3 : 1). A word whose runs are all that short, and whose runs all grown or
// all shrunk by one segment are another number of the table, is not read
// there, whatever its segments' clarity and the stretch it was read under.
constexpr double kDetectShortRunsBlur = 1.55, kDetectShortRunsBlurShare = 0.25, kDetectShortRunsHalfStretch = 1.14;
constexpr int kDetectShortRunsLongest = 2;
// Blur can round a dot seen at 2.5 to 3 : 1 to 1.0 to 1.2 : 1, and its
// half-level outline with it (145 and 33 read as 1 at blur 2.2 to 2.5 px
// on dots of 12 to 15 px): the outline then looks like a dot seen square
// on, and neither outline tells how squeezed the ring is. On a dot seen
// rounder than `kDetectRoundedSqueeze` : 1, blur of at least
// `kDetectRoundedBlurShare` of the shortest segment gives it away: a dot
// that small under blur that heavy is rounded whatever it was (41 read as
// 94 at 65 degrees under blur 2.2 px, seen at 1.09 : 1, came at 0.36).
constexpr double kDetectRoundedSqueeze = 1.2, kDetectRoundedBlurShare = 0.35;

bool DetectShortRunsClear(const DetectSampler& img, const DetectEllipse& e, int bits, double sign, double inside,
                          double outside, uint32_t w) {
  if (DetectLongestRun(w, bits) > kDetectShortRunsLongest || !DetectRunsMovedGiveAnother(w, bits)) return true;
  // A rise not seen on most rays is a blur too heavy to measure.
  const double sigma = DetectRiseWidth(img, e, sign, inside, outside) / kDetectRiseSigmas;
  double ringIn, ringOut;
  codes::RingRadii(bits, &ringIn, &ringOut);
  const double shortestSegment = kDetectPi * (ringIn + ringOut) * e.b / bits;
  if (sigma < kDetectShortRunsBlur || sigma < kDetectShortRunsBlurShare * shortestSegment) return true;
  if (e.a < kDetectRoundedSqueeze * e.b && sigma >= kDetectRoundedBlurShare * shortestSegment) return false;
  return DetectHalfLevelStretch(img, e, sign, outside) < kDetectShortRunsHalfStretch;
}

// A printed ring seen in perspective is its dot's ellipse scaled (its
// centre a little off): measured in the dot's own frame its inner edge is
// nearly a circle. An inner edge whose second harmonic (how much more or
// less squeezed than the dot it is, and turned) exceeds
// `kDetectRingShapeOff` of its radius says the dot's outline is not the
// dot's (blur rounded it, or it took in light that is not the dot's), and
// the ring's segments, sampled on that outline, do not fall where they
// lie: 25 read as 116 at 65 degrees under blur 2.5 px, its ring measured
// 0.2 off the dot's shape where rings read right lie within 0.16.
constexpr double kDetectRingShapeOff = 0.18;

bool DetectRingShapedAsDot(const DetectRingShape& shape) {
  return !shape.measured || std::hypot(shape.in[3], shape.in[4]) <= kDetectRingShapeOff * shape.in[0];
}

DetectRing DetectReadRing(const DetectSampler& img, const DetectEllipse& e, int bits, double ringInner, double sign,
                          double inside, double outside, uint32_t* word, DetectRingShape* seen = nullptr,
                          bool* acrossLike = nullptr, uint32_t* guess = nullptr) {
  DetectRingShape shape;
  if (!seen) seen = &shape;
  double stretch = 0;
  bool byFit = false;
  const DetectRing read = DetectReadRingStretched(img, e, bits, ringInner, sign, inside, outside, &stretch, word, seen,
                                                  acrossLike, &byFit, guess);
  // Only a ring the fit could not settle leaves a guess: one that read and
  // failed a later check read something else there.
  if (guess && read == DetectRing::Code) *guess = 0;
  if (read == DetectRing::Code && !DetectShortRunsClear(img, e, bits, sign, inside, outside, *word))
    return DetectRing::Unreadable;
  if (read == DetectRing::Code && !DetectRingShapedAsDot(*seen)) return DetectRing::Unreadable;
  // Seen more steeply than `kDetectFitAgreeSqueeze` : 1 the stretch moves
  // the samples; rounder rings have nothing to move.
  if (read == DetectRing::Code && byFit && e.a > kDetectFitAgreeSqueeze * e.b &&
      !DetectFitReadAgrees(img, e, bits, ringInner, sign, inside, outside, stretch, codes::NumberOfRing(bits, *word),
                           acrossLike != nullptr))
    return DetectRing::Unreadable;
  if (read != DetectRing::Code) return read;
  const int number = codes::NumberOfRing(bits, *word);
  if (!DetectHalfLevelReadAgrees(img, e, bits, ringInner, sign, inside, outside, stretch, number,
                                 acrossLike != nullptr, byFit && e.a <= kDetectFitMaxSqueeze * e.b))
    return DetectRing::Unreadable;
  if (e.a <= kDetectStretchMinSqueeze * e.b) return read;
  for (double more : kDetectStretchRechecks) {
    double other = stretch + more;
    uint32_t otherWord = 0;
    bool otherAcross = false;
    if (DetectReadRingStretched(img, e, bits, ringInner, sign, inside, outside, &other, &otherWord, nullptr,
                                acrossLike ? &otherAcross : nullptr, nullptr, nullptr, {number, false}) ==
            DetectRing::Code &&
        codes::NumberOfRing(bits, otherWord) != number)
      return DetectRing::Unreadable;
  }
  return read;
}

} // namespace

DetectRing DetectReadLargeRing(const DetectSampler& img, const DetectEllipse& e, int bits, double ringInner, double sign,
                               double inside, double outside, uint32_t* word, DetectRingShape* seen,
                               bool* acrossLike, uint32_t* guess) {
  const DetectRing first = DetectReadRing(img, e, bits, ringInner, sign, inside, outside, word, seen, acrossLike, guess);
  double fin, fout;
  codes::RingRadii(bits, &fin, &fout);
  if (first != DetectRing::Unreadable || fout * e.a < 40.0) return first;
  for (double step : {0.01, 0.02})
    for (int k = 0; k < 8; ++k) {
      DetectEllipse shifted = e;
      shifted.cx += step * fout * e.a * std::cos(kDetectPi * k / 4);
      shifted.cy += step * fout * e.a * std::sin(kDetectPi * k / 4);
      if (DetectReadRing(img, shifted, bits, ringInner, sign, inside, outside, word, seen, acrossLike) ==
          DetectRing::Code) {
        if (guess) *guess = 0;
        return DetectRing::Code;
      }
    }
  return first;
}

} // namespace detect
} // namespace zeph
