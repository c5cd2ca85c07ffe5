/* Prints the size of every C record of the library and the offset of each
   of its fields, one "record size" or "record.field offset" line each; the
   managed tests compare their native mirrors with this. */
#include "ORQ_API.h"

#include <stddef.h>
#include <stdio.h>

#define SIZE(T) printf(#T " %zu\n", sizeof(T))
#define OFF(T, f) printf(#T "." #f " %zu\n", offsetof(T, f))

int main(void)
{
    SIZE(sORQ_Point);
    OFF(sORQ_Point, iValidValues); OFF(sORQ_Point, iNum); OFF(sORQ_Point, sName); OFF(sORQ_Point, iState);
    OFF(sORQ_Point, dX); OFF(sORQ_Point, dSz); OFF(sORQ_Point, adReserved); OFF(sORQ_Point, iRays);

    SIZE(sORQ_6DoF);
    OFF(sORQ_6DoF, iNum); OFF(sORQ_6DoF, sName); OFF(sORQ_6DoF, dX); OFF(sORQ_6DoF, dOm); OFF(sORQ_6DoF, dSx);
    OFF(sORQ_6DoF, dSka);

    SIZE(sORQ_ComponentListItem);
    OFF(sORQ_ComponentListItem, sID); OFF(sORQ_ComponentListItem, sName); OFF(sORQ_ComponentListItem, iType);
    OFF(sORQ_ComponentListItem, iSubType); OFF(sORQ_ComponentListItem, uAmount);

    SIZE(sORQ_ProjectInfo);

    SIZE(sORQ_AdapterResult);
    OFF(sORQ_AdapterResult, piResults); OFF(sORQ_AdapterResult, uCapacity);

    SIZE(sORQ_Reference);
    OFF(sORQ_Reference, uPointCapacity); OFF(sORQ_Reference, pPoints); OFF(sORQ_Reference, iCreationTime);
    OFF(sORQ_Reference, iChangedTime); OFF(sORQ_Reference, sDescription);

    SIZE(sORQ_TemplateSettings);
    OFF(sORQ_TemplateSettings, bSkipAddImageDlg); OFF(sORQ_TemplateSettings, bPreprocessNoisyImage);
    OFF(sORQ_TemplateSettings, iMeasureCode); OFF(sORQ_TemplateSettings, iCodeRangeEnd);
    OFF(sORQ_TemplateSettings, dTargetDiameterMM); OFF(sORQ_TemplateSettings, bAllowTinyTargets);
    OFF(sORQ_TemplateSettings, dTargetDiameter); OFF(sORQ_TemplateSettings, iTargetDiameterMinPix);
    OFF(sORQ_TemplateSettings, iEllipsenEdges); OFF(sORQ_TemplateSettings, dEllipsenMaxStdDev);
    OFF(sORQ_TemplateSettings, dMaxDiameterRatio); OFF(sORQ_TemplateSettings, iSizeOfReference);
    OFF(sORQ_TemplateSettings, bOrientOnlyNewImages); OFF(sORQ_TemplateSettings, bClearOldAssignments);
    OFF(sORQ_TemplateSettings, iFirstUncodedPointNumber); OFF(sORQ_TemplateSettings, iAssignAccuracy);
    OFF(sORQ_TemplateSettings, iBundleMinRayCnt); OFF(sORQ_TemplateSettings, dBundleSigma0Border);
    OFF(sORQ_TemplateSettings, dBundleWarnSigma0Border); OFF(sORQ_TemplateSettings, bAcceptAdapterOnlyWithCodedPnt);
    OFF(sORQ_TemplateSettings, iFirstUncodedAdapterNumber); OFF(sORQ_TemplateSettings, dAdapterDistToleranceFactor);

    SIZE(sORQ_Template);
    OFF(sORQ_Template, uItemCount); OFF(sORQ_Template, pItems); OFF(sORQ_Template, cSettings);
    OFF(sORQ_Template, iCreationTime); OFF(sORQ_Template, iChangedTime); OFF(sORQ_Template, sDescription);

    SIZE(sORQ_Scale);
    OFF(sORQ_Scale, iPoint1); OFF(sORQ_Scale, iMeasuredPoint2); OFF(sORQ_Scale, dDistance);
    OFF(sORQ_Scale, dMeasuredDistance); OFF(sORQ_Scale, bUseNonCodedPointsNearby); OFF(sORQ_Scale, dX1);
    OFF(sORQ_Scale, dZ2); OFF(sORQ_Scale, iCreationTime); OFF(sORQ_Scale, sDescription);

    SIZE(sORQ_CameraDistortion);
    OFF(sORQ_CameraDistortion, bCalibXh); OFF(sORQ_CameraDistortion, dYh); OFF(sORQ_CameraDistortion, bCalibYh);
    OFF(sORQ_CameraDistortion, bVariantPrincipalPoint); OFF(sORQ_CameraDistortion, dA1);
    OFF(sORQ_CameraDistortion, bCalibA3); OFF(sORQ_CameraDistortion, dB1); OFF(sORQ_CameraDistortion, dC2);
    OFF(sORQ_CameraDistortion, bCalibC2);

    SIZE(sORQ_Camera);
    OFF(sORQ_Camera, iResolutionX); OFF(sORQ_Camera, dSensorWidth); OFF(sORQ_Camera, dCK); OFF(sORQ_Camera, bCalibCK);
    OFF(sORQ_Camera, iCameraType); OFF(sORQ_Camera, sCameraId); OFF(sORQ_Camera, cDistortion);
    OFF(sORQ_Camera, iCreationTime); OFF(sORQ_Camera, sDescription); OFF(sORQ_Camera, iTransferMode);
    OFF(sORQ_Camera, sTransferPath);

    SIZE(sORQ_AdapterTwo);
    OFF(sORQ_AdapterTwo, iType); OFF(sORQ_AdapterTwo, iSourcePoint3); OFF(sORQ_AdapterTwo, dSourceDist12);
    OFF(sORQ_AdapterTwo, dSourceDist23); OFF(sORQ_AdapterTwo, iCreationTime); OFF(sORQ_AdapterTwo, sDescription);

    SIZE(sORQ_AdapterMulti);
    OFF(sORQ_AdapterMulti, iType); OFF(sORQ_AdapterMulti, dMinPntFrac); OFF(sORQ_AdapterMulti, dMaxPntDistance);
    OFF(sORQ_AdapterMulti, uMatchPntCount); OFF(sORQ_AdapterMulti, pMatchPnts); OFF(sORQ_AdapterMulti, uTargetPntCount);
    OFF(sORQ_AdapterMulti, pTargetPnts); OFF(sORQ_AdapterMulti, u6DoFCount); OFF(sORQ_AdapterMulti, p6DoFs);
    OFF(sORQ_AdapterMulti, iCreationTime); OFF(sORQ_AdapterMulti, sDescription);

    SIZE(sORQ_MagicNumbers);
    OFF(sORQ_MagicNumbers, dMedianRMS); OFF(sORQ_MagicNumbers, dScaleRes); OFF(sORQ_MagicNumbers, iScaleResCount);
    OFF(sORQ_MagicNumbers, iOverallResults); OFF(sORQ_MagicNumbers, iCheckResults);

    SIZE(sORQ_NoGUIProgressInfo);
    OFF(sORQ_NoGUIProgressInfo, dMeasureProgress); OFF(sORQ_NoGUIProgressInfo, dAssignProgress);

    printf("wchar_t %zu\n", sizeof(wchar_t));
    printf("bool %zu\n", sizeof(bool));
    return 0;
}
