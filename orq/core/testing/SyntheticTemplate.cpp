#include "testing/SyntheticTemplate.h"
#include "testing/SyntheticControl.h"

#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cwchar>
#include <unistd.h>
#include <vector>

namespace OrqTesting {

void WriteSyntheticScene(const zeph::compute::SynthOptions& options, const QString& folder, sSyntheticScene* scene)
{
    scene->synth = zeph::compute::ZephSynthesize(options);
    scene->folder = folder;
    scene->images.clear();
    ASSERT_TRUE(QDir().mkpath(folder));
    std::string error;
    ASSERT_TRUE(zeph::compute::ZephWriteSynthScene(scene->synth, folder.toStdString(), false, &error)) << error;
    const zeph::compute::CameraModel& truthCam = scene->synth.camera;
    QImage blank(truthCam.resolutionX, truthCam.resolutionY, QImage::Format_Grayscale8);
    blank.fill(0);
    ASSERT_TRUE(blank.save(folder + "/blank.pgm"));
    // Links, not copies: the views only need a readable image of the size.
    for (int v = 1; v <= options.images; ++v) {
        const QString file = folder + QString("/view_%1.pgm").arg(v, 2, 10, QChar('0'));
        ASSERT_EQ(symlink((folder + "/blank.pgm").toLocal8Bit().constData(), file.toLocal8Bit().constData()), 0);
        scene->images << file;
    }
}

void CreateSyntheticTemplate(const zeph::compute::SynthScene& synth, sSyntheticTemplate* ids)
{
    const zeph::compute::CameraModel& truthCam = synth.camera;
    sORQ_Camera cam;
    std::memset(&cam, 0, sizeof(cam));
    SetText(cam.sName, ORQ_NAME_LENGTH, L"Synthetic camera");
    cam.iResolutionX = truthCam.resolutionX;
    cam.iResolutionY = truthCam.resolutionY;
    cam.dSensorWidth = truthCam.sensorWidth;
    cam.dSensorHeight = truthCam.sensorHeight;
    cam.dCK = std::fabs(truthCam.param[0]);
    double* d[9] = {&cam.cDistortion.dXh, &cam.cDistortion.dYh, &cam.cDistortion.dA1, &cam.cDistortion.dA2,
                    &cam.cDistortion.dA3, &cam.cDistortion.dB1, &cam.cDistortion.dB2, &cam.cDistortion.dC1,
                    &cam.cDistortion.dC2};
    for (int k = 0; k < 9; ++k)
        *d[k] = truthCam.param[k + 1];
    wchar_t camId[256], refId[256], tplId[256];
    ASSERT_EQ(gORQ_Components_CreateCamera(&cam, camId, 256), orq_Success);
    ids->cameraId = camId;

    std::vector<sORQ_Point> control = SyntheticControlPoints(synth);
    sORQ_Reference ref;
    std::memset(&ref, 0, sizeof(ref));
    SetText(ref.sName, ORQ_NAME_LENGTH, L"Synthetic frame");
    ref.uPointCapacity = unsigned(control.size());
    ref.pPoints = control.data();
    ASSERT_EQ(gORQ_Components_CreateReference(&ref, refId, 256), orq_Success);

    std::vector<sORQ_ComponentListItem> items(2 + synth.scene.scales.size());
    std::memset(items.data(), 0, sizeof(sORQ_ComponentListItem) * items.size());
    SetText(items[0].sID, ORQ_NAME_LENGTH, camId);
    SetText(items[1].sID, ORQ_NAME_LENGTH, refId);
    for (std::size_t i = 0; i < synth.scene.scales.size(); ++i) {
        const auto& bar = synth.scene.scales[i];
        sORQ_Scale s;
        std::memset(&s, 0, sizeof(s));
        SetText(s.sName, ORQ_NAME_LENGTH, QString::fromStdString(bar.name).toStdWString());
        s.iPoint1 = bar.point1;
        s.iPoint2 = bar.point2;
        s.dDistance = bar.distance;
        ASSERT_EQ(gORQ_Components_CreateScale(&s, items[2 + i].sID, 256), orq_Success);
    }
    sORQ_Template tpl;
    std::memset(&tpl, 0, sizeof(tpl));
    SetText(tpl.sName, ORQ_NAME_LENGTH, L"Synthetic template");
    tpl.uItemCount = unsigned(items.size());
    tpl.pItems = items.data();
    tpl.cSettings = WorkingSettings();
    ASSERT_EQ(gORQ_Components_CreateTemplate(&tpl, tplId, 256), orq_Success);
    ids->templateId = tplId;
}

} // namespace OrqTesting
