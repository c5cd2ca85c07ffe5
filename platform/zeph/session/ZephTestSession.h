// Test fixture: a kernel session on a private data folder, logged in with
// the module started, plus small value helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ZEPH_Kernel.h"

namespace zeph_test {

using namespace zeph;

class KernelTest : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zeph_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    m_dir = tmpl;
    setenv("ZEPH_DATA_DIR", m_dir.c_str(), 1);
    unsetenv("ZEPH_FAIL");
    unsetenv("ZEPH_KERNEL_USER");
    unsetenv("ZEPH_KERNEL_PASSWORD");
    ASSERT_EQ(Open(), ZEPH_OK);
  }
  void TearDown() override {
    m_dis.clear();
    m_conduit.reset();
    unsetenv("ZEPH_FAIL");
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
  }

  // Starts a logged-in session with the module running.
  int Open() {
    hZEPH_Session h = nullptr;
    if (int rc = gZEPH_StartConduit("Software\\Velmar Optics\\ORQ\\", &h)) return rc;
    m_conduit = std::make_unique<cZEPH_Conduit>(h);
    if (int rc = m_conduit->Login(ZEPH_DEFAULT_USER, ZEPH_DEFAULT_PASSWORD)) return rc;
    if (int rc = m_conduit->LoadLibraryW(ZEPH_MODULE_ORQ)) return rc;
    return m_conduit->StartModule(ZEPH_MODULE_ORQ_EL);
  }
  // Ends the session (interfaces first) and starts a new one on the same folder.
  int Restart() {
    m_dis.clear();
    m_conduit.reset();
    return Open();
  }

  // A data interface owned by the fixture.
  hZEPH_Interface DI(const wchar_t* name) {
    hZEPH_Interface h = nullptr;
    EXPECT_EQ(m_conduit->CreateDI(name, &h), ZEPH_OK) << "CreateDI";
    if (!h) return nullptr;
    m_dis.push_back(std::make_unique<cZEPH_DataInterface>(h));
    return h;
  }
  hZEPH_Interface Page(const wchar_t* name, const wchar_t* page) {
    hZEPH_Interface h = DI(name);
    EXPECT_EQ(gZEPH_DataInterface_SelectPage(h, page), ZEPH_OK);
    return h;
  }

  static int GetInt(hZEPH_Interface h, int col) {
    sZEPH_Value v;
    EXPECT_EQ(gZEPH_DataInterface_GetData(h, col, &v), ZEPH_OK);
    EXPECT_EQ(v.iType, ZEPH_TYPE_INT);
    return v.iValue;
  }
  static double GetDouble(hZEPH_Interface h, int col) {
    sZEPH_Value v;
    EXPECT_EQ(gZEPH_DataInterface_GetData(h, col, &v), ZEPH_OK);
    EXPECT_EQ(v.iType, ZEPH_TYPE_DOUBLE);
    return v.dValue;
  }
  static std::wstring GetString(hZEPH_Interface h, int col) {
    sZEPH_Value v;
    EXPECT_EQ(gZEPH_DataInterface_GetData(h, col, &v), ZEPH_OK);
    EXPECT_EQ(v.iType, ZEPH_TYPE_WSTRING);
    return v.pwszValue ? std::wstring(v.pwszValue) : std::wstring();
  }
  static int SetInt(hZEPH_Interface h, int col, int x) {
    sZEPH_Value v = sZEPH_Value::Int(x);
    return gZEPH_DataInterface_SetData(h, col, &v);
  }
  static int SetDouble(hZEPH_Interface h, int col, double x) {
    sZEPH_Value v = sZEPH_Value::Double(x);
    return gZEPH_DataInterface_SetData(h, col, &v);
  }
  static int SetString(hZEPH_Interface h, int col, const wchar_t* x) {
    sZEPH_Value v = sZEPH_Value::String(x);
    return gZEPH_DataInterface_SetData(h, col, &v);
  }
  static unsigned Rows(hZEPH_Interface h) {
    unsigned n = 0;
    EXPECT_EQ(gZEPH_DataInterface_GetRowCnt(h, &n), ZEPH_OK);
    return n;
  }
  // Values of an int column over every row of the current view.
  static std::vector<int> IntColumn(hZEPH_Interface h, int col) {
    std::vector<int> out;
    EXPECT_EQ(gZEPH_DataInterface_Begin(h), ZEPH_OK);
    bool end = true;
    while (gZEPH_DataInterface_IsEnd(h, &end) == ZEPH_OK && !end) {
      out.push_back(GetInt(h, col));
      gZEPH_DataInterface_Move(h);
    }
    return out;
  }

  // New catalogue item through the catalogue page; returns its path.
  std::wstring NewItem(const wchar_t* catalog, const wchar_t* page, const wchar_t* name, int kind = 0) {
    hZEPH_Interface h = Page(catalog, page);
    EXPECT_EQ(gZEPH_DataInterface_ExecCommand(h, ZEPH_CMD_NEW), ZEPH_OK);
    std::wstring path = GetString(h, ZEPH_COL_CAT_PATH);
    EXPECT_EQ(SetString(h, ZEPH_COL_CAT_NAME, name), ZEPH_OK);
    if (kind) {
      EXPECT_EQ(SetInt(h, ZEPH_COL_CAT_KIND, kind), ZEPH_OK);
    }
    EXPECT_EQ(gZEPH_DataInterface_ExecCommand(h, ZEPH_CMD_COMMIT), ZEPH_OK);
    return path;
  }

  std::string m_dir;
  std::unique_ptr<cZEPH_Conduit> m_conduit;
  std::vector<std::unique_ptr<cZEPH_DataInterface>> m_dis;
};

} // namespace zeph_test
