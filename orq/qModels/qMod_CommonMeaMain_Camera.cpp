// The measurement model's camera service: the camera check and its images.
#include "qMod_CommonMeaMain.h"

#include "ORQ_Log.h"
#include "ORQ_ModFormat.h"
#include "ORQ_ModKernel.h"
#include "cORQ_AutoResetEvent.h"
#include "cORQ_Event.h"
#include "cORQ_Instance.h"
#include "cORQ_ZephInterface.h"
#include "qMod_Support.h"
#include "qORQ_BaseDI.h"
#include "tORQ_ImageBuffer.h"

#include "ZEPH_Codes.h"
#include "ZEPH_Kernel.h"

#include <QDateTime>
#include <QMetaObject>

#include <algorithm>
#include <cfloat>
#include <cstdlib>
#include <cstring>

namespace {
ORQ_LOGGER("velmar.ORQ.Mod.qMod_CommonMeaMain")
} // namespace

void qMod_CommonMeaMain::SetCameraServiceRunning(bool running)
{
    m_cameraState = running ? 1 : 0;
}

void qMod_CommonMeaMain::OnCameraServiceSuspended()
{
    int expected = 2;
    if (m_cameraState.compare_exchange_strong(expected, 3))
        m_cameraEvent->Set();
}

void qMod_CommonMeaMain::OnCameraServiceResumed()
{
    int expected = 4;
    if (m_cameraState.compare_exchange_strong(expected, 1))
        m_cameraEvent->Set();
}

bool qMod_CommonMeaMain::SuspendCameraService()
{
    if (m_cameraState == 0)
        return true;
    int expected = 1;
    if (!m_cameraState.compare_exchange_strong(expected, 2))
        return false;
    m_cameraEvent->Reset();
    if (m_cameraEvent->Wait(m_cameraTimeoutMs))
        return true;
    // The service did not answer: it keeps running.
    expected = 2;
    m_cameraState.compare_exchange_strong(expected, 1);
    ORQ_LOG_WARN("SuspendCameraService(): the camera service did not pause within " << m_cameraTimeoutMs << " ms");
    return false;
}

bool qMod_CommonMeaMain::ResumeCameraService()
{
    if (m_cameraState == 0)
        return true;
    int expected = 3;
    if (!m_cameraState.compare_exchange_strong(expected, 4))
        return false;
    m_cameraEvent->Reset();
    if (m_cameraEvent->Wait(m_cameraTimeoutMs))
        return true;
    expected = 4;
    m_cameraState.compare_exchange_strong(expected, 3);
    ORQ_LOG_WARN("ResumeCameraService(): the camera service did not resume within " << m_cameraTimeoutMs << " ms");
    return false;
}
