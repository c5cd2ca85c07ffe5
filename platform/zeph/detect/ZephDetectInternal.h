// What the search's files share: a candidate, the indexes by place, the
// limits' tally, and one image's search (DetectSearch), whose steps the
// entry (ZephDetect.cpp) takes in turn.
#pragma once

#include <opencv2/core.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "detect/ZephCodeTables.h"
#include "detect/ZephDetect.h"
#include "detect/ZephDetectRings.h"
#include "detect/ZephDetectSampling.h"
#include "store/ZephCLocale.h"

namespace zeph {
namespace detect {

// The distance from the ellipse's centre to its outline along the unit
// direction (ux, uy).
inline double DetectRadiusToward(const DetectEllipse& e, double ux, double uy) {
  const double c = std::cos(e.angle), s = std::sin(e.angle);
  const double u = c * ux + s * uy, v = -s * ux + c * uy;
  return 1.0 / std::hypot(u / e.a, v / e.b);
}

// Whether the gap between the outlines along the line of the centres is
// below 1.5 px.
inline bool DetectOutlinesTouch(const DetectEllipse& e, const DetectEllipse& n) {
  const double d = std::hypot(n.cx - e.cx, n.cy - e.cy);
  if (d <= 0) return true;
  const double ux = (n.cx - e.cx) / d, uy = (n.cy - e.cy) / d;
  return d - DetectRadiusToward(e, ux, uy) - DetectRadiusToward(n, -ux, -uy) < 1.5;
}

// Whether (x, y) lies closer than r to the target's centre (the distance
// only for the few that are near).
inline bool DetectWithinRadius(const DetectedTarget& t, double x, double y, double r) {
  if (std::fabs(t.x - x) >= r || std::fabs(t.y - y) >= r) return false;
  return std::hypot(t.x - x, t.y - y) < r;
}

inline DetectEllipse DetectEllipseOf(const DetectedTarget& t) {
  DetectEllipse e;
  e.cx = t.x;
  e.cy = t.y;
  e.a = t.a;
  e.b = t.b;
  e.angle = std::atan2(t.axisY, t.axisX);
  return e;
}

// Whether the search was asked to stop: a pass over the whole picture looks
// between blocks of its work, so a release never waits for a whole pass.
inline bool DetectStopAsked(const std::atomic<bool>* stop) { return stop && stop->load(std::memory_order_relaxed); }

struct DetectCandidate {
  DetectEllipse e;
  double area = 0; // of the contour: the larger are looked at first
  bool white = true;
  // A region the pass kept whole though it may be a dot joined to an arc of
  // its ring (see DetectSearch::LookInside): its outline and the first
  // threshold's distance from the local mean. Empty for the rest.
  std::vector<cv::Point> outline;
  int half = 0;
};

// What a candidate costs beyond its samples (its fits), in samples.
constexpr long long kDetectWorkPerCandidate = 8000;

// How many rings left unread WriteNotes reads again with the other code
// sets, at most, to name the set the targets carry.
constexpr size_t kDetectOtherSetRings = 24;

enum class DetectLimit { Contrast, MinDiameter, MaxDiameter, Deviation, AxisRatio, Count };

// The limits that rejected candidates, each with the values it rejected:
// the one that rejected most of the candidates that look like targets
// (most of all candidates when none does) is named with their median, so
// that the note points at the limit that cost the targets.
class DetectRejections {
public:
  // True when `value` passes `limit` (a minimum for the contrast and the
  // minimum diameter, a maximum for the others). `targetLike`: the
  // candidate looks like a target (DetectLooksLikeTarget).
  bool Pass(DetectLimit which, double value, double limit, bool targetLike) {
    const bool minimum = which == DetectLimit::Contrast || which == DetectLimit::MinDiameter;
    if (minimum ? value >= limit : value <= limit) return true;
    Count(&entries_[static_cast<size_t>(which)], value, limit);
    if (targetLike) Count(&likeEntries_[static_cast<size_t>(which)], value, limit);
    return false;
  }

  // "ellipse deviation: median 0.25 px against the limit 0.1 px (12
  // candidates)"; empty when no limit rejected any.
  std::string Worst() const {
    static const char* const names[] = {"contrast", "minimum diameter", "maximum diameter", "ellipse deviation",
                                        "axis ratio"};
    static const char* const units[] = {" grey levels", " px", " px", " px", ""};
    bool anyLike = false;
    for (const Entry& e : likeEntries_) anyLike = anyLike || e.count > 0;
    const std::array<Entry, static_cast<size_t>(DetectLimit::Count)>& entries = anyLike ? likeEntries_ : entries_;
    size_t worst = 0;
    for (size_t k = 1; k < entries.size(); ++k)
      if (entries[k].count > entries[worst].count) worst = k;
    const Entry& e = entries[worst];
    if (e.count == 0) return std::string();
    std::vector<double> v = e.values;
    const ZephCLocale dot; // the note's numbers with a dot also in a host with a decimal comma
    char text[160];
    std::snprintf(text, sizeof text, "%s: median %.3g%s against the limit %.3g%s (%d candidates)", names[worst],
                  DetectMedian(v), units[worst], e.limit, units[worst], e.count);
    return text;
  }

private:
  struct Entry {
    std::vector<double> values;
    double limit = 0;
    int count = 0;
  };
  static void Count(Entry* e, double value, double limit) {
    e->limit = limit;
    if (e->values.size() < 4096) e->values.push_back(value);
    ++e->count;
  }
  std::array<Entry, static_cast<size_t>(DetectLimit::Count)> entries_, likeEntries_;
};

// Ellipses (dots and their ring zones) by their centres on a grid of
// square cells, so that those near a point are found without looking at
// every one: judging each dot against its neighbours then costs what the
// dots near it do, and a photograph of many thousand targets is judged in
// time that grows with their number.
class DetectNearIndex {
public:
  // `cell`: pixels, about the reach of a typical question.
  explicit DetectNearIndex(double cell) : cell_(std::max(cell, 8.0)) {}

  // Item `index` centred at (x, y), reaching up to `extent` pixels from it.
  void Add(double x, double y, double extent, size_t index) {
    cells_[Key(Cell(x), Cell(y))].push_back(index);
    extent_ = std::max(extent_, extent);
  }

  // Calls f(index) for every item whose reach may come within `reach` of
  // (x, y) (and a few beyond), in the order they were added.
  template <class F>
  void Near(double x, double y, double reach, F f) const {
    const double r = reach + extent_;
    const long long x0 = Cell(x - r), x1 = Cell(x + r), y0 = Cell(y - r), y1 = Cell(y + r);
    scratch_.clear();
    for (long long cy = y0; cy <= y1; ++cy)
      for (long long cx = x0; cx <= x1; ++cx) {
        const auto it = cells_.find(Key(cx, cy));
        if (it != cells_.end()) scratch_.insert(scratch_.end(), it->second.begin(), it->second.end());
      }
    std::sort(scratch_.begin(), scratch_.end());
    for (size_t i : scratch_) f(i);
  }

private:
  long long Cell(double v) const { return static_cast<long long>(std::floor(v / cell_)); }
  static long long Key(long long cx, long long cy) { return cx * 4194304LL + cy; }
  double cell_;
  double extent_ = 0;
  std::unordered_map<long long, std::vector<size_t>> cells_;
  mutable std::vector<size_t> scratch_;
};

// ZephDetectCandidates.cpp: from the picture to its candidates.

// The image's noise: the standard deviation of its pixels' noise, from the
// median difference of horizontal neighbours on every fourth row (edges are
// too few to move the median). 0 when stopped.
double DetectNoiseSigma(const cv::Mat& grey8, const std::atomic<bool>* stop);

// The pixels inside the closed contour `c` (255, else 0) in a picture of
// its bounding box `box`: OpenCV's polygon fill, which draws a filled
// contour, without a list of contours made for it.
cv::Mat DetectFilledRegion(const std::vector<cv::Point>& c, const cv::Rect& box);

// The parts of `region` (the pixels inside an outline, in its bounding box
// `box` of the 8-bit image) that lie beyond half way from the local mean to
// the region's peak; none where the peak stands less than four times the
// first threshold `half` beyond the mean (only the shape can part it
// there). The region keeps only those pixels unless nothing parts.
std::vector<std::vector<cv::Point>> DetectPartsAtHalfPeak(const cv::Mat& grey8, const cv::Mat& cellMean, bool white,
                                                          int half, const cv::Rect& box, cv::Mat* region,
                                                          DetectStats* stats);

// The ellipse of a contour's moments: a filled ellipse of semi-axes a, b
// has second moments a^2/4 and b^2/4, and the contour runs through pixel
// centres, half a pixel inside. Its moments must hold some area.
DetectEllipse DetectMomentEllipse(const cv::Moments& mo);

// How well the contour `c` fills the ellipse `e` of its moments `mo`:
// crosses, letters and lines fill far less than a dot's 1.
double DetectOutlineFill(const std::vector<cv::Point>& c, const cv::Moments& mo, const DetectEllipse& e);

// `keepWhole`: each region of a dot's size or more that fills its ellipse
// and its convex hull well enough to be kept whole keeps its outline (for
// DetectSearch::LookInside).
void DetectCandidates(const cv::Mat& grey8, const cv::Mat& cellMean, bool white, double contrast, double noise,
                      double minD, double maxD, bool keepWhole, const std::atomic<bool>* stop,
                      std::vector<DetectCandidate>* out, DetectStats* stats);

// The grey image the search samples (smoothed first when the settings say
// so) and its 8-bit copy the candidates come from; the reason when the
// image's layout is not taken, null otherwise.
const char* DetectGreyImages(const DetectImage& image, const DetectSettings& st, cv::Mat* grey, cv::Mat* grey8);

// The local mean of the 8-bit image on a grid of cells; empty when stopped.
cv::Mat DetectLocalMean(const cv::Mat& grey8, const DetectImage& image, double maxD, const std::atomic<bool>* stop);

// One image's search once its candidates are known: each candidate's
// verdict, then the codes, the dots whose ring zone held something and the
// plain dots sorted out, and the notes on what it left.
struct DetectSearch {
  struct Ring { DetectEllipse e; double outer; };
  // A dot whose ring zone was not clear, judged once every dot is known.
  // `word`: its ring read a word of no number. `guess`: the number its
  // ring's fit chose but could not tell from a rival's (DetectReadLargeRing).
  struct Blocked {
    DetectedTarget t;
    DetectEllipse e;
    double sign, inside, outside;
    bool word = false;
    int guess = 0;
    // It lies in the ring zone of a code read (DropPiecesOfReadRings): still
    // counted among the dots around another, never judged itself.
    bool piece = false;
  };
  // A code as read: its dot and the ring that gave the word.
  // `acrossLike`: its ink may be two neighbours across it (see DetectReadRing).
  struct CodeRead { DetectEllipse e; double sign, inside, outside; DetectRingShape ring; bool acrossLike; };

  const DetectSampler& sampler;
  const cv::Mat& grey8; // the 8-bit image and local mean of the candidates (LookInside)
  const cv::Mat& mean8;
  const DetectSettings& st;
  const DetectSettings& edgeSt; // the settings of the edge (a noisy image's operator)
  const std::atomic<bool>* stop;
  DetectStats& stats;
  double minContrast, minD, maxD;
  long long budget;
  bool heavyBlur;
  bool codedKind = false;
  // The ring zone of the searched kind, in dot radii.
  double ringFrom = 0, ringOuter = 0;
  double ringInner = 0;
  std::vector<Ring> rings; // coded targets found: their rings hold no other target
  // Dots whose ring did not read: a smaller dot on their ring is a piece of
  // it (a neighbour's dot as large as theirs stays).
  std::vector<Ring> unread;
  // Dots seen more steeply than the axis ratio allows: their ring's pieces
  // are as wide across as they are.
  std::vector<Ring> steep;
  // Blocked dots kept as plain dots on the evidence of the rays read alone,
  // or with a refused outline beside them taken for two dots: their zone's
  // far narrower dots stay pieces, as they were of a zone left unread.
  std::vector<Ring> doubted;
  // Outlines refused as no dot's ellipse (none fitted, or the limits
  // refused it), as their moments give them: under blur or seen steeply a
  // coded target's dot and part of its ring run into one of them, and its
  // ring's other pieces stand beside it as small clean ellipses
  // (PieceBesideRunTogether).
  struct RunTogether { DetectEllipse e; bool white; };
  std::vector<RunTogether> runTogether;
  // Dots refused near the limits, whose ring may still read (JudgeRefused).
  struct Refused { DetectEllipse e; double sign, inside, outside; };
  std::vector<Refused> refused;
  // Refused dots whose ring JudgeRefused left unread: only a dot in their
  // ring zone asks about it (KeepPlainDots).
  std::vector<Refused> setAside;
  // Blocked dots whose ring did not read (the first kDetectOtherSetRings),
  // for the note on the code set the targets carry (WriteNotes).
  std::vector<Refused> leftUnread;
  int blockedUnread = 0; // all of them
  std::vector<DetectedTarget> dots;
  std::vector<Blocked> blocked;
  // The blocked dots left unread whose ring's fit guessed a number.
  std::vector<size_t> guessed;
  std::vector<DetectedTarget> found;
  // The plain dots taken for pieces of coded targets kept in no list
  // (PieceBesideRunTogether, PieceBesideDotNotFound), for the codes'
  // judgements on their neighbours (KeptAndPieces).
  std::vector<DetectedTarget> piecesOfUnlisted;
  // The ellipse and levels of each code in `found`, in its order, until the
  // plain dots join it.
  std::vector<CodeRead> codeLevels;
  DetectRejections rejections;
  int fitted = 0;
  // The rings of the codes read so far, by place (ExamineCandidates).
  DetectNearIndex ringsNear{64.0};

  DetectSearch(const DetectSampler& sampler_, const cv::Mat& grey8_, const cv::Mat& mean8_, const DetectSettings& st_,
               const DetectSettings& edgeSt_, const std::atomic<bool>* stop_, DetectStats& stats_, double minContrast_,
               double minD_, double maxD_, long long budget_, bool heavyBlur_)
      : sampler(sampler_), grey8(grey8_), mean8(mean8_), st(st_), edgeSt(edgeSt_), stop(stop_), stats(stats_),
        minContrast(minContrast_), minD(minD_), maxD(maxD_), budget(budget_), heavyBlur(heavyBlur_) {
    codedKind = codes::IsKnownKind(st.codeBits);
    if (codedKind) codes::RingRadii(st.codeBits, &ringFrom, &ringOuter);
    ringInner =
        std::isfinite(st.ringInnerRatio) && st.ringInnerRatio > 1.2 && st.ringInnerRatio < 8 ? st.ringInnerRatio : 0.0;
  }

  // ZephDetectJudge.cpp: each candidate's verdict, then the judgements once
  // every candidate is known.
  void ExamineCandidates(const std::vector<DetectCandidate>& cands);
  void Examine(const DetectCandidate& c, bool inner);
  void LookInside(const DetectCandidate& c);
  bool PieceOfReadRing(const DetectCandidate& c) const;
  class DetectRefusedReach;
  bool OnReadRing(const DetectEllipse& e) const;
  void JudgeRefused();
  bool RefusedRingReads(const Refused& r);
  bool AlikeOnRing(const CodeRead& c, const DetectEllipse& n) const;
  static bool ReachesBeyondRing(const CodeRead& c, const DetectEllipse& n);
  void SettleCodesOnNeighbours();
  void DropCodesOnRings();
  bool DotOfItsSizeInZone(const Blocked& b, const DetectNearIndex& blockedNear, const DetectNearIndex& dotsNear) const;
  void DropPiecesOfReadRings();
  void JudgeBlocked();
  bool NoRingInsideTheBorder(const Blocked& b, const std::vector<DetectEllipse>& near, std::vector<double>& aroundA,
                             std::vector<double>& aroundB) const;
  static bool OfTheSizeAround(const DetectEllipse& e, std::vector<double>& aroundA, std::vector<double>& aroundB);
  bool NoRingAround(const Blocked& b, const std::vector<DetectEllipse>& near,
                    const std::vector<const Blocked*>& ringNeighbours, std::vector<DetectEllipse> ringsOf,
                    std::vector<double>& aroundA, std::vector<double>& aroundB, bool* widened) const;
  bool InsideImage(const DetectEllipse& e, double f) const;

  // Whether JudgeRefused may spend no more.
  bool RefusedSpent() const { return stats.stopped || stats.unexamined > 0 || stats.work + sampler.Samples() > budget; }

  // Whether the size a dot has among `around` dots is known even where one
  // coded target's ring has parted into pieces among them (n segments give
  // n / 2 at most): more than twice that many keep them from the median.
  // Asked of dots judged plain on the narrower evidence.
  bool SizeKnownBeyondPieces(size_t around) const { return around > static_cast<size_t>(st.codeBits); }

  // The size of the plain dots around a dot, once KeepPlainDots asks
  // (their median semi-axes; 0 with fewer than three, NaN before).
  struct DotsAround { double a = std::nan(""), b = 0; };

  // ZephDetectPlainDots.cpp: once every dot is known, the plain dots kept and
  // the codes read again on their neighbours' shape.
  static void ShapeOf(double a, double b, double ax, double ay, double* sx, double* sy);
  size_t NeighboursShape(const std::vector<DetectedTarget>& among, const DetectNearIndex& near, const DetectedTarget& t,
                         size_t skip, double* mx, double* my);
  std::vector<DetectedTarget> KeptAndPieces() const;
  static bool SmallRoundDot(double a, double b);
  static DetectEllipse OnTheirShape(const DetectEllipse& e, double mx, double my);
  void UnreadCodesUnlikeTheirNeighbours();
  void ReadGuessesOnNeighbours();
  bool SegmentOfRing(const DetectEllipse& host, double outer, const DetectedTarget& d, const DetectNearIndex& around,
                     DotsAround* look);
  bool InRingBandUnlike(const DetectEllipse& host, const DetectedTarget& d, const DetectNearIndex& around) const;
  bool TurnedFromItsNeighbours(const DetectEllipse& host, const DetectNearIndex& around) const;
  bool OfItsNeighboursShape(const DetectedTarget& d, double angle, const DetectNearIndex& around) const;
  void ShapesAround(const DetectedTarget& d, double times, const DetectNearIndex& around, std::vector<double>* as,
                    std::vector<double>* xs, std::vector<double>* ys, std::vector<double>* devs = nullptr) const;
  bool PieceBesideRunTogether(const DetectedTarget& d, const DetectNearIndex& around,
                              const DetectNearIndex& runNear) const;
  bool LightOfADot(const DetectEllipse& dot, bool white) const;
  bool StandsOutFromLocalMean(int x, int y, bool white) const;
  // The surface of the plain dots around a dot (SurfaceOfTheDotsAround).
  struct SurfaceAround {
    double allA = 0, a = 0, mx = 0, my = 0, deviation = 0;
    bool one = false;
  };
  bool SurfaceOfTheDotsAround(const DetectedTarget& d, const DetectNearIndex& around, SurfaceAround* surface) const;
  bool PieceBesideDotNotFound(const DetectedTarget& d, const SurfaceAround& surface) const;
  // Shares of a ring's band lit (the whole band, its inner part, the
  // rest), and how far that light lies to one side.
  struct BandLight {
    double all = 0, inner = 0, outer = 0, side = 0;
  };
  BandLight RingLightAround(const DetectedTarget& d, const SurfaceAround& surface) const;
  // `light`: RingLightAround(d, surface).
  bool PieceShortOfItsSurface(const DetectedTarget& d, const SurfaceAround& surface, const BandLight& light) const;
  bool DotRunIntoItsRing(const DetectedTarget& d, const SurfaceAround& surface, const BandLight& light) const;
  bool PieceLitFromOneSide(const DetectedTarget& d, const SurfaceAround& surface, const BandLight& light) const;
  void KeepPlainDots();

  // ZephDetect.cpp: the size of the indexes' cells, and the notes on what the
  // search left.
  double TypicalSize() const;
  void WriteNotes(size_t candidates);
  bool BlurReachesTheGaps() const;
  void OtherCodeSetReads(int* bits, int* read);
};

} // namespace detect
} // namespace zeph
