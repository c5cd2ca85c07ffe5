#pragma once

// For the tests and benchmarks that measure a synthetic scene through the C
// API (linked or loaded at run time): the settings of a measurement template
// that runs every step on the scene's observation files, and the filling of
// the API's fixed-size text fields.
#include "ORQ_API.h"

#include <cfloat>
#include <cstddef>
#include <cstring>
#include <cwchar>
#include <string>

namespace OrqTesting {

// Fills a fixed-size text field of the C API: cut to fit, zero-terminated.
inline void SetText(wchar_t* field, std::size_t capacity, const std::wstring& text)
{
    std::wmemset(field, 0, capacity);
    std::wcsncpy(field, text.c_str(), capacity - 1);
}

inline sORQ_TemplateSettings WorkingSettings()
{
    sORQ_TemplateSettings s;
    std::memset(&s, 0, sizeof(s));
    s.bExecMeasureProc = s.bExecOrientProc = s.bExecAssignProc = s.bExecAdapterProc = s.bExecBundleProc = true;
    s.iMeasureCode = 1;
    s.iMeasureColor = 1;
    s.iCodeRangeBegin = 1;
    s.iCodeRangeEnd = 516;
    // The synthetic scenes give their targets in observation files beside
    // the images.
    s.bLoadTargetsFromFile = true;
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
