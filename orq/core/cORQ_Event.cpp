#include "cORQ_Event.h"

#include "cORQ_Instance.h"
#include "tORQ_ImageBuffer.h"

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdlib>

namespace {

constexpr double kPi = 3.14159265358979323846;

int currentLengthUnit()
{
    const cORQ_Instance* instance = cORQ_Instance::Get();
    return instance ? instance->GetDataUnit() : 1;
}

int currentAngleUnit()
{
    const cORQ_Instance* instance = cORQ_Instance::Get();
    return instance ? instance->GetAngleUnit() : 3;
}

} // namespace

// --- cORQ_Event ---------------------------------------------------------------

cORQ_Event::cORQ_Event(int type) : cORQ_Event(type, currentLengthUnit(), currentAngleUnit()) {}

cORQ_Event::cORQ_Event(int type, int lengthUnit, int angleUnit)
    : iType(type)
    , iLengthUnit(lengthUnit)
    , dLengthFactor(LengthFactor(lengthUnit))
    , iAngleUnit(angleUnit)
    , dAngleFactor(AngleFactor(angleUnit))
    , iCreationTick(CurrentTick())
{
}

cORQ_Event::~cORQ_Event() = default;

double cORQ_Event::LengthFactor(int lengthUnit)
{
    switch (lengthUnit) {
    case 1: return 1.0;
    case 2: return 10.0;
    case 3: return 100.0;
    case 4: return 1000.0;
    case 5: return 1000000.0;
    case 6: return 25.4;
    case 7: return 304.8;
    case 8: return 914.4;
    default: return 1.0;
    }
}

double cORQ_Event::AngleFactor(int angleUnit)
{
    switch (angleUnit) {
    case 1: return kPi / 180.0;
    case 2: return kPi / 200.0;
    default: return 1.0;
    }
}

int64_t cORQ_Event::CurrentTick()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// --- progress -------------------------------------------------------------------

cORQ_EventProgress::cORQ_EventProgress() : cORQ_EventProgress(currentLengthUnit(), currentAngleUnit()) {}

cORQ_EventProgress::cORQ_EventProgress(int lengthUnit, int angleUnit)
    : cORQ_Event(eORQ_EventType_Progress, lengthUnit, angleUnit)
    , dOverall(DBL_MAX)
    , dMeasure(DBL_MAX)
    , dOrient(DBL_MAX)
    , dAssign(DBL_MAX)
    , dAdjust(DBL_MAX)
    , dSigma0(DBL_MAX)
    , iImageCount(ORQ_UNDEFINED_INT)
    , iAdapterCount(ORQ_UNDEFINED_INT)
    , iAdaptersFound(ORQ_UNDEFINED_INT)
    , iScaleCount(ORQ_UNDEFINED_INT)
    , iScalesFound(ORQ_UNDEFINED_INT)
    , iBundleIteration(ORQ_UNDEFINED_INT)
    , iImagesToReceive(ORQ_UNDEFINED_INT)
{
}

// --- measured 3D points ---------------------------------------------------------

cORQ_EventMeasured3dPnts::cORQ_EventMeasured3dPnts()
    : cORQ_EventMeasured3dPnts(currentLengthUnit(), currentAngleUnit())
{
}

cORQ_EventMeasured3dPnts::cORQ_EventMeasured3dPnts(int lengthUnit, int angleUnit)
    : cORQ_Event(eORQ_EventType_Measured3dPnts, lengthUnit, angleUnit)
{
}

// --- image entries ----------------------------------------------------------------

sORQ_EventImageEntry::sORQ_EventImageEntry()
    : iNumber(ORQ_UNDEFINED_INT)
    , iState(ORQ_UNDEFINED_INT)
    , iCoded(ORQ_UNDEFINED_INT)
    , iUncoded(ORQ_UNDEFINED_INT)
    , iRow(ORQ_UNDEFINED_INT)
    , iThumbnailSize(ORQ_UNDEFINED_INT)
    , pThumbnail(nullptr)
{
}

sORQ_EventImageEntry::~sORQ_EventImageEntry()
{
    std::free(pThumbnail);
}

sORQ_EventImageEntry::sORQ_EventImageEntry(sORQ_EventImageEntry&& other) noexcept
    : iNumber(other.iNumber)
    , iState(other.iState)
    , iCoded(other.iCoded)
    , iUncoded(other.iUncoded)
    , iRow(other.iRow)
    , iThumbnailSize(other.iThumbnailSize)
    , pThumbnail(other.pThumbnail)
    , sName(std::move(other.sName))
{
    other.pThumbnail = nullptr;
}

sORQ_EventImageEntry& sORQ_EventImageEntry::operator=(sORQ_EventImageEntry&& other) noexcept
{
    if (this != &other) {
        std::free(pThumbnail);
        iNumber = other.iNumber;
        iState = other.iState;
        iCoded = other.iCoded;
        iUncoded = other.iUncoded;
        iRow = other.iRow;
        iThumbnailSize = other.iThumbnailSize;
        pThumbnail = other.pThumbnail;
        sName = std::move(other.sName);
        other.pThumbnail = nullptr;
    }
    return *this;
}

bool sORQ_EventImageEntry::SetThumbnail(const void* data, std::size_t size)
{
    std::free(pThumbnail);
    pThumbnail = gORQ_CopyImageBuffer(data, size);
    iThumbnailSize = pThumbnail ? int64_t(gORQ_ImageBufferSize(pThumbnail)) : 0;
    return pThumbnail != nullptr;
}

// --- image measured / oriented --------------------------------------------------

cORQ_EventImageMeasured::cORQ_EventImageMeasured()
    : cORQ_EventImageMeasured(eORQ_EventType_ImageMeasured, currentLengthUnit(), currentAngleUnit())
{
}

cORQ_EventImageMeasured::cORQ_EventImageMeasured(int lengthUnit, int angleUnit)
    : cORQ_EventImageMeasured(eORQ_EventType_ImageMeasured, lengthUnit, angleUnit)
{
}

cORQ_EventImageMeasured::cORQ_EventImageMeasured(int type, int lengthUnit, int angleUnit)
    : cORQ_Event(type, lengthUnit, angleUnit)
    , iImageCount(ORQ_UNDEFINED_INT)
    , iMeasuredCount(0)
{
}

cORQ_EventImageOriented::cORQ_EventImageOriented()
    : cORQ_EventImageOriented(currentLengthUnit(), currentAngleUnit())
{
}

cORQ_EventImageOriented::cORQ_EventImageOriented(int lengthUnit, int angleUnit)
    : cORQ_EventImageMeasured(eORQ_EventType_ImageOriented, lengthUnit, angleUnit)
    , iOrientedCount(0)
    , dMedianSigma(DBL_MAX)
{
}

void cORQ_EventImageOriented::ComputeOrientedStatistics()
{
    std::vector<double> sigmas;
    for (const sORQ_EventOrientation& o : liOrientations) {
        if (o.bOriented)
            sigmas.push_back(o.dSigma);
    }
    iOrientedCount = int(sigmas.size());
    if (sigmas.empty()) {
        dMedianSigma = DBL_MAX;
        return;
    }
    std::sort(sigmas.begin(), sigmas.end());
    dMedianSigma = sigmas[sigmas.size() / 2];
}

// --- scales ------------------------------------------------------------------------

sORQ_EventScale::sORQ_EventScale()
    : dNominal(FLT_MAX)
    , dMeasured(FLT_MAX)
    , dColumn9(FLT_MAX)
    , dP1{FLT_MAX, FLT_MAX, FLT_MAX}
    , dP2{FLT_MAX, FLT_MAX, FLT_MAX}
{
}

double sORQ_EventScale::FromKernel(double value)
{
    if (value == DBL_MAX || std::isnan(value))
        return FLT_MAX;
    return value;
}

cORQ_EventScalesUpdated::cORQ_EventScalesUpdated()
    : cORQ_EventScalesUpdated(currentLengthUnit(), currentAngleUnit())
{
}

cORQ_EventScalesUpdated::cORQ_EventScalesUpdated(int lengthUnit, int angleUnit)
    : cORQ_Event(eORQ_EventType_ScalesUpdated, lengthUnit, angleUnit)
{
}

// --- measurement state ---------------------------------------------------------------

cORQ_EventMeasurementState::cORQ_EventMeasurementState(int state)
    : cORQ_EventMeasurementState(state, currentLengthUnit(), currentAngleUnit())
{
}

cORQ_EventMeasurementState::cORQ_EventMeasurementState(int state, int lengthUnit, int angleUnit)
    : cORQ_Event(eORQ_EventType_MeasurementState, lengthUnit, angleUnit)
    , iState(state)
{
}

int cORQ_EventMeasurementState::StateFromSubCode(int subCode)
{
    switch (subCode) {
    case 917761:
    case 917764:
    case 917765: return 1;
    case 917775: return 2;
    case 917776: return 3;
    case 917762: return 4;
    case 917781: return 5;
    case 917782: return 6;
    case 917786: return 7;
    default: return 0;
    }
}

// --- magic numbers -------------------------------------------------------------------

cORQ_EventMagicNumbers::cORQ_EventMagicNumbers() : cORQ_EventMagicNumbers(1, 3) {}

cORQ_EventMagicNumbers::cORQ_EventMagicNumbers(int lengthUnit, int angleUnit)
    : cORQ_Event(eORQ_EventType_MagicNumbers, lengthUnit, angleUnit)
    , dSigma0(DBL_MAX)
    , iAdaptersFound(ORQ_UNDEFINED_INT)
    , iAdapterCount(ORQ_UNDEFINED_INT)
    , iCodedTargets(ORQ_UNDEFINED_INT)
    , iUncodedTargets(ORQ_UNDEFINED_INT)
    , iOverallResult(ORQ_UNDEFINED_INT)
{
}

// --- point changed, camera -------------------------------------------------------------

cORQ_EventPointChanged::cORQ_EventPointChanged(int phase)
    : cORQ_Event(eORQ_EventType_PointChanged, 1, 3)
    , iPhase(phase)
{
}

cORQ_EventCameraEvent::cORQ_EventCameraEvent(int code)
    : cORQ_EventCameraEvent(code, currentLengthUnit(), currentAngleUnit())
{
}

cORQ_EventCameraEvent::cORQ_EventCameraEvent(int code, int lengthUnit, int angleUnit)
    : cORQ_Event(eORQ_EventType_CameraEvent, lengthUnit, angleUnit)
    , iCode(code)
{
}
