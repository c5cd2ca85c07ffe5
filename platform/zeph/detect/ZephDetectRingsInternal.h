// What the ring's read shares across its files: the ring's measured shape,
// the words read from its samples and fitted to them, and the margins both
// the fit and the read's checks take.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "detect/ZephDetectRings.h"
#include "detect/ZephDetectSampling.h"

namespace zeph {
namespace detect {

// The ring where the writer puts it, in dot radii.
DetectRingShape DetectDefaultRing(int bits);

// The angles (j + phase) / rays of a turn with the clock (y down) around
// the ring, kept per thread for each ray count and phase with the cosines
// and sines the ring's measure takes of them and of twice them.
struct DetectRingTurn {
  double t, ct, st, c2t, s2t;
};

const std::vector<DetectRingTurn>& DetectRingTurns(int rays, double phase = 0.5);

// The normal matrix (5 x 5, row by row, in `n`) of the least squares of a
// ring edge's five coefficients on the rays `t` of `turns`: each entry the
// products of the rays' harmonics summed in the rays' order, those below
// the diagonal taken from above it (the same products, the same sums).
void DetectHarmonicsNormal(const std::vector<DetectRingTurn>& turns, const std::vector<int>& t, double* n);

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
double DetectRingAngle(double cosTheta, double sinTheta, double k, double* ct, double* st);

// DetectRingAngle at every sample of a ring of m (DetectRingTurns) under
// stretch k, with the cosine and sine of twice the dot's parameter as
// DetectRingShape::EvalCS takes them (the same operations, so the same
// values): they hang on the ring's sample count and the stretch alone.
struct DetectStretchedTurn {
  double ct, st, c2t, s2t, turn;
};

const std::vector<DetectStretchedTurn>& DetectStretchedTurns(int m, double k);

// DetectRingShape::EvalCS at a stretched turn, to the bit.
inline double DetectEvalStretched(const double* c, const DetectStretchedTurn& u) {
  return c[0] + c[1] * u.ct + c[2] * u.st + c[3] * u.c2t + c[4] * u.s2t;
}

// The points halfway between the ring's edges at the stretched turns
// `turns` around the ellipse, x and y (four at a time in lanes where the
// processor has them, each lane the scalar operations).
void DetectRingMiddlePoints(const DetectEllipse& e, const DetectRingShape& shape,
                            const std::vector<DetectStretchedTurn>& turns, double* x, double* y);

// Where a ring's samples lie at the stretched turns `turns` around the
// ellipse: each turn's offset (ox, oy; the samples lie at the centre plus
// multiples of it), the inner edge and the ring's width there in those
// multiples, and in `ds` the pixels between neighbouring samples along the
// ring's middle (four turns at a time in lanes where the processor has
// them, each lane the scalar operations).
struct DetectRingSampleRays {
  std::vector<double> ox, oy, fin, width;
};

void DetectRingSampleRaysAt(const DetectEllipse& e, const DetectRingShape& shape,
                            const std::vector<DetectStretchedTurn>& turns, DetectRingSampleRays* rays, double* ds);

// The ink sign (x - thr) of the samples at the n points (x[k], y[k]) (n a
// multiple of four), in `ink`, each counted once read: false at the first
// outside the image, the rest unread. Four at a time where all four lie off
// the image's last row and column, the whole ring in lanes where all do
// and the processor has them, unless `lanesIfThere` is false (the same
// values, the same count).
bool DetectRingPointsInk(const DetectSampler& img, const double* x, const double* y, size_t n, double sign, double thr,
                         double* ink, bool lanesIfThere = true);

// The ring's m samples along `rays` (DetectRingSampleRaysAt), each the mean
// of three across the ring's width at 0.3, 0.5 and 0.7 of it, as ink above
// `thr` (sign (mean - thr)), in v; `inkiest` the largest single sample's
// ink (if larger). Every point is counted; a sample with a point outside
// the image is the mean of those inside (NaN where none is), and false is
// returned. Four samples are read at a time where all their points lie off
// the image's last row and column (the same values as At's one by one),
// the whole ring in lanes where the processor has them, unless
// `lanesIfThere` is false (the same values).
bool DetectSampleRingRays(const DetectSampler& img, const DetectEllipse& e, const DetectRingSampleRays& rays,
                          double sign, double thr, double* v, size_t m, double* inkiest, bool lanesIfThere = true);

// The middles of the segments (`per` samples each, from `phase` on) of the
// ring's samples `v` against `level`, in `seg`, and how clearly they are on
// or off: the sum of their distances from the level.
double DetectPhaseScore(const std::vector<double>& v, int bits, int per, int phase, double level,
                        std::vector<double>* seg);

// DetectPhaseScore's score of every phase 0 to 15 of a ring of 16 samples a
// segment at once, in `scores`: each phase's sums taken in the same order,
// so the same values to the bit.
constexpr int kDetectPhaseLanes = 16;
void DetectPhaseScores16(const std::vector<double>& v, int bits, double level, double* scores);

// The value at sorted position `k` of the `n` values (what std::nth_element
// leaves there, the same value however it is found), `values` left as they
// are; `scratch` holds 3 (n + 4) doubles.
double DetectOrderStatistic(const double* values, size_t n, size_t k, double* scratch);

// DetectOrderStatistic at positions kLow <= kHigh, in `low` and `high`,
// their first rounds taken together (one sample for both pivots, one pass
// for both splits); the same values. `scratch` holds 4 (n + 4) doubles.
// `lanesIfThere` false splits one value at a time even where the processor
// has the lanes (the same splits).
void DetectOrderStatisticPair(const double* values, size_t n, size_t kLow, size_t kHigh, double* low, double* high,
                              double* scratch, bool lanesIfThere = true);

// The longest run of the ring's `rays` rays that `hit` (the rays hit, rising)
// leaves out, wrapping around the ring; twice the rays where none is hit.
int DetectLongestMiss(const std::vector<int>& hit, int rays);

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
  // Takes the next `count` (1 to 32) samples' ink as Take does one after
  // the other, `above` the bits of those above nothing (none of them NaN,
  // so the others are at most nothing): the first sample that changes the
  // walk is found by its bit, and the run before it changes nothing but
  // the last sample. How many it took (up to the one the walk ends on).
  int TakeBlock(const double* ink, int count, uint32_t above) {
    if (n == 0 && (above & 1u)) {
      stopped = true;
      return 1;
    }
    int k = 0;
    if (!rise) {
      if (!above) return Pass(ink, 0, count);
      const int j = __builtin_ctz(above);
      rise = n + j;
      beforeRise = j ? ink[j - 1] : prev;
      atRise = prev = ink[j];
      n += j + 1;
      k = j + 1;
      if (k == count) return count;
    }
    // The samples from k on that hold no ink.
    const uint32_t falls = ~above & (count < 32 ? (1u << count) - 1u : ~0u) & ~((1u << k) - 1u);
    if (!falls) return Pass(ink, k, count);
    const int j = __builtin_ctz(falls);
    fall = n + (j - k);
    beforeFall = j > k ? ink[j - 1] : prev;
    atFall = prev = ink[j];
    n += j - k + 1;
    return j + 1;
  }
  // Samples k to count - 1 change nothing but the last sample.
  int Pass(const double* ink, int k, int count) {
    prev = ink[count - 1];
    n += count - k;
    return count;
  }
};

// DetectMeasureRing's rays are walked this many samples at a time: `ink`
// gets each sample's sign (v - thr), the bits returned say which are above
// nothing (four lanes at a time where the processor has them, each lane
// the scalar operations).
constexpr size_t kDetectWalkBlock = 8;
uint32_t DetectRingInk(const double* v, double sign, double thr, double* ink);
// DetectRingInk of the block's samples at (e.cx, e.cy) + f[k] (ox, oy),
// all of which PairInside takes, as AtAlong8 reads them (not counted).
uint32_t DetectRingInkAlong(const DetectSampler& img, const DetectEllipse& e, double ox, double oy, const double* f,
                            double sign, double thr, double* ink);

// The half-level outline's walk along the ray (ox, oy) of ellipse e,
// outward from 0.3 of it to 1.6 in steps of 0.02: at the first sample
// whose ink above `half` (sign (x - half)) is none, adds to `reach` where
// the light fell to that level between it and the one before (`prev`, the
// ink before the first) and returns 1; 0 where it never falls, -1 where
// the ray leaves the image first. Every sample up to the one it ends on is
// counted.
int DetectHalfLevelFall(const DetectSampler& img, const DetectEllipse& e, double ox, double oy, double sign,
                        double half, double prev, double* reach);

// Measures the ring's edges along rays of the ellipse's frame: on each ray
// the first stretch of ink beyond the dot's gap, its rise and fall found to
// a fraction of a sample. Rays in empty segments see nothing; the filled
// ones give the shape. Each ray is walked in the lanes where the processor
// has them, unless `lanesIfThere` is false (the same walks).
DetectRingShape DetectMeasureRing(const DetectSampler& img, const DetectEllipse& e, int bits, double sign, double thr,
                                  bool lanesIfThere = true);

// The word of a ring whose every segment is clearly on or off: Clean when
// none is on, Unreadable when a segment is neither or the ring's changes
// lie off the segment borders.
DetectRing DetectReadClearRing(const std::vector<double>& v, const std::vector<double>& seg, int phase, int per,
                               double ringContrast, uint32_t* word);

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
// longer at each end. A segment's sums are the same whichever others were
// drawn with it: `whole` holds the segments whose sums over every sample
// and every blur width were taken (0 for a bound's sums over part of them).
struct DetectFitSums {
  int bits = 0;
  uint32_t whole = 0;
  double n = 0, h = 0, hh = 0, v = 0, hv = 0, vv = 0;
  // Per block: the segments' products with each other (bits x bits), then
  // with the level, the swell and the samples (bits each).
  std::vector<double> blocks;
};

// The sums of the fit of the words filling segments among `needed` to the
// ring's samples `v` (`ds` pixels apart), `per` of them a segment from
// `phase` on: all sums where the ring is of 1 to 32 segments of a
// multiple of four samples, none (no drawing fits) elsewhere. `every` > 1
// sums every that many samples only (from the first), `onlyWidth` (an
// index of the blur widths) draws that blur alone, `onlyShift` (an index of
// the shifts, from -half a segment) those borders alone: each sum they
// leave in is the whole fit's, or its sum over those samples. `wideLanes`
// false takes the narrower lanes every x86-64 has even where the wider ones
// are there (their sums are the same to the bit).
DetectFitSums DetectSumsForFit(const std::vector<double>& v, const std::vector<double>& ds, int bits, int phase,
                               int per, uint32_t needed, size_t every = 1, int onlyWidth = -1, int onlyShift = -1,
                               bool wideLanes = true);

// Sums `f` of every `every` samples (even), as DetectSumsForFit gave them
// for `needed`, made those of every `every` / 2: the same sums but for
// their rounding, whole where that is every sample.
void DetectSumsForFitHalved(const std::vector<double>& v, const std::vector<double>& ds, int phase, int per,
                            uint32_t needed, size_t every, DetectFitSums* f);

// Four doubles that add and multiply lane by lane, each lane exactly as a
// double does (the processor's four-lane registers where the caller's code
// has them, two pairs elsewhere), kept wherever a double may lie.
typedef double DetectFitLanes __attribute__((vector_size(32), aligned(8)));

// The blocks of sums `f` side by side, four at a time, for the fits of
// many words to them: entry e of blocks 4g to 4g + 3 in the lanes of group
// g's entry e, each entry's groups one after the other. Only the entries
// of words within `segments` are kept.
class DetectFitBlocksSideBySide {
public:
  DetectFitBlocksSideBySide(const DetectFitSums& f, uint32_t segments);
  bool Holds(uint32_t w) const { return (w & ~segments_) == 0; }
  size_t Groups() const { return groups_; }
  // Entry e of group g's four blocks.
  const double* Entry(size_t g, size_t e) const { return &lanes_[(e * groups_ + g) * 4]; }

private:
  uint32_t segments_;
  size_t per_, groups_ = 0;
  std::unique_ptr<double[]> lanes_;
};

// The least squares misfit of the ring's samples against word w drawn
// blurred (one block of `f` per drawing), its levels fitted; the best
// drawing counts, of those blurred no wider than `maxWidth` px (the
// narrowest always). Infinite where none puts ink where the word has it (at
// least `minInk` of the ring's contrast). With `side` (f's blocks side by
// side) holding w, four drawings are fitted at once, each lane with the
// operations of one: the misfit is the same to the bit.
double DetectWordMisfit(const DetectFitSums& f, uint32_t w, double ringContrast, double minInk = 0.5,
                        double maxWidth = HUGE_VAL, const DetectFitBlocksSideBySide* side = nullptr);

// A lower bound of DetectWordMisfit's misfit of word w to the whole ring
// from sums `f` over part of its samples (each drawing's least squares fit
// to those samples alone, without the ink's limits, leaves no more than the
// whole ring's fit leaves there). 0 where a drawing is too nearly flat on
// those samples for its fit to be trusted. `side` as DetectWordMisfit's.
double DetectWordMisfitBelow(const DetectFitSums& f, uint32_t w, double maxWidth,
                             const DetectFitBlocksSideBySide* side = nullptr);

// DetectWordMisfit of word w from the sums of its one drawing under blur
// width `width` and shift `shift` (indices, as DetectSumsForFit's
// `onlyWidth` and `onlyShift`), drawn without them: the same but for the
// sums' rounding, and finite only where that drawing's misfit is by more
// than its rounding (an upper bound of the whole fit's). `wideLanes` as
// DetectSumsForFit's (the same to the bit).
double DetectWordMisfitOneDrawing(const std::vector<double>& v, const std::vector<double>& ds, int bits, int phase,
                                  int per, uint32_t w, double ringContrast, double minInk, int width, int shift,
                                  bool wideLanes = true);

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
// Up to ten segments are chosen by the fit: on a small dot's ring under
// blur each lone segment (filled or empty) is unclear. Around a small
// round dot under light blur (`lightSmallDot`, see DetectReadRingStretched)
// the segments are 4 to 5 px along the ring, within three sigmas of the
// blur, and runs of two stay as unclear as lone segments: up to twelve of
// 14 are unclear there. `guess`, where given, gets the best word once it
// has passed every test but its rivals': on an outline blur turned, a word
// of the table can fit within the margin that turned outline's samples
// give, and read along another outline the ring may tell them apart.
// `kept`, where given, receives the fit's sums, drawn also for the segments
// next to the choices' (for DetectRunEndsMargin's `drawn`). `moot`, where
// given, says of a word that the caller's question is answered no by
// reading it: where every choice is moot or could not be read, the fit
// reads nothing and draws nothing. `mostlyMoot`: most reads are, so the
// choices' misfits are bounded first (one drawing above, every fourth
// sample below), and where a moot one surely fits best nothing more is
// drawn.
constexpr size_t kDetectSqueezedMaxUnclear = 10, kDetectSmallDotMaxUnclear = 12;
// The segments DetectReadSqueezed leaves to its fit (`unclear`) and the
// filled ones among those it takes as they are (`fixed`); false where it
// reads nothing for want of unclear segments or for too many of them.
bool DetectSqueezedUnclear(const std::vector<double>& seg, double ringContrast, bool lightSmallDot, uint32_t* fixed,
                           std::vector<int>* unclear);
bool DetectReadSqueezed(const std::vector<double>& v, const std::vector<double>& ds, const std::vector<double>& seg,
                        int phase, int per, double ringContrast, bool ringPlaced, double fewMargin, bool blurRounded,
                        bool squeezed, bool lightSmallDot, uint32_t* word, uint32_t* guess = nullptr,
                        DetectFitSums* kept = nullptr, const std::function<bool(uint32_t)>& moot = {},
                        bool mostlyMoot = false);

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
// is returned. `drawn`: the whole fit's sums of these samples, where the
// caller has them (DetectReadSqueezed's `kept`); where they take in every
// segment the rivals fill, the margin comes from them, with no bound and no
// sums of its own (its comparison with `enough` comes out the same).
double DetectRunEndsMargin(const std::vector<double>& v, const std::vector<double>& ds, uint32_t w, int bits,
                           int phase, int per, double ringContrast, double rivalMinInk = 0.5,
                           double rivalBlur = HUGE_VAL, double enough = HUGE_VAL,
                           const DetectFitSums* drawn = nullptr);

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
// counts only drawn no wider than that. `drawn` as DetectRunEndsMargin's.
bool DetectRunEndsClear(const std::vector<double>& v, const std::vector<double>& ds, const std::vector<double>& seg,
                        uint32_t w, int phase, int per, double ringContrast, double squeeze,
                        double rivalBlur = HUGE_VAL, const DetectFitSums* drawn = nullptr);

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
                                double ringContrast);

} // namespace detect
} // namespace zeph
