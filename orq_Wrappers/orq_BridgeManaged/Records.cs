// The records a host fills and hands to the wrapper, or hands by reference to
// be filled. Constructors create every nested group and list, so a fresh
// object can be filled in place.
using System;
using System.Collections.Generic;

namespace OrqBridgeManaged
{
    public class cORQ_ComponentListItem
    {
        public string sID = "";
        public string sName = "";
        public int iType;
        public int iSubType;
        public uint uAmount;
        public cORQ_ComponentListItem() { }
    }

    public class cORQ_Point
    {
        public eValidComponents iValidValues;
        public int iNum;
        public string cName;
        public int iState;
        public double dX, dY, dZ;
        public double dSx, dSy, dSz;
        public int iRays;
        public cORQ_Point() { }
    }

    public class cORQ_6DoF
    {
        public int iValidValues;
        public int iNum;
        public string sName;
        public double dX, dY, dZ;
        public double dOm, dPh, dKa;
        public double dSx, dSy, dSz;
        public double dSom, dSph, dSka;
        public cORQ_6DoF() { }
    }

    public class cORQ_ReferenceMeta
    {
        public long iCreationTime;
        public long iChangedTime;
        public string sDescription = "";
        public cORQ_ReferenceMeta() { }
    }

    public class cORQ_TemplateMeta
    {
        public long iCreationTime;
        public long iChangedTime;
        public string sDescription = "";
        public cORQ_TemplateMeta() { }
    }

    public class cORQ_ScaleMeta
    {
        public long iCreationTime;
        public long iChangedTime;
        public string sDescription = "";
        public cORQ_ScaleMeta() { }
    }

    public class cORQ_CameraMeta
    {
        public long iCreationTime;
        public long iChangedTime;
        public string sDescription = "";
        public cORQ_CameraMeta() { }
    }

    public class cORQ_AdapterMeta
    {
        public long iCreationTime;
        public long iChangedTime;
        public string sDescription = "";
        public cORQ_AdapterMeta() { }
    }

    public class cORQ_ReferenceCS
    {
        public string sName = "";
        public List<cORQ_Point> liPoints = new List<cORQ_Point>();
        public cORQ_ReferenceMeta cMetaData = new cORQ_ReferenceMeta();
        public cORQ_ReferenceCS() { }
    }

    public class cORQ_ExecutionParam
    {
        public bool bExecMeasureProc;
        public bool bExecOrientProc;
        public bool bExecAssignProc;
        public bool bExecAdapterProc;
        public bool bExecBundleProc;
        public bool bAutoCloseDialog;
        public bool bSkipAddImageDlg;
        public cORQ_ExecutionParam() { }
    }

    public class cORQ_MeasurementParam
    {
        public bool bLoadTargetsFromFile;
        public bool bMeasureOnlyNewImages;
        public bool bAcceptPointlessImage;
        public bool bPreprocessNoisyImage;
        public int iMeasureCode;
        public int iMeasureColor;
        public int iCodeRangeBegin;
        public int iCodeRangeEnd;
        public double dTargetDiameterMM;
        public bool bAllowTinyTargets;
        public double dTargetDiameter;
        public int iTargetDiameterMinPix;
        public int iTargetDiameterMaxPix;
        public int iEdgeOperator;
        public int iContrastOfEdge;
        public int iEllipsenEdges;
        public double dEllipsenMaxStdDev;
        public double dMaxDiameterRatio;
        public cORQ_MeasurementParam() { }
    }

    public class cORQ_OrientationParamCS
    {
        public int iSizeOfReference;
        public bool bOrientOnlyNewImages;
        public bool bClearOldAssignments;
        public cORQ_OrientationParamCS() { }
    }

    public class cORQ_AssignmentParam
    {
        public int iFirstUncodedPointNumber;
        public int iAssignAccuracy;
        public cORQ_AssignmentParam() { }
    }

    public class cORQ_BundleParam
    {
        public int iBundleMinRayCnt;
        public double dBundleSigma0Border;
        public double dBundleWeightOfCodedTargets;
        public double dBundleWeightOfUncodedTargets;
        public double dBundleWeightOfManualTargets;
        public double dBundleWarnSigma0Border;
        public cORQ_BundleParam() { }
    }

    public class cORQ_SearchParam
    {
        public bool bAcceptAdapterOnlyWithCodedPnt;
        public int iFirstUncodedAdapterNumber;
        public double dAdapterDistToleranceFactor;
        public cORQ_SearchParam() { }
    }

    public class cORQ_TemplateSettings
    {
        public cORQ_ExecutionParam cExecParam = new cORQ_ExecutionParam();
        public cORQ_MeasurementParam cMeaParam = new cORQ_MeasurementParam();
        public cORQ_OrientationParamCS cOriParam = new cORQ_OrientationParamCS();
        public cORQ_AssignmentParam cAssParam = new cORQ_AssignmentParam();
        public cORQ_BundleParam cBundleParam = new cORQ_BundleParam();
        public cORQ_SearchParam cSearchParam = new cORQ_SearchParam();
        public cORQ_TemplateSettings() { }
    }

    public class cORQ_Template
    {
        public string sName = "";
        public uint uItemCount;
        public List<cORQ_ComponentListItem> pItems = new List<cORQ_ComponentListItem>();
        public cORQ_TemplateSettings cSettings = new cORQ_TemplateSettings();
        public cORQ_TemplateMeta cMetaData = new cORQ_TemplateMeta();
        public cORQ_Template() { }
    }

    public class cORQ_Scale
    {
        public string sName = "";
        public int iPoint1;
        public int iPoint2;
        public int iMeasuredPoint1;
        public int iMeasuredPoint2;
        public double dDistance;
        public double dMeasuredDistance;
        public bool bUseNonCodedPointsNearby;
        public double dX1, dY1, dZ1;
        public double dX2, dY2, dZ2;
        public cORQ_ScaleMeta cMetaData = new cORQ_ScaleMeta();
        public cORQ_Scale() { }
    }

    public class cORQ_CameraData
    {
        public int iResolutionX;
        public int iResolutionY;
        public double dSensorWidth;
        public double dSensorHeight;
        public double dCK;
        public bool bCalibCK;
        public cORQ_CameraData() { }
    }

    public class cORQ_CameraDistortion
    {
        public double dXh = 0;
        public bool bCalibXh = true;
        public double dYh = 0;
        public bool bCalibYh = true;
        public bool bVariantPrincipalPoint = true;
        public double dA1 = 0;
        public bool bCalibA1 = true;
        public double dA2 = 0.02;
        public bool bCalibA2 = true;
        public double dA3 = 0;
        public bool bCalibA3 = true;
        public double dB1 = 0;
        public bool bCalibB1 = false;
        public double dB2 = 0;
        public bool bCalibB2 = false;
        public double dC1 = 0;
        public bool bCalibC1 = false;
        public double dC2 = 0;
        public bool bCalibC2 = false;
        public cORQ_CameraDistortion() { }
    }

    public class cORQ_CameraFileTransferData
    {
        public int iTransferMode;
        public string sPath = "";
        public cORQ_CameraFileTransferData() { }
    }

    public class cORQ_CameraCS
    {
        public string sName = "";
        public cORQ_CameraData cData = new cORQ_CameraData();
        public cORQ_CameraDistortion cDistortion = new cORQ_CameraDistortion();
        public cORQ_CameraMeta cMetaData = new cORQ_CameraMeta();
        public cORQ_CameraFileTransferData cTransferData = new cORQ_CameraFileTransferData();
        public cORQ_CameraCS() { }
    }

    public class cORQ_AdapterTwo
    {
        public string sName = "";
        public int iType;
        public int iSourcePoint1;
        public int iSourcePoint2;
        public int iSourcePoint3;
        public double dSourceDist12;
        public double dSourceDist23;
        public cORQ_AdapterMeta cMetaData = new cORQ_AdapterMeta();
        public cORQ_AdapterTwo() { }
    }

    public class cORQ_AdapterMulti
    {
        public string sName = "";
        public int iType;
        public double dMinPntFrac;
        public double dMaxPntDistance;
        public List<cORQ_Point> liMatchPnts = new List<cORQ_Point>();
        // Kept for hosts that name it; no operation reads or writes it.
        public IntPtr pTargetArray = IntPtr.Zero;
        public List<cORQ_Point> liTargetPnts = new List<cORQ_Point>();
        // Kept for hosts that name it; no operation reads or writes it.
        public IntPtr pTarget6DoFs = IntPtr.Zero;
        public List<cORQ_6DoF> liEors = new List<cORQ_6DoF>();
        public cORQ_AdapterMeta cMetaData = new cORQ_AdapterMeta();
        public cORQ_AdapterMulti() { }
    }

    public class cORQ_AdapterResult
    {
        public string sName = "";
        public List<int> liResultArray = new List<int>();
        public cORQ_AdapterResult() { }
    }

    public class cORQ_ProjectInfo
    {
        public string sName = "";
        public cORQ_ProjectInfo() { }
    }

    public class cORQ_MagicNumbersCS
    {
        public double dBundleSigma0;
        public List<double> liMedianRMS = new List<double>();
        public List<double> liScaleRes = new List<double>();
        public int iAdapterFound;
        public int iAdapterCnt;
        public int iCodedTargets;
        public int iUncodedTargets;
        public int iOverallResults;
        public List<int> liCheckResults = new List<int>();
        public cORQ_MagicNumbersCS() { }
    }

    public class cORQ_NoGUIProgressInfo
    {
        public double dOverallProgress;
        public double dMeasureProgress;
        public double dOrientProgress;
        public double dAssignProgress;
        public cORQ_NoGUIProgressInfo() { }
    }

    // Runs on the library's kernel thread, never on the thread that started
    // the measurement. The library ignores the result.
    public delegate int delORQ_NoGUIProgressCallback(cORQ_NoGUIProgressInfo cInfo);
}
