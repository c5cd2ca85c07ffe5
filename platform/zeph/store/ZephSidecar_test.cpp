// Observation files: round trip, the strict reader's refusals, atomic writes.
#include "store/ZephSidecar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace zeph {
namespace compute {
namespace {

TEST(ZephSidecar, RoundTripAndLenientLayout) {
  std::vector<SidecarTarget> in = {{12, 100.25, 200.5, true}, {1, -0.4, 2999.4, false}, {2, 3.0, 4.0, false}};
  std::vector<SidecarTarget> out;
  std::string error;
  ASSERT_TRUE(ZephParseSidecar(ZephFormatSidecar(in), &out, &error)) << error;
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].number, 12);
  EXPECT_TRUE(out[0].coded);
  EXPECT_DOUBLE_EQ(out[1].x, -0.4);
  EXPECT_DOUBLE_EQ(out[1].y, 2999.4);
  // Exported coordinates come back to the bit, an uncoded label 0 included.
  in = {{0, 1.0 / 3.0, -2999.123456789012, false}, {7, 1e-9, 9999999.999999998, true}, {8, -0.0, 12345.5, false}};
  ASSERT_TRUE(ZephParseSidecar(ZephFormatSidecar(in), &out, &error)) << error;
  ASSERT_EQ(out.size(), 3u);
  for (size_t i = 0; i < in.size(); ++i) {
    EXPECT_EQ(out[i].number, in[i].number);
    EXPECT_EQ(out[i].x, in[i].x) << i;
    EXPECT_EQ(out[i].y, in[i].y) << i;
    EXPECT_EQ(out[i].coded, in[i].coded);
  }
  // Comments, blank lines, tabs, CRLF, a missing final newline and a UTF-8
  // byte order mark (editors on Windows write one) are fine.
  for (const char* bom : {"", "\xEF\xBB\xBF"}) {
    ASSERT_TRUE(ZephParseSidecar(std::string(bom) + "# made by hand\r\n\r\nZOBS 1\r\n7\t1.5  2.5 1\r\n# end\r\n8 1e2 -3 0",
                                 &out, &error))
        << error;
    ASSERT_EQ(out.size(), 2u);
    EXPECT_DOUBLE_EQ(out[1].x, 100.0);
  }
  ASSERT_TRUE(ZephParseSidecar("\xEF\xBB\xBFZOBS 1\n", &out, &error)) << error;
  ASSERT_TRUE(ZephParseSidecar("ZOBS 1\n3 +.5 -7. 0\n", &out, &error)) << error;
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].x, 0.5);
  EXPECT_EQ(out[0].y, -7.0);
  ASSERT_TRUE(ZephParseSidecar("ZOBS 1\n", &out, &error));
  EXPECT_TRUE(out.empty());
}

// The text of a coordinate is the shortest "%g" form (six significant digits
// at the least) that reads back exactly, as files written before hold it,
// whatever the host's locale.
TEST(ZephSidecar, CoordinatesAreTheShortestTextThatReadsBack) {
  const struct { double v; const char* text; } cases[] = {
      {100.25, "100.25"},          {0.5, "0.5"},
      {3.0, "3"},                  {-0.0, "-0"},
      {1234567.0, "1234567"},      {100000.0, "100000"},   // not "1e+05": six digits at the least
      {1e-5, "1e-05"},             {1e-9, "1e-09"},
      {1.0 / 3.0, "0.3333333333333333"},
      {-2999.123456789012, "-2999.123456789012"},
      {9999999.999999998, "9999999.999999998"},
      {1e8, "100000000"},          // beyond what the reader takes: the 17-digit form
      {2999.4, "2999.4"},          {0.1, "0.1"},
  };
  const char* saved = std::setlocale(LC_NUMERIC, nullptr);
  const std::string before = saved ? saved : "C";
  const bool comma = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  for (const auto& c : cases) {
    const std::string text = ZephFormatSidecar({{1, c.v, 0.5, false}});
    const std::string line = text.substr(text.rfind('\n', text.size() - 2) + 1);
    EXPECT_EQ(line, "1 " + std::string(c.text) + " 0.5 0\n") << c.text << (comma ? " (German locale)" : "");
  }
  std::setlocale(LC_NUMERIC, before.c_str());
}

// The text as files written before hold it, made the slow way: "%.Pg" for
// P from 6 up to 17 until it reads back as exactly v (and within what the
// reader takes).
std::string SidecarTestSearchedText(double v) {
  char buf[64];
  std::string text;
  for (int precision = 6; precision <= 17; ++precision) {
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, precision);
    text.assign(buf, r.ptr);
    double back = 0;
    const auto [end, ec] = std::from_chars(buf, r.ptr, back);
    if (ec == std::errc() && end == r.ptr && std::isfinite(back) && std::fabs(back) <= 1e7 && back == v) break;
  }
  return text;
}

// Every coordinate's text is the one the precision search gives: random
// doubles of every size within the reader's range and beyond, pixel-like
// binary fractions, short decimals, powers of two and their neighbours, and
// the points where "%g" turns from fixed to scientific.
TEST(ZephSidecar, CoordinateTextsAreThoseOfThePrecisionSearch) {
  std::vector<double> values;
  std::mt19937_64 random(7644);
  for (int i = 0; i < 60000; ++i) {
    const std::uint64_t fraction = random() & ((std::uint64_t(1) << 52) - 1);
    const std::uint64_t exponent = 1023 - 40 + random() % 66; // 2^-40 .. 2^25
    const std::uint64_t bits = (random() & 1) << 63 | exponent << 52 | fraction;
    double v;
    std::memcpy(&v, &bits, sizeof v);
    values.push_back(v);
    std::uint64_t wide = random();
    std::memcpy(&v, &wide, sizeof v); // any double: huge, tiny, subnormal, inf, nan
    values.push_back(v);
    values.push_back(std::ldexp(double(random() % (1u << 26)), -int(random() % 16)));
    values.push_back(double(std::int64_t(random() % 2000000001) - 1000000000) / std::pow(10.0, double(random() % 12)));
  }
  for (int e = -1074; e <= 60; ++e) {
    const double v = std::ldexp(1.0, e);
    for (double w : {v, std::nextafter(v, 0.0), std::nextafter(v, 1e300), -v}) values.push_back(w);
  }
  for (double v : {1e-4, 1e-5, 99999.95, 999999.5, 1e6, 1e7, 9999999.5, 0.0, 5e-324}) {
    for (double w : {v, std::nextafter(v, 0.0), std::nextafter(v, 1e300), -v}) values.push_back(w);
  }
  std::vector<SidecarTarget> targets;
  std::string expected = "ZOBS 1\n# number x y coded (pixels from the centre of the top-left pixel)\n";
  for (size_t i = 0; i + 1 < values.size(); i += 2) {
    const int number = int(i) - 1000;
    targets.push_back({number, values[i], values[i + 1], i % 4 == 0});
    expected += std::to_string(number) + " " + SidecarTestSearchedText(values[i]) + " " +
                SidecarTestSearchedText(values[i + 1]) + (i % 4 == 0 ? " 1\n" : " 0\n");
  }
  const std::string text = ZephFormatSidecar(targets);
  if (text == expected) return;
  const auto diff = std::mismatch(text.begin(), text.end(), expected.begin(), expected.end());
  const size_t at = expected.rfind('\n', size_t(diff.second - expected.begin())) + 1;
  FAIL() << "first differing line: " << text.substr(at, text.find('\n', at) - at) << "\nexpected: "
         << expected.substr(at, expected.find('\n', at) - at);
}

TEST(ZephSidecar, MalformedFilesAreRefusedAndChangeNothing) {
  const struct { const char* text; const char* why; } cases[] = {
      {"", "ZOBS 1"},
      {"1 2 3 1\n", "ZOBS 1"},
      {"ZOBS 2\n", "unsupported version"},
      {"ZOBS 1 extra\n", "ZOBS 1"},
      {"ZOBS 1\n1 2 3\n", "line 2"},
      {"ZOBS 1\n1 2 3 1 5\n", "expected"},
      {"ZOBS 1\n-1 2 3 0\n", "point number"},
      {"ZOBS 1\n99999999999 2 3 0\n", "point number"},
      {"ZOBS 1\n1 nan 3 0\n", "coordinate"},
      {"ZOBS 1\n1 inf 3 0\n", "coordinate"},
      {"ZOBS 1\n1 0x10 3 0\n", "coordinate"},
      {"ZOBS 1\n1 1e400 3 0\n", "coordinate"},
      {"ZOBS 1\n1 2,5 3 0\n", "coordinate"},
      {"ZOBS 1\n1 +-2 3 0\n", "coordinate"},
      {"ZOBS 1\n1 2 3e 0\n", "coordinate"},
      {"ZOBS 1\n1 2 3 yes\n", "coded"},
      {"ZOBS 1\n0 2 3 1\n", "above 0"},
      {"ZOBS 1\n5 2 3 1\n5 4 4 1\n", "twice"},
      {"ZOBS 1\n5 2 3 1\n5 \xc3\xa9 4 0\n", "character"},
      {"ZOBS 1\n5 2 3 1\x01\n", "character"},
  };
  for (const auto& c : cases) {
    std::vector<SidecarTarget> out = {{42, 1, 1, true}};
    std::string error;
    EXPECT_FALSE(ZephParseSidecar(c.text, &out, &error)) << c.text;
    EXPECT_NE(error.find(c.why), std::string::npos) << c.text << " -> " << error;
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].number, 42);
  }
  std::string longLine = "ZOBS 1\n1 " + std::string(300, '1') + " 2 0\n";
  std::vector<SidecarTarget> out;
  EXPECT_FALSE(ZephParseSidecar(longLine, &out, nullptr));
  // The same number may stand for a coded and an uncoded target.
  EXPECT_TRUE(ZephParseSidecar("ZOBS 1\n5 1 1 1\n5 2 2 0\n", &out, nullptr));
}

TEST(ZephSidecar, FilesBesideTheImage) {
  const std::string dir = ::testing::TempDir();
  const std::string image = dir + "/zeph_sidecar_image.jpg";
  const std::string path = ZephSidecarPath(image);
  EXPECT_EQ(path, image + ".zobs");
  std::string error;
  ASSERT_TRUE(ZephWriteSidecar(path, {{3, 10, 20, true}}, &error)) << error;
  std::vector<SidecarTarget> out;
  ASSERT_TRUE(ZephReadSidecar(path, &out, &error)) << error;
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FALSE(std::ifstream(path + ".tmp").good());
  // A truncated file is refused with its name in the message.
  { std::ofstream(path, std::ios::trunc) << "ZOBS 1\n3 10"; }
  EXPECT_FALSE(ZephReadSidecar(path, &out, &error));
  EXPECT_NE(error.find(path), std::string::npos);
  EXPECT_EQ(out.size(), 1u);
  std::remove(path.c_str());
  EXPECT_FALSE(ZephReadSidecar(path, &out, &error));
  EXPECT_NE(error.find("cannot open"), std::string::npos);
  EXPECT_FALSE(ZephWriteSidecar(dir + "/no/such/folder/x.zobs", {}, &error));
}

// An observation file an old Mac editor saved ends its lines with a lone CR;
// a line's number in a reason counts those lines.
TEST(ZephSidecar, LinesEndingInALoneCrRead) {
  std::vector<SidecarTarget> out;
  std::string error;
  ASSERT_TRUE(ZephParseSidecar("# by hand\rZOBS 1\r\r7 1.5 2.5 1\r8 3 4 0\r", &out, &error)) << error;
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].number, 8);
  EXPECT_EQ(out[1].y, 4.0);
  // CR and CRLF mixed, no final line end.
  ASSERT_TRUE(ZephParseSidecar("ZOBS 1\r\n7 1.5 2.5 1\r8 3 4 0", &out, &error)) << error;
  EXPECT_EQ(out.size(), 2u);
  EXPECT_FALSE(ZephParseSidecar("ZOBS 1\r7 1.5 2.5 1\r\r8 x 4 0\r", &out, &error));
  EXPECT_EQ(error.rfind("line 4:", 0), 0u) << error;
}

} // namespace
} // namespace compute
} // namespace zeph
