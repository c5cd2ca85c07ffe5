// Real photographs of a flat panel (737 x 539 mm, a raised block of three
// targets), 20 images of a 24 mm camera at 2000 x 1333 px, measured from the
// target centres the kernel's own search found in them (testdata/panel: the
// reference set and one observation file per image), through the library as
// a host loads it at run time. The images are blank: with "Image
// coordinates from file" only their observation files are read.
#include "ORQ_API.h"
#include "ORQ_PanelData_test.h"
#include "ORQ_ShippedScene_test.h"
#include "testing/TemplateSettings.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QStringList>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The C entries this host uses, looked up in the loaded library.
struct sPanelApi {
    decltype(&gORQ_Init) init = nullptr;
    decltype(&gORQ_Release) release = nullptr;
    decltype(&gORQ_IsInitialized) isInitialized = nullptr;
    decltype(&gORQ_SetProjectDirectory) setProjectDirectory = nullptr;
    decltype(&gORQ_Components_CreateCamera) createCamera = nullptr;
    decltype(&gORQ_Components_Import) import = nullptr;
    decltype(&gORQ_Components_CreateTemplate) createTemplate = nullptr;
    decltype(&gORQ_Project_UseTemplate) useTemplate = nullptr;
    decltype(&gORQ_Project_SetName) setName = nullptr;
    decltype(&gORQ_Project_AddImage) addImage = nullptr;
    decltype(&gORQ_Project_StartMeasureNoGUI) start = nullptr;
    decltype(&gORQ_Project_WaitForMeasurementNoGUI) wait = nullptr;
    decltype(&gORQ_Object_Open) open = nullptr;
    decltype(&gORQ_Object_Close) close = nullptr;
    decltype(&gORQ_Project_GetImageCount) imageCount = nullptr;
    decltype(&gORQ_Project_GetEor) eor = nullptr;
    decltype(&gORQ_Project_GetCoordinateCount) coordinateCount = nullptr;

    std::string Load(void* library)
    {
        OrqShippedScene::cEntryFinder find(library);
        find(init, "gORQ_Init");
        find(release, "gORQ_Release");
        find(isInitialized, "gORQ_IsInitialized");
        find(setProjectDirectory, "gORQ_SetProjectDirectory");
        find(createCamera, "gORQ_Components_CreateCamera");
        find(import, "gORQ_Components_Import");
        find(createTemplate, "gORQ_Components_CreateTemplate");
        find(useTemplate, "gORQ_Project_UseTemplate");
        find(setName, "gORQ_Project_SetName");
        find(addImage, "gORQ_Project_AddImage");
        find(start, "gORQ_Project_StartMeasureNoGUI");
        find(wait, "gORQ_Project_WaitForMeasurementNoGUI");
        find(open, "gORQ_Object_Open");
        find(close, "gORQ_Object_Close");
        find(imageCount, "gORQ_Project_GetImageCount");
        find(eor, "gORQ_Project_GetEor");
        find(coordinateCount, "gORQ_Project_GetCoordinateCount");
        return find.Missing();
    }
};

// Point 2, a reference point, at the top border of the last image (the dot
// whole, part of its ring cut off), 2.6 px from where a camera without
// distortion puts it: right, but at the edge of what the camera's start
// values describe.
const char* const kBorderObservation = "2 1129.16 16.9697 1";

struct sPanelResult {
    int oriented = 0;
    unsigned coded = 0, uncoded = 0;
};

class PanelMeasureTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { OrqShippedScene::StartLibrary(&s_dir, &s_api); }
    static void TearDownTestSuite() { OrqShippedScene::StopLibrary(&s_dir, &s_api); }

    // The panel's camera (the start values of the photographs' camera: every
    // parameter free) and reference set in the catalogue, once.
    void SetUp() override
    {
        ASSERT_NE(s_api, nullptr);
        if (!s_camera.empty())
            return;
        sORQ_Camera camera = OrqPanelData::StartCamera(L"Panel camera 24 mm");
        sORQ_CameraDistortion& d = camera.cDistortion;
        d.bCalibXh = d.bCalibYh = d.bCalibA1 = d.bCalibA2 = d.bCalibA3 = true;
        d.bCalibB1 = d.bCalibB2 = d.bCalibC1 = d.bCalibC2 = true;
        wchar_t id[ORQ_NAME_LENGTH] = {0};
        ASSERT_EQ(s_api->createCamera(&camera, id, ORQ_NAME_LENGTH), orq_Success);
        s_camera = id;
        const std::wstring reference = QString(ORQ_PANEL_DATA "/reference.obc").toStdWString();
        ASSERT_EQ(s_api->import(orq_Cmp_Reference, L"Panel", reference.c_str(), orq_FormatOBC, id, ORQ_NAME_LENGTH),
                  orq_Success);
        s_reference = id;
    }

    // Blank images of the camera's size in a folder of their own, each with
    // the observation file of its photograph: only the coded targets, or
    // every target; `extra` appended to the last image's file.
    static void WriteImages(const QString& folder, bool dots, const QString& extra, QStringList* images)
    {
        ASSERT_TRUE(QDir().mkpath(folder));
        const QStringList files = QDir(ORQ_PANEL_DATA "/sidecars").entryList({"*.zobs"}, QDir::Files, QDir::Name);
        ASSERT_EQ(files.size(), 20);
        QImage blank(2000, 1333, QImage::Format_Grayscale8);
        blank.fill(128);
        for (const QString& file : files) {
            const QString image = folder + "/" + file.chopped(5);
            ASSERT_TRUE(blank.save(image, "PNG"));
            QFile in(QString(ORQ_PANEL_DATA "/sidecars/") + file);
            ASSERT_TRUE(in.open(QIODevice::ReadOnly | QIODevice::Text));
            QStringList lines;
            for (const QString& line : QString(in.readAll()).split('\n', Qt::SkipEmptyParts)) {
                const QStringList parts = line.split(' ', Qt::SkipEmptyParts);
                const bool target = parts.size() == 4 && !line.startsWith('#');
                if (!target || dots || parts[3] == "1")
                    lines << line;
            }
            if (file == files.last() && !extra.isEmpty())
                lines << extra;
            QFile out(image + ".zobs");
            ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Text));
            out.write((lines.join('\n') + '\n').toUtf8());
            *images << image;
        }
    }

    // A template of the camera and the reference set with `accuracy`
    // ("Assign accuracy"), a project of `images`, measured without GUI.
    static void Measure(const QString& name, const QStringList& images, int accuracy, sPanelResult* result,
                        const std::wstring& reference = s_reference)
    {
        sORQ_ComponentListItem items[2];
        std::memset(items, 0, sizeof items);
        OrqTesting::SetText(items[0].sID, ORQ_NAME_LENGTH, s_camera);
        OrqTesting::SetText(items[1].sID, ORQ_NAME_LENGTH, reference);
        sORQ_Template templ;
        std::memset(&templ, 0, sizeof templ);
        OrqTesting::SetText(templ.sName, ORQ_NAME_LENGTH, name.toStdWString());
        templ.uItemCount = 2;
        templ.pItems = items;
        templ.cSettings = OrqTesting::WorkingSettings();
        templ.cSettings.iAssignAccuracy = accuracy;
        wchar_t templateId[ORQ_NAME_LENGTH] = {0};
        ASSERT_EQ(s_api->createTemplate(&templ, templateId, ORQ_NAME_LENGTH), orq_Success);
        ASSERT_EQ(s_api->useTemplate(templateId, true), orq_Success);
        ASSERT_EQ(s_api->setName(name.toStdWString().c_str(), 1), orq_Success);
        for (const QString& image : images)
            ASSERT_EQ(s_api->addImage(0, image.toStdWString().c_str()), orq_Success);
        wchar_t id[256] = {0};
        ASSERT_EQ(s_api->start(id, 256, orq_MeasureFlag_Silent), orq_Success);
        ASSERT_EQ(s_api->wait(id, 300000), orq_Success);

        void* h = nullptr;
        ASSERT_EQ(s_api->open(id, orq_OpenRead, &h), orq_Success);
        unsigned count = 0;
        ASSERT_EQ(s_api->imageCount(h, &count), orq_Success);
        EXPECT_EQ(count, unsigned(images.size()));
        for (unsigned i = 0; i < count; ++i) {
            sORQ_6DoF pose;
            std::memset(&pose, 0, sizeof pose);
            ASSERT_EQ(s_api->eor(h, &pose, int(i)), orq_Success);
            result->oriented += (pose.iValidValues & 8) ? 1 : 0;
        }
        ASSERT_EQ(s_api->coordinateCount(h, &result->coded, orq_PointType_Coded), orq_Success);
        ASSERT_EQ(s_api->coordinateCount(h, &result->uncoded, orq_PointType_NonCoded), orq_Success);
        ASSERT_EQ(s_api->close(h), orq_Success);
    }

    static QTemporaryDir* s_dir;
    static sPanelApi* s_api;
    static std::wstring s_camera, s_reference;
};

QTemporaryDir* PanelMeasureTest::s_dir = nullptr;
sPanelApi* PanelMeasureTest::s_api = nullptr;
std::wstring PanelMeasureTest::s_camera;
std::wstring PanelMeasureTest::s_reference;

// One observation at the border of an image, right but where the camera's
// start values put it 2.6 px off, once set the resection of that image on a
// degenerate start that ended every image but one and the measurement. It
// costs at most itself: every image is oriented, every coded point measured.
TEST_F(PanelMeasureTest, OneObservationAtAnImagesBorderCostsAtMostItself)
{
    for (const bool extra : {false, true}) {
        SCOPED_TRACE(extra ? "with the border observation" : "as found");
        const QString name = extra ? "Border" : "Plain";
        QStringList images;
        ASSERT_NO_FATAL_FAILURE(WriteImages(s_dir->filePath(name), false, extra ? kBorderObservation : "", &images));
        sPanelResult result;
        ASSERT_NO_FATAL_FAILURE(Measure(name, images, 200, &result));
        EXPECT_EQ(result.oriented, 20);
        EXPECT_EQ(result.coded, 73u);
        EXPECT_EQ(result.uncoded, 0u);
    }
}

// Every plain dot of the panel, some found in only 8 of the 19 images that
// frame it, becomes a point; "Complete" assignment (0) assigns at least what
// the default (200 candidates per target) does.
TEST_F(PanelMeasureTest, EveryDotFoundInThreeImagesBecomesAPointWhateverTheAssignAccuracy)
{
    std::vector<unsigned> uncoded;
    for (const int accuracy : {200, 0}) {
        SCOPED_TRACE(accuracy);
        const QString name = "Dots " + QString::number(accuracy);
        QStringList images;
        ASSERT_NO_FATAL_FAILURE(WriteImages(s_dir->filePath(name), true, "", &images));
        sPanelResult result;
        ASSERT_NO_FATAL_FAILURE(Measure(name, images, accuracy, &result));
        EXPECT_EQ(result.oriented, 20);
        EXPECT_EQ(result.coded, 73u);
        uncoded.push_back(result.uncoded);
    }
    ASSERT_EQ(uncoded.size(), 2u);
    EXPECT_EQ(uncoded[0], 166u);
    EXPECT_GE(uncoded[1], uncoded[0]);
}

// The raised target's reference coordinates typed wrong, 5 m above the
// panel: above every camera, so none of its observations can be projected
// where the orientations and the adjustment start, which once ended the
// solver ("Residual and Jacobian evaluation failed") and the measurement.
// They are set aside: every image is oriented, every other coded point
// measured.
TEST_F(PanelMeasureTest, AReferencePointNoCameraCanSeeCostsOnlyItsObservations)
{
    QFile in(ORQ_PANEL_DATA "/reference.obc");
    ASSERT_TRUE(in.open(QIODevice::ReadOnly | QIODevice::Text));
    QString text = QString(in.readAll());
    const QString raised = "74 379.4738 290.9405 203.5887";
    ASSERT_TRUE(text.contains(raised));
    text.replace(raised, "74 379.4738 290.9405 5000");
    const QString file = s_dir->filePath("wrong.obc");
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Text));
    out.write(text.toUtf8());
    out.close();
    wchar_t reference[ORQ_NAME_LENGTH] = {0};
    ASSERT_EQ(s_api->import(orq_Cmp_Reference, L"Panel, point 74 wrong", file.toStdWString().c_str(), orq_FormatOBC,
                            reference, ORQ_NAME_LENGTH),
              orq_Success);

    QStringList images;
    ASSERT_NO_FATAL_FAILURE(WriteImages(s_dir->filePath("Wrong"), false, "", &images));
    sPanelResult result;
    ASSERT_NO_FATAL_FAILURE(Measure("Wrong", images, 200, &result, reference));
    EXPECT_EQ(result.oriented, 20);
    EXPECT_GE(result.coded, 72u);
}

} // namespace
