// The search's entry: an image's candidates, then its search's steps in
// turn and the notes on what it left; the settings of a template's row.
#include "detect/ZephDetect.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "detect/ZephCodeTables.h"
#include "detect/ZephDetectEdges.h"
#include "detect/ZephDetectInternal.h"
#include "detect/ZephDetectRings.h"
#include "detect/ZephDetectSampling.h"
#include "store/ZephCLocale.h"

namespace zeph {
namespace detect {

namespace {

// Whether the picture is blurred heavily (the upper half of its dots'
// edges rising over more than kDetectHeavyRise): a property of the
// picture, judged on the first 24 of the largest candidates whose edge
// fits an ellipse of fair contrast.
bool DetectHeavyBlur(const DetectSampler& img, const std::vector<DetectCandidate>& cands, const DetectSettings& st,
                     const std::atomic<bool>* stop,
                     double minContrast) {
  std::vector<double> widths;
  for (size_t i = 0; i < cands.size() && i < 200 && widths.size() < 24 && !DetectStopAsked(stop); ++i) {
    const DetectCandidate& c = cands[i];
    const double sign = c.white ? 1.0 : -1.0;
    double inside = 0, outside = 0;
    // The search refines these candidates again, alike unless the blur
    // is heavy: it takes what was measured here.
    const DetectFit fit = DetectRefineAhead(img, c.e, sign, st, &inside, &outside);
    if (!fit.ok || fit.deviation > st.maxDeviation || std::fabs(inside - outside) < std::max(minContrast, 10.0) ||
        fit.e.a > st.maxAxisRatio * fit.e.b)
      continue;
    const double w = DetectRiseWidth(img, fit.e, sign, inside, outside);
    if (std::isfinite(w)) widths.push_back(w);
  }
  return widths.size() >= 8 && DetectMedian(widths) > kDetectHeavyRise;
}

// A candidate's cost is bounded (rays, samples per ray, ring rays), and
// every candidate is examined: the search costs what its candidates do, so
// a photograph may hold as many targets as stand apart in it. A ceiling of
// samples per pixel of the image (and a floor for small images) stops only
// pictures of far more candidates than that: a photograph of 12 megapixels
// holding 5,000 targets of 11 px spends an eighth of it; dark specks at
// contrast 0, 3 px dots examined along 256 rays or 100,000 dots packed
// 11 px apart reach it.
constexpr long long kDetectWorkPerPixel = 64;
constexpr long long kDetectWorkFloor = 32000000;

// The code sets of a kind of ring, as the template names them.
const char* DetectCodeSetNames(int bits) {
  return bits == 12 ? "\"147\"" : bits == 20 ? "\"10000\" or \"2600\"" : "\"516\"";
}

} // namespace

// The median semi-major axis of the plain dots (or of the blocked ones),
// for the cells of the neighbour indexes.
double DetectSearch::TypicalSize() const {
  std::vector<double> sizes;
  for (const DetectedTarget& d : dots) sizes.push_back(d.a);
  if (sizes.empty())
    for (const Blocked& b : blocked) sizes.push_back(b.e.a);
  return sizes.empty() ? 8.0 : DetectMedian(sizes);
}

// What the search spent, and why little was kept.
void DetectSearch::WriteNotes(size_t candidates) {
  stats.work += sampler.Samples();
  if (stats.unexamined > 0)
    stats.note = "the search's budget ran out: " + std::to_string(stats.unexamined) + " of " +
                 std::to_string(candidates) + " candidates not examined (the smallest)";
  // An image that keeps too few targets to be of use (fewer than ten),
  // and few of the candidates whose edge was found, says which limit
  // rejected most of them, and by how much. One that keeps enough says
  // nothing: its rejects are the noise a right limit is there to reject.
  const int kept = static_cast<int>(found.size());
  if (!stats.stopped && kept < 10 && (kept == 0 || kept * 4 < fitted)) {
    const std::string why = rejections.Worst();
    if (!why.empty()) {
      if (!stats.note.empty()) stats.note += "; ";
      stats.note += std::to_string(kept) + " of " + std::to_string(fitted) + " candidates kept, most rejected by the " + why;
    }
  }
  // Code rings that are no word of the code set, more of them than codes
  // read, or few codes and many rings left unread: which it is, blur run
  // into the rings' gaps or another code set (named where it reads
  // them), before the guess.
  const auto codes = std::count_if(found.begin(), found.end(), [](const DetectedTarget& t) { return t.coded; });
  if (stats.stopped) return;
  const bool manyUnread = stats.unreadableRings >= 4 && stats.unreadableRings > codes;
  // Rings that blur ran into their dots mostly read no word at all: many
  // of them left unread, more than the codes read, where the blur reaches
  // their gaps, are told too.
  const bool blurredUnread = !manyUnread && blockedUnread >= 4 && blockedUnread > codes && leftUnread.size() >= 4 &&
                             (heavyBlur || BlurReachesTheGaps());
  int otherBits = 0, otherRead = 0;
  if ((manyUnread || blurredUnread || codes < 4) && leftUnread.size() >= 4) OtherCodeSetReads(&otherBits, &otherRead);
  if (!manyUnread && !blurredUnread && otherBits == 0) return;
  const int unreadRings = std::max(stats.unreadableRings, otherBits || blurredUnread ? blockedUnread : 0);
  if (!stats.note.empty()) stats.note += "; ";
  stats.note += std::to_string(unreadRings) + " code rings are no code of the template's code set (" +
                std::to_string(st.codeBits) + " ring segments), " + std::to_string(codes) + " codes read: ";
  if (otherBits)
    stats.note += std::to_string(otherRead) + " of " + std::to_string(leftUnread.size()) + " read again as codes of " +
                  std::to_string(otherBits) + " ring segments (the code set " + DetectCodeSetNames(otherBits) +
                  "): the targets carry that code set";
  else if (heavyBlur || BlurReachesTheGaps()) {
    const ZephCLocale dot;
    char rise[32];
    std::snprintf(rise, sizeof rise, "%.1f", kDetectHeavyRise);
    stats.note += std::string("the blur reaches the gap between dot and ring (") +
                  (heavyBlur ? std::string("the dots' edges rise over more than ") + rise + " px"
                             : std::string("across the dots' minor axis")) +
                  ") and runs the rings into their dots, and no other code set reads them: a sharper picture "
                  "reads them";
  }
  else
    stats.note += "the targets may carry another code set";
}

// Whether on most of the rings left unread the blur reaches across the
// gap between dot and ring along the minor axis: as NoRingAround asks,
// the gap must stand clear of the blur on both its edges (2.5 times the
// rise of the dot's edge), or the segments run into the dot.
bool DetectSearch::BlurReachesTheGaps() const {
  const double from = ringInner > 0 ? ringInner : ringFrom;
  int blurred = 0;
  for (const Refused& r : leftUnread) {
    const double rise = DetectRiseWidth(sampler, r.e, r.sign, r.inside, r.outside);
    blurred += std::isfinite(rise) && 2.5 * rise > (from - 1) * r.e.b;
  }
  return leftUnread.size() >= 4 && 2 * blurred > static_cast<int>(leftUnread.size());
}

// Which other kind of ring, if any, reads the rings left unread: the
// kind that reads at least four of them and half, as codes of its table
// (`bits` 0 when none does), and how many it read.
void DetectSearch::OtherCodeSetReads(int* bits, int* read) {
  for (int other : {12, 14, 20}) {
    if (other == st.codeBits) continue;
    int n = 0;
    for (const Refused& r : leftUnread) {
      if (stats.work + sampler.Samples() > budget) return;
      stats.work += kDetectWorkPerCandidate;
      uint32_t word = 0;
      DetectRingShape ringSeen;
      bool acrossLike = false;
      n += DetectReadLargeRing(sampler, r.e, other, 0, r.sign, r.inside, r.outside, &word, &ringSeen, &acrossLike) ==
               DetectRing::Code &&
           !acrossLike && codes::NumberOfRing(other, word) > 0;
    }
    if (n >= 4 && 2 * n >= static_cast<int>(leftUnread.size()) && n > *read) {
      *bits = other;
      *read = n;
    }
  }
}

DetectSettings ZephDetectSettingsFromRow(const std::vector<double>& row) {
  DetectSettings s;
  auto has = [&](size_t c) { return c < row.size() && row[c] != kDetectUndefined && std::isfinite(row[c]); };
  auto integer = [&](size_t c) { return static_cast<int>(std::clamp(row[c], -1e9, 1e9)); };
  if (has(8)) {
    const int code = integer(8);
    s.codeBits = code == 0 ? 12 : code == 1 ? 14 : (code == 2 || code == 3) ? 20 : 14;
  }
  if (has(9)) {
    const int colour = integer(9);
    s.whiteTargets = colour == 1 || colour == 2;
    s.blackTargets = !(colour == 1);
  }
  if (has(10)) s.codeFirst = integer(10);
  if (has(11)) s.codeLast = integer(11);
  if (has(13)) s.allowTinyTargets = row[13] != 0;
  if (has(16)) s.filterNoisy = row[16] != 0;
  if (has(17)) s.contrast = std::clamp(row[17], 0.0, 255.0);
  if (has(18)) s.minDiameter = std::max(0.0, row[18]);
  if (has(19) && row[19] > 0) s.maxDiameter = row[19];
  if (has(20)) s.edgeOperator = std::clamp(integer(20), 0, 2);
  if (has(21)) {
    const int r = std::clamp(integer(21), 0, 3);
    s.rays = 8 << r;
  }
  if (has(22) && row[22] > 0) s.maxDeviation = row[22];
  if (has(23) && row[23] >= 1) s.maxAxisRatio = row[23];
  // Both lengths in the same unit: their ratio is what the image shows.
  if (has(12) && has(14) && row[12] > 0 && row[14] > 0) {
    const double ratio = row[12] / row[14];
    if (ratio > 1.2 && ratio < 8) s.ringInnerRatio = ratio;
  }
  return s;
}

std::vector<DetectedTarget> ZephDetectTargets(const DetectImage& image, const DetectSettings& st, DetectStats* statsOut,
                                              std::string* error, const std::atomic<bool>* stop) {
  DetectStats stats;
  std::vector<DetectedTarget> found;
  auto fail = [&](const char* why) {
    if (error) *error = why;
    if (statsOut) *statsOut = stats;
    return found;
  };
  cv::Mat grey, grey8;
  if (const char* why = DetectGreyImages(image, st, &grey, &grey8)) return fail(why);

  // Limits as large as the image at most, whatever the settings say.
  const double extent = 2.0 * std::max(image.width, image.height);
  const double minSetting = std::isfinite(st.minDiameter) ? std::clamp(st.minDiameter, 0.0, extent) : 0.0;
  const double minD = st.allowTinyTargets ? std::max(2.0, 0.5 * minSetting) : minSetting;
  const double maxD = std::isfinite(st.maxDiameter) ? std::clamp(st.maxDiameter, minD, extent) : extent;
  const cv::Mat mean8 = DetectLocalMean(grey8, image, maxD, stop);

  std::vector<DetectCandidate> cands;
  // Only a search for coded targets looks inside a refused region again.
  const bool keepWhole = codes::IsKnownKind(st.codeBits);
  const double minContrast = std::isfinite(st.contrast) ? std::clamp(st.contrast, 0.0, 255.0) : 0.0;
  const double noise = DetectNoiseSigma(grey8, stop);
  // Each pass over the picture ends at a stop; what it leaves is not looked at.
  if (st.whiteTargets && !DetectStopAsked(stop))
    DetectCandidates(grey8, mean8, true, minContrast, noise, minD, maxD, keepWhole, stop, &cands, &stats);
  if (st.blackTargets && !DetectStopAsked(stop))
    DetectCandidates(grey8, mean8, false, minContrast, noise, minD, maxD, keepWhole, stop, &cands, &stats);
  if (DetectStopAsked(stop)) {
    stats.stopped = true;
    if (statsOut) *statsOut = stats;
    return found;
  }

  const DetectSampler sampler(grey);
  // The larger candidates first: when the budget runs out, specks of noise
  // are what is left.
  std::stable_sort(cands.begin(), cands.end(),
                   [](const DetectCandidate& a, const DetectCandidate& b) { return a.area > b.area; });
  // More rays cost more per candidate: the budget grows with them (by
  // three quarters at 64 rays), so a template's rays examine as many
  // candidates as the default's.
  const double raysFactor = 1.0 + std::clamp(st.rays - 16, 0, 48) / 64.0;
  const long long budget =
      stats.work + static_cast<long long>(raysFactor * (kDetectWorkPerPixel * static_cast<double>(image.width) *
                                                            image.height + kDetectWorkFloor));
  // On a noisy image that was not smoothed, the gradient of the raw
  // profile follows the noise: the edge is taken on the smoothed profile.
  DetectSettings edgeSt = st;
  if (!st.filterNoisy && noise >= 4 && st.edgeOperator == 0) edgeSt.edgeOperator = 1;
  const bool heavyBlur = DetectHeavyBlur(sampler, cands, edgeSt, stop, minContrast);
  DetectSearch search(sampler, grey8, mean8, st, edgeSt, stop, stats, minContrast, minD, maxD, budget, heavyBlur);
  search.ExamineCandidates(cands);
  // A stop ends the search at once: the judgements of many thousand dots
  // against their neighbours are left too.
  if (!stats.stopped) {
    search.JudgeRefused();
    search.SettleCodesOnNeighbours();
    search.DropCodesOnRings();
    search.DropPiecesOfReadRings();
    search.JudgeBlocked();
  }
  if (!stats.stopped) {
    search.KeepPlainDots();
    search.UnreadCodesUnlikeTheirNeighbours();
    search.ReadGuessesOnNeighbours();
  }
  search.WriteNotes(cands.size());
  if (statsOut) *statsOut = stats;
  return std::move(search.found);
}

std::string ZephDetectOtherColourNote(const DetectImage& image, const DetectSettings& settings, size_t kept,
                                      const std::atomic<bool>* stop) {
  if (kept >= 4 || settings.whiteTargets == settings.blackTargets || (stop && stop->load())) return std::string();
  DetectSettings other = settings;
  other.whiteTargets = !settings.whiteTargets;
  other.blackTargets = !settings.blackTargets;
  const std::vector<DetectedTarget> found = ZephDetectTargets(image, other, nullptr, nullptr, stop);
  if (found.size() < 2 * kept + 4) return std::string();
  const auto coded = std::count_if(found.begin(), found.end(), [](const DetectedTarget& t) { return t.coded; });
  const char* mine = settings.whiteTargets ? "white" : "black";
  const char* theirs = settings.whiteTargets ? "black" : "white";
  return std::string("the targets look ") + theirs + ": a search for " + theirs + " targets finds " +
         std::to_string(found.size()) + " (" + std::to_string(coded) + " coded), this one for " + mine +
         " targets kept " + std::to_string(kept) + "; the template's target colour (" + mine +
         ") is the wrong one";
}

} // namespace detect
} // namespace zeph
