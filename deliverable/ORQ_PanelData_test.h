#pragma once

// For the host tests on the panel's observation files (ORQ_PANEL_DATA): the
// start values of the camera its photographs were taken with.
#include "ORQ_API.h"
#include "testing/TemplateSettings.h"

#include <cstring>

namespace OrqPanelData {

// The panel photographs' camera `name` as its start values: 2000 x 1333
// pixels on a sensor of 23.5 x 15.66275 mm behind a 24 mm lens, the focal
// length free. Which distortion terms are free the caller says.
inline sORQ_Camera StartCamera(const wchar_t* name)
{
    sORQ_Camera camera;
    std::memset(&camera, 0, sizeof camera);
    OrqTesting::SetText(camera.sName, ORQ_NAME_LENGTH, name);
    camera.iResolutionX = 2000;
    camera.iResolutionY = 1333;
    camera.dSensorWidth = 23.5;
    camera.dSensorHeight = 15.66275;
    camera.dCK = 24.0;
    camera.bCalibCK = true;
    return camera;
}

} // namespace OrqPanelData
