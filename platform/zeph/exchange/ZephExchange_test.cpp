// Exchange files: every layout reads back what was written, and malformed
// files are refused with a reason and leave the output untouched.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <unistd.h>
#include <zlib.h>

#include "exchange/ZephExchange.h"
#include "store/ZephSidecar.h"

#include <clocale>

namespace {

using namespace zeph;
using namespace zeph::standin;

TEST(ZephExchange, PointFilesRoundTripInEveryFormat) {
  std::vector<PointRecord> pts(3);
  pts[0].number = 1; pts[0].x = 1.25; pts[0].y = -2.5; pts[0].z = 1e-9;
  pts[1].number = 17; pts[1].name = L"corner left"; pts[1].x = 1234.5678901234567; pts[1].y = 0; pts[1].z = -3;
  pts[1].sx = 0.01; pts[1].sy = 0.02; pts[1].sz = 0.03;
  pts[2].number = 4; pts[2].name = L"Ünïcode"; pts[2].x = 1e6; pts[2].y = 2; pts[2].z = 3;
  for (int format : {kFormatOBC, kFormatOCN, kFormatQLF}) {
    std::vector<PointRecord> back;
    std::string error;
    ASSERT_TRUE(ParsePointsFile(WritePointsFile(pts, format), format, &back, &error)) << format << ": " << error;
    ASSERT_EQ(back.size(), pts.size());
    for (size_t k = 0; k < pts.size(); ++k) {
      EXPECT_EQ(back[k].x, pts[k].x);
      EXPECT_EQ(back[k].y, pts[k].y);
      EXPECT_EQ(back[k].z, pts[k].z);
      EXPECT_EQ(back[k].sx, pts[k].sx);
      if (format != kFormatOCN) {
        EXPECT_EQ(back[k].number, pts[k].number);
      }
    }
    if (format == kFormatOCN) {
      EXPECT_EQ(back[1].name, L"corner left");
      EXPECT_EQ(back[0].name, L"1");
      EXPECT_EQ(back[0].number, 1); // a name that is a number keeps it
    }
  }
}

// A host (or Qt, which adopts the user's locale) may run with a decimal
// comma: files are still written and read with a dot. The locale is built
// from glibc's sources (the locales package) into a private folder.
TEST(ZephExchange, NumbersKeepTheirDotUnderACommaLocale) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("zeph_locale_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string build = "localedef -i de_DE -f UTF-8 " + (dir / "de_DE.UTF-8").string() + " >/dev/null 2>&1";
  if (std::system(build.c_str()) != 0 && !std::filesystem::exists(dir / "de_DE.UTF-8")) {
    std::filesystem::remove_all(dir);
    FAIL() << "localedef cannot build de_DE.UTF-8 (tools/setup.sh installs the locales package)";
  }
  setenv("LOCPATH", dir.c_str(), 1);
  const std::string old = std::setlocale(LC_NUMERIC, nullptr);
  ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr);
  ASSERT_EQ(std::string(std::localeconv()->decimal_point), ",");

  std::vector<PointRecord> pts(1);
  pts[0].number = 7; pts[0].x = 1.5; pts[0].y = -0.25; pts[0].z = 1234.125;
  const std::string text = WritePointsFile(pts, kFormatOBC);
  std::vector<PointRecord> back;
  std::string error;
  const bool read = ParsePointsFile(text, kFormatOBC, &back, &error);
  std::vector<zeph::compute::SidecarTarget> targets(1);
  targets[0].number = 3; targets[0].x = 10.5; targets[0].y = 20.25; targets[0].coded = true;
  std::vector<zeph::compute::SidecarTarget> targetsBack;
  const bool readSidecar = zeph::compute::ZephParseSidecar(zeph::compute::ZephFormatSidecar(targets), &targetsBack, &error);

  std::setlocale(LC_NUMERIC, old.c_str());
  unsetenv("LOCPATH");
  std::filesystem::remove_all(dir);

  EXPECT_NE(text.find("1.5"), std::string::npos) << text;
  EXPECT_EQ(text.find("1,5"), std::string::npos) << text;
  ASSERT_TRUE(read) << error;
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].x, 1.5);
  EXPECT_EQ(back[0].z, 1234.125);
  ASSERT_TRUE(readSidecar) << error;
  ASSERT_EQ(targetsBack.size(), 1u);
  EXPECT_EQ(targetsBack[0].x, 10.5);
}

TEST(ZephExchange, OcnNamesThatAreNoNumbersGetFreeNumbers) {
  std::vector<PointRecord> back;
  std::string error;
  ASSERT_TRUE(ParsePointsFile("A 1 2 3\n2 4 5 6\nB 7 8 9\n", kFormatOCN, &back, &error)) << error;
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[0].number, 1);
  EXPECT_EQ(back[1].number, 2);
  EXPECT_EQ(back[2].number, 3);
  EXPECT_EQ(back[2].name, L"B");
}

TEST(ZephExchange, ScaleAndEorFilesRoundTrip) {
  std::vector<ScaleRecord> scales = {{L"bar 1", 3, 4, 1000.125, true}, {L"short", 10, 11, 0.5, false}};
  std::vector<ScaleRecord> sb;
  std::string error;
  ASSERT_TRUE(ParseScaleFile(WriteScaleFile(scales), &sb, &error)) << error;
  ASSERT_EQ(sb.size(), 2u);
  EXPECT_EQ(sb[0].name, L"bar 1");
  EXPECT_EQ(sb[0].distance, 1000.125);
  EXPECT_TRUE(sb[0].nearby);
  EXPECT_EQ(sb[1].point2, 11);

  std::vector<PoseRecord> poses(2);
  poses[0] = {1, L"img 1.jpg", 10, 20, 30, 0.1, -0.2, 3.0};
  poses[1] = {2, L"", -1e3, 0, 5e-7, 0, 0, -3.14159};
  std::vector<PoseRecord> pb;
  ASSERT_TRUE(ParseEorFile(WriteEorFile(poses), &pb, &error)) << error;
  ASSERT_EQ(pb.size(), 2u);
  EXPECT_EQ(pb[0].name, L"img 1.jpg");
  EXPECT_EQ(pb[0].kappa, 3.0);
  EXPECT_EQ(pb[1].z, 5e-7);
}

TEST(ZephExchange, CameraFileRoundTripKeepsEveryColumn) {
  Row cam = FindPage(ObjectType::Camera, ZEPH_KIND_CAMERA, ZEPH_PAGE_CAMERA_DEFAULT)->initialRows[0];
  cam[0] = std::wstring(L"Cam \"A\"");
  cam[1] = std::wstring(L"line 1\nline 2");
  cam[4] = 2; cam[5] = 4000; cam[6] = 3000; cam[7] = 23.5; cam[8] = 15.6;
  cam[10] = -24.125; cam[13] = 0.01; cam[15] = -0.02; cam[17] = -1.5e-4; cam[9] = false;
  cam[30] = 1; cam[31] = std::wstring(L"/tmp/x"); cam[32] = std::wstring(L"SN-1");
  Row back;
  std::string error;
  ASSERT_TRUE(ParseIorFile(WriteIorFile(cam), &back, &error)) << error;
  for (size_t c = 0; c < cam.size(); ++c)
    if (c != 2 && c != 3) {
      EXPECT_EQ(back[c], cam[c]) << "column " << c;
    }
}

TEST(ZephExchange, ObjectsFileRoundTripsEveryValueType) {
  Object o;
  o.path = L"/projects/p/project.obj";
  o.type = ObjectType::Project;
  for (const PageSchema* p : PagesOf(o.type, 0)) o.pages[p->name] = p->initialRows;
  Row pt(15);
  pt[0] = 5; pt[1] = std::wstring(L"a \"b\" \\ c"); pt[2] = 0x401ll; pt[3] = 1.5; pt[4] = DBL_MAX; pt[13] = 3;
  o.pages[L"Project_Measured3dPnts"].push_back(pt);
  Row& m = o.pages[L"Project_MagicNumbers"][0];
  m[1] = std::vector<double>{1, 2.5, DBL_MAX};
  m[2] = std::vector<std::wstring>{L"x y", L"", L"ü"};
  m[4] = std::vector<int>{1, -2};
  Row img(24);
  img[0] = 1; img[19] = std::vector<unsigned char>{0, 1, 254, 255};
  o.pages[L"Project_Images"].push_back(img);
  Object im;
  im.path = L"/projects/p/img/1.obj";
  im.type = ObjectType::Image;
  for (const PageSchema* p : PagesOf(im.type, 0)) im.pages[p->name] = p->initialRows;
  std::vector<Object> back;
  std::string error;
  ASSERT_TRUE(ParseObjectsFile(WriteObjectsFile({&o, &im}, "project"), "project", &back, &error)) << error;
  ASSERT_EQ(back.size(), 2u);
  // Command pages are not content: they come back as a new object's.
  o.pages[L"Project_Command"] = {};
  EXPECT_EQ(back[0].pages, o.pages);
  EXPECT_EQ(back[1].path, im.path);
}

// A page of a project file as the kernel has always written it reads and is
// written again byte for byte, and numbers read as they always did: a
// leading '+', values below the normal range (as the subnormal or zero they
// round to); overflow, hexadecimal and "inf" are refused.
TEST(ZephExchange, ProjectFileTextReadsAndIsWrittenAsBefore) {
  const std::string type = std::to_string(static_cast<int>(ObjectType::Project));
  const std::string head = "ZEPH-OBJECTS 1 project\nobject " + type + " 0 \"/projects/p/project.obj\"\n";
  const std::string targets =
      "page \"Project_TargetPnts\" 3\n"
      "row i:1 i:1024 s: \"view_01.pgm\" d:1917.282165544804 d:1856.2043358857402 d:undefined d:undefined d:undefined "
      "d:undefined d:-0.095169266162120625 d:-0.021943624420828201\n"
      "row i:2 i:0 s: \"a \\\"b\\\" \\\\ \\n\" d:4.9406564584124654e-324 d:-0 d:0.10000000000000001 "
      "d:2.2250738585072014e-308 - - d:-1.7976931348623157e+308 d:123456789\n"
      "row i:-2147483648 i:2147483647 - - - - - - - - -\n";
  const std::string text = head + targets + "end\n";
  std::vector<Object> back;
  std::string error;
  ASSERT_TRUE(ParseObjectsFile(text, "project", &back, &error)) << error;
  ASSERT_EQ(back.size(), 1u);
  const std::vector<Row>& rows = back[0].pages.at(L"Project_TargetPnts");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1][2].Get<std::wstring>(), L"a \"b\" \\ \n");
  EXPECT_EQ(rows[1][3].Get<double>(), 4.9406564584124654e-324);
  EXPECT_EQ(rows[0][5].Get<double>(), DBL_MAX);
  const std::string again = WriteObjectsFile({&back[0]}, "project");
  EXPECT_NE(again.find(targets), std::string::npos) << again;

  const std::string cell = head + "page \"Project_TargetPnts\" 1\nrow - - - ";
  struct Number { const char* text; bool ok; double value; };
  for (const Number& n : {Number{"+1.5", true, 1.5}, Number{"1e-400", true, 0.0}, Number{"-2.5e-320", true, -2.5e-320},
                          Number{"1E3", true, 1000.0}, Number{"1e999", false, 0}, Number{"0x1p3", false, 0},
                          Number{"inf", false, 0}, Number{"nan", false, 0}, Number{"1.5e", false, 0},
                          Number{"--1", false, 0}, Number{"1,5", false, 0}, Number{"", false, 0}}) {
    std::vector<Object> got;
    const bool ok = ParseObjectsFile(cell + "d:" + n.text + "\nend\n", "project", &got, &error);
    EXPECT_EQ(ok, n.ok) << n.text;
    if (ok && n.ok) EXPECT_EQ(got[0].pages.at(L"Project_TargetPnts")[0][3].Get<double>(), n.value) << n.text;
  }
}

// A large project goes to its file in pieces as the text is made: the file
// holds exactly the text made whole, and a folder that cannot take it leaves
// nothing behind.
TEST(ZephExchange, ObjectsWrittenToAFileInPiecesEqualTheWholeText) {
  Object o;
  o.path = L"/projects/p/project.obj";
  o.type = ObjectType::Project;
  for (const PageSchema* p : PagesOf(o.type, 0)) o.pages[p->name] = p->initialRows;
  std::vector<Row> targets;
  for (int n = 0; n < 30000; ++n) { // some 2.5 MB: several pieces and a part-filled last one
    Row r(11);
    r[0] = 10000 + n; r[1] = 0; r[2] = std::wstring(L"image ") + std::to_wstring(n % 60);
    r[3] = 1000.0 + n / 7.0; r[4] = 2000.0 - n / 3.0; r[9] = 0.125; r[10] = -0.5;
    targets.push_back(std::move(r));
  }
  o.pages[L"Project_TargetPnts"] = std::move(targets);
  const std::string whole = WriteObjectsFile({&o}, "project");
  ASSERT_GT(whole.size(), 2u << 20);
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("zeph_exchange_pieces_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "p.xpk").string();
  std::string error, text;
  ASSERT_TRUE(WriteObjectsTextFile(file, {&o}, "project", &error)) << error;
  ASSERT_TRUE(ReadTextFile(file, &text, &error)) << error;
  EXPECT_TRUE(text == whole);
  EXPECT_FALSE(WriteObjectsTextFile((dir / "missing" / "p.xpk").string(), {&o}, "project", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
  std::filesystem::remove_all(dir);
}

// The target pages of a large measurement are read on several threads: the
// rows land in their order, and of several bad lines the first is reported,
// wherever the threads' shares begin. A small page is read on one thread,
// as a large one is where only one core is free: both report alike.
TEST(ZephExchange, LargePagesReadInOrderAndReportTheFirstBadLine) {
  const std::string type = std::to_string(static_cast<int>(ObjectType::Project));
  auto text = [&](int n, const std::set<int>& bad, int rows) {
    std::string t = "ZEPH-OBJECTS 1 project\nobject " + type + " 0 \"/projects/p/project.obj\"\n" +
                    "page \"Project_TargetPnts\" " + std::to_string(n) + "\n";
    for (int r = 0; r < rows; ++r)
      t += "row i:" + std::string(bad.count(r) ? "x" : std::to_string(r + 1)) + " i:0 s: \"v.pgm\" d:" +
           std::to_string(r) + ".5 d:-1\n";
    return t + (rows == n ? "end\n" : "");
  };
  const int n = 30000;
  std::vector<Object> back;
  std::string error;
  ASSERT_TRUE(ParseObjectsFile(text(n, {}, n), "project", &back, &error)) << error;
  const std::vector<Row>& rows = back.at(0).pages.at(L"Project_TargetPnts");
  ASSERT_EQ(rows.size(), static_cast<size_t>(n));
  for (int r : {0, 1, n / 3, n / 2, n - 1}) {
    EXPECT_EQ(rows[r][0].Get<int>(), r + 1);
    EXPECT_EQ(rows[r][3].Get<double>(), r + 0.5);
    EXPECT_EQ(rows[r][2].Get<std::wstring>(), L"v.pgm");
  }
  // Rows start on line 4; the page line is line 3.
  const std::string cutShort = "line 3: the file ends inside the page";
  auto badCell = [](int row) { return "line " + std::to_string(4 + row) + ": bad cell in column 0"; };
  struct Case {
    int pageRows, rowsWritten;
    std::set<int> bad;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {n, n, {n - 1}, badCell(n - 1)},
           {n, n, {7000, 25000}, badCell(7000)},
           {n, n, {0, n - 1}, badCell(0)},
           {n, n - 2, {}, cutShort},           // cut short after a row's line break
           {n, n - 2, {n - 3}, badCell(n - 3)}, // the bad row comes before the end
           {50, 50, {20, 40}, badCell(20)},
           {50, 48, {}, cutShort},
           {50, 48, {47}, badCell(47)},
       }) {
    std::vector<Object> none;
    EXPECT_FALSE(ParseObjectsFile(text(c.pageRows, c.bad, c.rowsWritten), "project", &none, &error));
    EXPECT_EQ(error, c.error) << c.pageRows << " rows, " << c.rowsWritten << " written";
    EXPECT_TRUE(none.empty());
  }
}

// Image pixels dominate a project file: blobs go compressed, and files of
// older kernels (hexadecimal blobs) still read.
TEST(ZephExchange, BlobsAreWrittenCompactlyAndOldHexBlobsStillRead) {
  Object im;
  im.path = L"/projects/p/img/1.obj";
  im.type = ObjectType::Image;
  for (const PageSchema* p : PagesOf(im.type, 0)) im.pages[p->name] = p->initialRows;
  // A grey image of 1000 x 1000: smooth shading with a little noise.
  std::vector<unsigned char> pixels(1000 * 1000);
  unsigned seed = 7;
  for (size_t k = 0; k < pixels.size(); ++k) {
    seed = seed * 1103515245u + 12345u;
    pixels[k] = static_cast<unsigned char>((k % 1000) / 8 + (k / 1000) / 8 + ((seed >> 16) & 3));
  }
  im.pages[L"Image_Default"][0][1] = pixels;
  const std::string text = WriteObjectsFile({&im}, "project");
  EXPECT_LT(text.size(), pixels.size()) << "pixels take " << text.size() << " bytes of text";
  std::vector<Object> back;
  std::string error;
  ASSERT_TRUE(ParseObjectsFile(text, "project", &back, &error)) << error;
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].pages.at(L"Image_Default")[0][1], Cell(pixels));

  const std::string type = std::to_string(static_cast<int>(ObjectType::Image));
  const std::string head = "ZEPH-OBJECTS 1 project\nobject " + type + " 0 \"/projects/p/img/1.obj\"\npage \"Image_Default\" 1\nrow - ";
  ASSERT_TRUE(ParseObjectsFile(head + "B:00ff7A\nend\n", "project", &back, &error)) << error;
  EXPECT_EQ(back[0].pages.at(L"Image_Default")[0][1], Cell(std::vector<unsigned char>{0, 255, 0x7a}));
  // "abc" compressed: eJxLTEoGAAJNASc=
  ASSERT_TRUE(ParseObjectsFile(head + "Z:3,eJxLTEoGAAJNASc=\nend\n", "project", &back, &error)) << error;
  EXPECT_EQ(back[0].pages.at(L"Image_Default")[0][1], Cell(std::vector<unsigned char>{'a', 'b', 'c'}));
  for (const char* bad : {"Z:4,eJxLTEoGAAJNASc=", "Z:2,eJxLTEoGAAJNASc=", "Z:3,eJxLTEoGAAJNASc", "Z:3,eJx*TEoGAAJNASc=",
                          "Z:3,=JxLTEoGAAJNASc=", "Z:3", "Z:-1,", "Z:99999999999,eJxLTEoGAAJNASc=",
                          "Z:3,eJxLTEoGAAJNASd=", "B:abc"}) {
    std::vector<Object> none;
    EXPECT_FALSE(ParseObjectsFile(head + bad + "\nend\n", "project", &none, &error)) << bad;
  }
}

// The images of a project are packed side by side: the file holds them in
// their order as zlib streams the reader takes, the same text however the
// threads ran, within a tenth of what zlib's level 6 made of them.
TEST(ZephExchange, ImagesPackedSideBySideReadBackInTheirOrder) {
  std::vector<Object> images(12);
  size_t zlibBytes = 0;
  for (size_t i = 0; i < images.size(); ++i) {
    Object& im = images[i];
    im.path = L"/projects/p/img/" + std::to_wstring(i + 1) + L".obj";
    im.type = ObjectType::Image;
    for (const PageSchema* p : PagesOf(im.type, 0)) im.pages[p->name] = p->initialRows;
    // Dark with a little noise and a light dot: each image its own.
    std::vector<unsigned char> pixels(300 * 200 + i * 37);
    unsigned seed = 11 + static_cast<unsigned>(i);
    for (size_t k = 0; k < pixels.size(); ++k) {
      seed = seed * 1103515245u + 12345u;
      const bool dot = (k % 300) / 10 == i && (k / 300) / 10 == 5;
      pixels[k] = static_cast<unsigned char>((dot ? 220 : 30) + ((seed >> 16) % 5));
    }
    uLongf packed = compressBound(static_cast<uLong>(pixels.size()));
    std::vector<unsigned char> z(packed);
    ASSERT_EQ(compress2(z.data(), &packed, pixels.data(), static_cast<uLong>(pixels.size()), 6), Z_OK);
    zlibBytes += packed;
    im.pages[L"Image_Default"][0][1] = pixels;
    // A second blob in the row (the thumbnail) keeps the order honest.
    im.pages[L"Image_Default"][0][3] = std::vector<unsigned char>(pixels.begin(), pixels.begin() + 100 + i);
  }
  std::vector<const Object*> list;
  for (const Object& im : images) list.push_back(&im);
  const std::string text = WriteObjectsFile(list, "project");
  EXPECT_EQ(WriteObjectsFile(list, "project"), text);
  // The streams' bytes: the Base64 after each "Z:<size>," of the large blobs.
  size_t written = 0;
  for (size_t at = text.find("Z:"); at != std::string::npos; at = text.find("Z:", at + 2)) {
    const size_t comma = text.find(',', at), end = text.find_first_of(" \n", comma);
    if (std::stoul(text.substr(at + 2, comma - at - 2)) > 1000) written += (end - comma - 1) / 4 * 3;
  }
  EXPECT_LE(written, zlibBytes * 11 / 10) << "zlib level 6: " << zlibBytes;
  std::vector<Object> back;
  std::string error;
  ASSERT_TRUE(ParseObjectsFile(text, "project", &back, &error)) << error;
  ASSERT_EQ(back.size(), images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    EXPECT_EQ(back[i].path, images[i].path);
    EXPECT_EQ(back[i].pages.at(L"Image_Default")[0], images[i].pages.at(L"Image_Default")[0]) << i;
  }
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("zeph_exchange_images_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string file;
  ASSERT_TRUE(WriteObjectsTextFile((dir / "p.xpk").string(), list, "project", &error)) << error;
  ASSERT_TRUE(ReadTextFile((dir / "p.xpk").string(), &file, &error)) << error;
  EXPECT_TRUE(file == text);
  std::filesystem::remove_all(dir);
}

struct Bad {
  const char* what;
  int kind; // 0 OBC, 1 OCN, 2 QLF, 3 scale, 4 eor, 5 ior, 7 objects (observations: ZephSidecar_test.cpp)
  std::string text;
};

class ZephExchangeMalformed : public ::testing::TestWithParam<Bad> {};

TEST_P(ZephExchangeMalformed, IsRefusedWithAReasonAndNoOutput) {
  const Bad& b = GetParam();
  std::string text(b.text), error;
  bool ok = true;
  switch (b.kind) {
    case 0: case 1: case 2: {
      std::vector<PointRecord> out(1);
      ok = ParsePointsFile(text, b.kind, &out, &error);
      EXPECT_EQ(out.size(), 1u);
      break;
    }
    case 3: { std::vector<ScaleRecord> out(1); ok = ParseScaleFile(text, &out, &error); EXPECT_EQ(out.size(), 1u); break; }
    case 4: { std::vector<PoseRecord> out(1); ok = ParseEorFile(text, &out, &error); EXPECT_EQ(out.size(), 1u); break; }
    case 5: { Row out(1); ok = ParseIorFile(text, &out, &error); EXPECT_EQ(out.size(), 1u); break; }
    default: {
      std::vector<Object> out(1);
      ok = ParseObjectsFile(text, "component", &out, &error);
      EXPECT_EQ(out.size(), 1u);
      break;
    }
  }
  EXPECT_FALSE(ok) << b.what;
  EXPECT_FALSE(error.empty()) << b.what;
}


INSTANTIATE_TEST_SUITE_P(
    Table, ZephExchangeMalformed,
    ::testing::Values(
        Bad{"three fields", 0, "1 2 3\n"}, Bad{"five fields", 0, "1 2 3 4 5\n"},
        Bad{"number not a number", 0, "x 1 2 3\n"}, Bad{"zero number", 0, "0 1 2 3\n"},
        Bad{"coordinate not a number", 0, "1 1 abc 3\n"}, Bad{"hex float", 0, "1 0x10 2 3\n"},
        Bad{"infinite", 0, "1 inf 2 3\n"}, Bad{"nan", 0, "1 nan 2 3\n"}, Bad{"overflow", 0, "1 1e999 2 3\n"},
        Bad{"number out of range", 0, "99999999999 1 2 3\n"}, Bad{"duplicate number", 0, "1 1 2 3\n1 4 5 6\n"},
        Bad{"NUL byte", 0, std::string("1 1 2 3\n\0", 9)}, Bad{"undefined coordinate", 0, "1 undefined 2 3\n"},
        Bad{"unterminated quote", 1, "\"abc 1 2 3\n"}, Bad{"bad utf-8", 1, "\xff\xfe 1 2 3\n"},
        Bad{"empty field", 2, "1;;2;3\n"}, Bad{"qlf wrong count", 2, "1;2;3\n"},
        Bad{"qlf blank inside a field", 2, "1;12.5 3;0;0\n"}, Bad{"qlf blank inside the number", 2, "1 2;5;0;0\n"},
        Bad{"scale same points", 3, "a 1 1 100\n"}, Bad{"scale negative", 3, "a 1 2 -5\n"},
        Bad{"scale bad flag", 3, "a 1 2 5 maybe\n"}, Bad{"scale missing distance", 3, "a 1 2\n"},
        Bad{"eor six values", 4, "1 1 2 3 4 5\n"}, Bad{"eor text", 4, "1 1 2 3 4 5 x\n"},
        Bad{"ior no header", 5, "name = \"a\"\n"}, Bad{"ior unknown key", 5, "ZEPH-IOR 1\nfoo = 1\n"},
        Bad{"ior duplicate key", 5, "ZEPH-IOR 1\nname = \"a\"\nname = \"b\"\n"},
        Bad{"ior missing ck", 5, "ZEPH-IOR 1\nname = \"a\"\nresolution_x = 10\nresolution_y = 10\n"},
        Bad{"ior unquoted name", 5, "ZEPH-IOR 1\nname = a\nresolution_x = 10\nresolution_y = 10\nck = 1\n"},
        Bad{"ior zero resolution", 5, "ZEPH-IOR 1\nname = \"a\"\nresolution_x = 0\nresolution_y = 10\nck = 1\n"},
        Bad{"ior no equals", 5, "ZEPH-IOR 1\nname \"a\"\n"}, Bad{"ior empty", 5, ""},
        Bad{"objects wrong kind", 7, "ZEPH-OBJECTS 1 project\n"}, Bad{"objects empty", 7, "ZEPH-OBJECTS 1 component\n"},
        Bad{"objects no end", 7, "ZEPH-OBJECTS 1 component\nobject 1 2 \"/catalog/camera/1.obj\"\n"},
        Bad{"objects unknown page", 7, "ZEPH-OBJECTS 1 component\nobject 1 2 \"/c\"\npage \"Nope\" 0\nend\n"},
        Bad{"objects kind mismatch", 7, "ZEPH-OBJECTS 1 component\nobject 1 3 \"/c\"\nend\n"},
        Bad{"objects project in component", 7, "ZEPH-OBJECTS 1 component\nobject 14 0 \"/p\"\nend\n"},
        Bad{"objects row count beyond file", 7,
            "ZEPH-OBJECTS 1 component\nobject 1 2 \"/c\"\npage \"Camera_Default\" 1000000\nend\n"},
        Bad{"objects cell of wrong type", 7,
            "ZEPH-OBJECTS 1 component\nobject 1 2 \"/c\"\npage \"Camera_Default\" 1\nrow i:5\nend\n"},
        Bad{"objects too many cells", 7,
            "ZEPH-OBJECTS 1 component\nobject 1 2 \"/c\"\npage \"Scale_Default\" 1\n"
            "row - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - -\nend\n"},
        Bad{"objects list count wrong", 7,
            "ZEPH-OBJECTS 1 component\n"
            "object 1 2 \"/c\"\npage \"Camera_Default\" 1\nrow s:\"a\" - - - I:3,1\nend\n"},
        Bad{"objects two rows on a single page", 7,
            "ZEPH-OBJECTS 1 component\nobject 1 2 \"/c\"\npage \"Camera_Default\" 2\nrow\nrow\nend\n"},
        Bad{"objects duplicate path", 7,
            "ZEPH-OBJECTS 1 component\nobject 1 2 \"/c\"\nend\nobject 1 2 \"/c\"\nend\n"},
        Bad{"objects string without quotes", 7,
            "ZEPH-OBJECTS 1 component\nobject 1 2 \"/c\"\npage \"Camera_Default\" 1\nrow s:abc\nend\n"},
        Bad{"objects bad hex", 7,
            "ZEPH-OBJECTS 1 component\nobject 1 2 \"/c\"\npage \"Camera_Default\" 1\nrow B:0g\nend\n"}));

// A fresh folder under the temporary folder (TMPDIR), removed when the test
// ends, also when a check stopped it.
struct ZephExchangeTempFolder {
  ZephExchangeTempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zeph_exchange_XXXXXX").string();
    if (mkdtemp(pattern.data())) path = pattern;
  }
  ~ZephExchangeTempFolder() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

TEST(ZephExchange, WrittenFilesAppearWholeOrNotAtAll) {
  const ZephExchangeTempFolder folder;
  ASSERT_FALSE(folder.path.empty());
  const std::string& tmpl = folder.path;
  std::string file = std::string(tmpl) + "/pts.obc";
  std::string error, text;
  ASSERT_TRUE(WriteTextFile(file, "1 2 3 4\n", &error)) << error;
  ASSERT_TRUE(ReadTextFile(file, &text, &error));
  EXPECT_EQ(text, "1 2 3 4\n");
  EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));
  // A folder that does not exist: nothing is written, the reason is given.
  EXPECT_FALSE(WriteTextFile(std::string(tmpl) + "/no/such/x.obc", "x", &error));
  EXPECT_FALSE(error.empty());
}

// Files saved by old Mac editors end their lines with a lone CR: each reader
// takes them as the same file with LF (or CRLF) line ends.
TEST(ZephExchange, LinesEndingInALoneCrReadAsWithLf) {
  auto withEnds = [](const std::string& lf, const char* end) {
    std::string out;
    for (char c : lf) out += c == '\n' ? std::string(end) : std::string(1, c);
    return out;
  };
  std::vector<PointRecord> pts(2);
  pts[0].number = 3; pts[0].x = 1.5; pts[0].y = -2; pts[0].z = 7;
  pts[1].number = 9; pts[1].name = L"corner"; pts[1].x = 4; pts[1].y = 5; pts[1].z = 6;
  Row cam = FindPage(ObjectType::Camera, ZEPH_KIND_CAMERA, ZEPH_PAGE_CAMERA_DEFAULT)->initialRows[0];
  cam[0] = std::wstring(L"Old Mac camera");
  cam[1] = std::wstring(L"line 1\nline 2");
  cam[5] = 4000; cam[6] = 3000; cam[7] = 23.5; cam[8] = 15.6; cam[10] = -24.125;
  Object camera;
  camera.path = L"/c";
  camera.type = ObjectType::Camera;
  camera.kind = ZEPH_KIND_CAMERA;
  for (const PageSchema* p : PagesOf(camera.type, camera.kind)) camera.pages[p->name] = p->initialRows;
  camera.pages[ZEPH_PAGE_CAMERA_DEFAULT][0] = cam;
  const std::string objectsLf = WriteObjectsFile({&camera}, "component");
  for (const char* end : {"\r", "\r\n", "\n"}) {
    SCOPED_TRACE(end[0] == '\r' ? (end[1] ? "CRLF" : "CR") : "LF");
    std::string error;
    for (int format : {kFormatOBC, kFormatOCN, kFormatQLF}) {
      // A comment and a blank line between the points count as lines too.
      const std::string text = withEnds("# measured by hand\n\n" + WritePointsFile(pts, format), end);
      std::vector<PointRecord> back;
      ASSERT_TRUE(ParsePointsFile(text, format, &back, &error)) << format << ": " << error;
      ASSERT_EQ(back.size(), 2u) << format;
      EXPECT_EQ(back[1].x, 4);
      EXPECT_EQ(back[1].z, 6);
    }
    Row back;
    ASSERT_TRUE(ParseIorFile(withEnds(WriteIorFile(cam), end), &back, &error)) << error;
    EXPECT_EQ(back[0], cam[0]);
    EXPECT_EQ(back[1], cam[1]);
    EXPECT_EQ(back[10], cam[10]);
    std::vector<Object> objects;
    ASSERT_TRUE(ParseObjectsFile(withEnds(objectsLf, end), "component", &objects, &error)) << error;
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].pages[ZEPH_PAGE_CAMERA_DEFAULT][0][1], cam[1]);
    // A line's number is counted the same way: the reason names the right one.
    std::vector<PointRecord> none;
    EXPECT_FALSE(ParsePointsFile(withEnds("1 2 3 4\n\n5 x 7 8\n", end), kFormatOBC, &none, &error));
    EXPECT_EQ(error.rfind("line 3:", 0), 0u) << error;
  }
}

} // namespace
