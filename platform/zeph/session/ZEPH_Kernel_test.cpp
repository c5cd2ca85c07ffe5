#include "ZEPH_Kernel.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include <sys/stat.h>

#include "session/ZephTestSession.h"

namespace zeph_test {
namespace {

// What the last start said about its database (the test's paths are ASCII).
std::string StartFailureText() {
  wchar_t why[1024] = {0};
  EXPECT_EQ(gZEPH_GetStartFailure(why, 1024), ZEPH_OK);
  std::string text;
  for (const wchar_t* c = why; *c; ++c) text += static_cast<char>(*c);
  return text;
}

// --- session -------------------------------------------------------------------

TEST_F(KernelTest, StartUpHooksAndWrongLoginFailWithTheirOwnCodes) {
  m_dis.clear();
  m_conduit.reset();

  setenv("ZEPH_FAIL", "start", 1);
  hZEPH_Session h = nullptr;
  EXPECT_NE(gZEPH_StartConduit("Software\\Velmar Optics\\ORQ\\", &h), ZEPH_OK);
  EXPECT_EQ(h, nullptr);

  setenv("ZEPH_FAIL", "login", 1);
  EXPECT_EQ(Open(), ZEPH_E_LOGIN);
  hZEPH_Interface di = nullptr;
  EXPECT_EQ(m_conduit->CreateDI(ZEPH_DI_CAMERA_CATALOG, &di), ZEPH_E_LOGIN);

  setenv("ZEPH_FAIL", "module", 1);
  EXPECT_EQ(Open(), ZEPH_E_MODULE);
  EXPECT_EQ(m_conduit->CreateDI(ZEPH_DI_CAMERA_CATALOG, &di), ZEPH_E_MODULE);

  unsetenv("ZEPH_FAIL");
  EXPECT_EQ(Open(), ZEPH_OK);
  EXPECT_EQ(m_conduit->Login(L"orq", L"wrong"), ZEPH_E_LOGIN);
  EXPECT_EQ(m_conduit->CreateDI(ZEPH_DI_CAMERA_CATALOG, &di), ZEPH_E_LOGIN);
  EXPECT_EQ(m_conduit->Login(nullptr, L"x"), ZEPH_E_ARGUMENT);
}

TEST_F(KernelTest, LoginFollowsTheConfiguredUserAndModulesAreLookedUpByName) {
  setenv("ZEPH_KERNEL_USER", "meas", 1);
  setenv("ZEPH_KERNEL_PASSWORD", "s3cret", 1);
  EXPECT_EQ(m_conduit->Login(ZEPH_DEFAULT_USER, ZEPH_DEFAULT_PASSWORD), ZEPH_E_LOGIN);
  EXPECT_EQ(m_conduit->Login(L"meas", L"s3cret"), ZEPH_OK);
  unsetenv("ZEPH_KERNEL_USER");
  unsetenv("ZEPH_KERNEL_PASSWORD");

  EXPECT_EQ(m_conduit->LoadLibraryW(L"/opt/kernel/ORQ.dll"), ZEPH_OK);
  EXPECT_EQ(m_conduit->LoadLibraryW(L"libother.so"), ZEPH_E_MODULE);
  EXPECT_EQ(m_conduit->StartModule("DemoEL"), ZEPH_OK);
  EXPECT_EQ(m_conduit->StartModule("NoSuchEL"), ZEPH_E_MODULE);
  EXPECT_EQ(m_conduit->StopModule("DemoEL"), ZEPH_OK);
  EXPECT_EQ(m_conduit->StopModule("DemoEL"), ZEPH_E_MODULE);
  EXPECT_EQ(m_conduit->ThreadInit(), ZEPH_OK);
  EXPECT_EQ(m_conduit->ThreadRelease(), ZEPH_OK);
  EXPECT_EQ(m_conduit->ThreadRelease(), ZEPH_E_FAILED);
  EXPECT_EQ(m_conduit->Logout(), ZEPH_OK);
  hZEPH_Interface di = nullptr;
  EXPECT_EQ(m_conduit->CreateDI(ZEPH_DI_CAMERA_CATALOG, &di), ZEPH_E_LOGIN);
}

TEST_F(KernelTest, DestroyedSessionAndInterfaceHandlesAreRefused) {
  hZEPH_Interface di = nullptr;
  ASSERT_EQ(m_conduit->CreateDI(ZEPH_DI_CAMERA_CATALOG, &di), ZEPH_OK);
  hZEPH_Session s = m_conduit->GetSession();
  ASSERT_EQ(gZEPH_Conduit_Destroy(s), ZEPH_OK);
  EXPECT_EQ(gZEPH_Conduit_Destroy(s), ZEPH_E_HANDLE);
  EXPECT_EQ(gZEPH_DataInterface_SelectPage(di, ZEPH_PAGE_CAMERA_CATALOG), ZEPH_E_HANDLE);
  EXPECT_EQ(gZEPH_DataInterface_Begin(nullptr), ZEPH_E_HANDLE);
  m_conduit.reset(); // destroys the handle a second time: refused quietly
  { cZEPH_DataInterface stale(di); }
}

// --- catalogues ------------------------------------------------------------------

TEST_F(KernelTest, NewCatalogueItemHasAnObjectWithItsDefaultPage) {
  std::wstring path = NewItem(ZEPH_DI_CAMERA_CATALOG, ZEPH_PAGE_CAMERA_CATALOG, L"Cam A");
  EXPECT_EQ(path.rfind(L"/catalog/camera/", 0), 0u);

  hZEPH_Interface cat = Page(ZEPH_DI_CAMERA_CATALOG, ZEPH_PAGE_CAMERA_CATALOG);
  ASSERT_EQ(Rows(cat), 1u);
  EXPECT_EQ(GetString(cat, ZEPH_COL_CAT_NAME), L"Cam A");
  EXPECT_EQ(GetInt(cat, ZEPH_COL_CAT_KIND), ZEPH_KIND_CAMERA);
  sZEPH_Value created;
  ASSERT_EQ(gZEPH_DataInterface_GetData(cat, ZEPH_COL_CAT_CREATED, &created), ZEPH_OK);
  EXPECT_EQ(created.iType, ZEPH_TYPE_INT64);
  EXPECT_GT(created.llValue, 1600000000);

  hZEPH_Interface cam = Page(path.c_str(), ZEPH_PAGE_CAMERA_DEFAULT);
  EXPECT_EQ(GetString(cam, 0), L"Cam A");
  EXPECT_EQ(GetInt(cam, 30), 0); // memory card
  EXPECT_EQ(GetInt(cam, 4), ZEPH_UNDEFINED_INT);
  EXPECT_EQ(GetDouble(cam, 10), ZEPH_UNDEFINED_DOUBLE);
  wchar_t buf[128];
  ASSERT_EQ(gZEPH_DataInterface_GetCurrentPath(cam, buf, 128), ZEPH_OK);
  EXPECT_EQ(std::wstring(buf), path);
  ASSERT_EQ(gZEPH_DataInterface_GetCurrentPath(cam, buf, 5), ZEPH_E_BUFFER);
  EXPECT_EQ(std::wstring(buf), L"/cat");
}

TEST_F(KernelTest, ItemEditsReachTheCatalogueAndAdaptersChooseTheirKind) {
  std::wstring path = NewItem(ZEPH_DI_REFERENCE_CATALOG, ZEPH_PAGE_REFERENCE_CATALOG, L"Ref");
  hZEPH_Interface ref = Page(path.c_str(), ZEPH_PAGE_REFERENCE_DEFAULT);
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(ref, ZEPH_CMD_EDIT), ZEPH_OK);
  ASSERT_EQ(SetString(ref, 0, L"Ref renamed"), ZEPH_OK);
  ASSERT_EQ(SetInt(ref, 5, 2), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(ref, ZEPH_CMD_COMMIT), ZEPH_OK);
  EXPECT_EQ(GetString(ref, 4), path);

  hZEPH_Interface cat = Page(ZEPH_DI_REFERENCE_CATALOG, ZEPH_PAGE_REFERENCE_CATALOG);
  EXPECT_EQ(GetString(cat, ZEPH_COL_CAT_NAME), L"Ref renamed");
  EXPECT_EQ(GetInt(cat, ZEPH_COL_CAT_REFTYPE), 2);

  std::wstring two = NewItem(ZEPH_DI_ADAPTER_CATALOG, ZEPH_PAGE_ADAPTER_CATALOG, L"Two", ZEPH_KIND_ADAPTER_TWO);
  std::wstring group = NewItem(ZEPH_DI_ADAPTER_CATALOG, ZEPH_PAGE_ADAPTER_CATALOG, L"Grp", ZEPH_KIND_ADAPTER_GROUP);
  hZEPH_Interface ad = Page(two.c_str(), ZEPH_PAGE_ADAPTER_TWO_POINTS);
  EXPECT_EQ(Rows(ad), 1u);
  hZEPH_Interface grp = Page(group.c_str(), ZEPH_PAGE_ADAPTERGROUP_ADAPTER);
  ASSERT_EQ(Rows(grp), 1u); // the two-point adapter, switched off
  EXPECT_EQ(GetString(grp, 0), two);
  // A kind outside the catalogue, or changing the kind of an existing row, is refused.
  hZEPH_Interface acat = Page(ZEPH_DI_ADAPTER_CATALOG, ZEPH_PAGE_ADAPTER_CATALOG);
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(acat, ZEPH_CMD_NEW), ZEPH_OK);
  EXPECT_EQ(SetInt(acat, ZEPH_COL_CAT_KIND, ZEPH_KIND_CAMERA), ZEPH_E_ARGUMENT);
  ASSERT_EQ(gZEPH_DataInterface_MoveTo(acat, 0), ZEPH_OK);
  EXPECT_EQ(SetInt(acat, ZEPH_COL_CAT_KIND, ZEPH_KIND_ADAPTER_MULTI), ZEPH_E_READ_ONLY);
  EXPECT_EQ(gZEPH_DataInterface_ExecCommand(acat, ZEPH_CMD_ROLLBACK), ZEPH_OK);
}

TEST_F(KernelTest, DuplicateCopiesPagesAndDeleteIsRefusedWhileATemplateUsesTheItem) {
  std::wstring ref = NewItem(ZEPH_DI_REFERENCE_CATALOG, ZEPH_PAGE_REFERENCE_CATALOG, L"Ref");
  hZEPH_Interface pts = Page(ref.c_str(), ZEPH_PAGE_REFERENCE_POINTS);
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(pts, ZEPH_CMD_NEW), ZEPH_OK);
  ASSERT_EQ(SetInt(pts, 0, 7), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(pts, ZEPH_CMD_COMMIT), ZEPH_OK);

  hZEPH_Interface cat = Page(ZEPH_DI_REFERENCE_CATALOG, ZEPH_PAGE_REFERENCE_CATALOG);
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(cat, ZEPH_CMD_DUPLICATE), ZEPH_OK);
  std::wstring copy = GetString(cat, ZEPH_COL_CAT_PATH);
  ASSERT_NE(copy, ref);
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(cat, ZEPH_CMD_COMMIT), ZEPH_OK);
  EXPECT_EQ(Rows(cat), 2u);
  hZEPH_Interface copyPts = Page(copy.c_str(), ZEPH_PAGE_REFERENCE_POINTS);
  ASSERT_EQ(Rows(copyPts), 1u);
  EXPECT_EQ(GetInt(copyPts, 0), 7);

  // A template takes the reference: the catalogue keeps it.
  std::wstring tpl = NewItem(ZEPH_DI_TEMPLATE_CATALOG, ZEPH_PAGE_TEMPLATE_CATALOG, L"Tpl");
  hZEPH_Interface comp = Page(tpl.c_str(), ZEPH_PAGE_TEMPLATE_COMPONENTS);
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(comp, ZEPH_CMD_FILL), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_SetFilter(comp, (L"0:\"" + ref + L"\"").c_str(), ZEPH_FILTER_EXACT), ZEPH_OK);
  ASSERT_EQ(Rows(comp), 1u);
  EXPECT_EQ(GetInt(comp, ZEPH_COL_COMP_KIND), ZEPH_KIND_REFERENCE);
  EXPECT_EQ(GetString(comp, ZEPH_COL_COMP_HEADER), L"Ref");
  ASSERT_EQ(SetInt(comp, ZEPH_COL_COMP_AMOUNT, 1), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(comp, ZEPH_CMD_COMMIT), ZEPH_OK);

  ASSERT_EQ(gZEPH_DataInterface_SetFilter(cat, (L"4:\"" + ref + L"\"").c_str(), ZEPH_FILTER_EXACT), ZEPH_OK);
  ASSERT_EQ(Rows(cat), 1u);
  unsigned states = 0;
  ASSERT_EQ(gZEPH_DataInterface_GetCommandStates(cat, &states), ZEPH_OK);
  EXPECT_FALSE(gZEPH_ExtractCmdState(states, ZEPH_CMD_DELETE));
  EXPECT_TRUE(gZEPH_ExtractCmdState(states, ZEPH_CMD_DUPLICATE));
  EXPECT_EQ(gZEPH_DataInterface_ExecCommand(cat, ZEPH_CMD_DELETE), ZEPH_E_IN_USE);
  EXPECT_EQ(Rows(cat), 1u);

  // Released by the template, it can go; its copy stays.
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(comp, ZEPH_CMD_EDIT), ZEPH_OK);
  ASSERT_EQ(SetInt(comp, ZEPH_COL_COMP_AMOUNT, 0), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(comp, ZEPH_CMD_COMMIT), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(cat, ZEPH_CMD_DELETE), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(cat, ZEPH_CMD_COMMIT), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_SetFilter(cat, nullptr, 0), ZEPH_OK);
  ASSERT_EQ(Rows(cat), 1u);
  EXPECT_EQ(GetString(cat, ZEPH_COL_CAT_PATH), copy);
  hZEPH_Interface gone = nullptr;
  EXPECT_EQ(m_conduit->CreateDI(ref.c_str(), &gone), ZEPH_E_NOT_FOUND);
  // The template no longer lists it.
  ASSERT_EQ(gZEPH_DataInterface_SelectPage(comp, ZEPH_PAGE_TEMPLATE_DEFAULT), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_SelectPage(comp, ZEPH_PAGE_TEMPLATE_COMPONENTS), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_SetFilter(comp, L"2=1", 0), ZEPH_OK);
  ASSERT_EQ(Rows(comp), 1u);
  EXPECT_EQ(GetString(comp, 0), copy);
}

// --- edits -----------------------------------------------------------------------

TEST_F(KernelTest, CommitPublishesAndRollbackDiscardsTheStagedEdit) {
  hZEPH_Interface a = Page(ZEPH_PATH_GLOBALS, ZEPH_PAGE_GLOBALS_K5PROFILES);
  hZEPH_Interface b = Page(ZEPH_PATH_GLOBALS, ZEPH_PAGE_GLOBALS_K5PROFILES);
  ASSERT_EQ(Rows(a), 2u); // the two default profiles

  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(a, ZEPH_CMD_NEW), ZEPH_OK);
  ASSERT_EQ(SetString(a, 0, L"Mine"), ZEPH_OK);
  EXPECT_EQ(Rows(a), 3u);
  EXPECT_EQ(Rows(b), 2u); // others see the committed state only
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(a, ZEPH_CMD_ROLLBACK), ZEPH_OK);
  EXPECT_EQ(Rows(a), 2u);
  EXPECT_EQ(gZEPH_DataInterface_ExecCommand(a, ZEPH_CMD_ROLLBACK), ZEPH_E_NOT_EDITING);

  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(a, ZEPH_CMD_NEW), ZEPH_OK);
  ASSERT_EQ(SetString(a, 0, L"Mine"), ZEPH_OK);
  ASSERT_EQ(SetInt(a, 1, 30), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(a, ZEPH_CMD_COMMIT), ZEPH_OK);
  EXPECT_EQ(gZEPH_DataInterface_ExecCommand(a, ZEPH_CMD_COMMIT), ZEPH_E_NOT_EDITING);
  ASSERT_EQ(Rows(b), 3u);
  ASSERT_EQ(gZEPH_DataInterface_MoveTo(b, 2), ZEPH_OK);
  EXPECT_EQ(GetString(b, 0), L"Mine");
  EXPECT_EQ(GetInt(b, 1), 30);
  EXPECT_EQ(GetInt(b, 2), ZEPH_UNDEFINED_INT);

  // End edit discards what was not committed.
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(a, ZEPH_CMD_EDIT), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_MoveTo(a, 2), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(a, ZEPH_CMD_DELETE), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(a, ZEPH_CMD_END_EDIT), ZEPH_OK);
  EXPECT_EQ(Rows(a), 3u);
}

TEST_F(KernelTest, CommandRowsAndCommandStatesFollowThePage) {
  hZEPH_Interface cmd = Page(ZEPH_DI_TEMPLATE_CMD, ZEPH_PAGE_TEMPLATE_COMMAND);
  unsigned st = 0;
  ASSERT_EQ(gZEPH_DataInterface_GetCommandStates(cmd, &st), ZEPH_OK);
  EXPECT_TRUE(gZEPH_ExtractCmdState(st, ZEPH_CMD_EDIT));
  EXPECT_FALSE(gZEPH_ExtractCmdState(st, ZEPH_CMD_COMMIT));
  EXPECT_FALSE(gZEPH_ExtractCmdState(st, ZEPH_CMD_NEW));
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(cmd, ZEPH_CMD_EDIT), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(cmd, ZEPH_CMD_EDIT), ZEPH_OK);
  EXPECT_EQ(Rows(cmd), 2u);
  int row = -1;
  ASSERT_EQ(gZEPH_DataInterface_GetCurrentRow(cmd, &row), ZEPH_OK);
  EXPECT_EQ(row, 1); // each command row becomes current
  ASSERT_EQ(gZEPH_DataInterface_GetCommandStates(cmd, &st), ZEPH_OK);
  EXPECT_TRUE(gZEPH_ExtractCmdState(st, ZEPH_CMD_COMMIT));
  EXPECT_EQ(gZEPH_DataInterface_ExecCommand(cmd, ZEPH_CMD_EXECUTE), ZEPH_E_COMMAND); // commit first
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(cmd, ZEPH_CMD_COMMIT), ZEPH_OK);
  EXPECT_EQ(gZEPH_DataInterface_ExecCommand(cmd, ZEPH_CMD_NEW), ZEPH_E_COMMAND);
  EXPECT_FALSE(gZEPH_ExtractCmdState(0xFFFFu, 0));
}

// --- bad calls -------------------------------------------------------------------

TEST_F(KernelTest, EveryBadCallFailsAndChangesNothing) {
  hZEPH_Interface g = Page(ZEPH_PATH_GLOBALS, ZEPH_PAGE_GLOBALS_K5PROFILES);
  hZEPH_Interface fresh = DI(ZEPH_PATH_GLOBALS);
  sZEPH_Value v;
  sZEPH_Value i5 = sZEPH_Value::Int(5);

  // No page selected.
  EXPECT_EQ(gZEPH_DataInterface_GetData(fresh, 0, &v), ZEPH_E_NO_PAGE);
  EXPECT_EQ(gZEPH_DataInterface_ExecCommand(fresh, ZEPH_CMD_EDIT), ZEPH_E_NO_PAGE);
  EXPECT_EQ(gZEPH_DataInterface_SetFilter(fresh, L"0=1", 0), ZEPH_E_NO_PAGE);
  // Wrong page: the old page stays selected.
  EXPECT_EQ(gZEPH_DataInterface_SelectPage(g, L"Camera_Default"), ZEPH_E_NOT_FOUND);
  EXPECT_EQ(gZEPH_DataInterface_SelectPage(g, nullptr), ZEPH_E_ARGUMENT);
  EXPECT_EQ(Rows(g), 2u);
  // No edit open.
  EXPECT_EQ(gZEPH_DataInterface_SetData(g, 1, &i5), ZEPH_E_NOT_EDITING);
  // Wrong column, wrong type, read-only, null value: the stored value stays.
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(g, ZEPH_CMD_EDIT), ZEPH_OK);
  EXPECT_EQ(gZEPH_DataInterface_SetData(g, 4, &i5), ZEPH_E_COLUMN);
  EXPECT_EQ(gZEPH_DataInterface_SetData(g, -1, &i5), ZEPH_E_COLUMN);
  EXPECT_EQ(gZEPH_DataInterface_GetData(g, 99, &v), ZEPH_E_COLUMN);
  EXPECT_EQ(gZEPH_DataInterface_SetData(g, 0, &i5), ZEPH_E_TYPE);
  sZEPH_Value badString = sZEPH_Value::String(nullptr);
  EXPECT_EQ(gZEPH_DataInterface_SetData(g, 0, &badString), ZEPH_E_ARGUMENT);
  EXPECT_EQ(gZEPH_DataInterface_SetData(g, 0, nullptr), ZEPH_E_ARGUMENT);
  EXPECT_EQ(gZEPH_DataInterface_ExecCommand(g, 4), ZEPH_E_COMMAND);
  EXPECT_EQ(gZEPH_DataInterface_ExecCommand(g, ZEPH_CMD_FILL), ZEPH_E_COMMAND);
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(g, ZEPH_CMD_COMMIT), ZEPH_OK);
  EXPECT_EQ(GetString(g, 0), L"Default standard targets");
  EXPECT_EQ(GetInt(g, 1), 28);

  hZEPH_Interface cat = Page(ZEPH_DI_CAMERA_CATALOG, ZEPH_PAGE_CAMERA_CATALOG);
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(cat, ZEPH_CMD_NEW), ZEPH_OK);
  sZEPH_Value t = sZEPH_Value::Int64(5);
  EXPECT_EQ(gZEPH_DataInterface_SetData(cat, ZEPH_COL_CAT_CREATED, &t), ZEPH_E_READ_ONLY);
  EXPECT_EQ(SetString(cat, ZEPH_COL_CAT_PATH, L"/etc/passwd"), ZEPH_E_READ_ONLY);
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(cat, ZEPH_CMD_ROLLBACK), ZEPH_OK);
  EXPECT_EQ(Rows(cat), 0u);

  // Cursor bounds and empty pages.
  EXPECT_EQ(gZEPH_DataInterface_GetData(cat, 0, &v), ZEPH_E_NO_ROW);
  EXPECT_EQ(gZEPH_DataInterface_MoveTo(g, 2), ZEPH_E_NO_ROW);
  ASSERT_EQ(gZEPH_DataInterface_MoveTo(g, 1), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_Move(g), ZEPH_OK);
  EXPECT_EQ(gZEPH_DataInterface_Move(g), ZEPH_E_NO_ROW);
  int row = 0;
  ASSERT_EQ(gZEPH_DataInterface_GetCurrentRow(g, &row), ZEPH_OK);
  EXPECT_EQ(row, -1);

  // Null outputs, unknown names, units out of range.
  EXPECT_EQ(gZEPH_DataInterface_GetRowCnt(g, nullptr), ZEPH_E_ARGUMENT);
  EXPECT_EQ(gZEPH_DataInterface_GetDataInfo(g, 0, nullptr), ZEPH_E_ARGUMENT);
  hZEPH_Interface none = nullptr;
  EXPECT_EQ(m_conduit->CreateDI(L"kernel:NoSuch", &none), ZEPH_E_NOT_FOUND);
  EXPECT_EQ(m_conduit->CreateDI(nullptr, &none), ZEPH_E_ARGUMENT);
  EXPECT_EQ(gZEPH_Interface_SetUnits(g, 9, 1), ZEPH_E_ARGUMENT);
  EXPECT_EQ(gZEPH_Interface_SetUnits(g, 1, 0), ZEPH_E_ARGUMENT);
  int unit = 0;
  ASSERT_EQ(gZEPH_Interface_GetSpaceUnits(g, &unit), ZEPH_OK);
  EXPECT_EQ(unit, ZEPH_LENGTH_MM);
  // Data calls on a factory interface and factory calls on a data interface.
  hZEPH_Interface fi = nullptr;
  ASSERT_EQ(m_conduit->CreateFI(ZEPH_FI_CAMERA, &fi), ZEPH_OK);
  cZEPH_FactoryInterface fiOwner(fi);
  EXPECT_EQ(gZEPH_DataInterface_SelectPage(fi, ZEPH_PAGE_GLOBALS_K5PROFILES), ZEPH_E_UNSUPPORTED);
  unsigned n = 9;
  EXPECT_EQ(gZEPH_FactoryInterface_GetFactoryCnt(g, &n), ZEPH_E_UNSUPPORTED);
  // Each factory interface offers one factory; factory data waits for it.
  ASSERT_EQ(gZEPH_FactoryInterface_GetFactoryCnt(fi, &n), ZEPH_OK);
  EXPECT_EQ(n, 1u);
  sZEPH_Value file = sZEPH_Value::String(L"x.ior");
  EXPECT_EQ(gZEPH_FactoryInterface_SetFactoryData(fi, 1, &file), ZEPH_E_ARGUMENT);
  EXPECT_EQ(gZEPH_FactoryInterface_SelectFactory(fi, 1), ZEPH_E_ARGUMENT);
}

TEST_F(KernelTest, ColumnInfoGivesTypesUnitsAndChoices) {
  hZEPH_Interface s = Page(ZEPH_DI_REFERENCE_CREATE, ZEPH_PAGE_REFERENCE_IMPORT);
  sZEPH_DataInfo info;
  ASSERT_EQ(gZEPH_DataInterface_GetDataInfo(s, 3, &info), ZEPH_OK);
  EXPECT_EQ(info.iType, ZEPH_TYPE_INT);
  ASSERT_EQ(info.uChoiceCnt, 3u);
  EXPECT_EQ(std::wstring(info.ppwszChoices[0]), L"ids_FileFormat_OBC");
  ASSERT_EQ(gZEPH_DataInterface_GetDataInfo(s, 5, &info), ZEPH_OK); // why a file was not read
  EXPECT_TRUE(info.bReadOnly);
  EXPECT_EQ(gZEPH_DataInterface_GetDataInfo(s, 6, &info), ZEPH_E_COLUMN);

  std::wstring cam = NewItem(ZEPH_DI_CAMERA_CATALOG, ZEPH_PAGE_CAMERA_CATALOG, L"C");
  hZEPH_Interface c = Page(cam.c_str(), ZEPH_PAGE_CAMERA_DEFAULT);
  unsigned cols = 0;
  ASSERT_EQ(gZEPH_DataInterface_GetDataCnt(c, &cols), ZEPH_OK);
  EXPECT_EQ(cols, 33u);
  ASSERT_EQ(gZEPH_DataInterface_GetDataInfo(c, 10, &info), ZEPH_OK);
  EXPECT_EQ(info.iType, ZEPH_TYPE_DOUBLE);
  EXPECT_EQ(info.iUnitKind, ZEPH_UNITKIND_LENGTH);
  ASSERT_EQ(gZEPH_DataInterface_GetDataInfo(c, 9, &info), ZEPH_OK);
  EXPECT_EQ(info.iType, ZEPH_TYPE_FLAG);
  ASSERT_EQ(gZEPH_DataInterface_GetDataInfo(c, 2, &info), ZEPH_OK);
  EXPECT_TRUE(info.bReadOnly);

  std::wstring tpl = NewItem(ZEPH_DI_TEMPLATE_CATALOG, ZEPH_PAGE_TEMPLATE_CATALOG, L"T");
  hZEPH_Interface st = Page(tpl.c_str(), ZEPH_PAGE_TEMPLATE_SETTINGS);
  ASSERT_EQ(gZEPH_DataInterface_GetDataCnt(st, &cols), ZEPH_OK);
  EXPECT_EQ(cols, 56u);
  for (int col : {8, 20, 21, 24}) {
    ASSERT_EQ(gZEPH_DataInterface_GetDataInfo(st, col, &info), ZEPH_OK);
    EXPECT_GT(info.uChoiceCnt, 0u) << col;
  }
  ASSERT_EQ(gZEPH_DataInterface_GetDataInfo(st, 8, &info), ZEPH_OK);
  EXPECT_EQ(info.uChoiceCnt, 4u);
}

// A Reference_Import row reads its file for a point selection: the points
// arrive on the object column 4 names, in millimetres; a file refused
// answers an error with its reason and leaves no point, the earlier file's
// neither; and none of it reaches a catalogue or the database.
TEST_F(KernelTest, ReferenceImportRowReadsTheFileForASelectionAndKeepsNothing) {
  auto write = [this](const char* name, const char* text) {
    const std::string path = m_dir + "/" + name;
    std::ofstream(path) << text;
    return std::wstring(path.begin(), path.end());
  };
  // Runs an import row; returns the answer, with column 4 and 5 of the row.
  auto run = [this](const std::wstring& file, int unit, int format, std::wstring* path, std::wstring* why) {
    hZEPH_Interface cmd = Page(ZEPH_DI_REFERENCE_CREATE, ZEPH_PAGE_REFERENCE_IMPORT);
    EXPECT_EQ(gZEPH_DataInterface_ExecCommand(cmd, ZEPH_CMD_EDIT), ZEPH_OK);
    int row = -1;
    EXPECT_EQ(gZEPH_DataInterface_GetCurrentRow(cmd, &row), ZEPH_OK);
    EXPECT_EQ(SetString(cmd, 0, file.c_str()), ZEPH_OK);
    EXPECT_EQ(SetString(cmd, 1, L"stor:/catalog/reference/x.obj"), ZEPH_OK);
    EXPECT_EQ(SetInt(cmd, 2, unit), ZEPH_OK);
    EXPECT_EQ(SetInt(cmd, 3, format), ZEPH_OK);
    EXPECT_EQ(gZEPH_DataInterface_ExecCommand(cmd, ZEPH_CMD_COMMIT), ZEPH_OK);
    const int rc = gZEPH_DataInterface_ExecCommand(cmd, ZEPH_CMD_EXECUTE);
    EXPECT_EQ(gZEPH_DataInterface_MoveTo(cmd, row), ZEPH_OK);
    *path = GetString(cmd, 4);
    *why = GetString(cmd, 5);
    return rc;
  };
  auto numbers = [this](const std::wstring& path) {
    return IntColumn(Page(path.c_str(), ZEPH_PAGE_REFERENCE_POINTS), 0);
  };
  const std::wstring reference = NewItem(ZEPH_DI_REFERENCE_CATALOG, ZEPH_PAGE_REFERENCE_CATALOG, L"Kept");

  struct Case {
    const char* file;
    const char* text;
    int format, unit;
    std::vector<int> numbers;
    double x0, sx1; // first point's X, second point's Sx, in mm
  };
  const Case cases[] = {
      {"a.obc", "1 10 20 30\n2 40 50 60 0.1 0.2 0.3\n", 0, 0, {1, 2}, 10.0, 0.1},
      {"b.ocn", "7 1 2 3\nA 4 5 6 0.5 0.5 0.5\n", 1, 1, {7, 1}, 10.0, 5.0}, // cm; A takes the first free number
      {"c.qlf", "3; 1.5; 2.5; 3.5\n4;1;1;1;0.002;0.002;0.002\n", 2, 3, {3, 4}, 1500.0, 2.0}, // m
  };
  std::wstring path, why;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_EQ(run(write(c.file, c.text), c.unit, c.format, &path, &why), ZEPH_OK);
    EXPECT_EQ(why, L"");
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(numbers(path), c.numbers);
    hZEPH_Interface pts = Page(path.c_str(), ZEPH_PAGE_REFERENCE_POINTS);
    EXPECT_DOUBLE_EQ(GetDouble(pts, 1), c.x0);
    ASSERT_EQ(gZEPH_DataInterface_MoveTo(pts, 1), ZEPH_OK);
    EXPECT_DOUBLE_EQ(GetDouble(pts, 4), c.sx1);
  }

  // Refused: the reason names the file and the line, and the points of the
  // file read before are gone.
  const std::wstring bad = write("bad.obc", "1 10 20 30\n2 40 50\n");
  EXPECT_EQ(run(bad, 0, 0, &path, &why), ZEPH_E_FAILED);
  EXPECT_EQ(path, L"");
  EXPECT_NE(why.find(bad + L": line 2"), std::wstring::npos) << std::string(why.begin(), why.end());
  EXPECT_TRUE(numbers(L"/kernel/reference_create").empty());
  EXPECT_EQ(run(write("empty.obc", "\n"), 0, 0, &path, &why), ZEPH_E_FAILED);
  EXPECT_NE(why.find(L"holds no point"), std::wstring::npos);
  EXPECT_NE(run(std::wstring(m_dir.begin(), m_dir.end()) + L"/missing.obc", 0, 0, &path, &why), ZEPH_OK);
  EXPECT_NE(why.find(L"missing.obc"), std::wstring::npos);
  EXPECT_EQ(run(write("d.obc", "1 1 1 1\n"), 0, 3, &path, &why), ZEPH_E_ARGUMENT);
  EXPECT_FALSE(why.empty());

  // Read points stay out of the catalogue and the database.
  ASSERT_EQ(run(write("e.obc", "5 1 2 3\n"), 0, 0, &path, &why), ZEPH_OK);
  NewItem(ZEPH_DI_REFERENCE_CATALOG, ZEPH_PAGE_REFERENCE_CATALOG, L"Written after");
  EXPECT_EQ(Rows(Page(ZEPH_DI_REFERENCE_CATALOG, ZEPH_PAGE_REFERENCE_CATALOG)), 2u);
  EXPECT_TRUE(numbers(reference).empty());
  ASSERT_EQ(Restart(), ZEPH_OK);
  EXPECT_TRUE(numbers(L"/kernel/reference_create").empty());
  EXPECT_EQ(Rows(Page(ZEPH_DI_REFERENCE_CATALOG, ZEPH_PAGE_REFERENCE_CATALOG)), 2u);
}

// An Adapter_Command import row reads the same way: the format from the
// column of its target, points onto Reference_Points, poses onto
// Adapter_TargetEors of the command object, and column 1 names it.
TEST_F(KernelTest, AdapterCommandImportRowReadsPointsAndPosesForASelection) {
  auto write = [this](const char* name, const char* text) {
    const std::string path = m_dir + "/" + name;
    std::ofstream(path) << text;
    return std::wstring(path.begin(), path.end());
  };
  auto run = [this](int command, const std::wstring& file, int unit, int target, int formatColumn, int format,
                    std::wstring* path, std::wstring* why) {
    hZEPH_Interface cmd = Page(ZEPH_DI_ADAPTER_CMD, ZEPH_PAGE_ADAPTER_COMMAND);
    EXPECT_EQ(gZEPH_DataInterface_ExecCommand(cmd, ZEPH_CMD_EDIT), ZEPH_OK);
    int row = -1;
    EXPECT_EQ(gZEPH_DataInterface_GetCurrentRow(cmd, &row), ZEPH_OK);
    EXPECT_EQ(SetInt(cmd, 0, command), ZEPH_OK);
    EXPECT_EQ(SetString(cmd, 1, L"adapter"), ZEPH_OK);
    EXPECT_EQ(SetString(cmd, 2, file.c_str()), ZEPH_OK);
    EXPECT_EQ(SetInt(cmd, 3, unit), ZEPH_OK);
    EXPECT_EQ(SetInt(cmd, formatColumn, format), ZEPH_OK);
    EXPECT_EQ(SetInt(cmd, 5, target), ZEPH_OK);
    EXPECT_EQ(gZEPH_DataInterface_ExecCommand(cmd, ZEPH_CMD_COMMIT), ZEPH_OK);
    const int rc = gZEPH_DataInterface_ExecCommand(cmd, ZEPH_CMD_EXECUTE);
    EXPECT_EQ(gZEPH_DataInterface_MoveTo(cmd, row), ZEPH_OK);
    *path = GetString(cmd, 1);
    *why = GetString(cmd, 10);
    if (rc != ZEPH_E_UNSUPPORTED) EXPECT_EQ(GetInt(cmd, 8), rc);
    return rc;
  };
  struct Case {
    int target, formatColumn, format, unit;
    const char* text;
    const wchar_t* page;
    std::vector<int> numbers;
    double x0, c5; // first row's X in mm, and column 5 (Sy or phi)
  };
  const Case cases[] = {
      {3, 7, 0, 1, "1 1 2 3 0.1 0.2 0.3\n2 4 5 6\n", ZEPH_PAGE_REFERENCE_POINTS, {1, 2}, 10.0, 2.0},
      {4, 4, 2, 0, "8;1;2;3\n", ZEPH_PAGE_REFERENCE_POINTS, {8}, 1.0, ZEPH_UNDEFINED_DOUBLE},
      {5, 9, 0, 3, "4 1 2 3 0.1 0.2 0.3 P4\n", ZEPH_PAGE_ADAPTER_TARGET_EORS, {4}, 1000.0, 0.2}, // angles as read
      // The index after the listed formats: the plain 3D point text.
      {4, 4, 3, 1, "9 1 2 3\n11 4 5 6 0.5 0.5 0.5\n", ZEPH_PAGE_REFERENCE_POINTS, {9, 11}, 10.0, ZEPH_UNDEFINED_DOUBLE},
      {3, 7, 3, 0, "5 7 8 9\n", ZEPH_PAGE_REFERENCE_POINTS, {5}, 7.0, ZEPH_UNDEFINED_DOUBLE},
  };
  std::wstring path, why;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    ASSERT_EQ(run(1, write("f.txt", c.text), c.unit, c.target, c.formatColumn, c.format, &path, &why), ZEPH_OK) << std::string(why.begin(), why.end());
    EXPECT_EQ(why, L"");
    EXPECT_EQ(path, L"/kernel/adapter_cmd");
    hZEPH_Interface rows = Page(path.c_str(), c.page);
    EXPECT_EQ(IntColumn(rows, 0), c.numbers);
    ASSERT_EQ(gZEPH_DataInterface_MoveTo(rows, 0), ZEPH_OK);
    EXPECT_DOUBLE_EQ(GetDouble(rows, 1), c.x0);
    EXPECT_DOUBLE_EQ(GetDouble(rows, 5), c.c5);
  }
  // Refusals leave neither points nor poses, and say why.
  const std::wstring bad = write("bad.eor", "4 1 2 3 0.1\n");
  EXPECT_EQ(run(1, bad, 0, 5, 9, 0, &path, &why), ZEPH_E_FAILED);
  EXPECT_NE(why.find(bad + L": line 1"), std::wstring::npos) << std::string(why.begin(), why.end());
  EXPECT_EQ(Rows(Page(L"/kernel/adapter_cmd", ZEPH_PAGE_ADAPTER_TARGET_EORS)), 0u);
  // Poses from a 3D point text would have no angles; past the point text no format.
  const std::wstring plain = write("g.txt", "1 1 1 1\n");
  EXPECT_EQ(run(1, plain, 0, 5, 9, 1, &path, &why), ZEPH_E_ARGUMENT);
  EXPECT_EQ(why, plain + L": a 3D point file gives no angles; target poses are read from a pose file (EOR)");
  EXPECT_EQ(Rows(Page(L"/kernel/adapter_cmd", ZEPH_PAGE_ADAPTER_TARGET_EORS)), 0u);
  EXPECT_EQ(run(1, plain, 0, 5, 9, 2, &path, &why), ZEPH_E_ARGUMENT);
  EXPECT_EQ(run(1, plain, 0, 4, 4, 4, &path, &why), ZEPH_E_ARGUMENT);
  EXPECT_EQ(why, plain + L": format 4 is none of the point formats");
  EXPECT_EQ(run(1, write("g.txt", "1 1 1 1\n"), 0, 1, 4, 0, &path, &why), ZEPH_E_ARGUMENT); // no such target
  EXPECT_FALSE(why.empty());
  EXPECT_EQ(Rows(Page(L"/kernel/adapter_cmd", ZEPH_PAGE_REFERENCE_POINTS)), 0u);
  EXPECT_EQ(run(2, write("g.txt", "1 1 1 1\n"), 0, 4, 4, 0, &path, &why), ZEPH_E_UNSUPPORTED); // not an import
}

// --- units -------------------------------------------------------------------------

TEST_F(KernelTest, LengthsAndAnglesRoundTripThroughEveryUnit) {
  hZEPH_Interface w = Page(ZEPH_PATH_GLOBALS, L"Globals_ValueTypes");
  hZEPH_Interface r = Page(ZEPH_PATH_GLOBALS, L"Globals_ValueTypes");
  ASSERT_EQ(gZEPH_Interface_SetUnits(r, ZEPH_LENGTH_MM, ZEPH_ANGLE_RAD), ZEPH_OK);
  const struct { int unit; double mmPerUnit; } lengths[] = {
      {1, 1.0}, {2, 10.0}, {3, 100.0}, {4, 1000.0}, {5, 1e6}, {6, 25.4}, {7, 304.8}, {8, 914.4}};
  const struct { int unit; double radPerUnit; } angles[] = {{1, M_PI / 180}, {2, M_PI / 200}, {3, 1.0}};
  for (auto l : lengths)
    for (auto a : angles) {
      SCOPED_TRACE(testing::Message() << "length " << l.unit << " angle " << a.unit);
      ASSERT_EQ(gZEPH_Interface_SetUnits(w, l.unit, a.unit), ZEPH_OK);
      ASSERT_EQ(gZEPH_DataInterface_ExecCommand(w, ZEPH_CMD_NEW), ZEPH_OK);
      ASSERT_EQ(SetDouble(w, 1, 2.5), ZEPH_OK);
      ASSERT_EQ(SetDouble(w, 9, 30.0), ZEPH_OK);
      const double list[2] = {1.0, ZEPH_UNDEFINED_DOUBLE};
      sZEPH_Value dl = sZEPH_Value::DoubleList(list, 2);
      ASSERT_EQ(gZEPH_DataInterface_SetData(w, 8, &dl), ZEPH_OK);
      ASSERT_EQ(gZEPH_DataInterface_ExecCommand(w, ZEPH_CMD_COMMIT), ZEPH_OK);
      EXPECT_NEAR(GetDouble(w, 1), 2.5, 1e-12);
      EXPECT_NEAR(GetDouble(w, 9), 30.0, 1e-12);
      ASSERT_EQ(gZEPH_DataInterface_MoveTo(r, Rows(r) - 1), ZEPH_OK);
      EXPECT_NEAR(GetDouble(r, 1), 2.5 * l.mmPerUnit, 1e-9);
      EXPECT_NEAR(GetDouble(r, 9), 30.0 * a.radPerUnit, 1e-12);
      sZEPH_Value got;
      ASSERT_EQ(gZEPH_DataInterface_GetData(r, 8, &got), ZEPH_OK);
      ASSERT_EQ(got.uCount, 2u);
      EXPECT_NEAR(got.pdValues[0], l.mmPerUnit, 1e-9);
      EXPECT_EQ(got.pdValues[1], ZEPH_UNDEFINED_DOUBLE);
    }
  // The undefined double passes every unit unchanged.
  ASSERT_EQ(gZEPH_Interface_SetUnits(w, ZEPH_LENGTH_INCH, ZEPH_ANGLE_GON), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(w, ZEPH_CMD_EDIT), ZEPH_OK);
  ASSERT_EQ(SetDouble(w, 1, ZEPH_UNDEFINED_DOUBLE), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(w, ZEPH_CMD_COMMIT), ZEPH_OK);
  EXPECT_EQ(GetDouble(w, 1), ZEPH_UNDEFINED_DOUBLE);
  EXPECT_EQ(GetDouble(r, 1), ZEPH_UNDEFINED_DOUBLE);
}

TEST_F(KernelTest, EveryValueTypeSurvivesARestart) {
  hZEPH_Interface w = Page(ZEPH_PATH_GLOBALS, L"Globals_ValueTypes");
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(w, ZEPH_CMD_NEW), ZEPH_OK);
  const int ints[3] = {1, -2, ZEPH_UNDEFINED_INT};
  const wchar_t* strings[2] = {L"a", L"\u00e4\u4e2d"};
  std::vector<unsigned char> block(8 + 5);
  uint64_t n = 5;
  std::memcpy(block.data(), &n, 8);
  std::memcpy(block.data() + 8, "\x00\x01\xff\x7f\x80", 5);
  sZEPH_Value vals[] = {sZEPH_Value::Int(-7), sZEPH_Value::Double(1.25), sZEPH_Value::String(L"t\u00f6"),
                        sZEPH_Value::Flag(true), sZEPH_Value::IntList(ints, 3), sZEPH_Value::StringList(strings, 2),
                        sZEPH_Value::Int64(1LL << 40), sZEPH_Value::Blob(block.data())};
  for (int c = 0; c < 8; ++c) ASSERT_EQ(gZEPH_DataInterface_SetData(w, c, &vals[c]), ZEPH_OK) << c;
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(w, ZEPH_CMD_COMMIT), ZEPH_OK);

  ASSERT_EQ(Restart(), ZEPH_OK);
  hZEPH_Interface r = Page(ZEPH_PATH_GLOBALS, L"Globals_ValueTypes");
  ASSERT_EQ(Rows(r), 1u);
  EXPECT_EQ(GetInt(r, 0), -7);
  EXPECT_EQ(GetDouble(r, 1), 1.25);
  EXPECT_EQ(GetString(r, 2), L"t\u00f6");
  sZEPH_Value v;
  ASSERT_EQ(gZEPH_DataInterface_GetData(r, 3, &v), ZEPH_OK);
  EXPECT_TRUE(v.bValue);
  ASSERT_EQ(gZEPH_DataInterface_GetData(r, 4, &v), ZEPH_OK);
  ASSERT_EQ(v.uCount, 3u);
  EXPECT_EQ(v.piValues[2], ZEPH_UNDEFINED_INT);
  ASSERT_EQ(gZEPH_DataInterface_GetData(r, 5, &v), ZEPH_OK);
  ASSERT_EQ(v.uCount, 2u);
  EXPECT_EQ(std::wstring(v.ppwszValues[1]), L"\u00e4\u4e2d");
  ASSERT_EQ(gZEPH_DataInterface_GetData(r, 6, &v), ZEPH_OK);
  EXPECT_EQ(v.llValue, 1LL << 40);
  ASSERT_EQ(gZEPH_DataInterface_GetData(r, 7, &v), ZEPH_OK);
  ASSERT_EQ(v.uCount, 5u);
  EXPECT_EQ(std::memcmp(v.pBlob, block.data(), block.size()), 0);
  // Empty cells read as the undefined values.
  ASSERT_EQ(gZEPH_DataInterface_GetData(r, 8, &v), ZEPH_OK);
  EXPECT_EQ(v.iType, ZEPH_TYPE_DOUBLE_LIST);
  EXPECT_EQ(v.uCount, 0u);
}

// --- persistence -----------------------------------------------------------------

TEST_F(KernelTest, CatalogueContentsSurviveARestart) {
  std::wstring cam = NewItem(ZEPH_DI_CAMERA_CATALOG, ZEPH_PAGE_CAMERA_CATALOG, L"Keep me");
  hZEPH_Interface c = Page(cam.c_str(), ZEPH_PAGE_CAMERA_DEFAULT);
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(c, ZEPH_CMD_EDIT), ZEPH_OK);
  ASSERT_EQ(SetDouble(c, 10, 24.5), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(c, ZEPH_CMD_COMMIT), ZEPH_OK);
  std::wstring tpl = NewItem(ZEPH_DI_TEMPLATE_CATALOG, ZEPH_PAGE_TEMPLATE_CATALOG, L"Tpl");
  hZEPH_Interface comp = Page(tpl.c_str(), ZEPH_PAGE_TEMPLATE_COMPONENTS);
  ASSERT_EQ(gZEPH_DataInterface_SetFilter(comp, L"2=2", 0), ZEPH_OK);
  ASSERT_EQ(Rows(comp), 1u);
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(comp, ZEPH_CMD_EDIT), ZEPH_OK);
  ASSERT_EQ(SetInt(comp, 3, 1), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(comp, ZEPH_CMD_COMMIT), ZEPH_OK);
  // A catalogue edit still open when the session ends is lost, not half-kept.
  hZEPH_Interface open = Page(ZEPH_DI_CAMERA_CATALOG, ZEPH_PAGE_CAMERA_CATALOG);
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(open, ZEPH_CMD_NEW), ZEPH_OK);

  ASSERT_EQ(Restart(), ZEPH_OK);
  hZEPH_Interface cat = Page(ZEPH_DI_CAMERA_CATALOG, ZEPH_PAGE_CAMERA_CATALOG);
  ASSERT_EQ(Rows(cat), 1u);
  EXPECT_EQ(GetString(cat, ZEPH_COL_CAT_NAME), L"Keep me");
  EXPECT_EQ(GetString(cat, ZEPH_COL_CAT_PATH), cam);
  c = Page(cam.c_str(), ZEPH_PAGE_CAMERA_DEFAULT);
  EXPECT_EQ(GetDouble(c, 10), 24.5);
  comp = Page(tpl.c_str(), ZEPH_PAGE_TEMPLATE_COMPONENTS);
  ASSERT_EQ(gZEPH_DataInterface_SetFilter(comp, L"2=2 ids_and 3>0", 0), ZEPH_OK);
  ASSERT_EQ(Rows(comp), 1u);
  EXPECT_EQ(GetString(comp, 0), cam);
  hZEPH_Interface cat2 = Page(ZEPH_DI_CAMERA_CATALOG, ZEPH_PAGE_CAMERA_CATALOG);
  EXPECT_EQ(gZEPH_DataInterface_ExecCommand(cat2, ZEPH_CMD_DELETE), ZEPH_E_IN_USE);
}

// A change goes to the journal beside the database: the database file stays
// as it is (its size does not decide what a change costs), and a restart
// reads both.
TEST_F(KernelTest, ChangesAppendToTheJournalAndSurviveARestart) {
  const std::string file = m_dir + "/ORQ.mxpk", journal = file + ".journal";
  struct stat before;
  ASSERT_EQ(stat(file.c_str(), &before), 0);
  std::vector<std::wstring> items;
  for (int k = 0; k < 5; ++k)
    items.push_back(NewItem(ZEPH_DI_SCALE_CATALOG, ZEPH_PAGE_SCALE_CATALOG, (L"S" + std::to_wstring(k)).c_str()));
  struct stat after, j1, j2;
  ASSERT_EQ(stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_size, before.st_size);
  ASSERT_EQ(stat(journal.c_str(), &j1), 0);
  hZEPH_Interface c = Page(items[2].c_str(), ZEPH_PAGE_SCALE_DEFAULT);
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(c, ZEPH_CMD_EDIT), ZEPH_OK);
  ASSERT_EQ(SetDouble(c, 6, 777.25), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(c, ZEPH_CMD_COMMIT), ZEPH_OK);
  ASSERT_EQ(stat(journal.c_str(), &j2), 0);
  EXPECT_GT(j2.st_size, j1.st_size);
  EXPECT_LT(j2.st_size - j1.st_size, 2048); // one item, not the whole catalogue
  hZEPH_Interface cat = Page(ZEPH_DI_SCALE_CATALOG, ZEPH_PAGE_SCALE_CATALOG);
  // The catalogue's row order follows the generated ids: delete a row known
  // not to be the edited item.
  ASSERT_EQ(gZEPH_DataInterface_Begin(cat), ZEPH_OK);
  if (GetString(cat, ZEPH_COL_CAT_PATH) == items[2]) ASSERT_EQ(gZEPH_DataInterface_Move(cat), ZEPH_OK);
  ASSERT_NE(GetString(cat, ZEPH_COL_CAT_PATH), items[2]);
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(cat, ZEPH_CMD_DELETE), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(cat, ZEPH_CMD_COMMIT), ZEPH_OK);

  // A record cut short at the end (the kernel stopped while writing it) is
  // left out; the next change writes over it.
  m_dis.clear();
  m_conduit.reset();
  { std::ofstream(journal, std::ios::binary | std::ios::app) << std::string("\x40\x00\x00\x00\x01\x02", 6); }
  ASSERT_EQ(Open(), ZEPH_OK);
  cat = Page(ZEPH_DI_SCALE_CATALOG, ZEPH_PAGE_SCALE_CATALOG);
  EXPECT_EQ(Rows(cat), 4u);
  c = Page(items[2].c_str(), ZEPH_PAGE_SCALE_DEFAULT);
  EXPECT_EQ(GetDouble(c, 6), 777.25);
  NewItem(ZEPH_DI_SCALE_CATALOG, ZEPH_PAGE_SCALE_CATALOG, L"After");
  ASSERT_EQ(Restart(), ZEPH_OK);
  cat = Page(ZEPH_DI_SCALE_CATALOG, ZEPH_PAGE_SCALE_CATALOG);
  EXPECT_EQ(Rows(cat), 5u);

  // Damage before the end refuses the start and changes nothing.
  m_dis.clear();
  m_conduit.reset();
  std::string bytes;
  {
    std::ifstream in(journal, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::string damaged = bytes;
  damaged[20] ^= 0x10;
  { std::ofstream(journal, std::ios::binary | std::ios::trunc) << damaged; }
  hZEPH_Session h = nullptr;
  EXPECT_EQ(gZEPH_StartConduit("Software\\Velmar Optics\\ORQ\\", &h), ZEPH_E_DATABASE);
  EXPECT_EQ(StartFailureText(), journal + ": database journal damaged (checksum mismatch)");
  { std::ofstream(journal, std::ios::binary | std::ios::trunc) << bytes; }
  ASSERT_EQ(Open(), ZEPH_OK);
}

TEST_F(KernelTest, DamagedDatabaseIsRefusedAndLeftAsItIs) {
  NewItem(ZEPH_DI_SCALE_CATALOG, ZEPH_PAGE_SCALE_CATALOG, L"S");
  m_dis.clear();
  m_conduit.reset();
  std::string file = m_dir + "/ORQ.mxpk";
  std::string bytes;
  {
    std::ifstream in(file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_GT(bytes.size(), 40u);
  std::string damaged = bytes;
  damaged[damaged.size() / 2] ^= 0x40;
  { std::ofstream(file, std::ios::binary | std::ios::trunc) << damaged; }
  hZEPH_Session h = nullptr;
  EXPECT_EQ(gZEPH_StartConduit("Software\\Velmar Optics\\ORQ\\", &h), ZEPH_E_DATABASE);
  // Why, with the file, for the host's log; nothing of a write.
  EXPECT_EQ(StartFailureText(), file + ": database checksum mismatch (truncated or damaged)");
  wchar_t written[64] = {0};
  EXPECT_EQ(gZEPH_GetStartWriteFailure(written, 64), ZEPH_OK);
  EXPECT_EQ(std::wstring(written), L"");
  std::ifstream in(file, std::ios::binary);
  std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(after, damaged);
  // Not a database at all, and a folder where the file should be.
  { std::ofstream(file, std::ios::binary | std::ios::trunc) << "PK\x03\x04 an archive, not a database"; }
  EXPECT_EQ(gZEPH_StartConduit("Software\\Velmar Optics\\ORQ\\", &h), ZEPH_E_DATABASE);
  EXPECT_EQ(StartFailureText(), file + ": not a kernel database (bad magic)");
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  EXPECT_EQ(gZEPH_StartConduit("Software\\Velmar Optics\\ORQ\\", &h), ZEPH_E_DATABASE);
  EXPECT_EQ(StartFailureText(), "not a regular file: " + file);
  std::filesystem::remove(file);
  { std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes; }
  EXPECT_EQ(Open(), ZEPH_OK);
  EXPECT_EQ(StartFailureText(), "");

  // A folder that cannot hold a database fails at start.
  m_dis.clear();
  m_conduit.reset();
  { std::ofstream(m_dir + "/plain") << "x"; }
  setenv("ZEPH_DATA_DIR", (m_dir + "/plain/sub").c_str(), 1);
  EXPECT_EQ(gZEPH_StartConduit("Software\\Velmar Optics\\ORQ\\", &h), ZEPH_E_DATABASE);
  EXPECT_EQ(StartFailureText().rfind("cannot make the database folder " + m_dir + "/plain/sub: ", 0), 0u)
      << StartFailureText();
  setenv("ZEPH_DATA_DIR", m_dir.c_str(), 1);
}

TEST_F(KernelTest, FailedDatabaseWriteKeepsTheEditOpenAndTheOldState) {
  hZEPH_Interface cat = Page(ZEPH_DI_SCALE_CATALOG, ZEPH_PAGE_SCALE_CATALOG);
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(cat, ZEPH_CMD_NEW), ZEPH_OK);
  setenv("ZEPH_FAIL", "dbwrite", 1);
  EXPECT_EQ(gZEPH_DataInterface_ExecCommand(cat, ZEPH_CMD_COMMIT), ZEPH_E_DATABASE);
  // The interface keeps why, naming the database file, for the host's log.
  wchar_t why[512] = {0};
  EXPECT_EQ(gZEPH_DataInterface_GetWriteFailure(cat, why, 512), ZEPH_OK);
  const std::string file = m_dir + "/ORQ.mxpk";
  EXPECT_NE(std::wstring(why).find(std::wstring(file.begin(), file.end())), std::wstring::npos);
  wchar_t shortText[8] = {0};
  EXPECT_EQ(gZEPH_DataInterface_GetWriteFailure(cat, shortText, 8), ZEPH_E_BUFFER);
  EXPECT_EQ(std::wstring(shortText), std::wstring(why).substr(0, 7));
  hZEPH_Interface other = Page(ZEPH_DI_SCALE_CATALOG, ZEPH_PAGE_SCALE_CATALOG);
  EXPECT_EQ(Rows(other), 0u);
  EXPECT_EQ(gZEPH_DataInterface_GetWriteFailure(other, why, 512), ZEPH_OK);
  EXPECT_EQ(std::wstring(why), L"");
  unsetenv("ZEPH_FAIL");
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(cat, ZEPH_CMD_COMMIT), ZEPH_OK);
  EXPECT_EQ(Rows(other), 1u);
  EXPECT_EQ(gZEPH_DataInterface_GetWriteFailure(cat, why, 512), ZEPH_OK);
  EXPECT_EQ(std::wstring(why), L"");
}

TEST_F(KernelTest, DataFolderComesFromTheHostSettingsWhenNoOverrideIsSet) {
  m_dis.clear();
  m_conduit.reset();
  std::string cfg = m_dir + "/config";
  std::string data = m_dir + "/from settings";
  std::filesystem::create_directories(cfg + "/Velmar Optics");
  { std::ofstream(cfg + "/Velmar Optics/ORQ.conf") << "[General]\nx=1\n\n[Kernel]\nDataFolder=" << data << "\n"; }
  unsetenv("ZEPH_DATA_DIR");
  const char* oldCfg = std::getenv("XDG_CONFIG_HOME");
  std::string keep = oldCfg ? oldCfg : "";
  setenv("XDG_CONFIG_HOME", cfg.c_str(), 1);
  EXPECT_EQ(Open(), ZEPH_OK);
  NewItem(ZEPH_DI_SCALE_CATALOG, ZEPH_PAGE_SCALE_CATALOG, L"S");
  EXPECT_TRUE(std::filesystem::exists(data + "/ORQ.mxpk"));
  if (oldCfg) setenv("XDG_CONFIG_HOME", keep.c_str(), 1); else unsetenv("XDG_CONFIG_HOME");
  setenv("ZEPH_DATA_DIR", m_dir.c_str(), 1);
}

// --- locks -------------------------------------------------------------------------

TEST_F(KernelTest, WriteLockOfAnotherInterfaceFailsAndReleaseLetsTheNextIn) {
  hZEPH_Interface a = Page(ZEPH_PATH_GLOBALS, ZEPH_PAGE_GLOBALS_K5PROFILES);
  hZEPH_Interface b = Page(ZEPH_PATH_GLOBALS, ZEPH_PAGE_GLOBALS_K5PROFILES);
  int mode = -1;
  bool writeable = true;
  ASSERT_EQ(gZEPH_Interface_WriteLock(a), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_GetLockMode(a, &mode), ZEPH_OK);
  EXPECT_EQ(mode, ZEPH_LOCK_WRITE);
  ASSERT_EQ(gZEPH_Interface_IsWriteable(a, &writeable), ZEPH_OK);
  EXPECT_TRUE(writeable);

  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(gZEPH_Interface_WriteLock(b), ZEPH_E_LOCKED);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500)); // at once
  EXPECT_EQ(gZEPH_DataInterface_ExecCommand(b, ZEPH_CMD_EDIT), ZEPH_E_LOCKED);
  EXPECT_EQ(gZEPH_DataInterface_ExecCommand(b, ZEPH_CMD_NEW), ZEPH_E_LOCKED);
  unsigned st = 0;
  ASSERT_EQ(gZEPH_DataInterface_GetCommandStates(b, &st), ZEPH_OK);
  EXPECT_FALSE(gZEPH_ExtractCmdState(st, ZEPH_CMD_EDIT));
  ASSERT_EQ(gZEPH_Interface_IsWriteable(b, &writeable), ZEPH_OK);
  EXPECT_FALSE(writeable);
  EXPECT_EQ(Rows(b), 2u);
  ASSERT_EQ(gZEPH_DataInterface_GetLockMode(b, &mode), ZEPH_OK);
  EXPECT_EQ(mode, ZEPH_LOCK_NONE);

  // A reader waiting for the writer gets in when it releases.
  std::thread releaser([a] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    gZEPH_Interface_Release(a);
  });
  EXPECT_EQ(gZEPH_Interface_ReadLock(b), ZEPH_OK);
  releaser.join();
  ASSERT_EQ(gZEPH_DataInterface_GetLockMode(b, &mode), ZEPH_OK);
  EXPECT_EQ(mode, ZEPH_LOCK_READ);
  // An open edit of b keeps a from writing; a reader does not block b's edit.
  ASSERT_EQ(gZEPH_Interface_Release(b), ZEPH_OK);
  ASSERT_EQ(gZEPH_Interface_ReadLock(a), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(b, ZEPH_CMD_EDIT), ZEPH_OK);
  ASSERT_EQ(gZEPH_Interface_Release(a), ZEPH_OK);
  EXPECT_EQ(gZEPH_Interface_WriteLock(a), ZEPH_E_LOCKED);
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(b, ZEPH_CMD_ROLLBACK), ZEPH_OK);
  EXPECT_EQ(gZEPH_Interface_WriteLock(a), ZEPH_OK);
  // Destroying the holder frees the object.
  m_dis.erase(m_dis.begin());
  EXPECT_EQ(gZEPH_Interface_WriteLock(b), ZEPH_OK);
}

TEST_F(KernelTest, WriteLockWaitsForReadersThenGivesUp) {
  hZEPH_Interface a = DI(ZEPH_PATH_GLOBALS);
  hZEPH_Interface b = DI(ZEPH_PATH_GLOBALS);
  ASSERT_EQ(gZEPH_Interface_ReadLock(a), ZEPH_OK);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(gZEPH_Interface_WriteLock(b), ZEPH_E_LOCKED);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
  bool same = false;
  ASSERT_EQ(gZEPH_IsDataInterfaceIdentical(a, b, &same), ZEPH_OK);
  EXPECT_TRUE(same);
  hZEPH_Interface c = DI(ZEPH_DI_CAMERA_CATALOG);
  ASSERT_EQ(gZEPH_IsDataInterfaceIdentical(a, c, &same), ZEPH_OK);
  EXPECT_FALSE(same);
  EXPECT_EQ(gZEPH_Interface_WriteLock(c), ZEPH_OK); // another object
}

// --- events ------------------------------------------------------------------------

struct Recorder {
  std::mutex m;
  std::condition_variable cv;
  std::vector<int> events;
  std::vector<std::wstring> paths;
  std::vector<std::string> threadNames;
  std::thread::id caller;
  bool onCaller = false;

  static int Callback(const sZEPH_Event* ev, void* user) {
    auto* r = static_cast<Recorder*>(user);
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    std::lock_guard<std::mutex> g(r->m);
    r->events.push_back(ev->iEvent * 100 + ev->iClass);
    r->paths.push_back(ev->pwszPath ? ev->pwszPath : L"");
    r->threadNames.push_back(name);
    if (std::this_thread::get_id() == r->caller) r->onCaller = true;
    r->cv.notify_all();
    return 1;
  }
  bool WaitFor(size_t n) {
    std::unique_lock<std::mutex> lk(m);
    return cv.wait_for(lk, std::chrono::seconds(5), [&] { return events.size() >= n; });
  }
};

TEST_F(KernelTest, CatalogueChangesArriveOnTheKernelThreadPerClass) {
  Recorder rec;
  rec.caller = std::this_thread::get_id();
  ASSERT_EQ(m_conduit->SetEventCB(ZEPH_CLASS_INSTANCE, &Recorder::Callback, &rec), ZEPH_OK);
  ASSERT_EQ(m_conduit->SetEventCB(ZEPH_CLASS_MODELS, &Recorder::Callback, &rec), ZEPH_OK);
  std::wstring path = NewItem(ZEPH_DI_CAMERA_CATALOG, ZEPH_PAGE_CAMERA_CATALOG, L"E");
  ASSERT_TRUE(rec.WaitFor(2));
  {
    std::lock_guard<std::mutex> g(rec.m);
    EXPECT_FALSE(rec.onCaller);
    EXPECT_EQ(rec.threadNames[0], "zeph-events");
    EXPECT_EQ(rec.paths[0], path);
    std::vector<int> sorted = rec.events;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<int>{138 * 100 + 3, 138 * 100 + 20}));
  }
  // After removal the callback of that class runs no more.
  ASSERT_EQ(m_conduit->RemoveEventCB(ZEPH_CLASS_INSTANCE, &Recorder::Callback, &rec), ZEPH_OK);
  EXPECT_EQ(m_conduit->RemoveEventCB(ZEPH_CLASS_INSTANCE, &Recorder::Callback, &rec), ZEPH_E_NOT_FOUND);
  NewItem(ZEPH_DI_CAMERA_CATALOG, ZEPH_PAGE_CAMERA_CATALOG, L"F");
  ASSERT_TRUE(rec.WaitFor(3));
  ASSERT_EQ(m_conduit->RemoveEventCB(ZEPH_CLASS_MODELS, &Recorder::Callback, &rec), ZEPH_OK);
  std::lock_guard<std::mutex> g(rec.m);
  EXPECT_EQ(rec.events.size(), 3u);
  EXPECT_EQ(rec.events[2], 138 * 100 + 20);
}

TEST_F(KernelTest, InterfaceCallbackHearsCommitsOnItsObject) {
  Recorder rec;
  rec.caller = std::this_thread::get_id();
  hZEPH_Interface listener = Page(ZEPH_PATH_GLOBALS, ZEPH_PAGE_GLOBALS_K5PROFILES);
  ASSERT_EQ(gZEPH_Interface_SetEventCB(listener, &Recorder::Callback, &rec), ZEPH_OK);
  hZEPH_Interface w = Page(ZEPH_PATH_GLOBALS, ZEPH_PAGE_GLOBALS_K5PROFILES);
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(w, ZEPH_CMD_EDIT), ZEPH_OK);
  ASSERT_EQ(SetInt(w, 1, 11), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(w, ZEPH_CMD_COMMIT), ZEPH_OK);
  ASSERT_TRUE(rec.WaitFor(1));
  {
    std::lock_guard<std::mutex> g(rec.m);
    EXPECT_EQ(rec.events[0], ZEPH_EVENT_OBJECT_CHANGED * 100);
    EXPECT_EQ(rec.paths[0], ZEPH_PATH_GLOBALS);
  }
  EXPECT_EQ(GetInt(listener, 1), 11); // the listener follows without re-selecting
  ASSERT_EQ(gZEPH_Interface_SetEventCB(listener, nullptr, nullptr), ZEPH_OK);
}

// A host callback that throws loses its own event only: the event thread
// goes on, and removing the callback does not wait for it for ever.
TEST_F(KernelTest, AThrowingCallbackLosesOnlyItsEvent) {
  struct Ctx {
    std::atomic<int> calls{0};
  } ctx;
  auto cb = [](const sZEPH_Event*, void* user) -> int {
    if (static_cast<Ctx*>(user)->calls++ == 0) throw std::runtime_error("host failed");
    return 1;
  };
  ASSERT_EQ(m_conduit->SetEventCB(ZEPH_CLASS_INSTANCE, cb, &ctx), ZEPH_OK);
  NewItem(ZEPH_DI_SCALE_CATALOG, ZEPH_PAGE_SCALE_CATALOG, L"T1");
  NewItem(ZEPH_DI_SCALE_CATALOG, ZEPH_PAGE_SCALE_CATALOG, L"T2");
  for (int k = 0; k < 500 && ctx.calls < 2; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ctx.calls, 2);
  EXPECT_EQ(m_conduit->RemoveEventCB(ZEPH_CLASS_INSTANCE, cb, &ctx), ZEPH_OK);
}

TEST_F(KernelTest, CallbackMayCallBackIntoTheKernel) {
  struct Ctx {
    hZEPH_Interface di;
    std::atomic<int> rows{-1};
  } ctx;
  ctx.di = Page(ZEPH_DI_SCALE_CATALOG, ZEPH_PAGE_SCALE_CATALOG);
  auto cb = [](const sZEPH_Event*, void* user) -> int {
    auto* c = static_cast<Ctx*>(user);
    unsigned n = 0;
    gZEPH_DataInterface_GetRowCnt(c->di, &n);
    c->rows = static_cast<int>(n);
    return 1;
  };
  ASSERT_EQ(m_conduit->SetEventCB(ZEPH_CLASS_INSTANCE, cb, &ctx), ZEPH_OK);
  NewItem(ZEPH_DI_SCALE_CATALOG, ZEPH_PAGE_SCALE_CATALOG, L"S");
  for (int k = 0; k < 500 && ctx.rows != 1; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ctx.rows, 1);
  ASSERT_EQ(m_conduit->RemoveEventCB(ZEPH_CLASS_INSTANCE, cb, &ctx), ZEPH_OK);
}

} // namespace
} // namespace zeph_test

namespace zeph_test {
namespace {

TEST_F(KernelTest, ConcurrentWritersAndReadersKeepTheCatalogueConsistent) {
  constexpr int kThreads = 4, kItems = 15;
  std::atomic<int> events{0};
  auto count = [](const sZEPH_Event*, void* user) -> int {
    ++*static_cast<std::atomic<int>*>(user);
    return 1;
  };
  ASSERT_EQ(m_conduit->SetEventCB(ZEPH_CLASS_INSTANCE, count, &events), ZEPH_OK);
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  hZEPH_Interface reader = Page(ZEPH_DI_CAMERA_CATALOG, ZEPH_PAGE_CAMERA_CATALOG);
  std::thread readerThread([&] {
    while (!stop) {
      std::vector<int> kinds = IntColumn(reader, ZEPH_COL_CAT_KIND);
      for (int k : kinds)
        if (k != ZEPH_KIND_CAMERA) ++failures;
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    hZEPH_Interface h = Page(ZEPH_DI_CAMERA_CATALOG, ZEPH_PAGE_CAMERA_CATALOG);
    writers.emplace_back([h, &failures] {
      for (int n = 0; n < kItems; ++n) {
        int rc = ZEPH_E_LOCKED;
        for (int attempt = 0; attempt < 2000 && rc == ZEPH_E_LOCKED; ++attempt) {
          rc = gZEPH_DataInterface_ExecCommand(h, ZEPH_CMD_NEW);
          if (rc == ZEPH_E_LOCKED) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (rc != ZEPH_OK || SetString(h, 0, L"t") != ZEPH_OK ||
            gZEPH_DataInterface_ExecCommand(h, ZEPH_CMD_COMMIT) != ZEPH_OK)
          ++failures;
      }
    });
  }
  for (auto& w : writers) w.join();
  stop = true;
  readerThread.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(Rows(reader), static_cast<unsigned>(kThreads * kItems));
  for (int k = 0; k < 500 && events < kThreads * kItems; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(events, kThreads * kItems);
  ASSERT_EQ(m_conduit->RemoveEventCB(ZEPH_CLASS_INSTANCE, count, &events), ZEPH_OK);
  ASSERT_EQ(Restart(), ZEPH_OK);
  EXPECT_EQ(Rows(Page(ZEPH_DI_CAMERA_CATALOG, ZEPH_PAGE_CAMERA_CATALOG)), static_cast<unsigned>(kThreads * kItems));
}

TEST_F(KernelTest, MeasureInterfaceTakesUpdateSignalsOthersDoNot) {
  hZEPH_Interface m = nullptr;
  ASSERT_EQ(m_conduit->CreateMeasureDI(L"/kernel/project_cmd", &m), ZEPH_OK);
  cZEPH_InteractiveDI owner(m);
  EXPECT_EQ(gZEPH_InteractiveDI_SignalUpdateReady(m), ZEPH_OK);
  EXPECT_EQ(gZEPH_DataInterface_SelectPage(m, L"Project_Command"), ZEPH_OK);
  hZEPH_Interface d = DI(ZEPH_PATH_GLOBALS);
  EXPECT_EQ(gZEPH_InteractiveDI_SignalUpdateReady(d), ZEPH_E_UNSUPPORTED);
  hZEPH_Interface none = nullptr;
  EXPECT_EQ(m_conduit->CreateMeasureDI(L"/projects/none.obj", &none), ZEPH_E_NOT_FOUND);
}

} // namespace
} // namespace zeph_test
