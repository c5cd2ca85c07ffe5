// A whole measurement without GUI through the C API on the kernel stand-in,
// as a host with a large job runs it: synthetic scenes (every point in every
// image, 12-Mpx images, observation files), a camera whose constant,
// principal point and A1 start off the truth and are adjusted, and twelve
// coded reference points. Reports per scene:
//   first_progress_s  gORQ_Project_StartMeasureNoGUI to the first progress callback
//   peak_rss_mb       the process's peak resident memory during the measurement
//   start_rss_mb      what of it was resident when the measurement started
//                     (libraries, and this program's own copy of the scene)
//   points, extra     points measured; how many more than the true points
//   err_rms_mm        RMS 3D error against the truth over the measured true points
//   err_max_sigma     the largest error in units of the point's own standard deviation
//   err_max_mm        the largest 3D error of a measured point
// The wall time of one iteration is the time from adding the images to the end
// of the measurement. Run one scene at a time for a clean peak, e.g.
//   bench_zeph_measure --benchmark_filter='BM_Measure/60/3000/1/10/'
// Arguments: images, points, uncoded (1) or all coded (0), noise in 0.1 px.
// BM_Measure: the box with every point in every image; BM_MeasurePlate: the
// dense plate (neighbouring targets about 25 px apart at 3,000 points, 6
// degrees between neighbouring images at 60), the camera constant 2 % off.
// The all-coded run of a scene is the yardstick of its uncoded run.
// BM_MeasurePlateDense: the denser plate (4 mm targets down to 6 mm apart, a
// random lift of 0 to 50 mm per point, so points at other depths project
// beside each other).
// The plates also report
//   rms_sim_mm        RMS 3D error after a similarity fit to the truth
//   wrong_targets     uncoded targets the measurement gave a point of
//                     another target (its targets as the 2D export gives
//                     them)
//   doubled           true points that came out as two points
//   missing           true uncoded points the measurement's result lacks
//   left_out          the points its protocol says were left out (the
//                     assignment's notes; should equal missing)
//   unplaced          points asked for that the plate had no room for (the
//                     scene holds that many fewer)
// and, where `colmap` (3.8) is installed, its bundle adjuster on the same
// scene with the true correspondences, started from the truth with 1 mm of
// noise on the points and the camera of the template, on the same cores:
//   colmap_rms_sim_mm (over every true point), colmap_s (wall time),
//   colmap_peak_mb (its peak resident memory), rms_ratio: rms_sim_mm over
//   its RMS on the same true points (those the measurement gives; each side
//   with its own similarity fit), rms_ratio_all over its RMS on every true
//   point, and colmap_iterations, colmap_s_per_iteration (its solver's time
//   over them).
// With ORQ_BENCH_CROWD_DETAIL set, a plate run keeps its folder and lists
// each true uncoded point missing from the result with what became of its
// target in each image (free, on another point, not exported); with
// ORQ_BENCH_RMS_DETAIL set, it prints the RMS of the measured points and of
// the peer's on the same points by the rays the measurement lacks for them
// (the peer adjusts every true ray), then again with the peer given only the
// targets the measurement gave a point (counter rms_ratio_same_rays).
// BM_AdjustPlate: the kernel's adjustment alone on the plate (oriented and
// assigned as the measurement does), its time per iteration against the
// peer's on the same scene.
// Pin the whole run to two cores (taskset -c 0,1) for the comparisons.
#include <benchmark/benchmark.h>

#include "BenchHostScene.h"
#include "ORQ_API.h"
#include "compute/ZephCameraModel.h"
#include "compute/ZephPhoto.h"
#include "compute/ZephSynth.h"
#include "testing/TemplateSettings.h"

#include <Eigen/Dense>
#include <Eigen/Geometry>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace zc = zeph::compute;

std::atomic<long long> gFirstProgressNs{0};
Clock::time_point gStart;

int OnProgress(sORQ_NoGUIProgressInfo*, unsigned long long)
{
    long long expected = 0;
    const long long now = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - gStart).count();
    gFirstProgressNs.compare_exchange_strong(expected, std::max(1ll, now));
    return 0;
}

// RMS distance of matched points after the similarity that fits them best;
// each point's distance into `each` where given.
double SimilarityRms(const std::vector<std::array<double, 3>>& measured, const std::vector<std::array<double, 3>>& truth,
                     std::vector<double>* each = nullptr)
{
    const int n = int(measured.size());
    if (n < 4)
        return 0;
    Eigen::Matrix3Xd a(3, n), b(3, n);
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < 3; ++k) {
            a(k, i) = measured[i][k];
            b(k, i) = truth[i][k];
        }
    const Eigen::Matrix4d T = Eigen::umeyama(a, b, true);
    double sum = 0;
    for (int i = 0; i < n; ++i) {
        const double d2 = ((T.topLeftCorner<3, 3>() * a.col(i) + T.topRightCorner<3, 1>()) - b.col(i)).squaredNorm();
        sum += d2;
        if (each)
            each->push_back(std::sqrt(d2));
    }
    return std::sqrt(sum / n);
}

// The computation's own assignment of the scene (the one the measurement
// runs, with the targets it gives out after the adjustment), against the
// truth: targets on a point of another target, true points that came out
// twice, true uncoded points missing from the result, and the points the
// run says it left out (its warning's count).
struct AssignmentFigures {
    int wrong = -1, doubled = -1, missing = -1, leftOut = -1;
    double assignSeconds = 0, assignCpuSeconds = 0; // the assignment's own wall and process CPU time
};

double ProcessCpuSeconds()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + 1e-6 * (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

AssignmentFigures AssignmentErrors(const zc::SynthScene& synth, double ckError)
{
    AssignmentFigures r;
    zc::Scene scene = synth.scene;
    scene.settings.assignLimit = 200;
    // The template's camera (BenchHost::CreateTemplate): the constant off by
    // ckError, principal point and A1 at zero, those four adjusted.
    zc::CameraModel& camera = scene.cameras[0];
    camera.param[zc::kCk] = synth.camera.param[zc::kCk] * (1.0 + ckError);
    camera.param[zc::kXh] = camera.param[zc::kYh] = camera.param[zc::kA1] = 0.0;
    for (int k : {zc::kCk, zc::kXh, zc::kYh, zc::kA1})
        camera.calibrate[k] = true;
    std::string error;
    if (!zc::ZephOrientAll(scene, &error))
        return r;
    const auto start = Clock::now();
    const double cpu = ProcessCpuSeconds();
    if (!zc::ZephAssign(scene, &error))
        return r;
    r.assignSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.assignCpuSeconds = ProcessCpuSeconds() - cpu;
    if (!zc::ZephBundle(scene, nullptr, &error, true))
        return r;
    int* wrong = &r.wrong;
    int* doubled = &r.doubled;
    std::map<int, std::map<int, int>> votes; // point -> true point -> targets
    for (size_t v = 0; v < scene.views.size(); ++v)
        for (const zc::Target& t : scene.views[v].targets)
            if (!t.coded && t.point != zc::kNoPoint)
                ++votes[t.point][synth.uncodedLabels[v].at(t.number)];
    std::set<int> truths;
    *wrong = *doubled = 0;
    for (const auto& [point, byTruth] : votes) {
        int most = 0, truth = 0, all = 0;
        for (const auto& [n, count] : byTruth) {
            all += count;
            if (count > most) {
                most = count;
                truth = n;
            }
        }
        *wrong += all - most;
        if (!truths.insert(truth).second)
            ++*doubled;
    }
    int uncoded = 0;
    for (const auto& [n, X] : synth.points)
        uncoded += n >= 5000 ? 1 : 0;
    r.missing = uncoded - int(truths.size());
    r.leftOut = scene.quality.droppedPoints;
    return r;
}

struct PeerResult {
    double rms = 0, rmsSame = 0, seconds = 0, peakMiB = 0;
    int iterations = 0;        // its solver's iterations, successful or not
    double solverSeconds = 0;  // its solver's own time (its report's "Time")
    bool ran = false;
};

bool ColmapInstalled()
{
    return system("command -v colmap >/dev/null 2>&1") == 0;
}

// Runs a program and waits, its standard output into `outputFile` (or
// dropped); its peak resident memory as GNU time reports it (the rusage of a
// child forked from this large process would count the pages it shared
// before its exec).
bool RunPeer(std::vector<std::string> args, double* seconds, double* peakMiB, const std::string& outputFile = "/dev/null")
{
    const std::string peakFile = QDir::tempPath().toStdString() + "/orq_bench_peer_peak_" + std::to_string(getpid());
    const bool timed = access("/usr/bin/time", X_OK) == 0;
    if (timed)
        args.insert(args.begin(), {"/usr/bin/time", "-f", "%M", "-o", peakFile});
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        freopen(outputFile.c_str(), "w", stdout);
        freopen("/dev/null", "w", stderr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) != pid)
        return false;
    *seconds = std::chrono::duration<double>(Clock::now() - start).count();
    *peakMiB = usage.ru_maxrss / 1024.0;
    if (timed) {
        std::ifstream peak(peakFile);
        double kb = 0;
        if (peak >> kb)
            *peakMiB = kb / 1024.0;
        std::remove(peakFile.c_str());
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The iterations and the solver's time from the bundle adjuster's report
// on its standard output ("Iterations : 23", "Time : 41.2 [s]").
void ReadColmapReport(const std::string& file, PeerResult* r)
{
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string key = line.substr(0, colon);
        key.erase(0, key.find_first_not_of(' '));
        key.erase(key.find_last_not_of(' ') + 1);
        std::istringstream value(line.substr(colon + 1));
        if (key == "Iterations")
            value >> r->iterations;
        else if (key == "Time")
            value >> r->solverSeconds;
    }
}

// The scene for the peer's bundle adjuster in its text model: the true
// correspondences of every target, the template's camera (OPENCV model),
// the true poses and the true points with 1 mm of noise as the start.
// rms: over every true uncoded point; rmsSame: over those of `same`, each
// one's distance into `sameErrors` where given. With `only`, of the uncoded
// targets those of its numbers per image alone (a point keeps two at least).
PeerResult RunColmap(const zc::SynthScene& synth, const QString& folder, double ckError, const std::set<int>& same,
                     std::map<int, double>* sameErrors = nullptr, const std::vector<std::set<int>>* only = nullptr)
{
    PeerResult r;
    const QString in = folder + "/colmap_in", out = folder + "/colmap_out", txt = folder + "/colmap_txt";
    QDir().mkpath(in);
    QDir().mkpath(out);
    QDir().mkpath(txt);
    const zc::CameraModel& cam = synth.camera;
    const double f = std::fabs(cam.param[zc::kCk]) * (1.0 + ckError) / cam.PixelWidth();
    {
        std::ofstream c((in + "/cameras.txt").toStdString());
        c.precision(17);
        c << "1 OPENCV " << cam.resolutionX << " " << cam.resolutionY << " " << f << " " << f << " "
          << 0.5 * cam.resolutionX << " " << 0.5 * cam.resolutionY << " 0 0 0 0\n";
    }
    // Point ids: the true numbers; 2D points per image in the order written.
    std::map<int, std::vector<std::pair<int, int>>> tracks;
    {
        std::ofstream im((in + "/images.txt").toStdString());
        im.precision(17);
        for (size_t v = 0; v < synth.scene.views.size(); ++v) {
            const zc::Pose& p = synth.poses[v];
            double R[9];
            zc::ZephMatrixFromAngles(p.omega, p.phi, p.kappa, R);
            Eigen::Matrix3d Rp;
            Rp << R[0], R[1], R[2], R[3], R[4], R[5], R[6], R[7], R[8];
            // Its camera looks along +z with y down: diag(1, -1, -1) R^T.
            const Eigen::Matrix3d Rc = Eigen::Vector3d(1, -1, -1).asDiagonal() * Rp.transpose();
            const Eigen::Vector3d t = -Rc * Eigen::Vector3d(p.x, p.y, p.z);
            const Eigen::Quaterniond q(Rc);
            im << v + 1 << " " << q.w() << " " << q.x() << " " << q.y() << " " << q.z() << " " << t[0] << " " << t[1]
               << " " << t[2] << " 1 view_" << v + 1 << ".pgm\n";
            int index = 0;
            for (const zc::Target& target : synth.scene.views[v].targets) {
                if (only && !target.coded && !(*only)[v].count(target.number))
                    continue;
                const int id = target.coded ? target.number : synth.uncodedLabels[v].at(target.number);
                im << (index ? " " : "") << target.x + 0.5 << " " << target.y + 0.5 << " " << id;
                tracks[id].emplace_back(int(v + 1), index++);
            }
            im << "\n";
        }
    }
    {
        std::ofstream pt((in + "/points3D.txt").toStdString());
        pt.precision(17);
        unsigned long long state = 0x9e3779b97f4a7c15ULL;
        auto noise = [&] {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            return (double(state >> 11) / 9007199254740992.0 - 0.5) * 2.0; // +-1 mm
        };
        for (const auto& [id, track] : tracks) {
            if (track.size() < 2)
                continue;
            const auto& X = synth.points.at(id);
            pt << id << " " << X[0] + noise() << " " << X[1] + noise() << " " << X[2] + noise() << " 128 128 128 0";
            for (const auto& [image, index] : track)
                pt << " " << image << " " << index;
            pt << "\n";
        }
    }
    const std::string report = (folder + "/colmap_report.txt").toStdString();
    if (!RunPeer({"colmap", "bundle_adjuster", "--input_path", in.toStdString(), "--output_path", out.toStdString(),
                  "--BundleAdjustment.refine_principal_point", "1", "--BundleAdjustment.refine_extra_params", "1",
                  "--BundleAdjustment.max_num_iterations", "100"},
                 &r.seconds, &r.peakMiB, report))
        return r;
    ReadColmapReport(report, &r);
    double s2, m2;
    if (!RunPeer({"colmap", "model_converter", "--input_path", out.toStdString(), "--output_path", txt.toStdString(),
                  "--output_type", "TXT"},
                 &s2, &m2))
        return r;
    std::ifstream pts((txt + "/points3D.txt").toStdString());
    std::string line;
    std::vector<std::array<double, 3>> measured, truth, measuredSame, truthSame;
    std::vector<int> sameIds;
    while (std::getline(pts, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream ls(line);
        int id;
        double x, y, z;
        if (!(ls >> id >> x >> y >> z) || !synth.points.count(id) || id < 5000)
            continue;
        measured.push_back({x, y, z});
        const auto& X = synth.points.at(id);
        truth.push_back({X[0], X[1], X[2]});
        if (same.count(id)) {
            measuredSame.push_back(measured.back());
            truthSame.push_back(truth.back());
            sameIds.push_back(id);
        }
    }
    r.rms = SimilarityRms(measured, truth);
    std::vector<double> each;
    r.rmsSame = SimilarityRms(measuredSame, truthSame, &each);
    if (sameErrors)
        for (size_t i = 0; i < each.size(); ++i)
            (*sameErrors)[sameIds[i]] = each[i];
    r.ran = !measured.empty();
    return r;
}

// The synthetic scene of a run: the box (two scale bars, coded points) or
// the plate (its twelve reference points the only coded ones).
zc::SynthOptions BenchSceneOptions(const benchmark::State& state, bool plate, bool dense, bool twins)
{
    zc::SynthOptions o;
    o.images = int(state.range(0));
    o.reference = 12;
    o.coded = 0;
    o.uncoded = int(state.range(1));
    o.scaleBars = plate ? 0 : 2; // the plate: the twelve reference points the only coded ones
    o.noise = 0.1 * double(state.range(3));
    o.seed = 11;
    o.everyPointInEveryImage = true;
    o.densePlate = plate;
    o.uncodedAsCoded = state.range(2) == 0;
    if (dense) {
        o.plateSpacing = 6.0;
        o.plateLift = 50.0;
    }
    if (twins) {
        o.plateSpacing = 20.0; // room for the twins
        o.twinMin = 3.0;
        o.twinMax = 7.0;
    }
    return o;
}

// The scene's files in `folder`; every image a link to one blank picture
// (only its file stays: the 12 MB of pixels are not the measurement's).
bool WriteBenchScene(const zc::SynthScene& synth, const QString& folder, int images, std::string* error)
{
    if (!zc::ZephWriteSynthScene(synth, folder.toStdString(), false, error))
        return false;
    QImage blank(synth.camera.resolutionX, synth.camera.resolutionY, QImage::Format_Grayscale8);
    blank.fill(40);
    blank.save(folder + "/blank.pgm");
    for (int v = 1; v <= images; ++v) {
        const QString file = folder + QString("/view_%1.pgm").arg(v, 2, 10, QChar('0'));
        if (symlink((folder + "/blank.pgm").toLocal8Bit().constData(), file.toLocal8Bit().constData()) != 0) {
            *error = "cannot link an image";
            return false;
        }
    }
    return true;
}

std::vector<std::vector<std::array<double, 3>>> ExportedTargets(const wchar_t* id, int images, const QString& folder);

// The points the protocol in the project file `project` says were left
// out: its assignment's notes, summed (those of points no image told from
// a neighbour and of candidates seen in few images), -1 without the file.
int LeftOutInProtocol(const QString& project)
{
    QFile file(project);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QString text = QString::fromUtf8(file.readAll());
    QRegularExpressionMatchIterator notes =
        QRegularExpression("Assignment: (\\d+) (points could not be told apart|candidates for points seen in few images)")
            .globalMatch(text);
    int leftOut = 0;
    while (notes.hasNext())
        leftOut += notes.next().captured(1).toInt();
    return leftOut;
}

// The points the protocol in the project file `project` says the
// adjustment left out for their rejected rays, -1 without the file.
int RejectedInProtocol(const QString& project)
{
    QFile file(project);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpressionMatch m =
        QRegularExpression("(\\d+) of \\d+ points were left out because the adjustment rejected their rays")
            .match(QString::fromUtf8(file.readAll()));
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

// The measurement's own assignment against the truth, as AssignmentErrors
// counts the computation's: its targets from the 2D export (each matched to
// the scene's target at its place), and the points it says it left out
// (the protocol's "Assignment: N points could not be told apart" notes in
// the project file `project`, summed).
AssignmentFigures MeasuredAssignment(const zc::SynthScene& synth, const wchar_t* id, const QString& folder,
                                     const QString& project, std::vector<std::set<int>>* carried)
{
    AssignmentFigures r;
    const int images = int(synth.scene.views.size());
    const auto exported = ExportedTargets(id, images, folder);
    std::map<int, std::map<int, int>> votes; // point -> true point -> targets
    for (int v = 0; v < images; ++v) {
        std::vector<std::pair<double, const zc::Target*>> byX;
        for (const zc::Target& t : synth.scene.views[size_t(v)].targets)
            if (!t.coded)
                byX.emplace_back(t.x, &t);
        std::sort(byX.begin(), byX.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& e : exported[size_t(v)]) {
            if (e[2] == 0)
                continue;
            auto it = std::lower_bound(byX.begin(), byX.end(), e[0] - 0.01,
                                       [](const auto& a, double x) { return a.first < x; });
            for (; it != byX.end() && it->first <= e[0] + 0.01; ++it)
                if (std::fabs(it->second->y - e[1]) <= 0.01) {
                    ++votes[int(e[2])][synth.uncodedLabels[size_t(v)].at(it->second->number)];
                    (*carried)[size_t(v)].insert(it->second->number);
                    break;
                }
        }
    }
    std::set<int> truths;
    r.wrong = r.doubled = 0;
    for (const auto& [point, byTruth] : votes) {
        const auto most = std::max_element(byTruth.begin(), byTruth.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
        for (const auto& [n, count] : byTruth)
            r.wrong += n == most->first ? 0 : count;
        if (!truths.insert(most->first).second)
            ++r.doubled;
    }
    int uncoded = 0;
    for (const auto& [n, X] : synth.points)
        uncoded += n >= 5000 ? 1 : 0;
    r.missing = uncoded - int(truths.size());
    if (std::getenv("ORQ_BENCH_CROWD_DETAIL"))
        for (const auto& [n, X] : synth.points) {
            if (n < 5000 || truths.count(n))
                continue;
            std::string where;
            for (int v = 0; v < images; ++v)
                for (const zc::Target& t : synth.scene.views[size_t(v)].targets) {
                    if (t.coded || synth.uncodedLabels[size_t(v)].at(t.number) != n)
                        continue;
                    const char* what = "unexported";
                    for (const auto& e : exported[size_t(v)])
                        if (std::fabs(e[0] - t.x) <= 0.01 && std::fabs(e[1] - t.y) <= 0.01)
                            what = e[2] == 0 ? "free" : "other";
                    where += " " + std::to_string(v + 1) + ":" + what;
                }
            std::fprintf(stderr, "missing %d at %.2f %.2f %.2f:%s\n", n, X[0], X[1], X[2], where.c_str());
        }
    r.leftOut = LeftOutInProtocol(project);
    return r;
}

// One measured uncoded point against its true point: its distance after the
// similarity fit and its rays.
struct PointError {
    double error = 0;
    int rays = 0;
};

// Accuracy of the measurement `id` against the scene's truth, as counters;
// the true uncoded points it gives into `matched`, with their errors into
// `errors`, and per image the uncoded targets that carry a point into
// `carried`.
void CountAccuracy(benchmark::State& state, const zc::SynthScene& synth, const wchar_t* id, bool plate,
                   const QString& folder, const QString& project, std::set<int>* matched,
                   std::map<int, PointError>* errors, std::vector<std::set<int>>* carried)
{
    void* h = nullptr;
    if (!id[0] || gORQ_Object_Open(id, orq_OpenRead, &h) != orq_Success)
        return;
    unsigned all = 0;
    gORQ_Project_GetCoordinateCount(h, &all, orq_PointType_All);
    std::vector<sORQ_Point> pts(all);
    gORQ_Project_GetCoordinates(h, pts.data(), all, orq_PointType_All);
    // Uncoded points carry new numbers (from the template's first
    // uncoded number on, which the true numbers of a scene of 5,000
    // points reach): each is compared with the true point nearest to it.
    const int firstUncoded = OrqTesting::WorkingSettings().iFirstUncodedPointNumber;
    double sum = 0, worst = 0, farthest = 0;
    int compared = 0;
    std::vector<std::array<double, 3>> measured, truth;
    std::vector<std::pair<int, int>> truthAndRays;
    for (const sORQ_Point& p : pts) {
        if (!(p.iValidValues & orq_ValidCoordinate))
            continue;
        double best = 1e300;
        const std::array<double, 3>* match = nullptr;
        int matchNumber = 0;
        auto t = p.iNum < firstUncoded ? synth.points.find(p.iNum) : synth.points.end();
        if (t != synth.points.end()) {
            best = std::hypot(p.dX - t->second[0], p.dY - t->second[1], p.dZ - t->second[2]);
            match = &t->second;
            matchNumber = t->first;
        } else {
            for (const auto& [n, X] : synth.points) {
                const double d = std::hypot(p.dX - X[0], p.dY - X[1], p.dZ - X[2]);
                if (d < best) {
                    best = d;
                    match = &X;
                    matchNumber = n;
                }
            }
        }
        if (match && p.iNum > 100) {
            measured.push_back({p.dX, p.dY, p.dZ});
            truth.push_back(*match);
            truthAndRays.emplace_back(matchNumber, p.iRays);
            if (matchNumber >= 5000)
                matched->insert(matchNumber);
        }
        sum += best * best;
        farthest = std::max(farthest, best);
        ++compared;
        const double sigma = std::sqrt(p.dSx * p.dSx + p.dSy * p.dSy + p.dSz * p.dSz);
        if (sigma > 0 && sigma < 1e30 && p.iNum > 100)
            worst = std::max(worst, best / sigma);
    }
    sORQ_MagicNumbers magic;
    std::memset(&magic, 0, sizeof magic);
    gORQ_Project_GetMagicNumbers(h, &magic);
    gORQ_Object_Close(h);
    state.counters["points"] = all;
    state.counters["extra"] = double(all) - double(synth.points.size());
    state.counters["err_rms_mm"] = compared ? std::sqrt(sum / compared) : 0;
    state.counters["err_max_sigma"] = worst;
    state.counters["err_max_mm"] = farthest;
    state.counters["verdict"] = magic.iOverallResults;
    if (plate) {
        std::vector<double> each;
        state.counters["rms_sim_mm"] = SimilarityRms(measured, truth, &each);
        for (size_t i = 0; i < each.size(); ++i)
            if (truthAndRays[i].first >= 5000)
                (*errors)[truthAndRays[i].first] = {each[i], truthAndRays[i].second};
        const AssignmentFigures a = MeasuredAssignment(synth, id, folder, project, carried);
        state.counters["wrong_targets"] = a.wrong;
        state.counters["doubled"] = a.doubled;
        state.counters["missing"] = a.missing;
        state.counters["left_out"] = a.leftOut;
        state.counters["unplaced"] = synth.unplaced;
    }
}

// The peer's figures beside the kernel's (rms_sim_mm counted before).
void CountPeer(benchmark::State& state, const PeerResult& peer)
{
    if (!peer.ran)
        return;
    state.counters["colmap_rms_sim_mm"] = peer.rms;
    // Against the same true points where the measurement gives fewer.
    const double same = peer.rmsSame > 0 ? peer.rmsSame : peer.rms;
    if (same > 0 && state.counters.count("rms_sim_mm"))
        state.counters["rms_ratio"] = double(state.counters["rms_sim_mm"]) / same;
    if (peer.rms > 0 && state.counters.count("rms_sim_mm"))
        state.counters["rms_ratio_all"] = double(state.counters["rms_sim_mm"]) / peer.rms;
    state.counters["colmap_s"] = peer.seconds;
    state.counters["colmap_peak_mb"] = peer.peakMiB;
    if (peer.iterations > 0) {
        state.counters["colmap_iterations"] = peer.iterations;
        state.counters["colmap_s_per_iteration"] = peer.solverSeconds / peer.iterations;
    }
}

// The RMS of the measured points and of the peer's on the same points, by
// the rays the measurement gave them (the peer has every true ray).
void PrintErrorsByRays(const zc::SynthScene& synth, const std::map<int, PointError>& ours,
                       const std::map<int, double>& peer)
{
    std::map<int, int> trueRays;
    for (size_t v = 0; v < synth.scene.views.size(); ++v)
        for (const zc::Target& t : synth.scene.views[v].targets)
            if (!t.coded)
                ++trueRays[synth.uncodedLabels[v].at(t.number)];
    struct Bin {
        int n = 0;
        double ours = 0, peer = 0;
    };
    std::map<int, Bin> bins; // rays lacking, in steps of 5
    for (const auto& [n, e] : ours) {
        const auto q = peer.find(n);
        if (q == peer.end())
            continue;
        Bin& b = bins[std::max(0, trueRays[n] - e.rays) / 5 * 5];
        ++b.n;
        b.ours += e.error * e.error;
        b.peer += q->second * q->second;
    }
    std::fprintf(stderr, "rays lacking  points  rms_mm  peer_rms_mm  ratio\n");
    Bin all;
    for (const auto& [lack, b] : bins) {
        std::fprintf(stderr, "%5d-%-5d %8d %7.4f %12.4f %6.3f\n", lack, lack + 4, b.n, std::sqrt(b.ours / b.n),
                     std::sqrt(b.peer / b.n), std::sqrt(b.ours / b.peer));
        all.n += b.n;
        all.ours += b.ours;
        all.peer += b.peer;
    }
    if (all.n > 0)
        std::fprintf(stderr, "all         %8d %7.4f %12.4f %6.3f\n", all.n, std::sqrt(all.ours / all.n),
                     std::sqrt(all.peer / all.n), std::sqrt(all.ours / all.peer));
}

void RunMeasure(benchmark::State& state, bool plate, bool dense = false, bool twins = false)
{
    const int images = int(state.range(0));
    const bool uncoded = state.range(2) != 0;
    const zc::SynthOptions o = BenchSceneOptions(state, plate, dense, twins);
    const zc::SynthScene synth = zc::ZephSynthesize(o);
    // ck 24 mm started 0.2 mm off (the box), or 2 % off (the plate).
    const double ckError = plate ? 0.02 : 0.2 / 24.0;

    QTemporaryDir dir;
    dir.setAutoRemove(std::getenv("ORQ_BENCH_CROWD_DETAIL") == nullptr);
    const QString folder = dir.path();
    if (!dir.autoRemove())
        std::fprintf(stderr, "scene in %s\n", folder.toLocal8Bit().constData());
    std::string error;
    if (!WriteBenchScene(synth, folder, images, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    qputenv("ORQ_APPDATA_DIR", (folder + "/appdata").toLocal8Bit());
    qputenv("ORQ_DOCUMENTS_DIR", (folder + "/documents").toLocal8Bit());
    qputenv("ZEPH_DATA_DIR", (folder + "/kernel").toLocal8Bit());
    QDir().mkpath(folder + "/projects");
    if (gORQ_Init(1) != orq_Success) {
        state.SkipWithError("gORQ_Init failed");
        return;
    }
    gORQ_SetProjectDirectory((folder + "/projects").toStdWString().c_str());
    wchar_t templateId[256];
    if (!BenchHost::CreateTemplate(synth, !uncoded, ckError, templateId)) {
        gORQ_Release();
        state.SkipWithError("components could not be created");
        return;
    }
    gORQ_SetNoGUIProgressCallback(&OnProgress, 0);

    double firstProgress = 0, peak = 0, start = 0;
    wchar_t id[256] = {0};
    int run = 0;
    for (auto _ : state) {
        BenchHost::ResetPeak();
        start = BenchHost::PeakMiB();
        gFirstProgressNs = 0;
        gStart = Clock::now();
        gORQ_Project_UseTemplate(templateId, true);
        gORQ_Project_SetName((L"Bench " + std::to_wstring(++run)).c_str(), 0);
        for (int v = 1; v <= images; ++v)
            gORQ_Project_AddImage(0, (folder + QString("/view_%1.pgm").arg(v, 2, 10, QChar('0'))).toStdWString().c_str());
        if (gORQ_Project_StartMeasureNoGUI(id, 256, orq_MeasureFlag_Silent) != orq_Success ||
            gORQ_Project_WaitForMeasurementNoGUI(id, -1) != orq_Success) {
            state.SkipWithError("the measurement failed");
            break;
        }
        firstProgress = gFirstProgressNs * 1e-9;
        peak = BenchHost::PeakMiB();
    }
    gORQ_SetNoGUIProgressCallback(nullptr, 0);

    std::set<int> matched;
    std::map<int, PointError> errors;
    std::vector<std::set<int>> carried(static_cast<size_t>(images));
    CountAccuracy(state, synth, id, plate, folder,
                  folder + QString("/projects/Bench %1/Bench %1.xpk").arg(run), &matched, &errors, &carried);
    if (plate && uncoded && ColmapInstalled()) {
        std::map<int, double> peerErrors;
        CountPeer(state, RunColmap(synth, folder, ckError, matched, &peerErrors));
        if (std::getenv("ORQ_BENCH_RMS_DETAIL")) {
            PrintErrorsByRays(synth, errors, peerErrors);
            // The peer on the targets the measurement gave a point alone.
            std::map<int, double> sameRays;
            const PeerResult peer = RunColmap(synth, folder + "/same_rays", ckError, matched, &sameRays, &carried);
            if (peer.rmsSame > 0 && state.counters.count("rms_sim_mm"))
                state.counters["rms_ratio_same_rays"] = double(state.counters["rms_sim_mm"]) / peer.rmsSame;
            std::fprintf(stderr, "the peer on the measurement's targets alone:\n");
            PrintErrorsByRays(synth, errors, sameRays);
        }
    }
    state.counters["first_progress_s"] = firstProgress;
    state.counters["peak_rss_mb"] = peak;
    state.counters["start_rss_mb"] = start;
    gORQ_Release();
}

// The plate as the measurement hands it to the adjustment: oriented and
// assigned by the computation, the template's camera (constant, principal
// point and A1 adjusted from the start the template gives) and its
// reference points weighted as a normal set.
zc::Scene AdjustablePlate(const zc::SynthScene& synth, double ckError, std::string* error)
{
    zc::Scene scene = synth.scene;
    scene.settings.assignLimit = 200;
    scene.referenceMode = 0;
    zc::CameraModel& cam = scene.cameras.at(0);
    std::copy(synth.camera.param, synth.camera.param + zc::kCameraParamCount, cam.param);
    cam.param[zc::kCk] *= 1.0 + ckError;
    cam.param[zc::kXh] = cam.param[zc::kYh] = cam.param[zc::kA1] = 0.0;
    std::fill(cam.calibrate, cam.calibrate + zc::kCameraParamCount, false);
    cam.calibrate[zc::kCk] = cam.calibrate[zc::kXh] = cam.calibrate[zc::kYh] = cam.calibrate[zc::kA1] = true;
    if (!zc::ZephOrientAll(scene, error) || !zc::ZephAssign(scene, error))
        scene.views.clear();
    return scene;
}

// RMS after a similarity fit of the adjusted uncoded points to the true
// points their targets mostly stand for.
double AdjustedPlateRms(const zc::SynthScene& synth, const zc::Scene& scene)
{
    std::map<int, std::map<int, int>> votes; // point -> true point -> targets
    for (size_t v = 0; v < scene.views.size(); ++v)
        for (const zc::Target& t : scene.views[v].targets)
            if (!t.coded && t.point != zc::kNoPoint)
                ++votes[t.point][synth.uncodedLabels[v].at(t.number)];
    std::vector<std::array<double, 3>> measured, truth;
    for (const auto& [point, byTruth] : votes) {
        auto p = scene.points.find(point);
        if (p == scene.points.end() || p->second.rays < 2)
            continue;
        const auto most = std::max_element(byTruth.begin(), byTruth.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
        measured.push_back({p->second.xyz[0], p->second.xyz[1], p->second.xyz[2]});
        truth.push_back(synth.points.at(most->first));
    }
    return SimilarityRms(measured, truth);
}

// The kernel's adjustment alone on the plate, against the peer's bundle
// adjuster on the same scene: the time per iteration of each, since the
// two take very different numbers of iterations. Reports
//   bundle_iterations       the adjustment's iterations over all its passes
//   s_per_iteration         its wall time over them (every pass's set-up,
//                           residuals and deviations included)
//   cpu_s_per_iteration     the process's CPU time over them (all threads)
//   first_iteration_s       from the start to the end of its first iteration
//   after_last_iteration_s  from the last iteration the progress callback
//                           got to its end: the solver's closing iteration
//                           (the one that finds it converged, which it
//                           does not report), then the deviations, the
//                           residuals and the protocol
//   observations, rms_sim_mm
// and the peer's counters with colmap_iterations and colmap_s_per_iteration
// (its solver's own time over its iterations).
void BM_AdjustPlate(benchmark::State& state)
{
    const zc::SynthScene synth = zc::ZephSynthesize(BenchSceneOptions(state, true, false, false));
    const double ckError = 0.02;
    std::string error;
    const zc::Scene prepared = AdjustablePlate(synth, ckError, &error);
    if (prepared.views.empty()) {
        state.SkipWithError(("the plate could not be prepared: " + error).c_str());
        return;
    }
    zc::Scene adjusted;
    double wall = 0, cpu = 0, first = 0, afterLast = 0;
    for (auto _ : state) {
        state.PauseTiming();
        adjusted = prepared;
        state.ResumeTiming();
        const double cpu0 = ProcessCpuSeconds();
        const auto start = Clock::now();
        Clock::time_point firstEnd{}, lastEnd{};
        const zc::Progress watch = [&](int, double) {
            lastEnd = Clock::now();
            if (firstEnd == Clock::time_point{})
                firstEnd = lastEnd;
            return true;
        };
        if (!zc::ZephBundle(adjusted, watch, &error)) {
            state.SkipWithError(("the adjustment failed: " + error).c_str());
            return;
        }
        const auto end = Clock::now();
        wall = std::chrono::duration<double>(end - start).count();
        cpu = ProcessCpuSeconds() - cpu0;
        first = std::chrono::duration<double>(firstEnd - start).count();
        afterLast = std::chrono::duration<double>(end - lastEnd).count();
    }
    size_t observations = 0;
    for (const zc::View& v : adjusted.views)
        for (const zc::Target& t : v.targets)
            observations += t.used ? 1 : 0;
    const int iterations = std::max(1, adjusted.iterations);
    state.counters["bundle_iterations"] = adjusted.iterations;
    state.counters["s_per_iteration"] = wall / iterations;
    state.counters["cpu_s_per_iteration"] = cpu / iterations;
    state.counters["first_iteration_s"] = first;
    state.counters["after_last_iteration_s"] = afterLast;
    state.counters["observations"] = double(observations);
    state.counters["rms_sim_mm"] = AdjustedPlateRms(synth, adjusted);
    if (ColmapInstalled()) {
        QTemporaryDir dir;
        CountPeer(state, RunColmap(synth, dir.path(), ckError, {}));
    }
}

// The assignment alone on a crowded scene, as the plates' figures count it:
// assign_s and assign_cpu_s (its wall and CPU time, all threads),
// wrong_targets, doubled, missing and left_out.
void BM_AssignCrowded(benchmark::State& state)
{
    const zc::SynthScene synth =
        zc::ZephSynthesize(BenchSceneOptions(state, true, state.range(4) == 0, state.range(4) == 1));
    AssignmentFigures a;
    for (auto _ : state)
        a = AssignmentErrors(synth, 0.02);
    state.counters["assign_s"] = a.assignSeconds;
    state.counters["assign_cpu_s"] = a.assignCpuSeconds;
    state.counters["wrong_targets"] = a.wrong;
    state.counters["doubled"] = a.doubled;
    state.counters["missing"] = a.missing;
    state.counters["left_out"] = a.leftOut;
    state.counters["unplaced"] = synth.unplaced;
}

// --- photographs of a crowd of dots ------------------------------------------

// Each uncoded point of a scene rendered as photographs (as `zeph_synth
// --photo` renders it), with the images in which its dot stands apart: the
// whole dot (its ring zone inside the picture) lies 2 px clear of every
// other dot and of every coded target's ring.
struct CrowdPoint {
    int number = 0;
    std::array<double, 3> xyz{};
    std::vector<std::array<double, 3>> apartIn; // image (from 0), x, y
};

std::vector<CrowdPoint> CrowdPointsStandingApart(const zc::SynthScene& synth, const zc::PhotoOptions& look, int bits)
{
    const std::vector<zc::PhotoTarget> targets = zc::ZephSynthPhotoTargets(synth, bits);
    std::vector<CrowdPoint> points;
    for (const auto& [n, X] : synth.points) {
        CrowdPoint p;
        p.number = n;
        p.xyz = X;
        points.push_back(p);
    }
    for (size_t v = 0; v < synth.poses.size(); ++v) {
        zc::PhotoOptions o = look;
        o.seed = look.seed + v;
        zc::PhotoImage img;
        std::vector<zc::PhotoTruth> truth;
        if (!zc::ZephRenderPhoto(synth.camera, synth.poses[v], targets, o, &img, &truth))
            continue;
        // Neighbours from a grid of 64-px cells.
        std::map<std::pair<int, int>, std::vector<const zc::PhotoTruth*>> cells;
        for (const zc::PhotoTruth& t : truth)
            cells[{int(t.x) >> 6, int(t.y) >> 6}].push_back(&t);
        for (const zc::PhotoTruth& t : truth) {
            if (targets[size_t(t.index)].bits || !t.whole)
                continue;
            const double room = 3.5 * t.a;
            if (t.x < room || t.y < room || t.x > img.width - 1 - room || t.y > img.height - 1 - room)
                continue;
            double gap = 1e9;
            for (int cy = (int(t.y) >> 6) - 1; cy <= (int(t.y) >> 6) + 1; ++cy)
                for (int cx = (int(t.x) >> 6) - 1; cx <= (int(t.x) >> 6) + 1; ++cx) {
                    auto c = cells.find({cx, cy});
                    if (c == cells.end())
                        continue;
                    for (const zc::PhotoTruth* u : c->second) {
                        if (u == &t)
                            continue;
                        const double reach = targets[size_t(u->index)].bits ? 3 * u->a : u->a;
                        gap = std::min(gap, std::hypot(u->x - t.x, u->y - t.y) - t.a - reach);
                    }
                }
            if (gap >= 2)
                points[size_t(t.index)].apartIn.push_back({double(v), t.x, t.y});
        }
    }
    return points;
}

// The targets of each image as the measurement `id` gives them
// (gORQ_Project_Export2dPoints): x, y and the point's number, or 0 for a
// target without a point.
std::vector<std::vector<std::array<double, 3>>> ExportedTargets(const wchar_t* id, int images, const QString& folder)
{
    std::vector<std::vector<std::array<double, 3>>> all(static_cast<size_t>(images));
    for (int v = 0; v < images; ++v) {
        const QString file = folder + QString("/targets_%1.zobs").arg(v);
        if (gORQ_Project_Export2dPoints(id, file.toStdWString().c_str(), v) != orq_Success)
            continue;
        std::ifstream in(file.toStdString());
        std::string line;
        bool unassigned = false;
        while (std::getline(in, line)) {
            if (line.rfind("# uncoded targets without a point", 0) == 0)
                unassigned = true;
            std::istringstream f(line);
            double n = 0, x = 0, y = 0;
            if (line.empty() || line[0] == '#' || !(f >> n >> x >> y))
                continue;
            all[size_t(v)].push_back({x, y, unassigned ? 0.0 : n});
        }
    }
    return all;
}

// The template of the host tests for a scene written by
// ZephWriteSynthPhotos into `folder`: the camera of the truth, the
// reference file, the search's settings (its own search, dots down to 4 px).
bool CreatePhotoTemplate(const zc::SynthScene& synth, const QString& folder, wchar_t* templateId)
{
    sORQ_Camera cam;
    std::memset(&cam, 0, sizeof cam);
    OrqTesting::SetText(cam.sName, ORQ_NAME_LENGTH, L"Photo camera");
    cam.iResolutionX = synth.camera.resolutionX;
    cam.iResolutionY = synth.camera.resolutionY;
    cam.dSensorWidth = synth.camera.sensorWidth;
    cam.dSensorHeight = synth.camera.sensorHeight;
    cam.dCK = std::fabs(synth.camera.param[0]);
    double* distortion[9] = {&cam.cDistortion.dXh, &cam.cDistortion.dYh, &cam.cDistortion.dA1,
                             &cam.cDistortion.dA2, &cam.cDistortion.dA3, &cam.cDistortion.dB1,
                             &cam.cDistortion.dB2, &cam.cDistortion.dC1, &cam.cDistortion.dC2};
    for (int k = 0; k < 9; ++k)
        *distortion[k] = synth.camera.param[1 + k];
    sORQ_ComponentListItem items[2];
    std::memset(items, 0, sizeof items);
    sORQ_Template tpl;
    std::memset(&tpl, 0, sizeof tpl);
    OrqTesting::SetText(tpl.sName, ORQ_NAME_LENGTH, L"Photo template");
    tpl.uItemCount = 2;
    tpl.pItems = items;
    tpl.cSettings = OrqTesting::WorkingSettings();
    tpl.cSettings.bLoadTargetsFromFile = false;
    tpl.cSettings.iTargetDiameterMinPix = 4;
    return gORQ_Components_CreateCamera(&cam, items[0].sID, ORQ_NAME_LENGTH) == orq_Success &&
           gORQ_Components_Import(orq_Cmp_Reference, L"Photo frame", (folder + "/reference.obc").toStdWString().c_str(),
                                  orq_FormatOBC, items[1].sID, ORQ_NAME_LENGTH) == orq_Success &&
           gORQ_Components_CreateTemplate(&tpl, templateId, 256) == orq_Success;
}

// The points and the verdict of the measurement `id`.
void ReadPhotoResult(const wchar_t* id, std::vector<sORQ_Point>* pts, sORQ_MagicNumbers* magic)
{
    void* h = nullptr;
    std::memset(magic, 0, sizeof *magic);
    if (!id[0] || gORQ_Object_Open(id, orq_OpenRead, &h) != orq_Success)
        return;
    unsigned all = 0;
    gORQ_Project_GetCoordinateCount(h, &all, orq_PointType_All);
    pts->resize(all);
    if (all)
        gORQ_Project_GetCoordinates(h, pts->data(), all, orq_PointType_All);
    gORQ_Project_GetMagicNumbers(h, magic);
    gORQ_Object_Close(h);
}

// The counters of BM_MeasurePhotographs (below) from the points measured,
// the targets as the measurement exported them and the truth.
void CountPhotoLosses(benchmark::State& state, const std::vector<CrowdPoint>& crowd,
                      const std::vector<sORQ_Point>& pts,
                      const std::vector<std::vector<std::array<double, 3>>>& exported)
{
    // Each measured point against its nearest true point.
    std::set<int> measured;
    int astray = 0;
    for (const sORQ_Point& p : pts) {
        double best = 1e30;
        int number = 0;
        for (const CrowdPoint& c : crowd) {
            const double d = std::hypot(p.dX - c.xyz[0], p.dY - c.xyz[1], p.dZ - c.xyz[2]);
            if (d < best) {
                best = d;
                number = c.number;
            }
        }
        astray += best > 1.0;
        if (best > 1.0 && std::getenv("ORQ_BENCH_CROWD_DETAIL"))
            std::fprintf(stderr, "astray %d at %.2f %.2f %.2f: %.2f mm from %d\n", p.iNum, p.dX, p.dY, p.dZ, best, number);
        if (best < 0.5)
            measured.insert(number);
    }
    int apart = 0, apartMeasured = 0, unfound = 0, unassigned = 0, adjusted = 0, unmeasured = 0;
    const bool detail = std::getenv("ORQ_BENCH_CROWD_DETAIL") != nullptr;
    for (const CrowdPoint& c : crowd) {
        if (c.number < 5000)
            continue;
        unmeasured += !measured.count(c.number);
        if (c.apartIn.size() < 3)
            continue;
        ++apart;
        if (measured.count(c.number)) {
            ++apartMeasured;
            continue;
        }
        int found = 0, carried = 0;
        std::string where;
        for (const auto& a : c.apartIn) {
            const std::array<double, 3>* near = nullptr;
            for (const auto& t : exported[size_t(a[0])])
                if (std::hypot(t[0] - a[1], t[1] - a[2]) < 1.0)
                    near = &t;
            found += near != nullptr;
            carried += near && (*near)[2] != 0;
            char text[96];
            std::snprintf(text, sizeof text, " [%d %.1f %.1f %s]", int(a[0]) + 1, a[1], a[2],
                          !near ? "unfound" : (*near)[2] != 0 ? "point" : "free");
            where += text;
        }
        const char* why = found < 3 ? "unfound" : carried < 3 ? "unassigned" : "adjusted";
        unfound += found < 3;
        unassigned += found >= 3 && carried < 3;
        adjusted += carried >= 3;
        if (detail)
            std::fprintf(stderr, "lost %d %s:%s\n", c.number, why, where.c_str());
    }
    int oriented = 0;
    for (const auto& image : exported)
        oriented += std::any_of(image.begin(), image.end(), [](const std::array<double, 3>& t) { return t[2] != 0; });
    state.counters["apart"] = apart;
    state.counters["apart_measured"] = apartMeasured;
    state.counters["lost_unfound"] = unfound;
    state.counters["lost_unassigned"] = unassigned;
    state.counters["lost_adjusted"] = adjusted;
    state.counters["points"] = double(pts.size());
    state.counters["astray"] = astray;
    state.counters["oriented"] = oriented;
    state.counters["left_unmeasured"] = unmeasured;
}

// Photographs of the demo's scene with `uncoded` plain 5 mm dots (the
// template of the host tests: its own search, dots down to 4 px), measured
// through the C API. Reports
//   apart             uncoded points whose dot stands apart in three images
//                     or more (enough rays for a point)
//   apart_measured    of them, measured within 0.5 mm of the truth
//   lost_unfound      of the rest, found by the search (a target within
//                     1 px) in fewer than three of the images where they
//                     stand apart
//   lost_unassigned   found in three or more, but their targets carry a
//                     point in fewer than three
//   lost_adjusted     their targets carry a point in three images or more,
//                     but no measured point lies on them
//   points, astray    points measured; more than 1 mm from every true point
//   oriented          images the measurement oriented
//   left_unmeasured   true uncoded points not measured (apart or not)
//   left_out          the points its protocol says the assignment left out
//   rejected_points   and the adjustment, for their rejected rays
//   verdict           the overall result (0 not checked, 1 passed, 2
//                     passed with warnings, 3 failed)
// Arguments: images, uncoded points, seed. With ORQ_BENCH_CROWD_DETAIL set,
// each lost point (with its images, where it stands apart there and what
// the measurement made of its target) and each astray point go to stderr,
// and the scene's folder is kept.
void BM_MeasurePhotographs(benchmark::State& state)
{
    zc::SynthOptions o;
    o.images = int(state.range(0));
    o.uncoded = int(state.range(1));
    o.seed = (unsigned long long)state.range(2);
    const zc::SynthScene synth = zc::ZephSynthesize(o);
    zc::PhotoOptions look;
    look.blur = 0.6;
    look.noise = 1.5;
    look.seed = o.seed;
    const int bits = 14;
    QTemporaryDir dir;
    dir.setAutoRemove(std::getenv("ORQ_BENCH_CROWD_DETAIL") == nullptr);
    const QString folder = dir.path();
    if (!dir.autoRemove())
        std::fprintf(stderr, "scene in %s\n", folder.toLocal8Bit().constData());
    std::string error;
    if (!zc::ZephWriteSynthPhotos(synth, folder.toStdString(), look, bits, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const std::vector<CrowdPoint> crowd = CrowdPointsStandingApart(synth, look, bits);
    if (!BenchHost::StartLibraryIn(folder)) {
        state.SkipWithError("the library did not start");
        return;
    }
    wchar_t templateId[256] = {0};
    if (!CreatePhotoTemplate(synth, folder, templateId)) {
        gORQ_Release();
        state.SkipWithError("components could not be created");
        return;
    }
    wchar_t id[256] = {0};
    int run = 0;
    for (auto _ : state) {
        gORQ_Project_UseTemplate(templateId, true);
        gORQ_Project_SetName((L"Photographs " + std::to_wstring(++run)).c_str(), 0);
        for (int v = 1; v <= o.images; ++v)
            gORQ_Project_AddImage(0, (folder + QString("/view_%1.pgm").arg(v, 2, 10, QChar('0'))).toStdWString().c_str());
        if (gORQ_Project_StartMeasureNoGUI(id, 256, orq_MeasureFlag_Silent) != orq_Success ||
            gORQ_Project_WaitForMeasurementNoGUI(id, -1) != orq_Success) {
            state.SkipWithError("the measurement failed");
            break;
        }
    }
    std::vector<sORQ_Point> pts;
    sORQ_MagicNumbers magic;
    ReadPhotoResult(id, &pts, &magic);
    const auto exported = ExportedTargets(id, o.images, folder);
    CountPhotoLosses(state, crowd, pts, exported);
    const QString project = folder + QString("/projects/Photographs %1/Photographs %1.xpk").arg(run);
    state.counters["left_out"] = LeftOutInProtocol(project);
    state.counters["rejected_points"] = RejectedInProtocol(project);
    state.counters["verdict"] = magic.iOverallResults;
    gORQ_Release();
}

void BM_Measure(benchmark::State& state) { RunMeasure(state, false); }
void BM_MeasurePlate(benchmark::State& state) { RunMeasure(state, true); }
void BM_MeasurePlateDense(benchmark::State& state) { RunMeasure(state, true, true); }
void BM_MeasureCrowded(benchmark::State& state) { RunMeasure(state, true, state.range(4) == 0, state.range(4) == 1); }

BENCHMARK(BM_Measure)
    ->Args({12, 100, 1, 10})
    ->Args({60, 1000, 1, 10})
    ->Args({60, 3000, 1, 10})
    ->Args({60, 3000, 0, 10})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// The plate: the reported case (60 x 3,000 at 1 px) with its all-coded
// yardstick, and the variants of point count, image count and noise.
BENCHMARK(BM_MeasurePlate)
    ->Args({60, 3000, 1, 10})
    ->Args({60, 3000, 0, 10})
    ->Args({12, 3000, 1, 10})
    ->Args({24, 2000, 1, 5})
    ->Args({60, 6000, 1, 10})
    ->Args({120, 3000, 1, 15})
    ->Args({90, 4000, 1, 8})
    ->Args({200, 5000, 1, 10})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// The adjustment alone at 180,000, 360,000 and a million observations.
BENCHMARK(BM_AdjustPlate)
    ->Args({60, 3000, 1, 10})
    ->Args({120, 3000, 1, 15})
    ->Args({200, 5000, 1, 10})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// The denser plate at the reported sizes.
BENCHMARK(BM_MeasurePlateDense)
    ->Args({60, 3000, 1, 10})
    ->Args({90, 4000, 1, 8})
    ->Args({120, 3000, 1, 15})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// Crowded scenes small enough for minutes: the denser plate (targets down
// to 6 mm apart, lifted; last argument 0) and pairs of points 3 to 7 mm
// apart on the plate (1), at 0.5, 1 and 1.5 px. Each should give
// wrong_targets 0, missing equal to left_out, and rms_ratio near 1.
BENCHMARK(BM_MeasureCrowded)
    ->Args({40, 1000, 1, 5, 0})
    ->Args({40, 1000, 1, 10, 0})
    ->Args({40, 1000, 1, 15, 0})
    ->Args({40, 600, 1, 5, 1})
    ->Args({40, 600, 1, 10, 1})
    ->Args({40, 600, 1, 15, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// The assignment alone on the crowded scenes above and on larger pairs
// (60 x 1,500 and 120 x 3,000 at 1.5 px, 200 x 5,000 at 0.5 px). Pairs need
// 20 mm of room each: the plate holds 1,238 of those points, the rest are
// left out (unplaced), so the three larger rows differ in images and noise.
BENCHMARK(BM_AssignCrowded)
    ->Args({40, 1000, 1, 15, 0})
    ->Args({40, 600, 1, 10, 1})
    ->Args({40, 600, 1, 15, 1})
    ->Args({60, 1500, 1, 15, 1})
    ->Args({120, 3000, 1, 15, 1})
    ->Args({200, 5000, 1, 5, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// The demo's scene as photographs with 2,000, 5,000 and 10,000 plain dots
// besides its coded ones (seed 4, as the host tests take it). At 10,000 the
// dots touch in chains and crowd the coded targets' rings (5 to 13 codes
// read an image): 4 of the 10 images are oriented, and the verdict fails
// saying why.
BENCHMARK(BM_MeasurePhotographs)
    ->Args({10, 2000, 4})
    ->Args({10, 5000, 4})
    ->Args({10, 10000, 4})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace


BENCHMARK_MAIN();
