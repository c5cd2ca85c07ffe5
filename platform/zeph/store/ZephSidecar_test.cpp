// Observation files: round trip, the strict reader's refusals, atomic writes.
#include "store/ZephSidecar.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <fstream>
#include <string>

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
