#pragma once

// For the benchmarks that measure a synthetic scene through the C API as a
// host does: the process's peak memory, and the components and template of
// a scene (its camera started off the truth by ckError).
#include "ORQ_API.h"
#include "ZephSynth.h"
#include "testing/SyntheticControl.h"
#include "testing/TemplateSettings.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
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

} // namespace BenchHost
