#include "store/ZephDatabase.h"
#include "store/ZephFileIO.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "ZEPH_Codes.h"

namespace zeph {
namespace standin {
namespace {

Object Scale(const std::wstring& path, const std::wstring& name) {
  Object o;
  o.path = path;
  o.type = ObjectType::Scale;
  o.kind = ZEPH_KIND_SCALE;
  Row r(8);
  r[0] = name;
  r[2] = 1700000000LL;
  r[6] = 1000.5;
  r[7] = true;
  o.pages[L"Scale_Default"] = {r};
  return o;
}

std::vector<unsigned char> TwoScales() {
  Object a = Scale(L"/catalog/scale/a.obj", L"A"), b = Scale(L"/catalog/scale/b.obj", L"B \u20ac");
  return SerializeDatabase({&a, &b});
}

void PutU32(std::vector<unsigned char>& d, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) d[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// Recomputes the trailing checksum so a test reaches the structural checks.
void Reseal(std::vector<unsigned char>& d) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i + 4 < d.size(); ++i) {
    c ^= d[i];
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  PutU32(d, d.size() - 4, c ^ 0xFFFFFFFFu);
}

// Versions of an object share the rows of unchanged pages; a change through
// any non-const path gives the changed page rows of its own and leaves every
// other version as it was.
TEST(ZephDatabase, CopiesShareUnchangedPagesAndAChangeNeverReachesAnotherVersion) {
  Object a = Scale(L"/catalog/scale/a.obj", L"A");
  a.pages[L"Scale_Other"] = std::vector<Row>{Row{1}, Row{2}, Row{3}};
  const std::vector<Row> before = a.pages.at(L"Scale_Default");
  const std::vector<std::function<void(Object&)>> changes = {
      [](Object& o) { o.pages[L"Scale_Default"][0][0] = std::wstring(L"changed"); },
      [](Object& o) { o.pages[L"Scale_Default"].push_back(Row(8)); },
      [](Object& o) { for (Row& r : o.pages[L"Scale_Default"]) r[6] = 2.0; },
      [](Object& o) { std::vector<Row>& rows = o.pages[L"Scale_Default"]; rows.clear(); },
      [](Object& o) { Page& p = o.pages[L"Scale_Default"]; p.erase(p.begin()); },
      [](Object& o) { o.pages[L"Scale_Default"].back()[7] = false; },
  };
  for (size_t n = 0; n < changes.size(); ++n) {
    Object b = a;
    const Object c = b; // a third version held by a reader
    EXPECT_TRUE(b.pages.at(L"Scale_Default").SharesRowsWith(a.pages.at(L"Scale_Default")));
    changes[n](b);
    EXPECT_NE(b.pages.at(L"Scale_Default"), before) << n;
    EXPECT_EQ(a.pages.at(L"Scale_Default"), before) << n;
    EXPECT_EQ(c.pages.at(L"Scale_Default"), before) << n;
    EXPECT_FALSE(b.pages.at(L"Scale_Default").SharesRowsWith(a.pages.at(L"Scale_Default"))) << n;
    // The page not changed is still one set of rows for all three.
    EXPECT_TRUE(b.pages.at(L"Scale_Other").SharesRowsWith(a.pages.at(L"Scale_Other"))) << n;
    EXPECT_TRUE(c.pages.at(L"Scale_Other").SharesRowsWith(a.pages.at(L"Scale_Other"))) << n;
  }
  // Reading a version through const access copies nothing.
  Object d = a;
  const Object& reader = d;
  EXPECT_EQ(reader.pages.at(L"Scale_Other")[2][0], Cell(3));
  for (const Row& r : reader.pages.at(L"Scale_Other")) EXPECT_EQ(r.size(), 1u);
  EXPECT_TRUE(d.pages.at(L"Scale_Other").SharesRowsWith(a.pages.at(L"Scale_Other")));
  // Pages compare by their rows.
  EXPECT_EQ(d.pages, a.pages);
  d.pages[L"Scale_Other"] = std::vector<Row>{Row{1}, Row{2}, Row{3}};
  EXPECT_EQ(d.pages, a.pages);
  d.pages[L"Scale_Other"] = std::vector<Row>{};
  EXPECT_NE(d.pages, a.pages);
}

TEST(ZephDatabase, RoundTripKeepsObjectsAndPadsShortRows) {
  std::vector<unsigned char> bytes = TwoScales();
  std::vector<Object> out;
  std::string error;
  ASSERT_TRUE(ParseDatabase(bytes.data(), bytes.size(), &out, &error)) << error;
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].path, L"/catalog/scale/b.obj");
  const Row& r = out[1].pages.at(L"Scale_Default")[0];
  EXPECT_EQ(r[0].Get<std::wstring>(), L"B \u20ac");
  EXPECT_EQ(r[6].Get<double>(), 1000.5);
  EXPECT_TRUE(r[7].Get<bool>());
  EXPECT_EQ(r[1].index(), 0u);
  EXPECT_EQ(SerializeDatabase({&out[0], &out[1]}), bytes);
}

TEST(ZephDatabase, PagesMissingFromTheFileStartEmpty) {
  Object ref;
  ref.path = L"/catalog/reference/r.obj";
  ref.type = ObjectType::Reference;
  ref.kind = ZEPH_KIND_REFERENCE;
  ref.pages[L"Reference_Default"] = {Row(6)};
  std::vector<unsigned char> bytes = SerializeDatabase({&ref});
  std::vector<Object> out;
  std::string error;
  ASSERT_TRUE(ParseDatabase(bytes.data(), bytes.size(), &out, &error)) << error;
  ASSERT_EQ(out.size(), 1u);
  ASSERT_EQ(out[0].pages.count(L"Reference_Points"), 1u);
  EXPECT_TRUE(out[0].pages.at(L"Reference_Points").empty());
}

TEST(ZephDatabase, DamagedFilesAreRefusedWithAReason) {
  const std::vector<unsigned char> good = TwoScales();
  // Offsets: magic 8, version 4, count 4, then the first object's path length.
  const size_t firstPathLen = 16;
  const size_t firstType = firstPathLen + 4 + 4 * std::wcslen(L"/catalog/scale/a.obj");
  struct Case {
    const char* what;
    std::function<void(std::vector<unsigned char>&)> damage;
    bool reseal;
  };
  const Case cases[] = {
      {"empty", [](auto& d) { d.clear(); }, false},
      {"truncated", [](auto& d) { d.resize(d.size() - 9); }, false},
      {"bit flip", [](auto& d) { d[d.size() / 2] ^= 1; }, false},
      {"magic", [](auto& d) { d[0] = 'X'; }, true},
      {"version", [](auto& d) { PutU32(d, 8, 2); }, true},
      {"object count beyond the file", [](auto& d) { PutU32(d, 12, 0x7FFFFFFF); }, true},
      {"path length beyond the file", [firstPathLen](auto& d) { PutU32(d, firstPathLen, 0xFFFFFFF0u); }, true},
      {"unknown type", [firstType](auto& d) { PutU32(d, firstType, 99); }, true},
      {"type not kept on disk", [firstType](auto& d) { PutU32(d, firstType, static_cast<uint32_t>(ObjectType::Catalog)); }, true},
      {"kind of another type", [firstType](auto& d) { PutU32(d, firstType + 4, ZEPH_KIND_CAMERA); }, true},
      {"page count", [firstType](auto& d) { PutU32(d, firstType + 8, 1000); }, true},
      {"trailing bytes", [](auto& d) { d.insert(d.end() - 4, 3, 0); }, true},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> d = good;
    c.damage(d);
    if (c.reseal && d.size() >= 4) Reseal(d);
    std::vector<Object> out;
    std::string error;
    EXPECT_FALSE(ParseDatabase(d.data(), d.size(), &out, &error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
    EXPECT_TRUE(out.empty()) << c.what;
  }
}

TEST(ZephDatabase, CellOfTheWrongTypeOrAnUnknownPageIsRefused) {
  Object o = Scale(L"/catalog/scale/a.obj", L"A");
  o.pages[L"Scale_Default"][0][6] = 5; // int in a double column
  std::vector<unsigned char> bytes = SerializeDatabase({&o});
  std::vector<Object> out;
  std::string error;
  EXPECT_FALSE(ParseDatabase(bytes.data(), bytes.size(), &out, &error));

  Object p = Scale(L"/catalog/scale/a.obj", L"A");
  p.pages[L"Camera_Default"] = {Row(33)}; // page of another type: written without columns
  bytes = SerializeDatabase({&p});
  EXPECT_FALSE(ParseDatabase(bytes.data(), bytes.size(), &out, &error));

  Object a = Scale(L"/catalog/scale/a.obj", L"A");
  bytes = SerializeDatabase({&a, &a});
  EXPECT_FALSE(ParseDatabase(bytes.data(), bytes.size(), &out, &error));
  EXPECT_EQ(error, "object stored twice");
}

TEST(ZephDatabase, AtomicWriteReplacesTheFileAndLeavesNoTemporary) {
  std::string dir = testing::TempDir() + "zeph_atomic";
  std::filesystem::create_directories(dir);
  std::string file = dir + "/db";
  std::string error;
  ASSERT_TRUE(WriteFileAtomic(file, {1, 2, 3}, &error)) << error;
  ASSERT_TRUE(WriteFileAtomic(file, {4, 5}, &error)) << error;
  std::ifstream in(file, std::ios::binary);
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, std::string("\x04\x05", 2));
  EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));
  EXPECT_FALSE(WriteFileAtomic(dir + "/missing/db", {1}, &error));
  EXPECT_FALSE(error.empty());
  std::filesystem::remove_all(dir);
}

// A writer killed between creating its temporary file and renaming it leaves
// the file behind; the next write into that folder removes such files of
// processes that no longer run, and nothing else.
TEST(ZephDatabase, WritingRemovesTheTemporariesOfDeadWriters) {
  const std::string dir = testing::TempDir() + "zeph_stale";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);  // its id now names no process
  const std::string dead = std::to_string(child), self = std::to_string(getpid());
  auto touch = [&](const std::string& name) { std::ofstream(dir + "/" + name) << "partial"; };
  const std::string stale = ".zeph-" + dead + "-0123456789abcdef.tmp";
  touch(stale);
  touch(".zeph-" + dead + "-0123456789ABCDEF.tmp");
  const std::vector<std::string> kept = {
      ".zeph-" + self + "-0123456789abcdef.tmp",  // this process's own
      ".zeph-1-0123456789abcdef.tmp",             // a process that runs
      ".zeph-" + dead + "-0123456789abcde.tmp",   // not the writer's name
      ".zeph-" + dead + "-0123456789abcdef.tmp~",
      "zeph-" + dead + "-0123456789abcdef.tmp",
      "notes.tmp"};
  for (const std::string& name : kept) touch(name);
  const std::string link = ".zeph-" + dead + "-fedcba9876543210.tmp";
  ASSERT_EQ(symlink("notes.tmp", (dir + "/" + link).c_str()), 0);
  std::string error;
  ASSERT_TRUE(fileio::WriteFileReplacing(dir + "/target", std::string("new"), &error)) << error;
  EXPECT_FALSE(std::filesystem::exists(dir + "/" + stale));
  EXPECT_FALSE(std::filesystem::exists(dir + "/.zeph-" + dead + "-0123456789ABCDEF.tmp"));
  for (const std::string& name : kept) EXPECT_TRUE(std::filesystem::exists(dir + "/" + name)) << name;
  EXPECT_TRUE(std::filesystem::is_symlink(dir + "/" + link));
  std::filesystem::remove_all(dir);
}

} // namespace
} // namespace standin
} // namespace zeph
