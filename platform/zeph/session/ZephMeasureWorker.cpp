// The measurement worker of the kernel stand-in: one thread per measured
// project, running the measuring steps on a copy and publishing each stage.
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QString>

#include <malloc.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>
#include <string>
#include <tuple>
#include <utility>
#include <vector>
#include <mutex>
#include <condition_variable>
#include <filesystem>

#include "compute/ZephCompute.h"
#include "store/ZephConfig.h"
#include "detect/ZephDetect.h"
#include "exchange/ZephExchange.h"
#include "store/ZephFileIO.h"
#include "session/ZephKernelInternal.h"
#include "compute/ZephMeasureSteps.h"
#include "store/ZephSidecar.h"
#include "session/ZephProjectInternal.h"

namespace zeph {
namespace kernel {
namespace project {

namespace fs = std::filesystem;

// --- measurement worker -------------------------------------------------------------------

// The result pages a measurement writes anew.
constexpr const wchar_t* kWorkerTargetsPage = L"Project_TargetPnts";
constexpr const wchar_t* kWorkerProjectedPage = L"Project_ProjectedPnts";

struct Measurement {
  std::shared_ptr<Store> store;
  std::wstring path;
  std::thread thread;
  std::atomic<bool> abort{false};
  // Set with `abort` by a release, and by the worker when it stops the image
  // work: the image threads and their searches end at their next look, and
  // nothing waits on the worker to pass it on.
  std::atomic<bool> stopImages{false};
  bool done = false;
};

std::vector<std::unique_ptr<Measurement>>& Measurements() {
  static auto* m = new std::vector<std::unique_ptr<Measurement>>;
  return *m;
}

std::chrono::milliseconds UpdateWait() { return std::chrono::milliseconds(UpdateWaitMs()); }

struct MeasureFlags {
  bool measure = true, orient = true, assign = true, bundle = true, adapters = true;
  bool remeasure = false, reorient = false, keepAssign = false, additional = false;
};

// The stages a run may do, with the switch of each in the project's settings.
struct WorkerStage {
  size_t column;
  bool MeasureFlags::*runs;
  const wchar_t* name;
};
constexpr WorkerStage kWorkerStages[] = {
    {0, &MeasureFlags::measure, L"Image measurement"},
    {1, &MeasureFlags::orient, L"Image orientation"},
    {2, &MeasureFlags::assign, L"Uncoded point assignment"},
    {3, &MeasureFlags::bundle, L"Final bundle adjustment"},
    {4, &MeasureFlags::adapters, L"Automatic adapter correction after measurement"},
};

// A switch the settings hold and have off (a column an older file lacks is on).
bool SettingSwitchedOff(const Row& settings, size_t column) {
  return column < settings.size() && settings[column].Holds<bool>() && !settings[column].Get<bool>();
}

// When the start asks for stages and the project's settings switch off every
// one of them, the run would do nothing and end as if it had measured: the
// switches that stop it, by name; empty when some stage runs (or none was
// asked for, as when a host shows the stored results).
std::string EveryAskedStageSwitchedOff(const Object& project, const MeasureFlags& f) {
  const Row* settings = FirstRow(project, L"Project_Settings");
  std::wstring names;
  for (const WorkerStage& stage : kWorkerStages) {
    if (!(f.*stage.runs)) continue;
    if (!settings || !SettingSwitchedOff(*settings, stage.column)) return {};
    names += (names.empty() ? L"" : L", ") + std::wstring(L"\"") + stage.name + L"\"";
  }
  if (names.empty()) return {};
  return "nothing to measure: the project's settings switch off every stage the start asked for (" +
         Narrow(names) + ")";
}

// A project names its reference set and adapters by their catalogue paths
// and reads their points at every run. One the catalogue no longer holds
// (taken out of the template, then deleted) would leave the run without
// it, and the run would fail on too few reference points or skip the
// adapter as if the project had none: the start is refused naming it, when
// the run asks for a stage that needs it. Empty when nothing is missing.
std::string ComponentsGoneFromCatalogue(Store& s, const Object& project, const MeasureFlags& f) {
  std::wstring gone;
  for (const Row& c : Rows(project, L"Project_Components")) {
    const int kind = IntOf(c[2], 0);
    const bool reference = kind == ZEPH_KIND_REFERENCE;
    const bool adapter = kind >= ZEPH_KIND_ADAPTER_MULTI && kind <= ZEPH_KIND_ADAPTER_TWO_ALT;
    if (IntOf(c[3], 0) <= 0) continue; // taken out of the project
    if (!(reference && (f.orient || f.bundle)) && !(adapter && f.adapters)) continue;
    const std::wstring path = CellString(c[0]);
    if (FindNode(s, path)) continue;
    const std::wstring name = CellString(c[1]);
    gone += (gone.empty() ? L"" : L"; ") + std::wstring(reference ? L"the reference set " : L"the adapter ") +
            (name.empty() ? L"" : L"\"" + name + L"\" ") + L"(" + path + L"), which " +
            (reference ? L"the orientation and the adjustment need" : L"the adapter search needs");
  }
  if (gone.empty()) return {};
  // An item made anew is another item: the project cannot take it.
  return "the catalogue no longer holds " + Narrow(gone) +
         ": the project keeps the results it has; measure without those stages";
}

class Worker {
public:
  Worker(Measurement& m, MeasureFlags f) : m_(m), f_(f) {}

  void Run() {
    pthread_setname_np(pthread_self(), "zeph-measure");
    std::unique_lock<std::mutex> lk(K().mutex);
    lk_ = &lk;
    Progress([](Row& r) { r[0] = 1; for (int c = 2; c <= 6; ++c) r[c] = 0.0; });
    Emit(ZEPH_SUB_RUN_START_A);
    Emit(ZEPH_SUB_MEASURE_START);
    bool ok = Load();
    if (ok && f_.additional) WaitForAcquisition();
    if (ok && !Stopped() && f_.measure) MeasureImages();
    ReturnFreedMemory();
    if (ok && !Stopped() && f_.orient) OrientImages();
    if (ok && !Stopped() && f_.assign) Assign();
    else if (ok && !Stopped() && f_.bundle && scene_.points.empty()) AssignCodedTargets();
    ReturnFreedMemory();
    if (ok && !Stopped() && f_.bundle) Bundle();
    if (ok && !Stopped() && f_.adapters) Adapters();
    // Without the adjustment's protocol (none asked for, or a stop before
    // it) the protocol still tells what this run did not do, and which
    // images it left without orientation.
    if (ok && !adjustmentWritten_) NameImagesLeftUnoriented();
    if (ok && !adjustmentWritten_ && !log_.empty()) AppendToProtocol();
    bool stopped = Stopped();
    // A run that failed, or ended with fewer points than the project held,
    // gives the earlier results back: they are what the project and its
    // file keep.
    const std::string kept = ok ? KeepEarlierResults() : std::string();
    // The pages hold everything from here on; the file is written next.
    scene_ = measure::MeasureScene();
    ReturnFreedMemory();
    Progress([&](Row& r) {
      r[0] = stopped ? 3 : 2;
      if (!stopped) r[2] = 100.0;
    });
    // A run with no step to do (a host showing the stored results) changed
    // nothing the project file holds: it is not written again.
    // A save that fails keeps the results loaded (nothing is lost; closing
    // tries again) and makes the run's end say so, with the reason on the
    // command row that started it.
    std::string why;
    // Earlier results kept are the file's already, unless an image left
    // the list: the file must not keep the image its next load would fail
    // on.
    const bool unsaved =
        AnyStep() && (kept.empty() || imagesTakenOut_) && SaveProject(*m_.store, m_.path, &why) != ZEPH_OK;
    // Images whose pixels did not read make the run a failure too: their
    // names and reasons go on the command row beside an unsaved file's.
    if (!unmeasured_.empty()) why = unmeasured_ + (unsaved ? "; " + why : std::string());
    if (!kept.empty()) why = kept + (why.empty() ? std::string() : "; " + why);
    if (unsaved || !unmeasured_.empty() || !kept.empty()) MarkRunFailed(why);
    // The project is free for the next command once the host hears the end.
    m_.done = true;
    Emit(ZEPH_SUB_MEASURE_FINISHED, (stopped ? ZEPH_FINISHED_STOPPED : 0) | (unsaved ? ZEPH_FINISHED_UNSAVED : 0) |
                                        (unmeasured_.empty() ? 0 : ZEPH_FINISHED_UNMEASURED) |
                                        (kept.empty() ? 0 : ZEPH_FINISHED_KEPT));
    K().changed.notify_all();
  }

private:
  // The last measure command row answers that the run failed, and why.
  void MarkRunFailed(const std::string& why) {
    Change([&](Object& p) {
      auto page = p.pages.find(kPageCommand);
      if (page == p.pages.end()) return;
      std::vector<Row>& rows = page->second.Edit();
      for (auto r = rows.rbegin(); r != rows.rend(); ++r) {
        if (r->size() <= cResultText || IntOf((*r)[cCommand], 0) != kCmdMeasure) continue;
        (*r)[cResult] = ZEPH_E_FAILED;
        (*r)[cResultText] = WidenUtf8(why);
        return;
      }
    });
  }
  // The project's settings take part in what the run does: a stage switched
  // off there (columns 0-4) is skipped as the start's flag skips it.
  // "Measure only new images" (7) and "Orientate only new images" (26)
  // switched on keep a further run to the images not measured (oriented)
  // yet, whatever the start asked; switched off, the start's flags decide
  // (ReMeasureAllImages, ReOrientAllImages; new images only without them).
  // A column the project does not hold (an older file) changes nothing.
  void ApplyTemplateSwitches(const Row& settings) {
    auto off = [&](size_t c) { return SettingSwitchedOff(settings, c); };
    for (const WorkerStage& stage : kWorkerStages)
      if (f_.*stage.runs && off(stage.column)) {
        f_.*stage.runs = false;
        log_ += L"\n" + std::wstring(stage.name) + L": switched off in the project's settings, not run";
      }
    auto on = [&](size_t c) { return c < settings.size() && settings[c].Holds<bool>() && settings[c].Get<bool>(); };
    if (on(7)) f_.remeasure = false;
    if (on(26)) f_.reorient = false;
  }
  // The notes of a run without adjustment, after the protocol of the last
  // one, under a line of their own: an image the earlier protocol names is
  // not to read as named twice by one run.
  void AppendToProtocol() {
    // A run that was to adjust and did not was stopped before it.
    const std::wstring heading = f_.bundle     ? L"\n\nA later run, stopped before its adjustment:"
                                 : Stopped() ? L"\n\nA later run, without an adjustment, stopped:"
                                             : L"\n\nA later run, without an adjustment:";
    Change([&](Object& p) {
      Row& r = *FirstRow(p, L"Project_Bundle");
      std::wstring text = CellString(r.empty() ? Cell() : r[0]);
      if (!text.empty()) text += heading;
      r = Row{text + log_};
    });
  }
  // The project's results as the run found them, taken by Load: the
  // project object (its pages share their rows, so this copies nothing) and
  // the image objects, whose targets the image measurement replaces.
  // A project without points has no results to keep: nothing is held.
  void TakeEarlierResults(const Object& p) {
    pointsBefore_ = Rows(p, L"Project_Measured3dPnts").size();
    if (pointsBefore_ == 0) return;
    before_ = p;
    for (const Row& r : Rows(p, L"Project_Images")) {
      if (auto node = ImageNode(*m_.store, m_.path, r))
        imagesBefore_.push_back(node->obj);
    }
  }
  // When the project held measured points and this run failed (no
  // adjustment, images unmeasured), ended with fewer points, or was stopped
  // after it began to measure images, orient or assign and before its
  // adjustment ended, the results of before the run come back: every page
  // but the commands and the progress, and the image objects. Kept, a
  // stopped run's new targets, poses and point numbers would stand beside
  // the earlier points and targets as if they belonged together. The run's protocol follows the earlier one. Returns
  // why (empty when the run's results stand).
  std::string KeepEarlierResults() {
    if (pointsBefore_ == 0) return {};
    const Object* now = Project();
    if (!now) return {};
    const size_t pointsAfter = Rows(*now, L"Project_Measured3dPnts").size();
    const bool stoppedMidway = resultsChanged_ && (!adjustmentWritten_ || bundleFailed_) && Stopped();
    std::string why;
    if (stoppedMidway) why = "stopped";
    else if (bundleFailed_) why = "the adjustment found no result" + (bundleFailure_.empty() ? "" : ": " + bundleFailure_);
    else if (!unmeasured_.empty()) why = "images went unmeasured";
    else if (pointsAfter < pointsBefore_)
      why = "it ended with " + std::to_string(pointsAfter) + " points where the project held " +
            std::to_string(pointsBefore_);
    if (why.empty()) return {};
    why = (stoppedMidway ? std::string("the run was stopped before its end")
                         : "the run failed (" + why + ")") +
          ": the project keeps its results from before the run (" + std::to_string(pointsBefore_) +
          " points, with their orientations and point assignment)";
    auto protocolOf = [](const Object& o) {
      const Row* r = FirstRow(o, L"Project_Bundle");
      return r && !r->empty() ? CellString((*r)[0]) : std::wstring();
    };
    const std::wstring protocol = protocolOf(*now);
    const std::wstring earlier = protocolOf(before_);
    // An image added since the last run whose pixels do not read (a file
    // cut short) leaves the project's list again, as a deleted image does:
    // kept, its broken copy would fail every later run, and the project
    // would not be as before the run. An image measured before stays.
    std::set<int> takenOut;
    for (const auto& [number, name] : unmeasuredImages_)
      for (const Row& r : Rows(before_, L"Project_Images"))
        if (IntOf(r[0]) == number && !(Int64Of(r[1]) & measure::kImageMeasured)) {
          takenOut.insert(number);
          why += "; image " + std::to_string(number) + " (" + name +
                 "), added since the last run, is taken out of the project again: add the photograph anew once it "
                 "reads whole";
        }
    Change([&](Object& p) {
      for (const auto& [name, page] : before_.pages)
        if (name != kPageCommand && name != L"Project_Progress") p.pages[name] = page;
      // The notes of a run stopped before its adjustment follow the earlier
      // protocol already (AppendToProtocol): it is not told twice.
      const bool follows = !earlier.empty() && protocol.compare(0, earlier.size(), earlier) == 0;
      *FirstRow(p, L"Project_Bundle") = Row{follows ? protocol + L"\n" + WidenUtf8(why)
                                                    : earlier + L"\n" + WidenUtf8(why) + L"\n" + protocol};
      if (takenOut.empty()) return;
      imagesTakenOut_ = true;
      std::vector<Row>& images = Rows(p, L"Project_Images");
      images.erase(std::remove_if(images.begin(), images.end(),
                                  [&](const Row& r) { return takenOut.count(IntOf(r[0])) > 0; }),
                   images.end());
      if (Row* progress = FirstRow(p, L"Project_Progress")) (*progress)[7] = static_cast<int>(images.size());
    });
    for (Object& image : imagesBefore_) Publish(*m_.store, std::move(image));
    imagesBefore_.clear();
    return why;
  }
  bool AnyStep() const {
    return f_.additional || f_.measure || f_.orient || f_.assign || f_.bundle || f_.adapters;
  }
  // The project as it is now, to read.
  const Object* Project() {
    node_ = FindNode(*m_.store, m_.path);
    return node_ ? &node_->obj : nullptr;
  }
  // Changes the project: a copy, published. The copy shares the rows of
  // every page with the version before it (ZephPage.h); a page the change
  // writes gets rows of its own, so a reader holding the older version keeps
  // only the pages that changed alive. A version only the store holds (one
  // this worker published that no interface has picked up yet) is taken over
  // instead of copied.
  //
  // `rewritten`: pages the change writes anew. An interface that reads the
  // project (no edit open) follows the newest version at its next call, so
  // until then it needs no more than the page it shows: its version is
  // handed a lean copy without the rewritten pages it does not show, and the
  // old rows of those pages go before their new ones are made.
  template <class F> void Change(F f, std::initializer_list<const wchar_t*> rewritten = {}) {
    if (rewritten.size() > 0) LetReadersDropPages(rewritten);
    std::shared_ptr<Node> n = FindNode(*m_.store, m_.path);
    node_.reset();
    if (!n) return;
    if (n.use_count() == 2) copy_ = std::move(n->obj);
    else copy_ = n->obj;
    n.reset();
    f(copy_);
    Publish(*m_.store, std::move(copy_));
    copy_ = Object();
  }
  void LetReadersDropPages(std::initializer_list<const wchar_t*> pages) {
    for (auto& [id, i] : K().ifaces) {
      if (i->store != m_.store || i->path != m_.path || !i->committed || i->staging || i->editing) continue;
      bool holds = false;
      for (const wchar_t* name : pages) {
        auto it = i->committed->obj.pages.find(name);
        if (it != i->committed->obj.pages.end() && !it->second.empty() && !(i->page && i->page->name == name))
          holds = true;
      }
      if (!holds) continue;
      auto lean = std::make_shared<Node>();
      lean->obj = i->committed->obj;
      for (const wchar_t* name : pages)
        if (!(i->page && i->page->name == name)) lean->obj.pages.erase(name);
      // Its next call moves it on to the newest version, as from any
      // version replaced since it read.
      lean->superseded = true;
      i->committed = std::move(lean);
    }
  }
  template <class F> void Progress(F f) {
    Change([&](Object& p) { f(*FirstRow(p, L"Project_Progress")); });
  }

  bool Stopped() {
    if (m_.abort) return true;
    auto n = FindNode(*m_.store, m_.path);
    if (!n) return true;
    const Row* r = FirstRow(std::as_const(n->obj), L"Project_Progress");
    return r && IntOf((*r)[12], 0) == 3;
  }

  // Sends event 133 to the measure interfaces and waits until one of them
  // says it has read the pages (or the wait runs out).
  void Emit(int sub, long long value = 0) {
    Kernel& k = K();
    bool anyone = false;
    for (auto& [id, i] : k.ifaces)
      if (i->kind == IfaceKind::Measure && i->store == m_.store && i->path == m_.path) {
        i->updateReady = false;
        anyone = anyone || i->callback.cb != nullptr;
      }
    QueueEvent(m_.store, ZEPH_EVENT_MEASURE, sub, m_.path, value, {}, true);
    if (!anyone) return;
    // Also ends when the last listening measure interface goes away.
    k.changed.wait_for(*lk_, UpdateWait(), [&] {
      if (m_.abort) return true;
      bool listening = false;
      for (auto& [id, i] : k.ifaces)
        if (i->kind == IfaceKind::Measure && i->store == m_.store && i->path == m_.path) {
          if (i->updateReady) return true;
          listening = listening || i->callback.cb != nullptr;
        }
      return !listening;
    });
  }

  void WaitForAcquisition() {
    for (int n = 0; n < 600000 / 20 && !m_.abort; ++n) {
      auto node = FindNode(*m_.store, m_.path);
      const Row* r = node ? FirstRow(std::as_const(node->obj), L"Project_Progress") : nullptr;
      int c = r ? IntOf((*r)[12], 0) : 3;
      if (c == 2 || c == 3) return;
      K().changed.wait_for(*lk_, std::chrono::milliseconds(20));
    }
  }

  bool Load() {
    const Object* p = Project();
    if (!p) return false;
    scene_ = measure::MeasureScene();
    for (const Row& c : Rows(*p, L"Project_Cameras")) {
      measure::Camera cam;
      cam.name = CellString(c[3]);
      cam.resolutionX = IntOf(c[15], 0);
      cam.resolutionY = IntOf(c[16], 0);
      cam.sensorWidth = DoubleOf(c[17]);
      cam.sensorHeight = DoubleOf(c[18]);
      cam.ck = DoubleOf(c[5]);
      double* v[9] = {&cam.xh, &cam.yh, &cam.a1, &cam.a2, &cam.a3, &cam.b1, &cam.b2, &cam.c1, &cam.c2};
      for (int k = 0; k < 9; ++k) {
        double d = DoubleOf(c[6 + k]);
        *v[k] = d == ZEPH_UNDEFINED_DOUBLE ? 0.0 : d;
      }
      // The lock flags the project took with its camera; a project file of
      // an earlier version kept none, and its runs take the catalogue's.
      const bool kept = c.size() > ZEPH_COL_PROJECT_CAMERA_LOCKS && c[ZEPH_COL_PROJECT_CAMERA_LOCKS].Holds<int>();
      auto item = kept ? nullptr : FindNode(*m_.store, CellString(c[1]));
      if (kept) {
        const int lockBits = c[ZEPH_COL_PROJECT_CAMERA_LOCKS].Get<int>();
        for (int k = 0; k < ZEPH_PROJECT_CAMERA_PARAMETERS; ++k) cam.calibrate[k] = (lockBits & (1 << k)) == 0;
      } else if (const Row* cd = item ? FirstRow(std::as_const(item->obj), L"Camera_Default") : nullptr) {
        const int locks[10] = {9, 12, 14, 16, 18, 20, 22, 24, 26, 28};
        for (int k = 0; k < 10; ++k) cam.calibrate[k] = !FlagOf((*cd)[locks[k]]);
      } else {
        // Nothing says which to adjust: all are held, and the protocol says so.
        log_ += L"\nCamera " + std::to_wstring(scene_.cameras.size() + 1) + L" (" + cam.name +
                L"): the project keeps no lock flags and the catalogue no longer holds the camera; every parameter "
                L"is held fixed";
      }
      scene_.cameras.push_back(cam);
    }
    for (const Row& c : Rows(*p, L"Project_Components")) {
      auto item = FindNode(*m_.store, CellString(c[0]));
      if (!item) continue;
      int kind = IntOf(c[2], 0);
      if (kind == ZEPH_KIND_REFERENCE) {
        if (const Row* rd = FirstRow(std::as_const(item->obj), L"Reference_Default")) scene_.referenceMode = IntOf((*rd)[5], 0);
        for (const Row& r : Rows(std::as_const(item->obj), L"Reference_Points")) {
          measure::ReferencePoint rp;
          rp.number = IntOf(r[0], 0);
          rp.x = DoubleOf(r[1]); rp.y = DoubleOf(r[2]); rp.z = DoubleOf(r[3]);
          rp.sx = DoubleOf(r[4]); rp.sy = DoubleOf(r[5]); rp.sz = DoubleOf(r[6]);
          scene_.reference.push_back(rp);
        }
      } else if (kind >= ZEPH_KIND_ADAPTER_MULTI && kind <= ZEPH_KIND_ADAPTER_TWO_ALT) {
        measure::Adapter a;
        a.kind = kind;
        if (const Row* ad = FirstRow(std::as_const(item->obj), L"Adapter_Default")) a.name = CellString((*ad)[0]);
        for (const Row& r : Rows(std::as_const(item->obj), L"Adapter_SourcePnts")) {
          measure::ReferencePoint rp;
          rp.number = IntOf(r[0], 0);
          rp.x = DoubleOf(r[1]); rp.y = DoubleOf(r[2]); rp.z = DoubleOf(r[3]);
          a.sourcePoints.push_back(rp);
        }
        scene_.adapters.push_back(a);
      }
    }
    for (const Row& r : Rows(*p, L"Project_Scales")) {
      measure::ScaleBar b;
      b.name = CellString(r[0]);
      b.point1 = IntOf(r[3], 0);
      b.point2 = IntOf(r[4], 0);
      b.distance = DoubleOf(r[7]);
      scene_.scales.push_back(b);
    }
    if (const Row* st = FirstRow(*p, L"Project_Settings")) {
      for (const Cell& c : *st)
        scene_.settings.raw.push_back(c.Holds<int>() ? c.Get<int>() : c.Holds<double>() ? c.Get<double>()
                                      : c.Holds<bool>() ? (c.Get<bool>() ? 1.0 : 0.0) : measure::kUndef);
      scene_.settings.firstUncodedNumber = IntOf((*st)[28], 10000);
      if (DoubleOf((*st)[29]) != ZEPH_UNDEFINED_DOUBLE) scene_.settings.assignAccuracy = DoubleOf((*st)[29]);
      scene_.settings.bundleMinRays = IntOf((*st)[31], 3);
      scene_.settings.sigma0Border = DoubleOf((*st)[32]);
      ApplyTemplateSwitches(*st);
    }
    for (const Row& r : Rows(*p, L"Project_Images")) {
      measure::Image img;
      img.number = IntOf(r[0], 0);
      img.name = CellString(r[3]);
      img.camera = IntOf(r[2], 0);
      img.width = IntOf(r[22], 0);
      img.height = IntOf(r[23], 0);
      long long st = Int64Of(r[1]);
      img.measured = (st & measure::kImageMeasured) != 0;
      img.oriented = (st & measure::kImageOriented) != 0;
      // An oriented image keeps its pose: a run that orients no image again
      // (nothing new, without the assignment that would) adjusts from it.
      if (img.oriented) {
        double* pose[6] = {&img.pose.x, &img.pose.y, &img.pose.z, &img.pose.omega, &img.pose.phi, &img.pose.kappa};
        for (int c = 0; c < 6; ++c) *pose[c] = DoubleOf(r[6 + c]);
        img.sigma = DoubleOf(r[18]);
      }
      auto node = ImageNode(*m_.store, m_.path, r);
      // The observations only for a run that has steps to do.
      if (node && AnyStep()) {
        if (const Row* d = FirstRow(std::as_const(node->obj), L"Image_Default")) img.targetsFromFile = d->size() > 7 && FlagOf((*d)[7]);
        const auto& observations = Rows(std::as_const(node->obj), L"Image_Observations");
        img.observations.reserve(observations.size());
        for (const Row& o : observations) {
          measure::Observation ob;
          ob.number = IntOf(o[0], 0);
          ob.x = DoubleOf(o[1]);
          ob.y = DoubleOf(o[2]);
          ob.coded = FlagOf(o[3]);
          if (o.size() > 7) {
            ob.axisX = DoubleOf(o[4]);
            ob.axisY = DoubleOf(o[5]);
            ob.semiA = DoubleOf(o[6]);
            ob.semiB = DoubleOf(o[7]);
          }
          img.observations.push_back(ob);
        }
      }
      scene_.images.push_back(std::move(img));
    }
    if (!f_.assign && AnyStep()) TakeStoredAssignment(*p);
    else if (f_.assign && KeepsAssignment()) RememberStoredNumbers(*p);
    if (AnyStep()) TakeEarlierResults(*p);
    Progress([&](Row& r) { r[7] = static_cast<int>(scene_.images.size()); r[9] = static_cast<int>(scene_.adapters.size()); });
    return true;
  }

  // A run that does not assign (a new adjustment of the points measured
  // before) starts from the last assignment: the targets' point numbers as
  // the targets page holds them, found by image and position, and the
  // measured points as the adjustment's first values.
  void TakeStoredAssignment(const Object& p) {
    std::map<std::wstring, std::map<std::pair<double, double>, int>> stored;
    for (const Row& r : Rows(p, kWorkerTargetsPage))
      if (r.size() > 4 && r[0].Holds<int>())
        stored[CellString(r[2])][{DoubleOf(r[3]), DoubleOf(r[4])}] = r[0].Get<int>();
    for (measure::Image& img : scene_.images) {
      auto image = stored.find(img.name);
      if (image == stored.end()) continue;
      for (measure::Observation& o : img.observations) {
        auto target = image->second.find({o.x, o.y});
        if (target != image->second.end()) o.assigned = target->second;
      }
    }
    scene_.points.clear();
    for (const Row& r : Rows(p, L"Project_Measured3dPnts")) {
      if (r.size() < 6) continue;
      measure::Point3d q;
      q.number = IntOf(r[0], 0);
      q.flags = Int64Of(r[2]);
      q.x = DoubleOf(r[3]); q.y = DoubleOf(r[4]); q.z = DoubleOf(r[5]);
      scene_.points.push_back(q);
    }
  }

  // "Keep previous point assignment" asked for by the start, and "Delete
  // old point assignment" (column 27) not set in the project's settings.
  bool KeepsAssignment() {
    const std::vector<double>& raw = scene_.settings.raw;
    const bool clearOld = raw.size() > 27 && raw[27] != measure::kUndef && raw[27] != 0.0;
    if (f_.keepAssign && clearOld)
      log_ += L"\nUncoded point assignment: the previous assignment is deleted (\"Delete old point assignment\")";
    return f_.keepAssign && !clearOld;
  }

  // The point numbers the uncoded targets hold now, by image and position,
  // for an assignment that keeps them: the targets page is written anew
  // before the assignment runs.
  void RememberStoredNumbers(const Object& p) {
    keepNumbers_ = true;
    storedNumbers_.clear();
    for (const Row& r : Rows(p, kWorkerTargetsPage))
      if (r.size() > 4 && r[0].Holds<int>() && !(Int64Of(r[1]) & measure::kPointCoded))
        storedNumbers_[CellString(r[2])][{DoubleOf(r[3]), DoubleOf(r[4])}] = r[0].Get<int>();
  }

  // The remembered numbers onto the uncoded targets found at the same place
  // of the same image (measured again or not).
  void ApplyStoredNumbers() {
    for (measure::Image& img : scene_.images) {
      auto image = storedNumbers_.find(img.name);
      if (image == storedNumbers_.end()) continue;
      for (measure::Observation& o : img.observations) {
        if (o.coded) continue;
        auto target = image->second.find({o.x, o.y});
        if (target != image->second.end()) o.assigned = target->second;
      }
    }
    storedNumbers_.clear();
  }

  // Gives the memory a step freed back to the system: the steps allocate on
  // several threads, whose freed blocks would otherwise stay with the process.
  static void ReturnFreedMemory() { malloc_trim(0); }

  // Calls a step without the kernel lock, so readers go on meanwhile. Its
  // failure goes into the protocol, or into *kept for the caller to write
  // later (or not at all).
  template <class F> bool Step(F f, std::string* kept = nullptr) {
    std::string why;
    lk_->unlock();
    bool ok = false;
    try {
      ok = f(&why);
    } catch (...) {
      ok = false;
    }
    lk_->lock();
    if (kept) *kept = ok ? std::string() : why;
    else if (!ok && !why.empty()) log_ += L"\n" + WidenUtf8(why);
    return ok;
  }

  // The image's row of Project_Images (state, target counts, pose).
  void WriteImageRow(Object& p, size_t k) {
    const measure::Image& img = scene_.images[k];
    for (Row& r : Rows(p, L"Project_Images")) {
      if (IntOf(r[0]) != img.number) continue;
      long long st = Int64Of(r[1]);
      if (img.measured) st |= measure::kImageMeasured;
      if (img.oriented) st |= measure::kImageOriented | measure::kImageOrientedByReference;
      r[1] = st;
      int coded = 0, uncoded = 0;
      for (auto& o : img.observations) (o.coded ? coded : uncoded)++;
      r[4] = coded;
      r[5] = uncoded;
      double pose[6] = {img.pose.x, img.pose.y, img.pose.z, img.pose.omega, img.pose.phi, img.pose.kappa};
      for (int c = 0; c < 6; ++c) r[6 + c] = pose[c];
      r[18] = img.sigma;
      break;
    }
  }

  // The size of a pixel of the image's camera on its sensor (mm); both stay
  // undefined for a camera without a sensor size or a resolution.
  void SensorPixelPitch(const measure::Image& img, double* x, double* y) const {
    if (img.camera < 0 || static_cast<size_t>(img.camera) >= scene_.cameras.size()) return;
    const measure::Camera& cam = scene_.cameras[img.camera];
    if (cam.sensorWidth == measure::kUndef || cam.sensorHeight == measure::kUndef || cam.resolutionX <= 0 ||
        cam.resolutionY <= 0)
      return;
    *x = cam.sensorWidth / cam.resolutionX;
    *y = cam.sensorHeight / cam.resolutionY;
  }

  // A residual in pixels as a length on the sensor (mm), which the page
  // holds and its readers convert to their unit; undefined without a pitch.
  static double SensorLength(double pixels, double pitch) {
    if (pixels == measure::kUndef || pitch == measure::kUndef || !std::isfinite(pixels)) return measure::kUndef;
    return pixels * pitch;
  }

  // Project_TargetPnts of every image of the scene, in one pass. An uncoded
  // target without a point has no number (its label is the image's own).
  // `last`: no step writes the targets after this, so each image's
  // observations go as soon as its rows are made (the old rows, which a
  // reader may still hold, and the new ones are the most this costs).
  void WriteTargets(Object& p, bool last = false) {
    std::set<std::wstring> names;
    size_t count = 0;
    for (const auto& img : scene_.images) {
      names.insert(img.name);
      count += img.observations.size();
    }
    // Written anew (never a copy of the old rows to change): the rows of
    // images outside the scene are kept.
    Page& page = p.pages[kWorkerTargetsPage];
    std::vector<Row> t;
    for (const Row& r : page.Rows())
      if (!names.count(CellString(r[2]))) t.push_back(r);
    page = std::vector<Row>();
    t.reserve(t.size() + count);
    for (auto& img : scene_.images) {
      const Cell name = img.name; // one string shared by the image's rows
      double pitchX = measure::kUndef, pitchY = measure::kUndef;
      SensorPixelPitch(img, &pitchX, &pitchY);
      for (const auto& o : img.observations) {
        Row r(11);
        if (o.assigned != measure::kUndefInt) r[0] = o.assigned;
        else if (o.coded) r[0] = o.number;
        // Bit 0: the target took part in the adjustment (the views draw it
        // green, a rejected or unassigned one red).
        r[1] = static_cast<int>((o.coded ? measure::kPointCoded : 0) | (o.used ? measure::kPointActive : 0));
        r[2] = name; r[3] = o.x; r[4] = o.y;
        r[5] = o.axisX; r[6] = o.axisY; r[7] = o.semiA; r[8] = o.semiB;
        r[9] = SensorLength(o.residualX, pitchX);
        r[10] = SensorLength(o.residualY, pitchY);
        t.push_back(std::move(r));
      }
      if (last) std::vector<measure::Observation>().swap(img.observations);
    }
    page = std::move(t);
  }

  // The targets found in an image's pixels (8- or 16-bit grey as decoded);
  // what the search has to say about the image goes into *why, and how
  // many candidates it left unexamined at its limit into *unexamined. The
  // search ends early once `stop` is set.
  static std::vector<detect::DetectedTarget> SearchImage(const QImage& grey, const detect::DetectSettings& settings,
                                                         std::string* why, int* unexamined,
                                                         const std::atomic<bool>* stop) {
    detect::DetectImage view;
    view.data = grey.constBits();
    view.width = grey.width();
    view.height = grey.height();
    view.stride = static_cast<size_t>(grey.bytesPerLine());
    view.bytesPerSample = grey.format() == QImage::Format_Grayscale16 ? 2 : 1;
    detect::DetectStats stats;
    std::vector<detect::DetectedTarget> found = detect::ZephDetectTargets(view, settings, &stats, why, stop);
    if (!stats.note.empty()) *why += (why->empty() ? "" : "; ") + stats.note;
    const std::string colour = detect::ZephDetectOtherColourNote(view, settings, found.size(), stop);
    if (!colour.empty()) *why += (why->empty() ? "" : "; ") + colour;
    *unexamined = stats.stopped ? 0 : stats.unexamined;
    return found;
  }

  // The targets found in an image replace those found before; targets added
  // by hand stay. Uncoded targets get labels above every number by hand.
  // The image object keeps them, so a later run that does not measure the
  // image again reads the same targets.
  void TakeFoundTargets(size_t k, const std::vector<detect::DetectedTarget>& targets) {
    measure::Image& img = scene_.images[k];
    std::vector<measure::Observation> kept;
    int label = 0;
    for (const measure::Observation& o : img.observations)
      if (o.semiA == measure::kUndef) {
        kept.push_back(o);
        if (!o.coded) label = std::max(label, o.number);
      }
    for (const detect::DetectedTarget& t : targets) {
      measure::Observation o;
      o.coded = t.coded;
      o.number = t.coded ? t.number : ++label;
      o.x = t.x;
      o.y = t.y;
      o.axisX = t.axisX;
      o.axisY = t.axisY;
      o.semiA = t.a;
      o.semiB = t.b;
      kept.push_back(o);
    }
    img.observations = std::move(kept);
    const std::wstring path = ProjectFolderPath(m_.path) + L"/img/" + std::to_wstring(img.number) + L".obj";
    if (auto node = FindNode(*m_.store, path)) {
      Object image = node->obj;
      std::vector<Row> rows;
      rows.reserve(img.observations.size());
      for (const measure::Observation& o : img.observations)
        rows.push_back(Row{o.number, o.x, o.y, o.coded, o.axisX, o.axisY, o.semiA, o.semiB});
      image.pages[L"Image_Observations"] = std::move(rows);
      Publish(*m_.store, std::move(image));
    }
  }

  // One change of the project per image: its row and the progress. The
  // targets are written once for all images after the orientation.
  // The image work: each image is read for its thumbnail, on a few threads
  // ahead of the loop, which takes the images in order and reports each.
  void MeasureImages() {
    resultsChanged_ = true;
    const size_t n = scene_.images.size();
    // Per image: its file, whether it still needs a thumbnail, whether its
    // pixels are searched for targets (not measured yet, or again, and its
    // targets not from an observation file).
    std::vector<std::string> files(n), unreadable(n), names(n);
    std::vector<QSize> added(n); // the size each had when it was added
    std::vector<char> wantThumb(n, 0), search(n, 0);
    {
      const Object* p = Project();
      for (size_t k = 0; p && k < n; ++k)
        for (const Row& r : Rows(*p, L"Project_Images"))
          if (IntOf(r[0]) == scene_.images[k].number) {
            const bool toMeasure = !scene_.images[k].measured || f_.remeasure;
            wantThumb[k] = toMeasure && !r[19].Holds<std::vector<unsigned char>>();
            search[k] = toMeasure && !scene_.images[k].targetsFromFile;
            // The project's own copy of the file, never the user's path: the
            // photograph there may have changed since it was added.
            if (scene_.images[k].width > 0 && scene_.images[k].height > 0)
              added[k] = QSize(scene_.images[k].width, scene_.images[k].height);
            names[k] = Narrow(scene_.images[k].name);
            if (wantThumb[k] || search[k]) {
              files[k] = ImageFileToRead(*m_.store,
                                         ProjectFolderPath(m_.path) + L"/img/" +
                                             std::to_wstring(scene_.images[k].number) + L".obj",
                                         &unreadable[k]);
            }
            break;
          }
    }
    const detect::DetectSettings detectSettings = detect::ZephDetectSettingsFromRow(scene_.settings.raw);
    std::vector<std::vector<detect::DetectedTarget>> found(n);
    std::vector<std::string> searchErrors(n), fileNotes(n);
    std::vector<int> unexamined(n, 0);
    std::vector<std::vector<unsigned char>> thumbs(n);
    std::vector<char> ready(n, 0);
    std::mutex mutex;
    std::condition_variable done;
    std::atomic<size_t> next{0};
    std::atomic<bool>& quit = m_.stopImages;
    std::vector<std::thread> readers;
    // One decoded image and its search at a time per core this process may
    // run on (at most four): more only hold more pixels while they wait.
    const unsigned threads = std::min(4u, compute::ZephUsableCores());
    for (unsigned t = 0; t < threads; ++t)
      readers.emplace_back([&] {
        for (size_t k; !quit && (k = next++) < n;) {
          std::vector<unsigned char> thumb;
          std::vector<detect::DetectedTarget> targets;
          std::string why, unread, depth, fileNote;
          int left = 0;
          if (!files[k].empty()) {
            QImage grey;
            if (DecodeImage(files[k], &grey, &unread, true, added[k], &quit, &depth, &fileNote)) {
              if (wantThumb[k] && !quit) thumb = ThumbnailOfImage(grey, &quit);
              if (search[k] && !quit) targets = SearchImage(grey, detectSettings, &why, &left, &quit);
              // Which depth its samples were read at, when not as they lie.
              if (search[k] && !depth.empty()) why = depth + (why.empty() ? "" : "; " + why);
            }
          }
          std::lock_guard<std::mutex> g(mutex);
          thumbs[k] = std::move(thumb);
          found[k] = std::move(targets);
          searchErrors[k] = std::move(why);
          // By the photograph's own name: the file read is the project's copy.
          if (!fileNote.empty()) fileNotes[k] = names[k] + ": " + fileNote;
          unexamined[k] = left;
          if (!unread.empty()) unreadable[k] = std::move(unread);
          ready[k] = 1;
          done.notify_all();
        }
        // A stop wakes the worker's wait (below) as it ends the images.
        std::lock_guard<std::mutex> g(mutex);
        done.notify_all();
      });
    for (size_t k = 0; k < n && !Stopped(); ++k) {
      if (scene_.images[k].measured && !f_.remeasure) {
        measure::ZephStep_CheckTargets(scene_, k); // read again from the image: the same checks
        continue;
      }
      // A stop (or the library's release) ends the searches under way too.
      lk_->unlock();
      {
        std::unique_lock<std::mutex> g(mutex);
        // A release sets `quit` itself; a stop asked on the progress page
        // is looked for between the waits.
        while (!done.wait_for(g, std::chrono::milliseconds(50), [&] { return ready[k] != 0 || quit; })) {
          g.unlock();
          lk_->lock();
          quit = quit || Stopped();
          lk_->unlock();
          g.lock();
          if (quit) break;
        }
      }
      lk_->lock();
      if (quit) break;
      const bool unread = !unreadable[k].empty();
      if (unread) LeaveUnmeasured(k, unreadable[k]);
      if (!unread && !fileNotes[k].empty())
        log_ += L"\nImage " + std::to_wstring(scene_.images[k].number) + L": " + WidenUtf8(fileNotes[k]);
      if (!unread && search[k]) {
        TakeFoundTargets(k, found[k]);
        scene_.images[k].unexamined = unexamined[k];
        if (!searchErrors[k].empty())
          log_ += L"\nImage " + std::to_wstring(scene_.images[k].number) + L": " + WidenUtf8(searchErrors[k]);
      }
      if (!unread) Step([&](std::string* w) { return measure::ZephStep_MeasureImage(scene_, k, w); });
      Change([&](Object& p) {
        WriteImageRow(p, k);
        if (!thumbs[k].empty())
          for (Row& r : Rows(p, L"Project_Images"))
            if (IntOf(r[0]) == scene_.images[k].number) r[19] = thumbs[k];
        Row& r = *FirstRow(p, L"Project_Progress");
        r[3] = 100.0 * (k + 1) / n;
        r[2] = 25.0 * (k + 1) / n;
      });
      if (!thumbs[k].empty()) {
        const std::wstring path = ProjectFolderPath(m_.path) + L"/img/" + std::to_wstring(scene_.images[k].number) + L".obj";
        if (auto node = FindNode(*m_.store, path)) {
          Object image = node->obj;
          if (Row* d = FirstRow(image, L"Image_Default")) (*d)[3] = thumbs[k];
          Publish(*m_.store, std::move(image));
        }
        thumbs[k].clear();
      }
      Emit(ZEPH_SUB_IMAGE_MEASURED, scene_.images[k].number);
    }
    quit = true;
    lk_->unlock();
    for (std::thread& t : readers) t.join();
    lk_->lock();
    Progress([](Row& r) { r[3] = 100.0; });
  }

  // An image whose pixels did not read is measured as nothing: no targets
  // (not even those of an observation file, which belong to the pixels as
  // they were), its reason in the protocol and on the run's command row.
  void LeaveUnmeasured(size_t k, const std::string& reason) {
    measure::Image& img = scene_.images[k];
    img.observations.clear();
    img.measured = false;
    img.oriented = false;
    img.unread = reason;
    const std::string what = "image " + std::to_string(img.number) + " (" + Narrow(img.name) + ") not measured: " + reason;
    log_ += L"\n" + WidenUtf8(what);
    unmeasured_ += (unmeasured_.empty() ? "" : "; ") + what;
    unmeasuredImages_.push_back({img.number, Narrow(img.name)});
  }

  // An image the orientation leaves out keeps its reason: the assignment
  // may orient it yet from coded points the others measure, and the
  // adjustment's protocol names each image left without orientation.
  void OrientImages() {
    resultsChanged_ = true;
    Emit(ZEPH_SUB_ORIENT_START);
    size_t n = scene_.images.size();
    notOriented_.assign(n, std::string());
    for (size_t k = 0; k < n && !Stopped(); ++k) {
      // An image oriented by an earlier run keeps its pose, but still counts
      // towards the step's progress: a further run's ring shows the images
      // oriented, not only those oriented anew.
      const bool kept = scene_.images[k].oriented && !f_.reorient;
      if (!kept)
        Step([&](std::string* w) { return measure::ZephStep_OrientImage(scene_, k, w); }, &notOriented_[k]);
      Change([&](Object& p) {
        if (!kept) WriteImageRow(p, k);
        Row& r = *FirstRow(p, L"Project_Progress");
        r[4] = 100.0 * (k + 1) / n;
        r[2] = 25.0 + 25.0 * (k + 1) / n;
      });
    }
    Change([&](Object& p) { WriteTargets(p); }, {kWorkerTargetsPage});
    Emit(ZEPH_SUB_ORIENT_FINISHED);
  }

  // A run whose adjustment wrote no protocol names in its own the images
  // its orientation left out and nothing oriented since, each with its
  // reason. The adjustment's protocol names them itself.
  void NameImagesLeftUnoriented() {
    for (size_t k = 0; k < notOriented_.size() && k < scene_.images.size(); ++k)
      if (!scene_.images[k].oriented && !notOriented_[k].empty()) log_ += L"\n" + WidenUtf8(notOriented_[k]);
  }

  void Assign(bool codedOnly = false) {
    resultsChanged_ = true;
    const bool keep = keepNumbers_ && !codedOnly;
    if (keep) ApplyStoredNumbers();
    Step([&](std::string* w) { return measure::ZephStep_Assign(scene_, w, codedOnly, keep); });
    Change([&](Object& p) {
      for (size_t k = 0; k < scene_.images.size(); ++k) WriteImageRow(p, k);
      WriteTargets(p);
      Row& r = *FirstRow(p, L"Project_Progress");
      r[5] = 100.0;
      r[2] = 60.0;
    }, {kWorkerTargetsPage});
    Emit(ZEPH_SUB_PROGRESS);
  }

  // Without the uncoded point assignment and without points of an earlier
  // one, the coded targets still give the adjustment its points: the step
  // runs on them alone, and the uncoded targets stay without a point. Such
  // a run lists each image's coded targets first.
  void AssignCodedTargets() {
    for (measure::Image& img : scene_.images)
      std::stable_partition(img.observations.begin(), img.observations.end(),
                            [](const measure::Observation& o) { return o.coded; });
    Assign(/*codedOnly=*/true);
  }

  void Bundle() {
    Emit(ZEPH_SUB_BUNDLE_START);
    // Every iteration may stop the adjustment; the page shows the latest
    // at most every 200 ms (a write copies the project unless no one has
    // read the version before it).
    auto last = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    std::string bundleWhy;
    bool ok = Step([&](std::string* w) {
      return measure::ZephStep_Bundle(scene_, [&](int it, double s0) {
        std::lock_guard<std::unique_lock<std::mutex>> g(*lk_);
        const auto now = std::chrono::steady_clock::now();
        if (now - last >= std::chrono::milliseconds(200)) {
          last = now;
          Progress([&](Row& r) { r[16] = it; r[17] = s0; });
        }
        return !Stopped();
      }, w, f_.assign);
    }, &bundleWhy);
    if (!ok && !bundleWhy.empty()) log_ += L"\n" + WidenUtf8(bundleWhy);
    ReturnFreedMemory(); // the solver's problem
    bundleFailed_ = !ok;
    // The adjustment's own reason is its message's last line (the checks
    // go before it): the run's end gives it, as a host reads no protocol.
    const size_t lastLine = bundleWhy.find_last_of('\n');
    bundleFailure_ = lastLine == std::string::npos ? bundleWhy : bundleWhy.substr(lastLine + 1);
    if (ok) NameEarlierPointsNoLongerMeasured();
    // A step that threw brought no protocol back.
    if (scene_.protocol.empty()) NameImagesLeftUnoriented();
    WriteResults(ok);
    adjustmentWritten_ = true;
    Emit(ZEPH_SUB_POINTS_3D);
    Emit(ZEPH_SUB_SCALES);
    Emit(ZEPH_SUB_MAGIC_NUMBERS);
    Emit(ZEPH_SUB_BUNDLE_FINISHED, ok ? 0 : 1);
  }

  // The points of before the run that no point of this run stands for:
  // those whose targets belong to no point now, to other points now, or
  // are not found again; the number of points measured before. An uncoded
  // point stands for the earlier one that held most of its targets (an
  // assignment made afresh numbers the points anew; one that kept the
  // assignment, only for the earlier point of its number), each at most one; a
  // coded point, or one none of whose targets is found again (its images
  // measured anew), by its number.
  size_t EarlierPointsNoLongerMeasured(std::vector<int>* unheld, std::vector<int>* elsewhere,
                                       std::vector<int>* unseen) const {
    std::set<int> measuredNow;
    for (const measure::Point3d& q : scene_.points)
      if (q.x != measure::kUndef && std::isfinite(q.x)) measuredNow.insert(q.number);
    std::map<std::wstring, std::map<std::pair<double, double>, int>> heldNow;
    for (const measure::Image& img : scene_.images) {
      auto& targets = heldNow[img.name];
      for (const measure::Observation& o : img.observations)
        targets[{o.x, o.y}] = measuredNow.count(o.assigned) ? o.assigned : 0;
    }
    struct EarlierPointSeen {
      bool coded = false;
      std::vector<int> heldBy; // per earlier target found again: its point now (0 none)
    };
    std::map<int, EarlierPointSeen> earlier;
    for (const Row& r : Rows(before_, L"Project_Measured3dPnts")) {
      if (r.size() < 6 || DoubleOf(r[3]) == measure::kUndef || !std::isfinite(DoubleOf(r[3]))) continue;
      earlier[IntOf(r[0], 0)].coded = (Int64Of(r[2]) & measure::kPointCoded) != 0;
    }
    for (const Row& r : Rows(before_, kWorkerTargetsPage)) {
      if (r.size() <= 4 || !r[0].Holds<int>()) continue;
      auto point = earlier.find(r[0].Get<int>());
      auto image = heldNow.find(CellString(r[2]));
      if (point == earlier.end() || point->second.coded || image == heldNow.end()) continue;
      auto target = image->second.find({DoubleOf(r[3]), DoubleOf(r[4])});
      if (target != image->second.end()) point->second.heldBy.push_back(target->second);
    }
    // (targets held, earlier number, number now), most targets first, the
    // same number before another.
    std::vector<std::tuple<int, bool, int, int>> pairs;
    std::set<int> standing, taken;
    for (const auto& [number, seen] : earlier) {
      if (seen.coded || seen.heldBy.empty()) {
        if (measuredNow.count(number)) {
          standing.insert(number);
          taken.insert(number);
        }
        continue;
      }
      std::map<int, int> votes;
      for (int now : seen.heldBy)
        if (now) ++votes[now];
      const int least = std::min<int>(2, static_cast<int>(seen.heldBy.size()));
      // With the assignment kept a point keeps its number: its targets held
      // by a point of another number now (the adjustment gave it up and
      // its targets went to a point of their own) are its number lost.
      for (const auto& [now, count] : votes)
        if (count >= least && (!keepNumbers_ || now == number)) pairs.emplace_back(-count, now != number, number, now);
    }
    std::sort(pairs.begin(), pairs.end());
    for (const auto& [count, other, number, now] : pairs)
      if (!standing.count(number) && !taken.count(now)) {
        standing.insert(number);
        taken.insert(now);
      }
    for (const auto& [number, seen] : earlier) {
      if (standing.count(number)) continue;
      if (seen.heldBy.empty()) unseen->push_back(number);
      else if (std::any_of(seen.heldBy.begin(), seen.heldBy.end(), [](int n) { return n != 0; }))
        elsewhere->push_back(number);
      else
        unheld->push_back(number);
    }
    return earlier.size();
  }

  // With the assignment kept, an earlier point no longer measured whose
  // number a point of this run still carries: that point stands on targets
  // the earlier one did not hold (the adjustment rejected the earlier rays
  // and others took their place), so it is another point, and it takes a
  // number of its own past every number in use. The earlier number then
  // is no longer measured, as the protocol says, instead of standing on
  // another spot. (earlier number, number now) of each.
  std::vector<std::pair<int, int>> NumberMovedPointsAnew(const std::vector<int>& unheld,
                                                         const std::vector<int>& elsewhere) {
    std::vector<std::pair<int, int>> anew;
    if (!keepNumbers_) return anew;
    std::set<int> moved;
    for (const std::vector<int>* list : {&unheld, &elsewhere})
      for (int n : *list)
        if (std::any_of(scene_.points.begin(), scene_.points.end(),
                        [&](const measure::Point3d& q) { return q.number == n && !(q.flags & measure::kPointCoded); }))
          moved.insert(n);
    if (moved.empty()) return anew;
    long long next = scene_.settings.firstUncodedNumber;
    for (const measure::Point3d& q : scene_.points) next = std::max<long long>(next, q.number + 1LL);
    for (const measure::Image& img : scene_.images)
      for (const measure::Observation& o : img.observations)
        if (o.assigned != measure::kUndefInt) next = std::max<long long>(next, o.assigned + 1LL);
    for (const Row& r : Rows(before_, L"Project_Measured3dPnts"))
      if (!r.empty()) next = std::max<long long>(next, IntOf(r[0], 0) + 1LL);
    for (const measure::ReferencePoint& c : scene_.reference) next = std::max<long long>(next, c.number + 1LL);
    if (next + static_cast<long long>(moved.size()) >= std::numeric_limits<int>::max()) return anew;
    std::map<int, int> numberNow;
    for (int n : moved) {
      numberNow[n] = static_cast<int>(next++);
      anew.emplace_back(n, numberNow[n]);
    }
    for (measure::Point3d& q : scene_.points)
      if (!(q.flags & measure::kPointCoded) && numberNow.count(q.number)) q.number = numberNow[q.number];
    for (measure::Image& img : scene_.images)
      for (measure::Observation& o : img.observations)
        if (!o.coded && numberNow.count(o.assigned)) o.assigned = numberNow[o.assigned];
    for (measure::ProjectedPoint& pp : scene_.projected)
      if (numberNow.count(pp.number)) pp.number = numberNow[pp.number];
    return anew;
  }

  // A further run writes the points anew: an earlier point it did not
  // measure again would be gone without a word whenever the run still ends
  // with as many points as the project held (the images added give new
  // ones). So the points of before the run that no point of this run
  // stands for are named in the protocol, and the verdict is at best a
  // warning.
  void NameEarlierPointsNoLongerMeasured() {
    if (pointsBefore_ == 0) return;
    std::vector<int> unheld, elsewhere, unseen;
    const size_t before = EarlierPointsNoLongerMeasured(&unheld, &elsewhere, &unseen);
    const size_t lost = unheld.size() + elsewhere.size() + unseen.size();
    if (lost == 0) return;
    const std::vector<std::pair<int, int>> anew = NumberMovedPointsAnew(unheld, elsewhere);
    std::vector<int> moved;
    for (const auto& [was, now] : anew) moved.push_back(was);
    for (std::vector<int>* list : {&unheld, &elsewhere})
      list->erase(std::remove_if(list->begin(), list->end(),
                                 [&](int n) { return std::find(moved.begin(), moved.end(), n) != moved.end(); }),
                  list->end());
    auto listed = [](const std::vector<int>& numbers, const wchar_t* one, const wchar_t* more) {
      constexpr size_t kNamed = 50;
      std::wstring text;
      for (size_t k = 0; k < numbers.size() && k < kNamed; ++k)
        text += (k ? L", " : L"") + std::to_wstring(numbers[k]);
      if (numbers.size() > kNamed) text += L" and " + std::to_wstring(numbers.size() - kNamed) + L" more";
      return text + L" (" + (numbers.size() == 1 ? one : more) + L")";
    };
    std::vector<std::wstring> groups;
    if (!unheld.empty())
      groups.push_back(listed(unheld, L"its targets belong to no point now", L"their targets belong to no point now"));
    if (!elsewhere.empty())
      groups.push_back(listed(elsewhere, L"its targets belong to other points now",
                              L"their targets belong to other points now"));
    if (!unseen.empty()) groups.push_back(listed(unseen, L"not measured again", L"not measured again"));
    if (!moved.empty())
      groups.push_back(listed(moved, L"the point of its number stands on other targets now and is numbered anew",
                              L"the points of their numbers stand on other targets now and are numbered anew"));
    std::wstring line = L"Warning: " + std::to_wstring(lost) + L" of the " + std::to_wstring(before) +
                        L" points measured before this run " + (lost == 1 ? L"is" : L"are") + L" no longer measured";
    if (f_.assign && !keepNumbers_) line += L" (the point assignment was made afresh, the previous one not kept)";
    line += L": ";
    for (size_t k = 0; k < groups.size(); ++k) line += (k ? L"; " : L"") + groups[k];
    line += L"\n";
    if (!anew.empty()) {
      line += L"Numbered anew:";
      for (size_t k = 0; k < anew.size(); ++k)
        line += (k ? L"," : L"") + std::wstring(L" ") + std::to_wstring(anew[k].first) + L" as " +
                std::to_wstring(anew[k].second);
      line += L"\n";
    }
    measure::MagicNumbers& mg = scene_.magic;
    if (mg.overall != compute::kFailed) mg.overall = compute::kPassedYellow;
    // The line goes before the verdict, which it changes.
    std::wstring& protocol = scene_.protocol;
    const size_t result = protocol.rfind(L"Result: ");
    if (result == std::wstring::npos || (result > 0 && protocol[result - 1] != L'\n')) {
      protocol += (protocol.empty() || protocol.back() == L'\n' ? L"" : L"\n") + line;
      return;
    }
    const size_t end = protocol.find(L'\n', result);
    const std::wstring verdict = mg.overall == compute::kFailed ? L"Result: failed" : L"Result: passed with warnings";
    protocol.replace(result, end == std::wstring::npos ? std::wstring::npos : end - result, verdict);
    protocol.insert(result, line);
  }

  // Project_ProjectedPnts from the scene's projected points, which go once
  // their rows are made.
  void WriteProjected(Object& p) {
    Page& projected = p.pages[kWorkerProjectedPage];
    projected = std::vector<Row>();
    std::vector<Row> pr;
    pr.reserve(scene_.projected.size());
    // One string per image, shared by its rows.
    std::vector<Cell> names;
    for (const auto& img : scene_.images) names.push_back(img.name);
    const Cell noImage = std::wstring();
    for (const auto& q : scene_.projected) {
      Row r(11);
      r[0] = q.number; r[1] = static_cast<int>(q.flags);
      r[2] = q.image >= 0 && static_cast<size_t>(q.image) < names.size() ? names[q.image] : noImage;
      r[3] = q.x; r[4] = q.y;
      pr.push_back(std::move(r));
    }
    projected = std::move(pr);
    std::vector<measure::ProjectedPoint>().swap(scene_.projected);
  }

  void WriteResults(bool ok) {
    Change([&](Object& p) {
      for (size_t k = 0; k < scene_.images.size(); ++k) WriteImageRow(p, k);
      WriteProjected(p);
      WriteTargets(p, true);
      // The adjusted interior orientation (Load read the cameras in page
      // order); a failed adjustment leaves the cameras as they were.
      std::vector<Row>& cams = Rows(p, L"Project_Cameras");
      for (size_t k = 0; ok && k < cams.size() && k < scene_.cameras.size(); ++k) {
        const measure::Camera& c = scene_.cameras[k];
        const double v[10] = {c.ck, c.xh, c.yh, c.a1, c.a2, c.a3, c.b1, c.b2, c.c1, c.c2};
        for (int j = 0; j < 10; ++j)
          if (c.calibrate[j] && v[j] != measure::kUndef && std::isfinite(v[j])) cams[k][5 + j] = v[j];
      }
      std::vector<Row>& pts = Rows(p, L"Project_Measured3dPnts");
      std::map<int, long long> keepFlags;
      for (const Row& r : pts) keepFlags[IntOf(r[0], 0)] = Int64Of(r[2]);
      pts.clear();
      for (const auto& q : scene_.points) {
        Row r(15);
        r[0] = q.number; r[1] = std::wstring();
        long long fl = q.flags;
        auto old = keepFlags.find(q.number);
        if (old != keepFlags.end()) fl = (fl & ~(measure::kPointActive | measure::kPointSelected)) |
                                         (old->second & (measure::kPointActive | measure::kPointSelected));
        r[2] = fl;
        r[3] = q.x; r[4] = q.y; r[5] = q.z; r[6] = q.sx; r[7] = q.sy; r[8] = q.sz;
        r[12] = q.size; r[13] = q.rays; r[14] = 0;
        pts.push_back(std::move(r));
      }
      std::map<int, const measure::Point3d*> byNumber;
      for (const auto& q : scene_.points) byNumber[q.number] = &q;
      std::vector<Row>& sc = Rows(p, L"Project_Scales");
      int found = 0;
      std::vector<std::wstring> names;
      std::vector<double> devs;
      std::vector<int> states;
      for (size_t k = 0; k < sc.size() && k < scene_.scales.size(); ++k) {
        const auto& b = scene_.scales[k];
        Row& r = sc[k];
        r[1] = b.state; r[8] = b.measured; r[9] = b.deviation;
        auto a = byNumber.find(b.point1), c = byNumber.find(b.point2);
        if (a != byNumber.end()) { r[5] = a->second->rays; r[10] = a->second->x; r[11] = a->second->y; r[12] = a->second->z; }
        if (c != byNumber.end()) { r[6] = c->second->rays; r[13] = c->second->x; r[14] = c->second->y; r[15] = c->second->z; }
        if (b.measured != measure::kUndef) ++found;
        names.push_back(b.name);
        devs.push_back(b.deviation);
        states.push_back(b.state);
      }
      Row& m = *FirstRow(p, L"Project_MagicNumbers");
      const auto& mg = scene_.magic;
      m[0] = mg.sigma0;
      m[1] = std::vector<double>{mg.median[0], mg.median[1], mg.median[2], mg.rms[0], mg.rms[1], mg.rms[2]};
      m[2] = names; m[3] = devs; m[4] = states;
      int adaptersFound = 0;
      for (const auto& a : scene_.adapters) adaptersFound += a.found.empty() ? 0 : 1;
      m[5] = mg.adaptersFound != measure::kUndefInt ? mg.adaptersFound : adaptersFound;
      m[6] = mg.adaptersExpected != measure::kUndefInt ? mg.adaptersExpected : static_cast<int>(scene_.adapters.size());
      // A run that left an image unmeasured has failed whatever the checks say.
      m[7] = mg.coded; m[8] = mg.uncoded; m[9] = ok && unmeasured_.empty() ? mg.overall : 3; m[10] = mg.checks;
      *FirstRow(p, L"Project_Bundle") = Row{scene_.protocol + log_};
      Row& pg = *FirstRow(p, L"Project_Progress");
      pg[6] = 100.0; pg[2] = 90.0; pg[15] = found; pg[17] = mg.sigma0; pg[16] = scene_.iterations;
    }, {kWorkerTargetsPage, kWorkerProjectedPage});
  }

  void Adapters() {
    Step([&](std::string* w) { return measure::ZephStep_Adapters(scene_, w); });
    Change([&](Object& p) {
      std::vector<Row>& rows = Rows(p, L"Project_AdapterResults");
      rows.clear();
      int found = 0;
      for (const auto& a : scene_.adapters) {
        rows.push_back(Row{a.name, a.found, a.kind});
        found += a.found.empty() ? 0 : 1;
      }
      Row& pg = *FirstRow(p, L"Project_Progress");
      pg[10] = found;
    });
    Emit(ZEPH_SUB_PROGRESS);
  }

  Measurement& m_;
  MeasureFlags f_;
  std::unique_lock<std::mutex>* lk_ = nullptr;
  measure::MeasureScene scene_;
  Object copy_;
  std::shared_ptr<Node> node_;
  std::wstring log_;
  // Per image, why the orientation left it out (empty when it did not).
  std::vector<std::string> notOriented_;
  // The uncoded targets' point numbers of the last assignment, for a run
  // that keeps it (image name -> position -> number).
  bool keepNumbers_ = false;
  std::map<std::wstring, std::map<std::pair<double, double>, int>> storedNumbers_;
  std::string unmeasured_; // the images whose pixels did not read, and why
  std::vector<std::pair<int, std::string>> unmeasuredImages_; // their numbers and names
  bool imagesTakenOut_ = false; // some of them left the image list (KeepEarlierResults)
  // What the project held when the run started (TakeEarlierResults).
  Object before_;
  std::vector<Object> imagesBefore_;
  size_t pointsBefore_ = 0;
  bool bundleFailed_ = false;
  std::string bundleFailure_; // why the adjustment found no result
  // The adjustment's results and protocol (with this run's lines) are on
  // the pages.
  bool adjustmentWritten_ = false;
  // The image measurement, the orientation or the assignment began: the
  // image objects' targets, the image rows, the poses and the targets' point
  // numbers are this run's from here on (the targets page follows only
  // after the orientation), and only an adjustment that ends makes points
  // that belong with them.
  bool resultsChanged_ = false;
};

bool Running(const Store& s, const std::wstring& path) {
  for (auto& m : Measurements())
    if (m->store.get() == &s && m->path == path && !m->done) return true;
  return false;
}

// Joins finished workers (never the calling thread's own).
void Reap(std::unique_lock<std::mutex>& lk) {
  auto& all = Measurements();
  for (auto it = all.begin(); it != all.end();) {
    if ((*it)->done && (*it)->thread.get_id() != std::this_thread::get_id()) {
      std::unique_ptr<Measurement> m = std::move(*it);
      it = all.erase(it);
      lk.unlock();
      if (m->thread.joinable()) m->thread.join();
      lk.lock();
      it = all.begin();
    } else {
      ++it;
    }
  }
}

int StartMeasurement(std::unique_lock<std::mutex>& lk, Iface& i, const Row& cmd, std::string* why) {
  Reap(lk);
  if (Running(*i.store, i.path)) return ZEPH_E_LOCKED;
  MeasureFlags f;
  auto flag = [&](int c, bool def) { return cmd[c].Holds<bool>() ? cmd[c].Get<bool>() : def; };
  f.measure = flag(cMeasure, true);
  f.orient = flag(cOrient, true);
  f.assign = flag(cAssign, true);
  f.bundle = flag(cBundle, true);
  f.adapters = flag(cAdapters, true);
  f.remeasure = flag(cRemeasure, false);
  f.reorient = flag(cReorient, false);
  f.keepAssign = flag(cKeepAssign, false);
  f.additional = flag(cAdditional, false);
  auto node = FindNode(*i.store, i.path);
  *why = EveryAskedStageSwitchedOff(node->obj, f);
  if (why->empty()) *why = ComponentsGoneFromCatalogue(*i.store, node->obj, f);
  if (!why->empty()) return ZEPH_E_FAILED;
  // A new run starts with the control value at "continue".
  Object o = node->obj;
  (*FirstRow(o, L"Project_Progress"))[12] = 0;
  Publish(*i.store, std::move(o));
  auto m = std::make_unique<Measurement>();
  m->store = i.store;
  m->path = i.path;
  Measurement* raw = m.get();
  Measurements().push_back(std::move(m));
  raw->thread = std::thread([raw, f] { Worker(*raw, f).Run(); });
  return ZEPH_OK;
}


} // namespace project

void StopMeasurements(std::unique_lock<std::mutex>& lk, Store& s) {
  for (auto& m : project::Measurements())
    if (m->store.get() == &s) {
      m->abort = true;
      m->stopImages = true;
    }
  K().changed.notify_all();
  for (;;) {
    std::unique_ptr<project::Measurement> m;
    auto& all = project::Measurements();
    for (auto it = all.begin(); it != all.end(); ++it)
      if ((*it)->store.get() == &s) {
        m = std::move(*it);
        all.erase(it);
        break;
      }
    if (!m) break;
    lk.unlock();
    if (m->thread.joinable()) m->thread.join();
    lk.lock();
  }
}

} // namespace kernel
} // namespace zeph
