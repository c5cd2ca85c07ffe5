// Factory interfaces: every item kind goes out to its exchange file and
// comes back as a new item with the same content; malformed files change
// nothing.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "session/ZephTestSession.h"

namespace zeph_test {
namespace {

class FactoryTest : public KernelTest {
protected:
  hZEPH_Interface FI(const wchar_t* name) {
    hZEPH_Interface h = nullptr;
    EXPECT_EQ(m_conduit->CreateFI(name, &h), ZEPH_OK);
    m_fis.push_back(std::make_unique<cZEPH_FactoryInterface>(h));
    return h;
  }
  // Runs a factory: 1 import, 2 export. Returns the result and the destination.
  int RunFactory(const wchar_t* fi, int direction, const std::wstring& item, int format, const std::string& file,
                 std::wstring* destination = nullptr, const std::wstring& into = L"") {
    hZEPH_Interface h = FI(fi);
    sZEPH_Value d = sZEPH_Value::Int(direction);
    EXPECT_EQ(gZEPH_FactoryInterface_SetSourceData(h, 0, &d), ZEPH_OK);
    sZEPH_Value p = sZEPH_Value::String(item.c_str());
    EXPECT_EQ(gZEPH_FactoryInterface_SetSourceData(h, 1, &p), ZEPH_OK);
    EXPECT_EQ(gZEPH_FactoryInterface_SelectFactory(h, 0), ZEPH_OK);
    sZEPH_Value f = sZEPH_Value::Int(format);
    EXPECT_EQ(gZEPH_FactoryInterface_SetFactoryData(h, 0, &f), ZEPH_OK);
    std::wstring w = File(file);
    sZEPH_Value fv = sZEPH_Value::String(w.c_str());
    EXPECT_EQ(gZEPH_FactoryInterface_SetFactoryData(h, 1, &fv), ZEPH_OK);
    if (!into.empty()) {
      EXPECT_EQ(gZEPH_FactoryInterface_SetDestinationPath(h, into.c_str()), ZEPH_OK);
    }
    bool can = false;
    EXPECT_EQ(gZEPH_FactoryInterface_CanRunFactory(h, &can), ZEPH_OK);
    EXPECT_TRUE(can);
    int rc = gZEPH_FactoryInterface_RunFactory(h);
    if (destination) {
      wchar_t buf[512];
      gZEPH_FactoryInterface_GetDestinationPath(h, buf, 512);
      *destination = buf;
    }
    return rc;
  }
  std::wstring File(const std::string& name) {
    std::string f = m_dir + "/" + name;
    return std::wstring(f.begin(), f.end());
  }
  unsigned CatalogRows(const wchar_t* catalog, const wchar_t* page) { return Rows(Page(catalog, page)); }

  std::vector<std::unique_ptr<cZEPH_FactoryInterface>> m_fis;
  void TearDown() override {
    m_fis.clear();
    KernelTest::TearDown();
  }
};

TEST_F(FactoryTest, ProtocolAndFormatChoices) {
  hZEPH_Interface h = FI(ZEPH_FI_REFERENCE);
  unsigned n = 0;
  EXPECT_EQ(gZEPH_FactoryInterface_GetFactoryCnt(h, &n), ZEPH_OK);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(gZEPH_FactoryInterface_GetSourceDataCnt(h, &n), ZEPH_OK);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(gZEPH_FactoryInterface_SelectFactory(h, 1), ZEPH_E_ARGUMENT);
  ASSERT_EQ(gZEPH_FactoryInterface_SelectFactory(h, 0), ZEPH_OK);
  sZEPH_DataInfo info;
  ASSERT_EQ(gZEPH_FactoryInterface_GetFactoryDataInfo(h, 0, &info), ZEPH_OK);
  ASSERT_EQ(info.uChoiceCnt, 3u);
  EXPECT_STREQ(info.ppwszChoices[0], L"ids_FileFormat_OBC");
  EXPECT_STREQ(info.ppwszChoices[2], L"ids_FileFormat_QLF");
  bool can = true;
  EXPECT_EQ(gZEPH_FactoryInterface_CanRunFactory(h, &can), ZEPH_OK);
  EXPECT_FALSE(can);
  EXPECT_EQ(gZEPH_FactoryInterface_RunFactory(h), ZEPH_E_ARGUMENT);
  sZEPH_Value bad = sZEPH_Value::Int(7);
  EXPECT_EQ(gZEPH_FactoryInterface_SetFactoryData(h, 0, &bad), ZEPH_E_ARGUMENT);
  EXPECT_EQ(gZEPH_FactoryInterface_SetSourceData(h, 0, &bad), ZEPH_E_ARGUMENT);
  sZEPH_Value str = sZEPH_Value::String(L"x");
  EXPECT_EQ(gZEPH_FactoryInterface_SetFactoryData(h, 0, &str), ZEPH_E_TYPE);
}

TEST_F(FactoryTest, CameraReferenceAndScaleRoundTripThroughTheirFiles) {
  std::wstring cam = NewItem(ZEPH_DI_CAMERA_CATALOG, ZEPH_PAGE_CAMERA_CATALOG, L"Cam A");
  {
    hZEPH_Interface c = Page(cam.c_str(), ZEPH_PAGE_CAMERA_DEFAULT);
    ASSERT_EQ(gZEPH_DataInterface_ExecCommand(c, ZEPH_CMD_EDIT), ZEPH_OK);
    SetInt(c, 5, 4000);
    SetInt(c, 6, 3000);
    SetDouble(c, 10, -24.25);
    SetDouble(c, 17, 1.5e-4);
    ASSERT_EQ(gZEPH_DataInterface_ExecCommand(c, ZEPH_CMD_COMMIT), ZEPH_OK);
  }
  std::wstring made;
  ASSERT_EQ(RunFactory(ZEPH_FI_CAMERA, 2, cam, 0, "cam.ior"), ZEPH_OK);
  ASSERT_EQ(RunFactory(ZEPH_FI_CAMERA, 1, L"", 0, "cam.ior", &made), ZEPH_OK);
  ASSERT_NE(made, cam);
  {
    hZEPH_Interface c = Page(made.c_str(), ZEPH_PAGE_CAMERA_DEFAULT);
    EXPECT_EQ(GetString(c, 0), L"Cam A");
    EXPECT_EQ(GetInt(c, 5), 4000);
    EXPECT_EQ(GetDouble(c, 10), -24.25);
    EXPECT_EQ(GetDouble(c, 17), 1.5e-4);
  }
  EXPECT_EQ(CatalogRows(ZEPH_DI_CAMERA_CATALOG, ZEPH_PAGE_CAMERA_CATALOG), 2u);

  std::ofstream(m_dir + "/ref.ocn") << "P1 1 2 3\n7 4 5 6 0.1 0.2 0.3\n";
  std::wstring ref;
  ASSERT_EQ(RunFactory(ZEPH_FI_REFERENCE, 1, L"", 1, "ref.ocn", &ref), ZEPH_OK);
  {
    hZEPH_Interface r = Page(ref.c_str(), ZEPH_PAGE_REFERENCE_POINTS);
    EXPECT_EQ(IntColumn(r, 0), (std::vector<int>{1, 7}));
    ASSERT_EQ(gZEPH_DataInterface_MoveTo(r, 1), ZEPH_OK);
    EXPECT_EQ(GetDouble(r, 5), 0.2);
    hZEPH_Interface d = Page(ref.c_str(), ZEPH_PAGE_REFERENCE_DEFAULT);
    EXPECT_EQ(GetString(d, 0), L"ref");
  }
  for (int format : {0, 1, 2}) {
    std::string name = "out" + std::to_string(format);
    std::wstring back;
    ASSERT_EQ(RunFactory(ZEPH_FI_REFERENCE, 2, ref, format, name), ZEPH_OK);
    ASSERT_EQ(RunFactory(ZEPH_FI_REFERENCE, 1, L"", format, name, &back), ZEPH_OK);
    hZEPH_Interface r = Page(back.c_str(), ZEPH_PAGE_REFERENCE_POINTS);
    EXPECT_EQ(IntColumn(r, 0), (std::vector<int>{1, 7})) << format;
  }

  std::ofstream(m_dir + "/bars.scale") << "\"bar one\" 1 2 500.5 1\nb2 3 4 1000\n";
  std::wstring last;
  ASSERT_EQ(RunFactory(ZEPH_FI_SCALE, 1, L"", 0, "bars.scale", &last), ZEPH_OK);
  EXPECT_EQ(CatalogRows(ZEPH_DI_SCALE_CATALOG, ZEPH_PAGE_SCALE_CATALOG), 2u);
  ASSERT_EQ(RunFactory(ZEPH_FI_SCALE, 2, last, 1, "b2.aob"), ZEPH_OK);
  std::wstring again;
  ASSERT_EQ(RunFactory(ZEPH_FI_SCALE, 1, L"", 1, "b2.aob", &again), ZEPH_OK);
  hZEPH_Interface s = Page(again.c_str(), ZEPH_PAGE_SCALE_DEFAULT);
  EXPECT_EQ(GetString(s, 0), L"b2");
  EXPECT_EQ(GetDouble(s, 6), 1000.0);
}

TEST_F(FactoryTest, TemplatesTravelWithTheirComponents) {
  std::wstring cam = NewItem(ZEPH_DI_CAMERA_CATALOG, ZEPH_PAGE_CAMERA_CATALOG, L"C");
  std::wstring bar = NewItem(ZEPH_DI_SCALE_CATALOG, ZEPH_PAGE_SCALE_CATALOG, L"S");
  NewItem(ZEPH_DI_SCALE_CATALOG, ZEPH_PAGE_SCALE_CATALOG, L"unused");
  std::wstring tpl = NewItem(ZEPH_DI_TEMPLATE_CATALOG, ZEPH_PAGE_TEMPLATE_CATALOG, L"T");
  {
    hZEPH_Interface t = Page(tpl.c_str(), ZEPH_PAGE_TEMPLATE_COMPONENTS);
    ASSERT_EQ(gZEPH_DataInterface_ExecCommand(t, ZEPH_CMD_EDIT), ZEPH_OK);
    ASSERT_EQ(gZEPH_DataInterface_SetFilter(t, L"1:\"C\" ids_or 1:\"S\"", ZEPH_FILTER_EXACT), ZEPH_OK);
    ASSERT_EQ(Rows(t), 2u);
    for (unsigned r = 0; r < 2; ++r) {
      ASSERT_EQ(gZEPH_DataInterface_MoveTo(t, r), ZEPH_OK);
      EXPECT_EQ(SetInt(t, ZEPH_COL_COMP_AMOUNT, 1), ZEPH_OK);
    }
    ASSERT_EQ(gZEPH_DataInterface_ExecCommand(t, ZEPH_CMD_COMMIT), ZEPH_OK);
  }
  ASSERT_EQ(RunFactory(ZEPH_FI_TEMPLATE, 2, tpl, 0, "t.component"), ZEPH_OK);
  std::wstring copy;
  ASSERT_EQ(RunFactory(ZEPH_FI_TEMPLATE, 1, L"", 0, "t.component", &copy), ZEPH_OK);
  EXPECT_EQ(CatalogRows(ZEPH_DI_CAMERA_CATALOG, ZEPH_PAGE_CAMERA_CATALOG), 2u);
  EXPECT_EQ(CatalogRows(ZEPH_DI_SCALE_CATALOG, ZEPH_PAGE_SCALE_CATALOG), 3u);
  // The imported template uses the imported camera and scale, not the originals.
  std::wstring newTemplate;
  {
    hZEPH_Interface c = Page(ZEPH_DI_TEMPLATE_CATALOG, ZEPH_PAGE_TEMPLATE_CATALOG);
    ASSERT_EQ(Rows(c), 2u);
    ASSERT_EQ(gZEPH_DataInterface_SetFilter(c, std::wstring(L"4!=\"" + tpl + L"\"").c_str(), ZEPH_FILTER_EXACT), ZEPH_OK);
    ASSERT_EQ(Rows(c), 1u);
    newTemplate = GetString(c, ZEPH_COL_CAT_PATH);
  }
  hZEPH_Interface t = Page(newTemplate.c_str(), ZEPH_PAGE_TEMPLATE_COMPONENTS);
  ASSERT_EQ(gZEPH_DataInterface_SetFilter(t, L"3>0", ZEPH_FILTER_EXACT), ZEPH_OK);
  ASSERT_EQ(Rows(t), 2u);
  for (unsigned r = 0; r < 2; ++r) {
    ASSERT_EQ(gZEPH_DataInterface_MoveTo(t, r), ZEPH_OK);
    std::wstring used = GetString(t, 0);
    EXPECT_NE(used, cam);
    EXPECT_NE(used, bar);
  }
  // The old template layout carries the template alone.
  ASSERT_EQ(RunFactory(ZEPH_FI_TEMPLATE, 2, tpl, 1, "t.datx"), ZEPH_OK);
  ASSERT_EQ(RunFactory(ZEPH_FI_TEMPLATE, 1, L"", 1, "t.datx"), ZEPH_OK);
  EXPECT_EQ(CatalogRows(ZEPH_DI_TEMPLATE_CATALOG, ZEPH_PAGE_TEMPLATE_CATALOG), 3u);
  EXPECT_EQ(CatalogRows(ZEPH_DI_CAMERA_CATALOG, ZEPH_PAGE_CAMERA_CATALOG), 2u);
}

// An old template file of another copy of the system names that copy's
// items: a template whose used components this catalogue does not have is
// refused, naming them, and nothing is added; the same file naming this
// catalogue's own items is taken.
TEST_F(FactoryTest, ATemplateWhoseComponentsAreNotHereIsRefusedNamingThem) {
  std::wstring cam = NewItem(ZEPH_DI_CAMERA_CATALOG, ZEPH_PAGE_CAMERA_CATALOG, L"Body");
  std::wstring tpl = NewItem(ZEPH_DI_TEMPLATE_CATALOG, ZEPH_PAGE_TEMPLATE_CATALOG, L"T");
  {
    hZEPH_Interface t = Page(tpl.c_str(), ZEPH_PAGE_TEMPLATE_COMPONENTS);
    ASSERT_EQ(gZEPH_DataInterface_ExecCommand(t, ZEPH_CMD_EDIT), ZEPH_OK);
    ASSERT_EQ(gZEPH_DataInterface_SetFilter(t, L"1:\"Body\"", ZEPH_FILTER_EXACT), ZEPH_OK);
    ASSERT_EQ(Rows(t), 1u);
    ASSERT_EQ(gZEPH_DataInterface_MoveTo(t, 0), ZEPH_OK);
    EXPECT_EQ(SetInt(t, ZEPH_COL_COMP_AMOUNT, 1), ZEPH_OK);
    ASSERT_EQ(gZEPH_DataInterface_ExecCommand(t, ZEPH_CMD_COMMIT), ZEPH_OK);
  }
  ASSERT_EQ(RunFactory(ZEPH_FI_TEMPLATE, 2, tpl, 1, "own.datx"), ZEPH_OK);
  std::ifstream in(m_dir + "/own.datx");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string ownPath(cam.begin(), cam.end());
  const size_t at = text.find(ownPath);
  ASSERT_NE(at, std::string::npos) << text;
  std::string foreign = text;
  foreign.replace(at, ownPath.size(), ownPath + "-of-another-copy");
  std::ofstream(m_dir + "/foreign.datx") << foreign;

  hZEPH_Interface h = FI(ZEPH_FI_TEMPLATE);
  sZEPH_Value d = sZEPH_Value::Int(1);
  ASSERT_EQ(gZEPH_FactoryInterface_SetSourceData(h, 0, &d), ZEPH_OK);
  ASSERT_EQ(gZEPH_FactoryInterface_SelectFactory(h, 0), ZEPH_OK);
  sZEPH_Value f = sZEPH_Value::Int(1);
  ASSERT_EQ(gZEPH_FactoryInterface_SetFactoryData(h, 0, &f), ZEPH_OK);
  const std::wstring file = File("foreign.datx");
  sZEPH_Value fv = sZEPH_Value::String(file.c_str());
  ASSERT_EQ(gZEPH_FactoryInterface_SetFactoryData(h, 1, &fv), ZEPH_OK);
  EXPECT_NE(gZEPH_FactoryInterface_RunFactory(h), ZEPH_OK);
  sZEPH_Value why;
  ASSERT_EQ(gZEPH_FactoryInterface_GetFactoryData(h, 2, &why), ZEPH_OK);
  ASSERT_EQ(why.iType, ZEPH_TYPE_WSTRING);
  EXPECT_EQ(std::wstring(why.pwszValue), L"\"T\" uses components this catalogue does not have: \"Body\"");
  EXPECT_EQ(CatalogRows(ZEPH_DI_TEMPLATE_CATALOG, ZEPH_PAGE_TEMPLATE_CATALOG), 1u);

  ASSERT_EQ(RunFactory(ZEPH_FI_TEMPLATE, 1, L"", 1, "own.datx"), ZEPH_OK);
  EXPECT_EQ(CatalogRows(ZEPH_DI_TEMPLATE_CATALOG, ZEPH_PAGE_TEMPLATE_CATALOG), 2u);
}

TEST_F(FactoryTest, AdapterPosesGoIntoAnExistingAdapter) {
  std::wstring ad = NewItem(ZEPH_DI_ADAPTER_CATALOG, ZEPH_PAGE_ADAPTER_CATALOG, L"A", ZEPH_KIND_ADAPTER_MULTI_POSES);
  std::ofstream(m_dir + "/p.eor") << "1 10 20 30 0.1 0.2 0.3 first\n2 1 2 3 0 0 0\n";
  EXPECT_EQ(RunFactory(ZEPH_FI_ADAPTER, 1, L"", 1, "p.eor"), ZEPH_E_ARGUMENT); // no destination
  ASSERT_EQ(RunFactory(ZEPH_FI_ADAPTER, 1, L"", 1, "p.eor", nullptr, ad), ZEPH_OK);
  hZEPH_Interface e = Page(ad.c_str(), ZEPH_PAGE_ADAPTER_TARGET_EORS);
  EXPECT_EQ(IntColumn(e, 0), (std::vector<int>{1, 2}));
  ASSERT_EQ(RunFactory(ZEPH_FI_ADAPTER, 2, ad, 1, "q.eor"), ZEPH_OK);
  std::ifstream a(m_dir + "/q.eor");
  std::string text((std::istreambuf_iterator<char>(a)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("\"first\""), std::string::npos);
  ASSERT_EQ(RunFactory(ZEPH_FI_ADAPTER, 2, ad, 0, "a.component"), ZEPH_OK);
  ASSERT_EQ(RunFactory(ZEPH_FI_ADAPTER, 1, L"", 0, "a.component"), ZEPH_OK);
  EXPECT_EQ(CatalogRows(ZEPH_DI_ADAPTER_CATALOG, ZEPH_PAGE_ADAPTER_CATALOG), 2u);
}

// The developer demo's calls, in its order: a session of its own on the demo
// module, the point file imported into a point cloud (file before name), then
// the table model's reads and edit cycle on the cloud's page.
TEST_F(FactoryTest, DemoPointCloudIsMadeFromAPointFile) {
  std::ofstream(m_dir + "/cloud.obc") << "# demo points\n1 1 2 3\n2 4 5 6 0.1 0.1 0.2\n7 -1.5 0 1e3\n";
  std::ofstream(m_dir + "/bad.obc") << "1 1 2 3\n2 4 x 6\n";
  hZEPH_Session handle = nullptr;
  ASSERT_EQ(gZEPH_StartConduit("Software\\Velmar Optics\\QtZephDemo\\", &handle), ZEPH_OK);
  cZEPH_Conduit demo(handle);
  ASSERT_EQ(demo.Login(ZEPH_DEFAULT_USER, ZEPH_DEFAULT_PASSWORD), ZEPH_OK);
  const std::wstring module = File("modules/libzephdemo.so");
  ASSERT_EQ(demo.LoadLibraryW(module.c_str()), ZEPH_OK);
  ASSERT_EQ(demo.StartModule(ZEPH_MODULE_DEMO_EL), ZEPH_OK);

  auto import = [&](const std::string& file, const wchar_t* cloud) {
    hZEPH_Interface h = nullptr;
    EXPECT_EQ(demo.CreateFI(ZEPH_FI_POINTCLOUD, &h), ZEPH_OK);
    cZEPH_FactoryInterface factory(h);
    unsigned n = 0;
    EXPECT_EQ(gZEPH_FactoryInterface_GetFactoryCnt(h, &n), ZEPH_OK);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(gZEPH_FactoryInterface_SelectFactory(h, 0), ZEPH_OK);
    const std::wstring path = File(file);
    const sZEPH_Value fileValue = sZEPH_Value::String(path.c_str());
    const sZEPH_Value cloudValue = sZEPH_Value::String(cloud);
    EXPECT_EQ(gZEPH_FactoryInterface_SetFactoryData(h, 1, &fileValue), ZEPH_OK);
    EXPECT_EQ(gZEPH_FactoryInterface_SetFactoryData(h, 0, &cloudValue), ZEPH_OK);
    return gZEPH_FactoryInterface_RunFactory(h);
  };
  // Names that would leave the point-cloud folder, and files that do not read,
  // make nothing.
  EXPECT_EQ(import("cloud.obc", L"../x"), ZEPH_E_ARGUMENT);
  EXPECT_EQ(import("cloud.obc", L"a/b"), ZEPH_E_ARGUMENT);
  EXPECT_NE(import("bad.obc", L"DemoPointCloud"), ZEPH_OK);
  EXPECT_NE(import("missing.obc", L"DemoPointCloud"), ZEPH_OK);
  hZEPH_Interface none = nullptr;
  EXPECT_NE(demo.CreateDI(L"/pointcloud/DemoPointCloud.obj", &none), ZEPH_OK);
  ASSERT_EQ(import("cloud.obc", L"DemoPointCloud"), ZEPH_OK);

  hZEPH_Interface h = nullptr;
  ASSERT_EQ(demo.CreateDI(L"/pointcloud/DemoPointCloud.obj", &h), ZEPH_OK);
  cZEPH_DataInterface cloud(h);
  // Reads as the demo's model makes them: under a read lock.
  ASSERT_EQ(gZEPH_Interface_ReadLock(h), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_SelectPage(h, ZEPH_PAGE_POINTCLOUD_POINTS), ZEPH_OK);
  EXPECT_EQ(Rows(h), 3u);
  unsigned columns = 0;
  ASSERT_EQ(gZEPH_DataInterface_GetDataCnt(h, &columns), ZEPH_OK);
  EXPECT_EQ(columns, 4u);
  const wchar_t* names[4] = {L"ids_Label_Number", L"ids_Label_X", L"ids_Label_Y", L"ids_Label_Z"};
  const int types[4] = {ZEPH_TYPE_INT, ZEPH_TYPE_DOUBLE, ZEPH_TYPE_DOUBLE, ZEPH_TYPE_DOUBLE};
  for (int c = 0; c < 4; ++c) {
    sZEPH_DataInfo info;
    ASSERT_EQ(gZEPH_DataInterface_GetDataInfo(h, c, &info), ZEPH_OK);
    EXPECT_EQ(std::wstring(info.pwszName), names[c]);
    EXPECT_EQ(info.iType, types[c]);
  }
  EXPECT_EQ(IntColumn(h, 0), (std::vector<int>{1, 2, 7}));
  ASSERT_EQ(gZEPH_DataInterface_Begin(h), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_MoveTo(h, 2), ZEPH_OK);
  bool end = true;
  ASSERT_EQ(gZEPH_DataInterface_IsEnd(h, &end), ZEPH_OK);
  EXPECT_FALSE(end);
  EXPECT_EQ(GetDouble(h, 1), -1.5);
  EXPECT_EQ(GetDouble(h, 3), 1000.0);
  ASSERT_EQ(gZEPH_Interface_Release(h), ZEPH_OK);

  // The edit cycle: write lock, edit, value, commit, release.
  ASSERT_EQ(gZEPH_Interface_WriteLock(h), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_SelectPage(h, ZEPH_PAGE_POINTCLOUD_POINTS), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(h, ZEPH_CMD_EDIT), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_Begin(h), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_MoveTo(h, 1), ZEPH_OK);
  ASSERT_EQ(SetDouble(h, 3, 31.5), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(h, ZEPH_CMD_COMMIT), ZEPH_OK);
  ASSERT_EQ(gZEPH_Interface_Release(h), ZEPH_OK);
  hZEPH_Interface other = nullptr;
  ASSERT_EQ(demo.CreateDI(L"/pointcloud/DemoPointCloud.obj", &other), ZEPH_OK);
  cZEPH_DataInterface second(other);
  ASSERT_EQ(gZEPH_DataInterface_SelectPage(other, ZEPH_PAGE_POINTCLOUD_POINTS), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_MoveTo(other, 1), ZEPH_OK);
  EXPECT_EQ(GetDouble(other, 3), 31.5);
}

// A cloud lives only as long as the store of the sessions that made it.
TEST_F(FactoryTest, DemoPointCloudsAreKeptForTheSessionOnly) {
  std::ofstream(m_dir + "/cloud.obc") << "1 1 2 3\n";
  hZEPH_Interface h = FI(ZEPH_FI_POINTCLOUD);
  ASSERT_EQ(gZEPH_FactoryInterface_SelectFactory(h, 0), ZEPH_OK);
  const std::wstring file = File("cloud.obc");
  const sZEPH_Value f = sZEPH_Value::String(file.c_str());
  const sZEPH_Value name = sZEPH_Value::String(L"demo");
  ASSERT_EQ(gZEPH_FactoryInterface_SetFactoryData(h, 1, &f), ZEPH_OK);
  ASSERT_EQ(gZEPH_FactoryInterface_SetFactoryData(h, 0, &name), ZEPH_OK);
  ASSERT_EQ(gZEPH_FactoryInterface_RunFactory(h), ZEPH_OK);
  hZEPH_Interface p = Page(L"/pointcloud/demo.obj", ZEPH_PAGE_POINTCLOUD_POINTS);
  EXPECT_EQ(IntColumn(p, 0), (std::vector<int>{1}));
  m_fis.clear();
  ASSERT_EQ(Restart(), ZEPH_OK);
  hZEPH_Interface gone = nullptr;
  EXPECT_NE(m_conduit->CreateDI(L"/pointcloud/demo.obj", &gone), ZEPH_OK);
}

TEST_F(FactoryTest, MalformedOrMissingFilesChangeNothing) {
  std::ofstream(m_dir + "/bad.obc") << "1 2 3 4\n2 x 3 4\n";
  std::ofstream(m_dir + "/bad.ior") << "ZEPH-IOR 1\nname = \"x\"\n";
  std::ofstream(m_dir + "/bad.component") << "ZEPH-OBJECTS 1 component\nobject 1 2 \"/c\"\n";
  EXPECT_NE(RunFactory(ZEPH_FI_REFERENCE, 1, L"", 0, "bad.obc"), ZEPH_OK);
  EXPECT_NE(RunFactory(ZEPH_FI_REFERENCE, 1, L"", 0, "missing.obc"), ZEPH_OK);
  EXPECT_NE(RunFactory(ZEPH_FI_CAMERA, 1, L"", 0, "bad.ior"), ZEPH_OK);
  EXPECT_NE(RunFactory(ZEPH_FI_TEMPLATE, 1, L"", 0, "bad.component"), ZEPH_OK);
  EXPECT_EQ(CatalogRows(ZEPH_DI_REFERENCE_CATALOG, ZEPH_PAGE_REFERENCE_CATALOG), 0u);
  EXPECT_EQ(CatalogRows(ZEPH_DI_CAMERA_CATALOG, ZEPH_PAGE_CAMERA_CATALOG), 0u);
  // Export of an item of another kind, or into a folder that is not there.
  std::wstring cam = NewItem(ZEPH_DI_CAMERA_CATALOG, ZEPH_PAGE_CAMERA_CATALOG, L"C");
  EXPECT_EQ(RunFactory(ZEPH_FI_REFERENCE, 2, cam, 0, "x.obc"), ZEPH_E_NOT_FOUND);
  EXPECT_NE(RunFactory(ZEPH_FI_CAMERA, 2, cam, 0, "no/such/dir/x.ior"), ZEPH_OK);
  // A camera component file cannot be imported through the adapter factory.
  ASSERT_EQ(RunFactory(ZEPH_FI_TEMPLATE, 2, cam, 0, "c.component"), ZEPH_OK);
  EXPECT_NE(RunFactory(ZEPH_FI_ADAPTER, 1, L"", 0, "c.component"), ZEPH_OK);
  EXPECT_EQ(CatalogRows(ZEPH_DI_CAMERA_CATALOG, ZEPH_PAGE_CAMERA_CATALOG), 1u);
}

} // namespace
} // namespace zeph_test
