// The measurement driver model and the measurement tables on the kernel
// stand-in: a measurement driven from start to finish and one stopped,
// events on the GUI thread in the kernel's order, results against the C
// API, image blocks, the camera service and the camera-settings model.
#include "qMod_CommonCheckCameraK5Settings.h"
#include "qMod_CommonMeaMain.h"
#include "qMod_MeaTables.h"

#include "ORQ_API.h"
#include "cORQ_Event.h"
#include "cORQ_EventHandler.h"
#include "cORQ_Instance.h"
#include "cORQ_ZephInterface.h"
#include "qORQ_BaseDI.h"
#include "tORQ_ImageBuffer.h"

#include "ZEPH_Codes.h"
#include "ZEPH_Kernel.h"
#include "compute/ZephSynth.h"
#include "qt/QtTestFixture.h"
#include "testing/LogCapture.h"
#include "testing/SyntheticTemplate.h"

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using OrqTesting::SetText;

constexpr int kNoAdditionalImagesForTest = orq_MeasureFlag_NoAdditionalImages;

bool WaitUntil(const std::function<bool()>& condition, int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

// What a page of the measurement dialog sees of the event handler's
// signals: (type, detail) in arrival order, and whether all came on the
// GUI thread.
struct sEventLog {
    struct sEntry {
        int type;
        int detail;
    };
    std::vector<sEntry> entries;
    bool allOnGuiThread = true;
    std::vector<int> measuredImages;          // image numbers of image-measured events
    bool measuredEntriesConsistent = true;    // each entry had the measured bit and a name
    std::vector<float> lastCoordinates;
    std::vector<int> lastNumbers;
    std::vector<double> lastScaleMeasured;
    double lastSigma0 = DBL_MAX;
    bool measureInterfaceAtFinish = true;

    int Count(int type, int detail = -1) const
    {
        int n = 0;
        for (const auto& e : entries)
            if (e.type == type && (detail < 0 || e.detail == detail))
                ++n;
        return n;
    }
    int IndexOf(int type, int detail) const
    {
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (entries[i].type == type && entries[i].detail == detail)
                return int(i);
        return -1;
    }
};

class MeasurementModelTest : public OrqTesting::QtTest {
protected:
    void SetUp() override
    {
        QtTest::SetUp();
        qputenv("ZEPH_DATA_DIR", (privateFolder() + "/kernel").toLocal8Bit());
        qunsetenv("ZEPH_FAIL");
        ASSERT_EQ(gORQ_Init(1), orq_Success);
        m_instance = cORQ_Instance::Get();
        ASSERT_NE(m_instance, nullptr);
        m_session = m_instance->GetConduit();
        ASSERT_NE(m_session, nullptr);
        const QString projects = privateFolder() + "/projects";
        ASSERT_TRUE(QDir().mkpath(projects));
        ASSERT_EQ(gORQ_SetProjectDirectory(projects.toStdWString().c_str()), orq_Success);
    }
    void TearDown() override
    {
        if (m_instance && m_instance->GetEventHandler())
            m_instance->DestroyEventHandler();
        while (gORQ_IsInitialized() == orq_Success)
            gORQ_Release();
        cORQ_Instance::DestroyInstance();
        qunsetenv("ZEPH_DATA_DIR");
        QtTest::TearDown();
    }

    // A synthetic scene, its components in the catalogue and a template.
    void MakeScene(int images)
    {
        zeph::compute::SynthOptions options;
        options.images = images;
        options.reference = 10;
        options.coded = 6;
        options.uncoded = 6;
        options.scaleBars = 2;
        options.noise = 0.05;
        options.seed = 11;
        OrqTesting::sSyntheticScene made;
        ASSERT_NO_FATAL_FAILURE(OrqTesting::WriteSyntheticScene(options, privateFolder() + "/scene", &made));
        m_synth = made.synth;
        m_scene = made.folder;
        m_images = made.images;
        OrqTesting::sSyntheticTemplate ids;
        ASSERT_NO_FATAL_FAILURE(OrqTesting::CreateSyntheticTemplate(m_synth, &ids));
        m_cameraPath = QString::fromStdWString(ids.cameraId);
        m_templatePath = QString::fromStdWString(ids.templateId);
    }

    // Connects the log to the instance's event handler, as the pages do.
    void Record(qMod_CommonMeaMain* model, sEventLog* log)
    {
        cORQ_EventHandler* handler = m_instance->GetEventHandler();
        ASSERT_NE(handler, nullptr);
        QThread* gui = QThread::currentThread();
        auto note = [log, gui](int type, int detail) {
            log->entries.push_back({type, detail});
            if (QThread::currentThread() != gui)
                log->allOnGuiThread = false;
        };
        QObject::connect(handler, &cORQ_EventHandler::receivedEventProgressData, handler,
                         [note](cORQ_EventProgress*) { note(1, 0); });
        QObject::connect(handler, &cORQ_EventHandler::receivedEventMeasured3dPntsData, handler,
                         [note, log](cORQ_EventMeasured3dPnts* e) {
                             note(2, int(e->GetPointCount()));
                             log->lastCoordinates = e->liCoordinates;
                             log->lastNumbers = e->liNumbers;
                         });
        QObject::connect(handler, &cORQ_EventHandler::receivedEvenImageOrientedData, handler,
                         [note](cORQ_EventImageOriented* e) { note(3, e->iOrientedCount); });
        QObject::connect(handler, &cORQ_EventHandler::receivedEvenScalesUpdatedData, handler,
                         [note, log](cORQ_EventScalesUpdated* e) {
                             note(4, int(e->liScales.size()));
                             log->lastScaleMeasured.clear();
                             for (const auto& s : e->liScales)
                                 log->lastScaleMeasured.push_back(s.dMeasured);
                         });
        QObject::connect(handler, &cORQ_EventHandler::receivedEvenImageMeasuredData, handler,
                         [note, log](cORQ_EventImageMeasured* e) {
                             note(5, int(e->liImages.size()));
                             if (e->liImages.size() != 1) {
                                 log->measuredEntriesConsistent = false;
                                 return;
                             }
                             const auto& image = e->liImages[0];
                             log->measuredImages.push_back(image.iNumber);
                             if (!cORQ_EventImageMeasured::IsMeasured(image.iState) || image.sName.isEmpty())
                                 log->measuredEntriesConsistent = false;
                         });
        QObject::connect(handler, &cORQ_EventHandler::receivedEventMeasurementStateData, handler,
                         [note, log, model](cORQ_EventMeasurementState* e) {
                             note(6, e->iState);
                             if (e->iState == 4)
                                 log->measureInterfaceAtFinish = model->HasMeasureInterface();
                         });
        QObject::connect(handler, &cORQ_EventHandler::receivedEventMagicNumbersData, handler,
                         [note, log](cORQ_EventMagicNumbers* e) {
                             note(7, 0);
                             log->lastSigma0 = e->dSigma0;
                         });
    }

    // A project of the scene's images on a new driver model, ready to measure.
    void StartProject(qMod_CommonMeaMain* model, const QString& name)
    {
        ASSERT_EQ(model->Init(m_session, QString::fromWCharArray(zeph::ZEPH_DI_PROJECT_CMD), 3), 0);
        ASSERT_EQ(model->CreateProject(name, m_templatePath, false), 0);
        EXPECT_TRUE(model->HasMeasureInterface());
        EXPECT_EQ(model->GetMeasurementId(), "/projects/" + name + "/project.obj");
        model->AddImages(0, m_images);
        ASSERT_TRUE(model->SetMeasureParameters(0));
    }

    cORQ_Instance* m_instance = nullptr;
    zeph::cZEPH_Conduit* m_session = nullptr;
    zeph::compute::SynthScene m_synth;
    QString m_scene;
    QStringList m_images;
    QString m_cameraPath;
    QString m_templatePath;
};

TEST_F(MeasurementModelTest, DrivesAMeasurementToTheEndWithEventsInKernelOrderAndResultsAsTheCApiReadsThem)
{
    MakeScene(4);
    ASSERT_FALSE(m_templatePath.isEmpty());
    ASSERT_NE(m_instance->CreateEventHandler(), nullptr);
    qMod_CommonMeaMain model;
    sEventLog log;
    Record(&model, &log);
    qMod_TableMeasured3dPoints points; // follows the handler's measured-points signal
    points.SetMeaModel(&model);
    QAbstractItemModelTester pointsTester(&points, QAbstractItemModelTester::FailureReportingMode::Warning);
    QSignalSpy rebundle(&model, &qMod_CommonMeaMain::OnBundleStateChanged);

    StartProject(&model, "Driven");
    EXPECT_EQ(model.GetProjectCameraNames(), QStringList{"Synthetic camera"});
    EXPECT_EQ(model.GetProjectCameraTransferModes().size(), 1);
    EXPECT_EQ(model.GetImageFileNames(0).size(), m_images.size());
    EXPECT_TRUE(model.IsAdditionalImagesRequested()); // the last command row asks for the camera's images
    ASSERT_TRUE(model.SetMeasureParameters(kNoAdditionalImagesForTest));
    EXPECT_FALSE(model.IsAdditionalImagesRequested());

    // A second project of the same name is refused without overwrite.
    {
        qMod_CommonMeaMain other;
        ASSERT_EQ(other.Init(m_session, QString::fromWCharArray(zeph::ZEPH_DI_PROJECT_CMD), 3), 0);
        EXPECT_EQ(other.CreateProject("Driven", m_templatePath, false), 1);
        EXPECT_FALSE(other.HasMeasureInterface());
    }

    ASSERT_TRUE(model.ExecuteMeasureCommand());
    ASSERT_TRUE(WaitUntil([&] { return log.Count(6, 4) > 0; }, 240000)) << log.entries.size() << " events";
    QCoreApplication::processEvents();

    // --- order and thread
    EXPECT_TRUE(log.allOnGuiThread);
    ASSERT_FALSE(log.entries.empty());
    EXPECT_EQ(log.entries.front().type, 6);
    EXPECT_EQ(log.entries.front().detail, 1);
    EXPECT_EQ(log.entries.back().type, 6);
    EXPECT_EQ(log.entries.back().detail, 4);
    EXPECT_FALSE(log.measureInterfaceAtFinish); // released before "finished" arrived
    const int orientStart = log.IndexOf(6, 5), orientEnd = log.IndexOf(6, 6);
    const int bundleStart = log.IndexOf(6, 2), bundleEnd = log.IndexOf(6, 3);
    ASSERT_GE(orientStart, 0);
    EXPECT_LT(orientStart, orientEnd);
    EXPECT_LT(orientEnd, bundleStart);
    EXPECT_LT(bundleStart, bundleEnd);
    // Every image measured before the orientation, in the kernel's order,
    // each read while the kernel held the run: measured bit and name set.
    EXPECT_EQ(log.Count(5), int(m_images.size()));
    EXPECT_TRUE(log.measuredEntriesConsistent);
    for (std::size_t i = 0; i < log.entries.size(); ++i) {
        if (log.entries[i].type == 5) {
            EXPECT_LT(int(i), orientStart);
        }
    }
    EXPECT_EQ(std::set<int>(log.measuredImages.begin(), log.measuredImages.end()).size(), m_images.size());
    EXPECT_GT(log.Count(1), 0);
    EXPECT_GT(log.Count(7), 0);
    ASSERT_FALSE(rebundle.isEmpty());
    EXPECT_FALSE(rebundle.last().at(0).toBool());

    // --- results against the C API
    void* h = nullptr;
    const std::wstring id = model.GetMeasurementId().toStdWString();
    ASSERT_EQ(gORQ_Object_Open(id.c_str(), orq_OpenRead, &h), orq_Success);
    unsigned all = 0;
    ASSERT_EQ(gORQ_Project_GetCoordinateCount(h, &all, orq_PointType_All), orq_Success);
    ASSERT_GT(all, 0u);
    std::vector<sORQ_Point> capi(all);
    ASSERT_EQ(gORQ_Project_GetCoordinates(h, capi.data(), all, orq_PointType_All), orq_Success);
    ASSERT_EQ(log.lastNumbers.size(), std::size_t(all));
    ASSERT_EQ(points.rowCount(), int(all));
    std::map<int, std::size_t> byNumber;
    for (std::size_t i = 0; i < log.lastNumbers.size(); ++i)
        byNumber[log.lastNumbers[i]] = i;
    for (const sORQ_Point& p : capi) {
        auto it = byNumber.find(p.iNum);
        ASSERT_NE(it, byNumber.end()) << p.iNum;
        const double xyz[3] = {p.dX, p.dY, p.dZ};
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(log.lastCoordinates[3 * it->second + k], xyz[k], 1e-3 * std::max(1.0, std::fabs(xyz[k])));
    }
    sORQ_MagicNumbers magic;
    ASSERT_EQ(gORQ_Project_GetMagicNumbers(h, &magic), orq_Success);
    EXPECT_DOUBLE_EQ(log.lastSigma0, magic.dBundleSigma0);
    sORQ_Scale scales[2];
    ASSERT_EQ(gORQ_Project_GetScales(h, scales, 2), orq_Success);
    ASSERT_EQ(log.lastScaleMeasured.size(), 2u);
    for (int k = 0; k < 2; ++k)
        EXPECT_NEAR(log.lastScaleMeasured[k], scales[k].dMeasuredDistance, 1e-3);
    sORQ_Camera ior;
    ASSERT_EQ(gORQ_Project_GetIor(h, &ior, 0), orq_Success);
    ASSERT_EQ(gORQ_Object_Close(h), orq_Success);

    // --- reads of the dialog's pages
    QString protocol, sigma, unit;
    model.GetBundleProtocolString(&protocol);
    EXPECT_FALSE(protocol.isEmpty());
    model.GetBundleSigma(&sigma, &unit);
    EXPECT_FALSE(sigma.isEmpty());
    EXPECT_FALSE(unit.isEmpty());
    cORQ_Event* magicEvent = model.ReadMagicNumbers(false);
    ASSERT_NE(magicEvent, nullptr);
    EXPECT_DOUBLE_EQ(static_cast<cORQ_EventMagicNumbers*>(magicEvent)->dSigma0, magic.dBundleSigma0);
    delete magicEvent;
    const int magicEvents = log.Count(7);
    log.lastSigma0 = DBL_MAX;
    EXPECT_EQ(model.ReadMagicNumbers(true), nullptr); // queued instead
    ASSERT_TRUE(WaitUntil([&] { return log.Count(7) > magicEvents; }, 5000));
    EXPECT_DOUBLE_EQ(log.lastSigma0, magic.dBundleSigma0);

    sORQ_ImageInfoData info;
    model.GetImageInfoData(0, &info);
    EXPECT_EQ(info.iImageCount, int(m_images.size()));
    EXPECT_EQ(info.sName, model.GetImageFileNames(0).value(0));
    EXPECT_NE(info.dPose[0], DBL_MAX);
    sORQ_ImageInfoData outside;
    model.GetImageInfoData(99, &outside);
    EXPECT_EQ(outside.sName, QString());
    sORQ_CameraCalibInfo calib;
    model.GetCameraCalibInfoData(0, &calib);
    EXPECT_NEAR(calib.dValues[0], ior.cDistortion.dXh, 1e-9);
    EXPECT_NEAR(std::fabs(calib.dValues[2]), std::fabs(ior.dCK), 1e-9);

    auto* targets = new tvecImageTargetData;
    model.GetImageTargetData(0, targets, 0, 2);
    ASSERT_FALSE(targets->isEmpty());
    for (int i = 1; i < targets->size(); ++i)
        EXPECT_GE(targets->at(i - 1)->iNumber, targets->at(i)->iNumber); // descending by number
    EXPECT_EQ(targets->size(), info.iCoded + info.iUncoded);
    qMod_TableMeaImage2D image2d;
    QAbstractItemModelTester image2dTester(&image2d, QAbstractItemModelTester::FailureReportingMode::Warning);
    image2d.SetData(targets); // the table owns the list now
    EXPECT_EQ(image2d.rowCount(), info.iCoded + info.iUncoded);
    QSignalSpy sortSpy(&image2d, &qMod_TableMeaImage2D::SortDataChanged);
    image2d.sort(4, Qt::DescendingOrder);
    ASSERT_EQ(sortSpy.size(), 1);
    EXPECT_EQ(sortSpy[0].at(0).toInt(), 9);
    EXPECT_EQ(sortSpy[0].at(1).toInt(), 2);
    tvecProjectedTargetData projected;
    model.GetProjectedTargetData(0, &projected, ORQ_UNDEFINED_INT, ORQ_UNDEFINED_INT);
    EXPECT_FALSE(projected.isEmpty());
    qDeleteAll(projected);

    tORQ_ImageBuffer* image = nullptr;
    ASSERT_EQ(model.GetImageDataBrightened(0, &image, false), 0);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->iFormat, 1);
    EXPECT_EQ(image->iWidth, m_synth.camera.resolutionX);
    EXPECT_EQ(image->iHeight, m_synth.camera.resolutionY);
    EXPECT_EQ(image->Pixels()[0], 0);
    std::free(image);
    image = nullptr;
    ASSERT_EQ(model.GetImageDataBrightened(0, &image, true), 0);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->iFormat, 1);
    std::free(image);
    image = nullptr;
    EXPECT_EQ(model.GetImageDataBrightened(99, &image, true), 1);
    EXPECT_EQ(image, nullptr);

    qMod_TableMeaBundleInfoScales scaleTable;
    QAbstractItemModelTester scaleTester(&scaleTable, QAbstractItemModelTester::FailureReportingMode::Warning);
    QSignalSpy statistics(&scaleTable, &qMod_TableMeaBundleInfoScales::ScaleData_NewStatisticData);
    scaleTable.SetMeasureModel(&model);
    scaleTable.CacheData();
    EXPECT_EQ(scaleTable.rowCount(), 2);
    ASSERT_FALSE(statistics.isEmpty());
    EXPECT_NE(statistics.last().at(0).toDouble(), DBL_MAX);
    scaleTable.SetFilterText("no such scale");
    EXPECT_EQ(scaleTable.rowCount(), 0);
    EXPECT_EQ(statistics.last().at(0).toDouble(), DBL_MAX);

    // --- fixed reference points
    qMod_TableFixedReferencePoints3d fixed;
    QAbstractItemModelTester fixedTester(&fixed, QAbstractItemModelTester::FailureReportingMode::Warning);
    fixed.SetMeaModel(&model);
    EXPECT_EQ(fixed.ImportFile(privateFolder() + "/none.obc", 0), 1); // a failed import is no success
    EXPECT_EQ(fixed.rowCount(), 0);
    EXPECT_EQ(fixed.AssignByPointNumbers(), 1); // nothing to assign
    ASSERT_EQ(fixed.ImportFile(m_scene + "/reference.obc", 0), 0);
    ASSERT_EQ(fixed.rowCount(), int(m_synth.scene.control.size()));
    {
        // A file a spreadsheet left with its header alone, and one with a
        // decimal comma, are refused and keep the points imported before;
        // the log names each file and why.
        OrqTesting::LogCapture capture;
        const QString headerOnly = privateFolder() + "/header-only.obc", comma = privateFolder() + "/comma.obc";
        for (const auto& [file, text] : {std::make_pair(headerOnly, QByteArray("# Nr X Y Z\r\n\r\n")),
                                         std::make_pair(comma, QByteArray("1 1,5 2 3\n"))}) {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(text);
        }
        EXPECT_EQ(fixed.ImportFile(headerOnly, 0), 1);
        EXPECT_EQ(fixed.ImportFile(comma, 0), 1);
        QList<sORQ_FixedRefPnt> kept;
        model.GetFixedRefPnts(&kept);
        EXPECT_EQ(kept.size(), int(m_synth.scene.control.size()));
        for (const QString& reason : {headerOnly + ": the file holds no point", comma + ": line 1: bad number '1,5'"})
            EXPECT_TRUE(capture.Text().contains(reason)) << capture.Text().toStdString();
    }
    {
        // Semicolon files (format 2) as spreadsheets save them: blanks and
        // tabs around a field are padding and every point is taken; a blank
        // inside a field (two numbers in one cell, a digit group) is
        // refused naming the field, never read as the digits run together.
        OrqTesting::LogCapture capture;
        QByteArray padded;
        for (const auto& c : m_synth.scene.control)
            padded += QByteArray::number(c.number) + " ;\t" + QByteArray::number(c.xyz[0], 'g', 17) + " ; " +
                      QByteArray::number(c.xyz[1], 'g', 17) + ";" + QByteArray::number(c.xyz[2], 'g', 17) + "  \r\n";
        const struct {
            const char* name;
            QByteArray text;
            const char* refused; // the reason after the file's name; null when taken
        } files[] = {
            {"padded.txt", padded, nullptr},
            {"inner blank.txt", "1;12.5 3;0;0\n", ": line 1: bad number '12.5 3'"},
            {"digit groups.txt", "1;1 250.5;0;0\n", ": line 1: bad number '1 250.5'"},
            {"number blank.txt", "1 2;5;0;0\n", ": line 1: bad point number '1 2'"},
        };
        for (const auto& f : files) {
            SCOPED_TRACE(f.name);
            const QString file = privateFolder() + "/" + f.name;
            QFile out(file);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            ASSERT_EQ(out.write(f.text), f.text.size());
            out.close();
            EXPECT_EQ(fixed.ImportFile(file, 2), f.refused ? 1 : 0);
            QList<sORQ_FixedRefPnt> kept;
            model.GetFixedRefPnts(&kept);
            ASSERT_EQ(kept.size(), int(m_synth.scene.control.size()));
            for (int k = 0; k < kept.size(); ++k) {
                EXPECT_EQ(kept[k].iNumber, m_synth.scene.control[std::size_t(k)].number);
                EXPECT_EQ(kept[k].dY, m_synth.scene.control[std::size_t(k)].xyz[1]);
            }
            if (f.refused)
                EXPECT_TRUE(capture.Text().contains(file + f.refused)) << capture.Text().toStdString();
        }
    }
    EXPECT_EQ(fixed.GetAssignedPointCount(), 0);
    // A pick before any row was chosen assigns nothing (not the second row).
    fixed.SetAssignedNumber(m_synth.scene.control.front().number);
    EXPECT_EQ(fixed.GetAssignedPointCount(), 0);
    ASSERT_EQ(fixed.AssignByPointNumbers(), 0);
    EXPECT_EQ(fixed.GetAssignedPointCount(), fixed.rowCount());
    EXPECT_TRUE(fixed.setData(fixed.index(0, 6), "2.5", Qt::EditRole));
    QList<sORQ_FixedRefPnt> reread;
    model.GetFixedRefPnts(&reread);
    ASSERT_FALSE(reread.isEmpty());
    EXPECT_DOUBLE_EQ(reread[0].dWx, 2.5);
    EXPECT_EQ(fixed.ApplyAlignment(), 0);

    // --- the active switch of the points table goes to the kernel
    rebundle.clear();
    points.sort(0, Qt::DescendingOrder); // the switch must still reach the point's own row
    const int pageRow0 = int(std::find(log.lastNumbers.begin(), log.lastNumbers.end(),
                                       points.GetPointNumber(0)) - log.lastNumbers.begin());
    ASSERT_LT(pageRow0, int(log.lastNumbers.size()));
    const QModelIndex active = points.index(0, 9);
    ASSERT_EQ(points.data(active, Qt::CheckStateRole).toInt(), int(Qt::Checked));
    ASSERT_TRUE(points.setData(active, int(Qt::Unchecked), Qt::CheckStateRole));
    EXPECT_EQ(points.data(active, Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    ASSERT_EQ(rebundle.size(), 1);
    EXPECT_TRUE(rebundle[0].at(0).toBool());
    {
        auto di = qORQ_BaseDI::Create(m_session, model.GetMeasurementId());
        ASSERT_TRUE(di);
        ASSERT_EQ(di->SelectPage(QString::fromWCharArray(zeph::ZEPH_PAGE_PROJECT_MEASURED_3D)), 0);
        ASSERT_EQ(di->MoveTo(unsigned(pageRow0)), 0);
        EXPECT_EQ(di->GetInt(0), points.GetPointNumber(0));
        EXPECT_EQ(di->GetInt64(2) & 1, 0);
    }
    ASSERT_TRUE(points.setData(active, int(Qt::Checked), Qt::CheckStateRole));

    // --- selection and deactivation
    model.DoSelection(eSelect_Coded);
    int selected = 0, coded = 0;
    {
        auto di = qORQ_BaseDI::Create(m_session, model.GetMeasurementId());
        ASSERT_TRUE(di);
        ASSERT_EQ(di->SelectPage(QString::fromWCharArray(zeph::ZEPH_PAGE_PROJECT_MEASURED_3D)), 0);
        unsigned rows = 0;
        di->GetRowCount(&rows);
        for (unsigned r = 0; r < rows; ++r) {
            di->MoveTo(r);
            const int64_t state = di->GetInt64(2);
            selected += (state & 0x100) ? 1 : 0;
            coded += (state & 0x400) ? 1 : 0;
        }
    }
    EXPECT_EQ(selected, coded);
    EXPECT_GT(coded, 0);
    rebundle.clear();
    model.DeactivateSelected();
    ASSERT_EQ(rebundle.size(), 1);
    EXPECT_TRUE(rebundle[0].at(0).toBool());
    ASSERT_EQ(gORQ_Object_Open(id.c_str(), orq_OpenRead, &h), orq_Success);
    ASSERT_EQ(gORQ_Project_GetCoordinates(h, capi.data(), all, orq_PointType_All), orq_Success);
    ASSERT_EQ(gORQ_Object_Close(h), orq_Success);
    int inactive = 0;
    for (const sORQ_Point& p : capi)
        inactive += (p.iState & 1) ? 0 : 1;
    EXPECT_EQ(inactive, coded);
    const int firstNumber = model.GetMeasuredPointNumber(0);
    EXPECT_NE(firstNumber, ORQ_UNDEFINED_INT);
    EXPECT_EQ(model.GetMeasuredPointNumber(100000), ORQ_UNDEFINED_INT);
    // The scene's reference is a plain one: no fixed points are part of it.
    EXPECT_FALSE(model.IsFixedRefPntsIncluded());
    EXPECT_EQ(fixed.GetReferenceMode(), 0);

    // --- the measurement again through another model, and the result step only
    qMod_CommonMeaMain reopened;
    ASSERT_EQ(reopened.Init(m_session, QString::fromWCharArray(zeph::ZEPH_DI_PROJECT_CMD), 3), 0);
    EXPECT_EQ(reopened.OpenProject("/projects/Missing/project.obj"), 1);
    EXPECT_FALSE(reopened.HasMeasureInterface());
    ASSERT_EQ(reopened.OpenProject(model.GetMeasurementId()), 0);
    EXPECT_TRUE(reopened.HasMeasureInterface());
    EXPECT_EQ(reopened.GetImageFileNames(0).size(), m_images.size());
    ASSERT_TRUE(reopened.SetMeasureParameters(orq_MeasureFlag_SkipToResult));
    auto command = qORQ_BaseDI::Create(m_session, model.GetMeasurementId());
    ASSERT_TRUE(command);
    ASSERT_EQ(command->SelectPage(QString::fromWCharArray(zeph::ZEPH_PAGE_PROJECT_COMMAND)), 0);
    unsigned commandRows = 0;
    ASSERT_EQ(command->GetRowCount(&commandRows), 0);
    ASSERT_GT(commandRows, 0u);
    ASSERT_EQ(command->MoveTo(commandRows - 1), 0);
    EXPECT_EQ(command->GetInt(2), 2);
    for (int column : {7, 8, 9, 11, 14, 24, 25})
        EXPECT_FALSE(command->GetBool(column)) << column;
    EXPECT_TRUE(command->GetBool(13));

    // That run computes nothing, yet brings the stored results in the order
    // of a run that adjusted: the same points, scales and sigma 0, and the
    // progress of the steps done before.
    sEventLog stored;
    Record(&reopened, &stored);
    double overall = -1, adjustment = -1;
    QObject::connect(m_instance->GetEventHandler(), &cORQ_EventHandler::receivedEventProgressData,
                     m_instance->GetEventHandler(), [&](cORQ_EventProgress* e) {
                         overall = e->dOverall;
                         adjustment = e->dAdjust;
                     });
    ASSERT_TRUE(reopened.ExecuteMeasureCommand());
    ASSERT_TRUE(WaitUntil([&] { return stored.Count(6, 4) > 0; }, 60000)) << stored.entries.size() << " events";
    QCoreApplication::processEvents();
    EXPECT_EQ(stored.lastNumbers, log.lastNumbers);
    EXPECT_EQ(stored.lastCoordinates, log.lastCoordinates);
    EXPECT_EQ(stored.lastScaleMeasured, log.lastScaleMeasured);
    EXPECT_EQ(stored.lastSigma0, log.lastSigma0);
    EXPECT_EQ(overall, 100.0);
    EXPECT_EQ(adjustment, 100.0);
    EXPECT_EQ(stored.Count(5), 1); // all images measured, in one event
    const int adjusting = stored.IndexOf(6, 2), adjusted = stored.IndexOf(6, 3);
    ASSERT_GE(adjusting, 0);
    EXPECT_LT(adjusting, stored.IndexOf(2, int(log.lastNumbers.size())));
    EXPECT_LT(stored.IndexOf(2, int(log.lastNumbers.size())), adjusted);
    EXPECT_LT(stored.IndexOf(7, 0), adjusted);
    EXPECT_LT(adjusted, stored.IndexOf(6, 4));
    EXPECT_GT(stored.Count(3), 0);
    EXPECT_EQ(points.rowCount(), int(log.lastNumbers.size()));
}

TEST_F(MeasurementModelTest, AStopMidwayEndsTheRunWithFinishedAndNoAdjustment)
{
    MakeScene(4);
    ASSERT_NE(m_instance->CreateEventHandler(), nullptr);
    qMod_CommonMeaMain model;
    sEventLog log;
    Record(&model, &log);
    StartProject(&model, "Stopped");
    // An image of another size than the camera's is refused and announced.
    QImage small(40, 30, QImage::Format_Grayscale8);
    small.fill(0);
    ASSERT_TRUE(small.save(privateFolder() + "/small.pgm"));
    model.AddImages(0, {privateFolder() + "/small.pgm"});
    EXPECT_TRUE(WaitUntil([&] { return log.Count(6, 7) > 0; }, 5000));
    EXPECT_EQ(model.GetImageFileNames(0).size(), m_images.size());
    ASSERT_TRUE(model.SetMeasureParameters(kNoAdditionalImagesForTest));
    ASSERT_TRUE(model.ExecuteMeasureCommand());
    // The dialog's stop: the model hands it to the kernel at the next event.
    m_instance->iMeasureControl = 3;
    ASSERT_TRUE(WaitUntil([&] { return log.Count(6, 4) > 0; }, 120000));
    QCoreApplication::processEvents();
    EXPECT_TRUE(log.allOnGuiThread);
    EXPECT_EQ(log.entries.back().detail, 4);
    EXPECT_EQ(log.Count(6, 2), 0); // no final adjustment
    EXPECT_LT(log.Count(5), int(m_images.size()));
    EXPECT_FALSE(model.HasMeasureInterface());
    // A restart, as the measurement page does it: a new measure interface
    // and a run that starts with the control value back at 0 and ends.
    model.CreateMeasureInterface(true);
    ASSERT_TRUE(model.HasMeasureInterface());
    ASSERT_TRUE(model.SetMeasureParameters(kNoAdditionalImagesForTest));
    const std::size_t before = log.entries.size();
    EXPECT_TRUE(model.ExecuteMeasureCommand());
    EXPECT_EQ(m_instance->iMeasureControl.load(), 0);
    ASSERT_TRUE(WaitUntil([&] { return log.Count(6, 4) > 1; }, 120000));
    QCoreApplication::processEvents();
    int bundles = 0;
    for (std::size_t i = before; i < log.entries.size(); ++i)
        bundles += log.entries[i].type == 6 && log.entries[i].detail == 3 ? 1 : 0;
    EXPECT_EQ(bundles, 1);
    EXPECT_EQ(log.entries.back().detail, 4);
}

// The model's end is safe while the kernel still reports: its callback is
// removed before the interface goes.
TEST_F(MeasurementModelTest, AModelDestroyedDuringARunLeavesTheRunToEnd)
{
    MakeScene(3);
    ASSERT_NE(m_instance->CreateEventHandler(), nullptr);
    QString id;
    {
        qMod_CommonMeaMain model;
        StartProject(&model, "Dropped");
        ASSERT_TRUE(model.SetMeasureParameters(kNoAdditionalImagesForTest));
        ASSERT_TRUE(model.ExecuteMeasureCommand());
        id = model.GetMeasurementId();
        WaitUntil([] { return false; }, 200);
    }
    // Events queued before the end still arrive and are deleted cleanly,
    // and the run goes on to its end without the model's answers.
    ASSERT_FALSE(id.isEmpty());
    EXPECT_TRUE(WaitUntil([&] { return m_instance->GetEventHandler()->GetQueuedCount() == 0; }, 5000));
    auto progress = qORQ_BaseDI::Create(m_session, id);
    ASSERT_TRUE(progress);
    ASSERT_EQ(progress->SelectPage(QString::fromWCharArray(zeph::ZEPH_PAGE_PROJECT_PROGRESS)), 0);
    EXPECT_TRUE(WaitUntil(
        [&] {
            progress->MarkPagesStale();
            sORQ_DataValue state;
            return progress->GetData(0u, 0, &state) == 0 && state.ToInt() != 1;
        },
        120000));
}

// --- image blocks ------------------------------------------------------------------------------------

QByteArray Block(int format, int width, int height, int stride, int pixelBytes)
{
    QByteArray b(16 + std::max(0, pixelBytes), '\x07');
    const int32_t header[4] = {format, width, height, stride};
    std::memcpy(b.data(), header, 16);
    return b;
}

// A project whose copy of an image went missing, and the photograph it was
// taken from with it: a view gets no pixels, and the log says once which
// file is missing (not at every redraw); the other image still shows.
TEST_F(MeasurementModelTest, AViewOfALostCopyLogsOnceWhichFileIsMissing)
{
    ASSERT_NO_FATAL_FAILURE(MakeScene(2));
    qMod_CommonMeaMain model;
    ASSERT_NO_FATAL_FAILURE(StartProject(&model, "Lost copy"));
    const QDir copies(privateFolder() + "/projects/Lost copy/img");
    const QStringList first = copies.entryList({"1.*"}, QDir::Files);
    ASSERT_EQ(first.size(), 1) << copies.entryList().join(",").toStdString();
    ASSERT_TRUE(QFile::remove(copies.filePath(first[0])));
    ASSERT_TRUE(QFile::remove(m_images[0]));

    OrqTesting::LogCapture captured("velmar");
    tORQ_ImageBuffer* image = nullptr;
    for (int view = 0; view < 3; ++view)
        EXPECT_EQ(model.GetImageDataBrightened(0, &image, view == 1), 1);
    EXPECT_EQ(image, nullptr);
    ASSERT_EQ(model.GetImageDataBrightened(1, &image, false), 0);
    std::free(image);

    const QString log = captured.Text();
    // The kernel's reason names the photograph that is gone.
    const QString line = "image 1 (" + QFileInfo(m_images[0]).fileName() + ") of /projects/Lost copy/project.obj " +
                         "shows no pixels: ";
    EXPECT_EQ(log.count(line), 1) << log.toStdString();
    const QString reason = log.mid(log.indexOf(line) + line.size()).section('\n', 0, 0);
    EXPECT_TRUE(reason.contains(m_images[0])) << reason.toStdString();
    EXPECT_FALSE(log.contains("image 2 (")) << log.toStdString();
}

class MeasurementPlainTest : public OrqTesting::QtTest {};

TEST_F(MeasurementPlainTest, BlocksWhoseHeaderDoesNotFitTheirBytesAreRefused)
{
    struct sCase {
        const char* what;
        QByteArray block;
    } cases[] = {
        {"shorter than a header", QByteArray(12, '\0')},
        {"rows short by one byte", Block(1, 10, 4, 10, 39)},
        {"stride below the width", Block(1, 10, 4, 9, 36)},
        {"stride below width times bytes per pixel", Block(3, 10, 4, 20, 80)},
        {"format 0", Block(0, 4, 4, 4, 16)},
        {"format 5", Block(5, 4, 4, 20, 80)},
        {"negative width", Block(1, -4, 4, 4, 16)},
        {"negative stride", Block(1, 4, 4, -4, 16)},
        {"height beyond the bytes", Block(1, 4, 0x7fffffff, 4, 64)},
        {"stride times height overflowing", Block(4, 0x20000000, 0x40, 0x7fffffff, 64)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qMod_CommonMeaMain::CopyImageBlock(c.block.constData(), std::size_t(c.block.size()), nullptr, 0, false),
                  nullptr)
            << c.what;
    }
    // A grey block brightened through its table: byte 2 of each entry.
    QByteArray good = Block(1, 3, 2, 4, 8);
    for (int i = 0; i < 8; ++i)
        good[16 + i] = char(i);
    QByteArray table(256 * 4, '\0');
    for (int v = 0; v < 256; ++v)
        table[v * 4 + 2] = char(255 - v);
    tORQ_ImageBuffer* image = qMod_CommonMeaMain::CopyImageBlock(good.constData(), std::size_t(good.size()),
                                                                 table.constData(), std::size_t(table.size()), true);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->Pixels()[0], 255);
    EXPECT_EQ(image->Pixels()[2], 253);
    EXPECT_EQ(image->Pixels()[3], 3); // padding beyond the width is left alone
    EXPECT_EQ(image->Pixels()[4], 251);
    std::free(image);
    // A grey image needs the whole table to be brightened.
    EXPECT_EQ(qMod_CommonMeaMain::CopyImageBlock(good.constData(), std::size_t(good.size()), table.constData(), 1023, true),
              nullptr);
    // Colour images come unchanged.
    const QByteArray colour = Block(3, 2, 2, 6, 12);
    image = qMod_CommonMeaMain::CopyImageBlock(colour.constData(), std::size_t(colour.size()), nullptr, 0, true);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->Pixels()[0], 7);
    std::free(image);
}

// --- camera service --------------------------------------------------------------------------------------

TEST_F(MeasurementPlainTest, SuspendAndResumeWaitForTheServiceWithATimeOut)
{
    qMod_CommonMeaMain model;
    EXPECT_TRUE(model.SuspendCameraService()); // no service
    EXPECT_TRUE(model.ResumeCameraService());
    model.SetCameraServiceRunning(true);
    model.SetCameraServiceTimeout(50);
    EXPECT_FALSE(model.ResumeCameraService()); // running, not suspended
    EXPECT_FALSE(model.SuspendCameraService()); // nobody answers: time-out
    EXPECT_EQ(model.GetCameraServiceState(), 1);

    model.SetCameraServiceTimeout(10000);
    std::thread service([&] {
        while (model.GetCameraServiceState() != 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        model.OnCameraServiceSuspended();
    });
    EXPECT_TRUE(model.SuspendCameraService());
    service.join();
    EXPECT_EQ(model.GetCameraServiceState(), 3);
    std::thread resume([&] {
        while (model.GetCameraServiceState() != 4)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        model.OnCameraServiceResumed();
    });
    EXPECT_TRUE(model.ResumeCameraService());
    resume.join();
    EXPECT_EQ(model.GetCameraServiceState(), 1);
}

// --- camera settings --------------------------------------------------------------------------------------

TEST_F(MeasurementModelTest, CameraSettingsProfilesImagesAndConnection)
{
    QList<QPair<QString, int>> table;
    EXPECT_FALSE(qMod_CommonCheckCameraK5Settings::GetValueTable(0, &table));
    EXPECT_EQ(table.size(), 19);
    EXPECT_EQ(table.first(), qMakePair(QString("2.8"), 13));
    EXPECT_FALSE(qMod_CommonCheckCameraK5Settings::GetValueTable(1, &table));
    EXPECT_EQ(table.size(), 51);
    EXPECT_EQ(table.last(), qMakePair(QString("1/8000"), 73));
    EXPECT_FALSE(qMod_CommonCheckCameraK5Settings::GetValueTable(2, &table));
    EXPECT_EQ(table.size(), 19);
    EXPECT_TRUE(qMod_CommonCheckCameraK5Settings::GetValueTable(3, &table));

    sORQ_Camera cam;
    std::memset(&cam, 0, sizeof(cam));
    SetText(cam.sName, ORQ_NAME_LENGTH, L"Check camera");
    cam.iResolutionX = 64;
    cam.iResolutionY = 48;
    cam.dSensorWidth = 6.4;
    cam.dSensorHeight = 4.8;
    cam.dCK = 8;
    wchar_t camId[256];
    ASSERT_EQ(gORQ_Components_CreateCamera(&cam, camId, 256), orq_Success);

    qMod_CommonCheckCameraK5Settings model;
    ASSERT_EQ(model.Init(m_session, QString::fromWCharArray(camId), 2), 0);
    EXPECT_EQ(model.GetCheckPage(), "Camera_K5Check");
    QSignalSpy arrived(&model, &qMod_CommonCheckCameraK5Settings::sig_qMod_CommonCheckCameraK5Settings_ImageArrived);
    QSignalSpy connection(&model,
                          &qMod_CommonCheckCameraK5Settings::sig_qMod_CommonCheckCameraK5Settings_CameraConnection);

    // Profiles: the kernel starts with the two defaults.
    QList<sORQ_K5Profile>* profiles = model.GetProfiles();
    ASSERT_NE(profiles, nullptr);
    ASSERT_EQ(profiles->size(), 2);
    EXPECT_EQ(profiles->at(0).sName, "Default standard targets");
    EXPECT_EQ(profiles->at(0).iAperture, 28);
    model.AddProfile("Bright", 13, 52, 5);
    model.AddProfile("Dark", 36, 61, 23);
    profiles = model.GetProfiles();
    ASSERT_EQ(profiles->size(), 4);
    EXPECT_EQ(profiles->at(3).sName, "Dark");
    EXPECT_EQ(model.UpdateProfile("Dark", 24, 49, 14), 0);
    EXPECT_NE(model.UpdateProfile("Missing", 24, 49, 14), 0);
    profiles = model.GetProfiles();
    EXPECT_EQ(profiles->at(3).iAperture, 24);
    EXPECT_EQ(profiles->at(3).iISO, 14);
    {
        // Another writer holds the profiles: the update is a failure.
        auto holder = qORQ_BaseDI::Create(m_session, QString::fromWCharArray(zeph::ZEPH_PATH_GLOBALS));
        ASSERT_TRUE(holder);
        ASSERT_EQ(holder->WriteLock(), 0);
        EXPECT_NE(model.UpdateProfile("Dark", 13, 52, 5), 0);
        holder->UnLock();
    }
    EXPECT_EQ(model.GetProfiles()->at(3).iAperture, 24);
    model.DeleteProfile(2);
    model.DeleteProfile(7);
    profiles = model.GetProfiles();
    ASSERT_EQ(profiles->size(), 3);
    EXPECT_EQ(profiles->at(2).sName, "Dark");
    // In memory only: the defaults get their codes back, the camera's
    // current codes are appended.
    (*profiles)[0].iAperture = 1;
    model.SetDefaultProfiles();
    model.AddCurrentSettingProfile(1, 2, 3);
    ASSERT_EQ(profiles->size(), 4);
    EXPECT_EQ(profiles->at(0).iAperture, 28);
    EXPECT_EQ(profiles->at(3).sName, "Current Camera Setting");
    EXPECT_EQ(model.GetProfiles()->size(), 3);

    // Settings and images of the camera
    model.SaveToCamera(28, 52, 14);
    int aperture = 0, exposure = 0, iso = 0;
    model.GetCameraSettings(&aperture, &exposure, &iso);
    EXPECT_EQ(aperture, 28);
    EXPECT_EQ(exposure, 52);
    EXPECT_EQ(iso, 14);
    QImage check(64, 48, QImage::Format_Grayscale8);
    check.fill(200);
    const QString file = privateFolder() + "/check.png";
    ASSERT_TRUE(check.save(file));
    model.SetCheckImageFile(file);
    ASSERT_TRUE(WaitUntil([&] { return !arrived.isEmpty(); }, 5000));
    tORQ_ImageBuffer* image = nullptr;
    EXPECT_TRUE(model.GetCameraImage(&image));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->iWidth, 64);
    EXPECT_EQ(image->iHeight, 48);
    std::free(image);
    model.TriggerImage();
    EXPECT_TRUE(WaitUntil([&] { return arrived.size() >= 2; }, 5000));
    model.FormatMemoryCard();

    ASSERT_EQ(zeph::gZEPH_Simulate_CameraEvent(model.GetDataInterface()->GetHandle(), 1, 0), 0);
    ASSERT_TRUE(WaitUntil([&] { return !connection.isEmpty(); }, 5000));
    EXPECT_TRUE(connection.last().at(0).toBool());

    model.Release();
    image = nullptr;
    EXPECT_FALSE(model.GetCameraImage(&image));
    EXPECT_EQ(model.GetProfiles(), nullptr);
}

// --- lists and small tables ------------------------------------------------------------------------------

TEST_F(MeasurementPlainTest, AddImagesListAndImageOrientation)
{
    qView_ListAddImages view;
    view.Init(nullptr);
    ASSERT_NE(view.GetAddImagesModel(), nullptr);
    QAbstractItemModelTester tester(view.GetAddImagesModel(), QAbstractItemModelTester::FailureReportingMode::Warning);
    view.SetImages({"/a/one.jpg", "/a/two.jpg"});
    qMod_ListAddImages* model = view.GetAddImagesModel();
    EXPECT_EQ(model->rowCount(), 2);
    EXPECT_EQ(model->data(model->index(1)).toString(), "/a/two.jpg");
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), "File name");
    EXPECT_EQ(model->headerData(1, Qt::Vertical).toInt(), 2);
    EXPECT_EQ(view.GetSettingsKey(), "GUI/Adapter_ListAddImages");
    view.OnMediaConnected("/media/card");
    view.SetImages({});
    EXPECT_EQ(model->rowCount(), 0);

    qMod_TableMeaImageCamera camera;
    QAbstractItemModelTester cameraTester(&camera, QAbstractItemModelTester::FailureReportingMode::Warning);
    EXPECT_EQ(camera.data(camera.index(0, 0)).toString(), "- - -");
    camera.SetValues({1.5, 2.5, 3.5, 10, 20, 30, DBL_MAX});
    EXPECT_FALSE(camera.data(camera.index(0, 0)).toString().isEmpty());
    EXPECT_NE(camera.data(camera.index(0, 0)).toString(), "- - -");
    EXPECT_EQ(camera.data(camera.index(0, 6)).toString(), "- - -");
    EXPECT_EQ(camera.flags(camera.index(0, 0)), Qt::ItemIsEnabled);
    // A value that rounds to zero has no sign.
    camera.SetValues({-0.0004, 2.5, 3.5, -0.001, 20, 30, DBL_MAX});
    EXPECT_EQ(camera.data(camera.index(0, 0)).toString(), "0.000");
    EXPECT_EQ(camera.data(camera.index(0, 3)).toString(), "0.00");

    qMod_TableMeaImage2D image2d;
    auto* list = new tvecImageTargetData;
    auto* coded = new sORQ_ImageTargetData;
    coded->iFlags = 0x400;
    coded->iNumber = 12;
    coded->dX = 100.25;
    coded->dSx = 0.0005;
    list->append(coded);
    list->append(new sORQ_ImageTargetData);
    image2d.SetData(list);
    EXPECT_EQ(image2d.rowCount(), 2);
    EXPECT_EQ(image2d.data(image2d.index(0, 0)).toString(), "Coded");
    EXPECT_EQ(image2d.data(image2d.index(1, 0)).toString(), "Uncoded");
    EXPECT_EQ(image2d.data(image2d.index(0, 1)).toString(), "12");
    EXPECT_EQ(image2d.data(image2d.index(1, 2)).toString(), QString());
    image2d.SetData(new tvecImageTargetData); // the previous list is deleted
    EXPECT_EQ(image2d.rowCount(), 0);
}

} // namespace
