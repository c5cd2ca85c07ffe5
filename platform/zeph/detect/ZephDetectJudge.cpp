// Each candidate's verdict (its edge, the limits, its ring read), then the
// judgements once every candidate is known: refused dots whose ring may
// still read, codes whose ring holds neighbours of their own shape, pieces
// of read rings, and the dots whose ring zone held something, plain or
// unread.
#include "detect/ZephDetectInternal.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "detect/ZephCodeTables.h"
#include "detect/ZephDetectEdges.h"
#include "detect/ZephDetectRings.h"
#include "detect/ZephDetectSampling.h"

namespace zeph {
namespace detect {

namespace {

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

// Whether a dot whose ring zone the image border cuts is no coded target:
// the part of the zone inside the image holds ink only inside its
// neighbours (as DetectZoneClear asks of a whole zone) along an arc of the
// ring wider than any code word leaves empty. No word of the tables has a
// run of empty segments longer than half its ring less one segment, so a
// clear arc of half the ring and one segment more (a segment's slack for
// where the blurred segments end) holds part of every word's ink. False
// where less than that lies inside the image.
bool DetectClearArcBeyondAnyCode(const DetectSampler& img, const DetectEllipse& e, int bits, double sign,
                                 double inside, double outside, const std::vector<DetectEllipse>& neighbours) {
  double fin, fout;
  codes::RingRadii(bits, &fin, &fout);
  const double thr = 0.5 * (inside + outside), contrast = std::fabs(inside - outside);
  const int radial = std::clamp(static_cast<int>((fout - 1.5) * e.a), 4, 40);
  const int around = std::clamp(static_cast<int>(2 * kDetectPi * fout * e.a), 32, 360);
  // Each ray's verdict: inside the image and clear.
  std::vector<char> clear(static_cast<size_t>(around), 1);
  for (int j = 0; j < around; ++j)
    for (int i = 0; i <= radial && clear[static_cast<size_t>(j)]; ++i) {
      const double f = 1.5 + (fout - 1.5) * i / radial;
      double x, y, v;
      e.Point(f, 2 * kDetectPi * j / around, &x, &y);
      if (!img.At(x, y, &v)) { clear[static_cast<size_t>(j)] = 0; break; }
      if (sign * (v - thr) <= 0.25 * contrast) continue;
      bool covered = false;
      for (const DetectEllipse& n : neighbours) covered = covered || DetectWithin(n, x, y, 1.5);
      if (!covered) clear[static_cast<size_t>(j)] = 0;
    }
  // The longest clear run of rays, around the ring.
  int longest = 0;
  for (int j = 0, run = 0; j < 2 * around; ++j) {
    run = clear[static_cast<size_t>(j % around)] ? run + 1 : 0;
    longest = std::max(longest, std::min(run, around));
  }
  const double needed = (0.5 * bits + 1.0) / bits; // of the ring
  return longest >= needed * around;
}

// How far (in dot radii, and a pixel and a half for the blur) a dot whose
// ring zone the border cuts must lie inside the image for that arc to tell:
// a lone segment of a ring cut by the border, the ring's dot beyond it,
// lies nearer the border than half a gap beyond its own edge (two of them
// 6 to 7 px from it on dots of 10 px at 45 degrees under blur 2 px).
constexpr double kDetectBorderDotReach = 1.5;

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

// Whether the candidate's light, followed outward from its middle, falls
// and rises again inside its outline: a coded target's dot and ring that
// blur ran together into one round disc, the gap between them a darker
// band within it (a ring of long runs on dots of 7 px under blur 1.8 to 2
// px is a disc of 3.3 times the dot's radius, its light falling from 0.95
// of the dot's contrast to 0.3 and rising to 0.8 on the ring's runs). The
// disc's own ring zone then holds the next targets' dots, read as its
// ring's segments (321 read as 7 near the picture's top edge, where no row
// lies beyond), and the dot inside it, whose ring reads, is taken for the
// same target. A dot's inside is uniform: blurred, its light only falls
// from its middle to its edge (a centre hole makes it rise first). It
// counts on `kDetectBandRays` of `kDetectBandRayCount` rays, each falling
// and then rising by `kDetectMiddleDarkShare` of the contrast and more
// than `kDetectMiddleDarkLevels` grey levels, within 0.9 of the ellipse:
// the ring's runs cross a quarter of the rays at least wherever blur has
// rounded the disc.
constexpr int kDetectBandRayCount = 16, kDetectBandRays = 4;

bool DetectDarkBandInside(const DetectSampler& img, const DetectEllipse& e, double sign, double contrast) {
  const double least = std::max(kDetectMiddleDarkShare * contrast, kDetectMiddleDarkLevels);
  int banded = 0;
  // The band is about a third of the disc's radius across (the gap
  // between the writer's dot and ring against the ring's outer edge): steps
  // of a tenth of the ellipse cross it three times.
  for (int k = 0; k < kDetectBandRayCount && banded < kDetectBandRays; ++k) {
    if (banded + kDetectBandRayCount - k < kDetectBandRays) return false;
    double ox, oy;
    e.Offset(2 * kDetectPi * (k + 0.5) / kDetectBandRayCount, &ox, &oy);
    double high = -HUGE_VAL, low = HUGE_VAL; // the highest so far, the lowest after it
    bool band = false;
    for (int i = 0; i <= 9 && !band; ++i) {
      double v;
      if (!img.At(e.cx + 0.1 * i * ox, e.cy + 0.1 * i * oy, &v)) return false;
      const double ink = sign * v;
      if (ink > high) {
        // Still rising from the middle: the fall, if any, is yet to come.
        if (high - low > least && ink - low > least) band = true;
        else { high = ink; low = ink; }
      } else {
        low = std::min(low, ink);
        band = high - low > least && ink - low > least;
      }
    }
    banded += band;
  }
  return banded >= kDetectBandRays;
}

// Whether a candidate whose edge was found looks like a target, whatever
// the other limits say: it has the contrast asked for, and an outline close
// to an ellipse for its size (within three times the deviation allowed, or
// a twentieth of its minor semi-axis). The texture of a wall or a floor
// gives many candidates, faint and ragged, that a user does not count.
bool DetectLooksLikeTarget(double contrast, double minContrast, double deviation, double maxDeviation, double b) {
  return contrast >= minContrast && deviation <= std::max(3 * maxDeviation, 0.05 * b);
}

// How far beyond the ring's outer edge (pixels) a neighbour of a dot's own
// shape reaches on its far side, at least, to be no piece of a ring: blur
// spreads a ring's segments by about a pixel.
constexpr double kDetectBeyondRing = 1.5;

// The share of the rays from a dot's centre along which its ring zone
// holds ink shaped as a ring's segment would be: strong ink within the
// ring's band (from `from` to `outer` dot radii) with the level clear
// between it and the dot and clear again just beyond the band, none of it
// inside the neighbours given (dots of their own, grown by a pixel and a
// half for the blur). A neighbour's dot in the zone reaches into the gap
// or beyond the band along most rays that cross it; a ring's segments stay
// within their band. Rays of fewer than `minRadius` pixels per dot radius
// are not read (none of them counts). Ink that starts within the ring band
// of one of `ringsOf` (dots whose own ring it is) is theirs. 1 where the
// zone leaves the image.
double DetectRingLikeShare(const DetectSampler& img, const DetectEllipse& e, double from, double outer, double sign,
                           double inside, double outside, const std::vector<DetectEllipse>& neighbours,
                           double minRadius = 0, const std::vector<DetectEllipse>& ringsOf = {}) {
  const double thr = 0.5 * (inside + outside), contrast = std::fabs(inside - outside);
  const int rays = std::clamp(static_cast<int>(2 * kDetectPi * outer * e.a), 32, 360);
  int ringLike = 0;
  for (int j = 0; j < rays; ++j) {
    double ox, oy;
    e.Offset(2 * kDetectPi * j / rays, &ox, &oy);
    const double r = std::max(DetectLength(ox, oy), 1.0); // pixels per dot radius along the ray
    if (r < minRadius) continue;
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
        bool theirs = false;
        for (const DetectEllipse& n : ringsOf) {
          const double rho = n.Rho(x, y);
          theirs = theirs || (rho > from - 0.2 && rho < outer + 0.2);
        }
        if (theirs) break;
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

// Seen steeply, the gap between a dot and its ring is narrowest across the
// minor axis, where blur may run a ring's segments into the dot: the rays
// about the minor axis may go unread, those whose ellipse parameter t
// (from the major axis) has |cos t| below this bound at most. Beyond it
// some word of the kind's table, turned the worst way, would fill less
// than a tenth of all rays among those read (twice the share that marks a
// ring, and what the sparsest word of 20 segments fills of every ray):
// 0.54 for 14 segments (the word 129 fills 10.3 % there, 13.9 % at 0.4),
// 0.48 for 12, 0.32 for 20.
double DetectUnreadRaysBound(int bits) { return bits == 12 ? 0.48 : bits == 20 ? 0.32 : 0.54; }

} // namespace

// Each candidate, the larger first, until the stop, the budget or the
// end: its edge, the limits, its ring.
void DetectSearch::ExamineCandidates(const std::vector<DetectCandidate>& cands) {
  for (size_t ci = 0; ci < cands.size(); ++ci) {
    if (DetectStopAsked(stop)) {
      stats.stopped = true;
      break;
    }
    if (stats.work + sampler.Samples() > budget) {
      stats.unexamined = static_cast<int>(cands.size() - ci);
      break;
    }
    Examine(cands[ci], false);
  }
}

// One candidate's verdict. `inner`: a part that LookInside found in a
// refused region, which counts only where it reads a code (it is no
// candidate of the search's notes either).
void DetectSearch::Examine(const DetectCandidate& c, bool inner) {
  // A piece of the ring of a code read before it costs no edge.
  if (PieceOfReadRing(c)) { ++stats.rejected; return; }
  double inside = 0, outside = 0;
  const double sign = c.white ? 1.0 : -1.0;
  DetectFit fit = DetectRefine(sampler, c.e, sign, edgeSt, &inside, &outside, {}, heavyBlur);
  if (!fit.ok) {
    ++stats.rejected;
    if (!inner && codedKind) runTogether.push_back(RunTogether{c.e, c.white});
    return;
  }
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
  const bool passes = inner ? second && fit.deviation <= st.maxDeviation && e.a / e.b <= st.maxAxisRatio
                            : rejections.Pass(DetectLimit::Contrast, contrast, minContrast, like) &&
                                  rejections.Pass(DetectLimit::MinDiameter, 2 * e.a, minD, like) &&
                                  rejections.Pass(DetectLimit::MaxDiameter, 2 * e.a, maxD, like) &&
                                  rejections.Pass(DetectLimit::Deviation, fit.deviation, st.maxDeviation, like) &&
                                  rejections.Pass(DetectLimit::AxisRatio, e.a / e.b, st.maxAxisRatio, like);
  if (!passes) {
    ++stats.rejected;
    if (inner) return;
    if (codedKind && contrast >= minContrast) runTogether.push_back(RunTogether{c.e, c.white});
    // A clean dot seen too steeply to keep still has its ring, whose
    // pieces are no dots.
    if (codedKind && contrast >= minContrast && fit.deviation <= st.maxDeviation && e.a / e.b > st.maxAxisRatio)
      steep.push_back(Ring{e, ringOuter + 0.5});
    else if (second && codedKind && fit.deviation <= 3 * st.maxDeviation && e.a <= st.maxAxisRatio * e.b)
      refused.push_back(Refused{e, sign, inside, outside});
    else if (second && codedKind && e.a <= st.maxAxisRatio * e.b && !c.outline.empty())
      LookInside(c);
    return;
  }
  // A light annulus with a dark middle is no dot, nor a disc with a
  // darker band inside.
  if (DetectMiddleDark(sampler, e, sign, outside) || DetectDarkBandInside(sampler, e, sign, contrast)) {
    ++stats.rejected;
    return;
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
  uint32_t guess = 0;
  const DetectRing ring = codedKind ? DetectReadLargeRing(sampler, e, st.codeBits, ringInner, sign, inside, outside,
                                                          &word, &ringSeen, &acrossLike, &guess)
                                    : DetectRing::Clean;
  if (inner && (ring != DetectRing::Code || codes::NumberOfRing(st.codeBits, word) <= 0)) {
    ++stats.rejected;
    return;
  }
  if (ring == DetectRing::Code) {
    const int number = codes::NumberOfRing(st.codeBits, word);
    // A word of no number may be the dot's neighbours in its ring
    // zone: judged with the dots whose zone held something.
    if (number <= 0) {
      blocked.push_back(Blocked{t, e, sign, inside, outside, true});
      return;
    }
    ringsNear.Add(e.cx, e.cy, (ringOuter + 0.5) * e.a, rings.size());
    rings.push_back(Ring{e, ringOuter + 0.5});
    if (number < st.codeFirst || number > st.codeLast) { ++stats.outsideRange; return; }
    bool twice = false;
    for (const DetectedTarget& f : found) twice = twice || DetectWithinRadius(f, t.x, t.y, 0.5 * f.b);
    if (twice) return;
    t.coded = true;
    t.number = number;
    found.push_back(t);
    codeLevels.push_back(CodeRead{e, sign, inside, outside, ringSeen, acrossLike});
  } else if (ring == DetectRing::Clean) {
    dots.push_back(t);
  } else {
    const int guessedNumber = guess ? codes::NumberOfRing(st.codeBits, guess) : 0;
    blocked.push_back(Blocked{t, e, sign, inside, outside, false, guessedNumber});
  }

}

// Under light blur a small coded dot's gap can fill with the light of its
// dot and of its ring's first run: the candidate pass finds dot and arc as
// one region that fills its ellipse and its hull well enough to be kept
// whole (0.92 and 0.935 around a dot of 7 px seen square on under blur
// 1.5 px), and its outline, half the dot's edge and half the arc's, lies
// far off any ellipse (1 px RMS), so it is refused beyond the limits'
// reach and the dot is never looked at. The dot's light stands above the
// arc's and the gap's: the parts of such a refused region beyond half way
// from the local mean to its peak, each of a dot's fill, are looked at as
// candidates of their own, and one counts only where its ring reads a
// code on its own (a part of a letter or of a blot reads none). A region
// the pass parted, or one whose outline came within the limits' reach,
// has had its look.
void DetectSearch::LookInside(const DetectCandidate& c) {
  const cv::Rect box = cv::boundingRect(c.outline);
  cv::Mat region = DetectFilledRegion(c.outline, box);
  const std::vector<std::vector<cv::Point>> parts =
      DetectPartsAtHalfPeak(grey8, mean8, c.white, c.half, box, &region, &stats);
  std::vector<DetectCandidate> inner;
  for (const std::vector<cv::Point>& p : parts) {
    const cv::Moments mo = cv::moments(p);
    // One part nearly as large as the region is the region again.
    const cv::Rect partBox = cv::boundingRect(p);
    if (mo.m00 < std::max(2.0, 0.25 * kDetectPi * minD * minD * 0.25) || mo.m00 > 0.7 * c.area ||
        std::max(partBox.width, partBox.height) + 2 < 0.5 * minD)
      continue;
    DetectCandidate part;
    part.white = c.white;
    part.area = mo.m00;
    part.e = DetectMomentEllipse(mo);
    const double fill = DetectOutlineFill(p, mo, part.e);
    if (fill < 0.7 || fill > 1.3) continue;
    ++stats.candidates;
    inner.push_back(part);
  }
  std::stable_sort(inner.begin(), inner.end(),
                   [](const DetectCandidate& a, const DetectCandidate& b) { return a.area > b.area; });
  for (const DetectCandidate& part : inner) {
    if (stats.work + sampler.Samples() > budget) return;
    Examine(part, true);
  }
}

// Whether a candidate is a piece of the ring of a code read so far (the
// larger candidates come first, so a code's dot before its ring): its
// centre lies in the ring zone, beyond the dot, it is narrower than the
// dot, and narrower or shorter than 0.7 of it. Such a piece is left in
// the end however it is judged (no plain dot on a code's ring is kept,
// nor a code narrower than that code's dot), while a neighbour of the
// dot's own size in the ring zone (which may tell that the code is two
// neighbours read as a ring) is examined.
bool DetectSearch::PieceOfReadRing(const DetectCandidate& c) const {
  if (!codedKind) return false;
  bool piece = false;
  ringsNear.Near(c.e.cx, c.e.cy, 0, [&](size_t i) {
    const Ring& r = rings[i];
    if (piece || !DetectInZone(r.e, c.e.cx, c.e.cy, r.outer) || DetectInZone(r.e, c.e.cx, c.e.cy, 1.2)) return;
    piece = c.e.b < r.e.b && (c.e.a < 0.7 * r.e.a || c.e.b < 0.7 * r.e.b);
  });
  return piece;
}

// Whether the ring of a refused dot, should it read, could change a
// judgement before KeepPlainDots: a code whose ring holds the dot as one
// of the code's shape (SettleCodesOnNeighbours), or a blocked dot near it
// that it is far larger than (JudgeBlocked). KeepPlainDots asks about the
// others itself, when a dot lies in their ring zone.
class DetectSearch::DetectRefusedReach {
public:
  explicit DetectRefusedReach(const DetectSearch& s)
      : s_(s), near_(2 * std::max(s.ringOuter, 1.0) * s.TypicalSize()) {
    // Each with the farthest from it that its judgement looks.
    for (size_t i = 0; i < s.found.size(); ++i)
      near_.Add(s.codeLevels[i].e.cx, s.codeLevels[i].e.cy, 2 * s.ringOuter * s.codeLevels[i].e.a, 2 * i);
    for (size_t i = 0; i < s.blocked.size(); ++i)
      near_.Add(s.blocked[i].e.cx, s.blocked[i].e.cy, 2 * (s.ringOuter * s.blocked[i].e.a + 2), 2 * i + 1);
  }

  bool Touches(const DetectEllipse& e) const {
    bool touches = false;
    near_.Near(e.cx, e.cy, e.a + 1, [&](size_t index) {
      const size_t i = index / 2;
      if (touches) return;
      if (index % 2 == 0) {
        touches = s_.AlikeOnRing(s_.codeLevels[i], e);
        return;
      }
      // What JudgeBlocked asks first of a larger ring.
      const DetectEllipse& b = s_.blocked[i].e;
      const double far = 2 * (s_.ringOuter * b.a + 2) + e.a;
      touches = e.a * e.b >= 1.6 * b.a * b.b && std::fabs(e.cx - b.cx) <= far && std::fabs(e.cy - b.cy) <= far;
    });
    return touches;
  }

private:
  const DetectSearch& s_;
  DetectNearIndex near_;
};

// Whether the centre of `e` lies on a code read so far or its ring.
bool DetectSearch::OnReadRing(const DetectEllipse& e) const {
  for (const Ring& r : rings)
    if (DetectInZone(r.e, e.cx, e.cy, r.outer)) return true;
  return false;
}

// A refused candidate near the limits (its edge within three times the
// deviation allowed, the other limits passed) whose ring reads a word of
// the table is still a coded dot (a piece of a ring, refused too, reads
// no word around it): its ring's pieces are no dots either. Judged once
// every candidate was examined, so that those lying on a code read (a dot
// joined to part of its ring, examined before the dot) cost nothing, nor
// do those whose ring, left unread, could touch no verdict.
void DetectSearch::JudgeRefused() {
  if (refused.empty()) return;
  const DetectRefusedReach reach(*this);
  for (const Refused& r : refused) {
    if (RefusedSpent()) return;
    if (OnReadRing(r.e)) continue;
    if (!reach.Touches(r.e)) {
      setAside.push_back(r);
      continue;
    }
    if (RefusedRingReads(r)) unread.push_back(Ring{r.e, ringOuter + 0.5});
  }
}

// Whether a refused dot's ring reads a word of the table.
bool DetectSearch::RefusedRingReads(const Refused& r) {
  stats.work += kDetectWorkPerCandidate;
  uint32_t word = 0;
  DetectRingShape ringSeen;
  bool acrossLike = false;
  return DetectReadLargeRing(sampler, r.e, st.codeBits, ringInner, r.sign, r.inside, r.outside, &word, &ringSeen,
                             &acrossLike) == DetectRing::Code &&
         codes::NumberOfRing(st.codeBits, word) > 0;
}

// Whether `n` (a dot examined, kept or not) lies on the ring of the code
// `c` where it was read, of the code's own shape (SettleCodesOnNeighbours).
bool DetectSearch::AlikeOnRing(const CodeRead& c, const DetectEllipse& n) const {
  const DetectEllipse& e = c.e;
  // Beyond twice the ring's outer radius nothing is in it, at any angle.
  if (std::fabs(n.cx - e.cx) > 2 * ringOuter * e.a || std::fabs(n.cy - e.cy) > 2 * ringOuter * e.a) return false;
  if (n.a < 0.8 * e.a || n.a > 1.25 * e.a || n.b < 0.8 * e.b || n.b > 1.25 * e.b) return false;
  // Dots of one plane seen steeply lie alike; a piece of a ring curves
  // away from the dot's axes. Seen square on, the two cannot be told
  // apart by their axes (and a ring zone is not drawn wide there), but by
  // their reach: a dot of the code's size whose far side lies more than
  // kDetectBeyondRing beyond the ring's outer edge is no segment (a plain
  // dot among uncoded dots, its neighbours where its ring would lie, read
  // as a word of two short runs: 17 off a plain dot of 11 px among 3,000
  // dots a picture); not under heavy blur, which spreads a run of the
  // ring's segments that far.
  const double turn = std::fabs(std::remainder(n.angle - e.angle, kDetectPi));
  double u, v;
  e.Local(n.cx, n.cy, &u, &v);
  const double rho = DetectLength(u / e.a, v / e.b), t = std::atan2(v / e.b, u / e.a);
  if (!(rho > DetectRingShape::Eval(c.ring.in, t) && rho < DetectRingShape::Eval(c.ring.out, t))) return false;
  const bool round = e.a <= 1.15 * e.b;
  return round ? !heavyBlur && ReachesBeyondRing(c, n) : turn <= 0.15;
}

// Whether the far side of `n` (from the code's centre) lies more than
// kDetectBeyondRing beyond the outer edge of the ring of `c` as read.
bool DetectSearch::ReachesBeyondRing(const CodeRead& c, const DetectEllipse& n) {
  const DetectEllipse& e = c.e;
  const double d = std::hypot(n.cx - e.cx, n.cy - e.cy);
  if (d <= 0) return false;
  const double ux = (n.cx - e.cx) / d, uy = (n.cy - e.cy) / d, far = DetectRadiusToward(n, ux, uy);
  double u, v;
  e.Local(n.cx + ux * far, n.cy + uy * far, &u, &v);
  const double rho = DetectLength(u / e.a, v / e.b), t = std::atan2(v / e.b, u / e.a);
  return (rho - DetectRingShape::Eval(c.ring.out, t)) * DetectRadiusToward(e, ux, uy) > kDetectBeyondRing;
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
void DetectSearch::SettleCodesOnNeighbours() {
  if (found.empty()) return;
  std::vector<DetectedTarget> codes;
  std::vector<CodeRead> levels;
  std::vector<DetectEllipse> demoted;
  // Every target examined counts: kept, unread or with ink beside it.
  // Only those whose centre lies within twice a ring's outer radius of a
  // code can be alike: each kind is asked of an index by place, in its own
  // order (the dots and unread rings this adds join their indexes).
  const double cell = 2 * ringOuter * TypicalSize();
  DetectNearIndex codesNear(cell), dotsNear(cell), blockedNear(cell), unreadNear(cell);
  std::vector<DetectEllipse> dotEllipses;
  dotEllipses.reserve(dots.size());
  for (size_t j = 0; j < found.size(); ++j) codesNear.Add(codeLevels[j].e.cx, codeLevels[j].e.cy, 0, j);
  for (size_t j = 0; j < dots.size(); ++j) {
    dotEllipses.push_back(DetectEllipseOf(dots[j]));
    dotsNear.Add(dotEllipses[j].cx, dotEllipses[j].cy, 0, j);
  }
  for (size_t j = 0; j < blocked.size(); ++j) blockedNear.Add(blocked[j].e.cx, blocked[j].e.cy, 0, j);
  for (size_t j = 0; j < unread.size(); ++j) unreadNear.Add(unread[j].e.cx, unread[j].e.cy, 0, j);
  for (size_t i = 0; i < found.size(); ++i) {
    const CodeRead& c = codeLevels[i];
    std::vector<DetectEllipse> near;
    auto consider = [&](const DetectEllipse& n) {
      if (AlikeOnRing(c, n)) near.push_back(n);
    };
    // A little beyond alike's own bound, which it tests again.
    const double reach = 2 * ringOuter * c.e.a * (1 + 1e-9) + 1e-6;
    codesNear.Near(c.e.cx, c.e.cy, reach, [&](size_t j) {
      if (j != i) consider(codeLevels[j].e);
    });
    dotsNear.Near(c.e.cx, c.e.cy, reach, [&](size_t j) { consider(dotEllipses[j]); });
    blockedNear.Near(c.e.cx, c.e.cy, reach, [&](size_t j) { consider(blocked[j].e); });
    unreadNear.Near(c.e.cx, c.e.cy, reach, [&](size_t j) { consider(unread[j].e); });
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
      dotEllipses.push_back(DetectEllipseOf(t));
      dotsNear.Add(dotEllipses.back().cx, dotEllipses.back().cy, 0, dots.size());
      dots.push_back(t);
    } else {
      // Neighbours on its ring are no ring of another code set.
      if (near.empty()) ++stats.unreadableRings;
      unreadNear.Add(c.e.cx, c.e.cy, 0, unread.size());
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

void DetectSearch::DropCodesOnRings() {
  // A code read on the ring of a larger coded target is a piece of that
  // ring (under blur its segments part into dots with a ring of their own).
  std::vector<DetectedTarget> codes;
  std::vector<CodeRead> levels;
  for (size_t i = 0; i < found.size(); ++i) {
    const DetectedTarget& d = found[i];
    bool piece = false;
    for (const Ring& r : rings) {
      const double rho = r.e.Rho(d.x, d.y);
      piece = piece || (rho > 1.2 && rho < r.outer && d.b < r.e.b);
    }
    if (piece) continue;
    codes.push_back(d);
    levels.push_back(codeLevels[i]);
  }
  found.swap(codes);
  codeLevels.swap(levels);
}

// Whether the ring zone of blocked dot `b` holds the centre of another
// dot (kept or blocked) of at least 0.7 of its axes: no piece of a ring.
bool DetectSearch::DotOfItsSizeInZone(const Blocked& b, const DetectNearIndex& blockedNear,
                                      const DetectNearIndex& dotsNear) const {
  bool holds = false;
  auto test = [&](const DetectEllipse& n) {
    if (holds || n.a < 0.7 * b.e.a || n.b < 0.7 * b.e.b) return;
    const double rho = b.e.Rho(n.cx, n.cy);
    holds = rho > 1.2 && rho < ringOuter + 0.5;
  };
  const double reach = (ringOuter + 0.5) * b.e.a;
  blockedNear.Near(b.e.cx, b.e.cy, reach, [&](size_t i) { test(blocked[i].e); });
  dotsNear.Near(b.e.cx, b.e.cy, reach, [&](size_t i) { test(DetectEllipseOf(dots[i])); });
  return holds;
}

// What lies in the ring zone of a code read is a piece of its ring (a
// neighbour of the code's own size there left it unread before): a run
// of its segments fitted as a long ellipse, refused or blocked, whose
// centre lies within the ring's curve, or a lone segment. Such a piece is
// no dot whose ring zone could hold another target, no larger dot whose
// ring a dot beside it could lie on, and no ring of another code set: the
// blocked, refused and steep outlines there are dropped before the dots
// are judged against them.
void DetectSearch::DropPiecesOfReadRings() {
  if (rings.empty()) return;
  DetectNearIndex ringIndex(2 * ringOuter * TypicalSize());
  for (size_t i = 0; i < rings.size(); ++i) ringIndex.Add(rings[i].e.cx, rings[i].e.cy, rings[i].outer * rings[i].e.a, i);
  auto onRing = [&](const DetectEllipse& e) {
    bool on = false;
    ringIndex.Near(e.cx, e.cy, 0, [&](size_t i) {
      const Ring& r = rings[i];
      on = on || (DetectInZone(r.e, e.cx, e.cy, r.outer) && !(r.e.cx == e.cx && r.e.cy == e.cy));
    });
    return on;
  };
  auto dropFrom = [&](auto* list, auto ellipse) {
    list->erase(std::remove_if(list->begin(), list->end(), [&](const auto& item) { return onRing(ellipse(item)); }),
                list->end());
  };
  for (Blocked& b : blocked) b.piece = onRing(b.e);
  dropFrom(&refused, [](const Refused& r) { return r.e; });
  dropFrom(&steep, [](const Ring& r) { return r.e; });
  dropFrom(&unread, [](const Ring& r) { return r.e; });
}

void DetectSearch::JudgeBlocked() {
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
    if (b.piece) continue;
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
    // segment has a third of its dot's) may be a piece of its ring, unless
    // it reaches beyond that ring on its far side, as no segment does (a
    // larger target seen no more steeply than 2 : 1; two dots seen one
    // behind the other are larger too, and ringless).
    bool onLargerRing = false, onPairRing = false;
    auto larger = [&](const DetectEllipse& n) {
      if (n.a * n.b < 1.6 * b.e.a * b.e.b || std::fabs(n.cx - b.e.cx) > 2 * reach + n.a ||
          std::fabs(n.cy - b.e.cy) > 2 * reach + n.a)
        return;
      const double rho = n.Rho(b.e.cx, b.e.cy);
      if (!(rho > 1.2 && rho < ringOuter + 0.5)) return;
      const double d = std::hypot(b.e.cx - n.cx, b.e.cy - n.cy), ux = (b.e.cx - n.cx) / d, uy = (b.e.cy - n.cy) / d;
      const double far = DetectRadiusToward(b.e, ux, uy);
      const double beyond = (n.Rho(b.e.cx + ux * far, b.e.cy + uy * far) - ringOuter) * DetectRadiusToward(n, ux, uy);
      onLargerRing = onLargerRing || n.a > 2 * n.b || beyond <= kDetectBeyondRing;
    };
    blockedNear.Near(b.e.cx, b.e.cy, 2 * reach, [&](size_t i) {
      if (!blocked[i].piece) larger(blocked[i].e);
    });
    dotsNear.Near(b.e.cx, b.e.cy, 2 * reach, [&](size_t i) { larger(DetectEllipseOf(dots[i])); });
    for (const Ring& r : steep) larger(r.e);
    for (const Ring& r : unread) larger(r.e);
    // A refused outline (no clean ellipse) turned from this dot's or far
    // longer than a dot seen at its tilt is two dots run together, one
    // behind the other, not a coded dot of this plane.
    const bool steepDot = b.e.a > 1.15 * b.e.b;
    for (const Refused& r : refused) {
      const double turn = std::fabs(std::remainder(r.e.angle - b.e.angle, kDetectPi));
      const bool pair =
          steepDot && r.e.a > 1.15 * r.e.b && (turn > 0.15 || r.e.a * b.e.b > 1.25 * r.e.b * b.e.a);
      if (!pair) {
        larger(r.e);
        continue;
      }
      const bool before = onLargerRing;
      onLargerRing = false;
      larger(r.e);
      onPairRing = onPairRing || onLargerRing;
      onLargerRing = before;
    }
    onLargerRing = onLargerRing || (onPairRing && !SizeKnownBeyondPieces(aroundA.size()));
    // Codes read and blocked dots of its size whose ring band may cross
    // its ring zone from beyond it: the ink there may be their ring's.
    std::vector<const Blocked*> ringNeighbours;
    std::vector<DetectEllipse> codesBeside;
    auto besideZone = [&](const DetectEllipse& n) {
      return n.a >= 0.7 * b.e.a && n.a <= b.e.a / 0.7 && std::hypot(n.cx - b.e.cx, n.cy - b.e.cy) <= 2 * reach &&
             b.e.Rho(n.cx, n.cy) >= ringOuter + 0.5;
    };
    blockedNear.Near(b.e.cx, b.e.cy, 2 * reach, [&](size_t i) {
      if (&blocked[i] != &b && besideZone(blocked[i].e)) ringNeighbours.push_back(&blocked[i]);
    });
    for (const Ring& r : rings)
      if (besideZone(r.e)) codesBeside.push_back(r.e);
    bool byNeighbours = false, widened = false;
    auto plain = [&] {
      if (!near.empty() && DetectZoneClear(sampler, b.e, st.codeBits, b.sign, b.inside, b.outside, near))
        return byNeighbours = true;
      if (onLargerRing) return false;
      return NoRingAround(b, near, ringNeighbours, codesBeside, aroundA, aroundB, &widened) ||
             NoRingInsideTheBorder(b, near, aroundA, aroundB);
    };
    if (!spent && codedKind && plain()) {
      if (!byNeighbours && (widened || onPairRing)) doubted.push_back(Ring{b.e, ringOuter + 0.5});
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
    // Only a ring that read a word counts as a ring of another code set,
    // and not one whose zone holds dots of its size: its word is theirs.
    if (b.word && !DotOfItsSizeInZone(b, blockedNear, dotsNear)) ++stats.unreadableRings;
    ++blockedUnread;
    if (codedKind) unread.push_back(Ring{b.e, ringOuter + 0.5});
    if (codedKind && leftUnread.size() < kDetectOtherSetRings) leftUnread.push_back(Refused{b.e, b.sign, b.inside, b.outside});
    if (codedKind && b.guess >= st.codeFirst && b.guess <= st.codeLast) guessed.push_back(bi);
  }
}

// Whether a dot whose ring zone the image border cuts holds, in the part
// inside, too wide a clear arc for any code, and is of the size of the
// dots around it.
bool DetectSearch::NoRingInsideTheBorder(const Blocked& b, const std::vector<DetectEllipse>& near,
                                         std::vector<double>& aroundA, std::vector<double>& aroundB) const {
  return !InsideImage(b.e, ringOuter) && InsideImage(b.e, kDetectBorderDotReach) &&
         OfTheSizeAround(b.e, aroundA, aroundB) &&
         DetectClearArcBeyondAnyCode(sampler, b.e, st.codeBits, b.sign, b.inside, b.outside, near);
}

// Whether a dot is of the size of the dots around it (at least three of
// them): a piece of a ring is smaller, two dots seen one behind the other
// are longer.
bool DetectSearch::OfTheSizeAround(const DetectEllipse& e, std::vector<double>& aroundA, std::vector<double>& aroundB) {
  if (aroundA.size() < 3) return false;
  const double typicalA = DetectMedian(aroundA), typicalB = DetectMedian(aroundB);
  return e.a >= 0.8 * typicalA && e.a <= 1.2 * typicalA && e.b >= 0.8 * typicalB && e.b <= 1.25 * typicalB;
}

// Whether what the ring zone of a blocked dot holds beyond its
// neighbours is no ring: a dot whose own outline is clean is a target
// whatever lies around it, unless it may be a coded target's centre whose
// ring did not read (ink shaped as segments along a twentieth of its
// rays or more), or a piece of such a ring. Under blur as wide as the
// gap, seen steeply, the segments merge with whatever lies beside and
// nothing tells the two apart; with fewer than three dots around, the
// size a dot has there is not known. `widened`: told on the rays read
// alone.
bool DetectSearch::NoRingAround(const Blocked& b, const std::vector<DetectEllipse>& near,
                                const std::vector<const Blocked*>& ringNeighbours, std::vector<DetectEllipse> ringsOf,
                                std::vector<double>& aroundA, std::vector<double>& aroundB, bool* widened) const {
  if (heavyBlur || b.e.a > kDetectRingLikeMaxSqueeze * b.e.b || !OfTheSizeAround(b.e, aroundA, aroundB))
    return false;
  const double from = ringInner > 0 ? ringInner : ringFrom, outer = std::max(ringOuter, from + 0.5);
  // Along a ray the gap must stand clear of the blur on both of its
  // edges, or a ring's segments merge into whatever lies beside: rays
  // where it is narrower (seen steeply, those about the minor axis) are
  // not read, and where too many of them would be, nothing is told.
  const double rise = DetectRiseWidth(sampler, b.e, b.sign, b.inside, b.outside);
  if (!std::isfinite(rise)) return false;
  const double minRadius = 2.5 * rise / (from - 1);
  if (minRadius > b.e.b) {
    const double bound = DetectUnreadRaysBound(st.codeBits), a2 = b.e.a * b.e.a, b2 = b.e.b * b.e.b;
    if (minRadius >= b.e.a || minRadius * minRadius - b2 > bound * bound * (a2 - b2)) return false;
  }
  *widened = minRadius > b.e.b;
  if (*widened && !SizeKnownBeyondPieces(aroundA.size())) return false;
  const double share = DetectRingLikeShare(sampler, b.e, from, outer, b.sign, b.inside, b.outside, near, minRadius);
  if (share < kDetectRingLikeShare) return true;
  // Beside a coded target a piece of its ring may cross this dot's ring
  // zone: the ink that starts within the ring band of a code read
  // (`ringsOf`), or of a dot whose ring did not read (a dot lies on it)
  // whose zone holds a ring beyond what this dot's band explains, is
  // that ring's, and this dot is plain when what is left is clear. Were
  // this dot the coded one, its ring would lie all around it, beyond the
  // stretch the neighbour's band crosses; and where neither ring stands
  // beyond the other's band, which one is there cannot be told.
  for (const Blocked* n : ringNeighbours)
    if (DetectRingLikeShare(sampler, n->e, from, outer, n->sign, n->inside, n->outside, {b.e}, 0, {b.e}) >=
        kDetectRingLikeShare)
      ringsOf.push_back(n->e);
  return !ringsOf.empty() && DetectRingLikeShare(sampler, b.e, from, outer, b.sign, b.inside, b.outside, near,
                                                 minRadius, ringsOf) < kDetectRingLikeShare;
}

// Whether the dot scaled by f, grown by a pixel and a half for the blur,
// lies inside the image.
bool DetectSearch::InsideImage(const DetectEllipse& e, double f) const {
  const double c = std::cos(e.angle), sn = std::sin(e.angle);
  const double hx = f * std::hypot(e.a * c, e.b * sn) + 1.5, hy = f * std::hypot(e.a * sn, e.b * c) + 1.5;
  return sampler.Inside(e.cx - hx, e.cy - hy) && sampler.Inside(e.cx + hx, e.cy + hy);
}

} // namespace detect
} // namespace zeph
