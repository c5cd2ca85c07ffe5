// Real photographs of a real panel (testdata/real-panel: 19 photographs of a
// 24 mm camera at 2000 x 1333 px as the camera software wrote them, 73
// coded targets, flash-lit retro-reflective dots), measured from their
// pixels through the library as a host loads it at run time, with the
// header's default search (Sobel edge operator, 16 rays) and with the
// sub-pixel edge operator and 64 rays: every code read right, every image
// oriented, and the coded points as precise as an independent measurement
// of the panel shows (3D RMS after a similarity fitted on all of them).
#include "ORQ_ShippedScene_test.h"
#include "ORQ_SimilarityRms_test.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTextStream>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// The C entries of this host: those every host of these tests uses, the
// catalogue imports, and the measurement without GUI and its points.
struct sRealPanelApi : OrqShippedScene::sHostApi {
    decltype(&gORQ_Components_Import) import = nullptr;
    decltype(&gORQ_Project_StartMeasureNoGUI) start = nullptr;
    decltype(&gORQ_Project_WaitForMeasurementNoGUI) wait = nullptr;
    decltype(&gORQ_Object_Open) open = nullptr;
    decltype(&gORQ_Object_Close) close = nullptr;
    decltype(&gORQ_Project_GetImageCount) imageCount = nullptr;
    decltype(&gORQ_Project_GetEor) eor = nullptr;
    decltype(&gORQ_Project_GetCoordinateCount) coordinateCount = nullptr;
    decltype(&gORQ_Project_GetCoordinates) coordinates = nullptr;

    // Empty when the library has every entry, else the first it lacks.
    std::string Load(void* library)
    {
        OrqShippedScene::cEntryFinder find(library);
        LoadHost(find);
        find(import, "gORQ_Components_Import");
        find(start, "gORQ_Project_StartMeasureNoGUI");
        find(wait, "gORQ_Project_WaitForMeasurementNoGUI");
        find(open, "gORQ_Object_Open");
        find(close, "gORQ_Object_Close");
        find(imageCount, "gORQ_Project_GetImageCount");
        find(eor, "gORQ_Project_GetEor");
        find(coordinateCount, "gORQ_Project_GetCoordinateCount");
        find(coordinates, "gORQ_Project_GetCoordinates");
        return find.Missing();
    }
};


// What one measurement of the panel gave.
struct sRealPanelResult {
    int oriented = 0;
    int coded = 0, uncoded = 0;
    std::vector<int> unknownCodes; // coded points the panel does not carry
    double rms = 0;                // mm, of the coded points against the truth
};

class RealPanelMeasure : public ::testing::Test {
protected:
    static void SetUpTestSuite() { OrqShippedScene::StartLibrary(&s_dir, &s_api); }
    static void TearDownTestSuite() { OrqShippedScene::StopLibrary(&s_dir, &s_api); }

    // The camera's start values and the reference points imported from
    // their files, as a user does, and the panel's true coded points.
    void SetUp() override
    {
        ASSERT_NE(s_api, nullptr);
        if (!s_camera.empty())
            return;
        wchar_t id[ORQ_NAME_LENGTH] = {0};
        const std::wstring camera = QString(ORQ_REAL_PANEL_DATA "/camera.ior").toStdWString();
        ASSERT_EQ(s_api->import(orq_Cmp_Camera, L"Panel camera 24 mm", camera.c_str(), orq_FormatIOR, id,
                                ORQ_NAME_LENGTH),
                  orq_Success);
        s_camera = id;
        const std::wstring reference = QString(ORQ_REAL_PANEL_DATA "/reference.obc").toStdWString();
        ASSERT_EQ(s_api->import(orq_Cmp_Reference, L"Real panel", reference.c_str(), orq_FormatOBC, id,
                                ORQ_NAME_LENGTH),
                  orq_Success);
        s_reference = id;
        for (const OrqShippedScene::sPoint& p : OrqShippedScene::ReadPoints(ORQ_REAL_PANEL_DATA "/truth-coded.txt"))
            s_truth[p.number] = Eigen::Vector3d(p.xyz[0], p.xyz[1], p.xyz[2]);
        ASSERT_EQ(s_truth.size(), 73u);
    }

    // The photographs measured from their pixels with the edge operator and
    // search rays (the template's indices) given.
    static void Measure(const QString& name, int edgeOperator, int rays, sRealPanelResult* result)
    {
        sORQ_ComponentListItem items[2];
        std::memset(items, 0, sizeof items);
        OrqTesting::SetText(items[0].sID, ORQ_NAME_LENGTH, s_camera);
        OrqTesting::SetText(items[1].sID, ORQ_NAME_LENGTH, s_reference);
        sORQ_Template templ;
        std::memset(&templ, 0, sizeof templ);
        OrqTesting::SetText(templ.sName, ORQ_NAME_LENGTH, name.toStdWString());
        templ.uItemCount = 2;
        templ.pItems = items;
        templ.cSettings = OrqTesting::WorkingSettings();
        templ.cSettings.bLoadTargetsFromFile = false;
        templ.cSettings.dTargetDiameterMM = 12.0;
        templ.cSettings.iEdgeOperator = edgeOperator;
        templ.cSettings.iEllipsenEdges = rays;
        wchar_t templateId[ORQ_NAME_LENGTH] = {0};
        ASSERT_EQ(s_api->components.createTemplate(&templ, templateId, ORQ_NAME_LENGTH), orq_Success);
        ASSERT_EQ(s_api->useTemplate(templateId, true), orq_Success);
        ASSERT_EQ(s_api->setName(name.toStdWString().c_str(), 1), orq_Success);

        QFile list(ORQ_REAL_PANEL_DATA "/images.txt");
        ASSERT_TRUE(list.open(QIODevice::ReadOnly | QIODevice::Text));
        const QStringList images = QString(list.readAll()).split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(images.size(), 19);
        for (const QString& image : images) {
            const QString file = QString(ORQ_REAL_PANEL_DATA "/") + image.trimmed();
            ASSERT_EQ(s_api->addImage(0, file.toStdWString().c_str()), orq_Success) << file.toStdString();
        }
        wchar_t id[ORQ_NAME_LENGTH] = {0};
        ASSERT_EQ(s_api->start(id, ORQ_NAME_LENGTH, orq_MeasureFlag_Silent), orq_Success);
        ASSERT_EQ(s_api->wait(id, -1), orq_Success);

        void* h = nullptr;
        ASSERT_EQ(s_api->open(id, orq_OpenRead, &h), orq_Success);
        unsigned count = 0;
        EXPECT_EQ(s_api->imageCount(h, &count), orq_Success);
        for (unsigned i = 0; i < count; ++i) {
            sORQ_6DoF pose;
            std::memset(&pose, 0, sizeof pose);
            EXPECT_EQ(s_api->eor(h, &pose, int(i)), orq_Success);
            result->oriented += (pose.iValidValues & 8) ? 1 : 0;
        }
        EXPECT_EQ(s_api->coordinateCount(h, &count, orq_PointType_All), orq_Success);
        std::vector<sORQ_Point> points(count);
        if (count)
            EXPECT_EQ(s_api->coordinates(h, points.data(), count, orq_PointType_All), orq_Success);
        EXPECT_EQ(s_api->close(h), orq_Success);

        std::vector<Eigen::Vector3d> measured, truth;
        for (const sORQ_Point& p : points) {
            if (!(p.iValidValues & orq_ValidCoordinate))
                continue;
            if (p.iNum >= templ.cSettings.iFirstUncodedPointNumber) {
                ++result->uncoded;
                continue;
            }
            ++result->coded;
            const auto known = s_truth.find(p.iNum);
            if (known == s_truth.end()) {
                result->unknownCodes.push_back(p.iNum);
                continue;
            }
            measured.emplace_back(p.dX, p.dY, p.dZ);
            truth.push_back(known->second);
        }
        ASSERT_GE(measured.size(), 10u);
        result->rms = OrqShippedScene::SimilarityRms(measured, truth);
        std::printf("%s: %d images oriented, %d coded and %d plain points, coded points %.4f mm RMS\n",
                    name.toStdString().c_str(), result->oriented, result->coded, result->uncoded, result->rms);
    }

    static QTemporaryDir* s_dir;
    static sRealPanelApi* s_api;
    static std::wstring s_camera, s_reference;
    static std::map<int, Eigen::Vector3d> s_truth;
};

QTemporaryDir* RealPanelMeasure::s_dir = nullptr;
sRealPanelApi* RealPanelMeasure::s_api = nullptr;
std::wstring RealPanelMeasure::s_camera;
std::wstring RealPanelMeasure::s_reference;
std::map<int, Eigen::Vector3d> RealPanelMeasure::s_truth;

// On these photographs a dot's brightness and the background around it vary
// (flash glare on the carbon, the dots' own uneven light, the rings'
// light): the sub-pixel operator, taking each ray's edge between the levels
// the ray itself has there, is the more precise of the two (one level per
// target gave 0.016 mm), and Sobel keeps its 0.0137 mm. The panel's two
// measurements agree to about 0.010 mm.
TEST_F(RealPanelMeasure, SubPixelOperatorIsTheMorePreciseOnRealPhotographs)
{
    struct sCase {
        const char* name;
        int edgeOperator, rays;
        double bound; // mm
    };
    const sCase cases[] = {{"Sobel, 16 rays", 0, 1, 0.0140}, {"Sub-pixel, 64 rays", 2, 3, 0.0125}};
    std::vector<double> rms;
    for (const sCase& c : cases) {
        SCOPED_TRACE(c.name);
        sRealPanelResult result;
        ASSERT_NO_FATAL_FAILURE(Measure(c.name, c.edgeOperator, c.rays, &result));
        EXPECT_EQ(result.oriented, 19);
        EXPECT_EQ(result.coded, 73);
        EXPECT_TRUE(result.unknownCodes.empty()) << "first code the panel does not carry: " << result.unknownCodes[0];
        EXPECT_GE(result.uncoded, 160);
        EXPECT_LE(result.rms, c.bound);
        rms.push_back(result.rms);
    }
    ASSERT_EQ(rms.size(), 2u);
    EXPECT_LT(rms[1], rms[0]);
}

} // namespace
