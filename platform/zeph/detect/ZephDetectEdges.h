// A dot's edge measured along rays from its centre and the ellipse fitted
// to it: the outline of a candidate refined to sub-pixel precision, the
// centre of narrow dots, how far an edge strays from its ellipse and how
// wide it rises under blur.
#pragma once

#include <vector>

#include "detect/ZephDetect.h"
#include "detect/ZephDetectSampling.h"

namespace zeph {
namespace detect {

struct DetectFit {
  DetectEllipse e;       // the outline
  double cx = 0, cy = 0; // the dot's centre: the outline's, or the inner flank's (below)
  double deviation = 0;
  bool ok = false;
};

// The rise of a dot's edge (the upper half, across the outline) past which
// blur is heavy: a Gaussian of about 2 px.
constexpr double kDetectHeavyRise = 2.1;

// How wide the upper half of a dot's edge rises (from 0.55 to 0.9 of the
// contrast; the lower half may hold a ring's light), across the outline,
// the median of eight rays; NaN where it is not seen on most of them.
double DetectRiseWidth(const DetectSampler& img, const DetectEllipse& e, double sign, double inside, double outside);

// The edge of a candidate along the search rays and the ellipse through it,
// twice (the second time along the rays of the first ellipse).
DetectFit DetectRefine(const DetectSampler& img, DetectEllipse e, double sign, const DetectSettings& st,
                       double* inside, double* outside, const std::vector<DetectEllipse>& touching = {},
                       bool heavyBlur = false);

// DetectRefine of candidates the search refines again later, in the same
// order, on the same sampler with the same settings, with no touching
// neighbours and no heavy blur: each result is kept for the thread's next
// DetectRefine of that candidate, which then reads nothing again (the
// samples it would have read still count).
DetectFit DetectRefineAhead(const DetectSampler& img, const DetectEllipse& e, double sign, const DetectSettings& st,
                            double* inside, double* outside);

// The centre of a kept dot's outline `fit`: for a narrow dot the centre of
// its inner flank (unless that strays from the outline), else the outline's.
// Heavy blur already put the whole edge on the inner flank.
void DetectNarrowCentre(const DetectSampler& img, double sign, const DetectSettings& st,
                        const std::vector<DetectEllipse>& touching, bool heavyBlur, DetectFit* fit);

// The deviation of a dot's own edge from its outline `fit`. Blur pulls the
// edge of a curved outline inward by about half its sigma squared times
// the curvature: on a dot seen steeply the sharp ends of its ellipse move
// in most, and the edge is no ellipse by 0.05 to 0.12 px RMS at blur 1.6
// px. On a coded dot besides, the ring's light reaches over the gap
// (squeezed along the minor axis) onto the outer flank where its segments
// are filled and pulls the edge operator's points inward there by 0.1 to
// 0.3 px (dots of 12 to 16 px at 65 to 68 degrees lie 0.10 to 0.16 px RMS
// off their ellipses), while three quarters of the contrast up the flank
// the edge is the dot's alone (unless that edge's ellipse strays from the
// outline). Where the outline fails the limit (by up to three times), the
// smallest deviation of the outline and of that inner flank, each also with
// the blur's pull (sigma from the edge's rise) taken off, counts: a rough
// outline, a letter or a blob stays as rough. Heavy blur already put the
// whole edge on the inner flank.
double DetectOwnDeviation(const DetectSampler& img, double sign, const DetectSettings& st,
                          const std::vector<DetectEllipse>& touching, bool heavyBlur, const DetectFit& fit);

} // namespace detect
} // namespace zeph
