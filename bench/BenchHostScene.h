#pragma once

// For the benchmarks that measure a synthetic scene through the C API as a
// host does: the process's peak memory, the components and template of a
// scene (its camera started off the truth by ckError), the library started
// on folders of its own, and a scene measured without GUI into its project
// file.
#include "ORQ_API.h"
#include "compute/ZephSynth.h"
#include "testing/SyntheticControl.h"
#include "testing/TemplateSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QString>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace BenchHost {

// Peak resident memory since the last reset, in MiB (VmHWM).
inline double PeakMiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

inline void ResetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

inline bool CreateTemplate(const zeph::compute::SynthScene& synth, bool codedUncoded, double ckError, wchar_t* templateId)
{
    const zeph::compute::CameraModel& truth = synth.camera;
    sORQ_Camera cam;
    std::memset(&cam, 0, sizeof cam);
    OrqTesting::SetText(cam.sName, ORQ_NAME_LENGTH, L"Bench camera");
    cam.iResolutionX = truth.resolutionX;
    cam.iResolutionY = truth.resolutionY;
    cam.dSensorWidth = truth.sensorWidth;
    cam.dSensorHeight = truth.sensorHeight;
    // Perturbed start values for the adjusted parameters.
    cam.dCK = std::fabs(truth.param[0]) * (1.0 + ckError);
    cam.bCalibCK = true;
    cam.cDistortion.bCalibXh = cam.cDistortion.bCalibYh = cam.cDistortion.bCalibA1 = true;
    cam.cDistortion.dA2 = truth.param[4];
    cam.cDistortion.dA3 = truth.param[5];
    cam.cDistortion.dB1 = truth.param[6];
    cam.cDistortion.dB2 = truth.param[7];
    cam.cDistortion.dC1 = truth.param[8];
    cam.cDistortion.dC2 = truth.param[9];
    std::vector<sORQ_ComponentListItem> items(2 + synth.scene.scales.size());
    std::memset(items.data(), 0, sizeof(sORQ_ComponentListItem) * items.size());
    if (gORQ_Components_CreateCamera(&cam, items[0].sID, 256) != orq_Success)
        return false;
    std::vector<sORQ_Point> control = OrqTesting::SyntheticControlPoints(synth);
    sORQ_Reference ref;
    std::memset(&ref, 0, sizeof ref);
    OrqTesting::SetText(ref.sName, ORQ_NAME_LENGTH, L"Bench frame");
    ref.uPointCapacity = unsigned(control.size());
    ref.pPoints = control.data();
    if (gORQ_Components_CreateReference(&ref, items[1].sID, 256) != orq_Success)
        return false;
    for (size_t i = 0; i < synth.scene.scales.size(); ++i) {
        sORQ_Scale s;
        std::memset(&s, 0, sizeof s);
        OrqTesting::SetText(s.sName, ORQ_NAME_LENGTH, L"Bar " + std::to_wstring(i + 1));
        s.iPoint1 = synth.scene.scales[i].point1;
        s.iPoint2 = synth.scene.scales[i].point2;
        s.dDistance = synth.scene.scales[i].distance;
        if (gORQ_Components_CreateScale(&s, items[2 + i].sID, 256) != orq_Success)
            return false;
    }
    sORQ_Template tpl;
    std::memset(&tpl, 0, sizeof tpl);
    OrqTesting::SetText(tpl.sName, ORQ_NAME_LENGTH, L"Bench template");
    tpl.uItemCount = unsigned(items.size());
    tpl.pItems = items.data();
    tpl.cSettings = OrqTesting::WorkingSettings();
    if (codedUncoded) {
        tpl.cSettings.iMeasureCode = 2;
        tpl.cSettings.iCodeRangeEnd = 10000;
    }
    return gORQ_Components_CreateTemplate(&tpl, templateId, 256) == orq_Success;
}

// A scene of `images` images that each see every one of `points` uncoded
// points, 12 reference points and two scale bars.
inline zeph::compute::SynthOptions EveryPointInEveryImage(int images, int points, unsigned long long seed)
{
    zeph::compute::SynthOptions o;
    o.images = images;
    o.reference = 12;
    o.coded = 0;
    o.uncoded = points;
    o.scaleBars = 2;
    o.seed = seed;
    o.everyPointInEveryImage = true;
    return o;
}

// The library started on the folders of `folder` (its kernel database,
// settings and project directory <folder>/projects).
inline bool StartLibraryIn(const QString& folder)
{
    for (const char* sub : {"config", "appdata", "documents", "kernel", "projects"})
        QDir().mkpath(folder + "/" + sub);
    qputenv("XDG_CONFIG_HOME", (folder + "/config").toLocal8Bit());
    qputenv("ORQ_APPDATA_DIR", (folder + "/appdata").toLocal8Bit());
    qputenv("ORQ_DOCUMENTS_DIR", (folder + "/documents").toLocal8Bit());
    qputenv("ZEPH_DATA_DIR", (folder + "/kernel").toLocal8Bit());
    if (gORQ_Init(1) != orq_Success)
        return false;
    if (gORQ_SetProjectDirectory((folder + "/projects").toStdWString().c_str()) != orq_Success) {
        gORQ_Release();
        return false;
    }
    return true;
}

// Measures the scene without GUI as the project `name` of the library
// started in `folder` and closes it, so that its file is written: the
// observation files and images (all of one grey) go to `sceneFolder`.
inline bool MeasureBlankScene(const zeph::compute::SynthScene& synth, const QString& folder,
                              const QString& sceneFolder, const QString& name, std::string* error)
{
    QDir().mkpath(sceneFolder);
    if (!zeph::compute::ZephWriteSynthScene(synth, sceneFolder.toStdString(), false, error))
        return false;
    QImage blank(synth.camera.resolutionX, synth.camera.resolutionY, QImage::Format_Grayscale8);
    blank.fill(40);
    if (!blank.save(sceneFolder + "/blank.pgm")) {
        *error = "cannot write the image";
        return false;
    }
    const int images = int(synth.scene.views.size());
    auto view = [&](int v) { return sceneFolder + QString("/view_%1.pgm").arg(v, 2, 10, QChar('0')); };
    for (int v = 1; v <= images; ++v)
        if (symlink((sceneFolder + "/blank.pgm").toLocal8Bit().constData(), view(v).toLocal8Bit().constData()) != 0) {
            *error = "cannot link an image";
            return false;
        }
    if (!StartLibraryIn(folder)) {
        *error = "the library did not start";
        return false;
    }
    wchar_t templateId[256];
    wchar_t id[256] = {0};
    bool ok = CreateTemplate(synth, false, 0.2 / 24.0, templateId) &&
              gORQ_Project_UseTemplate(templateId, true) == orq_Success &&
              gORQ_Project_SetName(name.toStdWString().c_str(), 0) == orq_Success;
    for (int v = 1; ok && v <= images; ++v)
        gORQ_Project_AddImage(0, view(v).toStdWString().c_str());
    ok = ok && gORQ_Project_StartMeasureNoGUI(id, 256, orq_MeasureFlag_Silent) == orq_Success &&
         gORQ_Project_WaitForMeasurementNoGUI(id, -1) == orq_Success && gORQ_Project_CloseMeasurement(id) == orq_Success;
    gORQ_Release();
    const QString file = folder + "/projects/" + name + "/" + name + ".xpk";
    if (!ok || !QFileInfo(file).isFile()) {
        *error = "the scene could not be measured";
        return false;
    }
    return true;
}

} // namespace BenchHost
