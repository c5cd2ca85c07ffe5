// Projects over the kernel interface: create, images, measurement runs with
// their events, fixed reference points, exports and imports, and the camera
// check over the simulated camera.
#include <algorithm>
#include <array>
#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QImage>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <tiffio.h>
#include <zlib.h>

#include "Utils/CommaLocale.h"
#include "compute/ZephCompute.h"
#include "exchange/ZephExchange.h"
#include "store/ZephSidecar.h"
#include "compute/ZephCameraModel.h"
#include "session/ZephKernelInternal.h"
#include "session/ZephProjectInternal.h"
#include "compute/ZephSynth.h"
#include "session/ZephTestSession.h"

namespace zeph_test {
namespace {

using namespace std::chrono_literals;

// The reference points: in a plane, points 1 and 2 on the scale bar.
const double kRef[5][3] = {{100, 10, 0}, {200, 20, 0}, {300, 150, 0}, {120, 260, 0}, {450, 300, 0}};

// Collects the 133 sub-codes a measure interface receives and answers each
// with SignalUpdateReady; an optional hook runs first.
struct Recorder {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<int> subs;
  std::vector<long long> values;
  std::function<void(int sub, hZEPH_Interface h)> hook;
  bool answer = true;

  static int CB(const sZEPH_Event* ev, void* user) {
    auto* r = static_cast<Recorder*>(user);
    if (ev->iEvent != ZEPH_EVENT_MEASURE) return 1;
    if (r->hook) r->hook(ev->iSubCode, ev->hSource);
    {
      std::lock_guard<std::mutex> g(r->mutex);
      r->subs.push_back(ev->iSubCode);
      r->values.push_back(ev->llValue);
    }
    r->cv.notify_all();
    if (r->answer) gZEPH_InteractiveDI_SignalUpdateReady(ev->hSource);
    return 1;
  }
  // A hook that, on the first event of sub-code `on`, writes "stop" (3)
  // into the control column of a command row of Project_Progress, as a
  // host stops a run.
  static std::function<void(int, hZEPH_Interface)> StopOn(int on) {
    return [on](int sub, hZEPH_Interface h) {
      if (sub != on) return;
      gZEPH_DataInterface_SelectPage(h, L"Project_Progress");
      gZEPH_DataInterface_ExecCommand(h, ZEPH_CMD_EDIT);
      sZEPH_Value v = sZEPH_Value::Int(3);
      gZEPH_DataInterface_SetData(h, 12, &v);
      gZEPH_DataInterface_ExecCommand(h, ZEPH_CMD_COMMIT);
    };
  }
  bool WaitFor(int sub, std::chrono::milliseconds limit = 60s) {
    std::unique_lock<std::mutex> lk(mutex);
    return cv.wait_for(lk, limit, [&] { return std::find(subs.begin(), subs.end(), sub) != subs.end(); });
  }
  // Until `count` notifications of one kind arrived (they come from the
  // kernel's threads, in no fixed order against other kinds).
  bool WaitForCount(int sub, size_t count, std::chrono::milliseconds limit = 60s) {
    std::unique_lock<std::mutex> lk(mutex);
    return cv.wait_for(lk, limit, [&] { return static_cast<size_t>(std::count(subs.begin(), subs.end(), sub)) >= count; });
  }
  std::vector<int> Subs() {
    std::lock_guard<std::mutex> g(mutex);
    return subs;
  }
};

class ProjectTest : public KernelTest {
protected:
  void SetUp() override {
    KernelTest::SetUp();
    m_projects = m_dir + "/projects";
    // A camera of 64 x 48 pixels, a reference set, a scale bar, a template using them.
    m_camera = NewItem(ZEPH_DI_CAMERA_CATALOG, ZEPH_PAGE_CAMERA_CATALOG, L"Cam");
    {
      hZEPH_Interface c = Page(m_camera.c_str(), ZEPH_PAGE_CAMERA_DEFAULT);
      ASSERT_EQ(gZEPH_DataInterface_ExecCommand(c, ZEPH_CMD_EDIT), ZEPH_OK);
      EXPECT_EQ(SetInt(c, 5, 64), ZEPH_OK);
      EXPECT_EQ(SetInt(c, 6, 48), ZEPH_OK);
      EXPECT_EQ(SetDouble(c, 7, 6.4), ZEPH_OK);
      EXPECT_EQ(SetDouble(c, 8, 4.8), ZEPH_OK);
      EXPECT_EQ(SetDouble(c, 10, 8.5), ZEPH_OK);
      EXPECT_EQ(SetInt(c, 30, 2), ZEPH_OK);
      ASSERT_EQ(gZEPH_DataInterface_ExecCommand(c, ZEPH_CMD_COMMIT), ZEPH_OK);
    }
    m_reference = NewItem(ZEPH_DI_REFERENCE_CATALOG, ZEPH_PAGE_REFERENCE_CATALOG, L"Ref");
    {
      hZEPH_Interface r = Page(m_reference.c_str(), ZEPH_PAGE_REFERENCE_POINTS);
      for (int n = 1; n <= 5; ++n) {
        ASSERT_EQ(gZEPH_DataInterface_ExecCommand(r, ZEPH_CMD_NEW), ZEPH_OK);
        EXPECT_EQ(SetInt(r, 0, n), ZEPH_OK);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(SetDouble(r, 1 + k, kRef[n - 1][k]), ZEPH_OK);
      }
      ASSERT_EQ(gZEPH_DataInterface_ExecCommand(r, ZEPH_CMD_COMMIT), ZEPH_OK);
      hZEPH_Interface d = Page(m_reference.c_str(), ZEPH_PAGE_REFERENCE_DEFAULT);
      ASSERT_EQ(gZEPH_DataInterface_ExecCommand(d, ZEPH_CMD_EDIT), ZEPH_OK);
      EXPECT_EQ(SetInt(d, 5, 1), ZEPH_OK); // fixed: the scale bar only checks
      ASSERT_EQ(gZEPH_DataInterface_ExecCommand(d, ZEPH_CMD_COMMIT), ZEPH_OK);
    }
    m_scale = NewItem(ZEPH_DI_SCALE_CATALOG, ZEPH_PAGE_SCALE_CATALOG, L"Bar");
    {
      hZEPH_Interface s = Page(m_scale.c_str(), ZEPH_PAGE_SCALE_DEFAULT);
      ASSERT_EQ(gZEPH_DataInterface_ExecCommand(s, ZEPH_CMD_EDIT), ZEPH_OK);
      EXPECT_EQ(SetInt(s, 4, 1), ZEPH_OK);
      EXPECT_EQ(SetInt(s, 5, 2), ZEPH_OK);
      EXPECT_EQ(SetDouble(s, 6, 100.0), ZEPH_OK);
      ASSERT_EQ(gZEPH_DataInterface_ExecCommand(s, ZEPH_CMD_COMMIT), ZEPH_OK);
    }
    m_template = NewItem(ZEPH_DI_TEMPLATE_CATALOG, ZEPH_PAGE_TEMPLATE_CATALOG, L"Tpl");
    {
      hZEPH_Interface t = Page(m_template.c_str(), ZEPH_PAGE_TEMPLATE_COMPONENTS);
      ASSERT_EQ(gZEPH_DataInterface_ExecCommand(t, ZEPH_CMD_EDIT), ZEPH_OK);
      ASSERT_EQ(gZEPH_DataInterface_ExecCommand(t, ZEPH_CMD_FILL), ZEPH_OK);
      ASSERT_EQ(gZEPH_DataInterface_Begin(t), ZEPH_OK);
      bool end = false;
      while (gZEPH_DataInterface_IsEnd(t, &end) == ZEPH_OK && !end) {
        EXPECT_EQ(SetInt(t, ZEPH_COL_COMP_AMOUNT, 1), ZEPH_OK);
        gZEPH_DataInterface_Move(t);
      }
      ASSERT_EQ(gZEPH_DataInterface_ExecCommand(t, ZEPH_CMD_COMMIT), ZEPH_OK);
      // These tests give the targets in observation files beside the images
      // ("Image coordinates from file").
      hZEPH_Interface st = Page(m_template.c_str(), L"Template_Settings");
      ASSERT_EQ(gZEPH_DataInterface_ExecCommand(st, ZEPH_CMD_EDIT), ZEPH_OK);
      sZEPH_Value fromFile = sZEPH_Value::Flag(true);
      EXPECT_EQ(gZEPH_DataInterface_SetData(st, 15, &fromFile), ZEPH_OK);
      ASSERT_EQ(gZEPH_DataInterface_ExecCommand(st, ZEPH_CMD_COMMIT), ZEPH_OK);
    }
  }

  // Writes a command row on the interface's Project_Command page, commits
  // and runs it; `fill` sets the row's values.
  int Run(hZEPH_Interface h, int code, const std::function<void(hZEPH_Interface)>& fill) {
    EXPECT_EQ(gZEPH_DataInterface_SelectPage(h, L"Project_Command"), ZEPH_OK);
    EXPECT_EQ(gZEPH_DataInterface_ExecCommand(h, ZEPH_CMD_EDIT), ZEPH_OK);
    EXPECT_EQ(SetInt(h, 2, code), ZEPH_OK);
    if (fill) fill(h);
    EXPECT_EQ(gZEPH_DataInterface_ExecCommand(h, ZEPH_CMD_COMMIT), ZEPH_OK);
    return gZEPH_DataInterface_ExecCommand(h, ZEPH_CMD_EXECUTE);
  }

  // The reason on the last command row of h.
  static std::string ResultText(hZEPH_Interface h) {
    EXPECT_EQ(gZEPH_DataInterface_SelectPage(h, L"Project_Command"), ZEPH_OK);
    EXPECT_EQ(gZEPH_DataInterface_MoveTo(h, Rows(h) - 1), ZEPH_OK);
    return zeph::standin::WideToUtf8(GetString(h, 33));
  }

  int Create(hZEPH_Interface h, const wchar_t* name, bool overwrite = false) {
    std::wstring dir(m_projects.begin(), m_projects.end());
    return Run(h, 0, [&](hZEPH_Interface i) {
      SetString(i, 0, name);
      SetString(i, 1, m_template.c_str());
      SetString(i, 21, dir.c_str());
      sZEPH_Value v = sZEPH_Value::Flag(overwrite);
      gZEPH_DataInterface_SetData(i, 23, &v);
    });
  }

  static std::wstring Path(hZEPH_Interface h) {
    wchar_t buf[512];
    EXPECT_EQ(gZEPH_DataInterface_GetCurrentPath(h, buf, 512), ZEPH_OK);
    return buf;
  }

  // A grey image with a sidecar of target observations.
  std::wstring Image(const std::string& name, int w, int h, const std::string& sidecar = "") {
    QImage img(w, h, QImage::Format_Grayscale8);
    img.fill(90);
    std::string file = m_dir + "/" + name;
    // Files of their own, as photographs are: a project refuses a copy of
    // an image's file under another name.
    img.setText("Source", QString::fromStdString(name));
    EXPECT_TRUE(img.save(QString::fromStdString(file), "PNG"));
    if (!sidecar.empty()) std::ofstream(file + ".zobs") << sidecar;
    std::wstring wide;
    EXPECT_TRUE(zeph::standin::Utf8ToWide(file, &wide));
    return wide;
  }

  int AddImages(hZEPH_Interface h, const std::vector<std::wstring>& files, int camera = 0) {
    return Run(h, 6, [&](hZEPH_Interface i) {
      std::vector<const wchar_t*> p;
      for (auto& f : files) p.push_back(f.c_str());
      sZEPH_Value v = sZEPH_Value::StringList(p.data(), static_cast<unsigned>(p.size()));
      EXPECT_EQ(gZEPH_DataInterface_SetData(i, 6, &v), ZEPH_OK);
      SetInt(i, 5, camera);
    });
  }

  hZEPH_Interface MeasureDI(const std::wstring& path, Recorder* rec) {
    hZEPH_Interface h = nullptr;
    EXPECT_EQ(m_conduit->CreateMeasureDI(path.c_str(), &h), ZEPH_OK);
    m_dis.push_back(std::make_unique<cZEPH_DataInterface>(h));
    EXPECT_EQ(gZEPH_Interface_SetEventCB(h, &Recorder::CB, rec), ZEPH_OK);
    return h;
  }

  // How often `what` stands in `text`.
  static int Times(const std::wstring& text, const std::wstring& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::wstring::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  // The observation file of an image that sees reference points 1 and 2
  // only (and the uncoded target): too few to orient it.
  static std::string TwoReferencePointsSeen() {
    std::string twoSeen;
    std::istringstream all(Observations(240, -0.05));
    for (std::string line; std::getline(all, line);)
      if (line.rfind("ZOBS", 0) == 0 || line.rfind("1 ", 0) == 0 || line.rfind("2 ", 0) == 0 ||
          line.rfind("0 ", 0) == 0)
        twoSeen += line + "\n";
    return twoSeen;
  }

  // A project with two images that see reference points 1-5.
  hZEPH_Interface ProjectWithImages(const wchar_t* name) {
    hZEPH_Interface p = DI(ZEPH_DI_PROJECT_CMD);
    EXPECT_EQ(Create(p, name), ZEPH_OK);
    EXPECT_EQ(AddImages(p, {Image("a.png", 64, 48, Observations(180, 0.0)),
                            Image("b.png", 64, 48, Observations(300, -0.1))}), ZEPH_OK);
    return p;
  }

  // The reference points as a camera 900 mm above them sees them, and one
  // uncoded target.
  static std::string Observations(double x, double phi) {
    zeph::compute::CameraModel cam;
    cam.resolutionX = 64;
    cam.resolutionY = 48;
    cam.sensorWidth = 6.4;
    cam.sensorHeight = 4.8;
    cam.param[0] = 8.5;
    zeph::compute::Pose pose;
    pose.x = x;
    pose.y = 150;
    pose.z = 900;
    pose.phi = phi;
    std::string s = "ZOBS 1\n";
    for (int n = 1; n <= 5; ++n) {
      double px = 0, py = 0;
      EXPECT_TRUE(zeph::compute::ZephProjectPoint(cam, pose, kRef[n - 1], &px, &py));
      EXPECT_TRUE(px > 0 && py > 0 && px < 63 && py < 47) << n << ": " << px << " " << py;
      s += std::to_string(n) + " " + std::to_string(px) + " " + std::to_string(py) + " 1\n";
    }
    return s + "0 5 5 0\n";
  }

  // The rows of an image on Project_TargetPnts and how many of them are
  // uncoded targets, each of which must have no number (not its label in
  // the image).
  static std::pair<unsigned, int> UncodedTargetsOf(hZEPH_Interface m, const std::wstring& image) {
    EXPECT_EQ(gZEPH_DataInterface_SelectPage(m, L"Project_TargetPnts"), ZEPH_OK);
    EXPECT_EQ(gZEPH_DataInterface_SetFilter(m, (L"2:\"" + image + L"\"").c_str(), ZEPH_FILTER_EXACT), ZEPH_OK);
    const unsigned rows = Rows(m);
    int uncoded = 0;
    for (unsigned r = 0; r < rows; ++r) {
      EXPECT_EQ(gZEPH_DataInterface_MoveTo(m, r), ZEPH_OK);
      if ((GetInt(m, 1) & 0x400) == 0) {
        EXPECT_EQ(GetInt(m, 0), ZEPH_UNDEFINED_INT) << "row " << r;
        ++uncoded;
      }
    }
    return {rows, uncoded};
  }

  // Cells of some columns of every row of a page, as text.
  static std::vector<std::wstring> Cells(hZEPH_Interface h, const wchar_t* page, std::initializer_list<int> columns) {
    std::vector<std::wstring> out;
    EXPECT_EQ(gZEPH_DataInterface_SelectPage(h, page), ZEPH_OK);
    for (unsigned r = 0, n = Rows(h); r < n; ++r) {
      EXPECT_EQ(gZEPH_DataInterface_MoveTo(h, r), ZEPH_OK);
      for (int c : columns) {
        sZEPH_Value v;
        EXPECT_EQ(gZEPH_DataInterface_GetData(h, c, &v), ZEPH_OK);
        std::wostringstream s;
        s.precision(17);
        s << v.iType << ':';
        switch (v.iType) {
        case ZEPH_TYPE_INT: s << v.iValue; break;
        case ZEPH_TYPE_INT64: s << v.llValue; break;
        case ZEPH_TYPE_DOUBLE: s << v.dValue; break;
        case ZEPH_TYPE_FLAG: s << v.bValue; break;
        case ZEPH_TYPE_WSTRING: s << (v.pwszValue ? v.pwszValue : L""); break;
        default: break;
        }
        out.push_back(s.str());
      }
    }
    return out;
  }

  static std::string FileBytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Cells of several pages, as the stopped-run tests compare them.
  using tPageCells = std::vector<std::vector<std::wstring>>;

  // What a further run stopped before its end leaves: the end's value says
  // stopped and kept, the pages read as before the run, the project file
  // keeps its bytes and the command row says what was kept.
  static void ExpectStoppedRunKeptTheProject(const Recorder& rec, hZEPH_Interface p, const tPageCells& pages,
                                             const tPageCells& pagesBefore, const std::string& file,
                                             const std::string& bytes) {
    EXPECT_EQ(rec.values.back(), ZEPH_FINISHED_STOPPED | ZEPH_FINISHED_KEPT);
    EXPECT_EQ(pages, pagesBefore);
    EXPECT_TRUE(FileBytes(file) == bytes) << "the project file was written again";
    const std::string why = ResultText(p);
    EXPECT_NE(why.find("the run was stopped before its end: the project keeps its results from before the run "
                       "(5 points"),
              std::string::npos)
        << why;
  }

  // Recorders outlive the interfaces (TearDown drops those first), so no
  // event reaches a recorder that is gone.
  Recorder& NewRecorder() { return m_recorders.emplace_back(); }
  std::deque<Recorder> m_recorders;
  std::string m_projects;
  std::wstring m_camera, m_reference, m_scale, m_template;
};

TEST_F(ProjectTest, CreateMovesTheInterfaceOntoTheProjectAndWritesItsFile) {
  hZEPH_Interface p = DI(ZEPH_DI_PROJECT_CMD);
  ASSERT_EQ(Create(p, L"Wing 1"), ZEPH_OK);
  EXPECT_EQ(Path(p), L"/projects/Wing 1/project.obj");
  EXPECT_TRUE(std::filesystem::exists(m_projects + "/Wing 1/Wing 1.xpk"));
  // The template's camera and scale became the project's.
  ASSERT_EQ(gZEPH_DataInterface_SelectPage(p, L"Project_Cameras"), ZEPH_OK);
  ASSERT_EQ(Rows(p), 1u);
  EXPECT_EQ(GetString(p, 3), L"Cam");
  // The camera of an image, found the way the image panels look for it.
  ASSERT_EQ(gZEPH_DataInterface_SetFilter(p, L"2:\"0\"", ZEPH_FILTER_EXACT), ZEPH_OK);
  EXPECT_EQ(Rows(p), 1u);
  ASSERT_EQ(gZEPH_DataInterface_SetFilter(p, L"", ZEPH_FILTER_EXACT), ZEPH_OK);
  EXPECT_EQ(GetInt(p, 4), 2);
  EXPECT_EQ(GetDouble(p, 5), 8.5);
  ASSERT_EQ(gZEPH_DataInterface_SelectPage(p, L"Project_Scales"), ZEPH_OK);
  ASSERT_EQ(Rows(p), 1u);
  EXPECT_EQ(GetDouble(p, 7), 100.0);
  ASSERT_EQ(gZEPH_DataInterface_SelectPage(p, L"Project_Components"), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_SetFilter(p, L"2=1 ids_and 3>0", ZEPH_FILTER_EXACT), ZEPH_OK);
  EXPECT_EQ(Rows(p), 1u);
  // The template editor in project mode lists the components again: they stay.
  ASSERT_EQ(gZEPH_DataInterface_SetFilter(p, L"", ZEPH_FILTER_EXACT), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(p, ZEPH_CMD_EDIT), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(p, ZEPH_CMD_FILL), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(p, ZEPH_CMD_COMMIT), ZEPH_OK);
  EXPECT_EQ(Rows(p), 3u);
  // Project settings edited in project mode stay the project's own.
  ASSERT_EQ(gZEPH_DataInterface_SelectPage(p, L"Project_Settings"), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(p, ZEPH_CMD_EDIT), ZEPH_OK);
  ASSERT_EQ(SetInt(p, 28, 30000), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(p, ZEPH_CMD_COMMIT), ZEPH_OK);
  EXPECT_EQ(GetInt(p, 28), 30000);
  hZEPH_Interface t = Page(m_template.c_str(), ZEPH_PAGE_TEMPLATE_SETTINGS);
  EXPECT_EQ(GetInt(t, 28), 10000);

  // Again without overwrite: refused, with the reason on the row.
  hZEPH_Interface q = DI(ZEPH_DI_PROJECT_CMD);
  EXPECT_NE(Create(q, L"Wing 1"), ZEPH_OK);
  EXPECT_EQ(Path(q), L"/kernel/project_cmd");
  EXPECT_EQ(GetInt(q, 32), ZEPH_E_FAILED);
  EXPECT_EQ(GetString(q, 33), L"the project exists");
  EXPECT_EQ(Create(q, L"Wing 1", true), ZEPH_OK);

  // A folder of that name that holds no project is never written into.
  std::filesystem::create_directories(m_projects + "/Photos");
  std::ofstream(m_projects + "/Photos/keep.txt") << "mine";
  hZEPH_Interface r = DI(ZEPH_DI_PROJECT_CMD);
  EXPECT_EQ(Create(r, L"Photos", true), ZEPH_E_FAILED);
  EXPECT_EQ(GetString(r, 33), L"a folder of that name exists and holds no project");
  EXPECT_FALSE(std::filesystem::exists(m_projects + "/Photos/Photos.xpk"));
}

// Discarding drops the project unsaved with the files its saves wrote (its
// file and pixel files); the name is free again. A file of the user's in the
// folder stays, and with it the folder.
TEST_F(ProjectTest, DiscardRemovesWhatTheProjectWroteAndFreesItsName) {
  hZEPH_Interface p = ProjectWithImages(L"Refused");
  const std::string folder = m_projects + "/Refused";
  ASSERT_TRUE(std::filesystem::exists(folder + "/Refused.xpk"));
  ASSERT_FALSE(std::filesystem::is_empty(folder + "/img"));
  EXPECT_EQ(Run(p, ZEPH_PROJECT_DISCARD, nullptr), ZEPH_OK);
  EXPECT_FALSE(std::filesystem::exists(folder));
  hZEPH_Interface q = DI(ZEPH_DI_PROJECT_CMD);
  ASSERT_EQ(Create(q, L"Refused"), ZEPH_OK);
  std::ofstream(folder + "/notes.txt") << "mine";
  EXPECT_EQ(Run(q, ZEPH_PROJECT_DISCARD, nullptr), ZEPH_OK);
  EXPECT_FALSE(std::filesystem::exists(folder + "/Refused.xpk"));
  EXPECT_TRUE(std::filesystem::exists(folder + "/notes.txt"));
  // Only a project is discarded: the command interface itself is none.
  EXPECT_EQ(Run(DI(ZEPH_DI_PROJECT_CMD), ZEPH_PROJECT_DISCARD, nullptr), ZEPH_E_COMMAND);
}

TEST_F(ProjectTest, ALockOnTheCommandInterfaceDoesNotOutliveTheMove) {
  hZEPH_Interface p = DI(ZEPH_DI_PROJECT_CMD);
  ASSERT_EQ(gZEPH_Interface_WriteLock(p), ZEPH_OK);
  ASSERT_EQ(Create(p, L"Locked"), ZEPH_OK);
  hZEPH_Interface q = DI(ZEPH_DI_PROJECT_CMD);
  EXPECT_EQ(gZEPH_Interface_WriteLock(q), ZEPH_OK);
  EXPECT_EQ(gZEPH_Interface_Release(q), ZEPH_OK);
  EXPECT_EQ(gZEPH_Interface_WriteLock(p), ZEPH_OK); // on the project now
  EXPECT_EQ(gZEPH_Interface_Release(p), ZEPH_OK);
}

TEST_F(ProjectTest, NamesThatAreNoSafeFileNamesAreRefused) {
  for (const wchar_t* bad : {L"", L".", L"..", L"../up", L"a/b", L"a\\b", L"tab\tname", L"c:x", L"x?", L" lead",
                             L"trail.", L"new\nline"}) {
    hZEPH_Interface p = DI(ZEPH_DI_PROJECT_CMD);
    EXPECT_EQ(Create(p, bad), ZEPH_E_ARGUMENT) << "name '" << std::string(bad, bad + wcslen(bad)) << "'";
    EXPECT_EQ(Path(p), L"/kernel/project_cmd");
  }
  std::error_code ec;
  EXPECT_TRUE(!std::filesystem::exists(m_projects, ec) || std::filesystem::is_empty(m_projects, ec));
  EXPECT_FALSE(std::filesystem::exists(m_dir + "/up", ec));
}

TEST_F(ProjectTest, ImagesAreDecodedIntoTheImageBufferAndChecked) {
  hZEPH_Interface p = ProjectWithImages(L"P");
  ASSERT_EQ(gZEPH_DataInterface_SelectPage(p, L"Project_Images"), ZEPH_OK);
  ASSERT_EQ(Rows(p), 2u);
  EXPECT_EQ(GetInt(p, 0), 1);
  EXPECT_EQ(GetString(p, 3), L"a.png");
  EXPECT_EQ(GetInt(p, 4), 5);
  EXPECT_EQ(GetInt(p, 5), 1);
  std::wstring stor = GetString(p, 20);
  EXPECT_EQ(stor, L"stor:img/1.obj");

  // The way hosts reach the image: "stor:" becomes "/" after the project folder.
  std::wstring path = Path(p);
  std::wstring image = path.substr(0, path.rfind(L'/')) + L"/" + stor.substr(5);
  hZEPH_Interface im = Page(image.c_str(), L"Image_Default");
  sZEPH_Value v;
  ASSERT_EQ(gZEPH_DataInterface_GetData(im, 1, &v), ZEPH_OK);
  ASSERT_EQ(v.iType, ZEPH_TYPE_BLOB);
  uint64_t n;
  int32_t head[4];
  std::memcpy(&n, v.pBlob, 8);
  ASSERT_EQ(n, 16u + 64 * 48);
  std::memcpy(head, static_cast<const char*>(v.pBlob) + 8, 16);
  EXPECT_EQ(head[0], 1);
  EXPECT_EQ(head[1], 64);
  EXPECT_EQ(head[2], 48);
  EXPECT_EQ(head[3], 64);
  EXPECT_EQ(static_cast<const unsigned char*>(v.pBlob)[8 + 16], 90);
  ASSERT_EQ(gZEPH_DataInterface_GetData(im, 2, &v), ZEPH_OK);
  std::memcpy(&n, v.pBlob, 8);
  EXPECT_EQ(n, 256u * 4);

  // Wrong resolution: refused with 917786 on the measure interface;
  // unreadable files and malformed sidecars are refused too.
  Recorder& rec = NewRecorder();
  MeasureDI(path, &rec);
  EXPECT_NE(AddImages(p, {Image("big.png", 100, 100)}), ZEPH_OK);
  EXPECT_TRUE(rec.WaitFor(ZEPH_SUB_RESOLUTION_MISMATCH));
  std::ofstream(m_dir + "/junk.png") << "not an image";
  EXPECT_NE(AddImages(p, {std::wstring(m_dir.begin(), m_dir.end()) + L"/junk.png"}), ZEPH_OK);
  EXPECT_NE(AddImages(p, {Image("c.png", 64, 48, "ZOBS 1\n1 2\n")}), ZEPH_OK);
  EXPECT_NE(AddImages(p, {Image("d.png", 64, 48)}, 7), ZEPH_OK); // no camera 7
  ASSERT_EQ(gZEPH_DataInterface_SelectPage(p, L"Project_Images"), ZEPH_OK);
  EXPECT_EQ(Rows(p), 2u);
  // A second image of the same file name gets a name of its own.
  std::filesystem::create_directories(m_dir + "/other");
  EXPECT_EQ(AddImages(p, {Image("other/a.png", 64, 48)}), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_SelectPage(p, L"Project_Images"), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_MoveTo(p, 2), ZEPH_OK);
  EXPECT_EQ(GetString(p, 3), L"a_3.png");
  EXPECT_NE(AddImages(p, {std::wstring(m_dir.begin(), m_dir.end())}), ZEPH_OK); // a folder
}

// Adding reads an image's header only; the measurement reads it for its
// thumbnail; the project keeps the file (copied beside it, never decoded
// and encoded again) and no copy of its pixels, which are read from
// that file when asked for.
// Light dots of radius 5 on a dark image, area-sampled.
std::wstring DotImage(const std::string& file, const std::vector<std::pair<double, double>>& dots) {
  QImage img(64, 48, QImage::Format_Grayscale8);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      int in = 0;
      for (int sy = 0; sy < 8; ++sy)
        for (int sx = 0; sx < 8; ++sx)
          for (auto [cx, cy] : dots)
            in += std::hypot(x - 0.5 + (sx + 0.5) / 8 - cx, y - 0.5 + (sy + 0.5) / 8 - cy) <= 5.0;
      img.setPixel(x, y, qRgb(30 + 190 * in / 64, 30 + 190 * in / 64, 30 + 190 * in / 64));
    }
  // Files of their own, as photographs are: a project refuses a copy of an
  // image's file under another name.
  img.setText("Source", QString::fromStdString(file));
  EXPECT_TRUE(img.save(QString::fromStdString(file), "PNG"));
  return std::wstring(file.begin(), file.end());
}

TEST_F(ProjectTest, ImagesWithoutObservationFilesAreSearchedInTheirPixels) {
  const std::vector<std::pair<double, double>> dots = {{20.3, 24.6}, {44.7, 21.2}};
  // A new project of the images (each with an observation file written
  // before it is added when `file` is set), measured and oriented only; its
  // measure interface.
  auto measured = [&](const wchar_t* name, const std::vector<std::string>& images, bool file) {
    hZEPH_Interface p = DI(ZEPH_DI_PROJECT_CMD);
    EXPECT_EQ(Create(p, name), ZEPH_OK);
    std::vector<std::wstring> files;
    for (const std::string& image : images) {
      if (file) std::ofstream(m_dir + "/" + image + ".zobs") << "ZOBS 1\n7 10 10 1\n";
      files.push_back(DotImage(m_dir + "/" + image, dots));
    }
    EXPECT_EQ(AddImages(p, files), ZEPH_OK);
    // An observation file that comes later is not read.
    if (!file) std::ofstream(m_dir + "/" + images[0] + ".zobs") << "ZOBS 1\n7 10 10 1\n";
    Recorder& rec = NewRecorder();
    hZEPH_Interface m = MeasureDI(Path(p), &rec);
    EXPECT_EQ(Run(p, 2, [](hZEPH_Interface i) {
                for (int c : {14, 8, 24}) {
                  sZEPH_Value off = sZEPH_Value::Flag(false);
                  gZEPH_DataInterface_SetData(i, c, &off);
                }
              }),
              ZEPH_OK);
    EXPECT_TRUE(rec.WaitFor(ZEPH_SUB_MEASURE_FINISHED));
    return m;
  };
  // Targets of one image, by its name: number, x, y, a, b.
  auto targets = [&](hZEPH_Interface m, const wchar_t* image) {
    std::vector<std::array<double, 5>> out;
    EXPECT_EQ(gZEPH_DataInterface_SelectPage(m, L"Project_TargetPnts"), ZEPH_OK);
    EXPECT_EQ(gZEPH_DataInterface_SetFilter(m, (std::wstring(L"2:\"") + image + L"\"").c_str(), ZEPH_FILTER_EXACT), ZEPH_OK);
    for (unsigned r = 0; r < Rows(m); ++r) {
      EXPECT_EQ(gZEPH_DataInterface_MoveTo(m, r), ZEPH_OK);
      // The a axis is a unit direction.
      if (GetDouble(m, 7) != ZEPH_UNDEFINED_DOUBLE) EXPECT_NEAR(std::hypot(GetDouble(m, 5), GetDouble(m, 6)), 1.0, 1e-9);
      out.push_back({double(GetInt(m, 1) & 0x400), GetDouble(m, 3), GetDouble(m, 4), GetDouble(m, 7), GetDouble(m, 8)});
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a[1] < b[1]; });
    return out;
  };
  auto expectDots = [&](const std::vector<std::array<double, 5>>& t) {
    ASSERT_EQ(t.size(), 2u);
    for (size_t k = 0; k < 2; ++k) {
      EXPECT_EQ(t[k][0], 0.0); // uncoded
      EXPECT_NEAR(t[k][1], dots[k].first, 0.05);
      EXPECT_NEAR(t[k][2], dots[k].second, 0.05);
      EXPECT_NEAR(t[k][3], 5.0, 0.3);
      EXPECT_NEAR(t[k][4], 5.0, 0.3);
    }
  };
  // With "Image coordinates from file": the file when there is one, the
  // pixels when there is none.
  {
    hZEPH_Interface m = measured(L"FromFile", {"nofile.png", "late.png"}, false);
    expectDots(targets(m, L"nofile.png"));
    expectDots(targets(m, L"late.png"));
  }
  {
    hZEPH_Interface m = measured(L"FromFile2", {"file2.png"}, true);
    const auto t = targets(m, L"file2.png");
    ASSERT_EQ(t.size(), 1u); // the file's one coded target, no ellipse
    EXPECT_EQ(t[0][1], 10.0);
    EXPECT_EQ(t[0][3], ZEPH_UNDEFINED_DOUBLE);
  }
  // Without the setting the file is not read: the pixels are searched.
  {
    hZEPH_Interface st = Page(m_template.c_str(), L"Template_Settings");
    ASSERT_EQ(gZEPH_DataInterface_ExecCommand(st, ZEPH_CMD_EDIT), ZEPH_OK);
    sZEPH_Value off = sZEPH_Value::Flag(false);
    EXPECT_EQ(gZEPH_DataInterface_SetData(st, 15, &off), ZEPH_OK);
    ASSERT_EQ(gZEPH_DataInterface_ExecCommand(st, ZEPH_CMD_COMMIT), ZEPH_OK);
    expectDots(targets(measured(L"Pixels", {"file3.png"}, true), L"file3.png"));
  }
}

TEST_F(ProjectTest, ImagesAreReadWhenNeededAndKeptAsTheirFiles) {
  hZEPH_Interface p = ProjectWithImages(L"Lean");
  ASSERT_EQ(gZEPH_DataInterface_SelectPage(p, L"Project_Images"), ZEPH_OK);
  sZEPH_Value v;
  ASSERT_EQ(gZEPH_DataInterface_GetData(p, 19, &v), ZEPH_OK);
  EXPECT_EQ(v.uCount, 0u); // no thumbnail before the image work
  EXPECT_EQ(GetInt(p, 22), 64);
  Recorder& rec = NewRecorder();
  MeasureDI(Path(p), &rec);
  ASSERT_EQ(Run(p, 2, nullptr), ZEPH_OK);
  ASSERT_TRUE(rec.WaitFor(ZEPH_SUB_MEASURE_FINISHED));
  ASSERT_EQ(gZEPH_DataInterface_SelectPage(p, L"Project_Images"), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_GetData(p, 19, &v), ZEPH_OK);
  ASSERT_EQ(v.iType, ZEPH_TYPE_BLOB);
  int32_t head[4];
  ASSERT_GT(v.uCount, 16u);
  std::memcpy(head, static_cast<const char*>(v.pBlob) + 8, 16);
  EXPECT_EQ(head[1], 160); // 64 x 48 to 160 x 120
  EXPECT_EQ(head[2], 120);
  // 8-bit grey, one byte a pixel: the image's own grey in every pixel (a
  // smoothly scaled grey image comes as 32-bit colour, which copied byte for
  // byte would show as stripes).
  EXPECT_EQ(head[0], 1);
  EXPECT_EQ(head[3], 160);
  uint64_t thumbBytes = 0;
  std::memcpy(&thumbBytes, v.pBlob, 8);
  ASSERT_EQ(thumbBytes, 16u + 160u * 120u);
  const auto* thumb = static_cast<const unsigned char*>(v.pBlob) + 8 + 16;
  EXPECT_EQ(std::count(thumb, thumb + 160 * 120, static_cast<unsigned char>(90)), 160 * 120);

  // The file beside the project is the image file itself.
  const std::string kept = m_projects + "/Lean/img/1.png";
  ASSERT_TRUE(std::filesystem::exists(kept));
  std::string a, b, error;
  ASSERT_TRUE(standin::ReadTextFile(m_dir + "/a.png", &a, &error));
  ASSERT_TRUE(standin::ReadTextFile(kept, &b, &error));
  EXPECT_EQ(a, b);
  // A copy of its own, not a link: writing over the photograph in place
  // leaves it. A link an earlier version made becomes a copy at the next save.
  struct stat st;
  ASSERT_EQ(::stat(kept.c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 1u);
  std::filesystem::remove(kept);
  std::filesystem::create_hard_link(m_dir + "/a.png", kept);
  ASSERT_EQ(AddImages(p, {Image("c.png", 64, 48)}), ZEPH_OK);
  ASSERT_EQ(::stat(kept.c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 1u);
  std::ofstream(m_dir + "/a.png", std::ios::binary | std::ios::trunc) << "written over";
  ASSERT_TRUE(standin::ReadTextFile(kept, &b, &error));
  EXPECT_EQ(a, b);
  // With the original gone, the pixels come from the project's file.
  std::filesystem::remove(m_dir + "/a.png");
  const std::wstring image = Path(p).substr(0, Path(p).rfind(L'/')) + L"/img/1.obj";
  hZEPH_Interface im = Page(image.c_str(), L"Image_Default");
  ASSERT_EQ(gZEPH_DataInterface_GetData(im, 1, &v), ZEPH_OK);
  uint64_t n;
  std::memcpy(&n, v.pBlob, 8);
  ASSERT_EQ(n, 16u + 64 * 48);
  EXPECT_EQ(static_cast<const unsigned char*>(v.pBlob)[8 + 16], 90);
  ASSERT_EQ(gZEPH_DataInterface_GetData(im, 3, &v), ZEPH_OK);
  EXPECT_GT(v.uCount, 16u); // the thumbnail
}

// A 16-bit grey image keeps its depth: two bytes a pixel, low byte first,
// in the image buffer, and 16 bits in the exported PNG.
TEST_F(ProjectTest, SixteenBitGreyImagesKeepTheirDepth) {
  QImage wide(64, 48, QImage::Format_Grayscale16);
  wide.fill(QColor::fromRgba64(0x1234, 0x1234, 0x1234));
  const quint16 stored = reinterpret_cast<const quint16*>(wide.constScanLine(0))[0];
  const std::string file = m_dir + "/wide.png";
  ASSERT_TRUE(wide.save(QString::fromStdString(file), "PNG"));
  hZEPH_Interface p = DI(ZEPH_DI_PROJECT_CMD);
  ASSERT_EQ(Create(p, L"Wide"), ZEPH_OK);
  ASSERT_EQ(AddImages(p, {std::wstring(file.begin(), file.end())}), ZEPH_OK);
  const std::wstring image = Path(p).substr(0, Path(p).rfind(L'/')) + L"/img/1.obj";
  hZEPH_Interface im = Page(image.c_str(), L"Image_Default");
  sZEPH_Value v;
  ASSERT_EQ(gZEPH_DataInterface_GetData(im, 1, &v), ZEPH_OK);
  ASSERT_EQ(v.iType, ZEPH_TYPE_BLOB);
  uint64_t n;
  std::memcpy(&n, v.pBlob, 8);
  ASSERT_EQ(n, 16u + 2 * 64 * 48);
  int32_t head[4];
  std::memcpy(head, static_cast<const char*>(v.pBlob) + 8, 16);
  EXPECT_EQ(head[0], 2);
  EXPECT_EQ(head[3], 128);
  const auto* pixels = static_cast<const unsigned char*>(v.pBlob) + 8 + 16;
  EXPECT_EQ(pixels[0] | (pixels[1] << 8), stored);
  EXPECT_EQ(pixels[2 * 64 * 48 - 2] | (pixels[2 * 64 * 48 - 1] << 8), stored);

  const std::wstring out = std::wstring(m_dir.begin(), m_dir.end()) + L"/exported";
  std::filesystem::create_directories(m_dir + "/exported");
  ASSERT_EQ(Run(p, 26, [&](hZEPH_Interface i) { SetString(i, 26, out.c_str()); }), ZEPH_OK);
  const QImage back(QString::fromStdString(m_dir + "/exported/wide.png"));
  ASSERT_EQ(back.format(), QImage::Format_Grayscale16);
  EXPECT_EQ(reinterpret_cast<const quint16*>(back.constScanLine(47))[63], stored);
}

// TIFF as cameras and scanners write it: grey of 8 and 16 bits, colour,
// striped and tiled, compressed or not; each reads as the grey it holds.
struct sTiffLayout {
  const char* name;
  int bits, samples;
  uint16_t photometric, compression;
  bool tiled;
  int tolerance; // JPEG inside TIFF is lossy
};

int TiffTestGrey(int x, int y) { return (x * 3 + y * 5) & 0xFF; }

void WriteTiffLayout(const std::string& file, const sTiffLayout& c, int w = 64, int h = 48) {
  TIFF* t = TIFFOpen(file.c_str(), "w");
  ASSERT_NE(t, nullptr);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, c.bits);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, c.samples);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, c.photometric);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, c.compression);
  if (c.compression == COMPRESSION_ADOBE_DEFLATE || c.compression == COMPRESSION_LZW)
    TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  const int bytes = c.bits / 8;
  auto sample = [&](int x, int y, unsigned char* out) {
    int v = TiffTestGrey(x, y);
    if (c.photometric == PHOTOMETRIC_MINISWHITE) v = 255 - v;
    for (int k = 0; k < c.samples; ++k) {
      if (bytes == 2) {
        const uint16_t wide = static_cast<uint16_t>(v * 257);
        std::memcpy(out + 2 * k, &wide, 2);
      } else {
        out[k] = static_cast<unsigned char>(v);
      }
    }
  };
  const int pixel = bytes * c.samples;
  if (c.tiled) {
    const int tw = 32, th = 32; // the last row of tiles reaches past the image
    TIFFSetField(t, TIFFTAG_TILEWIDTH, tw);
    TIFFSetField(t, TIFFTAG_TILELENGTH, th);
    std::vector<unsigned char> tile(static_cast<size_t>(tw * th * pixel));
    for (int y0 = 0; y0 < h; y0 += th)
      for (int x0 = 0; x0 < w; x0 += tw) {
        std::fill(tile.begin(), tile.end(), 0);
        for (int y = 0; y < th && y0 + y < h; ++y)
          for (int x = 0; x < tw; ++x) sample(x0 + x, y0 + y, tile.data() + (y * tw + x) * pixel);
        ASSERT_GE(TIFFWriteTile(t, tile.data(), x0, y0, 0, 0), 0);
      }
  } else {
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
    if (c.compression == COMPRESSION_JPEG) TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    std::vector<unsigned char> row(static_cast<size_t>(w * pixel));
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) sample(x, y, row.data() + x * pixel);
      ASSERT_GE(TIFFWriteScanline(t, row.data(), y, 0), 0);
    }
  }
  TIFFClose(t);
}

TEST_F(ProjectTest, TiffImagesOfTheCommonLayoutsReadAsTheirGrey) {
  const sTiffLayout layouts[] = {
      {"grey8_striped_plain", 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, false, 0},
      {"grey8_tiled_lzw", 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, true, 0},
      {"grey8_miniswhite_packbits", 8, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_PACKBITS, false, 0},
      {"grey16_striped_deflate", 16, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE, false, 0},
      {"grey16_tiled_plain", 16, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, true, 0},
      {"rgb8_striped_lzw", 8, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW, false, 1},
      {"rgb8_tiled_deflate", 8, 3, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, true, 1},
      {"rgb16_striped_plain", 16, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE, false, 1},
      {"rgb8_striped_jpeg", 8, 3, PHOTOMETRIC_RGB, COMPRESSION_JPEG, false, 48},
  };
  hZEPH_Interface p = DI(ZEPH_DI_PROJECT_CMD);
  ASSERT_EQ(Create(p, L"Tiff"), ZEPH_OK);
  for (const sTiffLayout& c : layouts) {
    const std::string file = m_dir + "/" + c.name + ".tif";
    ASSERT_NO_FATAL_FAILURE(WriteTiffLayout(file, c));
    ASSERT_EQ(AddImages(p, {std::wstring(file.begin(), file.end())}), ZEPH_OK) << c.name;
  }
  const std::wstring folder = Path(p).substr(0, Path(p).rfind(L'/'));
  for (size_t k = 0; k < std::size(layouts); ++k) {
    const sTiffLayout& c = layouts[k];
    hZEPH_Interface im = Page((folder + L"/img/" + std::to_wstring(k + 1) + L".obj").c_str(), L"Image_Default");
    sZEPH_Value v;
    ASSERT_EQ(gZEPH_DataInterface_GetData(im, 1, &v), ZEPH_OK) << c.name;
    ASSERT_EQ(v.iType, ZEPH_TYPE_BLOB) << c.name;
    int32_t head[4];
    std::memcpy(head, static_cast<const char*>(v.pBlob) + 8, 16);
    const int depth = c.bits == 16 && c.samples == 1 ? 2 : 1; // 16-bit grey keeps its depth
    ASSERT_EQ(head[0], depth) << c.name;
    ASSERT_EQ(head[1], 64) << c.name;
    ASSERT_EQ(head[2], 48) << c.name;
    const auto* pixels = static_cast<const unsigned char*>(v.pBlob) + 8 + 16;
    int worst = 0, sum = 0;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) {
        const unsigned char* at = pixels + y * head[3] + x * depth;
        const int got = depth == 2 ? (at[0] | (at[1] << 8)) / 257 : at[0];
        worst = std::max(worst, std::abs(got - TiffTestGrey(x, y)));
        sum += std::abs(got - TiffTestGrey(x, y));
      }
    EXPECT_LE(worst, c.tolerance) << c.name;
    EXPECT_LE(sum, 4 * 64 * 48) << c.name; // on average within 4 grey values
  }
  // A TIFF cut short is refused when it is added; so is a TIFF whose
  // header names no pixels.
  std::string whole, error;
  ASSERT_TRUE(standin::ReadTextFile(m_dir + "/grey8_striped_plain.tif", &whole, &error));
  std::ofstream(m_dir + "/cut.tif", std::ios::binary) << whole.substr(0, 40);
  EXPECT_NE(AddImages(p, {std::wstring(L"") + std::wstring(m_dir.begin(), m_dir.end()) + L"/cut.tif"}), ZEPH_OK);

  // A small image whose header gives tiles of four gigapixels is refused
  // for its tiles, before anything of their size is allocated.
  const std::string hugeTiles = m_dir + "/huge_tiles.tif";
  {
    TIFF* t = TIFFOpen(hugeTiles.c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 64);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 48);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_TILEWIDTH, 65520);
    TIFFSetField(t, TIFFTAG_TILELENGTH, 65520);
    const unsigned char few[16] = {0};
    ASSERT_GE(TIFFWriteRawTile(t, 0, const_cast<unsigned char*>(few), sizeof few), 0);
    TIFFClose(t);
  }
  QImage grey;
  std::string bytes, why;
  ASSERT_TRUE(standin::ReadTextFile(hugeTiles, &bytes, &why));
  EXPECT_FALSE(zeph::kernel::project::DecodeImageBytes(bytes, hugeTiles, &grey, &why));
  EXPECT_NE(why.find("its tiles (65520 x 65520) are larger than the image (64 x 48)"), std::string::npos) << why;
}

// A stop asked while a TIFF decodes ends the decode within a band of rows,
// striped or tiled, grey or colour (the rows counted as the decoder asks
// about the stop); without a stop every row reads as the file holds it.
TEST_F(ProjectTest, AStopEndsATiffDecodeWithinABandOfRows) {
  const sTiffLayout layouts[] = {
      {"grey8_striped_plain", 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, false, 0},
      {"grey8_tiled_lzw", 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, true, 0},
      {"grey16_striped_deflate", 16, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE, false, 0},
      {"rgb8_striped_lzw", 8, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW, false, 1},
      {"rgb8_tiled_deflate", 8, 3, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, true, 1},
      {"rgb8_striped_jpeg", 8, 3, PHOTOMETRIC_RGB, COMPRESSION_JPEG, false, 48},
  };
  constexpr int kWidth = 320, kHeight = 1200, kStopAt = 300, kBand = 64;
  for (const sTiffLayout& c : layouts) {
    SCOPED_TRACE(c.name);
    const std::string file = m_dir + "/long_" + c.name + ".tif";
    ASSERT_NO_FATAL_FAILURE(WriteTiffLayout(file, c, kWidth, kHeight));
    std::string bytes, why;
    ASSERT_TRUE(standin::ReadTextFile(file, &bytes, &why));

    int asked = -1;
    const auto goOn = [&](int rows) {
      asked = std::max(asked, rows);
      return false;
    };
    QImage grey;
    ASSERT_TRUE(zeph::kernel::project::DecodeImageBytes(bytes, file, &grey, &why, false, QSize(), goOn)) << why;
    ASSERT_EQ(grey.size(), QSize(kWidth, kHeight));
    int worst = 0;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) worst = std::max(worst, std::abs(grey.constScanLine(y)[x] - TiffTestGrey(x, y)));
    EXPECT_LE(worst, c.tolerance);
    EXPECT_GE(asked, kHeight - kBand) << "the stop was not asked about near the end";

    asked = -1;
    const auto stopAt = [&](int rows) {
      asked = std::max(asked, rows);
      return rows >= kStopAt;
    };
    EXPECT_FALSE(zeph::kernel::project::DecodeImageBytes(bytes, file, &grey, &why, false, QSize(), stopAt));
    EXPECT_EQ(why, "cannot read image " + file + ": stopped");
    EXPECT_GE(asked, kStopAt);
    EXPECT_LT(asked, kStopAt + kBand) << "rows read on after the stop";

    // The measurement's own stop, set before the decode: no row is decoded.
    const std::atomic<bool> stopped{true};
    EXPECT_FALSE(zeph::kernel::project::DecodeImage(file, &grey, &why, false, QSize(), &stopped));
    EXPECT_EQ(why, "cannot read image " + file + ": stopped");
  }
}

// An image file is decoded as it lies on disk (Qt's readers fill pixels of
// their own, never beside a copy of the file's bytes); what that gives, the
// pixels or the reason they do not read, is what its bytes in memory give.
TEST_F(ProjectTest, AnImageFileDecodesAsItsBytesDo) {
  namespace fs = std::filesystem;
  QImage grey8(61, 47, QImage::Format_Grayscale8), grey16(61, 47, QImage::Format_Grayscale16);
  for (int y = 0; y < 47; ++y)
    for (int x = 0; x < 61; ++x) {
      grey8.scanLine(y)[x] = static_cast<uchar>((x * 37 + y * 91) & 0xFF);
      reinterpret_cast<quint16*>(grey16.scanLine(y))[x] = static_cast<quint16>((x * 997 + y * 4093) & 0xFFFF);
    }
  const struct {
    const char* name;
    const QImage* image;
    const char* format;
    bool cut;
  } cases[] = {
      {"whole.pgm", &grey8, "PGM", false}, {"whole.png", &grey8, "PNG", false},
      {"whole16.png", &grey16, "PNG", false}, {"whole.jpg", &grey8, "JPEG", false},
      {"cut.pgm", &grey8, "PGM", true},     {"cut.png", &grey8, "PNG", true},
      {"cut.jpg", &grey8, "JPEG", true},    {"whole.bmp", &grey8, "BMP", false},
      {"cut.bmp", &grey8, "BMP", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = m_dir + "/" + c.name;
    ASSERT_TRUE(c.image->save(QString::fromStdString(file), c.format));
    if (c.cut) fs::resize_file(file, fs::file_size(file) * 2 / 3);
    std::string bytes, error;
    ASSERT_TRUE(standin::ReadTextFile(file, &bytes, &error));
    for (bool sixteen : {false, true}) {
      QImage fromFile, fromBytes;
      std::string whyFile, whyBytes;
      const bool readFile = zeph::kernel::project::DecodeImage(file, &fromFile, &whyFile, sixteen);
      const bool readBytes = zeph::kernel::project::DecodeImageBytes(bytes, file, &fromBytes, &whyBytes, sixteen);
      EXPECT_EQ(readFile, !c.cut);
      EXPECT_EQ(readFile, readBytes);
      EXPECT_EQ(whyFile, whyBytes);
      EXPECT_EQ(fromFile, fromBytes);
      if (readFile && std::string(c.format) != "JPEG")
        EXPECT_EQ(fromFile, sixteen ? c.image->convertToFormat(fromFile.format()) : c.image->convertToFormat(QImage::Format_Grayscale8));
    }
  }
}

// A run-length coded 8-bit grey BMP of width x height pixels (each row one
// run of its row number), with its end-of-bitmap mark or without, and of its
// coded rows only the first `rows`.
std::string RunLengthBmpOfRows(int width, int height, int rows, bool endMark) {
  std::string runs;
  for (int y = 0; y < rows; ++y) runs += std::string{char(width), char(y), 0, 0};
  if (endMark && rows == height) runs += std::string("\0\1", 2);
  std::string palette;
  for (int k = 0; k < 256; ++k) palette += std::string{char(k), char(k), char(k), 0};
  const auto le = [](uint32_t v, int bytes) {
    std::string b;
    for (int k = 0; k < bytes; ++k) b += char((v >> (8 * k)) & 0xFF);
    return b;
  };
  const uint32_t offset = 14 + 40 + uint32_t(palette.size());
  return "BM" + le(offset + uint32_t(runs.size()), 4) + le(0, 4) + le(offset, 4) + le(40, 4) + le(uint32_t(width), 4) +
         le(uint32_t(height), 4) + le(1, 2) + le(8, 2) + le(1, 4) + le(uint32_t(runs.size()), 4) + le(2835, 4) +
         le(2835, 4) + le(256, 4) + le(0, 4) + palette + runs;
}

// A GIF of width x height grey pixels (value (x + y) % 256), its codes kept
// at 9 bits by a clear code every 250 pixels.
std::string GifOfGrey(int width, int height) {
  std::string codes;
  unsigned long bits = 0;
  int held = 0;
  const auto putCode = [&](unsigned code) {
    bits |= static_cast<unsigned long>(code) << held;
    for (held += 9; held >= 8; held -= 8, bits >>= 8) codes += char(bits & 0xFF);
  };
  putCode(256);
  for (int k = 0, run = 0; k < width * height; ++k) {
    putCode(unsigned((k % width + k / width) % 256));
    if (++run == 250) {
      putCode(256);
      run = 0;
    }
  }
  putCode(257);
  if (held) codes += char(bits & 0xFF);
  const auto le16 = [](int v) { return std::string{char(v & 0xFF), char(v >> 8)}; };
  std::string gif = "GIF89a" + le16(width) + le16(height) + std::string{char(0xF7), 0, 0};
  for (int k = 0; k < 256; ++k) gif += std::string(3, char(k));
  gif += "\x2C" + le16(0) + le16(0) + le16(width) + le16(height) + std::string{0, 8};
  for (size_t at = 0; at < codes.size(); at += 255) {
    const std::string block = codes.substr(at, 255);
    gif += char(block.size()) + block;
  }
  return gif + std::string{0, 0x3B};
}

// BMP and GIF files cut short are refused with what they hold: Qt's readers
// would give the pixels they did not reach black, and say nothing. A
// run-length coded BMP reads whole with its end mark or with every row
// coded.
TEST_F(ProjectTest, BmpAndGifFilesCutShortAreRefusedWithWhatTheyHold) {
  const std::string gif = GifOfGrey(40, 30);
  const struct {
    const char* name;
    std::string bytes;
    const char* refusal; // empty: reads
  } cases[] = {
      {"run-length BMP", RunLengthBmpOfRows(16, 12, 12, true), ""},
      {"run-length BMP without its end mark", RunLengthBmpOfRows(16, 12, 12, false), ""},
      {"run-length BMP cut after 7 rows", RunLengthBmpOfRows(16, 12, 7, false),
       "its run-length coded pixels end after 7 of its 12 rows"},
      {"GIF", gif, ""},
      {"GIF cut in its pixels", gif.substr(0, gif.size() / 2), "the file ends before the end of its image's data"},
      {"GIF cut in its colours", gif.substr(0, 400), "the file ends before its image"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QImage grey;
    std::string why;
    const bool read = zeph::kernel::project::DecodeImageBytes(c.bytes, "cut", &grey, &why);
    EXPECT_EQ(read, std::string(c.refusal).empty()) << why;
    if (!read) EXPECT_NE(why.find(std::string("cut whole: ") + c.refusal), std::string::npos) << why;
    else if (c.bytes == gif) EXPECT_EQ(grey.pixelColor(7, 20).red(), 27);
    else EXPECT_EQ(grey.pixelColor(3, 11 - 5).red(), 5) << "the sixth row coded is the sixth from the bottom";
  }
}

// A PNG whose pixels are damaged (a CRC that does not match) or cut short is
// refused in the image's own words, and nothing reaches stderr: libpng's
// own error handler would write "libpng error: ..." there, past the log.
TEST_F(ProjectTest, ADamagedPngIsRefusedInItsOwnWordsAndStderrStaysQuiet) {
  QImage picture(64, 48, QImage::Format_Grayscale8);
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x) picture.scanLine(y)[x] = static_cast<uchar>((x * y) % 256);
  QByteArray encoded;
  QBuffer buffer(&encoded);
  ASSERT_TRUE(buffer.open(QIODevice::WriteOnly) && picture.save(&buffer, "PNG"));
  const std::string png(encoded.constData(), static_cast<size_t>(encoded.size()));
  const size_t idat = png.find("IDAT");
  ASSERT_NE(idat, std::string::npos);
  std::string flipped = png;
  flipped[idat + 10] = static_cast<char>(flipped[idat + 10] ^ 0x55);
  // One bit of the header's CRC (after the signature, the IHDR's length,
  // type and 13 bytes).
  std::string header = png;
  header[8 + 8 + 13] = static_cast<char>(header[8 + 8 + 13] ^ 0x01);
  const struct {
    const char* name;
    std::string bytes;
    const char* refusal; // empty: reads
    bool inHeader;       // the size check of an image added refuses it too
  } cases[] = {
      {"whole", png, "", false},
      {"a byte of its pixels changed", flipped, "its IDAT chunk is damaged (its CRC does not match its bytes)", false},
      {"cut in its pixels", png.substr(0, idat + 20), "the file ends within its IDAT chunk (it is cut short)", false},
      {"cut before its pixels", png.substr(0, idat - 4), "the file ends before its pixels (it is cut short)", true},
      {"a bit of its header's CRC flipped", header, "its IHDR chunk is damaged (its CRC does not match its bytes)",
       true},
  };
  const std::string said = ::testing::TempDir() + "/png-stderr.txt";
  const std::string added = m_dir + "/damaged.png";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QImage grey;
    std::string why;
    std::fflush(stderr);
    const int kept = ::dup(2);
    ASSERT_GE(kept, 0);
    const int into = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(into, 0);
    ::dup2(into, 2);
    ::close(into);
    const bool read = zeph::kernel::project::DecodeImageBytes(c.bytes, "damaged", &grey, &why);
    // The size check of an image added reads the file as it lies.
    std::ofstream(added, std::ios::binary) << c.bytes;
    QSize size;
    std::string sizeWhy;
    const bool sized = zeph::kernel::project::ImageSize(added, &size, &sizeWhy);
    std::fflush(stderr);
    ::dup2(kept, 2);
    ::close(kept);
    std::string stray, error;
    standin::ReadTextFile(said, &stray, &error);
    std::remove(said.c_str());
    EXPECT_EQ(stray, "");
    EXPECT_EQ(read, std::string(c.refusal).empty()) << why;
    if (!read) EXPECT_NE(why.find(std::string("damaged whole: ") + c.refusal), std::string::npos) << why;
    else EXPECT_EQ(grey.pixelColor(7, 5).red(), 35);
    EXPECT_EQ(sized, !c.inHeader) << sizeWhy;
    if (!sized) EXPECT_NE(sizeWhy.find(std::string("whole: ") + c.refusal), std::string::npos) << sizeWhy;
  }
  std::remove(added.c_str());
}

// The project's own copy of an image is what the image work reads. A copy
// that no longer reads whole (cut short, another size, gone, not a file)
// leaves that image unmeasured: its reason goes into the protocol and onto
// the run's command row, the run's end says so and its verdict is failed.
TEST_F(ProjectTest, AnImageWhoseCopyDoesNotReadIsLeftUnmeasuredWithItsReason) {
  namespace fs = std::filesystem;
  auto cut = [](const std::string& f) { fs::resize_file(f, fs::file_size(f) / 2); };
  auto smaller = [](const std::string& f) {
    QImage img(32, 24, QImage::Format_Grayscale8);
    img.fill(90);
    ASSERT_TRUE(img.save(QString::fromStdString(f), "PNG"));
  };
  // A JPEG whose frame header claims 16384 x 16384 pixels.
  auto huge = [](const std::string& f) {
    std::string bytes, error;
    ASSERT_TRUE(standin::ReadTextFile(f, &bytes, &error));
    const size_t sof = bytes.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    bytes.replace(sof + 5, 4, std::string("\x40\x00\x40\x00", 4));
    std::ofstream(f, std::ios::binary | std::ios::trunc) << bytes;
  };
  auto fifo = [](const std::string& f) {
    fs::remove(f);
    ASSERT_EQ(mkfifo(f.c_str(), 0600), 0);
  };
  auto folder = [](const std::string& f) {
    fs::remove(f);
    fs::create_directory(f);
  };
  auto removed = [](const std::string& f) { fs::remove(f); };
  struct sCase {
    const wchar_t* project;
    const char* format;
    std::function<void(const std::string&)> damage;
    const char* reason;
  };
  const sCase cases[] = {
      {L"CutPng", "PNG", cut, "cannot read image"},
      {L"CutJpeg", "JPEG", cut, "whole: "}, // the decoder's warning
      {L"HugeJpeg", "JPEG", huge, "16384 x 16384 pixels, not the 64 x 48"},
      {L"Smaller", "PNG", smaller, "32 x 24 pixels, not the 64 x 48"},
      {L"Fifo", "PNG", fifo, "no copy"},
      {L"Folder", "PNG", folder, "no copy"},
      {L"Removed", "PNG", removed, "no copy"},
  };
  for (const sCase& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + std::string(c.project, c.project + std::wcslen(c.project)));
    hZEPH_Interface p = DI(ZEPH_DI_PROJECT_CMD);
    ASSERT_EQ(Create(p, c.project), ZEPH_OK);
    // A photograph with detail, so that a JPEG cut at half lacks pixels.
    QImage photo(64, 48, QImage::Format_Grayscale8);
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) photo.scanLine(y)[x] = static_cast<uchar>((x * 37 + y * 91) & 0xFF);
    const std::string ext = std::string(c.format) == "JPEG" ? ".jpg" : ".png";
    const std::string second = m_dir + "/b" + ext;
    ASSERT_TRUE(photo.save(QString::fromStdString(second), c.format));
    std::ofstream(second + ".zobs") << Observations(300, -0.1);
    ASSERT_EQ(AddImages(p, {Image("a.png", 64, 48, Observations(180, 0.0)), std::wstring(second.begin(), second.end())}),
              ZEPH_OK);
    const std::string copy = m_projects + "/" + zeph::standin::WideToUtf8(c.project) + "/img/2" + ext;
    ASSERT_TRUE(fs::is_regular_file(copy));
    c.damage(copy);
    // Without its copy, the image is read from the photograph it was added
    // from while that is unchanged: here it is gone too.
    if (std::string(c.reason) == "no copy") fs::remove(second);
    Recorder& rec = NewRecorder();
    MeasureDI(Path(p), &rec);
    ASSERT_EQ(Run(p, 2, nullptr), ZEPH_OK);
    ASSERT_TRUE(rec.WaitFor(ZEPH_SUB_MEASURE_FINISHED));
    long long finished = 0;
    {
      std::lock_guard<std::mutex> g(rec.mutex);
      for (size_t k = 0; k < rec.subs.size(); ++k)
        if (rec.subs[k] == ZEPH_SUB_MEASURE_FINISHED) finished = rec.values[k];
    }
    EXPECT_EQ(finished & ZEPH_FINISHED_UNMEASURED, ZEPH_FINISHED_UNMEASURED);
    ASSERT_EQ(gZEPH_DataInterface_SelectPage(p, L"Project_Command"), ZEPH_OK);
    ASSERT_EQ(gZEPH_DataInterface_MoveTo(p, Rows(p) - 1), ZEPH_OK);
    const std::string row = zeph::standin::WideToUtf8(GetString(p, 33));
    EXPECT_NE(row.find("image 2 (b" + ext + ") not measured"), std::string::npos) << row;
    EXPECT_NE(row.find(c.reason), std::string::npos) << row;
    ASSERT_EQ(gZEPH_DataInterface_SelectPage(p, L"Project_Bundle"), ZEPH_OK);
    ASSERT_EQ(gZEPH_DataInterface_MoveTo(p, 0), ZEPH_OK);
    const std::string protocol = zeph::standin::WideToUtf8(GetString(p, 0));
    EXPECT_NE(protocol.find(c.reason), std::string::npos);
    // Named as not read, with why: no search for its targets was made.
    EXPECT_EQ(protocol.find("no targets were found in it"), std::string::npos) << protocol;
    EXPECT_NE(protocol.find("Image 2: not oriented (b" + ext + "): its file was not read: "), std::string::npos)
        << protocol;
    ASSERT_EQ(gZEPH_DataInterface_SelectPage(p, L"Project_MagicNumbers"), ZEPH_OK);
    ASSERT_EQ(gZEPH_DataInterface_MoveTo(p, 0), ZEPH_OK);
    EXPECT_EQ(GetInt(p, 9), 3);
    ASSERT_EQ(gZEPH_DataInterface_SelectPage(p, L"Project_Images"), ZEPH_OK);
    ASSERT_EQ(gZEPH_DataInterface_MoveTo(p, 1), ZEPH_OK);
    EXPECT_EQ(GetInt(p, 4), 0); // no targets
  }
}

// Names outside ASCII: image files and the project's own name, through the
// image intake, the copies beside the project and a measurement.
TEST_F(ProjectTest, NamesOutsideAsciiAreTakenAsUtf8) {
  hZEPH_Interface p = DI(ZEPH_DI_PROJECT_CMD);
  ASSERT_EQ(Create(p, L"Messung_\u00e4\u00f6"), ZEPH_OK);
  ASSERT_EQ(AddImages(p, {Image("Bild_\u00e4.png", 64, 48, Observations(180, 0.0)),
                          Image("\u5199\u771f.png", 64, 48, Observations(300, -0.1))}), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_SelectPage(p, L"Project_Images"), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_MoveTo(p, 0), ZEPH_OK);
  EXPECT_EQ(GetString(p, 3), L"Bild_\u00e4.png");
  ASSERT_EQ(gZEPH_DataInterface_MoveTo(p, 1), ZEPH_OK);
  EXPECT_EQ(GetString(p, 3), L"\u5199\u771f.png");
  const std::string folder = m_projects + "/Messung_\xc3\xa4\xc3\xb6";
  EXPECT_TRUE(std::filesystem::is_regular_file(folder + "/Messung_\xc3\xa4\xc3\xb6.xpk"));
  EXPECT_TRUE(std::filesystem::is_regular_file(folder + "/img/2.png"));
  Recorder& rec = NewRecorder();
  MeasureDI(Path(p), &rec);
  ASSERT_EQ(Run(p, 2, nullptr), ZEPH_OK);
  ASSERT_TRUE(rec.WaitFor(ZEPH_SUB_MEASURE_FINISHED));
  ASSERT_EQ(gZEPH_DataInterface_SelectPage(p, L"Project_Images"), ZEPH_OK);
  for (unsigned k = 0; k < 2; ++k) {
    ASSERT_EQ(gZEPH_DataInterface_MoveTo(p, k), ZEPH_OK);
    EXPECT_EQ(GetInt(p, 4), 5) << k; // the coded targets of its observation file
  }
  // A refused image is named in the command's reason, in UTF-8.
  EXPECT_NE(AddImages(p, {std::wstring(m_dir.begin(), m_dir.end()) + L"/fehlt_\u00fc.png"}), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_SelectPage(p, L"Project_Command"), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_MoveTo(p, Rows(p) - 1), ZEPH_OK);
  EXPECT_NE(GetString(p, 33).find(L"fehlt_\u00fc.png: no image file"), std::wstring::npos) << zeph::standin::WideToUtf8(GetString(p, 33));
}

TEST_F(ProjectTest, MeasurementRunsEveryStepWithItsEventsInOrder) {
  hZEPH_Interface p = ProjectWithImages(L"Run");
  Recorder& rec = NewRecorder();
  hZEPH_Interface m = MeasureDI(Path(p), &rec);
  ASSERT_EQ(Run(p, 2, nullptr), ZEPH_OK);
  ASSERT_TRUE(rec.WaitFor(ZEPH_SUB_MEASURE_FINISHED));
  const std::vector<int> expected = {
      ZEPH_SUB_RUN_START_A, ZEPH_SUB_MEASURE_START, ZEPH_SUB_IMAGE_MEASURED, ZEPH_SUB_IMAGE_MEASURED,
      ZEPH_SUB_ORIENT_START, ZEPH_SUB_ORIENT_FINISHED, ZEPH_SUB_PROGRESS, ZEPH_SUB_BUNDLE_START,
      ZEPH_SUB_POINTS_3D, ZEPH_SUB_SCALES, ZEPH_SUB_MAGIC_NUMBERS, ZEPH_SUB_BUNDLE_FINISHED,
      ZEPH_SUB_PROGRESS, ZEPH_SUB_MEASURE_FINISHED};
  EXPECT_EQ(rec.Subs(), expected);

  ASSERT_EQ(gZEPH_DataInterface_SelectPage(m, L"Project_Progress"), ZEPH_OK);
  EXPECT_EQ(Rows(m), 1u);
  EXPECT_EQ(GetInt(m, 0), 2);
  EXPECT_EQ(GetDouble(m, 2), 100.0);
  EXPECT_EQ(GetInt(m, 7), 2);
  ASSERT_EQ(gZEPH_DataInterface_SelectPage(m, L"Project_Images"), ZEPH_OK);
  sZEPH_Value v;
  ASSERT_EQ(gZEPH_DataInterface_GetData(m, 1, &v), ZEPH_OK);
  EXPECT_EQ(v.llValue & 0x3, 0x3); // measured and oriented
  // The uncoded target seen twice makes no point (three rays needed): it
  // has no number, not its label in the image.
  EXPECT_EQ(UncodedTargetsOf(m, L"a.png"), std::make_pair(6u, 1));
  ASSERT_EQ(gZEPH_DataInterface_SelectPage(m, L"Project_Measured3dPnts"), ZEPH_OK);
  EXPECT_EQ(Rows(m), 5u);
  EXPECT_EQ(GetInt(m, 13), 2);
  ASSERT_EQ(gZEPH_DataInterface_SelectPage(m, L"Project_Scales"), ZEPH_OK);
  EXPECT_NEAR(GetDouble(m, 8), std::sqrt(100.0 * 100.0 + 10.0 * 10.0), 1e-9);
  ASSERT_EQ(gZEPH_DataInterface_SelectPage(m, L"Project_MagicNumbers"), ZEPH_OK);
  EXPECT_EQ(GetInt(m, 7), 5);
  ASSERT_EQ(gZEPH_DataInterface_SelectPage(m, L"Project_Bundle"), ZEPH_OK);
  EXPECT_FALSE(GetString(m, 0).empty());

  // A measure row that was written but not posted runs too.
  ASSERT_TRUE(rec.WaitFor(ZEPH_SUB_MEASURE_FINISHED));
  ASSERT_EQ(gZEPH_DataInterface_SelectPage(p, L"Project_Command"), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(p, ZEPH_CMD_EDIT), ZEPH_OK);
  ASSERT_EQ(SetInt(p, 2, ZEPH_PROJECT_MEASURE), ZEPH_OK);
  {
    std::lock_guard<std::mutex> g(rec.mutex);
    rec.subs.clear();
    rec.values.clear();
  }
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(p, ZEPH_CMD_EXECUTE), ZEPH_OK);
  ASSERT_TRUE(rec.WaitFor(ZEPH_SUB_MEASURE_FINISHED));
  int running = -1;
  gZEPH_DataInterface_GetLockMode(p, &running);
  EXPECT_EQ(running, ZEPH_LOCK_NONE); // the edit was posted

  // A second start while one runs is refused; after the end it runs again.
  ASSERT_EQ(Run(p, 2, nullptr), ZEPH_OK);
  int again = Run(p, 2, nullptr);
  EXPECT_TRUE(again == ZEPH_E_LOCKED || again == ZEPH_OK);
}

// Readers stay right while the run writes its results anew: one that reads
// another page and moves on to the targets afterwards, and an edit opened
// before the targets were written, whose commit keeps the results (it
// changed only the progress page).
TEST_F(ProjectTest, ReadersAndAnOpenEditKeepTheResultsTheRunWrites) {
  hZEPH_Interface p = ProjectWithImages(L"Readers");
  Recorder& rec = NewRecorder();
  hZEPH_Interface m = MeasureDI(Path(p), &rec);
  ASSERT_EQ(gZEPH_DataInterface_SelectPage(m, L"Project_Images"), ZEPH_OK);
  Recorder& edits = NewRecorder();
  hZEPH_Interface e = MeasureDI(Path(p), &edits);
  std::atomic<int> opened{-1};
  edits.hook = [&opened](int sub, hZEPH_Interface h) {
    if (sub != ZEPH_SUB_ORIENT_START) return;
    gZEPH_DataInterface_SelectPage(h, L"Project_Progress");
    opened = gZEPH_DataInterface_ExecCommand(h, ZEPH_CMD_EDIT);
  };
  ASSERT_EQ(Run(p, 2, nullptr), ZEPH_OK);
  ASSERT_TRUE(rec.WaitFor(ZEPH_SUB_MEASURE_FINISHED));
  ASSERT_TRUE(edits.WaitFor(ZEPH_SUB_MEASURE_FINISHED));
  ASSERT_EQ(opened, ZEPH_OK);
  int mode = ZEPH_LOCK_NONE;
  ASSERT_EQ(gZEPH_DataInterface_GetLockMode(e, &mode), ZEPH_OK);
  EXPECT_NE(mode, ZEPH_LOCK_NONE); // still open
  sZEPH_Value v = sZEPH_Value::Int(0);
  ASSERT_EQ(gZEPH_DataInterface_SetData(e, 12, &v), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(e, ZEPH_CMD_COMMIT), ZEPH_OK);
  for (hZEPH_Interface h : {m, e}) {
    ASSERT_EQ(gZEPH_DataInterface_SelectPage(h, L"Project_TargetPnts"), ZEPH_OK);
    ASSERT_EQ(Rows(h), 12u);
    int adjusted = 0;
    for (unsigned r = 0; r < 12; ++r) {
      ASSERT_EQ(gZEPH_DataInterface_MoveTo(h, r), ZEPH_OK);
      const bool residual = GetDouble(h, 9) != ZEPH_UNDEFINED_DOUBLE;
      adjusted += residual ? 1 : 0;
      // Bit 0 of the flags: the target took part in the adjustment.
      EXPECT_EQ((GetInt(h, 1) & 1) != 0, residual) << "row " << r;
    }
    EXPECT_EQ(adjusted, 10); // every target of a point has its residual
    ASSERT_EQ(gZEPH_DataInterface_SelectPage(h, L"Project_ProjectedPnts"), ZEPH_OK);
    EXPECT_GT(Rows(h), 0u);
  }
}

// The targets' residuals (columns 9 and 10) are lengths on the sensor: the
// pixels of the adjustment through the camera's pixel pitch, in millimetres
// and in the interface's length unit like every length of the pages, so
// that each image's sigma (pixels) is their RMS over the pitch.
TEST_F(ProjectTest, TargetResidualsAreLengthsOnTheSensorThroughThePixelPitch) {
  // Observations off their projections by a few tenths of a pixel.
  auto disturbed = [](const std::string& exact, double by) {
    std::istringstream in(exact);
    std::string out;
    int k = 0;
    for (std::string line; std::getline(in, line);) {
      int n = 0, flag = 0;
      double x = 0, y = 0;
      if (line.rfind("ZOBS", 0) != 0 && std::sscanf(line.c_str(), "%d %lf %lf %d", &n, &x, &y, &flag) == 4 && n > 0) {
        ++k;
        x += (k % 2 ? by : -by);
        y += (k % 3 ? -by : 2 * by);
        line = std::to_string(n) + " " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(flag);
      }
      out += line + "\n";
    }
    return out;
  };
  hZEPH_Interface p = DI(ZEPH_DI_PROJECT_CMD);
  ASSERT_EQ(Create(p, L"Residuals"), ZEPH_OK);
  ASSERT_EQ(AddImages(p, {Image("a.png", 64, 48, disturbed(Observations(180, 0.0), 0.3)),
                          Image("b.png", 64, 48, disturbed(Observations(300, -0.1), 0.2))}), ZEPH_OK);
  Recorder& rec = NewRecorder();
  hZEPH_Interface m = MeasureDI(Path(p), &rec);
  ASSERT_EQ(Run(p, 2, nullptr), ZEPH_OK);
  ASSERT_TRUE(rec.WaitFor(ZEPH_SUB_MEASURE_FINISHED));

  ASSERT_EQ(gZEPH_DataInterface_SelectPage(m, L"Project_Cameras"), ZEPH_OK);
  ASSERT_EQ(Rows(m), 1u);
  const double pitch = GetDouble(m, 17) / GetInt(m, 15);
  ASSERT_DOUBLE_EQ(pitch, GetDouble(m, 18) / GetInt(m, 16));
  ASSERT_DOUBLE_EQ(pitch, 0.1);
  ASSERT_EQ(gZEPH_DataInterface_SelectPage(m, L"Project_Images"), ZEPH_OK);
  ASSERT_EQ(Rows(m), 2u);
  std::vector<std::pair<std::wstring, double>> sigmas;
  for (unsigned r = 0; r < 2; ++r) {
    ASSERT_EQ(gZEPH_DataInterface_MoveTo(m, r), ZEPH_OK);
    sigmas.emplace_back(GetString(m, 3), GetDouble(m, 18));
  }
  auto residuals = [&](const std::wstring& image) {
    std::vector<std::pair<double, double>> out;
    EXPECT_EQ(gZEPH_DataInterface_SelectPage(m, L"Project_TargetPnts"), ZEPH_OK);
    EXPECT_EQ(gZEPH_DataInterface_SetFilter(m, (L"2:\"" + image + L"\"").c_str(), ZEPH_FILTER_EXACT), ZEPH_OK);
    for (unsigned r = 0; r < Rows(m); ++r) {
      EXPECT_EQ(gZEPH_DataInterface_MoveTo(m, r), ZEPH_OK);
      if (GetDouble(m, 9) != ZEPH_UNDEFINED_DOUBLE) out.emplace_back(GetDouble(m, 9), GetDouble(m, 10));
    }
    EXPECT_EQ(gZEPH_DataInterface_SetFilter(m, L"", ZEPH_FILTER_EXACT), ZEPH_OK);
    return out;
  };
  for (const auto& [image, sigmaPx] : sigmas) {
    ASSERT_NE(sigmaPx, ZEPH_UNDEFINED_DOUBLE) << "image " << zeph::standin::WideToUtf8(image);
    EXPECT_GT(sigmaPx, 0.01);
    const auto mm = residuals(image);
    ASSERT_EQ(mm.size(), 5u);
    double sum = 0;
    for (const auto& [x, y] : mm) sum += x * x + y * y;
    EXPECT_NEAR(std::sqrt(sum / (2.0 * mm.size())) / pitch, sigmaPx, 1e-9 * (1 + sigmaPx));
    // In centimetres the same lengths are a tenth.
    ASSERT_EQ(gZEPH_Interface_SetUnits(m, 2, 1), ZEPH_OK);
    const auto cm = residuals(image);
    ASSERT_EQ(gZEPH_Interface_SetUnits(m, 1, 1), ZEPH_OK);
    ASSERT_EQ(cm.size(), mm.size());
    for (size_t k = 0; k < mm.size(); ++k) EXPECT_NEAR(cm[k].first * 10, mm[k].first, 1e-15);
  }
}

// A run with every step switched off (a host showing the stored results)
// ends as a run does, with the image count, and leaves the project file
// alone: nothing it holds changed.
TEST_F(ProjectTest, ARunWithNoStepDoesNotWriteTheProjectFileAgain) {
  hZEPH_Interface p = ProjectWithImages(L"Shown");
  Recorder& rec = NewRecorder();
  hZEPH_Interface m = MeasureDI(Path(p), &rec);
  ASSERT_EQ(Run(p, 2, nullptr), ZEPH_OK);
  ASSERT_TRUE(rec.WaitFor(ZEPH_SUB_MEASURE_FINISHED));
  const std::string file = m_projects + "/Shown/Shown.xpk";
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  {
    std::lock_guard<std::mutex> g(rec.mutex);
    rec.subs.clear();
  }
  ASSERT_EQ(Run(p, 2, [&](hZEPH_Interface i) {
              for (int column : {7, 8, 9, 11, 14, 24}) {
                sZEPH_Value off = sZEPH_Value::Flag(false);
                gZEPH_DataInterface_SetData(i, column, &off);
              }
            }), ZEPH_OK);
  ASSERT_TRUE(rec.WaitFor(ZEPH_SUB_MEASURE_FINISHED));
  const std::vector<int> expected = {ZEPH_SUB_RUN_START_A, ZEPH_SUB_MEASURE_START, ZEPH_SUB_MEASURE_FINISHED};
  EXPECT_EQ(rec.Subs(), expected);
  ASSERT_EQ(gZEPH_DataInterface_SelectPage(m, L"Project_Progress"), ZEPH_OK);
  EXPECT_EQ(GetInt(m, 0), 2);
  EXPECT_EQ(GetInt(m, 7), 2);
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the project file was written again";
  ASSERT_EQ(gZEPH_DataInterface_SelectPage(m, L"Project_Measured3dPnts"), ZEPH_OK);
  EXPECT_EQ(Rows(m), 5u);
}

// The project's settings switch stages off as the start's flags do, and the
// protocol names each stage skipped; "Measure only new images" decides
// whether a further run measures the images again. A run without
// assignment adjusts the points of the last one.
TEST_F(ProjectTest, StagesSwitchedOffInTheSettingsAreSkipped) {
  hZEPH_Interface p = ProjectWithImages(L"Switches");
  Recorder& rec = NewRecorder();
  hZEPH_Interface m = MeasureDI(Path(p), &rec);
  auto runOnce = [&] {
    {
      std::lock_guard<std::mutex> g(rec.mutex);
      rec.subs.clear();
    }
    EXPECT_EQ(Run(p, 2, nullptr), ZEPH_OK);
    EXPECT_TRUE(rec.WaitFor(ZEPH_SUB_MEASURE_FINISHED));
    return rec.Subs();
  };
  auto setFlag = [&](int column, bool on) {
    ASSERT_EQ(gZEPH_DataInterface_SelectPage(p, L"Project_Settings"), ZEPH_OK);
    ASSERT_EQ(gZEPH_DataInterface_ExecCommand(p, ZEPH_CMD_EDIT), ZEPH_OK);
    sZEPH_Value v = sZEPH_Value::Flag(on);
    ASSERT_EQ(gZEPH_DataInterface_SetData(p, column, &v), ZEPH_OK);
    ASSERT_EQ(gZEPH_DataInterface_ExecCommand(p, ZEPH_CMD_COMMIT), ZEPH_OK);
  };
  auto count = [](const std::vector<int>& subs, int sub) { return std::count(subs.begin(), subs.end(), sub); };
  runOnce();

  struct Case {
    int column;
    const wchar_t* stage;
    int missingEvent; // 0: the stage sends nothing of its own here
  };
  const Case cases[] = {
      {0, L"Image measurement", ZEPH_SUB_IMAGE_MEASURED},
      {1, L"Image orientation", ZEPH_SUB_ORIENT_START},
      {2, L"Uncoded point assignment", 0},
      {3, L"Final bundle adjustment", ZEPH_SUB_BUNDLE_START},
      {4, L"Automatic adapter correction after measurement", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    setFlag(c.column, false);
    const std::vector<int> subs = runOnce();
    if (c.missingEvent) EXPECT_EQ(count(subs, c.missingEvent), 0);
    ASSERT_EQ(gZEPH_DataInterface_SelectPage(m, L"Project_Bundle"), ZEPH_OK);
    const std::wstring protocol = GetString(m, 0);
    EXPECT_NE(protocol.find(std::wstring(c.stage) + L": switched off in the project's settings, not run"),
              std::wstring::npos);
    // The points stay: without assignment the adjustment takes the last one.
    ASSERT_EQ(gZEPH_DataInterface_SelectPage(m, L"Project_Measured3dPnts"), ZEPH_OK);
    EXPECT_EQ(Rows(m), 5u);
    setFlag(c.column, true);
  }

  // Every stage the start asks for switched off: the start is refused,
  // naming the switches, and nothing runs; a start that asks for no stage
  // (a host showing the results) still runs.
  for (int c = 0; c <= 4; ++c) setFlag(c, false);
  {
    std::lock_guard<std::mutex> g(rec.mutex);
    rec.subs.clear();
  }
  EXPECT_EQ(Run(p, 2, nullptr), ZEPH_E_FAILED);
  EXPECT_NE(ResultText(p).find("\"Image measurement\", \"Image orientation\""), std::string::npos) << ResultText(p);
  EXPECT_TRUE(rec.Subs().empty());
  EXPECT_EQ(Run(p, 2, [&](hZEPH_Interface i) {
              for (int column : {8, 9, 11, 14, 24}) {
                sZEPH_Value off = sZEPH_Value::Flag(false);
                gZEPH_DataInterface_SetData(i, column, &off);
              }
            }), ZEPH_OK);
  EXPECT_TRUE(rec.WaitFor(ZEPH_SUB_MEASURE_FINISHED));
  for (int c = 0; c <= 4; ++c) setFlag(c, true);

  // Column 7 off (the default) leaves it to the start's flag (column 10,
  // "measure all again"); on, a further run measures new images only,
  // whatever the flag.
  auto runAll = [&] {
    {
      std::lock_guard<std::mutex> g(rec.mutex);
      rec.subs.clear();
    }
    EXPECT_EQ(Run(p, 2, [&](hZEPH_Interface i) {
                sZEPH_Value all = sZEPH_Value::Flag(true);
                gZEPH_DataInterface_SetData(i, 10, &all);
              }), ZEPH_OK);
    EXPECT_TRUE(rec.WaitFor(ZEPH_SUB_MEASURE_FINISHED));
    return rec.Subs();
  };
  EXPECT_EQ(count(runOnce(), ZEPH_SUB_IMAGE_MEASURED), 0);
  EXPECT_EQ(count(runAll(), ZEPH_SUB_IMAGE_MEASURED), 2);
  setFlag(7, true);
  EXPECT_EQ(count(runAll(), ZEPH_SUB_IMAGE_MEASURED), 0);
  ASSERT_EQ(AddImages(p, {Image("c.png", 64, 48, Observations(240, -0.05))}), ZEPH_OK);
  EXPECT_EQ(count(runAll(), ZEPH_SUB_IMAGE_MEASURED), 1);
}

// An image the orientation leaves out (it sees two reference points) is
// named once in the protocol with its reason: by the run's own line without
// an adjustment, by the adjustment's protocol with one; never a second time
// in other words beside it.
TEST_F(ProjectTest, AnImageLeftUnorientedIsNamedOnceInTheProtocol) {
  hZEPH_Interface p = ProjectWithImages(L"Unoriented");
  ASSERT_EQ(AddImages(p, {Image("c.png", 64, 48, TwoReferencePointsSeen())}), ZEPH_OK);
  Recorder& rec = NewRecorder();
  hZEPH_Interface m = MeasureDI(Path(p), &rec);
  auto protocolOfARun = [&] {
    {
      std::lock_guard<std::mutex> g(rec.mutex);
      rec.subs.clear();
    }
    EXPECT_EQ(Run(p, 2, nullptr), ZEPH_OK);
    EXPECT_TRUE(rec.WaitFor(ZEPH_SUB_MEASURE_FINISHED));
    EXPECT_EQ(gZEPH_DataInterface_SelectPage(m, L"Project_Bundle"), ZEPH_OK);
    return GetString(m, 0);
  };
  auto setBundle = [&](bool on) {
    ASSERT_EQ(gZEPH_DataInterface_SelectPage(p, L"Project_Settings"), ZEPH_OK);
    ASSERT_EQ(gZEPH_DataInterface_ExecCommand(p, ZEPH_CMD_EDIT), ZEPH_OK);
    sZEPH_Value v = sZEPH_Value::Flag(on);
    ASSERT_EQ(gZEPH_DataInterface_SetData(p, 3, &v), ZEPH_OK);
    ASSERT_EQ(gZEPH_DataInterface_ExecCommand(p, ZEPH_CMD_COMMIT), ZEPH_OK);
  };

  setBundle(false);
  std::wstring protocol = protocolOfARun();
  EXPECT_EQ(Times(protocol, L"Image 3: not oriented (c.png): too few reference points: 2 seen"), 1) << protocol;
  EXPECT_EQ(Times(protocol, L"too few reference points"), 1) << protocol;
  EXPECT_EQ(Times(protocol, L"Image 1: not oriented"), 0) << protocol;

  setBundle(true);
  protocol = protocolOfARun();
  EXPECT_EQ(Times(protocol, L"Image 3: not oriented (c.png): too few reference points"), 1) << protocol;
  EXPECT_EQ(Times(protocol, L"too few reference points"), 1) << protocol;
  EXPECT_EQ(Times(protocol, L"Warning: 1 of 3 images were not oriented (c.png)"), 1) << protocol;
}

// A run stopped after the orientation, before the adjustment it was to
// make, still names the image the orientation left out, once, with the
// orientation's reason: no adjustment's protocol does it.
TEST_F(ProjectTest, ARunStoppedBeforeItsAdjustmentNamesTheImageLeftUnoriented) {
  hZEPH_Interface p = ProjectWithImages(L"Stopped unoriented");
  ASSERT_EQ(AddImages(p, {Image("c.png", 64, 48, TwoReferencePointsSeen())}), ZEPH_OK);
  Recorder& rec = NewRecorder();
  hZEPH_Interface m = MeasureDI(Path(p), &rec);
  rec.hook = Recorder::StopOn(ZEPH_SUB_ORIENT_FINISHED);
  ASSERT_EQ(Run(p, 2, nullptr), ZEPH_OK);
  ASSERT_TRUE(rec.WaitFor(ZEPH_SUB_MEASURE_FINISHED));
  const std::vector<int> subs = rec.Subs();
  EXPECT_EQ(std::count(subs.begin(), subs.end(), ZEPH_SUB_BUNDLE_START), 0);
  EXPECT_EQ(rec.values.back(), 1); // finished because stopped
  ASSERT_EQ(gZEPH_DataInterface_SelectPage(m, L"Project_Bundle"), ZEPH_OK);
  const std::wstring protocol = GetString(m, 0);
  EXPECT_EQ(Times(protocol, L"Image 3: not oriented (c.png): too few reference points: 2 seen"), 1) << protocol;
  EXPECT_EQ(Times(protocol, L"not oriented"), 1) << protocol;
}

// A further run stopped before its adjustment leaves the adjustment's
// protocol of the run before as it was, and its own notes (the image the
// orientation left out again) follow under a line that says whose they are:
// the image is not named twice as if by one run.
TEST_F(ProjectTest, AStoppedFurtherRunsNotesFollowTheEarlierProtocolUnderALineOfTheirOwn) {
  hZEPH_Interface p = ProjectWithImages(L"Stopped later");
  ASSERT_EQ(AddImages(p, {Image("c.png", 64, 48, TwoReferencePointsSeen())}), ZEPH_OK);
  Recorder& rec = NewRecorder();
  hZEPH_Interface m = MeasureDI(Path(p), &rec);
  ASSERT_EQ(Run(p, 2, nullptr), ZEPH_OK);
  ASSERT_TRUE(rec.WaitFor(ZEPH_SUB_MEASURE_FINISHED));
  ASSERT_EQ(gZEPH_DataInterface_SelectPage(m, L"Project_Bundle"), ZEPH_OK);
  const std::wstring first = GetString(m, 0);
  ASSERT_EQ(Times(first, L"Image 3: not oriented (c.png): too few reference points"), 1) << first;

  {
    std::lock_guard<std::mutex> g(rec.mutex);
    rec.subs.clear();
  }
  rec.hook = Recorder::StopOn(ZEPH_SUB_ORIENT_FINISHED);
  ASSERT_EQ(Run(p, 2, nullptr), ZEPH_OK);
  ASSERT_TRUE(rec.WaitFor(ZEPH_SUB_MEASURE_FINISHED));
  ASSERT_EQ(gZEPH_DataInterface_SelectPage(m, L"Project_Bundle"), ZEPH_OK);
  const std::wstring protocol = GetString(m, 0);
  ASSERT_EQ(protocol.compare(0, first.size(), first), 0) << protocol;
  const std::wstring notes = protocol.substr(first.size());
  EXPECT_EQ(notes.rfind(L"\n\nA later run, stopped before its adjustment:\n", 0), 0u) << notes;
  EXPECT_EQ(Times(notes, L"Image 3: not oriented (c.png): too few reference points"), 1) << notes;
}

// A further run stopped once it has begun to orient or assign, before its
// adjustment ends, leaves the project as the run before left it: the new
// image's targets are given to no earlier point, no pose of the run stands
// beside the earlier points, and the file is not written. The command row
// and the end's value say that the run was stopped and what was kept.
TEST_F(ProjectTest, AFurtherRunStoppedBeforeItsAdjustmentEndsKeepsTheEarlierResultsWhole) {
  const struct {
    int stopOn;
    const wchar_t* name;
  } cases[] = {{ZEPH_SUB_ORIENT_FINISHED, L"Stopped oriented"},
               {ZEPH_SUB_PROGRESS, L"Stopped assigned"}, // between the assignment and the adjustment
               {ZEPH_SUB_BUNDLE_START, L"Stopped adjusting"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(zeph::standin::WideToUtf8(c.name));
    hZEPH_Interface p = ProjectWithImages(c.name);
    Recorder& rec = NewRecorder();
    hZEPH_Interface m = MeasureDI(Path(p), &rec);
    ASSERT_EQ(Run(p, 2, nullptr), ZEPH_OK);
    ASSERT_TRUE(rec.WaitFor(ZEPH_SUB_MEASURE_FINISHED));
    ASSERT_EQ(rec.values.back(), 0);
    ASSERT_EQ(AddImages(p, {Image("c.png", 64, 48, Observations(240, -0.05))}), ZEPH_OK);

    const auto snapshot = [&] {
      return std::vector<std::vector<std::wstring>>{
          Cells(m, L"Project_TargetPnts", {0, 1, 2, 3, 4}), Cells(m, L"Project_Images", {0, 1, 6, 7, 8, 9, 10, 11}),
          Cells(m, L"Project_Measured3dPnts", {0, 2, 3, 4, 5})};
    };
    const auto before = snapshot();
    ASSERT_EQ(before[1].size(), 3u * 8u);
    ASSERT_EQ(gZEPH_DataInterface_SelectPage(m, L"Project_Bundle"), ZEPH_OK);
    const std::wstring earlier = GetString(m, 0);
    const std::string file = m_projects + "/" + zeph::standin::WideToUtf8(c.name) + "/" +
                             zeph::standin::WideToUtf8(c.name) + ".xpk";
    const std::string bytes = FileBytes(file);
    ASSERT_FALSE(bytes.empty());
    {
      std::lock_guard<std::mutex> g(rec.mutex);
      rec.subs.clear();
      rec.values.clear();
    }
    rec.hook = Recorder::StopOn(c.stopOn);
    ASSERT_EQ(Run(p, 2, nullptr), ZEPH_OK);
    ASSERT_TRUE(rec.WaitFor(ZEPH_SUB_MEASURE_FINISHED));
    rec.hook = nullptr;
    const std::vector<int> subs = rec.Subs();
    ASSERT_EQ(std::count(subs.begin(), subs.end(), c.stopOn), 1);
    ExpectStoppedRunKeptTheProject(rec, p, snapshot(), before, file, bytes);
    ASSERT_EQ(gZEPH_DataInterface_SelectPage(m, L"Project_Progress"), ZEPH_OK);
    EXPECT_EQ(GetInt(m, 0), 3);
    // The earlier protocol once, then this run's notes and why it left
    // nothing.
    ASSERT_EQ(gZEPH_DataInterface_SelectPage(m, L"Project_Bundle"), ZEPH_OK);
    const std::wstring protocol = GetString(m, 0);
    EXPECT_EQ(protocol.compare(0, earlier.size(), earlier), 0) << zeph::standin::WideToUtf8(protocol);
    EXPECT_EQ(Times(protocol, earlier), 1) << zeph::standin::WideToUtf8(protocol);
    EXPECT_EQ(Times(protocol, L"the run was stopped before its end"), 1) << zeph::standin::WideToUtf8(protocol);

    // The next run is whole: the new image is measured, oriented and adjusted.
    ASSERT_EQ(Run(p, 2, nullptr), ZEPH_OK);
    ASSERT_TRUE(rec.WaitForCount(ZEPH_SUB_MEASURE_FINISHED, 2));
    EXPECT_EQ(rec.values.back(), 0);
    ASSERT_EQ(gZEPH_DataInterface_SelectPage(m, L"Project_Images"), ZEPH_OK);
    ASSERT_EQ(gZEPH_DataInterface_MoveTo(m, 2), ZEPH_OK);
    sZEPH_Value state;
    ASSERT_EQ(gZEPH_DataInterface_GetData(m, 1, &state), ZEPH_OK);
    EXPECT_EQ(state.llValue & 0x3, 0x3);
  }
}

// A further run stopped while it measures images gives the project back as
// the run before left it, as a stop later in the run does: the images it
// measured keep no targets of the run (the targets page, written only after
// the orientation, would not show them), their rows say what they said, and
// the file is not written. So for the images added since (the assignment
// kept) and for every image measured again. A first run stopped there keeps
// what it measured (StopMidwayEndsTheRunWithItsFinishedEvent).
TEST_F(ProjectTest, AFurtherRunStoppedWhileItMeasuresImagesKeepsTheEarlierImagesAndTargets) {
  const struct {
    const wchar_t* name;
    int column; // the start's flag set: 13 keeps the assignment, 10 measures every image again
    int measuredWhenStopped;
  } cases[] = {{L"Stopped measuring added", 13, 1}, {L"Stopped measuring all", 10, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(zeph::standin::WideToUtf8(c.name));
    hZEPH_Interface p = ProjectWithImages(c.name);
    Recorder& rec = NewRecorder();
    hZEPH_Interface m = MeasureDI(Path(p), &rec);
    ASSERT_EQ(Run(p, 2, nullptr), ZEPH_OK);
    ASSERT_TRUE(rec.WaitFor(ZEPH_SUB_MEASURE_FINISHED));
    ASSERT_EQ(rec.values.back(), 0);
    // Image 3 (d.png) has no observation file: its pixels are searched,
    // and its image object takes the dots found. The run is stopped as it
    // is measured, before image 4.
    std::filesystem::remove(m_dir + "/d.png.zobs");
    ASSERT_EQ(AddImages(p, {DotImage(m_dir + "/d.png", {{20.3, 24.6}, {44.7, 21.2}}),
                            Image("c.png", 64, 48, Observations(240, -0.05))}),
              ZEPH_OK);

    const std::wstring path = Path(p);
    const std::wstring folder = path.substr(0, path.rfind(L'/'));
    const auto snapshot = [&] {
      std::vector<std::vector<std::wstring>> out = {
          Cells(m, L"Project_TargetPnts", {0, 1, 2, 3, 4}),
          Cells(m, L"Project_Images", {0, 1, 4, 5, 6, 7, 8, 9, 10, 11}),
          Cells(m, L"Project_Measured3dPnts", {0, 2, 3, 4, 5})};
      for (int image = 1; image <= 4; ++image) {
        const std::wstring object = folder + L"/img/" + std::to_wstring(image) + L".obj";
        out.push_back(Cells(Page(object.c_str(), L"Image_Observations"), L"Image_Observations", {0, 1, 2, 3, 6}));
      }
      return out;
    };
    const auto before = snapshot();
    ASSERT_TRUE(before[5].empty()); // d.png not searched yet
    const std::string file = m_projects + "/" + zeph::standin::WideToUtf8(c.name) + "/" +
                             zeph::standin::WideToUtf8(c.name) + ".xpk";
    const std::string bytes = FileBytes(file);
    ASSERT_FALSE(bytes.empty());
    {
      std::lock_guard<std::mutex> g(rec.mutex);
      rec.subs.clear();
      rec.values.clear();
    }
    // The host stops the run as the image it names is measured.
    rec.hook = [stop = Recorder::StopOn(ZEPH_SUB_IMAGE_MEASURED), left = c.measuredWhenStopped](
                   int sub, hZEPH_Interface h) mutable {
      if (sub == ZEPH_SUB_IMAGE_MEASURED && --left == 0) stop(sub, h);
    };
    ASSERT_EQ(Run(p, 2,
                  [&](hZEPH_Interface i) {
                    sZEPH_Value on = sZEPH_Value::Flag(true);
                    gZEPH_DataInterface_SetData(i, c.column, &on);
                  }),
              ZEPH_OK);
    ASSERT_TRUE(rec.WaitFor(ZEPH_SUB_MEASURE_FINISHED));
    rec.hook = nullptr;
    const std::vector<int> subs = rec.Subs();
    ASSERT_EQ(std::count(subs.begin(), subs.end(), ZEPH_SUB_IMAGE_MEASURED), c.measuredWhenStopped);
    ASSERT_EQ(std::count(subs.begin(), subs.end(), ZEPH_SUB_ORIENT_START), 0);
    ExpectStoppedRunKeptTheProject(rec, p, snapshot(), before, file, bytes);

    // The next run measures the images anew.
    ASSERT_EQ(Run(p, 2, nullptr), ZEPH_OK);
    ASSERT_TRUE(rec.WaitForCount(ZEPH_SUB_MEASURE_FINISHED, 2));
    const auto after = snapshot();
    EXPECT_EQ(after[5].size(), 2u * 5u); // d.png's two dots
    ASSERT_EQ(gZEPH_DataInterface_SelectPage(m, L"Project_Images"), ZEPH_OK);
    for (unsigned image : {2u, 3u}) {
      ASSERT_EQ(gZEPH_DataInterface_MoveTo(m, image), ZEPH_OK);
      sZEPH_Value state;
      ASSERT_EQ(gZEPH_DataInterface_GetData(m, 1, &state), ZEPH_OK);
      EXPECT_EQ(state.llValue & 0x2, 0x2) << image; // measured
    }
  }
}

// Images deleted from a project leave gaps in its numbers: the adjustment's
// protocol names each image by its number, as the other steps do, never by
// its place in the list.
TEST_F(ProjectTest, TheProtocolNamesImagesByTheirNumbersAfterOneIsDeleted) {
  hZEPH_Interface p = ProjectWithImages(L"Renumbered");
  ASSERT_EQ(AddImages(p, {Image("c.png", 64, 48, TwoReferencePointsSeen()),
                          Image("d.png", 64, 48, Observations(240, -0.05))}), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_SelectPage(p, L"Project_Images"), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_MoveTo(p, 0), ZEPH_OK);
  ASSERT_EQ(GetInt(p, 0), 1);
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(p, ZEPH_CMD_DELETE), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(p, ZEPH_CMD_COMMIT), ZEPH_OK);
  Recorder& rec = NewRecorder();
  hZEPH_Interface m = MeasureDI(Path(p), &rec);
  ASSERT_EQ(Run(p, 2, nullptr), ZEPH_OK);
  ASSERT_TRUE(rec.WaitFor(ZEPH_SUB_MEASURE_FINISHED));
  ASSERT_EQ(gZEPH_DataInterface_SelectPage(m, L"Project_Bundle"), ZEPH_OK);
  const std::wstring protocol = GetString(m, 0);
  EXPECT_EQ(Times(protocol, L"Image 3: not oriented (c.png): too few reference points"), 1) << protocol;
  EXPECT_EQ(Times(protocol, L": not oriented ("), 1) << protocol;
  EXPECT_EQ(Times(protocol, L"Image 2: X "), 1) << protocol;
  EXPECT_EQ(Times(protocol, L"Image 4: X "), 1) << protocol;
  EXPECT_EQ(Times(protocol, L"Image 1:"), 0) << protocol;
}

// A first run without assignment adjusts the coded points alone: each
// image's uncoded target stays without a number, and is still listed and
// counted in its image.
TEST_F(ProjectTest, AFirstRunWithoutAssignmentAdjustsTheCodedPointsAlone) {
  hZEPH_Interface p = ProjectWithImages(L"Coded alone");
  ASSERT_EQ(AddImages(p, {Image("c.png", 64, 48, Observations(240, -0.05))}), ZEPH_OK);
  Recorder& rec = NewRecorder();
  hZEPH_Interface m = MeasureDI(Path(p), &rec);
  ASSERT_EQ(gZEPH_DataInterface_SelectPage(p, L"Project_Settings"), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(p, ZEPH_CMD_EDIT), ZEPH_OK);
  sZEPH_Value off = sZEPH_Value::Flag(false);
  ASSERT_EQ(gZEPH_DataInterface_SetData(p, 2, &off), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(p, ZEPH_CMD_COMMIT), ZEPH_OK);
  ASSERT_EQ(Run(p, 2, nullptr), ZEPH_OK);
  ASSERT_TRUE(rec.WaitFor(ZEPH_SUB_MEASURE_FINISHED));

  ASSERT_EQ(gZEPH_DataInterface_SelectPage(m, L"Project_Measured3dPnts"), ZEPH_OK);
  EXPECT_EQ(Rows(m), 5u);
  ASSERT_EQ(gZEPH_DataInterface_SelectPage(m, L"Project_Images"), ZEPH_OK);
  ASSERT_EQ(Rows(m), 3u);
  for (unsigned r = 0; r < 3; ++r) {
    ASSERT_EQ(gZEPH_DataInterface_MoveTo(m, r), ZEPH_OK);
    EXPECT_EQ(GetInt(m, 4), 5) << r;
    EXPECT_EQ(GetInt(m, 5), 1) << r;
  }
  for (const wchar_t* image : {L"a.png", L"b.png", L"c.png"}) {
    SCOPED_TRACE(::testing::Message() << image);
    EXPECT_EQ(UncodedTargetsOf(m, image), std::make_pair(6u, 1));
  }
}

// With its parameters free, the bundle calibrates the project's camera:
// Project_Cameras then holds the adjusted values, not the template's.
TEST_F(ProjectTest, AdjustedCameraParametersReachTheProjectCameras) {
  zeph::compute::SynthOptions o;
  o.images = 12;
  o.uncoded = 50; // points spread over the images pin the distortion down
  o.scaleBars = 0;
  o.noise = 0.1;
  const zeph::compute::SynthScene synth = zeph::compute::ZephSynthesize(o);
  // The scene's sensor seen through 400 x 300 pixels: the same geometry in
  // millimetres, small images.
  const int rx = 400, ry = 300;
  const double f = static_cast<double>(synth.camera.resolutionX) / rx;
  const double templateCk = -24.24; // 1 % off the truth, no distortion
  {
    hZEPH_Interface c = Page(m_camera.c_str(), ZEPH_PAGE_CAMERA_DEFAULT);
    ASSERT_EQ(gZEPH_DataInterface_ExecCommand(c, ZEPH_CMD_EDIT), ZEPH_OK);
    EXPECT_EQ(SetInt(c, 5, rx), ZEPH_OK);
    EXPECT_EQ(SetInt(c, 6, ry), ZEPH_OK);
    EXPECT_EQ(SetDouble(c, 7, synth.camera.sensorWidth), ZEPH_OK);
    EXPECT_EQ(SetDouble(c, 8, synth.camera.sensorHeight), ZEPH_OK);
    EXPECT_EQ(SetDouble(c, 10, templateCk), ZEPH_OK);
    // Locks of ck, Xh, Yh, A1-C2; A3 (not in the scene) stays locked.
    const int locks[10] = {9, 12, 14, 16, 18, 20, 22, 24, 26, 28};
    for (int k = 0; k < 10; ++k) {
      sZEPH_Value lock = sZEPH_Value::Flag(k == 5);
      EXPECT_EQ(gZEPH_DataInterface_SetData(c, locks[k], &lock), ZEPH_OK);
      if (k > 0) {
        EXPECT_EQ(SetDouble(c, locks[k] + 1, 0.0), ZEPH_OK);
      }
    }
    ASSERT_EQ(gZEPH_DataInterface_ExecCommand(c, ZEPH_CMD_COMMIT), ZEPH_OK);
  }
  {
    // The fixture's five reference points become the scene's first five,
    // the others follow.
    hZEPH_Interface r = Page(m_reference.c_str(), ZEPH_PAGE_REFERENCE_POINTS);
    ASSERT_EQ(gZEPH_DataInterface_ExecCommand(r, ZEPH_CMD_EDIT), ZEPH_OK);
    for (size_t n = 0; n < synth.scene.control.size(); ++n) {
      const auto& cp = synth.scene.control[n];
      if (n < 5) {
        ASSERT_EQ(gZEPH_DataInterface_MoveTo(r, static_cast<int>(n)), ZEPH_OK);
        ASSERT_EQ(GetInt(r, 0), cp.number);
      } else {
        ASSERT_EQ(gZEPH_DataInterface_ExecCommand(r, ZEPH_CMD_NEW), ZEPH_OK);
        EXPECT_EQ(SetInt(r, 0, cp.number), ZEPH_OK);
      }
      for (int k = 0; k < 3; ++k) EXPECT_EQ(SetDouble(r, 1 + k, cp.xyz[k]), ZEPH_OK);
    }
    ASSERT_EQ(gZEPH_DataInterface_ExecCommand(r, ZEPH_CMD_COMMIT), ZEPH_OK);
  }
  hZEPH_Interface p = DI(ZEPH_DI_PROJECT_CMD);
  ASSERT_EQ(Create(p, L"Calib"), ZEPH_OK);
  std::vector<std::wstring> files;
  for (size_t v = 0; v < synth.scene.views.size(); ++v) {
    std::vector<zeph::compute::SidecarTarget> targets;
    for (const auto& t : synth.scene.views[v].targets)
      targets.push_back({t.number, (t.x - (synth.camera.resolutionX - 1) / 2.0) / f + (rx - 1) / 2.0,
                         (t.y - (synth.camera.resolutionY - 1) / 2.0) / f + (ry - 1) / 2.0, t.coded});
    const std::wstring file = Image("calib_" + std::to_string(v) + ".png", rx, ry);
    std::string error;
    ASSERT_TRUE(zeph::compute::ZephWriteSidecar(zeph::compute::ZephSidecarPath(std::string(file.begin(), file.end())),
                                                targets, &error)) << error;
    files.push_back(file);
  }
  ASSERT_EQ(AddImages(p, files), ZEPH_OK);
  Recorder& rec = NewRecorder();
  hZEPH_Interface m = MeasureDI(Path(p), &rec);
  ASSERT_EQ(gZEPH_DataInterface_SelectPage(m, ZEPH_PAGE_PROJECT_CAMERAS), ZEPH_OK);
  EXPECT_EQ(GetDouble(m, 5), templateCk);
  ASSERT_EQ(Run(p, 2, nullptr), ZEPH_OK);
  ASSERT_TRUE(rec.WaitFor(ZEPH_SUB_MEASURE_FINISHED));
  ASSERT_EQ(gZEPH_DataInterface_SelectPage(m, L"Project_MagicNumbers"), ZEPH_OK);
  ASSERT_NE(GetDouble(m, 0), ZEPH_UNDEFINED_DOUBLE) << "the adjustment failed";

  ASSERT_EQ(gZEPH_DataInterface_SelectPage(m, ZEPH_PAGE_PROJECT_CAMERAS), ZEPH_OK);
  ASSERT_EQ(Rows(m), 1u);
  using zeph::compute::kA1;
  using zeph::compute::kCk;
  using zeph::compute::kXh;
  const double* truth = synth.camera.param;
  EXPECT_NE(GetDouble(m, 5), templateCk);
  EXPECT_NEAR(GetDouble(m, 5), truth[kCk], 0.01);
  EXPECT_NEAR(GetDouble(m, 6), truth[kXh], 0.01);
  // The template's A1 is 0; the project's settings end the adjustment once
  // sigma 0 falls below their border, a little short of full convergence.
  EXPECT_NEAR(GetDouble(m, 8) / truth[kA1], 1.0, 0.1);
  EXPECT_EQ(GetDouble(m, 10), 0.0); // A3 locked: the template's value
  // Another interface on the committed project reads the same.
  hZEPH_Interface again = MeasureDI(Path(p), &NewRecorder());
  ASSERT_EQ(gZEPH_DataInterface_SelectPage(again, ZEPH_PAGE_PROJECT_CAMERAS), ZEPH_OK);
  EXPECT_EQ(GetDouble(again, 5), GetDouble(m, 5));
  // The camera the run started with stays beside them, out of a host's
  // reach.
  EXPECT_EQ(GetDouble(again, ZEPH_COL_PROJECT_CAMERA_START), templateCk);
  EXPECT_EQ(GetDouble(again, ZEPH_COL_PROJECT_CAMERA_START + 3), 0.0);
  EXPECT_EQ(GetInt(again, ZEPH_COL_PROJECT_CAMERA_START + 10), rx);
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(again, ZEPH_CMD_EDIT), ZEPH_OK);
  EXPECT_EQ(SetDouble(again, ZEPH_COL_PROJECT_CAMERA_START, truth[kCk]), ZEPH_E_READ_ONLY);
  EXPECT_EQ(gZEPH_DataInterface_ExecCommand(again, ZEPH_CMD_ROLLBACK), ZEPH_OK);
}

// A further run keeps the poses of the images an earlier run oriented; its
// orientation step still ends at 100 %, since those images are oriented.
TEST_F(ProjectTest, AFurtherRunCountsTheImagesOrientedBeforeInItsProgress) {
  hZEPH_Interface p = ProjectWithImages(L"Again");
  Recorder& rec = NewRecorder();
  hZEPH_Interface m = MeasureDI(Path(p), &rec);
  ASSERT_EQ(Run(p, 2, nullptr), ZEPH_OK);
  ASSERT_TRUE(rec.WaitForCount(ZEPH_SUB_MEASURE_FINISHED, 1));
  ASSERT_EQ(Run(p, 2, nullptr), ZEPH_OK);
  ASSERT_TRUE(rec.WaitForCount(ZEPH_SUB_MEASURE_FINISHED, 2));
  ASSERT_EQ(gZEPH_DataInterface_SelectPage(m, L"Project_Progress"), ZEPH_OK);
  EXPECT_EQ(GetDouble(m, 4), 100.0);
}

TEST_F(ProjectTest, StopMidwayEndsTheRunWithItsFinishedEvent) {
  hZEPH_Interface p = ProjectWithImages(L"Stop");
  Recorder& rec = NewRecorder();
  hZEPH_Interface m = MeasureDI(Path(p), &rec);
  // The host stops the run when the first image is measured.
  rec.hook = Recorder::StopOn(ZEPH_SUB_IMAGE_MEASURED);
  ASSERT_EQ(Run(p, 2, nullptr), ZEPH_OK);
  ASSERT_TRUE(rec.WaitFor(ZEPH_SUB_MEASURE_FINISHED));
  std::vector<int> subs = rec.Subs();
  EXPECT_EQ(std::count(subs.begin(), subs.end(), ZEPH_SUB_IMAGE_MEASURED), 1);
  EXPECT_EQ(std::count(subs.begin(), subs.end(), ZEPH_SUB_BUNDLE_START), 0);
  EXPECT_EQ(subs.back(), ZEPH_SUB_MEASURE_FINISHED);
  EXPECT_EQ(rec.values.back(), 1); // finished because stopped
  ASSERT_EQ(gZEPH_DataInterface_SelectPage(m, L"Project_Progress"), ZEPH_OK);
  EXPECT_EQ(GetInt(m, 0), 3);
  EXPECT_EQ(Rows(m), 1u);
  // A first run has no earlier results to give back: the image it
  // measured stays measured.
  ASSERT_EQ(gZEPH_DataInterface_SelectPage(m, L"Project_Images"), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_MoveTo(m, 0), ZEPH_OK);
  sZEPH_Value state;
  ASSERT_EQ(gZEPH_DataInterface_GetData(m, 1, &state), ZEPH_OK);
  EXPECT_EQ(state.llValue & 0x2, 0x2);
}

TEST_F(ProjectTest, ARunThatWaitsForImagesGoesOnWhenAcquisitionIsFinished) {
  hZEPH_Interface p = ProjectWithImages(L"Wait");
  Recorder& rec = NewRecorder();
  hZEPH_Interface m = MeasureDI(Path(p), &rec);
  ASSERT_EQ(Run(p, ZEPH_PROJECT_MEASURE, [](hZEPH_Interface i) {
              sZEPH_Value v = sZEPH_Value::Flag(true);
              gZEPH_DataInterface_SetData(i, 7, &v);
            }), ZEPH_OK);
  ASSERT_TRUE(rec.WaitFor(ZEPH_SUB_MEASURE_START));
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(rec.WaitFor(ZEPH_SUB_IMAGE_MEASURED, 0ms)); // still waiting for images
  ASSERT_EQ(gZEPH_DataInterface_SelectPage(m, L"Project_Progress"), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(m, ZEPH_CMD_EDIT), ZEPH_OK);
  ASSERT_EQ(SetInt(m, 12, ZEPH_CONTROL_ACQUISITION_FINISHED), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(m, ZEPH_CMD_COMMIT), ZEPH_OK);
  ASSERT_TRUE(rec.WaitFor(ZEPH_SUB_MEASURE_FINISHED));
  EXPECT_TRUE(rec.WaitFor(ZEPH_SUB_BUNDLE_FINISHED, 0ms));
  EXPECT_EQ(rec.values.back(), 0);
}

TEST_F(ProjectTest, AHostThatNeverAnswersDoesNotHangTheRun) {
  setenv("ZEPH_UPDATE_TIMEOUT_MS", "20", 1);
  hZEPH_Interface p = ProjectWithImages(L"Silent");
  Recorder& rec = NewRecorder();
  rec.answer = false;
  MeasureDI(Path(p), &rec);
  ASSERT_EQ(Run(p, 2, nullptr), ZEPH_OK);
  EXPECT_TRUE(rec.WaitFor(ZEPH_SUB_MEASURE_FINISHED, 10s));
  unsetenv("ZEPH_UPDATE_TIMEOUT_MS");
}

TEST_F(ProjectTest, FixedReferencePointsAreImportedAssignedAndApplied) {
  hZEPH_Interface p = ProjectWithImages(L"Fix");
  std::string file = m_dir + "/fixed.obc";
  std::ofstream(file) << "1 100 10 0\n2 200 20 0\n3 300 150 0\n4 120 260 0\n77 1 1 1\n";
  std::wstring wfile(file.begin(), file.end());
  auto import = [&](const std::wstring& f, int format) {
    return Run(p, 12, [&](hZEPH_Interface i) { SetString(i, 26, f.c_str()); SetInt(i, 27, format); });
  };
  EXPECT_NE(import(L"/no/such/file.obc", 0), ZEPH_OK);
  ASSERT_EQ(import(wfile, 0), ZEPH_OK);
  Recorder& rec = NewRecorder();
  hZEPH_Interface m = MeasureDI(Path(p), &rec);
  ASSERT_EQ(gZEPH_DataInterface_SelectPage(m, L"Project_FixReferencePnts"), ZEPH_OK);
  ASSERT_EQ(Rows(m), 5u);
  // Assignment before any point was measured fails and says so.
  auto command = [&](int c) {
    EXPECT_EQ(gZEPH_DataInterface_SelectPage(m, L"Project_FixReferencePnts"), ZEPH_OK);
    EXPECT_EQ(gZEPH_DataInterface_ExecCommand(m, ZEPH_CMD_EDIT), ZEPH_OK);
    EXPECT_EQ(SetInt(m, 10, c), ZEPH_OK);
    return gZEPH_DataInterface_ExecCommand(m, ZEPH_CMD_COMMIT);
  };
  EXPECT_NE(command(1), ZEPH_OK);
  ASSERT_EQ(Run(p, 2, nullptr), ZEPH_OK);
  ASSERT_TRUE(rec.WaitFor(ZEPH_SUB_MEASURE_FINISHED));
  EXPECT_EQ(command(1), ZEPH_OK);
  EXPECT_EQ(IntColumn(m, 9), (std::vector<int>{1, 2, 3, 4, ZEPH_UNDEFINED_INT}));
  EXPECT_EQ(command(2), ZEPH_OK); // by geometry: the same points lie in the same places
  EXPECT_EQ(IntColumn(m, 9), (std::vector<int>{1, 2, 3, 4, ZEPH_UNDEFINED_INT}));
  EXPECT_EQ(command(3), ZEPH_OK);
  EXPECT_EQ(IntColumn(m, 2), (std::vector<int>{1, 1, 1, 1, 0}));
  EXPECT_EQ(IntColumn(m, 10), std::vector<int>(5, ZEPH_UNDEFINED_INT));
}

TEST_F(ProjectTest, ExportsAndProjectFilesRoundTrip) {
  hZEPH_Interface p = ProjectWithImages(L"Exp");
  Recorder& rec = NewRecorder();
  MeasureDI(Path(p), &rec);
  ASSERT_EQ(Run(p, 2, nullptr), ZEPH_OK);
  ASSERT_TRUE(rec.WaitFor(ZEPH_SUB_MEASURE_FINISHED));
  auto exportTo = [&](int code, const std::string& name, int n1 = ZEPH_UNDEFINED_INT, int n2 = ZEPH_UNDEFINED_INT) {
    std::wstring f = std::wstring(m_dir.begin(), m_dir.end()) + L"/" + std::wstring(name.begin(), name.end());
    return Run(p, code, [&](hZEPH_Interface i) {
      SetString(i, 26, f.c_str());
      SetInt(i, 28, n1);
      SetInt(i, 29, n2);
    });
  };
  std::string text, error;
  ASSERT_EQ(exportTo(24, "pts.obc", 2, 4), ZEPH_OK);
  std::vector<standin::PointRecord> pts;
  ASSERT_TRUE(standin::ReadTextFile(m_dir + "/pts.obc", &text, &error));
  ASSERT_TRUE(standin::ParsePointsFile(text, 0, &pts, &error)) << error;
  ASSERT_EQ(pts.size(), 3u);
  EXPECT_EQ(pts[0].number, 2);
  EXPECT_EQ(pts[0].x, 200.0);
  ASSERT_EQ(exportTo(25, "a.zobs", 0), ZEPH_OK);
  std::vector<zeph::compute::SidecarTarget> obs;
  ASSERT_TRUE(standin::ReadTextFile(m_dir + "/a.zobs", &text, &error));
  ASSERT_TRUE(zeph::compute::ZephParseSidecar(text, &obs, &error)) << error;
  EXPECT_EQ(obs.size(), 6u);
  EXPECT_NE(text.find("# uncoded targets without a point; their numbers are labels of this image\n"),
            std::string::npos);
  EXPECT_NE(exportTo(25, "x.zobs", 9), ZEPH_OK); // no image 9
  ASSERT_EQ(exportTo(28, "cam.ior", 0), ZEPH_OK);
  standin::Row cam;
  ASSERT_TRUE(standin::ReadTextFile(m_dir + "/cam.ior", &text, &error));
  ASSERT_TRUE(standin::ParseIorFile(text, &cam, &error)) << error;
  EXPECT_EQ(cam[10].Get<double>(), 8.5);
  ASSERT_EQ(exportTo(26, "images"), ZEPH_OK);
  EXPECT_TRUE(std::filesystem::exists(m_dir + "/images/a.png"));
  ASSERT_EQ(exportTo(23, "copy.xpk"), ZEPH_OK);

  // Close, then import the exported project file: the pages come back.
  ASSERT_EQ(Run(p, 20, nullptr), ZEPH_OK);
  hZEPH_Interface gone = nullptr;
  EXPECT_EQ(m_conduit->CreateDI(L"/projects/Exp/project.obj", &gone), ZEPH_E_NOT_FOUND);
  hZEPH_Interface q = DI(ZEPH_DI_PROJECT_CMD);
  std::wstring xpk = std::wstring(m_dir.begin(), m_dir.end()) + L"/copy.xpk";
  // The closed project is still on disk: importing over it needs overwrite.
  EXPECT_NE(Run(q, 22, [&](hZEPH_Interface i) { SetString(i, 26, xpk.c_str()); }), ZEPH_OK);
  ASSERT_EQ(Run(q, 22, [&](hZEPH_Interface i) {
              SetString(i, 26, xpk.c_str());
              sZEPH_Value v = sZEPH_Value::Flag(true);
              gZEPH_DataInterface_SetData(i, 23, &v);
            }), ZEPH_OK);
  EXPECT_EQ(Path(q), L"/projects/Exp/project.obj");
  ASSERT_EQ(gZEPH_DataInterface_SelectPage(q, L"Project_Measured3dPnts"), ZEPH_OK);
  EXPECT_EQ(Rows(q), 5u);
  ASSERT_EQ(gZEPH_DataInterface_SelectPage(q, L"Project_Images"), ZEPH_OK);
  EXPECT_EQ(Rows(q), 2u);
  // A second import of the same project needs overwrite; a damaged file changes nothing.
  hZEPH_Interface r = DI(ZEPH_DI_PROJECT_CMD);
  EXPECT_NE(Run(r, 22, [&](hZEPH_Interface i) { SetString(i, 26, xpk.c_str()); }), ZEPH_OK);
  std::ifstream in(m_dir + "/copy.xpk");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::ofstream(m_dir + "/cut.xpk") << all.substr(0, all.size() / 2);
  std::wstring cut = std::wstring(m_dir.begin(), m_dir.end()) + L"/cut.xpk";
  EXPECT_NE(Run(r, 22, [&](hZEPH_Interface i) {
              SetString(i, 26, cut.c_str());
              sZEPH_Value v = sZEPH_Value::Flag(true);
              gZEPH_DataInterface_SetData(i, 23, &v);
            }), ZEPH_OK);
  EXPECT_EQ(Rows(q), 2u);

  // Close and open again by name from the project folder: the pixels come
  // from the PNG files beside the (small) project file.
  ASSERT_EQ(Run(q, 20, nullptr), ZEPH_OK);
  EXPECT_TRUE(std::filesystem::exists(m_projects + "/Exp/img/1.png"));
  EXPECT_LT(std::filesystem::file_size(m_projects + "/Exp/Exp.xpk"), std::filesystem::file_size(m_dir + "/copy.xpk"));
  hZEPH_Interface o = DI(ZEPH_DI_PROJECT_CMD);
  ASSERT_EQ(Run(o, 9, [&](hZEPH_Interface i) { SetString(i, 0, L"Exp"); }), ZEPH_OK);
  EXPECT_EQ(Path(o), L"/projects/Exp/project.obj");
  hZEPH_Interface im = Page(L"/projects/Exp/img/2.obj", L"Image_Default");
  sZEPH_Value v;
  ASSERT_EQ(gZEPH_DataInterface_GetData(im, 1, &v), ZEPH_OK);
  uint64_t n = 0;
  std::memcpy(&n, v.pBlob, 8);
  EXPECT_EQ(n, 16u + 64 * 48);
  EXPECT_EQ(static_cast<const unsigned char*>(v.pBlob)[8 + 16], 90);

  // Loading a project's own file keeps it where it lies.
  ASSERT_EQ(Run(o, 20, nullptr), ZEPH_OK);
  hZEPH_Interface l = DI(ZEPH_DI_PROJECT_CMD);
  std::wstring own = std::wstring(m_projects.begin(), m_projects.end()) + L"/Exp/Exp.xpk";
  ASSERT_EQ(Run(l, 21, [&](hZEPH_Interface i) { SetString(i, 26, own.c_str()); }), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_SelectPage(l, L"Project_Default"), ZEPH_OK);
  EXPECT_EQ(GetString(l, 6), std::wstring(m_projects.begin(), m_projects.end()));
}

// A project file imported, or a project created, over a project of that
// name whose save fails keeps the old project whole: its file and its pixel
// files as they were, nothing set aside left behind. Once a save succeeds
// the new pixels replace the old.
TEST_F(ProjectTest, AnOverwriteWhoseSaveFailsKeepsTheOldProjectsFiles) {
  hZEPH_Interface p = ProjectWithImages(L"Over");
  const std::wstring xpk = std::wstring(m_dir.begin(), m_dir.end()) + L"/over.xpk";
  ASSERT_EQ(Run(p, 23, [&](hZEPH_Interface i) { SetString(i, 26, xpk.c_str()); }), ZEPH_OK);
  ASSERT_EQ(Run(p, 20, nullptr), ZEPH_OK);
  const std::string folder = m_projects + "/Over";
  // The old project's pixel files, told apart from any the import writes.
  for (const char* pixels : {"/img/1.png", "/img/2.png"}) {
    ASSERT_TRUE(std::filesystem::exists(folder + pixels));
    std::ofstream(folder + pixels, std::ios::binary | std::ios::trunc) << "old pixels " << pixels;
  }
  auto listing = [&] {
    std::string names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
      names += e.path().string().substr(folder.size()) + " ";
    return names;
  };
  const std::string filesBefore = listing();
  const std::string projectBefore = FileBytes(folder + "/Over.xpk");
  auto importOver = [&](hZEPH_Interface q) {
    return Run(q, 22, [&](hZEPH_Interface i) {
      SetString(i, 26, xpk.c_str());
      sZEPH_Value v = sZEPH_Value::Flag(true);
      gZEPH_DataInterface_SetData(i, 23, &v);
    });
  };
  struct sOverwrite {
    const char* what;
    std::function<int(hZEPH_Interface)> call;
  };
  const sOverwrite calls[] = {{"import", importOver}, {"create", [&](hZEPH_Interface q) { return Create(q, L"Over", true); }}};
  for (const sOverwrite& c : calls) {
    SCOPED_TRACE(c.what);
    hZEPH_Interface q = DI(ZEPH_DI_PROJECT_CMD);
    setenv("ZEPH_FAIL", "projectsave", 1);
    const int answer = c.call(q);
    unsetenv("ZEPH_FAIL");
    EXPECT_EQ(answer, ZEPH_E_FAILED);
    EXPECT_NE(ResultText(q).find("the project cannot be saved"), std::string::npos) << ResultText(q);
    EXPECT_EQ(listing(), filesBefore);
    EXPECT_EQ(FileBytes(folder + "/img/1.png"), "old pixels /img/1.png");
    EXPECT_EQ(FileBytes(folder + "/img/2.png"), "old pixels /img/2.png");
    EXPECT_TRUE(FileBytes(folder + "/Over.xpk") == projectBefore);
  }
  // An open project written over by a failed save stays in the session as
  // it was.
  hZEPH_Interface open = DI(ZEPH_DI_PROJECT_CMD);
  ASSERT_EQ(importOver(open), ZEPH_OK);
  setenv("ZEPH_FAIL", "projectsave", 1);
  EXPECT_EQ(Create(open, L"Over", true), ZEPH_E_FAILED);
  unsetenv("ZEPH_FAIL");
  hZEPH_Interface images = Page(L"/projects/Over/project.obj", L"Project_Images");
  EXPECT_EQ(Rows(images), 2u);
  // The successful import above wrote the pixels anew.
  const std::string png = FileBytes(folder + "/img/1.png");
  EXPECT_EQ(png.compare(1, 3, "PNG"), 0);
  EXPECT_EQ(listing(), filesBefore);
}

// An image whose photograph is lost (the file it was added from and the
// project's copy both gone) fails the image export and the project file
// export with its name and why, and neither writes anything: no image of
// the folder (nor the folder, which the export made), no project file with
// the image's pixels left out.
TEST_F(ProjectTest, ExportsOfAProjectWithALostImageSayWhichAndWriteNothing) {
  hZEPH_Interface p = ProjectWithImages(L"Lost");
  std::filesystem::remove(m_projects + "/Lost/img/2.png");
  std::filesystem::remove(m_dir + "/b.png");
  struct Case {
    int code;
    const char* target;
    const char* message;
  };
  const char* lost = "b.png cannot be read (image 2 (b.png): the project holds no copy of its file, and ";
  const Case cases[] = {{26, "images", lost}, {23, "lost.xpk", lost}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const std::string target = m_dir + "/" + c.target;
    const std::wstring wide(target.begin(), target.end());
    EXPECT_EQ(Run(p, c.code, [&](hZEPH_Interface i) { SetString(i, 26, wide.c_str()); }), ZEPH_E_FAILED);
    ASSERT_EQ(gZEPH_DataInterface_SelectPage(p, L"Project_Command"), ZEPH_OK);
    ASSERT_EQ(gZEPH_DataInterface_MoveTo(p, Rows(p) - 1), ZEPH_OK);
    const std::string why = zeph::standin::WideToUtf8(GetString(p, 33));
    EXPECT_NE(why.find(c.message), std::string::npos) << why;
  }
  EXPECT_FALSE(std::filesystem::exists(m_dir + "/lost.xpk"));
  EXPECT_FALSE(std::filesystem::exists(m_dir + "/images"));
}

// The pictures of an image export go in together or not at all: one that
// cannot take its name (the first, second or last of three) leaves the
// earlier export's pictures as they were (those it lacked not made either),
// no temporary file and no folder the export made.
TEST_F(ProjectTest, AnImageExportThatCannotPlaceAPictureLeavesTheEarlierExportWhole) {
  hZEPH_Interface p = ProjectWithImages(L"Whole");
  ASSERT_EQ(AddImages(p, {Image("c.png", 64, 48)}), ZEPH_OK);
  const auto exportTo = [&](const std::string& folder) {
    const std::wstring wide(folder.begin(), folder.end());
    return Run(p, 26, [&](hZEPH_Interface i) { SetString(i, 26, wide.c_str()); });
  };
  // Every file of the folder, hidden ones too, with its bytes.
  const auto contents = [](const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      std::ifstream in(e.path(), std::ios::binary);
      files[e.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
  };
  struct FailGuard {
    explicit FailGuard(const std::string& picture) { setenv("ZEPH_FAIL", ("imagerename:" + picture).c_str(), 1); }
    ~FailGuard() { unsetenv("ZEPH_FAIL"); }
  };
  const std::string earlier = m_dir + "/earlier";
  ASSERT_EQ(exportTo(earlier), ZEPH_OK);
  // Told apart from the new pictures; b.png is not part of it.
  std::filesystem::remove(earlier + "/b.png");
  std::ofstream(earlier + "/a.png") << "earlier a";
  std::ofstream(earlier + "/c.png") << "earlier c";
  const auto before = contents(earlier);
  const std::pair<const char*, const char*> cases[] = {
      {"earlier", "a.png"}, {"earlier", "b.png"}, {"earlier", "c.png"}, {"made/for/it", "b.png"}};
  for (const auto& [folder, picture] : cases) {
    SCOPED_TRACE(std::string(folder) + " " + picture);
    const std::string target = m_dir + "/" + folder;
    {
      FailGuard fail(picture);
      EXPECT_EQ(exportTo(target), ZEPH_E_FAILED);
    }
    ASSERT_EQ(gZEPH_DataInterface_SelectPage(p, L"Project_Command"), ZEPH_OK);
    ASSERT_EQ(gZEPH_DataInterface_MoveTo(p, Rows(p) - 1), ZEPH_OK);
    const std::string why = zeph::standin::WideToUtf8(GetString(p, 33));
    EXPECT_NE(why.find("cannot write " + target + "/" + picture + ": "), std::string::npos) << why;
    EXPECT_NE(why.find("no image exported"), std::string::npos) << why;
    EXPECT_EQ(contents(earlier), before);
  }
  EXPECT_FALSE(std::filesystem::exists(m_dir + "/made"));

  // Without the fault the new pictures replace them all.
  ASSERT_EQ(exportTo(earlier), ZEPH_OK);
  const auto after = contents(earlier);
  ASSERT_EQ(after.size(), 3u);
  for (const auto& [name, bytes] : after) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(QImage::fromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()), "PNG")
                     .isNull());
  }
}

// An image export cut off while its pictures went in (the process killed)
// leaves the earlier pictures it had set aside in a folder of its own. The
// next export into that folder puts back one whose name is free, keeps one
// a newer picture has taken, and names both in its reply, also when it
// fails itself; the stale-temporary sweep of its writes leaves them alone.
TEST_F(ProjectTest, AnImageExportCutOffLosesNoEarlierPicture) {
  hZEPH_Interface p = ProjectWithImages(L"CutOff");
  const std::string folder = m_dir + "/cut";
  const std::wstring wide(folder.begin(), folder.end());
  const auto exportImages = [&] { return Run(p, 26, [&](hZEPH_Interface i) { SetString(i, 26, wide.c_str()); }); };
  const auto reply = [&] {
    EXPECT_EQ(gZEPH_DataInterface_SelectPage(p, L"Project_Command"), ZEPH_OK);
    EXPECT_EQ(gZEPH_DataInterface_MoveTo(p, Rows(p) - 1), ZEPH_OK);
    return zeph::standin::WideToUtf8(GetString(p, 33));
  };
  const auto text = [](const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  ASSERT_EQ(exportImages(), ZEPH_OK);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);  // its id now names no process
  // What it left: a.png set aside with the new one not yet in, b.png set
  // aside with the new one in, and the temporary file of a new picture.
  const std::string aside = folder + "/.zeph-" + std::to_string(child) + "-0123456789abcdef.aside";
  ASSERT_TRUE(std::filesystem::create_directory(aside));
  const std::string a = text(folder + "/a.png");
  std::filesystem::rename(folder + "/a.png", aside + "/a.png");
  std::ofstream(aside + "/b.png") << "earlier b";
  std::ofstream(folder + "/.zeph-" + std::to_string(child) + "-fedcba9876543210.tmp") << "new a";
  const std::string b = text(folder + "/b.png");
  const std::string putBack = "the earlier " + folder + "/a.png, set aside by a write that was cut off, is put back";
  const std::string kept = "the earlier " + folder + "/b.png, set aside by a write that was cut off, is kept as " +
                           aside + "/b.png (a newer file has its name)";

  setenv("ZEPH_FAIL", "imagerename:b.png", 1);
  EXPECT_EQ(exportImages(), ZEPH_E_FAILED);
  unsetenv("ZEPH_FAIL");
  std::string why = reply();
  EXPECT_NE(why.find("no image exported"), std::string::npos) << why;
  EXPECT_NE(why.find(putBack), std::string::npos) << why;
  EXPECT_NE(why.find(kept), std::string::npos) << why;
  EXPECT_EQ(text(folder + "/a.png"), a);
  EXPECT_EQ(text(folder + "/b.png"), b);
  EXPECT_EQ(text(aside + "/b.png"), "earlier b");
  EXPECT_FALSE(std::filesystem::exists(aside + "/a.png"));

  // A later export that succeeds still names the picture it keeps.
  ASSERT_EQ(exportImages(), ZEPH_OK);
  why = reply();
  EXPECT_EQ(why, kept);
  EXPECT_EQ(text(aside + "/b.png"), "earlier b");
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{aside.substr(folder.size() + 1), "a.png", "b.png"}));
}

// Hooks that, at one step, let the test act (a file taking a name) and then
// fail it; the hooks installed before answer every other step and are put
// back when these go.
class ActAndFailHooks : public zeph::standin::TestHooks {
public:
  ActAndFailHooks(std::string step, std::function<void()> act) : m_step(std::move(step)), m_act(std::move(act)) {
    m_previous = zeph::standin::InstallTestHooks(this);
  }
  ~ActAndFailHooks() override { zeph::standin::InstallTestHooks(m_previous.load()); }
  bool FailStep(const char* step) const override {
    if (step && m_step == step) {
      m_act();
      return true;
    }
    const zeph::standin::TestHooks* previous = m_previous.load();
    return previous && previous->FailStep(step);
  }
  int UpdateWaitMs() const override {
    const zeph::standin::TestHooks* previous = m_previous.load();
    return previous ? previous->UpdateWaitMs() : 0;
  }
  size_t FileLimitBytes() const override {
    const zeph::standin::TestHooks* previous = m_previous.load();
    return previous ? previous->FileLimitBytes() : 0;
  }

private:
  std::string m_step;
  std::function<void()> m_act;
  // Set once installed, while the kernel's threads may already ask.
  std::atomic<const zeph::standin::TestHooks*> m_previous{nullptr};
};

// A write of several files that fails puts the earlier files it set aside
// back, but never over a file that took a name meanwhile: that file stays,
// the earlier one is kept aside and the reply says where and why. An image
// export (a picture written into the folder while the export's own could
// not go in) and a project created over another whose save fails (an entry
// of a pixel file's name made in img/ meanwhile).
TEST_F(ProjectTest, APutBackNeverReplacesAFileThatTookTheNameMeanwhile) {
  hZEPH_Interface p = ProjectWithImages(L"Squat");
  const std::string folder = m_dir + "/squat";
  const std::wstring wide(folder.begin(), folder.end());
  ASSERT_EQ(Run(p, 26, [&](hZEPH_Interface i) { SetString(i, 26, wide.c_str()); }), ZEPH_OK);
  std::ofstream(folder + "/a.png") << "earlier a";
  std::ofstream(folder + "/b.png") << "earlier b";
  {
    ActAndFailHooks hooks("imagerename:b.png", [&] { std::ofstream(folder + "/b.png") << "newer b"; });
    EXPECT_EQ(Run(p, 26, [&](hZEPH_Interface i) { SetString(i, 26, wide.c_str()); }), ZEPH_E_FAILED);
  }
  std::string why = ResultText(p);
  EXPECT_NE(why.find("no image exported; the earlier " + folder + "/b.png is kept as " + folder + "/.zeph-"),
            std::string::npos)
      << why;
  EXPECT_NE(why.find("/b.png (a newer file has its name)"), std::string::npos) << why;
  EXPECT_EQ(FileBytes(folder + "/b.png"), "newer b");
  EXPECT_EQ(FileBytes(folder + "/a.png"), "earlier a");
  const size_t keptAt = why.find(" is kept as ") + 12;
  EXPECT_EQ(FileBytes(why.substr(keptAt, why.find(" (", keptAt) - keptAt)), "earlier b");

  // The project written over: its first pixel file's name taken by a link
  // (to nothing) while the new project's save fails.
  ASSERT_EQ(Run(p, 20, nullptr), ZEPH_OK);
  const std::string img = m_projects + "/Squat/img";
  ASSERT_TRUE(std::filesystem::exists(img + "/1.png"));
  std::ofstream(img + "/1.png", std::ios::binary | std::ios::trunc) << "old pixels 1";
  std::ofstream(img + "/2.png", std::ios::binary | std::ios::trunc) << "old pixels 2";
  hZEPH_Interface q = DI(ZEPH_DI_PROJECT_CMD);
  {
    ActAndFailHooks hooks("projectsave", [&] {
      std::error_code ec;
      std::filesystem::remove(img + "/1.png", ec);
      std::filesystem::create_symlink(m_dir + "/nothing", img + "/1.png");
    });
    EXPECT_EQ(Create(q, L"Squat", true), ZEPH_E_FAILED);
  }
  why = ResultText(q);
  EXPECT_NE(why.find("the project cannot be saved"), std::string::npos) << why;
  EXPECT_NE(why.find("; the old " + img + "/1.png is kept as " + img + "/.zeph-"), std::string::npos) << why;
  EXPECT_NE(why.find("/1.png (a newer file has its name)"), std::string::npos) << why;
  EXPECT_TRUE(std::filesystem::is_symlink(img + "/1.png"));
  EXPECT_EQ(FileBytes(img + "/2.png"), "old pixels 2");
  const size_t oldAt = why.find(" is kept as ") + 12;
  EXPECT_EQ(FileBytes(why.substr(oldAt, why.find(" (", oldAt) - oldAt)), "old pixels 1");
}

// A kernel killed while a project was saved over another leaves the old
// project's pixel files set aside in a folder under img/. Opening the
// project, by name or by its own file, puts back each whose name is free,
// keeps one a newer file has taken, and names both in its reply; a live
// writer's folder is left alone.
TEST_F(ProjectTest, OpeningAProjectPutsBackPixelFilesOfASaveCutOff) {
  const auto text = [](const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const struct {
    const wchar_t* name;
    int command;
  } openers[] = {{L"CutOpen", 9}, {L"CutLoad", 21}};
  for (const auto& opener : openers) {
    const std::string name = zeph::standin::WideToUtf8(opener.name);
    SCOPED_TRACE(name);
    hZEPH_Interface p = ProjectWithImages(opener.name);
    ASSERT_EQ(Run(p, 20, nullptr), ZEPH_OK);
    const std::string img = m_projects + "/" + name + "/img";
    ASSERT_TRUE(std::filesystem::exists(img + "/1.png"));
    const std::string one = text(img + "/1.png"), two = text(img + "/2.png");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child); // its id now names no process
    // What the dead writer left: 1.png set aside with no new one in, 2.png
    // set aside with the new one in; beside it a live writer's folder.
    const std::string aside = img + "/.zeph-" + std::to_string(child) + "-0123456789abcdef.aside";
    const std::string live = img + "/.zeph-" + std::to_string(getpid()) + "-0123456789abcdef.aside";
    ASSERT_TRUE(std::filesystem::create_directory(aside));
    ASSERT_TRUE(std::filesystem::create_directory(live));
    std::filesystem::rename(img + "/1.png", aside + "/1.png");
    std::ofstream(aside + "/2.png") << "earlier 2";
    std::ofstream(live + "/7.png") << "being saved";

    hZEPH_Interface o = DI(ZEPH_DI_PROJECT_CMD);
    const std::wstring dir(m_projects.begin(), m_projects.end());
    const std::wstring own = dir + L"/" + opener.name + L"/" + opener.name + L".xpk";
    ASSERT_EQ(Run(o, opener.command, [&](hZEPH_Interface i) {
                SetString(i, 0, opener.name);
                SetString(i, 21, dir.c_str());
                SetString(i, 26, own.c_str());
              }),
              ZEPH_OK);
    // The reply stands on the command object's row that ran (the interface
    // now stands for the project).
    const std::string reply = ResultText(DI(ZEPH_DI_PROJECT_CMD));
    const std::string putBack = "the earlier " + img + "/1.png, set aside by a write that was cut off, is put back";
    const std::string kept = "the earlier " + img + "/2.png, set aside by a write that was cut off, is kept as " +
                             aside + "/2.png (a newer file has its name)";
    EXPECT_NE(reply.find(putBack), std::string::npos) << reply;
    EXPECT_NE(reply.find(kept), std::string::npos) << reply;
    EXPECT_EQ(reply.size(), putBack.size() + 2 + kept.size()) << reply;
    EXPECT_EQ(text(img + "/1.png"), one);
    EXPECT_EQ(text(img + "/2.png"), two);
    EXPECT_EQ(text(aside + "/2.png"), "earlier 2");
    EXPECT_FALSE(std::filesystem::exists(aside + "/1.png"));
    EXPECT_EQ(text(live + "/7.png"), "being saved");
    std::filesystem::remove_all(live);
    ASSERT_EQ(Run(o, 20, nullptr), ZEPH_OK);
  }
}

// A host exports each image's observations in turn: each file holds that
// image's targets alone, and a changed target list is what the next export
// reads (not the list an earlier export saw). Exports from another
// measured project in between are answered from that project's list, which
// here holds the same image names in the other order.
TEST_F(ProjectTest, TwoDExportsHoldTheirImageAloneAndFollowTheTargetList) {
  hZEPH_Interface p = ProjectWithImages(L"TwoD");
  hZEPH_Interface q = DI(ZEPH_DI_PROJECT_CMD);
  ASSERT_EQ(Create(q, L"TwoDOther"), ZEPH_OK);
  ASSERT_EQ(AddImages(q, {Image("b.png", 64, 48, Observations(300, -0.1)),
                          Image("a.png", 64, 48, Observations(180, 0.0))}), ZEPH_OK);
  for (hZEPH_Interface m : {p, q}) {
    Recorder& rec = NewRecorder();
    MeasureDI(Path(m), &rec);
    ASSERT_EQ(Run(m, 2, nullptr), ZEPH_OK);
    ASSERT_TRUE(rec.WaitFor(ZEPH_SUB_MEASURE_FINISHED));
  }
  auto exportedFrom = [&](hZEPH_Interface m, int image, std::vector<zeph::compute::SidecarTarget>* obs) {
    const std::string file = m_dir + "/image" + std::to_string(image) + ".zobs";
    const std::wstring wide(file.begin(), file.end());
    ASSERT_EQ(Run(m, 25, [&](hZEPH_Interface i) {
                SetString(i, 26, wide.c_str());
                SetInt(i, 28, image);
              }), ZEPH_OK);
    std::string text, error;
    ASSERT_TRUE(standin::ReadTextFile(file, &text, &error)) << error;
    ASSERT_TRUE(zeph::compute::ZephParseSidecar(text, obs, &error)) << error;
  };
  auto exported = [&](int image, std::vector<zeph::compute::SidecarTarget>* obs) { exportedFrom(p, image, obs); };
  // Where an image saw reference point 1 (coded; uncoded targets without a
  // point get labels that may be 1 too).
  auto x1 = [](const std::vector<zeph::compute::SidecarTarget>& obs) {
    for (const auto& o : obs)
      if (o.number == 1 && o.coded) return o.x;
    return -1.0;
  };
  std::vector<zeph::compute::SidecarTarget> a, b, again;
  ASSERT_NO_FATAL_FAILURE(exported(0, &a));
  ASSERT_NO_FATAL_FAILURE(exported(1, &b));
  ASSERT_EQ(a.size(), 6u);
  ASSERT_EQ(b.size(), 6u);
  EXPECT_GT(x1(a), x1(b) + 1) << "the two images' targets are mixed";
  std::vector<zeph::compute::SidecarTarget> other;
  ASSERT_NO_FATAL_FAILURE(exportedFrom(q, 1, &other));
  EXPECT_EQ(x1(other), x1(a)) << "a.png of the other project";
  ASSERT_NO_FATAL_FAILURE(exported(0, &again));
  EXPECT_EQ(x1(again), x1(a)) << "a.png after the other project's export";

  // Image a's first target leaves the list: its next export lacks it.
  {
    std::lock_guard<std::mutex> g(zeph::kernel::K().mutex);
    zeph::kernel::Iface* i = zeph::kernel::FindIface(p);
    ASSERT_NE(i, nullptr);
    zeph::kernel::Object changed = i->store->objects.at(i->path)->obj;
    std::vector<standin::Row>& targets = changed.pages.at(L"Project_TargetPnts");
    const std::wstring first = zeph::kernel::CellString(targets.front()[2]);
    const auto it = std::find_if(targets.begin(), targets.end(), [](const standin::Row& r) {
      return r[0].Holds<int>() && r[0].Get<int>() == 1;
    });
    ASSERT_NE(it, targets.end());
    ASSERT_EQ(zeph::kernel::CellString((*it)[2]), first);
    targets.erase(it);
    zeph::kernel::SetNode(*i->store, i->path, std::move(changed));
  }
  ASSERT_NO_FATAL_FAILURE(exported(0, &again));
  EXPECT_EQ(again.size(), 5u);
  EXPECT_EQ(x1(again), -1.0);
  ASSERT_NO_FATAL_FAILURE(exportedFrom(q, 1, &other));
  EXPECT_EQ(other.size(), 6u);
  EXPECT_EQ(x1(other), x1(a));
}

// A save that would write a project file larger than the kernel reads is
// refused with the reason, and the file on disk stays the last good one (the
// limit lowered through the test hooks).
TEST_F(ProjectTest, AProjectFileTooLargeToReadAgainIsNotWritten) {
  hZEPH_Interface p = ProjectWithImages(L"Limit");
  const std::string file = m_projects + "/Limit/Limit.xpk";
  auto bytes = [&] {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  const std::string before = bytes();
  ASSERT_FALSE(before.empty());
  struct LimitGuard {
    explicit LimitGuard(size_t n) { setenv("ZEPH_MAX_FILE_BYTES", std::to_string(n).c_str(), 1); }
    ~LimitGuard() { unsetenv("ZEPH_MAX_FILE_BYTES"); }
  };
  {
    // The measured points make the file larger than the limit: neither the
    // save at the end of the run nor the one of closing writes it.
    LimitGuard limit(before.size());
    Recorder& rec = NewRecorder();
    MeasureDI(Path(p), &rec);
    ASSERT_EQ(Run(p, 2, nullptr), ZEPH_OK);
    ASSERT_TRUE(rec.WaitFor(ZEPH_SUB_MEASURE_FINISHED));
    {
      // The run's end says its results were not saved, and the measure
      // command's row says why; the results stay loaded.
      std::lock_guard<std::mutex> g(rec.mutex);
      EXPECT_EQ(rec.values.back(), ZEPH_FINISHED_UNSAVED);
    }
    ASSERT_EQ(gZEPH_DataInterface_SelectPage(p, L"Project_Command"), ZEPH_OK);
    bool measureRowSaysWhy = false;
    for (unsigned r = Rows(p); r-- > 0 && !measureRowSaysWhy;) {
      ASSERT_EQ(gZEPH_DataInterface_MoveTo(p, static_cast<int>(r)), ZEPH_OK);
      if (GetInt(p, 2) != ZEPH_PROJECT_MEASURE) continue;
      EXPECT_EQ(GetInt(p, 32), ZEPH_E_FAILED);
      measureRowSaysWhy = GetString(p, 33).find(L"cannot be saved") != std::wstring::npos;
    }
    EXPECT_TRUE(measureRowSaysWhy);
    ASSERT_EQ(gZEPH_DataInterface_SelectPage(p, L"Project_Measured3dPnts"), ZEPH_OK);
    EXPECT_EQ(Rows(p), 5u);
    ASSERT_EQ(gZEPH_DataInterface_SelectPage(p, L"Project_Command"), ZEPH_OK);
    EXPECT_EQ(Run(p, 20, nullptr), ZEPH_E_FAILED);
    ASSERT_EQ(gZEPH_DataInterface_MoveTo(p, static_cast<int>(Rows(p)) - 1), ZEPH_OK); // the row that ran
    EXPECT_NE(GetString(p, 33).find(L"cannot be saved"), std::wstring::npos);
    EXPECT_EQ(bytes(), before);
    EXPECT_EQ(Path(p), L"/projects/Limit/project.obj"); // still loaded, nothing lost
  }
  // Within the limit the same project is saved and reads back.
  ASSERT_EQ(Run(p, 20, nullptr), ZEPH_OK);
  EXPECT_GT(bytes().size(), before.size());
  hZEPH_Interface o = DI(ZEPH_DI_PROJECT_CMD);
  ASSERT_EQ(Run(o, 9, [&](hZEPH_Interface i) { SetString(i, 0, L"Limit"); }), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_SelectPage(o, L"Project_Measured3dPnts"), ZEPH_OK);
  EXPECT_EQ(Rows(o), 5u);
}

// A measured project's pages are large: an edit reads them where they are,
// copies only the page it writes, and its commit keeps every other page one
// set of rows with the version before.
TEST_F(ProjectTest, AnEditCopiesOnlyThePageItWritesAndItsCommitSharesTheRest) {
  hZEPH_Interface p = ProjectWithImages(L"Share");
  using zeph::kernel::Object;
  auto shared = [](const Object& a, const Object& b, const wchar_t* page) {
    return a.pages.at(page).SharesRowsWith(b.pages.at(page));
  };
  auto iface = [&] { return zeph::kernel::FindIface(p); };
  ASSERT_EQ(gZEPH_DataInterface_SelectPage(p, L"Project_Images"), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(p, ZEPH_CMD_EDIT), ZEPH_OK);
  ASSERT_EQ(Rows(p), 2u);
  std::wstring names;
  for (int r = 0; r < 2; ++r) {
    ASSERT_EQ(gZEPH_DataInterface_MoveTo(p, r), ZEPH_OK);
    names += GetString(p, 3);
  }
  EXPECT_FALSE(names.empty());
  Object before;
  {
    std::lock_guard<std::mutex> g(zeph::kernel::K().mutex);
    const Object& committed = iface()->committed->obj;
    before = committed;
    EXPECT_TRUE(shared(*iface()->staging, committed, L"Project_Images")); // read, not copied
  }
  ASSERT_EQ(SetString(p, 3, L"renamed"), ZEPH_OK);
  {
    std::lock_guard<std::mutex> g(zeph::kernel::K().mutex);
    EXPECT_FALSE(shared(*iface()->staging, before, L"Project_Images"));
    EXPECT_TRUE(shared(*iface()->staging, before, L"Project_Cameras"));
  }
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(p, ZEPH_CMD_COMMIT), ZEPH_OK);
  {
    std::lock_guard<std::mutex> g(zeph::kernel::K().mutex);
    const Object& after = iface()->committed->obj;
    EXPECT_TRUE(shared(after, before, L"Project_Cameras"));
    EXPECT_TRUE(shared(after, before, L"Project_Components"));
  }
  ASSERT_EQ(gZEPH_DataInterface_MoveTo(p, 1), ZEPH_OK);
  EXPECT_EQ(GetString(p, 3), L"renamed");
  // The version read before the commit never saw the change.
  EXPECT_NE(zeph::kernel::CellString(before.pages.at(L"Project_Images")[1][3]), L"renamed");
}

TEST_F(ProjectTest, AProjectFileCannotPlaceObjectsOrFilesOutsideItsProject) {
  hZEPH_Interface q = DI(ZEPH_DI_PROJECT_CMD);
  std::wstring dir(m_projects.begin(), m_projects.end());
  auto import = [&](const std::string& text) {
    std::ofstream(m_dir + "/in.xpk") << text;
    std::wstring f = std::wstring(m_dir.begin(), m_dir.end()) + L"/in.xpk";
    return Run(q, 22, [&](hZEPH_Interface i) {
      SetString(i, 26, f.c_str());
      SetString(i, 21, dir.c_str());
    });
  };
  const std::string head = "ZEPH-OBJECTS 1 project\nobject 13 0 \"/projects/Evil/project.obj\"\n"
                           "page \"Project_Default\" 1\nrow s: \"Evil\" - - - - - s: \"" + m_dir + "/elsewhere\"\nend\n";
  // An image whose path leaves the project's image folder replaces nothing.
  EXPECT_NE(import(head + "object 14 0 \"/projects/Evil/img/../../../catalog/camera/x.obj\"\nend\n"), ZEPH_OK);
  EXPECT_NE(import(head + "object 14 0 \"/projects/Evil/img/1.obj/x\"\nend\n"), ZEPH_OK);
  hZEPH_Interface none = nullptr;
  EXPECT_EQ(m_conduit->CreateDI(L"/projects/Evil/project.obj", &none), ZEPH_E_NOT_FOUND);
  // A project naming another folder is kept in this kernel's project folder.
  ASSERT_EQ(import(head + "object 14 0 \"/projects/Evil/img/1.obj\"\nend\n"), ZEPH_OK);
  EXPECT_TRUE(std::filesystem::exists(m_projects + "/Evil/Evil.xpk"));
  EXPECT_FALSE(std::filesystem::exists(m_dir + "/elsewhere"));
  // A name that is no safe file name is refused.
  EXPECT_NE(import("ZEPH-OBJECTS 1 project\nobject 13 0 \"/projects/../project.obj\"\nend\n"), ZEPH_OK);
}

// The project's copy of an image gone: a save takes the file the image was
// added from again only while it is the file it was (size and CRC-32);
// another photograph in its place makes the save fail, naming both.
TEST_F(ProjectTest, AMissingCopyIsTakenAgainOnlyFromTheUnchangedOriginal) {
  namespace fs = std::filesystem;
  hZEPH_Interface p = ProjectWithImages(L"Copies");
  const std::string copy = m_projects + "/Copies/img/1.png", original = m_dir + "/a.png";
  const std::string file = m_projects + "/Copies/Copies.xpk";
  std::string added, error;
  ASSERT_TRUE(standin::ReadTextFile(original, &added, &error));
  ASSERT_TRUE(fs::remove(copy));
  QImage other(64, 48, QImage::Format_Grayscale8);
  other.fill(200);
  ASSERT_TRUE(other.save(QString::fromStdString(original), "PNG"));
  std::string saved;
  ASSERT_TRUE(standin::ReadTextFile(file, &saved, &error));
  EXPECT_EQ(Run(p, 20, nullptr), ZEPH_E_FAILED);
  const std::string why = ResultText(p);
  EXPECT_NE(why.find("image 1 (a.png)"), std::string::npos) << why;
  EXPECT_NE(why.find("a.png is no longer the file that was added"), std::string::npos) << why;
  EXPECT_FALSE(fs::exists(copy));
  std::string now;
  ASSERT_TRUE(standin::ReadTextFile(file, &now, &error));
  EXPECT_EQ(now, saved);
  std::ofstream(original, std::ios::binary | std::ios::trunc) << added;
  EXPECT_EQ(Run(p, 20, nullptr), ZEPH_OK);
  std::string taken;
  ASSERT_TRUE(standin::ReadTextFile(copy, &taken, &error));
  EXPECT_EQ(taken, added);
}

// A photograph turned a quarter against its camera is refused with that
// reason; one of another size as before.
TEST_F(ProjectTest, ATurnedPhotographIsRefusedWithItsReason) {
  hZEPH_Interface p = DI(ZEPH_DI_PROJECT_CMD);
  ASSERT_EQ(Create(p, L"Turned"), ZEPH_OK);
  EXPECT_EQ(AddImages(p, {Image("upright.png", 48, 64)}), ZEPH_E_FAILED);
  EXPECT_NE(ResultText(p).find("upright.png: resolution does not fit the camera: the photograph is turned a quarter "
                               "(48 x 64, the camera 64 x 48)"),
            std::string::npos)
      << ResultText(p);
  EXPECT_EQ(AddImages(p, {Image("small.png", 32, 24)}), ZEPH_E_FAILED);
  EXPECT_NE(ResultText(p).find("small.png: resolution does not fit the camera"), std::string::npos);
  EXPECT_EQ(ResultText(p).find("turned"), std::string::npos);
  ASSERT_EQ(gZEPH_DataInterface_SelectPage(p, L"Project_Images"), ZEPH_OK);
  EXPECT_EQ(Rows(p), 0u);
}

// A TIFF that opens with a reduced-resolution preview, as camera raw files
// built on TIFF do, is refused as such, not as a photograph of the
// preview's size; its pixels are not read as the photograph's either.
TEST_F(ProjectTest, ARawFilesPreviewIsRefusedWithItsReason) {
  const std::string file = m_dir + "/raw.dng";
  TIFF* t = TIFFOpen(file.c_str(), "w");
  ASSERT_NE(t, nullptr);
  for (const bool preview : {true, false}) {
    const uint32_t w = preview ? 16 : 64, h = preview ? 12 : 48;
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, preview ? FILETYPE_REDUCEDIMAGE : 0);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
    std::vector<unsigned char> row(w, 128);
    for (uint32_t y = 0; y < h; ++y) ASSERT_GE(TIFFWriteScanline(t, row.data(), y, 0), 0);
    ASSERT_TRUE(TIFFWriteDirectory(t));
  }
  TIFFClose(t);
  const std::string reason = "its first image is a reduced-resolution preview (16 x 12), as camera raw files";
  hZEPH_Interface p = DI(ZEPH_DI_PROJECT_CMD);
  ASSERT_EQ(Create(p, L"Raw"), ZEPH_OK);
  EXPECT_EQ(AddImages(p, {std::wstring(file.begin(), file.end())}), ZEPH_E_FAILED);
  EXPECT_NE(ResultText(p).find("raw.dng: cannot read image: " + reason), std::string::npos) << ResultText(p);
  ASSERT_EQ(gZEPH_DataInterface_SelectPage(p, L"Project_Images"), ZEPH_OK);
  EXPECT_EQ(Rows(p), 0u);
  QImage grey;
  std::string why;
  EXPECT_FALSE(zeph::kernel::project::DecodeImage(file, &grey, &why));
  EXPECT_NE(why.find(reason), std::string::npos) << why;
}

// A long stack of pages is read from its first, the note counting the
// pages it did not look at; what a decoder says of a header that reads (a
// private chunk's CRC broken) goes into the note as well, never to the
// terminal, and the image still reads as before.
TEST_F(ProjectTest, WhatAFileHoldsBeyondItsPhotographIsNotedNotPrinted) {
  const std::string stack = m_dir + "/stack.tif";
  TIFF* t = TIFFOpen(stack.c_str(), "w");
  ASSERT_NE(t, nullptr);
  for (int page = 0; page < 20; ++page) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 8);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 6);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 6);
    std::vector<unsigned char> row(8, static_cast<unsigned char>(10 * page));
    for (uint32_t y = 0; y < 6; ++y) ASSERT_GE(TIFFWriteScanline(t, row.data(), y, 0), 0);
    ASSERT_TRUE(TIFFWriteDirectory(t));
  }
  TIFFClose(t);
  QImage img(32, 24, QImage::Format_Grayscale8);
  img.fill(100);
  QByteArray png;
  QBuffer buffer(&png);
  ASSERT_TRUE(buffer.open(QIODevice::WriteOnly) && img.save(&buffer, "PNG"));
  png.insert(33, QByteArray("\0\0\0\4prVtabcd\0\0\0\0", 16)); // after the signature and IHDR
  const std::string chunk = m_dir + "/chunk.png";
  std::ofstream(chunk, std::ios::binary).write(png.constData(), png.size());

  const std::string printed = m_dir + "/stderr.txt";
  std::fflush(stderr);
  const int terminal = ::dup(2);
  const int capture = ::open(printed.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  ASSERT_GE(capture, 0);
  ::dup2(capture, 2);
  QSize size;
  std::string sizeError, stackError, chunkError, depth, stackNote, chunkNote;
  QImage stackGrey, chunkGrey;
  const bool sized = zeph::kernel::project::ImageSize(chunk, &size, &sizeError);
  const bool chunkRead =
      zeph::kernel::project::DecodeImage(chunk, &chunkGrey, &chunkError, false, QSize(), nullptr, &depth, &chunkNote);
  const bool stackRead =
      zeph::kernel::project::DecodeImage(stack, &stackGrey, &stackError, false, QSize(), nullptr, &depth, &stackNote);
  std::fflush(stderr);
  ::dup2(terminal, 2);
  ::close(terminal);
  ::close(capture);

  EXPECT_TRUE(stackRead) << stackError;
  EXPECT_EQ(stackGrey.size(), QSize(8, 6));
  EXPECT_EQ(stackGrey.isNull() ? -1 : stackGrey.constScanLine(0)[0], 0); // the first page's pixels
  EXPECT_NE(stackNote.find("a TIFF of 20 images: the first (8 x 6) is the photograph read; not read: 2 (8 x 6), "),
            std::string::npos)
      << stackNote;
  EXPECT_NE(stackNote.find(", 16 (8 x 6) and 4 more"), std::string::npos) << stackNote;
  EXPECT_TRUE(sized) << sizeError;
  EXPECT_EQ(size, QSize(32, 24));
  EXPECT_TRUE(chunkRead) << chunkError;
  EXPECT_NE(chunkNote.find("prVt: CRC error"), std::string::npos) << chunkNote;
  std::ifstream in(printed);
  const std::string terminalText((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(terminalText, "");
}

// A project keeps its camera's lock flags: with the camera gone from the
// catalogue its runs go on as before, saying nothing of it. A project file
// written before projects kept them takes the catalogue's at each run;
// with the camera gone, nothing says which parameters to adjust, and the
// protocol says that every one is held fixed.
TEST_F(ProjectTest, ARunWithoutLockFlagsOfItsCameraSaysEveryParameterIsHeld) {
  hZEPH_Interface p = ProjectWithImages(L"Locks");
  ASSERT_EQ(gZEPH_DataInterface_SelectPage(p, L"Project_Cameras"), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_MoveTo(p, 0), ZEPH_OK);
  EXPECT_NE(GetInt(p, ZEPH_COL_PROJECT_CAMERA_LOCKS), ZEPH_UNDEFINED_INT);
  const std::string xpk = m_dir + "/locks.xpk";
  const std::wstring wideXpk(xpk.begin(), xpk.end());
  ASSERT_EQ(Run(p, 23, [&](hZEPH_Interface i) { SetString(i, 26, wideXpk.c_str()); }), ZEPH_OK);
  // The camera released by the template, then deleted.
  hZEPH_Interface comp = Page(m_template.c_str(), L"Template_Components");
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(comp, ZEPH_CMD_EDIT), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_SetFilter(comp, (L"0:\"" + m_camera + L"\"").c_str(), ZEPH_FILTER_EXACT), ZEPH_OK);
  ASSERT_EQ(Rows(comp), 1u);
  ASSERT_EQ(SetInt(comp, ZEPH_COL_COMP_AMOUNT, 0), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(comp, ZEPH_CMD_COMMIT), ZEPH_OK);
  hZEPH_Interface cat = Page(ZEPH_DI_CAMERA_CATALOG, ZEPH_PAGE_CAMERA_CATALOG);
  ASSERT_EQ(gZEPH_DataInterface_SetFilter(cat, (L"4:\"" + m_camera + L"\"").c_str(), ZEPH_FILTER_EXACT), ZEPH_OK);
  ASSERT_EQ(Rows(cat), 1u);
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(cat, ZEPH_CMD_DELETE), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(cat, ZEPH_CMD_COMMIT), ZEPH_OK);
  hZEPH_Interface gone = nullptr;
  ASSERT_EQ(m_conduit->CreateDI(m_camera.c_str(), &gone), ZEPH_E_NOT_FOUND);

  const std::wstring held = L"Camera 1 (Cam): the project keeps no lock flags and the catalogue no longer holds "
                            L"the camera; every parameter is held fixed";
  const auto protocolOfARun = [&](hZEPH_Interface project) {
    Recorder& rec = NewRecorder();
    hZEPH_Interface m = MeasureDI(Path(project), &rec);
    EXPECT_EQ(Run(project, 2, nullptr), ZEPH_OK);
    EXPECT_TRUE(rec.WaitFor(ZEPH_SUB_MEASURE_FINISHED));
    EXPECT_EQ(gZEPH_DataInterface_SelectPage(m, L"Project_Bundle"), ZEPH_OK);
    return GetString(m, 0);
  };
  const std::wstring kept = protocolOfARun(p);
  EXPECT_NE(kept.find(L"Camera 1:"), std::wstring::npos) << zeph::standin::WideToUtf8(kept);
  EXPECT_EQ(kept.find(held), std::wstring::npos) << zeph::standin::WideToUtf8(kept);
  ASSERT_EQ(Run(p, 20, nullptr), ZEPH_OK);

  // The exported file as an earlier version wrote it: no lock flags.
  std::string text, error;
  ASSERT_TRUE(zeph::standin::ReadTextFile(xpk, &text, &error)) << error;
  std::istringstream lines(text);
  std::string earlier;
  int cameraRows = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("page \"Project_Cameras\" ", 0) == 0) cameraRows = std::stoi(line.substr(line.rfind(' ') + 1));
    else if (cameraRows > 0 && line.rfind("row ", 0) == 0) {
      line = line.substr(0, line.rfind(' ')); // its last cell, the flags
      --cameraRows;
    }
    earlier += line + "\n";
  }
  std::ofstream(xpk, std::ios::binary | std::ios::trunc) << earlier;
  hZEPH_Interface q = DI(ZEPH_DI_PROJECT_CMD);
  ASSERT_EQ(Run(q, 22, [&](hZEPH_Interface i) {
              SetString(i, 26, wideXpk.c_str());
              sZEPH_Value v = sZEPH_Value::Flag(true);
              gZEPH_DataInterface_SetData(i, 23, &v);
            }), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_SelectPage(q, L"Project_Cameras"), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_MoveTo(q, 0), ZEPH_OK);
  EXPECT_EQ(GetInt(q, ZEPH_COL_PROJECT_CAMERA_LOCKS), ZEPH_UNDEFINED_INT);
  const std::wstring none = protocolOfARun(q);
  EXPECT_NE(none.find(held), std::wstring::npos) << zeph::standin::WideToUtf8(none);
}

TEST_F(ProjectTest, PointsAreDeletedActivatedAndImagePointsAdded) {
  hZEPH_Interface p = ProjectWithImages(L"Pts");
  Recorder& rec = NewRecorder();
  hZEPH_Interface m = MeasureDI(Path(p), &rec);
  ASSERT_EQ(Run(p, 2, nullptr), ZEPH_OK);
  ASSERT_TRUE(rec.WaitFor(ZEPH_SUB_MEASURE_FINISHED));
  const int two[] = {2, 3};
  ASSERT_EQ(Run(p, 31, [&](hZEPH_Interface i) {
              sZEPH_Value v = sZEPH_Value::IntList(two, 2);
              gZEPH_DataInterface_SetData(i, 30, &v);
              sZEPH_Value f = sZEPH_Value::Flag(false);
              gZEPH_DataInterface_SetData(i, 31, &f);
            }), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_SelectPage(m, L"Project_Measured3dPnts"), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_SetFilter(m, L"0=2", ZEPH_FILTER_EXACT), ZEPH_OK);
  sZEPH_Value v;
  ASSERT_EQ(gZEPH_DataInterface_GetData(m, 2, &v), ZEPH_OK);
  EXPECT_EQ(v.llValue & 1, 0);
  const int one[] = {1};
  ASSERT_EQ(Run(p, 30, [&](hZEPH_Interface i) {
              sZEPH_Value l = sZEPH_Value::IntList(one, 1);
              gZEPH_DataInterface_SetData(i, 30, &l);
            }), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_SetFilter(m, L"", 0), ZEPH_OK);
  EXPECT_EQ(Rows(m), 4u);
  // Each change is in the project file when its command returns; one whose
  // file cannot be written is refused and changes nothing.
  const std::string file = m_projects + "/Pts/Pts.xpk";
  auto fileText = [&] {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  const std::string deleted = fileText();
  const int three[] = {3};
  setenv("ZEPH_MAX_FILE_BYTES", "100", 1); // no project file fits
  EXPECT_EQ(Run(p, 30, [&](hZEPH_Interface i) {
              sZEPH_Value l = sZEPH_Value::IntList(three, 1);
              gZEPH_DataInterface_SetData(i, 30, &l);
            }), ZEPH_E_FAILED);
  unsetenv("ZEPH_MAX_FILE_BYTES");
  EXPECT_NE(ResultText(p).find("nothing changed"), std::string::npos) << ResultText(p);
  ASSERT_EQ(gZEPH_DataInterface_SelectPage(m, L"Project_Measured3dPnts"), ZEPH_OK);
  EXPECT_EQ(Rows(m), 4u);
  EXPECT_EQ(fileText(), deleted);
  ASSERT_EQ(Run(p, 30, [&](hZEPH_Interface i) {
              sZEPH_Value l = sZEPH_Value::IntList(three, 1);
              gZEPH_DataInterface_SetData(i, 30, &l);
            }), ZEPH_OK);
  EXPECT_NE(fileText(), deleted);
  ASSERT_EQ(gZEPH_DataInterface_SelectPage(m, L"Project_Measured3dPnts"), ZEPH_OK);
  EXPECT_EQ(Rows(m), 3u);
  const int nums[] = {500};
  const double xy[] = {12.5, 13.5};
  ASSERT_EQ(Run(p, 29, [&](hZEPH_Interface i) {
              SetInt(i, 28, 1);
              sZEPH_Value l = sZEPH_Value::IntList(nums, 1);
              gZEPH_DataInterface_SetData(i, 30, &l);
              sZEPH_Value d = sZEPH_Value::DoubleList(xy, 2);
              gZEPH_DataInterface_SetData(i, 34, &d);
            }), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_SelectPage(m, L"Project_Images"), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_MoveTo(m, 1), ZEPH_OK);
  EXPECT_EQ(GetInt(m, 5), 2);
  // A point off the image is refused with its pixel written with a dot also
  // in a host that runs with a decimal comma ("(-3,5, 2,25)" is no pair).
  const int off[] = {501};
  const double offXY[] = {-3.5, 2.25};
  int refused = ZEPH_OK;
  {
    const TestSupport::CommaNumericLocale comma;
    ASSERT_TRUE(comma.active()) << comma.why();
    refused = Run(p, 29, [&](hZEPH_Interface i) {
      SetInt(i, 28, 1);
      sZEPH_Value l = sZEPH_Value::IntList(off, 1);
      gZEPH_DataInterface_SetData(i, 30, &l);
      sZEPH_Value d = sZEPH_Value::DoubleList(offXY, 2);
      gZEPH_DataInterface_SetData(i, 34, &d);
    });
  }
  EXPECT_EQ(refused, ZEPH_E_ARGUMENT);
  EXPECT_NE(ResultText(p).find("point 501 at pixel (-3.5, 2.25) lies outside the image"), std::string::npos)
      << ResultText(p);
}

TEST_F(ProjectTest, CameraCheckLoadsImagesWritesSettingsAndReportsTheCamera) {
  Recorder& rec = NewRecorder();
  hZEPH_Interface c = DI(m_camera.c_str());
  ASSERT_EQ(gZEPH_Interface_SetEventCB(c, &Recorder::CB, &rec), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_SelectPage(c, L"Camera_K5Check"), ZEPH_OK);

  ASSERT_EQ(gZEPH_Simulate_CameraEvent(c, 1, 0), ZEPH_OK);
  ASSERT_TRUE(rec.WaitFor(ZEPH_SUB_CAMERA_CONNECTED));
  EXPECT_EQ(GetInt(c, 4), 1);

  // An image from a file: it arrives with sub-code 5 in column 5.
  std::wstring file = Image("check.png", 32, 16);
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(c, ZEPH_CMD_EDIT), ZEPH_OK);
  ASSERT_EQ(SetString(c, 0, file.c_str()), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(c, ZEPH_CMD_COMMIT), ZEPH_OK);
  ASSERT_TRUE(rec.WaitFor(ZEPH_SUB_IMAGE_ARRIVED_5));
  ASSERT_EQ(gZEPH_DataInterface_Begin(c), ZEPH_OK);
  EXPECT_EQ(Rows(c), 1u);
  sZEPH_Value v;
  ASSERT_EQ(gZEPH_DataInterface_GetData(c, 5, &v), ZEPH_OK);
  int32_t head[4];
  std::memcpy(head, static_cast<const char*>(v.pBlob) + 8, 16);
  EXPECT_EQ(head[1], 32);
  EXPECT_EQ(head[2], 16);

  // Exposure values written to the camera stay in row 0.
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(c, ZEPH_CMD_EDIT), ZEPH_OK);
  EXPECT_EQ(SetInt(c, 1, 36), ZEPH_OK);
  EXPECT_EQ(SetInt(c, 2, 52), ZEPH_OK);
  EXPECT_EQ(SetInt(c, 3, 8), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(c, ZEPH_CMD_COMMIT), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_Begin(c), ZEPH_OK);
  EXPECT_EQ(GetInt(c, 1), 36);
  EXPECT_EQ(GetInt(c, 2), 52);
  EXPECT_EQ(GetInt(c, 3), 8);

  // A missing file is refused; the trigger delivers an image.
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(c, ZEPH_CMD_EDIT), ZEPH_OK);
  ASSERT_EQ(SetString(c, 0, L"/no/such.png"), ZEPH_OK);
  EXPECT_NE(gZEPH_DataInterface_ExecCommand(c, ZEPH_CMD_COMMIT), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_SelectPage(c, L"Camera_SDCheck"), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(c, ZEPH_CMD_EDIT), ZEPH_OK);
  sZEPH_Value t = sZEPH_Value::Flag(true);
  ASSERT_EQ(gZEPH_DataInterface_SetData(c, 9, &t), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(c, ZEPH_CMD_COMMIT), ZEPH_OK);
  ASSERT_TRUE(rec.WaitFor(ZEPH_SUB_IMAGE_ARRIVED_0));

  ASSERT_EQ(gZEPH_Simulate_CameraEvent(c, 3, 4), ZEPH_OK);
  ASSERT_EQ(gZEPH_Simulate_CameraEvent(c, 2, 0), ZEPH_OK);
  ASSERT_TRUE(rec.WaitFor(ZEPH_SUB_CAMERA_SEARCH));
  ASSERT_TRUE(rec.WaitForCount(ZEPH_SUB_CAMERA_EVENT, 3));
  std::vector<long long> cameraEvents;
  {
    std::lock_guard<std::mutex> g(rec.mutex);
    for (size_t k = 0; k < rec.subs.size(); ++k)
      if (rec.subs[k] == ZEPH_SUB_CAMERA_EVENT) cameraEvents.push_back(rec.values[k]);
  }
  EXPECT_EQ(cameraEvents, (std::vector<long long>{1, 3, 2}));
  EXPECT_EQ(gZEPH_Simulate_CameraEvent(c, 9, 0), ZEPH_E_ARGUMENT);
  // The camera item itself is unchanged by the check and survives a restart.
  ASSERT_EQ(gZEPH_DataInterface_SelectPage(c, ZEPH_PAGE_CAMERA_DEFAULT), ZEPH_OK);
  EXPECT_EQ(GetInt(c, 5), 64);
}

// Image_Default reads one column past its own, uncounted: why the pixels
// read empty, naming the file; empty while they read. The page keeps its
// columns, and that column takes nothing.
TEST_F(ProjectTest, APixelReadThatFailsHasItsReasonPastTheImagePagesColumns) {
  hZEPH_Interface p = ProjectWithImages(L"Reasons");
  (void)p;
  hZEPH_Interface im = Page(L"/projects/Reasons/img/2.obj", L"Image_Default");
  unsigned columns = 0;
  ASSERT_EQ(gZEPH_DataInterface_GetDataCnt(im, &columns), ZEPH_OK);
  EXPECT_EQ(columns, static_cast<unsigned>(ZEPH_COL_IMAGE_PIXELS_FAILURE));
  sZEPH_Value v;
  ASSERT_EQ(gZEPH_DataInterface_GetData(im, ZEPH_COL_IMAGE_PIXELS_FAILURE, &v), ZEPH_OK);
  EXPECT_EQ(std::wstring(v.pwszValue), L"");
  EXPECT_EQ(gZEPH_DataInterface_GetData(im, ZEPH_COL_IMAGE_PIXELS_FAILURE + 1, &v), ZEPH_E_COLUMN);
  // Elsewhere the column is none.
  hZEPH_Interface observations = Page(L"/projects/Reasons/img/2.obj", L"Image_Observations");
  unsigned rows = 0;
  ASSERT_EQ(gZEPH_DataInterface_GetRowCnt(observations, &rows), ZEPH_OK);
  ASSERT_GT(rows, 0u);
  ASSERT_EQ(gZEPH_DataInterface_MoveTo(observations, 0), ZEPH_OK);
  EXPECT_EQ(gZEPH_DataInterface_GetData(observations, ZEPH_COL_IMAGE_PIXELS_FAILURE, &v), ZEPH_E_COLUMN);

  // The project's copy and the photograph both gone: no pixels, and why.
  for (const auto& e : std::filesystem::directory_iterator(m_projects + "/Reasons/img"))
    if (e.path().stem() == "2") std::filesystem::remove(e.path());
  std::filesystem::remove(m_dir + "/b.png");
  ASSERT_EQ(gZEPH_DataInterface_GetData(im, 1, &v), ZEPH_OK);
  EXPECT_EQ(v.uCount, 0u);
  ASSERT_EQ(gZEPH_DataInterface_GetData(im, ZEPH_COL_IMAGE_PIXELS_FAILURE, &v), ZEPH_OK);
  const std::string why = zeph::standin::WideToUtf8(v.pwszValue);
  EXPECT_NE(why.find(m_dir + "/b.png"), std::string::npos) << why;
  sZEPH_Value text = sZEPH_Value::String(L"x");
  ASSERT_EQ(gZEPH_DataInterface_ExecCommand(im, ZEPH_CMD_EDIT), ZEPH_OK);
  EXPECT_NE(gZEPH_DataInterface_SetData(im, ZEPH_COL_IMAGE_PIXELS_FAILURE, &text), ZEPH_OK);
  gZEPH_DataInterface_ExecCommand(im, ZEPH_CMD_ROLLBACK);
}

// 16-bit grey of fewer significant bits, as 10- and 12-bit sensors write
// it low-aligned, reads at its real depth: the depth the file states when
// its samples keep to it, else 12 bits when no sample reaches 4096; a file
// that states 16 bits, or a sample of 4096, keeps the image as it lies.
// The note says which depth was taken; 8-bit reads take the same levels.
struct sDepthCase {
  const char* name;
  const char* kind;  // "tiff", "tiff-white" (white is zero), "tiff-grey-alpha", "tiff-rgb", "tiff-rgba",
                     // "tiff-planar", "tiff-planar-tiles", "png", "png-rgb", "png-rgba"
  int scale;         // each test grey value times this
  int maxTag;        // TIFF MaxSampleValue, PNG sBIT bits; 0 none
  double sMaxTag;    // TIFF SMaxSampleValue; 0 none
  bool with4096;     // one sample of 4096
  int bits;          // the depth expected to be taken (16: as it lies)
  const char* note;  // expected in the note (empty: no note)
};

uint16_t DepthTestSample(const sDepthCase& c, int x, int y) {
  if (c.with4096 && x == 0 && y == 0) return 4096;
  return static_cast<uint16_t>(TiffTestGrey(x, y) * c.scale);
}

// Colour sample k (red, green, blue) of a pixel: the grey pattern shifted
// by channel, so the three differ.
uint16_t DepthTestColour(const sDepthCase& c, int x, int y, int k) {
  return DepthTestSample(c, (x + 7 * k) % 64, y);
}

bool DepthTestKindIs(const sDepthCase& c, const char* prefix) { return std::string(c.kind).rfind(prefix, 0) == 0; }

// 16-bit RGB of the given samples, no depth tags unless the case has them:
// beside an opaque 16-bit unassociated alpha as image editors write it
// ("tiff-rgba"), or in three planes ("tiff-planar"), of 16 x 16 tiles
// ("tiff-planar-tiles").
void WriteDepthTestRgb(const std::string& file, const sDepthCase& c,
                       const std::function<uint16_t(int, int, int)>& sample) {
  const bool alpha = std::string(c.kind) == "tiff-rgba", tiles = std::string(c.kind) == "tiff-planar-tiles";
  const bool planes = tiles || std::string(c.kind) == "tiff-planar";
  const int samples = alpha ? 4 : 3;
  TIFF* t = TIFFOpen(file.c_str(), "w");
  ASSERT_NE(t, nullptr);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 64);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 48);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, planes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  if (alpha) {
    const uint16_t kind = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &kind);
  }
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  if (c.maxTag > 0) TIFFSetField(t, TIFFTAG_MAXSAMPLEVALUE, c.maxTag);
  if (c.sMaxTag > 0) TIFFSetField(t, TIFFTAG_SMAXSAMPLEVALUE, c.sMaxTag);
  if (tiles) {
    TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
    TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
    std::vector<uint16_t> tile(16 * 16);
    for (int plane = 0; plane < 3; ++plane)
      for (int y0 = 0; y0 < 48; y0 += 16)
        for (int x0 = 0; x0 < 64; x0 += 16) {
          for (int r = 0; r < 16; ++r)
            for (int x = 0; x < 16; ++x) tile[r * 16 + x] = sample(x0 + x, y0 + r, plane);
          EXPECT_GE(TIFFWriteTile(t, tile.data(), x0, y0, 0, static_cast<uint16_t>(plane)), 0);
        }
    TIFFClose(t);
    return;
  }
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
  std::vector<uint16_t> row(64 * samples);
  for (int plane = 0; plane < (planes ? 3 : 1); ++plane)
    for (int y = 0; y < 48; ++y) {
      for (int x = 0; x < 64; ++x)
        if (planes) row[x] = sample(x, y, plane);
        else
          for (int k = 0; k < samples; ++k) row[x * samples + k] = k < 3 ? sample(x, y, k) : uint16_t(65535);
      EXPECT_GE(TIFFWriteScanline(t, row.data(), y, static_cast<uint16_t>(plane)), 0);
    }
  TIFFClose(t);
}

// 16-bit colour PNG of the given samples, with an opaque alpha for "png-rgba".
QByteArray DepthTestColourPng(const sDepthCase& c, const std::function<uint16_t(int, int, int)>& sample) {
  const bool alpha = std::string(c.kind) == "png-rgba";
  QImage img(64, 48, alpha ? QImage::Format_RGBA64 : QImage::Format_RGBX64);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      auto* px = reinterpret_cast<quint16*>(img.scanLine(y)) + 4 * x;
      for (int k = 0; k < 3; ++k) px[k] = sample(x, y, k);
      px[3] = 65535;
    }
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(img.save(&buffer, "PNG"));
  return png;
}

// An sBIT chunk of `bits` for each of `channels` inserted after the IHDR
// chunk (8 + 25 bytes).
void AddPngSignificantBits(QByteArray* png, int bits, int channels) {
  QByteArray chunk("\0\0\0", 3);
  chunk.append(char(channels));
  chunk.append("sBIT");
  for (int k = 0; k < channels; ++k) chunk.append(char(bits));
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(chunk.constData() + 4), 4 + channels);
  for (int k = 3; k >= 0; --k) chunk.append(char((crc >> (8 * k)) & 0xFF));
  png->insert(33, chunk);
}

std::string DepthTestFile(const std::string& dir, const sDepthCase& c) {
  constexpr int w = 64, h = 48;
  const std::string file = dir + "/" + c.name + (DepthTestKindIs(c, "png") ? ".png" : ".tif");
  if (DepthTestKindIs(c, "png-")) {
    QByteArray png = DepthTestColourPng(c, [&c](int x, int y, int k) { return DepthTestColour(c, x, y, k); });
    if (c.maxTag > 0) AddPngSignificantBits(&png, c.maxTag, std::string(c.kind) == "png-rgba" ? 4 : 3);
    std::ofstream(file, std::ios::binary) << png.toStdString();
    return file;
  }
  if (std::string(c.kind) == "png") {
    QImage img(w, h, QImage::Format_Grayscale16);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) reinterpret_cast<quint16*>(img.scanLine(y))[x] = DepthTestSample(c, x, y);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(img.save(&buffer, "PNG"));
    if (c.maxTag > 0) AddPngSignificantBits(&png, c.maxTag, 1);
    std::ofstream(file, std::ios::binary) << png.toStdString();
    return file;
  }
  if (DepthTestKindIs(c, "tiff-rgb") || DepthTestKindIs(c, "tiff-planar")) {
    WriteDepthTestRgb(file, c, [&c](int x, int y, int k) { return DepthTestColour(c, x, y, k); });
    return file;
  }
  TIFF* t = TIFFOpen(file.c_str(), "w");
  EXPECT_NE(t, nullptr);
  if (!t) return file;
  const bool white = std::string(c.kind) == "tiff-white";
  const int samples = std::string(c.kind) == "tiff-grey-alpha" ? 2 : 1;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, white ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK);
  if (samples == 2) {
    const uint16_t kind = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &kind);
  }
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
  if (c.maxTag > 0) TIFFSetField(t, TIFFTAG_MAXSAMPLEVALUE, c.maxTag);
  if (c.sMaxTag > 0) TIFFSetField(t, TIFFTAG_SMAXSAMPLEVALUE, c.sMaxTag);
  std::vector<uint16_t> row(w * samples, 65535);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) row[x * samples] = DepthTestSample(c, x, y);
    EXPECT_GE(TIFFWriteScanline(t, row.data(), y, 0), 0);
  }
  TIFFClose(t);
  return file;
}

TEST_F(ProjectTest, SixteenBitGreyOfFewerBitsIsReadAtItsDepth) {
  const sDepthCase cases[] = {
      {"twelve_bits_no_tag", "tiff", 16, 0, 0, false, 12,
       "read as 12-bit data in 16-bit samples (its largest sample is 4080, below 4096)"},
      {"ten_bits_max_tag", "tiff", 4, 1023, 0, false, 10, "(the TIFF's MaxSampleValue is 1023)"},
      {"twelve_bits_smax_tag", "tiff", 16, 0, 4095, false, 12, "(the TIFF's SMaxSampleValue is 4095)"},
      {"tag_below_the_samples", "tiff", 16, 1023, 0, false, 12, "below 4096 (the file states 10 bits"},
      {"sixteen_bits_stated", "tiff", 16, 65535, 0, false, 16, ""},
      {"one_sample_of_4096", "tiff", 16, 0, 0, true, 16, ""},
      {"true_sixteen_bits", "tiff", 257, 0, 0, false, 16, ""},
      {"twelve_bits_white_is_zero", "tiff-white", 16, 0, 0, false, 12, "read as 12-bit data"},
      {"png_twelve_bits", "png", 16, 0, 0, false, 12, "its largest sample is 4080"},
      {"png_ten_bits_sbit", "png", 4, 10, 0, false, 10, "(the PNG's sBIT chunk gives 10 significant bits)"},
      {"rgb_twelve_bits_no_tag", "tiff-rgb", 16, 0, 0, false, 12, "(its largest sample is 4080, below 4096)"},
      {"rgb_ten_bits_max_tag", "tiff-rgb", 4, 1023, 0, false, 10, "(the TIFF's MaxSampleValue is 1023)"},
      {"rgb_sixteen_bits_stated", "tiff-rgb", 16, 65535, 0, false, 16, ""},
      {"rgb_one_sample_of_4096", "tiff-rgb", 16, 0, 0, true, 16, ""},
      {"rgb_true_sixteen_bits", "tiff-rgb", 257, 0, 0, false, 16, ""},
      // Beside an opaque alpha, in planes, and as PNG, as editors and
      // converters write 16-bit colour.
      {"grey_alpha_twelve_bits", "tiff-grey-alpha", 16, 0, 0, false, 12, "(its largest sample is 4080, below 4096)"},
      {"grey_alpha_true_sixteen_bits", "tiff-grey-alpha", 257, 0, 0, false, 16, ""},
      {"rgba_twelve_bits_no_tag", "tiff-rgba", 16, 0, 0, false, 12, "(its largest sample is 4080, below 4096)"},
      {"rgba_ten_bits_max_tag", "tiff-rgba", 4, 1023, 0, false, 10, "(the TIFF's MaxSampleValue is 1023)"},
      {"rgba_true_sixteen_bits", "tiff-rgba", 257, 0, 0, false, 16, ""},
      {"planar_twelve_bits_no_tag", "tiff-planar", 16, 0, 0, false, 12, "(its largest sample is 4080, below 4096)"},
      {"planar_true_sixteen_bits", "tiff-planar", 257, 0, 0, false, 16, ""},
      {"planar_tiles_twelve_bits", "tiff-planar-tiles", 16, 0, 0, false, 12, "(its largest sample is 4080, below 4096)"},
      {"png_rgb_twelve_bits", "png-rgb", 16, 0, 0, false, 12, "(its largest sample is 4080, below 4096)"},
      {"png_rgb_ten_bits_sbit", "png-rgb", 4, 10, 0, false, 10, "(the PNG's sBIT chunk gives 10 significant bits)"},
      {"png_rgb_one_sample_of_4096", "png-rgb", 16, 0, 0, true, 16, ""},
      {"png_rgba_twelve_bits", "png-rgba", 16, 0, 0, false, 12, "(its largest sample is 4080, below 4096)"},
      {"png_rgba_true_sixteen_bits", "png-rgba", 257, 0, 0, false, 16, ""},
  };
  for (const sDepthCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = DepthTestFile(m_dir, c);
    std::string bytes, why, note = "left over";
    ASSERT_TRUE(standin::ReadTextFile(file, &bytes, &why));
    QImage grey;
    ASSERT_TRUE(zeph::kernel::project::DecodeImageBytes(bytes, file, &grey, &why, true, QSize(), nullptr, &note))
        << why;
    const unsigned top = (1u << c.bits) - 1;
    const auto stretched = [&c, top](int x, int y, int k) {
      return static_cast<uint16_t>((DepthTestColour(c, x, y, k) * 65535u + top / 2) / top);
    };
    if (DepthTestKindIs(c, "png-")) {
      // Colour reads as 8-bit grey: Qt's own reading of the file as it lies,
      // or of its samples stretched to the full 16 bits.
      const QImage want =
          (c.bits < 16 ? QImage::fromData(DepthTestColourPng(c, stretched), "PNG") : QImage(QString::fromStdString(file)))
              .convertToFormat(QImage::Format_Grayscale8);
      ASSERT_FALSE(want.isNull());
      ASSERT_EQ(grey.format(), QImage::Format_Grayscale8);
      EXPECT_EQ(grey, want);
      if (*c.note) EXPECT_NE(note.find(c.note), std::string::npos) << note;
      else EXPECT_EQ(note, "");
      continue;
    }
    if (DepthTestKindIs(c, "tiff-rgb") || DepthTestKindIs(c, "tiff-planar")) {
      // Colour reads as 8-bit grey: libtiff's own reading of the file as it
      // lies, or of its samples stretched to the full 16 bits, so 12-bit
      // colour is as bright as the scene was.
      std::string full = file;
      if (c.bits < 16) {
        full = m_dir + "/" + c.name + "_full.tif";
        sDepthCase layout{};
        layout.kind = c.kind;
        WriteDepthTestRgb(full, layout, stretched);
      }
      TIFF* t = TIFFOpen(full.c_str(), "r");
      ASSERT_NE(t, nullptr);
      std::vector<uint32_t> raster(64 * 48);
      EXPECT_EQ(TIFFReadRGBAImageOriented(t, 64, 48, raster.data(), ORIENTATION_TOPLEFT, 0), 1);
      TIFFClose(t);
      const QImage want = QImage(reinterpret_cast<const uchar*>(raster.data()), 64, 48, QImage::Format_RGBA8888)
                              .convertToFormat(QImage::Format_Grayscale8);
      ASSERT_EQ(grey.format(), QImage::Format_Grayscale8);
      EXPECT_EQ(grey, want);
      if (*c.note) EXPECT_NE(note.find(c.note), std::string::npos) << note;
      else EXPECT_EQ(note, "");
      continue;
    }
    ASSERT_EQ(grey.format(), QImage::Format_Grayscale16);
    int wrong = 0;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) {
        const unsigned stored = DepthTestSample(c, x, y);
        unsigned want = c.bits == 16 ? stored : (stored * 65535u + top / 2) / top;
        if (std::string(c.kind) == "tiff-white") want = 65535 - want;
        wrong += reinterpret_cast<const quint16*>(grey.constScanLine(y))[x] != want;
      }
    EXPECT_EQ(wrong, 0);
    if (*c.note) EXPECT_NE(note.find(c.note), std::string::npos) << note;
    else EXPECT_EQ(note, "");
    // Read as 8-bit grey the image takes the same levels.
    QImage eight;
    ASSERT_TRUE(zeph::kernel::project::DecodeImageBytes(bytes, file, &eight, &why, false));
    ASSERT_EQ(eight.format(), QImage::Format_Grayscale8);
    EXPECT_EQ(eight, grey.convertToFormat(QImage::Format_Grayscale8));
  }
}

} // namespace
// Each path of an add-images row has its state beside the reason, in the
// order given: added, refused, a resolution that does not fit the camera
// (both sizes named), a photograph the project holds already (the same path
// again). Rows of other commands carry none.
TEST_F(ProjectTest, AnAddImagesRowGivesEachPathItsState) {
  hZEPH_Interface p = DI(ZEPH_DI_PROJECT_CMD);
  ASSERT_EQ(Create(p, L"States"), ZEPH_OK);
  const std::wstring good = Image("good.png", 64, 48), small = Image("small.png", 32, 24);
  std::wstring none;
  ASSERT_TRUE(zeph::standin::Utf8ToWide(m_dir + "/none.png", &none));
  auto states = [&] {
    EXPECT_EQ(gZEPH_DataInterface_SelectPage(p, L"Project_Command"), ZEPH_OK);
    EXPECT_EQ(gZEPH_DataInterface_MoveTo(p, Rows(p) - 1), ZEPH_OK);
    sZEPH_Value v;
    EXPECT_EQ(gZEPH_DataInterface_GetData(p, ZEPH_COL_PCMD_OUTCOMES, &v), ZEPH_OK);
    return v.iType == ZEPH_TYPE_INT_LIST ? std::vector<int>(v.piValues, v.piValues + v.uCount) : std::vector<int>();
  };
  EXPECT_EQ(AddImages(p, {good, small, none, good}), ZEPH_E_FAILED);
  EXPECT_EQ(states(), (std::vector<int>{ZEPH_ADD_ADDED, ZEPH_ADD_MISFIT, ZEPH_ADD_REFUSED, ZEPH_ADD_HELD_ALREADY}));
  const std::string why = ResultText(p);
  EXPECT_NE(why.find("small.png: resolution does not fit the camera (32 x 24 pixels, the camera 64 x 48)"),
            std::string::npos)
      << why;
  EXPECT_NE(why.find("good.png: the photograph is image 1 of the project already"), std::string::npos) << why;
  EXPECT_EQ(AddImages(p, {Image("other.png", 64, 48)}), ZEPH_OK);
  EXPECT_EQ(states(), std::vector<int>{ZEPH_ADD_ADDED});
  EXPECT_EQ(Run(p, ZEPH_PROJECT_EXPORT_XPK, [&](hZEPH_Interface i) {
              std::wstring file;
              ASSERT_TRUE(zeph::standin::Utf8ToWide(m_dir + "/states.xpk", &file));
              SetString(i, 26, file.c_str());
            }),
            ZEPH_OK);
  EXPECT_TRUE(states().empty());
}

// A copy of an image's file under another name is the same photograph: its
// rays would count twice. Refused naming both, whether the image came in
// the same row (not copied into the project yet) or before (its size and
// CRC-32 recorded); a file of another photograph is added.
TEST_F(ProjectTest, ACopyOfAnImagesFileUnderAnotherNameIsRefused) {
  hZEPH_Interface p = DI(ZEPH_DI_PROJECT_CMD);
  ASSERT_EQ(Create(p, L"Copies"), ZEPH_OK);
  const std::wstring good = Image("good.png", 64, 48);
  auto copyOfGood = [&](const std::string& name) {
    const std::string file = m_dir + "/" + name;
    EXPECT_TRUE(QFile::copy(QString::fromStdString(m_dir + "/good.png"), QString::fromStdString(file)));
    return std::wstring(file.begin(), file.end());
  };
  const std::string named = "the photograph holds the same pixels as image 1 of the project (good.png, added from " +
                            m_dir + "/good.png)";
  EXPECT_EQ(AddImages(p, {good, copyOfGood("same-row.png")}), ZEPH_E_FAILED);
  EXPECT_NE(ResultText(p).find("same-row.png: " + named), std::string::npos) << ResultText(p);
  EXPECT_EQ(AddImages(p, {copyOfGood("later.png")}), ZEPH_E_FAILED);
  EXPECT_NE(ResultText(p).find("later.png: " + named), std::string::npos) << ResultText(p);
  EXPECT_EQ(AddImages(p, {Image("other.png", 64, 48)}), ZEPH_OK);
}


} // namespace zeph_test
