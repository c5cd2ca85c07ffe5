// The word fits' shortcuts against the whole fit they stand for, on
// blurred rings drawn here: the run ends' margin asked only whether it
// reaches a factor (its bounds) and the margin taken from a squeezed read's
// own sums must answer exactly as the whole fit of fresh sums does, the
// sums of every shift drawn at once are each shift's drawn alone, and the
// misfits of four drawings fitted at once are each drawing's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "detect/ZephCodeTables.h"
#include "detect/ZephDetectRingsInternal.h"

namespace zeph {
namespace detect {
namespace {

constexpr int kFitTestBits = 14, kFitTestPer = 16;
constexpr double kFitTestPi = 3.14159265358979323846;

// A ring of word w: filled segments at 0.5, empty at -0.5, blurred by
// `sigma` samples (the ring's wraps summed), with a ripple standing in for
// noise; its samples squeezed towards the minor axis (`ds`, pixels between
// samples, shrinks there by `squeeze`).
struct FitTestRing {
  std::vector<double> v, ds, seg;
};

FitTestRing DrawFitTestRing(uint32_t w, double sigma, double squeeze, double ripple) {
  const int m = kFitTestBits * kFitTestPer;
  FitTestRing r;
  r.v.assign(static_cast<size_t>(m), -0.5);
  r.ds.resize(static_cast<size_t>(m));
  for (int j = 0; j < m; ++j) {
    const double x = j + 0.5;
    for (int k = 0; k < kFitTestBits; ++k) {
      if (!((w >> k) & 1u)) continue;
      for (int wrap = -1; wrap <= 1; ++wrap) {
        const double a = k * kFitTestPer + wrap * m - x, b = a + kFitTestPer;
        r.v[static_cast<size_t>(j)] += 0.5 * (std::erf(b / (sigma * std::sqrt(2.0))) - std::erf(a / (sigma * std::sqrt(2.0))));
      }
    }
    r.v[static_cast<size_t>(j)] += ripple * std::sin(0.7 * j) * std::cos(0.13 * j);
    const double t = 2 * kFitTestPi * x / m;
    r.ds[static_cast<size_t>(j)] = 0.4 * std::hypot(std::cos(t), std::sin(t) / squeeze);
  }
  // The segment middles, as the ring's reader takes them at phase 0.
  r.seg.resize(kFitTestBits);
  for (int k = 0; k < kFitTestBits; ++k) {
    double sum = 0;
    for (int i = kFitTestPer / 4; i < kFitTestPer * 3 / 4; ++i) sum += r.v[static_cast<size_t>(k * kFitTestPer + i)];
    r.seg[static_cast<size_t>(k)] = sum / (kFitTestPer / 2);
  }
  return r;
}

// Words of the table, blurs from a third of a segment to most of one, round
// and squeezed rings, with and without ripple.
template <class Each>
void ForEachFitTestRing(const Each& each) {
  for (int number : {1, 5, 9, 17, 26, 41, 49, 65, 145, 316, 473})
    for (double sigma : {5.0, 8.0, 12.0})
      for (double squeeze : {1.0, 2.5})
        for (double ripple : {0.0, 0.04}) {
          const uint32_t w = static_cast<uint32_t>(codes::CodeWord(kFitTestBits, number));
          ASSERT_GT(codes::NumberOfRing(kFitTestBits, w), 0) << number;
          each(w, DrawFitTestRing(w, sigma, squeeze, ripple));
        }
}

TEST(DetectWordFit, RunEndsMarginAskedForAFactorAnswersAsTheWholeFit) {
  int settled = 0, cases = 0, shortOf = 0;
  ForEachFitTestRing([&](uint32_t w, const FitTestRing& r) {
    for (double minInk : {0.0, 0.5}) {
      const double whole = DetectRunEndsMargin(r.v, r.ds, w, kFitTestBits, 0, kFitTestPer, 1.0, minInk);
      // Factors both sides of this margin too, where the bounds settle
      // some rivals and the whole fit takes the rest (not where the word
      // fits a noiseless ring to its rounding: such a margin is rounding).
      const double near = whole < 1e4 ? whole : HUGE_VAL;
      for (double enough : {2.0, 4.0, 8.0, 1.2 * near, 0.8 * near}) {
        if (!std::isfinite(enough)) continue;
        const double asked = DetectRunEndsMargin(r.v, r.ds, w, kFitTestBits, 0, kFitTestPer, 1.0, minInk, HUGE_VAL,
                                                 enough);
        // Short of the factor the margin is the whole fit's but for the
        // sums' rounding: the rivals left out miss by more.
        if (whole < enough) EXPECT_NEAR(asked, whole, 1e-9 * whole) << "word " << w << " enough " << enough;
        else EXPECT_GE(asked, enough) << "word " << w << " enough " << enough << ": " << whole;
        shortOf += whole < enough;
        settled += whole >= enough && asked == enough; // the bounds answered, not the whole fit
        ++cases;
      }
    }
  });
  // The bounds answer many of them: the test reaches them.
  EXPECT_GT(settled, cases / 10);
  EXPECT_GT(shortOf, 0);
}

TEST(DetectWordFit, SqueezedReadsSumsGiveTheRunEndsMarginOfFreshSums) {
  int reused = 0;
  ForEachFitTestRing([&](uint32_t, const FitTestRing& r) {
    uint32_t fixed = 0;
    std::vector<int> unclear;
    if (!DetectSqueezedUnclear(r.seg, 1.0, false, &fixed, &unclear)) return;
    DetectFitSums kept;
    uint32_t read = 0;
    DetectReadSqueezed(r.v, r.ds, r.seg, 0, kFitTestPer, 1.0, true, kDetectSqueezedMargin, false, true, false, &read,
                       nullptr, &kept);
    if (kept.whole == 0) return; // refused before its fit
    // Choices of the unclear segments, read or not (a dozen or so of each).
    const uint32_t choices = 1u << unclear.size(), every = choices > 16 ? choices / 16 : 1;
    for (uint32_t ch = 0; ch < choices; ch += every) {
      uint32_t w = fixed;
      for (size_t i = 0; i < unclear.size(); ++i)
        if ((ch >> i) & 1u) w |= 1u << unclear[i];
      if (codes::NumberOfRing(kFitTestBits, w) <= 0) continue;
      {
        const double fresh = DetectRunEndsMargin(r.v, r.ds, w, kFitTestBits, 0, kFitTestPer, 1.0, 0.0);
        const double fromKept =
            DetectRunEndsMargin(r.v, r.ds, w, kFitTestBits, 0, kFitTestPer, 1.0, 0.0, HUGE_VAL, HUGE_VAL, &kept);
        EXPECT_EQ(fromKept, fresh) << "word " << w; // to the bit
        // The rivals fill segments of w and next to it: all in the kept
        // sums here, which give the margin alone.
        const uint32_t all = (1u << kFitTestBits) - 1u;
        const uint32_t near = (w | (w << 1) | (w >> (kFitTestBits - 1)) | (w >> 1) | (w << (kFitTestBits - 1))) & all;
        reused += (near & ~kept.whole) == 0;
      }
    }
  });
  EXPECT_GT(reused, 0);
}

// Told which words would answer its caller's question no (`moot`), the
// squeezed read reads every ring as it does untold, but may refuse those it
// reads as one of them, under each of the word tests it puts to
// its best word alone (few filled segments, none clearly filled on a
// squeezed ring or a rounded dot); where no choice could answer, it draws
// nothing where untold it drew its sums. Told too that most reads are moot
// (`mostlyMoot`), it bounds the choices' misfits first and draws nothing
// where a moot one surely fits best: the same reads again.
TEST(DetectWordFit, SqueezedReadToldWhatIsMootReadsAsUntold) {
  int refusedUndrawn = 0, readAsUntold = 0, settledByBounds = 0;
  ForEachFitTestRing([&](uint32_t truth, const FitTestRing& r) {
    const int number = codes::NumberOfRing(kFitTestBits, truth);
    uint32_t readWord = 0;
    const auto numberOf = [](uint32_t w) { return codes::NumberOfRing(kFitTestBits, w); };
    const std::function<bool(uint32_t)> moots[] = {
        [&](uint32_t w) { return numberOf(w) == number; },
        [&](uint32_t w) { return numberOf(w) != number; },
        [&](uint32_t w) { return numberOf(w) % 2 == 0; },
        [&](uint32_t w) { return __builtin_popcount(w) >= 6; },
        // Every word but the one read untold: its rivals nearest in misfit
        // are the bounds' closest calls.
        [&](uint32_t w) { return w != readWord; },
    };
    for (bool placed : {false, true})
      for (bool squeezed : {false, true})
        for (bool rounded : {false, true}) {
          uint32_t untold = 0;
          DetectFitSums drawnUntold;
          const bool readUntold = DetectReadSqueezed(r.v, r.ds, r.seg, 0, kFitTestPer, 1.0, placed,
                                                     kDetectSqueezedMargin, rounded, squeezed, false, &untold,
                                                     nullptr, &drawnUntold);
          readWord = readUntold ? untold : 0;
          for (const auto& moot : moots) {
            bool drawnUnbounded = false;
            for (bool bounded : {false, true}) {
              uint32_t told = 0;
              DetectFitSums kept;
              const bool readTold = DetectReadSqueezed(r.v, r.ds, r.seg, 0, kFitTestPer, 1.0, placed,
                                                       kDetectSqueezedMargin, rounded, squeezed, false, &told,
                                                       nullptr, &kept, moot, bounded);
              if (readTold) EXPECT_TRUE(readUntold && told == untold) << "word " << truth;
              else EXPECT_TRUE(!readUntold || moot(untold)) << "word " << truth << " read " << untold;
              readAsUntold += readTold;
              refusedUndrawn += !drawnUntold.blocks.empty() && kept.blocks.empty();
              if (!bounded) drawnUnbounded = !kept.blocks.empty();
              else settledByBounds += drawnUnbounded && kept.blocks.empty();
            }
          }
        }
  });
  // Both ways are reached: reads kept and fits never drawn.
  EXPECT_GT(readAsUntold, 0);
  EXPECT_GT(refusedUndrawn, 0);
  EXPECT_GT(settledByBounds, 0);
}

// Every shift's sums taken at once in lanes (the last shift as the next
// segment's first) are, to the bit, the sums of each shift drawn alone,
// in both widths of lanes: for the word's segments, for those next to its
// runs too, and for every segment (the last one's shift past the ring's
// end), at two phases, over every sample and every fourth. Near the
// ring's ends the wider lanes draw only the places within reach of a
// wrap, and take products only within and across those runs of segments.
TEST(DetectWordFit, EveryShiftsSumsAtOnceAreEachShiftsAlone) {
  int compared = 0;
  ForEachFitTestRing([&](uint32_t w, const FitTestRing& r) {
    const uint32_t all = (1u << kFitTestBits) - 1u;
    const uint32_t near = (w | (w << 1) | (w >> (kFitTestBits - 1)) | (w >> 1) | (w << (kFitTestBits - 1))) & all;
    for (uint32_t needed : {w, near, all})
      for (int phase : {0, 5})
        for (size_t every : {size_t{1}, size_t{4}}) {
          const DetectFitSums at = DetectSumsForFit(r.v, r.ds, kFitTestBits, phase, kFitTestPer, needed, every);
          const DetectFitSums narrow =
              DetectSumsForFit(r.v, r.ds, kFitTestBits, phase, kFitTestPer, needed, every, -1, -1, false);
          ASSERT_EQ(narrow.blocks.size(), at.blocks.size());
          EXPECT_EQ(std::memcmp(narrow.blocks.data(), at.blocks.data(), at.blocks.size() * sizeof(double)), 0)
              << "word " << w << " needed " << needed << " phase " << phase << " every " << every;
          const size_t perShift = at.blocks.size() / 5;
          for (int shift = 0; shift < 5; ++shift) {
            const DetectFitSums alone =
                DetectSumsForFit(r.v, r.ds, kFitTestBits, phase, kFitTestPer, needed, every, -1, shift);
            ASSERT_EQ(alone.blocks.size(), at.blocks.size());
            const size_t from = static_cast<size_t>(shift) * perShift;
            EXPECT_EQ(std::memcmp(alone.blocks.data() + from, at.blocks.data() + from, perShift * sizeof(double)), 0)
                << "word " << w << " needed " << needed << " phase " << phase << " every " << every << " shift "
                << shift;
            ++compared;
          }
        }
  });
  EXPECT_GT(compared, 0);
}

// The sums of every eighth sample made those of every fourth, second and
// every sample by adding the samples between are the sums taken afresh
// over those samples but for their rounding: the same count, every sum
// within a few roundings, whole once over every sample.
TEST(DetectWordFit, HalvedSumsAreThoseOfTheirSamplesTakenAfresh) {
  double worst = 0;
  int compared = 0;
  ForEachFitTestRing([&](uint32_t w, const FitTestRing& r) {
    const uint32_t all = (1u << kFitTestBits) - 1u;
    const uint32_t near = (w | (w << 1) | (w >> (kFitTestBits - 1)) | (w >> 1) | (w << (kFitTestBits - 1))) & all;
    for (uint32_t needed : {w, near})
      for (int phase : {0, 5}) {
        DetectFitSums halved = DetectSumsForFit(r.v, r.ds, kFitTestBits, phase, kFitTestPer, needed, 8);
        for (size_t every = 8; every > 1; every /= 2) {
          DetectSumsForFitHalved(r.v, r.ds, phase, kFitTestPer, needed, every, &halved);
          const DetectFitSums fresh = DetectSumsForFit(r.v, r.ds, kFitTestBits, phase, kFitTestPer, needed, every / 2);
          ASSERT_EQ(halved.n, fresh.n) << "word " << w << " every " << every / 2;
          EXPECT_EQ(halved.whole, fresh.whole) << "word " << w << " every " << every / 2;
          ASSERT_EQ(halved.blocks.size(), fresh.blocks.size());
          const auto off = [&](double a, double b) { return std::fabs(a - b) / (1 + std::fabs(b)); };
          for (double d : {off(halved.h, fresh.h), off(halved.hh, fresh.hh), off(halved.v, fresh.v),
                           off(halved.hv, fresh.hv), off(halved.vv, fresh.vv)})
            worst = std::max(worst, d);
          for (size_t i = 0; i < fresh.blocks.size(); ++i)
            worst = std::max(worst, off(halved.blocks[i], fresh.blocks[i]));
          ++compared;
        }
      }
  });
  EXPECT_LT(worst, 1e-12);
  EXPECT_GT(compared, 0);
}

// The fits' drawings taken straightforwardly: each segment's row sample by
// sample, every wrap's step looked up in the same table of erf (no step
// taken as whole before the table's own end), the sums in plain loops.
struct FitTestReference {
  static double Erf(double x) {
    static const std::vector<double> values = [] {
      std::vector<double> t(12 * 256 + 1);
      for (size_t i = 0; i < t.size(); ++i) t[i] = std::erf(-6.0 + static_cast<double>(i) / 256.0);
      return t;
    }();
    if (!(x > -6.0)) return -1.0;
    if (x >= 6.0) return 1.0;
    const double at = (x + 6.0) * 256.0;
    const size_t i = std::min(static_cast<size_t>(at), values.size() - 2);
    const double f = at - static_cast<double>(i);
    return values[i] + f * (values[i + 1] - values[i]);
  }
  // Segment k's drawing at sample j under blur `width` px, its borders
  // `shift` samples from `phase`.
  static double Row(const FitTestRing& r, int k, double width, int shift, int phase, size_t j) {
    const int m = static_cast<int>(r.v.size());
    const double sigma = std::max(0.3, width / std::max(1e-3, r.ds[j])) * std::sqrt(2.0);
    const auto step = [&](int border) {
      const double x = border - 0.5 - static_cast<double>(j);
      return (Erf((x - m) / sigma) + Erf(x / sigma)) + Erf((x + m) / sigma);
    };
    const int begin = phase + k * kFitTestPer + shift;
    return 0.5 * (step(begin + kFitTestPer) - step(begin));
  }
  // The least squares misfit of the samples against the level, the swell
  // and drawing d: what the fit leaves, summed sample by sample.
  static double Misfit(const std::vector<double>& v, const std::vector<double>& d) {
    const size_t m = v.size();
    double a[3][4] = {};
    for (size_t j = 0; j < m; ++j) {
      const double x[3] = {1.0, std::cos(4 * kFitTestPi * (j + 0.5) / m), d[j]};
      for (int p = 0; p < 3; ++p) {
        for (int q = 0; q < 3; ++q) a[p][q] += x[p] * x[q];
        a[p][3] += x[p] * v[j];
      }
    }
    for (int p = 0; p < 3; ++p)
      for (int q = p + 1; q < 3; ++q) {
        const double f = a[q][p] / a[p][p];
        for (int c = p; c < 4; ++c) a[q][c] -= f * a[p][c];
      }
    double c[3];
    for (int p = 2; p >= 0; --p) {
      c[p] = a[p][3];
      for (int q = p + 1; q < 3; ++q) c[p] -= a[p][q] * c[q];
      c[p] /= a[p][p];
    }
    double left = 0;
    for (size_t j = 0; j < m; ++j) {
      const double e = v[j] - (c[0] + c[1] * std::cos(4 * kFitTestPi * (j + 0.5) / m) + c[2] * d[j]);
      left += e * e;
    }
    return left;
  }
};

// The sums the fits take, and the misfits of words from them, are those of
// the drawings taken sample by sample: each sum within 1e-8 a sample (a
// step's tail beyond reach is under 1.5e-8), each misfit within 1e-7 of
// itself or of the samples' spread about their mean, whichever is larger
// (the misfit is what is left of the samples' spread, and the sums' error
// cancels no further). Out to every step's end both lie within 1e-14;
// drawn to three sigmas the misfits miss by 3e-6 of the spread.
TEST(DetectWordFit, SumsAndMisfitsAreThoseOfEachDrawingTakenSampleBySample) {
  constexpr double kWidths[] = {0.6, 1.0, 1.5, 2.0, 2.6, 3.2};
  double worstSum = 0, worstMisfit = 0;
  int compared = 0, ring = 0;
  ForEachFitTestRing([&](uint32_t w, const FitTestRing& r) {
    if (ring++ % 3 != 0) return; // a third of them: the references are slow
    const size_t m = r.v.size();
    const uint32_t all = (1u << kFitTestBits) - 1u;
    const int phase = 3;
    const DetectFitSums f = DetectSumsForFit(r.v, r.ds, kFitTestBits, phase, kFitTestPer, all);
    const size_t nb = kFitTestBits, stride = nb * nb + 3 * nb;
    double mean = 0, spread = 0;
    for (double x : r.v) mean += x / m;
    for (double x : r.v) spread += (x - mean) * (x - mean);
    // Words of the table one or two segments from w, each drawing's best.
    std::vector<uint32_t> words = {w};
    for (int k = 0; k < kFitTestBits; k += 3) words.push_back((w ^ (3u << k)) & all);
    std::vector<double> best(words.size(), HUGE_VAL);
    std::vector<double> rows(nb * m);
    for (int si = 0; si < 5; ++si)
      for (size_t wi = 0; wi < 6; ++wi) {
        for (size_t k = 0; k < nb; ++k)
          for (size_t j = 0; j < m; ++j)
            rows[k * m + j] = FitTestReference::Row(r, static_cast<int>(k), kWidths[wi], 4 * si - 8, phase, j);
        const double* g = &f.blocks[(static_cast<size_t>(si) * 6 + wi) * stride];
        for (size_t k = 0; k < nb; ++k) {
          double level = 0, sw = 0, sv = 0;
          for (size_t j = 0; j < m; ++j) {
            level += rows[k * m + j];
            sw += rows[k * m + j] * std::cos(4 * kFitTestPi * (j + 0.5) / m);
            sv += rows[k * m + j] * r.v[j];
          }
          const double got[] = {g[nb * nb + k], g[nb * nb + nb + k], g[nb * nb + 2 * nb + k]}, want[] = {level, sw, sv};
          for (int e = 0; e < 3; ++e) worstSum = std::max(worstSum, std::fabs(got[e] - want[e]) / m);
          for (size_t l = k; l < nb; ++l) {
            double gram = 0;
            for (size_t j = 0; j < m; ++j) gram += rows[k * m + j] * rows[l * m + j];
            worstSum = std::max(worstSum, std::fabs(g[k * nb + l] - gram) / m);
          }
        }
        for (size_t i = 0; i < words.size(); ++i) {
          std::vector<double> d(m, 0.0);
          double dMean = 0, dSpread = 0;
          for (size_t k = 0; k < nb; ++k)
            if ((words[i] >> k) & 1u)
              for (size_t j = 0; j < m; ++j) d[j] += rows[k * m + j];
          for (double x : d) dMean += x / m;
          for (double x : d) dSpread += (x - dMean) * (x - dMean);
          if (dSpread > 1e-6 * m) best[i] = std::min(best[i], FitTestReference::Misfit(r.v, d));
        }
      }
    for (size_t i = 0; i < words.size(); ++i) {
      const double got = DetectWordMisfit(f, words[i], 1.0, -HUGE_VAL);
      ASSERT_TRUE(std::isfinite(best[i]) && std::isfinite(got)) << "word " << words[i];
      worstMisfit = std::max(worstMisfit, std::fabs(got - best[i]) / std::max(best[i], spread));
      ++compared;
    }
  });
  EXPECT_LT(worstSum, 1e-8);
  EXPECT_LT(worstMisfit, 1e-7);
  EXPECT_GT(compared, 200);
}

// The sums of rings of other sample counts taken in turn on one thread are
// each, to the bit, the sums taken first on a thread of its own: what the
// fits keep per thread hangs on the ring's sample count alone.
TEST(DetectWordFit, SumsOfRingsOfOtherCountsInTurnAreEachTakenAlone) {
  const uint32_t w = static_cast<uint32_t>(codes::CodeWord(kFitTestBits, 41));
  const FitTestRing whole = DrawFitTestRing(w, 8.0, 2.5, 0.04);
  FitTestRing shorter = whole; // a ring of 12 segments, from the first samples
  const int shorterBits = 12;
  shorter.v.resize(static_cast<size_t>(shorterBits * kFitTestPer));
  shorter.ds.resize(shorter.v.size());
  const auto sumsOf = [](const FitTestRing& r, int bits) {
    return DetectSumsForFit(r.v, r.ds, bits, 3, kFitTestPer, (1u << bits) - 1u);
  };
  const auto alone = [&](const FitTestRing& r, int bits) {
    DetectFitSums f;
    std::thread([&] { f = sumsOf(r, bits); }).join();
    return f;
  };
  const auto same = [](const DetectFitSums& a, const DetectFitSums& b) {
    const double as[] = {a.n, a.h, a.hh, a.v, a.hv, a.vv}, bs[] = {b.n, b.h, b.hh, b.v, b.hv, b.vv};
    return std::memcmp(as, bs, sizeof as) == 0 && a.blocks.size() == b.blocks.size() &&
           std::memcmp(a.blocks.data(), b.blocks.data(), a.blocks.size() * sizeof(double)) == 0;
  };
  const DetectFitSums wholeAlone = alone(whole, kFitTestBits), shorterAlone = alone(shorter, shorterBits);
  EXPECT_TRUE(same(sumsOf(whole, kFitTestBits), wholeAlone));
  EXPECT_TRUE(same(sumsOf(shorter, shorterBits), shorterAlone));
  EXPECT_TRUE(same(sumsOf(whole, kFitTestBits), wholeAlone));
}

// A word's misfit and its lower bound taken four drawings at a time are,
// to the bit, those of each drawing fitted alone: for the word and words
// one or two segments from it, with and without the ink's limit and the
// widest drawings, over every sample and every fourth.
TEST(DetectWordFit, MisfitsOfFourDrawingsAtOnceAreEachDrawingsOwn) {
  const auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  int finite = 0;
  ForEachFitTestRing([&](uint32_t w, const FitTestRing& r) {
    const uint32_t all = (1u << kFitTestBits) - 1u;
    const DetectFitSums whole = DetectSumsForFit(r.v, r.ds, kFitTestBits, 0, kFitTestPer, all);
    const DetectFitSums part = DetectSumsForFit(r.v, r.ds, kFitTestBits, 0, kFitTestPer, all, 4);
    const DetectFitBlocksSideBySide wholeSide(whole, all), partSide(part, all);
    std::vector<uint32_t> words = {w};
    for (int k = 0; k < kFitTestBits; ++k) {
      words.push_back(w ^ (1u << k));
      words.push_back((w ^ (3u << k)) & all);
    }
    for (uint32_t x : words)
      for (double minInk : {0.0, 0.5})
        for (double maxWidth : {HUGE_VAL, 1.5}) {
          const double alone = DetectWordMisfit(whole, x, 1.0, minInk, maxWidth);
          EXPECT_TRUE(same(DetectWordMisfit(whole, x, 1.0, minInk, maxWidth, &wholeSide), alone))
              << "word " << w << " fitted as " << x << ": " << alone;
          EXPECT_TRUE(same(DetectWordMisfitBelow(part, x, maxWidth, &partSide), DetectWordMisfitBelow(part, x, maxWidth)))
              << "word " << w << " fitted as " << x;
          finite += std::isfinite(alone);
        }
  });
  EXPECT_GT(finite, 1000);
}

// A word's misfit under one drawing, taken from its runs' ends alone, is
// the misfit of that drawing's sums but for their rounding, finite where
// theirs is, and the same to the bit in both widths of lanes: for the word
// and words one or two segments from it (runs cut where the segments'
// count starts again among them), at two phases, blur widths and three
// shifts, with and without the ink's limit.
TEST(DetectWordFit, OneDrawingsMisfitFromItsRunsEndsIsItsSumsOwn) {
  double worst = 0;
  int finite = 0, compared = 0;
  ForEachFitTestRing([&](uint32_t w, const FitTestRing& r) {
    const uint32_t all = (1u << kFitTestBits) - 1u;
    double mean = 0, spread = 0;
    for (double x : r.v) mean += x / r.v.size();
    for (double x : r.v) spread += (x - mean) * (x - mean);
    std::vector<uint32_t> words = {w, w ^ 1u, w ^ (1u << (kFitTestBits - 1))};
    for (int k = 0; k < kFitTestBits; k += 3) words.push_back((w ^ (3u << k)) & all);
    for (uint32_t x : words)
      for (int phase : {0, 5})
        for (int width : {0, 1, 4})
          for (int shift : {0, 2, 4}) {
            const DetectFitSums f = DetectSumsForFit(r.v, r.ds, kFitTestBits, phase, kFitTestPer, x, 1, width, shift);
            for (double minInk : {0.0, 0.5}) {
              const double want = DetectWordMisfit(f, x, 1.0, minInk);
              const double got = DetectWordMisfitOneDrawing(r.v, r.ds, kFitTestBits, phase, kFitTestPer, x, 1.0, minInk,
                                                            width, shift);
              const double plain = DetectWordMisfitOneDrawing(r.v, r.ds, kFitTestBits, phase, kFitTestPer, x, 1.0,
                                                              minInk, width, shift, false);
              EXPECT_EQ(std::memcmp(&got, &plain, sizeof got), 0) << "word " << w << " as " << x << ": " << plain;
              ++compared;
              ASSERT_EQ(std::isfinite(got), std::isfinite(want)) << "word " << w << " as " << x << ": " << want;
              if (!std::isfinite(want)) continue;
              worst = std::max(worst, std::fabs(got - want) / std::max(want, spread));
              ++finite;
            }
          }
  });
  EXPECT_LT(worst, 1e-12);
  EXPECT_GT(finite, compared / 2);
}

} // namespace
} // namespace detect
} // namespace zeph
