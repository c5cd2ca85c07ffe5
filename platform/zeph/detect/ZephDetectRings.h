// The code ring around a dot: its shape measured along rays from the dot's
// centre and its segments read as a code word, with the checks that leave a
// ring unread rather than read as another number.
#pragma once

#include <cstdint>

#include "detect/ZephDetectSampling.h"

namespace zeph {
namespace detect {

enum class DetectRing { Clean, Code, Unreadable };

// The ring's inner and outer edge in the dot ellipse's own frame, in dot
// radii, as functions of the ellipse parameter t: a constant and two
// harmonics each. Under perspective a ring is not the dot's ellipse scaled
// about its centre (its centre and axes move with the tilt), and writers
// differ in the ring's radii, so they are measured along rays from the dot's
// centre; where that fails the writer's proportions stand in.
struct DetectRingShape {
  double in[5] = {0, 0, 0, 0, 0}, out[5] = {0, 0, 0, 0, 0};
  bool measured = false;
  static double Eval(const double* c, double t) { return EvalCS(c, std::cos(t), std::sin(t)); }
  static double EvalCS(const double* c, double ct, double st) {
    return c[0] + c[1] * ct + c[2] * st + c[3] * (ct * ct - st * st) + c[4] * (2 * st * ct);
  }
  double Inner(double t) const { return Eval(in, t); }
};

// Under perspective a large ring's centre lies off the dot's: a ring of more
// than 40 px that does not read is read again around centres up to 2 % of
// its radius away; only a full code counts from those. `guess`, where
// given, gets the word of a small round dot's ring under light blur that
// did not read only because another word fitted its samples nearly as well
// (0 otherwise): read along another outline, the ring may give that word
// clearly.
DetectRing DetectReadLargeRing(const DetectSampler& img, const DetectEllipse& e, int bits, double ringInner, double sign,
                               double inside, double outside, uint32_t* word, DetectRingShape* seen,
                               bool* acrossLike, uint32_t* guess = nullptr);

} // namespace detect
} // namespace zeph
