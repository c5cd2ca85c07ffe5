// A host measuring photographs crowded with plain dots, through libORQ.so
// loaded at run time (dlopen, C entries only): the generator's demo scene
// with 5,000 plain dots besides its coded ones, found in the pixels. Plain
// dots crowd where a coded target's ring would lie; none may be read as a
// code, no reference point whose coordinates are right may be blamed, and no
// image may be said to carry another code set.
#include "ORQ_API.h"
#include "ORQ_HostFiles_test.h"
#include "ORQ_ShippedScene_test.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <array>
#include <cmath>
#include <map>
#include <string>

namespace {

constexpr int kCrowdImages = 10;
constexpr int kCrowdWaitMs = 1200000;
// A coded point further than this from where its target stands is made of
// another target's rays (a misread); the scene's noise keeps right ones
// within a few hundredths, a target touched by a neighbour within 0.2.
constexpr double kCrowdCodedWithinMm = 0.25;

struct sCrowdApi : OrqShippedScene::sRunApi {
    std::string Load(void* library)
    {
        OrqShippedScene::cEntryFinder find(library);
        LoadRun(find);
        return find.Missing();
    }
};

// The generator's coded points: number -> X, Y, Z.
std::map<int, std::array<double, 3>> CrowdCodedTruth(const QString& scene)
{
    std::map<int, std::array<double, 3>> coded;
    const QStringList lines = QString::fromUtf8(OrqHostFiles::Bytes(scene + "/truth.txt")).split('\n');
    for (const QString& line : lines) {
        const QStringList f = line.split(' ', Qt::SkipEmptyParts);
        if (f.size() >= 6 && f[0] == "point" && f[5] == "1")
            coded[f[1].toInt()] = {f[2].toDouble(), f[3].toDouble(), f[4].toDouble()};
    }
    return coded;
}

TEST(HostCrowdedPhotosTest, NoCodeIsReadOffAPlainDotAndNoRightReferenceIsBlamed)
{
    QTemporaryDir* dir = nullptr;
    sCrowdApi* api = nullptr;
    struct sStop {
        QTemporaryDir** dir;
        sCrowdApi** api;
        ~sStop() { OrqShippedScene::StopLibrary(dir, api); }
    } stop{&dir, &api};
    ASSERT_NO_FATAL_FAILURE(OrqShippedScene::StartLibrary(&dir, &api));
    const QString scene = dir->filePath("scene");
    OrqShippedScene::sScene synth;
    ASSERT_NO_FATAL_FAILURE(OrqShippedScene::Generate(
        scene,
        {"--images", QString::number(kCrowdImages), "--seed", "4", "--uncoded", "5000", "--photo", "--bits", "14"},
        &synth));
    std::wstring templateId;
    ASSERT_NO_FATAL_FAILURE(
        OrqShippedScene::CreateComponents(api->components, synth, &templateId, OrqShippedScene::PhotoSettings()));
    ASSERT_EQ(api->useTemplate(templateId.c_str(), true), orq_Success);
    ASSERT_EQ(api->setName(L"Crowd", 1), orq_Success);
    for (int v = 1; v <= kCrowdImages; ++v) {
        const QString image = scene + QString("/view_%1.pgm").arg(v, 2, 10, QChar('0'));
        ASSERT_EQ(api->addImage(0, image.toStdWString().c_str()), orq_Success) << v;
    }
    wchar_t id[ORQ_NAME_LENGTH] = {0};
    ASSERT_EQ(api->start(id, ORQ_NAME_LENGTH, orq_MeasureFlag_Silent), orq_Success);
    ASSERT_EQ(api->wait(id, kCrowdWaitMs), orq_Success);

    // Every coded point stands where its own target does.
    const OrqShippedScene::tPoints measured = OrqShippedScene::PointsOf(*api, id);
    const auto truth = CrowdCodedTruth(scene);
    ASSERT_GT(truth.size(), 40u);
    int found = 0;
    for (const auto& [number, xyz] : truth) {
        const auto m = measured.find(number);
        if (m == measured.end())
            continue;
        ++found;
        const double off = std::hypot(m->second[0] - xyz[0], m->second[1] - xyz[1], m->second[2] - xyz[2]);
        EXPECT_LT(off, kCrowdCodedWithinMm) << "coded point " << number << " lies " << off << " mm from its target";
    }
    EXPECT_GE(found, 40);
    EXPECT_GT(measured.size(), 4500u);

    // The protocol and the images' notes, as the project file keeps them.
    const QByteArray project = OrqHostFiles::Bytes(dir->filePath("projects/Crowd/Crowd.xpk"));
    ASSERT_FALSE(project.isEmpty());
    EXPECT_TRUE(project.contains("Result: passed")) << "the measurement did not pass";
    EXPECT_FALSE(project.contains("check its coordinates in the reference set"))
        << "a reference point whose coordinates are right was blamed";
    EXPECT_FALSE(project.contains("may carry another code set"))
        << "an image was said to carry another code set";

    EXPECT_EQ(api->close(id), orq_Success);
}

} // namespace
