// The ring read's own shortcuts against what they stand for, to the bit:
// the order statistics its levels take (alone and in pairs), the phases'
// scores taken side by side, the ring edges' normal matrix, the stretched
// angles kept per thread, the ring's points taken in lanes and read in
// pairs, fours and eights, the stretch choice's points and the ring's
// samples read in lanes, the ring's measure walked in lanes, the dot's
// rise kept for its reads, and the ring's and the half-level outline's
// rays walked a block at a time.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "detect/ZephDetectEdges.h"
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

// A noisy 8-bit image: every pixel the top byte of the next pseudo-random
// number from *seed, which is left where the image ends.
cv::Mat RingsTestNoisyImage(int rows, int cols, uint32_t* seed) {
  cv::Mat image(rows, cols, CV_8U);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      *seed = *seed * 1664525u + 1013904223u;
      image.at<uint8_t>(y, x) = static_cast<uint8_t>(*seed >> 24);
    }
  return image;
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

// Two positions at once, their first rounds shared, at every pair of
// positions as far from the ends as each other (the levels' tenths among
// them) and with the high one past the low one's pivot, split in lanes
// and one value at a time: each the value nth_element leaves there.
TEST(DetectRingsShortcuts, OrderStatisticsInPairsAreEachAlone) {
  struct Case {
    const char* name;
    std::vector<double> v;
  };
  std::vector<double> rising(200);
  for (int i = 0; i < 200; ++i) rising[static_cast<size_t>(i)] = 0.25 * i;
  const std::vector<Case> cases = {
      {"ring of 14 segments", RingsTestSamples(224, 1, 0)},
      {"ring of 12, quantised to whole levels", RingsTestSamples(192, 2, 1.0)},
      {"ring of 20, quantised coarsely (long runs of ties)", RingsTestSamples(320, 3, 40.0)},
      {"below the sampled pivot's least", RingsTestSamples(63, 4, 0)},
      {"rising", rising},
      {"all equal", std::vector<double>(100, -3.5)},
  };
  for (const Case& c : cases) {
    const size_t n = c.v.size();
    std::vector<double> sorted = c.v;
    std::sort(sorted.begin(), sorted.end());
    std::vector<double> scratch(4 * (n + 4));
    for (bool lanes : {true, false})
      for (size_t k = 0; k < n; ++k) {
        const size_t pairs[2][2] = {{std::min(k, n - 1 - k), std::max(k, n - 1 - k)}, {k / 3, k}};
        for (const auto& p : pairs) {
          double low, high;
          DetectOrderStatisticPair(c.v.data(), n, p[0], p[1], &low, &high, scratch.data(), lanes);
          ASSERT_EQ(std::memcmp(&low, &sorted[p[0]], sizeof low), 0)
              << c.name << ", positions " << p[0] << " and " << p[1] << (lanes ? "" : ", one by one");
          ASSERT_EQ(std::memcmp(&high, &sorted[p[1]], sizeof high), 0)
              << c.name << ", positions " << p[0] << " and " << p[1] << (lanes ? "" : ", one by one");
        }
      }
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

// The ring edges' normal matrix, half of it taken and mirrored, against
// every entry's own sum of products in the rays' order: on all rays, on
// every third, and on rays left after outliers went (uneven gaps).
TEST(DetectRingsShortcuts, HarmonicsNormalMirroredIsEveryEntrysOwnSum) {
  const std::vector<DetectRingTurn>& turns = DetectRingTurns(84);
  std::vector<std::vector<int>> rays(3);
  uint32_t seed = 5;
  for (int j = 0; j < 84; ++j) {
    seed = seed * 1664525u + 1013904223u;
    rays[0].push_back(j);
    if (j % 3 == 0) rays[1].push_back(j);
    if ((seed >> 28) > 4) rays[2].push_back(j);
  }
  for (const std::vector<int>& t : rays) {
    double n[25];
    DetectHarmonicsNormal(turns, t, n);
    double own[25] = {};
    for (int k : t) {
      const DetectRingTurn& u = turns[static_cast<size_t>(k)];
      const double row[5] = {1, u.ct, u.st, u.c2t, u.s2t};
      for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j) own[5 * i + j] += row[i] * row[j];
    }
    ASSERT_EQ(std::memcmp(n, own, sizeof n), 0) << t.size() << " rays";
  }
}

// The ring's middle and its samples' rays at every stretched turn, four
// turns in lanes, against the scalar arithmetic of one: on an ellipse
// turned and squeezed, for rings of 12 and 14 segments and every stretch
// tried and one that is not (its turns laid out anew between the others'
// kept ones), each asked twice, and a ring whose sample count leaves a
// remainder of four.
TEST(DetectRingsShortcuts, RingPointsInLanesLieWhereEachAloneLies) {
  DetectRingShape shape;
  const double in[5] = {2.1, 0.03, -0.02, 0.11, -0.07}, out[5] = {3.2, -0.04, 0.05, -0.09, 0.13};
  std::copy(in, in + 5, shape.in);
  std::copy(out, out + 5, shape.out);
  DetectEllipse e;
  e.cx = 1234.56;
  e.cy = 789.01;
  e.a = 13.7;
  e.b = 6.2;
  e.angle = 0.83;
  for (int ask = 0; ask < 2; ++ask)
    for (int m : {192, 224, 30})
      for (double k : {1.0, 1.37, 1.1, 1.2, 1.23, 1.3, 1.4}) {
        const std::vector<DetectStretchedTurn>& turns = DetectStretchedTurns(m, k);
        std::vector<double> x(turns.size()), y(turns.size());
        DetectRingMiddlePoints(e, shape, turns, x.data(), y.data());
        for (size_t j = 0; j < turns.size(); ++j) {
          const double f = 0.5 * (DetectEvalStretched(in, turns[j]) + DetectEvalStretched(out, turns[j]));
          double ox, oy;
          e.OffsetCS(turns[j].ct, turns[j].st, &ox, &oy);
          const double alone[2] = {e.cx + f * ox, e.cy + f * oy}, lanes[2] = {x[j], y[j]};
          ASSERT_EQ(std::memcmp(alone, lanes, sizeof alone), 0) << "m " << m << ", stretch " << k << ", turn " << j;
        }
        DetectRingSampleRays rays;
        std::vector<double> ds(turns.size());
        DetectRingSampleRaysAt(e, shape, turns, &rays, ds.data());
        for (size_t j = 0; j < turns.size(); ++j) {
          const DetectStretchedTurn& u = turns[j];
          const double fin = DetectEvalStretched(in, u), width = DetectEvalStretched(out, u) - fin;
          double ox, oy, dx, dy;
          e.OffsetCS(u.ct, u.st, &ox, &oy);
          e.OffsetCS(-u.st, u.ct, &dx, &dy);
          const double along = (fin + 0.5 * width) * std::sqrt(dx * dx + dy * dy) * u.turn * 2 * kDetectPi / m;
          const double alone[5] = {ox, oy, fin, width, along};
          const double lanes[5] = {rays.ox[j], rays.oy[j], rays.fin[j], rays.width[j], ds[j]};
          ASSERT_EQ(std::memcmp(alone, lanes, sizeof alone), 0) << "m " << m << ", stretch " << k << ", turn " << j;
        }
      }
}

// The stretch's samples read two at a time (AtPair) wherever both points
// lie off the image's last row and column, one by one (At) elsewhere: the
// pair's values are At's to the bit, at points all over a noisy image,
// on whole pixels and up to its last pair of rows and columns.
TEST(DetectRingsShortcuts, SamplesReadInPairsReadAsOneByOne) {
  uint32_t seed = 11;
  const cv::Mat image = RingsTestNoisyImage(31, 47, &seed);
  const DetectSampler img(image);
  int pairs = 0;
  for (int i = 0; i < 4000; ++i) {
    double p[4];
    for (int k = 0; k < 4; ++k) {
      seed = seed * 1664525u + 1013904223u;
      const double limit = (k % 2 ? image.rows : image.cols) - 1.0;
      // Every eighth point on a whole pixel.
      p[k] = i % 8 == 0 ? std::floor((seed >> 8) / 16777216.0 * limit) : (seed >> 8) / 16777216.0 * limit;
    }
    if (!img.PairInside(p[0], p[1]) || !img.PairInside(p[2], p[3])) continue;
    ++pairs;
    double a, b, alone[2];
    img.AtPair(p[0], p[1], p[2], p[3], &a, &b);
    ASSERT_TRUE(img.At(p[0], p[1], &alone[0]) && img.At(p[2], p[3], &alone[1]));
    const double paired[2] = {a, b};
    ASSERT_EQ(std::memcmp(paired, alone, sizeof paired), 0) << p[0] << ", " << p[1] << " and " << p[2] << ", " << p[3];
  }
  EXPECT_GT(pairs, 3000);
}

// Four arbitrary points read at once (AtQuad, as the stretch reads them)
// and eight along a ray in one call (AtAlong8, and with their ink as the
// ring's rays are walked): each value At's to the bit, at points all over
// a noisy image, on whole pixels and up to its last pair of rows and
// columns.
TEST(DetectRingsShortcuts, SamplesReadInFoursAndEightsReadAsOneByOne) {
  cv::Mat image(29, 43, CV_8U);
  uint32_t seed = 23;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) / 16777216.0;
  };
  for (int y = 0; y < image.rows; ++y)
    for (int x = 0; x < image.cols; ++x) image.at<uint8_t>(y, x) = static_cast<uint8_t>(next() * 256);
  const DetectSampler img(image);
  const double lastX = image.cols - 1.0, lastY = image.rows - 1.0;
  int quads = 0, rays = 0;
  for (int i = 0; i < 4000; ++i) {
    // Every eighth quadruple on whole pixels.
    double x[4], y[4];
    for (int k = 0; k < 4; ++k) {
      x[k] = i % 8 == 0 ? std::floor(next() * lastX) : next() * lastX;
      y[k] = i % 8 == 0 ? std::floor(next() * lastY) : next() * lastY;
    }
    bool inside = true;
    for (int k = 0; k < 4; ++k) inside = inside && img.PairInside(x[k], y[k]);
    if (inside) {
      ++quads;
      double four[4], alone[4];
      img.AtQuad(x, y, four);
      for (int k = 0; k < 4; ++k) ASSERT_TRUE(img.At(x[k], y[k], &alone[k]));
      ASSERT_EQ(std::memcmp(four, alone, sizeof four), 0) << "quadruple " << i;
    }
    // A ray from the first point, its eight distances rising in uneven
    // steps from zero.
    const double ox = next() * 4 - 2, oy = next() * 4 - 2;
    double f[8];
    for (int k = 0; k < 8; ++k) f[k] = (k ? f[k - 1] : 0) + (k % 3 ? next() * 0.4 : 0.25);
    if (!img.PairInside(x[0], y[0]) || !img.PairInside(x[0] + f[7] * ox, y[0] + f[7] * oy)) continue;
    ++rays;
    double eight[8], alone[8];
    img.AtAlong8(x[0], y[0], ox, oy, f, eight);
    for (int k = 0; k < 8; ++k) ASSERT_TRUE(img.At(x[0] + f[k] * ox, y[0] + f[k] * oy, &alone[k]));
    ASSERT_EQ(std::memcmp(eight, alone, sizeof eight), 0) << "ray " << i;
    // And their ink as the ring's walk takes a block, light or dark.
    DetectEllipse e;
    e.cx = x[0];
    e.cy = y[0];
    const double sign = i % 2 ? 1.0 : -1.0, thr = next() * 255;
    double ink[8], plain[8];
    const uint32_t above = DetectRingInkAlong(img, e, ox, oy, f, sign, thr, ink);
    uint32_t plainAbove = 0;
    for (int k = 0; k < 8; ++k) {
      plain[k] = sign * (alone[k] - thr);
      plainAbove |= static_cast<uint32_t>(plain[k] > 0) << k;
    }
    ASSERT_EQ(std::memcmp(ink, plain, sizeof ink), 0) << "ray " << i;
    ASSERT_EQ(above, plainAbove) << "ray " << i;
  }
  EXPECT_GT(quads, 2500);
  EXPECT_GT(rays, 1000);
}

// The half-level outline's walk, four samples at a time where the ray
// stays off the image's last row and column, against At one sample at a
// time: where each ray's light falls, how many samples it counts, rays
// that fall on their first sample, never fall, or leave the image.
TEST(DetectRingsShortcuts, HalfLevelWalkFallsWhereOneByOneFalls) {
  cv::Mat image(50, 60, CV_8U);
  for (int y = 0; y < image.rows; ++y)
    for (int x = 0; x < image.cols; ++x) {
      const double r = std::hypot((x - 30.0) / 9.0, (y - 25.0) / 7.0);
      image.at<uint8_t>(y, x) = static_cast<uint8_t>(std::clamp(200.0 - 160.0 * (r - 0.8) / 0.4, 40.0, 200.0));
    }
  const DetectSampler img(image);
  int fell = 0, never = 0, left = 0;
  for (double cx : {30.3, 6.0, 55.5})
    for (double half : {120.0, 10.0, 250.0})
      for (double sign : {1.0, -1.0})
        for (int ray = 0; ray < 36; ++ray) {
          DetectEllipse e;
          e.cx = cx;
          e.cy = 25.2;
          e.a = 9.0;
          e.b = 7.0;
          e.angle = 0.4;
          double ox, oy;
          e.OffsetCS(std::cos(ray * kDetectPi / 18), std::sin(ray * kDetectPi / 18), &ox, &oy);
          const double prev0 = sign * (200.0 - half);
          // One sample at a time, as the walk was written.
          double reachAlone = 0.25, prev = prev0;
          int alone = 0;
          const long long before = img.Samples();
          for (double f = 0.3; f <= 1.6; f += 0.02) {
            double x;
            if (!img.At(e.cx + f * ox, e.cy + f * oy, &x)) {
              alone = -1;
              break;
            }
            const double ink = sign * (x - half);
            if (ink <= 0) {
              reachAlone += f - 0.02 * ink / (ink - prev);
              alone = 1;
              break;
            }
            prev = ink;
          }
          const long long samplesAlone = img.Samples() - before;
          double reach = 0.25;
          const int got = DetectHalfLevelFall(img, e, ox, oy, sign, half, prev0, &reach);
          ASSERT_EQ(got, alone) << cx << ", half " << half << ", ray " << ray;
          ASSERT_EQ(img.Samples() - before - samplesAlone, samplesAlone) << cx << ", half " << half << ", ray " << ray;
          ASSERT_EQ(std::memcmp(&reach, &reachAlone, sizeof reach), 0) << cx << ", half " << half << ", ray " << ray;
          ++(got > 0 ? fell : got == 0 ? never : left);
        }
  EXPECT_GT(fell, 100);
  EXPECT_GT(never, 20);
  EXPECT_GT(left, 20);
}

// The longest run of rays missed, from the gaps between the rays hit, is
// the longest run a walk twice around the ring finds: none hit, one, runs
// at the start, at the end, across the start, and every ray hit.
TEST(DetectRingsShortcuts, LongestMissFromTheGapsIsTheWalksTwiceAround) {
  const int rays = 84;
  auto walked = [&](const std::vector<int>& hit) {
    std::vector<int> on(rays, 0);
    for (int j : hit) on[static_cast<size_t>(j)] = 1;
    int longest = 0;
    for (int j = 0, run = 0; j < 2 * rays; ++j) {
      run = on[static_cast<size_t>(j % rays)] ? 0 : run + 1;
      longest = std::max(longest, run);
    }
    return longest;
  };
  std::vector<int> all(rays), evens;
  for (int j = 0; j < rays; ++j) all[static_cast<size_t>(j)] = j;
  for (int j = 0; j < rays; j += 2) evens.push_back(j);
  const std::vector<std::vector<int>> cases = {
      {}, {0}, {83}, {40}, {0, 83}, {1, 2, 3}, {80, 81, 82}, {5, 70}, {30, 31, 75}, {0, 41, 42}, all, evens,
  };
  for (const std::vector<int>& hit : cases)
    EXPECT_EQ(DetectLongestMiss(hit, rays), walked(hit)) << hit.size() << " rays hit, first " << (hit.empty() ? -1 : hit[0]);
  uint32_t seed = 5;
  for (int round = 0; round < 200; ++round) {
    std::vector<int> hit;
    for (int j = 0; j < rays; ++j) {
      seed = seed * 1664525u + 1013904223u;
      if ((seed >> 24) < 40u) hit.push_back(j);
    }
    ASSERT_EQ(DetectLongestMiss(hit, rays), walked(hit)) << "round " << round;
  }
}

// The ring's measure with its rays walked in the lanes and through the
// blocks' one path: the same edges to the bit and the same samples
// counted, on blurred coded dots (light and dark, steep and round) in a
// noisy picture, one with its ring running off the picture's edge (rays
// read one sample at a time there) and one of a plain dot (no ring).
TEST(DetectRingsShortcuts, RingMeasuredInLanesMeasuresAsWithout) {
  struct Dot {
    const char* name;
    double cx, cy, a, b, angle;
    uint32_t word;
  };
  const Dot dots[] = {{"round", 60.2, 58.7, 9.0, 8.6, 0.2, 0x2b5u},
                      {"steep", 150.4, 61.3, 12.5, 5.1, 0.7, 0x1c3u},
                      {"off the edge", 186.0, 150.6, 8.0, 6.5, -0.4, 0x3ccu},
                      {"plain", 60.5, 150.2, 8.5, 7.9, 0.0, 0u}};
  for (bool light : {true, false}) {
    const double paper = light ? 40 : 215, ink = light ? 215 : 40;
    cv::Mat image(200, 200, CV_8U);
    cv::Mat drawn(image.size(), CV_64F, cv::Scalar(paper));
    for (const Dot& d : dots) {
      const double c = std::cos(d.angle), s = std::sin(d.angle);
      for (int y = 0; y < drawn.rows; ++y)
        for (int x = 0; x < drawn.cols; ++x) {
          const double u = ((x - d.cx) * c + (y - d.cy) * s) / d.a, w = (-(x - d.cx) * s + (y - d.cy) * c) / d.b;
          const double r = std::sqrt(u * u + w * w);
          const int segment = static_cast<int>(std::floor((std::atan2(w, u) + kDetectPi) / (2 * kDetectPi) * 14)) % 14;
          if (r <= 1.0 || (r >= 2.0 && r <= 3.0 && ((d.word >> segment) & 1u))) drawn.at<double>(y, x) = ink;
        }
    }
    cv::GaussianBlur(drawn, drawn, cv::Size(0, 0), 1.2);
    uint32_t seed = 3;
    for (int y = 0; y < image.rows; ++y)
      for (int x = 0; x < image.cols; ++x) {
        seed = seed * 1664525u + 1013904223u;
        image.at<uint8_t>(y, x) = cv::saturate_cast<uint8_t>(drawn.at<double>(y, x) + ((seed >> 24) % 9) - 4.0);
      }
    const DetectSampler img(image);
    int measured = 0;
    for (const Dot& d : dots) {
      DetectEllipse e;
      e.cx = d.cx;
      e.cy = d.cy;
      e.a = d.a;
      e.b = d.b;
      e.angle = d.angle;
      const double sign = light ? 1.0 : -1.0, thr = 0.5 * (paper + ink);
      long long counted[2];
      DetectRingShape shapes[2];
      for (int lanes = 0; lanes < 2; ++lanes) {
        const long long before = img.Samples();
        shapes[lanes] = DetectMeasureRing(img, e, 14, sign, thr, lanes == 1);
        counted[lanes] = img.Samples() - before;
      }
      ASSERT_EQ(counted[1], counted[0]) << d.name << (light ? ", light" : ", dark");
      ASSERT_EQ(shapes[1].measured, shapes[0].measured) << d.name << (light ? ", light" : ", dark");
      ASSERT_EQ(std::memcmp(shapes[1].in, shapes[0].in, sizeof shapes[0].in), 0) << d.name;
      ASSERT_EQ(std::memcmp(shapes[1].out, shapes[0].out, sizeof shapes[0].out), 0) << d.name;
      measured += shapes[0].measured;
    }
    EXPECT_GE(measured, 2) << (light ? "light" : "dark") << ": the coded dots' rings must be measured";
  }
}

// The reads of one dot's ring take its edge's rise once and count its
// samples again: the rise taken again is the same value from the same
// samples, whatever was read between (other dots' rises, whose profiles
// share the thread's buffers).
TEST(DetectRingsShortcuts, ADotsRiseTakenAgainIsTheSame) {
  cv::Mat drawn(80, 120, CV_64F, cv::Scalar(50.0));
  cv::circle(drawn, cv::Point(30, 40), 9, cv::Scalar(210.0), cv::FILLED);
  cv::ellipse(drawn, cv::Point(85, 38), cv::Size(14, 6), 30.0, 0, 360, cv::Scalar(210.0), cv::FILLED);
  cv::GaussianBlur(drawn, drawn, cv::Size(0, 0), 1.4);
  cv::Mat image;
  drawn.convertTo(image, CV_8U);
  const DetectSampler img(image);
  DetectEllipse dots[2];
  dots[0].cx = 30.2;
  dots[0].cy = 39.8;
  dots[0].a = dots[0].b = 9.1;
  dots[1].cx = 84.9;
  dots[1].cy = 38.2;
  dots[1].a = 14.2;
  dots[1].b = 6.1;
  dots[1].angle = 30.0 * kDetectPi / 180;
  double first[2];
  long long counted[2];
  for (int round = 0; round < 3; ++round)
    for (int k = 0; k < 2; ++k) {
      const long long before = img.Samples();
      const double rise = DetectRiseWidth(img, dots[k], 1.0, 210.0, 50.0);
      const long long used = img.Samples() - before;
      ASSERT_TRUE(std::isfinite(rise)) << "dot " << k;
      if (round == 0) {
        first[k] = rise;
        counted[k] = used;
        continue;
      }
      EXPECT_EQ(std::memcmp(&rise, &first[k], sizeof rise), 0) << "dot " << k << ", round " << round;
      EXPECT_EQ(used, counted[k]) << "dot " << k << ", round " << round;
    }
}

// Every walk a ray can take: samples of gap, ink and gap again with the
// rise and fall at every place, ink on the first sample, samples on the
// level, walks that never fall and never rise, dark ink and light, taken
// in blocks of every size from 1 to 32 (blocks of DetectMeasureRing's size
// with their ink and bits from DetectRingInk) against Take's one sample at
// a time.
TEST(DetectRingsShortcuts, RayWalkedInBlocksWalksAsOneSampleAtATime) {
  struct Walk {
    std::vector<double> v;
    double sign, thr;
  };
  std::vector<Walk> walks;
  uint32_t seed = 7;
  for (int len : {1, 2, 5, 9, 31, 32, 33, 70})
    for (int variant = 0; variant < 40; ++variant) {
      Walk w{std::vector<double>(static_cast<size_t>(len)), variant % 2 ? -1.0 : 1.0, 127.5};
      const int rise = variant % (len + 1), width = 1 + variant / 3 % 7;
      for (int i = 0; i < len; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const double noise = (seed >> 8) / 16777216.0;
        const bool inked = i >= rise && i < rise + width;
        // Every fourth walk has samples on the level (no ink) inside its
        // gap, every eighth ink on its first sample.
        double ink = inked ? 0.5 + 40 * noise : -0.5 - 40 * noise;
        if (variant % 4 == 3 && !inked && noise < 0.2) ink = 0.0;
        if (variant % 8 == 5 && i == 0) ink = 0.25;
        w.v[static_cast<size_t>(i)] = w.thr + w.sign * ink;
      }
      walks.push_back(w);
    }
  const auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  for (const Walk& w : walks)
    for (int block = 1; block <= 32; ++block) {
      std::vector<double> ink(w.v.size());
      for (size_t i = 0; i < ink.size(); ++i) ink[i] = w.sign * (w.v[i] - w.thr);
      DetectRingRayWalk one, blocks;
      int taken = 0;
      for (double x : ink) {
        ++taken;
        if (one.Take(x)) break;
      }
      int used = 0;
      for (size_t i = 0; i < ink.size(); i += static_cast<size_t>(block)) {
        const int n = static_cast<int>(std::min(ink.size() - i, static_cast<size_t>(block)));
        uint32_t above = 0;
        double inkHere[32];
        if (block == static_cast<int>(kDetectWalkBlock)) {
          double v[kDetectWalkBlock];
          for (size_t k = 0; k < kDetectWalkBlock; ++k) v[k] = w.v[std::min(i + k, w.v.size() - 1)];
          above = DetectRingInk(v, w.sign, w.thr, inkHere) & ((1u << n) - 1u);
          for (int k = 0; k < n; ++k) ASSERT_TRUE(same(inkHere[k], ink[i + static_cast<size_t>(k)]));
        } else {
          for (int k = 0; k < n; ++k) {
            inkHere[k] = ink[i + static_cast<size_t>(k)];
            above |= static_cast<uint32_t>(inkHere[k] > 0) << k;
          }
        }
        used += blocks.TakeBlock(inkHere, n, above);
        if (blocks.stopped || blocks.fall) break;
      }
      const bool ended = one.stopped || one.fall;
      ASSERT_EQ(used, ended ? taken : static_cast<int>(ink.size())) << "block " << block;
      ASSERT_EQ(blocks.stopped, one.stopped) << "block " << block;
      ASSERT_EQ(blocks.rise, one.rise) << "block " << block;
      ASSERT_EQ(blocks.fall, one.fall) << "block " << block;
      ASSERT_TRUE(same(blocks.beforeRise, one.beforeRise) && same(blocks.atRise, one.atRise)) << "block " << block;
      ASSERT_TRUE(same(blocks.beforeFall, one.beforeFall) && same(blocks.atFall, one.atFall)) << "block " << block;
    }
}

// The stretch choice's ring points read in lanes where all lie off the
// image's last row and column, and four, two or one at a time without
// them: each ink At's one by one, the same count, and the same answer
// where a point lies outside (the count up to it), for rings well inside a
// noisy image, onto its last rows and columns and off its edges.
TEST(DetectRingsShortcuts, RingPointsReadInLanesReadAsOneByOne) {
  uint32_t seed = 41;
  const cv::Mat image = RingsTestNoisyImage(60, 80, &seed);
  const DetectSampler img(image);
  const auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  int whole = 0, cut = 0;
  // Circles of radius 12 about centres well inside, 12 from the last
  // column and row (a point on each: At takes it, AtPair does not) and
  // less than 12 from the first (points off the image).
  for (double cx : {40.3, 80 - 1 - 12.0, 11.0})
    for (double cy : {30.7, 60 - 1 - 12.0, 11.5})
      for (double sign : {1.0, -1.0}) {
        constexpr size_t kPoints = 64;
        double x[kPoints], y[kPoints];
        for (size_t j = 0; j < kPoints; ++j) {
          x[j] = cx + 12.0 * std::cos(2 * kDetectPi * j / kPoints);
          y[j] = cy + 12.0 * std::sin(2 * kDetectPi * j / kPoints);
        }
        double lanes[kPoints], plain[kPoints];
        const long long before = img.Samples();
        const bool inLanes = DetectRingPointsInk(img, x, y, kPoints, sign, 99.5, lanes, true);
        const long long countedInLanes = img.Samples() - before;
        const bool onePlain = DetectRingPointsInk(img, x, y, kPoints, sign, 99.5, plain, false);
        const long long countedPlain = img.Samples() - before - countedInLanes;
        ASSERT_EQ(inLanes, onePlain) << cx << ", " << cy;
        ASSERT_EQ(countedInLanes, countedPlain) << cx << ", " << cy;
        bool inside = true;
        double u[kPoints];
        for (size_t j = 0; j < kPoints && inside; ++j) inside = img.At(x[j], y[j], &u[j]);
        ASSERT_EQ(inside, onePlain) << cx << ", " << cy;
        for (size_t j = 0; j < kPoints && inside; ++j) {
          ASSERT_TRUE(same(plain[j], sign * (u[j] - 99.5))) << cx << ", " << cy << ", point " << j;
          ASSERT_TRUE(same(lanes[j], plain[j])) << cx << ", " << cy << ", point " << j;
        }
        ++(inside ? whole : cut);
      }
  EXPECT_EQ(whole, 8);
  EXPECT_EQ(cut, 10);
}

// The ring's samples read four at a time (three quadruples across the
// ring's width) against At one point at a time, with the scalar sums:
// every sample's value, the inkiest single point, the samples counted and
// whether the ring was cut, for rings well inside a noisy image, running
// onto its last rows and columns, and partly off it (NaN where a sample
// has no point inside), light ink and dark, at every stretch tried and a
// sample count that leaves a remainder of four, the whole ring in lanes
// and four samples at a time without them.
TEST(DetectRingsShortcuts, RingSampledInFoursSamplesAsOneByOne) {
  uint32_t seed = 31;
  const cv::Mat image = RingsTestNoisyImage(90, 120, &seed);
  const DetectSampler img(image);
  DetectRingShape shape;
  const double in[5] = {2.1, 0.03, -0.02, 0.11, -0.07}, out[5] = {3.2, -0.04, 0.05, -0.09, 0.13};
  std::copy(in, in + 5, shape.in);
  std::copy(out, out + 5, shape.out);
  const auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  struct Place {
    const char* name;
    double cx, cy;
  };
  // The ring reaches 3.3 times the semi-major axis (8.3) from its centre.
  const Place places[] = {{"well inside", 60.3, 45.7},       {"onto the last column", 120 - 1 - 27.6, 44.2},
                          {"onto the last row", 58.1, 90 - 1 - 27.2}, {"off the left edge", 20.4, 40.9},
                          {"off the top and right", 110.2, 6.3}};
  int cut = 0;
  for (const Place& place : places)
    for (int m : {192, 30})
      for (double k : {1.0, 1.2, 1.4})
        for (double sign : {1.0, -1.0})
          for (bool lanes : {true, false}) {
            DetectEllipse e;
            e.cx = place.cx;
            e.cy = place.cy;
            e.a = 8.3;
            e.b = 4.9;
            e.angle = 0.61;
            DetectRingSampleRays rays;
            std::vector<double> ds(static_cast<size_t>(m)), v(static_cast<size_t>(m));
            DetectRingSampleRaysAt(e, shape, DetectStretchedTurns(m, k), &rays, ds.data());
            double inkiest = -1e30, plainInkiest = -1e30;
            const long long before = img.Samples();
            const bool whole = DetectSampleRingRays(img, e, rays, sign, 127.5, v.data(), v.size(), &inkiest, lanes);
            const long long counted = img.Samples() - before;
            bool plainWhole = true;
            for (size_t j = 0; j < v.size(); ++j) {
              const double fin = rays.fin[j], width = rays.width[j];
              double sum = 0;
              int n = 0;
              for (double f : {fin + 0.3 * width, fin + 0.5 * width, fin + 0.7 * width}) {
                double u;
                if (img.At(e.cx + f * rays.ox[j], e.cy + f * rays.oy[j], &u)) {
                  sum += u;
                  ++n;
                  plainInkiest = std::max(plainInkiest, sign * (u - 127.5));
                }
              }
              const double plain = n ? sign * (sum / n - 127.5) : std::nan("");
              plainWhole = plainWhole && n == 3;
              ASSERT_TRUE(same(v[j], plain) || (std::isnan(v[j]) && std::isnan(plain)))
                  << place.name << (lanes ? ", lanes" : "") << ", m " << m << ", stretch " << k << ", sample " << j
                  << ": " << v[j] << " against " << plain;
            }
            ASSERT_TRUE(same(inkiest, plainInkiest)) << place.name << ", m " << m << ", stretch " << k;
            ASSERT_EQ(whole, plainWhole) << place.name << ", m " << m << ", stretch " << k;
            ASSERT_EQ(counted, 3 * m) << place.name << ", m " << m << ", stretch " << k;
            cut += !whole;
          }
  EXPECT_GE(cut, 2 * 3 * 2 * 2 * 2) << "the rings off the image's edges must be cut";
}

} // namespace
} // namespace detect
} // namespace zeph
