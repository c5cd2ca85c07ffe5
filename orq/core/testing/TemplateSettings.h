#pragma once

// Settings of a measurement template that runs every step on a synthetic
// scene, for the tests and benchmarks that measure one through the C API
// (linked or loaded at run time).
#include "ORQ_API.h"

#include <cfloat>
#include <cstring>

namespace OrqTesting {

inline sORQ_TemplateSettings WorkingSettings()
{
    sORQ_TemplateSettings s;
    std::memset(&s, 0, sizeof(s));
    s.bExecMeasureProc = s.bExecOrientProc = s.bExecAssignProc = s.bExecAdapterProc = s.bExecBundleProc = true;
    s.iMeasureCode = 1;
    s.iMeasureColor = 1;
    s.iCodeRangeBegin = 1;
    s.iCodeRangeEnd = 516;
    s.dTargetDiameterMM = 5.0;
    s.dTargetDiameter = DBL_MAX;
    s.iTargetDiameterMinPix = 5;
    s.iTargetDiameterMaxPix = 100;
    s.iContrastOfEdge = 30;
    s.iEllipsenEdges = 1;
    s.dEllipsenMaxStdDev = 0.1;
    s.dMaxDiameterRatio = 3.0;
    s.iSizeOfReference = 1;
    s.iFirstUncodedPointNumber = 10000;
    s.iAssignAccuracy = 200;
    s.iBundleMinRayCnt = 3;
    s.dBundleSigma0Border = 0.0001;
    s.dBundleWeightOfCodedTargets = s.dBundleWeightOfUncodedTargets = s.dBundleWeightOfManualTargets = 1.0;
    s.dBundleWarnSigma0Border = DBL_MAX;
    s.bAcceptAdapterOnlyWithCodedPnt = true;
    s.iFirstUncodedAdapterNumber = 20000;
    s.dAdapterDistToleranceFactor = 5.0;
    return s;
}

} // namespace OrqTesting
