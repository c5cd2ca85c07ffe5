// The read of a dot's ring: sampled under the stretch its outline calls
// for, its word read, and the checks that leave it unread rather than read
// as another number (neighbours' dots across it, run ends resting on blur).
#include "detect/ZephDetectRings.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "detect/ZephCodeTables.h"
#include "detect/ZephDetectEdges.h"
#include "detect/ZephDetectRingsInternal.h"
#include "detect/ZephDetectSampling.h"

namespace zeph {
namespace detect {

namespace {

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


double DetectRingStretch(const DetectSampler& img, const DetectEllipse& e, const DetectRingShape& shape, int bits,
                         double sign, double thr) {
  if (e.a <= kDetectStretchMinSqueeze * e.b) return 1.0;
  constexpr int kPer = 16;
  const int m = bits * kPer;
  thread_local std::vector<double> v, xs, ys;
  v.resize(static_cast<size_t>(m));
  xs.resize(static_cast<size_t>(m));
  ys.resize(static_cast<size_t>(m));
  double bestK = 1.0, bestScore = 0;
  for (double k : kDetectRingStretches) {
    DetectRingMiddlePoints(e, shape, DetectStretchedTurns(m, k), xs.data(), ys.data());
    static_assert(kPer % 4 == 0, "whole quadruples");
    if (!DetectRingPointsInk(img, xs.data(), ys.data(), static_cast<size_t>(m), sign, thr, v.data())) return 1.0;
    thread_local std::vector<double> scratch;
    scratch.resize(4 * (static_cast<size_t>(m) + 4));
    double lo, hi;
    DetectOrderStatisticPair(v.data(), static_cast<size_t>(m), static_cast<size_t>(m / 10),
                             static_cast<size_t>(m * 9 / 10), &lo, &hi, scratch.data());
    const double level = 0.5 * (lo + hi);
    static_assert(kPer == kDetectPhaseLanes, "the phases' scores are taken side by side");
    double scores[kPer];
    DetectPhaseScores16(v, bits, level, scores);
    double score = 0;
    for (int phase = 0; phase < kPer; ++phase) score = std::max(score, scores[phase]);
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
  thread_local DetectRingSampleRays rays;
  DetectRingSampleRaysAt(e, shape, DetectStretchedTurns(m, stretch), &rays, ds->data());
  return DetectSampleRingRays(img, e, rays, sign, thr, v->data(), v->size(), inkiest);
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
  thread_local std::vector<double> scratch;
  const size_t m = v->size();
  scratch.resize(4 * (m + 4));
  double lo, hi;
  DetectOrderStatisticPair(v->data(), m, m / 10, m * 9 / 10, &lo, &hi, scratch.data());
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
  static_assert(kPer == kDetectPhaseLanes, "the phases' scores are taken side by side");
  std::array<double, kPer> scores{};
  DetectPhaseScores16(v, bits, 0.0, scores.data());
  int bestPhase = 0;
  for (int phase = 0; phase < kPer; ++phase)
    if (scores[static_cast<size_t>(phase)] > scores[static_cast<size_t>(bestPhase)]) bestPhase = phase;
  const double tie = 0.98 * scores[static_cast<size_t>(bestPhase)];
  int before = 0, after = 0;
  while (before < kPer - 1 && scores[static_cast<size_t>((bestPhase - before - 1 + kPer) % kPer)] >= tie) ++before;
  while (after < kPer - 1 - before && scores[static_cast<size_t>((bestPhase + after + 1) % kPer)] >= tie) ++after;
  bestPhase = (bestPhase + (after - before) / 2 + kPer) % kPer;
  DetectPhaseScore(v, bits, kPer, bestPhase, 0.0, seg);
  return bestPhase;
}

// Where the ring's sample j (of m, under `stretch`) lies: its direction
// from the dot's centre (ox, oy, as the ellipse offsets it) and the ring's
// inner and outer edge along it, the outer one no further out than the
// writer's proportions put it from the inner.
struct DetectRingRay {
  double ox, oy, fin, fout;
};

DetectRingRay DetectRingRayAt(const DetectEllipse& e, const DetectRingShape& shape, int bits, double stretch, long j,
                              int m) {
  const double theta = -2 * kDetectPi * (static_cast<double>(j) + 0.5) / m;
  double ct, st;
  DetectRingAngle(std::cos(theta), std::sin(theta), stretch, &ct, &st);
  double writerIn, writerOut;
  codes::RingRadii(bits, &writerIn, &writerOut);
  DetectRingRay ray;
  ray.fin = DetectRingShape::EvalCS(shape.in, ct, st);
  ray.fout = std::min(DetectRingShape::EvalCS(shape.out, ct, st), ray.fin * writerOut / writerIn);
  e.OffsetCS(ct, st, &ray.ox, &ray.oy);
  return ray;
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
  const DetectRingRay ray = DetectRingRayAt(e, shape, bits, stretch, j, m);
  const double ox = ray.ox, oy = ray.oy, fout = ray.fout;
  double middle;
  const double fmid = 0.5 * (ray.fin + fout), width = fout - ray.fin;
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
  const DetectRingRay ray = DetectRingRayAt(e, shape, bits, stretch, j, m);
  const double ox = ray.ox, oy = ray.oy, fin = ray.fin, fout = ray.fout;
  double middle;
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

// What the reads of the ring around one dot (the first and those again
// under other stretches, see DetectReadRing) find alike whatever the
// stretch, taken by the first that needs it and kept for the others: the
// ring's shape and whether it is one (where the template says, its gap
// empty), the half-level stretch (DetectHalfLevelStretch) and the dot's
// edge's rise (DetectRiseWidth). Each keeps the samples it read, counted
// again wherever it is taken from here: the search's budget counts what a
// read costs, not whether it was kept.
struct DetectRingKept {
  bool measured = false, ring = false;
  DetectRingShape shape;
  long long measureSamples = 0;
  bool halfTaken = false;
  double half = 0;
  long long halfSamples = 0;
  bool riseTaken = false;
  double rise = 0;
  long long riseSamples = 0;
};

// DetectRiseWidth of the dot the reads share (the same dot, sign and
// levels), taken once for them.
double DetectRiseWidthKept(const DetectSampler& img, const DetectEllipse& e, double sign, double inside, double outside,
                           DetectRingKept* kept) {
  if (kept->riseTaken) {
    img.Count(kept->riseSamples);
    return kept->rise;
  }
  const long long before = img.Samples();
  kept->rise = DetectRiseWidth(img, e, sign, inside, outside);
  kept->riseTaken = true;
  kept->riseSamples = img.Samples() - before;
  return kept->rise;
}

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

bool DetectBlurMayRound(const DetectSampler& img, const DetectEllipse& e, double sign, double inside, double outside,
                        DetectRingKept* kept) {
  if (e.a < kDetectRoundingSmallDot) return true;
  const double sigma = DetectRiseWidthKept(img, e, sign, inside, outside, kept) / kDetectRiseSigmas;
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
bool DetectOtherDotsGiveTheWord(const DetectSampler& img, const DetectEllipse& e, const DetectRingShape& shape,
                                int bits, double sign, double inside, double outside, double stretch,
                                int bestPhase, int perSegment, double zoneEmpty, uint32_t read, DetectRingKept* kept) {
  if (e.a < kDetectSmallDotRadius ||
      !(DetectRiseWidthKept(img, e, sign, inside, outside, kept) / kDetectRiseSigmas < kDetectRunOnBlur))
    return false;
  const int m = bits * perSegment;
  const double thr = 0.5 * (inside + outside);
  auto runsOnBeyond = [&](double segment) {
    const long j = std::lround((segment + 0.5) * perSegment + bestPhase) % m;
    return DetectInkRunsOnBeyondRing(img, e, shape, bits, sign, thr, stretch, j, m, zoneEmpty);
  };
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
}

// The ring's shape around the dot and whether it is one (where the template
// says, its gap empty), measured at level `thr` by the first read that asks
// and taken from `alike` by the others, which count its samples again.
bool DetectRingMeasuredOnce(const DetectSampler& img, const DetectEllipse& e, int bits, double ringInner,
                            double sign, double thr, DetectRingKept* alike) {
  if (alike->measured) {
    img.Count(alike->measureSamples);
    return alike->ring;
  }
  const long long before = img.Samples();
  alike->shape = DetectMeasureRing(img, e, bits, sign, thr);
  alike->ring = DetectRingWhereTheTemplateSays(ringInner, bits, &alike->shape) &&
                DetectRingGapEmpty(img, e, alike->shape, bits, sign, thr);
  alike->measured = true;
  alike->measureSamples = img.Samples() - before;
  return alike->ring;
}

// A ring as read, for the steps that judge it after its samples are taken:
// the dot, the ring's outline, the stretch it was read under, its samples
// (`per` to a segment) and levels, the best phase, and what the dot's reads
// keep.
struct DetectRingRead {
  const DetectSampler& img;
  const DetectEllipse& e;
  const DetectRingShape& shape;
  int bits;
  double sign, inside, outside, thr, contrast, stretch;
  const std::vector<double>& v;
  const std::vector<double>& ds;
  int per, phase;
  double ringContrast, zoneEmpty;
  DetectRingKept* kept;
};

// Whether the word `w` read on a ring may be two neighbours' ink across the
// dot instead (`acrossLike` of DetectReadRingStretched). `fitDrawn`, where
// the squeezed read placed the runs, its sums.
//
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
bool DetectRingAcrossLike(const DetectRingRead& r, bool aroundDot, bool smallDot, double writerIn, uint32_t w,
                          const DetectFitSums* fitDrawn) {
  // A ring that does not lie around its dot may be the neighbours' ink.
  if (!aroundDot) return true;
  double middles[2];
  if (!DetectInkOnTwoSides(w, r.bits, middles)) return false;
  const DetectEllipse& e = r.e;
  const int m = r.bits * r.per;
  const double surroundLit = -0.5 * r.contrast - r.zoneEmpty; // how much darker the empty zone is
  double shortestRun = HUGE_VAL; // pixels along the ring, the middle segment of the shorter run
  for (double middle : middles) {
    const long j = std::lround((middle + 0.5) * r.per + r.phase) % m;
    shortestRun = std::min(shortestRun, r.ds[static_cast<size_t>(j)] * r.per);
  }
  const bool ownRing = e.a > kDetectAcrossOwnSqueeze * e.b && r.shape.measured &&
                       r.shape.in[0] <= kDetectAcrossOwnInner * writerIn && shortestRun >= kDetectAcrossOwnRun;
  const bool steep = e.a > kDetectAcrossSqueeze * e.b;
  const double limit = steep && !ownRing ? kDetectAcrossSteepLit : kDetectAcrossLit;
  if (!(surroundLit > limit * r.contrast)) return false;
  if (smallDot && !steep && surroundLit <= kDetectAcrossSmallDotLit * r.contrast &&
      DetectRiseWidthKept(r.img, e, r.sign, r.inside, r.outside, r.kept) / kDetectRiseSigmas < kDetectAcrossSmallDotBlur)
    return false;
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
  if (e.a > kDetectAcrossBeyondSqueeze * e.b || surroundLit > kDetectAcrossHeavyLit * r.contrast) return true;
  for (double middle : middles) {
    const long j = std::lround((middle + 0.5) * r.per + r.phase) % m;
    if (DetectInkBeyondRing(r.img, e, r.shape, r.bits, r.sign, r.thr, r.stretch, j, m, r.zoneEmpty)) return true;
  }
  return DetectRunEndsMargin(r.v, r.ds, w, r.bits, r.phase, r.per, r.ringContrast, 0.5, HUGE_VAL,
                             2 * kDetectRunEndsMargin, fitDrawn) < 2 * kDetectRunEndsMargin;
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
                                   uint32_t* guess = nullptr, const DetectReadQuestion& question = {},
                                   DetectRingKept* kept = nullptr) {
  if (acrossLike) *acrossLike = false;
  if (guess) *guess = 0;
  if (readByFit) *readByFit = false;
  DetectRingKept local;
  DetectRingKept& alike = kept ? *kept : local;
  if (!DetectRingMeasuredOnce(img, e, bits, ringInner, sign, 0.5 * (inside + outside), &alike))
    return DetectRing::Unreadable;
  const DetectRingShape shape = alike.shape;
  // A ring that does not lie around the dot is no code of its own: its ink
  // may be the next dots' (the neighbours settle it) or the dot's outline
  // took in a piece of it.
  const bool aroundDot = DetectRingAroundDot(shape, bits, ringInner);
  if (!aroundDot && !acrossLike) return DetectRing::Unreadable;
  if (seen) *seen = shape;
  constexpr int kPer = 16; // samples per segment
  const int m = bits * kPer;
  // The thread's buffers (no read calls another): every sample, spacing
  // and segment middle is written before it is looked at.
  thread_local std::vector<double> v, ds, bestSeg;
  v.resize(static_cast<size_t>(m));
  ds.resize(static_cast<size_t>(m));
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
  const double riseSigma =
      smallDot ? DetectRiseWidthKept(img, e, sign, inside, outside, &alike) / kDetectRiseSigmas : 0.0;
  const bool lightSmallDot = smallDot && riseSigma < kDetectAcrossSmallDotBlur;
  const bool ownLevels = DetectRingLevels(contrast, smallDot, lightSmallDot, &v, &ringContrast, &zoneEmpty);
  bestSeg.resize(static_cast<size_t>(bits));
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
  // The squeezed read's sums, kept for the margins of its word's run ends.
  DetectFitSums fit;
  const DetectFitSums* fitDrawn = nullptr;
  const DetectRingRead sampled{img, e, shape, bits, sign, inside, outside, thr, contrast, *stretchUsed,
                               v, ds, kPer, bestPhase, ringContrast, zoneEmpty, &alike};
  auto flagAcross = [&]() {
    if (acrossLike) *acrossLike = DetectRingAcrossLike(sampled, aroundDot, smallDot, writerIn, w, fitDrawn);
  };
  // Whether the question asked of this read is answered by the number of
  // the word read alone. Only where flagAcross would sample nothing more:
  // the samples read are the search's cost, which its budget counts.
  auto answered = [&](uint32_t read) {
    return question.Moot(codes::NumberOfRing(bits, read)) &&
           !(acrossLike && aroundDot && DetectInkOnTwoSides(read, bits));
  };
  const bool squeezed = e.a > kDetectFitMaxSqueeze * e.b;
  const bool fitHolds = !squeezed || (shape.measured && shape.out[0] >= writerOut);
  const bool fitTried = clear == DetectRing::Unreadable && fitHolds;
  const bool blurRounded = fitTried && squeezed && e.a <= kDetectBlurRoundedSqueeze * e.b &&
                           DetectBlurMayRound(img, e, sign, inside, outside, &alike);
  // Asked a question, the fit draws nothing where every choice answers it
  // no; not where it leaves a guess, which it draws to find.
  const bool asked = question.number > 0 && !(lightSmallDot && guess);
  if (fitTried &&
      DetectReadSqueezed(v, ds, bestSeg, bestPhase, kPer, ringContrast, ringPlaced, fewMargin, blurRounded, squeezed,
                         lightSmallDot, &w, lightSmallDot ? guess : nullptr, &fit,
                         asked ? answered : std::function<bool(uint32_t)>(), !question.same)) {
    if (answered(w)) return DetectRing::Unreadable;
    fitDrawn = &fit;
    if (!DetectRunEndsClear(v, ds, bestSeg, w, bestPhase, kPer, ringContrast, e.a / e.b, rivalBlur, fitDrawn))
      return DetectRing::Unreadable;
    // Where the fit alone placed the runs, no other outline makes it sure.
    if (guess) *guess = 0;
    if (-0.5 * contrast - zoneEmpty > kDetectFitMaxSurroundLit * contrast) return DetectRing::Unreadable;
    if (!DetectLoneSegmentsStandOut(v, w, bits, bestPhase, kPer, ringContrast)) return DetectRing::Unreadable;
    if (DetectOtherDotsGiveTheWord(img, e, shape, bits, sign, inside, outside, *stretchUsed, bestPhase, kPer,
                                   zoneEmpty, w, &alike))
      return DetectRing::Unreadable;
    if (readByFit) *readByFit = true;
    *word = w;
    flagAcross();
    return DetectRing::Code;
  }
  if (clear == DetectRing::Clean && inkiest > 0.25 * contrast) return DetectRing::Unreadable; // something else in the ring
  if (clear != DetectRing::Code) return clear;
  if (answered(w) || !DetectRunEndsClear(v, ds, bestSeg, w, bestPhase, kPer, ringContrast, e.a / e.b, rivalBlur))
    return DetectRing::Unreadable;
  if (DetectOtherDotsGiveTheWord(img, e, shape, bits, sign, inside, outside, *stretchUsed, bestPhase, kPer, zoneEmpty,
                                 w, &alike))
    return DetectRing::Unreadable;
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
                         double inside, double outside, double stretch, int number, bool wantAcross,
                         DetectRingKept* kept) {
  for (double by : {-kDetectFitAgreeStep, kDetectFitAgreeStep}) {
    double other = stretch + by;
    uint32_t otherWord = 0;
    bool otherAcross = false;
    if (DetectReadRingStretched(img, e, bits, ringInner, sign, inside, outside, &other, &otherWord, nullptr,
                                wantAcross ? &otherAcross : nullptr, nullptr, nullptr, {number, true}, kept) ==
            DetectRing::Code &&
        codes::NumberOfRing(bits, otherWord) == number)
      return true;
  }
  return false;
}

// DetectHalfLevelStretch's steps outward along a ray, f accumulated from
// 0.3 as the walk adds them (padded to whole fours with the last).
struct DetectHalfLevelSteps {
  std::vector<double> f;
  size_t count = 0;
  DetectHalfLevelSteps() {
    for (double at = 0.3; at <= 1.6; at += 0.02) f.push_back(at);
    count = f.size();
    f.resize((count + 3) / 4 * 4, f.back());
  }
};

} // namespace

// Every point lies between the first and the last (they lie on a line), so
// where both are off the image's last row and column all are: four read
// at a time, each counted once it is used.
int DetectHalfLevelFall(const DetectSampler& img, const DetectEllipse& e, double ox, double oy, double sign,
                        double half, double prev, double* reach) {
  static const DetectHalfLevelSteps steps;
  const double* fs = steps.f.data();
  const size_t count = steps.count;
  auto fall = [&](size_t i, double ink) {
    *reach += fs[i] - 0.02 * ink / (ink - prev);
    return 1;
  };
  if (!img.PairInside(e.cx + fs[0] * ox, e.cy + fs[0] * oy) ||
      !img.PairInside(e.cx + fs[count - 1] * ox, e.cy + fs[count - 1] * oy)) {
    for (size_t i = 0; i < count; ++i) {
      double x;
      if (!img.At(e.cx + fs[i] * ox, e.cy + fs[i] * oy, &x)) return -1;
      const double ink = sign * (x - half);
      if (ink <= 0) return fall(i, ink);
      prev = ink;
    }
    return 0;
  }
  for (size_t i = 0; i < count; i += 4) {
    double v[4];
    img.AtAlong4(e.cx, e.cy, ox, oy, fs + i, v);
    for (size_t k = 0; k < 4 && i + k < count; ++k) {
      const double ink = sign * (v[k] - half);
      if (ink <= 0) {
        img.Count(static_cast<long long>(i + k + 1));
        return fall(i + k, ink);
      }
      prev = ink;
    }
  }
  img.Count(static_cast<long long>(count));
  return 0;
}

namespace {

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
        const int fell = DetectHalfLevelFall(img, e, ox, oy, sign, half, sign * (middle - half), &reach[axis]);
        if (fell < 0) return 0;
        n += fell;
      }
    if (n < 6) return 0;
    reach[axis] /= n;
  }
  return reach[0] / reach[1];
}

// DetectHalfLevelStretch, taken once for the reads of one dot's ring.
double DetectHalfLevelStretchKept(const DetectSampler& img, const DetectEllipse& e, double sign, double outside,
                                  DetectRingKept* kept) {
  if (kept->halfTaken) {
    img.Count(kept->halfSamples);
    return kept->half;
  }
  const long long before = img.Samples();
  kept->half = DetectHalfLevelStretch(img, e, sign, outside);
  kept->halfTaken = true;
  kept->halfSamples = img.Samples() - before;
  return kept->half;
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
                               bool wantAcross, bool needRead, DetectRingKept* kept) {
  const double halfStretch = DetectHalfLevelStretchKept(img, e, sign, outside, kept);
  if (stretch > 1.0 && halfStretch > 0 && halfStretch < stretch - kDetectHalfLevelMinGain) {
    // Stretched, yet rounder by the half-level outline: the outline was
    // pulled in across its minor axis, and the stretch squeezed the ring
    // further still.
    double other = halfStretch;
    uint32_t otherWord = 0;
    bool otherAcross = false;
    return DetectReadRingStretched(img, e, bits, ringInner, sign, inside, outside, &other, &otherWord, nullptr,
                                   wantAcross ? &otherAcross : nullptr, nullptr, nullptr, {number, false}, kept) !=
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
                                wantAcross ? &otherAcross : nullptr, nullptr, nullptr, question, kept) != DetectRing::Code)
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
                          double outside, uint32_t w, DetectRingKept* kept) {
  if (DetectLongestRun(w, bits) > kDetectShortRunsLongest || !DetectRunsMovedGiveAnother(w, bits)) return true;
  // A rise not seen on most rays is a blur too heavy to measure.
  const double sigma = DetectRiseWidthKept(img, e, sign, inside, outside, kept) / kDetectRiseSigmas;
  double ringIn, ringOut;
  codes::RingRadii(bits, &ringIn, &ringOut);
  const double shortestSegment = kDetectPi * (ringIn + ringOut) * e.b / bits;
  if (sigma < kDetectShortRunsBlur || sigma < kDetectShortRunsBlurShare * shortestSegment) return true;
  if (e.a < kDetectRoundedSqueeze * e.b && sigma >= kDetectRoundedBlurShare * shortestSegment) return false;
  return DetectHalfLevelStretchKept(img, e, sign, outside, kept) < kDetectShortRunsHalfStretch;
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
  DetectRingKept kept;
  const DetectRing read = DetectReadRingStretched(img, e, bits, ringInner, sign, inside, outside, &stretch, word, seen,
                                                  acrossLike, &byFit, guess, {}, &kept);
  // Only a ring the fit could not settle leaves a guess: one that read and
  // failed a later check read something else there.
  if (guess && read == DetectRing::Code) *guess = 0;
  if (read == DetectRing::Code && !DetectShortRunsClear(img, e, bits, sign, inside, outside, *word, &kept))
    return DetectRing::Unreadable;
  if (read == DetectRing::Code && !DetectRingShapedAsDot(*seen)) return DetectRing::Unreadable;
  // Seen more steeply than `kDetectFitAgreeSqueeze` : 1 the stretch moves
  // the samples; rounder rings have nothing to move.
  if (read == DetectRing::Code && byFit && e.a > kDetectFitAgreeSqueeze * e.b &&
      !DetectFitReadAgrees(img, e, bits, ringInner, sign, inside, outside, stretch, codes::NumberOfRing(bits, *word),
                           acrossLike != nullptr, &kept))
    return DetectRing::Unreadable;
  if (read != DetectRing::Code) return read;
  const int number = codes::NumberOfRing(bits, *word);
  if (!DetectHalfLevelReadAgrees(img, e, bits, ringInner, sign, inside, outside, stretch, number,
                                 acrossLike != nullptr, byFit && e.a <= kDetectFitMaxSqueeze * e.b, &kept))
    return DetectRing::Unreadable;
  if (e.a <= kDetectStretchMinSqueeze * e.b) return read;
  for (double more : kDetectStretchRechecks) {
    double other = stretch + more;
    uint32_t otherWord = 0;
    bool otherAcross = false;
    if (DetectReadRingStretched(img, e, bits, ringInner, sign, inside, outside, &other, &otherWord, nullptr,
                                acrossLike ? &otherAcross : nullptr, nullptr, nullptr, {number, false}, &kept) ==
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
