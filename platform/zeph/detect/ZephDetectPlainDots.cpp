// The last judgements, once every dot is known: the plain dots kept (no
// piece of a coded target's ring, none twice), and codes whose outline is
// unlike their neighbours', and rings whose fit guessed a number, read
// again on their neighbours' shape.
#include "detect/ZephDetectInternal.h"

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

// See DetectSearch::UnreadCodesUnlikeTheirNeighbours. (The rise from 0.55
// to 0.9 of a blurred step is `kDetectShapeRiseSigmas` sigma.)
constexpr double kDetectShapeReach = 10, kDetectShapeMismatch = 1.15, kDetectShapeBlur = 1.8;
constexpr double kDetectShapeRiseSigmas = 1.156;
constexpr size_t kDetectShapeNeighbours = 3;
constexpr double kDetectShapeSmallDotRadius = 4.5, kDetectShapeSmallDotSqueeze = 1.3;
constexpr size_t kDetectShapeSmallDotNeighbours = 2;

// See DetectSearch::PieceBesideRunTogether.
constexpr double kDetectRunNeighbours = 8;

// See DetectSearch::PieceBesideDotNotFound and DetectSearch::LightOfADot.
constexpr double kDetectPieceReach = 8, kDetectPieceDotLength = 0.85, kDetectPieceUnlike = 1.2;
constexpr size_t kDetectPieceDots = 3;
constexpr double kDetectPieceHostFrom = 1.9, kDetectPieceHostTo = 2.9, kDetectPieceHostStep = 0.2;
constexpr double kDetectPieceHostAcross = 1.5;
constexpr int kDetectPieceHostTurns = 32;
constexpr double kDetectDotMiddle = 0.7;

// See DetectSearch::DotRunIntoItsRing and DetectSearch::RingLightAround.
constexpr double kDetectRunIntoUnlike = 1.2, kDetectRunIntoDeviation = 2, kDetectRunIntoLight = 0.15;
constexpr double kDetectRingLightFrom = 2.0, kDetectRingLightTo = 2.8, kDetectRingLightStep = 0.2;
constexpr double kDetectRingLightOwn = 1.3, kDetectRingLightInnerTo = 2.3;
constexpr int kDetectRingLightTurns = 48;
constexpr double kDetectRunIntoInnerLit = 0.03, kDetectRunIntoLongest = 1.4, kDetectRunIntoSide = 0.6;

// See DetectSearch::PieceLitFromOneSide.
constexpr double kDetectAsideLight = 0.12, kDetectAsideSide = 0.8, kDetectAsideDeviation = 2;

// See DetectSearch::PieceShortOfItsSurface.
constexpr double kDetectPieceShort = 0.65;

} // namespace

// A shape as the logarithm of its axis ratio along twice its axis's
// angle: shapes of any turn average and compare as points of a plane.
void DetectSearch::ShapeOf(double a, double b, double ax, double ay, double* sx, double* sy) {
  const double l = std::log(a / b), c2 = ax * ax - ay * ay, s2 = 2 * ax * ay;
  *sx = l * c2;
  *sy = l * s2;
}

// The median shape of the targets of `among` (indexed in `near`) within
// `kDetectShapeReach` of t's semi-major axis and of its size within a
// factor of two, among[skip] aside; how many there are.
size_t DetectSearch::NeighboursShape(const std::vector<DetectedTarget>& among, const DetectNearIndex& near,
                                     const DetectedTarget& t, size_t skip, double* mx, double* my) {
  std::vector<double> xs, ys;
  const double reach = kDetectShapeReach * t.a;
  near.Near(t.x, t.y, reach, [&](size_t j) {
    const DetectedTarget& n = among[j];
    if (j == skip || n.a < 0.5 * t.a || n.a > 2 * t.a || std::hypot(n.x - t.x, n.y - t.y) > reach) return;
    double sx, sy;
    ShapeOf(n.a, n.b, n.axisX, n.axisY, &sx, &sy);
    xs.push_back(sx);
    ys.push_back(sy);
  });
  *mx = DetectMedian(xs);
  *my = DetectMedian(ys);
  return xs.size();
}

bool DetectSearch::SmallRoundDot(double a, double b) {
  return a < kDetectShapeSmallDotRadius && a <= kDetectShapeSmallDotSqueeze * b;
}

// Their shape, on a dot's centre and major axis (the circle's diameter,
// which the tilt keeps).
DetectEllipse DetectSearch::OnTheirShape(const DetectEllipse& e, double mx, double my) {
  DetectEllipse theirs = e;
  theirs.b = e.a / std::exp(std::hypot(mx, my));
  theirs.angle = 0.5 * std::atan2(my, mx);
  return theirs;
}

// The targets kept and the plain dots taken for pieces of coded targets
// kept in no list. A code is judged against the shape of all of them: a
// median those pieces skew reads a code again more often, and one read
// again that does not give the same number is dropped, the safer side
// (among many pieces a code's own outline is no surer than theirs).
std::vector<DetectedTarget> DetectSearch::KeptAndPieces() const {
  std::vector<DetectedTarget> among = found;
  among.insert(among.end(), piecesOfUnlisted.begin(), piecesOfUnlisted.end());
  return among;
}

// Targets near each other on one surface share its tilt. Under blur a
// dot's outline can come out far rounder than it lies, or turned, where
// its ring's light or a neighbour's joined its edge, and its ring read
// on that outline holds runs a segment longer or shorter at each end:
// another number. A code whose outline is squeezed unlike the targets
// around it (the median of their shapes, each as the logarithm of its
// axis ratio along twice its axis's angle; at least
// `kDetectShapeNeighbours` of them within `kDetectShapeReach` of its
// semi-major axis, of its size within a factor of two) by more than
// `kDetectShapeMismatch` in axis ratio is read again on their shape (its
// major axis kept), and stays a code only where that reads the same
// number.
// Judged once every dot is known, on the codes alone, under blur of
// `kDetectShapeBlur` px or more (the sigma the dot's edge rises over):
// sharper outlines are the dot's own, whatever its neighbours look like.
// Not so around a small round dot (below `kDetectShapeSmallDotRadius` px
// semi-major axis, no more squeezed than `kDetectShapeSmallDotSqueeze`,
// as the ring reader tells a small dot): its surround lies in its own
// ring's light, so its edge rises as light blur's does whatever the blur
// (dots of 7.5 px under blur 1.8 px rise over 1.03 to 1.07 px sigma),
// and that light can turn its outline (by 60 degrees, 1.15 : 1 where the
// dot lies at 1.27 : 1; 167 read as 72 along it). There any blur counts,
// and `kDetectShapeSmallDotNeighbours` neighbours suffice: the next dots
// of a grid lie about ten of its shrunken semi-axes away, and a dot near
// the picture's edge has two of them within reach.
void DetectSearch::UnreadCodesUnlikeTheirNeighbours() {
  // The codes lead `found` (the plain dots joined it after them).
  if (codeLevels.empty() || codeLevels.size() > found.size()) return;
  const std::vector<DetectedTarget> among = KeptAndPieces();
  const double cell = kDetectShapeReach * TypicalSize();
  DetectNearIndex near(cell);
  for (size_t i = 0; i < among.size(); ++i) near.Add(among[i].x, among[i].y, 0, i);
  std::vector<char> drop(found.size(), 0);
  for (size_t i = 0; i < codeLevels.size(); ++i) {
    const DetectedTarget& t = found[i];
    const CodeRead& c = codeLevels[i];
    double mx, my;
    const size_t around = NeighboursShape(among, near, t, i, &mx, &my);
    const bool smallRound = SmallRoundDot(t.a, t.b);
    if (around < (smallRound ? kDetectShapeSmallDotNeighbours : kDetectShapeNeighbours)) continue;
    double ox, oy;
    ShapeOf(t.a, t.b, t.axisX, t.axisY, &ox, &oy);
    // Only a rounder or turned outline is suspect: blur never squeezes a
    // dot further, and a coded dot's outline (its edge taken on the
    // inner flank) comes out more squeezed than the plain dots' beside it.
    const double m = std::hypot(mx, my), ux = m > 0 ? mx / m : 1.0, uy = m > 0 ? my / m : 0.0;
    const double along = (mx - ox) * ux + (my - oy) * uy, across = (mx - ox) * uy - (my - oy) * ux;
    const double mismatch = std::exp(std::hypot(std::max(along, 0.0), across));
    if (mismatch <= kDetectShapeMismatch) continue;
    const double sigma = DetectRiseWidth(sampler, c.e, c.sign, c.inside, c.outside) / kDetectShapeRiseSigmas;
    if (!smallRound && !(sigma >= kDetectShapeBlur)) continue;
    const DetectEllipse theirs = OnTheirShape(c.e, mx, my);
    stats.work += kDetectWorkPerCandidate;
    uint32_t word = 0;
    DetectRingShape ringSeen;
    bool acrossLike = false;
    const bool same = DetectReadLargeRing(sampler, theirs, st.codeBits, ringInner, c.sign, c.inside, c.outside,
                                          &word, &ringSeen, &acrossLike) == DetectRing::Code &&
                      !acrossLike && codes::NumberOfRing(st.codeBits, word) == t.number;
    if (!same) drop[i] = 1;
  }
  std::vector<DetectedTarget> kept;
  for (size_t i = 0; i < found.size(); ++i)
    if (!drop[i]) kept.push_back(found[i]);
    else ++stats.unreadableRings;
  found.swap(kept);
}

// The other way round: around a small round dot under light blur its
// ring's light can turn or round its outline, and along that outline
// another word of the table may fit the ring's samples nearly as well as
// the one its fit chose (146 and 50 within 2.8 times on dots of 8.5 px
// at 30 degrees under blur 1.5 px; 182 and 311 within 1.5 times on dots
// of 7 px seen square on), so its ring was left unread. Read again on the
// shape of at least `kDetectShapeSmallDotNeighbours` targets around it (as
// above), it is a code where that reads, on its own, the number its own
// outline's fit chose: the two outlines give the same word. Its ring
// zone, its dot's place included, must hold no target kept, nor a piece
// taken for one of a coded target kept in no list (most likely of its own
// ring, whose word its fit could not tell); the shape it is read on is
// that of the targets kept.
void DetectSearch::ReadGuessesOnNeighbours() {
  if (guessed.empty() || found.empty()) return;
  const std::vector<DetectedTarget> among = KeptAndPieces();
  const double cell = kDetectShapeReach * TypicalSize();
  DetectNearIndex near(cell), keptNear(cell);
  for (size_t i = 0; i < among.size(); ++i) near.Add(among[i].x, among[i].y, 0, i);
  for (size_t i = 0; i < found.size(); ++i) keptNear.Add(found[i].x, found[i].y, 0, i);
  std::vector<DetectedTarget> read;
  for (size_t bi : guessed) {
    if (DetectStopAsked(stop) || stats.work + sampler.Samples() > budget) break;
    const Blocked& b = blocked[bi];
    if (!SmallRoundDot(b.t.a, b.t.b)) continue;
    double mx, my;
    if (NeighboursShape(found, keptNear, b.t, found.size(), &mx, &my) < kDetectShapeSmallDotNeighbours) continue;
    bool clear = true;
    near.Near(b.e.cx, b.e.cy, (ringOuter + 0.5) * b.e.a, [&](size_t j) {
      clear = clear && !DetectInZone(b.e, among[j].x, among[j].y, ringOuter + 0.5);
    });
    if (!clear) continue;
    stats.work += kDetectWorkPerCandidate;
    uint32_t word = 0;
    DetectRingShape ringSeen;
    bool acrossLike = false;
    if (DetectReadLargeRing(sampler, OnTheirShape(b.e, mx, my), st.codeBits, ringInner, b.sign, b.inside,
                            b.outside, &word, &ringSeen, &acrossLike) != DetectRing::Code ||
        acrossLike || codes::NumberOfRing(st.codeBits, word) != b.guess)
      continue;
    DetectedTarget t = b.t;
    t.coded = true;
    t.number = b.guess;
    read.push_back(t);
  }
  if (read.empty()) return;
  // The codes lead `found`.
  const auto firstPlain = std::find_if(found.begin(), found.end(), [](const DetectedTarget& t) { return !t.coded; });
  found.insert(firstPlain, read.begin(), read.end());
}

// Whether plain dot `d` is a segment of the ring of `host`, a dot whose
// ring did not read or a larger plain dot (a coded target whose ring
// zone held too little to tell): under blur or seen steeply a lone
// filled segment parts from its run and its outline is a clean small
// ellipse in the ring zone, as wide across as a squeezed dot, where the
// blurred gap leaves no clear stretch between it and the dot to tell a
// ring's segment by. A dot narrower than the host whose centre lies in
// the host's ring zone is such a segment when it is also smaller than
// the plain dots around (of at least three; under 0.8 of their median
// along either axis, as NoRingAround tells a piece): a plain target
// inside a coded target's ring zone is none. A plain dot seen beside a
// blob of dot and ring run together, or in a dense field, is of its
// neighbours' size (the segments of rings parted under blur of 2 px
// measure 0.55 to 0.8 of it across, the dots 0.85 to 1.2), and so are
// dots around a larger one (the larger dot's size is no measure).
// `around`: the plain dots by place; `look`: the host's, kept.
bool DetectSearch::SegmentOfRing(const DetectEllipse& host, double outer, const DetectedTarget& d,
                                 const DetectNearIndex& around, DotsAround* look) {
  if (!codedKind || d.b >= host.b) return false;
  const double rho = host.Rho(d.x, d.y);
  if (!(rho > 1.2 && rho < outer)) return false;
  if (std::isnan(look->a)) {
    std::vector<double> as, bs;
    const double reach = 4 * (ringOuter * host.a + 2);
    around.Near(host.cx, host.cy, reach, [&](size_t i) {
      const DetectedTarget& n = dots[i];
      if (std::hypot(n.x - host.cx, n.y - host.cy) >= reach || (n.x == host.cx && n.y == host.cy)) return;
      as.push_back(n.a);
      bs.push_back(n.b);
    });
    look->a = as.size() >= 3 ? DetectMedian(as) : 0.0;
    look->b = as.size() >= 3 ? DetectMedian(bs) : 0.0;
  }
  return look->a > 0 && (d.a < 0.8 * look->a || d.b < 0.8 * look->b);
}

// Whether plain dot `d`, its centre near the ring of `host` (a dot
// whose ring did not read, one seen too steeply, or one kept on doubtful
// evidence), is a piece of that ring: nearly as wide across as the host,
// and of neither the host's size and shape nor that of the plain dots
// around it. Seen at 50 degrees and more under blur of 1.5 to 2 px a lone
// segment or a short run beside the dot is an arc along the ring as wide
// across as the squeezed band, 0.8 to 1.4 of the dot's minor axis, and
// shorter than the dot or turned from it, which no narrower-than-the-dot
// test catches; the outline of a blurred dot is smaller than the dot (by
// about the blur, more with the sub-pixel operator), so the pieces lie up
// to 3.4 of its radii out: out to 3.3 they are taken (a plain dot just
// beyond the ring of a small outline lies at 3.3 to 3.5). The sub-pixel
// operator's outline of a small blurred dot is smaller still (0.7 of the
// dot for dots of 8 px under blur 1.5 px), its ring's pieces 3.3 to 3.6
// of its radii out: there they are taken out to 3.5. A dot printed
// whole beside a coded target lies beyond its ring; one of the host's
// size and shape in the zone (two dots touching) is a dot, and so is one
// of its neighbours' size turned as they are. A host seen steeply and
// turned from most of the steep dots around is no coded dot of their
// surface (a run of ring segments, or two dots, fitted as a turned
// ellipse) and holds no pieces here; its own ring's pieces, turned along
// the ring, are no measure of that surface. `around`: the plain dots by
// place.
bool DetectSearch::InRingBandUnlike(const DetectEllipse& host, const DetectedTarget& d,
                                    const DetectNearIndex& around) const {
  const double band = ringOuter + (st.edgeOperator == 2 ? 0.5 : 0.3);
  if (!codedKind || d.b < 0.8 * host.b || !DetectInZone(host, d.x, d.y, band)) return false;
  const double angle = std::atan2(d.axisY, d.axisX);
  const double turn = std::fabs(std::remainder(angle - host.angle, kDetectPi));
  const bool alike = d.a >= 0.8 * host.a && d.a <= 1.25 * host.a && d.b >= 0.8 * host.b && d.b <= 1.25 * host.b &&
                     (host.a <= 1.15 * host.b || turn <= 0.15);
  return !alike && !OfItsNeighboursShape(d, angle, around) && !TurnedFromItsNeighbours(host, around);
}

// Whether `host`, seen more steeply than 1.15 : 1, is turned by more than
// 0.15 rad from most of the plain dots so seen around it (at least three,
// outside its ring zone).
bool DetectSearch::TurnedFromItsNeighbours(const DetectEllipse& host, const DetectNearIndex& around) const {
  if (host.a <= 1.15 * host.b) return false;
  int along = 0, steepAround = 0;
  const double reach = 4 * (ringOuter * host.a + 2);
  around.Near(host.cx, host.cy, reach, [&](size_t i) {
    const DetectedTarget& n = dots[i];
    if (std::hypot(n.x - host.cx, n.y - host.cy) >= reach || n.a <= 1.15 * n.b ||
        DetectInZone(host, n.x, n.y, ringOuter + 0.5))
      return;
    ++steepAround;
    along += std::fabs(std::remainder(std::atan2(n.axisY, n.axisX) - host.angle, kDetectPi)) <= 0.15;
  });
  return steepAround >= 3 && 2 * along <= steepAround;
}

// Whether plain dot `d` (major axis at `angle`) is of the size of the
// plain dots around it (at least three, 0.8 to 1.25 of their median
// axes) and, unless round, turned as most of them are.
bool DetectSearch::OfItsNeighboursShape(const DetectedTarget& d, double angle, const DetectNearIndex& around) const {
  std::vector<double> as, bs;
  int along = 0;
  const double reach = 4 * (ringOuter * d.a + 2);
  around.Near(d.x, d.y, reach, [&](size_t i) {
    const DetectedTarget& n = dots[i];
    if (&n == &d || std::hypot(n.x - d.x, n.y - d.y) >= reach) return;
    as.push_back(n.a);
    bs.push_back(n.b);
    along += std::fabs(std::remainder(std::atan2(n.axisY, n.axisX) - angle, kDetectPi)) <= 0.15;
  });
  if (as.size() < 3) return false;
  const double typicalA = DetectMedian(as), typicalB = DetectMedian(bs);
  return d.a >= 0.8 * typicalA && d.a <= 1.25 * typicalA && d.b >= 0.8 * typicalB && d.b <= 1.25 * typicalB &&
         (d.a <= 1.15 * d.b || 2 * static_cast<size_t>(along) > as.size());
}

// The plain dots around `d` (in `around`), within `times` the reach of its
// ring zone: their major semi-axes in `as`, their shapes (ShapeOf) in `xs`
// and `ys`, and, where asked, their ellipse deviations in `devs`.
void DetectSearch::ShapesAround(const DetectedTarget& d, double times, const DetectNearIndex& around,
                                std::vector<double>* as, std::vector<double>* xs, std::vector<double>* ys,
                                std::vector<double>* devs) const {
  const double reach = times * (ringOuter * d.a + 2);
  around.Near(d.x, d.y, reach, [&](size_t i) {
    const DetectedTarget& n = dots[i];
    if (&n == &d || std::hypot(n.x - d.x, n.y - d.y) >= reach) return;
    double sx, sy;
    ShapeOf(n.a, n.b, n.axisX, n.axisY, &sx, &sy);
    as->push_back(n.a);
    xs->push_back(sx);
    ys->push_back(sy);
    if (devs) devs->push_back(n.deviation);
  });
}

// Whether plain dot `d` is a piece of the ring of a coded target whose dot
// and part of its ring ran into one outline no ellipse fits (under blur or
// seen steeply the squeezed gap fills across the minor axis, or one run
// joins the dot), so that the target itself was refused and left no ring
// zone: its ring's other pieces, parted from it, are small clean ellipses
// about 2.3 dot radii out. Such a host is told by a refused outline
// (`runNear`, of `runTogether`) of the polarity of `d` at least as long as
// a dot of the plain dots around (at least three, within
// `kDetectRunNeighbours` times the ring zone's reach: where many such
// targets stand, their pieces are half the dots nearby and shrink a nearer
// median to their own length; their median axes and shape) and no longer
// than a whole target; its dot lies inside it, so the
// zone drawn on its centre with the neighbours' shape reaches out by the
// ring's outer radius and what the outline reaches beyond a dot. `d` is a
// piece when it lies in that zone, outside the outline, and is not of its
// neighbours' size and turn (a plain dot printed beside the target is).
// `around`: the plain dots by place.
bool DetectSearch::PieceBesideRunTogether(const DetectedTarget& d, const DetectNearIndex& around,
                                          const DetectNearIndex& runNear) const {
  if (!codedKind) return false;
  std::vector<size_t> hosts;
  runNear.Near(d.x, d.y, 0, [&](size_t i) {
    if (runTogether[i].white == d.white && runTogether[i].e.Rho(d.x, d.y) > 1) hosts.push_back(i);
  });
  if (hosts.empty()) return false;
  const double angle = std::atan2(d.axisY, d.axisX);
  if (OfItsNeighboursShape(d, angle, around)) return false;
  std::vector<double> as, xs, ys;
  ShapesAround(d, kDetectRunNeighbours, around, &as, &xs, &ys);
  if (as.size() < 3) return false;
  const double typicalA = DetectMedian(as), mx = DetectMedian(xs), my = DetectMedian(ys);
  // A ring's piece is shorter than a dot (0.55 to 0.8 of it); a dot of a
  // dot's length beside two of its ring's pieces run into one outline is
  // that target's own dot.
  if (d.a >= kDetectPieceDotLength * typicalA) return false;
  for (size_t i : hosts) {
    const DetectEllipse& r = runTogether[i].e;
    if (r.a < 0.8 * typicalA || r.a > (ringOuter + 0.5) * typicalA) continue;
    DetectEllipse host = r;
    host.a = typicalA;
    host = OnTheirShape(host, mx, my);
    if (DetectInZone(host, d.x, d.y, 1.2)) continue;
    // The dot lies somewhere along the outline's reach across the host's
    // major axis; across its minor axis the ring's pieces stand within its
    // outer radius (a neighbour's dot of the next row lies beyond).
    const double turn = r.angle - host.angle;
    const double reachAlong = std::hypot(r.a * std::cos(turn), r.b * std::sin(turn));
    double u, v;
    host.Local(d.x, d.y, &u, &v);
    const double zoneA = (ringOuter + 0.3) * host.a + std::max(0.0, reachAlong - host.a), zoneB = ringOuter * host.b;
    if (DetectLength(u / zoneA, v / zoneB) < 1) return true;
  }
  return false;
}

// Whether the picture shows the light of a dot of the ellipse `dot`: every
// pixel of its middle (`kDetectDotMiddle` of its axes) stands out from the
// local mean as the candidates' pixels did (by half the least contrast),
// on the side of `white`. A ring's band, a dot's radius wide, holds no
// such middle; a dot run into its ring does.
bool DetectSearch::LightOfADot(const DetectEllipse& dot, bool white) const {
  const double ra = kDetectDotMiddle * dot.a, rb = kDetectDotMiddle * dot.b;
  const int x0 = static_cast<int>(std::floor(dot.cx - ra)), x1 = static_cast<int>(std::ceil(dot.cx + ra));
  const int y0 = static_cast<int>(std::floor(dot.cy - ra)), y1 = static_cast<int>(std::ceil(dot.cy + ra));
  if (x0 < 0 || y0 < 0 || x1 >= grey8.cols || y1 >= grey8.rows || mean8.empty()) return false;
  int inside = 0;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      double u, v;
      dot.Local(x, y, &u, &v);
      if (DetectLength(u / ra, v / rb) > 1) continue;
      if (!StandsOutFromLocalMean(x, y, white)) return false;
      ++inside;
    }
  return inside >= 3;
}

// Whether pixel (x, y) of the picture stands out from the local mean as
// the candidates' pixels did: by half the least contrast, on the side of
// `white`.
bool DetectSearch::StandsOutFromLocalMean(int x, int y, bool white) const {
  // The local mean's cells, as many as cover the picture.
  const int cellX = (grey8.cols + mean8.cols - 1) / mean8.cols, cellY = (grey8.rows + mean8.rows - 1) / mean8.rows;
  const double half = std::max(1.0, 0.5 * minContrast);
  const double level = mean8.ptr<uint8_t>(std::min(y / cellY, mean8.rows - 1))[std::min(x / cellX, mean8.cols - 1)];
  const double g = grey8.ptr<uint8_t>(y)[x];
  return white ? g > level + half : g < level - half;
}

// Whether plain dot `d` is a piece of the ring of a coded target the search
// kept in no list at all: under blur or seen steeply its dot, its ring's
// runs and a neighbour's ring can run into one region whose outline is no
// dot's, so that no candidate stood for it, while the ring's runs at the
// ends of its major axis part from it as small clean ellipses about 2.3 dot
// radii out. Such a piece is shorter than the plain dots around it (at
// least three, within `kDetectPieceReach` times the ring zone's reach) and
// unlike their surface: its axis ratio along its axis's angle differs by
// more than `kDetectPieceUnlike` from the median of those among them of a
// dot's length (`kDetectPieceDotLength` of their median at least, at least
// `kDetectPieceDots` of them; the pieces among them are shorter and turned
// along their rings, and a wide reach keeps them a minority). A dot of
// that surface is squeezed and turned as they are; a piece is an arc along
// its ring, or a run rounder than they are. It is a piece when the picture
// shows the light of a dot of their size (the median length of those of a
// dot's length) and shape where `d` would lie in that dot's ring band
// (`kDetectPieceHostFrom` to `kDetectPieceHostTo` of their radii out),
// towards the ends of its major axis (within `kDetectPieceHostAcross` of
// their minor semi-axes across it): across the minor axis the squeezed gap
// lets the ring's pieces run into the dot, and the next row's dots lie
// there, a coded neighbour's light within reach. A plain dot printed
// beside a coded target lies beyond its ring. `surface`: that of the plain
// dots around `d` (SurfaceOfTheDotsAround).
bool DetectSearch::PieceBesideDotNotFound(const DetectedTarget& d, const SurfaceAround& surface) const {
  if (d.a >= surface.allA) return false;
  const double mx = surface.mx, my = surface.my;
  double ox, oy;
  ShapeOf(d.a, d.b, d.axisX, d.axisY, &ox, &oy);
  if (std::exp(std::hypot(ox - mx, oy - my)) <= kDetectPieceUnlike) return false;
  DetectEllipse theirs;
  theirs.cx = d.x;
  theirs.cy = d.y;
  theirs.a = surface.a;
  theirs = OnTheirShape(theirs, mx, my);
  const double ca = std::cos(theirs.angle), sa = std::sin(theirs.angle);
  for (double r = kDetectPieceHostFrom; r <= kDetectPieceHostTo + 1e-9; r += kDetectPieceHostStep)
    for (int k = 0; k < kDetectPieceHostTurns; ++k) {
      const double phi = 2 * kDetectPi * k / kDetectPieceHostTurns;
      if (std::fabs(r * std::sin(phi)) > kDetectPieceHostAcross) continue;
      const double u = r * theirs.a * std::cos(phi), v = r * theirs.b * std::sin(phi);
      DetectEllipse dot = theirs;
      dot.cx = d.x + u * ca - v * sa;
      dot.cy = d.y + u * sa + v * ca;
      if (LightOfADot(dot, d.white)) return true;
    }
  return false;
}

// The surface the plain dots around `d` (in `around`, within
// `kDetectPieceReach` times its ring zone's reach, at least three) lie on:
// the median of their major semi-axes and of their ellipse deviations, and
// the median major semi-axis and shape (ShapeOf) of those of a dot's
// length among them (`kDetectPieceDotLength` of that median at least, at
// least `kDetectPieceDots` of them: the pieces among them are shorter and
// turned along their rings, and a wide reach keeps them a minority); and
// whether most of those share that shape (within `kDetectShapeMismatch` in
// axis ratio), as the dots of one surface do and dots printed in many
// shapes side by side do not.
bool DetectSearch::SurfaceOfTheDotsAround(const DetectedTarget& d, const DetectNearIndex& around,
                                          SurfaceAround* surface) const {
  std::vector<double> as, xs, ys, devs;
  ShapesAround(d, kDetectPieceReach, around, &as, &xs, &ys, &devs);
  if (as.size() < 3) return false;
  surface->allA = DetectMedian(as);
  std::vector<double> dotsX, dotsY, dotsA;
  for (size_t i = 0; i < as.size(); ++i)
    if (as[i] >= kDetectPieceDotLength * surface->allA) {
      dotsA.push_back(as[i]);
      dotsX.push_back(xs[i]);
      dotsY.push_back(ys[i]);
    }
  if (dotsX.size() < kDetectPieceDots) return false;
  surface->a = DetectMedian(dotsA);
  surface->mx = DetectMedian(dotsX);
  surface->my = DetectMedian(dotsY);
  size_t alike = 0;
  for (size_t i = 0; i < dotsX.size(); ++i)
    alike += std::exp(std::hypot(dotsX[i] - surface->mx, dotsY[i] - surface->my)) <= kDetectShapeMismatch;
  surface->one = 2 * alike > dotsX.size();
  surface->deviation = DetectMedian(devs);
  return true;
}

// How much of the band a coded target's ring would fill around plain dot
// `d` shows light: the share of the places from `kDetectRingLightFrom` to
// `kDetectRingLightTo` radii out of a dot of the surface's size and shape
// on d's centre (`kDetectRingLightTurns` a turn, every
// `kDetectRingLightStep` radii) whose pixel stands out from the local mean
// as the candidates' pixels did (by half the least contrast, on the side of
// d's colour), of those beyond `kDetectRingLightOwn` of d's own outline
// (the part of the band the outline took in) and inside the picture; and
// the same share of its inner part (out to `kDetectRingLightInnerTo`
// radii) and of the rest; and how far its light lies to one side (the
// length of the mean of the lit places' directions around the band, 0 for
// light spread evenly, 1 for light in one direction). A plain dot's band
// is dark but for the blurred tails of its neighbours (at most 0.08 lit
// for 99 of 100 dots on steep views blurred by up to 2.8 px, though under
// blur of 1.8 px and more 16 in 1,000 pass 0.15: the share alone tells no
// piece), and those tails light its outer part more than its inner; a
// coded target's segments fill up to half of it, from its inner edge out.
DetectSearch::BandLight DetectSearch::RingLightAround(const DetectedTarget& d, const SurfaceAround& surface) const {
  BandLight light;
  if (mean8.empty()) return light;
  DetectEllipse band;
  band.cx = d.x;
  band.cy = d.y;
  band.a = surface.a;
  band = OnTheirShape(band, surface.mx, surface.my);
  const DetectEllipse own = DetectEllipseOf(d);
  const double c = band.Cos(), s = band.Sin();
  int looked[2] = {0, 0}, lit[2] = {0, 0};
  double sideX = 0, sideY = 0;
  for (double r = kDetectRingLightFrom; r <= kDetectRingLightTo + 1e-9; r += kDetectRingLightStep)
    for (int k = 0; k < kDetectRingLightTurns; ++k) {
      const double phi = 2 * kDetectPi * k / kDetectRingLightTurns;
      const double u = r * band.a * std::cos(phi), v = r * band.b * std::sin(phi);
      const double x = band.cx + u * c - v * s, y = band.cy + u * s + v * c;
      const int ix = static_cast<int>(std::lround(x)), iy = static_cast<int>(std::lround(y));
      if (ix < 0 || iy < 0 || ix >= grey8.cols || iy >= grey8.rows || own.Rho(x, y) < kDetectRingLightOwn) continue;
      const int part = r < kDetectRingLightInnerTo ? 0 : 1;
      ++looked[part];
      if (!StandsOutFromLocalMean(ix, iy, d.white)) continue;
      ++lit[part];
      sideX += std::cos(phi);
      sideY += std::sin(phi);
    }
  auto share = [](int n, int of) { return of ? static_cast<double>(n) / of : 0.0; };
  light.all = share(lit[0] + lit[1], looked[0] + looked[1]);
  light.inner = share(lit[0], looked[0]);
  light.outer = share(lit[1], looked[1]);
  light.side = lit[0] + lit[1] ? std::hypot(sideX, sideY) / (lit[0] + lit[1]) : 0.0;
  return light;
}

// Whether plain dot `d` is a coded target's dot run into (part of) its own
// ring and fitted as one ellipse with it: seen steeply under blur the
// squeezed gap across the dot's minor axis fills, and the outline takes in
// the ring's light on one side; its centre then lies 1 to 3 px off the
// dot's, towards that light, and the point it would make is wrong. Such an
// outline is no dot of the surface the plain dots around it lie on
// (`surface`, most of them of one shape): a dot of that surface is
// squeezed and turned as they are (blur only rounds the smallest a
// little), while dot and ring together come out rounder or turned, by more
// than `kDetectRunIntoUnlike` in axis ratio (as
// UnreadCodesUnlikeTheirNeighbours measures it). And the picture shows
// what it took in: a dot's edge and a ring's arc are no one ellipse, so
// its outline lies further off its ellipse than `kDetectRunIntoDeviation`
// times the median deviation of the dots around; or, where dot and arc
// blurred into one clean ellipse, the rest of its ring stands around it,
// more than `kDetectRunIntoLight` of its band lit (RingLightAround). A
// plain dot as unlike its neighbours (seen at a picture's corner, or among
// pieces that skew their median) is a clean ellipse as they are with a
// dark band around it. Where the outline came out of their shape after
// all (blur rounds its neighbours as much; on any surface), what it took
// in still shows: it is longer than they are (by the segment it took in
// along its major axis, up to `kDetectRunIntoLongest` times their length:
// a dot of another size printed among them is longer still), and the
// rest of its ring lights the band from its inner edge, its inner part
// more than `kDetectRunIntoInnerLit` more lit than the rest, as a plain
// dot's neighbours' tails do not, and all around it (RingLightAround:
// less than `kDetectRunIntoSide` to one side). A dot touching a plain dot,
// or a coded target printed beside it, lights its band's inner part too,
// on one side. The dot cannot be told from the ring there: it is no
// target, and counts as a candidate refused.
bool DetectSearch::DotRunIntoItsRing(const DetectedTarget& d, const SurfaceAround& surface,
                                     const BandLight& light) const {
  if (light.all > kDetectRunIntoLight && d.a >= surface.a && d.a <= kDetectRunIntoLongest * surface.a &&
      light.inner > light.outer + kDetectRunIntoInnerLit && light.side < kDetectRunIntoSide)
    return true;
  if (!surface.one) return false;
  const double mx = surface.mx, my = surface.my;
  double ox, oy;
  ShapeOf(d.a, d.b, d.axisX, d.axisY, &ox, &oy);
  const double m = std::hypot(mx, my), ux = m > 0 ? mx / m : 1.0, uy = m > 0 ? my / m : 0.0;
  const double along = (mx - ox) * ux + (my - oy) * uy, across = (mx - ox) * uy - (my - oy) * ux;
  if (!(std::exp(std::hypot(std::max(along, 0.0), across)) > kDetectRunIntoUnlike)) return false;
  return d.deviation > kDetectRunIntoDeviation * surface.deviation || light.all > kDetectRunIntoLight;
}

// Whether plain dot `d` is a piece of a ring whose target the search kept
// in no list and whose piece is shaped as the dots around it are (a run
// along the ring's end, squeezed and turned as the ring is there): it is
// far shorter than the dots of its surface (under `kDetectPieceShort` of
// their median length; a ring's pieces measure 0.52 to 0.6 of it, the
// plain dots of one size 0.85 and more), and the band a ring would fill
// around it shows the light of that ring and its dot (RingLightAround), as
// a plain dot's dark band does not. `surface`: that of the plain dots
// around `d` (SurfaceOfTheDotsAround).
bool DetectSearch::PieceShortOfItsSurface(const DetectedTarget& d, const SurfaceAround& surface,
                                          const BandLight& light) const {
  return d.a < kDetectPieceShort * surface.a && light.all > kDetectRunIntoLight;
}

// Whether plain dot `d` is a piece of a ring, beside the dot and the rest
// of that ring: the band a ring would fill around it (RingLightAround) is
// more than `kDetectAsideLight` lit, that light lies to one side (by more
// than `kDetectAsideSide`), and its outline lies further off its ellipse
// than `kDetectAsideDeviation` times the median deviation of the dots
// around (`surface`): an arc of a ring is no ellipse. A plain dot whose
// neighbours' tails light its band from one side (at a picture's edge,
// or beside a coded target) is as clean an ellipse as they are (at most
// 1.5 times their deviation on the steep sweeps). Most such pieces are
// the sub-pixel operator's under blur of 1.5 to 2 px: its outlines of
// whole dots lie about a hundredth of a pixel off their ellipses, its
// arcs' three to eight times as far, within the deviation limit. Such
// a piece counts as a candidate refused, not among the pieces the codes
// around are judged with (KeptAndPieces): a median they skewed had a code
// read right dropped.
bool DetectSearch::PieceLitFromOneSide(const DetectedTarget& d, const SurfaceAround& surface,
                                       const BandLight& light) const {
  return d.deviation > kDetectAsideDeviation * surface.deviation && light.all > kDetectAsideLight &&
         light.side > kDetectAsideSide;
}

void DetectSearch::KeepPlainDots() {
  // Plain dots (their ring zone is empty): never a piece of a coded
  // target's ring, never twice.
  const double cell = 2 * std::max(ringOuter, 1.0) * TypicalSize();
  DetectNearIndex unreadNear(cell), steepNear(cell), foundNear(cell), doubtedNear(cell);
  for (size_t i = 0; i < doubted.size(); ++i)
    doubtedNear.Add(doubted[i].e.cx, doubted[i].e.cy, doubted[i].outer * doubted[i].e.a, i);
  for (size_t i = 0; i < unread.size(); ++i) unreadNear.Add(unread[i].e.cx, unread[i].e.cy, unread[i].outer * unread[i].e.a, i);
  for (size_t i = 0; i < steep.size(); ++i) steepNear.Add(steep[i].e.cx, steep[i].e.cy, steep[i].outer * steep[i].e.a, i);
  for (size_t i = 0; i < found.size(); ++i) foundNear.Add(found[i].x, found[i].y, 0.5 * found[i].b, i);
  // The rings of the refused dots set aside, read once a dot lies in
  // their zone (as JudgeRefused would have, within its budget).
  DetectNearIndex asideNear(cell);
  // The outlines refused as no ellipse, each reaching as far as the ring
  // zone PieceBesideRunTogether draws around it; those far longer than a
  // whole target of the dots' size are none (and would widen every look).
  DetectNearIndex runNear(cell);
  const double longestRun = 2 * (ringOuter + 0.5) * TypicalSize();
  for (size_t i = 0; i < runTogether.size(); ++i)
    if (runTogether[i].e.a <= longestRun)
      runNear.Add(runTogether[i].e.cx, runTogether[i].e.cy, (ringOuter + 1.6) * runTogether[i].e.a, i);
  std::vector<bool> asideRead(setAside.size(), false);
  for (size_t i = 0; i < setAside.size(); ++i)
    asideNear.Add(setAside[i].e.cx, setAside[i].e.cy, (ringOuter + 0.5) * setAside[i].e.a, i);
  std::vector<DotsAround> unreadAround, dotsAround(dots.size());
  // The plain dots as hosts of a ring zone, and by their centres for the
  // size of those around a host (one index each: a query runs inside the
  // other's).
  DetectNearIndex hostsNear(cell), aroundNear(cell);
  for (size_t i = 0; i < dots.size(); ++i) {
    hostsNear.Add(dots[i].x, dots[i].y, (ringOuter + 0.5) * dots[i].a, i);
    aroundNear.Add(dots[i].x, dots[i].y, 0, i);
  }
  for (const DetectedTarget& d : dots) {
    asideNear.Near(d.x, d.y, 0, [&](size_t i) {
      const Refused& r = setAside[i];
      if (asideRead[i] || !DetectInZone(r.e, d.x, d.y, ringOuter + 0.5) || RefusedSpent()) return;
      asideRead[i] = true;
      if (!RefusedRingReads(r)) return;
      unreadNear.Add(r.e.cx, r.e.cy, (ringOuter + 0.5) * r.e.a, unread.size());
      unread.push_back(Ring{r.e, ringOuter + 0.5});
    });
    bool taken = false;
    for (const Ring& r : rings) taken = taken || DetectInZone(r.e, d.x, d.y, r.outer);
    // Seen steeply (an axis ratio above 2), a ring's pieces are as wide
    // across as its dot: there only a dot touching it is a neighbour (any
    // other would have had the dot in its own ring zone).
    auto piece = [&](const Ring& r, bool steepHost) {
      if (!DetectInZone(r.e, d.x, d.y, r.outer) || DetectInZone(r.e, d.x, d.y, 1.2)) return false;
      if (d.b < 0.7 * r.e.b || InRingBandUnlike(r.e, d, aroundNear)) return true;
      return steepHost && DetectInZone(r.e, d.x, d.y, ringOuter + 0.1) && !DetectOutlinesTouch(r.e, DetectEllipseOf(d));
    };
    unreadNear.Near(d.x, d.y, 0, [&](size_t i) {
      if (unreadAround.size() < unread.size()) unreadAround.resize(unread.size());
      taken = taken || piece(unread[i], unread[i].e.a > 2 * unread[i].e.b) ||
              SegmentOfRing(unread[i].e, unread[i].outer, d, aroundNear, &unreadAround[i]);
    });
    steepNear.Near(d.x, d.y, 0, [&](size_t i) { taken = taken || piece(steep[i], true); });
    doubtedNear.Near(d.x, d.y, 0, [&](size_t i) { taken = taken || piece(doubted[i], false); });
    foundNear.Near(d.x, d.y, 0, [&](size_t i) { taken = taken || DetectWithinRadius(found[i], d.x, d.y, 0.5 * found[i].b); });
    hostsNear.Near(d.x, d.y, 0, [&](size_t i) {
      taken = taken ||
              (&dots[i] != &d && SegmentOfRing(DetectEllipseOf(dots[i]), ringOuter + 0.5, d, aroundNear, &dotsAround[i]));
    });
    if (taken) continue;
    if (PieceBesideRunTogether(d, aroundNear, runNear)) {
      piecesOfUnlisted.push_back(d);
      continue;
    }
    SurfaceAround surface;
    if (codedKind && SurfaceOfTheDotsAround(d, aroundNear, &surface)) {
      if (PieceBesideDotNotFound(d, surface)) {
        piecesOfUnlisted.push_back(d);
        continue;
      }
      // The band a ring would fill, read once for the three rules that ask.
      const BandLight light = RingLightAround(d, surface);
      if (PieceShortOfItsSurface(d, surface, light)) {
        piecesOfUnlisted.push_back(d);
        continue;
      }
      if (DotRunIntoItsRing(d, surface, light) || PieceLitFromOneSide(d, surface, light)) {
        ++stats.rejected;
        continue;
      }
    }
    foundNear.Add(d.x, d.y, 0.5 * d.b, found.size());
    found.push_back(d);
  }
}

} // namespace detect
} // namespace zeph
