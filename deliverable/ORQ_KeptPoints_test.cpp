// One target, one point, through libORQ.so loaded at run time (dlopen, C
// entries only, Qt's offscreen platform), in a project's further runs:
// photographs added to a measured project and measured with the earlier
// point assignment kept, on the real panel's photographs and on scenes of
// the kernel's generator made to show the same case; and a coded target
// whose ring does not read in some of its images.
#include "ORQ_API.h"
#include "ORQ_DialogScript_test.h"
#include "ORQ_RealPanelData_test.h"
#include "ORQ_ShippedScene_test.h"
#include "testing/TemplateSettings.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kKeptGuiLimitMs = 600000;
constexpr int kKeptFurtherFlags = orq_MeasureFlag_NoAdditionalImages | orq_MeasureFlag_CloseAfterMeasurement |
                                  orq_MeasureFlag_SkipProjectDialog | orq_MeasureFlag_Silent |
                                  orq_MeasureFlag_KeepPointAssignment;

using tKeptPoints = OrqShippedScene::tPoints;

struct sKeptApi : OrqShippedScene::sRunApi {
    decltype(&gORQ_Components_Import) import = nullptr;
    decltype(&gORQ_Project_GetMagicNumbers) magic = nullptr;
    decltype(&gORQ_Project_GetImageCount) imageCount = nullptr;

    std::string Load(void* library)
    {
        OrqShippedScene::cEntryFinder find(library);
        LoadRun(find);
        find(import, "gORQ_Components_Import");
        find(magic, "gORQ_Project_GetMagicNumbers");
        find(imageCount, "gORQ_Project_GetImageCount");
        return find.Missing();
    }
};

double KeptDistance(const std::array<double, 3>& a, const std::array<double, 3>& b)
{
    return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

// The pairs of points closer than `limit` (mm): numbers and distance.
struct sKeptPair {
    int first, second;
    double distance;
};
std::vector<sKeptPair> KeptPairsCloserThan(const tKeptPoints& points, double limit)
{
    std::vector<sKeptPair> out;
    for (auto a = points.begin(); a != points.end(); ++a)
        for (auto b = std::next(a); b != points.end(); ++b)
            if (KeptDistance(a->second, b->second) < limit)
                out.push_back({a->first, b->first, KeptDistance(a->second, b->second)});
    return out;
}

// The true point a measured one stands on (within 1 mm), 0 for none.
int KeptTrueNumber(const tKeptPoints& truth, const std::array<double, 3>& xyz)
{
    for (const auto& [n, t] : truth)
        if (KeptDistance(xyz, t) < 1.0)
            return n;
    return 0;
}

// The true points of a generator's scene ("point N X Y Z" lines of truth.txt).
tKeptPoints KeptTruth(const QString& folder)
{
    tKeptPoints truth;
    QFile file(folder + "/truth.txt");
    if (file.open(QIODevice::ReadOnly | QIODevice::Text))
        for (const QString& line : QString(file.readAll()).split('\n')) {
            const QStringList f = line.split(' ', Qt::SkipEmptyParts);
            if (f.size() >= 5 && f[0] == "point")
                truth[f[1].toInt()] = {f[2].toDouble(), f[3].toDouble(), f[4].toDouble()};
        }
    return truth;
}

class KeptPointsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_NO_FATAL_FAILURE(OrqShippedScene::StartLibrary(&s_dir, &s_api)); }
    static void TearDownTestSuite() { OrqShippedScene::StopLibrary(&s_dir, &s_api); }
    void SetUp() override
    {
        if (!s_api)
            GTEST_SKIP() << "the library did not start";
    }

    // The points of the loaded measurement id with a coordinate.
    static tKeptPoints Points(const wchar_t* id)
    {
        return OrqShippedScene::PointsOf(*s_api, id, OrqShippedScene::ePointsOf::WithCoordinate);
    }
    static int Verdict(const wchar_t* id)
    {
        sORQ_MagicNumbers m;
        std::memset(&m, 0, sizeof m);
        void* handle = nullptr;
        if (s_api->open(id, orq_OpenRead, &handle) != orq_Success)
            return -1;
        const int got = s_api->magic(handle, &m) == orq_Success ? m.iOverallResults : -1;
        s_api->closeHandle(handle);
        return got;
    }

    // A project `name` of `first` measured without GUI and saved (its
    // points into *before), then opened again, `added` added and measured
    // in the dialog with the point assignment kept: its points into *after,
    // its file's text (the protocol among it) into *file.
    static void MeasureThenAdd(const std::wstring& templateId, const QString& name, const QStringList& first,
                               const QStringList& added, tKeptPoints* before, tKeptPoints* after, QString* file)
    {
        ASSERT_EQ(s_api->useTemplate(templateId.c_str(), true), orq_Success);
        ASSERT_EQ(s_api->setName(name.toStdWString().c_str(), 1), orq_Success);
        for (const QString& image : first)
            ASSERT_EQ(s_api->addImage(0, image.toStdWString().c_str()), orq_Success);
        wchar_t id[ORQ_NAME_LENGTH] = {0};
        ASSERT_EQ(s_api->start(id, ORQ_NAME_LENGTH, orq_MeasureFlag_Silent), orq_Success);
        ASSERT_EQ(s_api->wait(id, -1), orq_Success);
        *before = Points(id);
        ASSERT_EQ(s_api->close(id), orq_Success);

        const QString project = s_dir->filePath("projects/" + name + "/" + name + ".xpk");
        ASSERT_EQ(s_api->load(project.toStdWString().c_str(), id, ORQ_NAME_LENGTH), orq_Success);
        for (const QString& image : added)
            ASSERT_EQ(s_api->addImage(0, image.toStdWString().c_str()), orq_Success);
        OrqDialogScript::cScript safety({{[] { return false; }, [] {}}}, kKeptGuiLimitMs);
        EXPECT_EQ(s_api->measureWithGui(id, ORQ_NAME_LENGTH, orq_UserInterfaceMode_Minimal, kKeptFurtherFlags,
                                        nullptr),
                  orq_Success);
        *after = Points(id);
        std::printf("%s: %zu points, then %zu; verdict %d\n", name.toStdString().c_str(), before->size(),
                    after->size(), Verdict(id));
        ASSERT_EQ(s_api->close(id), orq_Success);
        QFile text(project);
        ASSERT_TRUE(text.open(QIODevice::ReadOnly));
        *file = QString::fromUtf8(text.readAll());
    }

    // Every point of the first run still there under its number, where it
    // was (an adjustment of more images moves it by hundredths of a
    // millimetre, another dot lies centimetres away).
    static void ExpectEveryNumberKept(const tKeptPoints& before, const tKeptPoints& after)
    {
        for (const auto& [number, xyz] : before) {
            const auto now = after.find(number);
            if (now == after.end())
                ADD_FAILURE() << "point " << number << " of the first run is no longer measured";
            else
                EXPECT_LT(KeptDistance(now->second, xyz), 0.5) << "point " << number;
        }
    }

    static QTemporaryDir* s_dir;
    static sKeptApi* s_api;
};

QTemporaryDir* KeptPointsTest::s_dir = nullptr;
sKeptApi* KeptPointsTest::s_api = nullptr;

// The real panel's 19 photographs of one camera (73 coded targets, 166
// plain dots of 12 mm, no two points closer than 37 mm): a subset measured
// first, the others added and measured with the assignment kept. The
// added photographs' targets of a dot measured before met at its point
// within the tolerance, yet the point took none of them (they moved it by
// more than the noise, a hundredth of a pixel, allows; the camera model
// leaves more) and they made a second point of their own, 0.04 to 0.33 mm
// from it. Now each dot is one point: as many points as before, under the
// same numbers, and no two closer than a target's diameter.
TEST_F(KeptPointsTest, PhotographsOfTheRealPanelAddedWithTheAssignmentKeptMeasureEachDotOnce)
{
    std::wstring templateId;
    ASSERT_NO_FATAL_FAILURE(OrqRealPanel::CreateTemplate(*s_api, 1, &templateId));
    QStringList images;
    ASSERT_NO_FATAL_FAILURE(OrqRealPanel::Images(&images));

    struct sSubset {
        const char* name;
        std::vector<int> first; // lines of images.txt, from 1; the others are added
    };
    const sSubset subsets[] = {{"A", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}},
                               {"B", {1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 2, 4, 6}},
                               {"C", {6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}}};
    for (const sSubset& subset : subsets) {
        SCOPED_TRACE(std::string("subset ") + subset.name);
        QStringList first, added;
        for (int line : subset.first)
            first << images[line - 1];
        for (const QString& image : images)
            if (!first.contains(image))
                added << image;
        tKeptPoints before, after;
        QString file;
        ASSERT_NO_FATAL_FAILURE(
            MeasureThenAdd(templateId, QString("Panel ") + subset.name, first, added, &before, &after, &file));
        ASSERT_GT(before.size(), 200u);
        ExpectEveryNumberKept(before, after);
        EXPECT_EQ(after.size(), before.size()) << "the photographs added show no dot the first ones do not";
        for (const sKeptPair& p : KeptPairsCloserThan(after, 12.0))
            ADD_FAILURE() << "points " << p.first << " and " << p.second << " lie " << p.distance << " mm apart";
        EXPECT_FALSE(file.contains("measured twice"));
    }
}

// Moves the plain targets of every fourth true point by a normal offset of
// `sd` pixels per coordinate in each observation file of `folder` (views
// 1 to `images`): rays that miss each other by tenths of a pixel where the
// others meet within the noise.
void KeptOffsetSomeTargets(const QString& folder, int images, double sd)
{
    std::map<int, std::map<int, int>> labels; // image -> label -> true number
    QFile truth(folder + "/truth.txt");
    ASSERT_TRUE(truth.open(QIODevice::ReadOnly | QIODevice::Text));
    for (const QString& line : QString(truth.readAll()).split('\n')) {
        const QStringList f = line.split(' ', Qt::SkipEmptyParts);
        if (f.size() == 4 && f[0] == "label")
            labels[f[1].toInt()][f[2].toInt()] = f[3].toInt();
    }
    std::mt19937 rnd(7);
    std::normal_distribution<double> off(0.0, sd);
    for (int v = 1; v <= images; ++v) {
        QFile obs(folder + QString("/view_%1.pgm.zobs").arg(v, 2, 10, QChar('0')));
        ASSERT_TRUE(obs.open(QIODevice::ReadOnly | QIODevice::Text));
        QStringList lines = QString(obs.readAll()).split('\n');
        obs.close();
        for (QString& line : lines) {
            const QStringList f = line.split(' ', Qt::SkipEmptyParts);
            if (f.size() != 4 || f[3] != "0" || labels[v][f[0].toInt()] % 4 != 0)
                continue;
            const double x = f[1].toDouble() + off(rnd), y = f[2].toDouble() + off(rnd);
            line = QString("%1 %2 %3 0").arg(f[0]).arg(x, 0, 'f', 6).arg(y, 0, 'f', 6);
        }
        ASSERT_TRUE(obs.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text));
        ASSERT_GT(obs.write(lines.join('\n').toUtf8()), 0);
    }
}

// A scene of the kernel's generator made to show the same case: targets
// from observation files at 0.02 px of noise, those of every fourth point
// moved by 0.15 px more (as a dot seen at a slant or a blemish on it moves
// them in real photographs: their rays miss each other by many times the
// noise the others show, well within the tolerance), measured in six of
// its sixteen images, then the other ten added with the assignment kept.
// Every point stands on one true point and no true point on two; every
// number of the first run stays on its point.
TEST_F(KeptPointsTest, ASceneWhoseRaysMissByMoreThanTheNoiseAddedWithTheAssignmentKeptMeasuresEachPointOnce)
{
    constexpr int kImages = 16, kFirst = 6;
    const QString folder = s_dir->filePath("model-misfit");
    ASSERT_TRUE(QDir().mkpath(folder));
    OrqShippedScene::sScene scene;
    ASSERT_NO_FATAL_FAILURE(OrqShippedScene::Generate(
        folder, {"--images", QString::number(kImages), "--uncoded", "150", "--noise", "0.02", "--seed", "2"}, &scene));
    ASSERT_NO_FATAL_FAILURE(KeptOffsetSomeTargets(folder, kImages, 0.15));
    const tKeptPoints truth = KeptTruth(folder);
    ASSERT_GT(truth.size(), 150u);
    QImage blank(scene.camera.iResolutionX, scene.camera.iResolutionY, QImage::Format_Grayscale8);
    blank.fill(40);
    ASSERT_TRUE(blank.save(folder + "/blank.pgm", "PGM"));
    QStringList first, added;
    for (int v = 1; v <= kImages; ++v) {
        const QString view = folder + QString("/view_%1.pgm").arg(v, 2, 10, QChar('0'));
        ASSERT_TRUE(QFile::link(folder + "/blank.pgm", view));
        (v <= kFirst ? first : added) << view;
    }
    std::wstring templateId;
    ASSERT_NO_FATAL_FAILURE(OrqShippedScene::CreateComponents(s_api->components, scene, &templateId));

    tKeptPoints before, after;
    QString file;
    ASSERT_NO_FATAL_FAILURE(MeasureThenAdd(templateId, "Misfit", first, added, &before, &after, &file));
    ASSERT_GT(before.size(), 100u);
    ExpectEveryNumberKept(before, after);
    std::map<int, std::vector<int>> onTruth; // true number -> measured points on it
    for (const auto& [number, xyz] : after)
        onTruth[KeptTrueNumber(truth, xyz)].push_back(number);
    EXPECT_FALSE(onTruth.count(0)) << "point " << onTruth[0].front() << " stands on no true point";
    for (const auto& [t, numbers] : onTruth)
        if (t && numbers.size() > 1)
            ADD_FAILURE() << "true point " << t << " measured as " << numbers.size() << " points (" << numbers[0]
                          << ", " << numbers[1] << ")";
    EXPECT_FALSE(file.contains("measured twice"));
}

// A coded target whose ring does not read in three of its images (blur, a
// steep view) is found there as a plain target, its dot. Those targets
// belong to the coded point: no plain point stands beside it, as the
// generator's observation files of such a scene show (codes 101 to 106,
// each written as a plain target in three of its images).
TEST_F(KeptPointsTest, ACodedTargetUnreadInSomeImagesGetsNoSecondPoint)
{
    const QString folder = s_dir->filePath("unread-codes");
    ASSERT_TRUE(QDir().mkpath(folder));
    OrqShippedScene::sScene scene;
    ASSERT_NO_FATAL_FAILURE(OrqShippedScene::Generate(
        folder, {"--images", "12", "--uncoded", "60", "--coded", "12", "--noise", "0.1", "--seed", "5"}, &scene));
    const tKeptPoints truth = KeptTruth(folder);
    std::map<int, int> unread; // code -> images where it is written as a plain target
    QStringList images;
    for (int v = 1; v <= 12; ++v) {
        const QString view = folder + QString("/view_%1.pgm").arg(v, 2, 10, QChar('0'));
        QFile obs(view + ".zobs");
        ASSERT_TRUE(obs.open(QIODevice::ReadOnly | QIODevice::Text));
        QStringList lines = QString(obs.readAll()).split('\n');
        obs.close();
        int label = 0;
        for (const QString& line : lines) {
            const QStringList f = line.split(' ', Qt::SkipEmptyParts);
            if (f.size() == 4 && f[3] == "0")
                label = std::max(label, f[0].toInt());
        }
        for (QString& line : lines) {
            const QStringList f = line.split(' ', Qt::SkipEmptyParts);
            const int code = f.size() == 4 && f[3] == "1" ? f[0].toInt() : 0;
            if (code >= 101 && code <= 106 && (v - (code - 100)) % 2 == 0 && unread[code] < 3) {
                line = QString("%1 %2 %3 0").arg(++label).arg(f[1], f[2]);
                ++unread[code];
            }
        }
        ASSERT_TRUE(obs.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text));
        obs.write(lines.join('\n').toUtf8());
        obs.close();
        images << view;
    }
    for (const auto& [code, n] : unread)
        ASSERT_EQ(n, 3) << "code " << code;
    QImage blank(scene.camera.iResolutionX, scene.camera.iResolutionY, QImage::Format_Grayscale8);
    blank.fill(40);
    ASSERT_TRUE(blank.save(folder + "/blank.pgm", "PGM"));
    for (const QString& view : images)
        ASSERT_TRUE(QFile::link(folder + "/blank.pgm", view));
    std::wstring templateId;
    ASSERT_NO_FATAL_FAILURE(OrqShippedScene::CreateComponents(s_api->components, scene, &templateId));

    // Measured at once, and again with photographs added and the
    // assignment kept.
    QStringList first = images.mid(0, 8), added = images.mid(8);
    tKeptPoints before, after;
    QString file;
    ASSERT_NO_FATAL_FAILURE(MeasureThenAdd(templateId, "Unread", first, added, &before, &after, &file));
    for (const tKeptPoints* points : {&before, &after})
        for (const auto& [code, n] : unread) {
            EXPECT_TRUE(points->count(code)) << "code " << code;
            for (const auto& [number, xyz] : *points)
                if (number != code && KeptDistance(xyz, truth.at(code)) < 1.0)
                    ADD_FAILURE() << "point " << number << " is a second point of code " << code << ", "
                                  << KeptDistance(xyz, truth.at(code)) << " mm from it";
        }
}

} // namespace
