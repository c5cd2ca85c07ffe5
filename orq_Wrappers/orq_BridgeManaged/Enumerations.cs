// The library's integer codes as the managed host sees them. Values are the
// ones of the C interface; nothing here is translated on the way through.
using System;

namespace OrqBridgeManaged
{
    public enum eWorkingUnits
    {
        orq_WorkingUnit_default = 0,
        orq_WorkingUnit_mm = 1,
        orq_WorkingUnit_cm = 2,
        orq_WorkingUnit_dm = 3,
        orq_WorkingUnit_m = 4,
        orq_WorkingUnit_km = 5,
        orq_WorkingUnit_inch = 6,
        orq_WorkingUnit_feet = 7,
        orq_WorkingUnit_yard = 8
    }

    public enum eOpenModes
    {
        orq_OpenRead = 0,
        orq_OpenReadWrite = 1
    }

    public enum eComponents
    {
        orq_Cmp_Template = 0,
        orq_Cmp_Camera = 1,
        orq_Cmp_Reference = 2,
        orq_Cmp_Scales = 3,
        orq_Cmp_Adapter = 4,
        orq_Cmp_AdapterGroup = 5
    }

    public enum eFileFormats
    {
        orq_FormatOBC = 0,
        orq_FormatOCN = 1,
        orq_FormatIOR = 2
    }

    [Flags]
    public enum eValidComponents
    {
        orq_ValidNumber = 1,
        orq_ValidName = 2,
        orq_ValidState = 4,
        orq_ValidCoordinate = 8,
        orq_ValidDeviation = 16,
        orq_ValidRays = 32
    }

    public enum eComponentSubtype
    {
        orq_CmpST_None = 0,
        orq_CmpST_AdapterTwoPnt = 1,
        orq_CmpST_AdapterMulti = 2
    }

    public enum eUserInterfaceMode
    {
        orq_UserInterfaceMode_Minimal = 0,
        orq_UserInterfaceMode_Reduced = 1,
        orq_UserInterfaceMode_Medium = 2,
        orq_UserInterfaceMode_Advanced = 3
    }

    [Flags]
    public enum eMeasureFlag
    {
        orq_MeasureFlag_Default = 0,
        orq_MeasureFlag_NoAdditionalImages = 1,
        orq_MeasureFlag_CloseAfterMeasurement = 2,
        orq_MeasureFlag_SkipProjectDialog = 4,
        orq_MeasureFlag_NoImageMeasurement = 8,
        orq_MeasureFlag_NoImageOrientation = 16,
        orq_MeasureFlag_NoPointAssignment = 32,
        orq_MeasureFlag_NoFinalAdjustment = 64,
        orq_MeasureFlag_ReMeasureAllImages = 128,
        orq_MeasureFlag_ReOrientAllImages = 256,
        orq_MeasureFlag_KeepPointAssignment = 512,
        orq_MeasureFlag_SkipToResult = 1024,
        orq_MeasureFlag_NoAdapterSearch = 2048,
        orq_MeasureFlag_NoImageSort = 4096,
        // The library's own bit: 8092 would set nine of the flags above.
        orq_MeasureFlag_Silent = 8192
    }

    public enum ePointTypes
    {
        orq_PointType_All = 0,
        orq_PointType_Coded = 1,
        orq_PointType_NonCoded = 2,
        orq_PointType_AdapterTargets = 3,
        orq_PointType_AdapterMatch = 4
    }

    public enum eQualityState
    {
        orq_QualityState_NotChecked = 0,
        orq_QualityState_PassedGreen = 1,
        orq_QualityState_PassedYellow = 2,
        orq_QualityState_Failed = 3
    }

    public enum eQualityCheckIndex
    {
        orq_QualityCheck_Sigma0 = 0,
        orq_QualityCheck_MedianRMS = 1,
        orq_QualityCheck_Scale = 2,
        orq_QualityCheck_Adapter = 3,
        orq_QualityCheck_CodedTargets = 4,
        orq_QualityCheck_UncodedTargets = 5
    }

    // Handed to the library as these numbers (there is no page 7).
    public enum eComponentPages
    {
        orq_CmpPg_Template = 0,
        orq_CmpPg_Camera = 1,
        orq_CmpPg_Reference = 2,
        orq_CmpPg_Scales = 3,
        orq_CmpPg_Adapter = 4,
        orq_CmpPg_Settings = 5,
        orq_CmpPg_About = 6,
        orq_CmpPg_Codemaker = 8
    }
}
