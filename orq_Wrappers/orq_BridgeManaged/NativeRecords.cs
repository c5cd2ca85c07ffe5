// The C records of the library, field for field. wchar_t is 32 bits on this
// platform, so text fields are arrays of UTF-32 code units; C's bool is one
// byte. Sequential layout with the natural packing gives the C compiler's
// padding; the tests compare every size and offset with the C header.
using System;
using System.Runtime.InteropServices;

namespace OrqBridgeManaged
{
    internal static class NativeLength
    {
        public const int Name = 256;
        public const int PointName = 128;
        public const int Description = 1024;
        public const int MaxScaleResiduals = 64;
        public const int Path = 260;
    }

    [StructLayout(LayoutKind.Sequential)]
    internal unsafe struct sORQ_Point
    {
        public int iValidValues;
        public int iNum;
        public fixed int sName[NativeLength.PointName];
        public int iState;
        public double dX, dY, dZ;
        public double dSx, dSy, dSz;
        public fixed double adReserved[4];
        public int iRays;
    }

    [StructLayout(LayoutKind.Sequential)]
    internal unsafe struct sORQ_6DoF
    {
        public int iValidValues;
        public int iNum;
        public fixed int sName[NativeLength.PointName];
        public double dX, dY, dZ;
        public double dOm, dPh, dKa;
        public double dSx, dSy, dSz;
        public double dSom, dSph, dSka;
    }

    [StructLayout(LayoutKind.Sequential)]
    internal unsafe struct sORQ_ComponentListItem
    {
        public fixed int sID[NativeLength.Name];
        public fixed int sName[NativeLength.Name];
        public int iType;
        public int iSubType;
        public uint uAmount;
    }

    [StructLayout(LayoutKind.Sequential)]
    internal unsafe struct sORQ_ProjectInfo
    {
        public fixed int sName[NativeLength.Name];
    }

    [StructLayout(LayoutKind.Sequential)]
    internal unsafe struct sORQ_AdapterResult
    {
        public fixed int sName[NativeLength.Name];
        public int* piResults;
        public uint uCapacity;
    }

    [StructLayout(LayoutKind.Sequential)]
    internal unsafe struct sORQ_Reference
    {
        public fixed int sName[NativeLength.Name];
        public uint uPointCapacity;
        public sORQ_Point* pPoints;
        public long iCreationTime;
        public long iChangedTime;
        public fixed int sDescription[NativeLength.Description];
    }

    [StructLayout(LayoutKind.Sequential)]
    internal struct sORQ_TemplateSettings
    {
        public byte bExecMeasureProc;
        public byte bExecOrientProc;
        public byte bExecAssignProc;
        public byte bExecAdapterProc;
        public byte bExecBundleProc;
        public byte bAutoCloseDialog;
        public byte bSkipAddImageDlg;
        public byte bLoadTargetsFromFile;
        public byte bMeasureOnlyNewImages;
        public byte bAcceptPointlessImage;
        public byte bPreprocessNoisyImage;
        public int iMeasureCode;
        public int iMeasureColor;
        public int iCodeRangeBegin;
        public int iCodeRangeEnd;
        public double dTargetDiameterMM;
        public byte bAllowTinyTargets;
        public double dTargetDiameter;
        public int iTargetDiameterMinPix;
        public int iTargetDiameterMaxPix;
        public int iEdgeOperator;
        public int iContrastOfEdge;
        public int iEllipsenEdges;
        public double dEllipsenMaxStdDev;
        public double dMaxDiameterRatio;
        public int iSizeOfReference;
        public byte bOrientOnlyNewImages;
        public byte bClearOldAssignments;
        public int iFirstUncodedPointNumber;
        public int iAssignAccuracy;
        public int iBundleMinRayCnt;
        public double dBundleSigma0Border;
        public double dBundleWeightOfCodedTargets;
        public double dBundleWeightOfUncodedTargets;
        public double dBundleWeightOfManualTargets;
        public double dBundleWarnSigma0Border;
        public byte bAcceptAdapterOnlyWithCodedPnt;
        public int iFirstUncodedAdapterNumber;
        public double dAdapterDistToleranceFactor;
    }

    [StructLayout(LayoutKind.Sequential)]
    internal unsafe struct sORQ_Template
    {
        public fixed int sName[NativeLength.Name];
        public uint uItemCount;
        public sORQ_ComponentListItem* pItems;
        public sORQ_TemplateSettings cSettings;
        public long iCreationTime;
        public long iChangedTime;
        public fixed int sDescription[NativeLength.Description];
    }

    [StructLayout(LayoutKind.Sequential)]
    internal unsafe struct sORQ_Scale
    {
        public fixed int sName[NativeLength.Name];
        public int iPoint1;
        public int iPoint2;
        public int iMeasuredPoint1;
        public int iMeasuredPoint2;
        public double dDistance;
        public double dMeasuredDistance;
        public byte bUseNonCodedPointsNearby;
        public double dX1, dY1, dZ1;
        public double dX2, dY2, dZ2;
        public long iCreationTime;
        public long iChangedTime;
        public fixed int sDescription[NativeLength.Description];
    }

    [StructLayout(LayoutKind.Sequential)]
    internal struct sORQ_CameraDistortion
    {
        public double dXh;
        public byte bCalibXh;
        public double dYh;
        public byte bCalibYh;
        public byte bVariantPrincipalPoint;
        public double dA1;
        public byte bCalibA1;
        public double dA2;
        public byte bCalibA2;
        public double dA3;
        public byte bCalibA3;
        public double dB1;
        public byte bCalibB1;
        public double dB2;
        public byte bCalibB2;
        public double dC1;
        public byte bCalibC1;
        public double dC2;
        public byte bCalibC2;
    }

    [StructLayout(LayoutKind.Sequential)]
    internal unsafe struct sORQ_Camera
    {
        public fixed int sName[NativeLength.Name];
        public int iResolutionX;
        public int iResolutionY;
        public double dSensorWidth;
        public double dSensorHeight;
        public double dCK;
        public byte bCalibCK;
        public int iCameraType;
        public fixed int sCameraId[NativeLength.PointName];
        public sORQ_CameraDistortion cDistortion;
        public long iCreationTime;
        public long iChangedTime;
        public fixed int sDescription[NativeLength.Description];
        public int iTransferMode;
        public fixed int sTransferPath[NativeLength.Name];
    }

    [StructLayout(LayoutKind.Sequential)]
    internal unsafe struct sORQ_AdapterTwo
    {
        public fixed int sName[NativeLength.Name];
        public int iType;
        public int iSourcePoint1;
        public int iSourcePoint2;
        public int iSourcePoint3;
        public double dSourceDist12;
        public double dSourceDist23;
        public long iCreationTime;
        public long iChangedTime;
        public fixed int sDescription[NativeLength.Description];
    }

    [StructLayout(LayoutKind.Sequential)]
    internal unsafe struct sORQ_AdapterMulti
    {
        public fixed int sName[NativeLength.Name];
        public int iType;
        public double dMinPntFrac;
        public double dMaxPntDistance;
        public uint uMatchPntCount;
        public sORQ_Point* pMatchPnts;
        public uint uTargetPntCount;
        public sORQ_Point* pTargetPnts;
        public uint u6DoFCount;
        public sORQ_6DoF* p6DoFs;
        public long iCreationTime;
        public long iChangedTime;
        public fixed int sDescription[NativeLength.Description];
    }

    [StructLayout(LayoutKind.Sequential)]
    internal unsafe struct sORQ_MagicNumbers
    {
        public double dBundleSigma0;
        public fixed double dMedianRMS[6];
        public fixed double dScaleRes[NativeLength.MaxScaleResiduals];
        public int iScaleResCount;
        public int iAdapterFound;
        public int iAdapterCnt;
        public int iCodedTargets;
        public int iUncodedTargets;
        public int iOverallResults;
        public fixed int iCheckResults[6];
    }

    [StructLayout(LayoutKind.Sequential)]
    internal struct sORQ_NoGUIProgressInfo
    {
        public double dOverallProgress;
        public double dMeasureProgress;
        public double dOrientProgress;
        public double dAssignProgress;
    }
}
