/*
 * The C interface of libORQ.so: life cycle and settings, kernel objects,
 * component catalogues and objects, projects and measurements, and the GUI
 * entries. Plain C; every function returns an eReturnCodes value.
 *
 * Common rules
 * - Before gORQ_Init (and after the last gORQ_Release) every call gives 2.
 * - A null pointer, a capacity of 0, a code outside its enumeration or a
 *   text longer than its record field gives 4. A handle that is not open
 *   (never opened, or closed) gives 6; a handle of another kind of object
 *   than the call expects gives 4.
 * - Writes need a handle opened with orq_OpenReadWrite, else 7. 5 when the
 *   kernel refuses a lock.
 * - Text is NUL-terminated wchar_t. Output text never writes more than its
 *   capacity (in characters) and is always terminated; when it had to be cut
 *   the call gives 4 (the buffer then holds the cut text). Text fields of
 *   records are cut to the field silently.
 * - Lists never receive more elements than the capacity given.
 * - Lengths are in the working unit (gORQ_SetWorkingUnit; millimetres while
 *   the kernel default is in force), angles in the library's angle unit
 *   (setting "GUI/AngleUnit": 1 degree, 2 gon, 3 radian).
 * - 1 when the library or its kernel cannot do what was asked for a reason
 *   of its own: a file that is no project or cannot be read or written, a
 *   project that exists already, a measurement that failed. The log says
 *   what went wrong.
 * - No exception ever leaves a call: it gives 1.
 */
#ifndef ORQ_API_H
#define ORQ_API_H

#include "ORQ_Export.h"
#include "ORQ_ReturnCodes.h"

#include <stddef.h>
#include <wchar.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- enumerations -------------------------------------------------------- */

typedef enum eWorkingUnits {
    orq_WorkingUnit_default = 0,
    orq_WorkingUnit_mm = 1,
    orq_WorkingUnit_cm = 2,
    orq_WorkingUnit_dm = 3,
    orq_WorkingUnit_m = 4,
    orq_WorkingUnit_km = 5,
    orq_WorkingUnit_inch = 6,
    orq_WorkingUnit_feet = 7,
    orq_WorkingUnit_yard = 8
} eWorkingUnits;

typedef enum eOpenModes { orq_OpenRead = 0, orq_OpenReadWrite = 1 } eOpenModes;

typedef enum eComponents {
    orq_Cmp_Template = 0,
    orq_Cmp_Camera = 1,
    orq_Cmp_Reference = 2,
    orq_Cmp_Scales = 3,
    orq_Cmp_Adapter = 4,
    orq_Cmp_AdapterGroup = 5
} eComponents;

typedef enum eFileFormats { orq_FormatOBC = 0, orq_FormatOCN = 1, orq_FormatIOR = 2 } eFileFormats;

typedef enum eValidComponents {
    orq_ValidNumber = 1,
    orq_ValidName = 2,
    orq_ValidState = 4,
    orq_ValidCoordinate = 8,
    orq_ValidDeviation = 16,
    orq_ValidRays = 32
} eValidComponents;

typedef enum eComponentSubtype {
    orq_CmpST_None = 0,
    orq_CmpST_AdapterTwoPnt = 1,
    orq_CmpST_AdapterMulti = 2
} eComponentSubtype;

typedef enum eUserInterfaceMode {
    orq_UserInterfaceMode_Minimal = 0,
    orq_UserInterfaceMode_Reduced = 1,
    orq_UserInterfaceMode_Medium = 2,
    orq_UserInterfaceMode_Advanced = 3
} eUserInterfaceMode;

typedef enum eMeasureFlag {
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
    /* One bit of its own: 8092 would set nine of the flags above. */
    orq_MeasureFlag_Silent = 8192
} eMeasureFlag;

typedef enum ePointTypes {
    orq_PointType_All = 0,
    orq_PointType_Coded = 1,
    orq_PointType_NonCoded = 2,
    orq_PointType_AdapterTargets = 3,
    orq_PointType_AdapterMatch = 4
} ePointTypes;

typedef enum eQualityState {
    orq_QualityState_NotChecked = 0,
    orq_QualityState_PassedGreen = 1,
    orq_QualityState_PassedYellow = 2,
    orq_QualityState_Failed = 3
} eQualityState;

typedef enum eQualityCheckIndex {
    orq_QualityCheck_Sigma0 = 0,
    orq_QualityCheck_MedianRMS = 1,
    orq_QualityCheck_Scale = 2,
    orq_QualityCheck_Adapter = 3,
    orq_QualityCheck_CodedTargets = 4,
    orq_QualityCheck_UncodedTargets = 5
} eQualityCheckIndex;

/* Start page of the component gallery: the library takes the page as a
   one-bit value, which these names carry; any other value opens the first
   page. (The managed bridge's enumeration of the same name numbers the
   pages 0 to 6 and 8 and passes its values unchanged, so there 1, 2, 4 and
   8 open the pages of these bits.) */
typedef enum eComponentPages {
    orq_CmpPg_Template = 1,
    orq_CmpPg_Camera = 2,
    orq_CmpPg_Reference = 4,
    orq_CmpPg_Scales = 8,
    orq_CmpPg_Adapter = 16,
    orq_CmpPg_Settings = 32,
    orq_CmpPg_About = 64,
    orq_CmpPg_Codemaker = 256
} eComponentPages;

/* A native window id of the host (0 = none). */
typedef void* ORQ_WindowHandle;

/* ---- records ------------------------------------------------------------- */

#define ORQ_NAME_LENGTH 256
#define ORQ_POINT_NAME_LENGTH 128
#define ORQ_DESCRIPTION_LENGTH 1024
#define ORQ_MAX_SCALE_RESIDUALS 64

/* One 3D point. iValidValues (eValidComponents) says which fields hold
   values; a read sets it, a write honours it (the number is always taken). */
typedef struct sORQ_Point {
    int iValidValues;
    int iNum;
    wchar_t sName[ORQ_POINT_NAME_LENGTH];
    int iState;
    double dX, dY, dZ;
    double dSx, dSy, dSz;
    /* Not used by this library: written as 0 on reads, ignored on writes. */
    double adReserved[4];
    int iRays;
} sORQ_Point;

/* A pose. Valid bits: 1 number, 2 name, 8 position, 16 angles, 32 position
   deviations, 64 angle deviations. */
typedef struct sORQ_6DoF {
    int iValidValues;
    int iNum;
    wchar_t sName[ORQ_POINT_NAME_LENGTH];
    double dX, dY, dZ;
    double dOm, dPh, dKa;
    double dSx, dSy, dSz;
    double dSom, dSph, dSka;
} sORQ_6DoF;

typedef struct sORQ_ComponentListItem {
    wchar_t sID[ORQ_NAME_LENGTH];
    wchar_t sName[ORQ_NAME_LENGTH];
    int iType;        /* eComponents */
    int iSubType;     /* eComponentSubtype */
    unsigned int uAmount;
} sORQ_ComponentListItem;

typedef struct sORQ_ProjectInfo {
    wchar_t sName[ORQ_NAME_LENGTH];
} sORQ_ProjectInfo;

typedef struct sORQ_AdapterResult {
    wchar_t sName[ORQ_NAME_LENGTH];
    int* piResults;            /* owned by the caller */
    unsigned int uCapacity;
} sORQ_AdapterResult;

typedef struct sORQ_Reference {
    wchar_t sName[ORQ_NAME_LENGTH];
    unsigned int uPointCapacity; /* points in pPoints (reads: at most this many) */
    sORQ_Point* pPoints;         /* owned by the caller */
    long long iCreationTime;     /* seconds since 1970 */
    long long iChangedTime;
    wchar_t sDescription[ORQ_DESCRIPTION_LENGTH];
} sORQ_Reference;

/* The measurement settings of a template. */
typedef struct sORQ_TemplateSettings {
    bool bExecMeasureProc;
    bool bExecOrientProc;
    bool bExecAssignProc;
    bool bExecAdapterProc;
    bool bExecBundleProc;
    bool bAutoCloseDialog;
    bool bSkipAddImageDlg;
    bool bLoadTargetsFromFile;
    bool bMeasureOnlyNewImages;
    bool bAcceptPointlessImage;
    bool bPreprocessNoisyImage;
    int iMeasureCode;
    int iMeasureColor;
    int iCodeRangeBegin;
    int iCodeRangeEnd;
    double dTargetDiameterMM;
    bool bAllowTinyTargets;
    double dTargetDiameter;
    int iTargetDiameterMinPix;
    int iTargetDiameterMaxPix;
    int iEdgeOperator;
    int iContrastOfEdge;
    int iEllipsenEdges;
    double dEllipsenMaxStdDev;
    double dMaxDiameterRatio;
    int iSizeOfReference;
    bool bOrientOnlyNewImages;
    bool bClearOldAssignments;
    int iFirstUncodedPointNumber;
    int iAssignAccuracy;
    int iBundleMinRayCnt;
    double dBundleSigma0Border;
    double dBundleWeightOfCodedTargets;
    double dBundleWeightOfUncodedTargets;
    double dBundleWeightOfManualTargets;
    double dBundleWarnSigma0Border;
    bool bAcceptAdapterOnlyWithCodedPnt;
    int iFirstUncodedAdapterNumber;
    double dAdapterDistToleranceFactor;
} sORQ_TemplateSettings;

typedef struct sORQ_Template {
    wchar_t sName[ORQ_NAME_LENGTH];
    unsigned int uItemCount;        /* items in pItems (reads: the capacity) */
    sORQ_ComponentListItem* pItems; /* owned by the caller */
    sORQ_TemplateSettings cSettings;
    long long iCreationTime;
    long long iChangedTime;
    wchar_t sDescription[ORQ_DESCRIPTION_LENGTH];
} sORQ_Template;

typedef struct sORQ_Scale {
    wchar_t sName[ORQ_NAME_LENGTH];
    int iPoint1;
    int iPoint2;
    int iMeasuredPoint1;
    int iMeasuredPoint2;
    double dDistance;
    double dMeasuredDistance;
    bool bUseNonCodedPointsNearby;
    double dX1, dY1, dZ1;
    double dX2, dY2, dZ2;
    long long iCreationTime;
    long long iChangedTime;
    wchar_t sDescription[ORQ_DESCRIPTION_LENGTH];
} sORQ_Scale;

/* A calibrate flag set means the value is estimated by the bundle; clear
   means it is held fixed. */
typedef struct sORQ_CameraDistortion {
    double dXh;
    bool bCalibXh;
    double dYh;
    bool bCalibYh;
    bool bVariantPrincipalPoint;
    double dA1;
    bool bCalibA1;
    double dA2;
    bool bCalibA2;
    double dA3;
    bool bCalibA3;
    double dB1;
    bool bCalibB1;
    double dB2;
    bool bCalibB2;
    double dC1;
    bool bCalibC1;
    double dC2;
    bool bCalibC2;
} sORQ_CameraDistortion;

typedef struct sORQ_Camera {
    wchar_t sName[ORQ_NAME_LENGTH];
    int iResolutionX;
    int iResolutionY;
    double dSensorWidth;
    double dSensorHeight;
    double dCK;
    bool bCalibCK;
    int iCameraType;                          /* the kernel's camera type */
    wchar_t sCameraId[ORQ_POINT_NAME_LENGTH]; /* the kernel's camera id */
    sORQ_CameraDistortion cDistortion;
    long long iCreationTime;
    long long iChangedTime;
    wchar_t sDescription[ORQ_DESCRIPTION_LENGTH];
    int iTransferMode;
    wchar_t sTransferPath[ORQ_NAME_LENGTH];
} sORQ_Camera;

/* iType of both adapter records: 0 on creation takes the default kind;
   reads give the kernel's kind (4, 5 multi-point; 6, 7 two-point). */
typedef struct sORQ_AdapterTwo {
    wchar_t sName[ORQ_NAME_LENGTH];
    int iType;
    int iSourcePoint1;
    int iSourcePoint2;
    int iSourcePoint3;
    double dSourceDist12;
    double dSourceDist23;
    long long iCreationTime;
    long long iChangedTime;
    wchar_t sDescription[ORQ_DESCRIPTION_LENGTH];
} sORQ_AdapterTwo;

typedef struct sORQ_AdapterMulti {
    wchar_t sName[ORQ_NAME_LENGTH];
    int iType;
    double dMinPntFrac;
    double dMaxPntDistance;
    unsigned int uMatchPntCount;   /* elements of each array (reads: capacity) */
    sORQ_Point* pMatchPnts;
    unsigned int uTargetPntCount;
    sORQ_Point* pTargetPnts;
    unsigned int u6DoFCount;
    sORQ_6DoF* p6DoFs;
    long long iCreationTime;
    long long iChangedTime;
    wchar_t sDescription[ORQ_DESCRIPTION_LENGTH];
} sORQ_AdapterMulti;

typedef struct sORQ_MagicNumbers {
    double dBundleSigma0;
    double dMedianRMS[6];  /* median X, Y, Z, RMS X, Y, Z */
    double dScaleRes[ORQ_MAX_SCALE_RESIDUALS];
    int iScaleResCount;    /* never above 64 */
    int iAdapterFound;
    int iAdapterCnt;
    int iCodedTargets;
    int iUncodedTargets;
    int iOverallResults;   /* eQualityState */
    int iCheckResults[6];  /* eQualityState, indexed by eQualityCheckIndex */
} sORQ_MagicNumbers;

typedef struct sORQ_NoGUIProgressInfo {
    double dOverallProgress;
    double dMeasureProgress;
    double dOrientProgress;
    double dAssignProgress;
} sORQ_NoGUIProgressInfo;

/* Called on the kernel's thread; the result is ignored. */
typedef int (*tORQ_NoGUIProgressCallback)(sORQ_NoGUIProgressInfo* info, unsigned long long userValue);

/* ---- life cycle and settings --------------------------------------------- */

/* language: 0 = the one of "Settings/Language", 1 English, 2 German ...
   11 (kernel database), 1 (kernel login), 12 (kernel module) on failure.
   A host without a Qt application object gets one made by the first Init,
   on the calling thread: call it on the thread that will show the
   library's windows (the GUI entries give 1 on any other thread), best the
   main thread. If that thread ends, the library stays usable without its
   windows and the object is left to the end of the process. */
ORQ_API int gORQ_Init(int language);
ORQ_API int gORQ_Release(void);
/* 0 when initialised, else 2. */
ORQ_API int gORQ_IsInitialized(void);
/* Announce and end a host thread that calls the library. */
ORQ_API int gORQ_ThreadInit(void);
ORQ_API int gORQ_ThreadRelease(void);
ORQ_API int gORQ_GetVersionInfo(wchar_t* buffer, int capacity);
/* eWorkingUnits; 0 selects the kernel default. */
ORQ_API int gORQ_SetWorkingUnit(int unit);
ORQ_API int gORQ_GetProjectDirectory(wchar_t* buffer, unsigned int capacity);
/* An absolute path of an existing folder, else 4. */
ORQ_API int gORQ_SetProjectDirectory(const wchar_t* path);
/* Null removes the callback. */
ORQ_API int gORQ_SetNoGUIProgressCallback(tORQ_NoGUIProgressCallback callback, unsigned long long userValue);

/* ---- kernel objects ------------------------------------------------------ */

/* Opens a component (its identifier) or a measurement (its identifier) for
   reading (0) or reading and writing (1); the object stays locked for this
   handle until gORQ_Object_Close: while it is open, deleting the component
   or closing the measurement gives 5. 4 for an unknown identifier or one
   that names neither a component nor a measurement, 5 when another holder
   keeps the object locked. */
ORQ_API int gORQ_Object_Open(const wchar_t* id, int mode, void** handle);
ORQ_API int gORQ_Object_Close(void* handle);

/* ---- component catalogues ------------------------------------------------ */

ORQ_API int gORQ_Components_GetItemCount(int kind, unsigned int* count);
ORQ_API int gORQ_Components_GetItemList(int kind, sORQ_ComponentListItem* items, unsigned int capacity);
/* The items of a kind whose name equals name exactly. */
ORQ_API int gORQ_Components_GetNamedItemCount(int kind, const wchar_t* name, unsigned int* count);
ORQ_API int gORQ_Components_GetNamedItemList(int kind, const wchar_t* name, sORQ_ComponentListItem* items,
                                             unsigned int capacity);
/* format: eFileFormats (OBC and OCN for reference sets, IOR for cameras). */
ORQ_API int gORQ_Components_Import(int kind, const wchar_t* name, const wchar_t* file, int format,
                                   wchar_t* newId, unsigned int capacity);
/* 1 while a template uses the item (it is kept). */
ORQ_API int gORQ_Components_Delete(int kind, const wchar_t* id);
ORQ_API int gORQ_Components_Duplicate(int kind, const wchar_t* id, wchar_t* newId, unsigned int capacity);
/* Create an item from the record and write its identifier. A failure
   leaves no item behind (also when newId is too small for the identifier). */
ORQ_API int gORQ_Components_CreateCamera(const sORQ_Camera* camera, wchar_t* newId, unsigned int capacity);
ORQ_API int gORQ_Components_CreateReference(const sORQ_Reference* reference, wchar_t* newId, unsigned int capacity);
ORQ_API int gORQ_Components_CreateScale(const sORQ_Scale* scale, wchar_t* newId, unsigned int capacity);
ORQ_API int gORQ_Components_CreateTemplate(const sORQ_Template* templ, wchar_t* newId, unsigned int capacity);
ORQ_API int gORQ_Components_CreateAdapterTwo(const sORQ_AdapterTwo* adapter, wchar_t* newId, unsigned int capacity);
ORQ_API int gORQ_Components_CreateAdapterMulti(const sORQ_AdapterMulti* adapter, wchar_t* newId,
                                               unsigned int capacity);

/* ---- component objects --------------------------------------------------- */

ORQ_API int gORQ_References_Obj_UpdateName(void* handle, const wchar_t* name);
ORQ_API int gORQ_References_Obj_UpdateDescription(void* handle, const wchar_t* description);
ORQ_API int gORQ_Template_Obj_UpdateName(void* handle, const wchar_t* name);
ORQ_API int gORQ_Template_Obj_UpdateDescription(void* handle, const wchar_t* description);
ORQ_API int gORQ_Scale_Obj_UpdateName(void* handle, const wchar_t* name);
ORQ_API int gORQ_Scale_Obj_UpdateDescription(void* handle, const wchar_t* description);
ORQ_API int gORQ_Camera_Obj_UpdateName(void* handle, const wchar_t* name);
ORQ_API int gORQ_Camera_Obj_UpdateDescription(void* handle, const wchar_t* description);
ORQ_API int gORQ_Adapter_Obj_UpdateName(void* handle, const wchar_t* name);
ORQ_API int gORQ_Adapter_Obj_UpdateDescription(void* handle, const wchar_t* description);
ORQ_API int gORQ_AdapterGroup_Obj_UpdateName(void* handle, const wchar_t* name);
ORQ_API int gORQ_AdapterGroup_Obj_UpdateDescription(void* handle, const wchar_t* description);

ORQ_API int gORQ_References_Obj_GetPointCount(void* handle, unsigned int* count);
/* Name, description, times and at most uPointCapacity points (point names
   are left empty); uPointCapacity is not changed. */
ORQ_API int gORQ_References_Obj_GetData(void* handle, sORQ_Reference* reference);
/* Replaces every point. */
ORQ_API int gORQ_References_Obj_UpdatePoints(void* handle, const sORQ_Point* points, unsigned int count);

/* Writes the number of the template's components into uItemCount. */
ORQ_API int gORQ_Template_Obj_GetCount(void* handle, sORQ_Template* templ);
/* Name, description, times, settings and at most uItemCount components
   (uItemCount then holds how many were written; iSubType is not written). */
ORQ_API int gORQ_Template_Obj_GetData(void* handle, sORQ_Template* templ);
/* Name, description, settings and the components listed (uAmount 0 counts
   as 1); components not listed are taken out. */
ORQ_API int gORQ_Template_Obj_UpdateData(void* handle, const sORQ_Template* templ);
/* Imports an old template file as a new template. */
ORQ_API int gORQ_Template_Obj_ImportOld(const wchar_t* path);
ORQ_API int gORQ_Template_Obj_AddComponent(void* handle, const wchar_t* id);
ORQ_API int gORQ_Template_Obj_RemoveComponent(void* handle, const wchar_t* id);

ORQ_API int gORQ_Scale_Obj_GetData(void* handle, sORQ_Scale* scale);
ORQ_API int gORQ_Scale_Obj_UpdateData(void* handle, int point1, int point2, double distance, bool useNonCodedNearby);

ORQ_API int gORQ_Camera_Obj_GetData(void* handle, sORQ_Camera* camera);
/* Every field of the record except the times. */
ORQ_API int gORQ_Camera_Obj_UpdateData(void* handle, const sORQ_Camera* camera);
ORQ_API int gORQ_Camera_Obj_UpdateDistortion(void* handle, const sORQ_CameraDistortion* distortion);
/* Writes the camera's interior orientation as an IOR file. */
ORQ_API int gORQ_Camera_Obj_ExportIOR(void* handle, const wchar_t* path);

/* Counts are written as 0 first, so they hold 0 on every failure. */
ORQ_API int gORQ_Adapter_Obj_GetCounts(void* handle, unsigned int* matchPoints, unsigned int* targetPoints,
                                       unsigned int* poses);
ORQ_API int gORQ_Adapter_Obj_GetDataMulti(void* handle, sORQ_AdapterMulti* adapter);
ORQ_API int gORQ_Adapter_Obj_GetDataTwo(void* handle, sORQ_AdapterTwo* adapter);
ORQ_API int gORQ_Adapter_Obj_UpdateDataMulti(void* handle, const sORQ_Point* match, unsigned int matchCount,
                                             const sORQ_Point* targets, unsigned int targetCount,
                                             const sORQ_6DoF* poses, unsigned int poseCount);
ORQ_API int gORQ_Adapter_Obj_UpdateDataTwo(void* handle, int point1, int point2, int point3, double dist12,
                                           double dist23);

/* ---- projects and measurements ------------------------------------------- */

/* What the next measurement starts from. */
ORQ_API int gORQ_Project_UseTemplate(const wchar_t* templateId, bool mandatory);
ORQ_API int gORQ_Project_SetName(const wchar_t* name, int mandatory);
ORQ_API int gORQ_Project_AddImage(int cameraIndex, const wchar_t* file);

/* The measurement dialog; 0 accepted, 10 cancelled. A text in id (ending
   within capacity) names a measurement to open; 4, with nothing shown, when
   it does not end within the buffer, is longer than a path or names no
   measurement. Afterwards id holds the measurement's identifier. */
ORQ_API int gORQ_Project_MeasureWithGUI(wchar_t* id, unsigned int capacity, int mode, int flags,
                                        ORQ_WindowHandle parent);
/* Starts a measurement on the kernel's threads and writes its identifier. */
ORQ_API int gORQ_Project_StartMeasureNoGUI(wchar_t* id, unsigned int capacity, int flags);
/* milliseconds < 0 waits without limit; 9 on time-out, 8 when no
   measurement runs, 2 when the library is released (by any thread or the
   progress callback) before the measurement ended. */
ORQ_API int gORQ_Project_WaitForMeasurementNoGUI(const wchar_t* id, int milliseconds);
/* Loads a project file: a project's own file (<folder>/<name>/<name>.xpk)
   where it lies, any other (an exported XPK) into the project directory.
   0 and the measurement's identifier in id; 4 for a path that is no regular
   file; 1 when the file holds no project, or a project of its name is
   loaded already (by an earlier load or import: close it first) or has its
   folder in the project directory (nothing is overwritten); 5 while that
   project is measured or held open. */
ORQ_API int gORQ_Project_LoadMeasurement(const wchar_t* file, wchar_t* id, unsigned int capacity);
ORQ_API int gORQ_Project_GetActiveMeasurement(wchar_t* id, unsigned int capacity);
ORQ_API int gORQ_Project_CloseMeasurement(const wchar_t* id);
/* Adds measured image points (uncoded targets) to an image of a loaded
   measurement: count point numbers, and xy with an x, y pair (pixels) for
   each. */
ORQ_API int gORQ_Project_AddImagePoints(const wchar_t* measurementId, int imageIndex, const int* numbers,
                                        const double* xy, unsigned int count);

ORQ_API int gORQ_Project_GetProjectCount(unsigned int* count);
ORQ_API int gORQ_Project_GetProjectList(sORQ_ProjectInfo* projects, unsigned int capacity);

/* Reads of a measurement opened with gORQ_Object_Open. */
ORQ_API int gORQ_Project_GetName(void* handle, wchar_t* name, unsigned int capacity);
ORQ_API int gORQ_Project_GetAdapterCount(void* handle, unsigned int* count);
ORQ_API int gORQ_Project_GetCameraCount(void* handle, unsigned int* count);
ORQ_API int gORQ_Project_GetImageCount(void* handle, unsigned int* count);
ORQ_API int gORQ_Project_GetScaleCount(void* handle, unsigned int* count);
ORQ_API int gORQ_Project_GetAdapterResultCount(void* handle, int adapterIndex, unsigned int* count);
ORQ_API int gORQ_Project_GetCoordinateCount(void* handle, unsigned int* count, int pointType);
/* filter: point numbers. */
ORQ_API int gORQ_Project_GetFilteredCoordinateCount(void* handle, unsigned int* count, const int* filter,
                                                    unsigned int filterCount);
ORQ_API int gORQ_Project_GetCoordinates(void* handle, sORQ_Point* points, unsigned int capacity, int pointType);
ORQ_API int gORQ_Project_GetFilteredCoordinates(void* handle, sORQ_Point* points, unsigned int capacity,
                                                const int* filter, unsigned int filterCount);
ORQ_API int gORQ_Project_GetScales(void* handle, sORQ_Scale* scales, unsigned int capacity);
ORQ_API int gORQ_Project_GetEor(void* handle, sORQ_6DoF* pose, int imageIndex);
/* The calibrated camera of the measurement. */
ORQ_API int gORQ_Project_GetIor(void* handle, sORQ_Camera* camera, int cameraIndex);
/* The camera as the measurement started with it (before calibration). */
ORQ_API int gORQ_Project_GetCamera(void* handle, sORQ_Camera* camera, int cameraIndex);
ORQ_API int gORQ_Project_GetMagicNumbers(void* handle, sORQ_MagicNumbers* numbers);
/* Name and at most uCapacity results. */
ORQ_API int gORQ_Project_GetAdapterResult(void* handle, int adapterIndex, sORQ_AdapterResult* result);
ORQ_API int gORQ_Project_SetPointActive(void* handle, const unsigned int* numbers, unsigned int count, bool active);
ORQ_API int gORQ_Project_DeletePoint(void* handle, const unsigned int* numbers, unsigned int count);

/* Imports and exports read regular files only (4 for a FIFO, a device or a
   folder). An export writes through a new temporary file beside its target
   and refuses (4) a target that is a symbolic link, a FIFO, a device, a
   folder or a read-only file; an export of nothing (no point in the range)
   gives 4 and writes no file. */
/* Imports an exported project file into the project directory and loads
   it; its results are those of gORQ_Project_LoadMeasurement. */
ORQ_API int gORQ_Project_ImportXPK(const wchar_t* path);
ORQ_API int gORQ_Project_ExportXPK(const wchar_t* measurementId, const wchar_t* path);
ORQ_API int gORQ_Project_Export3dPoints(const wchar_t* measurementId, const wchar_t* path, int beginPointNumber,
                                        int endPointNumber);
ORQ_API int gORQ_Project_Export2dPoints(const wchar_t* measurementId, const wchar_t* path, int imageIndex);
ORQ_API int gORQ_Project_ExportImages(const wchar_t* measurementId, const wchar_t* path);
ORQ_API int gORQ_Project_ExportEor(const wchar_t* measurementId, const wchar_t* path);
ORQ_API int gORQ_Project_ExportIor(const wchar_t* measurementId, const wchar_t* path);

/* ---- GUI ----------------------------------------------------------------- */

/* Mode 3 shows the component pages besides settings and about; 0 once the
   gallery was shown. */
ORQ_API int gORQ_GUI_ShowComponentGallery(ORQ_WindowHandle parent, int mode, int page);
ORQ_API int gORQ_GUI_ShowAddImages(ORQ_WindowHandle parent);

#ifdef __cplusplus
}
#endif

#endif
