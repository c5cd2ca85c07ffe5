// The ring read's own shortcuts against what they stand for, to the bit:
// the order statistics its levels take, the phases' scores taken side by
// side, and the stretched angles kept per thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "detect/ZephDetectRingsInternal.h"

namespace zeph {
namespace detect {
namespace {

// A ring's samples: two levels by segment, a ripple, and a pseudo-random
// part quantised to `step` (0: not quantised), as bilinear samples of an
// 8-bit image of flat ink and flat paper give many equal values.
std::vector<double> RingsTestSamples(int m, uint32_t seed, double step) {
  std::vector<double> v(static_cast<size_t>(m));
  for (int j = 0; j < m; ++j) {
    seed = seed * 1664525u + 1013904223u;
    const double noise = (seed >> 8) / 16777216.0 - 0.5;
    double x = (((0x2b5u >> ((j / 16) % 14)) & 1u) ? 80.0 : -60.0) + 9.0 * std::sin(0.3 * j) + 20.0 * noise;
    if (step > 0) x = std::round(x / step) * step;
    v[static_cast<size_t>(j)] = x;
  }
  return v;
}

TEST(DetectRingsShortcuts, OrderStatisticIsTheValueNthElementLeaves) {
  struct Case {
    const char* name;
    std::vector<double> v;
  };
  std::vector<Case> cases = {
      {"ring of 14 segments", RingsTestSamples(224, 1, 0)},
      {"ring of 12, quantised to whole levels", RingsTestSamples(192, 2, 1.0)},
      {"ring of 20, quantised coarsely (long runs of ties)", RingsTestSamples(320, 3, 40.0)},
      {"no more than the sorted tail", RingsTestSamples(16, 4, 0)},
      {"one past it", RingsTestSamples(17, 5, 0)},
      {"all equal", std::vector<double>(100, 3.5)},
      {"one value", {2.0}},
  };
  std::vector<double> rising(200), falling(200);
  for (int i = 0; i < 200; ++i) rising[static_cast<size_t>(i)] = falling[static_cast<size_t>(199 - i)] = 0.25 * i;
  cases.push_back({"rising", rising});
  cases.push_back({"falling", falling});
  for (const Case& c : cases) {
    const std::vector<double> before = c.v;
    std::vector<double> scratch(3 * (c.v.size() + 4));
    for (size_t k = 0; k < c.v.size(); ++k) {
      std::vector<double> sorted = c.v;
      std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(k), sorted.end());
      const double got = DetectOrderStatistic(c.v.data(), c.v.size(), k, scratch.data());
      ASSERT_EQ(std::memcmp(&got, &sorted[k], sizeof got), 0) << c.name << ", position " << k;
    }
    EXPECT_EQ(c.v, before) << c.name << ": the values must stay as they are";
  }
}

TEST(DetectRingsShortcuts, PhasesSideBySideScoreAsEachAlone) {
  for (int bits : {12, 14, 20})
    for (double level : {0.0, 7.25, -13.0}) {
      const std::vector<double> v = RingsTestSamples(bits * kDetectPhaseLanes, static_cast<uint32_t>(bits), 0);
      double scores[kDetectPhaseLanes];
      DetectPhaseScores16(v, bits, level, scores);
      std::vector<double> seg(static_cast<size_t>(bits));
      for (int phase = 0; phase < kDetectPhaseLanes; ++phase) {
        const double alone = DetectPhaseScore(v, bits, kDetectPhaseLanes, phase, level, &seg);
        EXPECT_EQ(std::memcmp(&alone, &scores[phase], sizeof alone), 0)
            << bits << " bits, level " << level << ", phase " << phase << ": " << alone << " against " << scores[phase];
      }
    }
}

TEST(DetectRingsShortcuts, StretchedTurnsGiveTheRingsEdgesAsTheAngleDoes) {
  const double in[5] = {2.1, 0.03, -0.02, 0.11, -0.07}, out[5] = {3.2, -0.04, 0.05, -0.09, 0.13};
  // The stretches kept and one that is not, asked twice (kept ones come
  // from the thread's store the second time).
  for (int ask = 0; ask < 2; ++ask)
    for (int m : {192, 224})
      for (double k : {1.0, 1.1, 1.2, 1.3, 1.4, 1.37}) {
        const std::vector<DetectRingTurn>& plain = DetectRingTurns(m);
        const std::vector<DetectStretchedTurn>& turns = DetectStretchedTurns(m, k);
        ASSERT_EQ(turns.size(), plain.size());
        for (size_t j = 0; j < turns.size(); ++j) {
          double ct, st;
          const double turn = DetectRingAngle(plain[j].ct, plain[j].st, k, &ct, &st);
          for (const double* c : {in, out}) {
            const double alone = DetectRingShape::EvalCS(c, ct, st), kept = DetectEvalStretched(c, turns[j]);
            ASSERT_EQ(std::memcmp(&alone, &kept, sizeof alone), 0) << "m " << m << ", stretch " << k << ", sample " << j;
          }
          ASSERT_EQ(std::memcmp(&turn, &turns[j].turn, sizeof turn), 0) << "m " << m << ", stretch " << k;
        }
      }
}

} // namespace
} // namespace detect
} // namespace zeph
