// Field-by-field copies between the managed records and the C records.
// Text fields are cut to what the native field holds; counts that come back
// from the library are never trusted beyond the memory handed to it.
using System;
using System.Collections.Generic;

namespace OrqBridgeManaged
{
    internal static unsafe class Conversions
    {
        // A null argument ends the call with NullReferenceException before
        // anything reaches the library. Thrown here rather than left to the
        // runtime: a host's native signal handlers must not decide whether a
        // null argument becomes an exception or ends the process.
        public static T Need<T>(T o) where T : class
        {
            if (o == null)
                throw new NullReferenceException();
            return o;
        }

        public static void Check(cORQ_CameraCS m)
        {
            Need(m); Need(m.cData); Need(m.cDistortion); Need(m.cMetaData); Need(m.cTransferData);
        }

        public static void Check(cORQ_TemplateSettings m)
        {
            Need(m); Need(m.cExecParam); Need(m.cMeaParam); Need(m.cOriParam); Need(m.cAssParam);
            Need(m.cBundleParam); Need(m.cSearchParam);
        }

        public static void Check(cORQ_Template m)
        {
            Need(m); Need(m.pItems); Check(m.cSettings); Need(m.cMetaData);
        }

        public static void Check(cORQ_Scale m) { Need(m); Need(m.cMetaData); }
        public static void Check(cORQ_ReferenceCS m) { Need(m); Need(m.liPoints); Need(m.cMetaData); }
        public static void Check(cORQ_AdapterTwo m) { Need(m); Need(m.cMetaData); }

        public static void Check(cORQ_AdapterMulti m)
        {
            Need(m); Need(m.liMatchPnts); Need(m.liTargetPnts); Need(m.liEors); Need(m.cMetaData);
        }

        public static void Check(cORQ_MagicNumbersCS m)
        {
            Need(m); Need(m.liMedianRMS); Need(m.liScaleRes); Need(m.liCheckResults);
        }

        public static void Check(cORQ_AdapterResult m) { Need(m); Need(m.liResultArray); }

        // Every element of a list that goes to the library.
        public static void CheckElements<T>(List<T> list) where T : class
        {
            Need(list);
            foreach (T e in list)
                Need(e);
        }
        public static void ToNative(cORQ_Point m, sORQ_Point* n)
        {
            Marshaller.CopyToField(m.cName, n->sName, NativeLength.PointName);
            n->iNum = m.iNum;
            n->iState = m.iState;
            n->iRays = m.iRays;
            n->iValidValues = (int)m.iValidValues;
            n->dX = m.dX; n->dY = m.dY; n->dZ = m.dZ;
            n->dSx = m.dSx; n->dSy = m.dSy; n->dSz = m.dSz;
        }

        // The valid mask comes along: without it a host cannot tell a point
        // without coordinates from one at the origin.
        public static cORQ_Point FromNative(sORQ_Point* n)
        {
            cORQ_Point m = new cORQ_Point();
            m.cName = Marshaller.GetManagedString(n->sName, NativeLength.PointName);
            m.iNum = n->iNum;
            m.dX = n->dX; m.dY = n->dY; m.dZ = n->dZ;
            m.dSx = n->dSx; m.dSy = n->dSy; m.dSz = n->dSz;
            m.iRays = n->iRays;
            m.iState = n->iState;
            m.iValidValues = (eValidComponents)n->iValidValues;
            return m;
        }

        public static void ToNative(cORQ_6DoF m, sORQ_6DoF* n)
        {
            Marshaller.CopyToField(m.sName, n->sName, NativeLength.PointName);
            n->iValidValues = m.iValidValues;
            n->iNum = m.iNum;
            n->dX = m.dX; n->dY = m.dY; n->dZ = m.dZ;
            n->dOm = m.dOm; n->dPh = m.dPh; n->dKa = m.dKa;
            n->dSx = m.dSx; n->dSy = m.dSy; n->dSz = m.dSz;
            n->dSom = m.dSom; n->dSph = m.dSph; n->dSka = m.dSka;
        }

        public static void FromNative(sORQ_6DoF* n, cORQ_6DoF m)
        {
            m.sName = Marshaller.GetManagedString(n->sName, NativeLength.PointName);
            m.iValidValues = n->iValidValues;
            m.iNum = n->iNum;
            m.dX = n->dX; m.dY = n->dY; m.dZ = n->dZ;
            m.dOm = n->dOm; m.dPh = n->dPh; m.dKa = n->dKa;
            m.dSx = n->dSx; m.dSy = n->dSy; m.dSz = n->dSz;
            m.dSom = n->dSom; m.dSph = n->dSph; m.dSka = n->dSka;
        }

        public static void ToNative(cORQ_Scale m, sORQ_Scale* n)
        {
            Marshaller.CopyToField(m.sName, n->sName, NativeLength.Name);
            n->iPoint1 = m.iPoint1;
            n->iPoint2 = m.iPoint2;
            n->iMeasuredPoint1 = m.iMeasuredPoint1;
            n->iMeasuredPoint2 = m.iMeasuredPoint2;
            n->dDistance = m.dDistance;
            n->dMeasuredDistance = m.dMeasuredDistance;
            n->bUseNonCodedPointsNearby = Marshaller.Bool(m.bUseNonCodedPointsNearby);
            n->dX1 = m.dX1; n->dY1 = m.dY1; n->dZ1 = m.dZ1;
            n->dX2 = m.dX2; n->dY2 = m.dY2; n->dZ2 = m.dZ2;
            n->iCreationTime = m.cMetaData.iCreationTime;
            n->iChangedTime = m.cMetaData.iChangedTime;
            Marshaller.CopyToField(m.cMetaData.sDescription, n->sDescription, NativeLength.Description);
        }

        public static void FromNative(sORQ_Scale* n, cORQ_Scale m)
        {
            m.sName = Marshaller.GetManagedString(n->sName, NativeLength.Name);
            m.iPoint1 = n->iPoint1;
            m.iPoint2 = n->iPoint2;
            m.iMeasuredPoint1 = n->iMeasuredPoint1;
            m.iMeasuredPoint2 = n->iMeasuredPoint2;
            m.dDistance = n->dDistance;
            m.dMeasuredDistance = n->dMeasuredDistance;
            m.bUseNonCodedPointsNearby = n->bUseNonCodedPointsNearby != 0;
            m.dX1 = n->dX1; m.dY1 = n->dY1; m.dZ1 = n->dZ1;
            m.dX2 = n->dX2; m.dY2 = n->dY2; m.dZ2 = n->dZ2;
            m.cMetaData.iCreationTime = n->iCreationTime;
            m.cMetaData.iChangedTime = n->iChangedTime;
            m.cMetaData.sDescription = Marshaller.GetManagedString(n->sDescription, NativeLength.Description);
        }

        public static void ToNative(cORQ_CameraDistortion m, sORQ_CameraDistortion* n)
        {
            n->dXh = m.dXh; n->bCalibXh = Marshaller.Bool(m.bCalibXh);
            n->dYh = m.dYh; n->bCalibYh = Marshaller.Bool(m.bCalibYh);
            n->bVariantPrincipalPoint = Marshaller.Bool(m.bVariantPrincipalPoint);
            n->dA1 = m.dA1; n->bCalibA1 = Marshaller.Bool(m.bCalibA1);
            n->dA2 = m.dA2; n->bCalibA2 = Marshaller.Bool(m.bCalibA2);
            n->dA3 = m.dA3; n->bCalibA3 = Marshaller.Bool(m.bCalibA3);
            n->dB1 = m.dB1; n->bCalibB1 = Marshaller.Bool(m.bCalibB1);
            n->dB2 = m.dB2; n->bCalibB2 = Marshaller.Bool(m.bCalibB2);
            n->dC1 = m.dC1; n->bCalibC1 = Marshaller.Bool(m.bCalibC1);
            n->dC2 = m.dC2; n->bCalibC2 = Marshaller.Bool(m.bCalibC2);
        }

        public static void FromNative(sORQ_CameraDistortion* n, cORQ_CameraDistortion m)
        {
            m.dXh = n->dXh; m.bCalibXh = n->bCalibXh != 0;
            m.dYh = n->dYh; m.bCalibYh = n->bCalibYh != 0;
            m.bVariantPrincipalPoint = n->bVariantPrincipalPoint != 0;
            m.dA1 = n->dA1; m.bCalibA1 = n->bCalibA1 != 0;
            m.dA2 = n->dA2; m.bCalibA2 = n->bCalibA2 != 0;
            m.dA3 = n->dA3; m.bCalibA3 = n->bCalibA3 != 0;
            m.dB1 = n->dB1; m.bCalibB1 = n->bCalibB1 != 0;
            m.dB2 = n->dB2; m.bCalibB2 = n->bCalibB2 != 0;
            m.dC1 = n->dC1; m.bCalibC1 = n->bCalibC1 != 0;
            m.dC2 = n->dC2; m.bCalibC2 = n->bCalibC2 != 0;
        }

        // The kernel's camera type and id have no managed counterpart: they
        // go out zeroed.
        public static void ToNative(cORQ_CameraCS m, sORQ_Camera* n)
        {
            Marshaller.CopyToField(m.sName, n->sName, NativeLength.Name);
            n->iResolutionX = m.cData.iResolutionX;
            n->iResolutionY = m.cData.iResolutionY;
            n->dSensorWidth = m.cData.dSensorWidth;
            n->dSensorHeight = m.cData.dSensorHeight;
            n->dCK = m.cData.dCK;
            n->bCalibCK = Marshaller.Bool(m.cData.bCalibCK);
            ToNative(m.cDistortion, &n->cDistortion);
            n->iCreationTime = m.cMetaData.iCreationTime;
            n->iChangedTime = m.cMetaData.iChangedTime;
            Marshaller.CopyToField(m.cMetaData.sDescription, n->sDescription, NativeLength.Description);
            n->iTransferMode = m.cTransferData.iTransferMode;
            Marshaller.CopyToField(m.cTransferData.sPath, n->sTransferPath, NativeLength.Name);
        }

        public static void FromNative(sORQ_Camera* n, cORQ_CameraCS m)
        {
            m.sName = Marshaller.GetManagedString(n->sName, NativeLength.Name);
            m.cData.iResolutionX = n->iResolutionX;
            m.cData.iResolutionY = n->iResolutionY;
            m.cData.dSensorWidth = n->dSensorWidth;
            m.cData.dSensorHeight = n->dSensorHeight;
            m.cData.dCK = n->dCK;
            m.cData.bCalibCK = n->bCalibCK != 0;
            FromNative(&n->cDistortion, m.cDistortion);
            m.cMetaData.iCreationTime = n->iCreationTime;
            m.cMetaData.iChangedTime = n->iChangedTime;
            m.cMetaData.sDescription = Marshaller.GetManagedString(n->sDescription, NativeLength.Description);
            m.cTransferData.iTransferMode = n->iTransferMode;
            m.cTransferData.sPath = Marshaller.GetManagedString(n->sTransferPath, NativeLength.Name);
        }

        public static void ToNative(cORQ_TemplateSettings m, sORQ_TemplateSettings* n)
        {
            cORQ_ExecutionParam e = m.cExecParam;
            n->bExecMeasureProc = Marshaller.Bool(e.bExecMeasureProc);
            n->bExecOrientProc = Marshaller.Bool(e.bExecOrientProc);
            n->bExecAssignProc = Marshaller.Bool(e.bExecAssignProc);
            n->bExecAdapterProc = Marshaller.Bool(e.bExecAdapterProc);
            n->bExecBundleProc = Marshaller.Bool(e.bExecBundleProc);
            n->bAutoCloseDialog = Marshaller.Bool(e.bAutoCloseDialog);
            n->bSkipAddImageDlg = Marshaller.Bool(e.bSkipAddImageDlg);
            cORQ_MeasurementParam p = m.cMeaParam;
            n->bLoadTargetsFromFile = Marshaller.Bool(p.bLoadTargetsFromFile);
            n->bMeasureOnlyNewImages = Marshaller.Bool(p.bMeasureOnlyNewImages);
            n->bAcceptPointlessImage = Marshaller.Bool(p.bAcceptPointlessImage);
            n->bPreprocessNoisyImage = Marshaller.Bool(p.bPreprocessNoisyImage);
            n->iMeasureCode = p.iMeasureCode;
            n->iMeasureColor = p.iMeasureColor;
            n->iCodeRangeBegin = p.iCodeRangeBegin;
            n->iCodeRangeEnd = p.iCodeRangeEnd;
            n->dTargetDiameterMM = p.dTargetDiameterMM;
            n->bAllowTinyTargets = Marshaller.Bool(p.bAllowTinyTargets);
            n->dTargetDiameter = p.dTargetDiameter;
            n->iTargetDiameterMinPix = p.iTargetDiameterMinPix;
            n->iTargetDiameterMaxPix = p.iTargetDiameterMaxPix;
            n->iEdgeOperator = p.iEdgeOperator;
            n->iContrastOfEdge = p.iContrastOfEdge;
            n->iEllipsenEdges = p.iEllipsenEdges;
            n->dEllipsenMaxStdDev = p.dEllipsenMaxStdDev;
            n->dMaxDiameterRatio = p.dMaxDiameterRatio;
            n->iSizeOfReference = m.cOriParam.iSizeOfReference;
            n->bOrientOnlyNewImages = Marshaller.Bool(m.cOriParam.bOrientOnlyNewImages);
            n->bClearOldAssignments = Marshaller.Bool(m.cOriParam.bClearOldAssignments);
            n->iFirstUncodedPointNumber = m.cAssParam.iFirstUncodedPointNumber;
            n->iAssignAccuracy = m.cAssParam.iAssignAccuracy;
            cORQ_BundleParam b = m.cBundleParam;
            n->iBundleMinRayCnt = b.iBundleMinRayCnt;
            n->dBundleSigma0Border = b.dBundleSigma0Border;
            n->dBundleWeightOfCodedTargets = b.dBundleWeightOfCodedTargets;
            n->dBundleWeightOfUncodedTargets = b.dBundleWeightOfUncodedTargets;
            n->dBundleWeightOfManualTargets = b.dBundleWeightOfManualTargets;
            n->dBundleWarnSigma0Border = b.dBundleWarnSigma0Border;
            n->bAcceptAdapterOnlyWithCodedPnt = Marshaller.Bool(m.cSearchParam.bAcceptAdapterOnlyWithCodedPnt);
            n->iFirstUncodedAdapterNumber = m.cSearchParam.iFirstUncodedAdapterNumber;
            n->dAdapterDistToleranceFactor = m.cSearchParam.dAdapterDistToleranceFactor;
        }

        public static void FromNative(sORQ_TemplateSettings* n, cORQ_TemplateSettings m)
        {
            cORQ_ExecutionParam e = m.cExecParam;
            e.bExecMeasureProc = n->bExecMeasureProc != 0;
            e.bExecOrientProc = n->bExecOrientProc != 0;
            e.bExecAssignProc = n->bExecAssignProc != 0;
            e.bExecAdapterProc = n->bExecAdapterProc != 0;
            e.bExecBundleProc = n->bExecBundleProc != 0;
            e.bAutoCloseDialog = n->bAutoCloseDialog != 0;
            e.bSkipAddImageDlg = n->bSkipAddImageDlg != 0;
            cORQ_MeasurementParam p = m.cMeaParam;
            p.bLoadTargetsFromFile = n->bLoadTargetsFromFile != 0;
            p.bMeasureOnlyNewImages = n->bMeasureOnlyNewImages != 0;
            p.bAcceptPointlessImage = n->bAcceptPointlessImage != 0;
            p.bPreprocessNoisyImage = n->bPreprocessNoisyImage != 0;
            p.iMeasureCode = n->iMeasureCode;
            p.iMeasureColor = n->iMeasureColor;
            p.iCodeRangeBegin = n->iCodeRangeBegin;
            p.iCodeRangeEnd = n->iCodeRangeEnd;
            p.dTargetDiameterMM = n->dTargetDiameterMM;
            p.bAllowTinyTargets = n->bAllowTinyTargets != 0;
            p.dTargetDiameter = n->dTargetDiameter;
            p.iTargetDiameterMinPix = n->iTargetDiameterMinPix;
            p.iTargetDiameterMaxPix = n->iTargetDiameterMaxPix;
            p.iEdgeOperator = n->iEdgeOperator;
            p.iContrastOfEdge = n->iContrastOfEdge;
            p.iEllipsenEdges = n->iEllipsenEdges;
            p.dEllipsenMaxStdDev = n->dEllipsenMaxStdDev;
            p.dMaxDiameterRatio = n->dMaxDiameterRatio;
            m.cOriParam.iSizeOfReference = n->iSizeOfReference;
            m.cOriParam.bOrientOnlyNewImages = n->bOrientOnlyNewImages != 0;
            m.cOriParam.bClearOldAssignments = n->bClearOldAssignments != 0;
            m.cAssParam.iFirstUncodedPointNumber = n->iFirstUncodedPointNumber;
            m.cAssParam.iAssignAccuracy = n->iAssignAccuracy;
            cORQ_BundleParam b = m.cBundleParam;
            b.iBundleMinRayCnt = n->iBundleMinRayCnt;
            b.dBundleSigma0Border = n->dBundleSigma0Border;
            b.dBundleWeightOfCodedTargets = n->dBundleWeightOfCodedTargets;
            b.dBundleWeightOfUncodedTargets = n->dBundleWeightOfUncodedTargets;
            b.dBundleWeightOfManualTargets = n->dBundleWeightOfManualTargets;
            b.dBundleWarnSigma0Border = n->dBundleWarnSigma0Border;
            m.cSearchParam.bAcceptAdapterOnlyWithCodedPnt = n->bAcceptAdapterOnlyWithCodedPnt != 0;
            m.cSearchParam.iFirstUncodedAdapterNumber = n->iFirstUncodedAdapterNumber;
            m.cSearchParam.dAdapterDistToleranceFactor = n->dAdapterDistToleranceFactor;
        }

        public static void ToNative(cORQ_ComponentListItem m, sORQ_ComponentListItem* n)
        {
            Marshaller.CopyToField(m.sID, n->sID, NativeLength.Name);
            Marshaller.CopyToField(m.sName, n->sName, NativeLength.Name);
            n->iType = m.iType;
            n->uAmount = m.uAmount;
        }

        public static void FillPoints(List<cORQ_Point> list, sORQ_Point* array)
        {
            for (int i = 0; i < list.Count; ++i)
                ToNative(list[i], array + i);
        }

        public static void Fill6DoFs(List<cORQ_6DoF> list, sORQ_6DoF* array)
        {
            for (int i = 0; i < list.Count; ++i)
                ToNative(list[i], array + i);
        }
    }
}
