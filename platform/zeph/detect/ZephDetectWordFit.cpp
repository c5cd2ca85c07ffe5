// The word a ring's samples give: every segment clearly on or off, or the
// unclear ones chosen by the word whose blurred drawing fits best, and how
// much worse the words of moved run ends fit.
#include "detect/ZephDetectRingsInternal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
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

private:
  static constexpr double kPerUnit = 256.0;
  static constexpr size_t kSize = 12 * 256 + 1;
  std::array<double, kSize> values_{};
};

// The blur widths (px) of the ring fits' drawings, one block each per shift.
constexpr double kDetectFitWidths[] = {0.6, 1.0, 1.5, 2.0, 2.6, 3.2};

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
// kDetectFitWidths) draws that blur alone, `onlyShift` (an index of the
// shifts, from -half a segment) those borders alone: each sum they leave
// in is the whole fit's, or its sum over those samples. Only the places a
// needed segment's drawing begins or ends at under a shift drawn have their
// steps taken.
DetectFitSums DetectSumsForFit(const std::vector<double>& v, const std::vector<double>& ds, int bits, int phase,
                               int per, uint32_t needed, size_t every = 1, int onlyWidth = -1, int onlyShift = -1) {
  DetectFitSums f;
  if (bits < 1 || bits > 32 || per < 4 || per % 4 != 0) return f;
  const size_t m = v.size(), nb = static_cast<size_t>(bits);
  const size_t stride = nb * nb + 3 * nb;
  const int reach = per / 2, step = per / 4;
  constexpr size_t widths = std::size(kDetectFitWidths);
  size_t shifts = 0;
  for (int shift = -reach; shift <= reach; shift += step) ++shifts;
  f.bits = bits;
  if (every == 1 && onlyWidth < 0 && onlyShift < 0) f.whole = needed;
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
  // Segment k under shift s begins at place k ahead + s and ends ahead
  // places on.
  bool used[32 * 4 + 5] = {};
  for (uint32_t rest = needed & (nb >= 32 ? ~0u : (1u << nb) - 1u); rest; rest &= rest - 1) {
    const size_t k = static_cast<size_t>(__builtin_ctz(rest));
    for (size_t si = 0; si < shifts; ++si)
      if (onlyShift < 0 || si == static_cast<size_t>(onlyShift)) used[k * ahead + si] = used[k * ahead + si + ahead] = true;
  }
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
        for (size_t i = from; i < to; ++i)
          if (used[i]) stepAt[i] = (-1.0 + erfTable(placeX(i) * perSigma)) + 1.0;
      } else {
        for (size_t i = 0; i < places; ++i) {
          if (!used[i]) continue;
          const double x = placeX(i);
          stepAt[i] = ((beforeWhole ? -1.0 : stepOf(x - turn)) + stepOf(x)) + (afterWhole ? 1.0 : stepOf(x + turn));
        }
      }
      // The whole steps the segments that may be drawn reach.
      const size_t firstDrawn = from > ahead ? from - ahead : 0; // the first place a drawn segment may begin at
      std::fill(stepAt + firstDrawn, stepAt + from, -1.0);
      std::fill(stepAt + to, stepAt + std::min(places, to + ahead), 1.0);
      for (size_t si = 0; si < shifts; ++si) {
        if (onlyShift >= 0 && si != static_cast<size_t>(onlyShift)) continue;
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

constexpr int kDetectFitOnlyMaxFilled = 4;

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
                        bool squeezed, bool lightSmallDot, uint32_t* word, uint32_t* guess, DetectFitSums* kept) {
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
  // Every choice's segments lie among the fixed and the unclear ones.
  uint32_t anyChoice = fixed;
  for (int k : unclear) anyChoice |= 1u << k;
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
  // The whole fit's sums at hand answer exactly what the bounds would.
  const bool haveWhole = drawn && drawn->bits == bits && (needed & ~drawn->whole) == 0;
  if (enough < HUGE_VAL && !haveWhole) {
    const DetectFitSums oneWidth =
        DetectSumsForFit(v, ds, bits, phase, per, w, 1, kDetectFitBoundWidth, kDetectFitBoundShift);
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
  DetectFitSums drawnNow;
  if (!haveWhole) drawnNow = DetectSumsForFit(v, ds, bits, phase, per, needed);
  const DetectFitSums& sums = haveWhole ? *drawn : drawnNow;
  const double own = std::max(DetectWordMisfit(sums, w, ringContrast), 1e-12);
  if (!std::isfinite(own)) return 0; // no blurred drawing of w puts ink where the ring has it
  double best = HUGE_VAL;
  for (uint32_t o : rivals)
    best = std::min(best, DetectWordMisfit(sums, o, ringContrast, rivalMinInk, rivalBlur));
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
